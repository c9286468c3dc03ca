#pragma once

// The radios' preferences: airplane mode, kept in one system file under the device root and
// announced across processes with kAirplaneModeChangedNotification. An object bound to a queue
// hears every change there, whoever made it (the device simulator, the settings, the shell).

#include <functional>
#include <memory>

#include "kestros/dispatch/Queue.h"

namespace kestros::device {

inline constexpr const char* kRadiosPreferencesPath = "/Library/Preferences/SystemConfiguration/com.quillon.radios.plist";
inline constexpr const char* kAirplaneModeKey = "AirplaneMode";
inline constexpr const char* kAirplaneModeChangedNotification = "com.quillon.radios.airplanemode";

class RadiosPreferences {
public:
    // changed runs on queue after each change; none: nobody is told.
    RadiosPreferences(dispatch::QueuePtr queue, std::function<void()> changed);
    ~RadiosPreferences();
    RadiosPreferences(const RadiosPreferences&) = delete;
    RadiosPreferences& operator=(const RadiosPreferences&) = delete;

    bool airplaneMode() const;
    // Writes and announces the change (nothing when it is the current value); false when the
    // file could not be written, so a caller can tell the user the switch did not move.
    bool setAirplaneMode(bool on);

private:
    int token_ = -1;
};

}  // namespace kestros::device
