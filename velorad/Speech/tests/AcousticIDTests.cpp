// Acoustic identification on the device: the session helper's state and commands, and the
// fingerprinter on the acoustic-signature service.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "kestros/audio/AcousticSignature.h"
#include "kestros/log/Log.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Speech/VLDAcousticFingerprinter.h"
#include "velorad/Speech/VLDAcousticIDController.h"
#include "velorad/Speech/VLDAcousticIDHelper.h"
#include "velorad/Session/VLDRequestStatistics.h"
#include "kestros/af/AFPreferences.h"

namespace {

using namespace kestros;
using vco::VCOAIRetrySearch;
using vco::VCOAISearchCompleted;
using vco::VCOCommandFailed;

// Keeps the outcomes in order, so a test sees both how often the delegate was told and what it was
// told.
struct HelperDelegate : VLDAcousticIDHelperDelegate {
    int started = 0;
    std::vector<bool> completions;
    void acousticIDHelperDidStartSession(VLDAcousticIDHelper&) override { ++started; }
    void acousticIDHelperDidCompleteSessionSuccessfully(VLDAcousticIDHelper&, bool success) override {
        completions.push_back(success);
    }
};

class AcousticIDHelperTest : public kestros::testing::DeviceTest {
protected:
    // Builds a command as the server would answer with: its ref id names the command it replies
    // to, which is what the helper matches on.
    template <class T>
    static std::shared_ptr<T> withRefId(const std::optional<std::string>& refId) {
        auto c = T::create();
        c->setRefId(refId);
        return c;
    }
    std::shared_ptr<HelperDelegate> delegate = std::make_shared<HelperDelegate>();
    // Declared after the delegate because members are initialised in declaration order and the
    // helper is handed the delegate here.
    VLDAcousticIDHelper helper{delegate};
};

TEST_F(AcousticIDHelperTest, ASessionNamesItsRequestAndItsSearchesAndCancelReferToIt) {
    // The request id becomes the session's acoustic ID session id. The ref id is a separate
    // argument, and leaving it out leaves the session without one.
    helper.startNewAcousticIDSessionWithRequestIdRefId("REQ-7", std::nullopt);
    EXPECT_EQ(delegate->started, 1);
    const auto session = helper.currentSession();
    ASSERT_TRUE(session && session->aceId());
    EXPECT_EQ(session->acousticIdSessionId(), "REQ-7");
    EXPECT_FALSE(session->refId());

    auto search = helper.searchCommandForFingerprintDataWithDuration({1, 2, 3}, 2.5);
    EXPECT_EQ(search->fingerprint(), (plist::Bytes{1, 2, 3}));
    EXPECT_EQ(search->duration(), 2.5);
    EXPECT_EQ(search->refId(), session->aceId());  // no ref id: the session's own id
    EXPECT_NE(search->aceId(), session->aceId());
    // Replies may refer to a search or to the session itself, so both ids count as related. The
    // helper has to remember the id of each search it hands out.
    EXPECT_TRUE(helper.hasRelatedCommandForRefId(search->aceId()));
    EXPECT_TRUE(helper.hasRelatedCommandForRefId(session->aceId()));
    EXPECT_FALSE(helper.hasRelatedCommandForRefId("SOMETHING-ELSE"));
    EXPECT_EQ(helper.cancelSessionCommand()->refId(), session->aceId());

    // Music during a speech request: the session refers to the request.
    helper.startNewAcousticIDSessionWithRequestIdRefId(std::nullopt, "SPEECH-1");
    EXPECT_FALSE(helper.hasRelatedCommandForRefId(search->aceId()));  // a new session starts reset
    // A search takes over the session's ref id when there is one; the session's own id, seen
    // above, is the fallback.
    EXPECT_EQ(helper.searchCommandForFingerprintDataWithDuration({}, 1)->refId(), "SPEECH-1");
}

// The retry does two things: it forgets the search it answers and it stores the minimum duration
// that later fingerprints are held against.
TEST_F(AcousticIDHelperTest, ARetrySetsTheShortestFingerprintWorthSending) {
    EXPECT_FALSE(helper.shouldSendFingerprintForDuration(10));  // no session
    helper.startNewAcousticIDSessionWithRequestIdRefId("REQ", std::nullopt);
    auto search = helper.searchCommandForFingerprintDataWithDuration({}, 1);
    auto retry = withRefId<VCOAIRetrySearch>(search->aceId());
    retry->setMinimumDurationForRetry(6.0);
    helper.handleRetrySearch(retry);
    // The answered search is forgotten, so a later reply naming it would no longer count as
    // related.
    EXPECT_FALSE(helper.hasRelatedCommandForRefId(search->aceId()));
    struct Case {
        double duration;
        bool send;
    };
    // The limit is inclusive. With a minimum of 6.0, durations of 2.0 and 4.0 are held back, while
    // 6.0 itself and 7.5 are sent.
    for (const auto& c : {Case{2.0, false}, Case{4.0, false}, Case{6.0, true}, Case{7.5, true}})
        EXPECT_EQ(helper.shouldSendFingerprintForDuration(c.duration), c.send) << c.duration;
}

// Two searches can be in flight at once, so two completions can arrive for one session. The first
// ends the session and the second must not report it again.
TEST_F(AcousticIDHelperTest, ASecondCompletionOnlyForgetsItsSearchAndTheDelegateHearsOnce) {
    helper.startNewAcousticIDSessionWithRequestIdRefId("REQ", std::nullopt);
    auto first = helper.searchCommandForFingerprintDataWithDuration({}, 1);
    auto second = helper.searchCommandForFingerprintDataWithDuration({}, 2);
    helper.handleSearchCompleted(withRefId<VCOAISearchCompleted>(first->aceId()));
    EXPECT_TRUE(helper.sessionIsComplete());
    // No retry has set a minimum here, so it is the completed session that holds this fingerprint
    // back, not its duration.
    EXPECT_FALSE(helper.shouldSendFingerprintForDuration(5));
    helper.handleSearchCompleted(withRefId<VCOAISearchCompleted>(second->aceId()));
    // The late completion still has its bookkeeping done: its search id is dropped although the
    // session had already ended.
    EXPECT_FALSE(helper.hasRelatedCommandForRefId(second->aceId()));
    EXPECT_EQ(delegate->completions, std::vector<bool>{true});
    helper.failCurrentSession();  // complete already: no second word, and the helper is reset
    EXPECT_EQ(delegate->completions, std::vector<bool>{true});
    EXPECT_FALSE(helper.currentSession());
}

// A failure is matched by ref id. One that names neither the session nor one of its searches
// belongs to some other request and must leave the session open.
TEST_F(AcousticIDHelperTest, OnlyARelatedFailureEndsTheSessionUnsuccessfully) {
    helper.startNewAcousticIDSessionWithRequestIdRefId("REQ", std::nullopt);
    auto search = helper.searchCommandForFingerprintDataWithDuration({}, 1);
    helper.handleCommandFailed(withRefId<VCOCommandFailed>("UNRELATED"));
    EXPECT_FALSE(helper.sessionIsComplete());
    EXPECT_TRUE(delegate->completions.empty());
    helper.handleCommandFailed(withRefId<VCOCommandFailed>(search->aceId()));
    EXPECT_TRUE(helper.sessionIsComplete());
    EXPECT_EQ(delegate->completions, std::vector<bool>{false});

    // Starting again after a failed session adds no report of its own: the list grows from one
    // entry to two through failCurrentSession alone.
    helper.startNewAcousticIDSessionWithRequestIdRefId("REQ-2", std::nullopt);
    helper.failCurrentSession();
    EXPECT_EQ(delegate->completions, (std::vector<bool>{false, false}));
    EXPECT_FALSE(helper.currentSession());
    // Without a session the call must stay silent, so a caller may use it without first asking
    // whether a session is open.
    helper.failCurrentSession();  // nothing left to fail
    EXPECT_EQ(delegate->completions.size(), 2u);
}

// ---- fingerprinter -----------------------------------------------------------------------------------------------

struct Fingerprints : VLDAcousticFingerprinterDelegate {
    // One signature and duration per callback, in order of arrival, so both the count and each
    // value can be checked.
    std::vector<std::pair<plist::Bytes, double>> got;
    void acousticFingerprinterHasFingerprintDuration(VLDAcousticFingerprinter&, const plist::Bytes& f, double d) override {
        got.emplace_back(f, d);
    }
};

// Runs the fingerprinter against a started signature service. Appending only queues work, so each
// test drains before it looks at what the delegate or the service received.
class AcousticFingerprinterTest : public kestros::testing::DeviceTest {
protected:
    // Members are constructed before SetUp runs, so the fingerprinter already exists when the
    // service starts. The tests append samples only after this has finished.
    void SetUp() override {
        DeviceTest::SetUp();
        service = audio::ASXSignatureService::start();
        ASSERT_TRUE(service);
        fingerprinter->setDelegate(delegate);
    }
    // The fingerprinter goes first, while the service can still see its connection end, and each
    // drain finishes the work queued by the step before it. A test may have stopped the service or
    // dropped the fingerprinter already, so both steps can run a second time.
    void TearDown() override {
        fingerprinter.reset();
        drain();
        service->stop();
        drain();
        DeviceTest::TearDown();
    }
    // Two bytes per sample, so pcm(10000) is 20000 bytes. The count is widened before it is
    // doubled, which keeps a large count from wrapping at 32 bits.
    static plist::Bytes pcm(uint32_t samples) { return plist::Bytes(size_t(samples) * 2, 0x11); }
    std::shared_ptr<audio::ASXSignatureService> service;
    std::shared_ptr<VLDAcousticFingerprinter> fingerprinter = VLDAcousticFingerprinter::create();
    std::shared_ptr<Fingerprints> delegate = std::make_shared<Fingerprints>();
};

// A fingerprint is taken when the running total goes beyond the next point, and each one moves
// that point on by one interval. At the starting settings, 16000 samples a second and one second
// apart, the points are 16000, 32000, 48000 and so on.
TEST_F(AcousticFingerprinterTest, OneFingerprintPerIntervalAtMostOnePerAppend) {
    fingerprinter->appendPCMDataSampleCount(pcm(10000), 10000);
    drain();
    EXPECT_TRUE(delegate->got.empty());
    // The total goes from 10000, short of the first point, to 20000, beyond 16000. The duration
    // covers all samples so far, not the interval: 20000 / 16000 = 1.25 seconds.
    fingerprinter->appendPCMDataSampleCount(pcm(10000), 10000);
    drain();
    ASSERT_EQ(delegate->got.size(), 1u);
    EXPECT_DOUBLE_EQ(delegate->got[0].second, 1.25);
    audio::ASXSignatureState expected;
    // The expected state gets the samples in one piece while the service got them in two, so equal
    // signatures also show that the chunking does not matter.
    expected.append(pcm(20000), 20000);
    EXPECT_EQ(delegate->got[0].first, expected.signature());  // the signature of everything so far
    EXPECT_TRUE(logs().contains("Getting signature for duration 1.250000"));
    fingerprinter->appendPCMDataSampleCount(pcm(10000), 10000);  // 30000 is not beyond 32000
    drain();
    EXPECT_EQ(delegate->got.size(), 1u);

    // A long chunk: the point trails and the next appends each take one until it catches up.
    fingerprinter->appendPCMDataSampleCount(pcm(50000), 50000);  // 80000 > 32000, point 48000
    fingerprinter->appendPCMDataSampleCount(pcm(100), 100);     // > 48000, point 64000
    fingerprinter->appendPCMDataSampleCount(pcm(100), 100);     // > 64000, point 80000
    fingerprinter->appendPCMDataSampleCount(pcm(100), 100);     // > 80000, point 96000
    fingerprinter->appendPCMDataSampleCount(pcm(100), 100);     // 80400 is not beyond 96000
    drain();
    // One from the first crossing and four from the catch-up, at totals 80000, 80100, 80200 and
    // 80300.
    EXPECT_EQ(delegate->got.size(), 5u);
    EXPECT_EQ(fingerprinter->nextFingerprintSampleNumber(), 96000u);
}

// A reset reaches the service only if samples were appended since the start; without them there is
// no state to clear and no message is sent.
TEST_F(AcousticFingerprinterTest, ResetOfAnEmptyFingerprinterLeavesTheServiceAlone) {
    fingerprinter->reset();
    drain();
    EXPECT_EQ(service->counts().resets, 0u);
    fingerprinter->appendPCMDataSampleCount(pcm(100), 100);
    fingerprinter->reset();
    drain();
    EXPECT_EQ(service->counts().resets, 1u);
    EXPECT_EQ(fingerprinter->totalSampleCount(), 0u);
    // The next point returns to one interval from zero, 16000, along with the sample count.
    EXPECT_EQ(fingerprinter->nextFingerprintSampleNumber(), 16000u);
}

// The interval is kept in seconds and the next point is worked out from the rate, so an interval
// set before a rate change still holds after it.
TEST_F(AcousticFingerprinterTest, AnUnsupportedRateIsLoggedAndTheServiceGetsTheDefault) {
    fingerprinter->setFingerprintInterval(0.5);
    fingerprinter->setSampleRate(22050);
    fingerprinter->setSampleRate(8000);
    drain();
    EXPECT_TRUE(logs().contains("Fingerprinter doesn't support rate 22050"));
    // The unsupported rate does not reach the service: the default of 16000 is sent in its place,
    // and the supported 8000 is passed on as it is.
    EXPECT_EQ(service->counts().ratesSet, (std::vector<int64_t>{16000, 8000}));
    EXPECT_EQ(fingerprinter->nextFingerprintSampleNumber(), 4000u);  // half a second at 8 kHz
    // 2000 samples are short of the point at 4000, so the fingerprint that arrives comes from the
    // flush. Its duration uses the new rate: 2000 / 8000 = 0.25 seconds.
    fingerprinter->appendPCMDataSampleCount(pcm(2000), 2000);
    fingerprinter->flush();
    drain();
    ASSERT_EQ(delegate->got.size(), 1u);
    EXPECT_DOUBLE_EQ(delegate->got[0].second, 0.25);
}

// The service going away and the fingerprinter ending its connection are only logged.
TEST_F(AcousticFingerprinterTest, TheConnectionsInterruptionAndInvalidationAreLogged) {
    // The append puts the connection to use, and the count below confirms it reached the service,
    // before the service is taken away.
    fingerprinter->appendPCMDataSampleCount(pcm(100), 100);
    drain();
    ASSERT_EQ(service->counts().appends, 1u);
    service->stop();
    service = audio::ASXSignatureService::start();  // serves the name again for the tear-down
    drain();
    EXPECT_TRUE(logs().contains("ASXConnection Interrupted"));
    EXPECT_FALSE(logs().contains("ASXConnection Invalidated"));
    // Dropping the last reference ends the connection from this side, which is logged as an
    // invalidation; the service going away counted as an interruption only.
    fingerprinter.reset();
    drain();
    EXPECT_TRUE(logs().contains("ASXConnection Invalidated"));
}

// 20000 samples are beyond the first point at 16000, so a fingerprint is due. With nobody to
// compute it the delegate hears nothing, yet the local sample count still advances.
TEST_F(AcousticFingerprinterTest, WithoutTheServiceNothingArrivesAndNothingBreaks) {
    service->stop();
    drain();
    fingerprinter->appendPCMDataSampleCount(pcm(20000), 20000);
    drain();
    EXPECT_TRUE(delegate->got.empty());
    EXPECT_EQ(fingerprinter->totalSampleCount(), 20000u);
}

// ---- the command centre's side -------------------------------------------------------------------------------------

struct Host : VLDAcousticIDControllerHost {
    // Commands for the server are kept apart from the other calls, which are noted as text so that
    // one comparison covers their order and arguments.
    std::vector<kestros::vco::AceObjectPtr> sent;
    std::vector<std::string> calls;
    // A session started by detected music takes its ref id from here.
    std::optional<std::string> speechRequestId = "SPEECH-9";
    bool partialResult = false;
    VLDRequestStatistics statistics;
    void acousticIDSendCommandToServer(const kestros::vco::AceObjectPtr& c) override { sent.push_back(c); }
    void acousticIDTellClientMusicWasDetected() override { calls.push_back("client music"); }
    void acousticIDTellClientRequestWillStart() override { calls.push_back("client will start"); }
    void acousticIDTellClientRequestDidFinishSuccessfully(bool ok) override {
        calls.push_back(std::string("client finished ") + (ok ? "YES" : "NO"));
    }
    void acousticIDStartRequestWithOptionsContext(const af::AFSpeechRequestOptions& o, const std::optional<plist::Value>& c) override {
        // A dash stands for a context that is absent or is not a string, so a test can tell both
        // from a real session id.
        calls.push_back("start request " + std::to_string(o.activationEvent) + " " + (c && c->isString() ? c->stringValue() : "-"));
    }
    void acousticIDStopFingerprintingForSuccess(bool ok) override { calls.push_back(std::string("stop fingerprinting ") + (ok ? "YES" : "NO")); }
    void acousticIDStopSpeechCaptureIfFingerprintingOnly(const af::AFSpeechRequestOptions& o, bool suppress) override {
        calls.push_back("stop if fingerprint-only " + std::to_string(o.activationEvent) + (suppress ? " quiet" : ""));
    }
    std::optional<std::string> acousticIDCurrentSpeechRequestId() override { return speechRequestId; }
    bool acousticIDSpeechDelegateHasReceivedPartialResult() override { return partialResult; }
    void acousticIDCancelCurrentSpeechRequest() override { calls.push_back("cancel speech"); }
    // Hands out a pointer to the host's own member, so it stays valid only as long as the host
    // does.
    VLDRequestStatistics* acousticIDRequestStatistics() override { return &statistics; }
};

// The controller is given a queue the fixture also holds, so a test can run a handler on it with
// sync, and a host that records each request the controller makes of it.
class AcousticIDControllerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        queue = dispatch::Queue::createSerial("VLDCommandCenterQueue");
        controller = VLDAcousticIDController::create(queue, host);
    }
    void TearDown() override {
        controller.reset();
        DeviceTest::TearDown();
    }
    // Has a side effect: it marks the host's statistics as cancelled before taking their record.
    // It gives null when the record has no timings or lacks this key, so a test can use the result
    // as a yes or no.
    std::shared_ptr<plist::Value> metric(const char* key) {
        host->statistics.setIsCancelled(true);
        auto record = host->statistics.metrics();
        auto t = record->timings();
        if (!t || !t->get(key)) return nullptr;
        return std::make_shared<plist::Value>(*t->get(key));
    }
    template <class T>
    static std::shared_ptr<T> withRefId(const std::optional<std::string>& refId) {
        auto c = T::create();
        c->setRefId(refId);
        return c;
    }
    // The level of the first line that holds text; -1 when none does.
    int levelOf(const std::string& text) {
        // Messages and priorities are read as parallel lists: the entry at one index in each
        // describes the same log line.
        const auto messages = logs().messages();
        const auto priorities = logs().priorities();
        for (size_t i = 0; i < messages.size(); ++i)
            if (messages[i].find(text) != std::string::npos) return priorities[i];
        return -1;
    }
    int replies = 0;
    // Each completion expects neither a result nor an error and adds to the count, so replies
    // shows how many server commands were answered. It captures the fixture and has to run while
    // the test is alive.
    VLDAcousticIDController::Completion reply() {
        return [this](kestros::vco::AceObjectPtr result, std::optional<Error> error) {
            EXPECT_FALSE(result);
            EXPECT_FALSE(error);
            ++replies;
        };
    }
    dispatch::QueuePtr queue;
    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::shared_ptr<VLDAcousticIDController> controller;
};

