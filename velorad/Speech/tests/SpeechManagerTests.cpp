// The speech manager on the simulated voice controller: what its delegate hears of a capture and
// under which session, refused and deferred requests, the end of the audio session, recognition
// progress and the speech-profile files.

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "kestros/af/AFAggregator.h"
#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFDevice.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/audio/VoiceController.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Speech/VLDRecordingInfo.h"
#include "velorad/Speech/VLDSpeechLog.h"
#include "velorad/Speech/VLDSpeechManager.h"
#include "velorad/Speech/VLDSpeechManagerDelegate.h"

namespace {

using kestros::audio::AVVoiceControllerSimulator;
using Options = kestros::af::AFSpeechRequestOptions;

std::string uuidOf(const std::optional<std::string>& u) { return u.value_or("-"); }

// Writes the callbacks down as short strings, so that a test can compare a whole capture, order
// and session included, with one list. Packets are only counted, and the count is checked against
// the total the manager gives. That total starts again with each capture, so a test that captures
// packets twice has to set packets back to zero in between.
struct Listener : VLDSpeechManagerDelegate {
    std::vector<std::string> events;
    size_t packets = 0;
    // Runs inside the cancel callback, for tests that need to know what had or had not happened by
    // that moment.
    std::function<void()> onCancel;
    void speechManagerPreheatWithRecordingInfo(VLDSpeechManager&, std::shared_ptr<VLDRecordingInfo>) override {
        events.push_back("preheat");
    }
    void speechManagerWillStartRecordingAtTimestamp(VLDSpeechManager&, double, bool fromFile,
                                                    const std::optional<std::string>& u) override {
        events.push_back("will start " + uuidOf(u) + (fromFile ? " file" : ""));
    }
    void speechManagerDidStartRecordingWithInfo(VLDSpeechManager&, std::shared_ptr<VLDRecordingInfo> info,
                                                const std::optional<std::string>& u) override {
        events.push_back("started " + uuidOf(u) + " " + info->codec().value_or("none"));
    }
    void speechManagerCapturedPackets(VLDSpeechManager&, const std::vector<kestros::plist::Bytes>& p, int64_t total) override {
        packets += p.size();
        EXPECT_EQ(size_t(total), packets);
    }
    void speechManagerDidFinishWithTotalPackets(VLDSpeechManager&, int64_t total, int64_t endpointMode, int64_t mode,
                                                const std::optional<std::string>& u) override {
        events.push_back("finished " + uuidOf(u) + " endpoint " + std::to_string(endpointMode) + " mode " +
                         std::to_string(mode));
        EXPECT_EQ(size_t(total), packets);
    }
    void speechManagerDidCancelWithSessionUUID(VLDSpeechManager&, const std::optional<std::string>& u) override {
        events.push_back("canceled " + uuidOf(u));
        if (onCancel) onCancel();
    }
    void speechManagerCapturedFingerprint(VLDSpeechManager&, const kestros::plist::Bytes& f, double duration) override {
        events.push_back("fingerprint " + std::to_string(f.size()) + " " + std::to_string(int(duration)));
    }
    void speechManagerDidDetectMusic(VLDSpeechManager&) override { events.push_back("music"); }
    void speechManagerDidDelayEndpointForMusic(VLDSpeechManager&) override { events.push_back("delay for music"); }
    // Kept apart from events, so that a start point does not upset a test that compares the whole
    // event list.
    std::vector<std::string> startPoints;
    void speechManagerDidDetectStartPoint(VLDSpeechManager&, const std::optional<std::string>& u) override {
        startPoints.push_back(uuidOf(u));
    }
    void speechManagerDidFailWithError(VLDSpeechManager&, const kestros::Error& e, const std::optional<std::string>& u) override {
        events.push_back("failed " + uuidOf(u) + " " + std::to_string(e.code()));
    }
    void speechManagerDidFinishWritingAudioFile(VLDSpeechManager&, std::shared_ptr<kestros::root::UniqueFd> file,
                                                const std::optional<kestros::Error>& e,
                                                const std::optional<std::string>&) override {
        events.push_back(std::string("audio file ") + (file ? "written" : "none") + (e ? " " + std::to_string(e->code()) : ""));
    }
};

std::vector<int16_t> tone(double seconds) {
    // Samples are made at 16 kHz, so tone(1.0) is 16000 of them, enough for 50 packets of 20 ms.
    std::vector<int16_t> s(size_t(seconds * 16000));
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(9000 * std::sin(2 * M_PI * 220 * double(i) / 16000));
    return s;
}

Options manual() {
    // With automatic endpointing off the capture does not end by itself, so a test decides when
    // the stop comes and what it is reported as.
    Options o = Options::initWithActivationEvent(kestros::af::kAFSpeechEventButton);
    o.useAutomaticEndpointing = false;
    return o;
}

class SpeechManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        manager = std::make_shared<VLDSpeechManager>();
        manager->setDelegate(listener);
        drain();
    }
    void TearDown() override {
        // The manager is let go before the base class takes the simulated device down, so that its
        // destructor still runs with the device in place.
        manager.reset();
        DeviceTest::TearDown();
    }
    bool logged(const std::string& text) {
        // Finds the text anywhere in a message, whereas traced wants the whole entry to be equal:
        // "stop" does not match a longer entry that contains it.
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    bool traced(const std::string& entry) {
        for (const auto& t : AVVoiceControllerSimulator::shared().trace())
            if (t == entry) return true;
        return false;
    }
    void startRequest(const std::string& uuid, Options o = manual()) {
        manager->startSpeechCaptureForRequestWithOptions(o, uuid);
        // After the drain the controller has confirmed the start and the state is Recording,
        // unless the start failed. Tests that need the time between start and confirmation call
        // the manager directly and leave the drain out.
        drain();
    }
    std::shared_ptr<VLDSpeechManager> manager;
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
};

