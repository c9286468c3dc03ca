// The backlight controller: its on/off sequences as the panel and the observers see them, its
// assertions, the automatic screen-off through the idle monitor, idle sleep, minimum brightness,
// stealth and tethered demo modes and the preferences behind them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLUserIdleMonitor.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DisplayBacklight.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/device/UserEventTimer.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/scene/ShellEventObserver.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"

namespace {

using namespace kestros;
using namespace std::chrono_literals;
using Kind = device::DisplayRequest::Kind;

// Writes each notice as one line of text, so a test can compare a whole sequence with a list of
// strings. A recorder named "f1:" that hears of an off for reason 20 adds "f1:will off 20"; the
// fixture's own recorder has an empty name and adds "will off 20".
struct Recorder : HDRSHLBacklightObserver {
    explicit Recorder(std::string name = {}) : name(std::move(name)) {}
    void backlightWillBeOnForReason(HDRSHLBacklight&, bool on, uint32_t reason) override {
        seen->push_back(fmt::format("{}will {} {}", name, on ? "on" : "off", reason));
        // Runs after the line is recorded and while the controller is still in the middle of its
        // pass over the observers, so a test can change the observer list at that moment.
        if (onWill) onWill();
    }
    void backlightDidTurnOnForReason(HDRSHLBacklight&, bool on, uint32_t reason) override {
        seen->push_back(fmt::format("{}did {} {}", name, on ? "on" : "off", reason));
    }
    std::string name;
    // Held by shared pointer so that several recorders can be pointed at one log; only then does
    // the log show the order between observers and not just within one.
    std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
    std::function<void()> onWill;
};

class BacklightTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kBacklight);
    }
    void TearDown() override {
        // The fixture gives up its reference before the base class tears down, so the controller
        // is not kept alive by the test beyond that point.
        backlight_.reset();
        DeviceTest::TearDown();
    }
    // The controller as the shell makes it: the idle monitor first.
    void start() {
        HDRSHLUserIdleMonitor::sharedInstance();
        backlight_ = HDRSHLBacklight::sharedInstance();
        recorder_ = std::make_shared<Recorder>();
        backlight_->addObserver(recorder_);
        drain();
    }
    // Started, with the start-up hold over and the screen off.
    void startOff() {
        start();
        // Long enough to pass the 5 s start-up hold and short of the 20 s at which an untouched
        // start goes dark, so the off below is a real change.
        advance(6s);
        backlight_->offForReason(20);
        // Reason 20 completes 125 ms after the call, so after a second "did off 20" has been
        // reported and the panel is blanked. Only then are the notices and requests cleared, which
        // leaves a test with just what it causes itself.
        advance(1s);
        recorder_->seen->clear();
        device::clearDisplayRequestsForTests();
    }
    // Refers to the log of the current recorder. start() makes a new recorder, so a reference kept
    // from before a second start() no longer belongs to the one that is listening.
    std::vector<std::string>& seen() { return *recorder_->seen; }
    // Copies the requests of one kind in the order they were made, so back() is the newest.
    // Callers that use back() need at least one match, as it is undefined on an empty vector.
    static std::vector<device::DisplayRequest> requestsOf(Kind kind) {
        std::vector<device::DisplayRequest> out;
        for (auto& r : device::displayRequests())
            if (r.kind == kind) out.push_back(r);
        return out;
    }
    // Only stores the value. Tests either call this before start(), which reads the preferences,
    // or follow it with a change notice.
    static void setSystemPref(const char* key, const plist::Value& value) {
        prefs::UserDefaults("com.quillon.system.prefs").setObject(value, key);
    }
    std::shared_ptr<HDRSHLBacklight> backlight_;
    std::shared_ptr<Recorder> recorder_;
};

