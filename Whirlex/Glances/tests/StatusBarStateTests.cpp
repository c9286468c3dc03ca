// The status bar's items: batches as posting observers see them, the time item and its minute
// timer, the battery item, the debounced disconnected items, and the providers that post only
// visible changes and cloak items.

#include <cstring>

#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Glances/WLXMainStatusBarStateProvider.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "kestros/device/RadiosPreferences.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/StatusBarServer.h"

namespace whirlex {
namespace {

using kestros::ui::StatusBarRawData;

// Drives the shared status bar aggregator and checks what it hands to observers in batches.
// PostRecorder turns a batch into short strings: start, an entry per visited item with ! for
// changed or . for unchanged, then finish with the actions number. The fixture sets the clock and
// locale before it fetches the aggregator; the tests then change battery, connection, radio or
// locale state and let time pass with advance or drain. The last two tests look one step further,
// at what the main provider posts to the server from the aggregator's record.
struct PostRecorder : WLXStatusBarStateAggregatorPosting {
    void statusBarStateAggregatorDidStartPost(WLXStatusBarStateAggregator&) override { events.push_back("start"); }
    void statusBarStateAggregatorDidVisitItem(WLXStatusBarStateAggregator&, int item, bool updated, const StatusBarRawData&) override {
        events.push_back(std::to_string(item) + (updated ? "!" : "."));
    }
    void statusBarStateAggregatorDidFinishPost(WLXStatusBarStateAggregator&, const StatusBarRawData& d, int actions) override {
        events.push_back("finish " + std::to_string(actions));
        // Kept by value, because the record arrives as a reference and the aggregator goes on
        // changing its own afterwards.
        last = d;
    }
    std::vector<std::string> events;
    StatusBarRawData last = kestros::ui::makeEmptyStatusBarRawData();
};

class StatusBarStateTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // 10:09:30 UTC on a Wednesday.
        clock().setWall(int64_t(1798538970) * 1000000000);
        kestros::prefs::setAppValue("QuillonLocale", kestros::plist::Value("en_US"), kestros::prefs::kAnyApplication);
        aggregator = WLXStatusBarStateAggregator::sharedInstance();
    }
    // Joining fills the aggregator's record and sends the recorder a full batch. That batch is
    // dropped here, so a test sees just the events that come after it.
    std::shared_ptr<PostRecorder> firstObserver() {
        auto r = std::make_shared<PostRecorder>();
        aggregator->addPostingObserver(r);
        r->events.clear();
        return r;
    }
    std::shared_ptr<WLXStatusBarStateAggregator> aggregator;
};

// The 31 events are start, items 0 to 28 as 29 entries, and finish 0. A late recorder gets the
// same list, with the items marked changed although the record did not change.
TEST_F(StatusBarStateTest, TheFirstObserverFillsTheRecordAndALateOneGetsItWholeAtOnce) {
    auto first = std::make_shared<PostRecorder>();
    aggregator->addPostingObserver(first);
    ASSERT_FALSE(first->events.empty());
    EXPECT_EQ(first->events.front(), "start");
    EXPECT_EQ(first->events.back(), "finish 0");
    EXPECT_EQ(first->events.size(), 31u) << "every item visited as changed in one batch";
    EXPECT_TRUE(first->last.itemIsEnabled[0]);
    EXPECT_STREQ(first->last.timeString, "10:09");

    auto late = std::make_shared<PostRecorder>();
    aggregator->addPostingObserver(late);
    EXPECT_EQ(late->events, first->events) << "the whole current record, at once";
    aggregator->addPostingObserver(late);
    EXPECT_EQ(late->events.size(), 31u) << "an observer already present is not added twice";
}

