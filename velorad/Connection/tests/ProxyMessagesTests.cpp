// The proxy service's messages on the wire and the TCP statistics they carry: exact encodings,
// readers that skip what they do not know and refuse what is broken, the type codes, and the
// conversions between the metrics response, the metrics record and the kernel's TCP record.
#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "kestros/base/Assert.h"
#include "kestros/lks/ProtobufCodec.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Connection/VLDConnectionTCPInfoMetricsUtilities.h"
#include "velorad/Connection/VLDPBProxyMessages.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in the order given, so a test can spell out a message field by field.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Encodes one length-delimited field: key, length, characters. The length is written as a single
// byte, which is a valid varint only up to 127, so keep the strings short. For example, key 0x0A
// with "S-1" gives 0x0A 0x03 'S' '-' '1'.
Bytes text(uint8_t key, const std::string& s) {
    Bytes out = {key, uint8_t(s.size())};
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Only the name and the smoothed round-trip time are present; every other statistic of the entry
// stays absent, which matters for the hash and equality checks.
_VLDPBProxyTCPInfoMetrics entry(const std::string& name, uint32_t rtt) {
    _VLDPBProxyTCPInfoMetrics e;
    e.setInterfaceName(name);
    e.setRttSmoothed(rtt);
    return e;
}

class ProxyMessagesTest : public kestros::testing::DeviceTest {};

// ---- TCP statistics of one interface

TEST_F(ProxyMessagesTest, ARecordFromTheKernelHasAllFourteenValuesAndTheCallersName) {
    // All fourteen values differ, so a getter wired to the wrong source field cannot pass by
    // coincidence. Keep them distinct when changing them.
    kestros::net::TcpInfo k;
    k.rttCurrent = 31;
    k.rttSmoothed = 32;
    k.rttVariance = 4;
    k.rttBest = 20;
    k.packetsSent = 10;
    k.bytesSent = 5000;
    k.bytesRetransmitted = 100;
    k.bytesUnacked = 7;
    k.packetsReceived = 11;
    k.bytesReceived = 6000;
    k.duplicateBytesReceived = 1;
    k.outOfOrderBytesReceived = 2;
    k.sendBandwidth = 800000;
    k.synRetransmits = 255;
    auto r = VLDConnectionTCPInfoMetricsCreate(std::string("en0"), &k);
    EXPECT_EQ(r->interfaceName(), "en0");
    EXPECT_EQ(r->rttCurrent(), 31u);
    EXPECT_EQ(r->bytesUnacked(), 7u);
    EXPECT_EQ(r->sendBandwidth(), 800000u);
    EXPECT_EQ(r->synRetransmits(), 255u);

    // Name and kernel record are both required. Leaving out either is a programming error that
    // asserts, not a case that returns an empty record.
    EXPECT_THROW(VLDConnectionTCPInfoMetricsCreate(std::nullopt, &k), kestros::AssertionFailure);
    EXPECT_THROW(VLDConnectionTCPInfoMetricsCreate(std::string("en0"), nullptr), kestros::AssertionFailure);
}

TEST_F(ProxyMessagesTest, OnlyPresentStatisticsTravelAndComeBack) {
    _VLDPBProxyTCPInfoMetrics m;
    m.setRttSmoothed(42);
    // A key is the field number times 8 plus the wire type. Field 11 gives 88 = 0x58 in one byte;
    // field 21 gives 168, which needs two, 0xA8 0x01. The value 300 = 44 + 2 * 128 becomes 0xAC
    // 0x02.
    m.setTxBytes(300);
    // Field 11 = 42, field 21 = 300: nothing else on the wire.
    EXPECT_EQ(m.data(), (Bytes{0x58, 42, 0xA8, 0x01, 0xAC, 0x02}));

    // The record uses other names for the same statistics, txBytes becoming bytesSent. What the
    // message lacks must arrive as absent, not as 0, or a missing measurement would look like a
    // real one.
    auto record = VLDConnectionTCPInfoMetricsCreateWithProtocolBufferProxy(&m);
    EXPECT_FALSE(record->interfaceName());
    EXPECT_EQ(record->rttSmoothed(), 42u);
    EXPECT_EQ(record->bytesSent(), 300u);
    EXPECT_FALSE(record->rttCurrent());
    EXPECT_FALSE(record->packetsSent());
    EXPECT_FALSE(record->synRetransmits());

    // Converting back must not invent fields either; equality with the source covers both the
    // values and which of them are present.
    auto back = VLDConnectionTCPInfoMetricsCreateProtocolBufferProxy(record.get());
    EXPECT_TRUE(*back == m);
    // A field marked absent no longer counts, whatever value it kept.
    _VLDPBProxyTCPInfoMetrics other = m;
    other.setRttBest(9);
    EXPECT_FALSE(other == m);
    other.setHasRttBest(false);
    EXPECT_TRUE(other == m);
    EXPECT_FALSE(back->hasRttCurrent());
    EXPECT_EQ(back->dictionaryRepresentation().description(),
              m.dictionaryRepresentation().description());
}

TEST_F(ProxyMessagesTest, SynRetransmitsAbove255PassThroughTheMessageForm) {
    _VLDPBProxyTCPInfoMetrics m;
    m.setInterfaceName("pdp_ip0");
    // 300 does not fit in one byte. Narrowing anywhere on the way through the encoding, the record
    // or the way back would turn it into 300 - 256 = 44.
    m.setSynRetransmits(300);
    _VLDPBProxyTCPInfoMetrics read;
    ASSERT_TRUE(read.readFrom(m.data()));
    auto record = VLDConnectionTCPInfoMetricsCreateWithProtocolBufferProxy(&read);
    EXPECT_EQ(record->synRetransmits(), 300u);
    EXPECT_EQ(VLDConnectionTCPInfoMetricsCreateProtocolBufferProxy(record.get())->synRetransmits(), 300u);
}

TEST_F(ProxyMessagesTest, TheOlderFormGivesNoneWithoutTcpFieldsAndADefaultRecordWithAny) {
    _VLDPBProxyGetMetricsResponse none;
    // An attempt count is not a TCP statistic, so the response is not empty and still yields no
    // record. Callers have to expect null here.
    none.setAttemptCount(2);
    EXPECT_EQ(VLDConnectionTCPInfoMetricsCreateWithLegacyProtocolBufferProxy(&none), nullptr);

    _VLDPBProxyGetMetricsResponse one;
    // A single TCP field is enough for a record. It gets the fixed name "default", and the
    // statistics not in the response stay absent.
    one.setRxOooBytes(17);
    auto r = VLDConnectionTCPInfoMetricsCreateWithLegacyProtocolBufferProxy(&one);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->interfaceName(), "default");
    EXPECT_EQ(r->outOfOrderBytesReceived(), 17u);
    EXPECT_FALSE(r->bytesSent());

    // Filling the older form leaves fields the record lacks as they were.
    _VLDPBProxyGetMetricsResponse filled;
    filled.setTxBytes(5);
    VLDConnectionTCPInfoMetricsConfigureLegacyProtocolBufferProxy(r.get(), &filled);
    EXPECT_EQ(filled.rxOooBytes(), 17u);
    EXPECT_EQ(filled.txBytes(), 5u);
    EXPECT_FALSE(filled.hasRttBest());
    // The target is required even when the record is valid.
    EXPECT_THROW(VLDConnectionTCPInfoMetricsConfigureLegacyProtocolBufferProxy(r.get(), nullptr),
                 kestros::AssertionFailure);
}

