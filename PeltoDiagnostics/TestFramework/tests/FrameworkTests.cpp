#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include <gtest/gtest.h>

#include "FrameworkTestSupport.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DAAlertSheetController.h"
#include "PeltoDiagnostics/TestFramework/DAHIDButtonEventMonitor.h"
#include "PeltoDiagnostics/TestFramework/DAPresenceCheck.h"
#include "kestros/device/HIDKeyboardEvents.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"

namespace diagnostics::testing {

void ScriptedViewTest::start() {
    DATestViewOperation::start();
    auto me = std::static_pointer_cast<ScriptedViewTest>(shared_from_this());
    kestros::dispatch::Queue::main()->async([me] {
        auto screen = kestros::ui::makeViewController<RecordingScreen>(me, false);
        me->screen = screen;
        me->presentViewController(screen);
    });
}

AppWindow::AppWindow() {
    window = kestros::ui::Window::create();
    root = kestros::ui::makeViewController<RootScreen>();
    nav = kestros::ui::NavigationController::create(root);
    root->setPrimaryNavigationController(nav);
    window->setRootViewController(nav);
}

namespace {

namespace device = kestros::device;
using kestros::plist::Value;
using namespace std::chrono_literals;

constexpr int64_t kScriptedId = 1001;
constexpr int64_t kScriptedViewId = 1002;

class FrameworkTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        app = std::make_unique<AppWindow>();
        manager = std::make_shared<DATestManager>();
        manager->setTests({
            {kScriptedId, [this] { return made(std::make_shared<ScriptedTest>()); }},
            {kScriptedViewId, [this] { return made(std::make_shared<ScriptedViewTest>()); }},
        });
        monitor = DAHIDButtonEventMonitor::sharedInstance();
        monitor->startMonitoring();
        device::clearHIDEventsReachedSystemForTests();
    }
    void TearDown() override {
        monitor->stopMonitoring();
        DeviceTest::TearDown();
    }
    std::shared_ptr<DATestOperation> made(std::shared_ptr<DATestOperation> t) {
        last = t;
        return t;
    }
    bool start(int64_t id, Value definition = Value::dictionary({})) {
        return manager->startTest(id, definition, app->nav, [this](std::shared_ptr<DATestResult> r) {
            results.push_back(std::move(r));
        });
    }
    // A release of the crown's button as the hardware reports it (press, then release).
    void clickCrown() {
        handled.push_back(device::injectButtonEvent(device::kHIDPageConsumer, device::kHIDUsageCrownButton, true));
        handled.push_back(device::injectButtonEvent(device::kHIDPageConsumer, device::kHIDUsageCrownButton, false));
    }
    std::shared_ptr<DAAlertSheetController> sheetOf(const std::shared_ptr<DATestOperation>& t) {
        return std::dynamic_pointer_cast<DAAlertSheetController>(t->cancelSheet());
    }

    std::unique_ptr<AppWindow> app;
    std::shared_ptr<DATestManager> manager;
    std::shared_ptr<DAHIDButtonEventMonitor> monitor;
    std::shared_ptr<DATestOperation> last;
    std::vector<std::shared_ptr<DATestResult>> results;
    std::vector<bool> handled;
};

TEST_F(FrameworkTest, CrownReleaseOffersTheCancelSheetAndCancelGivesMinus900) {
    ASSERT_TRUE(start(kScriptedId, Value::dictionary({{"predicates", Value::dictionary({{"type", Value("Gyro")}})}})));
    drain();
    auto test = std::static_pointer_cast<ScriptedTest>(last);
    ASSERT_TRUE(test->started);
    EXPECT_TRUE(test->isExecuting());

    clickCrown();
    advance(1s);  // the sheet slides in
    auto sheet = sheetOf(test);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->message(), "CANCEL_CURRENT_TEST");
    EXPECT_FALSE(sheet->alertTitle());
    ASSERT_EQ(sheet->items().size(), 2u);
    EXPECT_EQ(sheet->items()[0]->title(), "CANCEL_TEST");
    EXPECT_EQ(sheet->items()[0]->style(), 1);
    EXPECT_EQ(sheet->items()[1]->title(), "CONTINUE");
    EXPECT_EQ(sheet->items()[1]->style(), 0);
    EXPECT_TRUE(test->isAlertSheetVisible());
    // The press and the release both went to the test, neither to the system.
    EXPECT_EQ(handled, (std::vector<bool>{true, true}));
    EXPECT_TRUE(device::hidEventsReachedSystemForTests().empty());

    // A second release while the sheet is up shows no second sheet.
    clickCrown();
    advance(1s);
    EXPECT_EQ(sheetOf(test), sheet);

    sheet->selectItemAtIndex(0);
    EXPECT_TRUE(test->isCancelled());
    test->done();
    advance(1s);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->testStatus(), -900);
    EXPECT_EQ(results[0]->data(), Value::dictionary({}));
    EXPECT_TRUE(test->isFinished());
    EXPECT_FALSE(test->isExecuting());
    // Once finished, the test holds neither button.
    EXPECT_EQ(monitor->activeDelegateForButton(kDAHIDButtonDigitalCrown), nullptr);
    EXPECT_EQ(monitor->activeDelegateForButton(kDAHIDButtonSide), nullptr);
    EXPECT_FALSE(device::injectButtonEvent(device::kHIDPageConsumer, device::kHIDUsageSideButton, false));
    EXPECT_EQ(device::hidEventsReachedSystemForTests().size(), 1u);
}

