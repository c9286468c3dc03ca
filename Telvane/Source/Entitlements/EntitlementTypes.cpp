#include "Telvane/Source/Entitlements/EntitlementTypes.h"

#include <mutex>
#include <ostream>
#include <stdexcept>

namespace {

struct TypeNames {
    const char* text;
    const char* settings;
    const char* protocol;  // nullptr: none
    const char* clientKey;
};

const TypeNames kNames[] = {
    {"Phone Number", "PhoneNumber", nullptr, nullptr},
    {"SubscriptionAndUsageStatus", "SubscriptionUsageStatus", nullptr, nullptr},
    {"VisoralOverCellular", "Visoral", "visoral", kFNKCarrierEntitlementKeyVisoral},
    {"Tethering", "Tethering", "tethering", kFNKCarrierEntitlementKeyTethering},
    {"Update Push Token", "UpdatePushToken", nullptr, nullptr},
    {"Perform Auth-Only", "AuthOnly", nullptr, nullptr},
    {"Agent", "Agent", "VoLTE", kFNKCarrierEntitlementKeyLTE},
    {"VoWiFi", "VoWiFi", "VoWiFi", kFNKCarrierEntitlementKeyVoWiFi},
    {"Drumvel", "Drumvel", "NimbrelVoWiFi", kFNKCarrierEntitlementKeyDrumvel},
    {"VVM", "VVM", "VVM", nullptr},
    {"Service1", "Service-1", "Service-1", nullptr},
    {"Service2", "Service-2", "Service-2", nullptr},
    {"UnsupportedService", "UnsupportedService", "UnsupportedEntitlement", nullptr},
    {"UnsupportedAction", "UnsupportedAction", "UnsupportedAction", nullptr},
};

}  // namespace

namespace entitlements {

const char* toString(EntitlementStatus status) {
    switch (status) {
        case Forbidden: return "Forbidden";
        case Allowed: return "Allowed";
        case Unknown: return "Unknown";
        case Requested: return "Requested";
        case Provisioning: return "Provisioning";
        case Incompatible: return "Incompatible";
    }
    return "???";
}

const char* toString(EventCause cause) {
    switch (cause) {
        case RequestCanceled: return "RequestCanceled";
        case RequestFailed: return "RequestFailed";
        case AttemptFailed: return "AttemptFailed";
        case Complete: return "Complete";
    }
    return "???";
}

EntitlementStatus EntitlementResults::getStatus(int type) const {
    auto it = statuses_.find(type);
    return it == statuses_.end() ? Unknown : it->second;
}

std::optional<EntitlementStatus> EntitlementResults::findResult(int type) const {
    auto it = statuses_.find(type);
    return it == statuses_.end() ? std::nullopt : std::optional<EntitlementStatus>(it->second);
}

std::optional<int> EntitlementResults::findStatus(int type) const {
    auto it = reasons_.find(type);
    return it == reasons_.end() ? std::nullopt : std::optional<int>(it->second);
}

bool EntitlementResults::updateResultWith(const EntitlementResults& other) {
    bool changed = false;
    forEachEntitlement([&](int type) {
        if (auto theirs = other.findResult(type)) {
            auto it = statuses_.find(type);
            if (!changed && (it == statuses_.end() || it->second != *theirs)) changed = true;
            statuses_[type] = *theirs;
        }
        // The server's status numbers always come from the latest answer.
        if (auto reason = other.findStatus(type)) reasons_[type] = *reason;
        else reasons_.erase(type);
    });
    return changed;
}

bool EntitlementResults::merge(const EntitlementResults& other) { return updateResultWith(other); }

std::string toString(const EntitlementResults& results) {
    std::string text = "EntitlementResults(";
    forEachEntitlement([&](int type) {
        text += std::string(::toString(static_cast<_EntitlementType>(type))) + ":" + toString(results.getStatus(type)) + ", ";
    });
    return text + ")";
}

std::ostream& operator<<(std::ostream& out, const EntitlementResults& results) { return out << toString(results); }

std::ostream& operator<<(std::ostream& out, const EntitlementMask& mask) { return out << ::toString(mask); }

bool RegisteredLocationUserInfo::isValid(bool requireDisplayName) const {
    return !sipUserName.empty() && (!requireDisplayName || !displayName.empty());
}

std::string toString(const RegisteredLocationUserInfo& info) {
    return "[Display Name: " + info.displayName + ", SIP User Name: " + info.sipUserName + "]";
}

bool isValid(const std::vector<EnablePushNotificationEntry>& request) {
    if (request.empty()) return false;
    for (const auto& e : request) {
        if (e.type == kEntitlementTypeNone || !e.newPushToken) return false;
    }
    return true;
}

bool isValid(const std::vector<DisablePushNotificationEntry>& request) {
    if (request.empty()) return false;
    for (const auto& e : request) {
        if (e.type == kEntitlementTypeNone || !e.pushToken) return false;
    }
    return true;
}

namespace {
template <class Entry>
std::string requestText(const std::vector<Entry>& request) {
    std::string text = "{";
    for (const auto& e : request) text += std::string("[[Entitlement type: ") + ::toString(static_cast<_EntitlementType>(e.type)) + "]";
    return text + "}";
}
}  // namespace

std::string toString(const std::vector<EnablePushNotificationEntry>& request) { return requestText(request); }
std::string toString(const std::vector<DisablePushNotificationEntry>& request) { return requestText(request); }

}  // namespace entitlements

