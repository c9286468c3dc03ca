// The cellular fallback watcher on the manual clock: the activity state and its timing, running
// apps, the metrics-test bit, the debounced Wi-Fi switch and primary interface, advice levels and
// the state text.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/SystemConfigPreferences.h"
#include "kestros/qpc/Api.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Cellular/NETCellularFallbackWatcher.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

namespace {

using kestros::plist::Value;
using namespace std::chrono_literals;
namespace notify = kestros::notify;

// Keeps the event codes in arrival order, so a test can compare the whole sequence and catch a
// repeated or extra event as well as a missing one.
struct RecordingHandler : NETCellularFallbackWatcherDelegate {
    std::vector<int32_t> events;
    void handleInterestingFallbackNetworkEvent(int32_t event) override { events.push_back(event); }
};

// Reads a notification's published state through a registration of its own, cancelled before
// returning. The state belongs to the name and not to the token, so it can be read after the token
// that set it is gone. The result starts at 0, so a refused registration also reads as 0; only the
// expectation on the status tells the two apart.
uint64_t stateOf(const char* name) {
    int token = -1;
    EXPECT_EQ(notify::notify_register_check(name, &token), notify::NOTIFY_STATUS_OK);
    uint64_t state = 0;
    notify::notify_get_state(token, &state);
    notify::notify_cancel(token);
    return state;
}

class FallbackWatcherTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // By the syslog convention a mask of 0 only asks for the current one. It is saved before
        // the level changes, so that TearDown can put it back.
        previousMask_ = kestros::log::setlogmask(0);
        trelvo_log_set_level(7, false);
    }
    // The shared watcher outlives a single test unless it is discarded here. It goes first, and
    // the queue is drained while the device environment is still up; the base class is torn down
    // last.
    void TearDown() override {
        NETCellularFallbackWatcher::resetSharedWatcherForTests();
        drain();
        trelvo_log_set_level(6, false);
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }
    // Gives the shared watcher with a fresh recording handler, after the work queued by creation
    // has run. The neighbours are set before sharedWatcher() is called. A test that wants a
    // second, new watcher has to reset the shared one first, or it gets the same instance back.
    std::shared_ptr<NETCellularFallbackWatcher> create() {
        NETCellularFallbackWatcher::Neighbours n;
        // Reads the member at the time of each call, so a test changes the primary interface by
        // assigning `primary` and then calling handleInterfaceChangeArray().
        n.currentPrimaryInterface = [this] { return primary; };
        NETCellularFallbackWatcher::setNeighbours(n);
        auto w = NETCellularFallbackWatcher::sharedWatcher();
        handler = std::make_shared<RecordingHandler>();
        w->registerFallbackWatcherHandler(handler);
        drain();
        return w;
    }
    uint64_t activity() { return stateOf(kCellularFallbackActivityNotification); }

    // Empty means that there is no primary interface. The second member of the struct is 1 for
    // Wi-Fi and 2 for cellular.
    std::optional<NETFallbackPrimaryInterface> primary;
    std::shared_ptr<RecordingHandler> handler;
    int previousMask_ = 0;
};

// Follows the activity state up and down: it rises about 500 ms after the first connect and falls
// about 5 s after the last cancel, so short gaps between connections do not make it flicker.
TEST_F(FallbackWatcherTest, ARunningAppWithTwoFallbackConnections) {
    auto w = create();
    EXPECT_EQ(NETCellularFallbackWatcher::sharedWatcher(), w);
    w->handleApplicationStateChangeForBundleID("com.example.maps", 8);
    w->handleFallbackConnectionConnectedForBundleID("com.example.maps", "maps");
    w->handleFallbackConnectionConnectedForBundleID("com.example.maps", "maps");
    advance(400ms);
    EXPECT_EQ(activity(), 0u);
    advance(200ms);
    EXPECT_EQ(activity(), 1u) << "about 500 ms after the first connect";
    EXPECT_TRUE(logs().contains("posting RNF notification of fallback activity"));
    // One of the two connections is still open, so the count for the app goes from 2 to 1 and no
    // clearing may start, even after 10 s.
    w->handleFallbackConnectionCancelledForBundleID("com.example.maps", "maps");
    advance(10s);
    EXPECT_EQ(activity(), 1u);
    w->handleFallbackConnectionCancelledForBundleID("com.example.maps", "maps");
    // The clearing delay is bracketed: at 4.9 s the state still stands, at 5.1 s it is gone.
    advance(4900ms);
    EXPECT_EQ(activity(), 1u);
    advance(200ms);
    EXPECT_EQ(activity(), 0u) << "about 5 s after the last cancel";
    EXPECT_EQ(w->totalFallbackConnectionCount(), 0);
}

