/*
 * Turns each power-source dictionary into battery and charger state, then acts on what changed.
 * Startup creates the notification sender, reads the preferences and subscribes to their changes;
 * the watch on the device registry then feeds dictionaries to updateBatteryState on the main
 * queue. That method keeps the previous values, stores the new ones and compares the two to drive
 * the backlight, the usage clocks, the critical shutdown and the notifications. State for other
 * processes goes through a small sender with its own serial queue, so a state set before a post is
 * in place when the post goes out.
 */
#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"

#include <algorithm>
#include <cmath>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLPowerSingleton.h"
#include "HandrosSystemShell/Workspace/HDRSHLShellServices.h"
#include "HandrosSystemShell/Workspace/HDRSHLUIDelegate.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "kestros/base/Assert.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/Power.h"
#include "kestros/device/PowerSource.h"
#include "kestros/device/Registry.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"

using namespace kestros;

namespace {

constexpr const char* kShellPreferencesDomain = "com.quillon.Whirlex";
constexpr const char* kDemoSettingsDomain = "com.quillon.demo-settings";
constexpr int32_t kStoreDemoDockedProgram = 201;

// Reads by type: a missing key or one of another type is 0 or false.
int64_t integer(const plist::Value& d, const char* key) { return d.getInt(key).value_or(0); }
bool boolean(const plist::Value& d, const char* key) { return d.getBool(key).value_or(false); }

// Read afresh on each call. A missing or non-numeric entry gives 0, which does not match the
// docked program number, so such a device gets the ordinary backlight behaviour.
int32_t storeDemoProgramNumber() {
    auto v = prefs::UserDefaults(kDemoSettingsDomain).objectForKey("FProgramNumber");
    return v && v->isNumber() ? int32_t(v->asInt64()) : 0;
}

}  // namespace

// ---- named notifications ------------------------------------------------------------------------

_HDRSHLBatteryNotifySender::_HDRSHLBatteryNotifySender()
    : queue_(dispatch::Queue::createSerial("_HDRSHLBatteryNotifySenderQueue")) {
    // Check-type registration yields a token with no callback, which is enough here: the tokens
    // serve to set state and to gate posts. On failure the token is put back to -1, the value that
    // setState, post and the destructor test for.
    auto reg = [](const char* name, int& token) {
        int t = -1;
        if (notify::notify_register_check(name, &t) == notify::NOTIFY_STATUS_OK) token = t;
        else token = -1;
    };
    reg(kHDRSHLFullyChargedNotifyName, fullPowerToken_);
    reg(kHDRSHLPluggedInNotifyName, pluggedInToken_);
    reg(kHDRSHLCurvedBatteryCapacityNotifyName, curvedBatteryCapacityToken_);
}

_HDRSHLBatteryNotifySender::~_HDRSHLBatteryNotifySender() {
    // Work already queued runs first: the tokens stay valid until it has.
    const int tokens[] = {fullPowerToken_, pluggedInToken_, curvedBatteryCapacityToken_};
    // The tokens are captured by value because this block may run after the sender is gone; it
    // must not touch the object.
    queue_->async([tokens] {
        for (int t : tokens)
            if (t != -1) notify::notify_cancel(t);
    });
}

void _HDRSHLBatteryNotifySender::setState(int token, uint64_t state) {
    if (token == -1) return;
    queue_->async([token, state] { notify::notify_set_state(token, state); });
}

// The block keeps the bare pointer, so name must outlive the queued work. The callers pass
// constants with static lifetime; a temporary string's buffer would dangle.
void _HDRSHLBatteryNotifySender::post(int token, const char* name) {
    if (token == -1) return;
    queue_->async([name] { notify::notify_post(name); });
}

