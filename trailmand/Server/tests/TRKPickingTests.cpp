/*
 * Drives the manager's pick pass against a fake clients service and checks what the pass selects
 * and which follow-up passes it starts. A test sets the order the service will report, or a pinned
 * item, then triggers a pick and drains the queued work before looking. The effects are read from
 * three spin counters, compared before and after, and from the logs and the manager's record of
 * what is advertised. Where a test needs an item that is already on air, advertise() fakes that
 * state directly instead of going through a pick.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/testing/DeviceTest.h"
#include "trailmand/Server/TRKDedoZeduzedeAdvertisableItem.h"
#include "trailmand/Server/TRKPivantaManager.h"
#include "trailmand/Server/tests/TRKItemFakes.h"

namespace trailmand {
namespace {

using kestros::UUID;
using testing::FakeClientsService;
using testing::FakeItemClient;

class PickingTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        TRKPivantaManagerEnvironment env;
        // The factory ignores its argument and hands out the fixture's own fake, so the order a
        // test stores in clients->ordered is the one the manager reads. The fake is built with the
        // fixture, before SetUp runs, so it is there whenever this is called.
        env.makeClientsController = [this](const auto&) { return clients; };
        manager = TRKPivantaManager::pivantaManager(std::move(env));
        // The client can be given its owner only once the manager exists. The drain then finishes
        // whatever start-up has queued, so it doesn't count towards a test's own passes.
        client->owner = manager;
        drain();
    }
    void TearDown() override {
        manager.reset();
        DeviceTest::TearDown();
    }
    // Items get a random UUID, so two of the same type stay distinct. They all share the one fake
    // client, so setting client->eligible to false makes all of them ineligible at once.
    TRKDedoZeduzedeAdvertisableItemPtr item(const std::string& type) {
        auto i = std::make_shared<TRKDedoZeduzedeAdvertisableItem>(UUID::random(), client);
        i->setType(1);
        i->setTypeIdentifier(type);
        return i;
    }
    // Adds without starting a pick, as the map's contents before a test's own pass.
    void put(const TRKAdvertisableItemPtr& i) {
        manager->addAdvertiseableItem(i);
        drain();
    }
    // A snapshot of how often the three passes have run. Tests compare two snapshots, since setup
    // may already have moved the counters.
    struct Counts {
        uint64_t picks, adverts, idles;
    };
    Counts counts() const {
        return {manager->pickAdvertisementThreadSpinCount(), manager->changeAdvertisementThreadSpinCount(),
                manager->updateSystemIdleThreadSpinCount()};
    }
    // Draining is part of the pick: it also runs the advertisement and idle passes that the pick
    // starts, so callers can check all three counters right after.
    void pick() {
        manager->triggerPickingNewAdvertisedItem();
        drain();
    }
    // The item is on air with its bytes (flags and time after them).
    void advertise(const TRKAdvertisableItemPtr& i) {
        // The manager's record and the advertiser's payload get the same bytes here, so a
        // following pick sees an item whose advertisement is up to date. The item must have
        // advertising bytes, as the result is dereferenced.
        manager->setCurrentAdvertisedItem(i);
        auto bytes = *i->advertisingBytes();
        bytes.push_back(0x00);
        bytes.push_back(0x80);
        manager->setLastAdvertisementBytes(bytes);
        manager->advertiser()->advertiseAdvertisementPayload(bytes, std::nullopt);
    }

    std::shared_ptr<FakeClientsService> clients = std::make_shared<FakeClientsService>();
    std::shared_ptr<FakeItemClient> client = std::make_shared<FakeItemClient>();
    std::shared_ptr<TRKPivantaManager> manager;
};

TEST_F(PickingTest, PicksTheFirstItemOfTheClientsOrderThatMayBeHandedOver) {
    auto held = item("com.fieldnotes.private");
    // The first item in the order is not eligible and must be passed over; the third is there to
    // show that the search stops at the first match.
    held->setEligibleForRelavo(false);
    auto note = item("com.fieldnotes.note");
    clients->ordered = {held, note, item("com.fieldnotes.later")};
    const auto before = counts();
    pick();
    EXPECT_EQ(manager->nextItemToBeAdvertised(), note);
    EXPECT_EQ(manager->determineItemToAdvertiseForRelavo(), note);
    EXPECT_TRUE(logs().contains("PICKING: " + note->logString() + "  as the current item-to-advertise."));
    // With nothing current, the item shows as a dash and its bytes as nothing, which gives "-/" in
    // the log.
    EXPECT_TRUE(logs().contains("PICKING: " + note->logString() + "/" + TRKHexStringFromData(*note->advertisingBytes()) +
                                "as the current item-to-advertise (current=-/)."));
    const auto after = counts();
    EXPECT_EQ(after.picks, before.picks + 1);
    EXPECT_EQ(after.adverts, before.adverts + 1) << "nothing advertised yet: the advertisement is re-done";
    EXPECT_EQ(after.idles, before.idles + 1);
}

TEST_F(PickingTest, APinnedItemWinsEvenWhenItMayNotBeHandedOver) {
    auto pinned = item("com.fieldnotes.pinned");
    // The pinned item is ineligible while the client's order offers an eligible one, so the pin
    // has to win over both the order and the eligibility check.
    pinned->setEligibleForRelavo(false);
    clients->ordered = {item("com.fieldnotes.note")};
    manager->setPinnedAdvertisableItem(pinned);
    pick();
    EXPECT_EQ(manager->nextItemToBeAdvertised(), pinned);
}

TEST_F(PickingTest, TheAdvertisedItemWithUnchangedBytesIsReDoneOnlyWhileAdvertisingIsSuspended) {
    // The advertisement is re-done if advertising is suspended or the bytes differ. In the second
    // row the bytes match but advertising is suspended, so the count rises by 1; in the first row
    // neither holds and it stays put.
    struct Case {
        const char* what;
        bool suspended;
        bool bytesChanged;
        bool redone;
    };
    const Case cases[] = {
        {"unchanged", false, false, false},
        {"unchanged, advertising suspended", true, false, true},
        {"bytes changed", false, true, true},
    };
    for (const auto& c : cases) {
        auto note = item("com.fieldnotes.note");
        clients->ordered = {note};
        advertise(note);
        // The current item stays the same and only the recorded bytes are replaced, so the
        // difference can come from the byte comparison alone.
        if (c.bytesChanged) manager->setLastAdvertisementBytes(Bytes(9, 0x11));
        // An idle system is what keeps advertising suspended when the idle pass looks again.
        manager->setSystemIsIdle(c.suspended);
        manager->setSystemHasSuspendedAdvertisements(c.suspended);
        // Taken anew in each round, because the manager and its counters carry over from one case
        // to the next.
        const auto before = counts();
        pick();
        EXPECT_EQ(counts().adverts, before.adverts + (c.redone ? 1 : 0)) << c.what;
        // The idle pass follows the pick in every case, even when the advertisement is left alone.
        EXPECT_EQ(counts().idles, before.idles + 1) << c.what;
    }
}

TEST_F(PickingTest, AnotherCurrentItemMakesTheAdvertisementBeReDone) {
    auto old = item("com.fieldnotes.old");
    auto note = item("com.fieldnotes.note");
    // The old item is on air but missing from the clients' order, so the pick has to move from it
    // to the note. The log line names the item being replaced and its bytes.
    advertise(old);
    clients->ordered = {note};
    const auto before = counts();
    pick();
    EXPECT_EQ(counts().adverts, before.adverts + 1);
    EXPECT_TRUE(logs().contains("(current=" + old->logString() + "/" + TRKHexStringFromData(*old->advertisingBytes()) +
                                ")."));
}

TEST_F(PickingTest, PickingAWebPageForgetsTheBytesAdvertisedBefore) {
    auto page = item(kestros::activity::KRActivityTypeBrowsingWeb);
    page->setWebpageURL("https://tidepool.example/a");
    clients->ordered = {page};
    advertise(page);
    manager->setCurrentAdvertisedItemOtherAdvertisedBytes({{Bytes(9, 0x22), 100.0}});
    pick();
    EXPECT_TRUE(manager->currentAdvertisedItemOtherAdvertisedBytes().empty());

    auto note = item("com.fieldnotes.note");
    clients->ordered = {note};
    // The same leftover entry must survive a pick of an ordinary item, which shows that the type
    // of the picked item decides, not the pick itself.
    manager->setCurrentAdvertisedItemOtherAdvertisedBytes({{Bytes(9, 0x22), 100.0}});
    pick();
    EXPECT_EQ(manager->currentAdvertisedItemOtherAdvertisedBytes().size(), 1u) << "only a web page item empties it";
}

TEST_F(PickingTest, NoItemWithdrawsTheAdvertisementOrChangesNothing) {
    const auto before = counts();
    pick();
    auto after = counts();
    EXPECT_EQ(after.picks, before.picks + 1);
    EXPECT_EQ(after.adverts, before.adverts);
    EXPECT_EQ(after.idles, before.idles) << "nothing advertised and nothing to pick: only the count moves";
    EXPECT_FALSE(logs().contains("-- Removing advertisement"));

    auto note = item("com.fieldnotes.note");
    // Now an item is on air while the clients' order is still empty. The pass finds no successor,
    // so the current item, the recorded bytes and the advertiser's payload all have to go
    // together.
    advertise(note);
    manager->setPinnedAdvertisableItem(nullptr);
    pick();
    EXPECT_FALSE(manager->currentAdvertisedItem());
    EXPECT_FALSE(manager->lastAdvertisementBytes());
    EXPECT_FALSE(manager->advertiser()->currentAdvertisementPayload());
    // The withdrawal stamps the item with the present time. Exact equality works because the test
    // clock moves only when advanced.
    EXPECT_EQ(note->lastAdvertisedTime(), TRKPivantaManager::now());
    EXPECT_TRUE(logs().contains("-- Removing advertisement (was " + note->uuid().string()));
    EXPECT_GT(counts().idles, after.idles);
}

TEST_F(PickingTest, ItemChangesStartPicksAsTheyShould) {
    auto note = item("com.fieldnotes.note");
    auto other = item("com.fieldnotes.other");
    clients->ordered = {note, other};
    auto before = counts();
    put(note);
    put(other);
    EXPECT_EQ(counts().picks, before.picks + 2) << "every add starts a pick";
    EXPECT_EQ(manager->advertiseableItemForUUID(note->uuid()), note);
    EXPECT_EQ(manager->advertiseableItems().size(), 2u);

    // Removing another item's UUID starts no pick.
    advertise(note);
    manager->setPinnedAdvertisableItem(note);
    before = counts();
    manager->removeAdvertiseableItem(other->uuid());
    drain();
    EXPECT_EQ(counts().picks, before.picks);
    EXPECT_EQ(manager->pinnedAdvertisableItem(), note);
    EXPECT_FALSE(manager->advertiseableItemForUUID(other->uuid()));

    // Removing the current item's UUID while it is pinned clears the pin and picks again.
    manager->removeAdvertiseableItem(note->uuid());
    drain();
    // The snapshot dates from before both removals, so this is one pick for the two of them
    // together.
    EXPECT_EQ(counts().picks, before.picks + 1);
    EXPECT_FALSE(manager->pinnedAdvertisableItem());
    // An absent UUID is accepted by both calls: the removal is harmless and the lookup gives null.
    manager->removeAdvertiseableItem(std::nullopt);
    EXPECT_FALSE(manager->advertiseableItemForUUID(std::nullopt));
}

TEST_F(PickingTest, RemovingAnItemAlsoRemovesTheResumableItemOfItsUUID) {
    auto note = item("com.fieldnotes.note");
    put(note);
    manager->addPivantaItem(std::make_shared<TRKPivantaItem>(note->uuid(), 5, std::nullopt));
    ASSERT_TRUE(manager->pivantaItemForUUID(note->uuid()));
    // No drain follows, so both records must be gone by the time the call returns.
    manager->removeAdvertiseableItem(note->uuid());
    EXPECT_FALSE(manager->pivantaItemForUUID(note->uuid()));
}

TEST_F(PickingTest, UpdatesAskForTheRightPass) {
    // The ghost is never added to the manager. Updating it must only log, without starting a pick
    // or an advertisement pass.
    auto ghost = item("com.fieldnotes.ghost");
    auto before = counts();
    manager->updateAdvertiseableItem(ghost);
    drain();
    EXPECT_TRUE(logs().contains("*** Attempt to update activity " + ghost->description() +
                                ", which doesn't seem to exist."));
    EXPECT_EQ(counts().picks, before.picks);
    EXPECT_EQ(counts().adverts, before.adverts);
    manager->updateAdvertiseableItem(nullptr);
    EXPECT_TRUE(logs().contains("*** Attempt to update activity (null), which doesn't seem to exist."));

    auto note = item("com.fieldnotes.note");
    auto other = item("com.fieldnotes.other");
    put(note);
    put(other);
    advertise(note);
    before = counts();
    manager->updateAdvertiseableItem(note);
    drain();
    EXPECT_EQ(counts().adverts, before.adverts) << "the current item's bytes still match";
    // With the recorded bytes made different, an update of the current item needs a new
    // advertisement but no new pick, since the item itself is still the right one.
    manager->setLastAdvertisementBytes(Bytes(9, 0x33));
    manager->updateAdvertiseableItem(note);
    drain();
    EXPECT_EQ(counts().adverts, before.adverts + 1);
    EXPECT_EQ(counts().picks, before.picks);

    manager->updateAdvertiseableItem(other);
    drain();
    EXPECT_EQ(counts().picks, before.picks + 1) << "an eligible item that is not current starts a pick";
    client->eligible = false;
    manager->updateAdvertiseableItem(other);
    drain();
    // Still measured from the same snapshot: the total stays at 1, so the update of an ineligible
    // item added nothing.
    EXPECT_EQ(counts().picks, before.picks + 1);
}

TEST_F(PickingTest, EligibilityQueries) {
    EXPECT_FALSE(manager->weHaveAtLeastOneItemToAdvertise());
    auto note = item("com.fieldnotes.note");
    put(note);
    EXPECT_TRUE(manager->weHaveAtLeastOneItemToAdvertise());
    EXPECT_EQ(manager->activeAdvertiseableItemsUUIDs(), std::vector<UUID>{note->uuid()});
    client->eligible = false;
    EXPECT_FALSE(manager->weHaveAtLeastOneItemToAdvertise());
    EXPECT_TRUE(manager->activeAdvertiseableItemsUUIDs().empty());

    EXPECT_FALSE(manager->haveAdvertiseableItem());
    // The client is still ineligible here, yet the query ends up true. It depends on a next item
    // being set and on Bluetooth, not on the client's eligibility.
    manager->setNextItemToBeAdvertised(note);
    EXPECT_FALSE(manager->haveAdvertiseableItem()) << "Bluetooth is off";
    manager->setIsBluetoothEnabled(true);
    EXPECT_TRUE(manager->haveAdvertiseableItem());
}

TEST_F(PickingTest, TheClientsOrderIsAskedWithoutTheManagersLock) {
    // The service takes its own lock and then the manager's when a client goes away; the pass
    // must not hold the manager's lock while asking it.
    bool lockFree = false;
    clients->onAsked = [&] {
        // The probe needs a thread of its own because the manager's lock is recursive: a try_lock
        // on the asking thread would succeed even if the pass held it. Joining at once keeps the
        // pass inside the question while the lock is tried, and makes the result visible here.
        std::thread([&] {
            if (manager->objectLock().try_lock()) {
                lockFree = true;
                manager->objectLock().unlock();
            }
        }).join();
    };
    clients->ordered = {item("com.fieldnotes.note")};
    pick();
    EXPECT_TRUE(lockFree);
}

}  // namespace
}  // namespace trailmand
