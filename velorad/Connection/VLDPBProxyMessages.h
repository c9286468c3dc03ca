#pragma once

// The messages of the proxy peer service, in the standard protocol-buffer encoding: the wake-up
// that names a stream about to be opened, the metrics request and its response (with the TCP
// statistics of each interface, and the single-interface fields older phones send), and the
// re-establish request a restarted phone sends. Every field is optional; a scalar is written when
// its presence flag is set, a string when it is there, in ascending field order. The readers take
// fields in any order, skip unknown ones and known ones of another wire type by their wire type,
// stop at an end-group key, keep the last value of a repeated scalar, append the TCP entries in
// order, and refuse a truncated or malformed encoding. Equality and hashes follow the other peer
// messages.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/lks/Service.h"
#include "kestros/plist/Value.h"
#include "velorad/Connection/VLDConnectionMetrics.h"

namespace kestros::pb {
class Writer;
}

class VLDSharedPeerStreamConnection;

// A scalar property: value, setter that marks it present, presence query and presence setter.
#define VLD_PB_SCALAR(Type, name, Name)                \
public:                                                \
    Type name() const { return name##_; }              \
    void set##Name(Type v) {                           \
        name##_ = v;                                   \
        has##Name##_ = true;                           \
    }                                                  \
    bool has##Name() const { return has##Name##_; }    \
    void setHas##Name(bool has) { has##Name##_ = has; } \
                                                       \
private:                                               \
    Type name##_{};                                    \
    bool has##Name##_ = false;

