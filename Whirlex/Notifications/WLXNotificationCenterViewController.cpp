#include "Whirlex/Notifications/WLXNotificationCenterViewController.h"

#include <algorithm>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Launch/WLXUtilities.h"
#include "Whirlex/Notifications/WLXBulletinCategories.h"
#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "Whirlex/Notifications/WLXBulletinUIBuilder.h"
#include "Whirlex/Notifications/WLXNotificationCenterCellFactoryManager.h"
#include "Whirlex/Notifications/WLXNotificationCenterModel.h"
#include "Whirlex/Notifications/WLXNotificationIconGrabber.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationLog.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/LDNotificationCenterPresentation.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

using namespace kestros;
using dispatch::Queue;
using postrel::PSTBulletin;
using postrel::PSTBulletinPtr;
using ui::IndexPath;

namespace {
constexpr uint64_t kCategory = wlx::WLXLogCategory::kNotificationCenter;
constexpr int kLevel = 5;
constexpr const char* kTable = "NotificationCenter";
constexpr const char* kLocation = "notificationCenter";
// The empty state's title where the shell's bundle has no text for it.
constexpr const char* kEmptyListTitle = "No Notifications";

std::string localized(const char* key, const char* fallback = "") {
    auto bundle = bundle::Bundle::main();
    if (!bundle) return fallback;
    auto s = bundle->localizedString(key, {}, kTable);
    return s.empty() || s == key ? std::string(fallback) : s;
}

bool isCompactDevice() { return ui::Screen::main().bounds().size.width < 150; }
std::string clearImageName() { return isCompactDevice() ? "nc-clear-compact" : "nc-clear-regular"; }

std::string describe(const PSTBulletinPtr& b) { return b ? postrel::description(*b) : std::string("(none)"); }

}  // namespace

// ---- list ----

std::shared_ptr<WLXNotificationCenterViewController> WLXNotificationCenterViewController::create(
    std::shared_ptr<WLXNotificationCenterModel> model, std::shared_ptr<WLXNotificationListCellFactory> factory) {
    auto vc = ui::makeViewController<WLXNotificationCenterViewController>();
    vc->model_ = std::move(model);
    if (factory) vc->cellFactoryManager_ = std::move(factory);
    std::weak_ptr<WLXNotificationCenterViewController> weak = vc;
    vc->sizeCategoryToken_ = notify::NotificationCenter::defaultCenter().addObserver(
        kWLXContentSizeCategoryDidChangeNotification, nullptr, [weak](const notify::Notification&) {
            if (auto self = weak.lock()) self->handleSizeCategoryChange();
        });
    return vc;
}

WLXNotificationCenterViewController::WLXNotificationCenterViewController()
    : WLXTilePageViewController("WLXNotificationCenterViewController", "", ui::Color::clear()),
      // The cell plug-ins of the shell's folder, the default row for every other section.
      cellFactoryManager_(std::make_shared<WLXNotificationCenterListCellFactory>(WLXNotificationCenterCellFactoryManager::create())) {}

WLXNotificationCenterViewController::~WLXNotificationCenterViewController() {
    if (tableView_) {
        tableView_->setDataSource({});
        tableView_->setTableDelegate({});
    }
    if (sizeCategoryToken_) notify::NotificationCenter::defaultCenter().removeObserver(*sizeCategoryToken_);
}

std::string WLXNotificationCenterViewController::bulletinKey(const PSTBulletin& b) {
    return b.sectionID + b.publisherMatchID.value_or("");
}

std::optional<double> WLXNotificationCenterViewController::sortDateForNotification(const WLXNotificationCenterItem& item) {
    auto b = item.bulletin();
    if (!b) return std::nullopt;
    // A section ordered by recency keeps that order here; a date in the future gives way too.
    if (b->orderSectionUsingRecencyDate) return b->recencyDate;
    if (b->date && *b->date > time::wallSeconds()) return b->recencyDate;
    return WLXBulletinDateOrRecencyDate(*b);
}

void WLXNotificationCenterViewController::loadView() {
    auto v = ui::View::create(ui::Screen::main().bounds());
    v->setBackgroundColor(ui::Color::clear());
    setView(v);
}

