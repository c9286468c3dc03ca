// The touch-accuracy screen: the target moved from position to position, taps counted by where
// they began, the two time-outs with the no-input sheet, the power requirement and the records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "PeltoDiagnostics/Interactive/DAInteractiveTests.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "PeltoDiagnostics/TestFramework/DAAlertSheetController.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "PeltoDiagnostics/TestScreens/DATouchAccuracyTarget.h"
#include "PeltoDiagnostics/TestScreens/DATouchAccuracyViewController.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/PowerSource.h"
#include "kestros/device/Registry.h"
#include "kestros/dwx/DWXCallCenterClient.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"

#include "ScreenTestSupport.h"

namespace diagnostics {
namespace {

using screentests::FullScreenTest;
using screentests::keep;
namespace fs = std::filesystem;
namespace ui = kestros::ui;
using kestros::plist::Value;
using std::chrono::milliseconds;

using std::chrono::seconds;

// Builds the "positions" parameter, one dictionary per point with the keys "xPos" and "yPos". The
// points are target centres, not corners: with a 40 by 40 block, {100, 120} gives a target whose
// frame starts at (80, 100).
Value positions(std::vector<ui::Point> points) {
    std::vector<Value> list;
    for (auto p : points) list.push_back(Value::dictionary({{"xPos", Value(p.x)}, {"yPos", Value(p.y)}}));
    return Value::array(std::move(list));
}

// Parameters for a target of 40 by 40 with the given centres. The entries in `more` go after the
// three fixed ones, which is how a test adds a time-out or the power requirement.
Value accuracyParameters(std::vector<ui::Point> points, std::vector<kestros::plist::Entry> more = {}) {
    std::vector<kestros::plist::Entry> entries = {
        {"blockWidth", Value(40.0)}, {"blockHeight", Value(40.0)}, {"positions", positions(std::move(points))}};
    for (auto& e : more) entries.push_back(std::move(e));
    return Value::dictionary(std::move(entries));
}

// Holds one run of the screen at a time. A test may call make() several times, each call replacing
// the operation and the screen of the one before. Touches go through the window, while outcomes
// are read from both the screen and the operation's result.
class TouchAccuracyScreenTest : public FullScreenTest {
protected:
    // Members would otherwise live until the fixture itself is destroyed, which is after TearDown.
    // Resetting them first means the fixture lets go of the screen while the log capture, the
    // resources path and the call centre client are still as SetUp left them.
    void TearDown() override {
        screen.reset();
        window.reset();
        test.reset();
        FullScreenTest::TearDown();
    }
    // Starts a run. When the start is refused, initWithTest gives no screen, so `screen` is null
    // and no new window is made. A test must check `screen` before it uses the target or sends
    // touches; the operation can be read either way.
    void make(Value parameters) {
        test = std::make_shared<DATestViewOperation>();
        test->setParameters(std::move(parameters));
        // The result has to be in place before the screen is created, because a refused start ends
        // the test inside initWithTest and writes its status there.
        test->setTestResult(DATestResult::resultsWithPredicates(Value::null(), kDATouchAccuracyTestID));
        screen = DATouchAccuracyViewController::initWithTest(test, true);
        if (!screen) return;
        window = ui::Window::create();
        window->setRootViewController(screen);
        window->makeKeyAndVisible();
        drain();
    }
    // The centre at this moment. The target moves after a counted tap, so a test that compares a
    // record with the target must keep this value from before the touch.
    ui::Point target() const { return screen->targetView()->center(); }
    // One whole touch by finger 1. The Moved phase is sent just when the two points differ, so a
    // plain tap is Began then Ended at the same place.
    void touch(ui::Point began, ui::Point ended) {
        window->sendTouch(1, ui::TouchPhase::Began, began);
        if (!(began == ended)) window->sendTouch(1, ui::TouchPhase::Moved, ended);
        window->sendTouch(1, ui::TouchPhase::Ended, ended);
        drain();
    }
    // A hit 10 right and 15 down of the target's top-left corner.
    void hit() {
        // The frame is read anew on each call, since the target has moved since the last tap. With
        // the centre at (100, 120) the frame starts at (80, 100) and the touch lands at (90, 115).
        // That is off the centre, so a record that mixed up tap and target would show.
        const ui::Rect f = screen->targetView()->frame();
        touch({f.origin.x + 10, f.origin.y + 15}, {f.origin.x + 10, f.origin.y + 15});
    }
    // A miss far from wherever the target is.
    void miss() {
        const ui::Point t = target();
        // Each axis picks the side away from the target. A centre of (30, 30) gives (140, 180),
        // and (100, 120) gives (10, 10). Across the switch at 78 the x distance stays above 60,
        // and across 97 the y distance stays above 80, far more than the 20 a 40 by 40 target
        // reaches from its centre.
        const ui::Point p{t.x < 78 ? 140.0 : 10.0, t.y < 97 ? 180.0 : 10.0};
        touch(p, p);
    }
    // Call this after an ending that leaves records. The endings with status -1 and -2 leave the
    // data an empty dictionary, so there is no "allTaps" to dereference.
    Value taps() const { return *test->testResult()->data().getArray("allTaps"); }

