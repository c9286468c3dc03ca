#pragma once

// The fixture of the root controller's tests: a fresh device root with the app's bundle and
// string table, the manual clock and scheduler, every log level captured, the simulated health
// service fed with a 30-minute run, and an owner that writes down what the root tells it. The
// notices the root flashes and the save confirmation it shows are recorded, not put on screen.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Stridelo/App/SRLStrideloViewController.h"
#include "Stridelo/App/tests/StrideloTestSupport.h"
#include "Stridelo/Session/SRLSessionActivity.h"
#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Session/SRLSessionActivityGoalProgressTracker.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/health/ActivityAlertSuppression.h"
#include "kestros/health/HealthService.h"
#include "kestros/health/HealthStore.h"
#include "kestros/health/Workout.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/StatusBarItem.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/RetailDemoSupport.h"

namespace stridelo::roottest {

using namespace std::chrono_literals;
namespace health = kestros::health;
namespace ui = kestros::ui;

// The root's owner: both the controller delegate and the session's saving delegate.
class Owner final : public SRLStrideloViewControllerDelegate, public SRLSessionActivitySavingDelegate {
public:
    void strideloViewControllerDidChangeStateForActivity(SRLStrideloViewController&,
                                                         const std::shared_ptr<SRLSessionActivity>& activity) override {
        trace.push_back("state " + std::to_string(activity ? activity->state() : 99));
    }
    void strideloViewControllerDidChangeScreenToLocked(SRLStrideloViewController&, bool locked) override {
        trace.push_back(std::string("locked ") + (locked ? "YES" : "NO"));
    }
    void strideloViewControllerDelaySummaryForWorkout(SRLStrideloViewController&,
                                                      const std::shared_ptr<health::Workout>& workout) override {
        trace.push_back("delay summary");
        delayed.push_back(workout);
    }
    void activityWillSaveWorkout(SRLSessionActivity&, const std::shared_ptr<health::ActiveWorkout>&) override {
        trace.push_back("will save");
    }
    void activityDidSaveWorkout(SRLSessionActivity&, const std::shared_ptr<health::ActiveWorkout>&, bool success) override {
        trace.push_back(std::string("did save ") + (success ? "YES" : "NO"));
    }
    void activityDidDiscardWorkout(SRLSessionActivity&, const std::shared_ptr<health::ActiveWorkout>&) override {
        trace.push_back("discard");
    }
    bool saw(const std::string& line) const { return std::find(trace.begin(), trace.end(), line) != trace.end(); }