TEST_F(FallbackWatcherTest, AnAppThatIsNotRunningSetsNothingUntilItComesToTheForeground) {
    auto w = create();
    w->handleFallbackConnectionConnectedForBundleID("com.example.mail", "mail");
    // The post does take place, but it finds 0 before and 0 after and only logs that. The
    // connection stays counted for later.
    advance(10s);
    EXPECT_EQ(activity(), 0u);
    EXPECT_TRUE(logs().contains("won't post notification (old state = 0, new state = 0)"));
    // No new connect is needed here: the app becomes a running one, and the connection counted
    // earlier is enough to raise the state.
    w->handleApplicationStateChangeForBundleID("com.example.mail", 32);
    advance(1s);
    EXPECT_EQ(activity(), 1u);
    // The connection is still open, but state 2 takes the app off the running ones, which clears
    // the activity as a cancel would. Six seconds outlast the 5 s delay.
    w->handleApplicationStateChangeForBundleID("com.example.mail", 2);
    advance(6s);
    EXPECT_EQ(activity(), 0u);
    EXPECT_TRUE(logs().contains("com.example.mail moved to state LDApplicationStateBackgroundTaskSuspended"));
}

TEST_F(FallbackWatcherTest, ANullBundleAndACancelWithoutAConnectChangeNothing) {
    auto w = create();
    w->handleFallbackConnectionConnectedForBundleID(nullptr, "proc");
    EXPECT_EQ(w->totalFallbackConnectionCount(), 0);
    EXPECT_TRUE(logs().contains("called with null bundleID"));
    // A cancel without a counted connect must not take the total to -1; the next connect would
    // then bring it to 0 instead of 1.
    w->handleFallbackConnectionCancelledForBundleID("", "proc");  // the same connection, cancelled
    EXPECT_EQ(w->totalFallbackConnectionCount(), 0);
    // The total still counts the open connection, so the app coming to the foreground is heard.
    w->handleFallbackConnectionConnectedForBundleID("com.example.mail", "mail");
    EXPECT_EQ(w->totalFallbackConnectionCount(), 1);
    w->handleApplicationStateChangeForBundleID("com.example.mail", 8);
    advance(1s);
    EXPECT_EQ(activity(), 1u);
}

// The bit is derived from the device identifier, so the answer is set before the watcher is
// created. The test does not fix which side this device falls on: it only asks that the published
// state agrees with the getter and that one of the two log lines appears.
TEST_F(FallbackWatcherTest, TheMetricsTestBitIsPublishedOnceAndTheIdentifierIsNotLogged) {
    kestros::device::setAnswerForTests("UniqueDeviceID", Value(std::string("00112233445566778899aabbccddeeff00112233")));
    auto w = create();
    EXPECT_EQ(stateOf(kCellularFallbackMetricsTestingNotification), w->shouldFallbackInMetricsTesting() ? 1u : 0u);
    EXPECT_TRUE(logs().contains("this device will fall back") || logs().contains("this device will not fall back"));
    EXPECT_FALSE(logs().contains("00112233445566778899aabbccddeeff00112233"));
    kestros::device::clearAnswersForTests();
}

// An even split of 200 devices gives about 100, with a standard deviation near 7. The accepted
// range, 61 to 139, is wide enough for uneven hashing but fails if nearly all devices land on one
// side.
TEST_F(FallbackWatcherTest, DevicesSplitAboutEvenly) {
    int falling = 0;
    for (int i = 0; i < 200; ++i) {
        // Without the reset, create() would return the watcher of the previous round, with the
        // decision made for the previous identifier.
        NETCellularFallbackWatcher::resetSharedWatcherForTests();
        kestros::device::setAnswerForTests("UniqueDeviceID", Value("device-" + std::to_string(i)));
        falling += create()->shouldFallbackInMetricsTesting() ? 1 : 0;
    }
    kestros::device::clearAnswersForTests();
    EXPECT_GT(falling, 60);
    EXPECT_LT(falling, 140);
}

