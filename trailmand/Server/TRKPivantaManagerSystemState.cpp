// The system-state inputs that drive advertising: the handlers of the lock state, the shell's dim
// events, the backlight, battery saver, the power controller's user activity and managed settings;
// the Bluetooth watch; the power assertion that keeps the system awake through a grace period.
// The handlers set the state flags and wake the passes; the idle pass decides what they mean.

#include <chrono>
#include <string_view>

#include "kestros/bt/BluetoothManager.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/scene/ShellEventObserver.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/TRKPivantaManager.h"
#include "trailmand/Server/TRKPivantaManagerSystemState.h"

namespace trailmand {

namespace {

namespace notify = kestros::notify;
using kestros::dispatch::Priority;
using kestros::dispatch::Queue;

// The state of a name through the registration's token; none when it cannot be read.
std::optional<uint64_t> stateOf(int token) {
    uint64_t state = 0;
    if (token <= 0 || notify::notify_get_state(token, &state) != notify::NOTIFY_STATUS_OK) return std::nullopt;
    return state;
}

kestros::time::Duration seconds(double s) {
    // Beyond what the clock counts the hold lasts for ever rather than wrapping round.
    if (!(s < kTRKTriggerNeverSeconds)) return kestros::dispatch::TimerSource::kNever;
    return std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(s));
}

constexpr auto kPowerAssertionLeeway = std::chrono::nanoseconds(250000);

class ManagerInputs final : public TRKSystemStateInputs {
public:
    ManagerInputs(std::weak_ptr<const TRKPivantaManager> manager, std::shared_ptr<TRKSystemStateInputs> inner)
        : manager_(std::move(manager)), inner_(std::move(inner)) {}
    bool deviceUnlockedSinceBoot() override { return inner_->deviceUnlockedSinceBoot(); }
    bool activityContinuationAllowedByPolicy() override { return inner_->activityContinuationAllowedByPolicy(); }
    bool isBatterySaverModeEnabled() override {
        auto manager = manager_.lock();
        return manager && manager->isBatterySaverModeEnabled();
    }

private:
    std::weak_ptr<const TRKPivantaManager> manager_;
    std::shared_ptr<TRKSystemStateInputs> inner_;
};

}  // namespace

std::shared_ptr<TRKSystemStateInputs> TRKManagerSystemStateInputs(std::weak_ptr<const TRKPivantaManager> manager,
                                                                  std::shared_ptr<TRKSystemStateInputs> inner) {
    return std::make_shared<ManagerInputs>(std::move(manager), std::move(inner));
}

TRKPivantaManager::SystemStateObservers& TRKPivantaManager::systemStateObservers() {
    std::lock_guard l(objectLock_);
    if (!observers_) observers_ = std::make_shared<SystemStateObservers>();
    return *observers_;
}

// ---- Notification handlers.

void TRKPivantaManager::lockStateChanged(int token) {
    std::lock_guard l(objectLock_);
    // Read under the lock: handlers of two posts may run at once, and the later reading must win.
    if (auto state = stateOf(token)) setDeviceUILocked(*state != 0);
    triggerUserIdleDetermination();
    if (auto item = currentAdvertisedItem()) {
        TRKLog(kTRKLogDetail,
               "UPDATEADVERTISMENT: -- Requesting payload for item {} from client, because it is (was) the active item "
               "and we're about to deviceLock so want the activity.",
               item->uuid().string());
        // Locking or unlocking alike: the client's fresh activity is what a peer gets next.
        Queue::global(Priority::Default)->async([item] {
            item->updateInformationFromSourceWithCompletionHandler([](std::optional<kestros::Error>) {});
        });
    }
}

void TRKPivantaManager::shellEvent(int event) {
    std::lock_guard l(objectLock_);
    if (event == int(kestros::scene::ShellEvent::Dimmed)) {
        setScreenDimmed(true);
        double delay = settings_->screenDimDelayBeforeRemovingAdvertisements();
        setScreenDimDeferredTime(now() + delay);
        TRKLog(kTRKLogDetail, "-- Screen dimmed, so removing the advertisement in {} seconds unless it is undimmed.",
               long(delay));
    } else if (event == int(kestros::scene::ShellEvent::Undimmed)) {
        setScreenDimmed(false);
        setScreenDimDeferredTime(std::nullopt);
    }
    triggerUserIdleDetermination();
}

