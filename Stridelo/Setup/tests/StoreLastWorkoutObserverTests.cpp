// The last-workout observer: change reports of the health store lead to last-workout lookups on
// the main queue, at most one running and one pending; stop and release end everything.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "Stridelo/Setup/SRLSessionActivityLastWorkoutObserver.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/health/HealthError.h"
#include "kestros/health/HealthService.h"
#include "kestros/health/HealthStore.h"
#include "kestros/health/Query.h"
#include "kestros/health/Workout.h"
#include "kestros/testing/DeviceTest.h"

namespace stridelo {
namespace {

using kestros::health::Workout;

constexpr double kStart = 820000000.0;

std::shared_ptr<Workout> makeWorkout(uint64_t activityType, double start) {
    return Workout::workoutWithActivityType(activityType, start, start + 1200, {}, nullptr, nullptr, kestros::plist::Value::dictionary({}));
}

class StoreLastWorkoutObserverTest : public kestros::testing::DeviceTest {
protected:
    struct Answer {
        std::shared_ptr<Workout> workout;
        std::optional<kestros::Error> error;
        bool onMainQueue = false;
    };

    void SetUp() override {
        DeviceTest::SetUp();
        answers_ = std::make_shared<std::vector<Answer>>();
        auto answers = answers_;
        observer_ = SRLSessionActivityLastWorkoutObserver::initWitHealthStore(
            healthStore_, [answers](std::shared_ptr<Workout> workout, std::optional<kestros::Error> error) {
                answers->push_back({std::move(workout), std::move(error),
                                    kestros::dispatch::Queue::current() == kestros::dispatch::Queue::main()});
            });
    }
    void TearDown() override {
        observer_.reset();
        DeviceTest::TearDown();
    }

    void saveWorkout(const std::shared_ptr<Workout>& workout) {
        healthStore_->saveObject(workout, [](bool, const std::optional<kestros::Error>&) {});
    }

