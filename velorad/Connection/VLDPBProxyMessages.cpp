/*
 * Encodes, decodes, merges, hashes and describes the protobuf messages that peers exchange about a
 * stream connection, and converts the metrics response to and from VLDConnectionMetrics. A type
 * code selects the maker of a request, readFrom fills the object, and
 * _vld_performWithPeerStreamConnection hands it to the matching handler of the connection. Reading
 * runs through readFields, which passes each key to the message's own lambda, where a FieldReader
 * decodes the value or marks a wire type mismatch. The TCP statistics go through templates shared
 * by the per-interface record and the response, so a change to one statistic has to be made in all
 * of those templates.
 */
#include "velorad/Connection/VLDPBProxyMessages.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "kestros/af/AFLog.h"
#include "kestros/base/Strings.h"
#include "kestros/lks/ProtobufCodec.h"
#include "velorad/Connection/VLDConnectionTCPInfoMetricsUtilities.h"
#include "velorad/Connection/VLDSharedPeerStreamConnection.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::pb::Reader;
using kestros::pb::WireType;
using kestros::pb::Writer;
using kestros::plist::Dictionary;
using kestros::plist::Value;

namespace {

// One field read at a time. A known field that came with another wire type is skipped like an
// unknown one (as every peer message reads); truncation or bad text fails the message.
struct FieldReader {
    Reader& r;
    uint8_t wire;
    // Tells readFields why a read method answered false: when set, the wire type differed and
    // nothing was consumed; when clear, the data itself was bad.
    bool mismatched = false;

