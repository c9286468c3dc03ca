#pragma once

// The UI-services classes that decide how a bulletin looks: client factories build the pages of a
// bulletin alert, cell factories the rows of the notification list. Content and cell plug-ins
// subclass them; the shell's own defaults do too. Plug-in principal classes are made through the
// class registry, so both factory bases derive from kestros::Object.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WUISBulletinQuickLongLook.h"
#include "Whirlex/Notifications/WLXNotificationListCell.h"
#include "kestros/activity/UserActivity.h"
#include "kestros/base/Object.h"
#include "kestros/postrel/Bulletin.h"
#include "kestros/postrel/Observer.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/ScrollView.h"
#include "kestros/ui/TableView.h"
#include "kestros/ui/ViewController.h"

namespace whirlex {

class WLXBulletinHeaderInfo;

// Extra information of a page: an icon, an icon style, a subtitle format.
using WUISCustomInfo = std::map<std::string, std::any>;
// A kestros::ui::ImagePtr.
inline constexpr const char* WUISBulletinQuickLookIconKey = "WUISBulletinQuickLookIconKey";
// An int64_t: 0 the app's round icon, anything else its square one.
inline constexpr const char* WUISBulletinIconStyleKey = "WUISBulletinIconStyleKey";
// A std::string.
inline constexpr const char* WUISBulletinQuickLookSubtitleFormatForCoalescingKey =
    "WUISBulletinQuickLookSubtitleFormatForCoalescingKey";

class WUISBulletinClientViewController : public kestros::ui::ViewController {};

class WUISBulletinActionMenu;
class WUISBulletinQuickLongLookViewControllerDelegate;

// Keys of a page's header launch options (std::string values).
inline constexpr const char* WSISBulletinLongLookHeaderLaunchBundleIdentifierKey =
    "WSISBulletinLongLookHeaderLaunchBundleIdentifierKey";
inline constexpr const char* WSISBulletinLongLookHeaderLaunchURLKey = "WSISBulletinLongLookHeaderLaunchURLKey";
inline constexpr const char* WUISBulletinLongLookHeaderLaunchAnnotationKey = "WUISBulletinLongLookHeaderLaunchAnnotationKey";

// A quick/long-look page: the shell fills its header, and the alert that shows it drives it from
// the quick look (presentation mode 0) to the long look (1). This base moves between the modes at
// once and tells its delegate; pages with real animations override the animate calls. Pages that
// scroll report it to the delegate, so that the alert can fade its time label.
class WUISBulletinQuickLongLookViewController : public WUISBulletinClientViewController,
                                                public WUISBulletinQuickLongLookContent {
public:
    using Completion = std::function<void(bool finished)>;
    const WUISCustomInfo& customInfo() const { return customInfo_; }
    void setCustomInfo(WUISCustomInfo info) { customInfo_ = std::move(info); }
    const std::shared_ptr<WLXBulletinHeaderInfo>& headerInfo() const { return headerInfo_; }
    // Pages that draw a header feed it from the new info.
    virtual void setHeaderInfo(std::shared_ptr<WLXBulletinHeaderInfo> info) { headerInfo_ = std::move(info); }

    std::shared_ptr<WUISBulletinQuickLongLookViewControllerDelegate> quickLongLookDelegate() const {
        return quickLongLookDelegate_.lock();
    }
    void setQuickLongLookDelegate(std::weak_ptr<WUISBulletinQuickLongLookViewControllerDelegate> d) {
        quickLongLookDelegate_ = std::move(d);
    }
    int presentationMode() const override { return int(presentationMode_); }
    virtual void setPresentationMode(uint32_t mode) { presentationMode_ = mode == 1 ? 1 : 0; }
    virtual void animateInQuickLookWithDuration(double duration, Completion completion);
    virtual void animateInLongLookWithDuration(double duration, Completion completion);
    virtual void animateToLongLookIfReadyWithCompletion(Completion completion);
    // The page leaves with the alert's own fade unless it has an animation of its own.
    void animateDismissLongLookWithCompletion(std::function<void()> completion) override {
        if (completion) completion();
    }
    virtual void willAnimateToLongLook() {}
    virtual void prepareDismissal() {}
    virtual void prepareDismissalWithCompletion(std::function<void()> completion) {
        if (completion) completion();
    }
    virtual void setActionMenu(std::shared_ptr<WUISBulletinActionMenu> menu) { actionMenu_ = std::move(menu); }
    const std::shared_ptr<WUISBulletinActionMenu>& actionMenu() const { return actionMenu_; }
    // Launch options of its header (the keys above); none when the header launches nothing.
    virtual std::optional<std::map<std::string, std::string>> headerActionLaunchOptions() const { return std::nullopt; }
    // Suppression contexts of the content; none when the page has no say.
    virtual std::optional<std::set<std::string>> alertSuppressionContexts() const { return std::nullopt; }
    virtual void alertBackgroundDidChange() {}
    virtual void quickboardDidDismissed() {}

protected:
    // Sets the mode and tells the delegate it is presented.
    void didPresentMode(uint32_t mode);

private:
    WUISCustomInfo customInfo_;
    std::shared_ptr<WLXBulletinHeaderInfo> headerInfo_;
    std::weak_ptr<WUISBulletinQuickLongLookViewControllerDelegate> quickLongLookDelegate_;
    uint32_t presentationMode_ = 0;
    std::shared_ptr<WUISBulletinActionMenu> actionMenu_;
};

// What a quick/long-look page reports to the alert that shows it.
class WUISBulletinQuickLongLookViewControllerDelegate {
public:
    virtual ~WUISBulletinQuickLongLookViewControllerDelegate() = default;
    virtual void didTapIconInQuickLongLook(WUISBulletinQuickLongLookViewController&) {}
    virtual void didTapLongLookContentInQuickLongLook(WUISBulletinQuickLongLookViewController&) {}
    virtual void didTapQuickLookInQuickLongLook(WUISBulletinQuickLongLookViewController&) {}
    virtual void didSwipeToDismissInQuickLongLook(WUISBulletinQuickLongLookViewController&) {}
    virtual void didDismissActionMenuInQuickLongLook(WUISBulletinQuickLongLookViewController&) {}
    virtual void didPerformActionInQuickLongLook(WUISBulletinQuickLongLookViewController&) {}
    virtual void quickLongLookDidPresentMode(WUISBulletinQuickLongLookViewController&, uint32_t /*mode*/) {}
    virtual void requestDismissQuickLongLook(WUISBulletinQuickLongLookViewController&) {}
    virtual void usePlainAnimationOnDismissalForQuickLongLook(WUISBulletinQuickLongLookViewController&) {}
    // A page that scrolls: where its content is, and when the wearer starts and stops moving it.
    virtual void quickLongLookDidScrollToContentOffset(WUISBulletinQuickLongLookViewController&, kestros::ui::Point) {}
    virtual void quickLongLookDidEndScrollingAtContentOffset(WUISBulletinQuickLongLookViewController&, kestros::ui::Point) {}
    virtual void willBeginDraggingInQuickLongLook(WUISBulletinQuickLongLookViewController&) {}
    virtual bool isQuickboardPresented() const { return false; }
    virtual void requestReloadHeaderForQuickLongLookViewController(WUISBulletinQuickLongLookViewController&,
                                                                   bool /*isLongLook*/, std::function<void()> completion) {
        if (completion) completion();
    }
};

class WUISAlertLongLookContentView;
class WUISAlertHeaderView;
class WUISAlertHeaderViewDelegate;

class WUISCrownScrollView;

// The page of a bulletin that no plug-in draws: the header's bar fed from the header info, then
// its title, message and image, in both looks, and the action menu below them. A long text
// scrolls with the crown, as the long look does, and the page reports its scrolling to its
// delegate. Taps on the header, on the content and on the quick look go to the delegate, and so
// does a pull down past the swipe-to-dismiss threshold.
class WUISBulletinDefaultClientViewController : public WUISBulletinQuickLongLookViewController,
                                                public kestros::ui::ScrollViewDelegate {
public:
    WUISBulletinDefaultClientViewController(std::string title, std::string message, kestros::ui::ImagePtr image)
        : title_(std::move(title)), message_(std::move(message)), image_(std::move(image)) {}
    ~WUISBulletinDefaultClientViewController() override;
    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    const kestros::ui::ImagePtr& imageAttachment() const { return image_; }
    // What draws the three; none until the view is loaded.
    const std::shared_ptr<WUISAlertLongLookContentView>& contentView() const { return contentView_; }
    // The page's view: the scroll view the content sits in.
    const std::shared_ptr<WUISCrownScrollView>& scrollView() const { return scrollView_; }
    // The bar at the top; none until the view is loaded.
    const std::shared_ptr<WUISAlertHeaderView>& headerView() const { return headerView_; }

    void setHeaderInfo(std::shared_ptr<WLXBulletinHeaderInfo> info) override;
    // Puts the menu's table below the content when the view is loaded (and when it loads).
    void setActionMenu(std::shared_ptr<WUISBulletinActionMenu> menu) override;
    // Where a tap at the point (in the page's view) goes: the header, the content, the quick look.
    void handleTapAtPoint(kestros::ui::Point p);
    // False where a part of the page answers the tap itself (the menu's rows, the header's icon).
    bool takesTapAtPoint(kestros::ui::Point p) const;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void scrollViewDidScroll(kestros::ui::ScrollView& s) override;
    void scrollViewWillBeginDragging(kestros::ui::ScrollView& s) override;
    void scrollViewWillEndDragging(kestros::ui::ScrollView& s, kestros::ui::Point velocity,
                                   kestros::ui::Point& targetContentOffset) override;
    void scrollViewDidEndDragging(kestros::ui::ScrollView& s, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(kestros::ui::ScrollView& s) override;
    std::string className() const override { return "WUISBulletinDefaultClientViewController"; }

private:
    std::string title_;
    std::string message_;
    kestros::ui::ImagePtr image_;
    void layoutPage();
    void reportScrollEnd(kestros::ui::ScrollView& s);

    std::shared_ptr<WUISAlertLongLookContentView> contentView_;
    std::shared_ptr<WUISCrownScrollView> scrollView_;
    std::shared_ptr<WUISAlertHeaderView> headerView_;
    // Hears the header's icon taps for the page.
    std::shared_ptr<WUISAlertHeaderViewDelegate> headerTaps_;
    // The table of the menu now in the page.
    std::shared_ptr<kestros::ui::TableView> menuTable_;
};

struct WUISBulletinPrimaryPagePresentation {
    static std::shared_ptr<WUISBulletinPrimaryPagePresentation> createPresentationWithClientViewController(
        std::shared_ptr<WUISBulletinClientViewController> viewController, WUISCustomInfo customInfo) {
        auto p = std::make_shared<WUISBulletinPrimaryPagePresentation>();
        // The page's header is built from the page's own custom info, so it takes the
        // presentation's entries (over any it had).
        if (auto page = std::dynamic_pointer_cast<WUISBulletinQuickLongLookViewController>(viewController)) {
            WUISCustomInfo merged = page->customInfo();
            for (const auto& [key, value] : customInfo) merged.insert_or_assign(key, value);
            page->setCustomInfo(std::move(merged));
        }
        p->viewController = std::move(viewController);
        p->customInfo = std::move(customInfo);
        return p;
    }
    std::shared_ptr<WUISBulletinClientViewController> viewController;
    WUISCustomInfo customInfo;
};
using WUISBulletinPrimaryPagePresentationPtr = std::shared_ptr<WUISBulletinPrimaryPagePresentation>;

// An entry of an action menu; choosing it runs its action with the item.
struct VUKActionItem {
    static VUKActionItem actionItemWithImage(kestros::ui::ImagePtr image, std::string title,
                                             std::function<void(const VUKActionItem&)> action) {
        VUKActionItem item;
        item.image = std::move(image);
        item.title = std::move(title);
        item.action = std::move(action);
        return item;
    }
    void choose() const {
        if (action) action(*this);
    }
    kestros::ui::ImagePtr image;
    std::string title;
    int64_t tag = 0;
    // 2 destructive.
    int64_t actionItemType = 0;
    std::function<void(const VUKActionItem&)> action;
};

// The action menu of a long look; its delegate hears of a chosen item and of the menu's dismiss.
class WUISBulletinActionMenuDelegate {
public:
    virtual ~WUISBulletinActionMenuDelegate() = default;
    virtual void bulletinActionMenuDidSelectItem(WUISBulletinActionMenu& menu, const VUKActionItem& item) = 0;
    virtual void didDismissBulletinActionMenu(WUISBulletinActionMenu& menu) = 0;
};

// The action menu of a long look: its items as a table of buttons that does not scroll by itself,
// shown below the long look's content. A chosen row goes to the delegate when there is one, else
// runs its item's action; the delegate also hears of the menu's dismiss.
class WUISBulletinActionMenu : public kestros::ui::TableViewDataSource,
                               public kestros::ui::TableViewDelegate,
                               public std::enable_shared_from_this<WUISBulletinActionMenu> {
public:
    static constexpr double kRowHeight = 44.0;
    static std::shared_ptr<WUISBulletinActionMenu> create(std::vector<VUKActionItem> items = {}) {
        return std::make_shared<WUISBulletinActionMenu>(std::move(items));
    }
    explicit WUISBulletinActionMenu(std::vector<VUKActionItem> items = {}) : items_(std::move(items)) {}
    const std::vector<VUKActionItem>& actionItems() const { return items_; }
    std::shared_ptr<WUISBulletinActionMenuDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WUISBulletinActionMenuDelegate> d) { delegate_ = std::move(d); }
    // The wearer chose the item at the index (out of range: nothing).
    void selectItemAtIndex(size_t index) {
        if (index >= items_.size()) return;
        auto item = items_[index];
        if (auto d = delegate()) d->bulletinActionMenuDidSelectItem(*this, item);
    }
    void dismiss() {
        if (auto d = delegate()) d->didDismissBulletinActionMenu(*this);
    }

    // The menu's table, made when first asked for.
    const std::shared_ptr<kestros::ui::TableView>& tableView();
    int numberOfRows(kestros::ui::TableView&, int) override { return int(items_.size()); }
    kestros::ui::TableViewCellPtr cellForRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;
    void didSelectRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;

private:
    std::vector<VUKActionItem> items_;
    std::weak_ptr<WUISBulletinActionMenuDelegate> delegate_;
    std::shared_ptr<kestros::ui::TableView> table_;
};
using WUISBulletinActionMenuPtr = std::shared_ptr<WUISBulletinActionMenu>;

struct WUISBulletinActionMenuPresentation {
    static std::shared_ptr<WUISBulletinActionMenuPresentation> createPresentationWithActionItems(
        std::vector<VUKActionItem> items) {
        auto p = std::make_shared<WUISBulletinActionMenuPresentation>();
        p->actionItems = std::move(items);
        p->menu = std::make_shared<WUISBulletinActionMenu>(p->actionItems);
        return p;
    }
    std::vector<VUKActionItem> actionItems;
    WUISBulletinActionMenuPtr menu;
};

class WUISBulletinClientFactory;

// The alert that shows a factory's pages: asks for text input and learns of performed actions.
class WUISBulletinClientFactoryDelegate {
public:
    virtual ~WUISBulletinClientFactoryDelegate() = default;
    // success 1: the user entered text (context, when any, is what the action carries along).
    using TextInputCompletion = std::function<void(int64_t success, std::optional<std::string> context)>;
    virtual void clientFactoryRequestsTextInputWithCompletion(WUISBulletinClientFactory& factory,
                                                              TextInputCompletion completion) = 0;
    virtual void clientFactoryDidPerformAction(WUISBulletinClientFactory& factory) = 0;
};

// Builds the pages of a bulletin alert. Optional answers come as nullopt when the factory has none.
class WUISBulletinClientFactory : public kestros::Object {
public:
    ~WUISBulletinClientFactory() override;

