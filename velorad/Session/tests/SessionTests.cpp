// The session against its real server connections over scripted stream pairs (the server's side
// decodes what the session writes and answers with server objects), on the manual clock.
#include <gtest/gtest.h>

#include "SessionTestServer.h"
#include "kestros/af/AFAceSerialization.h"
#include "kestros/af/AFAggregator.h"
#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFVeloraTaskMetricsManager.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/Power.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/net/DynamicStore.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/vco/VCOConstants.h"
#include "velorad/Connection/VLDConnectionMetrics.h"
#include "velorad/Connection/VLDVeloraConnectionErrors.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/VLDSession.h"
#include "velorad/Session/VLDSessionDelegate.h"

namespace {

using namespace kestros;
using namespace kestros::vco;
using namespace std::chrono_literals;
using kestros::plist::Value;
using State = VLDSession::State;

// Records what the session reports so that a test can compare it after the queue has run. The one
// answer it gives back, restartOnWiFi, stays false unless a test sets it, so by default Wi-Fi
// coming back does not move the connection.
struct Delegate : VLDSessionDelegate {
    void assistantSessionWillStartConnection(VLDSession&) override { ++starts; }
    void assistantSessionConnectionDidReset(VLDSession&) override { ++resets; }
    void assistantSessionReceivedCommand(VLDSession&, const AceObjectPtr& o) override { received.push_back(o); }
    void assistantSessionReceivedError(VLDSession&, const Error& e) override { errors.push_back(e); }
    void assistantSessionWillRetryOnError(VLDSession&, const Error& e) override { retries.push_back(e); }
    void assistantSessionDidChangeRequestIdFromToId(VLDSession&, const std::string& from, const std::string& to) override {
        renamed.emplace_back(from, to);
    }
    // Keeps the sync flag and drops the anchors. One element stands for one load, so loads equal
    // to {true} means the assistant loaded once and asked for a sync.
    void assistantSessionDidLoadAssistantSyncRequestedSyncAnchors(VLDSession&, bool sync,
                                                                 const std::vector<AceObjectPtr>&) override {
        loads.push_back(sync);
    }
    bool assistantSessionShouldRestartConnectionOnWiFi(VLDSession&) override { return restartOnWiFi; }
    int starts = 0;
    int resets = 0;
    std::vector<AceObjectPtr> received;
    std::vector<Error> errors;
    std::vector<Error> retries;
    std::vector<std::pair<std::string, std::string>> renamed;
    std::vector<bool> loads;
    bool restartOnWiFi = false;
};

// Joins one session, its delegate and the scripted server on a serial queue of their own. Tests
// drive the session inside onQueue(), call drain() to let the asynchronous steps finish, then look
// at what the server side took in and what the delegate recorded.
class SessionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        device::setAnswerForTests("DeviceClass", Value("Phone"));
        // Set before the session exists: the init commands carry the language, and tests compare
        // it with "en-US", both in CreateAssistant and in the context of a failed send.
        VLDPreferences::sharedPreferences().setLanguageCode("en-US");
        server = std::make_unique<vld_test::ScriptedAssistantServer>();
        queue = dispatch::Queue::createSerial("VLDCommandCenterQueue");
        account = VLDAccount::activeAccount();
        makeSession();
    }
    void TearDown() override {
        // The cancel runs on the session's queue. The drain after the reference is dropped lets
        // queued work end while the server still exists, so the server must be released last. The
        // null check covers a test that dropped the session itself.
        if (session) onQueue([&] { session->cancel(); });
        session.reset();
        drain();
        server.reset();
        DeviceTest::TearDown();
    }
    // Also called in the middle of a test to get a second session on the same account. The
    // delegate is new as well, so its counters and lists start empty again.
    void makeSession() {
        session = VLDSession::initOnQueue(queue, account);
        delegate = std::make_shared<Delegate>();
        session->setDelegate(delegate);
    }
    // The block has finished when this returns, so callers may capture locals by reference and
    // read what the block assigned on the next line.
    void onQueue(const std::function<void()>& b) { queue->sync(b); }
    // Builds a plain command whose identifier a test can follow through the queues and over the
    // wire. A refId ties it to an earlier request, as a speech packet is tied to its speech start;
    // without one it stands alone.
    static AceObjectPtr command(const std::string& aceId, const std::optional<std::string>& refId = std::nullopt) {
        auto c = VCOSetApplicationContext::create();
        c->setAceId(aceId);
        c->setRefId(refId);
        return c;
    }
    // A command without an identifier shows as "-" instead of being skipped, so the length and
    // order of the result still match the queue.
    static std::vector<std::string> ids(const VLDSession::Commands& commands) {
        std::vector<std::string> out;
        for (const auto& c : commands) out.push_back(c->aceId().value_or("-"));
        return out;
    }
    // The encoded names lack the VCO prefix: VCOSetApplicationContext reads
    // "SetApplicationContext", and VCOSStartSpeechRequest reads "SStartSpeechRequest".
    static std::vector<std::string> classes(const std::vector<AceObjectPtr>& objects) {
        std::vector<std::string> out;
        for (const auto& o : objects) out.push_back(o->encodedClassName());
        return out;
    }
    // Builds a server object with a fresh identifier. The refId names the command it answers,
    // usually initId(); std::nullopt makes it an object the server sends on its own account, such
    // as a ping.
    template <class T>
    static std::shared_ptr<T> reply(const std::optional<std::string>& refId) {
        auto r = T::create();
        r->setAceId(VLDCreateUUIDString());
        r->setRefId(refId);
        return r;
    }
    // Sends a command that must go and lets the connection open and the session init go out.
    std::vector<AceObjectPtr> open(const std::string& aceId = "A") {
        onQueue([&] { session->sendCommand(command(aceId), false); });
        drain();
        // Taking also empties the record, so the next take() shows only what the session wrote
        // after this point.
        return server->last().take();
    }
    // Sends the objects in one batch. An empty list is allowed and answers the request without any
    // object in it.
    std::vector<AceObjectPtr> answer(const std::vector<AceObjectPtr>& objects) {
        server->last().send(objects);
        drain();
        // last() is looked up again after the drain. If the objects made the session reconnect,
        // the result is what it wrote on the new connection, which is why tests find a second
        // LoadAssistant or CreateAssistant here.
        return server->last().take();
    }
    // Empty once the assistant has loaded, so the reply to an init must be built before a loaded
    // reply is handled.
    std::optional<std::string> initId() {
        std::optional<std::string> id;
        onQueue([&] { id = session->sessionInitCommandId(); });
        return id;
    }
    State state() {
        State s;
        onQueue([&] { s = session->state(); });
        return s;
    }
    // Loads an existing assistant and makes the session active.
    void activate() {
        // With an identifier stored, the connection starts with LoadAssistant instead of
        // CreateAssistant. The helper can be called again once the session has fallen back to its
        // initial state; it then opens a further connection.
        account->setAssistantIdentifier(std::string("ASSIST-1"));
        open();
        answer({reply<VCOAssistantLoaded>(initId())});
        // A fatal assertion leaves only this helper. The calling test runs on, and its later
        // expectations may then fail as a consequence of this one.
        ASSERT_EQ(state(), State::active);
    }
    // Reports the error for the connection that is current at that moment. This matters because
    // the session disregards errors of a connection it has replaced.
    void connectionError(const Error& e) {
        onQueue([&] { session->veloraConnectionDidEncounterError(session->serverConnection().get(), e, nullptr); });
        drain();
    }

    std::unique_ptr<vld_test::ScriptedAssistantServer> server;
    dispatch::QueuePtr queue;
    std::shared_ptr<VLDAccount> account;
    std::shared_ptr<VLDSession> session;
    std::shared_ptr<Delegate> delegate;
};

