#pragma once

// The lock screen's passcode entry when the passcode can only be entered on the paired phone:
// instructions to unlock from the phone, worded by whether the device is worn, and while airplane
// mode is on, why the phone cannot be reached with a round button that turns airplane mode off.
// The unlock itself arrives as the key bag's state. Main queue.

#include <memory>
#include <string>
#include <vector>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/ViewController.h"

namespace kestros::device {
class RadiosPreferences;
}

namespace whirlex {

class WLXUnlockCompanionViewController : public kestros::ui::ViewController {
public:
    static std::shared_ptr<WLXUnlockCompanionViewController> create();
    ~WLXUnlockCompanionViewController() override;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void disableAirplaneMode();
    void airplaneModeChanged();
    std::string className() const override { return "WLXUnlockCompanionViewController"; }

    double fontSize() const { return fontSize_; }
    const std::shared_ptr<kestros::ui::Label>& instructionLabel() const { return instructionLabel_; }
    const std::shared_ptr<kestros::ui::Label>& airplaneModeHeaderLabel() const { return airplaneModeHeaderLabel_; }
    const std::shared_ptr<kestros::ui::ButtonView>& airplaneModeDisableButton() const { return airplaneModeDisableButton_; }
    const std::shared_ptr<kestros::ui::Label>& airplaneModeFooterLabel() const { return airplaneModeFooterLabel_; }
    int airplaneContentBuilds() const { return airplaneContentBuilds_; }
    // The button's circle as it shows now (the normal or the disabled one).
    kestros::ui::ImagePtr airplaneButtonBackground() const { return buttonBackground_ ? buttonBackground_->image() : nullptr; }
    bool airplaneButtonShowsDisabledBackground() const {
        return buttonBackground_ && buttonBackground_->image() == disabledBackground_;
    }

private:
    WLXUnlockCompanionViewController() = default;
    void start();
    void noteOnWristStateChanged();
    void updateInstructions();
    void updateAirplaneModeContentAnimated(bool animated);
    void buildAirplaneContent();

    std::shared_ptr<kestros::ui::Label> instructionLabel_;
    double fontSize_ = 15;
    std::shared_ptr<kestros::device::RadiosPreferences> radioPrefs_;
    std::shared_ptr<kestros::ui::Label> airplaneModeHeaderLabel_;
    std::shared_ptr<kestros::ui::ButtonView> airplaneModeDisableButton_;
    std::shared_ptr<kestros::ui::Label> airplaneModeFooterLabel_;
    int airplaneContentBuilds_ = 0;
    std::shared_ptr<kestros::ui::ImageView> buttonBackground_;
    kestros::ui::ImagePtr normalBackground_, disabledBackground_;
    std::vector<kestros::notify::ObserverToken> observers_;
};

}  // namespace whirlex