void WLXNotificationCenterViewController::viewDidLoad() {
    WLXTilePageViewController::viewDidLoad();
    auto self = std::static_pointer_cast<WLXNotificationCenterViewController>(shared());
    view()->setBackgroundColor(ui::Color::clear());
    tableView_ = ui::TableView::create(view()->bounds());
    tableView_->setBackgroundColor(ui::Color::clear());
    tableView_->setDataSource(self);
    tableView_->setTableDelegate(self);
    tableView_->setShowsVerticalScrollIndicator(false);
    tableView_->setShowsHorizontalScrollIndicator(false);
    tableView_->setContentInset({});
    tableView_->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
    createTableFooter();
    view()->addSubview(tableView_);
    updateManager_ = WLXNotificationCenterUpdateManager::create(self, model_);
    contentUnavailableView_ = ui::Label::create(ui::Screen::main().bounds(), localized("NOTIFICATION_CENTER_CONTENT_UNAVAILABLE_ALL", kEmptyListTitle));
    contentUnavailableView_->setBackgroundColor(ui::Color::clear());
    contentUnavailableView_->setTextColor(ui::Color::whiteColor());
    contentUnavailableView_->setTextAlignment(ui::TextAlignment::Center);
    addContentUnavailableViewIfNecessary();
}

void WLXNotificationCenterViewController::viewWillAppear(bool animated) {
    WLXTilePageViewController::viewWillAppear(animated);
    if (shouldScrollToBottomOnAppear_) {
        shouldScrollToBottomOnAppear_ = false;
        scrollToBottom();
    }
    WLXNavigationLogManager::pushNavigationLogLocation(*this, kLocation);
}

void WLXNotificationCenterViewController::viewDidAppear(bool animated) {
    WLXTilePageViewController::viewDidAppear(animated);
    WLXLOG(kCategory, kLevel, "[UI] Appeared");
    WLXLOG(kCategory, kLevel, "Notifications count: {}, visible cell count: {}", notifications_.size(),
           tableView_ ? tableView_->visibleCells().size() : 0);
    auto f = view()->frame();
    WLXLOG(kCategory, kLevel, "Dimensions: {{{{{}, {}}}, {{{}, {}}}}}", f.origin.x, f.origin.y, f.size.width, f.size.height);
    isFullyPresented_ = true;
    std::vector<std::string> sections;
    for (const auto& [section, count] : sectionIDs_) sections.push_back(section);
    if (factoryPrimer_) factoryPrimer_(sections);
    else WLXBulletinUIBuilder::sharedInstance()->primeFactoriesForSectionIDs(sections);
    if (!notifications_.empty()) makeTableFirstResponder();
    ++pressForcePushes_;
    wlx::WLXPIUsageMetering::pushUILayer(wlx::WLXUIUsageMeteringNotificationCenter, "", 100);
    // Data providers in other processes refresh what they show only while the list is presented.
    wlx::LDNotificationCenterPostDidPresent();
}

void WLXNotificationCenterViewController::viewWillDisappear(bool animated) {
    WLXTilePageViewController::viewWillDisappear(animated);
    wlx::LDNotificationCenterPostWillDismiss();
    if (isFullyPresented_) {
        auto model = model_ ? model_ : WLXNotificationCenterModel::sharedInstance();
        model->markNotificationsAsRead();
        isFullyPresented_ = false;
    }
    WLXNavigationLogManager::popNavigationLogLocation(*this, kLocation);
    if (pressForcePushes_ > 0) --pressForcePushes_;
    resignTableFirstResponder();
}

void WLXNotificationCenterViewController::viewDidDisappear(bool animated) {
    WLXTilePageViewController::viewDidDisappear(animated);
    WLXLOG(kCategory, kLevel, "[UI] Disappeared");
    // A swiped row closes with the list, at once; its end of editing resumes below.
    if (tableView_) tableView_->closeSwipedRow(false);
    editingItem_.reset();
    if (updateManager_) updateManager_->resumeUpdates();
}

void WLXNotificationCenterViewController::resignTableFirstResponder() {
    if (tableView_ && tableView_->isFirstResponder()) tableView_->resignFirstResponder();
    else if (isFirstResponder()) resignFirstResponder();
}

void WLXNotificationCenterViewController::makeTableFirstResponder() {
    if (!tableView_) return;
    // The toolkit's table takes no first responder; the list then holds it for the table.
    if (tableView_->canBecomeFirstResponder()) WLXBecomeFirstResponderIfNotAlreadyInResponderChain(*tableView_);
    else if (!isFirstResponder()) WLXTilePageViewController::becomeFirstResponder();
}

bool WLXNotificationCenterViewController::becomeFirstResponder() {
    makeTableFirstResponder();
    return true;
}