TEST_F(BacklightTest, StartUpAsksProximityModeFourThenLightsForReason42AndIdlesOffTwentySecondsLater) {
    start();
    auto requests = device::displayRequests();
    // An ASSERT, because the checks below index the first four requests. Later requests are left
    // open; the order of these four is what matters, with the brightness factor restored before
    // the panel is unblanked.
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0].kind, Kind::ProximityMode);
    EXPECT_EQ(requests[0].value, 4);
    EXPECT_EQ(requests[1].kind, Kind::WillUnblank);
    EXPECT_EQ(requests[2].kind, Kind::BacklightFactor);
    EXPECT_EQ(requests[2].value, 1.0);
    EXPECT_EQ(requests[3].kind, Kind::SetBlanked);
    EXPECT_EQ(requests[3].value, 0);
    EXPECT_TRUE(backlight_->screenOn());
    EXPECT_FALSE(backlight_->screenBlanked());
    EXPECT_EQ(backlight_->changeReason(), 42u);
    EXPECT_TRUE(backlight_->hasAssertionForReason(43));

    // 5 s of start-up hold, then the 15 s post-interaction delay.
    advance(19900ms);
    EXPECT_TRUE(backlight_->screenOn());
    advance(200ms);
    EXPECT_FALSE(backlight_->screenOn());
    EXPECT_EQ(backlight_->changeReason(), HDRSHLBacklight::kReasonIdleScreenOff);
    // screenOn() turns false as soon as the turn-off begins, while screenBlanked() and the "did
    // off" notice follow when it completes, hence the extra second.
    advance(1s);
    EXPECT_TRUE(backlight_->screenBlanked());
    EXPECT_EQ(seen().back(), "did off 2");
}

TEST_F(BacklightTest, TurningOffFadesAndCompletesAfterTheFadeExceptForTheCoverGesture) {
    struct Case {
        uint32_t reason;
        double fade;
        time::Duration completion;
    };
    // Completion comes 25 ms after the end of the fade: 0 + 25 = 25 ms for reason 21 and 100 + 25
    // = 125 ms for reason 20.
    for (const Case& c : {Case{21, 0.0, 25ms}, Case{20, 0.1, 125ms}}) {
        SCOPED_TRACE(c.reason);
        start();
        backlight_->offForReason(c.reason);
        auto factors = requestsOf(Kind::BacklightFactor);
        ASSERT_FALSE(factors.empty());
        EXPECT_EQ(factors.back().value, 0);
        EXPECT_NEAR(factors.back().fadeSeconds, c.fade, 1e-6);
        EXPECT_EQ(seen().back(), fmt::format("will off {}", c.reason));
        // Stops 1 ms short, at 24 ms or 124 ms, so that the next millisecond shows the completion
        // at its exact time.
        advance(c.completion - 1ms);
        EXPECT_FALSE(backlight_->screenBlanked());
        advance(1ms);
        EXPECT_EQ(seen().back(), fmt::format("did off {}", c.reason));
        EXPECT_TRUE(backlight_->screenBlanked());
        EXPECT_TRUE(device::displayState().blanked);
        EXPECT_EQ(device::displayState().brightnessRestores, 1u);
        // Turning off moves proximity detection to mode 5; the start-up asks for mode 4.
        EXPECT_EQ(device::displayState().proximityDetectionMode, 5);
        // The next case needs a controller that starts up anew, so the fixture's reference goes
        // first and then the singletons.
        backlight_.reset();
        kestros::resetSingletonsForTests();
    }
}

