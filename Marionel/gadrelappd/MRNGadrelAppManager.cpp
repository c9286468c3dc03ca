#include "Marionel/gadrelappd/MRNGadrelAppManager.h"
#include "Marionel/gadrelappd/MRNRegistryHold.h"

#include <algorithm>
#include <system_error>

#include "Marionel/MarionelCommon/MRNError.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNSharedInstance.h"
#include "Marionel/MarionelCommon/MRNUtils.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/PairedPreferences.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"

namespace marionel {

namespace fs = std::filesystem;
namespace kp = kestros::plist;
namespace ki = kestros::install;
namespace kprefs = kestros::prefs;
using Value = kp::Value;

namespace {

constexpr auto kConduitWait = std::chrono::seconds(10);

Value registryDomainValue() {
    return kprefs::copyMultiple({}, kMRNDaemonDomain, kprefs::kCurrentUser, kprefs::kAnyHost);
}

bool domainExists() {
    auto path = kprefs::domainPath(kMRNDaemonDomain);
    std::error_code ec;
    return path && fs::exists(*path, ec);
}

void storeDomainKey(const std::string& key, std::optional<Value> value) {
    auto st = kprefs::setValue(key, std::move(value), kMRNDaemonDomain, kprefs::kCurrentUser, kprefs::kAnyHost);
    if (!st) MRNLog(kMRNLogError, "Could not write {}: {}", kMRNDaemonDomain, st.error().description());
}

void synchronizeDomain() { kprefs::synchronize(kMRNDaemonDomain, kprefs::kCurrentUser, kprefs::kAnyHost); }

bool sameString(const Value* v, std::string_view s) { return v && v->isString() && v->stringValue() == s; }

void postSystemWide(const std::string& name) { kestros::notify::SystemCenter::shared().post(name); }

bool hasResource(const fs::path& bundle, std::string_view file) {
    auto b = kestros::bundle::Bundle::open(bundle);
    if (!b) return false;
    auto dot = file.rfind('.');
    return (*b)->pathForResource(file.substr(0, dot), file.substr(dot + 1)).has_value();
}

const ki::AppExtensionProxy* kitExtensionOf(const ki::ApplicationProxy& proxy) {
    for (const auto& p : proxy.plugIns)
        if (p.extensionPoint == kMRNVantleKitExtensionPoint) return &p;
    return nullptr;
}

}  // namespace

MRNGadrelAppManager& MRNGadrelAppManager::sharedInstance() {
    return MRNSharedInstance<MRNGadrelAppManager>::get([] {
        auto* m = new MRNGadrelAppManager;
        if (!MRNUtils::ferrolinIsInChargeOfInstallations()) m->cleanupMarionelDomain();
        return m;
    });
}

MRNGadrelAppManager::MRNGadrelAppManager()
    : applicationManagerConnectionsQueue_(kestros::dispatch::Queue::createConcurrent(
          "com.quillon.vantlekit.applicationManagerConnectionsQueue")) {}

void MRNGadrelAppManager::setInstaller(std::weak_ptr<MRNAppInstallReporting> installer) {
    std::lock_guard l(mutex_);
    installer_ = std::move(installer);
}
void MRNGadrelAppManager::setExtensionHost(std::weak_ptr<MRNExtensionHostControl> host) {
    std::lock_guard l(mutex_);
    extensionHost_ = std::move(host);
}
void MRNGadrelAppManager::setConduitRegistrySource(std::weak_ptr<MRNConduitRegistrySource> conduit) {
    std::lock_guard l(mutex_);
    conduit_ = std::move(conduit);
}
void MRNGadrelAppManager::setPrivacyConsentReset(MRNPrivacyConsentReset reset) {
    std::lock_guard l(mutex_);
    privacyReset_ = std::move(reset);
}
void MRNGadrelAppManager::setWorkspace(std::shared_ptr<ki::ApplicationWorkspace> workspace) {
    std::lock_guard l(mutex_);
    workspace_ = std::move(workspace);
}

std::shared_ptr<ki::ApplicationWorkspace> MRNGadrelAppManager::workspace() const {
    {
        std::lock_guard l(mutex_);
        if (workspace_) return workspace_;
    }
    return ki::ApplicationWorkspace::shared();
}

void MRNGadrelAppManager::installer(const std::function<void(MRNAppInstallReporting&)>& f) const {
    std::shared_ptr<MRNAppInstallReporting> i;
    {
        std::lock_guard l(mutex_);
        i = installer_.lock();
    }
    if (i) f(*i);
    else MRNLog(kMRNLogError, "No installer to report to");
}

void MRNGadrelAppManager::extensionHost(const std::function<void(MRNExtensionHostControl&)>& f) const {
    std::shared_ptr<MRNExtensionHostControl> h;
    {
        std::lock_guard l(mutex_);
        h = extensionHost_.lock();
    }
    if (h) f(*h);
}

// ---- Start-up ----

void MRNGadrelAppManager::removeAllStateFromDefaultsIfNeeded() {
    if (!MRNUtils::ferrolinIsInChargeOfInstallations()) return;
    Value domain = registryDomainValue();
    if (domain.size() == 0) return;
    auto apps = domain.getDictionary(kMRNApplicationsDomainKey);
    if (!apps || apps->size() == 0) return;
    if (domain.getBool(kMRNAppStateOwnedBySystemKey).value_or(false))
        MRNLog(kMRNLogError, "Found application state in {} even though we are no longer in charge of it.",
               kMRNDaemonDomain);
    MRNLog(kMRNLogNotice, "Clearing out the installation state as it is now being tracked by the System.");
    kprefs::setMultiple(Value::dictionary({{kMRNAppStateOwnedBySystemKey, true}}), {kMRNApplicationsDomainKey},
                        kMRNDaemonDomain, kprefs::kCurrentUser, kprefs::kAnyHost);
    synchronizeDomain();
}

// ---- Reading and writing ----

Value MRNGadrelAppManager::marionelPersistentDomainUnheld() {
    if (MRNUtils::ferrolinIsInChargeOfInstallations()) {
        std::shared_ptr<MRNConduitRegistrySource> conduit;
        {
            std::lock_guard l(mutex_);
            conduit = conduit_.lock();
        }
        std::optional<Value> answer = conduit ? conduit->installedGlances(kConduitWait) : std::nullopt;
        if (!answer || !answer->isDictionary()) {
            MRNLog(kMRNLogError, "The installation conduit gave no installed applications");
            return Value::dictionary({});
        }
        return *answer;
    }
    if (!domainExists()) {
        storeDomainKey(kMRNApplicationsDomainKey, Value::dictionary({}));
        synchronizeDomain();
        return Value::dictionary({});
    }
    auto apps = registryDomainValue().getDictionary(kMRNApplicationsDomainKey);
    if (!apps) {
        storeDomainKey(kMRNApplicationsDomainKey, Value::dictionary({}));
        synchronizeDomain();
        return Value::dictionary({});
    }
    return *apps;
}

Value MRNGadrelAppManager::marionelPersistentDomain() { return marionelPersistentDomainUnheld(); }

void MRNGadrelAppManager::setMarionelPersistentDomain(const Value& registry) {
    if (MRNUtils::ferrolinIsInChargeOfInstallations()) return;
    auto stored = registryDomainValue().getDictionary(kMRNApplicationsDomainKey);
    if (stored && *stored == registry) return;
    storeDomainKey(kMRNApplicationsDomainKey, registry);
    synchronizeDomain();
}

void MRNGadrelAppManager::cleanupMarionelDomain() {
    MRNRegistryHold hold(*this, "cleanupMarionelDomain");
    Value registry = marionelPersistentDomainUnheld();
    kp::Dictionary kept;
    for (const auto& [id, record] : registry.entries()) {
        if (id == kMRNActiveComplicationsKey) {
            kept.set(id, record);
            continue;
        }
        if (isApplicationInfoValid(record)) kept.set(id, record);
        else MRNLog(kMRNLogError, "The information for {} is incomplete. It will be removed from {}.plist", id, kMRNDaemonDomain);
    }
    if (kept.size() != registry.size()) setMarionelPersistentDomain(std::move(kept).freeze());
}

bool MRNGadrelAppManager::isApplicationInfoValid(const Value& record) {
    static constexpr const char* kRequired[] = {kMRNApplicationIdentifier, kMRNApplicationInstallStatus,
                                                kMRNApplicationName,       kMRNApplicationPath,
                                                kMRNApplicationTeamID,     kMRNApplicationURL,
                                                kVNKCompanionAppBundleIdentifier, kVNKVantleKitVersion};
    if (!record.isDictionary()) return false;
    for (const char* k : kRequired)
        if (!record.contains(k)) return false;
    return true;
}

// ---- Building a record ----

bool MRNGadrelAppManager::updateApplicationInfoWithApplicationProxy(kp::Dictionary& record, const ProxyPtr& proxy) {
    if (!proxy || proxy->bundlePath.empty()) {
        MRNLog(kMRNLogError, "proxy == nil || proxy.bundleURL == nil, for: {} : {}",
               proxy ? proxy->bundleIdentifier : "(null)", proxy ? proxy->bundleURL() : "(null)");
        return false;
    }
    auto bundle = kestros::bundle::Bundle::open(proxy->bundlePath);
    if (!bundle) {
        MRNLog(kMRNLogError, "applicationBundle == nil, for: {}", proxy->bundleIdentifier);
        return false;
    }
    const Value& baseInfo = (*bundle)->infoDictionary();
    if (!baseInfo.isDictionary()) {
        MRNLog(kMRNLogError, "info == nil, for: {}", proxy->bundleIdentifier);
        return false;
    }
    // The localized Info entries are laid over the bundle's own.
    kp::Dictionary info(baseInfo);
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        static const std::string kMissing = "\x01";
        std::string localized = (*bundle)->localizedString(key, kMissing, "InfoPlist");
        if (localized != kMissing) info.set(key, localized);
    }
    if (proxy->bundleIdentifier.empty()) {
        MRNLog(kMRNLogError, "CFBundleIdentifier == nil, for: {}", proxy->bundlePath.string());
        return false;
    }
    std::string name = proxy->localizedName;
    if (name.empty()) {
        const Value* v = info.get("CFBundleDisplayName");
        if (v && v->isString() && !v->stringValue().empty()) name = v->stringValue();
    }
    if (name.empty()) {
        const Value* v = info.get("CFBundleName");
        if (v && v->isString()) name = v->stringValue();
    }
    if (name.empty()) {
        MRNLog(kMRNLogError, "CFBundleName == nil, for: {}", proxy->bundleIdentifier);
        return false;
    }
    const fs::path& path = proxy->bundlePath;
    record.set(kMRNApplicationIdentifier, proxy->bundleIdentifier);
    record.set(kMRNApplicationName, name);
    record.set(kMRNApplicationURL, proxy->bundleURL());
    record.set(kMRNApplicationPath, path.string());
    record.set(kMRNApplicationInstallStatus, true);
    record.set(kMRNGlancePresent, isGlanceAvailableInGadrelApplication(path));
    record.set(kMRNLongLookPresent, isLongLookAvailableInGadrelApplication(path));
    std::string team = proxy->teamIdentifier == "0000000000" ? "" : proxy->teamIdentifier;
    record.set(kMRNApplicationTeamID, team);
    record.set(kMRNApplicationVersion, proxy->bundleVersion);
    const Value* companion = info.get(kVNKCompanionAppBundleIdentifier);
    record.set(kVNKCompanionAppBundleIdentifier,
               companion && companion->isString() ? companion->stringValue() : std::string());
    if (const auto* ext = kitExtensionOf(*proxy)) {
        record.set(kVNKVantleKitVersion, "2.0");
        record.set(kMRNPluginBundleIdKey, ext->bundleIdentifier);
    } else {
        record.set(kVNKVantleKitVersion, "1.0");
        record.remove(kMRNPluginBundleIdKey);
    }
    Value complications = supportedComplicationsInfoInGadrelApplication(path);
    bool changed = false;
    for (const auto& [k, v] : complications.entries()) {
        const Value* have = record.get(k);
        if (!have || !(*have == v)) {
            changed = true;
            record.set(k, v);
        }
    }
    if (changed) postComplicationChangedNotificationIfNecessary(record);
    return true;
}

