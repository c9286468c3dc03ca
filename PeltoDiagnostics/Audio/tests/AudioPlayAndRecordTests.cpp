// One recording through the simulated acoustic loopback: what is played and received lines up,
// the recording runs 16384 frames past the file, the level peaks in the delay window, a silent
// microphone still gives a finite level, every failed set-up step has its own code, and the
// category volume comes back after an end and after a cancel.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "PeltoDiagnostics/Audio/DAAudioCalculation.h"
#include "PeltoDiagnostics/Audio/DAAudioDevice.h"
#include "PeltoDiagnostics/Audio/DAAudioQualityError.h"
#include "PeltoDiagnostics/Audio/DAPlayAndRecord.h"
#include "PeltoDiagnostics/Audio/tests/AudioTestSignals.h"
#include "kestros/audio/AudioSession.h"
#include "kestros/audio/AudioSessionRouting.h"
#include "kestros/audio/AudioSystemController.h"
#include "kestros/audio/ProcessingGraph.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/testing/DeviceTest.h"

namespace diagnostics {
namespace {

namespace audio = kestros::audio;
using namespace std::chrono_literals;

float categoryVolume() {
    float v = -1;
    audio::getSystemCategoryVolume(&v);
    return v;
}

// Counts the ends and wakes the waiting test.
class EndWatcher : public DAAudioPlayAndRecordDelegate {
public:
    void playAndRecordFinished(const DAPlayAndRecord&) override {
        ends++;
        done.signal();
    }
    std::atomic<int> ends{0};
    kestros::dispatch::Semaphore done{0};
};

class AudioPlayAndRecordTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        audio::setSystemCategoryVolume(0.25f);
    }
    void TearDown() override {
        audio::SimulatedAcousticPath::shared().setRenderingHeld(false);
        ThreadedDeviceTest::TearDown();
    }
    // Waits (real time, bounded) for the render thread to end the recording.
    static bool waitForEnd(EndWatcher& w) { return w.done.wait(std::chrono::duration_cast<kestros::dispatch::Duration>(20s)); }

    std::shared_ptr<DAPlayAndRecord> record(const std::filesystem::path& file, std::shared_ptr<EndWatcher> watcher,
                                            std::optional<DAError>* error, int32_t outputID = 0) {
        return DAPlayAndRecord::create(file, 1, 0, outputID, 0.8, false, watcher, true, error);
    }
};

TEST_F(AudioPlayAndRecordTest, RecordsPastTheEndOfTheFileAndPeaksAtTheLoopbackDelay) {
    audio::SimulatedAcousticPath::shared().setLoopback({2400, 0.5f, 0.0f, 1});
    const auto file = testing::writeSignal("sweep.wav", 44100);
    auto watcher = std::make_shared<EndWatcher>();
    std::optional<DAError> error;
    auto r = record(file, watcher, &error);
    ASSERT_TRUE(r) << (error ? error->description() : "");
    EXPECT_EQ(r->fileTimeInFrames(), 44100.0f);
    EXPECT_EQ(r->fileName(), "sweep.wav");
    ASSERT_EQ(r->startAudioTestCase(), 0);
    EXPECT_FLOAT_EQ(categoryVolume(), 0.8f);
    ASSERT_TRUE(waitForEnd(*watcher));
    EXPECT_EQ(watcher->ends.load(), 1);
    // The end comes in the first slice at or past file + 16384 frames.
    EXPECT_GE(r->recordFrameCount(), 44100u + DAPlayAndRecord::kFramesPastEnd);
    EXPECT_LT(r->recordFrameCount(), 44100u + DAPlayAndRecord::kFramesPastEnd + 2 * 512u);
    EXPECT_FLOAT_EQ(categoryVolume(), 0.25f);

    auto results = r->results();
    ASSERT_EQ(results.size(), 1u);
    const auto& s = *results.front();
    EXPECT_EQ(s.minimumDelay(), 1900u);
    EXPECT_EQ(s.maximumDelay(), 3000u);
    // The played samples are the file's, up to the last whole slice that fits.
    const auto expected = testing::noiseSamples(44100, 7);
    EXPECT_NEAR((*s.sourceSignal())[1000], expected[1000] / 32767.0f, 1e-6);
    EXPECT_EQ((*s.sourceSignal())[44099], 0.0f);  // 44100 is not a multiple of 512: the last slice is dropped
    const float inWindow = DAAudioCalculation::calculateCrossCorrelation(s);
    EXPECT_TRUE(std::isfinite(inWindow));
    EXPECT_GT(inWindow, 20.0f);
}

