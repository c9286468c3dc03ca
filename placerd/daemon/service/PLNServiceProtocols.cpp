#include "placerd/daemon/service/PLNServiceProtocols.h"

namespace qpc = kestros::qpc;
namespace wire = kestros::install::wire;
using kestros::plist::Dictionary;

std::shared_ptr<const qpc::Interface<PlacerixInstallerProtocol>> PLNInstallerInterface() {
    using P = PlacerixInstallerProtocol;
    static const auto* i = new std::shared_ptr<const qpc::Interface<P>>(qpc::makeInterface<P>(
        wire::kInstallerProtocol,
        qpc::method<&P::installPath>(wire::kInstall),
        qpc::method<&P::uninstallIdentifiers>(wire::kUninstall),
        qpc::method<&P::lookupUninstalled>(wire::kLookupUninstalled),
        qpc::method<&P::clearUninstalledIdentifiers>(wire::kClearUninstalled),
        qpc::method<&P::fetchInstalledDeveloperApps>(wire::kFetchDeveloperApps),
        qpc::method<&P::fetchInstalledApps>(wire::kFetchInstalledApps),
        qpc::method<&P::fetchDiskUsage>(wire::kFetchDiskUsage),
        qpc::method<&P::processRestoredContainer>(wire::kProcessRestoredContainer),
        qpc::method<&P::registerSafeHarbor>(wire::kRegisterSafeHarbor),
        qpc::method<&P::removeSafeHarbor>(wire::kRemoveSafeHarbor),
        qpc::method<&P::listSafeHarbors>(wire::kListSafeHarbors),
        qpc::method<&P::checkCapabilities>(wire::kCheckCapabilities),
        qpc::method<&P::updateAppDataProtection>(wire::kUpdateAppDataProtection),
        qpc::method<&P::snapshotVNKApp>(wire::kSnapshotVNKApp)));
    return *i;
}

std::shared_ptr<const qpc::Interface<PlacerixInstallerDelegateProtocol>> PLNInstallerDelegateInterface() {
    using P = PlacerixInstallerDelegateProtocol;
    static const auto* i = new std::shared_ptr<const qpc::Interface<P>>(
        qpc::makeInterface<P>(wire::kInstallerDelegateProtocol, qpc::method<&P::reportProgress>(wire::kReportProgress)));
    return *i;
}

std::shared_ptr<const qpc::Interface<PlaceronHelperServiceProtocol>> PLNHelperServiceInterface() {
    using P = PlaceronHelperServiceProtocol;
    static const auto* i = new std::shared_ptr<const qpc::Interface<P>>(qpc::makeInterface<P>(
        "PlaceronHelperServiceProtocol",
        qpc::method<&P::migrateMobileContent>("migrateMobileContentWithCompletion:"),
        qpc::method<&P::wipeStagingRoot>("wipeStagingRootWithCompletion:"),
        qpc::method<&P::installCarrierBundle>("installCarrierBundleAtURL:completion:"),
        qpc::method<&P::stageItem>("stageItemAtURL:completion:"),
        qpc::method<&P::createSafeHarbor>("createSafeHarborWithIdentifier:containerType:andMigrateDataFrom:completion:"),
        qpc::method<&P::createAppSnapshot>(
            "createAppSnapshotWithBundleID:snapshotToURL:onlyV1AppIfPresent:placeholderOnly:completion:")));
    return *i;
}

PLNValue PLNErrorToValue(const std::optional<Error>& error) { return wire::encodeError(error); }

std::optional<Error> PLNErrorFromValue(const PLNValue& value) { return wire::decodeError(value); }

std::string PLNFileURLString(const fs::path& path) { return wire::fileURLString(path); }

std::optional<fs::path> PLNPathFromFileURL(const PLNValue& value) { return wire::pathFromFileURL(value); }
