// The root controller's metric forwarding: every session callback reaches the in-session pages'
// bindings with the right value, during a scripted run and after a recovered workout.

#include "Stridelo/App/tests/RootTestSupport.h"
#include "Stridelo/InSession/SRLSessionDistanceLabelDataBinding.h"
#include "Stridelo/InSession/SRLSessionHeartRateInfoLabelView.h"
#include "Stridelo/InSession/SRLSessionInfoOption.h"
#include "Stridelo/InSession/SRLSessionInfoViewController.h"
#include "Stridelo/InSession/SRLSessionPaceLabelDataBinding.h"
#include "Stridelo/Session/SRLSessionActivityDistanceAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityEnergyBurnAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityHeartRateAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityPaceAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityTimeAccumulator.h"
#include "kestros/health/HealthLog.h"

namespace stridelo::roottest {
namespace {

double value(const SRLSessionInfoOptionPtr& option) { return option->labelDataBinding()->currentValue(); }

std::shared_ptr<SRLSessionHeartRateInfoOption> heartRateOption(SRLSessionInfoViewController& pages) {
    return std::static_pointer_cast<SRLSessionHeartRateInfoOption>(pages.heartRateInfoOption());
}

// Every binding of the pages set to a value no session reports.
void markBindings(SRLSessionInfoViewController& pages) {
    for (const auto& option : {pages.durationInfoOption(), pages.distanceInfoOption(), pages.paceInfoOption(),
                               pages.heartRateInfoOption(), pages.activeEnergyBurnedInfoOption(),
                               pages.totalEnergyBurnedInfoOption()})
        option->labelDataBinding()->setCurrentValue(-1);
}

TEST_F(RootTest, EveryMetricReachesItsBindingOnThePages) {
    makeController();
    auto session = startSessionFromConfiguration();
    auto pages = controller->infoViewController();
    ASSERT_TRUE(pages);
    // The heart-rate view takes the readings (a page not yet shown has none).
    heartRateOption(*pages)->primaryView();
    session->resumeTracking();
    drain();
    runFor(30min, 10s);
    ASSERT_EQ(session->state(), SRLSessionActivityStateRunning);

    // The scripted run: 170 m, 12 kcal active and 1.5 kcal basal a minute, 120 + minute bpm.
    EXPECT_DOUBLE_EQ(value(pages->distanceInfoOption()), 30 * 170.0);
    EXPECT_DOUBLE_EQ(value(pages->activeEnergyBurnedInfoOption()), 30 * 12.0);
    const double basal = session->energyBurnAccumulator()->totalBasalCaloriesBurned();
    EXPECT_GT(basal, 0);
    // (The basal total may be one reading ahead of the last energy callback.)
    EXPECT_NEAR(value(pages->totalEnergyBurnedInfoOption()), 30 * 12.0 + basal, 1.5);
    EXPECT_DOUBLE_EQ(value(pages->heartRateInfoOption()), 150.0);
    EXPECT_NEAR(value(pages->durationInfoOption()), 1800, 10);

    // Each accumulator to its own binding (and nothing else fills them in meanwhile).
    markBindings(*pages);
    controller->_refreshAccumulatorStates();
    auto pace = std::static_pointer_cast<SRLSessionPaceLabelDataBinding>(pages->paceInfoOption()->labelDataBinding());
    EXPECT_DOUBLE_EQ(value(pages->durationInfoOption()), session->timeAccumulator()->elapsedTime());
    EXPECT_DOUBLE_EQ(value(pages->distanceInfoOption()), session->distanceAccumulator()->distance());
    EXPECT_DOUBLE_EQ(pace->currentValue(), session->paceAccumulator()->currentPace());
    EXPECT_DOUBLE_EQ(pace->distance(), session->distanceAccumulator()->distance());
    EXPECT_DOUBLE_EQ(pace->duration(), session->timeAccumulator()->elapsedTime());
    EXPECT_DOUBLE_EQ(value(pages->heartRateInfoOption()), session->heartRateAccumulator()->currentHeartRate());
    EXPECT_DOUBLE_EQ(value(pages->activeEnergyBurnedInfoOption()),
                     session->energyBurnAccumulator()->totalActiveCaloriesBurned());
    EXPECT_DOUBLE_EQ(value(pages->totalEnergyBurnedInfoOption()),
                     session->energyBurnAccumulator()->totalActiveCaloriesBurned() +
                         session->energyBurnAccumulator()->totalBasalCaloriesBurned());

    // The value callbacks, unchanged.
    controller->activityDidUpdatePace(*session, 0.31);
    EXPECT_DOUBLE_EQ(pace->currentValue(), 0.31);
    auto distance = std::static_pointer_cast<SRLSessionDistanceLabelDataBinding>(pages->distanceInfoOption()->labelDataBinding());
    controller->activityDidUpdateIsGPSAvailable(*session, false);
    EXPECT_TRUE(distance->gpsUnavailable());
    EXPECT_TRUE(pace->gpsUnavailable());
    EXPECT_TRUE(pages->gpsUnavailable());
    controller->activityDidUpdateIsGPSAvailable(*session, true);
    EXPECT_FALSE(distance->gpsUnavailable());
    EXPECT_FALSE(pace->gpsUnavailable());
    auto heartRateView = heartRateOption(*pages)->heartRateInfoView();
    ASSERT_TRUE(heartRateView);
    controller->activityDidUpdateHeartRateUpdatesSuspended(*session, true);
    EXPECT_TRUE(heartRateView->updatesSuspended());
    controller->activityDidUpdateHeartRateUpdatesSuspended(*session, false);
    EXPECT_FALSE(heartRateView->updatesSuspended());
}

TEST_F(RootTest, ARecoveredWorkoutsPagesStartFromItsArchivedValues) {
    makeController();
    // A run of 90 s (one scripted minute: 170 m), archived and read back as after a relaunch.
    const auto run = recoverRunAfter(90s);
    ASSERT_TRUE(run.recovered);
    auto session = run.recovered;
    const double archivedDistance = session->distanceAccumulator()->distance();
    const double archivedActive = session->energyBurnAccumulator()->totalActiveCaloriesBurned();
    ASSERT_DOUBLE_EQ(archivedDistance, 170.0);
    ASSERT_DOUBLE_EQ(archivedActive, 12.0);

    controller->resumeWithRecoveredActivity(session, kestros::time::absoluteTime(), false);
    auto pages = controller->infoViewController();
    ASSERT_TRUE(pages);
    // The new pages know nothing until the reactivated session's values are pushed to them.
    drain();
    ASSERT_EQ(session->state(), SRLSessionActivityStateRunning);
    EXPECT_DOUBLE_EQ(value(pages->distanceInfoOption()), archivedDistance);
    EXPECT_DOUBLE_EQ(value(pages->durationInfoOption()), session->timeAccumulator()->elapsedTime());
    EXPECT_DOUBLE_EQ(value(pages->activeEnergyBurnedInfoOption()), archivedActive);
}

// On an internal install each metric update is logged at debug level; elsewhere none is.
TEST_F(RootTest, InternalInstallsLogEveryMetricUpdate) {
    const char* lines[] = {"[WRKT] Calorie count updated to active:", "[WRKT] Distance updated to ", "[WRKT] Pace updated to ",
                           "[WRKT] Heart rate updated to "};
    for (const bool internal : {true, false}) {
        SCOPED_TRACE(internal);
        health::setQuillonInternalInstallForTests(internal);
        makeController();
        auto session = startSessionFromConfiguration();
        heartRateOption(*controller->infoViewController())->primaryView();
        session->resumeTracking();
        drain();
        logs().clear();
        runFor(2min, 10s);
        // The scripted feed has no route, so the pace comes from the session's own estimate.
        controller->activityDidUpdatePace(*session, 360);
        for (const char* line : lines) EXPECT_EQ(logs().contains(line), internal) << line;
        session->endTrackingWithEndReason(SRLSessionActivityEndReasonFailed);
        drain();
        controller.reset();
        drain();
    }
}

// In the foreground the ring follows the goal at once.
TEST_F(RootTest, GoalProgressInTheForegroundReachesTheRing) {
    makeController();
    auto session = startSessionFromConfiguration();
    controller->activityDidProgressTowardsGoal(*session, session->goal(), 0.4);
    EXPECT_EQ(controller->goalCompletionFactor(), 0.4);
    EXPECT_FLOAT_EQ(controller->infoViewController()->lastCompletionFactorReceived(), 0.4f);
}

}  // namespace
}  // namespace stridelo::roottest
