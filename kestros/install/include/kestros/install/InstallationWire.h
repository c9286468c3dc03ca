#pragma once

// What the installation service and its clients say to each other over QPC, defined once for
// both sides: the service name, the two interface names, the selectors of the calls, the keys of
// a progress report and of an error. Every argument of a call travels as an untyped
// property-list value, so that the service itself tests the types; results are dictionaries or
// null; errors are dictionaries {"Domain", "Code", "UserInfo", "UnderlyingError"} or null; file
// URLs are "file://" strings.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::qpc {
template <class P>
class Interface;
}

namespace kestros::install::wire {

inline constexpr char kServiceName[] = "com.quillon.mobile.placerd";
inline constexpr char kInstallerProtocol[] = "PlacerixInstallerProtocol";
inline constexpr char kInstallerDelegateProtocol[] = "PlacerixInstallerDelegateProtocol";
// The client's entitlement: one operation name or an array of them.
inline constexpr char kAllowedSPIEntitlement[] = "com.quillon.private.placerix.allowedSPI";

// Selectors of the service, in the order of its interface.
inline constexpr char kInstall[] = "installPath:withOptions:completion:";
inline constexpr char kUninstall[] = "uninstallIdentifiers:withOptions:completion:";
inline constexpr char kLookupUninstalled[] = "lookupUninstalledWithOptions:completion:";
inline constexpr char kClearUninstalled[] = "clearUninstalledIdentifiers:withOptions:completion:";
inline constexpr char kFetchDeveloperApps[] = "fetchInstalledDeveloperAppsWithMountPath:completion:";
inline constexpr char kFetchInstalledApps[] = "fetchInstalledAppsWithOptions:completion:";
inline constexpr char kFetchDiskUsage[] = "fetchDiskUsageForIdentifiers:withOptions:completion:";
inline constexpr char kProcessRestoredContainer[] = "processRestoredContainerWithIdentifier:ofType:options:completion:";
inline constexpr char kRegisterSafeHarbor[] = "registerSafeHarborAtPath:forIdentifier:ofType:withOptions:completion:";
inline constexpr char kRemoveSafeHarbor[] = "removeSafeHarborForIdentifier:ofType:withOptions:completion:";
inline constexpr char kListSafeHarbors[] = "listSafeHarborsOfType:withOptions:completion:";
inline constexpr char kCheckCapabilities[] = "checkCapabilities:withOptions:completion:";
inline constexpr char kUpdateAppDataProtection[] = "updateAppDataProtectionWithOptions:completion:";
inline constexpr char kSnapshotVNKApp[] = "snapshotVNKAppInCompanionAppID:toURL:options:completion:";
// The one call of the client's callback interface.
inline constexpr char kReportProgress[] = "reportProgress:";

// The service's calls and its client's callback as QPC interfaces of the selectors above, for the
// client and for anything that stands in for the service. Every argument is an untyped value.
using ResultReply = std::function<void(plist::Value result, plist::Value error)>;
using ErrorReply = std::function<void(plist::Value error)>;
struct InstallerCalls {
    virtual ~InstallerCalls() = default;
    virtual void installPath(plist::Value path, plist::Value options, ResultReply reply) = 0;
    virtual void uninstallIdentifiers(plist::Value identifiers, plist::Value options, ResultReply reply) = 0;
    virtual void lookupUninstalled(plist::Value options, ResultReply reply) = 0;
    virtual void clearUninstalledIdentifiers(plist::Value identifiers, plist::Value options, ErrorReply reply) = 0;
    virtual void fetchInstalledDeveloperApps(plist::Value mountPath, ResultReply reply) = 0;
    virtual void fetchInstalledApps(plist::Value options, ResultReply reply) = 0;
    virtual void fetchDiskUsage(plist::Value identifiers, plist::Value options, ResultReply reply) = 0;
    virtual void processRestoredContainer(plist::Value identifier, plist::Value type, plist::Value options,
                                          ErrorReply reply) = 0;
    virtual void registerSafeHarbor(plist::Value path, plist::Value identifier, plist::Value type, plist::Value options,
                                    ErrorReply reply) = 0;
    virtual void removeSafeHarbor(plist::Value identifier, plist::Value type, plist::Value options, ErrorReply reply) = 0;
    virtual void listSafeHarbors(plist::Value type, plist::Value options, ResultReply reply) = 0;
    virtual void checkCapabilities(plist::Value capabilities, plist::Value options, ResultReply reply) = 0;
    virtual void updateAppDataProtection(plist::Value options, ErrorReply reply) = 0;
    virtual void snapshotVNKApp(plist::Value bundleID, plist::Value destination, plist::Value options,
                                ResultReply reply) = 0;
};
struct ProgressCalls {
    virtual ~ProgressCalls() = default;
    virtual void reportProgress(plist::Value report) = 0;
};
std::shared_ptr<const qpc::Interface<InstallerCalls>> installerInterface();
std::shared_ptr<const qpc::Interface<ProgressCalls>> progressInterface();

// The installer takes a package away as it installs it, so it refuses a device path that is,
// holds or lies inside the folders where the system keeps its programs, settings and data, or that
// is or holds a shared folder packages lie in (/tmp, the downloads) or a user's home: that folder,
// none otherwise ("/" holds them all).
std::optional<std::string> deviceFolderIn(std::string_view devicePath);

// A progress report.
inline constexpr char kStatusKey[] = "Status";
inline constexpr char kPercentCompleteKey[] = "PercentComplete";

// An error.
inline constexpr char kErrorDomainKey[] = "Domain";
inline constexpr char kErrorCodeKey[] = "Code";
inline constexpr char kErrorUserInfoKey[] = "UserInfo";
inline constexpr char kUnderlyingErrorKey[] = "UnderlyingError";
// The service's error domain, and the short name of an error it keeps in the user information.
inline constexpr char kInstallerErrorDomain[] = "PLNInstallerErrorDomain";
inline constexpr char kLegacyErrorStringKey[] = "LegacyErrorString";

// Null for no error.
plist::Value encodeError(const std::optional<Error>& error);
// None for null (or anything that is no dictionary); a dictionary without domain or code is a
// code 4 error of the installer domain, so that a malformed answer still reads as a failure.
std::optional<Error> decodeError(const plist::Value& value);

std::string fileURLString(const std::filesystem::path& path);
// The path of a "file://" URL string with an absolute path; none for anything else.
std::optional<std::filesystem::path> pathFromFileURL(const plist::Value& value);

}  // namespace kestros::install::wire
