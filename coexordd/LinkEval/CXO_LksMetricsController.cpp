/*
 * Turns a companion-link client's periodic reports into smoothed and cumulative figures that an
 * evaluation can read. Each message is parsed into a set of optional counts, and apply stores the
 * ones present, feeding the moving averages and running totals; the getters compute ratios and
 * throughput from that state on demand. State is kept in windows of twelve reports with a sent
 * count, after which it is cleared in the middle of apply, so the order of the steps there
 * matters. The reporting interval survives the clearing because the throughput figures divide by
 * it.
 */
#include "coexordd/LinkEval/CXO_LksMetricsController.h"

#include <limits>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_iRATClientController.h"
#include "coexordd/LinkEval/CXO_iRATConfig.h"

using kestros::plist::Value;

#define LKSLOG(...) CXN_Logging::logLevel(IRAT_LogTraceLKS, __VA_ARGS__)

namespace {

// Added to denominators so that an empty window gives 0/0.000001 = 0 instead of NaN. It also keeps
// a ratio just under 1: 5 errors and no deliveries give 5/5.000001.
constexpr double kEpsilon = 0.000001;
// The tests against this are strict: 34 messages are still too few, 35 are enough.
constexpr uint64_t kValidityCount = 34;

// Toward zero, inside the target's range: the averages follow figures from outside.
int32_t truncated(double v) {
    // NaN is the one value unequal to itself. It would pass both range tests below and reach the
    // cast, which is undefined for it.
    if (!(v == v)) return 0;
    if (v <= double(std::numeric_limits<int32_t>::lowest())) return std::numeric_limits<int32_t>::lowest();
    if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

// The newest value weighs one twelfth and the average starts at 0, so it climbs slowly: two
// reports of 120 after a reset give 10, then (110 + 120) / 12 = 19.17.
void movingAverage(double& average, uint64_t value) { average = (11.0 * average + double(value)) / 12.0; }

}  // namespace

// Arguments with none of these keys still give a report; its empty fields then make apply change
// nothing.
std::optional<CXO_LksPeriodicReport> CXO_LksPeriodicReport::from(const Value& message) {
    const Value* args = message.isDictionary() ? message.get("kMessageArgs") : nullptr;
    if (!args || !args->isDictionary()) return std::nullopt;
    CXO_LksPeriodicReport r;
    r.streamingBytesSent = args->getUInt("CXOLKSPeriodicEvent_StreamingReportBytesSent");
    r.streamingPacketsSent = args->getUInt("CXOLKSPeriodicEvent_StreamingReportPacketsSent");
    r.streamingBytesReceived = args->getUInt("CXOLKSPeriodicEvent_StreamingReportBytesReceived");
    r.streamingPacketsReceived = args->getUInt("CXOLKSPeriodicEvent_StreamingReportPacketsReceived");
    r.sentMessageSize = args->getUInt("CXOLKSPeriodicEvent_LocalDeliveryMessageSent_MessageSize");
    r.deliveredMessageSize = args->getUInt("CXOLKSPeriodicEvent_MessageDelivered_MessageSize");
    r.deliveredRTT = args->getUInt("CXOLKSPeriodicEvent_LocalDeliveryMessageDeliveredRTT");
    // The client spells this one without the "t" of "Event".
    r.receivedMessageSize = args->getUInt("CXOLKSPeriodicEven_LocalDeliveryMessageReceivedMessageSize");
    r.sent = args->getUInt("CXOLKSPeriodicEvent_LocalDeliveryMessageSent");
    r.delivered = args->getUInt("CXOLKSPeriodicEvent_LocalDeliveryMessageDelivered");
    r.deliveryErrors = args->getUInt("CXOLKSPeriodicEvent_LocalDeliveryMessageDeliveredDeliveryError");
    r.received = args->getUInt("CXOLKSPeriodicEvent_LocalDeliveryMessageReceived");
    return r;
}

void CXO_LksMetricsController::handlePeriodicLKSMetrics(const Value& message) {
    LKSLOG("Periodic LKS metrics received from LKS Controller ");
    if (auto report = CXO_LksPeriodicReport::from(message)) apply(*report);
}

// An absent field keeps its last value and does not move its average. The sent block must stay
// ahead of the delivered, error and received blocks, since it may clear the window: in a twelfth
// report the streaming counts, sizes and round-trip time stored above it are wiped, while the
// counts below it survive.
void CXO_LksMetricsController::apply(const CXO_LksPeriodicReport& r) {
    if (r.streamingBytesSent) _mStreamingReportBytesSent = *r.streamingBytesSent;
    if (r.streamingPacketsSent) _mStreamingReportPacketsSent = *r.streamingPacketsSent;
    if (r.streamingBytesReceived) _mStreamingReportBytesReceived = *r.streamingBytesReceived;
    if (r.streamingPacketsReceived) _mStreamingReportPacketsReceived = *r.streamingPacketsReceived;
    if (r.sentMessageSize) _mLocalDeliveryMessageSentMessageSize = *r.sentMessageSize;
    if (r.deliveredMessageSize) {
        _mLocalDeliveryMessageDeliveredMessageSize = *r.deliveredMessageSize;
        movingAverage(_mLocalDeliveryMessageDeliveredMessageSizeMovAvg, *r.deliveredMessageSize);
    }
    if (r.deliveredRTT) {
        _mLocalDeliveryMessageDeliveredRTT = *r.deliveredRTT;
        movingAverage(_mLocalDeliveryMessageDeliveredRTTMovAvg, *r.deliveredRTT);
    }
    if (r.receivedMessageSize) {
        _mLocalDeliveryMessageReceivedMessageSize = *r.receivedMessageSize;
        movingAverage(_mLocalDeliveryMessageReceivedMessageSizeMovAvg, *r.receivedMessageSize);
    }
    if (r.sent) {
        _mLocalDeliveryMessageSent = *r.sent;
        _mLocalDeliveryCumulativeMessageSent += *r.sent;
        movingAverage(_mLocalDeliveryMessageSentMovAvg, *r.sent);
        // Every twelfth report with a sent count starts a new window, at once: what follows in
        // this report lands in the fresh one.
        _mMetricsConsiderationPeriod = (_mMetricsConsiderationPeriod + 1) % 12;
        // The period runs 1 to 11 and then wraps to 0. The reset also wipes the sent count, total
        // and average updated just above, so after such a report the sent total is 0 while the
        // delivered total may already hold this report's count.
        if (_mMetricsConsiderationPeriod == 0) resetLKSMetrics();
    }
    if (r.delivered) {
        _mLocalDeliveryMessageDelivered = *r.delivered;
        _mLocalDeliveryCumulativeMessageDelivered += *r.delivered;
        movingAverage(_mLocalDeliveryMessageDeliveredMovAvg, *r.delivered);
    }
    if (r.deliveryErrors) {
        _mLocalDeliveryMessageDeliveredDeliveryError = *r.deliveryErrors;
        movingAverage(_mLocalDeliveryMessageDeliveredDeliveryErrorMovAvg, *r.deliveryErrors);
    }
    if (r.received) {
        _mLocalDeliveryMessageReceived = *r.received;
        movingAverage(_mLocalDeliveryMessageReceivedMovAvg, *r.received);
    }
}

void CXO_LksMetricsController::configureLKSMetricsReporting(const std::shared_ptr<CXO_iRATClientController>& client) {
    LKSLOG("Configuring LKS  metrics report");
    auto handover = CXO_HandoverManager::existing();
    const CXO_iRATConfig* config = handover ? handover->getiRATConfigController() : nullptr;
    // Taken before the client is checked, so the throughput divisor follows the configuration even
    // when nobody can be told. Without a hand-over manager or its configuration the previous
    // duration stays and is what gets sent.
    _mReportDuration = config ? int32_t(config->lksPeriodicReportInterval()) : _mReportDuration;
    if (!client) {
        LKSLOG("Not sending LKS  metrics Configure request, LKS not registered");
        return;
    }
    client->sendMessageWithArgs(kCXOLKSMetricsConfigMessage,
                                Value::dictionary({{"CXOLKSMMetricsConfig_PeriodicReportInterval",
                                                    Value(uint64_t(int64_t(_mReportDuration)))}}));
    LKSLOG("Sending LKS  metrics Configure request");
}

void CXO_LksMetricsController::resetLKSMetrics() {
    LKSLOG("Resetting LKS  metrics report");
    // Cleared here too, so that a reset called from outside apply is followed by a full window of
    // twelve reports.
    _mMetricsConsiderationPeriod = 0;
    _mStreamingReportBytesSent = _mStreamingReportPacketsSent = 0;
    _mStreamingReportBytesReceived = _mStreamingReportPacketsReceived = 0;
    _mLocalDeliveryMessageSentMessageSize = _mLocalDeliveryMessageDeliveredMessageSize = 0;
    _mLocalDeliveryMessageDeliveredRTT = _mLocalDeliveryMessageReceivedMessageSize = 0;
    _mLocalDeliveryMessageSent = _mLocalDeliveryMessageDelivered = 0;
    _mLocalDeliveryMessageDeliveredDeliveryError = _mLocalDeliveryMessageReceived = 0;
    _mLocalDeliveryMessageDeliveredMessageSizeMovAvg = _mLocalDeliveryMessageDeliveredRTTMovAvg = 0;
    _mLocalDeliveryMessageReceivedMessageSizeMovAvg = _mLocalDeliveryMessageSentMovAvg = 0;
    _mLocalDeliveryMessageDeliveredMovAvg = _mLocalDeliveryMessageDeliveredDeliveryErrorMovAvg = 0;
    _mLocalDeliveryMessageReceivedMovAvg = 0;
    // Both totals go together: clearing just one would make the anticipated loss compare different
    // windows.
    _mLocalDeliveryCumulativeMessageSent = _mLocalDeliveryCumulativeMessageDelivered = 0;
}

int32_t CXO_LksMetricsController::getRTTMovAvg() const { return truncated(_mLocalDeliveryMessageDeliveredRTTMovAvg); }
int32_t CXO_LksMetricsController::getAvgRxPDUSizeMovAvg() const {
    return truncated(_mLocalDeliveryMessageReceivedMessageSizeMovAvg);
}
int32_t CXO_LksMetricsController::getAvgTxPDUSizeMovAvg() const {
    return truncated(_mLocalDeliveryMessageDeliveredMessageSizeMovAvg);
}

// Uses the stored counts, not the averages, and takes the one reported message size for every
// message received. 1000 streaming bytes plus 10 messages of 200 make 3000 bytes, or 24000 bits;
// over a duration of 5000 that is 4.8.
double CXO_LksMetricsController::evaluateDLThroughput() const {
    const uint64_t bytes =
        _mStreamingReportBytesReceived + _mLocalDeliveryMessageReceived * _mLocalDeliveryMessageReceivedMessageSize;
    return double(bytes) * 8.0 / (double(_mReportDuration) + kEpsilon);
}

// Counts delivered messages at their delivered size, so messages sent but not yet confirmed add
// nothing.
double CXO_LksMetricsController::evaluateULThroughput() const {
    const uint64_t bytes =
        _mStreamingReportBytesSent + _mLocalDeliveryMessageDelivered * _mLocalDeliveryMessageDeliveredMessageSize;
    return double(bytes) * 8.0 / (double(_mReportDuration) + kEpsilon);
}

// Errors against all messages with a known outcome: 45 delivered and 5 errors give 5/50 = 0.1.
double CXO_LksMetricsController::getTxPer() const {
    const double errors = double(_mLocalDeliveryMessageDeliveredDeliveryError);
    return errors / (double(_mLocalDeliveryMessageDelivered) + errors + kEpsilon);
}

bool CXO_LksMetricsController::getTxPerValid() const {
    return _mLocalDeliveryMessageDelivered + _mLocalDeliveryMessageDeliveredDeliveryError > kValidityCount;
}

// Both averages start at 0 with the same weight, so their slow climb cancels out: a first report
// of 90 delivered and 10 errors gives 7.5 and 0.83, and a ratio of 0.1.
double CXO_LksMetricsController::getTxPerMovAvg() const {
    return _mLocalDeliveryMessageDeliveredDeliveryErrorMovAvg /
           (_mLocalDeliveryMessageDeliveredMovAvg + _mLocalDeliveryMessageDeliveredDeliveryErrorMovAvg + kEpsilon);
}

// Sent and delivered are added, so one message can count twice: 18 sent and 17 delivered are
// enough, 17 and 17 are not.
bool CXO_LksMetricsController::cumulativeValid() const {
    return _mLocalDeliveryCumulativeMessageSent + _mLocalDeliveryCumulativeMessageDelivered > kValidityCount;
}

// Treats whatever was sent in the window and not delivered as lost, without needing an error
// report: 100 sent and 90 delivered give 0.1. Delivered can exceed sent just after a window
// change, and the loss is then taken as 0.
double CXO_LksMetricsController::getAnticipiatedTxPer() {
    const double sent = double(_mLocalDeliveryCumulativeMessageSent);
    const double loss = sent - double(_mLocalDeliveryCumulativeMessageDelivered);
    double per = loss > 0 && _mLocalDeliveryCumulativeMessageSent != 0 ? loss / (sent + kEpsilon) : 0;
    LKSLOG("getAnticipiatedTxPer: Sent: %ld, Delivered: %ld, Pkt Loss: %.2f", long(_mLocalDeliveryCumulativeMessageSent),
           long(_mLocalDeliveryCumulativeMessageDelivered), per);
    if (per > 1 || per < 0) {
        _mLocalDeliveryCumulativeMessageSent = _mLocalDeliveryCumulativeMessageDelivered = 0;
        LKSLOG("getAnticipiatedTxPer diacard bad value");
        per = 0;
    }
    return per;
}

double CXO_LksMetricsController::getTxPerAnticipatedMovAvg() const {
    const double loss = _mLocalDeliveryMessageSentMovAvg - _mLocalDeliveryMessageDeliveredMovAvg;
    // An average below 1 is too thin to judge: a single report of 10 sent averages 0.83 and yields
    // 0 whatever was delivered. 24 sent and 12 delivered average 2 and 1, which gives 0.5.
    const double per =
        loss > 0 && _mLocalDeliveryMessageSentMovAvg >= 1 ? loss / (_mLocalDeliveryMessageSentMovAvg + kEpsilon) : 0;
    LKSLOG("getTxPerAnticipatedMovAvg: Sent: %.2f, Delivered: %.2f, Pkt Loss: %.2f", _mLocalDeliveryMessageSentMovAvg,
           _mLocalDeliveryMessageDeliveredMovAvg, per);
    if (per > 1) LKSLOG("getTxPerAnticipatedMovAvg diacard bad value");
    return per;
}