TEST_F(BacklightTest, OtherProgramsHearEachDimAndUndimOfTheScreen) {
    // Starts with the screen off, so the first event expected is an Undimmed.
    startOff();
    std::vector<scene::ShellEvent> events;
    scene::ShellEventObserver observer;
    ASSERT_TRUE(observer.start(nullptr, [&](scene::ShellEvent e) { events.push_back(e); }));
    observer.observe(scene::ShellEvent::Dimmed);
    observer.observe(scene::ShellEvent::Undimmed);

    backlight_->onForReason(2);
    drain();
    EXPECT_FALSE(scene::isScreenDimmed());
    // Off and on again before the fade is over: both are events.
    backlight_->offForReason(20);
    // Read straight after the call, without a drain or any time passing: the dimmed state changes
    // when the turn-off begins, not when its fade ends.
    EXPECT_TRUE(scene::isScreenDimmed());
    backlight_->onForReason(2);
    advance(1s);
    backlight_->offForReason(20);
    advance(1s);
    // A repeated off is no change and no event.
    backlight_->offForReason(20);
    drain();
    using E = scene::ShellEvent;
    // The off that was interrupted still counts here as a Dimmed and Undimmed pair. Backlight
    // observers see less of it: they get "will off" but no "did off" when the screen comes on
    // again before completion.
    EXPECT_EQ(events, (std::vector<E>{E::Undimmed, E::Dimmed, E::Undimmed, E::Dimmed}));
    EXPECT_TRUE(scene::isScreenDimmed());
}

TEST_F(BacklightTest, OnAgainBeforeTheTurnOffCompletesNeverReportsOffNorBlanks) {
    start();
    recorder_->seen->clear();
    backlight_->offForReason(20);
    // Within the 125 ms that a turn-off for reason 20 takes. The second that follows the turn-on
    // goes well past that moment, so a completion that was still pending would blank the screen
    // and add a "did off 20" to the list.
    advance(50ms);
    backlight_->onForReason(4);
    advance(1s);
    EXPECT_EQ(seen(), (std::vector<std::string>{"will off 20", "will on 4", "did on 4"}));
    EXPECT_FALSE(device::displayState().blanked);
    EXPECT_FALSE(backlight_->screenBlanked());
}

TEST_F(BacklightTest, AnotherBlankingAssertionHoldsTheDidTurnOnNoticeUntilItIsReleased) {
    startOff();
    backlight_->takeBlankingAssertionReason(10, false, 1.5, nullptr);
    backlight_->onForReason(6);
    drain();
    // The "will" notice goes out at once, but the panel stays blanked and the "did" notice stays
    // pending while reason 10 is held. Releasing it does both, and the notice still carries reason
    // 6 of the original turn-on.
    EXPECT_EQ(seen(), (std::vector<std::string>{"will on 6"}));
    EXPECT_TRUE(device::displayState().blanked);
    EXPECT_TRUE(backlight_->didChangeNotificationPending());
    backlight_->releaseAssertionReason(10);
    drain();
    EXPECT_EQ(seen().back(), "did on 6");
    EXPECT_FALSE(device::displayState().blanked);
}

TEST_F(BacklightTest, TakingAHeldReasonAgainOnlyRestartsItsTimeOutAndOneReleaseEndsIt) {
    start();
    // With the start-up hold still running, its end would change the number of screen-on
    // assertions in the middle of the test and spoil the comparisons with count.
    advance(6s);  // past the start-up hold
    int first = 0, second = 0;
    backlight_->takeScreenOnAssertionReason(53, true, 10, [&] { ++first; });
    const int32_t count = backlight_->screenOnAssertions();
    advance(5s);
    // Taken again 5 s in, the assertion now ends at 5 + 20 = 25 s instead of 10 s. It is still
    // held at 15 s and gone at 26 s. The number of assertions does not rise, and the callback
    // passed here is dropped in favour of the first.
    backlight_->takeScreenOnAssertionReason(53, false, 20, [&] { ++second; });
    EXPECT_EQ(backlight_->screenOnAssertions(), count);
    advance(10s);
    EXPECT_TRUE(backlight_->hasAssertionForReason(53)) << "the new time-out counts from the second take";
    advance(11s);
    EXPECT_FALSE(backlight_->hasAssertionForReason(53));
    EXPECT_EQ(first, 1) << "the first take's callback is kept";
    EXPECT_EQ(second, 0);

    backlight_->takeScreenOnAssertionReason(53, true, 10, nullptr);
    // Takes of one reason are not counted, so the single release below ends both. As count was
    // read while 53 was held, the result is count - 1.
    backlight_->takeScreenOnAssertionReason(53, true, 10, nullptr);
    backlight_->releaseAssertionReason(53);
    EXPECT_FALSE(backlight_->hasAssertionForReason(53));
    EXPECT_EQ(backlight_->screenOnAssertions(), count - 1);
}

