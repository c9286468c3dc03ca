#include "coexordd/LinkEval/CXO_MotionController.h"

#include "coexordd/Coex/CXN_Logging.h"

CXO_MotionController::CXO_MotionController()
    : mAlarmQueue(kestros::dispatch::Queue::createSerial("com.quillon.Coexord.Motion")) {
    CXN_Logging::logLevel(IRAT_TrMotion, "Motion Controller: initialized\n");
}

void CXO_MotionController::stopAllAlarms() {
    myMobilityState = CXO_MOTION_UNKNOWN;
    mMotionControllerState = 0;
}
