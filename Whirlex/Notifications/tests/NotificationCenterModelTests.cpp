// The notification list model: what it admits, the order of the list, replacement in place,
// removal and clearing, what it keeps in the unread and lights-and-sirens stores (also across a
// restart), the daily purge, its observers on the main queue, and the shell's own manager feeding it.

#include <gtest/gtest.h>

#include <filesystem>

#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "Whirlex/Notifications/WLXNotificationCenterLightsAndSirensStore.h"
#include "Whirlex/Notifications/WLXNotificationCenterModel.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

using kestros::postrel::PSTBulletin;
using kestros::postrel::PSTBulletinPtr;
using kestros::postrel::PSTObserver;
using kestros::postrel::PSTSectionParameters;
using kestros::postrel::TidrelClient;
using Model = WLXNotificationCenterModel;
using Calls = std::vector<std::string>;
using BoardCalls = std::vector<PSTObserver::Call>;
// Bulletins built from a Spec are fed to a model wired to real stores, a bulletin manager and a
// recording board, and the outcome is read from the list, the observer callbacks, the board's
// calls and the log. The model queues part of its work, so the fixture's helpers drain the
// scheduler after each step; a check placed before a drain is there to show that something happens
// at once. Ages are hours before the device clock, which the purge tests move forward by hand. The
// last fixture repeats the path on real threads, where waiting on the main queue takes the place
// of draining.
constexpr double kHour = 3600;

// Tests fill this by position, as in {"b-3", "com.example.mail", {}, 25}, so changing the order of
// the members would silently change what those cases mean.
struct Spec {
    std::string id{};
    std::string section = "com.example.mail";
    std::optional<std::string> match{};  // the identifier when absent
    double ageHours = 0;               // before now
    bool clearable = true;
    bool dated = true;
};

PSTBulletinPtr bulletin(const Spec& s) {
    auto b = std::make_shared<PSTBulletin>();
    b->bulletinID = s.id;
    b->sectionID = s.section;
    b->sectionMatchID = s.section;
    // With no match given, b-1 gets m-b-1. The log checks expect this form, and tests pass it
    // explicitly to build a newer version of the same bulletin under another identifier.
    b->publisherMatchID = s.match.value_or("m-" + s.id);
    // The age counts from the clock at the time of the call, so a bulletin built after advance()
    // is dated from the new time.
    if (s.dated) b->date = kestros::time::wallSeconds() - s.ageHours * kHour;
    b->clearable = s.clearable;
    // The same recognisable title is on each bulletin, so a later test can search the log for it
    // and show that no text leaked.
    b->title = "Lunch at noon";
    return b;
}

// Records every callback, checking that it comes on the main queue.
struct RecordingObserver : WLXNotificationCenterModelObserver {
    void notificationCenterModelAddedNotificationCenterItem(Model&, const WLXNotificationCenterItemPtr& item) override {
        record("added " + item->itemID());
    }
    void notificationCenterModelRemovedNotificationCenterItem(Model&, const WLXNotificationCenterItemPtr& item) override {
        record("removed " + item->itemID());
    }
    void notificationCenterModelModifiedNotificationCenterItem(Model&, const WLXNotificationCenterItemPtr& item) override {
        record("modified " + item->itemID());
    }
    void notificationCenterModelDidChangeUnreadNotificationStatus(Model&, bool unread) override {
        record(unread ? "unread YES" : "unread NO");
    }
    void notificationCenterModelRequestedPresentationRefreshOfItemsWithSectionID(Model&, const std::string& s) override {
        record("refresh " + s);
    }
    // The queue check is made here so that all five callbacks get it, and its message is built
    // before the string is moved away.
    void record(std::string call) {
        EXPECT_TRUE(kestros::dispatch::Queue::main()->isCurrent()) << call;
        calls.push_back(std::move(call));
    }
    Calls calls;
};

// Only the three required callbacks, as the list's update manager has them.
struct RowsOnly : WLXNotificationCenterModelObserver {
    void notificationCenterModelAddedNotificationCenterItem(Model&, const WLXNotificationCenterItemPtr& i) override {
        rows.push_back(i);
    }
    // Rows are erased by pointer identity, so this works only if the model hands back the very
    // item it last reported as added or modified.
    void notificationCenterModelRemovedNotificationCenterItem(Model&, const WLXNotificationCenterItemPtr& i) override {
        std::erase(rows, i);
    }
    // The new item has a new identifier, so the old row is found by match identifier. The section
    // is not compared, so rows of different sections need different match identifiers.
    void notificationCenterModelModifiedNotificationCenterItem(Model&, const WLXNotificationCenterItemPtr& i) override {
        for (auto& r : rows)
            if (r->bulletin()->publisherMatchID == i->bulletin()->publisherMatchID) r = i;
    }
    std::vector<WLXNotificationCenterItemPtr> rows;
};

