#include "Whirlex/Lock/WLXUILockManager.h"

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Lock/WLXLockScreenViewController.h"

#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/Lock/WLXDeviceLockManager.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

using namespace kestros;

namespace {
constexpr int64_t kReasonUnlockingUI = 4;
constexpr int64_t kReasonUnlockingStartUp = 5;
constexpr int64_t kReasonLockingUI = 20;
constexpr int64_t kReasonLockingSyncDeviceStateChanged = 24;

class LockScreenAlertProvider : public WLXAlertProvider {
public:
    std::string providerName() const override { return "WLXUILockManager"; }
};

bool option(const plist::Value& options, const char* key, bool absent) {
    auto* v = options.isDictionary() ? options.get(key) : nullptr;
    return v ? v->truthValue() : absent;
}
}  // namespace

void WLXUILockManager::didCreate() {
    std::weak_ptr<WLXUILockManager> weak = shared_from_this();
    deviceLockObserver_ = notify::NotificationCenter::defaultCenter().addWeakObserver<WLXUILockManager>(
        weak, kWLXDeviceLockStateDidChangeNotification, nullptr,
        [](WLXUILockManager& self, const notify::Notification& n) { self.noteDeviceLockStateChanged(n); });
    if (WLXLockScreenViewController::shouldAppear())
        lockUIWithOptions(plist::Value::dictionary({{kWLXUILockOptionTurnOffScreen, plist::Value(false)}}));
    if (auto backlight = HDRSHLBacklight::sharedInstanceIfExists()) backlight->addObserver(shared_from_this());
    // The alert manager is made later in the start-up; the lock manager joins it once it runs.
    dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->alerts();
    });
}

WLXUILockManager::~WLXUILockManager() {
    notify::NotificationCenter::defaultCenter().removeObserver(deviceLockObserver_);
    if (lockStateToken_ >= 0) notify::notify_cancel(lockStateToken_);
}

std::shared_ptr<ui::WUISAlertProviderDelegate> WLXUILockManager::alerts() {
    if (!provider_) {
        provider_ = std::make_shared<LockScreenAlertProvider>();
        WLXAlertManager::sharedInstance()->registerAlertProvider(provider_);
    }
    return provider_->alertProviderDelegate();
}

void WLXUILockManager::lockUIWithOptions(const plist::Value& options) {
    hasUIEverBeenLocked_ = true;
    isUILocked_ = true;
    sendUILockStateChanged();
    // A docked device locks its passcode; the screen and the lock screen are left alone.
    if (auto dock = wlx::WLXPIDock::provider(); dock && dock->isDocked()) {
        WLXDeviceLockManager::sharedInstance()->passcodeLockNow();
        return;
    }
    if (!option(options, kWLXUILockOptionTurnOffScreen, true)) {
        presentOrDismissLockScreenViewControllerIfNecessary();
        return;
    }
    int64_t reason = options.isDictionary() ? options.getInt(kWLXUIBacklightReason).value_or(kReasonLockingUI) : kReasonLockingUI;
    if (auto backlight = HDRSHLBacklight::sharedInstanceIfExists()) backlight->offForReason(reason);
}

void WLXUILockManager::unlockUIWithOptions(const plist::Value& options) {
    auto* r = options.isDictionary() ? options.get(kWLXUIBacklightReason) : nullptr;
    int64_t a = r ? r->asInt64() : 0;
    if (a != kReasonUnlockingStartUp && !isUILocked_) return;
    lastUnlockReason_ = r ? a : kReasonUnlockingUI;
    if (!presentOrDismissLockScreenViewControllerIfNecessary()) finishUIUnlock(false);
    if (!option(options, kWLXUIUnlockOptionTurnOnScreen, true)) return;
    auto backlight = HDRSHLBacklight::sharedInstanceIfExists();
    if (backlight && backlight->screenOn() && lockController_ && WLXLockScreenViewController::shouldAppear()) {
        presentOrDismissLockScreenViewControllerIfNecessary();
        return;
    }
    if (backlight) backlight->onForReason(r ? a : kReasonUnlockingUI);
    double delay = 5;
    auto app = Whirlex::sharedInstance();
    auto manager = WLXAlertManager::exists() ? WLXAlertManager::sharedInstance() : nullptr;
    if (app && app->isAppShowing()) delay = 10;
    else if ((manager && manager->currentActiveAlert()) || (r && a >= 7 && a <= 13) || a == kReasonUnlockingStartUp)
        delay = 10;
    WLXShellBacklight::offWhenIdleForReason(kWLXUIBacklightOffReason, delay);
}

