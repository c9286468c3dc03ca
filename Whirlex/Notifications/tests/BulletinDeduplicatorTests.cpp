// The de-duplicator: a bulletin mirrored from the phone waits 8 s for its local twin, pairs fire
// once, removals per feed, withdrawn items that clear the late twin, the unmatched store across a
// restart, expiry, leaving the wrist; and the bulletin manager with it, as the observers and the
// board see a notification that arrives on both sides.

#include <gtest/gtest.h>

#include <functional>

#include "Whirlex/Notifications/WLXBulletinDeduplicator.h"
#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/log/Sink.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
using kestros::postrel::PSTBulletin;
using kestros::postrel::PSTBulletinPtr;
using kestros::postrel::PSTObserver;
using kestros::postrel::TidrelClient;
using kestros::postrel::TidrelSectionIdentifierMapper;
using Item = WLXBulletinDeduplicatorItem;
using Calls = std::vector<std::string>;

// One mapping ties these three sections together for the whole suite. A bulletin's section alone
// tells whether it counts as the mirrored or the local copy, and com.example.weather is left
// unmapped to play a section without a twin.
constexpr const char* kLocal = "com.example.chat";
constexpr const char* kMirrored = "com.example.mirror.chat";
constexpr const char* kUniversal = "com.example.universal.chat";
// Seconds, as the bulletin dates are. Seven of these make 604800, the lifetime that expiryDate()
// adds to an item's creation date.
constexpr double kDay = 86400;

// The match identifier defaults to m-1, so a fake and a real made without one are twins, and tests
// that need unrelated bulletins must pass another. The date is the wall time of the call. A second
// call with the same identifier gives a new object with its own date, which still finds the
// earlier item, since lookups and removals go by identifiers and not by pointer.
std::shared_ptr<PSTBulletin> bulletin(std::string id, std::string section, std::optional<std::string> match = "m-1") {
    auto b = std::make_shared<PSTBulletin>();
    b->bulletinID = std::move(id);
    b->sectionID = std::move(section);
    b->publisherMatchID = std::move(match);
    b->date = kestros::time::wallSeconds();
    return b;
}
std::shared_ptr<PSTBulletin> fake(std::string id, std::string match = "m-1") { return bulletin(std::move(id), kMirrored, std::move(match)); }
std::shared_ptr<PSTBulletin> real(std::string id, std::string match = "m-1") { return bulletin(std::move(id), kLocal, std::move(match)); }

std::string idOf(const PSTBulletinPtr& b) { return b ? b->bulletinID : "-"; }
// "real/fake" as held by a fired item, with its flags.
std::string summary(const Item& i) {
    // A missing side prints as "-", so a fake released alone reads "-/f-1 waiting". The fired
    // flags are those set before the present firing: a fake joining a real that fired earlier
    // gives "r-1/f-1 firedReal", while a first release shows no fired flag although the item
    // carries one afterwards.
    return idOf(i.realBulletin) + "/" + idOf(i.fakeBulletin) + (i.isWaitingForMatch ? " waiting" : "") +
           (i.isWithdrawn ? " withdrawn" : "") + (i.hasFiredReal ? " firedReal" : "") + (i.hasFiredFake ? " firedFake" : "");
}

class DeduplicatorTest : public kestros::testing::DeviceTest {
protected:
    // The log mask is opened and the sink installed before any de-duplicator exists, so that lines
    // written during its creation can be caught too. The mapping must be in place before the first
    // enqueue, or the bulletins would count as having no twin and fire at once.
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        log_ = kestros::log::CaptureSink::install();
        mapper_.addMapping({kLocal, kMirrored, kUniversal});
    }
    // The de-duplicator is released here and not left to the destructor: its handler captures this
    // and writes to fired_, which is declared later and so would be destroyed first.
    void TearDown() override {
        log_->uninstall();
        dedup_.reset();
        kestros::wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // The handler keeps a text made at the moment of firing, so later changes to the item cannot
    // alter what was recorded. Assigning creates the new de-duplicator before the old one is
    // released, which is why tests that play a restart reset dedup_ before they call this.
    void make() {
        dedup_ = WLXBulletinDeduplicator::create({&tidrel_, &mapper_});
        dedup_->setFireBulletinHandler([this](const Item& i) { fired_.push_back(summary(i)); });
    }
    // The board lets bulletins be published: the store opens and its entries load.
    void allowPublication() {
        // The notice is handled on a queue, hence the drain before the store is looked at. Until
        // then unmatchedFakeBulletinStore() is null, so stored() must not be called in a test that
        // skipped this step.
        ASSERT_EQ(kestros::notify::notify_post(kestros::postrel::kPSTAllowPublicationNotification),
                  kestros::notify::NOTIFY_STATUS_OK);
        drain();
        ASSERT_TRUE(dedup_->unmatchedFakeBulletinStore());
    }
    // The unmatched store's entries as "bulletinID[ withdrawn]".
    std::vector<std::string> stored() {
        // Pending work may still add or remove entries, so it is run first. The result is sorted,
        // which lets tests compare it without relying on the store's own order.
        drain();
        std::vector<std::string> out;
        for (auto& i : dedup_->unmatchedFakeBulletinStore()->allItems())
            out.push_back(i->bulletinID.value_or("(none)") + (i->isWithdrawn ? " withdrawn" : ""));
        std::sort(out.begin(), out.end());
        return out;
    }
    // An empty optional posts a dictionary with no state key at all, which is a different case
    // from state 0.
    void wrist(std::optional<int64_t> state) {
        kestros::plist::Value info = kestros::plist::Value::dictionary({});
        if (state) info = kestros::plist::Value::dictionary({{"state", kestros::plist::Value(*state)}});
        kestros::notify::NotificationCenter::defaultCenter().post(kWLXUIOnWristStateDidChangeNotification, nullptr, info);
        drain();
    }
    // Feeds are bit masks: the default 13 is 8 + 4 + 1, and feeds of repeated arrivals are joined,
    // as 1 and 4 give 5. The drain means that whatever fires at once is already in fired_ when
    // this returns.
    void enqueue(const PSTBulletinPtr& b, uint64_t feed = 13, bool play = true) {
        dedup_->enqueueBulletin(b, feed, play);
        drain();
    }

    // The mapper and the client are handed to the de-duplicator by address. They stand before
    // dedup_ so that they are destroyed after it.
    TidrelSectionIdentifierMapper mapper_;
    TidrelClient tidrel_;
    std::shared_ptr<WLXBulletinDeduplicator> dedup_;
    Calls fired_;
    std::shared_ptr<kestros::log::CaptureSink> log_;
};

