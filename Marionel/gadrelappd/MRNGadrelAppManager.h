#pragma once

// The daemon's registry of the installed wrist-kit apps, kept in step with the app-registration
// workspace, and the relays that act on installed apps for the phone: provisioning profiles,
// per-app preferences and store metadata.
//
// The registry lives in the daemon's domain "com.quillon.gadrelappd" under
// "MRNApplicationsDomain" unless the app-install conduit is in charge of installs; then it is
// read from the conduit and writes are dropped. Every read-modify-write holds the registry
// semaphore (at most 10 s; a stalled holder is logged and the operation goes on, and a
// semaphore that was not taken is never signalled).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Marionel/gadrelappd/MRNGadrelAppManagerCollaborators.h"
#include "Marionel/gadrelappd/MRNGadrelInstalledAppRegistryInterface.h"
#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/install/ApplicationWorkspace.h"
#include "kestros/plist/Value.h"

namespace kestros::install {
class ProvisioningProfile;
}

namespace marionel {

inline constexpr const char* kMRNApplicationsDomainKey = "MRNApplicationsDomain";
inline constexpr const char* kMRNProfilesDomainKey = "MRNProfilesDomain";
inline constexpr const char* kMRNAppStateOwnedBySystemKey = "appStateOwnedBySystem";
inline constexpr const char* kMRNActiveComplicationsDomain = "com.quillon.marionel.activeComplications";
inline constexpr const char* kMRNActiveComplicationsKey = "activeComplications";
inline constexpr const char* kMRNComplicationsDomain = "com.quillon.pelto-complications";
inline constexpr const char* kMRNApplicationsUpdatedNotification = "com.quillon.marionel.applications.updated";
inline constexpr const char* kMRNVantleKitExtensionPoint = "com.quillon.vantlekit";
// Under the daemon's home.
inline constexpr const char* kMRNProfilesStagingFolder = "Library/Caches/com.quillon.gadrelappd/profiles";

// Record keys.
inline constexpr const char* kMRNApplicationIdentifier = "MRNApplicationIdentifier";
inline constexpr const char* kMRNApplicationName = "MRNApplicationName";
inline constexpr const char* kMRNApplicationURL = "MRNApplicationURL";
inline constexpr const char* kMRNApplicationPath = "MRNApplicationPath";
inline constexpr const char* kMRNApplicationInstallStatus = "MRNApplicationInstallStatus";
inline constexpr const char* kMRNGlancePresent = "MRNGlancePresent";
inline constexpr const char* kMRNLongLookPresent = "MRNLongLookPresent";
inline constexpr const char* kMRNApplicationTeamID = "MRNApplicationTeamID";
inline constexpr const char* kMRNApplicationVersion = "MRNApplicationVersion";
inline constexpr const char* kVNKCompanionAppBundleIdentifier = "VNKCompanionAppBundleIdentifier";
inline constexpr const char* kVNKVantleKitVersion = "VNKVantleKitVersion";
inline constexpr const char* kMRNPluginBundleIdKey = "MRNPluginBundleIdKey";
inline constexpr const char* kQMXComplicationSupportedFamilies = "QMXComplicationSupportedFamilies";
inline constexpr const char* kQMXComplicationPrincipalClass = "QMXComplicationPrincipalClass";
inline constexpr const char* kMRNComplicationsExtensionBundleID = "MRNComplicationsExtensionBundleID";

class MRNGadrelAppManager {
public:
    using Value = kestros::plist::Value;
    using ProxyPtr = kestros::install::ApplicationProxyPtr;
    using DictionaryCompletion = std::function<void(const Value&)>;

    static MRNGadrelAppManager& sharedInstance();
    // At start, before the shared instance: clears the daemon's stored registry once the conduit
    // has taken over installs.
    static void removeAllStateFromDefaultsIfNeeded();

