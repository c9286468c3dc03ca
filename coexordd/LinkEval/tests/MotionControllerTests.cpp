// The motion-state controller over scripted activity alarms: which alarms it keeps armed, the
// state it takes when one fires and what the hand-over manager hears.
#include "coexordd/LinkEval/CXO_MotionController.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "coexordd/LinkEval/tests/LinkEvalTestSupport.h"
#include "kestros/device/ActivityAlarm.h"

using namespace linkeval_testing;
namespace device = kestros::device;

namespace {

// The controller belongs to the hand-over manager and works on its own motion queue. Both the
// calls made there and the handlers of fired alarms run in drain(), so the helpers drain before a
// test looks at the state.
class MotionControllerTest : public LinkEvalTest {
protected:
    CXO_MotionController& motion() { return *manager().getMotionController(); }
    // The function has run when this returns, so the lambdas may capture the test object by
    // pointer.
    template <class F>
    void onMotionQueue(F f) {
        motion().getMotionAlarmQueue()->async(std::move(f));
        drain();
    }
    // Stops first, because startMonitoringAlarms() does nothing while alarms are running. That way
    // monitoring begins from the initial state whatever was armed before.
    void start() {
        onMotionQueue([this] {
            motion().stopAllAlarms();
            motion().startMonitoringAlarms();
        });
    }
    // Sorted by activity number, so the comparisons do not depend on the order of arming; expected
    // lists have to be in ascending order. armedInOrder() below keeps the order instead.
    static std::vector<int32_t> armed() {
        std::vector<int32_t> out;
        for (const auto& a : device::armedActivityAlarms()) out.push_back(a->trigger());
        std::sort(out.begin(), out.end());
        return out;
    }
    void fire(int32_t activity) {
        // Exactly one alarm has to fire for the activity. A failed ASSERT here leaves only this
        // helper, and the calling test goes on.
        ASSERT_EQ(device::reportActivity(activity, 1), 1u) << activity;
        drain();
    }
};

TEST_F(MotionControllerTest, StartArmsTheStaticAlarmAndItsFiringIsReported) {
    start();
    EXPECT_EQ(armed(), std::vector<int32_t>{device::kActivityStatic});
    EXPECT_EQ(motion().getMotionControllerState(), ALARM_STATIONARY);
    // Arming alone says nothing about motion: the state stays unknown until the static alarm
    // fires.
    EXPECT_EQ(motion().getMobilityState(), CXO_MOTION_UNKNOWN);
    fire(device::kActivityStatic);
    EXPECT_EQ(motion().getMobilityState(), CXO_MOTION_STATIONARY);
    EXPECT_EQ(motion().getMotionControllerState(), ALARM_WALKING_RUNNING_DRIVING_PEDESTRIAN);
    EXPECT_EQ(armed(), (std::vector<int32_t>{device::kActivityWalking, device::kActivityRunning, device::kActivityDriving,
                                             device::kActivityPedestrian}));
    EXPECT_TRUE(log().contains("Alarm Acitivity: Static alarm fired"));
    EXPECT_TRUE(log().contains("kCXOM_MOTION_STATE"));
    EXPECT_TRUE(log().contains("handleMotionUpdate received: handleMotionUpdate: motion state: 0"));
    EXPECT_TRUE(log().contains("Alarm State: ALARM_WALKING_RUNNING_DRIVING_PEDESTRIAN"));
}

TEST_F(MotionControllerTest, EachFiringRearmsEveryOtherActivity) {
    using device::kActivityDriving, device::kActivityPedestrian, device::kActivityRunning, device::kActivityStatic,
        device::kActivityWalking;
    struct Step {
        int32_t fires, state, set;
        const char* setName;
    };
    // The steps build on each other: an activity can fire only if the step before armed it. Static
    // has to come first, as it is the one alarm armed by the start, and no activity can follow
    // itself.
    const Step steps[] = {
        {kActivityStatic, CXO_MOTION_STATIONARY, ALARM_WALKING_RUNNING_DRIVING_PEDESTRIAN, "ALARM_WALKING_RUNNING_DRIVING_PEDESTRIAN"},
        {kActivityWalking, CXO_MOTION_WALKING, ALARM_RUNNING_DRIVING_STATIONARY_PEDESTRIAN, "ALARM_RUNNING_DRIVING_STATIONARY_PEDESTRIAN"},
        {kActivityRunning, CXO_MOTION_RUNNING, ALARM_DRIVING_STATIONARY_WALKING_PEDESTRIAN, "ALARM_DRIVING_STATIONARY_WALKING_PEDSTRIAN"},
        {kActivityDriving, CXO_MOTION_VEHICULAR, ALARM_STATIONARY_WALKING_RUNNING_PEDESTRIAN, "ALARM_STATIONARY_WALKING_RUNNING_PEDSTRIAN"},
        {kActivityPedestrian, CXO_MOTION_PEDESTRIAN, ALARM_STATIONARY_WALKING_RUNNING_DRIVING, "ALARM_STATIONARY_WALKING_RUNNING_DRIVING"},
        // From pedestrian (set 6) walking fires: all four are let go before set 3 is armed.
        {kActivityWalking, CXO_MOTION_WALKING, ALARM_RUNNING_DRIVING_STATIONARY_PEDESTRIAN, "ALARM_RUNNING_DRIVING_STATIONARY_PEDESTRIAN"},
    };
    start();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.setName);
        // Keeps only the lines of the current step, so that a match cannot come from an earlier
        // one.
        log().clear();
        fire(s.fires);
        EXPECT_EQ(motion().getMobilityState(), s.state);
        EXPECT_EQ(motion().getMotionControllerState(), s.set);
        std::vector<int32_t> others;
        // The one that just fired is left out: after walking, for example, static, running,
        // driving and pedestrian are armed.
        for (int32_t a : {kActivityStatic, kActivityWalking, kActivityRunning, kActivityDriving, kActivityPedestrian})
            if (a != s.fires) others.push_back(a);
        EXPECT_EQ(armed(), others);
        EXPECT_TRUE(log().contains(std::string("Alarm State: ") + s.setName));
        EXPECT_TRUE(log().contains("handleMotionUpdate received: handleMotionUpdate: motion state: " + std::to_string(s.state)));
    }
    // The log was last cleared before the final step, so this line belongs to letting go of the
    // set armed after pedestrian.
    EXPECT_TRUE(log().contains("Alarm: Invalidate STATIC, WLAKING, RUNNING_DRIVING"));
}

