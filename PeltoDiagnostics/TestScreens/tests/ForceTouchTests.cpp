// The force-touch screen, its ring and the press detection on the touch surface's contacts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <utility>

#include "PeltoDiagnostics/Interactive/DAInteractiveTests.h"
#include "PeltoDiagnostics/Session/DADeviceProtocol.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DAAlertSheetController.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "PeltoDiagnostics/TestScreens/DAForceTouchRingView.h"
#include "PeltoDiagnostics/TestScreens/DAForceTouchViewController.h"
#include "PeltoDiagnostics/Views/PLGDeviceVariant.h"
#include "PeltoDiagnostics/Views/UIColorHexColor.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/device/Multitouch.h"
#include "kestros/device/MultitouchInjection.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/dwx/DWXCallCenterClient.h"
#include "kestros/ui/ActionController.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"

#include "ScreenTestSupport.h"

namespace diagnostics {
namespace {

using screentests::RootScreen;
using screentests::screenshotFolder;
using kestros::plist::Value;
using kestros::ui::Color;
namespace fs = std::filesystem;
namespace mt = kestros::device::multitouch;
using namespace std::chrono_literals;

Value numbers(std::initializer_list<double> list) {
    std::vector<Value> out;
    for (double d : list) out.push_back(Value(d));
    return Value::array(std::move(out));
}

Value specs(Value rows = Value(int64_t(2)), Value columns = Value(int64_t(3)), double starting = 0.5, double ending = 1.0) {
    return Value::dictionary({{"startingCircleRatio", Value(starting)},
                              {"endingCircleRatio", Value(ending)},
                              {"gridRows", rows},
                              {"gridColumns", columns}});
}

Value params(Value points = numbers({0.3}), std::vector<kestros::plist::Entry> more = {}) {
    std::vector<kestros::plist::Entry> entries = {{"pressurePoints", points}, {"forceTouchSensitivityText", Value("Press firmly")}};
    for (auto& e : more) entries.push_back(std::move(e));
    return Value::dictionary(std::move(entries));
}

Value coordinate(int64_t x, int64_t y) {
    return Value::dictionary({{"x", Value(x)},
                              {"y", Value(y)},
                              {"startingColor", Value("#112233")},
                              {"successColor", Value("#445566")},
                              {"failedColor", Value("#778899")}});
}

std::shared_ptr<DATestViewOperation> forceTest(Value parameters, Value specifications) {
    auto test = std::make_shared<DATestViewOperation>();
    test->setParameters(std::move(parameters));
    test->setSpecifications(std::move(specifications));
    test->setPredicates(Value::dictionary({}));
    test->setTestResult(DATestResult::resultsWithPredicates(test->predicates(), 3942));
    return test;
}

class ForceTouchTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        DASetAppBundlePathForTesting(fs::path(PELTODIAGNOSTICS_RESOURCES_DIR));
        // No call services daemon here.
        DWXCallCenterClient::setDaemonConnectionEnabled(false);
        kestros::audio::clearRecordedSounds();
        logs_ = DALogCapture::install();
    }
    void TearDown() override {
        window_.reset();
        // A test that took the surface away gives it back.
        mt::simulator::reset();
        logs_.reset();
        DWXCallCenterClient::resetForTests();
        DWXCallCenterClient::setDaemonConnectionEnabled(true);
        DASetAppBundlePathForTesting(std::nullopt);
        DeviceTest::TearDown();
    }

    // The screen in a window of its own, as the wearer sees it.
    std::shared_ptr<DAForceTouchViewController> show(const std::shared_ptr<DATestViewOperation>& test) {
        auto screen = DAForceTouchViewController::initWithTest(test, true);
        if (!screen) return nullptr;
        window_ = kestros::ui::Window::create();
        window_->setRootViewController(screen);
        window_->makeKeyAndVisible();
        drain();
        return screen;
    }
    // One contact update as the surface reports it, handled on the main loop.
    void contact(int32_t stage, double x, double y, double pressure) {
        mt::simulator::deliverContact(stage, float(x), float(y), float(pressure));
        kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, 0.0);
        drain();
    }
    // A contact at the centre of a cell of the screen's grid.
    void contactOnCell(const DAForceTouchViewController& s, uint64_t cell, int32_t stage, double pressure) {
        const auto bounds = kestros::ui::Screen::main().bounds();
        const auto p = s.testCoordinates().at(cell);
        contact(stage, p.x / bounds.size.width, 1.0 - p.y / bounds.size.height, pressure);
    }
    // Press on the current target up to the pressure, then lift.
    void pressTarget(const DAForceTouchViewController& s, double pressure) {
        const uint64_t g = s.gridIndexes().at(size_t(s.testCoordinatesIndex()));
        contactOnCell(s, g, 1, pressure);
        contactOnCell(s, g, 3, pressure);
        contactOnCell(s, g, 0, pressure);
    }
    // Continue (button 1) on the no-input sheet, which must be up.
    void continueOnNoInputSheet(const DAForceTouchViewController& s) {
        auto sheet = std::dynamic_pointer_cast<DAAlertSheetController>(s.presentedViewController());
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->selectItemAtIndex(1));
        drain();
    }
    // A second on, the test has ended with its misses (status 1): their records.
    Value failedPressesAfterASecond(const std::shared_ptr<DATestViewOperation>& test) {
        advance(1s);
        EXPECT_TRUE(test->finishRequested());
        EXPECT_EQ(test->testResult()->testStatus(), 1);
        const auto failed = test->testResult()->data().getArray("failedPresses");
        return failed ? *failed : Value::array({});
    }
    int hapticsPlayed() const {
        int n = 0;
        for (const auto& e : kestros::audio::recordedSounds())
            if (e.start && e.id == kDAForceTouchHapticSound) ++n;
        return n;
    }

    std::shared_ptr<DALogCapture> logs_;
    kestros::ui::WindowPtr window_;
};

