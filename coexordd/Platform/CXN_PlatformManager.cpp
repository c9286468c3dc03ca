#include "coexordd/Platform/CXN_PlatformManager.h"

#include <cmath>

#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"

namespace coexordd {

using kestros::plist::Value;

namespace {

// The products the daemon knows, by product-type code. Every other code runs link evaluation only.
struct KnownProduct {
    uint64_t productType;
    uint64_t platformId;
};
constexpr KnownProduct kKnownProducts[] = {
    // First wrist model, no cellular radio: link evaluation only.
    {0x5C1E7A0932D4B601ull, 0},
    // The same model in the larger case.
    {0x5C1E7A0932D4B602ull, 1},
    // Second model, Wi-Fi and Bluetooth on one combined chip, no cellular radio.
    {0x5C1E7A0932D4B604ull, 4},
    // This device: a cellular radio beside 2.4 GHz Wi-Fi and Bluetooth; coexistence and link evaluation.
    {0x5C1E7A0932D4B606ull, 6},
    // The same radios in the larger case.
    {0x5C1E7A0932D4B607ull, 7},
};

// Descriptions as the configuration print shows them.
std::string describe(const CXN_ChannelList& list) {
    std::vector<Value> out;
    for (int64_t c : list) out.emplace_back(c);
    return Value::array(std::move(out)).description();
}
std::string describe(const std::vector<CXN_ChannelList>& lists) {
    std::vector<Value> out;
    for (const auto& l : lists) {
        std::vector<Value> inner;
        for (int64_t c : l) inner.emplace_back(c);
        out.push_back(Value::array(std::move(inner)));
    }
    return Value::array(std::move(out)).description();
}
std::string describe(const std::vector<std::pair<int64_t, int64_t>>& pairs) {
    std::vector<Value> out;
    for (const auto& [a, b] : pairs) out.push_back(Value::array({Value(a), Value(b)}));
    return Value::array(std::move(out)).description();
}
std::string describe(const CXN_AFHMap& map) { return Value::data(map).description(); }
template <class T>
std::string describe(const std::optional<T>& number) {
    return number ? Value(*number).description() : std::string("(null)");
}
std::string describe(const std::set<std::string>& names) {
    std::vector<Value> out;
    for (const auto& n : names) out.emplace_back(n);
    return Value::array(std::move(out)).description();
}

const char* typeName(const Value& v) { return kestros::plist::typeName(v.type()); }

// Section readers. A key the section lacks empties the property; a value of another type than
// the policy expects is logged and the value already there stays.
class SectionReader {
public:
    SectionReader(CXN_LogSink& log, const Value& section, std::string_view name) : log_(log), section_(section), name_(name) {}

    void channelList(std::string_view key, const CXN_ChannelList& current, const std::function<void(CXN_ChannelList)>& set) {
        const Value* v = section_.get(key);
        if (!v) return set({});
        if (!v->isArray()) return wrongType(key, *v, "an array of channel numbers");
        CXN_ChannelList list;
        for (const Value& e : v->elements()) {
            if (!e.isNumber() || kestros::plist::isFloatKind(e.numberKind())) return wrongType(key, e, "a channel number");
            list.push_back(e.asInt64());
        }
        set(std::move(list));
    }

    template <class T>
    void number(std::string_view key, const std::function<void(std::optional<T>)>& set) {
        const Value* v = section_.get(key);
        if (!v) return set(std::nullopt);
        if (!v->isNumber()) return wrongType(key, *v, "a number");
        if constexpr (std::is_same_v<T, float>) {
            return set(static_cast<float>(v->asDouble()));
        } else {
            // A real where the policy holds an integer would be cut to a value nobody wrote.
            if (kestros::plist::isFloatKind(v->numberKind()))
                return wrongType(key, *v, std::is_unsigned_v<T> ? "a non-negative integer" : "an integer");
        }
        if constexpr (std::is_unsigned_v<T>) {
            if (v->asDouble() < 0) return wrongType(key, *v, "a non-negative number");
            set(v->asUInt64());
        } else {
            set(v->asInt64());
        }
    }

