// The notification list view: rows follow the list model through the update batching, in the
// list's order; late icons, modifications, removal, swipe and clear-all, taps, the empty state,
// the footer, cached cell heights, the rows' fades while the screen is on and a picture of the list.

#include <gtest/gtest.h>

#include <filesystem>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "Whirlex/Notifications/WLXNotificationCenterCellFactoryManager.h"
#include "Whirlex/Notifications/WLXNotificationCenterLightsAndSirensStore.h"
#include "Whirlex/Notifications/WLXNotificationCenterModel.h"
#include "Whirlex/Notifications/WLXNotificationCenterViewController.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/log/Sink.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Animation.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace std::chrono_literals;
using postrel::PSTBulletin;
using postrel::PSTBulletinPtr;
using List = WLXNotificationCenterViewController;

// Seconds since the Unix epoch. Bulletin dates are this plus minutes * 60, so minutes = 5 gives
// 1798538700, or 10:05. SetUp puts the wall clock at 11:00, and since the tests stay below 60
// minutes, their bulletins lie in the past.
constexpr double kTen = 1798538400;  // 2026-12-29 10:00 UTC

// The tests fill this by position, as in {"b", 5, false} or {"x1", 0, true, section, match,
// title}, so the order of the fields is part of its use. A new field belongs at the end, or the
// values in the existing calls would land in other fields.
struct B {
    std::string id;
    double minutes = 0;  // after 10:00
    bool clearable = true;
    std::string section = "com.example.mail";
    // The default gives each id its own match and so its own icon key. Passing one match for two
    // ids makes them share a key, which is what the test of repeated adds relies on.
    std::string match = {};  // "m-<id>" when empty
    std::string title = "Lunch at noon";
    std::string message = {};
    std::optional<double> recencyMinutes = {};  // after 10:00
    bool byRecency = false;                       // its section orders by recency date
};

// Makes a new object on each call. When a test removes bulletin({"a", 0}) after posting {"a", 0},
// the two share ids but not a pointer, so the removals work only if the code under test matches by
// id.
PSTBulletinPtr bulletin(const B& s) {
    auto b = std::make_shared<PSTBulletin>();
    b->bulletinID = s.id;
    b->sectionID = s.section;
    // The section match and the publisher match, joined without a separator, form the list's icon
    // key: "com.example.mail" and "m-a" give "com.example.mailm-a".
    b->sectionMatchID = s.section;
    b->publisherMatchID = s.match.empty() ? "m-" + s.id : s.match;
    b->date = kTen + s.minutes * 60;
    b->clearable = s.clearable;
    b->title = s.title;
    b->message = s.message;
    b->sectionDisplayName = "Mail";
    // Without recencyMinutes the field keeps the default PSTBulletin gives it. The ordering flag
    // is copied either way, so a test can set a recency date that must not count.
    if (s.recencyMinutes) b->recencyDate = kTen + *s.recencyMinutes * 60;
    b->orderSectionUsingRecencyDate = s.byRecency;
    return b;
}
WLXNotificationCenterItemPtr item(const B& s) { return WLXNotificationCenterItem::itemWithBulletin(bulletin(s)); }

// A cell maker that can take taps and tells what it was asked.
struct Factory : WLXNotificationListBasicCellFactory {
    // The answer decides who deals with a tap. False leaves it to the list, which hands the
    // bulletin to its alert delegate; true makes the list drop the row itself. The id is recorded
    // before the answer, so refused taps are recorded too.
    bool performAction(const PSTBulletin& b) {
        performed.push_back(b.bulletinID);
        return handlesTaps;
    }
    bool performActionForBulletin(const PSTBulletin& b) override { return performAction(b); }
    void configureCell(ui::TableViewCell& cell, const PSTBulletin& b, const std::string& appName, const ui::ImagePtr& icon,
                       uint32_t style) override {
        // Records the id and then lets the base class fill the cell, so heights and drawing stay
        // those of the basic factory. A test that wants to know which rows a step redraws clears
        // this vector first, because inserting rows configures cells as well.
        configured.push_back(b.bulletinID);
        WLXNotificationListBasicCellFactory::configureCell(cell, b, appName, icon, style);
    }
    std::vector<std::string> configured;
    // True by default, so a modified bulletin counts as needing a redraw of its cell; the
    // cross-fade test depends on that.
    bool willReconfigureCellWhenModifyingBulletin(const PSTBulletin&, const PSTBulletin&) override { return reconfigure; }
    bool handlesTaps = false, reconfigure = true;
    std::vector<std::string> performed;
};

// One object plays both delegate roles. It stores the alert's completion instead of calling it, so
// a test can look at the list between the tap and the end of the alert, and then run pending on
// the main queue.
struct Delegate : WLXNotificationCenterViewControllerDelegate, WLXNotificationCenterViewControllerAlertDelegate {
    void notificationCenterWasCleared(List&) override { ++cleared; }
    void notificationCenterViewControllerActivateAlertForBulletin(List&, const PSTBulletinPtr& b,
                                                                 std::function<void(bool)> completion) override {
        alerts.push_back(b->bulletinID);
        pending = std::move(completion);
    }
    int cleared = 0;
    std::vector<std::string> alerts;
    std::function<void(bool)> pending;
};

class NotificationListTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The clock takes nanoseconds. The cast keeps the product in integers, and 1798542000 *
        // 1000000000 is about 1.8e18, which fits in an int64_t.
        clock().setWall(int64_t(kTen + 3600) * 1000000000);
        // Sets all the mask bits, since many checks read log lines and would fail if a category
        // were silent. TearDown sets the mask back to 0.
        wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        postrel::TidrelClient::shared().reset();
        // Installed before the model, the manager and the list are made, so what they log while
        // being built is captured as well.
        log_ = log::CaptureSink::install();
        WLXNotificationCenterModel::Stores stores;
        stores.unreadNotificationStore = WLXUnreadNotificationStore::defaultStore();
        stores.lightsAndSirensStore = WLXNotificationCenterLightsAndSirensStore::create();
        model_ = WLXNotificationCenterModel::create(std::move(stores));
        // The manager decides when a row may show; the board takes the model's clears.
        WLXBulletinManager::Neighbours n;
        n.bulletinObserver = board_;
        n.notificationCenterModel = model_;
        manager_ = WLXBulletinManager::create(std::move(n));
        // The manager is given the model and the model the manager, so this second link can only
        // be made once both exist.
        model_->setBulletinManager(manager_);
        factory_ = std::make_shared<Factory>();
        list_ = List::create(model_, factory_);
        delegate_ = std::make_shared<Delegate>();
        list_->setDelegate(delegate_);
        list_->setAlertDelegate(delegate_);
        // The block captures this, so the token has to be given back in TearDown before the
        // fixture's members go away.
        added_ = notify::NotificationCenter::defaultCenter().addObserver(
            kWLXNotificationCenterViewControllerAddedNotificationName, nullptr,
            [this](const notify::Notification&) { ++addedPosts_; });
        window_ = ui::Window::create(ui::Screen::main().bounds());
        window_->setBackgroundColor(ui::Color::black());
        // Showing the list in a real window gives its table bounds, visible cells and an
        // appearance. The tests of fades, footer and swipes measure those, and the appearance test
        // starts from a list that is already presented.
        window_->setRootViewController(list_);
        window_->makeKeyAndVisible();
        drain();
    }
    // Takes things down from the outside in: first the observer, then the window and the list,
    // then the model and the manager. The drain in between lets work still queued for the list run
    // while the model exists, and the log sink stays until both drains are over.
    void TearDown() override {
        notify::NotificationCenter::defaultCenter().removeObserver(added_);
        window_->setHidden(true);
        window_.reset();
        list_.reset();
        drain();
        model_.reset();
        manager_.reset();
        drain();
        log_->uninstall();
        postrel::TidrelClient::shared().reset();
        wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // Reads the list's items and not the table's cells. While a removed row is still fading out,
    // its id is already missing here although its cell is on the screen.
    std::vector<std::string> rows() const {
        std::vector<std::string> ids;
        for (auto& i : list_->notifications()) ids.push_back(i->itemID());
        return ids;
    }
    // Goes the whole way through the model, the update batching and the icon fetch. When it
    // returns, the row is in the list unless updates are paused; in that case the change waits for
    // the resume.
    void post(const B& s) {
        model_->addBulletin(bulletin(s), 1, true);
        drain();
    }
    // The list lives on the main queue: the test's calls run there.
    void onMain(std::function<void()> f) {
        kestros::dispatch::Queue::main()->async(std::move(f));
        drain();
    }
    // Looks in the model, not in the list, and gives null when the id is gone. Compared with
    // rows(), it tells a row that was merely dropped from a bulletin that was really cleared.
    WLXNotificationCenterItemPtr modelItem(const std::string& id) {
        for (auto& i : model_->notifications())
            if (i->itemID() == id) return i;
        return nullptr;
    }

    std::shared_ptr<log::CaptureSink> log_;
    std::shared_ptr<postrel::PSTObserver> board_ = std::make_shared<postrel::PSTObserver>();
    std::shared_ptr<WLXNotificationCenterModel> model_;
    std::shared_ptr<WLXBulletinManager> manager_;
    std::shared_ptr<Factory> factory_;
    std::shared_ptr<List> list_;
    std::shared_ptr<Delegate> delegate_;
    ui::WindowPtr window_;
    notify::ObserverToken added_;
    int addedPosts_ = 0;
};

TEST_F(NotificationListTest, ModelChangesBecomeRowsAndWaitWhileTheListIsDragged) {
    EXPECT_TRUE(list_->isShowingContentUnavailableView()) << "an empty list shows the empty state";
    post({"a", 0});
    post({"b", 5, false});
    post({"c", 10});
    EXPECT_EQ(rows(), (std::vector<std::string>{"a", "c", "b"})) << "clearable first, each oldest to newest";
    EXPECT_FALSE(list_->isShowingContentUnavailableView()) << "the first row takes the empty state away";
    EXPECT_EQ(addedPosts_, 3) << "every inserted row is announced";
    EXPECT_EQ(list_->countOfSectionID("com.example.mail"), 3u);
    EXPECT_TRUE(log_->contains("[UI] Adding notification: "));
    EXPECT_TRUE(log_->contains("[UI] Fetching icon for bulletin: "));
    EXPECT_TRUE(log_->contains("[UI] Got icon for bulletin and bulletin is valid: "));
    // The key is the section match followed directly by the publisher match, here
    // "com.example.mail" and "m-a".
    auto icon = list_->iconForBulletinKey("com.example.mailm-a");
    ASSERT_TRUE(icon) << "icons are cached under section and publisher match";
    EXPECT_TRUE(icon->image);
    EXPECT_EQ(icon->iconStyle, 1u) << "a square icon";

    // A drag holds the model's changes back until it ends.
    onMain([&] { list_->scrollViewWillBeginDragging(*list_->tableView()); });
    model_->removeBulletin(bulletin({"a", 0}), 1);
    post({"d", 20});
    drain();
    EXPECT_EQ(rows(), (std::vector<std::string>{"a", "c", "b"}));
    // The true says the table goes on decelerating, so lifting the finger does not yet end the
    // pause; scrollViewDidEndDecelerating does. With false, as in the section refresh test, the
    // pause ends here.
    onMain([&] { list_->scrollViewDidEndDragging(*list_->tableView(), true); });
    EXPECT_EQ(rows(), (std::vector<std::string>{"a", "c", "b"})) << "still decelerating";
    onMain([&] { list_->scrollViewDidEndDecelerating(*list_->tableView()); });
    // Both held changes are applied: a goes, and d from 10:20 lands after c from 10:10 but above
    // b, which is older yet not clearable. One row out and one in keeps the section's count at 3.
    EXPECT_EQ(rows(), (std::vector<std::string>{"c", "d", "b"}));
    EXPECT_EQ(list_->countOfSectionID("com.example.mail"), 3u);
    EXPECT_FALSE(list_->iconForBulletinKey("com.example.mailm-a")) << "a removed row's icon goes";

    // A swipe pauses too, and its end resumes.
    onMain([&] { list_->willBeginEditingRow({0, 0}); });
    model_->removeBulletin(bulletin({"d", 20}), 1);
    drain();
    EXPECT_EQ(rows().size(), 3u);
    onMain([&] { list_->didEndEditingRow({0, 0}); });
    EXPECT_EQ(rows(), (std::vector<std::string>{"c", "b"}));
}

