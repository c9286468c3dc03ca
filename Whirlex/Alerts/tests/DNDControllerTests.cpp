// Do not disturb: the board's quiet mode announced once per change, the status bar's item, the
// sound policy, the cover gesture's ringer mute and the emergency mute's one override.

#include <gtest/gtest.h>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertPlayerLogger.h"
#include "Whirlex/Alerts/WLXDNDController.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/StatusBarServer.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

namespace postrel = kestros::postrel;
namespace notify = kestros::notify;
using Interval = postrel::PSTBehaviorOverrideEffectiveInterval;

// Each test makes the controller itself through start(), so observers, defaults, demo mode and
// board contents can be in place before the controller first looks at them.
class DNDControllerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The tests read the controller's messages through logs(), so its log category has to be
        // turned on.
        kestros::wlx::WLXLoggingSetMaskForTests(kestros::wlx::WLXLogCategory::kDND);
    }
    // The drain delivers the board's first report, which is itself announced. Without it a test's
    // first counts would depend on when that report arrived.
    std::shared_ptr<WLXDNDController> start() {
        auto dnd = WLXDNDController::sharedInstance();
        drain();
        return dnd;
    }
    // Goes through the board as a real change would; by the time this returns the controller has
    // heard of it.
    void setBoardQuiet(bool quiet) {
        postrel::PSTBehaviorOverrideBoard::shared().setManualQuietMode(quiet);
        drain();
    }
    // Does not drain, so a test can post twice before the controller handles either.
    static void postEmergencyMute() { notify::notify_post(kWLXDNDEmergencyMuteNotification); }
    std::vector<postrel::PSTBehaviorOverride> boardOverrides() { return postrel::PSTBehaviorOverrideBoard::shared().behaviorOverrides(); }
};

