#pragma once

// Which apps the icon field shows, in the launcher's order (the built-in apps first, in a fixed
// order), with the record, icon and name of each. Follows the applications manager's application
// and placeholder events, hides apps tagged hidden, restricted ones and internal ones (unless the
// internal-apps switch is on, which only internal installs allow), shows downloads as placeholder
// apps, and reports every change to its listeners (held strongly). Main queue only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/ui/Image.h"

namespace whirlex {

inline constexpr const char* kWLXShowInternalAppsKey = "showInternalApps";
inline constexpr const char* kWLXShowInternalAppsNotification = "com.quillon.Whirlex.showInternalApps";
inline constexpr const char* kWLXCameraBundleIdentifier = "com.quillon.PeltoCamera";

// The apps that lead the launcher's order, when installed.
const std::vector<std::string>& WLXUIWhirlexBuiltInApplicationOrder();

// One app as the launcher shows it: an installed application's record, or a download's placeholder.
class WLXUIWhirlexApplication {
public:
    WLXUIWhirlexApplication(kestros::scene::ApplicationInfoPtr info, kestros::ui::ImagePtr icon, std::string name)
        : appInfo_(std::move(info)), icon_(std::move(icon)), name_(std::move(name)) {}
    WLXUIWhirlexApplication(kestros::scene::ApplicationPlaceholder placeholder, kestros::ui::ImagePtr icon, std::string name)
        : placeholder_(std::move(placeholder)), icon_(std::move(icon)), name_(std::move(name)) {}

    const kestros::scene::ApplicationInfoPtr& appInfo() const { return appInfo_; }
    const std::optional<kestros::scene::ApplicationPlaceholder>& placeholder() const { return placeholder_; }
    bool isPlaceholder() const { return placeholder_.has_value(); }
    const std::string& bundleIdentifier() const;
    const kestros::ui::ImagePtr& icon() const { return icon_; }
    void setIcon(kestros::ui::ImagePtr icon) { icon_ = std::move(icon); }
    const std::string& name() const { return name_; }
    // "<WLXUIWhirlexApplication:0x...: bundle, icon:...>".
    std::string description() const;

private:
    kestros::scene::ApplicationInfoPtr appInfo_;
    std::optional<kestros::scene::ApplicationPlaceholder> placeholder_;
    kestros::ui::ImagePtr icon_;
    std::string name_;
};
using WLXUIWhirlexApplicationPtr = std::shared_ptr<WLXUIWhirlexApplication>;

class WLXUIWhirlexApplicationStore;
using WLXBundleIDs = std::set<std::string>;

class WLXUIWhirlexApplicationStoreListener {
public:
    virtual ~WLXUIWhirlexApplicationStoreListener() = default;
    virtual void applicationStore(WLXUIWhirlexApplicationStore& store, const WLXBundleIDs& added,
                                  const WLXBundleIDs& removed, const WLXBundleIDs& modified) = 0;
    // Optional; an empty category comes as nullptr.
    virtual void applicationStoreAddedPlaceholders(WLXUIWhirlexApplicationStore&, const WLXBundleIDs* /*added*/,
                                                   const WLXBundleIDs* /*modified*/) {}
    virtual void applicationStoreProgressChanged(WLXUIWhirlexApplicationStore&, const std::string&, double) {}
    virtual void applicationStorePlaceholderInstalled(WLXUIWhirlexApplicationStore&, const std::string&) {}
    virtual void applicationStorePlaceholderInstallFailed(WLXUIWhirlexApplicationStore&, const WLXBundleIDs&) {}
};

class WLXUIWhirlexApplicationStore : public WLXSharedComponent<WLXUIWhirlexApplicationStore> {
public:
    static constexpr const char* kComponentName = "WLXUIWhirlexApplicationStore";
    // An app's icon (placeholder: a download's); none leaves the app out of the model.
    using IconSource = std::function<kestros::ui::ImagePtr(const std::string& bundleIdentifier, bool placeholder)>;
    ~WLXUIWhirlexApplicationStore();

    const std::vector<WLXUIWhirlexApplicationPtr>& applications() const { return applicationsArray_; }
    WLXUIWhirlexApplicationPtr applicationForBundleIdentifier(const std::string& bundle) const;
    void addListener(std::shared_ptr<WLXUIWhirlexApplicationStoreListener> listener);
    void removeListener(const WLXUIWhirlexApplicationStoreListener* listener);

    kestros::scene::ApplicationInfoPtr applicationToShowOnHomeScreen(const std::string& bundle) const;
    bool shouldShowAppOnHomeScreen(const kestros::scene::ApplicationInfo& record) const;
    bool showInternalApplicationsSettingIsOn() const { return showInternalAppsState_ != 0; }
    WLXBundleIDs internalAppsSet() const;

