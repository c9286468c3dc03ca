// The root screen's display operations, its start-up and close, the archive folder the delegate
// makes, and the button test screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "PeltoDiagnostics/App/DAButtonViewController.h"
#include "PeltoDiagnostics/App/DADigitalCrownViewController.h"
#include "PeltoDiagnostics/App/DADisplayViewController.h"
#include "PeltoDiagnostics/App/DAForceTouchViewController.h"
#include "PeltoDiagnostics/App/DATouchAccuracyViewController.h"
#include "PeltoDiagnostics/App/DATouchResponseViewController.h"
#include "PeltoDiagnostics/App/DAUnexpectedTouchViewController.h"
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

class AppScreensTest : public kestros::testing::DeviceTest {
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

TEST_F(AppScreensTest, LoadingShowsWaitingThenFetchesStringsAndStartsOnce) {
    EXPECT_EQ(screen_->screenState(), kPLGScreenStateWorking);
    EXPECT_EQ(screen_->statusText(), "Waiting for tests…");
    EXPECT_TRUE(screen_->activityIndicatorVisible());
    EXPECT_TRUE(screen_->closeButtonVisible());
    EXPECT_FALSE(screen_->closeButtonIsDone());
    EXPECT_EQ(downloads_, 1);
    EXPECT_TRUE(screen_->clientLoopStarted());
    // A second start does nothing.
    screen_->startClientLoop();
    EXPECT_TRUE(screen_->clientLoopStarted());
}

TEST_F(AppScreensTest, TooLittleSpaceShowsTheFailureAndDoesNotStart) {
    auto other = PLGViewController::create();
    other->setStringsDownloader([] {});
    other->setFreeSpaceReader([] { return false; });
    other->setDeviceManager(&manager_);
    other->view();
    drain();
    EXPECT_FALSE(other->clientLoopStarted());
    EXPECT_TRUE(other->failureVisible());
    EXPECT_EQ(other->failureMessage(), DALocalizedString("NOT_ENOUGH_FREE_SPACE"));
}

TEST_F(AppScreensTest, ServerScreensByAction) {
    struct Case {
        Value data;
        Value progress;
        std::string status;
        bool progressShown;
        double percent;
        int64_t checks;
        double heldSeconds;
    };
    const Case cases[] = {
        {Value::dictionary({{"action", "TestSuiteStarting"}, {"viewTitle", "Buttons"}, {"suiteName", "Buttons"}}),
         Value(int64_t(40)), "Buttons", true, 40, 0, 1},
        {Value::dictionary({{"action", "TestSuiteStarting"}, {"viewTitle", "Buttons"}}), Value(int64_t(-1)), "Buttons",
         true, 0, 0, 1},
        {Value::dictionary({{"action", "TestSuiteComplete"}, {"viewTitle", "Done"}}), Value(int64_t(-1)), "Done", false,
         0, 1, 2},
        {Value::dictionary({{"action", "TestSuiteComplete"}, {"viewTitle", "Done"}}), Value(int64_t(0)), "Done", true,
         100, 0, 0},
        {Value::dictionary({{"action", "TestSuiteImage"}, {"viewTitle", "Look"}, {"imageName", "grid"}}), Value(),
         "Look", false, 0, 0, 0},
        {Value::dictionary({{"action", "TestSuiteStarting"}}), Value(int64_t(10)), "Testing could not continue.", false, 0,
         0, 1},
        {Value::dictionary({{"action", "Dance"}, {"viewTitle", "x"}}), Value(), "Testing could not continue.", false, 0,
         0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.description());
        screen_->displayProgress(Value(int64_t(0)));
        const int64_t checks = screen_->checkAnimationsPlayed();
        const int64_t before = kestros::time::monotonicNanoseconds();
        screen_->displayUIUpdate(c.data, c.progress);
        const double held = (kestros::time::monotonicNanoseconds() - before) / 1e9;
        drain();
        EXPECT_EQ(screen_->statusText(), c.status);
        EXPECT_EQ(screen_->progressVisible(), c.progressShown);
        EXPECT_EQ(screen_->progressPercent(), c.percent);
        if (c.progressShown) {
            EXPECT_EQ(screen_->progressText(), fmt::format("{:.0f}%", c.percent));
        }
        EXPECT_EQ(screen_->checkAnimationsPlayed() - checks, c.checks);
        EXPECT_NEAR(held, c.heldSeconds, 0.01);
    }
    screen_->displayProgress(Value(int64_t(55)));
    drain();
    EXPECT_EQ(screen_->progressText(), "55%");
    ASSERT_EQ(screen_->history().size(), 1u);
    EXPECT_EQ(screen_->history()[0].getString("suiteName"), "Buttons");
    EXPECT_EQ(screen_->shownImageName(), std::nullopt);
}

TEST_F(AppScreensTest, EndScreens) {
    // The app holds its task-suspension prevention while the session runs.
    auto held = kestros::scene::ProcessAssertion::assertionsForBundleIdentifier(kDABundleIdentifier);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]->flags(), uint32_t(kestros::scene::kProcessAssertionPreventTaskSuspend));
    EXPECT_TRUE(screen_->preventsTaskSuspension());
    screen_->displayArchived();
    drain();
    EXPECT_TRUE(kestros::scene::ProcessAssertion::assertionsForBundleIdentifier(kDABundleIdentifier).empty());
    EXPECT_EQ(screen_->statusText(), "All tests complete");
    EXPECT_TRUE(screen_->closeButtonIsDone());
    EXPECT_EQ(screen_->checkAnimationsPlayed(), 1);
    EXPECT_FALSE(screen_->preventsTaskSuspension());

    screen_->displayFailure(std::string("Nothing works"));
    drain();
    EXPECT_EQ(screen_->screenState(), kPLGScreenStateClosing);
    EXPECT_TRUE(screen_->failureVisible());
    EXPECT_EQ(screen_->failureTitle(), "Diagnostics Error");
    EXPECT_EQ(screen_->failureMessage(), "Nothing works");

    screen_->displayFailure(std::nullopt);
    drain();
    EXPECT_EQ(screen_->failureMessage(), "");

    screen_->displayUnenroll();
    drain();
    EXPECT_EQ(screen_->statusText(), "Closing Diagnostics…");
    EXPECT_TRUE(screen_->activityIndicatorVisible());
}

