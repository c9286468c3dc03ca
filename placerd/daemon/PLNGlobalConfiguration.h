#pragma once

// The installer's process-wide configuration: every directory it works in, the preferences of
// "com.quillon.mobile.installation", device facts, and the maps of built-in apps and frameworks.

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "placerd/daemon/PLNErrors.h"

namespace kestros::device {
class RegistryEntry;
}

inline constexpr const char* PLNPreferenceDomain = "com.quillon.mobile.installation";
inline constexpr const char* PLNBundleURLKey = "com.quillon.Placeron.bundleURL";

class PLNGlobalConfiguration {
public:
    static PLNGlobalConfiguration& sharedInstance();
    // Drops the shared instance, so that the next use reads the preferences again.
    static void resetForTests();

    fs::path placerdPath() const { return placerdPath_; }
    fs::path mobilePath() const { return mobilePath_; }
    fs::path rootPath() const { return rootPath_; }

    fs::path oldContainerPath() const { return mobilePath_ / "Applications"; }
    fs::path oldInstallMapPath() const { return mobilePath_ / "Library/Caches/com.quillon.mobile.installation.plist"; }
    fs::path oldDataDirectoryPath() const { return mobilePath_ / "Library/Placeron"; }
    fs::path oldLoggingPath() const { return mobilePath_ / "Library/Logs/Placeron"; }
    fs::path oldArchiveDirectory() const { return mobilePath_ / "Media/ApplicationArchives"; }
    fs::path dataDirectoryPath() const { return placerdPath_ / "Library/Placeron"; }
    fs::path roleUserMigrationMarkerFilePath() const { return dataDirectoryPath() / "RoleUserMigration.plist"; }
    // These are created (with their parents) on every call; a failure is only logged.
    fs::path carrierBundlesDirectory();
    fs::path cachesDirectory();
    fs::path stagingRoot();
    fs::path logDirectory();
    fs::path dataDirectory();
    fs::path basilaneDirectory() const { return rootPath_ / "System/Library/Basilane"; }
    fs::path systemAppsDirectory() const { return rootPath_ / "Applications"; }
    fs::path internalAppsDirectory() const { return rootPath_ / "QuillonInternal/Applications"; }
    fs::path developerAppsDirectory() const { return rootPath_ / "Developer/Applications"; }
    fs::path factoryMountDirectory() const { return rootPath_ / "private/var/factory_mount"; }
    fs::path systemFrameworksRootDirectory() const { return rootPath_ / "System/Library"; }
    fs::path internalFrameworksRootDirectory() const { return rootPath_ / "QuillonInternal"; }
    fs::path developerFrameworksRootDirectory() const { return rootPath_ / "Developer"; }
    std::vector<fs::path> allFrameworksDirectories() const;

    static const std::vector<std::string>& appBundleMetadataItemNames();
    static const std::vector<std::string>& appUserDataItemNames();
    static const std::set<std::string>& installationBlacklist();

    bool codeSigningEnforcementIsDisabled();
    bool lowerInstallPriority() const { return lowerInstallPriority_; }
    bool skipDeviceFamilyCheck() const { return skipDeviceFamilyCheck_; }
    bool skipThinningCheck() const { return skipThinningCheck_; }
    // At least 1: a count of 0 or below would leave the installation semaphore without a slot.
    int32_t nSimultaneousInstallations() const { return nSimultaneousInstallations_; }
    uint32_t uid() const { return 33; }
    uint32_t gid() const { return 33; }

    // Identifier -> {CFBundleIdentifier, CFBundleVersion, bundle URL}; none when the root cannot
    // be listed.
    std::optional<PLNValue> systemAppBundleIDToInfoMap();
    std::optional<PLNValue> basilaneAppBundleIDToInfoMap();
    std::optional<PLNValue> internalAppBundleIDToInfoMap();
    PLNValue diskImageAppBundleIDToInfoMap();
    std::set<std::string> builtInFrameworkBundleIDs();
    std::set<std::string> builtInApplicationBundleIDs();
    void reScanSystemApps();
    void reScanInternalApps();
    void reScanBasilaneApps();

    // Mount points of the disk images the device's disk-image controller has attached.
    std::vector<fs::path> diskImageMountPoints();
    // Where one attached drive (its registry entry) is mounted, if anywhere.
    std::optional<fs::path> mountPointForDevice(const std::shared_ptr<kestros::device::RegistryEntry>& drive);
    std::vector<fs::path> diskImageApplicationsDirectories();

    bool haveUpdatedPluginContainersWithParentID();
    void setHaveUpdatedPluginContainersWithParentID(bool value);
    std::optional<std::string> alternateThinningModelIdentifier();

    // The bundle map of one directory, by extension.
    std::optional<PLNValue> bundleIDMapForBundlesInDirectory(const fs::path& dir, const std::string& extension);

private:
    PLNGlobalConfiguration();
    fs::path createdDirectory(const fs::path& dir, int protectionClass, const char* failureFormat);

    fs::path placerdPath_, mobilePath_, rootPath_;
    std::recursive_mutex mutex_;
    std::optional<std::optional<PLNValue>> systemMap_, basilaneMap_, internalMap_;
    std::optional<std::set<std::string>> frameworkIDs_;
    std::once_flag csOnce_;
    bool csDisabled_ = false;
    bool lowerInstallPriority_ = true, skipDeviceFamilyCheck_ = false, skipThinningCheck_ = false;
    int32_t nSimultaneousInstallations_ = 4;
};
