#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"

#include <algorithm>

#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "Whirlex/Launch/HDRSHLSystem.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/wlx/WLXPI.h"

using kestros::plist::Value;
namespace scene = kestros::scene;

namespace {

std::map<std::string, HDRSHLInfoValueClass>*& additionalKeys() {
    static std::map<std::string, HDRSHLInfoValueClass>* keys = nullptr;
    return keys;
}

bool isOfClass(const Value& v, HDRSHLInfoValueClass c) {
    switch (c) {
        case HDRSHLInfoValueClass::Any: return true;
        case HDRSHLInfoValueClass::Number: return v.isNumber() || v.isBool();
        case HDRSHLInfoValueClass::String: return v.isString();
        case HDRSHLInfoValueClass::Array: return v.isArray();
        case HDRSHLInfoValueClass::Dictionary: return v.isDictionary();
        case HDRSHLInfoValueClass::Data: return v.isData();
        case HDRSHLInfoValueClass::Date: return v.isDate();
        case HDRSHLInfoValueClass::Bool: return v.isBool();
    }
    return false;
}

struct ManagerSlot {
    std::mutex m;
    std::shared_ptr<HDRSHLApplicationsManager> instance;
};

ManagerSlot& slot() {
    static auto* s = [] {
        auto* created = new ManagerSlot;
        kestros::registerSingletonReset([created] {
            std::shared_ptr<HDRSHLApplicationsManager> old;
            {
                std::lock_guard l(created->m);
                old = std::move(created->instance);
            }
        });
        return created;
    }();
    return *s;
}

Value idSet(const std::set<std::string>& ids) {
    std::vector<Value> v;
    for (auto& i : ids) v.emplace_back(i);
    return Value::array(std::move(v));
}

}  // namespace

void HDRSHLApplicationsManagerAddInfoKeyForLoad(const std::string& key, HDRSHLInfoValueClass valueClass) {
    auto*& keys = additionalKeys();
    if (!keys) keys = new std::map<std::string, HDRSHLInfoValueClass>;
    (*keys)[key] = valueClass;
}

const std::map<std::string, HDRSHLInfoValueClass>* HDRSHLApplicationsManagerGetAdditionalKeys() { return additionalKeys(); }

namespace {
// The entry's own keys, registered as the class loads (before the library reads any bundle).
const bool gEntryKeysRegistered = [] {
    HDRSHLApplicationsManagerAddInfoKeyForLoad("LDIconVisibilitySetByAppPreference", HDRSHLInfoValueClass::Number);
    HDRSHLApplicationsManagerAddInfoKeyForLoad("LDIconVisibilityDefaultVisible", HDRSHLInfoValueClass::Number);
    return true;
}();
}  // namespace

Value HDRSHLApplicationsManagerExtendedInfo(const Value& info) {
    auto* keys = additionalKeys();
    if (!keys || keys->empty()) return Value();
    kestros::plist::Dictionary out;
    for (auto& [k, c] : *keys)
        if (const Value* v = info.get(k); v && isOfClass(*v, c)) out.set(k, *v);
    return out;
}

// ---- entries ------------------------------------------------------------------------------------

bool HDRSHLApplicationManagerAppProxy::loadApplication(bool force) {
    if (!force && application_) return true;
    if (info_->bundlePath.empty()) {
        HDRSHLApplicationsManager::sharedInstance()._applicationFailedToLoad(info_);
        kestros::log::message(kestros::log::kNotice,
                              "HDRSHLApplicationManagerAppProxy : No path in dictionary for {}; not loading application",
                              info_->bundleIdentifier);
        return false;
    }
    std::error_code ec;
    bool opened = std::filesystem::is_directory(info_->bundlePath, ec);
    if (opened) {
        auto platform = whirlex::HDRSHLPlatform::sharedInstance();
        const auto& ext = info_->extendedInfo;
        if ((platform->isInternalInstall() || platform->isCarrierInstall()) && ext.isDictionary() &&
            ext.getBool("LDIconVisibilitySetByAppPreference").value_or(false))
            HDRSHLApplicationsManager::sharedInstance()._setVisibilityOverrides(
                HDRSHLAppVisibilityPreferences(ext.getBool("LDIconVisibilityDefaultVisible").value_or(false)),
                info_->bundleIdentifier);
    }
    if (opened && info_->bundlePath.extension() == ".app" && !info_->bundleIdentifier.empty()) {
        HDRSHLSceneServerWorkspaceLog(fmt::format(
            "HDRSHLApplicationManager is creating an HDRSSHLApplication with bundle identifier {}", info_->bundleIdentifier));
        application_ = HDRSHLApplication::create(info_);
        application_->setRestricted(restricted_);
        return true;
    }
    kestros::log::message(kestros::log::kNotice,
                          "HDRSHLApplicationManagerAppProxy : Shell expects an application bundle at {}: bundle: {}, "
                          "bundleIdentifier: {}",
                          info_->bundlePath.string(), opened ? info_->bundlePath.string() : "(null)", info_->bundleIdentifier);
    HDRSHLApplicationsManager::sharedInstance()._applicationFailedToLoad(info_);
    return false;
}

