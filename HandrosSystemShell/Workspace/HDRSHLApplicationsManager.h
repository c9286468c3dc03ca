#pragma once

// The registry of installed applications: one entry per bundle identifier the application
// library reports, the application record built the first time somebody asks for it, installs,
// updates and removals followed (an update replaces the entry and ends the running process), and
// every change of the installed set announced with kHDRSHLInstalledApplicationsDidChangeNotification.
// Lookups are safe from any thread (the registry's recursive lock); the rest runs on the main queue.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationLibraryObserver.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceLog.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/scene/ApplicationService.h"
#include "kestros/scene/ApplicationStateMonitor.h"

// The platform's in-process memory warning to the shell (sent when an application was killed for memory).
inline constexpr const char* kHDRSHLDidReceiveMemoryWarningNotification = "UIApplicationDidReceiveMemoryWarningNotification";

inline constexpr const char* kHDRSHLInstalledApplicationsDidChangeNotification = "kHDRSHLInstalledApplicationsDidChangeNotification";
inline constexpr const char* kHDRSHLInstalledApplicationsAddedBundleIDsKey = "kHDRSHLInstalledApplicationsAddedBundleIDsKey";
inline constexpr const char* kHDRSHLInstalledApplicationsModifiedBundleIDsKey = "kHDRSHLInstalledApplicationsModifiedBundleIDsKey";
inline constexpr const char* kHDRSHLInstalledApplicationsRemovedBundleIDsKey = "kHDRSHLInstalledApplicationsRemovedBundleIDsKey";
inline constexpr const char* kHDRSHLApplicationStateDidChangeNotification = "kHDRSHLApplicationStateDidChangeNotification";
inline constexpr const char* kHDRSHLAppIconVisibilityPreferencesChangedNotification =
    "com.quillon.SystemShell.appIconVisibilityPreferencesChanged";

// The value kinds an additional information key may require.
enum class HDRSHLInfoValueClass { Any, Number, String, Array, Dictionary, Data, Date, Bool };
// Adds a key that every application's extended information copies from its information list.
void HDRSHLApplicationsManagerAddInfoKeyForLoad(const std::string& key, HDRSHLInfoValueClass valueClass);
const std::map<std::string, HDRSHLInfoValueClass>* HDRSHLApplicationsManagerGetAdditionalKeys();
// The extended information of one information dictionary under the additional keys (null when
// no key is registered).
kestros::plist::Value HDRSHLApplicationsManagerExtendedInfo(const kestros::plist::Value& infoDictionary);

// An icon-visibility preference that an application declares in its information list.
struct HDRSHLAppVisibilityPreferences {
    explicit HDRSHLAppVisibilityPreferences(bool defaultVisible) : defaultVisible(defaultVisible) {}
    bool defaultVisible;
    bool currentlyVisible = false;
};

class HDRSHLApplicationManagerAppProxy {
public:
    explicit HDRSHLApplicationManagerAppProxy(kestros::scene::ApplicationInfoPtr info) : info_(std::move(info)) {}
    const kestros::scene::ApplicationInfoPtr& appInfo() const { return info_; }
    const HDRSHLApplicationPtr& application() const { return application_; }
    bool loadApplication(bool force);
    bool isRestricted() const { return application_ ? application_->isRestricted() : restricted_; }
    void setRestricted(bool r) {
        if (application_) application_->setRestricted(r);
        else restricted_ = r;
    }
    void releaseApplication() {
        if (application_) restricted_ = application_->isRestricted();
        application_.reset();
    }

private:
    bool restricted_ = false;
    kestros::scene::ApplicationInfoPtr info_;
    HDRSHLApplicationPtr application_;
};