    // Called once on a new instance, before anything else is asked.
    virtual void initWithBulletins(std::vector<kestros::postrel::PSTBulletinPtr> bulletins,
                                   kestros::postrel::PSTAttachmentData attachment);
    const std::vector<kestros::postrel::PSTBulletinPtr>& bulletins() const { return bulletins_; }
    const kestros::postrel::PSTAttachmentData& attachment() const { return attachment_; }

    // Asked on the low-priority global queue before bulletins of the plug-in's sections show.
    virtual void prepareForBulletins() {}

    virtual bool supportsCreatePrimaryPagePresentationAsychronously() const { return false; }
    virtual WUISBulletinPrimaryPagePresentationPtr primaryPagePresentation() { return nullptr; }
    // The completion may run on any queue.
    virtual void primaryPagePresentationWithCompletion(std::function<void(WUISBulletinPrimaryPagePresentationPtr)> completion) {
        completion(primaryPagePresentation());
    }
    virtual std::optional<double> primaryPagePresentationTimeout() const { return std::nullopt; }
    virtual std::optional<double> extendedPrimaryPagePresentationTimeout() const { return std::nullopt; }
    virtual void primaryPagePresentationWillExpire() {}
    virtual void invalidate() {}

    virtual std::shared_ptr<WUISBulletinClientViewController> clientViewController() { return nullptr; }
    virtual std::shared_ptr<WUISBulletinActionMenuPresentation> actionMenuPresentation() { return nullptr; }
    virtual bool shouldPresentActionMenu() const { return true; }
    virtual bool shouldClearBulletinsAfterDismissalForReason(int64_t /*reason*/) const { return true; }
    virtual void textReplySuggestionsForLanguage(const std::string& /*language*/,
                                                 std::function<void(std::vector<std::string>)> completion) {
        completion({});
    }
    // Items of the action menu when the factory offers no menu presentation.
    virtual std::vector<VUKActionItem> actionItems() { return {}; }
    // True when the factory played a sound of its own for the alert.
    virtual bool playCustomBulletinSound() { return false; }
    virtual bool shouldDismissExistingPresentationWithModifiedBulletin(const kestros::postrel::PSTBulletinPtr&) const {
        return true;
    }
    // The alert went away for the reason (the bulletin alert's dismiss reasons, 0-6).
    virtual void presentationDismissedForReason(int64_t /*reason*/) {}
    virtual void presentationActivelyDismissed() {}
    // The activity offered to the paired phone once the long look was dwelt on; none by default.
    virtual std::shared_ptr<kestros::activity::UserActivity> userActivityTrailmark() { return nullptr; }
    // What an alert queued under this one may play (a bit mask; 17 all).
    virtual unsigned allowedAudioFeedbackByOtherAlerts() const { return 17; }

