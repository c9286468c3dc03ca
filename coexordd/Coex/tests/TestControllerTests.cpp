// The test tool's controller: the radio clients it simulates on the tool's own connection, the
// real clients' controllers it reuses and what it tells the policy and hand-over managers.
#include "coexordd/LinkEval/CXO_TestController.h"

#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_BTController.h"
#include "coexordd/Coex/CXN_CellularController.h"
#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/Coex/CXN_Server.h"
#include "coexordd/Coex/CXN_Session.h"
#include "coexordd/Coex/CXN_VSRController.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "coexordd/Coex/tests/CoexTestSupport.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_iRATClientController.h"

namespace q = kestros::qpc;
using namespace coexordd_testing;

namespace {

// Exercises the controller a test tool gets when it registers as kind 6. Message 0 from the tool
// names a kind to simulate: the controller either reuses a connected client's controller or makes
// a new one on the tool's connection, and announces new ones to the managers. Later messages, such
// as subscriptions, then act for the simulated clients. The tests start the tool first, drain
// after each batch of sends and read the recorders; two of them install the real hand-over manager
// to see the effects on its state.
class TestControllerTest : public CoexTest {
protected:
    void SetUp() override {
        CoexTest::SetUp();
        // The test kind is refused on a customer build, so without this the tool would get no
        // controller.
        setInternalBuild(true);
        startServer();
    }
    // The tool registered as kind 6; the updates of its own registration are forgotten.
    Client startTool() {
        Client tool = connect({6});
        tool.registerAs(6);
        drain();
        policy->updates.clear();
        managerUpdates.clear();
        return tool;
    }
    // Null when the tool has no session or its controller is of another type. The result owns the
    // controller, so a test that watches the tool leave has to let go of it.
    std::shared_ptr<CXO_TestController> controller() {
        auto s = CXN_ServerSingleton().getSessionFromListForProcess(CXOCommander);
        return s ? std::dynamic_pointer_cast<CXO_TestController>(s->getController()) : nullptr;
    }
    static void simulate(const Client& tool, uint64_t kind) {
        // The argument of message 0 is the bare kind number, not a dictionary. Nothing is drained
        // here, so several kinds can be queued before the caller drains.
        tool.send(0, q::qpc_uint64_create(kind));
    }
    static q::qpc_object_t subscription() {
        q::qpc_object_t voice = q::qpc_dictionary_create();
        q::qpc_dictionary_set_uint64(voice, "kCXOApplicationType", 1);
        q::qpc_dictionary_set_uint64(voice, "kCXODesiredLinkQoS", 0);
        q::qpc_dictionary_set_uint64(voice, "kCXODesiredBandwidth", 0);
        q::qpc_object_t list = q::qpc_array_create(&voice, 1);
        q::qpc_object_t args = q::qpc_dictionary_create();
        q::qpc_dictionary_set_value(args, "kCXOApplicationTypeList", list);
        return args;
    }
};

// Per kind: what is created and who is told.
TEST_F(TestControllerTest, EachKindIsSimulatedAndAnnouncedAsItsManagersTakeIt) {
    struct Case {
        uint64_t kind;
        bool created;
        bool toPolicy;
        bool toHandover;
    };
    // The three outcomes vary independently. Kind 5 makes no controller, yet both managers are
    // told; kind 7 makes one that only the hand-over manager hears of; kinds 8, 13 and 0 reach the
    // policy manager alone.
    const Case cases[] = {
        {1, true, true, true},   {2, true, true, false},  {3, true, true, false},  {4, true, true, false},
        {5, false, true, true},  {6, false, true, true},  {7, true, false, true},  {8, false, true, false},
        {13, false, true, false}, {0, false, true, false},
    };
    Client tool = startTool();
    // Adds up over the rows because the tool keeps earlier controllers: 4 after kind 4, still 4
    // after kinds 5 and 6, and 5 from kind 7 on.
    size_t created = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        policy->updates.clear();
        managerUpdates.clear();
        // Cleared for each row, or a line logged for an earlier kind could satisfy this row's
        // checks.
        logs().clear();
        simulate(tool, k.kind);
        drain();
        auto tc = controller();
        ASSERT_TRUE(tc);
        EXPECT_TRUE(logs().contains("Registering Process " + std::to_string(k.kind)));
        if (k.created) ++created;
        ASSERT_EQ(tc->newControllers().size(), created);
        // New controllers are added at the end, so the last is this row's. It stays null for kinds
        // that make none, and the managers are then expected to be told with a null controller.
        std::shared_ptr<CXN_Controller> made = k.created ? tc->newControllers().back() : nullptr;
        if (made) {
            EXPECT_EQ(made->getProcessId(), int64_t(k.kind));
            EXPECT_TRUE(logs().contains("to newList"));
            EXPECT_EQ(tc->getControllerForProcessId(int64_t(k.kind)), made);
        } else {
            EXPECT_TRUE(logs().contains("Invalid ProcessId"));
        }
        ASSERT_EQ(policy->updates.size(), k.toPolicy ? 1u : 0u);
        if (k.toPolicy) {
            EXPECT_EQ(policy->updates[0].kind, int64_t(k.kind));
            EXPECT_EQ(policy->updates[0].controller, made);
        }
        ASSERT_EQ(managerUpdates.size(), k.toHandover ? 1u : 0u);
        if (k.toHandover) {
            EXPECT_EQ(managerUpdates[0].manager, "handover");
            EXPECT_EQ(managerUpdates[0].kind, int64_t(k.kind));
            EXPECT_EQ(managerUpdates[0].controller, made);
        }
        EXPECT_EQ(logs().contains("CXN_TestController received registration message from process id=" + std::to_string(k.kind)),
                  k.toHandover);
    }
    auto tc = controller();
    EXPECT_TRUE(std::dynamic_pointer_cast<CXN_WiFiController>(tc->getControllerForProcessId(1)));
    EXPECT_TRUE(std::dynamic_pointer_cast<CXN_VSRController>(tc->getControllerForProcessId(2)));
    EXPECT_TRUE(std::dynamic_pointer_cast<CXN_CellularController>(tc->getControllerForProcessId(3)));
    EXPECT_TRUE(std::dynamic_pointer_cast<CXN_BTController>(tc->getControllerForProcessId(4)));
    EXPECT_TRUE(std::dynamic_pointer_cast<CXO_iRATClientController>(tc->getControllerForProcessId(7)));
}