    // The Bluetooth controller hands the first 10 bytes of a map to its radio: a shorter or missing
    // map keeps the one already there.
    void afhMap(std::string_view key, const std::function<void(CXN_AFHMap)>& set) {
        const Value* v = section_.get(key);
        if (!v) {
            coexLog(log_, COEX_Error, "{}: no {}; keeping the current AFH map", name_, key);
            return;
        }
        if (!v->isData()) return wrongType(key, *v, "a 10-byte AFH map");
        const auto& bytes = v->dataValue();
        if (bytes.size() < kAFHMapBytes) return wrongType(key, *v, "a 10-byte AFH map");
        set(CXN_AFHMap(bytes.begin(), bytes.begin() + kAFHMapBytes));
    }

private:
    void wrongType(std::string_view key, const Value& v, std::string_view expected) {
        coexLog(log_, COEX_Error, "{}: {} is {} ({}), not {}; keeping the current value", name_, key, typeName(v),
                v.description(), expected);
    }

    CXN_LogSink& log_;
    const Value& section_;
    std::string_view name_;
};

}  // namespace

uint64_t platformIdForProductType(uint64_t productType) {
    for (const auto& p : kKnownProducts)
        if (p.productType == productType) return p.platformId;
    return kUnknownPlatformId;
}

CXN_PlatformManager::CXN_PlatformManager(std::shared_ptr<CXN_LogSink> log) : log_(std::move(log)) {}

CXN_PlatformManager::~CXN_PlatformManager() { coexSystemLog(*log_, "Dealloc Platform"); }

std::unique_ptr<CXN_PlatformManager> CXN_PlatformManager::create(std::shared_ptr<CXN_LogSink> log) {
    auto manager = std::unique_ptr<CXN_PlatformManager>(new CXN_PlatformManager(std::move(log)));
    coexSystemLog(*manager->log_, "Init Platform");
    manager->setPlatform();
    manager->initPlatformPolicies();
    return manager;
}

void CXN_PlatformManager::setPlatform() {
    cxoPlaformId_ = kUnknownPlatformId;
    const uint64_t productType = kestros::device::productTypeCode();
    if (productType == kestros::device::kNoProductTypeCode) coexSystemLog(*log_, "Unknown Product\n");
    else cxoPlaformId_ = platformIdForProductType(productType);
    coexSystemLog(*log_, "productType(0x{:x}) cxoPlaformId({})\n", productType, static_cast<int64_t>(cxoPlaformId_));
}

void CXN_PlatformManager::configureSupportedPlatform() {
    const uint64_t id = cxoPlaformId_;
    if (id <= 5 || (id >= 13 && id <= 16) || (id >= 18 && id <= 21)) {
        coexSupported_ = 0;
        iRATSupported_ = 1;
    } else if ((id >= 6 && id <= 12) || id == 17 || (id >= 22 && id <= 24)) {
        coexSupported_ = 1;
        iRATSupported_ = 1;
    } else {
        coexSupported_ = 0;
        iRATSupported_ = 1;
        coexSystemLog(*log_, "Warn : Only iRAT supported");
    }
}

void CXN_PlatformManager::initPlatformPolicies() {
    loadStaticPolicy();
    configureSupportedPlatform();
    log_->initSettingsFromPreferences();
    loggingEnabled_ = log_->getLogToSyslog();
    loggingToFileEnabled_ = log_->getLogToFile();
    coexLog(*log_, COEX_Warning, "Init Platform Policies");

    auto configInfo = kestros::prefs::copyAppValue("ConfigInfo", kCoexDebugDomain);
    if (!configInfo || !configInfo->isDictionary()) {
        coexSystemLog(*log_, "ConfigInfo not Found");
    } else if (auto enable = configInfo->getString("ConfigEnable"); !enable) {
        coexSystemLog(*log_, "ConfigEnable not found");
    } else if (*enable == "TRUE") {
        coexSystemLog(*log_, "Loading Configurable Coex Policy");
        loadLTECoexConfigurablePolicy();
    }
    printPlatformConfig();
}

void CXN_PlatformManager::loadLTECoexConfigurablePolicy() {
    coexSystemLog(*log_, "Loading LTE Coex Configuration Policies");
    coexSystemLog(*log_, "Platform Identified id = {}", static_cast<int64_t>(cxoPlaformId_));
    const std::string platformName = getPlatformName();

    auto root = kestros::plist::readFile(kestros::root::path(kCoexPolicyListPath));
    if (!root || !root->isDictionary()) {
        coexLog(*log_, COEX_Warning, "No Policy found");
        return;
    }
    if (const Value* lteCoex = root->get("LTECoex")) {
        if (lteCoex->isDictionary()) applySections(*lteCoex);
        else coexLog(*log_, COEX_Error, "LTECoex is {}, not a dictionary; ignored", typeName(*lteCoex));
    } else {
        coexSystemLog(*log_, "No LTECoex specific config");
    }
    if (const Value* platformConfig = root->get("PlatformConfig")) {
        if (platformConfig->isDictionary()) loadPlatformConfigurablePolicy(*platformConfig, platformName);
        else coexLog(*log_, COEX_Error, "PlatformConfig is {}, not a dictionary; ignored", typeName(*platformConfig));
    } else {
        coexSystemLog(*log_, "PlatformConfig not present");
    }
    printPlatformConfig();
}

void CXN_PlatformManager::loadPlatformConfigurablePolicy(const Value& platformConfig, const std::string& platformName) {
    const Value* entry = platformConfig.get(platformName);
    if (!entry) {
        coexSystemLog(*log_, "({}): Specific Configuration not present", platformName);
        return;
    }
    if (!entry->isDictionary()) {
        coexLog(*log_, COEX_Error, "PlatformConfig {} is {}, not a dictionary; ignored", platformName, typeName(*entry));
        return;
    }
    coexSystemLog(*log_, "Updating with Platform: ({}) specific configuration", platformName);
    applySections(*entry);
}

void CXN_PlatformManager::applySections(const Value& container) {
    struct Section {
        const char* key;
        const char* missing;
        void (CXN_PlatformManager::*load)(const Value&);
    };
    static constexpr Section kSections[] = {
        {"WiFi", "No WiFi specific config", &CXN_PlatformManager::loadWiFiConfigurablePolicy},
        {"BT", "No BT specific config", &CXN_PlatformManager::loadBTConfigurablePolicy},
        {"Cellular", "No Cellular Specific Config", &CXN_PlatformManager::loadCellularCongigurablePolicy},
        {"ActivePolicies", "No Active Policies Configured", &CXN_PlatformManager::loadActiveConfigurablePolicies},
    };
    for (const Section& s : kSections) {
        const Value* section = container.get(s.key);
        if (!section) {
            coexSystemLog(*log_, "{}", s.missing);
        } else if (!section->isDictionary()) {
            coexLog(*log_, COEX_Error, "{} is {}, not a dictionary; keeping the current values", s.key, typeName(*section));
        } else {
            (this->*s.load)(*section);
        }
    }
}

#define CXN_LIST(key, prop, Setter) \
    r.channelList(key, prop##_, [this](CXN_ChannelList v) { Setter(std::move(v)); })
#define CXN_NUM(T, key, Setter) r.number<T>(key, [this](std::optional<T> v) { Setter(v); })

void CXN_PlatformManager::loadWiFiConfigurablePolicy(const Value& section) {
    SectionReader r(*log_, section, "WiFi");
    CXN_LIST("CXO_COEX_WIFI_B7_BLACKLIST_CHANNELS", cxoCoexWiFiB7BlacklistChannels, setCxoCoexWiFiB7BlacklistChannels);
    CXN_LIST("CXO_COEX_WIFI_B7_WCI2_ENABLED_CHANNELS", cxoCoexWiFiB7WCI2EnabledChannels, setCxoCoexWiFiB7WCI2EnabledChannels);
    CXN_LIST("CXO_COEX_WIFI_B40A_BLACKLIST_CHANNELS", cxoCoexWiFiB40ABlacklistChannels, setCxoCoexWiFiB40ABlacklistChannels);
    CXN_LIST("CXO_COEX_WIFI_B40A_WCI2_ENABLED_CHANNELS", cxoCoexWiFiB40AWCI2EnabledChannels,
             setCxoCoexWiFiB40AWCI2EnabledChannels);
    CXN_LIST("CXO_COEX_WIFI_B40B_BLACKLIST_CHANNELS", cxoCoexWiFiB40BBlacklistChannels, setCxoCoexWiFiB40BBlacklistChannels);
    CXN_LIST("CXO_COEX_WIFI_B40B_WCI2_ENABLED_CHANNELS", cxoCoexWiFiB40BWCI2EnabledChannels,
             setCxoCoexWiFiB40BWCI2EnabledChannels);
    CXN_LIST("CXO_COEX_WIFI_B41A1_BLACKLIST_CHANNELS", cxoCoexWiFiB41A1BlacklistChannels,
             setCxoCoexWiFiB41A1BlacklistChannels);
    CXN_LIST("CXO_COEX_WIFI_B41A1_WCI2_ENABLED_CHANNELS", cxoCoexWiFiB41A1WCI2EnabledChannels,
             setCxoCoexWiFiB41A1WCI2EnabledChannels);
    CXN_LIST("CXO_COEX_WIFI_B41A2_BLACKLIST_CHANNELS", cxoCoexWiFiB41A2BlacklistChannels,
             setCxoCoexWiFiB41A2BlacklistChannels);
    CXN_LIST("CXO_COEX_WIFI_B41A2_WCI2_ENABLED_CHANNELS", cxoCoexWiFiB41A2WCI2EnabledChannels,
             setCxoCoexWiFiB41A2WCI2EnabledChannels);
    CXN_NUM(int64_t, "CXO_COEX_WIFI_RX_PRI_THRESHOLD_LOW", setCxoCoexWiFiPriThresholdLow);
    CXN_NUM(int64_t, "CXO_COEX_WIFI_RX_PRI_THRESHOLD_MED", setCxoCoexWiFiPriThresholdMed);
    CXN_NUM(int64_t, "CXO_COEX_WIFI_RX_PRI_THRESHOLD_HIGH", setCxoCoexWiFiPriThresholdHigh);
}

void CXN_PlatformManager::loadBTConfigurablePolicy(const Value& section) {
    SectionReader r(*log_, section, "BT");
    auto map = [&](const char* key, void (CXN_PlatformManager::*set)(CXN_AFHMap)) {
        r.afhMap(key, [this, set](CXN_AFHMap m) { (this->*set)(std::move(m)); });
    };
    map("CXO_COEX_BT_AFHMAP_DEFAULT", &CXN_PlatformManager::setCxoCoexBTAFHMapDefault);
    map("CXO_COEX_BT_B7_AFHMAP", &CXN_PlatformManager::setCxoCoexBTB7AFHMap);
    map("CXO_COEX_BT_B40A_AFHMAP", &CXN_PlatformManager::setCxoCoexBTB40AAFHMap);
    map("CXO_COEX_BT_B40B_AFHMAP", &CXN_PlatformManager::setCxoCoexBTB40BAFHMap);
    map("CXO_COEX_BT_B41A1_AFHMAP", &CXN_PlatformManager::setCxoCoexBTB41A1AFHMap);
    map("CXO_COEX_BT_B41A2_AFHMAP", &CXN_PlatformManager::setCxoCoexBTB41A2AFHMap);
    CXN_NUM(int64_t, "CXO_COEX_BT_PREFERRED_ROLE", setCxoCoexBTPreferredRole);
}

void CXN_PlatformManager::loadCellularCongigurablePolicy(const Value& section) {
    SectionReader r(*log_, section, "Cellular");
    CXN_NUM(uint64_t, "CXN_CELLULAR_WCI2MODE_POLICY", setCxoCoexWCI2ModePolicy);
    CXN_NUM(int64_t, "CXN_CELLULAR_WCI2MODE_POWERTHRESHOLD", setCxoCoexWCI2ModePowerThreshold);
    CXN_NUM(int64_t, "CXN_CELLULAR_LTE_TX_POWER_MAX", setCxoCoexLTEMaxTxPowerMax);
    CXN_NUM(int64_t, "CXN_CELLULAR_LTE_TX_POWER_LOW", setCxoCoexLTEMaxTxPowerLow);
    CXN_NUM(int64_t, "CXN_CELLULAR_WCI2_MODE_RB_THRESHOLD_HIGH", setCxoCoexWCI2ModeRBThresholdHigh);
    CXN_NUM(int64_t, "CXN_CELLULAR_WCI2_MODE_RB_THRESHOLD_LOW", setCxoCoexWCI2ModeRBThresholdLow);
    CXN_NUM(int64_t, "CXN_CELLULAR_WCI2_MODE_LTE_TXDENIAL", setCxoCoexWCI2ModeLTETxDenial);
    CXN_NUM(int64_t, "CXN_CELLULAR_WCI2_MODE_APTTABLE", setCxoCoexWCI2ModeAPTTable);
    CXN_NUM(int64_t, "CXN_CELLULAR_WCI2_MODE_CONTROLLER_TXPOWERLIMIT", setCxoCoexWCI2ModeControllerTxPowerLimit);
    CXN_NUM(int64_t, "CXN_CELLULAR_WCI2_MODE_WCI2_POWERLIMIT", setCxoCoexWCI2ModeWCI2PowerLimit);
    CXN_NUM(int64_t, "CXN_CELLULAR_WCI2_MODE_LINK_PATHLOSSTHRESHOLD", setCxoCoexWCI2ModeLinkPathLossThreshold);
    CXN_NUM(float, "CXN_CELLULAR_WCI2_MODE_RB_FILTERALPHA", setCxoCoexWCI2ModeRBFilerAlpha);
    CXN_NUM(int64_t, "CXN_CELLULAR_WCI2_MODE_FILTER_RBTHRESHOLD_HIGH", setCxoCoexWCI2ModeFilterRBThresholdHigh);
    CXN_NUM(int64_t, "CXN_CELLULAR_WCI2_MODE_FILTER_RBTHRESHOLD_LOW", setCxoCoexWCI2ModeFilterRBThresholdLow);
    CXN_NUM(int64_t, "CXN_CELLULAR_WCI2_MODE_CONTROLLER_TXPOWERLIMIT_TO", setCxoCoexWCI2ModeControllerTxPowerLimitTO);
    CXN_NUM(int64_t, "CXN_CELLULAR_WCI2_MODE_WCI2_POWERLIMIT_TO", setCxoCoexWCI2ModeWCI2PowerLimitTO);
    CXN_NUM(int64_t, "CXN_CELLULAR_WCI2_MODE_MAX_ALLOWED_FRAME_DENIALS", setCxoCoexCellularMaxAllowedFrameDenials);
    CXN_NUM(int64_t, "CXN_CELLULAR_WCI2_MODE_FRAME_DENIAL_WINDOW", setCxoCoexCellularFrameDenialWindow);
    CXN_NUM(int64_t, "CXN_CELLULAR_WCI2_MODE_TXPOWER_THRESHOLD_ADVANCE_TX", setCxoCoexCellularTxPowerThresholdAdvTx);
    CXN_NUM(int64_t, "CXN_CELLULAR_WCI2_MODE_RB_THRESHOLD_ADVANCE_TX", setCxoCoexCellularRBThresholdAdvTx);
}

#undef CXN_LIST
#undef CXN_NUM

void CXN_PlatformManager::loadActiveConfigurablePolicies(const Value& section) {
    const std::set<std::string> before = cxoCoexActivePolicies_;
    // A name whose value is not a boolean keeps the membership it had.
    auto on = [&](std::string_view name) {
        const Value* v = section.get(name);
        if (!v) return false;
        if (v->isBool()) return v->boolValue();
        coexLog(*log_, COEX_Error, "ActivePolicies: {} is {} ({}), not a boolean; keeping the current value", name,
                typeName(*v), v->description());
        return before.contains(std::string(name));
    };
    cxoCoexActivePolicies_.clear();
    if (on(kPolicyDisableiRAT)) {
        addActivePolicy(kPolicyDisableiRAT);
        iRATSupported_ = 0;
    }
    if (on(kPolicyWCI2Mode)) {
        addActivePolicy(kPolicyWCI2Mode);
        cxoWCI2CoexPolicy_ |= cxoCoexWCI2ModePolicy();
    }
    for (std::string_view name : {kPolicySARMitigation, kPolicyAntennaSwitchSAR}) {
        if (!on(name)) continue;
        addActivePolicy(name);
        cxoPlatformPolicy_ |= kPlatformPolicySAR;
    }
    for (std::string_view name : {kPolicyAntennaSwitchCoex, kPolicyKeepBTAwake, kPolicyIMD2ForGPS, kPolicyThirdFoForWiFi,
                                  kPolicyIMD3ForCell})
        if (on(name)) addActivePolicy(name);
}

void CXN_PlatformManager::enableLegacyCoexPolicy() { addActivePolicy(kPolicyKeepBTAwake); }

void CXN_PlatformManager::printPlatformConfig() {
    // One mask test for the whole print: nothing is described when the category is off.
    if (!log_->checkLevelEnabled(COEX_Detail)) return;
    auto line = [this](std::string text) { log_->logLevel(COEX_Detail, text); };
    line("Active Policies: " + describe(cxoCoexActivePolicies_));
    line("Current Configuration:");
    line("Cellular Max TxPower: " + describe(cxoCoexLTEMaxTxPowerMax_));
    line("Cellular Low TxPower: " + describe(cxoCoexLTEMaxTxPowerLow_));
    line("Cellular Max LTE Denial: " + describe(cxoCoexWCI2ModeLTETxDenial_));
    line("Cellular Max Allowed Frame Denials :" + describe(cxoCoexCellularMaxAllowedFrameDenials_));
    line("Cellular Frame Denial Window :" + describe(cxoCoexCellularFrameDenialWindow_));
    line("Cellular Tx Pwr Threshold for Adv Tx :" + describe(cxoCoexCellularTxPowerThresholdAdvTx_));
    line("Cellular Tx Rb Threshold for Adv Tx :" + describe(cxoCoexCellularRBThresholdAdvTx_));
    line("Cellular LTE Scan Protection Frequencies: " + describe(cxoCoexScanProtectionLTEFrequencies_));
    line("WiFi Coex Policies");
    line("Black Listed Channels on B7  : " + describe(cxoCoexWiFiB7BlacklistChannels_));
    line("WCI2 Enabled Channels on B7  : " + describe(cxoCoexWiFiB7WCI2EnabledChannels_));
    line("Black Listed Channels on B40A: " + describe(cxoCoexWiFiB40ABlacklistChannels_));
    line("WCI2 Enabled Channels on B40A: " + describe(cxoCoexWiFiB40AWCI2EnabledChannels_));
    line("Black Listed Channels on B40B: " + describe(cxoCoexWiFiB40BBlacklistChannels_));
    line("WCI2 Enabled Channels on B40B: " + describe(cxoCoexWiFiB40BWCI2EnabledChannels_));
    line("Black Listed Channels on B41A1: " + describe(cxoCoexWiFiB41A1BlacklistChannels_));
    line("WCI2 Enabled Channels on B41A1: " + describe(cxoCoexWiFiB41A1WCI2EnabledChannels_));
    line("Black Listed Channels on B41A2: " + describe(cxoCoexWiFiB41A2BlacklistChannels_));
    line("WCI2 Enabled Channels on B41A2: " + describe(cxoCoexWiFiB41A2WCI2EnabledChannels_));
    line("Rx Pri Threshold Low : " + describe(cxoCoexWiFiPriThresholdLow_));
    line("Rx Pri Threshold Med : " + describe(cxoCoexWiFiPriThresholdMed_));
    line("Rx Pri Threshold High: " + describe(cxoCoexWiFiPriThresholdHigh_));
    line("Scan Protection Channels: " + describe(cxoCoexScanProtectionWiFiChannels_));
    line("BT Coex Policies");
    line("AFHMap Default : " + describe(cxoCoexBTAFHMapDefault_));
    line("AFHMap B7   : " + describe(cxoCoexBTB7AFHMap_));
    line("AFHMap B40A : " + describe(cxoCoexBTB40AAFHMap_));
    line("AFHMap B40B : " + describe(cxoCoexBTB40BAFHMap_));
    line("AFHMap B41A1: " + describe(cxoCoexBTB41A1AFHMap_));
    line("AFHMap B41A2: " + describe(cxoCoexBTB41A2AFHMap_));
    line("Preferred Role : " + describe(cxoCoexBTPreferredRole_));
    line("Antenna Config");
    line("WiFi Coex Config         : " + describe(cxoCoexWiFiAntennaConfig_));
    line("WiFi Coex Cell Policy    : " + describe(cxoCoexWiFiAntennaCellPolicy_));
    line("WiFi Non-Coex Config     : " + describe(cxoNonCoexWiFiAntennaConfig_));
    line("WiFi Non-Coex Cell Policy: " + describe(cxoNonCoexWiFiAntennaCellPolicy_));
    line("BT Coex Config           : " + describe(cxoCoexBTAntennaConfig_));
    line("BT Non-Coex Config       : " + describe(cxoNonCoexBTAntennaConfig_));
    line("BT Coex Default          : " + describe(cxoCoexBTDefaultAntenna_));
    line("BT Non-Coex Default      : " + describe(cxoNonCoexBTDefaultAntenna_));
}

// ---- Band and intermodulation tests ----

bool CXN_PlatformManager::isFrequencyRange(NSFRange range, NSFRange inRange) const {
    const NSFRange common = NSFIntersectionRange(range.location, range.length, inRange.location, inRange.length);
    return common.length == range.length && common.length != 0;
}

namespace {
enum class Edge { Upper, Lower };

// The channel a band test looks at: a given uplink, else a given downlink; none otherwise.
struct Chosen {
    bool uplink;
    double edge;
};
std::optional<Chosen> chooseChannel(double u, double ub, double d, double db, Edge edge) {
    if (u != 0 && ub != 0) return Chosen{true, edge == Edge::Upper ? u + ub / 2 : u - ub / 2};
    if (d != 0 && db != 0) return Chosen{false, edge == Edge::Upper ? d + db / 2 : d - db / 2};
    return std::nullopt;
}
bool edgeInRange(double edge, NSFRange r) { return r.location <= edge && edge - r.location < r.length; }
}  // namespace

bool CXN_PlatformManager::isBand40ACoexActiveForULFreq(double u, double ub, double d, double db) const {
    auto c = chooseChannel(u, ub, d, db, Edge::Upper);
    return c && edgeInRange(c->edge, cxoCoexB40ARange_);
}

bool CXN_PlatformManager::isBand40BCoexActiveForULFreq(double u, double ub, double d, double db) const {
    auto c = chooseChannel(u, ub, d, db, Edge::Upper);
    return c && edgeInRange(c->edge, cxoCoexB40BRange_);
}

bool CXN_PlatformManager::isBand41A1CoexActiveForULFreq(double u, double ub, double d, double db) const {
    auto c = chooseChannel(u, ub, d, db, Edge::Lower);
    return c && edgeInRange(c->edge, cxoCoexB41A1Range_);
}

bool CXN_PlatformManager::isBand41A2CoexActiveForULFreq(double u, double ub, double d, double db) const {
    auto c = chooseChannel(u, ub, d, db, Edge::Lower);
    return c && edgeInRange(c->edge, cxoCoexB41A2Range_);
}

bool CXN_PlatformManager::isBand7CoexActiveForULFreq(double u, double ub, double d, double db) const {
    auto c = chooseChannel(u, ub, d, db, Edge::Lower);
    return c && edgeInRange(c->edge, c->uplink ? cxoCoexB7ULRange_ : cxoCoexB7DLRange_);
}

bool CXN_PlatformManager::isGPSIMDBandActiveForULFreq(double ulFreq, double) const {
    return ulFreq >= 800 && ulFreq <= 915;
}

bool CXN_PlatformManager::isWiFi3FoBandActiveForULFreq(double ulFreq, double) const {
    return ulFreq >= 806 && ulFreq <= 901;
}

namespace {
struct Ordered {
    double loL, hiL, loH, hiH;
};
Ordered order(double f1, double b1, double f2, double b2) {
    const bool swap = f1 > f2;
    const double fL = swap ? f2 : f1, bL = swap ? b2 : b1;
    const double fH = swap ? f1 : f2, bH = swap ? b1 : b2;
    return {fL - bL / 2, fL + bL / 2, fH - bH / 2, fH + bH / 2};
}
bool hits(NSFRange receiver, double a, double z) {
    return NSFIntersectsRange(receiver.location, receiver.length, a, z - a);
}
NSFRange receiverRange(double fr, double br) { return NSFRange{fr - br / 2, br}; }
}  // namespace

bool CXN_PlatformManager::isIMD2ForFirstFreq(double f1, double b1, double f2, double b2, double fr, double br) const {
    const Ordered o = order(f1, b1, f2, b2);
    const NSFRange r = receiverRange(fr, br);
    return hits(r, o.loL + o.loH, o.hiL + o.hiH) || hits(r, o.loH - o.hiL, o.hiH - o.loL);
}

bool CXN_PlatformManager::isIMD3ForFirstFreq(double f1, double b1, double f2, double b2, double fr, double br) const {
    const Ordered o = order(f1, b1, f2, b2);
    const NSFRange r = receiverRange(fr, br);
    return hits(r, 2 * o.loH - o.hiL, 2 * o.hiH - o.loL) || hits(r, 2 * o.loL - o.hiH, 2 * o.hiL - o.loH) ||
           hits(r, o.loH - 2 * o.hiL, o.hiH - 2 * o.loL);
}

bool CXN_PlatformManager::isIMD6ForFirstFreq(double f1, double b1, double f2, double b2, double fr, double br) const {
    const double rLo = fr - br / 2;
    auto near = [&](double p, double spread) {
        if (rLo <= p && p - rLo < br) return true;
        return static_cast<float>(std::fabs(p - fr)) <= static_cast<float>(spread);
    };
    if (near(5 * f1 - f2, 5 * b1 / 2 + b2 / 2 + br / 2)) return true;
    return near(2 * f2 - 4 * f1, 4 * b1 / 2 + 2 * b2 / 2 + br / 2);
}

bool CXN_PlatformManager::is3FoForFreq(double f, double b, double fr, double br) const {
    return hits(receiverRange(fr, br), 3 * (f - b / 2), 3 * (f + b / 2));
}

}  // namespace coexordd