// Two values in quick succession lead to one action about 1 s later, taken on the last one.
// Turning on is only logged; turning off also sends event 1.
TEST_F(FallbackWatcherTest, WiFiSwitchDebounceActsOnTheLastValue) {
    auto w = create();
    struct Case {
        std::vector<bool> values;
        std::vector<int32_t> events;
        const char* logged;
    };
    for (const Case& c : {Case{{false, true}, {}, "Wi-Fi is TURNED ON"},
                          Case{{true, false}, {1}, "Wi-Fi is TURNED OFF"},
                          Case{{false}, {1}, "Wi-Fi is TURNED OFF"}}) {
        // One watcher serves all the cases, so what the previous case recorded has to go first.
        handler->events.clear();
        logs().clear();
        for (bool v : c.values) w->handleWiFiPreferencesChanged(v);
        // 900 ms is still inside the delay and 1100 ms is past it, so the action falls between the
        // two.
        advance(900ms);
        EXPECT_TRUE(handler->events.empty());
        advance(200ms);
        EXPECT_EQ(handler->events, c.events);
        EXPECT_EQ(logs().count("Wi-Fi is TURNED"), 1u);
        EXPECT_TRUE(logs().contains(c.logged));
    }
}

TEST_F(FallbackWatcherTest, TheWiFiPreferencesFileDrivesTheSwitch) {
    auto w = create();
    auto writer = kestros::prefs::SCPreferences::create("test", "com.quillon.wifi.plist");
    writer->setValue("AllowEnable", Value(int64_t{0}));
    ASSERT_TRUE(writer->commitChanges());
    // The commit reaches the watcher through the queue, so the drain has to come before the clock
    // moves; only then does the 1 s debounce start to count.
    drain();
    advance(1100ms);
    EXPECT_EQ(handler->events, (std::vector<int32_t>{1}));
}

TEST_F(FallbackWatcherTest, PrimaryFromWiFiToCellularSendsEventTwoOnce) {
    auto w = create();
    primary = NETFallbackPrimaryInterface{"en0", 1};
    w->handleInterfaceChangeArray();
    // From none to Wi-Fi is a change too, but only the step from Wi-Fi to cellular sends an event.
    // This wait also lets Wi-Fi be stored as the current primary.
    advance(600ms);
    EXPECT_TRUE(handler->events.empty());
    primary = NETFallbackPrimaryInterface{"pdp_ip0", 2};
    w->handleInterfaceChangeArray();
    // The second call falls within the delay of the first, and the two together must give a single
    // event 2.
    w->handleInterfaceChangeArray();
    advance(600ms);
    EXPECT_EQ(handler->events, (std::vector<int32_t>{2}));
    EXPECT_TRUE(logs().contains("Current primary WiFi, new primary Cellular"));
    // The stored primary is now cellular, so a further change report compares cellular with
    // cellular and sends nothing.
    w->handleInterfaceChangeArray();
    advance(600ms);
    EXPECT_EQ(handler->events, (std::vector<int32_t>{2}));

    NETCellularFallbackWatcher::resetSharedWatcherForTests();
    // The new watcher has to start from no primary interface, so the member is emptied before
    // create(). The handler is new as well, so its event list is empty again.
    primary.reset();
    w = create();
    primary = NETFallbackPrimaryInterface{"pdp_ip0", 2};
    w->handleInterfaceChangeArray();
    advance(600ms);
    EXPECT_TRUE(handler->events.empty()) << "from none to cellular sends nothing";

    // Wi-Fi, then none, then cellular: the none in between is stored, so nothing is sent.
    primary = NETFallbackPrimaryInterface{"en0", 1};
    w->handleInterfaceChangeArray();
    advance(600ms);
    primary.reset();
    w->handleInterfaceChangeArray();
    advance(600ms);
    primary = NETFallbackPrimaryInterface{"pdp_ip0", 2};
    w->handleInterfaceChangeArray();
    advance(600ms);
    EXPECT_TRUE(handler->events.empty()) << "Wi-Fi, none, cellular sends nothing";
}

TEST_F(FallbackWatcherTest, AdviceLevelsMapToEvents) {
    auto w = create();
    auto second = std::make_shared<RecordingHandler>();
    w->registerFallbackWatcherHandler(second);
    // Levels 0, 1 and 2 give events 3, 4 and 5. Level 7 is logged as unknown and sends nothing,
    // which is why four calls leave three events.
    for (uint32_t level : {0u, 1u, 2u, 7u}) w->handleWiFiAlternateNetworkAdviceLevelChanged(nullptr, level);
    // There is no drain or clock step before this check: advice goes to the handlers within the
    // call, unlike the debounced Wi-Fi and interface changes.
    EXPECT_EQ(handler->events, (std::vector<int32_t>{3, 4, 5}));
    EXPECT_EQ(second->events, handler->events);
    EXPECT_TRUE(logs().contains("new advice: Unknown advice level (7)"));
    w->unregisterFallbackWatcherHandler(second);
    w->handleWiFiAlternateNetworkAdviceLevelChanged(nullptr, 0);
    EXPECT_EQ(second->events.size(), 3u);
}