// Follows one session from start to cancellation. The fingerprint offered first is dropped because
// no session exists yet; the same kind of call sends a search once music has started one.
TEST_F(AcousticIDControllerTest, MusicStartsOneSessionForTheSpeechRequestAndFingerprintsGoOutOnlyInIt) {
    controller->handleFingerprintDuration({1}, 1.0);
    EXPECT_TRUE(host->sent.empty());
    EXPECT_TRUE(logs().contains("Not sending VCOAISearch because aidHelper said not to"));

    controller->musicWasDetected();
    ASSERT_EQ(host->sent.size(), 1u);
    auto start = std::dynamic_pointer_cast<vco::VCOAIStartSession>(host->sent[0]);
    ASSERT_TRUE(start);
    // Detected music brings no id of its own, so the session refers to the speech request the host
    // reports as current.
    EXPECT_EQ(start->refId(), "SPEECH-9");
    EXPECT_EQ(host->calls, std::vector<std::string>{"client music"});
    EXPECT_TRUE(metric("MusicDetected"));

    controller->musicWasDetected();  // a session exists: nothing changes
    EXPECT_EQ(host->sent.size(), 1u);
    EXPECT_EQ(host->calls.size(), 1u);

    // No retry has set a minimum duration, so 1.5 seconds is enough to be sent.
    controller->handleFingerprintDuration({7, 7}, 1.5);
    ASSERT_EQ(host->sent.size(), 2u);
    auto search = std::dynamic_pointer_cast<vco::VCOAISearch>(host->sent[1]);
    ASSERT_TRUE(search);
    EXPECT_EQ(search->fingerprint(), (plist::Bytes{7, 7}));
    EXPECT_TRUE(controller->hasCommandForRefId(search->aceId()));

    controller->speechCaptureCompleted();  // incomplete: cancelled at the server, ended unsuccessfully
    ASSERT_EQ(host->sent.size(), 3u);
    auto cancel = std::dynamic_pointer_cast<vco::VCOAICancelSession>(host->sent[2]);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->refId(), start->aceId());
    // The order is part of what is checked: fingerprinting stops first, then a capture that runs
    // for fingerprinting only, with its alert suppressed, and the client is told last.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"client music", "stop fingerprinting NO", "stop if fingerprint-only 5 quiet",
                                                     "client finished NO"}));
    EXPECT_FALSE(controller->helper().currentSession());
}

