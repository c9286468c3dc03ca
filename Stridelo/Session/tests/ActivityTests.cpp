// The session's state machine over the simulated live workout: start, pause and resume through
// the platform's reports, forwarding, ending, the summary workout, saving and the power log.

#include "Stridelo/Session/tests/ActivityTestSupport.h"

#include "Stridelo/Session/SRLSessionActivityDistanceAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityEnergyBurnAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityHeartRateAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityPaceAccumulator.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fitness/Settings.h"
#include "kestros/health/ActiveWorkout.h"
#include "kestros/health/HealthError.h"
#include "kestros/plist/Serialization.h"
#include "Stridelo/Session/SRLSessionActivityWeatherManager.h"
#include "kestros/fitness/FitnessBundle.h"
#include "kestros/health/HealthLog.h"
#include "kestros/weather/Fixture.h"
#include "kestros/weather/Weather.h"

namespace stridelo::activitytest {
namespace {

using health::kHealthErrorDomain;

// The script spans 600 s of running, a 60 s pause and 1200 s of running: 1860 s on the clock but
// 1800 s of workout time, which is where the factor 30 in the totals comes from.
TEST_F(ActivityTest, ThirtyMinuteRunWithAPauseGoesThroughEveryStateAndSummarisesTheScript) {
    startRunning();
    runFor(600s, 5s);
    // Asking for the pause does not change the state by itself. The state follows the platform's
    // report, which arrives while the queues are drained, so the check has to come after drain().
    session->pauseTracking();
    drain();
    EXPECT_EQ(session->state(), SRLSessionActivityStatePaused);
    runFor(60s, 5s);
    session->resumeTracking();
    drain();
    EXPECT_EQ(session->state(), SRLSessionActivityStateRunning);
    runFor(1200s, 5s);
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();

    // The whole list is compared, so a doubled report, a missing one or one out of order fails
    // here even if the final state is right.
    EXPECT_EQ(recorder->states, (std::vector<SRLSessionActivityState>{SRLSessionActivityStateRunning,
                                                                      SRLSessionActivityStatePaused,
                                                                      SRLSessionActivityStateRunning,
                                                                      SRLSessionActivityStateEnded}));
    ASSERT_EQ(recorder->completed.size(), 1u);
    const auto& summary = recorder->completed[0];
    // The summary pointer can be null, as it is for a session that never started, so it is checked
    // before anything is read through it.
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->workoutActivityType(), kSRLActivityTypeRunning);
    // The script's totals at 30 minutes of workout time (the pause holds them back a minute).
    EXPECT_DOUBLE_EQ(*health::doubleValueForUnit(summary->totalDistance(), health::kUnitMeter), 30 * 170.0);
    // Thirty minutes at 12 kcal give 360 kcal active and at 1.5 kcal give 45 kcal basal. If the
    // paused minute counted, these would be 372 and 46.5.
    EXPECT_DOUBLE_EQ(*health::doubleValueForUnit(summary->totalEnergyBurned(), health::kUnitKilocalorie), 30 * 12.0);
    EXPECT_DOUBLE_EQ(*health::doubleValueForUnit(summary->totalBasalEnergyBurned(), health::kUnitKilocalorie), 30 * 1.5);
    const auto* average = summary->metadata().get(kSRLWorkoutMetadataKeyAverageHeartRate);
    // The pointer is tested first because a missing key gives null, and the type next because
    // asDouble() is meant for numbers.
    ASSERT_TRUE(average && average->isNumber());
    EXPECT_GT(average->asDouble(), 120.0);
    EXPECT_LT(average->asDouble(), 151.0);
    const auto* lost = summary->metadata().get(kSRLWorkoutMetadataKeyLostGPSAtSomePoint);
    // The flag has to be present as a boolean. A run that kept GPS writes false instead of leaving
    // the key out.
    ASSERT_TRUE(lost && lost->isBool());
    EXPECT_FALSE(lost->boolValue());
    // One event for the pause and one for the resume; the start and the end are not among the
    // workout events.
    EXPECT_EQ(summary->workoutEvents().size(), 2u);

    // Forwarded only while running: 30 distance reports, none held back by the pause lost.
    EXPECT_GT(recorder->timeUpdates, 1700);
    EXPECT_GT(recorder->heartRateUpdates, 0);

