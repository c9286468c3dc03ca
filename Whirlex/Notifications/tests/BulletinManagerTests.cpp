// The bulletin manager: arrival through the distributor, the attachment fetch and the
// de-duplicator, deferred updates, the observers, presentation locks and what becomes of a
// bulletin when its lock goes, and what fires from the de-duplicator.

#include <gtest/gtest.h>

#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "kestros/log/Sink.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

using kestros::postrel::PSTBulletin;
using kestros::postrel::PSTBulletinPtr;
using kestros::postrel::PSTObserver;
using kestros::postrel::TidrelClient;
using Calls = std::vector<std::string>;

std::shared_ptr<PSTBulletin> bulletin(std::string id, std::string section = "com.example.mail",
                                      std::optional<std::string> match = "m-1") {
    auto b = std::make_shared<PSTBulletin>();
    b->bulletinID = std::move(id);
    b->sectionID = std::move(section);
    b->publisherMatchID = std::move(match);
    return b;
}

struct RecordingObserver : WLXBulletinManagerNotificationCenterModel {
    RecordingObserver(std::string name, uint64_t feed, Calls& calls) : name(std::move(name)), feed(feed), calls(calls) {}
    uint64_t observedFeed() const override { return feed; }
    void addBulletin(const PSTBulletinPtr& b, uint64_t f, bool play) override {
        calls.push_back(name + " add " + b->bulletinID + " " + std::to_string(f) + (play ? " play" : ""));
        contained.insert(b->bulletinID);
    }
    void modifyBulletin(const PSTBulletinPtr& b, uint64_t f) override {
        calls.push_back(name + " modify " + b->bulletinID + " " + std::to_string(f));
    }
    void removeBulletin(const PSTBulletinPtr& b, uint64_t f) override {
        calls.push_back(name + " remove " + b->bulletinID + " " + std::to_string(f));
    }
    void noteInvalidatedBulletinIDs(const std::set<std::string>& ids) override {
        calls.push_back(name + " invalidated " + *ids.begin());
    }
    void purgeReferencesToBulletinID(const std::string& id) override { calls.push_back(name + " purge " + id); }
    void addMissedBulletin(const PSTBulletinPtr& b) override {
        calls.push_back(name + " missed " + b->bulletinID);
        missed.insert(b->bulletinID);
    }
    bool isBulletinMissed(const PSTBulletinPtr& b) const override { return missed.count(b->bulletinID); }
    bool containsBulletin(const PSTBulletinPtr& b) const override { return contained.count(b->bulletinID); }
    void bulletinDidBecomeEligibleForNotificationCenterPresentation(const PSTBulletinPtr& b) override {
        calls.push_back(name + " eligible " + b->bulletinID);
    }
    void refreshPresentationOfBulletinsWithSectionID(const std::string& s) override {
        calls.push_back(name + " refresh " + s);
    }
    void resetWithCompletion(std::function<void()> completion) override {
        calls.push_back(name + " reset");
        completion();
    }
    std::string name;
    uint64_t feed;
    Calls& calls;
    std::set<std::string> contained, missed;
};

struct ScriptedDeduplicator : WLXBulletinDeduplicating {
    explicit ScriptedDeduplicator(Calls& calls) : calls(calls) {}
    void setFireBulletinHandler(FireHandler h) override { handler = std::move(h); }
    void enqueueBulletin(const PSTBulletinPtr& b, uint64_t feed, bool play) override {
        calls.push_back("dedup enqueue " + b->bulletinID + " " + std::to_string(feed) + (play ? " play" : ""));
    }
    void modifyBulletin(const PSTBulletinPtr& b) override { calls.push_back("dedup modify " + b->bulletinID); }
    void removeBulletin(const PSTBulletinPtr& b, uint64_t) override { calls.push_back("dedup remove " + b->bulletinID); }
    std::optional<WLXBulletinDeduplicatorItem> itemForBulletin(const PSTBulletinPtr&) const override { return item; }
    void reset() override { calls.push_back("dedup reset"); }
    Calls& calls;
    FireHandler handler;
    std::optional<WLXBulletinDeduplicatorItem> item;
};

class BulletinManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        log_ = kestros::log::CaptureSink::install();
        TidrelClient::shared().reset();
    }
    void TearDown() override {
        log_->uninstall();
        manager_.reset();
        TidrelClient::shared().reset();
        kestros::wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // Made with the scripted de-duplicator, or with the one that needs no match.
    void make(bool scriptedDeduplicator = true) {
        WLXBulletinManager::Neighbours n;
        n.bulletinObserver = board_;
        if (scriptedDeduplicator) n.deduplicator = dedup_;
        n.alertProvider = alerts_;
        n.notificationCenterModel = model_;
        n.applicationDisplayName = [this](const std::string& id) -> std::optional<std::string> {
            auto it = apps_.find(id);
            if (it == apps_.end()) return std::nullopt;
            return it->second;
        };
        manager_ = WLXBulletinManager::create(std::move(n));
    }
    // Distributor answer, then the attachment fetch.
    void arrive(const PSTBulletinPtr& b, uint64_t feed, bool play = true) {
        TidrelClient::shared().setDefaultAnswer(play);
        board_->deliverAdd(b, feed);
        TidrelClient::shared().answerNext(play);
        drain();
        board_->answerAttachmentFetch(b->bulletinID, nullptr);
        // The de-duplicator fires on the main queue.
        drain();
    }

    Calls calls_;
    std::shared_ptr<PSTObserver> board_ = std::make_shared<PSTObserver>();
    std::shared_ptr<ScriptedDeduplicator> dedup_ = std::make_shared<ScriptedDeduplicator>(calls_);
    std::shared_ptr<RecordingObserver> alerts_ = std::make_shared<RecordingObserver>("alerts", 12, calls_);
    std::shared_ptr<RecordingObserver> model_ = std::make_shared<RecordingObserver>("model", 1, calls_);
    std::map<std::string, std::string> apps_;
    std::shared_ptr<WLXBulletinManager> manager_;
    std::shared_ptr<kestros::log::CaptureSink> log_;
};

TEST_F(BulletinManagerTest, RegistersOnTheBoardForFeedsOneFourAndEight) {
    make();
    EXPECT_EQ(board_->observerFeed(), 15u);
    EXPECT_EQ(board_->delegate().get(), manager_.get());
}

TEST_F(BulletinManagerTest, TheShellsManagerObservesItsBoardAndPassesBulletinsOn) {
    // The one the start-up makes: its own board observer, the process's distributor client and its
    // de-duplicator (a section without a mirror fires at once).
    auto shared = WLXBulletinManager::sharedBulletinManager();
    EXPECT_EQ(shared, WLXBulletinManager::sharedBulletinManager());
    auto board = shared->bulletinObserver();
    ASSERT_TRUE(board);
    EXPECT_EQ(board->observerFeed(), 15u);
    EXPECT_EQ(board->delegate(), shared);
    TidrelClient::shared().setHoldsAnswers(true);
    board->deliverAdd(bulletin("b-1"), 1);
    EXPECT_EQ(TidrelClient::shared().heldQuestions(), 1u);
    TidrelClient::shared().answerNext(true);
    drain();
    EXPECT_TRUE(board->answerAttachmentFetch("b-1", nullptr));
    drain();
    EXPECT_TRUE(log_->contains("Adding bulletin: "));
    EXPECT_FALSE(shared->isBulletinIDWaitingOnLightsAndSirens("b-1"));
}

TEST_F(BulletinManagerTest, ArrivalWaitsForDistributorOnMainQueueThenAttachmentThenDeduplicator) {
    make();
    TidrelClient::shared().setHoldsAnswers(true);
    auto b = bulletin("b-1");
    b->recordID = "r-1";
    b->context["receptionDate"] = kestros::time::wallSeconds();
    board_->deliverAdd(b, 4);
    EXPECT_TRUE(manager_->isBulletinIDWaitingOnLightsAndSirens("b-1"));
    TidrelClient::shared().answerNext(false);
    // The answer is moved to the main queue: nothing is fetched before it runs there.
    EXPECT_EQ(board_->openAttachmentFetches(), 0u);
    drain();
    EXPECT_TRUE(log_->contains("com.example.mail.m-1.LightsAndSirensRequestToWLXHandling: "));
    ASSERT_EQ(board_->openAttachmentFetches(), 1u);
    EXPECT_TRUE(calls_.empty());
    board_->answerAttachmentFetch("b-1", std::make_shared<std::vector<uint8_t>>(4, 7));
    EXPECT_EQ(calls_, (Calls{"dedup enqueue b-1 4"}));
    EXPECT_FALSE(manager_->isBulletinIDWaitingOnLightsAndSirens("b-1"));
    ASSERT_TRUE(manager_->attachmentDataForBulletin(b));
    EXPECT_EQ(manager_->attachmentDataForBulletin(b)->size(), 4u);
    // Dropped from the board: the stored attachment goes.
    board_->deliverRemoveAltogether(b);
    EXPECT_FALSE(manager_->attachmentDataForBulletin(b));
}

