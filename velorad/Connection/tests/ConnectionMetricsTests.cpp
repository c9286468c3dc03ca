// Ping round trips, connection metrics records, their TCP statistics and their flat dictionary.
#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ExpectAssertion.h"
#include "velorad/Connection/VLDConnectionMetrics.h"
#include "velorad/Connection/VLDConnectionMetricsUtilities.h"
#include "velorad/Connection/VLDConnectionTCPInfoMetricsUtilities.h"
#include "velorad/Connection/VLDPingInfo.h"

namespace {

using namespace kestros;

class ConnectionMetricsTest : public kestros::testing::DeviceTest {};

TEST_F(ConnectionMetricsTest, PingMeanIsTheRunningMeanOfAnsweredRoundTrips) {
    VLDPingInfo p;
    p.markPingSentWithIndex(1);
    p.markPingSentWithIndex(2);
    clock().advance(std::chrono::milliseconds(100));
    p.markPongReceivedWithIndex(1);
    p.markPongReceivedWithIndex(1);  // answered already
    p.markPongReceivedWithIndex(5);  // never sent
    EXPECT_EQ(p.pingCount(), 1);
    EXPECT_EQ(p.numberOfUnacknowledgedPings(), 1u);
    clock().advance(std::chrono::milliseconds(200));
    p.markPongReceivedWithIndex(2);  // 0.3 s after it went out
    EXPECT_EQ(p.pingCount(), 2);
    EXPECT_NEAR(p.avgPingTime(), 0.2, 1e-9);

    p.markPingSentWithIndex(3);
    const VLDPingInfo c = p.copy();
    EXPECT_EQ(c.pingCount(), 2);
    EXPECT_NEAR(c.avgPingTime(), 0.2, 1e-9);
    EXPECT_EQ(c.numberOfUnacknowledgedPings(), 0u);
    EXPECT_EQ(p.numberOfUnacknowledgedPings(), 1u);
    VLDPingInfo assigned;
    assigned.markPingSentWithIndex(8);
    assigned = p;
    EXPECT_EQ(assigned.numberOfUnacknowledgedPings(), 0u);
    EXPECT_EQ(assigned.pingCount(), 2);
}

TEST_F(ConnectionMetricsTest, RepeatedPingIdentifierStartsItsRoundTripOver) {
    VLDPingInfo p;
    p.markPingSentWithIndex(4);
    clock().advance(std::chrono::seconds(5));
    p.markPingSentWithIndex(4);
    clock().advance(std::chrono::milliseconds(50));
    p.markPongReceivedWithIndex(4);
    EXPECT_NEAR(p.avgPingTime(), 0.05, 1e-9);
}

net::TcpInfo sampleTcpInfo() {
    net::TcpInfo t;
    t.rttCurrent = 31;
    t.rttSmoothed = 30;
    t.rttVariance = 4;
    t.rttBest = 22;
    t.packetsSent = 12;
    t.bytesSent = 5000000000ull;  // over 32 bits
    t.bytesRetransmitted = 10;
    t.bytesUnacked = 20;
    t.packetsReceived = 9;
    t.bytesReceived = 4294967296ull;
    t.duplicateBytesReceived = 1;
    t.outOfOrderBytesReceived = 2;
    t.sendBandwidth = 800000;
    t.synRetransmits = 2;
    return t;
}

TEST_F(ConnectionMetricsTest, TCPRecordKeepsEveryFieldWhole) {
    const auto t = sampleTcpInfo();
    auto m = VLDConnectionTCPInfoMetricsCreate(std::string("en0"), &t);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->interfaceName(), "en0");
    EXPECT_EQ(m->bytesSent(), 5000000000ull);
    EXPECT_EQ(m->bytesReceived(), 4294967296ull);
    EXPECT_EQ(m->rttBest(), 22u);
    EXPECT_EQ(m->synRetransmits(), 2);
    const std::string d = m->description();
    EXPECT_EQ(d.rfind("<VLDConnectionTCPInfoMetrics: ", 0), 0u);
    EXPECT_NE(d.find("> {interfaceName = en0, rttCurrent = 31, rttSmoothed = 30, rttVariance = 4, rttBest = 22, "
                     "packetsSent = 12, bytesSent = 5000000000, bytesRetransmitted = 10, bytesUnacked = 20, "
                     "packetsReceived = 9, bytesReceived = 4294967296, duplicateBytesReceived = 1, "
                     "outOfOrderBytesReceived = 2, sendBandwidth = 800000, synRetransmits = 2}"),
              std::string::npos)
        << d;
}

TEST_F(ConnectionMetricsTest, TCPRecordNeedsInterfaceAndKernelRecord) {
    const auto t = sampleTcpInfo();
    EXPECT_TRUE(kestros::testing::failsAssertion([&] { VLDConnectionTCPInfoMetricsCreate(std::nullopt, &t); },
                                        "Invalid parameter not satisfying: interfaceName != nil"));
    EXPECT_TRUE(kestros::testing::failsAssertion([&] { VLDConnectionTCPInfoMetricsCreate(std::string("en0"), nullptr); },
                                        "Invalid parameter not satisfying: tcpInfo != NULL"));
}