// Feeds each case straight into a new list, so rows from earlier cases cannot mix in. In the two
// recency cases a has date 10:00 and recency 10:30, and b has 10:10 and 10:20. By recency b comes
// first, by date a does; only the section's flag differs.
TEST_F(NotificationListTest, InsertionOrder) {
    struct Case {
        const char* name;
        std::vector<B> arrivals;
        std::vector<std::string> shown;
    } cases[] = {
        {"clearable 10:00, non-clearable 10:05, clearable 10:10", {{"a", 0}, {"b", 5, false}, {"c", 10}}, {"a", "c", "b"}},
        {"equal dates: the later arrival below", {{"a", 0}, {"b", 0}}, {"a", "b"}},
        {"an older arrival goes above", {{"a", 10}, {"b", 0}}, {"b", "a"}},
        {"non-clearable among themselves by date", {{"a", 10, false}, {"b", 0, false}, {"c", 20}}, {"c", "b", "a"}},
        {"a section ordered by recency sorts by recency date",
         {{.id = "a", .minutes = 0, .recencyMinutes = 30, .byRecency = true},
          {.id = "b", .minutes = 10, .recencyMinutes = 20, .byRecency = true}},
         {"b", "a"}},
        {"otherwise the date counts, not the recency date",
         {{.id = "a", .minutes = 0, .recencyMinutes = 30}, {.id = "b", .minutes = 10, .recencyMinutes = 20}},
         {"a", "b"}},
    };
    for (const auto& c : cases) {
        auto fresh = List::create(model_, factory_);
        (void)fresh->view();
        // All arrivals are added in one block, before any drain, so the icons of the later ones
        // are requested while the earlier ones are still waiting. The order must hold even then.
        onMain([&] {
            for (auto& b : c.arrivals) fresh->addNotification(item(b));
        });
        std::vector<std::string> ids;
        for (auto& i : fresh->notifications()) ids.push_back(i->itemID());
        EXPECT_EQ(ids, c.shown) << c.name;
    }
}

TEST_F(NotificationListTest, LateIconsAndRepeatedAddsUnderOneKey) {
    // Removed while its icon is on the way: never inserted.
    auto a = item({"a", 0});
    // Both calls share one block, so the icon's answer cannot come between them. The removal finds
    // no row yet, hence the log line about not finding it, but it must still cancel the waiting
    // add, or the icon's arrival would insert a removed item.
    onMain([&] {
        list_->addNotification(a);
        list_->removeNotification(a);
    });
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(log_->contains("[UI] Could not find notification to remove"));
    EXPECT_TRUE(log_->contains("[UI] Got icon for bulletin but bulletin is no longer valid for add: "));
    EXPECT_TRUE(list_->notificationsAwaitingIcons().empty());
    EXPECT_EQ(addedPosts_, 0);

    // Two adds under one key before the first icon comes: both rows carry the newest bulletin.
    auto first = item({"x1", 0, true, "com.example.mail", "same", "Old title"});
    auto second = item({"x2", 1, true, "com.example.mail", "same", "New title"});
    onMain([&] {
        list_->addNotification(first);
        list_->addNotification(second);
        // Checked inside the block because the drain after it delivers the icons. The entry counts
        // the adds waiting under the key, two here, and has to be gone once both rows are in.
        EXPECT_EQ(list_->notificationsAwaitingIcons().at("com.example.mailsame").count(), 2u);
    });
    ASSERT_EQ(rows().size(), 2u);
    for (auto& i : list_->notifications()) EXPECT_EQ(i->bulletin()->title, "New title");
    EXPECT_TRUE(list_->notificationsAwaitingIcons().empty());
}

TEST_F(NotificationListTest, ModifyKeepsTheRowAndAnAddOfAListedItemIsAModify) {
    post({"a", 0});
    post({"b", 10});
    // A listed itemID coming again: replaced in its row, not moved although its date is later now.
    onMain([&] { list_->addNotification(item({"a", 30, true, "com.example.mail", "", "Dinner at eight"})); });
    EXPECT_EQ(rows(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(list_->notifications()[0]->bulletin()->title, "Dinner at eight");
    EXPECT_TRUE(log_->contains("[UI] Found existing bulletin for modify: "));
    EXPECT_GT(list_->notifications()[0]->cellHeight(), 0) << "a modified row's height is cached";

    // An id that is not listed is logged and ignored; a modify never turns into an insertion here.
    onMain([&] { list_->modifyNotification(item({"zz", 0})); });
    EXPECT_TRUE(log_->contains("[UI] Could not find existing notification to modify"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"a", "b"}));

    // Modified after removal: logged as no longer valid.
    auto c = item({"b", 10});
    // The same race as for an add: the modify asks for an icon, and the row is gone before the
    // answer comes. The late answer must not bring b back.
    onMain([&] {
        list_->modifyNotification(c);
        list_->removeNotification(c);
    });
    EXPECT_TRUE(log_->contains("[UI] Got icon for bulletin but bulletin is no longer valid for modify: "));
    EXPECT_EQ(rows(), (std::vector<std::string>{"a"}));
}

TEST_F(NotificationListTest, CellHeightsAreCachedAndFollowTheTextSize) {
    post({"a", 0, true, "com.example.mail", "", "Short"});
    post({"b", 1, true, "com.example.mail", "", "Long", std::string(60, 'x')});
    auto& t = *list_->tableView();
    const double shortH = list_->heightForRow(t, {0, 0}), longH = list_->heightForRow(t, {0, 1});
    // The comparison bulletin has the default title instead of "Short", so this equality holds as
    // long as both titles give the same cell height.
    EXPECT_EQ(shortH, factory_->heightForCellDisplayingBulletin(*bulletin({"a", 0})));
    EXPECT_GT(longH, shortH) << "three lines of message";
    // An index path holds section and row, so {0, 7} is row 7 of section 0. With two rows listed
    // the answer is 0 and a log line, not an access past the end.
    EXPECT_EQ(list_->heightForRow(t, {0, 7}), 0) << "beyond the list";
    EXPECT_TRUE(log_->contains("[UI] Height asked for row beyond the list: 0.7 of 2"));

    // Changing the scale by itself must not alter any answer, because heights come from the cache.
    // They are computed again when the content size notification arrives, and one such
    // notification must lead to exactly one font size post.
    factory_->textScale = 2;
    EXPECT_EQ(list_->heightForRow(t, {0, 0}), shortH) << "answers read only the cache";
    int fontPosts = 0;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kWUISNotificationCenterFontSizesDidChangeNotification, nullptr, [&](const notify::Notification&) { ++fontPosts; });
    notify::NotificationCenter::defaultCenter().post(kWLXContentSizeCategoryDidChangeNotification);
    drain();
    // The block counts into a local variable, so the observer has to go before the test returns.
    notify::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(fontPosts, 1);
    EXPECT_GT(list_->heightForRow(t, {0, 0}), shortH) << "recomputed after the text size changed";
}