// The server's request does not open a session by itself. The controller asks the host to start a
// request with the session id as its context, and the session opens when that context comes back.
TEST_F(AcousticIDControllerTest, TheServerAsksForASearchAndARetryThenCompletesIt) {
    auto ask = vco::VCOAIRequestSearch::create();
    ask->setAcousticIdSearchSessionId("AI-SESSION-3");
    controller->vcoAIRequestSearch(ask, reply());
    EXPECT_EQ(host->calls, (std::vector<std::string>{"client will start", "start request 5 AI-SESSION-3"}));
    controller->startSessionWithContext("AI-SESSION-3");  // what the started request does
    ASSERT_EQ(host->sent.size(), 1u);
    auto session = std::dynamic_pointer_cast<vco::VCOAIStartSession>(host->sent[0]);
    EXPECT_EQ(session->acousticIdSessionId(), "AI-SESSION-3");

    // This retry refers to the session rather than to a search, which counts as related too, so
    // its minimum of 6.0 takes effect.
    auto retry = withRefId<vco::VCOAIRetrySearch>(session->aceId());
    retry->setMinimumDurationForRetry(6.0);
    controller->vcoAIRetrySearch(retry, reply());
    // 4.0 seconds is below the minimum and sends nothing, so the list still holds just the session
    // start; 6.0 meets the minimum and adds the search.
    controller->handleFingerprintDuration({1}, 4.0);
    EXPECT_EQ(host->sent.size(), 1u);
    controller->handleFingerprintDuration({1}, 6.0);
    EXPECT_EQ(host->sent.size(), 2u);

    auto completed = withRefId<vco::VCOAISearchCompleted>(host->sent[1]->aceId());
    controller->vcoAISearchCompleted(completed, reply());
    EXPECT_FALSE(controller->hasPartialResultTimer());  // auto end-pointing is off
    EXPECT_EQ(host->calls.back(), "client finished YES");
    // One reply for each of the three commands: the search request, the retry and the completion.
    EXPECT_EQ(replies, 3);

    // Each server command is logged with itself, each helper event with its name, at info level.
    for (const std::string& line : {"vcoAIRequestSearch " + ask->description(), "vcoAIRetrySearch " + retry->description(),
                                    "vcoAISearchCompleted " + completed->description(),
                                    std::string("acousticIDHelperDidStartSession"),
                                    std::string("acousticIDHelperDidCompleteSessionSuccessfully")})
        EXPECT_EQ(levelOf(line), log::kInfo) << line;
}

