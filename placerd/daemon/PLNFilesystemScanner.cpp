#include "placerd/daemon/PLNFilesystemScanner.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <typeinfo>

#include "kestros/base/Strings.h"
#include "kestros/bundle/ContainerManager.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "placerd/daemon/PLNContainer.h"
#include "placerd/daemon/PLNDataContainer.h"
#include "placerd/daemon/PLNDataProtection.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"
#include "placerd/daemon/InstallationLocks.h"

using kestros::log::kDebug;
using kestros::log::kErr;
using kestros::log::kNotice;
namespace kb = kestros::bundle;

namespace {
// Whether a scan holds the installation service's all-identifiers lock for writing.
std::atomic<int> gScanWriters{0};
}  // namespace

void PLNLockAllIdentifiers(bool forWriting) {
    if (forWriting) {
        lock_all_identifiers_for_writing();
        gScanWriters++;
    } else {
        lock_all_identifiers_for_reading();
    }
}

void PLNUnlockAllIdentifiers() {
    if (gScanWriters.load() > 0) gScanWriters--;
    unlock_all_identifiers();
}

bool PLNAllIdentifiersLockedForWriting() { return gScanWriters.load() > 0; }

void PLNFilesystemScanner::hand(const std::shared_ptr<PLNExecutableBundle>& b, const std::shared_ptr<PLNBundleContainer>& c) {
    // One failing bundle never stops a scan: the delegate's answer is not used.
    if (auto d = delegate()) (void)d->scanExecutableBundle(b, c);
}

void PLNFilesystemScanner::scanBundleContainers(int cls) {
    auto all = PLNContainer::containersWithClass<PLNBundleContainer>(cls);
    if (!all) {
        (void)PLN_ERROR(4, all.error(), nullptr, "Failed to scan for bundle containers of content class {}", cls);
        return;
    }
    for (auto& c : *all)
        if (auto b = c->bundle()) hand(b, c);
}

void PLNFilesystemScanner::scanAppsDirectory(const fs::path& dir) {
    auto items = PLNFileManager::defaultManager().urlsForItemsInDirectoryAtURL(dir, true);
    if (!items) {
        if (!items.error().isPosix(ENOENT)) (void)PLN_ERROR(27, items.error(), nullptr, "Failed to enumerate {}", dir.string());
        return;
    }
    for (const auto& item : *items) {
        if (item.extension() != ".app") continue;
        auto b = PLNBundle::bundleForURL<PLNExecutableBundle>(item);
        if (!b) {
            const auto& e = b.error();
            if (!(e.domain() == PLNInstallerErrorDomain && (e.code() == 11 || e.code() == 12 || e.code() == 35)))
                PLN_LOG(kErr, "Failed to create PLNExecutableBundle instance for {} : {}", item.string(), e.description());
            continue;
        }
        if (!PLNFileManager::defaultManager().itemExistsAtURL((*b)->executableURL())) {
            PLN_LOG(kErr, "Skipping app with no bundle executable at {}", item.string());
            continue;
        }
        hand(*b, nullptr);
    }
}

void PLNFilesystemScanner::scanFrameworkDirectory(const fs::path& dir) {
    auto items = PLNFileManager::defaultManager().urlsForItemsInDirectoryAtURL(dir, true);
    if (!items) {
        if (!items.error().isPosix(ENOENT)) (void)PLN_ERROR(27, items.error(), nullptr, "Failed to enumerate {}", dir.string());
        return;
    }
    for (const auto& item : *items) {
        if (item.extension() != ".framework" || PLNBundle::bundleIsBlacklisted(item)) continue;
        auto b = PLNBundle::bundleForURL<PLNExecutableBundle>(item);
        if (!b) {
            const auto& e = b.error();
            if (!(e.domain() == PLNInstallerErrorDomain && (e.code() == 11 || e.code() == 12 || e.code() == 35)))
                PLN_LOG(kErr, "Failed to create PLNExecutableBundle instance for {} : {}", item.string(), e.description());
            continue;
        }
        hand(*b, nullptr);
    }
}

Status PLNFilesystemScanner::performScan() {
    PLNLockAllIdentifiers(true);
    struct Unlock {
        ~Unlock() { PLNUnlockAllIdentifiers(); }
    } unlock;
    // The lock is released by the guard above on the way out; a throwing delegate is noted here
    // and left to the caller.
    try {
        auto& config = PLNGlobalConfiguration::sharedInstance();
        config.reScanSystemApps();
        config.reScanInternalApps();
        config.reScanBasilaneApps();
        if (options_ & PLNScanAppBundleContainers) scanBundleContainers(1);
        if (options_ & PLNScanVPNPluginBundleContainers) scanBundleContainers(5);
        if (options_ & PLNScanSystemApps) scanAppsDirectory(config.systemAppsDirectory());
        if (options_ & PLNScanBasilaneApps) scanAppsDirectory(config.basilaneDirectory());
        if (options_ & PLNScanInternalApps) scanAppsDirectory(config.internalAppsDirectory());
        if (options_ & PLNScanFrameworks)
            for (const auto& d : config.allFrameworksDirectories()) scanFrameworkDirectory(d);
        if (options_ & PLNScanDiskImageApps)
            for (const auto& d : config.diskImageApplicationsDirectories()) {
                PLN_LOG(kDebug, "Scanning {}", d.string());
                scanAppsDirectory(d);
            }
    } catch (const std::exception& e) {
        PLN_LOG(kDebug, "Got an exception: {} : {}", typeid(e).name(), e.what());
        throw;
    } catch (...) {
        PLN_LOG(kDebug, "Got an exception: {} : {}", "unknown exception", "no call stack");
        throw;
    }
    return {};
}

