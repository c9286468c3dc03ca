#include "QRM/Modules/Data/AccountInfo.h"

#include <utility>
#include <vector>

using kestros::plist::Entry;
using kestros::plist::Value;
namespace keys = account_info_keys;

namespace {

template <class Usage>
Usage lookup(const std::map<int32_t, Usage>& map, int32_t index) {
    if (auto it = map.find(index); it != map.end()) return it->second;
    if (index == -1 && !map.empty()) return map.begin()->second;
    return Usage{};
}

void addCount(std::vector<Entry>& out, const char* key, int32_t count) {
    if (count != 0 && count != AccountInfo::kAbsentCount) out.emplace_back(key, Value(count));
}

}  // namespace

const char* accountStatusText(uint8_t status) {
    switch (status) {
        case AccountInfo::kSubscribed: return "subscribed";
        case AccountInfo::kNotSubscribed: return "not-subscribed";
        case AccountInfo::kDepleted: return "depleted";
        case AccountInfo::kThrottled: return "throttled";
        default: return "";
    }
}

AccountInfo::Status accountStatusFromText(std::string_view text) {
    for (AccountInfo::Status s : {AccountInfo::kSubscribed, AccountInfo::kNotSubscribed, AccountInfo::kDepleted,
                                  AccountInfo::kThrottled}) {
        if (text == accountStatusText(s)) return s;
    }
    return AccountInfo::kStatusUnknown;
}

bool AccountInfo::parseStatus(Service service, std::string_view text) {
    const Status s = accountStatusFromText(text);
    if (s == kStatusUnknown) return false;
    subscriptionStatuses |= static_cast<uint32_t>(s) << (8 * service);
    return true;
}

AccountInfo::VoiceUsage AccountInfo::getVoiceUsage(int32_t index) const { return lookup(voiceUsage, index); }
AccountInfo::DataUsage AccountInfo::getDataUsage(int32_t index) const { return lookup(dataUsage, index); }
AccountInfo::MessageUsage AccountInfo::getMessageUsage(int32_t index) const { return lookup(messageUsage, index); }

Value AccountInfo::toDictionary() const {
    std::vector<Entry> out;
    if (!voicePlanDescription.empty()) out.emplace_back(keys::kVoicePlanDescription, Value(voicePlanDescription));
    if (!dataPlanDescription.empty()) out.emplace_back(keys::kDataPlanDescription, Value(dataPlanDescription));
    if (!messagePlanDescription.empty()) out.emplace_back(keys::kMessagePlanDescription, Value(messagePlanDescription));

    if (billingCycleStart != 0) out.emplace_back(keys::kBillingCycleStartTime, Value(billingCycleStart));
    if (billingCycleEnd != 0) out.emplace_back(keys::kBillingCycleEndTime, Value(billingCycleEnd));
    if (updateTime != 0) out.emplace_back(keys::kUpdateTime, Value(updateTime));

    if (dataPlanFlags & (kExpiryByBucket | kExpiryByTime)) {
        out.emplace_back(keys::kDataPlanExpiryType, Value((dataPlanFlags & kExpiryByBucket) ? "Bucket" : "Time"));
    }
    if (dataPlanFlags & (kAutomaticRenewal | kNoAutomaticRenewal)) {
        out.emplace_back(keys::kDataPlanIsAutomaticRenewal, Value((dataPlanFlags & kAutomaticRenewal) != 0));
    }
    if (dataPlanFlags & (kStacking | kNoStacking)) {
        out.emplace_back(keys::kDataPlanIsStacking, Value((dataPlanFlags & kStacking) != 0));
    }

    const std::pair<Service, const char*> statusKeys[] = {{kVoice, keys::kVoiceSubscriptionStatus},
                                                          {kData, keys::kDataSubscriptionStatus},
                                                          {kMessage, keys::kMessageSubscriptionStatus}};
    for (const auto& [service, key] : statusKeys) {
        if (const uint8_t s = status(service); s != 0) out.emplace_back(key, Value(accountStatusText(s)));
    }

    const VoiceUsage voice = getVoiceUsage(-1);
    addCount(out, keys::kVoiceCapacity, voice.capacity);
    addCount(out, keys::kVoicePeakUsed, voice.peakUsed);
    const DataUsage data = getDataUsage(-1);
    addCount(out, keys::kDataCapacity, data.capacity);
    addCount(out, keys::kDataUsed, data.used);
    const MessageUsage message = getMessageUsage(-1);
    addCount(out, keys::kMOSmsCount, message.moSmsCount);
    addCount(out, keys::kMTSmsCount, message.mtSmsCount);
    addCount(out, keys::kMOMmsCount, message.moMmsCount);
    addCount(out, keys::kMTMmsCount, message.mtMmsCount);

    const bool any = !out.empty();
    out.emplace_back(keys::kInformationStatus, Value(any ? keys::kStatusSuccess : keys::kStatusFailed));
    return Value::dictionary(std::move(out));
}

Value AccountInfo::toDictionaryWithIccid(const std::string& iccid) const {
    const Value d = toDictionary();
    if (iccid.empty()) return d;
    std::vector<Entry> entries(d.entries().begin(), d.entries().end());
    entries.emplace_back(keys::kIccid, Value(iccid));
    return Value::dictionary(std::move(entries));
}

Value AccountInfo::notSupportedDictionary() {
    return Value::dictionary({{keys::kInformationStatus, Value(keys::kStatusNotSupported)}});
}

void AccountInfo::notSupportedDictionary(const std::function<void(const Value&)>& reply) {
    if (reply) reply(notSupportedDictionary());
}