TEST_F(ForceTouchTest, GridCentresTargetsAndRingFromTheInputs) {
    // 2 rows, 3 columns on the 156 x 195 screen: every cell, in order.
    auto test = forceTest(params(), specs());
    auto screen = show(test);
    ASSERT_TRUE(screen);
    const std::vector<kestros::ui::Point> centres = {{26, 48.75}, {78, 48.75}, {130, 48.75},
                                                     {26, 146.25}, {78, 146.25}, {130, 146.25}};
    EXPECT_EQ(screen->testCoordinates(), centres);
    EXPECT_EQ(screen->gridIndexes(), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(screen->forceTouchRingView()->startingCircleRadius(), 26);
    EXPECT_EQ(screen->forceTouchRingView()->ringCenter(), (kestros::ui::Point{26, 48.75}));
    EXPECT_EQ(screen->testCoordinatesColor()[0].startingColor, colorWithHexValue("#2094FA"));
    EXPECT_EQ(screen->noInputTimeout(), 10);
    EXPECT_EQ(screen->partialInputTimeout(), 10);
    EXPECT_FALSE(screen->hapticFeedback());
    EXPECT_EQ(screen->statusLabel()->text(), "Press firmly");
    EXPECT_TRUE(screen->hasBacklightAssertion());
    EXPECT_EQ(screen->backlightAssertion()->reason(), "Handros Diagnostics: Hard Press Test Running");
    EXPECT_FALSE(kestros::ui::VUKPressForce::isPressForceGestureEnabled(*window_));

    // One chosen target takes its own colours; the others keep the defaults. x past the last
    // column selects a cell of a later row while the index stays in the grid.
    struct Case {
        Value coordinates;
        std::vector<uint64_t> targets;
    };
    const Case cases[] = {
        {Value::array({coordinate(1, 1)}), {3}},
        {Value::array({coordinate(2, 0), coordinate(0, 0)}), {2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coordinates.description());
        auto t = forceTest(params(numbers({0.3}), {{"testCoordinates", c.coordinates}}),
                           specs(Value(int64_t(2)), Value(int64_t(2)), 1.5, 0.5));
        auto s = show(t);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->gridIndexes(), c.targets);
        EXPECT_EQ(s->testCoordinatesCount(), c.targets.size());
        EXPECT_EQ(s->testCoordinatesColor()[c.targets[0]].successColor, colorWithHexValue("445566"));
        EXPECT_EQ(s->testCoordinatesColor()[1].startingColor, colorWithHexValue("#2094FA"));
        EXPECT_EQ(s->startingCircleRatio(), 1.0);
        EXPECT_FALSE(t->finishRequested());
    }

    // A shuffle keeps every target once.
    auto shuffled = show(forceTest(params(numbers({0.3}), {{"randomizeCoordinates", Value(true)}}), specs()));
    ASSERT_TRUE(shuffled);
    auto order = shuffled->gridIndexes();
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(ForceTouchTest, InputsThatCannotMakeAScreenEndTheTestAtOnce) {
    struct Case {
        const char* name;
        Value parameters;
        Value specifications;
        int64_t status;
        const char* logLine;
    };
    const Value noRows = Value::dictionary(
        {{"startingCircleRatio", Value(0.5)}, {"endingCircleRatio", Value(1.0)}, {"gridColumns", Value(int64_t(3))}});
    const Case cases[] = {
        {"no specifications", params(), noRows, -3, "Predicate/Specifications not found."},
        {"no pressure points", Value::dictionary({{"forceTouchSensitivityText", Value("t")}}), specs(), -2,
         "Predicate/Specifications not found."},
        {"no text", Value::dictionary({{"pressurePoints", numbers({1})}}), specs(), -2, "Predicate/Specifications not found."},
        {"empty pressure points", params(Value::array({})), specs(), -2, "\"pressurePoints\" is empty."},
        {"empty coordinates", params(numbers({1}), {{"testCoordinates", Value::array({})}}), specs(), -2,
         "Predicate/Specifications not found."},
        {"no rows", params(), specs(Value(int64_t(0))), -8, nullptr},
        {"negative columns", params(), specs(Value(int64_t(2)), Value(int64_t(-1))), -8, nullptr},
        {"huge grid", params(), specs(Value(int64_t(100000)), Value(int64_t(100000))), -8, "too large"},
        {"row past the grid", params(numbers({1}), {{"testCoordinates", Value::array({coordinate(0, 2)})}}),
         specs(Value(int64_t(2)), Value(int64_t(2))), -6, "Coordinate exceeded max index bound"},
        {"index past the grid", params(numbers({1}), {{"testCoordinates", Value::array({coordinate(0, 0), coordinate(4, 0)})}}),
         specs(Value(int64_t(2)), Value(int64_t(2))), -6, "Coordinate exceeded max index bound"},
        {"negative x", params(numbers({1}), {{"testCoordinates", Value::array({coordinate(-1, 1)})}}),
         specs(Value(int64_t(2)), Value(int64_t(2))), -6, "Coordinate exceeded max index bound"},
        {"a threshold that is no number", params(Value::array({Value(0.5), Value("hard")})), specs(), -2,
         "a pressure point is not a number."},
        {"a coordinate that is no dictionary", params(numbers({1}), {{"testCoordinates", Value::array({coordinate(0, 0), Value(int64_t(3))})}}),
         specs(), -6, "Coordinate exceeded max index bound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto test = forceTest(c.parameters, c.specifications);
        EXPECT_EQ(DAForceTouchViewController::initWithTest(test, true), nullptr);
        // Ended now, not a second later, so that the test's later finish for the missing screen
        // is its only one.
        EXPECT_TRUE(test->finishRequested());
        EXPECT_EQ(test->testResult()->testStatus(), c.status);
        EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
        if (c.logLine) {
            EXPECT_TRUE(logs_->contains(c.logLine, kDALogError));
        }
        advance(2s);
        EXPECT_EQ(test->testResult()->testStatus(), c.status);
    }
    // A screen made without initWithTest reads its inputs when its view loads.
    auto bad = forceTest(params(), noRows);
    auto direct = std::make_shared<DAForceTouchViewController>(bad, true);
    direct->view();
    drain();
    EXPECT_TRUE(bad->finishRequested());
    EXPECT_EQ(bad->testResult()->testStatus(), -3);
    auto good = std::make_shared<DAForceTouchViewController>(forceTest(params(), specs()), true);
    good->view();
    drain();
    EXPECT_EQ(good->gridIndexes().size(), 6u);
    EXPECT_TRUE(good->timeoutTimerRunning());
}

TEST_F(ForceTouchTest, EveryThresholdReachedPassesAndTheHapticFollowsItsParameter) {
    struct Case {
        const char* name;
        std::optional<bool> haptic;
    };
    for (const Case c : {Case{"haptic", true}, Case{"no haptic", false}, Case{"absent", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        kestros::audio::clearRecordedSounds();
        std::vector<kestros::plist::Entry> more = {{"testCoordinates", Value::array({coordinate(0, 0), coordinate(1, 1)})}};
        if (c.haptic) more.push_back({"hapticFeedback", Value(*c.haptic)});
        // Pressure exactly at each threshold counts as reached.
        auto test = forceTest(params(numbers({0.3, 0.6, 0.9}), more), specs(Value(int64_t(2)), Value(int64_t(2))));
        auto screen = show(test);
        ASSERT_TRUE(screen);
        for (int target = 0; target < 2; ++target)
            for (double threshold : {0.3, 0.6, 0.9}) {
                SCOPED_TRACE(threshold);
                ASSERT_EQ(screen->testCoordinatesIndex(), target);
                pressTarget(*screen, threshold);
                const uint64_t g = screen->gridIndexes()[size_t(target)];
                EXPECT_EQ(screen->gridStatus()[g], 4u);
                // Ring shrink 0.5 s, then the check mark (0.15 s + 0.375 s), then 0.5 s.
                advance(1600ms);
            }
        EXPECT_FALSE(test->finishRequested());
        advance(1s);
        ASSERT_TRUE(test->finishRequested());
        EXPECT_EQ(test->testResult()->testStatus(), 0);
        EXPECT_EQ(test->testResult()->data(), Value::dictionary({{"failedPresses", Value::array({})}}));
        EXPECT_EQ(hapticsPlayed(), c.haptic.value_or(false) ? 6 : 0);
        EXPECT_FALSE(screen->hasBacklightAssertion());
        EXPECT_FALSE(screen->timeoutTimerRunning());
        EXPECT_TRUE(kestros::ui::VUKPressForce::isPressForceGestureEnabled(*window_));
        // Only one ending: a later one changes nothing.
        screen->endTestWithStatusCode(1);
        advance(2s);
        EXPECT_EQ(test->testResult()->testStatus(), 0);
    }
}

TEST_F(ForceTouchTest, ContinueAfterANoInputTimeOutRecordsTheRestAsMissed) {
    auto test = forceTest(params(numbers({0.3, 0.6, 0.9}), {{"testCoordinates", Value::array({coordinate(2, 1)})}}),
                          specs());
    auto screen = show(test);
    ASSERT_TRUE(screen);
    pressTarget(*screen, 0.3);
    advance(1600ms);
    ASSERT_EQ(screen->pressureIndex(), 1u);
    // Nobody presses the second threshold: the failure ring, the check mark, then the sheet.
    advance(9s);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    advance(1s);
    EXPECT_TRUE(screen->forceTouchRingView()->timedOut());
    EXPECT_EQ(screen->forceTouchRingView()->strokeColor(), colorWithHexValue("#778899"));
    advance(600ms);
    auto sheet = std::dynamic_pointer_cast<DAAlertSheetController>(screen->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->message(), DALocalizedString("NO_INPUT_DETECTED"));
    ASSERT_EQ(sheet->items().size(), 2u);
    EXPECT_EQ(sheet->items()[0]->title(), DALocalizedString("RETRY"));
    // Contacts while the sheet is up are not the wearer's answer.
    pressTarget(*screen, 0.6);
    EXPECT_EQ(screen->gridStatus()[5], 0u);
    EXPECT_TRUE(sheet->selectItemAtIndex(1));
    drain();
    const Value failed = failedPressesAfterASecond(test);
    ASSERT_EQ(failed.elements().size(), 1u);
    const Value& record = failed.elements()[0];
    EXPECT_EQ(record.getUInt("x"), 2u);
    EXPECT_EQ(record.getUInt("y"), 1u);
    EXPECT_EQ(record["undetectedPressurePoints"], numbers({0.6, 0.9}));
    EXPECT_EQ(record["detectedPressurePoints"], numbers({0.3}));
    EXPECT_FLOAT_EQ(float(*record.getDouble("maximumPressure")), 0.3f);
    EXPECT_TRUE(record.getUInt("forceTouchStarted"));
    EXPECT_TRUE(record.getUInt("forceTouchEnded"));
}

// The sheet's buttons: 0 Retry, 1 Continue.
std::shared_ptr<DAAlertSheetController> noInputSheet(const DAForceTouchViewController& screen) {
    return std::dynamic_pointer_cast<DAAlertSheetController>(screen.presentedViewController());
}

TEST_F(ForceTouchTest, APressDuringThePartialTimeOutsCheckMarkIsIgnored) {
    // 0.5 is missed; a hard press and lift inside its check mark must neither count 0.5 again nor
    // start a second step that would skip 0.7.
    auto test = forceTest(params(numbers({0.5, 0.7, 0.9}), {{"testCoordinates", Value::array({coordinate(0, 0)})},
                                                            {"partialInputTimeout", Value(int64_t(2))},
                                                            {"hapticFeedback", Value(true)}}),
                          specs());
    auto screen = show(test);
    ASSERT_TRUE(screen);
    contactOnCell(*screen, 0, 1, 0.1);
    contactOnCell(*screen, 0, 0, 0.0);
    advance(2s);
    ASSERT_TRUE(screen->forceTouchRingView()->timedOut());
    advance(100ms);
    contactOnCell(*screen, 0, 1, 0.6);
    contactOnCell(*screen, 0, 2, 0.6);
    contactOnCell(*screen, 0, 0, 0.0);
    EXPECT_EQ(screen->gridStatus()[0], 1u);
    // Check mark 0.525 s, then 0.5 s to the next threshold; only one step.
    advance(1s);
    EXPECT_EQ(screen->pressureIndex(), 1u);
    EXPECT_FALSE(screen->forceTouchRingView()->timedOut());
    advance(2s);
    EXPECT_EQ(screen->pressureIndex(), 1u);
    // Nobody presses 0.7: the no-input sheet, then Continue gives up 0.7 and 0.9.
    advance(9s);
    ASSERT_NO_FATAL_FAILURE(continueOnNoInputSheet(*screen));
    const Value failed = failedPressesAfterASecond(test);
    ASSERT_EQ(failed.elements().size(), 1u);
    EXPECT_EQ(failed.elements()[0]["undetectedPressurePoints"], numbers({0.5, 0.7, 0.9}));
    EXPECT_EQ(failed.elements()[0]["detectedPressurePoints"], Value::array({}));
    EXPECT_EQ(hapticsPlayed(), 0);
}

TEST_F(ForceTouchTest, ATapDuringTheNoInputCheckMarkIsIgnored) {
    auto test = forceTest(params(numbers({0.5, 0.7}), {{"testCoordinates", Value::array({coordinate(0, 0)})},
                                                       {"noInputTimeout", Value(int64_t(3))}}),
                          specs());
    auto screen = show(test);
    ASSERT_TRUE(screen);
    advance(3s);
    ASSERT_TRUE(screen->forceTouchRingView()->timedOut());
    contactOnCell(*screen, 0, 1, 0.6);
    contactOnCell(*screen, 0, 2, 0.6);
    contactOnCell(*screen, 0, 0, 0.0);
    EXPECT_EQ(screen->gridStatus()[0], 0u);
    EXPECT_FALSE(screen->timeoutTimerRunning());
    // The sheet follows the check mark (0.15 s + 0.375 s), not a second one.
    advance(500ms);
    EXPECT_FALSE(noInputSheet(*screen));
    advance(30ms);
    ASSERT_NO_FATAL_FAILURE(continueOnNoInputSheet(*screen));
    const Value failed = failedPressesAfterASecond(test);
    ASSERT_EQ(failed.elements().size(), 1u);
    EXPECT_EQ(failed.elements()[0]["undetectedPressurePoints"], numbers({0.5, 0.7}));
    EXPECT_EQ(failed.elements()[0]["detectedPressurePoints"], Value::array({}));
}

TEST_F(ForceTouchTest, ATouchBeforeTheNoInputSheetLeavesNothingBehindForRetry) {
    // A touch in the no-input check mark starts no partial timer, so nothing runs out under the
    // sheet and swallows the press after Retry.
    auto test = forceTest(params(numbers({0.5}), {{"testCoordinates", Value::array({coordinate(0, 0)})},
                                                  {"noInputTimeout", Value(int64_t(3))},
                                                  {"partialInputTimeout", Value(int64_t(3))}}),
                          specs());
    auto screen = show(test);
    ASSERT_TRUE(screen);
    advance(3s);
    contactOnCell(*screen, 0, 1, 0.1);
    EXPECT_FALSE(screen->timeoutTimerRunning());
    advance(600ms);
    auto sheet = noInputSheet(*screen);
    ASSERT_TRUE(sheet);
    contactOnCell(*screen, 0, 0, 0.0);
    advance(4s);
    EXPECT_TRUE(sheet->selectItemAtIndex(0));
    drain();
    EXPECT_TRUE(screen->timeoutTimerRunning());
    pressTarget(*screen, 0.6);
    EXPECT_EQ(screen->gridStatus()[0], 4u);
    advance(3s);
    ASSERT_TRUE(test->finishRequested());
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    EXPECT_EQ(test->testResult()->data(), Value::dictionary({{"failedPresses", Value::array({})}}));
}

TEST_F(ForceTouchTest, ServerTimeOutsOutsideOneSecondToADayCountAsAbsent) {
    struct Case {
        const char* name;
        Value value;
        int64_t seconds;
    };
    const Case cases[] = {
        {"huge", Value(int64_t(9000000000000000000LL)), 10},
        {"negative", Value(int64_t(-5)), 10},
        {"zero", Value(int64_t(0)), 10},
        {"a text", Value("10"), 10},
        {"not finite", Value(std::numeric_limits<double>::infinity()), 10},
        {"past a day", Value(int64_t(86401)), 10},
        {"a fraction", Value(2.9), 2},
        {"a day", Value(int64_t(86400)), 86400},
    };
    for (const char* key : {"noInputTimeout", "partialInputTimeout"})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(key) + ": " + c.name);
            auto test = forceTest(params(numbers({0.5}), {{"testCoordinates", Value::array({coordinate(0, 0)})}, {key, c.value}}),
                                  specs());
            auto screen = show(test);
            ASSERT_TRUE(screen);
            const bool noInput = std::string_view(key) == "noInputTimeout";
            EXPECT_EQ(noInput ? screen->noInputTimeout() : screen->partialInputTimeout(), c.seconds);
            EXPECT_EQ(noInput ? screen->partialInputTimeout() : screen->noInputTimeout(), 10);
            if (c.seconds == 10) {
                // A defined time-out: ten seconds.
                if (!noInput) contactOnCell(*screen, 0, 1, 0.1), contactOnCell(*screen, 0, 0, 0.0);
                advance(9900ms);
                EXPECT_FALSE(screen->forceTouchRingView()->timedOut());
                advance(100ms);
                EXPECT_TRUE(screen->forceTouchRingView()->timedOut());
            }
            window_.reset();
        }
}

TEST_F(ForceTouchTest, TheBacklightIsHeldForTheTimeOutThatRuns) {
    auto test = forceTest(params(numbers({0.5, 0.7}), {{"testCoordinates", Value::array({coordinate(0, 0)})},
                                                       {"noInputTimeout", Value(int64_t(3))},
                                                       {"partialInputTimeout", Value(int64_t(7))}}),
                          specs());
    auto screen = show(test);
    ASSERT_TRUE(screen);
    ASSERT_TRUE(screen->backlightAssertion());
    EXPECT_EQ(screen->backlightAssertion()->timeoutSeconds(), 3);
    contactOnCell(*screen, 0, 1, 0.1);
    ASSERT_TRUE(screen->backlightAssertion());
    EXPECT_EQ(screen->backlightAssertion()->timeoutSeconds(), 7);
    contactOnCell(*screen, 0, 3, 0.6);
    contactOnCell(*screen, 0, 0, 0.0);
    advance(1600ms);
    ASSERT_EQ(screen->pressureIndex(), 1u);
    ASSERT_TRUE(screen->backlightAssertion());
    EXPECT_EQ(screen->backlightAssertion()->timeoutSeconds(), 3);
    // And on Retry after the no-input sheet.
    advance(3600ms);
    auto sheet = noInputSheet(*screen);
    ASSERT_TRUE(sheet);
    screen->backlightAssertion()->invalidate();
    EXPECT_TRUE(sheet->selectItemAtIndex(0));
    drain();
    ASSERT_TRUE(screen->backlightAssertion());
    EXPECT_EQ(screen->backlightAssertion()->timeoutSeconds(), 3);
    EXPECT_EQ(screen->backlightAssertion()->reason(), "Handros Diagnostics: Hard Press Test Running");
    // The sheet's dismissal runs to its end.
    advance(1s);
}

TEST_F(ForceTouchTest, TheTextSitsCentredAFixedDistanceBelowTheTop) {
    for (auto [variant, bottom] : {std::pair{kestros::ui::DeviceVariant::Regular, 42.5},
                                   std::pair{kestros::ui::DeviceVariant::Compact, 38.0}}) {
        SCOPED_TRACE(bottom);
        kestros::ui::Screen::main().setVariant(variant);
        resetDeviceCompactAnswers();
        auto screen = show(forceTest(params(), specs()));
        ASSERT_TRUE(screen);
        const auto frame = screen->statusLabel()->frame();
        EXPECT_DOUBLE_EQ(frame.origin.y + frame.size.height, bottom);
        EXPECT_DOUBLE_EQ(frame.origin.x + frame.size.width * 0.5, screen->view()->bounds().size.width * 0.5);
        EXPECT_GT(frame.size.height, 0);
        window_.reset();
    }
    kestros::ui::Screen::main().setVariant(kestros::ui::DeviceVariant::Regular);
    resetDeviceCompactAnswers();
}

TEST_F(ForceTouchTest, AnEndingAfterACancelWritesNothing) {
    auto test = forceTest(params(numbers({0.5}), {{"testCoordinates", Value::array({coordinate(0, 0)})}}), specs());
    auto screen = show(test);
    ASSERT_TRUE(screen);
    test->setWeakViewController(screen);
    test->cancel();
    // A step that comes due before the screen's queued clean-up.
    screen->endTestWithStatusCode(1);
    EXPECT_EQ(test->testResult()->testStatus(), -900);
    advance(2s);
    EXPECT_EQ(test->testResult()->testStatus(), -900);
    EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));
}

TEST_F(ForceTouchTest, WithoutAUsableSurfaceEveryThresholdTimesOutAndContinueEndsWithARecordPerTarget) {
    mt::simulator::setDeviceList({});
    auto test = forceTest(params(numbers({0.3, 0.6}), {{"testCoordinates", Value::array({coordinate(0, 0), coordinate(1, 1)})},
                                                       {"noInputTimeout", Value(int64_t(2))}}),
                          specs());
    auto screen = show(test);
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->builtInDevice());
    for (int target = 0; target < 2; ++target) {
        SCOPED_TRACE(target);
        contactOnCell(*screen, screen->gridIndexes()[size_t(target)], 3, 1.0);  // reaches nobody
        advance(2600ms);
        ASSERT_NO_FATAL_FAILURE(continueOnNoInputSheet(*screen));
        advance(100ms);
    }
    const Value failed = failedPressesAfterASecond(test);
    ASSERT_EQ(failed.elements().size(), 2u);
    for (const Value& record : failed.elements()) {
        EXPECT_EQ(record["undetectedPressurePoints"], numbers({0.3, 0.6}));
        EXPECT_TRUE(record["forceTouchStarted"].isNull());
    }
}

