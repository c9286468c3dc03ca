// The backlight remote as an entitled tool sees it, and the statistics of each on-period.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLUserIdleMonitor.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace {

using namespace kestros;
using namespace whirlex;
using namespace std::chrono_literals;
using plist::Value;

// Talks to the backlight remote over the in-process transport. Messages and queued work run in
// drain(), and advance() moves the test clock, so a check follows one of the two.
class RemoteTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Chosen before the shared instances and the client connection are made, so that both ends
        // use the same transport.
        qpc::testing::useInProcessTransport(true);
        HDRSHLUserIdleMonitor::sharedInstance();
        backlight_ = HDRSHLBacklight::sharedInstance();
        remote_ = WLXUIBacklightRemote::sharedInstance();
        drain();
    }
    void TearDown() override {
        // The client goes first and the queue is drained while the remote still exists, so the
        // remote can handle the disconnect. The shared instances are let go before the base class
        // tears down its own state.
        if (client_) client_->invalidate();
        client_.reset();
        drain();
        remote_.reset();
        backlight_.reset();
        DeviceTest::TearDown();
    }
    // Opens a connection as a made-up process 700 with the given entitlement value. The proxy is
    // returned, while client_ keeps the connection for TearDown().
    qpc::Proxy<wlx::WLXUIBacklightRemoteDelegate> connect(Value entitlement = Value(true)) {
        qpc::PeerIdentity id = qpc::testing::selfIdentity();
        id.pid = 700;
        id.entitlements = Value::dictionary({{wlx::kWLXUIBacklightRemoteEntitlement, entitlement}});
        // The identity applies to the next client, so it must be set before the connection is
        // created.
        qpc::testing::setNextClientIdentity(id);
        client_ = qpc::ObjectConnection::toService(wlx::kWLXUIBacklightRemoteServiceName);
        client_->setRemoteObjectInterface(wlx::WLXUIBacklightRemoteInterface());
        client_->resume();
        return client_->remoteObjectProxy<wlx::WLXUIBacklightRemoteDelegate>();
    }
    std::shared_ptr<HDRSHLBacklight> backlight_;
    std::shared_ptr<WLXUIBacklightRemote> remote_;
    std::shared_ptr<qpc::ObjectConnection> client_;
};

// With the first request at 0 s and the second at 15 s, the check at 30 s falls after the first
// hold would have ended (20 s) and before the second does (35 s). The last check, at 36 s, is past
// both.
TEST_F(RemoteTest, OnHoldsTheScreenTwentySecondsAndAnotherOnStartsThemAgain) {
    auto remote = connect();
    int completions = 0;
    remote.call<&wlx::WLXUIBacklightRemoteDelegate::whirlexSetBacklight>(true, false, [&] { ++completions; });
    drain();
    EXPECT_EQ(completions, 1);
    // Reason 39 is the one the remote's hold is taken under; the other tests use it to tell
    // whether a plain turn-on was carried out.
    EXPECT_TRUE(backlight_->hasAssertionForReason(39));
    EXPECT_EQ(WLXUILockManager::sharedInstance()->lastUnlockReason(), 0) << "the UI was not locked";
    EXPECT_TRUE(logs().contains("Received WLXUIBacklightRemote set backlight request: ON"));
    advance(15s);
    remote.call<&wlx::WLXUIBacklightRemoteDelegate::whirlexSetBacklight>(true, false, [&] { ++completions; });
    drain();
    advance(15s);
    EXPECT_TRUE(backlight_->hasAssertionForReason(39)) << "the second request starts the 20 s again";
    advance(6s);
    EXPECT_FALSE(backlight_->hasAssertionForReason(39));

    // Turning off locks the UI and calls its completion too, which brings the count to three.
    remote.call<&wlx::WLXUIBacklightRemoteDelegate::whirlexSetBacklight>(false, false, [&] { ++completions; });
    drain();
    EXPECT_TRUE(WLXUILockManager::sharedInstance()->isUILocked());
    EXPECT_EQ(completions, 3);
}

// The second argument of the request marks it as a gesture: it then goes to the observers and does
// not turn the screen on or off directly.
TEST_F(RemoteTest, GestureRequestsReachTheWakeGestureObservers) {
    struct Observer : WLXWakeGestureObserver {
        std::vector<std::string> seen;
        void handleWakeGesture() override { seen.push_back("wake"); }
        void handleSleepGesture() override { seen.push_back("sleep"); }
    };
    auto observer = std::make_shared<Observer>();
    auto gestures = WLXWakeGestureManager::sharedInstance();
    gestures->addObserver(observer);
    auto remote = connect();
    bool done = false;
    // A wake reaches the observers while the display is dark; a sleep while it is lit and idle.
    backlight_->setScreenOn(false);
    remote.call<&wlx::WLXUIBacklightRemoteDelegate::whirlexSetBacklight>(true, true, [&] { done = true; });
    drain();
    backlight_->setScreenOn(true);
    // The sleep gesture needs both the lit screen and the idle user, so both are set before the
    // request is sent.
    gestures->setUserIdle(true);
    remote.call<&wlx::WLXUIBacklightRemoteDelegate::whirlexSetBacklight>(false, true, [] {});
    drain();
    EXPECT_TRUE(done);
    EXPECT_EQ(observer->seen, (std::vector<std::string>{"wake", "sleep"}));
    EXPECT_TRUE(logs().contains("Received wake gesture request: ON"));
    EXPECT_TRUE(logs().contains("Received wake gesture request: OFF"));
    // A plain ON would have left this hold behind; the gesture request takes none.
    EXPECT_FALSE(backlight_->hasAssertionForReason(39));
}

