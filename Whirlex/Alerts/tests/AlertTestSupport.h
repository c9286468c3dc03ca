/*
 * Gives the alert tests recording doubles for both ends of the alert system and a minimal provider
 * to put between them. The alert double counts the calls it receives, and its public flags decide
 * how it answers policy questions. The delegate double logs requests as text and keeps the alerts
 * that came with them. Nothing here asserts by itself: a test sets the flags first, runs the code
 * and then reads the counters and lists.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "kestros/ui/AlertServices.h"

namespace whirlex::testing {

// An alert view controller that records what the manager does to it.
class RecordingAlert : public kestros::ui::WUISAlertViewController {
public:
    // Alerts built from a name alone share the priority 100, so a test about ordering by priority
    // has to pass its own.
    explicit RecordingAlert(std::string name, uint32_t priority = 100) : WUISAlertViewController(std::move(name), priority) {}
    void activate() override { ++activations; }
    void deactivate() override { ++deactivations; }
    bool allowsCrownButtonDismissal() const override { return crownDismissible; }
    void willBeDismissedByCrownPress() override { ++crownDismissals; }
    bool allowAutoDismissAfterBacklightOff() const override { return autoDismissible; }
    void willBeDismissedByBacklight() override { ++backlightDismissals; }
    bool optsOutOfOverlayOverride() const override { return optsOut; }
    bool isPlayingContinuousAudioFeedback() const override { return sounding; }
    // One flag feeds these four answers, so they cannot disagree within a test.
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

// Stands in for the alert manager towards one provider: records what it is asked, answers activations
// with `activationResult` and, when `forwardDeactivation` is set, tells the alert it was deactivated as
// the manager does.
class RecordingAlertSystem : public kestros::ui::WUISAlertProviderDelegate {
public:
    using VC = kestros::ui::WUISAlertViewControllerPtr;
    std::vector<std::string> asked;
    std::vector<VC> activated;
    int activationResult = kestros::ui::WUISAlertActivationResultPresentable;
    bool forwardDeactivation = true;
    int alertProviderRequestActivate(kestros::ui::WUISAlertProvider*, const VC& vc, bool animated) override {
        // An animated request is logged as "activate animated", any other as "activate".
        asked.push_back(std::string("activate") + (animated ? " animated" : ""));
        activated.push_back(vc);
        return activationResult;
    }
    // This overload leaves no trace in the log and does not run the callback.
    void alertProviderRequestActivate(kestros::ui::WUISAlertProvider*, const VC&, std::function<void()>) override {}
    void alertProviderRequestDeactivate(kestros::ui::WUISAlertProvider*, const VC& vc, bool animated) override {
        asked.push_back(std::string("deactivate") + (animated ? " animated" : ""));
        // The request is logged before the alert hears of it. With forwarding on, one request
        // raises a RecordingAlert's deactivations by one.
        if (forwardDeactivation) vc->deactivate();
    }
    void alertProviderRequestDeactivate(kestros::ui::WUISAlertProvider*, const VC& vc) override {
        // The text equals that of the overload above when it is not animated, so the log does not
        // tell the two apart.
        asked.push_back("deactivate");
        if (forwardDeactivation) vc->deactivate();
    }
    void alertProviderRequestDeactivateAndLaunchApp(kestros::ui::WUISAlertProvider*, const VC&, const std::string&,
                                                    std::optional<std::string>, std::optional<std::string>, bool) override {}
    bool alertProviderRequestReplaceAlert(kestros::ui::WUISAlertProvider*, const VC&, const VC&,
                                          kestros::ui::WUISAlertToAlertAnimatorPtr) override {
        return false;
    }
    int alertProviderPreflightActivation(kestros::ui::WUISAlertProvider*, const VC&) override { return 0; }
    bool alertProviderIsUILocked(kestros::ui::WUISAlertProvider*) override { return false; }
    bool isAlertViewControllerTopmost(const VC&) override { return false; }
};

}  // namespace whirlex::testing
