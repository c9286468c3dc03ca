// The audio test as the test manager runs it: levels keyed "output,input,file", sequential input
// without data sources, the asset and name failures, headphones, disturbances (a failure that
// keeps its code and finishes once), a server cancel that never waits for the recording, and a
// silent microphone whose result still encodes as JSON.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <thread>

#include "PeltoDiagnostics/Audio/DAAudioCalculation.h"
#include "PeltoDiagnostics/Audio/DAAudioSystemTest.h"
#include "PeltoDiagnostics/Audio/DAEventNotification.h"
#include "PeltoDiagnostics/Audio/tests/AudioTestSignals.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "kestros/audio/AudioSession.h"
#include "kestros/audio/AudioSessionRouting.h"
#include "kestros/audio/ProcessingGraph.h"
#include "kestros/device/ExternalAccessory.h"
#include "kestros/device/ExternalAccessoryModels.h"
#include "kestros/motion/Accelerometer.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"

namespace diagnostics {
namespace {

namespace audio = kestros::audio;
using kestros::plist::Value;
using namespace std::chrono_literals;

float categoryVolume() {
    float v = -1;
    audio::getSystemCategoryVolume(&v);
    return v;
}

// One separate microphone data source besides the combined one.
void oneDataSource() {
    auto mic = audio::AudioSessionRouting::builtInMicrophone();
    mic.dataSources = {{kestros::audio::fourCharCode("botm"), "Bottom"}, {audio::kAudioSessionDataSourceAll, "All"}};
    audio::AudioSessionRouting::sharedInstance().setAvailableInputs({mic});
}

Value entry(const std::string& name, double volume) {
    return Value::dictionary({{"name", Value(name)}, {"volume", Value(volume)}});
}

class AudioSystemTestTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        audio::setSystemCategoryVolume(0.25f);
    }
    void TearDown() override {
        audio::SimulatedAcousticPath::shared().setRenderingHeld(false);
        if (running_.valid()) running_.wait_for(20s);
        ThreadedDeviceTest::TearDown();
    }

    std::shared_ptr<DAAudioSystemTest> makeTest(Value parameters) {
        auto test = std::make_shared<DAAudioSystemTest>();
        test->setParameters(std::move(parameters));
        test->setTestResult(DATestResult::resultsWithPredicates(Value(), kDAAudioSystemTestID));
        return test;
    }
    // Starts the test on a thread of its own, as the operation queue would.
    void startAsync(const std::shared_ptr<DAAudioSystemTest>& test) {
        running_ = std::async(std::launch::async, [test] { test->start(); });
    }
    static bool waitFinished(const std::shared_ptr<DAAudioSystemTest>& test) {
        for (int i = 0; i < 20000 && !test->isFinished(); ++i) std::this_thread::sleep_for(1ms);
        return test->isFinished();
    }
    std::shared_ptr<DAAudioSystemTest> run(Value parameters) {
        auto test = makeTest(std::move(parameters));
        startAsync(test);
        EXPECT_TRUE(waitFinished(test));
        return test;
    }

    std::future<void> running_;
};

TEST_F(AudioSystemTestTest, ReportsOneLevelPerOutputInputAndFile) {
    oneDataSource();
    audio::SimulatedAcousticPath::shared().setLoopback({2400, 0.5f, 0.0f, 1});
    testing::writeSignal("chirp-a.wav", 44100, 7);
    testing::writeSignal("chirp-b.wav", 44100, 9);
    auto test = run(Value::dictionary({
        {"requiredFiles", Value::array({Value("chirp-a.wav"), Value("chirp-b.wav")})},
        {"audioFilesPerOutputComponent", Value::array({Value::array({entry("chirp-a.wav", 0.7), entry("chirp-b.wav", 0.6)})})},
    }));
    auto result = test->testResult();
    EXPECT_EQ(result->testStatus(), 0);
    const Value levels = result->data()["dbValues"];
    ASSERT_TRUE(levels.isDictionary()) << result->data().description();
    ASSERT_EQ(levels.size(), 2u);
    for (const char* key : {"0,0,chirp-a.wav", "0,0,chirp-b.wav"}) {
        auto level = levels.getDouble(key);
        ASSERT_TRUE(level) << key;
        EXPECT_TRUE(std::isfinite(*level));
        EXPECT_GT(*level, 20.0) << key;
    }
    EXPECT_FLOAT_EQ(categoryVolume(), 0.25f);
    EXPECT_FALSE(audio::isSystemVolumeOverlayHidden());
    EXPECT_EQ(audio::AudioSessionRouting::sharedInstance().mode(), audio::AVAudioSessionModeMeasurement);
}

