#include "coexordd/LinkEval/CXO_WiFiCallingController.h"

#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "kestros/qpc/Convert.h"

void CXO_WiFiCallingController::handleMessage(const kestros::qpc::qpc_object_t& message) {
    bool wasSigned = false;
    const uint64_t id = CXN_Message::idOf(message, &wasSigned);
    if (wasSigned) CXN_Logging::logLevel(IRAT_Warning, "WiFiCalling message-id came as a signed integer");
    CXN_Logging::logLevel(IRAT_TrRTP, "Received WiFiCalling message-id: %lld", static_cast<long long>(id));
    if (id != 201 && id != 202) return;
    auto converted = kestros::qpc::toPlist(message);
    if (!converted || !converted->isDictionary()) return;
    CXN_Logging::logLevel(IRAT_Info, id == 201 ? "RTP metrics received from WiFi Calling"
                                               : "Periodic RTP metrics received from WiFi Calling");
    if (auto manager = CXO_HandoverManager::existing()) manager->updateControllerState(*converted);
}

void CXO_WiFiCallingController::configureRTPMetricsReporting(uint64_t periodicReportInterval) {
    CXN_Logging::logLevel(IRAT_Info, "Configuring WiFi Calling RTP metrics report");
    mRTP.callIdPrimaryMochelCall = 0;
    mRTP.rtpMetricsReportingStarted = false;
    sendToClient(1102, kestros::plist::Value::dictionary(
                           {{"kCXOWiFiCallingMetricsConfig_PeriodicReportInterval", kestros::plist::Value(periodicReportInterval)}}));
}

void CXO_WiFiCallingController::sendToClient(uint64_t messageId, const kestros::plist::Value& args) {
    sendMessage(messageId, kestros::qpc::fromPlist(args));
}

void CXO_WiFiCallingController::resetRTPMetrics() {
    mRTP.rxPktLoss = mRTP.rxSpeechPktLoss = mRTP.rxPktJitter = mRTP.txPktLoss = mRTP.txPktJitter = mRTP.rtt = 0;
}

void CXO_WiFiCallingController::resetCumulativeRTPMetrics() {
    mRTP.cumRxPktLoss = mRTP.avgRxPktLoss = 0;
    mRTP.movAvgRxPktLoss = 0.0;
    mRTP.movAvgNominalJitterBufferDelay = mRTP.cumRxPktJitter = mRTP.avgRxPktJitter = 0;
    mRTP.cumulativeNominalJitterBufferDelay = mRTP.averagedNominalJitterBufferDelay = mRTP.rxRtpMetricsSampleCount = 0;
}

void CXO_WiFiCallingController::resetPeriodicRTPStats() {
    const bool started = mRTP.rtpMetricsReportingStarted;
    const uint64_t callId = mRTP.callIdPrimaryMochelCall;
    const auto keep = mRTP;
    mRTP = CXO_WiFiCallingRTPStats{};
    // Only the running totals go; the other groups stay as they were.
    mRTP.rtpMetricsReportingStarted = started;
    mRTP.callIdPrimaryMochelCall = callId;
    mRTP.rxPktLoss = keep.rxPktLoss;
    mRTP.rxSpeechPktLoss = keep.rxSpeechPktLoss;
    mRTP.cumRxPktLoss = keep.cumRxPktLoss;
    mRTP.avgRxPktLoss = keep.avgRxPktLoss;
    mRTP.movAvgRxPktLoss = keep.movAvgRxPktLoss;
    mRTP.rxPktJitter = keep.rxPktJitter;
    mRTP.cumRxPktJitter = keep.cumRxPktJitter;
    mRTP.avgRxPktJitter = keep.avgRxPktJitter;
    mRTP.txPktLoss = keep.txPktLoss;
    mRTP.txPktJitter = keep.txPktJitter;
    mRTP.rtt = keep.rtt;
    mRTP.nominalJitterBufferDelay = keep.nominalJitterBufferDelay;
    mRTP.cumulativeNominalJitterBufferDelay = keep.cumulativeNominalJitterBufferDelay;
    mRTP.averagedNominalJitterBufferDelay = keep.averagedNominalJitterBufferDelay;
    mRTP.movAvgNominalJitterBufferDelay = keep.movAvgNominalJitterBufferDelay;
    mRTP.rxRtpMetricsSampleCount = keep.rxRtpMetricsSampleCount;
}
