// The coexistence service as its clients see it: framing, registration by kind, the controllers
// made, what the policy and link-evaluation managers are told, disconnection and test mode.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_CellularController.h"
#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/Coex/CXN_Server.h"
#include "coexordd/Coex/CXN_Session.h"
#include "coexordd/Coex/CXN_VSRController.h"
#include "coexordd/Coex/tests/CoexTestSupport.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "coexordd/LinkEval/CXO_TestController.h"
#include "coexordd/LinkEval/CXO_iRATClientController.h"
#include "kestros/qpc/Testing.h"

namespace q = kestros::qpc;
using namespace coexordd_testing;

namespace {

// Runs clients against the service and checks what comes out: log lines, recorded manager updates,
// the session list and the frames clients receive. A test connects a client with the kinds it is
// granted, registers it and sends messages; drain() must come before the assertions, since the
// work is queued. Recorders stand in for the managers, so every controller announced or withdrawn
// leaves an entry that can be counted and compared in order. ThreadedSessionTest runs the same
// service on worker threads, where results are polled for with a deadline, and the last tests
// cover a listener whose name is already taken.
class SessionTest : public CoexTest {
protected:
    void SetUp() override {
        CoexTest::SetUp();
        startServer();
    }
    // Gives the first listed session of the kind, or null. A session that is found may still have
    // no controller, so tests of registration check both.
    std::shared_ptr<CXN_Session> session(int64_t kind) { return CXN_ServerSingleton().getSessionFromListForProcess(kind); }
};

TEST_F(SessionTest, ASignedMessageIdIsServedWithAWarningAndIdZeroReachesTheController) {
    Client c = connect({3});
    c.registerAs(3);
    drain();
    // The frame is built by hand to store the id as a signed integer. The service still has to
    // read it as 300 and only warn about the type.
    q::qpc_object_t m = q::qpc_dictionary_create();
    q::qpc_dictionary_set_int64(m, "kMessageId", 300);
    c.sendRaw(m);
    drain();
    EXPECT_TRUE(logs().contains("Got a message with a INT64 instead of a UINT64."));
    EXPECT_TRUE(logs().contains("CXN_Session: Received message-id: 300"));
    c.send(0);
    drain();
    EXPECT_TRUE(logs().contains("CXN_Session: Received message-id: 0"));
    // The log is not cleared in between, so this covers both messages: neither the signed 300 nor
    // id 0 was dropped for want of a controller.
    EXPECT_FALSE(logs().contains("CXN_Session dropping - No Controllers"));
}

TEST_F(SessionTest, BasebandMessages301And303AreDiscardedSilently) {
    Client c = connect({3});
    c.registerAs(3);
    drain();
    // The neighbours 300, 302 and 304 show that exactly two ids are filtered out, not a range. The
    // filter acts before the "Received message-id" line is logged, so the discarded ids leave no
    // such trace.
    for (uint64_t id : {300, 301, 302, 303, 304}) c.send(id);
    drain();
    for (const char* seen : {"message-id: 300", "message-id: 302", "message-id: 304"}) EXPECT_TRUE(logs().contains(seen)) << seen;
    for (const char* unseen : {"message-id: 301", "message-id: 303"}) EXPECT_FALSE(logs().contains(unseen)) << unseen;
}

TEST_F(SessionTest, ACellularClientGetsOneControllerToldToEveryManagerOnce) {
    Client c = connect({3});
    c.registerAs(3);
    drain();
    auto s = session(3);
    ASSERT_TRUE(s);
    auto controller = std::dynamic_pointer_cast<CXN_CellularController>(s->getController());
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->getProcessId(), 3);
    ASSERT_EQ(policy->updates.size(), 1u);
    EXPECT_EQ(policy->updates[0].controller, controller);
    EXPECT_EQ(policy->updates[0].kind, 3);
    std::vector<std::string> told;
    for (const auto& u : managerUpdates) {
        told.push_back(u.manager);
        EXPECT_EQ(u.controller, controller);
        EXPECT_EQ(u.kind, 3);
    }
    // Comparing the whole vector also fixes the order of the calls and rules out a repeated one:
    // hand-over first, then lks, then bandwidth.
    EXPECT_EQ(told, (std::vector<std::string>{"handover", "lks", "bandwidth"}));
    EXPECT_TRUE(logs().contains("processID = 3 (CXNCellular)"));
}

