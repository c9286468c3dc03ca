#pragma once

#include <memory>
#include <string>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "kestros/ui/AlertServices.h"

namespace whirlex::testing {

// An alert view controller that records what the manager does to it.
class RecordingAlert : public kestros::ui::WUISAlertViewController {
public:
    explicit RecordingAlert(std::string name, uint32_t priority = 100) : WUISAlertViewController(std::move(name), priority) {}
    void activate() override { ++activations; }
    void deactivate() override { ++deactivations; }
    bool allowsCrownButtonDismissal() const override { return crownDismissible; }
    void willBeDismissedByCrownPress() override { ++crownDismissals; }
    bool allowAutoDismissAfterBacklightOff() const override { return autoDismissible; }
    void willBeDismissedByBacklight() override { ++backlightDismissals; }
    bool optsOutOfOverlayOverride() const override { return optsOut; }
    bool isPlayingContinuousAudioFeedback() const override { return sounding; }
    bool isDNDAlertViewController() const override { return dnd; }
    bool canBeSilencedByDND() const override { return dnd; }
    bool implementsWantsDismissalForDNDGesture() const override { return dnd; }
    bool wantsDismissalForDNDGesture() const override { return dnd; }
    int activations = 0, deactivations = 0, crownDismissals = 0, backlightDismissals = 0;
    bool crownDismissible = true, autoDismissible = true, optsOut = false, sounding = false, dnd = false;
};

class TestProvider : public WLXAlertProvider {
public:
    std::string providerName() const override { return "TestProvider"; }
};

}  // namespace whirlex::testing
