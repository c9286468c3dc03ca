/*
 * Plays a system sound against the test clock and checks that a start and an effective stop each
 * leave one timestamped event, while stopping a sound that is not playing leaves none.
 */
#include <gtest/gtest.h>

#include "kestros/audio/SystemSound.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class SystemSoundTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::audio::clearRecordedSounds();
    }
};

TEST_F(SystemSoundTest, RecordsStartsAndStopsOnTheClock) {
    AudioServicesStartSystemSound(4);
    EXPECT_EQ(kestros::audio::playingSounds(), std::vector<SystemSoundID>{4});
    advance(std::chrono::milliseconds(200));
    AudioServicesStopSystemSound(4, 1);
    AudioServicesStopSystemSound(9, 1);  // never started: nothing to record
    AudioServicesStopSystemSound(4, 1);  // already stopped
    auto events = kestros::audio::recordedSounds();
    // Four calls give two events, 200 ms apart, which is 200,000,000 in nanoseconds.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].start);
    EXPECT_FALSE(events[1].start);
    EXPECT_EQ(events[1].monotonicNanoseconds - events[0].monotonicNanoseconds, 200000000);
    EXPECT_TRUE(kestros::audio::playingSounds().empty());
}

}  // namespace
