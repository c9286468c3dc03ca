// The speech recorder on the simulated voice controller: packet buffers walked with their
// descriptions, the start confirmed by the first buffer, how each stop is reported (error,
// endpoint mode, alert), the end of speech found by the analyzer, two-shot activations, metering
// and the end of the audio session.

#include <gtest/gtest.h>

#include <cmath>

#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFAudioAnalyzer.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFRequestInfo.h"
#include "kestros/audio/AudioFormat.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/audio/AcousticSignature.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Speech/VLDAudioActivationInfo.h"
#include "velorad/Speech/VLDAudioFileWriter.h"
#include "velorad/Speech/VLDRecordingInfo.h"
#include "velorad/Speech/VLDSpeechLog.h"
#include "velorad/Speech/VLDSpeechRecorder.h"

namespace {

namespace audio = kestros::audio;
using audio::AVVoiceControllerSimulator;

// Stands in for both delegates and writes the main callbacks to `events` as short strings in
// arrival order, so a test can compare a whole sequence at once. Fingerprints, files, power
// updates and recording infos go to their own fields instead, so they never disturb such a
// comparison.
struct Capture : VLDSpeechCapturingDelegate, VLDSpeechCapturingPowerDelegate {
    std::vector<std::string> events;
    std::vector<std::vector<kestros::plist::Bytes>> batches;
    std::optional<kestros::Error> stopError;
    // Starts at a value outside the modes 0, 1 and 2 that the tests below expect, so a mode left
    // over from construction cannot pass for a reported one.
    int64_t endpointMode = -1;
    int powerUpdates = 0;
    std::shared_ptr<VLDRecordingInfo> startInfo;
    std::vector<std::shared_ptr<VLDRecordingInfo>> infoUpdates;
    void speechCapturingDidStartRecordingSuccessfully(bool ok, const std::optional<kestros::Error>& e,
                                                      std::shared_ptr<VLDRecordingInfo> info) override {
        // The code is added only when an error came along, which gives "started YES" for a clean
        // start and, for example, "started NO 200" for a failed one.
        events.push_back(std::string("started ") + (ok ? "YES" : "NO") + (e ? " " + std::to_string(e->code()) : ""));
        startInfo = std::move(info);
    }
    void speechCapturingDidUpdateRecordingInfo(std::shared_ptr<VLDRecordingInfo> info) override {
        infoUpdates.push_back(std::move(info));
    }
    void speechCapturingDidRecordSpeechPackets(const std::vector<kestros::plist::Bytes>& p, uint32_t) override {
        // One entry per callback, however many packets it carries. The packets themselves go to
        // `batches`, so a test can check how many each callback delivered.
        events.push_back("packets");
        batches.push_back(p);
    }
    void speechCapturingWillStopRecording(bool timedOut) override {
        // A timeout changes the text to "will stop timed out". An exact comparison with "will
        // stop" therefore also proves that the stop was not reported as a timeout.
        events.push_back(std::string("will stop") + (timedOut ? " timed out" : ""));
    }
    void speechCapturingDidStopRecordingWithError(const std::optional<kestros::Error>& e, int64_t mode, uint32_t) override {
        events.push_back("stopped");
        // Overwritten at each stop, also with none, so in a loop a clean stop erases the error of
        // the pass before it.
        stopError = e;
        endpointMode = mode;
    }
    void speechCapturingDidDetectStartPoint() override { events.push_back("start point"); }
    std::vector<double> fingerprintDurations;
    void speechCapturingDidReceiveFingerprint(const kestros::plist::Bytes& f, double duration) override {
        // An empty fingerprint is not counted, so the size of this list is the number of
        // fingerprints that really carried data.
        if (!f.empty()) fingerprintDurations.push_back(duration);
    }
    std::vector<std::string> files;
    void speechCapturingDidFinishWritingAudioFile(std::shared_ptr<kestros::root::UniqueFd> file,
                                                  const std::optional<kestros::Error>& e) override {
        // Gives "written" or "none", followed by the error code if there is one, as in "none 207"
        // for a file given up because no speech was heard.
        files.push_back(std::string(file ? "written" : "none") + (e ? " " + std::to_string(e->code()) : ""));
    }
    void speechCapturingDidUpdateAveragePowerPeakPower(float, float) override { ++powerUpdates; }
};

// Builds 16 kHz samples of silence, a 220 Hz tone and silence again, with the lengths in seconds.
// For example, speech(0.5, 1, 0.5) has 32000 samples, with the tone from 8000 up to but not
// including 24000. The analyzer takes the tone for speech and the zeros for silence.
std::vector<int16_t> speech(double silenceBefore, double seconds, double silenceAfter) {
    std::vector<int16_t> s(size_t((silenceBefore + seconds + silenceAfter) * 16000), 0);
    // The total and the two parts are rounded separately, so the limit keeps the end of the tone
    // inside the vector even if the sums differ by a sample.
    const size_t from = size_t(silenceBefore * 16000), to = std::min(s.size(), from + size_t(seconds * 16000));
    for (size_t i = from; i < to; ++i) s[i] = int16_t(9000 * std::sin(2 * M_PI * 220 * double(i) / 16000));
    return s;
}

class SpeechRecorderTest : public kestros::testing::DeviceTest {
protected:
    // The base fixture is set up first because the recorder is created on top of the simulated
    // device. Both delegate roles go to the same `capture`, so one object sees what happens in a
    // test.
    void SetUp() override {
        DeviceTest::SetUp();
        queue = kestros::dispatch::Queue::createSerial("VLDSpeechManagerQueue");
        recorder = VLDSpeechRecorder::initWithQueue(queue);
        recorder->setDelegate(capture);
        recorder->setPowerDelegate(capture);
    }
    void TearDown() override {
        // The recorder is let go before the base class takes the simulated device down, so it does
        // not outlive the surroundings it was built in.
        recorder.reset();
        DeviceTest::TearDown();
    }
    // Runs `f` on the recorder's own queue and waits for it to return, which is why lambdas may
    // capture locals by reference. Work that `f` only schedules may still be pending afterwards,
    // so callers follow up with drain() or advance() before looking at results.
    template <class F>
    void onQueue(F f) {
        queue->sync([&] { f(*recorder); });
    }
    // A request capture in mode 1 from event `event`.
    bool start(bool automaticEndpointing, int64_t event = kestros::af::kAFSpeechEventButton) {
        // The result says only that the start call was accepted. Whether the recording really
        // started is reported later through the delegate: a start the controller reports as failed
        // still returns true here and then gives "started NO 200".
        bool ok = false;
        onQueue([&](VLDSpeechRecorder& r) {
            r.prepareForMode(VLDSpeechCapturingModeVelora);
            r.setUseAutomaticEndpointing(automaticEndpointing);
            r.setSpeechEvent(event, 0, std::nullopt);
            std::optional<kestros::Error> error;
            ok = r.startSpeechCaptureWithWillStartHandler(nullptr, &error);
        });
        // Lets the scheduled callbacks run, so that on return the start has normally been
        // confirmed. A test that needs the time before the confirmation must delay the callback or
        // start the recorder by hand.
        drain();
        return ok;
    }
    // Compares whole entries, so "stop" does not match a longer entry that merely begins with it.
    // The trace keeps growing until clearTrace() or reset(), so a test that loops must clear it to
    // see only its own pass.
    bool traced(const std::string& entry) {
        for (const auto& t : AVVoiceControllerSimulator::shared().trace())
            if (t == entry) return true;
        return false;
    }
    // Picks out the alerts that were played. Installing a sound also leaves an entry that begins
    // with "alert ", such as "alert sound 1", so entries with "sound" in them are left out.
    std::vector<std::string> alerts() {
        std::vector<std::string> out;
        for (const auto& t : AVVoiceControllerSimulator::shared().trace())
            if (t.rfind("alert ", 0) == 0 && t.find("sound") == std::string::npos) out.push_back(t);
        return out;
    }
    kestros::dispatch::QueuePtr queue;
    std::shared_ptr<VLDSpeechRecorder> recorder;
    std::shared_ptr<Capture> capture = std::make_shared<Capture>();
};

// ---- buffers --------------------------------------------------------------------------------------------

TEST_F(SpeechRecorderTest, MalformedBuffersAreDroppedOrCutShortAndEarlierPacketsDelivered) {
    ASSERT_TRUE(start(false));
    // Drops whatever the start itself delivered, so that the counts below come only from the
    // buffers made by hand.
    capture->batches.clear();
    // Builds a buffer from pairs of offset and length. The packet count it claims is the real one
    // unless `claimedCount` is zero or more, which lets a case claim more descriptions than it
    // carries.
    auto buffer = [](std::vector<std::pair<int64_t, uint32_t>> packets, size_t size, int32_t claimedCount = -1) {
        audio::AVVCAudioBuffer b;
        b.data.assign(size, 7);
        for (auto [offset, length] : packets) b.packetDescriptions.push_back({offset, 320, length});
        b.packetDescriptionCount = claimedCount >= 0 ? claimedCount : int32_t(packets.size());
        b.bytesDataSize = int32_t(size);
        return b;
    };
    struct Case {
        const char* what;
        audio::AVVCAudioBuffer buffer;
        std::optional<size_t> delivered;  // none: dropped
        const char* log;
    };
    // The data is 30 bytes long where there is any. A packet at 20 with length 40 would end at 60,
    // and one at 25 with length 10 would end at 35; both run past the data although the second
    // length alone would fit. In both cases the two packets before it are still delivered. With 5
    // descriptions claimed and 1 given, only the one that exists may be read.
    const Case cases[] = {
        {"no descriptions", buffer({}, 30), std::nullopt, "AVVCAudioBuffer contains 0 packet descriptions, size 30. Ignoring"},
        {"no data", buffer({{0, 10}}, 0), std::nullopt, "AVVCAudioBuffer contains 1 packet descriptions, size 0. Ignoring"},
        {"third overruns", buffer({{0, 10}, {10, 10}, {20, 40}}, 30), 2, "Bad packet length 40. Skipping rest of record buffer."},
        {"third reaches past the end", buffer({{0, 10}, {10, 10}, {25, 10}}, 30), 2, "Bad packet length 10"},
        {"more claimed than given", buffer({{0, 10}}, 30, 5), 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        capture->batches.clear();
        logs().clear();
        // The buffer is handed straight to the recorder in the place of the controller, because
        // the simulator's own buffers are well formed.
        recorder->voiceControllerRecordBufferAvailable(*recorder->voiceController(), c.buffer);
        drain();
        if (!c.delivered) {
            EXPECT_TRUE(capture->batches.empty());
        } else {
            // The packets that survive arrive together in one batch, not one callback each.
            ASSERT_EQ(capture->batches.size(), 1u);
            EXPECT_EQ(capture->batches[0].size(), *c.delivered);
        }
        if (c.log) {
            bool found = false;
            // The expected text only has to occur somewhere in a message, so a case may give just
            // the part of the log line that matters to it.
            for (const auto& m : logs().messages()) found = found || m.find(c.log) != std::string::npos;
            EXPECT_TRUE(found);
        }
    }
}

TEST_F(SpeechRecorderTest, AFirstBufferBeforeTheStartCallbackConfirmsTheStartBeforeItsPackets) {
    // Has to be set before the start, since it changes how the simulator answers the next one.
    AVVoiceControllerSimulator::shared().delayNextStartCallbackUntilAfterFirstBuffer();
    ASSERT_TRUE(start(false));
    // The start was accepted but not confirmed, and no buffer has come yet, so the delegate must
    // not have been told anything.
    EXPECT_TRUE(capture->events.empty());
    advance(std::chrono::milliseconds(200));
    // The comparison is exact: a second "started YES" from the late callback would make it fail,
    // as would packets delivered ahead of the confirmation.
    EXPECT_EQ(capture->events, (std::vector<std::string>{"started YES", "packets"})) << "the late callback changes nothing";
}

TEST_F(SpeechRecorderTest, TheStagesOfARecordingLeaveTheirTraceCodesInOrder) {
    ASSERT_TRUE(start(false));
    onQueue([](VLDSpeechRecorder& r) { r.stopSpeechCaptureForEvent(1, false); });
    // Stopping finishes in scheduled work, so a little simulated time has to pass before the last
    // codes are written.
    advance(std::chrono::milliseconds(20));
    std::vector<uint32_t> codes;
    for (const auto& r : kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint)) codes.push_back(r.metricId);
    const std::vector<uint32_t> expected = {0x2b10050c, 0x2b100510, 0x2b100514, 0x2b100518, 0x2b1004c8, 0x2b1004cc,
                                            0x2b1004d0, 0x2b1004d4, 0x2b10051c, 0x2b100520, 0x2b100548, 0x2b1004dc};
    // Presence is checked for each code before any order. The position of a missing code is the
    // length of the list, so without this check a missing later code would still seem to come
    // after an earlier one.
    for (uint32_t code : expected) EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << std::hex << code;
    // In the order of the recording's life.
    auto at = [&](uint32_t code) { return std::find(codes.begin(), codes.end(), code) - codes.begin(); };
    // Only these three pairs are compared for order; the remaining codes in the list above are
    // only required to appear.
    EXPECT_LT(at(0x2b10050c), at(0x2b1004c8));
    EXPECT_LT(at(0x2b1004d0), at(0x2b100548));
    EXPECT_LT(at(0x2b100548), at(0x2b1004dc));
}

// Joins two settings of the simulator: the first buffer confirms the start, and the callback that
// follows says it failed. The delegate has already heard "started YES", so the failure cannot be
// reported as a failed start and has to come as a stop.
TEST_F(SpeechRecorderTest, AStartReportedAsFailedAfterBuffersArrivedEndsTheRecordingWith200) {
    AVVoiceControllerSimulator::shared().delayNextStartCallbackUntilAfterFirstBuffer();
    AVVoiceControllerSimulator::shared().reportNextStartFailed(kestros::Error("avvc", -2));
    ASSERT_TRUE(start(false));
    advance(std::chrono::milliseconds(200));
    // There is no second "started" entry and no "will stop": the recording ends without a warning
    // as soon as the late failure is known.
    EXPECT_EQ(capture->events, (std::vector<std::string>{"started YES", "packets", "stopped"}));
    ASSERT_TRUE(capture->stopError);
    EXPECT_EQ(capture->stopError->code(), 200);
    ASSERT_TRUE(capture->stopError->underlying());
    // The recorder reports its own code 200 and keeps the controller's error, here -2, underneath
    // it, so the cause is not lost.
    EXPECT_EQ(capture->stopError->underlying()->code(), -2);
    EXPECT_EQ(alerts(), (std::vector<std::string>{"alert 3"}));
}

TEST_F(SpeechRecorderTest, AStartTheControllerReportsAsFailedEndsWith200AndAlert3) {
    AVVoiceControllerSimulator::shared().reportNextStartFailed(kestros::Error("avvc", -1));
    // Still true, because the call itself was accepted. The failure arrives afterwards in the
    // controller's callback.
    ASSERT_TRUE(start(false));
    // With no buffer before the failure, the start was never confirmed, so the one event is the
    // failed start and no "stopped" follows. This is the counterpart of the test above, where
    // buffers came first.
    EXPECT_EQ(capture->events, (std::vector<std::string>{"started NO 200"}));
    EXPECT_EQ(alerts(), (std::vector<std::string>{"alert 3"}));
    EXPECT_TRUE(traced("create")) << "the controller is replaced";
}

TEST_F(SpeechRecorderTest, AFailedStartSetsUpTheAudioFileAtTheRateOfTheControllerThatReported) {
    // The replacement controller is not prepared yet and would report the default rate.
    AVVoiceControllerSimulator::shared().setHardwareSampleRate(8000);
    AVVoiceControllerSimulator::shared().reportNextStartFailed(kestros::Error("avvc", -1));
    // The file type is set before start(), which calls prepareForMode; the writer checked below
    // shows that preparing the mode does not discard the choice.
    onQueue([](VLDSpeechRecorder& r) { r.setAudioFileType(kestros::af::AFAudioFileTypeWAVE); });
    ASSERT_TRUE(start(false));
    ASSERT_EQ(capture->events, (std::vector<std::string>{"started NO 200"}));
    std::shared_ptr<VLDAudioFileWriter> writer;
    // The writer belongs to the recorder's state, so it is fetched on the recorder's queue. The
    // shared pointer keeps it alive for the check afterwards.
    onQueue([&](VLDSpeechRecorder& r) { writer = r.audioFileWriter(); });
    ASSERT_TRUE(writer);
    // 8000 is the hardware rate set above. Getting it here shows the format was taken from the
    // controller that reported the failure and not from the one that replaced it.
    EXPECT_EQ(writer->configuredFormat().mSampleRate, 8000);
}

TEST_F(SpeechRecorderTest, WithoutAVoiceControllerTheStartFailsAndSaysWhy) {
    AVVoiceControllerSimulator::shared().failNextCreation(kestros::Error("avvc", -5));
    // A second recorder is needed because the fixture's own was already built in SetUp, before the
    // failure was set.
    auto other = VLDSpeechRecorder::initWithQueue(queue);
    // Starts out true so that the false expected below can only come from the call.
    bool ok = true;
    std::optional<kestros::Error> error;
    queue->sync([&] {
        other->prepareForMode(VLDSpeechCapturingModeVelora);
        ok = other->startSpeechCaptureWithWillStartHandler(nullptr, &error);
    });
    drain();
    EXPECT_FALSE(ok);
    // This failure is known during the call itself, so the reason comes back through the error
    // argument and not only through the delegate.
    ASSERT_TRUE(error);
    EXPECT_TRUE(logs().contains("since we have no Voice Controller!"));
}

TEST_F(SpeechRecorderTest, TheExtendedEndpointStyleComesAfterFiveSecondsUnlessTheRecordingStopped) {
    struct Case {
        const char* what;
        bool stopEarly;
    };
    for (const Case c : {Case{"still recording", false}, Case{"stopped at 1 s", true}}) {
        SCOPED_TRACE(c.what);
        // Nine seconds of speech keep the automatic end of speech from ending the recording before
        // the five-second mark is reached.
        AVVoiceControllerSimulator::shared().setInputSamples(speech(0, 9, 0));
        ASSERT_TRUE(start(true));
        // Held here so that the same controller is examined before and after the mark, also in the
        // case where the recording has stopped.
        auto controller = recorder->voiceController();
        advance(std::chrono::seconds(1));
        if (c.stopEarly) {
            onQueue([](VLDSpeechRecorder& r) { r.stopSpeechCaptureForEvent(1, false); });
            advance(std::chrono::milliseconds(20));
        }
        advance(std::chrono::milliseconds(3900));
        // Without the early stop this is 1 + 3.9 = 4.9 s after the start, just short of five, so
        // neither case may show the extended value yet.
        EXPECT_NE(controller->recordEndWaitTime(), 0.5);
        advance(std::chrono::milliseconds(200));
        // Now 5.1 s have passed. Both waits become 0.5 if the recording is still running; after an
        // early stop the delayed change must leave the controller alone.
        EXPECT_EQ(controller->recordEndWaitTime() == 0.5, !c.stopEarly);
        EXPECT_EQ(controller->recordInterspeechWaitTime() == 0.5, !c.stopEarly);
        onQueue([](VLDSpeechRecorder& r) { r.cancelSpeechCaptureSuppressingAlert(true); });
        advance(std::chrono::milliseconds(20));
    }
}

TEST_F(SpeechRecorderTest, ARecordingLogsItsAnalyticsEventsAndTheFirstBufferTime) {
    auto& analytics = kestros::af::AFAnalytics::sharedAnalytics();
    // Throws away events staged earlier, so that the positions found below belong to this
    // recording.
    analytics.takeStagedEvents();
    AVVoiceControllerSimulator::shared().setInputSamples(speech(0, 1, 0));
    ASSERT_TRUE(start(false));
    advance(std::chrono::milliseconds(400));
    onQueue([](VLDSpeechRecorder& r) { r.stopSpeechCaptureForEvent(1, false); });
    advance(std::chrono::milliseconds(20));
    std::vector<int64_t> types;
    std::optional<kestros::plist::Value> firstBuffer;
    for (const auto& e : analytics.takeStagedEvents()) {
        types.push_back(e.type);
        if (e.type == 22) firstBuffer = e.context;
    }
    auto at = [&](int64_t type) { return std::find(types.begin(), types.end(), type) - types.begin(); };
    // Creation, prepare, start, info, confirmation, first buffer, then the stop.
    const std::vector<int64_t> order = {9, 10, 11, 12, 15, 16, 19, 20, 17, 18, 21, 22, 24, 25, 23};
    // Checks the first occurrence of each type against that of the type before it. The order is
    // that of the list and not numeric: 17 comes after 20, and 23 comes last. Other events may lie
    // in between.
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        // The position of a type that never occurred equals the size of the list, so this line is
        // what catches a missing event.
        ASSERT_LT(size_t(at(order[i])), types.size());
        if (i) {
            EXPECT_LT(at(order[i - 1]), at(order[i]));
        }
    }
    ASSERT_TRUE(firstBuffer);
    // Asserted first because the next line dereferences the value.
    ASSERT_TRUE(firstBuffer->getInt("bufferTime"));
    EXPECT_GT(*firstBuffer->getInt("bufferTime"), 0);
}