void MRNGadrelAppManager::postComplicationChangedNotificationIfNecessary(const Value& record) {
    if (!record.contains(kQMXComplicationSupportedFamilies)) return;
    kestros::dispatch::Queue::main()->after(std::chrono::seconds(1),
                                            [] { postSystemWide(kMRNComplicationVendorsDidChangeNotification); });
}

std::optional<Value> MRNGadrelAppManager::extensionInfoPListInGadrelApplication(const fs::path& bundle) {
    std::error_code ec;
    fs::path plugIns = bundle / "PlugIns";
    if (!fs::is_directory(plugIns, ec)) return std::nullopt;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(plugIns, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".appex") entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());  // a stable directory order
    for (const auto& e : entries) {
        auto text = kestros::root::readFile(e / "Info.plist", 1 << 20);
        if (!text) continue;
        auto info = kestros::bundle::parseInfoDictionary(*text, e / "Info.plist");
        if (info) return *info;
    }
    return std::nullopt;
}

Value MRNGadrelAppManager::supportedComplicationsInfoInGadrelApplication(const fs::path& bundle) {
    auto info = extensionInfoPListInGadrelApplication(bundle);
    if (!info) return Value::dictionary({});
    const Value* families = info->get(kQMXComplicationSupportedFamilies);
    const Value* principal = info->get(kQMXComplicationPrincipalClass);
    bool good = true;
    if (families && !families->isArray()) {
        MRNLog(kMRNLogError, "{} entry in extension Info.plist file is not an array : {}",
               kQMXComplicationSupportedFamilies, families->description());
        good = false;
    }
    if (principal && !principal->isString()) {
        MRNLog(kMRNLogError, "{} entry in extension Info.plist file is not a string : {}",
               kQMXComplicationPrincipalClass, principal->description());
        good = false;
    }
    if (!good || !families || !principal) return Value::dictionary({});
    return Value::dictionary({{kQMXComplicationSupportedFamilies, *families},
                              {kQMXComplicationPrincipalClass, *principal},
                              {kMRNComplicationsExtensionBundleID, info->getString("CFBundleIdentifier").value_or("")}});
}