void _HDRSHLBatteryNotifySender::setStateForFullPower(uint64_t s) { setState(fullPowerToken_, s); }
void _HDRSHLBatteryNotifySender::setStateForPluggedIn(uint64_t s) { setState(pluggedInToken_, s); }
void _HDRSHLBatteryNotifySender::setStateForCurvedBatteryCapacity(uint64_t s) { setState(curvedBatteryCapacityToken_, s); }
void _HDRSHLBatteryNotifySender::postFullPower() { post(fullPowerToken_, kHDRSHLFullyChargedNotifyName); }
void _HDRSHLBatteryNotifySender::postPluggedIn() { post(pluggedInToken_, kHDRSHLPluggedInNotifyName); }
void _HDRSHLBatteryNotifySender::postCurvedBattery() {
    post(curvedBatteryCapacityToken_, kHDRSHLCurvedBatteryCapacityNotifyName);
}

// ---- the model ----------------------------------------------------------------------------------

std::shared_ptr<HDRSHLBatteryStatus> HDRSHLBatteryStatus::sharedInstance() {
    // Construction and start are separate steps because start subscribes with weak_from_this,
    // which yields a usable pointer only once a shared_ptr owns the object. The once flag lets
    // later calls pass straight through.
    auto s = HDRSHLPowerSingleton<HDRSHLBatteryStatus>::get(true);
    std::call_once(s->started_, [&] { s->start(); });
    return s;
}
std::shared_ptr<HDRSHLBatteryStatus> HDRSHLBatteryStatus::sharedInstanceIfExists() {
    return HDRSHLPowerSingleton<HDRSHLBatteryStatus>::get(false);
}

HDRSHLBatteryStatus::HDRSHLBatteryStatus() = default;

// Runs once per object, under started_. Preferences are loaded here directly, since the observer
// added afterwards reports only later changes.
void HDRSHLBatteryStatus::start() {
    dispatch::Queue::main()->async([] { device::setBatteryMonitoringEnabled(true); });
    auto gasGauge = device::copyAnswer("gas-gauge-battery");
    supportsDetailedBatteryCapacity_ = gasGauge && gasGauge->truthValue();
    notifySender_ = std::make_unique<_HDRSHLBatteryNotifySender>();
    _loadPreferences();
    _addPreferencesObserver();
}

// The registry watch is removed before its port is destroyed, the reverse of the order in which
// startWatchingPowerSource made them.
HDRSHLBatteryStatus::~HDRSHLBatteryStatus() {
    _removePreferencesObserver();
    if (watchId_) device::Registry::shared().removeNotification(watchId_);
    if (port_) port_->destroy();
}

// Stores the settings and nothing more: flags already derived from hideACPower_, such as
// isOnACForUI_, keep their values until the next updateBatteryState.
void HDRSHLBatteryStatus::_loadPreferences() {
    prefs::UserDefaults d(kShellPreferencesDomain);
    d.synchronize();
    hideACPower_ = d.boolForKey("LDHideACPower");
    auto& restarted = HDRSHLShellServices::shared().launchedAfterLanguageRestart;
    launchedAfterLanguageRestart_ = restarted && restarted();
    languageRestartForSetup_ = d.boolForKey("HDRSHLLanguageRestartForSetup");
    lowBatteryLevel_ = d.integerForKey("LDLowBatteryLevel");
}

// Listens for the same name on both the distributed centre and the notify system. A change
// announced on both merely reads the preferences twice. The handlers hold a weak pointer, so the
// subscriptions do not keep the model alive.
void HDRSHLBatteryStatus::_addPreferencesObserver() {
    std::weak_ptr<HDRSHLBatteryStatus> weak = weak_from_this();
    auto reload = [weak] {
        if (auto self = weak.lock()) self->_loadPreferences();
    };
    auto observer = notify::DistributedCenter::defaultCenter().addObserver(
        kHDRSHLSystemPrefsChangedNotification, std::nullopt, dispatch::Queue::main(),
        [reload](const notify::DistributedNotification&) { reload(); });
    if (observer) {
        distributedPrefsObserver_ = *observer;
        hasDistributedPrefsObserver_ = true;
    }
    int token = -1;
    if (notify::notify_register_dispatch(kHDRSHLSystemPrefsChangedNotification, &token, dispatch::Queue::main(),
                                         [reload](int) { reload(); }) == notify::NOTIFY_STATUS_OK)
        prefsNotifyToken_ = token;
}

