/*
 * Runs the advertising pass through the manager, with a fake app and a clock the tests move by
 * hand. A test makes an item frontmost, lets the picking pass lead into the advertisement pass,
 * then compares the payload on air, the log lines and the time set for the next pass. Much of it
 * concerns timing: how often the payload may change, when an idle user stops counting as present,
 * and when the app is asked for fresh data. Idle time grows as the clock is stepped, so a step can
 * also change the presence bit.
 */
#include <gtest/gtest.h>

#include "kestros/activity/UserActivity.h"
#include "trailmand/Server/TRKTextHelpers.h"
#include "trailmand/Server/tests/TRKAdvertisingTestSupport.h"

namespace trailmand {
namespace {

using testing::AdvertisingFixture;

// In an advertisement's line the hex bytes follow the colon directly, so matches with a space
// after it are other messages and are subtracted. Twelve matches, two of them with a space, make
// (12 - 2) / 2 = 5 advertisements.
class AdvertisingPassTest : public AdvertisingFixture {
protected:
    // The line goes to the common log and the daemon's.
    size_t advertisements() { return (logs().count("ADVERTISING:") - logs().count("ADVERTISING: ")) / 2; }
};

TEST_F(AdvertisingPassTest, PickedItemGoesOnAirWithItsLine) {
    auto i = item("com.fieldnotes.note");
    // The dynamic identifier shows up in the log after the type, joined by a colon.
    i->setDynamicIdentifier("note-7");
    pickAndAdvertise(i);
    auto bytes = onAir();
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), kTRKAdvertisementLength);
    EXPECT_TRUE(std::equal(bytes->begin(), bytes->begin() + 7, i->advertisingBytes()->begin()));
    EXPECT_TRUE((*bytes)[8] & kTRKAdvertisementTimePresent) << "an active user is present";
    EXPECT_EQ(manager->currentAdvertisedItem(), i);
    EXPECT_EQ(manager->lastAdvertisementBytes(), bytes);
    EXPECT_TRUE(logs().contains("ADVERTISING:" + TRKHexStringFromData(*bytes) + " \"" + i->uuid().string() +
                                "\" type=com.fieldnotes.note:note-7 at "));
    EXPECT_EQ(manager->advertisementTimes().size(), 1u);
}

TEST_F(AdvertisingPassTest, AnAppsFileProviderOptionSetsItsFlagOnAir) {
    namespace act = kestros::activity;
    using kestros::plist::Value;
    struct Case {
        const char* what;
        Value options;
        uint8_t flags;
    } cases[] = {
        {"holds a file-provider URL", Value::dictionary({{act::TRKActivityContainsFileProviderURLKey, Value(true)}}),
         kTRKAdvertisementFlagFileProviderURL},
        {"says it holds none", Value::dictionary({{act::TRKActivityContainsFileProviderURLKey, Value(false)}}), 0},
        {"no options", Value(), 0},
    };
    for (const auto& c : cases) {
        // The app names the option through the platform library, which hands it on in the record.
        auto activity = act::UserActivity::initWithTypeIdentifier("com.fieldnotes.draft", 1, c.options);
        auto i = item("com.fieldnotes.draft");
        // The options reach the item only through the activity's record, the same way a real app's
        // would.
        i->update(*activity->record());
        pickAndAdvertise(i);
        auto bytes = onAir();
        ASSERT_TRUE(bytes && bytes->size() == kTRKAdvertisementLength) << c.what;
        EXPECT_EQ((*bytes)[7], c.flags) << c.what;
        // Taking the item away and waiting a second keeps the cases apart: the next change is past
        // the half-second minimum interval, and three cases stay below five changes in ten
        // seconds.
        manager->removeAdvertiseableItem(i->uuid());
        step(1);
    }
}

