#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"

#include <array>
#include <string_view>

#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Users.h"

namespace plist = kestros::plist;

const char* getBundleChangeTypeName(BundleChangeType type) {
    switch (type) {
        case BundleChangeType::kBundleChangeTypeUnknown: return "kBundleChangeTypeUnknown";
        case BundleChangeType::kBundleChangeTypeNoChange: return "kBundleChangeTypeNoChange";
        case BundleChangeType::kBundleChangeTypeUpdate: return "kBundleChangeTypeUpdate";
        case BundleChangeType::kBundleChangeTypeCarrierChange: return "kBundleChangeTypeCarrierChange";
        case BundleChangeType::kBundleChangeTypeInitialSetUp: return "kBundleChangeTypeInitialSetUp";
        case BundleChangeType::kBundleChangeTypeOverrideSwitch: return "kBundleChangeTypeOverrideSwitch";
        case BundleChangeType::kBundleChangeTypeSetupError: return "kBundleChangeTypeSetupError";
    }
    return "Could not determine the change type";
}

std::string toString(BundleChangeType type) { return getBundleChangeTypeName(type); }

std::string toString(BundleType type) {
    switch (type) {
        case BundleType::kUnknown: return "BundleType::kUnknown";
        case BundleType::kCarrier: return "BundleType::kCarrier";
        case BundleType::kCarrier_2: return "BundleType::kCarrier_2";
        case BundleType::kOperator: return "BundleType::kOperator";
        case BundleType::kBootstrap: return "BundleType::kBootstrap";
        case BundleType::kDefault: return "BundleType::kDefault";
    }
    return "bundle type unknown";
}

std::string toString(BundleTechnologyType type) {
    switch (type) {
        case kBundleTechnologyTypeUnknown: return "kBundleTechnologyTypeUnknown";
        case kBundleTechnologySimBased: return "kBundleTechnologySimBased";
        case kBundleTechnologyCarrierIDBased: return "kBundleTechnologyCarrierIDBased";
    }
    return "invalid bundle type";
}

std::string toString(BundleUpdateResult result) {
    static const char* const names[] = {"kUnknown",         "kFailedToReachServer", "kMalformedXML",
                                        "kNoUpdate",        "kNewUpdate",           "kNewUpdateRefused",
                                        "kDownloadFailed",  "kNewUpdateFailed"};
    const auto i = static_cast<size_t>(result);
    return i < std::size(names) ? std::string("BundleUpdateResult::") + names[i] : "bundle update result unknown";
}

std::string toString(BundleUpdateCheckTrigger trigger) {
    static const char* const names[] = {"kUnknown",       "kShorterPeriodicCheck",           "kPeriodicCheck",
                                        "kSubscriberInfoChanged", "kBootstrapSubscriberInfoChanged", "kUser"};
    const auto i = static_cast<size_t>(trigger);
    return i < std::size(names) ? std::string("BundleUpdateCheckTrigger::") + names[i]
                                : "bundle update check trigger unknown";
}

std::string toString(CheckBundleUpdateUpon upon) {
    static const char* const names[] = {"kTimerNow",
                                        "kTimerExpiry",
                                        "kRegularTimerExpiry",
                                        "kRegularShorterTimerExpiry",
                                        "kSubscriberInformationAvailable",
                                        "kInternetAvailable"};
    const auto i = static_cast<size_t>(upon);
    return i < std::size(names) ? std::string("CheckBundleUpdateUpon::") + names[i] : "invalid bundle update upon type";
}

std::string wirelessTechnologyListToString(WirelessTechnologyList technologies) {
    const uint32_t list = technologies.mask;
    std::string out = "(";
    bool first = true;
    for (unsigned bit = 0; bit < 32; ++bit) {
        const uint32_t mask = 1u << bit;
        if (!(list & mask)) continue;
        const char* name = "???";
        switch (mask) {
            case 1: name = "baseband"; break;
            case 2: name = "wireless"; break;
            case 4: name = "GSM/UMTS"; break;
            case 8: name = "CDMA"; break;
            case 32: name = "LTE"; break;
            default: break;
        }
        if (!first) out += ", ";
        out += name;
        first = false;
    }
    if (first) out += "nothing";
    return out + ")";
}

namespace {
const char* linkFolder(BundleType type) {
    switch (type) {
        case BundleType::kCarrier: return "Carrier Bundle.bundle";
        case BundleType::kCarrier_2: return "Carrier2Bundle.bundle";
        case BundleType::kOperator: return "Operator Bundle.bundle";
        case BundleType::kBootstrap: return "CarrierBootstrap.bundle";
        case BundleType::kDefault: return "CarrierDefault.bundle";
        case BundleType::kUnknown: break;
    }
    return nullptr;
}

std::string mobileHome() {
    // Looked up on every call: the device root (and so the home folder) may change under tests.
    auto mobile = kestros::root::user("mobile");
    return mobile ? mobile->home.string() : std::string();
}
}  // namespace