TEST_F(AcousticIDControllerTest, AnIdentificationWithoutPartialResultsCancelsTheRequestAfterASecond) {
    af::_RIVevodazuvudSetValueForKey("Acoustic ID Auto Endpoint", plist::Value(true));
    // The first pair is when partial results arrive, before the completion or while the timer
    // runs; the second pair is what must follow, a timer being set and the request being
    // cancelled.
    struct Case {
        bool partialBefore, partialDuring;
        bool scheduled, cancelled;
    };
    // Partial results are checked twice: when the completion arrives, to decide whether a timer is
    // needed, and again when it fires. The middle case gets a timer that then cancels nothing.
    const Case cases[] = {{false, false, true, true}, {false, true, true, false}, {true, false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.partialBefore) + std::to_string(c.partialDuring));
        // The host is shared by the rounds, so calls and metrics from the round before have to go
        // or they would be counted again.
        host->calls.clear();
        host->statistics.reset();
        host->partialResult = c.partialBefore;
        controller->startSessionForSpeechRequest("SPEECH-1");
        // Runs the handler on the controller's queue; sync returns when it is done, so the timer
        // can be checked at once. The ref id names no command of the session, and the timer is set
        // all the same.
        queue->sync([&] { controller->vcoAISearchCompleted(withRefId<vco::VCOAISearchCompleted>("X"), reply()); });
        EXPECT_EQ(controller->hasPartialResultTimer(), c.scheduled);
        // Changed after the timer was set, so only the check made when it fires can notice results
        // that arrived in between.
        host->partialResult = c.partialBefore || c.partialDuring;
        // Stops one millisecond short of the second to show that nothing is cancelled early; the
        // next step of 1 ms reaches 1000 and fires the timer.
        advance(std::chrono::milliseconds(999));
        EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(), "cancel speech"), 0);
        advance(std::chrono::milliseconds(1));
        // Holds in all three cases: a timer that fired is gone whether or not it cancelled the
        // request.
        EXPECT_FALSE(controller->hasPartialResultTimer());
        EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(), "cancel speech"), c.cancelled ? 1 : 0);
        // The two metrics differ in the middle case: the first records that a timer was set, the
        // second that it led to a cancellation.
        EXPECT_EQ(bool(metric("PartialResultAcousticIdTimerScheduled")), c.scheduled);
        EXPECT_EQ(bool(metric("PartialResultAcousticIdTimer")), c.cancelled);
    }
    EXPECT_TRUE(logs().contains("Canceling speech request because we have an acoustic identification but no partial results"));
    EXPECT_TRUE(logs().contains("Scheduling partial result acoustic ID timer"));
}

