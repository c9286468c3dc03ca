#include "placerd/daemon/service/PLNServices.h"

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "kestros/dispatch/Semaphore.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/net/VpnSessions.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"
#include "placerd/daemon/InstallationLocks.h"
#include "placerd/daemon/PLNApplicationTerminationAssertion.h"
#include "placerd/daemon/PLNDataProtection.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/PLNPluginKitPluginBundle.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"
#include "placerd/daemon/PLNUninstalledAppList.h"
#include "placerd/daemon/service/PLNHelperServiceClient.h"
#include "placerd/daemon/service/PLNInstalledInfo.h"
#include "placerd/daemon/service/PLNTransactionLog.h"

namespace kb = kestros::bundle;
using kestros::plist::Dictionary;
using kestros::log::kDebug;
using kestros::log::kErr;
using kestros::log::kNotice;

namespace {
std::mutex gDestroyMutex;
std::function<std::optional<Error>(const kb::ContainerPtr&)>& destroyHook() {
    static auto* h = new std::function<std::optional<Error>(const kb::ContainerPtr&)>;
    return *h;
}

// Waits for one asynchronous answer of the container manager or the networking stack. The wait is
// the dispatch layer's own, so that a request blocked here on a worker of the global pool lets the
// pool grow: the answer itself is delivered on that pool.
struct Waiter {
    std::mutex m;
    std::optional<Error> error;
    kestros::dispatch::Semaphore answered;
    void finish(std::optional<Error> e) {
        {
            std::lock_guard l(m);
            error = std::move(e);
        }
        answered.signal();
    }
    std::optional<Error> wait() {
        answered.wait();
        std::lock_guard l(m);
        return error;
    }
};
}  // namespace

// ---- uninstall ----------------------------------------------------------------------------------

void PLNUninstallNotifier::setDestroyForTests(std::function<std::optional<Error>(const kb::ContainerPtr&)> destroy) {
    std::lock_guard l(gDestroyMutex);
    destroyHook() = std::move(destroy);
}

void PLNUninstallNotifier::performRemoval(std::function<void(std::optional<Error>)> completion) {
    std::vector<kb::ContainerPtr> all;
    for (auto& c : removals_) {
        PLN_LOG(kNotice, "Destroying container with identifier {} at {}", c->identifier(), c->containerURL().string());
        if (c->container()) all.push_back(c->container());
    }
    std::function<std::optional<Error>(const kb::ContainerPtr&)> hook;
    {
        std::lock_guard l(gDestroyMutex);
        hook = destroyHook();
    }
    kestros::qpc::qpc_transaction_begin();
    struct State {
        std::mutex m;
        size_t left;
        std::optional<Error> first;
        std::function<void(std::optional<Error>)> completion;
    };
    auto state = std::make_shared<State>();
    state->left = all.size();
    state->completion = std::move(completion);
    auto one = [state](std::optional<Error> e) {
        bool last;
        {
            std::lock_guard l(state->m);
            if (e && !state->first) state->first = e;
            last = --state->left == 0;
        }
        if (!last) return;
        if (state->first) PLN_LOG(kErr, "Failed to destroy containers: {}", state->first->description());
        // A failed deletion is told as one: the caller must not report the app as gone.
        if (state->completion) state->completion(state->first);
        kestros::qpc::qpc_transaction_end();
    };
    if (all.empty()) {
        state->left = 1;
        one(std::nullopt);
        return;
    }
    for (auto& c : all) {
        if (auto e = hook ? hook(c) : std::nullopt) {
            kestros::dispatch::Queue::global()->async([one, e] { one(e); });
        } else {
            kb::ContainerManager::shared().destroy(c, one);
        }
    }
}

PLNUninstaller::PLNUninstaller(std::vector<std::string> identifiers, PLNValue options, Progress progress)
    : identifiers_(std::move(identifiers)), options_(options.isDictionary() ? std::move(options) : PLNValue::dictionary({})),
      progress_(std::move(progress)) {}

