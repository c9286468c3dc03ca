#pragma once

// Makes the alert view controller of a bulletin alert item. The page comes from the content
// plug-in of the bulletin's section (bundles of the read-only system folder "BulletinContents"),
// built at once or asynchronously; an asynchronous build is warned when its time runs out, may
// ask for more, and is stopped 1 s after the last warning. A plug-in that fails or is too slow is
// replaced by the shell's default factory. The builder also answers the alert provider which
// bulletins are still being built and how long sections gather bulletins. Main queue.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXBulletinAlertItem.h"
#include "Whirlex/Alerts/WLXBulletinPresenter.h"
#include "Whirlex/Notifications/WLXBulletinAlertViewController.h"
#include "Whirlex/Notifications/WLXBulletinAsyncBuildItem.h"
#include "Whirlex/Notifications/WUISBulletinClientFactory.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/postrel/SectionIdentifierMapper.h"

namespace whirlex {

inline constexpr const char* kWLXBulletinContentsFolder = "/System/Library/Whirlex/BulletinContents";
inline constexpr const char* kWLXBulletinSectionIDKey = "WUISBulletinSectionID";
inline constexpr const char* kWLXBulletinSectionIDsKey = "WUISBulletinSectionIDs";
inline constexpr const char* kWLXBulletinUniversalSectionIDKey = "WUISBulletinUniversalSectionID";
inline constexpr const char* kWLXShouldCoelesceAllSectionSubtypesKey = "WUISShouldCoelesceAllSectionSubtypes";
inline constexpr const char* kWLXCoalescingWindowLengthKey = "WUISCoalescingWindowLength";
inline constexpr const char* kWLXCoalescingWindowLengthShort = "WUISCoalescingWindowLengthShort";

// The bundles of a plug-in folder of the read-only system root: entries with the suffix (every
// entry when empty), by name, that open and stay inside the folder.
// One entry of such a folder; null when it cannot be opened or leads out of the folder.
kestros::bundle::BundlePtr WLXOpenSystemPluginBundle(const std::filesystem::path& folder, const std::filesystem::path& entry);
std::vector<kestros::bundle::BundlePtr> WLXSystemPluginBundles(const std::filesystem::path& folder,
                                                               const std::string& suffix);

// What a content plug-in's information dictionary binds it to (non-empty identifiers only).
struct WLXBulletinContentBinding {
    std::vector<std::string> sectionIDs;
    std::optional<std::string> universalSectionID;
};
WLXBulletinContentBinding WLXBulletinContentBindingForInfoDictionary(const kestros::plist::Value& info);

class WLXBulletinUIBuilderDelegate {
public:
    virtual ~WLXBulletinUIBuilderDelegate() = default;
    virtual void getIconForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, int64_t shape, double size,
                                    std::function<void(kestros::ui::ImagePtr)> completion) = 0;
};

// Process-wide, made on first use by whoever builds what a bulletin shows (not a start-up
// component of its own).
class WLXBulletinUIBuilder : public std::enable_shared_from_this<WLXBulletinUIBuilder> {
public:
    static std::shared_ptr<WLXBulletinUIBuilder> sharedInstance();
    static bool exists();
    using Completion = std::function<void(WLXBulletinAlertViewControllerPtr)>;

    // The distributor client and its mapper (the process's when null) and the plug-in folder
    // (under the device root when empty).
    struct Neighbours {
        kestros::postrel::TidrelClient* tidrelClient = nullptr;
        kestros::postrel::TidrelSectionIdentifierMapper* sectionIdentifierMapper = nullptr;
        std::filesystem::path bulletinContentsFolder;
    };
    static std::shared_ptr<WLXBulletinUIBuilder> create(Neighbours neighbours);

    void alertViewControllerForBulletinItem(const WLXBulletinAlertItemPtr& item, bool canWait, Completion completion);
    WLXBulletinAlertItemPtr buildingBulletinItemWithID(const std::string& bulletinID) const;
    WLXBulletinAlertItemPtr buildingCoalescableBulletinItemWithBulletin(const kestros::postrel::PSTBulletin& bulletin) const;
    double timeRemainingForBulletin(const kestros::postrel::PSTBulletin& bulletin) const;
    void invalidateBulletin(const kestros::postrel::PSTBulletin& bulletin);
    void invalidateBulletinsOfIDs(const std::set<std::string>& bulletinIDs);

