// The heart-rate label: measuring, readings and the 30 s remeasure timer, suspension, the display
// held on while it waits on screen, the delayed switch from the measuring text to the number, the
// pulsing and the heart glyph's place.

#include <gtest/gtest.h>

#include "kestros/fitness/FitnessBundle.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Window.h"
#include "Stridelo/InSession/SRLSessionHeartLabelRateDataBinding.h"
#include "Stridelo/InSession/SRLSessionHeartRateInfoLabelView.h"
#include "Stridelo/InSession/tests/LabelsTestSupport.h"

namespace stridelo {
namespace {

using kestros::fitness::MetricColors;
using kestros::ui::Rect;
using Calls = std::vector<std::string>;

// One entry as FakeBacklightService::takeAssertion writes it: reason, display, the dim, screenOff
// and gestures flags run together without spaces, then the time-out in seconds. The assertion's
// key is left out, so the same text matches every new hold.
const char* const kTake = "take com.quillon.Stridelo MainDisplay truetruefalse 30";

class LabelsHeartRateTest : public labelstest::LabelsTest {
protected:
    // The base comes first, since it sets the bundle, the language and the backlight service that
    // the view may use from its creation on. The binding has the view as its target, so a reading
    // can travel from the view to the binding and back as text.
    void SetUp() override {
        LabelsTest::SetUp();
        window = kestros::ui::Window::create();
        view = SRLSessionHeartRateInfoLabelView::create({0, 0, 156, 90}, MetricColors::heartRateColors());
        view->setLongDescription("HEART RATE");
        view->setShortDescription("BPM");
        window->addSubview(view);
        binding = SRLSessionHeartLabelRateDataBinding::create();
        binding->addTargetView(view);
    }
    // The view, window and binding go before the base class ends the backlight connection.
    // view.reset() alone frees nothing, because the window and the binding still hold the view; it
    // can only go once all three are dropped.
    void TearDown() override {
        view.reset();
        window.reset();
        binding.reset();
        LabelsTest::TearDown();
    }
    // The reading enters through the view and not the binding, so the view's state decides first
    // whether the binding gets the value at all. While suspended, for example, a reading of 99
    // leaves the binding at 64.
    void reading(double bpm) { view->updateWithLabelDataBinding(binding, bpm); }
    // A null label counts as not pulsing, so an EXPECT_FALSE on this says something about the
    // animation only where the label is known to exist.
    bool pulsing(const SRLSessionInfoLabelView::LabelPtr& label) {
        return label && label->layer()->animation("PulseAnimation") != nullptr;
    }