TEST_F(ConnectionMetricsTest, FillingFromAStreamSetsOnlyWhatItReports) {
    VLDConnectionMetrics m;
    m.setSubflowCount(9);
    net::StreamTcpStatistics plain;
    m.setConnectionMetricsFromStream(plain);
    EXPECT_FALSE(m.tcpInfoMetricsByInterfaceName());
    EXPECT_FALSE(m.subflowCount());
    EXPECT_FALSE(m.connectedSubflowCount());
    EXPECT_FALSE(m.primarySubflowInterfaceName());
    EXPECT_FALSE(m.subflowSwitchCounts());

    net::StreamTcpStatistics multipath;
    multipath.tcpInfoByInterfaceName = {{"en0", sampleTcpInfo()}, {"pdp_ip0", sampleTcpInfo()}};
    multipath.multipath = net::MultipathStatistics{2, 1, "en0", {{"en0", 3}}};
    m.setConnectionMetricsFromStream(multipath);
    ASSERT_TRUE(m.tcpInfoMetricsByInterfaceName());
    EXPECT_EQ(m.tcpInfoMetricsByInterfaceName()->size(), 2u);
    EXPECT_EQ(m.tcpInfoMetricsByInterfaceName()->at("pdp_ip0")->interfaceName(), "pdp_ip0");
    EXPECT_EQ(m.subflowCount(), 2u);
    EXPECT_EQ(m.connectedSubflowCount(), 1u);
    EXPECT_EQ(m.primarySubflowInterfaceName(), "en0");
    EXPECT_EQ(m.subflowSwitchCounts(), (std::map<std::string, uint64_t>{{"en0", 3}}));
}

TEST_F(ConnectionMetricsTest, DictionaryHoldsPresentValuesUnderTheirKeys) {
    EXPECT_EQ(VLDConnectionMetricsCopyDictionary(nullptr).size(), 0u);

    VLDConnectionMetrics m;
    m.setTimeUntilOpen(0.5);
    m.setAttemptCount(2);
    m.setPingCount(3);
    const auto t = sampleTcpInfo();
    auto partial = std::make_shared<const VLDConnectionTCPInfoMetrics>(
        std::string("awdl0"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1, 2, 3, 4, 5, 6, 7, 8, 9,
        std::nullopt);
    m.setTCPInfoMetricsByInterfaceName(
        VLDTCPInfoMetricsByInterfaceName{{"en0", VLDConnectionTCPInfoMetricsCreate(std::string("en0"), &t)},
                                         {"awdl0", partial}});
    m.setSubflowSwitchCounts(std::map<std::string, uint64_t>{{"en0", 4}});
    m.setConnectionMethod("Pipenel");
    m.setConnectionEdgeID("Peer");
    m.setConnectionMethodHistory(std::vector<std::string>{"A", "B", "C"});
    const plist::Value d = VLDConnectionMetricsCopyDictionary(&m);

    EXPECT_EQ(d.getDouble("openTime"), 0.5);
    EXPECT_FALSE(d.get("firstByteTime"));
    EXPECT_EQ(d.getUInt("attemptCount"), 2u);
    EXPECT_EQ(d.getInt("pingCount"), 3);
    EXPECT_EQ(d.getUInt("bytesSent.en0"), 5000000000ull);
    EXPECT_EQ(d.getUInt("rttCurrent.en0"), 31u);
    EXPECT_EQ(d.getUInt("synRetransmits.en0"), 2u);
    for (const char* k : {"rttCurrent.awdl0", "rttSmoothed.awdl0", "rttVariance.awdl0", "rttBest.awdl0",
                          "synRetransmits.awdl0"})
        EXPECT_FALSE(d.get(k)) << k;
    EXPECT_EQ(d.getUInt("packetsSent.awdl0"), 1u);
    EXPECT_EQ(d.getUInt("subflowSwitchCount.en0"), 4u);
    EXPECT_EQ(d.getInt("ConnectionMethod.Pipenel"), 1);
    EXPECT_EQ(d.getInt("ConnectionEdgeId.Peer"), 1);
    EXPECT_EQ(d.getInt("ConnectionFallbackFrom.AToB"), 1);
    EXPECT_EQ(d.getInt("ConnectionFallbackFrom.BToC"), 1);
    EXPECT_FALSE(d.get("ConnectionFallbackFrom.AToC"));

    VLDConnectionMetrics single;
    single.setConnectionMethodHistory(std::vector<std::string>{"A"});
    EXPECT_EQ(VLDConnectionMetricsCopyDictionary(&single).size(), 0u);
}

TEST_F(ConnectionMetricsTest, DictionaryNamesEveryScalarItCarries) {
    VLDConnectionMetrics m;
    m.setTimeUntilOpen(0.25);
    m.setTimeUntilFirstByteRead(0.75);
    m.setAttemptCount(3);
    m.setMetricsCount(4);
    m.setMeanPing(0.125);
    m.setPingCount(5);
    m.setSubflowCount(2);
    m.setConnectedSubflowCount(1);
    m.setPrimarySubflowInterfaceName("pdp_ip0");
    const plist::Value d = VLDConnectionMetricsCopyDictionary(&m);
    EXPECT_EQ(d.getDouble("openTime"), 0.25);
    EXPECT_EQ(d.getDouble("firstByteTime"), 0.75);
    EXPECT_EQ(d.getUInt("attemptCount"), 3u);
    EXPECT_EQ(d.getUInt("metricsCount"), 4u);
    EXPECT_EQ(d.getDouble("meanPing"), 0.125);
    EXPECT_EQ(d.getInt("pingCount"), 5);
    EXPECT_EQ(d.getUInt("subflowCount"), 2u);
    EXPECT_EQ(d.getUInt("connectedSubflowCount"), 1u);
    EXPECT_EQ(d.getString("primarySubflowInterfaceName"), "pdp_ip0");
}

}  // namespace
