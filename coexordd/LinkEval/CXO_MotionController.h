#pragma once

// The motion state source of the link evaluation. Its own serial queue
// "com.quillon.Coexord.Motion" runs all monitoring work; callers queue startMonitoringAlarms and
// stopAllAlarms there. The activity alarms themselves (which arm the states) are still to come:
// until then the state stays unknown (5) unless set through updateMobilityState.

#include <atomic>
#include <cstdint>

#include "kestros/dispatch/Queue.h"

enum : int32_t {
    CXO_MOTION_STATIONARY = 0,
    CXO_MOTION_WALKING = 1,
    CXO_MOTION_RUNNING = 2,
    CXO_MOTION_VEHICULAR = 3,
    CXO_MOTION_PEDESTRIAN = 4,
    CXO_MOTION_UNKNOWN = 5,
};

class CXO_MotionController {
public:
    CXO_MotionController();
    kestros::dispatch::QueuePtr getMotionAlarmQueue() const { return mAlarmQueue; }
    // Read from the hand-over queue while the alarms write it from the motion queue.
    int32_t getMobilityState() const { return myMobilityState.load(); }
    int32_t getMotionControllerState() const { return mMotionControllerState.load(); }
    // What an alarm that fired records.
    void updateMobilityState(int32_t state) { myMobilityState = state; }
    // On the motion queue: no alarm armed, the state unknown again.
    void stopAllAlarms();

private:
    kestros::dispatch::QueuePtr mAlarmQueue;
    std::atomic<int32_t> myMobilityState{CXO_MOTION_UNKNOWN};
    std::atomic<int32_t> mMotionControllerState{0};
};