TEST_F(SpeechRecorderTest, ARefusedRecordBufferDurationIsLoggedAndTheRecordingGoesOn) {
    // This setting stays on until it is switched off, unlike those of the simulator that affect
    // only the next call, and is therefore undone after the start below.
    AVVoiceControllerSimulator::shared().failSettingBufferDuration(true);
    auto other = VLDSpeechRecorder::initWithQueue(queue);
    other->setDelegate(capture);
    bool ok = false;
    queue->sync([&] {
        other->prepareForMode(VLDSpeechCapturingModeVelora);
        std::optional<kestros::Error> error;
        ok = other->startSpeechCaptureWithWillStartHandler(nullptr, &error);
    });
    drain();
    AVVoiceControllerSimulator::shared().failSettingBufferDuration(false);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(logs().contains("Failed setting record buffer duration. Duration is"));
    // The fixture's helpers reach only its own recorder, so this second one has to be canceled
    // directly on the queue.
    queue->sync([&] { other->cancelSpeechCaptureSuppressingAlert(true); });
    advance(std::chrono::milliseconds(20));
}

TEST_F(SpeechRecorderTest, TurningFingerprintingOffStopsOnlyAFingerprintOnlyRecording) {
    for (int mode : {VLDSpeechCapturingModeFingerprintOnly, VLDSpeechCapturingModeVelora}) {
        SCOPED_TRACE(mode);
        // The first pass leaves "stop" in the trace. Without clearing it, the second pass would
        // find that entry and wrongly seem to have stopped.
        AVVoiceControllerSimulator::shared().clearTrace();
        onQueue([&](VLDSpeechRecorder& r) {
            r.prepareForMode(mode);
            r.setUseAutomaticEndpointing(false);
            r.setFingerprintingEnabled(true);
            std::optional<kestros::Error> error;
            // Inside a lambda, a failed ASSERT leaves only the lambda and not the test; the test
            // is marked as failed but goes on.
            ASSERT_TRUE(r.startSpeechCaptureWithWillStartHandler(nullptr, &error));
        });
        drain();
        onQueue([](VLDSpeechRecorder& r) { r.setFingerprintingEnabled(false); });
        advance(std::chrono::milliseconds(20));
        // In the fingerprint-only mode nothing is left to record for once fingerprinting is off,
        // so the controller is stopped. The other mode still has its speech request to serve and
        // must go on.
        EXPECT_EQ(traced("stop"), mode == VLDSpeechCapturingModeFingerprintOnly);
        onQueue([](VLDSpeechRecorder& r) { r.cancelSpeechCaptureSuppressingAlert(true); });
        advance(std::chrono::milliseconds(20));
    }
}

