// The simulated voice controller: buffers of the scripted microphone every record buffer
// duration on the clock, packet descriptions that match the data (one per frame for linear PCM),
// the endpointer fed with audio times, a stop reported after the cycle in flight, and the
// scripted faults.

#include <gtest/gtest.h>

#include <cmath>

#include "kestros/audio/AudioSettings.h"
#include "kestros/audio/MediaFile.h"
#include "kestros/audio/VoiceController.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::audio {
namespace {

// Stands in for both the record delegate and the endpointer. Record callbacks go into one list of
// short strings, so a test can compare their exact order; the audio times are kept apart so that
// they do not disturb it.
struct Recorder : AVVoiceControllerRecordDelegate, AVVoiceControllerEndpointer {
    std::vector<std::string> events;
    std::vector<AVVCAudioBuffer> buffers;
    std::vector<double> audioTimes;
    double endWait = 0;
    void voiceControllerDidStartRecording(AVVoiceController&, bool ok, const std::optional<Error>& e) override {
        // Reads "started YES", or "started NO 3" when an error with code 3 came along.
        events.push_back(std::string("started ") + (ok ? "YES" : "NO") + (e ? " " + std::to_string(e->code()) : ""));
    }
    void voiceControllerDidStopRecording(AVVoiceController&, int32_t reason) override {
        events.push_back("stopped " + std::to_string(reason));
    }
    void voiceControllerRecordBufferAvailable(AVVoiceController&, const AVVCAudioBuffer& b) override {
        events.push_back("buffer");
        buffers.push_back(b);
    }
    void endpointerDidUpdateWaitTimes(double, double end, double) override { endWait = end; }
    void endpointerDidReceivePCM(std::span<const uint8_t>, double t) override { audioTimes.push_back(t); }
};

class VoiceControllerTest : public testing::DeviceTest {
protected:
    // Delegates and buffer duration are set before the prepare, so a test only has to start. It
    // returns a value, which rules out gtest's ASSERT macros, as they need a void function; hence
    // EXPECT throughout.
    std::shared_ptr<AVVoiceController> make(const plist::Value& settings) {
        auto c = AVVoiceController::initWithContext(plist::Value());
        EXPECT_TRUE(c.ok());
        auto controller = *c;
        controller->setRecordDelegate(delegate);
        controller->setEndpointerDelegate(delegate);
        EXPECT_TRUE(controller->setRecordBufferDuration(0.2));
        std::optional<Error> error;
        EXPECT_TRUE(controller->prepareRecordWithSettings(settings, &error));
        return controller;
    }
    static plist::Value settings(AudioFormatID format) {
        // A sample rate of 0 leaves the choice to the controller; the Opus test reads 16000 back
        // from recordSettings().
        return plist::Dictionary().set(AVFormatIDKey, plist::Value(int64_t(format))).set(AVSampleRateKey, plist::Value(0.0));
    }
    std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>();
};

// The descriptions must cover the data without gaps or overlaps: each packet starts where the one
// before ended, the first at 0, and the last ends at the size of the data.
void expectDescriptionsMatchData(const AVVCAudioBuffer& b) {
    ASSERT_EQ(size_t(b.packetDescriptionCount), b.packetDescriptions.size());
    ASSERT_EQ(size_t(b.bytesDataSize), b.data.size());
    int64_t at = 0;
    for (const auto& d : b.packetDescriptions) {
        EXPECT_EQ(d.mStartOffset, at);
        at += d.mDataByteSize;
    }
    EXPECT_EQ(at, b.bytesDataSize);
}

TEST_F(VoiceControllerTest, OpusRecordingDeliversTenPacketsEveryFifthOfASecondOfTheScriptedInput) {
    // One second of a 300 Hz tone at 16 kHz, longer than the 400 ms recorded below, so the
    // scripted input does not run out.
    std::vector<int16_t> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(8000 * std::sin(2 * M_PI * 300 * double(i) / 16000));
    AVVoiceControllerSimulator::shared().setInputSamples(tone);
    auto c = make(settings(kAudioFormatOpus));
    EXPECT_EQ(c->recordSettings().getDouble(AVSampleRateKey), 16000.0);
    std::optional<Error> error;
    ASSERT_TRUE(c->startRecordingWithSettings(std::nullopt, &error));
    drain();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"started YES"}));
    // Two record buffer durations of 200 ms give two buffers. Ten packets in each make a packet 20
    // ms long.
    advance(std::chrono::milliseconds(400));
    ASSERT_EQ(delegate->buffers.size(), 2u);
    for (const auto& b : delegate->buffers) {
        EXPECT_EQ(b.packetDescriptionCount, 10);
        expectDescriptionsMatchData(b);
    }
    // Each time is where its buffer begins in the recording, in seconds, not when it was
    // delivered.
    EXPECT_EQ(delegate->audioTimes, (std::vector<double>{0.0, 0.2}));
    c->updateMeters();
    EXPECT_LT(c->averagePowerForChannel(0), 0.0f);  // metering is off
    c->stopRecording();
    // The state changes at once, but the stop callback does not: drain() alone brings nothing, and
    // the clock has to move before "stopped 0" arrives.
    EXPECT_FALSE(c->isRecording());
    drain();
    EXPECT_EQ(delegate->events.back(), "buffer") << "reported after the cycle in flight";
    advance(std::chrono::milliseconds(10));
    EXPECT_EQ(delegate->events.back(), "stopped 0");
    // Long enough for five more buffers, so a cycle still scheduled after the stop would be
    // noticed.
    advance(std::chrono::seconds(1));
    EXPECT_EQ(delegate->buffers.size(), 2u);
    EXPECT_EQ(AVVoiceControllerSimulator::shared().trace(),
              (std::vector<std::string>{"create", "prepare", "start", "stop"}));
}

