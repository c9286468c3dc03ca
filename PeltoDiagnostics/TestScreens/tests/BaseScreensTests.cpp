// The test screens' base (calls), the button screen and the crown screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "PeltoDiagnostics/TestScreens/DAButtonViewController.h"
#include "PeltoDiagnostics/TestScreens/DADigitalCrownViewController.h"
#include "PeltoDiagnostics/TestScreens/DADisplayViewController.h"
#include "PeltoDiagnostics/TestScreens/DAForceTouchViewController.h"
#include "PeltoDiagnostics/TestScreens/DATouchAccuracyViewController.h"
#include "PeltoDiagnostics/TestScreens/DATouchResponseViewController.h"
#include "PeltoDiagnostics/TestScreens/DAUnexpectedTouchViewController.h"
#include "PeltoDiagnostics/App/PLGAppDelegate.h"
#include "PeltoDiagnostics/App/PLGViewController.h"
#include "PeltoDiagnostics/Session/DADeviceManager.h"
#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DAFileUtilities.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "kestros/device/HIDKeyboardEvents.h"
#include "kestros/scene/Application.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/telephony/CallSource.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Window.h"

namespace diagnostics {
namespace {

using kestros::plist::Value;
namespace fs = std::filesystem;

class ScreensTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        DASetAppBundlePathForTesting(fs::path(PELTODIAGNOSTICS_RESOURCES_DIR));
        screen_ = PLGViewController::create();
        screen_->setStringsDownloader([this] { ++downloads_; });
        screen_->setFreeSpaceReader([this] { return enoughSpace_; });
        screen_->setDeviceManager(&manager_);
        screen_->view();
        drain();
    }
    void TearDown() override {
        screen_.reset();
        DASetAppBundlePathForTesting(std::nullopt);
        DeviceTest::TearDown();
    }
    PLGViewControllerPtr screen_;
    DADeviceManager manager_;
    int downloads_ = 0;
    bool enoughSpace_ = true;
};

// The button test's screen with its test's settings.
std::shared_ptr<DATestViewOperation> buttonTest(const char* identifier, std::optional<int64_t> presses) {
    auto test = std::make_shared<DATestViewOperation>();
    test->setPredicates(Value::dictionary({{"type", "Button"}, {"identifier", identifier}}));
    test->setSpecifications(presses ? Value::dictionary({{kDAButtonRequiredPressesKey, Value(*presses)}})
                                    : Value::dictionary({}));
    test->setTestResult(DATestResult::resultsWithPredicates(test->predicates(), 3903));
    return test;
}