TEST_F(AdvertisingPassTest, WithdrawnWhenNotAllowedOffOrIdleTooLong) {
    struct Case {
        const char* what;
        std::function<void(AdvertisingPassTest&)> apply;
        const char* line;
    };
    const Case cases[] = {
        {"bluetooth off", [](AdvertisingPassTest& t) { t.manager->setIsBluetoothEnabled(false); },
         "-- Removing advertisement (was "},
        {"advertising off", [](AdvertisingPassTest& t) { t.setBool("ActivityAdvertisingAllowed", false); },
         "because self.activityAdvertisingAllowed == NO"},
        {"idle past 123 s", [](AdvertisingPassTest& t) { t.idleFor(123); },
         "but no longer a current item."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before has switched one of these three off, so each round restores them all
        // before it expects an item on air.
        manager->setIsBluetoothEnabled(true);
        setBool("ActivityAdvertisingAllowed", true);
        idleFor(0);
        auto i = item("com.fieldnotes.note");
        pickAndAdvertise(i);
        ASSERT_TRUE(onAir());
        // Cleared after the item went on air, so the line found below must come from the
        // withdrawal.
        logs().clear();
        c.apply(*this);
        manager->triggerUpdateAdvertisement();
        drain();
        EXPECT_FALSE(onAir());
        EXPECT_FALSE(manager->currentAdvertisedItem());
        EXPECT_TRUE(logs().contains(c.line));
        // Withdrawal leaves the item its record of when it was last on air.
        EXPECT_TRUE(i->lastAdvertisedTime());
    }
}

TEST_F(AdvertisingPassTest, AtMostFiveChangesInTenSeconds) {
    std::vector<TRKAdvertisableItemPtr> items;
    for (int n = 0; n < 6; ++n) items.push_back(item("com.fieldnotes.page" + std::to_string(n)));
    for (int n = 0; n < 6; ++n) {
        pickAndAdvertise(items[n]);
        // The sends fall at 0, 1, 2, 3 and 4 s and the sixth pick at 5 s, with no step after it.
        // That one has to wait until the send at 0 s is ten seconds old.
        if (n < 5) step(1);
    }
    EXPECT_EQ(advertisements(), 5u);
    EXPECT_TRUE(logs().contains("relying on it happening again in"));
    // Now at 9.9 s; the next step reaches 10.1 s, and the held change goes out without another
    // trigger.
    step(4.9);
    EXPECT_EQ(advertisements(), 5u) << "the first advertisement is still in the window";
    step(0.2);
    EXPECT_EQ(advertisements(), 6u) << "released when the oldest leaves the window";
    EXPECT_TRUE(onAirIs(items[5]));
}

TEST_F(AdvertisingPassTest, AChangeTooSoonAfterTheLastWaitsForTheMinimumInterval) {
    auto a = item("com.fieldnotes.note");
    auto b = item("com.fieldnotes.map");
    pickAndAdvertise(a);
    step(0.2);
    pickAndAdvertise(b);
    EXPECT_TRUE(logs().contains("client attempted to change advertisement too quickly, 0.200000 since"));
    EXPECT_TRUE(onAirIs(a));
    // 0.2 + 0.29 = 0.49 s since the last change, just under the minimum of 0.5 s; the next step
    // makes it 0.51 s. The waiting change is kept, not dropped.
    step(0.29);
    EXPECT_TRUE(onAirIs(a));
    step(0.02);
    EXPECT_TRUE(onAirIs(b))
        << "goes out 0.3 s later";
}

TEST_F(AdvertisingPassTest, AnUnchangedAdvertisementIsResentWhenTheUserGoesIdle) {
    auto i = item("com.fieldnotes.note");
    pickAndAdvertise(i);
    auto first = manager->lastAdvertismentTime();
    // The clock and the idle time both grow by 3 s, so the moment of last input, and with it the
    // time byte, stays the same.
    step(3);
    manager->triggerUpdateAdvertisement();
    drain();
    EXPECT_EQ(manager->lastAdvertismentTime(), first) << "same bytes, user still present";
    // No trigger here: the pass had scheduled itself for 9 s of idleness, and 3 + 6 reaches that.
    step(6);
    EXPECT_NE(manager->lastAdvertismentTime(), first) << "the pass re-ran once the user counted as absent";
    EXPECT_FALSE(onAir()->at(8) & kTRKAdvertisementTimePresent);
    EXPECT_EQ(manager->lastAdvertismentUserIdleTime(), 9);
}

TEST_F(AdvertisingPassTest, DirtyItemOfAnIdleUserIsAskedForAFreshPayload) {
    auto i = item("com.fieldnotes.note");
    app->dirty = true;
    idleFor(16);
    pickAndAdvertise(i);
    EXPECT_EQ(app->updateRequests.load(), 1);
    EXPECT_TRUE(logs().contains("About to ask client process to send over the current payload for item " +
                                i->uuid().string()));
    // The fake app holds the request until now, then answers without an error, hence the (null) in
    // the log.
    ASSERT_TRUE(app->answer());
    EXPECT_TRUE(logs().contains("which is the actively advertised item. Error=(null)"));
    // The clock has not moved since the request, so the 15 s interval still holds a second one
    // back.
    manager->triggerUpdateAdvertisement();
    drain();
    EXPECT_EQ(app->updateRequests.load(), 1) << "not again within 15 s";
}

TEST_F(AdvertisingPassTest, AFailedPayloadRequestIsRetriedAfterTheUpdateInterval) {
    auto i = item("com.fieldnotes.note");
    app->dirty = true;
    idleFor(16);
    pickAndAdvertise(i);
    ASSERT_TRUE(app->waitForRequest());
    std::vector<TRKItemCompletionHandler> handlers;
    {
        // The handlers are taken out under the app's lock but called after it is released, since a
        // new request made from within a handler would need the same lock.
        std::lock_guard l(app->m);
        handlers.swap(app->pending);
    }
    // Read before the handler runs, because the retry time is compared exactly with it.
    const double failedAt = TRKPivantaManager::now();
    handlers.front()(kestros::Error("TRKTestDomain", 7, "the app went away"));
    EXPECT_TRUE(logs().contains("Error=" + kestros::Error("TRKTestDomain", 7, "the app went away").description()));
    EXPECT_EQ(manager->nextUpdateAdvertisementTime(), failedAt + 15);
    step(15.1);
    EXPECT_EQ(app->updateRequests.load(), 2) << "asked again once the interval passed";
}

TEST_F(AdvertisingPassTest, UnsynchronizedDocumentsKeepItOffTheAir) {
    auto i = item("com.fieldnotes.note");
    i->setOptions(kestros::plist::Value::dictionary({{kTRKActivityHasUnsynchronizedDocumentsOptionKey, kestros::plist::Value(true)}}));
    pickAndAdvertise(i);
    // The item stays the current one although nothing is sent for it; the app is asked for its
    // payload even though it reports nothing dirty.
    EXPECT_FALSE(onAir());
    EXPECT_EQ(app->updateRequests.load(), 1) << "asked even when clean";
    EXPECT_EQ(manager->currentAdvertisedItem(), i);
}

TEST_F(AdvertisingPassTest, WebItemRemembersItsEarlierPages) {
    auto i = item(kestros::activity::KRActivityTypeBrowsingWeb);
    i->setWebpageURL("https://tides.example/heron-bay");
    pickAndAdvertise(i);
    auto first = *onAir();
    step(1);
    // The user's last input and the flags are the same for both pages, so the payload differs only
    // in its seven hash bytes. That is why the set then holds two entries.
    i->setWebpageURL("https://otters.example/point");
    manager->triggerUpdateAdvertisement();
    drain();
    auto earlier = manager->currentAdvertisedItemOtherAdvertisedBytes();
    EXPECT_EQ(earlier.size(), 2u);
    EXPECT_TRUE(earlier.count(first));
    // This makes the first page's bytes 10 s old, beyond the 8 s they are remembered.
    step(9);
    i->setWebpageURL("https://gulls.example/rock");
    manager->triggerUpdateAdvertisement();
    drain();
    EXPECT_FALSE(manager->currentAdvertisedItemOtherAdvertisedBytes().count(first)) << "older than 8 s";
}

TEST_F(AdvertisingPassTest, TheNextPassComesWhenTheAdvertisementWouldGoStale) {
    struct Case {
        const char* what;
        double idle;
        double nextIn;
    };
    // A dirty item, so that the payload-freshness interval does not bring the pass forward.
    const Case cases[] = {
        {"idle 100 s: when the idle limit of 123 s is reached", 100, 23},
        {"present at idle 2 s: when the user would count as absent", 2, 7},
    };
    app->dirty = true;
    app->answersAtOnce = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with nothing on air. The idle time is set after the step, which would
        // otherwise add a second to it.
        manager->removeAdvertisement();
        step(1);
        idleFor(c.idle);
        pickAndAdvertise(item("com.fieldnotes.note"));
        ASSERT_TRUE(onAir());
        ASSERT_TRUE(manager->nextUpdateAdvertisementTime());
        EXPECT_NEAR(*manager->nextUpdateAdvertisementTime() - TRKPivantaManager::now(), c.nextIn, 1e-6);
    }
}

