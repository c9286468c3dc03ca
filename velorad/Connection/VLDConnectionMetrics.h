#pragma once

// The metrics record of one server connection: times of its attempt chain, its pings, the TCP
// statistics of each interface it used, its multipath figures and how it was made. Every field is
// absent until set. The background connection fills one; the session hands it on to request
// metrics, and a proxied connection carries the paired device's record as its remote metrics.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/net/TcpInfo.h"
#include "velorad/Connection/VLDConnectionTCPInfoMetrics.h"

class VLDConnectionMetrics;
using VLDConnectionMetricsPtr = std::shared_ptr<VLDConnectionMetrics>;
using VLDTCPInfoMetricsByInterfaceName = std::map<std::string, VLDConnectionTCPInfoMetricsPtr>;

class VLDConnectionMetrics {
public:
    // Seconds from the start of the attempt chain.
    const std::optional<double>& timeUntilOpen() const { return timeUntilOpen_; }
    void setTimeUntilOpen(std::optional<double> v) { timeUntilOpen_ = v; }
    const std::optional<double>& timeUntilFirstByteRead() const { return timeUntilFirstByteRead_; }
    void setTimeUntilFirstByteRead(std::optional<double> v) { timeUntilFirstByteRead_ = v; }
    const std::optional<uint64_t>& attemptCount() const { return attemptCount_; }
    void setAttemptCount(std::optional<uint64_t> v) { attemptCount_ = v; }
    const std::optional<uint64_t>& metricsCount() const { return metricsCount_; }
    void setMetricsCount(std::optional<uint64_t> v) { metricsCount_ = v; }
    const std::optional<double>& meanPing() const { return meanPing_; }
    void setMeanPing(std::optional<double> v) { meanPing_ = v; }
    const std::optional<int64_t>& pingCount() const { return pingCount_; }
    void setPingCount(std::optional<int64_t> v) { pingCount_ = v; }

    const std::optional<VLDTCPInfoMetricsByInterfaceName>& tcpInfoMetricsByInterfaceName() const {
        return tcpInfoMetricsByInterfaceName_;
    }
    // Keeps its own copy of the dictionary.
    void setTCPInfoMetricsByInterfaceName(const std::optional<VLDTCPInfoMetricsByInterfaceName>& v) {
        tcpInfoMetricsByInterfaceName_ = v;
    }

    const std::optional<uint64_t>& subflowCount() const { return subflowCount_; }
    void setSubflowCount(std::optional<uint64_t> v) { subflowCount_ = v; }
    const std::optional<uint64_t>& connectedSubflowCount() const { return connectedSubflowCount_; }
    void setConnectedSubflowCount(std::optional<uint64_t> v) { connectedSubflowCount_ = v; }
    const std::optional<std::string>& primarySubflowInterfaceName() const { return primarySubflowInterfaceName_; }
    void setPrimarySubflowInterfaceName(std::optional<std::string> v) { primarySubflowInterfaceName_ = std::move(v); }
    const std::optional<std::map<std::string, uint64_t>>& subflowSwitchCounts() const { return subflowSwitchCounts_; }
    void setSubflowSwitchCounts(std::optional<std::map<std::string, uint64_t>> v) { subflowSwitchCounts_ = std::move(v); }

    const VLDConnectionMetricsPtr& remoteMetrics() const { return remoteMetrics_; }
    void setRemoteMetrics(VLDConnectionMetricsPtr v) { remoteMetrics_ = std::move(v); }
    const std::optional<std::string>& connectionMethod() const { return connectionMethod_; }
    void setConnectionMethod(std::optional<std::string> v) { connectionMethod_ = std::move(v); }
    // "Peer", or the host the network connection was made to.
    const std::optional<std::string>& connectionEdgeID() const { return connectionEdgeID_; }
    void setConnectionEdgeID(std::optional<std::string> v) { connectionEdgeID_ = std::move(v); }
    const std::optional<std::vector<std::string>>& connectionMethodHistory() const { return connectionMethodHistory_; }
    void setConnectionMethodHistory(std::optional<std::vector<std::string>> v) { connectionMethodHistory_ = std::move(v); }

    // The TCP record of every interface the write stream reports, and its multipath figures;
    // what the stream does not report is left absent.
    void setConnectionMetricsFromStream(const kestros::net::StreamTcpStatistics& stream);

private:
    std::optional<double> timeUntilOpen_;
    std::optional<double> timeUntilFirstByteRead_;
    std::optional<uint64_t> attemptCount_;
    std::optional<uint64_t> metricsCount_;
    std::optional<double> meanPing_;
    std::optional<int64_t> pingCount_;
    std::optional<VLDTCPInfoMetricsByInterfaceName> tcpInfoMetricsByInterfaceName_;
    std::optional<uint64_t> subflowCount_;
    std::optional<uint64_t> connectedSubflowCount_;
    std::optional<std::string> primarySubflowInterfaceName_;
    std::optional<std::map<std::string, uint64_t>> subflowSwitchCounts_;
    VLDConnectionMetricsPtr remoteMetrics_;
    std::optional<std::string> connectionMethod_;
    std::optional<std::string> connectionEdgeID_;
    std::optional<std::vector<std::string>> connectionMethodHistory_;
};
