// The root screen with the app's real delegate: a crown release on the waiting screen opens the
// Close sheet; confirming it unenrols the session's devices and then ends the app.
#include <gtest/gtest.h>

#include <filesystem>

#include "PeltoDiagnostics/App/PLGAppDelegate.h"
#include "PeltoDiagnostics/App/PLGViewController.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/TestFramework/DAAlertSheetController.h"
#include "kestros/scene/Application.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Window.h"

namespace diagnostics {
namespace {

namespace fs = std::filesystem;
namespace ui = kestros::ui;

// The shell's side: nothing held, the application's suspend and terminate recorded. Suspending
// sends the app to the background, as the system does.
class EndingPlatform : public PLGAppPlatform {
public:
    // One no-op type serves both factories below: it derives from Backlight, and a shared_ptr to
    // it also converts to the Guard pointer that the suppression call returns.
    struct NoGuard : Backlight {
        void invalidate() override {}
        void tickle() override {}
    };
    std::shared_ptr<Guard> modalAppAlertSuppressionAllowingServices(const std::vector<std::string>&) override {
        return std::make_shared<NoGuard>();
    }
    bool setViewOnWakeSynchronous(const std::string&, const std::string&, bool) override { return true; }
    std::shared_ptr<Backlight> createBacklightAssertion(const std::string&, bool, bool, bool, double,
                                                        std::function<void()>) override {
        return std::make_shared<NoGuard>();
    }
    // The call is recorded before the delegate hears of it, so a terminate that the delegate makes
    // while entering the background lands after "suspend" in the list. With no shared application,
    // only the record is made.
    void suspendApplication() override {
        calls.push_back("suspend");
        if (auto app = kestros::scene::Application::shared()) app->delegate()->applicationDidEnterBackground(*app);
    }
    // The delegate's unenrol flag is read at the moment of the call, so the recorded text also
    // proves order: a flag raised only after termination, or a null delegate, leaves plain
    // "terminate".
    void terminateApplication() override {
        auto delegate = PLGAppDelegate::shared();
        calls.push_back(delegate && delegate->shouldUnenrollDevices() ? "terminate after unenrolment" : "terminate");
    }
    std::vector<std::string> calls;
};

class RootCloseFlowTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        DASetAppBundlePathForTesting(fs::path(PELTODIAGNOSTICS_RESOURCES_DIR));
        // The platform comes first because the delegate takes it on construction. The application
        // is shared last, with its delegate already set, because suspendApplication dereferences
        // that delegate unchecked.
        platform_ = std::make_shared<EndingPlatform>();
        delegate_ = std::make_shared<PLGAppDelegate>(platform_);
        app_ = std::make_shared<kestros::scene::Application>();
        app_->setDelegate(delegate_);
        kestros::scene::Application::setShared(app_);
    }
    void TearDown() override {
        // Window and screen go first, then the drain runs while the application is still shared,
        // so work left in the queue can still reach it and its delegate.
        window_.reset();
        screen_.reset();
        drain();
        kestros::scene::Application::setShared(nullptr);
        app_.reset();
        delegate_.reset();
        DASetAppBundlePathForTesting(std::nullopt);
        DeviceTest::TearDown();
    }

    std::shared_ptr<EndingPlatform> platform_;
    std::shared_ptr<PLGAppDelegate> delegate_;
    std::shared_ptr<kestros::scene::Application> app_;
    PLGViewControllerPtr screen_;
    ui::WindowPtr window_;
};

TEST_F(RootCloseFlowTest, CrownReleaseOnTheWaitingScreenThenCloseUnenrolsAndTerminates) {
    screen_ = PLGViewController::create();
    // Empty callbacks keep the strings download and the client loop from doing anything here.
    screen_->setStringsDownloader([] {});
    screen_->setClientLoopStarter([] {});
    window_ = ui::Window::create();
    window_->setRootViewController(ui::NavigationController::create(screen_));
    window_->makeKeyAndVisible();
    screen_->view();
    screen_->displayWaiting();
    drain();
    ASSERT_EQ(screen_->currentViewControllerState(), kPLGViewControllerStateRunning);

    // The handler is called directly, with the shared monitor as sender.
    screen_->buttonEventMonitorDidReceiveButtonEvent(*DAHIDButtonEventMonitor::sharedInstance(), 1);
    advance(std::chrono::seconds(1));
    auto sheet = std::dynamic_pointer_cast<DAAlertSheetController>(screen_->closeSheet());
    ASSERT_TRUE(sheet);
    // Opening the sheet must not suspend or terminate anything; only the selection below may.
    EXPECT_TRUE(platform_->calls.empty());
    ASSERT_TRUE(sheet->selectItemAtIndex(0));
    drain();
    EXPECT_TRUE(delegate_->shouldTerminateProcess());
    EXPECT_TRUE(delegate_->shouldUnenrollDevices());
    // Comparing the whole list checks order and count together: a repeated suspend, or a terminate
    // before the flag was set, fails here.
    EXPECT_EQ(platform_->calls, (std::vector<std::string>{"suspend", "terminate after unenrolment"}));
}

}  // namespace
}  // namespace diagnostics