// One request leads to two notifications. The first is there after a drain with no time passed,
// the second needs the clock to move by 500 ms.
TEST_F(RemoteTest, AFakeCoverIsPostedCoveredThenUncoveredHalfASecondLater) {
    std::vector<bool> covered;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        "kWLXUIScreenCovered", nullptr, [&](const notify::Notification& n) {
            // A missing key would read as uncovered and so fail the first check below.
            covered.push_back(n.userInfo.getBool("kWLXUIScreenCoveredKey").value_or(false));
            EXPECT_TRUE(n.userInfo.get("kWLXUIScreenCoveredTimestampKey"));
        });
    auto remote = connect();
    remote.call<&wlx::WLXUIBacklightRemoteDelegate::whirlexCoverGestureWithCompletion>([] {});
    drain();
    EXPECT_EQ(covered, std::vector<bool>{true});
    EXPECT_TRUE(logs().contains("Recieved screen covered request"));
    advance(500ms);
    EXPECT_EQ(covered, (std::vector<bool>{true, false}));
    // The block refers to the local vector, so it is removed before that vector goes out of scope.
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(RemoteTest, AToolWithoutTheEntitlementIsDropped) {
    // The entitlement is present but holds a string, which does not count as true. The request
    // sent on the dropped connection must then have no effect.
    auto remote = connect(Value("yes"));
    remote.call<&wlx::WLXUIBacklightRemoteDelegate::whirlexSetBacklight>(true, false, [] {});
    drain();
    EXPECT_FALSE(backlight_->hasAssertionForReason(39));
    EXPECT_EQ(remote_->clientCount(), 0u);
    EXPECT_TRUE(logs().contains("Received WLXUIBacklightRemote connection - dropping because of missing entitlement"));
}

// ---- statistics ---------------------------------------------------------------------------------

class StatisticsTest : public kestros::testing::DeviceTest {
protected:
    // Sets up the backlight with its log manager in place before the first turn-off, so that each
    // on-period a test starts is recorded.
    void SetUp() override {
        DeviceTest::SetUp();
        // Turns on the backlight category, without which the log lines checked below might not be
        // written.
        wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kBacklight);
        HDRSHLUserIdleMonitor::sharedInstance();
        backlight_ = HDRSHLBacklight::sharedInstance();
        backlight_->takeScreenOnAssertionReason(5, true, 0, nullptr);  // no idle turn-off in these tests
        WLXBacklightLogManager::sharedInstance();
        drain();
    }
    void TearDown() override {
        backlight_.reset();
        DeviceTest::TearDown();
    }
    // The 200 ms cover the 0.125 s that a turn-off takes to complete, so its statistics are ready
    // when this returns.
    void off(uint32_t reason = 20) {
        backlight_->offForReason(reason);
        advance(200ms);
    }
    // Drains without moving the clock, so the on-period starts at the very time of the call and
    // its length can be worked out exactly.
    void on(uint32_t reason) {
        backlight_->onForReason(reason);
        drain();
    }
    // Posts the notice that an alert has sounded. With no section the user info is an empty
    // dictionary, not one with an empty name.
    void sound(std::optional<std::string> section) {
        notify::UserInfo info = section ? Value::dictionary({{kWLXBulletinAlertProviderNotificationBulletinSectionIDKey,
                                                              Value(*section)}})
                                        : Value::dictionary({});
        notify::NotificationCenter::defaultCenter().post("WLXBulletinAlertProviderDidPlaySoundAndHapticNotification",
                                                         nullptr, info);
    }
    // Goes through the whole record and keeps the last match, so older turn-ons in the same test
    // do not matter. It is empty if there has been none.
    std::optional<Value> lastPowerLogOn() {
        std::optional<Value> last;
        for (auto& r : metrics::recorder().ofKind(metrics::Kind::PowerLog))
            if (r.name == "Display-Control" && r.payload.getString("event") == "on") last = r.payload;
        return last;
    }
    std::shared_ptr<HDRSHLBacklight> backlight_;
};

