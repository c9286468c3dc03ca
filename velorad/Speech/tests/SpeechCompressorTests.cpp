// The recorded-audio dictation compressor: whole 20 ms Opus packets from client PCM in chunks of
// any size, the remainder kept for the next chunk, one report per chunk, and stop or cancel
// reporting a manual endpoint with the packets sent.

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <functional>
#include <vector>

#include "kestros/audio/AudioFaults.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ExpectAssertion.h"
#include "velorad/Speech/VLDSpeechCompressor.h"

#include "kestros/vco/VCOConstants.h"
#include "velorad/Speech/VLDRecordingInfo.h"

namespace {

using kestros::plist::Bytes;

// Keeps what the compressor tells its delegate so that the tests can compare it afterwards. The
// start callback also checks that it was given a success and no error, so a failed start shows up
// in whichever test is running.
struct RecordingDelegate : VLDSpeechCapturingDelegate {
    struct Report {
        std::vector<Bytes> packets;
        uint32_t total;
    };
    struct Stop {
        bool hadError;
        int64_t endpointMode;
        uint32_t total;
    };
    int starts = 0;
    // Whether the compressor had a converter when it announced the stream.
    std::function<bool()> converterExists;
    // Sampled inside the start callback, not after startCompression returns, because only there
    // can a test see which came first, the announcement or the converter. It stays false when
    // converterExists is not set.
    bool startedWithConverter = false;
    std::shared_ptr<VLDRecordingInfo> info;
    std::vector<Report> reports;
    std::vector<Stop> stops;

    void speechCapturingDidStartRecordingSuccessfully(bool success, const std::optional<kestros::Error>& error,
                                                      std::shared_ptr<VLDRecordingInfo> i) override {
        EXPECT_TRUE(success);
        EXPECT_FALSE(error);
        ++starts;
        if (converterExists) startedWithConverter = converterExists();
        info = std::move(i);
    }
    void speechCapturingDidRecordSpeechPackets(const std::vector<Bytes>& packets, uint32_t total) override {
        reports.push_back({packets, total});
    }
    void speechCapturingDidStopRecordingWithError(const std::optional<kestros::Error>& error, int64_t mode,
                                                  uint32_t total) override {
        stops.push_back({error.has_value(), mode, total});
    }
};

// Little-endian 16-bit PCM of a 300 Hz tone.
Bytes pcm(size_t samples, size_t offset = 0) {
    // The cast through int16_t to uint16_t gives a negative sample its two's-complement bytes: -2
    // becomes 0xFFFE and is written as FE FF. The offset moves the phase, so pcm(100) followed by
    // pcm(220, 100) is the same tone as pcm(320), which is one packet of 640 bytes.
    Bytes out;
    for (size_t i = 0; i < samples; ++i) {
        const auto v = uint16_t(int16_t(6000 * std::sin(2 * M_PI * 300 * double(i + offset) / 16000)));
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
    return out;
}

class SpeechCompressorTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The delegate has to be in place before startCompression, because the stream is announced
        // from inside that call. Set later, it would miss the announcement, and the tests that
        // look at starts and info would fail.
        compressor.setDelegate(delegate);
        compressor.reset();
        compressor.startCompression();
    }
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    VLDSpeechCompressor compressor;
};

TEST_F(SpeechCompressorTest, AnnouncesTheStreamAsOpusDictation) {
    EXPECT_EQ(delegate->starts, 1);
    ASSERT_TRUE(delegate->info);
    EXPECT_TRUE(delegate->info->isDictation());
    EXPECT_EQ(delegate->info->codec(), kestros::vco::VCOSCodecOPUS_Mono_16000HzValue);
}

TEST_F(SpeechCompressorTest, AChunkShortOfAPacketIsReportedEmptyAndEncodedWithTheNext) {
    compressor.addAudioSampleData(pcm(100));
    ASSERT_EQ(delegate->reports.size(), 1u);
    EXPECT_TRUE(delegate->reports[0].packets.empty());
    EXPECT_EQ(delegate->reports[0].total, 0u);
    // 100 samples are 200 bytes, too few for a packet of 320 samples. The 220 that follow complete
    // exactly one, so the buffer must come out empty. The total counts packets since the start,
    // not those of one report.
    compressor.addAudioSampleData(pcm(220, 100));
    ASSERT_EQ(delegate->reports.size(), 2u);
    EXPECT_EQ(delegate->reports[1].packets.size(), 1u);
    EXPECT_EQ(delegate->reports[1].total, 1u);
    EXPECT_EQ(compressor.bufferedByteCount(), 0u);
}