TEST_F(SpeechManagerTest, ARequestCaptureIsReportedUnderItsSessionFromWillStartToFinish) {
    // Off the wrist device a button start is preheated first.
    kestros::device::setAnswerForTests("DeviceClass", kestros::plist::Value("Phone"));
    AVVoiceControllerSimulator::shared().setInputSamples(tone(1.0));
    startRequest("S-1");
    EXPECT_EQ(manager->speechState(), VLDSpeechStateRecording);
    EXPECT_EQ(manager->sessionUUID(), "S-1");
    // 600 ms at 20 ms a packet is 30 packets.
    advance(std::chrono::milliseconds(600));
    EXPECT_EQ(listener->packets, 30u);
    manager->stopSpeechCaptureWithOptions(std::nullopt);
    // The stop is only asked for here. The state stays Stopping until the controller says that it
    // has stopped, which takes the next 20 ms of simulated time. Only then is the finish reported,
    // and the session and the mode are cleared.
    EXPECT_EQ(manager->speechState(), VLDSpeechStateStopping);
    advance(std::chrono::milliseconds(20));
    EXPECT_EQ(listener->events, (std::vector<std::string>{"preheat", "will start S-1", "started S-1 OPUS_Mono_16000Hz",
                                                          "finished S-1 endpoint 2 mode 1"}));
    EXPECT_EQ(manager->speechState(), VLDSpeechStateInitial);
    EXPECT_FALSE(manager->sessionUUID());
    EXPECT_EQ(manager->capturingMode(), VLDSpeechCapturingModeNone);
    EXPECT_TRUE(traced("alert 2"));
    EXPECT_EQ(manager->queue()->target(), kestros::dispatch::Queue::global(kestros::dispatch::Priority::UserInteractive))
        << "back from the fixed-priority root queue once the start has run";
}

// The end of every recording is a diagnostic event. Nothing in the daemon logs a recording start,
// so it carries no duration and the missing start is logged.
TEST_F(SpeechManagerTest, TheEndOfARecordingIsADiagnosticEvent) {
    AVVoiceControllerSimulator::shared().setInputSamples(tone(1.0));
    startRequest("S-1");
    advance(std::chrono::milliseconds(200));
    // Drops what the start submitted, so that the numbers below belong to the end of the recording
    // alone.
    kestros::metrics::recorder().clear();
    manager->stopSpeechCaptureWithOptions(std::nullopt);
    advance(std::chrono::milliseconds(20));
    std::vector<uint32_t> numbers;
    for (const auto& r : kestros::metrics::recorder().submissions()) {
        if (r.component != "27") continue;
        // The number is in the low 16 bits of the metric id. Submissions of other components are
        // skipped above, as they may come in between.
        numbers.push_back(r.metricId & 0xFFFFu);
        EXPECT_FALSE(r.payload.contains("duration"));
    }
    EXPECT_EQ(numbers, (std::vector<uint32_t>{3, 12}));
    EXPECT_TRUE(logged("Received -logVoiceRecordingEnd with no corresponding -logVoiceRecordingStart."));
}