TEST_F(DeduplicatorTest, ItemEqualityReadinessAndDescription) {
    Item a;
    a.localSectionID = kLocal;
    a.mirroredSectionID = kMirrored;
    a.publisherMatchID = "m-1";
    a.universalSectionID = kUniversal;
    struct Case {
        const char* name;
        std::function<void(Item&)> change;
        bool onBoth;  // made on both items, else on the second only
        bool equal;
    } cases[] = {
        {"copy", [](Item&) {}, false, true},
        {"other match", [](Item& i) { i.publisherMatchID = "m-2"; }, false, false},
        {"no mirrored section on either", [](Item& i) { i.mirroredSectionID.reset(); }, true, false},
        {"real only on one", [](Item& i) { i.realBulletinID = "r-1"; }, false, false},
        {"same real on both", [](Item& i) { i.realBulletinID = "r-1"; }, true, true},
        {"feeds and flags do not count", [](Item& i) { i.feed = 4; i.hasFiredFake = true; }, false, true},
    };
    // Both items start from the same base, so a case differs only by its own change. The case
    // without a mirrored section changes both alike and still expects inequality: items of an
    // unmapped section are not merged even when all their identifiers agree.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Item left = a, right = a;
        c.change(right);
        if (c.onBoth) c.change(left);
        EXPECT_EQ(left.isEqual(right), c.equal);
    }
    // Dropping a bulletin keeps its identifier; readiness follows what is held and received.
    Item i = a;
    // With the waiting flag set, a fake alone is not ready to fire, and the real twin completes
    // the pair.
    i.isWaitingForMatch = true;
    i.setFakeBulletin(fake("f-1"));
    EXPECT_FALSE(i.isReadyToFire());
    i.setRealBulletin(real("r-1"));
    EXPECT_TRUE(i.isReadyToFire());
    i.isWithdrawn = true;
    // Setting null drops the bulletin but not realBulletinID. Both identifiers are then still
    // known, which is what makes the withdrawn item ready to go.
    i.setRealBulletin(nullptr);
    EXPECT_EQ(i.realBulletinID, "r-1");
    EXPECT_TRUE(i.isReadyToWithdraw());
    Item half = a;
    // Only the fake has been seen here. As long as a local section is set a real twin may still
    // come, so the withdrawal has to be remembered; without that section there is nothing left to
    // wait for.
    half.isWithdrawn = true;
    half.setFakeBulletin(fake("f-1"));
    EXPECT_FALSE(half.isReadyToWithdraw()) << "its real twin has not come yet";
    half.localSectionID.reset();
    EXPECT_TRUE(half.isReadyToWithdraw());
    EXPECT_NE(a.description().find(" publisherMatchID: m-1 universalSectionID: com.example.universal.chat"),
              std::string::npos);
    i.createdDate = 1000;
    // The lifetime is 604800 seconds, seven days, counted from the item's creation and not from
    // the date of a bulletin.
    EXPECT_EQ(i.expiryDate(), 1000 + 604800);
}

TEST_F(DeduplicatorTest, AFakeAloneFiresAfterEightSecondsStillWaitingAndIsKeptAsUnmatched) {
    make();
    allowPublication();
    enqueue(fake("f-1"));
    EXPECT_TRUE(fired_.empty());
    ASSERT_TRUE(dedup_->isAutoFireTimerRunning());
    // The power log knows the timer by its name, and it may come half a second late.
    EXPECT_EQ(dedup_->autoFireTimer()->serviceIdentifier(), "com.quillon.Whirlex.DeduplicatorTimer");
    EXPECT_EQ(dedup_->autoFireTimer()->leeway(), 0.5);
    EXPECT_TRUE(log_->contains("Bulletin needs to be enqueued, so adding to autofire queue"));
    EXPECT_TRUE(log_->contains("Setting up auto fire timer to fire at "));
    EXPECT_EQ(stored(), (Calls{"f-1"}));
    // 7.9 s and 0.1 s make exactly the 8 s wait, so the two checks pin the release to its due time
    // from both sides.
    advance(7900ms);
    EXPECT_TRUE(fired_.empty());
    advance(100ms);
    EXPECT_EQ(fired_, (Calls{"-/f-1 waiting"}));
    EXPECT_TRUE(log_->contains("Auto fire timer has fired"));
    EXPECT_FALSE(dedup_->isAutoFireTimerRunning());
    EXPECT_TRUE(dedup_->autofireQueue().empty());
    EXPECT_EQ(stored(), (Calls{"f-1"})) << "still unmatched";
    // The item outlives its release. Its hasFiredFake flag lets a late real twin be paired with a
    // fake that was already shown.
    ASSERT_EQ(dedup_->bulletinItems().size(), 1u);
    EXPECT_TRUE(dedup_->bulletinItems()[0].hasFiredFake);
}

