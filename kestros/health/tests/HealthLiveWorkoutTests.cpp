// The live workout over its script on the manual clock: totals, states and errors as the script
// says them and when; the app's own pause, resume and end; interruption and re-attachment (also
// after a relaunch, from the archive); saving it; and the device-wide workout bit.
#include <gtest/gtest.h>

#include "HealthTestSupport.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/motion/MotionFeed.h"
#include "kestros/motion/Odometer.h"
#include "kestros/motion/Pedometer.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::health {
namespace {

using testing::LiveWorkoutTest;
using Calls = std::vector<std::string>;

// Totals are cumulative here. The distance at 630 falls inside the pause from 600 to 660, and the
// last step carries totals and the end together, so the order of both can be checked.
constexpr char kRunWithPause[] = R"({
  "timeline": [
    { "at": 0, "distance": 0 },
    { "at": 60, "distance": 190, "activeEnergy": 14.5, "basalEnergy": 1, "heartRate": 128 },
    { "at": 600, "state": "pause" },
    { "at": 630, "distance": 1900 },
    { "at": 660, "state": "resume" },
    { "at": 1800, "distance": 5000, "activeEnergy": 400, "basalEnergy": 38, "state": "end" }
  ]
})";

// Walks the script to its end, taking the delegate's calls after each stretch of time, so that a
// list holds just what that stretch brought.
TEST_F(LiveWorkoutTest, TotalsAndServerStateChangesFollowTheScriptAndTotalsWaitOutAPause) {
    useScript(kRunWithPause);
    EXPECT_FALSE(store.hasActiveWorkout());
    auto workout = beginAndActivate();
    ASSERT_TRUE(workout);
    EXPECT_EQ(delegate->take(), (Calls{"state 1 @0", "distance 0"}));
    EXPECT_TRUE(store.hasActiveWorkout()) << "the rest of the device sees the workout";
    EXPECT_EQ(workout->workoutState(), kActiveWorkoutStateRunning);

    // 59 seconds and then 1 more pin the step to exactly 60, not merely to somewhere before it.
    advanceSeconds(59);
    EXPECT_TRUE(delegate->take().empty()) << "nothing before its time";
    advanceSeconds(1);
    EXPECT_EQ(delegate->take(), (Calls{"distance 190", "active 14.5", "basal 1"}));

    // 60 + 540 = 600, where the pause is due; 30 more reach the held distance at 630 and another
    // 30 the resume at 660.
    advanceSeconds(540);
    EXPECT_EQ(delegate->take(), (Calls{"state 2 @600"}));
    advanceSeconds(30);
    EXPECT_TRUE(delegate->take().empty()) << "a total of a paused workout waits for the resume";
    advanceSeconds(30);
    EXPECT_EQ(delegate->take(), (Calls{"state 1 @660", "distance 1900"}));

    // 660 + 1140 = 1800. The totals of the last step come before its end state, so the app has the
    // final numbers when it hears of the end.
    advanceSeconds(1140);
    EXPECT_EQ(delegate->take(), (Calls{"distance 5000", "active 400", "basal 38", "state 3 @1800"}));
    EXPECT_EQ(workout->workoutState(), kActiveWorkoutStateEnded);
    EXPECT_FALSE(store.hasActiveWorkout());
    EXPECT_DOUBLE_EQ(workout->endDate(), start + 1800);
    // 1800 less the pause of 660 - 600 = 60.
    EXPECT_DOUBLE_EQ(workout->duration(), 1740);
    // The pause and the resume are kept as events; the end is not one of them and shows in the
    // state and the end date.
    EXPECT_EQ(workout->workoutEvents(),
              (std::vector<WorkoutEvent>{{start + 600, kWorkoutEventTypePause}, {start + 660, kWorkoutEventTypeResume}}));
    EXPECT_DOUBLE_EQ(*doubleValueForUnit(workout->totalDistance(), kUnitMeter), 5000);
    EXPECT_DOUBLE_EQ(*doubleValueForUnit(workout->totalActiveEnergyBurned(), kUnitKilocalorie), 400);
    EXPECT_DOUBLE_EQ(*doubleValueForUnit(workout->totalBasalEnergyBurned(), kUnitKilocalorie), 38);
}

