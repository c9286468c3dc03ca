#pragma once

// The app-registration workspace as programs see it: the apps registered on the device, each as an
// app proxy (identity, names, version, bundle place, where it came from, its app extensions with
// their extension points and shared group containers, its store metadata), and the requests to
// register a package (install) or to take an app away (uninstall).
//
// The workspace in a process is the shared one, bound to the installation service, unless a test
// or the device simulator puts its own in place (setShared). Both workspaces post
// kApplicationRegisteredNotification / kApplicationUnregisteredNotification for what they register
// and unregister. SimulatedApplicationWorkspace keeps the registrations in memory and
// answers install and uninstall requests the way the registration service does for the requests
// programs make: a re-registration of an installed bundle as a developer package with store
// metadata gives the app that metadata and a parallel placeholder beside it, and an uninstall
// with "ParallelPlaceholderOnlyIfExists" only ever removes that placeholder.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::install {

inline constexpr const char* kWorkspaceErrorDomain = "kestros.install.workspace";
inline constexpr int64_t kWorkspaceNoSuchApplication = 1;
inline constexpr int64_t kWorkspaceRefused = 2;

// Install options of the workspace's install request.
inline constexpr const char* kPackageTypeKey = "PackageType";
inline constexpr const char* kPackageTypeDeveloper = "Developer";
inline constexpr const char* kPackageTypePlaceholder = "Placeholder";
inline constexpr const char* kInstallTypeKey = "ORLInstallType";
inline constexpr const char* kStoreMetadataKey = "MelodelMetadata";
inline constexpr const char* kBundleIdentifierKey = "CFBundleIdentifier";
// Uninstall option: remove the parallel placeholder only, and nothing when there is none.
inline constexpr const char* kParallelPlaceholderOnlyIfExistsKey = "ParallelPlaceholderOnlyIfExists";

// Posted (distributed) when apps are registered or unregistered, with user information
// {"bundleIDs": [identifiers], "isPlaceholder": whether they are placeholders}.
inline constexpr const char* kApplicationRegisteredNotification = "com.quillon.Openrail.applicationRegistered";
inline constexpr const char* kApplicationUnregisteredNotification = "com.quillon.Openrail.applicationUnregistered";
inline constexpr const char* kRegisteredBundleIDsKey = "bundleIDs";
inline constexpr const char* kRegisteredIsPlaceholderKey = "isPlaceholder";

// Posts one of the two notifications above; nothing for an empty list. A failed post is logged.
void postApplicationsRegistered(const std::vector<std::string>& bundleIdentifiers, bool placeholders);
void postApplicationsUnregistered(const std::vector<std::string>& bundleIdentifiers, bool placeholders);

// Install states of an install progress.
inline constexpr int64_t kInstallStateDownloading = 1;
inline constexpr int64_t kInstallStateCancelled = 4;
inline constexpr int64_t kInstallStateInstalling = 5;

inline constexpr const char* kApplicationTypeUser = "User";
inline constexpr const char* kApplicationTypeSystem = "System";

struct AppExtensionProxy {
    std::string bundleIdentifier;
    std::string extensionPoint;
    std::filesystem::path bundlePath;  // real path
    // Group identifier -> folder of that shared group container (real path), in the order the
    // container table gave them.
    std::vector<std::pair<std::string, std::filesystem::path>> groupContainers;
};

struct ApplicationProxy {
    std::string bundleIdentifier;
    std::string localizedName;
    std::string localizedShortName;
    std::string teamIdentifier;
    std::string bundleVersion;
    std::filesystem::path bundlePath;  // real path; empty when the app has no bundle (yet)
    std::string sourceAppIdentifier;   // who installed it
    std::string applicationType = kApplicationTypeUser;
    bool installed = true;
    bool placeholder = false;
    bool wristKitApp = false;       // built with the wrist-app kit
    bool fromStore = false;         // came from the store
    bool developerSigned = false;   // signed with a developer profile
    bool hasParallelPlaceholder = false;  // a placeholder stands beside the installed app
    std::optional<plist::Bytes> storeMetadata;
    std::vector<AppExtensionProxy> plugIns;

    // "file://" + the bundle path (with a trailing "/"); empty without a bundle.
    std::string bundleURL() const;
};
using ApplicationProxyPtr = std::shared_ptr<const ApplicationProxy>;

// The progress of one install phase of an app's placeholder, as the shell shows it on the
// placeholder's icon. Thread-safe. Each change is posted as a distributed notification, so the
// shell in its own process sees it: kApplicationInstallProgressNotification with the keys below.
inline constexpr const char* kApplicationInstallProgressNotification = "com.quillon.kestros.install.progress";
inline constexpr const char* kProgressBundleIdentifierKey = "BundleIdentifier";
inline constexpr const char* kProgressPhaseKey = "Phase";
inline constexpr const char* kProgressInstallStateKey = "InstallState";
inline constexpr const char* kProgressTotalUnitCountKey = "TotalUnitCount";
inline constexpr const char* kProgressCompletedUnitCountKey = "CompletedUnitCount";
inline constexpr const char* kProgressFinishedKey = "Finished";