class NotificationCenterModelTest : public kestros::testing::DeviceTest {
protected:
    // The section client and the metrics recorder are shared by the process and are cleared before
    // the model exists, because making a model already purges once and records counters. Logging
    // is switched on first for the same reason.
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        TidrelClient::shared().reset();
        kestros::metrics::recorder().clear();
        makeModel();
    }
    void TearDown() override {
        model_.reset();
        manager_.reset();
        TidrelClient::shared().reset();
        kestros::wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // On the files under the device root, as the shell's own model is; a restart drops the model
    // and makes a new one on the same files.
    void makeModel(bool withLightsAndSirensStore = true, bool withManager = true) {
        // A store that is not assigned stays null, which is how the test without a
        // lights-and-sirens store gets its model.
        Model::Stores stores;
        stores.unreadNotificationStore = WLXUnreadNotificationStore::defaultStore();
        if (withLightsAndSirensStore) stores.lightsAndSirensStore = WLXNotificationCenterLightsAndSirensStore::create();
        model_ = Model::create(std::move(stores));
        manager_.reset();
        if (withManager) {
            WLXBulletinManager::Neighbours n;
            n.bulletinObserver = board_;
            // The two refer to each other: the manager takes the model when it is created, so the
            // model must exist first and learns of its manager afterwards.
            n.notificationCenterModel = model_;
            manager_ = WLXBulletinManager::create(std::move(n));
            model_->setBulletinManager(manager_);
        }
        // Each model gets a fresh recorder, so calls made before a restart cannot mix with those
        // after it.
        observer_ = std::make_shared<RecordingObserver>();
        model_->addObserver(observer_);
        drain();
    }
    // Pending work is drained both before and after the model is released, so that the stores'
    // writes are done before the same files are opened again. The board is kept, with its section
    // settings and recorded calls.
    void restart() {
        drain();
        model_.reset();
        drain();
        makeModel();
    }
    // Feed 1 is the ordinary case; tests pass other values to act as another feed. After the drain
    // the list and the callbacks are up to date.
    void add(const PSTBulletinPtr& b, bool play = true, uint64_t feed = 1) {
        model_->addBulletin(b, feed, play);
        drain();
    }
    std::vector<std::string> listed() {
        std::vector<std::string> ids;
        for (auto& item : model_->notifications()) ids.push_back(item->itemID());
        return ids;
    }
    // Empties the record as it returns it, so each check covers only what happened since the
    // previous one.
    Calls takeCalls() { return std::exchange(observer_->calls, {}); }
    // -1 means never recorded, which keeps it apart from a counter recorded as 0, as the first
    // purge leaves it.
    int64_t counter(const char* key) {
        auto counters = kestros::metrics::recorder().counters();
        auto it = counters.find(key);
        return it == counters.end() ? -1 : it->second;
    }

    std::shared_ptr<PSTObserver> board_ = std::make_shared<PSTObserver>();
    std::shared_ptr<WLXBulletinManager> manager_;
    std::shared_ptr<Model> model_;
    std::shared_ptr<RecordingObserver> observer_;
};

// The age limit is 24 hours, and 25 hours is tried on both sides of it: a clearable bulletin is
// refused, while one that cannot be cleared is admitted at the same age. A null log marks the two
// clock sections, for which no model line at all is expected.
TEST_F(NotificationCenterModelTest, AdmitsOnlyBulletinsThatAlertedAndAreNotObsolete) {
    struct Case {
        const char* name;
        Spec spec;
        bool play;
        bool listed;
        const char* log;
    } cases[] = {
        {"fresh and alerted", {"b-1"}, true, true, "[Model] Adding notification center item: "},
        {"did not alert", {"b-2"}, false, false, "[Model] Rejecting bulletin as it did not try to alert, match id m-b-2"},
        {"clearable and a day old", {"b-3", "com.example.mail", {}, 25}, true, false,
         "[Model] Rejecting bulletin as it is obsolete, match id m-b-3"},
        {"kept and a day old", {"b-4", "com.example.mail", {}, 25, false}, true, true,
         "[Model] Adding notification center item: "},
        {"clock alarm", {"b-5", "com.quillon.PeltoAlarm"}, true, false, nullptr},
        {"clock timer", {"b-6", "com.quillon.private.PeltoTimer"}, true, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        auto b = bulletin(c.spec);
        add(b, c.play);
        auto ids = listed();
        EXPECT_EQ(std::count(ids.begin(), ids.end(), c.spec.id), c.listed ? 1 : 0);
        if (c.log) {
            EXPECT_TRUE(logs().contains(c.log));
        }
        if (!c.log) {
            // A clock bulletin is not even looked at, nor is it modified or removed.
            EXPECT_FALSE(logs().contains("[Model] Adding bulletin: "));
            model_->modifyBulletin(b, 1);
            model_->removeBulletin(b, 1);
            drain();
            EXPECT_FALSE(logs().contains("[Model]"));
        }
    }
    // The record was never emptied in the loop, so this covers all six cases: just the two
    // admitted bulletins were reported.
    EXPECT_EQ(takeCalls(), (Calls{"added b-1", "added b-4"}));
}

// The undated row is added second, so the two dated ones that follow have to be placed before it,
// and the oldest has to move to the front.
TEST_F(NotificationCenterModelTest, KeepsTheListOldestFirstWithUndatedRowsLast) {
    add(bulletin({"b-new", "com.example.mail", {}, 1}));
    add(bulletin({"b-undated", "com.example.mail", {}, 0, true, false}));
    add(bulletin({"b-old", "com.example.chat", {}, 5}));
    add(bulletin({"b-mid", "com.example.mail", {}, 3}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"b-old", "b-mid", "b-new", "b-undated"}));
}