// ---- manager ------------------------------------------------------------------------------------

HDRSHLApplicationsManager& HDRSHLApplicationsManager::sharedInstance() {
    auto& s = slot();
    std::shared_ptr<HDRSHLApplicationsManager> created;
    {
        std::lock_guard l(s.m);
        if (s.instance) return *s.instance;
        created = std::make_shared<HDRSHLApplicationsManager>();
        s.instance = created;
    }
    created->start_();
    return *created;
}

HDRSHLApplicationsManager* HDRSHLApplicationsManager::sharedInstanceIfExists() {
    auto& s = slot();
    std::lock_guard l(s.m);
    return s.instance.get();
}

HDRSHLApplicationsManager::HDRSHLApplicationsManager() = default;

HDRSHLApplicationsManager::~HDRSHLApplicationsManager() {
    if (visibilityToken_ != -1) kestros::notify::notify_cancel(visibilityToken_);
    if (stateMonitor_) stateMonitor_->setHandler(nullptr);
    if (memoryWarningToken_.valid()) kestros::notify::NotificationCenter::defaultCenter().removeObserver(memoryWarningToken_);
}

void HDRSHLApplicationsManager::_memoryWarningReceived() {
    std::lock_guard l(lock_);
    for (auto& [id, p] : proxies_)
        if (auto& app = p->application()) app->purgeAllCaches();
}

void HDRSHLApplicationsManager::_setVisibilityOverrides(const HDRSHLAppVisibilityPreferences& prefs, const std::string& id) {
    std::lock_guard l(lock_);
    visibilityOverrides_.insert_or_assign(id, prefs);
}

std::optional<HDRSHLAppVisibilityPreferences> HDRSHLApplicationsManager::visibilityOverridesForBundleID(const std::string& id) {
    std::lock_guard l(lock_);
    auto it = visibilityOverrides_.find(id);
    if (it == visibilityOverrides_.end()) return std::nullopt;
    return it->second;
}

bool HDRSHLApplicationsManager::visibilityOverridesAreDirty() {
    std::lock_guard l(lock_);
    return visibilityOverridesAreDirty_;
}

void HDRSHLApplicationsManager::setVisibilityOverridesAreDirty(bool dirty) {
    std::lock_guard l(lock_);
    visibilityOverridesAreDirty_ = dirty;
}

void HDRSHLApplicationsManager::start_() {
    auto& library = scene::ApplicationLibrary::sharedInstance();
    library.setExtendedInfoHandler([](const Value& info) { return HDRSHLApplicationsManagerExtendedInfo(info); });
    stateMonitor_ = scene::ApplicationStateMonitor::create();
    stateMonitor_->setHandler([weak = weak_from_this()](const Value& report) {
        auto id = report.getString(scene::kApplicationStateDisplayIDKey).value_or("");
        auto state = report.getInt(scene::kApplicationStateKey).value_or(0);
        kestros::dispatch::Queue::main()->async([weak, id, state] {
            if (auto self = weak.lock()) self->applicationStateChanged(id, state);
        });
    });
    // The plug-in library's restricted-applications registry asks this registry which are restricted.
    kestros::wlx::WLXPIRestrictedApplications::sharedInstance().setRestrictionTest([weak = weak_from_this()](const std::string& id) {
        auto self = weak.lock();
        return self && self->isApplicationRestricted(id);
    });
    // Applications' requests about their badge, snapshots and suspension come through the service.
    scene::ApplicationService::sharedInstance().setDelegate(weak_from_this());
    kestros::notify::notify_register_dispatch(kHDRSHLAppIconVisibilityPreferencesChangedNotification, &visibilityToken_,
                                              kestros::dispatch::Queue::main(), [weak = weak_from_this()](int) {
                                                  if (auto self = weak.lock()) self->setVisibilityOverridesAreDirty(true);
                                              });
    memoryWarningToken_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kHDRSHLDidReceiveMemoryWarningNotification, nullptr, [weak = weak_from_this()](auto&) {
            if (auto self = weak.lock()) self->_memoryWarningReceived();
        });
    auto observer = HDRSHLApplicationLibraryObserver::sharedInstance();
    observer->addApplicationLifecycleObserver(shared_from_this());
    observer->addPlaceholderLifecycleObserver(shared_from_this());
    _loadApplications(library.allInstalledApplications(), {});
}

