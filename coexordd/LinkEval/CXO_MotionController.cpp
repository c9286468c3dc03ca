/*
 * Runs a cycle in which startMonitoringAlarms arms the stationary alarm, and whichever alarm fires
 * goes through fired, which stores the state, tells the hand-over manager and calls
 * waitForActivityState to clear the old set and arm the next. The alarms sit in member fields
 * addressed by pointer to member, so arm and release serve all five kinds. mMotionControllerState
 * records which set is armed and blocks a second start. Handlers and destructor meet at a shared
 * guard, whose lock decides whether a handler may still touch the controller.
 */
#include "coexordd/LinkEval/CXO_MotionController.h"

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "kestros/plist/Value.h"

using kestros::device::ActivityAlarm;
using kestros::device::ActivityAlarmPtr;
using kestros::plist::Value;

namespace {

// The default name matters: stopPendingAlarms logs the set before its switch rejects an unknown
// value, so any integer must yield a printable string.
const char* alarmSetName(int32_t set) {
    switch (set) {
    case ALARM_INIT: return "ALARM_INIT";
    case ALARM_STATIONARY: return "ALARM_STATIONARY";
    case ALARM_WALKING_RUNNING_DRIVING_PEDESTRIAN: return "ALARM_WALKING_RUNNING_DRIVING_PEDESTRIAN";
    case ALARM_RUNNING_DRIVING_STATIONARY_PEDESTRIAN: return "ALARM_RUNNING_DRIVING_STATIONARY_PEDESTRIAN";
    case ALARM_DRIVING_STATIONARY_WALKING_PEDESTRIAN: return "ALARM_DRIVING_STATIONARY_WALKING_PEDESTRIAN";
    case ALARM_STATIONARY_WALKING_RUNNING_PEDESTRIAN: return "ALARM_STATIONARY_WALKING_RUNNING_PEDESTRIAN";
    case ALARM_STATIONARY_WALKING_RUNNING_DRIVING: return "ALARM_STATIONARY_WALKING_RUNNING_DRIVING";
    default: return "ALARM_UNKNOWN";
    }
}

}  // namespace

CXO_MotionController::CXO_MotionController()
    : mAlarmQueue(kestros::dispatch::Queue::createSerial("com.quillon.Coexord.Motion")) {
    CXN_Logging::logLevel(IRAT_TrMotion, "Motion Controller: initialized\n");
}

// Must not run from inside an alarm handler. The handler holds the guard's lock for the whole of
// fired, and a std::mutex may not be locked twice by the same thread.
CXO_MotionController::~CXO_MotionController() {
    CXN_Logging::logLevel(IRAT_TrMotion, "Handover Manager: Dealloc called for handover manager ");
    CXN_Logging::logLevel(IRAT_TrMotion, "Handover Manager: Dealloc called for handover manager \n");
    // An alarm handler already queued on the motion queue finds the controller gone; one that
    // runs now is waited for.
    {
        std::lock_guard lock(mGuard->lock);
        mGuard->alive = false;
    }
    // The guard is closed and unlocked by now, so a handler that wakes during this clean-up takes
    // the lock, reads alive as false and returns without touching the fields being released.
    stopMonitoringAlarms();
    // stopMonitoringAlarms releases nothing when activity alarms are unavailable. This loop
    // empties the fields in either case; after a normal stop it finds them empty already.
    for (AlarmField f : {&CXO_MotionController::mStaticAlarm, &CXO_MotionController::mWalkingAlarm,
                         &CXO_MotionController::mRunningAlarm, &CXO_MotionController::mDrivingAlarm,
                         &CXO_MotionController::mPedestrianAfterStatic})
        release(f, true);
    myMobilityState = CXO_MOTION_UNKNOWN;
    mMotionControllerState = ALARM_INIT;
}

// Works on whichever field the caller names and does nothing when it is empty, so releasing twice
// is harmless. Invalidation has to come before the reset, which gives up the pointer needed to
// reach the alarm.
void CXO_MotionController::release(AlarmField field, bool invalidate) {
    if (ActivityAlarmPtr& alarm = this->*field) {
        if (invalidate) alarm->invalidate();
        alarm.reset();
    }
}