TEST_F(BulletinManagerTest, AttachmentWithoutRecordIDOrDataIsNotStoredButAddProceeds) {
    make();
    TidrelClient::shared().setHoldsAnswers(true);
    auto b = bulletin("b-1");
    board_->deliverAdd(b, 1);
    TidrelClient::shared().answerNext(true);
    drain();
    board_->answerAttachmentFetch("b-1", std::make_shared<std::vector<uint8_t>>(4, 7));
    EXPECT_EQ(calls_, (Calls{"dedup enqueue b-1 1 play"}));
    EXPECT_FALSE(manager_->attachmentDataForBulletin(b));
}

TEST_F(BulletinManagerTest, ClockBulletinsAreNeitherAddedModifiedNorRemoved) {
    make();
    for (const char* section : {"com.quillon.private.PeltoTimer", "com.quillon.PeltoAlarm", "com.quillon.tickorel"}) {
        SCOPED_TRACE(section);
        auto b = bulletin("c-1", section);
        board_->deliverAdd(b, 15);
        board_->deliverModify(b, 15);
        board_->deliverRemove(b, 15);
        drain();
        EXPECT_FALSE(manager_->isBulletinIDWaitingOnLightsAndSirens("c-1"));
        EXPECT_EQ(TidrelClient::shared().heldQuestions(), 0u);
        EXPECT_EQ(board_->openAttachmentFetches(), 0u);
        EXPECT_TRUE(calls_.empty());
    }
}

TEST_F(BulletinManagerTest, UpdatesDuringTheAddAreDeferredAndReplayedInOrderAfterIt) {
    make();
    TidrelClient::shared().setHoldsAnswers(true);
    auto b = bulletin("b-1");
    board_->deliverAdd(b, 1);
    board_->deliverModify(b, 1);
    board_->deliverRemove(b, 1);
    EXPECT_EQ(manager_->pendingUpdateCount("b-1"), 2u);
    EXPECT_TRUE(log_->contains("Enqueuing bulletin update: modify for bulletin: "));
    EXPECT_TRUE(log_->contains("Enqueuing bulletin update: remove for bulletin: "));
    EXPECT_TRUE(calls_.empty());
    TidrelClient::shared().answerNext(true);
    drain();
    board_->answerAttachmentFetch("b-1", nullptr);
    // The add first; the modify started its fetch, the remove ran at once.
    EXPECT_EQ(calls_, (Calls{"dedup enqueue b-1 1 play", "dedup remove b-1", "model remove b-1 1"}));
    EXPECT_EQ(manager_->pendingUpdateCount("b-1"), 0u);
    EXPECT_TRUE(log_->contains("Performing pending update type modify for <PSTBulletin bulletinID=b-1"));
    EXPECT_TRUE(log_->contains("Performing pending update type remove for <PSTBulletin bulletinID=b-1"));
    EXPECT_TRUE(log_->contains("Trying to modify bulletin for feed 1"));
    board_->answerAttachmentFetch("b-1", nullptr);
    EXPECT_EQ(calls_, (Calls{"dedup enqueue b-1 1 play", "dedup remove b-1", "model remove b-1 1", "dedup modify b-1",
                             "model modify b-1 1"}));
    // Once the add is through, updates run at once.
    calls_.clear();
    board_->deliverRemove(b, 4);
    EXPECT_EQ(calls_, (Calls{"dedup remove b-1", "alerts remove b-1 4"}));
}

TEST_F(BulletinManagerTest, BulletinRemovedDuringItsAttachmentFetchNeverReachesDeduplicator) {
    make();
    TidrelClient::shared().setHoldsAnswers(true);
    auto b = bulletin("b-1");
    board_->deliverAdd(b, 1);
    board_->deliverRemove(b, 1);
    TidrelClient::shared().answerNext(true);
    drain();
    board_->deliverRemoveAltogether(b);
    board_->answerAttachmentFetch("b-1", nullptr);
    // No enqueue, but the deferred remove still ran.
    EXPECT_EQ(calls_, (Calls{"dedup remove b-1", "model remove b-1 1"}));
    EXPECT_FALSE(manager_->isBulletinIDWaitingOnLightsAndSirens("b-1"));
}