// The second argument of sendCommand() marks a command as opportunistic: true lets it wait for a
// connection, false makes the session open one.
TEST_F(SessionTest, OnlyACommandThatMustGoNowStartsAConnection) {
    onQueue([&] {
        // A null command is passed over: it changes no state and takes no place in the pending
        // list, which ends as A, B, C.
        session->sendCommand(nullptr, false);
        session->sendCommand(command("A"), true);
        EXPECT_EQ(session->state(), State::initial);
        EXPECT_EQ(delegate->starts, 0);
        session->sendCommand(command("B"), false);
        EXPECT_EQ(session->state(), State::connectionStarted);
        EXPECT_EQ(delegate->starts, 1);
        // A connection is already on its way, so C joins the pending commands and the delegate
        // hears of no second start.
        session->sendCommand(command("C"), false);
        EXPECT_EQ(delegate->starts, 1);
        EXPECT_EQ(ids(session->pendingCommands()), (std::vector<std::string>{"A", "B", "C"}));
    });
    drain();
    // The opportunistic command goes out after the session init, with the others.
    EXPECT_EQ(classes(server->last().take()),
              (std::vector<std::string>{"CreateAssistant", "SetApplicationContext", "SetApplicationContext",
                                        "SetApplicationContext"}));
}

// Follows an account from having no assistant to loading the one just created, over two session
// objects that share nothing but the account and the preferences.
TEST_F(SessionTest, NoAssistantCreatesOneAndAStoredOneIsLoaded) {
    VLDPreferences::sharedPreferences().setBootstrapSpeechIdentifier(std::string("BOOT-SPEECH"));
    account->setPeerAssistantIdentifier(std::string("PEER-A"));
    auto sent = open();
    ASSERT_EQ(classes(sent), (std::vector<std::string>{"CreateAssistant", "SetApplicationContext"}));
    auto create = VCOCast<VCOCreateAssistant>(sent[0]);
    EXPECT_EQ(create->speechId(), "BOOT-SPEECH");
    EXPECT_EQ(create->language(), "en-US");
    EXPECT_EQ(create->connectionType(), VCOConnectionTypeWifiValue);
    EXPECT_EQ(create->linkedAssistantId(), "PEER-A");
    EXPECT_EQ(state(), State::createAssistant);
    EXPECT_EQ(initId(), create->aceId());

    auto created = reply<VCOAssistantCreated>(create->aceId());
    created->setAssistantId(std::string("ASSIST-NEW"));
    created->setSpeechId(std::string("SPEECH-NEW"));
    // The created reply stores both identifiers but does not end the init. The session stays in
    // createAssistant until a loaded reply comes, which this test never sends.
    answer({created});
    EXPECT_EQ(state(), State::createAssistant) << "active only once loaded";
    EXPECT_EQ(VLDAccount::activeAccount()->assistantIdentifier(), "ASSIST-NEW");
    EXPECT_EQ(VLDPreferences::sharedPreferences().bootstrapSpeechIdentifier(), "SPEECH-NEW");

    // The next session object finds the assistant and loads it.
    onQueue([&] { session->cancel(); });
    makeSession();
    sent = open("B");
    ASSERT_EQ(classes(sent), (std::vector<std::string>{"LoadAssistant", "SetApplicationContext"}));
    auto load = VCOCast<VCOLoadAssistant>(sent[0]);
    EXPECT_EQ(load->assistantId(), "ASSIST-NEW");
    EXPECT_EQ(load->speechId(), "SPEECH-NEW");
    EXPECT_EQ(state(), State::loadAssistant);
}

// Limbo holds the identifiers of commands that went out before the server confirmed the assistant.
// They leave it together when the loaded reply arrives.
TEST_F(SessionTest, CommandsDuringInitAreLimboAndTheLoadedAssistantSendsTheRestStraightOut) {
    account->setAssistantIdentifier(std::string("ASSIST-1"));
    open("A");
    onQueue([&] {
        session->sendCommand(command("B"), false);
        // A was written along with the init and B while the init was unanswered, so both are in
        // limbo.
        EXPECT_EQ(session->limboIds(), (std::set<std::string>{"A", "B"}));
    });
    drain();
    EXPECT_EQ(ids(server->last().take()), std::vector<std::string>{"B"}) << "a limbo command goes out at once";
    // A failure of a limbo command is swallowed.
    auto failed = reply<VCOCommandFailed>(std::string("B"));
    answer({failed});
    EXPECT_TRUE(delegate->received.empty());
    EXPECT_TRUE(logs().contains("Ignoring command failed for limbo id B"));

    auto loaded = reply<VCOAssistantLoaded>(initId());
    loaded->setRequestSync(true);
    // One reply does several things: it makes the session active, passes the sync request to the
    // delegate, and clears the limbo set, the pending list and the init identifier.
    answer({loaded});
    EXPECT_EQ(state(), State::active);
    EXPECT_EQ(delegate->loads, std::vector<bool>{true});
    onQueue([&] {
        EXPECT_TRUE(session->limboIds().empty());
        EXPECT_TRUE(session->pendingCommands().empty());
        EXPECT_FALSE(session->sessionInitCommandId());
        session->sendCommand(command("C"), false);
    });
    drain();
    EXPECT_EQ(ids(server->last().take()), std::vector<std::string>{"C"});

    // Other server objects go to the delegate; a ping is answered by the session.
    auto ping = reply<VCOPing>(std::nullopt);
    auto completed = reply<VCORequestCompleted>(std::string("C"));
    // The batch shows both paths. The session answers the ping itself with a Pong whose refId is
    // the ping's identifier, and passes the completed object to the delegate, so just one object
    // is recorded there.
    auto sent = answer({ping, completed});
    ASSERT_EQ(classes(sent), std::vector<std::string>{"Pong"});
    EXPECT_EQ(sent[0]->refId(), ping->aceId());
    ASSERT_EQ(delegate->received.size(), 1u);
    EXPECT_EQ(delegate->received[0]->aceId(), completed->aceId());
}

// The retry window is counted from the first failure of a run. A loaded assistant ends the run, so
// the next failure opens a window of its own.
TEST_F(SessionTest, AFailedInitIsRetriedFor20SecondsAndTheWindowStartsAgainOnceLoaded) {
    account->setAssistantIdentifier(std::string("ASSIST-1"));
    open();
    // First failure: retried on a new connection; the terminated code resets the connection first.
    auto failed = reply<VCOCommandFailed>(initId());
    failed->setErrorCode(VCOConnectionTerminatedErrorCode);
    failed->setReason(std::string("backend busy"));
    // The failure makes the session reconnect inside answer(), so the returned objects are the
    // ones written on the second connection.
    auto sent = answer({failed});
    ASSERT_EQ(server->sides.size(), 2u);
    EXPECT_EQ(classes(sent), (std::vector<std::string>{"LoadAssistant", "SetApplicationContext"}))
        << "the held command goes out again with the new init";
    EXPECT_TRUE(logs().contains("Retrying after assistant failure"));

    // The second failure comes 25 s after the first, past the 20 s window, so it is handed to the
    // delegate as error 3 instead of being retried.
    advance(25s);
    answer({reply<VCOCommandFailed>(initId())});
    // Giving up leaves the state at connectionOpened and not at initial, so the test needs
    // resetConnection() to get a new init.
    EXPECT_EQ(state(), State::connectionOpened);
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(delegate->errors[0].domain(), af::kAFAssistantErrorDomain);
    EXPECT_EQ(delegate->errors[0].code(), 3);
    EXPECT_TRUE(logs().contains("Limit reached, returning error"));

    // Once the assistant has loaded, a later failure is retried again.
    onQueue([&] { session->resetConnection(); });
    drain();
    // Discards the commands of the reconnect; the reply below needs just the identifier of the
    // init, not its contents.
    server->last().take();
    answer({reply<VCOAssistantLoaded>(initId())});
    ASSERT_EQ(state(), State::active);
    onQueue([&] { session->resetConnection(); });
    drain();
    server->last().take();
    // Counted here because the two resets above opened connections too; the retry is then measured
    // as one more than this number.
    const size_t sides = server->sides.size();
    answer({reply<VCOCommandFailed>(initId())});
    EXPECT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(server->sides.size(), sides + 1) << "retried, not failed";
}

