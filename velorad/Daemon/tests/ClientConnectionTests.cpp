// The client service's connection object as its client sees it: a real connection (the in-process
// transport) between a test client that exports the callback interface and the daemon's object,
// made the way the daemon makes it.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/af/AFServices.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/notify/Notify.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "../../Session/tests/SessionTestServer.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDClientConnection.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Speech/VLDSpeechLog.h"
#include "velorad/Speech/VLDSpeechManager.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDServiceManager.h"

namespace {

namespace af = kestros::af;
namespace q = kestros::qpc;
namespace vco = kestros::vco;
using kestros::Error;
using kestros::plist::Value;
using C = af::AFClientService;

// The client's side of the callbacks: it records each call.
class RecordingClient : public af::AFClientServiceDelegate {
public:
    void requestDidFinish() override { events.push_back("finish"); }
    // Answers at once with whatever the answer field holds, so a test that expects a reply sets
    // that field before the command is sent. A dictionary whose class is UISayIt is recorded as
    // "command UISayIt", one with no class as "command ?".
    void requestDidReceiveCommand(Value command, std::function<void(Value)> reply) override {
        events.push_back("command " + command.getString("class").value_or("?"));
        if (reply) reply(answer);
    }
    void requestDidFailWithError(Value error, std::string requestClass) override {
        events.push_back("failed " + std::to_string(error.getInt("code").value_or(-1)) + " " + requestClass);
    }
    // Keeps the received object as well as the event, because the level meter test maps its
    // descriptor after this call has returned. A null object is recorded as "levels none" and
    // cannot be mistaken for a started recording.
    void speechRecordingWillBeginWithLevelsSharedMem(q::ObjectPtr memory) override {
        events.push_back(memory ? "levels" : "levels none");
        levels = memory;
    }
    void speechRecordingDidEnd() override { events.push_back("end"); }
    void speechRecordingDidFail(Value error) override {
        events.push_back("recording failed " + std::to_string(error.getInt("code").value_or(-1)));
    }
    void shouldSpeakChanged(bool v) override { events.push_back(std::string("should speak ") + (v ? "YES" : "NO")); }
    // Says true for every URL, so a false seen by a test cannot have come from this client and
    // must be the daemon side's own answer.
    void requestRequestedOpenURL(std::string url, std::function<void(bool)> reply) override {
        events.push_back("open " + url);
        if (reply) reply(true);
    }
    // Holds the callbacks in order of arrival. Tests compare the whole vector, so one callback too
    // many fails them just as a missing one does.
    std::vector<std::string> events;
    q::ObjectPtr levels;
    Value answer;
};

// A domain service that answers every command with one of its own.
class AnsweringService : public VLDService {
public:
    std::string identifier() const override { return "com.quillon.weatherbrook.service"; }
    // The service claims Ping in the system group. That lets a command find it by domain and class
    // even when the bundle named with the command belongs to nobody.
    std::vector<std::string> domains() const override { return {vco::VCOSystemGroupIdentifier}; }
    std::vector<std::string> commandsForDomain(const std::string&) const override { return {"Ping"}; }
    // Records the command before replying, and ties the answer to it by copying the command's
    // aceId into the answer's refId: a ping with aceId PING-1 is answered with refId PING-1.
    void handleCommand(const vco::AceObjectPtr& command, const std::string& domain, Reply reply) override {
        handled.push_back(command->className() + " in " + domain);
        auto answer = vco::VCOCommandSucceeded::create();
        answer->setRefId(command->aceId());
        if (reply) reply(answer, std::nullopt);
    }
    std::vector<std::string> handled;
};

// Holds both ends of one connection. The fixture is the listener's delegate, so the accept
// callback runs on the fixture itself and leaves the daemon's object in connection_, where tests
// can call it directly or reach it through service() as a client would. Effects across the
// connection are read after drain().
class ClientConnectionTest : public kestros::testing::DeviceTest, public q::ListenerDelegate {
protected:
    // The session's connections start but never open: no byte leaves the process.
    vld_test::ScriptedAssistantServer quietServer{false};
    // The in-process transport is switched on before the listener and the client connection are
    // made. The two ends then mirror each other: what the client exports is what the accept
    // callback sets as its remote interface, and the other way round.
    void SetUp() override {
        DeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        listener_ = q::ObjectListener::anonymous();
        // The listener holds its delegate weakly; the fixture outlives it.
        self_ = std::shared_ptr<ClientConnectionTest>(this, [](ClientConnectionTest*) {});
        listener_->setDelegate(self_);
        listener_->resume();
        client_ = q::ObjectConnection::fromEndpoint(listener_->endpoint());
        client_->setRemoteObjectInterface(af::AFClientServiceQPCInterface());
        client_->setExportedInterface(af::AFClientServiceDelegateQPCInterface());
        client_->setExportedObject<af::AFClientServiceDelegate>(recorder_);
        client_->resume();
        // Nothing is sent before the first call: one call opens the connection.
        service().call<&C::_barrierWithReply>([] {});
        // The accept callback has to run before a test body does, since connection_ is still null
        // until then. The assert that follows stops the test here instead of letting it
        // dereference null.
        drain();
        ASSERT_TRUE(connection_);
    }
    // The client may already be gone, since one test resets it, hence the null check. self_ is
    // dropped after the listener is invalidated and the queues are drained, so the delegate is
    // still there for anything that was pending.
    void TearDown() override {
        if (client_) client_->invalidate();
        listener_->invalidate();
        drain();
        connection_.reset();
        self_.reset();
        q::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    // Builds a new daemon object for each accepted connection and overwrites connection_, so after
    // reconnect() the field means the newest client. The interfaces, the exported object and the
    // invalidation handler are in place before resume() lets messages in.
    bool shouldAcceptNewConnection(q::ObjectListener&, const q::ObjectConnection::Ptr& c) override {
        c->setRemoteObjectInterface(af::AFClientServiceDelegateQPCInterface());
        c->setExportedInterface(af::AFClientServiceQPCInterface());
        connection_ = std::make_shared<VLDClientConnection>(c);
        c->setExportedObject<af::AFClientService>(connection_);
        // The handler sits in the connection itself, so a strong reference here would keep the
        // daemon's object alive through its own connection. With a weak one, an invalidation that
        // comes after the object is gone does nothing.
        std::weak_ptr<VLDClientConnection> weak = connection_;
        c->setInvalidationHandler([weak] {
            if (auto s = weak.lock()) s->connectionDisconnected();
        });
        c->resume();
        return true;
    }
    q::Proxy<C> service() { return client_->remoteObjectProxy<C>(); }
    // A fresh client with the given entitlements in place of the fixture's one.
    void reconnect(Value entitlements) {
        // The old client is ended and drained first, so its disconnect is handled before
        // connection_ is replaced. recorder_ is shared with the new client, so events recorded
        // earlier stay in the list.
        client_->invalidate();
        drain();
        // Starts from this process's own identity and swaps the entitlements alone. It is set
        // before the new connection is made because it applies to the next client that connects;
        // the barrier call below then makes that connection open.
        q::PeerIdentity identity = q::testing::selfIdentity();
        identity.entitlements = std::move(entitlements);
        q::testing::setNextClientIdentity(identity);
        client_ = q::ObjectConnection::fromEndpoint(listener_->endpoint());
        client_->setRemoteObjectInterface(af::AFClientServiceQPCInterface());
        client_->setExportedInterface(af::AFClientServiceDelegateQPCInterface());
        client_->setExportedObject<af::AFClientServiceDelegate>(recorder_);
        client_->resume();
        service().call<&C::_barrierWithReply>([] {});
        drain();
    }
    // Finds the text anywhere in a message, among what was logged since the log was last cleared.
    // A test that repeats a step has to clear the log first, or it may match a message of the
    // earlier round.
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }

    // A shared pointer to the fixture whose deleter does nothing, because the test framework owns
    // the fixture. It exists to give the listener something it can hold weakly, and has to live as
    // long as callbacks are wanted.
    std::shared_ptr<ClientConnectionTest> self_;
    q::ObjectListener::Ptr listener_;
    q::ObjectConnection::Ptr client_;
    std::shared_ptr<RecordingClient> recorder_ = std::make_shared<RecordingClient>();
    std::shared_ptr<VLDClientConnection> connection_;
};

// Follows the count of presented interfaces through 0, 1, 2, 1, 0. The reply of the call that took
// it from 0 to 1 is held until it is back at 0, and one transaction stays open for that whole
// time.
TEST_F(ClientConnectionTest, TheFirstPresentedInterfaceIsAnsweredOnlyWhenTheLastOneIsDismissed) {
    const size_t before = kestros::launch::transactionCount();
    std::vector<std::string> answered;
    service().call<&C::didDismissUI>();  // nothing shown: closes nothing
    drain();
    EXPECT_EQ(kestros::launch::transactionCount(), before);

    service().call<&C::willPresentUIWithReply>([&] { answered.push_back("first"); });
    service().call<&C::willPresentUIWithReply>([&] { answered.push_back("second"); });
    drain();
    // The second call arrives with one interface already shown and is answered right away, so
    // "second" comes before "first" although it was sent later.
    EXPECT_EQ(answered, std::vector<std::string>{"second"});
    EXPECT_EQ(kestros::launch::transactionCount(), before + 1);
    EXPECT_TRUE(logged("(_numberOfPresentedUIs = 2)"));

    service().call<&C::didDismissUI>();
    drain();
    // One dismissal brings the count from 2 to 1. Something is still shown, so the first reply
    // stays held.
    EXPECT_EQ(answered, std::vector<std::string>{"second"});
    service().call<&C::didDismissUI>();
    drain();
    EXPECT_EQ(answered, (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(kestros::launch::transactionCount(), before);
    EXPECT_EQ(connection_->numberOfPresentedUIs(), 0);
}

// Looks up the target first by bundle, then by the command's own domain and class, and expects
// code 100 when neither finds a service. A task command has its own check of the class, which
// comes before the named service can see it.
TEST_F(ClientConnectionTest, DirectCommandsGoToTheNamedServiceOrAnswerErrorOneHundred) {
    auto answering = std::make_shared<AnsweringService>();
    auto& cc = VLDCommandCenter::sharedCommandCenter();
    // The service manager is touched on the command centre's queue, here and at the end, where the
    // service is removed again because it was added to the shared command centre.
    cc.queue()->sync([&] { cc._serviceManager()->addService(answering); });

    auto ping = vco::VCOPing::create();
    ping->setAceId("PING-1");
    struct Case {
        const char* what;
        Value command;
        std::string bundle;
        bool task;
        // Without a value the case expects success: a null error and a CommandSucceeded that
        // refers to PING-1. With one it expects a null reply and exactly this code.
        std::optional<int64_t> errorCode;
    };
    const Case cases[] = {
        {"by bundle", ping->dictionary(), "com.quillon.weatherbrook.service", false, std::nullopt},
        {"by domain and class", ping->dictionary(), "com.quillon.unknown", false, std::nullopt},
        {"unknown bundle and class", Value::dictionary({{"class", Value("Nothing")}, {"group", Value("com.quillon.nowhere")}}),
         "com.quillon.unknown", false, 100},
        // A ping is no client task: a task command never makes it from a client's dictionary.
        {"task of a class outside the task table", ping->dictionary(), "com.quillon.weatherbrook.service", true,
         vco::kVCODisallowedClass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Optionals around values that may themselves be null: an empty optional means the
        // completion never ran, while a null value inside is an answer. Both are needed to assert
        // that one half of the answer is null.
        std::optional<Value> reply, error;
        auto done = [&](Value r, Value e) {
            reply = r;
            error = e;
        };
        if (c.task)
            service().call<&C::_performTaskCommandDictionary>(c.command, c.bundle, done);
        else
            service().call<&C::_performCommandDictionary>(c.command, c.bundle, done);
        drain();
        ASSERT_TRUE(reply && error);
        if (c.errorCode) {
            EXPECT_TRUE(reply->isNull());
            EXPECT_EQ(error->getInt("code"), c.errorCode);
        } else {
            EXPECT_TRUE(error->isNull());
            EXPECT_EQ(reply->getString("class"), "CommandSucceeded");
            EXPECT_EQ(reply->getString("refId"), "PING-1");
        }
    }
    // Of the four cases, the first two reach the service, by bundle and by domain with class. The
    // unknown class and the refused task command must leave no trace in handled.
    EXPECT_EQ(answering->handled.size(), 2u);

    // A ping of a service answers its reply; an unknown service answers nothing.
    std::vector<Value> pings;
    service().call<&C::_pingServiceForIdentifier>(std::string("com.quillon.weatherbrook.service"), [&](Value v) { pings.push_back(v); });
    service().call<&C::_pingServiceForIdentifier>(std::string("com.quillon.unknown"), [&](Value v) { pings.push_back(v); });
    drain();
    // Both completions have to run, the one for the unknown identifier too. Its answer is a null
    // value, not silence, so a caller is never left waiting.
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_EQ(pings[0].getString("class"), "CommandSucceeded");
    EXPECT_TRUE(pings[1].isNull());
    cc.queue()->sync([&] { cc._serviceManager()->removeService(answering); });
}

TEST_F(ClientConnectionTest, LargeDataComesBackAndAGenericCommandMustBeClientBound) {
    std::string text;
    q::Bytes back;
    // The data has to come back byte for byte along with a fixed text. The lambda writes to locals
    // by reference, so the drain has to happen before this function ends.
    service().call<&C::_sendLargeData>(q::Bytes(70000, 0x5a), [&](std::string t, q::Bytes d) {
        text = t;
        back = d;
    });
    // A request of the server's side is no command a client may hand in.
    auto start = vco::VCOStartRequest::create();
    std::optional<Value> error;
    service().call<&C::performGenericAceCommand>(start->dictionary(), false, [&](Value, Value e) { error = e; });
    drain();
    EXPECT_EQ(text, "Large Data Returned to sender");
    EXPECT_EQ(back, q::Bytes(70000, 0x5a));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->getString("domain"), vco::VCOAceObjectErrorDomain);
    EXPECT_TRUE(logged("Refusing a generic ACE command"));
}

// Calls the daemon's object directly, as the command centre would, and watches both directions:
// the command arrives at the client as a dictionary, and the client's dictionary comes back as an
// object handed to the completion.
TEST_F(ClientConnectionTest, CommandsReachTheClientAndItsAnswerComesBackOnce) {
    auto answer = vco::VCOCommandSucceeded::create();
    answer->setRefId("CMD-1");
    recorder_->answer = answer->dictionary();
    auto command = vco::VCOUISayIt::create();
    command->setAceId("CMD-1");
    std::vector<std::string> replies;
    connection_->vldRequestDidReceiveCommand(command, [&](vco::AceObjectPtr r, std::optional<Error> e) {
        replies.push_back(r ? r->className() + " " + r->refId().value_or("") : std::string(e ? "error" : "nothing"));
    });
    connection_->vldRequestDidFailWithError(Error(af::kAFAssistantErrorDomain, 5, "failed"), std::string("StartRequest"));
    drain();
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"command UISayIt", "failed 5 StartRequest"}));
    // A single entry shows that the completion ran once. className() carries the VCO prefix,
    // whereas the class key of a dictionary does not, which is why the client saw plain "UISayIt"
    // above.
    EXPECT_EQ(replies, std::vector<std::string>{"VCOCommandSucceeded CMD-1"});
    EXPECT_TRUE(logged("Sending request failed"));
    EXPECT_TRUE(connection_->vldTextToSpeechIsMuted());
}