// Resets the flag and the token after cancelling, so a second call does nothing.
void HDRSHLBatteryStatus::_removePreferencesObserver() {
    if (hasDistributedPrefsObserver_) notify::DistributedCenter::defaultCenter().removeObserver(distributedPrefsObserver_);
    hasDistributedPrefsObserver_ = false;
    if (prefsNotifyToken_ != -1) notify::notify_cancel(prefsNotifyToken_);
    prefsNotifyToken_ = -1;
}

int64_t HDRSHLBatteryStatus::batteryCapacityAsPercentage() const {
    if (!isBatteryCapacityKnown()) return 0;
    // The capacity is a float quotient: 30 of 100 is a hair above 0.3, and its ceiling must
    // still be 30, so the rounding error is taken off before the ceiling.
    const double scaled = double(batteryCapacity_) * 100.0 - 1e-4;
    // Worked through: 1 of 3 scales to about 33.33 and gives 34; a full battery scales to 99.9999
    // and gives 100; an empty one scales to -0.0001, whose ceiling is 0.
    return std::clamp<int64_t>(int64_t(std::ceil(scaled)), 0, 100);
}

// The order matters: old values are saved first, the new state is stored next, and the side
// effects follow, because ACPowerChanged and _logPowerInformation read the members rather than
// take arguments. A value that is not a dictionary leaves all state as it was.
void HDRSHLBatteryStatus::updateBatteryState(const plist::Value& d) {
    KESTROS_ASSERT(dispatch::mainqueue::isMainThread());
    if (!d.isDictionary()) {
        KESTROS_LOG(log::kNotice, "Battery: ignoring a status that is not a dictionary");
        return;
    }
    // Covers an object that was not obtained through sharedInstance and so has no sender yet. It
    // shares the once flag, so start cannot run twice.
    if (!notifySender_) std::call_once(started_, [this] { start(); });
    const bool wasChargeIncapable = isConnectedToChargeIncapablePowerSource_;
    const bool wasCharging = isBatteryCharging_;
    const bool wasOnAC = isOnAC_;
    const bool wasKnown = isBatteryCapacityKnown();
    const int64_t oldPercentage = batteryCapacityAsPercentage();

    // Without both capacities the charge is not known; it is not taken as full.
    auto current = d.getInt("CurrentCapacity");
    auto max = d.getInt("MaxCapacity");
    // Requiring a positive maximum avoids dividing by zero. The clamp takes a gauge reading above
    // its maximum, say 5200 of 5000, down to 1.0.
    if (current && max && *max > 0) batteryCapacity_ = std::clamp(float(*current) / float(*max), 0.0f, 1.0f);
    else batteryCapacity_ = __builtin_nanf("");
    const int64_t voltage = integer(d, "Voltage");

    isOnAC_ = boolean(d, "ExternalConnected");
    isOnACForUI_ = isOnAC_ && !hideACPower_;
    // Charging is forced off when the battery is full or the preference hides external power,
    // whatever IsCharging says. An unknown capacity is not a number, so the 0.999 comparison is
    // false and IsCharging decides.
    if (boolean(d, "FullyCharged") || batteryCapacity_ > 0.999f || hideACPower_) isBatteryCharging_ = false;
    else isBatteryCharging_ = boolean(d, "IsCharging");

    const bool chargeCapable = boolean(d, "ExternalChargeCapable");
    // This flag needs ExternalConnected to be false and the charge-incapable flag below needs it
    // true, so one dictionary cannot set both.
    setIsConnectedToUnsupportedChargingAccessory(!boolean(d, "ExternalConnected") && !chargeCapable &&
                                                 integer(d, "AdapterInfo") == kHDRSHLUnsupportedAdapterInfo);
    isConnectedToChargeIncapablePowerSource_ = isOnAC_ && !chargeCapable;

    const int64_t percentage = batteryCapacityAsPercentage();
    // An unknown capacity reads as 0 percent, so a first reading of 0 would look unchanged; the
    // wasKnown test makes sure it is still published.
    if (isBatteryCapacityKnown() && (percentage != oldPercentage || !wasKnown))
        notifySender_->setStateForCurvedBatteryCapacity(uint64_t(percentage));

    bool acChanged = false;
    if (isOnAC_ != wasOnAC) {
        // The connected-to-power indication is for a charger arriving, not leaving, and is skipped
        // after a language restart, where the charger may have been attached all along.
        if (isOnAC_ && !launchedAfterLanguageRestart_ && !languageRestartForSetup_) {
            if (auto delegate = HDRSHLCurrentUIDelegate()) delegate->indicateConnectedToPower();
        }
        HDRSHLWorkspace::logUsage(isOnAC_);
        ACPowerChanged();
        acChanged = true;
    }

    // Checked on each update, not only when the flag changes. External power holds off the
    // shutdown, using the isOnAC_ value just stored.
    if (boolean(d, "AtCriticalLevel")) {
        if (isOnAC_) {
            KESTROS_LOG(log::kNotice, "NOT restarting immediately due to kIOPMPSAtCriticalLevelKey battery notification");
        } else {
            KESTROS_LOG(log::kNotice, "Shutting down immediately due to kIOPMPSAtCriticalLevelKey battery notification");
            if (auto delegate = HDRSHLCurrentUIDelegate()) delegate->powerDownForCriticalBattery();
        }
    }

    // Powered means external power or charging, so moving from one to the other is not a
    // transition: with isOnAC_ true before and only isBatteryCharging_ true now, both values are
    // true and no plugged-in post is made.
    const bool poweredNow = isOnAC_ || isBatteryCharging_;
    const bool poweredBefore = wasOnAC || wasCharging;
    notifySender_->setStateForFullPower(0);
    // From 90 percent up the battery counts as full for the usage clocks. While powered they are
    // reset on each update; on the update that loses power they are reset and started, so usage is
    // measured from the unplugging; on battery before and after, they are only started if
    // necessary.
    if (isBatteryCapacityKnown() && percentage >= 90) {
        notifySender_->setStateForFullPower(1);
        if (poweredNow) {
            HDRSHLWorkspace::resetBatteryUsageTimes();
        } else if (poweredBefore) {
            HDRSHLWorkspace::resetBatteryUsageTimes();
            HDRSHLWorkspace::startUsageTimesIfNecessary();
        } else {
            HDRSHLWorkspace::startUsageTimesIfNecessary();
        }
    } else if (poweredNow && !poweredBefore) {
        // Power arriving below 90 percent, for example at 60, marks a partial charge and does not
        // reset the clocks.
        HDRSHLWorkspace::startUsageTimesIfNecessary();
        HDRSHLWorkspace::setHavePartiallyCharged(true);
    } else {
        HDRSHLWorkspace::startUsageTimesIfNecessary();
    }
    // Posted on every update, after the state has been queued as 0 and, from 90 percent, as 1. The
    // serial queue keeps that order, so a reader woken by this post finds the final value.
    notifySender_->postFullPower();

    notifySender_->setStateForPluggedIn(poweredNow ? 1 : 0);
    if (poweredNow != poweredBefore) notifySender_->postPluggedIn();
    _logPowerInformation(voltage);

    // These go out last, so observers that read the model see the complete new state. The
    // charge-incapable change comes first, then the general status, then the external-power
    // change.
    auto& center = notify::NotificationCenter::defaultCenter();
    if (isConnectedToChargeIncapablePowerSource_ != wasChargeIncapable)
        center.post(kHDRSHLBatteryNotChargingStatusChangedNotification);
    center.post(kHDRSHLBatteryStatusChangedNotification, nullptr, d);
    if (acChanged) center.post(kHDRSHLACStatusChangedNotification, nullptr, d);
}