TEST_F(FrameworkTest, AStartAfterTheFinishWasAskedChangesNothing) {
    // A cancelled test whose queue starts it late: the finish (and its completion) already ran.
    auto test = std::make_shared<DATestOperation>();
    test->finish();
    drain();
    ASSERT_TRUE(test->isFinished());
    test->start();
    EXPECT_TRUE(test->isFinished());
    EXPECT_FALSE(test->isExecuting());
    // It took no button: a side release still reaches the system.
    EXPECT_EQ(monitor->activeDelegateForButton(kDAHIDButtonSide), nullptr);
    EXPECT_FALSE(device::injectButtonEvent(device::kHIDPageConsumer, device::kHIDUsageSideButton, false));
}

TEST_F(FrameworkTest, FinishWaitsForTheOpenSheetAndContinueKeepsTheTestsOwnStatus) {
    ASSERT_TRUE(start(kScriptedId));
    drain();
    auto test = std::static_pointer_cast<ScriptedTest>(last);
    device::injectButtonEvent(device::kHIDPageConsumer, device::kHIDUsageSideButton, false);
    advance(1s);
    auto sheet = sheetOf(test);
    ASSERT_TRUE(sheet);

    // The wearer answers 20 s after the work is done: finishing waits for it.
    double finishedAt = 0;
    test->addObserver([&](kestros::dispatch::Operation& op, std::string_view key, bool prior) {
        if (!prior && key == "isFinished" && op.isFinished()) finishedAt = kestros::time::absoluteTime();
    });
    double answerAt = kestros::time::absoluteTime() + 20;
    kestros::dispatch::Queue::main()->after(20s, [sheet] { sheet->selectItemAtIndex(1); });
    test->done();
    drain();
    advance(1s);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_GE(finishedAt, answerAt);
    EXPECT_EQ(results[0]->testStatus(), 0);
    EXPECT_EQ(results[0]->data()["measured"], Value(int64_t(7)));
    EXPECT_FALSE(test->userCanceledTest());
}

TEST_F(FrameworkTest, ServerCancelOfAnInteractiveTestCancelsItsScreenAndDismissesIt) {
    ASSERT_TRUE(start(kScriptedViewId));
    advance(1s);
    auto test = std::static_pointer_cast<ScriptedViewTest>(last);
    ASSERT_TRUE(test->screen.lock());
    EXPECT_EQ(app->nav->visibleViewController(), test->screen.lock());
    test->testResult()->setData(Value::dictionary({{"taps", Value(int64_t(3))}}));

    manager->cancelTest();
    advance(1s);
    EXPECT_EQ(test->screenCancels, 1);
    EXPECT_FALSE(test->screen.lock());  // dismissed and let go
    EXPECT_EQ(app->nav->visibleViewController(), app->root);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->testStatus(), -900);
    EXPECT_EQ(results[0]->data(), Value::dictionary({}));
    // The screen finishing its test late changes nothing.
    test->finish();
    advance(1s);
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(FrameworkTest, ServerCancelWithTheSheetUpOverTheScreenStillFinishes) {
    ASSERT_TRUE(start(kScriptedViewId));
    advance(1s);
    auto test = std::static_pointer_cast<ScriptedViewTest>(last);
    clickCrown();
    advance(1s);
    ASSERT_TRUE(test->isAlertSheetVisible());
    manager->cancelTest();
    advance(1s);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->testStatus(), -900);
    EXPECT_EQ(app->nav->visibleViewController(), app->root);
    EXPECT_FALSE(app->root->presentedViewController());
}