TEST_F(AudioSystemTestTest, SequentialInputWithoutDataSourcesPassesWithNoLevels) {
    auto mic = audio::AudioSessionRouting::builtInMicrophone();
    mic.dataSources = {{audio::kAudioSessionDataSourceAll, "All"}};
    audio::AudioSessionRouting::sharedInstance().setAvailableInputs({mic});
    testing::writeSignal("chirp-a.wav", 6000);
    auto test = run(Value::dictionary({
        {"requiredFiles", Value::array({Value("chirp-a.wav")})},
        {"audioFilesPerOutputComponent", Value::array({Value::array({entry("chirp-a.wav", 0.7)})})},
    }));
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    EXPECT_EQ(test->testResult()->data()["dbValues"], Value::dictionary({}));
}

TEST_F(AudioSystemTestTest, FailuresGiveTheirCodeAndNoLevels) {
    testing::writeSignal("chirp-a.wav", 6000);
    struct Case {
        const char* what;
        Value required;
        Value perOutput;
        bool headphones;
        int64_t status;
    };
    const Case cases[] = {
        // An unsafe asset name is refused by the asset manager before any request.
        {"unsafe required name", Value::array({Value("../chirp-a.wav")}), Value::array({}), false, -1},
        {"entry outside requiredFiles", Value::array({Value("chirp-a.wav")}),
         Value::array({Value::array({entry("other.wav", 0.5)})}), false, -9},
        {"headphones", Value::array({Value("chirp-a.wav")}), Value::array({Value::array({entry("chirp-a.wav", 0.5)})}), true,
         -54},
    };
    for (const auto& c : cases) {
        audio::AVAudioSession::sharedInstance().setCurrentRoute(
            c.headphones ? audio::AVAudioSessionRouteDescription{{}, {{audio::AVAudioSessionPortHeadphones, "Headphones", "hp"}}}
                         : audio::AVAudioSession::builtInRoute());
        auto test = run(Value::dictionary({{"requiredFiles", c.required}, {"audioFilesPerOutputComponent", c.perOutput}}));
        EXPECT_EQ(test->testResult()->testStatus(), c.status) << c.what;
        EXPECT_EQ(test->testResult()->data(), Value::dictionary({})) << c.what;
        running_.get();
    }
}

TEST_F(AudioSystemTestTest, AnAllowedAccessoryStayingKeepsTheTestGoing) {
    audio::SimulatedAcousticPath::shared().setRenderingHeld(true);
    testing::writeSignal("chirp-a.wav", 6000);
    auto test = makeTest(Value::dictionary({
        {"requiredFiles", Value::array({Value("chirp-a.wav")})},
        {"audioFilesPerOutputComponent", Value::array({Value::array({entry("chirp-a.wav", 0.7)})})},
        {"accessoryModelNumbers", Value::array({Value("DOCK-7")})},
    }));
    startAsync(test);
    for (int i = 0; i < 5000 && !(test->audioDevice() && test->audioDevice()->playAndRecord()); ++i)
        std::this_thread::sleep_for(1ms);
    auto& accessories = kestros::device::ExternalAccessoryManager::shared();
    const auto dock = accessories.connectAccessory("Dock", "dock");
    kestros::device::ExternalAccessoryModels::setModelNumber(dock, "DOCK-7");
    const auto cable = accessories.connectAccessory("Cable", "cable");
    kestros::device::ExternalAccessoryModels::setModelNumber(cable, "CBL-1");
    accessories.disconnectAccessory(cable);
    EXPECT_FALSE(test->finishRequested());
    // The allowed one leaves as well: now the test fails.
    accessories.disconnectAccessory(dock);
    ASSERT_TRUE(waitFinished(test));
    EXPECT_EQ(test->testResult()->testStatus(), -52);
}