void WLXNotificationCenterViewController::setNeedsScrollPositionReset() {
    WLXTilePageViewController::setNeedsScrollPositionReset();
    shouldScrollToBottomOnAppear_ = true;
}

void WLXNotificationCenterViewController::containerScrollViewDidScroll(ui::ScrollView& s, int direction) {
    WLXTilePageViewController::containerScrollViewDidScroll(s, direction);
    if (!chevronView_) return;
    if (direction == 1) chevronView_->scrollWithDirection(2);
    else if (direction == 0) chevronView_->scrollWithDirection(1);
}

void WLXNotificationCenterViewController::containerScrollViewDidStop(ui::ScrollView& s) {
    WLXTilePageViewController::containerScrollViewDidStop(s);
    if (chevronView_) chevronView_->scrollWithDirection(0);
}

// ---- icons ----

void WLXNotificationCenterViewController::addBulletinToAwaitingIconQueue(const PSTBulletinPtr& b) {
    Queue::main()->assertCurrent();
    auto& record = awaitingIcons_[bulletinKey(*b)];
    record.bulletin = b;
    record.increaseCount();
}

void WLXNotificationCenterViewController::removeBulletinFromAwaitingIconQueue(const std::string& key) {
    Queue::main()->assertCurrent();
    auto it = awaitingIcons_.find(key);
    if (it == awaitingIcons_.end()) return;
    it->second.decreaseCount();
    if (it->second.count() == 0) awaitingIcons_.erase(it);
}

PSTBulletinPtr WLXNotificationCenterViewController::bulletinAwaitingIcon(const std::string& key) const {
    Queue::main()->assertCurrent();
    auto it = awaitingIcons_.find(key);
    return it == awaitingIcons_.end() ? nullptr : it->second.bulletin;
}

void WLXNotificationCenterViewController::purgeBulletinFromAwaitingIconQueue(const std::string& key) {
    Queue::main()->assertCurrent();
    awaitingIcons_.erase(key);
}

std::shared_ptr<WLXNotificationCenterIcon> WLXNotificationCenterViewController::iconForBulletinKey(const std::string& key) const {
    auto it = notificationIcons_.find(key);
    return it == notificationIcons_.end() ? nullptr : it->second;
}

void WLXNotificationCenterViewController::getNotificationCenterIconForBulletin(const PSTBulletinPtr& bulletin,
                                                                               IconCompletion completion) {
    WLXLOG(kCategory, kLevel, "[UI] Fetching icon for bulletin: {}", describe(bulletin));
    addBulletinToAwaitingIconQueue(bulletin);
    const uint32_t shape = cellFactoryManager_->iconShapeForBulletin(*bulletin);
    std::shared_ptr<postrel::PSTObserver> observer;
    auto model = model_ ? model_ : WLXNotificationCenterModel::sharedInstance();
    if (auto manager = model->bulletinManager()) observer = manager->bulletinObserver();
    std::weak_ptr<WLXNotificationCenterViewController> weak =
        std::static_pointer_cast<WLXNotificationCenterViewController>(shared());
    const std::string key = bulletinKey(*bulletin);
    WLXNotificationIconGrabber::create()->getIconForBulletin(
        bulletin, observer, shape, 2,
        [weak, key, completion = std::move(completion)](ui::ImagePtr image, uint32_t, uint32_t, uint32_t style) {
            Queue::main()->async([weak, key, completion, image, style] {
                auto self = weak.lock();
                if (!self) return;
                auto newest = self->bulletinAwaitingIcon(key);
                self->removeBulletinFromAwaitingIconQueue(key);
                completion(newest != nullptr, newest, image, style == WLXNotificationIconGrabber::kStyleRound ? 0 : 1);
            });
        });
}

// ---- changes ----

std::optional<size_t> WLXNotificationCenterViewController::indexOfItemID(const std::string& itemID) const {
    for (size_t i = 0; i < notifications_.size(); ++i)
        if (notifications_[i]->itemID() == itemID) return i;
    return std::nullopt;
}

int WLXNotificationCenterViewController::indexForInsertingNotification(const WLXNotificationCenterItem& item) const {
    auto b = item.bulletin();
    const bool clearable = b && b->clearable;
    const auto date = sortDateForNotification(item);
    for (size_t i = notifications_.size(); i-- > 0;) {
        auto lb = notifications_[i]->bulletin();
        const bool lClearable = lb && lb->clearable;
        if (!clearable && lClearable) return int(i + 1);
        if (clearable == lClearable) {
            const auto lDate = sortDateForNotification(*notifications_[i]);
            // Equal dates: the newcomer goes below. An undated item sorts before every dated one.
            if (date.value_or(-1e300) >= lDate.value_or(-1e300)) return int(i + 1);
        }
    }
    return 0;
}

