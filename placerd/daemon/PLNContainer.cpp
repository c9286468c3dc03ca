#include "placerd/daemon/PLNContainer.h"

#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "placerd/daemon/PLNDataContainer.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"
#include "placerd/daemon/PLNPluginKitPluginBundle.h"

using kestros::log::kDebug;
using kestros::log::kErr;
using kestros::log::kNotice;
namespace kb = kestros::bundle;

Error PLNContainerWrapError(const std::string& identifier) {
    return PLN_ERROR(4, std::nullopt, nullptr, "Failed to create PLNContainer instance for {}", identifier);
}

PLNContainer::PLNContainer(ContainerPtr container) : container_(std::move(container)) {
    if (!container_) return;
    if (container_->isTemporary()) status_ = PLNContainerTemporary;
    else if (auto v = container_->metadataValue(PLNSafeHarborInfoKey); v && *v) status_ = PLNContainerSafeHarbor;
    else status_ = PLNContainerLive;
}

void PLNContainer::logWrapFailure(const ContainerPtr& c) {
    PLN_LOG(kErr, "Failed to construct PLNContainer instance with container {}", c->path().string());
}

Result<PLNContainer::ContainerPtr> PLNContainer::freshTemporary(const std::string& id, int cls) {
    if (!kb::isValidContentClass(cls)) {
        PLN_LOG(kErr, "Unknown KSLContainerContentClass: {}", cls);
        return Error(kb::kContainerErrorDomain, kb::kContainerInvalidArgument, "unknown content class");
    }
    auto& cm = kb::ContainerManager::shared();
    auto t = cm.temporaryContainer(kb::ContentClass(cls), id);
    if (!t) return t.error();
    if (t->existed) {
        auto stale = t->container;
        cm.destroy(stale, [stale](std::optional<Error> e) {
            if (e) PLNLog(kErr, "PLNContainer::tempContainerWithIdentifier",
                          fmt::format("Failed to destroy already existing temp container {} : {}", stale->path().string(),
                                      e->description()));
        });
        t = cm.temporaryContainer(kb::ContentClass(cls), id);
        if (!t) return t.error();
        if (t->existed)
            return PLN_ERROR(4, std::nullopt, nullptr,
                             "Unable to get a fresh temporary container with class {} for identifier {}.", cls, id);
    }
    return t->container;
}

Result<PLNContainer::ContainerPtr> PLNContainer::findOrCreate(const std::string& id, int cls, bool create, bool* created) {
    if (created) *created = false;
    if (!kb::isValidContentClass(cls)) {
        PLN_LOG(kErr, "Unknown KSLContainerContentClass: {}", cls);
        return Error(kb::kContainerErrorDomain, kb::kNoSuchContainer, "unknown content class");
    }
    auto found = kb::ContainerManager::shared().lookup(kb::ContentClass(cls), id);
    if (found) return *found;
    if (create && found.error().is(kb::kContainerErrorDomain, kb::kNoSuchContainer)) {
        auto t = freshTemporary(id, cls);
        if (t && created) *created = true;
        return t;
    }
    return found.error();
}

Status PLNContainer::makeContainerLive() { return makeContainerLiveReplacingContainer(nullptr, PLNReplaceNewContainer); }

Status PLNContainer::regenerateDirectoryUUID() {
    std::lock_guard l(lock_);
    auto moved = kestros::bundle::ContainerManager::shared().regenerateDirectoryUUID(container());
    if (!moved) return moved.error();
    std::atomic_store(&container_, *moved);
    return {};
}

