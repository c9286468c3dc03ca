/*
 * Holds one immutable set of TCP numbers, each of them optional. The constructor takes every value
 * in one call, the getters read them back, and there are no setters. The alias at the end shares a
 * record as a pointer to const, so holders of the same record all see the same unchanging values.
 */
#pragma once

// The TCP statistics of one network interface of a server connection, as the kernel reported them
// when the connection's metrics were taken. Read-only after creation; any number may be absent
// (records from the paired device need not carry all of them).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VLDConnectionTCPInfoMetrics {
public:
    // The arguments are positional, and neighbours share a type: four 32-bit round-trip values,
    // then nine 64-bit counters. Two swapped arguments still compile and only show up as wrong
    // numbers, so check callers against this order whenever it changes.
    VLDConnectionTCPInfoMetrics(std::optional<std::string> interfaceName, std::optional<uint32_t> rttCurrent,
                                std::optional<uint32_t> rttSmoothed, std::optional<uint32_t> rttVariance,
                                std::optional<uint32_t> rttBest, std::optional<uint64_t> packetsSent,
                                std::optional<uint64_t> bytesSent, std::optional<uint64_t> bytesRetransmitted,
                                std::optional<uint64_t> bytesUnacked, std::optional<uint64_t> packetsReceived,
                                std::optional<uint64_t> bytesReceived, std::optional<uint64_t> duplicateBytesReceived,
                                std::optional<uint64_t> outOfOrderBytesReceived, std::optional<uint64_t> sendBandwidth,
                                std::optional<uint32_t> synRetransmits);

    // Returned by reference into the record, so it is valid only while the record lives; the
    // numeric getters return copies.
    const std::optional<std::string>& interfaceName() const { return interfaceName_; }
    // An empty optional means the value was not reported, which differs from a reported 0. Test it
    // with has_value() or as a condition before dereferencing.
    std::optional<uint32_t> rttCurrent() const { return rttCurrent_; }
    std::optional<uint32_t> rttSmoothed() const { return rttSmoothed_; }
    std::optional<uint32_t> rttVariance() const { return rttVariance_; }
    std::optional<uint32_t> rttBest() const { return rttBest_; }
    std::optional<uint64_t> packetsSent() const { return packetsSent_; }
    std::optional<uint64_t> bytesSent() const { return bytesSent_; }
    std::optional<uint64_t> bytesRetransmitted() const { return bytesRetransmitted_; }
    std::optional<uint64_t> bytesUnacked() const { return bytesUnacked_; }
    std::optional<uint64_t> packetsReceived() const { return packetsReceived_; }
    std::optional<uint64_t> bytesReceived() const { return bytesReceived_; }
    std::optional<uint64_t> duplicateBytesReceived() const { return duplicateBytesReceived_; }
    std::optional<uint64_t> outOfOrderBytesReceived() const { return outOfOrderBytesReceived_; }
    std::optional<uint64_t> sendBandwidth() const { return sendBandwidth_; }
    std::optional<uint32_t> synRetransmits() const { return synRetransmits_; }

    std::string description() const;

private:
    // Can be none as well: a peer message without a name produces a record without one.
    std::optional<std::string> interfaceName_;
    std::optional<uint32_t> rttCurrent_, rttSmoothed_, rttVariance_, rttBest_;
    std::optional<uint64_t> packetsSent_, bytesSent_, bytesRetransmitted_, bytesUnacked_, packetsReceived_,
        bytesReceived_, duplicateBytesReceived_, outOfOrderBytesReceived_, sendBandwidth_;
    std::optional<uint32_t> synRetransmits_;
};

using VLDConnectionTCPInfoMetricsPtr = std::shared_ptr<const VLDConnectionTCPInfoMetrics>;
