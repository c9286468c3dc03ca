#include "coexordd/LinkEval/CXO_iRATConfig.h"

#include <charconv>
#include <cstring>

#include "coexordd/Coex/CXN_Logging.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"

using kestros::plist::Value;

// One property: its section and key (no key: a switch that a present section turns off), where it
// is kept, its default and the label the dump prints it with.
struct CXO_iRATConfig::Field {
    const char* section;
    const char* key;
    const char* name;
    int64_t CXO_iRATConfig::*integer;
    bool CXO_iRATConfig::*flag;
    int64_t defaultValue;
    const char* label;

    // In the order the loader reads them.
    static const std::vector<Field>& all();
    static const Field* named(std::string_view name);
};

namespace {

constexpr const char* kActive = "ActivePolicies";
constexpr const char* kRTP = "RTPMetrics";
constexpr const char* kWiFi = "WiFiMetrics";
constexpr const char* kLKSWiFi = "LKSWiFiMetrics";
constexpr const char* kLKSClient = "LKSMetricsLksClient";
constexpr const char* kCellular = "CellularMetrics";
constexpr const char* kSymptoms = "SymtompsMetrics";

struct Section {
    const char* name;
    const char* absent;
};
// The sections after "ActivePolicies", in the order they are read.
constexpr Section kFurtherSections[] = {
    {kRTP, "No RTP metrics config"},         {kWiFi, "No WiFi specific config"},
    {kLKSWiFi, "No LKS WiFi specific config"}, {kLKSClient, "No LKS Client specific config"},
    {kCellular, "No Cellular specific config"}, {kSymptoms, "No Symtomps specific config"},
};

// The order of the dump, by property name.
constexpr const char* kDumpOrder[] = {
    "handoverAlgorithmType", "handoverAlgorithmSettingDynamic", "pingPongAvoidanceThresholdStationary",
    "pingPongAvoidanceThresholdWalking", "pingPongAvoidanceThresholdRunning", "cellularStickinessThreaholdIdle",
    "cellularStickinessThreaholdActive", "cellularStickinessThreaholdStationary",
    "cellularStickinessThreaholdStationaryActive", "rtpMetricsEnabled", "wifiMetricsEnabled", "cellularMetricsEnabled",
    "symtompsMetricsEnabled", "lksMetricsEnabled", "mobilityStateAwarenessEnabled", "qmiClientEnabled",
    "periodicReportInterval", "handoverRTThreshold", "handoverRxJitterThreshold", "handoverRxPktLossThreshold",
    "handoverAvgRxPktLossThreshold", "handoverTxPktLossThreshold", "handoverNominalJitterBufferThreshold",
    "minActiveWiFiSnrTh0", "minActiveWiFiSnrTh1", "minActiveWiFiRssiTh0", "minActiveWiFiRssiTh1",
    "minActiveWiFiCcaTh0", "minActiveWiFiCcaTh1", "minIdleWiFiSnrTh0", "minIdleWiFiSnrTh1", "minIdleWiFiRssiTh0",
    "minIdleWiFiRssiTh1", "minIdleWiFiCcaTh0", "minIdleWiFiCcaTh1", "minActiveWiFiTxPktLossRateTh0",
    "minActiveWiFiTxPktLossRateTh1", "minActiveWiFiAvgTxPktLossRateTh", "minIdleWiFiTxPktLossRateTh0",
    "minIdleWiFiTxPktLossRateTh1", "minIdleWiFiFwTxPktLossRateTh0", "minIdleWiFiFwTxPktLossRateTh1",
    "minWiFiBeaconPerTh0", "minWiFiBeaconPerTh1", "snrHysterisisWalking", "snrHysterisisRunning",
    "rssiHysterisisWalking", "rssiHysterisisRunning", "minSNRTh0", "minRSRPTh0", "minSNRTh1", "minRSRPTh1",
    "minECIO0", "minECIO1", "minSigBarTh0", "minSigBarTh1", "transportMetricsRateLimitingThreshold",
    "tcpJitterThreshold", "tcpRttThreshold", "tcpIdleConnSuccessThreshold", "tcpActiveConnSuccessThreshold",
    "historicalAgeOfConnectedLinkInDays", "lksMinWiFiRssiTh0", "lksMinWiFiRssiTh1", "lksMinWiFiSnrTh0",
    "lksMinWiFiSnrTh1", "lksMinAvgWiFiTxPktLossRateTh0", "lksMinAvgWiFiTxPktLossRateTh1", "lksMinWiFiThroughputTh0",
    "lksMinWiFiThroughputTh1", "lksMinWiFiEffectivePhyRateTh0", "lksMinWiFiEffectivePhyRateTh1",
    "lksPeriodicReportInterval", "lksWiFiMinRttTh1", "lksBTMinRttTh1", "lksWiFiMinPerTh1", "lksAvgWiFiMinPerTh1",
    "lksMovAvgWiFiMinPerTh1", "lksBTMinPerTh1",
};

// A number (a real truncated), a Boolean as 0 or 1, or a string holding nothing but a decimal
// integer; anything else, a missing key included, reads as 0.
int64_t integerOf(const Value* v) {
    if (!v) return 0;
    if (v->isNumber() || v->isBool()) return v->asInt64();
    if (v->isString()) {
        const std::string& s = v->stringValue();
        int64_t out = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        if (ec == std::errc() && end == s.data() + s.size()) return out;
    }
    return 0;
}

bool flagOf(const Value* v) {
    if (!v) return false;
    if (v->isBool()) return v->boolValue();
    return integerOf(v) != 0;
}

// The label with its one conversion replaced by the value.
std::string formatted(const char* label, int64_t value) {
    std::string text(label);
    for (const char* conversion : {"%lld", "%d"})
        if (auto at = text.find(conversion); at != std::string::npos)
            return text.replace(at, std::strlen(conversion), std::to_string(value));
    return text;
}

#define INFO(...) CXN_Logging::logLevel(IRAT_Info, __VA_ARGS__)

}  // namespace

