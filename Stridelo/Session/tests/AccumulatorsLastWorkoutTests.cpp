// The last-workout query: the newest workout recorded by this wrist device, overall or of one
// activity type with indoor and outdoor kept apart, and a failed query.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "Stridelo/Session/SRLSessionActivitySupport.h"
#include "Stridelo/Session/tests/AccumulatorsTestSupport.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "kestros/health/HealthService.h"
#include "kestros/health/HealthStore.h"
#include "kestros/health/Query.h"
#include "kestros/health/Workout.h"

namespace stridelo::accumulatortest {
namespace {

namespace health = kestros::health;

// Saves workouts through a health store and runs the query on that same store. Both helpers drain,
// so a save is complete before a query can look for it.
class LastWorkoutQueryTest : public AccumulatorTest {
protected:
    health::WorkoutPtr save(uint32_t activity, bool indoor, double start, bool fromThisWrist = true) {
        // Indoor and outdoor workouts share one activity number, so the place is recorded in the
        // metadata.
        auto metadata = kestros::plist::Value::dictionary({{health::kMetadataKeyIndoorWorkout, kestros::plist::Value(indoor)}});
        auto workout = health::Workout::workoutWithActivityType(activity, start, start + 1800, {}, nullptr, nullptr, metadata);
        // The source is replaced before the save, so the stored workout counts as coming from
        // another device. Without this line it counts as recorded by this wrist device.
        if (!fromThisWrist) workout->setSource({"Pocket phone", "com.example.phone"});
        store->saveObject(workout, [](bool, const std::optional<kestros::Error>&) {});
        drain();
        return workout;
    }
    struct Answer {
        health::WorkoutPtr workout;
        std::optional<kestros::Error> error;
        int calls = 0;
    };
    Answer run(std::shared_ptr<const SRLSessionActivityType> type) {
        // The callback holds its own share of the answer, so it has somewhere valid to write
        // whenever it runs.
        auto answer = std::make_shared<Answer>();
        auto query = SRL_lastWorkoutQueryWithActivityType(type, [answer](health::WorkoutPtr w, std::optional<kestros::Error> e) {
            answer->workout = std::move(w);
            answer->error = std::move(e);
            ++answer->calls;
        });
        drain();
        EXPECT_EQ(answer->calls, 0);  // built, not run
        store->executeQuery(query);
        drain();
        return *answer;
    }

    std::shared_ptr<health::HealthStore> store = health::HealthStore::create();
};

TEST_F(LastWorkoutQueryTest, FindsTheNewestWorkoutOfThisWristOverallOrOfOneTypeAndPlace) {
    const double base = 1000000;
    auto outdoorRun = save(37, false, base);
    auto indoorRun = save(37, true, base + 3600);
    auto ride = save(13, false, base + 7200);
    // The newest workout of all, but from another device. A query without a type has to pass it
    // over and answer the ride that began an hour earlier.
    save(13, false, base + 10800, /*fromThisWrist=*/false);

    using T = SRLSessionActivityType;
    struct Case {
        std::shared_ptr<const T> type;
        health::WorkoutPtr expected;
    };
    // The outdoor run is found although the indoor run is newer. Nothing was saved for 13 indoors
    // or for 52, and that is answered with no workout and no error, not as a failure.
    const Case cases[] = {
        {nullptr, ride},
        {T::activityTypeWithVXWorkoutActivityTypeIdentifier(37, false), outdoorRun},
        {T::activityTypeWithVXWorkoutActivityTypeIdentifier(37, true), indoorRun},
        {T::activityTypeWithVXWorkoutActivityTypeIdentifier(13, true), nullptr},
        {T::activityTypeWithVXWorkoutActivityTypeIdentifier(52, false), nullptr},
    };
    for (const auto& c : cases) {
        auto answer = run(c.type);
        EXPECT_EQ(answer.calls, 1);
        EXPECT_FALSE(answer.error);
        if (c.expected) {
            ASSERT_TRUE(answer.workout) << (c.type ? c.type->description() : "any");
            EXPECT_EQ(answer.workout->uuid(), c.expected->uuid());
        } else {
            // The type can be used unchecked here, because the one case without a type expects the
            // ride and takes the other branch.
            EXPECT_FALSE(answer.workout) << c.type->description();
        }
    }
}

TEST_F(LastWorkoutQueryTest, AFailedQueryAnswersNoWorkoutAndTheError) {
    // A matching workout exists, so an empty answer can come only from the failure set up below.
    save(37, false, 1000000);
    health::HealthService::shared().failNext(health::HealthOperation::SampleQuery,
                                             kestros::Error("com.quillon.health", 5, "Database inaccessible"));
    auto answer = run(nullptr);
    // A failure is also answered exactly once, so a caller that waits for the callback is not left
    // waiting.
    EXPECT_EQ(answer.calls, 1);
    EXPECT_FALSE(answer.workout);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code(), 5);
}

}  // namespace
}  // namespace stridelo::accumulatortest
