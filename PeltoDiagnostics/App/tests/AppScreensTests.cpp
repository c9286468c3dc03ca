// The root screen's display operations, its start-up and close.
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

}  // namespace
}  // namespace diagnostics