TEST_F(NotificationCenterModelTest, ASecondAddOfTheSameBulletinReplacesItsRowInPlace) {
    add(bulletin({"b-1", "com.example.mail", "m-1", 1}));
    add(bulletin({"b-2", "com.example.mail", "m-2", 2}));
    takeCalls();
    logs().clear();
    // A newer version of m-1, dated earliest of all: it takes m-1's row and the list is not re-sorted.
    auto v2 = bulletin({"b-1v2", "com.example.mail", "m-1", 9});
    // No attempt to alert is proposed this time, yet the row stays: the answer remembered for m-1
    // still holds.
    add(v2, false);
    EXPECT_TRUE(logs().contains("[Model] Notification already exists; treating as a modify"));
    EXPECT_TRUE(logs().contains("[Model] Found existing bulletin for replacement: "));
    // By date the nine-hour-old version would come first, but it keeps the second place that b-1
    // had.
    EXPECT_EQ(listed(), (std::vector<std::string>{"b-2", "b-1v2"}));
    EXPECT_TRUE(model_->notifications()[1]->isPresentable());
    // One "modified" call, not a removal followed by an addition, so an observer can swap the row
    // where it stands.
    EXPECT_EQ(takeCalls(), (Calls{"modified b-1v2"}));
    // The same match identifier in another section is another bulletin; an insertion sorts again.
    add(bulletin({"b-3", "com.example.chat", "m-1", 0.5}));
    // Adding b-3 re-sorts the whole list by age: 9, 2 and 0.5 hours.
    EXPECT_EQ(listed(), (std::vector<std::string>{"b-1v2", "b-2", "b-3"}));
}