TEST_F(SpeechRecorderTest, OnlyAFingerprintOnlyRecordingFeedsTheEndpointersPCMToTheFingerprinter) {
    auto service = audio::ASXSignatureService::start();
    ASSERT_TRUE(service);
    struct Case {
        int mode;
        bool fingerprinting;
        bool passthrough;
        bool fingerprints;
    };
    // The passthrough endpointer is there whenever fingerprinting is on, in either mode. The
    // fingerprinter itself appears only in the fingerprint-only mode, so the second case has the
    // endpointer without any fingerprints.
    const Case cases[] = {
        {VLDSpeechCapturingModeFingerprintOnly, true, true, true},
        {VLDSpeechCapturingModeVelora, true, true, false},
        {VLDSpeechCapturingModeVelora, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        capture->fingerprintDurations.clear();
        AVVoiceControllerSimulator::shared().setInputSamples(speech(0, 3, 0));
        onQueue([&](VLDSpeechRecorder& r) {
            r.prepareForMode(c.mode);
            r.setUseAutomaticEndpointing(false);
            r.setFingerprintingEnabled(c.fingerprinting);
            std::optional<kestros::Error> error;
            ASSERT_TRUE(r.startSpeechCaptureWithWillStartHandler(nullptr, &error));
            EXPECT_EQ(bool(r.passthroughEndpointer()), c.passthrough);
        });
        // Long enough to pass the marks at one and two seconds, which gives the two fingerprints
        // the first case asks for.
        advance(std::chrono::milliseconds(2500));
        onQueue([&](VLDSpeechRecorder& r) { EXPECT_EQ(bool(r.fingerprinter()), c.fingerprints); });
        if (c.fingerprints) {
            // One a second of 16 kHz audio, each of all the audio so far, taken once it is past the mark.
            ASSERT_GE(capture->fingerprintDurations.size(), 2u);
            EXPECT_GT(capture->fingerprintDurations[0], 1.0);
            // Audio arrives in buffers, so a mark is passed by part of a buffer: the first
            // duration lies just above 1.0 and at most a quarter of a second beyond it.
            EXPECT_LE(capture->fingerprintDurations[0], 1.25);
            EXPECT_GT(capture->fingerprintDurations[1], 2.0);
            // The whole list is compared, so the rate was set exactly once for the recording,
            // however many fingerprints were taken from it.
            EXPECT_EQ(service->counts().ratesSet, std::vector<int64_t>{16000});
        } else {
            EXPECT_TRUE(capture->fingerprintDurations.empty());
        }
        onQueue([](VLDSpeechRecorder& r) {
            r.setFingerprintingEnabled(false);
            // Checked in the same block that switches fingerprinting off: the fingerprinter must
            // be gone at once and not only after later work on the queue.
            EXPECT_FALSE(r.fingerprinter());
            r.cancelSpeechCaptureSuppressingAlert(true);
        });
        advance(std::chrono::milliseconds(20));
    }
    service->stop();
    drain();
}

TEST_F(SpeechRecorderTest, PCMBeforeTheEndpointerFormatIsKnownIsDroppedNotDividedByZero) {
    // An endpointer made on its own, with no recording started. The recorder therefore has no
    // format from which to work out a frame size when the PCM arrives.
    VLDPassthroughEndpointer passthrough;
    onQueue([&](VLDSpeechRecorder& r) {
        r.prepareForMode(VLDSpeechCapturingModeFingerprintOnly);
        r.setFingerprintingEnabled(true);
        r.passthroughEndpointerDidReceivePCMData(passthrough, kestros::plist::Bytes(640, 1));
    });
    drain();
    // The data was dropped before a fingerprinter was made for it, so none may exist afterwards.
    onQueue([](VLDSpeechRecorder& r) { EXPECT_FALSE(r.fingerprinter()); });
    EXPECT_TRUE(logs().contains("Dropping PCM for the fingerprinter: no frame size known"));
}

TEST_F(SpeechRecorderTest, WithFileLoggingOnTheRecordingIsAlsoKeptAsAPCMFileInTheSpeechLogDirectory) {
    struct Case {
        const char* what;
        bool logging;
        bool directory;
        bool kept;
    };
    // A file is kept only when logging is on and the directory is already there. The second case
    // shows that the recorder does not create a missing directory.
    const Case cases[] = {{"logging on", true, true, true}, {"no directory", true, false, false}, {"logging off", false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto directory = VLDSpeechLog::speechLogDirectory();
        // Each case begins without the directory, so a file from the case before cannot be
        // mistaken for its own.
        std::filesystem::remove_all(directory);
        if (c.directory) std::filesystem::create_directories(directory);
        kestros::af::RIVevodazuvud::sharedPreferences().setFileLoggingIsEnabled(c.logging);
        AVVoiceControllerSimulator::shared().setInputSamples(speech(0, 1, 0));
        ASSERT_TRUE(start(false));
        advance(std::chrono::milliseconds(400));
        onQueue([](VLDSpeechRecorder& r) { r.stopSpeechCaptureForEvent(1, false); });
        advance(std::chrono::milliseconds(20));
        // The preferences are shared by the process, so logging is switched off again for the next
        // case and for later tests.
        kestros::af::RIVevodazuvud::sharedPreferences().setFileLoggingIsEnabled(false);
        bool kept = false;
        std::error_code ec;
        // With an error code given, opening a missing directory yields an empty range and does not
        // throw, so the "no directory" case simply finds nothing.
        for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
            const auto name = entry.path().filename().string();
            // The length check asks for at least one character between the prefix and the ending:
            // "PCM-.wav" has exactly 8 and would not count.
            kept = kept || (name.rfind("PCM-", 0) == 0 && name.size() > 8 && name.substr(name.size() - 4) == ".wav");
        }
        EXPECT_EQ(kept, c.kept);
    }
}

TEST_F(SpeechRecorderTest, AStopForTheServersEndpointIsReportedAsAnEndpoint) {
    struct Case {
        int64_t event;
        int64_t mode;
    };
    // The event passed to the stop decides the mode: 5 is reported as a detected endpoint, 1 as a
    // manual stop.
    for (const Case c : {Case{5, VLDSpeechEndpointModeDetected}, Case{1, VLDSpeechEndpointModeManual}}) {
        SCOPED_TRACE(c.event);
        // Reset in each pass so that the mode checked below must come from this pass's stop.
        capture->endpointMode = -1;
        AVVoiceControllerSimulator::shared().setInputSamples(speech(0, 2, 0));
        // Automatic endpointing is off, so the recording cannot end by itself and the request
        // below is what stops it.
        ASSERT_TRUE(start(false));
        advance(std::chrono::milliseconds(400));
        onQueue([&](VLDSpeechRecorder& r) { r.stopSpeechCaptureForEvent(c.event, false); });
        advance(std::chrono::milliseconds(20));
        EXPECT_EQ(capture->endpointMode, c.mode);
    }
}

TEST_F(SpeechRecorderTest, ACancelPlaysTheFailureAlertUnlessTheSuccessAlertIsForced) {
    for (bool forced : {false, true}) {
        SCOPED_TRACE(forced);
        AVVoiceControllerSimulator::shared().setInputSamples(speech(0, 2, 0));
        ASSERT_TRUE(start(false));
        advance(std::chrono::milliseconds(400));
        // Clears the alert of the pass before. Otherwise the second pass would list "alert 3" as
        // well as its own "alert 2".
        AVVoiceControllerSimulator::shared().clearTrace();
        onQueue([&](VLDSpeechRecorder& r) {
            // The flag has to be set before the cancel, which is what chooses the alert. It
            // replaces the failure alert although the recording is still canceled.
            if (forced) r.forceSuccessAudioAlertOnStop();
            r.cancelSpeechCaptureSuppressingAlert(false);
        });
        advance(std::chrono::milliseconds(20));
        EXPECT_EQ(alerts(), (std::vector<std::string>{forced ? "alert 2" : "alert 3"}));
    }
}

TEST_F(SpeechRecorderTest, RecognizedSpeechLetsTheRecordingWaitSixtySecondsForMore) {
    AVVoiceControllerSimulator::shared().setInputSamples(speech(0, 2, 0));
    ASSERT_TRUE(start(true));
    advance(std::chrono::milliseconds(400));
    // The starting value is checked first, so that the 60 seconds below are known to come from the
    // recognized speech.
    ASSERT_EQ(recorder->voiceController()->recordStartWaitTime(), 5.0);
    onQueue([](VLDSpeechRecorder& r) { r.setSpeechWasRecognizedForElapsedTimeIsFinal(0.3, false); });
    EXPECT_EQ(recorder->voiceController()->recordStartWaitTime(), 60.0);
    onQueue([](VLDSpeechRecorder& r) { r.cancelSpeechCaptureSuppressingAlert(true); });
    advance(std::chrono::milliseconds(20));
}

TEST_F(SpeechRecorderTest, TurningAutomaticEndpointingOnAfterAHardEndpointStopsAtOnce) {
    // The tone ends at 0.6 s, after which there is nothing but silence for the analyzer to hear.
    AVVoiceControllerSimulator::shared().setInputSamples(speech(0, 0.6, 0));
    ASSERT_TRUE(start(false));
    // Without automatic endpointing the end of speech takes the long end wait and is only noted.
    advance(std::chrono::seconds(62));
    ASSERT_TRUE(logs().contains("audioAnalyzerDidDetectHardEndpointAtTime"));
    const auto codes = kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint);
    EXPECT_TRUE(std::any_of(codes.begin(), codes.end(), [](const auto& r) { return r.metricId == 0x2b1004d8; }));
    // The endpoint was found and logged, yet the recording is still running, since automatic
    // endpointing was off when it came.
    EXPECT_EQ(std::count(capture->events.begin(), capture->events.end(), "stopped"), 0);
    onQueue([](VLDSpeechRecorder& r) { r.setUseAutomaticEndpointing(true); });
    advance(std::chrono::milliseconds(20));
    // Guards the iterators below, which step two back from the end.
    ASSERT_GE(capture->events.size(), 2u);
    const std::vector<std::string> tail(capture->events.end() - 2, capture->events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"will stop", "stopped"}));
    // Switching the setting on acts on the endpoint noted earlier: no new one is waited for, and
    // the stop is still reported as a detected endpoint.
    EXPECT_EQ(capture->endpointMode, VLDSpeechEndpointModeDetected);
}