    // Must run before any read, because a mismatch has to leave the value in place for readFields
    // to skip by its real wire type.
    bool expect(uint8_t want) {
        mismatched = wire != want;
        return !mismatched;
    }
    bool varint(uint64_t& out) {
        if (!expect(kestros::pb::kWireVarint)) return false;
        out = r.readVarint();
        return !r.hasError();
    }
    // Calls the setter only after a complete varint was read, so a truncated one is not stored.
    // With T as uint32_t, 4294967301 is stored as 5.
    template <class T, class Setter>
    bool scalar(Setter set) {
        uint64_t v = 0;
        if (!varint(v)) return false;
        set(static_cast<T>(v));  // a wider value keeps its low bits, as every reader does
        return true;
    }
    template <class Setter>
    bool real(Setter set) {
        // Doubles travel as fixed 64-bit values. The reader's error state is checked before the
        // setter so that a truncated value is not stored.
        if (!expect(kestros::pb::kWireFixed64)) return false;
        const double d = r.readDouble();
        if (r.hasError()) return false;
        set(d);
        return true;
    }
    bool bytes(std::span<const uint8_t>& out) {
        if (!expect(kestros::pb::kWireLengthDelimited)) return false;
        out = r.readLengthDelimited();
        return !r.hasError();
    }
    template <class Setter>
    bool text(Setter set) {
        std::span<const uint8_t> b;
        if (!bytes(b)) return false;
        std::string s(b.begin(), b.end());
        // Invalid UTF-8 answers false with mismatched still clear, which readFields takes as a
        // failure of the whole message and not as a field to skip.
        if (!kestros::strings::isValidUtf8(s)) return false;
        set(std::move(s));
        return true;
    }
};

// Runs field for every key; unknown numbers (field answers nullopt) and known ones of another wire
// type are skipped by their wire type. An end-group key ends the message, as it does for every
// peer message.
template <class Field>
bool readFields(std::span<const uint8_t> data, Field field) {
    Reader r(data);
    while (r.hasMoreData()) {
        uint32_t number = 0;
        uint8_t wire = 0;
        if (!r.readKey(number, wire)) return false;
        if (wire == kestros::pb::kWireEndGroup) break;
        FieldReader f{r, wire};
        std::optional<bool> known = field(number, f);
        // Three outcomes meet here. nullopt is an unknown number, and false with mismatched set is
        // a known number with another wire type; both still have their value unread, so skip must
        // consume it before the next key. False with mismatched clear is real damage and ends the
        // read below.
        if (!known || (!*known && f.mismatched)) {
            if (!r.skip(number, wire)) return false;
            continue;
        }
        if (!*known) return false;
    }
    return !r.hasError();
}

// The fourteen statistics shared by the per-interface message and the older response fields.
template <class M>
std::optional<bool> readStatistic(M& m, uint32_t number, FieldReader& f) {
    // The numbers are the wire format and must match writeStatistics. The response's readFrom
    // comes here from its default case, so its own numbers (1 to 6, 50 to 53, 60) must stay apart
    // from these.
    switch (number) {
        case 10: return f.scalar<uint32_t>([&](uint32_t v) { m.setRttCurrent(v); });
        case 11: return f.scalar<uint32_t>([&](uint32_t v) { m.setRttSmoothed(v); });
        case 12: return f.scalar<uint32_t>([&](uint32_t v) { m.setRttVariance(v); });
        case 13: return f.scalar<uint32_t>([&](uint32_t v) { m.setRttBest(v); });
        case 20: return f.scalar<uint64_t>([&](uint64_t v) { m.setTxPackets(v); });
        case 21: return f.scalar<uint64_t>([&](uint64_t v) { m.setTxBytes(v); });
        case 22: return f.scalar<uint64_t>([&](uint64_t v) { m.setTxRetransmitBytes(v); });
        case 23: return f.scalar<uint64_t>([&](uint64_t v) { m.setTxUnacked(v); });
        case 30: return f.scalar<uint64_t>([&](uint64_t v) { m.setRxPackets(v); });
        case 31: return f.scalar<uint64_t>([&](uint64_t v) { m.setRxBytes(v); });
        case 32: return f.scalar<uint64_t>([&](uint64_t v) { m.setRxDuplicateBytes(v); });
        case 33: return f.scalar<uint64_t>([&](uint64_t v) { m.setRxOooBytes(v); });
        case 40: return f.scalar<uint64_t>([&](uint64_t v) { m.setSndBandwidth(v); });
        case 41: return f.scalar<uint32_t>([&](uint32_t v) { m.setSynRetransmits(v); });
        default: return std::nullopt;
    }
}

// The has flag decides, not the value, so a statistic that was set to 0 still goes to the writer.
// A fixed order of fields matters because isEqual compares the encoded bytes.
template <class M>
void writeStatistics(const M& m, Writer& w) {
    if (m.hasRttCurrent()) w.writeUInt32(10, m.rttCurrent());
    if (m.hasRttSmoothed()) w.writeUInt32(11, m.rttSmoothed());
    if (m.hasRttVariance()) w.writeUInt32(12, m.rttVariance());
    if (m.hasRttBest()) w.writeUInt32(13, m.rttBest());
    if (m.hasTxPackets()) w.writeUInt64(20, m.txPackets());
    if (m.hasTxBytes()) w.writeUInt64(21, m.txBytes());
    if (m.hasTxRetransmitBytes()) w.writeUInt64(22, m.txRetransmitBytes());
    if (m.hasTxUnacked()) w.writeUInt64(23, m.txUnacked());
    if (m.hasRxPackets()) w.writeUInt64(30, m.rxPackets());
    if (m.hasRxBytes()) w.writeUInt64(31, m.rxBytes());
    if (m.hasRxDuplicateBytes()) w.writeUInt64(32, m.rxDuplicateBytes());
    if (m.hasRxOooBytes()) w.writeUInt64(33, m.rxOooBytes());
    if (m.hasSndBandwidth()) w.writeUInt64(40, m.sndBandwidth());
    if (m.hasSynRetransmits()) w.writeUInt32(41, m.synRetransmits());
}

template <class M>
void describeStatistics(const M& m, Dictionary& d) {
    if (m.hasRttCurrent()) d.set("rtt_current", Value(m.rttCurrent()));
    if (m.hasRttSmoothed()) d.set("rtt_smoothed", Value(m.rttSmoothed()));
    if (m.hasRttVariance()) d.set("rtt_variance", Value(m.rttVariance()));
    if (m.hasRttBest()) d.set("rtt_best", Value(m.rttBest()));
    if (m.hasTxPackets()) d.set("tx_packets", Value(m.txPackets()));
    if (m.hasTxBytes()) d.set("tx_bytes", Value(m.txBytes()));
    if (m.hasTxRetransmitBytes()) d.set("tx_retransmit_bytes", Value(m.txRetransmitBytes()));
    if (m.hasTxUnacked()) d.set("tx_unacked", Value(m.txUnacked()));
    if (m.hasRxPackets()) d.set("rx_packets", Value(m.rxPackets()));
    if (m.hasRxBytes()) d.set("rx_bytes", Value(m.rxBytes()));
    if (m.hasRxDuplicateBytes()) d.set("rx_duplicate_bytes", Value(m.rxDuplicateBytes()));
    if (m.hasRxOooBytes()) d.set("rx_ooo_bytes", Value(m.rxOooBytes()));
    if (m.hasSndBandwidth()) d.set("snd_bandwidth", Value(m.sndBandwidth()));
    if (m.hasSynRetransmits()) d.set("syn_retransmits", Value(m.synRetransmits()));
}

// Present values of from overwrite those in to, and absent ones leave to as it was. With current
// 10 and smoothed 20 in to, and only smoothed 30 in from, to ends with 10 and 30.
template <class M>
void mergeStatistics(M& to, const M& from) {
    if (from.hasRttCurrent()) to.setRttCurrent(from.rttCurrent());
    if (from.hasRttSmoothed()) to.setRttSmoothed(from.rttSmoothed());
    if (from.hasRttVariance()) to.setRttVariance(from.rttVariance());
    if (from.hasRttBest()) to.setRttBest(from.rttBest());
    if (from.hasTxPackets()) to.setTxPackets(from.txPackets());
    if (from.hasTxBytes()) to.setTxBytes(from.txBytes());
    if (from.hasTxRetransmitBytes()) to.setTxRetransmitBytes(from.txRetransmitBytes());
    if (from.hasTxUnacked()) to.setTxUnacked(from.txUnacked());
    if (from.hasRxPackets()) to.setRxPackets(from.rxPackets());
    if (from.hasRxBytes()) to.setRxBytes(from.rxBytes());
    if (from.hasRxDuplicateBytes()) to.setRxDuplicateBytes(from.rxDuplicateBytes());
    if (from.hasRxOooBytes()) to.setRxOooBytes(from.rxOooBytes());
    if (from.hasSndBandwidth()) to.setSndBandwidth(from.sndBandwidth());
    if (from.hasSynRetransmits()) to.setSynRetransmits(from.synRetransmits());
}

// The hash of every peer message: the exclusive-or of each present value times the factor (the
// low 32 bits of the value) and of each text's hash.
constexpr uint32_t kHashFactor = 2654435761u;
// The product wraps at 32 bits: a value of 2 contributes 1013904226, and 0 contributes nothing.
// Since exclusive-or ignores order, the sequence of calls does not affect the result.
void mix(uint32_t& h, uint64_t v) { h ^= static_cast<uint32_t>(v) * kHashFactor; }
// std::hash promises equal results only within one run of the program, so a message hash must not
// be stored or sent to the peer.
void mixText(uint32_t& h, const std::string& s) { h ^= static_cast<uint32_t>(std::hash<std::string_view>{}(s)); }

// Absent statistics are left out, in step with the encoding, so messages that isEqual accepts also
// hash alike. The reverse does not hold: an equal hash does not prove equal messages.
template <class M>
void hashStatistics(const M& m, uint32_t& h) {
    if (m.hasRttCurrent()) mix(h, m.rttCurrent());
    if (m.hasRttSmoothed()) mix(h, m.rttSmoothed());
    if (m.hasRttVariance()) mix(h, m.rttVariance());
    if (m.hasRttBest()) mix(h, m.rttBest());
    if (m.hasTxPackets()) mix(h, m.txPackets());
    if (m.hasTxBytes()) mix(h, m.txBytes());
    if (m.hasTxRetransmitBytes()) mix(h, m.txRetransmitBytes());
    if (m.hasTxUnacked()) mix(h, m.txUnacked());
    if (m.hasRxPackets()) mix(h, m.rxPackets());
    if (m.hasRxBytes()) mix(h, m.rxBytes());
    if (m.hasRxDuplicateBytes()) mix(h, m.rxDuplicateBytes());
    if (m.hasRxOooBytes()) mix(h, m.rxOooBytes());
    if (m.hasSndBandwidth()) mix(h, m.sndBandwidth());
    if (m.hasSynRetransmits()) mix(h, m.synRetransmits());
}

// Caps where a plain cast would wrap: 4294967296 becomes 4294967295 and not 0, so a huge counter
// does not reach the peer as a small one.
uint32_t clamped32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }

}  // namespace