// In incremental mode the script gives increments and the delegate still gets running totals:
// 12.5, then 12.5 + 7.5 = 20.
TEST_F(LiveWorkoutTest, IncrementalTotalsAddUp) {
    useScript(R"({"totals": "incremental", "timeline": [{"at": 10, "distance": 12.5}, {"at": 20, "distance": 7.5}]})");
    auto workout = beginAndActivate();
    ASSERT_TRUE(workout);
    advanceSeconds(20);
    EXPECT_EQ(delegate->take(), (Calls{"state 1 @0", "distance 12.5", "distance 20"}));
}

// The empty script keeps readings out, so the reports below come from the app's own calls. Their
// dates are passed in and lie ahead of the clock, which the test does not advance.
TEST_F(LiveWorkoutTest, TheAppPausesResumesAndEndsAndWrongStepsAreRefused) {
    useScript("{}");
    auto workout = beginAndActivate();
    ASSERT_TRUE(workout);
    delegate->take();
    std::vector<std::string> answers;
    // what is copied because the handler may run after note() has returned; answers outlives the
    // handlers and is taken by reference.
    auto note = [&](const char* what) {
        return [&answers, what](const std::optional<Error>& e) {
            answers.push_back(fmt::format("{} {}", what, e ? "error" : "ok"));
        };
    };
    // Resuming a running workout and pausing a paused one are refused, and a refused call leaves
    // no trace: just two state changes reach the delegate, at 10 and 20.
    workout->resumeWorkoutFromDate(start + 5, note("resume"));
    workout->pauseWorkoutWithDate(start + 10, note("pause"));
    workout->pauseWorkoutWithDate(start + 11, note("pause"));
    workout->resumeWorkoutFromDate(start + 20, note("resume"));
    drain();
    EXPECT_EQ(answers, (Calls{"resume error", "pause ok", "pause error", "resume ok"}));
    EXPECT_EQ(delegate->take(), (Calls{"state 2 @10", "state 1 @20"}));

    // Starts as true so that the refusal has to change it; a handler that is not called would fail
    // the check.
    bool saved = true;
    store._saveActiveWorkout(workout, [&](bool ok, const std::optional<Error>&) { saved = ok; });
    drain();
    EXPECT_FALSE(saved) << "a workout that has not ended is not saved";

    std::vector<bool> ended;
    workout->endWorkoutWithDate(start + 30, plist::Value::dictionary({{"Extra", plist::Value(int64_t{7})}}),
                                [&](bool ok, const std::optional<Error>&) { ended.push_back(ok); });
    // The second end is refused and its date of 40 does not count. The duration shows it: 30 less
    // the pause from 10 to 20 is 20, where 40 would give 30.
    workout->endWorkoutWithDate(start + 40, {}, [&](bool ok, const std::optional<Error>&) { ended.push_back(ok); });
    drain();
    EXPECT_EQ(ended, (std::vector<bool>{true, false}));
    EXPECT_EQ(delegate->take(), (Calls{"state 3 @30"}));
    EXPECT_DOUBLE_EQ(workout->duration(), 20);
    ASSERT_TRUE(workout->metadata().get("Extra"));
    EXPECT_EQ(workout->metadata().get("Extra")->asInt64(), 7);
    EXPECT_FALSE(store.hasActiveWorkout());
}

