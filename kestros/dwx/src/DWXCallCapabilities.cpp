#include "kestros/dwx/DWXCallCapabilities.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dwx/DWXDrumvelCapabilities.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/Preferences.h"

using kestros::plist::Dictionary;
using kestros::plist::Value;

namespace {

constexpr const char* kSimulatedDomain = "com.quillon.dialwick.telephonycapabilities";

Value boolMap(const std::map<std::string, int64_t>& m) {
    Dictionary d;
    for (const auto& [k, v] : m) d.set(k, v);
    return d.freeze();
}

std::map<std::string, int64_t> readIntMap(const Value* v) {
    std::map<std::string, int64_t> out;
    if (!v || !v->isDictionary()) return out;
    for (const auto& [k, x] : v->entries())
        if (x.isNumber() || x.isBool()) out[k] = x.asInt64();
    return out;
}

std::map<std::string, std::string> readStringMap(const Value* v) {
    std::map<std::string, std::string> out;
    if (!v || !v->isDictionary()) return out;
    for (const auto& [k, x] : v->entries())
        if (x.isString()) out[k] = x.stringValue();
    return out;
}

// The simulated telephony capability store.
struct Store {
    std::mutex m;
    std::map<std::string, std::pair<bool, bool>> overrides;  // capability -> (canSet, enabled)
    std::map<int, DWXTelephonyCapabilityObserver> observers;
    int nextToken = 1;
};
Store& store() {
    static Store s;
    return s;
}

void notifyObservers() {
    std::vector<DWXTelephonyCapabilityObserver> copy;
    {
        std::lock_guard lock(store().m);
        for (auto& [t, o] : store().observers) copy.push_back(o);
    }
    for (auto& o : copy) o();
}

std::pair<bool, bool> capabilityValues(const std::string& capability) {
    {
        std::lock_guard lock(store().m);
        auto it = store().overrides.find(capability);
        if (it != store().overrides.end()) return it->second;
    }
    auto v = kestros::prefs::copyValue(capability, kSimulatedDomain, "mobile", kestros::prefs::kAnyHost);
    if (v && v->isDictionary())
        return {v->getBool("kFNKCapabilityCanSet").value_or(false), v->getBool("kFNKCapabilityStatus").value_or(false)};
    return {false, false};
}

bool deviceFlag(const char* key, bool fallback) {
    auto v = kestros::device::copyAnswer(key);
    return v && v->isBool() ? v->boolValue() : fallback;
}

}  // namespace

DWXFNKCapabilityInfo DWXFNKCapabilityInfo::withCapabilityDictionary(const Value& d) {
    DWXFNKCapabilityInfo info;
    auto status = d.getString("kFNKProvisioningStatus").value_or("");
    if (status == "kFNKProvisioningStatusInProcess") info.provisioningStatus = 1;
    else if (status == "kFNKProvisioningStatusNotSubscribed") info.provisioningStatus = 2;
    else if (status == "kFNKProvisioningStatusSubscribed") info.provisioningStatus = 3;
    if (auto url = d.getDictionary("kFNKProvisioningURL")) {
        info.provisioningURL = url->getString("kFNKWebSheetURL").value_or("");
        info.provisioningPostData = url->getData("kFNKWebSheetPostData").value_or(kestros::plist::Bytes{});
    }
    info.canEnable = d.getBool("kFNKCapabilityCanSet").value_or(false);
    info.enabled = d.getBool("kFNKCapabilityStatus").value_or(false);
    return info;
}

Value DWXFNKCapabilityInfo::toPlist(bool withProvisioning) const {
    Dictionary d;
    d.set("provisioningStatus", provisioningStatus).set("canEnable", canEnable).set("enabled", enabled);
    if (withProvisioning) {
        d.set("provisioningURL", provisioningURL);
        d.set("provisioningPostData", Value::data(provisioningPostData));
    }
    return d.freeze();
}