TEST_F(SpeechRecorderTest, AVoiceTriggeredRecordingTreatsItsTimeoutAsAnEndpoint) {
    AVVoiceControllerSimulator::shared().setInputSamples(speech(8, 0, 0));
    ASSERT_TRUE(start(true, 8));
    // Longer than the five seconds the recorder waits for speech to begin, so the timeout has
    // certainly come.
    advance(std::chrono::seconds(7));
    EXPECT_TRUE(logs().contains("Overridding timeout and start point on timeout"));
    ASSERT_GE(capture->events.size(), 2u);
    const std::vector<std::string> tail(capture->events.end() - 2, capture->events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"will stop", "stopped"})) << "not timed out";
    // The same silence without a voice trigger ends with "will stop timed out" and error 206. Here
    // the trigger phrase already counts as speech, so the stop carries no error.
    EXPECT_FALSE(capture->stopError);
    EXPECT_EQ(capture->endpointMode, VLDSpeechEndpointModeDetected);
}

TEST_F(SpeechRecorderTest, AFakedTwoShotWaitsFiveSecondsForTheSecondShotAndSaysSoInTheRecordingInfo) {
    kestros::device::setAnswerForTests("DeviceClass", kestros::plist::Value("Watch"));
    // The tone runs from 0.2 to 1.4 s and the trigger ends at 1.0 s, so speech ends 0.4 s after
    // the trigger, soon enough for a second shot.
    AVVoiceControllerSimulator::shared().setInputSamples(speech(0.2, 1.2, 0));
    AVVoiceControllerSimulator::shared().setVoiceTriggerInfo(
        kestros::plist::Dictionary().set("triggerEndSeconds", kestros::plist::Value(1.0)).freeze());
    ASSERT_TRUE(start(true, 8));
    // Drops the infos sent with the start, so that the last one checked below was sent on entering
    // the two-shot.
    capture->infoUpdates.clear();
    advance(std::chrono::milliseconds(3000));
    ASSERT_TRUE(traced("alert 1 and reset endpointer"));
    const double twoShotStart = recorder->twoShotStartTime();
    ASSERT_GT(twoShotStart, 0);
    EXPECT_EQ(recorder->voiceController()->recordStartWaitTime(), 5.0);
    ASSERT_FALSE(capture->infoUpdates.empty());
    EXPECT_TRUE(capture->infoUpdates.back()->triggeredTwoShotVesperon());
    // Recognition of the first shot leaves the wait for the second alone; of the second, not.
    onQueue([&](VLDSpeechRecorder& r) { r.setSpeechWasRecognizedForElapsedTimeIsFinal(twoShotStart - 0.1, false); });
    // The elapsed time passed was 0.1 s before the second shot began, so it belongs to the first
    // shot and the five-second wait must stay.
    EXPECT_EQ(recorder->voiceController()->recordStartWaitTime(), 5.0);
    // A time 0.5 s into the second shot does count as its speech and lengthens the wait to 60
    // seconds, as in a recording with a single shot.
    onQueue([&](VLDSpeechRecorder& r) { r.setSpeechWasRecognizedForElapsedTimeIsFinal(twoShotStart + 0.5, false); });
    EXPECT_EQ(recorder->voiceController()->recordStartWaitTime(), 60.0);
    onQueue([](VLDSpeechRecorder& r) { r.cancelSpeechCaptureSuppressingAlert(true); });
    advance(std::chrono::milliseconds(20));
}