TEST_F(AppScreensTest, NetworkScreensShowAndClear) {
    screen_->displayNetworkRequired();
    drain();
    EXPECT_TRUE(screen_->networkRequiredVisible());
    EXPECT_EQ(screen_->networkTitle(), "Network Unavailable");
    EXPECT_EQ(screen_->networkMessage(), "Connect your phone to a network.");
    screen_->hideNetworkRequired();
    drain();
    EXPECT_FALSE(screen_->networkRequiredVisible());
    screen_->displayWiFiRequired();
    drain();
    EXPECT_TRUE(screen_->wifiRequiredVisible());
    screen_->hideWiFiRequired();
    drain();
    EXPECT_FALSE(screen_->wifiRequiredVisible());
}

TEST_F(AppScreensTest, DeviceIdentifierFollowsTheSettings) {
    EXPECT_TRUE(screen_->setDeviceIdentifierVisible(true, nullptr));
    EXPECT_TRUE(screen_->displayDeviceIdentifier("FIELD-07", nullptr));
    drain();
    EXPECT_TRUE(screen_->deviceIdentifierVisible());
    EXPECT_EQ(screen_->deviceIdentifierText(), "FIELD-07");
}

TEST_F(AppScreensTest, ButtonReleasesCloseThePressesDoNot) {
    int closes = 0;
    screen_->setCloseHandler([&] { ++closes; });
    auto monitor = DAHIDButtonEventMonitor::sharedInstance();
    const std::pair<int64_t, int> events[] = {{0, 0}, {2, 0}, {1, 1}, {3, 2}};
    for (const auto& [event, expected] : events) {
        screen_->buttonEventMonitorDidReceiveButtonEvent(*monitor, event);
        drain();
        EXPECT_EQ(closes, expected) << event;
    }
    // The screen is the active delegate of both buttons while it exists.
    EXPECT_EQ(monitor->activeDelegateForButton(kDAHIDButtonDigitalCrown).get(), screen_.get());
    EXPECT_EQ(monitor->activeDelegateForButton(kDAHIDButtonSide).get(), screen_.get());
}