TEST_F(ForceTouchTest, TheCheckMarkStartsLateAndEasesInAndOut) {
    auto screen = show(forceTest(params(numbers({0.3}), {{"testCoordinates", Value::array({coordinate(1, 1)})},
                                                         {"noInputTimeout", Value(int64_t(2))}}),
                                 specs()));
    ASSERT_TRUE(screen);
    advance(2s);
    auto check = screen->check();
    ASSERT_TRUE(check);
    // Held at its start for 0.15 s, then 0.375 s eased: slow at first, half-way at the middle.
    advance(100ms);
    EXPECT_DOUBLE_EQ(check->presentationStrokeEnd(), 0.0);
    advance(100ms);  // 0.05 s of 0.375
    EXPECT_GT(check->presentationStrokeEnd(), 0.0);
    EXPECT_LT(check->presentationStrokeEnd(), 0.05 / 0.375);
    advance(137500us);  // the middle
    EXPECT_NEAR(check->presentationStrokeEnd(), 0.5, 0.02);
    advance(1s);
}

TEST_F(ForceTouchTest, TheCheckMarkScalesWithTheStartingRatio) {
    struct Case {
        double ratio;
        std::vector<kestros::ui::Point> points;  // relative to the target's centre
    };
    const Case cases[] = {
        {0.5, {{-10.5, 2}, {-4, 8}, {12.25, -7}}},
        {0.4, {{-10.5, 2}, {-4, 8}, {12.25, -7}}},
        {1.0, {{-21, 4}, {-8, 16}, {24.5, -15}}},
        {0.0, {{-21, 4}, {-8, 16}, {24.5, -15}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ratio);
        auto screen = show(forceTest(params(numbers({0.3}), {{"testCoordinates", Value::array({coordinate(1, 1)})}}),
                                     specs(Value(int64_t(2)), Value(int64_t(3)), c.ratio, 1.0)));
        ASSERT_TRUE(screen);
        advance(10s);
        auto check = screen->check();
        ASSERT_TRUE(check);
        EXPECT_EQ(check->superlayer(), screen->view()->layer());
        EXPECT_EQ(check->lineWidth(), 5);
        EXPECT_EQ(check->strokeColor(), Color::whiteColor());
        EXPECT_EQ(check->lineCap(), kestros::ui::LineCap::Round);
        EXPECT_EQ(check->strokeEnd(), 1);
        ASSERT_TRUE(check->path());
        const auto& elements = check->path()->elements();
        ASSERT_EQ(elements.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(elements[i].points[0].x, 78 + c.points[i].x);
            EXPECT_DOUBLE_EQ(elements[i].points[0].y, 146.25 + c.points[i].y);
        }
        // Drawn from 0.15 s to 0.525 s after it was added.
        auto animation = std::dynamic_pointer_cast<kestros::ui::BasicAnimation>(check->animation("strokeEndAnimation"));
        ASSERT_TRUE(animation);
        EXPECT_DOUBLE_EQ(animation->duration, 0.375);
        window_.reset();
    }
}

TEST_F(ForceTouchTest, RetryAsksTheSameThresholdAgain) {
    auto test = forceTest(params(numbers({0.3}), {{"testCoordinates", Value::array({coordinate(0, 0)})}}), specs());
    auto screen = show(test);
    ASSERT_TRUE(screen);
    advance(10600ms);
    auto sheet = std::dynamic_pointer_cast<DAAlertSheetController>(screen->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->selectItemAtIndex(0));
    drain();
    EXPECT_FALSE(screen->forceTouchRingView()->timedOut());
    EXPECT_TRUE(screen->timeoutTimerRunning());
    pressTarget(*screen, 0.5);
    advance(2600ms);
    ASSERT_TRUE(test->finishRequested());
    EXPECT_EQ(test->testResult()->testStatus(), 0);
}

TEST_F(ForceTouchTest, APartialTimeOutWhileTouchingWaitsForTheLift) {
    auto test = forceTest(params(numbers({0.8}), {{"testCoordinates", Value::array({coordinate(0, 0)})},
                                                  {"partialInputTimeout", Value(int64_t(4))}}),
                          specs());
    auto screen = show(test);
    ASSERT_TRUE(screen);
    // A press beside the target changes nothing.
    contactOnCell(*screen, 4, 1, 0.5);
    EXPECT_EQ(screen->gridStatus()[0], 0u);
    // On the target: pressing, the no-input timer gives way to the partial one.
    contactOnCell(*screen, 0, 1, 0.2);
    EXPECT_EQ(screen->gridStatus()[0], 1u);
    EXPECT_EQ(screen->statusLabel()->text(), "");
    EXPECT_DOUBLE_EQ(screen->forceTouchRingView()->pressureRatio(), double(0.2f / 0.8f));
    advance(4s);
    EXPECT_FALSE(screen->forceTouchRingView()->timedOut());
    // Pressure in between is not evaluated.
    contactOnCell(*screen, 0, 3, 0.9);
    EXPECT_EQ(screen->gridStatus()[0], 1u);
    EXPECT_FALSE(screen->forceTouchRingView()->timedOut());
    // The first update after the lift makes it take effect.
    contactOnCell(*screen, 0, 0, 0);
    EXPECT_TRUE(screen->forceTouchRingView()->timedOut());
    advance(1100ms);
    advance(1s);
    ASSERT_TRUE(test->finishRequested());
    EXPECT_EQ(test->testResult()->testStatus(), 1);
    const Value record = test->testResult()->data().getArray("failedPresses")->elements()[0];
    EXPECT_EQ(record["undetectedPressurePoints"], numbers({0.8}));
    EXPECT_EQ(record["detectedPressurePoints"], Value::array({}));
}

TEST_F(ForceTouchTest, SlidingOffTheTargetResetsThePressButNotItsTimer) {
    auto test = forceTest(params(numbers({0.8}), {{"testCoordinates", Value::array({coordinate(0, 0)})},
                                                  {"partialInputTimeout", Value(int64_t(4))}}),
                          specs());
    auto screen = show(test);
    ASSERT_TRUE(screen);
    contactOnCell(*screen, 0, 1, 0.4);
    ASSERT_EQ(screen->gridStatus()[0], 1u);
    advance(2s);
    contactOnCell(*screen, 1, 2, 0.4);
    EXPECT_EQ(screen->gridStatus()[0], 0u);
    EXPECT_EQ(screen->pressureRatio(), 0);
    EXPECT_NEAR(screen->forceTouchRingView()->circleRadius(), 13, 1e-9);
    contactOnCell(*screen, 0, 2, 0.4);
    EXPECT_EQ(screen->gridStatus()[0], 1u);
    contactOnCell(*screen, 0, 0, 0);
    // The partial timer of the first contact still runs out 4 s after it began.
    advance(2s);
    EXPECT_TRUE(screen->forceTouchRingView()->timedOut());
}

TEST_F(ForceTouchTest, TwoMissedTargetsGiveTwoRecordsWithTheirOwnLists) {
    auto test = forceTest(params(numbers({0.3, 0.6}), {{"testCoordinates", Value::array({coordinate(0, 0), coordinate(2, 1)})}}),
                          specs());
    auto screen = show(test);
    ASSERT_TRUE(screen);
    // First target: the first threshold reached, the second not.
    pressTarget(*screen, 0.3);
    advance(1600ms);
    advance(10600ms);
    ASSERT_NO_FATAL_FAILURE(continueOnNoInputSheet(*screen));
    // Second target: nothing pressed.
    advance(10600ms);
    ASSERT_NO_FATAL_FAILURE(continueOnNoInputSheet(*screen));
    const Value failed = failedPressesAfterASecond(test);
    ASSERT_EQ(failed.elements().size(), 2u);
    EXPECT_EQ(failed[0]["detectedPressurePoints"], numbers({0.3}));
    EXPECT_EQ(failed[0]["undetectedPressurePoints"], numbers({0.6}));
    EXPECT_EQ(failed[1].getUInt("x"), 2u);
    EXPECT_EQ(failed[1].getUInt("y"), 1u);
    EXPECT_EQ(failed[1]["detectedPressurePoints"], Value::array({}));
    EXPECT_EQ(failed[1]["undetectedPressurePoints"], numbers({0.3, 0.6}));
    // No press began on the second target.
    EXPECT_TRUE(failed[1]["forceTouchStarted"].isNull());
    EXPECT_TRUE(failed[1]["forceTouchEnded"].isNull());
}

TEST_F(ForceTouchTest, AReachedThresholdHeldPastThePartialTimeOutStillSucceeds) {
    auto test = forceTest(params(numbers({0.5}), {{"testCoordinates", Value::array({coordinate(0, 0)})}}), specs());
    auto screen = show(test);
    ASSERT_TRUE(screen);
    contactOnCell(*screen, 0, 1, 0.1);
    contactOnCell(*screen, 0, 2, 0.49);
    EXPECT_EQ(screen->gridStatus()[0], 1u);
    contactOnCell(*screen, 0, 2, 0.5);
    EXPECT_EQ(screen->gridStatus()[0], 2u);
    EXPECT_FALSE(screen->timeoutTimerRunning());
    advance(15s);
    contactOnCell(*screen, 0, 0, 0);
    advance(2600ms);
    ASSERT_TRUE(test->finishRequested());
    EXPECT_EQ(test->testResult()->testStatus(), 0);
}

TEST_F(ForceTouchTest, CancellingCleansUpAndKeepsTheCancelledStatus) {
    auto test = forceTest(params(numbers({0.5}), {{"testCoordinates", Value::array({coordinate(0, 0)})}}), specs());
    auto screen = show(test);
    ASSERT_TRUE(screen);
    test->setWeakViewController(screen);
    advance(10600ms);
    ASSERT_TRUE(screen->presentedViewController());
    test->cancel();
    drain();
    EXPECT_EQ(test->testResult()->testStatus(), -900);
    EXPECT_FALSE(screen->timeoutTimerRunning());
    EXPECT_FALSE(screen->hasBacklightAssertion());
    EXPECT_TRUE(kestros::ui::VUKPressForce::isPressForceGestureEnabled(*window_));
    advance(30s);
    EXPECT_EQ(test->testResult()->testStatus(), -900);
}

TEST_F(ForceTouchTest, TheBuiltInSurfaceIsBoundAndReleased) {
    struct Case {
        const char* name;
        std::vector<mt::DeviceTraits> devices;
        int32_t startStatus;
        bool bound;
        int32_t parserType;
    };
    const Case cases[] = {
        {"built in", {{0x33, true}}, 0, true, 0x33},
        {"later one qualifies", {{1000, true}, {0x33, false}, {7, true}}, 0, true, 7},
        {"none qualifies", {{1000, true}, {0x33, false}}, 0, false, 0},
        {"start fails", {{0x33, true}}, mt::kMultitouchErrorNotReady, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mt::simulator::setDeviceList(c.devices);
        mt::simulator::setStartStatus(c.startStatus);
        auto test = forceTest(params(numbers({0.5}), {{"testCoordinates", Value::array({coordinate(0, 0)})}}), specs());
        auto screen = DAForceTouchViewController::initWithTest(test, true);
        ASSERT_TRUE(screen);
        EXPECT_EQ(bool(screen->builtInDevice()), c.bound);
        if (!c.bound) continue;
        EXPECT_EQ(screen->builtInDevice()->parserType(), c.parserType);
        EXPECT_EQ(screen->builtInDevice()->startOptions(), 0x20000000u);
        auto device = screen->builtInDevice();
        screen.reset();
        EXPECT_FALSE(device->isRunning());
        EXPECT_EQ(device->unregisterContactCallback(&DAForceTouchViewController::contactCallback), mt::kMultitouchErrorNotFound);
    }
    mt::simulator::setStartStatus(0);
}

TEST_F(ForceTouchTest, MalformedContactRecordsAreDropped) {
    auto test = forceTest(params(numbers({0.5}), {{"testCoordinates", Value::array({coordinate(0, 0)})}}), specs());
    auto screen = show(test);
    ASSERT_TRUE(screen);
    const auto good = mt::encodeContact({1, 0.1f, 0.9f, 0.2f});
    auto nan = good;
    nan[mt::kContactPressureOffset + 3] = 0x7F;
    nan[mt::kContactPressureOffset + 2] = 0xC0;
    const std::vector<std::vector<uint8_t>> bad = {{}, std::vector<uint8_t>(good.begin(), good.begin() + 55), nan};
    for (const auto& record : bad) {
        mt::simulator::deliverRecord(record);
        kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, 0.0);
        drain();
        EXPECT_EQ(screen->gridStatus()[0], 0u);
    }
    // Positions off the surface are off every cell.
    for (auto [x, y] : {std::pair{-0.5, 0.9}, std::pair{0.1, 1.5}, std::pair{1e30, -1e30}}) {
        contact(1, x, y, 0.4);
        EXPECT_EQ(screen->gridStatus()[0], 0u);
    }
    EXPECT_EQ(mt::decodeContact(good.data(), good.size()), (mt::Contact{1, 0.1f, 0.9f, 0.2f}));
    EXPECT_EQ(mt::decodeContact(good.data(), 56), (mt::Contact{1, 0.1f, 0.9f, 0.2f}));
}

TEST_F(ForceTouchTest, TheScreenRendersItsRingAndText) {
    auto test = forceTest(params(), specs());
    auto screen = show(test);
    ASSERT_TRUE(screen);
    const fs::path folder = screenshotFolder(root());
    auto lit = [](const kestros::ui::Surface& s, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += (s.at(x, y) & 0x00FFFFFF) != 0;
        return n;
    };
    // At rest: the instruction at the top, the ring on the first target.
    ASSERT_TRUE(kestros::ui::renderViewToPNG(*window_, folder / "force-touch.png").ok());
    EXPECT_GT(fs::file_size(folder / "force-touch.png"), 0u);
    auto resting = kestros::ui::renderView(*window_);
    ASSERT_TRUE(resting.ok());
    EXPECT_GT(lit(*resting, 0, 0, 312, 85), 50);
    EXPECT_NE(resting->at(26 * 2, int(48.75 * 2)) & 0x00FFFFFF, 0u);
    // Pressing: the ring grows in a blend of the target's colours.
    contactOnCell(*screen, 0, 1, 0.15);
    ASSERT_TRUE(kestros::ui::renderViewToPNG(*window_, folder / "force-touch-pressing.png").ok());
    auto pressing = kestros::ui::renderView(*window_);
    ASSERT_TRUE(pressing.ok());
    EXPECT_GT(lit(*pressing, 0, 0, 312, 390), lit(*resting, 0, 0, 312, 390) / 2);
    EXPECT_NE(pressing->at(26 * 2, int(48.75 * 2)), resting->at(26 * 2, int(48.75 * 2)));
}

TEST(ForceTouchRingView, RadiusAndColourFollowThePressure) {
    struct Case {
        double starting, ending, ratio, radius;
    };
    const Case cases[] = {
        {0.3, 1.0, 0, 6},    {0.3, 1.0, 0.2, 6},  {0.3, 1.0, 0.5, 10}, {0.3, 1.0, 1.0, 20}, {0.3, 1.0, 1.5, 20},
        {0.3, 1.0, -1, 6},   {1.0, 0.5, 0, 20},   {1.0, 0.5, 0.3, 14}, {1.0, 0.5, 0.5, 10}, {1.0, 0.5, 0.9, 10},
        {0.6, 0.6, 0.1, 12}, {0.6, 0.6, 1.0, 12},
    };
    const Color start = Color::rgb(0, 0, 1), success = Color::rgb(0, 1, 0), failed = Color::rgb(1, 0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.starting << "/" << c.ending << " at " << c.ratio);
        auto ring = DAForceTouchRingView::initWithFrame({{0, 0}, {156, 195}}, {50, 60}, 20, c.starting, c.ending, start,
                                                        success, failed);
        ring->updateCircleWithPressureRatio(c.ratio);
        EXPECT_NEAR(ring->circleRadius(), c.radius, 1e-9);
        const auto bounds = ring->circle()->path()->bounds();
        EXPECT_NEAR(bounds.size.width, 2 * c.radius, 1e-6);
        EXPECT_NEAR(bounds.origin.x + bounds.size.width / 2, 50, 1e-6);
        const double t = std::clamp(c.ratio, 0.0, 1.0);
        EXPECT_EQ(*ring->circle()->fillColor(), DAForceTouchRingView::colorInterpolationFromColor(start, success, t));
        EXPECT_EQ(*ring->circle()->strokeColor(), *ring->circle()->fillColor());
    }
    // After a time-out the circle keeps its size in the failure colour.
    auto ring = DAForceTouchRingView::initWithFrame({{0, 0}, {156, 195}}, {50, 60}, 20, 0.3, 1.0, start, success, failed);
    ring->updateCircleWithPressureRatio(0.5);
    ring->setTimedOut(true);
    ring->updateCircleWithPressureRatio(1.0);
    EXPECT_NEAR(ring->circleRadius(), 10, 1e-9);
    EXPECT_EQ(*ring->circle()->fillColor(), failed);
    EXPECT_EQ(DAForceTouchRingView::colorInterpolationFromColor(Color::rgb(0, 0, 0, 0.2), Color::rgb(1, 1, 1), 0.25),
              Color::rgb(0.25, 0.25, 0.25, 1));
}