#define I(section, key, name, def, label) {section, key, #name, &CXO_iRATConfig::m_##name, nullptr, def, label}
#define B(section, key, name, def, label) {section, key, #name, nullptr, &CXO_iRATConfig::m_##name, def, label}

const std::vector<CXO_iRATConfig::Field>& CXO_iRATConfig::Field::all() {
    static const std::vector<Field> fields = {
        I(kActive, "HandoverAlgorithmType", handoverAlgorithmType, 0, "Handover Algorithm Type  : %lld"),
        B(kActive, "HandoverAlgorithmSettingDynamic", handoverAlgorithmSettingDynamic, 1,
          "Handover Algorithm Type Setting Dynamic : %d"),
        I(kActive, "PingPongAvoidanceThresholdStationary", pingPongAvoidanceThresholdStationary, 5000,
          "PingPongAvoidanceThresholdStationary : %lld"),
        I(kActive, "PingPongAvoidanceThresholdWalking", pingPongAvoidanceThresholdWalking, 1000,
          "PingPongAvoidanceThresholdWalking : %lld"),
        I(kActive, "PingPongAvoidanceThresholdRunning", pingPongAvoidanceThresholdRunning, 200,
          "PingPongAvoidanceThresholdRunning : %lld"),
        I(kActive, "CellularStickinessThreaholdIdle", cellularStickinessThreaholdIdle, 5000,
          "CellularStickinessThreaholdIdle : %lld"),
        I(kActive, "CellularStickinessThreaholdActive", cellularStickinessThreaholdActive, 5000,
          "CellularStickinessThreaholdActive : %lld"),
        I(kActive, "CellularStickinessThreaholdStationary", cellularStickinessThreaholdStationary, 5000,
          "CellularStickinessThreaholdStationary : %lld"),
        I(kActive, "CellularStickinessThreaholdStationaryActive", cellularStickinessThreaholdStationaryActive, 5000,
          "CellularStickinessThreaholdStationaryActive : %lld"),
        B(kActive, "RTPMetricsEnabled", rtpMetricsEnabled, 1, "RTP metrics Enabled status  : %d"),
        B(kActive, "WiFiMetricsEnabled", wifiMetricsEnabled, 1, "WiFi metrics enabled status : %d"),
        B(kActive, "CellularMetricsEnabled", cellularMetricsEnabled, 1, "Cellular metrics enabled status  : %d"),
        B(kActive, nullptr, symtompsMetricsEnabled, 1, "Symtomps Metrics Enabled status  : %d"),
        B(kActive, "LKSMetricsEnabled", lksMetricsEnabled, 1, "LKS Metrics Enabled status  : %d"),
        B(kActive, nullptr, mobilityStateAwarenessEnabled, 1, "Mobility State Use State Enabled  : %d"),
        B(kActive, "QMIClientEnabled", qmiClientEnabled, 1, "QMI Client Enabled : %d"),

        I(kRTP, "PeriodicReportInterval", periodicReportInterval, 40, "RTP metrics reporting Period : %lld"),
        I(kRTP, "HandoverRTThreshold", handoverRTThreshold, 300, "Min handover RTP RTT Threshold  : %lld"),
        I(kRTP, "HandoverRxJitterThreshold", handoverRxJitterThreshold, 200, "Min handover rx Jitter Threshold  : %lld"),
        I(kRTP, "HandoverRxPktLossThreshold", handoverRxPktLossThreshold, 2, "Min handover rx Pkt Loss Threshold  : %lld"),
        I(kRTP, "HandoverAvgRxPktLossThreshold", handoverAvgRxPktLossThreshold, 10,
          "Min handover avg rx Pkt Loss Threshold  : %lld"),
        I(kRTP, "HandoverTxPktLossThreshold", handoverTxPktLossThreshold, 2, "Min Handover tx Pky Loss Threshold  : %lld"),
        I(kRTP, "HandoverNominalJitterBufferThreshold", handoverNominalJitterBufferThreshold, 1000,
          "Min Handover nominal jitter buffer Threshold  : %lld"),

        I(kWiFi, "MinActiveWiFiSnrTh0", minActiveWiFiSnrTh0, 16, "Min active WiFi SNR Th0  : %lld"),
        I(kWiFi, "MinActiveWiFiSnrTh1", minActiveWiFiSnrTh1, 16, "Min active WiFi SNR Th1  : %lld"),
        I(kWiFi, "MinActiveWiFiRssiTh0", minActiveWiFiRssiTh0, -85, "Min active WiFi RSSI Th0  : %lld"),
        I(kWiFi, "MinActiveWiFiRssiTh1", minActiveWiFiRssiTh1, -85, "Min active WiFi RSSI Th1  : %lld"),
        I(kWiFi, "MinIdleWiFiSnrTh0", minIdleWiFiSnrTh0, 16, "Min idle WiFi SNR Th0  : %lld"),
        I(kWiFi, "MinIdleWiFiSnrTh1", minIdleWiFiSnrTh1, 16, "Min idle WiFi SNR Th1  : %lld"),
        I(kWiFi, "MinIdleWiFiRssiTh0", minIdleWiFiRssiTh0, -85, "Min idle WiFi RSSI Th0  : %lld"),
        I(kWiFi, "MinIdleWiFiRssiTh1", minIdleWiFiRssiTh1, -85, "Min idle WiFi RSSI Th1  : %lld"),
        I(kWiFi, "SnrHysterisisWalking", snrHysterisisWalking, 3, "Snr Hysterisis Walking : %lld"),
        I(kWiFi, "SnrHysterisisRunning", snrHysterisisRunning, 6, "SNR Hysterisis Running  : %lld"),
        I(kWiFi, "RssiHysterisisWalking", rssiHysterisisWalking, 3, "RSSI Hysterisis Walking  : %lld"),
        I(kWiFi, "RssiHysterisisRunning", rssiHysterisisRunning, 6, "RSSI Hysterisis Running  : %lld"),
        I(kWiFi, "MinActiveWiFiCcaTh0", minActiveWiFiCcaTh0, 20, "Min active WiFi CCA Th0 : %lld"),
        I(kWiFi, "MinActiveWiFiCcaTh1", minActiveWiFiCcaTh1, 20, "Min active WiFi CCA Th1 : %lld"),
        I(kWiFi, "MinIdleWiFiCcaTh0", minIdleWiFiCcaTh0, 20, "Min idle WiFi CCA Th0 : %lld"),
        I(kWiFi, "MinIdleWiFiCcaTh1", minIdleWiFiCcaTh1, 20, "Min idle WiFi CCA Th1 : %lld"),
        I(kWiFi, "MinActiveWiFiTxPktLossRateTh0", minActiveWiFiTxPktLossRateTh0, 30,
          "Min Active WiFiTxPktLossRate Th0  : %lld"),
        I(kWiFi, "MinActiveWiFiTxPktLossRateTh1", minActiveWiFiTxPktLossRateTh1, 30,
          "Min Active WiFiTxPktLossRate Th1  : %lld"),
        I(kWiFi, "MinActiveWiFiAvgTxPktLossRateTh", minActiveWiFiAvgTxPktLossRateTh, 10,
          "Min Active WiFiAvgTxPktLossRateTh : %lld"),
        I(kWiFi, "MinIdleWiFiTxPktLossRateTh0", minIdleWiFiTxPktLossRateTh0, 30, "Min Idle WiFiTxPktLossRate Th0  : %lld"),
        I(kWiFi, "MinIdleWiFiTxPktLossRateTh1", minIdleWiFiTxPktLossRateTh1, 30, "Min Idle WiFiTxPktLossRate Th1  : %lld"),
        I(kWiFi, "MinIdleWiFiFwTxPktLossRateTh0", minIdleWiFiFwTxPktLossRateTh0, 30,
          "Min Idle WiFiFwTxPktLossRate Th0  : %lld"),
        I(kWiFi, "MinIdleWiFiFwTxPktLossRateTh1", minIdleWiFiFwTxPktLossRateTh1, 30,
          "Min Idle WiFiFwTxPktLossRate Th1  : %lld"),
        I(kWiFi, "MinWiFiBeaconPerTh0", minWiFiBeaconPerTh0, 80, "Min Active WiFi Beacon Per Th0  : %lld"),
        I(kWiFi, "MinWiFiBeaconPerTh1", minWiFiBeaconPerTh1, 80, "Min Active WiFi Beacon Per Th1  : %lld"),

        I(kLKSWiFi, "LKSMinWiFiRssiTh0", lksMinWiFiRssiTh0, -70, "LKS Min WIFI RSSI TH0 %lld"),
        I(kLKSWiFi, "LKSMinWiFiRssiTh1", lksMinWiFiRssiTh1, -80, "LKS Min WIFI RSSI TH1 %lld"),
        I(kLKSWiFi, "LKSMinWiFiSnrTh0", lksMinWiFiSnrTh0, 15, "LKS Min WIFI SNR TH0 %lld"),
        I(kLKSWiFi, "LKSMinWiFiSnrTh1", lksMinWiFiSnrTh1, 5, "LKS Min WIFI SNR TH1 %lld"),
        I(kLKSWiFi, "LKSMinAvgWiFiTxPktLossRateTh0", lksMinAvgWiFiTxPktLossRateTh0, 0, "LKS Min AVG TX PER TH0 %lld"),
        I(kLKSWiFi, "LKSMinAvgWiFiTxPktLossRateTh1", lksMinAvgWiFiTxPktLossRateTh1, 20, "LKS Min AVG TX PER TH1 %lld"),
        I(kLKSWiFi, "LKSMinWiFiThroughputTh0", lksMinWiFiThroughputTh0, 3, "LKS Min WIFI THROUGHPUT TH0 %lld"),
        I(kLKSWiFi, "LKSMinWiFiThroughputTh1", lksMinWiFiThroughputTh1, 1, "LKS Min WIFI THROUGHPUT TH1 %lld"),
        I(kLKSWiFi, "LKSMinWiFiEffectivePhyRateTh0", lksMinWiFiEffectivePhyRateTh0, 12, "LKS Min WIFI PHYRATE TH0 %lld"),
        I(kLKSWiFi, "LKSMinWiFiEffectivePhyRateTh1", lksMinWiFiEffectivePhyRateTh1, 6, "LKS Min WIFI PHYRATE TH1 %lld"),

        I(kLKSClient, "LKSPeriodicReportInterval", lksPeriodicReportInterval, 5000, "LKS Periodic Reporting Timer %lld"),
        I(kLKSClient, "LKSWiFiMinRttTh1", lksWiFiMinRttTh1, 5000, "LKS WIFI RTT Th1 %lld"),
        I(kLKSClient, "LKSBTiMinRttTh1", lksBTMinRttTh1, 3000, "LKS BT RTT TH1  %lld"),
        I(kLKSClient, "LKSWiFiMinPerTh1", lksWiFiMinPerTh1, 40, "LKS WIFI PER Th1 %lld"),
        I(kLKSClient, "LKSAvgWiFiMinPerTh1", lksAvgWiFiMinPerTh1, 40, "LKS WIFI AVG PER Th1 %lld"),
        I(kLKSClient, "LKSMovAvgWiFiMinPerTh1", lksMovAvgWiFiMinPerTh1, 40, "LKS WIFI Mov AVG PER Th1 %lld"),
        I(kLKSClient, "LKSBTMinPerTh1", lksBTMinPerTh1, 40, "LKS BT PER TH1 %lld"),

        I(kCellular, "MinSnrTh0", minSNRTh0, 0, "Min Cellular LTE SNR Th0  : %lld"),
        I(kCellular, "MinSnrTh1", minSNRTh1, 0, "Min Cellular LTE SNR Th1  : %lld"),
        I(kCellular, "MinRsrpTh0", minRSRPTh0, -100, "Min Cellular LTE RSRP Th0  : %lld"),
        I(kCellular, "MinRsrpTh1", minRSRPTh1, -100, "Min Cellular LTE RSRP Th1  : %lld"),
        I(kCellular, "MinECIO0", minECIO0, -20, "Min Cellular UMTS ECIO Th0  : %lld"),
        I(kCellular, "MinECIO1", minECIO1, -20, "Min Cellular UMTS ECIO Th1  : %lld"),
        I(kCellular, "MinSigBarTh0", minSigBarTh0, 4, "Min Cellular Sigal Bar Th0  : %lld"),
        I(kCellular, "MinSigBarTh1", minSigBarTh1, 1, "Min Cellular Sigal Bar Th1  : %lld"),

        I(kSymptoms, "TransportMetricsRateLimitingThreshold", transportMetricsRateLimitingThreshold, 5000,
          "Transport metrics rate limiting threshold: %lld"),
        I(kSymptoms, "TcpJitterThreshold", tcpJitterThreshold, 100, "TCP Jitter threshold: %lld"),
        I(kSymptoms, "TcpRttThreshold", tcpRttThreshold, 200, "TCP Rtt threshold: %lld"),
        I(kSymptoms, "TcpIdleConnSuccessThreshold", tcpIdleConnSuccessThreshold, 50, "TCP Idle Conn Success threshold: %lld"),
        I(kSymptoms, "TcpActiveConnSuccessThreshold", tcpActiveConnSuccessThreshold, 80,
          "TCP Active Conn Sucess threshold: %lld"),
        I(kSymptoms, "HistoricalAgeOfConnectedLinkInDays", historicalAgeOfConnectedLinkInDays, 1,
          "TCP Histrocial Age of Connected link: %lld"),
    };
    return fields;
}