    kestros::bundle::BundlePtr bundleForBulletin(const kestros::postrel::PSTBulletin& bulletin) const;
    bool bulletinShouldCoelesceAllSectionSubtypes(const kestros::postrel::PSTBulletin& bulletin) const;
    int64_t coalescingWindowForBulletin(const kestros::postrel::PSTBulletin& bulletin) const;
    static int64_t coalescingWindowForString(const kestros::plist::Value* value);
    // Each section's plug-in gets ready on the low-priority global queue.
    void primeFactoriesForSectionIDs(const std::vector<std::string>& sectionIDs);
    void setupHeaderInQuickLongLook(const std::shared_ptr<WUISBulletinQuickLongLookViewController>& page,
                                    const WLXBulletinAlertItemPtr& bulletin, std::function<void()> completion);

    std::shared_ptr<WLXBulletinUIBuilderDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WLXBulletinUIBuilderDelegate> delegate) { delegate_ = std::move(delegate); }

    const std::vector<WLXBulletinAsyncBuildItemPtr>& activeAsyncBuildItems() const { return activeAsyncBuildItems_; }
    // Absent when the folder could not be listed.
    const std::optional<std::map<std::string, kestros::bundle::BundlePtr>>& bundleBySectionID() const { return bundleBySectionID_; }
    const std::optional<std::map<std::string, kestros::bundle::BundlePtr>>& bundleByUniversalSectionID() const {
        return bundleByUniversalSectionID_;
    }
    const std::optional<std::vector<kestros::bundle::BundlePtr>>& dynamicBundles() const { return dynamicBundles_; }

    // The fall-back and mirrored-section factories: no clearing after dismissal, no action menu.
    WUISBulletinClientFactoryPtr createDefaultClientFactoryForBulletin(const WLXBulletinAlertItemPtr& item) const;
    WUISBulletinClientFactoryPtr createClientFactoryForBulletin(const WLXBulletinAlertItemPtr& item) const;

private:
    explicit WLXBulletinUIBuilder(Neighbours neighbours);
    void didCreate();
    void loadClientFactoryBundles();
    using BuildCompletion = std::function<void(WLXBulletinAlertViewControllerPtr, bool cancelled)>;
    void buildWithFactory(const WLXBulletinAlertItemPtr& item, bool canWait, WUISBulletinClientFactoryPtr factory,
                          BuildCompletion completion);
    void createAlertViewController(WUISBulletinPrimaryPagePresentationPtr page, const WUISBulletinClientFactoryPtr& factory,
                                   const WLXBulletinAlertItemPtr& item, bool createDefault, BuildCompletion completion);
    static WUISBulletinPrimaryPagePresentationPtr createDefaultPrimaryPage(const WLXBulletinAlertItemPtr& item,
                                                                           const WUISBulletinClientFactoryPtr& factory);
    kestros::postrel::TidrelSectionIdentifierMapper& mapper() const;
    kestros::postrel::TidrelClient& tidrel() const;

    Neighbours n_;
    std::optional<std::map<std::string, kestros::bundle::BundlePtr>> bundleBySectionID_;
    std::optional<std::map<std::string, kestros::bundle::BundlePtr>> bundleByUniversalSectionID_;
    std::optional<std::vector<kestros::bundle::BundlePtr>> dynamicBundles_;
    std::vector<WLXBulletinAsyncBuildItemPtr> activeAsyncBuildItems_;
    std::weak_ptr<WLXBulletinUIBuilderDelegate> delegate_;
};

// The builder as the bulletin alert provider drives it: the controllers it makes are the
// provider's presenters.
class WLXBulletinUIBuilderAlertBuilding : public WLXBulletinAlertUIBuilding {
public:
    explicit WLXBulletinUIBuilderAlertBuilding(std::shared_ptr<WLXBulletinUIBuilder> builder) : builder_(std::move(builder)) {}
    const std::shared_ptr<WLXBulletinUIBuilder>& builder() const { return builder_; }

    void alertViewControllerForBulletinItem(const WLXBulletinAlertItemPtr& item, bool canWait,
                                            std::function<void(WLXBulletinPresenterPtr)> completion) override;
    int64_t coalescingWindowForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) override;
    double timeRemainingForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) override;
    void invalidateBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) override;
    void invalidateBulletinsOfIDs(const std::set<std::string>& bulletinIDs) override;
    WLXBulletinAlertItemPtr buildingBulletinItemWithID(const std::string& bulletinID) override;
    WLXBulletinAlertItemPtr buildingCoalescableBulletinItemWithBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) override;

private:
    std::shared_ptr<WLXBulletinUIBuilder> builder_;
};

}  // namespace whirlex
