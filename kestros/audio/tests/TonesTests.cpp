#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "kestros/audio/Tones.h"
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
    EXPECT_FALSE(kestros::audio::stopTone(handle + 41)) << "never started";
    auto events = kestros::audio::recordedTones();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].start);
    EXPECT_FALSE(events[1].start);
    EXPECT_EQ(events[1].toneIdentifier, "tone.example.chime") << "the stop names what it stopped";
    EXPECT_EQ(events[1].monotonicNanoseconds - events[0].monotonicNanoseconds, 300000000);
}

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
    a.join();
    b.join();
    auto events = kestros::audio::recordedTones();
    EXPECT_EQ(events.size(), 200u);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const TonePlay& e) { return e.start; }), 100);
}

}  // namespace