TEST_F(DeduplicatorTest, AFakeThenItsRealTwinFireOnceTogetherAndLeaveTheStore) {
    make();
    allowPublication();
    // This is compared exactly with the date in the receipt below, so no time may pass between
    // this line and the enqueue.
    const double created = kestros::time::wallSeconds();
    enqueue(fake("f-1"));
    advance(3s);
    // Kept in a variable because its own date is compared with the receipt's publishDate.
    auto r = real("r-1");
    enqueue(r);
    // No "waiting" here: the twin ended the wait after 3 s, and the pair fires as one item instead
    // of as two.
    EXPECT_EQ(fired_, (Calls{"r-1/f-1"}));
    EXPECT_TRUE(log_->contains("Bulletin is real; found existing fake bulletin: "));
    EXPECT_TRUE(dedup_->autofireQueue().empty());
    EXPECT_FALSE(dedup_->isAutoFireTimerRunning());
    EXPECT_TRUE(stored().empty());
    // The distributor hears of the local bulletin, with when its mirrored copy came.
    ASSERT_EQ(tidrel_.receivedLocalBulletins().size(), 1u);
    auto receipt = tidrel_.receivedLocalBulletins()[0];
    EXPECT_EQ(receipt.localSectionID, kLocal);
    EXPECT_EQ(receipt.publisherMatchID, "m-1");
    EXPECT_EQ(receipt.publishDate, r->date);
    EXPECT_EQ(receipt.mirroredBulletinCreatedDate, created);
    // That is 13 s after the fake came, well past the 8 s at which it would have been released
    // alone.
    advance(10s);
    EXPECT_EQ(fired_, (Calls{"r-1/f-1"})) << "no second release when the wait would have run out";
    // Looking up by the fake finds the item shared with the real one, where both copies are marked
    // as fired.
    auto item = dedup_->itemForBulletin(fake("f-1"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->universalSectionID, kUniversal);
    EXPECT_TRUE(item->hasFiredReal && item->hasFiredFake);
}

TEST_F(DeduplicatorTest, ARealThenItsFakeFireAtOnceAndTheFakeIsNotStored) {
    make();
    allowPublication();
    // A real bulletin does not wait. It fires with an empty fake side, and its receipt has no
    // mirrored date because no copy has come yet.
    enqueue(real("r-1"));
    EXPECT_EQ(fired_, (Calls{"r-1/-"}));
    ASSERT_EQ(tidrel_.receivedLocalBulletins().size(), 1u);
    EXPECT_FALSE(tidrel_.receivedLocalBulletins()[0].mirroredBulletinCreatedDate);
    advance(2s);
    enqueue(fake("f-1"));
    EXPECT_TRUE(log_->contains("Bulletin is fake; found existing real bulletin: "));
    // The manager drops the fake, the real having fired.
    EXPECT_EQ(fired_, (Calls{"r-1/-", "r-1/f-1 firedReal"}));
    EXPECT_FALSE(dedup_->isAutoFireTimerRunning());
    EXPECT_TRUE(stored().empty());
}

TEST_F(DeduplicatorTest, ARealOnTheListFeedOnlyIsNotReportedToTheDistributor) {
    make();
    // Feed 1 alone is the list. The play flag is passed as true and still not taken over, which
    // shows that the feed decides.
    enqueue(real("r-1"), 1, true);
    EXPECT_TRUE(tidrel_.receivedLocalBulletins().empty());
    auto item = dedup_->itemForBulletin(real("r-1"));
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->shouldPlayLightsAndSirens) << "lights and sirens follow the alert feeds only";
    enqueue(real("r-1"), 4, true);
    EXPECT_TRUE(dedup_->itemForBulletin(real("r-1"))->shouldPlayLightsAndSirens);
    // The second arrival joined its feed to the first, 1 and 4 giving 5, on the same item. With an
    // alert feed present the distributor is told, once.
    EXPECT_EQ(dedup_->itemForBulletin(real("r-1"))->feed, 5u);
    EXPECT_EQ(tidrel_.receivedLocalBulletins().size(), 1u);
}

TEST_F(DeduplicatorTest, LeavingTheWristReleasesEveryWaitingFakeInArrivalOrder) {
    struct Case {
        const char* name;
        std::optional<int64_t> state;
        bool releases;
    } cases[] = {{"on wrist", 1, false}, {"off wrist", 0, true}, {"on a charger", 2, true}, {"no state", std::nullopt, true}};
    // State 1 alone keeps the bulletins waiting. A notice without a state is treated like leaving
    // the wrist, so a fake is not held back on missing information.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        fired_.clear();
        // The second fake comes one second later, which gives the queue an order that the release
        // has to keep.
        enqueue(fake("f-1", "m-1"));
        advance(1s);
        enqueue(fake("f-2", "m-2"));
        wrist(c.state);
        if (c.releases) {
            EXPECT_EQ(fired_, (Calls{"-/f-1 waiting", "-/f-2 waiting"}));
            EXPECT_FALSE(dedup_->isAutoFireTimerRunning());
            EXPECT_TRUE(dedup_->autofireQueue().empty());
            advance(10s);
            EXPECT_EQ(fired_.size(), 2u) << "nothing fires again";
        } else {
            EXPECT_TRUE(fired_.empty());
            EXPECT_TRUE(dedup_->isAutoFireTimerRunning());
        }
        // The on-wrist case ends with a timer still running. Dropping the de-duplicator here keeps
        // that case's queue out of the next one.
        dedup_.reset();
    }
}

