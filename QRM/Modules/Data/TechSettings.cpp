#include "QRM/Modules/Data/TechSettings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "QRM/Modules/Data/APNRecord.h"

#include "QRM/Modules/Data/TechResources.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Modules/IMS/ImsConfig.h"
#include "Telvane/Source/IPTelephony/TelephonyPreferences.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "kestros/base/Singleton.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"

using kestros::plist::Value;
namespace plist = kestros::plist;

namespace {

fku::StaticLogger dataLogger() { return makeStaticLogger(kQRMLogModuleData); }

const char* typeName(const Value& v) {
    if (v.isDictionary()) return "dictionary";
    if (v.isArray()) return "array";
    if (v.isString()) return "string";
    if (v.isNumber()) return "number";
    if (v.isBool()) return "boolean";
    if (v.isData()) return "data";
    return "other";
}

bool sameType(const Value& a, const Value& b) { return a.type() == b.type(); }

std::optional<Value> mergeArray(const Value& target, const Value& overlay);

std::optional<Value> mergeValue(const Value& target, const Value& overlay) {
    if (target.isDictionary()) return deepMerge(target, overlay);
    if (target.isArray()) return mergeArray(target, overlay);
    return overlay;
}

std::optional<Value> mergeArray(const Value& target, const Value& overlay) {
    plist::Array out(target);
    size_t i = 0;
    for (const Value& element : overlay.elements()) {
        if (i >= target.size()) {
            out.append(element);
        } else {
            const Value& t = target[i];
            if (!sameType(t, element)) {
                dataLogger().logf(fku::level::kInfo, "deepMerge Faled, cannot merge %s -> %s at index %ld",
                                  typeName(element), typeName(t), static_cast<long>(i));
                return std::nullopt;
            }
            auto merged = mergeValue(t, element);
            if (!merged) return std::nullopt;
            out.set(i, *merged);
        }
        ++i;
    }
    return Value(std::move(out));
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::optional<Value> fromBundle(const std::string& name) {
    auto bundle = kestros::bundle::Bundle::withIdentifier("com.quillon.fonika");
    if (!bundle) {
        auto opened = kestros::bundle::Bundle::open(kestros::root::path("/System/Library/Frameworks/Fonika.framework"));
        if (opened) bundle = *opened;
    }
    if (!bundle) return std::nullopt;
    auto file = bundle->pathForResource(name, "plist", "Support");
    if (!file) {
        dataLogger().log(fku::level::kInfo, "Unable to create default tech plist file URL");
        return std::nullopt;
    }
    auto value = plist::readFile(*file);
    if (!value) {
        dataLogger().logf(fku::level::kInfo, "Failed to create %s PropertyList: %ld: %s", file->c_str(),
                          static_cast<long>(value.error().code()), value.error().domain().c_str());
        dataLogger().log(fku::level::kInfo, "Failed to reading default tech plist file");
        return std::nullopt;
    }
    return *value;
}

// Numbers of any kind, as the carrier writes them.
std::optional<int64_t> number(const Value& dict, std::string_view key) {
    const Value* v = dict.get(key);
    return v && v->isNumber() ? std::optional<int64_t>(v->asInt64()) : std::nullopt;
}

// Appends the items of the array under key of source to target (an array value).
Value appended(const Value& target, const Value& items) {
    plist::Array out(target);
    for (const Value& v : items.elements()) out.append(v);
    return out;
}

}  // namespace

std::optional<Value> loadDefaultTechPlist(const std::string& name) {
    if (auto v = fromBundle(name)) return v;
    std::string_view builtIn = name == "default_tech" ? techresources::kDefaultTech
                               : name == "tech_config" ? techresources::kTechConfig
                                                       : std::string_view();
    if (builtIn.empty()) {
        dataLogger().log(fku::level::kInfo, "Unable to locate the bundle");
        return std::nullopt;
    }
    auto value = plist::decode(builtIn);
    if (!value || !value->isDictionary()) return std::nullopt;
    return *value;
}

std::optional<Value> deepMerge(const Value& target, const Value& overlay) {
    if (overlay.isNull()) return target;
    if (!target.isDictionary()) {
        dataLogger().log(fku::level::kInfo, "deepMerge Faled, cannot merge when source is NULL");
        return std::nullopt;
    }
    if (!overlay.isDictionary()) return std::nullopt;
    plist::Dictionary out(target);
    for (const auto& [key, value] : overlay.entries()) {
        const Value* existing = target.get(key);
        if (!existing) {
            out.set(key, value);
            continue;
        }
        if (!sameType(*existing, value)) {
            dataLogger().logf(fku::level::kInfo, "deepMerge Faled, cannot merge %s -> %s for key %s", typeName(value),
                              typeName(*existing), key.c_str());
            return std::nullopt;
        }
        auto merged = mergeValue(*existing, value);
        if (!merged) return std::nullopt;
        out.set(key, *merged);
    }
    return Value(std::move(out));
}

std::optional<Value> copyMergedTechSettings() {
    auto base = loadDefaultTechPlist("default_tech");
    auto carrier = copyTechSettings();
    if (!base) return std::nullopt;
    if (!carrier) return base;
    auto merged = deepMerge(*base, *carrier);
    if (!merged) dataLogger().log(fku::level::kInfo, "Merge Tech Plist failed");
    return merged;
}

bool isIWLANSupportedOverCell() {
    auto t = copyTechSettings();
    bool value = t && t->getBool("SupportOverCell").value_or(false);
    dataLogger().logf(fku::level::kInfo, "got SupportOverCell value as %s.\n", value ? "true" : "false");
    return value;
}

int32_t getIPSecMTU() {
    auto t = copyTechSettings();
    if (t) {
        if (auto mtu = number(*t, "IPSecMTU")) {
            dataLogger().logf(fku::level::kInfo, "got IPSecMTU value as %d.\n", static_cast<int>(*mtu));
            return static_cast<int32_t>(*mtu);
        }
    }
    return 50000;
}

std::string getPcscfFromPreferences() {
    if (IsInternalBuild() || IsCarrierBuild()) {
        // The developer override sits with the other IP-telephony tuning values.
        if (std::string proxy = getTelephonyPrefString(kPcscfKey, ""); !proxy.empty()) {
            dataLogger().logf(fku::level::kInfo, "Found proxy in the prefs. Value = %s", proxy.c_str());
            return proxy;
        }
    }
    // The carrier's default P-CSCF lives in its IMS section, not in the tech settings.
    auto v = ims::config::copyCarrierBundleValue("Voxlane", "pcscf", Value(std::string()));
    return v && v->isString() ? v->stringValue() : std::string();
}

namespace {
std::optional<bool> techBool(const char* key) {
    auto t = copyTechSettings();
    return t ? t->getBool(key) : std::nullopt;
}
bool loggedBool(const char* key, bool fallback) {
    const bool value = techBool(key).value_or(fallback);
    dataLogger().logf(fku::level::kInfo, "got %s value as %s.\n", key, value ? "true" : "false");
    return value;
}
}  // namespace

bool isWifiCallingAllowedInRoaming() { return loggedBool("WifiCallingAllowedInRoaming", true); }
bool shouldDisconnectPreviousPathWhenHandover() { return loggedBool("DisconnectPreviousPathWhenHandover", false); }
bool doesWiFiCallingControlAllIWLANServices() { return loggedBool("WiFiCallingControlsAlliWLanServices", false); }

bool techSettingsAllowInCallHandover() {
    auto t = copyTechSettings();
    if (!t) return true;
    auto pref = kestros::prefs::copyValue("WiFiCallingInCallHandover", "com.quillon.telvane", kestros::prefs::kCurrentUser,
                                          kestros::prefs::kAnyHost);
    if (pref && pref->isBool()) {
        dataLogger().logf(fku::level::kInfo, "SupportCallHandover override is present = in call handover allowed = %s",
                          pref->boolValue() ? "true" : "false");
        return pref->boolValue();
    }
    if (auto v = t->getBool("SupportCallHandover")) return *v;
    dataLogger().log(fku::level::kInfo, "SupportCallHandover is not found in TechSettings");
    return true;
}

std::string getPreferredTechnology(bool roaming) {
    auto t = copyTechSettings();
    auto policies = t ? t->getDictionary("iRatPolicies") : std::nullopt;
    if (!policies) return {};
    return policies->getString(roaming ? "PreferredTechnologyRoaming" : "PreferredTechnology").value_or("");
}

const char* toEapMethodString(std::string_view name) {
    static constexpr const char* kMethods[] = {"EAP-SIM", "EAP-AKA", "EAP-MSCHAPv2", "EAP-GTC", "EAP-TLS", "Any", "None"};
    const std::string wanted = lower(name);
    for (const char* m : kMethods)
        if (lower(m) == wanted) return m;
    return nullptr;
}

TechTestConfig::TechTestConfig(std::optional<Value> config) : fConfig(std::move(config)) {
    if (!fConfig) return;
    auto apns = fConfig->getArray("apns");
    // Roots installed earlier carry the list under its older spelling.
    if (!apns) apns = fConfig->getArray("APNs");
    if (!apns) return;
    int32_t i = 0;
    for (const Value& item : apns->elements()) {
        if (item.isDictionary()) {
            auto record = std::make_shared<APNInfo>(apn::fromDictionary(APNInfo::kSpecial, item, i));
            record->technologyMask = 44;  // GSM/UMTS, CDMA and LTE
            fApnRecords.push_back(std::move(record));
        }
        ++i;
    }
}

std::shared_ptr<const TechTestConfig> TechTestConfig::instance() {
    static std::mutex mutex;
    static std::shared_ptr<const TechTestConfig> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        // Tests only: a fresh device root reads its own file again.
        kestros::registerSingletonReset([] {
            std::lock_guard lock(mutex);
            shared.reset();
        });
    });
    std::lock_guard lock(mutex);
    if (!shared) shared.reset(new TechTestConfig(loadDefaultTechPlist("tech_config")));
    return shared;
}

