#include "Marionel/gadrelappd/MRNGadrelInstalledAppRegistry.h"

#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/gadrelappd/MRNGadrelAppManager.h"

namespace marionel {

using kestros::plist::Value;

namespace {

MRNGadrelAppManager& manager() { return MRNGadrelAppManager::sharedInstance(); }

std::string text(const Value& v) { return v.isString() ? v.stringValue() : std::string(); }

}  // namespace

MRNGadrelInstalledAppRegistry::MRNGadrelInstalledAppRegistry(std::shared_ptr<MRNAppInstallReporting> installer) {
    if (installer) manager().setInstaller(installer);
}

void MRNGadrelInstalledAppRegistry::removeAllStateFromDefaultsIfNeeded() {
    MRNGadrelAppManager::removeAllStateFromDefaultsIfNeeded();
}

void MRNGadrelInstalledAppRegistry::updateMarionelPersistentDomain() { manager().updateMarionelPersistentDomain(); }

void MRNGadrelInstalledAppRegistry::applicationsWithBundleIDsWereInstalled(const std::vector<std::string>& bundleIDs) {
    manager().applicationsWithBundlefIDsWereInstalled(bundleIDs);
}

void MRNGadrelInstalledAppRegistry::applicationsWithBundleIDsWereUninstalled(const std::vector<std::string>& bundleIDs) {
    manager().applicationsWithBundlefIDsWereUninstalled(bundleIDs);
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
