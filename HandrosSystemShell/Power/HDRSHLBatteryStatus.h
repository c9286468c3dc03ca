#pragma once

// The shell's one model of the power source and the battery. It takes the platform's power-source
// dictionary, derives the flags and the capacity from it, turns the backlight on when the charger
// comes or goes, shuts the device down at the critical level, keeps the workspace's battery usage
// clocks, keeps three named notifications current for other processes and tells the rest of the
// shell on the default notification centre. Main queue only.
//
// The dictionary's keys: "CurrentCapacity", "MaxCapacity", "Voltage", "AdapterInfo" (integers),
// "ExternalConnected", "FullyCharged", "IsCharging", "ExternalChargeCapable",
// "CapacityEstimated", "AtCriticalLevel" (booleans). A missing key, or one of another type, reads
// as 0 or false. Without both capacities (or with no maximum) the capacity is not known: it reads
// as not a number and counts neither as full nor as empty.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "kestros/device/NotificationPort.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"

inline constexpr const char* kHDRSHLBatteryStatusChangedNotification = "kHDRSHLBatteryStatusChangedNotification";
inline constexpr const char* kHDRSHLACStatusChangedNotification = "kHDRSHLACStatusChangeNotification";
inline constexpr const char* kHDRSHLBatteryNotChargingStatusChangedNotification =
    "kHDRSHLBatteryNotChargingStatusChangedNotification";
inline constexpr const char* kHDRSHLUnsupportedChargingAccessoryStatusChangedNotification =
    "kHDRSHLUnsupportedChargingAccessoryStatusChangedNotification";

// Named notifications other processes read.
inline constexpr const char* kHDRSHLFullyChargedNotifyName = "com.quillon.leapdeck.fullycharged";
inline constexpr const char* kHDRSHLPluggedInNotifyName = "com.quillon.leapdeck.pluggedin";
inline constexpr const char* kHDRSHLCurvedBatteryCapacityNotifyName = "com.quillon.leapdeck.curvedBatteryCapacity";
inline constexpr const char* kHDRSHLSystemPrefsChangedNotification = "com.quillon.system.prefs.changed";
// The platform's answer for an accessory that is not a supported charger.
inline constexpr int64_t kHDRSHLUnsupportedAdapterInfo = 0xE00002C7;
// Backlight reasons.
inline constexpr int64_t kHDRSHLBacklightReasonACPowerChangedUndim = 27;
inline constexpr int64_t kHDRSHLBacklightReasonUnsupportedChargingAccessoryUndim = 28;
inline constexpr int64_t kHDRSHLBacklightReasonDocked = 52;

// Sets and posts the named notifications on a serial queue of its own, so that the main queue
// never waits for the notification system. A name whose registration failed keeps token -1 and is
// never set or posted.
class _HDRSHLBatteryNotifySender {
public:
    _HDRSHLBatteryNotifySender();
    ~_HDRSHLBatteryNotifySender();
    _HDRSHLBatteryNotifySender(const _HDRSHLBatteryNotifySender&) = delete;
    _HDRSHLBatteryNotifySender& operator=(const _HDRSHLBatteryNotifySender&) = delete;

    void setStateForFullPower(uint64_t state);
    void setStateForPluggedIn(uint64_t state);
    void setStateForCurvedBatteryCapacity(uint64_t state);
    void postFullPower();
    void postPluggedIn();
    void postCurvedBattery();

    int fullPowerToken() const { return fullPowerToken_; }
    int pluggedInToken() const { return pluggedInToken_; }
    int curvedBatteryCapacityToken() const { return curvedBatteryCapacityToken_; }
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

private:
    void setState(int token, uint64_t state);
    void post(int token, const char* name);

    kestros::dispatch::QueuePtr queue_;
    int fullPowerToken_ = -1;
    int pluggedInToken_ = -1;
    int curvedBatteryCapacityToken_ = -1;
};

class HDRSHLBatteryStatus : public std::enable_shared_from_this<HDRSHLBatteryStatus> {
public:
    static std::shared_ptr<HDRSHLBatteryStatus> sharedInstance();
    static std::shared_ptr<HDRSHLBatteryStatus> sharedInstanceIfExists();