size_t WLXNotificationCenterViewController::countOfSectionID(const std::string& sectionID) const {
    auto it = sectionIDs_.find(sectionID);
    return it == sectionIDs_.end() ? 0 : it->second;
}

void WLXNotificationCenterViewController::addNotification(const ItemPtr& item) {
    if (!item || !item->bulletin()) return;
    WLXLOG(kCategory, kLevel, "[UI] Adding notification: {}", item->description());
    if (indexOfItemID(item->itemID())) {
        modifyNotification(item);
        return;
    }
    withIconForItem(item, "add", [](WLXNotificationCenterViewController& self, PSTBulletinPtr bulletin,
                                    ui::ImagePtr image, uint32_t style) {
        auto fresh = WLXNotificationCenterItem::itemWithBulletin(bulletin);
        fresh->setCellHeight(float(self.cellFactoryManager_->heightForCellDisplayingBulletin(*bulletin)));
        const int row = self.indexForInsertingNotification(*fresh);
        const auto animation = self.animationTypeForCurrentState();
        auto& table = *self.tableView_;
        table.beginUpdates();
        self.notificationIcons_[bulletinKey(*bulletin)] = WLXNotificationCenterIcon::iconWithImage(image, style);
        self.notifications_.insert(self.notifications_.begin() + row, fresh);
        self.removeContentUnavailableViewIfNecessary();
        ++self.sectionIDs_[bulletin->sectionID];
        table.insertRows({IndexPath{0, row}}, animation);
        table.endUpdates();
        if (self.appearanceState() == ui::AppearanceState::Disappeared) self.scrollToBottom();
        self.createTableFooter();
        notify::NotificationCenter::defaultCenter().post(kWLXNotificationCenterViewControllerAddedNotificationName);
    });
}

void WLXNotificationCenterViewController::withIconForItem(const ItemPtr& item, const char* action, IconReady ready) {
    (void)view();
    std::weak_ptr<WLXNotificationCenterViewController> weak =
        std::static_pointer_cast<WLXNotificationCenterViewController>(shared());
    std::string what = action;
    getNotificationCenterIconForBulletin(item->bulletin(), [weak, item, what, ready = std::move(ready)](
                                                               bool valid, PSTBulletinPtr bulletin, ui::ImagePtr image,
                                                               uint32_t style) {
        auto self = weak.lock();
        if (!self) return;
        if (!valid) {
            WLXLOG(kCategory, kLevel, "[UI] Got icon for bulletin but bulletin is no longer valid for {}: {}", what,
                   describe(item->bulletin()));
            return;
        }
        WLXLOG(kCategory, kLevel, "[UI] Got icon for bulletin and bulletin is valid: {}", describe(bulletin));
        ready(*self, std::move(bulletin), std::move(image), style);
    });
}

void WLXNotificationCenterViewController::modifyNotification(const ItemPtr& item) {
    if (!item || !item->bulletin()) return;
    WLXLOG(kCategory, kLevel, "[UI] Modifying notification: {}", item->description());
    withIconForItem(item, "modify", [item](WLXNotificationCenterViewController& self, PSTBulletinPtr bulletin,
                                           ui::ImagePtr image, uint32_t style) {
        if (auto r = self.indexOfItemID(item->itemID())) {
            WLXLOG(kCategory, kLevel, "[UI] Found existing bulletin for modify: {}", describe(item->bulletin()));
            auto fresh = WLXNotificationCenterItem::itemWithBulletin(bulletin);
            auto& old = self.notifications_[*r];
            if (old == self.editingItem_) self.editingItem_ = fresh;
            self.notificationIcons_[bulletinKey(*bulletin)] = WLXNotificationCenterIcon::iconWithImage(image, style);
            auto oldBulletin = old->bulletin();
            old = fresh;
            fresh->setCellHeight(float(self.cellFactoryManager_->heightForCellDisplayingBulletin(*bulletin)));
            if (oldBulletin && self.cellFactoryManager_->willReconfigureCellWhenModifyingBulletin(*oldBulletin, *bulletin))
                self.tableView_->reloadRows({IndexPath{0, int(*r)}}, self.animationTypeForCurrentState());
        } else {
            WLXLOG(kCategory, kLevel, "[UI] Could not find existing notification to modify");
        }
        self.createTableFooter();
    });
}