TEST_F(ForceTouchTest, ContactsInjectedThroughTheServiceReachTheScreen) {
    using namespace kestros::qpc;
    namespace qt = kestros::qpc::testing;
    qt::useInProcessTransport(true);
    const std::string name = mt::contactInjectionServiceName("com.quillon.PeltoDiagnostics");
    EXPECT_EQ(name, "com.quillon.PeltoDiagnostics.multitouch-injection");
    EXPECT_EQ(mt::contactInjectionServiceName("../evil"), "");
    ASSERT_TRUE(mt::ContactInjectionService::start(name).ok());
    auto test = forceTest(params(numbers({0.5}), {{"testCoordinates", Value::array({coordinate(0, 0)})}}), specs());
    auto screen = show(test);
    ASSERT_TRUE(screen);
    auto send = [&](int64_t stage, double x, double y, double pressure, bool entitled = true) {
        auto identity = qt::selfIdentity();
        identity.entitlements = Value::dictionary({{mt::kContactInjectionEntitlement, Value(entitled)}});
        qt::setNextClientIdentity(identity);
        auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
        qpc_connection_set_event_handler(c, [](qpc_object_t) {});
        qpc_connection_resume(c);
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, "kind", "contact");
        qpc_dictionary_set_int64(m, "stage", stage);
        qpc_dictionary_set_double(m, "x", x);
        qpc_dictionary_set_double(m, "y", y);
        qpc_dictionary_set_double(m, "pressure", pressure);
        qpc_object_t reply;
        qpc_connection_send_message_with_reply(c, m, nullptr, [&reply](qpc_object_t r) { reply = r; });
        drain();
        kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, 0.0);
        drain();
        qpc_connection_cancel(c);
        const char* error = reply ? qpc_dictionary_get_string(reply, "error") : "no reply";
        return std::string(error ? error : "");
    };
    // The target is the top-left cell of the 2 x 3 grid.
    EXPECT_EQ(send(1, 0.1, 0.9, 0.2, false), "not entitled");
    EXPECT_EQ(screen->gridStatus()[0], 0u);
    EXPECT_EQ(send(1, 1.5, 0.9, 0.2), "\"x\" is out of range");
    EXPECT_EQ(send(1, 0.1, 0.9, 0.2), "");
    EXPECT_EQ(screen->gridStatus()[0], 1u);
    EXPECT_EQ(send(2, 0.1, 0.9, 0.6), "");
    EXPECT_EQ(screen->gridStatus()[0], 2u);
    EXPECT_EQ(send(0, 0.1, 0.9, 0), "");
    EXPECT_EQ(screen->gridStatus()[0], 4u);
    mt::ContactInjectionService::stop();
}