TEST_F(NotificationListTest, FooterFillsAShortListAndIsTheChevronsHeightUnderALongOne) {
    const double H = list_->tableView()->bounds().size.height;
    ASSERT_TRUE(list_->footerView());
    EXPECT_EQ(list_->footerView()->frame().size.height, H) << "empty: the whole screen";
    post({"a", 0});
    const double row = list_->notifications()[0]->cellHeight();
    // With few rows the footer takes up what is left of the screen, so rows and footer together
    // are exactly H high and the content does not scroll.
    EXPECT_EQ(list_->footerView()->frame().size.height, H - row);
    EXPECT_EQ(list_->footerView()->frame().origin.y, row);
    auto chevron = list_->chevronView();
    ASSERT_TRUE(chevron);
    const auto r = WLXNotificationCenterChevronView::chevronRect();
    // The chevron sits near the footer's lower edge. With the regular device's rect, y = 5 and
    // height 7, its top is 12 above that edge, which leaves the same 5 below it as chevronRect has
    // above.
    EXPECT_EQ(chevron->frame().origin.y, H - row - (r.origin.y + r.size.height));
    for (int i = 0; i < 12; ++i) post({"n" + std::to_string(i), double(i + 1)});
    // Thirteen rows are higher than the screen, so H minus the rows would be negative. The footer
    // stops at the chevron's container height and ends the content.
    EXPECT_EQ(list_->footerView()->frame().size.height, WLXNotificationCenterChevronView::containerHeight());
    EXPECT_EQ(list_->tableView()->contentSize().height,
              list_->footerView()->frame().origin.y + WLXNotificationCenterChevronView::containerHeight());
}

TEST_F(NotificationListTest, SwipeClearsTheEditedRowOnly) {
    post({"a", 0});
    post({"b", 5, false});
    EXPECT_TRUE(list_->canEditRow({0, 0}));
    EXPECT_FALSE(list_->canEditRow({0, 1})) << "not clearable";
    auto actions = list_->editActionsForRow({0, 0});
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].style, 0);
    EXPECT_TRUE(actions[0].templateImage);

    // The handler for another row than the edited one clears nothing.
    onMain([&] {
        list_->willBeginEditingRow({0, 0});
        actions[0].handler({0, 1});
    });
    EXPECT_FALSE(list_->editingItem());
    EXPECT_EQ(rows(), (std::vector<std::string>{"a", "b"}));
    onMain([&] { list_->didEndEditingRow({0, 0}); });

    // Beginning an edit pauses updates, so the rows are checked after didEndEditingRow, which lets
    // the removal through.
    onMain([&] {
        list_->willBeginEditingRow({0, 0});
        actions[0].handler({0, 0});
    });
    onMain([&] { list_->didEndEditingRow({0, 0}); });
    EXPECT_EQ(rows(), (std::vector<std::string>{"b"}));
    EXPECT_FALSE(modelItem("a")) << "the model was told to clear it";
    EXPECT_EQ(delegate_->cleared, 0) << "not empty yet";

    // The last row cleared: the tile hears the list is empty.
    post({"c", 9});
    ASSERT_EQ(rows(), (std::vector<std::string>{"c", "b"}));
    // b is not clearable and cannot be swiped away, so it is taken out through the model. That
    // leaves c as the only row, and clearing it must tell the delegate.
    onMain([&] { model_->removeBulletin(bulletin({"b", 5, false}), 1); });
    drain();
    ASSERT_EQ(rows(), (std::vector<std::string>{"c"}));
    onMain([&] {
        list_->willBeginEditingRow({0, 0});
        list_->editActionsForRow({0, 0})[0].handler({0, 0});
        list_->didEndEditingRow({0, 0});
    });
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(delegate_->cleared, 1);
    EXPECT_TRUE(list_->isShowingContentUnavailableView());
}

// A leftward drag across a row of the list, in the window, resting before the finger lifts;
// each touch on the main queue, where the list lives.
void swipeRow(ui::Window& window, ui::TableView& table, int row) {
    const auto r = table.convertRectTo(table.rectForRow({0, row}), &window);
    const double y = r.origin.y + r.size.height / 2;
    auto send = [&](ui::TouchPhase phase, double x) {
        // The position and phase are captured by value and the window by reference; the drain that
        // follows runs the block before send returns, so each touch is handled before the next.
        dispatch::Queue::main()->async([&window, phase, x, y] { window.sendTouch(5, phase, {x, y}); });
        dispatch::drain();
    };
    send(ui::TouchPhase::Began, r.origin.x + r.size.width - 5);
    for (double x = r.origin.x + r.size.width - 15; x >= r.origin.x + 5; x -= 10) {
        dispatch::advance(10ms);
        send(ui::TouchPhase::Moved, x);
    }
    dispatch::advance(10ms);
    send(ui::TouchPhase::Ended, r.origin.x + 5);
}

