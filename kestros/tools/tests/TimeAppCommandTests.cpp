// kestrosctl alarms / timer: what the time app holds after each command and what it prints.
#include <gtest/gtest.h>

#include "Commands.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/timeapp/TimeApp.h"

namespace {

namespace timeapp = kestros::timeapp;

// Calls the alarms and timer command functions in this process and checks each by exit status, by
// printed text and by what the shared alarm and timer models hold afterwards. Both commands have
// the same signature, so one helper takes the command as a function pointer and captures its
// output. It returns status and standard output as a pair, while the error text stays in a member
// until the next run replaces it. The steps of a test build on each other: an alarm's printed id
// feeds the later commands.
class TimeAppCommandTest : public kestros::testing::DeviceTest {
protected:
    std::pair<int, std::string> run(int (*command)(const kestrosctl::Args&), kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = command(args);
        std::string out = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return {status, out};
    }
    std::string err_;
};

TEST_F(TimeAppCommandTest, AddsListsAndDeletesAlarms) {
    auto [status, id] = run(kestrosctl::runAlarms, {"add", "06:05", "Early train"});
    ASSERT_EQ(status, 0);
    // The add command prints the new id and a newline. The newline has to go, or neither the
    // lookup nor the delete below would match.
    id.pop_back();
    auto stored = timeapp::AlarmModel::sharedAlarmModel()->alarmWithId(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->title, "Early train");
    EXPECT_EQ(run(kestrosctl::runAlarms, {"list"}), (std::pair<int, std::string>{0, id + " 06:05 0 on Early train\n"}));
    EXPECT_EQ(run(kestrosctl::runAlarms, {"delete", id}).first, 0);
    EXPECT_EQ(run(kestrosctl::runAlarms, {"list"}), (std::pair<int, std::string>{0, ""}));
    // The delete is wrong only because this id was already deleted above. The others are an hour
    // past 23, a time without minutes, and no words at all.
    for (const kestrosctl::Args& bad : {kestrosctl::Args{"add", "24:00"}, kestrosctl::Args{"add", "7"}, kestrosctl::Args{"delete", id},
                                        kestrosctl::Args{}}) {
        EXPECT_EQ(run(kestrosctl::runAlarms, bad).first, 1);
        EXPECT_FALSE(err_.empty());
    }
}

TEST_F(TimeAppCommandTest, StartsPausesAndCancelsTheTimer) {
    EXPECT_EQ(run(kestrosctl::runTimer, {"start", "90"}).first, 0);
    // 90 seconds less the 30 that pass here leave the 60 that the paused state prints.
    advance(std::chrono::seconds(30));
    EXPECT_EQ(run(kestrosctl::runTimer, {"pause"}).first, 0);
    EXPECT_EQ(run(kestrosctl::runTimer, {"state"}), (std::pair<int, std::string>{0, "paused 60\n"}));
    // A timer that is already paused can't be paused again; the failure leaves it resumable, as
    // the next step shows.
    EXPECT_EQ(run(kestrosctl::runTimer, {"pause"}).first, 1);
    EXPECT_EQ(run(kestrosctl::runTimer, {"resume"}).first, 0);
    EXPECT_EQ(run(kestrosctl::runTimer, {"cancel"}).first, 0);
    EXPECT_EQ(timeapp::TimerModel::sharedTimerModel()->state(), timeapp::TimerState::Stopped);
    EXPECT_EQ(run(kestrosctl::runTimer, {"start", "-1"}).first, 1);
    EXPECT_EQ(run(kestrosctl::runTimer, {"start", "5x"}).first, 1);
    // A duration the time app refuses is a failure, not a silent success.
    EXPECT_EQ(run(kestrosctl::runTimer, {"start", "inf"}).first, 1);
    EXPECT_EQ(timeapp::TimerModel::sharedTimerModel()->state(), timeapp::TimerState::Stopped);
}

}  // namespace
