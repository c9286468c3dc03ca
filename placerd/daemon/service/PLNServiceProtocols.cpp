#include "placerd/daemon/service/PLNServiceProtocols.h"

namespace qpc = kestros::qpc;
using kestros::plist::Dictionary;

std::shared_ptr<const qpc::Interface<PlacerixInstallerProtocol>> PLNInstallerInterface() {
    using P = PlacerixInstallerProtocol;
    static const auto* i = new std::shared_ptr<const qpc::Interface<P>>(qpc::makeInterface<P>(
        "PlacerixInstallerProtocol",
        qpc::method<&P::installPath>("installPath:withOptions:completion:"),
        qpc::method<&P::uninstallIdentifiers>("uninstallIdentifiers:withOptions:completion:"),
        qpc::method<&P::lookupUninstalled>("lookupUninstalledWithOptions:completion:"),
        qpc::method<&P::clearUninstalledIdentifiers>("clearUninstalledIdentifiers:withOptions:completion:"),
        qpc::method<&P::fetchInstalledDeveloperApps>("fetchInstalledDeveloperAppsWithMountPath:completion:"),
        qpc::method<&P::fetchInstalledApps>("fetchInstalledAppsWithOptions:completion:"),
        qpc::method<&P::fetchDiskUsage>("fetchDiskUsageForIdentifiers:withOptions:completion:"),
        qpc::method<&P::processRestoredContainer>("processRestoredContainerWithIdentifier:ofType:options:completion:"),
        qpc::method<&P::registerSafeHarbor>("registerSafeHarborAtPath:forIdentifier:ofType:withOptions:completion:"),
        qpc::method<&P::removeSafeHarbor>("removeSafeHarborForIdentifier:ofType:withOptions:completion:"),
        qpc::method<&P::listSafeHarbors>("listSafeHarborsOfType:withOptions:completion:"),
        qpc::method<&P::checkCapabilities>("checkCapabilities:withOptions:completion:"),
        qpc::method<&P::updateAppDataProtection>("updateAppDataProtectionWithOptions:completion:"),
        qpc::method<&P::snapshotVNKApp>("snapshotVNKAppInCompanionAppID:toURL:options:completion:")));
    return *i;
}

std::shared_ptr<const qpc::Interface<PlacerixInstallerDelegateProtocol>> PLNInstallerDelegateInterface() {
    using P = PlacerixInstallerDelegateProtocol;
    static const auto* i = new std::shared_ptr<const qpc::Interface<P>>(
        qpc::makeInterface<P>("PlacerixInstallerDelegateProtocol", qpc::method<&P::reportProgress>("reportProgress:")));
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

namespace {
PLNValue infoValue(const Error::InfoValue& v) {
    return std::visit([](const auto& x) { return PLNValue(x); }, v);
}
}  // namespace

PLNValue PLNErrorToValue(const std::optional<Error>& error) {
    if (!error) return PLNValue::null();
    Dictionary info;
    for (const auto& [k, v] : error->userInfo()) info.set(k, infoValue(v));
    Dictionary d;
    d.set("Domain", PLNValue(error->domain()));
    d.set("Code", PLNValue(int64_t(error->code())));
    d.set("UserInfo", info.freeze());
    if (error->underlying()) d.set("UnderlyingError", PLNErrorToValue(*error->underlying()));
    return d.freeze();
}

std::optional<Error> PLNErrorFromValue(const PLNValue& value) {
    if (!value.isDictionary()) return std::nullopt;
    auto domain = value.getString("Domain");
    auto code = value.getInt("Code");
    if (!domain || !code) return Error(PLNInstallerErrorDomain, 4, "Malformed error from peer");
    Error::UserInfo info;
    std::string description;
    if (auto d = value.getDictionary("UserInfo")) {
        for (const auto& [k, v] : d->entries()) {
            if (v.isString()) info[k] = v.stringValue();
            else if (v.isBool()) info[k] = v.boolValue();
            else if (v.isNumber() && (v.numberKind() == kestros::plist::NumberKind::Double ||
                                      v.numberKind() == kestros::plist::NumberKind::Float))
                info[k] = v.asDouble();
            else if (v.isNumber()) info[k] = v.asInt64();
        }
        description = d->getString(Error::kLocalizedDescriptionKey).value_or("");
    }
    Error e(*domain, *code, description, info);
    if (const PLNValue* u = value.get("UnderlyingError"))
        if (auto ue = PLNErrorFromValue(*u)) e.setUnderlying(*ue);
    return e;
}

std::string PLNFileURLString(const fs::path& path) { return "file://" + path.string(); }

std::optional<fs::path> PLNPathFromFileURL(const PLNValue& value) {
    if (!value.isString()) return std::nullopt;
    const std::string& s = value.stringValue();
    if (s.rfind("file://", 0) != 0 || s.size() <= 7 || s[7] != '/') return std::nullopt;
    return fs::path(s.substr(7));
}