DWXFNKCapabilityInfo DWXFNKCapabilityInfo::fromPlist(const Value& v) {
    DWXFNKCapabilityInfo info;
    if (auto s = v.getInt("provisioningStatus"); s && *s >= 0 && *s <= 3) info.provisioningStatus = static_cast<int>(*s);
    info.provisioningURL = v.getString("provisioningURL").value_or("");
    info.provisioningPostData = v.getData("provisioningPostData").value_or(kestros::plist::Bytes{});
    info.canEnable = v.getBool("canEnable").value_or(false);
    info.enabled = v.getBool("enabled").value_or(false);
    return info;
}

DWXCallCapabilitiesState DWXCallCapabilitiesState::publiclyAccessibleCopy() const {
    DWXCallCapabilitiesState p = *this;
    p.outgoingRelayCallerID.clear();
    p.relayCallingDisabledForDeviceID.clear();
    p.cloudCallingDevices.clear();
    p.drumvelCallingPrimaryDeviceIDToRemainingDeviceSlotsMap.clear();
    p.drumvelCallingActivePrimaryDeviceIDToPhoneNumberURIMap.clear();
    p.drumvelCallingAllowedSecondaryDeviceIDs.clear();
    p.drumvelCallingLocalDeviceID.clear();
    for (auto* info : {&p.wiFiCallingCapabilityInfo, &p.voLTECallingCapabilityInfo, &p.drumvelCallingCapabilityInfo})
        info->invalidateProvisioningURL();
    return p;
}

std::optional<DWXCloudCallingDevice> DWXCallCapabilitiesState::defaultPairedDevice() const {
    for (const auto& d : cloudCallingDevices)
        if (d.defaultPairedDevice) return d;
    return std::nullopt;
}

std::string DWXCallCapabilitiesState::deviceIDForPhoneNumber(const std::string& number) const {
    if (number.empty()) return {};
    for (const auto& d : cloudCallingDevices)
        if (d.phoneNumberURI == number || d.phoneNumberURI == "tel:" + number) return d.uniqueID;
    return {};
}

namespace {
// Field table: name and member, so that encoding and decoding cannot drift apart.
using State = DWXCallCapabilitiesState;
struct BoolField {
    const char* key;
    bool State::*member;
};
constexpr BoolField kBoolFields[] = {
    {"supportsHostingTelephonyCalls", &State::supportsHostingTelephonyCalls},
    {"supportsHostingVisoralAudioCalls", &State::supportsHostingVisoralAudioCalls},
    {"supportsHostingVisoralVideoCalls", &State::supportsHostingVisoralVideoCalls},
    {"supportsHostingLKSCalls", &State::supportsHostingLKSCalls},
    {"supportsDisplayingTelephonyCalls", &State::supportsDisplayingTelephonyCalls},
    {"supportsDisplayingVisoralAudioCalls", &State::supportsDisplayingVisoralAudioCalls},
    {"supportsDisplayingVisoralVideoCalls", &State::supportsDisplayingVisoralVideoCalls},
    {"visoralAudioAvailable", &State::visoralAudioAvailable},
    {"visoralVideoAvailable", &State::visoralVideoAvailable},
    {"supportsRelayCalling", &State::supportsRelayCalling},
    {"relayCallingEnabled", &State::relayCallingEnabled},
    {"pairedDeviceExists", &State::pairedDeviceExists},
    {"accountsSupportSecondaryCalling", &State::accountsSupportSecondaryCalling},
    {"fnkCapabilitiesValid", &State::fnkCapabilitiesValid},
    {"wiFiCallingCurrentlyAvailable", &State::wiFiCallingCurrentlyAvailable},
    {"drumvelCallingCurrentlyAvailable", &State::drumvelCallingCurrentlyAvailable},
    {"wiFiEmergencyCallingAllowed", &State::wiFiEmergencyCallingAllowed},
    {"supportsDrumvelCalling", &State::supportsDrumvelCalling},
    {"drumvelCallingAllowedForCurrentDevice", &State::drumvelCallingAllowedForCurrentDevice},
    {"drumvelCallingEnabled", &State::drumvelCallingEnabled},
    {"supportsSimultaneousVoiceAndData", &State::supportsSimultaneousVoiceAndData},
};
}  // namespace

