/*
 * Reads subscriber identities from property-list values, starting from default-filled structs and
 * overwriting what the value supplies, so malformed input leaves defaults instead of raising an
 * error.
 */
#include "Telvane/Source/Capabilities/SubscriberIdentity.h"

#include <limits>

SubscriberIdentity readSubscriberIdentity(const kestros::plist::Value& value) {
    SubscriberIdentity identity;
    if (!value.isDictionary()) return identity;
    identity.subscriberId = value.getString("subscriberId").value_or("");
    identity.fetchedFromGroovalSim = value.getBool("fetchedFromGroovalSim").value_or(false);
    // The range is checked before narrowing: 4294967297 cast straight to 32 bits would become slot
    // 1, while here slotId stays 0.
    if (std::optional<int64_t> slot = value.getInt("slotId");
        slot && *slot >= std::numeric_limits<int32_t>::min() && *slot <= std::numeric_limits<int32_t>::max())
        identity.slotId = static_cast<int32_t>(*slot);
    return identity;
}

SubscriberIdentityPair readSubscriberIdentityPair(const kestros::plist::Value& value) {
    SubscriberIdentityPair pair;
    if (!value.isDictionary()) return pair;
    if (const kestros::plist::Value* v = value.get("effective")) pair.effective = readSubscriberIdentity(*v);
    if (const kestros::plist::Value* v = value.get("real")) pair.real = readSubscriberIdentity(*v);
    return pair;
}