void TRKPivantaManager::backlightChanged(int token) {
    auto state = stateOf(token);
    if (!state) return;
    bool on = *state != 0;
    setBacklightOn(on);
    std::weak_ptr<TRKPivantaManager> weak = weak_from_this();
    mainDispatchQ_->async([weak, on] {
        auto self = weak.lock();
        if (!self) return;
        if (!on) {
            self->setPinnedAdvertisableItem(self->currentAdvertisedItem());
            self->setScreenDimmed(true);
            if (!self->screenDimDeferredTime()) {
                self->setScreenDimDeferredTime(now() + self->settings().screenDimDelayBeforeRemovingAdvertisements());
                self->triggerUserIdleDetermination();
            }
            return;
        }
        self->setScreenDimmed(false);
        self->setScreenDimDeferredTime(std::nullopt);
        if (self->pinnedAdvertisableItem()) {
            self->setPinnedAdvertisableItem(nullptr);
            self->triggerAll();
        } else if (self->systemHasSuspendedAdvertisements()) {
            self->triggerAll();
        }
    });
}

void TRKPivantaManager::batterySaverChanged(int token) {
    auto state = stateOf(token);
    if (!state) return;
    setBatterySaverModeEnabled(*state != 0);
    if (*state != 0) {
        std::lock_guard l(objectLock_);
        triggerAll();
    }
}

void TRKPivantaManager::userActivityChanged(int token) {
    {
        std::lock_guard l(stateReadingLock_);
        if (auto state = stateOf(token)) setSystemIsIdle(*state == 0);
    }
    triggerUserIdleDetermination();
}

// The settings write the switches where the allowed switches read them.
static_assert(std::string_view(kTRKPreferenceDomain) == kestros::activity::kActivityContinuationDomain);

void TRKPivantaManager::continuationSwitchChanged() {
    // The switches were written by another process (the settings): re-read the domain first, or
    // the passes would judge by the copy this process read before.
    kestros::prefs::appSynchronize(kTRKPreferenceDomain);
    triggerAll();
}

void TRKPivantaManager::managedSettingsChanged() {
    std::lock_guard l(objectLock_);
    TRKLog(kTRKLogDetail, "-- Managed settings changed, so signalling all threads to check what is allowed now.");
    triggerAll();
}

// ---- Bluetooth.

bool TRKPivantaManager::listeningForBluetooth() const { return bluetoothManager_.load() != nullptr; }

bool TRKPivantaManager::bluetoothEnabledNow() const {
    auto* manager = bluetoothManager_.load();
    return manager && manager->available() && manager->enabled();
}

void TRKPivantaManager::resumeListeningForBluetooth() {
    std::lock_guard l(objectLock_);
    if (bluetoothManager_.load()) return;
    auto& o = systemStateObservers();
    auto* manager = &kestros::bt::BluetoothManager::sharedInstance();
    bluetoothManager_.store(manager);
    std::weak_ptr<TRKPivantaManager> weak = weak_from_this();
    o.bluetoothAvailability = notify::NotificationCenter::defaultCenter().addObserver(
        kestros::bt::kBluetoothAvailabilityChangedNotification, manager, [weak](const notify::Notification&) {
            if (auto self = weak.lock()) self->bluetoothAvailabilityChange();
        });
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_dispatch(kestros::bt::kBluetoothPowerChangedNotification, &token,
                                         Queue::global(Priority::High), [weak](int) {
                                             if (auto self = weak.lock()) self->bluetoothAvailabilityChange();
                                         }) == notify::NOTIFY_STATUS_OK)
        o.bluetoothPowerToken = token;
    setIsBluetoothEnabled(bluetoothEnabledNow());
}

void TRKPivantaManager::bluetoothAvailabilityChange() {
    bool enabled;
    {
        std::lock_guard l(stateReadingLock_);
        enabled = bluetoothEnabledNow();
        if (isBluetoothEnabled_.exchange(enabled) == enabled) return;
    }
    TRKLog(kTRKLogDetail, "-- Bluetooth is now {}, so signalling all threads.", enabled ? "enabled" : "disabled");
    triggerAll();
}