Value DWXCallCapabilitiesState::toPlist() const {
    Dictionary d;
    for (const auto& f : kBoolFields) d.set(f.key, this->*f.member);
    d.set("wiFiCallingCapabilityInfo", wiFiCallingCapabilityInfo.toPlist(true));
    d.set("voLTECallingCapabilityInfo", voLTECallingCapabilityInfo.toPlist(true));
    d.set("drumvelCallingCapabilityInfo", drumvelCallingCapabilityInfo.toPlist(true));
    d.set("outgoingRelayCallerID", outgoingRelayCallerID);
    d.set("relayCallingDisabledForDeviceID", boolMap(relayCallingDisabledForDeviceID));
    std::vector<Value> devices;
    for (const auto& dev : cloudCallingDevices)
        devices.push_back(Dictionary()
                              .set("name", dev.name)
                              .set("modelIdentifier", dev.modelIdentifier)
                              .set("uniqueID", dev.uniqueID)
                              .set("phoneNumberURI", dev.phoneNumberURI)
                              .set("defaultPairedDevice", dev.defaultPairedDevice)
                              .freeze());
    d.set("cloudCallingDevices", Value::array(std::move(devices)));
    d.set("drumvelCallingPrimaryDeviceIDToRemainingDeviceSlotsMap",
          boolMap(drumvelCallingPrimaryDeviceIDToRemainingDeviceSlotsMap));
    Dictionary uris;
    for (const auto& [k, v] : drumvelCallingActivePrimaryDeviceIDToPhoneNumberURIMap) uris.set(k, v);
    d.set("drumvelCallingActivePrimaryDeviceIDToPhoneNumberURIMap", uris.freeze());
    std::vector<Value> allowed(drumvelCallingAllowedSecondaryDeviceIDs.begin(),
                               drumvelCallingAllowedSecondaryDeviceIDs.end());
    d.set("drumvelCallingAllowedSecondaryDeviceIDs", Value::array(std::move(allowed)));
    d.set("drumvelCallingLocalDeviceID", drumvelCallingLocalDeviceID);
    return d.freeze();
}

kestros::Result<DWXCallCapabilitiesState> DWXCallCapabilitiesState::fromPlist(const Value& v) {
    if (!v.isDictionary())
        return kestros::Error("DWXCallCapabilitiesErrorDomain", 1, "call capabilities state is not a dictionary");
    State s;
    for (const auto& f : kBoolFields) s.*f.member = v.getBool(f.key).value_or(false);
    s.wiFiCallingCapabilityInfo = DWXFNKCapabilityInfo::fromPlist(v["wiFiCallingCapabilityInfo"]);
    s.voLTECallingCapabilityInfo = DWXFNKCapabilityInfo::fromPlist(v["voLTECallingCapabilityInfo"]);
    s.drumvelCallingCapabilityInfo = DWXFNKCapabilityInfo::fromPlist(v["drumvelCallingCapabilityInfo"]);
    s.outgoingRelayCallerID = v.getString("outgoingRelayCallerID").value_or("");
    s.relayCallingDisabledForDeviceID = readIntMap(v.get("relayCallingDisabledForDeviceID"));
    for (const auto& dev : v["cloudCallingDevices"].elements()) {
        if (!dev.isDictionary()) continue;
        s.cloudCallingDevices.push_back({dev.getString("name").value_or(""),
                                         dev.getString("modelIdentifier").value_or(""),
                                         dev.getString("uniqueID").value_or(""),
                                         dev.getString("phoneNumberURI").value_or(""),
                                         dev.getBool("defaultPairedDevice").value_or(false)});
    }
    s.drumvelCallingPrimaryDeviceIDToRemainingDeviceSlotsMap =
        readIntMap(v.get("drumvelCallingPrimaryDeviceIDToRemainingDeviceSlotsMap"));
    s.drumvelCallingActivePrimaryDeviceIDToPhoneNumberURIMap =
        readStringMap(v.get("drumvelCallingActivePrimaryDeviceIDToPhoneNumberURIMap"));
    for (const auto& id : v["drumvelCallingAllowedSecondaryDeviceIDs"].elements())
        if (id.isString()) s.drumvelCallingAllowedSecondaryDeviceIDs.insert(id.stringValue());
    s.drumvelCallingLocalDeviceID = v.getString("drumvelCallingLocalDeviceID").value_or("");
    return s;
}