const char* toString(_EntitlementType type) {
    if (type == kEntitlementTypeNone) return "None";
    if (type == kEntitlementTypeEnd) return "End";
    if (type >= 0 && type < 14) return kNames[type].text;
    return "????";
}

const char* toString(EntitlementResponseStatus status) {
    switch (status) {
        case STATUS_SUCCESS: return "STATUS_SUCCESS";
        case STATUS_UNSUPPORTED_ACTION: return "STATUS_UNSUPPORTED_ACTION";
        case STATUS_DISALLOWED_ACTION: return "STATUS_DISALLOWED_ACTION";
        case STATUS_UNKNOWN_DEVICE: return "STATUS_UNKNOWN_DEVICE";
        case STATUS_UNKNOWN_SUBSCRIBER: return "STATUS_UNKNOWN_SUBSCRIBER";
        case STATUS_TEMPORARY_FAILURE: return "STATUS_TEMPORARY_FAILURE";
        case STATUS_SRVCTOKEN_EXPIRED: return "STATUS_SRVCTOKEN_EXPIRED";
        case STATUS_MAX_DEVICES_REACHED: return "STATUS_MAX_DEVICES_REACHED";
        case STATUS_AUTH_FAILED: return "STATUS_AUTH_FAILED";
        case STATUS_AUTH_ID_CHALLENGE: return "STATUS_AUTH_ID_CHALLENGE";
        case STATUS_AUTH_CHALLENGE: return "STATUS_AUTH_CHALLENGE";
    }
    return "????";
}

const char* toString(EntitlementAuthType type) {
    switch (type) {
        case kEntitlementAuthNone: return "none";
        case kEntitlementAuthEapAka: return "EAP-AKA";
    }
    return "";
}

const char* toString(EntitlementQueryType type) {
    switch (type) {
        case kQueryNone: return "None";
        case kQueryEntitlement: return "Entitlement Query";
        case kQueryPhoneNumber: return "Phone Number Query";
        case kQueryUsageStatus: return "Subscription / Usage Status Query";
        case kQueryPushToken: return "Update Push Token Query";
    }
    return "None";
}

std::string toString(const EntitlementMask& mask) {
    std::string text = "[";
    forEachEntitlement([&](int type) {
        if (mask.test(static_cast<size_t>(type))) text += std::string(toString(static_cast<_EntitlementType>(type))) + ", ";
    });
    return text + "]";
}

std::string carrierBundleKeyForEntitlementType(int type) {
    return type >= 0 && type < 14 ? kNames[type].settings : "";
}

std::optional<std::string> protocolNameForEntitlementType(int type) {
    if (type < 0 || type >= 14 || !kNames[type].protocol) return std::nullopt;
    return std::string(kNames[type].protocol);
}

int getEntitlementTypeFromClientKey(const std::optional<std::string>& key) {
    if (!key) return -1;
    for (int t : {2, 3, 6, 7, 8})
        if (*key == kNames[t].clientKey) return t;
    return -1;
}

std::optional<std::string> getClientKeyForEntitlementType(int type) {
    if (type < 0 || type >= 14 || !kNames[type].clientKey) return std::nullopt;
    return std::string(kNames[type].clientKey);
}

std::optional<std::string> GetCarrierEntitlementNameById(int type) { return getClientKeyForEntitlementType(type); }