    // Collaborators (the app server sets them at start).
    void setInstaller(std::weak_ptr<MRNAppInstallReporting> installer);
    void setExtensionHost(std::weak_ptr<MRNExtensionHostControl> host);
    void setConduitRegistrySource(std::weak_ptr<MRNConduitRegistrySource> conduit);
    void setPrivacyConsentReset(MRNPrivacyConsentReset reset);
    // Null goes back to the platform's shared workspace.
    void setWorkspace(std::shared_ptr<kestros::install::ApplicationWorkspace> workspace);

    // Registry maintenance.
    Value marionelPersistentDomain();
    void setMarionelPersistentDomain(const Value& registry);
    void cleanupMarionelDomain();
    Value updatedMarionelPersistentDomain();
    void updateMarionelPersistentDomain();

    bool addApplicationFromAppProxy(const ProxyPtr& proxy);
    void deleteApplicationInfo(const std::string& identifier);
    std::optional<Value> getApplicationInfo(const std::string& identifier);
    std::optional<Value> applicationInfo(const std::string& identifier, const std::string& key);
    void updateApplicationInfo(const std::string& identifier, const std::string& key, const Value& data);
    // Fills record from the proxy; false when no record can be built.
    bool updateApplicationInfoWithApplicationProxy(kestros::plist::Dictionary& record, const ProxyPtr& proxy);
    static bool isApplicationInfoValid(const Value& record);

    // Workspace events.
    void applicationsWithBundlefIDsWereInstalled(const std::vector<std::string>& identifiers);
    void applicationsWithBundlefIDsWereUninstalled(const std::vector<std::string>& identifiers);
    // The workspace's events are open notifications any local process can post: in daemon mode
    // only identifiers the workspace confirms (installed for "registered", gone for
    // "unregistered") go on; the others are logged and dropped.
    std::vector<std::string> identifiersConfirmedByWorkspace(const std::vector<std::string>& identifiers,
                                                             bool registered) const;
    void applicationsWithAppProxiesWereInstalled(const std::vector<ProxyPtr>& proxies);
    void applicationsWithAppProxiesWillBeInstalled(const std::vector<ProxyPtr>& proxies);
    void updateGadrelApplications();
    void vantleKitApplicationsChangedExternally();

    // Queries (completions run on the caller's thread).
    void fetchInstalledApplicationsWithCompletion(const DictionaryCompletion& completion);
    void fetchInstalledGlancesWithCompletion(const DictionaryCompletion& completion);
    void fetchInstalledCustomLongLooksWithCompletion(const DictionaryCompletion& completion);
    void fetchSupportedComplicationStyles(const DictionaryCompletion& completion);
    void setActiveComplications(const Value& identifiers);
    void activeComplicationsWithCompletion(const std::function<void(const Value&)>& completion);
    void vantleAppBundleIDForCompanionAppBundleID(
        const std::string& companionIdentifier,
        const std::function<void(const std::optional<std::string>&, const std::optional<kestros::Error>&)>& completion);
    void vantleAppBundleIDsForCompanionAppBundleIDs(
        const std::vector<std::string>& companionIdentifiers,
        const std::function<void(const Value&, const std::optional<kestros::Error>&)>& completion);

    // Simple tests.
    bool appWithIdentifierIsKnownVantleKitApp(const std::string& identifier);
    bool newlyInstalledApplicationIsAVantleKitApplication(const std::string& identifier);
    static bool isGlanceAvailableInGadrelApplication(const std::filesystem::path& bundle);
    static bool isLongLookAvailableInGadrelApplication(const std::filesystem::path& bundle);
    bool isGlanceAvailableInGadrelApplicationWithIdentifier(const std::string& identifier);
    static std::optional<Value> extensionInfoPListInGadrelApplication(const std::filesystem::path& bundle);
    // The three complication keys, or an empty dictionary.
    static Value supportedComplicationsInfoInGadrelApplication(const std::filesystem::path& bundle);
    static std::optional<std::string> identifierForPluginProxy(const kestros::install::AppExtensionProxy& plugIn);

