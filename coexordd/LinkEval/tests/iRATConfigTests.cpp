// The link-evaluation configuration: defaults, the property list read over them and the dump.
#include "coexordd/LinkEval/CXO_iRATConfig.h"

#include <fstream>

#include <gtest/gtest.h>

#include "coexordd/LinkEval/tests/LinkEvalTestSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

using namespace linkeval_testing;
namespace plist = kestros::plist;

namespace {

class iRATConfigTest : public LinkEvalTest {
protected:
    void place(const Value& policy, plist::Format format = plist::Format::Xml) {
        auto file = kestros::root::path(kCXOiRATConfigPath);
        std::filesystem::create_directories(file.parent_path());
        ASSERT_TRUE(plist::writeFile(file, Value::dictionary({{"iRATPolicy", policy}}), format));
    }
    void placeBytes(const std::string& bytes) {
        auto file = kestros::root::path(kCXOiRATConfigPath);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static Value sections(std::vector<plist::Entry> entries) { return Value::dictionary(std::move(entries)); }
};

const char* const kAbsentSections[] = {"No RTP metrics config",       "No WiFi specific config",
                                       "No LKS WiFi specific config", "No LKS Client specific config",
                                       "No Cellular specific config", "No Symtomps specific config"};

void expectDefaults(const CXO_iRATConfig& c) {
    EXPECT_EQ(c.handoverAlgorithmType(), 0);
    EXPECT_TRUE(c.handoverAlgorithmSettingDynamic());
    EXPECT_EQ(c.pingPongAvoidanceThresholdStationary(), 5000);
    EXPECT_EQ(c.pingPongAvoidanceThresholdRunning(), 200);
    EXPECT_TRUE(c.symtompsMetricsEnabled());
    EXPECT_TRUE(c.mobilityStateAwarenessEnabled());
    EXPECT_TRUE(c.qmiClientEnabled());
    EXPECT_EQ(c.minActiveWiFiSnrTh1(), 16);
    EXPECT_EQ(c.minIdleWiFiRssiTh0(), -85);
    EXPECT_EQ(c.minWiFiBeaconPerTh1(), 80);
    EXPECT_EQ(c.lksMinWiFiSnrTh1(), 5);
    EXPECT_EQ(c.lksBTMinRttTh1(), 3000);
    EXPECT_EQ(c.minSigBarTh0(), 4);
    EXPECT_EQ(c.tcpRttThreshold(), 200);
    EXPECT_EQ(c.fnkServiceType(), 0);
}

TEST_F(iRATConfigTest, WithoutAUsablePolicyEveryDefaultStands) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"no file", [] {}, "No Policy found"},
        {"not a property list", [this] { placeBytes("not a list at all"); }, "No Policy found"},
        {"empty file", [this] { placeBytes(""); }, "No Policy found"},
        {"root not a dictionary", [this] { placeBytes(R"(["iRATPolicy"])"); }, "No Policy found"},
        {"no iRATPolicy", [this] { placeBytes(R"({"Other":{}})"); }, "No iRAT specific config found"},
        {"no ActivePolicies",
         [this] { place(sections({{"WiFiMetrics", Value::dictionary({{"MinActiveWiFiRssiTh0", Value(int64_t(-75))}})}})); },
         "No iRAT active config"},
        {"ActivePolicies not a dictionary", [this] { place(sections({{"ActivePolicies", Value(int64_t(3))}})); },
         "No iRAT active config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(kestros::root::path(kCXOiRATConfigPath));
        c.arrange();
        log().clear();
        CXO_iRATConfig config;
        expectDefaults(config);
        EXPECT_TRUE(log().contains("===== Loading iRAT Configuration Policies"));
        EXPECT_TRUE(log().contains(c.message));
        EXPECT_FALSE(log().contains("Loading iRAT Configuration Policies completes."));
    }
}

TEST_F(iRATConfigTest, AnEmptyActiveSectionZeroesItsValuesAndSwitchesOptionalInputsOff) {
    place(sections({{"ActivePolicies", Value::dictionary({})}}));
    CXO_iRATConfig c;
    EXPECT_EQ(c.handoverAlgorithmType(), 0);
    EXPECT_FALSE(c.handoverAlgorithmSettingDynamic());
    for (int64_t v : {c.pingPongAvoidanceThresholdStationary(), c.pingPongAvoidanceThresholdWalking(),
                      c.pingPongAvoidanceThresholdRunning(), c.cellularStickinessThreaholdIdle(),
                      c.cellularStickinessThreaholdActive(), c.cellularStickinessThreaholdStationary(),
                      c.cellularStickinessThreaholdStationaryActive()})
        EXPECT_EQ(v, 0);
    for (bool b : {c.rtpMetricsEnabled(), c.wifiMetricsEnabled(), c.cellularMetricsEnabled(), c.symtompsMetricsEnabled(),
                   c.lksMetricsEnabled(), c.mobilityStateAwarenessEnabled(), c.qmiClientEnabled()})
        EXPECT_FALSE(b);
    // Absent further sections keep their defaults.
    EXPECT_EQ(c.minActiveWiFiSnrTh0(), 16);
    EXPECT_EQ(c.periodicReportInterval(), 40);
    for (const char* m : kAbsentSections) EXPECT_EQ(log().count(m), 1u) << m;
    EXPECT_TRUE(log().contains("===== Loading iRAT Configuration Policies completes. "));
}

