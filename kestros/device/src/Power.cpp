#include "kestros/device/Power.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/device/LastUserInput.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/qpc/ClientIdentity.h"

namespace kestros::device {

namespace {
constexpr time::Duration kDefaultAckTimeout = std::chrono::seconds(30);

Error notRegistered() {
    return Error(kPowerErrorDomain, kPowerErrorNotRegistered, "not registered for system power");
}

// The effective user of the process that started at startTime; none when pid names another
// process by the end of the read (the start time is read after the user, so a reused pid is no one).
std::optional<uint32_t> effectiveUidOf(int32_t pid, uint64_t startTime) {
    std::optional<uint32_t> uid;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream ids(line.substr(4));
        uint32_t real = 0, effective = 0;
        if (ids >> real >> effective) uid = effective;
        break;
    }
    if (!uid || notify::detail::startTimeOfProcess(pid) != startTime) return std::nullopt;
    return uid;
}

// Every process follows the name and any process may post it: only this process, root (the
// launcher and a developer's shell) or a program entitled to control power is heeded. The poster
// is the broker's word (the kernel's credentials, with the start time read for them), and its
// entitlements those of the installed program it runs. Runs on the power queue, not the broker's
// reader: the start time keeps a pid reused since the post from passing for its poster.
bool mayChangeSystemPower(int32_t poster, uint64_t startTime) {
    if (poster <= 0) return false;
    if (poster == int32_t(::getpid())) return true;
    if (startTime == 0) return false;
    // Not qpc's identity's uid: it reads 0, root, for a process it cannot find.
    if (effectiveUidOf(poster, startTime) == 0u) return true;
    return qpc::identifyProcess(poster, startTime).hasEntitlement(kSystemPowerControlEntitlement);
}

// The change a post carries; none when it carries no change (the name's state is not read: anyone
// may set it, between an entitled post and its delivery).
std::optional<uint64_t> postedSystemPowerChange(const plist::Value* payload) {
    if (!payload) return std::nullopt;
    return payload->getUInt(kSystemPowerChangeKey);
}
}  // namespace

struct PowerController::Impl : std::enable_shared_from_this<PowerController::Impl> {
    struct Registration {
        PowerCallback callback;
        NotificationPortPtr port;
    };
    struct Change {
        uint32_t messageType = 0;
        int64_t notificationId = 0;
        std::set<uint64_t> owing;
        bool vetoed = false;
        uint64_t generation = 0;
        std::function<void(PowerChangeResult)> done;
    };

    mutable std::mutex mutex;
    std::map<uint64_t, Registration> connections;
    std::optional<Change> pending;
    std::optional<PowerChangeResult> last;
    SystemPowerState state = SystemPowerState::Awake;
    time::Duration timeout = kDefaultAckTimeout;
    uint64_t nextConnection = 1;
    int64_t nextNotification = 1;
    uint64_t generation = 0;
    bool refuseNextRegistration = false;
    std::mutex followMutex;  // the broker may be a round trip away: not under the main lock
    bool following = false;  // observing the simulator's system-wide changes
    // Bumped by the test reset: a change heard by an earlier follow (its callback may still be
    // running past the removal) is not run against the state after the reset.
    std::atomic<uint64_t> followGeneration = 0;
    dispatch::QueuePtr queue = dispatch::Queue::createSerial("kestros.device.power");

    void resetState() {
        std::lock_guard l(mutex);
        for (auto& [id, r] : connections) r.port->destroy();
        connections.clear();
        pending.reset();
        last.reset();
        state = SystemPowerState::Awake;
        timeout = kDefaultAckTimeout;
        refuseNextRegistration = false;
        ++generation;
    }

    void reset() {
        ++followGeneration;  // first: a change heard before is dropped from here on
        resetState();
        // The test reset ends the follow as well, so the next registration follows once again.
        std::lock_guard f(followMutex);
        if (std::exchange(following, false)) notify::SystemCenter::shared().removeObserver(this, kSystemPowerChangeNotification);
    }