    // The power log has the start with the activity type and the stop; statistics were gathered once.
    auto events = powerLogEvents();
    // The size is asserted, not just expected, since the lines below index both entries.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "WorkoutDidStart");
    EXPECT_EQ(events[0].category, "45");
    // On a mismatch the payload is printed as JSON, or as a question mark if it cannot be encoded.
    EXPECT_EQ(events[0].payload.getInt("activityType"), 37) << kestros::plist::encodeJson(events[0].payload).valueOr("?");
    EXPECT_EQ(events[1].name, "WorkoutDidStop");
    // Ending writes the overall counter and the counter of this activity type once each. A second
    // end would write again, as the test of the repeated end shows.
    EXPECT_EQ(counterWrites("com.quillon.Stridelo.activity.count"), 1u);
    EXPECT_EQ(counterWrites("com.quillon.Stridelo.activity.type.37.0"), 1u);
    // Keep-alive off, no background task left.
    EXPECT_FALSE(session->isKeepAliveRegistered());
    // The identifiers live in the shared service, not in the session, so the session's own flag
    // alone would not show that the registration was withdrawn.
    EXPECT_TRUE(health::HealthService::shared().keepAliveIdentifiers().empty());
    EXPECT_TRUE(runningTasks().empty());
}

// Three phases are checked: before Running, where heart rate and pace already pass but distance
// and energy do not; Running, where distance and energy pass too; and after the end, where heart
// rate and pace stop as well.
TEST_F(ActivityTest, EnergyDistanceAndTimeAreForwardedOnlyWhileRunningHeartRateAndPaceUntilTheEnd) {
    makeSession();
    session->resumeTracking();  // the begin has not answered: NotStarted
    ASSERT_EQ(session->state(), SRLSessionActivityStateNotStarted);
    // The accumulators take these values although the session is not running; what is held back is
    // the call to the delegate.
    session->distanceAccumulator()->setDistance(10);
    session->energyBurnAccumulator()->setTotalActiveCaloriesBurned(1);
    session->heartRateAccumulator()->receivedNewHeartRateSamples({{110, kestros::time::absoluteTime(), kestros::time::absoluteTime()}});
    // The session's callback is called directly, so the pace update does not depend on the
    // accumulator having anything to compute a pace from.
    session->paceAccumulatorDidUpdate(*session->paceAccumulator());
    EXPECT_EQ(recorder->distanceUpdates, 0);
    EXPECT_EQ(recorder->energyUpdates, 0);
    EXPECT_EQ(recorder->heartRateUpdates, 1);
    EXPECT_EQ(recorder->paceUpdates, 1);

    drain();
    ASSERT_EQ(session->state(), SRLSessionActivityStateRunning);
    session->distanceAccumulator()->setDistance(20);
    session->energyBurnAccumulator()->setTotalActiveCaloriesBurned(2);
    // One update and not two: the value set before the start was dropped, not queued for delivery
    // once the session runs.
    EXPECT_EQ(recorder->distanceUpdates, 1);
    EXPECT_EQ(recorder->energyUpdates, 1);

    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    // The live workout can add heart rate updates of its own, so the count is taken after the end
    // has been drained and compared with itself later, not with a fixed number.
    const int heartRateUpdates = recorder->heartRateUpdates;
    session->heartRateAccumulator()->receivedNewHeartRateSamples({{111, kestros::time::absoluteTime(), kestros::time::absoluteTime()}});
    session->paceAccumulatorDidUpdate(*session->paceAccumulator());
    EXPECT_EQ(recorder->heartRateUpdates, heartRateUpdates);
    // Still the single update from before the start, as the pace callback after the end is not
    // passed on.
    EXPECT_EQ(recorder->paceUpdates, 1);
}

// The goal is 1000 m, so a distance of 600 m gives the factor 600 / 1000 = 0.6.
TEST_F(ActivityTest, ProgressFollowsTheGoalOnlyWhileRunning) {
    makeSession(outdoorRun(), SRLSessionActivityGoal::goalWithGoalTypeIdentifier(
                                  SRLSessionGoalTypeDistance, health::Quantity::quantityWithUnit(health::kUnitMeter, 1000)));
    startRunning();
    session->distanceAccumulator()->setDistance(600);
    EXPECT_EQ(recorder->progressUpdates, 1);
    EXPECT_DOUBLE_EQ(recorder->lastFactor, 0.6);
    // Going from 0 to 0.6 passes one half, which is worth one event besides the factor update.
    EXPECT_EQ(recorder->progressEvents, 1);  // halfway
    session->pauseTracking();
    drain();
    // At 1200 m the factor would be 1.2 and the goal complete, but the session is paused, so
    // neither a progress update nor an event follows.
    session->distanceAccumulator()->setDistance(1200);
    EXPECT_EQ(recorder->progressUpdates, 1);
}

TEST_F(ActivityTest, PauseAndResumeSwitchHeartRateUpdatesAndSoDoesTheSetting) {
    startRunning();
    // take() hands out the trace and empties it. Calling it here drops the entries of the start,
    // so the next comparison sees just the pause and the resume.
    recorder->take();
    session->pauseTracking();
    drain();
    session->resumeTracking();
    drain();
    // In this trace 2 is Running and 1 is Paused. The state change is reported before the heart
    // rate switch that follows from it, and the comparison fixes that order.
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"state 2->1", "hr suspended YES", "state 1->2", "hr suspended NO"}));
    // Turning the setting off suspends heart rate in a running session without any state change,
    // so the trace has one entry and no state line.
    kestros::fitness::setHeartRateEnabled(false);
    drain();
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"hr suspended YES"}));
    EXPECT_EQ(logs().count("[WRKT] Preferences changed, updating HR availability"), 1u);
}