Status PLNContainerRestoration::processRestoredContainerWithIdentifier(const std::string& id, int cls) {
    Result<std::shared_ptr<PLNContainer>> c =
        cls == 2 ? [&]() -> Result<std::shared_ptr<PLNContainer>> {
            auto d = PLNContainer::containerWithIdentifier<PLNDataContainer>(id, cls, false, nullptr);
            if (!d) return d.error();
            return std::shared_ptr<PLNContainer>(*d);
        }()
                 : PLNContainer::containerWithIdentifier<PLNContainer>(id, cls, false, nullptr);
    if (!c) return PLN_ERROR(26, c.error(), nullptr, "Failed to get container with identifier {} of type {}", id, cls);
    if (auto st = (*c)->container()->recreateDefaultStructure(); !st)
        return PLN_ERROR(56, st.error(), "ContainerCreationFailed", "Failed to refresh container with identifier {} type {}: {}", id,
                         cls, st.error().description());
    return {};
}

Status PLNSystemAppDataContainerMigrator::performMigration() {
    PLN_LOG(kNotice, "Migrating system app data containers");
    const fs::path old = PLNGlobalConfiguration::sharedInstance().oldContainerPath();
    auto items = PLNFileManager::defaultManager().urlsForItemsInDirectoryAtURL(old, true);
    if (!items) {
        if (!items.error().isPosix(ENOENT)) {
            auto e = PLN_ERROR(4, items.error(), nullptr, "Failed to enumerate {}", old.string());
            PLN_LOG(kNotice, "Migration complete");
            return {};
        }
    } else {
        for (const auto& dir : *items) (void)migrateContainer(dir);
    }
    PLN_LOG(kNotice, "Migration complete");
    return {};
}

Status PLNSystemAppDataContainerMigrator::migrateContainer(const fs::path& dir) {
    auto& fm = PLNFileManager::defaultManager();
    auto items = fm.urlsForItemsInDirectoryAtURL(dir, false);
    if (!items) {
        if (items.error().isPosix(ENOTDIR)) {
            PLN_LOG(kNotice, "Ignoring non-directory at {}", dir.string());
            return {};
        }
        return PLN_ERROR(4, items.error(), nullptr, "Failed to enumerate {}", dir.string());
    }
    std::optional<fs::path> appItem;
    for (const auto& i : *items) {
        if (i.extension() == ".vpnplugin") {
            PLN_LOG(kNotice, "Skipping VPN plugin container {}", dir.string());
            return {};
        }
        if (i.extension() == ".app") {
            appItem = i;
            break;
        }
    }
    if (!appItem) {
        PLN_LOG(kErr, "Didn't find any app in {}", dir.string());
        return {};
    }
    struct stat st;
    if (::lstat(appItem->c_str(), &st) != 0) {
        PLN_LOG(kErr, "Failed to lstat {} : {}", appItem->string(), strerror(errno));
        return {};
    }
    if (!S_ISLNK(st.st_mode)) {
        PLN_LOG(kNotice, "Skipping non-system-app container {}", dir.string());
        return {};
    }
    char buf[1025];
    ssize_t n = lgetxattr(dir.c_str(), PLNContainerBundleIDAttribute, buf, 1024);
    if (n < 0) {
        int e = errno;
        // Named as the attribute is known everywhere, without this system's namespace.
        PLN_LOG(kErr, "getxattr for {} on {} returned {} : {}", std::string_view(PLNContainerBundleIDAttribute).substr(5),
                dir.string(), n, strerror(e));
        // Only a read that succeeded may condemn the directory: a missing attribute means it has
        // no owner, any other failure may be passing and the app's data must survive it.
        if (e != ENODATA) return {};
    }
    std::string id = n > 0 ? std::string(buf, strnlen(buf, size_t(n))) : std::string();
    auto& config = PLNGlobalConfiguration::sharedInstance();
    std::optional<PLNValue> entry;
    if (!id.empty())
        for (const auto& m : {config.systemAppBundleIDToInfoMap(), config.internalAppBundleIDToInfoMap()})
            if (m && !entry)
                if (auto e = m->getDictionary(id)) entry = *e;
    if (!entry) {
        PLN_LOG(kNotice, "Failed to locate system/internal app with bundle id {} at {}; deleting container", id, dir.string());
        if (auto rm = fm.removeItemAtURL(dir); !rm)
            PLN_LOG(kErr, "Failed to remove container for unresolvable system/internal app at {} : {}", dir.string(), rm.error().description());
        return {};
    }
    auto url = entry->getString(PLNBundleURLKey);
    if (!url) {
        PLN_LOG(kErr, "Found app info map entry for {} but it didn't have a bundle URL", id);
        return {};
    }
    auto bundle = PLNBundle::bundleForURL<PLNExecutableBundle>(*url);
    if (!bundle) {
        PLN_LOG(kErr, "Failed to create bundle for {} : {}", *url, bundle.error().description());
        return {};
    }
    PLN_LOG(kNotice, "Migrating app data for {} in {}", id, dir.string());
    if (!(*bundle)->codeSigningInfo(false, false)) {
        PLN_LOG(kErr, "Skipping bundle {} because we failed to validate its code signature", (*bundle)->description());
        return {};
    }
    bool created = false;
    auto data = (*bundle)->dataContainerCreatingIfNeeded(true, true, false, &created);
    if (!data) return data.error();
    if ((*data)->containerURL().empty()) return PLN_ERROR(4, std::nullopt, nullptr, "Failed to get URL for container {}", (*data)->description());
    for (const auto& name : PLNGlobalConfiguration::appUserDataItemNames()) {
        // What the container holds gives way only to an old item that replaces it: a run cut short
        // and repeated must not throw away data an earlier run already moved.
        if (fm.itemDoesNotExistAtURL(dir / name)) continue;
        (void)fm.removeItemAtURL((*data)->containerURL() / name);
        if (auto mv = fm.moveItemIfExistsAtURL(dir / name, (*data)->containerURL() / name); !mv) return mv;
    }
    if (created) PLNContainerProtectionManager::defaultManager().setDataProtectionOnDataContainer(*data, *bundle, false);
    (void)fm.removeItemAtURL(*appItem);
    auto left = fm.urlsForItemsInDirectoryAtURL(dir, false);
    if (!left) {
        PLN_LOG(kErr, "Failed to enumerate container {} : {}", dir.string(), left.error().description());
    } else if (left->empty()) {
        PLN_LOG(kNotice, "Migration complete for {} in {}; removing old container", id, dir.string());
        if (auto rm = fm.removeItemAtURL(dir); !rm)
            PLN_LOG(kErr, "Failed to remove migrated container {} : {}", dir.string(), rm.error().description());
    } else {
        std::string names;
        for (const auto& l : *left) names += (names.empty() ? "" : ", ") + l.filename().string();
        PLN_LOG(kErr, "Found missed items: {}", names);
    }
    return {};
}

