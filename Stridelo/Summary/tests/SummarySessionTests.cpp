// The summary of a workout the live session ended: the record the session builds for the summary
// carries the average heart rate and the lost-GPS mark under the keys the summary reads.

#include <gtest/gtest.h>

#include <cmath>

#include "Stridelo/Session/SRLSessionActivity.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Session/SRLSessionActivityPaceAccumulator.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "Stridelo/Summary/SRLSessionSummaryTableViewController.h"
#include "Stridelo/Summary/SRLSummaryColoredDetailTableViewCell.h"
#include "Stridelo/Summary/tests/SummaryTestSupport.h"
#include "kestros/health/HealthService.h"
#include "kestros/ui/Window.h"

namespace stridelo {
namespace {

namespace health = kestros::health;

// Keeps each workout the session hands over on completion, so the test can check how many times
// completion was reported and pass that same record to the summary. The end reason is ignored.
struct CompletionRecorder final : SRLSessionActivityDelegate {
    void activityDidCompleteWorkout(SRLSessionActivity&, const std::shared_ptr<health::Workout>& workout,
                                    SRLSessionActivityEndReason) override {
        completed.push_back(workout);
    }
    std::vector<std::shared_ptr<health::Workout>> completed;
};

class SummarySessionTest : public summarytest::SummaryTest {
protected:
    // The window goes first because the test puts the summary's table in it, then the summary and
    // the session. The drain runs work still queued after those releases, before the base fixture
    // tears down.
    void TearDown() override {
        window.reset();
        summary.reset();
        session.reset();
        drain();
        SummaryTest::TearDown();
    }

    // Ten minutes of an outdoor ride whose GPS never gave a distance, with a heart rate.
    static health::WorkoutScript rideWithoutDistance() {
        health::WorkoutScript script;
        // Energy is a running total: minute 1 gives 9.0 active at 60 s, minute 10 gives 90.0 at
        // 600 s. Heart rates climb from 131 to 140, so an average over any of these steps stays
        // above 130. No step sets a distance.
        for (int minute = 1; minute <= 10; ++minute) {
            health::WorkoutScriptStep step;
            step.at = minute * 60.0;
            step.activeEnergy = minute * 9.0;
            step.basalEnergy = minute * 1.5;
            step.heartRates = {130.0 + minute};
            script.timeline.push_back(step);
        }
        return script;
    }

    std::shared_ptr<SRLSessionActivity> session;
    std::shared_ptr<CompletionRecorder> recorder = std::make_shared<CompletionRecorder>();
    std::shared_ptr<SRLSessionSummaryTableViewController> summary;
    std::shared_ptr<kestros::ui::Window> window;
};

TEST_F(SummarySessionTest, ARideEndedWithHeartRateAndLostGPSShowsTheHeartRateAndTheNoDataTexts) {
    // Installed before the session is created, so that the ride started below plays this script.
    health::HealthService::shared().setWorkoutScript(rideWithoutDistance());
    session = SRLSessionActivity::create(
        SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(kSRLActivityTypeCycling, false),
        SRLSessionActivityGoal::goalWithGoalTypeIdentifier(SRLSessionGoalTypeOpen, nullptr));
    session->setDelegate(recorder);
    session->resumeTracking();
    drain();
    ASSERT_EQ(session->state(), SRLSessionActivityStateRunning);
    runFor(5 * 60);
    // Reports the GPS loss by calling the session's accumulator callback directly. It must come
    // before the end of tracking for the finished record to carry the mark.
    session->paceAccumulatorDidUpdateIsGPSAvailable(*session->paceAccumulator(), false);
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    // A fatal check, since the next line reads element 0. It also catches a completion delivered
    // twice.
    ASSERT_EQ(recorder->completed.size(), 1u);
    const auto workout = recorder->completed[0];
    ASSERT_TRUE(workout);

    summary = SRLSessionSummaryTableViewController::create(workout);
    window = kestros::ui::Window::create(kestros::ui::Rect{0, 0, 156, 1200});
    auto table = summary->tableView();
    table->setFrame({0, 0, 156, 1200});
    window->addSubview(table);
    window->setHidden(false);
    table->layoutIfNeeded();

    EXPECT_GT(summary->averageHeartRate(), 130);
    // Gives null when the summary has no such row or the cell is of another class, so callers
    // assert the result before using it.
    auto cellOf = [&](uint64_t rowType) -> std::shared_ptr<SRLSummaryColoredDetailTableViewCell> {
        const int64_t index = summary->_indexForRowOfType(rowType);
        if (index < 0) return nullptr;
        return std::dynamic_pointer_cast<SRLSummaryColoredDetailTableViewCell>(table->cellForRow({0, int(index)}));
    };
    auto heartRate = cellOf(SRLSummaryRowTypeHeartRate);
    ASSERT_TRUE(heartRate) << "the session's average heart rate gives the row";
    // std::stod reads the leading number and ignores text after it. The 0.5 tolerance allows for
    // rounding to a whole beat: an average of 133.4 may show as 133.
    EXPECT_NEAR(std::stod(heartRate->detailString()), summary->averageHeartRate(), 0.5);
    auto distance = cellOf(SRLSummaryRowTypeTotalDistance);
    auto speed = cellOf(SRLSummaryRowTypePace);
    // Both rows must exist even though the ride has no distance; they show a text in place of a
    // value.
    ASSERT_TRUE(distance && speed);
    ASSERT_TRUE(distance->noDataLabel()) << "the session's lost-GPS mark reaches the summary";
    EXPECT_EQ(distance->noDataLabel()->text(), "No distance: GPS was not available.");
    ASSERT_TRUE(speed->noDataLabel());
    EXPECT_EQ(speed->noDataLabel()->text(), "No speed: GPS was not available.");
}

}  // namespace
}  // namespace stridelo
