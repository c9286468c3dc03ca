#pragma once

// Erasing the device from the power-off screen while the UI is locked (a forgotten passcode).
// The erase screen offers to erase all content and settings or to cancel; erasing needs external
// power, so without it the screen asks for the charger and moves on by itself once power arrives.
// The confirmation then starts the erase through the device lock manager; should the erase fail,
// the confirmation comes back usable, with the error, rather than staying covered. Both are
// children of the power-off screen's container, which shows one at a time. Main queue.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/ViewController.h"

namespace whirlex {

class WLXShutdownAlertProviderDelegate;
class WLXShutdownContainerViewControllerDelegate;

class WLXObliterationViewControllerBase : public kestros::ui::ViewController {
public:
    ~WLXObliterationViewControllerBase() override;
    void setContainerDelegate(std::weak_ptr<WLXShutdownContainerViewControllerDelegate> d) { containerDelegate_ = std::move(d); }
    std::shared_ptr<WLXShutdownContainerViewControllerDelegate> containerDelegate() const { return containerDelegate_.lock(); }
    void setAlertProviderDelegate(std::weak_ptr<WLXShutdownAlertProviderDelegate> d) { alertProviderDelegate_ = std::move(d); }
    std::shared_ptr<WLXShutdownAlertProviderDelegate> alertProviderDelegate() const { return alertProviderDelegate_.lock(); }
    const kestros::ui::ViewPtr& backdropView() const { return backdropView_; }

    // Power is there when the device is on AC or charging.
    static bool hasPower();

protected:
    void makeBackdrop();
    void observePower(void (WLXObliterationViewControllerBase::*handler)());
    void stopObservingPower();

private:
    std::weak_ptr<WLXShutdownContainerViewControllerDelegate> containerDelegate_;
    std::weak_ptr<WLXShutdownAlertProviderDelegate> alertProviderDelegate_;
    kestros::ui::ViewPtr backdropView_;
    std::vector<kestros::notify::ObserverToken> powerObservers_;
};

class WLXObliterationViewController : public WLXObliterationViewControllerBase {
public:
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void obliterateClicked();
    void cancelClicked();
    std::string className() const override { return "WLXObliterationViewController"; }

    const std::shared_ptr<kestros::ui::ButtonView>& obliterateButton() const { return obliterateButton_; }
    const std::shared_ptr<kestros::ui::Label>& connectPowerLabel() const { return connectPowerLabel_; }
    const std::shared_ptr<kestros::ui::ButtonView>& cancelButton() const { return cancelButton_; }
    bool showsObliterateButton() const { return showObliterateButton_; }

private:
    void updateViews();
    void statusUpdated();

    std::shared_ptr<kestros::ui::ButtonView> obliterateButton_;
    std::shared_ptr<kestros::ui::Label> connectPowerLabel_;
    std::shared_ptr<kestros::ui::ButtonView> cancelButton_;
    bool showObliterateButton_ = true;
};

class WLXObliterationConfirmationViewController : public WLXObliterationViewControllerBase {
public:
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void performObliteration();
    void cancelObliteration();
    std::string className() const override { return "WLXObliterationConfirmationViewController"; }

    const std::shared_ptr<kestros::ui::Label>& headingLabel() const { return headingLabel_; }
    const std::shared_ptr<kestros::ui::Label>& warningLabel() const { return warningLabel_; }
    const std::shared_ptr<kestros::ui::ButtonView>& confirmButton() const { return confirmButton_; }
    const std::shared_ptr<kestros::ui::ButtonView>& cancelButton() const { return cancelButton_; }
    // The black cover while the device erases; none otherwise.
    const kestros::ui::ViewPtr& coverView() const { return coverView_; }
    // The failure of the last erase, shown in place of the warning.
    const std::optional<kestros::Error>& eraseError() const { return eraseError_; }

private:
    void powerStatusUpdated();
    void obliterationFailed(const kestros::Error& error);

    std::shared_ptr<kestros::ui::Label> headingLabel_, warningLabel_;
    std::shared_ptr<kestros::ui::ButtonView> confirmButton_, cancelButton_;
    kestros::ui::ViewPtr coverView_;
    std::optional<kestros::Error> eraseError_;
};

}  // namespace whirlex