const char* GetCarrierEntitlementResultString(int status) {
    switch (status) {
        case entitlements::Forbidden: return kFNKCarrierEntitlementResultForbidden;
        case entitlements::Allowed: return kFNKCarrierEntitlementResultAllowed;
        case entitlements::Provisioning: return kFNKCarrierEntitlementResultProvisioning;
        case entitlements::Incompatible: return kFNKCarrierEntitlementResultIncompatible;
        default: return kFNKCarrierEntitlementResultUnknown;
    }
}

const std::set<int>& knownEntitlementTypes() {
    // Built once and never freed: read from any queue until exit.
    static std::once_flag once;
    static std::set<int>* known = nullptr;
    std::call_once(once, [] { known = new std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13}; });
    return *known;
}

void forEachEntitlement(const std::function<void(int)>& f) {
    if (!f) throw std::logic_error("forEachEntitlement needs a function");
    for (int t = 0; t < 14; ++t) f(t);
}

std::vector<std::string> entitlementNamesForMask(const EntitlementMask& mask) {
    std::vector<std::string> names;
    for (int t : knownEntitlementTypes()) {
        if (t == 0 || t == 1 || t == 12 || !mask.test(t) || t == 4 || t == 5) continue;
        names.push_back(kNames[t].protocol);
    }
    return names;
}

int entitlementTypeFromName(const std::string& name) {
    if (name == "auth-only") return kEntitlementTypeAuthOnly;
    for (int t : {2, 3, 6, 7, 8, 9, 10, 11, 12, 13})
        if (name == kNames[t].protocol) return t;
    return -1;
}

namespace {
template <class Status>
const char* statusText(Status status, const char* const (&names)[5], const char* fallback) {
    const int v = static_cast<int>(status);
    return v >= -1 && v <= 3 ? names[v + 1] : fallback;
}
constexpr const char* kLocationNames[5] = {
    "RegisteredLocationStatus::kUnknown", "RegisteredLocationStatus::kNotAvailable", "RegisteredLocationStatus::kAvailable",
    "RegisteredLocationStatus::kNotRequired", "RegisteredLocationStatus::kInProgress"};
constexpr const char* kTcNames[5] = {"RegisteredTcStatus::kUnknown", "RegisteredTcStatus::kNotAvailable",
                                     "RegisteredTcStatus::kAvailable", "RegisteredTcStatus::kNotRequired",
                                     "RegisteredTcStatus::kInProgress"};
constexpr const char* kProvisioningNames[5] = {
    "RegisteredProvisioningStatus::kUnknown", "RegisteredProvisioningStatus::kNotProvisioned",
    "RegisteredProvisioningStatus::kProvisioned", "RegisteredProvisioningStatus::kNotRequired",
    "RegisteredProvisioningStatus::kInProgress"};
constexpr const char* kNotPresent = "< Not Present >";
constexpr const char* kVVMNames[4] = {"VVM-STATE", "VVM-MBOXUPDATE", "VVM-GREETINGCHANGED", "VVM-SERVERCHANGED"};
}  // namespace

const char* toString(RegisteredLocationStatus status) { return statusText(status, kLocationNames, "address status unknown"); }
const char* toString(RegisteredTcStatus status) { return statusText(status, kTcNames, "TC status unknown"); }
const char* toString(RegisteredProvisioningStatus status) {
    return statusText(status, kProvisioningNames, "provisioning status unknown");
}
std::string toString(const std::optional<RegisteredLocationStatus>& status) { return status ? toString(*status) : kNotPresent; }
std::string toString(const std::optional<RegisteredTcStatus>& status) { return status ? toString(*status) : kNotPresent; }
std::string toString(const std::optional<RegisteredProvisioningStatus>& status) {
    return status ? toString(*status) : kNotPresent;
}

VVMNotificationType parseVVMNotificationType(const std::string& text) {
    for (int i = 0; i < 4; ++i) {
        if (text == kVVMNames[i]) return static_cast<VVMNotificationType>(i);
    }
    return kVVMNotificationOther;
}

std::string vvmNotificationName(VVMNotificationType type) {
    const int v = static_cast<int>(type);
    return v >= 0 && v < 4 ? kVVMNames[v] : "";
}

std::string vvmNotificationShortName(VVMNotificationType type) {
    std::string name = vvmNotificationName(type);
    return name.rfind("VVM-", 0) == 0 ? name.substr(4) : name;
}