void WLXNotificationCenterViewController::removeNotificationWithCompletion(const ItemPtr& item,
                                                                           std::function<void()> completion) {
    if (!item) return;
    WLXLOG(kCategory, kLevel, "[UI] Removing notification: {}", item->description());
    if (auto b = item->bulletin()) {
        const auto key = bulletinKey(*b);
        purgeBulletinFromAwaitingIconQueue(key);
        notificationIcons_.erase(key);
    }
    auto r = indexOfItemID(item->itemID());
    if (!r) {
        WLXLOG(kCategory, kLevel, "[UI] Could not find notification to remove");
        return;
    }
    auto listed = notifications_[*r];
    if (editingItem_ && (editingItem_ == item || editingItem_ == listed)) editingItem_.reset();
    const auto animation = animationTypeForCurrentState();
    std::weak_ptr<WLXNotificationCenterViewController> weak =
        std::static_pointer_cast<WLXNotificationCenterViewController>(shared());
    const int row = int(*r);
    tableView_->performBatchUpdates(
        [&] {
            notifications_.erase(notifications_.begin() + long(row));
            if (auto b = listed->bulletin()) {
                auto it = sectionIDs_.find(b->sectionID);
                if (it != sectionIDs_.end() && --it->second == 0) sectionIDs_.erase(it);
            }
            tableView_->deleteRows({IndexPath{0, row}}, animation);
        },
        // With a fade, once the row has faded out.
        [weak, completion = std::move(completion)](bool) {
            auto self = weak.lock();
            if (!self) return;
            self->addContentUnavailableViewIfNecessary();
            self->createTableFooter();
            if (completion) completion();
        });
}

void WLXNotificationCenterViewController::refreshNotificationsWithSectionID(const std::string& sectionID) {
    std::vector<IndexPath> rows;
    for (size_t i = 0; i < notifications_.size(); ++i)
        if (auto b = notifications_[i]->bulletin(); b && b->sectionID == sectionID) rows.push_back({0, int(i)});
    if (rows.empty() || !tableView_) return;
    tableView_->reloadRows(rows, animationTypeForCurrentState());
}

void WLXNotificationCenterViewController::removeNotifications(const std::vector<ItemPtr>& items) {
    std::string ids;
    for (auto& i : items) ids += (ids.empty() ? "" : ", ") + i->description();
    WLXLOG(kCategory, kLevel, "[UI] Removing notifications: ({})", ids);
    auto& table = *tableView_;
    table.beginUpdates();
    std::vector<IndexPath> rows;
    std::vector<ItemPtr> before = notifications_;
    for (auto& item : items) {
        auto it = std::find(notifications_.begin(), notifications_.end(), item);
        if (it == notifications_.end()) continue;
        rows.push_back({0, int(std::find(before.begin(), before.end(), item) - before.begin())});
        if (auto b = item->bulletin()) {
            const auto key = bulletinKey(*b);
            purgeBulletinFromAwaitingIconQueue(key);
            notificationIcons_.erase(key);
            auto s = sectionIDs_.find(b->sectionID);
            if (s != sectionIDs_.end() && --s->second == 0) sectionIDs_.erase(s);
        }
        notifications_.erase(it);
        if (editingItem_ == item) editingItem_.reset();
    }
    table.deleteRows(rows, ui::TableViewRowAnimation::None);
    table.endUpdates();
    addContentUnavailableViewIfNecessary();
    createTableFooter();
}

// ---- table ----

ui::TableViewCellPtr WLXNotificationCenterViewController::cellForRow(ui::TableView& t, IndexPath p) {
    if (p.row < 0 || size_t(p.row) >= notifications_.size()) return ui::TableViewCell::create("empty");
    const auto& item = notifications_[size_t(p.row)];
    auto b = item->bulletin();
    const auto id = cellFactoryManager_->reuseIdentifierForBulletin(*b);
    auto cell = t.dequeueReusableCell(id);
    if (!cell) cell = cellFactoryManager_->newCellForBulletin(*b);
    auto icon = iconForBulletinKey(bulletinKey(*b));
    const std::string appName =
        WLXBulletinManager::exists() ? item->appName() : b->sectionDisplayName.value_or(b->sectionID);
    cellFactoryManager_->configureCell(*cell, *b, appName, icon ? icon->image : nullptr, icon ? icon->iconStyle : 0);
    return cell;
}