TEST_F(BacklightTest, ATimedOutAssertionIsReleasedBeforeItsCallbackWhichMayTakeItAgain) {
    start();
    int calls = 0;
    std::function<void()> again;
    again = [&] {
        ++calls;
        EXPECT_FALSE(backlight_->hasAssertionForReason(46)) << "released first";
        // Takes the reason again on the first call only, which gives two time-outs, at 2 s and 4
        // s. The order of release and callback matters here: with the reason still held, this take
        // would merely restart its time-out and the release that followed would end it.
        if (calls == 1) backlight_->takeScreenOnAssertionReason(46, false, 2, again);
    };
    backlight_->takeScreenOnAssertionReason(46, false, 2, again);
    advance(2s);
    EXPECT_TRUE(backlight_->hasAssertionForReason(46));
    advance(2s);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(backlight_->hasAssertionForReason(46));
}

TEST_F(BacklightTest, ReleasingTheLastScreenOnAssertionRestartsTheIdleCount) {
    start();
    // A time-out of 0 means the assertion does not end by itself; it is still in force after the
    // 60 s below.
    backlight_->takeScreenOnAssertionReason(5, true, 0, nullptr);
    advance(60s);
    EXPECT_TRUE(backlight_->screenOn()) << "the idle count is off while an assertion is held";
    backlight_->releaseAssertionReason(5);
    EXPECT_TRUE(backlight_->screenOn()) << "a release never turns the screen off itself";
    // The 15 s count begins at the release, not at the last input or the start, both of which lie
    // more than 60 s back. The screen is on 14.9 s after the release and off at 15.1 s.
    advance(14900ms);
    EXPECT_TRUE(backlight_->screenOn());
    advance(200ms);
    EXPECT_FALSE(backlight_->screenOn());
}

TEST_F(BacklightTest, AfterTurningOnTheScreenStaysOnlyPiSecondsUntilTheWearersFirstInput) {
    startOff();
    backlight_->onForReason(6);
    // The minimum idle reason is about 3.14 s, so the screen is on at 3 s and off at 3.2 s.
    advance(3s);
    EXPECT_TRUE(backlight_->screenOn());
    advance(200ms);
    EXPECT_FALSE(backlight_->screenOn()) << "without input only the minimum idle reason is left";

    backlight_->onForReason(6);
    advance(1s);
    // Must come before the 3.14 s are over. It brings back the 15 s reason, and as the largest
    // reason decides, the short one no longer matters.
    device::HIDNoteUserEvent();  // the wearer touches: the post-interaction delay is back
    EXPECT_TRUE(logs().contains("user activity - idle timeout now 15s"));
    // The second input, 10 s after the first, starts the 15 s again. Without that the screen would
    // go off 5 s later, well before the check at 14.9 s.
    advance(10s);
    device::HIDNoteUserEvent();
    advance(14900ms);
    EXPECT_TRUE(backlight_->screenOn()) << "15 s after the last input";
    advance(200ms);
    EXPECT_FALSE(backlight_->screenOn());
}

TEST_F(BacklightTest, TheLargestIdleReasonOfAnyComponentCounts) {
    start();
    advance(6s);
    backlight_->offWhenIdleForReason("WLXUIBacklightOffReason", 30);
    // A new reason keeps the count that has already run, so the count is restarted to make the 30
    // s begin here: on at 29 s, off at 31 s. The controller's own 15 s reason is the smaller one
    // and has no effect.
    backlight_->restartIdleTimer();
    advance(29s);
    EXPECT_TRUE(backlight_->screenOn());
    advance(2s);
    EXPECT_FALSE(backlight_->screenOn());
}

