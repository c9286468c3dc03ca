#include "placerd/daemon/PLNGlobalConfiguration.h"

#include <atomic>
#include <functional>

#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/Mounts.h"
#include "kestros/device/Registry.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "placerd/daemon/PLNFileManager.h"

using kestros::log::kDebug;
using kestros::log::kErr;
using kestros::log::kNotice;
namespace prefs = kestros::prefs;

namespace {

std::atomic<PLNGlobalConfiguration*> gShared{nullptr};
std::mutex gSharedMutex;

std::optional<PLNValue> pref(const char* key) {
    // The daemon's own user on this host.
    return prefs::copyValue(key, PLNPreferenceDomain, prefs::kCurrentUser, prefs::kCurrentHost);
}

// The code-signing status word of the daemon's own process: enforced (0x1000) unless the
// device's boot arguments turn enforcement off.
constexpr uint32_t kCodeSigningEnforcement = 0x1000;
std::optional<uint32_t> ownCodeSigningStatus() {
    std::string args = kestros::device::bootArgs();
    uint32_t word = 0x1 | kCodeSigningEnforcement;
    for (const char* off : {"signing_enforcement_off=1", "signing_allow_any=1"})
        if (args.find(off) != std::string::npos) word &= ~kCodeSigningEnforcement;
    return word;
}

// The store daemon's preference domain, whose thinning override the supported-devices test reads.
constexpr const char* kStoreDomain = "com.quillon.storekitd";

}  // namespace

PLNGlobalConfiguration& PLNGlobalConfiguration::sharedInstance() {
    if (auto* p = gShared.load(std::memory_order_acquire)) return *p;
    std::lock_guard lock(gSharedMutex);
    if (!gShared.load()) {
        static std::once_flag registered;
        std::call_once(registered, [] { kestros::registerSingletonReset([] { resetForTests(); }); });
        gShared.store(new PLNGlobalConfiguration);
    }
    return *gShared.load();
}

void PLNGlobalConfiguration::resetForTests() {
    std::lock_guard lock(gSharedMutex);
    // Kept, not freed: a caller on another thread may still hold the old reference.
    static auto* retired = new std::vector<PLNGlobalConfiguration*>;
    if (auto* old = gShared.exchange(nullptr)) retired->push_back(old);
}

PLNGlobalConfiguration::PLNGlobalConfiguration()
    : placerdPath_(kestros::root::path("/var/placerd")),
      mobilePath_(kestros::root::path("/var/mobile")),
      rootPath_(kestros::root::path("/")) {
    auto v = pref("LowerInstallPriority");
    if (v && (v->isBool() || v->isNumber()) && !v->truthValue()) {
        PLN_LOG(kNotice, "Not running installation at background priority because of a set default");
        lowerInstallPriority_ = false;
    }
    v = pref("SkipDeviceFamilyCheck");
    if (v && (v->isBool() || v->isNumber()) && v->truthValue()) {
        PLN_LOG(kNotice, "Skipping device family check because of a set default");
        skipDeviceFamilyCheck_ = true;
    }
    v = pref("SkipThinningCheck");
    if (v && (v->isBool() || v->isNumber()) && v->truthValue()) {
        PLN_LOG(kNotice, "Skipping device thinning check because of a set default");
        skipThinningCheck_ = true;
    }
    v = pref("SimultaneousInstallsNumber");
    if (v && v->isNumber()) {
        int64_t n = v->asInt64();
        PLN_LOG(kNotice, "Setting simultaneous installations allowed to {}", n);
        if (n < 1) {
            PLN_LOG(kErr, "SimultaneousInstallsNumber {} leaves no installation slot; using 1", n);
            n = 1;
        }
        nSimultaneousInstallations_ = int32_t(std::min<int64_t>(n, INT32_MAX));
    }
}

fs::path PLNGlobalConfiguration::createdDirectory(const fs::path& dir, int cls, const char* failure) {
    if (auto st = PLNFileManager::defaultManager().createDirectoryAtURL(dir, true, 0755, cls); !st)
        PLN_LOG(kErr, "{}", fmt::format(fmt::runtime(failure), dir.string(), st.error().description()));
    return dir;
}

fs::path PLNGlobalConfiguration::carrierBundlesDirectory() {
    return createdDirectory(mobilePath_ / "Library/Carrier Bundles", -1,
                            "Failed to create carrier bundles directory at \"{}\": {}");
}
fs::path PLNGlobalConfiguration::cachesDirectory() {
    return createdDirectory(placerdPath_ / "Library/Caches", -1, "Failed to create data dir at \"{}\": {}");
}
fs::path PLNGlobalConfiguration::stagingRoot() {
    return createdDirectory(cachesDirectory() / "com.quillon.mobile.placerd.staging", 4,
                            "Failed to create staging root at \"{}\": {}");
}
fs::path PLNGlobalConfiguration::logDirectory() {
    return createdDirectory(placerdPath_ / "Library/Logs/Placeron", 4, "Failed to create log directory at \"{}\": {}");
}
fs::path PLNGlobalConfiguration::dataDirectory() {
    return createdDirectory(dataDirectoryPath(), 4, "Failed to create data dir at \"{}\": {}");
}