TEST_F(ScreensTest, ButtonScreenCountsItsButtonAndEndsTheTest) {
    struct Case {
        const char* identifier;
        std::optional<int64_t> presses;
        std::vector<int64_t> events;
        int64_t status;
        size_t recorded;
    };
    const Case cases[] = {
        {"DigitalCrown", 2, {0, 1, 0, 1}, 0, 4},
        {"Side", 1, {2, 3}, 0, 2},
        {"Side", std::nullopt, {2, 3}, -2, 2},
        // Three presses and two releases: the counts differ.
        {"Side", 2, {2, 3, 2, 2, 3}, 2, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        auto test = buttonTest(c.identifier, c.presses);
        auto screen = std::make_shared<DAButtonViewController>(test, true, std::vector<std::string>{"a.png", "b.png"});
        screen->view();
        auto monitor = DAHIDButtonEventMonitor::sharedInstance();
        for (int64_t e : c.events) screen->buttonEventMonitorDidReceiveButtonEvent(*monitor, e);
        drain();
        EXPECT_EQ(screen->results().size(), c.recorded);
        if (!c.presses) screen->endTestWithStatusCode(2);
        drain();
        EXPECT_EQ(test->testResult()->testStatus(), c.status);
        if (c.status >= 0) {
            const Value events = test->testResult()->data()["events"];
            ASSERT_EQ(events.size(), c.recorded);
            EXPECT_EQ(events[0].getString("eventType"), "KeyDown");
            EXPECT_EQ(events[0].getString("identifier"), c.identifier);
            EXPECT_TRUE(events[0]["timestamp"].isNumber());
        } else {
            EXPECT_EQ(test->testResult()->data().size(), 0u);
        }
    }
}

// A test of one of the interactive screens, with its settings.
std::shared_ptr<DATestViewOperation> screenTest(int64_t testId, Value parameters, Value specifications) {
    auto test = std::make_shared<DATestViewOperation>();
    test->setParameters(std::move(parameters));
    test->setSpecifications(std::move(specifications));
    test->setPredicates(Value::dictionary({}));
    test->setTestResult(DATestResult::resultsWithPredicates(test->predicates(), testId));
    return test;
}

// The screen shown in a window of its own, as the wearer sees it.
struct Shown {
    std::shared_ptr<DATestViewController> screen;
    kestros::ui::WindowPtr window;
    void tap() { window->tap({40, 40}); }
};
Shown show(std::shared_ptr<DATestViewController> screen) {
    Shown shown{std::move(screen), kestros::ui::Window::create()};
    shown.window->setRootViewController(shown.screen);
    shown.window->makeKeyAndVisible();
    return shown;
}

TEST_F(ScreensTest, CrownScreenEndsOnceTheStepsAreCountedAndWithoutTheSettingAtOnce) {
    auto test = screenTest(3983, Value::dictionary({}), Value::dictionary({{kDACrownRequiredStepsKey, Value(int64_t(3))}}));
    auto screen = std::make_shared<DADigitalCrownViewController>(test, true);
    auto shown = show(screen);
    drain();
    screen->crownRotated(1);
    // The monitor's events go through the main queue.
    screen->handleHIDEvent(Value::dictionary({}));
    drain();
    EXPECT_FALSE(test->finishRequested());
    screen->handleHIDEvent(Value::dictionary({}));
    drain();
    EXPECT_TRUE(test->finishRequested());
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    EXPECT_EQ(test->testResult()->data().getInt("rotationSteps"), 3);

    auto bare = screenTest(3983, Value::dictionary({}), Value::dictionary({}));
    auto missing = show(std::make_shared<DADigitalCrownViewController>(bare, true));
    drain();
    EXPECT_TRUE(bare->finishRequested());
    EXPECT_EQ(bare->testResult()->testStatus(), -2);
    EXPECT_EQ(bare->testResult()->data().size(), 0u);
}

// The monitor's delegate of another client.
class RecordingMonitorDelegate : public DAHIDEventMonitorDelegate {
public:
    void handleHIDEvent(const Value&) override {}
};

TEST_F(ScreensTest, CrownScreenLeavesAMonitorItCouldNotStartAndStopsItsOwnWhenDropped) {
    auto& monitor = DAHIDEventMonitor::sharedInstance();
    auto recorder = std::make_shared<RecordingMonitorDelegate>();
    monitor.setDelegate(recorder);
    ASSERT_TRUE(monitor.startMonitoringWithHIDEvents({DAHIDEventAccelerometer}));
    auto refused = screenTest(3983, Value::dictionary({}), Value::dictionary({{kDACrownRequiredStepsKey, Value(int64_t(1))}}));
    {
        auto shown = show(std::make_shared<DADigitalCrownViewController>(refused, true));
        drain();
        EXPECT_EQ(monitor.delegate().get(), recorder.get());
        EXPECT_TRUE(monitor.isMonitoring());
        EXPECT_TRUE(refused->finishRequested());
        EXPECT_LT(refused->testResult()->testStatus(), 0);
    }
    // The other client's monitor is left running.
    EXPECT_TRUE(monitor.isMonitoring());
    monitor.stopMonitoring();

    // A screen that started the monitor and goes without ending its test stops it.
    auto dropped = screenTest(3983, Value::dictionary({}), Value::dictionary({{kDACrownRequiredStepsKey, Value(int64_t(5))}}));
    {
        auto shown = show(std::make_shared<DADigitalCrownViewController>(dropped, true));
        drain();
        EXPECT_TRUE(monitor.isMonitoring());
        EXPECT_FALSE(dropped->finishRequested());
        shown.window->setRootViewController(nullptr);
    }
    drain();
    EXPECT_FALSE(monitor.isMonitoring());
    monitor.setDelegate(std::weak_ptr<DAHIDEventMonitorDelegate>());
}

TEST_F(ScreensTest, AFullScreenScreenMakesSureTheCallSourceExists) {
    int starts = 0;
    DATestViewController::setCallSourceStarter([&starts] { ++starts; });
    auto partial = std::make_shared<DATouchAccuracyViewController>(screenTest(3904, Value::dictionary({}), Value::dictionary({})), false);
    partial->view();
    EXPECT_EQ(starts, 0);
    auto full = std::make_shared<DATouchResponseViewController>(screenTest(3903, Value::dictionary({}), Value::dictionary({})), true);
    full->view();
    EXPECT_EQ(starts, 1);
    DATestViewController::setCallSourceStarter(nullptr);

    // By default the process's own source is made, and a source already set is kept.
    auto calls = std::make_shared<FNKScriptedCallSource>();
    FNKSetCallSource(calls);
    auto again = std::make_shared<DATouchResponseViewController>(screenTest(3903, Value::dictionary({}), Value::dictionary({})), true);
    again->view();
    EXPECT_EQ(FNKCurrentCallSource().get(), calls.get());
    FNKSetCallSource(nullptr);
}

TEST_F(ScreensTest, AnIncomingCallCancelsAFullScreenTestOnly) {
    auto calls = std::make_shared<FNKScriptedCallSource>();
    FNKSetCallSource(calls);
    auto full = screenTest(3903, Value::dictionary({}), Value::dictionary({}));
    auto partial = screenTest(3904, Value::dictionary({}), Value::dictionary({}));
    auto fullScreen = std::make_shared<DATouchResponseViewController>(full, true);
    auto other = std::make_shared<DATouchAccuracyViewController>(partial, false);
    fullScreen->view();
    other->view();
    drain();
    calls->incomingCall("5550142");
    drain();
    EXPECT_TRUE(full->isCancelled());
    EXPECT_EQ(full->testResult()->testStatus(), kDATestStatusCancelled);
    EXPECT_FALSE(partial->isCancelled());
    // The screen stops watching when it goes.
    fullScreen.reset();
    full.reset();
    calls->incomingCall("5550143");
    drain();
    FNKSetCallSource(nullptr);
}

}  // namespace
}  // namespace diagnostics