// Elapsed time goes on while the workout is detached, so the place in the script follows from the
// clock and not from the last step delivered.
TEST_F(LiveWorkoutTest, AnInterruptionDetachesAndAReattachGoesOnAtTheElapsedTime) {
    useScript(R"({"totals": "incremental", "timeline": [
        {"at": 60, "distance": 100}, {"at": 120, "distance": 100}, {"at": 180, "distance": 100},
        {"at": 240, "distance": 100, "state": "pause"}, {"at": 300, "distance": 100}]})");
    auto workout = beginAndActivate();
    ASSERT_TRUE(workout);
    advanceSeconds(120);
    EXPECT_EQ(delegate->take(), (Calls{"state 1 @0", "distance 100", "distance 200"}));

    HealthService::shared().reportErrorOnLiveWorkout(healthError(kHealthErrorWorkoutInterrupted, "lost"));
    drain();
    EXPECT_EQ(delegate->take(), (Calls{fmt::format("error {} 9", kHealthErrorDomain)}));
    EXPECT_FALSE(workout->isAttached());
    EXPECT_FALSE(store.hasActiveWorkout()) << "a lost workout may never come back: the device has none running";
    // 120 + 130 = 250 passes the steps at 180 and 240 while detached.
    advanceSeconds(130);
    EXPECT_TRUE(delegate->take().empty()) << "a detached workout gets nothing";

    bool reattached = false;
    store._reattachWorkout(workout, [&](bool ok, const std::optional<Error>&) { reattached = ok; });
    drain();
    EXPECT_TRUE(reattached);
    EXPECT_TRUE(store.hasActiveWorkout()) << "re-attached, it runs again";
    // 200 at the loss plus 100 each from 180 and 240 make one report of 400. The pause at 240 is
    // skipped, so the workout is still running and the step at 300 is not held back when it comes
    // due 50 seconds later.
    EXPECT_EQ(delegate->take(), (Calls{"distance 400"}))
        << "steps passed meanwhile give one report, and their state change is not replayed";
    EXPECT_EQ(workout->workoutState(), kActiveWorkoutStateRunning);
    advanceSeconds(50);
    EXPECT_EQ(delegate->take(), (Calls{"distance 500"}));
}

// The loss comes at 90, between the two steps, so the total stays at 100 and the step at 120 must
// not show up later.
TEST_F(LiveWorkoutTest, AnAppGivingUpOnALostWorkoutEndsAndSavesIt) {
    useScript(R"({"timeline": [{"at": 60, "distance": 100}, {"at": 120, "distance": 200}]})");
    auto workout = beginAndActivate();
    ASSERT_TRUE(workout);
    advanceSeconds(90);
    HealthService::shared().reportErrorOnLiveWorkout(healthError(kHealthErrorWorkoutInterrupted, "lost"));
    drain();
    EXPECT_FALSE(store.hasActiveWorkout());
    delegate->take();
    bool ended = false, saved = false;
    // The end date is the app's choice, 10 seconds ahead of the clock, and the report carries that
    // date.
    workout->endWorkoutWithDate(start + 100, {}, [&](bool ok, const std::optional<Error>&) { ended = ok; });
    drain();
    EXPECT_TRUE(ended) << "a detached workout can be ended";
    EXPECT_EQ(delegate->take(), (Calls{"state 3 @100"}));
    EXPECT_FALSE(store.hasActiveWorkout());
    store._saveActiveWorkout(workout, [&](bool ok, const std::optional<Error>&) { saved = ok; });
    drain();
    EXPECT_TRUE(saved);
    ASSERT_EQ(HealthService::shared().savedWorkouts().size(), 1u);
    EXPECT_DOUBLE_EQ(*doubleValueForUnit(HealthService::shared().savedWorkouts()[0]->totalDistance(), kUnitMeter), 100);
    // 90 + 60 = 150 is past the step at 120; the ended workout must not get it.
    advanceSeconds(60);
    EXPECT_TRUE(delegate->take().empty());
}

// The distance at 630 is held back by the pause at 600, and no resume comes to release it. Ending
// at 640 must do so, before the end state, or the last total would be lost to the delegate.
TEST_F(LiveWorkoutTest, EndingWhilePausedDeliversTheTotalsHeldThroughThePause) {
    useScript(R"({"timeline": [{"at": 600, "state": "pause"}, {"at": 630, "distance": 1900}]})");
    auto workout = beginAndActivate();
    ASSERT_TRUE(workout);
    advanceSeconds(640);
    EXPECT_EQ(delegate->take(), (Calls{"state 1 @0", "state 2 @600"}));
    workout->endWorkoutWithDate(time::absoluteTime(), {}, nullptr);
    drain();
    EXPECT_EQ(delegate->take(), (Calls{"distance 1900", "state 3 @640"}));
}