    std::shared_ptr<WUISBulletinClientFactoryDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WUISBulletinClientFactoryDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    std::vector<kestros::postrel::PSTBulletinPtr> bulletins_;
    kestros::postrel::PSTAttachmentData attachment_;
    std::weak_ptr<WUISBulletinClientFactoryDelegate> delegate_;
};
using WUISBulletinClientFactoryPtr = std::shared_ptr<WUISBulletinClientFactory>;

// What a factory with the extension interface may ask of its alert besides text input.
class WUISBulletinClientFactoryExtensionDelegate : public WUISBulletinClientFactoryDelegate {
public:
    virtual void clientFactoryRequestsDismissal(WUISBulletinClientFactory& factory) = 0;
    virtual void clientFactoryRequestsInvalidateActionItems(WUISBulletinClientFactory& factory) = 0;
    virtual unsigned audioFeedbackAllowedForClientFactory(WUISBulletinClientFactory& factory) = 0;
    virtual void clientFactoryDidPerformActionShouldAnimateAction(WUISBulletinClientFactory& factory, bool animate) = 0;
    // The alert's view controller, time label and background view; none without a factory.
    virtual std::shared_ptr<kestros::ui::ViewController> clientFactoryGetAlertViewController(WUISBulletinClientFactory* factory) = 0;
    virtual kestros::ui::ViewPtr clientFactoryGetTimeLabel(WUISBulletinClientFactory* factory) = 0;
    virtual kestros::ui::ViewPtr clientFactoryGetBackgroundView(WUISBulletinClientFactory* factory) = 0;
};

// A content plug-in that tells at run time which sections it serves.
class WUISBulletinClientFactoryExtension {
public:
    virtual ~WUISBulletinClientFactoryExtension() = default;
    virtual std::optional<std::set<std::string>> sectionIDsSupported() const { return std::nullopt; }
    // Factories that talk to their alert beyond the base delegate answer true and keep the delegate.
    virtual bool answersSetClientFactoryExtensionDelegate() const { return false; }
    virtual void setClientFactoryExtensionDelegate(std::weak_ptr<WUISBulletinClientFactoryExtensionDelegate> d) {
        extensionDelegate_ = std::move(d);
    }
    std::shared_ptr<WUISBulletinClientFactoryExtensionDelegate> clientFactoryExtensionDelegate() const {
        return extensionDelegate_.lock();
    }

private:
    std::weak_ptr<WUISBulletinClientFactoryExtensionDelegate> extensionDelegate_;
};

class WUISNotificationCenterCellFactory;

class WUISNotificationCenterCellFactoryDelegate {
public:
    virtual ~WUISNotificationCenterCellFactoryDelegate() = default;
    virtual void cellFactoryDidUpdateSupportedSectionIDs(WUISNotificationCenterCellFactory& factory,
                                                         const std::set<std::string>& sectionIDs) = 0;
    virtual void cellFactoryRequestDismissBulletin(WUISNotificationCenterCellFactory& factory,
                                                   const kestros::postrel::PSTBulletinPtr& bulletin) = 0;
};

using WUISNotificationCenterCellPtr = std::shared_ptr<kestros::ui::TableViewCell>;

// Makes the rows of the notification list for the sections it serves.
class WUISNotificationCenterCellFactory : public kestros::Object {
public:
    ~WUISNotificationCenterCellFactory() override;

