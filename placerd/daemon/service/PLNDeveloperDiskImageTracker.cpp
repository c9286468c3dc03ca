#include <sys/stat.h>

#include <algorithm>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"
#include "placerd/daemon/service/PLNServices.h"

using kestros::plist::Dictionary;
using kestros::log::kDebug;
using kestros::log::kErr;
using kestros::log::kNotice;

namespace {
PLNDeveloperDiskImageTracker*& trackerSlot() {
    static PLNDeveloperDiskImageTracker* t = nullptr;
    return t;
}
}  // namespace

PLNDeveloperDiskImageTracker& PLNDeveloperDiskImageTracker::sharedTracker() {
    static std::mutex m;
    std::lock_guard l(m);
    // Leaked on purpose: the registration queue may still run when the process ends.
    if (!trackerSlot()) {
        static std::once_flag registered;
        std::call_once(registered, [] { kestros::registerSingletonReset([] { resetForTests(); }); });
        trackerSlot() = new PLNDeveloperDiskImageTracker;
    }
    return *trackerSlot();
}

void PLNDeveloperDiskImageTracker::resetForTests() {
    // Its registration blocks hold copies of what they register, never the tracker.
    delete trackerSlot();
    trackerSlot() = nullptr;
}

PLNDeveloperDiskImageTracker::PLNDeveloperDiskImageTracker()
    : accessQueue_(kestros::dispatch::Queue::createSerial("com.quillon.Placeron.PLNDeveloperDiskImageTracker.accessQueue")),
      registerQueue_(kestros::dispatch::Queue::createSerial("com.quillon.Placeron.PLNDeveloperDiskImageTracker.orlRegisterQueue")) {
    auto v = kestros::plist::readFile(dirMapURL());
    if (v && v->isDictionary()) map_ = Dictionary(*v);
    std::error_code ec;
    fs::remove(PLNGlobalConfiguration::sharedInstance().dataDirectory() / "DeveloperDiskImageInfo.plist", ec);
}

fs::path PLNDeveloperDiskImageTracker::dirMapURL() const {
    return PLNGlobalConfiguration::sharedInstance().dataDirectory() / "DiskImagesInfo.plist";
}

PLNValue PLNDeveloperDiskImageTracker::recordMapForTests() {
    return accessQueue_->syncValue([&] { return map_.freeze(); });
}

void PLNDeveloperDiskImageTracker::drainRegistrationsForTests() { registerQueue_->sync([] {}); }

void PLNDeveloperDiskImageTracker::imageMounted(const std::optional<std::string>& mountPath) {
    if (!mountPath) {
        PLN_LOG(kErr, "No mount_point!");
        return;
    }
    if (mountPath->rfind("/private/var/debug_mount", 0) == 0) {
        PLN_LOG(kNotice, "ignoring debug image at: {}", *mountPath);
        return;
    }
    // Anyone may post the event, so its path counts only when the device itself lists that mount
    // as a mounted disk image; an arbitrary folder never gets its apps registered.
    fs::path mount = kestros::root::path(*mountPath);
    std::error_code ec;
    fs::path real = fs::weakly_canonical(mount, ec);
    std::optional<fs::path> listed;
    for (const auto& mp : PLNGlobalConfiguration::sharedInstance().diskImageMountPoints())
        if (!ec && !listed && fs::weakly_canonical(mp, ec) == real) listed = mp;
    fs::path root = fs::weakly_canonical(kestros::root::path("/"), ec);
    auto rel = real.lexically_relative(root);
    if (!listed || rel.empty() || *rel.begin() == "..") {
        PLN_LOG(kErr, "Ignoring disk image event for {}: not a mounted disk image of this device", *mountPath);
        return;
    }
    // The directory is named as the device lists the mount, so that the event and the boot check
    // keep one record for it however the event spelled the path; a debug image, which is never
    // watched, stays ignored under any spelling.
    fs::path apps = *listed / "Applications";
    const auto watched = PLNGlobalConfiguration::sharedInstance().diskImageApplicationsDirectories();
    if (std::find(watched.begin(), watched.end(), apps) == watched.end()) {
        PLN_LOG(kNotice, "ignoring debug image at: {}", *mountPath);
        return;
    }
    PLN_LOG(kNotice, "received notification: {}", apps.string());
    checkMountPoint(apps);
}