std::string DWXCallCapabilitiesState::debugDescription() const {
    std::string out = "<DWXCallCapabilitiesState";
    for (const auto& f : kBoolFields) out += fmt::format(" {}={}", f.key, this->*f.member ? 1 : 0);
    out += fmt::format(" wiFiCalling(canEnable={} enabled={}) voLTE(canEnable={} enabled={}) drumvel(canEnable={} enabled={})"
                       " cloudCallingDevices={}>",
                       wiFiCallingCapabilityInfo.canEnable, wiFiCallingCapabilityInfo.enabled,
                       voLTECallingCapabilityInfo.canEnable, voLTECallingCapabilityInfo.enabled,
                       drumvelCallingCapabilityInfo.canEnable, drumvelCallingCapabilityInfo.enabled,
                       cloudCallingDevices.size());
    return out;
}

bool DWXTelephonyAreCapabilitiesValid() { return true; }

bool DWXTelephonyCapabilityCanEnable(const std::string& capability, Value* outDictionary) {
    auto [canSet, enabled] = capabilityValues(capability);
    if (outDictionary)
        *outDictionary = Dictionary()
                             .set("kFNKCapabilityCanSet", canSet)
                             .set("kFNKCapabilityStatus", enabled)
                             .set("kFNKProvisioningStatus", std::string("kFNKProvisioningStatusNotAllowed"))
                             .freeze();
    return canSet;
}

void DWXTelephonyCapabilitySet(const std::string& capability, bool enabled, const Value& options) {
    DWXTelephonySimulatedRecordRequest({"set", capability, enabled, {}, options});
    // Naming the associated account is no switch of the capability.
    if (options.get("kSetEnabledAssociatedAccountID")) return;
    auto [canSet, current] = capabilityValues(capability);
    if (!canSet || current == enabled) return;
    {
        std::lock_guard lock(store().m);
        store().overrides[capability] = {canSet, enabled};
    }
    notifyObservers();
}

// The secondary-device functions live with their simulated store (DWXDrumvelCapabilities.cpp).
void DWXTelephonyCapabilityRefreshAccountStatus(const std::string&) {}
Value DWXTelephonySystemCapabilities() {
    return Dictionary().set("kSimultaneousCallAndDataCurrentlySupported", false).freeze();
}

void DWXTelephonySimulatedSetCapability(const std::string& capability, bool canSet, bool enabled) {
    {
        std::lock_guard lock(store().m);
        store().overrides[capability] = {canSet, enabled};
    }
    notifyObservers();
}

int DWXTelephonyAddCapabilityObserver(DWXTelephonyCapabilityObserver observer) {
    std::lock_guard lock(store().m);
    int token = store().nextToken++;
    store().observers[token] = std::move(observer);
    return token;
}

void DWXTelephonyRemoveCapabilityObserver(int token) {
    std::lock_guard lock(store().m);
    store().observers.erase(token);
}

void DWXTelephonyResetSimulatedCapabilitiesForTests() {
    std::lock_guard lock(store().m);
    store().overrides.clear();
    store().observers.clear();
}