TEST_F(FallbackWatcherTest, TheWatcherHearsTheQualityManagersAdvice) {
    auto w = create();
    auto quality = NETQualityManager::sharedManager();
    ASSERT_NE(quality, nullptr);
    quality->notifyOfWiFiAlternateNetworkAdviceLevelChanged(2);
    EXPECT_EQ(handler->events, (std::vector<int32_t>{5})) << "registered as the quality manager's handler when made";

    NETCellularFallbackWatcher::resetSharedWatcherForTests();
    // Level 1 would add event 4 to the list if the discarded watcher still listened, so the size
    // staying at 1 shows that it does not.
    quality->notifyOfWiFiAlternateNetworkAdviceLevelChanged(1);
    EXPECT_EQ(handler->events.size(), 1u) << "a discarded watcher is no longer a handler";
}

TEST_F(FallbackWatcherTest, StateTextAndSelfCheck) {
    auto w = create();
    w->handleApplicationStateChangeForBundleID("com.example.a", 8);
    w->handleApplicationStateChangeForBundleID("com.example.b", 4);
    // The same app is reported twice, and the running list must still name it once.
    w->handleApplicationStateChangeForBundleID("com.example.b", 4);
    w->handleFallbackConnectionConnectedForBundleID("com.example.a", "a");
    // This app never becomes a running one. It counts in the total and in the map, but the
    // activity line says yes because of com.example.a alone.
    w->handleFallbackConnectionConnectedForBundleID("com.example.c", "c");
    advance(1s);
    EXPECT_EQ(w->privateDescription(),
              "-- NETCellularFallbackWatcher --\n"
              "\t Total fallback connection count:     2\n"
              "\t Running apps:                        [com.example.a, com.example.b]\n"
              "\t Running apps have fallback activity: yes\n"
              "\t Application to fallback count map:   {com.example.a : 1com.example.c : 1}\n"
              "\t A/B metrics testing:                 0\n"
              "\t Fallback enabled in metrics testing: " +
                  std::to_string(w->shouldFallbackInMetricsTesting() ? 1 : 0) + "\n");
    // These 21 come on top of com.example.a and com.example.b, so 23 apps are running when the
    // next connect is made.
    for (int i = 0; i < 21; ++i) w->handleApplicationStateChangeForBundleID(("app" + std::to_string(i)).c_str(), 8);
    w->handleFallbackConnectionConnectedForBundleID("app0", "p");
    EXPECT_TRUE(logs().contains("self-check failed due to high number of running bundle IDs"));
}

TEST_F(FallbackWatcherTest, EdgesOfTheStateNamesTheIdentifierTheSettingAndTheSelfCheck) {
    // Kept outside the call because the name for an unknown state is built at run time and the
    // returned pointer may lead into this string.
    std::string scratch;
    EXPECT_STREQ(NETCellularFallbackWatcher::applicationStateName(99, scratch), "Unknown state (99)");

    // An identifier of the wrong type, an integer here, counts as invalid, and the device then
    // does not fall back.
    kestros::device::setAnswerForTests("UniqueDeviceID", Value(int64_t{7}));
    auto settings = kestros::qpc::qpc_dictionary_create();
    kestros::qpc::qpc_dictionary_set_bool(settings, "tcp_connect_fallback_metrics_testing", true);
    meshold_settings_changed(settings, 1);
    auto w = create();
    EXPECT_TRUE(logs().contains("UDID invalid"));
    EXPECT_FALSE(w->shouldFallbackInMetricsTesting());
    EXPECT_NE(w->privateDescription().find("\t A/B metrics testing:                 1\n"), std::string::npos);
    // Settings are shared by the whole process; an empty dictionary puts this one back to its
    // default for the tests that follow.
    meshold_settings_changed(kestros::qpc::qpc_dictionary_create(), 2);

    // Each app opens one connection, so the map grows by one entry a turn. At 50 entries the
    // self-check still passes, and the next one makes it fail.
    for (int i = 0; i < 50; ++i) w->handleFallbackConnectionConnectedForBundleID(("app" + std::to_string(i)).c_str(), "p");
    EXPECT_FALSE(logs().contains("self-check failed due to high number of fallback usage map"));
    w->handleFallbackConnectionConnectedForBundleID("app50", "p");
    EXPECT_TRUE(logs().contains("self-check failed due to high number of fallback usage map")) << "at 51 entries";
    kestros::device::clearAnswersForTests();
}

