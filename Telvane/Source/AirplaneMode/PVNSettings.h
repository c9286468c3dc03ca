#pragma once
// Follows the system airplane-mode setting ("AirplaneMode" and, where the product supports it,
// "LowPowerMode" of the system-configuration preferences "com.quillon.radios.plist") on the
// daemon's run-loop thread, and holds an enter assertion of AirplaneMode while it is on.
//
// One process-wide record; every access holds the "Parvane Lock".
#include <mutex>
#include <optional>

#include "Telvane/Source/AirplaneMode/AirplaneMode.h"
#include "kestros/prefs/SystemConfigPreferences.h"
#include "kestros/runloop/RunLoop.h"

inline constexpr const char* kRadiosPreferencesId = "com.quillon.radios.plist";
inline constexpr const char* kRadiosPreferencesClientName =
    "com.quillon.Telvane:registerForAirplaneModeNotifications";

class PVNSettings {
public:
    static PVNSettings& instance();
    // The "Parvane Lock".
    static std::mutex& lock();

    // On the run-loop thread, when it starts and when it ends.
    void start();
    void stop();

    // Applies the mode status; the caller holds the lock.
    void setAirplaneModeStatus();

    // Read under the lock.
    bool getModeStatus() const;
    bool holdsAssertion() const;

    // Tests: back to the zeroed record (stops first).
    static void resetForTests();

private:
    PVNSettings() = default;
    // The setting as the preferences hold it now; nothing when neither key is a boolean.
    std::optional<bool> readSetting();
    static void preferencesChanged(kestros::prefs::SCPreferences& prefs, uint32_t flags, void* context);

    kestros::prefs::SCPreferencesPtr preferences_;
    kestros::runloop::RunLoopPtr runLoop_;
    bool readLowPowerKey_ = false;
    bool modeStatus_ = false;
    AirplaneMode::AssertionHandle assertion_;
};
