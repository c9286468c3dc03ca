// Carrier push bodies as any sender can post them (JSON through the push broker, or another
// property-list form): every body is either refused with its reason or yields a timestamp other
// than the reference date and visual-voicemail kinds in range.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "FuzzSupport.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsPushListener.h"
#include "kestros/plist/Serialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto value = kestros::plist::decode(std::span<const uint8_t>(data, size));
    if (!value.ok()) return 0;
    const entitlements::PushMessageCheck check = entitlements::checkPushMessage(*value);
    const entitlements::PushVVMTriggers vvm = entitlements::readPushVVMTriggers(*value);
    for (int k : vvm.kinds)
        if (k < 0 || k > 3) std::abort();
    if (check.failure) {
        if (check.recheck || check.provisioning || check.regLoc || check.unrecognized) std::abort();
        return 0;
    }
    // 2001-01-01 00:00:00 GMT is refused, so a valid body never carries it.
    if (check.timestamp == 978307200.0) std::abort();
    const auto* update = value->get("entitlement-update");
    const auto stamp = update ? update->getString("timestamp") : std::nullopt;
    if (!stamp || entitlements::parsePushTimestamp(*stamp) != check.timestamp) std::abort();
    return 0;
}
