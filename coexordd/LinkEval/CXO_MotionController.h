#pragma once

// The motion state source of the link evaluation. It keeps one activity alarm armed for every
// activity but the current one; when one fires, that activity becomes the motion state, the
// hand-over manager is told (message 1000/1001) and the alarms are re-armed around it. Its own
// serial queue "com.quillon.Coexord.Motion" runs all monitoring work and receives the alarms;
// callers queue startMonitoringAlarms and stopAllAlarms there, never call them directly.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kestros/device/ActivityAlarm.h"
#include "kestros/dispatch/Queue.h"

enum : int32_t {
    CXO_MOTION_STATIONARY = 0,
    CXO_MOTION_WALKING = 1,
    CXO_MOTION_RUNNING = 2,
    CXO_MOTION_VEHICULAR = 3,
    CXO_MOTION_PEDESTRIAN = 4,
    CXO_MOTION_UNKNOWN = 5,
};

// Which alarms are armed.
enum : int32_t {
    ALARM_INIT = 0,
    ALARM_STATIONARY = 1,
    ALARM_WALKING_RUNNING_DRIVING_PEDESTRIAN = 2,
    ALARM_RUNNING_DRIVING_STATIONARY_PEDESTRIAN = 3,
    ALARM_DRIVING_STATIONARY_WALKING_PEDESTRIAN = 4,
    ALARM_STATIONARY_WALKING_RUNNING_PEDESTRIAN = 5,
    ALARM_STATIONARY_WALKING_RUNNING_DRIVING = 6,
};

class CXO_MotionController {
public:
    CXO_MotionController();
    ~CXO_MotionController();
    CXO_MotionController(const CXO_MotionController&) = delete;
    CXO_MotionController& operator=(const CXO_MotionController&) = delete;

    kestros::dispatch::QueuePtr getMotionAlarmQueue() const { return mAlarmQueue; }
    // Read from the hand-over queue while the alarms write it on the motion queue.
    int32_t getMobilityState() const { return myMobilityState.load(); }
    int32_t getMotionControllerState() const { return mMotionControllerState.load(); }
    // What an alarm that fired records (tests set a state with it directly).
    void updateMobilityState(int32_t state) { myMobilityState = state; }
    void updateAlarmMonitoringDuration(int32_t seconds) { mDefaultAlarmDuration = seconds; }

    // On the motion queue.
    void startMonitoringAlarms();
    void stopMonitoringAlarms();
    void stopAllAlarms();
    void stopPendingAlarms();
    void waitForStaticState(uint64_t duration);
    void waitForWalkingState(uint64_t duration);
    void waitForRunningState(uint64_t duration);
    void waitForDrivingState(uint64_t duration);
    void waitForPedestrianState(uint64_t duration);
    void waitForActivityState(uint64_t duration, int32_t motionState);
    void notifyHandoverManager(int32_t motionState);

private:
    using AlarmField = kestros::device::ActivityAlarmPtr CXO_MotionController::*;
    void arm(AlarmField field, int32_t trigger, uint64_t duration, const char* setUp);
    void fired(const kestros::device::ActivityAlarmPtr& alarm, AlarmField field, int32_t state, const char* firedLine,
               const char* updateLine);
    void release(AlarmField field, bool invalidate);

    kestros::dispatch::QueuePtr mAlarmQueue;
    std::atomic<int32_t> myMobilityState{CXO_MOTION_UNKNOWN};
    std::atomic<int32_t> mMotionControllerState{ALARM_INIT};
    std::atomic<int32_t> mDefaultAlarmDuration{1};
    // Whether the controller still exists, for the alarm handlers.
    struct Guard {
        std::mutex lock;
        bool alive = true;
    };
    std::shared_ptr<Guard> mGuard = std::make_shared<Guard>();
    kestros::device::ActivityAlarmPtr mStaticAlarm, mWalkingAlarm, mRunningAlarm, mDrivingAlarm, mPedestrianAfterStatic;
};