TEST_F(SessionTest, TheTelephonyKindIsMadeByTheInterRATSideAndThePolicyManagerHearsOnlyOfItsEnd) {
    Client c = connect({7});
    c.registerAs(7);
    drain();
    // Two sides get a chance to make a controller. The coexistence side declines kind 7 with this
    // line, and the inter-RAT side then makes the controller checked below.
    EXPECT_TRUE(logs().contains("Not handling processId 7"));
    auto s = session(7);
    ASSERT_TRUE(s);
    EXPECT_TRUE(std::dynamic_pointer_cast<CXO_iRATClientController>(s->getController()));
    EXPECT_TRUE(policy->updates.empty());
    EXPECT_EQ(managerUpdates.size(), 3u);
    EXPECT_TRUE(logs().contains("CXN_Session<CXOTelvane(7)>: iRAT Registering Process, 7"));

    q::qpc_connection_cancel(c.connection);
    drain();
    // The policy manager was told nothing at registration, yet it gets one update at the end, with
    // a null controller and kind 7. It must therefore accept the end of a kind it never held.
    ASSERT_EQ(policy->updates.size(), 1u);
    EXPECT_EQ(policy->updates[0].controller, nullptr);
    EXPECT_EQ(policy->updates[0].kind, 7);
    ASSERT_EQ(managerUpdates.size(), 6u);
    // Entries 0 to 2 come from the registration. Entries 3 to 5 are the departure, which each
    // manager hears as an update with a null controller.
    for (size_t i = 3; i < 6; ++i) EXPECT_EQ(managerUpdates[i].controller, nullptr);
    EXPECT_EQ(CXN_ServerSingleton().sessionCount(), 0u);
}

// With the real hand-over manager: each calling client hears its report period when it registers,
// and the older of two leaving does not take the newer one's controller with it.
TEST_F(SessionTest, ACallingClientHearsItsReportPeriodAndAnOlderOneLeavingKeepsTheNewer) {
    // The report period and the held controller checked below belong to the real manager, so it
    // has to be installed before either client registers.
    auto handover = CXO_HandoverManager::CXO_HandoverManagerSingleton();
    CXO_InstallLinkEvalManagers(handover, nullptr, nullptr);
    Client older = connect({9});
    older.registerAs(9);
    drain();
    Client newer = connect({9});
    newer.registerAs(9);
    drain();
    // Checked after both registrations: one 1102 each means that the newer client's arrival did
    // not send the older one a second configuration.
    for (const Client* c : {&older, &newer}) {
        ASSERT_EQ(c->receivedIds(), std::vector<uint64_t>{1102});
        q::qpc_object_t args = q::qpc_dictionary_get_value(c->received->at(0), "kMessageArgs");
        EXPECT_EQ(q::qpc_dictionary_get_uint64(args, "kCXOWiFiCallingMetricsConfig_PeriodicReportInterval"), 40u);
    }
    // Which client's controller this is follows from the two departures: it survives the older
    // client's and is gone after the newer client's, so it is the newer one's.
    const auto held = handover->getWiFiCallingController();
    ASSERT_TRUE(held);
    q::qpc_connection_cancel(older.connection);
    drain();
    EXPECT_EQ(handover->getWiFiCallingController(), held);
    q::qpc_connection_cancel(newer.connection);
    drain();
    EXPECT_FALSE(handover->getWiFiCallingController());
}

