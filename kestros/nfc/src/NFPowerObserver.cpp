#include "kestros/nfc/NFPowerObserver.h"

#include "kestros/device/Power.h"
#include "kestros/log/Log.h"

namespace kestros::nfc {

NFPowerObserver::NFPowerObserver(std::weak_ptr<NFPowerObserverDelegate> delegate)
    : delegate_(std::move(delegate)), queue_(dispatch::Queue::createSerial("NFPowerObserver")) {}

NFPowerObserver::~NFPowerObserver() { unregisterForEvents(); }

bool NFPowerObserver::registerForEvents() {
    std::lock_guard lock(m_);
    if (connection_) return true;
    self_ = std::make_shared<NFPowerObserver*>(this);
    std::weak_ptr<NFPowerObserver*> weak = self_;
    auto connection = device::registerForSystemPower(queue_, [weak](uint32_t type, int64_t id) {
        auto self = weak.lock();
        if (self) (*self)->handle(type, id);
    });
    if (!connection.ok()) {
        KESTROS_LOG(log::kErr, "Failed to register for system power: {}", connection.error().description());
        self_.reset();
        return false;
    }
    connection_ = connection.value();
    return true;
}

void NFPowerObserver::unregisterForEvents() {
    std::shared_ptr<device::PowerConnection> connection;
    {
        std::lock_guard lock(m_);
        connection = std::move(connection_);
        connection_.reset();
        self_.reset();
    }
    // A pending change no longer waits for this observer once it is deregistered.
    if (connection) (void)device::deregisterForSystemPower(connection);
}

bool NFPowerObserver::isRegistered() const {
    std::lock_guard lock(m_);
    return connection_ != nullptr;
}

void NFPowerObserver::handle(uint32_t messageType, int64_t notificationId) {
    std::shared_ptr<device::PowerConnection> connection;
    {
        std::lock_guard lock(m_);
        connection = connection_;
    }
    if (!connection) return;
    auto delegate = delegate_.lock();
    switch (messageType) {
        case device::kIOMessageCanSystemSleep:
            (void)device::allowPowerChange(connection, notificationId);
            break;
        case device::kIOMessageSystemWillSleep:
            // Synchronous: the acknowledgement, and so the sleep, waits for the delegate.
            if (delegate) delegate->powerObserverSystemWillSleep(*this);
            (void)device::allowPowerChange(connection, notificationId);
            break;
        case device::kIOMessageSystemHasPoweredOn:
            if (delegate) delegate->powerObserverSystemHasPoweredOn(*this);
            break;
        default:
            break;
    }
}

}  // namespace kestros::nfc
