#include "kestros/scene/ApplicationStateMonitor.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/scene/Publication.h"
#include "Publication.h"

namespace kestros::scene {
namespace {

constexpr const char* kErrorDomain = "kestros.scene.appstate";
constexpr const char* kChangeKey = "change";
// A table of kApplicationStatesMaxProcesses processes with small bundle information; a file of
// more is no table.
constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;
// Reads of a file that does not match what its publisher vouched for before it is refused: the
// publisher may have replaced it in between (each read after that sees the newer file), and in a
// burst of changes (apps launched one after another) it may do so several times.
constexpr int kVouchedReads = 10;

Error malformed(const std::string& what) { return Error(kErrorDomain, 1, "application states: " + what); }

std::filesystem::path statesPath() { return root::path(kApplicationStatesFile); }

// Drawn once per process: a restarted publisher is a new one even when it gets the same pid.
int64_t processGeneration() {
    static const int64_t g = [] {
        std::random_device rd;
        return int64_t((uint64_t(rd()) << 32) | rd()) & std::numeric_limits<int64_t>::max();
    }();
    return g;
}

int32_t selfPid() { return int32_t(::getpid()); }

bool processAlive(int32_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

Result<int32_t> pidOf(const plist::Value& v, const char* key, const std::string& which) {
    auto n = v.getInt(key);
    if (!n || *n < 0 || *n > std::numeric_limits<int32_t>::max())
        return malformed(which + ": " + key + " is not a process identifier");
    return int32_t(*n);
}

struct Table {
    std::mutex m;
    std::map<int32_t, Process> processes;
    std::vector<std::weak_ptr<ApplicationStateMonitor>> monitors;
    // Set by this process's first change: from then on it answers from its own table.
    bool publishing = false;
    // Held from a change to its publication, so that the file, the posts and this process's
    // reports follow one order.
    std::mutex publishM;
    int64_t sequence = 0;  // of this process's publications
};

Table& table() {
    static Table* t = [] {
        auto* created = new Table;
        registerSingletonReset([] { ProcessTable::reset(); });
        return created;
    }();
    return *t;
}

// The monitors alive now; forgets the gone ones.
std::vector<std::shared_ptr<ApplicationStateMonitor>> liveMonitorsLocked(Table& t) {
    std::vector<std::shared_ptr<ApplicationStateMonitor>> live;
    std::vector<std::weak_ptr<ApplicationStateMonitor>> kept;
    for (auto& w : t.monitors) {
        if (auto s = w.lock()) {
            live.push_back(s);
            kept.push_back(w);
        }
    }
    t.monitors.swap(kept);
    return live;
}

void report(const Process& p) {
    std::vector<std::shared_ptr<ApplicationStateMonitor>> monitors;
    {
        Table& t = table();
        std::lock_guard l(t.m);
        monitors = liveMonitorsLocked(t);
    }
    plist::Value r = makeReport(p);
    for (auto& m : monitors) m->deliver_(r);
}

}  // namespace

plist::Value makeReport(const Process& p) {
    std::vector<plist::Entry> e{{kApplicationStateProcessIDKey, plist::Value(p.pid)},
                                {kApplicationStateKey, plist::Value(p.state)}};
    if (!p.bundleIdentifier.empty()) e.emplace_back(kApplicationStateDisplayIDKey, plist::Value(p.bundleIdentifier));
    return plist::Value::dictionary(std::move(e));
}

plist::Value applicationStatesToValue(const PublishedApplicationStates& states) {
    std::vector<plist::Value> processes;
    processes.reserve(states.processes.size());
    for (const auto& p : states.processes) {
        plist::Dictionary d;
        d.set("pid", int64_t(p.pid));
        if (!p.bundleIdentifier.empty()) d.set("bundleIdentifier", p.bundleIdentifier);
        d.set("state", p.state);
        if (!(p.bundleInfo.isDictionary() && p.bundleInfo.size() == 0)) d.set("bundleInfo", p.bundleInfo);
        processes.push_back(std::move(d).freeze());
    }
    return plist::Value::dictionary({{"publisher", plist::Value(int64_t(states.publisher))},
                                     {"generation", plist::Value(states.generation)},
                                     {"sequence", plist::Value(states.sequence)},
                                     {"processes", plist::Value::array(std::move(processes))}});
}

Result<PublishedApplicationStates> applicationStatesFromValue(const plist::Value& value) {
    if (!value.isDictionary()) return malformed("not a dictionary");
    PublishedApplicationStates out;
    auto publisher = pidOf(value, "publisher", "table");
    if (!publisher) return publisher.error();
    out.publisher = *publisher;
    for (auto [key, field] : {std::pair{"generation", &out.generation}, std::pair{"sequence", &out.sequence}}) {
        auto n = value.getInt(key);
        if (!n) return malformed(std::string("table: ") + key + " is not an integer");
        *field = *n;
    }
    const plist::Value* processes = value.get("processes");
    if (!processes || !processes->isArray()) return malformed("no array of processes");
    if (processes->size() > kApplicationStatesMaxProcesses)
        return malformed("more than " + std::to_string(kApplicationStatesMaxProcesses) + " processes");
    std::set<int32_t> seen;
    for (size_t i = 0; i < processes->size(); ++i) {
        const std::string which = "process " + std::to_string(i);
        const plist::Value* e = processes->get(i);
        if (!e || !e->isDictionary()) return malformed(which + " is not a dictionary");
        Process p;
        auto pid = pidOf(*e, "pid", which);
        if (!pid) return pid.error();
        p.pid = *pid;
        if (!seen.insert(p.pid).second) return malformed(which + ": pid " + std::to_string(p.pid) + " given twice");
        if (const plist::Value* b = e->get("bundleIdentifier")) {
            if (!b->isString()) return malformed(which + ": bundleIdentifier is not text");
            p.bundleIdentifier = b->stringValue();
        }
        auto state = e->getInt("state");
        if (!state) return malformed(which + ": state is not an integer");
        p.state = *state;
        if (const plist::Value* info = e->get("bundleInfo")) {
            if (!info->isDictionary()) return malformed(which + ": bundleInfo is not a dictionary");
            p.bundleInfo = *info;
        }
        out.processes.push_back(std::move(p));
    }
    return out;
}

Result<PublishedApplicationStates> applicationStatesFromBytes(std::span<const uint8_t> bytes) {
    auto value = plist::decode(bytes);
    if (!value) return malformed("does not decode: " + value.error().description());
    return applicationStatesFromValue(*value);
}

plist::Value applicationStateChangeToValue(const PostedApplicationStateChange& change) {
    return plist::Value::dictionary({{"publisher", plist::Value(int64_t(change.publisher))},
                                     {"generation", plist::Value(change.generation)},
                                     {"sequence", plist::Value(change.sequence)},
                                     {kChangeKey, change.report}});
}

Result<PostedApplicationStateChange> applicationStateChangeFromValue(const plist::Value& value) {
    if (!value.isDictionary()) return malformed("change: not a dictionary");
    PostedApplicationStateChange out;
    auto publisher = pidOf(value, "publisher", "change");
    if (!publisher) return publisher.error();
    out.publisher = *publisher;
    for (auto [key, field] : {std::pair{"generation", &out.generation}, std::pair{"sequence", &out.sequence}}) {
        auto n = value.getInt(key);
        if (!n) return malformed(std::string("change: ") + key + " is not an integer");
        *field = *n;
    }
    const plist::Value* r = value.get(kChangeKey);
    if (!r || !r->isDictionary()) return malformed("change: no report");
    Process p;
    auto pid = pidOf(*r, kApplicationStateProcessIDKey, "change");
    if (!pid) return pid.error();
    p.pid = *pid;
    auto state = r->getInt(kApplicationStateKey);
    if (!state) return malformed(std::string("change: ") + kApplicationStateKey + " is not an integer");
    p.state = *state;
    if (const plist::Value* d = r->get(kApplicationStateDisplayIDKey)) {
        if (!d->isString()) return malformed(std::string("change: ") + kApplicationStateDisplayIDKey + " is not text");
        p.bundleIdentifier = d->stringValue();
    }
    out.report = makeReport(p);
    return out;
}

// ---- monitor ------------------------------------------------------------------------------------

namespace {

// A post's change when it is one another process's publisher made: its form read, its poster (as
// the broker knows it, never as the post says) the publisher it names and entitled to publish.
// Anything else is logged and dropped; this process's own changes were reported when made.
std::optional<PostedApplicationStateChange> takenChange(const notify::DistributedNotification& n) {
    const plist::Value* posted = n.userInfo.isDictionary() ? n.userInfo.get(kChangeKey) : nullptr;
    auto change = posted ? applicationStateChangeFromValue(*posted) : Result<PostedApplicationStateChange>(malformed("posted without a change"));
    if (!change) {
        log::message(log::kWarning, "{}; dropped", change.error().description());
        return std::nullopt;
    }
    if (change->publisher == selfPid() && n.poster == selfPid()) return std::nullopt;
    if (n.poster != change->publisher) {
        log::message(log::kWarning, "application states: a change for publisher {} posted by pid {}; dropped",
                     change->publisher, n.poster);
        return std::nullopt;
    }
    if (auto s = detail::mayPublish(n.poster); !s) {
        log::message(log::kWarning, "application states: a change refused: {}; dropped", s.error().description());
        return std::nullopt;
    }
    return std::move(*change);
}

}  // namespace

// Where the monitor is in the publisher's order, so that a change it has already seen in the
// table it read at creation is not reported again.
struct ApplicationStateMonitor::Follow {
    std::mutex m;
    std::optional<notify::ObserverToken> token;
    int32_t publisher = 0;
    int64_t generation = 0;
    int64_t sequence = 0;
};

ApplicationStateMonitor::ApplicationStateMonitor(dispatch::QueuePtr handlerQueue)
    : queue_(handlerQueue ? std::move(handlerQueue) : dispatch::Queue::createSerial("com.kestros.scene.appstate")),
      follow_(std::make_shared<Follow>()) {}

ApplicationStateMonitor::~ApplicationStateMonitor() {
    std::optional<notify::ObserverToken> token;
    {
        std::lock_guard l(follow_->m);
        token = follow_->token;
        follow_->token.reset();
    }
    if (token) notify::DistributedCenter::defaultCenter().removeObserver(*token);
}

std::shared_ptr<ApplicationStateMonitor> ApplicationStateMonitor::create(dispatch::QueuePtr handlerQueue) {
    auto m = std::make_shared<ApplicationStateMonitor>(std::move(handlerQueue));
    {
        Table& t = table();
        std::lock_guard l(t.m);
        t.monitors.push_back(m);
    }
    // Registered before the table is read: a change published in between is in the table and
    // its post is recognised by its sequence.
    std::weak_ptr<ApplicationStateMonitor> weak = m;
    // The post is judged as it arrives, while its poster is still there to be judged; the order
    // of the posts is kept on the handler queue.
    auto token = notify::DistributedCenter::defaultCenter().addImmediateObserver(
        kApplicationStatesChangedNotification, std::nullopt,
        [weak, queue = m->queue_](const notify::DistributedNotification& n) {
            auto change = takenChange(n);
            if (!change) return;
            queue->async([weak, change = std::move(*change)] {
                if (auto self = weak.lock()) self->heard_(change);
            });
        });
    if (!token) {
        log::message(log::kErr, "application states: cannot follow other processes: {}", token.error().description());
        return m;
    }
    auto current = ProcessTable::published();
    std::lock_guard l(m->follow_->m);
    m->follow_->token = *token;
    if (current) {
        m->follow_->publisher = current->publisher;
        m->follow_->generation = current->generation;
        m->follow_->sequence = current->sequence;
    }
    return m;
}

void ApplicationStateMonitor::setHandler(Handler handler) {
    std::lock_guard l(m_);
    handler_ = handler ? std::make_shared<Handler>(std::move(handler)) : nullptr;
}

// Runs on the handler queue, in the order of the posts.
void ApplicationStateMonitor::heard_(const PostedApplicationStateChange& c) {
    const PostedApplicationStateChange* change = &c;
    {
        std::lock_guard l(follow_->m);
        if (!follow_->token) return;
        const bool samePublisher = change->publisher == follow_->publisher && change->generation == follow_->generation;
        if (samePublisher && change->sequence <= follow_->sequence) return;
        follow_->publisher = change->publisher;
        follow_->generation = change->generation;
        follow_->sequence = change->sequence;
    }
    std::shared_ptr<Handler> h;
    {
        std::lock_guard l(m_);
        if (!valid_) return;
        h = handler_;
    }
    if (h) (*h)(change->report);
}

void ApplicationStateMonitor::deliver_(const plist::Value& r) {
    // Validity is checked again when the block runs: an invalidation in between wins.
    queue_->async([weak = weak_from_this(), r] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<Handler> h;
        {
            std::lock_guard l(self->m_);
            if (!self->valid_) return;
            h = self->handler_;
        }
        if (h) (*h)(r);
    });
}

namespace {

// The process by pid: this process's own table first, then the one another process published.
std::optional<Process> findProcess(int32_t pid) {
    if (auto p = ProcessTable::ownProcess(pid)) return p;
    auto published = ProcessTable::published();
    if (!published) return std::nullopt;
    for (auto& p : published->processes)
        if (p.pid == pid) return std::move(p);
    return std::nullopt;
}

}  // namespace

void ApplicationStateMonitor::applicationInfoForPID(int32_t pid, InfoCompletion completion) {
    if (!completion) return;
    queue_->async([weak = weak_from_this(), pid, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self || !self->isValid()) return;
        std::optional<Process> p = findProcess(pid);
        completion(p ? makeReport(*p) : plist::Value::dictionary({}));
    });
}