TEST_F(BulletinManagerTest, ARemovalDuringTheFetchDropsOnlyThatBulletinThoughItsIdentifiersRunTogetherLikeAnothers) {
    make();
    // Section plus match identifier read alike when run together: "com.example.abc" twice.
    auto first = bulletin("b-1", "com.example.ab", "c");
    auto second = bulletin("b-2", "com.example.a", "bc");
    TidrelClient::shared().setHoldsAnswers(true);
    board_->deliverAdd(first, 1);
    board_->deliverAdd(second, 1);
    TidrelClient::shared().answerNext(true);
    TidrelClient::shared().answerNext(true);
    drain();
    board_->deliverRemoveAltogether(first);
    board_->answerAttachmentFetch("b-1", nullptr);
    board_->answerAttachmentFetch("b-2", nullptr);
    EXPECT_EQ(calls_, (Calls{"dedup enqueue b-2 1 play"}));
}

TEST_F(BulletinManagerTest, ObserversForFeedAlertProviderFirstWithTheRequestedFeed) {
    make();
    struct Case {
        uint64_t feed;
        bool alertsEnabled;
        Calls expected;
    } cases[] = {
        {1, true, {"model purge x"}},
        {4, true, {"alerts purge x"}},
        {8, true, {"alerts purge x"}},
        {159, true, {"alerts purge x", "model purge x"}},
        {159, false, {"model purge x"}},
        {16, true, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.feed);
        calls_.clear();
        manager_->setAlertsEnabled(c.alertsEnabled);
        std::vector<uint64_t> feeds;
        manager_->enumerateObserversForFeed(c.feed, [&](WLXBulletinManagerObserver& o, uint64_t f) {
            o.purgeReferencesToBulletinID("x");
            feeds.push_back(f);
        });
        EXPECT_EQ(calls_, c.expected);
        for (auto f : feeds) EXPECT_EQ(f, c.feed);
    }
}

TEST_F(BulletinManagerTest, WithAlertsDisabledAnAddReachesOnlyTheModelAndIsMissed) {
    make(false);
    manager_->setAlertsEnabled(false);
    arrive(bulletin("b-1"), 13);
    EXPECT_EQ(calls_, (Calls{"model add b-1 13 play", "model missed b-1"}));
    calls_.clear();
    manager_->setAlertsEnabled(true);
    arrive(bulletin("b-2"), 13, false);
    EXPECT_EQ(calls_, (Calls{"alerts add b-2 13", "model add b-2 13"}));
}

TEST_F(BulletinManagerTest, PresentationLocksAreRegisteredWeaklyAndFoundByBulletinOrID) {
    make();
    auto b = bulletin("b-1");
    auto lock = manager_->presentationLockForBulletin(b);
    EXPECT_TRUE(log_->contains("Taking presentation lock for bulletin with publisherMatchID m-1"));
    // Found under the key: another version of the same bulletin has the same key.
    EXPECT_EQ(manager_->existingPresentationLockForBulletin(bulletin("b-2")), lock);
    EXPECT_EQ(manager_->existingPresentationLockForBulletinID("b-1"), lock);
    EXPECT_FALSE(manager_->existingPresentationLockForBulletinID("b-2"));
    EXPECT_FALSE(manager_->existingPresentationLockForBulletin(bulletin("b-1", "com.example.other")));
    // A modify delivered through the board replaces the lock's bulletin once its attachment is in.
    auto modified = bulletin("b-2");
    board_->deliverModify(modified, 1);
    EXPECT_NE(lock->bulletin(), modified);
    board_->answerAttachmentFetch("b-2", nullptr);
    drain();
    EXPECT_EQ(lock->bulletin(), modified);
    EXPECT_EQ(calls_, (Calls{"dedup modify b-2", "model modify b-2 1"}));
    lock->lockForReason("alert");
    std::weak_ptr<WLXBulletinPresentationLock> weak = lock;
    lock.reset();
    // The manager holds it only weakly.
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(manager_->existingPresentationLockForBulletin(modified));
}

