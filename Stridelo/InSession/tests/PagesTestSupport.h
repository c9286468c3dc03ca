#pragma once

// The in-session pages' fixture: a device root with the app's real string table as the main
// bundle, English in "en_US", the larger device, the manual clock (animations and the run loop's
// timers follow it), every log level captured, the simulated health service, and a root
// controller stand-in that writes down the wearer's requests.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Stridelo/App/tests/StrideloTestSupport.h"
#include "Stridelo/InSession/SRLSessionControlInfoView.h"
#include "Stridelo/InSession/SRLSessionInfoViewController.h"
#include "Stridelo/InSession/SRLSessionUserActionDelegate.h"
#include "Stridelo/Session/SRLSessionActivity.h"
#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/fitness/RingsViewController.h"
#include "kestros/health/Quantity.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Transaction.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/RetailDemoSupport.h"

namespace stridelo::pagestest {

class UserActions final : public SRLSessionUserActionDelegate {
public:
    void userInitiatedPausedInInfoViewController(SRLSessionInfoViewController&) override { calls.push_back("pause"); }
    void userInitiatedResumeInInfoViewController(SRLSessionInfoViewController&) override { calls.push_back("resume"); }
    void userInitiatedSessionEndInInfoViewController(SRLSessionInfoViewController&) override { calls.push_back("end"); }
    std::vector<std::string> calls;
};

class PagesTest : public stridelo::testing::StrideloDeviceTest {
protected:
    void SetUp() override {
        StrideloDeviceTest::SetUp();
        previousMask_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
        SRLSessionActivityFakeDataManager::resetCachedSwitchesForTesting();
        kestros::retaildemo::setStoreDemoModeForTesting(false);
        useStrideloBundle();
        useEnglishUS();
        kestros::ui::Screen::main().setVariant(kestros::ui::DeviceVariant::Regular);
    }
    void TearDown() override {
        if (window) window->setRootViewController(nullptr);
        window.reset();
        controller.reset();
        session.reset();
        drain();
        kestros::retaildemo::setStoreDemoModeForTesting(std::nullopt);
        kestros::ui::Screen::main().setVariant(kestros::ui::DeviceVariant::Regular);
        kestros::bundle::setPreferredLanguages({});
        kestros::log::setlogmask(previousMask_);
        StrideloDeviceTest::TearDown();
    }

    static std::shared_ptr<SRLSessionActivityType> type(uint32_t identifier = kSRLActivityTypeRunning, bool indoor = false) {
        return SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(identifier, indoor);
    }
    static std::shared_ptr<SRLSessionActivityGoal> goal(uint32_t goalType, double value = 0) {
        return SRLSessionActivityGoal::goalWithGoalTypeIdentifier(goalType, SRLQuantityForGoalValue(goalType, value));
    }

    // A session and its pages, not yet on screen.
    void makeController(std::shared_ptr<SRLSessionActivityType> t = type(),
                        std::shared_ptr<SRLSessionActivityGoal> g = goal(SRLSessionGoalTypeOpen), bool recovered = false) {
        if (!session) session = SRLSessionActivity::create(std::move(t), std::move(g));
        controller = SRLSessionInfoViewController::initWithActivity(session);
        controller->setDidRecoverWorkout(recovered);
        controller->setUserActionDelegate(actions);
    }
    // The pages as the root controller shows them: in a window of the screen's size, appeared,
    // laid out.
    void show() {
        window = kestros::ui::Window::create(kestros::ui::Screen::main().bounds());
        window->setRootViewController(controller);
        window->makeKeyAndVisible();
        drain();
        layout();
    }
    void layout() {
        controller->view()->setNeedsLayout();
        window->layoutIfNeeded();
        kestros::ui::Transaction::flush();
        drain();
    }
    // Lines that contain line (the shared one counts exact lines).
    size_t logCount(const std::string& line) {
        size_t n = 0;
        for (const auto& m : logs().messages())
            if (m.find(line) != std::string::npos) ++n;
        return n;
    }

    std::shared_ptr<UserActions> actions = std::make_shared<UserActions>();
    std::shared_ptr<SRLSessionActivity> session;
    std::shared_ptr<SRLSessionInfoViewController> controller;
    kestros::ui::WindowPtr window;

private:
    int previousMask_ = 0;
};

}  // namespace stridelo::pagestest
