// The time app's models: alarms kept in the stored file under the root, the timer on the clock.
#include <gtest/gtest.h>

#include "kestros/base/Singleton.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/timeapp/TimeApp.h"

namespace {

namespace root = kestros::root;
namespace timeapp = kestros::timeapp;
using kestros::resetSingletonsForTests;
using timeapp::AlarmModel;
using timeapp::TimerModel;
using timeapp::TimerState;

class TimeAppTest : public kestros::testing::DeviceTest {};

TEST_F(TimeAppTest, AlarmsAreStoredUnderTheRootAndReadBackByTheNextModel) {
    auto model = AlarmModel::sharedAlarmModel();
    auto a = timeapp::Alarm::initWithDefaultValues();
    a->hour = 6;
    a->minute = 30;
    a->daySetting = 65;
    a->title = "Gym";
    model->addAlarm(a);
    ASSERT_TRUE(a->alarmId);
    auto b = timeapp::Alarm::initWithDefaultValues();
    model->addAlarm(b);
    ASSERT_NE(a->alarmId, b->alarmId);

    auto kept = model->alarmWithId(*a->alarmId);
    ASSERT_TRUE(kept);
    kept->isActive = false;
    model->updateAlarm(kept);
    model->deleteAlarm(model->alarmWithId(*b->alarmId));

    resetSingletonsForTests();
    auto again = AlarmModel::sharedAlarmModel();
    ASSERT_NE(again, model);
    auto alarms = again->alarms();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0]->alarmId, a->alarmId);
    EXPECT_EQ(alarms[0]->title, "Gym");
    EXPECT_EQ(alarms[0]->hour, 6);
    EXPECT_EQ(alarms[0]->minute, 30);
    EXPECT_EQ(alarms[0]->daySetting, 65);
    EXPECT_FALSE(alarms[0]->isActive);
}

TEST_F(TimeAppTest, MalformedStoredAlarmsAreDroppedAndTheRestKept) {
    auto file = root::path(timeapp::kAlarmsFile);
    ASSERT_TRUE(root::createDirectories(file.parent_path()));
    ASSERT_TRUE(root::writeFileAtomically(file, R"(<plist><dict><key>alarms</key><array>
      <dict><key>alarmId</key><string>A</string><key>hour</key><integer>7</integer><key>minute</key><integer>5</integer>
            <key>daySetting</key><integer>0</integer><key>isActive</key><true/></dict>
      <dict><key>alarmId</key><string>B</string><key>hour</key><integer>31</integer><key>minute</key><integer>5</integer>
            <key>daySetting</key><integer>0</integer><key>isActive</key><true/></dict>
      <dict><key>alarmId</key><string>A</string><key>hour</key><integer>8</integer><key>minute</key><integer>5</integer>
            <key>daySetting</key><integer>0</integer><key>isActive</key><true/></dict>
      <string>not an alarm</string>
    </array></dict></plist>)"));
    auto alarms = AlarmModel::sharedAlarmModel()->alarms();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0]->alarmId, "A");
    EXPECT_EQ(alarms[0]->hour, 7);
    EXPECT_TRUE(logs().contains("stored alarm 1 is malformed"));
    EXPECT_TRUE(logs().contains("stored alarm 2 repeats an identifier"));

    ASSERT_TRUE(root::writeFileAtomically(file, "not a property list"));
    resetSingletonsForTests();
    EXPECT_TRUE(AlarmModel::sharedAlarmModel()->alarms().empty());
}

TEST_F(TimeAppTest, TimerCountsDownPausesResumesAndEnds) {
    auto timer = TimerModel::sharedTimerModel();
    EXPECT_EQ(timer->state(), TimerState::Stopped);
    timer->pauseResumeTimer();
    EXPECT_EQ(timer->state(), TimerState::Stopped);

    timer->startTimer(60);
    EXPECT_EQ(timer->state(), TimerState::Running);
    clock().advance(std::chrono::seconds(20));
    EXPECT_DOUBLE_EQ(timer->remainingTime(), 40);
    timer->pauseResumeTimer();
    EXPECT_EQ(timer->state(), TimerState::Paused);
    clock().advance(std::chrono::seconds(100));
    EXPECT_DOUBLE_EQ(timer->remainingTime(), 40);

    // Another program sees the same paused timer.
    resetSingletonsForTests();
    timer = TimerModel::sharedTimerModel();
    EXPECT_EQ(timer->state(), TimerState::Paused);
    EXPECT_DOUBLE_EQ(timer->countdownDuration(), 60);
    timer->pauseResumeTimer();
    clock().advance(std::chrono::seconds(40));
    EXPECT_EQ(timer->state(), TimerState::Stopped);
    EXPECT_DOUBLE_EQ(timer->remainingTime(), 0);

    timer->startTimer(10);
    timer->cancelTimer();
    EXPECT_EQ(timer->state(), TimerState::Stopped);
    EXPECT_DOUBLE_EQ(timer->countdownDuration(), 10);
}

}  // namespace
