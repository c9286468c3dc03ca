/*
 * Keeps the latest cellular figures and states in plain members that setters overwrite and getters
 * hand back. The six radio measurements share one helper, update(), which also works out the step
 * from the report before; the other values are stored as they come. Validity flags mark what has
 * been reported at least once: update() reads its flag to recognise a first report, and the flag
 * of the voice link quality can be read and withdrawn by callers.
 */
#pragma once

// What the link evaluation knows about the cellular side: the serving cell's measurements with the
// change since the previous report, registration and data state, voice link quality, call state and
// the serving cell's technology. A plain holder, touched only on the hand-over manager's queue.

#include <cstdint>
#include <memory>

#include "kestros/dispatch/Queue.h"

// The declaration alone is enough here, because a shared_ptr member can hold an incomplete type.
class FNKServerConnection;

class CXO_FNKService {
public:
    // Serving-cell technologies.
    static constexpr int32_t kServingCellLTE = 1;
    static constexpr int32_t kServingCellUMTS = 2;
    // The value a new holder starts with. The voice criteria of the hand-over manager compare with
    // the literal 9, so the two must stay equal.
    static constexpr int32_t kServingCellUnknown = 9;

    CXO_FNKService();
    ~CXO_FNKService();
    CXO_FNKService(const CXO_FNKService&) = delete;
    CXO_FNKService& operator=(const CXO_FNKService&) = delete;

    // The subscription to the telephony library; nothing to subscribe to here.
    void configureFNKNotificationCallBacks() {}

    bool cellularLinkActive() const { return mCellularActive; }

    // Each setter stores the value; from the second report on, the delta is previous - latest.
    double getServingCellRSSI() const { return mRssi; }
    double getServingCellRSRP() const { return mRsrp; }
    double getServingCellRSRQ() const { return mRsrq; }
    double getServingCellSNR() const { return mSnr; }
    double getServingCellRSCP() const { return mRscp; }
    double getServingCellECIO() const { return mEcio; }
    void setServingCellRSSI(double v) { update(mRssi, mRssiDelta, mValidRssiMeasurement, v); }
    void setServingCellRSRP(double v) { update(mRsrp, mRsrpDelta, mValidRsrpMeasurement, v); }
    void setServingCellRSRQ(double v) { update(mRsrq, mRsrqDelta, mValidRsrqMeasurement, v); }
    void setServingCellSNR(double v) { update(mSnr, mSnrDelta, mValidSnrMeasurement, v); }
    void setServingCellRSCP(double v) { update(mRscp, mRscpDelta, mValidRscpMeasurement, v); }
    void setServingCellECIO(double v) { update(mEcio, mEcioDelta, mValidEcioMeasurement, v); }
    // The deltas read 0 until a second report of the same measurement has come.
    double getServingCellRSSIDelta() const { return mRssiDelta; }
    double getServingCellRSRPDelta() const { return mRsrpDelta; }
    double getServingCellRSRQDelta() const { return mRsrqDelta; }
    double getServingCellSNRDelta() const { return mSnrDelta; }
    double getServingCellRSCPDelta() const { return mRscpDelta; }
    double getServingCellECIODelta() const { return mEcioDelta; }

    int64_t getCellularLQM() const { return mLqm; }
    void setCellularLQM(int32_t lqm) {
        mLqm = lqm;
        mValidLqm = true;
    }

    int32_t getLteVoiceLQM() const { return mLTEVoiceLQM; }
    bool isVoiceLQMValid() const { return mValidLTEVoIPLqm; }
    void setLteVoiceLQM(int32_t lqm) {
        mLTEVoiceLQM = lqm;
        mValidLTEVoIPLqm = true;
    }
    // Takes back the flag but leaves the number: getLteVoiceLQM() goes on returning the last
    // value, so test isVoiceLQMValid() before relying on it.
    void resetLteVoiceLQM() { mValidLTEVoIPLqm = false; }
    void setVoiceLQMReasonCode(int32_t code) { mReasongCode = code; }

    // Stored as a 64-bit integer and widened on reading; a double holds such a value exactly up to
    // 2^53.
    double getServingCellFilteredMeasurements() const { return static_cast<double>(mRawFilteredMeasurements); }
    void setServingCellFilteredMeasurements(int64_t v) { mRawFilteredMeasurements = v; }

    int64_t getCurrentSignalBars() const { return mCurrentSignalBars; }
    void setCurrentSignalBars(int64_t bars) { mCurrentSignalBars = bars; }