// A pause or resume asked in the same turn as the end reports its platform state after the
// end: the finished session must stay Ended and stop only once.
TEST_F(ActivityTest, StateReportsAfterTheEndLeaveTheSessionEnded) {
    struct Case {
        const char* name;
        bool pausedFirst;  // resume from Paused instead of pausing a running session
    };
    for (const Case& c : {Case{"pause then end", false}, Case{"resume then end", true}}) {
        SCOPED_TRACE(c.name);
        recorder = std::make_shared<Recorder>();
        // Releasing a session ends its platform workout, and drain() lets that finish. Without
        // both, work left from the first case could run into the second.
        session.reset();
        drain();
        // The power log is shared between the cases. Left uncleared, the second case would also
        // count the stop of the first and find two.
        kestros::metrics::recorder().clear();
        startRunning();
        std::vector<SRLSessionActivityState> expected{SRLSessionActivityStateRunning};
        if (c.pausedFirst) {
            session->pauseTracking();
            drain();
            ASSERT_EQ(session->state(), SRLSessionActivityStatePaused);
            expected.push_back(SRLSessionActivityStatePaused);
            // There is no drain() between this resume and the end below, so its report is still
            // outstanding when the end is asked for. The pause in the other branch is left open in
            // the same way.
            session->resumeTracking();
        } else {
            session->pauseTracking();
        }
        session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
        drain();
        expected.push_back(SRLSessionActivityStateEnded);
        // The late Paused or Running report must not show up: the expected list stops at Ended in
        // both cases.
        EXPECT_EQ(recorder->states, expected);
        EXPECT_EQ(session->state(), SRLSessionActivityStateEnded);
        EXPECT_FALSE(session->isInSession());
        size_t stops = 0;
        // Stops are counted by name because the log also holds the start entry, and perhaps
        // others.
        for (const auto& e : powerLogEvents())
            if (e.name == "WorkoutDidStop") ++stops;
        EXPECT_EQ(stops, 1u);
        EXPECT_TRUE(runningTasks().empty());
    }
}