TEST_F(AcousticIDControllerTest, PartialResultsClearTheTimerAndOnlyRelatedFailuresEndTheSession) {
    af::_RIVevodazuvudSetValueForKey("Acoustic ID Auto Endpoint", plist::Value(true));
    controller->startSessionForSpeechRequest("SPEECH-1");
    // The size before sending is the index the next command will have, so the search is found
    // without assuming how many commands the session start sent.
    auto search = host->sent.size();
    controller->handleFingerprintDuration({1}, 1.0);
    const auto searchId = host->sent.at(search)->aceId();
    controller->commandFailed(withRefId<vco::VCOCommandFailed>("UNRELATED"));
    EXPECT_FALSE(controller->helper().sessionIsComplete());
    controller->commandFailed(withRefId<vco::VCOCommandFailed>(searchId));
    EXPECT_TRUE(controller->helper().sessionIsComplete());
    EXPECT_EQ(host->calls.back(), "client finished NO");

    // The session has already failed, but a completed search still sets the timer: that depends on
    // partial results, not on how the session ended.
    queue->sync([&] { controller->vcoAISearchCompleted(withRefId<vco::VCOAISearchCompleted>("X"), reply()); });
    EXPECT_TRUE(controller->hasPartialResultTimer());
    controller->clearPartialResultTimer();
    // Two seconds is well beyond the one-second limit, so a timer that was still pending would
    // have fired and cancelled the request by now.
    advance(std::chrono::seconds(2));
    EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(), "cancel speech"), 0);
}

}  // namespace

