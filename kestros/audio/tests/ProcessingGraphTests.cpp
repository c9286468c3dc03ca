// The processing graph against the simulated acoustic loopback: the microphone hears the speaker
// delayed by the loopback's frames, a disabled mixer input is pulled but not heard, the
// microphone callback's render refuses a buffer too small for the slice, failures can be
// injected, and signal files are read as mono float.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "kestros/audio/AudioSessionRouting.h"
#include "kestros/audio/AudioSignalFile.h"
#include "kestros/audio/MediaFile.h"
#include "kestros/audio/ProcessingGraph.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::audio {
namespace {

using namespace std::chrono_literals;

AudioComponentDescription describe(uint32_t type, uint32_t subType) {
    return {type, subType, kAudioUnitManufacturer_Kestros, 0, 0};
}

// One channel of 32-bit floats: a packet is one frame and a frame is one sample, so both take 4
// bytes.
AudioStreamBasicDescription monoFloat() {
    AudioStreamBasicDescription d;
    d.mSampleRate = 44100;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    d.mBytesPerPacket = d.mBytesPerFrame = 4;
    d.mFramesPerPacket = d.mChannelsPerFrame = 1;
    d.mBitsPerChannel = 32;
    return d;
}

// What the callbacks saw: the player's and the microphone's samples of every cycle.
struct Capture {
    // Guards the sample vectors and the fetch status, which the callbacks fill while the test
    // waits in runUntil.
    std::mutex m;
    std::condition_variable cv;
    // played is what the file player gave out, heard is the microphone after the band-pass filter,
    // and fetched is the microphone before it, as rendered by onInput.
    std::vector<float> played, heard, fetched;
    OSStatus fetchStatus = 0;
    // The memory onInput renders into. Its size is chosen by the test, and one smaller than the
    // slice is how a refusal is brought about.
    std::vector<float> fetchBuffer;
    AudioUnit io = nullptr;
    // The number of heard frames at which onMic wakes the waiting test.
    size_t wanted = 0;
};

OSStatus onPlayer(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, uint32_t, uint32_t frames,
                  AudioBufferListN* data) {
    auto* c = static_cast<Capture*>(ref);
    // The notification comes before the render as well as after it, and only afterwards does the
    // buffer hold this cycle's samples.
    if (!(*flags & kAudioUnitRenderAction_PostRender)) return noErr;
    std::lock_guard l(c->m);
    auto* p = static_cast<float*>(data->mBuffers[0].mData);
    c->played.insert(c->played.end(), p, p + frames);
    return noErr;
}

// Attached to the filter, not to the microphone itself, so it records the filtered signal. It also
// serves as the clock of a run: runUntil waits on the number of frames gathered here.
OSStatus onMic(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, uint32_t, uint32_t frames,
               AudioBufferListN* data) {
    auto* c = static_cast<Capture*>(ref);
    if (!(*flags & kAudioUnitRenderAction_PostRender)) return noErr;
    std::lock_guard l(c->m);
    auto* p = static_cast<float*>(data->mBuffers[0].mData);
    c->heard.insert(c->heard.end(), p, p + frames);
    if (c->heard.size() >= c->wanted) c->cv.notify_all();
    return noErr;
}

// Called when the microphone has a slice ready. The samples are not handed over; the callback has
// to fetch them with a render of its own into a buffer it describes itself.
OSStatus onInput(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t bus, uint32_t frames,
                 AudioBufferListN*) {
    auto* c = static_cast<Capture*>(ref);
    AudioBufferListN list;
    list.mNumberBuffers = 1;
    // The size is given in bytes: 1024 floats are 4096 bytes, while a slice of 4096 frames needs
    // 16384. That is how the render can tell that the buffer is too small.
    list.mBuffers.push_back({1, uint32_t(c->fetchBuffer.size() * sizeof(float)), c->fetchBuffer.data()});
    // Rendered before the lock is taken, so the mutex is held only while the result is noted down.
    const OSStatus s = AudioUnitRender(c->io, flags, ts, bus, frames, &list);
    std::lock_guard l(c->m);
    c->fetchStatus = s;
    // A refused render adds nothing, so an empty fetched means that no slice was ever delivered.
    if (s == noErr) c->fetched.insert(c->fetched.end(), c->fetchBuffer.begin(), c->fetchBuffer.begin() + frames);
    return s;
}

class ProcessingGraphTest : public testing::DeviceTest {
protected:
    void TearDown() override {
        // A test that fails before making a graph, or that has disposed of its own, leaves this
        // null.
        if (graph_) DisposeAUGraph(graph_);
        DeviceTest::TearDown();
    }