TEST_F(SessionTest, TheTestKindEntersTestModeUntilItsOwnSessionEnds) {
    setInternalBuild(true);
    // With coexistence support off, the test kind still gets its controller and still starts test
    // mode, so neither depends on that setting.
    policy->coex = false;
    // Connected before test mode starts, because later connections are turned away. It stays
    // listed, which gives the test a session other than the tool's to end.
    Client other = connect({3});
    Client tester = connect({6});
    tester.registerAs(6);
    drain();
    auto s = session(6);
    ASSERT_TRUE(s);
    EXPECT_TRUE(std::dynamic_pointer_cast<CXO_TestController>(s->getController()));
    EXPECT_TRUE(CXN_ServerSingleton().testMode());
    EXPECT_EQ(logs().count("CXN_Server: Entering Test Mode"), 1u);

    Client ignored = connect({3});
    // The two are `other` and `tester`. The third connection was closed without being added to the
    // list.
    EXPECT_EQ(CXN_ServerSingleton().sessionCount(), 2u);
    EXPECT_TRUE(*ignored.closed);

    // Another client leaving does not end test mode.
    q::qpc_connection_cancel(other.connection);
    drain();
    EXPECT_TRUE(CXN_ServerSingleton().testMode());
    q::qpc_connection_cancel(tester.connection);
    drain();
    EXPECT_FALSE(CXN_ServerSingleton().testMode());
    connect({3});
    // Both earlier sessions have ended, so the one counted is the connection just made: clients
    // are accepted again after test mode.
    EXPECT_EQ(CXN_ServerSingleton().sessionCount(), 1u);
}

TEST_F(SessionTest, KindsAreRegisteredOnlyAsTheirEntitlementsAndTheBuildAllow) {
    struct Case {
        const char* name;
        bool internal;
        std::vector<int64_t> granted;
        int64_t kind;
        bool registered;
    };
    // Rows are paired so that one condition changes at a time: the first two differ only in the
    // grant, the last two only in the build. Kind 6 therefore needs its entitlement and an
    // internal build together.
    const Case cases[] = {
        {"granted", false, {1, 3}, 3, true},
        {"not granted", false, {1}, 3, false},
        {"no entitlement", false, {}, 4, false},
        {"test kind on a customer build", false, {6}, 6, false},
        {"test kind on an internal build", true, {6}, 6, true},
    };
    for (const Case& k : cases) {
        setInternalBuild(k.internal);
        Client c = connect(k.granted);
        c.registerAs(k.kind);
        drain();
        // A refusal may show as no session of that kind or as a session without a controller; both
        // count as not registered.
        bool registered = false;
        if (auto found = session(k.kind)) registered = found->getController() != nullptr;
        EXPECT_EQ(registered, k.registered) << k.name;
        // Each client leaves before the next row. Kinds 3 and 6 occur twice, and the lookup
        // returns the first session of a kind, so a leftover one would answer for the wrong row.
        q::qpc_connection_cancel(c.connection);
        drain();
    }
    EXPECT_TRUE(logs().contains("CXN_Session: Process 3 (CXNCellular) is not entitled to register, ignoring it"));
}

// The link-preference kinds are checked like every other: a client without the entitlement gets
// no controller, and its subscriptions reach no evaluator. One granted client shows the way in.
TEST_F(SessionTest, LinkPreferenceKindsNeedTheirEntitlement) {
    struct Case {
        int64_t kind;
        std::vector<int64_t> granted;
        bool registered;
    };
    // Several refused rows grant a neighbouring kind instead: kind 12 with 11 and 13 granted is
    // still refused, so only the exact kind counts.
    const Case cases[] = {
        {7, {}, false},  {8, {7}, false},   {11, {12}, false}, {12, {11, 13}, false},
        {13, {}, false}, {7, {7}, true},
    };
    q::qpc_object_t voice = q::qpc_dictionary_create();
    q::qpc_dictionary_set_uint64(voice, "kCXOApplicationType", 1);
    q::qpc_object_t list = q::qpc_array_create(&voice, 1);
    q::qpc_object_t args = q::qpc_dictionary_create();
    q::qpc_dictionary_set_value(args, "kCXOApplicationTypeList", list);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        // The recorders add up across rows, and the previous row's departure is recorded too.
        // Without clearing, the emptiness checks would see entries of an earlier client.
        managerUpdates.clear();
        for (auto* r : {&handoverRecorder, &lksRecorder, &bandwidthRecorder}) (*r)->states.clear();
        Client c = connect(k.granted);
        c.registerAs(k.kind);
        // Both subscriptions go out right behind the registration, with no drain between, so a
        // refused client's messages do arrive at its session and must stop there.
        c.send(400, args);
        c.send(404, args);
        drain();
        auto s = session(k.kind);
        EXPECT_EQ(s && s->getController(), k.registered);
        EXPECT_EQ(managerUpdates.empty(), !k.registered);
        EXPECT_EQ(handoverRecorder->states.empty(), !k.registered);
        EXPECT_EQ(bandwidthRecorder->states.empty(), !k.registered);
        // Expected for every row, the granted one included: subscriptions 400 and 404 from kind 7
        // reach the hand-over and bandwidth recorders but not this one.
        EXPECT_TRUE(lksRecorder->states.empty());
        q::qpc_connection_cancel(c.connection);
        drain();
    }
    EXPECT_TRUE(logs().contains("CXN_Session: Process 13 (CXOIMGVideo) is not entitled to register, ignoring it"));
}