// The activation answers after the session ended: nobody else would end that platform workout.
TEST_F(ActivityTest, AnActivationAnsweringAfterTheEndEndsThatPlatformWorkout) {
    makeSession();
    auto main = kestros::dispatch::Queue::main();
    // Two queues matter here: the main queue, on which the session handles answers, and the queue
    // on which the health service produces them. Suspending them in turn places the end exactly
    // between two answers.
    auto healthQueue = health::HealthService::shared().answerQueue();
    session->resumeTracking();
    // Hold the begin's answer on the main queue, then the activation on the health queue.
    main->suspend();
    // With the main queue held, this lets the begin be carried out while its answer waits. The
    // session therefore has not asked for the activation yet.
    drain();
    // The health queue must be held before the main queue goes on. In the other order the
    // activation could be answered during the next drain() and the session would be Running.
    healthQueue->suspend();
    main->resume();
    drain();
    ASSERT_EQ(session->state(), SRLSessionActivityStateNotStarted);
    // At this point the begin has been answered and the activation has not, so the session ends
    // with no active workout of its own to stop.
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    healthQueue->resume();
    drain();
    EXPECT_EQ(session->state(), SRLSessionActivityStateEnded);
    EXPECT_EQ(logs().count("[WRKT] Workout ended before the active workout was started"), 1u);
    // The workout is looked up through the service because the session does not keep it: its
    // activeWorkout() is null, as checked below.
    auto orphan = health::HealthService::shared().liveWorkout();
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->workoutState(), health::kActiveWorkoutStateEnded);
    EXPECT_FALSE(session->activeWorkout());
    // Running is missing from the list: an activation answered too late does not move the session
    // out of Ended, not even for a moment.
    EXPECT_EQ(recorder->states, (std::vector<SRLSessionActivityState>{SRLSessionActivityStateEnded}));
}

TEST_F(ActivityTest, ARepeatedEndReportsAgainWithTheSameEndDate) {
    startRunning();
    runFor(5s);
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    // The end date is read before the clock moves on 3 s, so a second end that set a new date
    // would differ from it.
    const auto end = session->activityEndDate();
    advance(3s);
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonReplaced);
    drain();
    ASSERT_EQ(recorder->completed.size(), 2u);
    EXPECT_EQ(recorder->completed[0]->endDate(), *end);
    EXPECT_EQ(recorder->completed[1]->endDate(), *end);
    // The reasons 1 and 2 are User and Replaced, in the order of the two calls: the second report
    // carries its own reason although the date stays that of the first.
    EXPECT_EQ(recorder->reasons, (std::vector<SRLSessionActivityEndReason>{1, 2}));
    // Both ends are reported to the delegate, but the change from Running (2) to Ended (3) happens
    // once.
    EXPECT_EQ(std::count(recorder->trace.begin(), recorder->trace.end(), "state 2->3"), 1);
    // The counters follow the reports and not the state change, so two ends write twice.
    EXPECT_EQ(counterWrites("com.quillon.Stridelo.activity.count"), 2u);
}

TEST_F(ActivityTest, EndingASessionNeverStartedGivesNoSummaryAndABeginDateAtTheEnd) {
    makeSession();
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    // Without a start there is no begin date to keep. It is set equal to the end date, which makes
    // the session zero seconds long.
    EXPECT_EQ(session->activityBeginDate(), session->activityEndDate());
    ASSERT_EQ(recorder->completed.size(), 1u);
    // The completion is still reported, with a null workout. A delegate has to expect that.
    EXPECT_FALSE(recorder->completed[0]);
    EXPECT_EQ(session->state(), SRLSessionActivityStateEnded);
}

TEST_F(ActivityTest, ABeginAnsweringAfterTheEndEndsThatPlatformWorkout) {
    makeSession();
    session->resumeTracking();
    // No drain() comes between the two calls, so the begin is still unanswered when the session
    // ends. This is one step earlier than in the test that holds back the activation.
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    EXPECT_EQ(session->state(), SRLSessionActivityStateEnded);
    EXPECT_EQ(logs().count("[WRKT] Workout ended before the active workout was started"), 1u);
    auto orphan = health::HealthService::shared().liveWorkout();
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->workoutState(), health::kActiveWorkoutStateEnded);
    EXPECT_FALSE(session->activeWorkout());
}

TEST_F(ActivityTest, AFailedBeginOrActivationEndsWithReasonFailed) {
    // An activation follows a begin that succeeded, so the second round covers a failure after the
    // platform workout already exists.
    for (auto op : {health::HealthOperation::Begin, health::HealthOperation::Activate}) {
        SCOPED_TRACE(int(op));
        recorder = std::make_shared<Recorder>();
        makeSession();
        // The failure is armed before resumeTracking() because that call sends the begin; it is
        // used up by the next operation of the given kind.
        health::HealthService::shared().failNext(op, health::healthError(health::kHealthErrorUnknown, "refused"));
        session->resumeTracking();
        drain();
        EXPECT_EQ(session->state(), SRLSessionActivityStateEnded);
        // One reason in the list means one report: the failure ends the session a single time.
        EXPECT_EQ(recorder->reasons, (std::vector<SRLSessionActivityEndReason>{SRLSessionActivityEndReasonFailed}));
        // The failed session is released and its work drained before the next round arms a
        // failure, so nothing of the old session can use it up.
        session.reset();
        drain();
    }
}

