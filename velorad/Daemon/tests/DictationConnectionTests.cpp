// The dictation service's connection object over a real connection (the in-process transport):
// a test keyboard starts dictation and records what reaches it while the command centre's speech
// callbacks arrive in the orders a dictation can take.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/af/AFServices.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDDictationConnection.h"
#include "velorad/Speech/VLDDictationSessionTracker.h"
#include "velorad/Speech/VLDSpeechLog.h"
#include "velorad/Speech/VLDSpeechManager.h"
#include "../../Session/tests/SessionTestServer.h"

namespace {

namespace af = kestros::af;
namespace q = kestros::qpc;
namespace vco = kestros::vco;
using kestros::Error;
using kestros::plist::Value;
using S = af::AFDictationService;

class RecordingKeyboard : public af::AFDictationServiceDelegate {
public:
    void speechRecordingDidCancel() override { events.push_back("cancelled"); }
    void speechRecordingDidFail(Value e) override { events.push_back("recording failed " + std::to_string(e.getInt("code").value_or(-1))); }
    void speechDidRecognizePhrases(Value phrases, std::string model, Value) override {
        events.push_back("phrases " + std::to_string(phrases.size()) + " " + model);
    }
    void speechDidRecognizeTokens(Value tokens, std::string) override {
        std::string text;
        for (const auto& t : tokens.elements()) text += t.getString("text").value_or("?");
        events.push_back("tokens " + text);
    }
    void speechDidReceiveSearchResults(Value, std::string text, bool stable, bool final) override {
        events.push_back("search '" + text + "' " + (stable ? "stable" : "unstable") + (final ? " final" : ""));
    }
    void speechDidRecognizeTranscriptionObjects(Value objects, std::string) override {
        events.push_back("transcription " + std::to_string(objects.size()));
    }
    void speechRecognitionDidFail(Value e) override { events.push_back("recognition failed " + std::to_string(e.getInt("code").value_or(-1))); }
    std::vector<std::string> events;
};

Value phrase(std::initializer_list<const char*> words) {
    std::vector<Value> tokens;
    for (const char* w : words) tokens.push_back(Value::dictionary({{"text", Value(w)}}));
    return Value::dictionary(
        {{"interpretations", Value::array({Value::dictionary({{"tokens", Value::array(std::move(tokens))}})})}});
}

std::shared_ptr<vco::VCOSSpeechRecognized> recognition() {
    auto r = vco::VCOSSpeechRecognized::create();
    r->setAnyProperty("recognition", Value::dictionary({{"phrases", Value::array({phrase({"meet", "at", "Harrowgate"})})}}));
    r->setStringProperty("sessionId", "SERVER-SESSION");
    return r;
}

class DictationConnectionTest : public kestros::testing::DeviceTest, public q::ListenerDelegate {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        listener_ = q::ObjectListener::anonymous();
        self_ = std::shared_ptr<DictationConnectionTest>(this, [](DictationConnectionTest*) {});
        listener_->setDelegate(self_);
        listener_->resume();
    }
    void TearDown() override {
        if (keyboard_) keyboard_->invalidate();
        listener_->invalidate();
        drain();
        dictation_.reset();
        self_.reset();
        q::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    // A keyboard process holding the given entitlements, connected the way the daemon serves it.
    void connectKeyboard(Value entitlements) {
        q::PeerIdentity identity = q::testing::selfIdentity();
        identity.program = "keyboardd";
        identity.entitlements = entitlements;
        q::testing::setNextClientIdentity(identity);
        keyboard_ = q::ObjectConnection::fromEndpoint(listener_->endpoint());
        keyboard_->setRemoteObjectInterface(af::AFDictationServiceQPCInterface());
        keyboard_->setExportedInterface(af::AFDictationServiceDelegateQPCInterface());
        keyboard_->setExportedObject<af::AFDictationServiceDelegate>(recorder_);
        keyboard_->resume();
    }
    bool shouldAcceptNewConnection(q::ObjectListener&, const q::ObjectConnection::Ptr& c) override {
        c->setRemoteObjectInterface(af::AFDictationServiceDelegateQPCInterface());
        c->setExportedInterface(af::AFDictationServiceQPCInterface());
        dictation_ = std::make_shared<VLDDictationConnection>(c->remoteObjectProxy<af::AFDictationServiceDelegate>());
        c->setExportedObject<af::AFDictationService>(dictation_);
        c->queue()->setTarget(dictation_->queue());
        c->resume();
        return true;
    }
    q::Proxy<S> service() { return keyboard_->remoteObjectProxy<S>(); }
    void start(int64_t transcriptionMode, int64_t voiceSearch = 0) {
        af::AFDictationOptions options;
        options.transcriptionMode = transcriptionMode;
        options.voiceSearchTypeOptions = voiceSearch;
        service().call<&S::startDictationWithLanguageCode>(std::string("en-GB"), af::AFDictationOptionsToPlist(options), Value());
        drain();
        ASSERT_TRUE(dictation_);
    }
    size_t locationAssertions() { return VLDCommandCenter::sharedCommandCenter().locationInUseAssertionCount(); }
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }

