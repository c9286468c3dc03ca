#pragma once
// The entitlement client's vocabulary: entitlement types with their four spellings, the 14-bit
// mask, statuses, event causes, response status codes and the result table.
#include <bitset>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

enum _EntitlementType : int {
    kEntitlementTypeNone = -1,
    kEntitlementTypePhoneNumber = 0,
    kEntitlementTypeSubscriptionAndUsageStatus = 1,
    kEntitlementTypeVisoralOverCellular = 2,
    kEntitlementTypeTethering = 3,
    kEntitlementTypeUpdatePushToken = 4,
    kEntitlementTypeAuthOnly = 5,
    kEntitlementTypeAgent = 6,
    kEntitlementTypeVoWiFi = 7,
    kEntitlementTypeDrumvel = 8,
    kEntitlementTypeVVM = 9,
    kEntitlementTypeService1 = 10,
    kEntitlementTypeService2 = 11,
    kEntitlementTypeUnsupportedService = 12,
    kEntitlementTypeUnsupportedAction = 13,
    kEntitlementTypeEnd = 14,
};

using EntitlementMask = std::bitset<14>;

enum EntitlementResponseStatus : int {
    STATUS_SUCCESS = 6000,
    STATUS_UNSUPPORTED_ACTION = 6001,
    STATUS_DISALLOWED_ACTION = 6002,
    STATUS_UNKNOWN_DEVICE = 6003,
    STATUS_UNKNOWN_SUBSCRIBER = 6004,
    STATUS_TEMPORARY_FAILURE = 6005,
    STATUS_SRVCTOKEN_EXPIRED = 6006,
    STATUS_MAX_DEVICES_REACHED = 6008,
    STATUS_AUTH_FAILED = 6300,
    STATUS_AUTH_ID_CHALLENGE = 6301,
    STATUS_AUTH_CHALLENGE = 6302,
};

enum EntitlementAuthType : int { kEntitlementAuthNone = 0, kEntitlementAuthEapAka = 1 };
enum EntitlementQueryType : int { kQueryNone = 0, kQueryEntitlement, kQueryPhoneNumber, kQueryUsageStatus, kQueryPushToken };

inline constexpr const char* kFNKCarrierEntitlementKeyVisoral = "kFNKCarrierEntitlementKeyVisoral";
inline constexpr const char* kFNKCarrierEntitlementKeyTethering = "kFNKCarrierEntitlementKeyTethering";
inline constexpr const char* kFNKCarrierEntitlementKeyLTE = "kFNKCarrierEntitlementKeyLTE";
inline constexpr const char* kFNKCarrierEntitlementKeyVoWiFi = "kFNKCarrierEntitlementKeyVoWiFi";
inline constexpr const char* kFNKCarrierEntitlementKeyDrumvel = "kFNKCarrierEntitlementKeyDrumvel";
inline constexpr const char* kFNKCarrierEntitlementResultForbidden = "kFNKCarrierEntitlementResultForbidden";
inline constexpr const char* kFNKCarrierEntitlementResultAllowed = "kFNKCarrierEntitlementResultAllowed";
inline constexpr const char* kFNKCarrierEntitlementResultUnknown = "kFNKCarrierEntitlementResultUnknown";
inline constexpr const char* kFNKCarrierEntitlementResultProvisioning = "kFNKCarrierEntitlementResultProvisioning";
inline constexpr const char* kFNKCarrierEntitlementResultIncompatible = "kFNKCarrierEntitlementResultIncompatible";