TEST_F(SessionTest, KindsWithoutAControllerDropLaterMessages) {
    for (int64_t kind : {5, 14}) {
        // The kind is granted, so the missing controller is not a matter of entitlement: neither
        // side makes one for these kinds.
        Client c = connect({kind});
        c.registerAs(kind);
        c.send(300);
        drain();
        auto s = session(kind);
        ASSERT_TRUE(s) << kind;
        EXPECT_FALSE(s->getController()) << kind;
    }
    // One drop for each kind's message 300. The registration itself does not count as dropped, or
    // there would be four.
    EXPECT_EQ(logs().count("CXN_Session dropping - No Controllers"), 2u);
    EXPECT_TRUE(logs().contains("CXN_Session<INVALID_PROC_ID!!!(14)>: iRAT Not handling processId 14"));
}

TEST_F(SessionTest, ASecondRegistrationUnderAnotherKindKeepsTheKindAndController) {
    // Entitled to both kinds, so the second registration is turned down because the session
    // already has a kind, not for lack of a grant.
    Client c = connect({2, 3});
    c.registerAs(3);
    drain();
    auto controller = session(3)->getController();
    c.registerAs(2);
    drain();
    auto s = session(3);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->getController(), controller);
    EXPECT_FALSE(session(2));
    // Still the three updates of the first registration; the ignored one told nobody.
    EXPECT_EQ(managerUpdates.size(), 3u);
    EXPECT_TRUE(logs().contains("CXN_Session: Already registered as 3 (CXNCellular), ignoring registration as 2 (CXNVisoral)"));
    // The same kind again: the controller stays and the managers are told again.
    c.registerAs(3);
    drain();
    EXPECT_EQ(session(3)->getController(), controller);
    EXPECT_TRUE(logs().contains("Controller with Pid 3 (CXNCellular) already exists for this Session"));
    EXPECT_EQ(managerUpdates.size(), 6u);
    // Repeating the same kind reaches only the link-evaluation managers, whose count went from 3
    // to 6. The policy manager keeps its single update from the first registration.
    EXPECT_EQ(policy->updates.size(), 1u);
}

TEST_F(SessionTest, ADisconnectionRemovesItsOwnSessionNotTheFirstOfItsKind) {
    Client first = connect({3});
    Client second = connect({3});
    first.registerAs(3);
    second.registerAs(3);
    drain();
    auto older = session(3);
    ASSERT_TRUE(older);
    // The second client leaves while the lookup by kind would give the first. Removing by kind
    // instead of by connection would take out the wrong session, and the count alone would not
    // show it.
    q::qpc_connection_cancel(second.connection);
    drain();
    EXPECT_EQ(CXN_ServerSingleton().sessionCount(), 1u);
    EXPECT_EQ(session(3), older);
    EXPECT_TRUE(logs().contains("handleDisconnection: Handle disconnection -process id: 3"));
}

TEST_F(SessionTest, ASecondErrorAfterTheEndTellsNobodyAgain) {
    Client c = connect({3});
    c.registerAs(3);
    drain();
    auto s = session(3);
    ASSERT_TRUE(s);
    // Both errors are handled in one block on the server's queue. The captured `s` keeps the
    // session alive after the first error takes it off the list, so the second reaches a live
    // object that has already ended.
    CXN_ServerSingleton().getQueue()->async([s] {
        s->handleQPCMessage(QPC_ERROR_CONNECTION_INTERRUPTED);
        s->handleQPCMessage(QPC_ERROR_CONNECTION_INVALID);
    });
    drain();
    // One update for the registration and one for the end. The other managers likewise have 3 + 3
    // = 6; a second round of notices would give 3 here and 9 there.
    ASSERT_EQ(policy->updates.size(), 2u);
    EXPECT_EQ(policy->updates[1].controller, nullptr);
    EXPECT_EQ(managerUpdates.size(), 6u);
    EXPECT_EQ(CXN_ServerSingleton().sessionCount(), 0u);
}