TEST_F(SpeechManagerTest, EachStartKindCapturesInItsModeAndOnlyAcousticIdentificationIgnoresAutomaticEndpointing) {
    struct Case {
        const char* what;
        std::function<void(VLDSpeechManager&, const Options&)> start;
        int mode;
    };
    const Case cases[] = {
        {"request", [](VLDSpeechManager& m, const Options& o) { m.startSpeechCaptureForRequestWithOptions(o, "K"); }, 1},
        {"dictation", [](VLDSpeechManager& m, const Options& o) { m.startSpeechCaptureForDictationWithOptions(o, "K", false); }, 2},
        {"secure dictation", [](VLDSpeechManager& m, const Options& o) { m.startSpeechCaptureForDictationWithOptions(o, "K", true); }, 3},
        {"acoustic identification", [](VLDSpeechManager& m, const Options& o) { m.startAcousticIDCaptureWithOptions(o, "K"); }, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        listener->events.clear();
        listener->packets = 0;
        Options o = Options::initWithActivationEvent(kestros::af::kAFSpeechEventButton);
        // The same option goes to the four kinds of start. In modes 1 to 3 the silence ends the
        // capture with error 206 inside the six seconds. Acoustic identification must still be
        // recording then, and takes an explicit stop to finish.
        o.useAutomaticEndpointing = true;
        c.start(*manager, o);
        drain();
        EXPECT_EQ(manager->capturingMode(), c.mode);
        // Silence: automatic endpointing gives up after its start wait.
        advance(std::chrono::seconds(6));
        if (c.mode == 4) {
            EXPECT_EQ(manager->speechState(), VLDSpeechStateRecording);
            // This stop acts only on a capture in mode 4. On a request it leaves the recording
            // running, as TheFingerprintOnlyStopLeavesARequestCaptureAlone shows.
            manager->stopSpeechCaptureIfFingerprintingOnlyWithOptions(std::nullopt, false);
            advance(std::chrono::milliseconds(20));
            EXPECT_EQ(listener->events.back(), "finished K endpoint 2 mode 4");
        } else {
            EXPECT_EQ(listener->events.back(), "failed K 206");
        }
        EXPECT_EQ(manager->speechState(), VLDSpeechStateInitial);
    }
}

TEST_F(SpeechManagerTest, ASecondStartIsRefusedUnderTheFirstSessionAndTheFirstCaptureStops) {
    startRequest("FIRST");
    startRequest("SECOND");
    EXPECT_TRUE(logged("Asked to start recording when we're already in state VLDSpeechStateRecording"));
    // The error carries the session of the capture that was running, not that of the refused
    // start. SECOND never appears in the events.
    EXPECT_EQ(listener->events.back(), "failed FIRST 205");
    EXPECT_FALSE(manager->sessionUUID());
    // Nobody hears of the first capture any more: it must not go on recording.
    EXPECT_EQ(manager->speechState(), VLDSpeechStateCanceling);
    EXPECT_TRUE(traced("stop"));
    // The first capture really ends only now. Its end reaches a manager without a session and is
    // dropped, so the failure stays the last event. Back in the initial state, the manager takes a
    // new start as usual.
    advance(std::chrono::milliseconds(20));
    EXPECT_EQ(manager->speechState(), VLDSpeechStateInitial);
    EXPECT_EQ(listener->events.back(), "failed FIRST 205") << "the first capture's end is dropped";
    EXPECT_TRUE(logged("Speech finished dropping callback"));
    startRequest("THIRD");
    EXPECT_EQ(listener->events.back(), "started THIRD OPUS_Mono_16000Hz");
}

TEST_F(SpeechManagerTest, RequestsWhileStartingWaitForTheConfirmationAndOnlyTheLastRuns) {
    struct Case {
        const char* what;
        bool stopFirst;
        std::string end;
    };
    for (const Case& c : {Case{"cancel", false, "canceled S"}, Case{"stop then cancel", true, "canceled S"}}) {
        SCOPED_TRACE(c.what);
        listener->events.clear();
        // No drain follows, which is the point: a stop or cancel made now finds a start that is
        // not confirmed and has to wait. A later request replaces the one that waits, so stop then
        // cancel must end as "canceled S". A "finished S" would mean that the stop had run after
        // all.
        manager->startSpeechCaptureForRequestWithOptions(manual(), "S");
        // The start step has run; the controller has not confirmed yet.
        ASSERT_EQ(manager->speechState(), VLDSpeechStateRecordingStarted);
        if (c.stopFirst) manager->stopSpeechCaptureWithOptions(std::nullopt);
        manager->cancelSpeechCaptureSuppressingAlert(false);
        EXPECT_EQ(manager->speechState(), VLDSpeechStateRecordingStarted);
        // The drain delivers the confirmation, and the waiting cancel runs straight after it.
        drain();
        EXPECT_EQ(manager->speechState(), VLDSpeechStateCanceling);
        advance(std::chrono::milliseconds(20));
        EXPECT_EQ(listener->events.back(), c.end);
        EXPECT_EQ(manager->speechState(), VLDSpeechStateInitial);
    }
}

TEST_F(SpeechManagerTest, EndSessionWhileRecordingReleasesTheAudioSessionOnlyAfterTheCancelIsReported) {
    startRequest("S-2");
    // Starts as true so that the test also fails when the cancel callback never comes. The
    // callback looks at the trace at the moment it is called. Looking after the capture would find
    // the release in either order.
    bool releasedBeforeCancel = true;
    listener->onCancel = [&] { releasedBeforeCancel = traced("release 1"); };
    manager->endSession();
    EXPECT_EQ(manager->speechState(), VLDSpeechStateCanceling);
    advance(std::chrono::milliseconds(20));
    EXPECT_EQ(listener->events.back(), "canceled S-2");
    EXPECT_FALSE(releasedBeforeCancel);
    EXPECT_TRUE(traced("release 1"));
    // The earlier release has to go from the trace first, or the next check would find that one
    // and pass without endSessionIfIdle doing anything.
    AVVoiceControllerSimulator::shared().clearTrace();
    manager->endSessionIfIdle();
    EXPECT_TRUE(traced("release 1"));
}

TEST_F(SpeechManagerTest, AStartThatFailsBeforeWillStartStillSendsItThenTheFailureAndTheAudioFileOutcome) {
    AVVoiceControllerSimulator::shared().failNextPrepare(kestros::Error("test", 42));
    Options o = manual();
    o.audioFileType = 2;
    startRequest("S-3", o);
    // Makes sure that there are three events to look at before end() - 3 is formed. Only the last
    // three are compared.
    ASSERT_GE(listener->events.size(), 3u);
    EXPECT_TRUE(logged("Inserting will start on speech failure"));
    // Preparing fails before the manager has announced the recording, so it adds the missing "will
    // start" itself, and the delegate never hears a failure without a start. Error 42 is passed on
    // unchanged, both as the failure and as the reason why the audio file asked for with
    // audioFileType was not written.
    EXPECT_EQ(std::vector<std::string>(listener->events.end() - 3, listener->events.end()),
              (std::vector<std::string>{"will start S-3", "failed S-3 42", "audio file none 42"}));
    EXPECT_EQ(manager->speechState(), VLDSpeechStateInitial);
    EXPECT_TRUE(traced("alert 3"));
}

TEST_F(SpeechManagerTest, ARecordingInAFormatWithoutASpeechCodecIsCanceledAndFailsWith202) {
    // Opus at 24 kHz records, but the server takes no such codec.
    AVVoiceControllerSimulator::shared().setHardwareSampleRate(24000);
    startRequest("S-7");
    // The recording itself starts, and the manager gives it up when it finds no codec for the
    // format. The delegate therefore hears "will start" but no "started", and the cancel that
    // follows is reported as the failure 202 and not as "canceled".
    EXPECT_EQ(manager->speechState(), VLDSpeechStateCanceling);
    advance(std::chrono::milliseconds(20));
    EXPECT_EQ(listener->events, (std::vector<std::string>{"will start S-7", "failed S-7 202"}));
    EXPECT_EQ(manager->speechState(), VLDSpeechStateInitial);
}

TEST_F(SpeechManagerTest, TheInitialBringUpReportsTheTimeToTheBeep) {
    // Takes away entries that are already there, so that exactly one is left to check below.
    kestros::af::AFAggregator::takeEntries();
    Options o = manual();
    o.isInitialBringUp = true;
    // The activation is set a quarter of a second in the past. Simulated time moves only when a
    // test advances it, so the time to the beep is 0.25 almost exactly.
    o.expectedActivationEventTime = kestros::time::uptimeSeconds() - 0.25;
    startRequest("S-4", o);
    const auto entries = kestros::af::AFAggregator::takeEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "TimeToBeep");
    EXPECT_NEAR(entries[0].value, 0.25, 1e-6);
}

