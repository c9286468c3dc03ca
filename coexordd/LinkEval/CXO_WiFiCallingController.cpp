/*
 * Relays the RTP reports of a Wi-Fi calling client to the hand-over manager and resets the
 * statistics of the call. Both report kinds take the same road, from handleMessage through their
 * own log line to forwardToHandoverManager. The three reset methods each clear one group of mRTP,
 * and configureRTPMetricsReporting clears the configuration group before it writes to the client.
 */
#include "coexordd/LinkEval/CXO_WiFiCallingController.h"

#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "kestros/qpc/Convert.h"

uint64_t CXO_AppClientMessageId(const kestros::qpc::qpc_object_t& message) {
    bool wasSigned = false;
    const uint64_t id = CXN_Message::idOf(message, &wasSigned);
    // Only a warning: the identifier is used in the same way whether it came signed or unsigned.
    if (wasSigned)
        CXN_Logging::logLevel(IRAT_Warning, "message-id %lld came as a signed integer; clients should send it unsigned",
                              static_cast<long long>(id));
    return id;
}

void CXO_WiFiCallingController::handleMessage(const kestros::qpc::qpc_object_t& message) {
    const uint64_t id = CXO_AppClientMessageId(message);
    CXN_Logging::logLevel(IRAT_TrRTP, "Received WiFiCalling message-id: %lld", static_cast<long long>(id));
    switch (id) {
    case 202: handlePeriodicRTPMetrics(message); break;
    case 201: handleRTPMetrics(message); break;
    default: break;
    }
}

void CXO_WiFiCallingController::handleRTPMetrics(const kestros::qpc::qpc_object_t& message) {
    CXN_Logging::logLevel(IRAT_Info, "RTP metrics received from WiFi Calling");
    forwardToHandoverManager(message);
}

void CXO_WiFiCallingController::handlePeriodicRTPMetrics(const kestros::qpc::qpc_object_t& message) {
    CXN_Logging::logLevel(IRAT_Info, "Periodic RTP metrics received from WiFi Calling");
    forwardToHandoverManager(message);
}

void CXO_WiFiCallingController::forwardToHandoverManager(const kestros::qpc::qpc_object_t& message) {
    auto converted = kestros::qpc::toPlist(message);
    // A report that does not convert to a dictionary is dropped without a log line, since there is
    // nothing to put the identifier into.
    if (!converted || !converted->isDictionary()) return;
    // The manager decodes it on its own queue; the identifier goes as the manager reads it, even
    // when the client sent it signed.
    kestros::plist::Dictionary tagged(*converted);
    tagged.set("kMessageId", kestros::plist::Value(CXN_Message::idOf(message)));
    CXO_HandoverManagerSingleton().updateControllerState(std::move(tagged).freeze());
}

void CXO_WiFiCallingController::configureRTPMetricsReporting(uint64_t periodicReportInterval) {
    CXN_Logging::logLevel(IRAT_Info, "Configuring WiFi Calling RTP metrics report");
    // The old call's identifier and the started flag are cleared before 1102 goes out, so the
    // record no longer describes the previous call when the client gets its new period.
    setCallIdPrimaryMochelCall(0);
    setRtpMetricsReportingStarted(false);
    sendToClient(1102, kestros::plist::Value::dictionary(
                           {{"kCXOWiFiCallingMetricsConfig_PeriodicReportInterval", kestros::plist::Value(periodicReportInterval)}}));
}

void CXO_WiFiCallingController::sendToClient(uint64_t messageId, const kestros::plist::Value& args) {
    sendMessage(messageId, kestros::qpc::fromPlist(args));
}

void CXO_WiFiCallingController::resetRTPMetrics() {
    // Clears the figures of a single report and leaves the averages and running totals alone, so
    // it can run between reports of one call.
    mRTP.rxPktLoss = mRTP.rxSpeechPktLoss = mRTP.rxPktJitter = mRTP.txPktLoss = mRTP.txPktJitter = mRTP.rtt = 0;
}

void CXO_WiFiCallingController::resetCumulativeRTPMetrics() {
    // The sample count goes to 0 together with the sums and averages, so that no old sums are left
    // beside a new count.
    mRTP.cumRxPktLoss = mRTP.avgRxPktLoss = 0;
    mRTP.movAvgRxPktLoss = 0.0;
    mRTP.movAvgNominalJitterBufferDelay = mRTP.cumRxPktJitter = mRTP.avgRxPktJitter = 0;
    mRTP.cumulativeNominalJitterBufferDelay = mRTP.averagedNominalJitterBufferDelay = mRTP.rxRtpMetricsSampleCount = 0;
}

void CXO_WiFiCallingController::resetPeriodicRTPStats() {
    CXO_WiFiCallingRTPStats& r = mRTP;
    // The list holds pointers to uint64_t, so a field of another type cannot join it. A new
    // running total has to be added here by hand, or it keeps its value across resets.
    for (uint64_t* v : {&r.totalErasures, &r.totalPlayBacks, &r.totalPlayBacksInSpeech, &r.erasuresInSpeech,
                        &r.erasuresInSilence, &r.totalPacketsReceived, &r.speechPacketsReceived, &r.sidPacketsReceived,
                        &r.silencePlayed, &r.periodicRtt, &r.frameCountSinceRttReported, &r.txPacketsCount, &r.txPacketLoss,
                        &r.frameCountCountSinceTxPacketLossReported, &r.rxJitter, &r.txJitter,
                        &r.frameCountSinceTxJitterUpdated, &r.nominalJitterBufferQueueSize, &r.targetJitterBufferQueueSize,
                        &r.timeStampRTPMetrics})
        *v = 0;
}