namespace entitlements {

enum EntitlementStatus : int { Forbidden = 1, Allowed = 2, Unknown = 3, Requested = 4, Provisioning = 5, Incompatible = 6 };
enum EventCause : int { RequestCanceled = 0, RequestFailed = 1, AttemptFailed = 2, Complete = 3 };

const char* toString(EntitlementStatus status);
const char* toString(EventCause cause);

// Per type a status and a second value (a cause or the raw 61xx code).
class EntitlementResults {
public:
    EntitlementStatus getStatus(int type) const;
    void setStatus(int type, EntitlementStatus status) { statuses_[type] = status; }
    void setStatusAndReason(int type, EntitlementStatus status, int reason) {
        statuses_[type] = status;
        reasons_[type] = reason;
    }
    bool has(int type) const { return statuses_.count(type) != 0; }
    void clear() {
        statuses_.clear();
        reasons_.clear();
    }
    std::optional<EntitlementStatus> findResult(int type) const;
    // The server's status number (a cause or the raw 61xx code) of the type.
    std::optional<int> findStatus(int type) const;
    // Takes over every result of other (a type it lacks keeps its result here) and other's status
    // numbers, dropping those other lacks; true when a result was new or different.
    bool updateResultWith(const EntitlementResults& other);
    bool merge(const EntitlementResults& other);
    const std::map<int, EntitlementStatus>& statuses() const { return statuses_; }
    const std::map<int, int>& reasons() const { return reasons_; }
    bool operator==(const EntitlementResults& o) const { return statuses_ == o.statuses_ && reasons_ == o.reasons_; }

private:
    std::map<int, EntitlementStatus> statuses_;
    std::map<int, int> reasons_;
};
// "EntitlementResults(" + "<name>:<result>, " for every type + ")".
std::string toString(const EntitlementResults& results);
std::ostream& operator<<(std::ostream& out, const EntitlementResults& results);
// "[" + "<name>, " per set bit + "]".
std::ostream& operator<<(std::ostream& out, const EntitlementMask& mask);

// The identity the registered-location status is asked for.
struct RegisteredLocationUserInfo {
    std::string displayName;
    std::string sipUserName;
    // A SIP user name, and a display name too when required (protocol versions other than "1").
    bool isValid(bool requireDisplayName) const;
};
// "[Display Name: <name>, SIP User Name: <name>]".
std::string toString(const RegisteredLocationUserInfo& info);

// Push-notification requests: type -1 is none.
struct EnablePushNotificationEntry {
    int type = kEntitlementTypeNone;
    std::optional<std::string> oldPushToken;
    std::optional<std::string> newPushToken;
};
struct DisablePushNotificationEntry {
    int type = kEntitlementTypeNone;
    std::optional<std::string> pushToken;
};
// Not empty, and every entry names a type and carries the token to register (or to drop).
bool isValid(const std::vector<EnablePushNotificationEntry>& request);
bool isValid(const std::vector<DisablePushNotificationEntry>& request);
// "{" + "[[Entitlement type: <name>]" per entry + "}": the tokens never show.
std::string toString(const std::vector<EnablePushNotificationEntry>& request);
std::string toString(const std::vector<DisablePushNotificationEntry>& request);

}  // namespace entitlements

// Emergency-address, terms-and-conditions and provisioning states of a registered location.
enum class RegisteredLocationStatus : int { kUnknown = -1, kNotAvailable = 0, kAvailable = 1, kNotRequired = 2, kInProgress = 3 };
enum class RegisteredTcStatus : int { kUnknown = -1, kNotAvailable = 0, kAvailable = 1, kNotRequired = 2, kInProgress = 3 };
enum class RegisteredProvisioningStatus : int {
    kUnknown = -1,
    kNotProvisioned = 0,
    kProvisioned = 1,
    kNotRequired = 2,
    kInProgress = 3
};
const char* toString(RegisteredLocationStatus status);
const char* toString(RegisteredTcStatus status);
const char* toString(RegisteredProvisioningStatus status);
// "< Not Present >" when absent.
std::string toString(const std::optional<RegisteredLocationStatus>& status);
std::string toString(const std::optional<RegisteredTcStatus>& status);
std::string toString(const std::optional<RegisteredProvisioningStatus>& status);

// The kinds of a visual-voicemail push notification; kVVMNotificationOther for any other text.
enum VVMNotificationType : int {
    kVVMNotificationState = 0,
    kVVMNotificationMailboxUpdate = 1,
    kVVMNotificationGreetingChanged = 2,
    kVVMNotificationServerChanged = 3,
    kVVMNotificationOther = 4,
};
// Exact, case-sensitive names ("VVM-STATE", ...).
VVMNotificationType parseVVMNotificationType(const std::string& text);
// The name; "" for kVVMNotificationOther.
std::string vvmNotificationName(VVMNotificationType type);
// The name without its "VVM-" prefix.
std::string vvmNotificationShortName(VVMNotificationType type);

const char* toString(_EntitlementType type);
const char* toString(EntitlementResponseStatus status);
const char* toString(EntitlementAuthType type);
const char* toString(EntitlementQueryType type);
std::string toString(const EntitlementMask& mask);

std::string carrierBundleKeyForEntitlementType(int type);
// The protocol name, or nothing for the types that have none.
std::optional<std::string> protocolNameForEntitlementType(int type);
int getEntitlementTypeFromClientKey(const std::optional<std::string>& key);
std::optional<std::string> getClientKeyForEntitlementType(int type);
std::optional<std::string> GetCarrierEntitlementNameById(int type);
const char* GetCarrierEntitlementResultString(int status);
const std::set<int>& knownEntitlementTypes();
void forEachEntitlement(const std::function<void(int)>& f);
std::vector<std::string> entitlementNamesForMask(const EntitlementMask& mask);
// Response names to types: exact, case-sensitive; -1 for any other name.
int entitlementTypeFromName(const std::string& name);
