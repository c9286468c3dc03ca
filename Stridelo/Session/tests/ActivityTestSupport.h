/*
 * Drives a session on the manual clock and records what it tells its delegates. makeSession
 * attaches one Recorder in both delegate roles, startRunning brings the session to Running, and
 * runFor lets time pass. Session work may sit in queues, so a test calls drain before it checks a
 * result. SetUp prepares the device root before anything that depends on it, and TearDown lets go
 * of the session while that root is still there.
 */
#pragma once

// The fixture of the session tests: a fresh device root with the power log's client library in
// its place, the manual clock and scheduler, every log level captured, the simulated health
// service fed by a script made to order, and a delegate that writes down what the session tells it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Stridelo/App/tests/StrideloTestSupport.h"
#include "Stridelo/Session/SRLSessionActivity.h"
#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/health/HealthService.h"
#include "kestros/health/HealthStore.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/metrics/PowerLogLibrary.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/scene/BackgroundTask.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/RetailDemoSupport.h"

namespace stridelo::activitytest {

using namespace std::chrono_literals;
namespace health = kestros::health;

// Everything the session reports, as one line per call, and the save results.
class Recorder final : public SRLSessionActivityDelegate, public SRLSessionActivitySavingDelegate {
public:
    // The states are written as numbers, so a change from 1 to 2 reads "state 1->2".
    void activityDidChangeFromStateToState(SRLSessionActivity&, SRLSessionActivityState from, SRLSessionActivityState to) override {
        note("state " + std::to_string(from) + "->" + std::to_string(to));
        states.push_back(to);
    }
    void activityDidCompleteWorkout(SRLSessionActivity&, const std::shared_ptr<health::Workout>& workout,
                                    SRLSessionActivityEndReason reason) override {
        note("complete " + std::to_string(reason));
        // Pushed together with the reason, so the same index in completed and reasons belongs to
        // the same call.
        completed.push_back(workout);
        reasons.push_back(reason);
    }
    // Accumulator, pace and goal progress updates are counted and not traced, so an exact
    // comparison of the trace does not depend on how many of them arrived.
    void activityDidUpdateEnergyBurnAccumulator(SRLSessionActivity&, SRLSessionActivityEnergyBurnAccumulator&) override {
        ++energyUpdates;
    }
    void activityDidUpdateDistanceAccumulator(SRLSessionActivity&, SRLSessionActivityDistanceAccumulator&) override {
        ++distanceUpdates;
    }
    void activityDidUpdateTimeAccumulator(SRLSessionActivity&, SRLSessionActivityTimeAccumulator&) override { ++timeUpdates; }
    void activityDidUpdateHeartRateAccumulator(SRLSessionActivity&, SRLSessionActivityHeartRateAccumulator&) override {
        ++heartRateUpdates;
    }
    void activityDidUpdatePace(SRLSessionActivity&, double pace) override {
        ++paceUpdates;
        lastPace = pace;
    }
    void activityDidUpdateIsGPSAvailable(SRLSessionActivity&, bool available) override {
        note(std::string("gps ") + (available ? "YES" : "NO"));
    }
    void activityDidUpdateHeartRateUpdatesSuspended(SRLSessionActivity&, bool suspended) override {
        note(std::string("hr suspended ") + (suspended ? "YES" : "NO"));
    }
    void activityDidProgressTowardsGoal(SRLSessionActivity&, const std::shared_ptr<SRLSessionActivityGoal>&,
                                        double factor) override {
        ++progressUpdates;
        lastFactor = factor;
    }
    void activityDidReachProgressEvent(SRLSessionActivity&, const std::shared_ptr<SRLSessionActivityProgressEvent>&,
                                       const std::shared_ptr<SRLSessionActivityGoal>&) override {
        ++progressEvents;
    }
    void activityWillSaveWorkout(SRLSessionActivity&, const std::shared_ptr<health::ActiveWorkout>&) override {
        note("will save");
        // One call off the main thread turns the flag false for good. It starts true, so it says
        // something only when a "will save" line is in the trace too.
        willSaveOnMain = willSaveOnMain && kestros::dispatch::mainqueue::isMainThread();
    }
    void activityDidSaveWorkout(SRLSessionActivity&, const std::shared_ptr<health::ActiveWorkout>& workout, bool success) override {
        note(std::string("did save ") + (success ? "YES" : "NO"));
        // The workout is kept for failed saves as well, so the size of saved counts results, not
        // successes.
        saved.push_back(workout);
    }

    // Returns the lines so far and leaves trace empty. The other lists, the counters and the last
    // values stay as they are.
    std::vector<std::string> take() { return std::exchange(trace, {}); }