TEST_F(VoiceControllerTest, LinearPCMHasOneDescriptionPerFrame) {
    auto c = make(settings(kAudioFormatLinearPCM));
    std::optional<Error> error;
    ASSERT_TRUE(c->startRecordingWithSettings(std::nullopt, &error));
    advance(std::chrono::milliseconds(200));
    ASSERT_EQ(delegate->buffers.size(), 1u);
    // 0.2 s at 16 kHz is 3200 frames, each with a description of its own.
    EXPECT_EQ(delegate->buffers[0].packetDescriptionCount, 3200);
    expectDescriptionsMatchData(delegate->buffers[0]);
}

TEST_F(VoiceControllerTest, ScriptedFaultsEachHitTheNextCallOnly) {
    auto& sim = AVVoiceControllerSimulator::shared();
    // A fault is set on the shared simulator and used up by the next matching call, which is why
    // make() succeeds right after the failed creation.
    sim.failNextCreation(Error("test", 1));
    EXPECT_FALSE(AVVoiceController::initWithContext(plist::Value()).ok());
    auto c = make(settings(kAudioFormatOpus));

    // This fault fails the call itself through the error argument. No callback goes with it: the
    // exact list of events compared further down has no entry for it.
    sim.refuseNextStart(Error("test", 2));
    std::optional<Error> error;
    EXPECT_FALSE(c->startRecordingWithSettings(std::nullopt, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 2);

    // Here the call succeeds and the failure comes later through the delegate. The second that
    // follows brings no buffers either.
    sim.reportNextStartFailed(Error("test", 3));
    EXPECT_TRUE(c->startRecordingWithSettings(std::nullopt, &error));
    advance(std::chrono::seconds(1));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"started NO 3"}));
    EXPECT_FALSE(c->isRecording());

    sim.delayNextStartCallbackUntilAfterFirstBuffer();
    // Emptied so that the next comparison covers this start alone, where the first buffer has to
    // come before the start is reported.
    delegate->events.clear();
    EXPECT_TRUE(c->startRecordingWithSettings(std::nullopt, &error));
    advance(std::chrono::milliseconds(200));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"buffer", "started YES"}));

    // A stop from the simulator's side needs no clock time, unlike stopRecording(): drain() is
    // enough for the reason to arrive.
    sim.stopRecordingsWithReason(kAVVoiceControllerStopReasonRouteLost);
    drain();
    EXPECT_EQ(delegate->events.back(), "stopped -11787");
    EXPECT_FALSE(c->isRecording());
}

TEST_F(VoiceControllerTest, TheMicrophonePlaysAWAVFileAndRefusesOneThatIsNot) {
    // 3200 samples at 16 kHz last 0.2 s, exactly one record buffer, so the second buffer shows
    // what follows the end of the file.
    std::vector<int16_t> samples(3200, 1000);
    const auto wav = encodeWAV16(1, 16000, samples);
    const auto path = (root() / "input.wav").string();
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(wav.data(), 1, wav.size(), f);
        std::fclose(f);
    }
    auto& sim = AVVoiceControllerSimulator::shared();
    // The call returns an error if there is one, so a false result means the file was accepted.
    EXPECT_FALSE(sim.setInputFromWAVFile(path));
    const auto bad = (root() / "bad.wav").string();
    {
        FILE* f = std::fopen(bad.c_str(), "wb");
        std::fputs("not a wave", f);
        std::fclose(f);
    }
    // Refusing the second file leaves the first as the input, as the recording below still hears
    // its samples.
    auto refused = sim.setInputFromWAVFile(bad);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain(), kMediaErrorDomain);

    auto c = make(settings(kAudioFormatLinearPCM));
    std::optional<Error> error;
    ASSERT_TRUE(c->startRecordingWithSettings(std::nullopt, &error));
    advance(std::chrono::milliseconds(400));
    ASSERT_EQ(delegate->buffers.size(), 2u);
    // Samples are 16-bit, low byte first: sample i is in bytes 2i and 2i + 1.
    auto sampleAt = [&](const AVVCAudioBuffer& b, size_t i) { return int16_t(b.data[i * 2] | (b.data[i * 2 + 1] << 8)); };
    EXPECT_EQ(sampleAt(delegate->buffers[0], 100), 1000);
    EXPECT_EQ(sampleAt(delegate->buffers[1], 100), 0) << "silence once the file has played";
}

TEST_F(VoiceControllerTest, AProgramHearsTheWAVFileItsEnvironmentNames) {
    const auto path = (root() / "mic.wav").string();
    const auto wav = encodeWAV16(1, 16000, std::vector<int16_t>(3200, -500));
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(wav.data(), 1, wav.size(), f);
    std::fclose(f);
    ::setenv("KESTROS_MICROPHONE_WAV", path.c_str(), 1);
    // The variable is set only while the controller is made. The recording starts after it has
    // been unset and still hears the file, so the name is read by then, and later tests in this
    // process do not inherit it.
    auto c = make(settings(kAudioFormatLinearPCM));
    ::unsetenv("KESTROS_MICROPHONE_WAV");
    std::optional<Error> error;
    ASSERT_TRUE(c->startRecordingWithSettings(std::nullopt, &error));
    advance(std::chrono::milliseconds(200));
    ASSERT_EQ(delegate->buffers.size(), 1u);
    // Bytes 2 and 3 are the second sample. The cast back to int16_t restores the sign, which the
    // combined int does not carry.
    EXPECT_EQ(int16_t(delegate->buffers[0].data[2] | (delegate->buffers[0].data[3] << 8)), -500);
}

}  // namespace
}  // namespace kestros::audio
