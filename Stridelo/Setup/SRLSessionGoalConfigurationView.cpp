/*
 * Runs one page of the goal set-up screen: the goal value between a minus and a plus button, above
 * a motivation text that can be tapped to take over the best value. Changes of value go through
 * setGoalValue, which limits and floors the value, hands it to the configuration's binding, then
 * reports it and refreshes the buttons. The binding writes the text back through ValueLabelTarget,
 * which makes the page refit the font when the text length changes. A held button repeats by a run
 * loop timer that speeds up. During paging the floppy label view animates the value's characters.
 */
#include "Stridelo/Setup/SRLSessionGoalConfigurationView.h"

#include <unicode/uloc.h>

#include <cmath>
#include <limits>

#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/InSession/SRLSessionAdjustmentButton.h"
#include "Stridelo/InSession/SRLSessionGradientRenderer.h"
#include "Stridelo/Setup/SRLSessionFloppyLabelView.h"
#include "kestros/base/Strings.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/fitness/EnergyUnitKeys.h"
#include "kestros/fitness/FitnessBundle.h"
#include "kestros/fitness/Fonts.h"
#include "kestros/fitness/Formatting.h"
#include "kestros/fitness/Units.h"
#include "kestros/fitness/WorkoutData.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/ui/ActionController.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/PatternTextLabel.h"
#include "kestros/ui/PixelGeometry.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Settings.h"
#include "kestros/ui/Window.h"

namespace stridelo {

namespace ui = kestros::ui;
namespace fitness = kestros::fitness;

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();  // 2^-52

bool isLarger() { return ui::Screen::main().variant() == ui::DeviceVariant::Regular; }

// Points. metrics() fills this by position, so the field order and its two lists must change
// together.
struct Metrics {
    double boxWidth, firstFontSize, fitMargin, buttonSide, buttonTop, labelHeight, motivationFontSize,
        motivationLineWidth, motivationBaseline;
};
// The value text gets the box width less the margin: 94 - 8 = 86 on the larger screen, 82 - 6 = 76
// on the other.
Metrics metrics() {
    if (isLarger()) return {94, 52, 8, 30, 48, 46, 16, 151, 101};
    return {82, 46, 6, 26, 40.5, 40, 15, 132, 87.5};
}


// The adjustment button: a plain button whose touch-down, touch-up-inside and release (up inside,
// up outside, cancel) each reach the page, in that order, and whose glyph is a template image in
// white.
class GoalAdjustmentButton : public SRLSessionAdjustmentButton {
public:
    static std::shared_ptr<GoalAdjustmentButton> create(const ui::Rect& frame) {
        auto button = ui::makeView<GoalAdjustmentButton>(frame);
        button->setUp();
        button->glyph_ = ui::ImageView::create();
        // Touches on the glyph must reach the button, not stop at the image view.
        button->glyph_->setUserInteractionEnabled(false);
        button->addSubview(button->glyph_);
        return button;
    }
    std::function<void(ui::ButtonView&)> onTouchDown, onTouchUpInside, onRelease;