class HDRSHLApplicationsManager : public HDRSHLApplicationLibraryUIObserver,
                                  public kestros::scene::ApplicationServiceDelegate,
                                  public std::enable_shared_from_this<HDRSHLApplicationsManager> {
public:
    static HDRSHLApplicationsManager& sharedInstance();
    static HDRSHLApplicationsManager* sharedInstanceIfExists();

    HDRSHLApplicationPtr applicationWithBundleIdentifier(const std::string& bundleIdentifier);
    // The entry's record when it has been built; never builds one.
    HDRSHLApplicationPtr builtApplicationWithBundleIdentifier(const std::string& bundleIdentifier);
    kestros::scene::ApplicationInfoPtr applicationInfoWithBundleIdentifier(const std::string& bundleIdentifier);
    std::vector<HDRSHLApplicationPtr> applicationsWithPid(int32_t pid);
    HDRSHLApplicationPtr applicationWithPid(int32_t pid);
    std::vector<HDRSHLApplicationPtr> allApplications();
    std::vector<kestros::scene::ApplicationInfoPtr> allApplicationsInfo();
    std::vector<std::string> allApplicationsBundleIdentifiers();

    bool isApplicationRestricted(const std::string& bundleIdentifier);
    bool isBundleIdentifierRestrictionDisabled(const std::string& b) { return isApplicationRestricted(b); }
    void setApplicationRestricted(const std::string& bundleIdentifier, bool restricted);

    void uninstallApplication(const HDRSHLApplicationPtr& application);
    // Bounded by the time-out; true when every uninstall has reported.
    bool waitForUninstallsToComplete(kestros::time::Duration timeout = kestros::dispatch::kForever);

    void addApplicationLibraryUIObserver(const std::shared_ptr<HDRSHLApplicationLibraryUIObserver>& o);
    void removeApplicationLibraryUIObserver(const HDRSHLApplicationLibraryUIObserver* o);

    // Lifecycle events (main queue).
    void applicationsAdded(const std::vector<kestros::scene::ApplicationInfoPtr>&) override;
    void applicationsModified(const std::vector<kestros::scene::ApplicationInfoPtr>&) override;
    void applicationsRemoved(const std::vector<kestros::scene::ApplicationInfoPtr>&) override;
    void applicationPlaceholdersAdded(const std::vector<kestros::scene::ApplicationPlaceholder>&) override;
    void applicationPlaceholdersCancelled(const std::vector<kestros::scene::ApplicationPlaceholder>&) override;
    void applicationPlaceholdersInstalled(const std::vector<kestros::scene::ApplicationPlaceholder>&) override;
    void applicationPlaceholdersNetworkUsageChanged(bool) override;

    // The application-state monitor's report for one process (main queue).
    void applicationStateChanged(const std::string& bundleIdentifier, int64_t state);
    // Requests of the UI application service.
    void deleteAllSnapshotsForBundleIdentifier(const std::string& bundleIdentifier);
    void suspendApplicationWithBundleIdentifier(const std::string& bundleIdentifier);
    void applicationServiceSetBadgeValue(const kestros::plist::Value& value, const std::string& bundleIdentifier) override;
    kestros::plist::Value applicationServiceBadgeValue(const std::string& bundleIdentifier) override;
    void applicationServiceDeleteAllSnapshots(const std::string& id) override { deleteAllSnapshotsForBundleIdentifier(id); }
    void applicationServiceSuspendApplication(const std::string& id) override { suspendApplicationWithBundleIdentifier(id); }

    void _applicationFailedToLoad(const kestros::scene::ApplicationInfoPtr& info);
    // Every record already built drops its caches; none is built for it.
    void _memoryWarningReceived();

    // Icon-visibility preferences, recorded as records are built on internal or carrier installs;
    // marked stale by every visibility-changed notification.
    void _setVisibilityOverrides(const HDRSHLAppVisibilityPreferences& prefs, const std::string& bundleIdentifier);
    std::optional<HDRSHLAppVisibilityPreferences> visibilityOverridesForBundleID(const std::string& bundleIdentifier);
    bool visibilityOverridesAreDirty();
    void setVisibilityOverridesAreDirty(bool dirty);

    HDRSHLApplicationsManager();
    void start_();

private:
    std::set<std::string> _loadApplications(const std::vector<kestros::scene::ApplicationInfoPtr>& load,
                                             const std::vector<kestros::scene::ApplicationInfoPtr>& removed);
    void _removeApplicationsFromModelWithBundleIdentifier(const std::string& bundleIdentifier);
    void _sendInstalledAppsDidChangeNotification(const std::set<std::string>& added, const std::set<std::string>& removed,
                                                 const std::set<std::string>& modified);
    std::vector<std::shared_ptr<HDRSHLApplicationLibraryUIObserver>> uiObservers_();

    std::recursive_mutex lock_;
    std::map<std::string, std::shared_ptr<HDRSHLApplicationManagerAppProxy>> proxies_;
    std::vector<std::shared_ptr<HDRSHLApplicationLibraryUIObserver>> uiObservers_list_;
    std::shared_ptr<kestros::scene::ApplicationStateMonitor> stateMonitor_;
    HDRSHLReverseCountedSemaphore uninstalls_;
    std::map<std::string, HDRSHLAppVisibilityPreferences> visibilityOverrides_;
    bool visibilityOverridesAreDirty_ = true;
    int visibilityToken_ = -1;
    kestros::notify::ObserverToken memoryWarningToken_{};

public:
    ~HDRSHLApplicationsManager();
};
