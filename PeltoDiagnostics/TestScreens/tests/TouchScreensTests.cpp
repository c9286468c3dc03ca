// The unexpected-touch and touch-response screens.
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

TEST_F(ScreensTest, UnexpectedTouchScreenWatchesForItsDurationAndCountsTouches) {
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

}  // namespace
}  // namespace diagnostics
