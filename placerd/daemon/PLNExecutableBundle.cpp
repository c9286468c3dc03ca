#include "placerd/daemon/PLNExecutableBundle.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "kestros/bundle/Bundle.h"
#include "kestros/bundle/ContainerManager.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "placerd/daemon/PLNContainer.h"
#include "placerd/daemon/PLNDataContainer.h"
#include "placerd/daemon/PLNEntitlements.h"
#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"
#include "placerd/daemon/PLNPluginKitPluginBundle.h"
#include "placerd/daemon/PLNSignatureAgnosticHasher.h"

using kestros::log::kDebug;
using kestros::log::kErr;
using kestros::log::kNotice;
namespace kb = kestros::bundle;

bool PLNAdhocSigningAllowedByDevice() { return kestros::device::isInternalBuild(); }

bool PLNAdhocSigningAllowedByBootArguments() {
    return kestros::device::bootArgs().find("adhoc_signing_allowed=1") != std::string::npos;
}

template <class T>
Result<std::shared_ptr<T>> PLNExecutableBundle::bundleWithExtensionInContainer(const std::string& extension,
                                                                              const std::shared_ptr<PLNBundleContainer>& c) {
    auto b = PLNBundle::bundleWithExtension<T>(extension, c->containerURL());
    if (b) (*b)->setBundleContainer(c);
    return b;
}
template Result<std::shared_ptr<PLNExecutableBundle>> PLNExecutableBundle::bundleWithExtensionInContainer<PLNExecutableBundle>(
    const std::string&, const std::shared_ptr<PLNBundleContainer>&);

std::optional<std::string> PLNExecutableBundle::executableName() {
    auto s = infoPlistSubset();
    return s ? s->getString("CFBundleExecutable") : std::nullopt;
}

fs::path PLNExecutableBundle::executableURL() {
    auto n = executableName();
    return n ? bundleURL() / *n : fs::path();
}

Status PLNExecutableBundle::validate() {
    if (auto st = PLNBundle::validate(); !st) return st;
    auto name = executableName();
    if (!name || name->empty() || !PLNFileManager::defaultManager().realPathForURL(executableURL(), bundleURL()))
        return PLN_ERROR(11, std::nullopt, "MissingBundleExecutable",
                         "Bundle at path {} has missing or invalid CFBundleExecutable in its Info.plist", bundleURL().string());
    return {};
}

bool PLNExecutableBundle::isPlaceholder() { return PLNFileManager::defaultManager().bundleAtURLIsPlaceholder(bundleURL()); }
Result<uint64_t> PLNExecutableBundle::orlInstallType() { return PLNFileManager::defaultManager().installTypeForBundle(bundleURL()); }
Status PLNExecutableBundle::setORLInstallType(uint64_t t) { return PLNFileManager::defaultManager().setInstallType(t, bundleURL()); }
uint32_t PLNExecutableBundle::maxLinkedSDKVersion() { return PLNMaxLinkedSDKVersion(executableURL()); }

std::optional<std::vector<std::string>> PLNExecutableBundle::vpnPluginIdentifiers() {
    auto s = infoPlistSubset();
    if (!s) return std::nullopt;
    for (const char* key : {"VPNPlugin", "UIVPNPlugin"})
        if (auto a = PLNArrayOfClass(s->get(key), kestros::plist::Type::String)) {
            std::vector<std::string> out;
            for (const auto& e : a->elements()) out.push_back(e.stringValue());
            return out;
        }
    return std::nullopt;
}