TEST_F(AppScreensTest, TemporaryLogPathIsMadeAfreshPrivateAndLinksAreNotFollowed) {
    // Someone else's folder and a link planted inside the old one.
    const fs::path outside = root() / "elsewhere";
    fs::create_directories(outside);
    std::ofstream(outside / "keep").put('x');
    fs::create_directories(DADevicePath("/tmp/VQT2"));
    fs::create_directory_symlink(outside, DADevicePath("/tmp/VQT2/link"));
    std::ofstream(DADevicePath("/tmp/VQT2/old")).put('x');

    ASSERT_TRUE(PLGAppDelegate::createTemporaryLogPath());
    const fs::path made = DADevicePath("/tmp/VQT2");
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_TRUE(fs::is_empty(made));
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(outside / "keep"));
}

// The button test's screen with its test's settings.
std::shared_ptr<DATestViewOperation> buttonTest(const char* identifier, std::optional<int64_t> presses) {
    auto test = std::make_shared<DATestViewOperation>();
    test->setPredicates(Value::dictionary({{"type", "Button"}, {"identifier", identifier}}));
    test->setSpecifications(presses ? Value::dictionary({{kDAButtonRequiredPressesKey, Value(*presses)}})
                                    : Value::dictionary({}));
    test->setTestResult(DATestResult::resultsWithPredicates(test->predicates(), 3903));
    return test;
}

