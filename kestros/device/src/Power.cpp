#include "kestros/device/Power.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/device/LastUserInput.h"
#include "kestros/log/Log.h"

namespace kestros::device {

namespace {
constexpr time::Duration kDefaultAckTimeout = std::chrono::seconds(30);

Error notRegistered() {
    return Error(kPowerErrorDomain, kPowerErrorNotRegistered, "not registered for system power");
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
    dispatch::QueuePtr queue = dispatch::Queue::createSerial("kestros.device.power");

    void reset() {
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