// The engine's force-touch test (3942) over the root screen: it shows this screen, which reports
// the misses and ends it once.
TEST_F(ForceTouchTest, TheForceTouchTestShowsTheScreenAndEndsOnce) {
    auto root = kestros::ui::makeViewController<RootScreen>();
    auto nav = kestros::ui::NavigationController::create(root);
    root->setPrimaryNavigationController(nav);
    window_ = kestros::ui::Window::create();
    window_->setRootViewController(nav);
    window_->makeKeyAndVisible();
    drain();
    auto start = [&](Value parameters) {
        auto test = std::make_shared<DAForceTouchTest>();
        test->setParameters(std::move(parameters));
        test->setSpecifications(specs());
        test->setNavigationController(nav);
        test->setTestResult(DATestResult::resultsWithPredicates(Value::null(), 3942));
        test->start();
        drain();
        return test;
    };

    // Coordinates outside the grid: no screen, ended once with -6.
    auto refused = start(params(numbers({0.3}), {{"testCoordinates", Value::array({coordinate(5, 5)})}}));
    advance(3s);
    EXPECT_TRUE(refused->isFinished());
    EXPECT_EQ(refused->testResult()->testStatus(), -6);
    EXPECT_EQ(nav->visibleViewController(), root);

    auto test = start(params(numbers({0.3, 0.6}), {{"testCoordinates", Value::array({coordinate(1, 0)})},
                                                   {"hapticFeedback", Value(true)}}));
    auto screen = std::dynamic_pointer_cast<DAForceTouchViewController>(nav->visibleViewController());
    ASSERT_TRUE(screen);
    EXPECT_EQ(test->weakViewController(), screen);
    pressTarget(*screen, 0.35);
    advance(1600ms);
    EXPECT_EQ(hapticsPlayed(), 1);
    advance(10600ms);
    ASSERT_NO_FATAL_FAILURE(continueOnNoInputSheet(*screen));
    advance(3s);
    EXPECT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), 1);
    const Value record = test->testResult()->data().getArray("failedPresses")->elements()[0];
    EXPECT_EQ(record["undetectedPressurePoints"], numbers({0.6}));
    EXPECT_EQ(record["detectedPressurePoints"], numbers({0.3}));
    EXPECT_FLOAT_EQ(float(*record.getDouble("maximumPressure")), 0.35f);
    EXPECT_EQ(hapticsPlayed(), 1);
    EXPECT_EQ(nav->visibleViewController(), root);
    screen.reset();
}