// ---- the requests

TEST_F(ProxyMessagesTest, RequestsEncodeExactlyAndWithoutTheirStringToNothing) {
    // An unset string is left out entirely, not written as a field of length 0, so the encoding
    // has no bytes at all.
    _VLDPBProxyWakeUpRequest wake;
    EXPECT_TRUE(wake.data().empty());
    wake.setStreamId("S-1");
    EXPECT_EQ(wake.data(), text(0x0A, "S-1"));
    EXPECT_EQ(wake.dictionaryRepresentation().getString("stream_id"), "S-1");

    // This request has no bytes in its body, and the other two have none either while their string
    // is unset. The type code, not the body, is therefore what tells the three apart.
    EXPECT_TRUE(_VLDPBProxyGetMetricsRequest().data().empty());
    EXPECT_EQ(_VLDPBProxyGetMetricsRequest().requestTypeCode(), 1);

    _VLDPBProxyReestablishRequest re;
    EXPECT_TRUE(re.data().empty());
    re.setLastKnownStreamId("S-0");
    EXPECT_EQ(re.data(), text(0x0A, "S-0"));
    EXPECT_EQ(re.dictionaryRepresentation().getString("last_known_stream_id"), "S-0");
    EXPECT_NE(re.description().find("last_known_stream_id"), std::string::npos);
}