    // player -> mixer 1 -> speaker; microphone -> band-pass (wide open) -> mixer 2 (disabled).
    void build(const std::vector<float>& samples, Capture& c, size_t fetchFrames) {
        // The signal is put into the file object in memory, so these tests need no file on disk.
        auto file = std::make_shared<OpaqueAudioFile>();
        file->signal.sampleRate = 44100;
        file->signal.samples = samples;
        ASSERT_EQ(NewAUGraph(&graph_), noErr);
        ASSERT_EQ(AUGraphOpen(graph_), noErr);
        AUNode io, player, bp, mixer;
        auto d1 = describe(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO);
        auto d2 = describe(kAudioUnitType_Generator, kAudioUnitSubType_AudioFilePlayer);
        auto d3 = describe(kAudioUnitType_Effect, kAudioUnitSubType_BandPassFilter);
        auto d4 = describe(kAudioUnitType_Mixer, kAudioUnitSubType_MultiChannelMixer);
        ASSERT_EQ(AUGraphAddNode(graph_, &d1, &io), noErr);
        ASSERT_EQ(AUGraphAddNode(graph_, &d2, &player), noErr);
        ASSERT_EQ(AUGraphAddNode(graph_, &d3, &bp), noErr);
        ASSERT_EQ(AUGraphAddNode(graph_, &d4, &mixer), noErr);
        AudioUnit ioUnit, playerUnit, bpUnit, mixerUnit;
        ASSERT_EQ(AUGraphNodeInfo(graph_, io, nullptr, &ioUnit), noErr);
        ASSERT_EQ(AUGraphNodeInfo(graph_, player, nullptr, &playerUnit), noErr);
        ASSERT_EQ(AUGraphNodeInfo(graph_, bp, nullptr, &bpUnit), noErr);
        ASSERT_EQ(AUGraphNodeInfo(graph_, mixer, nullptr, &mixerUnit), noErr);
        // Bus 1 of the input and output unit is the microphone side and bus 0 the speaker side, as
        // the connections below use them.
        ASSERT_EQ(AudioUnitEnableInput(ioUnit, 1, true), noErr);
        ASSERT_EQ(AudioUnitSetStreamFormat(bpUnit, kAudioUnitScope_Input, 0, monoFloat()), noErr);
        // A filter wider than the band the test signal uses passes it nearly unchanged.
        ASSERT_EQ(AudioUnitSetParameter(bpUnit, kBandpassParam_CenterFrequency, kAudioUnitScope_Global, 0, 1000), noErr);
        ASSERT_EQ(AudioUnitSetParameter(bpUnit, kBandpassParam_Bandwidth, kAudioUnitScope_Global, 0, 9600), noErr);
        // Input 2 is silenced but stays connected. The mixer's pull on it is what makes the filter
        // run and onMic be called, while the microphone's sound is kept from going back out
        // through the speaker.
        ASSERT_EQ(AudioUnitSetParameter(mixerUnit, kMultiChannelMixerParam_Enable, kAudioUnitScope_Input, 2, 0), noErr);
        ASSERT_EQ(AUGraphConnectNodeInput(graph_, player, 0, mixer, 1), noErr);
        ASSERT_EQ(AUGraphConnectNodeInput(graph_, io, 1, bp, 0), noErr);
        ASSERT_EQ(AUGraphConnectNodeInput(graph_, bp, 0, mixer, 2), noErr);
        // This closes the chain: the speaker side pulls the mixer, which pulls the player and the
        // filter.
        ASSERT_EQ(AUGraphConnectNodeInput(graph_, mixer, 0, io, 0), noErr);
        // Mixer input 1 already has its source, so connecting it again is refused, and the first
        // connection goes on working.
        EXPECT_EQ(AUGraphConnectNodeInput(graph_, player, 0, mixer, 1), kAUGraphErr_InvalidConnection);
        c.io = ioUnit;
        c.fetchBuffer.assign(fetchFrames, 0.0f);
        // The three callbacks keep the address of c, so the capture has to stay in place for as
        // long as the graph runs.
        ASSERT_EQ(AudioUnitSetInputCallback(ioUnit, {onInput, &c}), noErr);
        ASSERT_EQ(AudioUnitAddRenderNotify(playerUnit, onPlayer, &c), noErr);
        ASSERT_EQ(AudioUnitAddRenderNotify(bpUnit, onMic, &c), noErr);
        ASSERT_EQ(AUGraphInitialize(graph_), noErr);
        ASSERT_EQ(AudioFilePlayerSetFiles(playerUnit, {file}), noErr);
        ScheduledAudioFileRegion region;
        region.mTimeStamp.mFlags = kAudioTimeStampSampleTimeValid;
        region.mAudioFile = file;
        // The region covers the whole signal, so the player falls silent once its last sample has
        // gone out.
        region.mFramesToPlay = uint32_t(samples.size());
        ASSERT_EQ(AudioFilePlayerScheduleRegion(playerUnit, region), noErr);
        ASSERT_EQ(AudioFilePlayerPrime(playerUnit, 0), noErr);
        // With this start time the player begins in the first cycle: the loopback test expects the
        // first click in the very first played frame.
        ASSERT_EQ(AudioFilePlayerSetStartTime(playerUnit, {-1.0, kAudioTimeStampSampleTimeValid}), noErr);
    }