bool MRNGadrelAppManager::isGlanceAvailableInGadrelApplication(const fs::path& bundle) {
    return hasResource(bundle, "Interface-glance.plist");
}

bool MRNGadrelAppManager::isLongLookAvailableInGadrelApplication(const fs::path& bundle) {
    return hasResource(bundle, "Interface-notification.plist");
}

bool MRNGadrelAppManager::isGlanceAvailableInGadrelApplicationWithIdentifier(const std::string& identifier) {
    MRNRegistryHold hold(*this, "isGlanceAvailableInGadrelApplicationWithIdentifier");
    auto record = marionelPersistentDomainUnheld().getDictionary(identifier);
    return record && record->getBool(kMRNGlancePresent).value_or(false);
}

std::optional<std::string> MRNGadrelAppManager::identifierForPluginProxy(const ki::AppExtensionProxy& plugIn) {
    auto text = kestros::root::readFile(plugIn.bundlePath / "Info.plist", 1 << 20);
    if (!text) return std::nullopt;
    auto info = kestros::bundle::parseInfoDictionary(*text, plugIn.bundlePath / "Info.plist");
    if (!info) return std::nullopt;
    auto ext = info->getDictionary("NSExtension");
    if (!ext) return std::nullopt;
    auto attributes = ext->getDictionary("NSExtensionAttributes");
    if (!attributes) return std::nullopt;
    return attributes->getString("VNKAppBundleIdentifier");
}

