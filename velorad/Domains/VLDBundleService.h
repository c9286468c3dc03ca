#pragma once

// A domain service declared by a plug-in bundle: the daemon never loads plug-in code. It reads
// what the bundle's information property list declares (domains and commands, restricted
// commands, managed-storage domains, sync anchors, the clearing class) and forwards commands,
// syncs and clearing requests to the plug-in host through its connection.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Domains/VLDServiceConnection.h"

inline constexpr const char* kVLDBundleDomainsKey = "DezuzuzuzAomains";
inline constexpr const char* kVLDBundleFirstUnlockRestrictedKey = "AssistantFirstUnlockRestrictedDomains";
inline constexpr const char* kVLDBundleLockRestrictedKey = "AssistantLockRestrictedDomains";
inline constexpr const char* kVLDBundleManagedStorageKey = "AssistantManagedStorageDomains";
inline constexpr const char* kVLDBundleSyncAnchorKeysKey = "AssistantSyncAnchorKeys";
inline constexpr const char* kVLDBundleClearsDomainObjectsKey = "AssistantClearsDomainObjects";
inline constexpr const char* kVLDBundleServiceCacheFileName = "com.quillon.velora.bundleservicecache.plist";

class VLDBundleService : public VLDService,
                         public VLDServiceConnectionDelegate,
                         public std::enable_shared_from_this<VLDBundleService> {
public:
    // The seven declaration keys, the only ones of a bundle's information the cache keeps.
    static const std::set<std::string>& requiredInfoDictionaryKeys();

    static std::shared_ptr<VLDBundleService> initWithBundlePath(std::string path, const kestros::plist::Value& info,
                                                                std::shared_ptr<const VLDPlugInEnvironment> environment = nullptr);
    VLDBundleService(std::string path, const kestros::plist::Value& info, std::shared_ptr<const VLDPlugInEnvironment> environment);

    // The bundle path.
    const std::string& handle() const { return path_; }
    const std::string& path() const { return path_; }
    std::vector<std::string> domains() const override;
    std::vector<std::string> commandsForDomain(const std::string& domain) const override;
    bool implementsCommand(const std::string& command, const std::string& domain) const override;
    std::vector<std::string> syncAnchorKeys() const override;
    const std::optional<std::string>& clearsDomainObjectsClassName() const { return clearingClass_; }

    void preheat() override;
    void handleCommand(const kestros::vco::AceObjectPtr& command, const std::string& domain, Reply reply) override;
    void clearDomainObjects() override;
    void beginSyncForInfo(const kestros::af::AFSyncInfo& info, SyncChunkHandler handler) override;
    void resetExternalResources() override;
    std::optional<kestros::plist::Value> info() const override;

    void serviceConnectionTimedoutForSync() override;

    // Present once the first command, preheat, sync or clearing request created it.
    std::shared_ptr<VLDServiceConnection> existingConnection() const {
        std::lock_guard lock(mutex_);
        return connection_;
    }
    bool connectionNeedsContextCleared() const {
        std::lock_guard lock(mutex_);
        return needsContextCleared_;
    }

private:
    void _parseInfoDictionary(const kestros::plist::Value& info);
    std::shared_ptr<VLDServiceConnection> _connection();

    std::string path_;
    std::shared_ptr<const VLDPlugInEnvironment> environment_;
    std::optional<kestros::plist::Value> domains_;   // domain to (class to plug-in class)
    std::optional<kestros::plist::Value> syncKeys_;  // anchor key to plug-in class
    std::optional<std::string> clearingClass_;
    // Most callers are on the command-centre queue, but a client's direct command arrives on its
    // connection's queue.
    mutable std::mutex mutex_;
    bool needsContextCleared_ = false;
    std::shared_ptr<VLDServiceConnection> connection_;
};

// The bundle-service cache: where it lives, reading it (rebuilt when the build differs or it is
// missing, written back atomically) and building it from the plug-in folder.
std::filesystem::path VLDBundleServiceCachePath();
// Bundle path to declarations, without "Build".
kestros::plist::Value VLDReadBundleServicesCache();
// A fresh cache with "Build", from every "*.assistantBundle" in the plug-in folder.
kestros::plist::Value VLDGenerateBundleServicesCache();
