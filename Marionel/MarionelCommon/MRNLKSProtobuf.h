#pragma once

// The envelope every protocol-buffer message to the phone travels in: an MRNProtoMarionelLKSObject
// inside a messaging-layer message of type 1 that is not a response.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kestros/lks/Service.h"

namespace marionel {

class MRNProtoMarionelPlist;

// The envelope's types.
inline constexpr int32_t kMRNLKSObjectTypeCacheMessage = 2;
inline constexpr int32_t kMRNLKSObjectTypePlist = 3;
// The messaging-layer type of every envelope.
inline constexpr uint16_t kMRNLKSProtobufType = 1;

class MRNLKSProtobuf {
public:
    static kestros::lks::Protobuf cacheRequestWithProtoData(std::span<const uint8_t> cacheMessage,
                                                             const std::string& identifier);
    // None (logged) when there is no list.
    static std::optional<kestros::lks::Protobuf> protobufWithMRNPlist(const MRNProtoMarionelPlist* plist,
                                                                      const std::string& identifier);
};

}  // namespace marionel