    std::vector<std::string> trace;
    std::vector<std::shared_ptr<health::Workout>> delayed;
};

struct Flash {
    std::string title, message;
    double duration = 0;
    bool operator==(const Flash&) const = default;
};

class RootTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        previousMask_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
        SRLSessionActivityFakeDataManager::resetCachedSwitchesForTesting();
        kestros::retaildemo::setStoreDemoModeForTesting(false);
        SRLSessionActivity::registerArchiveClasses();
        const auto bundle = stridelo::testing::layOutStrideloBundle(root());
        setEnvironment("KESTROS_BUNDLE_PATH", bundle.string());
        health::HealthService::shared().setWorkoutScript(runScript());
        health::ActivityAlertSuppression::resetForTesting();
        ui::VUKApplicationStatusBar::shared().resetForTesting();
        kestros::audio::clearRecordedSounds();
        kestros::metrics::recorder().clear();
    }
    void TearDown() override {
        if (window) {
            window->setRootViewController(nullptr);
            window->setHidden(true);
            runFor(1s, 50ms);
        }
        window.reset();
        controller.reset();
        drain();
        health::ActivityAlertSuppression::resetForTesting();
        kestros::retaildemo::setStoreDemoModeForTesting(std::nullopt);
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }

    static health::WorkoutScript runScript() { return stridelo::testing::thirtyMinuteRunScript(); }
    static std::shared_ptr<SRLSessionActivityType> outdoorRun() { return stridelo::testing::outdoorRunType(); }
    static std::shared_ptr<SRLSessionActivityGoal> openGoal() { return stridelo::testing::openGoal(); }
    static std::shared_ptr<health::Workout> workoutOfDuration(double seconds) {
        const double start = kestros::time::absoluteTime() - seconds;
        return health::Workout::workoutWithActivityType(kSRLActivityTypeRunning, start, start + seconds, {}, nullptr, nullptr,
                                                        kestros::plist::Value::dictionary(std::vector<kestros::plist::Entry>{}));
    }

    SRLStrideloViewControllerPlatform recordingPlatform() {
        SRLStrideloViewControllerPlatform p;
        p.flashInteractionAlert = [this](const std::string& t, const std::string& m, double d) {
            flashes.push_back({t, m, d});
        };
        p.showSaveConfirmation = [this](double d, std::function<void()> dismissed) {
            confirmations.push_back(d);
            confirmationDismissed = std::move(dismissed);
        };
        p.alertForWorkoutOfType = [this](const std::shared_ptr<SRLSessionActivityType>&, std::function<void()> okay,
                                         std::function<void()> cancel) -> ui::ViewControllerPtr {
            alertOkay = std::move(okay);
            alertCancel = std::move(cancel);
            return firstUseAlert;
        };
        return p;
    }

    // The root, set up with the recording platform, its owner and its view at the screen's size.
    void makeController() {
        controller = SRLStrideloViewController::create(recordingPlatform());
        controller->setSessionDelegate(owner);
        controller->view()->layoutIfNeeded();
    }

    // A run in the root's store, tracked for ranFor on the main run loop, archived as its recovery
    // point and read back as after a relaunch. The original stays with the caller, its delegate
    // cleared; recovered is null (with a failure noted) when archiving or reading back failed.
    struct RecoveredRun {
        std::shared_ptr<SRLSessionActivity> original, recovered;
        bool wasRunning = false;  // the original's state once begun, before ranFor
    };
    RecoveredRun recoverRunAfter(kestros::time::Duration ranFor) {
        RecoveredRun run;
        run.original = SRLSessionActivity::create(outdoorRun(), openGoal(), controller->healthStore());
        run.original->resumeTracking();
        drain();
        run.wasRunning = run.original->state() == SRLSessionActivityStateRunning;
        runFor(ranFor, 1s);
        auto data = kestros::plist::archivedData(std::static_pointer_cast<const kestros::plist::Archivable>(run.original));
        if (!data) {
            ADD_FAILURE() << "the run did not archive";
            return run;
        }
        auto unarchived = kestros::plist::unarchive<SRLSessionActivity>(*data, SRLSessionActivity::archiveClassNames());
        if (unarchived)
            run.recovered = *unarchived;
        else
            ADD_FAILURE() << "the archived run did not read back";
        run.original->setDelegate({});
        return run;
    }

    // The root on a key, visible window, as the application delegate puts it; TearDown takes it
    // down and lets its last animations end.
    void showOnWindow() {
        window = ui::Window::create();
        window->setRootViewController(controller);
        window->makeKeyAndVisible();
    }

    // A session of the root (NotStarted), made as the configuration's completion makes it.
    std::shared_ptr<SRLSessionActivity> startSessionFromConfiguration() {
        controller->presentActivityConfiguration();
        auto nav = controller->configurationNavigationController();
        controller->configurationNavigationControllerWillCompleteWithActivityType(*nav, outdoorRun(), openGoal());
        controller->configurationNavigationControllerDidCompleteWithActivityType(*nav, outdoorRun(), openGoal());
        return controller->sessionActivity();
    }

    // A scripted run of the root's session, running for the given time, then ended by the wearer
    // (its summary shows when it is long enough).
    std::shared_ptr<SRLSessionActivity> runAndEndByUser(kestros::time::Duration running,
                                                        kestros::time::Duration step = std::chrono::seconds(1)) {
        auto session = startSessionFromConfiguration();
        session->resumeTracking();
        drain();
        runFor(running, step);
        session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
        drain();
        return session;
    }

    // Lets d pass on the main run loop, with the queues' work done after each step.
    void runFor(kestros::time::Duration d, kestros::time::Duration step = 100ms) {
        for (kestros::time::Duration passed{0}; passed < d; passed += step) {
            kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, step);
            drain();
        }
    }

    std::vector<uint32_t> traceCodes() const {
        // The root's own codes (the activity list traces too).
        std::vector<uint32_t> out;
        for (const auto& r : kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint))
            if (r.metricId == 0x2bc4000c || (r.metricId >= 0x2bc40024 && r.metricId <= 0x2bc40034)) out.push_back(r.metricId);
        return out;
    }
    std::vector<SystemSoundID> soundsStarted() const {
        std::vector<SystemSoundID> out;
        for (const auto& e : kestros::audio::recordedSounds())
            if (e.start) out.push_back(e.id);
        return out;
    }

    static kestros::prefs::UserDefaults appDefaults() { return kestros::prefs::UserDefaults("com.quillon.Stridelo"); }

    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::shared_ptr<SRLStrideloViewController> controller;
    ui::WindowPtr window;  // set by showOnWindow
    std::vector<Flash> flashes;
    std::vector<double> confirmations;
    std::function<void()> confirmationDismissed;
    std::function<void()> alertOkay;
    std::function<void()> alertCancel;
    ui::ViewControllerPtr firstUseAlert;

private:
    int previousMask_ = 0;
};

}  // namespace stridelo::roottest