    bool isInstallingPlaceholders() const { return !placeholders_.empty(); }
    bool isInstallingPlaceholder(const std::string& bundle) const { return placeholders_.count(bundle) != 0; }
    std::optional<std::string> displayNameForPlaceholder(const std::string& bundle) const;
    void reloadPendingPlaceholders();

    // The central update; absent sets count as empty.
    void addedBundleIDs(const WLXBundleIDs* added, const WLXBundleIDs* removed, const WLXBundleIDs* modified);

    // Events of the applications manager.
    void applicationsAdded(const std::vector<kestros::scene::ApplicationInfoPtr>& records);
    void applicationsModified(const std::vector<kestros::scene::ApplicationInfoPtr>& records);
    void applicationsRemoved(const std::vector<kestros::scene::ApplicationInfoPtr>& records);
    void applicationPlaceholdersAdded(const std::vector<kestros::scene::ApplicationPlaceholder>& placeholders);
    void applicationPlaceholdersInstalled(const std::vector<kestros::scene::ApplicationPlaceholder>& placeholders);
    void applicationPlaceholdersCancelled(const std::vector<kestros::scene::ApplicationPlaceholder>& placeholders);
    void applicationPlaceholdersNetworkUsageChanged(bool inUse);
    // Events of one followed placeholder (any thread; handled on the main queue).
    void placeholderPercentCompleteDidChange(const kestros::scene::ApplicationPlaceholder& p);
    void placeholderDidChangeSignificantly(const kestros::scene::ApplicationPlaceholder& p);
    void placeholderInstallStateDidChange(const kestros::scene::ApplicationPlaceholder& p);
    void placeholderInstallPhaseDidChange(const kestros::scene::ApplicationPlaceholder& p);
    void placeholderCancellabilityDidChange(const kestros::scene::ApplicationPlaceholder& p);
    void placeholderPausabilityDidChange(const kestros::scene::ApplicationPlaceholder& p);
    // The restricted-applications service.
    void restrictedApplicationsDidChange(const WLXBundleIDs& restricted, const WLXBundleIDs& unrestricted);
    // The internal-apps switch changed to `state`.
    void showInternalAppsStateChanged(uint64_t state);

    // Replaces the icon generator as the source of icons (tests); nullptr restores it.
    static void setIconSource(IconSource source);

    // The old name of the central update, for callers that pass plain sets.
    void applicationsDidChange(const WLXBundleIDs& added, const WLXBundleIDs& removed, const WLXBundleIDs& modified) {
        addedBundleIDs(&added, &removed, &modified);
    }

private:
    friend class WLXSharedComponent<WLXUIWhirlexApplicationStore>;
    WLXUIWhirlexApplicationStore() = default;
    void didCreate();

    void registerForShowInternalApps();
    void loadApps();
    void processApplicationPlaceholders(const std::vector<kestros::scene::ApplicationPlaceholder>& p);
    void updateApplicationPlaceholders(const std::vector<kestros::scene::ApplicationPlaceholder>& p);
    void adjustAddedBundleIDs(WLXBundleIDs& added, WLXBundleIDs& removed, WLXBundleIDs& modified) const;
    void removeAppsFromModel(const WLXBundleIDs& ids);
    void addNewlyInstalledApps(const WLXBundleIDs& ids);
    void addAppToModel(const kestros::scene::ApplicationInfoPtr& record);
    void addApplicationToInternalDataStructures(const WLXUIWhirlexApplicationPtr& app);
    void removeApplicationFromInternalDataStructures(const WLXUIWhirlexApplicationPtr& app);
    void removePlaceholderObserverAndReportPlaceholderInstalled(const std::vector<kestros::scene::ApplicationPlaceholder>& p);
    void reportApplicationPlaceholderInstalled(const std::string& bundle);
    void progressChangedForApplicationPlaceholder(const std::string& bundle, double progress);
    void stopFollowing(const std::string& bundle);
    kestros::ui::ImagePtr iconFor(const std::string& bundle, bool placeholder) const;
    std::vector<std::shared_ptr<WLXUIWhirlexApplicationStoreListener>> listenersSnapshot() const { return listeners_; }

    std::vector<WLXUIWhirlexApplicationPtr> applicationsArray_;
    std::map<std::string, WLXUIWhirlexApplicationPtr> applicationsDict_;
    std::vector<std::shared_ptr<WLXUIWhirlexApplicationStoreListener>> listeners_;
    std::map<std::string, kestros::scene::ApplicationPlaceholder> placeholders_;
    uint64_t showInternalAppsState_ = 0;
    int showInternalAppsToken_ = -1;
    WLXBundleIDs restricted_;
    // The store's observer roles, each holding the store weakly.
    std::shared_ptr<void> libraryObserver_, placeholderObserver_, restrictionsObserver_;
};

}  // namespace whirlex