TEST_F(MotionControllerTest, ASecondStartChangesNothingAndStopAllForgetsTheState) {
    start();
    fire(device::kActivityStatic);
    // Starts again without stopping first, unlike start(). The four alarms armed after the static
    // one fired have to stay.
    onMotionQueue([this] { motion().startMonitoringAlarms(); });
    EXPECT_TRUE(log().contains("Alarm:Activity alarm already running"));
    EXPECT_EQ(armed().size(), 4u);
    // Holds on to the alarms themselves, so that they can still be asked for their validity once
    // the controller has let them go.
    const auto before = device::armedActivityAlarms();
    onMotionQueue([this] { motion().stopAllAlarms(); });
    EXPECT_EQ(motion().getMobilityState(), CXO_MOTION_UNKNOWN);
    EXPECT_EQ(motion().getMotionControllerState(), ALARM_INIT);
    EXPECT_TRUE(armed().empty());
    for (const auto& a : before) EXPECT_FALSE(a->isValid());
}

TEST_F(MotionControllerTest, WithoutActivityAlarmsTheStateStaysUnknown) {
    device::setActivityAlarmsAvailable(false);
    start();
    EXPECT_TRUE(log().contains("Alarm: Motion activity not supported on the platform"));
    EXPECT_EQ(motion().getMotionControllerState(), ALARM_INIT);
    EXPECT_EQ(motion().getMobilityState(), CXO_MOTION_UNKNOWN);
    // The setting lies outside the fixture, so it is put back here. The checks above are EXPECTs,
    // so a failed one does not skip this line.
    device::setActivityAlarmsAvailable(true);
}

TEST_F(MotionControllerTest, AnAlarmLetGoBeforeItsHandlerRanChangesNothing) {
    start();
    // Not fire(), which would drain and run the handler straight away.
    ASSERT_EQ(device::reportActivity(device::kActivityStatic, 1), 1u);
    // Its handler is queued; the stop gets in first (nothing else runs on the manual scheduler
    // until the drain).
    motion().stopAllAlarms();
    log().clear();
    drain();
    EXPECT_EQ(motion().getMobilityState(), CXO_MOTION_UNKNOWN);
    EXPECT_EQ(motion().getMotionControllerState(), ALARM_INIT);
    EXPECT_TRUE(armed().empty());
    EXPECT_FALSE(log().contains("handleMotionUpdate received"));
}

}  // namespace

