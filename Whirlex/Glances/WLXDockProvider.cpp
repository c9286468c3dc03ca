#include "Whirlex/Glances/WLXDockProvider.h"

#include <fmt/format.h>

#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Alerts/WLXAlertNotifications.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Glances/WLXDockStatusViewController.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/Lock/WLXUILockManager.h"
#include "kestros/device/ExternalAccessory.h"
#include "kestros/device/Orientation.h"
#include "kestros/device/MotionWakeGesture.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace notify = kestros::notify;
namespace wlx = kestros::wlx;
namespace Cat = kestros::wlx::WLXLogCategory;
using kestros::dispatch::Queue;

namespace {
const char* yesNo(bool b) { return b ? "YES" : "NO"; }

// The accessory table: dock type to wake-gesture configuration.
int configurationForDockType(const std::string& dockType) {
    if (dockType == "dock") return 2;
    if (dockType == "cable-a" || dockType == "cable-b") return 1;
    return -1;
}
}  // namespace

void WLXDockProvider::didCreate() {
    std::weak_ptr<WLXDockProvider> weak = weak_from_this();
    tokens_.push_back(notify::NotificationCenter::defaultCenter().addObserver(
        kWLXUSR1SignalNotification, nullptr, Queue::main(), [weak](const notify::Notification&) {
            if (auto self = weak.lock()) self->_loadPreferencesAndUpdateIfNecessary();
        }));
    _initializeKinetra();
    _loadPreferencesAndUpdateIfNecessary();
    _addPreferencesObserver();
}

WLXDockProvider::~WLXDockProvider() {
    _removeAlertObserver();
    _removePreferencesObserver();
    for (auto& t : tokens_) notify::NotificationCenter::defaultCenter().removeObserver(t);
}

std::shared_ptr<kestros::ui::ViewController> WLXDockProvider::createDockStatusViewController() {
    return WLXDockStatusViewController::create();
}

void WLXDockProvider::_initializeKinetra() {
    kinetraInitialized_ = false;
    auto& accessories = kestros::device::ExternalAccessoryManager::shared();
    accessories.registerForLocalNotifications();
    std::weak_ptr<WLXDockProvider> weak = weak_from_this();
    auto& center = notify::NotificationCenter::defaultCenter();
    for (auto [name, text] : {std::pair{kestros::device::kExternalAccessoryDidConnectNotification, "connected"},
                              std::pair{kestros::device::kExternalAccessoryDidDisconnectNotification, "disconnected"}}) {
        tokens_.push_back(center.addObserver(name, nullptr, [weak, text = text](const notify::Notification& n) {
            WLXLOG(Cat::kBattery, 5, "{} {}", text, n.userInfo.getString(kestros::device::kExternalAccessoryDockTypeKey).value_or(""));
            if (auto self = weak.lock()) self->_configureKinetra();
        }));
    }
    Queue::global(kestros::dispatch::Priority::UserInitiated)->async([weak] {
        if (auto self = weak.lock()) self->_configureKinetra();
    });
}

int WLXDockProvider::wakeGestureConfigurationForAttachedAccessory() const {
    for (const auto& a : kestros::device::ExternalAccessoryManager::shared().connectedAccessories()) {
        int c = configurationForDockType(a.dockType);
        if (c < 0) continue;
        WLXLOG(Cat::kBattery, 5, "connected accessory is {} ({})", a.dockType, c);
        return c;
    }
    return 0;
}

void WLXDockProvider::_configureKinetra() {
    int c = wakeGestureConfigurationForAttachedAccessory();
    std::weak_ptr<WLXDockProvider> weak = weak_from_this();
    auto apply = [weak, c] {
        auto self = weak.lock();
        if (!self) return;
        if (c == self->ktConfiguration_ && self->kinetraInitialized_) return;
        WLXLOG(Cat::kBattery, 5, "setting wakeGestureConfiguration to {}", c);
        self->ktConfiguration_ = c;
        self->setKinetraNightStandMode(self->kinetraNightStandMode_);
        self->kinetraInitialized_ = true;
    };
    if (Queue::main()->isCurrent()) apply();
    else Queue::main()->async(apply);
}

void WLXDockProvider::setKinetraNightStandMode(bool on) {
    if (!on) ktConfiguration_ = 0;
    if (kestros::device::WakeGestureManager::sharedManager()->setNightStandMode(on, ktConfiguration_)) {
        WLXLOG(Cat::kBattery, 5, "setNightStandMode:{}", yesNo(on));
        kinetraNightStandMode_ = on;
    } else {
        WLXLOG(Cat::kBattery, 3, "could not {}set mode on gesture manager", on ? "" : "re");
    }
}

bool WLXDockProvider::_acIsOn() const {
    if (disableNightstand_ || WLXStoreDemoSupport::sharedInstance()->isRunningInDemoMode()) return false;
    auto battery = HDRSHLBatteryStatus::sharedInstanceIfExists();
    if (battery && battery->isOnAC()) return true;
    return allowNightstandOffAC_;
}

