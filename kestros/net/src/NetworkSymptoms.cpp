/*
 * Simulates a service that takes performance requests from client feeds and holds their replies
 * until told to answer. A client call is checked, recorded in the service's state and returns at
 * once; its reply runs when an answer or hit method is called, through the feed the request came
 * from. Symptoms are only recorded by name, and fallback watchers are called back directly on
 * their own queue. All service state sits behind one mutex, which is released before a reply or
 * watcher handler runs, so those may call the service again.
 */
#include "kestros/net/NetworkSymptoms.h"

#include <algorithm>
#include <atomic>
#include <deque>

#include "kestros/base/Singleton.h"

namespace kestros::net::symptoms {

using plist::Value;

// The queue and handler are set before the watcher is registered and left alone afterwards. Only
// the flag changes later; it is atomic because clients read it without the service's mutex.
struct TcpFallbackWatcher {
    dispatch::QueuePtr queue;
    std::function<void(tcp_fallback_watcher_t)> handler;
    std::atomic<bool> inUse{false};
};

struct SymptomService::State {
    mutable std::mutex mutex;
    bool workspace = true;
    bool feed = true;
    bool acceptAdvice = true, acceptScorecard = true, acceptWatchpoint = true;
    bool tcpWatcher = true;
    std::vector<Request> requests;
    struct Open {
        Kind kind;
        // Weak, so an unanswered request does not keep its feed alive. Once the client lets go of
        // the feed, the reply is dropped.
        std::weak_ptr<NetworkPerformanceFeed> feed;
        std::function<void(const Value&)> reply;
    };
    // Kept in order of arrival, both kinds mixed, so an answer has to search for the first one of
    // its kind.
    std::deque<Open> open;       // advice and scorecards not yet answered
    std::vector<Open> watchpoints;
    std::vector<std::string> symptoms;
    // The platform keeps its watchers: a client need not.
    std::vector<std::shared_ptr<TcpFallbackWatcher>> watchers;
};

SymptomService::SymptomService() : state_(std::make_shared<State>()) {}

// Allocated once and not destroyed, so a late caller still finds it. A singleton reset restores
// the contents in place, and references to the service stay valid.
SymptomService& SymptomService::shared() {
    static SymptomService* service = [] {
        auto* s = new SymptomService();
        registerSingletonReset([s] { s->reset(); });
        return s;
    }();
    return *service;
}

// Requests still open are forgotten, not answered: a later answer finds nothing and returns false.
// Feeds that clients already hold stay usable.
void SymptomService::reset() {
    std::lock_guard lock(state_->mutex);
    State fresh;
    state_->workspace = fresh.workspace;
    state_->feed = fresh.feed;
    state_->acceptAdvice = state_->acceptScorecard = state_->acceptWatchpoint = true;
    state_->tcpWatcher = true;
    state_->requests.clear();
    state_->open.clear();
    state_->watchpoints.clear();
    state_->symptoms.clear();
    state_->watchers.clear();
}

void SymptomService::setWorkspaceAvailable(bool available) {
    std::lock_guard lock(state_->mutex);
    state_->workspace = available;
}
void SymptomService::setFeedAvailable(bool available) {
    std::lock_guard lock(state_->mutex);
    state_->feed = available;
}
// Affects later requests only; those already open can still be answered. A kind that is neither
// advice nor scorecard falls through to the watchpoint flag, as it does when the flag is read.
void SymptomService::setAccepts(Kind kind, bool accepts) {
    std::lock_guard lock(state_->mutex);
    (kind == Kind::Advice ? state_->acceptAdvice : kind == Kind::Scorecard ? state_->acceptScorecard : state_->acceptWatchpoint) =
        accepts;
}
bool SymptomService::workspaceAvailable() const {
    std::lock_guard lock(state_->mutex);
    return state_->workspace;
}
bool SymptomService::feedAvailable() const {
    std::lock_guard lock(state_->mutex);
    return state_->feed;
}
bool SymptomService::accepts(Kind kind) const {
    std::lock_guard lock(state_->mutex);
    return kind == Kind::Advice ? state_->acceptAdvice : kind == Kind::Scorecard ? state_->acceptScorecard : state_->acceptWatchpoint;
}
void SymptomService::setTcpFallbackWatcherAvailable(bool available) {
    std::lock_guard lock(state_->mutex);
    state_->tcpWatcher = available;
}

std::vector<SymptomService::Request> SymptomService::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

size_t SymptomService::requestCount(Kind kind) const {
    std::lock_guard lock(state_->mutex);
    size_t n = 0;
    for (const auto& r : state_->requests) n += r.kind == kind;
    return n;
}

// Each request is stored twice: in the history, which answers do not shorten, and among the open
// ones, which hold the reply.
void SymptomService::record(const Request& request, std::shared_ptr<NetworkPerformanceFeed> feed,
                            std::function<void(const Value&)> reply) {
    std::lock_guard lock(state_->mutex);
    state_->requests.push_back(request);
    State::Open open{request.kind, feed, std::move(reply)};
    if (request.kind == Kind::Watchpoint) state_->watchpoints.push_back(std::move(open));
    else state_->open.push_back(std::move(open));
}

// Answers the oldest open advice request. With a scorecard, advice A and advice B open in that
// order, A is removed and the scorecard stays first. True means a request was taken, even if its
// feed is gone and no reply runs.
bool SymptomService::answerAdvice(int advice) {
    State::Open open;
    {
        std::lock_guard lock(state_->mutex);
        auto it = std::find_if(state_->open.begin(), state_->open.end(), [](const State::Open& o) { return o.kind == Kind::Advice; });
        if (it == state_->open.end()) return false;
        // Taken out under the lock, so two concurrent answers cannot use the same reply.
        open = std::move(*it);
        state_->open.erase(it);
    }
    if (auto feed = open.feed.lock())
        feed->deliver([reply = std::move(open.reply), advice] { reply(Value(int64_t(advice))); });
    return true;
}

// Works as for advice, but the stored reply takes a single value, so data and error travel as a
// two-element array that the feed's wrapper splits again, data first.
bool SymptomService::answerScorecard(const Value& data, const Value& error) {
    State::Open open;
    {
        std::lock_guard lock(state_->mutex);
        auto it = std::find_if(state_->open.begin(), state_->open.end(), [](const State::Open& o) { return o.kind == Kind::Scorecard; });
        if (it == state_->open.end()) return false;
        open = std::move(*it);
        state_->open.erase(it);
    }
    if (auto feed = open.feed.lock())
        feed->deliver([reply = std::move(open.reply), both = Value::array({data, error})] { reply(both); });
    return true;
}

// Hits the newest watchpoint only. It is copied rather than removed, so the same one can be hit
// again and again.
bool SymptomService::hitWatchpoint(const Value& hit) {
    State::Open open;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->watchpoints.empty()) return false;
        open = state_->watchpoints.back();
    }
    if (auto feed = open.feed.lock()) feed->deliver([reply = std::move(open.reply), hit] { reply(hit); });
    return true;
}

