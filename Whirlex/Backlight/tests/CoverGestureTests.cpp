// The cover gesture: what covering the screen does at once, after 150 ms and after a 3 s hold,
// and what stops it.

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXHapticEventLog.h"
#include "Whirlex/Alerts/WLXUISound.h"
#include "Whirlex/Alerts/tests/AlertTestSupport.h"
#include "Whirlex/Backlight/WLXDNDGestureManager.h"
#include "Whirlex/Backlight/WLXUIHIDHandler.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/device/ScreenCover.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace std::chrono_literals;

// A source whose answer the test chooses. It counts the questions, so a test can tell a source
// that said no from one that was not asked; the counter is mutable because the question is a const
// method.
struct Source : WLXDNDSource {
    bool wants = false;
    mutable int asked = 0;
    bool shouldDNDGestureRecognize() const override {
        ++asked;
        return wants;
    }
};

// Stores the manager's state as it is during the callback. The length of the list gives the number
// of recognitions, and its entries show that the state had already changed when the delegate was
// told.
struct Delegate : WLXDNDGestureManagerDelegate {
    std::vector<uint32_t> statesTold;
    void gestureManagerDidRecognizeDNDGesture(WLXDNDGestureManager& m) override { statesTold.push_back(m.gestureState()); }
};

// Runs the gesture manager in the test process on a clock that the test moves: advance() passes
// time and drain() runs what is queued. That is why limits such as 149 ms against 150 ms can be
// checked exactly.
class CoverGestureTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        // The display starts lit, so finding it dark later is the work of the cover.
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        drain();
        gestures = WLXDNDGestureManager::sharedManager();
        // The source says no until a test sets wants, so by default a cover ends in the failed
        // state.
        gestures->addDNDSource(source);
        gestures->setDelegate(delegate);
        for (const char* n : {kWLXDNDGestureStartedRecognitionNotification, kWLXDNDGestureDidRecognizeNotification})
            tokens.push_back(notify::NotificationCenter::defaultCenter().addObserver(
                n, nullptr, [this](const notify::Notification& note) { posted.push_back(note.name); }));
    }
    void TearDown() override {
        // The observers capture this, so they have to go before the fixture does; the notification
        // center is shared and outlives it.
        for (auto& t : tokens) notify::NotificationCenter::defaultCenter().removeObserver(t);
        wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // The cover sensor's notice, as the HID handling posts it.
    void cover(bool covered) {
        // The timestamp is a fixed 7. It does not turn up on recognition: the hold test expects
        // the tick count at which the timer fires.
        notify::NotificationCenter::defaultCenter().post(
            kWLXUIScreenCovered, nullptr,
            plist::Value::dictionary({{kWLXUIScreenCoveredKey, plist::Value(covered)},
                                      {kWLXUIScreenCoveredTimestampKey, plist::Value(uint64_t(7))}}));
    }
    // Looks for the gesture's own assertion by type and name together, so assertions held for
    // other reasons do not count.
    static bool heldAssertion() {
        for (auto& a : device::powerAssertions())
            if (a.type == kWLXDNDGesturePowerAssertionType && a.name == kWLXDNDGesturePowerAssertionName) return true;
        return false;
    }
    static std::string heldAssertionDetails() {
        for (auto& a : device::powerAssertions())
            if (a.type == kWLXDNDGesturePowerAssertionType && a.name == kWLXDNDGesturePowerAssertionName) return a.details;
        return "(none)";
    }

    std::shared_ptr<WLXDNDGestureManager> gestures;
    // The fixture holds these references for the whole test.
    std::shared_ptr<Source> source = std::make_shared<Source>();
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::vector<notify::ObserverToken> tokens;
    std::vector<std::string> posted;
};

TEST_F(CoverGestureTest, CoveringTurnsTheDisplayOffStopsSoundsAndDismissesAlertsAfter150ms) {
    auto manager = WLXAlertManager::sharedInstance();
    auto provider = std::make_shared<testing::TestProvider>();
    manager->registerAlertProvider(provider);
    auto alert = std::make_shared<testing::RecordingAlert>("com.quillon.whirlex.bulletin.alert");
    manager->alertProviderRequestActivate(provider.get(), alert, true);
    drain();
    advance(1s);
    alert->setHasBeenDisplayedWhileBacklightOn(true);
    ASSERT_EQ(manager->alertViewController()->alertViewControllers().size(), 1u);
    auto sound = WLXUISound::initWithSystemSoundID(1016, 0, std::nullopt);
    // The sound has to be playing before the cover, or the later check that nothing plays would
    // prove nothing.
    ASSERT_TRUE(WLXSoundController::sharedInstance()->playSound(sound, nullptr));

    cover(true);
    auto backlight = HDRSHLBacklight::sharedInstance();
    EXPECT_FALSE(backlight->screenOn());
    EXPECT_EQ(backlight->changeReason(), kWLXDNDGestureBacklightReason);
    EXPECT_FALSE(WLXSoundController::sharedInstance()->isPlayingAnySound());
    // 149 ms and then 1 ms reach the 150 ms mark exactly, with the alert still listed just before
    // it. The further second leaves time for the dismissal to run its course before the list is
    // expected to be empty.
    advance(149ms);
    EXPECT_EQ(manager->alertViewController()->alertViewControllers().size(), 1u) << "the alerts wait 150 ms";
    advance(1ms);
    advance(1s);
    EXPECT_TRUE(manager->alertViewController()->alertViewControllers().empty());
    EXPECT_EQ(alert->backlightDismissals, 1);
}