void PLNUninstaller::fire(const std::string& status, std::optional<uint32_t> percent) {
    if (percent && *percent > percentComplete_) percentComplete_ = *percent;
    if (progress_)
        progress_(PLNValue::dictionary({{"Status", PLNValue(status)}, {"PercentComplete", PLNValue(uint64_t(percentComplete_))}}));
}

Status PLNUninstaller::uninstallUserStuff(const std::string& identifier) {
    auto all = PLNContainer::allContainersForIdentifier(identifier, PLNContainerOptionData);
    if (!all) return PLN_ERROR(26, all.error(), nullptr, "Could not get containers with identifier {}", identifier);
    PLN_LOG(kNotice, "Uninstalling user stuff for identifier {}", identifier);
    for (auto& c : *all)
        if (auto st = c->purgeContent(); !st) return st;
    return {};
}

Result<std::vector<PLNValue>> PLNUninstaller::uninstallBundle(const std::string& identifier) {
    auto all = PLNContainer::allContainersForIdentifier(
        identifier, PLNContainerOptionBundles | PLNContainerOptionData | PLNContainerOptionRequireBundleContainer);
    if (!all) return all.error();
    PLN_LOG(kNotice, "Uninstalling identifier {}", identifier);
    std::vector<PLNValue> out;
    std::vector<std::string> bundleIDs;
    for (auto& c : *all) {
        auto bc = std::dynamic_pointer_cast<PLNBundleContainer>(c);
        if (!bc) continue;
        auto b = bc->bundle();
        if (!b || !b->identifier()) {
            PLN_LOG(kErr, "Failed to get bundle identifier for bundle in bundle container {}", c->description());
            continue;
        }
        const std::string bid = *b->identifier();
        if (b->bundleType() == PLNBundleTypeVPNPlugin) {
            // A VPN plug-in whose sessions still run cannot go: the networking stack stops them first.
            if (bid.find('\0') != std::string::npos) {
                PLN_LOG(kErr, "Failed to convert VPN bundle ID {} to string", bid);
            } else {
                PLN_LOG(kNotice, "Asking networking stack to unload VPN plugin with identifier {}", bid);
                auto waiter = std::make_shared<Waiter>();
                kestros::net::vpn::stopAllSessions(bid, kestros::dispatch::Queue::global(kestros::dispatch::Priority::UserInitiated),
                                                   [waiter] { waiter->finish(std::nullopt); });
                (void)waiter->wait();
                PLN_LOG(kNotice, "Plugin {} was unloaded", bid);
            }
        }
        out.push_back(PLNValue::dictionary({{"CFBundleIdentifier", PLNValue(bid)}}));
        bundleIDs.push_back(bid);
        if (auto plugins = b->pluginKitBundles(true))
            for (auto& p : *plugins)
                if (p->identifier()) out.push_back(PLNValue::dictionary({{"CFBundleIdentifier", PLNValue(*p->identifier())}}));
    }
    // The request waits for the deletion, under the install locks, so that its receipt and the
    // uninstalled list never name a bundle whose container is still there. Watchers of the
    // deletion notice hear of every answer of the container manager, a failed one included.
    auto waiter = std::make_shared<Waiter>();
    PLNUninstallNotifier(*all).performRemoval([waiter](std::optional<Error> e) {
        PLN_LOG(kDebug, "Posting the notification {}", PLNDeletionCompleteNotification);
        kestros::notify::notify_post(PLNDeletionCompleteNotification);
        waiter->finish(std::move(e));
    });
    auto failed = waiter->wait();
    if (!failed) {
        for (const auto& bid : bundleIDs) PLNUninstalledAppList::sharedList().addIdentifier(bid);
        return out;
    }
    // A data container left behind is only logged; a bundle container still registered means that
    // bundle is still installed.
    auto stillRegistered = [](const std::shared_ptr<PLNContainer>& c) {
        if (!c->container()) return false;
        auto now = kb::ContainerManager::shared().lookup(c->container()->contentClass(), c->container()->identifier());
        return now && (*now)->uuid() == c->container()->uuid();
    };
    std::set<std::string> kept;
    for (auto& c : *all)
        if (auto bc = std::dynamic_pointer_cast<PLNBundleContainer>(c); bc && stillRegistered(c))
            if (auto b = bc->bundle(); b && b->identifier()) kept.insert(*b->identifier());
    if (kept.count(identifier))
        return PLN_ERROR(4, *failed, nullptr, "Failed to remove the containers of {}: {}", identifier, failed->description());
    std::vector<PLNValue> gone;
    for (auto& v : out)
        if (!kept.count(v.getString("CFBundleIdentifier").value_or(""))) gone.push_back(v);
    for (const auto& bid : bundleIDs)
        if (!kept.count(bid)) PLNUninstalledAppList::sharedList().addIdentifier(bid);
    return gone;
}