// Two begins need two ends. The inner end posts nothing, the actions sent after it wait for the
// finish, and item 5, set twice, is listed once and keeps the changed mark from its first setting.
TEST_F(StatusBarStateTest, ChangesInsideOneBatchReachEachObserverAsOneStartTheItemsAndOneFinish) {
    auto a = firstObserver();
    auto b = std::make_shared<PostRecorder>();
    aggregator->addPostingObserver(b);
    b->events.clear();
    aggregator->beginCoalescentBlock();
    aggregator->beginCoalescentBlock();
    aggregator->_setItemEnabled(5, true);
    aggregator->_setItemEnabled(7, false);  // already off: visited, unchanged
    aggregator->endCoalescentBlock();
    aggregator->sendStatusBarActions(1);
    aggregator->_setItemEnabled(5, true);
    aggregator->endCoalescentBlock();
    std::vector<std::string> expected{"start", "5!", "7.", "finish 1"};
    EXPECT_EQ(a->events, expected) << "only the outermost end hands anything out";
    EXPECT_EQ(b->events, expected);
    EXPECT_FALSE(aggregator->_setItemEnabled(29, true)) << "no item above 28";
}

// 64 characters need 65 bytes with the terminator, one more than fits, so the text is emptied
// rather than cut short. Item 0 is still visited, but marked unchanged.
TEST_F(StatusBarStateTest, ATimeTextTooLongForTheRecordClearsItAndPostsNothingForTheTime) {
    auto r = firstObserver();
    aggregator->setTimeTextSourceForTests([] { return std::string(64, '9'); });
    aggregator->_restartTimeItemTimer();
    EXPECT_EQ(std::string(aggregator->data().timeString), "");
    EXPECT_EQ(r->events, (std::vector<std::string>{"start", "0.", "finish 0"}));
    aggregator->setTimeTextSourceForTests([] { return std::string(63, '8'); });
    aggregator->_restartTimeItemTimer();
    EXPECT_EQ(std::string(aggregator->data().timeString), std::string(63, '8')) << "63 bytes and the terminator fit";
}

// The clock starts at 10:09:30, so 29 seconds lead to 10:09:59, still the old minute, and one more
// to 10:10:00. The further 60 seconds show that the timer is set again after it fires.
TEST_F(StatusBarStateTest, TheTimeFollowsTheMinuteAndTheLocalesHourFormat) {
    auto r = firstObserver();
    advance(std::chrono::seconds(29));
    EXPECT_STREQ(aggregator->data().timeString, "10:09");
    advance(std::chrono::seconds(1));
    EXPECT_STREQ(aggregator->data().timeString, "10:10") << "the timer fires at the next whole minute";
    advance(std::chrono::seconds(60));
    EXPECT_STREQ(aggregator->data().timeString, "10:11");
    EXPECT_FALSE(aggregator->is24HourMode());
    kestros::prefs::setAppValue("QuillonLocale", kestros::plist::Value("de_DE"), kestros::prefs::kAnyApplication);
    kestros::notify::NotificationCenter::defaultCenter().post("kHDRSHLCurrentLocaleDidChangeNotification");
    drain();
    EXPECT_TRUE(aggregator->is24HourMode());
    EXPECT_EQ(aggregator->timeFormat(), "HH:mm");
    // 10:09:30 less three hours is 07:09:30; the notification makes the aggregator read the
    // changed clock, and HH gives the leading zero.
    clock().setWall(int64_t(1798538970 - 3 * 3600) * 1000000000);
    kestros::notify::NotificationCenter::defaultCenter().post("kHDRSHLSignificantTimeChangeNotification");
    drain();
    EXPECT_STREQ(aggregator->data().timeString, "07:09");
}

// Item 8 is on just when external power is present and demo mode is off; item 10 stays off in all
// three cases.
TEST_F(StatusBarStateTest, TheBatteryItemShowsExternalPowerExceptInStoreDemoMode) {
    auto battery = HDRSHLBatteryStatus::sharedInstance();
    auto r = firstObserver();
    struct Case {
        bool onAC, demo, shown;
    } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    for (const auto& c : cases) {
        battery->setIsOnACForUI(c.onAC);
        WLXStoreDemoSupport::sharedInstance()->setIsRunningInDemoMode(c.demo);
        kestros::notify::NotificationCenter::defaultCenter().post(kHDRSHLBatteryStatusChangedNotification);
        drain();
        EXPECT_EQ(aggregator->data().itemIsEnabled[8], c.shown) << c.onAC << c.demo;
        EXPECT_FALSE(aggregator->data().itemIsEnabled[10]);
    }
    // The last case leaves the demo flag on in a shared object, so it is put back for whatever
    // runs next.
    WLXStoreDemoSupport::sharedInstance()->setIsRunningInDemoMode(false);
}

