// The time app's models: alarms kept in the stored file under the root, the timer on the clock.
#include <gtest/gtest.h>

#include <cmath>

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

// Takes two alarms through add, update and delete, then reads the file with a fresh model to see
// that the changes reached it and not just memory.
TEST_F(TimeAppTest, AlarmsAreStoredUnderTheRootAndReadBackByTheNextModel) {
    auto model = AlarmModel::sharedAlarmModel();
    auto a = timeapp::Alarm::initWithDefaultValues();
    a->hour = 6;
    a->minute = 30;
    // 65 is 1 + 64, the bits for Monday and Sunday.
    a->daySetting = 65;
    a->title = "Gym";
    model->addAlarm(a);
    // addAlarm() sets the identifier on the object passed in, which is how the test finds the kept
    // copy later.
    ASSERT_TRUE(a->alarmId);
    auto b = timeapp::Alarm::initWithDefaultValues();
    model->addAlarm(b);
    ASSERT_NE(a->alarmId, b->alarmId);

    auto kept = model->alarmWithId(*a->alarmId);
    ASSERT_TRUE(kept);
    // kept is the model's own object, so this edit is in its list at once; updateAlarm() is what
    // writes it to the file.
    kept->isActive = false;
    model->updateAlarm(kept);
    model->deleteAlarm(model->alarmWithId(*b->alarmId));

    resetSingletonsForTests();
    auto again = AlarmModel::sharedAlarmModel();
    // model still holds the old instance, so the new one cannot share its address and the
    // comparison is reliable.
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

// The four entries are a good one, one with hour 31, one repeating identifier A, and a string.
// Only the first may survive, and its hour 7 shows that the earlier of two equal identifiers wins
// over the one with hour 8.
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
    // The numbers in the log are positions in the stored list, counted from 0 and including
    // dropped entries.
    EXPECT_TRUE(logs().contains("stored alarm 1 is malformed"));
    EXPECT_TRUE(logs().contains("stored alarm 2 repeats an identifier"));

    // Bytes that do not decode at all give an empty list instead of a failure.
    ASSERT_TRUE(root::writeFileAtomically(file, "not a property list"));
    resetSingletonsForTests();
    EXPECT_TRUE(AlarmModel::sharedAlarmModel()->alarms().empty());
}

TEST_F(TimeAppTest, TimerCountsDownPausesResumesAndEnds) {
    auto timer = TimerModel::sharedTimerModel();
    EXPECT_EQ(timer->state(), TimerState::Stopped);
    // Pausing or resuming a stopped timer must not start it.
    timer->pauseResumeTimer();
    EXPECT_EQ(timer->state(), TimerState::Stopped);

    timer->startTimer(60);
    EXPECT_EQ(timer->state(), TimerState::Running);
    clock().advance(std::chrono::seconds(20));
    EXPECT_DOUBLE_EQ(timer->remainingTime(), 40);
    timer->pauseResumeTimer();
    EXPECT_EQ(timer->state(), TimerState::Paused);
    // Time that passes during a pause does not count: the 40 s left stay 40 after another 100.
    clock().advance(std::chrono::seconds(100));
    EXPECT_DOUBLE_EQ(timer->remainingTime(), 40);

    // Another program sees the same paused timer.
    resetSingletonsForTests();
    timer = TimerModel::sharedTimerModel();
    EXPECT_EQ(timer->state(), TimerState::Paused);
    EXPECT_DOUBLE_EQ(timer->countdownDuration(), 60);
    timer->pauseResumeTimer();
    // Exactly the 40 s left, so the end time equals the current time. The timer must already read
    // as stopped at that point, not just after it.
    clock().advance(std::chrono::seconds(40));
    EXPECT_EQ(timer->state(), TimerState::Stopped);
    EXPECT_DOUBLE_EQ(timer->remainingTime(), 0);

    timer->startTimer(10);
    timer->cancelTimer();
    EXPECT_EQ(timer->state(), TimerState::Stopped);
    // Cancelling clears the time left but not the duration last started.
    EXPECT_DOUBLE_EQ(timer->countdownDuration(), 10);
}