    // Another process's change is heard where the broker names its poster (a queued delivery no
    // longer knows who posted): the reader thread only takes the poster and the change, the check
    // and the change run on the power queue, so that other notifications are not held up.
    void followSystemPowerChanges() {
        std::lock_guard f(followMutex);
        if (following) return;
        std::weak_ptr<Impl> weak = weak_from_this();
        const uint64_t followed = followGeneration;
        auto s = notify::SystemCenter::shared().addObserver(this, kSystemPowerChangeNotification, [weak, followed](const std::string&) {
            auto self = weak.lock();
            if (!self) return;
            const int32_t poster = notify::currentPostPoster();
            const uint64_t startTime = notify::currentPostPosterStartTime();
            const auto change = postedSystemPowerChange(notify::currentPostPayload());
            self->queue->async([weak, followed, poster, startTime, change] {
                auto self = weak.lock();
                if (!self || self->followGeneration != followed) return;
                if (!mayChangeSystemPower(poster, startTime)) {
                    log::message(log::kNotice, "power: ignoring a system power change posted by pid {}", poster);
                    return;
                }
                if (!change) {
                    log::message(log::kNotice, "power: dropping a system power change post without its change (pid {})", poster);
                    return;
                }
                auto& controller = PowerController::shared();
                switch (static_cast<SystemPowerChange>(*change)) {
                    case SystemPowerChange::IdleSleep: controller.simulateIdleSleep(); break;
                    case SystemPowerChange::Sleep: controller.simulateSleep(); break;
                    case SystemPowerChange::WillNotSleep: controller.simulateWillNotSleep(); break;
                    case SystemPowerChange::PowerOn: controller.simulatePowerOn(); break;
                    default: log::message(log::kNotice, "power: ignoring unknown system power change {}", *change); break;
                }
            });
        });
        if (s) following = true;
        else log::message(log::kNotice, "power: cannot follow system power changes: {}", s.error().description());
    }

    // Sends a message to every connection; returns the notification id. Caller holds the lock.
    int64_t broadcastLocked(uint32_t messageType) {
        int64_t id = nextNotification++;
        for (auto& [cid, r] : connections) {
            r.port->post([cb = r.callback, messageType, id] { cb(messageType, id); });
        }
        return id;
    }

    void begin(uint32_t messageType, std::function<void(PowerChangeResult)> done) {
        std::function<void()> after;
        {
            std::lock_guard l(mutex);
            abandonLocked();
            Change c;
            c.messageType = messageType;
            c.done = std::move(done);
            for (auto& [cid, r] : connections) c.owing.insert(cid);
            c.notificationId = broadcastLocked(messageType);
            c.generation = ++generation;
            if (messageType == kIOMessageSystemWillSleep) state = SystemPowerState::GoingToSleep;
            pending = std::move(c);
            if (pending->owing.empty()) {
                after = finishLocked(false);
            } else {
                std::weak_ptr<Impl> weak = weak_from_this();
                uint64_t gen = pending->generation;
                queue->after(timeout, [weak, gen] {
                    if (auto self = weak.lock()) self->timedOut(gen);
                });
            }
        }
        if (after) after();
    }

    // A change that is replaced ends without completing.
    void abandonLocked() {
        if (!pending) return;
        PowerChangeResult r{pending->messageType, pending->notificationId, false, false, pending->vetoed};
        last = r;
        pending.reset();
    }

    void timedOut(uint64_t gen) {
        std::function<void()> after;
        {
            std::lock_guard l(mutex);
            if (!pending || pending->generation != gen) return;
            log::message(log::kNotice, "power: {} connection(s) did not acknowledge message {:#x} in time",
                         pending->owing.size(), pending->messageType);
            after = finishLocked(true);
        }
        if (after) after();
    }

    // Completes the pending change; returns what must run without the lock.
    std::function<void()> finishLocked(bool timedOut) {
        Change c = std::move(*pending);
        pending.reset();
        PowerChangeResult r{c.messageType, c.notificationId, !timedOut, timedOut, c.vetoed};
        last = r;
        if (c.messageType == kIOMessageCanSystemSleep) {
            if (c.vetoed) {
                broadcastLocked(kIOMessageSystemWillNotSleep);
                state = SystemPowerState::Awake;
                return c.done ? std::function<void()>([d = c.done, r] { d(r); }) : nullptr;
            }
            std::weak_ptr<Impl> weak = weak_from_this();
            return [weak, done = std::move(c.done)]() mutable {
                if (auto self = weak.lock()) self->begin(kIOMessageSystemWillSleep, std::move(done));
            };
        }
        if (c.messageType == kIOMessageSystemWillSleep) state = SystemPowerState::Asleep;
        return c.done ? std::function<void()>([d = c.done, r] { d(r); }) : nullptr;
    }

    Status answer(const PowerConnectionPtr& connection, int64_t notificationId, bool veto) {
        if (!connection) return Error(kPowerErrorDomain, kPowerErrorBadArgument, "no connection");
        std::function<void()> after;
        {
            std::lock_guard l(mutex);
            if (!connections.count(connection->id())) return notRegistered();
            if (!pending || pending->notificationId != notificationId) return {};
            if (veto && pending->messageType == kIOMessageCanSystemSleep) pending->vetoed = true;
            pending->owing.erase(connection->id());
            if (pending->owing.empty()) after = finishLocked(false);
        }
        if (after) after();
        return {};
    }
};

PowerController::PowerController() : impl_(std::make_shared<Impl>()) {}

PowerController& PowerController::shared() {
    static PowerController* controller = [] {
        auto* c = new PowerController;
        registerSingletonReset([c] { c->impl_->reset(); });
        return c;
    }();
    return *controller;
}