TEST_F(SpeechManagerTest, RecognitionProgressCompletionRunsAtOnceWhileRecordingButAfterAPendingStop) {
    startRequest("S-5");
    std::vector<std::string> order;
    manager->updateOptionsAfterRecognitionForElapsedTime(0.5, false, [&] { order.push_back("first"); });
    drain();
    EXPECT_EQ(order, (std::vector<std::string>{"first"}));
    // With a stop on its way the second completion has to wait, and the drain alone does not
    // release it. It runs once the finish has been reported, which its own expectation checks from
    // inside. Passing true turns the finish into endpoint 1, where a plain stop gives 2.
    manager->stopSpeechCaptureWithOptions(std::nullopt);
    manager->updateOptionsAfterRecognitionForElapsedTime(0.9, true, [&] {
        order.push_back("second");
        EXPECT_EQ(listener->events.back(), "finished S-5 endpoint 1 mode 1") << "the server endpointed";
    });
    drain();
    EXPECT_EQ(order.size(), 1u);
    advance(std::chrono::milliseconds(20));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST_F(SpeechManagerTest, TheFingerprintOnlyStopLeavesARequestCaptureAlone) {
    // Options that could end a capture by themselves, so only the mode keeps it running.
    Options automatic = Options::initWithActivationEvent(kestros::af::kAFSpeechEventButton);
    automatic.useAutomaticEndpointing = true;
    startRequest("S-6", automatic);
    manager->stopSpeechCaptureIfFingerprintingOnlyWithOptions(automatic, false);
    // Checked without advancing the clock: a stop that had been accepted would have left the
    // Recording state at once and put "stop" in the trace.
    EXPECT_EQ(manager->speechState(), VLDSpeechStateRecording);
    EXPECT_FALSE(traced("stop"));
}

TEST_F(SpeechManagerTest, RecordedDictationGoesThroughTheCompressorInDictationMode) {
    manager->startRecordedDictationCaptureWithSessionUUID("D-1");
    std::vector<int16_t> pcm = tone(0.1);
    // The samples are passed on as raw bytes, two for each, in the byte order of the machine,
    // which matches the little-endian input of the compressor only on a little-endian host. 0.1 s
    // is 1600 samples, so five packets.
    kestros::plist::Bytes bytes(reinterpret_cast<const uint8_t*>(pcm.data()),
                                reinterpret_cast<const uint8_t*>(pcm.data()) + pcm.size() * 2);
    manager->addRecordedDictationAudioSampleData(bytes);
    drain();
    EXPECT_EQ(listener->packets, 5u);
    manager->stopSpeechCaptureWithOptions(std::nullopt);
    // A drain is enough here, with no time to advance, because the compressor reports its stop
    // itself and there is no controller to wait for.
    drain();
    EXPECT_EQ(listener->events.back(), "finished D-1 endpoint 2 mode 2");
}

TEST_F(SpeechManagerTest, ASpeechLogReplaysThroughTheSimulatorAndTheRecorderTakesOverAfterwards) {
    auto writeLog = [&](const std::string& name, int packets) {
        auto path = root() / name;
        std::ofstream out(path, std::ios::binary);
        // One record of a speech log: the length 3 in a single prefix byte, then the three bytes.
        // The replay passes packets on as they are, so they need not be real Opus or Speex.
        for (int i = 0; i < packets; ++i) out << char(3) << "abc";
        return path;
    };
    manager->startSpeechCaptureWithURLIsNarrowBandIsDictationSessionUUID(writeLog("Request-OPUS_Mono_16000Hz.opx", 4),
                                                                         false, false, "F-1");
    drain();
    EXPECT_EQ(manager->capturingMode(), VLDSpeechCapturingModeVelora);
    // The four packets have gone out within 50 ms and the replay ends by itself, which is reported
    // as endpoint 1. The stopped replay below gives endpoint 2.
    advance(std::chrono::milliseconds(50));
    EXPECT_EQ(listener->packets, 4u);
    EXPECT_EQ(listener->events, (std::vector<std::string>{"will start F-1 file", "started F-1 OPUS_Mono_16000Hz",
                                                          "finished F-1 endpoint 1 mode 1"}));

    // A dictation replay stopped part way is a manual end.
    kestros::af::_RIVevodazuvudSetValueForKey("Buffered Speech Capture Packet Interval", kestros::plist::Value(0.5));
    listener->events.clear();
    listener->packets = 0;
    manager->startSpeechCaptureWithURLIsNarrowBandIsDictationSessionUUID(writeLog("Dictation.spx", 4), true, true, "F-2");
    advance(std::chrono::milliseconds(500));
    EXPECT_EQ(listener->packets, 2u);
    manager->stopSpeechCaptureWithOptions(std::nullopt);
    advance(std::chrono::milliseconds(20));
    EXPECT_EQ(listener->events, (std::vector<std::string>{"will start F-2 file", "started F-2 Speex_NB_Quality7",
                                                          "finished F-2 endpoint 2 mode 2"}));

    listener->events.clear();
    listener->packets = 0;
    AVVoiceControllerSimulator::shared().setInputSamples(tone(0.5));
    startRequest("S-3");
    advance(std::chrono::milliseconds(300));
    EXPECT_GT(listener->packets, 0u);
    EXPECT_EQ(listener->events.front(), "will start S-3");  // live again, not from a file
    manager->cancelSpeechCaptureSuppressingAlert(true);
    advance(std::chrono::milliseconds(20));
}

// Keeps the packets themselves, where Listener only counts them, so that they can be compared with
// the speech log byte for byte.
struct PacketKeeper : VLDSpeechManagerDelegate {
    std::vector<kestros::plist::Bytes> packets;
    bool finished = false;
    void speechManagerCapturedPackets(VLDSpeechManager&, const std::vector<kestros::plist::Bytes>& p, int64_t) override {
        packets.insert(packets.end(), p.begin(), p.end());
    }
    void speechManagerDidFinishWithTotalPackets(VLDSpeechManager&, int64_t, int64_t, int64_t,
                                                const std::optional<std::string>&) override {
        finished = true;
    }
};

TEST_F(SpeechManagerTest, WithFileLoggingOnTheSpeechLogHoldsThePacketsSentToTheDelegate) {
    kestros::af::RIVevodazuvud::sharedPreferences().setFileLoggingIsEnabled(true);
    // A manager of its own is made after file logging was switched on. The fixture's manager was
    // built in SetUp, before the preference was set.
    auto logging = std::make_shared<VLDSpeechManager>();
    auto keeper = std::make_shared<PacketKeeper>();
    logging->setDelegate(keeper);
    AVVoiceControllerSimulator::shared().setInputSamples(tone(0.6));
    logging->startSpeechCaptureForRequestWithOptions(manual(), "L-1");
    advance(std::chrono::milliseconds(600));
    logging->stopSpeechCaptureWithOptions(std::nullopt);
    advance(std::chrono::milliseconds(20));
    ASSERT_TRUE(keeper->finished);
    ASSERT_EQ(keeper->packets.size(), 30u);
    std::vector<std::filesystem::path> logsWritten;
    for (const auto& e : std::filesystem::directory_iterator(VLDSpeechLog::speechLogDirectory()))
        if (e.path().extension() == ".opx") logsWritten.push_back(e.path());
    // One capture must leave exactly one log. The name is checked only up to the format, as the
    // rest is the time of the start.
    ASSERT_EQ(logsWritten.size(), 1u);
    EXPECT_EQ(logsWritten[0].filename().string().rfind("OPUS_Mono_16000Hz-", 0), 0u);
    EXPECT_EQ(VLDSpeechLog::buffersFromSpeechLogAtURL(logsWritten[0]), keeper->packets);
}

// ---- on real threads ------------------------------------------------------------------------------------

// The controller reports from its own thread, the manager works on its queue and the caller waits
// on yet another: one capture from start to finish.
class ThreadedSpeechManagerTest : public kestros::testing::ThreadedDeviceTest {};

// For the threaded tests, where callbacks come on other threads than the one that waits. The mutex
// guards events, and add wakes the waiting test after every entry.
struct WaitingListener : VLDSpeechManagerDelegate {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard l(lock);
        events.push_back(std::move(e));
        changed.notify_all();
    }
    bool waitFor(const std::string& e) {
        std::unique_lock l(lock);
        // Searches everything heard so far, so an event that came before the wait began still
        // counts and there is no race between asking and waiting. The ten seconds are real time,
        // not simulated, and on running out the result is false, which ends the test through
        // ASSERT_TRUE.
        return changed.wait_for(l, std::chrono::seconds(10),
                                [&] { return std::find(events.begin(), events.end(), e) != events.end(); });
    }
    void speechManagerDidStartRecordingWithInfo(VLDSpeechManager&, std::shared_ptr<VLDRecordingInfo>,
                                                const std::optional<std::string>&) override {
        add("started");
    }
    void speechManagerCapturedPackets(VLDSpeechManager&, const std::vector<kestros::plist::Bytes>&, int64_t) override {
        add("packets");
    }
    void speechManagerDidFinishWithTotalPackets(VLDSpeechManager&, int64_t, int64_t, int64_t,
                                                const std::optional<std::string>&) override {
        add("finished");
    }
};