Status PLNUninstaller::performUninstallation() {
    // An option counts only when it is the boolean true.
    auto opt = [&](const char* k) { return options_.getBool(k).value_or(false); };
    bool userDataOnly = opt("UserDataOnly"), placeholder = opt("Placeholder"), parallel = opt("UninstallParallelPlaceholder"),
         onlyIfExists = opt("ParallelPlaceholderOnlyIfExists"), placeholdersOnly = opt("UninstallPlaceholdersOnly");
    bool anyPlaceholder = placeholder || parallel || onlyIfExists || placeholdersOnly;
    bool parallelMode = (parallel || onlyIfExists || placeholdersOnly) && !placeholder;
    if (userDataOnly && anyPlaceholder)
        return PLN_ERROR(25, std::nullopt, nullptr,
                         "Illegal option combination passed to PlaceronUninstall. Can't uninstall user stuff only and uninstall placeholders.");
    PLNIdentifierLock lock(identifiers_, PLNIdentifierLock::kWriting);
    fire("RemovingApplication", 50);
    auto builtIn = PLNGlobalConfiguration::sharedInstance().builtInApplicationBundleIDs();
    std::vector<PLNValue> removed;
    try {
        for (const auto& id : identifiers_) {
            std::string scenario;
            auto begin = [&](const std::string& name) {
                scenario = name;
                PLNTransactionLog::record(scenario, 0, true, id, "Begin");
            };
            auto end = [&](bool ok) { PLNTransactionLog::record(scenario, 0, ok, id, "End"); };
            if (!anyPlaceholder) {
                begin(userDataOnly ? "Uninstall (User Stuff)" : "Uninstall (Application)");
            } else {
                auto c = PLNBundleContainer::appBundleContainerWithIdentifier(id, false, nullptr);
                if (!c && !c.error().is(kb::kContainerErrorDomain, kb::kNoSuchContainer))
                    PLN_LOG(kErr, "Failed to look up container for {}:error {}", id, c.error().description());
                std::shared_ptr<PLNBundleContainer> container = c ? *c : nullptr;
                bool isPlaceholder = false, handled = false, removedSomething = false;
                if (container) {
                    isPlaceholder = container->bundle() && container->bundle()->isPlaceholder();
                    if (parallelMode) {
                        begin("Uninstall (ParallelPlaceholder)");
                        if (builtIn.count(id) && isPlaceholder) {
                            // Beside a built-in app the whole bundle container is the placeholder.
                            PLN_LOG(kNotice, "Uninstalling parallel placeholder for {} at {}", id, container->containerURL().string());
                            Waiter w;
                            kb::ContainerManager::shared().destroy(container->container(),
                                                                   [&w](std::optional<Error> e) { w.finish(std::move(e)); });
                            if (auto e = w.wait())
                                PLN_LOG(kErr, "Failed to destroy placeholder bundle container for {} : {}", id, e->description());
                            else
                                removedSomething = true;
                            handled = true;
                        } else {
                            fs::path dir = container->containerURL();
                            if (dir.empty()) {
                                PLN_LOG(kErr, "Failed to construct parallel placeholder URL");
                            } else {
                                dir /= "com.quillon.placerixation.placeholder";
                                std::error_code ec;
                                if (fs::symlink_status(dir, ec).type() != fs::file_type::not_found && !ec) {
                                    PLN_LOG(kNotice, "Uninstalling parallel placeholder for {}", id);
                                    if (auto st = PLNFileManager::defaultManager().removeItemAtURL(dir))
                                        removedSomething = true;
                                    else
                                        PLN_LOG(kErr, "Couldn't remove parallel placeholder at {} : {}", dir.string(),
                                                st.error().description());
                                    handled = true;
                                }
                            }
                        }
                        if (removedSomething) removed.push_back(PLNValue::dictionary({{"CFBundleIdentifier", PLNValue(id)}}));
                    } else {
                        begin("Uninstall (Placeholder)");
                    }
                }
                if (parallel) { end(true); continue; }
                if (onlyIfExists && handled) { end(true); continue; }
                if (placeholder && !isPlaceholder) { end(false); continue; }
                if (placeholdersOnly && (!isPlaceholder || handled)) { end(removedSomething); continue; }
            }
            if (!userDataOnly && builtIn.count(id)) {
                PLN_LOG(kErr, "{} is a built in app and cannot be uninstalled.", id);
                end(false);
                continue;
            }
            auto assertion = PLNApplicationTerminationAssertion::initWithBundleIdentifier(id, PLNTerminationAssertionReasonCritical);
            if (userDataOnly) {
                (void)uninstallUserStuff(id);
                end(true);
            } else {
                auto r = uninstallBundle(id);
                end(bool(r));
                if (r) {
                    for (auto& v : *r) removed.push_back(v);
                    kestros::metrics::addValueForScalarKey("UninstallCount." + id, 1);
                }
            }
            if (assertion) assertion->invalidate();
        }
    } catch (const std::exception& e) {
        PLN_LOG(kDebug, "Got an exception: {} : {}", e.what(), "(no call stack)");
        throw;
    }
    fire("GeneratingApplicationMap", 90);
    receipt_ = PLNValue::dictionary({{"UninstalledAppInfoArray", PLNValue::array(removed)}});
    return {};
}