TEST_F(ProxyMessagesTest, TypeCodesNameTheirClassesAndCodesAbove2NoClass) {
    EXPECT_EQ(VLDProxyRequestTypeForClass<_VLDPBProxyWakeUpRequest>(), 0);
    EXPECT_EQ(VLDProxyRequestTypeForClass<_VLDPBProxyGetMetricsRequest>(), 1);
    EXPECT_EQ(VLDProxyRequestTypeForClass<_VLDPBProxyReestablishRequest>(), 2);
    // The base class answers 0 as well, the same code as the wake-up request, so a 0 by itself
    // does not prove that a class is the wake-up request.
    EXPECT_EQ(VLDProxyRequestTypeForClass<VLDProxyRequest>(), 0);
    // The position in this array is the type code, so the order must match the codes.
    const char* names[] = {"_VLDPBProxyWakeUpRequest", "_VLDPBProxyGetMetricsRequest", "_VLDPBProxyReestablishRequest"};
    for (uint16_t t = 0; t < 3; ++t) {
        // The lookup returns a factory, not an instance. Each object it makes must report the code
        // it was looked up by, which ties the two directions of the mapping together.
        auto make = VLDProxyRequestClassForType(t);
        ASSERT_TRUE(make);
        EXPECT_STREQ(make()->className(), names[t]);
        EXPECT_EQ(make()->requestType(), t);
    }
    // 3 is the first code without a class and 0xFFFF the largest a 16-bit code can hold; both give
    // an empty factory that must not be called.
    EXPECT_FALSE(VLDProxyRequestClassForType(3));
    EXPECT_FALSE(VLDProxyRequestClassForType(0xFFFF));
}