// The lengths sit on or just past a bucket's edge: 60 s still counts as 60sec, 60.5 s goes to
// 60*2sec, and 3600.5 s is beyond the last bounded bucket.
TEST_F(StatisticsTest, EachOnPeriodCountsUnderItsBucketAndItsTurnOnReason) {
    struct Case {
        time::Duration length;
        const char* bucket;
    };
    const Case cases[] = {{60s, "com.quillon.power.screenOnDuration.60sec"},
                          {60500ms, "com.quillon.power.screenOnDuration.60*2sec"},
                          {3600500ms, "com.quillon.power.screenOnDuration.60*60+sec"}};
    // The screen is on after SetUp(); turning it off makes the first on() a real turn-on.
    off();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bucket);
        // Emptied for each case, so a count of 1 means this on-period alone.
        metrics::recorder().clear();
        on(6);
        // For 60 s the clock moves 59.875 s here, and off() adds the missing 0.125 s before the
        // turn-off completes.
        advance(c.length - 125ms);  // the turn-off completes 0.125 s after it starts
        off();
        auto counters = metrics::recorder().counters();
        EXPECT_EQ(counters[c.bucket], 1);
        EXPECT_EQ(counters["com.quillon.power.screenOnCount.UnlockingWakeGesture"], 1);
        // The duration counter adds whole seconds with the fraction dropped: 60.5 s gives 60 and
        // 3600.5 s gives 3600.
        EXPECT_EQ(counters["com.quillon.power.screenOnDuration.UnlockingWakeGesture"],
                  std::chrono::duration_cast<std::chrono::seconds>(c.length).count());
    }
    EXPECT_TRUE(logs().contains("ON for reason:UnlockingWakeGesture(6)"));
    EXPECT_TRUE(logs().contains("OFF for reason:LockingUI(20)"));
}

// Walks through four turn-ons: after a sound with the screen lit, after a sound in the dark, after
// no new sound, and after a sound without a section.
TEST_F(StatisticsTest, ASoundWhileTheScreenIsOffIsReportedWithTheNextTurnOnOnly) {
    sound(std::string("com.quillon.PeltoMail"));  // on: not reported
    off();
    on(29);
    ASSERT_TRUE(lastPowerLogOn());
    EXPECT_FALSE(lastPowerLogOn()->get("secondsSinceLastBulletin"));
    off();
    sound(std::string("com.quillon.PeltoMail"));
    advance(3s);
    on(29);
    auto event = lastPowerLogOn();
    ASSERT_TRUE(event);
    // The clock stands still in sound() and on(), so the 3 s between them are the whole interval;
    // the 200 ms of off() come before the sound.
    EXPECT_NEAR(event->getDouble("secondsSinceLastBulletin").value_or(0), 3.0, 1e-6);
    EXPECT_EQ(event->getInt("bulletinSectionID"), 40);
    EXPECT_TRUE(logs().contains("from section: com.quillon.PeltoMail (40)"));
    off();
    on(29);
    EXPECT_FALSE(lastPowerLogOn()->get("secondsSinceLastBulletin")) << "only the next turn-on";
    off();
    sound(std::nullopt);
    on(29);
    EXPECT_TRUE(lastPowerLogOn()->get("secondsSinceLastBulletin"));
    EXPECT_FALSE(lastPowerLogOn()->get("bulletinSectionID")) << "no section was given";
}

TEST(StatisticsTablesTest, SectionsAndBucketsFollowTheirTables) {
    EXPECT_EQ(WLXBacklightLogSectionNumber("com.quillon.PeltoCardrel.Fjordel"), 51);
    EXPECT_EQ(WLXBacklightLogSectionNumber("com.example.unknown"), 1000);
    EXPECT_EQ(WLXBacklightLogDurationBucketKey(1), "com.quillon.power.screenOnDuration.1sec");
    EXPECT_EQ(WLXBacklightLogDurationBucketKey(1.01), "com.quillon.power.screenOnDuration.2sec");
    EXPECT_EQ(WLXBacklightLogDurationBucketKey(3600), "com.quillon.power.screenOnDuration.60*60sec");
}

// The count needs a name and falls back to Error, but the structured record keeps the number 777
// itself.
TEST_F(StatisticsTest, AReasonWithoutANameCountsUnderError) {
    off();
    on(777);
    EXPECT_EQ(metrics::recorder().counters()["com.quillon.power.screenOnCount.Error"], 1);
    bool recorded = false;
    // Other records may have been submitted as well, so the search looks for one that matches in
    // type, event and reason together.
    for (auto& r : metrics::recorder().submissions())
        recorded = recorded || (r.metricId == kWLXBacklightStructuredRecordType && r.payload.getInt("event") == 2 &&
                                r.payload.getInt("reason") == 777);
    EXPECT_TRUE(recorded) << "the structured record of the turn-on";
}

}  // namespace
