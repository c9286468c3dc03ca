#pragma once

// One page of the goal set-up screen: the goal value in large gradient numerals between a minus
// and a plus button (hidden on the open-goal page), and below them the goal type's description
// with, once a best value is known, a motivation line naming it (a tap sets the value to it).
// Every value change is clamped to the page's limits, floored to its grid, rendered through the
// page's label binding and reported to the update callback. A held plus or minus button repeats,
// faster the longer it is held. While the wearer pages sideways the value letters rise into
// place; at the start tap the page's content rises and fades out. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Stridelo/Setup/SRLPagingTransitionController.h"
#include "Stridelo/Setup/SRLSessionGoalConfiguration.h"
#include "kestros/runloop/Timer.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/PatternTextLabel.h"
#include "kestros/ui/View.h"

namespace stridelo {

class SRLSessionFloppyLabelView;

class SRLSessionGoalConfigurationView : public kestros::ui::View, public SRLPagingTransitionAnimationView {
public:
    using GoalUpdateAction = std::function<void(double goalValue, uint32_t goalType)>;

    // initWithFrame:configuration:.
    static std::shared_ptr<SRLSessionGoalConfigurationView> create(const kestros::ui::Rect& frame,
                                                                   SRLSessionGoalConfigurationPtr configuration);
    ~SRLSessionGoalConfigurationView() override;

    // Not a number: nothing; negative: 0; above the maximum: the maximum; then floored to the
    // grid, rendered and reported with the binding's value.
    void setGoalValue(double value);
    // A value <= 0: no best value known (the description alone, not tappable).
    void setMotivationTextWithBestGoalValue(double value);
    // The wearer's units changed: texts and increments follow; the value stays.
    void updateForUnitChange();
    // The staggered rise-and-fade of the start tap.
    void startStaggeredDismissAnimation();

    const SRLSessionGoalConfigurationPtr& goalConfiguration() const { return goalConfiguration_; }
    const GoalUpdateAction& goalUpdateAction() const { return goalUpdateAction_; }
    void setGoalUpdateAction(GoalUpdateAction action) { goalUpdateAction_ = std::move(action); }
    bool didUserUpdateGoalValue() const { return didUserUpdateGoalValue_; }
    void setDidUserUpdateGoalValue(bool d) { didUserUpdateGoalValue_ = d; }
    double goalValueFromLastWorkout() const { return goalValueFromLastWorkout_; }
    void setGoalValueFromLastWorkout(double v) { goalValueFromLastWorkout_ = v; }

    // SRLPagingTransitionAnimationView.
    void pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(SRLPagingTransitionController& c,
                                                                                  float percent,
                                                                                  bool isTransitioningOut) override;
    void pagingTransitionControllerDidFinishTransition(SRLPagingTransitionController& c) override;

    // The value label's text changed (its discrete-sizing delegate call).
    void discreteSizingLabelDidChangeText();

    // Control actions.
    void _plusMinusButtonTouchDown(kestros::ui::ButtonView& button);
    void _plusMinusButtonTouchUpInside(kestros::ui::ButtonView& button);
    void _plusMinusButtonTouchCancel(kestros::ui::ButtonView& button);
    void _plusMinusActionTimerDidFire();
    void didTapGoalMotivationButton();

    void layoutSubviews() override;
    std::string className() const override { return "SRLSessionGoalConfigurationView"; }