std::set<std::string> HDRSHLApplicationsManager::_loadApplications(const std::vector<scene::ApplicationInfoPtr>& load,
                                                                    const std::vector<scene::ApplicationInfoPtr>& removedIn) {
    if (load.empty() && removedIn.empty()) return {};
    std::lock_guard l(lock_);
    std::vector<scene::ApplicationInfoPtr> added, modified;
    for (auto& a : load) {
        if (!a) continue;
        if (proxies_.count(a->bundleIdentifier)) modified.push_back(a);
        else added.push_back(a);
    }
    for (auto& r : removedIn)
        if (r) _removeApplicationsFromModelWithBundleIdentifier(r->bundleIdentifier);
    for (auto& m : modified) _removeApplicationsFromModelWithBundleIdentifier(m->bundleIdentifier);
    for (auto* list : {&added, &modified})
        for (auto& a : *list)
            if (!a->bundleIdentifier.empty())
                proxies_[a->bundleIdentifier] = std::make_shared<HDRSHLApplicationManagerAppProxy>(a);
    auto ids = [](const std::vector<scene::ApplicationInfoPtr>& list) {
        std::set<std::string> out;
        for (auto& a : list)
            if (a && !a->bundleIdentifier.empty()) out.insert(a->bundleIdentifier);
        return out;
    };
    auto addedIds = ids(added), modifiedIds = ids(modified);
    _sendInstalledAppsDidChangeNotification(addedIds, ids(removedIn), modifiedIds);
    addedIds.insert(modifiedIds.begin(), modifiedIds.end());
    return addedIds;
}

void HDRSHLApplicationsManager::_removeApplicationsFromModelWithBundleIdentifier(const std::string& id) {
    if (id.empty()) return;
    HDRSHLApplicationPtr app;
    {
        std::lock_guard l(lock_);
        auto it = proxies_.find(id);
        if (it == proxies_.end()) return;
        app = it->second->application();
    }
    if (app) {
        app->prepareForUninstallation();
        HDRSHLMainWorkspace::sharedInstance()->terminateApplication(app, 1, false, "uninstalling app");
    }
    std::lock_guard l(lock_);
    proxies_.erase(id);
}

void HDRSHLApplicationsManager::_sendInstalledAppsDidChangeNotification(const std::set<std::string>& added,
                                                                         const std::set<std::string>& removed,
                                                                         const std::set<std::string>& modified) {
    kestros::plist::Dictionary info;
    if (!added.empty()) info.set(kHDRSHLInstalledApplicationsAddedBundleIDsKey, idSet(added));
    if (!modified.empty()) info.set(kHDRSHLInstalledApplicationsModifiedBundleIDsKey, idSet(modified));
    if (!removed.empty()) info.set(kHDRSHLInstalledApplicationsRemovedBundleIDsKey, idSet(removed));
    Value v = info;
    if (v.size() == 0) return;
    std::set<std::string> installed;
    {
        std::lock_guard l(lock_);
        for (auto& [id, p] : proxies_) installed.insert(id);
    }
    kestros::wlx::WLXPIRestrictedApplications::sharedInstance().installedApplicationsDidChange(installed);
    kestros::notify::NotificationCenter::defaultCenter().post(kHDRSHLInstalledApplicationsDidChangeNotification, this, v);
}