    void setGlyph(const ui::ImagePtr& image) {
        glyph_->setImage(image ? image->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr);
        glyph_->setTintColor(ui::Color::whiteColor());
        setNeedsLayout();
    }
    void layoutSubviews() override {
        SRLSessionAdjustmentButton::layoutSubviews();
        if (!glyph_ || !glyph_->image()) return;
        const ui::Size s = glyph_->image()->size();
        glyph_->setFrame(ui::rectCenteredIntegralRect({0, 0, s.width, s.height}, bounds(), 0));
    }
    void touchesBegan(const std::vector<ui::Touch>& t) override {
        SRLSessionAdjustmentButton::touchesBegan(t);
        if (isEnabled() && onTouchDown) onTouchDown(*this);
    }
    // The inside test is made before the base class ends the touch, since it reads the highlight
    // of the touch still under way. The area reaches 20 points past each edge, so a 30 point
    // button accepts a 70 by 70 square.
    void touchesEnded(const std::vector<ui::Touch>& t) override {
        auto self = std::static_pointer_cast<GoalAdjustmentButton>(shared());
        const bool upInside =
            isHighlighted() && !t.empty() && bounds().insetBy(-20, -20).contains(convertPointFrom(t.front().location, nullptr));
        SRLSessionAdjustmentButton::touchesEnded(t);
        // Up-inside goes first: its step may set the hold timer's next date, and the release then
        // stops that timer.
        if (upInside && onTouchUpInside) onTouchUpInside(*this);
        if (onRelease) onRelease(*this);
    }
    void touchesCancelled(const std::vector<ui::Touch>& t) override {
        SRLSessionAdjustmentButton::touchesCancelled(t);
        if (onRelease) onRelease(*this);
    }
    std::string className() const override { return "SRLSessionAdjustmentButton"; }

protected:
    explicit GoalAdjustmentButton(const ui::Rect& frame) : SRLSessionAdjustmentButton(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> ui::makeView(A&&...);
    std::shared_ptr<ui::ImageView> glyph_;
};

// The binding writes the value text through this, so that the page hears of every new text (the
// value label's discrete-sizing delegate call).
class ValueLabelTarget : public SRLSessionLabelDataBindingTargetView {
public:
    // The page holds the configuration and thereby the binding that is given this target, so a
    // strong owner could close a reference cycle.
    ValueLabelTarget(std::shared_ptr<SRLSessionFloppyLabelView> label, std::shared_ptr<ui::PatternTextLabel> inner,
                     std::weak_ptr<SRLSessionGoalConfigurationView> owner)
        : label_(std::move(label)), inner_(std::move(inner)), owner_(std::move(owner)) {}
    std::string text() const override { return label_->text(); }
    void setText(const std::string& text) override {
        // Compared before the write, as the label view's text is the new one afterwards. The owner
        // is told last because it measures the label's text.
        const bool changed = text != label_->text();
        label_->setText(text);
        // Through the pattern label itself, so that the filled text is drawn again.
        inner_->setText(text);
        if (!changed) return;
        if (auto owner = owner_.lock()) owner->discreteSizingLabelDidChangeText();
    }

private:
    std::shared_ptr<SRLSessionFloppyLabelView> label_;
    std::shared_ptr<ui::PatternTextLabel> inner_;
    std::weak_ptr<SRLSessionGoalConfigurationView> owner_;
};

// The plus and minus glyphs: white bars, drawn as template shapes (the fitness framework
// here ships no glyph images).
ui::ImagePtr adjustmentGlyph(bool plus) {
    const double side = isLarger() ? 14 : 12;
    const double bar = 2.5;
    ui::ImageContext context({side, side}, false);
    context.fillRect({0, (side - bar) / 2, side, bar}, ui::Color::whiteColor());
    if (plus) context.fillRect({(side - bar) / 2, 0, bar, side}, ui::Color::whiteColor());
    return context.image();
}

// The distance form of a key: the key with the wearer's unit for the distance type (the fitness
// framework has energy forms of keys only).
std::string distanceFormOfKey(const std::string& key, fitness::DistanceType type) {
    switch (fitness::userDistanceUnit(type)) {
    case fitness::DistanceUnit::Miles: return key + "_MI";
    case fitness::DistanceUnit::Meters: return key + "_M";
    case fitness::DistanceUnit::Yards: return key + "_YD";
    default: return key + "_KM";
    }
}

// One line text from a format with one "%@".
std::string fillOne(const std::string& format, const std::string& value) {
    return fitness::fillFormat(format, {value});
}

}  // namespace

// Largest first, down to 18: from 52 come 52, 46.8, 42.12 and so on to about 18.13, eleven sizes;
// from 46, nine. A first size under 18 would give an empty list, and setUp takes the front of it,
// so the first size must be at least 18.
std::vector<double> SRLSessionGoalConfigurationView::valueFontSizes(double firstSize) {
    std::vector<double> sizes;
    float size = float(firstSize);
    // Bounded: each step shrinks by a tenth.
    for (int i = 0; i < 64 && size >= 18; ++i) {
        sizes.push_back(size);
        size = float(double(size) * 0.9);
    }
    return sizes;
}

// setUp is a second step because it calls shared(), which needs the view to be owned by a shared
// pointer already.
std::shared_ptr<SRLSessionGoalConfigurationView> SRLSessionGoalConfigurationView::create(
    const ui::Rect& frame, SRLSessionGoalConfigurationPtr configuration) {
    auto view = ui::makeView<SRLSessionGoalConfigurationView>(frame);
    view->setUp(std::move(configuration));
    return view;
}

SRLSessionGoalConfigurationView::~SRLSessionGoalConfigurationView() {
    // The run loop was given the timer too, so dropping the page's pointer alone is not relied on
    // to stop it.
    if (plusMinusActionTimer_) plusMinusActionTimer_->invalidate();
}

// Builds the subviews first and stores the configuration last, because setGoalConfiguration
// restyles the buttons, the value label and the motivation button and dereferences them.
void SRLSessionGoalConfigurationView::setUp(SRLSessionGoalConfigurationPtr configuration) {
    const Metrics m = metrics();
    goalValueBoxWidth_ = m.boxWidth;

    plusButton_ = _createGoalAdjustmentButtonWithImage(adjustmentGlyph(true));
    minusButton_ = _createGoalAdjustmentButtonWithImage(adjustmentGlyph(false));
    std::weak_ptr<SRLSessionGoalConfigurationView> weak =
        std::static_pointer_cast<SRLSessionGoalConfigurationView>(shared());
    for (const auto& button : {plusButton_, minusButton_}) {
        auto b = std::static_pointer_cast<GoalAdjustmentButton>(button);
        b->onTouchDown = [weak](ui::ButtonView& btn) {
            if (auto self = weak.lock()) self->_plusMinusButtonTouchDown(btn);
        };
        b->onTouchUpInside = [weak](ui::ButtonView& btn) {
            if (auto self = weak.lock()) self->_plusMinusButtonTouchUpInside(btn);
        };
        b->onRelease = [weak](ui::ButtonView& btn) {
            if (auto self = weak.lock()) self->_plusMinusButtonTouchCancel(btn);
        };
    }
    addSubview(plusButton_);
    addSubview(minusButton_);

    // The configuration is not stored yet: minus starts disabled, plus enabled.
    _updatePlusMinusButtonStates();

    // Decided here from the configuration given at creation. An open goal has no value to step, so
    // the buttons are hidden, yet they still take part in layout.
    if (configuration && configuration->goal() && configuration->goal()->goalTypeIdentifier() == SRLSessionGoalTypeOpen) {
        isOpenGoal_ = true;
        plusButton_->setHidden(true);
        minusButton_->setHidden(true);
    }

    for (double size : valueFontSizes(m.firstFontSize))
        valueLabelSizeFonts_.push_back(fitness::displayFontForNumbersWithCenteredColons(size));

    goalValueLabelView_ = SRLSessionFloppyLabelView::create();
    // The value's glyphs are filled with the page's gradient.
    valueLabel_ = ui::PatternTextLabel::create();
    // From here valueLabel_ and the floppy view's label are one object. setLabel also writes the
    // floppy view's own text into it, still empty at this point, so the "0" is set afterwards on
    // both.
    goalValueLabelView_->setLabel(valueLabel_);
    valueLabel_->setFont(valueLabelSizeFonts_.front());
    valueLabel_->setText("0");
    valueLabel_->setTextAlignment(ui::TextAlignment::Center);
    valueLabel_->setLineBreakMode(ui::LineBreakMode::Clip);
    goalValueLabelView_->setText("0");
    if (configuration && configuration->labelDataBinding())
        configuration->labelDataBinding()->addTargetView(
            std::make_shared<ValueLabelTarget>(goalValueLabelView_, valueLabel_, weak));

    goalMotivationButton_ = ui::ButtonView::create();
    goalMotivationButton_->addAction([weak](ui::ButtonView&) {
        if (auto self = weak.lock()) self->didTapGoalMotivationButton();
    });
    goalMotivationButton_->setContentEdgeInsets({});
    if (configuration && configuration->colors())
        goalMotivationButton_->setTitleColor(configuration->colors()->nonGradientTextColor);
    goalMotivationButton_->titleLabel()->setLineBreakMode(ui::LineBreakMode::WordWrap);
    goalMotivationButton_->titleLabel()->setNumberOfLines(2);

    addSubview(goalMotivationButton_);
    addSubview(goalValueLabelView_);
    setGoalConfiguration(std::move(configuration));
}

std::shared_ptr<ui::ButtonView> SRLSessionGoalConfigurationView::_createGoalAdjustmentButtonWithImage(
    const ui::ImagePtr& image) {
    const double side = metrics().buttonSide;
    auto button = GoalAdjustmentButton::create({0, 0, side, side});
    // Null while setUp creates the buttons; they get their colour from setGoalConfiguration at its
    // end.
    if (goalConfiguration_ && goalConfiguration_->colors())
        button->setBackgroundColor(goalConfiguration_->colors()->adjustmentButtonBackgroundColor);
    button->setCornerRadius(side / 2);
    button->setGlyph(image);
    return button;
}

void SRLSessionGoalConfigurationView::setGoalConfiguration(SRLSessionGoalConfigurationPtr configuration) {
    goalConfiguration_ = std::move(configuration);
    _configureGoalMotivationLabel();
    _configureGoalValueLabel();
    _configureAdjustmentButtons();
}

void SRLSessionGoalConfigurationView::_configureGoalMotivationLabel() {
    if (goalConfiguration_ && goalConfiguration_->colors())
        goalMotivationButton_->setTitleColor(goalConfiguration_->colors()->nonGradientTextColor);
}

// The pattern image is as tall as the fitted label plus 10 points, so it has to be made again when
// the font changes. Without colours the earlier image, if there is one, stays.
void SRLSessionGoalConfigurationView::_configureGoalValueLabel() {
    valueLabel_->sizeToFit();
    if (goalConfiguration_ && goalConfiguration_->colors()) {
        const auto& colors = *goalConfiguration_->colors();
        goalValueLabelGradientPatternImage_ = SRLSessionGradientRenderer::gradientImageWithSize(
            {1, valueLabel_->bounds().height() + 10}, colors.gradientLightColor, colors.gradientDarkColor);
    }
    if (goalValueLabelGradientPatternImage_) valueLabel_->setTextPatternImage(goalValueLabelGradientPatternImage_);
}

void SRLSessionGoalConfigurationView::_configureAdjustmentButtons() {
    _configureUnpressedStateForAdjustmentButton(*plusButton_);
    _configureUnpressedStateForAdjustmentButton(*minusButton_);
}

void SRLSessionGoalConfigurationView::_configurePressedStateForAdjustmentButton(ui::ButtonView& button) {
    if (goalConfiguration_ && goalConfiguration_->colors())
        button.setBackgroundColor(goalConfiguration_->colors()->lightenedNonGradientColor);
}

void SRLSessionGoalConfigurationView::_configureUnpressedStateForAdjustmentButton(ui::ButtonView& button) {
    if (goalConfiguration_ && goalConfiguration_->colors())
        button.setBackgroundColor(goalConfiguration_->colors()->adjustmentButtonBackgroundColor);
}

// Called for a changed text, but refits the font when the UTF-16 length differs: "9:59" to "10:00"
// refits, "1.25" to "1.26" does not. So the size stays steady while digits count up.
void SRLSessionGoalConfigurationView::discreteSizingLabelDidChangeText() {
    const int32_t length = int32_t(kestros::strings::utf16Length(goalValueLabelView_->label()->text()));
    if (length == valueLabelSizeLength_) return;
    valueLabelSizeLength_ = length;
    _sizeLabelFontToFit();
    setNeedsLayout();
}

// Takes the first, and so the largest, font whose text width is within the limit, or the smallest
// when none is, even if the text is then too wide.
void SRLSessionGoalConfigurationView::_sizeLabelFontToFit() {
    if (valueLabelSizeFonts_.empty()) return;
    auto inner = valueLabel_;
    const double limit = goalValueBoxWidth_ - metrics().fitMargin;
    const std::string text = inner->text();
    const ui::Font* chosen = &valueLabelSizeFonts_.back();
    for (const auto& font : valueLabelSizeFonts_) {
        if (ui::text::advance(text, font) <= limit) {
            chosen = &font;
            break;
        }
    }
    if (!(*chosen == inner->font())) {
        inner->setFont(*chosen);
        _configureGoalValueLabel();
    }
}

// NaN is ignored, negative values become 0 and values over the maximum become the maximum. What is
// reported is the binding's current value after the update, and the button states read the same
// value, so the binding has to be updated first.
void SRLSessionGoalConfigurationView::setGoalValue(double value) {
    if (std::isnan(value) || !goalConfiguration_) return;
    if (value < 0) value = 0;
    if (value > goalConfiguration_->maxValue()) value = goalConfiguration_->maxValue();
    const double grid = goalConfiguration_->minimumStepGoalValueIncrement();
    // Down to the grid: 150 s on a grid of 60 is 2.5, floor 2, value 120. Through float, a
    // quotient such as 0.3 / 0.1, which is 2.9999999999999996 in double, becomes 3 and does not
    // drop a grid step. A grid of 0, as on the open page, is skipped to avoid dividing by zero.
    if (grid > 0) value = grid * double(std::floor(float(value / grid)));
    const auto& binding = goalConfiguration_->labelDataBinding();
    if (binding) binding->updateWithValue(value);
    _performGoalValueUpdateActionWithGoalValue(binding ? binding->currentValue() : 0);
    _updatePlusMinusButtonStates();
}

void SRLSessionGoalConfigurationView::_performGoalValueUpdateActionWithGoalValue(double value) {
    if (!goalUpdateAction_) return;
    const uint32_t type = goalConfiguration_ && goalConfiguration_->goal() ? goalConfiguration_->goal()->goalTypeIdentifier() : 0;
    goalUpdateAction_(value, type);
}

// For time, with a step of 300 and a maximum of 172800, plus is on at 172500 and off at 172560.
// Without a configuration the three values are 0.
void SRLSessionGoalConfigurationView::_updatePlusMinusButtonStates() {
    const auto* binding = goalConfiguration_ ? goalConfiguration_->labelDataBinding().get() : nullptr;
    const double c = binding ? binding->currentValue() : 0;
    const double step = goalConfiguration_ ? goalConfiguration_->buttonStepGoalValueIncrement() : 0;
    const double max = goalConfiguration_ ? goalConfiguration_->maxValue() : 0;
    minusButton_->setEnabled(c >= kEpsilon);
    // Kept as designed: plus turns off as soon as a whole step would pass the maximum.
    plusButton_->setEnabled(c + step <= max);
}

void SRLSessionGoalConfigurationView::setPressForceEnabled(bool enabled) {
    if (auto w = window()) ui::VUKPressForce::setPressForceGestureEnabled(*w, enabled);
}

// Clears the held button as well, so a timer call that still arrives finds nothing to step.
void SRLSessionGoalConfigurationView::stopHoldTimer() {
    if (plusMinusActionTimer_) plusMinusActionTimer_->invalidate();
    plusMinusActionTimer_.reset();
    heldButton_.reset();
}

// Starts a hold: after 250 ms the timer makes the first step. An earlier hold is stopped first,
// and the count goes back to 0, which tells the release that no step has been made yet.
void SRLSessionGoalConfigurationView::_plusMinusButtonTouchDown(ui::ButtonView& button) {
    _configurePressedStateForAdjustmentButton(button);
    setPressForceEnabled(false);
    stopHoldTimer();
    plusMinusActionRepeatCount_ = 0;
    heldButton_ = std::static_pointer_cast<ui::ButtonView>(button.shared());
    std::weak_ptr<SRLSessionGoalConfigurationView> weak = std::static_pointer_cast<SRLSessionGoalConfigurationView>(shared());
    const auto interval = std::chrono::duration_cast<kestros::time::Duration>(std::chrono::milliseconds(250));
    plusMinusActionTimer_ = kestros::runloop::Timer::create(interval, interval, [weak](kestros::runloop::Timer&) {
        if (auto self = weak.lock()) self->_plusMinusActionTimerDidFire();
    });
    kestros::runloop::RunLoop::main()->addTimer(plusMinusActionTimer_, kestros::runloop::kCommonModes);
}

void SRLSessionGoalConfigurationView::_plusMinusActionTimerDidFire() {
    if (auto button = heldButton_.lock()) _performPlusMinusActionWithButton(*button);
}

// A short tap ends before the timer fires, with the count at 0, and steps here. After a hold that
// has stepped, the release adds no step.
void SRLSessionGoalConfigurationView::_plusMinusButtonTouchUpInside(ui::ButtonView& button) {
    if (plusMinusActionRepeatCount_ == 0) _performPlusMinusActionWithButton(button);
}

// Also called by _performPlusMinusActionWithButton when a step disables the button, so it can run
// twice for one touch; the second run repeats the same settings.
void SRLSessionGoalConfigurationView::_plusMinusButtonTouchCancel(ui::ButtonView& button) {
    _configureUnpressedStateForAdjustmentButton(button);
    setPressForceEnabled(true);
    stopHoldTimer();
}

// Moves to the next whole multiple of the step in the button's direction, not by a step from the
// current value. With a step of 300, 450 goes to 300 or 600, and 600 goes to 300 or 900.
void SRLSessionGoalConfigurationView::_performPlusMinusActionWithButton(ui::ButtonView& button) {
    if (!goalConfiguration_ || !goalConfiguration_->labelDataBinding()) return;
    const double c = goalConfiguration_->labelDataBinding()->currentValue();
    const double s = goalConfiguration_->buttonStepGoalValueIncrement();
    // A page without a button step has nothing to step by.
    if (!(s > 0)) return;
    // The count of steps is rounded to three decimals against conversion noise: 1.99999 becomes 2.
    // Unrounded, plus would take its ceiling, 2, and the value would hardly move.
    const float q = float(std::round(float(c / s * 1000.0))) / 1000.0f;
    double n;
    if (&button == minusButton_.get()) {
        n = std::floor(q);
        if (double(q) - n < kEpsilon) n = double(q) - 1;
    } else {
        n = std::ceil(q);
        if (n - double(q) < kEpsilon) n = double(q) + 1;
    }
    setGoalValue(n * s);
    didUserUpdateGoalValue_ = true;
    // setGoalValue has just refreshed the enabled states. A button that went off at 0 or near the
    // maximum ends its hold here instead of waiting for the release.
    if (button.isEnabled()) {
        _incrementRepeatCount();
    } else {
        _plusMinusButtonTouchCancel(button);
    }
}

// Sets the pause before the next repeat from the steps made so far: 0.25 s after each of the first
// four, 0.1 s after the next fifteen, 0.05 s from the twentieth on. The count rises even without a
// timer, because the release checks it.
void SRLSessionGoalConfigurationView::_incrementRepeatCount() {
    const int32_t k = plusMinusActionRepeatCount_;
    plusMinusActionRepeatCount_ = k + 1;
    if (!plusMinusActionTimer_) return;
    const double next = k < 4 ? 0.25 : (k <= 18 ? 0.1 : 0.05);
    plusMinusActionTimer_->setFireDate(kestros::time::absoluteTime() + next);
}

// Shows the description and, for a value above 0, the best value below it, which a tap can then
// take over. For 0 or less the button is disabled.
void SRLSessionGoalConfigurationView::setMotivationTextWithBestGoalValue(double value) {
    if (!goalConfiguration_) return;
    const std::string text = _descriptionTextForGoalConfiguration(*goalConfiguration_, value);
    if (value > 0) {
        goalMotivationButton_->setEnabled(true);
        bestGoalValue_ = value;
    } else {
        goalMotivationButton_->setEnabled(false);
    }
    const Metrics m = metrics();
    const ui::Font font = fitness::systemFontWithCenteredColons(m.motivationFontSize);
    std::vector<std::string> lines;
    size_t start = 0;
    // Goes one past the last character so that the last line is added too; a text with one line
    // break gives two lines, and an empty text one empty line.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    ui::TextAttributes attributes = fitness::attributesFittingStrings(lines, font, m.motivationLineWidth);
    attributes.color = goalConfiguration_->colors() ? goalConfiguration_->colors()->nonGradientTextColor
                                                    : ui::Color::whiteColor();
    goalMotivationButton_->titleLabel()->setTextAlignment(ui::TextAlignment::Center);
    goalMotivationButton_->setAttributedTitle(ui::AttributedString(text, attributes), ui::ControlState::Normal);
    attributes.color = ui::Color::whiteColor();
    goalMotivationButton_->setAttributedTitle(ui::AttributedString(text, attributes), ui::ControlState::Highlighted);
    setNeedsLayout();
}

// Goes through setGoalValue, so the best value is limited and floored as well: for time, 2710 s
// becomes 2700.
void SRLSessionGoalConfigurationView::didTapGoalMotivationButton() {
    if (!(bestGoalValue_ > 0)) return;
    setGoalValue(bestGoalValue_);
    didUserUpdateGoalValue_ = true;
}

std::optional<std::string> SRLSessionGoalConfigurationView::_descriptionForGoalType(uint32_t goalType) const {
    switch (goalType) {
    case SRLSessionGoalTypeOpen: return SRLLocalizedString("GOAL_CONFIG_DESCRIPTION_NO_GOAL");
    case SRLSessionGoalTypeDistance: {
        const auto type = fitness::distanceTypeForActivityType(goalConfiguration_ ? goalConfiguration_->activityType() : 0);
        return SRLLocalizedString(distanceFormOfKey("GOAL_CONFIG_DESCRIPTION_DISTANCE", type));
    }
    case SRLSessionGoalTypeTime: return SRLLocalizedString("GOAL_CONFIG_DESCRIPTION_TIME");
    case SRLSessionGoalTypeEnergy: return SRLLocalizedString(fitness::energyUnitKeyForKey("GOAL_CONFIG_DESCRIPTION_ACTIVE_ENERGY"));
    default: return std::nullopt;
    }
}

// The description stands alone for open goals or without a best value; otherwise both are joined
// by a line break, which setMotivationTextWithBestGoalValue splits on. Upper case is applied last,
// so that it covers the filled-in value and unit.
std::string SRLSessionGoalConfigurationView::_descriptionTextForGoalConfiguration(
    const SRLSessionGoalConfiguration& configuration, double value) const {
    const uint32_t goalType = configuration.goal() ? configuration.goal()->goalTypeIdentifier() : 0;
    const std::string description = _descriptionForGoalType(goalType).value_or("");
    std::string motivation;
    if (value > 0) {
        std::string format, valueText;
        switch (goalType) {
        case SRLSessionGoalTypeDistance: {
            const auto type = fitness::distanceTypeForActivityType(configuration.activityType());
            format = SRLLocalizedString("MOTIVATION_GOAL_DISTANCE_OBJ");
            valueText = fitness::distanceText(value, type, fitness::kUnitStyleLong);
            break;
        }
        case SRLSessionGoalTypeTime:
            format = SRLLocalizedString("MOTIVATION_GOAL_TIME_OBJ");
            valueText = fitness::timeText(value, fitness::TimeFormatType::Workout);
            break;
        case SRLSessionGoalTypeEnergy:
            format = SRLLocalizedString("MOTIVATION_GOAL_ENERGY_OBJ");
            valueText = fitness::energyText(value, fitness::EnergyType::Active, fitness::kUnitStyleLong);
            break;
        default: break;
        }
        if (!format.empty() && !valueText.empty()) motivation = fillOne(format, valueText);
    }
    const std::string result = motivation.empty() ? description : description + "\n" + motivation;
    return fitness::localizedUppercase(result);
}

void SRLSessionGoalConfigurationView::updateForUnitChange() {
    setMotivationTextWithBestGoalValue(bestGoalValue_);
    if (goalConfiguration_) goalConfiguration_->updateForUnitChange();
}

bool SRLSessionGoalConfigurationView::isLayoutRightToLeft() const {
    if (forcedRightToLeft_) return *forcedRightToLeft_;
    return uloc_isRightToLeft(fitness::currentLocaleIdentifier().c_str()) != 0;
}

// The order matters: the buttons are placed first, as the value box is centred vertically on the
// plus button. The open page takes the full width for its box and refits its font before that.
void SRLSessionGoalConfigurationView::layoutSubviews() {
    View::layoutSubviews();
    const Metrics m = metrics();
    const double W = bounds().width(), H = bounds().height();
    if (isOpenGoal_) {
        goalValueBoxWidth_ = W;
        _sizeLabelFontToFit();
    }
    const ui::Size buttonSize = minusButton_->bounds().size;
    const bool rtl = isLayoutRightToLeft();
    const auto& left = rtl ? plusButton_ : minusButton_;
    const auto& right = rtl ? minusButton_ : plusButton_;
    left->setFrame({1, m.buttonTop, buttonSize.width, buttonSize.height});
    right->setFrame({W - buttonSize.width - 1, m.buttonTop, buttonSize.width, buttonSize.height});

    ui::Rect box{0, 0, goalValueBoxWidth_, m.labelHeight};
    // On the larger screen the button spans 48 to 78, centre 63, so the 46 point box spans 40 to
    // 86.
    box = ui::rectCenteredYInRect(box, plusButton_->frame(), 0);
    box = ui::rectCenteredXInRect(box, bounds(), 0);
    goalValueLabelView_->setFrame(box);

    // The text is placed by its first baseline, which is known after a layout at the final width
    // and height. So the button is laid out once, the baseline's distance from its top is read,
    // and then it is moved: 12 from the top and a target of 101 give y 89.
    goalMotivationButton_->sizeToFit();
    auto title = goalMotivationButton_->titleLabel();
    const double height = title->sizeThatFits({W, H}).height;
    const ui::Point origin = goalMotivationButton_->frame().origin;
    goalMotivationButton_->setFrame({origin.x, origin.y, W, height});
    goalMotivationButton_->layoutIfNeeded();
    const double baselineFromTop = title->frame().origin.y + title->firstBaseline();
    goalMotivationButton_->setFrame({origin.x, m.motivationBaseline - baselineFromTop, W, height});
}

// transitioningAnimationState_ is 0 between transitions, 1 while the characters are animated and 2
// when this transition goes without entering that animation. The choice is made at the first
// update and holds until pagingTransitionControllerDidFinishTransition sets 0 again, so later
// percentages do not change it.
void SRLSessionGoalConfigurationView::pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(
    SRLPagingTransitionController&, float percent, bool isTransitioningOut) {
    if (transitioningAnimationState_ == 0) {
        if (isTransitioningOut || percent > 100 || std::isnan(percent) || goalValueLabelView_->hasEnteredFloppyTransition()) {
            transitioningAnimationState_ = 2;
        } else if (isOpenGoal_ && isLayoutRightToLeft()) {
            // Arabic letters join, and the open page shows a localized text and not digits, so
            // cutting it into characters would break its shape.
            const auto languages = kestros::bundle::preferredLanguages();
            if (!languages.empty() && languages.front().rfind("ar", 0) == 0) transitioningAnimationState_ = 2;
        }
        if (transitioningAnimationState_ == 0) {
            // The characters are cut from a snapshot of the label, so its font and frame must be
            // settled before.
            layoutIfNeeded();
            goalValueLabelView_->enterFloppyTransition();
            transitioningAnimationState_ = 1;
        }
    }
    goalValueLabelView_->setFloppyTransitionPercentageComplete(percent);
}

void SRLSessionGoalConfigurationView::pagingTransitionControllerDidFinishTransition(SRLPagingTransitionController&) {
    goalValueLabelView_->endFloppyTransition();
    transitioningAnimationState_ = 0;
}

// Lifts and fades the page's parts in a stagger that ends together: minus, motivation and value
// take 0.4 s from the start, plus begins 0.1 s later and takes 0.3 s. The views stay moved and
// transparent afterwards.
void SRLSessionGoalConfigurationView::startStaggeredDismissAnimation() {
    using namespace ui::AnimationOptions;
    // The toolkit scales every duration and delay by the animation drag coefficient.
    auto minus = minusButton_, plus = plusButton_;
    auto motivation = goalMotivationButton_;
    auto label = goalValueLabelView_;
    auto rise = [](const ui::ViewPtr& v, double by) {
        v->setCenter({v->center().x, v->center().y - by});
        v->setAlpha(0);
    };
    ui::View::animate(0.4, 0, kCurveEaseOut, [&] {
        rise(minus, 20);
        rise(motivation, 20);
    });
    ui::View::animate(0.4, 0, kCurveEaseInOut, [&] { rise(label, 20); });
    ui::View::animate(0.3, 0.1, kCurveEaseInOut, [&] { rise(plus, 18); });
}

}  // namespace stridelo