// The first workout is lost, then a second one begins. Letting the first come back would push out
// a workout that is running, so the late one has to give way.
TEST_F(LiveWorkoutTest, ALateReattachOfALostWorkoutIsRefusedWhileANewerOneRuns) {
    useScript(R"({"totals": "incremental", "timeline": [{"at": 60, "distance": 100}, {"at": 120, "distance": 100}]})");
    auto first = beginAndActivate();
    ASSERT_TRUE(first);
    HealthService::shared().reportErrorOnLiveWorkout(healthError(kHealthErrorWorkoutInterrupted, "lost"));
    drain();
    // The second workout gets a recorder of its own, so its reports do not mix with those of the
    // first.
    auto firstDelegate = std::exchange(delegate, std::make_shared<testing::RecordingDelegate>(start));
    auto second = beginAndActivate();
    ASSERT_TRUE(second);
    std::optional<Error> refused;
    bool reattached = true;
    store._reattachWorkout(first, [&](bool ok, const std::optional<Error>& e) {
        reattached = ok;
        refused = e;
    });
    drain();
    EXPECT_FALSE(reattached);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), kHealthErrorAnotherWorkoutStarted);
    EXPECT_FALSE(first->isAttached());
    advanceSeconds(60);
    EXPECT_EQ(delegate->take(), (Calls{"state 1 @0", "distance 100"})) << "the newer workout goes on";
    EXPECT_TRUE(store.hasActiveWorkout());
}

// A running workout's duration follows the clock, so the copy has to fix its own at 10; if it went
// on counting, both would say 20.
TEST_F(LiveWorkoutTest, AnInactiveCopyOfARunningWorkoutKeepsTheDurationAtTheCopy) {
    auto workout = beginAndActivate();
    ASSERT_TRUE(workout);
    advanceSeconds(10);
    auto copy = workout->inactiveCopy();
    advanceSeconds(10);
    EXPECT_DOUBLE_EQ(copy->duration(), 10);
    EXPECT_DOUBLE_EQ(workout->duration(), 20);
}

// The script's error code 8 at 30 cuts the feed, and the step at 60 passes without a report. The
// workout itself is still the app's to end and save.
TEST_F(LiveWorkoutTest, AnotherAppsWorkoutStopsTheFeedButTheAppStillEndsAndSavesItsOwn) {
    useScript(R"({"timeline": [{"at": 30, "error": 8}, {"at": 60, "distance": 100}]})");
    auto workout = beginAndActivate();
    ASSERT_TRUE(workout);
    advanceSeconds(60);
    EXPECT_EQ(delegate->take(), (Calls{"state 1 @0", fmt::format("error {} 8", kHealthErrorDomain)}));
    bool ended = false, saved = false;
    workout->endWorkoutWithDate(time::absoluteTime(), {}, [&](bool ok, const std::optional<Error>&) { ended = ok; });
    drain();
    store._saveActiveWorkout(workout, [&](bool ok, const std::optional<Error>&) { saved = ok; });
    drain();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(saved);
}

// Archived at 90 and decoded at 130: the step at 60 is in the archive, the one at 120 was missed
// in between and the one at 180 is yet to come.
TEST_F(LiveWorkoutTest, AnArchivedWorkoutIsReattachedAfterARelaunchAndGoesOn) {
    useScript(R"({"timeline": [{"at": 60, "distance": 150}, {"at": 120, "distance": 300}, {"at": 180, "distance": 450}]})");
    auto workout = beginAndActivate();
    ASSERT_TRUE(workout);
    advanceSeconds(90);
    auto data = plist::archivedData(std::shared_ptr<const plist::Archivable>(workout));
    ASSERT_TRUE(data) << data.error().description();

    // The app is killed: the service forgets its client's workout.
    workout.reset();
    auto script = parseWorkoutScript(
        R"({"timeline": [{"at": 60, "distance": 150}, {"at": 120, "distance": 300}, {"at": 180, "distance": 450}]})");
    // The order matters: the reset goes first, so that the script is set on the service that the
    // recovered workout will meet.
    kestros::resetSingletonsForTests();
    HealthService::shared().setWorkoutScript(*script);
    advanceSeconds(40);

    auto decoded = plist::unarchive<ActiveWorkout>(*data, allowedArchiveClassNames());
    ASSERT_TRUE(decoded) << decoded.error().description();
    auto recovered = *decoded;
    // The archive holds the workout as it was at 90, running with 150 metres and its goal, but the
    // attachment is not carried over.
    EXPECT_FALSE(recovered->isAttached());
    EXPECT_EQ(recovered->workoutState(), kActiveWorkoutStateRunning);
    EXPECT_DOUBLE_EQ(recovered->startDate(), start);
    EXPECT_DOUBLE_EQ(*doubleValueForUnit(recovered->totalDistance(), kUnitMeter), 150);
    EXPECT_DOUBLE_EQ(*doubleValueForUnit(recovered->goal(), kUnitMeter), 5000);
    auto again = std::make_shared<testing::RecordingDelegate>(start);
    recovered->setDelegate(again);

    std::vector<std::string> answers;
    // Attaching comes before activating, and both must succeed. The missed total of 300 is
    // reported first, then the state, dated 130 and not 0.
    store._reattachWorkout(recovered, [&](bool ok, const std::optional<Error>&) { answers.push_back(ok ? "reattached" : "refused"); });
    drain();
    recovered->activateWorkoutWithCompletion([&](bool ok, const std::optional<Error>&) { answers.push_back(ok ? "activated" : "refused"); });
    drain();
    EXPECT_EQ(answers, (Calls{"reattached", "activated"}));
    EXPECT_EQ(again->take(), (Calls{"distance 300", "state 1 @130"}));
    // 130 + 50 = 180, the last step: the script goes on by the original start, not by the
    // relaunch.
    advanceSeconds(50);
    EXPECT_EQ(again->take(), (Calls{"distance 450"}));
    EXPECT_TRUE(store.hasActiveWorkout());
}

