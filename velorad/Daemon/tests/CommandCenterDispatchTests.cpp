/*
 * Drives the shared command centre through the life of a request and checks what reaches the
 * server, the client and the services. The first fixture feeds a command in as the session would,
 * drains the queues, and reads the outcome from the commands the session holds, the client's
 * record, the log and the staged analytics. The current request, the outstanding identifiers, the
 * retry manager and the result object cache are shared state, set and read in blocks on the
 * centre's queue. Later tests feed in session errors the same way. The last fixture runs real
 * threads against a server that opens, so it polls for what was written.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFError.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"
#include "velorad/Daemon/VLDDiagnosticsManager.h"
#include "velorad/Daemon/VLDLocationManager.h"
#include "velorad/Daemon/VLDResultObjectCache.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Domains/VLDDezuzuzuzAataManager.h"
#include "velorad/Session/VLDRequestStatistics.h"
#include "velorad/Session/VLDRetryManager.h"
#include "velorad/Session/VLDSession.h"
#include "../../Session/tests/SessionTestServer.h"
#include "velorad/Speech/VLDSpeechManager.h"

namespace {

using namespace kestros;
using namespace kestros::vco;

// A client that records what the command centre tells it.
class Client : public VLDCommandCenterClient {
public:
    // Notes the class and the reference, as "UISayIt LOCAL", with "-" for a command that refers to
    // nothing. The reply is given at once, with no command and no error.
    void vldRequestDidReceiveCommand(const AceObjectPtr& command, CommandReply reply) override {
        received.push_back(command->encodedClassName() + " " + command->refId().value_or("-"));
        if (reply) reply(nullptr, std::nullopt);
    }
    void vldRequestDidFinish() override { events.push_back("finished"); }
    // Writes the code and the class of the request, as "request failed 5 VCOStartRequest", and
    // keeps the error so that a test can look at the one underneath it.
    void vldRequestDidFailWithError(const Error& e, const std::optional<std::string>& requestClass) override {
        events.push_back("request failed " + std::to_string(e.code()) + " " + requestClass.value_or("-"));
        lastFailure = e;
    }
    // Adds an event but leaves lastFailure alone, so that field holds the error of a failed
    // request and not that of a failed recognition.
    void vldSpeechRecognitionDidFail(const Error& e, const std::optional<std::string>&) override {
        events.push_back("recognition failed " + std::to_string(e.code()));
    }
    void vldAceConnectionWillRetryOnError(const Error& e) override { events.push_back("will retry " + std::to_string(e.code())); }
    void vldServerRequestsTTSStateUnmuted(bool unmuted) override { events.push_back(unmuted ? "unmuted" : "muted"); }
    void vldInvalidateCurrentTrailmark() override { ++trailmarksInvalidated; }
    // The address alone is kept, with "-" if there is none; the rest of the information is not
    // looked at.
    void vldSetTrailmarkInfo(const plist::Value&, const std::optional<std::string>& webpageURL) override {
        trailmarkURLs.push_back(webpageURL.value_or("-"));
    }
    std::vector<std::string> trailmarkURLs;
    bool vldTextToSpeechIsMuted() override { return muted; }
    std::vector<std::string> received;
    std::vector<std::string> events;
    std::optional<Error> lastFailure;
    int trailmarksInvalidated = 0;
    // Read through vldTextToSpeechIsMuted; the start of a request copies it into the command for
    // the server.
    bool muted = false;
};

// A timer-domain service whose answer each test sets.
class TimerService : public VLDService {
public:
    std::string identifier() const override { return "com.quillon.test.timer"; }
    std::vector<std::string> domains() const override { return {VCOTimerGroupIdentifier}; }
    // Names the domain itself as its one command. The tests below show that a TimerGet still
    // reaches the service under it.
    std::vector<std::string> commandsForDomain(const std::string& d) const override { return {d}; }
    // The command is noted before the reply, so a service that answers nothing is still seen to
    // have been called. Without an answer function the reply is null, and the error goes with it
    // independently; neither set means a silent service.
    void handleCommand(const AceObjectPtr& command, const std::string&, Reply reply) override {
        handled.push_back(command->encodedClassName());
        if (reply) reply(answer ? answer() : nullptr, error);
    }
    std::function<AceObjectPtr()> answer;
    std::optional<Error> error;
    std::vector<std::string> handled;
};

class CommandCenterDispatchTest : public kestros::testing::DeviceTest {
protected:
    // The device class is fixed because some answers depend on it, such as whether hand-over is
    // available.
    void SetUp() override {
        DeviceTest::SetUp();
        device::setAnswerForTests("DeviceClass", plist::Value("Phone"));
    }
    VLDCommandCenter& cc() { return VLDCommandCenter::sharedCommandCenter(); }
    // Returns after the block has run, so results captured by reference can be read on the next
    // line.
    void onQueue(const std::function<void(VLDCommandCenter&)>& block) {
        auto& center = cc();
        center.queue()->sync([&] { block(center); });
    }
    // Looks through the whole log of the test; a test with several rows has to clear the log
    // between them if a message must belong to one row.
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    // What the session holds for the server, by class ("" for all).
    std::vector<AceObjectPtr> sent(const std::string& className = "") {
        std::vector<AceObjectPtr> out;
        onQueue([&](VLDCommandCenter& c) {
            // A centre without a session has sent nothing, so the list stays empty.
            if (!c._hasSession()) return;
            for (const auto& command : c._session()->pendingCommands())
                if (className.empty() || command->encodedClassName() == className) out.push_back(command);
        });
        return out;
    }
    // A command from the server, dispatched as the session hands it over.
    void fromServer(const AceObjectPtr& command) {
        // Hands the command to the delegate method the session itself calls, then drains, so that
        // the services' answers and the replies to the server are in place when this returns.
        onQueue([&](VLDCommandCenter& c) { c.assistantSessionReceivedCommand(*c._session(), command); });
        drain();
    }
    static std::shared_ptr<VCOStartRequest> request(const std::string& aceId) {
        auto r = VCOStartRequest::create();
        r->setAceId(aceId);
        return r;
    }
    // A request current and outstanding, with the client as its delegate.
    void startRequest(const std::shared_ptr<Client>& client, const std::string& aceId) {
        // The client must be connected and the delegate in place before the request starts: the
        // start asks the client for its mute state and makes it drop its trailmark.
        onQueue([&](VLDCommandCenter& c) {
            c._clientConnected(client);
            c._replaceRequestDelegate(client);
            c._reallyHandleNewStartRequest(request(aceId));
        });
    }
    // A callback pairs a result code with the identifiers of the commands to run for that result.
    // The tests use 0 for success and -1 for a failure branch.
    static std::shared_ptr<VCOResultCallback> callback(int64_t code, std::vector<std::string> references) {
        auto cb = VCOResultCallback::create();
        cb->setCode(code);
        cb->setCommandReferences(references);
        return cb;
    }
    // Taking the staged events empties the store, so events of other types are lost with this
    // call, and a second call sees only what was staged since.
    std::vector<af::AFAnalyticsEvent> events(int64_t type) {
        std::vector<af::AFAnalyticsEvent> out;
        for (auto& e : af::AFAnalytics::sharedAnalytics().takeStagedEvents())
            if (e.type == type) out.push_back(std::move(e));
        return out;
    }
    // The session's connections start but never open: what it sends stays held.
    vld_test::ScriptedAssistantServer quietServer{false};
};

// ---- commands to the server ---------------------------------------------------------------------------

TEST_F(CommandCenterDispatchTest, ACommandWithoutIdentifierSentWithACompletionGetsOneAndItsReplyRunsTheCompletionOnce) {
    std::vector<std::string> replies;
    // Made without an identifier on purpose. The completion is filed under the command's
    // identifier, so the centre has to give it one.
    auto command = VCOSetApplicationContext::create();
    onQueue([&](VLDCommandCenter& c) {
        c._sendCommandToServerCompletion(command, [&](const AceObjectPtr& reply) {
            replies.push_back(reply ? reply->encodedClassName() : "nil");
        });
    });
    // The reply below must carry this identifier, so there is no point in going on without it.
    ASSERT_TRUE(command->aceId());
    auto reply = VCOCommandSucceeded::create();
    reply->setRefId(command->aceId());
    fromServer(reply);
    // The same reply comes a second time. The completion was removed when it first ran, so the
    // count stays at one.
    fromServer(reply);
    EXPECT_EQ(replies, (std::vector<std::string>{"CommandSucceeded"}));
}

TEST_F(CommandCenterDispatchTest, StartingARequestSendsOnlyItAsARetryableRequestCarryingTheClientsMuteState) {
    auto client = std::make_shared<Client>();
    client->muted = true;
    // Throws away events staged earlier, so that the single start event found below belongs to
    // this request.
    af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    startRequest(client, "REQ");
    auto all = sent();
    // This way of starting adds no context and no restrictions: the request is the one command
    // held.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->aceId(), "REQ");
    EXPECT_TRUE(all[0]->boolProperty("textToSpeechIsMuted"));
    EXPECT_EQ(client->trailmarksInvalidated, 1);
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_TRUE(c._hasOutstandingRequestId("REQ"));
        EXPECT_EQ(c._currentRequest()->aceId(), "REQ");
        EXPECT_EQ(c._retryManager()->originalRequestId(), "REQ");
        // The identifier for a restart is there from the beginning, ready for the first retry to
        // rename the request to.
        EXPECT_TRUE(c._retryManager()->retryRequestId());
    });
    auto started = events(64);
    ASSERT_EQ(started.size(), 1u);
    ASSERT_TRUE(started[0].context);
    EXPECT_EQ(started[0].context->getString("aceId"), "REQ");
    // The start request refers to nothing, so its event carries an identifier of its own but no
    // reference.
    EXPECT_FALSE(started[0].context->getString("refId"));
    EXPECT_TRUE(started[0].context->get("timestamp"));
}

TEST_F(CommandCenterDispatchTest, OnlyAnInternalBuildMarksARequestWithTheExperimentGroupAsTheCarryDeviceFlag) {
    auto client = std::make_shared<Client>();
    // The group is set for both rows, so the build type alone decides the outcome.
    prefs::setAppValue("ExperimentGroup", plist::Value("trekmor"), "com.quillon.da");
    for (bool internal : {false, true}) {
        SCOPED_TRACE(internal);
        device::setAnswerForTests("InternalBuild", plist::Value(internal));
        // The session holds the requests of both rows, so each gets its own identifier and is
        // looked up by it.
        const std::string id = internal ? "INTERNAL" : "RELEASE";
        startRequest(client, id);
        std::shared_ptr<AceObject> start;
        for (const auto& r : sent("StartRequest"))
            if (r->aceId() == id) start = r;
        ASSERT_TRUE(start);
        // On a release build the property is absent and not merely false, which boolProperty alone
        // could not tell apart.
        EXPECT_EQ(start->hasProperty("isCarryDevice"), internal);
        if (internal) {
            EXPECT_TRUE(start->boolProperty("isCarryDevice"));
        }
    }
    // Takes the answer away again, since it was set by hand for the second row.
    device::setAnswerForTests("InternalBuild", std::nullopt);
}

TEST_F(CommandCenterDispatchTest, NakedCommandsMarkedForRetryGoAgainBeforeTheNextRequestAndOnlyThen) {
    auto client = std::make_shared<Client>();
    auto context = VCOSetApplicationContext::create();
    // Passing true has the retry manager keep the command, so that it can be sent again along with
    // a later request.
    onQueue([&](VLDCommandCenter& c) { c._sendCommandToServer(context, true); });
    startRequest(client, "REQ1");
    EXPECT_EQ(sent("SetApplicationContext").size(), 1u);  // not marked: not replayed
    onQueue([&](VLDCommandCenter& c) {
        // The mark is what makes the next start send the kept commands again. REQ1 started without
        // it and left one context; REQ2 starts with it and brings the count to 2.
        c._retryManager()->setNeedsToRetryNakedCommands();
        c._reallyHandleNewStartRequest(request("REQ2"));
    });
    EXPECT_EQ(sent("SetApplicationContext").size(), 2u);
    EXPECT_TRUE(logged("Retrying naked commands"));
}

TEST_F(CommandCenterDispatchTest, ALocalRequestIsNeverSentButCommandsThatReferToItReachTheClient) {
    auto client = std::make_shared<Client>();
    onQueue([&](VLDCommandCenter& c) { c._clientConnected(client); });
    auto say = VCOUISayIt::create();
    say->setAceId("SAY");
    // Refers to the local request before that is even known to the centre. The request has to be
    // registered as outstanding before its commands are run, or this one would be ignored as
    // foreign.
    say->setRefId("LOCAL");
    auto local = VCOStartLocalRequest::create();
    local->setAceId("LOCAL");
    // These commands travel inside the request and are dispatched here, without the server being
    // asked.
    local->setClientBoundCommands(std::vector<AceObjectPtr>{say});
    fromServer(local);
    EXPECT_EQ(client->received, (std::vector<std::string>{"UISayIt LOCAL"}));
    EXPECT_EQ(client->trailmarksInvalidated, 1);
    onQueue([&](VLDCommandCenter& c) {
        // The request counts as outstanding although it did not go to the server, because commands
        // that refer to it are checked against the same list.
        EXPECT_TRUE(c._hasOutstandingRequestId("LOCAL"));
        EXPECT_EQ(c._currentRequest()->aceId(), "LOCAL");
        EXPECT_NE(c._requestEffectiveStartTime(), 0);
    });
    // Its command-succeeded answer is needless and stays home too.
    EXPECT_TRUE(sent().empty());

    // A later command about it is taken, not ignored.
    auto later = VCOUISayIt::create();
    later->setRefId("LOCAL");
    fromServer(later);
    EXPECT_EQ(client->received.size(), 2u);
    EXPECT_TRUE(sent("CommandIgnored").empty());
}

TEST_F(CommandCenterDispatchTest, TheRestrictionsGoOncePerConnectionAndTheLocationAgainAfterAReset) {
    onQueue([&](VLDCommandCenter& c) {
        c._sendRestrictionsInPreparationForRequest();
        // A second call on the same connection adds nothing: the centre remembers that the
        // restrictions have gone out.
        c._sendRestrictionsInPreparationForRequest();
        // Set to false by hand, so that the check after the reset shows that the reset turned it
        // on again.
        c._locationManager()->setNeedsToSendLocation(false);
    });
    EXPECT_EQ(sent("SetRestrictions").size(), 1u);
    onQueue([&](VLDCommandCenter& c) {
        // A new connection knows nothing of what the old one was told, so both the restrictions
        // and the location become due again. The two calls below then add one command, for 2 in
        // total.
        c.assistantSessionConnectionDidReset(*c._session());
        EXPECT_TRUE(c._locationManager()->needsToSendLocation());
        c._sendRestrictionsInPreparationForRequest();
        c._sendRestrictionsInPreparationForRequest();
    });
    EXPECT_EQ(sent("SetRestrictions").size(), 2u);
}

TEST_F(CommandCenterDispatchTest, ARequestOriginTakesTheSpeechStartsIdentifierOnlyWhileARequestIsCurrent) {
    struct Case {
        bool request;
        bool speech;
        const char* refId;
    };
    // Four combinations, of which just the last takes the identifier of the speech start. A
    // leftover speech command without a current request must not change the origin's own
    // reference.
    const Case cases[] = {{false, false, "OWN"}, {false, true, "OWN"}, {true, false, "OWN"}, {true, true, "SPEECH"}};
    for (const auto& k : cases) {
        auto origin = VCOSetRequestOrigin::create();
        origin->setRefId("OWN");
        onQueue([&](VLDCommandCenter& c) {
            c._setCurrentRequest(k.request ? request("REQ") : nullptr);
            auto start = VCOSStartSpeechRequest::create();
            start->setAceId("SPEECH");
            // Passing null clears what the row before may have left, since the centre outlives the
            // loop.
            c._setStartSpeechCommand(k.speech ? start : nullptr);
            c.locationManagerWantsToSetRequestOrigin(*c._locationManager(), origin);
        });
        EXPECT_EQ(origin->refId(), k.refId) << k.request << k.speech;
    }
    // The origin is sent in all four cases; the conditions decide what it refers to and not
    // whether it goes out.
    EXPECT_EQ(sent("SetRequestOrigin").size(), 4u);
}

TEST_F(CommandCenterDispatchTest, FailureRollbackAndCancelSpeechAnswersReferToTheirCommand) {
    auto command = VCOUISayIt::create();
    command->setAceId("CMD");
    af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    onQueue([&](VLDCommandCenter& c) {
        // An error supplies both the code and the text of the failure; the call with a reason
        // below supplies the text alone.
        c._sendCommandFailedForCommandError(command, Error("SomeDomain", 42, "went wrong"));
        c._sendCommandFailedForCommandReason(command, "no reason");
        c._retryManager()->beginRetryableRequest(request("REQ"));
        // The rollback is given another object with the identifier REQ, so the retry manager must
        // match by identifier and not by pointer to end the retry.
        c._sendRollbackCommandForCommand(request("REQ"));
        EXPECT_FALSE(c._retryManager()->hasOutstandingRequest());
        c._sendCancelSpeechForCommand(command);
    });
    auto failures = sent("CommandFailed");
    ASSERT_EQ(failures.size(), 2u);
    auto first = VCOCast<VCOCommandFailed>(failures[0]);
    EXPECT_EQ(first->refId(), "CMD");
    EXPECT_EQ(first->errorCode(), 42);
    EXPECT_EQ(first->reason(), "went wrong");
    EXPECT_EQ(VCOCast<VCOCommandFailed>(failures[1])->reason(), "no reason");
    auto rollbacks = sent("RollbackRequest");
    ASSERT_EQ(rollbacks.size(), 1u);
    EXPECT_EQ(VCOCast<VCORollbackRequest>(rollbacks[0])->requestId(), "REQ");
    auto cancels = sent("SCancelSpeech");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]->refId(), "CMD");
    // Cancelling also stages an analytics event that names the cancelled command, next to the
    // command for the server.
    auto cancelled = events(63);
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].context->getString("refId"), "CMD");
    // None of these wakes the session.
    onQueue([&](VLDCommandCenter& c) { EXPECT_EQ(c._session()->state(), VLDSession::State::initial); });
}

TEST_F(CommandCenterDispatchTest, CancellingTheSpeechOfTheRetriedRequestEndsItsRetryAndAnothersDoesNot) {
    // Stands for a command that has nothing to do with the request under retry.
    auto other = VCOUISayIt::create();
    other->setAceId("CMD");
    auto speech = VCOSStartSpeechRequest::create();
    speech->setAceId("SPEECH");
    onQueue([&](VLDCommandCenter& c) {
        c._retryManager()->beginRetryableRequest(speech);
        // Cancelling for CMD leaves the retry of SPEECH in place; ending it would give up a
        // request that nobody cancelled.
        c._sendCancelSpeechForCommand(other);
        EXPECT_TRUE(c._retryManager()->hasOutstandingRequest());
        c._sendCancelSpeechForCommand(speech);
        EXPECT_FALSE(c._retryManager()->hasOutstandingRequest());
    });
    auto cancels = sent("SCancelSpeech");
    // Both cancels go to the server; the match decides about the retry and not about the sending.
    ASSERT_EQ(cancels.size(), 2u);
    EXPECT_EQ(cancels[1]->refId(), "SPEECH");
}

// ---- dispatch -----------------------------------------------------------------------------------------------

TEST_F(CommandCenterDispatchTest, AForeignCommandIsNotDispatchedAndTheServerHearsOfItUnlessNoResponseIsNeeded) {
    struct Case {
        bool requiresResponse;
        bool sentWithCompletion;
        bool ignoredSent;
        bool loggedUnknown;
    };
    // In the first row the server wants no response and hears nothing. In the second it is told
    // that the command was ignored. In the third the reference is known through a waiting
    // completion, so nothing is logged as unknown, yet the server is still told.
    const Case cases[] = {{false, false, false, true}, {true, false, true, true}, {true, true, true, false}};
    for (const auto& k : cases) {
        // Cleared for each row, since a message from the first row would otherwise satisfy the
        // search in the third.
        logs().clear();
        auto client = std::make_shared<Client>();
        onQueue([&](VLDCommandCenter& c) { c._clientConnected(client); });
        int completions = 0;
        if (k.sentWithCompletion) {
            // Sending this registers a completion under ASKED without making ASKED an outstanding
            // request.
            auto get = VCOGetSupportedLocales::create();
            get->setAceId("ASKED");
            onQueue([&](VLDCommandCenter& c) { c._sendCommandToServerCompletion(get, [&](const AceObjectPtr&) { ++completions; }); });
        }
        auto before = sent("CommandIgnored").size();
        auto foreign = VCOSetSupportedLocales::create();
        foreign->setAceId("F1");
        // NOBODY matches neither a request nor a completion; ASKED matches the completion alone.
        foreign->setRefId(k.sentWithCompletion ? "ASKED" : "NOBODY");
        foreign->setRequiresResponse(k.requiresResponse);
        fromServer(foreign);
        EXPECT_TRUE(client->received.empty());
        auto ignored = sent("CommandIgnored");
        // The held commands pile up over the rows, so the difference from the count taken before
        // is compared.
        EXPECT_EQ(ignored.size() - before, k.ignoredSent ? 1u : 0u);
        if (k.ignoredSent) {
            EXPECT_EQ(ignored.back()->refId(), "F1");
        }
        EXPECT_EQ(logged("Ignoring command with unknown refId"), k.loggedUnknown);
        // The completion runs even though the command is not dispatched any further, so whoever
        // asked gets its answer.
        EXPECT_EQ(completions, k.sentWithCompletion ? 1 : 0);
    }
}

TEST_F(CommandCenterDispatchTest, AServicesAnswerBecomesTheReplyToTheServer) {
    struct Case {
        const char* what;
        bool requiresResponse;
        std::function<AceObjectPtr()> answer;
        std::optional<Error> error;
        const char* sentClass;  // nullptr: nothing sent
        const char* reason;
    };
    // An error wins over everything and carries its own text. Silence is a failure only if a
    // response is required, and a plain success is dropped unless one is. Any other answer, such
    // as the request origin in the last row, is sent even without that wish.
    const Case cases[] = {
        {"error", false, nullptr, Error("TimerDomain", 7, "no timer"), "CommandFailed", "no timer"},
        {"silent, response needed", true, nullptr, std::nullopt, "CommandFailed", "bad response"},
        {"silent, none needed", false, nullptr, std::nullopt, nullptr, nullptr},
        {"needless success", false, [] { return AceObjectPtr(VCOCommandSucceeded::create()); }, std::nullopt, nullptr, nullptr},
        {"wanted success", true, [] { return AceObjectPtr(VCOCommandSucceeded::create()); }, std::nullopt, "CommandSucceeded",
         nullptr},
        {"answer", false, [] { return AceObjectPtr(VCOSetRequestOrigin::create()); }, std::nullopt, "SetRequestOrigin", nullptr},
    };
    auto service = std::make_shared<TimerService>();
    onQueue([&](VLDCommandCenter& c) { c._serviceManager()->addService(service); });
    for (const auto& k : cases) {
        service->answer = k.answer;
        service->error = k.error;
        // Rows that send nothing are recognised by an unchanged count, so it is taken anew each
        // time.
        auto before = sent().size();
        auto command = VCOTimerGet::create();
        command->setAceId(std::string("T-") + k.what);
        command->setRequiresResponse(k.requiresResponse);
        fromServer(command);
        auto all = sent();
        if (!k.sentClass) {
            EXPECT_EQ(all.size(), before) << k.what;
            continue;
        }
        ASSERT_EQ(all.size(), before + 1) << k.what;
        EXPECT_EQ(all.back()->encodedClassName(), k.sentClass) << k.what;
        // The services' answers are created without a reference; the centre adds the identifier of
        // the command being answered.
        EXPECT_EQ(all.back()->refId(), command->aceId()) << k.what;
        if (k.reason) {
            EXPECT_EQ(all.back()->stringProperty("reason"), k.reason) << k.what;
        }
    }
    // All rows reached the service, including the two that sent nothing, so the silence was
    // decided after the call and not by skipping it.
    EXPECT_EQ(service->handled.size(), std::size(cases));
}

TEST_F(CommandCenterDispatchTest, ACommandNoServiceServesAndNoClientTakesFailsWithCode100) {
    // No timer service is added and no client is connected, so the lookup of a service and the way
    // to a client both come up empty. The server then gets a failure instead of waiting for an
    // answer.
    auto command = VCOTimerGet::create();
    command->setAceId("T1");
    fromServer(command);
    auto failures = sent("CommandFailed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]->refId(), "T1");
    EXPECT_EQ(failures[0]->integerProperty("errorCode"), 100);
    EXPECT_TRUE(logged("Couldn't find service for com.quillon.ace.timer TimerGet"));
}

TEST_F(CommandCenterDispatchTest, ALockRestrictedCommandIsRefusedWhileLockedAndRunsUnlocked) {
    auto service = std::make_shared<TimerService>();
    // An entry is the domain and the command class joined by "#", so the restriction applies to
    // this command and not to the whole domain.
    service->setLockRestrictedCommands({std::string(VCOTimerGroupIdentifier) + "#" + VCOTimerGetClassIdentifier});
    service->answer = [] { return AceObjectPtr(VCOCommandSucceeded::create()); };
    onQueue([&](VLDCommandCenter& c) { c._serviceManager()->addService(service); });
    cc().setLockState(true, true);
    auto command = VCOTimerGet::create();
    command->setAceId("L1");
    fromServer(command);
    auto failures = sent("CommandFailed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]->refId(), "L1");
    EXPECT_EQ(failures[0]->integerProperty("errorCode"), 104);
    // The refusal comes before the service is called; one that ran first and was refused
    // afterwards would already have acted.
    EXPECT_TRUE(service->handled.empty());
    EXPECT_TRUE(logged("Refusing restricted command com.quillon.ace.timer TimerGet while the device is locked"));

    cc().setLockState(false, true);
    // A new command with its own identifier, as the refused one is not kept for later.
    auto again = VCOTimerGet::create();
    again->setAceId("L2");
    fromServer(again);
    EXPECT_EQ(service->handled, std::vector<std::string>{"TimerGet"});
}

TEST_F(CommandCenterDispatchTest, AnOutOfBandCommandReachesItsServiceFromAnyThreadWithoutAReplyToTheServer) {
    auto service = std::make_shared<TimerService>();
    service->answer = [] { return AceObjectPtr(VCOCommandSucceeded::create()); };
    onQueue([&](VLDCommandCenter& c) { c._serviceManager()->addService(service); });
    std::vector<std::string> answers;
    // Called straight from the test's thread and not from a block on the centre's queue; the
    // method itself has to get to the right one.
    cc()._sendServiceCommand(VCOTimerGet::create(), [&](AceObjectPtr reply, std::optional<Error> error) {
        answers.push_back(reply ? reply->encodedClassName() : "nil");
        EXPECT_FALSE(error);
    });
    // No service for phone calls was added. The failure with code 100 goes to this reply and not
    // to the server, as the command did not come from there.
    cc()._sendServiceCommand(VCOPhoneCall::create(), [&](AceObjectPtr reply, std::optional<Error> error) {
        answers.push_back((reply ? "reply " : "nil ") + std::to_string(error ? error->code() : 0));
    });
    drain();
    EXPECT_EQ(answers, (std::vector<std::string>{"CommandSucceeded", "nil 100"}));
    EXPECT_TRUE(sent().empty());
}

TEST_F(CommandCenterDispatchTest, ARequestCompletedWithCallbacksEndsTheRequestThroughItsStoredCopy) {
    auto client = std::make_shared<Client>();
    startRequest(client, "REQ");
    auto completed = VCORequestCompleted::create();
    // The callback names RC, the very command that carries it. It can be found only if the centre
    // stores the command among the request's result objects before running the callbacks.
    completed->setAceId("RC");
    completed->setRefId("REQ");
    completed->setCallbacks(std::vector<std::shared_ptr<VCOResultCallback>>{callback(0, {"RC"})});
    fromServer(completed);
    // The client hears of the end once, though the command is met twice: when it arrives and again
    // through its callback.
    EXPECT_EQ(client->events, (std::vector<std::string>{"finished"}));
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_FALSE(c._currentRequest());
        // The finished request moves over to the last request, while its outstanding identifier,
        // its retry and its stored objects are cleared.
        EXPECT_EQ(c._lastRequest()->aceId(), "REQ");
        EXPECT_FALSE(c._hasOutstandingRequestId("REQ"));
        EXPECT_FALSE(c._retryManager()->hasOutstandingRequest());
        EXPECT_FALSE(c._resultObjectCache()->hasResultObjectsForRequestId("REQ"));
    });
}

TEST_F(CommandCenterDispatchTest, ARequestCompletedWaitingForResultObjectsKeepsTheRequestAndAskingTwiceFailsIt) {
    auto client = std::make_shared<Client>();
    startRequest(client, "REQ");
    auto completed = VCORequestCompleted::create();
    completed->setAceId("RC");
    completed->setRefId("REQ");
    // A failure branch too, whose object is at hand: the success must never run it.
    onQueue([&](VLDCommandCenter& c) {
        // Puts the object of the failure branch into the cache for REQ, so that it could run if
        // the wrong branch were picked.
        auto add = VCOAddResultObjects::create();
        add->setRefId("REQ");
        auto onFailure = VCOUISayIt::create();
        onFailure->setAceId("ON-FAILURE");
        add->setObjects(std::vector<AceObjectPtr>{onFailure});
        c._resultObjectCache()->addResultObjects(*add);
    });
    completed->setCallbacks(
        std::vector<std::shared_ptr<VCOResultCallback>>{callback(0, {"OBJ"}), callback(-1, {"ON-FAILURE"})});
    fromServer(completed);
    EXPECT_TRUE(client->received.empty());
    // With an object still to come the request is not finished, so it stays current.
    onQueue([&](VLDCommandCenter& c) { EXPECT_EQ(c._currentRequest()->aceId(), "REQ"); });
    auto gets = sent("GetResultObjects");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0]->refId(), "REQ");
    // Asks for OBJ alone: the failure branch plays no part after a success, and its object is
    // present anyway.
    EXPECT_EQ(VCOCast<VCOGetResultObjects>(gets[0])->objectIdentifiers(), (std::vector<std::string>{"OBJ"}));
    EXPECT_TRUE(client->events.empty());

    // The server answers without the object: the same identifiers are missing again.
    auto answer = VCOAddResultObjects::create();
    // The answer refers to the fetch and not to the request, which is how it finds the completion
    // that waits for it.
    answer->setRefId(gets[0]->aceId());
    auto other = VCOUISayIt::create();
    other->setAceId("OTHER");
    answer->setObjects(std::vector<AceObjectPtr>{other});
    fromServer(answer);
    // The same object is missing after the answer, so asking again could go on for ever. No second
    // fetch goes out and the request fails instead.
    EXPECT_EQ(sent("GetResultObjects").size(), 1u);
    EXPECT_EQ(client->events, (std::vector<std::string>{"request failed 5 VCOStartRequest"}));
    onQueue([&](VLDCommandCenter& c) { EXPECT_FALSE(c._currentRequest()); });
}

TEST_F(CommandCenterDispatchTest, AFailedFetchOfResultObjectsFailsTheRequest) {
    auto client = std::make_shared<Client>();
    startRequest(client, "REQ");
    auto completed = VCORequestCompleted::create();
    completed->setRefId("REQ");
    // OBJ is not in the cache, so the centre sends a fetch and leaves a completion waiting for its
    // answer.
    completed->setCallbacks(std::vector<std::shared_ptr<VCOResultCallback>>{callback(0, {"OBJ"})});
    fromServer(completed);
    // The session fails before the answer: every waiter gets nil.
    onQueue([&](VLDCommandCenter& c) { c._invokeAllCompletions(); });
    drain();
    // The nil answer fails the request, so the client is not left waiting for objects that will
    // not come.
    EXPECT_EQ(client->events, (std::vector<std::string>{"request failed 5 VCOStartRequest"}));
    EXPECT_TRUE(logged("Failed getting result objects, failing request"));
}

TEST_F(CommandCenterDispatchTest, ACommandFailedEndsTheRequestOrTheSpeechRequestItNames) {
    struct Case {
        const char* refId;
        std::optional<int64_t> errorCode;
        std::vector<std::string> events;
    };
    // A failure that names neither request tells the client nothing. For a speech request the
    // recognition fails first and the request after it. The dictation-not-ready code from the
    // server becomes 6, and a failure without a code becomes 5.
    const Case cases[] = {
        {"REQ", std::nullopt, {"request failed 5 VCOStartRequest"}},
        {"ELSE", std::nullopt, {}},
        {"SPEECH", VCOSDictationNotReadyErrorCode, {"recognition failed 6", "request failed 6 VCOSStartSpeechRequest"}},
        {"SPEECH", std::nullopt, {"recognition failed 5", "request failed 5 VCOSStartSpeechRequest"}},
    };
    for (const auto& k : cases) {
        auto client = std::make_shared<Client>();
        onQueue([&](VLDCommandCenter& c) {
            c._clientConnected(client);
            c._replaceRequestDelegate(client);
            // The speech delegate is a role apart from the request delegate. The client takes
            // both, which is why the speech rows show two events.
            c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(client, false, nullptr);
            std::string id = k.refId;
            if (id == "SPEECH") {
                auto start = VCOSStartSpeechRequest::create();
                start->setAceId("SPEECH");
                c._setStartSpeechCommand(start);
                c._setCurrentRequest(start);
            } else {
                c._setCurrentRequest(request("REQ"));
            }
            // Makes the identifier known, so that the failure is handled as an answer and not
            // ignored as a foreign command.
            c._addOutstandingRequestId(id);
        });
        auto failed = VCOCommandFailed::create();
        failed->setRefId(k.refId);
        failed->setReason("server said no");
        // May be empty. The error underneath the client's error then has the code 0, as
        // value_or(0) expects below.
        failed->setErrorCode(k.errorCode);
        fromServer(failed);
        EXPECT_EQ(client->events, k.events) << k.refId;
        if (!k.events.empty()) {
            // The server's code reaches the client under the assistant error, with the reason on top.
            ASSERT_TRUE(client->lastFailure) << k.refId;
            ASSERT_TRUE(client->lastFailure->underlying()) << k.refId;
            EXPECT_TRUE(client->lastFailure->underlying()->is(af::AFVeloraAceErrorDomain, k.errorCode.value_or(0)))
                << k.refId << " " << client->lastFailure->underlying()->description();
            if (!k.errorCode) {
                EXPECT_EQ(client->lastFailure->localizedDescription(), "server said no") << k.refId;
            }
        }
        onQueue([&](VLDCommandCenter& c) {
            // Holds for all rows, so the identifier ELSE is forgotten too, although its failure
            // was not reported to the client.
            EXPECT_FALSE(c._hasOutstandingRequestId(std::string(k.refId)));
            // The centre is shared by the rows; a speech command or delegate left over would
            // change what the next row sees.
            c._setStartSpeechCommand(nullptr);
            c._replaceRequestDelegate(nullptr);
        });
    }
}

TEST_F(CommandCenterDispatchTest, ARequestCompletedForASpeechRequestWithoutRecognitionFailsItOncePendingUpdatesFinish) {
    auto client = std::make_shared<Client>();
    dispatch::Group pending;
    // One open entry stands for a recognition update that is still being handled.
    pending.enter();
    onQueue([&](VLDCommandCenter& c) {
        c._clientConnected(client);
        c._replaceRequestDelegate(client);
        c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(client, false, nullptr);
        auto start = VCOSStartSpeechRequest::create();
        start->setAceId("SPEECH");
        c._setStartSpeechCommand(start);
        c._setCurrentRequest(start);
        c._addOutstandingRequestId("SPEECH");
        c._setSpeechRecognitionGroup(pending);
    });
    auto completed = VCORequestCompleted::create();
    completed->setRefId("SPEECH");
    fromServer(completed);
    // The request is reported as finished at once, but the recognition failure is held back: the
    // pending update might still bring the recognised speech.
    EXPECT_EQ(client->events, (std::vector<std::string>{"finished"}));
    // With the last entry gone the group is empty, and what waits for it is run by the drain.
    pending.leave();
    drain();
    EXPECT_EQ(client->events, (std::vector<std::string>{"finished", "recognition failed 5"}));
    EXPECT_TRUE(logged("Failing speech request on request completed since we never got a speech recognized"));
}

TEST_F(CommandCenterDispatchTest, ACommandIgnoredForgetsTheRequestItNames) {
    onQueue([&](VLDCommandCenter& c) {
        // The identifier is entered in two places, the outstanding list and the retry manager, and
        // both have to let go of it.
        c._addOutstandingRequestId("REQ");
        c._retryManager()->beginRetryableRequest(request("REQ"));
    });
    auto ignored = VCOCommandIgnored::create();
    ignored->setRefId("REQ");
    fromServer(ignored);
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_FALSE(c._hasOutstandingRequestId("REQ"));
        EXPECT_FALSE(c._retryManager()->hasOutstandingRequest());
    });
    EXPECT_TRUE(logged("CommandIgnored for refId REQ"));
}

TEST_F(CommandCenterDispatchTest, SendCommandsStartsItsRequestsAndSendsTheRestThenSucceeds) {
    auto client = std::make_shared<Client>();
    onQueue([&](VLDCommandCenter& c) {
        c._clientConnected(client);
        c._replaceRequestDelegate(client);
    });
    auto send = VCOSendCommands::create();
    send->setAceId("SEND");
    // The success at the end is sent because of this; without it a plain success would be dropped
    // as needless.
    send->setRequiresResponse(true);
    auto context = VCOSetApplicationContext::create();
    // One of the inner commands is a request and has to go through the start of a request, so that
    // it becomes current. The other is simply sent.
    send->setCommands(std::vector<AceObjectPtr>{request("INNER"), context});
    fromServer(send);
    onQueue([&](VLDCommandCenter& c) { EXPECT_EQ(c._currentRequest()->aceId(), "INNER"); });
    EXPECT_EQ(sent("StartRequest").size(), 1u);
    EXPECT_EQ(sent("SetApplicationContext").size(), 1u);
    auto succeeded = sent("CommandSucceeded");
    // One success for the outer command, not one for each inner one.
    ASSERT_EQ(succeeded.size(), 1u);
    EXPECT_EQ(succeeded[0]->refId(), "SEND");
}

TEST_F(CommandCenterDispatchTest, TheServersHoldToTalkThresholdIsStoredInSecondsUnlessTheUserIgnoresIt) {
    auto& preferences = af::RIVevodazuvud::sharedPreferences();
    for (bool ignore : {false, true}) {
        // Cleared for each row, so that the second row shows the server's value was not stored and
        // not that an old one survived.
        preferences.setManualEndpointingThreshold(std::nullopt);
        preferences.setIgnoreServerManualEndpointingThreshold(ignore);
        auto data = VCOSetClientData::create();
        data->setHoldToTalkThresholdInMilliseconds(750);
        fromServer(data);
        // 750 milliseconds are stored as 750 / 1000 = 0.75 seconds. With the server's value
        // ignored, the threshold stays unset.
        EXPECT_EQ(preferences.manualEndpointingThreshold(), ignore ? std::nullopt : std::optional<double>(0.75));
    }
    EXPECT_TRUE(logged("ignoring server configured HTT threshold"));
}

TEST_F(CommandCenterDispatchTest, HandOverIsAvailableOnTheWristOnlyWhenThePhoneAllowsItToo) {
    struct Case {
        const char* deviceClass;
        bool managedAllows;
        bool peerAllows;
        int64_t code;
    };
    // On a phone the device's own policy decides and the peer's answer does not count. On a watch
    // both have to allow it, so either one alone gives unavailable.
    const Case cases[] = {
        {"Phone", true, false, VCORelavoAvailableErrorCode},
        {"Phone", false, true, VCORelavoUnavailableErrorCode},
        {"Watch", true, true, VCORelavoAvailableErrorCode},
        {"Watch", true, false, VCORelavoUnavailableErrorCode},
        {"Watch", false, true, VCORelavoUnavailableErrorCode},
    };
    size_t answered = 0;
    for (const auto& k : cases) {
        device::setAnswerForTests("DeviceClass", plist::Value(k.deviceClass));
        ASSERT_TRUE(prefs::mdm::setEffectiveBoolValue(prefs::mdm::kAllowActivityContinuation,
                                                      k.managedAllows ? prefs::mdm::kBoolYes : prefs::mdm::kBoolNo));
        af::_RIVevodazuvudSetActivityContinuationAllowedOnPeer(k.peerAllows);
        auto check = VCORelavoAvailabilityCheck::create();
        check->setAceId("CHECK");
        fromServer(check);
        auto answers = sent("CommandFailed");
        // The answer is a CommandFailed in both cases, and the error code tells available from
        // unavailable. One more is expected after each row.
        ASSERT_EQ(answers.size(), ++answered);
        EXPECT_EQ(answers.back()->integerProperty("errorCode"), k.code)
            << k.deviceClass << " managed " << k.managedAllows << " peer " << k.peerAllows;
    }
}

TEST_F(CommandCenterDispatchTest, SmallServerCommandsReachTheirTargetsAndUnknownOnesAreUnhandled) {
    auto client = std::make_shared<Client>();
    onQueue([&](VLDCommandCenter& c) {
        c._clientConnected(client);
        c._replaceRequestDelegate(client);
        // Gives the result objects below a request to be filed under, as they come without a
        // reference.
        c._setCurrentRequest(request("REQ"));
    });
    auto mute = VCOSetDeviceTTSMuteState::create();
    mute->setTextToSpeechIsMuted(true);
    fromServer(mute);
    EXPECT_EQ(client->events, (std::vector<std::string>{"muted"}));

    auto payload = VCOSetRelavoPayload::create();
    auto link = VCOURIRelavoPayload::create();
    link->setLink("https://tidewater.example/page");
    payload->setRelavoPayload(link);
    // The payload is unwrapped to its link, which is what the client receives as the trailmark's
    // address.
    fromServer(payload);
    EXPECT_EQ(client->trailmarkURLs, (std::vector<std::string>{"https://tidewater.example/page"}));

    auto add = VCOAddResultObjects::create();
    auto object = VCOUISayIt::create();
    object->setAceId("O1");
    add->setObjects(std::vector<AceObjectPtr>{object});
    fromServer(add);
    // Objects without a reference are stored for the current request, here REQ.
    onQueue([&](VLDCommandCenter& c) { EXPECT_TRUE(c._resultObjectCache()->hasResultObjectsForRequestId("REQ")); });

    auto check = VCORelavoAvailabilityCheck::create();
    check->setAceId("CHECK");
    fromServer(check);
    auto answers = sent("CommandFailed");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->refId(), "CHECK");
    EXPECT_EQ(answers[0]->integerProperty("errorCode"), VCORelavoAvailableErrorCode);
    // The policy changes between two identical checks, so the code must be worked out anew each
    // time the question comes.
    ASSERT_TRUE(prefs::mdm::setEffectiveBoolValue(prefs::mdm::kAllowActivityContinuation, prefs::mdm::kBoolNo));
    fromServer(check);
    answers = sent("CommandFailed");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1]->integerProperty("errorCode"), VCORelavoUnavailableErrorCode);

    // A class of the sync group the system service has no handler for (a made-up one, as a
    // subclass of a table class arrives) is the catch-all's.
    plist::Dictionary unknownForm;
    unknownForm.set("class", plist::Value("SyncChunkWithExtras"));
    unknownForm.set("group", plist::Value(VCOSyncGroupIdentifier));
    unknownForm.set("aceId", plist::Value("UNK"));
    auto unknown = VCOGenericCommand::initWithDictionary(std::move(unknownForm).freeze());
    ASSERT_TRUE(unknown);
    fromServer(*unknown);
    answers = sent("CommandFailed");
    // The failures add up: two from the availability checks and this one.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2]->refId(), "UNK");
    EXPECT_EQ(answers[2]->stringProperty("reason"), "Unhandled Object");

    // The domain signal has a task service of its own: it succeeds (a success the server needs no
    // word of), and is not refused.
    auto signal = VCOAceDomainSignal::create();
    signal->setAceId("SIG");
    fromServer(signal);
    EXPECT_EQ(sent("CommandFailed").size(), 3u);
    EXPECT_TRUE(logged("Dispatching command to service VeloraTaskService-com.quillon.ace.system#AceDomainSignal"));
    EXPECT_TRUE(logged("Ignoring unnecessary success command"));

    // A configuration without actions is answered with a report that holds none.
    auto latency = VCODIAGSetLatencyDiagnosticConfiguration::create();
    latency->setAceId("DIAG");
    fromServer(latency);
    EXPECT_EQ(sent("CommandFailed").size(), 3u);
    auto reports = sent("LatencyDiagnosticReport");
    // The configuration is answered by one report that refers to it, and the count of failures
    // checked above stays as it was.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]->refId(), "DIAG");
    EXPECT_TRUE(reports[0]->objectsProperty("diagnosticReports").empty());

    auto acknowledge = VCOAcknowledgeAlert::create();
    acknowledge->setAceId("ACK");
    // The acknowledgement carries no object, so there is nothing to mark, but the server has asked
    // for a response and must get its success.
    acknowledge->setRequiresResponse(true);
    fromServer(acknowledge);
    auto succeeded = sent("CommandSucceeded");
    ASSERT_EQ(succeeded.size(), 1u);
    EXPECT_EQ(succeeded[0]->refId(), "ACK");
}

// ---- session delegate --------------------------------------------------------------------------------------

TEST_F(CommandCenterDispatchTest, TheSessionsCommandsReachTheDispatch) {
    auto client = std::make_shared<Client>();
    startRequest(client, "REQ");
    auto completed = VCORequestCompleted::create();
    completed->setRefId("REQ");
    // Goes in through the session's own handler and not through the delegate method fromServer
    // uses, so it also covers the step from the session to the centre.
    onQueue([&](VLDCommandCenter& c) { c._session()->handleCommand(completed); });
    drain();
    EXPECT_EQ(client->events, (std::vector<std::string>{"finished"}));
}

TEST_F(CommandCenterDispatchTest, OnlyRetryableErrorsOfARequestWithoutDeliveredResultsAreRetried) {
    struct Case {
        const char* what;
        Error error;
        bool delegate;
        bool resultsDelivered;
        bool retried;
    };
    // One row is retried: a connection reset, with a delegate and no results delivered. The others
    // each change one thing, and that alone is enough to prevent the retry.
    const Case cases[] = {
        {"reset", Error::posix(54), true, false, true},
        {"time-out", Error::posix(60), true, false, false},
        {"not ready", Error(af::kAFAssistantErrorDomain, 6), true, false, false},
        {"no delegate", Error::posix(54), false, false, false},
        {"results delivered", Error::posix(54), true, true, false},
    };
    for (const auto& k : cases) {
        auto client = std::make_shared<Client>();
        onQueue([&](VLDCommandCenter& c) {
            c._replaceRequestDelegate(k.delegate ? client : nullptr);
            c._setCurrentRequest(request("REQ"));
            // Once results for the request are in the cache, sending it again could carry them out
            // a second time.
            if (k.resultsDelivered) {
                auto add = VCOAddResultObjects::create();
                add->setRefId("REQ");
                auto object = VCOUISayIt::create();
                object->setAceId("O1");
                add->setObjects(std::vector<AceObjectPtr>{object});
                c._resultObjectCache()->addResultObjects(*add);
            }
            EXPECT_EQ(c._shouldRetryForError(k.error), k.retried) << k.what;
            // The two answers are opposites: a failure that will be retried is not shown to the
            // user and so is not to be logged as a visible one.
            EXPECT_EQ(c.assistantSessionShouldLogVisibleRequestFailure(*c._session(), k.error), !k.retried) << k.what;
            // All rows use the identifier REQ and share the cache, so objects left here would
            // block the retry in a later row.
            c._resultObjectCache()->clearResultObjectsForRequestId("REQ");
        });
    }
}

TEST_F(CommandCenterDispatchTest, ARetryableErrorWhileTheUserSpeaksIsNotRetriedAndEndsTheCapture) {
    auto client = std::make_shared<Client>();
    onQueue([&](VLDCommandCenter& c) {
        // The speech delegate has to be in place before the capture starts, as it is the one that
        // hears of the recognition failing.
        c._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(client, false, nullptr);
        c._session()->setHasActiveRequest(true);
        c._speechManager()->startSpeechCaptureForRequestWithOptions("SESSION-1");
    });
    drain();
    // Started after the capture, so REQ is the current request when the error arrives, which is
    // why the second event names VCOStartRequest.
    startRequest(client, "REQ");
    // The test says nothing unless the capture is really running, so it stops here if it is not.
    ASSERT_TRUE(VLDSharedSpeechManager(false)->isCapturing());
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_FALSE(c._shouldRetryForError(Error::posix(54)));
        // Error 54 would be retried otherwise. While the user is speaking the request fails at
        // once and the capture is cancelled.
        c.assistantSessionReceivedError(*c._session(), Error::posix(54));
        EXPECT_FALSE(c._currentRequest());
    });
    // The capture sent its start-speech command: the speech delegate hears first that no
    // recognition will come.
    EXPECT_EQ(client->events, (std::vector<std::string>{"recognition failed 4", "request failed 4 VCOStartRequest"}));
    EXPECT_EQ(VLDSharedSpeechManager(false)->speechState(), VLDSpeechStateCanceling);
    // The flags show which condition decided: the error may be retried and the retry manager
    // agrees, but the capture stands against it.
    EXPECT_TRUE(logged("Not retrying isCapturing: 1 shouldRetry 1 retryableError 1"));
}

TEST_F(CommandCenterDispatchTest, ACommandWithCallbacksThatMayPlaceACallMakesTheCallLikelyOnce) {
    onQueue([&](VLDCommandCenter& c) {
        // The search refers to REQ; without this entry it would be ignored as foreign and its
        // callbacks would not be looked at.
        c._addOutstandingRequestId("REQ");
        auto add = VCOAddResultObjects::create();
        add->setRefId("REQ");
        // The call is not dispatched here. It lies in the cache, where the check for a likely call
        // finds it by its identifier.
        auto call = VCOPhoneCall::create();
        call->setAceId("CALL");
        add->setObjects(std::vector<AceObjectPtr>{call});
        c._resultObjectCache()->addResultObjects(*add);
    });
    auto search = VCOPhoneSearch::create();
    search->setRefId("REQ");
    // The link to the call is the identifier CALL in the success callback. The centre follows it
    // as soon as the search arrives, before it is known how the search ends.
    search->setCallbacks(std::vector<std::shared_ptr<VCOResultCallback>>{callback(0, {"CALL"})});
    fromServer(search);
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_TRUE(c._callIsLikely());
        // A likely call also puts the session into its dormant state.
        EXPECT_TRUE(c._session()->isDormant());
    });
    EXPECT_TRUE(logged("Found phone call command"));
    // The same command again leads to a short log line instead of another walk through the
    // callbacks.
    fromServer(search);
    EXPECT_TRUE(logged("Call is already likely not checking again"));
}

TEST_F(CommandCenterDispatchTest, ARetryRenamesTheRequestToItsRestartAndRepliesToTheRestartReachTheOldCompletion) {
    auto client = std::make_shared<Client>();
    startRequest(client, "REQ");
    std::vector<std::string> replies;
    std::optional<std::string> restart;
    onQueue([&](VLDCommandCenter& c) {
        // Filed under the old name before the retry. The rename has to move it along, or the reply
        // to the restart would find nobody waiting.
        c._addCompletion([&](const AceObjectPtr& r) { replies.push_back(r ? r->encodedClassName() : "nil"); }, "REQ");
        // Read before the error arrives, as this is the name the request is about to take.
        restart = c._retryManager()->retryRequestId();
        c.assistantSessionReceivedError(*c._session(), Error::posix(54));
        // The notice of a coming retry is a call of its own from the session; it produces the
        // client's "will retry 54" event.
        c.assistantSessionWillRetryOnError(*c._session(), Error::posix(54));
        // The rename reaches the current request, the outstanding list, the completions and the
        // statistics. Had one of them kept REQ, replies to the restart would be ignored or counted
        // elsewhere.
        EXPECT_EQ(c._currentRequest()->aceId(), restart);
        EXPECT_TRUE(c._hasOutstandingRequestId(restart));
        EXPECT_FALSE(c._hasOutstandingRequestId("REQ"));
        EXPECT_TRUE(c._hasCompletionForCommandId(*restart));
        EXPECT_EQ(c._requestStatistics()->requestId(), restart);
    });
    EXPECT_TRUE(logged("Retrying on session failure"));
    EXPECT_EQ(client->events, (std::vector<std::string>{"will retry 54"}));
    // Nothing of the request came back yet: the request itself goes again, under the restart's name.
    auto starts = sent("StartRequest");
    // The request as first sent and its restart, both still held because the connection does not
    // open.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1]->aceId(), restart);

    auto reply = VCOUISayIt::create();
    reply->setRefId(restart);
    fromServer(reply);
    // The completion added under REQ runs for a reply that names the restart.
    EXPECT_EQ(replies, (std::vector<std::string>{"UISayIt"}));
    EXPECT_TRUE(sent("CommandIgnored").empty());
}

TEST_F(CommandCenterDispatchTest, TheFourthRetryableErrorOfARequestFailsItAndEveryWaiter) {
    auto client = std::make_shared<Client>();
    startRequest(client, "REQ");
    auto context = VCOSetApplicationContext::create();
    std::vector<int64_t> sendResults;
    // The held context is to learn that it was not sent; this notes each result it is given, so a
    // second call would show.
    context->afAddSendCompletion([&](int64_t result, const std::optional<Error>&) { sendResults.push_back(result); });
    std::vector<std::string> replies;
    onQueue([&](VLDCommandCenter& c) {
        c._sendCommandToServer(context, true);
        // Three errors are absorbed by retries without a word to the client. The fourth finds them
        // used up.
        for (int i = 0; i < 3; ++i) c.assistantSessionReceivedError(*c._session(), Error::posix(54));
        EXPECT_TRUE(client->events.empty());
        // Added after the third error, so this waiter has nothing to do with the request itself
        // and still has to be released when it fails.
        c._addCompletion([&](const AceObjectPtr& r) { replies.push_back(r ? "reply" : "nil"); }, "WAITING");
        c.assistantSessionReceivedError(*c._session(), Error::posix(54));
        EXPECT_FALSE(c._currentRequest());
        EXPECT_FALSE(c._retryManager()->hasOutstandingRequest());
    });
    ASSERT_EQ(client->events, (std::vector<std::string>{"request failed 4 VCOStartRequest"}));
    ASSERT_TRUE(client->lastFailure->underlying());
    // The client gets the assistant error with code 4, and the connection error that caused it
    // lies underneath.
    EXPECT_TRUE(client->lastFailure->underlying()->isPosix(54));
    // A waiter is told nil and not left without an answer, and the loop of errors adds no second
    // call.
    EXPECT_EQ(replies, (std::vector<std::string>{"nil"}));
    EXPECT_EQ(sendResults, (std::vector<int64_t>{kVCOSendCompletionFailed}));
    // Here the error itself may be retried, but the retry manager has no attempt left, which gives
    // shouldRetry 0.
    EXPECT_TRUE(logged("Not retrying isCapturing: 0 shouldRetry 0 retryableError 1"));
}

TEST_F(CommandCenterDispatchTest, OnlyTheAssistantNotReadyErrorDropsTheNakedCommands) {
    struct Case {
        Error error;
        bool kept;
    };
    const Case cases[] = {{Error(af::kAFAssistantErrorDomain, 6), false}, {Error::posix(60), true}};
    for (const auto& k : cases) {
        onQueue([&](VLDCommandCenter& c) {
            // The kept commands outlive a row, so they are emptied first and the result rests on
            // the one command sent below.
            c._retryManager()->clearNakedCommands();
            c._sendCommandToServer(VCOSetApplicationContext::create(), true);
            c.assistantSessionReceivedError(*c._session(), k.error);
            // A time-out leaves the command ready to be sent again; after the not-ready error it
            // is gone.
            EXPECT_EQ(static_cast<bool>(c._retryManager()->nakedCommandsToRetry()), k.kept) << k.error.description();
        });
    }
}

TEST_F(CommandCenterDispatchTest, AForeignErrorWhileResultsAreDeliveredIsIgnoredButAnAssistantErrorFails) {
    struct Case {
        Error error;
        bool fails;
    };
    // The first error comes from the connection and the second from the assistant's own domain;
    // the domain is what makes the difference here.
    const Case cases[] = {{Error::posix(60), false}, {Error(af::kAFAssistantErrorDomain, 300), true}};
    for (const auto& k : cases) {
        auto client = std::make_shared<Client>();
        onQueue([&](VLDCommandCenter& c) {
            c._replaceRequestDelegate(client);
            c._setCurrentRequest(request("REQ"));
            auto add = VCOAddResultObjects::create();
            add->setRefId("REQ");
            auto object = VCOUISayIt::create();
            object->setAceId("O1");
            add->setObjects(std::vector<AceObjectPtr>{object});
            // Stored results for the current request mean that their callbacks can still run
            // without the connection, so its loss need not end the request.
            c._resultObjectCache()->addResultObjects(*add);
            c.assistantSessionReceivedError(*c._session(), k.error);
            // An ignored error leaves the request current, and a failure takes it away.
            EXPECT_EQ(!c._currentRequest(), k.fails);
            // The second row uses REQ again and has to start without the objects of the first.
            c._resultObjectCache()->clearResultObjectsForRequestId("REQ");
        });
        EXPECT_EQ(client->events.size(), k.fails ? 1u : 0u);
    }
    EXPECT_TRUE(logged("Ignoring session error since we're in a callback context"));
}

TEST_F(CommandCenterDispatchTest, TheSessionsQuestionsFollowTheDeviceState) {
    auto client = std::make_shared<Client>();
    onQueue([&](VLDCommandCenter& c) {
        auto& s = *c._session();
        // With no client, no speech and no restriction the answers are all negative. Each step
        // below changes one condition and looks at the answer that depends on it.
        EXPECT_FALSE(c.assistantSessionShouldRestartConnectionOnWiFi(s));
        EXPECT_FALSE(c.assistantSessionShouldAttemptRetry(s));
        EXPECT_FALSE(c.assistantSessionCommandsToRestoreStateOnNewConnection(s));
        c._clientConnected(client);
        EXPECT_TRUE(c.assistantSessionShouldRestartConnectionOnWiFi(s));
        // A speech request under way is enough for a retry to be worth attempting, even though no
        // current request is set.
        c._setStartSpeechCommand(VCOSStartSpeechRequest::create());
        EXPECT_TRUE(c.assistantSessionShouldAttemptRetry(s));
        // The server has to hear of this restriction again on a new connection, so it comes back
        // as a single command that adds it.
        c._setIronelRestriction(true);
        auto restore = c.assistantSessionCommandsToRestoreStateOnNewConnection(s);
        ASSERT_TRUE(restore);
        ASSERT_EQ(restore->size(), 1u);
        EXPECT_EQ((*restore)[0]->encodedClassName(), "UpdateRestrictions");
        EXPECT_EQ((*restore)[0]->stringsProperty("restrictionsToAdd"), (std::vector<std::string>{VCODeviceRestrictionIRONELValue}));
        c._setStartSpeechCommand(nullptr);
    });
    // During a call the connection is not to be restarted on Wi-Fi, although the client that
    // allowed it above is still connected.
    cc().vldCallStateChangedCallInProcess(true);
    drain();
    onQueue([&](VLDCommandCenter& c) { EXPECT_FALSE(c.assistantSessionShouldRestartConnectionOnWiFi(*c._session())); });
}

TEST_F(CommandCenterDispatchTest, TheSessionRenamingTheRequestMovesTheMappedIdentifierOnlyWhenItWasTheOld) {
    onQueue([&](VLDCommandCenter& c) {
        c._setCurrentRequest(request("OLD"));
        // Set by hand to the name about to be replaced, so that the first change has something to
        // move.
        c._retryManager()->setLatestMappedRequestId("OLD");
        c.assistantSessionDidChangeRequestIdFromToId(*c._session(), "OLD", "NEW");
        EXPECT_EQ(c._retryManager()->latestMappedRequestId(), "NEW");
        EXPECT_EQ(c._currentRequest()->aceId(), "NEW");
        // OTHER is not the mapped identifier, so the mapping stays at NEW and does not follow to
        // NEWER.
        c.assistantSessionDidChangeRequestIdFromToId(*c._session(), "OTHER", "NEWER");
        EXPECT_EQ(c._retryManager()->latestMappedRequestId(), "NEW");
        // The new one is outstanding even though the old one was not.
        EXPECT_TRUE(c._hasOutstandingRequestId("NEWER"));
    });
    EXPECT_TRUE(logged("Session is changing our request identifier from OLD to NEW"));
}

// ---- with the daemon's threads -----------------------------------------------------------------------

// The command centre's queue and an open server connection's queue run side by side, as in the
// daemon: what one hands to the other is no longer ordered with what it does next.
class CommandCenterThreadedRetryTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        device::setAnswerForTests("DeviceClass", plist::Value("Phone"));
    }
    // The centre's queue has a thread of its own here. The calling thread waits until the block
    // has run, so captured locals stay valid and can be read afterwards.
    void onQueue(const std::function<void(VLDCommandCenter&)>& block) {
        auto& center = VLDCommandCenter::sharedCommandCenter();
        center.queue()->sync([&] { block(center); });
    }
    // Everything the server has read, read on the queue that writes it.
    std::vector<AceObjectPtr> written() {
        // The connection is fetched on the centre's queue and the server's record is read on the
        // connection's. The two calls follow each other and are not nested, so neither queue is
        // held up while waiting for the other.
        std::shared_ptr<VLDVeloraConnection> connection;
        onQueue([&](VLDCommandCenter&) {
            if (!server.connections.empty()) connection = server.connections.back();
        });
        std::vector<AceObjectPtr> out;
        // Before the session has made a connection there is nothing to read, and the list is
        // empty.
        if (!connection) return out;
        connection->queue()->sync([&] {
            if (server.sides.empty()) return;
            // Takes in what has arrived since the last look before the list of received commands
            // is copied.
            server.last().take();
            out = server.last().received;
        });
        return out;
    }
    // Polls every 5 milliseconds for up to 10 seconds and returns as soon as there are enough.
    // When time runs out it returns what it has, so the caller must check the count.
    std::vector<AceObjectPtr> written(const std::string& className, size_t atLeast) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<AceObjectPtr> out;
        do {
            // Each round reads everything since the start again, so the list is emptied first;
            // otherwise one command would be counted several times.
            out.clear();
            for (const auto& o : written())
                if (o->encodedClassName() == className) out.push_back(o);
            if (out.size() >= atLeast) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < until);
        return out;
    }
    // Made without the false used by the other fixture: its connections open and commands are
    // really written.
    vld_test::ScriptedAssistantServer server;
};

TEST_F(CommandCenterThreadedRetryTest, ARequestRenamedByARetryWhileItsConnectionWritesItGoesOutUnderEachNameOnce) {
    // The connection opens, the session init and the assistant data go out: from here on commands
    // are written at once.
    auto client = std::make_shared<Client>();
    onQueue([&](VLDCommandCenter& c) {
        c._replaceRequestDelegate(client);
        // Sending the first command makes the session open its connection; the data update after
        // it supplies what the session waits for before it writes further commands.
        c._session()->sendCommand(VCOSetApplicationContext::create(), false);
        c._session()->dezuzuzuzAataManagerDidUpdateDezuzuzuzAata(VLDDezuzuzuzAataManager::sharedDataManager(),
                                                                 VCOSetDezuzuzuzAata::create());
    });
    // Waits until the context has been written. From here the connection is known to be open, and
    // the request below meets a running writer.
    ASSERT_EQ(written("SetApplicationContext", 1).size(), 1u);

    std::optional<std::string> restart;
    std::vector<std::string> replies;
    onQueue([&](VLDCommandCenter& c) {
        auto start = VCOStartRequest::create();
        start->setAceId("REQ");
        c._reallyHandleNewStartRequest(start);
        // Added before the error in the same block, so the rename finds this completion under REQ.
        c._addCompletion([&](const AceObjectPtr& r) { replies.push_back(r ? r->encodedClassName() : "nil"); }, "REQ");
        // The connection may not have written the request yet when the retry renames it.
        restart = c._retryManager()->retryRequestId();
        c.assistantSessionReceivedError(*c._session(), Error::posix(54));
    });
    ASSERT_TRUE(restart);
    // If both names were equal, the checks on the two written requests would prove nothing.
    ASSERT_NE(restart, "REQ");
    const auto starts = written("StartRequest", 2);
    ASSERT_EQ(starts.size(), 2u);
    // The command already handed to the connection must keep its old name, whether it was written
    // before or after the rename. Changing that same object would send the new name twice and REQ
    // not at all.
    EXPECT_EQ(starts[0]->aceId(), "REQ") << "the request as it was handed over";
    EXPECT_EQ(starts[1]->aceId(), restart) << "the request sent after the retry";
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_TRUE(c._hasOutstandingRequestId(restart));
        EXPECT_FALSE(c._hasOutstandingRequestId("REQ"));
        auto reply = VCOUISayIt::create();
        reply->setRefId(restart);
        // The reply is put in by hand on the centre's queue and names the restart, as a server's
        // answer to the second request would.
        c.assistantSessionReceivedCommand(*c._session(), reply);
    });
    // An empty block on the same queue: once it has run, the work queued there before it is done,
    // and replies can be read from the test's thread.
    onQueue([](VLDCommandCenter&) {});
    EXPECT_EQ(replies, (std::vector<std::string>{"UISayIt"})) << "the completion is keyed by the new name";
}

}  // namespace
