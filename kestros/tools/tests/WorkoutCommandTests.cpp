// kestrosctl workout: what the health service holds after each command, what it prints, and how
// it refuses a wrong command.
#include <gtest/gtest.h>

#include "Commands.h"
#include "kestros/health/HealthStore.h"
#include "kestros/testing/DeviceTest.h"

namespace {

// Runs the workout command in this process and checks its status and printed text against the
// active flag read through the health store. The flag lasts from one run to the next, so each step
// starts from what the step before it left. Error text is kept apart from the returned output, for
// the refusal checks.
class WorkoutCommandTest : public kestros::testing::DeviceTest {
protected:
    std::pair<int, std::string> run(kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = kestrosctl::runWorkout(args);
        std::string out = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return {status, out};
    }
    std::string err_;
};

TEST_F(WorkoutCommandTest, StartsAndEndsAWorkout) {
    EXPECT_EQ(run({"state"}), (std::pair<int, std::string>{0, "inactive\n"})) << "none until one starts";
    EXPECT_EQ(run({"start"}), (std::pair<int, std::string>{0, "workout active\n"}));
    // A new store object is made for each check, so the flag must live outside the object that
    // reads it.
    EXPECT_TRUE(kestros::health::HealthStore().hasActiveWorkout());
    EXPECT_EQ(run({"state"}), (std::pair<int, std::string>{0, "active\n"}));
    EXPECT_EQ(run({"end"}), (std::pair<int, std::string>{0, "workout inactive\n"}));
    EXPECT_FALSE(kestros::health::HealthStore().hasActiveWorkout());
    EXPECT_EQ(run({"state"}), (std::pair<int, std::string>{0, "inactive\n"}));
}

TEST_F(WorkoutCommandTest, RefusesWrongWordsAndChangesNothing) {
    // The workout is made active first because inactive is the starting state: a refused "stop"
    // that still ended the workout would otherwise go unseen.
    ASSERT_TRUE(kestros::health::setWorkoutActive(true));
    for (const kestrosctl::Args& args : {kestrosctl::Args{}, kestrosctl::Args{"stop"}, kestrosctl::Args{"start", "now"}}) {
        auto [status, out] = run(args);
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(out.empty());
        EXPECT_NE(err_.find("usage: kestrosctl workout"), std::string::npos) << err_;
    }
    EXPECT_TRUE(kestros::health::HealthStore().hasActiveWorkout());
}

}  // namespace