TEST_F(LiveWorkoutTest, BeginRefusesWhatCannotBeAWorkout) {
    struct Case {
        const char* name;
        uint64_t activityType;
        const char* scriptFile;  // written to the default path when given
        const char* errorText;   // in the error's description
    };
    // The types 0 and 58 lie just outside the run from 1 to 57. In the third case the first entry
    // is valid, so the index in timeline[1].distance shows that the right entry is named; the
    // fourth breaks off in the middle of the JSON.
    const Case cases[] = {
        {"activity type 0", 0, nullptr, "activity type 0"},
        {"activity type 58", 58, nullptr, "activity type 58"},
        {"bad field", 37, R"({"timeline": [{"at": 5}, {"at": 6, "distance": "far"}]})", "timeline[1].distance"},
        {"syntax", 37, "{\"timeline\": [\n{\"at\": 5,", "line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so that a script or workout of the one before does not carry over.
        kestros::resetSingletonsForTests();
        const auto path = root::path(kDefaultWorkoutScriptPath);
        ASSERT_TRUE(root::createDirectories(path.parent_path()));
        // The activity type cases have to run without a script file, so one that is already there
        // must go.
        std::filesystem::remove(path);
        if (c.scriptFile) {
            ASSERT_TRUE(root::writeFileAtomically(path, c.scriptFile));
        }
        ActiveWorkoutPtr workout;
        std::optional<Error> error;
        store._beginWorkoutWithActivityType(c.activityType, start, 0, nullptr, {}, true,
                                            [&](const ActiveWorkoutPtr& w, const std::optional<Error>& e) {
                                                workout = w;
                                                error = e;
                                            });
        drain();
        EXPECT_FALSE(workout);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), kHealthErrorDomain);
        EXPECT_NE(error->localizedDescription().find(c.errorText), std::string::npos) << error->localizedDescription();
    }
}

// The file counts as it is at the begin: the first workout starts before it exists and gets no
// readings, the second starts after it is written and gets its distance.
TEST_F(LiveWorkoutTest, AScriptFileAtTheDefaultPathFeedsTheWorkoutAndNoFileMeansNoReadings) {
    auto workout = beginAndActivate(kWorkoutActivityTypeOther);
    ASSERT_TRUE(workout) << "no file: the workout runs without readings";
    advanceSeconds(100);
    EXPECT_EQ(delegate->take(), (Calls{"state 1 @0"}));

    const auto path = root::path(kDefaultWorkoutScriptPath);
    ASSERT_TRUE(root::createDirectories(path.parent_path()));
    ASSERT_TRUE(root::writeFileAtomically(path, R"({"timeline": [{"at": 1, "distance": 9}]})"));
    // The recorder writes times relative to start, so both are renewed for the second workout;
    // with the old start its first report would read @100.
    start = time::absoluteTime();
    delegate = std::make_shared<testing::RecordingDelegate>(start);
    auto second = beginAndActivate();
    ASSERT_TRUE(second);
    advanceSeconds(1);
    EXPECT_EQ(delegate->take(), (Calls{"state 1 @0", "distance 9"}));
}