// With the client gone, calls on the daemon's object must still run their completions, since the
// command centre waits on them. A URL open answers false, a command answers with no object, and
// nothing reaches the recorder.
TEST_F(ClientConnectionTest, AGoneClientGetsNothingAndCompletionsAnswerNo) {
    client_->invalidate();
    client_.reset();
    drain();
    EXPECT_FALSE(connection_->isConnected());
    std::optional<int64_t> code;
    // The missing delegate is reported before the call returns: code is checked with no drain in
    // between. The returned pointer is null and the handler gets code 12.
    EXPECT_FALSE(connection_->_serviceDelegateWithErrorHandler([&](const Error& e) { code = e.code(); }));
    EXPECT_EQ(code, 12);
    std::optional<bool> opened;
    connection_->vldRequestRequestedOpenURL("https://lorvik.example/forecast", [&](bool ok) { opened = ok; });
    std::vector<std::string> replies;
    connection_->vldRequestDidReceiveCommand(vco::VCOUISayIt::create(), [&](vco::AceObjectPtr r, std::optional<Error>) {
        replies.push_back(r ? "answer" : "nothing");
    });
    drain();
    EXPECT_EQ(opened, false);
    EXPECT_EQ(replies, std::vector<std::string>{"nothing"});
    EXPECT_TRUE(recorder_->events.empty());
}

