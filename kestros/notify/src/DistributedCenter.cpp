/*
 * Carries named notifications between processes by posting them to the broker under a prefix and
 * fanning out what the broker sends back. A post packs its object and user information into a
 * payload; the first observation of a name registers it with the broker, whose callback runs
 * deliver(). That decodes the payload, picks matching observations under the mutex, then calls
 * them directly or through their queues with the mutex released. While the centre is suspended,
 * queued deliveries are parked until it is resumed.
 */
#include "kestros/notify/DistributedCenter.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "ModuleReset.h"
#include "ObservedNames.h"
#include "kestros/notify/Broker.h"

namespace kestros::notify {

namespace {

std::string brokerNameFor(const std::string& name) { return kDistributedNamePrefix + name; }

// The object and user information travel as the broker post's payload, so that they reach other
// processes with the name.
plist::Value encodePayload(const std::optional<std::string>& object, const UserInfo& userInfo) {
    // With neither part the value stays null, which SocketBroker::postWithPayload sends as a plain
    // post without a payload.
    if (!object && userInfo.isNull()) return plist::Value();
    plist::Dictionary d;
    if (object) d.set("object", *object);
    if (!userInfo.isNull()) d.set("userInfo", userInfo);
    return std::move(d).freeze();
}

// A payload that is not ours (another process may post anything under the prefix) is dropped
// and the name delivered alone.
DistributedNotification decodePayload(const std::string& name, const plist::Value* payload) {
    DistributedNotification n;
    n.name = name;
    if (!payload || !payload->isDictionary()) return n;
    n.object = payload->getString("object");
    if (const plist::Value* info = payload->get("userInfo")) n.userInfo = *info;
    return n;
}

struct Observation {
    uint64_t id;
    std::optional<std::string> object;
    dispatch::QueuePtr queue;  // null: immediately
    DistributedCenter::Callback callback;
    // Atomic because deliveries read it without the lock, and removeAll() sets it after letting
    // the lock go.
    std::atomic<bool> removed{false};
};

}  // namespace

// Names are kept by the caller's name, registered with the broker under the prefixed one.
struct DistributedCenter::Impl : detail::ObservedNames<Observation> {
    uint64_t nextId = 1;
    // While suspended, queued deliveries wait here in the order posted; immediate ones still go.
    bool suspended = false;
    std::deque<std::pair<ObservationPtr, std::shared_ptr<const DistributedNotification>>> held;

    static void enqueue(const ObservationPtr& o, std::shared_ptr<const DistributedNotification> n) {
        // The task owns the observation, so its queue and callback outlive a removal; the flag is
        // read again when the task runs, so a delivery already queued is dropped if its observer
        // left meanwhile.
        o->queue->async([o, n = std::move(n)] {
            if (!o->removed) o->callback(*n);
        });
    }

