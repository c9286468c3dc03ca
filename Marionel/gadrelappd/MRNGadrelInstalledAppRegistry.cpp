#include "Marionel/gadrelappd/MRNGadrelInstalledAppRegistry.h"

#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/gadrelappd/MRNGadrelAppManager.h"
#include "kestros/install/AppInstallConduit.h"
#include "kestros/privacy/PrivacyConsent.h"

namespace marionel {

using kestros::plist::Value;

namespace {

MRNGadrelAppManager& manager() { return MRNGadrelAppManager::sharedInstance(); }

std::string text(const Value& v) { return v.isString() ? v.stringValue() : std::string(); }

// The conduit publishes its whole view at once: reading it never waits.
class PlatformConduitRegistrySource final : public MRNConduitRegistrySource {
public:
    std::optional<Value> installedGlances(std::chrono::nanoseconds) override {
        return kestros::install::AppInstallConduit::installedGlances();
    }
};

}  // namespace

void MRNGadrelInstalledAppRegistry::usePlatformServices() {
    static const auto conduit = std::make_shared<PlatformConduitRegistrySource>();
    manager().setConduitRegistrySource(conduit);
    manager().setPrivacyConsentReset([](const std::string& bundleIdentifier, const std::string& bundlePath) {
        return kestros::privacy::resetAllServices(bundleIdentifier, bundlePath);
    });
}

MRNGadrelInstalledAppRegistry::MRNGadrelInstalledAppRegistry(std::shared_ptr<MRNAppInstallReporting> installer,
                                                             std::weak_ptr<MRNExtensionHostControl> extensionHost) {
    if (installer) manager().setInstaller(installer);
    if (!extensionHost.expired()) manager().setExtensionHost(std::move(extensionHost));
}

void MRNGadrelInstalledAppRegistry::removeAllStateFromDefaultsIfNeeded() {
    MRNGadrelAppManager::removeAllStateFromDefaultsIfNeeded();
}

void MRNGadrelInstalledAppRegistry::updateMarionelPersistentDomain() { manager().updateMarionelPersistentDomain(); }

void MRNGadrelInstalledAppRegistry::applicationsWithBundleIDsWereInstalled(const std::vector<std::string>& bundleIDs) {
    auto& m = manager();
    m.applicationsWithBundlefIDsWereInstalled(m.identifiersConfirmedByWorkspace(bundleIDs, true));
}

void MRNGadrelInstalledAppRegistry::applicationsWithBundleIDsWereUninstalled(const std::vector<std::string>& bundleIDs) {
    auto& m = manager();
    m.applicationsWithBundlefIDsWereUninstalled(m.identifiersConfirmedByWorkspace(bundleIDs, false));
}

void MRNGadrelInstalledAppRegistry::vantleKitApplicationsChangedExternally() {
    manager().vantleKitApplicationsChangedExternally();
}

bool MRNGadrelInstalledAppRegistry::appWithIdentifierIsKnownVantleKitApp(const std::string& identifier) {
    return manager().appWithIdentifierIsKnownVantleKitApp(identifier);
}

void MRNGadrelInstalledAppRegistry::fetchInstalledApplicationsWithCompletion(std::function<void(const Value&)> completion) {
    manager().fetchInstalledApplicationsWithCompletion(completion);
}

namespace {

// An app-manager service client as the registry pushes install status to it.
class ApplicationManagerClient final : public MRNApplicationManagerClient {
public:
    explicit ApplicationManagerClient(std::shared_ptr<MRNGadrelApplicationManagerClientInterface> c) : client_(std::move(c)) {}
    void receiveData(const kestros::plist::Bytes& data) override { client_->receiveData(data); }

private:
    std::shared_ptr<MRNGadrelApplicationManagerClientInterface> client_;
};

}  // namespace

void MRNGadrelInstalledAppRegistry::addQPCConnection(std::shared_ptr<MRNGadrelApplicationManagerClientInterface> connection,
                                                     const std::string& identifier) {
    if (!connection) return;
    manager().addQPCConnection(std::make_shared<ApplicationManagerClient>(std::move(connection)), identifier);
}

void MRNGadrelInstalledAppRegistry::removeQPCConnection(const std::string& identifier) {
    manager().removeQPCConnection(identifier);
}

void MRNGadrelInstalledAppRegistry::fetchInstalledGlancesWithCompletion(std::function<void(const Value&)> completion) {
    manager().fetchInstalledGlancesWithCompletion(completion);
}

void MRNGadrelInstalledAppRegistry::fetchInstalledCustomLongLooksWithCompletion(std::function<void(const Value&)> completion) {
    manager().fetchInstalledCustomLongLooksWithCompletion(completion);
}

void MRNGadrelInstalledAppRegistry::fetchSupportedComplicationStyles(std::function<void(const Value&)> completion) {
    manager().fetchSupportedComplicationStyles(completion);
}

void MRNGadrelInstalledAppRegistry::setActiveComplications(const Value& complications) {
    manager().setActiveComplications(complications);
}

void MRNGadrelInstalledAppRegistry::activeComplicationsWithCompletion(std::function<void(const Value&)> completion) {
    manager().activeComplicationsWithCompletion(completion);
}

void MRNGadrelInstalledAppRegistry::vantleAppBundleIDForCompanionAppBundleID(
    const std::string& companionAppBundleID,
    std::function<void(const std::optional<std::string>&, const std::optional<kestros::Error>&)> completion) {
    manager().vantleAppBundleIDForCompanionAppBundleID(companionAppBundleID, completion);
}

void MRNGadrelInstalledAppRegistry::vantleAppBundleIDsForCompanionAppBundleIDs(
    const std::vector<std::string>& companionAppBundleIDs,
    std::function<void(const Value&, const std::optional<kestros::Error>&)> completion) {
    manager().vantleAppBundleIDsForCompanionAppBundleIDs(companionAppBundleIDs, completion);
}

void MRNGadrelInstalledAppRegistry::removeApplication(const Value& identifier, const Value& installerID) {
    if (text(identifier).empty()) return MRNLog(kMRNLogError, "removeApplication without an identifier; dropped");
    manager().removeApplication(identifier.stringValue(), text(installerID));
}

void MRNGadrelInstalledAppRegistry::updateProfilesWithCompletion(ProfilesCompletion completion) {
    manager().updateProfilesWithCompletion(completion);
}

bool MRNGadrelInstalledAppRegistry::installProfile(const Value& command, std::optional<kestros::Error>* error) {
    return manager().installProfile(command, error);
}

bool MRNGadrelInstalledAppRegistry::removeProfile(const Value& command, std::optional<kestros::Error>* error) {
    return manager().removeProfile(command, error);
}

Value MRNGadrelInstalledAppRegistry::fetchProfilesWithID(const Value& command) {
    return manager().fetchProfilesWithID(command).value_or(Value());
}

Value MRNGadrelInstalledAppRegistry::fetchProfiles() { return manager().fetchProfiles().value_or(Value()); }

void MRNGadrelInstalledAppRegistry::updatePreferencesForApplicationWithIdentifier(const Value& identifier,
                                                                                  const Value& preferences) {
    if (text(identifier).empty()) return MRNLog(kMRNLogError, "Preferences without an app identifier; dropped");
    manager().updatePreferencesForApplicationWithIdentifier(identifier.stringValue(), preferences);
}

void MRNGadrelInstalledAppRegistry::updateMelodelMetadata(const Value& metadata, const Value& identifier) {
    if (!metadata.isData() || text(identifier).empty())
        return MRNLog(kMRNLogError, "Store metadata without data or an app identifier; dropped");
    manager().updateMelodelMetadata(metadata.dataValue(), identifier.stringValue());
}

void MRNGadrelInstalledAppRegistry::migrateNecessaryMelodelMetadataFromCompanion() {
    manager().migrateNecessaryMelodelMetadataFromCompanion();
}

}  // namespace marionel