TEST_F(ClientConnectionTest, TheLevelMeterIsSharedMemoryWrittenInOneStoreAndDroppedAtTheEnd) {
    // Before any recording an update writes nothing.
    connection_->vldSpeechRecordingDidUpdateAveragePower(-20.0f, -3.0f);
    EXPECT_FALSE(connection_->hasLevelsSharedMemory());

    // The options are kept for the length of the recording. The flag set here makes the end of the
    // recording give up the audio session, which is checked at the bottom through the speech
    // manager's count.
    auto options = af::AFSpeechRequestOptions::initWithActivationEvent(af::kAFSpeechEventButton);
    options.releaseAudioSessionOnRecordingCompletion = true;
    service().call<&C::startSpeechRequestWithOptions>(af::AFSpeechRequestOptionsToPlist(options));
    // The capture the request started tells the client that recording begins.
    drain();
    ASSERT_TRUE(recorder_->levels);
    ASSERT_TRUE(connection_->hasLevelsSharedMemory());
    connection_->vldSpeechRecordingDidUpdateAveragePower(-20.5f, -3.25f);
    drain();

    // The client maps what it received and reads both levels.
    void* mapped = ::mmap(nullptr, 8, PROT_READ, MAP_SHARED, recorder_->levels->fdValue(), 0);
    ASSERT_NE(mapped, MAP_FAILED);
    // The 8 bytes are two floats side by side: the first argument of the update at offset 0, the
    // second at offset 4. They are copied out before the mapping is removed.
    float levels[2];
    std::memcpy(levels, mapped, 8);
    ::munmap(mapped, 8);
    EXPECT_FLOAT_EQ(levels[0], -20.5f);
    EXPECT_FLOAT_EQ(levels[1], -3.25f);

    auto& cc = VLDCommandCenter::sharedCommandCenter();
    // Reads the speech manager's count on the command centre's queue. It is compared before and
    // after the recording's end, so sessions ended earlier do not matter.
    auto endSessions = [&] {
        size_t n = 0;
        cc.queue()->sync([&] { n = cc._speechManager()->endSessionIfIdleCount(); });
        return n;
    };
    const size_t endedBefore = endSessions();
    connection_->vldSpeechRecordingDidEndWithSessionUUID(std::string("SESSION-1"));
    drain();
    EXPECT_FALSE(connection_->hasLevelsSharedMemory());
    // The kept options gave the audio session up with the recording.
    EXPECT_EQ(endSessions(), endedBefore + 1);
    // The update in between adds no event: levels travel through the shared memory, and the client
    // is called just for the start and the end.
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"levels", "end"}));
}