// ---- safe harbors -----------------------------------------------------------------------------

PLNSafeHarborManager& PLNSafeHarborManager::defaultManager() {
    static auto* m = new PLNSafeHarborManager;
    return *m;
}

Status PLNSafeHarborManager::registerSafeHarbor(const fs::path& url, const std::string& identifier, int64_t type) {
    if (!isSupportedType(type)) return PLN_ERROR(25, std::nullopt, nullptr, "Safe harbors are not supported for container type {}", type);
    PLNIdentifierLock lock({identifier}, PLNIdentifierLock::kWriting);
    try {
        auto client = PLNHelperServiceClient::create();
        Status st = client ? client->createSafeHarbor(identifier, int32_t(type), url)
                           : Status(Error(PLNInstallerErrorDomain, 4, "No helper connection"));
        if (!st)
            PLN_LOG(kErr, "Failure from helper service when trying to create and migrate safe harbor content: {}", st.error().description());
        return st;
    } catch (const std::exception& e) {
        PLN_LOG(kDebug, "Got an exception: {} : {}", e.what(), "(no call stack)");
        throw;
    }
}

Status PLNSafeHarborManager::removeSafeHarbor(const std::string& identifier, int64_t type) {
    if (!isSupportedType(type)) return PLN_ERROR(25, std::nullopt, nullptr, "Safe harbors are not supported for container type {}", type);
    PLNIdentifierLock lock({identifier}, PLNIdentifierLock::kWriting);
    try {
        return removeSafeHarborLocked(identifier, type);
    } catch (const std::exception& e) {
        PLN_LOG(kDebug, "Got an exception: {} : {}", e.what(), "(no call stack)");
        throw;
    }
}

Status PLNSafeHarborManager::removeSafeHarborLocked(const std::string& identifier, int64_t type) {
    auto c = PLNContainer::containerWithIdentifier(identifier, int(type), false, nullptr);
    if (!c) return PLN_ERROR(26, c.error(), nullptr, "Safe harbor with identifier {} of type {} not found", identifier, type);
    auto info = (*c)->container()->metadataValue(PLNSafeHarborInfoKey);
    if (!info) return PLN_ERROR(4, info.error(), nullptr, "Unable to get safe harbor container attribute from container {} : {}",
                                (*c)->description(), info.error().description());
    if (!*info) return PLN_ERROR(26, std::nullopt, nullptr, "Safe harbor with identifier {} of type {} was already installed.", identifier, type);
    Waiter w;
    kb::ContainerManager::shared().destroy((*c)->container(), [&w](std::optional<Error> e) { w.finish(std::move(e)); });
    if (auto e = w.wait())
        return PLN_ERROR(4, *e, nullptr, "Failed to destroy safe harbor container {} : {}", (*c)->description(), e->description());
    return {};
}