    std::shared_ptr<DictationConnectionTest> self_;
    q::ObjectListener::Ptr listener_;
    q::ObjectConnection::Ptr keyboard_;
    std::shared_ptr<RecordingKeyboard> recorder_ = std::make_shared<RecordingKeyboard>();
    std::shared_ptr<VLDDictationConnection> dictation_;
    // A dictation start captures and sends its start-speech command: the session's connections
    // start but never open.
    vld_test::ScriptedAssistantServer quietServer{false};
};

TEST_F(DictationConnectionTest, TheRecognitionPartEndsOnceWhateverResultIsDueLast) {
    struct Case {
        const char* what;
        int64_t transcriptionMode;
        int64_t voiceSearch;
        bool structuredResultFollows;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"plain text ends on the remote recognition", 0, 0, false, {"phrases 1 en-GB-model"}},
        {"place dictation waits for the structured result", 1, 0, true, {"phrases 1 en-GB-model", "transcription 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder_->events.clear();
        connectKeyboard(Value::dictionary({}));
        start(c.transcriptionMode, c.voiceSearch);
        const size_t held = locationAssertions();
        dictation_->vldSpeechRecognized(recognition(), "en-GB-model", std::string("S-1"));
        drain();
        EXPECT_FALSE(dictation_->waitingForSpeechRecognition());
        EXPECT_EQ(dictation_->waitingForStructuredResultsOrVoiceSearch(), c.structuredResultFollows);
        EXPECT_EQ(locationAssertions(), c.structuredResultFollows ? held : held - 1);
        if (c.structuredResultFollows) {
            dictation_->vldSpeechRecognizedStructuredResult(vco::VCOStructuredDictationResult::create(), "en-GB-model",
                                                            std::string("S-1"));
            drain();
            EXPECT_EQ(locationAssertions(), held - 1);
        }
        // Whatever fails afterwards reaches nobody.
        dictation_->vldSpeechRecognitionDidFail(Error(af::kAFAssistantErrorDomain, 203), std::string("S-1"));
        dictation_->vldSpeechRecordingDidFail(Error(af::kAFAssistantErrorDomain, 201), std::string("S-1"));
        drain();
        EXPECT_EQ(recorder_->events, c.events);
        EXPECT_EQ(locationAssertions(), held - 1);
        keyboard_->invalidate();
        drain();
    }
}

TEST_F(DictationConnectionTest, FailuresReachTheKeyboardOnceWhileAResultIsDue) {
    connectKeyboard(Value::dictionary({}));
    start(0);
    dictation_->vldSpeechRecognitionDidFail(Error(af::kAFAssistantErrorDomain, 209), std::string("S-1"));
    dictation_->vldSpeechRecognitionDidFail(Error(af::kAFAssistantErrorDomain, 209), std::string("S-1"));
    dictation_->vldSpeechRecordingDidCancelWithSessionUUID(std::string("S-1"));
    drain();
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"recognition failed 209"});
    EXPECT_TRUE(logged("Dictation transaction ended in cancel"));
    // The start captured for real: that capture ends before the next start.
    VLDSharedSpeechManager(false)->cancelSpeechCaptureSuppressingAlert(false);
    advance(std::chrono::milliseconds(20));

    recorder_->events.clear();
    start(0);
    dictation_->vldSpeechRecordingDidCancelWithSessionUUID(std::string("S-2"));
    drain();
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"cancelled"});
}

TEST_F(DictationConnectionTest, ALocalRecognitionAnswersAPendingVoiceSearchWithItsText) {
    connectKeyboard(Value::dictionary({}));
    start(0, af::kAFVoiceSearchTypeVoiceSearch);
    EXPECT_TRUE(dictation_->waitingForStructuredResultsOrVoiceSearch());
    auto partial = vco::VCOSSpeechPartialResult::create();
    auto token = vco::VCOSToken::create();
    token->setStringProperty("text", "Harrow");
    partial->setTypedObjectsProperty<vco::VCOSToken>("tokens", {token});
    dictation_->vldSpeechRecognizedPartialResult(partial, "m");
    dictation_->vldSpeechRecordingDidRecognizePhrases(Value::array({phrase({"weather", "in"}), phrase({"Lorvik"})}),
                                                      std::string("S-1"));
    drain();
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"tokens Harrow", "phrases 2 ", "search 'weather in Lorvik' stable final"}));
    EXPECT_FALSE(dictation_->waitingForSpeechRecognition());
    EXPECT_FALSE(dictation_->waitingForStructuredResultsOrVoiceSearch());
    EXPECT_TRUE(logged("Dictation transaction ended in local recognition"));
}

