/*
 * Offers networks of interest to managers and tells their delegates when tracking starts or stops.
 * The process-wide service record holds the networks and weak references to the managers' states;
 * a manager asks for interface types, and matching networks are offered both at that request and
 * whenever one is added later. Delegate calls and prediction replies run on the manager's queue,
 * or on the main queue when it has none. Code copies what it needs under one mutex and releases it
 * before taking another or calling out, so the service mutex and a manager's mutex aren't held
 * together.
 */
#include "kestros/net/NetworkOfInterest.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "kestros/base/Singleton.h"
#include "kestros/net/NetError.h"

namespace kestros::net {

namespace {
std::string dateText(const std::optional<int64_t>& date) {
    if (!date) return "(null)";
    return std::to_string(*date / 1000000000) + "." + std::to_string((*date % 1000000000) / 1000000);
}
}  // namespace

// Separate from the manager so that queued blocks and the service can refer to it weakly: once the
// manager is gone, the state expires and pending calls fall away.
struct NetworkOfInterestManager::State {
    std::mutex m;
    dispatch::QueuePtr queue;
    std::weak_ptr<NetworkOfInterestManagerDelegate> delegate;
    // Interface types asked for so far; offer() matches later networks against them.
    std::set<int32_t> types;
    std::vector<NetworkOfInterestPtr> tracked;
    bool destroyed = false;
};

namespace {
struct Service {
    std::mutex m;
    bool available = true;
    bool updatesFail = false;
    std::vector<NetworkOfInterestPtr> networks;
    std::vector<std::weak_ptr<NetworkOfInterestManager::State>> managers;
    // Number of tracking requests per interface type, kept for trackRequests().
    std::map<int32_t, size_t> trackRequests;
    size_t updateRequests = 0;
};

Service& service() {
    static Service* s = [] {
        auto* created = new Service;
        // A reset drops the networks and the weak manager entries but doesn't mark existing
        // managers destroyed; they just no longer hear of added or removed networks.
        registerSingletonReset([created] {
            std::lock_guard l(created->m);
            created->available = true;
            created->updatesFail = false;
            created->networks.clear();
            created->managers.clear();
            created->trackRequests.clear();
            created->updateRequests = 0;
        });
        return created;
    }();
    return *s;
}

using DelegateCall = std::function<void(NetworkOfInterestManagerDelegate&)>;

// Posts a delegate call on the manager's queue; dropped once the manager is destroyed.
void post(const std::shared_ptr<NetworkOfInterestManager::State>& state, DelegateCall call) {
    dispatch::QueuePtr queue;
    {
        // The queue is copied under the lock and used after it, so handing over the block doesn't
        // happen with the state locked.
        std::lock_guard l(state->m);
        if (state->destroyed) return;
        queue = state->queue ? state->queue : dispatch::Queue::main();
    }
    // The block holds the state weakly, so a queued call doesn't prolong the life of a manager's
    // state.
    queue->async([weak = std::weak_ptr<NetworkOfInterestManager::State>(state), call = std::move(call)] {
        auto s = weak.lock();
        if (!s) return;
        std::shared_ptr<NetworkOfInterestManagerDelegate> delegate;
        {
            std::lock_guard l(s->m);
            // Checked a second time because destroy() may have run between the posting and this
            // moment.
            if (s->destroyed) return;
            delegate = s->delegate.lock();
        }
        // Called with no lock held, so the delegate may call back into its manager. The strong
        // pointer keeps the delegate alive for the length of the call.
        if (delegate) call(*delegate);
    });
}

// Starts tracking the network for the manager when it asked for its type. Caller holds no lock.
void offer(const std::shared_ptr<NetworkOfInterestManager::State>& state, const NetworkOfInterestPtr& network) {
    {
        std::lock_guard l(state->m);
        if (state->destroyed || !state->types.count(network->interface())) return;
        // The same network can arrive from a tracking request and from addNetwork(); comparing
        // pointers here makes the delegate hear of it once.
        if (std::find(state->tracked.begin(), state->tracked.end(), network) != state->tracked.end()) return;
        state->tracked.push_back(network);
    }
    post(state, [network](NetworkOfInterestManagerDelegate& d) { d.didStartTrackingNOI(network); });
}

// Drops expired entries and returns strong pointers to the rest. The caller must hold the service
// mutex for this, and can then release it before locking the states one by one.
std::vector<std::shared_ptr<NetworkOfInterestManager::State>> liveManagers(Service& s) {
    std::vector<std::shared_ptr<NetworkOfInterestManager::State>> live;
    std::erase_if(s.managers, [](auto& w) { return w.expired(); });
    for (auto& w : s.managers)
        if (auto m = w.lock()) live.push_back(std::move(m));
    return live;
}
}  // namespace

std::shared_ptr<NetworkOfInterest> NetworkOfInterest::create(int32_t interfaceType) {
    return std::make_shared<NetworkOfInterest>(interfaceType);
}

uint32_t NetworkOfInterest::considerAlternate() const {
    std::lock_guard l(m_);
    return considerAlternate_;
}
bool NetworkOfInterest::willGetDiscretionaryTrafficInvites() const {
    std::lock_guard l(m_);
    return willGetInvites_;
}
bool NetworkOfInterest::discretionaryTrafficInvited() const {
    std::lock_guard l(m_);
    return invited_;
}
std::optional<int64_t> NetworkOfInterest::predictionsGeneratedAt() const {
    std::lock_guard l(m_);
    return generatedAt_;
}
std::vector<NetworkPrediction> NetworkOfInterest::predictions() const {
    std::lock_guard l(m_);
    return predictions_;
}

// Reads the fields directly instead of through the getters, since the getters would lock the same
// mutex again. Text longer than the buffer is cut off by snprintf.
std::string NetworkOfInterest::description() const {
    std::lock_guard l(m_);
    char text[160];
    std::snprintf(text, sizeof text, "<NOI %p %s advice %u invites %d invited %d predictions %zu>",
                  static_cast<const void*>(this), interface_ == kNOIInterfaceWiFi ? "WiFi"
                                                  : interface_ == kNOIInterfaceCellular ? "Cellular"
                                                                                        : "Other",
                  considerAlternate_, willGetInvites_, invited_, predictions_.size());
    return text;
}

uint64_t NetworkOfInterest::addObserver(const std::string& keyPath, Observer observer) {
    std::lock_guard l(m_);
    uint64_t token = nextToken_++;
    // The callback sits behind a shared pointer so that notify() can keep it alive after leaving
    // the lock, even if it is removed meanwhile.
    observers_.push_back({token, {keyPath, std::make_shared<Observer>(std::move(observer))}});
    return token;
}

void NetworkOfInterest::removeObserver(uint64_t token) {
    std::lock_guard l(m_);
    std::erase_if(observers_, [token](auto& o) { return o.first == token; });
}

size_t NetworkOfInterest::observerCount() const {
    std::lock_guard l(m_);
    return observers_.size();
}

// Collects the observers of this exact key path under the lock and calls them without it, so an
// observer may read the network or add and remove observers. One removed after the collection
// still gets this call.
void NetworkOfInterest::notify(const std::string& keyPath, const std::string& value) {
    std::vector<std::shared_ptr<Observer>> toCall;
    {
        std::lock_guard l(m_);
        for (auto& [token, o] : observers_)
            if (o.first == keyPath) toCall.push_back(o.second);
    }
    for (auto& o : toCall) (*o)(keyPath, value);
}

// The value is stored before observers are told, so a getter called from an observer sees it.
// Equal values aren't filtered: setting the same level twice notifies twice. The two setters below
// work the same way.
void NetworkOfInterest::setConsiderAlternate(uint32_t level) {
    {
        std::lock_guard l(m_);
        considerAlternate_ = level;
    }
    notify(kNOIKeyConsiderAlternate, std::to_string(level));
}

void NetworkOfInterest::setWillGetDiscretionaryTrafficInvites(bool will) {
    {
        std::lock_guard l(m_);
        willGetInvites_ = will;
    }
    notify(kNOIKeyWillGetDiscretionaryTrafficInvites, will ? "1" : "0");
}

void NetworkOfInterest::setDiscretionaryTrafficInvited(bool invited) {
    {
        std::lock_guard l(m_);
        invited_ = invited;
    }
    notify(kNOIKeyDiscretionaryTrafficInvited, invited ? "1" : "0");
}

// The new predictions wait in modelPredictions_, and predictions() keeps returning the former ones
// until applyModel() runs. The generation date changes at once, which tells observers that an
// update is worth asking for.
void NetworkOfInterest::setPredictionModel(std::optional<int64_t> generatedAt,
                                           std::vector<NetworkPrediction> predictions) {
    {
        std::lock_guard l(m_);
        generatedAt_ = generatedAt;
        modelPredictions_ = std::move(predictions);
    }
    notify(kNOIKeyPredictionsGeneratedAt, dateText(generatedAt));
}

// Copies rather than moves, so the model can be applied again. Observers aren't notified;
// updatePredictionsForNOI() answers through its reply instead.
void NetworkOfInterest::applyModel() {
    std::lock_guard l(m_);
    predictions_ = modelPredictions_;
}

std::shared_ptr<NetworkOfInterestManager> NetworkOfInterestManager::create() {
    std::shared_ptr<NetworkOfInterestManager> manager;
    {
        auto& s = service();
        std::lock_guard l(s.m);
        // Availability matters at creation alone; a manager that already exists goes on working
        // after it is switched off.
        if (!s.available) return nullptr;
        manager = std::shared_ptr<NetworkOfInterestManager>(new NetworkOfInterestManager);
        manager->state_ = std::make_shared<State>();
        s.managers.push_back(manager->state_);
    }
    // Called after the service mutex is released. The first successful call starts following the
    // device's file, and later ones return at once.
    followDeviceNetworksOfInterest();
    return manager;
}

// Marks the state as destroyed even if another thread still holds a strong pointer to it, so no
// new call is queued through it.
NetworkOfInterestManager::~NetworkOfInterestManager() { destroy(); }

void NetworkOfInterestManager::setQueue(dispatch::QueuePtr queue) {
    std::lock_guard l(state_->m);
    state_->queue = std::move(queue);
}

void NetworkOfInterestManager::setDelegate(std::weak_ptr<NetworkOfInterestManagerDelegate> delegate) {
    std::lock_guard l(state_->m);
    state_->delegate = std::move(delegate);
}

void NetworkOfInterestManager::trackNOIAnyForInterfaceType(int32_t interfaceType, uint64_t options) {
    (void)options;  // no options are defined
    std::vector<NetworkOfInterestPtr> networks;
    {
        auto& s = service();
        std::lock_guard l(s.m);
        // Counted before the destroyed check, so a request on a destroyed manager counts too.
        ++s.trackRequests[interfaceType];
        networks = s.networks;
    }
    {
        std::lock_guard l(state_->m);
        if (state_->destroyed) return;
        state_->types.insert(interfaceType);
    }
    // Each network passes through offer(), which filters by type and skips those already tracked,
    // so asking twice for one type brings no second call.
    for (auto& n : networks) offer(state_, n);
}

void NetworkOfInterestManager::updatePredictionsForNOI(const NetworkOfInterestPtr& network,
                                                       std::function<void(std::optional<Error>)> reply) {
    bool fail = false;
    {
        auto& s = service();
        std::lock_guard l(s.m);
        ++s.updateRequests;
        // A null network counts as a failed update, which also keeps the next step from
        // dereferencing it.
        fail = s.updatesFail || !network;
    }
    // Applied before the reply is queued, so predictions() already gives the new values when the
    // reply runs. A failed update leaves the former predictions in place.
    if (!fail) network->applyModel();
    dispatch::QueuePtr queue;
    {
        std::lock_guard l(state_->m);
        // A destroyed manager drops the reply altogether, here or in the queued block; callers
        // can't count on it arriving.
        if (state_->destroyed) return;
        queue = state_->queue ? state_->queue : dispatch::Queue::main();
    }
    queue->async([weak = std::weak_ptr<State>(state_), fail, reply = std::move(reply)] {
        auto s = weak.lock();
        if (!s) return;
        {
            std::lock_guard l(s->m);
            if (s->destroyed) return;
        }
        if (fail)
            reply(Error(kNetErrorDomain, kNetErrorUnavailable, "the prediction update failed"));
        else
            reply(std::nullopt);
    });
}

// May be called more than once, as the destructor does after an explicit call. The delegate gets
// no stop call for the networks being dropped.
void NetworkOfInterestManager::destroy() {
    std::lock_guard l(state_->m);
    state_->destroyed = true;
    state_->tracked.clear();
    state_->delegate.reset();
}

NetworkOfInterestService& NetworkOfInterestService::shared() {
    static NetworkOfInterestService s;
    return s;
}

void NetworkOfInterestService::setAvailable(bool available) {
    auto& s = service();
    std::lock_guard l(s.m);
    s.available = available;
}

void NetworkOfInterestService::setUpdatesFail(bool fail) {
    auto& s = service();
    std::lock_guard l(s.m);
    s.updatesFail = fail;
}

void NetworkOfInterestService::addNetwork(const NetworkOfInterestPtr& network) {
    std::vector<std::shared_ptr<NetworkOfInterestManager::State>> managers;
    {
        auto& s = service();
        std::lock_guard l(s.m);
        // Adding a known network doesn't list it twice, but it is still offered again, which
        // reaches managers that asked for its type and aren't tracking it.
        if (std::find(s.networks.begin(), s.networks.end(), network) == s.networks.end()) s.networks.push_back(network);
        managers = liveManagers(s);
    }
    for (auto& m : managers) offer(m, network);
}

void NetworkOfInterestService::removeNetwork(const NetworkOfInterestPtr& network) {
    std::vector<std::shared_ptr<NetworkOfInterestManager::State>> managers;
    {
        auto& s = service();
        std::lock_guard l(s.m);
        std::erase(s.networks, network);
        managers = liveManagers(s);
    }
    for (auto& m : managers) {
        {
            std::lock_guard l(m->m);
            auto it = std::find(m->tracked.begin(), m->tracked.end(), network);
            // A manager that wasn't tracking the network isn't told that it stopped.
            if (it == m->tracked.end()) continue;
            m->tracked.erase(it);
        }
        post(m, [network](NetworkOfInterestManagerDelegate& d) { d.didStopTrackingNOI(network); });
    }
}

void NetworkOfInterestService::stopTrackingAll() {
    std::vector<std::shared_ptr<NetworkOfInterestManager::State>> managers;
    {
        auto& s = service();
        std::lock_guard l(s.m);
        managers = liveManagers(s);
    }
    for (auto& m : managers) {
        std::vector<NetworkOfInterestPtr> dropped;
        {
            std::lock_guard l(m->m);
            dropped.swap(m->tracked);
            // With the types forgotten, later networks aren't offered until the manager asks
            // again. The service's own list is untouched, so a new request finds the same
            // networks. The delegate is called even when the dropped list is empty.
            m->types.clear();
        }
        post(m, [dropped](NetworkOfInterestManagerDelegate& d) { d.didStopTrackingAllNOIs(dropped); });
    }
}

size_t NetworkOfInterestService::trackRequests(int32_t interfaceType) const {
    auto& s = service();
    std::lock_guard l(s.m);
    // Uses find so that a query doesn't insert a zero count for a type nobody requested.
    auto it = s.trackRequests.find(interfaceType);
    return it == s.trackRequests.end() ? 0 : it->second;
}

size_t NetworkOfInterestService::updateRequests() const {
    auto& s = service();
    std::lock_guard l(s.m);
    return s.updateRequests;
}

}  // namespace kestros::net