TEST_F(BacklightTest, ObserverPassesTellFirstObserversFirstAndSkipRemovedOrGoneOnes) {
    start();
    // All recorders below share this one log, including the unnamed recorder that start() added
    // before them.
    auto log = recorder_->seen;
    log->clear();
    auto make = [&](const char* name) {
        auto r = std::make_shared<Recorder>(name);
        r->seen = log;
        return r;
    };
    auto normal = make("n:"), first = make("f1:"), later = make("f2:"), removed = make("x:"), twice = make("t:");
    auto gone = make("g:");
    backlight_->addObserver(normal);
    backlight_->addFirstObserver(first);
    backlight_->addFirstObserver(later);
    backlight_->addObserver(removed);
    backlight_->addObserver(twice);
    backlight_->addObserver(twice);
    backlight_->addObserver(gone);
    // The controller does not keep its observers alive; one that has been destroyed is passed
    // over, and "g:" is missing from the list below.
    gone.reset();
    // Removes an observer from within the pass, before its turn has come. It must not be called
    // any more, and those after it must still get their notice.
    normal->onWill = [&] { backlight_->removeObserver(removed.get()); };
    backlight_->offForReason(20);
    // Each first observer goes in front of the earlier ones, so f2 precedes f1; the others follow
    // in the order they were added. An observer added twice is told twice.
    EXPECT_EQ(*log, (std::vector<std::string>{"f2:will off 20", "f1:will off 20", "will off 20", "n:will off 20",
                                              "t:will off 20", "t:will off 20"}));
    log->clear();
    // One removal takes out both entries of an observer that was added twice, so no "t:" is left
    // in the second pass.
    backlight_->removeObserver(twice.get());
    normal->onWill = nullptr;
    backlight_->notifyBacklightDidTurnOn(true, 7);
    EXPECT_EQ(*log, (std::vector<std::string>{"f2:did on 7", "f1:did on 7", "did on 7", "n:did on 7"}));
}

TEST_F(BacklightTest, RepeatingTheFactorAndTheGuardsOfOnAndOffChangeNothing) {
    start();
    recorder_->seen->clear();
    backlight_->onForReason(4);  // on already
    drain();
    EXPECT_TRUE(seen().empty());
    backlight_->offForReason(20);
    advance(1s);
    recorder_->seen->clear();
    backlight_->offForReason(20);  // off already
    backlight_->setStealthMode(true);
    backlight_->onForReason(4);  // stealth
    drain();
    EXPECT_TRUE(seen().empty());
    EXPECT_FALSE(backlight_->screenOn());
    EXPECT_TRUE(prefs::UserDefaults("com.quillon.system.prefs").boolForKey("StealthMode"));
    // A forcing screen-on assertion lights the screen even in stealth mode.
    backlight_->takeScreenOnAssertionReason(39, true, 20, nullptr);
    // The second argument, true, is what forces the screen on here; the plain onForReason(4) above
    // was refused in the same mode.
    EXPECT_TRUE(backlight_->screenOn());
    // Leaving stealth mode asks for the screen with reason 31 (on already: nothing more).
    backlight_->setStealthMode(false);
    // Still 39 and not 31, which shows that a turn-on request for a screen that is on does not
    // even replace the reason.
    EXPECT_EQ(backlight_->changeReason(), 39u);
}

TEST_F(BacklightTest, StealthModeTurnsAnOnScreenOffWithReason30) {
    start();
    backlight_->setStealthMode(true);
    EXPECT_FALSE(backlight_->screenOn());
    EXPECT_EQ(backlight_->changeReason(), 30u);
    advance(1s);
    backlight_->setStealthMode(false);
    EXPECT_TRUE(backlight_->screenOn());
    EXPECT_EQ(backlight_->changeReason(), 31u);
}