TEST_F(SpeechRecorderTest, PreheatWarmsTheSessionPreparesForAVoiceTriggerAndOtherwiseOnlyCreates) {
    struct Case {
        const char* device;
        int64_t event;
        bool prewarm;
        bool prepare;
    };
    // Event 8, the voice trigger, prepares the controller at once. On the phone, event 1 only
    // warms the session and event 4 does neither, and on the watch event 1 does not warm it
    // either.
    const Case cases[] = {{"Phone", 1, true, false}, {"Phone", 8, false, true}, {"Phone", 4, false, false},
                          {"Watch", 1, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.device << " " << c.event);
        kestros::device::setAnswerForTests("DeviceClass", kestros::plist::Value(c.device));
        onQueue([&](VLDSpeechRecorder& r) {
            r.prepareForMode(VLDSpeechCapturingModeVelora);
            r.setSpeechEvent(c.event, 0, std::nullopt);
        });
        // Cleared after the mode and event are set, so that only what preheat() itself does is
        // checked.
        AVVoiceControllerSimulator::shared().clearTrace();
        kestros::metrics::recorder().clear();
        onQueue([](VLDSpeechRecorder& r) { r.preheat(); });
        EXPECT_EQ(traced("prewarm"), c.prewarm);
        std::vector<uint32_t> codes;
        for (const auto& r : kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint)) codes.push_back(r.metricId);
        auto has = [&](uint32_t code) { return std::find(codes.begin(), codes.end(), code) != codes.end(); };
        // The two trace codes belong to the warming of the session, so they must be present or
        // absent together with "prewarm".
        EXPECT_EQ(has(0x2b1004c0), c.prewarm);
        EXPECT_EQ(has(0x2b1004c4), c.prewarm);
        EXPECT_EQ(traced("prepare"), c.prepare);
        // Holds in every case: even where nothing is warmed or prepared, preheat() leaves the
        // recorder with a controller.
        EXPECT_TRUE(recorder->voiceController());
    }
}