// The wait for the init is a timer of the session's own. It runs although the connection is
// healthy and has had an answer to its request.
TEST_F(SessionTest, AnUnansweredInitCountsAsAnAssistantFailure) {
    account->setAssistantIdentifier(std::string("ASSIST-1"));
    open();
    // The server answers the request, then never the load.
    answer({});
    // Goes to one second short of the limit, where nothing may have happened yet. The further
    // second below completes the timeout, and the session reconnects exactly as it does after a
    // failure reply.
    advance(std::chrono::seconds(static_cast<int>(VLDSession::kSessionInitTimeout) - 1));
    EXPECT_EQ(server->sides.size(), 1u);
    advance(1s);
    ASSERT_EQ(server->sides.size(), 2u);
    EXPECT_TRUE(logs().contains("Failed loading/creating assistant Timed out waiting for the assistant"));
    EXPECT_EQ(classes(server->last().take()), (std::vector<std::string>{"LoadAssistant", "SetApplicationContext"}));
    // An answered init stops the wait.
    answer({reply<VCOAssistantLoaded>(initId())});
    advance(30s);
    EXPECT_EQ(state(), State::active);
    EXPECT_EQ(server->sides.size(), 2u);
}

// A send completion tells the sender what became of its command. The test separates a command that
// is dropped, which must hear so, from one that is kept for a replay, which must not be told it
// was dropped.
TEST_F(SessionTest, ADroppedHeldCommandHearsItWasNotSent) {
    std::vector<int64_t> held, replayed;
    auto metrics = command("METRICS");
    metrics->afAddSendCompletion([&](int64_t r, const std::optional<Error>&) { held.push_back(r); });
    onQueue([&] {
        session->sendCommand(metrics, true);  // opportunistic: waits for a connection
        session->cancel();
    });
    // Read without a drain: cancel() has called the completion before the block returns. Comparing
    // the whole list also shows that it was called once.
    EXPECT_EQ(held, std::vector<int64_t>{kVCOSendCompletionNotSent});

    // A command the retry replays is not dropped.
    activate();
    auto later = command("LATER");
    later->afAddSendCompletion([&](int64_t r, const std::optional<Error>&) { replayed.push_back(r); });
    // An active request is what makes the session reconnect and replay after an error. Without
    // one, the error would go to the delegate and no second connection would follow.
    onQueue([&] {
        session->setHasActiveRequest(true);
        session->sendCommand(later, false);
    });
    connectionError(Error::posix(57));
    drain();
    ASSERT_EQ(server->sides.size(), 2u);
    // Rules out only the result "not sent" as the sole outcome. An empty list, or another result
    // from the replay, passes.
    EXPECT_NE(replayed, std::vector<int64_t>{kVCOSendCompletionNotSent});
}

// Destroying the session must settle its unsent commands just as cancel() does, whichever queue
// they wait in.
TEST_F(SessionTest, CommandsTheSessionNeverSentHearSoWhenItIsDropped) {
    struct Case {
        const char* name;
        bool dormant;
    } cases[] = {{"held for a connection", false}, {"held while dormant", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> results;
        auto held = command("HELD");
        // The test keeps its own reference to the command, so a completion called after the reset
        // comes from the session going away and not from the command being destroyed.
        held->afAddSendCompletion([&](int64_t r, const std::optional<Error>&) { results.push_back(r); });
        onQueue([&] {
            // Dormancy must be set before the command is sent. It decides whether the command
            // lands in the dormant queue, with size 1, or among the pending commands, which leaves
            // the dormant queue at 0.
            if (c.dormant) session->setDormant(true);
            session->sendCommand(held, true);
            EXPECT_EQ(session->dormantQueue().size(), c.dormant ? 1u : 0u);
        });
        // The command centre drops the session without cancelling it first.
        onQueue([&] { session.reset(); });
        drain();
        EXPECT_EQ(results, std::vector<int64_t>{kVCOSendCompletionNotSent});
        // The next case needs a live session again, with a delegate of its own.
        makeSession();
    }
}

TEST_F(SessionTest, AFailedSendIsLoggedWithTheCommandAndNothingElseHappens) {
    activate();
    // Drops the events staged while the session was set up, so that the search below can find only
    // what the failed send adds.
    af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    // Larger than one ACE item may be: the stream refuses it.
    auto request = VCOStartRequest::create();
    request->setAceId("REQ-BIG");
    request->setRefId(std::string("CTX-1"));
    // 9 * 1024 * 1024 is 9,437,184 characters in one field.
    request->setUtterance(std::string(9u * 1024u * 1024u, 'a'));
    onQueue([&] { session->sendCommand(request, false); });
    drain();
    EXPECT_TRUE(logs().contains("Error sending command <VCOStartRequest aceId=REQ-BIG refId=CTX-1"));
    auto events = af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    auto failed = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.type == 65; });
    // Fatal, because the lines below dereference the iterator and then the context.
    ASSERT_NE(failed, events.end());
    ASSERT_TRUE(failed->context);
    const Value& context = *failed->context;
    EXPECT_EQ(context.getString("classIdentifier"), "StartRequest");
    EXPECT_EQ(context.getString("groupIdentifier"), request->groupIdentifier());
    EXPECT_EQ(context.getString("aceId"), "REQ-BIG");
    EXPECT_EQ(context.getString("refId"), "CTX-1");
    EXPECT_EQ(context.getString("sessionState"), "active");
    EXPECT_EQ(context.getString("connectionType"), "Wi-Fi");
    EXPECT_EQ(context.getString("languageCode"), "en-US");
    // The event holds two layers of error: the send error that the session received, and under it
    // the serialization error that caused it.
    EXPECT_EQ(context.getString("errorDomain"), VCOAceObjectErrorDomain);
    EXPECT_TRUE(context.getInt("errorCode"));
    EXPECT_EQ(context.getString("underlyingErrorDomain"), af::AFAceSerializationErrorDomain);
    // The session neither resends nor fails: a broken connection reports itself.
    EXPECT_EQ(state(), State::active);
    EXPECT_TRUE(delegate->errors.empty());
    EXPECT_EQ(server->sides.size(), 1u);
    // Nothing of the refused command reached the server, not even a first part of it.
    EXPECT_TRUE(server->last().take().empty());
}

TEST_F(SessionTest, AssistantFailuresAreLoggedWithTheSessionsContext) {
    account->setAssistantIdentifier(std::string("ASSIST-1"));
    open();
    // Removes what opening the connection staged, so the events found below belong to the replies.
    af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    // An assistant that is not ready is logged with the identifiers of the reply, so the event can
    // be matched to both the reply and the init it answers.
    auto notReady = reply<VCOAssistantNotReady>(initId());
    answer({notReady});
    auto events = af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    auto event55 = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.type == 55; });
    ASSERT_NE(event55, events.end());
    EXPECT_EQ(event55->context->getString("aceId"), notReady->aceId());
    EXPECT_EQ(event55->context->getString("refId"), notReady->refId());
    EXPECT_EQ(event55->context->getInt("errorCode"), 6);
    EXPECT_EQ(event55->context->getString("errorDomain"), af::kAFAssistantErrorDomain);

    // A failure past the window: error 3 over the server's error.
    onQueue([&] { session->resetConnection(); });
    // The not-ready reply ended the connection. The reset gives a new one, and since the account
    // still has its assistant the init is a LoadAssistant again.
    drain();
    server->last().take();
    answer({reply<VCOCommandFailed>(initId())});
    // The failure just above opens the 20 s window and is retried; the one below comes 25 s later
    // and is reported.
    advance(25s);
    answer({reply<VCOCommandFailed>(initId())});
    events = af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    auto event54 = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.type == 54; });
    ASSERT_NE(event54, events.end());
    EXPECT_EQ(event54->context->getInt("errorCode"), 3);
    // The context names the state in which the failure arrived. After the failure has been dealt
    // with, the session itself stands at connectionOpened, so the event has to be built before
    // that change.
    EXPECT_EQ(event54->context->getString("sessionState"), "loadAssistant");
    EXPECT_TRUE(event54->context->getString("underlyingErrorDomain"));
}