    std::shared_ptr<kestros::health::HealthStore> healthStore_ = kestros::health::HealthStore::create();
    std::shared_ptr<std::vector<Answer>> answers_;
    std::shared_ptr<SRLSessionActivityLastWorkoutObserver> observer_;
};

TEST_F(StoreLastWorkoutObserverTest, StartReportsTheLastWorkoutOnTheMainQueue) {
    auto run = makeWorkout(37, kStart);
    saveWorkout(run);
    drain();
    observer_->start();
    drain();
    ASSERT_EQ(answers_->size(), 1u);
    ASSERT_TRUE(answers_->front().workout);
    EXPECT_EQ(answers_->front().workout->uuid(), run->uuid());
    EXPECT_FALSE(answers_->front().error);
    // The health store answers on its own queue; the owner hears on the main queue.
    EXPECT_TRUE(answers_->front().onMainQueue);
    EXPECT_TRUE(logs().contains("[WRKT] Last workout observer triggered refresh"));
    EXPECT_TRUE(logs().contains("[WRKT] Last workout query returned workout:" + run->uuid().string() + " error:(null)"));
    EXPECT_FALSE(observer_->workoutQuery());

    // A newer saved workout is reported too.
    auto ride = makeWorkout(13, kStart + 5000);
    saveWorkout(ride);
    drain();
    ASSERT_GE(answers_->size(), 2u);
    EXPECT_EQ(answers_->back().workout->uuid(), ride->uuid());
    EXPECT_TRUE(answers_->back().onMainQueue);
}

TEST_F(StoreLastWorkoutObserverTest, ReportsDuringALookupCoalesceIntoOneMore) {
    observer_->start();
    drain();
    ASSERT_EQ(answers_->size(), 1u);

    // A report starts a lookup; three more while it runs (its answer has not reached the main
    // queue yet) leave one lookup pending.
    observer_->_workoutObserverTriggeredRefresh();
    auto first = observer_->workoutQuery();
    ASSERT_TRUE(first);
    observer_->_workoutObserverTriggeredRefresh();
    observer_->_workoutObserverTriggeredRefresh();
    observer_->_workoutObserverTriggeredRefresh();
    EXPECT_TRUE(observer_->hasPendingWorkoutFetch());
    EXPECT_EQ(observer_->workoutQuery(), first);
    drain();
    EXPECT_EQ(answers_->size(), 3u);
    EXPECT_FALSE(observer_->hasPendingWorkoutFetch());
    EXPECT_FALSE(observer_->workoutQuery());
}

TEST_F(StoreLastWorkoutObserverTest, FailedLookupReachesTheHandlerAndStillRunsThePendingOne) {
    observer_->_fetchLastWorkout();
    observer_->_workoutObserverTriggeredRefresh();
    ASSERT_TRUE(observer_->hasPendingWorkoutFetch());
    // The running query was made before the fault; the pending one meets it.
    kestros::health::HealthService::shared().failNext(kestros::health::HealthOperation::SampleQuery,
                                                      kestros::health::healthError(6, "database inaccessible"));
    drain();
    ASSERT_EQ(answers_->size(), 2u);
    const int failures = int((*answers_)[0].error.has_value()) + int((*answers_)[1].error.has_value());
    EXPECT_EQ(failures, 1);
    for (const auto& a : *answers_) {
        if (a.error) {
            EXPECT_FALSE(a.workout);
            EXPECT_EQ(a.error->code(), 6);
        }
    }
    EXPECT_FALSE(observer_->workoutQuery());
}

TEST_F(StoreLastWorkoutObserverTest, StartTwiceMakesOneQueryAndStopLeavesItStartable) {
    observer_->stop();
    EXPECT_FALSE(observer_->observerQuery());

    observer_->start();
    auto query = observer_->observerQuery();
    ASSERT_TRUE(query);
    observer_->start();
    EXPECT_EQ(observer_->observerQuery(), query);
    drain();
    EXPECT_TRUE(query->isRunning());

    observer_->stop();
    EXPECT_FALSE(observer_->observerQuery());
    EXPECT_FALSE(observer_->workoutQuery());
    drain();
    EXPECT_FALSE(query->isRunning());
    const size_t answered = answers_->size();
    saveWorkout(makeWorkout(37, kStart));
    drain();
    EXPECT_EQ(answers_->size(), answered);

    observer_->start();
    ASSERT_TRUE(observer_->observerQuery());
    EXPECT_NE(observer_->observerQuery(), query);
    drain();
    EXPECT_GT(answers_->size(), answered);
}

TEST_F(StoreLastWorkoutObserverTest, StopDuringALookupDropsItsAnswer) {
    observer_->start();
    observer_->_workoutObserverTriggeredRefresh();
    ASSERT_TRUE(observer_->workoutQuery());
    observer_->stop();
    drain();
    EXPECT_TRUE(answers_->empty());
    EXPECT_FALSE(observer_->hasPendingWorkoutFetch());
}

// An answer already waiting on the main queue when the observer is stopped and started again
// belongs to the old observation: it reaches no one and leaves the new lookup running, so at most
// one lookup still runs at a time.
TEST_F(StoreLastWorkoutObserverTest, AnswerOfAStoppedObservationLeavesTheNewLookupAlone) {
    saveWorkout(makeWorkout(37, kStart));
    observer_->start();
    drain();
    ASSERT_EQ(answers_->size(), 1u);

    auto main = kestros::dispatch::Queue::main();
    auto health = healthStore_->answerQueue();
    observer_->_workoutObserverTriggeredRefresh();
    ASSERT_TRUE(observer_->workoutQuery());
    main->suspend();
    drain();  // the old lookup's answer now waits on the main queue

    observer_->stop();
    observer_->start();
    observer_->_workoutObserverTriggeredRefresh();
    auto current = observer_->workoutQuery();
    ASSERT_TRUE(current);

    // Only the main queue runs: the old answer arrives while the new lookup is still out.
    health->suspend();
    main->resume();
    drain();
    EXPECT_EQ(answers_->size(), 1u);
    EXPECT_EQ(observer_->workoutQuery(), current);

    health->resume();
    drain();
    EXPECT_GE(answers_->size(), 2u);
    EXPECT_FALSE(observer_->workoutQuery());
    EXPECT_FALSE(observer_->hasPendingWorkoutFetch());
}

TEST_F(StoreLastWorkoutObserverTest, ReleasedObserverIgnoresLateReportsAndAnswers) {
    observer_->start();
    observer_->_workoutObserverTriggeredRefresh();
    auto query = observer_->observerQuery();
    observer_.reset();
    drain();
    EXPECT_TRUE(answers_->empty());
    EXPECT_FALSE(query->isRunning());
    saveWorkout(makeWorkout(37, kStart));
    drain();
    EXPECT_TRUE(answers_->empty());
}

}  // namespace
}  // namespace stridelo
