#pragma once

// The fixed items of the debug ping: the ping (debug type 0) and the pong (1), each with a
// well-known identifier, of the hero-app kind, advertised by the platform's debug hash.

#include <cstdint>
#include <memory>

#include "trailmand/Server/TRKAdvertisableItem.h"

namespace trailmand {

inline constexpr uint32_t kTRKDebugTypePing = 0;
inline constexpr uint32_t kTRKDebugTypePong = 1;
inline constexpr const char* kTRKDebugPingUUID = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
inline constexpr const char* kTRKDebugPongUUID = "EEEEEEEE-DDDD-CCCC-BBBB-AAAAAAAAAAAA";

class TRKDebugAdvertisableItem : public TRKAdvertisableItem {
public:
    // Another debug type gives an item without identifier (the nil UUID) and without bytes.
    TRKDebugAdvertisableItem(uint32_t debugType, const std::shared_ptr<TRKPivantaManager>& manager);

    std::string className() const override { return "TRKDebugAdvertisableItem"; }

    uint32_t debugType() const { return debugType_; }
    bool hasIdentifier() const { return hasIdentifier_; }
    // Not cached: the debug hash of the ping or pong string.
    std::optional<Bytes> advertisingBytes() const override;

private:
    const uint32_t debugType_;
    const bool hasIdentifier_;
};

}  // namespace trailmand