// Saves the usage times while on battery with the percentage exactly at the configured level: with
// a level of 20, each update at 20 saves and one at 19 does not. A level below 1 turns this off.
void HDRSHLBatteryStatus::_logPowerInformation(int64_t) {
    if (isOnAC_ || isBatteryCharging_ || !isBatteryCapacityKnown()) return;
    if (lowBatteryLevel_ >= 1 && lowBatteryLevel_ == batteryCapacityAsPercentage()) HDRSHLWorkspace::saveUsageTimes();
}

void HDRSHLBatteryStatus::ACPowerChanged() {
    auto backlight = HDRSHLBacklight::sharedInstance();
    // Both plugging in and unplugging light the screen, except that a device running the docked
    // demo program goes dark when power arrives. isOnAC_ must already hold the new value.
    if (storeDemoProgramNumber() == kStoreDemoDockedProgram && isOnAC_) backlight->offForReason(kHDRSHLBacklightReasonDocked);
    else backlight->onForReason(kHDRSHLBacklightReasonACPowerChangedUndim);
}

void HDRSHLBatteryStatus::setIsConnectedToUnsupportedChargingAccessory(bool value) {
    // Repeated equal values stop here, so successive updates with the same accessory neither light
    // the screen nor post again.
    if (value == isConnectedToUnsupportedChargingAccessory_) return;
    isConnectedToUnsupportedChargingAccessory_ = value;
    if (HDRSHLWorkspace::finishedBoot() && value)
        HDRSHLBacklight::sharedInstance()->onForReason(kHDRSHLBacklightReasonUnsupportedChargingAccessoryUndim);
    notify::NotificationCenter::defaultCenter().post(kHDRSHLUnsupportedChargingAccessoryStatusChangedNotification);
}