TEST_F(AudioPlayAndRecordTest, ALoopbackDelayOutsideTheWindowGivesAClearlyLowerLevel) {
    const auto file = testing::writeSignal("noise.wav", 44100);
    float levels[2];
    const uint32_t delays[2] = {2400, 500};
    for (int i = 0; i < 2; ++i) {
        audio::SimulatedAcousticPath::shared().setLoopback({delays[i], 0.5f, 0.0f, 1});
        auto watcher = std::make_shared<EndWatcher>();
        std::optional<DAError> error;
        auto r = record(file, watcher, &error);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->startAudioTestCase(), 0);
        ASSERT_TRUE(waitForEnd(*watcher));
        levels[i] = DAAudioCalculation::calculateCrossCorrelation(*r->results().front());
    }
    EXPECT_GT(levels[0] - levels[1], 10.0f) << levels[0] << " vs " << levels[1];
}

TEST_F(AudioPlayAndRecordTest, ASilentMicrophoneGivesTheFiniteFloor) {
    audio::SimulatedAcousticPath::shared().setLoopback({2400, 0.0f, 0.0f, 1});
    const auto file = testing::writeSignal("noise.wav", 8000);
    auto watcher = std::make_shared<EndWatcher>();
    auto r = record(file, watcher, nullptr);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->startAudioTestCase(), 0);
    ASSERT_TRUE(waitForEnd(*watcher));
    EXPECT_EQ(DAAudioCalculation::calculateCrossCorrelation(*r->results().front()), DAAudioCalculation::kLevelFloor);
}

TEST_F(AudioPlayAndRecordTest, LevelsWithoutAPositivePeakAreTheFloor) {
    struct Case {
        const char* what;
        std::vector<float> source, received;
        float frames;
    };
    const size_t n = 4000;
    std::vector<float> ones(n, 1.0f), minus(n, -1.0f), zeros(n, 0.0f);
    const Case cases[] = {
        {"silent", ones, zeros, float(n)},
        {"negative peak", ones, minus, float(n)},
        {"shorter than the window", std::vector<float>(2000, 1.0f), std::vector<float>(2000, 1.0f), 2000.0f},
        {"buffers shorter than claimed", std::vector<float>(10, 1.0f), std::vector<float>(10, 1.0f), 4000.0f},
    };
    for (const auto& c : cases) {
        DASignalData s(std::make_shared<std::vector<float>>(c.source), std::make_shared<std::vector<float>>(c.received), 1900,
                       3000, c.frames, 0, 0, "x.wav");
        EXPECT_EQ(DAAudioCalculation::calculateCrossCorrelation(s), DAAudioCalculation::kLevelFloor) << c.what;
    }
    // A known peak: received = source delayed by 2000 frames, so lag 100 gives sum of squares.
    std::vector<float> src(n, 0.0f), rx(n, 0.0f);
    for (size_t i = 0; i + 2000 < n; ++i) src[i] = (i % 7 == 0) ? 1.0f : 0.0f;
    for (size_t i = 2000; i < n; ++i) rx[i] = src[i - 2000];
    DASignalData s(std::make_shared<std::vector<float>>(src), std::make_shared<std::vector<float>>(rx), 1900, 3000, float(n),
                   0, 0, "x.wav");
    float expected = 0;
    for (size_t p = 0; p < n - 3000; ++p) expected += rx[2000 + p] * src[p];
    EXPECT_NEAR(DAAudioCalculation::calculateCrossCorrelation(s), 10.0f * std::log10(expected), 1e-4);
}

