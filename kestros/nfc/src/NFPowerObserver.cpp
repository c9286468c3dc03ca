#include "kestros/nfc/NFPowerObserver.h"

#include <condition_variable>
#include <mutex>

#include "kestros/device/Power.h"
#include "kestros/log/Log.h"

namespace kestros::nfc {

// What a power message needs, shared with the registration so that a message handled while the
// observer goes away finds it gone instead of freed.
struct NFPowerObserver::State {
    std::mutex m;
    std::condition_variable idle;
    std::weak_ptr<NFPowerObserverDelegate> delegate;
    NFPowerObserver* owner = nullptr;
    std::shared_ptr<device::PowerConnection> connection;
    int delivering = 0;

    void handle(uint32_t messageType, int64_t notificationId);
};

void NFPowerObserver::State::handle(uint32_t messageType, int64_t notificationId) {
    std::shared_ptr<device::PowerConnection> held;
    NFPowerObserver* observer = nullptr;
    {
        std::lock_guard lock(m);
        if (!connection || !owner) return;
        held = connection;
        observer = owner;
        ++delivering;
    }
    auto target = delegate.lock();
    switch (messageType) {
        case device::kIOMessageCanSystemSleep:
            (void)device::allowPowerChange(held, notificationId);
            break;
        case device::kIOMessageSystemWillSleep:
            // Synchronous: the acknowledgement, and so the sleep, waits for the delegate.
            if (target) target->powerObserverSystemWillSleep(*observer);
            (void)device::allowPowerChange(held, notificationId);
            break;
        case device::kIOMessageSystemHasPoweredOn:
            if (target) target->powerObserverSystemHasPoweredOn(*observer);
            break;
        default:
            break;
    }
    std::lock_guard lock(m);
    if (--delivering == 0) idle.notify_all();
}

NFPowerObserver::NFPowerObserver(std::weak_ptr<NFPowerObserverDelegate> delegate)
    : queue_(dispatch::Queue::createSerial("NFPowerObserver")), state_(std::make_shared<State>()) {
    state_->delegate = std::move(delegate);
    state_->owner = this;
}

NFPowerObserver::~NFPowerObserver() {
    unregisterForEvents();
    std::unique_lock lock(state_->m);
    state_->owner = nullptr;
    if (!queue_->isCurrent()) state_->idle.wait(lock, [&] { return state_->delivering == 0; });
}

bool NFPowerObserver::registerForEvents() {
    std::lock_guard lock(state_->m);
    if (state_->connection) return true;
    std::weak_ptr<State> weak = state_;
    auto connection = device::registerForSystemPower(queue_, [weak](uint32_t type, int64_t id) {
        if (auto state = weak.lock()) state->handle(type, id);
    });
    if (!connection.ok()) {
        KESTROS_LOG(log::kErr, "Failed to register for system power: {}", connection.error().description());
        return false;
    }
    state_->connection = connection.value();
    return true;
}

void NFPowerObserver::unregisterForEvents() {
    std::shared_ptr<device::PowerConnection> connection;
    {
        std::lock_guard lock(state_->m);
        connection = std::move(state_->connection);
        state_->connection.reset();
    }
    // A pending change no longer waits for this observer once it is deregistered.
    if (connection) (void)device::deregisterForSystemPower(connection);
}

bool NFPowerObserver::isRegistered() const {
    std::lock_guard lock(state_->m);
    return state_->connection != nullptr;
}

}  // namespace kestros::nfc