TEST_F(BulletinManagerTest, EndingAnOlderLockKeepsTheNewerLockOfTheSameBulletinRegistered) {
    make();
    auto older = manager_->presentationLockForBulletin(bulletin("b-1"));
    auto newer = manager_->presentationLockForBulletin(bulletin("b-2"));
    newer->lockForReason("alert");
    older->invalidate();
    EXPECT_EQ(manager_->existingPresentationLockForBulletin(bulletin("b-3")), newer);
    EXPECT_FALSE(manager_->canPresentBulletinInNotificationCenter(bulletin("b-3")));
    newer->unlockForReason("alert");
    EXPECT_FALSE(manager_->existingPresentationLockForBulletin(bulletin("b-3")));
}

TEST_F(BulletinManagerTest, ListingWaitsUntilTheLockIsNeitherLockedNorSeen) {
    make();
    auto b = bulletin("b-1");
    EXPECT_TRUE(manager_->canPresentBulletinInNotificationCenter(b));
    auto lock = manager_->presentationLockForBulletin(b);
    EXPECT_TRUE(manager_->canPresentBulletinInNotificationCenter(b));
    lock->lockForReason("alert");
    EXPECT_FALSE(manager_->canPresentBulletinInNotificationCenter(b));
    auto other = manager_->presentationLockForBulletin(bulletin("b-2", "com.example.chat"));
    other->markAsSeen();
    EXPECT_FALSE(manager_->canPresentBulletinInNotificationCenter(bulletin("b-2", "com.example.chat")));
    other->lockForReason("alert");
    lock->lockForReason("other");
    lock.reset();
    other.reset();
}

TEST_F(BulletinManagerTest, EndedLockClearsSeenClearableBulletinElseListsItAsMissed) {
    make();
    struct Case {
        bool seen;
        bool clearable;
        bool cleared;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seen) + std::to_string(c.clearable));
        calls_.clear();
        log_->clear();
        board_->clearRecordedCalls();
        auto b = bulletin("b-1");
        b->clearable = c.clearable;
        auto lock = manager_->presentationLockForBulletin(b);
        lock->lockForReason("alert");
        if (c.seen) lock->markAsSeen();
        lock->unlockForReason("alert");
        EXPECT_TRUE(log_->contains("Invalidating presentation lock for bulletin with publisherMatchID m-1"));
        EXPECT_TRUE(log_->contains("Handling invalidated presentation lock"));
        EXPECT_FALSE(manager_->existingPresentationLockForBulletin(b));
        EXPECT_EQ(log_->contains("Bulletin is clearable and seen; clearing bulletin with publisherMatchID m-1"), c.cleared);
        if (c.cleared) {
            EXPECT_EQ(board_->calls(), (std::vector<PSTObserver::Call>{{"clear", {"b-1"}, "com.example.mail"}}));
            EXPECT_TRUE(calls_.empty());
        } else {
            EXPECT_TRUE(board_->calls().empty());
            EXPECT_EQ(calls_, (Calls{"model eligible b-1", "model missed b-1"}));
        }
    }
}

