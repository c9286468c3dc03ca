/*
 * Holds the state changes of a context that are more than plain assignments: logged link types,
 * the mapping of relayed calls and the time since the last stamp. The mapping is applied on
 * writing and undone on reading for clients.
 */
#include "coexordd/LinkEval/CXO_MobilityContext.h"

#include "coexordd/Coex/CXN_Logging.h"
#include "kestros/time/Clock.h"

const char* CXO_LinkTypeName(int64_t linkType) {
    switch (linkType) {
    case CXO_IWLAN_CELLULAR: return "CXO_IWLAN_CELLULAR";
    case CXO_IWLAN_WIFI: return "CXO_IWLAN_WIFI";
    case CXO_IWLAN_NOT_INIT: return "CXO_IWLAN_NOT_INIT";
    case CXO_IWLAN_BLUETOOTH: return "CXO_IWLAN_BLUETOOTH";
    default: return "UNKNOWN_CXO_IWLAN_LINK_TYPE!!!";
    }
}

const char* CXO_ApplicationTypeName(uint64_t applicationType) {
    switch (applicationType) {
    case FNK_DATA: return "FNK_DATA";
    case FNK_VOICE: return "FNK_VOICE";
    case FNK_Dv_Call: return "FNK_Dv_Call";
    default: return "UNKNOWN_APP!!!";
    }
}

CXO_Mobility_Context::CXO_Mobility_Context() : m_startTime(kestros::time::wallSeconds()) {}

void CXO_Mobility_Context::setConnectedLinkType(int32_t linkType) {
    m_iWLANLinkType = linkType;
    CXN_Logging::logLevel(IRAT_TrHOMgr, "Set connected link type %d(%s)", linkType, CXO_LinkTypeName(linkType));
}

void CXO_Mobility_Context::setRecommendedLinkType(int32_t linkType) {
    m_prevRecommendedLinkType = linkType;
    CXN_Logging::logLevel(IRAT_TrHOMgr, "Set prev connected link type %d(%s)", linkType, CXO_LinkTypeName(linkType));
}

void CXO_Mobility_Context::setMappedApplicationType(uint64_t applicationType, int32_t serviceType) {
    // Voice (1) under service type 2 is stored as 2; getApplicationType then returns 2,
    // getMappedApplicationType 1.
    m_ApplicationType = (applicationType == FNK_VOICE && serviceType == 2) ? FNK_Dv_Call : applicationType;
}

uint64_t CXO_Mobility_Context::getMappedApplicationType() const {
    return m_ApplicationType == FNK_Dv_Call ? FNK_VOICE : m_ApplicationType;
}

void CXO_Mobility_Context::activateMobilityContext(bool activate) {
    // Passing false changes nothing.
    if (activate) m_context_stale = false;
}

// Stored as start minus now, so the value is zero or negative while the clock runs forward.
void CXO_Mobility_Context::updatePrevTimeStamp() { m_prevTimeSinceStart = m_startTime - kestros::time::wallSeconds(); }

double CXO_Mobility_Context::getDeltaTimeSinceLastCellularRecommendation() const {
    // The start time cancels out. With start 1000, a stamp at 1060 stores -60; at 1090 the result
    // is -60 - (-90) = 30 seconds.
    return m_prevTimeSinceStart - (m_startTime - kestros::time::wallSeconds());
}