TEST_F(SpeechRecorderTest, TheAnalyzerStyleFollowsDrivingAndTheVoiceTrigger) {
    struct Case {
        const char* what;
        bool driving;
        int64_t event;
        int64_t style;
    };
    const Case cases[] = {{"default", false, 1, kestros::af::AFAudioAnalyzerStyleDefault},
                          {"driving", true, 1, kestros::af::AFAudioAnalyzerStyleDriving},
                          {"driving wins over the trigger", true, 8, kestros::af::AFAudioAnalyzerStyleDriving},
                          {"voice trigger", false, 8, kestros::af::AFAudioAnalyzerStyleVoiceTrigger}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the start because that is when the style is chosen. Each case sets it, so
        // driving does not carry over from one to the next.
        onQueue([&](VLDSpeechRecorder& r) { r.setIsDriving(c.driving); });
        ASSERT_TRUE(start(false, c.event));
        EXPECT_EQ(recorder->audioAnalyzer()->style(), c.style);
        onQueue([](VLDSpeechRecorder& r) { r.cancelSpeechCaptureSuppressingAlert(true); });
        advance(std::chrono::milliseconds(20));
    }
}

// ---- recording infos ---------------------------------------------------------------------------------------

TEST_F(SpeechRecorderTest, EachRecordingInfoIsFreshAndTheEndInfoCarriesTheActivationAtTheStop) {
    AVVoiceControllerSimulator::shared().setInputSamples(speech(0, 2, 0));
    // "phrase" is put in so that the end of the test can show it is filtered out of the info
    // handed to the delegate.
    AVVoiceControllerSimulator::shared().setVoiceTriggerInfo(kestros::plist::Dictionary()
                                                                 .set("triggerEndSeconds", kestros::plist::Value(1.0))
                                                                 .set("phrase", kestros::plist::Value("hey there"))
                                                                 .freeze());
    ASSERT_TRUE(start(false));
    advance(std::chrono::milliseconds(400));
    ASSERT_TRUE(capture->startInfo);
    EXPECT_FALSE(capture->startInfo->voiceTriggerEventInfo()) << "a button press has no trigger info";
    // A voice trigger arrives while recording: it waits for the stop.
    onQueue([](VLDSpeechRecorder& r) { r.setSpeechEvent(8, 0, std::nullopt); });
    // Cleared after the new event is set and before the stop, so that the last update is the one
    // the stop produced.
    capture->infoUpdates.clear();
    // The start reads the route too. Clearing the metrics here makes the count further down stand
    // for the stop alone.
    kestros::metrics::recorder().clear();
    onQueue([](VLDSpeechRecorder& r) { r.stopSpeechCaptureForEvent(1, false); });
    advance(std::chrono::milliseconds(20));
    EXPECT_FALSE(capture->startInfo->isEndAlertInfo()) << "the info the delegate got at the start is its own";
    ASSERT_FALSE(capture->infoUpdates.empty());
    const auto end = capture->infoUpdates.back();
    // Compares the pointers and not the contents: the end info has to be a separate object, or
    // changing it would alter what the delegate kept from the start.
    EXPECT_NE(end, capture->startInfo);
    EXPECT_TRUE(end->isEndAlertInfo());
    ASSERT_TRUE(end->voiceTriggerEventInfo()) << "the end info is built from the activation installed at the stop";
    // The whole dictionary is compared, so "triggerEndSeconds" has to be there and "phrase" must
    // not be.
    EXPECT_EQ(*end->voiceTriggerEventInfo(),
              kestros::plist::Dictionary().set("triggerEndSeconds", kestros::plist::Value(1.0)).freeze())
        << "and only what may be logged";
    size_t routeReads = 0;
    for (const auto& r : kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint))
        routeReads += r.metricId == 0x2b10051c;
    EXPECT_GE(routeReads, 1u) << "the end info reads the route again";
    const auto codes = kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint);
    auto has = [&](uint32_t code) {
        return std::any_of(codes.begin(), codes.end(), [&](const auto& r) { return r.metricId == code; });
    };
    EXPECT_TRUE(has(0x2b100524) && has(0x2b100528)) << "the pending context is set at the stop";
}

TEST_F(SpeechRecorderTest, AVoiceTriggerStartInfoCarriesTheSanitizedTriggerInfo) {
    // Two of the entries may be passed on and "speakerName" may not. The exact comparison below
    // fails if the name gets through or if either of the others is lost.
    AVVoiceControllerSimulator::shared().setVoiceTriggerInfo(kestros::plist::Dictionary()
                                                                 .set("triggerEndSeconds", kestros::plist::Value(1.0))
                                                                 .set("triggerScore", kestros::plist::Value(0.93))
                                                                 .set("speakerName", kestros::plist::Value("Ilse Marrow"))
                                                                 .freeze());
    // Event 8 is given from the start, so the trigger info is due in the start info. In the test
    // above the event came during the recording and the info had to wait for the stop.
    ASSERT_TRUE(start(false, 8));
    ASSERT_TRUE(capture->startInfo);
    ASSERT_TRUE(capture->startInfo->voiceTriggerEventInfo());
    EXPECT_EQ(*capture->startInfo->voiceTriggerEventInfo(), kestros::plist::Dictionary()
                                                                  .set("triggerEndSeconds", kestros::plist::Value(1.0))
                                                                  .set("triggerScore", kestros::plist::Value(0.93))
                                                                  .freeze());
}

// ---- how a stop is reported ------------------------------------------------------------------------------------

