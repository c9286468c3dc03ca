#include "velorad/Session/VLDRequestStatistics.h"

#include <string>
#include <type_traits>

#include "kestros/af/AFLog.h"
#include "kestros/plist/Value.h"
#include "kestros/time/Clock.h"
#include "velorad/Connection/VLDConnectionMetrics.h"
#include "velorad/Connection/VLDConnectionTCPInfoMetrics.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Dictionary;
using kestros::plist::Value;
using kestros::vco::VCOMetrics;

void VLDRequestStatistics::reset() {
    baselineTime_.reset();
    requestId_.reset();
    isFailure_ = false;
    failureError_.reset();
    isCancelled_ = false;
    usedManualEndpointing_ = false;
}

void VLDRequestStatistics::markBaselineTime() { baselineTime_ = kestros::time::uptimeSeconds(); }

void VLDRequestStatistics::recordRequestMetric(const std::string& name, double timestamp) {
    if (!requestTimestamps_) requestTimestamps_.emplace();
    if (name != AFRequestMetricUsefulUserResult) {
        (*requestTimestamps_)[name] = timestamp;
        return;
    }
    if (!baselineTime_) return;
    const double d = timestamp - *baselineTime_;
    if (d < 0) {
        AFLog(3, AFLogContext::Daemon, "{} UsefulUserResult ({:f}) should happen after Baseline ({:f})", __func__,
              timestamp, *baselineTime_);
        return;
    }
    auto it = requestTimestamps_->find(name);
    // The earliest useful result wins.
    if (it == requestTimestamps_->end() || d < it->second) (*requestTimestamps_)[name] = d;
}

std::shared_ptr<VCOMetrics> VLDRequestStatistics::metrics() {
    if (!baselineTime_ && !isFailure_ && !isCancelled_) {
        AFLog(3, AFLogContext::Daemon, "No baseline time set for successful request metrics");
        return nullptr;
    }
    auto record = VCOMetrics::metrics();
    if (requestId_) record->setOriginalCommandId(*requestId_);
    Dictionary timings;
    if (defrostDuration_ > 0) {
        timings.set("DefrostToLaunchTime." + std::to_string(activationEvent_), Value(defrostDuration_));
        defrostDuration_ = 0;
    }
    if (baselineTime_ && requestTimestamps_) {
        for (const auto& [name, value] : *requestTimestamps_) timings.set(name, Value(value));
        requestTimestamps_.reset();
    }
    record->setTimings(std::move(timings).freeze());
    return record;
}

std::shared_ptr<VCOMetrics> VLDRequestStatistics::requestIndifferentMetrics() {
    auto record = VCOMetrics::metrics();
    record->setCategory("RequestIndifferent");
    // The voice-trigger preferences are not on this platform: neither fact is present, so no timings.
    return record;
}

namespace {

template <class T>
Value number(T v) {
    if constexpr (std::is_floating_point_v<T>) return Value(double(v));
    else if constexpr (std::is_signed_v<T>) return Value::integer(int64_t(v));
    else return Value::integer(uint64_t(v));
}

std::string joined(const std::string& name, const std::string& a, const std::string& b = {}) {
    std::string key = name;
    if (!a.empty()) key += "." + a;
    if (!b.empty()) key += "." + b;
    return key;
}

template <class T>
void addIfPresent(Dictionary& d, const std::string& key, const std::optional<T>& v) {
    if (v) d.set(key, number(*v));
}

void addTCP(Dictionary& d, const VLDConnectionTCPInfoMetrics& t, const std::string& interface, const std::string& suffix) {
    auto key = [&](const char* name) { return joined(name, interface, suffix); };
    addIfPresent(d, key("TCPRTTCurrent"), t.rttCurrent());
    addIfPresent(d, key("TCPRTTSmoothed"), t.rttSmoothed());
    addIfPresent(d, key("TCPRTTVariance"), t.rttVariance());
    addIfPresent(d, key("TCPRTTBest"), t.rttBest());
    addIfPresent(d, key("TCPPacketsSent"), t.packetsSent());
    addIfPresent(d, key("TCPBytesSent"), t.bytesSent());
    addIfPresent(d, key("TCPBytesRetransmitted"), t.bytesRetransmitted());
    addIfPresent(d, key("TCPBytesUnacked"), t.bytesUnacked());
    addIfPresent(d, key("TCPPacketsReceived"), t.packetsReceived());
    addIfPresent(d, key("TCPBytesReceived"), t.bytesReceived());
    addIfPresent(d, key("TCPDuplicateBytesReceived"), t.duplicateBytesReceived());
    addIfPresent(d, key("TCPOOOBytesReceived"), t.outOfOrderBytesReceived());
    addIfPresent(d, key("TCPSendBandwidth"), t.sendBandwidth());
    addIfPresent(d, key("TCPSynRetransmits"), t.synRetransmits());
}

void updateTimings(Dictionary& d, const VLDConnectionMetrics& m, const std::string& suffix) {
    addIfPresent(d, joined("ConnectionOpenTime", suffix), m.timeUntilOpen());
    addIfPresent(d, joined("ConnectionFirstByteTime", suffix), m.timeUntilFirstByteRead());
    addIfPresent(d, joined("ConnectionAttemptCount", suffix), m.attemptCount());
    addIfPresent(d, joined("ConnectionMetricsCount", suffix), m.metricsCount());
    addIfPresent(d, joined("ConnectionMeanPing", suffix), m.meanPing());
    addIfPresent(d, joined("ConnectionPingCount", suffix), m.pingCount());
    if (const auto& byInterface = m.tcpInfoMetricsByInterfaceName()) {
        // With one interface its name is left out of the keys.
        const bool single = byInterface->size() == 1;
        for (const auto& [interface, t] : *byInterface)
            if (t) addTCP(d, *t, single ? std::string() : interface, suffix);
    }
    addIfPresent(d, joined("MPTCPSubflowCount", suffix), m.subflowCount());
    addIfPresent(d, joined("MPTCPConnectedSubflowCount", suffix), m.connectedSubflowCount());
    // These name their value in the key and never take the suffix.
    if (m.primarySubflowInterfaceName())
        d.set("MPTCPPrimarySubflowInterfaceName." + *m.primarySubflowInterfaceName(), Value::integer(int64_t(1)));
    if (const auto& switches = m.subflowSwitchCounts())
        for (const auto& [name, count] : *switches) d.set("MPTCPSubflowSwitch." + name, Value::integer(count));
    if (m.connectionMethod()) d.set("ConnectionMethod." + *m.connectionMethod(), Value::integer(int64_t(1)));
    if (const auto& history = m.connectionMethodHistory())
        for (size_t i = 0; i + 1 < history->size(); ++i)
            d.set("ConnectionFallbackFrom." + (*history)[i] + "To" + (*history)[i + 1], Value::integer(int64_t(1)));
    if (m.connectionEdgeID()) d.set("ConnectionEdgeId." + *m.connectionEdgeID(), Value::integer(int64_t(1)));
}

}  // namespace

void VLDRequestStatisticsSetConnectionMetrics(VCOMetrics& record, const VLDConnectionMetrics* metrics) {
    if (!metrics) return;
    Dictionary timings;
    if (const auto& t = record.timings(); t && t->isDictionary()) timings = Dictionary(*t);
    updateTimings(timings, *metrics, "");
    if (metrics->remoteMetrics()) updateTimings(timings, *metrics->remoteMetrics(), "r");
    record.setTimings(std::move(timings).freeze());
}
