/*
 * Keeps the list of installed applications, read from bundles on disk, and of placeholders for
 * applications being installed. scan_ builds a fresh map through readBundle, stamp_ carries
 * identity over from the old map, and rescan swaps the two and tells the observers what differs.
 * Application lookups load the map once and then use it, except
 * applicationProxyForBundleIdentifier, which rescans first. m_ guards the state; bundle reads and
 * observer calls happen outside it, so observers may call back into the library.
 */
#include "kestros/scene/ApplicationLibrary.h"

#include <strings.h>

#include <algorithm>
#include <system_error>

#include "kestros/base/Singleton.h"
#include "kestros/base/UUID.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::scene {
namespace fs = std::filesystem;

bool ApplicationInfo::supportsBackgroundMode(const std::string& mode) const {
    return std::find(backgroundModes.begin(), backgroundModes.end(), mode) != backgroundModes.end();
}

ApplicationLibrary& ApplicationLibrary::sharedInstance() {
    static ApplicationLibrary* l = [] {
        auto* created = new ApplicationLibrary;
        registerSingletonReset([created] { created->reset_(); });
        return created;
    }();
    return *l;
}

void ApplicationLibrary::reset_() {
    std::lock_guard l(m_);
    loaded_ = false;
    apps_.clear();
    placeholders_.clear();
    observerList_.clear();
    placeholderObservers_.clear();
    handler_ = nullptr;
    lastSequenceNumber_ = 0;
}

void ApplicationLibrary::setExtendedInfoHandler(ExtendedInfoHandler handler) {
    std::lock_guard l(m_);
    handler_ = std::move(handler);
}

void ApplicationLibrary::addObserver(const std::shared_ptr<ApplicationLibraryObserver>& observer) {
    if (!observer) return;
    std::lock_guard l(m_);
    for (auto& w : observerList_)
        if (w.lock() == observer) return;
    observerList_.push_back(observer);
}

void ApplicationLibrary::removeObserver(const ApplicationLibraryObserver* observer) {
    std::lock_guard l(m_);
    // Dead entries are swept out here too, as observers are held weakly and may go without
    // unregistering.
    std::erase_if(observerList_, [&](const std::weak_ptr<ApplicationLibraryObserver>& w) {
        auto s = w.lock();
        return !s || s.get() == observer;
    });
}

// Takes strong references under the lock, so the caller can notify without the lock while no
// observer is destroyed midway.
std::vector<std::shared_ptr<ApplicationLibraryObserver>> ApplicationLibrary::observers_() {
    std::lock_guard l(m_);
    std::vector<std::shared_ptr<ApplicationLibraryObserver>> live;
    for (auto& w : observerList_)
        if (auto s = w.lock()) live.push_back(s);
    return live;
}

static std::vector<std::string> stringArray(const plist::Value* v) {
    std::vector<std::string> out;
    if (!v || !v->isArray()) return out;
    for (auto& e : v->elements())
        if (e.isString()) out.push_back(e.stringValue());
    return out;
}