    std::shared_ptr<kestros::ui::Window> window;
    std::shared_ptr<SRLSessionHeartRateInfoLabelView> view;
    std::shared_ptr<SRLSessionHeartLabelRateDataBinding> binding;
};

TEST_F(LabelsHeartRateTest, MeasuresUntilTheFirstReadingThenFadesToTheNumber) {
    EXPECT_EQ(view->state(), SRLSessionHeartRateStateMeasuring);
    EXPECT_EQ(view->statusView()->state(), 0u) << "the glyph starts in its own first state";
    EXPECT_EQ(view->statusViewContainer()->alpha(), 0);
    // Held here because the view lets go of its measuring label after the fade, and the check that
    // it has also left its superview needs the object afterwards.
    auto measuring = view->currentMeasuringLabel();
    ASSERT_TRUE(measuring);
    EXPECT_EQ(measuring->text(), "Measuring…");
    EXPECT_EQ(view->valueLabelView(), measuring) << "the measuring text stands where the number goes";
    EXPECT_TRUE(measuring->isHidden());
    EXPECT_TRUE(view->shortDescriptionLabel()->isHidden());
    EXPECT_EQ(view->measuringLabelSmall()->text(), "MEASURING");
    EXPECT_EQ(view->longDescriptionLabelView()->secondaryLabel(), view->measuringLabelSmall());

    // State, glyph, binding and text change at once with the reading; only the visible swap of the
    // labels needs the clock to run.
    reading(72);
    EXPECT_EQ(view->state(), SRLSessionHeartRateStateValid);
    EXPECT_EQ(view->statusView()->state(), 2u);
    EXPECT_EQ(view->statusView()->heartRate(), 72);
    EXPECT_EQ(binding->currentValue(), 72);
    EXPECT_EQ(view->text(), "72") << "the binding set the text";
    ASSERT_TRUE(view->remeasureTimer());
    EXPECT_TRUE(view->remeasureTimer()->isValid());
    runFor(1.0);
    EXPECT_EQ(view->currentMeasuringLabel(), nullptr) << "dropped after the fade";
    EXPECT_EQ(measuring->superview(), nullptr);
    EXPECT_FALSE(view->valueLabel()->isHidden());
    EXPECT_FALSE(view->shortDescriptionLabel()->isHidden());
    EXPECT_EQ(view->valueLabel()->text(), "72");
    EXPECT_EQ(view->statusViewContainer()->alpha(), 1) << "the glyph came in with the number";
}

// On the clock: 80 arrives at 0 s and sets the timer for 30 s, then 82 at 20 s moves it to 50 s.
// At 40 s the state is still valid, which it would not be had the first timer kept running, and at
// 50.1 s the gap is noticed.
TEST_F(LabelsHeartRateTest, ThirtySecondsWithoutAReadingDimTheNumberAndMeasureAgain) {
    reading(80);
    runFor(20);
    reading(82);
    runFor(20);
    EXPECT_EQ(view->state(), SRLSessionHeartRateStateValid) << "20 s apart: the timer restarted";
    runFor(10.1);
    EXPECT_EQ(view->state(), SRLSessionHeartRateStateRemeasuring);
    // The old number stays on screen, dimmed, while the small measuring text takes the place of
    // the name. The next reading undoes both.
    EXPECT_DOUBLE_EQ(view->valueLabel()->alpha(), 0.35);
    EXPECT_EQ(view->valueLabelViewAlphaWhenShowing(), 0.35);
    EXPECT_EQ(view->longDescriptionLabelView()->visibleLabel(), view->measuringLabelSmall());
    EXPECT_TRUE(pulsing(view->measuringLabelSmall()));
    const auto pulse = view->measuringLabelSmall()->layer()->animation("PulseAnimation");
    EXPECT_TRUE(pulse->autoreverses);
    EXPECT_EQ(pulse->duration, 1.5);
    // The pulse has no end of its own, so it runs until something removes it, such as a reading or
    // a notification to suspend animations.
    EXPECT_TRUE(std::isinf(pulse->repeatCount));

    reading(90);
    EXPECT_EQ(view->state(), SRLSessionHeartRateStateValid);
    EXPECT_EQ(view->valueLabel()->alpha(), 1.0);
    EXPECT_EQ(view->longDescriptionLabelView()->visibleLabel(), view->longDescriptionLabelView()->mainLabel());
}

TEST_F(LabelsHeartRateTest, SuspensionShowsNoValueUnlessAReadingIsShownAndIgnoresReadings) {
    // Before any reading: the missing-value text.
    view->setUpdatesSuspended(true);
    EXPECT_EQ(view->state(), SRLSessionHeartRateStateSuspended);
    EXPECT_EQ(view->text(), "--");
    view->setUpdatesSuspended(false);
    // Resuming goes to remeasuring even though no reading has ever come; the first measuring state
    // is not entered again.
    EXPECT_EQ(view->state(), SRLSessionHeartRateStateRemeasuring);

    // With a reading on screen: it stays; readings change nothing, not even the timer.
    reading(64);
    // Both the timer object and its fire time are kept: a reading that replaced the timer would
    // fail the first comparison, and one that only moved it would fail the second.
    const auto timer = view->remeasureTimer();
    const int64_t fireDate = timer->fireMonotonicNanoseconds();
    runFor(5);
    view->setUpdatesSuspended(true);
    EXPECT_EQ(view->text(), "64");
    // Ignored as a whole: the state, the timer, the binding and the glyph all keep what the
    // reading of 64 gave them.
    reading(99);
    EXPECT_EQ(view->state(), SRLSessionHeartRateStateSuspended);
    EXPECT_EQ(view->remeasureTimer(), timer);
    EXPECT_EQ(timer->fireMonotonicNanoseconds(), fireDate);
    EXPECT_EQ(binding->currentValue(), 64);
    EXPECT_EQ(view->statusView()->heartRate(), 64);

    // The timer running out while suspended shows the missing value and keeps the state.
    runFor(25.1);
    EXPECT_EQ(view->state(), SRLSessionHeartRateStateSuspended);
    // The reading of 64 set the timer for 30 s; 5 s passed before the suspension and 25.1 s after
    // it, so it fires at 30.1 s in all. The number is then too old to stay, but the view remains
    // suspended.
    EXPECT_EQ(view->text(), "--");
}

TEST_F(LabelsHeartRateTest, ShowingThePageHoldsTheDisplayOnOnlyWhileWaiting) {
    struct Case {
        uint32_t state;
        bool takes;
    };
    // The states are set while the view is hidden, and the calls so far are thrown away, so what
    // is compared comes from viewDidShow() alone. States 1, 4 and 5 take the display; 2, 3 and 6
    // do not, and hiding the view then sends no release either.
    for (const Case& c : {Case{1, true}, Case{2, false}, Case{3, false}, Case{4, true}, Case{5, true}, Case{6, false}}) {
        SCOPED_TRACE(c.state);
        view->setState(c.state);
        (void)backlightCalls();
        view->viewDidShow();
        EXPECT_TRUE(view->isShowing());
        EXPECT_EQ(backlightCalls(), c.takes ? Calls{kTake} : Calls{});
        view->viewDidHide();
        EXPECT_EQ(backlightCalls(), c.takes ? Calls{"release"} : Calls{});
        EXPECT_EQ(view->backlightAssertion(), nullptr);
    }
}

TEST_F(LabelsHeartRateTest, TheFirstReadingReleasesAndAGapTakesTheDisplayAgainOnce) {
    view->viewDidShow();
    EXPECT_EQ(backlightCalls(), Calls{kTake});
    // A valid reading ends the wait, so the hold goes at once and does not last until its 30 s
    // time-out.
    reading(70);
    EXPECT_EQ(backlightCalls(), Calls{"release"});
    EXPECT_EQ(logCount("[WRKT] Releasing backlight assertion for HR"), 1u);
    runFor(30.1);
    EXPECT_EQ(view->state(), SRLSessionHeartRateStateRemeasuring);
    EXPECT_EQ(backlightCalls(), Calls{kTake});
    // The view is already in this state from the timer. Taking the display on each set, and not on
    // each change, would put a second entry in the list.
    view->setState(SRLSessionHeartRateStateRemeasuring);
    EXPECT_TRUE(backlightCalls().empty()) << "the same state again does nothing";
    EXPECT_EQ(logCount("[WRKT] Creating new backlight assertion for HR"), 2u);

    // Taking it again renews its time-out; the shell's time-out ends it.
    view->viewDidShow();
    EXPECT_EQ(backlightCalls(), Calls{"tickle"});
    EXPECT_EQ(logCount("[WRKT] Tickling backlight assertion for HR"), 1u);
    // This second release in the log comes from the time-out. The service gets no release call for
    // it: the next list holds the new take and nothing before it.
    timeOutBacklightAssertion();
    EXPECT_EQ(logCount("[WRKT] Backlight assertion for HR timed out"), 1u);
    EXPECT_EQ(logCount("[WRKT] Releasing backlight assertion for HR"), 2u);
    EXPECT_EQ(view->backlightAssertion(), nullptr);
    view->viewDidShow();
    EXPECT_EQ(backlightCalls(), Calls{kTake}) << "a new assertion after the time-out";
}

// The switch to the number must not start while the measuring text is still moving in. The reading
// therefore only sets a flag, and the end of the entry clears it and starts the fade, which is why
// the clock runs twice here, 0.5 s for the entry and 1 s for the fade.
TEST_F(LabelsHeartRateTest, AReadingDuringTheMeasuringEntryWaitsForItsEnd) {
    view->setDisplayLargeLongDescription(true, false);
    EXPECT_EQ(view->statusViewContainer()->alpha(), 0);
    view->setDisplayLargeLongDescription(false, true);
    EXPECT_TRUE(view->isPresentingMeasuringLabel());
    auto measuring = view->currentMeasuringLabel();
    EXPECT_FALSE(measuring->isHidden());
    reading(75);
    EXPECT_TRUE(view->performDelayedValueLabelTransition());
    EXPECT_EQ(view->currentMeasuringLabel(), measuring) << "not switched yet";
    runFor(0.5);
    EXPECT_FALSE(view->isPresentingMeasuringLabel());
    EXPECT_FALSE(view->performDelayedValueLabelTransition());
    runFor(1.0);
    EXPECT_EQ(view->currentMeasuringLabel(), nullptr);
    EXPECT_FALSE(view->valueLabel()->isHidden());
    EXPECT_EQ(view->valueLabel()->text(), "75");
}

TEST_F(LabelsHeartRateTest, TheMeasuringTextPulsesAndFollowsTheAnimationNotifications) {
    view->setDisplayLargeLongDescription(false, true);
    runFor(1.0);
    auto measuring = view->currentMeasuringLabel();
    EXPECT_TRUE(pulsing(measuring)) << "pulses once it is in place";

    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    // Posted on the default center, so the view has to be listening there by itself; the test
    // never hands it the message. Suspending removes the pulse and resuming adds it to the same
    // label again.
    center.post(kestros::fitness::kSuspendAnimationsNotification);
    EXPECT_FALSE(pulsing(measuring));
    EXPECT_EQ(logCount("[WRKT] Stopping animations in HR label"), 1u);
    center.post(kestros::fitness::kResumeAnimationsNotification);
    EXPECT_TRUE(pulsing(measuring));
    EXPECT_EQ(logCount("[WRKT] Starting animations in HR label"), 1u);

    reading(70);
    // One second past the 30 s timer, so the view is remeasuring. The large measuring text is gone
    // by now, and the notifications have to act on the small one beside the name.
    runFor(31);
    EXPECT_EQ(view->state(), SRLSessionHeartRateStateRemeasuring);
    center.post(kestros::fitness::kSuspendAnimationsNotification);
    EXPECT_FALSE(pulsing(view->measuringLabelSmall()));
    center.post(kestros::fitness::kResumeAnimationsNotification);
    EXPECT_TRUE(pulsing(view->measuringLabelSmall())) << "the small text pulses in state 4";
}

TEST_F(LabelsHeartRateTest, TheHeartGlyphSitsBesideTheNumberInEveryDirection) {
    reading(120);
    runFor(1.0);
    // Lays the view out in one direction and compares the glyph with a place worked out from the
    // value and unit frames. Left to right, a value ending at x = 80 puts the glyph at 80 + 3.5 -
    // 2 = 81.5. Right to left, a value starting at 76 and a glyph 20 wide give 76 - 3.5 + 2 - 20 =
    // 54.5.
    auto expectGlyph = [&](bool rightToLeft, bool latin) {
        view->setLayoutRightToLeft(rightToLeft);
        view->setNeedsLayout();
        view->layoutIfNeeded();
        const Rect v = view->valueLabelFrame();
        const Rect s = view->shortDescriptionFrameWithValueLabelFrame(v);
        const auto& unit = view->shortDescriptionLabel();
        // The space under the unit's last baseline. With a unit 14 high and its baseline at 11
        // this is 3, so a unit frame ending at y = 20 puts the glyph's top at 20 + 7.5 - 3 = 24.5.
        const double b = unit->bounds().height() - unit->lastBaseline();
        const Rect glyph = view->statusViewContainer()->frame();
        EXPECT_EQ(view->statusView()->frame(), (Rect{{0, 0}, glyph.size})) << "the glyph fills its holder";
        const double w = glyph.width();
        double x = rightToLeft ? v.minX() - 3.5 + 2 - w : v.maxX() + 3.5 - 2;
        double y = s.maxY() + 7.5 - b;
        // Without Latin digits the glyph is measured from the unit's top edge and not its bottom:
        // with b = 3 and a unit starting at y = 20 it lands at 20 - 7.5 - 3 - 2 = 7.5, and 2
        // points further left.
        if (!latin) {
            y = s.minY() - 7.5 - b - 2;
            x -= 2;
        }
        EXPECT_DOUBLE_EQ(glyph.origin.x, x);
        EXPECT_DOUBLE_EQ(glyph.origin.y, y);
        if (rightToLeft) {
            EXPECT_LT(glyph.maxX(), v.minX()) << "left of the number";
        }
        return s;
    };
    const Rect latinUnit = expectGlyph(false, true);
    expectGlyph(true, true);
    // The locale changes under a view that already exists, so its frames must be worked out from
    // the current locale at each layout and not be remembered from its creation.
    setLocale("ar_EG");
    const Rect otherUnit = expectGlyph(false, false);
    EXPECT_DOUBLE_EQ(otherUnit.origin.x, latinUnit.origin.x - 2) << "the unit moves 2 points left too";
}

}  // namespace
}  // namespace stridelo