double WLXNotificationCenterViewController::heightForRow(ui::TableView&, IndexPath p) {
    if (p.row < 0 || size_t(p.row) >= notifications_.size()) {
        WLXLOG(kCategory, kLevel, "[UI] Height asked for row beyond the list: {}.{} of {}", p.section, p.row,
               notifications_.size());
        return 0;
    }
    return notifications_[size_t(p.row)]->cellHeight();
}

bool WLXNotificationCenterViewController::canEditRow(IndexPath p) const {
    if (p.row < 0 || size_t(p.row) >= notifications_.size()) return false;
    auto b = notifications_[size_t(p.row)]->bulletin();
    return b && b->clearable;
}

void WLXNotificationCenterViewController::setUserInteraction(bool on) {
    if (isViewLoaded()) view()->setUserInteractionEnabled(on);
}

void WLXNotificationCenterViewController::didSelectRow(ui::TableView& t, IndexPath p) {
    setUserInteraction(false);
    if (p.row < 0 || size_t(p.row) >= notifications_.size()) {
        setUserInteraction(true);
        return;
    }
    auto item = notifications_[size_t(p.row)];
    auto bulletin = item->bulletin();
    std::weak_ptr<WLXNotificationCenterViewController> weak =
        std::static_pointer_cast<WLXNotificationCenterViewController>(shared());
    if (cellFactoryManager_->performActionForBulletin(*bulletin)) {
        WLXLOG(kCategory, kLevel, "Factory is handling action for bulletin {}", describe(bulletin));
        removeNotificationWithCompletion(item, [weak] {
            if (auto self = weak.lock()) self->setUserInteraction(true);
        });
    } else if (auto d = alertDelegate_.lock()) {
        d->notificationCenterViewControllerActivateAlertForBulletin(*this, bulletin, [weak](bool) {
            if (auto self = weak.lock()) self->setUserInteraction(true);
        });
    } else {
        // No one shows alerts: the list must not stay deaf.
        setUserInteraction(true);
    }
    t.deselectRow(p, true);
}

void WLXNotificationCenterViewController::scrollViewWillBeginDragging(ui::ScrollView&) { updateManager_->pauseUpdates(); }

void WLXNotificationCenterViewController::scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) {
    if (!willDecelerate) updateManager_->resumeUpdates();
}

void WLXNotificationCenterViewController::scrollViewDidEndDecelerating(ui::ScrollView&) { updateManager_->resumeUpdates(); }

void WLXNotificationCenterViewController::scrollViewDidEndScrollingAnimation(ui::ScrollView& s) {
    runScrollTestStep(s);
    updateManager_->resumeUpdates();
}

// ---- clear one ----

void WLXNotificationCenterViewController::willBeginEditingRow(IndexPath p) {
    updateManager_->pauseUpdates();
    if (p.row >= 0 && size_t(p.row) < notifications_.size()) editingItem_ = notifications_[size_t(p.row)];
}

void WLXNotificationCenterViewController::didEndEditingRow(IndexPath) { updateManager_->resumeUpdates(); }

std::vector<WLXNotificationCenterViewController::SwipeAction> WLXNotificationCenterViewController::editActionsForRow(IndexPath) {
    SwipeAction a;
    a.title = localized("CLEAR_SINGLE_NOTIFICATION");
    a.imageName = clearImageName();
    std::weak_ptr<WLXNotificationCenterViewController> weak =
        std::static_pointer_cast<WLXNotificationCenterViewController>(shared());
    a.handler = [weak](IndexPath p) {
        auto self = weak.lock();
        if (!self) return;
        auto editing = self->editingItem_;
        if (editing) {
            auto r = std::find(self->notifications_.begin(), self->notifications_.end(), editing);
            if (r != self->notifications_.end() && int(r - self->notifications_.begin()) == p.row) {
                auto model = self->model_ ? self->model_ : WLXNotificationCenterModel::sharedInstance();
                model->clearNotification(editing);
                self->removeNotificationWithCompletion(editing, [weak] {
                    auto s = weak.lock();
                    if (!s || !s->notifications_.empty()) return;
                    if (auto d = s->delegate_.lock()) d->notificationCenterWasCleared(*s);
                });
            }
        }
        self->editingItem_.reset();
    };
    return {a};
}

std::vector<ui::TableViewRowAction> WLXNotificationCenterViewController::editActionsForRow(ui::TableView&, IndexPath p) {
    std::vector<ui::TableViewRowAction> out;
    auto bundle = bundle::Bundle::main();
    for (auto& a : editActionsForRow(p)) {
        ui::TableViewRowAction action;
        action.style = a.style;
        action.title = a.title;
        action.tint = a.tint;
        action.handler = std::move(a.handler);
        if (bundle && !a.imageName.empty())
            if (auto image = ui::Image::named(a.imageName, *bundle)) action.image = *image;
        out.push_back(std::move(action));
    }
    return out;
}