TEST_F(ActivityTest, ASaveBeforeTheEndWaitsForItAndIsReportedOnTheMainQueue) {
    startRunning();
    runFor(120s, 5s);
    // The workout is still running, so the request is only remembered in needsSaving(). The end
    // carries out the save later without a second call from here.
    session->saveWorkout();
    EXPECT_TRUE(session->needsSaving());
    EXPECT_EQ(logs().count("[WRKT] Cannot save workout that has not been completed, marking as needs saving"), 1u);
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    EXPECT_FALSE(session->needsSaving());
    std::vector<std::string> saves;
    for (const auto& l : recorder->trace)
        if (l.find("save") != std::string::npos) saves.push_back(l);
    // "will save" comes twice, once for the request made too early and once for the save after the
    // end, but there is a single result.
    EXPECT_EQ(saves, (std::vector<std::string>{"will save", "will save", "did save YES"}));
    EXPECT_TRUE(recorder->willSaveOnMain);
    ASSERT_EQ(health::HealthService::shared().savedWorkouts().size(), 1u);
    // The saved workout carries the uuid of the live one, so the two can be matched after the
    // session has ended.
    EXPECT_EQ(health::HealthService::shared().savedWorkouts()[0]->uuid(), session->activeWorkout()->uuid());
}

// A save that fails, or one waiting for an end that fails, must not pass for saved: the app
// would drop the workout's recovery point.
TEST_F(ActivityTest, FailedSavesReachTheSavingDelegateAsFailures) {
    struct Case {
        const char* name;
        health::HealthOperation failing;
        bool saveBeforeEnd;
    };
    for (const Case& c : {Case{"save fails", health::HealthOperation::Save, false},
                          Case{"end under a pending save fails", health::HealthOperation::End, true}}) {
        SCOPED_TRACE(c.name);
        recorder = std::make_shared<Recorder>();
        session.reset();
        drain();
        startRunning();
        // The failure is armed after the start, so it meets the end or save asked for below.
        health::HealthService::shared().failNext(c.failing, health::healthError(health::kHealthErrorDatabaseInaccessible, "locked"));
        // In this case the save is waiting when the end fails. The end must then answer for it
        // with a failure, because no save will be attempted that could report one.
        if (c.saveBeforeEnd) session->saveWorkout();
        session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
        drain();
        if (!c.saveBeforeEnd) {
            session->saveWorkout();
            drain();
        }
        // back() on an empty vector is undefined, so the test stops here if nothing was recorded.
        ASSERT_FALSE(recorder->trace.empty());
        EXPECT_EQ(recorder->trace.back(), "did save NO");
        // A last entry of NO would not rule out an earlier YES, which is what would make the app
        // drop its recovery point.
        EXPECT_EQ(std::count(recorder->trace.begin(), recorder->trace.end(), "did save YES"), 0);
    }
}

TEST_F(ActivityTest, StoreDemoSavesNothingNotEvenTheWillSaveCall) {
    startRunning();
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    // The mode is switched on after the workout has ended normally, so what is tested is the save
    // alone.
    kestros::retaildemo::setStoreDemoModeForTesting(true);
    // Empties the trace, so that an empty one afterwards means saveWorkout() made no delegate call
    // at all.
    recorder->take();
    session->saveWorkout();
    drain();
    EXPECT_TRUE(recorder->take().empty());
    EXPECT_TRUE(health::HealthService::shared().savedWorkouts().empty());
}

TEST_F(ActivityTest, GPSLostOnceStaysLostInTheSummary) {
    startRunning();
    session->paceAccumulatorDidUpdateIsGPSAvailable(*session->paceAccumulator(), false);
    // GPS coming back does not clear the flag. It records that the signal was lost at some time,
    // not whether it is lost now.
    session->paceAccumulatorDidUpdateIsGPSAvailable(*session->paceAccumulator(), true);
    EXPECT_TRUE(session->lostGPSAtSomePoint());
    // The summary copy is taken while the session is still running, with the present time as its
    // end date.
    auto summary = session->_workoutCopyForSummaryWithEndDate(kestros::time::absoluteTime());
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->metadata().getBool(kSRLWorkoutMetadataKeyLostGPSAtSomePoint), true);
    EXPECT_EQ(std::count(recorder->trace.begin(), recorder->trace.end(), "gps NO"), 1);
}