TEST_F(NotificationListTest, ARowSwipedOpenHoldsChangesBackAndClosesAtOnceWhenTheListDisappears) {
    post({"a", 0});
    post({"b", 5, false});
    auto table = list_->tableView();
    swipeRow(*window_, *table, 1);  // not clearable: stays shut
    EXPECT_FALSE(table->swipedRow());
    swipeRow(*window_, *table, 0);
    ASSERT_EQ(table->swipedRow(), (ui::IndexPath{0, 0}));
    EXPECT_EQ(list_->editingItem(), list_->notifications()[0]);
    ASSERT_EQ(table->swipeActionViews().size(), 1u);
    EXPECT_LT(table->swipeOffset(), 0);
    post({"c", 9});
    EXPECT_EQ(rows(), (std::vector<std::string>{"a", "b"})) << "held while the row is open";

    // Leaving the screen with a row open has to close it and also end the pause that the open row
    // caused. Otherwise c, posted meanwhile, would stay held; here it appears at 10:09, above the
    // non-clearable b.
    onMain([&] { list_->viewDidDisappear(false); });
    EXPECT_FALSE(table->swipedRow());
    EXPECT_EQ(table->cellForRow({0, 0})->frame(), table->rectForRow({0, 0})) << "closed without animation";
    EXPECT_TRUE(table->swipeActionViews().empty());
    EXPECT_FALSE(list_->editingItem());
    EXPECT_EQ(rows(), (std::vector<std::string>{"a", "c", "b"}));

    // The clear action, tapped, clears the swiped row.
    swipeRow(*window_, *table, 0);
    ASSERT_EQ(table->swipedRow(), (ui::IndexPath{0, 0}));
    const auto button = table->swipeActionViews()[0];
    // The button's centre is converted to window coordinates so that the tap goes through the
    // window's own touch handling, not straight to the action's handler.
    const auto at = button->convertRectTo(button->bounds(), window_.get());
    onMain([&] { window_->tap({at.origin.x + at.size.width / 2, at.origin.y + at.size.height / 2}); });
    EXPECT_EQ(rows(), (std::vector<std::string>{"c", "b"}));
    EXPECT_FALSE(modelItem("a"));
    EXPECT_FALSE(table->swipedRow());
}

TEST_F(NotificationListTest, ASectionRefreshRedrawsOnlyItsRowsAndWaitsOutAPause) {
    post({"a", 0});
    post({"b", 1, true, "com.example.chat"});
    post({"c", 2});
    // Posting the rows has configured cells already, so the record is emptied to leave just what
    // the refresh draws. b belongs to another section and must not appear in it.
    factory_->configured.clear();
    onMain([&] { list_->refreshNotificationsWithSectionID("com.example.mail"); });
    EXPECT_EQ(factory_->configured, (std::vector<std::string>{"a", "c"}));
    factory_->configured.clear();
    onMain([&] { list_->refreshNotificationsWithSectionID("com.example.none"); });
    EXPECT_TRUE(factory_->configured.empty());
    // Through the model, held while a drag lasts; two refreshes of one section come as one.
    onMain([&] { list_->scrollViewWillBeginDragging(*list_->tableView()); });
    model_->refreshPresentationOfBulletinsWithSectionID("com.example.chat");
    model_->refreshPresentationOfBulletinsWithSectionID("com.example.chat");
    drain();
    EXPECT_TRUE(factory_->configured.empty());
    onMain([&] { list_->scrollViewDidEndDragging(*list_->tableView(), false); });
    // Two requests for the chat section were made during the drag, yet b is configured once:
    // requests held back for the same section are merged.
    EXPECT_EQ(factory_->configured, (std::vector<std::string>{"b"}));
}

TEST_F(NotificationListTest, ScriptedScrollTest) {
    struct Reports {
        std::vector<std::string> seen;
    } reports;
    auto app = std::make_shared<List::ScrollTestApplication>();
    app->startedTest = [&](const std::string& n) { reports.seen.push_back("started " + n); };
    app->finishedTest = [&](const std::string& n) { reports.seen.push_back("finished " + n); };
    app->failedTest = [&](const std::string& n) { reports.seen.push_back("failed " + n); };
    // Nine rows are one short of the ten the scroll test needs. It then reports a failure without
    // ever reporting a start; the tenth row, added below, lets it run.
    for (int i = 0; i < 9; ++i) post({"n" + std::to_string(i), double(i)});
    onMain([&] { list_->zorvDoNotificationCenterScrollTest("ListScroll", app); });
    EXPECT_EQ(reports.seen, std::vector<std::string>{"failed ListScroll"});
    EXPECT_TRUE(log_->contains("Ready to start scroll test"));
    EXPECT_TRUE(log_->contains("ZORV test failed: Not enough notifications in Notification Center- only 9 should be at least 10"));

    reports.seen.clear();
    post({"n9", 9});
    onMain([&] { list_->zorvDoNotificationCenterScrollTest("ListScroll", app); });
    EXPECT_EQ(reports.seen, std::vector<std::string>{"started ListScroll"});
    EXPECT_TRUE(log_->contains("Starting scroll test"));
    advance(30s);
    EXPECT_EQ(reports.seen, (std::vector<std::string>{"started ListScroll", "finished ListScroll"}))
        << "ten passes, each ended by its scrolling animation";
    EXPECT_TRUE(log_->contains("Finishing scroll test"));
}