TEST_F(BacklightTest, MinimumBrightnessIsTheLargestHeldAndZeroWithoutHolds) {
    start();
    backlight_->takeMinimumBrightnessAssertion("a", 50);
    // The larger hold wins whatever the order: 50 and 80 give 80, releasing 80 falls back to 50,
    // and releasing that gives 0.
    backlight_->takeMinimumBrightnessAssertion("b", 80);
    drain();
    EXPECT_FLOAT_EQ(device::displayState().minimumNits, 80);
    backlight_->releaseMinimumBrightnessAssertion("b");
    drain();
    EXPECT_FLOAT_EQ(device::displayState().minimumNits, 50);
    EXPECT_NEAR(requestsOf(Kind::MinimumBrightness).back().fadeSeconds, 1.0, 1e-6);
    backlight_->releaseMinimumBrightnessAssertion("a");
    drain();
    EXPECT_FLOAT_EQ(device::displayState().minimumNits, 0);
    // Counts the requests before the extra release, since a repeated request for 0 would leave the
    // minimum itself unchanged and go unnoticed.
    const auto before = requestsOf(Kind::MinimumBrightness).size();
    backlight_->releaseMinimumBrightnessAssertion("a");  // not held: no request
    drain();
    EXPECT_EQ(requestsOf(Kind::MinimumBrightness).size(), before);
}

TEST_F(BacklightTest, TheSystemStaysAwakeWhileTheScreenIsOnAndTwoSecondsAfter) {
    start();
    EXPECT_TRUE(device::isPowerAssertionHeld(device::kPowerAssertionNoIdleSleep));
    backlight_->offForReason(20);
    // The assertion that keeps the system awake goes 2 s after the turn-off: held at 1.9 s,
    // released at 2.1 s.
    advance(1900ms);
    EXPECT_TRUE(device::isPowerAssertionHeld(device::kPowerAssertionNoIdleSleep));
    advance(200ms);
    EXPECT_FALSE(device::isPowerAssertionHeld(device::kPowerAssertionNoIdleSleep));
    // On again within the 2 s: the pending release is cancelled.
    backlight_->onForReason(4);
    backlight_->offForReason(20);
    advance(1s);
    backlight_->onForReason(4);
    // The pending release was due 1 s after this turn-on, so a release that had not been cancelled
    // would have run by now.
    advance(5s);
    EXPECT_TRUE(device::isPowerAssertionHeld(device::kPowerAssertionNoIdleSleep));
}