TEST_F(ThreadedSpeechManagerTest, ACaptureRunsAcrossTheControllerAndManagerThreads) {
    auto manager = std::make_shared<VLDSpeechManager>();
    auto listener = std::make_shared<WaitingListener>();
    manager->setDelegate(listener);
    AVVoiceControllerSimulator::shared().setInputSamples(tone(1.0));
    manager->startSpeechCaptureForRequestWithOptions(manual(), "T-1");
    ASSERT_TRUE(listener->waitFor("started"));
    // Waiting for "started" comes first, because time advanced before the recording runs might
    // produce no packets at all. The clock is moved by hand even though the threads are real.
    clock().advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(listener->waitFor("packets"));
    manager->stopSpeechCaptureWithOptions(std::nullopt);
    clock().advance(std::chrono::milliseconds(20));
    ASSERT_TRUE(listener->waitFor("finished"));
    EXPECT_TRUE(manager->isStopped());
    // The delegate is taken away and the queue waited for before the two local objects go, so that
    // no callback is still under way when the test returns.
    manager->setDelegate({});
    manager->speechRecorder();  // waits for the queue
}

// ---- speech profiles ----------------------------------------------------------------------------------

TEST_F(ThreadedSpeechManagerTest, AReplayTicksOnItsOwnQueueWhileTheManagerStopsIt) {
    auto manager = std::make_shared<VLDSpeechManager>();
    auto listener = std::make_shared<WaitingListener>();
    manager->setDelegate(listener);
    const auto path = root() / "Request.opx";
    {
        std::ofstream out(path, std::ios::binary);
        // Fifty records are far more than go out in 30 ms, so the stop meets a replay that is
        // still ticking.
        for (int i = 0; i < 50; ++i) out << char(2) << "pk";
    }
    manager->startSpeechCaptureWithURLIsNarrowBandIsDictationSessionUUID(path, false, false, "T-2");
    ASSERT_TRUE(listener->waitFor("started"));
    clock().advance(std::chrono::milliseconds(30));
    ASSERT_TRUE(listener->waitFor("packets"));
    manager->stopSpeechCaptureWithOptions(std::nullopt);
    // No time is advanced after the stop: the replay has no controller whose end must be waited
    // for.
    ASSERT_TRUE(listener->waitFor("finished"));
    manager->setDelegate({});
    manager->speechRecorder();  // waits for the queue
}

