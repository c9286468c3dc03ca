#pragma once

// What the link evaluation keeps for one application type of one link-preference client: what the
// client asked for, the link the application is on, whether the client must be told of a change,
// the call state, the bandwidth estimates for streaming clients and the time stamps of the
// cellular stickiness rule. Owned by the context list of one iRAT client; read and changed on the
// hand-over queue only.

#include <cstdint>

// Link types.
enum : int32_t {
    CXO_IWLAN_CELLULAR = 0,
    CXO_IWLAN_WIFI = 1,
    CXO_IWLAN_NOT_INIT = 2,
    CXO_IWLAN_BLUETOOTH = 3,
};

// Application types.
enum : uint64_t {
    FNK_DATA = 0,
    FNK_VOICE = 1,
    FNK_Dv_Call = 2,
};

const char* CXO_LinkTypeName(int64_t linkType);
const char* CXO_ApplicationTypeName(uint64_t applicationType);

class CXO_Mobility_Context {
public:
    // The current date is the reference of the time stamps.
    CXO_Mobility_Context();

    int32_t getConnectedLinkType() const { return m_iWLANLinkType; }
    void setConnectedLinkType(int32_t linkType);
    int32_t getRecommenedLinkType() const { return m_prevRecommendedLinkType; }
    void setRecommendedLinkType(int32_t linkType);
    uint64_t getLinkQoS() const { return m_LinkQoS; }
    void setLinkQoS(uint64_t qos) { m_LinkQoS = qos; }
    uint64_t getBandwidth() const { return m_LinkBandwidth; }
    void setBandwidth(uint64_t bandwidth) { m_LinkBandwidth = bandwidth; }
    uint64_t getApplicationType() const { return m_ApplicationType; }
    void setApplicationType(uint64_t type) { m_ApplicationType = type; }
    uint64_t getMinEvalBW() const { return m_minEvalBandwidth; }
    void setMinEvalBW(uint64_t v) { m_minEvalBandwidth = v; }
    uint64_t getMaxEvalBW() const { return m_maxEvalBandwidth; }
    void setMaxEvalBW(uint64_t v) { m_maxEvalBandwidth = v; }
    uint64_t getMinMovEvalBW() const { return m_minMovEvalBandwidth; }
    void setMinMovEvalBW(uint64_t v) { m_minMovEvalBandwidth = v; }
    uint64_t getMaxMovEvalBW() const { return m_maxMovEvalBandwidth; }
    void setMaxMovEvalBW(uint64_t v) { m_maxMovEvalBandwidth = v; }
    uint64_t getNetworkEvalBW() const { return m_movNWBandwitdh; }
    void setNetworkEvalBW(uint64_t v) { m_movNWBandwitdh = v; }
    bool getCallState() const { return m_callActive; }
    void setCallState(bool active) { m_callActive = active; }
    int32_t getHandoverReasonType() const { return mHandoverReason; }
    void setHandoverReasonType(int32_t reason) { mHandoverReason = reason; }
    bool linkPreferenceNotificationRequired() const { return m_linkPreferenceNotificationRequired; }
    void setLinkPreferenceNotificationRequired(bool required) { m_linkPreferenceNotificationRequired = required; }
    uint64_t getPingPongAvoidanceTimerMultiplier() const { return mPingPongAvoidanceMultiplier; }
    void setPingPongAvoidanceTimerMultiplier(uint64_t m) { mPingPongAvoidanceMultiplier = m; }
    bool mobilityContextStale() const { return m_context_stale; }

    // A voice application under IWLAN service type 2 is evaluated as a relayed call.
    void setMappedApplicationType(uint64_t applicationType, int32_t serviceType);
    // What the telephony and network clients are told: a relayed call is still voice to them.
    uint64_t getMappedApplicationType() const;
    // Once activated a context never becomes stale again.
    void activateMobilityContext(bool activate);
    void updatePrevTimeStamp();
    // Seconds since the last updatePrevTimeStamp (since creation when there was none).
    double getDeltaTimeSinceLastCellularRecommendation() const;

private:
    int32_t m_iWLANLinkType = CXO_IWLAN_NOT_INIT;
    int32_t m_prevRecommendedLinkType = CXO_IWLAN_NOT_INIT;
    bool m_context_stale = true;
    bool m_linkPreferenceNotificationRequired = false;
    uint64_t m_LinkQoS = 0;
    uint64_t m_LinkBandwidth = 0;
    uint64_t m_ApplicationType = FNK_DATA;
    uint64_t m_minEvalBandwidth = 0;
    uint64_t m_maxEvalBandwidth = 0;
    uint64_t m_minMovEvalBandwidth = 0;
    uint64_t m_maxMovEvalBandwidth = 0;
    uint64_t m_movNWBandwitdh = 0;
    int32_t mHandoverReason = 0;
    bool m_callActive = false;
    uint64_t mPingPongAvoidanceMultiplier = 1;
    double m_startTime;  // wall-clock seconds
    double m_prevTimeSinceStart = 0.0;
};
