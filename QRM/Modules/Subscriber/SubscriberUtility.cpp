#include "QRM/Modules/Subscriber/SubscriberUtility.h"

#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"

namespace {
std::mutex& utilityMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<SubscriberUtility>& utilityRef() {
    static std::shared_ptr<SubscriberUtility> utility;
    return utility;
}
}  // namespace

SubscriberUtility::~SubscriberUtility() = default;

std::shared_ptr<SubscriberUtility> SubscriberUtility::instance() {
    std::lock_guard<std::mutex> lock(utilityMutex());
    if (!utilityRef()) utilityRef() = std::make_shared<SubscriberUtility>();
    return utilityRef();
}

void SubscriberUtility::setInstance(std::shared_ptr<SubscriberUtility> utility) {
    std::lock_guard<std::mutex> lock(utilityMutex());
    utilityRef() = std::move(utility);
}

std::string SubscriberUtility::getHomeMcc() { return {}; }
std::string SubscriberUtility::getHomeMnc() { return {}; }
std::string SubscriberUtility::getLastKnownHomeMcc() { return {}; }

namespace {
fku::StaticLogger utilLogger() { return makeStaticLogger("subutil"); }
}  // namespace

std::optional<SubscriberUtility::MccMnc> SubscriberUtility::mccMncFromSupportedSims(const kestros::plist::Value& list,
                                                                                  const IsoLookup& iso) {
    if (!list.isArray()) return std::nullopt;
    std::vector<MccMnc> pairs;
    for (size_t i = 0; i < list.size(); ++i) {
        std::optional<std::string> entry = list.getString(i);
        if (!entry) continue;
        std::string plmn = *entry;
        if (plmn.rfind("bs-", 0) == 0) plmn.erase(0, 3);
        if (plmn.find("ID-") != std::string::npos || plmn.find("GID1-") != std::string::npos ||
            plmn.find("GID2-") != std::string::npos)
            continue;
        if (plmn.size() <= 3) {
            utilLogger().log(fku::level::kError, "PLMN name length is less than 3? : {}", *entry);
            continue;
        }
        pairs.emplace_back(plmn.substr(0, 3), plmn.substr(3));
    }
    if (pairs.empty()) return std::nullopt;
    const std::string firstIso = iso ? iso(pairs.front().first) : std::string();
    for (const auto& [mcc, mnc] : pairs) {
        const std::string thisIso = iso ? iso(mcc) : std::string();
        if (thisIso != firstIso) {
            utilLogger().log(fku::level::kError, "There is mismatch in the MCCs ({}, {}), ISOs ({}, {})", mcc,
                             pairs.front().first, thisIso, firstIso);
            return std::nullopt;
        }
    }
    utilLogger().log(fku::level::kInfo, "Found subscriber's MCC {}, MNC {} from bundle", pairs.front().first,
                     pairs.front().second);
    return pairs.front();
}

std::optional<SubscriberUtility::MccMnc> SubscriberUtility::mccMncFromCarrierId(const std::string& carrierId) {
    if (carrierId.size() <= 3) {
        utilLogger().log(fku::level::kInfo, "Carrier identifier {} is invalid", carrierId);
        return std::nullopt;
    }
    return MccMnc{carrierId.substr(0, 3), carrierId.substr(3)};
}
