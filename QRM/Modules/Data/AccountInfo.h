#pragma once
// The carrier's answer to a subscription-and-usage query: plans, their capacity and usage, the
// billing cycle and the subscription statuses. The entitlement client fills it; clients get the
// dictionary form.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "kestros/plist/Value.h"

struct AccountInfo {
    // One byte per service in `subscriptionStatuses`; each status is one bit of its byte.
    enum Status : uint8_t { kStatusUnknown = 0, kSubscribed = 1, kNotSubscribed = 2, kDepleted = 4, kThrottled = 8 };
    enum Service : int { kVoice = 0, kData = 1, kMessage = 2 };
    enum DataPlanFlag : uint32_t {
        kExpiryByBucket = 0x1,
        kExpiryByTime = 0x2,
        kAutomaticRenewal = 0x4,
        kNoAutomaticRenewal = 0x8,
        kStacking = 0x10,
        kNoStacking = 0x20,
    };
    // A lookup that found no entry reports -2 for every count.
    static constexpr int32_t kAbsentCount = -2;

    struct VoiceUsage {
        int32_t capacity = kAbsentCount;
        int32_t peakUsed = kAbsentCount;
        bool operator==(const VoiceUsage&) const = default;
    };
    struct DataUsage {
        int32_t capacity = kAbsentCount;
        int32_t used = kAbsentCount;
        int32_t extra1 = 0;
        int32_t extra2 = 0;
        int64_t extra3 = 0;
        bool operator==(const DataUsage&) const = default;
    };
    struct MessageUsage {
        int32_t moSmsCount = kAbsentCount;
        int32_t mtSmsCount = kAbsentCount;
        int32_t extra1 = 0;
        int32_t extra2 = 0;
        int32_t moMmsCount = kAbsentCount;
        int32_t mtMmsCount = kAbsentCount;
        int32_t extra3 = 0;
        int32_t extra4 = 0;
        int32_t extra5 = 0;
        bool operator==(const MessageUsage&) const = default;
    };

    std::string voicePlanDescription;
    std::string dataPlanDescription;
    std::string otherText;  // kept with the record, never shown to clients
    std::string messagePlanDescription;
    uint32_t subscriptionStatuses = 0;
    uint32_t dataPlanFlags = 0;
    double billingCycleStart = 0;
    double billingCycleEnd = 0;
    double updateTime = 0;
    std::map<int32_t, VoiceUsage> voiceUsage;
    std::map<int32_t, DataUsage> dataUsage;
    std::map<int32_t, MessageUsage> messageUsage;

    // Map the text to its status bit and OR it into the service's byte; false (and nothing
    // changed) for a text that is not one of the four, which are matched exactly.
    bool parseVoiceStatus(std::string_view text) { return parseStatus(kVoice, text); }
    bool parseDataStatus(std::string_view text) { return parseStatus(kData, text); }
    bool parseMessageStatus(std::string_view text) { return parseStatus(kMessage, text); }
    uint8_t status(Service service) const { return static_cast<uint8_t>(subscriptionStatuses >> (8 * service)); }

    // The entry of `index`; for -1 without such an entry the one of the lowest index; else the
    // absent value.
    VoiceUsage getVoiceUsage(int32_t index) const;
    DataUsage getDataUsage(int32_t index) const;
    MessageUsage getMessageUsage(int32_t index) const;

    kestros::plist::Value toDictionary() const;
    // The same, with the ICCID when it is not empty.
    kestros::plist::Value toDictionaryWithIccid(const std::string& iccid) const;
    // Only the "not supported" information status.
    static kestros::plist::Value notSupportedDictionary();
    // Hands that dictionary to the caller's reply (nothing for an empty one).
    static void notSupportedDictionary(const std::function<void(const kestros::plist::Value&)>& reply);

    bool operator==(const AccountInfo&) const = default;

private:
    bool parseStatus(Service service, std::string_view text);
};

// "subscribed", "not-subscribed", "depleted", "throttled"; "" for any other value.
const char* accountStatusText(uint8_t status);
// The status bit of one of those texts; kStatusUnknown for any other.
AccountInfo::Status accountStatusFromText(std::string_view text);

namespace account_info_keys {
inline constexpr const char* kInformationStatus = "kAccountInfoKeyInformationStatus";
inline constexpr const char* kStatusSuccess = "kAccountInfoKeyInformationStatusSuccess";
inline constexpr const char* kStatusFailed = "kAccountInfoKeyInformationStatusFailed";
inline constexpr const char* kStatusNotSupported = "kAccountInfoKeyInformationStatusNotSupported";
inline constexpr const char* kIccid = "kAccountInfoKeyIccid";
inline constexpr const char* kUpdateTime = "kAccountInfoKeyUpdateTime";
inline constexpr const char* kBillingCycleStartTime = "kAccountInfoKeyBillingCycleStartTime";
inline constexpr const char* kBillingCycleEndTime = "kAccountInfoKeyBillingCycleEndTime";
inline constexpr const char* kVoiceCapacity = "kAccountInfoKeyVoiceCapacity";
inline constexpr const char* kDataCapacity = "kAccountInfoKeyDataCapacity";
inline constexpr const char* kVoicePeakUsed = "kAccountInfoKeyVoicePeakUsed";
inline constexpr const char* kDataUsed = "kAccountInfoKeyDataUsed";
inline constexpr const char* kMOSmsCount = "kAccountInfoKeyMOSmsCount";
inline constexpr const char* kMTSmsCount = "kAccountInfoKeyMTSmsCount";
inline constexpr const char* kMOMmsCount = "kAccountInfoKeyMOMmsCount";
inline constexpr const char* kMTMmsCount = "kAccountInfoKeyMTMmsCount";
inline constexpr const char* kDataPlanExpiryType = "kAccountInfoKeyDataPlanExpiryType";
inline constexpr const char* kDataPlanIsAutomaticRenewal = "kAccountInfoKeyDataPlanIsAutomaticRenewal";
inline constexpr const char* kDataPlanIsStacking = "kAccountInfoKeyDataPlanIsStacking";
inline constexpr const char* kVoiceSubscriptionStatus = "kAccountInfoKeyVoiceSubscriptionStatus";
inline constexpr const char* kDataSubscriptionStatus = "kAccountInfoKeyDataSubscriptionStatus";
inline constexpr const char* kMessageSubscriptionStatus = "kAccountInfoKeyMessageSubscriptionStatus";
inline constexpr const char* kVoicePlanDescription = "kAccountInfoKeyVoicePlanDescription";
inline constexpr const char* kDataPlanDescription = "kAccountInfoKeyDataPlanDescription";
inline constexpr const char* kMessagePlanDescription = "kAccountInfoKeyMessagePlanDescription";
}  // namespace account_info_keys