TEST_F(SpeechCompressorTest, FourHundredMillisecondsMakeTwentyPacketsInOneReportThatDecodeBack) {
    compressor.addAudioSampleData(pcm(6400));
    ASSERT_EQ(delegate->reports.size(), 1u);
    const auto& packets = delegate->reports[0].packets;
    ASSERT_EQ(packets.size(), 20u);
    EXPECT_EQ(delegate->reports[0].total, 20u);
    int err = 0;
    // A separate libopus decoder shows that the packets are real Opus and not just the right
    // number of them. 6400 samples / 320 = 20 packets, and opus_decode returns the samples per
    // channel, 320 for 20 ms at 16 kHz. The 960 samples of room are more than such a packet needs.
    OpusDecoder* decoder = opus_decoder_create(16000, 1, &err);
    ASSERT_EQ(err, OPUS_OK);
    for (const auto& p : packets) {
        int16_t out[960];
        EXPECT_EQ(opus_decode(decoder, p.data(), opus_int32(p.size()), out, 960, 0), 320);
    }
    opus_decoder_destroy(decoder);
}

TEST_F(SpeechCompressorTest, PacketsOfTheFillWhereTheInputRunsOutAreSentNotDropped) {
    // Eleven packets' worth: the second fill makes one packet, then the input runs out.
    compressor.addAudioSampleData(pcm(320 * 11 + 5));
    // 320 * 11 + 5 = 3525 samples, or 7050 bytes. A fill makes up to ten packets, so the eleventh
    // comes from a second fill that ends early. Eleven packets take 7040 bytes and leave 10, the
    // five samples too many.
    ASSERT_EQ(delegate->reports.size(), 1u);
    EXPECT_EQ(delegate->reports[0].packets.size(), 11u);
    EXPECT_EQ(compressor.packetIndex(), 11u);
    EXPECT_EQ(compressor.bufferedByteCount(), 10u);
}

TEST_F(SpeechCompressorTest, AnOddByteStaysBufferedAndFramesRoundDown) {
    Bytes chunk = pcm(320);
    chunk.push_back(0x11);
    // 641 bytes go in, one packet takes 640 and one byte waits. The next chunk is a byte short at
    // 639, so the waiting byte completes it to 640. A compressor that dropped the odd byte would
    // make no second packet here.
    compressor.addAudioSampleData(chunk);
    EXPECT_EQ(delegate->reports.back().packets.size(), 1u);
    EXPECT_EQ(compressor.bufferedByteCount(), 1u);
    Bytes rest = pcm(320);
    rest.pop_back();
    compressor.addAudioSampleData(rest);
    EXPECT_EQ(delegate->reports.back().packets.size(), 1u);
    EXPECT_EQ(delegate->reports.back().total, 2u);
    EXPECT_EQ(compressor.bufferedByteCount(), 0u);
}

TEST_F(SpeechCompressorTest, StopAndCancelReportAManualEndpointWithThePacketsSent) {
    compressor.addAudioSampleData(pcm(320 * 3 + 100));
    // 1060 samples give three packets and leave 100 samples, 200 bytes. The cancel follows a stop
    // that has already reported, and still makes a report of its own with the same total, hence
    // two entries in stops.
    compressor.stopSpeechCaptureForEvent(0, false);
    compressor.cancelSpeechCaptureSuppressingAlert(true);
    ASSERT_EQ(delegate->stops.size(), 2u);
    for (const auto& s : delegate->stops) {
        EXPECT_FALSE(s.hadError);
        EXPECT_EQ(s.endpointMode, VLDSpeechEndpointModeManual);
        EXPECT_EQ(s.total, 3u);
    }
    // The samples short of a packet are not encoded by the stop.
    EXPECT_EQ(compressor.bufferedByteCount(), 200u);
}

TEST_F(SpeechCompressorTest, StartingTwiceIsAProgrammingErrorAndAResetStartsTheCountAgain) {
    compressor.addAudioSampleData(pcm(640));
    EXPECT_EQ(compressor.packetIndex(), 2u);
    EXPECT_ASSERTION_FAILURE(compressor.startCompression(), "Already started compressor");
    // A second start is refused until reset has run. Reset clears the packet count and the buffer
    // together, so the next packet is number one again, and not number three after the two encoded
    // before.
    compressor.reset();
    EXPECT_EQ(compressor.packetIndex(), 0u);
    EXPECT_EQ(compressor.bufferedByteCount(), 0u);
    compressor.startCompression();
    compressor.addAudioSampleData(pcm(320));
    EXPECT_EQ(delegate->reports.back().total, 1u);
}