Status PLNContainer::makeContainerLiveReplacingContainer(const std::shared_ptr<PLNContainer>& existing, int reason) {
    if (!existing && reason != PLNReplaceNewContainer)
        return PLN_ERROR(4, std::nullopt, nullptr,
                         "Existing container was nil but replacement reason was not NewContainer; given {}", reason);
    auto c = container();
    switch (status()) {
        case PLNContainerLive:
            if (auto st = c->recreateDefaultStructure(); !st)
                PLN_LOG(kErr, "Failed to re-create default container structure for container {}: {}", description(),
                        st.error().description());
            return {};
        case PLNContainerSafeHarbor:
            if (auto st = c->setMetadataValue(PLNSafeHarborInfoKey, std::nullopt); !st)
                return PLN_ERROR(22, st.error(), nullptr, "Failed to make safe harbor container live {}", description());
            PLN_LOG(kNotice, "Removed safe harbor attribute for {} at {}", identifier(), containerURL().string());
            status_ = PLNContainerLive;
            return {};
        case PLNContainerTemporary: {
            const int cls = contentClass();
            const std::string id = identifier();
            auto deleted = [cls, id, reason](std::optional<Error> e) {
                if (e)
                    PLNLog(kErr, "PLNContainer::makeContainerLiveReplacingContainer",
                           fmt::format("An error occurred when deleting after replacing a container of class {} with "
                                       "identifier {} : {}",
                                       cls, id, e->description()));
                if (reason == PLNReplaceForPlaceholder && cls == 1) {
                    PLNValue info = PLNValue::dictionary(
                        {{"CFBundleIdentifier", PLNValue(id)}, {PLNDemotionCompleteErrorOccurredKey, PLNValue(e.has_value())}});
                    (void)kestros::notify::DistributedCenter::defaultCenter().post(PLNDemotionCompleteNotification,
                                                                                  std::nullopt, info);
                    PLNLog(kDebug, "PLNContainer::makeContainerLiveReplacingContainer",
                           "Posted downgrade notification with userInfo " + info.description());
                }
            };
            if (auto st = kb::ContainerManager::shared().replace(existing ? existing->container() : nullptr, c, deleted); !st)
                return PLN_ERROR(22, st.error(), nullptr, "Failed to make staged container live {}", description());
            if (auto v = c->metadataValue(PLNSafeHarborInfoKey); v && *v) {
                status_ = PLNContainerSafeHarbor;
                PLN_LOG(kNotice, "Made safe harbor container active for {} at {}", id, containerURL().string());
            } else {
                status_ = PLNContainerLive;
                PLN_LOG(kNotice, "Made container live for {} at {}", id, containerURL().string());
            }
            return {};
        }
        default:
            return PLN_ERROR(4, std::nullopt, nullptr, "Unknown container status: {}", status());
    }
}

Status PLNContainer::purgeContent() {
    auto c = container();
    if (!kb::isDataClass(c->contentClass()))
        return PLN_ERROR(4, std::nullopt, nullptr, "Container ({}) for identifier {} is not a data container.",
                         contentClass(), identifier());
    if (auto st = c->wipe(); !st)
        return PLN_ERROR(4, st.error(), nullptr, "Failed to wipe container for identifier {}.", identifier());
    return {};
}

uint64_t PLNContainer::diskUsage() {
    uint64_t counted = 0;
    auto u = container()->diskUsage(&counted);
    if (!u) {
        PLN_LOG(kErr, "Error getting disk usage for {} ({}): {}", identifier(), contentClass(), u.error().description());
        return counted;
    }
    return *u;
}

Status PLNContainer::captureStoreDataFromDirectory(const fs::path& dir, bool doCopy, bool fatal) {
    if (containerURL().empty()) return PLN_ERROR(4, std::nullopt, nullptr, "Failed to get container URL");
    return PLNFileManager::defaultManager().captureStoreDataFromDirectory(dir, containerURL(), doCopy, fatal);
}

std::string PLNContainer::description() const {
    return fmt::format("<PLNContainer status={}, container={}>", status(), containerURL().string());
}

Result<std::shared_ptr<PLNBundleContainer>> PLNContainer::bundleContainerForIdentifier(const std::string& id) {
    auto app = containerWithIdentifier<PLNBundleContainer>(id, 1, false, nullptr);
    if (app || !app.error().is(kb::kContainerErrorDomain, kb::kNoSuchContainer)) return app;
    return containerWithIdentifier<PLNBundleContainer>(id, 5, false, nullptr);
}

std::optional<std::vector<std::string>> PLNContainer::groupContainerIdentifiersForBundleId(const std::string& id) {
    uint64_t error = 0;
    auto answer = kb::ContainerManager::shared().copyGroupContainerIdentifiers(id.c_str(), &error);
    if (!answer) {
        PLN_LOG(kErr, "Error fetching group container identifiers for {} : {}", id, error);
        return std::nullopt;
    }
    if (!answer->isArray() || !PLNArrayContainsOnlyClass(*answer, kestros::plist::Type::String)) {
        PLN_LOG(kErr, "Got a non-array group container identifier list for {} : {}", id, answer->description());
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const auto& g : answer->elements()) out.push_back(g.stringValue());
    return out;
}

