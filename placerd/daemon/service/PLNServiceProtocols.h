#pragma once

// The installation service's interfaces on the wire: what clients call on
// "com.quillon.mobile.placerd", the progress callback clients export, and what the daemon calls on
// the privileged helper service. Arguments a client sends travel as untyped property-list values,
// so that the daemon itself tests their types and answers a wrong one with code 25.
//
// Errors travel as dictionaries {"Domain", "Code", "UserInfo", "UnderlyingError"}; no error is the
// null value. File URLs travel as "file://" strings.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/install/InstallationWire.h"
#include "kestros/qpc/Interface.h"
#include "placerd/daemon/PLNErrors.h"

// The client side of this service is the platform's installation client: both read the names,
// selectors and keys of kestros::install::wire.
inline constexpr const char* PLNServiceName = kestros::install::wire::kServiceName;
inline constexpr const char* PLNHelperServiceName = "com.quillon.PlaceronHelperService";
inline constexpr const char* PLNAllowedSPIEntitlement = kestros::install::wire::kAllowedSPIEntitlement;

using PLNResultReply = std::function<void(PLNValue result, PLNValue error)>;
using PLNErrorReply = std::function<void(PLNValue error)>;

struct PlacerixInstallerProtocol {
    virtual ~PlacerixInstallerProtocol() = default;
    virtual void installPath(PLNValue path, PLNValue options, PLNResultReply reply) = 0;
    virtual void uninstallIdentifiers(PLNValue identifiers, PLNValue options, PLNResultReply reply) = 0;
    virtual void lookupUninstalled(PLNValue options, PLNResultReply reply) = 0;
    virtual void clearUninstalledIdentifiers(PLNValue identifiers, PLNValue options, PLNErrorReply reply) = 0;
    virtual void fetchInstalledDeveloperApps(PLNValue mountPath, PLNResultReply reply) = 0;
    virtual void fetchInstalledApps(PLNValue options, PLNResultReply reply) = 0;
    virtual void fetchDiskUsage(PLNValue identifiers, PLNValue options, PLNResultReply reply) = 0;
    virtual void processRestoredContainer(PLNValue identifier, PLNValue type, PLNValue options, PLNErrorReply reply) = 0;
    virtual void registerSafeHarbor(PLNValue path, PLNValue identifier, PLNValue type, PLNValue options,
                                    PLNErrorReply reply) = 0;
    virtual void removeSafeHarbor(PLNValue identifier, PLNValue type, PLNValue options, PLNErrorReply reply) = 0;
    virtual void listSafeHarbors(PLNValue type, PLNValue options, PLNResultReply reply) = 0;
    virtual void checkCapabilities(PLNValue capabilities, PLNValue options, PLNResultReply reply) = 0;
    virtual void updateAppDataProtection(PLNValue options, PLNErrorReply reply) = 0;
    virtual void snapshotVNKApp(PLNValue bundleID, PLNValue destination, PLNValue options, PLNResultReply reply) = 0;
};

struct PlacerixInstallerDelegateProtocol {
    virtual ~PlacerixInstallerDelegateProtocol() = default;
    virtual void reportProgress(PLNValue progress) = 0;
};

struct PlaceronHelperServiceProtocol {
    virtual ~PlaceronHelperServiceProtocol() = default;
    virtual void migrateMobileContent(PLNErrorReply reply) = 0;
    virtual void wipeStagingRoot(PLNErrorReply reply) = 0;
    virtual void installCarrierBundle(std::string url, PLNErrorReply reply) = 0;
    virtual void stageItem(std::string url, PLNResultReply reply) = 0;
    virtual void createSafeHarbor(std::string identifier, int32_t containerType, std::string migrateFrom,
                                  PLNErrorReply reply) = 0;
    virtual void createAppSnapshot(std::string bundleID, std::string destination, bool onlyV1AppIfPresent,
                                   bool placeholderOnly, PLNResultReply reply) = 0;
};

std::shared_ptr<const kestros::qpc::Interface<PlacerixInstallerProtocol>> PLNInstallerInterface();
std::shared_ptr<const kestros::qpc::Interface<PlacerixInstallerDelegateProtocol>> PLNInstallerDelegateInterface();
std::shared_ptr<const kestros::qpc::Interface<PlaceronHelperServiceProtocol>> PLNHelperServiceInterface();

PLNValue PLNErrorToValue(const std::optional<Error>& error);
std::optional<Error> PLNErrorFromValue(const PLNValue& value);

std::string PLNFileURLString(const fs::path& path);
// The path of a "file://" URL string; none for anything else.
std::optional<fs::path> PLNPathFromFileURL(const PLNValue& value);