    void deliver(const std::string& name) {
        DistributedNotification decoded = decodePayload(name, currentPostPayload());
        decoded.poster = currentPostPoster();
        const DistributedNotification* n = &decoded;
        std::vector<ObservationPtr> targets;
        {
            std::lock_guard l(mutex);
            auto it = names.find(name);
            // A post can arrive before observe() has filed the name, or after its last observation
            // left; nobody hears it then.
            if (it == names.end()) return;
            // An observation without an object hears every post of the name; one for "a" hears
            // only posts with object "a", so a post without an object passes it by. Copying the
            // pointers lets callbacks add or remove observers without deadlocking on the mutex.
            for (const auto& o : it->second.observations)
                if (!o->object || o->object == n->object) targets.push_back(o);
        }
        std::shared_ptr<const DistributedNotification> shared;
        for (const auto& o : targets) {
            if (o->removed) continue;
            if (!o->queue) {
                o->callback(*n);
                continue;
            }
            if (!shared) shared = std::make_shared<const DistributedNotification>(*n);
            {
                // Checked for each queued target, so a suspension made by an earlier callback in
                // this loop already holds the remaining queued deliveries.
                std::lock_guard l(mutex);
                if (suspended) {
                    // Bounded: a process that stays suspended must not grow without limit.
                    if (held.size() >= kDistributedHeldLimit) {
                        held.pop_front();
                    }
                    held.emplace_back(o, shared);
                    continue;
                }
            }
            enqueue(o, shared);
        }
    }
};

// Shared so that broker callbacks can hold it weakly: one arriving after the centre is gone finds
// no owner and does nothing.
DistributedCenter::DistributedCenter() : impl_(std::make_shared<Impl>()) {}

DistributedCenter::~DistributedCenter() { removeAllObservers(); }

DistributedCenter& DistributedCenter::defaultCenter() {
    static DistributedCenter center;
    detail::ensureModuleReset();
    return center;
}

Result<ObserverToken> DistributedCenter::addObserver(const std::string& name, std::optional<std::string> object,
                                                     dispatch::QueuePtr queue, Callback callback) {
    // Replaced here because add() takes a null queue to mean an immediate call on the delivering
    // thread.
    if (!queue) queue = dispatch::Queue::main();
    return add(name, std::move(object), std::move(queue), std::move(callback));
}

Result<ObserverToken> DistributedCenter::addImmediateObserver(const std::string& name,
                                                              std::optional<std::string> object, Callback callback) {
    return add(name, std::move(object), nullptr, std::move(callback));
}

Result<ObserverToken> DistributedCenter::add(const std::string& name, std::optional<std::string> object,
                                             dispatch::QueuePtr queue, Callback callback) {
    std::string brokerName = brokerNameFor(name);
    // Tested on the caller's name, as validateName sees only the prefixed form.
    if (name.empty()) return Error(kBrokerErrorDomain, int64_t(BrokerError::InvalidName), "empty notification name");
    if (auto s = validateName(brokerName); !s) return s.error();
    if (!callback) return Error(kBrokerErrorDomain, int64_t(BrokerError::InvalidRegistration), "observer without a callback");
    auto o = std::make_shared<Observation>();
    o->object = std::move(object);
    o->queue = std::move(queue);
    o->callback = std::move(callback);
    // The lambda runs under the lock and only once a broker registration exists, so a refused
    // registration uses up no id and leaves no observation.
    auto s = impl_->observe(std::weak_ptr<Impl>(impl_), name, brokerName, [&](Impl::Name& n) {
        o->id = impl_->nextId++;
        n.observations.push_back(o);
    });
    if (!s) return s.error();
    return ObserverToken(o->id);
}

void DistributedCenter::removeObserver(ObserverToken token) {
    if (!token.valid()) return;
    std::shared_ptr<Broker> b;
    Broker::RegistrationId registration = 0;
    {
        std::lock_guard l(impl_->mutex);
        for (auto it = impl_->names.begin(); it != impl_->names.end(); ++it) {
            auto& obs = it->second.observations;
            auto o = std::find_if(obs.begin(), obs.end(), [&](const Impl::ObservationPtr& p) { return p->id == token.id(); });
            if (o == obs.end()) continue;
            (*o)->removed = true;
            obs.erase(o);
            // The broker registration goes with the name's last observation. Its details are
            // copied out before the erase destroys them, and the cancel waits until the lock is
            // released.
            if (obs.empty()) {
                b = it->second.broker;
                registration = it->second.registration;
                impl_->names.erase(it);
            }
            break;
        }
    }
    if (b) b->cancel(registration);
}

Status DistributedCenter::post(const std::string& name, std::optional<std::string> object, UserInfo userInfo) {
    if (name.empty()) return Error(kBrokerErrorDomain, int64_t(BrokerError::InvalidName), "empty notification name");
    std::string brokerName = brokerNameFor(name);
    if (auto s = validateName(brokerName); !s) return s;
    return broker()->postWithPayload(brokerName, encodePayload(object, userInfo));
}

size_t DistributedCenter::observerCount() const { return impl_->observationCount(); }

void DistributedCenter::removeAllObservers() {
    // Takes the mutex itself, which is not recursive, so it must finish before the lock below.
    impl_->removeAll();
    std::lock_guard l(impl_->mutex);
    impl_->held.clear();
}

void DistributedCenter::setSuspended(bool suspended) {
    std::lock_guard l(impl_->mutex);
    impl_->suspended = suspended;
    if (suspended) return;
    // Handed to the queues under the lock, so that a post racing the un-suspend comes after them.
    for (auto& [o, n] : impl_->held)
        if (!o->removed) Impl::enqueue(o, std::move(n));
    impl_->held.clear();
}

bool DistributedCenter::isSuspended() const {
    std::lock_guard l(impl_->mutex);
    return impl_->suspended;
}

size_t DistributedCenter::heldCount() const {
    std::lock_guard l(impl_->mutex);
    return impl_->held.size();
}

namespace detail {
void resetDistributedCenterForTests() {
    // Clearing first empties the held list, so lifting the suspension queues nothing.
    DistributedCenter::defaultCenter().removeAllObservers();
    DistributedCenter::defaultCenter().setSuspended(false);
}
}  // namespace detail

}  // namespace kestros::notify