// Some objects change the account: an assistant identifier, a host, a connection policy. The
// session accepts them when they come over its server connection and disregards them when they are
// passed to handleCommand() directly.
TEST_F(SessionTest, SessionRepliesAreTakenOnlyFromTheServer) {
    auto forged = VCOAssistantCreated::create();
    forged->setAssistantId(std::string("FORGED"));
    auto header = VCOSetConnectionHeader::create();
    header->setAceHostHeader(std::string("evil.example"));
    session->handleCommand(forged);
    session->handleCommand(header);
    auto other = VCORequestCompleted::create();
    session->handleCommand(other);
    // handleCommand() leaves the work to the queue, so the account and the delegate can be read
    // only after the drain.
    drain();
    EXPECT_FALSE(account->assistantIdentifier());
    EXPECT_FALSE(account->aceHost());
    ASSERT_EQ(delegate->received.size(), 1u) << "other objects still reach the delegate";

    // From the server the header is stored and asked to reconnect.
    open();
    auto real = reply<VCOSetConnectionHeader>(std::nullopt);
    real->setAceHostHeader(std::string("edge-2.assistant.example"));
    auto policy = VCOConnectionPolicy::create();
    policy->setPolicyId(std::string("P-1"));
    real->setConnectionPolicy(policy);
    // Without this flag the header would just be stored. With it, the session also replaces the
    // connection, which gives the second side counted at the end.
    real->setReconnectNow(true);
    answer({real});
    auto stored = VLDAccount::activeAccount();
    EXPECT_EQ(stored->aceHost(), "edge-2.assistant.example");
    ASSERT_TRUE(stored->connectionPolicy());
    EXPECT_EQ(stored->connectionPolicy()->getString("policyId"), std::nullopt);  // properties are nested
    EXPECT_TRUE(stored->connectionPolicyDate());
    // The host name is stored with the policy and its date because a later connection uses the
    // policy only if that name still matches the account's.
    EXPECT_EQ(stored->connectionPolicyHostname(), account->hostname());
    EXPECT_EQ(server->sides.size(), 2u) << "reconnected";
}

// An account marked for destruction still has to load its old assistant, since the destroy command
// is sent in the same exchange. From then on the session waits for the destruction and for nothing
// else.
TEST_F(SessionTest, AnAccountToBeDestroyedDestroysItsAssistantAndIgnoresTheLoadedReply) {
    account->setAssistantIdentifier(std::string("ASSIST-OLD"));
    account->setNeedsDestruction(true);
    af::AFVeloraTaskMetricsManager::sharedManager().registerIdentifier("TASK-1");
    auto sent = open();
    // The context command that open() sent is absent: it is held back while the assistant is being
    // destroyed.
    ASSERT_EQ(classes(sent), (std::vector<std::string>{"LoadAssistant", "DestroyAssistant"}));
    EXPECT_EQ(VCOCast<VCODestroyAssistant>(sent[1])->assistantId(), "ASSIST-OLD");
    EXPECT_EQ(state(), State::destroyAssistant);
    EXPECT_TRUE(af::AFVeloraTaskMetricsManager::sharedManager().registeredIdentifiers().empty());
    answer({reply<VCOAssistantLoaded>(initId())});
    EXPECT_EQ(state(), State::destroyAssistant) << "waiting on the destruction";

    // The active request decides what follows the destruction. Because something is waiting for an
    // answer, the session opens a new connection at once.
    onQueue([&] { session->setHasActiveRequest(true); });
    sent = answer({reply<VCODezuzuzuzAestroyed>(std::nullopt)});
    EXPECT_FALSE(VLDAccount::activeAccount()->assistantIdentifier());
    ASSERT_EQ(server->sides.size(), 2u) << "restarted for the active request";
    EXPECT_TRUE(logs().contains("Restarting connection because destroy came in during active request"));
}

// The server destroys the assistant while a request is out: the request goes again, under the same
// identifiers, to the assistant the new connection creates, and that one's answer reaches the
// delegate.
TEST_F(SessionTest, ARequestOutWhenTheAssistantIsDestroyedGoesAgainToTheNewAssistant) {
    activate();
    onQueue([&] {
        // Ending a request empties the send buffer, so whatever activate() sent is not among the
        // commands replayed below; just REQ-1 and CTX-1 are.
        session->setHasActiveRequest(false);  // the buffer starts with the request
        session->setHasActiveRequest(true);
        auto request = VCOStartRequest::create();
        request->setAceId("REQ-1");
        session->sendCommand(request, false);
        // Refers to REQ-1, so after the replay it must still point to the identifier under which
        // the request goes out.
        session->sendCommand(command("CTX-1", std::string("REQ-1")), false);
    });
    drain();
    ASSERT_EQ(ids(server->last().take()), (std::vector<std::string>{"REQ-1", "CTX-1"}));

    auto sent = answer({reply<VCODezuzuzuzAestroyed>(std::nullopt)});
    ASSERT_EQ(server->sides.size(), 2u) << "a new connection for the request";
    // The init comes first on the new connection, and the buffered commands follow in the order in
    // which they were first sent.
    ASSERT_EQ(classes(sent), (std::vector<std::string>{"CreateAssistant", "StartRequest", "SetApplicationContext"}));
    EXPECT_EQ(sent[1]->aceId(), "REQ-1");
    EXPECT_EQ(sent[2]->refId(), "REQ-1");
    // Compare the retry after a lost connection, where the same assistant is loaded again: there
    // the request gets a fresh identifier and the old one is rolled back.
    EXPECT_TRUE(delegate->renamed.empty()) << "the new assistant never saw the old identifiers";

    auto created = reply<VCOAssistantCreated>(initId());
    created->setAssistantId(std::string("ASSIST-2"));
    created->setSpeechId(std::string("SPEECH-2"));
    // The list is complete before anything is sent, so both init replies carry the identifier that
    // the loaded reply will clear. The batch runs from created to loaded to the request's own
    // answer, and only the last of these reaches the delegate.
    answer({created, reply<VCOAssistantLoaded>(initId()), reply<VCORequestCompleted>(std::string("REQ-1"))});
    EXPECT_EQ(state(), State::active);
    ASSERT_EQ(delegate->received.size(), 1u);
    EXPECT_EQ(classes(delegate->received), std::vector<std::string>{"RequestCompleted"});
    EXPECT_EQ(delegate->received[0]->refId(), "REQ-1");
    EXPECT_TRUE(delegate->errors.empty());
}

TEST_F(SessionTest, NotReadyFailsWithCode6AndAnUnknownAssistantIsCreatedAnew) {
    account->setAssistantIdentifier(std::string("ASSIST-GONE"));
    open();
    // An unknown assistant is no error for the delegate. The stored identifier is removed, so the
    // automatic reconnect finds none and starts with CreateAssistant.
    auto sent = answer({reply<VCOAssistantNotFound>(initId())});
    EXPECT_FALSE(VLDAccount::activeAccount()->assistantIdentifier());
    ASSERT_EQ(server->sides.size(), 2u);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front()->encodedClassName(), "CreateAssistant");

    // Unlike a failed command, this reply is not retried: the error goes straight to the delegate,
    // the pending commands are dropped and the session returns to its initial state.
    answer({reply<VCOAssistantNotReady>(initId())});
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(delegate->errors[0].code(), 6);
    EXPECT_EQ(state(), State::initial);
    onQueue([&] { EXPECT_TRUE(session->pendingCommands().empty()); });
}