class ApplicationInstallProgress {
public:
    ApplicationInstallProgress(std::string bundleIdentifier, int64_t phase)
        : bundleIdentifier_(std::move(bundleIdentifier)), phase_(phase) {}
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    int64_t phase() const { return phase_; }
    int64_t installState() const;
    void setInstallState(int64_t state);
    int64_t totalUnitCount() const;
    void setTotalUnitCount(int64_t units);
    int64_t completedUnitCount() const;
    void setCompletedUnitCount(int64_t units);
    bool phaseFinished() const;

private:
    friend class ApplicationWorkspace;
    void announce() const;
    const std::string bundleIdentifier_;
    const int64_t phase_;
    mutable std::mutex mutex_;
    int64_t installState_ = 0;
    int64_t totalUnitCount_ = 0;
    int64_t completedUnitCount_ = 0;
    bool finished_ = false;
};
using ApplicationInstallProgressPtr = std::shared_ptr<ApplicationInstallProgress>;

class ApplicationWorkspace {
public:
    virtual ~ApplicationWorkspace() = default;

    static std::shared_ptr<ApplicationWorkspace> shared();
    // Test and simulator hook; null goes back to the installation service's workspace.
    static void setShared(std::shared_ptr<ApplicationWorkspace> workspace);

    // Every registered app that is installed (placeholders are not).
    virtual std::vector<ApplicationProxyPtr> installedApplications() = 0;
    // The app registered under the identifier, a placeholder included; null when none.
    virtual ApplicationProxyPtr applicationProxyForIdentifier(const std::string& bundleIdentifier) = 0;
    // The installed app only (never its placeholder); null when none.
    virtual ApplicationProxyPtr installedApplicationProxyForIdentifier(const std::string& bundleIdentifier) = 0;
    // Registers the package at bundlePath (real path) with the options above.
    virtual Status installApplication(const std::filesystem::path& bundlePath, const plist::Value& options) = 0;
    virtual Status uninstallApplication(const std::string& bundleIdentifier, const plist::Value& options) = 0;

    // The install progress of the placeholder of an app in one phase: the one in use until its
    // phase finishes, else a new one while the app has a placeholder (registered as one, or
    // standing beside the installed app); null without a placeholder.
    ApplicationInstallProgressPtr installProgressForPlaceholder(const std::string& bundleIdentifier, int64_t phase);
    // Ends the phase of the progress: a later request gets a new one.
    void installPhaseFinishedForProgress(const ApplicationInstallProgressPtr& progress);

private:
    std::mutex progressMutex_;
    std::map<std::pair<std::string, int64_t>, ApplicationInstallProgressPtr> progresses_;
};

class InstallationClient;

// The workspace of a device whose installation service runs: apps and their extensions come from
// the service's installed-app gather (the kit flag from "VantleKitVersion", the store origin from
// "FromStore", which the service sets from the app's signature, so an app from the store that
// lacks its store metadata still reads as one; store metadata from the bundle container's
// "MelodelMetadata.plist", group containers from "GroupContainers"), and
// install and uninstall requests go to the service. The service moves the package it is given
// into place, so a request to register a bundle that is already installed, or a package that lies
// in one of the device's own folders, hands it a copy (made in "/var/mobile/Media/PublicStaging")
// and the installed bundle stays in its container, the package in its folder. An
// uninstall with "ParallelPlaceholderOnlyIfExists" reaches the service only while the gather shows
// a placeholder beside the app: without one it is done, and the installed app is never touched.
// The service registers what it installs; the workspace posts the registration of each bundle the
// install receipt lists, and the unregistration of an app the service took away.
class ServiceApplicationWorkspace final : public ApplicationWorkspace {
public:
    explicit ServiceApplicationWorkspace(std::shared_ptr<InstallationClient> client);
    std::vector<ApplicationProxyPtr> installedApplications() override;
    ApplicationProxyPtr applicationProxyForIdentifier(const std::string& bundleIdentifier) override;
    ApplicationProxyPtr installedApplicationProxyForIdentifier(const std::string& bundleIdentifier) override;
    Status installApplication(const std::filesystem::path& bundlePath, const plist::Value& options) override;
    Status uninstallApplication(const std::string& bundleIdentifier, const plist::Value& options) override;

    // The proxies of one gather receipt (exposed for tests of the reading).
    static std::vector<ApplicationProxyPtr> proxiesFromReceipt(const plist::Value& receipt);

private:
    std::vector<ApplicationProxyPtr> gather();
    std::shared_ptr<InstallationClient> client_;
};

class SimulatedApplicationWorkspace final : public ApplicationWorkspace {
public:
    std::vector<ApplicationProxyPtr> installedApplications() override;
    ApplicationProxyPtr applicationProxyForIdentifier(const std::string& bundleIdentifier) override;
    ApplicationProxyPtr installedApplicationProxyForIdentifier(const std::string& bundleIdentifier) override;
    Status installApplication(const std::filesystem::path& bundlePath, const plist::Value& options) override;
    Status uninstallApplication(const std::string& bundleIdentifier, const plist::Value& options) override;

    // Controls.
    void registerApplication(ApplicationProxy proxy);
    void unregisterApplication(const std::string& bundleIdentifier);
    bool hasParallelPlaceholder(const std::string& bundleIdentifier) const;
    // The next install request fails with kWorkspaceRefused.
    void refuseNextInstall();

    struct Request {
        std::string operation;  // "install" or "uninstall"
        std::string target;     // bundle path or identifier
        plist::Value options;
    };
    std::vector<Request> requests() const;

private:
    Status registerPackage(const std::filesystem::path& bundlePath, const plist::Value& options, bool* placeholder);
    static std::string registeredIdentifier(const std::filesystem::path& bundlePath, const plist::Value& options);
    mutable std::mutex mutex_;
    std::map<std::string, ApplicationProxyPtr> apps_;
    std::map<std::string, bool> parallelPlaceholders_;
    std::vector<Request> requests_;
    bool refuseNext_ = false;
};

}  // namespace kestros::install