    void runUntil(Capture& c, size_t frames) {
        // Set before the graph starts, because onMic compares against it from the first cycle on.
        c.wanted = frames;
        ASSERT_EQ(AUGraphStart(graph_), noErr);
        std::unique_lock l(c.m);
        // Whole slices are added, so the count can pass the wanted number: 12000 frames in slices
        // of 512 take 24 cycles, or 12288 frames. The condition is checked before sleeping too, so
        // a wake-up that came early is not missed, and the 20 seconds bound the wait if no sound
        // comes.
        ASSERT_TRUE(c.cv.wait_for(l, 20s, [&] { return c.heard.size() >= frames; }));
        // The callbacks need this lock to finish their cycle. Holding it during the stop could
        // leave the stop waiting for a callback that waits for the lock.
        l.unlock();
        ASSERT_EQ(AUGraphStop(graph_), noErr);
        EXPECT_FALSE(AUGraphIsRunning(graph_));
    }

    AUGraph graph_ = nullptr;
};

TEST_F(ProcessingGraphTest, TheMicrophoneHearsThePlayedSignalAfterTheLoopbackDelay) {
    struct Case {
        uint32_t delay;
        uint32_t slice;
    };
    // The delays fall differently against the slice: 2400 frames span more than four slices of
    // 512, 500 falls just short of one, and 100 lies well inside a slice of 1024, where the echo
    // has to appear in the same cycle as the click.
    for (Case c : {Case{2400, 512}, Case{500, 512}, Case{100, 1024}}) {
        SimulatedAcousticPath::shared().setLoopback({c.delay, 1.0f, 0.0f, 1});
        SimulatedAcousticPath::shared().setSliceFrames(c.slice);
        // A click every 1000 frames.
        std::vector<float> samples(8000, 0.0f);
        // The clicks sit at frames 0, 1000 and so on up to 7000, each a single full-scale sample.
        for (size_t i = 0; i < samples.size(); i += 1000) samples[i] = 1.0f;
        Capture capture;
        build(samples, capture, 4096);
        // Enough for the longest case: a delay of 2400 and a signal of 8000 end at frame 10400.
        runUntil(capture, 12000);
        // The microphone's raw samples (fetched in the input callback) are the clicks, delayed.
        ASSERT_GE(capture.fetched.size(), size_t(c.delay + 8000));
        // With a delay of 2400, the clicks from frames 0 and 1000 are found at 2400 and 3400 at
        // full height, and frame 2399 is still silent. A delay wrong by a single frame fails here.
        EXPECT_EQ(capture.fetched[c.delay], 1.0f) << c.delay;
        EXPECT_EQ(capture.fetched[c.delay + 1000], 1.0f) << c.delay;
        EXPECT_EQ(capture.fetched[c.delay - 1], 0.0f) << c.delay;
        EXPECT_EQ(capture.played[0], 1.0f);
        // The filtered microphone answers first at the click.
        float before = 0;
        // The filter was fed nothing but zeros up to the click, so its output has to be exactly
        // zero, not merely small.
        for (size_t k = 0; k < c.delay; ++k) before = std::max(before, std::fabs(capture.heard[k]));
        EXPECT_EQ(before, 0.0f) << c.delay;
        // The filter changes the height of a click, so only a clear response is asked for at that
        // frame, not the value 1.0.
        EXPECT_GT(std::fabs(capture.heard[c.delay]), 0.1f) << c.delay;
        // The next case builds a new graph in the same member, so this one is disposed of here.
        // Clearing the pointer keeps TearDown from disposing of it a second time.
        DisposeAUGraph(graph_);
        graph_ = nullptr;
    }
}

TEST_F(ProcessingGraphTest, AMicrophoneBufferSmallerThanTheSliceIsRefusedUnwritten) {
    SimulatedAcousticPath::shared().setSliceFrames(4096);
    Capture capture;
    // The buffer holds 1024 frames against slices of 4096, so each fetch is refused. The filter's
    // own pull does not depend on that buffer, which is why heard still reaches 8192 frames, two
    // slices, and the run can end.
    build(std::vector<float>(8000, 0.5f), capture, 1024);
    runUntil(capture, 8192);
    EXPECT_EQ(capture.fetchStatus, kAudio_ParamError);
    EXPECT_TRUE(capture.fetched.empty());
}

TEST_F(ProcessingGraphTest, HeldRenderingRunsNoCycleUntilReleased) {
    SimulatedAcousticPath::shared().setRenderingHeld(true);
    Capture capture;
    build(std::vector<float>(2000, 0.5f), capture, 4096);
    // Started directly and not through runUntil, which would wait its full 20 seconds for samples
    // that a held graph never renders.
    ASSERT_EQ(AUGraphStart(graph_), noErr);
    EXPECT_EQ(SimulatedAcousticPath::shared().renderCycles(), 0u);
    // A stop while held does not wait for a cycle.
    ASSERT_EQ(AUGraphStop(graph_), noErr);
    EXPECT_EQ(SimulatedAcousticPath::shared().renderCycles(), 0u);
}

TEST_F(ProcessingGraphTest, AnInjectedFailureFailsThatOperationOnly) {
    // The name joins the operation and the unit's subtype, so adding the output node still works
    // while adding the filter fails.
    SimulatedAcousticPath::shared().failOperation("AUGraphAddNode:bpas", true);
    ASSERT_EQ(NewAUGraph(&graph_), noErr);
    ASSERT_EQ(AUGraphOpen(graph_), noErr);
    AUNode node;
    auto io = describe(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO);
    auto bp = describe(kAudioUnitType_Effect, kAudioUnitSubType_BandPassFilter);
    EXPECT_EQ(AUGraphAddNode(graph_, &io, &node), noErr);
    EXPECT_NE(AUGraphAddNode(graph_, &bp, &node), noErr);
    auto foreign = bp;
    foreign.componentManufacturer = fourCharCode("zzzz");
    // The injected failure is lifted first, so the unknown manufacturer is the only thing left to
    // refuse in the next call.
    SimulatedAcousticPath::shared().failOperation("AUGraphAddNode:bpas", false);
    EXPECT_EQ(AUGraphAddNode(graph_, &foreign, &node), kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(AUGraphNodeInfo(graph_, 99, nullptr, nullptr), kAUGraphErr_NodeNotFound);
}

TEST_F(ProcessingGraphTest, SignalFilesAreReadAsMonoFloat) {
    const auto path = root::path("/tmp/signal.wav");
    std::filesystem::create_directories(path.parent_path());
    // Three stereo frames, averaged into one channel: (16384 + 0) / 2 = 8192, which is 0.25 of
    // full scale, and two samples of -32767 give just short of -1, hence the tolerance.
    const std::vector<int16_t> stereo = {16384, 0, -32767, -32767, 0, 32767};
    const auto bytes = encodeWAV16(2, 44100, stereo);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    AudioFileID file;
    ASSERT_EQ(AudioFileOpenWAVE(path, &file), noErr);
    uint64_t packets = 0;
    ASSERT_EQ(AudioFileGetAudioDataPacketCount(file, &packets), noErr);
    // A packet is one frame, not one sample: 6 samples in 2 channels make 3.
    EXPECT_EQ(packets, 3u);
    EXPECT_NEAR(file->signal.samples[0], 0.25f, 1e-3);
    EXPECT_NEAR(file->signal.samples[1], -1.0f, 1e-3);
    EXPECT_EQ(AudioFileOpenWAVE(root::path("/tmp/none.wav"), &file), kAudioFileNotFoundError);
    std::ofstream(root::path("/tmp/text.wav")) << "not a wave file";
    EXPECT_EQ(AudioFileOpenWAVE(root::path("/tmp/text.wav"), &file), kAudioFileInvalidFileError);
    // The variable held the file opened above. A failed open clears it instead of leaving the
    // earlier file in place.
    EXPECT_FALSE(file);
    // The link leads to the file that opened without trouble above, so being a link is the only
    // reason to refuse it.
    std::filesystem::create_symlink(path, root::path("/tmp/link.wav"));
    EXPECT_NE(AudioFileOpenWAVE(root::path("/tmp/link.wav"), &file), noErr);
}

TEST_F(ProcessingGraphTest, TheRoutingKnowsDataSourcesAndChannels) {
    auto& routing = AudioSessionRouting::sharedInstance();
    const auto mic = AudioSessionRouting::builtInMicrophone();
    EXPECT_EQ(routing.inputNumberOfChannels(), 1);
    // With all data sources chosen and allowed, the built-in microphone goes from 1 channel to 3.
    ASSERT_TRUE(routing.setPreferredDataSource(mic.UID, kAudioSessionDataSourceAll));
    ASSERT_TRUE(routing.setAllowAllBuiltInDataSources(true));
    EXPECT_EQ(routing.inputNumberOfChannels(), 3);
    // An unknown data source or port is reported back as a failure.
    EXPECT_FALSE(routing.setPreferredDataSource(mic.UID, fourCharCode("none")));
    EXPECT_FALSE(routing.setPreferredInput("no such port"));
    // The failure is switched on at the routing by the operation's name, and the free function of
    // that name then answers with an error.
    routing.setOperationFails("setSystemCategoryVolume", true);
    EXPECT_NE(setSystemCategoryVolume(0.5f), noErr);
}

}  // namespace
}  // namespace kestros::audio