TEST_F(FallbackWatcherTest, AStaleActivityStateLeftByAnEarlierRunIsClearedAtCreation) {
    // Sets the state as a previous process would have left it, with no watcher present. Cancelling
    // the token leaves the value in place, as the check before create() confirms.
    int token = -1;
    ASSERT_EQ(notify::notify_register_check(kCellularFallbackActivityNotification, &token), notify::NOTIFY_STATUS_OK);
    notify::notify_set_state(token, 1);
    notify::notify_cancel(token);
    ASSERT_EQ(activity(), 1u);
    create();
    advance(600ms);
    EXPECT_EQ(activity(), 0u) << "no running app has fallback activity";
}

// A preferences callback for another context, or none, leaves the switch alone.
TEST_F(FallbackWatcherTest, OnlyTheWiFiContextsPreferencesCallbackCounts) {
    auto w = create();
    char other[] = "Cellular";
    w->handleWiFiPreferencesCallback(other);
    w->handleWiFiPreferencesCallback(nullptr);
    // Longer than the 1 s debounce, so silence here means that no action was even scheduled.
    advance(1100ms);
    EXPECT_TRUE(handler->events.empty());
    EXPECT_FALSE(logs().contains("Wi-Fi is TURNED"));
    char wifi[] = "WiFi";  // the same name in another buffer
    w->handleWiFiPreferencesCallback(wifi);
    advance(1100ms);
    EXPECT_EQ(handler->events, (std::vector<int32_t>{1})) << "no \"AllowEnable\" reads as off";
    EXPECT_TRUE(logs().contains("Wi-Fi is TURNED OFF"));
}

// The activity notification that cannot be registered is tried again at the next post.
TEST_F(FallbackWatcherTest, ARefusedActivityRegistrationIsTriedAgainAtTheNextPost) {
    // Reading activity() before the first post would itself be the next registration of this name
    // and use up the refusal, so the test looks at the log first and at the state only at the end.
    notify::failNextRegistrationForTests(kCellularFallbackActivityNotification, 2);
    auto w = create();
    advance(600ms);
    EXPECT_TRUE(logs().contains("postCellularFallbackActivityNotification notify_register_check for "
                                "com.quillon.meshold.cellular_fallback_activity failed"));
    w->handleApplicationStateChangeForBundleID("com.example.maps", 8);
    w->handleFallbackConnectionConnectedForBundleID("com.example.maps", "maps");
    advance(600ms);
    EXPECT_EQ(activity(), 1u);
    EXPECT_TRUE(logs().contains("posting RNF notification of fallback activity"));
}

// The metrics-test bit that cannot be registered is not published: the state stays unset.
TEST_F(FallbackWatcherTest, ARefusedMetricsTestRegistrationPublishesNothing) {
    std::shared_ptr<NETCellularFallbackWatcher> w;
    // Searches for a device that falls back. For any other device the state would be 0 even after
    // a successful registration, and the last check would prove nothing. With an even split, 64
    // tries without a hit are practically impossible.
    for (int i = 0; i < 64; ++i) {
        NETCellularFallbackWatcher::resetSharedWatcherForTests();
        // The logs are cleared and the refusal is set up anew in each round, so what is checked
        // after the loop comes from the watcher that was kept.
        logs().clear();
        kestros::device::setAnswerForTests("UniqueDeviceID", Value("device-" + std::to_string(i)));
        notify::failNextRegistrationForTests(kCellularFallbackMetricsTestingNotification, 2);
        w = create();
        if (w->shouldFallbackInMetricsTesting()) break;
    }
    kestros::device::clearAnswersForTests();
    ASSERT_TRUE(w->shouldFallbackInMetricsTesting()) << "a device that falls back";
    EXPECT_TRUE(logs().contains("notify_register_check for com.quillon.meshold.cellular_fallback_enabled_in_metrics_testing "
                                "failed"));
    EXPECT_EQ(stateOf(kCellularFallbackMetricsTestingNotification), 0u);
}

}  // namespace