// ---- Reconciliation ----

Value MRNGadrelAppManager::updatedMarionelPersistentDomainHeld() {
    kp::Dictionary registry(marionelPersistentDomainUnheld());
    for (const auto& proxy : workspace()->installedApplications()) {
        if (!proxy->wristKitApp) continue;
        bool rebuild = false;
        if (proxy->bundleIdentifier == kMRNStocksAppIdentifier) {
            std::lock_guard l(mutex_);
            rebuild = !stocksRebuilt_;
            stocksRebuilt_ = true;
        }
        if (!rebuild && registry.get(proxy->bundleIdentifier)) continue;
        kp::Dictionary record;
        if (updateApplicationInfoWithApplicationProxy(record, proxy))
            registry.set(proxy->bundleIdentifier, std::move(record).freeze());
    }
    if (registry.get(kMRNWeatherAppIdentifier)) {
        MRNLog(kMRNLogNotice, "Removing Weather from the domain");
        registry.remove(kMRNWeatherAppIdentifier);
    }
    Value result = std::move(registry).freeze();
    setMarionelPersistentDomain(result);
    return result;
}

Value MRNGadrelAppManager::updatedMarionelPersistentDomain() {
    MRNRegistryHold hold(*this, "updatedMarionelPersistentDomain");
    return updatedMarionelPersistentDomainHeld();
}

void MRNGadrelAppManager::updateMarionelPersistentDomain() { (void)updatedMarionelPersistentDomain(); }

// ---- Workspace events ----

void MRNGadrelAppManager::applicationsWithBundlefIDsWereInstalled(const std::vector<std::string>& identifiers) {
    auto ws = workspace();
    for (const auto& id : identifiers) {
        auto proxy = ws->applicationProxyForIdentifier(id);
        if (!proxy || !proxy->wristKitApp) continue;
        stopUsingExtensionIfNecessaryForApplicationWithIdentifier(id);
        if (MRNUtils::ferrolinIsInChargeOfInstallations()) continue;
        auto installed = ws->installedApplicationProxyForIdentifier(id);
        if (!installed) {
            MRNLog(kMRNLogError,
                   "applicationsWithBundlefIDsWereInstalled - Openrail does not think that this application is "
                   "installed: {}",
                   id);
            continue;
        }
        applicationsWithAppProxiesWereInstalled({installed});
    }
}

std::vector<std::string> MRNGadrelAppManager::identifiersConfirmedByWorkspace(const std::vector<std::string>& identifiers,
                                                                              bool registered) const {
    if (MRNUtils::ferrolinIsInChargeOfInstallations()) return identifiers;
    auto ws = workspace();
    std::vector<std::string> confirmed;
    for (const auto& id : identifiers) {
        const bool installed = ws->installedApplicationProxyForIdentifier(id) != nullptr;
        if (installed == registered) {
            confirmed.push_back(id);
            continue;
        }
        MRNLog(kMRNLogError, "Dropping the {} event for {}: the workspace reports it {}",
               registered ? "registered" : "unregistered", id, installed ? "still installed" : "not installed");
    }
    return confirmed;
}