namespace {

// Uses real threads, so the test waits on a condition variable where the ones above drain the
// queues by hand.
class ThreadedAcousticFingerprinterTest : public kestros::testing::ThreadedDeviceTest {};

// The callback arrives on another thread than the test's, so the count is changed and read under
// the lock.
struct WaitingFingerprints : VLDAcousticFingerprinterDelegate {
    std::mutex lock;
    std::condition_variable changed;
    size_t count = 0;
    void acousticFingerprinterHasFingerprintDuration(VLDAcousticFingerprinter&, const plist::Bytes&, double) override {
        std::lock_guard l(lock);
        ++count;
        changed.notify_all();
    }
    // The predicate is tested before the first wait, so fingerprints that came earlier are not
    // missed. It gives false if fewer than n have arrived after ten seconds, a limit that costs
    // time only on failure.
    bool waitFor(size_t n) {
        std::unique_lock l(lock);
        return changed.wait_for(l, std::chrono::seconds(10), [&] { return count >= n; });
    }
};

TEST_F(ThreadedAcousticFingerprinterTest, AppendsFromTheCaptureThreadReachTheServiceAndComeBackOnTheQueue) {
    auto service = audio::ASXSignatureService::start();
    ASSERT_TRUE(service);
    auto fingerprinter = VLDAcousticFingerprinter::create();
    auto delegate = std::make_shared<WaitingFingerprints>();
    fingerprinter->setDelegate(delegate);
    // Totals of 9000, 18000, 27000 and 36000: the second is beyond 16000 and the fourth beyond
    // 32000, so two fingerprints are due.
    for (int i = 0; i < 4; ++i) fingerprinter->appendPCMDataSampleCount(plist::Bytes(2 * 9000, 1), 9000);
    EXPECT_TRUE(delegate->waitFor(2));
    // The delegate is detached before the fingerprinter is dropped, and the service is stopped
    // last, after its client has gone.
    fingerprinter->setDelegate({});
    fingerprinter.reset();
    service->stop();
}

}  // namespace