void CXO_MotionController::startMonitoringAlarms() {
    if (!ActivityAlarm::isAvailable()) {
        CXN_Logging::logLevel(IRAT_TrMotion, "Alarm: Motion activity not supported on the platform \n");
        return;
    }
    // ALARM_INIT is the only state that allows a start. A second start while a set is armed would
    // put the cycle back to waiting for the stationary alarm alone.
    if (mMotionControllerState != ALARM_INIT) {
        CXN_Logging::logLevel(IRAT_TrMotion, "Alarm:Activity alarm already running \n");
        return;
    }
    // The step through uint32_t stops sign extension: a stored -1 becomes 4294967295 seconds, not
    // the largest 64-bit value. The state may be written after arming because the alarm reports to
    // the same serial queue this runs on, so its handler cannot come in between.
    waitForStaticState(uint64_t(uint32_t(mDefaultAlarmDuration.load())));
    mMotionControllerState = ALARM_STATIONARY;
}

void CXO_MotionController::stopMonitoringAlarms() {
    if (ActivityAlarm::isAvailable()) stopPendingAlarms();
    else CXN_Logging::logLevel(IRAT_TrMotion, "Alarm: Motion activity not supported on the platform \n");
}

// Unlike stopPendingAlarms, this also forgets the mobility state, so getMobilityState reports
// CXO_MOTION_UNKNOWN afterwards.
void CXO_MotionController::stopAllAlarms() {
    if (!ActivityAlarm::isAvailable()) return;
    for (AlarmField f : {&CXO_MotionController::mStaticAlarm, &CXO_MotionController::mWalkingAlarm,
                         &CXO_MotionController::mRunningAlarm, &CXO_MotionController::mDrivingAlarm,
                         &CXO_MotionController::mPedestrianAfterStatic})
        release(f, true);
    myMobilityState = CXO_MOTION_UNKNOWN;
    mMotionControllerState = ALARM_INIT;
}

// Ends the current set and returns to ALARM_INIT, but leaves myMobilityState alone.
// waitForActivityState relies on that: it calls this in the middle of a state change, after fired
// has stored the new state.
void CXO_MotionController::stopPendingAlarms() {
    const int32_t set = mMotionControllerState;
    CXN_Logging::logLevel(IRAT_Info, "Alarm: Inside stopPendingAlarms");
    CXN_Logging::logLevel(IRAT_Info, "Alarm State: %s", alarmSetName(set));
    using M = CXO_MotionController;
    // The armed fields are derived from the recorded set, so each case here must list the same
    // alarms that waitForActivityState arms for that set.
    std::vector<AlarmField> armed;
    const char* line = nullptr;
    switch (set) {
    case ALARM_INIT: break;
    case ALARM_STATIONARY:
        line = "Alarm: Invalidate STATIONARY";
        armed = {&M::mStaticAlarm};
        break;
    case ALARM_WALKING_RUNNING_DRIVING_PEDESTRIAN:
        line = "Alarm: Invalidate WALKING, RUNNING, DRIVING, PEDESTRIAN";
        armed = {&M::mWalkingAlarm, &M::mRunningAlarm, &M::mDrivingAlarm, &M::mPedestrianAfterStatic};
        break;
    case ALARM_RUNNING_DRIVING_STATIONARY_PEDESTRIAN:
        line = "Alarm: Invalidate RUNNING, DRIVING, STATIC, PEDESTRIAN";
        armed = {&M::mRunningAlarm, &M::mDrivingAlarm, &M::mStaticAlarm, &M::mPedestrianAfterStatic};
        break;
    case ALARM_DRIVING_STATIONARY_WALKING_PEDESTRIAN:
        line = "Alarm: Invalidate DRIVING, STATIC, WLAKING, PEDESTRIAN";
        armed = {&M::mDrivingAlarm, &M::mStaticAlarm, &M::mWalkingAlarm, &M::mPedestrianAfterStatic};
        break;
    case ALARM_STATIONARY_WALKING_RUNNING_PEDESTRIAN:
        line = "Alarm: Invalidate STATIC, WLAKING, RUNNING, PEDESTRIAN";
        armed = {&M::mStaticAlarm, &M::mWalkingAlarm, &M::mRunningAlarm, &M::mPedestrianAfterStatic};
        break;
    case ALARM_STATIONARY_WALKING_RUNNING_DRIVING:
        line = "Alarm: Invalidate STATIC, WLAKING, RUNNING_DRIVING";
        armed = {&M::mStaticAlarm, &M::mWalkingAlarm, &M::mRunningAlarm, &M::mDrivingAlarm};
        break;
    default: CXN_Logging::logLevel(IRAT_Error, "Alarm: Motion state invalid \n"); break;
    }
    if (line) CXN_Logging::logLevel(IRAT_Info, "%s", line);
    for (AlarmField f : armed) release(f, true);
    // A field outside the set holds nothing armed; clearing every one keeps it so.
    for (AlarmField f : {&M::mStaticAlarm, &M::mWalkingAlarm, &M::mRunningAlarm, &M::mDrivingAlarm, &M::mPedestrianAfterStatic})
        release(f, true);
    mMotionControllerState = ALARM_INIT;
}