TEST_F(FrameworkTest, ServerCancelOfAPlainTestEndsAsCancelled) {
    ASSERT_TRUE(start(kScriptedId));
    drain();
    auto test = std::static_pointer_cast<ScriptedTest>(last);
    // A press without its release offers nothing.
    EXPECT_TRUE(device::injectButtonEvent(device::kHIDPageConsumer, device::kHIDUsageSideButton, true));
    advance(1s);
    EXPECT_FALSE(test->cancelSheet());
    manager->cancelTest();
    test->done();
    test->done();
    advance(1s);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->testStatus(), -900);
}

TEST_F(FrameworkTest, ResultComesFromItsOwnTestWhateverTestIsCurrent) {
    ASSERT_TRUE(start(kScriptedId));
    drain();
    auto first = std::static_pointer_cast<ScriptedTest>(last);
    first->testResult()->setTestStatus(42);
    // The session moves on: the manager's current test is replaced, then invalidated.
    ASSERT_TRUE(start(kScriptedId));
    auto second = last;
    manager->setCurrentTest(nullptr);
    first->done();
    advance(1s);
    ASSERT_GE(results.size(), 1u);
    EXPECT_EQ(results[0], first->testResult());
    EXPECT_NE(results[0], second->testResult());
}

TEST_F(FrameworkTest, UnknownIdentifierIsRefusedAndLeavesTheCurrentTest) {
    ASSERT_TRUE(start(kScriptedId));
    auto current = manager->currentTest();
    EXPECT_FALSE(start(3907));
    EXPECT_FALSE(manager->startTest(Value(2749.5), Value::dictionary({}), app->nav, nullptr));
    EXPECT_FALSE(manager->startTest(Value("2749"), Value::dictionary({}), app->nav, nullptr));
    EXPECT_EQ(manager->currentTest(), current);
}

TEST_F(FrameworkTest, DefinitionEntriesReachTheTestAndANewResult) {
    Value definition = Value::dictionary({{"parameters", Value::dictionary({{"images", Value::array({Value("a.png")})}})},
                                          {"specifications", Value("not a dictionary")},
                                          {"predicates", Value::dictionary({{"type", Value("Audio")}})}});
    ASSERT_TRUE(start(kScriptedId, definition));
    EXPECT_EQ(last->parameters()["images"][size_t(0)], Value("a.png"));
    EXPECT_TRUE(last->specifications().isNull());
    EXPECT_EQ(last->predicates()["type"], Value("Audio"));
    EXPECT_EQ(last->testResult()->testStatus(), -1);
    EXPECT_EQ(last->testResult()->testID(), kScriptedId);
    EXPECT_EQ(last->navigationController(), app->nav);
    EXPECT_EQ(last->progress(), 0u);
}

TEST_F(FrameworkTest, PresenceCheckWithoutACheckFinishesWithMinus3) {
    manager->setTests({{kScriptedId, [this] { return made(std::make_shared<DAPresenceCheck>()); }}});
    ASSERT_TRUE(start(kScriptedId, Value::dictionary({{"predicates", Value::dictionary({{"type", Value("Gyro")},
                                                                                           {"identifier", Value("main")}})}})));
    advance(1s);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->testStatus(), -3);
    auto check = std::static_pointer_cast<DAPresenceCheck>(last);
    EXPECT_EQ(check->type(), "Gyro");
    EXPECT_EQ(check->identifier(), "main");
}

std::string className(const DATestOperation& test) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(test).name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : typeid(test).name();
    std::free(name);
    return out;
}