    // Kept apart from the screen so that the status and data can be read even when no screen was
    // created.
    std::shared_ptr<DATestViewOperation> test;
    std::shared_ptr<DATouchAccuracyViewController> screen;
    ui::WindowPtr window;
};

TEST_F(TouchAccuracyScreenTest, ATapIsRecordedWhereItBeganAgainstTheTargetsCentre) {
    // With a single position, the first counted tap also ends the test.
    make(accuracyParameters({{100, 120}}));
    ASSERT_TRUE(screen);
    // The centre less half the block: 100 - 20 = 80 and 120 - 20 = 100.
    EXPECT_EQ(screen->targetView()->frame(), (ui::Rect{80, 100, 40, 40}));
    EXPECT_EQ(screen->targetView()->layer()->borderWidth(), 1.5);
    EXPECT_EQ(screen->view()->backgroundColor(), ui::Color::whiteColor());
    touch({90, 115}, {150, 190});  // began on the target, ended elsewhere: a hit
    ASSERT_TRUE(test->finishRequested());
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    const Value data = test->testResult()->data();
    EXPECT_EQ(data.getDouble("displayResX"), ui::Screen::main().bounds().size.width);
    EXPECT_EQ(data.getDouble("displayResY"), ui::Screen::main().bounds().size.height);
    EXPECT_TRUE(data.contains("isCharging"));
    EXPECT_TRUE(data.contains("isPluggedIntoPower"));
    EXPECT_TRUE(data.getDictionary("temperatureData"));
    ASSERT_EQ(taps().size(), 1u);
    // The record holds 90 and 115, where the finger came down, and not 150 and 190, where it
    // lifted.
    EXPECT_EQ(taps()[size_t(0)], Value::dictionary({{"tapX", Value(90.0)},
                                                    {"tapY", Value(115.0)},
                                                    {"targetX", Value(100.0)},
                                                    {"targetY", Value(120.0)},
                                                    {"hit", Value(true)}}));
    // The screen is done: no timer, no backlight assertion.
    EXPECT_FALSE(screen->hasTimeoutTimer());
    EXPECT_FALSE(screen->backlightAssertion());
}

TEST_F(TouchAccuracyScreenTest, ATapThatBeganOffTheTargetIsAMissWhereverItEnded) {
    // Two positions, so that the miss leaves the test running and there is somewhere for the
    // target to move to.
    make(accuracyParameters({{100, 120}, {40, 40}}));
    ASSERT_TRUE(screen);
    // The positions are shown in a random order, so the first target may be either point. Its
    // centre is kept here because the touch below moves the target.
    const ui::Point first = target();
    // (10, 10) is outside the target in either order: around (40, 40) it covers 20 to 60 on both
    // axes, and around (100, 120) it starts at (80, 100).
    touch({10, 10}, first);  // ends on the target
    EXPECT_EQ(screen->badTaps(), 1);
    EXPECT_EQ(screen->goodTaps(), 0);
    EXPECT_FALSE(target() == first) << "the target moved on";
    ASSERT_EQ(screen->allResults().size(), 1u);
    EXPECT_EQ(screen->allResults()[0], Value::dictionary({{"tapX", Value(10.0)},
                                                          {"tapY", Value(10.0)},
                                                          {"targetX", Value(first.x)},
                                                          {"targetY", Value(first.y)},
                                                          {"hit", Value(false)}}));
    hit();
    // One miss is enough for status 1, even though the last tap was a hit. Status 0 needs a hit at
    // every position.
    EXPECT_EQ(test->testResult()->testStatus(), 1);
    EXPECT_EQ(taps().size(), 2u);
}

TEST_F(TouchAccuracyScreenTest, AWhileATapIsInProgressATouchOnTheOtherElementCountsForNothing) {
    make(accuracyParameters({{100, 120}, {40, 40}}));
    ASSERT_TRUE(screen);
    const ui::Rect f = screen->targetView()->frame();
    // The centre's x is 100 or 40, depending on the order. For 100 the point is (10, 10); for 40
    // it is (150, 190), well clear of a target that ends at 60.
    const ui::Point off = target().x > 78 ? ui::Point{10, 10} : ui::Point{150, 190};
    window->sendTouch(1, ui::TouchPhase::Began, {f.origin.x + 5, f.origin.y + 5});
    // Finger 2 comes down and lifts while finger 1 is still held on the target, so it must add no
    // record of its own.
    window->sendTouch(2, ui::TouchPhase::Began, off);
    window->sendTouch(2, ui::TouchPhase::Ended, off);
    EXPECT_TRUE(screen->allResults().empty());
    window->sendTouch(1, ui::TouchPhase::Ended, {f.origin.x + 5, f.origin.y + 5});
    drain();
    // Exactly one record, from finger 1. Had finger 2 counted, there would be a miss here as well.
    ASSERT_EQ(screen->allResults().size(), 1u);
    EXPECT_EQ(screen->allResults()[0].getBool("hit"), true);
}

TEST_F(TouchAccuracyScreenTest, APartialTimeOutRecordsTheUntappedPositionsWithNullTaps) {
    const std::vector<ui::Point> points = {{30, 30}, {60, 60}, {90, 90}, {120, 120}, {130, 160}};
    make(accuracyParameters(points));
    ASSERT_TRUE(screen);
    hit();
    miss();
    hit();
    // No partial time-out is given, so the default of 8 seconds applies once tapping has begun. At
    // 7.9 seconds the test is still running, and the next 0.2 seconds take it past the limit.
    advance(milliseconds(7900));
    EXPECT_FALSE(test->finishRequested());
    advance(milliseconds(200));
    ASSERT_TRUE(test->finishRequested());
    EXPECT_EQ(test->testResult()->testStatus(), 1);
    const Value all = taps();
    // Three taps but five records: the time-out adds one for each position that was never tapped,
    // after the real ones.
    ASSERT_EQ(all.size(), 5u);
    std::set<std::pair<double, double>> untapped;
    for (size_t i = 0; i < 5; ++i) {
        const Value r = all[i];
        if (i < 3) {
            EXPECT_FALSE(r["tapX"].isNull());
            continue;
        }
        EXPECT_TRUE(r["tapX"].isNull());
        EXPECT_TRUE(r["tapY"].isNull());
        EXPECT_EQ(r.getBool("hit"), false);
        // Collected as a set because the random order makes it impossible to say beforehand which
        // two points are left.
        untapped.insert({*r.getDouble("targetX"), *r.getDouble("targetY")});
    }
    // The two left are the positions not yet shown, with their own values.
    std::set<std::pair<double, double>> all5;
    for (auto p : points) all5.insert({p.x, p.y});
    // Taking the three tapped centres away from all five leaves the two that the null records must
    // name. Exact comparison of doubles works here because the records carry the centres as they
    // were given.
    for (size_t i = 0; i < 3; ++i) all5.erase({*all[i].getDouble("targetX"), *all[i].getDouble("targetY")});
    EXPECT_EQ(untapped, all5);
}

TEST_F(TouchAccuracyScreenTest, NoFirstTapAsksToRetryOrContinue) {
    make(accuracyParameters({{30, 30}, {100, 120}, {60, 150}}, {{"noInputTimeout", Value(int64_t(20))}}));
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->noInputTimeout(), 20);
    // Not among the parameters, so this is the default.
    EXPECT_EQ(screen->partialInputTimeout(), 8);
    // 19.9 seconds is just short of the 20 given, and the next second crosses it. With no tap yet,
    // the time-out brings up the sheet instead of ending the test.
    advance(milliseconds(19900));
    EXPECT_FALSE(screen->noInputSheet());
    advance(milliseconds(1000));
    auto sheet = screen->noInputSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->message(), DALocalizedString("NO_INPUT_DETECTED"));
    EXPECT_FALSE(sheet->alertTitle());
    ASSERT_EQ(sheet->items().size(), 2u);
    EXPECT_EQ(sheet->items()[0]->title(), DALocalizedString("RETRY"));
    EXPECT_EQ(sheet->items()[1]->title(), DALocalizedString("CONTINUE"));