// Returns nothing unless Info.plist is a dictionary with a non-empty bundle identifier; the other
// fields read from it are optional and fall back or stay empty.
std::optional<ApplicationInfo> ApplicationLibrary::readBundle(const fs::path& bundlePath, int64_t type,
                                                              const ExtendedInfoHandler& handler) {
    auto info = plist::readFile(bundlePath / "Info.plist");
    if (!info.ok() || !info->isDictionary()) return std::nullopt;
    auto id = info->getString("CFBundleIdentifier");
    if (!id || id->empty()) return std::nullopt;
    ApplicationInfo a;
    a.bundleIdentifier = *id;
    a.type = type;
    // The internal flag counts only for bundles from the system directory, so a user bundle that
    // sets it stays a user application.
    if (type == kApplicationTypeSystem && info->getBool("LDInternalApplication").value_or(false))
        a.type = kApplicationTypeInternal;
    a.infoDictionary = *info;
    a.bundlePath = bundlePath;
    a.displayName = info->getString("CFBundleDisplayName").value_or(info->getString("CFBundleName").value_or(*id));
    a.bundleVersion = info->getString("CFBundleVersion").value_or("");
    // The executable must be a plain name in the bundle: bin/tool or .. leaves executablePath
    // unset, and the bundle is still listed.
    if (auto exe = info->getString("CFBundleExecutable"); exe && exe->find('/') == std::string::npos &&
                                                           *exe != ".." && !exe->empty())
        a.executablePath = bundlePath / *exe;
    if (auto types = info->getArray("CFBundleURLTypes"))
        for (auto& t : types->elements())
            for (auto& s : stringArray(t.get("CFBundleURLSchemes"))) a.urlSchemes.push_back(s);
    a.backgroundModes = stringArray(info->get("UIBackgroundModes"));
    a.tags = stringArray(info->get("tags"));
    if (auto ent = plist::readFile(bundlePath / "Entitlements.plist"); ent.ok() && ent->isDictionary())
        a.entitlements = *ent;
    std::error_code ec;
    std::vector<fs::path> plugins;
    for (fs::directory_iterator it(bundlePath / "PlugIns", ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) plugins.push_back(it->path());
    // Directory order is not defined, so sorting keeps pluginProtocols in the same order from scan
    // to scan.
    std::sort(plugins.begin(), plugins.end());
    for (auto& plugin : plugins)
        if (auto p = plist::readFile(plugin / "Info.plist"); p.ok() && p->isDictionary())
            if (const plist::Value* ext = p->get("NSExtension"); ext && ext->isDictionary())
                if (auto point = ext->getString("NSExtensionPointIdentifier")) a.pluginProtocols.push_back(*point);
    ec.clear();
    // Counted from the file clock's epoch, so the value fits comparison with earlier scans and is
    // no calendar date.
    auto t = fs::last_write_time(bundlePath / "Info.plist", ec);
    if (!ec)
        a.registrationDate =
            std::chrono::duration<double>(t.time_since_epoch()).count();  // a change makes it differ
    if (handler) a.extendedInfo = handler(*info);
    return a;
}

std::map<std::string, ApplicationInfoPtr> ApplicationLibrary::scan_() {
    ExtendedInfoHandler handler;
    {
        std::lock_guard l(m_);
        handler = handler_;
    }
    std::map<std::string, ApplicationInfoPtr> found;
    // Depth 0 takes bundles that lie directly in dir, such as Applications/A.app. Depth 1 looks
    // one level down, as in Application/X/A.app, where bundles sit in container directories.
    auto readDir = [&](const fs::path& dir, int64_t type, int depth) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) return;
        std::vector<fs::path> bundles;
        for (auto& e : fs::directory_iterator(dir, ec)) {
            if (depth == 0) {
                if (e.path().extension() == ".app") bundles.push_back(e.path());
            } else {
                std::error_code ec2;
                for (auto& inner : fs::directory_iterator(e.path(), ec2))
                    if (inner.path().extension() == ".app") bundles.push_back(inner.path());
            }
        }
        std::sort(bundles.begin(), bundles.end());
        for (auto& b : bundles) {
            auto a = readBundle(b, type, handler);
            if (!a) {
                KESTROS_LOG(log::kWarning, "skipping application bundle without a valid information list: {}", b.string());
                continue;
            }
            std::string id = a->bundleIdentifier;
            // The first bundle with an identifier wins. Paths are sorted and the system directory
            // is read first, so a user bundle cannot replace a system one with the same
            // identifier, and the choice between two copies is repeatable.
            if (found.count(id)) continue;
            found[id] = std::make_shared<const ApplicationInfo>(std::move(*a));
        }
    };
    readDir(root::path("/Applications"), kApplicationTypeSystem, 0);
    readDir(root::path("/var/containers/Bundle/Application"), kApplicationTypeUser, 1);
    return found;
}

namespace {

// Decides whether a bundle is still the same registration. rescan tests the same three fields for
// modified, so keep the two in step: a reported change should go with a new sequence number.
bool sameRegistration(const ApplicationInfo& a, const ApplicationInfo& b) {
    return a.infoDictionary == b.infoDictionary && a.bundlePath == b.bundlePath && a.registrationDate == b.registrationDate;
}

}  // namespace