TEST_F(SpeechManagerTest, ProfilesRoundTripAndAnyOtherLanguageVersionOrNameReadsAsNone) {
    const kestros::plist::Bytes data{1, 2, 3, 250};
    ASSERT_TRUE(VLDSpeechManager::speechProfileWrittenWithDataForLanguage(data, "en_GB"));
    EXPECT_EQ(VLDSpeechManager::readProfileForLanguage("en_GB"), data);
    const auto path = *VLDSpeechManager::profilePathForLanguage("en_GB");
    EXPECT_EQ(path, (root() / "var/mobile/Library/Assistant/SpeechProfile_en_GB").string());
    EXPECT_TRUE(VLDSpeechManager::speechProfileDataLastModifiedDataForLanguage("en_GB"));
    EXPECT_FALSE(VLDSpeechManager::readProfileForLanguage("fr_FR"));

    // Puts another dictionary with the same three keys in the file of en_GB, to show that reading
    // trusts what the file says and not only its name. First the language differs, then the
    // version. The text that follows is no property list at all.
    auto rewrite = [&](const char* language, const char* version) {
        auto bytes = *kestros::plist::encodeBinary(kestros::plist::Dictionary()
                                                      .set("data", kestros::plist::Value::data(data))
                                                      .set("version", kestros::plist::Value(version))
                                                      .set("language", kestros::plist::Value(language))
                                                      .freeze());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is read again.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    rewrite("de_DE", "1.0");
    EXPECT_FALSE(VLDSpeechManager::readProfileForLanguage("en_GB"));
    EXPECT_TRUE(logged("Mismatch in speech profile language in content and filename"));
    rewrite("en_GB", "2.0");
    EXPECT_FALSE(VLDSpeechManager::readProfileForLanguage("en_GB"));
    std::ofstream(path) << "not a property list";
    EXPECT_FALSE(VLDSpeechManager::readProfileForLanguage("en_GB"));

    // A language that is no locale identifier never names a file.
    for (const char* bad : {"../../x", "en/GB", "", "en__GB", "a b"}) {
        // The language becomes part of a file name, so a slash or a step up the tree would lead
        // out of the profile folder. "en__GB" has the right characters but an empty part. Writing
        // must refuse the same strings as the path does. A script between language and region, as
        // in zh-Hans-CN, is fine.
        SCOPED_TRACE(bad);
        EXPECT_FALSE(VLDSpeechManager::profilePathForLanguage(std::string(bad)));
        EXPECT_FALSE(VLDSpeechManager::speechProfileWrittenWithDataForLanguage(data, bad));
    }
    EXPECT_TRUE(VLDSpeechManager::profilePathForLanguage(std::string("zh-Hans-CN")));
}

TEST_F(SpeechManagerTest, EachCaptureCallLogsItsAnalyticsEventAndTheStartStepEndsWith31) {
    auto& analytics = kestros::af::AFAnalytics::sharedAnalytics();
    auto types = [&] {
        std::vector<int64_t> out;
        for (const auto& e : analytics.takeStagedEvents()) out.push_back(e.type);
        return out;
    };
    auto contains = [](const std::vector<int64_t>& v, int64_t t) { return std::find(v.begin(), v.end(), t) != v.end(); };
    // takeStagedEvents empties the list, so this call throws away what the set-up staged. Every
    // later call then returns only what has come since the one before.
    types();
    startRequest("S-A");
    const auto started = types();
    // Gives the position of the first event of a type. A type that is missing would give the
    // length of the list and could pass the comparisons by chance, so the ASSERTs below check
    // first that it is there.
    auto at = [&](int64_t t) { return std::find(started.begin(), started.end(), t) - started.begin(); };
    ASSERT_TRUE(contains(started, 30) && contains(started, 31));
    ASSERT_TRUE(contains(started, 11)) << "the recorder started";
    EXPECT_LT(at(30), at(11));
    EXPECT_LT(at(11), at(31)) << "31 comes once the start step has run";

    struct Case {
        const char* what;
        std::function<void()> call;
        int64_t event;
    };
    const Case cases[] = {
        {"update", [&] { manager->updateSpeechOptions(manual()); }, 32},
        {"fingerprint-only stop", [&] { manager->stopSpeechCaptureIfFingerprintingOnlyWithOptions(manual(), false); }, 34},
        {"stop", [&] { manager->stopSpeechCaptureWithOptions(manual(), false); }, 34},
        {"cancel", [&] { manager->cancelSpeechCaptureSuppressingAlert(true); }, 33},
    };
    // The cases share one capture and their order counts. The fingerprint-only stop leaves the
    // request running but logs 34 all the same. The cancel comes after the stop and still logs its
    // 33. The event records the call, not its effect.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.call();
        drain();
        EXPECT_TRUE(contains(types(), c.event));
    }
}