// ---- base

std::vector<uint8_t> VLDProxyMessage::data() const {
    Writer w;
    writeTo(w);
    return w.take();
}

// The class name is needed because different classes can encode to the same bytes, for example a
// wake-up and a re-establish request that carry the same text in field 1.
bool VLDProxyMessage::isEqual(const VLDProxyMessage& other) const {
    // The encoding holds exactly the present fields, in field order.
    return std::string_view(className()) == other.className() && data() == other.data();
}

std::string VLDProxyMessage::description() const {
    return fmt::format("<{}: {}> {}", className(), fmt::ptr(this), dictionaryRepresentation().description());
}

// The string is allocated once and never freed, so a reference to it stays valid even while static
// objects are destroyed at exit.
const std::string& VLDProxyMessage::emptyString() {
    static const std::string* empty = new std::string;
    return *empty;
}

// Fallback for a message class without its own override: it logs and leaves the connection alone.
// The three request classes replace it with a call to their handler.
void VLDProxyMessage::_vld_performWithPeerStreamConnection(VLDSharedPeerStreamConnection&,
                                                           const kestros::lks::MessageContext&) {
    AFLog(4, AFLogContext::Proxy, "-[VEZaduvuv(VLDPeerStreamConnection) _vld_performWithPeerStreamConnection:context:]");
}