TEST_F(BacklightTest, AutoScreenOffPreferencesSetTheDelayAndHoldAssertion44) {
    struct Case {
        const char* key;
        plist::Value value;
        double delay;
        bool disabled;
    };
    // A negative number or DisableAutoDim switches automatic screen-off off and leaves the delay
    // at its default of 15 s. A value of the wrong type, such as the text "ten", is ignored and
    // also leaves 15 s, but with automatic screen-off still working.
    const Case cases[] = {
        {"AutoScreenOffSeconds", plist::Value::real(-1), 15.0, true},
        {"AutoScreenOffSeconds", plist::Value::real(30), 30.0, false},
        {"AutoScreenOffSeconds", plist::Value("ten"), 15.0, false},
        {"DisableAutoDim", plist::Value(true), 15.0, true},
        {"LDAutoDimTime", plist::Value::real(-1), 15.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Stored before start(), since the checks right after it expect the value to have been
        // read during start-up.
        setSystemPref(c.key, c.value);
        start();
        EXPECT_DOUBLE_EQ(backlight_->interactionScreenOffDelay(), c.delay);
        EXPECT_EQ(backlight_->hasAssertionForReason(44), c.disabled);
        EXPECT_EQ(backlight_->autoOffDisabled(), c.disabled);
        // Back to a positive value: assertion 44 goes at the next re-read.
        prefs::UserDefaults("com.quillon.system.prefs").removeObject(c.key);
        // Removing the key changes only the store; this notice makes the controller read it again
        // and let go of assertion 44.
        ASSERT_TRUE(notify::DistributedCenter::defaultCenter().post("com.quillon.system.prefs.changed"));
        drain();
        EXPECT_FALSE(backlight_->hasAssertionForReason(44));
        backlight_.reset();
        kestros::resetSingletonsForTests();
    }
}

TEST_F(BacklightTest, AutoOffDisabledKeepsTheScreenOnForEver) {
    setSystemPref("AutoScreenOffSeconds", plist::Value::real(-1));
    start();
    // Far beyond the 20 s after which an untouched start would otherwise go dark.
    advance(1h);
    EXPECT_TRUE(backlight_->screenOn());
}

TEST_F(BacklightTest, TetheredDemoModeBlanksWithABlackWindowAndIdlesAfter120Seconds) {
    startOff();
    EXPECT_TRUE(device::displayState().blanked);
    prefs::UserDefaults("com.quillon.demo-settings").setBool(true, "EnablePeltoTetheredDemoMode");
    backlight_->loadPreferences();
    EXPECT_FALSE(device::displayState().blanked) << "the panel stays lit behind the black window";
    auto window = backlight_->blackBlankingWindow();
    // An ASSERT, because the window is dereferenced below.
    ASSERT_TRUE(window);
    EXPECT_EQ(window->level(), 4998);
    EXPECT_TRUE(window->isKeyWindow());
    // Turning on in demo mode removes the window; the idle reason of 120 s applies.
    backlight_->onForReason(4);
    drain();
    EXPECT_FALSE(backlight_->blackBlankingWindow());
    // Until the first input after a turn-on only the short minimum idle reason applies, so without
    // this event the screen would go off after about 3 s and not after 120 s.
    device::HIDNoteUserEvent();
    advance(119s);
    EXPECT_TRUE(backlight_->screenOn());
    advance(2s);
    EXPECT_FALSE(backlight_->screenOn());
    // Turning off in demo mode makes no factor request; the window comes back 8 ms later.
    EXPECT_EQ(requestsOf(Kind::BacklightFactor).back().value, 1.0);
    // The screen went off at 120 s, about a second ago, so the 8 ms have passed.
    EXPECT_TRUE(backlight_->blackBlankingWindow());

    prefs::UserDefaults("com.quillon.demo-settings").setBool(false, "EnablePeltoTetheredDemoMode");
    backlight_->loadPreferences();
    EXPECT_FALSE(backlight_->blackBlankingWindow());
    // The screen was logically off behind the window, so leaving demo mode has to blank the panel
    // for real once the window is gone.
    EXPECT_TRUE(device::displayState().blanked);
}

TEST_F(BacklightTest, UnknownReasonsAreNamedErrorAndUnknownReleasesAndTicklesOnlyLog) {
    EXPECT_EQ(HDRSHLBacklightChangedReasonName(1000), "AssertionUnknown");
    EXPECT_EQ(HDRSHLBacklightChangedReasonName(53), "LanguageChangeFromSetupApp");
    EXPECT_EQ(HDRSHLBacklightChangedReasonName(54), "Error");
    EXPECT_TRUE(logs().contains("BacklightChangedReason not found for 54"));
    start();
    backlight_->releaseAssertionReason(77);
    backlight_->tickleAssertionTimeout(78);
    // Time-out 0 makes an assertion that exists but has no time to restart, which is a different
    // message from the one for reason 78, which is not held at all.
    backlight_->takeScreenOnAssertionReason(79, false, 0, nullptr);
    backlight_->tickleAssertionTimeout(79);
    EXPECT_TRUE(logs().contains("HDRSHLBacklight releaseAssertionReason:77 does not exist"));
    EXPECT_TRUE(logs().contains("HDRSHLBacklight tickleAssertionTimeout:78 does not exist"));
    EXPECT_TRUE(logs().contains("HDRSHLBacklight tickleAssertionTimeout:79 has non-positive timeout(0.00)"));
}

TEST_F(BacklightTest, ScreenOnAssertionsArePowerLoggedWithTheirState) {
    start();
    // Drops the entries made during start-up, so that the list of states begins with this test's
    // own take.
    metrics::recorder().clear();
    backlight_->takeScreenOnAssertionReason(39, true, 20, nullptr);
    backlight_->tickleAssertionTimeout(39);
    backlight_->releaseAssertionReason(39);
    backlight_->takeBlankingAssertionReason(10, false, 1.5, nullptr);  // blanking: not logged
    std::vector<std::string> states;
    for (auto& r : metrics::recorder().ofKind(metrics::Kind::PowerLog)) {
        if (r.name != "BacklightAssertion" || r.payload.getInt("reasonNumber") != 39) continue;
        states.push_back(r.payload.getString("state").value_or(""));
        EXPECT_EQ(r.category, "42");
        EXPECT_EQ(r.payload.getString("reason"), "UnlockingCommandLineTool");
        EXPECT_EQ(r.payload.getDouble("timeout"), 20.0);
        EXPECT_EQ(r.payload.getBool("preventsGestures"), false);
        EXPECT_TRUE(r.payload.getString("uuid").value_or("").starts_with("WhirlexInternal(0x"));
    }
    EXPECT_EQ(states, (std::vector<std::string>{"taken", "tickled", "released"}));
}

TEST_F(BacklightTest, TheWakeDurationIsPushedASecondAfterTheTurnOn) {
    startOff();
    HDRSHLStartWakeDurationTimer("wakeGestureMS");
    advance(40ms);
    // Ignored while the first measurement runs: neither its name nor its start time replaces the
    // earlier one.
    HDRSHLStartWakeDurationTimer("button");  // one measurement at a time
    advance(30ms);
    backlight_->onForReason(6);
    drain();
    EXPECT_TRUE(metrics::recorder().distributions().empty());
    advance(1s);
    auto d = metrics::recorder().distributions();
    ASSERT_EQ(d.count("com.quillon.HandrosSystemShell.wakeDuration.wakeGestureMS"), 1u);
    // 40 + 30 = 70 ms, from the first start to the turn-on. The second of delay before the push is
    // not part of the value, and the ignored start would have given 30.
    EXPECT_EQ(d["com.quillon.HandrosSystemShell.wakeDuration.wakeGestureMS"], std::vector<double>{70});
}

}  // namespace