TEST_F(TestControllerTest, WithoutInterRATSupportTheHandoverManagerIsNotTold) {
    policy->irat = false;
    Client tool = startTool();
    simulate(tool, 1);
    simulate(tool, 7);
    drain();
    // Both controllers are still made: the setting decides only who is told, not what is
    // simulated.
    EXPECT_EQ(controller()->newControllers().size(), 2u);
    EXPECT_EQ(policy->updates.size(), 1u);  // kind 1; kind 7 never goes to the policy manager
    EXPECT_TRUE(managerUpdates.empty());
}

TEST_F(TestControllerTest, AConnectedClientsControllerIsReusedAndNothingIsAnnounced) {
    // The real client has to connect before the tool does, because new connections are refused in
    // test mode.
    Client cellular = connect({3});
    cellular.registerAs(3);
    drain();
    auto real = CXN_ServerSingleton().getSessionFromListForProcess(3)->getController();
    ASSERT_TRUE(real);
    Client tool = startTool();
    simulate(tool, 3);
    drain();
    auto tc = controller();
    EXPECT_TRUE(logs().contains("to existingList"));
    EXPECT_EQ(tc->existingControllerCount(), 1u);
    EXPECT_TRUE(tc->newControllers().empty());
    EXPECT_EQ(tc->getControllerForProcessId(3), real);
    EXPECT_TRUE(policy->updates.empty());
    EXPECT_TRUE(managerUpdates.empty());
    // The list does not keep a client's controller once its client left.
    q::qpc_connection_cancel(cellular.connection);
    drain();
    real.reset();
    policy->updates.clear();  // the recording of the departure holds it too
    // The session, the local pointer and the recording have all let go by now. A null result shows
    // that the tool's own list was not keeping the controller alive.
    EXPECT_FALSE(tc->getControllerForProcessId(3));
}

TEST_F(TestControllerTest, TelephonyMessagesGoToTheLatestSimulatedTelephonyClient) {
    Client tool = startTool();
    // None yet: nothing happens.
    tool.send(400, subscription());
    drain();
    EXPECT_FALSE(logs().contains("Received message-id: 400 from iRAT Client"));
    simulate(tool, 7);
    // Simulating kind 7 again adds a second client instead of reusing the first, so there is a
    // latest one to choose.
    simulate(tool, 7);
    drain();
    auto tc = controller();
    ASSERT_EQ(tc->newControllers().size(), 2u);
    EXPECT_EQ(tc->simulatedTelephonyClient(), tc->newControllers()[1]);
    // The singleton is the recorder installed for these tests; the cast gives access to the states
    // it was handed.
    auto* handover = dynamic_cast<RecordingLinkEvalManager*>(&CXO_HandoverManagerSingleton());
    ASSERT_TRUE(handover);
    tool.send(400, subscription());
    tool.send(401, subscription());
    drain();
    ASSERT_EQ(handover->states.size(), 2u);
    EXPECT_EQ(handover->states[0].getUInt("kMessageId"), 400u);
    // The subscription came over the tool's connection but is recorded under the telephony
    // client's type, as if that client had sent it.
    EXPECT_EQ(handover->states[0].getUInt("kClientType"), uint64_t(ClientTelvane));
    EXPECT_EQ(handover->states[1].getUInt("kMessageId"), 401u);
    tool.send(999);
    drain();
    EXPECT_TRUE(logs().contains("Received test messageId: 999"));
    EXPECT_TRUE(logs().contains("Not handled"));
    // Message 999 is logged and goes no further, so the count stays at the two subscriptions.
    EXPECT_EQ(handover->states.size(), 2u);
}