std::vector<fs::path> PLNGlobalConfiguration::allFrameworksDirectories() const {
    return {systemFrameworksRootDirectory() / "Frameworks", systemFrameworksRootDirectory() / "PrivateFrameworks",
            internalFrameworksRootDirectory() / "Frameworks", internalFrameworksRootDirectory() / "PrivateFrameworks"};
}

const std::vector<std::string>& PLNGlobalConfiguration::appBundleMetadataItemNames() {
    static const auto* v = new std::vector<std::string>{"Manifest.plist", "MelodelArtwork", "MelodelMetadata.plist", "GeoJSON"};
    return *v;
}
const std::vector<std::string>& PLNGlobalConfiguration::appUserDataItemNames() {
    static const auto* v = new std::vector<std::string>{"Documents", "Library", "tmp", "Kioskel"};
    return *v;
}
const std::set<std::string>& PLNGlobalConfiguration::installationBlacklist() {
    // The retired operating-system updater app.
    static const auto* s = new std::set<std::string>{"com.quillon.LegacySoftwareUpdate"};
    return *s;
}

bool PLNGlobalConfiguration::codeSigningEnforcementIsDisabled() {
    std::call_once(csOnce_, [this] {
        auto fake = pref("FakeCodeSigningNotDisabled");
        if (fake && (fake->isBool() || fake->isNumber()) && fake->truthValue()) {
            PLN_LOG(kNotice, "Pref set to ignore code signing enforcement boot-args");
            csDisabled_ = false;
            return;
        }
        auto word = ownCodeSigningStatus();
        csDisabled_ = word && !(*word & kCodeSigningEnforcement);
    });
    return csDisabled_;
}

std::optional<PLNValue> PLNGlobalConfiguration::bundleIDMapForBundlesInDirectory(const fs::path& dir,
                                                                                  const std::string& extension) {
    auto items = PLNFileManager::defaultManager().urlsForItemsInDirectoryAtURL(dir, true);
    if (!items) {
        if (!items.error().isPosix(ENOENT))
            PLN_LOG(kErr, "Failed to search for apps in {} : {}", dir.string(), items.error().description());
        return std::nullopt;
    }
    kestros::plist::Dictionary map;
    for (const auto& item : *items) {
        if (item.extension() != "." + extension) continue;
        auto info = PLNLoadInfoPlist(item, std::vector<std::string>{"CFBundleIdentifier", "CFBundleVersion"});
        if (!info) {
            PLN_LOG(kDebug, "Failed to load Info.plist from bundle {}", item.string());
            continue;
        }
        auto id = info->getString("CFBundleIdentifier");
        if (!id) {
            PLN_LOG(kDebug, "Failed to get CFBundleIdentifier from bundle {}", item.string());
            continue;
        }
        kestros::plist::Dictionary entry(*info);
        entry.set(PLNBundleURLKey, PLNValue(item.string()));
        map.set(*id, entry.freeze());
    }
    return map.freeze();
}

std::optional<PLNValue> PLNGlobalConfiguration::systemAppBundleIDToInfoMap() {
    std::lock_guard lock(mutex_);
    if (!systemMap_) systemMap_ = bundleIDMapForBundlesInDirectory(systemAppsDirectory(), "app");
    return *systemMap_;
}
std::optional<PLNValue> PLNGlobalConfiguration::basilaneAppBundleIDToInfoMap() {
    std::lock_guard lock(mutex_);
    if (!basilaneMap_) basilaneMap_ = bundleIDMapForBundlesInDirectory(basilaneDirectory(), "app");
    return *basilaneMap_;
}
std::optional<PLNValue> PLNGlobalConfiguration::internalAppBundleIDToInfoMap() {
    std::lock_guard lock(mutex_);
    if (!internalMap_) internalMap_ = bundleIDMapForBundlesInDirectory(internalAppsDirectory(), "app");
    return *internalMap_;
}

PLNValue PLNGlobalConfiguration::diskImageAppBundleIDToInfoMap() {
    kestros::plist::Dictionary merged;
    for (const auto& dir : diskImageApplicationsDirectories())
        if (auto m = bundleIDMapForBundlesInDirectory(dir, "app"))
            for (const auto& [k, v] : m->entries()) merged.set(k, v);
    return merged.freeze();
}

std::set<std::string> PLNGlobalConfiguration::builtInFrameworkBundleIDs() {
    std::lock_guard lock(mutex_);
    if (!frameworkIDs_) {
        std::set<std::string> ids;
        for (const auto& dir : allFrameworksDirectories())
            if (auto m = bundleIDMapForBundlesInDirectory(dir, "framework"))
                for (const auto& [k, v] : m->entries()) ids.insert(k);
        frameworkIDs_ = std::move(ids);
    }
    return *frameworkIDs_;
}