TEST_F(DeduplicatorTest, TheTimerReleasesOneItemPerEventInQueueOrder) {
    make();
    // The fakes arrive at 0 s and 3 s, so they are due at 8 s and 11 s. The steps below stop at
    // exactly these two times.
    enqueue(fake("f-1", "m-1"));
    advance(3s);
    enqueue(fake("f-2", "m-2"));
    advance(5s);
    EXPECT_EQ(fired_, (Calls{"-/f-1 waiting"}));
    EXPECT_TRUE(dedup_->isAutoFireTimerRunning()) << "set again for the next head";
    advance(3s);
    EXPECT_EQ(fired_, (Calls{"-/f-1 waiting", "-/f-2 waiting"}));
    EXPECT_FALSE(dedup_->isAutoFireTimerRunning());
    EXPECT_TRUE(log_->contains("Attempting to start auto fire timer"));
    EXPECT_TRUE(log_->contains("Auto fire queue is empty"));
}

TEST_F(DeduplicatorTest, AFakeEnqueuedAgainWhileWaitingKeepsItsPlaceAndTime) {
    make();
    enqueue(fake("f-1"), 1);
    advance(5s);
    // The second arrival adds feed 4 to the queued item, giving 5, but does not start a new wait:
    // release comes at 5 + 3 = 8 s and not at 13 s.
    enqueue(fake("f-1"), 4);
    EXPECT_TRUE(log_->contains("Item is already in autofire queue"));
    ASSERT_EQ(dedup_->autofireQueue().size(), 1u);
    EXPECT_EQ(dedup_->autofireQueue()[0].feed, 5u);
    advance(3s);
    EXPECT_EQ(fired_, (Calls{"-/f-1 waiting"})) << "released at the first arrival's time";
}

TEST_F(DeduplicatorTest, ATimerEventBeforeTheHeadIsDueIsLoggedAndSetAgain) {
    make();
    enqueue(fake("f-1"));
    // The wall clock goes back: the timer runs on time but the item's date has not come.
    clock().setWall(clock().wallNanoseconds() - 5'000'000'000);
    advance(8s);
    EXPECT_TRUE(fired_.empty());
    EXPECT_TRUE(
        log_->contains("Timer fired but bulletin not yet due; must have been set for a bulletin that was removed"));
    EXPECT_TRUE(dedup_->isAutoFireTimerRunning());
    advance(5s);
    EXPECT_EQ(fired_, (Calls{"-/f-1 waiting"}));
}

TEST_F(DeduplicatorTest, RemovingTheHeadSetsTheTimerForTheNext) {
    make();
    enqueue(fake("f-1", "m-1"));
    advance(2s);
    enqueue(fake("f-2", "m-2"));
    // Removal on feed 13 takes the item off all its feeds, so it leaves the queue. The second fake
    // came at 2 s and is due at 10 s, hence silence at 8 s and a release 2 s later.
    dedup_->removeBulletin(fake("f-1", "m-1"), 13);
    EXPECT_TRUE(dedup_->isAutoFireTimerRunning());
    advance(6s);
    EXPECT_TRUE(fired_.empty()) << "the first one's time is no longer the timer's";
    advance(2s);
    EXPECT_EQ(fired_, (Calls{"-/f-2 waiting"}));
}

TEST_F(DeduplicatorTest, ARemovalOnOneFeedLeavesTheItemOnTheOthers) {
    make();
    auto r = real("r-1");
    enqueue(r, 1);
    enqueue(r, 4);
    ASSERT_EQ(dedup_->bulletinItems().size(), 1u);
    // The item holds 1 + 4 = 5. Taking away feed 1 leaves 4, and while any feed is left the item
    // is not withdrawn.
    dedup_->removeBulletin(r, 1);
    EXPECT_TRUE(log_->contains("Bulletin still due to fire on feed 4"));
    EXPECT_FALSE(dedup_->itemForBulletin(r)->isWithdrawn);
    // With the last feed gone the removal becomes a withdrawal of the whole item.
    dedup_->removeBulletin(r, 4);
    EXPECT_TRUE(log_->contains("Completely removing bulletin"));
    // Its phone copy may still come: the item stays, withdrawn, without its bulletin.
    EXPECT_TRUE(log_->contains("Not yet ready to withdraw bulletin, so we need to remember that it was cleared"));
    auto item = dedup_->itemForBulletin(r);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isWithdrawn);
    EXPECT_FALSE(item->realBulletin);
    // A section without a mirror has no twin to wait for: the item goes.
    auto w = bulletin("w-1", "com.example.weather");
    enqueue(w, 1);
    dedup_->removeBulletin(w, 1);
    EXPECT_TRUE(log_->contains("Bulletin(s) ready to withdraw, so we can really drop them"));
    EXPECT_FALSE(dedup_->itemForBulletin(w));
    // A bulletin that was never enqueued is logged and otherwise ignored; no item is made for it.
    dedup_->removeBulletin(bulletin("w-9", "com.example.weather"), 1);
    EXPECT_TRUE(log_->contains("Cannot remove bulletin as it is unknown"));
}

TEST_F(DeduplicatorTest, ABulletinOfASectionWithoutMirrorFiresAtOnceAndIsNeverMatched) {
    make();
    allowPublication();
    enqueue(bulletin("w-1", "com.example.weather"));
    EXPECT_TRUE(log_->contains("No need to dedupe; no mirrored or local mappings exist"));
    EXPECT_EQ(fired_, (Calls{"w-1/-"}));
    // Both weather bulletins carry the default match identifier m-1. They still become two items
    // and fire separately, because matching needs a mapping between sections.
    enqueue(bulletin("w-2", "com.example.weather"));
    EXPECT_EQ(fired_, (Calls{"w-1/-", "w-2/-"}));
    EXPECT_EQ(dedup_->bulletinItems().size(), 2u);
    EXPECT_FALSE(dedup_->isAutoFireTimerRunning());
    EXPECT_TRUE(stored().empty());
}