namespace stridelo {
namespace {

TEST_F(LabelsHeartRateTest, AViewDroppedDuringItsTransitionsGoesWithItsLabels) {
    view->setDisplayLargeLongDescription(false, true);
    reading(100);
    // Taken while the entry runs and a reading waits for its end, the moment when animations and
    // their end blocks are most likely to hold on to the view or its labels.
    std::weak_ptr<SRLSessionHeartRateInfoLabelView> weakView = view;
    std::weak_ptr<kestros::ui::Label> weakMeasuring = view->currentMeasuringLabel();
    binding.reset();  // it holds its target views
    view.reset();
    window.reset();
    EXPECT_TRUE(weakView.expired());
    EXPECT_TRUE(weakMeasuring.expired()) << "no running animation keeps the measuring text";
    runFor(1.0);  // the animations' ends find nothing to finish
}

TEST_F(LabelsHeartRateTest, TheHeartGlyphBeatsThroughTheAppsOutlineFrames) {
    const auto& frames = view->statusView()->frames();
    ASSERT_FALSE(frames.empty()) << "HeartOutline_000 and on are in the app's bundle";
    // The glyph's holder is sized from the image, so a frame of another size would not fit the
    // place laid out for it.
    for (const auto& frame : frames) EXPECT_EQ(frame->size(), frames.front()->size()) << "one size for every frame";
    EXPECT_EQ(view->statusView()->sizeThatFits({}), frames.front()->size());
    reading(72);
    runFor(1.0);
    EXPECT_EQ(view->statusViewContainer()->frame().size, frames.front()->size()) << "placed at the image's size";
    EXPECT_EQ(view->statusView()->image(), frames.front());
}

// The glyph's on-screen opacity: its own (beat included) times its holders' up to the label.
double glyphOpacity(const SRLSessionHeartRateInfoLabelView& view) {
    double opacity = 1;
    for (auto layer = view.statusView()->layer(); layer && layer != view.layer(); layer = layer->superlayer())
        opacity *= layer->presentation().opacity;
    return opacity;
}

TEST_F(LabelsHeartRateTest, TheLargeNameKeepsTheGlyphHiddenWhateverItsStateDoes) {
    view->setDisplayLargeLongDescription(true, false);
    reading(72);
    // Eight looks 0.25 s apart cover two seconds, so a beat that showed the glyph for only part of
    // its cycle would still be likely to be caught.
    for (int i = 0; i < 8; ++i) {
        runFor(0.25);
        EXPECT_EQ(glyphOpacity(*view), 0) << "beating under the large name at " << i * 0.25 + 0.25 << " s";
    }
    view->setUpdatesSuspended(true);
    runFor(0.5);
    EXPECT_EQ(glyphOpacity(*view), 0) << "the suspended dimming does not show it either";
    view->setUpdatesSuspended(false);
    // Resuming leaves the view remeasuring, so a reading is needed to make it valid before the
    // entry is tried.
    reading(80);

    // The entry brings it back.
    view->setDisplayLargeLongDescription(false, true);
    runFor(1.0);
    EXPECT_EQ(view->statusViewContainer()->alpha(), 1);
    // Only a lower bound, since the beat changes the glyph's own opacity and its value depends on
    // where in the beat the clock stops.
    EXPECT_GT(glyphOpacity(*view), 0.5);
}

TEST_F(LabelsHeartRateTest, AnAssertionTheShellEndedIsTakenAfreshAndItsLateEndReleasesNothingNewer) {
    // Ended by the shell, its time-out block not yet run: showing again takes a real hold.
    view->viewDidShow();
    EXPECT_EQ(backlightCalls(), Calls{kTake});
    // Keeping the pointer keeps the ended assertion alive, so the comparison below is between two
    // living objects and not with a reused address.
    auto first = view->backlightAssertion();
    first->noteEndedByService(true);
    view->viewDidShow();
    EXPECT_NE(view->backlightAssertion(), first);
    // Reading the calls also drains the queues, which lets the first assertion's late block run.
    // The validity check has to come after this.
    EXPECT_EQ(backlightCalls(), Calls{kTake}) << "taken, not tickled";
    EXPECT_EQ(logCount("[WRKT] Tickling backlight assertion for HR"), 0u);
    ASSERT_TRUE(view->backlightAssertion());
    EXPECT_TRUE(view->backlightAssertion()->isValid()) << "the first one's late block left the new hold alone";

    // Ended, then hidden and shown again before its block ran: the new hold survives the block.
    view->viewDidHide();
    (void)backlightCalls();
    view->viewDidShow();
    auto second = view->backlightAssertion();
    second->noteEndedByService(true);
    view->viewDidHide();
    view->viewDidShow();
    auto third = view->backlightAssertion();
    ASSERT_TRUE(third);
    EXPECT_NE(third, second);
    // One take for the second hold and one for the third. Hiding the view sent no release for the
    // second, as the service had already ended it.
    EXPECT_EQ(backlightCalls(), (Calls{kTake, kTake})) << "no release of the newer hold";
    EXPECT_EQ(view->backlightAssertion(), third);
    EXPECT_TRUE(third->isValid());
    // One for each ended assertion: its late block still logs, though it no longer touches the
    // hold the view has by then.
    EXPECT_EQ(logCount("[WRKT] Backlight assertion for HR timed out"), 2u);
}

}  // namespace
}  // namespace stridelo