    // Read-outs for the controller and the tests.
    const std::shared_ptr<kestros::ui::ButtonView>& plusButton() const { return plusButton_; }
    const std::shared_ptr<kestros::ui::ButtonView>& minusButton() const { return minusButton_; }
    const std::shared_ptr<kestros::ui::ButtonView>& goalMotivationButton() const { return goalMotivationButton_; }
    const std::shared_ptr<SRLSessionFloppyLabelView>& goalValueLabelView() const { return goalValueLabelView_; }
    const std::vector<kestros::ui::Font>& valueLabelSizeFonts() const { return valueLabelSizeFonts_; }
    const kestros::ui::ImagePtr& goalValueLabelGradientPatternImage() const { return goalValueLabelGradientPatternImage_; }
    const std::shared_ptr<kestros::ui::PatternTextLabel>& valueLabel() const { return valueLabel_; }
    double bestGoalValue() const { return bestGoalValue_; }
    bool isOpenGoal() const { return isOpenGoal_; }
    int32_t transitioningAnimationState() const { return transitioningAnimationState_; }
    int32_t plusMinusActionRepeatCount() const { return plusMinusActionRepeatCount_; }
    bool isHoldTimerRunning() const { return plusMinusActionTimer_ != nullptr; }
    double goalValueBoxWidth() const { return goalValueBoxWidth_; }
    // The value font series: the first size, then each size x 0.9 (as a 32-bit float) while >= 18.
    static std::vector<double> valueFontSizes(double firstSize);
    // The right-to-left layout of the view (the locale's direction unless set).
    bool isLayoutRightToLeft() const;
    void setLayoutRightToLeft(std::optional<bool> rtl) { forcedRightToLeft_ = rtl; }

    // Internal.
    void setGoalConfiguration(SRLSessionGoalConfigurationPtr configuration);
    void _configureGoalMotivationLabel();
    void _configureGoalValueLabel();
    void _configureAdjustmentButtons();
    void _configurePressedStateForAdjustmentButton(kestros::ui::ButtonView& button);
    void _configureUnpressedStateForAdjustmentButton(kestros::ui::ButtonView& button);
    std::shared_ptr<kestros::ui::ButtonView> _createGoalAdjustmentButtonWithImage(const kestros::ui::ImagePtr& image);
    void _sizeLabelFontToFit();
    void _performPlusMinusActionWithButton(kestros::ui::ButtonView& button);
    void _incrementRepeatCount();
    void _updatePlusMinusButtonStates();
    void _performGoalValueUpdateActionWithGoalValue(double value);
    std::string _descriptionTextForGoalConfiguration(const SRLSessionGoalConfiguration& configuration, double value) const;
    std::optional<std::string> _descriptionForGoalType(uint32_t goalType) const;

protected:
    explicit SRLSessionGoalConfigurationView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    void setUp(SRLSessionGoalConfigurationPtr configuration);
    void stopHoldTimer();
    void setPressForceEnabled(bool enabled);

    std::shared_ptr<kestros::ui::ButtonView> plusButton_;
    std::shared_ptr<kestros::ui::ButtonView> minusButton_;
    double bestGoalValue_ = 0;
    double goalValueBoxWidth_ = 0;
    std::vector<kestros::ui::Font> valueLabelSizeFonts_;
    int32_t valueLabelSizeLength_ = 0;
    std::shared_ptr<SRLSessionFloppyLabelView> goalValueLabelView_;
    std::shared_ptr<kestros::ui::ButtonView> goalMotivationButton_;
    kestros::ui::ImagePtr goalValueLabelGradientPatternImage_;
    // The value label's inner label (also the floppy label view's label).
    std::shared_ptr<kestros::ui::PatternTextLabel> valueLabel_;
    std::shared_ptr<kestros::runloop::Timer> plusMinusActionTimer_;
    std::weak_ptr<kestros::ui::ButtonView> heldButton_;
    int32_t plusMinusActionRepeatCount_ = 0;
    bool isOpenGoal_ = false;
    int32_t transitioningAnimationState_ = 0;
    bool didUserUpdateGoalValue_ = false;
    SRLSessionGoalConfigurationPtr goalConfiguration_;
    GoalUpdateAction goalUpdateAction_;
    double goalValueFromLastWorkout_ = 0;
    std::optional<bool> forcedRightToLeft_;
};

using SRLSessionGoalConfigurationViewPtr = std::shared_ptr<SRLSessionGoalConfigurationView>;

}  // namespace stridelo