TEST_F(DNDControllerTest, AnnouncesTheFirstReportAndThenOnlyChangesWithTheStatusBarItem) {
    int posts = 0;
    // Added before the controller exists; added later it would miss the announcement of the first
    // report.
    auto token = notify::NotificationCenter::defaultCenter().addObserver(kWLXDNDChangedNotification, nullptr,
                                                                         [&](const notify::Notification&) { ++posts; });
    auto dnd = start();
    EXPECT_EQ(posts, 1) << "the first report is announced although quiet mode is off";
    EXPECT_FALSE(dnd->doNotDisturbActive());
    EXPECT_FALSE(kestros::ui::StatusBarServer::shared().isItemAdded(1));

    setBoardQuiet(true);
    EXPECT_TRUE(dnd->doNotDisturbActive());
    EXPECT_EQ(posts, 2);
    EXPECT_TRUE(kestros::ui::StatusBarServer::shared().isItemAdded(1));
    EXPECT_TRUE(logs().contains("Note Do Not Disturb status changed to Active"));

    // Hands the controller a report by hand that repeats the active state. The count stays at 2,
    // so the comparison with the remembered state is made in the controller.
    dnd->observerNoteAlertBehaviorOverridesChanged(*dnd->observer(), true);
    drain();
    EXPECT_EQ(posts, 2) << "the same state again is not announced";

    setBoardQuiet(false);
    EXPECT_EQ(posts, 3);
    EXPECT_FALSE(kestros::ui::StatusBarServer::shared().isItemAdded(1));
    EXPECT_EQ(dnd->observer()->observerFeed(), 270u);
    // The block counts into a local variable, so it must not outlive this test.
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(DNDControllerTest, SilencesAlertsWhileQuietUnlessTheBulletinMayBypass) {
    auto dnd = start();
    // Only the addresses of these two integers matter. The queries below compare pointers and
    // never read through them, and nothing else may treat them as real items.
    int a = 0, b = 0;  // stand for two bulletin alert items
    const auto* bypassing = reinterpret_cast<const WLXBulletinAlertItem*>(&a);
    const auto* plain = reinterpret_cast<const WLXBulletinAlertItem*>(&b);
    WLXDNDController::setBulletinOverrideQuery([bypassing](const WLXBulletinAlertItem& i) { return &i == bypassing; });
    // Supplies the identifier that appears in the log, here "bulletin-b" for the item that may not
    // bypass.
    WLXDNDController::setBulletinIdentifierQuery(
        [bypassing](const WLXBulletinAlertItem& i) { return std::string(&i == bypassing ? "bulletin-a" : "bulletin-b"); });
    // 17 is what the controller answers when sound is allowed and 0 when it is silenced. Quiet
    // mode alone silences, with or without an item, and just the bypassing item gets 17 back.
    struct Case {
        bool quiet;
        const WLXBulletinAlertItem* item;
        unsigned expected;
    } cases[] = {
        {false, nullptr, 17}, {false, plain, 17}, {true, nullptr, 0}, {true, plain, 0}, {true, bypassing, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.quiet << " " << (c.item == bypassing));
        setBoardQuiet(c.quiet);
        // A null item selects the overload that takes a name alone, the path of alerts that have
        // no bulletin.
        EXPECT_EQ(c.item ? dnd->allowedAudioFeedbackForAlertName("alert", c.item) : dnd->allowedAudioFeedbackForAlertName("alert"),
                  c.expected);
    }
    EXPECT_TRUE(logs().contains("DND is active. No sound/haptic for alert:alert"));
    EXPECT_TRUE(logs().contains("DND is active. No sound/haptic for bulletin alert bulletin-b"));
    EXPECT_TRUE(logs().contains("shouldBypassDND=YES"));
    // The query is set on the class and not on the instance, and its lambda holds the address of a
    // local variable, so it is taken out before the test ends.
    WLXDNDController::setBulletinOverrideQuery(nullptr);
}

TEST_F(DNDControllerTest, TheEmergencyMuteLengthComesFromTheDefaultsOrIsAnHour) {
    // No stored value, zero and a negative one all fall back to 3600 s; a positive one such as 90
    // is used as it stands.
    struct Case {
        std::optional<double> stored;
        double expected;
    } cases[] = {{std::nullopt, 3600}, {0, 3600}, {-5, 3600}, {90, 90}};
    for (const auto& c : cases) {
        // -999 in a failure message marks the row with nothing stored.
        SCOPED_TRACE(c.stored ? *c.stored : -999);
        auto& defaults = kestros::prefs::UserDefaults::standard();
        if (c.stored) defaults.setObject(kestros::plist::Value(*c.stored), kWLXEmergencyMuteTimeoutKey);
        else defaults.removeObject(kWLXEmergencyMuteTimeoutKey);
        // The next start() then makes a new controller that meets this row's default, and the mute
        // of the row before is gone, so one override is expected each time.
        kestros::resetSingletonsForTests();
        auto dnd = start();
        EXPECT_EQ(dnd->emergencyMuteTimeOut(), c.expected);
        // Taken before the post and compared exactly below: the mute starts at the moment it is
        // handled, and draining does not move the clock.
        double now = kestros::time::absoluteTime();
        postEmergencyMute();
        drain();
        auto overrides = boardOverrides();
        ASSERT_EQ(overrides.size(), 1u);
        EXPECT_EQ(overrides[0].overrideType, 1);
        EXPECT_EQ(overrides[0].mode, 3);
        ASSERT_EQ(overrides[0].effectiveIntervals.size(), 1u);
        EXPECT_EQ(overrides[0].effectiveIntervals[0].startDate, now);
        EXPECT_EQ(overrides[0].effectiveIntervals[0].length, c.expected);
        EXPECT_EQ(postrel::PSTBehaviorOverrideBoard::shared().lastSource(), 0);
    }
}

TEST_F(DNDControllerTest, ASecondEmergencyMuteReplacesTheFirstAndIsRememberedAcrossARestart) {
    auto dnd = start();
    // Both posts wait until the drain, so two mutes are handled in direct succession.
    postEmergencyMute();
    postEmergencyMute();
    drain();
    EXPECT_TRUE(logs().contains("Scheduling emergency mute for kernix notification"));
    EXPECT_TRUE(logs().contains("Scheduling emergency mute timer for "));
    auto overrides = boardOverrides();
    ASSERT_EQ(overrides.size(), 1u) << "the second mute replaces the first";
    auto id = dnd->emergencyMuteIntervalID();
    ASSERT_TRUE(id);
    EXPECT_EQ(overrides[0].effectiveIntervals.at(0).identifier, id->string());
    // The identifier is also written to the defaults; that is what lets a later controller
    // recognise the override as its own.
    EXPECT_EQ(kestros::prefs::UserDefaults::standard().stringForKey(kWLXEmergencyMuteIntervalIDKey), id->string());
    EXPECT_TRUE(dnd->doNotDisturbActive()) << "the board reports the override's quiet mode back";
    // Each of the two requests gives its own feedback sound, even though only one override
    // remains.
    EXPECT_TRUE(WLXAlertPlayerLogger::sharedInstance()->playedSounds().size() >= 2);

    // A new controller (the shell started again) finds its override by the stored identifier.
    auto kept = overrides;
    // The board's contents were copied first, since the reset clears them too. They are put back
    // before start(), so the new controller finds the old override on the board and its identifier
    // in the defaults.
    kestros::resetSingletonsForTests();
    postrel::PSTBehaviorOverrideBoard::shared().setBehaviorOverrides(kept, 0);
    dnd = start();
    EXPECT_EQ(dnd->emergencyMuteIntervalID(), id);
    dnd->scheduleEmergencyMute();
    drain();
    overrides = boardOverrides();
    ASSERT_EQ(overrides.size(), 1u);
    // The override left from before the restart was replaced and not joined by a second one, and
    // the replacement has a new identifier.
    EXPECT_NE(overrides[0].effectiveIntervals.at(0).identifier, id->string());
}

// Relative to now, the "old" period ran from -100 to -50 s and has ended, while "soon" runs from
// +100 to +150 s and must stay. The scheduled one has no end to compare and stays too.
TEST_F(DNDControllerTest, AnEmergencyMuteClearsOutEndedPeriodsButKeepsOtherKinds) {
    double now = kestros::time::absoluteTime();
    postrel::PSTBehaviorOverride ended{1, 3, {Interval::fixedPeriod(now - 100, 50, "old")}};
    postrel::PSTBehaviorOverride coming{1, 3, {Interval::fixedPeriod(now + 100, 50, "soon")}};
    postrel::PSTBehaviorOverride scheduled{1, 3, {Interval::scheduled("bedtime")}};
    postrel::PSTBehaviorOverride empty{1, 3, {}};
    postrel::PSTBehaviorOverrideBoard::shared().setBehaviorOverrides({ended, coming, scheduled, empty}, 1);
    auto dnd = start();
    dnd->scheduleEmergencyMuteWithTimeout(60);
    drain();
    auto overrides = boardOverrides();
    std::vector<std::string> ids;
    // Overrides without intervals are skipped, as they have no first identifier to read; whether
    // the empty one stays on the board is left open.
    for (auto& o : overrides)
        if (!o.effectiveIntervals.empty()) ids.push_back(o.effectiveIntervals[0].identifier);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], "soon");
    EXPECT_EQ(ids[1], "bedtime");
    // What was kept holds its order and the new mute comes last.
    EXPECT_EQ(ids[2], dnd->emergencyMuteIntervalID()->string());
}

