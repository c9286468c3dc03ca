#pragma once

// The shell's one observer of the application library: installs, updates and removals reach the
// lifecycle observers as named events on the workspace event queue ("Applications Added",
// "Applications Updated", "Applications Removed"), ordered with the workspace's own events;
// placeholder events reach them on the main queue. An application that arrives for a known
// placeholder is reported as that placeholder installed, not as a new application.

#include <map>
#include <memory>
#include <vector>

#include "kestros/scene/ApplicationLibrary.h"

// What the programs that install and remove applications post when they have done so.
inline constexpr const char* kHDRSHLCompanionApplicationsUpdatedNotification = "com.quillon.marionel.applications.updated";
inline constexpr const char* kHDRSHLApplicationDeletionCompleteNotification = "com.quillon.mobile.application_deletion_complete";

class HDRSHLApplicationLifecycleObserver {
public:
    virtual ~HDRSHLApplicationLifecycleObserver() = default;
    virtual void applicationsAdded(const std::vector<kestros::scene::ApplicationInfoPtr>&) = 0;
    virtual void applicationsModified(const std::vector<kestros::scene::ApplicationInfoPtr>&) = 0;
    virtual void applicationsRemoved(const std::vector<kestros::scene::ApplicationInfoPtr>&) = 0;
};

class HDRSHLApplicationPlaceholderLifecycleObserver {
public:
    virtual ~HDRSHLApplicationPlaceholderLifecycleObserver() = default;
    virtual void applicationPlaceholdersAdded(const std::vector<kestros::scene::ApplicationPlaceholder>&) = 0;
    virtual void applicationPlaceholdersCancelled(const std::vector<kestros::scene::ApplicationPlaceholder>&) = 0;
    virtual void applicationPlaceholdersInstalled(const std::vector<kestros::scene::ApplicationPlaceholder>&) = 0;
    virtual void applicationPlaceholdersNetworkUsageChanged(bool) = 0;
};

class HDRSHLApplicationLibraryUIObserver : public HDRSHLApplicationLifecycleObserver,
                                           public HDRSHLApplicationPlaceholderLifecycleObserver {};

class HDRSHLApplicationLibraryObserver : public kestros::scene::ApplicationLibraryObserver,
                                         public std::enable_shared_from_this<HDRSHLApplicationLibraryObserver> {
public:
    static std::shared_ptr<HDRSHLApplicationLibraryObserver> sharedInstance();

    void addApplicationLifecycleObserver(const std::shared_ptr<HDRSHLApplicationLifecycleObserver>& o);
    void removeApplicationLifecycleObserver(const HDRSHLApplicationLifecycleObserver* o);
    void addPlaceholderLifecycleObserver(const std::shared_ptr<HDRSHLApplicationPlaceholderLifecycleObserver>& o);
    void removePlaceholderLifecycleObserver(const HDRSHLApplicationPlaceholderLifecycleObserver* o);
    kestros::scene::ApplicationLibrary& appLibrary() const { return kestros::scene::ApplicationLibrary::sharedInstance(); }
    void notePlaceholderCancelled(const std::string& bundleIdentifier);
    // A set of placeholders kept for whoever sets it; the shell itself does not use it.
    const std::vector<kestros::scene::ApplicationPlaceholder>& placeholders() const { return placeholdersSet_; }
    void setPlaceholders(std::vector<kestros::scene::ApplicationPlaceholder> p) { placeholdersSet_ = std::move(p); }

    // The library's callbacks.
    void applicationsAdded(const std::vector<kestros::scene::ApplicationInfoPtr>&) override;
    void applicationsModified(const std::vector<kestros::scene::ApplicationInfoPtr>&) override;
    void applicationsRemoved(const std::vector<kestros::scene::ApplicationInfoPtr>&) override;
    void applicationPlaceholdersAdded(const std::vector<kestros::scene::ApplicationPlaceholder>&) override;
    void applicationPlaceholdersCancelled(const std::vector<kestros::scene::ApplicationPlaceholder>&) override;
    void applicationPlaceholdersInstalled(const std::vector<kestros::scene::ApplicationPlaceholder>&) override {}
    void applicationPlaceholdersNetworkUsageChanged(bool) override;

    HDRSHLApplicationLibraryObserver();
    ~HDRSHLApplicationLibraryObserver() override;

private:
    void arrived_(const std::vector<kestros::scene::ApplicationInfoPtr>& apps, bool modified);
    void watchInstallers_();
    void cancelled_(const std::vector<kestros::scene::ApplicationPlaceholder>& list);  // main queue

    std::map<std::string, kestros::scene::ApplicationPlaceholder> placeholders_;
    std::vector<std::shared_ptr<HDRSHLApplicationLifecycleObserver>> applicationObservers_;
    std::vector<std::shared_ptr<HDRSHLApplicationPlaceholderLifecycleObserver>> placeholderObservers_;
    std::vector<kestros::scene::ApplicationPlaceholder> placeholdersSet_;
    std::vector<int> installerTokens_;
};