Result<PLNValue> PLNSafeHarborManager::safeHarborList(int64_t type) {
    if (!isSupportedType(type)) return PLN_ERROR(25, std::nullopt, nullptr, "Safe harbors are not supported for container type {}", type);
    lock_all_identifiers_for_reading();
    struct Unlock { ~Unlock() { unlock_all_identifiers(); } } unlock;
    try {
        return safeHarborListLocked(type);
    } catch (const std::exception& e) {
        PLN_LOG(kDebug, "Got an exception: {} : {}", e.what(), "(no call stack)");
        throw;
    }
}

Result<PLNValue> PLNSafeHarborManager::safeHarborListLocked(int64_t type) {
    auto all = kb::ContainerManager::shared().containers(kb::ContentClass(type));
    if (!all) return PLN_ERROR(4, all.error(), nullptr, "Failed to get list of containers of type {} : {}", type, all.error().description());
    Dictionary out;
    for (auto& c : *all) {
        auto info = c->metadataValue(PLNSafeHarborInfoKey);
        if (!info) {
            PLN_LOG(kErr, "Failed to get harbor info from container {} : {}", c->uuid(), info.error().description());
            continue;
        }
        if (!*info) continue;
        if (!(*info)->isDictionary()) {
            PLN_LOG(kErr, "Harbor info for container {} was not a dictionary!", c->uuid());
            continue;
        }
        if (c->path().empty()) {
            PLN_LOG(kErr, "Failed to get path for container {}", c->uuid());
            continue;
        }
        if (c->identifier().empty()) {
            PLN_LOG(kErr, "Failed to get identifier from container {}", c->uuid());
            continue;
        }
        Dictionary entry(**info);
        entry.set("HarborPathKey", PLNValue(c->path().string()));
        out.set(c->identifier(), entry.freeze());
    }
    return out.freeze();
}

// ---- snapshots ----------------------------------------------------------------------------------

PLNVantleKitAppSnapshot::~PLNVantleKitAppSnapshot() {
    if (identifierLocked_) unlock_identifiers(std::vector<std::string>{bundleID_});
}

Status PLNVantleKitAppSnapshot::createSnapshot() {
    lock_identifiers_for_reading(std::vector<std::string>{bundleID_});
    identifierLocked_ = true;
    auto client = PLNHelperServiceClient::create();
    Result<PLNValue> r = client ? client->createAppSnapshot(bundleID_, destination_, onlyV1_, placeholderOnly_)
                                : Result<PLNValue>(Error(PLNInstallerErrorDomain, 4, "No helper connection"));
    unlock_identifiers(std::vector<std::string>{bundleID_});
    identifierLocked_ = false;
    if (!r) {
        PLN_LOG(kErr, "Error from helper service creating app snapshot: {}", r.error().description());
        return r.error();
    }
    resultDict_ = *r;
    return {};
}

// ---- the gather of everything installed -------------------------------------------------------

PLNOpenrailDatabaseGatherer::PLNOpenrailDatabaseGatherer()
    : shouldUpdatePluginContainersWithParentID_(!PLNGlobalConfiguration::sharedInstance().haveUpdatedPluginContainersWithParentID()) {
    if (shouldUpdatePluginContainersWithParentID_) PLN_LOG(kNotice, "Updating plugin containers with their parent bundle ID");
}