// ---- per-interface statistics

bool _VLDPBProxyTCPInfoMetrics::readFrom(std::span<const uint8_t> data) {
    *this = _VLDPBProxyTCPInfoMetrics();
    // The object is emptied before this, so fields from an earlier read do not survive. After a
    // failure the fields decoded up to that point stay set, so a caller must not rely on the
    // object when the answer is false. The name is tried first and other numbers go to the shared
    // statistics.
    return readFields(data, [this](uint32_t number, FieldReader& f) -> std::optional<bool> {
        if (number == 1) return f.text([this](std::string s) { setInterfaceName(std::move(s)); });
        return readStatistic(*this, number, f);
    });
}

void _VLDPBProxyTCPInfoMetrics::writeTo(Writer& w) const {
    if (hasInterfaceName()) w.writeString(1, interfaceName());
    writeStatistics(*this, w);
}

Value _VLDPBProxyTCPInfoMetrics::dictionaryRepresentation() const {
    Dictionary d;
    if (hasInterfaceName()) d.set("interface_name", Value(interfaceName()));
    describeStatistics(*this, d);
    return d;
}

// Does not compare interface names: a different name in other replaces this one, along with the
// statistics that other carries.
void _VLDPBProxyTCPInfoMetrics::mergeFrom(const _VLDPBProxyTCPInfoMetrics& other) {
    if (other.hasInterfaceName()) setInterfaceName(other.interfaceName());
    mergeStatistics(*this, other);
}

uint32_t _VLDPBProxyTCPInfoMetrics::hash() const {
    uint32_t h = 0;
    if (hasInterfaceName()) mixText(h, interfaceName());
    hashStatistics(*this, h);
    return h;
}

// ---- requests

