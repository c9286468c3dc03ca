#pragma once

// The UI lock: whether the wearer may see and use the user interface now. The UI is locked
// whenever the screen has gone dark and while the lock screen stands in front of everything; the
// manager tells the shell (in process) and the platform (its lock-state named notification) of
// every change, and presents or takes down the lock screen. Main queue.

#include <cstdint>
#include <memory>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"

namespace kestros::ui {
class WUISAlertProviderDelegate;
}

namespace whirlex {

class WLXLockScreenViewController;
class WLXAlertProvider;

class WLXLockScreenViewControllerDelegate {
public:
    virtual ~WLXLockScreenViewControllerDelegate() = default;
    virtual void lockScreenViewControllerDidUnlock(WLXLockScreenViewController& lockScreen) = 0;
};

inline constexpr const char* kWLXUILockStateDidChange = "WLXUILockStateDidChange";
inline constexpr const char* kWLXUILockOptionTurnOffScreen = "WLXUILockOptionTurnOffScreen";
inline constexpr const char* kWLXUIUnlockOptionTurnOnScreen = "WLXUIUnlockOptionTurnOnScreen";
inline constexpr const char* kWLXUIBacklightReason = "WLXUIBacklightReason";
inline constexpr const char* kWLXUIBacklightOffReason = "WLXUIBacklightOffReason";
// The platform's lock-state key (non-zero: locked), read by other programs.
inline constexpr const char* kWLXSLockStateNotifyKey = "com.quillon.leapdeck.lockstate";

// The manager is the lock screen's alert provider through its own provider object (the alert
// manager keeps providers as objects of their own kind).
class WLXUILockManager : public WLXSharedComponent<WLXUILockManager>,
                         public std::enable_shared_from_this<WLXUILockManager>,
                         public HDRSHLBacklightObserver,
                         public WLXLockScreenViewControllerDelegate {
public:
    static constexpr const char* kComponentName = "WLXUILockManager";
    static std::shared_ptr<WLXUILockManager> sharedInstanceCreateIfNecessary(bool create) {
        return create || exists() ? sharedInstance() : nullptr;
    }
    static std::shared_ptr<WLXUILockManager> sharedInstanceIfExists() { return sharedInstanceCreateIfNecessary(false); }
    ~WLXUILockManager() override;

    // "WLXUILockOptionTurnOffScreen" (absent: true), "WLXUIBacklightReason" (20 when absent).
    void lockUIWithOptions(const kestros::plist::Value& options);
    // "WLXUIUnlockOptionTurnOnScreen" (absent: true), "WLXUIBacklightReason" (4 when absent);
    // reason 5 unlocks even when not locked.
    void unlockUIWithOptions(const kestros::plist::Value& options);
    bool isUILocked() const { return isUILocked_; }
    bool hasUIEverBeenLocked() const { return hasUIEverBeenLocked_; }
    // The reason of the last unlock that went through (0 before).
    int64_t lastUnlockReason() const { return lastUnlockReason_; }

    void setLockScreenContentVisible(bool visible);
    bool isLockScreenContentVisible() const;
    const std::shared_ptr<WLXLockScreenViewController>& lockScreen() const { return lockController_; }
    const std::shared_ptr<WLXAlertProvider>& alertProvider() const { return provider_; }

    // HDRSHLBacklightObserver: the on/off edges of the backlight.
    void backlightWillBeOnForReason(HDRSHLBacklight& backlight, bool willBeOn, uint32_t reason) override;
    void backlightDidTurnOnForReason(HDRSHLBacklight& backlight, bool didTurnOn, uint32_t reason) override;
    void lockScreenViewControllerDidUnlock(WLXLockScreenViewController& lockScreen) override;

private:
    friend class WLXSharedComponent<WLXUILockManager>;
    WLXUILockManager() = default;
    void didCreate();

    bool presentOrDismissLockScreenViewControllerIfNecessary();
    void finishUIUnlock(bool);
    void sendUILockStateChanged();
    void noteDeviceLockStateChanged(const kestros::notify::Notification& n);
    std::shared_ptr<kestros::ui::WUISAlertProviderDelegate> alerts();
    std::shared_ptr<WLXAlertProvider> provider_;

    std::shared_ptr<WLXLockScreenViewController> lockController_;
    bool isUILocked_ = false;
    bool hasUIEverBeenLocked_ = false;
    bool registered_ = false;
    int64_t lastUnlockReason_ = 0;
    int lockStateToken_ = -1;
    bool lockStateTokenTried_ = false;
    kestros::notify::ObserverToken deviceLockObserver_;
};

}  // namespace whirlex