Result<std::vector<std::shared_ptr<PLNContainer>>> PLNContainer::allContainersForIdentifier(const std::string& id,
                                                                                           uint32_t options) {
    std::vector<std::shared_ptr<PLNContainer>> out;
    const bool bundles = options & PLNContainerOptionBundles, data = options & PLNContainerOptionData,
               groups = options & PLNContainerOptionGroups;
    if (!bundles && !data && !groups) return out;
    std::set<std::string> groupIDs;
    auto addGroups = [&](const std::string& bid) {
        if (!groups) return;
        if (auto g = groupContainerIdentifiersForBundleId(bid))
            for (auto& x : *g) groupIDs.insert(x);
    };
    std::shared_ptr<PLNExecutableBundle> app;
    auto bc = bundleContainerForIdentifier(id);
    if (bc) {
        if (bundles) out.push_back(*bc);
        app = (*bc)->bundle();
    } else if (bc.error().is(kb::kContainerErrorDomain, kb::kNoSuchContainer)) {
        if (options & PLNContainerOptionRequireBundleContainer)
            return PLN_ERROR(26, std::nullopt, nullptr, "No bundle container found for identifier {}", id);
    } else {
        return bc.error();
    }
    if (!app && (data || groups)) {
        auto& config = PLNGlobalConfiguration::sharedInstance();
        std::optional<PLNValue> entry;
        for (const auto& m : {config.systemAppBundleIDToInfoMap(), config.internalAppBundleIDToInfoMap(),
                              std::optional<PLNValue>(config.diskImageAppBundleIDToInfoMap())})
            if (m && !entry)
                if (auto e = m->getDictionary(id)) entry = *e;
        if (!entry) {
            PLN_LOG(kErr, "Failed to find app with bundle ID {}", id);
            return out;
        }
        auto url = entry->getString(PLNBundleURLKey);
        if (!url) {
            PLN_LOG(kErr, "Failed to get bundle URL for system app with id {}", id);
            return out;
        }
        auto b = PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(*url);
        if (!b) {
            PLN_LOG(kErr, "Failed to create bundle object for system app {} at {}", id, *url);
            return out;
        }
        app = *b;
    }
    if (app)
        for (const auto& vpn : app->vpnPluginIdentifiers().value_or(std::vector<std::string>{})) {
            auto vb = containerWithIdentifier<PLNBundleContainer>(vpn, 5, false, nullptr);
            if (!vb) PLN_LOG(kErr, "Failed to find VPN plugin bundle container with ID {} : {}", vpn, vb.error().description());
            else if (bundles) out.push_back(*vb);
            if (data || groups) {
                auto vd = containerWithIdentifier<PLNDataContainer>(vpn, 6, false, nullptr);
                if (!vd) {
                    PLN_LOG(kErr, "Failed to find VPN plugin data container with ID {} : {}", vpn, vd.error().description());
                    continue;
                }
                if (data) out.push_back(*vd);
                addGroups(vpn);
            }
        }
    if (app && (data || groups)) {
        if (auto d = app->dataContainer()) {
            if (data) out.push_back(*d);
            addGroups(app->identifier().value_or(id));
        }
        auto plugins = app->pluginKitBundles();
        if (!plugins) {
            PLN_LOG(kErr, "Failed to get PluginKit bundles for app {}", id);
        } else {
            for (auto& p : *plugins) {
                auto pd = p->dataContainer();
                if (!pd) {
                    // Made for its log line only: one extension without a container does not fail the app.
                    (void)PLN_ERROR(21, pd.error(), "ContainerCreationFailed", "Failed to fetch plugin data container for plugin {}",
                                    p->identifier().value_or(""));
                    continue;
                }
                if (data) out.push_back(*pd);
                if (auto pid = p->identifier()) addGroups(*pid);
            }
        }
    }
    for (const auto& g : groupIDs) {
        auto gc = PLNGroupContainer::groupContainerWithIdentifier(g, false);
        if (!gc) PLN_LOG(kErr, "Failed to get group container with ID {} : {}", g, gc.error().description());
        else out.push_back(*gc);
    }
    return out;
}

// ---- bundle containers ------------------------------------------------------------------------

