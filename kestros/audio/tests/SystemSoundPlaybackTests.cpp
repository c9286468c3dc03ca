// System sounds played with a completion: recorded like the others, playing until stopped, the
// completion once on the main queue at the stop.

#include <gtest/gtest.h>

#include <vector>

#include "kestros/audio/SystemSoundPlayback.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"

namespace {

// The check reads recordedSounds() by index, so the fixture empties the recording before a test
// begins.
class SystemSoundPlaybackTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::audio::clearRecordedSounds();
    }
};

TEST_F(SystemSoundPlaybackTest, APlayWithACompletionLastsUntilStoppedAndThenCompletesOnMain) {
    // One entry per completion call, so a single comparison proves both that it ran once and that
    // it ran on the main queue.
    std::vector<bool> completedOnMain;
    AudioServicesPlaySystemSoundWithCompletion(1474, [&] { completedOnMain.push_back(kestros::dispatch::Queue::main()->isCurrent()); });
    AudioServicesPlaySystemSoundWithCompletion(1518, nullptr);
    advance(std::chrono::seconds(3));
    // Both sounds are listed in the order they were started; the null completion given with 1518
    // does not keep it from playing.
    EXPECT_EQ(kestros::audio::playingSounds(), (std::vector<SystemSoundID>{1474, 1518}));
    EXPECT_TRUE(completedOnMain.empty()) << "no length of its own here";

    AudioServicesStopSystemSound(1474, 1);
    AudioServicesStopSystemSound(1474, 1);  // no longer playing: nothing more
    drain();
    EXPECT_EQ(completedOnMain, std::vector<bool>{true});
    EXPECT_EQ(kestros::audio::playingSounds(), std::vector<SystemSoundID>{1518});
    auto events = kestros::audio::recordedSounds();
    // Two starts and one stop: the repeated stop adds no event. So events[2] is the stop of 1474,
    // three seconds on the clock after events[0].
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].id, 1474u);
    EXPECT_TRUE(events[0].start);
    EXPECT_EQ(events[2].id, 1474u);
    EXPECT_FALSE(events[2].start);
    EXPECT_EQ(events[2].monotonicNanoseconds - events[0].monotonicNanoseconds, 3'000'000'000);
}

}  // namespace
