#pragma once

// The ACE pings of one connection that await their pong, and the running mean round trip of those
// answered. Touched only on the owning connection's queue.

#include <cstdint>
#include <optional>
#include <unordered_map>

class VLDPingInfo {
public:
    VLDPingInfo() = default;
    // Copies take the counters only: a copy has no outstanding pings.
    VLDPingInfo(const VLDPingInfo& other) : pingCount_(other.pingCount_), avgPingTime_(other.avgPingTime_) {}
    VLDPingInfo& operator=(const VLDPingInfo& other) {
        outstandingPings_.reset();
        pingCount_ = other.pingCount_;
        avgPingTime_ = other.avgPingTime_;
        return *this;
    }
    VLDPingInfo(VLDPingInfo&&) = default;
    VLDPingInfo& operator=(VLDPingInfo&&) = default;

    // Records the current system uptime under the identifier; a repeated identifier starts over.
    void markPingSentWithIndex(int32_t index);
    // Unknown or already answered identifiers change nothing.
    void markPongReceivedWithIndex(int32_t index);

    uint32_t numberOfUnacknowledgedPings() const;
    int32_t pingCount() const { return pingCount_; }
    double avgPingTime() const { return avgPingTime_; }  // seconds

    VLDPingInfo copy() const { return *this; }

private:
    std::optional<std::unordered_map<int32_t, double>> outstandingPings_;
    int32_t pingCount_ = 0;
    double avgPingTime_ = 0;
};
