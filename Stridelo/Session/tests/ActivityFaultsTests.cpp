// Faults of the platform met by a running session: interruptions that use up the reactivation
// budget through successes, and a heart-rate query that fails mid-workout.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Stridelo/Session/SRLSessionActivityHeartRateAccumulator.h"
#include "Stridelo/Session/tests/ActivityTestSupport.h"
#include "kestros/health/HealthError.h"
#include "kestros/time/Clock.h"

namespace stridelo::activitytest {
namespace {

// Every interruption so far was mended at the first attempt, but each attempt counts against the
// session's budget, which is never given back: the interruption after the last one cannot even
// schedule a retry, and the session must not stay Running on a workout nobody reattaches.
TEST_F(ActivityTest, AnInterruptionAfterTheBudgetWentOnSuccessfulReactivationsEndsTheSessionFailed) {
    startRunning();
    auto& service = health::HealthService::shared();
    for (int interruption = 0; interruption < 30; ++interruption) {
        service.reportErrorOnLiveWorkout(health::healthError(health::kHealthErrorWorkoutInterrupted, "lost"));
        drain();
        // The longest wait is the 30 s cap.
        advance(31s);
        ASSERT_EQ(session->state(), SRLSessionActivityStateRunning) << interruption;
    }
    EXPECT_EQ(logs().count("[WRKT] RetryTimer: Completed with success=YES"), 30u);
    EXPECT_TRUE(recorder->reasons.empty());

    // Asked for before the end, the save waits for it.
    session->saveWorkout();
    drain();
    service.reportErrorOnLiveWorkout(health::healthError(health::kHealthErrorWorkoutInterrupted, "lost"));
    drain();
    advance(31s);
    EXPECT_EQ(logs().count("[WRKT] RetryTimer: Can't retry - max retries (30) reached"), 1u);
    EXPECT_EQ(session->state(), SRLSessionActivityStateEnded);
    EXPECT_EQ(recorder->reasons, (std::vector<SRLSessionActivityEndReason>{SRLSessionActivityEndReasonFailed}));
    // The lost workout the session gave up on is ended, saved with what it had, and not left
    // counting as the device's running one.
    EXPECT_EQ(logs().count("[WRKT] Active workout successfully ended"), 1u);
    EXPECT_FALSE(health::HealthStore().hasActiveWorkout());
    EXPECT_EQ(service.savedWorkouts().size(), 1u);
}

// Another workout begun while the session's workout is lost takes the device: the session must
// end as replaced at once, not retry a re-attach that can only be refused until it gives up.
TEST_F(ActivityTest, AWorkoutBegunWhileTheSessionsWorkoutIsLostEndsItServerInitiated) {
    startRunning();
    health::HealthService::shared().reportErrorOnLiveWorkout(
        health::healthError(health::kHealthErrorWorkoutInterrupted, "lost"));
    drain();
    health::HealthStore()._beginWorkoutWithActivityType(37, kestros::time::absoluteTime(), 0, nullptr, {}, true,
                                                        nullptr);
    drain();
    advance(1s);
    EXPECT_EQ(session->state(), SRLSessionActivityStateEnded);
    EXPECT_EQ(recorder->reasons,
              (std::vector<SRLSessionActivityEndReason>{SRLSessionActivityEndReasonServerInitiated}));
}

// A query that failed is gone: the next resume of the session must start a fresh one rather than
// take the dead one for running, or the workout shows no heart rate until it ends.
TEST_F(ActivityTest, AfterAHeartRateQueryErrorAPauseAndResumeRestartsTheQuery) {
    startRunning();
    auto heartRate = session->heartRateAccumulator();
    ASSERT_TRUE(heartRate);
    ASSERT_TRUE(heartRate->isQueryRunning());
    health::HealthService::shared().failNext(health::HealthOperation::AnchoredQuery,
                                             health::healthError(health::kHealthErrorUnknown, "sensor gone"));
    drain();
    EXPECT_FALSE(heartRate->isQueryRunning());

    session->pauseTracking();
    drain();
    session->resumeTracking();
    drain();
    EXPECT_EQ(logs().count("[WRKT] Restarting HR query"), 1u);
    ASSERT_TRUE(heartRate->isQueryRunning());
    health::HealthService::shared().addHeartRateSample(142, kestros::time::absoluteTime());
    drain();
    EXPECT_EQ(heartRate->currentHeartRate(), 142);
}

}  // namespace
}  // namespace stridelo::activitytest
