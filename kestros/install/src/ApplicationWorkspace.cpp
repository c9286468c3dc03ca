#include "kestros/install/ApplicationWorkspace.h"

#include "kestros/base/Singleton.h"
#include "kestros/install/InstallationClient.h"
#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"

namespace kestros::install {

namespace fs = std::filesystem;

namespace {

struct SharedSlot {
    std::mutex mutex;
    std::shared_ptr<ApplicationWorkspace> workspace;
};

SharedSlot& slot() {
    static SharedSlot* s = [] {
        auto* created = new SharedSlot;
        registerSingletonReset([created] {
            std::lock_guard l(created->mutex);
            created->workspace.reset();
        });
        return created;
    }();
    return *s;
}

Error workspaceError(int64_t code, std::string text) { return Error(kWorkspaceErrorDomain, code, std::move(text)); }

// The Info dictionary of a bundle folder; an empty dictionary when it does not read.
plist::Value infoOf(const fs::path& bundle) {
    auto text = root::readFile(bundle / "Info.plist", 1 << 20);
    if (!text) return plist::Value::dictionary({});
    auto v = plist::decode(std::string_view(*text));
    if (!v || !v->isDictionary()) return plist::Value::dictionary({});
    return *v;
}

void postRegistration(const char* name, const std::vector<std::string>& ids, bool placeholders) {
    if (ids.empty()) return;
    std::vector<plist::Value> list(ids.begin(), ids.end());
    plist::Value info = plist::Value::dictionary(
        {{kRegisteredBundleIDsKey, plist::Value::array(std::move(list))}, {kRegisteredIsPlaceholderKey, placeholders}});
    if (auto st = notify::DistributedCenter::defaultCenter().post(name, std::nullopt, std::move(info)); !st)
        KESTROS_LOG(log::kErr, "workspace: cannot post {}: {}", name, st.error().description());
}

}  // namespace

void postApplicationsRegistered(const std::vector<std::string>& bundleIdentifiers, bool placeholders) {
    postRegistration(kApplicationRegisteredNotification, bundleIdentifiers, placeholders);
}

void postApplicationsUnregistered(const std::vector<std::string>& bundleIdentifiers, bool placeholders) {
    postRegistration(kApplicationUnregisteredNotification, bundleIdentifiers, placeholders);
}

std::string ApplicationProxy::bundleURL() const {
    if (bundlePath.empty()) return {};
    std::string s = "file://" + bundlePath.string();
    if (s.back() != '/') s += '/';
    return s;
}

int64_t ApplicationInstallProgress::installState() const {
    std::lock_guard l(mutex_);
    return installState_;
}
void ApplicationInstallProgress::setInstallState(int64_t state) {
    {
        std::lock_guard l(mutex_);
        if (installState_ == state) return;
        installState_ = state;
    }
    announce();
}
int64_t ApplicationInstallProgress::totalUnitCount() const {
    std::lock_guard l(mutex_);
    return totalUnitCount_;
}
void ApplicationInstallProgress::setTotalUnitCount(int64_t units) {
    {
        std::lock_guard l(mutex_);
        if (totalUnitCount_ == units) return;
        totalUnitCount_ = units;
    }
    announce();
}
int64_t ApplicationInstallProgress::completedUnitCount() const {
    std::lock_guard l(mutex_);
    return completedUnitCount_;
}
void ApplicationInstallProgress::setCompletedUnitCount(int64_t units) {
    {
        std::lock_guard l(mutex_);
        if (completedUnitCount_ == units) return;
        completedUnitCount_ = units;
    }
    announce();
}
void ApplicationInstallProgress::announce() const {
    plist::Value info;
    {
        std::lock_guard l(mutex_);
        info = plist::Value::dictionary({{kProgressBundleIdentifierKey, bundleIdentifier_},
                                         {kProgressPhaseKey, phase_},
                                         {kProgressInstallStateKey, installState_},
                                         {kProgressTotalUnitCountKey, totalUnitCount_},
                                         {kProgressCompletedUnitCountKey, completedUnitCount_},
                                         {kProgressFinishedKey, finished_}});
    }
    if (auto st = notify::DistributedCenter::defaultCenter().post(kApplicationInstallProgressNotification, std::nullopt,
                                                                  std::move(info));
        !st)
        KESTROS_LOG(log::kErr, "workspace: cannot post the progress of {}: {}", bundleIdentifier_,
                    st.error().description());
}

bool ApplicationInstallProgress::phaseFinished() const {
    std::lock_guard l(mutex_);
    return finished_;
}

ApplicationInstallProgressPtr ApplicationWorkspace::installProgressForPlaceholder(const std::string& bundleIdentifier,
                                                                                  int64_t phase) {
    {
        std::lock_guard l(progressMutex_);
        auto it = progresses_.find({bundleIdentifier, phase});
        if (it != progresses_.end()) return it->second;
    }
    auto app = applicationProxyForIdentifier(bundleIdentifier);
    if (!app || !(app->placeholder || app->hasParallelPlaceholder)) return nullptr;
    std::lock_guard l(progressMutex_);
    auto& slotted = progresses_[{bundleIdentifier, phase}];
    if (!slotted) slotted = std::make_shared<ApplicationInstallProgress>(bundleIdentifier, phase);
    return slotted;
}

void ApplicationWorkspace::installPhaseFinishedForProgress(const ApplicationInstallProgressPtr& progress) {
    if (!progress) return;
    {
        std::lock_guard l(progress->mutex_);
        progress->finished_ = true;
    }
    progress->announce();
    std::lock_guard l(progressMutex_);
    auto it = progresses_.find({progress->bundleIdentifier(), progress->phase()});
    if (it != progresses_.end() && it->second == progress) progresses_.erase(it);
}

std::shared_ptr<ApplicationWorkspace> ApplicationWorkspace::shared() {
    auto& s = slot();
    std::lock_guard l(s.mutex);
    if (!s.workspace) s.workspace = std::make_shared<ServiceApplicationWorkspace>(InstallationClient::create());
    return s.workspace;
}

void ApplicationWorkspace::setShared(std::shared_ptr<ApplicationWorkspace> workspace) {
    auto& s = slot();
    std::lock_guard l(s.mutex);
    s.workspace = std::move(workspace);
}

std::vector<ApplicationProxyPtr> SimulatedApplicationWorkspace::installedApplications() {
    std::lock_guard l(mutex_);
    std::vector<ApplicationProxyPtr> out;
    for (const auto& [id, app] : apps_)
        if (app->installed && !app->placeholder) out.push_back(app);
    return out;
}

ApplicationProxyPtr SimulatedApplicationWorkspace::applicationProxyForIdentifier(const std::string& bundleIdentifier) {
    std::lock_guard l(mutex_);
    auto it = apps_.find(bundleIdentifier);
    return it == apps_.end() ? nullptr : it->second;
}

ApplicationProxyPtr SimulatedApplicationWorkspace::installedApplicationProxyForIdentifier(
    const std::string& bundleIdentifier) {
    auto app = applicationProxyForIdentifier(bundleIdentifier);
    return app && app->installed && !app->placeholder ? app : nullptr;
}

Status SimulatedApplicationWorkspace::installApplication(const fs::path& bundlePath, const plist::Value& options) {
    bool placeholder = false;
    auto st = registerPackage(bundlePath, options, &placeholder);
    // Watchers hear of it after the registration is in place, outside the lock.
    if (st) postApplicationsRegistered({registeredIdentifier(bundlePath, options)}, placeholder);
    return st;
}

std::string SimulatedApplicationWorkspace::registeredIdentifier(const fs::path& bundlePath, const plist::Value& options) {
    return options.getString(kBundleIdentifierKey).value_or(infoOf(bundlePath).getString("CFBundleIdentifier").value_or(""));
}

Status SimulatedApplicationWorkspace::registerPackage(const fs::path& bundlePath, const plist::Value& options,
                                                      bool* placeholder) {
    std::lock_guard l(mutex_);
    requests_.push_back({"install", bundlePath.string(), options});
    if (refuseNext_) {
        refuseNext_ = false;
        return workspaceError(kWorkspaceRefused, "install refused");
    }
    plist::Value info = infoOf(bundlePath);
    std::string id = registeredIdentifier(bundlePath, options);
    if (id.empty()) return workspaceError(kWorkspaceRefused, "package has no bundle identifier");
    auto existing = apps_.find(id);
    bool developer = options.getString(kPackageTypeKey) == std::string(kPackageTypeDeveloper);
    // Registering the installed bundle again: the app keeps its bundle and data; the new store
    // metadata is recorded and a parallel placeholder stands beside it until it is removed.
    if (developer && existing != apps_.end() && existing->second->bundlePath == bundlePath &&
        existing->second->installed) {
        auto updated = std::make_shared<ApplicationProxy>(*existing->second);
        if (auto metadata = options.getData(kStoreMetadataKey)) updated->storeMetadata = *metadata;
        existing->second = updated;
        parallelPlaceholders_[id] = true;
        return {};
    }
    std::error_code ec;
    if (!fs::is_directory(bundlePath, ec)) return workspaceError(kWorkspaceRefused, "no bundle at " + bundlePath.string());
    // A placeholder for an installed app stands beside it, as the installation service does it.
    if (!developer && options.getString(kPackageTypeKey) == std::string(kPackageTypePlaceholder) &&
        existing != apps_.end() && existing->second->installed && !existing->second->placeholder) {
        auto updated = std::make_shared<ApplicationProxy>(*existing->second);
        updated->hasParallelPlaceholder = true;
        existing->second = updated;
        parallelPlaceholders_[id] = true;
        return {};
    }
    auto app = std::make_shared<ApplicationProxy>();
    if (existing != apps_.end()) *app = *existing->second;
    app->bundleIdentifier = id;
    app->bundlePath = bundlePath;
    app->localizedName = info.getString("CFBundleDisplayName").value_or(info.getString("CFBundleName").value_or(id));
    app->bundleVersion = info.getString("CFBundleVersion").value_or("");
    app->installed = true;
    app->placeholder = options.getString(kPackageTypeKey) == std::string(kPackageTypePlaceholder);
    *placeholder = app->placeholder;
    if (auto metadata = options.getData(kStoreMetadataKey)) app->storeMetadata = *metadata;
    apps_[id] = app;
    return {};
}

Status SimulatedApplicationWorkspace::uninstallApplication(const std::string& bundleIdentifier,
                                                          const plist::Value& options) {
    bool placeholder = false;
    {
        std::lock_guard l(mutex_);
        requests_.push_back({"uninstall", bundleIdentifier, options});
        if (options.getBool(kParallelPlaceholderOnlyIfExistsKey).value_or(false)) {
            // Only the placeholder beside an installed app goes; the app itself is never touched. An
            // app that is a placeholder and nothing more is that placeholder.
            bool removed = parallelPlaceholders_.erase(bundleIdentifier) > 0;
            auto it = apps_.find(bundleIdentifier);
            if (it != apps_.end() && it->second->placeholder) {
                apps_.erase(it);
                removed = true;
            } else if (it != apps_.end() && it->second->hasParallelPlaceholder) {
                auto updated = std::make_shared<ApplicationProxy>(*it->second);
                updated->hasParallelPlaceholder = false;
                it->second = updated;
                removed = true;
            }
            if (!removed) return {};
            placeholder = true;
        } else {
            auto it = apps_.find(bundleIdentifier);
            if (it == apps_.end()) return workspaceError(kWorkspaceNoSuchApplication, "no app " + bundleIdentifier);
            placeholder = it->second->placeholder;
            apps_.erase(it);
            parallelPlaceholders_.erase(bundleIdentifier);
        }
    }
    postApplicationsUnregistered({bundleIdentifier}, placeholder);
    return {};
}

void SimulatedApplicationWorkspace::registerApplication(ApplicationProxy proxy) {
    std::string id = proxy.bundleIdentifier;
    const bool placeholder = proxy.placeholder;
    {
        std::lock_guard l(mutex_);
        apps_[id] = std::make_shared<ApplicationProxy>(std::move(proxy));
    }
    postApplicationsRegistered({id}, placeholder);
}

void SimulatedApplicationWorkspace::unregisterApplication(const std::string& bundleIdentifier) {
    bool placeholder = false;
    {
        std::lock_guard l(mutex_);
        auto it = apps_.find(bundleIdentifier);
        if (it == apps_.end()) return;
        placeholder = it->second->placeholder;
        apps_.erase(it);
    }
    postApplicationsUnregistered({bundleIdentifier}, placeholder);
}

bool SimulatedApplicationWorkspace::hasParallelPlaceholder(const std::string& bundleIdentifier) const {
    std::lock_guard l(mutex_);
    return parallelPlaceholders_.count(bundleIdentifier) > 0;
}

void SimulatedApplicationWorkspace::refuseNextInstall() {
    std::lock_guard l(mutex_);
    refuseNext_ = true;
}

std::vector<SimulatedApplicationWorkspace::Request> SimulatedApplicationWorkspace::requests() const {
    std::lock_guard l(mutex_);
    return requests_;
}

}  // namespace kestros::install