TEST_F(AudioPlayAndRecordTest, SlicesLargerThanAThousandFramesAreCapturedWhole) {
    audio::SimulatedAcousticPath::shared().setSliceFrames(audio::kAudioUnitMaximumFramesPerSlice);
    const auto file = testing::writeSignal("noise.wav", 3 * 4096 + 100);
    auto watcher = std::make_shared<EndWatcher>();
    auto r = record(file, watcher, nullptr);
    ASSERT_TRUE(r);
    EXPECT_GE(r->recordBufferBytes(), audio::kAudioUnitMaximumFramesPerSlice * sizeof(float));
    ASSERT_EQ(r->startAudioTestCase(), 0);
    ASSERT_TRUE(waitForEnd(*watcher));
    EXPECT_EQ(r->results().front()->receivedSignal()->size(), size_t(3 * 4096 + 100));
}

TEST_F(AudioPlayAndRecordTest, ACancelStopsTheGraphRestoresTheVolumeAndTellsNoOne) {
    audio::SimulatedAcousticPath::shared().setRenderingHeld(true);
    const auto file = testing::writeSignal("noise.wav", 8000);
    auto watcher = std::make_shared<EndWatcher>();
    auto r = record(file, watcher, nullptr);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->startAudioTestCase(), 0);
    EXPECT_FLOAT_EQ(categoryVolume(), 0.8f);
    r->cancel();
    EXPECT_TRUE(r->isCancelled());
    EXPECT_FLOAT_EQ(categoryVolume(), 0.25f);
    audio::SimulatedAcousticPath::shared().setRenderingHeld(false);
    EXPECT_EQ(watcher->ends.load(), 0);
    EXPECT_TRUE(r->results().empty());
}

TEST_F(AudioPlayAndRecordTest, ACancelThatComesDuringTheEndReturnsOnlyOnceTheVolumeIsBack) {
    // The end is held on the render thread after the graph stops, before the volume goes back:
    // a cancel then (the device's 30 s limit) must not return before the restore, or the next
    // recording would read this one's volume as the one to restore.
    const auto file = testing::writeSignal("noise.wav", 4000);
    auto watcher = std::make_shared<EndWatcher>();
    auto r = record(file, watcher, nullptr);
    ASSERT_TRUE(r);
    kestros::dispatch::Semaphore inEnd{0}, release{0};
    r->setBeforeEndRestoreForTesting([&] {
        inEnd.signal();
        release.wait(std::chrono::duration_cast<kestros::dispatch::Duration>(20s));
    });
    ASSERT_EQ(r->startAudioTestCase(), 0);
    ASSERT_TRUE(inEnd.wait(std::chrono::duration_cast<kestros::dispatch::Duration>(20s)));
    EXPECT_FLOAT_EQ(categoryVolume(), 0.8f);
    auto cancelled = std::async(std::launch::async, [&] {
        r->cancel();
        return categoryVolume();
    });
    // The cancel cannot be done while the end holds its restore.
    EXPECT_EQ(cancelled.wait_for(200ms), std::future_status::timeout);
    release.signal();
    EXPECT_FLOAT_EQ(cancelled.get(), 0.25f);
    ASSERT_TRUE(waitForEnd(*watcher));
    EXPECT_EQ(watcher->ends.load(), 1);
}

