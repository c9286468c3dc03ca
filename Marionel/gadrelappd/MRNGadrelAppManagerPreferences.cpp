// The registry's per-app data from the phone: preferences the wearer set for a wrist app, written
// into the app's shared group container, and the app's store metadata, attached through the
// registration workspace.

#include "Marionel/MarionelCommon/MRNError.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNTransport.h"
#include "Marionel/gadrelappd/MRNGadrelAppManager.h"
#include "Marionel/gadrelappd/MRNRegistryHold.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"

namespace marionel {

namespace fs = std::filesystem;
namespace kp = kestros::plist;
namespace ki = kestros::install;
using Value = kp::Value;

namespace {

constexpr int64_t kStoreMetadataRequestPriority = 200;

std::optional<fs::path> pathOfFileURL(const std::string& url) {
    static constexpr std::string_view kScheme = "file://";
    if (url.rfind(kScheme, 0) != 0) return std::nullopt;
    std::string p = url.substr(kScheme.size());
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty()) return std::nullopt;
    return fs::path(p);
}

}  // namespace

void MRNGadrelAppManager::updatePreferencesForApplicationWithIdentifier(const std::string& identifier,
                                                                        const Value& preferences) {
    if (!preferences.isDictionary() || preferences.size() == 0) return;
    auto proxy = workspace()->applicationProxyForIdentifier(identifier);
    if (!proxy || proxy->applicationType != ki::kApplicationTypeUser) {
        MRNLog(kMRNLogNotice, "Dropping preferences for {}: not a user app", identifier);
        return;
    }
    const ki::AppExtensionProxy* extension = nullptr;
    for (const auto& p : proxy->plugIns)
        if (p.extensionPoint == kMRNVantleKitExtensionPoint) {
            extension = &p;
            break;
        }
    if (!extension) {
        MRNLog(kMRNLogNotice, "Dropping preferences for {}: no kit extension", identifier);
        return;
    }
    // The container table has no order of its own: the first one the proxy lists counts.
    if (extension->groupContainers.empty() || extension->groupContainers.front().first.empty() ||
        extension->groupContainers.front().second.empty()) {
        MRNLog(kMRNLogNotice, "Dropping preferences for {}: no shared group container", identifier);
        return;
    }
    const auto& [group, folder] = extension->groupContainers.front();
    auto st = kestros::prefs::setContainerValues(preferences, group, folder);
    if (!st) MRNLog(kMRNLogError, "Could not write the preferences of {} to {}: {}", identifier, group,
                    st.error().description());
    kestros::prefs::synchronizeContainerDomain(group, folder);
}

void MRNGadrelAppManager::setPreferencesForApplicationWithIdentifier(const std::string& identifier,
                                                                     const Value& preferences) {
    auto record = getApplicationInfo(identifier);
    std::string name = record ? record->getString(kMRNApplicationName).value_or("") : std::string();
    auto proxy = workspace()->installedApplicationProxyForIdentifier(identifier);
    if (!proxy) {
        installer([&](MRNAppInstallReporting& i) {
            i.failedToInstallApplicationWithIdentifier(identifier, "unknown", name, MRNError::errorWithCode(22));
        });
        MRNLog(kMRNLogError, "Application not found after receiving settings from companion for app: {}", identifier);
        return;
    }
    bool recorded = addApplicationFromAppProxy(proxy);
    if (!record && !recorded) return;
    // An app first recorded just now: its name is the one the new record holds.
    if (name.empty())
        if (auto now = getApplicationInfo(identifier)) name = now->getString(kMRNApplicationName).value_or("");
    updatePreferencesForApplicationWithIdentifier(identifier, preferences);
    installer([&](MRNAppInstallReporting& i) {
        i.successfullyInstalledApplicationWithIdentifier(identifier, proxy->sourceAppIdentifier, name);
    });
    performPostInstallActionsForApplicationWithIdentifier(identifier);
}

void MRNGadrelAppManager::updateMelodelMetadata(const kp::Bytes& metadata, const std::string& identifier) {
    std::optional<fs::path> bundle;
    {
        MRNRegistryHold hold(*this, "updateMelodelMetadata");
        auto record = marionelPersistentDomainUnheld().getDictionary(identifier);
        if (auto url = record ? record->getString(kMRNApplicationURL) : std::nullopt) bundle = pathOfFileURL(*url);
    }
    MRNLog(kMRNLogNotice, "{} - application: {}", __func__, identifier);
    if (!bundle) {
        MRNLog(kMRNLogError, "installApplication, failed to create parallel placeholder for: {}", identifier);
        return;
    }
    auto ws = workspace();
    Value options = Value::dictionary({{ki::kPackageTypeKey, ki::kPackageTypeDeveloper},
                                       {ki::kInstallTypeKey, int64_t(2)},
                                       {ki::kStoreMetadataKey, Value::data(metadata)},
                                       {ki::kBundleIdentifierKey, identifier}});
    if (auto st = ws->installApplication(*bundle, options); !st) {
        MRNLog(kMRNLogError, "installApplication, failed to create parallel placeholder for: {}", identifier);
    } else {
        MRNLog(kMRNLogNotice, "installApplication, trying to remove parallel placeholder for: {}", identifier);
        // Only the placeholder beside the app may go; never the installed app itself.
        (void)ws->uninstallApplication(identifier,
                                       Value::dictionary({{ki::kParallelPlaceholderOnlyIfExistsKey, true}}));
    }
    auto proxy = ws->applicationProxyForIdentifier(identifier);
    if (!proxy || !proxy->storeMetadata)
        MRNLog(kMRNLogError, "Failed to add Melodel metadata to {}", identifier);
    else
        MRNLog(kMRNLogDebug, "The app now has Melodel metadata {}", Value::data(*proxy->storeMetadata).description());
}

void MRNGadrelAppManager::migrateNecessaryMelodelMetadataFromCompanion() {
    Value registry;
    {
        MRNRegistryHold hold(*this, "migrateNecessaryMelodelMetadataFromCompanion");
        registry = marionelPersistentDomainUnheld();
    }
    auto ws = workspace();
    for (const auto& [id, record] : registry.entries()) {
        if (id == kMRNActiveComplicationsKey) continue;
        auto proxy = ws->applicationProxyForIdentifier(id);
        if (!proxy || !proxy->fromStore || proxy->developerSigned) continue;
        if (proxy->storeMetadata) {
            MRNLog(kMRNLogNotice, "Melodel Metadata found for application: {}", id);
        } else {
            MRNLog(kMRNLogNotice, "Missing Melodel Metadata for application: {}", id);
            requestMelodelMetadataForApplicationID(id);
        }
    }
}

void MRNGadrelAppManager::requestMelodelMetadataForApplicationID(const std::string& identifier) {
    if (identifier.empty()) return;
    MRNLog(kMRNLogNotice, "{} - application: {}", __func__, identifier);
    auto bytes = kp::encodeBinary(Value::dictionary({{"c", "sri"}, {"i", identifier}}));
    if (!bytes) {
        MRNLog(kMRNLogError, "Could not serialize data for requesting Melodel data for {}, Error - {}", identifier,
               bytes.error().description());
        return;
    }
    static const auto kSystemInstaller = std::make_shared<std::string>("system");
    MRNTransport::sharedInstance()->sendData(
        *bytes, identifier, kStoreMetadataRequestPriority, kSystemInstaller,
        [identifier](const MRNTransportResult& result) {
            if (result.error)
                MRNLog(kMRNLogError, "{} - sendPlist for application {} failed, error : {}",
                       "requestMelodelMetadataForApplicationID", identifier, result.error->description());
        });
}

}  // namespace marionel