class ForceTouchRingAnimation : public kestros::testing::DeviceTest {};

TEST_F(ForceTouchRingAnimation, TheShrinkRunsItsCompletionOnlyWhenFinished) {
    auto ring = DAForceTouchRingView::initWithFrame({{0, 0}, {156, 195}}, {50, 60}, 20, 0.3, 1.0, Color::rgb(0, 0, 1),
                                                    Color::rgb(0, 1, 0), Color::rgb(1, 0, 0));
    ring->updateCircleWithPressureRatio(1.0);
    int completions = 0;
    ring->playCircleAnimationWithCompletion([&] { ++completions; });
    EXPECT_NEAR(ring->circleRadius(), 6, 1e-9);
    EXPECT_EQ(ring->circlePathAnimation()->keyPath, "path");
    EXPECT_EQ(ring->circlePathAnimation()->duration, 0.5);
    // It shrinks from the circle that was on screen (40 wide) to the smallest (12 wide).
    advance(250ms);
    const auto shown = ring->circle()->presentationPath();
    ASSERT_TRUE(shown);
    EXPECT_GT(shown->bounds().size.width, 12.5);
    EXPECT_LT(shown->bounds().size.width, 39.5);
    advance(150ms);
    EXPECT_EQ(completions, 0);
    advance(200ms);
    EXPECT_EQ(completions, 1);
    // Removed before its end: no completion.
    ring->playCircleAnimationWithCompletion([&] { ++completions; });
    advance(100ms);
    ring->circle()->removeAllAnimations();
    advance(1s);
    EXPECT_EQ(completions, 1);
}

}  // namespace
}  // namespace diagnostics
