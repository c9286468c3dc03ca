#pragma once

// What the app server asks of the installed-app registry (with its profile relay, per-app
// preferences and store metadata). The registry answers on queues of its own; the server does
// not assume the main queue for any completion.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Marionel/gadrelappd/MRNGadrelAppClientInterface.h"
#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace marionel {

// Shared by the registry and the server; defined here only, so both headers can meet in one file.
inline constexpr const char* kMRNComplicationVendorsDidChangeNotification = "MRNComplicationVendorsDidChangeNotification";
// The built-in apps whose phone side hears when their connection is invalidated.
inline constexpr const char* kMRNStocksAppIdentifier = "com.quillon.stocks.vantleapp";
inline constexpr const char* kMRNWeatherAppIdentifier = "com.quillon.weather.vantleapp";

class MRNGadrelInstalledAppRegistryInterface {
public:
    virtual ~MRNGadrelInstalledAppRegistryInterface() = default;

    // Start-up: drops what an earlier run left in the preference domain.
    virtual void removeAllStateFromDefaultsIfNeeded() = 0;
    // Start-up, while the app-install conduit is not in charge: the domain shared with the phone.
    virtual void updateMarionelPersistentDomain() = 0;

    // App registration events of the registration workspace (never for placeholders).
    virtual void applicationsWithBundleIDsWereInstalled(const std::vector<std::string>& bundleIDs) = 0;
    virtual void applicationsWithBundleIDsWereUninstalled(const std::vector<std::string>& bundleIDs) = 0;
    // The conduit changed the set of installed apps.
    virtual void vantleKitApplicationsChangedExternally() = 0;

    // Whether the identifier is an installed wrist app of the kit (the recovery from failed sends
    // ends only those). Called on the transport's send queue.
    virtual bool appWithIdentifierIsKnownVantleKitApp(const std::string& identifier) = 0;

    // The installed apps: a dictionary keyed by bundle identifier.
    virtual void fetchInstalledApplicationsWithCompletion(std::function<void(const kestros::plist::Value&)> completion) = 0;

    // The app-manager service's clients, each under the identifier it was added with; the
    // registry pushes install status to them.
    virtual void addQPCConnection(std::shared_ptr<MRNGadrelApplicationManagerClientInterface> connection,
                                  const std::string& identifier) = 0;
    virtual void removeQPCConnection(const std::string& identifier) = 0;
    // The app-manager service's queries. Lists and dictionaries as the registry keeps them.
    virtual void fetchInstalledGlancesWithCompletion(std::function<void(const kestros::plist::Value&)> completion) = 0;
    virtual void fetchInstalledCustomLongLooksWithCompletion(
        std::function<void(const kestros::plist::Value&)> completion) = 0;
    virtual void fetchSupportedComplicationStyles(std::function<void(const kestros::plist::Value&)> completion) = 0;
    // complications: a list.
    virtual void setActiveComplications(const kestros::plist::Value& complications) = 0;
    virtual void activeComplicationsWithCompletion(std::function<void(const kestros::plist::Value&)> completion) = 0;
    // The wrist app of a phone app: its identifier (none when there is none) or an error.
    virtual void vantleAppBundleIDForCompanionAppBundleID(
        const std::string& companionAppBundleID,
        std::function<void(const std::optional<std::string>&, const std::optional<kestros::Error>&)> completion) = 0;
    // Phone app identifier to wrist app identifier, for those that have one.
    virtual void vantleAppBundleIDsForCompanionAppBundleIDs(
        const std::vector<std::string>& companionAppBundleIDs,
        std::function<void(const kestros::plist::Value&, const std::optional<kestros::Error>&)> completion) = 0;

    // The phone's "-": the registry answers the phone itself.
    virtual void removeApplication(const kestros::plist::Value& identifier, const kestros::plist::Value& installerID) = 0;

    // Profiles: the installed (or changed) and the removed profile lists.
    using ProfilesCompletion = std::function<void(const kestros::plist::Value& installed, const kestros::plist::Value& removed)>;
    virtual void updateProfilesWithCompletion(ProfilesCompletion completion) = 0;
    virtual bool installProfile(const kestros::plist::Value& command, std::optional<kestros::Error>* error) = 0;
    virtual bool removeProfile(const kestros::plist::Value& command, std::optional<kestros::Error>* error) = 0;
    // The null value when there is no result.
    virtual kestros::plist::Value fetchProfilesWithID(const kestros::plist::Value& command) = 0;
    virtual kestros::plist::Value fetchProfiles() = 0;

    // Per-app preferences and store metadata.
    virtual void updatePreferencesForApplicationWithIdentifier(const kestros::plist::Value& identifier,
                                                               const kestros::plist::Value& preferences) = 0;
    virtual void updateMelodelMetadata(const kestros::plist::Value& metadata, const kestros::plist::Value& identifier) = 0;
    // Once per process, after the first unlock.
    virtual void migrateNecessaryMelodelMetadataFromCompanion() = 0;
};

}  // namespace marionel