// Another program (the command-line tool, the time app) changes the file while this model lives:
// the model reads it again before it answers or writes, so the other program's change survives.
TEST_F(TimeAppTest, AModelReadsItsFileAgainWhenAnotherProgramChangedIt) {
    auto model = AlarmModel::sharedAlarmModel();
    auto mine = timeapp::Alarm::initWithDefaultValues();
    ASSERT_TRUE(model->addAlarm(mine));

    // The other program: its own model over the same file.
    AlarmModel other;
    auto theirs = timeapp::Alarm::initWithDefaultValues();
    theirs->hour = 9;
    // other was never loaded explicitly. Its first call finds a stamp unlike its default one and
    // reads the file, so it writes both alarms and not just its own.
    ASSERT_TRUE(other.addAlarm(theirs));
    ASSERT_EQ(other.alarms().size(), 2u);

    EXPECT_TRUE(model->alarmWithId(*theirs->alarmId));
    auto third = timeapp::Alarm::initWithDefaultValues();
    // The third alarm is saved from a list that includes theirs; a model writing from an old list
    // would leave two alarms in the file.
    ASSERT_TRUE(model->addAlarm(third));
    resetSingletonsForTests();
    EXPECT_EQ(AlarmModel::sharedAlarmModel()->alarms().size(), 3u);

    auto timer = TimerModel::sharedTimerModel();
    ASSERT_TRUE(timer->startTimer(60));
    TimerModel otherTimer;
    otherTimer.cancelTimer();
    // timer started the countdown itself and would still say running if it did not look at the
    // file again.
    EXPECT_EQ(timer->state(), TimerState::Stopped);
    otherTimer.startTimer(30);
    // timer last saw a stopped countdown, for which this call does nothing. It has to read the
    // other model's new countdown first in order to pause it.
    timer->pauseResumeTimer();
    resetSingletonsForTests();
    EXPECT_EQ(TimerModel::sharedTimerModel()->state(), TimerState::Paused);
    // The test does not move the clock between start and pause, so the full 30 s are left.
    EXPECT_DOUBLE_EQ(TimerModel::sharedTimerModel()->remainingTime(), 30);
}

// What the store writes, it must read back: values its loader would drop are refused.
TEST_F(TimeAppTest, TheStoreRefusesWhatItsFileCouldNotHold) {
    struct Case {
        const char* name;
        int64_t hour, minute, days;
    };
    // Each case lies just outside one limit with the other values in range; 0x80 is the first bit
    // after Sunday's 0x40.
    const Case cases[] = {
        {"hour 24", 24, 0, 0}, {"hour -1", -1, 0, 0}, {"minute 60", 7, 60, 0}, {"minute -1", 7, -1, 0},
        {"days past Sunday", 7, 0, 0x80}, {"negative days", 7, 0, -1},
    };
    auto model = AlarmModel::sharedAlarmModel();
    auto kept = timeapp::Alarm::initWithDefaultValues();
    ASSERT_TRUE(model->addAlarm(kept));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = timeapp::Alarm::initWithDefaultValues();
        a->hour = c.hour;
        a->minute = c.minute;
        a->daySetting = c.days;
        EXPECT_FALSE(model->addAlarm(a));
        // A copy, because alarmWithId() returns the kept object and editing that would change the
        // list before updateAlarm() judges the values.
        auto changed = std::make_shared<timeapp::Alarm>(*model->alarmWithId(*kept->alarmId));
        changed->hour = c.hour;
        changed->minute = c.minute;
        changed->daySetting = c.days;
        EXPECT_FALSE(model->updateAlarm(changed));
    }
    EXPECT_EQ(model->alarms().size(), 1u);
    EXPECT_EQ(model->alarms()[0]->hour, 7);
    auto unknown = timeapp::Alarm::initWithDefaultValues();
    // The values are in range, so the unknown identifier alone is the reason for the refusal.
    unknown->alarmId = "nobody";
    EXPECT_FALSE(model->updateAlarm(unknown));

    // Starts from the one alarm already kept and fills the list to exactly the cap. The next add
    // must fail, and a fresh model must read all of them back.
    for (size_t i = model->alarms().size(); i < timeapp::kMaxStoredAlarms; ++i)
        ASSERT_TRUE(model->addAlarm(timeapp::Alarm::initWithDefaultValues()));
    EXPECT_FALSE(model->addAlarm(timeapp::Alarm::initWithDefaultValues()));
    resetSingletonsForTests();
    EXPECT_EQ(AlarmModel::sharedAlarmModel()->alarms().size(), timeapp::kMaxStoredAlarms);

    auto timer = TimerModel::sharedTimerModel();
    // Zero is refused along with negative values; NaN and infinity are the two cases a plain
    // comparison with zero would not both catch.
    for (double d : {0.0, -5.0, std::nan(""), HUGE_VAL}) EXPECT_FALSE(timer->startTimer(d)) << d;
    EXPECT_EQ(timer->state(), TimerState::Stopped);
}

TEST_F(TimeAppTest, AMalformedStoredTimerReadsAsStopped) {
    auto file = root::path(timeapp::kTimerFile);
    ASSERT_TRUE(root::createDirectories(file.parent_path()));
    // The three inputs fail at different steps: bytes that do not decode, a valid state without
    // its times, and valid times with the unknown state 9.
    for (const char* bytes : {"not a plist", "<plist><dict><key>state</key><integer>3</integer></dict></plist>",
                              "<plist><dict><key>state</key><integer>9</integer><key>duration</key><real>1</real>"
                              "<key>fireDate</key><real>1</real><key>remaining</key><real>0</real></dict></plist>"}) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(TimerModel::timerFromStoredBytes(bytes));
        ASSERT_TRUE(root::writeFileAtomically(file, bytes));
        // Without the reset the shared model from the previous round would be used again, and
        // loading at creation would be tested just once.
        resetSingletonsForTests();
        EXPECT_EQ(TimerModel::sharedTimerModel()->state(), TimerState::Stopped);
    }
}

}  // namespace