void PowerController::setAcknowledgementTimeout(time::Duration timeout) {
    std::lock_guard l(impl_->mutex);
    impl_->timeout = timeout;
}

time::Duration PowerController::acknowledgementTimeout() const {
    std::lock_guard l(impl_->mutex);
    return impl_->timeout;
}

void PowerController::simulateIdleSleep(std::function<void(PowerChangeResult)> done) {
    // An idle sleep means nobody has used the device for a while: the system now counts as idle.
    setUserActive(false);
    impl_->begin(kIOMessageCanSystemSleep, std::move(done));
}

void PowerController::simulateSleep(std::function<void(PowerChangeResult)> done) {
    impl_->begin(kIOMessageSystemWillSleep, std::move(done));
}

void PowerController::simulateWillNotSleep() {
    std::lock_guard l(impl_->mutex);
    impl_->abandonLocked();
    ++impl_->generation;
    impl_->state = SystemPowerState::Awake;
    impl_->broadcastLocked(kIOMessageSystemWillNotSleep);
}

void PowerController::simulatePowerOn() {
    std::lock_guard l(impl_->mutex);
    impl_->abandonLocked();
    ++impl_->generation;
    impl_->state = SystemPowerState::Waking;
    impl_->broadcastLocked(kIOMessageSystemWillPowerOn);
    impl_->broadcastLocked(kIOMessageSystemHasPoweredOn);
    impl_->state = SystemPowerState::Awake;
}

SystemPowerState PowerController::state() const {
    std::lock_guard l(impl_->mutex);
    return impl_->state;
}

std::optional<uint32_t> PowerController::pendingMessage() const {
    std::lock_guard l(impl_->mutex);
    if (!impl_->pending) return std::nullopt;
    return impl_->pending->messageType;
}

size_t PowerController::pendingAcknowledgements() const {
    std::lock_guard l(impl_->mutex);
    return impl_->pending ? impl_->pending->owing.size() : 0;
}

std::optional<PowerChangeResult> PowerController::lastResult() const {
    std::lock_guard l(impl_->mutex);
    return impl_->last;
}

size_t PowerController::connectionCount() const {
    std::lock_guard l(impl_->mutex);
    return impl_->connections.size();
}

void PowerController::refuseNextRegistrationForTests() {
    std::lock_guard l(impl_->mutex);
    impl_->refuseNextRegistration = true;
}

Result<PowerConnectionPtr> registerForSystemPower(PowerCallback callback) {
    if (!callback) return Error(kPowerErrorDomain, kPowerErrorBadArgument, "no callback");
    auto& impl = *PowerController::shared().impl_;
    impl.followSystemPowerChanges();
    std::lock_guard l(impl.mutex);
    if (std::exchange(impl.refuseNextRegistration, false))
        return Error(kPowerErrorDomain, kPowerErrorNotRegistered, "the power manager refused the registration");
    auto port = NotificationPort::create();
    auto connection = PowerConnectionPtr(new PowerConnection(impl.nextConnection++, port));
    impl.connections[connection->id()] = {std::move(callback), port};
    return connection;
}

Result<PowerConnectionPtr> registerForSystemPower(dispatch::QueuePtr queue, PowerCallback callback) {
    if (!queue) return Error(kPowerErrorDomain, kPowerErrorBadArgument, "no queue");
    auto connection = registerForSystemPower(std::move(callback));
    if (connection) (*connection)->port()->setDispatchQueue(std::move(queue));
    return connection;
}

Status postSystemPowerChange(SystemPowerChange change) {
    const plist::Value payload = plist::Value::dictionary({{kSystemPowerChangeKey, plist::Value::integer(static_cast<uint64_t>(change))}});
    if (!notify::broker()->postWithPayload(kSystemPowerChangeNotification, payload))
        return Error(kPowerErrorDomain, kPowerErrorNotRegistered, "cannot post the system power change");
    return {};
}

Status allowPowerChange(const PowerConnectionPtr& connection, int64_t notificationId) {
    return PowerController::shared().impl_->answer(connection, notificationId, false);
}

Status cancelPowerChange(const PowerConnectionPtr& connection, int64_t notificationId) {
    return PowerController::shared().impl_->answer(connection, notificationId, true);
}

Status deregisterForSystemPower(const PowerConnectionPtr& connection) {
    if (!connection) return Error(kPowerErrorDomain, kPowerErrorBadArgument, "no connection");
    auto& impl = *PowerController::shared().impl_;
    std::function<void()> after;
    {
        std::lock_guard l(impl.mutex);
        auto it = impl.connections.find(connection->id());
        if (it == impl.connections.end()) return notRegistered();
        it->second.port->destroy();
        impl.connections.erase(it);
        if (impl.pending && impl.pending->owing.erase(connection->id()) && impl.pending->owing.empty())
            after = impl.finishLocked(false);
    }
    if (after) after();
    return {};
}

}  // namespace kestros::device
