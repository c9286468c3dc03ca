#pragma once
// System sleep and wake for the NFC daemon. Will-sleep is answered only once the delegate's
// handler returned, so the daemon's work for it is finished before the system sleeps.
#include <cstdint>
#include <memory>
#include <mutex>

#include "kestros/dispatch/Queue.h"

namespace kestros::device {
class PowerConnection;
}

namespace kestros::nfc {

class NFPowerObserver;

class NFPowerObserverDelegate {
public:
    virtual ~NFPowerObserverDelegate() = default;
    // Runs on the observer's queue; the system waits for it to return.
    virtual void powerObserverSystemWillSleep(NFPowerObserver& observer) = 0;
    virtual void powerObserverSystemHasPoweredOn(NFPowerObserver& observer) { (void)observer; }
};

class NFPowerObserver {
public:
    explicit NFPowerObserver(std::weak_ptr<NFPowerObserverDelegate> delegate);
    ~NFPowerObserver();
    NFPowerObserver(const NFPowerObserver&) = delete;
    NFPowerObserver& operator=(const NFPowerObserver&) = delete;

    // False when the power manager refused the registration (logged). True when registered already.
    bool registerForEvents();
    void unregisterForEvents();
    bool isRegistered() const;

private:
    void handle(uint32_t messageType, int64_t notificationId);

    std::weak_ptr<NFPowerObserverDelegate> delegate_;
    dispatch::QueuePtr queue_;
    mutable std::mutex m_;
    std::shared_ptr<device::PowerConnection> connection_;
    // Lets a message queued before unregisterForEvents find the observer gone.
    std::shared_ptr<NFPowerObserver*> self_;
};

}  // namespace kestros::nfc