TEST_F(SessionTest, AnUnregisteredDisconnectionTellsNobody) {
    // Having never registered, the session has no kind or controller to withdraw, so its end must
    // only take it off the list.
    Client c = connect({});
    q::qpc_connection_cancel(c.connection);
    drain();
    EXPECT_TRUE(policy->updates.empty());
    EXPECT_TRUE(managerUpdates.empty());
    EXPECT_EQ(CXN_ServerSingleton().sessionCount(), 0u);
}

TEST_F(SessionTest, RegistrationWithoutArgumentsOrWithSupportOffLeavesTheSessionBare) {
    Client c = connect({3});
    // Message 1 is the registration, sent here without the arguments that carry the kind. The
    // session stays open, and the same client can register properly further down.
    c.send(1);
    drain();
    EXPECT_TRUE(logs().contains("CXN_Session: Invalid register message"));
    EXPECT_TRUE(logs().contains("<COEX_Error>: Invalid register message"));
    // Both supports are switched off, as either side alone could still make a controller. Each
    // side then logs its own refusal.
    policy->coex = false;
    policy->irat = false;
    c.registerAs(3);
    drain();
    EXPECT_TRUE(logs().contains("CXN_Session: Coex not active on this platform, not registering process: 3"));
    EXPECT_TRUE(logs().contains("CXN_Session<CXNCellular(3)>: iRAT not active on this platform, not registering process."));
    // The session is found under kind 3 although it is bare: the kind is kept even when no
    // controller is made.
    EXPECT_FALSE(session(3)->getController());
}

TEST_F(SessionTest, ControllersSendTheTwoKeyFrameAndDropWithoutAConnection) {
    Client c = connect({2});
    c.registerAs(2);
    drain();
    auto controller = session(2)->getController();
    q::qpc_object_t args = q::qpc_dictionary_create();
    q::qpc_dictionary_set_uint64(args, "k", 5);
    controller->sendMessage(1205, args);
    // Null arguments leave the kMessageArgs key out altogether, so this frame has one key where
    // the one before has two.
    controller->sendMessage(1100, nullptr);
    drain();
    ASSERT_EQ(c.received->size(), 2u);
    const auto& withArgs = (*c.received)[0];
    EXPECT_EQ(q::qpc_dictionary_get_count(withArgs), 2u);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(withArgs, "kMessageId"), 1205u);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(q::qpc_dictionary_get_dictionary(withArgs, "kMessageArgs"), "k"), 5u);
    EXPECT_EQ(q::qpc_dictionary_get_count((*c.received)[1]), 1u);

    // Made outside any session, this controller has no connection. Sending through it must only
    // log the loss.
    auto loose = std::make_shared<CXN_VSRController>();
    loose->sendMessage(1101, nullptr);
    drain();
    EXPECT_TRUE(logs().contains("No QPC connection !"));
}

TEST_F(SessionTest, SessionSendsGoToTheFirstSessionOfAKind) {
    Client first = connect({1});
    Client second = connect({1});
    first.registerAs(1);
    second.registerAs(1);
    drain();
    session(1)->sendMessage(CXN_MakeMessage(1300, nullptr));
    drain();
    // Both sessions are of kind 1, but a send goes to the one session the lookup returned; it is
    // not spread over all clients of the kind.
    EXPECT_EQ(first.received->size(), 1u);
    EXPECT_TRUE(second.received->empty());
}

}  // namespace

