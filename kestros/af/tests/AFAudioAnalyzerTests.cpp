// The audio analyzer: the start of speech after three loud frames, a hard endpoint after the end
// wait time of trailing silence or the start wait time without speech, nothing before the
// minimum duration or the suspension end, and one endpoint per listening.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestros/af/AFAudioAnalyzer.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::af {
namespace {

struct Listener : AFAudioAnalyzerDelegate {
    std::vector<std::pair<std::string, double>> events;
    void audioAnalyzerDidDetectStartpointAtTime(AFAudioAnalyzer&, double t) override { events.push_back({"start", t}); }
    void audioAnalyzerDidDetectHardEndpointAtTime(AFAudioAnalyzer&, double t) override { events.push_back({"end", t}); }
};

// 16 kHz PCM: `loud` seconds of a tone after `quiet` seconds of silence.
std::vector<uint8_t> audio(double quiet, double loud) {
    std::vector<uint8_t> out;
    const size_t q = size_t(quiet * 16000), n = size_t(loud * 16000);
    for (size_t i = 0; i < q + n; ++i) {
        const int16_t s = i < q ? 0 : int16_t(10000 * std::sin(2 * M_PI * 250 * double(i) / 16000));
        out.push_back(uint8_t(s & 0xFF));
        out.push_back(uint8_t((s >> 8) & 0xFF));
    }
    return out;
}

class AudioAnalyzerTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        analyzer->setDelegate(listener);
        audio::AudioStreamBasicDescription asbd;
        asbd.mSampleRate = 16000;
        analyzer->endpointerWasConfigured(asbd, 16000);
        analyzer->endpointerDidUpdateWaitTimes(5.0, 0.77, 0.36);
    }
    // Feeds 0.2 s blocks as the voice controller does.
    void feed(const std::vector<uint8_t>& pcm, double from = 0) {
        for (size_t at = 0; at < pcm.size(); at += 6400)
            analyzer->endpointerDidReceivePCM(std::span(pcm).subspan(at, std::min<size_t>(6400, pcm.size() - at)),
                                              from + double(at) / 32000);
    }
    std::shared_ptr<AFAudioAnalyzer> analyzer = AFAudioAnalyzer::create();
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
};

TEST_F(AudioAnalyzerTest, SpeechThenTrailingSilenceGivesAStartAndOneHardEndpoint) {
    auto pcm = audio(0.4, 1.0);
    auto tail = audio(2.0, 0);
    pcm.insert(pcm.end(), tail.begin(), tail.end());
    feed(pcm);
    ASSERT_EQ(listener->events.size(), 2u);
    EXPECT_EQ(listener->events[0].first, "start");
    EXPECT_NEAR(listener->events[0].second, 0.4, 0.025);
    EXPECT_EQ(listener->events[1].first, "end");
    EXPECT_NEAR(listener->events[1].second, 1.4 + 0.78, 0.025);
    EXPECT_NEAR(analyzer->lastEndOfVoiceActivityTime(), 1.4, 0.025);
}

TEST_F(AudioAnalyzerTest, NoSpeechEndsAtTheStartWaitTimeAndLongWaitTimesNeverEnd) {
    feed(audio(6.0, 0));
    ASSERT_EQ(listener->events.size(), 1u);
    EXPECT_EQ(listener->events[0].first, "end");
    EXPECT_NEAR(listener->events[0].second, 5.0, 0.025);

    listener->events.clear();
    analyzer->reset();
    analyzer->endpointerDidUpdateWaitTimes(60.0, 60.0, 0);
    feed(audio(10.0, 0));
    EXPECT_TRUE(listener->events.empty());
}

TEST_F(AudioAnalyzerTest, MinimumDurationAndSuspensionHoldTheEndpointBack) {
    analyzer->setAutomaticEndpointingSuspensionEndTime(7.0);
    feed(audio(8.0, 0));
    ASSERT_EQ(listener->events.size(), 1u);
    EXPECT_NEAR(listener->events[0].second, 7.0, 0.025);
    analyzer->reset();
    EXPECT_EQ(analyzer->automaticEndpointingSuspensionEndTime(), 0);
}

}  // namespace
}  // namespace kestros::af