namespace {

TEST_F(BacklightTest, ThePreferencesAreReadAgainOnEachOfTheirChangeNotices) {
    struct Case {
        const char* name;
        std::function<void()> post;
    };
    // Each case is a different way for the notice to arrive. The last posts nothing itself:
    // writing to the managed configuration domain is enough to make the controller read the system
    // preferences again.
    const Case cases[] = {
        {"auto screen-off seconds", [] { notify::notify_post("com.quillon.Whirlex.autoScreenOffSecondsDidChange"); }},
        {"system preferences (named)", [] { notify::notify_post("com.quillon.system.prefs.changed"); }},
        {"tethered demo (distributed)",
         [] { (void)notify::DistributedCenter::defaultCenter().post("com.quillon.demo-settings.EnablePeltoTetheredDemoMode"); }},
        {"managed configuration",
         [] { prefs::UserDefaults("com.quillon.managedconfiguration").setBool(true, "allowSomething"); }},
    };
    start();
    // Starts away from the default of 15 s and grows by 5 s with each case (20, 25, 30, 35), so a
    // notice that is not heard leaves the previous delay in place and fails the check.
    double seconds = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSystemPref("AutoScreenOffSeconds", plist::Value::real(seconds));
        drain();
        c.post();
        drain();
        EXPECT_DOUBLE_EQ(backlight_->interactionScreenOffDelay(), seconds);
        seconds += 5;
    }
}

}  // namespace
