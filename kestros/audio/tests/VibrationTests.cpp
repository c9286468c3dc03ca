// The vibration motor: patterns from outside are checked, a pattern that does not repeat stops by
// itself after its length on the clock, and a stopped one reports no end.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kestros/audio/SystemSound.h"
#include "kestros/audio/Vibration.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::audio {
namespace {

// The sound recording is emptied along with the vibrations, since a system sound with a vibration
// appears in both.
class VibrationTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        clearRecordedVibrations();
        clearRecordedSounds();
    }
};

TEST_F(VibrationTest, PatternsOutOfRangeAreRefused) {
    // Every ordered comparison with NaN is false, so a check that only looks for values below or
    // above the limits would let it through. It needs a case of its own.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        // Some cases fail on a single step, others on the pattern as a whole: {0, 0} has two
        // acceptable steps but never turns the motor on, and 65 steps of 0.1 are refused for their
        // number.
        VibrationPattern pattern;
    } cases[] = {{"empty", {}},
                 {"negative", {0.1, -0.1}},
                 {"not a number", {nan}},
                 {"too long a step", {31}},
                 {"never on", {0, 0}},
                 {"too many steps", VibrationPattern(65, 0.1)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(checkVibrationPattern(c.pattern));
        EXPECT_FALSE(startVibration(c.pattern));
    }
    // A refused pattern must leave no trace: neither an event nor a running motor.
    EXPECT_TRUE(recordedVibrations().empty());
    EXPECT_FALSE(isVibrating());
}

TEST_F(VibrationTest, APatternRunsThroughOnceOnTheClockUnlessStopped) {
    int ended = 0;
    // The steps are in seconds and add up to 0.2 + 0.1 + 0.2 = 0.5, so the motor still runs at 499
    // ms and has ended one millisecond later.
    auto once = startVibration({0.2, 0.1, 0.2}, false, [&] { ++ended; });
    ASSERT_TRUE(once);
    EXPECT_TRUE(isVibrating());
    advance(std::chrono::milliseconds(499));
    EXPECT_TRUE(isVibrating());
    advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(isVibrating());
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(stopVibration(*once)) << "it already ended";

    auto stopped = startVibration({0.2}, false, [&] { ++ended; });
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopVibration(*stopped));
    advance(std::chrono::seconds(1));
    EXPECT_EQ(ended, 1) << "a stopped vibration reports no end";

    auto looping = startVibration({0.1, 0.1}, true);
    advance(std::chrono::seconds(5));
    EXPECT_TRUE(isVibrating()) << "a repeating pattern runs until stopped";
    EXPECT_TRUE(stopVibration(*looping));
    auto events = recordedVibrations();
    // Three patterns with a start and a stop each. The one that ended by itself is recorded like
    // the two stopped by hand, so events[0] and events[1] are its start and end, 500 ms apart.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[1].monotonicNanoseconds - events[0].monotonicNanoseconds, 500000000);
}

TEST_F(VibrationTest, AVibratingSystemSoundEndsWithItsPatternAndReportsItsCompletion) {
    std::vector<SystemSoundID> completed;
    // Zero means the completion was registered. A second registration for the same sound, made
    // below with a null callback, returns a nonzero status and leaves the first in place, as the
    // later completion shows.
    ASSERT_EQ(AudioServicesAddSystemSoundCompletion(1016, [&](SystemSoundID id) { completed.push_back(id); }), 0);
    EXPECT_NE(AudioServicesAddSystemSoundCompletion(1016, nullptr), 0);
    AudioServicesPlaySystemSoundWithVibration(1016, 7, {0.3});
    // A negative step makes the pattern invalid, which drops the vibration but not the sound.
    AudioServicesPlaySystemSoundWithVibration(1434, 0, {-1});  // the sound alone
    EXPECT_TRUE(isVibrating());
    advance(std::chrono::milliseconds(300));
    EXPECT_EQ(completed, std::vector<SystemSoundID>{1016});
    EXPECT_EQ(playingSounds(), std::vector<SystemSoundID>{1434}) << "no length without a vibration";
    auto sounds = recordedSounds();
    ASSERT_GE(sounds.size(), 2u);
    EXPECT_TRUE(sounds[0].vibrated);
    EXPECT_EQ(sounds[0].behavior, 7u);
    EXPECT_FALSE(sounds[1].vibrated);

    // Stopped, it reports nothing; removed, nothing either.
    AudioServicesPlaySystemSoundWithVibration(1016, 0, {0.3});
    // Stopping the sound also ends the vibration that was started with it, and its completion
    // stays silent.
    AudioServicesStopSystemSound(1016, 1);
    EXPECT_FALSE(isVibrating());
    AudioServicesRemoveSystemSoundCompletion(1016);
    AudioServicesPlaySystemSoundWithVibration(1016, 0, {0.3});
    advance(std::chrono::seconds(1));
    // Of the three plays of 1016 only the first ran through with a completion registered.
    EXPECT_EQ(completed.size(), 1u);
}

}  // namespace
}  // namespace kestros::audio