// Call with m_ held. An unchanged bundle keeps its number and cache GUID, others get new ones.
// With the last number at 5, an unchanged A keeps 3, a changed B gets 6 and a new C gets 7. A
// bundle removed by one scan and back in the next is new, as only apps_ is compared.
void ApplicationLibrary::stamp_(std::map<std::string, ApplicationInfoPtr>& found) {
    for (auto& [id, a] : found) {
        // Published entries are const and shared with callers, so the stamp goes on a copy.
        auto stamped = std::make_shared<ApplicationInfo>(*a);
        auto it = apps_.find(id);
        if (it != apps_.end() && sameRegistration(*it->second, *a)) {
            stamped->sequenceNumber = it->second->sequenceNumber;
            stamped->cacheGUID = it->second->cacheGUID;
        } else {
            stamped->sequenceNumber = ++lastSequenceNumber_;
            stamped->cacheGUID = UUID::createString();
        }
        a = std::move(stamped);
    }
}

ApplicationInfoPtr ApplicationLibrary::applicationProxyForBundleIdentifier(const std::string& bundleIdentifier) {
    // The rescan makes the result current, at the cost of a full read of the bundles and possible
    // observer calls on this thread.
    rescan();
    std::lock_guard l(m_);
    auto it = apps_.find(bundleIdentifier);
    return it == apps_.end() ? nullptr : it->second;
}

std::vector<ApplicationInfoPtr> ApplicationLibrary::allInstalledApplications() {
    bool loaded;
    {
        std::lock_guard l(m_);
        loaded = loaded_;
    }
    if (!loaded) {
        auto found = scan_();
        std::lock_guard l(m_);
        // Another thread may have loaded the map while this one scanned; its stamps then stand and
        // this scan is dropped.
        if (!loaded_) {
            stamp_(found);
            apps_ = std::move(found);
            loaded_ = true;
        }
    }
    std::lock_guard l(m_);
    std::vector<ApplicationInfoPtr> out;
    for (auto& [id, a] : apps_) out.push_back(a);
    return out;
}

ApplicationInfoPtr ApplicationLibrary::applicationWithBundleIdentifier(const std::string& bundleIdentifier) {
    // Called for its first load; after that the map is as of the last scan, so changes on disk
    // show up only after a rescan.
    allInstalledApplications();
    std::lock_guard l(m_);
    auto it = apps_.find(bundleIdentifier);
    return it == apps_.end() ? nullptr : it->second;
}

std::vector<ApplicationPlaceholder> ApplicationLibrary::allPlaceholders() {
    std::lock_guard l(m_);
    std::vector<ApplicationPlaceholder> out;
    for (auto& [id, p] : placeholders_) out.push_back(p);
    return out;
}

std::vector<ApplicationInfoPtr> ApplicationLibrary::applicationsForURLScheme(const std::string& scheme) {
    std::vector<ApplicationInfoPtr> out;
    for (auto& a : allInstalledApplications())
        for (auto& s : a->urlSchemes)
            if (strcasecmp(s.c_str(), scheme.c_str()) == 0) {
                out.push_back(a);
                break;
            }
    return out;
}

void ApplicationLibrary::rescan() {
    // Loads the map if needed, so that a first rescan has a baseline and does not report every
    // installed application as added.
    allInstalledApplications();
    auto found = scan_();
    std::vector<ApplicationInfoPtr> added, modified, removed;
    std::vector<ApplicationPlaceholder> installed;
    {
        std::lock_guard l(m_);
        // Stamping must come before the swap, as it reads the numbers of the old map.
        stamp_(found);
        for (auto& [id, a] : found) {
            auto it = apps_.find(id);
            if (it == apps_.end()) {
                added.push_back(a);
                if (auto p = placeholders_.find(id); p != placeholders_.end()) {
                    // The placeholder of an application that now exists is settled here: it leaves
                    // the map and is reported as installed, before the application is reported as
                    // added.
                    installed.push_back(p->second);
                    placeholders_.erase(p);
                }
            } else if (!(it->second->infoDictionary == a->infoDictionary) || it->second->bundlePath != a->bundlePath ||
                       it->second->registrationDate != a->registrationDate) {
                modified.push_back(a);
            }
        }
        for (auto& [id, a] : apps_)
            if (!found.count(id)) removed.push_back(a);
        // Swapped in before observers are told, so an observer that asks the library sees the new
        // list.
        apps_ = std::move(found);
    }
    auto obs = observers_();
    if (!installed.empty())
        for (auto& o : obs) o->applicationPlaceholdersInstalled(installed);
    if (!added.empty())
        for (auto& o : obs) o->applicationsAdded(added);
    if (!modified.empty())
        for (auto& o : obs) o->applicationsModified(modified);
    if (!removed.empty())
        for (auto& o : obs) o->applicationsRemoved(removed);
}