TEST_F(CoverGestureTest, AHeldCoverIsRecognisedOnceAtThreeSecondsWithTheTimersTickCount) {
    source->wants = true;
    cover(true);
    EXPECT_TRUE(gestures->isGestureTimerScheduled());
    EXPECT_TRUE(heldAssertion()) << "the system stays awake while the gesture is recognised";
    EXPECT_EQ(heldAssertionDetails(), "Keeping system awake while recognizing DND gesture")
        << "whoever lists the assertions learns why this one is held";
    EXPECT_TRUE(logs().contains(fmt::format("WLXDNDGesture: Source <Source {}> wants gesture recognition.",
                                            static_cast<const void*>(source.get()))));
    // The whole list is compared, so after the queue has run the start must have been announced
    // exactly once and nothing else with it.
    drain();
    EXPECT_EQ(posted, std::vector<std::string>{kWLXDNDGestureStartedRecognitionNotification});
    advance(2999ms);
    EXPECT_TRUE(delegate->statesTold.empty());
    // Worked out 1 ms before the end of the hold: the present tick count plus 1,000,000 ns turned
    // into ticks. It is the moment the timer fires, and both the haptic entry and the log line
    // must carry it.
    const uint64_t firing = time::ticks() + time::nanosecondsToTicks(1000000, time::timebase());
    advance(1ms);
    EXPECT_EQ(delegate->statesTold, std::vector<uint32_t>{WLXDNDGestureStateRecognized});
    EXPECT_EQ(posted.back(), kWLXDNDGestureDidRecognizeNotification);
    EXPECT_FALSE(heldAssertion()) << "released on recognition";
    auto haptics = WLXHapticEventLog::sharedInstance()->entries();
    ASSERT_FALSE(haptics.empty());
    EXPECT_EQ(haptics.back().event, kWLXDNDGestureHapticEvent);
    EXPECT_EQ(haptics.back().absoluteTime, double(firing));
    EXPECT_TRUE(logs().contains(fmt::format("WLXDNDGesture: DND Gesture recognized! (hidEvent timestamp={})", firing)));

    // Still covered: more reports turn the display off again but recognise nothing new.
    HDRSHLBacklight::sharedInstance()->onForReason(1);
    // The display was lit again just before, so its going dark shows that the repeated report was
    // acted on. The 5 s that follow are longer than a hold, so a restarted timer would have added
    // a second entry to statesTold.
    cover(true);
    advance(5s);
    EXPECT_FALSE(HDRSHLBacklight::sharedInstance()->screenOn());
    EXPECT_EQ(delegate->statesTold.size(), 1u);
    cover(false);
    EXPECT_EQ(gestures->gestureState(), WLXDNDGestureStatePossible);
}

TEST_F(CoverGestureTest, UncoveringBeforeThreeSecondsCancelsTheHoldAndResets) {
    source->wants = true;
    cover(true);
    // Two of the three seconds pass. The 5 s after the uncovering run well beyond the original
    // mark, so a timer left running would have told the delegate.
    advance(2s);
    cover(false);
    EXPECT_EQ(gestures->gestureState(), WLXDNDGestureStatePossible);
    EXPECT_FALSE(gestures->isGestureTimerScheduled());
    EXPECT_FALSE(heldAssertion());
    advance(5s);
    EXPECT_TRUE(delegate->statesTold.empty());
    // The start of recognition was announced and may stand in the list, so only the other
    // notification is looked for.
    EXPECT_EQ(std::find(posted.begin(), posted.end(), kWLXDNDGestureDidRecognizeNotification), posted.end());
}