    // App-manager service clients and the installer's status messages.
    void addQPCConnection(std::shared_ptr<MRNApplicationManagerClient> connection, const std::string& identifier);
    void removeQPCConnection(const std::string& identifier);
    void sendStatusData(const kestros::plist::Bytes& data);

    void removeApplication(const std::string& identifier, const std::string& installerID);

    // Hooks.
    void performPreInstallActionsForApplicationWithIdentifier(const std::string& identifier);
    void performPostInstallActionsForApplicationWithIdentifier(const std::string& identifier);
    void performPreRemovalActionsForApplicationWithIdentifier(const std::string& identifier);
    void performPostRemovalActionsForApplicationWithIdentifier(const std::string& identifier);
    void stopUsingExtensionIfNecessaryForApplicationWithIdentifier(const std::string& identifier);
    void resetPrivexSettingsForAppliation(const ProxyPtr& proxy);

    // Provisioning profiles ("ipc", "rpc", "fpc", "fpi" and the platform's profile events).
    bool installProfile(const Value& command, std::optional<kestros::Error>* error);
    bool installProfileWithPath(const std::filesystem::path& file, std::optional<kestros::Error>* error);
    bool removeProfile(const Value& command, std::optional<kestros::Error>* error);
    std::optional<Value> fetchProfiles();
    std::optional<Value> fetchProfilesWithID(const Value& command);
    static std::optional<std::string> bundleIDFromApplicationID(const std::optional<std::string>& applicationID);
    // completion(installed, removed): UUID -> application identifier.
    void updateProfilesWithCompletion(const std::function<void(const Value&, const Value&)>& completion);

    // Per-app preferences ("uap") and store metadata ("sim").
    void updatePreferencesForApplicationWithIdentifier(const std::string& identifier, const Value& preferences);
    void setPreferencesForApplicationWithIdentifier(const std::string& identifier, const Value& preferences);
    void updateMelodelMetadata(const kestros::plist::Bytes& metadata, const std::string& identifier);
    void migrateNecessaryMelodelMetadataFromCompanion();
    void requestMelodelMetadataForApplicationID(const std::string& identifier);

    // Tests: the registry semaphore, to stall holders.
    kestros::dispatch::Semaphore& updateSemaphoreForTesting() { return updateSema_; }

private:
    friend class MRNRegistryHold;
    MRNGadrelAppManager();

    std::shared_ptr<kestros::install::ApplicationWorkspace> workspace() const;
    Value marionelPersistentDomainUnheld();
    Value updatedMarionelPersistentDomainHeld();
    void postComplicationChangedNotificationIfNecessary(const Value& record);
    void installer(const std::function<void(MRNAppInstallReporting&)>& f) const;
    void extensionHost(const std::function<void(MRNExtensionHostControl&)>& f) const;
    Value profileDescription(const kestros::install::ProvisioningProfile& profile, bool withEntitlements) const;

    kestros::dispatch::Semaphore updateSema_{1};
    kestros::dispatch::QueuePtr applicationManagerConnectionsQueue_;
    std::map<std::string, std::shared_ptr<MRNApplicationManagerClient>> applicationManagerConnections_;

    mutable std::mutex mutex_;  // the fields below
    std::optional<std::map<std::string, bool>> enabledComplicationsByAppIdentifier_;
    std::map<std::string, std::string> companionLookupCache_;
    bool stocksRebuilt_ = false;
    std::weak_ptr<MRNAppInstallReporting> installer_;
    std::weak_ptr<MRNExtensionHostControl> extensionHost_;
    std::weak_ptr<MRNConduitRegistrySource> conduit_;
    MRNPrivacyConsentReset privacyReset_;
    std::shared_ptr<kestros::install::ApplicationWorkspace> workspace_;
};

}  // namespace marionel