TEST_F(DeduplicatorTest, AFakeWithdrawnBeforeItsTwinIsRememberedAndTheTwinFiresWithdrawn) {
    make();
    allowPublication();
    enqueue(fake("f-1"));
    // Withdrawing a waiting fake takes it out of the queue, which stops the timer, and marks its
    // store entry instead of deleting it. The mark is what later tells that the real twin was
    // already cleared.
    dedup_->removeBulletin(fake("f-1"), 13);
    EXPECT_TRUE(log_->contains("Not yet ready to withdraw bulletin, so we need to remember that it was cleared"));
    EXPECT_FALSE(dedup_->isAutoFireTimerRunning());
    EXPECT_EQ(stored(), (Calls{"f-1 withdrawn"}));
    ASSERT_EQ(dedup_->bulletinItems().size(), 1u);
    // The bulletin itself is let go and its identifier stays, which is enough to pair a twin that
    // comes later.
    EXPECT_FALSE(dedup_->bulletinItems()[0].fakeBulletin);
    EXPECT_EQ(dedup_->bulletinItems()[0].fakeBulletinID, "f-1");
    advance(10s);
    EXPECT_TRUE(fired_.empty());
    // The twin fires although it was withdrawn, with the flag set, so that the handler can clear
    // it. Its match also ends the need for the store entry.
    enqueue(real("r-1"));
    EXPECT_EQ(fired_, (Calls{"r-1/- withdrawn"}));
    EXPECT_TRUE(stored().empty());
    // Withdrawing the twin as well: both copies seen, the item goes.
    dedup_->removeBulletin(real("r-1"), 13);
    EXPECT_TRUE(dedup_->bulletinItems().empty());
}

TEST_F(DeduplicatorTest, AStoredEntryComesBackAfterARestartAndMatchesItsRealTwin) {
    make();
    allowPublication();
    enqueue(fake("f-1", "m-1"));
    enqueue(fake("f-2", "m-2"));
    // One entry is left plain and one withdrawn, so the reload has to bring back the flag as well
    // as the identifiers.
    dedup_->removeBulletin(fake("f-2", "m-2"), 13);
    EXPECT_EQ(stored(), (Calls{"f-1", "f-2 withdrawn"}));
    // A new process: the board allows publication again.
    dedup_.reset();
    fired_.clear();
    make();
    EXPECT_FALSE(dedup_->unmatchedFakeBulletinStore()) << "opened only once the board allows publication";
    allowPublication();
    auto items = dedup_->bulletinItems();
    ASSERT_EQ(items.size(), 2u);
    for (auto& i : items) {
        // Loaded items count as fired even though f-1 was still waiting when the process ended.
        // They have identifiers but no bulletin, so they cannot be released again and serve for
        // matching only.
        EXPECT_TRUE(i.hasFiredFake);
        EXPECT_FALSE(i.fakeBulletin);
        EXPECT_EQ(i.localSectionID, kLocal);
        EXPECT_EQ(i.universalSectionID, kUniversal);
        EXPECT_EQ(i.isWithdrawn, i.fakeBulletinID == "f-2");
    }
    // Told again, the board's notice adds no second copy.
    ASSERT_EQ(kestros::notify::notify_post(kestros::postrel::kPSTAllowPublicationNotification),
              kestros::notify::NOTIFY_STATUS_OK);
    drain();
    EXPECT_EQ(dedup_->bulletinItems().size(), 2u);
    // These come on feed 13, which includes the alert feeds. That no receipt follows is therefore
    // due to the fake having fired and not to the feed.
    enqueue(real("r-1", "m-1"));
    enqueue(real("r-2", "m-2"));
    EXPECT_EQ(fired_, (Calls{"r-1/- firedFake", "r-2/- withdrawn firedFake"}));
    // A fake that already fired, as its real twin: not reported as a local arrival.
    EXPECT_TRUE(tidrel_.receivedLocalBulletins().empty());
    EXPECT_TRUE(stored().empty());
}

TEST_F(DeduplicatorTest, CopiesThatAlreadyFiredAreNotReleasedAgain) {
    make();
    enqueue(fake("f-1"));
    advance(8s);
    ASSERT_EQ(fired_, (Calls{"-/f-1 waiting"}));
    // The same fake again (another feed): it waits, and when the wait runs out it is held back.
    enqueue(fake("f-1"), 1);
    advance(8s);
    EXPECT_EQ(fired_.size(), 1u);
    EXPECT_TRUE(log_->contains("Deduper is attempting to re-fire a fake bulletin that has already fired; we won't fire it"));
    // Another match identifier keeps this real apart from the fake above. Its second enqueue finds
    // hasFiredReal set and does not call the handler.
    enqueue(real("r-1", "m-7"));
    enqueue(real("r-1", "m-7"));
    EXPECT_EQ(fired_, (Calls{"-/f-1 waiting", "r-1/-"}));
    EXPECT_TRUE(log_->contains("Deduper is attempting to re-fire a real bulletin that has already fired; we won't fire it"));
}

TEST_F(DeduplicatorTest, ABulletinHeldUnderAnotherMatchIdentifierKeepsItsItemAndDoesNotFireTwice) {
    make();
    enqueue(real("r-1", "m-1"));
    // The bulletin identifier is the same and only the match identifier is new. The item found by
    // the bulletin takes over m-2 instead of a second one being made, so its fired flag still
    // counts.
    enqueue(real("r-1", "m-2"));
    EXPECT_TRUE(log_->contains("Bulletin already exists!"));
    auto items = dedup_->bulletinItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].publisherMatchID, "m-2");
    EXPECT_EQ(fired_, (Calls{"r-1/-"}));
}