TEST_F(BulletinManagerTest, EndedLockOfAFakeSwapsInItsRealTwinOrSaysWhyNot) {
    make();
    auto fake = bulletin("f-1", "com.example.mirror.mail");
    auto real = bulletin("r-1");
    WLXBulletinDeduplicatorItem ready;
    ready.fakeBulletin = fake;
    ready.realBulletin = real;
    ready.feed = 5;
    ready.mirroredSectionID = "com.example.mirror.mail";
    struct Case {
        std::optional<WLXBulletinDeduplicatorItem> item;
        const char* reason;  // nullptr: swapped
    } cases[] = {
        {ready, nullptr},
        {std::nullopt, "not ready to fire"},
        {[&] { auto i = ready; i.isWithdrawn = true; return i; }(), "withdrawn"},
        {[&] { auto i = ready; i.isWaitingForMatch = true; i.realBulletin = nullptr; return i; }(), "not ready to fire"},
        {[&] { auto i = ready; i.realBulletin = nullptr; return i; }(), "no real bulletin"},
        {[&] { auto i = ready; i.fakeBulletin = bulletin("f-2", "com.example.mirror.mail"); return i; }(),
         "bulletin IDs do not match (f-1 vs f-2)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.reason ? c.reason : "swapped");
        calls_.clear();
        log_->clear();
        board_->clearRecordedCalls();
        dedup_->item = c.item;
        manager_->presentationLockForBulletin(fake)->invalidate();
        if (!c.reason) {
            EXPECT_TRUE(log_->contains("Swapping out fake for real bulletin"));
            EXPECT_EQ(calls_, (Calls{"model add r-1 5 play", "model eligible r-1", "model missed r-1"}));
            EXPECT_EQ(board_->calls(), (std::vector<PSTObserver::Call>{{"clear", {"f-1"}, "com.example.mirror.mail"}}));
        } else {
            EXPECT_TRUE(log_->contains(std::string("Not swapping out fake because ") + c.reason));
            EXPECT_EQ(calls_, (Calls{"model eligible f-1", "model missed f-1"}));
            EXPECT_TRUE(board_->calls().empty());
        }
    }
}

TEST_F(BulletinManagerTest, InvalidationsAndPurgesEndTheLockThenReachBothObservers) {
    make();
    auto lock = manager_->presentationLockForBulletin(bulletin("b-1"));
    lock->lockForReason("alert");
    board_->delegate()->observerNoteInvalidatedBulletinIDs(*board_, {"b-1"});
    EXPECT_FALSE(lock->isValid());
    EXPECT_EQ(calls_, (Calls{"model eligible b-1", "model missed b-1", "alerts invalidated b-1", "model invalidated b-1"}));
    calls_.clear();
    auto second = manager_->presentationLockForBulletin(bulletin("b-2"));
    second->lockForReason("alert");
    board_->delegate()->observerPurgeReferencesToBulletinID(*board_, "b-2");
    EXPECT_FALSE(second->isValid());
    EXPECT_EQ(calls_, (Calls{"model eligible b-2", "model missed b-2", "alerts purge b-2", "model purge b-2"}));
    // Without a lock only the observers hear of it.
    calls_.clear();
    board_->delegate()->observerPurgeReferencesToBulletinID(*board_, "b-9");
    EXPECT_EQ(calls_, (Calls{"alerts purge b-9", "model purge b-9"}));
}

TEST_F(BulletinManagerTest, RemovingTheRealTwinClearsTheFakeInTheMirroredSection) {
    make();
    auto fake = bulletin("f-1", "com.example.mirror.mail");
    auto real = bulletin("r-1");
    WLXBulletinDeduplicatorItem item;
    item.fakeBulletin = fake;
    item.realBulletin = real;
    item.mirroredSectionID = "com.example.mirror.mail";
    dedup_->item = item;
    auto lock = manager_->presentationLockForBulletin(real);
    lock->lockForReason("alert");
    board_->deliverRemove(real, 1);
    EXPECT_FALSE(lock->isValid());
    EXPECT_EQ(board_->calls(), (std::vector<PSTObserver::Call>{{"clear", {"f-1"}, "com.example.mirror.mail"}}));
    EXPECT_EQ(calls_, (Calls{"model eligible r-1", "model missed r-1", "dedup remove r-1", "model remove r-1 1"}));
    // Removing the fake itself clears nothing.
    board_->clearRecordedCalls();
    board_->deliverRemove(fake, 1);
    EXPECT_TRUE(board_->calls().empty());
}

TEST_F(BulletinManagerTest, FiredItemsReachObserversOnceAndTheBoardKeepsOneCopy) {
    make();
    auto fake = bulletin("f-1", "com.example.mirror.mail");
    auto real = bulletin("r-1");
    using Call = PSTObserver::Call;
    using BoardCalls = std::vector<Call>;
    auto item = [&](bool withReal, bool withFake) {
        WLXBulletinDeduplicatorItem i;
        i.realBulletin = withReal ? real : nullptr;
        i.fakeBulletin = withFake ? fake : nullptr;
        i.localSectionID = "com.example.mail";
        i.mirroredSectionID = "com.example.mirror.mail";
        i.feed = 13;
        i.shouldPlayLightsAndSirens = true;
        return i;
    };
    struct Case {
        const char* name;
        WLXBulletinDeduplicatorItem item;
        Calls calls;
        BoardCalls board;
        const char* logged;
    } cases[] = {
        {"blown withdrawn", [&] { auto i = item(true, false); i.isWaitingForMatch = true; i.isWithdrawn = true; return i; }(),
         {}, {}, "Blown bulletin was withdrawn; ignoring it for now"},
        {"blown fake", [&] { auto i = item(false, true); i.isWaitingForMatch = true; return i; }(),
         {"alerts add f-1 13 play", "model add f-1 13 play"}, {},
         "Fake bulletin firing due to blown timeout; publisher match ID: m-1, section ID: com.example.mirror.mail"},
        {"blown real", [&] { auto i = item(true, false); i.isWaitingForMatch = true; return i; }(),
         {"alerts add r-1 13 play", "model add r-1 13 play"}, {},
         "Real bulletin firing due to blown timeout; publisher match ID: m-1, section ID: com.example.mail"},
        {"withdrawn", [&] { auto i = item(true, true); i.isWithdrawn = true; return i; }(), {},
         {{"clear", {"f-1"}, "com.example.mirror.mail"}, {"clear", {"r-1"}, "com.example.mail"}},
         "Bulletin was withdrawn, so we will make sure we clear both (match id m-1)"},
        {"deduped", item(true, true), {"alerts add r-1 13 play", "model add r-1 13 play"},
         {{"remove", {"f-1"}, "com.example.mirror.mail"}},
         "Deduplicator fired bulletin after successful deduping; adding to observers"},
        {"fake alone", item(false, true), {"alerts add f-1 13 play", "model add f-1 13 play"},
         {{"remove", {"f-1"}, "com.example.mirror.mail"}}, "Both bulletins are present, or no matching required"},
        {"real fired", [&] { auto i = item(true, true); i.hasFiredReal = true; return i; }(), {},
         {{"remove", {"f-1"}, "com.example.mirror.mail"}}, "Real bulletin already fired; dropping fake"},
        {"fake fired, no real", [&] { auto i = item(false, true); i.hasFiredFake = true; return i; }(), {}, {},
         "Both bulletins are present, or no matching required"},
        {"fake fired, alert feed only", [&] { auto i = item(true, true); i.hasFiredFake = true; i.feed = 4; return i; }(),
         {}, {}, "Fake bulletin already fired; swapping out for real"},
        {"fake fired, not listed", [&] { auto i = item(true, true); i.hasFiredFake = true; return i; }(), {}, {},
         "Bulletin is currently alerting so cannot replace yet"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        log_->clear();
        board_->clearRecordedCalls();
        model_->contained.clear();
        dedup_->handler(c.item);
        EXPECT_EQ(calls_, c.calls);
        EXPECT_EQ(board_->calls(), c.board);
        EXPECT_TRUE(log_->contains(c.logged));
        EXPECT_EQ(log_->contains("Deduplicator blew timeout"), c.item.isWaitingForMatch);
        EXPECT_EQ(log_->contains("Adding blown bulletin now"), c.item.isWaitingForMatch && !c.item.isWithdrawn);
    }
    // When the fake already alerted, is listed and no longer locked, the real one replaces it.
    model_->contained = {"f-1"};
    auto swap = item(true, true);
    swap.hasFiredFake = true;
    auto lock = manager_->presentationLockForBulletin(fake);
    lock->lockForReason("alert");
    calls_.clear();
    board_->clearRecordedCalls();
    dedup_->handler(swap);
    EXPECT_TRUE(calls_.empty()) << "locked fake must stay";
    lock->unlockForReason("alert");
    lock.reset();
    model_->missed = {"f-1"};
    calls_.clear();
    dedup_->handler(swap);
    EXPECT_EQ(calls_, (Calls{"model add r-1 1 play", "model missed r-1"}));
    EXPECT_TRUE(log_->contains("Attempting to subtitute fake NC bulletin for real"));
    EXPECT_TRUE(log_->contains("Adding real bulletin to notification center"));
    EXPECT_TRUE(log_->contains("Added real bulletin to persistent store"));
    EXPECT_EQ(board_->calls(), (BoardCalls{{"remove", {"f-1"}, "com.example.mirror.mail"}}));
}

TEST_F(BulletinManagerTest, SectionDisplayNameFallsBackFromAppToParametersToBulletin) {
    make();
    apps_["com.example.watchapp"] = "Watch Mail";
    apps_["com.example.mail"] = "Local Mail";
    board_->setSectionParameters("com.example.mail", kestros::postrel::PSTSectionParameters{"Board Mail"});
    board_->setSectionParameters("com.example.quiet", kestros::postrel::PSTSectionParameters{std::nullopt});
    auto with = [](std::string section, std::optional<std::string> watchApp, std::optional<std::string> own) {
        auto b = bulletin("b-1", std::move(section));
        if (watchApp) b->context[kestros::postrel::kTidrelContextWatchAppBundleIdentifierKey] = *watchApp;
        b->sectionDisplayName = std::move(own);
        return b;
    };
    struct Case {
        PSTBulletinPtr bulletin;
        std::string expected;
    } cases[] = {
        {with("com.example.mail", "com.example.watchapp", "Own"), "Watch Mail"},
        {with("com.example.mail", std::nullopt, "Own"), "Local Mail"},
        {with("com.example.mail", "com.example.unknown", "Own"), "Board Mail"},
        {with("com.example.quiet", std::nullopt, "Own"), "Own"},
        {with("com.example.none", std::nullopt, "Own"), "Own"},
        {with("com.example.none", std::nullopt, std::nullopt), "com.example.none"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(manager_->sectionDisplayNameForBulletin(c.bulletin), c.expected);
    }
    EXPECT_TRUE(log_->contains("Could not get parameters for section ID com.example.none"));
}

TEST_F(BulletinManagerTest, AttachmentSizesAndThumbnailConstraints) {
    make();
    auto& d = *board_->delegate();
    struct Case {
        double w, h;
        kestros::postrel::PSTSize expected;
    } cases[] = {{100, 50, {100, 51}}, {0, 50, {0, 0}}, {100, 0, {0, 0}}, {-1, 50, {0, 0}}};
    for (auto& c : cases) EXPECT_EQ(d.observerComposedAttachmentSize(*board_, 1, c.w, c.h, "k"), c.expected);
    EXPECT_FALSE(d.observerThumbnailSizeConstraintsForAttachmentType(*board_, 0));
    auto c = d.observerThumbnailSizeConstraintsForAttachmentType(*board_, 1);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->constraintType, 0);
    EXPECT_EQ(c->fixedWidth, kestros::ui::Screen::main().bounds().size.width - 4);
    EXPECT_EQ(c->minAspectRatio, 0.6666667f);
    EXPECT_EQ(c->maxAspectRatio, 1.5f);
    EXPECT_EQ(c->thumbnailScale, kestros::ui::Screen::main().scale());
    EXPECT_TRUE(d.observerShouldFetchAttachmentImageBeforeBulletinDelivery(*board_));
    EXPECT_TRUE(d.observerShouldFetchAttachmentSizeBeforeBulletinDelivery(*board_));
    auto junk = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
    EXPECT_FALSE(d.observerComposedAttachmentImage(*board_, 1, junk, "k"));
    EXPECT_TRUE(log_->contains("observer:composedAttachmentImageForType:1 thumnailData:(length 3) key:k returning image (null)"));
}

TEST_F(BulletinManagerTest, SectionParameterChangesRefreshTheList) {
    make();
    board_->setSectionParameters("com.example.mail", kestros::postrel::PSTSectionParameters{"Mail"});
    EXPECT_EQ(calls_, (Calls{"model refresh com.example.mail"}));
}

TEST_F(BulletinManagerTest, ResetEmptiesLocksAndAttachmentsThenResetsTheModel) {
    make();
    auto lock = manager_->presentationLockForBulletin(bulletin("b-1"));
    lock->lockForReason("alert");
    TidrelClient::shared().setHoldsAnswers(true);
    board_->deliverAdd(bulletin("b-2"), 1);
    TidrelClient::shared().answerNext(true);
    drain();
    bool done = false;
    manager_->resetWithCompletion([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(calls_, (Calls{"dedup reset", "model reset"}));
    EXPECT_EQ(manager_->lockedBulletinCount(), 0u);
    // The fetch in flight is no longer wanted.
    board_->answerAttachmentFetch("b-2", nullptr);
    EXPECT_EQ(calls_, (Calls{"dedup reset", "model reset"}));
    lock->lockForReason("other");
}

TEST_F(BulletinManagerTest, BulletinTextNeverReachesTheLog) {
    make(false);
    auto b = bulletin("b-1");
    b->title = "Dinner with Robin";
    b->message = "Table at 555 Orchard Lane";
    b->subtitle = "Tonight";
    TidrelClient::shared().setHoldsAnswers(true);
    board_->deliverAdd(b, 1);
    board_->deliverModify(b, 1);
    arrive(b, 1);
    board_->answerAllAttachmentFetches();
    drain();
    manager_->presentationLockForBulletin(b)->invalidate();
    ASSERT_TRUE(log_->contains("Received bulletin for display: "));
    ASSERT_TRUE(log_->contains("Adding bulletin: "));
    for (auto& line : log_->lines()) {
        EXPECT_EQ(line.find("Robin"), std::string::npos) << line;
        EXPECT_EQ(line.find("Orchard"), std::string::npos) << line;
        EXPECT_EQ(line.find("Tonight"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace whirlex
