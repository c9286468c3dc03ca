// Replaying a speech-log file as live capture, and the pass-through endpointer in front of the
// analyzer.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOConstants.h"
#include "velorad/Speech/VLDPassthroughEndpointer.h"
#include "velorad/Speech/VLDRecordingInfo.h"
#include "velorad/Speech/VLDSpeechPlaybackSimulator.h"

namespace {

using namespace kestros;
using namespace std::chrono_literals;

struct Recorded : VLDSpeechCapturingDelegate {
    struct Stop {
        std::optional<Error> error;
        int64_t mode;
        uint32_t total;
    };
    std::vector<std::optional<std::string>> starts;  // codecs
    std::vector<std::vector<plist::Bytes>> deliveries;
    std::vector<Stop> stops;
    void speechCapturingDidStartRecordingSuccessfully(bool, const std::optional<Error>&, std::shared_ptr<VLDRecordingInfo> info) override {
        starts.push_back(info ? info->codec() : std::nullopt);
    }
    void speechCapturingDidRecordSpeechPackets(const std::vector<plist::Bytes>& packets, uint32_t) override {
        deliveries.push_back(packets);
    }
    void speechCapturingDidStopRecordingWithError(const std::optional<Error>& error, int64_t mode, uint32_t total) override {
        stops.push_back({error, mode, total});
    }
};

class SpeechPlaybackTest : public kestros::testing::DeviceTest {
protected:
    // A speech log of packets {i, i, ...} of i + 1 bytes each.
    std::filesystem::path writeLog(const std::string& name, int packets) {
        auto path = root() / name;
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < packets; ++i) {
            out.put(char(i + 1));
            for (int j = 0; j <= i; ++j) out.put(char(i));
        }
        return path;
    }
    void start(const std::optional<std::filesystem::path>& url, bool narrowBand = false) {
        simulator->setDelegate(delegate);
        simulator->startPlaybackWithURLNarrowBandDictationCompletion(url, narrowBand, false, [this] { ++completions; });
    }
    std::shared_ptr<VLDSpeechPlaybackSimulator> simulator = VLDSpeechPlaybackSimulator::create();
    std::shared_ptr<Recorded> delegate = std::make_shared<Recorded>();
    int completions = 0;
};

TEST_F(SpeechPlaybackTest, AnUnreadableFileStopsOnceWithTheDecodingErrorAndNoStart) {
    for (const auto& url : {std::optional<std::filesystem::path>(root() / "missing.opx"), std::optional<std::filesystem::path>()}) {
        delegate->stops.clear();
        start(url);
        drain();
        EXPECT_TRUE(delegate->starts.empty());
        ASSERT_EQ(delegate->stops.size(), 1u);
        ASSERT_TRUE(delegate->stops[0].error);
        EXPECT_TRUE(delegate->stops[0].error->is(af::kAFAssistantErrorDomain, 204));
        EXPECT_EQ(delegate->stops[0].mode, 0);
        EXPECT_EQ(delegate->stops[0].total, 0u);
    }
    EXPECT_EQ(completions, 2);
    EXPECT_TRUE(logs().contains("Couldn't decode Speex / Opus buffers for speech log at URL"));
}