TEST_F(ActivityTest, ACodeEightErrorEndsServerInitiatedInsideItsBackgroundTask) {
    startRunning();
    // The background task is gone once the queues are drained, so the running tasks have to be
    // noted from inside the completion callback.
    struct TaskWatcher : SRLSessionActivityDelegate {
        std::vector<std::string> running;
        void activityDidCompleteWorkout(SRLSessionActivity&, const std::shared_ptr<health::Workout>&,
                                        SRLSessionActivityEndReason) override {
            running = runningTasks();
        }
    };
    auto watcher = std::make_shared<TaskWatcher>();
    // This takes the recorder's place as delegate, so the end is checked through the session, the
    // watcher and the log instead of the recorder.
    session->setDelegate(watcher);
    health::HealthService::shared().reportErrorOnLiveWorkout(
        health::healthError(health::kHealthErrorAnotherWorkoutStarted, "Another app started a workout"));
    drain();
    EXPECT_EQ(session->state(), SRLSessionActivityStateEnded);
    // The task must cover the completion callback, so that the delegate's work is done before the
    // task is given up; the next check shows that it is given up.
    EXPECT_EQ(watcher->running, (std::vector<std::string>{"ServerInitiatedWorkoutEndTransition"}));
    EXPECT_TRUE(runningTasks().empty());
    EXPECT_EQ(logs().count("[WRKT] Ending workout because a third party workout was started"), 1u);
}

TEST_F(ActivityTest, OtherErrorsAndCodeEightOfAnotherDomainStartReactivationAfterHalfASecond) {
    // The second error has the same code as the one for another app's workout but a different
    // domain. Comparing the code alone would end the session instead of retrying.
    for (const auto& error : {health::healthError(health::kHealthErrorWorkoutInterrupted, "lost"),
                              kestros::Error("com.example.OtherDomain", health::kHealthErrorAnotherWorkoutStarted, "other")}) {
        SCOPED_TRACE(error.description());
        recorder = std::make_shared<Recorder>();
        session.reset();
        drain();
        // Both rounds expect counts of exactly one, so the log has to start empty in each.
        logs().clear();
        startRunning();
        session->activeWorkout()->delegate()->activeWorkoutDidEncounterError(session->activeWorkout(), error);
        drain();
        // While a retry is pending the session stays Running; losing the workout for a moment is
        // not a state change.
        EXPECT_EQ(session->state(), SRLSessionActivityStateRunning);
        EXPECT_EQ(logs().count("[WRKT] RetryTimer: Scheduling retry with delay:0.50 retryCount:0"), 1u);
        // The retry is due after 500 ms. At 400 ms nothing may have been tried, and after another
        // 1100 ms, 1500 ms in all, one attempt has been made and has succeeded.
        advance(400ms);
        EXPECT_EQ(logs().count("[WRKT] Trying to reactivate workout"), 0u);
        advance(1100ms);
        EXPECT_EQ(logs().count("[WRKT] Trying to reactivate workout"), 1u);
    }
}

TEST_F(ActivityTest, WhenReactivationRunsOutOfAttemptsTheSessionEndsFailed) {
    startRunning();
    auto& service = health::HealthService::shared();
    service.reportErrorOnLiveWorkout(health::healthError(health::kHealthErrorWorkoutInterrupted, "lost"));
    drain();
    // One failure is armed per attempt. The delays 0.5, 1, 2, 4, 8 and 16 s make 31.5 s for six
    // attempts, and 24 more at 30 s make 720 s, so 751.5 s in all fit into the 1000 s below.
    for (int attempt = 0; attempt < 30; ++attempt)
        service.failNext(health::HealthOperation::Reattach, health::healthError(health::kHealthErrorUnknown, "gone"));
    // 0.5 + 1 + 2 + 4 + ... + 30 + 30 ... s for the 30 attempts.
    advance(1000s);
    EXPECT_EQ(session->state(), SRLSessionActivityStateEnded);
    EXPECT_EQ(recorder->reasons, (std::vector<SRLSessionActivityEndReason>{SRLSessionActivityEndReasonFailed}));
    // Thirty failures are logged and then the session gives up. One attempt more would have found
    // no armed failure and could have succeeded.
    EXPECT_EQ(logs().count("[WRKT] Failed to reactivate session with error"), 30u);
}