std::shared_ptr<PLNBundleContainer> PLNBundleContainer::wrap(const ContainerPtr& c) {
    auto bc = std::make_shared<PLNBundleContainer>(c);
    const int cls = int(c->contentClass());
    // Only a live app or VPN plug-in container is searched for its bundle; a staged one gets its
    // bundle by capture and reports a missing place there.
    if (bc->status() != PLNContainerLive || (cls != 1 && cls != 5)) return bc;
    if (c->path().empty()) {
        PLN_LOG(kErr, "Failed to get URL for container");
        return nullptr;
    }
    auto b = PLNExecutableBundle::bundleWithExtensionInContainer<PLNExecutableBundle>(cls == 1 ? "app" : "vpnplugin", bc);
    if (b) bc->bundle_ = *b;
    else PLN_LOG(kErr, "Failed to find executable bundle in container {} : {}", bc->description(), b.error().description());
    return bc;
}

Result<std::shared_ptr<PLNBundleContainer>> PLNBundleContainer::appBundleContainerWithIdentifier(const std::string& id, bool create, bool* created) {
    return containerWithIdentifier<PLNBundleContainer>(id, 1, create, created);
}
Result<std::shared_ptr<PLNBundleContainer>> PLNBundleContainer::vpnPluginBundleContainerWithIdentifier(const std::string& id, bool create, bool* created) {
    return containerWithIdentifier<PLNBundleContainer>(id, 5, create, created);
}
Result<std::shared_ptr<PLNBundleContainer>> PLNBundleContainer::pluginKitPluginBundleContainerWithIdentifier(const std::string& id, bool create, bool* created) {
    return containerWithIdentifier<PLNBundleContainer>(id, 3, create, created);
}
Result<std::shared_ptr<PLNBundleContainer>> PLNBundleContainer::tempAppBundleContainerWithIdentifier(const std::string& id) {
    return tempContainerWithIdentifier<PLNBundleContainer>(id, 1);
}
Result<std::shared_ptr<PLNBundleContainer>> PLNBundleContainer::tempVPNPluginBundleContainerWithIdentifier(const std::string& id) {
    return tempContainerWithIdentifier<PLNBundleContainer>(id, 5);
}
Result<std::shared_ptr<PLNBundleContainer>> PLNBundleContainer::tempPluginKitPluginBundleContainerWithIdentifier(const std::string& id) {
    return tempContainerWithIdentifier<PLNBundleContainer>(id, 3);
}

Status PLNBundleContainer::captureBundleByMoving(const std::shared_ptr<PLNExecutableBundle>& b) {
    if (containerURL().empty()) return PLN_ERROR(20, std::nullopt, "ApplicationMoveFailed", "Failed get container URL");
    fs::path dest = containerURL() / b->bundleName();
    if (auto st = PLNFileManager::defaultManager().moveItemAtURL(b->bundleURL(), dest); !st)
        return PLN_ERROR(20, st.error(), "ApplicationMoveFailed", "Failed to move application at {} into container path {}",
                         b->bundleURL().string(), dest.string());
    std::atomic_store(&bundle_, b);
    b->setBundleParentDirectoryURL(containerURL());
    b->setBundleContainer(std::static_pointer_cast<PLNBundleContainer>(shared_from_this()));
    return {};
}

Status PLNBundleContainer::makeContainerLiveReplacingContainer(const std::shared_ptr<PLNContainer>& existing, int reason) {
    if (auto st = PLNContainer::makeContainerLiveReplacingContainer(existing, reason); !st) return st;
    if (containerURL().empty()) return PLN_ERROR(4, std::nullopt, nullptr, "Failed to get container URL from {}", description());
    if (auto b = bundle()) b->setBundleParentDirectoryURL(containerURL());
    return {};
}

uint32_t PLNBundleContainer::bundleMaxLinkedSDKVersion() {
    if (auto v = container()->metadataValue(PLNBundleMaxLinkedSDKVersionKey); v && *v && (*v)->isNumber())
        return uint32_t((*v)->asUInt64());
    auto b = bundle();
    uint32_t version = b ? b->maxLinkedSDKVersion() : 0;
    if (version)
        if (auto st = container()->setMetadataValue(PLNBundleMaxLinkedSDKVersionKey, PLNValue(version)); !st)
            PLN_LOG(kErr, "Failed to set SDK version in cache on {} : {}", description(), st.error().description());
    return version;
}
