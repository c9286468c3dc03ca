#pragma once

// The vibration settings that speech capture asks about when it chooses how loud its alerts are.
// This daemon has no shared manager (sharedManager is null, so every question asked through it
// answers NO); a manager made on its own reads the settings when asked.

#include <cstdint>
#include <memory>

#include "kestros/dispatch/Queue.h"

class VLDVibrationManager {
public:
    static VLDVibrationManager* sharedManager() { return nullptr; }
    static std::unique_ptr<VLDVibrationManager> create();

    // YES for the ringer on (2); for the ringer off (1) the vibrate-while-silent setting, read on
    // the manager's queue; NO for an unknown or any other mode.
    bool vibratesForMuteMode(int64_t muteMode);
    // Whether vibration is switched off in the accessibility settings (any thread).
    bool isVibrationDisabledInAccessibility() const;

private:
    VLDVibrationManager();
    kestros::dispatch::QueuePtr _queue;
};