TEST_F(AudioPlayAndRecordTest, EachFailedStepHasItsCode) {
    const auto file = testing::writeSignal("noise.wav", 8000);
    struct Case {
        const char* operation;
        int64_t code;
        bool atStart;
    };
    const Case cases[] = {
        {"NewAUGraph", -11, false},
        {"AUGraphAddNode:rioc", -13, false},
        {"AUGraphAddNode:afpl", -14, false},
        {"AUGraphAddNode:mcmx", -17, false},
        {"AUGraphNodeInfo:bpas", -20, false},
        {"AudioUnitEnableInput", -23, false},
        {"AudioUnitSetStreamFormat:rioc:1:0", -24, false},
        {"AudioUnitSetStreamFormat:rioc:2:1", -25, false},
        {"AudioFilePlayerSetFiles", -26, false},
        {"AudioUnitSetParameter:mcmx:0", -33, false},
        {"AUGraphConnectNodeInput", -34, false},
        {"AudioUnitSetInputCallback", -38, false},
        {"AudioUnitAddRenderNotify:bpas", -39, false},
        {"AudioUnitAddRenderNotify:afpl", -40, false},
        {"AUGraphInitialize", -41, false},
        {"AudioUnitReset", -43, true},
        {"AudioFilePlayerScheduleRegion", -44, true},
        {"AudioFilePlayerPrime", -45, true},
        {"AudioFilePlayerSetStartTime", -46, true},
        {"AUGraphStart", -49, true},
    };
    for (const auto& c : cases) {
        auto& path = audio::SimulatedAcousticPath::shared();
        path.failOperation(c.operation, true);
        std::optional<DAError> error;
        auto r = record(file, std::make_shared<EndWatcher>(), &error);
        if (c.atStart) {
            ASSERT_TRUE(r) << c.operation;
            EXPECT_NE(r->startAudioTestCase(), 0) << c.operation;
        } else {
            EXPECT_FALSE(r) << c.operation;
        }
        ASSERT_TRUE(error) << c.operation;
        EXPECT_EQ(error->domain(), kDAAudioQualityErrorDomain);
        EXPECT_EQ(error->code(), c.code) << c.operation;
        path.failOperation(c.operation, false);
    }
    // Session steps at the start.
    const std::pair<const char*, int64_t> session[] = {{"overrideOutputAudioPort", -47}, {"setSystemCategoryVolume", -51}};
    for (auto [operation, code] : session) {
        audio::AudioSessionRouting::sharedInstance().setOperationFails(operation, true);
        std::optional<DAError> error;
        auto r = record(file, std::make_shared<EndWatcher>(), &error);
        ASSERT_TRUE(r);
        EXPECT_NE(r->startAudioTestCase(), 0);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), code) << operation;
        audio::AudioSessionRouting::sharedInstance().setOperationFails(operation, false);
    }
    std::optional<DAError> error;
    audio::AudioSessionRouting::sharedInstance().setOperationFails("overrideOutputAudioPort", true);
    auto r = record(file, std::make_shared<EndWatcher>(), &error, 1);
    ASSERT_TRUE(r);
    EXPECT_NE(r->startAudioTestCase(), 0);
    EXPECT_EQ(error->code(), -48);
}