std::shared_ptr<const TechTestConfig> TechTestConfig::fromConfig(std::optional<Value> config) {
    return std::shared_ptr<const TechTestConfig>(new TechTestConfig(std::move(config)));
}

std::shared_ptr<APNInfo> TechTestConfig::findTestApn(uint32_t mask) const {
    for (const auto& record : fApnRecords)
        if (record->techTypeMask & mask) return record;
    return nullptr;
}

bool replaceInString(std::string& text, std::string_view placeholder,
                     const std::function<std::optional<std::string>()>& make) {
    if (placeholder.empty()) return false;
    const size_t at = lower(text).find(lower(placeholder));
    if (at == std::string::npos) return false;
    auto replacement = make();
    if (!replacement) return false;
    text.replace(at, placeholder.size(), *replacement);
    return true;
}

Value injectAssignedAddress(const Value& requests, const std::string& address, uint32_t prefix) {
    if (address.empty() || !requests.isArray()) return requests;
    unsigned char probe[16];
    const bool v6 = inet_pton(AF_INET6, address.c_str(), probe) == 1;
    const char* name = v6 ? "AssignedIPv6Address" : "AssignedIPv4Address";
    plist::Array out(requests);
    for (size_t i = 0; i < requests.size(); ++i) {
        const Value& item = requests[i];
        if (!item.isDictionary() || item.getString("Name") != name) continue;
        plist::Dictionary d(item);
        d.set("Address", address);
        if (v6) {
            unsigned char mask[16] = {};
            const uint32_t bits = std::min<uint32_t>(prefix, 128);
            for (uint32_t b = 0; b < bits; ++b) mask[b / 8] |= static_cast<unsigned char>(0x80u >> (b % 8));
            char text[INET6_ADDRSTRLEN] = {};
            inet_ntop(AF_INET6, mask, text, sizeof text);
            d.set("Netmask", std::string(text));
        }
        out.set(i, Value(std::move(d)));
        break;
    }
    return Value(std::move(out));
}

