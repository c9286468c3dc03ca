#include "velorad/Connection/VLDConnectionMetricsUtilities.h"

#include <deque>

using kestros::plist::Dictionary;
using kestros::plist::Value;

namespace {

template <class T>
void setIfPresent(Dictionary& d, const std::string& key, const std::optional<T>& v) {
    if (v) d.set(key, Value(*v));
}

}  // namespace

Value VLDConnectionMetricsCopyDictionary(const VLDConnectionMetrics* metrics) {
    Dictionary d;
    if (!metrics) return d;
    setIfPresent(d, "openTime", metrics->timeUntilOpen());
    setIfPresent(d, "firstByteTime", metrics->timeUntilFirstByteRead());
    setIfPresent(d, "attemptCount", metrics->attemptCount());
    setIfPresent(d, "metricsCount", metrics->metricsCount());
    setIfPresent(d, "meanPing", metrics->meanPing());
    setIfPresent(d, "pingCount", metrics->pingCount());
    if (const auto& byInterface = metrics->tcpInfoMetricsByInterfaceName()) {
        for (const auto& entry : *byInterface) {
            const std::string& name = entry.first;
            const auto& t = entry.second;
            if (!t) continue;
            auto key = [&name](const char* field) { return std::string(field) + "." + name; };
            setIfPresent(d, key("rttCurrent"), t->rttCurrent());
            setIfPresent(d, key("rttSmoothed"), t->rttSmoothed());
            setIfPresent(d, key("rttVariance"), t->rttVariance());
            setIfPresent(d, key("rttBest"), t->rttBest());
            setIfPresent(d, key("packetsSent"), t->packetsSent());
            setIfPresent(d, key("bytesSent"), t->bytesSent());
            setIfPresent(d, key("bytesRetransmitted"), t->bytesRetransmitted());
            setIfPresent(d, key("bytesUnacked"), t->bytesUnacked());
            setIfPresent(d, key("packetsReceived"), t->packetsReceived());
            setIfPresent(d, key("bytesReceived"), t->bytesReceived());
            setIfPresent(d, key("duplicateBytesReceived"), t->duplicateBytesReceived());
            setIfPresent(d, key("outOfOrderBytesReceived"), t->outOfOrderBytesReceived());
            setIfPresent(d, key("sendBandwidth"), t->sendBandwidth());
            setIfPresent(d, key("synRetransmits"), t->synRetransmits());
        }
    }
    setIfPresent(d, "subflowCount", metrics->subflowCount());
    setIfPresent(d, "connectedSubflowCount", metrics->connectedSubflowCount());
    setIfPresent(d, "primarySubflowInterfaceName", metrics->primarySubflowInterfaceName());
    if (const auto& switches = metrics->subflowSwitchCounts())
        for (const auto& [name, count] : *switches) d.set("subflowSwitchCount." + name, Value(count));
    if (const auto& method = metrics->connectionMethod()) d.set("ConnectionMethod." + *method, Value(int32_t(1)));
    if (const auto& history = metrics->connectionMethodHistory()) {
        std::deque<std::string> pending(history->begin(), history->end());
        while (pending.size() >= 2) {
            const std::string from = pending.front();
            pending.pop_front();
            d.set("ConnectionFallbackFrom." + from + "To" + pending.front(), Value(int32_t(1)));
        }
    }
    if (const auto& edge = metrics->connectionEdgeID()) d.set("ConnectionEdgeId." + *edge, Value(int32_t(1)));
    return d;
}