bool DWXCallCapabilitiesAreRelayCallingFeaturesEnabled() {
    bool exists = false;
    bool disabled = kestros::prefs::getAppBooleanValue("relayCallingDisabled", DWXBundleIdentifierDialwickFramework, &exists);
    return !(exists && disabled);
}

namespace {
// The telephony daemon's last report; none until the first, when the simulator's preferences stand in.
struct ReportedCallModel {
    std::mutex m;
    std::optional<DWXTelephonyCallModelFacts> facts;
};
ReportedCallModel& reportedCallModel() {
    static ReportedCallModel r;
    static const bool registered = [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(reportedCallModel().m);
            reportedCallModel().facts.reset();
        });
        return true;
    }();
    (void)registered;
    return r;
}
std::optional<DWXTelephonyCallModelFacts> reportedFacts() {
    std::lock_guard lock(reportedCallModel().m);
    return reportedCallModel().facts;
}
}  // namespace

bool DWXTelephonyCallModelIsWiFiCallingCurrentlyAvailable() {
    if (auto f = reportedFacts()) return f->wiFiCallingCurrentlyAvailable;
    return kestros::prefs::getAppBooleanValue("WiFiCallingCurrentlyAvailable", DWXBundleIdentifierDialwickFramework);
}
bool DWXTelephonyCallModelIsWiFiEmergencyCallingAllowed() {
    if (auto f = reportedFacts()) return f->wiFiEmergencyCallingAllowed;
    return kestros::prefs::getAppBooleanValue("WiFiEmergencyCallingAllowed", DWXBundleIdentifierDialwickFramework);
}
int DWXTelephonyCallModelExpectedOutgoingCallSubType() {
    if (auto f = reportedFacts()) return f->expectedOutgoingCallSubType;
    return int(kestros::prefs::getAppIntegerValue("ExpectedOutgoingCallSubType", DWXBundleIdentifierDialwickFramework));
}

void DWXTelephonyCallModelReportFacts(const DWXTelephonyCallModelFacts& facts) {
    {
        std::lock_guard lock(reportedCallModel().m);
        if (reportedCallModel().facts == facts) return;
        reportedCallModel().facts = facts;
    }
    kestros::notify::NotificationCenter::defaultCenter().post(DWXCallModelTelephonyCallModelDidChangeNotification);
}

bool VSRDeviceSupportIsTelephonyDevice() { return deviceFlag("VSRTelephonyDevice", deviceFlag("HasBaseband", false)); }
bool VSRDeviceSupportCallingSupported() { return deviceFlag("VSRCallingSupported", true); }
bool VSRDeviceSupportVisoralSupported() { return deviceFlag("VSRVisoralSupported", false); }
bool VSRDeviceSupportSupportsWLAN() { return deviceFlag("VSRSupportsWLAN", false); }
bool VSRDeviceSupportSupportsNonWiFiCalling() { return deviceFlag("VSRSupportsNonWiFiCalling", false); }
bool VSRDeviceSupportSupportsNonWiFiVisoral() { return deviceFlag("VSRSupportsNonWiFiVisoral", false); }
bool VSRDeviceSupportSupportsCellularData() {
    return deviceFlag("VSRSupportsCellularData", deviceFlag("HasBaseband", false));
}
bool VSRNetworkSupportAllowAnyNetwork() { return deviceFlag("VSRAllowAnyNetwork", false); }
bool DWXIMIsAirplaneModeEnabled() { return deviceFlag("AirplaneMode", false); }
std::string FNKSIMSupportGetSIMStatus() {
    auto v = kestros::device::copyAnswer("SIMStatus");
    if (v && v->isString()) return v->stringValue();
    return deviceFlag("HasBaseband", false) ? kFNKSIMSupportSIMStatusReady : kFNKSIMSupportSIMStatusNotInserted;
}