bool _VLDPBProxyWakeUpRequest::readFrom(std::span<const uint8_t> data) {
    *this = _VLDPBProxyWakeUpRequest();
    // Field 1 is the one known number. Others answer nullopt and are skipped, so a peer may add
    // fields without breaking this reader.
    return readFields(data, [this](uint32_t number, FieldReader& f) -> std::optional<bool> {
        if (number == 1) return f.text([this](std::string s) { setStreamId(std::move(s)); });
        return std::nullopt;
    });
}

void _VLDPBProxyWakeUpRequest::writeTo(Writer& w) const {
    if (hasStreamId()) w.writeString(1, streamId());
}

Value _VLDPBProxyWakeUpRequest::dictionaryRepresentation() const {
    Dictionary d;
    if (hasStreamId()) d.set("stream_id", Value(streamId()));
    return d;
}

// Lets a caller work with the base class alone: the virtual call reaches the concrete message,
// which picks the handler that takes its own type.
void _VLDPBProxyWakeUpRequest::_vld_performWithPeerStreamConnection(VLDSharedPeerStreamConnection& connection,
                                                                    const kestros::lks::MessageContext& context) {
    // A request without a stream id is logged as "(null)" and still handed on, so the handler has
    // to allow for a missing id.
    AFLog(6, AFLogContext::Proxy, "-[_VLDPBProxyWakeUpRequest(VLDPeerStreamConnection) "
          "_vld_performWithPeerStreamConnection:context:] {}", hasStreamId() ? streamId() : "(null)");
    connection._handleWakeUpMessage(*this, context);
}

// No field is defined, but the data is still walked key by key, so truncated input fails here as
// it does for other messages. Nothing is reset beforehand because no field is kept.
bool _VLDPBProxyGetMetricsRequest::readFrom(std::span<const uint8_t> data) {
    return readFields(data, [](uint32_t, FieldReader&) -> std::optional<bool> { return std::nullopt; });
}

void _VLDPBProxyGetMetricsRequest::writeTo(Writer&) const {}

Value _VLDPBProxyGetMetricsRequest::dictionaryRepresentation() const { return Dictionary(); }

void _VLDPBProxyGetMetricsRequest::_vld_performWithPeerStreamConnection(VLDSharedPeerStreamConnection& connection,
                                                                        const kestros::lks::MessageContext& context) {
    AFLog(6, AFLogContext::Proxy,
          "-[_VLDPBProxyGetMetricsRequest(VLDPeerStreamConnection) _vld_performWithPeerStreamConnection:context:]");
    connection._handleGetMetricsMessage(*this, context);
}

bool _VLDPBProxyReestablishRequest::readFrom(std::span<const uint8_t> data) {
    *this = _VLDPBProxyReestablishRequest();
    return readFields(data, [this](uint32_t number, FieldReader& f) -> std::optional<bool> {
        if (number == 1) return f.text([this](std::string s) { setLastKnownStreamId(std::move(s)); });
        return std::nullopt;
    });
}

void _VLDPBProxyReestablishRequest::writeTo(Writer& w) const {
    if (hasLastKnownStreamId()) w.writeString(1, lastKnownStreamId());
}

Value _VLDPBProxyReestablishRequest::dictionaryRepresentation() const {
    Dictionary d;
    if (hasLastKnownStreamId()) d.set("last_known_stream_id", Value(lastKnownStreamId()));
    return d;
}

void _VLDPBProxyReestablishRequest::_vld_performWithPeerStreamConnection(VLDSharedPeerStreamConnection& connection,
                                                                         const kestros::lks::MessageContext& context) {
    AFLog(6, AFLogContext::Proxy,
          "-[_VLDPBProxyReestablishRequest(VLDPeerStreamConnection) _vld_performWithPeerStreamConnection:context:]");
    // The last known stream id may be absent here, and the request is handed on all the same.
    connection._handleReestablishMessage(*this, context);
}

// ---- metrics response