    const std::shared_ptr<FNKServerConnection>& getFNKConnectionReference() const { return mFonikaConnection; }
    int64_t getServingCellID() const { return mServingCellId; }

    bool qmiClientRunning() const { return mQMIClientActive; }
    void setQMIClientStatus(bool running) { mQMIClientActive = running; }

    bool cellularDataEnabled() const { return mDataEnabled; }
    bool dataAttachedWithCellularNetwork() const { return mDataAttached; }
    bool registeredWithCellularNetwork() const { return mRegistered; }
    bool deviceInRoaming() const { return mRoaming; }
    void updateDataEnableStatus(bool on) { mDataEnabled = on; }
    void updatePSAttachStatus(bool attached) { mDataAttached = attached; }
    // Both values are set in one call, so a roaming state cannot be left over from an earlier
    // registration.
    void updateRegistrationStatus(bool registered, bool roaming) {
        mRegistered = registered;
        mRoaming = roaming;
    }

    int32_t getServingCellType() const { return m_servCellRadioTechnologyType; }
    void setServingCellType(int32_t type) { m_servCellRadioTechnologyType = type; }

    // Such a hand-over only leaves LTE.
    bool isSrvccHandoverInProgress() const {
        // Both conditions are read at the time of asking. Once the cell type changes from LTE to
        // UMTS this turns false, even if nobody has called setSrvccHandoverState(false) yet.
        return m_servCellRadioTechnologyType == kServingCellLTE && mSrvccHandoverStarted;
    }
    void setSrvccHandoverState(bool started) { mSrvccHandoverStarted = started; }

    int32_t getCallState() const { return m_callStatus; }
    void setCallState(int32_t state) { m_callStatus = state; }
    bool isCallInConference() const { return m_CallInConference; }
    bool isCallOnHold() const { return m_CallOnHold; }
    void setCallInConference(bool on) { m_CallInConference = on; }
    void setCallOnHold(bool on) { m_CallOnHold = on; }

    bool isVoLTESupported() const { return mVoLTESupported; }
    void updateVoLTEEnableStatus(bool on) { mVoLTESupported = on; }

private:
    static void update(double& value, double& delta, bool& valid, double x) {
        // The first report has nothing to compare with, so it only sets the flag and the delta
        // stays 0. With -80 and then -85 the delta is -80 - (-85) = 5: a positive delta means the
        // figure fell, a negative one that it rose.
        if (valid) {
            delta = value - x;
        } else {
            valid = true;
        }
        // Stored last, because the delta above still needs the old value.
        value = x;
    }
    void resetFields();

    std::shared_ptr<FNKServerConnection> mFonikaConnection;
    kestros::dispatch::QueuePtr mQueue;
    int64_t mServingCellId = 0;
    bool mCellularActive = false;
    bool mVoLTESupported = false;
    bool mDataAttached = false;
    bool mRegistered = false;
    bool mRoaming = false;
    bool mQMIClientActive = false;
    bool mSrvccHandoverStarted = false;
    bool mValidRssiMeasurement = false;
    bool mValidRsrpMeasurement = false;
    bool mValidRsrqMeasurement = false;
    bool mValidSnrMeasurement = false;
    bool mValidRscpMeasurement = false;
    bool mValidEcioMeasurement = false;
    bool mValidLqm = false;
    bool mValidLTEVoIPLqm = false;
    bool mValidFilteredMeasurement = false;
    bool mRegisterOverCellularRadio = false;
    bool mDataEnabled = true;
    int64_t mRawFilteredMeasurements = 0;
    int64_t mCurrentSignalBars = 0;
    double mRssi = 0.0;
    double mRsrp = 0.0;
    double mSnr = 0.0;
    double mRsrq = 0.0;
    int32_t mLqm = 0;
    int32_t mLTEVoiceLQM = 0;
    int32_t mReasongCode = 0;
    double mRssiDelta = 0.0;
    double mRsrpDelta = 0.0;
    double mSnrDelta = 0.0;
    double mRsrqDelta = 0.0;
    double mRscp = 0.0;
    double mEcio = 0.0;
    double mRscpDelta = 0.0;
    double mEcioDelta = 0.0;
    int32_t m_servCellRadioTechnologyType = kServingCellUnknown;
    int32_t m_callStatus = 0;
    bool m_CallInConference = false;
    bool m_CallOnHold = false;
};