void MRNGadrelAppManager::applicationsWithAppProxiesWereInstalled(const std::vector<ProxyPtr>& proxies) {
    for (const auto& proxy : proxies) {
        if (!proxy) continue;
        if (!proxy->installed || proxy->placeholder) {
            MRNLog(kMRNLogNotice, "Not recording app installation as it is not marked as installed by Openrail: {}",
                   proxy->bundleIdentifier);
            continue;
        }
        if (!addApplicationFromAppProxy(proxy)) {
            MRNLog(kMRNLogError, "Could not record the installation of {}", proxy->bundleIdentifier);
            continue;
        }
        std::string name = proxy->localizedName.empty() ? proxy->localizedShortName : proxy->localizedName;
        installer([&](MRNAppInstallReporting& i) {
            i.successfullyInstalledApplicationWithIdentifier(proxy->bundleIdentifier, proxy->sourceAppIdentifier, name);
        });
        performPostInstallActionsForApplicationWithIdentifier(proxy->bundleIdentifier);
    }
}

void MRNGadrelAppManager::applicationsWithAppProxiesWillBeInstalled(const std::vector<ProxyPtr>& proxies) {
    for (const auto& proxy : proxies)
        if (proxy) performPreInstallActionsForApplicationWithIdentifier(proxy->bundleIdentifier);
}

void MRNGadrelAppManager::applicationsWithBundlefIDsWereUninstalled(const std::vector<std::string>& identifiers) {
    if (identifiers.empty()) return;
    if (MRNUtils::ferrolinIsInChargeOfInstallations()) {
        for (const auto& id : identifiers) stopUsingExtensionIfNecessaryForApplicationWithIdentifier(id);
        return;
    }
    for (const auto& id : identifiers) {
        performPostRemovalActionsForApplicationWithIdentifier(id);
        installer([&](MRNAppInstallReporting& i) {
            i.applicationRemoved(id, [this, id] { deleteApplicationInfo(id); });
        });
    }
    postSystemWide(kMRNApplicationsUpdatedNotification);
}

void MRNGadrelAppManager::updateGadrelApplications() {
    std::set<std::string> toRemove;
    std::vector<ProxyPtr> toInstall;
    std::vector<std::string> workspaceApps;
    {
        MRNRegistryHold hold(*this, "updateGadrelApplications");
        Value registry = marionelPersistentDomainUnheld();
        for (const auto& [id, record] : registry.entries())
            if (id != kMRNActiveComplicationsKey) toRemove.insert(id);
        for (const auto& proxy : workspace()->installedApplications()) {
            if (!proxy->wristKitApp) continue;
            workspaceApps.push_back(proxy->bundleIdentifier);
            const Value* record = registry.get(proxy->bundleIdentifier);
            if (record && record->size() > 0) toRemove.erase(proxy->bundleIdentifier);
            else toInstall.push_back(proxy);
        }
    }
    auto join = [](const auto& ids) {
        std::string s;
        for (const auto& id : ids) s += (s.empty() ? "" : ", ") + id;
        return "(" + s + ")";
    };
    std::vector<std::string> installIds;
    for (const auto& p : toInstall) installIds.push_back(p->bundleIdentifier);
    MRNLog(kMRNLogNotice, "Installed applications: {}", join(workspaceApps));
    MRNLog(kMRNLogNotice, "Apps to install: {}", join(installIds));
    MRNLog(kMRNLogNotice, "Apps to remove:  {}", join(toRemove));
    applicationsWithBundlefIDsWereUninstalled(std::vector<std::string>(toRemove.begin(), toRemove.end()));
    applicationsWithAppProxiesWereInstalled(toInstall);
}

void MRNGadrelAppManager::vantleKitApplicationsChangedExternally() {
    extensionHost([](MRNExtensionHostControl& h) { h.purgePlugInCache(); });
}

// ---- One record ----

bool MRNGadrelAppManager::addApplicationFromAppProxy(const ProxyPtr& proxy) {
    bool built = false;
    std::string id = proxy ? proxy->bundleIdentifier : std::string();
    {
        MRNRegistryHold hold(*this, "addApplicationFromAppProxy");
        Value registry = marionelPersistentDomainUnheld();
        const Value* existing = id.empty() ? nullptr : registry.get(id);
        kp::Dictionary record(existing ? *existing : Value::dictionary({}));
        built = updateApplicationInfoWithApplicationProxy(record, proxy);
        if (built) {
            kp::Dictionary updated(registry);
            updated.set(id, std::move(record).freeze());
            setMarionelPersistentDomain(std::move(updated).freeze());
        }
    }
    extensionHost([&](MRNExtensionHostControl& h) { h.clearPluginCacheForIdentifier(id); });
    return built;
}

void MRNGadrelAppManager::deleteApplicationInfo(const std::string& identifier) {
    MRNRegistryHold hold(*this, "deleteApplicationInfo");
    Value registry = marionelPersistentDomainUnheld();
    const Value* record = registry.get(identifier);
    if (!record) return;
    postComplicationChangedNotificationIfNecessary(*record);
    kp::Dictionary updated(registry);
    updated.remove(identifier);
    setMarionelPersistentDomain(std::move(updated).freeze());
}

