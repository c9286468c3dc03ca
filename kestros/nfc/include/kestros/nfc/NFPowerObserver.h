#pragma once
// System sleep and wake for the NFC daemon. Will-sleep is answered only once the delegate's
// handler returned, so the daemon's work for it is finished before the system sleeps.
#include <cstdint>
#include <memory>

#include "kestros/dispatch/Queue.h"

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
    // Unregisters, and waits for a message being handled on another thread to finish.
    ~NFPowerObserver();
    NFPowerObserver(const NFPowerObserver&) = delete;
    NFPowerObserver& operator=(const NFPowerObserver&) = delete;

    // False when the power manager refused the registration (logged). True when registered already.
    bool registerForEvents();
    void unregisterForEvents();
    bool isRegistered() const;

    struct State;

private:
    dispatch::QueuePtr queue_;
    std::shared_ptr<State> state_;
};

}  // namespace kestros::nfc