void HDRSHLApplicationsManager::_applicationFailedToLoad(const scene::ApplicationInfoPtr& info) {
    std::lock_guard l(lock_);
    proxies_.erase(info->bundleIdentifier);
    _sendInstalledAppsDidChangeNotification({}, {info->bundleIdentifier}, {});
}

HDRSHLApplicationPtr HDRSHLApplicationsManager::applicationWithBundleIdentifier(const std::string& id) {
    std::lock_guard l(lock_);
    auto it = proxies_.find(id);
    if (it == proxies_.end()) return nullptr;
    auto proxy = it->second;  // a failed load removes the entry
    proxy->loadApplication(false);
    return proxy->application();
}

HDRSHLApplicationPtr HDRSHLApplicationsManager::builtApplicationWithBundleIdentifier(const std::string& id) {
    std::lock_guard l(lock_);
    auto it = proxies_.find(id);
    return it == proxies_.end() ? nullptr : it->second->application();
}

scene::ApplicationInfoPtr HDRSHLApplicationsManager::applicationInfoWithBundleIdentifier(const std::string& id) {
    std::lock_guard l(lock_);
    auto it = proxies_.find(id);
    return it == proxies_.end() ? nullptr : it->second->appInfo();
}

std::vector<HDRSHLApplicationPtr> HDRSHLApplicationsManager::applicationsWithPid(int32_t pid) {
    std::vector<HDRSHLApplicationPtr> out;
    std::lock_guard l(lock_);  // registry first, then the workspace
    for (auto& a : HDRSHLMainWorkspace::sharedInstance()->runningApps())
        if (a->pid() == pid) out.push_back(a);
    return out;
}

HDRSHLApplicationPtr HDRSHLApplicationsManager::applicationWithPid(int32_t pid) {
    auto all = applicationsWithPid(pid);
    return all.empty() ? nullptr : all.front();
}

std::vector<HDRSHLApplicationPtr> HDRSHLApplicationsManager::allApplications() {
    std::lock_guard l(lock_);
    std::vector<std::shared_ptr<HDRSHLApplicationManagerAppProxy>> proxies;
    for (auto& [id, p] : proxies_) proxies.push_back(p);
    std::vector<HDRSHLApplicationPtr> out;
    for (auto& p : proxies)
        if (p->loadApplication(false) && p->application()) out.push_back(p->application());
    return out;
}

std::vector<scene::ApplicationInfoPtr> HDRSHLApplicationsManager::allApplicationsInfo() {
    std::lock_guard l(lock_);
    std::vector<scene::ApplicationInfoPtr> out;
    for (auto& [id, p] : proxies_) out.push_back(p->appInfo());
    return out;
}

std::vector<std::string> HDRSHLApplicationsManager::allApplicationsBundleIdentifiers() {
    std::lock_guard l(lock_);
    std::vector<std::string> out;
    for (auto& [id, p] : proxies_) out.push_back(id);
    return out;
}

bool HDRSHLApplicationsManager::isApplicationRestricted(const std::string& id) {
    std::lock_guard l(lock_);
    auto it = proxies_.find(id);
    return it != proxies_.end() && it->second->isRestricted();
}

void HDRSHLApplicationsManager::setApplicationRestricted(const std::string& id, bool restricted) {
    std::lock_guard l(lock_);
    auto it = proxies_.find(id);
    if (it != proxies_.end()) it->second->setRestricted(restricted);
}

void HDRSHLApplicationsManager::uninstallApplication(const HDRSHLApplicationPtr& application) {
    if (!application) return;
    std::string id = application->bundleIdentifier();
    _removeApplicationsFromModelWithBundleIdentifier(id);
    _sendInstalledAppsDidChangeNotification({}, {id}, {});
    uninstalls_.increment();
    scene::ApplicationLibrary::sharedInstance().uninstallApplication(id, [weak = weak_from_this()](bool) {
        if (auto self = weak.lock()) self->uninstalls_.decrement();
    });
}

bool HDRSHLApplicationsManager::waitForUninstallsToComplete(kestros::time::Duration timeout) {
    return uninstalls_.wait(timeout);
}

void HDRSHLApplicationsManager::addApplicationLibraryUIObserver(const std::shared_ptr<HDRSHLApplicationLibraryUIObserver>& o) {
    if (o && std::find(uiObservers_list_.begin(), uiObservers_list_.end(), o) == uiObservers_list_.end())
        uiObservers_list_.push_back(o);
}