TEST_F(AdvertisingPassTest, AUserComingBackIsAdvertisedAsPresentAtOnce) {
    auto i = item("com.fieldnotes.note");
    idleFor(10);
    pickAndAdvertise(i);
    ASSERT_TRUE(onAir());
    EXPECT_FALSE(onAir()->at(8) & kTRKAdvertisementTimePresent);
    const auto first = manager->lastAdvertismentTime();
    // One second clears the minimum interval, so the new presence bit can go out in this very
    // pass.
    step(1);
    idleFor(2);
    manager->triggerUpdateAdvertisement();
    drain();
    EXPECT_NE(manager->lastAdvertismentTime(), first);
    EXPECT_TRUE(onAir()->at(8) & kTRKAdvertisementTimePresent);
    EXPECT_EQ(manager->lastAdvertismentUserIdleTime(), 0) << "under 8 s is stored as 0";
}

TEST_F(AdvertisingPassTest, AnItemWithUnsynchronizedDocumentsIsAskedAtMostEveryFiveSeconds) {
    auto i = item("com.fieldnotes.note");
    i->setOptions(kestros::plist::Value::dictionary({{kTRKActivityHasUnsynchronizedDocumentsOptionKey, kestros::plist::Value(true)}}));
    pickAndAdvertise(i);
    ASSERT_EQ(app->updateRequests.load(), 1);
    // The first request is never answered, yet it is its age that counts: 2 s is too recent, while
    // 2 + 3.1 = 5.1 s is past the 5 s limit.
    step(2);
    manager->triggerUpdateAdvertisement();
    drain();
    EXPECT_EQ(app->updateRequests.load(), 1) << "asked 2 s ago";
    step(3.1);
    EXPECT_EQ(app->updateRequests.load(), 2) << "the pass comes back by itself after 5 s";
    EXPECT_FALSE(onAir());
}

TEST_F(AdvertisingPassTest, RemovingTheAdvertisementClearsThePin) {
    auto i = item("com.fieldnotes.note");
    pickAndAdvertise(i);
    // Pinned only after the item is on air, so one removal has to clear the pin, the current item
    // and the payload together.
    manager->setPinnedAdvertisableItem(i);
    manager->removeAdvertisement();
    EXPECT_FALSE(manager->pinnedAdvertisableItem());
    EXPECT_FALSE(manager->currentAdvertisedItem());
    EXPECT_FALSE(onAir());
}

}  // namespace
}  // namespace trailmand