TEST_F(ClientConnectionTest, AServerForcedSpokenOutputWatchesTheRingerUntilItChanges) {
    connection_->vldServerRequestsTTSStateUnmuted(true);
    drain();
    EXPECT_TRUE(connection_->serverIsForcingTTS());
    // A token of -1 means that no ringer watch is registered. Forcing spoken output registers one,
    // and the first ringer change both ends the forcing and gives the token back.
    EXPECT_NE(connection_->ringerStateToken(), -1);
    kestros::notify::notify_post("com.quillon.leapdeck.ringerstate");
    drain();
    EXPECT_FALSE(connection_->serverIsForcingTTS());
    EXPECT_EQ(connection_->ringerStateToken(), -1);
    // Spoken output always counts as muted here: no change ever reaches the client.
    connection_->vldShouldSpeakStateDidChange(true);
    drain();
    EXPECT_FALSE(connection_->combinedShouldSpeakState());
    EXPECT_TRUE(recorder_->events.empty());
}

TEST_F(ClientConnectionTest, APendingSpeechRequestIsContinuedExactlyOnce) {
    // The command centre's continuation logs each time it runs.
    auto continued = [&] {
        size_t n = 0;
        for (const auto& m : logs().messages())
            if (m.find("Pending speech request continued") != std::string::npos) ++n;
        return n;
    };
    // Starts a pending request and returns the endpoint over which another process may continue
    // it. A null return would mean that the connection refused.
    auto start = [&] {
        q::ObjectPtr endpoint;
        connection_->startRecordingForPendingSpeechRequestWithOptions(Value(), [&](q::ObjectPtr e) { endpoint = e; });
        drain();
        return endpoint;
    };
    logs().clear();
    ASSERT_TRUE(start());
    EXPECT_TRUE(connection_->hasPendingSpeechRequest());
    EXPECT_EQ(continued(), 0u);

    // A second start continues the first one before it takes over.
    auto second = start();
    ASSERT_TRUE(second);
    EXPECT_TRUE(logged("Shouldn't have a pending request, continuing and canceling it now."));
    // The first request was continued by the second start, so the count is 1 while the second is
    // still pending. Continuing that one over its endpoint makes 2, and the cancel and the
    // disconnect afterwards must leave it at 2.
    EXPECT_EQ(continued(), 1u);

    // Another process continues it over the endpoint.
    auto other = q::ObjectConnection::fromEndpoint(second);
    other->setRemoteObjectInterface(af::AFPendingSpeechRequestServiceInterface());
    other->resume();
    other->remoteObjectProxy<af::AFPendingSpeechRequestService>()
        .call<&af::AFPendingSpeechRequestService::continuePendingSpeechRequest>();
    drain();
    EXPECT_FALSE(connection_->hasPendingSpeechRequest());
    EXPECT_EQ(continued(), 2u);
    // Cancel and disconnect afterwards find nothing left to continue.
    service().call<&C::cancelRequest>();
    drain();
    connection_->connectionDisconnected();
    drain();
    EXPECT_EQ(continued(), 2u);
    other->invalidate();
}