bool PLNExecutableBundle::needsDataContainer() {
    auto info = codeSigningInfo(false, false);
    std::shared_ptr<PLNCodeSigningInfo> csi = info ? *info : nullptr;
    const int32_t t = bundleType();
    if (t == PLNBundleTypeFramework || t == PLNBundleTypeQPCService) return false;
    std::optional<PLNValue> ents = csi ? csi->entitlements() : std::nullopt;
    if (PLNHasNoContainerEntitlement(ents)) return false;
    if (t == PLNBundleTypeVPNPlugin || t == PLNBundleTypeUserApp || t == PLNBundleTypeAppExtension) return true;
    if (!csi) {
        PLN_LOG(kErr, "Code signature not verifiable so we don't have entitlements for this non-user app, which means we "
                      "can't determine if it needs a container.");
        return false;
    }
    if (t == PLNBundleTypeSystemApp || t == PLNBundleTypeInternalApp || t == PLNBundleTypeBasilaneApp)
        return PLNHasContainerRequiredEntitlement(ents);
    return false;
}

bool PLNExecutableBundle::useInternalValidation() {
    auto& c = PLNGlobalConfiguration::sharedInstance();
    const std::string parent = bundleParentDirectoryURL().string();
    auto prefixed = [&](const fs::path& p) { return parent.starts_with(p.string()); };
    switch (bundleType()) {
        case 1: return parent == c.systemAppsDirectory().string();
        case 2: return parent == c.internalAppsDirectory().string();
        case 3: return parent == c.developerAppsDirectory().string() || prefixed(c.factoryMountDirectory());
        case 5: return parent == c.basilaneDirectory().string();
        case 8:
            for (const auto& d : c.allFrameworksDirectories())
                if (prefixed(d)) return true;
            return prefixed(c.systemAppsDirectory()) || prefixed(c.basilaneDirectory()) ||
                   prefixed(c.developerAppsDirectory()) || prefixed(c.factoryMountDirectory()) ||
                   prefixed(c.internalAppsDirectory());
        case 9:
            for (const auto& d : c.allFrameworksDirectories())
                if (prefixed(d)) return true;
            return false;
        default: return false;
    }
}

Result<std::shared_ptr<PLNCodeSigningInfo>> PLNExecutableBundle::codeSigningInfo(bool validatingResources, bool ignoringCache) {
    if (state_ == PLNSigningPlaceholder || state_ == PLNSigningVerified) {
        PLN_LOG(kDebug, "Returning previously obtained code signing info for {}", description());
        return codeSigningInfo_;
    }
    if (state_ == PLNSigningFailed || state_ == PLNSigningIdentifierMismatch) return *codeSigningInfoError_;
    // A staged bundle is never judged by what was cached for its identifier.
    if (!ignoringCache && !staged_)
        if (auto cached = codeSigningInfoFromKSL()) {
            codeSigningInfo_ = cached;
            state_ = PLNSigningFromCache;
            PLN_LOG(kDebug, "Returning cached code signing info for {}", description());
            return cached;
        }
    const bool internal = useInternalValidation();
    PLN_LOG(kDebug, "{} internal validation for {}", internal ? "Using" : "NOT using", description());
    if (internal && bundleType() == PLNBundleTypeFramework &&
        PLNFileManager::defaultManager().itemDoesNotExistAtURL(executableURL())) {
        state_ = PLNSigningMissingFrameworkExecutable;
        return PLNErrorWithDomainCode(PLN_FUNCTION, __LINE__, PLNInstallerErrorDomain, 71,
                                      "Built in framework is expectedly missing its bundle executable.");
    }
    if (isPlaceholder()) {
        state_ = PLNSigningPlaceholder;
        codeSigningInfo_ = std::make_shared<PLNCodeSigningInfo>("Unsigned Placeholder", identifier().value_or(""),
                                                                PLNCopyPlaceholderEntitlements(bundleURL()));
        return codeSigningInfo_;
    }
    auto verifier = PLNCodeSigningVerifier::codeSigningVerifierForBundle(
        std::static_pointer_cast<PLNExecutableBundle>(shared_from_this()));
    if (!verifier) return PLN_ERROR(4, std::nullopt, nullptr, "Failed to create verifier for executable {}", executableURL().string());
    if (validatingResources) verifier->setValidateResources(true);
    if (internal || PLNAdhocSigningAllowedByDevice()) {
        verifier->setAllowAdhocSigning(true);
    } else if (PLNAdhocSigningAllowedByBootArguments()) {
        PLN_LOG(kNotice, "Allowing possibly ad-hoc signed binary at path {}", executableURL().string());
        verifier->setAllowAdhocSigning(true);
    }
    if (auto st = verifier->validateWithError(); !st) {
        state_ = PLNSigningFailed;
        codeSigningInfoError_ = st.error();
        return st.error();
    }
    auto info = verifier->signingInfo();
    const std::string id = identifier().value_or("");
    if (info->codeInfoIdentifier() == id) {
        state_ = PLNSigningVerified;
        codeSigningInfo_ = info;
        return info;
    }
    state_ = PLNSigningIdentifierMismatch;
    codeSigningInfoError_ = PLN_ERROR(77, std::nullopt, "MismatchedBundleIDSigningIdentifier",
                                      "Code signing identifier ({}) does not match bundle identifier ({}) for {}",
                                      info->codeInfoIdentifier(), id, bundleURL().string());
    // Code signed under another identifier must not run, installed or not. The link itself is
    // changed, never what it points at.
    const fs::path exe = executableURL();
    if (::fchmodat(AT_FDCWD, exe.c_str(), 0644, AT_SYMLINK_NOFOLLOW) != 0)
        PLN_LOG(kErr, "Failed to remove execute permissions from bundle executable at {} : {}", exe.string(), strerror(errno));
    return *codeSigningInfoError_;
}