std::set<std::string> PLNGlobalConfiguration::builtInApplicationBundleIDs() {
    std::set<std::string> ids;
    for (const auto& m : {systemAppBundleIDToInfoMap(), internalAppBundleIDToInfoMap(),
                          std::optional<PLNValue>(diskImageAppBundleIDToInfoMap())})
        if (m)
            for (const auto& [k, v] : m->entries()) ids.insert(k);
    return ids;
}

void PLNGlobalConfiguration::reScanSystemApps() {
    std::lock_guard lock(mutex_);
    systemMap_.reset();
    frameworkIDs_.reset();
}
void PLNGlobalConfiguration::reScanInternalApps() {
    std::lock_guard lock(mutex_);
    internalMap_.reset();
    frameworkIDs_.reset();
}
void PLNGlobalConfiguration::reScanBasilaneApps() {
    std::lock_guard lock(mutex_);
    basilaneMap_.reset();
}

std::vector<fs::path> PLNGlobalConfiguration::diskImageMountPoints() {
    namespace device = kestros::device;
    std::vector<fs::path> out;
    auto& registry = device::Registry::shared();
    auto controller = registry.firstMatch("IOHDIXController");
    if (!controller) return out;
    // The first attached drive below an entry that is mounted somewhere.
    std::function<std::optional<fs::path>(const device::RegistryEntryPtr&)> firstMountedDrive =
        [&](const device::RegistryEntryPtr& entry) -> std::optional<fs::path> {
        for (const auto& child : entry->children()) {
            if (child->className() == "IOHDIXHDDrive")
                if (auto mp = mountPointForDevice(child)) return mp;
            if (auto mp = firstMountedDrive(child)) return mp;
        }
        return std::nullopt;
    };
    for (const auto& child : controller->children()) {
        std::optional<fs::path> mp =
            child->className() == "IOHDIXHDDrive" ? mountPointForDevice(child) : firstMountedDrive(child);
        if (mp) out.push_back(*mp);
    }
    return out;
}

std::optional<fs::path> PLNGlobalConfiguration::mountPointForDevice(const kestros::device::RegistryEntryPtr& drive) {
    namespace device = kestros::device;
    if (!drive) return std::nullopt;
    auto table = device::mountedFileSystems();
    if (!table) {
        PLN_LOG(kErr, "getmntinfo failed: {}", table.error().description());
        return std::nullopt;
    }
    auto& registry = device::Registry::shared();
    std::function<std::optional<fs::path>(const device::RegistryEntryPtr&)> search =
        [&](const device::RegistryEntryPtr& entry) -> std::optional<fs::path> {
        for (const auto& child : entry->children()) {
            if (child->className() == "IOMedia") {
                auto name = registry.copyProperty(child, "BSD Name");
                if (name && name->isString()) {
                    const std::string dev = "/dev/" + name->stringValue();
                    for (const auto& m : *table)
                        if (m.from == dev) return kestros::root::path(m.on);
                }
            }
            if (auto found = search(child)) return found;
        }
        return std::nullopt;
    };
    return search(drive);
}

std::vector<fs::path> PLNGlobalConfiguration::diskImageApplicationsDirectories() {
    std::vector<fs::path> out;
    const std::string debug = kestros::root::path("/private/var/debug_mount").string();
    const std::string debugVar = kestros::root::path("/var/debug_mount").string();
    for (const auto& mp : diskImageMountPoints()) {
        std::string s = mp.string();
        if (s.starts_with(debug) || s.starts_with(debugVar)) continue;
        out.push_back(mp / "Applications");
    }
    if (std::find(out.begin(), out.end(), developerAppsDirectory()) == out.end()) out.push_back(developerAppsDirectory());
    PLN_LOG(kDebug, "returning: {}", [&] {
        std::string s;
        for (const auto& d : out) s += (s.empty() ? "" : ", ") + d.string();
        return s;
    }());
    return out;
}

bool PLNGlobalConfiguration::haveUpdatedPluginContainersWithParentID() {
    auto v = pref("UpdatedPluginContainersWithParentIDWithSafeHarborFix");
    return v && !((v->isBool() || v->isNumber()) && !v->truthValue());
}

void PLNGlobalConfiguration::setHaveUpdatedPluginContainersWithParentID(bool value) {
    (void)prefs::setValue("UpdatedPluginContainersWithParentIDWithSafeHarborFix", PLNValue(value), PLNPreferenceDomain,
                          prefs::kCurrentUser, prefs::kCurrentHost);
    prefs::synchronize(PLNPreferenceDomain, prefs::kCurrentUser, prefs::kCurrentHost);
}

std::optional<std::string> PLNGlobalConfiguration::alternateThinningModelIdentifier() {
    auto v = prefs::copyValue("ThinnedAppVariantID", kStoreDomain, prefs::kCurrentUser, prefs::kAnyHost);
    if (v && v->isString()) return v->stringValue();
    return std::nullopt;
}