TEST_F(DeduplicatorTest, AnItemOlderThanSevenDaysIsPurgedAtTheNextEnqueueWithItsEntry) {
    make();
    allowPublication();
    auto f = fake("f-1");
    // Published in the future for the store's own expiry: only the de-duplicator's purge removes it.
    f->date = kestros::time::wallSeconds() + 30 * kDay;
    enqueue(f);
    advance(8s);
    EXPECT_EQ(stored(), (Calls{"f-1"}));
    // With the 8 s above, the item's age passes the 604800 s limit. The purge belongs to
    // enqueuing, so an unrelated bulletin follows to set it off.
    clock().advance(std::chrono::seconds(int64_t(7 * kDay)));
    enqueue(bulletin("w-1", "com.example.weather"));
    EXPECT_TRUE(log_->contains("Purging expired items from deduplicator: "));
    auto items = dedup_->bulletinItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].realBulletinID, "w-1");
    EXPECT_TRUE(stored().empty());
}

TEST_F(DeduplicatorTest, AStorePurgeDropsTheItemsOfThePurgedEntries) {
    make();
    allowPublication();
    auto old = fake("f-1", "m-1");
    // Eight days old by its own date, yet its item is created now. The de-duplicator's seven days
    // from creation would not remove it, so its disappearance must come from the store.
    old->date = kestros::time::wallSeconds() - 8 * kDay;
    enqueue(old);
    enqueue(fake("f-2", "m-2"));
    // The second add ran the store's check: the first entry was a week old.
    drain();
    auto items = dedup_->bulletinItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].fakeBulletinID, "f-2");
}