static bool storesSigningInfo(int32_t t) { return (t >= 1 && t <= 6) || t == 8; }

Status PLNExecutableBundle::updateKSLWithCodeSigningInfo() {
    if (state_ != PLNSigningPlaceholder && state_ != PLNSigningVerified) {
        PLN_LOG(kErr, "Not pushing signing info to KSL because state was {}", state_);
        return {};
    }
    if (!storesSigningInfo(bundleType())) return {};
    kestros::plist::Dictionary options;
    options.set(PLNDataContainerClassKey, PLNValue(dataContainerContentClass()));
    if (auto* p = dynamic_cast<PLNPluginKitPluginBundle*>(this)) options.set(PLNKasselorParentBundleIDKey, PLNValue(p->parentBundleID()));
    if (state_ == PLNSigningPlaceholder) options.set(PLNPlaceholderEntitlementsKey, PLNValue(true));
    const std::string id = identifier().value_or("");
    PLN_LOG(kDebug, "Updating KSL with signing info for {} : {}; options {}", id, codeSigningInfo_->toValue().description(),
            options.freeze().description());
    if (auto st = kb::ContainerManager::shared().setCodeSigningInfo(id, codeSigningInfo_->toValue(), options.freeze()); !st)
        return PLN_ERROR(110, st.error(), nullptr, "Failed to set code signing info with KSL for {}, isPlaceholder: {}", id,
                         state_ == PLNSigningPlaceholder ? 'Y' : 'N');
    return {};
}

std::shared_ptr<PLNCodeSigningInfo> PLNExecutableBundle::codeSigningInfoFromKSL() {
    if (!storesSigningInfo(bundleType())) return nullptr;
    const std::string id = identifier().value_or("");
    auto v = kb::ContainerManager::shared().codeSigningInfo(id);
    if (!v) {
        if (!v.error().is(kb::kContainerErrorDomain, kb::kNoSuchContainer))
            PLN_LOG(kErr, "Failed to get code signing info for {}: {}", id, v.error().code());
        return nullptr;
    }
    if (!v->isDictionary()) {
        PLN_LOG(kErr, "Got non-dictionary response from KSL: {}", v->description());
        return nullptr;
    }
    return PLNCodeSigningInfo::fromValue(*v);
}

