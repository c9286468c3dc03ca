#include "placerd/daemon/service/PLNInstalledInfo.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "kestros/log/Log.h"
#include "placerd/daemon/InstallationLocks.h"
#include "placerd/daemon/PLNEntitlements.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"

namespace kb = kestros::bundle;
using kestros::plist::Dictionary;
using kestros::log::kDebug;
using kestros::log::kErr;
using kestros::log::kWarning;

PLNInstalledInfoGatherer::PLNInstalledInfoGatherer(std::shared_ptr<PLNExecutableBundle> bundle,
                                                   std::shared_ptr<PLNBundleContainer> bundleContainer,
                                                   std::shared_ptr<PLNDataContainer> dataContainer, std::string pluginOwner)
    : bundle_(std::move(bundle)), bundleContainer_(std::move(bundleContainer)), dataContainer_(std::move(dataContainer)),
      pluginOwner_(std::move(pluginOwner)) {
    if (pluginOwner_.empty()) fixUpForBuiltInAppParallelPlaceholder();
}

std::optional<std::string> PLNInstalledInfoGatherer::applicationType(int32_t t) {
    switch (t) {
        case PLNBundleTypeSystemApp: case PLNBundleTypeDiskImageApp: return "System";
        case PLNBundleTypeInternalApp: return "Internal";
        case PLNBundleTypeUserApp: return "User";
        case PLNBundleTypeBasilaneApp: return "Basilane";
        case PLNBundleTypeVPNPlugin: return "VPNPlugin";
        case PLNBundleTypeAppExtension: return "PluginKitPlugin";
        case PLNBundleTypeFramework: return "Framework";
        default: return std::nullopt;
    }
}

void PLNInstalledInfoGatherer::fixUpForBuiltInAppParallelPlaceholder() {
    if (!bundle_) return;
    const int32_t type = bundle_->bundleType();
    if (type != PLNBundleTypeSystemApp && type != PLNBundleTypeInternalApp && type != PLNBundleTypeBasilaneApp) return;
    const std::string id = bundle_->identifier().value_or("");
    auto& config = PLNGlobalConfiguration::sharedInstance();
    if (bundle_->isPlaceholder()) {
        std::optional<PLNValue> map;
        const char* missing;
        if (type == PLNBundleTypeSystemApp) {
            map = config.systemAppBundleIDToInfoMap();
            missing = "App with id {} is not in the system app map even though it's type system";
        } else if (type == PLNBundleTypeInternalApp) {
            map = config.internalAppBundleIDToInfoMap();
            missing = "App with id {} is not in the internal app map even though it's type internal";
        } else {
            map = config.basilaneAppBundleIDToInfoMap();
            missing = "App with id {} is not in the basilane app map even though it's type basilane";
        }
        auto entry = map ? map->getDictionary(id) : std::nullopt;
        if (!entry) {
            PLN_LOG(kErr, fmt::runtime(missing), id);
            return;
        }
        auto url = entry->getString(PLNBundleURLKey);
        if (!url) {
            PLN_LOG(kErr, "Failed to get bundle URL for {} from built in app map", id);
            return;
        }
        auto builtIn = PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(fs::path(*url));
        if (!builtIn) {
            PLN_LOG(kErr, "Failed to fetch alternative bundle at {} : {}", *url, builtIn.error().description());
            return;
        }
        auto data = (*builtIn)->dataContainer();
        dataContainer_ = data ? *data : nullptr;
        if (data || data.error().is(kb::kContainerErrorDomain, kb::kNoSuchContainer)) {
            builtInAppParallelPlaceholderBundle_ = bundle_;
            bundle_ = *builtIn;
            bundleContainer_.reset();
        } else {
            PLN_LOG(kErr, "Failed to get data container for bundle {} : {}", (*builtIn)->bundleURL().string(), data.error().description());
        }
        return;
    }
    if (bundleContainer_) return;
    auto c = PLNBundleContainer::appBundleContainerWithIdentifier(id, false, nullptr);
    if (!c) {
        if (!c.error().is(kb::kContainerErrorDomain, kb::kNoSuchContainer))
            PLN_LOG(kErr, "Failed to check for upgrade container for identifier {} : {}", id, c.error().description());
        return;
    }
    if (auto b = (*c)->bundle(); b && b->isPlaceholder()) builtInAppParallelPlaceholderBundle_ = b;
}