std::vector<std::string> SymptomService::sentSymptoms() const {
    std::lock_guard lock(state_->mutex);
    return state_->symptoms;
}

void SymptomService::recordSymptom(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    state_->symptoms.push_back(name);
}

void SymptomService::fireTcpFallback(bool inUse) {
    std::vector<std::shared_ptr<TcpFallbackWatcher>> live;
    {
        std::lock_guard lock(state_->mutex);
        // A copy, so handlers run without the lock and may register further watchers; those are
        // not called in this round.
        live = state_->watchers;
    }
    for (auto& w : live) {
        // Set before the handler is queued, so the handler can read the new state. Two quick
        // changes may both be seen as the later value, since the handler reads the flag when it
        // runs.
        w->inUse = inUse;
        auto block = [w] { w->handler(w); };
        if (w->queue) w->queue->async(block);
        else block();
    }
}

bool SymptomService::registerWatcher(const std::shared_ptr<TcpFallbackWatcher>& watcher) {
    std::lock_guard lock(state_->mutex);
    if (!state_->tcpWatcher) return false;
    state_->watchers.push_back(watcher);
    return true;
}

// ---- client side ----

std::shared_ptr<AnalyticsWorkspace> AnalyticsWorkspace::initWorkspaceWithService(const std::string& endpoint) {
    // Availability matters only at creation: switching it off later does not affect a workspace
    // already handed out.
    if (endpoint.empty() || !SymptomService::shared().workspaceAvailable()) return nullptr;
    return std::make_shared<AnalyticsWorkspace>(endpoint);
}