void PLNDeveloperDiskImageTracker::checkDeveloperMount() {
    std::set<fs::path> dirs;
    for (const auto& d : PLNGlobalConfiguration::sharedInstance().diskImageApplicationsDirectories()) dirs.insert(d);
    accessQueue_->sync([&] {
        PLNValue recorded = map_.freeze();
        for (const auto& [k, v] : recorded.entries()) dirs.insert(fs::path(k));
    });
    for (const auto& d : dirs) checkMountPoint(d);
}

std::optional<int64_t> PLNDeveloperDiskImageTracker::dirStatTime(const fs::path& dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) PLN_LOG(kErr, "Failed to stat developer directory {} : {}", dir.string(), strerror(errno));
        return std::nullopt;
    }
    return int64_t(st.st_mtim.tv_sec);
}

std::optional<PLNValue> PLNDeveloperDiskImageTracker::scanDirectory(const fs::path& dir) {
    auto items = PLNFileManager::defaultManager().urlsForItemsInDirectoryAtURL(dir, true);
    if (!items) {
        PLN_LOG(kErr, "Failed to scan mounted apps directory {} : {}", dir.string(), items.error().description());
        return std::nullopt;
    }
    Dictionary out;
    for (const auto& item : *items) {
        if (item.extension() != ".app") continue;
        auto b = PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(item);
        if (!b) {
            auto& e = b.error();
            if (!(e.domain() == PLNInstallerErrorDomain && (e.code() == 11 || e.code() == 12 || e.code() == 35)))
                PLN_LOG(kErr, "Failed to create PLNExecutableBundle instance for {} : {}", item.string(), e.description());
            continue;
        }
        auto entry = PLNOpenrailDatabaseGatherer::entryForBundle(*b, nullptr);
        if (!entry) {
            PLN_LOG(kErr, "Failed to get entry for bundle {} : {}", item.string(), entry.error().description());
            continue;
        }
        std::string id = (*b)->identifier().value_or("");
        if (const PLNValue* kept = out.get(id)) {
            PLN_LOG(kNotice, "Already have entry for app {} at {}; keeping it instead of {}", id, kept->getString("Path").value_or(""),
                    item.string());
            continue;
        }
        out.set(id, *entry);
        if (auto plugins = PLNOpenrailDatabaseGatherer::dictOfPluginKitPluginsInBundle(*b))
            for (const auto& [pid, rec] : plugins->entries()) {
                if (const PLNValue* kept = out.get(pid)) {
                    PLN_LOG(kNotice, "PluginKit plugin with identifier {} already found at path {}; ignoring discovered plugin at {}", pid,
                            kept->getString("Path").value_or(""), rec.getString("Path").value_or(""));
                    continue;
                }
                out.set(pid, rec);
            }
    }
    return out.freeze();
}