TEST_F(DNDControllerTest, ANonPositiveMuteLengthIsRefusedAndLogged) {
    auto dnd = start();
    // Zero is refused as well as a negative length, and the refusal leaves neither an override on
    // the board nor an identifier behind.
    for (double t : {0.0, -1.0}) {
        dnd->enableEmergencyMuteWithTimeout(t);
        drain();
    }
    EXPECT_TRUE(boardOverrides().empty());
    EXPECT_TRUE(logs().contains("Temporary DND timeout 0.000000 is invalid"));
    EXPECT_TRUE(logs().contains("Temporary DND timeout -1.000000 is invalid"));
    EXPECT_FALSE(dnd->emergencyMuteIntervalID());
}

TEST_F(DNDControllerTest, TheCoverGestureMutesTheRingerAndNudges) {
    int ringer = -1;
    // This token serves to set and read the state kept under the notification's name; it starts at
    // 1, so that muting to 0 is a visible change.
    ASSERT_EQ(notify::notify_register_check(kWLXRingerStateNotification, &ringer), notify::NOTIFY_STATUS_OK);
    notify::notify_set_state(ringer, 1);
    int posted = 0;
    int watch = -1;
    // A second registration counts the posts. It delivers on the main queue, so the drain below is
    // what runs it.
    notify::notify_register_dispatch(kWLXRingerStateNotification, &watch, kestros::dispatch::Queue::main(), [&](int) { ++posted; });
    auto dnd = start();
    ASSERT_TRUE(dnd->isGestureDelegate());
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXDNDGestureDidRecognizeNotification);
    drain();
    // Starts at a value that is neither ringer state, so a failed read cannot pass for a muted
    // ringer.
    uint64_t state = 9;
    notify::notify_get_state(ringer, &state);
    EXPECT_EQ(state, 0u) << "the ringer is muted";
    // Setting the state alone would tell nobody; listeners learn of the mute from this one post.
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(WLXAlertPlayerLogger::sharedInstance()->playedSounds(), std::vector<uint32_t>{1410});
    EXPECT_EQ(kestros::metrics::recorder().counters()[kWLXDNDGestureStatisticKey], 1);
    EXPECT_TRUE(logs().contains("Cover gesture detected. Muting audio."));
    // Ends the delivery into the local counter before it goes out of scope.
    notify::notify_cancel(watch);
    notify::notify_cancel(ringer);
}

TEST_F(DNDControllerTest, InStoreDemoModeTheCoverGestureIsNotFollowed) {
    // Set before start(), because the controller takes up the gesture, or leaves it, as it is
    // made.
    WLXStoreDemoSupport::sharedInstance()->setIsRunningInDemoMode(true);
    auto dnd = start();
    EXPECT_FALSE(dnd->isGestureDelegate());
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXDNDGestureDidRecognizeNotification);
    drain();
    EXPECT_TRUE(WLXAlertPlayerLogger::sharedInstance()->playedSounds().empty());
    // The demo flag lives in a shared object, so it is put back for whatever runs next.
    WLXStoreDemoSupport::sharedInstance()->setIsRunningInDemoMode(false);
}

}  // namespace
}  // namespace whirlex