TEST_F(ActivityTest, StateReportsOfAnotherWorkoutAndUnknownStatesChangeNothing) {
    startRunning();
    // The copy is a separate object from the session's own workout, so a report about it must be
    // ignored even though it arrives through the session's delegate.
    auto copy = session->activeWorkout()->inactiveCopy();
    auto delegate = session->activeWorkout()->delegate();
    delegate->activeWorkoutDidUpdateState(copy, health::kActiveWorkoutStatePaused, kestros::time::absoluteTime());
    // Here the workout is the right one but 7 is no state the session knows, so this report is
    // dropped too.
    delegate->activeWorkoutDidUpdateState(session->activeWorkout(), 7, kestros::time::absoluteTime());
    drain();
    EXPECT_EQ(session->state(), SRLSessionActivityStateRunning);
    // The right workout with a known state: the same delegate call now takes effect, which shows
    // the two before were refused for their content.
    delegate->activeWorkoutDidUpdateState(session->activeWorkout(), health::kActiveWorkoutStateEnded, kestros::time::absoluteTime());
    drain();
    // A platform end changes the state only.
    EXPECT_EQ(session->state(), SRLSessionActivityStateEnded);
    EXPECT_TRUE(recorder->completed.empty());
}

TEST_F(ActivityTest, TheActivityStateAtADateFollowsTheLastPauseOrResumeUpToIt) {
    startRunning();
    const double start = kestros::time::absoluteTime();
    runFor(10s);
    session->pauseTracking();
    drain();
    runFor(10s);
    session->resumeTracking();
    drain();
    const auto events = session->activeWorkout()->workoutEvents();
    // Both events are indexed below, so the test stops if the pause or the resume is missing.
    ASSERT_EQ(events.size(), 2u);
    struct Case {
        double date;
        bool active;
    };
    // With the pause at about 10 s and the resume at about 20 s: 9.5 s is active, 10 s is not,
    // 19.5 s is not, 20 s is. An event counts from its own date on, before the first one the
    // session is active, and the last one holds for any later date.
    for (const Case& c : {Case{start, true}, Case{events[0].date - 0.5, true}, Case{events[0].date, false},
                          Case{events[1].date - 0.5, false}, Case{events[1].date, true}, Case{events[1].date + 100, true}}) {
        SCOPED_TRACE(c.date - start);
        EXPECT_EQ(session->accumulatorIsDateDuringActivityStateActive(*session->heartRateAccumulator(), c.date), c.active);
    }
}

TEST_F(ActivityTest, StoreDemoResetEndsTheProcessOnlyWhileInSession) {
    int exitStatus = -1;
    // The handler stands in for ending the process, so the test survives and can read the status.
    // The initial -1 means it was not called.
    SRLSessionActivity::setProcessExitHandler([&](int status) { exitStatus = status; });
    makeSession();
    session->resetForVendrel();
    drain();
    // A session that was made but not started is not in session, so the reset leaves the process
    // running.
    EXPECT_EQ(exitStatus, -1);
    startRunning();
    session->resetForVendrel();
    drain();
    EXPECT_EQ(exitStatus, 0);
    // The keep-alive registration is withdrawn on this path as well, before the process would go
    // away.
    EXPECT_TRUE(health::HealthService::shared().keepAliveIdentifiers().empty());
}

TEST_F(ActivityTest, KeepAliveIsRenewedEveryHalfExpirationWhileTracking) {
    startRunning();
    EXPECT_EQ(health::HealthService::shared().keepAliveIdentifiers(), (std::set<std::string>{"WorkoutSession"}));
    // Cleared after the start, so that only renewals during the run below are counted.
    logs().clear();
    // Running for one whole expiration interval covers two halves, hence two renewals. Renewing at
    // half time keeps the registration from lapsing between them.
    runFor(std::chrono::seconds(int(health::HealthStore::keepAliveExpirationInterval())), 5s);
    EXPECT_EQ(logs().count("[WRKT] Reregistering for keep alive"), 2u);
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    EXPECT_TRUE(health::HealthService::shared().keepAliveIdentifiers().empty());
}