TEST_F(NotificationCenterModelTest, ABulletinThatDidNotAlertStaysOutWhenModified) {
    auto b = bulletin({"b-1"});
    add(b, false);
    logs().clear();
    // The match identifier m-b-1 makes this a new version of the refused bulletin. A modification
    // only replaces a listed row and never inserts one, so it cannot bring the bulletin in.
    model_->modifyBulletin(bulletin({"b-1v2", "com.example.mail", "m-b-1"}), 1);
    drain();
    EXPECT_TRUE(logs().contains("[Model] Modifying bulletin: "));
    EXPECT_TRUE(logs().contains("[Model] Could not find existing bulletin to replace"));
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(NotificationCenterModelTest, ARowHeldByItsAlertIsReportedOnceWhenItBecomesEligible) {
    auto b = bulletin({"b-1"});
    // The lock is taken before the add, because whether a new row may be presented is decided as
    // it enters the list.
    auto lock = manager_->presentationLockForBulletin(b);
    lock->lockForReason(std::string("alerting"));
    add(b);
    // A held row is in the list at once; what waits is the report to the observers.
    EXPECT_EQ(listed(), (std::vector<std::string>{"b-1"}));
    EXPECT_FALSE(model_->notifications()[0]->isPresentable());
    EXPECT_TRUE(logs().contains("[Model] Notification isn't presentable yet"));
    EXPECT_TRUE(takeCalls().empty());
    // A modify while held is not reported either.
    add(bulletin({"b-1v2", "com.example.mail", "m-b-1"}));
    EXPECT_TRUE(logs().contains("[Model] Abort: item is not presentable"));
    EXPECT_TRUE(takeCalls().empty());
    // The alert ends: the manager hands the bulletin back as eligible.
    lock->unlockForReason(std::string("alerting"));
    lock->invalidate();
    drain();
    // The observer never heard of b-1, so it is told of an addition, not a modification, and gets
    // the version that replaced it in the meantime.
    EXPECT_EQ(takeCalls(), (Calls{"added b-1v2"}));
    // Becoming eligible a second time is not reported again, even though the older bulletin object
    // is passed; it shares its match identifier with the listed row.
    model_->bulletinDidBecomeEligibleForNotificationCenterPresentation(b);
    drain();
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(NotificationCenterModelTest, ANewObserverIsToldOfEveryListedRowInOrderPresentableOrNot) {
    auto held = bulletin({"b-held", "com.example.mail", {}, 1});
    auto lock = manager_->presentationLockForBulletin(held);
    lock->lockForReason(std::nullopt);
    add(bulletin({"b-old", "com.example.mail", {}, 2}));
    add(held);
    auto late = std::make_shared<RecordingObserver>();
    model_->addObserver(late);
    EXPECT_TRUE(logs().contains("[Model] Adding observer: "));
    EXPECT_TRUE(logs().contains("[Model] Notifying observers of all notifications"));
    drain();
    // The newcomer is told of the held row as well, unlike the observer that was already
    // registered, whose record below has no b-held.
    EXPECT_EQ(late->calls, (Calls{"added b-old", "added b-held"}));
    // A removed observer hears nothing more.
    model_->removeObserver(late);
    model_->refreshPresentationOfBulletinsWithSectionID("com.example.mail");
    drain();
    EXPECT_EQ(late->calls.size(), 2u);
    // The refresh still reaches the remaining observer, so the silence of the removed one is not
    // for lack of a call.
    EXPECT_EQ(takeCalls(), (Calls{"added b-old", "refresh com.example.mail"}));
}

TEST_F(NotificationCenterModelTest, RemovalTakesTheRowAndBothStoreRecordsAway) {
    auto b = bulletin({"b-1"});
    // Counted as unread by its section's settings, so the unread store holds it.
    board_->setSectionParameters("com.example.mail", PSTSectionParameters{{}, {true}, {}});
    // The bulletin did not alert; it is listed because its section counts it as missed.
    add(b, false);
    ASSERT_EQ(listed(), (std::vector<std::string>{"b-1"}));
    ASSERT_TRUE(model_->unreadNotificationStore()->hasReadStateForBulletin(*b));
    takeCalls();
    model_->removeBulletin(b, 1);
    // Both stores forget it at once, before the list task runs.
    EXPECT_FALSE(model_->unreadNotificationStore()->hasReadStateForBulletin(*b));
    drain();
    EXPECT_TRUE(logs().contains("[Model] Removing bulletin from stores: "));
    EXPECT_TRUE(listed().empty());
    // The unread flag's callback has no fixed order against the row's.
    auto calls = takeCalls();
    // Sorting makes the comparison independent of the order in which the two callbacks arrived.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (Calls{"removed b-1", "unread NO"}));
    // The lights-and-sirens store forgot its answer: without a new one the bulletin stays out.
    board_->setSectionParameters("com.example.mail", PSTSectionParameters{});
    // With the settings back to their defaults the bulletin no longer counts as missed. A
    // remembered "yes" would still have let it in, so the refusal shows that the record is gone.
    add(b, false);
    EXPECT_TRUE(logs().contains("[Model] Rejecting bulletin as it did not try to alert, match id m-b-1"));
    model_->removeBulletin(bulletin({"b-unknown"}), 1);
    drain();
    EXPECT_TRUE(logs().contains("[Model] Bulletin not found"));
}

TEST_F(NotificationCenterModelTest, InvalidatedAndPurgedIdentifiersLeaveTheList) {
    add(bulletin({"b-1"}));
    add(bulletin({"b-2"}));
    add(bulletin({"b-3"}));
    takeCalls();
    // An identifier that is not listed is skipped without holding up the others.
    model_->noteInvalidatedBulletinIDs({"b-1", "b-3", "b-none"});
    drain();
    EXPECT_TRUE(logs().contains("[Model] Invalidating bulletins ID: "));
    EXPECT_EQ(listed(), (std::vector<std::string>{"b-2"}));
    model_->purgeReferencesToBulletinID("b-2");
    drain();
    EXPECT_TRUE(listed().empty());
    // Removals are reported in the order the identifiers were given, followed by the separate
    // purge.
    EXPECT_EQ(takeCalls(), (Calls{"removed b-1", "removed b-3", "removed b-2"}));
}

TEST_F(NotificationCenterModelTest, ClearingOneRowAsksTheBoardAndTakesTheRowAtOnce) {
    auto kept = bulletin({"b-kept", "com.example.mail", {}, 0, false});
    auto gone = bulletin({"b-gone"});
    add(kept);
    add(gone);
    // This is a copy of the list. Both bulletins are dated at their creation, so the kept one,
    // made first, is items[0].
    auto items = model_->notifications();
    takeCalls();
    model_->clearNotification(items[0]);
    EXPECT_TRUE(logs().contains("[Model] Notification is not clearable"));
    EXPECT_TRUE(board_->calls().empty());
    model_->clearNotification(items[1]);
    // Checked before the drain: the board is asked during the call itself, while the row's removal
    // is reported afterwards. Each recorded call holds its name, the bulletin identifiers and the
    // section.
    EXPECT_EQ(board_->calls(), (BoardCalls{{"clear", {"b-gone"}, "com.example.mail"}}));
    drain();
    EXPECT_EQ(listed(), (std::vector<std::string>{"b-kept"}));
    EXPECT_EQ(takeCalls(), (Calls{"removed b-gone"}));
    // The board's own removal comes later and finds nothing.
    logs().clear();
    model_->removeBulletin(gone, 1);
    drain();
    EXPECT_TRUE(logs().contains("[Model] Bulletin not found"));
    EXPECT_TRUE(takeCalls().empty());
}

// Section a can be cleared completely and is cleared as a whole. Section b has one row that must
// stay, so only b-1 is named. Section c has nothing to clear and causes no call.
TEST_F(NotificationCenterModelTest, ClearingAllClearsWholeSectionsAndTheClearableRowsOfTheOthers) {
    add(bulletin({"a-1", "com.example.a"}));
    add(bulletin({"a-2", "com.example.a"}));
    add(bulletin({"b-1", "com.example.b"}));
    add(bulletin({"b-2", "com.example.b", {}, 0, false}));
    add(bulletin({"c-1", "com.example.c", {}, 0, false}));
    takeCalls();
    bool completed = false;
    model_->clearAllNotificationsWithCompletion([&] {
        // The completion must arrive on the main queue, as the observer callbacks do.
        EXPECT_TRUE(kestros::dispatch::Queue::main()->isCurrent());
        completed = true;
    });
    drain();
    EXPECT_TRUE(completed);
    // The calls for single rows come before those for whole sections, whatever the order of the
    // section names.
    EXPECT_EQ(board_->calls(), (BoardCalls{{"clear", {"b-1"}, "com.example.b"}, {"clearSection", {}, "com.example.a"}}));
    EXPECT_TRUE(logs().contains("[Model] Clearing notifications in section ID com.example.b: {(b-1)}"));
    EXPECT_TRUE(logs().contains("[Model] Clearing section com.example.a"));
    // Rows leave only as the board reports the removals.
    EXPECT_EQ(listed().size(), 5u);
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(NotificationCenterModelTest, ResetForgetsStoredMarksAndClearsTheList) {
    board_->setSectionParameters("com.example.mail", PSTSectionParameters{{}, {true}, {}});
    auto b = bulletin({"b-1"});
    // A silent bulletin that its section counts as missed, so that there is an unread mark for the
    // reset to forget.
    add(b, false);
    ASSERT_TRUE(model_->hasUnreadNotifications());
    bool completed = false;
    model_->resetWithCompletion([&] { completed = true; });
    drain();
    EXPECT_TRUE(completed);
    EXPECT_FALSE(model_->unreadNotificationStore()->hasReadStateForBulletin(*b));
    EXPECT_FALSE(model_->hasUnreadNotifications());
    // The only clearable row is the whole section, so the board is asked for the section, just as
    // when clearing everything.
    EXPECT_EQ(board_->calls(), (BoardCalls{{"clearSection", {}, "com.example.mail"}}));
}

// On feed 1 the settings decide: subtype 7 makes a silent bulletin missed and subtype 0 does not.
// On feed 5 the settings are passed over: b-5 has subtype 7 and is still not missed. There a
// local-only section makes the difference, and only for a bulletin that did not alert.
TEST_F(NotificationCenterModelTest, DecidesWhatCountsAsMissedFromTheFeedAndTheSectionsSettings) {
    TidrelClient::shared().setLocalOnlySectionIDs({"com.example.local"});
    PSTSectionParameters unreadSubtype;
    // Only subtype 7 shows unread; the section as a whole is left at its default, so subtype 0
    // does not count.
    unreadSubtype.allSubtypeParameters[7] = {true};
    board_->setSectionParameters("com.example.mail", unreadSubtype);
    struct Case {
        const char* name;
        Spec spec;
        int64_t subtype;
        uint64_t feed;
        bool play;
        bool listed;
        bool unread;
        const char* log;
    } cases[] = {
        {"subtype shows unread", {"b-1"}, 7, 1, false, true, true,
         "bulletinForceAddAsMissed: YES isLocalOnlyBulletin: NO feed: 1"},
        {"subtype does not", {"b-2"}, 0, 1, false, false, false,
         "bulletinForceAddAsMissed: NO isLocalOnlyBulletin: NO feed: 1"},
        {"local only, another feed, silent", {"b-3", "com.example.local"}, 0, 5, false, true, true,
         "bulletinForceAddAsMissed: YES isLocalOnlyBulletin: YES feed: 5"},
        {"local only, another feed, alerted", {"b-4", "com.example.local"}, 0, 5, true, true, false,
         "shouldPlayLightsAndSirens: YES bulletinForceAddAsMissed: NO isLocalOnlyBulletin: YES feed: 5"},
        // Another feed forces the lights-and-sirens answer: a silent one is remembered as silent.
        {"mirrored, another feed, silent", {"b-5"}, 7, 5, false, false, false,
         "bulletinForceAddAsMissed: NO isLocalOnlyBulletin: NO feed: 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        // The subtype is not part of Spec and the pointer is to a constant bulletin. Casting that
        // away is allowed because bulletin() creates the object as non-const.
        auto b = std::const_pointer_cast<PSTBulletin>(bulletin(c.spec));
        b->sectionSubtype = c.subtype;
        add(b, c.play, c.feed);
        auto ids = listed();
        EXPECT_EQ(std::count(ids.begin(), ids.end(), c.spec.id), c.listed ? 1 : 0);
        EXPECT_EQ(model_->unreadNotificationStore()->isBulletinUnread(*b), c.unread);
        EXPECT_EQ(logs().count("[Model] Adding bulletin: "), 1u);
        EXPECT_EQ(logs().count("WLXNotificationCenterModel observer addBulletin: "), 1u);
        EXPECT_EQ(logs().count(c.log), 2u) << "both lines carry the flags";
    }
    EXPECT_TRUE(model_->hasUnreadNotifications());
    // Two of the bulletins become unread, but the callback reports the change of the overall
    // status, so it comes once.
    EXPECT_EQ(std::count(observer_->calls.begin(), observer_->calls.end(), "unread YES"), 1);
    model_->markNotificationsAsRead();
    drain();
    EXPECT_FALSE(model_->hasUnreadNotifications());
    EXPECT_EQ(observer_->calls.back(), "unread NO");
}

TEST_F(NotificationCenterModelTest, MissedAndContainedMatchDifferentlyForARepublishedBulletin) {
    auto first = bulletin({"b-1", "com.example.mail", "m-1"});
    add(first);
    auto republished = bulletin({"b-1new", "com.example.mail", "m-1"});
    // No unread record: missed means listed, by section and match identifier.
    EXPECT_FALSE(model_->unreadNotificationStore()->hasReadStateForBulletin(*first));
    // The bulletin identifier b-1new is not listed, but section and match identifier lead to the
    // row of b-1.
    EXPECT_TRUE(model_->isBulletinMissed(republished));
    EXPECT_FALSE(model_->isBulletinMissed(bulletin({"b-2", "com.example.mail", "m-2"})));
    // Contained means listed by bulletin identifier.
    EXPECT_TRUE(model_->containsBulletin(first));
    EXPECT_FALSE(model_->containsBulletin(republished));
    // A missed bulletin that is listed gets an unread record; one that is not, none.
    model_->addMissedBulletin(republished);
    // Being missed is matched by section and match identifier, but adding the record needs the
    // listed bulletin identifier, which b-1new does not have.
    EXPECT_FALSE(model_->unreadNotificationStore()->hasReadStateForBulletin(*republished));
    model_->addMissedBulletin(first);
    EXPECT_TRUE(model_->isBulletinMissed(first));
    model_->markNotificationsAsRead();
    // With a record, the record decides.
    EXPECT_FALSE(model_->isBulletinMissed(first));
}

TEST_F(NotificationCenterModelTest, AfterARestartTheStoresRebuildTheListAndItsUnreadMarks) {
    board_->setSectionParameters("com.example.mail", PSTSectionParameters{{}, {true}, {}});
    auto missed = bulletin({"b-missed"});
    add(missed, false);
    // The setting is withdrawn before the restart, so the unread mark found afterwards can only
    // come from the store.
    board_->setSectionParameters("com.example.mail", PSTSectionParameters{});
    auto alerted = bulletin({"b-alerted"});
    add(alerted, true);
    auto mirrored = bulletin({"b-mirrored"});
    add(mirrored, true);
    ASSERT_EQ(listed().size(), 3u);
    restart();
    EXPECT_TRUE(listed().empty()) << "nothing of the list itself is stored";
    // The board delivers again, now without lights and sirens: the remembered answers decide.
    add(missed, false);
    add(alerted, false);
    // A silent bulletin without a remembered answer is the control case: it stays out, so the ones
    // that are listed owe it to the stores.
    add(bulletin({"b-never-seen"}), false);
    // Through another feed too, the answer given now replaces the remembered one.
    add(mirrored, false, 1 | 4);
    // b-mirrored alerted before the restart but is missing now, because feed 5 (1 | 4) forced its
    // silent answer over the stored one.
    EXPECT_EQ(listed(), (std::vector<std::string>{"b-missed", "b-alerted"}));
    EXPECT_TRUE(model_->isBulletinMissed(missed));
    EXPECT_TRUE(model_->hasUnreadNotifications());
    EXPECT_TRUE(std::filesystem::exists(kestros::root::path("/var/mobile/Library/Whirlex/NCLSStore.sqlite3")));
    EXPECT_TRUE(std::filesystem::exists(kestros::root::path("/var/mobile/Library/Whirlex/UnreadBulletinStore.sqlitedb")));
}

TEST_F(NotificationCenterModelTest, WithoutALightsAndSirensStoreNothingIsAdmitted) {
    // Replaces the model that SetUp made; only the unread store is given to the new one.
    makeModel(false);
    board_->setSectionParameters("com.example.mail", PSTSectionParameters{{}, {true}, {}});
    auto b = bulletin({"b-1"});
    // Even a bulletin that alerted is refused: with no store to give an answer, the proposed value
    // is not used in its place.
    add(b, true);
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(logs().contains("[Model] Rejecting bulletin as it did not try to alert, match id m-b-1"));
    // Counted as missed by its section it is still marked unread.
    EXPECT_TRUE(model_->unreadNotificationStore()->hasReadStateForBulletin(*b));
}

TEST_F(NotificationCenterModelTest, WithoutABulletinManagerRowsAreHeldAndClearsGoNowhere) {
    makeModel(true, false);
    add(bulletin({"b-1"}));
    auto items = model_->notifications();
    ASSERT_EQ(items.size(), 1u);
    // Whether a row may be presented is learned from the manager, so without one the row is listed
    // but stays held.
    EXPECT_FALSE(items[0]->isPresentable());
    EXPECT_TRUE(takeCalls().empty());
    model_->clearNotification(items[0]);
    model_->clearAllNotifications();
    drain();
    EXPECT_TRUE(board_->calls().empty());
    EXPECT_TRUE(listed().empty()) << "a cleared row still leaves";
    EXPECT_EQ(takeCalls(), (Calls{"removed b-1"})) << "a removal is told whether or not the row was shown";
}

// Device time runs through the test: the purge is due 24 hours after the model was made. b-old
// starts at 20 hours and is 44 hours old at that purge, while b-new is added after 23 hours and is
// then one hour old.
TEST_F(NotificationCenterModelTest, ThePurgeForgetsObsoleteRowsDailyAndRecordsTheCounts) {
    // The first purge ran when the model was made, on an empty list.
    EXPECT_EQ(counter(Model::kTotalNotificationsKey), 0);
    EXPECT_EQ(counter(Model::kPurgedNotificationsKey), 0);
    EXPECT_TRUE(logs().contains("[Model] Will purge again in 86400.000000 seconds"));
    add(bulletin({"b-old", "com.example.mail", {}, 20}));
    logs().clear();
    // Nothing is due before the 24 hours of the empty list's schedule are up.
    advance(std::chrono::hours(23));
    EXPECT_FALSE(logs().contains("[Model] Purging old notifications"));
    add(bulletin({"b-new"}));
    // Drops the additions so that the record after the purge holds only its removals.
    takeCalls();
    advance(std::chrono::hours(1));
    EXPECT_TRUE(logs().contains("[Model] Purging old notifications"));
    EXPECT_TRUE(logs().contains("[Model] Old notifications found: (<WLXNotificationCenterItem: "));
    EXPECT_TRUE(logs().contains("[Model] Clearing stored bulletins before date 2026-01-01 00:00:00 +0000"));
    // The cutoff in the log is the current time less 24 hours, which is the moment the test began.
    // b-old lies before it and b-new after it.
    EXPECT_EQ(listed(), (std::vector<std::string>{"b-new"}));
    EXPECT_EQ(takeCalls(), (Calls{"removed b-old"}));
    // The counter adds up the list size at each run: 0 at the start and 2 now, of which one was
    // purged.
    EXPECT_EQ(counter(Model::kTotalNotificationsKey), 2);
    EXPECT_EQ(counter(Model::kPurgedNotificationsKey), 1);
    // The next run comes when b-new, an hour old, reaches its age.
    EXPECT_TRUE(logs().contains("[Model] Will purge again in 82800.000000 seconds"));
    logs().clear();
    // This takes b-new to exactly 24 hours, the edge of the limit.
    advance(std::chrono::hours(23));
    // Exactly 24 hours old is not yet older than 24 hours: the run after is bounded below.
    EXPECT_EQ(listed(), (std::vector<std::string>{"b-new"}));
    EXPECT_TRUE(logs().contains("[Model] Will purge again in 60.000000 seconds"));
    advance(std::chrono::seconds(60));
    EXPECT_TRUE(listed().empty());
    // The totals are 0 + 2 + 1 + 1: the run at exactly 24 hours counted b-new without removing it,
    // and the run a minute later counted it again and purged it.
    EXPECT_EQ(counter(Model::kTotalNotificationsKey), 4);
    EXPECT_EQ(counter(Model::kPurgedNotificationsKey), 2);
}

TEST_F(NotificationCenterModelTest, AnOldRowThatCannotBeClearedHoldsThePurgeWithoutRunningItOverAndOver) {
    // The oldest row cannot be cleared and so never becomes obsolete; the walk from the oldest end
    // meets it before the other.
    add(bulletin({"b-kept", "com.example.mail", {}, 30, false}));
    add(bulletin({"b-behind", "com.example.mail", {}, 23}));
    logs().clear();
    advance(std::chrono::hours(24));
    // b-behind is now obsolete, but the walk stops at the row that is not.
    EXPECT_EQ(listed(), (std::vector<std::string>{"b-kept", "b-behind"}));
    EXPECT_TRUE(logs().contains("[Model] Old notifications found: ()"));
    // Already past its age: the next run is bounded below instead of being due at once.
    EXPECT_TRUE(logs().contains("[Model] Will purge again in 60.000000 seconds"));
    logs().clear();
    // One second short of the minimum wait nothing runs, and the next second brings a single run.
    // Without that minimum, a row already past its age would make the purge due again immediately.
    advance(std::chrono::seconds(59));
    EXPECT_FALSE(logs().contains("[Model] Purging old notifications"));
    advance(std::chrono::seconds(1));
    EXPECT_EQ(logs().count("[Model] Purging old notifications"), 1u);
}

TEST_F(NotificationCenterModelTest, AnItemReadsItsBulletinAndIsItsOwnRow) {
    // The bulletin is built without a date, so the item has only the recency date set below to
    // fall back on.
    auto b = std::const_pointer_cast<PSTBulletin>(bulletin({"b-1", "com.example.mail", {}, 0, true, false}));
    b->subtitle = "Kitchen";
    b->message = "Soup is ready";
    b->recencyDate = 1767225600;
    auto item = WLXNotificationCenterItem::itemWithBulletin(b);
    EXPECT_EQ(item->title(), "Lunch at noon");
    EXPECT_EQ(item->subtitle(), "Kitchen");
    EXPECT_EQ(item->message(), "Soup is ready");
    EXPECT_EQ(item->date(), 1767225600.0) << "the recency date when it has no date";
    EXPECT_EQ(item->itemID(), "b-1");
    // A new item starts out held and without a measured height; nothing about the bulletin itself
    // changes that.
    EXPECT_FALSE(item->isPresentable());
    EXPECT_EQ(item->cellHeight(), 0.f);
    // The pointers are compared: two items made from one bulletin remain separate rows.
    EXPECT_NE(item, WLXNotificationCenterItem::itemWithBulletin(b));
    EXPECT_EQ(item->description().find("Soup"), std::string::npos) << "no bulletin text in logs";
    // The app name is the shell's manager's name for the section.
    WLXBulletinManager::sharedBulletinManager()->bulletinObserver()->setSectionParameters(
        "com.example.mail", PSTSectionParameters{std::string("Mail")});
    // The name comes from the settings of the shared manager's board, which were set just above,
    // not from the fixture's own board.
    EXPECT_EQ(item->appName(), "Mail");
    // 100000 less the 86400 seconds of a day.
    EXPECT_EQ(Model::obsoletionDateRelativeToDate(100000), 13600);
}

// The list view's side: it registers, keeps its rows from the callbacks, clears a row and all of
// them, and marks everything read when it goes away.
TEST_F(NotificationCenterModelTest, AListViewKeepsItsRowsFromTheCallbacks) {
    add(bulletin({"b-1", "com.example.mail", {}, 2}));
    // The view registers after b-1 was added and so depends on being told of the existing rows.
    auto view = std::make_shared<RowsOnly>();
    model_->addObserver(view);
    drain();
    add(bulletin({"b-2", "com.example.chat", {}, 1}));
    add(bulletin({"b-1v2", "com.example.mail", "m-b-1", 2}));
    auto ids = [&] {
        std::vector<std::string> out;
        for (auto& r : view->rows) out.push_back(r->itemID());
        return out;
    };
    // The view's rows, kept from callbacks alone, must match the model's list after an addition
    // and a replacement.
    EXPECT_EQ(ids(), listed());
    EXPECT_EQ(ids(), (std::vector<std::string>{"b-1v2", "b-2"}));
    view->rows[0]->setCellHeight(44);
    EXPECT_EQ(model_->notifications()[0]->cellHeight(), 44.f) << "the view's row is the model's item";
    model_->clearNotification(view->rows[0]);
    drain();
    EXPECT_EQ(ids(), (std::vector<std::string>{"b-2"}));
    model_->clearAllNotifications();
    drain();
    // Clearing everything only asks the board, so the view still holds b-2 at this point and its
    // row can be used below.
    EXPECT_EQ(board_->calls().back(), (PSTObserver::Call{"clearSection", {}, "com.example.chat"}));
    // The board reports its removal; the row goes.
    model_->removeBulletin(view->rows[0]->bulletin(), 1);
    drain();
    EXPECT_TRUE(view->rows.empty());
    model_->markNotificationsAsRead();
    // No drain comes in between: the unread state changes during the call, and only its callback
    // is queued.
    EXPECT_FALSE(model_->hasUnreadNotifications());
    model_->removeObserver(view);
    // Every line of the list's work names bulletins by identifier only.
    ASSERT_TRUE(logs().contains("[Model] Adding notification center item: "));
    // The title is on each bulletin of this test, so its absence covers additions, modifications
    // and removals alike.
    EXPECT_FALSE(logs().contains("Lunch at noon"));
}

// The shell's own bulletin manager makes the process's model, and a bulletin the board delivers
// on the list's feed ends up listed and remembered in the device's stores.
TEST_F(NotificationCenterModelTest, TheShellsManagerFeedsTheProcesssModel) {
    auto shared = WLXBulletinManager::sharedBulletinManager();
    auto model = Model::sharedInstance();
    // A second request returns the same object, already joined to the shared manager.
    EXPECT_EQ(model, Model::sharedInstance());
    EXPECT_EQ(model->bulletinManager(), shared);
    auto board = shared->bulletinObserver();
    // On the list's feed and an alerting one: only a bulletin that tried to alert is listed.
    board->deliverAdd(bulletin({"b-1"}), 1 | 2);
    drain();
    // The bulletin reaches the list only after its attachment fetches are answered. The drain
    // before this lets the fetches be issued, and the one after it lets the result through.
    board->answerAllAttachmentFetches();
    drain();
    auto items = model->notifications();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->itemID(), "b-1");
    EXPECT_TRUE(items[0]->isPresentable());
    board->deliverRemove(items[0]->bulletin(), 1);
    drain();
    EXPECT_TRUE(model->notifications().empty());
    EXPECT_TRUE(std::filesystem::exists(kestros::root::path("/var/mobile/Library/Whirlex/NCLSStore.sqlite3")));
}

// With real worker threads: the list on the root queue's pool, the board reached from the model's
// queue, observers on the main queue in the order the model produced the changes.
class ThreadedNotificationCenterModelTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void TearDown() override {
        if (model_) {
            // The empty block waits its turn behind work already on the model's queue, so that
            // work is finished before the model and then the manager are released. It must not be
            // called from that queue itself.
            model_->queue()->sync([] {});
            model_.reset();
        }
        manager_.reset();
        ThreadedDeviceTest::TearDown();
    }
    std::shared_ptr<PSTObserver> board_ = std::make_shared<PSTObserver>();
    std::shared_ptr<WLXBulletinManager> manager_;
    std::shared_ptr<Model> model_;
};

TEST_F(ThreadedNotificationCenterModelTest, AddsFromTheManagersThreadAndClearsFromTheModelsQueue) {
    model_ = Model::create({WLXUnreadNotificationStore::defaultStore(), WLXNotificationCenterLightsAndSirensStore::create()});
    WLXBulletinManager::Neighbours n;
    n.bulletinObserver = board_;
    n.notificationCenterModel = model_;
    manager_ = WLXBulletinManager::create(std::move(n));
    model_->setBulletinManager(manager_);
    auto observer = std::make_shared<RecordingObserver>();
    model_->addObserver(observer);
    // The ages run from 20 hours down to 1, so the bulletins are added oldest first and stay under
    // the 24-hour limit. A larger count would reach age zero and then dates in the future.
    constexpr int kCount = 20;
    for (int i = 0; i < kCount; ++i)
        model_->addBulletin(bulletin({"b-" + std::to_string(i), i % 2 ? "com.example.a" : "com.example.b", {}, 20.0 - i}),
                            1, true);
    // Callbacks run while this thread serves the main queue, so the condition can read the
    // observer's record without a lock.
    ASSERT_TRUE(kestros::dispatch::runMainQueueUntil([&] { return observer->calls.size() == size_t(kCount); },
                                                     std::chrono::seconds(30)));
    // The observer must see the additions in the order they were made, although worker threads
    // handled them.
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(observer->calls[i], "added b-" + std::to_string(i));
    auto items = model_->notifications();
    ASSERT_EQ(items.size(), size_t(kCount));
    EXPECT_EQ(items.front()->itemID(), "b-0");
    bool completed = false;
    model_->clearAllNotificationsWithCompletion([&] { completed = true; });
    // completed is a local captured by reference, so the test must not return before the
    // completion has run.
    ASSERT_TRUE(kestros::dispatch::runMainQueueUntil([&] { return completed; }, std::chrono::seconds(30)));
    auto calls = board_->calls();
    // The order in which the two sections are cleared is not part of what is checked, so the calls
    // are sorted by section first.
    std::sort(calls.begin(), calls.end(), [](auto& a, auto& b) { return a.sectionID < b.sectionID; });
    EXPECT_EQ(calls, (BoardCalls{{"clearSection", {}, "com.example.a"}, {"clearSection", {}, "com.example.b"}}));
}

}  // namespace
}  // namespace whirlex