// Beginning while another workout runs replaces it: the old delegate hears code 8 and the
// service's live workout is the new one.
TEST_F(LiveWorkoutTest, ASecondBeginTellsTheFirstWorkoutAnotherStarted) {
    useScript("{}");
    auto first = beginAndActivate();
    ASSERT_TRUE(first);
    delegate->take();
    auto firstDelegate = delegate;
    delegate = std::make_shared<testing::RecordingDelegate>(start);
    auto second = beginAndActivate();
    ASSERT_TRUE(second);
    EXPECT_EQ(firstDelegate->take(), (Calls{fmt::format("error {} 8", kHealthErrorDomain)}));
    EXPECT_EQ(HealthService::shared().liveWorkout(), second);
    bool ended = false;
    // The bit speaks for the whole device, so the end of a workout that is no longer the live one
    // must not clear it.
    first->endWorkoutWithDate(time::absoluteTime(), {}, [&](bool ok, const std::optional<Error>&) { ended = ok; });
    drain();
    EXPECT_TRUE(ended) << "the replaced workout's app can still end it";
    EXPECT_TRUE(store.hasActiveWorkout()) << "ending the replaced one leaves the new one's workout bit";
}

// As in the test before, but the first workout is already detached when the second begins, so its
// delegate has to be reachable even after the loss.
TEST_F(LiveWorkoutTest, ABeginTellsALostWorkoutAnotherStartedSoItsAppStopsReattaching) {
    useScript("{}");
    auto first = beginAndActivate();
    ASSERT_TRUE(first);
    HealthService::shared().reportErrorOnLiveWorkout(healthError(kHealthErrorWorkoutInterrupted, "lost"));
    drain();
    auto firstDelegate = std::exchange(delegate, std::make_shared<testing::RecordingDelegate>(start));
    // Clears the interruption report, so code 8 stands alone below.
    firstDelegate->take();
    auto second = beginAndActivate();
    ASSERT_TRUE(second);
    EXPECT_EQ(firstDelegate->take(), (Calls{fmt::format("error {} 8", kHealthErrorDomain)}));
    bool ended = false;
    first->endWorkoutWithDate(time::absoluteTime(), {}, [&](bool ok, const std::optional<Error>&) { ended = ok; });
    drain();
    EXPECT_TRUE(ended) << "the replaced workout can still be ended";
    EXPECT_TRUE(store.hasActiveWorkout());
}

// The first workout is begun but not activated when the second replaces it. The two scripts differ
// just in the pace, 0.3 against 0.5, so the recorded value tells whose motion played.
TEST_F(LiveWorkoutTest, AReplacedWorkoutCannotBeActivatedAndItsMotionNeverPlays) {
    useScript(R"({"motion": [{"at": 5, "pace": 0.3}]})");
    std::vector<std::string> seen;
    auto pedometer = motion::Pedometer::create();
    pedometer->startPedometerUpdatesFromDate(start, [&](const auto& d, const auto&) {
        seen.push_back(fmt::format("pace {:g}", d->currentPace.value_or(-1)));
    });
    ActiveWorkoutPtr first;
    store._beginWorkoutWithActivityType(37, start, 0, nullptr, {}, true,
                                        [&](const ActiveWorkoutPtr& w, const std::optional<Error>&) { first = w; });
    drain();
    ASSERT_TRUE(first);
    // Three seconds stay short of the first script's step at 5, so no pace of 0.3 was due before
    // the replacement.
    advanceSeconds(3);
    useScript(R"({"motion": [{"at": 5, "pace": 0.5}]})");
    start = time::absoluteTime();
    auto second = beginAndActivate();
    ASSERT_TRUE(second);
    bool activated = true;
    std::optional<Error> refused;
    first->activateWorkoutWithCompletion([&](bool ok, const std::optional<Error>& e) {
        activated = ok;
        refused = e;
    });
    drain();
    EXPECT_FALSE(activated);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), kHealthErrorAnotherWorkoutStarted);
    // Ten seconds go past the step at 5 of either script.
    advanceSeconds(10);
    EXPECT_EQ(seen, (std::vector<std::string>{"pace 0.5"})) << "only the new workout's motion plays";
    bool ended = false;
    first->endWorkoutWithDate(time::absoluteTime(), {}, [&](bool ok, const std::optional<Error>&) { ended = ok; });
    drain();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(store.hasActiveWorkout());
}