bool HDRSHLBatteryStatus::startWatchingPowerSource(Deliver deliver) {
    KESTROS_ASSERT(dispatch::mainqueue::isMainThread());
    // A second call keeps the existing watch and ignores the deliver passed to it.
    if (watchId_) return true;
    if (!deliver)
        deliver = [weak = weak_from_this()](const plist::Value& status) {
            if (auto self = weak.lock()) self->updateBatteryState(status);
        };
    auto& registry = device::Registry::shared();
    auto source = registry.firstMatch(device::kPowerSourceClass);
    if (!source) {
        KESTROS_LOG(log::kNotice, "Battery: the device has no power source to follow");
        return false;
    }
    port_ = device::NotificationPort::create();
    port_->setDispatchQueue(dispatch::Queue::main());
    auto watch = registry.addInterestNotification(
        port_, source, device::kGeneralInterest, [deliver](const device::RegistryEntryPtr& entry, uint32_t messageType) {
            // General interest carries other message types as well; those are dropped before the
            // properties are copied.
            if (messageType != device::kIOPMMessageBatteryStatusHasChanged) return;
            deliver(device::Registry::shared().copyProperties(entry));
        });
    if (!watch.ok()) {
        KESTROS_LOG(log::kErr, "Battery: cannot follow the power source: {}", watch.error().description());
        // Dropping the port leaves the object as it was before the call, so watching can be tried
        // again later.
        port_->destroy();
        port_.reset();
        return false;
    }
    watchId_ = *watch;
    // The device simulator's charger and battery reach the power source from here on.
    device::followSimulatedPowerSource();
    // Messages report changes only, so the current state is handed over once here; otherwise the
    // model would stay without data until the battery next changed. The watch is already in place,
    // so a change around this moment is still reported.
    deliver(registry.copyProperties(source));
    return true;
}