TEST_F(ProxyMessagesTest, ReadersSkipUnknownFieldsAndRefuseBrokenEncodings) {
    // A field is skipped by the size its wire type implies, so the reader stays in step with the
    // data. 0x98 0x06 is 24 + 6 * 128 = 792, field 99 as a varint; 0x91 0x06 is 785, field 98 as
    // eight fixed bytes. 0x0C is an end-group key and ends reading successfully, so "S-3" behind
    // it is never seen. Field number 0, a key whose continuation bit has no next byte, and a
    // string of 5 with 2 bytes left are refused.
    struct Case {
        const char* what;
        Bytes data;
        bool reads;
        std::optional<std::string> id;  // when it reads
    } cases[] = {
        {"unknown varint, fixed64 and string before the id",
         concat({{0x98, 0x06, 0x05}, {0x91, 0x06, 1, 2, 3, 4, 5, 6, 7, 8}, text(0x1A, "zz"), text(0x0A, "S-2")}), true,
         "S-2"},
        {"the id twice: the last one holds", concat({text(0x0A, "S-1"), text(0x0A, "S-2")}), true, "S-2"},
        {"truncated string", {0x0A, 0x05, 'S', '-'}, false, {}},
        {"id with the wrong wire type is skipped", concat({{0x08, 0x01}, text(0x0A, "S-2")}), true, "S-2"},
        {"id alone with the wrong wire type", {0x09, 1, 2, 3, 4, 5, 6, 7, 8}, true, std::nullopt},
        {"an end-group key ends the message", concat({text(0x0A, "S-2"), {0x0C}, text(0x0A, "S-3")}), true, "S-2"},
        {"an end-group key first", concat({{0x0C}, text(0x0A, "S-3")}), true, std::nullopt},
        {"id not UTF-8", {0x0A, 0x02, 0xC3, 0x28}, false, {}},
        {"field number 0", {0x02, 0x00}, false, {}},
        {"key cut off", {0x80}, false, {}},
    };
    for (const auto& c : cases) {
        _VLDPBProxyWakeUpRequest m;
        EXPECT_EQ(m.readFrom(c.data), c.reads) << c.what;
        // After a refused read only the result is checked; what the message then holds is not part
        // of the contract tested here.
        if (!c.reads) continue;
        EXPECT_EQ(m.hasStreamId(), bool(c.id)) << c.what;
        if (c.id) {
            EXPECT_EQ(m.streamId(), *c.id) << c.what;
        }
    }
    // In the response, a known statistic of another wire type is skipped and the rest reads; an
    // end-group inside an entry ends only that entry.
    _VLDPBProxyGetMetricsResponse r;
    // 0x52 is field 10 as a string of one byte, where a number is expected, so it is skipped. 0x18
    // 0x04 sets the attempt count. 0xE2 0x03 is 482 = 60 * 8 + 2, an entry of four bytes: 0x58
    // 0x1E is field 11 = 30, 0x0C ends the entry, and the last 0x58, a key without a value, would
    // break it if it were still read.
    ASSERT_TRUE(r.readFrom(concat({{0x52, 0x01, 0x07}, {0x18, 0x04}, {0xE2, 0x03, 0x04, 0x58, 0x1E, 0x0C, 0x58}})));
    EXPECT_FALSE(r.hasRttCurrent());
    EXPECT_EQ(r.attemptCount(), 4u);
    ASSERT_EQ(r.tcpInfoMetricsCount(), 1u);
    EXPECT_EQ(r.tcpInfoMetricsAtIndex(0).rttSmoothed(), 30u);
}

// The hash of every peer message: each present value times 2654435761 (low 32 bits) and each
// text's hash, joined by exclusive-or, so the order of fields does not matter and equal messages
// hash alike.
TEST_F(ProxyMessagesTest, HashesJoinThePresentValuesLikeEveryPeerMessage) {
    // The products are meant to wrap around in 32 bits; unsigned arithmetic makes that well
    // defined.
    constexpr uint32_t K = 2654435761u;
    auto textHash = [](const std::string& s) { return uint32_t(std::hash<std::string_view>{}(s)); };
    // A double enters by the low half of its bit pattern, not by its numeric value. Short binary
    // fractions have zeros there: 0.25 is 0x3FD0000000000000 and adds nothing, while 0.1 does.
    auto low = [](double d) { return uint32_t(std::bit_cast<uint64_t>(d)); };
    // The hash is weaker than equality. Two fields holding 5 give 5K ^ 5K = 0, a field present as
    // 0 also adds 0, and 2^32 + 3 counts as 3. A hash of 0 therefore does not mean an empty
    // message, and differing messages may share one.
    struct Case {
        const char* what;
        std::function<void(_VLDPBProxyTCPInfoMetrics&)> fill;
        uint32_t expected;
    } cases[] = {
        {"nothing present", [](auto&) {}, 0},
        {"one value", [](auto& m) { m.setRttSmoothed(30); }, 30u * K},
        {"a value present as 0", [](auto& m) { m.setRttBest(0); }, 0},
        {"the name and a value", [](auto& m) {
             m.setInterfaceName("en0");
             m.setRttBest(7);
         }, textHash("en0") ^ (7u * K)},
        {"two equal values cancel", [](auto& m) {
             m.setRttCurrent(5);
             m.setRttBest(5);
         }, 0},
        {"a wide value by its low 32 bits", [](auto& m) { m.setTxPackets((uint64_t(1) << 32) + 3); }, 3u * K},
    };
    for (const auto& c : cases) {
        _VLDPBProxyTCPInfoMetrics m;
        c.fill(m);
        EXPECT_EQ(m.hash(), c.expected) << c.what;
    }
    _VLDPBProxyGetMetricsResponse r;
    r.setPingMean(0.1);
    r.setAttemptCount(2);
    r.setPrimarySubflowIface("en0");
    r.addTcpInfoMetrics(entry("pdp_ip0", 80));
    // An entry's own hash is joined as it is, without another multiplication. 0.1 is used for the
    // mean because its low bits are not zero, so dropping the double from the hash would be
    // noticed.
    EXPECT_EQ(r.hash(), (low(0.1) * K) ^ (2u * K) ^ textHash("en0") ^ entry("pdp_ip0", 80).hash());
}