TEST_F(SpeechManagerTest, ACancelWaitingForAStartThatFailsIsDropped) {
    // The failure arrives only with the drain, after startSpeechCapture has returned. The cancel
    // falls in between and waits, and when the start turns out to have failed there is nothing
    // left to cancel.
    AVVoiceControllerSimulator::shared().reportNextStartFailed(kestros::Error("avvc", -1));
    manager->startSpeechCaptureForRequestWithOptions(manual(), "S-C");
    ASSERT_EQ(manager->speechState(), VLDSpeechStateRecordingStarted);
    manager->cancelSpeechCaptureSuppressingAlert(false);
    drain();
    advance(std::chrono::milliseconds(20));
    EXPECT_TRUE(logged("Recording failed to start, ignoring cancel in completion"));
    EXPECT_EQ(manager->speechState(), VLDSpeechStateInitial);
}

TEST_F(SpeechManagerTest, EndSessionReleasesTheAudioSessionWhenTheStateAllows) {
    struct Case {
        const char* what;
        std::function<void()> into;
        const char* log;
    };
    const Case cases[] = {
        {"idle after a capture",
         [&] {
             // A whole capture is run and ended first, and the trace is cleared after it, so the
             // release found later comes from endSession in the idle state.
             startRequest("S-E0");
             manager->cancelSpeechCaptureSuppressingAlert(true);
             drain();
             advance(std::chrono::milliseconds(20));
             AVVoiceControllerSimulator::shared().clearTrace();
         },
         "Asking AVVoiceController to release its audio session now"},
        {"starting, start fails",
         [&] {
             AVVoiceControllerSimulator::shared().reportNextStartFailed(kestros::Error("avvc", -1));
             // Not drained, so endSession arrives while the start is unconfirmed. The failure
             // comes with the drain after it, and the release is made from there.
             manager->startSpeechCaptureForRequestWithOptions(manual(), "S-E1");
         },
         "Recording failed to start releasing session in completion"},
        {"stopping",
         [&] {
             startRequest("S-E3");
             manager->stopSpeechCaptureWithOptions(std::nullopt);
         },
         "Stopping, waiting for did stop to release session"},
        {"canceling",
         [&] {
             startRequest("S-E4");
             manager->cancelSpeechCaptureSuppressingAlert(true);
         },
         "Stopping, waiting for did stop to release session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logs().clear();
        AVVoiceControllerSimulator::shared().clearTrace();
        c.into();
        // Called in whatever state the case has set up. In the idle state the release is asked for
        // at once, in the others it waits for the failed start or for the end of the recording.
        // The log line tells which way was taken, since the trace entry is the same for all four.
        manager->endSession();
        drain();
        advance(std::chrono::milliseconds(20));
        EXPECT_TRUE(logged(c.log));
        EXPECT_TRUE(traced("release 1"));
        EXPECT_EQ(manager->speechState(), VLDSpeechStateInitial);
    }
}

TEST_F(SpeechManagerTest, SourceReportsAreForwardedWhileCapturingAndDroppedAfterTheEnd) {
    startRequest("S-F");
    auto report = [&] {
        // Calls the manager as its audio source would, so the reports need no music or fingerprint
        // in the input. Three bytes and 4.0 seconds appear as "fingerprint 3 4".
        manager->speechCapturingDidReceiveFingerprint({1, 2, 3}, 4.0);
        manager->speechCapturingDidDetectMusic();
        manager->speechCapturingDidDelayEndpointForMusic();
        manager->speechCapturingDidDetectStartPoint();
        drain();
    };
    listener->events.clear();
    listener->startPoints.clear();
    report();
    EXPECT_EQ(listener->events, (std::vector<std::string>{"fingerprint 3 4", "music", "delay for music"}));
    EXPECT_EQ(listener->startPoints, (std::vector<std::string>{"S-F"}));
    manager->cancelSpeechCaptureSuppressingAlert(true);
    drain();
    advance(std::chrono::milliseconds(20));
    listener->events.clear();
    // The log is cleared before the second round, so the line about the dropped callback must come
    // from a report made after the capture ended.
    logs().clear();
    report();
    EXPECT_TRUE(listener->events.empty()) << "fingerprint and music reports are gated";
    EXPECT_TRUE(logged("Speech finished dropping callback _tellDelegateCapturedFingerprint"));
}

TEST_F(SpeechManagerTest, ACaptureTimedOutByTheSourceWithoutAnErrorEndsAsACancel) {
    startRequest("S-T");
    listener->events.clear();
    manager->speechCapturingWillStopRecording(true);
    drain();
    EXPECT_EQ(manager->speechState(), VLDSpeechStateCanceling);
    // There is no error and the endpoint is not a manual one, so the outcome rests on the timeout
    // announced by the call before. The source's two calls must come in this order: the first
    // moves the state to Canceling, the second ends the capture.
    manager->speechCapturingDidStopRecordingWithError(std::nullopt, VLDSpeechEndpointModeOther, 0);
    drain();
    EXPECT_EQ(listener->events, (std::vector<std::string>{"canceled S-T"}));
    EXPECT_EQ(manager->speechState(), VLDSpeechStateInitial);
    // The two reports were made up by the test, so the recorder never stopped. It is ended here,
    // before the fixture takes the device down.
    manager->cancelSpeechCaptureSuppressingAlert(true);  // the recorder itself is still running
    advance(std::chrono::milliseconds(20));
}

TEST_F(SpeechManagerTest, ALiveStartIsPreheatedOffTheWristDeviceExceptForVoiceTriggers) {
    struct Case {
        const char* device;
        int64_t event;
        bool preheated;
    };
    const Case cases[] = {{"Phone", kestros::af::kAFSpeechEventButton, true},
                          {"Phone", 8, false},
                          {"Phone", 11, false},
                          {"Watch", kestros::af::kAFSpeechEventButton, false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.device << " " << c.event);
        kestros::device::setAnswerForTests("DeviceClass", kestros::plist::Value(c.device));
        listener->events.clear();
        Options o = manual();
        o.activationEvent = c.event;
        startRequest("S-P" + std::to_string(n++), o);
        // Counts the preheats instead of comparing the whole list, since the rest of the events is
        // not the point. Both conditions must hold: with the same Phone only the button start is
        // preheated, and with the same button only the Phone is.
        EXPECT_EQ(std::count(listener->events.begin(), listener->events.end(), "preheat"), c.preheated ? 1 : 0);
        // Ends the capture so that the next round starts from the initial state. A start on top of
        // a running capture would be refused.
        manager->cancelSpeechCaptureSuppressingAlert(true);
        drain();
        advance(std::chrono::milliseconds(20));
    }
}

TEST_F(SpeechManagerTest, WithoutALibraryDirectoryNoProfilePathIsMadeAndTheFailureIsLogged) {
    kestros::af::AFSetUserLibraryDirectoryUnavailableForTesting(true);
    const auto path = VLDSpeechManager::profileDirectoryWithSubPath("Assistant");
    const bool written = VLDSpeechManager::speechProfileWrittenWithDataForLanguage({1, 2}, "en_GB");
    // The setting reaches beyond this test object, so it is put back before anything is checked.
    // The results were stored while it was in force.
    kestros::af::AFSetUserLibraryDirectoryUnavailableForTesting(false);
    EXPECT_FALSE(path);
    EXPECT_FALSE(written);
    EXPECT_TRUE(logged("Failed to get Library path"));
    EXPECT_FALSE(std::filesystem::exists(root() / "var/mobile/Library/Assistant"));
}

}  // namespace