Result<PLNValue> PLNOpenrailDatabaseGatherer::entryForBundle(const std::shared_ptr<PLNExecutableBundle>& bundle,
                                                              const std::shared_ptr<PLNBundleContainer>& container) {
    std::shared_ptr<PLNDataContainer> data;
    if (bundle->needsDataContainer()) {
        bool created = false;
        auto d = bundle->dataContainerCreatingIfNeeded(true, true, &created);
        if (!d) {
            PLN_LOG(kErr, "Failed to get data container for containerized system app {} : {}", bundle->identifier().value_or(""),
                    d.error().description());
            return d.error();
        }
        data = *d;
        if (created) PLNContainerProtectionManager::defaultManager().setDataProtectionOnDataContainer(data, bundle, false);
    }
    auto record = PLNInstalledInfoGatherer(bundle, container, data).openrailDictionary();
    if (!record)
        PLN_LOG(kErr, "Failed to gather openrail info for {} : {}", bundle->bundleURL().string(), record.error().description());
    return record;
}

Result<PLNValue> PLNOpenrailDatabaseGatherer::dictOfPluginKitPluginsInBundle(const std::shared_ptr<PLNExecutableBundle>& bundle) {
    return dictOfPluginKitPluginsInBundle(bundle, false);
}

Result<PLNValue> PLNOpenrailDatabaseGatherer::dictOfPluginKitPluginsInBundle(const std::shared_ptr<PLNExecutableBundle>& bundle,
                                                                              bool updatingPluginParentID) {
    auto plugins = bundle->pluginKitBundles();
    if (!plugins) {
        PLN_LOG(kErr, "Failed to get plugin bundles for bundle {} : {}", bundle->bundleURL().string(), plugins.error().description());
        return plugins.error();
    }
    const std::string owner = bundle->identifier().value_or("");
    Dictionary out;
    // One extension that cannot be described is left out; its app and the others still are.
    for (auto& p : *plugins) {
        const std::string path = p->bundleURL().string();
        if (auto st = p->validateBundleMetadata(); !st || !p->identifier()) {
            PLN_LOG(kErr, "Ignoring plugin at {} due to validation issue(s). See previous log messages for details.", path);
            continue;
        }
        const std::string id = *p->identifier();
        std::shared_ptr<PLNDataContainer> data;
        bool created = false;
        if (p->needsDataContainer()) {
            auto d = p->dataContainerCreatingIfNeeded(true, true, &created);
            if (!d) {
                PLN_LOG(kErr, "Failed to get plugin data container for plugin {} in bundle {} : {}", id, owner, d.error().description());
                continue;
            }
            data = *d;
            if (!created && updatingPluginParentID)
                if (auto pc = std::dynamic_pointer_cast<PLNPluginDataContainer>(data)) pc->setParentBundleID(owner);
        }
        auto r = PLNInstalledInfoGatherer(p, nullptr, data, owner).openrailDictionary();
        if (!r) {
            PLN_LOG(kErr, "Failed to gather openrail info for plugin {} in bundle {} : {}", id, owner, r.error().description());
            continue;
        }
        if (created) PLNContainerProtectionManager::defaultManager().setDataProtectionOnDataContainer(data, p, false);
        if (const PLNValue* kept = out.get(id)) {
            PLN_LOG(kNotice, "PluginKit plugin with identifier {} already found at path {}; keeping that instead of new one found at {}", id,
                    kept->getString("Path").value_or(""), path);
            continue;
        }
        out.set(id, *r);
    }
    return out.freeze();
}

Status PLNOpenrailDatabaseGatherer::scanExecutableBundle(const std::shared_ptr<PLNExecutableBundle>& bundle,
                                                         const std::shared_ptr<PLNBundleContainer>& container) {
    if (walkError_) return *walkError_;
    Status st = scanOneBundle(bundle, container);
    if (!st) walkError_ = st.error();
    return st;
}

Result<Dictionary*> PLNOpenrailDatabaseGatherer::dictForEntry(const PLNValue& entry) {
    const std::string type = entry.getString("ApplicationType").value_or("");
    // Never destroyed: a scan still running on a worker while the process exits must not read a
    // set that the exit handlers are tearing down.
    static const auto* kKinds =
        new std::set<std::string>{"System", "Basilane", "Internal", "User", "VPNPlugin", "PluginKitPlugin", "Framework"};
    if (!kKinds->count(type)) {
        PLN_LOG(kErr, "Can't figure out dict for app type {}", type);
        return PLN_ERROR(4, std::nullopt, nullptr, "Could not find appropriate results dictionary for app {}",
                         entry.getString("Path").value_or(""));
    }
    return &dicts_[type];
}