    // Retry waits the whole first time-out again.
    sheet->selectItemAtIndex(0);
    // Drops the test's own hold on the sheet before the screen is asked whether it still has one.
    sheet.reset();
    drain();
    EXPECT_FALSE(screen->noInputSheet());
    EXPECT_TRUE(screen->backlightAssertion());
    // Had Retry left the old time-out as spent, the sheet would be back well before this point.
    advance(milliseconds(19900));
    EXPECT_FALSE(screen->noInputSheet());
    EXPECT_FALSE(test->finishRequested());
    advance(milliseconds(1000));
    sheet = screen->noInputSheet();
    ASSERT_TRUE(sheet);

    sheet->selectItemAtIndex(1);
    drain();
    ASSERT_TRUE(test->finishRequested());
    // Continue ends the test as not passed, with a null record for each of the three positions.
    EXPECT_EQ(test->testResult()->testStatus(), 1);
    ASSERT_EQ(taps().size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(taps()[i]["tapX"].isNull());
}

TEST_F(TouchAccuracyScreenTest, EveryTapAHitPassesAndTheTestEndsOnce) {
    make(accuracyParameters({{30, 30}, {100, 120}, {60, 150}}));
    ASSERT_TRUE(screen);
    for (int i = 0; i < 3; ++i) hit();
    ASSERT_TRUE(test->finishRequested());
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    // Kept so that the data can be compared after the late events below.
    const Value data = test->testResult()->data();
    ASSERT_EQ(taps().size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(taps()[i].getBool("hit"), true);
    // Later taps, time-outs and endings change nothing.
    miss();
    // 40 seconds is longer than both defaults, 30 for the first tap and 8 between taps, so a timer
    // left running would fire here.
    advance(seconds(40));
    screen->timedOut();
    // A second ending must not replace the first: the status stays 0 and the records stay as they
    // were.
    screen->endTestWithStatusCode(-2);
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    EXPECT_EQ(test->testResult()->data(), data);
}

TEST_F(TouchAccuracyScreenTest, MissingOrEmptyParametersEndTheTestAtOnce) {
    struct Case {
        const char* name;
        Value parameters;
    } cases[] = {
        {"no width", Value::dictionary({{"blockHeight", Value(40.0)}, {"positions", positions({{1, 1}})}})},
        {"no height", Value::dictionary({{"blockWidth", Value(40.0)}, {"positions", positions({{1, 1}})}})},
        {"no positions", Value::dictionary({{"blockWidth", Value(40.0)}, {"blockHeight", Value(40.0)}})},
        {"empty positions", accuracyParameters({})},
        {"a position without its centre",
         Value::dictionary({{"blockWidth", Value(40.0)}, {"blockHeight", Value(40.0)},
                            {"positions", Value::array({Value::dictionary({{"xPos", Value(3.0)}})})}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must log its own error. Without the clear, the line from the case before would
        // satisfy the check.
        capture->clear();
        make(c.parameters);
        // No screen is created, yet the operation is already finished with status -1. The last
        // case shows that a position with "xPos" but no "yPos" is refused like a missing
        // parameter.
        EXPECT_FALSE(screen);
        EXPECT_TRUE(test->finishRequested());
        EXPECT_EQ(test->testResult()->testStatus(), -1);
        EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
        EXPECT_TRUE(capture->contains("[ERROR] - Touch Accuracy Test: Parameter not found.", kDALogError));
    }
}

TEST_F(TouchAccuracyScreenTest, PowerMustBeConnectedFromTheStartToTheEnd) {
    const Value required = accuracyParameters({{30, 30}, {100, 120}}, {{"connectedToPowerRequired", Value(true)}});
    // Not on power at the start.
    kestros::device::setAnswerForTests("ExternalPowerSourceConnected", Value(false));
    make(required);
    EXPECT_FALSE(screen);
    EXPECT_EQ(test->testResult()->testStatus(), -2);
    EXPECT_TRUE(capture->contains("[ERROR] - Touch Accuracy Test: Device not connected to power.", kDALogError));
    // A refused start must not leave battery monitoring switched on.
    EXPECT_FALSE(kestros::device::isBatteryMonitoringEnabled());

    // On power, then unplugged during the test: -2 with the taps so far left out.
    auto& registry = kestros::device::Registry::shared();
    auto source = registry.firstMatch(kestros::device::kPowerSourceClass);
    ASSERT_TRUE(source);
    // The registry entry and the device answer are both set to connected before the second start.
    registry.updateProperties(source, Value::dictionary({{"ExternalConnected", true}, {"IsCharging", true}}));
    kestros::device::setAnswerForTests("ExternalPowerSourceConnected", Value(true));
    make(required);
    ASSERT_TRUE(screen);
    EXPECT_TRUE(kestros::device::isBatteryMonitoringEnabled());
    EXPECT_TRUE(screen->observingBattery());
    // One of the two positions, so the test is still running when the power goes.
    hit();
    // Just the registry entry changes here; the device answer set above still says connected. The
    // ending therefore comes from the change that the running screen observes.
    registry.updateProperties(source, Value::dictionary({{"ExternalConnected", false}, {"IsCharging", false}}));
    drain();
    ASSERT_TRUE(test->finishRequested());
    EXPECT_EQ(test->testResult()->testStatus(), -2);
    EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
    EXPECT_FALSE(kestros::device::isBatteryMonitoringEnabled());
    EXPECT_FALSE(screen->observingBattery());
    kestros::device::clearAnswersForTests();
}

TEST_F(TouchAccuracyScreenTest, PowerCountsAsMissingUnlessTheDeviceSaysItIsConnected) {
    struct Case {
        const char* name;
        Value required;
        // The first case passes an optional that holds a null Value, not an empty optional. A null
        // answer counts as not connected.
        std::optional<Value> answer;
    } cases[] = {
        {"no answer", Value(true), Value::null()},
        {"required as text", Value("true"), Value(false)},
        {"required as YES", Value("YES"), Value(false)},
        {"required as a number", Value(int64_t(1)), Value(false)},
    };
    // The first case varies the answer, the others the way the requirement is written: "true",
    // "YES" and the number 1 all count as required, so each ends with -2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture->clear();
        kestros::device::setAnswerForTests("ExternalPowerSourceConnected", c.answer);
        make(accuracyParameters({{30, 30}}, {{"connectedToPowerRequired", c.required}}));
        EXPECT_FALSE(screen);
        EXPECT_TRUE(test->finishRequested());
        EXPECT_EQ(test->testResult()->testStatus(), -2);
        EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
        EXPECT_TRUE(capture->contains("[ERROR] - Touch Accuracy Test: Device not connected to power.", kDALogError));
        EXPECT_FALSE(kestros::device::isBatteryMonitoringEnabled());
    }
    kestros::device::clearAnswersForTests();
}

TEST_F(TouchAccuracyScreenTest, TimeOutsAndSizesAreReadWithinADay) {
    struct Case {
        const char* name;
        Value noInput, partial;
        int expectedNoInput, expectedPartial;
    } cases[] = {
        {"huge", Value(1e300), Value(1e300), 86400, 86400},
        {"hugely negative", Value(-1e300), Value(-1e300), 0, 0},
        {"huge unsigned", Value::unsignedNumber(UINT64_MAX, kestros::plist::NumberKind::ULongLong), Value::unsignedNumber(uint64_t(1) << 63, kestros::plist::NumberKind::ULongLong), 86400, 86400},
        {"a week", Value(int64_t(7 * 86400)), Value(90.5), 86400, 90},
        {"texts", Value("20"), Value("5 s"), 20, 5},
        {"other kinds", Value::array({}), Value::dictionary({}), 30, 8},
    };
    // Seconds are held between 0 and 86400, one day, so a week (604800) becomes 86400 and a
    // negative number 0. Fractions are cut, 90.5 to 90, and a text gives its leading number, "5 s"
    // to 5. An array or dictionary falls back to the defaults, 30 and 8.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto op = std::make_shared<DATestViewOperation>();
        op->setParameters(accuracyParameters({{30, 30}}, {{"noInputTimeout", c.noInput}, {"partialInputTimeout", c.partial}}));
        op->setTestResult(DATestResult::resultsWithPredicates(Value::null(), kDATouchAccuracyTestID));
        // Built directly and never put in a window, since the time-outs can be read as soon as the
        // screen is constructed.
        DATouchAccuracyViewController s(op, true);
        EXPECT_EQ(s.noInputTimeout(), c.expectedNoInput);
        EXPECT_EQ(s.partialInputTimeout(), c.expectedPartial);
    }
    // The target's sides read as the display screen reads its numbers: a numeric text counts.
    make(Value::dictionary({{"blockWidth", Value("40")}, {"blockHeight", Value(30.5)}, {"positions", positions({{100, 120}})}}));
    ASSERT_TRUE(screen);
    // Half of each side is taken off the centre: 100 - 20 = 80 and 120 - 15.25 = 104.75.
    EXPECT_EQ(screen->targetView()->frame(), (ui::Rect{80, 104.75, 40, 30.5}));
}

TEST_F(TouchAccuracyScreenTest, ACancelledTouchCountsByWhereItBegan) {
    make(accuracyParameters({{100, 120}, {40, 40}, {120, 160}}));
    ASSERT_TRUE(screen);
    // Kept from before the touch, because the checks below run after the target has moved on.
    const ui::Rect f = screen->targetView()->frame();
    window->sendTouch(1, ui::TouchPhase::Began, {f.origin.x + 10, f.origin.y + 15});
    // The system taking the touch away ends the tap just as lifting the finger does, and it is
    // judged by the same began point.
    window->sendTouch(1, ui::TouchPhase::Cancelled, {f.origin.x + 10, f.origin.y + 15});
    drain();
    ASSERT_EQ(screen->allResults().size(), 1u);
    EXPECT_EQ(screen->allResults()[0].getBool("hit"), true);
    EXPECT_EQ(screen->allResults()[0].getDouble("tapX"), f.origin.x + 10);
    EXPECT_EQ(screen->allResults()[0].getDouble("tapY"), f.origin.y + 15);
    EXPECT_EQ(screen->targetView()->backgroundColor(), ui::Color::clear());

    // Read again, as the first tap moved the target. The same choice of far point as in miss() is
    // made here so that its exact coordinates can be compared with the record.
    const ui::Point t = target();
    const ui::Point off{t.x < 78 ? 140.0 : 10.0, t.y < 97 ? 180.0 : 10.0};
    window->sendTouch(1, ui::TouchPhase::Began, off);
    window->sendTouch(1, ui::TouchPhase::Cancelled, off);
    drain();
    ASSERT_EQ(screen->allResults().size(), 2u);
    EXPECT_EQ(screen->allResults()[1], Value::dictionary({{"tapX", Value(off.x)},
                                                          {"tapY", Value(off.y)},
                                                          {"targetX", Value(t.x)},
                                                          {"targetY", Value(t.y)},
                                                          {"hit", Value(false)}}));
    // Two of the three positions are used up, so the test is still waiting for a tap.
    EXPECT_FALSE(test->finishRequested());
}

TEST_F(TouchAccuracyScreenTest, TheCancelStopsTimersAndGivesTheBacklightBack) {
    make(accuracyParameters({{30, 30}, {100, 120}}));
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->hasTimeoutTimer());
    EXPECT_TRUE(screen->backlightAssertion());
    EXPECT_EQ(screen->backlightAssertion()->reason(), "Handros Diagnostics: Touch Accuracy Test Running");
    screen->cancelTest();
    drain();
    EXPECT_FALSE(screen->hasTimeoutTimer());
    EXPECT_FALSE(screen->backlightAssertion());
    // Longer than the default 30 seconds for the first tap, so a surviving timer would have shown
    // the sheet. Cancelling also does not ask the operation to finish.
    advance(seconds(40));
    EXPECT_FALSE(screen->noInputSheet());
    EXPECT_FALSE(test->finishRequested());
}

TEST_F(TouchAccuracyScreenTest, EveryOrderOfThePositionsIsAsLikely) {
    auto op = std::make_shared<DATestViewOperation>();
    op->setParameters(accuracyParameters({{1, 1}, {2, 2}, {3, 3}}));
    op->setTestResult(DATestResult::resultsWithPredicates(Value::null(), kDATouchAccuracyTestID));
    std::map<std::vector<double>, int> seen;
    for (int i = 0; i < 600; ++i) {
        // Each new screen puts the same parameters in an order of its own. The x values 1, 2 and 3
        // differ, so they alone identify the order.
        DATouchAccuracyViewController s(op, true);
        std::vector<double> order;
        for (const Value& p : s.positions()) order.push_back(*p.getDouble("xPos"));
        ++seen[order];
    }
    // Three positions have 3 x 2 x 1 = 6 orders, so 600 screens give about 100 of each. The
    // standard deviation is about 9, which puts the limits of 50 and 150 more than five deviations
    // away: chance alone will hardly ever fail this, but a lopsided shuffle will.
    ASSERT_EQ(seen.size(), 6u);
    for (const auto& [order, count] : seen) {
        EXPECT_GT(count, 50);
        EXPECT_LT(count, 150);
    }
}

TEST_F(TouchAccuracyScreenTest, TheScreenRendersHeadless) {
    make(accuracyParameters({{100, 120}, {40, 40}}));
    ASSERT_TRUE(screen);
    // Drawn in the test's own folder first; keep() copies it elsewhere when a folder for pictures
    // is set.
    const fs::path png = root() / "touch-accuracy-screen.png";
    ASSERT_TRUE(ui::renderViewToPNG(*screen->view(), png).ok());
    keep(png);
    auto read = ui::readPNG(png);
    ASSERT_TRUE(read.ok());
    // The set holds the distinct pixel values. An empty white screen would give one, so two or
    // more show that something was drawn on the background.
    std::set<uint32_t> colours(read->pixels.begin(), read->pixels.end());
    EXPECT_GE(colours.size(), 2u) << "the target's outline on white";
}

}  // namespace
}  // namespace diagnostics