std::optional<Value> MRNGadrelAppManager::getApplicationInfo(const std::string& identifier) {
    if (identifier == kMRNActiveComplicationsKey) return std::nullopt;
    MRNRegistryHold hold(*this, "getApplicationInfo");
    return marionelPersistentDomainUnheld().getDictionary(identifier);
}

std::optional<Value> MRNGadrelAppManager::applicationInfo(const std::string& identifier, const std::string& key) {
    auto record = getApplicationInfo(identifier);
    if (!record) return std::nullopt;
    if (const Value* v = record->get(key)) return *v;
    return std::nullopt;
}

void MRNGadrelAppManager::updateApplicationInfo(const std::string& identifier, const std::string& key,
                                                const Value& data) {
    MRNRegistryHold hold(*this, "updateApplicationInfo");
    Value registry = marionelPersistentDomainUnheld();
    const Value* record = registry.get(identifier);
    if (!record || !record->isDictionary()) return;
    kp::Dictionary changed(*record);
    changed.set(key, data);
    kp::Dictionary updated(registry);
    updated.set(identifier, std::move(changed).freeze());
    setMarionelPersistentDomain(std::move(updated).freeze());
}

// ---- Queries ----

void MRNGadrelAppManager::fetchInstalledApplicationsWithCompletion(const DictionaryCompletion& completion) {
    kp::Dictionary out;
    const Value registry = updatedMarionelPersistentDomain();
    for (const auto& [id, record] : registry.entries()) {
        if (id == kMRNActiveComplicationsKey) continue;
        if (!record.getBool(kMRNApplicationInstallStatus).value_or(false)) continue;
        kp::Dictionary app;
        app.set("CFBundleIdentifier", id);
        if (const Value* v = record.get(kMRNApplicationVersion)) app.set(kMRNApplicationVersion, *v);
        const Value* kit = record.get(kVNKVantleKitVersion);
        app.set(kVNKVantleKitVersion, kit ? *kit : Value("1.0"));
        out.set(id, std::move(app).freeze());
    }
    completion(std::move(out).freeze());
}

void MRNGadrelAppManager::fetchInstalledGlancesWithCompletion(const DictionaryCompletion& completion) {
    kp::Dictionary out;
    auto ws = workspace();
    const Value registry = updatedMarionelPersistentDomain();
    for (const auto& [id, record] : registry.entries()) {
        if (id == kMRNActiveComplicationsKey) continue;
        if (!record.getBool(kMRNApplicationInstallStatus).value_or(false) ||
            !record.getBool(kMRNGlancePresent).value_or(false))
            continue;
        auto proxy = ws->applicationProxyForIdentifier(id);
        if (!proxy) {
            MRNLog(kMRNLogNotice,
                   "fetchInstalledGlancesWithCompletion - Openrail does not know about the application {}, skipping "
                   "it from the list of apps with Glances.",
                   id);
            continue;
        }
        kp::Dictionary app;
        app.set("CFBundleIdentifier", id);
        app.set("CFBundleURL", proxy->bundleURL());
        if (const Value* team = record.get(kMRNApplicationTeamID)) app.set(kMRNApplicationTeamID, *team);
        out.set(id, std::move(app).freeze());
    }
    completion(std::move(out).freeze());
}

void MRNGadrelAppManager::fetchInstalledCustomLongLooksWithCompletion(const DictionaryCompletion& completion) {
    kp::Dictionary out;
    const Value registry = updatedMarionelPersistentDomain();
    for (const auto& [id, record] : registry.entries()) {
        if (id == kMRNActiveComplicationsKey) continue;
        if (!record.getBool(kMRNApplicationInstallStatus).value_or(false) ||
            !record.getBool(kMRNLongLookPresent).value_or(false))
            continue;
        out.set(id, Value::dictionary({{"CFBundleIdentifier", id}}));
    }
    completion(std::move(out).freeze());
}