TEST_F(AudioSystemTestTest, ADisturbanceFailsTheTestOnceAndKeepsItsCode) {
    struct Case {
        const char* what;
        std::function<void()> disturb;
        int64_t status;
    };
    const Case cases[] = {
        {"motion above 1.7 g",
         [] {
             kestros::motion::SimulatedAccelerometer::deliver(kestros::motion::Acceleration{0, 0, 0});
             kestros::motion::SimulatedAccelerometer::deliver(kestros::motion::Acceleration{0, 1.8, 0});
         },
         -53},
        {"headphones plugged in",
         [] {
             audio::AVAudioSession::sharedInstance().setCurrentRoute(
                 {{}, {{audio::AVAudioSessionPortHeadphones, "Headphones", "hp"}}});
         },
         -54},
        {"an interruption began",
         [] { audio::AudioSessionRouting::sharedInstance().simulateInterruption(audio::AVAudioSessionInterruptionTypeBegan); },
         -56},
    };
    testing::writeSignal("chirp-a.wav", 6000);
    for (const auto& c : cases) {
        audio::SimulatedAcousticPath::shared().setRenderingHeld(true);
        audio::AVAudioSession::sharedInstance().setCurrentRoute(audio::AVAudioSession::builtInRoute());
        auto test = makeTest(Value::dictionary({
            {"requiredFiles", Value::array({Value("chirp-a.wav")})},
            {"audioFilesPerOutputComponent",
             Value::array({Value::array({entry("chirp-a.wav", 0.7), entry("chirp-a.wav", 0.7)})})},
        }));
        startAsync(test);
        for (int i = 0; i < 5000 && !(test->audioDevice() && test->audioDevice()->playAndRecord()); ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(test->audioDevice()) << c.what;
        // An interruption that ends, a range below 1.7 g: nothing.
        audio::AudioSessionRouting::sharedInstance().simulateInterruption(audio::AVAudioSessionInterruptionTypeEnded);
        kestros::motion::SimulatedAccelerometer::deliver(kestros::motion::Acceleration{0, 0, 1.0});
        EXPECT_FALSE(test->finishRequested()) << c.what;
        c.disturb();
        ASSERT_TRUE(waitFinished(test)) << c.what;
        EXPECT_EQ(test->testResult()->testStatus(), c.status) << c.what;
        EXPECT_EQ(test->testResult()->data(), Value::dictionary({})) << c.what;
        // The operation's own thread comes out of its recording and ends too: the status stays.
        ASSERT_EQ(running_.wait_for(10s), std::future_status::ready) << c.what;
        running_.get();
        EXPECT_EQ(test->testResult()->testStatus(), c.status) << c.what;
        EXPECT_FLOAT_EQ(categoryVolume(), 0.25f) << c.what;
        audio::SimulatedAcousticPath::shared().setRenderingHeld(false);
    }
}

TEST_F(AudioSystemTestTest, MovementBetweenTestsDoesNotCountTowardsTheNext) {
    audio::SimulatedAcousticPath::shared().setRenderingHeld(true);
    testing::writeSignal("chirp-a.wav", 6000);
    // The source as an earlier audio test left it: on, with 1 g of range gathered since.
    auto source = DAEventNotification::sharedInstance();
    source->startEventNotifications();
    source->handleAcceleration(0, 0, 0);
    source->handleAcceleration(1.0, 0, 0);
    auto test = makeTest(Value::dictionary({
        {"requiredFiles", Value::array({Value("chirp-a.wav")})},
        {"audioFilesPerOutputComponent", Value::array({Value::array({entry("chirp-a.wav", 0.7), entry("chirp-a.wav", 0.7)})})},
    }));
    startAsync(test);
    for (int i = 0; i < 5000 && !(test->audioDevice() && test->audioDevice()->playAndRecord()); ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(test->audioDevice());
    // 1.8 g of range counting the earlier samples, 0 within this test.
    source->handleAcceleration(-0.8, 0, 0);
    EXPECT_FALSE(test->finishRequested());
    // Movement within the test still fails it.
    source->handleAcceleration(1.0, 0, 0);
    ASSERT_TRUE(waitFinished(test));
    EXPECT_EQ(test->testResult()->testStatus(), -53);
}

TEST_F(AudioSystemTestTest, ARecordingThatNeverEndsIsTakenAsDoneAndGivesTheVolumeBack) {
    // Nothing renders: each recording ends only by its 30 s wait on the manual clock.
    audio::SimulatedAcousticPath::shared().setRenderingHeld(true);
    oneDataSource();
    testing::writeSignal("chirp-a.wav", 6000);
    testing::writeSignal("chirp-b.wav", 6000);
    auto test = makeTest(Value::dictionary({
        {"requiredFiles", Value::array({Value("chirp-a.wav"), Value("chirp-b.wav")})},
        {"audioFilesPerOutputComponent", Value::array({Value::array({entry("chirp-a.wav", 0.7), entry("chirp-b.wav", 0.6)})})},
    }));
    startAsync(test);
    for (int i = 0; i < 20000 && !test->isFinished(); ++i) {
        clock().advance(100ms);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    EXPECT_EQ(test->testResult()->data()["dbValues"], Value::dictionary({}));
    // The wearer's volume, not a file's: each overdue recording put back what it found.
    EXPECT_FLOAT_EQ(categoryVolume(), 0.25f);
}

TEST_F(AudioSystemTestTest, AServerCancelNeverWaitsForTheRecording) {
    audio::SimulatedAcousticPath::shared().setRenderingHeld(true);
    oneDataSource();
    testing::writeSignal("chirp-a.wav", 6000);
    auto test = makeTest(Value::dictionary({
        {"requiredFiles", Value::array({Value("chirp-a.wav")})},
        {"audioFilesPerOutputComponent", Value::array({Value::array({entry("chirp-a.wav", 0.7)})})},
    }));
    startAsync(test);
    for (int i = 0; i < 5000 && categoryVolume() != 0.7f; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_FLOAT_EQ(categoryVolume(), 0.7f);
    const auto before = std::chrono::steady_clock::now();
    test->cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    // The manual clock never moves: only the cancel's signal ends the 30 s wait.
    ASSERT_TRUE(waitFinished(test));
    EXPECT_EQ(test->testResult()->testStatus(), kDATestStatusCancelled);
    EXPECT_FLOAT_EQ(categoryVolume(), 0.25f);
}

TEST_F(AudioSystemTestTest, ASilentMicrophoneStillGivesAResultThatEncodes) {
    oneDataSource();
    audio::SimulatedAcousticPath::shared().setLoopback({2400, 0.0f, 0.0f, 1});
    testing::writeSignal("chirp-a.wav", 8000);
    auto test = run(Value::dictionary({
        {"requiredFiles", Value::array({Value("chirp-a.wav")})},
        {"audioFilesPerOutputComponent", Value::array({Value(), Value::array({entry("chirp-a.wav", 0.7)})})},
    }));
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    EXPECT_EQ(test->testResult()->data()["dbValues"].getDouble("1,0,chirp-a.wav"), double(DAAudioCalculation::kLevelFloor));
    auto json = kestros::plist::encodeJson(test->testResult()->dictionary());
    ASSERT_TRUE(json) << json.error().description();
    EXPECT_NE(json->find("\"1,0,chirp-a.wav\""), std::string::npos);
}

}  // namespace
}  // namespace diagnostics