TEST_F(DeduplicatorTest, ModifyReplacesTheHeldCopyOfItsSectionAndNeverFires) {
    make();
    enqueue(fake("f-1"));
    struct Case {
        const char* name;
        PSTBulletinPtr bulletin;
        const char* logged;
    } cases[] = {
        {"unknown", fake("f-9"), "Ignoring modify for unknown bulletin"},
        {"fake", [] { auto b = fake("f-1"); b->title = "v2"; return b; }(), "We haven't fired this fake bulletin yet"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is emptied before each case, so a line found below was written by this modify
        // and not by an earlier one.
        log_->clear();
        dedup_->modifyBulletin(c.bulletin);
        EXPECT_TRUE(log_->contains(c.logged));
    }
    EXPECT_EQ(dedup_->itemForBulletin(fake("f-1"))->fakeBulletin->title, "v2");
    enqueue(real("r-1"));
    log_->clear();
    // A new object with the same identifier, as a changed bulletin arrives. The title shows
    // afterwards which of the two copies the item holds.
    auto r2 = real("r-1");
    r2->title = "v3";
    dedup_->modifyBulletin(r2);
    drain();
    EXPECT_TRUE(log_->contains("Replacing real bulletin"));
    EXPECT_FALSE(log_->contains("We haven't fired this real bulletin yet"));
    EXPECT_EQ(dedup_->itemForBulletin(r2)->realBulletin->title, "v3");
    // The pair fired when the real one came; the modify after it adds no second entry.
    EXPECT_EQ(fired_, (Calls{"r-1/f-1"}));
    // Withdrawn: the modify is ignored.
    enqueue(fake("f-5", "m-5"));
    dedup_->removeBulletin(fake("f-5", "m-5"), 13);
    dedup_->modifyBulletin(fake("f-5", "m-5"));
    EXPECT_TRUE(log_->contains("Ignoring modify for withdrawn bulletin"));
}

TEST_F(DeduplicatorTest, EachStepOfTheRoadIsLoggedByIdentifiersOnly) {
    make();
    struct Step {
        const char* what;
        std::function<void()> run;
        std::vector<const char*> lines;
    };
    auto secret = fake("f-1");
    secret->message = "The door code is tulip fern";
    // The steps build on one another and must keep their order. f-1 and f-2 wait, f-2 loses feed 1
    // and keeps 13 - 1 = 12, the twin r-1 takes f-1 out of the queue, and f-2 is what remains to
    // be released off the wrist. The lambdas capture by reference, so they have to run inside this
    // test.
    const Step steps[] = {
        {"a fake waits", [&] { enqueue(secret); },
         {"Attempting to enqueue bulletin: \n<PSTBulletin bulletinID=f-1", "feed: 13, shouldPlayLightsAndSirens: YES",
          "Updating deduplicator item for bulletin: \n<PSTBulletin bulletinID=f-1",
          "Mirrored mapping: <local: com.example.chat mirrored: com.example.mirror.chat universal: com.example.universal.chat>",
          "Local mapping: (null)", "Bulletin will fire at ", "Attempting to start auto fire timer"}},
        {"a second fake finds the timer running", [&] { enqueue(fake("f-2", "m-2"), 13, false); },
         {"shouldPlayLightsAndSirens: NO", "Auto fire timer already running"}},
        {"a modify", [&] { dedup_->modifyBulletin(fake("f-2", "m-2")); },
         {"Attempting to modify a bulletin: <PSTBulletin bulletinID=f-2", "Replacing fake bulletin",
          "We haven't fired this fake bulletin yet"}},
        {"a removal", [&] { dedup_->removeBulletin(fake("f-2", "m-2"), 1); },
         {"Attempting to remove a bulletin from feed 1\n<PSTBulletin bulletinID=f-2", "Bulletin still due to fire on feed 12"}},
        {"the twin", [&] { enqueue(real("r-1")); },
         {"Purging from the auto fire queue", "Firing bulletins now!", "Firing item: <WLXBulletinDeduplicatorItem"}},
        {"off the wrist", [&] { wrist(0); }, {"Firing all pended bulletins!", "Firing item: "}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        log_->clear();
        step.run();
        for (const char* line : step.lines) EXPECT_TRUE(log_->contains(line)) << line;
        // Checked within the loop because the log is cleared before each step; a check after the
        // loop would see the last step's lines alone.
        EXPECT_FALSE(log_->contains("tulip fern")) << "bulletin texts stay out of the log";
    }
}

TEST_F(DeduplicatorTest, ResetForgetsItemsQueueTimerAndStoredEntries) {
    make();
    allowPublication();
    enqueue(fake("f-1"));
    // This is the de-duplicator's own reset, not that of the shared pointer: the object lives on
    // with its store open, which is why stored() can still be asked.
    dedup_->reset();
    EXPECT_TRUE(dedup_->bulletinItems().empty());
    EXPECT_TRUE(dedup_->autofireQueue().empty());
    EXPECT_FALSE(dedup_->isAutoFireTimerRunning());
    EXPECT_TRUE(stored().empty());
    advance(10s);
    EXPECT_TRUE(fired_.empty());
}

// --- with the bulletin manager ---

struct Recorder : WLXBulletinManagerNotificationCenterModel {
    // In the initialisers the outer name is the member and the inner one the parameter. The call
    // list is taken by reference, so two recorders can write into one list and the order between
    // them shows.
    Recorder(std::string name, uint64_t feed, Calls& calls) : name(std::move(name)), feed(feed), calls(calls) {}
    uint64_t observedFeed() const override { return feed; }
    // Besides being noted, the bulletin goes into contained, which answers containsBulletin()
    // later. The feed and the play flag are not recorded, so tests cannot tell them from the list.
    void addBulletin(const PSTBulletinPtr& b, uint64_t, bool) override {
        calls.push_back(name + " add " + b->bulletinID);
        contained.insert(b->bulletinID);
    }
    void modifyBulletin(const PSTBulletinPtr& b, uint64_t) override { calls.push_back(name + " modify " + b->bulletinID); }
    void removeBulletin(const PSTBulletinPtr& b, uint64_t) override {
        calls.push_back(name + " remove " + b->bulletinID);
        contained.erase(b->bulletinID);
    }
    // This and the other empty methods leave no trace in the call list; a test that depends on
    // them needs a recorder that notes them.
    void noteInvalidatedBulletinIDs(const std::set<std::string>&) override {}
    void purgeReferencesToBulletinID(const std::string&) override {}
    void addMissedBulletin(const PSTBulletinPtr& b) override { calls.push_back(name + " missed " + b->bulletinID); }
    bool isBulletinMissed(const PSTBulletinPtr&) const override { return false; }
    bool containsBulletin(const PSTBulletinPtr& b) const override { return contained.count(b->bulletinID); }
    void bulletinDidBecomeEligibleForNotificationCenterPresentation(const PSTBulletinPtr&) override {}
    void refreshPresentationOfBulletinsWithSectionID(const std::string&) override {}
    // The completion runs within the call, so whoever waits for the reset is not held up.
    void resetWithCompletion(std::function<void()> completion) override { completion(); }
    std::string name;
    uint64_t feed;
    Calls& calls;
    std::set<std::string> contained;
};

// The board observer is where bulletins enter and where removals and clears are recorded, and the
// two recorders are where shown bulletins come out. Between them run the real manager and
// de-duplicator.
class DeduplicatingManagerTest : public DeduplicatorTest {
protected:
    // make() comes first, since the manager is given the de-duplicator it creates. The board is
    // the fixture's and is shared by successive managers unless a test replaces it.
    void makeManager() {
        make();
        WLXBulletinManager::Neighbours n;
        n.bulletinObserver = board_;
        n.tidrelClient = &tidrel_;
        n.deduplicator = dedup_;
        n.alertProvider = alerts_;
        n.notificationCenterModel = model_;
        n.applicationDisplayName = [](const std::string&) { return std::nullopt; };
        manager_ = WLXBulletinManager::create(std::move(n));
    }
    void TearDown() override {
        // The manager goes before the base class releases the de-duplicator, because it was built
        // with it and may still hold it.
        manager_.reset();
        DeduplicatorTest::TearDown();
    }
    // The board delivers, the distributor answers, the attachment comes.
    void arrive(const PSTBulletinPtr& b, uint64_t feed = 13) {
        // The drain in between lets the manager ask for the attachment before the answer is given.
        // The null answer means no attachment, and the last drain carries the bulletin on to the
        // de-duplicator.
        board_->deliverAdd(b, feed);
        drain();
        board_->answerAttachmentFetch(b->bulletinID, nullptr);
        drain();
    }
    void withdraw(const PSTBulletinPtr& b, uint64_t feed = 13) {
        board_->deliverRemove(b, feed);
        drain();
    }
    using BoardCalls = std::vector<PSTObserver::Call>;
    // Declared ahead of the recorders, which keep a reference to it, so it is destroyed after
    // them.
    Calls calls_;
    std::shared_ptr<PSTObserver> board_ = std::make_shared<PSTObserver>();
    // The alert side observes feed 12 and the list feed 1. Together they make the default 13, so a
    // bulletin sent without a feed concerns both.
    std::shared_ptr<Recorder> alerts_ = std::make_shared<Recorder>("alerts", 12, calls_);
    std::shared_ptr<Recorder> model_ = std::make_shared<Recorder>("model", 1, calls_);
    std::shared_ptr<WLXBulletinManager> manager_;
};

TEST_F(DeduplicatingManagerTest, ANotificationFromThePhoneAndTheSameOneLocallyAppearOnce) {
    // Either copy first: one add (the real bulletin), and the phone's copy leaves the board.
    for (bool fakeFirst : {true, false}) {
        SCOPED_TRACE(fakeFirst ? "mirrored first" : "local first");
        makeManager();
        calls_.clear();
        // The same board serves both rounds, so its record of the first has to be emptied.
        board_->clearRecordedCalls();
        auto f = fake("f-1");
        auto r = real("r-1");
        arrive(fakeFirst ? f : r);
        advance(3s);
        arrive(fakeFirst ? r : f);
        advance(10s);
        // Whichever copy comes first, the fake's identifier never reaches the recorders. On the
        // board it is removed under its own mirrored section.
        EXPECT_EQ(calls_, (Calls{"alerts add r-1", "model add r-1"}));
        EXPECT_EQ(board_->calls(), (BoardCalls{{"remove", {"f-1"}, kMirrored}}));
        manager_.reset();
        dedup_.reset();
    }
}

TEST_F(DeduplicatingManagerTest, AMirroredBulletinWithoutTwinIsShownAfterTheWaitAndReplacedByALateTwin) {
    makeManager();
    auto f = fake("f-1");
    arrive(f);
    advance(7s);
    EXPECT_TRUE(calls_.empty());
    advance(1s);
    EXPECT_EQ(calls_, (Calls{"alerts add f-1", "model add f-1"}));
    EXPECT_TRUE(log_->contains("Fake bulletin firing due to blown timeout"));
    calls_.clear();
    // The local copy comes late: it takes the fake's place in the list, without alerting again.
    arrive(real("r-1"));
    // Only the list gets the real copy. The alert for this notification was given when the fake
    // was shown, so a second one would repeat it.
    EXPECT_EQ(calls_, (Calls{"model add r-1"}));
    EXPECT_EQ(board_->calls(), (BoardCalls{{"remove", {"f-1"}, kMirrored}}));
}

TEST_F(DeduplicatingManagerTest, WithdrawingTheLocalCopyRemovesItAndClearsThePhonesCopy) {
    makeManager();
    auto f = fake("f-1");
    auto r = real("r-1");
    arrive(f);
    arrive(r);
    // Pairing has already recorded a "remove" of f-1. Emptying the record leaves the "clear" that
    // the withdrawal causes, a different call on the board.
    board_->clearRecordedCalls();
    calls_.clear();
    withdraw(r);
    EXPECT_EQ(board_->calls(), (BoardCalls{{"clear", {"f-1"}, kMirrored}}));
    EXPECT_EQ(calls_, (Calls{"alerts remove r-1", "model remove r-1"}));
    EXPECT_TRUE(model_->contained.empty());
    // Both identifiers were known, so the withdrawal was complete and nothing is kept for a later
    // twin.
    EXPECT_TRUE(dedup_->bulletinItems().empty());
}

TEST_F(DeduplicatingManagerTest, WithdrawnOnThePhoneBeforeTheLocalCopyCameTheLocalCopyIsClearedNotShown) {
    // Withdrawn while waiting, or after it was shown as the phone's copy.
    for (bool shownFirst : {false, true}) {
        SCOPED_TRACE(shownFirst ? "after it was shown" : "while waiting");
        makeManager();
        // Each round has a new de-duplicator, whose store opens on this notice. The first round
        // leaves the store empty, as its last checks show.
        allowPublication();
        calls_.clear();
        board_->clearRecordedCalls();
        auto f = fake("f-1");
        arrive(f);
        if (shownFirst) advance(8s);
        withdraw(f);
        EXPECT_TRUE(model_->contained.empty());
        // When the fake was shown first, its adds and its removal are in the list by now. They are
        // dropped so that the check below concerns the real copy alone.
        calls_.clear();
        advance(10s);
        arrive(real("r-1"));
        EXPECT_TRUE(calls_.empty()) << "the local copy is never shown";
        EXPECT_EQ(board_->calls(), (BoardCalls{{"clear", {"r-1"}, kLocal}}));
        EXPECT_TRUE(stored().empty());
        manager_.reset();
        dedup_.reset();
        }
}

TEST_F(DeduplicatingManagerTest, AfterARestartALocalCopyOfAWithdrawnPhoneBulletinIsCleared) {
    makeManager();
    allowPublication();
    auto f = fake("f-1");
    arrive(f);
    advance(8s);
    withdraw(f);
    drain();
    manager_.reset();
    dedup_.reset();
    calls_.clear();
    // A fresh board starts with an empty record, so the one call expected at the end comes from
    // the manager made after the restart.
    board_ = std::make_shared<PSTObserver>();
    makeManager();
    // Must precede the arrival: the withdrawn entry is loaded on this notice, and without it r-1
    // would look like a new bulletin and be shown.
    allowPublication();
    arrive(real("r-1"));
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(board_->calls(), (BoardCalls{{"clear", {"r-1"}, kLocal}}));
}

TEST_F(DeduplicatingManagerTest, TheShellsManagerPairsThroughTheProcessDistributorsMapper) {
    // The one the start-up makes: its de-duplicator reads the process's section mapper.
    TidrelSectionIdentifierMapper::shared().removeAllMappings();
    TidrelSectionIdentifierMapper::shared().addMapping({kLocal, kMirrored, kUniversal});
    TidrelClient::shared().reset();
    auto shared = WLXBulletinManager::sharedBulletinManager();
    auto board = shared->bulletinObserver();
    // The steps are those of arrive(), written out because the bulletins go through the shared
    // manager's own board and not the fixture's.
    board->deliverAdd(fake("f-1"), 13);
    drain();
    board->answerAttachmentFetch("f-1", nullptr);
    drain();
    EXPECT_TRUE(log_->contains("Bulletin needs to be enqueued, so adding to autofire queue"));
    board->deliverAdd(real("r-1"), 13);
    drain();
    board->answerAttachmentFetch("r-1", nullptr);
    drain();
    EXPECT_TRUE(log_->contains("Deduplicator fired bulletin after successful deduping; adding to observers"));
    EXPECT_EQ(board->calls(), (BoardCalls{{"remove", {"f-1"}, kMirrored}}));
    // The pair fired on feed 13 before the fake had been shown, so the process's client received
    // one report of the local bulletin.
    EXPECT_EQ(TidrelClient::shared().receivedLocalBulletins().size(), 1u);
    TidrelSectionIdentifierMapper::shared().removeAllMappings();
    TidrelClient::shared().reset();
}

}  // namespace
}  // namespace whirlex