// The copy is taken between the two steps: it keeps 10 while the live workout goes on to 20, under
// the same identifier.
TEST_F(LiveWorkoutTest, AnInactiveCopyIsFrozenAndHasNoDelegate) {
    useScript(R"({"timeline": [{"at": 10, "distance": 10}, {"at": 20, "distance": 20}]})");
    auto workout = beginAndActivate();
    ASSERT_TRUE(workout);
    advanceSeconds(10);
    auto copy = workout->inactiveCopy();
    advanceSeconds(10);
    EXPECT_EQ(copy->uuid(), workout->uuid());
    EXPECT_FALSE(copy->isAttached());
    EXPECT_FALSE(copy->delegate());
    EXPECT_DOUBLE_EQ(*doubleValueForUnit(copy->totalDistance(), kUnitMeter), 10);
    EXPECT_DOUBLE_EQ(*doubleValueForUnit(workout->totalDistance(), kUnitMeter), 20);
}

// Both activations are asked for before drain(). The injected error is used up by the first, so
// the second succeeds, and each handler gets one answer.
TEST_F(LiveWorkoutTest, InjectedFailuresAnswerTheirOperationOnce) {
    useScript("{}");
    HealthService::shared().failNext(HealthOperation::Activate, healthError(kHealthErrorUnknown, "no"));
    ActiveWorkoutPtr workout;
    store._beginWorkoutWithActivityType(37, start, 0, nullptr, {}, true,
                                        [&](const ActiveWorkoutPtr& w, const std::optional<Error>&) { workout = w; });
    drain();
    ASSERT_TRUE(workout);
    std::vector<bool> activations;
    workout->activateWorkoutWithCompletion([&](bool ok, const std::optional<Error>&) { activations.push_back(ok); });
    workout->activateWorkoutWithCompletion([&](bool ok, const std::optional<Error>&) { activations.push_back(ok); });
    drain();
    EXPECT_EQ(activations, (std::vector<bool>{false, true}));
}

// The listeners are set up before the workout, so readings that came too early would be caught.
TEST_F(LiveWorkoutTest, TheScriptsMotionSectionFeedsThePedometerAndOdometerWhileTheWorkoutRuns) {
    useScript(R"({"motion": [{"at": 5, "pace": 0.3}, {"at": 10, "speed": 4.2, "gps": false}, {"at": 50, "pace": 0.5}]})");
    std::vector<std::string> seen;
    auto pedometer = motion::Pedometer::create();
    auto odometer = motion::Odometer::create();
    pedometer->startPedometerUpdatesFromDate(start, [&](const auto& d, const auto&) {
        seen.push_back(fmt::format("pace {:g}", d->currentPace.value_or(-1)));
    });
    odometer->startOdometerUpdatesForActivity(motion::kOdometerActivityCycling, [&](const auto& d, const auto&) {
        seen.push_back(fmt::format("speed {:g}", d->speed.value_or(-1)));
    });
    struct Gps final : motion::OdometerDelegate {
        // Points into the test, where the vector is declared before this object and so outlives
        // it.
        std::vector<std::string>* seen;
        void odometerDidUpdateGpsAvailability(const std::shared_ptr<motion::Odometer>&, bool on) override {
            seen->push_back(on ? "gps on" : "gps off");
        }
    };
    auto gps = std::make_shared<Gps>();
    gps->seen = &seen;
    odometer->setDelegate(gps);
    advanceSeconds(20);
    EXPECT_TRUE(seen.empty()) << "nothing before the workout runs";
    // Moves the workout's start to now; the script's offsets count from here, not from when the
    // listeners began.
    start = time::absoluteTime();
    auto workout = beginAndActivate();
    ASSERT_TRUE(workout);
    advanceSeconds(10);
    // One entry can feed several listeners: the one at 10 gives a speed and a GPS change, in that
    // order.
    EXPECT_EQ(seen, (std::vector<std::string>{"pace 0.3", "speed 4.2", "gps off"}));
    workout->endWorkoutWithDate(time::absoluteTime(), {}, nullptr);
    drain();
    // 10 + 60 = 70 goes past the pace at 50, which must not play after the end at 10.
    advanceSeconds(60);
    EXPECT_EQ(seen.size(), 3u) << "an ended workout's readings stop";
}

}  // namespace
}  // namespace kestros::health