TEST_F(SpeechRecorderTest, EachStopReasonGivesItsErrorEndpointModeAndAlert) {
    struct Case {
        const char* what;
        bool speechHeard;
        bool automatic;
        std::optional<int32_t> platformReason;  // none: stopped on request
        bool cancel;
        std::optional<int64_t> error;
        int64_t endpointMode;
        std::vector<std::string> alerts;
    };
    // Stops on request give mode 2, timeouts 1 and failures 0. A request without speech is an
    // error, 207, only with automatic endpointing. A lost route plays no alert at all, and its
    // error 208 wins even over a cancel under way, which alone would give no error and alert 3.
    const Case cases[] = {
        {"requested, speech heard", true, false, std::nullopt, false, std::nullopt, 2, {"alert 2"}},
        {"requested, no speech, automatic", false, true, std::nullopt, false, 207, 2, {"alert 3"}},
        {"requested, no speech, manual", false, false, std::nullopt, false, std::nullopt, 2, {"alert 2"}},
        {"canceled", true, false, std::nullopt, true, std::nullopt, 2, {"alert 3"}},
        {"route lost", true, false, -11787, false, 208, 0, {}},
        {"route lost while canceling", true, false, -11786, true, 208, 0, {}},
        {"codec failure", true, false, -11788, false, 202, 0, {"alert 3"}},
        {"timed out, speech heard", true, false, -11789, false, std::nullopt, 1, {"alert 2"}},
        {"another reason", true, false, -1, false, 201, 0, {"alert 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the trace and undoes the settings of the case before, so alerts() lists only
        // what this case played.
        AVVoiceControllerSimulator::shared().reset();
        AVVoiceControllerSimulator::shared().setInputSamples(c.speechHeard ? speech(0, 2, 0) : speech(2, 0, 0));
        capture->events.clear();
        ASSERT_TRUE(start(c.automatic));
        advance(std::chrono::milliseconds(400));
        // No simulated time passes between this cancel and the reason given below. In the "route
        // lost while canceling" case the controller's reason therefore arrives while the cancel is
        // still pending.
        if (c.cancel) onQueue([](VLDSpeechRecorder& r) { r.cancelSpeechCaptureSuppressingAlert(false); });
        if (c.platformReason) {
            AVVoiceControllerSimulator::shared().stopRecordingsWithReason(*c.platformReason);
        } else if (!c.cancel) {
            onQueue([](VLDSpeechRecorder& r) { r.stopSpeechCaptureForEvent(1, false); });
        }
        advance(std::chrono::milliseconds(20));
        ASSERT_FALSE(capture->events.empty());
        EXPECT_EQ(capture->events.back(), "stopped");
        // Turns the error into an optional code, so that "no error" and a given code are checked
        // by the same comparison.
        EXPECT_EQ(capture->stopError ? std::optional<int64_t>(capture->stopError->code()) : std::nullopt, c.error);
        EXPECT_EQ(capture->endpointMode, c.endpointMode);
        EXPECT_EQ(alerts(), c.alerts);
    }
}

TEST_F(SpeechRecorderTest, NoSpeechWithAutomaticEndpointingTimesOutAt5sWith206) {
    ASSERT_TRUE(start(true));
    // Just short of the five-second limit, so the recording must still be running. The next second
    // takes it to 5.8 s and past the limit.
    advance(std::chrono::milliseconds(4800));
    EXPECT_EQ(std::count(capture->events.begin(), capture->events.end(), "stopped"), 0);
    advance(std::chrono::milliseconds(1000));
    ASSERT_GE(capture->events.size(), 2u);
    EXPECT_EQ(capture->events[capture->events.size() - 2], "will stop timed out");
    EXPECT_EQ(capture->events.back(), "stopped");
    ASSERT_TRUE(capture->stopError);
    EXPECT_EQ(capture->stopError->code(), 206);
    // A timeout is reported in the same endpoint mode as a real end of speech; only the error and
    // the "timed out" text tell them apart.
    EXPECT_EQ(capture->endpointMode, 1);
}

TEST_F(SpeechRecorderTest, SpeechThenSilenceEndsAtTheEndpointWithoutError) {
    // The tone runs from 0.4 to 1.4 s, which leaves about 1.6 s of silence within the three
    // seconds below for the end of speech to be found.
    AVVoiceControllerSimulator::shared().setInputSamples(speech(0.4, 1.0, 0));
    ASSERT_TRUE(start(true));
    advance(std::chrono::seconds(3));
    const std::vector<std::string> tail(capture->events.end() - 2, capture->events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"will stop", "stopped"}));
    EXPECT_NE(std::find(capture->events.begin(), capture->events.end(), "start point"), capture->events.end());
    EXPECT_FALSE(capture->stopError);
    EXPECT_EQ(capture->endpointMode, 1);
}

TEST_F(SpeechRecorderTest, AVoiceTriggerEndpointSoonAfterTheTriggerEntersTwoShotAndLaterDoesNot) {
    struct Case {
        bool wrist;
        double gap;
        bool twoShot;
    };
    // The limit lies between the two gaps: speech ending 0.4 s after the trigger opens a second
    // shot, and 0.6 s after it does not. The wrist device follows the same rule but takes another
    // path.
    for (const Case c : {Case{false, 0.4, true}, Case{false, 0.6, false}, Case{true, 0.4, true}}) {
        SCOPED_TRACE(testing::Message() << (c.wrist ? "wrist " : "phone ") << c.gap);
        kestros::device::setAnswerForTests("DeviceClass", kestros::plist::Value(c.wrist ? "Watch" : "Phone"));
        AVVoiceControllerSimulator::shared().reset();
        capture->events.clear();
        // The trigger phrase ends at 1.0 s; the user's speech ends `gap` after it.
        AVVoiceControllerSimulator::shared().setInputSamples(speech(0.2, 0.8 + c.gap, 0));
        // With the trigger ending at 1.0 s and the tone starting at 0.2 s, the length 0.8 + gap
        // makes speech end at 1.4 or 1.6 s.
        AVVoiceControllerSimulator::shared().setVoiceTriggerInfo(
            kestros::plist::Dictionary().set("triggerEndSeconds", kestros::plist::Value(1.0)).freeze());
        ASSERT_TRUE(start(true, 8));
        ASSERT_TRUE(recorder->activationInfo()->canEnterTwoShot());
        advance(std::chrono::milliseconds(3000));
        // On the wrist device the same recording goes on after a second start alert.
        EXPECT_EQ(traced("restart"), c.twoShot && !c.wrist);
        // Exactly one of the two paths may be taken: the phone stops and starts the controller
        // again, while the wrist device keeps recording and only resets the endpointer.
        EXPECT_EQ(traced("alert 1 and reset endpointer"), c.twoShot && c.wrist);
        if (c.twoShot) {
            EXPECT_EQ(std::count(capture->events.begin(), capture->events.end(), "stopped"), 0)
                << "the delegate hears nothing of the first shot's stop";
            EXPECT_GT(recorder->twoShotStartTime(), 0);
        } else {
            // Too late for a second shot, so the same endpoint simply ends the recording.
            EXPECT_EQ(capture->events.back(), "stopped");
        }
        onQueue([](VLDSpeechRecorder& r) { r.cancelSpeechCaptureSuppressingAlert(true); });
        advance(std::chrono::milliseconds(20));
    }
}