TEST_F(ClientConnectionTest, AClientGoneBeforeThePendingRequestIsReadyGetsNoEndpoint) {
    connection_->connectionDisconnected();
    // An optional around a pointer keeps two outcomes apart: the completion never ran, or it ran
    // and handed over a null endpoint. The second is what a disconnected client's request must
    // give.
    std::optional<q::ObjectPtr> endpoint;
    connection_->startRecordingForPendingSpeechRequestWithOptions(Value(), [&](q::ObjectPtr e) { endpoint = e; });
    drain();
    ASSERT_TRUE(endpoint);
    EXPECT_FALSE(*endpoint);
    EXPECT_FALSE(connection_->hasPendingSpeechRequest());
}

TEST_F(ClientConnectionTest, CallsReachTheCommandCenterWithTheConnectionAsDelegate) {
    auto& cc = VLDCommandCenter::sharedCommandCenter();
    // Unreadable request information is dropped before it reaches the command centre.
    service().call<&C::startRequestWithInfo>(Value::dictionary({{"text", Value::integer(int64_t(7))}}));
    drain();
    EXPECT_TRUE(logged("Dropping a request with bad request information"));
    // The text was sent as the integer 7, so the information could not be read and no request was
    // started. The command centre therefore still has no delegate.
    cc.queue()->sync([&] { EXPECT_FALSE(cc._requestDelegate()); });

    af::AFRequestInfo info;
    info.text = "how tall is Mount Keldra";
    service().call<&C::startRequestWithInfo>(af::AFRequestInfoToPlist(info));
    service().call<&C::setLockState>(true, false);
    service().call<&C::setIsIronel>(true);
    service().call<&C::willSetApplicationContextWithRefId>(std::string("CONTEXT-1"));
    drain();
    cc.queue()->sync([&] {
        // The command centre holds the connection object as its delegate base, so the pointer is
        // cast to that same base before the addresses are compared.
        EXPECT_EQ(cc._requestDelegate().get(), static_cast<VLDCommandCenterRequestDelegate*>(connection_.get()));
        EXPECT_TRUE(cc._currentRequest());
    });
    auto state = cc.clientOperationState();
    EXPECT_TRUE(state.isLocked);
    EXPECT_FALSE(state.showingLockScreen);
    EXPECT_TRUE(state.isIronel);
    EXPECT_EQ(state.applicationContextRefId, "CONTEXT-1");

    // A cancel stops the request but keeps the client as its delegate.
    service().call<&C::cancelRequest>();
    drain();
    cc.queue()->sync([&] {
        EXPECT_EQ(cc._requestDelegate().get(), static_cast<VLDCommandCenterRequestDelegate*>(connection_.get()));
        EXPECT_FALSE(cc._currentRequest());
    });
}