TEST_F(NotificationListTest, ClearAllFadesTheVisibleCellsThenRemovesTheClearableOnes) {
    post({"a", 0});
    post({"b", 1});
    post({"k", 2, false});
    ASSERT_EQ(list_->tableView()->visibleCells().size(), 3u);
    auto controller = list_->actionController();
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->groupStyle, 2);
    ASSERT_EQ(controller->items.size(), 1u);
    EXPECT_EQ(controller->items[0].type, 0);
    // The timeline from here: at 240 ms the delegate has heard nothing, at 260 ms it has been
    // told, with all three rows still listed, and at 720 ms the clearable rows are gone and
    // updates run again. Unlike a swipe, this tells the delegate although the non-clearable k
    // remains.
    onMain([&] { controller->items[0].action(); });
    EXPECT_TRUE(log_->contains("[UI] Clearing all notifications"));
    EXPECT_TRUE(list_->updateManager()->isPaused()) << "held during the fade";
    advance(240ms);
    EXPECT_EQ(delegate_->cleared, 0);
    advance(20ms);
    EXPECT_EQ(delegate_->cleared, 1) << "told 0.25 s after the start";
    EXPECT_EQ(rows().size(), 3u) << "the rows stay until the last fade ends";
    advance(460ms);
    EXPECT_EQ(rows(), (std::vector<std::string>{"k"})) << "non-clearable items remain";
    EXPECT_FALSE(list_->updateManager()->isPaused());
    // The fade covers the visible cells, k among them, so the alpha has to be put back to 1; a row
    // that stays would otherwise be invisible.
    for (auto& c : list_->tableView()->visibleCells()) EXPECT_EQ(c->alpha(), 1);
    EXPECT_FALSE(list_->canProvideActionController()) << "only a non-clearable item is left";
    onMain([&] {
        list_->actionControllerDidAppear();
        list_->actionControllerWillSelectActionItem();
        list_->actionControllerDidCancel();
        // Touches are switched off by hand so that the menu's disappearance has something to
        // restore.
        list_->view()->setUserInteractionEnabled(false);
        list_->actionControllerDidDisappear();
    });
    for (const char* line : {"[UI] \"Clear all\" appeared", "[UI] \"Clear all\" will be selected",
                             "[UI] \"Clear all\" was canceled", "[UI] \"Clear all\" disappeared"})
        EXPECT_TRUE(log_->contains(line)) << line;
    EXPECT_TRUE(list_->view()->isUserInteractionEnabled()) << "the menu's end gives touches back";
    EXPECT_FALSE(list_->actionController());
}

TEST_F(NotificationListTest, ATapShowsTheAlertOrLetsTheCellMakerAct) {
    post({"a", 0});
    post({"b", 1});
    auto& t = *list_->tableView();
    onMain([&] { list_->didSelectRow(t, {0, 0}); });
    EXPECT_EQ(delegate_->alerts, std::vector<std::string>{"a"});
    EXPECT_FALSE(list_->view()->isUserInteractionEnabled()) << "until the alert is up";
    ASSERT_TRUE(delegate_->pending);
    // Until this completion runs, the list takes no touches, so a second tap cannot start another
    // alert. A delegate that never calls it would leave the list dead to touches.
    onMain([&] { delegate_->pending(true); });
    EXPECT_TRUE(list_->view()->isUserInteractionEnabled());

    factory_->handlesTaps = true;
    onMain([&] { list_->didSelectRow(t, {0, 1}); });
    EXPECT_TRUE(log_->contains("Factory is handling action for bulletin "));
    EXPECT_EQ(rows(), std::vector<std::string>{"a"});
    // When the cell maker handles the tap, only the list drops the row; the bulletin stays in the
    // model.
    EXPECT_TRUE(modelItem("b")) << "the model is not told";
    EXPECT_TRUE(list_->view()->isUserInteractionEnabled());

    onMain([&] { list_->didSelectRow(t, {0, 9}); });
    EXPECT_TRUE(list_->view()->isUserInteractionEnabled()) << "a row beyond the list does nothing";
}

TEST_F(NotificationListTest, AppearanceMarksReadAndScrollsToTheBottom) {
    auto hide = [&] {
        list_->beginAppearanceTransition(false, false);
        list_->endAppearanceTransition();
        drain();
    };
    auto show = [&] {
        list_->beginAppearanceTransition(true, false);
        list_->endAppearanceTransition();
        drain();
    };
    EXPECT_TRUE(list_->isFullyPresented());
    hide();
    EXPECT_FALSE(list_->isFullyPresented());
    EXPECT_TRUE(log_->contains("[WLXUnreadNotificationStore] markAllBulletinsAsRead")) << "leaving marks the list read";
    EXPECT_TRUE(log_->contains("[UI] Disappeared"));
    log_->clear();
    // A second disappearance without an appearance in between must not mark anything read, as the
    // list was not presented. The log is cleared first so that the earlier line cannot satisfy the
    // check.
    hide();
    EXPECT_FALSE(log_->contains("[WLXUnreadNotificationStore] markAllBulletinsAsRead")) << "only after it was presented";

    for (int i = 0; i < 8; ++i) post({"n" + std::to_string(i), double(i)});
    auto& t = *list_->tableView();
    // The greatest offset the content allows: its height less the visible height. It must be above
    // 0, or top and bottom would be the same place and the checks below would prove nothing.
    const double bottom = t.contentSize().height - t.bounds().size.height;
    ASSERT_GT(bottom, 0);
    EXPECT_EQ(t.contentOffset().y, bottom) << "added while off screen: scrolled to the bottom";
    // Moves the table to the top by hand, which makes it visible whether the next appearance
    // scrolls it.
    t.setContentOffset({0, 0});
    show();
    EXPECT_EQ(t.contentOffset().y, 0) << "no reset asked for";
    hide();
    // The request lasts for one appearance: showing the list scrolls to the bottom and clears the
    // flag.
    list_->setNeedsScrollPositionReset();
    EXPECT_TRUE(list_->shouldScrollToBottomOnAppear());
    show();
    EXPECT_EQ(t.contentOffset().y, bottom);
    EXPECT_FALSE(list_->shouldScrollToBottomOnAppear());
    EXPECT_TRUE(list_->isFullyPresented());
    EXPECT_TRUE(log_->contains("[UI] Appeared"));
    EXPECT_TRUE(log_->contains("Notifications count: 8, visible cell count: "));
}

TEST_F(NotificationListTest, AppearingGetsTheListedSectionsContentPluginsReady) {
    std::vector<std::vector<std::string>> primed;
    list_->setFactoryPrimer([&](const std::vector<std::string>& sections) { primed.push_back(sections); });
    post({"a", 0});
    post({"b", 5, true, "com.example.chat"});
    post({"c", 10});
    // The window already showed the list in SetUp, before the primer was set. It has to disappear
    // first so that the next transition is a real appearance.
    list_->beginAppearanceTransition(false, false);
    list_->endAppearanceTransition();
    EXPECT_TRUE(primed.empty()) << "only an appearance primes";
    list_->beginAppearanceTransition(true, false);
    list_->endAppearanceTransition();
    drain();
    ASSERT_EQ(primed.size(), 1u);
    // Two mail rows and one chat row give two names, each once and in alphabetical order rather
    // than in the order of the rows.
    EXPECT_EQ(primed[0], (std::vector<std::string>{"com.example.chat", "com.example.mail"})) << "each listed section once";
}

