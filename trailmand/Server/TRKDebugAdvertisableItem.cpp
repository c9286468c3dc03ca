/*
 * Turns a debug type into an advertisable item: the constructor maps the number to a fixed UUID
 * and advertisingBytes maps the same number to the string that is hashed, so both mappings must
 * cover the same types.
 */
#include "trailmand/Server/TRKDebugAdvertisableItem.h"

#include "kestros/activity/ActivityHash.h"

namespace trailmand {

namespace {

std::optional<kestros::UUID> debugUUID(uint32_t debugType) {
    if (debugType == kTRKDebugTypePing) return kestros::UUID::parse(kTRKDebugPingUUID);
    if (debugType == kTRKDebugTypePong) return kestros::UUID::parse(kTRKDebugPongUUID);
    return std::nullopt;
}

}  // namespace

TRKDebugAdvertisableItem::TRKDebugAdvertisableItem(uint32_t debugType, const std::shared_ptr<TRKPivantaManager>& manager)
    : TRKAdvertisableItem(debugUUID(debugType).value_or(kestros::UUID()), manager),
      debugType_(debugType),
      hasIdentifier_(debugUUID(debugType).has_value()) {
    setType(TRKSuggestedActionTypeHeroApp);
}

// For a debug type of 7, neither test matches and the helper is handed no string.
std::optional<Bytes> TRKDebugAdvertisableItem::advertisingBytes() const {
    std::optional<std::string> string;
    if (debugType_ == kTRKDebugTypePing) string = kestros::activity::kDebugPingString;
    if (debugType_ == kTRKDebugTypePong) string = kestros::activity::kDebugPongString;
    return TRKAdvertisingBytesOfItemString(type(), string);
}

}  // namespace trailmand