Status PLNExecutableBundle::checkIdentifierForConflict(const std::string& id, int cls, const char* label) {
    auto found = kb::ContainerManager::shared().lookup(kb::ContentClass(cls), id);
    if (found)
        return PLN_ERROR(81, std::nullopt, "BundleIDConflictWithOtherIdentifier",
                         "{} with identifier {} is already installed, so we can't install {} with that same identifier.",
                         label, id, bundleTypeDescription());
    if (found.error().is(kb::kContainerErrorDomain, kb::kNoSuchContainer)) return {};
    return PLN_ERROR(4, found.error(), nullptr, "Unable to check if {} with bundle identifier {} is already installed.", label, id);
}

Status PLNExecutableBundle::hasNoConflictWithNonContainerizedSystemApp(const std::string& id) {
    if (PLNGlobalConfiguration::sharedInstance().builtInApplicationBundleIDs().count(id))
        return PLN_ERROR(81, std::nullopt, "BundleIDConflictWithOtherIdentifier",
                         "{} with identifier {} is already installed, so we can't install {} with that same identifier.",
                         "App", id, bundleTypeDescription());
    return {};
}

Status PLNExecutableBundle::hasNoConflictsWithOtherInstalledEntities(const std::shared_ptr<PLNCodeSigningInfo>& info) {
    std::vector<std::string> ids{identifier().value_or("")};
    if (info && !info->codeInfoIdentifier().empty()) ids.push_back(info->codeInfoIdentifier());
    // Each check looks at both identifiers before the next check runs.
    auto containers = [&](int cls, const char* label) -> Status {
        for (const auto& id : ids) KESTROS_RETURN_IF_ERROR(checkIdentifierForConflict(id, cls, label));
        return {};
    };
    auto builtIn = [&]() -> Status {
        for (const auto& id : ids) KESTROS_RETURN_IF_ERROR(hasNoConflictWithNonContainerizedSystemApp(id));
        return {};
    };
    switch (bundleType()) {
        case 1: case 2: case 3: case 4:
            KESTROS_RETURN_IF_ERROR(containers(6, "VPN Plugin"));
            return containers(4, "App Extension");
        case 6:
            KESTROS_RETURN_IF_ERROR(containers(2, "App"));
            KESTROS_RETURN_IF_ERROR(containers(4, "App Extension"));
            return builtIn();
        case 8:
            KESTROS_RETURN_IF_ERROR(containers(2, "App"));
            KESTROS_RETURN_IF_ERROR(containers(6, "VPN plugin"));
            return builtIn();
        case 9: case 10: return {};
        default: return PLN_ERROR(4, std::nullopt, nullptr, "Don't know how to check bundle {} for conflicts.", description());
    }
}

int PLNExecutableBundle::dataContainerContentClass() {
    switch (bundleType()) {
        case 1: case 2: case 3: case 4: case 5: return 2;
        case 6: return 6;
        case 8: return 4;
        default: return 0;
    }
}

Result<std::shared_ptr<PLNDataContainer>> PLNExecutableBundle::dataContainer() {
    return dataContainerCreatingIfNeeded(false, false, false, nullptr);
}

Result<std::shared_ptr<PLNDataContainer>> PLNExecutableBundle::dataContainerCreatingIfNeeded(bool create, bool makeLive, bool* created) {
    return dataContainerCreatingIfNeeded(create, makeLive, true, created);
}