// Shared by the five waitFor methods. The trigger selects the log lines and the state to record,
// the field says where the alarm is kept, and the text pointers are captured as they are, so they
// must be string literals or live as long.
void CXO_MotionController::arm(AlarmField field, int32_t trigger, uint64_t duration, const char* setUp) {
    CXN_Logging::logLevel(IRAT_Info, "%s", setUp);
    // An alarm still in the field is invalidated first; overwriting the pointer alone would drop
    // the handle without cancelling it.
    release(field, true);
    const char* firedLine = "Alarm Acitivity: Static alarm fired";
    const char* updateLine = "Alarm: waitForStaticState: updating mobility state to stationary";
    // The stationary values are the defaults, so kActivityStatic, and any trigger without a case
    // below, reports CXO_MOTION_STATIONARY.
    int32_t state = CXO_MOTION_STATIONARY;
    switch (trigger) {
    case kestros::device::kActivityWalking:
        firedLine = "Alarm Acitivity: Walking alarm fired";
        updateLine = "Alarm: waitForWalkingState: updating mobility state to Walking";
        state = CXO_MOTION_WALKING;
        break;
    case kestros::device::kActivityRunning:
        firedLine = "Alarm Acitivity: Running alarm fired";
        updateLine = "Alarm: waitForRunningState: updating mobility state to Running";
        state = CXO_MOTION_RUNNING;
        break;
    case kestros::device::kActivityDriving:
        firedLine = "Alarm Acitivity: Driving alarm fired";
        updateLine = "Alarm: waitForDrivingState: updating mobility state to Driving";
        state = CXO_MOTION_VEHICULAR;
        break;
    case kestros::device::kActivityPedestrian:
        firedLine = "Alarm Acitivity: mPedestrianAfterStatic alarm fired";
        updateLine = "Alarm: waitForPedestrianState: updating mobility state to Walking";
        state = CXO_MOTION_PEDESTRIAN;
        break;
    default: break;
    }
    // The handler holds its own reference to the guard, which therefore outlives the controller.
    // The raw this pointer may be used only after alive has been read as true under the lock.
    this->*field = ActivityAlarm::create(
        trigger, double(duration), mAlarmQueue,
        [this, guard = mGuard, field, state, firedLine, updateLine](const ActivityAlarmPtr& alarm) {
            std::lock_guard lock(guard->lock);
            if (guard->alive) fired(alarm, field, state, firedLine, updateLine);
        });
}

// Runs with the guard's lock held. Example: the walking alarm fires, state 1 is stored and sent,
// and waitForActivityState then arms pedestrian, stationary, running and driving, leaving set 3.
void CXO_MotionController::fired(const ActivityAlarmPtr& alarm, AlarmField field, int32_t state, const char* firedLine,
                                 const char* updateLine) {
    CXN_Logging::logLevel(IRAT_Info, "%s", firedLine);
    CXN_Logging::logLevel(IRAT_Info, "%s", updateLine);
    // Stored before the message goes out, so a manager that reacts by calling getMobilityState
    // sees the new state.
    myMobilityState = state;
    notifyHandoverManager(state);
    // The next set takes the duration of the alarm that fired, not mDefaultAlarmDuration. A
    // changed default therefore has no effect until monitoring starts again from ALARM_INIT.
    waitForActivityState(uint64_t(alarm->duration()), state);
}