// ---- clear all ----

bool WLXNotificationCenterViewController::canProvideActionController() const {
    return std::any_of(notifications_.begin(), notifications_.end(), [](const ItemPtr& i) {
        auto b = i->bulletin();
        return b && b->clearable;
    });
}

std::optional<WLXNotificationCenterViewController::ActionController> WLXNotificationCenterViewController::actionController() {
    if (!canProvideActionController()) return std::nullopt;
    ActionItem item;
    item.imageName = clearImageName();
    item.title = localized("CLEAR_ALL_NOTIFICATIONS");
    std::weak_ptr<WLXNotificationCenterViewController> weak =
        std::static_pointer_cast<WLXNotificationCenterViewController>(shared());
    item.action = [weak] {
        if (auto self = weak.lock()) self->clearAllNotifications();
    };
    ActionController c;
    c.items.push_back(std::move(item));
    return c;
}

void WLXNotificationCenterViewController::actionControllerWillSelectActionItem() {
    WLXLOG(kCategory, kLevel, "[UI] \"Clear all\" will be selected");
}
void WLXNotificationCenterViewController::actionControllerDidCancel() {
    WLXLOG(kCategory, kLevel, "[UI] \"Clear all\" was canceled");
}
void WLXNotificationCenterViewController::actionControllerDidAppear() {
    WLXLOG(kCategory, kLevel, "[UI] \"Clear all\" appeared");
}
void WLXNotificationCenterViewController::actionControllerDidDisappear() {
    WLXLOG(kCategory, kLevel, "[UI] \"Clear all\" disappeared");
    setUserInteraction(true);
}

void WLXNotificationCenterViewController::clearAllNotifications() {
    WLXLOG(kCategory, kLevel, "[UI] Clearing all notifications");
    auto cells = tableView_->visibleCells();
    std::weak_ptr<WLXNotificationCenterViewController> weak =
        std::static_pointer_cast<WLXNotificationCenterViewController>(shared());
    auto finish = [weak, cells] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<ItemPtr> clearable;
        for (auto& i : self->notifications_)
            if (auto b = i->bulletin(); b && b->clearable) clearable.push_back(i);
        self->removeNotifications(clearable);
        auto model = self->model_ ? self->model_ : WLXNotificationCenterModel::sharedInstance();
        model->clearAllNotifications();
        for (auto& c : cells) c->setAlpha(1);
    };
    auto tellDelegate = [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate_.lock()) d->notificationCenterWasCleared(*self);
    };
    if (cells.empty()) {
        finish();
        tellDelegate();
        return;
    }
    updateManager_->pauseUpdates();
    for (size_t i = 0; i < cells.size(); ++i) {
        auto cell = cells[i];
        ui::CompletionBlock done;
        if (i + 1 == cells.size())
            done = [weak, finish](bool) {
                auto self = weak.lock();
                if (!self) return;
                self->updateManager_->resumeUpdates();
                finish();
            };
        ui::View::animate(0.5, double(i) * 0.1, 0, [cell] { cell->setAlpha(0); }, done);
    }
    Queue::main()->after(std::chrono::milliseconds(250), tellDelegate);
}

// ---- scrolling, footer, empty state ----

WLXNotificationCenterViewController::RowAnimation WLXNotificationCenterViewController::animationTypeForCurrentState() const {
    auto backlight = HDRSHLBacklight::sharedInstanceIfExists();
    const bool screenOn = backlight ? backlight->screenOn() : false;
    const bool interactive = isViewLoaded() && const_cast<WLXNotificationCenterViewController*>(this)->view()->isUserInteractionEnabled();
    return screenOn && interactive ? RowAnimation::Fade : RowAnimation::None;
}

void WLXNotificationCenterViewController::scrollToBottom() {
    if (!tableView_) return;
    updateManager_->pauseUpdates();
    const double y = tableView_->contentSize().height - tableView_->bounds().size.height;
    tableView_->setContentOffset({0, y}, false);
    updateManager_->resumeUpdates();
}