// ---- the metrics response

TEST_F(ProxyMessagesTest, AResponseRoundTripsWithDoublesInOrderAndAppendsEntries) {
    _VLDPBProxyGetMetricsResponse r;
    r.setOpenInterval(0.25);
    r.setFirstByteReadInterval(0.5);
    r.setAttemptCount(2);
    r.setPingMean(0.031);
    r.setSubflowCount(2);
    r.setPrimarySubflowIface("en0");
    r.addTcpInfoMetrics(entry("en0", 30));
    r.addTcpInfoMetrics(entry("pdp_ip0", 80));
    const Bytes wire = r.data();
    // Field 1 first, as a little-endian double.
    ASSERT_GE(wire.size(), 9u);
    // Key 0x09 is field 1 with wire type 1, eight fixed bytes. They occupy positions 1 to 8, least
    // significant first, so position 8 holds the sign and the top exponent bits.
    EXPECT_EQ(wire[0], 0x09);
    EXPECT_EQ(wire[8], 0x3F);  // 0.25 = 0x3FD0000000000000
    _VLDPBProxyGetMetricsResponse read;
    ASSERT_TRUE(read.readFrom(wire));
    EXPECT_TRUE(read == r);
    // The two intervals, 0.25 and 0.5, contribute nothing to the hash, so it is the equality check
    // above that vouches for them.
    EXPECT_EQ(read.hash(), r.hash());
    EXPECT_EQ(read.tcpInfoMetricsCount(), 2u);
    EXPECT_EQ(read.tcpInfoMetricsAtIndex(1).interfaceName(), "pdp_ip0");
    EXPECT_EQ(read.dictionaryRepresentation().getArray("tcp_info_metrics")->size(), 2u);

    // Merging treats scalars and entries differently. A scalar is replaced only if the source has
    // it, so the metrics count of 9 survives and the open interval arrives; entries are appended,
    // giving 1 + 2 = 3.
    _VLDPBProxyGetMetricsResponse merged;
    merged.setMetricsCount(9);
    merged.addTcpInfoMetrics(entry("awdl0", 5));
    merged.mergeFrom(read);
    EXPECT_EQ(merged.metricsCount(), 9u);
    EXPECT_EQ(merged.openInterval(), 0.25);
    EXPECT_EQ(merged.tcpInfoMetricsCount(), 3u);

    // A broken entry breaks the whole response.
    Bytes broken = wire;
    // The outer length of 3 is correct. Only inside the entry does a string claim 5 bytes with 1
    // left, so the failure has to be passed up from the nested reader.
    broken.insert(broken.end(), {0xE2, 0x03, 0x03, 0x0A, 0x05, 'a'});
    EXPECT_FALSE(read.readFrom(broken));
}