TEST_F(NotificationListTest, WithoutAGivenCellMakerTheRowsComeFromTheCellFactoryManager) {
    auto plain = List::create(model_, nullptr);
    auto manager = std::dynamic_pointer_cast<WLXNotificationCenterListCellFactory>(plain->cellFactoryManager());
    ASSERT_TRUE(manager) << "the list makes its own cell factory manager";
    EXPECT_EQ(manager->manager()->bundleRootPath(), kestros::root::path(kWLXNotificationCenterCellFactoryFolder));
    (void)plain->view();
    onMain([&] { plain->addNotification(item({"a", 0})); });
    ASSERT_EQ(plain->notifications().size(), 1u);
    // This second list is never put in a window, so the cell is asked of the list directly instead
    // of being looked up among the table's visible cells.
    auto cell = plain->cellForRow(*plain->tableView(), {0, 0});
    EXPECT_EQ(cell->reuseIdentifier(), WUISNotificationCenterDefaultCellFactory::kReuseIdentifier);
    auto row = std::dynamic_pointer_cast<WLXNotificationListCell>(cell);
    ASSERT_TRUE(row) << "the default row";
    EXPECT_TRUE(row->iconView->image()) << "with the fetched icon";
    EXPECT_EQ(row->titleLabel->text(), "Lunch at noon");
}

TEST_F(NotificationListTest, RowsFadeOnlyWhileTheScreenIsOnAndTheListTakesTouches) {
    using Anim = List::RowAnimation;
    auto backlight = HDRSHLBacklight::sharedInstance();
    struct Case {
        bool screenOn, interactive;
        Anim expected;
    } cases[] = {{true, true, Anim::Fade}, {true, false, Anim::None}, {false, true, Anim::None}};
    // Fading needs both conditions; with either one missing the rows change without animation.
    for (const auto& c : cases) {
        backlight->setScreenOn(c.screenOn);
        list_->view()->setUserInteractionEnabled(c.interactive);
        EXPECT_EQ(list_->animationTypeForCurrentState(), c.expected) << c.screenOn << c.interactive;
    }
    // The loop ends with the screen off, so both conditions are set again before the fades are
    // measured.
    list_->view()->setUserInteractionEnabled(true);
    // Reads the presentation layer, which holds the value as animated at this moment.
    auto alpha = [](const kestros::ui::TableViewCellPtr& cell) { return cell->layer()->presentation().opacity; };

    // Screen on: an inserted row fades in.
    backlight->setScreenOn(true);
    post({"a", 0});
    auto& t = *list_->tableView();
    auto cellOfA = t.cellForRow({0, 0});
    ASSERT_TRUE(cellOfA);
    // The three samples bound the fade: almost invisible at the start, between 0.2 and 0.8 after
    // 150 ms, and fully opaque by 350 ms.
    EXPECT_LT(alpha(cellOfA), 0.05);
    advance(150ms);
    EXPECT_GT(alpha(cellOfA), 0.2);
    EXPECT_LT(alpha(cellOfA), 0.8);
    advance(200ms);
    EXPECT_EQ(alpha(cellOfA), 1);

    // A modification the cell maker redraws cross-fades the row.
    onMain([&] { list_->modifyNotification(item({"a", 3, true, "com.example.mail", "", "Dinner at eight"})); });
    ASSERT_EQ(rows(), std::vector<std::string>{"a"});
    EXPECT_EQ(list_->notifications()[0]->bulletin()->title, "Dinner at eight");
    // The cell is looked up again for each check, since a redraw may put another cell in the row.
    EXPECT_LT(alpha(t.cellForRow({0, 0})), 0.05);
    advance(350ms);
    EXPECT_EQ(alpha(t.cellForRow({0, 0})), 1);

    // A removal takes the item out at once; the empty state, the footer and the completion wait
    // for the row's fade.
    bool completed = false;
    const double H = t.bounds().size.height;
    auto listed = list_->notifications()[0];
    // Fetched before the removal, because afterwards row 0 no longer exists and the table could
    // not return the fading cell.
    auto fading = t.cellForRow({0, 0});
    onMain([&] { list_->removeNotificationWithCompletion(listed, [&] { completed = true; }); });
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(list_->countOfSectionID("com.example.mail"), 0u);
    EXPECT_EQ(fading->superview(), list_->tableView()) << "fading out";
    EXPECT_FALSE(completed);
    EXPECT_FALSE(list_->isShowingContentUnavailableView());
    EXPECT_LT(list_->footerView()->frame().size.height, H);
    advance(350ms);
    EXPECT_TRUE(completed);
    EXPECT_EQ(fading->superview(), nullptr);
    EXPECT_TRUE(list_->isShowingContentUnavailableView());
    EXPECT_EQ(list_->footerView()->frame().size.height, H) << "rebuilt for the empty list";

    // Screen off: changes show at once.
    backlight->setScreenOn(false);
    post({"b", 0});
    EXPECT_EQ(alpha(t.cellForRow({0, 0})), 1);
    completed = false;
    onMain([&] { list_->removeNotificationWithCompletion(list_->notifications()[0], [&] { completed = true; }); });
    // No time is advanced here: with the screen off the completion and the empty state come with
    // the drain in onMain, not after a fade.
    EXPECT_TRUE(completed);
    EXPECT_TRUE(list_->isShowingContentUnavailableView());
}

TEST_F(NotificationListTest, TheTableDrawsNoScrollIndicatorsNorSeparatorsAndHasNoInset) {
    for (int i = 0; i < 12; ++i) post({"n" + std::to_string(i), double(i)});
    auto& t = *list_->tableView();
    EXPECT_FALSE(t.showsVerticalScrollIndicator());
    EXPECT_FALSE(t.showsHorizontalScrollIndicator());
    EXPECT_EQ(t.separatorStyle(), kestros::ui::TableViewCellSeparatorStyle::None);
    EXPECT_EQ(t.contentInset(), kestros::ui::EdgeInsets{});
    // Scrolls a little, as that is when an indicator would be created.
    t.setContentOffset({0, 40});
    EXPECT_EQ(t.verticalScrollIndicator(), nullptr) << "no bar while it scrolls";
    ASSERT_FALSE(t.visibleCells().empty());
    for (auto& c : t.visibleCells()) EXPECT_EQ(c->separatorView(), nullptr);
    EXPECT_EQ(t.tableFooterView(), list_->footerView()) << "the chevron's footer is the table's footer";
}

