#pragma once

// The alerts' tests: the app's bundle from the source tree (its real string table), English, the
// manual clock, and an app window below the notices that records the touches it gets.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Stridelo/App/tests/StrideloTestSupport.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/View.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace stridelo::alertstest {

// A view that counts the touches that reach it.
class TouchCountingView : public kestros::ui::View {
public:
    static std::shared_ptr<TouchCountingView> create(const kestros::ui::Rect& frame) {
        return kestros::ui::makeView<TouchCountingView>(frame);
    }
    void touchesEnded(const std::vector<kestros::ui::Touch>& t) override { ended += static_cast<int>(t.size()); }
    int ended = 0;

protected:
    explicit TouchCountingView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
};

class AlertsTest : public stridelo::testing::StrideloDeviceTest {
protected:
    void SetUp() override {
        StrideloDeviceTest::SetUp();
        useStrideloBundle();
        kestros::bundle::setPreferredLanguages({"en"});

        // The app's own window, key, with a view that takes touches over all of it.
        appController = kestros::ui::ViewController::create();
        appWindow = kestros::ui::Window::create();
        appWindow->setRootViewController(appController);
        appWindow->makeKeyAndVisible();
        appView = TouchCountingView::create(appWindow->bounds());
        appView->setBackgroundColor(kestros::ui::Color::rgb(0.1, 0.4, 0.9));
        appController->view()->addSubview(appView);
        appWindow->layoutIfNeeded();
    }
    void TearDown() override {
        appWindow->setHidden(true);
        appWindow.reset();
        appController.reset();
        appView.reset();
        drain();
        kestros::bundle::setPreferredLanguages({});
        StrideloDeviceTest::TearDown();
    }


    // Visible windows other than the app's own.
    std::vector<kestros::ui::WindowPtr> overlayWindows() const {
        std::vector<kestros::ui::WindowPtr> out;
        for (auto& w : kestros::ui::Window::visibleWindows())
            if (w != appWindow) out.push_back(w);
        return out;
    }

    std::shared_ptr<kestros::ui::ViewController> appController;
    kestros::ui::WindowPtr appWindow;
    std::shared_ptr<TouchCountingView> appView;
};

}  // namespace stridelo::alertstest
