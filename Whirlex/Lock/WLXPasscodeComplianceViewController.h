#pragma once

// The lock screen's content while the passcode does not meet the managed policy: a message and a
// Continue button that lead either to setting a passcode or, when the policy asks for an
// alphanumeric passcode, to enabling unlock-only pairing with the phone by hand (the phone must be
// unlocked first; the screen waits for it). Main queue.

#include <memory>
#include <string>

#include "kestros/security/PairedUnlock.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/PasscodeServices.h"
#include "kestros/ui/ViewController.h"

namespace whirlex {

class WLXPasscodeComplianceViewController;
class WUISCrownScrollView;

class WLXPasscodeComplianceViewControllerDelegate {
public:
    virtual ~WLXPasscodeComplianceViewControllerDelegate() = default;
    virtual void complianceViewControllerDidFinish(WLXPasscodeComplianceViewController&) = 0;
};

class WLXPasscodeComplianceViewController : public kestros::ui::ViewController,
                                            public kestros::ui::WUISPasscodeViewControllerDelegate,
                                            public kestros::security::pairedunlock::UnlockConnectionDelegate {
public:
    static std::shared_ptr<WLXPasscodeComplianceViewController> create(
        std::weak_ptr<WLXPasscodeComplianceViewControllerDelegate> delegate);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void continueButtonTapped();
    bool isWaitingForRemoteDeviceUnlock() const { return waitingForRemoteDeviceUnlock_; }
    void setWaitingForRemoteDeviceUnlock(bool waiting);
    std::string className() const override { return "WLXPasscodeComplianceViewController"; }

    void passcodeViewControllerDidComplete(kestros::ui::WUISPasscodeViewController&, bool success) override;
    void passcodeViewControllerDidVerifyPasscode(kestros::ui::WUISPasscodeViewController&, const std::string& passcode) override;
    void unlockConnectionRemoteDeviceDidUnlock(kestros::security::pairedunlock::UnlockConnection&) override;
    void unlockConnectionDidEnableOnlyRemoteUnlock(kestros::security::pairedunlock::UnlockConnection&, bool success,
                                                   std::optional<kestros::Error> error) override;

    bool isUnlockOnly() const { return isUnlockOnly_; }
    const std::shared_ptr<kestros::ui::WUISPasscodeViewController>& passcodeController() const { return passcodeController_; }
    const std::shared_ptr<kestros::ui::Label>& messageLabel() const { return messageLabel_; }
    const std::shared_ptr<kestros::ui::ButtonView>& continueButton() const { return continueButton_; }
    // The crown scrolls it (unlock-only layout only).
    const std::shared_ptr<WUISCrownScrollView>& startContainer() const { return startContainer_; }
    const std::shared_ptr<kestros::ui::Label>& unlockToContinueLabel() const { return unlockToContinueLabel_; }
    bool isSpinnerAnimating() const { return spinnerAnimating_; }
    bool isPasscodeViewShown() const;

private:
    explicit WLXPasscodeComplianceViewController(std::weak_ptr<WLXPasscodeComplianceViewControllerDelegate> d)
        : delegate_(std::move(d)) {}
    void start();
    void showPasscodeViewController();
    void hidePasscodeViewController();
    void notifyComplete();
    void setSpinnerAnimating(bool on);

    std::weak_ptr<WLXPasscodeComplianceViewControllerDelegate> delegate_;
    std::shared_ptr<kestros::ui::WUISPasscodeViewController> passcodeController_;
    bool isUnlockOnly_ = false;
    bool isPasscodeSet_ = false;
    std::shared_ptr<WUISCrownScrollView> startContainer_;
    std::shared_ptr<kestros::security::pairedunlock::UnlockConnection> unlockConnection_;
    kestros::ui::ViewPtr unlockSpinner_;
    bool spinnerAnimating_ = false;
    std::shared_ptr<kestros::ui::Label> unlockToContinueLabel_;
    bool waitingForRemoteDeviceUnlock_ = false;
    std::shared_ptr<kestros::ui::Label> messageLabel_;
    std::shared_ptr<kestros::ui::ButtonView> continueButton_;
};

}  // namespace whirlex
