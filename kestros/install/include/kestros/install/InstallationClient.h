#pragma once

// The installation client: how another program asks the installation service to install,
// uninstall and look up apps, and manages safe harbors. One client holds one connection to the
// service; the service tests each call against the calling program's entitlement
// (wire::kAllowedSPIEntitlement), never against anything the client says.
//
// Every operation has two forms: one that answers its completion once, on the client's queue
// (the connection's), and one that blocks the calling thread until the service has answered
// (never call it on the client's own queue). A service that goes away or is not there answers
// with the connection's error (domain "NSCocoaErrorDomain"); a refused call with the service's
// error (wire::kInstallerErrorDomain; the short name in wire::kLegacyErrorStringKey).
//
// Progress reports of an install reach the progress handler on the client's queue, in order; the
// service never lets the percentage of one connection go down, also across several installs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::install {

struct InstallProgress {
    std::string status;
    uint64_t percentComplete = 0;
    // None when the report is no dictionary or has no string status.
    static std::optional<InstallProgress> from(const plist::Value& report);
};

class InstallationClient : public std::enable_shared_from_this<InstallationClient> {
public:
    using Ptr = std::shared_ptr<InstallationClient>;
    using ResultHandler = std::function<void(Result<plist::Value>)>;
    using StatusHandler = std::function<void(Status)>;
    using ProgressHandler = std::function<void(const InstallProgress&)>;

    // A client of the installation service (or another name serving the same interface).
    static Ptr create(const std::string& serviceName = "com.quillon.mobile.placerd");
    ~InstallationClient();
    InstallationClient(const InstallationClient&) = delete;
    InstallationClient& operator=(const InstallationClient&) = delete;

    void setProgressHandler(ProgressHandler handler);
    // Ends the connection; later calls answer with the connection's invalid error.
    void invalidate();

    // Options: a dictionary, or null for none. Results are the service's dictionaries.
    void install(const std::string& packagePath, const plist::Value& options, ResultHandler done);
    void uninstall(const std::vector<std::string>& identifiers, const plist::Value& options, ResultHandler done);
    void lookupUninstalled(const plist::Value& options, ResultHandler done);
    void clearUninstalled(const std::vector<std::string>& identifiers, const plist::Value& options, StatusHandler done);
    void fetchInstalledDeveloperApps(const std::string& mountPath, ResultHandler done);
    void fetchInstalledApps(const plist::Value& options, ResultHandler done);
    void fetchDiskUsage(const std::vector<std::string>& identifiers, const plist::Value& options, ResultHandler done);
    // containerClass: the container manager's content class (1 to 13).
    void processRestoredContainer(const std::string& identifier, int64_t containerClass, const plist::Value& options,
                                  StatusHandler done);
    void registerSafeHarbor(const std::string& path, const std::string& identifier, int64_t containerClass,
                            const plist::Value& options, StatusHandler done);
    void removeSafeHarbor(const std::string& identifier, int64_t containerClass, const plist::Value& options,
                          StatusHandler done);
    void listSafeHarbors(int64_t containerClass, const plist::Value& options, ResultHandler done);
    // Needs no entitlement. capabilities: an array of names or a dictionary of name -> bool.
    void checkCapabilities(const plist::Value& capabilities, const plist::Value& options, ResultHandler done);
    void updateAppDataProtection(const plist::Value& options, StatusHandler done);
    void snapshotVNKApp(const std::string& bundleID, const std::filesystem::path& destination, const plist::Value& options,
                        ResultHandler done);

    Result<plist::Value> install(const std::string& packagePath, const plist::Value& options);
    Result<plist::Value> uninstall(const std::vector<std::string>& identifiers, const plist::Value& options);
    Result<plist::Value> lookupUninstalled(const plist::Value& options);
    Status clearUninstalled(const std::vector<std::string>& identifiers, const plist::Value& options);
    Result<plist::Value> fetchInstalledDeveloperApps(const std::string& mountPath);
    Result<plist::Value> fetchInstalledApps(const plist::Value& options);
    Result<plist::Value> fetchDiskUsage(const std::vector<std::string>& identifiers, const plist::Value& options);
    Status processRestoredContainer(const std::string& identifier, int64_t containerClass, const plist::Value& options);
    Status registerSafeHarbor(const std::string& path, const std::string& identifier, int64_t containerClass,
                              const plist::Value& options);
    Status removeSafeHarbor(const std::string& identifier, int64_t containerClass, const plist::Value& options);
    Result<plist::Value> listSafeHarbors(int64_t containerClass, const plist::Value& options);
    Result<plist::Value> checkCapabilities(const plist::Value& capabilities, const plist::Value& options);
    Status updateAppDataProtection(const plist::Value& options);
    Result<plist::Value> snapshotVNKApp(const std::string& bundleID, const std::filesystem::path& destination,
                                        const plist::Value& options);

    struct Impl;
    explicit InstallationClient(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestros::install