TEST_F(SpeechPlaybackTest, PacketsGoOnePerTickAtTheDefaultIntervalAndTheEndSaysAutomatic) {
    start(writeLog("Request-OPUS_Mono_16000Hz.opx", 5));
    drain();
    ASSERT_EQ(delegate->starts.size(), 1u);
    EXPECT_EQ(delegate->starts[0], vco::VCOSCodecOPUS_Mono_16000HzValue);
    EXPECT_EQ(delegate->deliveries.size(), 1u);  // the first tick fires at once
    for (int tick = 2; tick <= 4; ++tick) {
        advance(10ms);
        EXPECT_EQ(delegate->deliveries.size(), size_t(tick));
    }
    EXPECT_TRUE(delegate->stops.empty());
    advance(10ms);
    ASSERT_EQ(delegate->deliveries.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(delegate->deliveries[i], (std::vector<plist::Bytes>{plist::Bytes(i + 1, uint8_t(i))}));
    ASSERT_EQ(delegate->stops.size(), 1u);
    EXPECT_FALSE(delegate->stops[0].error);
    EXPECT_EQ(delegate->stops[0].mode, 1);
    EXPECT_EQ(delegate->stops[0].total, 5u);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(logs().contains("Simulating buffered speech capture, speech packets sent every 0.010000 seconds"));
}

TEST_F(SpeechPlaybackTest, AStopPartWayEndsManualWithThePacketsSentSoFar) {
    af::_RIVevodazuvudSetValueForKey("Buffered Speech Capture Packet Interval", plist::Value(0.5));
    start(writeLog("Dictation-Speex_WB_Quality8.spx", 5));
    drain();
    advance(500ms);
    ASSERT_EQ(delegate->deliveries.size(), 2u);
    simulator->stopSpeechCaptureForEvent(0, false);
    drain();
    ASSERT_EQ(delegate->stops.size(), 1u);
    EXPECT_EQ(delegate->stops[0].mode, 2);
    EXPECT_EQ(delegate->stops[0].total, 2u);
    advance(2s);
    EXPECT_EQ(delegate->deliveries.size(), 2u);
    EXPECT_EQ(completions, 1);
}

TEST_F(SpeechPlaybackTest, ImmediateCaptureGivesEveryPacketAtOnce) {
    af::_RIVevodazuvudSetValueForKey("Simulate Immediate Speech Capture", plist::Value(true));
    start(writeLog("Request.spx", 3));
    drain();
    ASSERT_EQ(delegate->deliveries.size(), 1u);
    EXPECT_EQ(delegate->deliveries[0].size(), 3u);
    ASSERT_EQ(delegate->stops.size(), 1u);
    EXPECT_EQ(delegate->stops[0].mode, 1);
    EXPECT_EQ(delegate->stops[0].total, 3u);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(logs().contains("Simulating immediate speech capture"));
}

TEST_F(SpeechPlaybackTest, TheCodecFollowsTheExtensionAndNarrowBandFromNameOrCaller) {
    af::_RIVevodazuvudSetValueForKey("Simulate Immediate Speech Capture", plist::Value(true));
    struct Case {
        const char* name;
        bool callerNarrow;
        const char* codec;
    };
    const Case cases[] = {
        {"Request-OPUS_Mono_8000Hz.OPX", false, vco::VCOSCodecOPUS_Mono_8000HzValue},
        {"Request.opx", true, vco::VCOSCodecOPUS_Mono_8000HzValue},
        {"Request.opx", false, vco::VCOSCodecOPUS_Mono_16000HzValue},
        {"Request.spx", false, vco::VCOSCodecSpeex_WB_Quality8Value},
        {"Request-Speex_NB_Quality7.spx", false, vco::VCOSCodecSpeex_NB_Quality7Value},
        {"Request.spx", true, vco::VCOSCodecSpeex_NB_Quality7Value},
    };
    for (const auto& c : cases) {
        delegate->starts.clear();
        start(writeLog(c.name, 1), c.callerNarrow);
        drain();
        ASSERT_EQ(delegate->starts.size(), 1u) << c.name;
        EXPECT_EQ(delegate->starts[0], c.codec) << c.name << " " << c.callerNarrow;
    }
}

// ---- pass-through endpointer -------------------------------------------------------------------------------------

struct RecordingEndpointer : audio::AVVoiceControllerEndpointer {
    std::vector<audio::AudioStreamBasicDescription> formats;
    std::vector<double> frameRates;
    std::vector<plist::Bytes> pcm;
    std::vector<double> times;
    std::vector<std::array<double, 3>> waits;
    void endpointerWasConfigured(const audio::AudioStreamBasicDescription& asbd, double frameRate) override {
        formats.push_back(asbd);
        frameRates.push_back(frameRate);
    }
    void endpointerDidUpdateWaitTimes(double s, double e, double i) override { waits.push_back({s, e, i}); }
    void endpointerDidReceivePCM(std::span<const uint8_t> p, double t) override {
        pcm.emplace_back(p.begin(), p.end());
        times.push_back(t);
    }
};

struct PassthroughListener : VLDPassthroughEndpointerDelegate {
    std::vector<audio::AudioStreamBasicDescription> formats;
    std::vector<plist::Bytes> pcm;
    void passthroughEndpointerWasConfiguredWithASBDFrameRate(VLDPassthroughEndpointer&, const audio::AudioStreamBasicDescription& f,
                                                             uint64_t) override {
        formats.push_back(f);
    }
    void passthroughEndpointerDidReceivePCMData(VLDPassthroughEndpointer&, const plist::Bytes& p) override { pcm.push_back(p); }
};

TEST(PassthroughEndpointerTest, BothSidesHearTheSameFormatAndBytesAndABlocklessCallOnlyForwards) {
    auto real = std::make_shared<RecordingEndpointer>();
    auto listener = std::make_shared<PassthroughListener>();
    VLDPassthroughEndpointer p;
    p.setDelegate(listener);
    p.setFunctionalEndpointer(real);

    audio::AudioStreamBasicDescription given;
    given.mSampleRate = 8000;
    given.mFormatID = audio::kAudioFormatOpus;
    given.mBytesPerFrame = 4;
    p.endpointerWasConfigured(given, 50.0);
    ASSERT_EQ(listener->formats.size(), 1u);
    const auto& f = listener->formats[0];
    EXPECT_EQ(f.mSampleRate, 8000);
    EXPECT_EQ(f.mFormatID, audio::kAudioFormatLinearPCM);
    EXPECT_EQ(f.mFormatFlags, 12u);
    EXPECT_EQ(f.mBytesPerPacket, 2u);
    EXPECT_EQ(f.mFramesPerPacket, 1u);
    EXPECT_EQ(f.mBytesPerFrame, 2u);
    EXPECT_EQ(f.mChannelsPerFrame, 1u);
    EXPECT_EQ(f.mBitsPerChannel, 16u);
    ASSERT_EQ(real->formats.size(), 1u);
    EXPECT_EQ(real->formats[0].mBytesPerFrame, 2u);
    EXPECT_EQ(real->frameRates, std::vector<double>{50.0});

    const plist::Bytes block{1, 2, 3, 4, 5, 6};
    p.endpointerDidReceivePCM(block, 0.25);
    p.endpointerDidReceivePCM({}, 0.5);
    p.endpointerDidUpdateWaitTimes(5, 0.77, 0.3);
    EXPECT_EQ(listener->pcm, std::vector<plist::Bytes>{block});
    EXPECT_EQ(real->pcm, (std::vector<plist::Bytes>{block, {}}));
    EXPECT_EQ(real->times, (std::vector<double>{0.25, 0.5}));
    ASSERT_EQ(real->waits.size(), 1u);
    EXPECT_EQ(real->waits[0][1], 0.77);
}

}  // namespace