TEST_F(DictationConnectionTest, PrerecordedDictationNeedsItsEntitlementAndFilesNeedItEvenOnInternalInstalls) {
    struct Case {
        const char* what;
        bool entitled;
        bool internal;
        bool recordedStarts;
        bool fileStarts;
    };
    const Case cases[] = {
        {"entitled", true, false, true, true},
        {"not entitled", false, false, false, false},
        {"not entitled on an internal install", false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logs().clear();
        kestros::device::setAnswerForTests("InternalBuild", Value(c.internal));
        connectKeyboard(c.entitled ? Value::dictionary({{af::kDezuzuzuzAictationPrerecordedEntitlement, Value(true)}})
                                   : Value::dictionary({}));
        service().call<&S::startRecordedAudioDictationWithOptions>(Value(), std::string("en-GB"));
        drain();
        ASSERT_TRUE(dictation_);
        EXPECT_EQ(dictation_->waitingForSpeechRecognition(), c.recordedStarts);
        EXPECT_EQ(logged("cannot use pre-recorded dictation; needs"), !c.recordedStarts);
        // A recorded dictation that started captures for real: it ends before the file start.
        VLDSharedSpeechManager(false)->cancelSpeechCaptureSuppressingAlert(false);
        advance(std::chrono::milliseconds(20));
        const size_t held = locationAssertions();
        service().call<&S::_startDictationWithURL>("file://" + (VLDSpeechLog::speechLogDirectory() / "sample.wav").string(),
                                                   false, std::string("en-GB"), Value());
        drain();
        EXPECT_EQ(locationAssertions(), c.fileStarts ? held + 1 : held);
        EXPECT_EQ(logged("requires com.quillon.assistant.dictation.prerecorded entitlement for pre-recorded dictation"), !c.fileStarts);
        keyboard_->invalidate();
        drain();
    }
    kestros::device::setAnswerForTests("InternalBuild", std::nullopt);
}

TEST_F(DictationConnectionTest, FileDictationTakesOnlyAFileAmongTheSpeechLogs) {
    const auto speechLogs = VLDSpeechLog::speechLogDirectory();
    const struct {
        const char* what;
        std::string url;
        bool starts;
    } cases[] = {
        {"outside", "file://" + (speechLogs.parent_path() / "secret.wav").string(), false},
        {"climbing out", "file://" + (speechLogs / ".." / "secret.wav").string(), false},
        {"inside", "file://" + (speechLogs / "sample.wav").string(), true},
    };
    connectKeyboard(Value::dictionary({{af::kDezuzuzuzAictationPrerecordedEntitlement, Value(true)}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logs().clear();
        const size_t held = locationAssertions();
        service().call<&S::_startDictationWithURL>(c.url, false, std::string("en-GB"), Value());
        drain();
        EXPECT_EQ(locationAssertions(), c.starts ? held + 1 : held);
        EXPECT_EQ(logged("_startDictationWithURL refused speech file"), !c.starts);
    }
}

TEST_F(DictationConnectionTest, InstalledOfflineLanguagesAreThoseWithStatusFour) {
    connectKeyboard(Value::dictionary({}));
    auto& cc = VLDCommandCenter::sharedCommandCenter();
    std::vector<std::vector<std::string>> answers;
    auto ask = [&] {
        service().call<&S::getInstalledOfflineLanguagesWithCompletion>([&](std::vector<std::string> l) { answers.push_back(l); });
        drain();
    };
    ask();  // no status at all: nothing installed
    cc.queue()->sync([&] {
        cc._setOfflineDictationStatusProvider([] {
            return std::optional<VLDCommandCenter::OfflineDictationStatus>({{"en-GB", 4}, {"fr-FR", 3}, {"de-DE", 4}});
        });
    });
    ask();
    cc.queue()->sync([&] { cc._setOfflineDictationStatusProvider(nullptr); });
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].empty());
    EXPECT_EQ(answers[1], (std::vector<std::string>{"de-DE", "en-GB"}));
}

TEST_F(DictationConnectionTest, TheAudioFileClearsItsFlagAndEndsItsTransaction) {
    connectKeyboard(Value::dictionary({}));
    af::AFSpeechRequestOptions speech;
    speech.audioFileType = af::AFAudioFileTypeWAVE;
    service().call<&S::startDictationWithLanguageCode>(std::string("en-GB"), Value(), af::AFSpeechRequestOptionsToPlist(speech));
    drain();
    ASSERT_TRUE(dictation_);
    EXPECT_TRUE(dictation_->vldWaitingForAudioFile());
    dictation_->vldAudioFileFinishedWriting(-1, std::nullopt, std::nullopt);
    drain();
    EXPECT_FALSE(dictation_->vldWaitingForAudioFile());
}

TEST_F(DictationConnectionTest, CancelStopAndEndSessionEachStopTheTrackersSession) {
    connectKeyboard(Value::dictionary({}));
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* reason;
    };
    const Case cases[] = {
        {"cancel", [&] { service().call<&S::cancelSpeech>(); }, "because dictation is canceling"},
        {"stop", [&] { service().call<&S::stopSpeechWithOptions>(Value()); }, "because dictation is stopping"},
        {"end session", [&] { service().call<&S::endSession>(); }, "because dictation session is ending"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(0);
        logs().clear();
        c.call();
        drain();
        EXPECT_TRUE(logged(c.reason));
    }
}

}  // namespace