TEST_F(SpeechRecorderTest, AHardEndpointNeitherBlocksTheAnalyzerNorRunsBeforeAStartInFlightIsConfirmed) {
    // Done by hand because start() drains the queue afterwards, which would already confirm the
    // start.
    onQueue([](VLDSpeechRecorder& r) {
        r.prepareForMode(VLDSpeechCapturingModeVelora);
        r.setUseAutomaticEndpointing(true);
        std::optional<kestros::Error> error;
        ASSERT_TRUE(r.startSpeechCaptureWithWillStartHandler(nullptr, &error));
    });
    // The start is not confirmed yet. Holding the speech queue as a busy voice-controller call
    // would: the analyzer's report must come back at once all the same.
    queue->suspend();
    // Called from the test's own thread while the queue stands still. If the recorder waited for
    // the queue here, the call would never return and resume() would not be reached.
    recorder->audioAnalyzerDidDetectHardEndpointAtTime(*recorder->audioAnalyzer(), 0.8);
    queue->resume();
    advance(std::chrono::milliseconds(20));
    // The endpoint was reported first but handled second: the confirmation comes before the stop
    // it causes. As no speech was heard, that stop counts as a timeout with error 206.
    EXPECT_EQ(capture->events, (std::vector<std::string>{"started YES", "will stop timed out", "stopped"}));
    ASSERT_TRUE(capture->stopError);
    EXPECT_EQ(capture->stopError->code(), 206);
}

TEST_F(SpeechRecorderTest, TheAudioFileARequestAsksForIsWrittenAtAStopAndCanceledWithAnError) {
    struct Case {
        const char* what;
        bool speech;
        bool written;
    };
    for (const Case c : {Case{"speech heard", true, true}, Case{"no speech", false, false}}) {
        SCOPED_TRACE(c.what);
        AVVoiceControllerSimulator::shared().setInputSamples(c.speech ? speech(0, 1, 0) : speech(1, 0, 0));
        capture->files.clear();
        // Asked for again in each pass, ahead of the start it applies to.
        onQueue([](VLDSpeechRecorder& r) { r.setAudioFileType(kestros::af::AFAudioFileTypeWAVE); });
        ASSERT_TRUE(start(true));
        advance(std::chrono::milliseconds(400));
        onQueue([](VLDSpeechRecorder& r) { r.stopSpeechCaptureForEvent(1, false); });
        advance(std::chrono::milliseconds(20));
        // The delegate hears about the file exactly once, whether it was written or given up.
        ASSERT_EQ(capture->files.size(), 1u);
        EXPECT_EQ(capture->files[0], c.written ? "written" : "none 207");
    }
}

TEST_F(SpeechRecorderTest, ATwoShotRestartThatFailsEndsTheRecordingWithItsErrorAndAlert3) {
    struct Case {
        const char* what;
        bool prepareFails;
        int64_t error;
    };
    // The two ways to fail have their own codes: 215 when the controller refuses the restart and
    // 214 when it cannot be prepared for it.
    for (const Case c : {Case{"refused", false, 215}, Case{"not prepared", true, 214}}) {
        SCOPED_TRACE(c.what);
        kestros::device::setAnswerForTests("DeviceClass", kestros::plist::Value("Phone"));
        AVVoiceControllerSimulator::shared().reset();
        capture->events.clear();
        AVVoiceControllerSimulator::shared().setInputSamples(speech(0.2, 1.2, 0));
        AVVoiceControllerSimulator::shared().setVoiceTriggerInfo(
            kestros::plist::Dictionary().set("triggerEndSeconds", kestros::plist::Value(1.0)).freeze());
        ASSERT_TRUE(start(true, 8));
        // Set only after the first start has succeeded, so that the failure hits the restart for
        // the second shot. Set earlier, it would break the first start.
        if (c.prepareFails) AVVoiceControllerSimulator::shared().failNextPrepare(kestros::Error("avvc", -3));
        else AVVoiceControllerSimulator::shared().refuseNextStart(kestros::Error("avvc", -4));
        advance(std::chrono::milliseconds(3000));
        ASSERT_FALSE(capture->events.empty());
        EXPECT_EQ(capture->events.back(), "stopped");
        ASSERT_TRUE(capture->stopError);
        EXPECT_EQ(capture->stopError->code(), c.error);
        // This is the only alert of the pass: the first shot's end plays none, and the failed
        // restart plays the failure alert once.
        EXPECT_EQ(alerts(), (std::vector<std::string>{"alert 3"}));
    }
}

// ---- metering and the audio session -------------------------------------------------------------------------------

TEST_F(SpeechRecorderTest, PowerIsMeteredThirtyTimesASecondUntilStopped) {
    ASSERT_TRUE(start(false));
    onQueue([](VLDSpeechRecorder& r) { r.startUpdatingPower(); });
    drain();
    EXPECT_EQ(capture->powerUpdates, 1) << "fires at once";
    advance(std::chrono::milliseconds(100));
    // One update at once, then one each thirtieth of a second, at about 33, 67 and 100 ms, which
    // makes 1 + 3 = 4.
    EXPECT_EQ(capture->powerUpdates, 4);
    onQueue([](VLDSpeechRecorder& r) { r.stopUpdatingPower(); });
    advance(std::chrono::milliseconds(100));
    // The count stays where it was, so no update that was already scheduled gets through after the
    // stop.
    EXPECT_EQ(capture->powerUpdates, 4);
}

TEST_F(SpeechRecorderTest, ReleasingTheAudioSessionWhileRecordingPlaysAlert3Once) {
    ASSERT_TRUE(start(false));
    onQueue([](VLDSpeechRecorder& r) { r.releaseAudioSession(); });
    advance(std::chrono::milliseconds(20));
    EXPECT_EQ(capture->events.back(), "stopped");
    // Both the release and the stop it causes could play the alert, so the whole list is compared
    // to show that it sounds only once.
    EXPECT_EQ(alerts(), (std::vector<std::string>{"alert 3"}));
    EXPECT_TRUE(traced("release 1"));
}

TEST_F(SpeechRecorderTest, DictationSoundsAreInstalledOnceAndRemovedByTheNextRequestOffTheWristDevice) {
    // Reduces each entry to its first 13 characters, which is "alert sound" with its number, and
    // adds whether the sound is the default or a dictation one, so the tests need not know the
    // rest of the entry.
    auto soundsSet = [] {
        std::vector<std::string> out;
        for (const auto& t : AVVoiceControllerSimulator::shared().trace())
            if (t.rfind("alert sound", 0) == 0) out.push_back(t.substr(0, 13) + (t.find("default") != std::string::npos ? " default" : " dt"));
        return out;
    };
    // Prepares twice on purpose: the second call must find the sounds already in place and not
    // install them again.
    auto dictate = [&] {
        onQueue([](VLDSpeechRecorder& r) {
            r.prepareForMode(VLDSpeechCapturingModeDictation);
            r.prepareSpeechCapture();
            r.prepareSpeechCapture();
        });
    };
    dictate();
    EXPECT_TRUE(soundsSet().empty()) << "the wrist device keeps the controller's own sounds";
    // Leaves the dictation mode before the device changes, so that the next dictate() begins as a
    // new request.
    onQueue([](VLDSpeechRecorder& r) { r.prepareForMode(VLDSpeechCapturingModeVelora); });
    kestros::device::setAnswerForTests("DeviceClass", kestros::plist::Value("Phone"));
    dictate();
    // Three entries after two prepares, one for each alert, show that the second prepare added
    // nothing.
    EXPECT_EQ(soundsSet(), (std::vector<std::string>{"alert sound 1 dt", "alert sound 2 dt", "alert sound 3 dt"}));
    onQueue([](VLDSpeechRecorder& r) {
        r.prepareForMode(VLDSpeechCapturingModeVelora);
        r.prepareSpeechCapture();
    });
    // The three dictation sounds are followed by three defaults, 3 + 3 = 6: the next request in
    // another mode puts back each sound that was replaced.
    EXPECT_EQ(soundsSet().size(), 6u);
    EXPECT_EQ(soundsSet().back(), "alert sound 3 default");
}

}  // namespace
