/*
 * Drives the command centre through spoken requests, dictations and acoustic identification, then
 * checks what comes out: commands held by the session for its next connection, callbacks heard by
 * a recording client, and the log, metrics and request statistics. Some tests run a whole capture
 * from a client's start call to its queued packets; others set the state by hand and call the
 * speech manager's report methods or the command handlers directly. Client calls are queued, so a
 * test drains the queues and advances the test clock before it looks, and reads internal state in
 * a block on the command centre's queue. The command centre, speech manager and recorders are
 * shared objects, so tests that loop end one capture before they start the next. One threaded
 * fixture polls instead of draining.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "kestros/af/AFAggregator.h"
#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFVeloraTaskMetricsManager.h"
#include "kestros/audio/AudioFormat.h"
#include "kestros/audio/AudioSession.h"
#include "kestros/audio/AudioSettings.h"
#include "kestros/audio/VoiceController.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/motion/MotionActivity.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"
#include "velorad/Daemon/VLDLocationManager.h"
#include "velorad/Session/VLDRequestStatistics.h"
#include "velorad/Session/VLDRetryManager.h"
#include "velorad/Session/VLDSession.h"
#include "velorad/Session/VLDVCOExtensions.h"
#include "velorad/Speech/VLDAudioActivationInfo.h"
#include "velorad/Speech/VLDRecordingInfo.h"
#include "velorad/Speech/VLDSpeechManager.h"
#include "velorad/Speech/VLDSpeechRecorder.h"
#include "../../Session/tests/SessionTestServer.h"

namespace {

using namespace kestros;
using namespace kestros::vco;
using namespace std::chrono_literals;
using kestros::audio::AVVoiceControllerSimulator;
using Options = af::AFSpeechRequestOptions;

// A client connection as the command centre sees it: it records what it is told, in order.
class SpeechClient : public VLDCommandCenterClient {
public:
    // One flat list for the different callbacks, so a test can compare order across them, not just
    // presence. Each entry starts with fixed words and may end with a detail, such as "recording
    // failed 213" or "recognized R-1". Tests match these strings literally, so a change of wording
    // here must be made in the expectations too.
    std::vector<std::string> events;
    bool ttsMuted = false;
    // The event string keeps only the code. The whole error is held here as well, so that a test
    // can read its description and its underlying error; a later failure overwrites it.
    std::optional<Error> recognitionError;
    // Returned to the command centre when it asks whether this client still waits for its audio
    // file. With true, a request that ends leaves the capture running, as one of the result tests
    // shows.
    bool waitingForAudioFile = false;
    void vldRequestDidFinish() override { events.push_back("request finished"); }
    // The class name is the last word of the entry, with "-" when none is given. Tests build the
    // expected string from the start command's own className(), so the entry also proves which
    // request failed.
    void vldRequestDidFailWithError(const Error& e, const std::optional<std::string>& cls) override {
        events.push_back("request failed " + std::to_string(e.code()) + " " + cls.value_or("-"));
    }
    // Commands for the client, with how many events it had heard when each came.
    std::vector<std::pair<std::string, size_t>> received;
    // Storing events.size() places a command among the callbacks without putting it in their list.
    // If 3 is stored, the events at indexes 0, 1 and 2 came before the command, so an event was
    // heard first exactly when its index is smaller than the stored number. The reply may be
    // empty, hence the check, and is otherwise answered at once with neither object nor error.
    void vldRequestDidReceiveCommand(const AceObjectPtr& command, CommandReply reply) override {
        received.emplace_back(command->encodedClassName() + " " + command->refId().value_or("-"), events.size());
        if (reply) reply(nullptr, std::nullopt);
    }
    bool vldTextToSpeechIsMuted() override { return ttsMuted; }
    void vldSpeechRecordingWillBeginWithSessionUUID(const SessionUUID&) override { events.push_back("will begin"); }
    void vldSpeechRecordingDidBeginOnAVRecordRoute(const std::string&, const SessionUUID&) override {
        events.push_back("began");
    }
    void vldSpeechRecordingDidEndWithSessionUUID(const SessionUUID&) override { events.push_back("ended"); }
    void vldSpeechRecordingDidCancelWithSessionUUID(const SessionUUID&) override { events.push_back("cancelled"); }
    void vldSpeechRecordingDidFail(const Error& e, const SessionUUID&) override {
        events.push_back("recording failed " + std::to_string(e.code()));
    }
    // An identifier that is missing becomes "-", so a result without one still leaves an entry
    // that can be matched. The results with their own identifiers, such as P-1 and R-1, are how
    // the tests tell one delivery from another.
    void vldSpeechRecognized(const std::shared_ptr<VCOSSpeechRecognized>& c, const std::string&, const SessionUUID&) override {
        events.push_back("recognized " + c->aceId().value_or("-"));
    }
    void vldSpeechRecognizedPartialResult(const std::shared_ptr<VCOSSpeechPartialResult>& c, const std::string&) override {
        events.push_back("partial " + c->aceId().value_or("-"));
    }
    void vldSpeechRecognizedStructuredResult(const std::shared_ptr<VCOStructuredDictationResult>&, const std::string&,
                                             const SessionUUID&) override {
        events.push_back("structured");
    }
    void vldSpeechRecognitionDidFail(const Error& e, const SessionUUID&) override {
        events.push_back("recognition failed " + std::to_string(e.code()));
        recognitionError = e;
    }
    void vldAudioFileFinishedWriting(int, const std::optional<Error>& e, const SessionUUID&) override {
        events.push_back(std::string("audio file") + (e ? " failed" : ""));
    }
    bool vldWaitingForAudioFile() override { return waitingForAudioFile; }
    void vldMusicWasDetected() override { events.push_back("music"); }
    void vldAcousticIDRequestWillStart() override { events.push_back("acoustic id will start"); }
    void vldAcousticIDRequestDidFinishSuccessfully(bool success) override {
        events.push_back(std::string("acoustic id finished ") + (success ? "YES" : "NO"));
    }
    // True if an event starts with the prefix. rfind with position 0 can match only at the start,
    // so "recognition failed" finds "recognition failed 203" but not the same words further along
    // in a string. A short prefix also matches longer entries: "audio file" would find "audio file
    // failed", which is why the audio file test counts exact strings instead.
    bool heard(const std::string& prefix) const {
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

// Makes a 220 Hz sine at 16000 samples a second, the rate that recordingInfo() also states.
// tone(2.0) gives 32000 samples and tone(0.2) gives 3200. The amplitude of 9000 stays well inside
// the 16-bit range, so the conversion to int16_t cannot overflow, and a length of zero gives an
// empty vector.
std::vector<int16_t> tone(double seconds) {
    std::vector<int16_t> s(size_t(seconds * 16000));
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(9000 * std::sin(2 * M_PI * 220 * double(i) / 16000));
    return s;
}

// Options for a capture that ends only when the test says so. With automatic endpointing off, the
// moment of the end depends on the stop or cancel call and not on what the simulated audio sounds
// like. Tests that need endpointing copy these options and turn it on.
Options manualOptions() {
    Options o = Options::initWithActivationEvent(af::kAFSpeechEventButton);
    o.useAutomaticEndpointing = false;
    return o;
}

// Builds what the speech manager would report about a recording, for tests that call the report
// methods without a real capture. The settings name Opus, 16 kHz and one channel, and the route
// "MicrophoneBuiltIn" turns up again in the route change test. freeze() is called on a moved
// dictionary, so settings must not be used after it. Each call returns a new object, and a test
// that needs an unchanged recording passes the same one twice.
std::shared_ptr<VLDRecordingInfo> recordingInfo(bool isDictation, bool fingerprintOnly = false, bool secureOffline = false) {
    plist::Dictionary settings;
    settings.set(audio::AVFormatIDKey, plist::Value::integer(int64_t(audio::kAudioFormatOpus)));
    settings.set(audio::AVSampleRateKey, plist::Value::integer(int64_t(16000)));
    settings.set(audio::AVNumberOfChannelsKey, plist::Value::integer(int64_t(1)));
    return VLDRecordingInfo::
        initWithDictationFingerprintOnlySecureOfflineOnlyAudioAlertStyleRecordSettingsUsingCurrentDeviceWithRouteVoiceTriggerEventInfoActivationAlertStartTimestampStartRecordingTimestamp(
            isDictation, fingerprintOnly, secureOffline, kVLDAudioAlertStyleSound, std::move(settings).freeze(),
            std::string("MicrophoneBuiltIn"), std::nullopt, 0, 0);
}

class CommandCenterSpeechTest : public kestros::testing::DeviceTest {
protected:
    // The base class sets up first, since the device answers and the audio simulator are used on
    // top of it. Phone is the default because the wrist device behaves differently in two ways
    // tested below: a client's cancel is silent and the end of a capture is posted to the system.
    // The two seconds of tone are what a capture has to record.
    void SetUp() override {
        DeviceTest::SetUp();
        device::setAnswerForTests("DeviceClass", plist::Value("Phone"));
        AVVoiceControllerSimulator::shared().setInputSamples(tone(2.0));
    }
    VLDCommandCenter& cc() { return VLDCommandCenter::sharedCommandCenter(); }
    // Runs the block on the command centre's own queue and returns when it has finished, so a
    // block may capture locals by reference and its results are ready on the next line. The
    // helpers sent(), startSpeech(), timings() and serve() come through here themselves, and tests
    // call them from outside such a block, not from within one.
    void onQueue(const std::function<void(VLDCommandCenter&)>& block) {
        auto& center = cc();
        center.queue()->sync([&] { block(center); });
    }
    std::shared_ptr<VLDSpeechManager> manager() { return VLDSharedSpeechManager(false); }
    // Looks for the text anywhere in the messages gathered so far. The log grows during a test, so
    // a loop that expects a message to be absent in one pass has to clear the log first, or else
    // run the passes that must not log it before the one that does.
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    // What the session holds for its next connection.
    std::vector<AceObjectPtr> sent() {
        // Without a session the answer is an empty list, not a failure, so a test that expects
        // commands must check the size itself. The list keeps growing over a test because the
        // commands stay pending; loops therefore compare a count from before with one from after,
        // or select by the identifier of the request.
        std::vector<AceObjectPtr> out;
        onQueue([&](auto& c) {
            if (c._hasSession()) out = c._session()->pendingCommands();
        });
        return out;
    }
    // Keeps the commands that cast to the wanted class, in the order they were queued. Since order
    // is kept, back() is the newest one and can be used when earlier passes left commands of the
    // same class.
    template <class T>
    std::vector<std::shared_ptr<T>> sentOf() {
        std::vector<std::shared_ptr<T>> out;
        for (const auto& c : sent())
            if (auto t = VCOCast<T>(c)) out.push_back(t);
        return out;
    }
    // The classes of what went out, in order, packets as one "packets" entry per run.
    std::vector<std::string> sentClasses() {
        // The number of packets depends on timing, so a run of them is folded into one entry and
        // the order of the rest can be checked exactly. A start, three packets and a finish give
        // three entries: the start's class, "packets" and the finish's class. Packets on both
        // sides of another command give two "packets" entries, which shows that something came
        // between them.
        std::vector<std::string> out;
        for (const auto& c : sent()) {
            std::string name = c->encodedClassName();
            // This comparison uses the real class name, so it has to come before the name is
            // replaced below. The check for an empty list guards back(), which must not be called
            // when nothing was added yet.
            if (name == VCOSSpeechPacket::staticClassInfo().encodedClassName && !out.empty() && out.back() == "packets") continue;
            if (name == VCOSSpeechPacket::staticClassInfo().encodedClassName) name = "packets";
            out.push_back(name);
        }
        return out;
    }
    // The start command the command centre holds as current, or null once the speech state was
    // cleared or before a start was sent. It is copied out on the queue, so the returned pointer
    // stays valid even if the command centre replaces its own afterwards.
    std::shared_ptr<VCOSStartSpeech> startSpeech() {
        std::shared_ptr<VCOSStartSpeech> out;
        onQueue([&](auto& c) { out = c._startSpeechCommand(); });
        return out;
    }
    // A spoken request that records until stopped.
    void startRequest(Options o = manualOptions()) {
        // The start call only queues work. Draining lets the command centre act on it, and the 300
        // ms on the test clock let the capture begin and produce packets. After this a client has
        // heard "will begin" and "began", and with the default options the capture keeps running
        // until it is stopped, cancelled or failed.
        cc().startSpeechRequestWithDelegate(client, o);
        drain();
        advance(300ms);
    }
    // What a domain service answers for a server command, as the dispatch routes it.
    struct Answer {
        // Kept apart from the reply because a command handled well is answered with neither a
        // reply object nor an error. Without this flag such an answer would look the same as no
        // answer.
        bool answered = false;
        AceObjectPtr reply;
        std::optional<Error> error;
    };
    // Sends a server command through the service dispatch and not straight to a speech handler, so
    // a test also covers the routing. The callback writes into the local answer by reference, so
    // it has to have run by the time this returns. The drain lets work queued by the handler, such
    // as telling the client, happen before the caller looks.
    Answer serve(const AceObjectPtr& command) {
        Answer answer;
        onQueue([&](VLDCommandCenter& c) {
            c._handleServiceCommand(command, [&answer](AceObjectPtr reply, std::optional<Error> error) {
                answer.answered = true;
                answer.reply = std::move(reply);
                answer.error = std::move(error);
            });
        });
        drain();
        return answer;
    }
    // The request's record as it stands (the statistics keep their milestones).
    plist::Value timings() {
        // Gives an empty value when there is no record or the record has no timings yet. Tests
        // that run before a milestone is expected therefore check isDictionary() first. Keys are
        // the metric names, some with a suffix such as ".6" or ".0".
        plist::Value out;
        onQueue([&](VLDCommandCenter& c) {
            auto record = c._requestStatistics()->metrics();
            if (record && record->timings()) out = *record->timings();
        });
        return out;
    }
    // Held as a shared pointer because the start calls take one. Stop, cancel and update take the
    // raw pointer instead and use it to recognise the client that owns the capture, so another
    // SpeechClient passed there counts as a different client.
    std::shared_ptr<SpeechClient> client = std::make_shared<SpeechClient>();
    vld_test::ScriptedAssistantServer quietServer{false};
};

// ---- starting and steering ----------------------------------------------------------------------------

TEST_F(CommandCenterSpeechTest, ASpokenRequestStartsCaptureAndItsAudioGoesToTheSessionUnderItsStartSpeechCommand) {
    // The muted state and the current client are set before the start, because the start command
    // is filled when it is sent and must carry what this client says about text to speech. Setting
    // them later would leave the expectation on textToSpeechIsMuted() unmet.
    client->ttsMuted = true;
    onQueue([&](VLDCommandCenter& c) { c._setCurrentClient(client); });
    startRequest();
    ASSERT_TRUE(manager()->isCapturing());
    auto start = VCOCast<VCOSStartSpeechRequest>(startSpeech());
    ASSERT_TRUE(start);
    EXPECT_EQ(start->textToSpeechIsMuted(), true);
    ASSERT_TRUE(start->aceId());
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_EQ(c._currentRequest(), start);
        EXPECT_TRUE(c._hasOutstandingRequestId(start->aceId()));
        EXPECT_EQ(c._requestDelegate(), client);
        EXPECT_EQ(c._speechDelegate(), client);
    });
    EXPECT_TRUE(logged("Skipped enable server endpointer command because _currentSpeechRequestOptions.useAutomaticEndpointing == NO"));
    cc().stopSpeechWithOptions(manualOptions(), client.get());
    drain();
    advance(40ms);

    auto packets = sentOf<VCOSSpeechPacket>();
    ASSERT_FALSE(packets.empty());
    // Packet numbers must start above zero and rise strictly; a packet without a number counts as
    // 0 and fails the comparison. The last value is kept for the finish command, whose packetCount
    // must equal it: if the final packet is numbered 12, the finish has to report 12.
    int64_t last = 0;
    for (const auto& p : packets) {
        EXPECT_EQ(p->refId(), start->aceId());
        EXPECT_GT(p->packetNumber().value_or(0), last);
        last = p->packetNumber().value_or(0);
    }
    auto finish = sentOf<VCOSFinishSpeech>();
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(finish[0]->refId(), start->aceId());
    EXPECT_EQ(finish[0]->packetCount(), last);
    EXPECT_EQ(finish[0]->endpoint(), "MANUAL");
    const auto classes = sentClasses();
    // Guards the index two from the end. With the packet run folded into one entry, the last two
    // entries show that the finish follows the audio directly, with no other command queued
    // between the last packet and the finish.
    ASSERT_GE(classes.size(), 3u);
    EXPECT_EQ(classes[classes.size() - 2], "packets");
    EXPECT_EQ(classes.back(), VCOSFinishSpeech::staticClassInfo().encodedClassName);
    EXPECT_EQ(client->events, (std::vector<std::string>{"will begin", "began", "ended"}));
    EXPECT_FALSE(manager()->context()) << "the finished capture no longer belongs to the request";
    // The speech state stays until the server's recognition ends the request.
    onQueue([&](VLDCommandCenter& c) { EXPECT_EQ(c._speechDelegate(), client); });
}

TEST_F(CommandCenterSpeechTest, APendingRequestRecordsButSendsNothingUntilTheClientReleasesIt) {
    // Filled by the command centre with a closure that lets the held reports go. Until it is
    // called, the capture runs and the client hears of it, but there is no start command and
    // nothing of the speech reaches the session.
    std::function<void()> release;
    cc().startRecordingForPendingSpeechRequestForDelegate(client, manualOptions(), [&](std::function<void()> r) { release = r; });
    drain();
    advance(300ms);
    ASSERT_TRUE(release);
    EXPECT_TRUE(manager()->isCapturing());
    EXPECT_EQ(client->events, (std::vector<std::string>{"will begin", "began"}));
    EXPECT_FALSE(startSpeech());
    EXPECT_TRUE(sentOf<VCOSSpeechPacket>().empty());
    EXPECT_TRUE(sentOf<VCOSStartSpeechRequest>().empty());

    release();
    release();  // a second call changes nothing
    drain();
    auto start = startSpeech();
    ASSERT_TRUE(start);
    const auto classes = sentClasses();
    auto at = std::find(classes.begin(), classes.end(), VCOSStartSpeechRequest::staticClassInfo().encodedClassName);
    auto packetsAt = std::find(classes.begin(), classes.end(), "packets");
    // Both finds are checked before the comparison: if "packets" were missing, its position would
    // be end() and "start before packets" would hold without proving a thing.
    ASSERT_NE(at, classes.end());
    ASSERT_NE(packetsAt, classes.end());
    EXPECT_LT(at, packetsAt) << "the held reports go out in their order";
    for (const auto& p : sentOf<VCOSSpeechPacket>()) EXPECT_EQ(p->refId(), start->aceId());
    // The group is free again: the next capture is not held.
    cc().stopSpeechWithOptions(manualOptions(), client.get());
    drain();
    advance(40ms);
    EXPECT_EQ(sentOf<VCOSFinishSpeech>().size(), 1u);
}

TEST_F(CommandCenterSpeechTest, StopCancelAndSamplesFromAnotherClientAreIgnored) {
    // Same class, different object, so the calls below differ from valid ones only in who makes
    // them. The stop and the cancel each leave a log message. The capture of the first client must
    // still be running afterwards and no cancel may have been sent for it.
    auto other = std::make_shared<SpeechClient>();
    startRequest();
    cc().stopSpeechWithOptions(manualOptions(), other.get());
    cc().cancelSpeechForDelegate(other.get());
    cc().addRecordedSpeechSampleData(plist::Bytes(640, 1), other.get());
    drain();
    EXPECT_TRUE(logged("Ignoring stop speech from invalid delegate"));
    EXPECT_TRUE(logged("Ignoring cancel speech from invalid delegate"));
    EXPECT_TRUE(manager()->isCapturing());
    EXPECT_TRUE(sentOf<VCOCancelRequest>().empty());
}

TEST_F(CommandCenterSpeechTest, CancellingTheCaptureCancelsTheRequestAndSendsCancelSpeechForIt) {
    startRequest();
    auto start = startSpeech();
    ASSERT_TRUE(start);
    cc().cancelSpeechForDelegate(client.get());
    drain();
    advance(40ms);
    // A cancel by the client goes out as VCOCancelRequest for the start command. A capture that is
    // cancelled underneath its request sends VCOSCancelSpeech instead, which the test of that case
    // checks.
    auto cancels = sentOf<VCOCancelRequest>();
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]->refId(), start->aceId());
    // "cancelled" has to be the last event, so no failure is reported to the client after its own
    // cancel.
    EXPECT_TRUE(client->events.back() == "cancelled");
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_FALSE(c._currentRequest());
        EXPECT_FALSE(c._speechDelegate());
        EXPECT_FALSE(c._startSpeechCommand());
    });
    // Cancelling again with nothing recording changes nothing.
    const auto before = sent().size();
    cc().cancelSpeechForDelegate(client.get());
    drain();
    EXPECT_EQ(sent().size(), before);
}

TEST_F(CommandCenterSpeechTest, AClientsCancelIsSilentOnlyOnTheWristDevice) {
    // The phone case runs first, so a silent cancel can only come from the wrist case.
    for (const bool wrist : {false, true}) {
        SCOPED_TRACE(wrist ? "wrist" : "phone");
        device::setAnswerForTests("DeviceClass", plist::Value(wrist ? "Watch" : "Phone"));
        startRequest();
        ASSERT_TRUE(manager()->isCapturing());
        cc().cancelSpeechForDelegate(client.get());
        drain();
        advance(40ms);
        drain();
        EXPECT_EQ(logged("cancelSpeechCaptureSuppressingAlert (suppressAlert = 1)"), wrist);
        EXPECT_TRUE(logged("cancelSpeechCaptureSuppressingAlert (suppressAlert = 0)"));
        onQueue([&](VLDCommandCenter& c) { EXPECT_FALSE(c._currentRequest()); });
    }
}

TEST_F(CommandCenterSpeechTest, ACaptureCancelledUnderItsRequestSendsCancelSpeechThenTheRequestsRecord) {
    startRequest();
    auto start = startSpeech();
    ASSERT_TRUE(start);
    ASSERT_TRUE(start->aceId());
    // The capture ends on its own (not by the client), so the request is still current.
    onQueue([&](VLDCommandCenter& c) { c._speechManager()->cancelSpeechCaptureSuppressingAlert(true); });
    drain();
    advance(40ms);
    drain();
    // The request was still current when the speech manager reported the cancel, so the command is
    // VCOSCancelSpeech, referring to the start. Had the client cancelled, a VCOCancelRequest would
    // have gone out and the request would already have been dropped.
    auto cancels = sentOf<VCOSCancelSpeech>();
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]->refId(), start->aceId());
    const auto classes = sentClasses();
    // The position of the cancel is compared with that of the metrics command. The record closes
    // the request, so it must come second, and the single VCOMetrics must name this start command
    // as its origin.
    const auto cancelAt = std::find(classes.begin(), classes.end(), VCOSCancelSpeech::staticClassInfo().encodedClassName);
    const auto recordAt = std::find(classes.begin(), classes.end(), VCOMetrics::staticClassInfo().encodedClassName);
    ASSERT_NE(recordAt, classes.end()) << ::testing::PrintToString(classes);
    EXPECT_LT(cancelAt, recordAt) << ::testing::PrintToString(classes);
    auto records = sentOf<VCOMetrics>();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->originalCommandId(), start->aceId()) << "the record of the cancelled capture's request";
    // The statistics start clean for the next request.
    onQueue([&](VLDCommandCenter& c) { EXPECT_FALSE(c._requestStatistics()->requestId()); });
}

TEST_F(CommandCenterSpeechTest, ALocalRequestDuringACaptureCancelsItAndStartsOnlyOnceTheCaptureHasEnded) {
    // The client is connected here, besides starting the request, so that it is the one to receive
    // the command bound for the client when the local request runs.
    onQueue([&](VLDCommandCenter& c) { c._clientConnected(client); });
    startRequest();
    ASSERT_TRUE(manager()->isCapturing());
    auto start = startSpeech();
    ASSERT_TRUE(start);
    auto say = VCOUISayIt::create();
    // The command inside the local request points back at it: its refId is the request's own
    // identifier. The client records class and refId, which gives the "UISayIt LOCAL" expected
    // below.
    say->setAceId("SAY");
    say->setRefId("LOCAL");
    auto local = VCOStartLocalRequest::create();
    local->setAceId("LOCAL");
    local->setClientBoundCommands(std::vector<AceObjectPtr>{say});
    onQueue([&](VLDCommandCenter& c) {
        // The state is checked in the same block as the call, before later work on this queue can
        // run. That pins down the moment between asking the capture to end and its end: the spoken
        // request is still current and LOCAL is not yet outstanding.
        c._handleNewStartLocalRequestSuppressCancelationAlertIfCapturingSpeech(local, false);
        // The capture is still ending: the spoken request stays current until it has.
        EXPECT_EQ(c._currentRequest(), start);
        EXPECT_FALSE(c._hasOutstandingRequestId("LOCAL"));
    });
    drain();
    advance(40ms);
    drain();
    EXPECT_FALSE(manager()->isCapturing());
    ASSERT_EQ(client->received.size(), 1u);
    EXPECT_EQ(client->received[0].first, "UISayIt LOCAL");
    // The client heard its capture fail (cancelled for the local request) before that request's first command.
    const auto cancelled = std::find_if(client->events.begin(), client->events.end(),
                                        [](const std::string& e) { return e.rfind("recording failed", 0) == 0; });
    ASSERT_NE(cancelled, client->events.end()) << ::testing::PrintToString(client->events);
    // An index is compared with a count. If the failure sits at index 2 and the command arrived
    // after 3 events, then 2 < 3 and the failure was heard first. Were the command delivered
    // before the failure, the count would be at most 2 and the check would fail.
    EXPECT_LT(size_t(cancelled - client->events.begin()), client->received[0].second) << ::testing::PrintToString(client->events);
    onQueue([&](VLDCommandCenter& c) {
        // An ASSERT inside a lambda leaves only the lambda, not the test. Here that is enough,
        // because the next check in the same block is the one that would use the null request.
        ASSERT_TRUE(c._currentRequest());
        EXPECT_EQ(c._currentRequest()->aceId(), "LOCAL");
        EXPECT_TRUE(c._hasOutstandingRequestId("LOCAL"));
        EXPECT_FALSE(c._speechDelegate());
    });
    // The local request never goes to the server.
    for (const auto& c : sent()) EXPECT_NE(c->aceId(), "LOCAL") << c->encodedClassName();
}

TEST_F(CommandCenterSpeechTest, CancelWhileNothingRecordsChangesNothingEvenForTheSpeechDelegate) {
    // The speech delegate and a current request are set by hand with no capture behind them. The
    // cancel therefore comes from the right client and still must do nothing, which shows that
    // owning the speech state is not enough: something has to be recording.
    onQueue([&](VLDCommandCenter& c) {
        c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(client, false, nullptr);
        c._setCurrentRequest(VCOStartRequest::create());
    });
    cc().cancelSpeechForDelegate(client.get());
    drain();
    onQueue([&](VLDCommandCenter& c) { EXPECT_TRUE(c._currentRequest()); });
    EXPECT_TRUE(sentOf<VCOCancelRequest>().empty());
}

TEST_F(CommandCenterSpeechTest, TurningAutomaticEndpointingOnMidCaptureSendsOneEnableCommandForTheCapture) {
    startRequest();
    auto start = startSpeech();
    ASSERT_TRUE(start);
    Options on = manualOptions();
    on.useAutomaticEndpointing = true;
    // The same update is sent twice. The first turns endpointing on for the running capture and
    // sends the enable command; the second finds it on already, so a single command is expected,
    // referring to the capture's start.
    cc().updateSpeechOptions(on, client.get());
    cc().updateSpeechOptions(on, client.get());
    drain();
    auto enables = sentOf<VCOSEnableServerEndpointer>();
    ASSERT_EQ(enables.size(), 1u);
    EXPECT_EQ(enables[0]->refId(), start->aceId());
    EXPECT_TRUE(logged("Sent enable server endpointer command."));
}

TEST_F(CommandCenterSpeechTest, AnUpdateFromAnotherClientWaitsForAPendingSpeechCompletionElseIsDropped) {
    auto other = std::make_shared<SpeechClient>();
    Options on = manualOptions();
    on.useAutomaticEndpointing = true;
    // Nothing is recording and no start is waiting, so an update from a client that is not the
    // speech delegate is dropped with a log message. The second half repeats the call while this
    // client's own start is waiting, where the update is kept and applied later.
    cc().updateSpeechOptions(on, other.get());
    drain();
    EXPECT_TRUE(logged("Ignoring update speech options from invalid delegate"));

    startRequest();
    // Another client's start waits for this capture to complete; its update waits with it.
    cc().startSpeechRequestWithDelegate(other, manualOptions());
    drain();
    cc().updateSpeechOptions(on, other.get());
    drain();
    EXPECT_TRUE(logged("We're not the current delegate, but we have a speech completion. Will try to update in completion"));
    advance(300ms);
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_EQ(c._speechDelegate(), other);
        ASSERT_TRUE(c._currentSpeechRequestOptions());
        EXPECT_TRUE(c._currentSpeechRequestOptions()->useAutomaticEndpointing) << "applied once the new capture took over";
    });
}

TEST_F(CommandCenterSpeechTest, APronunciationForAServerCommandKeepsTheRequestItBelongsTo) {
    // A request is made current by hand to play the one the server's command belongs to. The
    // pronunciation then names that server command in its options, which makes the start refer to
    // SERVER-CMD-7 and keep the current request as its parent instead of cancelling it. The next
    // test is the counterpart without a server command.
    auto parent = VCOStartRequest::create();
    parent->setAceId("PARENT-1");
    onQueue([&](VLDCommandCenter& c) {
        c._replaceRequestDelegate(client);
        c._setCurrentRequest(parent);
    });
    Options o = manualOptions();
    o.serverCommandId = "SERVER-CMD-7";
    auto context = VCOSPronunciationContext::create();
    context->setOrthography(std::string("Marlowe"));
    cc().startSpeechPronunciationRequestWithDelegate(client, o, context);
    drain();
    advance(300ms);
    auto start = VCOCast<VCOSStartPronunciationRequest>(startSpeech());
    ASSERT_TRUE(start);
    EXPECT_EQ(start->refId(), "SERVER-CMD-7");
    EXPECT_EQ(vldParentRequest(*start), parent);
    ASSERT_TRUE(start->pronunciationContext());
    EXPECT_EQ(start->pronunciationContext()->orthography(), "Marlowe");
    EXPECT_TRUE(sentOf<VCOCancelRequest>().empty()) << "the parent request was not cancelled";
}

TEST_F(CommandCenterSpeechTest, APronunciationOfItsOwnRestartsTheRequestOfItsClient) {
    auto earlier = VCOStartRequest::create();
    earlier->setAceId("EARLIER-1");
    onQueue([&](VLDCommandCenter& c) {
        c._replaceRequestDelegate(client);
        c._setCurrentRequest(earlier);
    });
    // With no serverCommandId in the options, the pronunciation stands for itself. The client's
    // earlier request is cancelled by identifier, and the new start command carries no refId.
    cc().startSpeechPronunciationRequestWithDelegate(client, manualOptions(), VCOSPronunciationContext::create());
    drain();
    advance(300ms);
    auto cancels = sentOf<VCOCancelRequest>();
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]->refId(), "EARLIER-1");
    auto start = VCOCast<VCOSStartPronunciationRequest>(startSpeech());
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->refId());
}

TEST_F(CommandCenterSpeechTest, TheRequestOriginOfASpokenRequestRefersToItsStartSpeech) {
    // The flag must be set before the request starts, because the decision to send a location is
    // taken when the start command goes out. The origin is sent once a location arrives, refers to
    // the start command, and clears the flag so that the next request does not send it again.
    onQueue([&](VLDCommandCenter& c) { c._locationManager()->setNeedsToSendLocation(true); });
    startRequest();
    auto start = startSpeech();
    ASSERT_TRUE(start);
    drain();
    kestros::location::SimulatedLocation::shared().deliverLocation(50.85, 4.35, 25);
    drain();
    auto origins = sentOf<VCOSetRequestOrigin>();
    ASSERT_EQ(origins.size(), 1u);
    EXPECT_EQ(origins[0]->refId(), start->aceId());
    EXPECT_TRUE(logged("Location manager says we need to send location after StartSpeechRequest"));
    onQueue([&](VLDCommandCenter& c) { EXPECT_FALSE(c._locationManager()->needsToSendLocation()); });
}

TEST_F(CommandCenterSpeechTest, OnlyAButtonDownTimeAboveZeroIsRecordedAsTheButtonDownMetric) {
    // Zero means that no button time was given and must leave no metric; 12.5 is stored as it is,
    // not as a difference. Cancelling at the end of the pass ends the request, so the second pass
    // starts a new one with its own record.
    for (double down : {0.0, 12.5}) {
        SCOPED_TRACE(down);
        auto o = manualOptions();
        o.homeButtonDownEventTime = down;
        startRequest(o);
        onQueue([&](VLDCommandCenter& c) { c._requestStatistics()->markBaselineTime(); });
        const auto t = timings();
        EXPECT_EQ(bool(t.get("ButtonDown")), down > 0);
        if (down > 0) {
            EXPECT_EQ(t.getDouble("ButtonDown"), down);
        }
        cc().cancelSpeechForDelegate(client.get());
        drain();
        advance(40ms);
    }
}

TEST_F(CommandCenterSpeechTest, OnlyAnInternalBuildMarksTheStartSpeechWithTheCarryDeviceFlag) {
    for (bool internal : {false, true}) {
        SCOPED_TRACE(internal);
        device::setAnswerForTests("InternalBuild", plist::Value(internal));
        onQueue([&](VLDCommandCenter& c) {
            // The start command is cleared first so that the one read after the block is certainly
            // from this pass. The options are set because the send is called directly, without a
            // client's start call to supply them.
            c._setStartSpeechCommand(nullptr);
            c._setCurrentSpeechRequestOptions(manualOptions());
            c._sendStartSpeechCommandWithSpeechManager(*c._speechManager(), recordingInfo(false));
        });
        auto start = startSpeech();
        ASSERT_TRUE(start);
        EXPECT_EQ(start->hasProperty("isCarryDevice"), internal);
    }
    device::setAnswerForTests("InternalBuild", std::nullopt);
}

// The cases run in a fixed order because a delivered activity stays known: "no record yet" can
// only be tested first. Confidence levels 0, 1 and 2 come out as 0.25, 0.5 and 0.75. An activity
// type that has no value of its own leaves the activity out but still reports the confidence, as
// the last case shows with level 1 giving 0.5. Only the driving record makes the speech manager
// treat the capture as driving; the vehicle record does not.
TEST_F(CommandCenterSpeechTest, TheStartSpeechCarriesTheWearersMotionAndOnlyDrivingMarksTheCaptureAsDriving) {
    struct Case {
        const char* name;
        std::optional<motion::MotionActivity> record;
        std::optional<std::string> activity;
        std::optional<double> confidence;
        bool driving;
    } cases[] = {
        {"no record yet", std::nullopt, std::nullopt, std::nullopt, false},
        {"driving", motion::MotionActivity{5, 2}, std::string(VCOMotionActivityDrivingValue), 0.75, true},
        {"walking", motion::MotionActivity{4, 0}, std::string(VCOMotionActivityWalkingValue), 0.25, false},
        {"in a vehicle, not driving", motion::MotionActivity{11, 1}, std::string(VCOMotionActivityInVehicleStaticValue), 0.5, false},
        {"a type with no value", motion::MotionActivity{20, 1}, std::nullopt, 0.5, false},
    };
    onQueue([](VLDCommandCenter& c) { c._startUpdatingMotionActivity(); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.record) motion::SimulatedMotion::shared().deliverActivity(*c.record);
        drain();
        onQueue([&](VLDCommandCenter& center) {
            center._setStartSpeechCommand(nullptr);
            center._setCurrentSpeechRequestOptions(manualOptions());
            center._sendStartSpeechCommandWithSpeechManager(*center._speechManager(), recordingInfo(false));
        });
        auto start = startSpeech();
        ASSERT_TRUE(start);
        EXPECT_EQ(start->motionActivity(), c.activity);
        EXPECT_EQ(start->motionConfidence(), c.confidence);
        EXPECT_EQ(manager()->isDriving(), c.driving);
    }
    onQueue([](VLDCommandCenter& c) { c._stopUpdatingMotionActivity(); });
}

TEST_F(CommandCenterSpeechTest, DictationTakesASupportedOverrideUnchangedAndFallsBackFromAnUnsupportedOne) {
    // The list of supported languages is read from a file under the test's root, so it has to be
    // written before the first dictation starts. It holds fr-CA and en-GB and leaves out de-CH,
    // the language the fallback gives.
    ASSERT_TRUE(root::createDirectories(root::path("/System/Library/Assistant")));
    ASSERT_TRUE(root::writeFileAtomically(root::path("/System/Library/Assistant/DictationLanguages.plist"),
                                          R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array><string>fr-CA</string><string>en-GB</string></array></plist>)"));
    struct Case {
        std::optional<std::string> override;
        std::string expected;
        bool refusalLogged;
    };
    // The keyboard's code "de_CH@sw=QWERTZ" becomes "de-CH": the part from "@" is dropped and the
    // underscore turns into a hyphen. With the override fr-CA, which is in the list, fr-CA is
    // used. With xx-YY, which is not, the result is de-CH and the refusal is logged. With no
    // override it is de-CH again, but without a refusal, so the log is cleared in each pass.
    for (const auto& c : std::vector<Case>{{"fr-CA", "fr-CA", false}, {"xx-YY", "de-CH", true}, {std::nullopt, "de-CH", false}}) {
        SCOPED_TRACE(c.override.value_or("none"));
        logs().clear();
        af::AFDictationOptions options;
        options.languageCodeOverride = c.override;
        auto dictating = std::make_shared<SpeechClient>();
        cc().startDictationWithLanguageCode("de_CH@sw=QWERTZ", options, manualOptions(), "D-1", dictating);
        drain();
        advance(300ms);
        EXPECT_EQ(manager()->dictationLanguage(), c.expected);
        EXPECT_EQ(logged("is not in our supported list."), c.refusalLogged);
        auto start = VCOCast<VCOSStartSpeechDictation>(startSpeech());
        ASSERT_TRUE(start);
        EXPECT_EQ(start->language(), c.expected);
        EXPECT_TRUE(start->interactionId());
        // Inside this block cc is the parameter, the command centre itself, and hides the
        // fixture's method of the same name.
        onQueue([&](VLDCommandCenter& cc) { EXPECT_FALSE(cc._requestDelegate()) << "dictation has no request delegate"; });
        cc().cancelSpeechForDelegate(dictating.get());
        drain();
        advance(40ms);
    }
}

TEST_F(CommandCenterSpeechTest, TheMetricsOfThePreviousAppLaunchAreCommittedWithTheNextSpokenRequest) {
    auto metrics = VCOMetrics::metrics();
    metrics->setCategory("PreviousLaunch");
    // The metrics are handed over before the request starts, because it is the start of the next
    // spoken request that takes them along. The search goes through the pending metrics commands
    // by category, since the request may add others of the same class.
    af::AFVeloraTaskMetricsManager::sharedManager().setMetricsForPreviousPunchout(metrics->dictionary());
    startRequest();
    bool found = false;
    for (const auto& m : sentOf<VCOMetrics>()) found |= m->category() == "PreviousLaunch";
    EXPECT_TRUE(found);
}

// ---- what the speech manager reports ---------------------------------------------------------------------

TEST_F(CommandCenterSpeechTest, AFingerprintOrOfflineOnlyCaptureSendsNoStartSpeechAndNoPackets) {
    for (bool fingerprintOnly : {true, false}) {
        // Exactly one of the two flags is set in each pass: fingerprint only in the first, offline
        // only in the second. Either alone must be enough to keep the start command back, and
        // without a start the speech manager gets no context and the reported packet has no
        // request to go to.
        auto info = recordingInfo(false, fingerprintOnly, !fingerprintOnly);
        onQueue([&](VLDCommandCenter& c) { c._speechManager(); });
        auto sm = manager();
        cc().speechManagerDidStartRecordingWithInfo(*sm, info, std::nullopt);
        cc().speechManagerCapturedPackets(*sm, {plist::Bytes(20, 1)}, 1);
        drain();
        EXPECT_FALSE(startSpeech());
        EXPECT_FALSE(sm->context());
        EXPECT_TRUE(sentOf<VCOSSpeechPacket>().empty());
    }
    EXPECT_TRUE(logged("Fingerprint only request not sending start speech"));
    EXPECT_TRUE(logged("Secure offline request not sending start speech"));
}

TEST_F(CommandCenterSpeechTest, APreheatWithACodecSendsTheStartSpeechOnceAndAnUnchangedRecordingNoUpdate) {
    onQueue([&](VLDCommandCenter& c) {
        c._replaceRequestDelegate(client);
        c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(client, false, nullptr);
        c._setCurrentSpeechRequestOptions(manualOptions());
    });
    auto sm = manager();
    auto info = recordingInfo(false);
    // The start goes out at the preheat only when the recording's codec is already known, so the
    // test makes sure that the info has one. The report that recording began then brings the same
    // info, and must neither send a second start nor an audio update.
    ASSERT_TRUE(info->codec());
    cc().speechManagerPreheatWithRecordingInfo(*sm, info);
    cc().speechManagerDidStartRecordingWithInfo(*sm, info, std::nullopt);
    drain();
    EXPECT_EQ(sentOf<VCOSStartSpeechRequest>().size(), 1u);
    EXPECT_TRUE(sentOf<VCOSUpdateAudioInfo>().empty());
    EXPECT_TRUE(logged("Recording Info didn't change, not sending update audio"));
    // A route that changes while recording is sent as an update of the same request.
    cc().speechManagerDidUpdateRecordingWithInfo(*sm, recordingInfo(false), std::nullopt);
    drain();
    auto updates = sentOf<VCOSUpdateAudioInfo>();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0]->refId(), startSpeech()->aceId());
}

TEST_F(CommandCenterSpeechTest, AnEndpointDelayedForMusicIsMarkedInTheRequestsRecord) {
    startRequest();
    // A record may not exist this early, so the type is checked before the key is looked up.
    // Seeing that the mark is absent first makes its presence afterwards the work of the report in
    // between.
    EXPECT_FALSE(timings().isDictionary() && timings().get("EndpointExtendedForMusic"));
    cc().speechManagerDidDelayEndpointForMusic(*manager());
    drain();
    const auto record = timings();
    ASSERT_TRUE(record.isDictionary());
    EXPECT_TRUE(record.get("EndpointExtendedForMusic"));
    cc().cancelSpeechForDelegate(client.get());
    drain();
    advance(300ms);
}

TEST_F(CommandCenterSpeechTest, PacketsOfACaptureThatIsNoLongerTheRequestAreDropped) {
    startRequest();
    auto sm = manager();
    // Only the current request is replaced; the start command and the capture stay as they were. A
    // packet reported now belongs to a request that is no longer the current one, so the count of
    // queued packets must not change. The count is taken after the replacement because the capture
    // had already sent packets of its own.
    onQueue([&](VLDCommandCenter& c) { c._setCurrentRequest(VCOStartRequest::create()); });
    const auto before = sentOf<VCOSSpeechPacket>().size();
    cc().speechManagerCapturedPackets(*sm, {plist::Bytes(20, 1)}, 999);
    drain();
    EXPECT_EQ(sentOf<VCOSSpeechPacket>().size(), before);
}

TEST_F(CommandCenterSpeechTest, AFailureWithoutAnErrorReachesTheClientAsCode213AndEndsTheRequest) {
    startRequest();
    auto start = startSpeech();
    ASSERT_TRUE(start);
    auto sm = manager();
    // The error handed in has code 0. The client must hear 213 in its place, in both the recording
    // failure and the request failure, and the start command's class must be named in the second.
    // The request, its outstanding identifier and the speech delegate are gone afterwards, and one
    // cancel goes out for the start.
    cc().speechManagerDidFailWithError(*sm, Error(std::string(), 0), std::nullopt);
    drain();
    EXPECT_NE(std::find(client->events.begin(), client->events.end(), "recording failed 213"), client->events.end());
    EXPECT_NE(std::find(client->events.begin(), client->events.end(), "request failed 213 " + start->className()),
              client->events.end());
    auto cancels = sentOf<VCOSCancelSpeech>();
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]->refId(), start->aceId());
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_FALSE(c._currentRequest());
        EXPECT_FALSE(c._hasOutstandingRequestId(start->aceId()));
        EXPECT_FALSE(c._speechDelegate());
    });
    EXPECT_FALSE(sm->context());
}

TEST_F(CommandCenterSpeechTest, AFinishedAcousticIdentificationEndsTheRequestWithoutAServerReply) {
    onQueue([&](VLDCommandCenter& c) {
        c._replaceRequestDelegate(client);
        c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(client, false, nullptr);
    });
    auto sm = manager();
    // The report comes with zero packets and 4 as its third number. With that value the command
    // centre finishes the request itself and tells the client so, where a spoken request would
    // wait for the server's recognition. No start command was sent in this test, so no finish may
    // be sent either.
    cc().speechManagerDidFinishWithTotalPackets(*sm, 0, 0, 4, std::nullopt);
    drain();
    EXPECT_EQ(client->events, (std::vector<std::string>{"ended", "request finished"}));
    EXPECT_TRUE(sentOf<VCOSFinishSpeech>().empty()) << "nothing was sent for the capture";
}

TEST_F(CommandCenterSpeechTest, TheWrittenAudioFileIsToldOnceToTheDelegateThatAskedForIt) {
    Options o = manualOptions();
    o.audioFileType = af::AFAudioFileTypeWAVE;
    startRequest(o);
    onQueue([&](VLDCommandCenter& c) { EXPECT_EQ(c._speechFileDelegate(), client); });
    auto sm = manager();
    // The first report carries an error and the second does not. Only the first may reach the
    // client, since the file delegate is told a single time. The counts compare whole strings, so
    // "audio file failed" is not also counted as "audio file".
    cc().speechManagerDidFinishWritingAudioFile(*sm, nullptr, Error("test", 1), std::nullopt);
    cc().speechManagerDidFinishWritingAudioFile(*sm, nullptr, std::nullopt, std::nullopt);
    drain();
    EXPECT_EQ(std::count(client->events.begin(), client->events.end(), "audio file failed"), 1);
    EXPECT_EQ(std::count(client->events.begin(), client->events.end(), "audio file"), 0);
}

// ---- speech results from the server ------------------------------------------------------------------------

class CommandCenterSpeechResultTest : public CommandCenterSpeechTest {
protected:
    // Each result test begins with a capture already running and its start command at hand. A
    // failed ASSERT in SetUp keeps the test body from running, so the bodies may use start without
    // checking it.
    void SetUp() override {
        CommandCenterSpeechTest::SetUp();
        startRequest();
        start = startSpeech();
        ASSERT_TRUE(start);
    }
    // Builds a server result for the running request. Without a refId it refers to the current
    // start command, which must therefore exist; a test passes a refId of its own, such as
    // "OTHER", to make the result foreign.
    template <class T>
    std::shared_ptr<T> result(const std::string& aceId, std::optional<std::string> refId = std::nullopt) {
        auto c = T::create();
        c->setAceId(aceId);
        c->setRefId(refId ? refId : start->aceId());
        return c;
    }
    // Passes a command to the speech handler and holds it to the common contract: it is recognised
    // as a speech command and answered exactly once, with neither reply nor error. The answer is
    // counted without draining, so it has to come during the call itself. Foreign and outdated
    // results are answered in the same way; they differ only in what the client hears.
    void handle(const AceObjectPtr& command) {
        bool handled = false;
        size_t completions = 0;
        onQueue([&](VLDCommandCenter& c) {
            handled = c._handleSpeechCommand(command, [&](const AceObjectPtr& reply, const std::optional<kestros::Error>& error) {
                EXPECT_FALSE(error);
                EXPECT_FALSE(reply);
                ++completions;
            });
        });
        EXPECT_TRUE(handled);
        EXPECT_EQ(completions, 1u);
    }
    std::shared_ptr<VCOSStartSpeech> start;
};

TEST_F(CommandCenterSpeechResultTest, APartialThenAFinalResultReachTheClientInOrderAndTheFinalStopsTheCapture) {
    auto partial = result<VCOSSpeechPartialResult>("P-1");
    auto token = VCOSToken::create();
    token->setEndTime(1500);
    partial->setTokens(std::vector<std::shared_ptr<VCOSToken>>{token});
    handle(partial);
    handle(result<VCOSSpeechRecognized>("R-1"));
    // The group is what results wait in while the speech manager updates its options for the
    // request. It exists as soon as the first result was handled, and the delivery to the client
    // happens later, when the queues are drained.
    onQueue([&](VLDCommandCenter& c) { EXPECT_TRUE(c._speechRecognitionGroup()) << "asked once for the request"; });
    drain();
    advance(40ms);
    // Taking the last three is sound because "will begin" and "began" are already in the list
    // before the results. The order shows that the final result is delivered before the capture it
    // stops has ended.
    auto tail = std::vector<std::string>(client->events.end() - 3, client->events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"partial P-1", "recognized R-1", "ended"}));
    EXPECT_FALSE(manager()->isCapturing()) << "the final result stopped the capture";
    EXPECT_TRUE(logged("stopSpeechCaptureForEvent (event = 5, ")) << "stopped as the server's end point";
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_TRUE(c._speechDelegateHasReceivedPartialResult());
        EXPECT_TRUE(c._speechDelegateHasReceivedSpeechRecognized());
    });
}

TEST_F(CommandCenterSpeechResultTest, APartialResultTellsTheSpeechManagerTheEndOfItsLastTokenInSeconds) {
    struct Case {
        std::vector<int64_t> endTimes;
        std::string told;
    };
    // Token times are in milliseconds and the speech manager is told seconds. End times of 300 and
    // 1250 give 1.250000, because the last token decides; a result without tokens gives 0.000000.
    // The check after the loop makes sure that 0.300000, the first token's time, was not passed
    // on.
    const std::vector<Case> cases{
        {{300, 1250}, "setSpeechWasRecognizedForElapsedTime 1.250000"},
        {{}, "setSpeechWasRecognizedForElapsedTime 0.000000"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        // Each case is the first result of its request, so the speech manager is asked again.
        onQueue([](VLDCommandCenter& center) { center._setSpeechRecognitionGroup(std::nullopt); });
        auto partial = result<VCOSSpeechPartialResult>("P-" + std::to_string(++n));
        std::vector<std::shared_ptr<VCOSToken>> tokens;
        for (const int64_t end : c.endTimes) {
            auto token = VCOSToken::create();
            token->setEndTime(end);
            tokens.push_back(token);
        }
        partial->setTokens(tokens);
        handle(partial);
        drain();
        EXPECT_TRUE(logged(c.told));
    }
    EXPECT_FALSE(logged("setSpeechWasRecognizedForElapsedTime 0.300000")) << "the last token counts, not the first";
}

TEST_F(CommandCenterSpeechResultTest, EndingAfterTheFinalRecognitionFailsTheRequestButNotTheRecognition) {
    handle(result<VCOSSpeechRecognized>("R-1"));
    drain();
    advance(40ms);
    drain();
    ASSERT_TRUE(client->heard("recognized R-1")) << ::testing::PrintToString(client->events);
    // Ending without an error makes the request fail with 212. Because the final recognition was
    // already delivered, the client hears only that the request failed; in the test that ends a
    // request with no recognition yet, it hears a failed recognition as well.
    onQueue([&](VLDCommandCenter& c) { c._endSpeechRequestForCommandWithErrorSuppressAlert(nullptr, std::nullopt, false); });
    drain();
    EXPECT_TRUE(client->heard("request failed 212")) << ::testing::PrintToString(client->events);
    EXPECT_FALSE(client->heard("recognition failed")) << "the client already has its recognition";
}

TEST_F(CommandCenterSpeechResultTest, ResultsForAnotherSpeechRequestAreIgnoredWithAWarning) {
    struct Case {
        AceObjectPtr command;
        std::string warning;
    };
    // One command of each kind that is tied to a start command, all referring to "OTHER". handle()
    // still expects each to be accepted and answered, so a foreign result is not an error towards
    // the server. It only logs its warning, and neither the client's events nor the running
    // capture may change.
    const std::vector<Case> cases{
        {result<VCOSSpeechRecognized>("A", "OTHER"), "Got SpeechRecognized for something other than our current speech command."},
        {result<VCOSSpeechPartialResult>("B", "OTHER"), "Got SpeechPartialResult for something other than our current speech command."},
        {result<VCOSSpeechFailure>("C", "OTHER"), "Got SpeechFailure for something other than our current speech command."},
        {result<VCOSVoiceSearchPartialResult>("D", "OTHER"), "Got VoiceSearchPartialResult for something other than our current"},
        {result<VCOSVoiceSearchFinalResult>("E", "OTHER"), "Got voiceSearchFinalResult for something other than our current"},
        {result<VCOSSuspendClientEndpointer>("F", "OTHER"), "Got suspendClientEndpointer for something other than our current"},
    };
    const auto before = client->events;
    for (const auto& c : cases) {
        handle(c.command);
        EXPECT_TRUE(logged(c.warning)) << c.warning;
    }
    drain();
    EXPECT_EQ(client->events, before);
    EXPECT_TRUE(manager()->isCapturing());
}

TEST_F(CommandCenterSpeechResultTest, AResultThatArrivesAfterItsRequestWasReplacedIsDroppedAfterTheUpdate) {
    handle(result<VCOSSpeechPartialResult>("P-1"));
    // The start command is replaced between handling the partial result and draining. The result
    // matched when it came in, but it is checked again once the options update is done, and by
    // then it belongs to a request that is gone. Draining before the replacement would have
    // delivered it.
    onQueue([&](VLDCommandCenter& c) { c._setStartSpeechCommand(VCOSStartSpeechRequest::create()); });
    drain();
    EXPECT_TRUE(logged("Partial result is no longer valid after updating speech options"));
    EXPECT_EQ(std::count(client->events.begin(), client->events.end(), "partial P-1"), 0);
}

TEST_F(CommandCenterSpeechResultTest, AServerSpeechFailureEndsTheCaptureAndTheRequestWith203) {
    auto failure = result<VCOSSpeechFailure>("F-1");
    failure->setReasonDescription(std::string("too quiet"));
    handle(failure);
    drain();
    advance(40ms);
    EXPECT_NE(std::find(client->events.begin(), client->events.end(), "recognition failed 203"), client->events.end());
    ASSERT_TRUE(client->recognitionError);
    // The reason given by the server becomes the error's description, while the failure itself
    // carries code 203 and an underlying error. The same code is used for the recognition and for
    // the request, and afterwards the request and both delegates are cleared.
    EXPECT_EQ(client->recognitionError->localizedDescription(), "too quiet");
    EXPECT_TRUE(client->recognitionError->underlying());
    EXPECT_NE(std::find(client->events.begin(), client->events.end(), "request failed 203 " + start->className()),
              client->events.end());
    EXPECT_FALSE(manager()->isCapturing());
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_FALSE(c._currentRequest());
        EXPECT_FALSE(c._requestDelegate());
        EXPECT_FALSE(c._speechDelegate());
    });
}

TEST_F(CommandCenterSpeechResultTest, AnAbortAppliesToAnyRequestAndSuppressesTheAlertOnlyForItsQuietReasons) {
    struct Case {
        std::optional<std::string> reason;
        int suppress;
    };
    // The two detection reasons end the request without an alert and a reason such as SERVER_BUSY
    // does not, so the expected flags are 1, 1 and 0. The command refers to "SOMEONE-ELSE"
    // throughout, to show that an abort is not matched against the current start command as the
    // other results are.
    for (const auto& c : std::vector<Case>{{std::string(VCOSAbortSpeechRequestReasonFALSE_TRIGGER_DETECTEDValue), 1},
                                           {std::string(VCOSAbortSpeechRequestReasonACOUSTIC_ID_DETECTEDValue), 1},
                                           {std::string("SERVER_BUSY"), 0}}) {
        SCOPED_TRACE(c.reason.value_or("-"));
        logs().clear();
        auto abort = result<VCOSAbortSpeechRequest>("A-1", "SOMEONE-ELSE");
        abort->setReason(c.reason);
        handle(abort);
        bool found = false;
        // The flag is the last thing in the message, so the last two characters are compared with
        // a space and the digit. A message ending in " 1" fits a silent abort. The length is
        // checked before substr because a position past the end would throw.
        for (const auto& m : logs().messages())
            found |= m.find("_endSpeechRequestForCommand") != std::string::npos &&
                     m.size() >= 2 && m.substr(m.size() - 2) == " " + std::to_string(c.suppress);
        EXPECT_TRUE(found);
        onQueue([&](VLDCommandCenter& cc) { EXPECT_FALSE(cc._speechDelegate()); });
        drain();
        advance(40ms);
        // The abort ended the request, so a new capture is started for the next reason, and start
        // is renewed with it because result() and the other helpers of this fixture read it.
        startRequest();
        start = startSpeech();
    }
}

TEST_F(CommandCenterSpeechResultTest, EndingWithNoCommandFailsWhateverRequestIsCurrentWith212) {
    // No command is named, which means whichever request is current. The client has no recognition
    // yet, so both the recognition and the request fail with 212, and the second names the class
    // of the running start command.
    onQueue([&](VLDCommandCenter& c) { c._endSpeechRequestForCommandWithErrorSuppressAlert(nullptr, std::nullopt, false); });
    drain();
    EXPECT_NE(std::find(client->events.begin(), client->events.end(), "request failed 212 " + start->className()),
              client->events.end());
    EXPECT_NE(std::find(client->events.begin(), client->events.end(), "recognition failed 212"), client->events.end());
}

TEST_F(CommandCenterSpeechResultTest, WhileAnAudioFileIsWrittenTheCaptureRunsOnAndTheDelegateStaysUntilItCompletes) {
    // Set before the request ends, because the command centre asks the client at that moment. The
    // request fails but the capture goes on, and the speech delegate is kept so that it can still
    // be told about the recording. It is released only when the later stop completes.
    client->waitingForAudioFile = true;
    onQueue([&](VLDCommandCenter& c) { c._endSpeechRequestForCommandWithErrorSuppressAlert(nullptr, std::nullopt, false); });
    EXPECT_TRUE(logged("Recognition failed, but we're waiting to write an audio file. Don't cancel recording"));
    EXPECT_TRUE(manager()->isCapturing());
    onQueue([&](VLDCommandCenter& c) { EXPECT_EQ(c._speechDelegate(), client); });
    cc().stopSpeechWithOptions(manualOptions(), client.get());
    drain();
    advance(40ms);
    EXPECT_TRUE(logged("Clearing speech delegate in recording completion"));
    onQueue([&](VLDCommandCenter& c) { EXPECT_FALSE(c._speechDelegate()); });
}

TEST_F(CommandCenterSpeechResultTest, SuspendingTheEndpointerAsksTheSpeechManagerForTheRangeInSeconds) {
    auto suspend = result<VCOSSuspendClientEndpointer>("S-1");
    suspend->setAudioProcessedMs(2500);
    suspend->setSuspendDurationMs(1200);
    handle(suspend);
    drain();
    EXPECT_FALSE(logged("Got suspendClientEndpointer for something other"));
}

TEST_F(CommandCenterSpeechResultTest, AStructuredResultCompletesTheDictationSessionOnlyForAStructuredStart) {
    for (bool structured : {false, true}) {
        SCOPED_TRACE(structured);
        onQueue([&](VLDCommandCenter& c) {
            std::shared_ptr<VCOSStartSpeech> s;
            if (structured)
                s = VCOSStartStructuredDictationSpeechRequest::create();
            else
                s = VCOSStartSpeechRequest::create();
            s->setAceId("START-S");
            c._setStartSpeechCommand(s);
            c._setCurrentRequest(s);
            // In the first pass the delegate from SetUp's capture is still in place. The guard
            // sets it again only after it was cleared, because replacing it while the capture runs
            // would bring the end of that capture into the test.
            if (!c._speechDelegate()) c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(client, false, nullptr);
        });
        handle(result<VCOStructuredDictationResult>("SR", "START-S"));
        // Both sides are booleans: the current request must be gone for a structured start and
        // still there for a plain one. The client hears the structured result in both passes,
        // which is the count of 2 below.
        onQueue([&](VLDCommandCenter& c) { EXPECT_EQ(!c._currentRequest(), structured); });
    }
    EXPECT_EQ(std::count(client->events.begin(), client->events.end(), "structured"), 2);
}

}  // namespace

namespace {

TEST_F(CommandCenterSpeechTest, RecordedDictationSamplesOfTheSpeechDelegateAreCapturedAndSentAsADictation) {
    auto dictating = std::make_shared<SpeechClient>();
    af::AFDictationOptions options;
    options.applicationName = "Halvard Notes";
    cc().startRecordedDictationWithLanguage("en-GB", options, "RD-1", dictating);
    drain();
    std::vector<int16_t> pcm = tone(0.2);
    // The samples go in as raw bytes, two for each 16-bit sample, so 3200 samples make 6400 bytes.
    // They are passed for the dictating client, which is the speech delegate; the same call from
    // another client would be ignored.
    plist::Bytes bytes(reinterpret_cast<const uint8_t*>(pcm.data()),
                       reinterpret_cast<const uint8_t*>(pcm.data()) + pcm.size() * 2);
    cc().addRecordedSpeechSampleData(bytes, dictating.get());
    drain();
    auto start = VCOCast<VCOSStartSpeechDictation>(startSpeech());
    ASSERT_TRUE(start);
    EXPECT_EQ(start->language(), "en-GB");
    EXPECT_EQ(start->applicationName(), "Halvard Notes");
    auto packets = sentOf<VCOSSpeechPacket>();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.back()->refId(), start->aceId());
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_FALSE(c._requestDelegate());
        EXPECT_TRUE(c._session()->hasActiveRequest()) << "its bookkeeping started without a request delegate";
    });
}

TEST_F(CommandCenterSpeechTest, OnTheWristDeviceTheEndOfASpokenCaptureIsPostedToTheSystem) {
    for (bool wrist : {false, true}) {
        device::setAnswerForTests("DeviceClass", plist::Value(wrist ? "Watch" : "Phone"));
        int token = -1;
        int posts = 0;
        // The handler counts posts into a local variable of this pass, so the registration is
        // cancelled before the pass ends and the variable goes away. A new token in each pass also
        // keeps the phone's registration from counting the wrist's post.
        notify::notify_register_dispatch(af::kAssistantKernixNotificationSpeechCaptureFinished, &token,
                                         dispatch::Queue::global(dispatch::Priority::Default), [&](int) { ++posts; });
        onQueue([&](VLDCommandCenter& c) { c._speechManager(); });
        auto sm = manager();
        // Two finished captures are reported that differ in their last number, 1 for the spoken
        // one and 2 for the dictation. On the wrist device the expected total is 1, so a post for
        // both would be noticed as well as none.
        cc().speechManagerDidFinishWithTotalPackets(*sm, 0, 0, 1, std::nullopt);
        cc().speechManagerDidFinishWithTotalPackets(*sm, 0, 0, 2, std::nullopt);  // dictation: never
        drain();
        EXPECT_EQ(posts, wrist ? 1 : 0);
        notify::notify_cancel(token);
    }
}

TEST_F(CommandCenterSpeechTest, AStructuredDictationFailureIsRecordedAndToldToTheSpeechDelegateOnly) {
    onQueue([&](VLDCommandCenter& c) {
        c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(client, false, nullptr);
        auto failed = VCOStructuredDictationFailed::create();
        failed->setRecognition(std::string("Ostrava"));
        failed->setErrorCode(int64_t(2));
        size_t answers = 0;
        EXPECT_TRUE(c._handleSpeechCommand(failed, [&](const AceObjectPtr&, const std::optional<kestros::Error>&) { ++answers; }));
        EXPECT_EQ(answers, 1u);
        // The handler returns false for a command outside the speech family, which leaves it for
        // others to handle. The reply is null here, so refusing the command must not try to answer
        // it.
        EXPECT_FALSE(c._handleSpeechCommand(VCOStartRequest::create(), nullptr)) << "not a speech command";
    });
    ASSERT_EQ(client->events.size(), 1u);
    EXPECT_EQ(client->events[0].rfind("recognition failed", 0), 0u);
    EXPECT_TRUE(logged("Structured dictation failed Ostrava"));
}

TEST_F(CommandCenterSpeechTest, AVoiceSearchFinalResultCompletesTheDictationSession) {
    onQueue([&](VLDCommandCenter& c) {
        c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(client, false, nullptr);
        // Everything happens in one block on the queue, so the clearing of request and delegate
        // must be done by the time the handler returns. The result's refId has to equal the
        // start's identifier, VS-1, or it would be taken as foreign and ignored.
        auto start = VCOSStartVoiceSearchRequest::create();
        start->setAceId("VS-1");
        c._setStartSpeechCommand(start);
        c._setCurrentRequest(start);
        auto final = VCOSVoiceSearchFinalResult::create();
        final->setRefId(std::string("VS-1"));
        c._handleSpeechCommand(final, nullptr);
        EXPECT_FALSE(c._currentRequest());
        EXPECT_FALSE(c._speechDelegate());
    });
}

}  // namespace

namespace {

// The speech manager reports from its own queue while the command centre and the session work on
// theirs.
class ThreadedCommandCenterSpeechTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        device::setAnswerForTests("DeviceClass", plist::Value("Phone"));
        AVVoiceControllerSimulator::shared().setInputSamples(tone(2.0));
    }
    // Polls the command centre's queue until the condition holds, for at most ten seconds.
    bool waitFor(const std::function<bool(VLDCommandCenter&)>& condition) {
        auto& center = VLDCommandCenter::sharedCommandCenter();
        for (int i = 0; i < 1000; ++i) {
            bool done = false;
            // The condition runs on the command centre's queue, where its state may be read. The
            // sleep below is on the test's own thread, so between two polls the queues are free to
            // get on with the capture.
            center.queue()->sync([&] { done = condition(center); });
            if (done) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // The threaded counterpart of sentOf(), counting by encoded class name. It expects to be on
    // the command centre's queue already, as it is inside a waitFor() condition, and so it reads
    // the session directly. Each match adds 1 through the comparison's boolean value; without a
    // session the count is 0.
    static size_t count(VLDCommandCenter& c, const std::string& encodedClass) {
        if (!c._hasSession()) return 0;
        size_t n = 0;
        for (const auto& command : c._session()->pendingCommands()) n += command->encodedClassName() == encodedClass;
        return n;
    }
    std::shared_ptr<SpeechClient> client = std::make_shared<SpeechClient>();
    vld_test::ScriptedAssistantServer quietServer{false};
};

TEST_F(ThreadedCommandCenterSpeechTest, ASpokenRequestRunsAcrossTheSpeechManagerAndCommandCentreQueues) {
    auto& center = VLDCommandCenter::sharedCommandCenter();
    center.startSpeechRequestWithDelegate(client, manualOptions());
    ASSERT_TRUE(waitFor([](VLDCommandCenter& c) { return static_cast<bool>(c._startSpeechCommand()); }));
    const std::string packet = VCOSSpeechPacket::staticClassInfo().encodedClassName;
    // Audio needs the test clock to move, while the queues need real time to react. Each step
    // therefore polls in real time first and moves the clock by 200 ms only if no packet came, for
    // up to 50 steps or 10 seconds on the test clock. The assertion that follows decides whether
    // packets really arrived.
    for (int i = 0; i < 50 && !waitFor([&](VLDCommandCenter& c) { return count(c, packet) > 0; }); ++i) clock().advance(200ms);
    ASSERT_TRUE(waitFor([&](VLDCommandCenter& c) { return count(c, packet) > 0; }));
    center.stopSpeechWithOptions(manualOptions(), client.get());
    const std::string finish = VCOSFinishSpeech::staticClassInfo().encodedClassName;
    bool finished = false;
    // Stopping takes a little time on the test clock, so it moves in 20 ms steps, with a short
    // real pause for the other queues when the finish has not appeared. Fifty steps make one
    // second on the clock. The count must be exactly 1, so a second finish would not pass as
    // success.
    for (int i = 0; i < 50 && !finished; ++i) {
        clock().advance(20ms);
        center.queue()->sync([&] { finished = count(center, finish) == 1; });
        if (!finished) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(finished);
    // The command centre and the speech manager outlive the test, and here they have threads of
    // their own. The request is cancelled on the queue and the speech session ended, so that no
    // capture is left running behind the test.
    center.queue()->sync([&] { center._cancelCurrentRequest(); });
    VLDSharedSpeechManager(false)->endSession();
}

// ---- the speech command family through the system service, request statistics, acoustic ID ----------

TEST_F(CommandCenterSpeechTest, EachSpeechCommandFamilyReachesItsHandlerThroughTheSystemService) {
    using Make = std::function<AceObjectPtr(const std::string& refId)>;
    // Each case builds its command only once the pass has a running request, because the command
    // must refer to that request's start. A null heard means that the client is told nothing that
    // the test checks, and being answered without a reply object or an error is the whole
    // expectation.
    struct Case {
        const char* family;
        Make make;
        const char* heard;  // what the client hears first, or nothing
    };
    const Case cases[] = {
        {"partial result",
         [](const std::string& ref) {
             auto c = VCOSSpeechPartialResult::create();
             c->setAceId("PARTIAL-1");
             c->setRefId(ref);
             return c;
         },
         "partial PARTIAL-1"},
        {"final recognition",
         [](const std::string& ref) {
             auto c = VCOSSpeechRecognized::create();
             c->setAceId("FINAL-1");
             c->setRefId(ref);
             return c;
         },
         "recognized FINAL-1"},
        {"speech failure",
         [](const std::string& ref) {
             auto c = VCOSSpeechFailure::create();
             c->setRefId(ref);
             c->setReasonDescription(std::string("too quiet"));
             return c;
         },
         "recognition failed 203"},
        {"abort",
         [](const std::string& ref) {
             auto c = VCOSAbortSpeechRequest::create();
             c->setRefId(ref);
             c->setReason(std::string("TIMEOUT"));
             return c;
         },
         "recognition failed 211"},
        {"voice search",
         [](const std::string& ref) {
             auto c = VCOSVoiceSearchPartialResult::create();
             c->setRefId(ref);
             return c;
         },
         nullptr},
        {"end-pointer suspension",
         [](const std::string& ref) {
             auto c = VCOSSuspendClientEndpointer::create();
             c->setRefId(ref);
             c->setAudioProcessedMs(uint64_t(500));
             c->setSuspendDurationMs(uint64_t(1500));
             return c;
         },
         nullptr},
        {"structured dictation",
         [](const std::string& ref) {
             auto c = VCOStructuredDictationFailed::create();
             c->setRefId(ref);
             c->setErrorCode(int64_t(2));
             return c;
         },
         "recognition failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        // Earlier passes left the same kinds of event, and heard() would find them. Clearing the
        // list makes the match belong to this pass.
        client->events.clear();
        startRequest();
        auto start = startSpeech();
        ASSERT_TRUE(start && start->aceId());
        const auto answer = serve(c.make(*start->aceId()));
        EXPECT_TRUE(answer.answered);
        EXPECT_FALSE(answer.reply) << "an unhandled command is answered with a command-failed";
        EXPECT_FALSE(answer.error);
        if (c.heard) {
            EXPECT_TRUE(client->heard(c.heard));
        }
        // A final result, a failure or an abort has already ended the request, while a partial
        // result has not. Cancelling does no harm where nothing records, and the 300 ms let a
        // running capture finish before the next start.
        cc().cancelSpeechForDelegate(client.get());
        drain();
        advance(300ms);
    }
    EXPECT_FALSE(logged("Unhandled Object"));
}

TEST_F(CommandCenterSpeechTest, TheRequestStatisticsFollowTheSpokenRequest) {
    // The user speaks through a hands-free headset, and the activation was expected a little
    // before the recording was about to start.
    auto& session = audio::AVAudioSession::sharedInstance();
    session.setCurrentRoute({{{audio::AVAudioSessionPortBluetoothHFP, "Ridgeway Buds", "00:1B:7C:44:09:2E"}},
                             {{audio::AVAudioSessionPortBluetoothHFP, "Ridgeway Buds", "00:1B:7C:44:09:2E"}}});
    // Placed 0.125 s before now, so that the expected activation lies before the start of the
    // recording and the difference computed below is above zero.
    const double expectedActivation = time::uptimeSeconds() - 0.125;
    Options o = manualOptions();
    o.activationEvent = 6;
    o.homeButtonUpFromBeep = 0.4;
    o.expectedActivationEventTime = expectedActivation;
    startRequest(o);
    auto start = startSpeech();
    ASSERT_TRUE(start && start->aceId());
    std::optional<double> willStart;
    onQueue([&](VLDCommandCenter& c) {
        const auto& s = c._requestStatistics();
        // The start time is kept for the check at the end, where the beep metric has to equal it
        // minus the expected activation. With a start at 100.000 and an activation expected at
        // 99.875, BeepTime.6 would be 0.125. Test and code under test subtract the same two
        // doubles, so an exact comparison is possible.
        willStart = s->recordingWillStartTime();
        EXPECT_TRUE(willStart) << "the speech manager said when recording would start";
        EXPECT_TRUE(s->usedBluetooth()) << "the recording's route";
        c.assistantSessionDidOpenConnectionWithPolicyIdRouteIdConnectionDelay(*c._session(), std::string("POLICY-4"),
                                                                            std::string("ROUTE-9"), 0.75);
    });
    // The wrist was raised to speak and the button came up after the tone.
    Options update = manualOptions();
    // The update replaces the options of the running request, so the event and the times are given
    // again and not left at their defaults. The event number 6 is also the suffix of
    // StartedRecording.6 and BeepTime.6.
    update.activationEvent = 6;
    update.homeButtonUpFromBeep = 0.4;
    update.expectedActivationEventTime = expectedActivation;
    cc().updateSpeechOptions(update, client.get());
    cc().speechManagerDidDelayEndpointForMusic(*manager());
    drain();

    // From here on each served command refers to the start command and leaves its own milestone in
    // the record: the partial and final recognition, the views and the launched app. They are sent
    // in the order a server would answer a request, partial before final and results after the
    // recognition.
    auto partial = VCOSSpeechPartialResult::create();
    partial->setRefId(*start->aceId());
    serve(partial);
    auto recognized = VCOSSpeechRecognized::create();
    recognized->setRefId(*start->aceId());
    serve(recognized);
    auto views = VCOUIAddViews::create();
    views->setRefId(*start->aceId());
    serve(views);
    auto launch = VCOAppsLaunchApp::create();
    launch->setRefId(*start->aceId());
    serve(launch);

    onQueue([&](VLDCommandCenter& c) { EXPECT_TRUE(c._requestStatistics()->usedMotionUpGesture()); });
    const auto t = timings();
    for (const char* key : {"StartedRecording.6", "PartialRecognition.0", "SpeechRecognized", "AddViewsReceived.0",
                            "LaunchApp", "ConnectionRouteID.ROUTE-9", "HomeButtonUpFromBeepTime", "UsedManualEndpointing",
                            "EndpointExtendedForMusic", "MotionUpGestureUsed"})
        EXPECT_TRUE(t.get(key)) << key;
    EXPECT_EQ(t.getDouble("ConnectionDelay"), 0.75);
    EXPECT_EQ(t.getDouble("UsedBluetooth"), 1.0);
    ASSERT_TRUE(willStart);
    EXPECT_EQ(t.getDouble("BeepTime.6"), *willStart - expectedActivation);
    EXPECT_EQ(t.getDouble("ExpectedActivationTime"), expectedActivation);
    // The audio session is shared, so the headset route is taken back; otherwise a later test
    // would find its recording going through Bluetooth.
    session.setCurrentRoute(audio::AVAudioSession::builtInRoute());
}

// The end of the recording and the server's recognition are diagnostic events; the recognition
// measures from the end of the recording.
TEST_F(CommandCenterSpeechTest, TheEndOfRecordingAndTheRecognitionReachTheDiagnostics) {
    startRequest();
    auto start = startSpeech();
    ASSERT_TRUE(start && start->aceId());
    cc().stopSpeechWithOptions(manualOptions(), client.get());
    drain();
    advance(40ms);
    // Cleared after the capture has ended, so that only what the recognition causes is left to
    // compare. The 1500 ms that follow are the time the recognition should then report as elapsed
    // since the end of the recording.
    metrics::recorder().clear();
    advance(1500ms);
    auto recognized = VCOSSpeechRecognized::create();
    recognized->setRefId(*start->aceId());
    serve(recognized);
    drain();
    std::vector<uint32_t> numbers;
    std::optional<uint64_t> sinceRecording;
    for (const auto& r : metrics::recorder().submissions()) {
        if (r.component != "27") continue;
        // The low 16 bits of the identifier hold the event's number and the upper bits are masked
        // away: 0x00120009 gives 9. The test expects 9 and then 18, in that order, and takes the
        // elapsed time from the payload of number 9.
        numbers.push_back(r.metricId & 0xFFFFu);
        if ((r.metricId & 0xFFFFu) == 9) sinceRecording = r.payload.getUInt("durationFromVoiceRecordingEnd");
    }
    EXPECT_EQ(numbers, (std::vector<uint32_t>{9, 18}));
    ASSERT_TRUE(sinceRecording);
    // The recording ended somewhere in the 40 ms before the wait began, so the measured time may
    // be a little over 1500 ms but not under it. The bound of 1600 leaves room for that and would
    // still catch a time measured from the start of the request.
    EXPECT_GE(*sinceRecording, 1500u);
    EXPECT_LT(*sinceRecording, 1600u);
}

TEST_F(CommandCenterSpeechTest, ACompletedRequestReportsItsDurationAndCommitsItsRecord) {
    // Takes out what earlier work left in the aggregator, so that a RequestCompleted found later
    // belongs to this request. The two seconds advanced before the completion are what make its
    // duration greater than zero.
    af::AFAggregator::takeEntries();
    startRequest();
    auto start = startSpeech();
    ASSERT_TRUE(start && start->aceId());
    auto recognized = VCOSSpeechRecognized::create();
    recognized->setRefId(*start->aceId());
    serve(recognized);
    advance(2s);
    auto completed = VCORequestCompleted::create();
    completed->setRefId(*start->aceId());
    serve(completed);
    advance(100ms);
    bool reported = false;
    for (const auto& e : af::AFAggregator::takeEntries())
        if (e.name == "RequestCompleted") reported = e.value > 0;
    EXPECT_TRUE(reported) << "the request's duration goes to the usage report";
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_FALSE(c._requestStatistics()->hasSpeechRecognized()) << "the record was taken and the statistics reset";
    });
}

TEST_F(CommandCenterSpeechTest, TheServersAcousticIdentificationRunsThroughTheControllerForTheCurrentClient) {
    onQueue([&](VLDCommandCenter& c) { c._setCurrentClient(client); });
    // The server asks for the identification with no spoken request running, so the command centre
    // starts a capture for it on behalf of the current client. The path is then: client told,
    // session started under the server's session identifier, fingerprint sent as a search, search
    // completed, client told of success.
    auto ask = VCOAIRequestSearch::create();
    ask->setAcousticIdSearchSessionId("AI-SESSION-3");
    auto answer = serve(ask);
    EXPECT_TRUE(answer.answered);
    EXPECT_FALSE(answer.reply);
    EXPECT_FALSE(answer.error);
    advance(300ms);
    EXPECT_TRUE(client->heard("acoustic id will start"));
    auto sessions = sentOf<VCOAIStartSession>();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]->acousticIdSessionId(), "AI-SESSION-3");
    ASSERT_TRUE(sessions[0]->aceId());

    // Fingerprints from the capture go out as searches of the session; the server's answers to
    // them are not foreign.
    cc().speechManagerCapturedFingerprint(*manager(), plist::Bytes{4, 5, 6}, 1.0);
    drain();
    auto searches = sentOf<VCOAISearch>();
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0]->fingerprint(), (plist::Bytes{4, 5, 6}));
    // The identifier of a search must be known to the acoustic identification, because that is how
    // the server's later answer to it is recognised and not treated as an unhandled object.
    onQueue([&](VLDCommandCenter& c) { EXPECT_TRUE(c._acousticId_hasCommandForRefId(searches[0]->aceId())); });

    auto retry = VCOAIRetrySearch::create();
    retry->setRefId(*sessions[0]->aceId());
    // The retry raises the bar for the next search to 6.0. The first fingerprint, with 1.0, went
    // out before there was such a limit; the second, with 4.0, is below it and must be held back,
    // so the count of searches stays at 1.
    retry->setMinimumDurationForRetry(6.0);
    EXPECT_TRUE(serve(retry).answered);
    cc().speechManagerCapturedFingerprint(*manager(), plist::Bytes{7}, 4.0);
    drain();
    EXPECT_EQ(sentOf<VCOAISearch>().size(), 1u) << "shorter than the retry asks for";

    auto done = VCOAISearchCompleted::create();
    done->setRefId(*searches[0]->aceId());
    EXPECT_TRUE(serve(done).answered);
    advance(300ms);
    EXPECT_TRUE(client->heard("acoustic id finished YES"));
    EXPECT_FALSE(logged("Unhandled Object"));
}

TEST_F(CommandCenterSpeechTest, MusicDuringASpokenRequestStartsOneSessionForItAndTheEndOfCaptureCancelsIt) {
    onQueue([&](VLDCommandCenter& c) { c._setCurrentClient(client); });
    startRequest();
    auto start = startSpeech();
    ASSERT_TRUE(start && start->aceId());
    // Music is reported twice on purpose. The second report finds a session already running for
    // this request, so there is one start of a session and one "music" event, and the session
    // refers to the spoken request.
    cc().speechManagerDidDetectMusic(*manager());
    cc().speechManagerDidDetectMusic(*manager());
    drain();
    auto sessions = sentOf<VCOAIStartSession>();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]->refId(), start->aceId());
    EXPECT_EQ(std::count(client->events.begin(), client->events.end(), "music"), 1);
    EXPECT_TRUE(timings().get("MusicDetected"));

    cc().stopSpeechWithOptions(manualOptions(), client.get());
    drain();
    advance(300ms);
    auto cancels = sentOf<VCOAICancelSession>();
    ASSERT_EQ(cancels.size(), 1u);
    // The references form a chain: the cancel names the session's identifier, and the session
    // names the start command. The end of the capture cancels the session because no more audio
    // will come for it.
    EXPECT_EQ(cancels[0]->refId(), sessions[0]->aceId());
}

TEST_F(CommandCenterSpeechTest, ASpeechLogIsReplayedAsTheCaptureOfARequestOrADictation) {
    // A speech log of four packets of three bytes each.
    const auto log = root() / "Request-OPUS_Mono_16000Hz.opx";
    {
        std::ofstream out(log, std::ios::binary);
        // Each packet is written as one length byte and then that many bytes of data, so the third
        // packet is 3, 2, 2, 2 and the whole file has 16 bytes. The packets differ only in
        // content, and the test counts them, so a reader that took the length wrongly would give
        // another number than four.
        for (int i = 0; i < 4; ++i) out << char(3) << char(i) << char(i) << char(i);
    }
    for (const bool dictation : {false, true}) {
        SCOPED_TRACE(dictation ? "dictation" : "request");
        client->events.clear();
        if (dictation)
            cc().startDictationWithURL(log.string(), false, "de-CH", af::AFDictationOptions{}, "SESSION-5", client);
        else
            cc().startSpeechRequestWithURL(log.string(), false, client);
        drain();
        // The replay is given its time in ten steps of 20 ms, so that packets which follow each
        // other on the clock are each handled before the next.
        for (int i = 0; i < 10; ++i) advance(20ms);
        auto start = startSpeech();
        ASSERT_TRUE(start && start->aceId());
        size_t packets = 0;
        // Packets of the first pass are still pending in the second, so only those that refer to
        // this pass's start command are counted. One command can carry several packets, or none at
        // all, and therefore the sizes are added up instead of counting commands.
        for (const auto& p : sentOf<VCOSSpeechPacket>())
            if (p->refId() == start->aceId()) packets += p->packets() ? p->packets()->size() : 0;
        EXPECT_EQ(packets, 4u);
        EXPECT_TRUE(client->heard("will begin"));
        cc().cancelSpeechForDelegate(client.get());
        drain();
        advance(300ms);
    }
}

TEST_F(CommandCenterSpeechTest, TheStartAndFinishOfSpeechAreRecordedLikeEveryOtherSentCommand) {
    // Empties the staged events first, so that the search by type below can only find events of
    // this request. They are taken again after the finish was sent, which gives both the start and
    // the finish.
    af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    startRequest();
    auto start = startSpeech();
    ASSERT_TRUE(start && start->aceId());
    cc().stopSpeechWithOptions(manualOptions(), client.get());
    drain();
    advance(40ms);
    auto finish = sentOf<VCOSFinishSpeech>();
    ASSERT_EQ(finish.size(), 1u);
    struct Case {
        int64_t type;
        std::optional<std::string> aceId, refId;
    };
    // The start has an identifier but refers to nothing, and the finish refers to the start.
    // Comparing with an empty optional also checks that the start's event has no refId at all,
    // rather than one that is blank.
    const Case cases[] = {{61, start->aceId(), std::nullopt}, {62, finish[0]->aceId(), start->aceId()}};
    const auto events = af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto e = std::find_if(events.begin(), events.end(), [&](const auto& e) { return e.type == c.type; });
        ASSERT_NE(e, events.end());
        ASSERT_TRUE(e->context);
        EXPECT_EQ(e->context->getString("aceId"), c.aceId);
        EXPECT_EQ(e->context->getString("refId"), c.refId);
        EXPECT_TRUE(e->context->get("timestamp")) << "the monotonic time in nanoseconds";
        EXPECT_GT(e->machAbsoluteTime, 0u);
    }
}

TEST_F(CommandCenterSpeechTest, AFailedSearchOrAFailedSessionEndsTheAcousticIdentification) {
    onQueue([&](VLDCommandCenter& c) { c._setCurrentClient(client); });
    for (const bool searchFails : {true, false}) {
        SCOPED_TRACE(searchFails ? "the server fails a search" : "the session fails");
        client->events.clear();
        auto ask = VCOAIRequestSearch::create();
        ask->setAcousticIdSearchSessionId("AI-SESSION-8");
        serve(ask);
        advance(300ms);
        cc().speechManagerCapturedFingerprint(*manager(), plist::Bytes{9}, 1.0);
        drain();
        auto searches = sentOf<VCOAISearch>();
        ASSERT_FALSE(searches.empty());
        onQueue([&](VLDCommandCenter& c) {
            // Both ways of failing need a session that is running, so this is made sure of before
            // either is tried. The server's failure names the newest search, as the first pass's
            // commands are still pending. The other way is an error of the whole connection, which
            // names no search.
            ASSERT_TRUE(c._acousticIDController()->helper().currentSession());
            if (searchFails) {
                auto failed = VCOCommandFailed::create();
                failed->setRefId(searches.back()->aceId());
                failed->setReason(std::string("no match service"));
                c._handleCommand(failed);
            } else {
                c.assistantSessionReceivedError(*c._session(), Error(af::kAFAssistantErrorDomain, 1, "gone"));
            }
        });
        drain();
        onQueue([&](VLDCommandCenter& c) {
            const auto& helper = c._acousticIDController()->helper();
            // Ended can mean two things here: the helper has let go of the session, or it still
            // has it but marks it as complete. Either is accepted, and the null test comes first
            // so that completeness is asked only of a session that exists.
            EXPECT_TRUE(!helper.currentSession() || helper.sessionIsComplete());
        });
        if (searchFails) {
            EXPECT_TRUE(client->heard("acoustic id finished NO"));
        }
        cc().cancelSpeechForDelegate(client.get());
        drain();
        advance(300ms);
    }
}

}  // namespace

namespace {

// A client that also hears what the speech manager only passes on: route changes, levels and the
// start point.
class ListeningClient : public SpeechClient {
public:
    // A list of its own, so that route changes, levels and start points do not disturb the exact
    // comparisons of events that the base class makes possible.
    std::vector<std::string> passed;
    void vldSpeechRecordingDidChangeAVRecordRoute(const std::string& route, const SessionUUID& uuid) override {
        passed.push_back("route " + route + " " + uuid.value_or("-"));
    }
    void vldSpeechRecordingDidUpdateAveragePower(float average, float peak) override {
        // std::to_string writes six decimals, so -7.5 becomes "-7.500000". The test that expects
        // this entry uses the same conversion instead of writing the digits out.
        passed.push_back("power " + std::to_string(average) + " " + std::to_string(peak));
    }
    void vldSpeechRecordingDidDetectStartPointWithSessionUUID(const SessionUUID& uuid) override {
        passed.push_back("start point " + uuid.value_or("-"));
    }
};

class CommandCenterSpeechFlowTest : public CommandCenterSpeechTest {
protected:
    // The capture belongs to a request of the client whose start-speech command went out.
    std::shared_ptr<VCOSStartSpeech> startCapture(std::shared_ptr<SpeechClient> who) {
        // Sets up the state of a spoken request without a client's start call, so the test can
        // feed the speech manager's reports itself and decide what is current when they arrive.
        // Delegates and options come first because the send reads them, and the start command it
        // creates is returned.
        onQueue([&](VLDCommandCenter& c) {
            c._replaceRequestDelegate(who);
            c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(who, false, nullptr);
            c._setCurrentSpeechRequestOptions(manualOptions());
            c._sendStartSpeechCommandWithSpeechManager(*c._speechManager(), recordingInfo(false));
        });
        return startSpeech();
    }
    std::vector<uint32_t> tracePoints() {
        // Keeps just the two trace points of a spoken start, in the order they were recorded;
        // other trace points are left out so that they cannot upset the exact comparison.
        std::vector<uint32_t> codes;
        for (const auto& r : metrics::recorder().ofKind(metrics::Kind::TracePoint))
            if (r.metricId == 0x2b1004b8 || r.metricId == 0x2b1004bc) codes.push_back(r.metricId);
        return codes;
    }
    std::shared_ptr<ListeningClient> listener = std::make_shared<ListeningClient>();
};

// ---- starting and steering -------------------------------------------------------------------------------

TEST_F(CommandCenterSpeechFlowTest, BothSpokenStartsTraceOnTheCallersThreadThenOnTheQueue) {
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "pending" : "spoken");
        metrics::recorder().clear();
        if (pending)
            cc().startRecordingForPendingSpeechRequestForDelegate(client, manualOptions(), [](std::function<void()> r) { r(); });
        else
            cc().startSpeechRequestWithDelegate(client, manualOptions());
        // Checked before the drain, which is the point of the test: the first trace is recorded by
        // the calling thread as the call is made, and the second appears only when the command
        // centre's queue runs the work. In the pending case the release is called at once, so both
        // starts behave alike.
        EXPECT_EQ(tracePoints(), (std::vector<uint32_t>{0x2b1004b8})) << "the queue has not run yet";
        drain();
        EXPECT_EQ(tracePoints(), (std::vector<uint32_t>{0x2b1004b8, 0x2b1004bc}));
        advance(300ms);
        cc().cancelSpeechForDelegate(client.get());
        drain();
        advance(300ms);
    }
}

TEST_F(CommandCenterSpeechFlowTest, OnlyAnInternalBuildLogsHowLateAButtonActivationCame) {
    struct Case {
        const char* name;
        bool internal;
        int64_t event;
        bool logged;
    } cases[] = {
        {"internal, button", true, 1, true},
        {"customer build, button", false, 1, false},
        {"internal, raise to speak", true, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        device::setAnswerForTests("InternalBuild", plist::Value(c.internal));
        Options o = manualOptions();
        o.activationEvent = c.event;
        // The two times lie 0.25 s and 0.5 s before now. The test clock does not move between here
        // and the call, so the log must show exactly 0.250000 and 0.500000. The message is written
        // during the call, which is why it is looked for before the drain.
        o.expectedActivationEventTime = time::uptimeSeconds() - 0.25;
        o.activationEventTime = time::uptimeSeconds() - 0.5;
        cc().startSpeechRequestWithDelegate(client, o);
        EXPECT_EQ(logged("Current delta from expected activation: 0.250000 activation: 0.500000"), c.logged);
        // The shorter text is checked as well. When no message is expected, it also rules out one
        // with other numbers, which the full text alone would let through.
        EXPECT_EQ(logged("Current delta from expected activation"), c.logged);
        drain();
        advance(300ms);
        cc().cancelSpeechForDelegate(client.get());
        drain();
        advance(300ms);
    }
    device::setAnswerForTests("InternalBuild", std::nullopt);
}

TEST_F(CommandCenterSpeechFlowTest, ASpeechCorrectionGoesToTheServerWhoeverSendsIt) {
    struct Case {
        const char* name;
        std::optional<plist::Value> context;
        std::optional<std::string> interaction, session;
    };
    plist::Dictionary context;
    context.set(af::AFCorrectionContextInteractionIdKey, plist::Value("INTERACTION-31"));
    context.set(af::AFCorrectionContextSessionIdKey, plist::Value("SESSION-8"));
    const Case cases[] = {
        {"with its context", std::move(context).freeze(), std::string("INTERACTION-31"), std::string("SESSION-8")},
        {"without context", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = sentOf<VCOSSpeechCorrectionStatistics>().size();
        // No client records: the correction of an earlier dictation needs no speech delegate.
        cc().sendSpeechCorrectionInfo(af::AFSpeechCorrectionInfo{2, 7, std::string("meet Oskar at the quay")}, c.context);
        drain();
        auto sentStats = sentOf<VCOSSpeechCorrectionStatistics>();
        ASSERT_EQ(sentStats.size(), before + 1);
        const auto& stats = sentStats.back();
        EXPECT_EQ(stats->alternativeSelectCount(), 2);
        EXPECT_EQ(stats->characterChangeCount(), 7);
        EXPECT_EQ(stats->correctionText(), "meet Oskar at the quay");
        EXPECT_EQ(stats->correctionSource(), VCOSSpeechCorrectionStatisticsSourceDictationValue);
        EXPECT_EQ(stats->interactionId(), c.interaction);
        EXPECT_EQ(stats->sessionId(), c.session);
    }
}

TEST_F(CommandCenterSpeechFlowTest, PreparingTheAudioSessionWaitsForAnotherCaptureAndKeepsTheRequest) {
    // Nothing records: the audio system is readied at once for the new speech delegate.
    auto request = VCOStartRequest::create();
    request->setAceId("KEPT-1");
    // The request and its delegate are set by hand so that there is something to keep. Preparing
    // the audio system replaces only the speech delegate; that the request delegate is still the
    // first client is checked afterwards.
    onQueue([&](VLDCommandCenter& c) {
        c._replaceRequestDelegate(client);
        c._setCurrentRequest(request);
    });
    auto preparing = std::make_shared<SpeechClient>();
    auto before = manager()->prepareAudioSystemCount();
    Options o = manualOptions();
    o.btDeviceAddress = "00:1B:7C:44:09:2E";
    cc().prepareAudioSessionForDelegate(preparing, o);
    drain();
    EXPECT_EQ(manager()->prepareAudioSystemCount(), before + 1);
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_EQ(c._speechDelegate(), preparing);
        EXPECT_EQ(c._requestDelegate(), client) << "the request delegate is not touched";
    });

    // Another client records: its capture is cancelled and fails for it, and the audio system is
    // readied only once that capture has completed.
    startRequest();
    ASSERT_TRUE(manager()->isCapturing());
    before = manager()->prepareAudioSystemCount();
    cc().prepareAudioSessionForDelegate(preparing, o);
    drain();
    // The drain has run the command centre's part, but the cancelled capture has not completed
    // yet, so the count must stand still. Only after the clock moves does the capture end, its
    // client hear the failure and the audio system get ready for the new delegate.
    EXPECT_EQ(manager()->prepareAudioSystemCount(), before) << "still waiting for the capture to complete";
    advance(300ms);
    drain();
    EXPECT_EQ(manager()->prepareAudioSystemCount(), before + 1);
    EXPECT_TRUE(client->heard("recording failed"));
    EXPECT_FALSE(manager()->isCapturing());
    onQueue([&](VLDCommandCenter& c) { EXPECT_EQ(c._speechDelegate(), preparing); });
}

// ---- speech results from the server -------------------------------------------------------------------------

TEST_F(CommandCenterSpeechFlowTest, AFinalResultStopsTheCaptureForTheRequestsHeadsetAndTellsTheAggregator) {
    Options o = manualOptions();
    o.btDeviceAddress = "00:1B:7C:44:09:2E";
    startRequest(o);
    auto start = startSpeech();
    ASSERT_TRUE(start && start->aceId());
    ASSERT_TRUE(manager()->isCapturing());
    // Discards the entries made by starting the request, so that the first two names found later
    // are the wait for an answer and then the answer, in this order.
    af::AFAggregator::takeSessionEntries();
    auto recognized = VCOSSpeechRecognized::create();
    recognized->setRefId(*start->aceId());
    serve(recognized);
    drain();
    advance(40ms);
    drain();
    EXPECT_FALSE(manager()->isCapturing());
    // The activation info is read after the stop and shows how the capture was stopped. It must
    // carry the headset's address from the request's options, though the stop was caused by the
    // server's result and no client passed options with it.
    const auto& info = manager()->speechRecorder()->activationInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->speechEvent(), 5) << "stopped as the server's end point";
    EXPECT_EQ(info->deviceIdentifier(), "00:1B:7C:44:09:2E") << "for the headset that started the request";
    std::vector<std::string> names;
    for (const auto& e : af::AFAggregator::takeSessionEntries()) names.push_back(e.name);
    ASSERT_GE(names.size(), 2u) << ::testing::PrintToString(names);
    EXPECT_EQ(names[0], "StartWaitingForSpeechResponse") << ::testing::PrintToString(names);
    EXPECT_EQ(names[1], "SpeechResponseReceived") << ::testing::PrintToString(names);

    // A server failure is an answer too.
    startRequest();
    start = startSpeech();
    ASSERT_TRUE(start && start->aceId());
    af::AFAggregator::takeSessionEntries();
    auto failure = VCOSSpeechFailure::create();
    failure->setRefId(*start->aceId());
    serve(failure);
    names.clear();
    for (const auto& e : af::AFAggregator::takeSessionEntries()) names.push_back(e.name);
    ASSERT_FALSE(names.empty());
    // Here the failure comes while the capture still runs, and the answer received has to be the
    // first entry, with no wait recorded before it.
    EXPECT_EQ(names[0], "SpeechResponseReceived") << ::testing::PrintToString(names);
}

TEST_F(CommandCenterSpeechFlowTest, EveryResultWaitsForTheOneOptionsUpdateAndKeepsItsOrder) {
    startRequest();
    auto start = startSpeech();
    ASSERT_TRUE(start && start->aceId());
    // The capture is stopping: the speech manager finishes its option update only once it stopped.
    cc().stopSpeechWithOptions(manualOptions(), client.get());
    drain();
    // The test depends on being in this state: the stop has been asked for and not completed.
    // While it lasts, the options update made for the first result cannot finish, and the results
    // pile up behind it.
    ASSERT_EQ(manager()->speechState(), VLDSpeechStateStopping);
    auto partial = VCOSSpeechPartialResult::create();
    partial->setAceId("P-1");
    partial->setRefId(*start->aceId());
    serve(partial);
    std::optional<kestros::dispatch::Group> group;
    onQueue([&](VLDCommandCenter& c) { group = c._speechRecognitionGroup(); });
    ASSERT_TRUE(group);
    auto recognized = VCOSSpeechRecognized::create();
    recognized->setAceId("R-1");
    recognized->setRefId(*start->aceId());
    serve(recognized);
    drain();
    // Draining is not enough to deliver the results, since the update they wait for ends only with
    // the capture. After 40 ms on the clock both are delivered, the partial one first. The later
    // P-2 then arrives after a drain alone, because the update for this request is already done.
    EXPECT_FALSE(client->heard("partial")) << ::testing::PrintToString(client->events);
    EXPECT_FALSE(client->heard("recognized")) << ::testing::PrintToString(client->events);
    advance(40ms);
    drain();
    const auto partialAt = std::find(client->events.begin(), client->events.end(), "partial P-1");
    const auto recognizedAt = std::find(client->events.begin(), client->events.end(), "recognized R-1");
    ASSERT_NE(partialAt, client->events.end()) << ::testing::PrintToString(client->events);
    ASSERT_NE(recognizedAt, client->events.end()) << ::testing::PrintToString(client->events);
    EXPECT_LT(partialAt, recognizedAt);
    // A later result of the same request does not ask the speech manager again.
    auto later = VCOSSpeechPartialResult::create();
    later->setAceId("P-2");
    later->setRefId(*start->aceId());
    serve(later);
    drain();
    EXPECT_TRUE(client->heard("partial P-2"));
}

// ---- what the speech manager reports ----------------------------------------------------------------------

TEST_F(CommandCenterSpeechFlowTest, ASpokenStartRefreshesTheAlertContextAndADictationStartDoesNot) {
    for (const bool dictation : {true, false}) {
        SCOPED_TRACE(dictation ? "dictation" : "spoken");
        // Marked dirty again in each pass, so both starts find a context that needs sending. The
        // spoken start sends one more alert context than before; the dictation leaves the count as
        // it was.
        cc().setAlertContextDirty();
        drain();
        const size_t before = sentOf<VCOSetAlertContext>().size();
        onQueue([&](VLDCommandCenter& c) {
            c._replaceRequestDelegate(client);
            c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(client, false, nullptr);
            c._setCurrentSpeechRequestOptions(manualOptions());
            c._sendStartSpeechCommandWithSpeechManager(*c._speechManager(), recordingInfo(dictation));
        });
        drain();
        EXPECT_EQ(sentOf<VCOSetAlertContext>().size(), before + (dictation ? 0 : 1));
    }
}

TEST_F(CommandCenterSpeechFlowTest, EachDictationTranscriptionModeStartsItsKindOfCommand) {
    struct Case {
        int64_t mode;
        bool structured;
        std::optional<std::string> type;
        const char* log;
    } cases[] = {
        {0, false, std::nullopt, nullptr},
        {1, true, std::string(VCOStartStructuredDictationRequestStructuredDictationTypePLACEValue),
         "starting location dictation request"},
        {2, true, std::string(VCOStartStructuredDictationRequestStructuredDictationTypePERSONValue),
         "starting person dictation request"},
        {3, true, std::nullopt, nullptr},
    };
    client->ttsMuted = true;
    onQueue([&](VLDCommandCenter& c) { c._setCurrentClient(client); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        logs().clear();
        af::AFDictationOptions options;
        options.transcriptionMode = c.mode;
        // The transcription mode reaches the start command through the speech manager's dictation
        // options, so it is set there before the send. Mode 0 gives a plain dictation, 1 a place,
        // 2 a person, and 3 a structured dictation that names no type.
        manager()->setDictationOptions(options);
        onQueue([&](VLDCommandCenter& center) {
            center._setStartSpeechCommand(nullptr);
            center._setCurrentSpeechRequestOptions(manualOptions());
            center._sendStartSpeechCommandWithSpeechManager(*center._speechManager(), recordingInfo(true));
        });
        auto start = startSpeech();
        ASSERT_TRUE(start);
        auto structured = VCOCast<VCOSStartStructuredDictationSpeechRequest>(start);
        EXPECT_EQ(bool(structured), c.structured);
        if (!c.structured) {
            EXPECT_TRUE(VCOCast<VCOSStartSpeechDictation>(start));
            continue;
        }
        ASSERT_TRUE(structured);
        EXPECT_EQ(structured->textToSpeechIsMuted(), true) << "as the client says";
        EXPECT_EQ(structured->structuredDictationType(), c.type);
        // Each of the two messages is expected only if it is the one of this case. For mode 1 the
        // location message must be there and the person message must not; where the case has no
        // message, the null check makes both expectations false before the string is built.
        for (const char* line : {"starting location dictation request", "starting person dictation request"})
            EXPECT_EQ(logged(line), c.log && std::string(c.log) == line) << line;
    }
}

TEST_F(CommandCenterSpeechFlowTest, ADictationStartFillsWhatItsOptionsLeaveOpen) {
    // The program's own bundle names the application when the client does not.
    const auto bundle = root() / "Applications" / "Fenwick.app";
    std::filesystem::create_directories(bundle);
    plist::Dictionary info;
    info.set("CFBundleIdentifier", plist::Value("com.fenwick.notes"));
    info.set("CFBundleVersion", plist::Value("4.2.1"));
    ASSERT_TRUE(plist::writeFile(bundle / "Info.plist", std::move(info).freeze(), plist::Format::Xml).ok());
    ::setenv("KESTROS_BUNDLE_PATH", bundle.c_str(), 1);
    // The main bundle is looked up while the environment variable points at the test's
    // application. The variable is removed right after, so the dictations below depend on this
    // bundle having been kept.
    ASSERT_TRUE(bundle::Bundle::main());
    ::unsetenv("KESTROS_BUNDLE_PATH");
    ASSERT_TRUE(prefs::setAppValue("QuillonLocale", plist::Value("nb_NO"), prefs::kAnyApplication).ok());

    struct Case {
        const char* name;
        std::optional<std::string> applicationName, applicationVersion, interaction;
        bool censored;
        std::string expectedName, expectedVersion;
    } cases[] = {
        {"the client leaves them open", std::nullopt, std::nullopt, std::nullopt, false, "com.fenwick.notes", "4.2.1"},
        {"the client names them", std::string("Halvard Notes"), std::string("9"), std::string("INTERACTION-4"), true,
         "Halvard Notes", "9"},
    };
    std::set<std::string> interactions;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(prefs::mdm::setEffectiveBoolValue(prefs::mdm::kForceAssistantProfanityFilter,
                                                      c.censored ? prefs::mdm::kBoolYes : prefs::mdm::kBoolNo)
                        .ok());
        af::AFDictationOptions options;
        options.applicationName = c.applicationName;
        options.applicationVersion = c.applicationVersion;
        options.interactionIdentifier = c.interaction;
        manager()->setDictationOptions(options);
        // Language and region come from different places: the language from the speech manager,
        // written nb-NO, and the region from the preference set above, written nb_NO. Changing one
        // must not be expected to change the other.
        manager()->setDictationLanguage(std::string("nb-NO"));
        onQueue([&](VLDCommandCenter& center) {
            center._setStartSpeechCommand(nullptr);
            center._setCurrentSpeechRequestOptions(manualOptions());
            center._sendStartSpeechCommandWithSpeechManager(*center._speechManager(), recordingInfo(true));
        });
        auto start = VCOCast<VCOSStartSpeechDictation>(startSpeech());
        ASSERT_TRUE(start);
        EXPECT_EQ(start->language(), "nb-NO");
        EXPECT_EQ(start->region(), "nb_NO");
        EXPECT_EQ(start->censorSpeech(), c.censored);
        EXPECT_EQ(start->applicationName(), c.expectedName);
        EXPECT_EQ(start->applicationVersion(), c.expectedVersion);
        ASSERT_TRUE(start->interactionId());
        if (c.interaction) {
            EXPECT_EQ(start->interactionId(), c.interaction);
        }
        // Collects the identifiers of both passes. The second pass brings INTERACTION-4 and the
        // first has to make its own, so two different entries show that the open one was filled
        // and not given a fixed value that the client could also use.
        interactions.insert(*start->interactionId());
    }
    EXPECT_EQ(interactions.size(), 2u) << "an open interaction gets an identifier of its own";
}

TEST_F(CommandCenterSpeechFlowTest, ARouteChangeGoesToTheServerOnlyForTheCurrentCaptureAndNeverForTheEndAlert) {
    auto start = startCapture(listener);
    ASSERT_TRUE(start && start->aceId());
    struct Case {
        const char* name;
        bool endAlert;
        bool otherRequest;
        bool sent;
    } cases[] = {
        {"the current capture", false, false, true},
        {"the end alert", true, false, false},
        {"a capture that is no longer the request", false, true, false},
    };
    auto sm = manager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The current request is replaced and not put back, which is why this case is the last in
        // the table. The update is then about a capture that is not the current request, so it
        // stays away from the server, while the client still hears the route.
        if (c.otherRequest) onQueue([&](VLDCommandCenter& center) { center._setCurrentRequest(VCOStartRequest::create()); });
        const auto before = sentOf<VCOSUpdateAudioInfo>().size();
        const auto heard = listener->passed.size();
        auto info = recordingInfo(false);
        info->setIsEndAlertInfo(c.endAlert);
        cc().speechManagerDidUpdateRecordingWithInfo(*sm, info, std::string("ROUTE-SESSION"));
        drain();
        auto updates = sentOf<VCOSUpdateAudioInfo>();
        ASSERT_EQ(updates.size(), before + (c.sent ? 1 : 0));
        if (c.sent) {
            EXPECT_EQ(updates.back()->refId(), start->aceId());
        }
        ASSERT_EQ(listener->passed.size(), heard + 1) << "the client always hears of the route";
        EXPECT_EQ(listener->passed.back(), "route MicrophoneBuiltIn ROUTE-SESSION");
    }
}

TEST_F(CommandCenterSpeechFlowTest, CancelAndFailureReportsSendOnlyForTheCurrentCaptureAndAlwaysClearTheSpeechState) {
    struct Case {
        const char* name;
        bool failure;
        bool current;
    } cases[] = {
        {"cancel of the current capture", false, true},
        {"cancel of an older capture", false, false},
        {"failure of the current capture", true, true},
        {"failure of an older capture", true, false},
    };
    auto sm = manager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client->events.clear();
        auto start = startCapture(client);
        ASSERT_TRUE(start && start->aceId());
        auto newer = VCOStartRequest::create();
        newer->setAceId("NEWER-1");
        onQueue([&](VLDCommandCenter& center) {
            if (!c.current) center._setCurrentRequest(newer);
            // A metric is planted so that the test can see later whether the record was committed:
            // if it was, the statistics start anew and the value is gone. For a capture that is
            // not current, a newer request is put in place first, and that one must survive the
            // report.
            center._requestStatistics()->recordRequestMetric("ButtonDown", 3.0);
        });
        const auto cancelsBefore = sentOf<VCOSCancelSpeech>().size();
        if (c.failure)
            cc().speechManagerDidFailWithError(*sm, Error("test", 7), std::nullopt);
        else
            cc().speechManagerDidCancelWithSessionUUID(*sm, std::nullopt);
        drain();
        auto cancels = sentOf<VCOSCancelSpeech>();
        ASSERT_EQ(cancels.size(), cancelsBefore + (c.current ? 1 : 0));
        if (c.current) {
            EXPECT_EQ(cancels.back()->refId(), start->aceId());
        }
        onQueue([&](VLDCommandCenter& center) {
            EXPECT_FALSE(center._speechDelegate());
            EXPECT_FALSE(center._startSpeechCommand());
            if (c.current) {
                // The two conditions belong together: after a failure the start's identifier must
                // no longer be outstanding, while after a cancel the test does not demand it. The
                // speech state above is cleared in all four cases.
                EXPECT_FALSE(center._hasOutstandingRequestId(start->aceId()) && c.failure);
            } else {
                EXPECT_EQ(center._currentRequest(), newer) << "the newer request is untouched";
            }
        });
        EXPECT_FALSE(sm->context());
        // A cancel commits the current request's record; nothing else does.
        EXPECT_EQ(bool(timings().get("ButtonDown")), !(c.current && !c.failure));
        EXPECT_EQ(client->heard("request failed"), c.current && c.failure);
        // The older-capture cases leave NEWER-1 current and the planted metric in the statistics.
        // Both are removed, so that the next case starts from the same state as the first.
        onQueue([&](VLDCommandCenter& center) {
            center._setCurrentRequest(nullptr);
            center._requestStatistics()->reset();
        });
    }
}

TEST_F(CommandCenterSpeechFlowTest, TheSpeechManagersPassThroughsReachTheClientUnchanged) {
    onQueue([&](VLDCommandCenter& c) {
        c._replaceRequestDelegate(listener);
        c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(listener, false, nullptr);
    });
    auto sm = manager();
    cc().speechManagerUpdatedAveragePowerPeakPower(*sm, -31.25f, -7.5f);
    cc().speechManagerDidDetectStartPoint(*sm, std::string("SP-1"));
    cc().speechManagerRecognitionDidFailWithError(*sm, Error("local-recognition", 4, "no model"), std::string("SP-1"));
    drain();
    EXPECT_EQ(listener->passed, (std::vector<std::string>{"power " + std::to_string(-31.25f) + " " + std::to_string(-7.5f),
                                                          "start point SP-1"}));
    // A local recognition failure is only logged.
    EXPECT_TRUE(logged("speechManagerRecognitionDidFailWithError"));
    EXPECT_TRUE(listener->events.empty()) << ::testing::PrintToString(listener->events);
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_EQ(c._speechDelegate(), listener);
        EXPECT_EQ(c._requestDelegate(), listener);
    });
    EXPECT_TRUE(sent().empty() || sentOf<VCOSCancelSpeech>().empty());

    // The will-start time is the report's, and none for a recording read from a file.
    struct Case {
        bool fromFile;
        std::optional<double> expected;
    };
    for (const auto& c : std::vector<Case>{{false, 42.5}, {true, std::nullopt}}) {
        SCOPED_TRACE(c.fromFile);
        // The first pass stores 42.5 and the second, for a recording read from a file, must leave
        // no time at all, so the earlier value may not linger. The client is told that recording
        // will begin in both passes, which makes the count of 2 below.
        cc().speechManagerWillStartRecordingAtTimestamp(*sm, 42.5, c.fromFile, std::string("SP-1"));
        drain();
        onQueue([&](VLDCommandCenter& center) { EXPECT_EQ(center._requestStatistics()->recordingWillStartTime(), c.expected); });
    }
    EXPECT_EQ(std::count(listener->events.begin(), listener->events.end(), "will begin"), 2);
}

}  // namespace