void MRNGadrelAppManager::fetchSupportedComplicationStyles(const DictionaryCompletion& completion) {
    {
        std::lock_guard l(mutex_);
        enabledComplicationsByAppIdentifier_.reset();
    }
    auto enabled = [this](const std::string& id) {
        std::lock_guard l(mutex_);
        if (!enabledComplicationsByAppIdentifier_) {
            std::map<std::string, bool> map;
            kprefs::synchronize(kMRNComplicationsDomain, kprefs::kCurrentUser, kprefs::kAnyHost);
            auto defs = kprefs::copyValue("ComplicationDefinitions", kMRNComplicationsDomain, kprefs::kCurrentUser,
                                          kprefs::kAnyHost);
            if (defs && defs->isArray())
                for (const Value& d : defs->elements())
                    if (auto owner = d.getString("marionelIdentifier"))
                        map[*owner] = d.getBool("active").value_or(false);
            enabledComplicationsByAppIdentifier_ = std::move(map);
        }
        auto it = enabledComplicationsByAppIdentifier_->find(id);
        return it == enabledComplicationsByAppIdentifier_->end() ? true : it->second;
    };
    kp::Dictionary out;
    auto ws = workspace();
    const Value registry = updatedMarionelPersistentDomain();
    for (const auto& [id, record] : registry.entries()) {
        if (id == kMRNActiveComplicationsKey) continue;
        if (!record.getBool(kMRNApplicationInstallStatus).value_or(false)) continue;
        const Value* families = record.get(kQMXComplicationSupportedFamilies);
        const Value* principal = record.get(kQMXComplicationPrincipalClass);
        if (!families || !principal) continue;
        kp::Dictionary style;
        std::optional<std::string> plugIn = record.getString(kMRNPluginBundleIdKey);
        if (!plugIn) {
            MRNLog(kMRNLogError, "MRNPluginBundleIdKey is nil in {}", record.description());
            if (id == kMRNStocksAppIdentifier) plugIn = kMRNStocksAppIdentifier;
        }
        if (plugIn) style.set("MRNComplicationsApplicationBundleID", *plugIn);
        if (const Value* ext = record.get(kMRNComplicationsExtensionBundleID))
            style.set(kMRNComplicationsExtensionBundleID, *ext);
        style.set(kQMXComplicationSupportedFamilies, *families);
        style.set(kQMXComplicationPrincipalClass, *principal);
        std::string name;
        if (auto proxy = ws->applicationProxyForIdentifier(id)) name = proxy->localizedName;
        if (name.empty()) name = record.getString(kMRNApplicationName).value_or("");
        if (name.empty()) name = id;
        style.set(kMRNApplicationName, name);
        style.set("active", enabled(id));
        out.set(id, std::move(style).freeze());
    }
    completion(std::move(out).freeze());
}

void MRNGadrelAppManager::setActiveComplications(const Value& identifiers) {
    MRNRegistryHold hold(*this, "setActiveComplications");
    kprefs::setValue(kMRNActiveComplicationsKey, identifiers, kMRNActiveComplicationsDomain, kprefs::kCurrentUser,
                     kprefs::kAnyHost);
    kprefs::synchronize(kMRNActiveComplicationsDomain, kprefs::kCurrentUser, kprefs::kAnyHost);
    kprefs::PairedPreferencesManager().backupUserDefaultsDomain(kMRNActiveComplicationsDomain,
                                                                {kMRNActiveComplicationsKey});
}

void MRNGadrelAppManager::activeComplicationsWithCompletion(const std::function<void(const Value&)>& completion) {
    Value answer = Value::array({});
    {
        MRNRegistryHold hold(*this, "activeComplicationsWithCompletion");
        kprefs::synchronize(kMRNActiveComplicationsDomain, kprefs::kCurrentUser, kprefs::kAnyHost);
        auto v = kprefs::copyValue(kMRNActiveComplicationsKey, kMRNActiveComplicationsDomain, kprefs::kCurrentUser,
                                   kprefs::kAnyHost);
        if (v && v->isArray()) answer = *v;
    }
    completion(answer);
}

void MRNGadrelAppManager::vantleAppBundleIDForCompanionAppBundleID(
    const std::string& companionIdentifier,
    const std::function<void(const std::optional<std::string>&, const std::optional<kestros::Error>&)>& completion) {
    std::optional<std::string> cached;
    {
        std::lock_guard l(mutex_);
        auto it = companionLookupCache_.find(companionIdentifier);
        if (it != companionLookupCache_.end()) cached = it->second;
    }
    if (cached) {
        auto proxy = workspace()->applicationProxyForIdentifier(*cached);
        std::error_code ec;
        if (proxy && !proxy->bundlePath.empty() && fs::exists(proxy->bundlePath, ec)) return completion(cached, std::nullopt);
        {
            std::lock_guard l(mutex_);
            companionLookupCache_.erase(companionIdentifier);
        }
        return completion(std::nullopt, MRNError::errorWithCode(20));
    }
    const Value registry = updatedMarionelPersistentDomain();
    for (const auto& [key, record] : registry.entries()) {
        if (key == kMRNActiveComplicationsKey) continue;
        if (!sameString(record.get(kVNKCompanionAppBundleIdentifier), companionIdentifier)) continue;
        std::string wrist = record.getString(kMRNApplicationIdentifier).value_or(key);
        {
            std::lock_guard l(mutex_);
            companionLookupCache_[companionIdentifier] = wrist;
        }
        return completion(wrist, std::nullopt);
    }
    completion(std::nullopt, MRNError::errorWithCode(20));
}