// With the request starting at 0 s, the first error at 5 s plans a retry for 7 s. The second error
// at 6 s is reported and does not cancel that plan, and at 7 s the new connection replays the
// request.
TEST_F(SessionTest, APosix54DuringARequestIsRetriedTwoSecondsLaterWithRenamedIds) {
    activate();
    onQueue([&] {
        session->setHasActiveRequest(false);  // the buffer starts with the request
        session->setHasActiveRequest(true);
        auto start = VCOSStartSpeechRequest::create();
        start->setAceId("SPEECH-1");
        session->sendCommand(start, false);
        // The packets refer to the speech start through their refId, so renaming the request means
        // rewriting these references as well.
        session->sendCommand(command("PACKET-1", std::string("SPEECH-1")), false);
        session->sendCommand(command("PACKET-2", std::string("SPEECH-1")), false);
    });
    drain();
    advance(5s);
    connectionError(Error::posix(54));
    EXPECT_EQ(server->sides.size(), 1u) << "not before the delay";
    // A further error within 2 s of that decision is not retried and reaches the delegate.
    advance(1s);
    connectionError(Error::posix(54));
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_TRUE(delegate->errors[0].isPosix(54));
    EXPECT_EQ(state(), State::initial);
    EXPECT_EQ(server->sides.size(), 1u);
    advance(1s);
    ASSERT_EQ(server->sides.size(), 2u) << "the delayed retry still runs";
    ASSERT_EQ(delegate->retries.size(), 1u);
    auto sent = server->last().take();
    // The rollback stands between the init and the replay: the assistant, which may have seen part
    // of the old request, is told to drop SPEECH-1 before the same speech comes again under a new
    // identifier.
    ASSERT_EQ(classes(sent), (std::vector<std::string>{"LoadAssistant", "RollbackRequest", "SStartSpeechRequest",
                                                      "SetApplicationContext", "SetApplicationContext"}));
    EXPECT_EQ(VCOCast<VCORollbackRequest>(sent[1])->requestId(), "SPEECH-1");
    const auto fresh = sent[2]->aceId();
    EXPECT_NE(fresh, "SPEECH-1");
    EXPECT_EQ(sent[3]->refId(), fresh);
    EXPECT_EQ(sent[4]->refId(), fresh);
    // Only the request itself is reported as renamed. The packets follow it through their refId,
    // and no entry is made for them.
    ASSERT_EQ(delegate->renamed.size(), 1u);
    EXPECT_EQ(delegate->renamed[0], std::make_pair(std::string("SPEECH-1"), *fresh));
}

// A server nobody serves: each new connection fails as soon as it starts. One retry goes at once;
// its failure, within 2 s of that retry, reaches the delegate instead of retrying in a loop.
TEST_F(SessionTest, AConnectionThatFailsAtOnceIsRetriedOnceThenReportedToTheDelegate) {
    activate();
    onQueue([&] {
        session->setHasActiveRequest(true);
        session->sendCommand(command("REQ-1"), false);
    });
    drain();
    // Set after the first connection has opened, so that one keeps working and the refusal meets
    // only the connections made from here on.
    server->refusal = Error::posix(61, "cannot connect: Connection refused");
    advance(1s);
    // The error on connection 1 leads to the retry on connection 2, whose refusal comes within 2 s
    // of that decision and is reported. That makes two connections, one retry and one error.
    connectionError(Error::posix(57));
    EXPECT_EQ(server->connections.size(), 2u) << "one retry, at once";
    ASSERT_EQ(delegate->retries.size(), 1u);
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_TRUE(delegate->errors[0].isPosix(61)) << delegate->errors[0].description();
    EXPECT_EQ(state(), State::initial);

    // Two seconds on, inside the window, the next attempt may retry once again.
    advance(2s);
    // Connection 3 is opened for REQ-2 and refused, connection 4 is the one retry allowed again,
    // and its refusal is reported. The totals become four connections, two retries and two errors.
    onQueue([&] { session->sendCommand(command("REQ-2"), false); });
    drain();
    EXPECT_EQ(server->connections.size(), 4u);
    EXPECT_EQ(delegate->retries.size(), 2u);
    EXPECT_EQ(delegate->errors.size(), 2u);
}

// The retry window for a connection error runs from the start of the request: 21 s later it is
// closed, although the request is still active.
TEST_F(SessionTest, AnErrorAfterTheRetryWindowReachesTheDelegate) {
    activate();
    onQueue([&] { session->setHasActiveRequest(true); });
    advance(21s);
    // Both logs are emptied after the set-up, so the entries found below come from the time-out.
    af::AFAggregator::takeSessionEntries();
    af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    connectionError(Error::posix(60));
    EXPECT_TRUE(delegate->retries.empty());
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(server->sides.size(), 1u);
    // A time-out counts as a failed connection, with the session's context.
    auto entries = af::AFAggregator::takeSessionEntries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.name == "ConnectionFailed"; }));
    // The loop has no early exit; if several events of this type were staged, the last one is
    // checked.
    std::optional<Value> context;
    for (const auto& e : af::AFAnalytics::sharedAnalytics().takeStagedEvents())
        if (e.type == 49) context = e.context;
    ASSERT_TRUE(context);
    EXPECT_EQ(context->getString("sessionState"), "active");
    EXPECT_EQ(context->getString("errorDomain"), Error::kPosixDomain);
    EXPECT_EQ(context->getInt("errorCode"), 60);
    EXPECT_EQ(context->getString("connectionType"), "Wi-Fi");
    EXPECT_EQ(context->getString("connectionURL"), "https://ace.assistant.example/ace");
}

TEST_F(SessionTest, OnInternalInstallsARedirectIsFollowedOnceAndNeverToTheSameURL) {
    // Must be in place before the redirect error arrives, because redirects are followed just on
    // internal installs.
    device::setAnswerForTests("InternalBuild", Value(true));
    activate();
    // Builds the error that a connection reports for an HTTP status of 301 together with the
    // target it was sent to.
    auto redirect = [](const std::string& target) {
        Error e(VLDVeloraConnectionErrorDomain, kVLDVeloraConnectionErrorHTTPStatus);
        e.set(VLDVeloraConnectionHTTPErrorStatusCodeKey, int64_t{301});
        e.set(VLDVeloraConnectionHTTPRedirectValueKey, target);
        return e;
    };
    // The same URL: ignored, then the ordinary retry test (closed: no request for 20 s).
    connectionError(redirect("https://ace.assistant.example/ace"));
    EXPECT_TRUE(logs().contains("Ignoring redirect https://ace.assistant.example/ace for https://ace.assistant.example/ace"));
    // An ignored redirect is handled like any other error. No request is active here, so there is
    // no retry, and the delegate gets it.
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(server->sides.size(), 1u);

    // The error above ended the first connection, so this opens a second; the redirect that
    // follows opens the third.
    activate();
    connectionError(redirect("https://ace-2.assistant.example/ace"));
    EXPECT_TRUE(logs().contains("Got redirect https://ace-2.assistant.example/ace for https://ace.assistant.example/ace"));
    // The target is stored under the original server URL. A later connection start looks it up
    // there, so the account itself keeps its own host name.
    EXPECT_EQ(VLDPreferences::sharedPreferences().redirectForServerURLString(std::string("https://ace.assistant.example/ace")),
              "https://ace-2.assistant.example/ace");
    ASSERT_EQ(server->sides.size(), 3u) << "retried at once";
    ASSERT_EQ(delegate->retries.size(), 1u);
    kestros::net::Url url;
    onQueue([&] { url = session->serverConnection()->url(); });
    EXPECT_EQ(url.host, "ace-2.assistant.example");
}

// A close by the server carries no error. Whether it counts as one depends on there being a
// request that still waits for its answer.
TEST_F(SessionTest, AClosedConnectionWithARequestIsAnErrorAndWithoutOneAQuietReset) {
    activate();
    onQueue([&] { session->veloraConnectionDidClose(session->serverConnection().get()); });
    drain();
    EXPECT_EQ(state(), State::initial);
    EXPECT_TRUE(delegate->errors.empty());

    activate();
    onQueue([&] { session->setHasActiveRequest(true); });
    // Moves past the 20 s retry window, so the error made from the close goes to the delegate
    // instead of causing a reconnect.
    advance(21s);
    onQueue([&] { session->veloraConnectionDidClose(session->serverConnection().get()); });
    drain();
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(delegate->errors[0].code(), 9);
    EXPECT_TRUE(logs().contains("Connection closed with active request, treating as error"));
}