namespace {

// The same service on worker threads: clients of every radio kind register and send at once
// while the file log is on.
class ThreadedSessionTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // Transport and recorders are in place before the test listens. The recorders write to
    // `updates` through a pointer, so that member must outlive every session that can still
    // report, which is why TearDown waits for the sessions to go.
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        CXN_InstallPolicyManager(std::make_shared<RecordingPolicyManager>());
        CXO_InstallLinkEvalManagers(std::make_shared<RecordingLinkEvalManager>("handover", &updates),
                                    std::make_shared<RecordingLinkEvalManager>("lks", &updates),
                                    std::make_shared<RecordingLinkEvalManager>("bandwidth", &updates));
        CXN_Logging::initSettingsFromPreferences();
        CXN_Logging::setLogToFile(true);
        // Every level bit is set, so the workers log as much as they can while the file log is on.
        CXN_Logging::setCurrentLogLevel(0xFFFFFFFF);
    }
    // The order matters: cancelling only starts the disconnections, so the count has to reach 0
    // before the log is flushed and its settings, and then the transport, are put back for later
    // tests.
    void TearDown() override {
        for (auto& c : connections) q::qpc_connection_cancel(c);
        connections.clear();
        waitFor([] { return sessions() == 0; });
        CXN_Logging::flush();
        CXN_Logging::setLogToFile(false);
        CXN_Logging::setCurrentLogLevel(kCXNDefaultLogLevels);
        q::testing::useInProcessTransport(false);
        ThreadedDeviceTest::TearDown();
    }
    // Reads the count on the server's queue, not on the test's thread, so that it cannot race with
    // sessions being added or removed there.
    static size_t sessions() {
        return CXN_ServerSingleton().getQueue()->syncValue([] { return CXN_ServerSingleton().sessionCount(); });
    }
    // Tries the condition at once and then every 2 ms, giving up with false after about 20
    // seconds. The condition is tested before the deadline, so it is evaluated at least once.
    static bool waitFor(const std::function<bool()>& pred) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::vector<ControllerUpdate> updates;
    std::vector<q::qpc_connection_t> connections;
};

TEST_F(ThreadedSessionTest, ClientsOfEveryRadioKindRegisterAndSendAtOnce) {
    ASSERT_TRUE(CXN_ServerSingleton().listen());
    for (int64_t kind : {1, 2, 3, 4}) {
        q::PeerIdentity identity = q::testing::selfIdentity();
        identity.entitlements = kestros::plist::Value::dictionary(
            {{kCXNClientKindsEntitlement, kestros::plist::Value::array({kestros::plist::Value(kind)})}});
        // The identity goes to the next client created, so it has to be set before each connection
        // is made. Each client is granted just the kind it registers as.
        q::testing::setNextClientIdentity(identity);
        auto c = q::qpc_connection_create_mach_service(kCXNServiceName, kestros::dispatch::Queue::createSerial("client"), 0);
        q::qpc_connection_set_event_handler(c, [](q::qpc_object_t) {});
        q::qpc_connection_resume(c);
        connections.push_back(c);
        q::qpc_object_t args = q::qpc_dictionary_create();
        q::qpc_dictionary_set_int64(args, "kCXNRegisterProcess_ProcessId", kind);
        q::qpc_connection_send_message(c, CXN_MakeMessage(1, args));
        // Ids 500 to 519 follow the registration without waiting for it, so messages of the four
        // clients can interleave with registrations still under way.
        for (uint64_t i = 0; i < 20; ++i) q::qpc_connection_send_message(c, CXN_MakeMessage(500 + i, nullptr));
    }
    ASSERT_TRUE(waitFor([] {
        // All four kinds are checked within one block on the server's queue, so they are seen
        // registered at the same moment and not one after another.
        return CXN_ServerSingleton().getQueue()->syncValue([] {
            for (int64_t kind : {1, 2, 3, 4}) {
                auto s = CXN_ServerSingleton().getSessionFromListForProcess(kind);
                if (!s || !s->getController()) return false;
            }
            return true;
        });
    }));
    CXN_Logging::flush();
    // Having a controller does not mean its log line is on disk yet. Each round flushes, reopens
    // the file and reads it whole until the line for kind 4 appears.
    ASSERT_TRUE(waitFor([] {
        CXN_Logging::flush();
        std::ifstream in(CXN_Logging::logsDirectory() / "Coexord.log");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        return text.find("processID = 4 (CXNBT)") != std::string::npos;
    }));
    for (auto& c : connections) q::qpc_connection_cancel(c);
    connections.clear();
    // Asserted here, since TearDown ignores the result of its own wait. The connections are
    // already cleared, so TearDown has none left to cancel.
    EXPECT_TRUE(waitFor([] { return sessions() == 0; }));
}

}  // namespace

