#pragma once

// The installed-app registry (MRNGadrelAppManager, one per process) as the app server asks for it:
// the server hands the phone's values on as they came, the registry takes texts and bytes, so a
// value of another type is logged and dropped here.

#include <memory>

#include "Marionel/gadrelappd/MRNGadrelAppManagerCollaborators.h"
#include "Marionel/gadrelappd/MRNGadrelInstalledAppRegistryInterface.h"

namespace marionel {

class MRNGadrelInstalledAppRegistry final : public MRNGadrelInstalledAppRegistryInterface {
public:
    // installer: what the registry reports installs and removals to; extensionHost: what it tells
    // about apps that come and go (none: each left as it is).
    explicit MRNGadrelInstalledAppRegistry(std::shared_ptr<MRNAppInstallReporting> installer = nullptr,
                                           std::weak_ptr<MRNExtensionHostControl> extensionHost = {});
    // The platform's services behind the registry: the app-install conduit's view (read while the
    // conduit is in charge) and the privacy-consent reset on removal.
    static void usePlatformServices();

    void removeAllStateFromDefaultsIfNeeded() override;
    void updateMarionelPersistentDomain() override;
    void applicationsWithBundleIDsWereInstalled(const std::vector<std::string>& bundleIDs) override;
    void applicationsWithBundleIDsWereUninstalled(const std::vector<std::string>& bundleIDs) override;
    void vantleKitApplicationsChangedExternally() override;
    bool appWithIdentifierIsKnownVantleKitApp(const std::string& identifier) override;
    void fetchInstalledApplicationsWithCompletion(std::function<void(const kestros::plist::Value&)> completion) override;
    void addQPCConnection(std::shared_ptr<MRNGadrelApplicationManagerClientInterface> connection,
                          const std::string& identifier) override;
    void removeQPCConnection(const std::string& identifier) override;
    void fetchInstalledGlancesWithCompletion(std::function<void(const kestros::plist::Value&)> completion) override;
    void fetchInstalledCustomLongLooksWithCompletion(std::function<void(const kestros::plist::Value&)> completion) override;
    void fetchSupportedComplicationStyles(std::function<void(const kestros::plist::Value&)> completion) override;
    void setActiveComplications(const kestros::plist::Value& complications) override;
    void activeComplicationsWithCompletion(std::function<void(const kestros::plist::Value&)> completion) override;
    void vantleAppBundleIDForCompanionAppBundleID(
        const std::string& companionAppBundleID,
        std::function<void(const std::optional<std::string>&, const std::optional<kestros::Error>&)> completion) override;
    void vantleAppBundleIDsForCompanionAppBundleIDs(
        const std::vector<std::string>& companionAppBundleIDs,
        std::function<void(const kestros::plist::Value&, const std::optional<kestros::Error>&)> completion) override;
    void removeApplication(const kestros::plist::Value& identifier, const kestros::plist::Value& installerID) override;
    void updateProfilesWithCompletion(ProfilesCompletion completion) override;
    bool installProfile(const kestros::plist::Value& command, std::optional<kestros::Error>* error) override;
    bool removeProfile(const kestros::plist::Value& command, std::optional<kestros::Error>* error) override;
    kestros::plist::Value fetchProfilesWithID(const kestros::plist::Value& command) override;
    kestros::plist::Value fetchProfiles() override;
    void updatePreferencesForApplicationWithIdentifier(const kestros::plist::Value& identifier,
                                                       const kestros::plist::Value& preferences) override;
    void updateMelodelMetadata(const kestros::plist::Value& metadata, const kestros::plist::Value& identifier) override;
    void migrateNecessaryMelodelMetadataFromCompanion() override;
};

}  // namespace marionel