namespace {

using device::kActivityDriving, device::kActivityPedestrian, device::kActivityRunning, device::kActivityStatic,
    device::kActivityWalking;

// The alarms in the order they were armed, with the duration each carries.
std::vector<std::pair<int32_t, double>> armedInOrder() {
    std::vector<std::pair<int32_t, double>> out;
    for (const auto& a : device::armedActivityAlarms()) out.emplace_back(a->trigger(), a->duration());
    return out;
}

// The trailing space belongs to the text searched for in the log. Any value other than the first
// four gets the pedestrian line, so callers pass only the five activities.
const char* setUpLine(int32_t activity) {
    switch (activity) {
    case kActivityStatic: return "Alarm: setting up static state alarm ";
    case kActivityWalking: return "Alarm: setting up walking state alarm ";
    case kActivityRunning: return "Alarm: setting up running state alarm ";
    case kActivityDriving: return "Alarm: setting up driving state alarm ";
    default: return "Alarm: setting up pedestrian state alarm ";
    }
}

// Each firing: its two lines, then the other activities armed in the order of the re-arm table,
// each with the duration monitoring started with.
TEST_F(MotionControllerTest, EachFiringLogsAndArmsTheOthersInOrderWithTheStartDuration) {
    struct Step {
        int32_t fires;
        const char* firedLine;
        const char* updateLine;
        std::vector<int32_t> order;
        const char* invalidated;  // the set the firing left
    };
    // Again one chain, in which each step leaves the set that the step before armed. The first
    // therefore lets go of the lone static alarm. Pedestrian is armed first after the other four
    // activities, and walking comes first when pedestrian itself fired.
    const Step steps[] = {
        {kActivityStatic, "Alarm Acitivity: Static alarm fired", "Alarm: waitForStaticState: updating mobility state to stationary",
         {kActivityPedestrian, kActivityWalking, kActivityRunning, kActivityDriving}, "Alarm: Invalidate STATIONARY"},
        {kActivityWalking, "Alarm Acitivity: Walking alarm fired", "Alarm: waitForWalkingState: updating mobility state to Walking",
         {kActivityPedestrian, kActivityStatic, kActivityRunning, kActivityDriving},
         "Alarm: Invalidate WALKING, RUNNING, DRIVING, PEDESTRIAN"},
        {kActivityRunning, "Alarm Acitivity: Running alarm fired", "Alarm: waitForRunningState: updating mobility state to Running",
         {kActivityPedestrian, kActivityStatic, kActivityDriving, kActivityWalking},
         "Alarm: Invalidate RUNNING, DRIVING, STATIC, PEDESTRIAN"},
        {kActivityDriving, "Alarm Acitivity: Driving alarm fired", "Alarm: waitForDrivingState: updating mobility state to Driving",
         {kActivityPedestrian, kActivityStatic, kActivityRunning, kActivityWalking},
         "Alarm: Invalidate DRIVING, STATIC, WLAKING, PEDESTRIAN"},
        {kActivityPedestrian, "Alarm Acitivity: mPedestrianAfterStatic alarm fired",
         "Alarm: waitForPedestrianState: updating mobility state to Walking",
         {kActivityWalking, kActivityStatic, kActivityRunning, kActivityDriving},
         "Alarm: Invalidate STATIC, WLAKING, RUNNING, PEDESTRIAN"},
    };
    // Set before start(), since monitoring takes its duration when it begins.
    onMotionQueue([this] { motion().updateAlarmMonitoringDuration(7); });
    start();
    EXPECT_EQ(armedInOrder(), (std::vector<std::pair<int32_t, double>>{{kActivityStatic, 7.0}}));
    EXPECT_TRUE(log().contains("Alarm: setting up static state alarm "));
    // A duration set meanwhile is for the next start: the fired alarm's own duration is carried.
    onMotionQueue([this] { motion().updateAlarmMonitoringDuration(9); });
    for (const Step& s : steps) {
        SCOPED_TRACE(s.firedLine);
        log().clear();
        // Not long enough yet: nothing fires.
        EXPECT_EQ(device::reportActivity(s.fires, 6), 0u);
        // Reaching the duration is enough: 6 fires nothing and 7 does. As 9 was set in between,
        // this also shows that the new value has not reached the armed alarms.
        ASSERT_EQ(device::reportActivity(s.fires, 7), 1u);
        drain();
        std::vector<std::pair<int32_t, double>> expected;
        for (int32_t a : s.order) expected.emplace_back(a, 7.0);
        EXPECT_EQ(armedInOrder(), expected);
        const auto& lines = log().lines();
        // Gives the index of the first line containing the text, or the number of lines when there
        // is none.
        const auto at = [&](const std::string& text) {
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].find(text) != std::string::npos) return i;
            return lines.size();
        };
        // Fired, updated, reported, the old set let go, then the new one armed in order.
        std::vector<size_t> order = {at(s.firedLine), at(s.updateLine), at("ready to send a qpc message"), at(s.invalidated)};
        for (int32_t a : s.order) order.push_back(at(setUpLine(a)));
        // Needed besides the sort check: a missing last line would get the highest index and still
        // look sorted.
        for (size_t i = 0; i < order.size(); ++i) EXPECT_LT(order[i], lines.size()) << i;
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
}

}  // namespace