TEST_F(AppScreensTest, ButtonScreenCountsItsButtonAndEndsTheTest) {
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

TEST_F(AppScreensTest, TouchScreensEndTheirTestOnTheWearersTaps) {
    using Make = std::function<std::shared_ptr<DATestViewController>(std::shared_ptr<DATestViewOperation>)>;
    struct Case {
        const char* name;
        int64_t testId;
        Make make;
        int taps;  // taps before the test ends
        std::vector<std::string> dataKeys;
    };
    const Case cases[] = {
        {"display, two patterns", 3906,
         [](auto t) { return std::make_shared<DADisplayViewController>(t, true, std::vector<std::string>{"a.png", "b.png"}); },
         2, {"patternsShown"}},
        {"display, no pattern", 3906,
         [](auto t) { return std::make_shared<DADisplayViewController>(t, true, std::vector<std::string>{}); }, 1,
         {"patternsShown"}},
        {"force touch", 3942, [](auto t) { return std::make_shared<DAForceTouchViewController>(t, true); }, 1, {"x", "y"}},
        {"touch response", 3903, [](auto t) { return std::make_shared<DATouchResponseViewController>(t, true); }, 1,
         {"x", "y"}},
        {"touch accuracy", 3904, [](auto t) { return std::make_shared<DATouchAccuracyViewController>(t, true); }, 1,
         {"x", "y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto test = screenTest(c.testId, Value::dictionary({}), Value::dictionary({}));
        auto shown = show(c.make(test));
        drain();
        for (int i = 1; i < c.taps; ++i) {
            shown.tap();
            drain();
            EXPECT_FALSE(test->finishRequested());
        }
        shown.tap();
        drain();
        EXPECT_TRUE(test->finishRequested());
        EXPECT_EQ(test->testResult()->testStatus(), 0);
        for (const auto& key : c.dataKeys) EXPECT_TRUE(test->testResult()->data()[key].isNumber()) << key;
        // A later tap changes nothing.
        shown.tap();
        drain();
        EXPECT_EQ(test->testResult()->testStatus(), 0);
    }
}

TEST_F(AppScreensTest, CrownScreenEndsOnceTheStepsAreCountedAndWithoutTheSettingAtOnce) {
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

TEST_F(AppScreensTest, CrownScreenLeavesAMonitorItCouldNotStartAndStopsItsOwnWhenDropped) {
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

TEST_F(AppScreensTest, UnexpectedTouchScreenWatchesForItsDurationAndCountsTouches) {
    struct Case {
        Value parameters;
        bool touch;
        int64_t status;
    };
    const Case cases[] = {
        {Value::dictionary({{kDAUnexpectedTouchDurationKey, Value(int64_t(5))}}), false, 0},
        {Value::dictionary({{kDAUnexpectedTouchDurationKey, Value(int64_t(5))}}), true, 1},
        {Value::dictionary({}), false, -2},
        {Value::dictionary({{kDAUnexpectedTouchDurationKey, Value("long")}}), false, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters.description());
        auto test = screenTest(3905, c.parameters, Value::dictionary({}));
        auto shown = show(std::make_shared<DAUnexpectedTouchViewController>(test, true));
        drain();
        if (c.status == -2) {
            EXPECT_TRUE(test->finishRequested());
            EXPECT_EQ(test->testResult()->testStatus(), -2);
            continue;
        }
        advance(std::chrono::seconds(1));
        if (c.touch) shown.tap();
        advance(std::chrono::seconds(3));
        EXPECT_FALSE(test->finishRequested());
        advance(std::chrono::seconds(2));
        EXPECT_TRUE(test->finishRequested());
        EXPECT_EQ(test->testResult()->testStatus(), c.status);
        EXPECT_EQ(test->testResult()->data().getInt("unexpectedTouches"), c.touch ? 1 : 0);
    }
}

TEST_F(AppScreensTest, AFullScreenScreenMakesSureTheCallSourceExists) {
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

TEST_F(AppScreensTest, AnIncomingCallCancelsAFullScreenTestOnly) {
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

TEST_F(AppScreensTest, ButtonMonitorRunsWhileTheAppIsActiveOnly) {
    auto app = std::make_shared<kestros::scene::Application>();
    auto delegate = std::make_shared<PLGAppDelegate>();
    auto monitor = DAHIDButtonEventMonitor::sharedInstance();
    int closes = 0;
    screen_->setCloseHandler([&] { ++closes; });
    namespace device = kestros::device;
    ASSERT_TRUE(monitor->isMonitoring());
    delegate->applicationDidEnterBackground(*app);
    EXPECT_FALSE(monitor->isMonitoring());
    // In the background the buttons reach the system.
    EXPECT_FALSE(device::injectButtonEvent(device::kHIDPageConsumer, device::kHIDUsageSideButton, false));
    delegate->applicationDidBecomeActive(*app);
    EXPECT_TRUE(monitor->isMonitoring());
    EXPECT_TRUE(device::injectButtonEvent(device::kHIDPageConsumer, device::kHIDUsageSideButton, false));
    drain();
    EXPECT_EQ(closes, 1);
}

TEST_F(AppScreensTest, TerminatingRemovesTheStringsTableAndTheAssets) {
    const fs::path strings = DAApplicationSupportBundleFolder() / "Localization.bundle/Base.lproj/Localizable.strings";
    fs::create_directories(strings.parent_path());
    std::ofstream(strings) << "\"DONE\" = \"Fertig\";";
    const fs::path asset = DADevicePath(kDAAssetFolder) / "grid.png";
    ASSERT_TRUE(DAMakePrivateFolder(kDAAssetFolder));
    std::ofstream(asset).put('x');
    auto app = std::make_shared<kestros::scene::Application>();
    auto delegate = std::make_shared<PLGAppDelegate>();
    delegate->applicationWillTerminate(*app);
    drain();
    EXPECT_TRUE(delegate->devicesUnenrolled());
    EXPECT_FALSE(fs::exists(DAApplicationSupportBundleFolder()));
    EXPECT_FALSE(fs::exists(asset));
}

}  // namespace
}  // namespace diagnostics