Result<std::shared_ptr<PLNDataContainer>> PLNExecutableBundle::dataContainerCreatingIfNeeded(bool create, bool makeLive, bool check,
                                                                                           bool* created) {
    if (check && !needsDataContainer())
        return PLN_ERROR(4, std::nullopt, nullptr, "Asked for data container for {} but none is needed.", bundleURL().string());
    bool made = false;
    auto self = std::static_pointer_cast<PLNExecutableBundle>(shared_from_this());
    Result<std::shared_ptr<PLNDataContainer>> c =
        usesPluginDataContainer()
            ? [&]() -> Result<std::shared_ptr<PLNDataContainer>> {
                  auto p = PLNPluginDataContainer::pluginDataContainerWithIdentifier(identifier().value_or(""), create, &made);
                  if (!p) return p.error();
                  return std::shared_ptr<PLNDataContainer>(*p);
              }()
            : PLNDataContainer::dataContainerForExecutableBundle(self, create, false, &made);
    if (created) *created = made;
    if (!c) {
        if (!create && c.error().is(kb::kContainerErrorDomain, kb::kNoSuchContainer)) return c.error();
        PLN_LOG(kErr, "Failed to get data container for identifier {} : {}", identifier().value_or(""), c.error().description());
        return c.error();
    }
    if (create && makeLive) {
        if (auto st = (*c)->makeContainerLive(); !st) {
            PLN_LOG(kErr, "Failed to make new data container for app/vpnplugin {} live: {}", identifier().value_or(""),
                    st.error().description());
            // Only what this call made is thrown away: a container found here (a safe harbor
            // kept from an uninstall) holds the user's data.
            if (!made) return st.error();
            auto doomed = (*c)->container();
            std::string id = identifier().value_or("");
            kb::ContainerManager::shared().destroy(doomed, [id](std::optional<Error> e) {
                if (e) PLNLog(kErr, "PLNExecutableBundle::dataContainerCreatingIfNeeded",
                              fmt::format("Failed to destroy aborted temp container for app/vpnplugin {} : {}", id, e->description()));
            });
            return st.error();
        }
    }
    return c;
}

std::shared_ptr<kb::Bundle> PLNExecutableBundle::cfBundleInstance() {
    std::lock_guard lock(lock_);
    return cfBundleInstance_;
}

std::shared_ptr<kb::Bundle> PLNExecutableBundle::resourceBundle() {
    std::lock_guard lock(lock_);
    if (!cfBundleInstance_) {
        // Made directly rather than opened: an opened bundle is the platform's shared object for
        // the path and would outlive this one with whatever it read first.
        PLNValue info = PLNValue::dictionary({});
        if (auto plist = PLNLoadInfoPlist(bundleURL(), std::nullopt); plist && plist->isDictionary()) info = *plist;
        cfBundleInstance_ = std::make_shared<kb::Bundle>(bundleURL(), std::move(info));
    }
    return cfBundleInstance_;
}

void PLNExecutableBundle::setCfBundleInstance(std::shared_ptr<kb::Bundle> b) {
    std::lock_guard lock(lock_);
    cfBundleInstance_ = std::move(b);
}

void PLNExecutableBundle::setBundleParentDirectoryURL(const fs::path& url) {
    std::lock_guard lock(lock_);
    PLNBundle::setBundleParentDirectoryURL(url);
    // The platform object is bound to the old path; the next lookup makes one for the new place.
    if (cfBundleInstance_ && cfBundleInstance_->bundlePath() != bundleURL()) cfBundleInstance_.reset();
}

bool PLNExecutableBundle::hasResource(const std::string& name, const std::string& extension) {
    std::lock_guard lock(lock_);
    return resourceBundle()->pathForResource(name, extension).has_value();
}

std::string PLNExecutableBundle::vantleKitVersion() {
    auto plugins = pluginKitBundles();
    if (plugins)
        for (auto& p : *plugins)
            if (p->isVantleKitExtension()) return "2.0";
    return "1.0";
}

Result<std::shared_ptr<PLNExecutableBundle>> PLNExecutableBundle::vantleKitV1AppBundle() {
    auto plugins = pluginKitBundles();
    if (!plugins) return plugins.error();
    for (auto& p : *plugins)
        if (p->isVantleKitExtension()) return p->vantleKitAppBundle();
    return PLNErrorWithDomainCode(PLN_FUNCTION, __LINE__, PLNInstallerErrorDomain, 85,
                                  fmt::format("No VantleKit 1.0 app bundle found for app {}", identifier().value_or("")));
}

