/*
 * Builds the cellular holder on its in-class defaults and, when it is destroyed, lets go of the
 * telephony connection first and then puts the defaults back.
 */
#include "coexordd/LinkEval/CXO_FNKService.h"

#include "coexordd/Coex/CXN_Logging.h"

CXO_FNKService::CXO_FNKService() = default;

CXO_FNKService::~CXO_FNKService() {
    CXN_Logging::logLevel(IRAT_TrCellular, "CXO_FNKService dealloc");
    mFonikaConnection.reset();
    resetFields();
}

void CXO_FNKService::resetFields() {
    mServingCellId = 0;
    mCellularActive = mVoLTESupported = mDataAttached = mRegistered = mRoaming = false;
    mQMIClientActive = mSrvccHandoverStarted = false;
    mValidRssiMeasurement = mValidRsrpMeasurement = mValidRsrqMeasurement = false;
    mValidSnrMeasurement = mValidRscpMeasurement = mValidEcioMeasurement = false;
    mValidLqm = mValidLTEVoIPLqm = mValidFilteredMeasurement = mRegisterOverCellularRadio = false;
    // The one flag whose default is on: cellular data counts as enabled until
    // updateDataEnableStatus() says otherwise. The initialisers in the header repeat these
    // defaults, so change both together.
    mDataEnabled = true;
    mRawFilteredMeasurements = mCurrentSignalBars = 0;
    mRssi = mRsrp = mSnr = mRsrq = 0.0;
    mLqm = mLTEVoiceLQM = mReasongCode = 0;
    mRssiDelta = mRsrpDelta = mSnrDelta = mRsrqDelta = 0.0;
    mRscp = mEcio = mRscpDelta = mEcioDelta = 0.0;
    m_servCellRadioTechnologyType = kServingCellUnknown;
    m_callStatus = 0;
    m_CallInConference = m_CallOnHold = false;
}
