#pragma once

// The service's smaller parts: the uninstaller, safe harbors, wrist-app snapshots, the gather of
// everything installed, and the developer-disk-image tracker.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "placerd/daemon/PLNContainer.h"
#include "placerd/daemon/PLNFilesystemScanner.h"

inline constexpr const char* PLNDeletionCompleteNotification = "com.quillon.mobile.application_deletion_complete";

class PLNUninstallNotifier {
public:
    explicit PLNUninstallNotifier(std::vector<std::shared_ptr<PLNContainer>> removals) : removals_(std::move(removals)) {}
    // Starts the deletion; the completion gets the first deletion failure, or none.
    void performRemoval(std::function<void(std::optional<Error>)> completion);
    // Tests: stands in for the container manager's deletion of one container.
    static void setDestroyForTests(std::function<std::optional<Error>(const kestros::bundle::ContainerPtr&)> destroy);

private:
    std::vector<std::shared_ptr<PLNContainer>> removals_;
};

class PLNUninstaller {
public:
    using Progress = std::function<void(const PLNValue& report)>;
    PLNUninstaller(std::vector<std::string> identifiers, PLNValue options, Progress progress);
    Status performUninstallation();
    const PLNValue& receipt() const { return receipt_; }

private:
    void fire(const std::string& status, std::optional<uint32_t> percent);
    Status uninstallUserStuff(const std::string& identifier);
    Result<std::vector<PLNValue>> uninstallBundle(const std::string& identifier);

    std::vector<std::string> identifiers_;
    PLNValue options_;
    Progress progress_;
    uint32_t percentComplete_ = 0;
    PLNValue receipt_;
};

class PLNSafeHarborManager {
public:
    static PLNSafeHarborManager& defaultManager();
    static bool isSupportedType(int64_t type) { return type == 2 || type == 4 || type == 6 || type == 7; }
    Status registerSafeHarbor(const fs::path& url, const std::string& identifier, int64_t type);
    Status removeSafeHarbor(const std::string& identifier, int64_t type);
    Result<PLNValue> safeHarborList(int64_t type);

private:
    Status removeSafeHarborLocked(const std::string& identifier, int64_t type);
    Result<PLNValue> safeHarborListLocked(int64_t type);
};

class PLNVantleKitAppSnapshot {
public:
    PLNVantleKitAppSnapshot(std::string bundleID, fs::path destination, bool onlyV1, bool placeholderOnly)
        : bundleID_(std::move(bundleID)), destination_(std::move(destination)), onlyV1_(onlyV1), placeholderOnly_(placeholderOnly) {}
    ~PLNVantleKitAppSnapshot();
    Status createSnapshot();
    const PLNValue& resultDict() const { return resultDict_; }

private:
    std::string bundleID_;
    fs::path destination_;
    bool onlyV1_, placeholderOnly_;
    bool identifierLocked_ = false;
    PLNValue resultDict_;
};

class PLNOpenrailDatabaseGatherer : public PLNFilesystemScannerDelegate,
                                    public std::enable_shared_from_this<PLNOpenrailDatabaseGatherer> {
public:
    // The one-time repair of extension data containers is due until a walk completes once.
    PLNOpenrailDatabaseGatherer();
    Status performGather();
    PLNValue receipt() const;
    bool shouldUpdatePluginContainersWithParentID() const { return shouldUpdatePluginContainersWithParentID_; }
    Status scanExecutableBundle(const std::shared_ptr<PLNExecutableBundle>& bundle,
                                const std::shared_ptr<PLNBundleContainer>& container) override;
    static Result<PLNValue> entryForBundle(const std::shared_ptr<PLNExecutableBundle>& bundle,
                                           const std::shared_ptr<PLNBundleContainer>& container);
    // Identifier -> record of the bundle's app extensions.
    static Result<PLNValue> dictOfPluginKitPluginsInBundle(const std::shared_ptr<PLNExecutableBundle>& bundle);
    // The same; with updatingPluginParentID, containers that existed already get the bundle as parent.
    static Result<PLNValue> dictOfPluginKitPluginsInBundle(const std::shared_ptr<PLNExecutableBundle>& bundle,
                                                           bool updatingPluginParentID);
    // The dictionary of the receipt that a record goes in, by its kind; a kind outside the seven
    // is an error.
    Result<kestros::plist::Dictionary*> dictForEntry(const PLNValue& entry);

private:
    Status scanBundle(const std::shared_ptr<PLNExecutableBundle>& bundle);
    Status scanOneBundle(const std::shared_ptr<PLNExecutableBundle>& bundle, const std::shared_ptr<PLNBundleContainer>& container);
    std::map<std::string, kestros::plist::Dictionary> dicts_;
    // The error that ended the walk; the scanner goes on calling, the gather does nothing more.
    std::optional<Error> walkError_;
    bool shouldUpdatePluginContainersWithParentID_ = false;
};

// The registration workspace's side that the installer calls: register a bundle's dictionary,
// unregister the bundle at a path. Kept in memory on this system and logged.
class PLNRegistrationWorkspace {
public:
    static PLNRegistrationWorkspace& shared();
    bool registerApplicationDictionary(const PLNValue& dictionary);
    bool unregisterApplication(const fs::path& path);
    std::map<std::string, PLNValue> registeredForTests();

private:
    std::mutex m_;
    std::map<std::string, PLNValue> byPath_;
};

class PLNDeveloperDiskImageTracker {
public:
    static PLNDeveloperDiskImageTracker& sharedTracker();
    // Acts only for a mount the device lists as a mounted disk image, inside the device root.
    void imageMounted(const std::optional<std::string>& mountPath);
    void checkDeveloperMount();
    void checkMountPoint(const fs::path& dir);
    std::optional<PLNValue> scanDirectory(const fs::path& dir);
    void recordLastORLDict(const PLNValue& dict);
    fs::path dirMapURL() const;
    PLNValue recordMapForTests();
    // Runs what the registration queue holds (tests).
    void drainRegistrationsForTests();
    static void resetForTests();

private:
    PLNDeveloperDiskImageTracker();
    std::optional<int64_t> dirStatTime(const fs::path& dir);
    void onQueueRegister(const std::optional<PLNValue>& apps, const PLNValue& unregister, const fs::path& dir,
                         std::optional<int64_t> time);
    void writeMap();

    kestros::dispatch::QueuePtr accessQueue_, registerQueue_;
    kestros::plist::Dictionary map_;
};