// Moving to Wi-Fi means replacing the connection, which would interrupt a running request. The
// session therefore notes the wish and acts on it when the request ends.
TEST_F(SessionTest, WiFiComingBackMovesAWWANConnectionAfterTheRequest) {
    // Both answers are set before the connection opens: the connection must be a cellular one for
    // a move to make sense, and the delegate must agree to the move.
    server->technology = VLDConnectionType::kLTE;
    delegate->restartOnWiFi = true;
    activate();
    onQueue([&] {
        session->setHasActiveRequest(true);
        session->networkManagerNonWWANDidBecomeAvailable(nullptr);
        EXPECT_TRUE(session->checksForWiFiTransitionOnRequestEnd());
        // Losing Wi-Fi again withdraws the wish; otherwise the end of the request would replace
        // the connection with no Wi-Fi to move to. The next call sets the wish once more.
        session->networkManagerLostNonWWANConnectivity(nullptr);
        EXPECT_FALSE(session->checksForWiFiTransitionOnRequestEnd());
        session->networkManagerNonWWANDidBecomeAvailable(nullptr);
    });
    EXPECT_EQ(server->sides.size(), 1u) << "not during the request";
    onQueue([&] { session->setHasActiveRequest(false); });
    drain();
    EXPECT_EQ(server->sides.size(), 2u);
    EXPECT_TRUE(logs().contains("Switching to WiFi on request end"));
    // Without a request the switch is at once.
    answer({reply<VCOAssistantLoaded>(initId())});
    // The server still reports LTE for the second connection, so the session again has a cellular
    // connection to leave.
    onQueue([&] { session->networkManagerNonWWANDidBecomeAvailable(nullptr); });
    drain();
    EXPECT_EQ(server->sides.size(), 3u);
}

// The session tells callbacks apart by the connection that made them. A late one from a replaced
// connection must neither report an error nor retry, or it would tear down its successor.
TEST_F(SessionTest, CallbacksOfAReplacedConnectionChangeNothing) {
    activate();
    // Holds a reference, so the raw pointer passed below still belongs to a living object and to
    // no other connection at the same address.
    auto old = server->connections.back();
    onQueue([&] { session->resetConnection(); });
    drain();
    onQueue([&] {
        session->veloraConnectionDidEncounterError(old.get(), Error::posix(54), nullptr);
        session->veloraConnectionDidOpenWithConnectionType(old.get(), VLDConnectionType::initWithTechnology(1000),
                                                           std::nullopt, 0.1);
    });
    drain();
    // A callback made while its connection was current, handled after the connection is gone.
    auto current = server->connections.back();
    onQueue([&] {
        // The error is reported and the connection replaced within one block. The session handles
        // the error after the block, and by then the connection it names is no longer the current
        // one.
        session->veloraConnectionDidEncounterError(current.get(), Error::posix(54), nullptr);
        session->resetConnection();
    });
    // Gives up the test's own references before the queue runs, so the waiting callback cannot
    // depend on the test to keep the connection alive.
    current.reset();
    server->connections.clear();
    drain();
    EXPECT_TRUE(delegate->errors.empty());
    EXPECT_TRUE(delegate->retries.empty());
    auto events = af::AFAnalytics::sharedAnalytics().takeStagedEvents();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& e) { return e.type == 46; }))
        << "the open is still logged";
}

// ---- connection policy ----------------------------------------------------------------------------

class SessionPolicyTest : public SessionTest {
protected:
    // The dynamic store is the process's: an entry another test left must not count here.
    void SetUp() override {
        SessionTest::SetUp();
        // Runs after the base set-up. The tests that expect no entry would otherwise fail on one
        // left over from before.
        net::DynamicStore::removeValue(VLDCustomResolverDNSKey());
    }
    // The default type is the one that leads to a DNS entry; the test of other routes passes a
    // type of its own.
    static std::shared_ptr<VCOConnectionPolicyRoute> route(const std::string& host, const std::string& resolver,
                                                           const char* type = VCOConnectionPolicyTypeCUSTOM_DNSValue) {
        auto r = VCOConnectionPolicyRoute::create();
        r->setType(std::string(type));
        r->setHost(host);
        r->setResolver(resolver);
        return r;
    }
    // Without a ttl the policy carries no time to live. The fixed identifier lets a test recognise
    // the policy when it reads it back from the connection.
    static std::shared_ptr<VCOConnectionPolicy> policy(std::vector<std::shared_ptr<VCOConnectionPolicyRoute>> routes,
                                                       std::optional<double> ttl = std::nullopt) {
        auto p = VCOConnectionPolicy::create();
        p->setPolicyId(std::string("POL-7"));
        p->setTimeToLive(ttl);
        p->setRoutes(routes);
        return p;
    }
    // Stores the three values that belong together: the policy, the time from which its age is
    // counted, and the host it was given for. Call it before open(), because the session reads
    // them when a connection starts.
    void storePolicy(const std::shared_ptr<VCOConnectionPolicy>& p) {
        account->setConnectionPolicy(p->dictionary());
        account->setConnectionPolicyDate(time::absoluteTime());
        account->setConnectionPolicyHostname(account->hostname());
    }
    std::optional<Value> dnsEntry() {
        // The session writes to the store asynchronously, so the drain must come first, or an
        // entry still on its way would look like none.
        drain();
        auto store = net::DynamicStore::create("test", nullptr);
        return store->copyValue(VLDCustomResolverDNSKey());
    }
};