// Counted from the first note, the second comes at 300 ms and restarts the 600 ms wait, which then
// ends at 900 ms. At 800 ms nothing is posted, though the first wait alone would have ended at
// 600; at 1000 ms the batch is there. Items 8 and 10 are worked out again but keep their values,
// hence the dots.
TEST_F(StatusBarStateTest, ANotChargingBatteryIsReconsideredOnlyAfterItHeldForADebounce) {
    auto battery = HDRSHLBatteryStatus::sharedInstance();
    battery->setIsBatteryCharging(true);
    auto r = firstObserver();
    // The companion connection's first status (no phone here) and its debounce pass first.
    advance(std::chrono::seconds(1));
    r->events.clear();
    auto note = [] {
        kestros::notify::NotificationCenter::defaultCenter().post(kHDRSHLBatteryNotChargingStatusChangedNotification);
    };
    battery->setIsBatteryCharging(false);
    note();
    advance(std::chrono::milliseconds(300));
    note();  // a second change restarts the wait
    advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(r->events.empty()) << "not yet 0.6 s since the last change";
    advance(std::chrono::milliseconds(200));
    EXPECT_EQ(r->events, (std::vector<std::string>{"start", "8.", "10.", "finish 0"}));
    r->events.clear();
    battery->setIsBatteryCharging(true);
    note();
    drain();
    EXPECT_EQ(r->events, (std::vector<std::string>{"start", "8.", "10.", "finish 0"})) << "charging again: at the next turn";
}

// The delay applies to showing, not to hiding. Status 1 held for 300 ms and then replaced by 2
// drops the pending show, and the two seconds after it prove that no old timer still fires. Held
// without a break, status 1 shows nothing at 599 ms and both items at 601 ms.
TEST_F(StatusBarStateTest, DisconnectedItemsShowOnlyAfterTheStatusHeldForADebounce) {
    auto r = firstObserver();
    auto manager = WLXConnectionStatusManager::sharedInstance();
    auto items = [&] { return std::make_pair(aggregator->data().itemIsEnabled[3], aggregator->data().itemIsEnabled[12]); };
    manager->setStatus(2);
    drain();
    manager->setStatus(1);
    advance(std::chrono::milliseconds(300));
    manager->setStatus(2);
    advance(std::chrono::seconds(2));
    EXPECT_EQ(items(), std::make_pair(false, false)) << "a flicker towards disconnected never shows";
    manager->setStatus(1);
    advance(std::chrono::milliseconds(599));
    EXPECT_EQ(items(), std::make_pair(false, false));
    advance(std::chrono::milliseconds(2));
    EXPECT_EQ(items(), std::make_pair(true, true));
    manager->setStatus(5);
    advance(std::chrono::milliseconds(601));
    EXPECT_EQ(items(), std::make_pair(false, true)) << "status 5 shows only item 12";
    manager->setStatus(2);
    drain();
    EXPECT_EQ(items(), std::make_pair(false, false)) << "hiding takes effect at the next turn";
    manager->setStatus(3);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(items(), std::make_pair(false, false)) << "connected through the cloud shows nothing";
}

// While airplane mode is on the aggregator keeps the items off even though the manager says 1.
// That status is not lost: once the mode ends, item 3 appears without another setStatus.
TEST_F(StatusBarStateTest, InAirplaneModeTheDisconnectedItemsStayOffWhateverTheManagerReports) {
    auto r = firstObserver();
    kestros::device::RadiosPreferences radios(nullptr, nullptr);
    radios.setAirplaneMode(true);
    drain();
    EXPECT_EQ(aggregator->connectionStatus(), 2u);
    WLXConnectionStatusManager::sharedInstance()->setStatus(1);
    // One second is longer than the 600 ms delay, so an item still off here is suppressed and not
    // merely waiting.
    advance(std::chrono::seconds(1));
    EXPECT_FALSE(aggregator->data().itemIsEnabled[3]);
    EXPECT_FALSE(aggregator->data().itemIsEnabled[12]);
    radios.setAirplaneMode(false);
    advance(std::chrono::seconds(1));
    EXPECT_TRUE(aggregator->data().itemIsEnabled[3]) << "leaving airplane mode shows disconnected";
}

