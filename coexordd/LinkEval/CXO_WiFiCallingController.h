#pragma once

// The Wi-Fi calling client's controller (kind 9). It passes the client's RTP reports (201, 202)
// to the hand-over manager and holds the RTP statistics of the current call, which the manager
// fills and reads on its queue; the controller only resets them, by group, and sends the client
// its reporting configuration (1102) when the manager learns of the client's registration.

#include <cstdint>
#include <string>

#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Coex/CXN_Logging.h"
#include "kestros/plist/Value.h"

// The RTP statistics of the current call. All start at 0 (NO).
struct CXO_WiFiCallingRTPStats {
    // Configuration group.
    bool rtpMetricsReportingStarted = false;
    // Per report, then cumulative (the call's averages and counts).
    uint64_t rxPktLoss = 0, rxSpeechPktLoss = 0, cumRxPktLoss = 0, avgRxPktLoss = 0;
    double movAvgRxPktLoss = 0.0;
    uint64_t rxPktJitter = 0, cumRxPktJitter = 0, avgRxPktJitter = 0, txPktLoss = 0, txPktJitter = 0, rtt = 0;
    uint64_t nominalJitterBufferDelay = 0, cumulativeNominalJitterBufferDelay = 0, averagedNominalJitterBufferDelay = 0,
             movAvgNominalJitterBufferDelay = 0;
    uint64_t rxRtpMetricsSampleCount = 0;
    // The running totals of the call as last reported (periodic group).
    uint64_t totalErasures = 0, totalPlayBacks = 0, totalPlayBacksInSpeech = 0, erasuresInSpeech = 0,
             erasuresInSilence = 0, totalPacketsReceived = 0, speechPacketsReceived = 0, sidPacketsReceived = 0,
             silencePlayed = 0, periodicRtt = 0, frameCountSinceRttReported = 0, txPacketsCount = 0, txPacketLoss = 0,
             frameCountCountSinceTxPacketLossReported = 0, rxJitter = 0, txJitter = 0, frameCountSinceTxJitterUpdated = 0,
             nominalJitterBufferQueueSize = 0, targetJitterBufferQueueSize = 0, timeStampRTPMetrics = 0;
    // Configuration group: the call the reports belong to.
    uint64_t callIdPrimaryMochelCall = 0;
};

// Every property of the record with the type of its accessors, in declaration order.
#define CXO_WIFI_CALLING_RTP_PROPERTIES(X) \
    X(bool, rtpMetricsReportingStarted, RtpMetricsReportingStarted) \
    X(uint64_t, rxPktLoss, RxPktLoss) \
    X(uint64_t, rxSpeechPktLoss, RxSpeechPktLoss) \
    X(uint64_t, cumRxPktLoss, CumRxPktLoss) \
    X(uint64_t, avgRxPktLoss, AvgRxPktLoss) \
    X(double, movAvgRxPktLoss, MovAvgRxPktLoss) \
    X(uint64_t, rxPktJitter, RxPktJitter) \
    X(uint64_t, cumRxPktJitter, CumRxPktJitter) \
    X(uint64_t, avgRxPktJitter, AvgRxPktJitter) \
    X(uint64_t, txPktLoss, TxPktLoss) \
    X(uint64_t, txPktJitter, TxPktJitter) \
    X(uint64_t, rtt, Rtt) \
    X(uint64_t, nominalJitterBufferDelay, NominalJitterBufferDelay) \
    X(uint64_t, cumulativeNominalJitterBufferDelay, CumulativeNominalJitterBufferDelay) \
    X(uint64_t, averagedNominalJitterBufferDelay, AveragedNominalJitterBufferDelay) \
    X(uint64_t, movAvgNominalJitterBufferDelay, MovAvgNominalJitterBufferDelay) \
    X(uint64_t, rxRtpMetricsSampleCount, RxRtpMetricsSampleCount) \
    X(uint64_t, totalErasures, TotalErasures) \
    X(uint64_t, totalPlayBacks, TotalPlayBacks) \
    X(uint64_t, totalPlayBacksInSpeech, TotalPlayBacksInSpeech) \
    X(uint64_t, erasuresInSpeech, ErasuresInSpeech) \
    X(uint64_t, erasuresInSilence, ErasuresInSilence) \
    X(uint64_t, totalPacketsReceived, TotalPacketsReceived) \
    X(uint64_t, speechPacketsReceived, SpeechPacketsReceived) \
    X(uint64_t, sidPacketsReceived, SidPacketsReceived) \
    X(uint64_t, silencePlayed, SilencePlayed) \
    X(uint64_t, periodicRtt, PeriodicRtt) \
    X(uint64_t, frameCountSinceRttReported, FrameCountSinceRttReported) \
    X(uint64_t, txPacketsCount, TxPacketsCount) \
    X(uint64_t, txPacketLoss, TxPacketLoss) \
    X(uint64_t, frameCountCountSinceTxPacketLossReported, FrameCountCountSinceTxPacketLossReported) \
    X(uint64_t, rxJitter, RxJitter) \
    X(uint64_t, txJitter, TxJitter) \
    X(uint64_t, frameCountSinceTxJitterUpdated, FrameCountSinceTxJitterUpdated) \
    X(uint64_t, nominalJitterBufferQueueSize, NominalJitterBufferQueueSize) \
    X(uint64_t, targetJitterBufferQueueSize, TargetJitterBufferQueueSize) \
    X(uint64_t, timeStampRTPMetrics, TimeStampRTPMetrics) \
    X(uint64_t, callIdPrimaryMochelCall, CallIdPrimaryMochelCall)

class CXO_WiFiCallingController : public CXN_AppController {
public:
    // On the server queue: routes 201 and 202 to the hand-over manager, drops anything else.
    void handleMessage(const kestros::qpc::qpc_object_t& message) override;
    void handleRTPMetrics(const kestros::qpc::qpc_object_t& message);
    void handlePeriodicRTPMetrics(const kestros::qpc::qpc_object_t& message);
    std::string description() const override { return "WiFi Calling iRAT Manager Controller"; }

    // Read and written on the hand-over queue only: the record as a whole, or each property by
    // its getter and its setter.
    CXO_WiFiCallingRTPStats& rtp() { return mRTP; }
#define CXO_RTP_ACCESSORS(type, name, Name) \
    type name() const { return mRTP.name; } \
    void set##Name(type v) { mRTP.name = v; }
    CXO_WIFI_CALLING_RTP_PROPERTIES(CXO_RTP_ACCESSORS)
#undef CXO_RTP_ACCESSORS
    // Per report.
    void resetRTPMetrics();
    // The call's averages and counts.
    void resetCumulativeRTPMetrics();
    // The running totals.
    void resetPeriodicRTPStats();
    // Starts a new call's reporting: forgets the call identifier and tells the client the report
    // period (1102). On the hand-over queue.
    void configureRTPMetricsReporting(uint64_t periodicReportInterval);

protected:
    // The one way out to the client; tests record what would be sent.
    virtual void sendToClient(uint64_t messageId, const kestros::plist::Value& args);

private:
    void forwardToHandoverManager(const kestros::qpc::qpc_object_t& message);

    CXO_WiFiCallingRTPStats mRTP;
};

// The identifier of a Wi-Fi calling or IP telephony client's message: unsigned, else the signed
// entry, with the warning that it came signed.
uint64_t CXO_AppClientMessageId(const kestros::qpc::qpc_object_t& message);
