#pragma once

// A one-shot safeguard made by the device lock manager at start: a device that starts
// passcode-locked, with a passcode only the paired phone can enter, in airplane mode, could never
// be unlocked; airplane mode is turned off once so that the phone can be reached. After its first
// evaluation that does not act it stops listening for good.

#include <memory>

#include "kestros/dispatch/Queue.h"

namespace kestros::device {
class RadiosPreferences;
}

namespace whirlex {

class WLXLockedAirplaneModeController {
public:
    WLXLockedAirplaneModeController();
    ~WLXLockedAirplaneModeController();

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    bool isListening() const;

    // The state the queue's blocks share with the controller: they may outlive it.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    kestros::dispatch::QueuePtr queue_;
};

}  // namespace whirlex