std::optional<TechSessionConfig> buildTechSessionConfig(const Value& merged, const TechSessionInputs& in,
                                                       const fku::StaticLogger& log) {
    auto ikeIn = merged.getDictionary("IKE");
    if (!ikeIn) {
        log.log(fku::level::kInfo, "Failed retrieving IKE key from carrier bundle");
        return std::nullopt;
    }
    TechSessionConfig out;
    plist::Dictionary ike(*ikeIn);
    if (std::string proxy = getPcscfFromPreferences(); !proxy.empty()) {
        log.logf(fku::level::kInfo, "Detected default proxy address in carrier bundle %s", proxy.c_str());
        out.bundleProxies = {proxy};
    }
    auto given = [](const std::string& s) -> std::function<std::optional<std::string>()> {
        return [s]() -> std::optional<std::string> {
            if (s.empty()) return std::nullopt;
            return s;
        };
    };
    const std::string mnc3 = in.mnc.size() == 2 ? "0" + in.mnc : in.mnc;
    if (auto local = ikeIn->getString("LocalIdentifier")) {
        std::string text = *local;
        const bool a = replaceInString(text, "$imsi", given(in.imsi));
        const bool b = replaceInString(text, "$impi_user", given(in.impiUser));
        const bool c = replaceInString(text, "$mnc", given(mnc3));
        const bool d = replaceInString(text, "$mcc", given(in.mcc));
        // The filled identity carries the IMSI and the IMS private identity: only the flags are logged.
        log.logf(fku::level::kInfo, "replacement result (%d:%d:%d:%d)", a, b, c, d);
        if (a || b || c || d) ike.set("LocalIdentifier", text);
    }
    if (auto remote = ikeIn->getString("RemoteIdentifier")) {
        std::string text = *remote;
        if (replaceInString(text, "$apn", [&]() -> std::optional<std::string> { return in.apn; })) {
            ike.set("RemoteIdentifier", text);
        }
    }
    std::optional<std::string> remoteAddress = ikeIn->getString("RemoteAddress");
    if (IsInternalBuild() || IsCarrierBuild()) {
        auto pref = kestros::prefs::copyValue("EPDGAddress", "com.quillon.telvane", kestros::prefs::kCurrentUser,
                                              kestros::prefs::kAnyHost);
        if (pref && pref->isString()) {
            remoteAddress = pref->stringValue();
            log.logf(fku::level::kInfo, "ePDG address substituted with %s", remoteAddress->c_str());
        }
    }
    if (remoteAddress) {
        std::string text = *remoteAddress;
        const bool m = replaceInString(text, "$mnc", given(mnc3));
        const bool c = replaceInString(text, "$mcc", given(in.mcc));
        if (m || c) log.logf(fku::level::kInfo, "ePDG address substituted with %s", text.c_str());
        ike.set("RemoteAddress", text);
    }
    if (auto internal = ikeIn->getString("InternalInterface")) {
        std::string text = *internal;
        if (replaceInString(text, "$pdp", given(in.pdpInterface))) ike.set("InternalInterface", text);
    }
    if (in.mobike) ike.set("MOBIKESupported", true);
    if (in.outgoingInterface.empty()) {
        log.log(fku::level::kInfo, "Cannot find outgoing interface for kDataContextTech");
        return std::nullopt;
    }
    ike.set("OutgoingInterface", in.outgoingInterface);

    auto childSAs = merged.getDictionary("ChildSAs");
    if (!childSAs) {
        log.log(fku::level::kInfo, "Failed retrieving ChildSAs key from carrier bundle");
        return std::nullopt;
    }
    auto firstIn = childSAs->getDictionary("FirstChild");
    if (!firstIn) {
        log.log(fku::level::kInfo, "Failed retrieving ChildSAs->FirstChild key from carrier bundle");
        return std::nullopt;
    }
    auto requests = ikeIn->getArray("ConfigurationAttributeRequest");
    if (!requests) {
        log.log(fku::level::kInfo, "Failed to retrive ConfigurationAttributeRequest key");
        return std::nullopt;
    }
    auto tsLocal = firstIn->getArray("TrafficSelectorsLocal");
    if (!tsLocal) {
        log.log(fku::level::kInfo, "Failed to retrive TrafficSelectorsLocal key");
        return std::nullopt;
    }
    auto tsRemote = firstIn->getArray("TrafficSelectorsRemote");
    if (!tsRemote) {
        log.log(fku::level::kInfo, "Failed to retrive TrafficSelectorsRemote key");
        return std::nullopt;
    }
    Value req = *requests, local = *tsLocal, remote = *tsRemote;
    struct Family {
        uint32_t bit;
        const char* requestKey;
        const char* extraKey;
        const char* selectorKey;
        const char* initialText;
    } families[] = {
        {1, "ConfigurationAttributeRequestv4", "ExtraConfigurationAttributeRequestv4", "TrafficSelectorsv4",
         "Initial bringUp IPv4"},
        {2, "ConfigurationAttributeRequestv6", "ExtraConfigurationAttributeRequestv6", "TrafficSelectorsv6",
         "Initial bringUp IPv6"},
    };
    // A hand-over keeps the cellular address unless the carrier names the modes it may come from.
    const Value* allowList = merged.get("AllowHandOverFromDataModeList");
    const bool keepAddress =
        in.handover && (!allowList || !allowList->isArray() || isDataModeInList(static_cast<DataMode>(in.dataMode), *allowList));
    log.logf(fku::level::kInfo, "handOver:%s, QMI dataMode:%s, HandOverRequestAllowed:%s", in.handover ? "true" : "false",
             getDataModeName(in.dataMode), keepAddress ? "true" : "false");
    for (const Family& f : families) {
        if (!(in.families & f.bit)) continue;
        auto familyRequests = merged.getArray(f.requestKey);
        if (!familyRequests) {
            log.logf(fku::level::kInfo, "Failed to retrive %s key", f.requestKey);
            return std::nullopt;
        }
        Value items = *familyRequests;
        if (keepAddress) {
            items = f.bit == 1 ? injectAssignedAddress(items, in.ipv4Address) : injectAssignedAddress(items, in.ipv6Address, in.ipv6Prefix);
        } else {
            log.logf(fku::level::kInfo, "%s", f.initialText);
        }
        req = appended(req, items);
        if (auto extra = merged.getArray(f.extraKey)) req = appended(req, *extra);
        auto selector = merged.getDictionary(f.selectorKey);
        if (!selector) {
            log.logf(fku::level::kInfo, "Failed to retrive %s key", f.selectorKey);
            return std::nullopt;
        }
        local = appended(local, Value::array({*selector}));
        remote = appended(remote, Value::array({*selector}));
    }
    ike.set("ConfigurationAttributeRequest", req);
    if (!ikeIn->contains("DisableSwitchToNATTPort")) ike.set("DisableSwitchToNATTPort", true);
    plist::Dictionary first(*firstIn);
    first.set("TrafficSelectorsLocal", local);
    first.set("TrafficSelectorsRemote", remote);
    out.ike = std::move(ike);
    out.firstChild = std::move(first);
    return out;
}