void CXO_MotionController::waitForStaticState(uint64_t d) {
    arm(&CXO_MotionController::mStaticAlarm, kestros::device::kActivityStatic, d, "Alarm: setting up static state alarm ");
}
void CXO_MotionController::waitForWalkingState(uint64_t d) {
    arm(&CXO_MotionController::mWalkingAlarm, kestros::device::kActivityWalking, d, "Alarm: setting up walking state alarm ");
}
void CXO_MotionController::waitForRunningState(uint64_t d) {
    arm(&CXO_MotionController::mRunningAlarm, kestros::device::kActivityRunning, d, "Alarm: setting up running state alarm ");
}
void CXO_MotionController::waitForDrivingState(uint64_t d) {
    arm(&CXO_MotionController::mDrivingAlarm, kestros::device::kActivityDriving, d, "Alarm: setting up driving state alarm ");
}
void CXO_MotionController::waitForPedestrianState(uint64_t d) {
    arm(&CXO_MotionController::mPedestrianAfterStatic, kestros::device::kActivityPedestrian, d,
        "Alarm: setting up pedestrian state alarm ");
}

// Arms an alarm for every activity except motionState, so the next one to fire means a change. The
// old set must go first, since the alarm for the new current activity would otherwise stay armed.
void CXO_MotionController::waitForActivityState(uint64_t d, int32_t motionState) {
    stopPendingAlarms();
    int32_t set = ALARM_INIT;
    const char* name = nullptr;
    switch (motionState) {
    case CXO_MOTION_STATIONARY:
        waitForPedestrianState(d), waitForWalkingState(d), waitForRunningState(d), waitForDrivingState(d);
        set = ALARM_WALKING_RUNNING_DRIVING_PEDESTRIAN;
        name = "ALARM_WALKING_RUNNING_DRIVING_PEDESTRIAN";
        break;
    case CXO_MOTION_WALKING:
        waitForPedestrianState(d), waitForStaticState(d), waitForRunningState(d), waitForDrivingState(d);
        set = ALARM_RUNNING_DRIVING_STATIONARY_PEDESTRIAN;
        name = "ALARM_RUNNING_DRIVING_STATIONARY_PEDESTRIAN";
        break;
    case CXO_MOTION_RUNNING:
        waitForPedestrianState(d), waitForStaticState(d), waitForDrivingState(d), waitForWalkingState(d);
        set = ALARM_DRIVING_STATIONARY_WALKING_PEDESTRIAN;
        name = "ALARM_DRIVING_STATIONARY_WALKING_PEDSTRIAN";
        break;
    case CXO_MOTION_VEHICULAR:
        waitForPedestrianState(d), waitForStaticState(d), waitForRunningState(d), waitForWalkingState(d);
        set = ALARM_STATIONARY_WALKING_RUNNING_PEDESTRIAN;
        name = "ALARM_STATIONARY_WALKING_RUNNING_PEDSTRIAN";
        break;
    case CXO_MOTION_PEDESTRIAN:
        waitForWalkingState(d), waitForStaticState(d), waitForRunningState(d), waitForDrivingState(d);
        set = ALARM_STATIONARY_WALKING_RUNNING_DRIVING;
        name = "ALARM_STATIONARY_WALKING_RUNNING_DRIVING";
        break;
    // Nothing is armed for an unknown state, and stopPendingAlarms has already set ALARM_INIT, so
    // a later startMonitoringAlarms is accepted. An invalid state ends the same way, with an error
    // logged.
    case CXO_MOTION_UNKNOWN: return;
    default: CXN_Logging::logLevel(IRAT_Error, "Alarm: Motion State Invalid \n"); return;
    }
    mMotionControllerState = set;
    CXN_Logging::logLevel(IRAT_Info, "Alarm State: %s", name);
}

// Wraps the state in two envelopes, the outer id 1000 and the inner id 1001. Without an existing
// manager the message is logged and then dropped.
void CXO_MotionController::notifyHandoverManager(int32_t motionState) {
    const Value args = Value::dictionary({{"kCXOM_MOTION_STATE", Value(int64_t(motionState))}});
    const Value internal = Value::dictionary({{"kInternalMessageId", Value(uint64_t(1001))}, {"kInternalMessageArgs", args}});
    const Value message = Value::dictionary({{"kMessageId", Value(uint64_t(1000))}, {"kMessageArgs", internal}});
    CXN_Logging::logLevel(IRAT_TrMotion, "%s: ready to send a qpc message: %s.", "CXO_MotionController::notifyHandoverManager:",
                          message.description().c_str());
    // Only the manager that owns this controller exists while it runs; none is made here.
    if (auto manager = CXO_HandoverManager::existing()) manager->updateControllerState(message);
}
