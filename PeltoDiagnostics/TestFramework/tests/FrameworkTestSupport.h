#pragma once

// Doubles shared by the framework tests: the app's root screen (adopting the display protocol),
// tests whose work the test drives, and a screen that records its cancel.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoDiagnostics/TestScreens/DATestViewController.h"
#include "PeltoDiagnostics/Session/DADeviceProtocol.h"
#include "PeltoDiagnostics/TestFramework/DATestManager.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "PeltoDiagnostics/TestScreens/tests/ScreenTestSupport.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/Window.h"

namespace diagnostics::testing {

using RootScreen = screentests::RootScreen;

// A non-interactive test: sets its status and data, then waits for the test to call done().
class ScriptedTest : public DATestOperation {
public:
    void start() override {
        DATestOperation::start();
        started = true;
        testResult()->setTestStatus(status);
        testResult()->setData(kestros::plist::Value::dictionary({{"measured", kestros::plist::Value(int64_t(7))}}));
        if (finishAtOnce) finish();
    }
    void done() { finish(); }
    std::atomic<bool> started{false};
    int64_t status = 0;
    bool finishAtOnce = false;
};

// An interactive test: presents a recording screen from the main queue. The screen holds the
// test; the test keeps the screen only weakly, as the framework does.
class ScriptedViewTest : public DATestViewOperation {
public:
    void start() override;
    std::weak_ptr<kestros::ui::ViewController> screen;
    std::atomic<int> screenCancels{0};
};

class RecordingScreen : public DATestViewController {
public:
    using DATestViewController::DATestViewController;
    void cancelTest() override {
        if (auto t = std::dynamic_pointer_cast<ScriptedViewTest>(currentTest())) ++t->screenCancels;
    }
    std::string className() const override { return "RecordingScreen"; }
};

// The window with the navigation controller over the root screen.
struct AppWindow {
    AppWindow();
    std::shared_ptr<kestros::ui::Window> window;
    std::shared_ptr<RootScreen> root;
    std::shared_ptr<kestros::ui::NavigationController> nav;
};

}  // namespace diagnostics::testing