bool WLXUILockManager::presentOrDismissLockScreenViewControllerIfNecessary() {
    if (!WLXLockScreenViewController::shouldAppear()) {
        if (auto lock = std::exchange(lockController_, nullptr))
            if (auto d = alerts()) d->alertProviderRequestDeactivate(provider_.get(), lock, true);
        return false;
    }
    if (!lockController_) {
        lockController_ = WLXLockScreenViewController::create();
        lockController_->setDelegate(shared_from_this());
    }
    if (!lockController_->isActivated())
        if (auto d = alerts()) d->alertProviderRequestActivate(provider_.get(), lockController_, std::function<void()>());
    return true;
}

void WLXUILockManager::finishUIUnlock(bool) {
    isUILocked_ = false;
    sendUILockStateChanged();
}

void WLXUILockManager::sendUILockStateChanged() {
    KESTROS_LOG(log::kInfo, "WLXUILockManager: UI {}", isUILocked_ ? "locked" : "unlocked");
    if (!lockStateTokenTried_) {
        lockStateTokenTried_ = true;
        if (notify::notify_register_check(kWLXSLockStateNotifyKey, &lockStateToken_) != notify::NOTIFY_STATUS_OK)
            lockStateToken_ = -1;
    }
    std::weak_ptr<WLXUILockManager> weak = shared_from_this();
    if (lockStateToken_ >= 0) {
        int token = lockStateToken_;
        // The state is read when the work runs, so the latest change wins.
        dispatch::Queue::global()->async([weak, token] {
            auto self = weak.lock();
            if (!self) return;
            notify::notify_set_state(token, self->isUILocked_ ? 1 : 0);
            notify::notify_post(kWLXSLockStateNotifyKey);
        });
    }
    dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) notify::NotificationCenter::defaultCenter().post(kWLXUILockStateDidChange, self.get());
    });
}

void WLXUILockManager::noteDeviceLockStateChanged(const notify::Notification& n) {
    bool locked = n.userInfo.getBool("isLocked").value_or(false);
    std::weak_ptr<WLXUILockManager> weak = shared_from_this();
    dispatch::Queue::main()->async([weak, locked] {
        auto self = weak.lock();
        if (!self) return;
        if (locked) {
            self->lockUIWithOptions(plist::Value::dictionary(
                {{kWLXUILockOptionTurnOffScreen, plist::Value(false)},
                 {kWLXUIBacklightReason, plist::Value(kReasonLockingSyncDeviceStateChanged)}}));
        } else if (!(self->lockController_ && self->lockController_->isShowingPasscodeComplianceAlert())) {
            self->finishUIUnlock(true);
        }
    });
}

void WLXUILockManager::backlightWillBeOnForReason(HDRSHLBacklight&, bool willBeOn, uint32_t reason) {
    // Only the turn towards on counts, and only while locked.
    if (!willBeOn || !isUILocked_) return;
    presentOrDismissLockScreenViewControllerIfNecessary();
    unlockUIWithOptions(plist::Value::dictionary(
        {{kWLXUIUnlockOptionTurnOnScreen, plist::Value(false)}, {kWLXUIBacklightReason, plist::Value(reason)}}));
}

void WLXUILockManager::backlightDidTurnOnForReason(HDRSHLBacklight&, bool, uint32_t reason) {
    auto backlight = HDRSHLBacklight::sharedInstanceIfExists();
    if (isUILocked_ || !backlight || backlight->willBeOn()) return;
    lockUIWithOptions(plist::Value::dictionary(
        {{kWLXUILockOptionTurnOffScreen, plist::Value(false)}, {kWLXUIBacklightReason, plist::Value(reason)}}));
}

void WLXUILockManager::lockScreenViewControllerDidUnlock(WLXLockScreenViewController&) {
    std::weak_ptr<WLXUILockManager> weak = shared_from_this();
    dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self || !self->lockController_) return;
        auto lock = std::exchange(self->lockController_, nullptr);
        if (auto d = self->alerts()) d->alertProviderRequestDeactivate(self->provider_.get(), lock, true);
    });
}

void WLXUILockManager::setLockScreenContentVisible(bool visible) {
    if (lockController_) lockController_->setContentVisible(visible);
}

bool WLXUILockManager::isLockScreenContentVisible() const {
    return lockController_ && lockController_->isContentVisible();
}

}  // namespace whirlex
