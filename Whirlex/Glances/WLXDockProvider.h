#pragma once

// Nightstand mode: the device is docked while it is on external power (or allowed off it) and
// lies on its side (orientation 3, landscape left). The provider tells the shell through the dock
// facade and its did-dock and did-undock notices, puts the wake-gesture service into night-stand
// mode (external tap to wake, unless the setting refuses it) with the configuration of the
// attached accessory, and while docked unlocks the UI when the clock app's alarm alert shows.
// State changes run on the main queue.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/Power/WLXChargingManager.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

inline constexpr const char* kWLXDockPreferencesDomain = "com.quillon.Whirlex";
inline constexpr const char* kWLXAllowNightstandOffACKey = "WLXAllowNightstandOffAC";
inline constexpr const char* kWLXDisableNightstandKey = "WLXDisableNightstand";
inline constexpr const char* kWLXDisableExternalTapToWakeKey = "WLXDisableExternalTapToWake";
inline constexpr const char* kWLXDisableNightstandNotification = "com.quillon.Whirlex.WLXDisableNightstand";
inline constexpr const char* kWLXDisableExternalTapToWakeNotification = "com.quillon.Whirlex.WLXDisableExternalTapToWake";
inline constexpr const char* kWLXUSR1SignalNotification = "WLXUSR1SignalNotification";
inline constexpr const char* kWLXAlarmAlertServiceName = "com.quillon.Horalo.alert";
inline constexpr int64_t kWLXAlarmAlertBacklightReason = 52;

class WLXDockProvider : public WLXSharedComponent<WLXDockProvider>,
                        public kestros::wlx::WLXPIDockProvider,
                        public WLXChargingChangeObserver,
                        public std::enable_shared_from_this<WLXDockProvider> {
public:
    static constexpr const char* kComponentName = "WLXDockProvider";
    ~WLXDockProvider() override;

    // The dock facade.
    bool isDocked() const override { return docked_; }
    bool allowNightstandOffAC() const override { return allowNightstandOffAC_; }
    std::shared_ptr<kestros::ui::ViewController> createDockStatusViewController() override;

    bool isOnAC() const { return onAC_; }
    bool disableNightstand() const { return disableNightstand_; }
    bool disableExternalTapToWake() const { return disableExternalTapToWake_; }
    bool kinetraNightStandMode() const { return kinetraNightStandMode_; }
    bool hasAlertObserver() const { return alertObserver_.valid(); }
    int ktConfiguration() const { return ktConfiguration_; }

    // The charging manager's calls.
    bool onChargerWillAlertWithOrientation(int64_t orientation) override;
    void offChargerWithHysteresis(bool hysteresis) override;
    bool alertsForOrientation(int64_t orientation) override { return orientation == 3; }
    bool respondsToOnChargerWillAlertWithOrientation() const override { return true; }
    bool respondsToOffChargerWithHysteresis() const override { return true; }
    bool respondsToAlertsForOrientation() const override { return true; }

    // 0 none, 1 cable, 2 dock: the first connected accessory whose dock type is known.
    int wakeGestureConfigurationForAttachedAccessory() const;
    void setKinetraNightStandMode(bool on);

    void _loadPreferencesAndUpdateIfNecessary();
    void _configureKinetra();
    void _updateDockStatusAndNotifyIfNecessary();

    void didCreate();

private:
    friend class WLXSharedComponent<WLXDockProvider>;
    WLXDockProvider() = default;
    void _initializeKinetra();
    void _manageChargingNotification();
    void _addPreferencesObserver();
    void _removePreferencesObserver();
    void _removeAlertObserver();
    bool _acIsOn() const;
    void _updateExternalTapToWake();
    void _preferenceNotificationReceived(const char* name);

    bool kinetraInitialized_ = false;
    int ktConfiguration_ = 0;
    bool allowNightstandOffAC_ = false;
    bool docked_ = false;
    bool onAC_ = false;
    bool disableNightstand_ = false;
    bool disableExternalTapToWake_ = false;
    bool kinetraNightStandMode_ = false;
    kestros::notify::ObserverToken alertObserver_;
    std::vector<kestros::notify::ObserverToken> tokens_;
    std::vector<int> preferenceTokens_;
};

}  // namespace whirlex