TEST_F(iRATConfigTest, APresentSectionReadsEveryKeyAndAMissingOneBecomesZero) {
    place(sections({{"ActivePolicies", Value::dictionary({{"HandoverAlgorithmSettingDynamic", Value(true)},
                                                          {"QMIClientEnabled", Value(true)}})},
                    {"WiFiMetrics", Value::dictionary({{"MinActiveWiFiRssiTh0", Value(int64_t(-75))}})},
                    // The key with the extra "i" is the one read; the one without it is not.
                    {"LKSMetricsLksClient", Value::dictionary({{"LKSBTiMinRttTh1", Value(int64_t(2500))},
                                                               {"LKSWiFiMinRttTh1", Value(int64_t(4000))}})},
                    {"CellularMetrics", Value::dictionary({{"LKSBTMinRttTh1", Value(int64_t(1))}})}}));
    CXO_iRATConfig c;
    EXPECT_TRUE(c.handoverAlgorithmSettingDynamic());
    EXPECT_TRUE(c.qmiClientEnabled());
    EXPECT_FALSE(c.symtompsMetricsEnabled());
    EXPECT_FALSE(c.mobilityStateAwarenessEnabled());
    EXPECT_EQ(c.minActiveWiFiRssiTh0(), -75);
    for (int64_t v : {c.minActiveWiFiSnrTh0(), c.minActiveWiFiSnrTh1(), c.minIdleWiFiRssiTh1(), c.snrHysterisisRunning(),
                      c.minIdleWiFiCcaTh1(), c.minIdleWiFiFwTxPktLossRateTh1(), c.minWiFiBeaconPerTh0()})
        EXPECT_EQ(v, 0);
    EXPECT_EQ(c.lksBTMinRttTh1(), 2500);
    EXPECT_EQ(c.lksWiFiMinRttTh1(), 4000);
    EXPECT_EQ(c.lksBTMinPerTh1(), 0);
    EXPECT_EQ(c.minSigBarTh0(), 0);
    // Sections left out keep their defaults.
    EXPECT_EQ(c.lksMinWiFiRssiTh0(), -70);
    EXPECT_EQ(c.tcpRttThreshold(), 200);
    EXPECT_EQ(c.handoverRTThreshold(), 300);
}

TEST_F(iRATConfigTest, ValuesAreReadInEveryFormTheFileMayHold) {
    struct Case {
        const char* what;
        Value value;
        int64_t integer;
        bool flag;
    };
    const Case cases[] = {
        {"integer", Value(int64_t(-42)), -42, true},
        {"real, truncated", Value::real(12.9), 12, true},
        {"negative real, truncated", Value::real(-3.7), -3, true},
        {"huge real, clamped", Value::real(1e300), INT64_MAX, true},
        {"decimal string", Value("250"), 250, true},
        {"string of another kind", Value("12abc"), 0, false},
        {"Boolean", Value(true), 1, true},
        {"false", Value(false), 0, false},
        {"array", Value::array({Value(int64_t(1))}), 0, false},
    };
    for (plist::Format format : {plist::Format::Xml, plist::Format::Binary, plist::Format::Json}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(plist::formatName(format)) + ": " + k.what);
            if (format == plist::Format::Json && std::string(k.what).find("huge") != std::string::npos) continue;
            place(sections({{"ActivePolicies", Value::dictionary({{"PingPongAvoidanceThresholdWalking", k.value},
                                                                  {"RTPMetricsEnabled", k.value}})}}),
                  format);
            CXO_iRATConfig c;
            EXPECT_EQ(c.pingPongAvoidanceThresholdWalking(), k.integer);
            EXPECT_EQ(c.rtpMetricsEnabled(), k.flag);
        }
    }
}

