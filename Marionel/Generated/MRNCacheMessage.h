#pragma once

// One request or reply of the asset cache, in memory: built from its dictionary form (one-letter
// keys, used by app extensions and by the cache manager's replies) and converted to and from its
// peer form (MRNProtoCacheMessage).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Marionel/Generated/MRNProtoCacheMessage.h"
#include "kestros/plist/Value.h"

namespace marionel {

enum MRNCacheMessageType : int32_t {
    MRNCacheMessageTypeAdd = 2,
    MRNCacheMessageTypeGet = 3,
    MRNCacheMessageTypeDelete = 4,
    MRNCacheMessageTypeClearAll = 5,
    MRNCacheMessageTypeAddReply = 6,
    MRNCacheMessageTypeDeleteReply = 7,
    MRNCacheMessageTypeClearAllReply = 8,
    MRNCacheMessageTypeSetup = 11,
};

enum MRNCacheType : uint32_t {
    MRNCacheTypePermanent = 1,  // never evicted by age
    MRNCacheTypeTransient = 2,  // evicted after 30 days
};

// The dictionary form's keys.
inline constexpr const char* kMRNCacheMessageTypeKey = "cmsg";
inline constexpr const char* kMRNCacheTypeKey = "t";
inline constexpr const char* kMRNCacheAssetKeyKey = "a";
inline constexpr const char* kMRNCacheAssetDataKey = "d";
inline constexpr const char* kMRNCacheIdentifierKey = "i";
inline constexpr const char* kMRNCacheSyncDataKey = "s";
inline constexpr const char* kMRNCacheErrorKey = "e";

struct MRNCacheAsset {
    std::string key;
    uint32_t state = 0;
    uint32_t size = 0;
    double accessDate = 0;  // seconds since 2001-01-01 00:00:00 UTC

    static MRNCacheAsset initWithName(std::string key, uint32_t size, uint32_t state, double accessDate);
    MRNProtoCacheAsset toProto() const;
    // Keeps the low 32 bits of the size.
    static MRNCacheAsset fromProto(const MRNProtoCacheAsset& proto);
    bool operator==(const MRNCacheAsset&) const = default;
};

struct MRNAssetCacheAssets {
    std::vector<MRNCacheAsset> assets;

    void addAsset(MRNCacheAsset asset) { assets.push_back(std::move(asset)); }
    MRNProtoCacheAssets toProto() const;
    static MRNAssetCacheAssets fromProto(const MRNProtoCacheAssets& proto);
    bool operator==(const MRNAssetCacheAssets&) const = default;
};

struct MRNAssetCacheSyncData {
    MRNAssetCacheAssets permanentCache;
    MRNAssetCacheAssets transientCache;
    std::string cacheIdentifier;

    MRNProtoCacheSyncData toProto() const;
    static MRNAssetCacheSyncData fromProto(const MRNProtoCacheSyncData& proto);
    bool operator==(const MRNAssetCacheSyncData&) const = default;
};

struct MRNCacheMessage {
    int32_t messageType = 0;
    uint32_t cacheType = 0;
    std::optional<std::string> assetKey;
    std::optional<std::string> gadrelCacheIdentifier;
    std::optional<std::vector<uint8_t>> assetData;
    std::optional<MRNAssetCacheSyncData> syncData;
    uint32_t error = 0;  // 0, or 11 for a failure; the dictionary form only

    // A missing key leaves its field at 0 or absent; values of another kind count as missing.
    static MRNCacheMessage initWithDictionary(const kestros::plist::Value& dictionary);
    // The error has no peer field and is dropped.
    MRNProtoCacheMessage toProto() const;
    static MRNCacheMessage fromProto(const MRNProtoCacheMessage& proto);
    bool operator==(const MRNCacheMessage&) const = default;
};

}  // namespace marionel