TEST_F(AudioPlayAndRecordTest, AFileThatIsNotAWaveFileIsRefused) {
    const auto path = kestros::root::path("/tmp/diagnostics/assets/not.wav");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "RIFF but not really";
    std::optional<DAError> error;
    EXPECT_FALSE(record(path, std::make_shared<EndWatcher>(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -9);
    error.reset();
    EXPECT_FALSE(record(kestros::root::path("/tmp/diagnostics/assets/missing.wav"), std::make_shared<EndWatcher>(), &error));
    EXPECT_EQ(error->code(), -9);
}

// --- the device ---

class AudioDeviceTest : public AudioPlayAndRecordTest {};

TEST_F(AudioDeviceTest, SetsUpTheSessionForMeasuring) {
    std::optional<DAError> error;
    auto device = DAAudioDevice::create(true, &error);
    ASSERT_TRUE(device);
    EXPECT_EQ(audio::AVAudioSession::sharedInstance().category(), audio::AVAudioSessionCategoryPlayAndRecord);
    EXPECT_EQ(audio::AudioSessionRouting::sharedInstance().mode(), audio::AVAudioSessionModeMeasurement);
    EXPECT_TRUE(audio::AVAudioSession::sharedInstance().isActive());
    audio::AudioSessionRouting::sharedInstance().setOperationFails("setMode", true);
    EXPECT_FALSE(DAAudioDevice::create(true, &error));
    EXPECT_EQ(error->code(), -3);
}

TEST_F(AudioDeviceTest, RecordsOncePerDataSourceWithSequentialInput) {
    audio::SimulatedAcousticPath::shared().setSliceFrames(1024);
    const auto file = testing::writeSignal("noise.wav", 6000);
    auto device = DAAudioDevice::create(true, nullptr);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->numberOfInputComponents(), 3);
    std::optional<DAError> error;
    auto recordings = device->playSignalFile(file, 1, 0.6, false, &error);
    ASSERT_TRUE(recordings) << (error ? error->description() : "");
    ASSERT_EQ(recordings->size(), 3u);
    for (size_t d = 0; d < 3; ++d) {
        ASSERT_EQ((*recordings)[d].size(), 1u);
        EXPECT_EQ((*recordings)[d].front()->inputID(), d);
        EXPECT_EQ((*recordings)[d].front()->outputID(), 1u);
    }
    EXPECT_EQ(audio::AudioSessionRouting::sharedInstance().outputOverride(), audio::AVAudioSessionPortOverride::Speaker);
    EXPECT_EQ(audio::AudioSessionRouting::sharedInstance().preferredInput(), "Built-In Microphone");
}

TEST_F(AudioDeviceTest, SequentialInputSelectsTheSeparateSourceWhereverTheCombinedOneStands) {
    auto mic = audio::AudioSessionRouting::builtInMicrophone();
    mic.dataSources = {{audio::kAudioSessionDataSourceAll, "All"}, {audio::fourCharCode("botm"), "Bottom"}};
    audio::AudioSessionRouting::sharedInstance().setAvailableInputs({mic});
    auto device = DAAudioDevice::create(true, nullptr);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->numberOfInputComponents(), 1);
    auto recordings = device->playSignalFile(testing::writeSignal("noise.wav", 6000), 0, 0.6, false, nullptr);
    ASSERT_TRUE(recordings);
    ASSERT_EQ(recordings->size(), 1u);
    const auto inputs = audio::AudioSessionRouting::sharedInstance().availableInputs();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs.front().preferredDataSource, audio::fourCharCode("botm"));
}

TEST_F(AudioDeviceTest, WithoutSeparateDataSourcesTheFileCountsAsDone) {
    auto mic = audio::AudioSessionRouting::builtInMicrophone();
    mic.dataSources = {{audio::kAudioSessionDataSourceAll, "All"}};
    audio::AudioSessionRouting::sharedInstance().setAvailableInputs({mic});
    auto device = DAAudioDevice::create(true, nullptr);
    auto recordings = device->playSignalFile(testing::writeSignal("noise.wav", 6000), 0, 0.6, false, nullptr);
    ASSERT_TRUE(recordings);
    EXPECT_TRUE(recordings->empty());
}

TEST_F(AudioDeviceTest, AllInputsAtOnceRecordOneSignalPerChannel) {
    audio::SimulatedAcousticPath::shared().setLoopback({2400, 0.5f, 0.0f, 1});
    const auto file = testing::writeSignal("noise.wav", 44100);
    auto device = DAAudioDevice::create(false, nullptr);
    std::optional<DAError> error;
    auto recordings = device->playSignalFile(file, 0, 0.6, false, &error);
    ASSERT_TRUE(recordings);
    ASSERT_EQ(recordings->size(), 1u);
    ASSERT_EQ(recordings->front().size(), 3u);
    float level0 = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(recordings->front()[i]->inputID(), i);
        // Each channel is measured on what its own data source heard, not left silent.
        const float level = DAAudioCalculation::calculateCrossCorrelation(*recordings->front()[i]);
        EXPECT_TRUE(std::isfinite(level)) << i;
        EXPECT_GT(level, 20.0f) << i;
        // Every channel goes through the same band-pass: the same signal gives the same level.
        if (i == 0) level0 = level;
        else EXPECT_NEAR(level0, level, 1.0f) << i;
    }
    EXPECT_TRUE(audio::AudioSessionRouting::sharedInstance().allowsAllBuiltInDataSources());

    // Without a combined data source: -6; without a microphone: -5.
    auto mic = audio::AudioSessionRouting::builtInMicrophone();
    mic.dataSources.pop_back();
    audio::AudioSessionRouting::sharedInstance().setAvailableInputs({mic});
    EXPECT_FALSE(device->playSignalFile(file, 0, 0.6, false, &error));
    EXPECT_EQ(error->code(), -6);
    audio::AudioSessionRouting::sharedInstance().setAvailableInputs({});
    EXPECT_FALSE(device->playSignalFile(file, 0, 0.6, false, &error));
    EXPECT_EQ(error->code(), -5);
}

