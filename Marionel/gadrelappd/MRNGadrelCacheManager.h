#pragma once

// The wrist's file caches of images and other assets, one per cache identifier, kept in step with
// the phone: the phone adds, deletes and clears assets and asks for a cache's listing; app
// extensions read (and may change) them through the daemon. Transient assets older than 30 days
// go when a cache is listed. No queue and no lock of its own: each request runs on the caller's
// queue (the listing on a background queue); the file system is the only shared state.
//
// Layout: <home>/Library/Caches/com.quillon.vantlekit.imagecache/<cache>/{p,t}/<asset>. Cache
// identifiers and asset keys become single file names: "/", "%" and NUL are percent-escaped, and
// a leading "." too (so "." and ".." are no names of their own), so no name from the phone or an
// extension reaches outside its folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "Marionel/Generated/MRNCacheMessage.h"
#include "kestros/plist/Value.h"

namespace marionel {

inline constexpr const char* kMRNCacheFolderName = "com.quillon.vantlekit.imagecache";
inline constexpr const char* kMRNCacheDaemonUser = "mobile";
inline constexpr uint32_t kMRNCacheErrorCode = 11;
inline constexpr double kMRNTransientAssetLifetime = 2592000.0;  // 30 days
inline constexpr double kMRNCacheReplyTimeOut = 60.0;

class MRNGadrelCacheManager {
public:
    using Completion = std::function<void(const kestros::plist::Value& reply)>;

    static MRNGadrelCacheManager& sharedInstance();
    MRNGadrelCacheManager();

    // The peer form from the phone; bytes that are no cache message are ignored.
    void processCacheMessageData(std::span<const uint8_t> data, const std::string& connectionIdentifier);
    // The phone's command as it came: data that is no data is ignored, and an identifier that is
    // no text names no cache.
    void processCacheMessageData(const kestros::plist::Value& data, const kestros::plist::Value& connectionIdentifier);
    // The dictionary form from an app extension; completion may be empty.
    void processCacheDictionary(const kestros::plist::Value& dictionary, const std::string& connectionIdentifier,
                                Completion completion);
    void processCacheMessage(const MRNCacheMessage& message, const std::string& connectionIdentifier, Completion completion);
    // Removes the whole cache; a failure is logged.
    void deleteCache(const std::string& cacheIdentifier);

    void setupCacheWithIdentifier(const std::string& cacheIdentifier, Completion completion);
    void getData(const MRNCacheMessage& message, const std::string& cacheIdentifier, Completion completion);
    void addData(const MRNCacheMessage& message, const std::string& cacheIdentifier, Completion completion);
    void deleteData(const MRNCacheMessage& message, const std::string& cacheIdentifier, Completion completion);
    void clearAllCachedImages(const MRNCacheMessage& message, const std::string& cacheIdentifier, Completion completion);

    std::filesystem::path cacheDirectory();
    // None for a name that has no valid path (empty).
    std::optional<std::filesystem::path> cacheDirectoryWithCacheIdentifier(const std::string& cacheIdentifier);
    std::optional<std::filesystem::path> cacheDirectoryWithCacheIdentifier(const std::string& cacheIdentifier,
                                                                          uint32_t cacheType);
    std::optional<std::filesystem::path> assetPath(const std::string& assetKey, const std::string& cacheIdentifier,
                                                   uint32_t cacheType);
    // The listing of one half (pruned of old transient assets); none when it cannot be listed.
    std::optional<MRNAssetCacheAssets> cacheAssets(const std::filesystem::path& folder, uint32_t cacheType,
                                                   const std::string& cacheIdentifier);

    // To the phone: the reply's peer form in a type-2 envelope, on the secure service only. The
    // sync data travels beside the dictionary (a listing is no property-list value).
    void sendCacheReply(const kestros::plist::Value& reply, const std::string& cacheIdentifier,
                        const std::optional<MRNAssetCacheSyncData>& syncData = std::nullopt);

    // One file name for a cache identifier or asset key, and back.
    static std::string encodedName(const std::string& name);
    static std::optional<std::string> decodedName(const std::string& fileName);

private:
    void answer(const Completion& completion, MRNCacheMessageType replyType, const MRNCacheMessage& message,
                const std::string& cacheIdentifier, bool ok, bool withKey);

    const std::filesystem::path root_;
};

}  // namespace marionel