bool _VLDPBProxyGetMetricsResponse::readFrom(std::span<const uint8_t> data) {
    *this = _VLDPBProxyGetMetricsResponse();
    return readFields(data, [this](uint32_t number, FieldReader& f) -> std::optional<bool> {
        switch (number) {
            case 1: return f.real([this](double v) { setOpenInterval(v); });
            case 2: return f.real([this](double v) { setFirstByteReadInterval(v); });
            case 3: return f.scalar<uint32_t>([this](uint32_t v) { setAttemptCount(v); });
            case 4: return f.scalar<uint32_t>([this](uint32_t v) { setMetricsCount(v); });
            case 5: return f.real([this](double v) { setPingMean(v); });
            case 6: return f.scalar<uint32_t>([this](uint32_t v) { setPingCount(v); });
            case 50: return f.scalar<uint32_t>([this](uint32_t v) { setSubflowCount(v); });
            case 51: return f.scalar<uint32_t>([this](uint32_t v) { setConnectedSubflowCount(v); });
            case 52: return f.text([this](std::string s) { setPrimarySubflowIface(std::move(s)); });
            case 53: return f.scalar<uint32_t>([this](uint32_t v) { setPrimarySubflowSwitchCount(v); });
            // One nested record per occurrence, appended in the order received. If the nested read
            // fails, mismatched is still clear and the whole response fails; a field 60 with
            // another wire type is merely skipped.
            case 60: {
                std::span<const uint8_t> bytes;
                if (!f.bytes(bytes)) return false;
                _VLDPBProxyTCPInfoMetrics entry;
                if (!entry.readFrom(bytes)) return false;
                addTcpInfoMetrics(std::move(entry));
                return true;
            }
            default: return readStatistic(*this, number, f);
        }
    });
}

void _VLDPBProxyGetMetricsResponse::writeTo(Writer& w) const {
    if (hasOpenInterval()) w.writeDouble(1, openInterval());
    if (hasFirstByteReadInterval()) w.writeDouble(2, firstByteReadInterval());
    if (hasAttemptCount()) w.writeUInt32(3, attemptCount());
    if (hasMetricsCount()) w.writeUInt32(4, metricsCount());
    if (hasPingMean()) w.writeDouble(5, pingMean());
    if (hasPingCount()) w.writeUInt32(6, pingCount());
    writeStatistics(*this, w);
    if (hasSubflowCount()) w.writeUInt32(50, subflowCount());
    if (hasConnectedSubflowCount()) w.writeUInt32(51, connectedSubflowCount());
    if (hasPrimarySubflowIface()) w.writeString(52, primarySubflowIface());
    if (hasPrimarySubflowSwitchCount()) w.writeUInt32(53, primarySubflowSwitchCount());
    // Each record is encoded by itself first, since its byte length must stand before its content.
    for (const auto& entry : tcpInfoMetrics_) w.writeBytes(60, entry.data());
}

Value _VLDPBProxyGetMetricsResponse::dictionaryRepresentation() const {
    Dictionary d;
    if (hasOpenInterval()) d.set("open_interval", Value(openInterval()));
    if (hasFirstByteReadInterval()) d.set("first_byte_read_interval", Value(firstByteReadInterval()));
    if (hasAttemptCount()) d.set("attempt_count", Value(attemptCount()));
    if (hasMetricsCount()) d.set("metrics_count", Value(metricsCount()));
    if (hasPingMean()) d.set("ping_mean", Value(pingMean()));
    if (hasPingCount()) d.set("ping_count", Value(pingCount()));
    describeStatistics(*this, d);
    if (hasSubflowCount()) d.set("subflow_count", Value(subflowCount()));
    if (hasConnectedSubflowCount()) d.set("connected_subflow_count", Value(connectedSubflowCount()));
    if (hasPrimarySubflowIface()) d.set("primary_subflow_iface", Value(primarySubflowIface()));
    if (hasPrimarySubflowSwitchCount()) d.set("primary_subflow_switch_count", Value(primarySubflowSwitchCount()));
    if (!tcpInfoMetrics_.empty()) {
        std::vector<Value> entries;
        for (const auto& entry : tcpInfoMetrics_) entries.push_back(entry.dictionaryRepresentation());
        d.set("tcp_info_metrics", Value::array(std::move(entries)));
    }
    return d;
}