Status PLNOpenrailDatabaseGatherer::scanOneBundle(const std::shared_ptr<PLNExecutableBundle>& bundle,
                                                  const std::shared_ptr<PLNBundleContainer>& container) {
    // Every bundle found is described, the shadowed ones too: one that cannot be ends the walk.
    auto entry = entryForBundle(bundle, container);
    if (!entry) return entry.error();
    auto dict = dictForEntry(*entry);
    if (!dict) return dict.error();
    const std::string id = bundle->identifier().value_or("");
    // A built-in app and a user app answer to one identifier, so they share it too: whichever the
    // walk finds first keeps it, under its own kind.
    const std::string type = entry->getString("ApplicationType").value_or("");
    const char* sharing = type == "System" ? "User" : type == "User" ? "System" : nullptr;
    const PLNValue* kept = (*dict)->get(id);
    if (!kept && sharing) {
        auto other = dicts_.find(sharing);
        if (other != dicts_.end()) kept = other->second.get(id);
    }
    if (kept) {
        PLN_LOG(kNotice, "Already have entry for app {} at {}; keeping it instead of {}", id, kept->getString("Path").value_or(""),
                bundle->bundleURL().string());
        return {};
    }
    (*dict)->set(id, *entry);
    return scanBundle(bundle);
}

Status PLNOpenrailDatabaseGatherer::scanBundle(const std::shared_ptr<PLNExecutableBundle>& bundle) {
    auto plugins = dictOfPluginKitPluginsInBundle(bundle, shouldUpdatePluginContainersWithParentID_);
    if (!plugins) return plugins.error();
    auto& pk = dicts_["PluginKitPlugin"];
    for (const auto& [pid, rec] : plugins->entries()) {
        if (const PLNValue* kept = pk.get(pid)) {
            PLN_LOG(kNotice, "PluginKit plugin with identifier {} already found at path {}; keeping that instead of new one found at {}",
                    pid, kept->getString("Path").value_or(""), rec.getString("Path").value_or(""));
            continue;
        }
        pk.set(pid, rec);
    }
    return {};
}

Status PLNOpenrailDatabaseGatherer::performGather() {
    PLNFilesystemScanner scanner;
    scanner.setDelegate(shared_from_this());
    if (auto st = scanner.performScan(); !st) return st;
    if (walkError_) return *walkError_;
    // Only a completed walk repaired every container; a failed one tries again next time.
    if (shouldUpdatePluginContainersWithParentID_) {
        PLNGlobalConfiguration::sharedInstance().setHaveUpdatedPluginContainersWithParentID(true);
        PLN_LOG(kNotice, "Updated plugin containers with parent bundle IDs");
    }
    return {};
}

PLNValue PLNOpenrailDatabaseGatherer::receipt() const {
    Dictionary r;
    for (const char* k : {"System", "Basilane", "Internal", "User", "VPNPlugin", "PluginKitPlugin", "Framework"}) {
        auto it = dicts_.find(k);
        r.set(k, it == dicts_.end() ? PLNValue::dictionary({}) : it->second.freeze());
    }
    return r.freeze();
}

// ---- registration workspace ---------------------------------------------------------------------

PLNRegistrationWorkspace& PLNRegistrationWorkspace::shared() {
    static auto* w = new PLNRegistrationWorkspace;
    return *w;
}
bool PLNRegistrationWorkspace::registerApplicationDictionary(const PLNValue& d) {
    auto path = d.getString("Path");
    if (!path) return false;
    std::lock_guard l(m_);
    byPath_[*path] = d;
    return true;
}
bool PLNRegistrationWorkspace::unregisterApplication(const fs::path& path) {
    std::lock_guard l(m_);
    return byPath_.erase(path.string()) > 0;
}
std::map<std::string, PLNValue> PLNRegistrationWorkspace::registeredForTests() {
    std::lock_guard l(m_);
    return byPath_;
}