void MRNGadrelAppManager::vantleAppBundleIDsForCompanionAppBundleIDs(
    const std::vector<std::string>& companionIdentifiers,
    const std::function<void(const Value&, const std::optional<kestros::Error>&)>& completion) {
    kp::Dictionary answer;
    auto ws = workspace();
    for (const auto& companion : companionIdentifiers) {
        std::optional<std::string> cached;
        {
            std::lock_guard l(mutex_);
            auto it = companionLookupCache_.find(companion);
            if (it != companionLookupCache_.end()) cached = it->second;
        }
        std::error_code ec;
        auto proxy = cached ? ws->applicationProxyForIdentifier(*cached) : nullptr;
        if (proxy && !proxy->bundlePath.empty() && fs::exists(proxy->bundlePath, ec)) {
            answer.set(companion, *cached);
            continue;
        }
        // One search of the registry for every requested phone app, then the answer.
        std::set<std::string> wanted(companionIdentifiers.begin(), companionIdentifiers.end());
        const Value registry = updatedMarionelPersistentDomain();
        for (const auto& [key, record] : registry.entries()) {
            if (key == kMRNActiveComplicationsKey) continue;
            auto phoneApp = record.getString(kVNKCompanionAppBundleIdentifier);
            if (!phoneApp || !wanted.count(*phoneApp)) continue;
            answer.set(*phoneApp, key);
            std::lock_guard l(mutex_);
            companionLookupCache_[*phoneApp] = key;
        }
        break;
    }
    completion(std::move(answer).freeze(), std::nullopt);
}

bool MRNGadrelAppManager::appWithIdentifierIsKnownVantleKitApp(const std::string& identifier) {
    if (identifier == kMRNActiveComplicationsKey) return false;
    return updatedMarionelPersistentDomain().contains(identifier);
}

bool MRNGadrelAppManager::newlyInstalledApplicationIsAVantleKitApplication(const std::string& identifier) {
    auto proxy = workspace()->applicationProxyForIdentifier(identifier);
    return proxy && proxy->wristKitApp;
}

// ---- Clients and status ----

void MRNGadrelAppManager::addQPCConnection(std::shared_ptr<MRNApplicationManagerClient> connection,
                                           const std::string& identifier) {
    applicationManagerConnectionsQueue_->syncBarrier(
        [&] { applicationManagerConnections_[identifier] = std::move(connection); });
}

void MRNGadrelAppManager::removeQPCConnection(const std::string& identifier) {
    applicationManagerConnectionsQueue_->syncBarrier([&] { applicationManagerConnections_.erase(identifier); });
}

void MRNGadrelAppManager::sendStatusData(const kp::Bytes& data) {
    applicationManagerConnectionsQueue_->sync([&] {
        for (const auto& [id, connection] : applicationManagerConnections_)
            if (connection) connection->receiveData(data);
    });
}

void MRNGadrelAppManager::removeApplication(const std::string& identifier, const std::string& installerID) {
    installer([&](MRNAppInstallReporting& i) { i.removeApplication(identifier, installerID); });
    deleteApplicationInfo(identifier);
}

// ---- Hooks ----

void MRNGadrelAppManager::stopUsingExtensionIfNecessaryForApplicationWithIdentifier(const std::string& identifier) {
    extensionHost([&](MRNExtensionHostControl& h) { h.killExtensionProcessForApplicationWithIdentifier(identifier); });
}

void MRNGadrelAppManager::performPreInstallActionsForApplicationWithIdentifier(const std::string& identifier) {
    stopUsingExtensionIfNecessaryForApplicationWithIdentifier(identifier);
}

void MRNGadrelAppManager::performPostInstallActionsForApplicationWithIdentifier(const std::string&) {
    postSystemWide(kMRNApplicationsUpdatedNotification);
}

void MRNGadrelAppManager::performPreRemovalActionsForApplicationWithIdentifier(const std::string& identifier) {
    stopUsingExtensionIfNecessaryForApplicationWithIdentifier(identifier);
}

void MRNGadrelAppManager::performPostRemovalActionsForApplicationWithIdentifier(const std::string& identifier) {
    stopUsingExtensionIfNecessaryForApplicationWithIdentifier(identifier);
}

void MRNGadrelAppManager::resetPrivexSettingsForAppliation(const ProxyPtr& proxy) {
    if (!proxy) return;
    MRNPrivacyConsentReset reset;
    {
        std::lock_guard l(mutex_);
        reset = privacyReset_;
    }
    std::error_code ec;
    if (proxy->bundlePath.empty() || !fs::exists(proxy->bundlePath, ec)) {
        MRNLog(kMRNLogError, "Could not find the bundle of {} to reset its privacy settings", proxy->bundleIdentifier);
        return;
    }
    if (!reset) {
        MRNLog(kMRNLogError, "No privacy-consent service to reset {}", proxy->bundleIdentifier);
        return;
    }
    auto st = reset(proxy->bundleIdentifier, proxy->bundlePath.string());
    if (!st) MRNLog(kMRNLogError, "Could not reset the privacy settings of {}: {}", proxy->bundleIdentifier,
                    st.error().description());
}

}  // namespace marionel
