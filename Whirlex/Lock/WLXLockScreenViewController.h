#pragma once

// The lock screen: an alert above everything that borrows the live clock face. A long look (8 s
// off the charger), a touch or a button press covers the face and fades in one content: passcode
// entry, the passcode-compliance screen or the blocked screen. A correct passcode fades it out
// and its delegate, the UI lock manager, takes it down.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Whirlex/Glances/WLXClockManager.h"
#include "Whirlex/Lock/WLXPasscodeComplianceViewController.h"
#include "Whirlex/Lock/WLXUILockManager.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/PasscodeServices.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXPITimer.h"

namespace whirlex {

// The lock screen's keypad: the device lock manager checks (and counts) what is typed; a wrong
// passcode plays the failure sound.
class WLXLockScreenPasscodeViewController : public kestros::ui::WUISPasscodeViewController {
public:
    WLXLockScreenPasscodeViewController() : WUISPasscodeViewController(0) { setReportsVerifiedPasscode(false); }
    bool validatePasscode(const std::string& passcode, kestros::Error* error) override;
};

class WLXLockScreenViewController : public kestros::ui::WUISAlertViewController,
                                    public kestros::ui::WUISPasscodeViewControllerDelegate,
                                    public WLXPasscodeComplianceViewControllerDelegate,
                                    public kestros::wlx::WLXPIButtonHandlerProtocol,
                                    public kestros::ui::WUISAlertAnimatedTransitioning {
public:
    static constexpr const char* kServiceName = "com.quillon.whirlex.lockscreen";
    static constexpr double kLongLookSeconds = 8;
    static constexpr double kFadeSeconds = 0.333;
    enum State : int32_t { kStateNone = 0, kStatePasscodeEntry = 1, kStatePasscodeCompliance = 2, kStateBlocked = 3 };

    static std::shared_ptr<WLXLockScreenViewController> create();
    WLXLockScreenViewController();
    ~WLXLockScreenViewController() override;

    // Passcode-locked or blocked (asked of the device lock manager in that order), or out of
    // passcode compliance.
    static bool shouldAppear();

    void setDelegate(std::weak_ptr<WLXLockScreenViewControllerDelegate> d) { delegate_ = std::move(d); }
    bool isContentVisible() const { return active_; }
    void setContentVisible(bool visible);
    bool isShowingPasscodeComplianceAlert() const { return active_ && state_ == kStatePasscodeCompliance; }
    int32_t state() const { return state_; }
    bool isActive() const { return active_; }
    bool hasLongLookTimer() const { return longLookTimer_ != nullptr; }
    const kestros::ui::ViewControllerPtr& activeViewController() const { return activeViewController_; }
    const std::shared_ptr<WLXLockScreenPasscodeViewController>& passcodeController() const { return passcodeController_; }
    kestros::ui::ViewPtr contentView() const { return contentView_; }
    // A blurred still of the borrowed clock face, laid over the live face while the content shows.
    std::shared_ptr<kestros::ui::ImageView> blurView() const { return blurView_; }

    bool allowAutoDismissAfterBacklightOff() const override { return false; }
    bool allowsCrownButtonDismissal() const override { return false; }
    bool optsOutOfOverlayOverride() const override { return true; }
    bool occludesBackgroundDuringPresentation() const override { return false; }
    // Its own dismissal, at once: the clock face goes back to the home screen before the alert
    // window lets go of the lock screen, so the live face shows without a fade.
    kestros::ui::WUISAlertAnimatorPtr animationControllerForDismissal() override;
    double alertTransitionDuration(const kestros::ui::WUISAlertAnimatedTransitionContextPtr&) override { return 0; }
    void animateAlertTransition(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context) override;
    void loadView() override;
    bool canBecomeFirstResponder() const override { return true; }
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void deactivate() override;

    // Button masks 1 crown, 2 side; event types 0 hold, 1 hold released, 2 press, 3 double press,
    // 4 down, 5 up, 6 long hold. Answers whether the lock screen consumed it.
    bool handleButton(uint32_t buttons, int eventType, uint64_t firstDownTime, uint64_t lastUpTime) override;
    void touchesBegan();

    void passcodeViewControllerDidComplete(kestros::ui::WUISPasscodeViewController&, bool success) override;
    void complianceViewControllerDidFinish(WLXPasscodeComplianceViewController&) override;

    // The notices it follows (public for the centre's callbacks).
    void noteBacklightDidTurnOn();
    void noteBacklightDidTurnOff();
    void noteBatteryStateChanged();
    void noteBlockedStateChanged();

    // The clock face's nodes this screen holds while it borrows the face.
    const WLXClockManager::LockScreenAssertions& clockAssertions() const { return clockAssertions_; }

private:
    void startLongLookTimer();
    void longLookTimerFired();
    void clearLongLookTimer();
    void updateStateAndContentsIfNecessary();
    void updateCurrentState();
    void updateContentsForCurrentState();
    void takeClockFaceFromHomeScreen();
    void returnClockFaceToHomeScreen();
    void notifyActiveViewControllerWillChangeAppearance(bool animated);
    void notifyActiveViewControllerDidChangeAppearance(bool animated);
    void setActive(bool active);
    void updateBlurImage();
    void observe();

    kestros::ui::ViewPtr contentView_;
    std::shared_ptr<kestros::ui::ImageView> blurView_;
    std::shared_ptr<WLXLockScreenPasscodeViewController> passcodeController_;
    kestros::ui::ViewControllerPtr unlockCompanionViewController_;
    kestros::ui::ViewControllerPtr blockedController_;
    kestros::ui::ViewControllerPtr complianceController_;
    bool clockBorrowed_ = false;
    WLXClockManager::LockScreenAssertions clockAssertions_;
    kestros::ui::ViewControllerPtr activeViewController_;
    std::shared_ptr<kestros::wlx::WLXPITimer> longLookTimer_;
    bool justUnlocked_ = false;
    bool active_ = false;
    std::weak_ptr<WLXLockScreenViewControllerDelegate> delegate_;
    int32_t state_ = kStateNone;
    std::vector<kestros::notify::ObserverToken> observers_;
    std::vector<kestros::notify::ObserverToken> backlightObservers_;
};

}  // namespace whirlex