TEST_F(ClientConnectionTest, ABroadcastObjectThatIsNoCommandReachesClientsAsAView) {
    auto& cc = VLDCommandCenter::sharedCommandCenter();
    // The fixture's accept callback does not register the connection with the command centre, so
    // the test does it by hand, and undoes it at the end.
    cc.clientConnected(connection_);
    auto say = vco::VCOUISayIt::create();
    say->setAceId("SAY-1");
    auto token = vco::VCOSToken::create();  // an object, not a command
    service().call<&C::_broadcastCommandDictionary>(say->dictionary());
    service().call<&C::_broadcastCommandDictionary>(token->dictionary());
    service().call<&C::_broadcastCommandDictionary>(Value("not an object"));
    drain();
    // Three broadcasts give two events. UISayIt is a command and goes out unchanged, the token is
    // a plain object and arrives wrapped in UIAddViews, and the string is no object at all and is
    // dropped with a log line.
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"command UISayIt", "command UIAddViews"}));
    EXPECT_TRUE(logged("Dropping a broadcast command"));
    cc.clientDisconnected(connection_);
    drain();
}

TEST_F(ClientConnectionTest, SpeechFromAFileNeedsThePrerecordedRightAndAFileAmongTheSpeechLogs) {
    namespace fs = std::filesystem;
    auto& cc = VLDCommandCenter::sharedCommandCenter();
    const fs::path speechLogs = VLDSpeechLog::speechLogDirectory();
    fs::create_directories(speechLogs);
    const std::string inside = (speechLogs / "sample.wav").string();
    const Value entitled = Value::dictionary({{af::kDezuzuzuzAictationPrerecordedEntitlement, Value(true)}});
    struct Case {
        const char* what;
        Value entitlements;
        std::string url;
        const char* refusal;  // nullptr: the speech request starts
    };
    // The first case fails on the entitlement alone, as its file is the same one that is accepted
    // later. The next five hold the entitlement and fail on the path; the escaped one spells ".."
    // as %2e%2e, so the path has to be judged after decoding.
    const Case cases[] = {
        {"not entitled", Value::dictionary({}), "file://" + inside,
         "requires com.quillon.assistant.dictation.prerecorded entitlement to start speech from a file"},
        {"outside the speech logs", entitled, "file://" + (speechLogs.parent_path() / "secret.wav").string(),
         "not in the speech-log directory"},
        {"climbing out", entitled, "file://" + (speechLogs / ".." / "secret.wav").string(), "climbs out"},
        {"climbing out behind escapes", entitled, "file://" + speechLogs.string() + "/%2e%2e/secret.wav", "climbs out"},
        {"relative", entitled, "sample.wav", "not an absolute file path"},
        {"the directory itself", entitled, speechLogs.string(), "not a file in the speech-log directory"},
        {"a speech log by URL", entitled, "file://" + inside, nullptr},
        {"a speech log by path", entitled, inside, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Entitlements belong to the peer that connects, so each case needs a connection of its
        // own. The log is cleared after reconnecting, so that a message from an earlier case
        // cannot satisfy this one.
        reconnect(c.entitlements);
        logs().clear();
        service().call<&C::_startSpeechWithURL>(c.url, false);
        drain();
        // An empty synchronous block returns after the blocks queued before it have run, so the
        // command centre has dealt with the request when the log is read.
        cc.queue()->sync([&] {});
        EXPECT_EQ(logged("Speech request from a file"), c.refusal == nullptr);
        if (c.refusal) {
            EXPECT_TRUE(logged(c.refusal));
        }
        // Clears what an accepted case left in the shared command centre, so the next case starts
        // without a speech file delegate.
        cc.queue()->sync([&] { cc._setSpeechFileDelegate(nullptr); });
    }
}

TEST_F(ClientConnectionTest, ARequestBarrierWaitsForTheRunningRequestAndAStateUpdateSaysMuted) {
    auto& cc = VLDCommandCenter::sharedCommandCenter();
    // The held barrier may outlive this test in the command centre.
    auto barriers = std::make_shared<int>(0);
    // Any current request makes the barrier wait. This one is put in place directly, so nothing
    // but the line that sets it back to null can end it.
    cc.queue()->sync([&] { cc._setCurrentRequest(kestros::vco::VCOStartRequest::create()); });
    service().call<&C::_requestBarrierWithReply>([barriers] { ++*barriers; });
    drain();
    EXPECT_EQ(*barriers, 0);
    cc.queue()->sync([&] { cc._setCurrentRequest(nullptr); });
    drain();
    EXPECT_EQ(*barriers, 1);  // the request's end lets the held one through
    service().call<&C::_requestBarrierWithReply>([barriers] { ++*barriers; });
    drain();
    // With no request running the barrier is answered straight away, which takes the counter from
    // 1 to 2.
    EXPECT_EQ(*barriers, 2);

    std::optional<std::pair<bool, int64_t>> state;
    service().call<&C::requestStateUpdateWithReply>([&](bool speak, int64_t session) { state = {speak, session}; });
    drain();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->first);
}

