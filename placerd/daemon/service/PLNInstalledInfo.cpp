#include "placerd/daemon/service/PLNInstalledInfo.h"

#include "kestros/log/Log.h"
#include "placerd/daemon/InstallationLocks.h"
#include "placerd/daemon/PLNEntitlements.h"

using kestros::plist::Dictionary;
using kestros::log::kErr;
using kestros::log::kWarning;

PLNInstalledInfoGatherer::PLNInstalledInfoGatherer(std::shared_ptr<PLNExecutableBundle> bundle,
                                                   std::shared_ptr<PLNBundleContainer> bundleContainer,
                                                   std::shared_ptr<PLNDataContainer> dataContainer, std::string pluginOwner)
    : bundle_(std::move(bundle)), bundleContainer_(std::move(bundleContainer)), dataContainer_(std::move(dataContainer)),
      pluginOwner_(std::move(pluginOwner)) {}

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

Result<PLNValue> PLNInstalledInfoGatherer::openrailDictionary() {
    Dictionary d;
    auto info = bundle_->codeSigningInfo(false, false);
    std::optional<PLNValue> ents;
    if (info) {
        ents = (*info)->entitlements();
        d.set("IsContainerized", PLNValue(bundle_->needsDataContainer()));
        d.set("HasAppGroupContainers", PLNValue(PLNHasApplicationGroupsEntitlement(ents)));
        d.set("HasSystemContainer", PLNValue(PLNHasSystemContainerEntitlement(ents)));
        d.set("HasSystemGroupContainers", PLNValue(PLNHasSystemGroupContainersEntitlement(ents)));
    } else if (!(info.error().is(PLNInstallerErrorDomain, 71) && bundle_->bundleType() == PLNBundleTypeFramework)) {
        PLN_LOG(kWarning, "Failed to validate binary at {}: {}. This binary may not work properly.",
                bundle_->bundleURL().string(), info.error().description());
    }
    auto id = bundle_->identifier();
    if (id) d.set("CFBundleIdentifier", PLNValue(*id));
    d.set("Path", PLNValue(bundle_->bundleURL().string()));
    auto type = applicationType(bundle_->bundleType());
    if (!type) return PLN_ERROR(4, std::nullopt, nullptr, "Unable to determine application type for {}", bundle_->bundleURL().string());
    d.set("ApplicationType", PLNValue(*type));
    if (*type == "User" && !dataContainer_ && !PLNHasNoContainerEntitlement(ents))
        return PLN_ERROR(4, std::nullopt, nullptr, "Discovered user app without data container {}", bundle_->bundleURL().string());
    if (*type == "User" && !bundleContainer_)
        return PLN_ERROR(4, std::nullopt, nullptr, "Discovered user app without bundle container {}", bundle_->bundleURL().string());
    if (info) {
        if (ents) d.set("Entitlements", *ents);
        if (!(*info)->signerIdentity().empty()) d.set("SignerIdentity", PLNValue((*info)->signerIdentity()));
        d.set("CodeInfoIdentifier", PLNValue((*info)->codeInfoIdentifier()));
    } else if (bundle_->codeSignatureVerificationState() == PLNSigningIdentifierMismatch) {
        d.set("IsNoLongerCompatible", PLNValue(true));
    } else if (bundle_->codeSignatureVerificationState() != PLNSigningPlaceholder && id) {
        d.set("CodeInfoIdentifier", PLNValue(*id));
    }
    if (!pluginOwner_.empty()) d.set("PluginOwnerBundleID", PLNValue(pluginOwner_));
    std::error_code ec;
    if (pluginOwner_.empty() && fs::exists(bundle_->bundleURL() / "Settings.bundle", ec)) d.set("HasSettingsBundle", PLNValue(true));
    if (bundleContainer_) {
        if (bundle_->isPlaceholder()) d.set("IsPlaceholder", PLNValue(true));
        if (bundle_->hasVantleGlance()) d.set("HasVantleGlance", PLNValue(true));
        if (bundle_->hasVantleCustomNotification()) d.set("HasCustomNotificationKey", PLNValue(true));
        if (auto v = bundle_->vantleKitVersion(); !v.empty()) d.set("VantleKitVersion", PLNValue(v));
        d.set("BundleContainer", PLNValue(bundleContainer_->containerURL().string()));
        fs::path parallel = bundleContainer_->containerURL() / "com.quillon.placerixation.placeholder";
        if (fs::exists(parallel, ec)) d.set("ParallelPlaceholderPath", PLNValue(parallel.string()));
        if (auto t = bundle_->orlInstallType()) d.set("ORLInstallType", PLNValue(uint64_t(*t)));
        int32_t bt = bundle_->bundleType();
        if (bt == PLNBundleTypeSystemApp || bt == PLNBundleTypeBasilaneApp) d.set("IsUpdatedSystemApp", PLNValue(true));
        uint64_t usage = bundleContainer_->diskUsage();
        if (auto vpns = bundle_->vpnPluginIdentifiers())
            for (const auto& v : *vpns)
                if (auto c = PLNBundleContainer::vpnPluginBundleContainerWithIdentifier(v, false, nullptr)) usage += (*c)->diskUsage();
        d.set("StaticDiskUsage", PLNValue(usage));
    }
    if (dataContainer_) {
        std::string home = dataContainer_->containerURL().string();
        d.set("Container", PLNValue(home));
        d.set("EnvironmentVariables", PLNValue::dictionary({{"HOME", PLNValue(home)},
                                                             {"CFFIXED_USER_HOME", PLNValue(home)},
                                                             {"TMPDIR", PLNValue((dataContainer_->containerURL() / "tmp").string())}}));
        if (id) {
            if (auto groups = PLNContainer::groupContainerIdentifiersForBundleId(*id); groups && !groups->empty()) {
                Dictionary g;
                for (const auto& gid : *groups)
                    if (auto c = PLNGroupContainer::groupContainerWithIdentifier(gid, true)) g.set(gid, PLNValue((*c)->containerURL().string()));
                d.set("GroupContainers", g.freeze());
            }
        }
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
    uint32_t mask = (calcStatic_ ? PLNContainerOptionBundles : 0) | (calcDynamic_ ? PLNContainerOptionData : 0) |
                    (calcShared_ ? PLNContainerOptionGroups : 0);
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
}