uint64_t PLNInstalledInfoGatherer::staticDiskUsage() {
    uint64_t usage = bundleContainer_->diskUsage();
    if (auto vpns = bundle_->vpnPluginIdentifiers())
        for (const auto& v : *vpns) {
            auto c = PLNBundleContainer::vpnPluginBundleContainerWithIdentifier(v, false, nullptr);
            if (c) usage += (*c)->diskUsage();
            else
                PLN_LOG(kErr, "Failed to get VPN plugin bundle container with ID {} for app {} : {}", v,
                        bundle_->identifier().value_or(""), c.error().description());
        }
    return usage;
}

void PLNInstalledInfoGatherer::addSandboxEnvironment(Dictionary& d) {
    fs::path home = dataContainer_->containerURL();
    fs::path tmp = home.empty() ? fs::path() : home / "tmp";
    if (home.empty() || tmp.empty()) {
        PLN_LOG(kErr, "Failed to construct URLs: dataContainerURL: {}, tempURL: {}", home.string(), tmp.string());
        return;
    }
    d.set("EnvironmentVariables", PLNValue::dictionary({{"HOME", PLNValue(home.string())},
                                                         {"CFFIXED_USER_HOME", PLNValue(home.string())},
                                                         {"TMPDIR", PLNValue(tmp.string())}}));
}

void PLNInstalledInfoGatherer::addGroupContainers(Dictionary& d, const std::string& id) {
    // The container service names the app's groups; each is looked up, or made, for this user.
    uint64_t error = 0;
    auto answer = kb::ContainerManager::shared().copyGroupContainerIdentifiers(id.c_str(), &error);
    if (!answer) {
        PLN_LOG(kErr, "Error fetching group containers for {} : {}", id, error);
        return;
    }
    if (!answer->isArray() || !PLNArrayContainsOnlyClass(*answer, kestros::plist::Type::String)) {
        PLN_LOG(kErr, "Got a non-dictionary group container mapping for {}", id);
        return;
    }
    Dictionary g;
    for (const auto& v : answer->elements()) {
        const std::string gid = v.stringValue();
        auto c = PLNGroupContainer::groupContainerWithIdentifier(gid, true);
        if (!c) {
            PLN_LOG(kErr, "Error fetching group containers for {} : {}", id, uint64_t(c.error().code()));
            return;
        }
        g.set(gid, PLNValue((*c)->containerURL().string()));
    }
    d.set("GroupContainers", g.freeze());
}