TEST_F(ClientConnectionTest, ClearingAssistantInfoForgetsTheServerSideIdentifiersOfThatAccountOnly) {
    auto& preferences = VLDPreferences::sharedPreferences();
    // Two accounts are stored so that clearing "one" can be seen to leave the identifier of "two"
    // alone.
    preferences.setAccountInfo(Value::dictionary({{"Assistant Identifier", Value("ASSIST-1")}, {"Label", Value("Home")}}), "one");
    preferences.setAccountInfo(Value::dictionary({{"Assistant Identifier", Value("ASSIST-2")}}), "two");
    service().call<&C::_clearAssistantInfoForAccountIdentifier>(std::string("one"));
    drain();
    EXPECT_FALSE(VLDAccount::accountForIdentifier("one")->assistantIdentifier());
    EXPECT_EQ(VLDAccount::accountForIdentifier("two")->assistantIdentifier(), std::optional<std::string>("ASSIST-2"));

    // An identifier never stored stays unknown: clearing it saves no empty account.
    const auto before = preferences.accountIdentifiers();
    service().call<&C::_clearAssistantInfoForAccountIdentifier>(std::string("three"));
    drain();
    // Clearing must not create what it was asked to clear: the list of identifiers is the same
    // before and after, and "three" still has no stored information.
    EXPECT_EQ(preferences.accountIdentifiers(), before);
    EXPECT_FALSE(preferences.accountInfoForIdentifier("three"));
}

}  // namespace
