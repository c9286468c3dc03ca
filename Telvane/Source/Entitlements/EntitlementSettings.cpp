#include "Telvane/Source/Entitlements/EntitlementSettings.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Source/Common/QRMSharedSlot.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Entitlements/EapPayload.h"
#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"
#include "Telvane/Source/Utilities/MccMnc.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Serialization.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "kestros/root/Root.h"
#include "kestros/security/Encoding.h"

using kestros::plist::Value;

namespace entitlements {

namespace {

constexpr uint32_t kBasebandModel = 0x1000;

// The carrier bundle's value, else the carrier domain's preference file, which stands for the
// linked bundle where no bundle was matched.
std::optional<Value> bundleValue(const std::string& domain, const std::string& key) {
    if (auto settings = getCarrierSettings())
        // Synchronized, so that a carrier file changed on disk counts at the next read.
        if (auto v = settings->copyValue(domain, key, std::nullopt, true)) return v;
    const auto file = kestros::root::path("/var/mobile/Library/Preferences/" + domain + ".plist");
    // Mobile's preference link: only a carrier file nobody else can write is taken.
    auto dict = copyTrustedCarrierDictionary(file.string());
    if (!dict) return std::nullopt;
    if (const Value* v = dict->get(key)) return *v;
    return std::nullopt;
}

// A key the carrier's bundle lacks is taken from the default carrier bundle.
std::optional<Value> bundleValueWithDefault(const std::string& domain, const std::string& key) {
    if (auto v = bundleValue(domain, key)) return v;
    return bundleValue("com.quillon.carrier.default", key);
}

const Value* settingsKey(const std::optional<Value>& settings, const char* key) {
    return settings ? settings->get(key) : nullptr;
}

bool hasBaseband() { return hasRadioModels(kBasebandModel); }

// A relay-calling secondary keeps a copy of its paired phone's carrier bundle values in its phone
// services; only a device that made them has one (asking never makes them).
std::optional<Value> pairedCarrierBundleValue(const char* key) {
    auto services = sharedSlot<PhoneServicesInterface>().get();
    if (!services) return std::nullopt;
    auto v = services->copyCBValue({key}, std::nullopt);
    if (!v || !v->isDictionary()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::string> carrierDomainForSubscription(int subscription) {
    if (subscription == 1) return std::string("com.quillon.carrier");
    if (subscription == 2) return std::string("com.quillon.carrier_2");
    return std::nullopt;
}

std::optional<Value> copyCarrierBundleValue(const std::string& domain, const std::string& key) {
    return bundleValue(domain, key);
}

std::optional<Value> copyPushSettings(int context, const std::string& domain) {
    if (context == kDriverContextDrumvel) return pairedCarrierBundleValue("PushSettings");
    if (context != kDriverContextCell) return std::nullopt;
    auto v = bundleValue(domain, "PushSettings");
    if (!v || !v->isDictionary()) return std::nullopt;
    return v;
}

std::optional<Value> copyCarrierEntitlementsSettings(int context, const std::string& domain) {
    if (context == kDriverContextDrumvel) return pairedCarrierBundleValue("CarrierEntitlements");
    if (context != kDriverContextCell) return std::nullopt;
    auto v = bundleValueWithDefault(domain, "CarrierEntitlements");
    if (!v || !v->isDictionary()) return std::nullopt;
    return v;
}

std::string getEntitlementsServerAddress(int context, const std::string& domain) {
    auto settings = copyCarrierEntitlementsSettings(context, domain);
    std::optional<std::string> address;
    if (settings) {
        address = settings->getString("ServerAddress");
    } else if (IsInternalBuild()) {
        if (auto v = copyDeviceSpecificPreference("kEntitlementsServerAddress", std::nullopt); v && v->isString())
            address = v->stringValue();
    }
    if (!address || address->empty()) return "";
    // The body carries tokens and identities: never over plain http.
    if (address->size() < 8 || !std::equal(address->begin(), address->begin() + 8, "https://",
                                           [](char a, char b) { return std::tolower(a) == b; })) {
        makeStaticLogger("ent.dri").log(fku::level::kError, "Entitlement server address is not https; not using it");
        return "";
    }
    return *address;
}

std::string getEntitlementsBindingInterface(int context, const std::string& domain) {
    auto settings = copyCarrierEntitlementsSettings(context, domain);
    if (settings) return settings->getString("BindingInterface").value_or("");
    if (IsInternalBuild())
        if (auto v = copyDeviceSpecificPreference("kTestUseLoopback", std::nullopt); v && v->isString())
            return v->stringValue();
    return "";
}

bool shouldSendIccidInRequest(int context, const std::string& domain) {
    auto settings = copyCarrierEntitlementsSettings(context, domain);
    return settings && settings->getBool("SendIccidInRequest").value_or(false);
}

std::optional<Value> copyEntitlementsAuthenticationSettings(int context, const std::string& domain) {
    if (context != kDriverContextCell) return std::nullopt;
    auto settings = copyCarrierEntitlementsSettings(context, domain);
    return settings ? settings->getDictionary("Authentication") : std::nullopt;
}

EntitlementMask getSupportedEntitlementsMask(int context, const std::string& domain) {
    EntitlementMask mask;
    if (context != kDriverContextCell) return mask;
    auto settings = copyCarrierEntitlementsSettings(context, domain);
    const Value* v = settingsKey(settings, "SupportedEntitlements");
    if (!v || !v->isNumber()) return mask;
    const uint32_t bits = static_cast<uint32_t>(v->asInt64());
    for (int t : knownEntitlementTypes())
        if (bits & (1u << t)) mask.set(t);
    return mask;
}

EntitlementMask getSupportedEntitlementsMaskForClientKeys(int context, const std::optional<Value>& keys) {
    if (!keys) return getSupportedEntitlementsMask(context, "com.quillon.carrier");
    EntitlementMask mask;
    if (!keys->isArray()) return mask;
    for (const Value& k : keys->elements()) {
        if (!k.isString()) continue;
        const int t = getEntitlementTypeFromClientKey(k.stringValue());
        if (t >= 0 && t < 14) mask.set(t);
    }
    return mask;
}

bool isDeviceAccountIdentifierEnabled(int context, const std::string& domain) {
    auto settings = copyCarrierEntitlementsSettings(context, domain);
    return settings && settings->getBool("EnableDeviceAccountIdentifier").value_or(false);
}

int64_t getEntitlementsUpdatePeriod(int context, const std::string& domain) {
    auto settings = copyCarrierEntitlementsSettings(context, domain);
    const Value* v = settingsKey(settings, "UpdatePeriod");
    if (!v || !v->isNumber()) return 1440;
    // 64-bit arithmetic: hours x 60 must not wrap.
    return static_cast<int64_t>(static_cast<int32_t>(v->asInt64())) * 60;
}

std::optional<int64_t> getProvisioningRecheckPeriod(int context, const std::string& domain) {
    auto settings = copyCarrierEntitlementsSettings(context, domain);
    const Value* v = settingsKey(settings, "ProvisioningRecheckPeriod");
    if (!v || !v->isNumber()) return std::nullopt;
    return v->asInt64();
}

std::string getEntitlementsProtocolVersion(int context, const std::string& domain) {
    auto settings = copyCarrierEntitlementsSettings(context, domain);
    const Value* v = settingsKey(settings, "ProtocolVersion");
    if (!v || !v->isString()) return "1";
    return v->stringValue();
}

bool isProtocolVersion3OrLater(int context, const std::string& domain) {
    std::istringstream in(getEntitlementsProtocolVersion(context, domain));
    double version = 0;
    return static_cast<bool>(in >> version) && version >= 3;
}

int getEntitlementsTimeout(int context, const std::string& domain) {
    auto settings = copyCarrierEntitlementsSettings(context, domain);
    const Value* v = settingsKey(settings, "Timeout");
    if (!v || !v->isNumber()) return 0;
    return static_cast<int32_t>(v->asInt64());
}

std::string buildEntitlementsUserAgent(int context, const std::string& domain) {
    auto settings = copyCarrierEntitlementsSettings(context, domain);
    const Value* v = settingsKey(settings, "UserAgent");
    if (!v || !v->isString()) return "";
    std::string text = v->stringValue();
    auto replaceFirst = [&](const std::string& token, const std::string& with) {
        auto at = text.find(token);
        if (at != std::string::npos) text.replace(at, token.size(), with);
    };
    if (text.find("$version") != std::string::npos) {
        std::istringstream in(getEntitlementsProtocolVersion(context, domain));
        double version = 0;
        std::string written = "1.0";
        if ((in >> version) && version > 0) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.1f", version);
            written = buffer;
        }
        replaceFirst("$version", written);
    }
    if (text.find("$device") != std::string::npos) {
        const std::string product = kestros::device::productType();
        std::string kind;
        if (product.find("Handrel") != std::string::npos) kind = "Handrel";
        else if (product.find("Tabrel") != std::string::npos) kind = "Tabrel";
        else if (product.find("Tunel") != std::string::npos) kind = "Tunel";
        else if (product.find("x86_") != std::string::npos) kind = "DeskelDeskos";
        replaceFirst("$device", kind);
    }
    if (text.find("$HandrosVersion") != std::string::npos) {
        const std::string version = kestros::device::productVersion();
        if (!version.empty()) replaceFirst("$HandrosVersion", version);
    }
    if (text.find("$build") != std::string::npos) replaceFirst("$build", kestros::device::buildVersion());
    return text;
}

bool canUseInternetForEntitlements(int context, const std::string& domain) {
    if (context != kDriverContextCell || !hasBaseband()) return true;
    auto v = bundleValueWithDefault(domain, "AllowedServicesTypeMaskOnInternet");
    if (!v || !v->isNumber()) return false;
    return (static_cast<uint32_t>(v->asInt64()) & 0x8000u) != 0;
}

bool isNonBasebandDriver(int context) { return context != kDriverContextCell || !hasBaseband(); }

std::optional<Value> copyEntitlementsPushSettings(int context) {
    std::optional<Value> v;
    if (context == kDriverContextCell) v = bundleValueWithDefault("com.quillon.carrier", "PushSettings");
    else if (context == kDriverContextDrumvel) v = pairedCarrierBundleValue("PushSettings");
    if (!v || !v->isDictionary()) return std::nullopt;
    return v;
}

std::optional<std::string> getEntitlementsPushTopic(int context) {
    auto v = copyEntitlementsPushSettings(context);
    return v ? v->getString("Topic") : std::nullopt;
}

std::optional<std::string> getEntitlementsVoWiFiPushTopic(int context) {
    auto v = copyEntitlementsPushSettings(context);
    return v ? v->getString("VoWiFiTopic") : std::nullopt;
}

std::optional<std::string> getEntitlementsVVMPushTopic(int context) {
    auto v = copyEntitlementsPushSettings(context);
    return v ? v->getString("VVMTopic") : std::nullopt;
}

bool useEntitlementsPushDevelopmentEnvironment(int context) {
    auto v = copyEntitlementsPushSettings(context);
    return v && v->getBool("UseDevelopmentEnvironment").value_or(false);
}

EapIdentity buildEapIdentity(int context, const std::string& domain, const std::string& imsi,
                             const std::string& previousEapIdentity, const std::string& logTag) {
    const auto log = makeStaticLogger(logTag);
    EapIdentity id;
    id.eapIdentity = previousEapIdentity;
    auto disabled = [&]() {
        log.log(fku::level::kTrace, "Authentication is disabled");
        id.authType = kEntitlementAuthNone;
        id.userName.clear();
        return id;
    };
    auto settings = copyEntitlementsAuthenticationSettings(context, domain);
    if (!settings) {
        log.log(fku::level::kDebug, "No Authentication Settings for Entitlements Server");
        return disabled();
    }
    auto type = settings->getInt("Type");
    if (!type || *type != 1) {
        log.log(fku::level::kError, "Unsupported Authentication Type for Entitlements Server");
        return disabled();
    }
    id.authenticationReady = false;
    std::string user = settings->getString("Username").value_or("");
    if (!user.empty()) {
        auto at = user.find("$IMSI");
        if (at == std::string::npos) {
            log.log(fku::level::kError, "Unable to find subscriber key for replacement");
            return disabled();
        }
        QRMRadioModule* radio = getRadioModule();
        if (!radio || !radio->copyMobileEquipmentInfo()) {
            log.log(fku::level::kError, "No subscriber information dictionary available");
            return disabled();
        }
        if (imsi.empty()) {
            log.log(fku::level::kError, "No IMSI is available");
            return disabled();
        }
        user.replace(at, 5, imsi);
        if (user.find("$MCC") != std::string::npos || user.find("$MNC") != std::string::npos) {
            // The network code has two or three digits by country.
            const std::string mcc = imsi.size() >= 3 ? imsi.substr(0, 3) : "";
            const unsigned mccNumber = mcc.empty() ? 0 : static_cast<unsigned>(std::atoi(mcc.c_str()));
            const size_t mncLength = !mcc.empty() && isThreeDigitMncCountry(mccNumber, imsi) ? 3 : 2;
            const std::string mnc = imsi.size() >= 3 + mncLength ? imsi.substr(3, mncLength) : "";
            if (auto m = user.find("$MCC"); m != std::string::npos) {
                log.log(fku::level::kTrace, "Carrier uses MCC in user name");
                if (mcc.empty()) {
                    log.log(fku::level::kError, "Required MCC not found");
                    return disabled();
                }
                user.replace(m, 4, mcc);
            }
            if (auto n = user.find("$MNC"); n != std::string::npos) {
                log.log(fku::level::kTrace, "Carrier uses MNC in user name");
                if (mnc.empty()) {
                    log.log(fku::level::kError, "Required MNC not found");
                    return disabled();
                }
                user.replace(n, 4, std::string(3 - mnc.size(), '0') + mnc);
            }
        }
        log.log(fku::level::kDebug, "User name is {}", maskIdentifier(user));
        EAP::Bytes bytes;
        try {
            EAP::ReqRespPayload identity(false, 1, 0, EAP::Bytes(user.begin(), user.end()));
            bytes = identity.serialize();
        } catch (const std::exception& e) {
            log.log(fku::level::kFault, "Error serializing EAP Identity Payload:{}", e.what());
        }
        if (bytes.empty()) {
            log.log(fku::level::kError, "Invalid Identity Data");
            return disabled();
        }
        id.eapIdentity = kestros::security::base64Encode(bytes);
        id.userName = user;
    }
    log.log(fku::level::kInfo, "Using EAP-AKA for authentication");
    id.authType = kEntitlementAuthEapAka;
    id.authenticationReady = true;
    return id;
}

}  // namespace entitlements