TEST_F(NotificationListTest, PictureOfTheList) {
    post({"a", 0, true, "com.example.mail", "", "Lunch at noon", "Table for two at the harbour"});
    post({"b", 5, true, "com.example.chat", "", "Ferry at 5:55", "Pier 3"});
    post({"c", 10, false, "com.example.timer", "", "Tea is ready"});
    // The picture is written only when the variable names a directory, which is created if needed.
    // Without it the test just checks that three cells are visible.
    if (const char* dir = std::getenv("WLX_NOTIFICATION_LIST_PNG_DIR")) {
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(ui::renderViewToPNG(*window_, std::filesystem::path(dir) / "notification-list.png"));
    }
    EXPECT_EQ(list_->tableView()->visibleCells().size(), 3u);
}

}  // namespace
}  // namespace whirlex

namespace whirlex {
namespace {

// The main screen is shared between tests, so the variant is read when the fixture is built and
// put back in TearDown; a test left on another device size would change the layout of those that
// follow.
class ChevronViewTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        kestros::ui::Screen::main().setVariant(variant_);
        DeviceTest::TearDown();
    }
    kestros::ui::DeviceVariant variant_ = kestros::ui::Screen::main().variant();
};

TEST_F(ChevronViewTest, ItsSizeFollowsTheDevice) {
    using kestros::ui::DeviceVariant;
    struct Case {
        DeviceVariant variant;
        // The rect lies in the middle of the container. On the regular device 5 + 7 + 5 gives the
        // height 17, and on the compact one 4.5 + 6 + 4.5 gives 15. The view itself is only as
        // large as the rect.
        kestros::ui::Rect rect;
        double container;
    } cases[] = {{DeviceVariant::Compact, {57.5, 4.5, 21.0, 6.0}, 15.0}, {DeviceVariant::Regular, {66.0, 5.0, 24.0, 7.0}, 17.0}};
    for (auto& c : cases) {
        kestros::ui::Screen::main().setVariant(c.variant);
        EXPECT_EQ(WLXNotificationCenterChevronView::chevronRect(), c.rect);
        EXPECT_EQ(WLXNotificationCenterChevronView::containerHeight(), c.container);
        EXPECT_EQ(WLXNotificationCenterChevronView::create()->bounds().size, c.rect.size);
    }
}

TEST_F(ChevronViewTest, EachDirectionIsAThreePointLine) {
    using P = std::vector<kestros::ui::Point>;
    const kestros::ui::Size s{24, 7};
    // The line keeps 1.5 away from the edges: in a 24 by 7 box x runs from 1.5 over the middle,
    // 12, to 22.5. Flat lies at half height, 3.5; the bent shapes use 1.5 and 5.5, with y growing
    // downwards, so 1 points up and 2 down. An unknown direction gives no points.
    EXPECT_EQ(WLXNotificationCenterChevronView::pathForDirection(0, s), (P{{1.5, 3.5}, {12, 3.5}, {22.5, 3.5}}));
    EXPECT_EQ(WLXNotificationCenterChevronView::pathForDirection(1, s), (P{{1.5, 5.5}, {12, 1.5}, {22.5, 5.5}}));
    EXPECT_EQ(WLXNotificationCenterChevronView::pathForDirection(2, s), (P{{1.5, 1.5}, {12, 5.5}, {22.5, 1.5}}));
    EXPECT_TRUE(WLXNotificationCenterChevronView::pathForDirection(3, s).empty());
    auto chevron = WLXNotificationCenterChevronView::create();
    // Layout comes first, so that the path and the drawn contents exist when they are checked. A
    // new chevron is flat.
    chevron->layoutIfNeeded();
    EXPECT_EQ(chevron->path(), WLXNotificationCenterChevronView::pathForDirection(0, chevron->bounds().size));
    ASSERT_TRUE(chevron->chevronLayer()->contents()) << "the line is drawn";
    const auto c = chevron->strokeColor();
    EXPECT_NEAR(c.red, 167 / 255.0, 1e-9);
    EXPECT_NEAR(c.green, 162 / 255.0, 1e-9);
    EXPECT_NEAR(c.alpha, 0.2, 1e-9);
}

TEST_F(ChevronViewTest, ABendGoesFlatShortlyAfterTheLastScrollReport) {
    using namespace std::chrono_literals;
    auto chevron = WLXNotificationCenterChevronView::create();
    chevron->layoutIfNeeded();
    chevron->scrollWithDirection(2);
    EXPECT_EQ(chevron->direction(), 2u);
    auto a = std::dynamic_pointer_cast<kestros::ui::BasicAnimation>(chevron->chevronLayer()->animation("path"));
    ASSERT_TRUE(a) << "the line moves to its new shape";
    EXPECT_DOUBLE_EQ(a->duration, 0.1);
    EXPECT_TRUE(chevron->isReturnToFlatTimerRunning());
    // Reports keep it bent.
    for (int i = 0; i < 5; ++i) {
        advance(80ms);
        chevron->scrollWithDirection(2);
    }
    EXPECT_EQ(chevron->direction(), 2u);
    advance(200ms);
    EXPECT_EQ(chevron->direction(), 0u) << "flat within 0.2 s of the last report";
    EXPECT_FALSE(chevron->isReturnToFlatTimerRunning());

    // Stopping flattens at once.
    chevron->scrollWithDirection(1);
    EXPECT_EQ(chevron->direction(), 1u);
    // Direction 0 does not wait for the timer: it flattens the line and stops the timer, so that
    // nothing fires later for a bend that is already gone.
    chevron->scrollWithDirection(0);
    EXPECT_EQ(chevron->direction(), 0u);
    EXPECT_FALSE(chevron->isReturnToFlatTimerRunning());
}

}  // namespace
}  // namespace whirlex