TEST_F(CoverGestureTest, WhatKeepsTheGestureFromStarting) {
    struct Case {
        const char* what;
        bool sourceWants;
        // No value means the preference is removed, which counts as on: the first row still gets
        // its source asked.
        std::optional<bool> coverToMute;
        uint32_t stateWhileCovered;
        bool sourceAsked;
    };
    // The state separates the rows only together with sourceAsked. In the first, the source is
    // asked, says no and the gesture fails. In the second, the preference stops it before the
    // question, so the state stays possible. In the third it is also possible, but because the
    // hold is still being timed.
    const Case cases[] = {
        {"nothing to silence", false, std::nullopt, WLXDNDGestureStateFailed, true},
        {"cover-to-mute off", true, false, WLXDNDGestureStatePossible, false},
        {"cover-to-mute on", true, true, WLXDNDGestureStatePossible, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The preference is written and synchronised before the cover.
        prefs::UserDefaults shell(wlx::kWLXSPreferencesDomain);
        if (c.coverToMute) shell.setBool(*c.coverToMute, kWLXCoverToMuteKey);
        else shell.removeObject(kWLXCoverToMuteKey);
        shell.synchronize();
        source->wants = c.sourceWants;
        // The rows share one manager, source and display. The count starts again from zero and the
        // display is lit again, because the row before left it dark.
        source->asked = 0;
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        cover(true);
        EXPECT_EQ(gestures->gestureState(), c.stateWhileCovered);
        EXPECT_EQ(source->asked > 0, c.sourceAsked);
        EXPECT_FALSE(HDRSHLBacklight::sharedInstance()->screenOn()) << "the display goes off whatever the gesture does";
        advance(4s);
        // After 4 s the hold is over. Row one gives 0 because the source does not want it, row two
        // 0 because the preference is off, and row three 1.
        EXPECT_EQ(delegate->statesTold.size(), c.sourceWants && c.coverToMute.value_or(true) ? 1u : 0u);
        // Uncovering brings the failed state of the first row back to possible, so the next row
        // starts afresh.
        cover(false);
        EXPECT_EQ(gestures->gestureState(), WLXDNDGestureStatePossible);
        delegate->statesTold.clear();
    }
    EXPECT_TRUE(logs().contains("WLXDNDGesture: DND Gesture: cover-to-mute not enabled"));
    EXPECT_TRUE(logs().contains("WLXDNDGesture: Attempted to recognize but failing because no source wanted recognition"));
}

// Sources are asked in the order they were added. The fixture's own comes first and says no, the
// second says yes, and the third is left alone.
TEST_F(CoverGestureTest, TheFirstSourceThatWantsItStartsRecognitionAndAGoneSourceDropsOut) {
    auto second = std::make_shared<Source>();
    second->wants = true;
    auto third = std::make_shared<Source>();
    third->wants = true;
    gestures->addDNDSource(second);
    gestures->addDNDSource(third);
    {
        // The test's only reference to this source ends with the block, while it is still
        // registered. The cover that follows has to cope with that.
        auto gone = std::make_shared<Source>();
        gone->wants = true;
        gestures->addDNDSource(gone);
    }
    cover(true);
    EXPECT_EQ(source->asked, 1);
    EXPECT_EQ(second->asked, 1);
    EXPECT_EQ(third->asked, 0) << "asking stops at the first yes";
    EXPECT_TRUE(gestures->isGestureTimerScheduled());
}

// The palm on the device's screen-cover sensor, through the shell's HID handling, is the gesture:
// the display goes off at once and the delegate is told after a 3 s hold.
TEST_F(CoverGestureTest, ThePalmOnTheCoverSensorDrivesTheGesture) {
    // Called for its effect: the handler must be there before the sensor changes, as it turns the
    // sensor's report into the notice that cover() posts by hand in the other tests.
    WLXUIHIDHandler::sharedInstance();
    source->wants = true;
    ASSERT_TRUE(device::setScreenCovered(true));
    // The sensor's report arrives through the queue, so nothing is checked until it has run.
    drain();
    EXPECT_TRUE(gestures->isScreenCovered());
    EXPECT_FALSE(HDRSHLBacklight::sharedInstance()->screenOn());
    EXPECT_TRUE(gestures->isGestureTimerScheduled());
    advance(3s);
    EXPECT_EQ(delegate->statesTold, std::vector<uint32_t>{WLXDNDGestureStateRecognized});
    ASSERT_TRUE(device::setScreenCovered(false));
    drain();
    EXPECT_FALSE(gestures->isScreenCovered());
    EXPECT_EQ(gestures->gestureState(), WLXDNDGestureStatePossible);
    EXPECT_TRUE(logs().contains("Large body contact detected - screen covered"));
    EXPECT_TRUE(logs().contains("WLXDNDGesture: DND Gesture: screen uncovered."));
}

}  // namespace
}  // namespace whirlex