TEST_F(ProxyMessagesTest, AResponseBecomesMetricsWithPerInterfaceRecordsOverTheOlderFields) {
    // Entries win over the older fields: with both present no "default" record appears, and the
    // older fields are used only if there are no entries. A record is filed by interface name, so
    // one without a name has no place, and a repeated name keeps a single record.
    struct Case {
        const char* what;
        std::vector<_VLDPBProxyTCPInfoMetrics> entries;
        bool legacy;
        std::vector<std::string> names;
    } cases[] = {
        {"two entries and older fields", {entry("en0", 30), entry("pdp_ip0", 80)}, true, {"en0", "pdp_ip0"}},
        {"older fields only", {}, true, {"default"}},
        {"a later entry of one name replaces the earlier", {entry("en0", 30), entry("en0", 35)}, false, {"en0"}},
        {"an entry without a name is left out", {entry("en0", 30), _VLDPBProxyTCPInfoMetrics()}, false, {"en0"}},
        {"nothing", {}, false, {}},
    };
    for (const auto& c : cases) {
        _VLDPBProxyGetMetricsResponse r;
        for (const auto& e : c.entries) r.addTcpInfoMetrics(e);
        if (c.legacy) r.setRttCurrent(11);
        auto m = _vld_metrics(r);
        // Without any record the whole map is absent rather than empty, so callers must test for
        // it before looking inside.
        if (c.names.empty()) {
            EXPECT_FALSE(m->tcpInfoMetricsByInterfaceName()) << c.what;
            continue;
        }
        ASSERT_TRUE(m->tcpInfoMetricsByInterfaceName()) << c.what;
        std::vector<std::string> names;
        // Names are collected in the map's own iteration order, and the expected lists have to
        // follow that order.
        for (const auto& [name, record] : *m->tcpInfoMetricsByInterfaceName()) names.push_back(name);
        EXPECT_EQ(names, c.names) << c.what;
    }
    _VLDPBProxyGetMetricsResponse r;
    r.addTcpInfoMetrics(entry("en0", 30));
    r.addTcpInfoMetrics(entry("en0", 35));
    // The name alone cannot show which duplicate was kept; the value 35 instead of 30 proves it
    // was the later one.
    EXPECT_EQ(_vld_metrics(r)->tcpInfoMetricsByInterfaceName()->at("en0")->rttSmoothed(), 35u);
}

TEST_F(ProxyMessagesTest, AResponseCarriesTheScalarsAndTheSwitchCountUnderPrimary) {
    // Every scalar has a value of its own, so two fields crossed in the conversion would be
    // caught.
    _VLDPBProxyGetMetricsResponse r;
    r.setOpenInterval(1.5);
    r.setFirstByteReadInterval(1.75);
    r.setAttemptCount(3);
    r.setMetricsCount(4);
    r.setPingCount(5);
    r.setPingMean(0.02);
    r.setSubflowCount(2);
    r.setConnectedSubflowCount(1);
    r.setPrimarySubflowIface("en0");
    r.setPrimarySubflowSwitchCount(6);
    auto m = _vld_metrics(r);
    EXPECT_EQ(m->timeUntilOpen(), 1.5);
    EXPECT_EQ(m->timeUntilFirstByteRead(), 1.75);
    EXPECT_EQ(m->attemptCount(), 3u);
    EXPECT_EQ(m->metricsCount(), 4u);
    EXPECT_EQ(m->pingCount(), 5);
    EXPECT_EQ(m->meanPing(), 0.02);
    EXPECT_EQ(m->subflowCount(), 2u);
    EXPECT_EQ(m->connectedSubflowCount(), 1u);
    EXPECT_EQ(m->primarySubflowInterfaceName(), "en0");
    // The count is filed under the literal key "primary", although the interface name "en0" is
    // known from the same response.
    EXPECT_EQ(m->subflowSwitchCounts(), (std::map<std::string, uint64_t>{{"primary", 6}}));
    // An interval missing from the response stays absent; it does not become 0, which would read
    // as an instant open.
    EXPECT_FALSE(_vld_metrics(_VLDPBProxyGetMetricsResponse())->timeUntilOpen());
}