void ApplicationLibrary::uninstallApplication(const std::string& bundleIdentifier,
                                              const std::function<void(bool)>& completion) {
    auto app = applicationWithBundleIdentifier(bundleIdentifier);
    // Only user applications can be removed; an unknown identifier or a system one completes with
    // false and nothing is touched.
    if (!app || app->type != kApplicationTypeUser) {
        if (completion) completion(false);
        return;
    }
    std::error_code ec;
    fs::remove_all(app->bundlePath, ec);
    {
        std::lock_guard l(m_);
        // Dropped now, so that once the files are gone the next rescan does not report the same
        // removal again.
        apps_.erase(bundleIdentifier);
    }
    for (auto& o : observers_()) o->applicationsRemoved({app});
    // A bundle whose files were already gone counts as success, since remove_all treats a missing
    // path as no error.
    if (completion) completion(!ec);
}

void ApplicationLibrary::addPlaceholder(ApplicationPlaceholder placeholder) {
    {
        std::lock_guard l(m_);
        placeholders_[placeholder.bundleIdentifier] = placeholder;
    }
    for (auto& o : observers_()) o->applicationPlaceholdersAdded({placeholder});
}

void ApplicationLibrary::cancelPlaceholder(const std::string& bundleIdentifier) {
    ApplicationPlaceholder p;
    {
        std::lock_guard l(m_);
        auto it = placeholders_.find(bundleIdentifier);
        if (it == placeholders_.end()) return;
        // Copied before the erase, as observers get the cancelled placeholder after it has left
        // the map.
        p = it->second;
        placeholders_.erase(it);
    }
    for (auto& o : observers_()) o->applicationPlaceholdersCancelled({p});
}

void ApplicationLibrary::addPlaceholderObserver(const std::string& bundleIdentifier,
                                                const std::shared_ptr<ApplicationPlaceholderObserver>& o) {
    if (!o) return;
    std::lock_guard l(m_);
    // The placeholder need not exist yet: observers wait under its identifier.
    placeholderObservers_.emplace(bundleIdentifier, o);
}

void ApplicationLibrary::removePlaceholderObserver(const std::string& bundleIdentifier,
                                                   const ApplicationPlaceholderObserver* o) {
    std::lock_guard l(m_);
    auto [b, e] = placeholderObservers_.equal_range(bundleIdentifier);
    for (auto it = b; it != e;) {
        auto held = it->second.lock();
        it = (!held || held.get() == o) ? placeholderObservers_.erase(it) : std::next(it);
    }
}

void ApplicationLibrary::updatePlaceholder(const ApplicationPlaceholder& placeholder) {
    ApplicationPlaceholder before;
    std::vector<std::shared_ptr<ApplicationPlaceholderObserver>> observers;
    {
        std::lock_guard l(m_);
        auto it = placeholders_.find(placeholder.bundleIdentifier);
        // An update for a placeholder that was cancelled or installed in the meantime is dropped,
        // so late progress does not bring it back.
        if (it == placeholders_.end()) return;
        before = it->second;
        it->second = placeholder;
        auto [b, e] = placeholderObservers_.equal_range(placeholder.bundleIdentifier);
        for (auto o = b; o != e; ++o)
            if (auto held = o->second.lock()) observers.push_back(std::move(held));
    }
    // Each changed field has its own call. If only displayName and progress differ, an observer
    // gets the significant change first and then the percentage.
    for (auto& o : observers) {
        if (placeholder.displayName != before.displayName) o->placeholderDidChangeSignificantly(placeholder);
        if (placeholder.installState != before.installState) o->placeholderInstallStateDidChange(placeholder);
        if (placeholder.installPhase != before.installPhase) o->placeholderInstallPhaseDidChange(placeholder);
        if (placeholder.cancellable != before.cancellable) o->placeholderCancellabilityDidChange(placeholder);
        if (placeholder.pausable != before.pausable) o->placeholderPausabilityDidChange(placeholder);
        if (placeholder.progress != before.progress) o->placeholderPercentCompleteDidChange(placeholder);
    }
}

}  // namespace kestros::scene