void _VLDPBProxyGetMetricsResponse::mergeFrom(const _VLDPBProxyGetMetricsResponse& o) {
    if (o.hasOpenInterval()) setOpenInterval(o.openInterval());
    if (o.hasFirstByteReadInterval()) setFirstByteReadInterval(o.firstByteReadInterval());
    if (o.hasAttemptCount()) setAttemptCount(o.attemptCount());
    if (o.hasMetricsCount()) setMetricsCount(o.metricsCount());
    if (o.hasPingMean()) setPingMean(o.pingMean());
    if (o.hasPingCount()) setPingCount(o.pingCount());
    mergeStatistics(*this, o);
    if (o.hasSubflowCount()) setSubflowCount(o.subflowCount());
    if (o.hasConnectedSubflowCount()) setConnectedSubflowCount(o.connectedSubflowCount());
    if (o.hasPrimarySubflowIface()) setPrimarySubflowIface(o.primarySubflowIface());
    if (o.hasPrimarySubflowSwitchCount()) setPrimarySubflowSwitchCount(o.primarySubflowSwitchCount());
    // Records are appended without matching interface names, so merging two responses that both
    // hold a record for "en0" leaves two of them. _vld_metrics then keeps the last.
    for (const auto& entry : o.tcpInfoMetrics_) addTcpInfoMetrics(entry);
}

uint32_t _VLDPBProxyGetMetricsResponse::hash() const {
    uint32_t h = 0;
    // Takes the bit pattern because converting a negative, NaN or very large double to uint64_t
    // would be undefined.
    if (hasOpenInterval()) mix(h, std::bit_cast<uint64_t>(openInterval()));
    if (hasFirstByteReadInterval()) mix(h, std::bit_cast<uint64_t>(firstByteReadInterval()));
    if (hasAttemptCount()) mix(h, attemptCount());
    if (hasMetricsCount()) mix(h, metricsCount());
    if (hasPingMean()) mix(h, std::bit_cast<uint64_t>(pingMean()));
    if (hasPingCount()) mix(h, pingCount());
    hashStatistics(*this, h);
    if (hasSubflowCount()) mix(h, subflowCount());
    if (hasConnectedSubflowCount()) mix(h, connectedSubflowCount());
    if (hasPrimarySubflowIface()) mixText(h, primarySubflowIface());
    if (hasPrimarySubflowSwitchCount()) mix(h, primarySubflowSwitchCount());
    // The order of the records does not change the hash, although isEqual tells different orders
    // apart.
    for (const auto& entry : tcpInfoMetrics_) h ^= entry.hash();
    return h;
}

// ---- type codes

VLDProxyRequestMaker VLDProxyRequestClassForType(uint16_t type) {
    // A code outside 0 to 2 gives a null maker, which the caller has to test for before calling
    // it.
    switch (type) {
        case 0: return [] { return std::make_unique<_VLDPBProxyWakeUpRequest>(); };
        case 1: return [] { return std::make_unique<_VLDPBProxyGetMetricsRequest>(); };
        case 2: return [] { return std::make_unique<_VLDPBProxyReestablishRequest>(); };
        default: return nullptr;
    }
}

// ---- metrics conversion