Result<PLNValue> PLNInstalledInfoGatherer::openrailDictionary() {
    Dictionary d;
    auto read = bundle_->codeSigningInfo(false, false);
    std::shared_ptr<PLNCodeSigningInfo> info = read ? *read : nullptr;
    std::optional<PLNValue> ents;
    const uint32_t state = bundle_->codeSignatureVerificationState();
    if (info) {
        ents = info->entitlements();
        d.set("IsContainerized", PLNValue(bundle_->needsDataContainer()));
        d.set("HasAppGroupContainers", PLNValue(PLNHasApplicationGroupsEntitlement(ents)));
        d.set("HasSystemContainer", PLNValue(PLNHasSystemContainerEntitlement(ents)));
        d.set("HasSystemGroupContainers", PLNValue(PLNHasSystemGroupContainersEntitlement(ents)));
        if (state == PLNSigningPlaceholder || state == PLNSigningVerified) {
            if (auto st = bundle_->updateKSLWithCodeSigningInfo(); !st)
                PLN_LOG(kErr, "Failed to update Kasselor with code signing info for {} : {}", bundle_->bundleURL().string(),
                        st.error().description());
        }
        // A placeholder's signature is no signature of the app: nothing of it is described.
        if (state == PLNSigningPlaceholder) info.reset();
    } else if (!(read.error().is(PLNInstallerErrorDomain, 71) && bundle_->bundleType() == PLNBundleTypeFramework)) {
        PLN_LOG(kWarning, "Failed to validate binary at {}: {}. This binary may not work properly.",
                bundle_->bundleURL().string(), read.error().description());
    }
    auto id = bundle_->identifier();
    if (id) d.set("CFBundleIdentifier", PLNValue(*id));
    d.set("Path", PLNValue(bundle_->bundleURL().string()));
    auto type = applicationType(bundle_->bundleType());
    const std::string url = bundle_->bundleURL().string();
    if (!type) return PLN_ERROR(4, std::nullopt, nullptr, "Unable to determine application type for {}", url);
    d.set("ApplicationType", PLNValue(*type));
    if (*type == "User") {
        if (!dataContainer_ && !PLNHasNoContainerEntitlement(ents))
            return PLN_ERROR(4, std::nullopt, nullptr, "Discovered user app without data container {}", url);
        if (!bundleContainer_) return PLN_ERROR(4, std::nullopt, nullptr, "Discovered user app without bundle container {}", url);
    } else if (*type == "VPNPlugin") {
        if (!dataContainer_) return PLN_ERROR(4, std::nullopt, nullptr, "Discovered VPN plugin without data container {}", url);
        if (!bundleContainer_) return PLN_ERROR(4, std::nullopt, nullptr, "Discovered VPN plugin without bundle container {}", url);
    } else if (*type == "PluginKitPlugin") {
        if (!dataContainer_) return PLN_ERROR(4, std::nullopt, nullptr, "Discovered PluginKit plugin without data container {}", url);
    }
    if (info) {
        if (info->entitlements()) d.set("Entitlements", *info->entitlements());
        if (!info->signerIdentity().empty()) {
            d.set("SignerIdentity", PLNValue(info->signerIdentity()));
            if (info->validatedByProfile()) d.set("ProfileValidated", PLNValue(true));
            if (info->validatedByUPP()) d.set("UPPValidated", PLNValue(true));
        }
        if (info->isAdHocSigned()) d.set("IsAdHocSigned", PLNValue(true));
        d.set("CodeInfoIdentifier", PLNValue(info->codeInfoIdentifier()));
        // A user app that is signed by the platform maker, neither ad hoc nor through a
        // developer's profile, can only have come from the store: the signature says so, whoever
        // asked for the install and whether or not the store's data came with it.
        if (*type == "User" && !info->signerIdentity().empty() && !info->validatedByProfile() && !info->isAdHocSigned())
            d.set("FromStore", PLNValue(true));
    } else if (state == PLNSigningIdentifierMismatch) {
        d.set("IsNoLongerCompatible", PLNValue(true));
    } else if (state != PLNSigningPlaceholder && id) {
        d.set("CodeInfoIdentifier", PLNValue(*id));
    }
    if (!pluginOwner_.empty()) d.set("PluginOwnerBundleID", PLNValue(pluginOwner_));
    if (pluginOwner_.empty()) {
        struct stat st {};
        fs::path settings = bundle_->bundleURL() / "Settings.bundle";
        if (::lstat(settings.c_str(), &st) == 0) d.set("HasSettingsBundle", PLNValue(true));
        else if (errno != ENOENT) PLN_LOG(kErr, "Could not stat {} : {}", settings.string(), strerror(errno));
    }
    std::error_code ec;
    if (bundleContainer_) {
        if (bundle_->isPlaceholder()) d.set("IsPlaceholder", PLNValue(true));
        if (bundle_->hasVantleGlance()) d.set("HasVantleGlance", PLNValue(true));
        if (bundle_->hasVantleCustomNotification()) d.set("HasCustomNotificationKey", PLNValue(true));
        if (auto v = bundle_->vantleKitVersion(); !v.empty()) d.set("VantleKitVersion", PLNValue(v));
        fs::path containerURL = bundleContainer_->containerURL();
        if (containerURL.empty()) {
            PLN_LOG(kErr, "Failed to get URL for container {}", bundleContainer_->description());
        } else {
            d.set("BundleContainer", PLNValue(containerURL.string()));
            fs::path parallel = containerURL / "com.quillon.placerixation.placeholder";
            if (fs::exists(parallel, ec)) d.set("ParallelPlaceholderPath", PLNValue(parallel.string()));
        }
        if (auto t = bundle_->orlInstallType()) d.set("ORLInstallType", PLNValue(uint64_t(*t)));
        else PLN_LOG(kErr, "Failed to get installType from bundle {} : {}", url, t.error().description());
        int32_t bt = bundle_->bundleType();
        if (bt == PLNBundleTypeSystemApp || bt == PLNBundleTypeBasilaneApp) d.set("IsUpdatedSystemApp", PLNValue(true));
        d.set("StaticDiskUsage", PLNValue(staticDiskUsage()));
    } else if (builtInAppParallelPlaceholderBundle_) {
        d.set("ParallelPlaceholderPath", PLNValue(builtInAppParallelPlaceholderBundle_->bundleURL().string()));
    }
    if (dataContainer_) {
        d.set("Container", PLNValue(dataContainer_->containerURL().string()));
        addSandboxEnvironment(d);
        if (id) addGroupContainers(d, *id);
    }
    return d.freeze();
}