    virtual std::optional<std::set<std::string>> supportedSectionIDs() const { return std::nullopt; }
    virtual bool willProvideCellForBulletin(const kestros::postrel::PSTBulletinPtr&) const { return true; }
    virtual WUISNotificationCenterCellPtr newCellForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) = 0;
    // The form with an icon style; factories that have it say so.
    virtual bool answersConfigureCellWithIconStyle() const { return false; }
    virtual void configureCell(const WUISNotificationCenterCellPtr& /*cell*/, const kestros::postrel::PSTBulletinPtr& /*bulletin*/,
                               const std::string& /*appName*/, const kestros::ui::ImagePtr& /*icon*/, int64_t /*iconStyle*/) {}
    virtual void configureCell(const WUISNotificationCenterCellPtr& cell, const kestros::postrel::PSTBulletinPtr& bulletin,
                               const std::string& appName, const kestros::ui::ImagePtr& icon) = 0;
    virtual double heightForCellDisplayingBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) = 0;
    virtual std::optional<int64_t> iconStyleForBulletin(const kestros::postrel::PSTBulletinPtr&) const { return std::nullopt; }
    virtual std::optional<std::string> reuseIdentifierForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) = 0;
    virtual std::optional<bool> willReconfigureCellWhenModifyingBulletin(const kestros::postrel::PSTBulletinPtr& /*old*/,
                                                                        const kestros::postrel::PSTBulletinPtr& /*updated*/) {
        return std::nullopt;
    }
    virtual std::optional<bool> performActionForBulletin(const kestros::postrel::PSTBulletinPtr&) { return std::nullopt; }

    std::shared_ptr<WUISNotificationCenterCellFactoryDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WUISNotificationCenterCellFactoryDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    std::weak_ptr<WUISNotificationCenterCellFactoryDelegate> delegate_;
};
using WUISNotificationCenterCellFactoryPtr = std::shared_ptr<WUISNotificationCenterCellFactory>;

// The row every bulletin gets when no plug-in draws it: app name, icon, title and message.
class WUISNotificationCenterDefaultCellFactory : public WUISNotificationCenterCellFactory {
public:
    static constexpr const char* kReuseIdentifier = "WUISNotificationCenterDefaultCell";
    WUISNotificationCenterCellPtr newCellForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) override;
    bool answersConfigureCellWithIconStyle() const override { return true; }
    void configureCell(const WUISNotificationCenterCellPtr& cell, const kestros::postrel::PSTBulletinPtr& bulletin,
                       const std::string& appName, const kestros::ui::ImagePtr& icon, int64_t iconStyle) override;
    void configureCell(const WUISNotificationCenterCellPtr& cell, const kestros::postrel::PSTBulletinPtr& bulletin,
                       const std::string& appName, const kestros::ui::ImagePtr& icon) override;
    double heightForCellDisplayingBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) override;
    std::optional<std::string> reuseIdentifierForBulletin(const kestros::postrel::PSTBulletinPtr&) override {
        return std::string(kReuseIdentifier);
    }

private:
    WLXNotificationListBasicCellFactory row_;
};

}  // namespace whirlex
