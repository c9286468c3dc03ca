#pragma once

// The notification list pulled down over the clock face: one row per listed bulletin, clearable
// ones first, each group oldest to newest, above a footer with the chevron. Rows follow the list
// model through the update manager, which holds changes back while the wearer drags, swipes, clears
// all or the list scrolls to its bottom. A row is inserted only once its bulletin's icon has come.
// Swipe clears one item, the press-force menu clears every clearable one, a tap shows the bulletin
// as an alert (or lets its cell maker act). An empty list shows the empty-state view. Main queue.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Notifications/WLXNotificationCenterItem.h"
#include "Whirlex/Notifications/WLXNotificationCenterModelObserver.h"
#include "Whirlex/Notifications/WLXNotificationCenterUpdateManager.h"
#include "Whirlex/Notifications/WLXNotificationCenterViewControllerDelegate.h"
#include "Whirlex/Notifications/WLXNotificationListCell.h"
#include "Whirlex/UI/TileNavigation/WLXTileViews.h"
#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/TableView.h"

namespace whirlex {

class WLXNotificationCenterModel;
class WLXNotificationCenterViewController;

// Posted on the default centre, without object, whenever a row was inserted.
inline constexpr const char* kWLXNotificationCenterViewControllerAddedNotificationName =
    "WLXNotificationCenterViewControllerAddedNotification";
// Posted without object when the wearer's text size changed and heights were recomputed.
inline constexpr const char* kWUISNotificationCenterFontSizesDidChangeNotification =
    "WUISNotificationCenterFontSizesDidChangeNotification";
// What the list hears of a change of the wearer's text size.
inline constexpr const char* kWLXContentSizeCategoryDidChangeNotification = "WLXContentSizeCategoryDidChangeNotification";

class WLXNotificationCenterIcon {
public:
    static std::shared_ptr<WLXNotificationCenterIcon> iconWithImage(kestros::ui::ImagePtr image, uint32_t iconStyle) {
        return std::make_shared<WLXNotificationCenterIcon>(std::move(image), iconStyle);
    }
    WLXNotificationCenterIcon(kestros::ui::ImagePtr i, uint32_t s) : image(std::move(i)), iconStyle(s) {}
    kestros::ui::ImagePtr image;
    // 0 round, 1 any other.
    uint32_t iconStyle = 0;
};

class WLXNotificationCenterBulletinAwaitingIcon {
public:
    kestros::postrel::PSTBulletinPtr bulletin;
    uint64_t count() const { return count_; }
    void increaseCount() { ++count_; }
    void decreaseCount() {
        if (count_) --count_;
    }

private:
    uint64_t count_ = 0;
};

class WLXNotificationCenterViewController : public WLXTilePageViewController,
                                            public kestros::ui::TableViewDataSource,
                                            public kestros::ui::TableViewDelegate,
                                            public WLXNotificationCenterUpdateDelegateOf<WLXNotificationCenterItem> {
public:
    using ItemPtr = WLXNotificationCenterItemPtr;
    // A model to follow (tests); the process's own model otherwise.
    static std::shared_ptr<WLXNotificationCenterViewController> create(
        std::shared_ptr<WLXNotificationCenterModel> model = nullptr,
        std::shared_ptr<WLXNotificationListCellFactory> cellFactoryManager = nullptr);
    WLXNotificationCenterViewController();
    ~WLXNotificationCenterViewController() override;
    std::string className() const override { return "WLXNotificationCenterViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool canBecomeFirstResponder() const override { return true; }
    bool becomeFirstResponder() override;

    // The tile's calls.
    void setNeedsScrollPositionReset() override;
    void containerScrollViewDidScroll(kestros::ui::ScrollView& s, int direction) override;
    void containerScrollViewDidStop(kestros::ui::ScrollView& s) override;
    void setDelegate(std::weak_ptr<WLXNotificationCenterViewControllerDelegate> d) { delegate_ = std::move(d); }
    void setAlertDelegate(std::weak_ptr<WLXNotificationCenterViewControllerAlertDelegate> d) { alertDelegate_ = std::move(d); }
    // Gets the content plug-ins of the listed sections ready when the list appears; the shared
    // bulletin UI builder's when none is set.
    using FactoryPrimer = std::function<void(const std::vector<std::string>& sectionIDs)>;
    void setFactoryPrimer(FactoryPrimer primer) { factoryPrimer_ = std::move(primer); }
    // What makes, sizes and configures the rows.
    const std::shared_ptr<WLXNotificationListCellFactory>& cellFactoryManager() const { return cellFactoryManager_; }

    // The update manager's calls.
    void addNotification(const ItemPtr& item) override;
    void modifyNotification(const ItemPtr& item) override;
    void removeNotification(const ItemPtr& item) override { removeNotificationWithCompletion(item, nullptr); }
    void removeNotificationWithCompletion(const ItemPtr& item, std::function<void()> completion);
    void refreshNotificationsWithSectionID(const std::string& sectionID) override;

    // Table.
    int numberOfRows(kestros::ui::TableView&, int) override { return int(notifications_.size()); }
    kestros::ui::TableViewCellPtr cellForRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;
    double heightForRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;
    bool canEditRow(kestros::ui::IndexPath p) const;
    void didSelectRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;
    void scrollViewWillBeginDragging(kestros::ui::ScrollView&) override;
    void scrollViewDidEndDragging(kestros::ui::ScrollView&, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(kestros::ui::ScrollView&) override;
    void scrollViewDidEndScrollingAnimation(kestros::ui::ScrollView& s) override;

    // Swipe to clear one row: the toolkit's swipe action as the list offers it.
    struct SwipeAction {
        int style = 0;
        std::string title;
        std::string imageName;
        bool templateImage = true;
        kestros::ui::Color tint = kestros::ui::Color::whiteColor();
        std::function<void(kestros::ui::IndexPath)> handler;
    };
    void willBeginEditingRow(kestros::ui::IndexPath p);
    void didEndEditingRow(kestros::ui::IndexPath p);
    std::vector<SwipeAction> editActionsForRow(kestros::ui::IndexPath p);
    // The table's swipe to edit reaches the calls above.
    bool canEditRow(kestros::ui::TableView&, kestros::ui::IndexPath p) override { return canEditRow(p); }
    std::vector<kestros::ui::TableViewRowAction> editActionsForRow(kestros::ui::TableView&,
                                                                   kestros::ui::IndexPath p) override;
    void willBeginEditingRow(kestros::ui::TableView&, kestros::ui::IndexPath p) override { willBeginEditingRow(p); }
    void didEndEditingRow(kestros::ui::TableView&, kestros::ui::IndexPath p) override { didEndEditingRow(p); }

    // The press-force menu: one group (style 2) of one item (type 0) that clears all.
    struct ActionItem {
        int type = 0;
        std::string imageName;
        std::string title;
        std::function<void()> action;
    };
    struct ActionController {
        int groupStyle = 2;
        std::vector<ActionItem> items;
    };
    bool canProvideActionController() const;
    std::optional<ActionController> actionController();
    void actionControllerWillSelectActionItem();
    void actionControllerDidCancel();
    void actionControllerDidAppear();
    void actionControllerDidDisappear();
    void clearAllNotifications();

    void handleSizeCategoryChange();
    // Fade when the screen is on and the view takes touches, else none.
    using RowAnimation = kestros::ui::TableViewRowAnimation;
    RowAnimation animationTypeForCurrentState() const;

    // Test automation's scroll test (the application's reports).
    struct ScrollTestApplication {
        std::function<void(const std::string&)> startedTest, finishedTest, failedTest;
    };
    void zorvDoNotificationCenterScrollTest(const std::string& name, std::shared_ptr<ScrollTestApplication> app);

    // What the list shows.
    const std::vector<ItemPtr>& notifications() const { return notifications_; }
    const std::shared_ptr<kestros::ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<kestros::ui::Label>& contentUnavailableView() const { return contentUnavailableView_; }
    bool isShowingContentUnavailableView() const { return contentUnavailableView_ && contentUnavailableView_->superview(); }
    const kestros::ui::ViewPtr& footerView() const { return tableView_ ? tableView_->tableFooterView() : noFooter_; }
    const std::shared_ptr<WLXNotificationCenterChevronView>& chevronView() const { return chevronView_; }
    const std::shared_ptr<WLXNotificationCenterUpdateManager>& updateManager() const { return updateManager_; }
    const ItemPtr& editingItem() const { return editingItem_; }
    std::shared_ptr<WLXNotificationCenterIcon> iconForBulletinKey(const std::string& key) const;
    const std::map<std::string, WLXNotificationCenterBulletinAwaitingIcon>& notificationsAwaitingIcons() const {
        return awaitingIcons_;
    }
    size_t countOfSectionID(const std::string& sectionID) const;
    bool shouldScrollToBottomOnAppear() const { return shouldScrollToBottomOnAppear_; }
    bool isFullyPresented() const { return isFullyPresented_; }
    int pressForceGesturePushes() const { return pressForcePushes_; }

    static std::string bulletinKey(const kestros::postrel::PSTBulletin& b);
    static std::optional<double> sortDateForNotification(const WLXNotificationCenterItem& item);

private:
    using IconCompletion = std::function<void(bool valid, kestros::postrel::PSTBulletinPtr bulletin,
                                              kestros::ui::ImagePtr image, uint32_t iconStyle)>;
    void getNotificationCenterIconForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, IconCompletion completion);
    // The item's icon, then ready on this controller while it lives; an item whose bulletin is no
    // longer valid for the action ("add", "modify") is logged and dropped.
    using IconReady = std::function<void(WLXNotificationCenterViewController& self, kestros::postrel::PSTBulletinPtr bulletin,
                                         kestros::ui::ImagePtr image, uint32_t iconStyle)>;
    void withIconForItem(const ItemPtr& item, const char* action, IconReady ready);
    void addBulletinToAwaitingIconQueue(const kestros::postrel::PSTBulletinPtr& b);
    void removeBulletinFromAwaitingIconQueue(const std::string& key);
    kestros::postrel::PSTBulletinPtr bulletinAwaitingIcon(const std::string& key) const;
    void purgeBulletinFromAwaitingIconQueue(const std::string& key);
    int indexForInsertingNotification(const WLXNotificationCenterItem& item) const;
    std::optional<size_t> indexOfItemID(const std::string& itemID) const;
    void removeNotifications(const std::vector<ItemPtr>& items);
    void createTableFooter();
    void makeTableFirstResponder();
    void resignTableFirstResponder();
    void addContentUnavailableViewIfNecessary();
    void removeContentUnavailableViewIfNecessary();
    void scrollToBottom();
    void runScrollTestStep(kestros::ui::ScrollView& s);
    void setUserInteraction(bool on);

    std::shared_ptr<WLXNotificationCenterModel> model_;
    std::shared_ptr<ScrollTestApplication> zorvScrollTestApplication_;
    bool zorvScrollTestStarted_ = false;
    std::string zorvScrollTestName_;
    int32_t zorvScrollTestCount_ = 0;
    std::shared_ptr<kestros::ui::ScrollView> zorvScrollView_;
    bool isFullyPresented_ = false;
    std::shared_ptr<WLXNotificationListCellFactory> cellFactoryManager_;
    bool shouldScrollToBottomOnAppear_ = true;
    std::shared_ptr<WLXNotificationCenterUpdateManager> updateManager_;
    ItemPtr editingItem_;
    std::map<std::string, WLXNotificationCenterBulletinAwaitingIcon> awaitingIcons_;
    std::map<std::string, std::shared_ptr<WLXNotificationCenterIcon>> notificationIcons_;
    std::weak_ptr<WLXNotificationCenterViewControllerDelegate> delegate_;
    std::weak_ptr<WLXNotificationCenterViewControllerAlertDelegate> alertDelegate_;
    FactoryPrimer factoryPrimer_;
    std::shared_ptr<kestros::ui::TableView> tableView_;
    std::vector<ItemPtr> notifications_;
    std::map<std::string, size_t> sectionIDs_;
    std::shared_ptr<kestros::ui::Label> contentUnavailableView_;
    std::shared_ptr<WLXNotificationCenterChevronView> chevronView_;
    kestros::ui::ViewPtr noFooter_;
    std::optional<kestros::notify::ObserverToken> sizeCategoryToken_;
    int pressForcePushes_ = 0;
};

}  // namespace whirlex