VLDConnectionMetricsPtr _vld_metrics(const _VLDPBProxyGetMetricsResponse& r) {
    // Copies present fields only, so that a value the peer did not send is not turned into 0.
    auto m = std::make_shared<VLDConnectionMetrics>();
    if (r.hasOpenInterval()) m->setTimeUntilOpen(r.openInterval());
    if (r.hasFirstByteReadInterval()) m->setTimeUntilFirstByteRead(r.firstByteReadInterval());
    if (r.hasAttemptCount()) m->setAttemptCount(r.attemptCount());
    if (r.hasMetricsCount()) m->setMetricsCount(r.metricsCount());
    if (r.hasPingCount()) m->setPingCount(r.pingCount());
    if (r.hasPingMean()) m->setMeanPing(r.pingMean());
    if (r.hasSubflowCount()) m->setSubflowCount(r.subflowCount());
    if (r.hasConnectedSubflowCount()) m->setConnectedSubflowCount(r.connectedSubflowCount());
    if (r.hasPrimarySubflowIface()) m->setPrimarySubflowInterfaceName(r.primarySubflowIface());
    if (r.hasPrimarySubflowSwitchCount())
        m->setSubflowSwitchCounts(std::map<std::string, uint64_t>{{"primary", r.primarySubflowSwitchCount()}});
    // Per-interface records win over the older fields, which are consulted only when the list is
    // empty. A list whose records all lack a name gives an empty map, without falling back to the
    // older fields.
    if (r.tcpInfoMetricsCount() > 0) {
        VLDTCPInfoMetricsByInterfaceName byName;
        for (const auto& entry : r.tcpInfoMetrics()) {
            auto record = VLDConnectionTCPInfoMetricsCreateWithProtocolBufferProxy(&entry);
            // A record without a name cannot be told apart from the others: it is left out.
            if (!record->interfaceName()) continue;
            // A later record with the same name replaces the earlier one.
            byName[*record->interfaceName()] = record;
        }
        m->setTCPInfoMetricsByInterfaceName(byName);
    } else if (auto legacy = VLDConnectionTCPInfoMetricsCreateWithLegacyProtocolBufferProxy(&r)) {
        // The response's own statistics describe one interface, so the map gets a single entry.
        // The converted record must carry an interface name, because that name becomes the key.
        m->setTCPInfoMetricsByInterfaceName(VLDTCPInfoMetricsByInterfaceName{{*legacy->interfaceName(), legacy}});
    }
    return m;
}

// Fills the response from local metrics. Values missing in m leave r as it is and records are
// appended, so r should start empty unless its content is to be kept. Counts pass through
// clamped32 because the message fields are 32 bits wide.
void _vld_setMetrics(_VLDPBProxyGetMetricsResponse& r, const VLDConnectionMetrics& m) {
    if (m.timeUntilOpen()) r.setOpenInterval(*m.timeUntilOpen());
    if (m.timeUntilFirstByteRead()) r.setFirstByteReadInterval(*m.timeUntilFirstByteRead());
    if (m.attemptCount()) r.setAttemptCount(clamped32(*m.attemptCount()));
    if (m.metricsCount()) r.setMetricsCount(clamped32(*m.metricsCount()));
    // This count is signed, so it is raised to 0 before the cast; otherwise -1 would become a huge
    // unsigned value and be sent as 4294967295.
    if (m.pingCount()) r.setPingCount(clamped32(static_cast<uint64_t>(std::max<int64_t>(*m.pingCount(), 0))));
    if (m.meanPing()) r.setPingMean(*m.meanPing());
    if (m.subflowCount()) r.setSubflowCount(clamped32(*m.subflowCount()));
    if (m.connectedSubflowCount()) r.setConnectedSubflowCount(clamped32(*m.connectedSubflowCount()));
    // The switch count is looked up under the primary interface's own name and left out when there
    // is no primary name or no entry for it. Counts of other interfaces are not sent.
    if (const auto& primary = m.primarySubflowInterfaceName()) {
        r.setPrimarySubflowIface(*primary);
        if (const auto& switches = m.subflowSwitchCounts()) {
            if (auto it = switches->find(*primary); it != switches->end())
                r.setPrimarySubflowSwitchCount(clamped32(it->second));
        }
    }
    // Null records are passed over. With exactly one interface the record goes out twice, as a
    // field 60 entry and in the older statistics fields; _vld_metrics reads the entry and ignores
    // the copy. With two or more, the older fields are not filled, as they have room for one
    // interface only.
    if (const auto& byName = m.tcpInfoMetricsByInterfaceName()) {
        for (const auto& [name, record] : *byName) {
            if (record) r.addTcpInfoMetrics(*VLDConnectionTCPInfoMetricsCreateProtocolBufferProxy(record.get()));
        }
        // Older phones read only the single-interface fields.
        if (byName->size() == 1 && byName->begin()->second)
            VLDConnectionTCPInfoMetricsConfigureLegacyProtocolBufferProxy(byName->begin()->second.get(), &r);
    }
}
