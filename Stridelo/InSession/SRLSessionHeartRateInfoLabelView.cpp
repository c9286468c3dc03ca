/*
 * Drives a heart-rate label through its measuring, valid, remeasuring and suspended states. Each
 * accepted reading restarts a timer and makes the state valid; if the timer runs out first, the
 * number is dimmed and a small measuring text pulses. setState is the hub: it rearranges the
 * labels at once or, while the measuring text is still being presented, sets
 * performDelayedValueLabelTransition_ for that presentation's completion to act on. A backlight
 * assertion can be held while the visible label waits for a reading, and a reading, suspension,
 * hiding or destruction gives it up.
 */
#include "Stridelo/InSession/SRLSessionHeartRateInfoLabelView.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "kestros/bundle/Bundle.h"
#include "kestros/fitness/FitnessBundle.h"
#include "kestros/fitness/Fonts.h"
#include "kestros/fitness/Formatting.h"
#include "kestros/health/HealthLog.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/ui/Animation.h"
#include "kestros/ui/Layer.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"
#include "kestros/wlx/WLXSBacklightServices.h"
#include "Stridelo/App/SRLLocalizedString.h"

namespace stridelo {

using kestros::ui::AnimValue;
using kestros::ui::Color;
using kestros::ui::Font;
using kestros::ui::Label;
using kestros::ui::Point;
using kestros::ui::Rect;
using kestros::ui::Size;
using kestros::ui::View;
using kestros::ui::ViewPtr;
namespace fitness = kestros::fitness;

namespace {

bool isLargerDevice() { return kestros::ui::Screen::main().variant() == kestros::ui::DeviceVariant::Regular; }
bool numberingSystemIsLatin() { return fitness::currentNumberingSystemName() == "latn"; }

constexpr const char* kPulseAnimationKey = "PulseAnimation";
// The reason every assertion of the app gives: its bundle identifier.
constexpr const char* kBacklightAssertionReason = "com.quillon.Stridelo";
// The opacity of the number while the label is remeasuring.
constexpr double kRemeasuringValueAlpha = 0.35;

kestros::runloop::Duration seconds(double s) {
    return std::chrono::duration_cast<kestros::runloop::Duration>(std::chrono::duration<double>(s));
}

}  // namespace

// Construction.

std::shared_ptr<SRLSessionHeartRateInfoLabelView> SRLSessionHeartRateInfoLabelView::create(
    const Rect& frame, fitness::MetricColorsPtr colors) {
    auto view = kestros::ui::makeView<SRLSessionHeartRateInfoLabelView>(frame, std::move(colors));
    // setUp makes weak references through shared(), so it has to run after the shared pointer
    // exists and not in the constructor.
    view->setUp();
    return view;
}

void SRLSessionHeartRateInfoLabelView::setUp() {
    SRLSessionInfoLabelView::setUp();
    // Before the status view exists, so that it starts in its own first state.
    setState(SRLSessionHeartRateStateMeasuring);
    statusView_ = fitness::HeartRateStatusView::create("HeartOutline_%03d", kestros::bundle::Bundle::main(), 1);
    // The glyph's own opacity is its beat (and its dimming when suspended); whether it shows at
    // all is the label's, so the label places and fades a holder around it.
    statusViewContainer_ = View::create(Rect{});
    statusViewContainer_->setUserInteractionEnabled(false);
    // The holder stays invisible until animateToShortDescription fades it in at its place.
    statusViewContainer_->setAlpha(0);
    statusView_->setFrame(Rect{});
    statusViewContainer_->addSubview(statusView_);
    addSubview(statusViewContainer_);
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    std::weak_ptr<SRLSessionHeartRateInfoLabelView> weak =
        std::static_pointer_cast<SRLSessionHeartRateInfoLabelView>(shared());
    // Both observers are registered through a weak reference, so that listening does not keep the
    // view alive. Suspending removes the pulses; resuming starts only the one that fits the state
    // at that moment.
    suspendToken_ = center.addWeakObserver<SRLSessionHeartRateInfoLabelView>(
        weak, fitness::kSuspendAnimationsNotification, nullptr,
        [](SRLSessionHeartRateInfoLabelView& v, const kestros::notify::Notification&) { v.stopAnimations(); });
    resumeToken_ = center.addWeakObserver<SRLSessionHeartRateInfoLabelView>(
        weak, fitness::kResumeAnimationsNotification, nullptr,
        [](SRLSessionHeartRateInfoLabelView& v, const kestros::notify::Notification&) { v.restartPulsing(); });
}

SRLSessionHeartRateInfoLabelView::~SRLSessionHeartRateInfoLabelView() {
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    center.removeObserver(suspendToken_);
    center.removeObserver(resumeToken_);
    // A label that has had no reading has no timer, and one that is not waiting may have no
    // assertion, hence the checks.
    if (remeasureTimer_) remeasureTimer_->invalidate();
    if (backlightAssertion_) backlightAssertion_->invalidate();
}

// Readings and suspension.

void SRLSessionHeartRateInfoLabelView::updateWithLabelDataBinding(const SRLSessionLabelDataBindingPtr& binding,
                                                                  double heartRate) {
    // While suspended a reading is dropped whole: the binding, the glyph, the timer and the state
    // stay as they are.
    if (updatesSuspended_) return;
    // The interval counts from the latest reading: one at 3 s cancels the timer begun at 0 s, and
    // the wait starts over.
    if (remeasureTimer_) remeasureTimer_->invalidate();
    std::weak_ptr<SRLSessionHeartRateInfoLabelView> weak =
        std::static_pointer_cast<SRLSessionHeartRateInfoLabelView>(shared());
    // The view owns the timer, so its callback refers back weakly; a strong capture would form a
    // cycle.
    remeasureTimer_ = kestros::runloop::Timer::create(seconds(kRemeasureInterval), {}, [weak](kestros::runloop::Timer&) {
        if (auto self = weak.lock()) self->remeasureTimerFired();
    });
    kestros::runloop::RunLoop::current()->addTimer(remeasureTimer_, kestros::runloop::kCommonModes);
    if (binding) binding->updateWithHeartRate(heartRate);
    statusView_->setHeartRate(heartRate);
    setState(SRLSessionHeartRateStateValid);
    // setState returns early when the state is already valid, so layout is requested here as well:
    // a change from 99 to 100 alters the width of the number.
    setNeedsLayout();
}

// Suspension does not cancel a running timer, so it can still fire then. In that case the
// placeholder replaces the outdated number and the state stays suspended.
void SRLSessionHeartRateInfoLabelView::remeasureTimerFired() {
    remeasureTimer_.reset();
    if (updatesSuspended_)
        updateLabelForMissingHeartRateInSuspendedState();
    else
        setState(SRLSessionHeartRateStateRemeasuring);
}

void SRLSessionHeartRateInfoLabelView::updateLabelForMissingHeartRateInSuspendedState() {
    setText(SRLLocalizedString("HEARTRATE_NOVALUE"));
}

void SRLSessionHeartRateInfoLabelView::setUpdatesSuspended(bool suspended) {
    updatesSuspended_ = suspended;
    if (suspended) {
        // Tested before setState overwrites state_. A number from a valid state stays on screen
        // until the timer fires; in the other states there is no current number, so the
        // placeholder is set at once.
        if (state_ != SRLSessionHeartRateStateValid && state_ != SRLSessionHeartRateStateValidAlternate)
            updateLabelForMissingHeartRateInSuspendedState();
        setState(SRLSessionHeartRateStateSuspended);
    } else {
        // The text kept through the suspension may be old, so it counts as remeasuring until the
        // next reading arrives.
        setState(SRLSessionHeartRateStateRemeasuring);
    }
}

// States.

void SRLSessionHeartRateInfoLabelView::setState(uint32_t newState) {
    // Dropping repeats matters because each reading sets the valid state; without this, a steady
    // stream of readings would start the value transition again and again.
    if (newState == state_) return;
    const uint32_t oldState = state_;
    state_ = newState;
    if (statusView_) statusView_->setState(newState);
    switch (newState) {
        case SRLSessionHeartRateStateMeasuring:
            // A value transition put off earlier no longer applies, since there is no value to
            // hand over to.
            performDelayedValueLabelTransition_ = false;
            measuringLabel()->setHidden(false);
            // In this state the value view is the measuring label itself: it stays hidden until
            // the large description hands over to it.
            valueLabelView()->setHidden(true);
            shortDescriptionLabelView()->setHidden(true);
            if (isShowing_) takeBacklightAssertion();
            break;
        case SRLSessionHeartRateStateValid:
        case SRLSessionHeartRateStateValidAlternate:
        // Suspension takes the same path as a reading because it also ends the wait: the number or
        // the placeholder comes forward and the backlight assertion is given up.
        case SRLSessionHeartRateStateSuspended:
            transitionToValidDataState(newState, oldState);
            break;
        case SRLSessionHeartRateStateRemeasuring:
            baseValueLabelView()->setAlpha(kRemeasuringValueAlpha);
            // During the presentation the change waits for its completion. Under the large
            // description the labels are not rearranged, and otherwise the remeasuring form
            // appears at once.
            if (isPresentingMeasuringLabel_)
                performDelayedValueLabelTransition_ = true;
            else if (!isShowingLargeDescription())
                updateForRemeasuringState();
            // Only the loss of a valid reading takes an assertion here. On resuming from
            // suspension oldState is the suspended state, so none is taken.
            if (oldState == SRLSessionHeartRateStateValid && isShowing_) takeBacklightAssertion();
            break;
        default:
            break;
    }
}

void SRLSessionHeartRateInfoLabelView::transitionToValidDataState(uint32_t newState, uint32_t oldState) {
    (void)newState;
    // Coming back from remeasuring, the number needs no transition: its opacity and the main
    // description line are restored. From other states the number has to take over from the
    // measuring text, now or when the running presentation ends; under the large description
    // nothing moves.
    if (oldState == SRLSessionHeartRateStateRemeasuring) {
        longDescriptionLabelView()->showMainLabelAnimated(true);
        baseValueLabelView()->setAlpha(1.0);
    } else if (isPresentingMeasuringLabel_) {
        performDelayedValueLabelTransition_ = true;
    } else if (!isShowingLargeDescription()) {
        animateSamplingLabelToValueLabelTransition();
    }
    // Runs after each branch, including a postponed transition: the wait is over even if the
    // labels have not caught up yet.
    releaseBacklightAssertion();
}

// Sets the whole remeasuring form instead of relying on an earlier one, because it is also called
// when a value transition ends after the state changed on the way.
void SRLSessionHeartRateInfoLabelView::updateForRemeasuringState() {
    if (measuringLabel_) measuringLabel_->setHidden(true);
    baseValueLabelView()->setHidden(false);
    shortDescriptionLabelView()->setHidden(false);
    longDescriptionLabelView()->showSecondaryLabelAnimated(true);
    // pulseLabel ignores null, so a small label that has not been made yet does no harm here.
    pulseLabel(measuringLabelSmall_);
}

// Hands over from the measuring text to the number and its unit. The text fades out by itself
// while the base class runs the move to the short form. The measuring label may already be gone,
// for instance when a valid label is suspended, so the fade copes with null.
void SRLSessionHeartRateInfoLabelView::animateSamplingLabelToValueLabelTransition() {
    // The toolkit stretches the duration by its animation drag factor.
    LabelPtr measuring = measuringLabel_;
    std::weak_ptr<SRLSessionHeartRateInfoLabelView> weak =
        std::static_pointer_cast<SRLSessionHeartRateInfoLabelView>(shared());
    View::animate(
        0.3, 0, 0,
        [measuring] {
            if (measuring) measuring->setAlpha(0);
        },
        // Weakly: the fade's own layer holds this completion until the fade ends.
        [weak, weakMeasuring = std::weak_ptr<Label>(measuring)](bool) {
            auto measuring = weakMeasuring.lock();
            if (!measuring) return;
            // Once the faded label is dropped, measuringLabel() makes a fresh one at need. The
            // pointers are compared because two fades can overlap, and the later one must not
            // clear a label made since.
            measuring->removeFromSuperview();
            if (auto self = weak.lock())
                if (self->measuringLabel_ == measuring) self->measuringLabel_.reset();
        });
    baseValueLabelView()->setHidden(false);
    shortDescriptionLabelView()->setHidden(false);
    SRLSessionInfoLabelView::animateToShortDescription(1, false, [weak] {
        auto self = weak.lock();
        // The state is read when the move ends, not when it began, so a timer that fired in
        // between takes effect now.
        if (self && self->state_ == SRLSessionHeartRateStateRemeasuring) self->updateForRemeasuringState();
    });
}

// The large description and the entry transition.

void SRLSessionHeartRateInfoLabelView::setDisplayLargeLongDescription(bool large, bool animated) {
    (void)animated;
    // Ends a pulse left from an earlier presentation, which would otherwise compete with the
    // coming transition for the label's opacity.
    if (measuringLabel_) measuringLabel_->layer()->removeAllAnimations();
    setIsShowingLargeDescription(large);
    if (!large && state_ == SRLSessionHeartRateStateMeasuring) {
        measuringLabel()->setHidden(false);
        // Until the completion clears this flag, setState only notes that a value transition is
        // due; running it now would disturb labels that are still moving.
        isPresentingMeasuringLabel_ = true;
        std::weak_ptr<SRLSessionHeartRateInfoLabelView> weak =
            std::static_pointer_cast<SRLSessionHeartRateInfoLabelView>(shared());
        SRLSessionInfoLabelView::animateToShortDescription(0, true, [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->isPresentingMeasuringLabel_ = false;
            // A change that arrived during the presentation is carried out now; otherwise the wait
            // goes on and the text starts to pulse. If that change was to remeasuring, the value
            // transition still runs first and its own completion then applies the remeasuring
            // form.
            if (self->performDelayedValueLabelTransition_) {
                self->performDelayedValueLabelTransition_ = false;
                self->animateSamplingLabelToValueLabelTransition();
            } else {
                self->pulseLabel(self->measuringLabel_);
            }
        });
        return;
    }
    // The glyph belongs to the short form, and animateToShortDescription fades it in again.
    statusViewContainer_->setAlpha(0);
    // Always animated: the label's own transitions carry every change of form.
    SRLSessionInfoLabelView::setDisplayLargeLongDescription(large, true);
}

void SRLSessionHeartRateInfoLabelView::animateToShortDescription(int64_t direction, bool animateLongDescriptionLabel,
                                                                 double delay, double duration,
                                                                 Completion completion) {
    SRLSessionInfoLabelView::animateToShortDescription(direction, animateLongDescriptionLabel, delay, duration,
                                                       std::move(completion));
    // The glyph travels to this resting frame from outside. Direction 0 starts it above the view's
    // top edge, where a height of 20 gives y = -20; other directions start it at the superview's
    // bottom edge.
    const Rect f = statusViewFrame();
    Rect start = f;
    if (direction != 0) {
        auto super = superview();
        // The superview's bottom edge is expressed in this view's coordinates: for a view 60
        // points down in a superview 200 high, y is 140. Without a superview the view's own height
        // serves.
        const double bottom =
            super ? convertPointFrom(Point{0, super->bounds().height()}, super.get()).y : bounds().height();
        start.origin.y = bottom;
        // Added after the base class has received its delay, so only the glyph starts a tenth of a
        // second later.
        delay += 0.1;
    } else {
        start.origin.y = -f.height();
    }
    auto status = statusViewContainer_;
    // Placed without animation, so that an enclosing animation does not turn the jump to the start
    // into a visible move.
    View::performWithoutAnimation([&] { setStatusViewFrame(start); });
    View::animate(duration, delay, kestros::ui::AnimationOptions::kCurveEaseInOut, [status, f] {
        // start and f differ only in their origin, so moving the holder is enough;
        // setStatusViewFrame has already given the glyph inside its size.
        status->setFrame(f);
        status->setAlpha(1.0);
    });
}

// Pulsing.

void SRLSessionHeartRateInfoLabelView::pulseLabel(const LabelPtr& label) {
    if (!label) return;
    // One full beat takes 3 s before any stretching: 1.5 s down to an opacity of 0.3 and 1.5 s
    // back. It repeats without end, so the code that leaves the waiting form has to remove it or
    // the label.
    auto pulse = std::make_shared<kestros::ui::BasicAnimation>();
    pulse->keyPath = kestros::ui::keys::kOpacity;
    pulse->to = AnimValue{0.3};
    // The layer stretches the duration by the animation drag factor.
    pulse->duration = 1.5;
    pulse->autoreverses = true;
    pulse->repeatCount = std::numeric_limits<double>::infinity();
    pulse->timing = kestros::ui::TimingFunction(kestros::ui::Curve::EaseInOut);
    label->layer()->addAnimation(pulse, kPulseAnimationKey);
}

void SRLSessionHeartRateInfoLabelView::restartPulsing() {
    KESTROS_HEALTH_LOG(kestros::health::kHealthLogLevelInfo, "[WRKT] Starting animations in HR label");
    // Only the two waiting states pulse. Measuring goes through measuringLabel(), which makes the
    // label if it is missing.
    if (state_ == SRLSessionHeartRateStateRemeasuring)
        pulseLabel(measuringLabelSmall_);
    else if (state_ == SRLSessionHeartRateStateMeasuring)
        pulseLabel(measuringLabel());
}

void SRLSessionHeartRateInfoLabelView::stopAnimations() {
    // The members are tested directly, because measuringLabel() would create and add a label just
    // to stop its animations.
    if (measuringLabel_) measuringLabel_->layer()->removeAllAnimations();
    if (measuringLabelSmall_) measuringLabelSmall_->layer()->removeAllAnimations();
    KESTROS_HEALTH_LOG(kestros::health::kHealthLogLevelInfo, "[WRKT] Stopping animations in HR label");
}

// Labels and frames.

SRLSessionInfoLabelView::LabelPtr SRLSessionHeartRateInfoLabelView::measuringLabel() {
    if (!measuringLabel_) {
        measuringLabel_ = Label::create(Rect{});
        measuringLabel_->setFont(fitness::mediumFont(isLargerDevice() ? 17 : 15));
        measuringLabel_->setTextColor(Color::whiteColor());
        measuringLabel_->setText(SRLLocalizedString("HEARTRATE_MEASURING_WITHELLIPSIS"));
        addSubview(measuringLabel_);
        // Sized last, when font and text are set, because valueLabelFrame() takes the size from
        // the label's frame.
        measuringLabel_->sizeToFit();
    }
    return measuringLabel_;
}

SRLSessionInfoLabelView::LabelPtr SRLSessionHeartRateInfoLabelView::descriptionSecondaryLabel() {
    // Unlike measuringLabel(), this does not add the label to the view; placing it is left to the
    // caller.
    if (!measuringLabelSmall_) {
        measuringLabelSmall_ = Label::create(Rect{});
        measuringLabelSmall_->setFont(Font::system(isLargerDevice() ? 17 : 15));
        measuringLabelSmall_->setTextColor(Color::whiteColor());
        measuringLabelSmall_->setText(SRLLocalizedString("HEARTRATE_MEASURING"));
        measuringLabelSmall_->setBackgroundColor(Color::clear());
    }
    return measuringLabelSmall_;
}

// Which view stands for the value depends on the state, so code that must reach the number itself
// calls baseValueLabelView().
ViewPtr SRLSessionHeartRateInfoLabelView::valueLabelView() {
    if (state_ == SRLSessionHeartRateStateMeasuring) return measuringLabel();
    return baseValueLabelView();
}

double SRLSessionHeartRateInfoLabelView::valueLabelViewAlphaWhenShowing() {
    // Repeats the opacity that setState gives the number, so that showing it again while
    // remeasuring does not undo the dimming.
    return state_ == SRLSessionHeartRateStateRemeasuring ? kRemeasuringValueAlpha : 1.0;
}

Rect SRLSessionHeartRateInfoLabelView::valueLabelFrame() {
    if (state_ != SRLSessionHeartRateStateMeasuring) return SRLSessionInfoLabelView::valueLabelFrame();
    auto label = measuringLabel();
    const Size size = label->frame().size;
    // The measuring text stands on the long description where that comes to rest: the small
    // line at the bottom. Its frame of the moment may still be the large one (the presentation
    // computes this frame before the line moves down), which would put the text above the page,
    // under the goal ring.
    const Rect target = smallLongDescriptionTargetFrame();
    // A target without height gives no resting place to use, so the line's present frame serves
    // instead.
    const double top = target.height() > 0 ? target.minY() : longDescriptionLabelView()->frame().minY();
    const double y = roundToPixel(top - size.height);
    double x = leftOffsetForLabel(*label);
    // Mirrors the offset in the view's width: for a view 150 wide, an offset of 4 and a text 60
    // wide, x is 150 - 4 - 60 = 86.
    if (isLayoutRightToLeft()) x = bounds().width() - x - size.width;
    return {x, y, size.width, size.height};
}

Rect SRLSessionHeartRateInfoLabelView::shortDescriptionFrameWithValueLabelFrame(const Rect& valueFrame) {
    Rect s = SRLSessionInfoLabelView::shortDescriptionFrameWithValueLabelFrame(valueFrame);
    // statusViewFrame() reads only the vertical edges of this frame, so it makes the same 2-point
    // shift for the glyph itself.
    if (!numberingSystemIsLatin()) s.origin.x -= 2;
    return s;
}

Rect SRLSessionHeartRateInfoLabelView::statusViewFrame() {
    const Rect v = valueLabelFrame();
    const Rect s = shortDescriptionFrameWithValueLabelFrame(v);
    double b = 0;
    // b is the space below the unit's last baseline. Subtracting it makes the Latin gap count from
    // the baseline and not from the label's lower edge; without a unit label it is 0.
    if (auto& unit = shortDescriptionLabel()) b = unit->bounds().height() - unit->lastBaseline();
    const Size fit = statusView_->sizeThatFits(bounds().size);
    const bool large = isLargerDevice();
    const double g = large ? 3.5 : 3.0;
    // With the smaller gap of 3, a value ending at 50 puts the glyph at 50 + 3 - 2 = 51. Right to
    // left it goes before the value: a start of 100 and a glyph 12 wide give 100 - 3 + 2 - 12 =
    // 87.
    double x = isLayoutRightToLeft() ? v.minX() - g + 2 - fit.width : v.maxX() + g - 2;
    const double d = large ? 7.5 : 6.0;
    double y;
    // Latin digits put the glyph at the unit's foot, others above the unit. With d = 6 and b = 4,
    // a lower edge of 40 gives y = 42, while an upper edge of 30 gives y = 18.
    if (numberingSystemIsLatin()) {
        y = s.maxY() + d - b;
    } else {
        y = s.minY() - d - b - 2;
        x -= 2;
    }
    return {x, y, fit.width, fit.height};
}

void SRLSessionHeartRateInfoLabelView::layoutSubviews() {
    SRLSessionInfoLabelView::layoutSubviews();
    // While a transition runs the base holds its layout back; the glyph waits with it.
    if (!isPerformingAnimation()) setStatusViewFrame(statusViewFrame());
}

void SRLSessionHeartRateInfoLabelView::setStatusViewFrame(const Rect& frame) {
    // Outside the final move in animateToShortDescription, place the glyph through this method,
    // which keeps holder and glyph the same size. The glyph is resized without animation, so an
    // enclosing animation applies to the holder alone.
    statusViewContainer_->setFrame(frame);
    View::performWithoutAnimation([&] { statusView_->setFrame({0, 0, frame.width(), frame.height()}); });
}

// Visibility and the display.

void SRLSessionHeartRateInfoLabelView::viewDidShow() {
    isShowing_ = true;
    // setState takes an assertion only while the view shows, so a wait that began out of sight
    // gets its assertion here.
    if (state_ == SRLSessionHeartRateStateMeasuring || state_ == SRLSessionHeartRateStateRemeasuring ||
        state_ == SRLSessionHeartRateStateNoChange)
        takeBacklightAssertion();
}

void SRLSessionHeartRateInfoLabelView::viewDidHide() {
    // Clearing the flag also keeps later state changes from taking an assertion while the view is
    // hidden.
    isShowing_ = false;
    releaseBacklightAssertion();
}

void SRLSessionHeartRateInfoLabelView::takeBacklightAssertion() {
    // One the shell has ended (its time-out block may still be on its way) holds nothing.
    if (backlightAssertion_ && !backlightAssertion_->isValid()) backlightAssertion_.reset();
    // An assertion that is still valid is tickled and kept, so the view holds no more than one at
    // a time.
    if (backlightAssertion_) {
        KESTROS_HEALTH_LOG(kestros::health::kHealthLogLevelInfo, "[WRKT] Tickling backlight assertion for HR");
        backlightAssertion_->tickle();
        return;
    }
    KESTROS_HEALTH_LOG(kestros::health::kHealthLogLevelInfo, "[WRKT] Creating new backlight assertion for HR");
    std::weak_ptr<SRLSessionHeartRateInfoLabelView> weak =
        std::static_pointer_cast<SRLSessionHeartRateInfoLabelView>(shared());
    // The block learns its own assertion once it exists: a late time-out releases only that one,
    // never a newer hold taken after it.
    auto own = std::make_shared<std::weak_ptr<kestros::wlx::WLXSBacklightAssertion>>();
    backlightAssertion_ = kestros::wlx::WLXSBacklightAssertion::create(
        kBacklightAssertionReason, kestros::wlx::kWLXSMainDisplayBacklight, /*willPreventDim=*/true,
        /*willPreventScreenOff=*/true, /*willPreventGestures=*/false, kBacklightAssertionTimeout, [weak, own] {
            KESTROS_HEALTH_LOG(kestros::health::kHealthLogLevelInfo, "[WRKT] Backlight assertion for HR timed out");
            auto self = weak.lock();
            if (!self || !self->backlightAssertion_) return;
            if (self->backlightAssertion_ == own->lock()) self->releaseBacklightAssertion();
        });
    *own = backlightAssertion_;
}

void SRLSessionHeartRateInfoLabelView::releaseBacklightAssertion() {
    if (!backlightAssertion_) return;
    KESTROS_HEALTH_LOG(kestros::health::kHealthLogLevelInfo, "[WRKT] Releasing backlight assertion for HR");
    // The member is emptied before the assertion is invalidated, so a callback that came back here
    // during that call would find nothing left to release.
    auto assertion = std::move(backlightAssertion_);
    backlightAssertion_.reset();
    assertion->invalidate();
}

}  // namespace stridelo
