#pragma once

// The link-evaluation configuration: the properties the hand-over manager reads, with their
// defaults. Created once with the hand-over manager. Loading "CXO_iRAT.plist" over the defaults
// and the full property set (link-test thresholds, metric switches, the dump) are still to come;
// until then every property keeps its default.

#include <cstdint>

class CXO_iRATConfig {
public:
    // Every property at its default.
    void loadDefaultsParam() { *this = CXO_iRATConfig(); }

    int64_t handoverAlgorithmType() const { return mHandoverAlgorithmType; }
    void setHandoverAlgorithmType(int64_t v) { mHandoverAlgorithmType = v; }
    bool handoverAlgorithmSettingDynamic() const { return mHandoverAlgorithmSettingDynamic; }
    void setHandoverAlgorithmSettingDynamic(bool v) { mHandoverAlgorithmSettingDynamic = v; }
    int64_t pingPongAvoidanceThresholdStationary() const { return mPingPongStationary; }
    void setPingPongAvoidanceThresholdStationary(int64_t v) { mPingPongStationary = v; }
    int64_t pingPongAvoidanceThresholdWalking() const { return mPingPongWalking; }
    void setPingPongAvoidanceThresholdWalking(int64_t v) { mPingPongWalking = v; }
    int64_t pingPongAvoidanceThresholdRunning() const { return mPingPongRunning; }
    void setPingPongAvoidanceThresholdRunning(int64_t v) { mPingPongRunning = v; }
    int64_t cellularStickinessThreaholdIdle() const { return mStickyIdle; }
    void setCellularStickinessThreaholdIdle(int64_t v) { mStickyIdle = v; }
    int64_t cellularStickinessThreaholdActive() const { return mStickyActive; }
    void setCellularStickinessThreaholdActive(int64_t v) { mStickyActive = v; }
    int64_t cellularStickinessThreaholdStationary() const { return mStickyStationary; }
    void setCellularStickinessThreaholdStationary(int64_t v) { mStickyStationary = v; }
    int64_t cellularStickinessThreaholdStationaryActive() const { return mStickyStationaryActive; }
    void setCellularStickinessThreaholdStationaryActive(int64_t v) { mStickyStationaryActive = v; }
    bool rtpMetricsEnabled() const { return mRtpMetricsEnabled; }
    void setRtpMetricsEnabled(bool v) { mRtpMetricsEnabled = v; }
    bool symtompsMetricsEnabled() const { return mSymtompsMetricsEnabled; }
    void setSymtompsMetricsEnabled(bool v) { mSymtompsMetricsEnabled = v; }
    bool mobilityStateAwarenessEnabled() const { return mMobilityStateAwarenessEnabled; }
    void setMobilityStateAwarenessEnabled(bool v) { mMobilityStateAwarenessEnabled = v; }
    bool qmiClientEnabled() const { return mQmiClientEnabled; }
    void setQmiClientEnabled(bool v) { mQmiClientEnabled = v; }
    // The IWLAN service type; set at run time only, never loaded.
    int64_t fnkServiceType() const { return mFnkServiceType; }
    void setFnkServiceType(int64_t v) { mFnkServiceType = v; }

private:
    int64_t mHandoverAlgorithmType = 0;
    bool mHandoverAlgorithmSettingDynamic = true;
    int64_t mPingPongStationary = 5000;
    int64_t mPingPongWalking = 1000;
    int64_t mPingPongRunning = 200;
    int64_t mStickyIdle = 5000;
    int64_t mStickyActive = 5000;
    int64_t mStickyStationary = 5000;
    int64_t mStickyStationaryActive = 5000;
    bool mRtpMetricsEnabled = true;
    bool mSymtompsMetricsEnabled = true;
    bool mMobilityStateAwarenessEnabled = true;
    bool mQmiClientEnabled = true;
    int64_t mFnkServiceType = 0;
};
