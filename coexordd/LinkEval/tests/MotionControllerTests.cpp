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

class MotionControllerTest : public LinkEvalTest {
protected:
    CXO_MotionController& motion() { return *manager().getMotionController(); }
    template <class F>
    void onMotionQueue(F f) {
        motion().getMotionAlarmQueue()->async(std::move(f));
        drain();
    }
    void start() {
        onMotionQueue([this] {
            motion().stopAllAlarms();
            motion().startMonitoringAlarms();
        });
    }
    static std::vector<int32_t> armed() {
        std::vector<int32_t> out;
        for (const auto& a : device::armedActivityAlarms()) out.push_back(a->trigger());
        std::sort(out.begin(), out.end());
        return out;
    }
    void fire(int32_t activity) {
        ASSERT_EQ(device::reportActivity(activity, 1), 1u) << activity;
        drain();
    }
};

TEST_F(MotionControllerTest, StartArmsTheStaticAlarmAndItsFiringIsReported) {
    start();
    EXPECT_EQ(armed(), std::vector<int32_t>{device::kActivityStatic});
    EXPECT_EQ(motion().getMotionControllerState(), ALARM_STATIONARY);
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
        log().clear();
        fire(s.fires);
        EXPECT_EQ(motion().getMobilityState(), s.state);
        EXPECT_EQ(motion().getMotionControllerState(), s.set);
        std::vector<int32_t> others;
        for (int32_t a : {kActivityStatic, kActivityWalking, kActivityRunning, kActivityDriving, kActivityPedestrian})
            if (a != s.fires) others.push_back(a);
        EXPECT_EQ(armed(), others);
        EXPECT_TRUE(log().contains(std::string("Alarm State: ") + s.setName));
        EXPECT_TRUE(log().contains("handleMotionUpdate received: handleMotionUpdate: motion state: " + std::to_string(s.state)));
    }
    EXPECT_TRUE(log().contains("Alarm: Invalidate STATIC, WLAKING, RUNNING_DRIVING"));
}

TEST_F(MotionControllerTest, ASecondStartChangesNothingAndStopAllForgetsTheState) {
    start();
    fire(device::kActivityStatic);
    onMotionQueue([this] { motion().startMonitoringAlarms(); });
    EXPECT_TRUE(log().contains("Alarm:Activity alarm already running"));
    EXPECT_EQ(armed().size(), 4u);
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
    device::setActivityAlarmsAvailable(true);
}

TEST_F(MotionControllerTest, AnAlarmLetGoBeforeItsHandlerRanChangesNothing) {
    start();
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