void WLXNotificationCenterViewController::createTableFooter() {
    if (!tableView_) return;
    tableView_->setTableFooterView(nullptr);
    const double rows = tableView_->contentSize().height;
    const double boundsHeight = tableView_->bounds().size.height;
    // At least a screen of content, so that the bottom shows the newest row above the chevron.
    const double h = std::max(boundsHeight - rows, WLXNotificationCenterChevronView::containerHeight());
    auto footer = ui::View::create(ui::Rect(0, rows, view()->bounds().size.width, h));
    footer->setBackgroundColor(ui::Color::clear());
    const auto r = WLXNotificationCenterChevronView::chevronRect();
    chevronView_ = WLXNotificationCenterChevronView::create();
    chevronView_->setFrame(ui::Rect(r.origin.x, h - (r.origin.y + r.size.height), r.size.width, r.size.height));
    footer->addSubview(chevronView_);
    tableView_->setTableFooterView(footer);
}

void WLXNotificationCenterViewController::addContentUnavailableViewIfNecessary() {
    if (!contentUnavailableView_ || isShowingContentUnavailableView() || !notifications_.empty()) return;
    view()->addSubview(contentUnavailableView_);
    resignTableFirstResponder();
}

void WLXNotificationCenterViewController::removeContentUnavailableViewIfNecessary() {
    if (!isShowingContentUnavailableView() || notifications_.empty()) return;
    contentUnavailableView_->removeFromSuperview();
    if (appearanceState() == ui::AppearanceState::Appeared) makeTableFirstResponder();
}

void WLXNotificationCenterViewController::handleSizeCategoryChange() {
    notify::NotificationCenter::defaultCenter().post(kWUISNotificationCenterFontSizesDidChangeNotification);
    for (auto& i : notifications_)
        if (auto b = i->bulletin()) i->setCellHeight(float(cellFactoryManager_->heightForCellDisplayingBulletin(*b)));
    if (!tableView_) return;
    tableView_->reloadData();
    createTableFooter();
}

// ---- scripted scroll test ----

void WLXNotificationCenterViewController::zorvDoNotificationCenterScrollTest(const std::string& name,
                                                                             std::shared_ptr<ScrollTestApplication> app) {
    (void)view();
    zorvScrollTestApplication_ = std::move(app);
    zorvScrollTestName_ = name;
    zorvScrollTestStarted_ = false;
    zorvScrollTestCount_ = 10;
    zorvScrollView_ = tableView_;
    KESTROS_LOG(log::kNotice, "Ready to start scroll test");
    runScrollTestStep(*tableView_);
}

void WLXNotificationCenterViewController::runScrollTestStep(ui::ScrollView& s) {
    if (!zorvScrollView_ || &s != zorvScrollView_.get() || !zorvScrollTestApplication_) return;
    auto app = zorvScrollTestApplication_;
    auto forget = [this] {
        zorvScrollView_.reset();
        zorvScrollTestApplication_.reset();
    };
    if (notifications_.size() < 10) {
        if (app->failedTest) app->failedTest(zorvScrollTestName_);
        KESTROS_LOG(log::kNotice,
                    "ZORV test failed: Not enough notifications in Notification Center- only {} should be at least 10",
                    int(notifications_.size()));
        forget();
        return;
    }
    if (!zorvScrollTestStarted_) {
        zorvScrollTestStarted_ = true;
        KESTROS_LOG(log::kNotice, "Starting scroll test");
        tableView_->reloadData();
        createTableFooter();
        if (app->startedTest) app->startedTest(zorvScrollTestName_);
    }
    if (zorvScrollTestCount_ > 0) {
        --zorvScrollTestCount_;
        std::weak_ptr<WLXNotificationCenterViewController> weak =
            std::static_pointer_cast<WLXNotificationCenterViewController>(shared());
        Queue::main()->async([weak] {
            auto self = weak.lock();
            if (!self || !self->tableView_) return;
            auto& t = *self->tableView_;
            const auto first = t.rectForRow({0, 0});
            const double top = t.contentOffset().y, bottom = top + t.bounds().size.height;
            const bool rowZeroInside = first.origin.y >= top && first.origin.y + first.size.height <= bottom;
            double y;
            if (!rowZeroInside) {
                y = first.origin.y;
            } else {
                const auto r = t.rectForRow({0, int(self->notifications_.size()) - 2});
                y = r.origin.y + r.size.height - t.bounds().size.height;
            }
            t.setContentOffset({0, std::max(0.0, y)}, true);
        });
        return;
    }
    if (app->finishedTest) app->finishedTest(zorvScrollTestName_);
    KESTROS_LOG(log::kNotice, "Finishing scroll test");
    forget();
}

}  // namespace whirlex