TEST_F(iRATConfigTest, TheDumpPrintsEveryPropertyInItsOrderWithItsLabel) {
    place(sections({{"ActivePolicies", Value::dictionary({{"HandoverAlgorithmType", Value(int64_t(1))}})},
                    {"WiFiMetrics", Value::dictionary({{"MinIdleWiFiSnrTh1", Value(int64_t(21))}})}}));
    CXO_iRATConfig c;
    const auto lines = c.dumpLines();
    ASSERT_EQ(lines.size(), 79u);
    const std::pair<size_t, const char*> expected[] = {
        {0, "Handover Algorithm Type  : 1"},
        {1, "Handover Algorithm Type Setting Dynamic : 0"},
        {12, "Symtomps Metrics Enabled status  : 0"},
        {14, "Mobility State Use State Enabled  : 0"},
        {16, "RTP metrics reporting Period : 40"},
        {23, "Min active WiFi SNR Th0  : 0"},
        {27, "Min active WiFi CCA Th0 : 0"},
        {30, "Min idle WiFi SNR Th1  : 21"},
        {42, "Min Active WiFi Beacon Per Th0  : 0"},
        {44, "Snr Hysterisis Walking : 0"},
        {48, "Min Cellular LTE SNR Th0  : 0"},
        {49, "Min Cellular LTE RSRP Th0  : -100"},
        {56, "Transport metrics rate limiting threshold: 5000"},
        {62, "LKS Min WIFI RSSI TH0 -70"},
        {72, "LKS Periodic Reporting Timer 5000"},
        {74, "LKS BT RTT TH1  3000"},
        {78, "LKS BT PER TH1 40"},
    };
    for (const auto& [at, text] : expected) EXPECT_EQ(lines[at], text) << at;
    // The load logs the same lines, then its end.
    for (const auto& line : lines) EXPECT_TRUE(log().contains(line)) << line;
    EXPECT_FALSE(log().contains("Device Service Type"));
}

TEST_F(iRATConfigTest, WithoutAFileTheDumpPrintsEveryDefault) {
    const std::vector<std::string> golden = {
        "Handover Algorithm Type  : 0",
        "Handover Algorithm Type Setting Dynamic : 1",
        "PingPongAvoidanceThresholdStationary : 5000",
        "PingPongAvoidanceThresholdWalking : 1000",
        "PingPongAvoidanceThresholdRunning : 200",
        "CellularStickinessThreaholdIdle : 5000",
        "CellularStickinessThreaholdActive : 5000",
        "CellularStickinessThreaholdStationary : 5000",
        "CellularStickinessThreaholdStationaryActive : 5000",
        "RTP metrics Enabled status  : 1",
        "WiFi metrics enabled status : 1",
        "Cellular metrics enabled status  : 1",
        "Symtomps Metrics Enabled status  : 1",
        "LKS Metrics Enabled status  : 1",
        "Mobility State Use State Enabled  : 1",
        "QMI Client Enabled : 1",
        "RTP metrics reporting Period : 40",
        "Min handover RTP RTT Threshold  : 300",
        "Min handover rx Jitter Threshold  : 200",
        "Min handover rx Pkt Loss Threshold  : 2",
        "Min handover avg rx Pkt Loss Threshold  : 10",
        "Min Handover tx Pky Loss Threshold  : 2",
        "Min Handover nominal jitter buffer Threshold  : 1000",
        "Min active WiFi SNR Th0  : 16",
        "Min active WiFi SNR Th1  : 16",
        "Min active WiFi RSSI Th0  : -85",
        "Min active WiFi RSSI Th1  : -85",
        "Min active WiFi CCA Th0 : 20",
        "Min active WiFi CCA Th1 : 20",
        "Min idle WiFi SNR Th0  : 16",
        "Min idle WiFi SNR Th1  : 16",
        "Min idle WiFi RSSI Th0  : -85",
        "Min idle WiFi RSSI Th1  : -85",
        "Min idle WiFi CCA Th0 : 20",
        "Min idle WiFi CCA Th1 : 20",
        "Min Active WiFiTxPktLossRate Th0  : 30",
        "Min Active WiFiTxPktLossRate Th1  : 30",
        "Min Active WiFiAvgTxPktLossRateTh : 10",
        "Min Idle WiFiTxPktLossRate Th0  : 30",
        "Min Idle WiFiTxPktLossRate Th1  : 30",
        "Min Idle WiFiFwTxPktLossRate Th0  : 30",
        "Min Idle WiFiFwTxPktLossRate Th1  : 30",
        "Min Active WiFi Beacon Per Th0  : 80",
        "Min Active WiFi Beacon Per Th1  : 80",
        "Snr Hysterisis Walking : 3",
        "SNR Hysterisis Running  : 6",
        "RSSI Hysterisis Walking  : 3",
        "RSSI Hysterisis Running  : 6",
        "Min Cellular LTE SNR Th0  : 0",
        "Min Cellular LTE RSRP Th0  : -100",
        "Min Cellular LTE SNR Th1  : 0",
        "Min Cellular LTE RSRP Th1  : -100",
        "Min Cellular UMTS ECIO Th0  : -20",
        "Min Cellular UMTS ECIO Th1  : -20",
        "Min Cellular Sigal Bar Th0  : 4",
        "Min Cellular Sigal Bar Th1  : 1",
        "Transport metrics rate limiting threshold: 5000",
        "TCP Jitter threshold: 100",
        "TCP Rtt threshold: 200",
        "TCP Idle Conn Success threshold: 50",
        "TCP Active Conn Sucess threshold: 80",
        "TCP Histrocial Age of Connected link: 1",
        "LKS Min WIFI RSSI TH0 -70",
        "LKS Min WIFI RSSI TH1 -80",
        "LKS Min WIFI SNR TH0 15",
        "LKS Min WIFI SNR TH1 5",
        "LKS Min AVG TX PER TH0 0",
        "LKS Min AVG TX PER TH1 20",
        "LKS Min WIFI THROUGHPUT TH0 3",
        "LKS Min WIFI THROUGHPUT TH1 1",
        "LKS Min WIFI PHYRATE TH0 12",
        "LKS Min WIFI PHYRATE TH1 6",
        "LKS Periodic Reporting Timer 5000",
        "LKS WIFI RTT Th1 5000",
        "LKS BT RTT TH1  3000",
        "LKS WIFI PER Th1 40",
        "LKS WIFI AVG PER Th1 40",
        "LKS WIFI Mov AVG PER Th1 40",
        "LKS BT PER TH1 40",
    };
    CXO_iRATConfig c;
    EXPECT_EQ(c.dumpLines(), golden);
}