// The constructor takes the fourteen statistics by position after the name. Here only the smoothed
// round-trip time, second, and the bytes sent, sixth, are present; a shifted argument would still
// compile, so count carefully when editing.
VLDConnectionTCPInfoMetricsPtr record(const std::string& name, uint32_t rtt) {
    return std::make_shared<const VLDConnectionTCPInfoMetrics>(name, std::nullopt, rtt, std::nullopt, std::nullopt,
                                                                 std::nullopt, 1000u, std::nullopt, std::nullopt,
                                                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                                 std::nullopt, std::nullopt);
}

TEST_F(ProxyMessagesTest, MetricsFillEntriesAndTheOlderFieldsOnlyForOneInterface) {
    VLDConnectionMetrics one;
    // With a single interface the same numbers are written twice, as an entry and in the older
    // fields, so a reader that knows only the older form still gets them. The absent current
    // round-trip time stays absent there too.
    one.setTCPInfoMetricsByInterfaceName(VLDTCPInfoMetricsByInterfaceName{{"en0", record("en0", 30)}});
    _VLDPBProxyGetMetricsResponse r1;
    _vld_setMetrics(r1, one);
    ASSERT_EQ(r1.tcpInfoMetricsCount(), 1u);
    EXPECT_EQ(r1.tcpInfoMetricsAtIndex(0).interfaceName(), "en0");
    EXPECT_TRUE(r1.hasRttSmoothed());
    EXPECT_EQ(r1.rttSmoothed(), 30u);
    EXPECT_EQ(r1.txBytes(), 1000u);
    EXPECT_FALSE(r1.hasRttCurrent());

    // The older fields have room for one set of statistics and cannot say which of two interfaces
    // it belongs to, so they are left out and only the entries are written.
    VLDConnectionMetrics two;
    two.setTCPInfoMetricsByInterfaceName(
        VLDTCPInfoMetricsByInterfaceName{{"en0", record("en0", 30)}, {"pdp_ip0", record("pdp_ip0", 80)}});
    _VLDPBProxyGetMetricsResponse r2;
    _vld_setMetrics(r2, two);
    EXPECT_EQ(r2.tcpInfoMetricsCount(), 2u);
    EXPECT_FALSE(r2.hasRttSmoothed());
    EXPECT_FALSE(r2.hasTxBytes());
}

TEST_F(ProxyMessagesTest, TheSwitchCountGoesOnlyWithItsPrimaryInterface) {
    // The count is looked up under the primary interface's own name: with "en0" as primary, a
    // count for "pdp_ip0" is ignored. Without a primary neither field is written, even though a
    // count exists. This differs from reading, where _vld_metrics files the count under "primary".
    struct Case {
        const char* what;
        std::optional<std::string> primary;
        std::map<std::string, uint64_t> switches;
        bool field52, field53;
    } cases[] = {
        {"primary with a count", "en0", {{"en0", 4}}, true, true},
        {"primary without a count", "en0", {{"pdp_ip0", 4}}, true, false},
        {"no primary", std::nullopt, {{"en0", 4}}, false, false},
    };
    for (const auto& c : cases) {
        VLDConnectionMetrics m;
        m.setPrimarySubflowInterfaceName(c.primary);
        m.setSubflowSwitchCounts(c.switches);
        m.setAttemptCount(uint64_t(1) << 40);  // wider than the field: it saturates
        _VLDPBProxyGetMetricsResponse r;
        _vld_setMetrics(r, m);
        EXPECT_EQ(r.hasPrimarySubflowIface(), c.field52) << c.what;
        EXPECT_EQ(r.hasPrimarySubflowSwitchCount(), c.field53) << c.what;
        if (c.field53) {
            EXPECT_EQ(r.primarySubflowSwitchCount(), 4u);
        }
        // Cutting 2^40 to 32 bits would give 0, which looks like no attempts at all; the largest
        // value at least stays large.
        EXPECT_EQ(r.attemptCount(), UINT32_MAX);
    }
}

}  // namespace