    std::vector<std::string> trace;
    std::vector<SRLSessionActivityState> states;
    std::vector<std::shared_ptr<health::Workout>> completed;
    std::vector<SRLSessionActivityEndReason> reasons;
    std::vector<std::shared_ptr<health::ActiveWorkout>> saved;
    int energyUpdates = 0, distanceUpdates = 0, timeUpdates = 0, heartRateUpdates = 0, paceUpdates = 0;
    int progressUpdates = 0, progressEvents = 0;
    double lastPace = 0, lastFactor = 0;
    bool willSaveOnMain = true;

private:
    void note(std::string line) { trace.push_back(std::move(line)); }
};

class ActivityTest : public kestros::testing::DeviceTest {
protected:
    // The base class goes first, because the bundle and the library below are placed under the
    // root it provides.
    void SetUp() override {
        DeviceTest::SetUp();
        // setlogmask returns the mask it replaces, which TearDown puts back.
        previousMask_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
        SRLSessionActivityFakeDataManager::resetCachedSwitchesForTesting();
        kestros::retaildemo::setStoreDemoModeForTesting(false);
        SRLSessionActivity::registerArchiveClasses();
        // The app's bundle as root install lays it out (activity names go into the power log).
        setEnvironment("KESTROS_BUNDLE_PATH", stridelo::testing::layOutStrideloBundle(root()).string());
        const std::filesystem::path library = kestros::root::path(kestros::metrics::kPowerLogLibraryPath);
        // copy_file does not create missing directories, and without overwrite_existing it fails
        // when the target is already there.
        std::filesystem::create_directories(library.parent_path());
        std::filesystem::copy_file(STRIDELO_POWERLOG_LIBRARY, library, std::filesystem::copy_options::overwrite_existing);
        health::HealthService::shared().setWorkoutScript(runScript());
    }
    void TearDown() override {
        // The session goes first, and the drain finishes what its destruction queued while the
        // test's settings and root are still in place.
        session.reset();
        drain();
        SRLSessionActivity::setProcessExitHandler(nullptr);
        // An empty optional, unlike the false in SetUp, leaves no forced value for the next test.
        kestros::retaildemo::setStoreDemoModeForTesting(std::nullopt);
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }

    static health::WorkoutScript runScript() { return stridelo::testing::thirtyMinuteRunScript(); }
    // This and openGoal have to be static, as makeSession calls them in its default arguments,
    // where there is no object to call them on.
    static std::shared_ptr<SRLSessionActivityType> outdoorRun() { return stridelo::testing::outdoorRunType(); }
    static std::shared_ptr<SRLSessionActivityGoal> openGoal() { return stridelo::testing::openGoal(); }

    // Creates the session without starting it. A second call replaces the first session but keeps
    // the recorder, whose lines then run on.
    void makeSession(std::shared_ptr<SRLSessionActivityType> type = outdoorRun(),
                     std::shared_ptr<SRLSessionActivityGoal> goal = openGoal()) {
        session = SRLSessionActivity::create(std::move(type), std::move(goal));
        session->setDelegate(recorder);
        session->setSavingDelegate(recorder);
    }

    // A begun and activated session.
    void startRunning() {
        // A session made beforehand is kept, so a test can choose its own type or goal first.
        if (!session) makeSession();
        session->resumeTracking();
        drain();
        // A failed ASSERT_EQ returns from this function only; the calling test goes on.
        ASSERT_EQ(session->state(), SRLSessionActivityStateRunning);
    }

    // Lets d pass on the main run loop (the session's and the accumulators' timers are there)
    // with the queues' work done after each step.
    void runFor(kestros::time::Duration d, kestros::time::Duration step = 1s) {
        // Time passes in whole steps: 10 s in steps of 4 s makes three steps and 12 s. The step
        // must be above zero, or the loop never ends.
        for (kestros::time::Duration passed{0}; passed < d; passed += step) {
            kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, step);
            drain();
        }
    }

    std::vector<kestros::metrics::Record> powerLogEvents() const {
        return kestros::metrics::recorder().ofKind(kestros::metrics::Kind::PowerLog);
    }
    // How often the counter of key was added to.
    static size_t counterWrites(const std::string& key) {
        // Counts records, not amounts: a single write that adds 5 counts as one.
        size_t n = 0;
        for (const auto& r : kestros::metrics::recorder().ofKind(kestros::metrics::Kind::Scalar))
            if (r.name == key) ++n;
        return n;
    }

    // GoogleTest builds a new fixture object for each test, so every test starts with an empty
    // recorder.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // Null until makeSession or startRunning is called; a test may move it away to put a restored
    // session in its place.
    std::shared_ptr<SRLSessionActivity> session;
    static std::vector<std::string> runningTasks() { return kestros::scene::activeBackgroundTaskNames(); }

private:
    int previousMask_ = 0;
};

}  // namespace stridelo::activitytest