void PLNDeveloperDiskImageTracker::checkMountPoint(const fs::path& dir) {
    accessQueue_->sync([&] {
        std::string key = dir.string();
        const PLNValue* record = map_.get(key);
        auto current = dirStatTime(dir);
        std::optional<int64_t> recorded = record ? record->getInt("Time") : std::nullopt;
        PLNValue recordedMap = record ? record->getDictionary("IDToPathMap").value_or(PLNValue::dictionary({})) : PLNValue::dictionary({});
        if (!current && recorded) {
            PLN_LOG(kNotice, "{} disappeared; unregistering apps", key);
            onQueueRegister(std::nullopt, recordedMap, dir, std::nullopt);
        } else if (!current) {
            PLN_LOG(kNotice, "{} is not present now or before", key);
        } else if (recorded && *recorded == *current) {
            PLN_LOG(kNotice, "{} is unchanged since last check", key);
        } else if (recorded) {
            PLN_LOG(kNotice, "{} has changed (new={}, old={}); rescanning", key, *current, *recorded);
            auto scan = scanDirectory(dir);
            Dictionary gone;
            for (const auto& [id, path] : recordedMap.entries())
                if (!scan || !scan->get(id)) gone.set(id, path);
            onQueueRegister(scan, gone.freeze(), dir, current);
        } else {
            PLN_LOG(kNotice, "{} has appeared; scanning", key);
            onQueueRegister(scanDirectory(dir), PLNValue::dictionary({}), dir, current);
        }
    });
}

void PLNDeveloperDiskImageTracker::writeMap() {
    (void)kestros::plist::writeFile(dirMapURL(), map_.freeze(), kestros::plist::Format::Binary);
}

void PLNDeveloperDiskImageTracker::onQueueRegister(const std::optional<PLNValue>& apps, const PLNValue& unregister,
                                                   const fs::path& dir, std::optional<int64_t> time) {
    accessQueue_->assertCurrent();
    if (apps) {
        Dictionary ids;
        for (const auto& [id, entry] : apps->entries())
            if (auto p = entry.getString("Path")) ids.set(id, PLNValue(*p));
        Dictionary record;
        record.set("IDToPathMap", ids.freeze());
        if (time) record.set("Time", PLNValue(*time));
        map_.set(dir.string(), record.freeze());
    } else {
        // Only this directory's record goes: the others keep theirs, so their apps are still
        // unregistered when they vanish and are not taken as new when they come back.
        map_.remove(dir.string());
    }
    writeMap();
    PLNValue toRegister = apps.value_or(PLNValue::dictionary({}));
    PLNValue toUnregister = unregister;
    PLNDispatchAsyncWithTransaction(registerQueue_, [toRegister, toUnregister] {
        auto& ws = PLNRegistrationWorkspace::shared();
        for (const auto& [id, path] : toUnregister.entries()) {
            if (!path.isString()) continue;
            if (ws.unregisterApplication(path.stringValue())) PLN_LOG(kNotice, "ORL unregistered app {} ({})", id, path.stringValue());
            else PLN_LOG(kErr, "ORL failed to unregister application {} ({})", path.stringValue(), id);
        }
        for (const auto& [id, entry] : toRegister.entries()) {
            if (!entry.isDictionary()) continue;
            PLN_LOG(kDebug, "Registering app dictionary with ORL: {}", entry.description());
            if (ws.registerApplicationDictionary(entry)) PLN_LOG(kNotice, "ORL registered app {}", entry.description());
            else PLN_LOG(kErr, "ORL failed to register application {}", id);
        }
    });
}

void PLNDeveloperDiskImageTracker::recordLastORLDict(const PLNValue& dict) {
    if (!dict.isDictionary()) return;
    for (const auto& dir : PLNGlobalConfiguration::sharedInstance().diskImageApplicationsDirectories()) {
        auto time = dirStatTime(dir);
        accessQueue_->sync([&] {
            map_.remove(dir.string());
            Dictionary ids;
            if (auto system = dict.getDictionary("System"))
                for (const auto& [id, e] : system->entries())
                    if (auto p = e.getString("Path"); p && p->rfind(dir.string(), 0) == 0) ids.set(id, PLNValue(*p));
            PLNValue mapping = ids.freeze();
            if (ids.size()) PLN_LOG(kNotice, "ORL was told about developer app bundle mapping: {}", mapping.description());
            Dictionary record;
            record.set("IDToPathMap", mapping);
            if (time) record.set("Time", PLNValue(*time));
            map_.set(dir.string(), record.freeze());
            writeMap();
        });
    }
}