TEST_F(SpeechCompressorTest, TheEncoderRunsAtThirtyTwoKilobitsPerSecond) {
    uint32_t bitRate = 0;
    // The size goes in by pointer as the room available in bitRate, so it must be set before the
    // call.
    uint32_t size = sizeof bitRate;
    ASSERT_EQ(kestros::audio::AudioConverterGetProperty(compressor.audioConverter(), kestros::audio::kAudioConverterEncodeBitRate,
                                                        &size, &bitRate),
              kestros::audio::noErr);
    EXPECT_EQ(bitRate, 32000u);
}

TEST_F(SpeechCompressorTest, TheStreamIsAnnouncedBeforeTheConverterExists) {
    VLDSpeechCompressor fresh;
    auto d = std::make_shared<RecordingDelegate>();
    // The lambda asks the compressor under test from within its own start callback. Checking again
    // after the start, when the converter is there, shows that the false seen earlier was a matter
    // of order and not of a converter that was never made.
    d->converterExists = [&] { return fresh.audioConverter() != nullptr; };
    fresh.setDelegate(d);
    fresh.startCompression();
    EXPECT_EQ(d->starts, 1);
    EXPECT_FALSE(d->startedWithConverter);
    EXPECT_TRUE(fresh.audioConverter());
}

TEST_F(SpeechCompressorTest, ConverterStartFailuresAreProgrammingErrors) {
    using kestros::audio::AudioFault;
    struct Case {
        AudioFault fault;
        const char* message;
    } cases[] = {{AudioFault::ConverterNew, "AudioConverterNew failed: 2d2d2d2d"},
                 {AudioFault::ConverterSetProperty, "AudioConverterSetProperty/kAudioConverterEncodeBitRate failed: 2d2d2d2d"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Without the reset the start would trip over "Already started compressor" from the
        // fixture's own start, or from the round before, and never reach the converter.
        compressor.reset();
        kestros::audio::setAudioFaultForTests(c.fault, kestros::audio::OSStatus(0x2d2d2d2d));
        // The count goes on over the rounds and the fixture has already added one, so only the
        // difference says that this start announced the stream.
        const int starts = delegate->starts;
        EXPECT_ASSERTION_FAILURE(compressor.startCompression(), c.message);
        // The stream was announced before the converter failed.
        EXPECT_EQ(delegate->starts, starts + 1);
        kestros::audio::clearAudioFaultsForTests();
    }
}

TEST_F(SpeechCompressorTest, AFailingFillIsLoggedAndKeepsThePacketsOfEarlierRoundsAndTheRestOfTheInput) {
    // The first round (ten packets) works, the second fails.
    kestros::audio::setAudioFaultForTests(kestros::audio::AudioFault::ConverterFill, kestros::audio::OSStatus(-50), 1);
    compressor.addAudioSampleData(pcm(6400));
    // As an unsigned 32-bit number -50 is ffffffce in hexadecimal. The d after it is part of the
    // logged text, not a digit of the status.
    EXPECT_TRUE(logs().contains("AudioConverter is sad: 0xffffffced"));
    ASSERT_EQ(delegate->reports.size(), 1u);
    EXPECT_EQ(delegate->reports[0].packets.size(), 10u);
    EXPECT_EQ(delegate->reports[0].total, 10u);
    // The first fill took ten packets, 3200 samples, from the 6400. The other 3200 samples must
    // still be there at two bytes apiece, 6400 bytes in all.
    EXPECT_EQ(compressor.bufferedByteCount(), 3200u * 2);
    kestros::audio::clearAudioFaultsForTests();
    // An empty chunk adds no audio but still runs the encoder over what is buffered, so the ten
    // packets held back by the failed fill now bring the total to 20.
    compressor.addAudioSampleData({});
    EXPECT_EQ(delegate->reports.back().total, 20u);
}

TEST_F(SpeechCompressorTest, AnInputRequestPCMCannotServeIsAProgrammingError) {
    using kestros::audio::AudioFault;
    struct Case {
        AudioFault fault;
        const char* message;
    } cases[] = {{AudioFault::ConverterInputTwoBuffers, "Too many buffers"},
                 {AudioFault::ConverterInputWantsDescriptions, "Cannot produce ASPD for PCM"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        kestros::audio::setAudioFaultForTests(c.fault, kestros::audio::OSStatus(1));
        EXPECT_ASSERTION_FAILURE(compressor.addAudioSampleData(pcm(320)), c.message);
        kestros::audio::clearAudioFaultsForTests();
        // The failed assertion cuts the encoding short, so the next case begins from a reset and a
        // new start and not from whatever was left behind. The fault is cleared first, so that it
        // cannot reach that case.
        compressor.reset();
        compressor.startCompression();
    }
}

}  // namespace