TEST_F(FrameworkTest, EveryBuiltIdentifierMakesAFreshTestOfItsClass) {
    struct Case {
        int64_t id;
        const char* cls;
    };
    static constexpr Case kTable[] = {
        {2386, "DAUncleanShutdownHistoryTest"}, {2749, "DAComponentPresenceTests"}, {3732, "DAUsageProfileTest"},
        {3734, "DAAppCrashHistoryTest"},        {3737, "DAUnsupportedAppTest"},     {3738, "DABackupHistoryTest"},
        {3743, "DAPowerLogDataTest"},           {3744, "DATemperatureHistoryTest"}, {3745, "DABackupRestoreHistoryTest"},
        {3903, "DATouchResponseTest"},          {3904, "DATouchAccuracyTest"},      {3905, "DAUnexpectedTouchTest"},
        {3906, "DADisplayTest"},                {3909, "DAAudioSystemTest"},        {3939, "DAButtonTest"},
        {3942, "DAForceTouchTest"},             {3983, "DADigitalCrownTest"},       {4000, "DAHeartRateSensorDataTest"},
        {4001, "DADigitalCrownDataTest"},       {4002, "DANearFieldPresenceTest"},  {4003, "DAAmbientLightSensorDataTest"},
        {4005, "DAAccelerometerSensorDataTest"}, {4007, "DAGyroSensorDataTest"},    {4008, "DABluetoothScanTest"},
        {4282, "DASystemStabilityTest"},
    };
    ASSERT_EQ(std::size(kTable), DATestManager::allTestIdentifiers().size());
    DATestManager real;
    for (const Case& c : kTable) {
        ASSERT_TRUE(real.knowsTest(c.id)) << c.id;
        auto a = real.makeTest(c.id);
        auto b = real.makeTest(c.id);
        ASSERT_TRUE(a && b) << c.id;
        EXPECT_NE(a, b) << c.id;
        EXPECT_EQ(className(*a), std::string("diagnostics::") + c.cls) << c.id;
    }
    for (int64_t id : real.knownTestIdentifiers())
        EXPECT_TRUE(std::any_of(std::begin(kTable), std::end(kTable), [id](const Case& c) { return c.id == id; })) << id;
    EXPECT_FALSE(real.knowsTest(3907));
}

TEST_F(FrameworkTest, AReleaseJustBeforeTheTestEndsLeavesNoSheetBehind) {
    // The test's work ends before the sheet is queued on screen, or while it slides in (presented,
    // not yet visible, so finishing does not wait for it).
    for (bool slidingIn : {false, true}) {
        SCOPED_TRACE(slidingIn ? "sliding in" : "queued");
        ASSERT_TRUE(start(kScriptedId));
        drain();
        auto test = std::static_pointer_cast<ScriptedTest>(last);
        EXPECT_TRUE(device::injectButtonEvent(device::kHIDPageConsumer, device::kHIDUsageSideButton, false));
        if (slidingIn) {
            drain();
            ASSERT_TRUE(sheetOf(test));
            ASSERT_TRUE(sheetOf(test)->presentingViewController());
            ASSERT_FALSE(test->isAlertSheetVisible());
        }
        test->done();
        advance(2s);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0]->testStatus(), 0);
        auto sheet = sheetOf(test);
        EXPECT_FALSE(sheet && sheet->presentingViewController());
        EXPECT_EQ(app->nav->visibleViewController(), app->root);
        results.clear();
    }

    // The next test's own sheet is not refused by a leftover.
    ASSERT_TRUE(start(kScriptedId));
    drain();
    auto next = std::static_pointer_cast<ScriptedTest>(last);
    clickCrown();
    advance(1s);
    ASSERT_TRUE(sheetOf(next));
    EXPECT_TRUE(next->isAlertSheetVisible());
    sheetOf(next)->selectItemAtIndex(1);
    next->done();
    advance(1s);
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(FrameworkTest, ATestCountsAsFinishedOnlyOnceItsResultWasHandedOver) {
    std::vector<bool> finishedInsideCompletion;
    ASSERT_TRUE(manager->startTest(kScriptedId, Value::dictionary({}), app->nav, [&](std::shared_ptr<DATestResult> r) {
        // The operation already reports finished here; the result is not handed over yet.
        EXPECT_TRUE(last->isFinished());
        finishedInsideCompletion.push_back(manager->currentTestHasFinished());
        results.push_back(std::move(r));
    }));
    drain();
    EXPECT_FALSE(manager->currentTestHasFinished());
    std::static_pointer_cast<ScriptedTest>(last)->done();
    advance(1s);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(finishedInsideCompletion, std::vector<bool>{false});
    EXPECT_TRUE(manager->currentTestHasFinished());
    manager->setCurrentTest(nullptr);
    EXPECT_FALSE(manager->currentTestHasFinished());
}

}  // namespace
}  // namespace diagnostics::testing