namespace kestros::health {
namespace {

// With worker threads, as the runner has them: the answers and delegate calls come on the answer
// queue, one at a time, and a workout runs from begin to save without anybody draining.
class ThreadedLiveWorkoutTest : public kestros::testing::ThreadedDeviceTest {};

// Takes one workout from begin to save and waits on the semaphore after each request, since the
// answers come from another thread and the next request needs the result of the one before.
TEST_F(ThreadedLiveWorkoutTest, AWorkoutRunsToItsSaveOnWorkerThreads) {
    auto script = parseWorkoutScript(R"({"timeline": [{"at": 0, "distance": 10, "heartRate": 100}]})");
    ASSERT_TRUE(script);
    HealthService::shared().setWorkoutScript(*script);
    HealthStore store;
    dispatch::Semaphore done;
    // Starts true and is only ever cleared, so one handler on the wrong queue is enough to fail.
    // Atomic because worker threads may write it while the test's own thread reads it.
    std::atomic<bool> onAnswerQueue{true};
    ActiveWorkoutPtr workout;
    auto check = [&] {
        if (!store.answerQueue()->isCurrent()) onAnswerQueue = false;
    };
    store._beginWorkoutWithActivityType(37, time::absoluteTime(), 0, nullptr, {}, true,
                                        [&](const ActiveWorkoutPtr& w, const std::optional<Error>&) {
                                            check();
                                            workout = w;
                                            done.signal();
                                        });
    ASSERT_TRUE(done.wait(std::chrono::seconds(10)));
    ASSERT_TRUE(workout);
    auto delegate = std::make_shared<testing::RecordingDelegate>(workout->startDate());
    // Set before activation, or the first state report and the distance at 0 could be missed.
    workout->setDelegate(delegate);
    workout->activateWorkoutWithCompletion([&](bool, const std::optional<Error>&) {
        check();
        done.signal();
    });
    ASSERT_TRUE(done.wait(std::chrono::seconds(10)));
    // The end date, not the time of the call, makes the last report read @1 below.
    workout->endWorkoutWithDate(time::absoluteTime() + 1, {}, [&](bool, const std::optional<Error>&) { done.signal(); });
    ASSERT_TRUE(done.wait(std::chrono::seconds(10)));
    bool saved = false;
    store._saveActiveWorkout(workout, [&](bool ok, const std::optional<Error>&) {
        check();
        saved = ok;
        done.signal();
    });
    ASSERT_TRUE(done.wait(std::chrono::seconds(10)));
    EXPECT_TRUE(saved);
    EXPECT_TRUE(onAnswerQueue);
    // The end's report was queued before the save's answer on the same serial queue.
    store.answerQueue()->sync([] {});
    // The step's heart rate is not among the recorded calls; its distance at 0 comes after the
    // running state and before the end.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"state 1 @0", "distance 10", "state 3 @1"}));
    EXPECT_EQ(HealthService::shared().savedWorkouts().size(), 1u);
}

// The error is due at offset 0, as early as the workout itself, and the first motion step at 5.
// The feed must stay off once the error has detached the workout, whichever of the two is handled
// first.
TEST_F(LiveWorkoutTest, ALostWorkoutsMotionDoesNotStartAfterTheFeedStopped) {
    useScript(R"({"timeline": [{"at": 0, "error": 9}], "motion": [{"at": 5, "pace": 0.3}]})");
    int readings = 0;
    auto pedometer = motion::Pedometer::create();
    pedometer->startPedometerUpdatesFromDate(start, [&](const auto&, const auto&) { ++readings; });
    auto workout = beginAndActivate();
    ASSERT_TRUE(workout);
    advanceSeconds(10);
    EXPECT_EQ(readings, 0) << "the workout was lost at its start, before its motion began";
    // Checked as well as the count, since a feed that plays without reaching a step would also
    // leave readings at 0.
    EXPECT_FALSE(motion::SimulatedMotionFeed::shared().isPlaying());
    // The handler refers to readings, a local of this test, so the updates stop before it goes out
    // of scope.
    pedometer->stopPedometerUpdates();
}

}  // namespace
}  // namespace kestros::health
