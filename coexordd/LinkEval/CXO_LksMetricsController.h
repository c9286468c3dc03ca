#pragma once

// The transport statistics a companion-link client reports of its own traffic (message 600):
// streaming bytes and packets, locally delivered messages with their sizes, round-trip times and
// delivery errors. From them it derives what the companion-link evaluation tests: round-trip
// time, transmit error rates (plain, moving average, anticipated) and throughput both ways. It
// also tells the client how often to report (message 1103).
//
// Owned by the companion-link evaluator and only called on the hand-over queue. Never bound to
// a client connection of its own.

#include <cstdint>
#include <memory>
#include <optional>

#include "coexordd/Coex/CXN_Controller.h"
#include "kestros/plist/Value.h"

class CXO_iRATClientController;

inline constexpr uint64_t kCXOLKSMetricsConfigMessage = 1103;
inline constexpr uint64_t kCXOLKSPeriodicMetricsMessage = 600;

// The keys of one periodic report, each present or not.
struct CXO_LksPeriodicReport {
    std::optional<uint64_t> streamingBytesSent;
    std::optional<uint64_t> streamingPacketsSent;
    std::optional<uint64_t> streamingBytesReceived;
    std::optional<uint64_t> streamingPacketsReceived;
    std::optional<uint64_t> sentMessageSize;
    std::optional<uint64_t> deliveredMessageSize;
    std::optional<uint64_t> deliveredRTT;
    std::optional<uint64_t> receivedMessageSize;
    std::optional<uint64_t> sent;
    std::optional<uint64_t> delivered;
    std::optional<uint64_t> deliveryErrors;
    std::optional<uint64_t> received;

    // The report of a 600 message; none without "kMessageArgs". A key of another type counts as
    // absent.
    static std::optional<CXO_LksPeriodicReport> from(const kestros::plist::Value& message);
};

class CXO_LksMetricsController : public CXN_AppController {
public:
    std::string description() const override { return "LKSMetrics iRAT Manager Controller"; }

    void handlePeriodicLKSMetrics(const kestros::plist::Value& message);
    void apply(const CXO_LksPeriodicReport& report);
    // Takes the reporting interval of the configuration and sends it to the companion-link
    // client (client type 3) that the evaluator lists, if any.
    void configureLKSMetricsReporting(const std::shared_ptr<CXO_iRATClientController>& lksClient);
    // Everything but the reporting interval to 0.
    void resetLKSMetrics();
    void resetCumulativeLksMetrics() {}

    int32_t getRTT() const { return int32_t(_mLocalDeliveryMessageDeliveredRTT); }
    int32_t getRTTMovAvg() const;
    int32_t getAvgRxPDUSize() const { return int32_t(_mLocalDeliveryMessageReceivedMessageSize); }
    int32_t getAvgTxPDUSize() const { return int32_t(_mLocalDeliveryMessageDeliveredMessageSize); }
    int32_t getAvgRxPDUSizeMovAvg() const;
    int32_t getAvgTxPDUSizeMovAvg() const;
    // Kilobits per second.
    double evaluateDLThroughput() const;
    double evaluateULThroughput() const;
    // Fractions from 0 to 1.
    double getTxPer() const;
    bool getTxPerValid() const;
    double getTxPerMovAvg() const;
    bool getTxPerMovAvgValid() const { return cumulativeValid(); }
    double getAnticipiatedTxPer();
    bool getAnticipiatedTxPerValid() const { return cumulativeValid(); }
    double getTxPerAnticipatedMovAvg() const;
    bool getTxPerAnticipatedMovAvgValid() const { return cumulativeValid(); }

    int32_t mReportDuration() const { return _mReportDuration; }
    void setMReportDuration(int32_t v) { _mReportDuration = v; }
    int32_t mMetricsConsiderationPeriod() const { return _mMetricsConsiderationPeriod; }
    uint64_t mStreamingReportBytesSent() const { return _mStreamingReportBytesSent; }
    uint64_t mStreamingReportBytesReceived() const { return _mStreamingReportBytesReceived; }
    uint64_t mLocalDeliveryMessageSent() const { return _mLocalDeliveryMessageSent; }
    uint64_t mLocalDeliveryMessageDelivered() const { return _mLocalDeliveryMessageDelivered; }
    uint64_t mLocalDeliveryMessageDeliveredDeliveryError() const { return _mLocalDeliveryMessageDeliveredDeliveryError; }
    uint64_t mLocalDeliveryMessageReceived() const { return _mLocalDeliveryMessageReceived; }
    uint64_t mLocalDeliveryCumulativeMessageSent() const { return _mLocalDeliveryCumulativeMessageSent; }
    uint64_t mLocalDeliveryCumulativeMessageDelivered() const { return _mLocalDeliveryCumulativeMessageDelivered; }
    double mLocalDeliveryMessageDeliveredRTTMovAvg() const { return _mLocalDeliveryMessageDeliveredRTTMovAvg; }
    double mLocalDeliveryMessageSentMovAvg() const { return _mLocalDeliveryMessageSentMovAvg; }

private:
    bool cumulativeValid() const;

    int32_t _mReportDuration = 0;
    int32_t _mMetricsConsiderationPeriod = 0;
    uint64_t _mStreamingReportBytesSent = 0;
    uint64_t _mStreamingReportPacketsSent = 0;
    uint64_t _mStreamingReportBytesReceived = 0;
    uint64_t _mStreamingReportPacketsReceived = 0;
    uint64_t _mLocalDeliveryMessageSentMessageSize = 0;
    uint64_t _mLocalDeliveryMessageDeliveredMessageSize = 0;
    uint64_t _mLocalDeliveryMessageDeliveredRTT = 0;
    uint64_t _mLocalDeliveryMessageReceivedMessageSize = 0;
    uint64_t _mLocalDeliveryMessageSent = 0;
    uint64_t _mLocalDeliveryMessageDelivered = 0;
    uint64_t _mLocalDeliveryMessageDeliveredDeliveryError = 0;
    uint64_t _mLocalDeliveryMessageReceived = 0;
    double _mLocalDeliveryMessageDeliveredMessageSizeMovAvg = 0;
    double _mLocalDeliveryMessageDeliveredRTTMovAvg = 0;
    double _mLocalDeliveryMessageReceivedMessageSizeMovAvg = 0;
    double _mLocalDeliveryMessageSentMovAvg = 0;
    double _mLocalDeliveryMessageDeliveredMovAvg = 0;
    double _mLocalDeliveryMessageDeliveredDeliveryErrorMovAvg = 0;
    double _mLocalDeliveryMessageReceivedMovAvg = 0;
    uint64_t _mLocalDeliveryCumulativeMessageSent = 0;
    uint64_t _mLocalDeliveryCumulativeMessageDelivered = 0;
};
