#pragma once

// The process-wide holder of the vibration settings that speech capture asks about when it
// chooses how loud its alerts are.

#include <cstdint>

#include "kestros/dispatch/Queue.h"

class VLDVibrationManager {
public:
    static VLDVibrationManager& sharedManager();

    // YES for the ringer on (2); for the ringer off (1) the vibrate-while-silent setting, read on
    // the manager's queue; NO for an unknown or any other mode.
    bool vibratesForMuteMode(int64_t muteMode);
    // Whether vibration is switched off in the accessibility settings (any thread).
    bool isVibrationDisabledInAccessibility() const;

private:
    VLDVibrationManager();
    kestros::dispatch::QueuePtr _queue;
};