std::shared_ptr<NetworkPerformanceFeed> NetworkPerformanceFeed::initWithWorkspace(const std::shared_ptr<AnalyticsWorkspace>& workspace) {
    // A null workspace gives a null feed, so a client may chain the two calls and check once. The
    // feed keeps no reference to the workspace.
    if (!workspace || !SymptomService::shared().feedAvailable()) return nullptr;
    return std::make_shared<NetworkPerformanceFeed>();
}

void NetworkPerformanceFeed::setQueue(dispatch::QueuePtr queue) {
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
}

dispatch::QueuePtr NetworkPerformanceFeed::queue() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

// The queue is looked up at delivery, not at request time, so a queue set after the request still
// applies. Without one, the block runs on the answering thread before the answer returns.
void NetworkPerformanceFeed::deliver(std::function<void()> block) {
    if (auto q = queue()) q->async(std::move(block));
    else block();
}

// True means recorded, not answered. A missing reply, another network or a refused kind returns
// false before anything is recorded, so the history holds accepted requests only.
bool NetworkPerformanceFeed::usageConsultOn(int network, bool relative, std::function<void(int)> reply) {
    auto& service = SymptomService::shared();
    if (!reply || (network != kNetworkWiFi && network != kNetworkCellular) || !service.accepts(SymptomService::Kind::Advice))
        return false;
    SymptomService::Request r;
    r.kind = SymptomService::Kind::Advice;
    r.network = network;
    r.relativeToReferencePoint = relative;
    // The service keeps one reply type for all kinds; this wrapper turns the value back into the
    // integer the client expects.
    service.record(r, shared_from_this(), [reply = std::move(reply)](const Value& v) { reply(int(v.asInt64())); });
    return true;
}

bool NetworkPerformanceFeed::fullScorecardFor(int network, const Value& options,
                                              std::function<void(const Value&, const Value&)> reply) {
    auto& service = SymptomService::shared();
    if (!reply || (network != kNetworkWiFi && network != kNetworkCellular) || !service.accepts(SymptomService::Kind::Scorecard))
        return false;
    SymptomService::Request r;
    r.kind = SymptomService::Kind::Scorecard;
    r.network = network;
    r.options = options;
    service.record(r, shared_from_this(), [reply = std::move(reply)](const Value& both) {
        const Value* data = both.get(size_t(0));
        const Value* error = both.get(size_t(1));
        // A missing element becomes a default value, so the client's reply gets two arguments in
        // every case.
        reply(data ? *data : Value(), error ? *error : Value());
    });
    return true;
}

bool NetworkPerformanceFeed::watchpointOn(int network, const std::string& identifier, const std::string& key, double threshold,
                                          const Value& options, std::function<void(const Value&)> uponHit) {
    auto& service = SymptomService::shared();
    if (!uponHit || (network != kNetworkWiFi && network != kNetworkCellular) || !service.accepts(SymptomService::Kind::Watchpoint))
        return false;
    SymptomService::Request r;
    r.kind = SymptomService::Kind::Watchpoint;
    r.network = network;
    r.identifier = identifier;
    r.key = key;
    r.threshold = threshold;
    r.options = options;
    // Needs no wrapper: the client's callback already has the stored type and may be called many
    // times.
    service.record(r, shared_from_this(), std::move(uponHit));
    return true;
}

symptom_t symptom_create(const char* name) {
    if (!name || !*name) return nullptr;
    return std::make_shared<Symptom>(Symptom{name});
}

// A null symptom, which creation returns for a null or empty name, gives -1 and records nothing.
int symptom_send(const symptom_t& symptom) {
    if (!symptom) return -1;
    SymptomService::shared().recordSymptom(symptom->name);
    return 0;
}

tcp_fallback_watcher_t tcp_connection_fallback_watcher_create(bool enabled, dispatch::QueuePtr queue,
                                                              std::function<void(tcp_fallback_watcher_t)> handler) {
    auto& service = SymptomService::shared();
    if (!enabled || !handler) return nullptr;
    auto w = std::make_shared<TcpFallbackWatcher>();
    w->queue = std::move(queue);
    w->handler = std::move(handler);
    // Registered last, once queue and handler are in place, since a fallback on another thread may
    // call it immediately. If the service refuses, the client gets null.
    if (!service.registerWatcher(w)) return nullptr;
    return w;
}

bool tcp_fallback_watcher_fallback_inuse(const tcp_fallback_watcher_t& watcher) { return watcher && watcher->inUse; }

}  // namespace kestros::net::symptoms