// A string property, present when set.
#define VLD_PB_STRING(name, Name)                                                  \
public:                                                                            \
    const std::string& name() const { return name##_ ? *name##_ : emptyString(); } \
    void set##Name(std::optional<std::string> v) { name##_ = std::move(v); }       \
    bool has##Name() const { return name##_.has_value(); }                         \
                                                                                   \
private:                                                                           \
    std::optional<std::string> name##_;

// What every message of the service can do. (Its own base rather than the shared message base,
// which has no repeated embedded messages; it reads, compares and hashes by the same rules.)
class VLDProxyMessage {
public:
    virtual ~VLDProxyMessage() = default;
    // The same class with the same present fields (absent equals absent, whatever was set before).
    bool isEqual(const VLDProxyMessage& other) const;
    virtual const char* className() const = 0;
    // The encoding.
    std::vector<uint8_t> data() const;
    // Replaces the fields with those of data; false (fields undefined) for a malformed encoding.
    virtual bool readFrom(std::span<const uint8_t> data) = 0;
    virtual void writeTo(kestros::pb::Writer& writer) const = 0;
    // Present fields only, under their dictionary keys.
    virtual kestros::plist::Value dictionaryRepresentation() const = 0;
    std::string description() const;
    // What an incoming request does at the shared connection; the default only warns.
    virtual void _vld_performWithPeerStreamConnection(VLDSharedPeerStreamConnection& connection,
                                                      const kestros::lks::MessageContext& context);

protected:
    static const std::string& emptyString();
};

// A request: its type code on the proxy service (0 unless the class says otherwise).
class VLDProxyRequest : public VLDProxyMessage {
public:
    static uint16_t _VLDPBProxyRequestType() { return 0; }
    virtual uint16_t requestType() const = 0;
};

class _VLDPBProxyTCPInfoMetrics final : public VLDProxyMessage {
public:
    const char* className() const override { return "_VLDPBProxyTCPInfoMetrics"; }
    bool readFrom(std::span<const uint8_t> data) override;
    void writeTo(kestros::pb::Writer& writer) const override;
    kestros::plist::Value dictionaryRepresentation() const override;
    bool operator==(const _VLDPBProxyTCPInfoMetrics& other) const { return isEqual(other); }
    void mergeFrom(const _VLDPBProxyTCPInfoMetrics& other);
    uint32_t hash() const;

    VLD_PB_STRING(interfaceName, InterfaceName)
    VLD_PB_SCALAR(uint32_t, rttCurrent, RttCurrent)
    VLD_PB_SCALAR(uint32_t, rttSmoothed, RttSmoothed)
    VLD_PB_SCALAR(uint32_t, rttVariance, RttVariance)
    VLD_PB_SCALAR(uint32_t, rttBest, RttBest)
    VLD_PB_SCALAR(uint64_t, txPackets, TxPackets)
    VLD_PB_SCALAR(uint64_t, txBytes, TxBytes)
    VLD_PB_SCALAR(uint64_t, txRetransmitBytes, TxRetransmitBytes)
    VLD_PB_SCALAR(uint64_t, txUnacked, TxUnacked)
    VLD_PB_SCALAR(uint64_t, rxPackets, RxPackets)
    VLD_PB_SCALAR(uint64_t, rxBytes, RxBytes)
    VLD_PB_SCALAR(uint64_t, rxDuplicateBytes, RxDuplicateBytes)
    VLD_PB_SCALAR(uint64_t, rxOooBytes, RxOooBytes)
    VLD_PB_SCALAR(uint64_t, sndBandwidth, SndBandwidth)
    VLD_PB_SCALAR(uint32_t, synRetransmits, SynRetransmits)
};

class _VLDPBProxyWakeUpRequest final : public VLDProxyRequest {
public:
    static uint16_t _VLDPBProxyRequestType() { return 0; }
    uint16_t requestType() const override { return _VLDPBProxyRequestType(); }
    const char* className() const override { return "_VLDPBProxyWakeUpRequest"; }
    bool readFrom(std::span<const uint8_t> data) override;
    void writeTo(kestros::pb::Writer& writer) const override;
    kestros::plist::Value dictionaryRepresentation() const override;
    void _vld_performWithPeerStreamConnection(VLDSharedPeerStreamConnection& connection,
                                              const kestros::lks::MessageContext& context) override;
    bool operator==(const _VLDPBProxyWakeUpRequest& other) const { return isEqual(other); }

    VLD_PB_STRING(streamId, StreamId)
};

class _VLDPBProxyGetMetricsResponse;

class _VLDPBProxyGetMetricsRequest final : public VLDProxyRequest {
public:
    static uint16_t _VLDPBProxyRequestType() { return 1; }
    uint16_t requestType() const override { return _VLDPBProxyRequestType(); }
    uint16_t requestTypeCode() const { return 1; }
    using responseClass = _VLDPBProxyGetMetricsResponse;
    const char* className() const override { return "_VLDPBProxyGetMetricsRequest"; }
    bool readFrom(std::span<const uint8_t> data) override;
    void writeTo(kestros::pb::Writer& writer) const override;
    kestros::plist::Value dictionaryRepresentation() const override;
    void _vld_performWithPeerStreamConnection(VLDSharedPeerStreamConnection& connection,
                                              const kestros::lks::MessageContext& context) override;
    bool operator==(const _VLDPBProxyGetMetricsRequest& other) const { return isEqual(other); }
};

class _VLDPBProxyReestablishRequest final : public VLDProxyRequest {
public:
    static uint16_t _VLDPBProxyRequestType() { return 2; }
    uint16_t requestType() const override { return _VLDPBProxyRequestType(); }
    const char* className() const override { return "_VLDPBProxyReestablishRequest"; }
    bool readFrom(std::span<const uint8_t> data) override;
    void writeTo(kestros::pb::Writer& writer) const override;
    kestros::plist::Value dictionaryRepresentation() const override;
    void _vld_performWithPeerStreamConnection(VLDSharedPeerStreamConnection& connection,
                                              const kestros::lks::MessageContext& context) override;
    bool operator==(const _VLDPBProxyReestablishRequest& other) const { return isEqual(other); }

    VLD_PB_STRING(lastKnownStreamId, LastKnownStreamId)
};

class _VLDPBProxyGetMetricsResponse final : public VLDProxyMessage {
public:
    const char* className() const override { return "_VLDPBProxyGetMetricsResponse"; }
    bool readFrom(std::span<const uint8_t> data) override;
    void writeTo(kestros::pb::Writer& writer) const override;
    kestros::plist::Value dictionaryRepresentation() const override;
    bool operator==(const _VLDPBProxyGetMetricsResponse& other) const { return isEqual(other); }
    // Present fields of other replace these; its TCP entries are appended.
    void mergeFrom(const _VLDPBProxyGetMetricsResponse& other);
    uint32_t hash() const;

    VLD_PB_SCALAR(double, openInterval, OpenInterval)
    VLD_PB_SCALAR(double, firstByteReadInterval, FirstByteReadInterval)
    VLD_PB_SCALAR(uint32_t, attemptCount, AttemptCount)
    VLD_PB_SCALAR(uint32_t, metricsCount, MetricsCount)
    VLD_PB_SCALAR(double, pingMean, PingMean)
    VLD_PB_SCALAR(uint32_t, pingCount, PingCount)
    VLD_PB_SCALAR(uint32_t, rttCurrent, RttCurrent)
    VLD_PB_SCALAR(uint32_t, rttSmoothed, RttSmoothed)
    VLD_PB_SCALAR(uint32_t, rttVariance, RttVariance)
    VLD_PB_SCALAR(uint32_t, rttBest, RttBest)
    VLD_PB_SCALAR(uint64_t, txPackets, TxPackets)
    VLD_PB_SCALAR(uint64_t, txBytes, TxBytes)
    VLD_PB_SCALAR(uint64_t, txRetransmitBytes, TxRetransmitBytes)
    VLD_PB_SCALAR(uint64_t, txUnacked, TxUnacked)
    VLD_PB_SCALAR(uint64_t, rxPackets, RxPackets)
    VLD_PB_SCALAR(uint64_t, rxBytes, RxBytes)
    VLD_PB_SCALAR(uint64_t, rxDuplicateBytes, RxDuplicateBytes)
    VLD_PB_SCALAR(uint64_t, rxOooBytes, RxOooBytes)
    VLD_PB_SCALAR(uint64_t, sndBandwidth, SndBandwidth)
    VLD_PB_SCALAR(uint32_t, synRetransmits, SynRetransmits)
    VLD_PB_SCALAR(uint32_t, subflowCount, SubflowCount)
    VLD_PB_SCALAR(uint32_t, connectedSubflowCount, ConnectedSubflowCount)
    VLD_PB_STRING(primarySubflowIface, PrimarySubflowIface)
    VLD_PB_SCALAR(uint32_t, primarySubflowSwitchCount, PrimarySubflowSwitchCount)

public:
    const std::vector<_VLDPBProxyTCPInfoMetrics>& tcpInfoMetrics() const { return tcpInfoMetrics_; }
    void setTcpInfoMetrics(std::vector<_VLDPBProxyTCPInfoMetrics> v) { tcpInfoMetrics_ = std::move(v); }
    void addTcpInfoMetrics(_VLDPBProxyTCPInfoMetrics entry) { tcpInfoMetrics_.push_back(std::move(entry)); }
    size_t tcpInfoMetricsCount() const { return tcpInfoMetrics_.size(); }
    const _VLDPBProxyTCPInfoMetrics& tcpInfoMetricsAtIndex(size_t i) const { return tcpInfoMetrics_.at(i); }
    void clearTcpInfoMetrics() { tcpInfoMetrics_.clear(); }

private:
    std::vector<_VLDPBProxyTCPInfoMetrics> tcpInfoMetrics_;
};

#undef VLD_PB_SCALAR
#undef VLD_PB_STRING

// The type code a request class travels with.
template <class RequestClass>
uint16_t VLDProxyRequestTypeForClass() {
    return RequestClass::_VLDPBProxyRequestType();
}
// Makes an empty request of the class of an incoming type code; none for a code without one.
using VLDProxyRequestMaker = std::function<std::unique_ptr<VLDProxyRequest>()>;
VLDProxyRequestMaker VLDProxyRequestClassForType(uint16_t type);

// The response as the metrics record of the serving end's connection.
VLDConnectionMetricsPtr _vld_metrics(const _VLDPBProxyGetMetricsResponse& response);
// Fills the response from a metrics record (the serving end, on a fresh response).
void _vld_setMetrics(_VLDPBProxyGetMetricsResponse& response, const VLDConnectionMetrics& metrics);