std::string getBundleLinkPath(BundleType type) {
    const char* folder = linkFolder(type);
    const std::string home = mobileHome();
    if (!folder || home.empty()) return {};
    return home + "/Library/" + folder;
}

std::string getBundlePreferenceDomain(BundleType type) {
    switch (type) {
        case BundleType::kCarrier: return "com.quillon.carrier";
        case BundleType::kCarrier_2: return "com.quillon.carrier_2";
        case BundleType::kOperator: return "com.quillon.operator";
        case BundleType::kBootstrap: return "com.quillon.carrier.bootstrap";
        case BundleType::kDefault: return "com.quillon.carrier.default";
        case BundleType::kUnknown: break;
    }
    return {};
}

std::string getBundlePreferenceFilePath(BundleType type) {
    const std::string domain = getBundlePreferenceDomain(type);
    const std::string home = mobileHome();
    if (domain.empty() || home.empty()) return {};
    return home + "/Library/Preferences/" + domain + ".plist";
}

std::string MatchedBundle::description() const {
    return "Name: " + name + ", ID: " + identifier + ", Matched: " + matchedPath + ", Resolved: " + resolvedPath +
           ", Version: " + version;
}

std::string LinkedBundleInfo::description() const {
    return bundle.description() + ", Linking: " + linkingPath + ", Preference: " + preferenceFile +
           ", Carrier File: " + carrierFilePath + ", Tech type: " + std::to_string(bundle.technology) +
           ", Match Info: " + describeForLog(matchingInfo) +
           ", Tech: " + wirelessTechnologyListToString(technology);
}

std::string toString(const BundleUpdateResults& results) {
    std::string out;
    for (const auto& [id, result] : results) {
        std::string text = id.isString() ? id.stringValue() : id.isNumber() ? std::to_string(id.asInt64()) : "";
        out += "[ " + text + " : " + toString(result) + "], ";
    }
    return out;
}

const std::vector<std::string>& matchingInformationKeys() {
    static const auto* keys = new std::vector<std::string>{
        kMatchCarrierID, "MCC",        "MNC",        kMatchGID1,
        kMatchGwGID1,    kMatchGID2,   kMatchGwGID2, kMatchICCID,
        kMatchIMSI,      kMatch1xIMSI, kMatchGwIMSI, "MobileEquipmentIdentifier",
        "InternationalMobileSubscriberIdentityOverride", "kFNKPostponementInfoAvailable"};
    return *keys;
}

const std::vector<std::string>& activationInformationKeys() {
    static const auto* keys = new std::vector<std::string>{kMatchCarrierID,
                                                           "ActivationState",
                                                           "ServiceProvisionState",
                                                           "kFNKPostponementInfoAvailable",
                                                           "kFNKPostponementInfoSimProvisionedState",
                                                           "kFNKPostponementInfoMultiphaseSetup",
                                                           "PRIVersion_Major",
                                                           "PRIVersion_Minor",
                                                           "PRIVersion_ReleaseNo"};
    return *keys;
}

plist::Value filterMatchingInformation(const plist::Value& info) {
    plist::Dictionary out;
    for (const auto& key : matchingInformationKeys())
        if (auto v = info.getString(key)) out.set(key, plist::Value(*v));
    return out.freeze();
}

namespace {
constexpr std::array<std::string_view, 6> kIdentifierKeys = {kMatchIMSI,  kMatch1xIMSI,
                                                             kMatchGwIMSI, kMatchICCID,
                                                             "MobileEquipmentIdentifier",
                                                             "InternationalMobileSubscriberIdentityOverride"};
bool isIdentifierKey(const std::string& key) {
    for (auto k : kIdentifierKeys)
        if (k == key) return true;
    return false;
}
// Up to six characters is a network code (MCC and MNC), not a subscriber.
bool readable(const std::string& text) {
    return text.size() <= 6 || text == kDefaultBundleName || text == kUnknownBundleName;
}
}  // namespace

plist::Value maskMatchingInfoForLog(const plist::Value& value) {
    if (value.isArray()) {
        std::vector<plist::Value> out;
        for (const auto& e : value.elements()) out.push_back(maskMatchingInfoForLog(e));
        return plist::Value::array(std::move(out));
    }
    if (!value.isDictionary()) return value;
    std::vector<plist::Entry> out;
    for (const auto& [key, v] : value.entries()) {
        if (isIdentifierKey(key) && v.isString() && !readable(v.stringValue()))
            out.emplace_back(key, plist::Value(entitlements::maskIdentifier(v.stringValue())));
        else
            out.emplace_back(key, maskMatchingInfoForLog(v));
    }
    return plist::Value::dictionary(std::move(out));
}

std::string describeForLog(const plist::Value& value) { return maskMatchingInfoForLog(value).description(); }
std::string describeForLog(const std::optional<plist::Value>& value) {
    return value ? describeForLog(*value) : std::string();
}