// A present Wi-Fi section replaces every one of its 25 values, a missing key by 0.
TEST_F(iRATConfigTest, APresentWiFiSectionZeroesEveryValueItLacks) {
    const auto wifiValues = [](const CXO_iRATConfig& c) {
        return std::vector<int64_t>{
            c.minActiveWiFiSnrTh0(),           c.minActiveWiFiSnrTh1(),           c.minActiveWiFiRssiTh0(),
            c.minActiveWiFiRssiTh1(),          c.minIdleWiFiSnrTh0(),             c.minIdleWiFiSnrTh1(),
            c.minIdleWiFiRssiTh0(),            c.minIdleWiFiRssiTh1(),            c.snrHysterisisWalking(),
            c.snrHysterisisRunning(),          c.rssiHysterisisWalking(),         c.rssiHysterisisRunning(),
            c.minActiveWiFiCcaTh0(),           c.minActiveWiFiCcaTh1(),           c.minIdleWiFiCcaTh0(),
            c.minIdleWiFiCcaTh1(),             c.minActiveWiFiTxPktLossRateTh0(), c.minActiveWiFiTxPktLossRateTh1(),
            c.minActiveWiFiAvgTxPktLossRateTh(), c.minIdleWiFiTxPktLossRateTh0(), c.minIdleWiFiTxPktLossRateTh1(),
            c.minIdleWiFiFwTxPktLossRateTh0(), c.minIdleWiFiFwTxPktLossRateTh1(), c.minWiFiBeaconPerTh0(),
            c.minWiFiBeaconPerTh1()};
    };
    place(sections({{"ActivePolicies", Value::dictionary({})}, {"WiFiMetrics", Value::dictionary({})}}));
    {
        CXO_iRATConfig c;
        EXPECT_EQ(wifiValues(c), std::vector<int64_t>(25, 0));
        EXPECT_FALSE(log().contains("No WiFi specific config"));
    }
    place(sections({{"ActivePolicies", Value::dictionary({})},
                    {"WiFiMetrics", Value::dictionary({{"MinActiveWiFiRssiTh0", Value(int64_t(-75))}})}}));
    CXO_iRATConfig c;
    std::vector<int64_t> expected(25, 0);
    expected[2] = -75;
    EXPECT_EQ(wifiValues(c), expected);
}

TEST_F(iRATConfigTest, TheHandoverManagerLoadsThePlacedFileAndKeepsAFixedAlgorithm) {
    place(sections({{"ActivePolicies", Value::dictionary({{"HandoverAlgorithmType", Value(int64_t(2))},
                                                          {"PingPongAvoidanceThresholdStationary", Value(int64_t(700))}})},
                    {"WiFiMetrics", Value::dictionary({{"MinIdleWiFiSnrTh1", Value(int64_t(25))}})}}));
    CXO_iRATConfig* c = manager().getiRATConfigController();
    EXPECT_TRUE(log().contains("PingPongAvoidanceThresholdStationary : 700"));
    EXPECT_TRUE(log().contains("Min idle WiFi SNR Th1  : 25"));
    EXPECT_EQ(c->minIdleWiFiSnrTh1(), 25);
    // Not dynamic (the key is missing): a subscription's algorithm does not replace it.
    onQueue([&] { manager().setHandoverAlgorithmType(0); });
    EXPECT_EQ(c->handoverAlgorithmType(), 2);
}

}  // namespace