void WLXDockProvider::_updateDockStatusAndNotifyIfNecessary() {
    bool ac = _acIsOn();
    if (ac != onAC_) onAC_ = ac;
    int64_t orientation = kestros::device::deviceOrientation();
    bool docked = ac && orientation == kestros::device::kDeviceOrientationLandscapeLeft;
    if (docked == docked_) {
        WLXLOG(Cat::kBattery, 6, "docked ({}) did not change, isOnAc = {}, orientation = {}", yesNo(docked), yesNo(ac), orientation);
        return;
    }
    const char* notice = docked ? wlx::WLXPIDockDidDockNotification : wlx::WLXPIDockDidUndockNotification;
    WLXLOG(Cat::kBattery, 5, "docked changed from {} to {}, isOnAc = {}, orientation = {}, sending {}", yesNo(docked_),
           yesNo(docked), yesNo(ac), orientation, notice);
    docked_ = docked;
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(notice);
    if (docked) {
        if (!alertObserver_.valid()) {
            std::weak_ptr<WLXDockProvider> weak = weak_from_this();
            alertObserver_ = notify::NotificationCenter::defaultCenter().addObserver(
                kWLXAlertPresentedNotification, nullptr, [weak](const notify::Notification& n) {
                    auto self = weak.lock();
                    if (!self || !n.object) return;
                    // The alert manager presents alert view controllers only.
                    auto* alert = static_cast<const kestros::ui::WUISAlertViewController*>(n.object);
                    if (alert->alertServiceName() != kWLXAlarmAlertServiceName) return;
                    WLXUILockManager::sharedInstance()->unlockUIWithOptions(kestros::plist::Value::dictionary(
                        {{"WLXUIBacklightReason", kestros::plist::Value(kWLXAlarmAlertBacklightReason)}}));
                    // Once per docked period; removed after the callback returns.
                    Queue::main()->async([weak] {
                        if (auto s = weak.lock()) s->_removeAlertObserver();
                    });
                });
        }
    } else {
        _removeAlertObserver();
    }
    WLXLOG(Cat::kBattery, 5, "restarting backlight idle timer");
    WLXShellBacklight::tickleUserInteraction();
    setKinetraNightStandMode(docked && !disableExternalTapToWake_);
}

void WLXDockProvider::_removeAlertObserver() {
    if (!alertObserver_.valid()) return;
    notify::NotificationCenter::defaultCenter().removeObserver(alertObserver_);
    alertObserver_ = {};
}

bool WLXDockProvider::onChargerWillAlertWithOrientation(int64_t) {
    _updateDockStatusAndNotifyIfNecessary();
    return isDocked();
}

void WLXDockProvider::offChargerWithHysteresis(bool hysteresis) {
    if (docked_ && hysteresis) _updateDockStatusAndNotifyIfNecessary();
}

void WLXDockProvider::_loadPreferencesAndUpdateIfNecessary() {
    auto read = [](const char* key) -> std::optional<bool> {
        bool exists = false;
        bool v = kestros::prefs::getAppBooleanValue(key, kWLXDockPreferencesDomain, &exists);
        return exists ? std::optional<bool>(v) : std::nullopt;
    };
    if (auto v = read(kWLXAllowNightstandOffACKey)) allowNightstandOffAC_ = *v;
    if (auto v = read(kWLXDisableNightstandKey)) disableNightstand_ = *v;
    if (auto v = read(kWLXDisableExternalTapToWakeKey); v && *v != disableExternalTapToWake_) disableExternalTapToWake_ = *v;
    WLXLOG(Cat::kBattery, 5, "loaded preferences, allowNightstandOffAC = {}, disableNightstand = {}, disableExternalTapToWake = {}",
           yesNo(allowNightstandOffAC_), yesNo(disableNightstand_), yesNo(disableExternalTapToWake_));
    _manageChargingNotification();
    _updateExternalTapToWake();
    _updateDockStatusAndNotifyIfNecessary();
}

void WLXDockProvider::_manageChargingNotification() {
    auto charging = WLXChargingManager::sharedInstance();
    if (disableNightstand_ || WLXStoreDemoSupport::sharedInstance()->isRunningInDemoMode()) {
        charging->removeObserver(this);
        charging->setAllowOrientationChanges(false);
    } else {
        charging->removeObserver(this);
        charging->addObserver(shared_from_this());
        charging->setAllowOrientationChanges(true);
    }
}

void WLXDockProvider::_updateExternalTapToWake() {
    if (disableExternalTapToWake_) {
        if (kinetraNightStandMode_) setKinetraNightStandMode(false);
    } else if (docked_ && !kinetraNightStandMode_) {
        setKinetraNightStandMode(true);
    }
}

void WLXDockProvider::_addPreferencesObserver() {
    std::weak_ptr<WLXDockProvider> weak = weak_from_this();
    for (const char* name : {kWLXDisableNightstandNotification, kWLXDisableExternalTapToWakeNotification}) {
        int token = -1;
        if (notify::notify_register_dispatch(name, &token, Queue::global(), [weak, name](int) {
                if (auto self = weak.lock()) self->_preferenceNotificationReceived(name);
            }) == notify::NOTIFY_STATUS_OK)
            preferenceTokens_.push_back(token);
    }
}

void WLXDockProvider::_preferenceNotificationReceived(const char* name) {
    WLXLOG(Cat::kBattery, 5, "received {}, reloading preferences", name);
    kestros::prefs::appSynchronize(kWLXDockPreferencesDomain);
    std::weak_ptr<WLXDockProvider> weak = weak_from_this();
    Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->_loadPreferencesAndUpdateIfNecessary();
    });
}

void WLXDockProvider::_removePreferencesObserver() {
    for (int t : preferenceTokens_) notify::notify_cancel(t);
    preferenceTokens_.clear();
}

}  // namespace whirlex