TEST_F(AudioDeviceTest, HeadphonesOnTheRouteFailTheRecording) {
    audio::AVAudioSession::sharedInstance().setCurrentRoute(
        {{}, {{audio::AVAudioSessionPortHeadphones, "Headphones", "hp"}}});
    auto device = DAAudioDevice::create(true, nullptr);
    std::optional<DAError> error;
    EXPECT_FALSE(device->playSignalFile(testing::writeSignal("noise.wav", 6000), 0, 0.6, false, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -54);
}

TEST_F(AudioDeviceTest, ACancelEndsTheWaitAtOnceAndRestoresTheVolume) {
    // The recording never renders: only the cancel can end the device's 30 s wait (the manual
    // clock never moves).
    audio::SimulatedAcousticPath::shared().setRenderingHeld(true);
    const auto file = testing::writeSignal("noise.wav", 6000);
    auto device = DAAudioDevice::create(true, nullptr);
    auto playing = std::async(std::launch::async, [&] { return device->playSignalFile(file, 0, 0.9, false, nullptr); });
    // Wait (bounded) until the recording has started.
    for (int i = 0; i < 2000 && !(device->playAndRecord() && categoryVolume() == 0.9f);
         ++i)
        std::this_thread::sleep_for(1ms);
    const auto before = std::chrono::steady_clock::now();
    device->cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    ASSERT_EQ(playing.wait_for(10s), std::future_status::ready);
    playing.get();
    EXPECT_TRUE(device->isCancelled());
    EXPECT_FLOAT_EQ(categoryVolume(), 0.25f);
}

// An overdue recording's end that comes after its successor took its place neither ends the
// successor's wait nor adds to its results.
TEST_F(AudioDeviceTest, TheEndOfARecordingNoLongerWaitedForIsIgnored) {
    audio::SimulatedAcousticPath::shared().setRenderingHeld(true);
    const auto file = testing::writeSignal("noise.wav", 6000);
    auto device = DAAudioDevice::create(false, nullptr);
    ASSERT_TRUE(device);
    auto stale = DAPlayAndRecord::create(file, 1, 0, 0, 0.5, false, device, true, nullptr);
    ASSERT_TRUE(stale);
    auto playing = std::async(std::launch::async, [&] { return device->playSignalFile(file, 0, 0.9, false, nullptr); });
    for (int i = 0; i < 2000 && !(device->playAndRecord() && device->playAndRecord() != stale && categoryVolume() == 0.9f);
         ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_FLOAT_EQ(categoryVolume(), 0.9f);
    device->playAndRecordFinished(*stale);
    audio::SimulatedAcousticPath::shared().setRenderingHeld(false);
    ASSERT_EQ(playing.wait_for(10s), std::future_status::ready);
    auto recordings = playing.get();
    ASSERT_TRUE(recordings);
    // One recording, measured to its end: the current one's levels only.
    ASSERT_EQ(recordings->size(), 1u);
    EXPECT_FALSE(recordings->front().empty());
    EXPECT_FLOAT_EQ(categoryVolume(), 0.25f);
}

}  // namespace
}  // namespace diagnostics