namespace {

// The listener's start and the events that are neither messages nor errors.
TEST_F(CoexTest, ANameAlreadyServedCannotBeListenedOnAgain) {
    // Built on CoexTest and not SessionTest, so the server is not started beforehand and this
    // listener is first to take the name.
    q::qpc_connection_t other = q::qpc_connection_create_mach_service(kCXNServiceName, kestros::dispatch::Queue::global(),
                                                                      q::QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_TRUE(other);
    q::qpc_connection_set_event_handler(other, [](q::qpc_object_t) {});
    q::qpc_connection_resume(other);
    // The start-up's listener fails: startService logs "Failed to create QPC server. Exiting." and ends.
    EXPECT_FALSE(CXN_ServerSingleton().listen());
    // Gives the name back, and the drain lets that finish before another test wants to listen on
    // it.
    q::qpc_connection_cancel(other);
    drain();
}

TEST_F(SessionTest, EventsThatAreNeitherMessagesNorErrorsAreLoggedAsUnexpected) {
    Client c = connect({3});
    c.registerAs(3);
    drain();
    auto s = session(3);
    ASSERT_TRUE(s);
    // Handed straight to the two handlers, on the server's queue, since a client's messages are
    // dictionaries: a bare string goes to the server and a bare integer to the session.
    CXN_ServerSingleton().getQueue()->async([s] {
        CXN_ServerSingleton().handleQPCEvent(q::qpc_string_create("stray"));
        s->handleQPCMessage(q::qpc_int64_create(300));
    });
    drain();
    // One line from the server for the string and one from the session for the integer.
    EXPECT_EQ(logs().count("<COEX_Error>: Unexpected QPC server event: "), 2u);
    // Neither ends the session nor reaches its controller.
    EXPECT_EQ(session(3), s);
    EXPECT_EQ(CXN_ServerSingleton().sessionCount(), 1u);
    // The integer's value is 300, yet it must not be taken for message 300: an id counts only
    // inside a dictionary.
    EXPECT_FALSE(logs().contains("CXN_Session: Received message-id: 300"));
}

TEST_F(SessionTest, ALeavingClientHandsThePolicyManagerItsOwnController) {
    Client first = connect({3});
    Client second = connect({3});
    first.registerAs(3);
    second.registerAs(3);
    drain();
    ASSERT_EQ(policy->updates.size(), 2u);
    // The recorded updates and these pointers keep both controllers alive, so the comparison below
    // cannot match a new object at a reused address.
    auto firstController = policy->updates[0].controller;
    auto secondController = policy->updates[1].controller;
    ASSERT_NE(firstController, secondController);
    q::qpc_connection_cancel(first.connection);
    drain();
    ASSERT_EQ(policy->updates.size(), 3u);
    EXPECT_EQ(policy->updates[2].controller, nullptr);
    // The kind alone would not tell the manager which of two clients left. The released controller
    // does, so a manager holding the second one can keep it.
    EXPECT_EQ(policy->updates[2].released, firstController);
    EXPECT_EQ(policy->updates[2].kind, 3);
}

}  // namespace

namespace {

using CoexDeathTest = CoexTest;

TEST_F(CoexDeathTest, AStartWithoutItsNameEndsTheProcessWithStatus0) {
    // In this style the child process runs the test afresh instead of going on from a bare fork,
    // which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The listener that takes the name is created inside the statement, hence only in the child.
    // Both the exit status 0 and the text on stderr have to match.
    EXPECT_EXIT(
        {
            q::qpc_connection_t other = q::qpc_connection_create_mach_service(
                kCXNServiceName, kestros::dispatch::Queue::global(), q::QPC_CONNECTION_MACH_SERVICE_LISTENER);
            q::qpc_connection_set_event_handler(other, [](q::qpc_object_t) {});
            q::qpc_connection_resume(other);
            CXN_ServerSingleton().startService();
        },
        ::testing::ExitedWithCode(0), "Failed to create QPC server. Exiting.");
}

}  // namespace