std::optional<plist::Value> ApplicationStateMonitor::valueForKeyOfBundleInfo(int32_t pid, std::string_view key) const {
    std::optional<Process> p = findProcess(pid);
    if (!p) return std::nullopt;
    const plist::Value* v = p->bundleInfo.get(key);
    if (!v) return std::nullopt;
    return *v;
}

void ApplicationStateMonitor::invalidate() {
    {
        std::lock_guard l(m_);
        valid_ = false;
        handler_.reset();
    }
    std::optional<notify::ObserverToken> token;
    {
        std::lock_guard l(follow_->m);
        token = follow_->token;
        follow_->token.reset();
    }
    if (token) notify::DistributedCenter::defaultCenter().removeObserver(*token);
}

bool ApplicationStateMonitor::isValid() const {
    std::lock_guard l(m_);
    return valid_;
}

// ---- process table ------------------------------------------------------------------------------

namespace {

// Writes this process's table and posts the change (none for a change no monitor is told of).
// Called with the publish lock held.
void publishLocked(Table& t, const std::optional<Process>& changed) {
    PublishedApplicationStates states;
    states.publisher = selfPid();
    states.generation = processGeneration();
    {
        std::lock_guard l(t.m);
        states.sequence = ++t.sequence;
        for (auto& [pid, p] : t.processes) states.processes.push_back(p);
    }
    auto fail = [](const Error& e) {
        log::message(log::kErr, "application states: cannot publish: {}", e.description());
    };
    if (states.processes.size() > kApplicationStatesMaxProcesses) {
        // Readers would refuse the whole table; the ones they know stay answered.
        states.processes.resize(kApplicationStatesMaxProcesses);
        log::message(log::kWarning, "application states: more than {} processes, only the first published",
                     kApplicationStatesMaxProcesses);
    }
    auto bytes = plist::encodeBinary(applicationStatesToValue(states));
    if (!bytes) return fail(bytes.error());
    auto path = statesPath();
    if (auto s = detail::preparePublishingFolder(path.parent_path()); !s) return fail(s.error());
    Status placed;
    Status vouched = vouchForFile(kApplicationStatesVouchingName, *bytes, [&] {
        placed = detail::replaceRunTimeFile(
            path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        return placed;
    });
    if (!placed) return fail(placed.error());
    // Monitors of other processes still hear the change; only the file is refused them.
    if (!vouched) fail(vouched.error());
    if (!changed) return;
    PostedApplicationStateChange change{states.publisher, states.generation, states.sequence, makeReport(*changed)};
    if (auto s = notify::DistributedCenter::defaultCenter().post(
            kApplicationStatesChangedNotification, std::nullopt,
            plist::Value::dictionary({{kChangeKey, applicationStateChangeToValue(change)}}));
        !s)
        fail(s.error());
}

}  // namespace

void ProcessTable::setProcess(Process process) {
    Table& t = table();
    std::lock_guard p(t.publishM);
    bool changed;
    {
        std::lock_guard l(t.m);
        auto it = t.processes.find(process.pid);
        changed = it == t.processes.end() ? process.state != kApplicationStateUnknown : it->second.state != process.state;
        t.processes[process.pid] = process;
        t.publishing = true;
    }
    publishLocked(t, changed ? std::optional<Process>(process) : std::nullopt);
    if (changed) report(process);
}

bool ProcessTable::setState(int32_t pid, int64_t state) {
    Table& t = table();
    std::lock_guard p(t.publishM);
    Process copy;
    {
        std::lock_guard l(t.m);
        auto it = t.processes.find(pid);
        if (it == t.processes.end()) return false;
        t.publishing = true;
        if (it->second.state == state) return true;
        it->second.state = state;
        copy = it->second;
    }
    publishLocked(t, copy);
    report(copy);
    return true;
}

void ProcessTable::removeProcess(int32_t pid) {
    Table& t = table();
    std::lock_guard p(t.publishM);
    {
        std::lock_guard l(t.m);
        if (t.processes.erase(pid) == 0) return;
        t.publishing = true;
    }
    publishLocked(t, std::nullopt);
}

std::optional<Process> ProcessTable::ownProcess(int32_t pid) {
    Table& t = table();
    std::lock_guard l(t.m);
    auto it = t.processes.find(pid);
    if (it == t.processes.end()) return std::nullopt;
    return it->second;
}

namespace {

// This process's own table when it is the publisher.
std::optional<std::vector<Process>> ownTableIfPublishing() {
    Table& t = table();
    std::lock_guard l(t.m);
    if (!t.publishing) return std::nullopt;
    std::vector<Process> out;
    for (auto& [pid, p] : t.processes) out.push_back(p);
    return out;
}

}  // namespace

std::optional<Process> ProcessTable::process(int32_t pid) {
    {
        Table& t = table();
        std::lock_guard l(t.m);
        if (t.publishing) {
            auto it = t.processes.find(pid);
            if (it == t.processes.end()) return std::nullopt;
            return it->second;
        }
    }
    auto states = published();
    if (!states) return std::nullopt;
    for (auto& p : states->processes)
        if (p.pid == pid) return std::move(p);
    return std::nullopt;
}

std::vector<Process> ProcessTable::processes() {
    if (auto own = ownTableIfPublishing()) return std::move(*own);
    auto states = published();
    if (!states) return {};
    return std::move(states->processes);
}

namespace {

std::span<const uint8_t> asBytes(const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The published table whoever wrote it, its bytes in *bytes when given; none when there is no file.
std::optional<Result<PublishedApplicationStates>> readPublished(std::string* bytes = nullptr) {
    auto path = statesPath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    auto read = root::readFile(path, kMaxFileBytes);
    if (!read) return Result<PublishedApplicationStates>(malformed("cannot read: " + read.error().description()));
    auto states = applicationStatesFromBytes(asBytes(*read));
    if (bytes) *bytes = std::move(*read);
    return states;
}

}  // namespace

std::optional<PublishedApplicationStates> ProcessTable::published() {
    // A file the publisher replaced between the reading and the check of its digest is read again.
    for (int attempt = 1;; ++attempt) {
        std::string bytes;
        auto read = readPublished(&bytes);
        if (!read) return std::nullopt;
        if (!*read) {
            log::message(log::kWarning, "{} ({}); dropped", read->error().description(), statesPath().string());
            return std::nullopt;
        }
        // This process's own table is answered from memory; the table of an ended publisher no
        // longer says what runs.
        const int32_t publisher = (*read)->publisher;
        if (publisher == selfPid() || !processAlive(publisher)) return std::nullopt;
        // Taken only from the publisher: entitled, the file its own that nobody else writes, and
        // its bytes the ones it vouched for (any app of its user could have written them).
        Status taken = detail::mayPublish(publisher);
        if (taken) {
            auto user = detail::userOfProcess(publisher);
            taken = user ? detail::checkPublishedFile(statesPath(), *user)
                         : Status(malformed("publisher " + std::to_string(publisher) + " has ended"));
        }
        if (taken) {
            taken = detail::checkVouched(kApplicationStatesVouchingName, asBytes(bytes));
            if (!taken && attempt < kVouchedReads) continue;
        }
        if (!taken) {
            log::message(log::kWarning, "application states: the published table refused: {}; dropped",
                         taken.error().description());
            return std::nullopt;
        }
        return std::move(**read);
    }
}

void ProcessTable::reset() {
    Table& t = table();
    std::lock_guard p(t.publishM);
    {
        std::lock_guard l(t.m);
        t.processes.clear();
        t.monitors.clear();
        t.publishing = false;
    }
    auto read = readPublished();
    if (read && *read && (*read)->publisher == selfPid()) {
        std::error_code ec;
        std::filesystem::remove(statesPath(), ec);
    }
}

}  // namespace kestros::scene
