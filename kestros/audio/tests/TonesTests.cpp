/*
 * Checks the recording of played tones and the alerts that combine a tone with a vibration.
 * startTone() records a start and hands out the handle that stopTone() needs; a ToneAlert first
 * resolves its names, then plays, and shows up in both the tone and the vibration recordings.
 * Those recordings are shared state, so the fixtures empty them before a test reads them by index.
 * Lengths are measured on the test clock, which the tests move with advance().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "kestros/audio/ToneLibrary.h"
#include "kestros/audio/Tones.h"
#include "kestros/audio/Vibration.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::audio::ToneKind;
using kestros::audio::TonePlay;

class TonesTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::audio::clearRecordedTones();
    }
};

TEST_F(TonesTest, EachPlayIsRecordedAndOnlyAPlayStillSoundingStops) {
    TonePlay alert;
    alert.kind = ToneKind::ToneAlert;
    alert.alertType = 2;
    alert.toneIdentifier = "tone.example.chime";
    auto handle = kestros::audio::startTone(alert);
    EXPECT_NE(handle, 0u);
    advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(kestros::audio::stopTone(handle));
    EXPECT_FALSE(kestros::audio::stopTone(handle)) << "already stopped";
    // A handle that no start in this test returned is refused like one already stopped.
    EXPECT_FALSE(kestros::audio::stopTone(handle + 41)) << "never started";
    auto events = kestros::audio::recordedTones();
    // One start and three stops leave two events, since the two refused stops record nothing.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].start);
    EXPECT_FALSE(events[1].start);
    EXPECT_EQ(events[1].toneIdentifier, "tone.example.chime") << "the stop names what it stopped";
    EXPECT_EQ(events[1].monotonicNanoseconds - events[0].monotonicNanoseconds, 300000000);
}

// Two threads each start and stop 50 tones, so the recording must hold 100 starts and 100 stops. A
// lost update, or a handle given out twice, would show as a wrong count or a failed stop.
TEST_F(TonesTest, PlaysFromSeveralThreadsAreAllRecordedAndEachStopsOnce) {
    auto play = [] {
        for (int i = 0; i < 50; ++i) {
            TonePlay p;
            p.toneIdentifier = "tone.example.tick";
            auto h = kestros::audio::startTone(p);
            EXPECT_TRUE(kestros::audio::stopTone(h));
        }
    };
    std::thread a(play), b(play);
    // Both threads are joined before the recording is read, so the counts are final.
    a.join();
    b.join();
    auto events = kestros::audio::recordedTones();
    EXPECT_EQ(events.size(), 200u);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const TonePlay& e) { return e.start; }), 100);
}

}  // namespace

namespace {

using kestros::audio::ToneAlert;

class ToneAlertTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::audio::clearRecordedTones();
        kestros::audio::clearRecordedVibrations();
    }
};

// A tone left out means the default of the type, but a named tone that cannot be resolved is
// dropped without falling back to it: type 16 with no names gives "default.16", while type 3 with
// the path gives no tone and keeps its vibration. An alert is made as long as one of the two
// remains.
TEST_F(ToneAlertTest, AnAlertKeepsOnlyTheTonesAndVibrationsTheLibraryCanResolve) {
    struct Case {
        const char* name;
        int32_t type;
        std::optional<std::string> account, tone, vibration;
        bool made;
        std::optional<std::string> resolvedTone, resolvedVibration;
    } cases[] = {
        {"both named", 3, {}, "tone.example.bell", "vibration.system.pulse", true, "tone.example.bell", "vibration.system.pulse"},
        {"the type's tone", 16, {}, {}, {}, true, "default.16", {}},
        {"an unknown vibration is dropped", 3, {}, "tone.example.bell", "vibe.example.unknown", true, "tone.example.bell", {}},
        {"an invalid tone leaves the vibration", 3, {}, "../../etc/passwd", "vibration.system.alert", true, {}, "vibration.system.alert"},
        {"nothing left to play", 3, {}, "", "vibe.example.unknown", false, {}, {}},
        {"a type the library does not know", 0, {}, {}, {}, false, {}, {}},
        {"an account's alert", 4, "account-555", {}, {}, true, "default.4", {}},
        {"an account of an unknown type", 99, "account-555", {}, {}, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With an account the other overload is used, and the tone and vibration columns are not
        // passed at all.
        auto alert = c.account ? ToneAlert::initWithType(c.type, *c.account) : ToneAlert::initWithType(c.type, c.tone, c.vibration);
        ASSERT_EQ(bool(alert), c.made);
        // A refused alert has nothing further to compare; that the refusal was expected has just
        // been checked.
        if (!alert) continue;
        EXPECT_EQ(alert->toneIdentifier(), c.resolvedTone);
        EXPECT_EQ(alert->vibrationIdentifier(), c.resolvedVibration);
        EXPECT_EQ(alert->accountIdentifier(), c.account);
    }
}

// The identifier's pattern lasts 500 ms and gives the alert its length: still playing at 499 ms,
// over at 500 ms with one completion.
TEST_F(ToneAlertTest, APlayVibratesByItsIdentifierAndEndsByItselfUnlessStopped) {
    int completed = 0;
    auto alert = ToneAlert::initWithType(3, std::string("tone.example.bell"), std::string("vibration.system.pulse"));
    ASSERT_TRUE(alert);
    ASSERT_TRUE(alert->playWithCompletionHandler([&] { ++completed; }, nullptr));
    EXPECT_FALSE(alert->playWithCompletionHandler(nullptr, nullptr)) << "already playing";
    auto vibrations = kestros::audio::recordedVibrations();
    ASSERT_EQ(vibrations.size(), 1u);
    EXPECT_EQ(vibrations[0].pattern, *kestros::audio::vibrationPatternForIdentifier("vibration.system.pulse"));
    advance(std::chrono::milliseconds(499));
    EXPECT_TRUE(alert->isPlaying());
    EXPECT_EQ(completed, 0);
    advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(alert->isPlaying()) << "the vibration ran through";
    EXPECT_EQ(completed, 1);
    auto tones = kestros::audio::recordedTones();
    // The end by itself is recorded as a stop too, so a play that ran through leaves the same two
    // events as one stopped by hand.
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones[0].vibrationIdentifier, "vibration.system.pulse");
    EXPECT_FALSE(tones[1].start);

    // Stopped, or stopped with everything else, it ends its vibration and reports nothing.
    for (bool all : {false, true}) {
        SCOPED_TRACE(all);
        ASSERT_TRUE(alert->playWithCompletionHandler([&] { ++completed; }, nullptr));
        EXPECT_TRUE(kestros::audio::isVibrating());
        // The first pass stops the alert itself, the second stops it through the call for all
        // alerts; both have to end the vibration as well as the tone.
        EXPECT_TRUE(all ? kestros::audio::stopAllToneAlerts() : alert->stop());
        EXPECT_FALSE(alert->isPlaying());
        EXPECT_FALSE(kestros::audio::isVibrating());
        EXPECT_FALSE(alert->stop());
        // A second is well past the 500 ms of the pattern, so an end still scheduled from the
        // stopped play would raise the count above the one completion of the first play.
        advance(std::chrono::seconds(1));
        EXPECT_EQ(completed, 1);
    }

    // Without a vibration or a tone file it has no length: it plays until stopped.
    auto plain = ToneAlert::initWithType(16, std::nullopt, std::nullopt);
    ASSERT_TRUE(plain->playWithCompletionHandler([&] { ++completed; }, nullptr));
    advance(std::chrono::seconds(60));
    EXPECT_TRUE(plain->isPlaying());
    EXPECT_TRUE(plain->stop());
    // Still the single completion from the first play: stopping by hand does not call the handler.
    EXPECT_EQ(completed, 1);
}

}  // namespace