Result<std::shared_ptr<PLNExecutableBundle>> PLNExecutableBundle::vantleKitV2AppBundle() {
    const fs::path dir = bundleURL() / "Vantle";
    const std::string none = fmt::format("No VantleKit 2.0 app bundle found for app {}", identifier().value_or(""));
    auto items = PLNFileManager::defaultManager().urlsForItemsInDirectoryAtURL(dir, true);
    if (!items) {
        if (items.error().isPosix(ENOENT) || items.error().isPosix(ENOTDIR))
            return PLNErrorWithDomainCode(PLN_FUNCTION, __LINE__, PLNInstallerErrorDomain, 85, none);
        return PLN_ERROR(92, items.error(), "InvalidVantleKitApp", "Could not get contents of directory at {}", dir.string());
    }
    std::shared_ptr<PLNExecutableBundle> found;
    for (const auto& item : *items) {
        if (item.extension() != ".app") continue;
        if (found)
            return PLN_ERROR(91, std::nullopt, "MultipleVantleKitTwoApps", "Found VantleKit 2.0 app named {} when we already found {}",
                             item.filename().string(), found->bundleName());
        auto b = PLNBundle::bundleForURL<PLNExecutableBundle>(item);
        if (!b) return PLN_ERROR(92, b.error(), "InvalidVantleKitApp", "Could not create bundle for vantlekit app at {}", item.string());
        found = *b;
    }
    if (!found) return PLNErrorWithDomainCode(PLN_FUNCTION, __LINE__, PLNInstallerErrorDomain, 85, none);
    return found;
}

const std::set<std::string>& PLNVantleKitAllowedInfoPlistKeys(int version) {
    static const auto* v1 = new std::set<std::string>{
        "CFBundleDevelopmentRegion", "CFBundleExecutable", "CFBundleIcons", "CFBundlePrimaryIcon", "CFBundleIconFiles",
        "UIPrerenderedIcon", "CFBundleIdentifier", "CFBundleInfoDictionaryVersion", "CFBundleName", "CFBundleDisplayName",
        "CFBundlePackageType", "CFBundleShortVersionString", "CFBundleSignature", "CFBundleVersion", "SUICApplicationColors",
        "SUICApplicationPrimaryColor", "PrincipalClass", "UIApplicationDelegateClass", "UISupportedInterfaceOrientations",
        "NSTrailmarkTypes", "UIAppFonts", "UILaunchImages", "UILaunchImageSize", "UILaunchImageMinimumOSVersion",
        "UILaunchImageName", "VNKCompanionAppBundleIdentifier", "VNKVantleKitApp", "BuildMachineOSBuild",
        "CFBundleInfoPlistURL", "CFBundleResourceSpecification", "CFBundleNumericVersion", "CFBundleSupportedPlatforms",
        "DTCompiler", "DTPlatformBuild", "DTPlatformName", "DTPlatformVersion", "DTSDKBuild", "DTSDKName", "DTKodra",
        "DTKodraBuild", "MinimumOSVersion", "UIDeviceFamily"};
    static const auto* v2 = [] {
        auto* s = new std::set<std::string>(*v1);
        s->insert({"CFBundleLocalizations", "UIBackgroundModes", "UIRequiredDeviceCapabilities"});
        return s;
    }();
    return version == 1 ? *v1 : *v2;
}

Status PLNExecutableBundle::hasOnlyAllowedVantleKitAppInfoPlistKeysForVantleKitVersion(int version) {
    if (version != 1 && version != 2) {
        PLN_LOG(kErr, "invalid VantleKit version {}", version);
        abort();
    }
    auto info = PLNLoadInfoPlist(bundleURL(), std::nullopt);
    if (!info) return {};
    const auto& allowed = PLNVantleKitAllowedInfoPlistKeys(version);
    for (const auto& [key, value] : info->entries())
        if (!allowed.count(key))
            return PLN_ERROR(99, std::nullopt, "VantleKitAppIllegalInfoPlistKey", "VantleKit v{} app has disallowed Info.plist key: {}",
                             version, key);
    return {};
}