void TRKPivantaManager::suspendListeningForBluetooth() {
    std::lock_guard l(objectLock_);
    if (!bluetoothManager_.load()) return;
    auto& o = systemStateObservers();
    notify::NotificationCenter::defaultCenter().removeObserver(o.bluetoothAvailability);
    o.bluetoothAvailability = notify::ObserverToken();
    if (o.bluetoothPowerToken != 0) notify::notify_cancel(o.bluetoothPowerToken);
    o.bluetoothPowerToken = 0;
    bluetoothManager_.store(nullptr);
}

// ---- Keeping the system awake.

void TRKPivantaManager::preventSystemSleepFor(double duration) {
    if (!(duration > 0) || !settings_->activityAdvertisingAllowed()) return;
    std::lock_guard l(objectLock_);
    const double t = now();
    auto until = holdPowerAssertionUntil();
    if (!until || *until - t > duration) {
        setHoldPowerAssertionUntil(t + duration);
        auto timer = holdPowerAssertionSourceTimer();
        if (!timer) {
            timer = kestros::dispatch::TimerSource::create(mainDispatchQ_);
            std::weak_ptr<TRKPivantaManager> weak = weak_from_this();
            timer->setHandler([weak] {
                if (auto self = weak.lock()) self->releasePowerAssertion();
            });
            timer->resume();
            setHoldPowerAssertionSourceTimer(timer);
        }
        timer->setTimer(seconds(duration), kestros::time::Duration::zero(), kPowerAssertionLeeway);
    }
    if (holdPowerAssertion() == 0) {
        using kestros::plist::Value;
        auto made = kestros::device::createPowerAssertionWithProperties(Value::dictionary({
            {"FrameworkBundleID", Value(std::string(kTRKPowerAssertionBundleID))},
            {kestros::device::kPowerAssertTypeKey, Value(std::string(kestros::device::kPowerAssertionPreventUserIdleSystemSleep))},
            {kestros::device::kPowerAssertNameKey, Value(std::string(kTRKPowerAssertionName))},
        }));
        if (made) setHoldPowerAssertion(*made);
        else TRKLog(kTRKLogFailure, "*** Could not create the power assertion: {}", made.error().description());
    }
}

void TRKPivantaManager::releasePowerAssertion() {
    std::lock_guard l(objectLock_);
    if (uint32_t id = holdPowerAssertion(); id != 0) {
        setHoldPowerAssertion(0);
        kestros::device::releasePowerAssertion(id);
    }
    setHoldPowerAssertionUntil(std::nullopt);
}

void TRKPivantaManager::releaseSystemState() {
    std::lock_guard l(objectLock_);
    for (int token : {systemIdleActivityNotificationToken(), managedSettingsChangedNotificationToken(),
                      systemPreferenceChangedToken(), uiLockStatusToken(), backlightLevelToken(), batterySaverModeToken()})
        if (token > 0) notify::notify_cancel(token);
    for (auto set : {&TRKPivantaManager::setSystemIdleActivityNotificationToken,
                     &TRKPivantaManager::setManagedSettingsChangedNotificationToken,
                     &TRKPivantaManager::setSystemPreferenceChangedToken, &TRKPivantaManager::setUiLockStatusToken,
                     &TRKPivantaManager::setBacklightLevelToken, &TRKPivantaManager::setBatterySaverModeToken})
        (this->*set)(0);
    if (observers_) {
        auto& o = *observers_;
        auto& center = notify::DistributedCenter::defaultCenter();
        for (auto* token : {&o.screenSaverStart, &o.screenSaverStop})
            if (*token != notify::ObserverToken()) center.removeObserver(*token);
        if (o.shellEvents) o.shellEvents->stop();
        if (o.keyStoreLockStatusToken != 0) notify::notify_cancel(o.keyStoreLockStatusToken);
        if (o.bluetoothAvailability.valid())
            notify::NotificationCenter::defaultCenter().removeObserver(o.bluetoothAvailability);
        if (o.bluetoothPowerToken != 0) notify::notify_cancel(o.bluetoothPowerToken);
        observers_.reset();
    }
    bluetoothManager_.store(nullptr);
    if (auto timer = holdPowerAssertionSourceTimer()) timer->cancel();
    if (uint32_t id = holdPowerAssertion(); id != 0) {
        setHoldPowerAssertion(0);
        kestros::device::releasePowerAssertion(id);
    }
}

}  // namespace trailmand