TEST_F(SessionPolicyTest, OnlyARouteWithATrustedHostAndResolverBecomesTheDNSEntry) {
    // Without an address the case expects no entry, and its port is not looked at. Without a log
    // text, the log is not checked.
    struct Case {
        const char* name;
        std::string host, resolver;
        std::optional<std::string> address;
        int64_t port;
        const char* log;
    };
    // The first two rows are accepted; the first has no port and gets 1753, the second names 5353.
    // Each later row breaks one rule: the domain must begin at a dot, a host that merely starts
    // like an address is a name, 1000 exceeds the 255 that one part of an IPv4 address can hold,
    // and port 0 is unusable.
    const std::vector<Case> cases = {
        {"host under the domain, default port", "edge.assistant.example", "198.51.100.7", "198.51.100.7", 1753, nullptr},
        {"address host with port", "198.51.100.9", "198.51.100.8:5353", "198.51.100.8", 5353, nullptr},
        {"suffix without a label boundary", "evilassistant.example", "198.51.100.7", std::nullopt, 0,
         "Skipping connection route with unacceptable host: evilassistant.example"},
        {"name that starts like the block", "198.51.100.attacker.example", "198.51.100.7", std::nullopt, 0,
         "Skipping connection route with unacceptable host"},
        {"resolver outside the block", "edge.assistant.example", "198.51.1000.7", std::nullopt, 0,
         "IPv4 address from resolver string: 198.51.1000.7"},
        {"port 0", "edge.assistant.example", "198.51.100.7:0", std::nullopt, 0,
         "Could not parse a valid port from resolver string: 198.51.100.7:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the entry of the previous case. A refused route writes nothing and would
        // otherwise be judged by that older entry.
        net::DynamicStore::removeValue(VLDCustomResolverDNSKey());
        onQueue([&] { session->_configureConnectionPolicy(policy({route(c.host, c.resolver)})); });
        auto entry = dnsEntry();
        if (c.log) {
            EXPECT_TRUE(logs().contains(c.log));
        }
        // A refused case ends here, since there is no entry for the lines below to read.
        if (!c.address) {
            EXPECT_FALSE(entry);
            continue;
        }
        ASSERT_TRUE(entry);
        EXPECT_EQ((*entry)["ServerAddresses"].getString(0), c.address);
        EXPECT_EQ((*entry)["SupplementalMatchDomains"].getString(0), c.host);
        EXPECT_EQ(entry->getInt("ServerPort"), c.port);
    }
}

TEST_F(SessionPolicyTest, ATearDownRightAfterTheWriteLeavesNoEntry) {
    onQueue([&] {
        // Writing and tearing down follow each other in one block, before queued work can run
        // between them. The two must reach the store in this order, or the entry would stay behind
        // for good.
        session->_configureConnectionPolicy(policy({route("edge.assistant.example", "198.51.100.7")}));
        session->_unconfigureAllConnectionPolicies();
    });
    EXPECT_FALSE(dnsEntry()) << "the write never lands after the tear-down";
    onQueue([&] {
        // The same sequence with the tear-down for a single policy, which is given the same policy
        // object that was configured.
        auto p = policy({route("edge.assistant.example", "198.51.100.7")});
        session->_configureConnectionPolicy(p);
        session->_unconfigureConnectionPolicy(p);
    });
    EXPECT_FALSE(dnsEntry());
}

TEST_F(SessionPolicyTest, AnEntryTheStoreRefusesIsLoggedWithItsReason) {
    // The identifier becomes part of the key under which the entry is stored. Its path separators
    // make it unusable, so the write and both kinds of tear-down are refused.
    af::_RIVevodazuvudSetValueForKey("Custom Resolver Service ID", Value("resolver/../other"));
    auto p = policy({route("edge.assistant.example", "198.51.100.7")});
    onQueue([&] { session->_configureConnectionPolicy(p); });
    drain();
    EXPECT_TRUE(logs().contains("SHINY NEW RESOLVER: Error is unusable network service identifier"));
    EXPECT_FALSE(logs().contains("SHINY NEW RESOLVER: Success"));
    // The two tear-downs log different texts, so each is called and checked by itself.
    onQueue([&] { session->_unconfigureConnectionPolicy(p); });
    drain();
    EXPECT_TRUE(logs().contains("SHINY NEW RESOLVER: Tear down error is unusable network service identifier"));
    onQueue([&] { session->_unconfigureAllConnectionPolicies(); });
    drain();
    EXPECT_TRUE(logs().contains("SHINY NEW RESOLVER: Tear down all error is unusable network service identifier"));
    af::_RIVevodazuvudSetValueForKey("Custom Resolver Service ID", Value(""));
}

// A route that is not meant for the resolver is left out of the DNS entry only. The connection
// gets the whole policy and can use such routes itself.
TEST_F(SessionPolicyTest, APolicyOfOtherRoutesWritesNoEntryButStillGoesToTheConnection) {
    storePolicy(policy({route("edge.assistant.example", "198.51.100.7", VCOConnectionPolicyTypePOPValue)}));
    open();
    EXPECT_FALSE(dnsEntry());
    std::shared_ptr<VCOConnectionPolicy> given;
    onQueue([&] { given = session->serverConnection()->connectionPolicy(); });
    ASSERT_TRUE(given);
    EXPECT_EQ(given->policyId(), "POL-7");
}

TEST_F(SessionPolicyTest, ALongLivedPolicyExpiresAfterSevenDaysAndItsEntryGoes) {
    // The policy asks for ten days, 864,000 s, but it is honoured for seven at most, 604,800 s.
    storePolicy(policy({route("edge.assistant.example", "198.51.100.7")}, 10 * 86400.0));
    open();
    EXPECT_TRUE(dnsEntry());
    onQueue([&] { session->cancel(); });
    // 7 * 86400 + 1 is 604,801 s: one second past the cap, and still well within the ten days
    // asked for.
    advance(std::chrono::seconds(7 * 86400 + 1));
    // The age is checked when a connection starts, so a new one is needed before the expired
    // policy is noticed and its entry removed.
    open("B");
    EXPECT_TRUE(logs().contains("Connection policy expired at"));
    EXPECT_FALSE(dnsEntry()) << "no DNS entry outlives the policy";
    std::shared_ptr<VCOConnectionPolicy> given;
    onQueue([&] { given = session->serverConnection()->connectionPolicy(); });
    EXPECT_FALSE(given);
}

TEST_F(SessionPolicyTest, APolicyForAnotherHostIsIgnoredAndItsEntryRemoved) {
    auto p = policy({route("edge.assistant.example", "198.51.100.7")});
    // Writes the entry by hand first, so the test shows that the mismatch removes an existing
    // entry and does not merely avoid writing one.
    onQueue([&] { session->_configureConnectionPolicy(p); });
    ASSERT_TRUE(dnsEntry());
    storePolicy(p);
    // Must follow storePolicy(), which has just stored the matching host name.
    account->setConnectionPolicyHostname(std::string("https://old.assistant.example"));
    open();
    EXPECT_TRUE(logs().contains("Connection policy hostname https://old.assistant.example does not match account hostname"));
    EXPECT_FALSE(dnsEntry());
    std::shared_ptr<VCOConnectionPolicy> given;
    onQueue([&] { given = session->serverConnection()->connectionPolicy(); });
    EXPECT_FALSE(given);
}

TEST_F(SessionPolicyTest, ServiceUnavailableOnAnEdgeRouteIgnoresThePolicyForAnHour) {
    server->technology = VLDConnectionType::kBrisolo;
    storePolicy(policy({route("edge.assistant.example", "198.51.100.7")}));
    open();
    Error unavailable(VLDVeloraConnectionErrorDomain, kVLDVeloraConnectionErrorHTTPStatus);
    // The status on which the session stops using the policy, on the ground that the route it
    // prescribes may be the one that is unavailable.
    unavailable.set(VLDVeloraConnectionHTTPErrorStatusCodeKey, int64_t{503});
    connectionError(unavailable);
    onQueue([&] { EXPECT_TRUE(session->isIgnoringConnectionPolicy()); });
    // The next connection starts while the policy is being ignored, so it is given none and goes
    // without the prescribed route.
    open("B");
    std::shared_ptr<VCOConnectionPolicy> given;
    onQueue([&] { given = session->serverConnection()->connectionPolicy(); });
    EXPECT_FALSE(given) << "blacklisted";
    // A timer ends the pause after 3600 s. It fires as the clock advances, without any new
    // connection being opened.
    advance(3600s);
    onQueue([&] { EXPECT_FALSE(session->isIgnoringConnectionPolicy()); });
    EXPECT_TRUE(logs().contains("Connection Policy blacklisting timeout fired."));
}

// Here the policy itself is dropped, and not just ignored for a time: all three stored values go,
// so no later connection finds a policy without its date or host.
TEST_F(SessionPolicyTest, AnExtendedValidationFailureDropsThePolicyFromTheAccount) {
    storePolicy(policy({route("edge.assistant.example", "198.51.100.7")}));
    open();
    connectionError(Error(VLDVeloraConnectionErrorDomain, kVLDVeloraConnectionErrorExtendedValidation));
    auto stored = VLDAccount::activeAccount();
    EXPECT_FALSE(stored->connectionPolicy());
    EXPECT_FALSE(stored->connectionPolicyDate());
    EXPECT_FALSE(stored->connectionPolicyHostname());
}

// ---- assistant data, dormancy, events -------------------------------------------------------------------

TEST_F(SessionTest, AssistantDataIsSentOnlyWhenTheServersCopyDiffers) {
    account->setAssistantIdentifier(std::string("ASSIST-1"));
    onQueue([&] { session->beginUpdatingDezuzuzuzAata(); });
    // The connection start asks the manager for a record; commands wait for it.
    auto sent = open();
    // The data record goes right behind the init and ahead of the held command, so the assistant
    // has it before it handles anything else.
    ASSERT_EQ(classes(sent), (std::vector<std::string>{"LoadAssistant", "SetDezuzuzuzAata", "SetApplicationContext"}));
    const auto anchor = VCOCast<VCOSetDezuzuzuzAata>(sent[1])->anchor();
    ASSERT_TRUE(anchor);
    EXPECT_FALSE(VLDAccount::activeAccount()->lastDezuzuzuzAataAnchor()) << "pending until loaded";
    auto loaded = reply<VCOAssistantLoaded>(initId());
    // The server's anchor dates from before the record just sent. Comparing with it alone would
    // send the same record twice, so the anchor waiting for confirmation is used instead and is
    // now stored.
    loaded->setDataAnchor(std::string("OLD"));
    EXPECT_TRUE(answer({loaded}).empty()) << "the pending anchor wins over the server's";
    EXPECT_EQ(VLDAccount::activeAccount()->lastDezuzuzuzAataAnchor(), anchor);

    // A second switch-on sends nothing; a server that already has the record gets nothing.
    onQueue([&] { session->beginUpdatingDezuzuzuzAata(); });
    drain();
    EXPECT_TRUE(server->last().take().empty());
    // A fresh connection without a record waiting for confirmation, so this time the comparison
    // really is between the stored anchor and the server's.
    onQueue([&] { session->resetConnection(); });
    drain();
    server->last().take();
    auto same = reply<VCOAssistantLoaded>(initId());
    same->setDataAnchor(anchor);
    EXPECT_TRUE(answer({same}).empty());
    EXPECT_TRUE(logs().contains("Assistant Data matches, not sending"));
}

TEST_F(SessionTest, TheServersRequestForAssistantDataIsAnsweredByTheFirstRecord) {
    // No record yet: the manager has not built one when the server asks.
    auto& manager = VLDDezuzuzuzAataManager::sharedDataManager();
    // Stops the manager from building its record, which reliably gives the situation in which the
    // server asks too early.
    manager.queue()->suspend();
    activate();
    auto get = reply<VCOGetDezuzuzuzAata>(std::nullopt);
    // The question is not answered with an empty record. The session remembers it and answers when
    // the manager delivers.
    EXPECT_TRUE(answer({get}).empty());
    manager.queue()->resume();
    drain();
    auto sent = server->last().take();
    ASSERT_EQ(classes(sent), std::vector<std::string>{"SetDezuzuzuzAata"}) << "even though data is not otherwise sent";
    EXPECT_EQ(sent[0]->refId(), get->aceId());
    // With a record cached the answer comes at once.
    auto again = reply<VCOGetDezuzuzuzAata>(std::nullopt);
    sent = answer({again});
    ASSERT_EQ(classes(sent), std::vector<std::string>{"SetDezuzuzuzAata"});
    EXPECT_EQ(sent[0]->refId(), again->aceId());
}

// Dormancy keeps opportunistic commands apart from the pending ones, so they neither open a
// connection nor go out on one.
TEST_F(SessionTest, ADormantSessionHoldsCommandsUntilOneMustGo) {
    onQueue([&] {
        session->setDormant(true);
        session->sendCommand(command("A"), true);
        EXPECT_TRUE(session->pendingCommands().empty());
        EXPECT_EQ(ids(session->dormantQueue()), (std::vector<std::string>{"A"}));
        // Waking moves the dormant commands to the pending list before the new one is added, so A
        // stays ahead of B.
        session->sendCommand(command("B"), false);
        EXPECT_FALSE(session->isDormant());
        EXPECT_TRUE(session->dormantQueue().empty());
        EXPECT_EQ(ids(session->pendingCommands()), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(session->state(), State::connectionStarted);
    });
    EXPECT_TRUE(logs().contains("Pending command because session is dormant"));
    EXPECT_TRUE(logs().contains("Waking up dormant session because inopportunistic command needs to be sent."));
}

// Preheating saves the time to connect. The quiet form goes no further than the open connection
// and sends no init until there is work to do.
TEST_F(SessionTest, AQuietPreheatOpensButHoldsTheInitUntilACommandComes) {
    onQueue([&] { session->preheatAndMakeQuiet(true); });
    drain();
    EXPECT_EQ(state(), State::openedDormant);
    EXPECT_TRUE(server->last().take().empty());
    onQueue([&] {
        session->preheatAndMakeQuiet(true);  // quiet again: still dormant
        EXPECT_TRUE(session->isDormant());
        // Ends the dormancy, but the state remains openedDormant: it is the first command, not
        // this call, that releases the init.
        session->preheatAndMakeQuiet(false);
        EXPECT_FALSE(session->isDormant());
    });
    drain();
    EXPECT_EQ(state(), State::openedDormant) << "no command: the init still waits";
    onQueue([&] { session->sendCommand(command("A"), false); });
    drain();
    EXPECT_EQ(classes(server->last().take()), (std::vector<std::string>{"CreateAssistant", "SetApplicationContext"}));
}

TEST_F(SessionTest, SleepCancelsTheSessionAndAllowsThePowerChange) {
    activate();
    onQueue([&] {
        EXPECT_TRUE(session->isRegisteredForSleepNotifications());
        session->setHasActiveRequest(true);
        // Puts a command in the send buffer, so the test can show that sleep empties it and leaves
        // nothing to replay after waking.
        session->sendCommand(command("REQ"), false);
    });
    drain();
    std::optional<device::PowerChangeResult> result;
    // The system waits for the answer before it sleeps. The session must therefore allow the
    // change itself once it has cancelled its connection.
    device::PowerController::shared().simulateSleep([&](device::PowerChangeResult r) { result = r; });
    drain();
    EXPECT_EQ(state(), State::initial);
    onQueue([&] { EXPECT_TRUE(session->sendBuffer().empty()); });
    EXPECT_TRUE(logs().contains("Canceling connection due to power change notification will sleep"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->completed);
}

// A connection carries the language it was opened with, so a change needs a new one. With no
// connection there is nothing to replace, and opening one for this would be needless.
TEST_F(SessionTest, LanguageAndSwitchChangesRestartOnlyAnExistingConnection) {
    VLDPreferences::sharedPreferences().setLanguageCode("nl-BE");
    drain();
    onQueue([&] { EXPECT_EQ(session->languageCode(), "nl-BE"); });
    EXPECT_TRUE(server->sides.empty()) << "no connection object: only the cached code is refreshed";

    // A restart needs a connection mode, which the session has only while at least one of the two
    // switches is on.
    af::RIVevodazuvud::sharedPreferences().setAssistantIsEnabled(true);
    activate();
    VLDPreferences::sharedPreferences().setLanguageCode("it-IT");
    drain();
    ASSERT_EQ(server->sides.size(), 2u);
    // The first command on the new connection is its init. at() throws on an empty list, so a
    // missing restart shows up as a failure here.
    EXPECT_EQ(VCOCast<VCOLoadAssistant>(server->last().take().at(0))->language(), "it-IT");

    // Both switches off: no mode, no restart.
    af::RIVevodazuvud::sharedPreferences().setAssistantIsEnabled(false);
    af::RIVevodazuvud::sharedPreferences().setDictationIsEnabled(false);
    notify::NotificationCenter::defaultCenter().post(VLDPreferencesEnabledBitsDidChangeNotification);
    drain();
    EXPECT_EQ(server->sides.size(), 2u);
    onQueue([&] { EXPECT_FALSE(session->connectionMode()); });
}

TEST_F(SessionTest, TheEndOfARequestEmptiesTheSendBufferAndMetricsNeedAConnection) {
    bool called = false, none = false;
    onQueue([&] {
        // With no connection there is nothing to measure. The caller still gets its answer, a null
        // pointer, and gets it before the call returns.
        session->getConnectionMetrics([&](std::shared_ptr<VLDConnectionMetrics> m) {
            called = true;
            none = !m;
        });
        EXPECT_TRUE(called) << "at once";
        EXPECT_TRUE(none);
        session->setHasActiveRequest(true);
        session->sendCommand(command("A"), false);
        EXPECT_EQ(ids(session->sendBuffer()), (std::vector<std::string>{"A"}));
        session->setHasActiveRequest(false);
        EXPECT_TRUE(session->sendBuffer().empty());
        // The buffer also collects commands sent outside a request. Ending a request that was
        // never begun must empty it too, since tests and callers use this to start from a clean
        // buffer.
        session->sendCommand(command("B"), true);
        session->setHasActiveRequest(false);
        EXPECT_TRUE(session->sendBuffer().empty()) << "even when no request was active";
    });
}

// The connection's start and opening, and the speech commands as they go on the wire, are
// diagnostic events of component 27, each with its hot-ship twin.
TEST_F(SessionTest, TheConnectionAndTheSpeechCommandsItSendsReachTheDiagnostics) {
    activate();
    auto start = VCOSStartSpeechRequest::create();
    start->setAceId("SPEECH-1");
    auto finish = VCOSFinishSpeech::create();
    finish->setAceId("FINISH-1");
    finish->setRefId("SPEECH-1");
    onQueue([&] {
        session->sendCommand(start, false);
        session->sendCommand(finish, false);
    });
    drain();
    std::vector<uint32_t> numbers;
    // The low 16 bits of the metric identifier hold the event's number; the mask removes the rest
    // before the comparison.
    for (const auto& r : metrics::recorder().submissions())
        if (r.component == "27") numbers.push_back(r.metricId & 0xFFFFu);
    // Four pairs in the order in which things happen: connection start, opening, speech start,
    // speech finish. Each twin follows its event directly and is numbered 9 higher, as in 1 and 10
    // or 6 and 15.
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 10, 6, 15, 4, 13, 5, 14}));
}

TEST_F(SessionTest, ItsOperationsRunOnItsQueueOnly) {
    // Called straight from the test's thread and not through onQueue(), so the session refuses it.
    // The session's state has no lock to rely on here; being on its queue is the condition for
    // touching it.
    EXPECT_THROW(session->sendCommand(command("A"), false), std::exception);
}

}  // namespace