TEST_F(StatusBarStateTest, TheMainProviderPostsOnlyVisibleChangesOrActionsToTheServer) {
    auto provider = WLXMainStatusBarStateProvider::sharedInstance();
    auto& server = kestros::ui::StatusBarServer::shared();
    ASSERT_TRUE(server.lastPostedData());
    EXPECT_STREQ(server.lastPostedData()->timeString, "10:09");
    auto posts = server.postedActions().size();
    aggregator->beginCoalescentBlock();
    aggregator->_setItemEnabled(0, true);
    aggregator->endCoalescentBlock();
    EXPECT_EQ(server.postedActions().size(), posts) << "the same record and no actions: nothing posted";
    aggregator->beginCoalescentBlock();
    aggregator->_setItemEnabled(20, false);
    // Item 21 goes on and off inside the batch, so the finished record equals the last posted one.
    // The provider has to compare records, not trust the changed marks.
    aggregator->_setItemEnabled(21, true);
    aggregator->_setItemEnabled(21, false);
    aggregator->endCoalescentBlock();
    EXPECT_EQ(server.postedActions().size(), posts) << "a changed item that ends as it was is no visible change";
    aggregator->sendStatusBarActions(1);
    EXPECT_EQ(server.lastPostedActions(), 1);
    EXPECT_EQ(server.postedActions().size(), posts + 1) << "actions post even an unchanged record";
    // Outside a batch a single setting is posted by itself, and the server has it when the call
    // returns.
    aggregator->_setItemEnabled(4, true);
    EXPECT_TRUE(server.lastPostedData()->itemIsEnabled[4]);
    StatusBarRawData copy;
    provider->getStatusBarData(&copy);
    EXPECT_TRUE(copy.itemIsEnabled[4]);
    provider->getStatusBarData(nullptr);
}

// What the server gets is the aggregator's record with the provider's cloaks and its time switch
// applied on top. Lifting a cloak therefore brings items back without setting them again.
TEST_F(StatusBarStateTest, TheMainProviderCloaksItemGroupsAndCrossFadesTheTime) {
    auto provider = WLXMainStatusBarStateProvider::sharedInstance();
    auto& server = kestros::ui::StatusBarServer::shared();
    for (int item : {4, 8, 10, 12, 20}) aggregator->_setItemEnabled(item, true);
    auto shown = [&](int item) { return server.lastPostedData()->itemIsEnabled[item]; };
    EXPECT_TRUE(provider->isTimeEnabled());
    provider->enableTimeCrossfade(false, true, 0.25);
    EXPECT_FALSE(shown(0));
    EXPECT_EQ(server.timeCrossfades(), (std::vector<kestros::ui::StatusBarServer::TimeCrossfade>{{false, 0.25}}));
    // With the time cloaked first, enabling it leaves the posted flag of item 0 at false, so no
    // second fade is recorded. The enabled state is still remembered, which is why lifting the
    // cloak alone shows the time.
    provider->setTimeCloaked(true);
    provider->enableTimeCrossfade(true, true, 0.25);
    EXPECT_FALSE(shown(0)) << "a cloaked time stays off";
    EXPECT_EQ(server.timeCrossfades().size(), 1u) << "no cross-fade when the time's flag did not change";
    provider->setTimeCloaked(false);
    EXPECT_TRUE(shown(0));
    provider->setTelephonyAndBluetoothItemsCloaked(true);
    EXPECT_FALSE(shown(4));
    EXPECT_FALSE(shown(12));
    EXPECT_TRUE(shown(20));
    // This cloak is added to the telephony one, which is still on. Both are lifted before item 4
    // is expected back, since the telephony cloak hides it by itself.
    provider->setAllItemsExceptBatteryCloaked(true);
    EXPECT_FALSE(shown(20));
    EXPECT_FALSE(shown(0));
    EXPECT_TRUE(shown(8));
    provider->setAllItemsExceptBatteryCloaked(false);
    provider->setTelephonyAndBluetoothItemsCloaked(false);
    EXPECT_TRUE(shown(4));
    EXPECT_TRUE(shown(20));
    EXPECT_TRUE(aggregator->data().itemIsEnabled[20]) << "the aggregator's record is never masked";
}

}  // namespace
}  // namespace whirlex