TEST_F(ActivityTest, AReleasedSessionEndsItsPlatformWorkout) {
    startRunning();
    // A reference of its own keeps the platform workout alive after the session is gone, so its
    // state can still be read.
    auto workout = session->activeWorkout();
    session.reset();
    drain();
    EXPECT_EQ(workout->workoutState(), health::kActiveWorkoutStateEnded);
    EXPECT_TRUE(health::HealthService::shared().keepAliveIdentifiers().empty());
}

}  // namespace
}  // namespace stridelo::activitytest

namespace stridelo::activitytest {
namespace {

TEST_F(ActivityTest, AnAttachedWeatherManagerFollowsTheSessionAndGivesTheSummaryItsEntries) {
    // The weather service is shared by the whole process, so it is reset before the fixture goes
    // in and again at the end, to keep the fixture out of other tests.
    kestros::weather::WeatherService::shared().resetForTesting();
    kestros::weather::Fixture fixture;
    // The local city is found by identifier, so this has to match the entry added to the cities
    // below.
    fixture.localCityIdentifier = "harrowmere";
    fixture.cities.push_back({"harrowmere", "Harrowmere", nullptr, {}, {}});
    kestros::weather::WeatherService::shared().setFixture(fixture);
    makeSession();
    auto manager = SRLSessionActivityWeatherManager::create();
    // The manager is attached before the start, so it becomes active with the session and takes
    // over its begin date.
    session->setWeatherManager(manager);
    startRunning();
    EXPECT_TRUE(manager->isActive());
    EXPECT_EQ(manager->workoutStartDate(), session->activityBeginDate());
    ASSERT_TRUE(manager->forecast());
    const double now = kestros::time::absoluteTime();
    // The conditions are handed to the manager as its forecast would do it, which avoids waiting
    // for a fetch.
    manager->forecastUpdatedCurrentConditions(
        *manager->forecast(), std::make_shared<kestros::weather::WeatherData>(now - 100, 3600, 7, "Partly Cloudy", 21.6));
    drain();
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    EXPECT_FALSE(manager->isActive());
    ASSERT_EQ(recorder->completed.size(), 1u);
    const auto metadata = recorder->completed[0]->metadata();
    EXPECT_EQ(metadata.getInt(kSRLWeatherCurrentConditionsIndexKey), 7);
    const auto text = metadata.getString(kestros::fitness::kWorkoutMetadataKeyWeatherCurrentConditionsString);
    ASSERT_TRUE(text);
    // The stored text may hold more than the description, so the check looks for the description
    // inside it.
    EXPECT_NE(text->find("Partly Cloudy"), std::string::npos);
    // The session and the manager are released before the service they use is reset.
    session.reset();
    manager.reset();
    kestros::weather::WeatherService::shared().resetForTesting();
}

TEST_F(ActivityTest, MetricValuesReachTheLogOnlyOnInternalInstalls) {
    for (bool internal : {false, true}) {
        SCOPED_TRACE(internal);
        // Set before the session starts, so one install kind applies to the whole round.
        health::setQuillonInternalInstallForTests(internal);
        logs().clear();
        recorder = std::make_shared<Recorder>();
        session.reset();
        drain();
        startRunning();
        auto workout = session->activeWorkout();
        auto delegate = workout->delegate();
        delegate->activeWorkoutDidUpdateTotalDistance(workout, health::Quantity::quantityWithUnit(health::kUnitMeter, 1234.5));
        delegate->activeWorkoutDidUpdateTotalActiveEnergyBurned(workout,
                                                               health::Quantity::quantityWithUnit(health::kUnitKilocalorie, 56));
        drain();
        // The count is of the full line including the value, so the false round shows that the
        // distance itself stays out of the log.
        EXPECT_EQ(logs().count("[WRKT] Active workout updated distance to 1234.500000"), internal ? 1u : 0u);
        EXPECT_EQ(logs().count("[WRKT] Active workout updated active calories to 56.000000"), internal ? 1u : 0u);
        // The values reach the accumulators either way.
        EXPECT_DOUBLE_EQ(session->distanceAccumulator()->distance(), 1234.5);
    }
    // The switch is process-wide; it is put back so that later tests do not log values.
    health::setQuillonInternalInstallForTests(false);
}

}  // namespace
}  // namespace stridelo::activitytest