Status PLNObsoleteUpgradeCleaner::cleanUpgrades() {
    auto& config = PLNGlobalConfiguration::sharedInstance();
    for (const auto& map : {config.systemAppBundleIDToInfoMap(), config.internalAppBundleIDToInfoMap()}) {
        if (!map) continue;
        for (const auto& [id, entry] : map->entries()) {
            auto c = PLNBundleContainer::appBundleContainerWithIdentifier(id, false, nullptr);
            if (!c) {
                if (!c.error().is(kb::kContainerErrorDomain, kb::kNoSuchContainer))
                    PLN_LOG(kErr, "Failed to locate container for bundle ID {}: {}", id, c.error().description());
                continue;
            }
            auto builtIn = entry.getString("CFBundleVersion");
            if (!builtIn) {
                PLN_LOG(kErr, "Installed app with bundle ID {} doesn't have a CFBundleVersion defined or its value is not a string", id);
                continue;
            }
            auto b = (*c)->bundle();
            if (!b) {
                PLN_LOG(kErr, "Failed to locate bundle in container {}", (*c)->description());
                continue;
            }
            auto subset = b->infoPlistSubset();
            auto mine = subset ? subset->getString("CFBundleVersion") : std::nullopt;
            if (!mine) {
                PLN_LOG(kErr, "App installed in container {} for bundle ID {} doesn't have a CFBundleVersion or its value is not a string",
                        (*c)->description(), id);
                continue;
            }
            PLN_LOG(kDebug, "Found upgraded app for {}: container at {} has version {}, built in has version {}", id,
                    (*c)->containerURL().string(), *mine, *builtIn);
            int cmp = kestros::strings::compareNumeric(*mine, *builtIn);
            if (cmp > 0) {
                PLN_LOG(kNotice, "Preserving containerized version of {} because it has a higher version that what's built in", id);
                continue;
            }
            if (cmp == 0 && kestros::device::isInternalBuild()) {
                PLN_LOG(kNotice, "INTERNAL-ONLY: Preserving containerized version of {} even though it has the same version as what's built in.", id);
                continue;
            }
            PLN_LOG(kNotice, "Container for {} had version {} while bundled version was {}; removing containerized version.", id,
                    *mine, *builtIn);
            auto doomed = (*c)->container();
            std::string desc = (*c)->description();
            kb::ContainerManager::shared().destroy(doomed, [desc, id = std::string(id)](std::optional<Error> e) {
                if (e) PLNLog(kErr, "_CheckApp", fmt::format("Failed to destroy bundle container {} for {} : {}", desc, id, e->description()));
            });
        }
    }
    return {};
}