PLNDiskUsageGatherer::PLNDiskUsageGatherer(PLNValue identifiers, const PLNValue& options)
    : identifiers_(std::move(identifiers)) {
    calcStatic_ = options.getBool("StaticDiskUsage").value_or(false);
    calcDynamic_ = options.getBool("DynamicDiskUsage").value_or(false);
    calcShared_ = options.getBool("SharedDiskUsage").value_or(false);
}

Result<PLNValue> PLNDiskUsageGatherer::gatherUsageInfo() {
    if (!calcStatic_ && !calcDynamic_ && !calcShared_)
        return PLN_ERROR(25, std::nullopt, nullptr, "No usage type to fetch specified.");
    Dictionary out;
    for (const auto& v : identifiers_.elements()) {
        if (!v.isString()) continue;
        if (auto r = gatherForIdentifier(v.stringValue())) out.set(v.stringValue(), *r);
    }
    return out.freeze();
}

std::optional<PLNValue> PLNDiskUsageGatherer::gatherForIdentifier(const std::string& identifier) {
    PLNIdentifierLock lock({identifier}, PLNIdentifierLock::kReading);
    // Sizes are taken only while no install or removal of the app runs.
    try {
        uint32_t mask = 0;
        if (calcStatic_) mask |= PLNContainerOptionBundles;
        if (calcDynamic_) mask |= PLNContainerOptionData;
        if (calcShared_) mask |= PLNContainerOptionGroups;
        auto all = PLNContainer::allContainersForIdentifier(identifier, mask);
        if (!all) {
            PLN_LOG(kErr, "Failed to get all containers for identifier {} : {}", identifier, all.error().description());
            return std::nullopt;
        }
        uint64_t st = 0, dy = 0, sh = 0;
        for (auto& c : *all) {
            if (std::dynamic_pointer_cast<PLNGroupContainer>(c) || c->contentClass() == 7) sh += c->diskUsage();
            else if (std::dynamic_pointer_cast<PLNBundleContainer>(c) || c->contentClass() % 2 == 1 || c->contentClass() == 8) st += c->diskUsage();
            else dy += c->diskUsage();
        }
        Dictionary r;
        if (calcStatic_) r.set("StaticDiskUsage", PLNValue(st));
        if (calcDynamic_) r.set("DynamicDiskUsage", PLNValue(dy));
        if (calcShared_) r.set("SharedDiskUsage", PLNValue(sh));
        return r.freeze();
    } catch (const std::exception& e) {
        PLN_LOG(kDebug, "Got an exception: {} : {}", e.what(), "(no call stack)");
        throw;
    }
}