    // The one entry of new battery data.
    void updateBatteryState(const kestros::plist::Value& status);

    bool isOnAC() const { return isOnAC_; }
    bool isOnACForUI() const { return isOnACForUI_; }
    bool isBatteryCharging() const { return isBatteryCharging_; }
    // 0 to 1, or not a number while the capacity is not known.
    float batteryCapacity() const { return batteryCapacity_; }
    bool isBatteryCapacityKnown() const { return batteryCapacity_ == batteryCapacity_; }
    // The ceiling of capacity x 100, at most 100; 0 while the capacity is not known.
    int64_t batteryCapacityAsPercentage() const;
    bool supportsDetailedBatteryCapacity() const { return supportsDetailedBatteryCapacity_; }
    bool isConnectedToChargeIncapablePowerSource() const { return isConnectedToChargeIncapablePowerSource_; }
    bool isConnectedToUnsupportedChargingAccessory() const { return isConnectedToUnsupportedChargingAccessory_; }
    bool hideACPower() const { return hideACPower_; }
    bool launchedAfterLanguageRestart() const { return launchedAfterLanguageRestart_; }
    bool languageRestartForSetup() const { return languageRestartForSetup_; }
    // Percent; 0 or less: not set.
    int64_t lowBatteryLevel() const { return lowBatteryLevel_; }

    // Plain setters: they store and nothing else.
    void setIsOnAC(bool v) { isOnAC_ = v; }
    void setIsOnACForUI(bool v) { isOnACForUI_ = v; }
    void setIsBatteryCharging(bool v) { isBatteryCharging_ = v; }
    void setBatteryCapacity(float v) { batteryCapacity_ = v; }
    void setSupportsDetailedBatteryCapacity(bool v) { supportsDetailedBatteryCapacity_ = v; }
    void setIsConnectedToChargeIncapablePowerSource(bool v) { isConnectedToChargeIncapablePowerSource_ = v; }
    void setHideACPower(bool v) { hideACPower_ = v; }
    void setLaunchedAfterLanguageRestart(bool v) { launchedAfterLanguageRestart_ = v; }
    void setLanguageRestartForSetup(bool v) { languageRestartForSetup_ = v; }
    void setLowBatteryLevel(int64_t v) { lowBatteryLevel_ = v; }
    // Stores the flag; a change lights the screen (once the workspace has booted, for an accessory
    // arriving) and is posted either way.
    void setIsConnectedToUnsupportedChargingAccessory(bool value);

    // The backlight's answer to a change of isOnAC.
    void ACPowerChanged();

    const _HDRSHLBatteryNotifySender& notifySender() const { return *notifySender_; }

    // Follows the device's power source (and the device simulator's state of it): its state now
    // and again on every battery-status message, each handed to deliver on the main queue
    // (updateBatteryState when none is given). False when the device has no power source.
    using Deliver = std::function<void(const kestros::plist::Value& status)>;
    bool startWatchingPowerSource(Deliver deliver = nullptr);
    bool isWatchingPowerSource() const { return watchId_ != 0; }

    HDRSHLBatteryStatus();
    ~HDRSHLBatteryStatus();

    void _loadPreferences();
    void _addPreferencesObserver();
    void _removePreferencesObserver();
    void _logPowerInformation(int64_t voltage);

private:
    void start();

    std::unique_ptr<_HDRSHLBatteryNotifySender> notifySender_;
    bool isOnAC_ = false;
    bool isOnACForUI_ = false;
    bool isBatteryCharging_ = false;
    bool supportsDetailedBatteryCapacity_ = false;
    bool isConnectedToChargeIncapablePowerSource_ = false;
    bool isConnectedToUnsupportedChargingAccessory_ = false;
    bool hideACPower_ = false;
    bool launchedAfterLanguageRestart_ = false;
    bool languageRestartForSetup_ = false;
    // No data yet: not known.
    float batteryCapacity_ = __builtin_nanf("");
    int64_t lowBatteryLevel_ = 0;

    std::once_flag started_;
    kestros::notify::ObserverToken distributedPrefsObserver_;
    bool hasDistributedPrefsObserver_ = false;
    int prefsNotifyToken_ = -1;
    kestros::device::NotificationPortPtr port_;
    uint64_t watchId_ = 0;
};