void HDRSHLApplicationsManager::removeApplicationLibraryUIObserver(const HDRSHLApplicationLibraryUIObserver* o) {
    std::erase_if(uiObservers_list_, [o](auto& x) { return x.get() == o; });
}

std::vector<std::shared_ptr<HDRSHLApplicationLibraryUIObserver>> HDRSHLApplicationsManager::uiObservers_() {
    return uiObservers_list_;
}

void HDRSHLApplicationsManager::applicationsAdded(const std::vector<scene::ApplicationInfoPtr>& list) {
    _loadApplications(list, {});
    for (auto& o : uiObservers_()) o->applicationsAdded(list);
}

void HDRSHLApplicationsManager::applicationsModified(const std::vector<scene::ApplicationInfoPtr>& list) {
    _loadApplications(list, {});
    for (auto& o : uiObservers_()) o->applicationsModified(list);
}

void HDRSHLApplicationsManager::applicationsRemoved(const std::vector<scene::ApplicationInfoPtr>& list) {
    std::vector<scene::ApplicationInfoPtr> known;
    {
        std::lock_guard l(lock_);
        for (auto& a : list)
            if (a && proxies_.count(a->bundleIdentifier)) known.push_back(a);
    }
    if (!known.empty()) _loadApplications({}, known);
    for (auto& o : uiObservers_()) o->applicationsRemoved(list);
}

void HDRSHLApplicationsManager::applicationPlaceholdersAdded(const std::vector<scene::ApplicationPlaceholder>& list) {
    for (auto& o : uiObservers_()) o->applicationPlaceholdersAdded(list);
}

void HDRSHLApplicationsManager::applicationPlaceholdersCancelled(const std::vector<scene::ApplicationPlaceholder>& list) {
    for (auto& o : uiObservers_()) o->applicationPlaceholdersCancelled(list);
}

void HDRSHLApplicationsManager::applicationPlaceholdersInstalled(const std::vector<scene::ApplicationPlaceholder>& list) {
    std::vector<scene::ApplicationInfoPtr> infos;
    for (auto& p : list)
        if (auto a = scene::ApplicationLibrary::sharedInstance().applicationWithBundleIdentifier(p.bundleIdentifier))
            infos.push_back(a);
    _loadApplications(infos, {});
    for (auto& o : uiObservers_()) o->applicationPlaceholdersInstalled(list);
}

void HDRSHLApplicationsManager::applicationPlaceholdersNetworkUsageChanged(bool inUse) {
    for (auto& o : uiObservers_()) o->applicationPlaceholdersNetworkUsageChanged(inUse);
}

void HDRSHLApplicationsManager::applicationStateChanged(const std::string& id, int64_t state) {
    auto app = applicationWithBundleIdentifier(id);
    if (app) app->setApplicationState(state);
    kestros::notify::NotificationCenter::defaultCenter().post(kHDRSHLApplicationStateDidChangeNotification, app.get());
}

void HDRSHLApplicationsManager::deleteAllSnapshotsForBundleIdentifier(const std::string& id) {
    HDRSHLApplicationPtr app;
    {
        std::lock_guard l(lock_);
        auto it = proxies_.find(id);
        if (it != proxies_.end()) app = it->second->application();
    }
    if (app) app->deleteAllSnapshots();
}

void HDRSHLApplicationsManager::applicationServiceSetBadgeValue(const Value& value, const std::string& id) {
    if (auto app = applicationWithBundleIdentifier(id)) app->setBadge(value);
}

Value HDRSHLApplicationsManager::applicationServiceBadgeValue(const std::string& id) {
    auto app = applicationWithBundleIdentifier(id);
    return app ? app->badgeNumberOrString() : Value();
}

void HDRSHLApplicationsManager::suspendApplicationWithBundleIdentifier(const std::string& id) {
    // Only a record that exists is suspended; the request builds none.
    HDRSHLApplicationPtr app;
    {
        std::lock_guard l(lock_);
        auto it = proxies_.find(id);
        if (it != proxies_.end()) app = it->second->application();
    }
    if (app) HDRSHLMainWorkspace::sharedInstance()->suspendApplication(app);
}