TEST_F(TestControllerTest, MessagesForAKindReachItsControllerOrAreLogged) {
    Client tool = startTool();
    simulate(tool, 3);
    drain();
    auto tc = controller();
    q::qpc_object_t reset = q::qpc_dictionary_create();
    q::qpc_dictionary_set_uint64(reset, "kMessageId", 999);
    logs().clear();
    // Called directly instead of being sent by the tool, so the log can be checked without a
    // drain.
    tc->sendMessageToController(reset, 3);
    EXPECT_TRUE(logs().contains("Cellular Controller dropping message 999"));
    tc->sendMessageToController(reset, 4);
    EXPECT_TRUE(logs().contains("Controller not found for Pid 4"));
    // Holding the controller here keeps it alive, so the failed lookup afterwards is due to its
    // removal from the list and not to its destruction.
    auto cellular = tc->getControllerForProcessId(3);
    tc->removeControllerFromNewList(cellular);
    EXPECT_FALSE(tc->getControllerForProcessId(3));
    // A kind sent signed is taken; a negative one names no kind.
    tool.send(0, q::qpc_int64_create(4));
    tool.send(0, q::qpc_int64_create(-1));
    drain();
    EXPECT_TRUE(std::dynamic_pointer_cast<CXN_BTController>(tc->getControllerForProcessId(4)));
    // The signed -1 is registered as kind 0 instead of being turned into a huge unsigned number.
    EXPECT_TRUE(logs().contains("Registering Process 0"));
}

// With the real hand-over manager: a simulated telephony client's link preferences go to the tool.
TEST_F(TestControllerTest, TheToolReceivesTheSimulatedTelephonyClientsLinkPreferences) {
    // Installed before the telephony client is simulated, so that the real manager learns of it
    // and can answer its subscription over the tool's connection.
    CXO_InstallLinkEvalManagers(CXO_HandoverManager::CXO_HandoverManagerSingleton(), nullptr, nullptr);
    Client tool = startTool();
    simulate(tool, 7);
    drain();
    tool.send(400, subscription());
    drain();
    // From the evaluation pass, then at connection setup.
    EXPECT_EQ(tool.receivedIds(), (std::vector<uint64_t>{1300, 1300}));
}

// The tool leaving takes its simulated clients away with it: the managers keep none of them (the
// hand-over manager would go on evaluating a telephony client whose sends reach a closed
// connection, and its simulated Wi-Fi controller would stand in for the real one).
TEST_F(TestControllerTest, TheToolLeavingTakesItsSimulatedControllersFromTheManagers) {
    // With this set, the recording policy manager also takes on the controllers it is told of, so
    // its getters can be checked before and after the tool leaves.
    policy->apply = true;
    auto handover = CXO_HandoverManager::CXO_HandoverManagerSingleton();
    CXO_InstallLinkEvalManagers(handover, nullptr, nullptr);
    Client tool = startTool();
    for (uint64_t kind : {1, 3, 7}) simulate(tool, kind);
    drain();
    auto tc = controller();
    ASSERT_TRUE(tc);
    ASSERT_EQ(tc->newControllers().size(), 3u);
    // These pointers keep the three controllers alive to the end, so the null getters after the
    // departure mean that the managers let go, not that the objects expired.
    const auto wifi = tc->getControllerForProcessId(1);
    const auto cellular = tc->getControllerForProcessId(3);
    const auto telephony = tc->getControllerForProcessId(7);
    ASSERT_EQ(handover->getWiFiController(), wifi);
    ASSERT_EQ(handover->iRATClients().size(), 1u);
    ASSERT_EQ(std::static_pointer_cast<CXN_Controller>(policy->getWiFiController()), wifi);
    ASSERT_EQ(std::static_pointer_cast<CXN_Controller>(policy->getCellularController()), cellular);
    // Drops the test's own hold on the tool's controller, so that the disconnection can really end
    // it.
    tc.reset();

    // Forgets the announcements, leaving only the updates caused by the departure.
    policy->updates.clear();
    q::qpc_connection_cancel(tool.connection);
    drain();
    EXPECT_FALSE(CXN_ServerSingleton().testMode());
    EXPECT_FALSE(handover->getWiFiController());
    EXPECT_TRUE(handover->iRATClients().empty());
    EXPECT_FALSE(policy->getWiFiController());
    EXPECT_FALSE(policy->getCellularController());
    // Each released with its own controller; the telephony client was never the policy manager's.
    std::vector<std::pair<int64_t, std::shared_ptr<CXN_Controller>>> released;
    // Pairs each kind with the controller released under it. The search below ignores order and
    // allows for other updates, such as one for the tool's own kind.
    for (const auto& u : policy->updates) released.emplace_back(u.kind, u.released);
    for (const auto& [kind, c] : {std::pair{int64_t(1), wifi}, std::pair{int64_t(3), cellular}})
        EXPECT_NE(std::find(released.begin(), released.end(), std::pair{kind, c}), released.end()) << kind;
    for (const auto& u : policy->updates) EXPECT_NE(u.released, telephony);
}

}  // namespace