#undef I
#undef B

const CXO_iRATConfig::Field* CXO_iRATConfig::Field::named(std::string_view name) {
    for (const Field& f : all())
        if (name == f.name) return &f;
    return nullptr;
}

CXO_iRATConfig::CXO_iRATConfig() {
    loadDefaultsParam();
    loadiRATConfigurablePolicy();
}

void CXO_iRATConfig::loadDefaultsParam() {
    for (const Field& f : Field::all()) {
        if (f.integer) this->*f.integer = f.defaultValue;
        else this->*f.flag = f.defaultValue != 0;
    }
    m_fnkServiceType = 0;
}

void CXO_iRATConfig::loadiRATConfigurablePolicy() {
    INFO("===== Loading iRAT Configuration Policies");
    // What the reader reports on failure is not kept: any failure means no policy.
    auto root = kestros::plist::readFile(kestros::root::path(kCXOiRATConfigPath));
    if (!root) {
        INFO("No Policy found");
        return;
    }
    loadiRATConfigurablePolicy(&*root);
}

void CXO_iRATConfig::loadiRATConfigurablePolicy(const Value* root) {
    if (!root || !root->isDictionary()) {
        INFO("No Policy found");
        return;
    }
    const Value* policy = root->get("iRATPolicy");
    if (!policy || !policy->isDictionary()) {
        INFO("No iRAT specific config found");
        return;
    }
    const Value* active = policy->get(kActive);
    if (!active || !active->isDictionary()) {
        INFO("No iRAT active config");
        return;
    }
    // Within a present section every key is read: a missing one sets its property to 0 or NO.
    const auto loadSection = [this](const char* section, const Value& dict) {
        for (const Field& f : Field::all()) {
            if (std::string_view(f.section) != section) continue;
            const Value* v = f.key ? dict.get(f.key) : nullptr;
            if (f.integer) this->*f.integer = integerOf(v);
            else this->*f.flag = flagOf(v);
        }
    };
    loadSection(kActive, *active);
    for (const Section& s : kFurtherSections) {
        const Value* dict = policy->get(s.name);
        if (dict && dict->isDictionary()) loadSection(s.name, *dict);
        else INFO("%s", s.absent);
    }
    printiRATConfig();
    INFO("===== Loading iRAT Configuration Policies completes. ");
}

std::vector<std::string> CXO_iRATConfig::dumpLines() const {
    std::vector<std::string> lines;
    for (const char* name : kDumpOrder) {
        const Field* f = Field::named(name);
        if (!f) continue;
        lines.push_back(formatted(f->label, f->integer ? this->*f->integer : int64_t(this->*f->flag)));
    }
    return lines;
}

void CXO_iRATConfig::printiRATConfig() const {
    for (const std::string& line : dumpLines()) INFO("%s", line.c_str());
}
