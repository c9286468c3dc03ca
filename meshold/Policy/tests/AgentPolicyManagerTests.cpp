// The agent and policy managers: which kernel events reach handlers and re-evaluate the client
// connections, the agent description cache, and trigger requests to the client process.

#include <gtest/gtest.h>

#include "kestros/net/Kernel.h"
#include "kestros/net/NetworkAgent.h"
#include "meshold/Policy/NETAgentManager.h"
#include "meshold/Policy/NETPolicyManager.h"
#include "meshold/Policy/tests/PolicyTestSupport.h"

using namespace brokertest;
using namespace policytest;
using kestros::UUID;
namespace kernel = kestros::net::kernel;

namespace {

// Keeps the identifier and type of each change in arrival order, copied out so that the checks do
// not depend on the change object.
struct AgentRecorder : NETAgentManagerDelegate {
    void handleAgentChange(const std::shared_ptr<NETAgentChange>& change) override {
        changes.emplace_back(change->agentUUID(), change->changeType());
    }
    std::vector<std::pair<UUID, int32_t>> changes;
};

struct PolicyRecorder : NETPolicyManagerDelegate {
    void handlePolicyChange() override { ++changes; }
    int changes = 0;
};

// A published agent whose description the platform can give.
class SampleAgent : public kestros::net::NetworkAgent {
public:
    explicit SampleAgent(UUID uuid) : uuid_(uuid) {}
    std::string agentDomain() const override { return "com.quillon.sample"; }
    std::string agentType() const override { return "Relay"; }
    std::string agentDescription() const override { return description; }
    UUID agentUUID() const override { return uuid_; }
    std::vector<uint8_t> copyAgentData() const override { return {}; }
    kestros::net::AgentFlags agentFlags() const override { return {}; }
    bool allowStartAgentForOptions(const kestros::net::AgentStartOptions&) override { return true; }
    bool startAgentWithOptions(const kestros::net::AgentStartOptions&) override { return true; }
    // Public so that a test can change what the platform would answer while the agent stays
    // registered.
    std::string description = "first";

private:
    UUID uuid_;
};

// Runs both managers against injected kernel events, with one recorder on each, one connected
// client and one connection whose evaluations are counted. A test reads three effects of an event:
// what the recorders got, how often the connection re-evaluated and how often the interface list
// was notified.
class AgentPolicyTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        kestros::net::AgentRegistration::resetForTests();
        // Takes the place of the interface manager's refresh that start-up installs, and only
        // counts the calls.
        NETAgentManager::setNotifyNetAgentsChanged([this] { ++interfaceNotices; });
        agents = NETAgentManager::sharedAgentManager();
        policies = NETPolicyManager::sharedPolicyManager();
        agents->registerChangeHandler(agentRecorder);
        policies->registerChangeHandler(policyRecorder);
        // The trigger tests address this client by its process id, 4100, and read what it received
        // through peers[0].
        Peer& peer = connect(4100);
        connection = CountingConnection::make(peer.broker, 7);
        ASSERT_TRUE(connection);
    }
    void TearDown() override {
        connection.reset();
        kestros::net::AgentRegistration::resetForTests();
        BrokerTest::TearDown();
    }
    // Through the kernel-event sockets, which route it by the subclass in its header.
    void inject(const std::vector<uint8_t>& bytes, size_t received = SIZE_MAX) {
        // The default SIZE_MAX delivers the whole message. A smaller value truncates it but leaves
        // the size in its header: 30 of 40 bytes arrive while the header still says 40.
        kernel::injectRawEvent(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min(received, bytes.size())));
        drain();
        // Connections re-evaluate only after this delay, so the clock is moved on before a test
        // counts evaluations.
        advance(std::chrono::milliseconds(NETClientConnection::kChangeDelayMilliseconds));
    }

    std::shared_ptr<NETAgentManager> agents;
    std::shared_ptr<NETPolicyManager> policies;
    std::shared_ptr<AgentRecorder> agentRecorder = std::make_shared<AgentRecorder>();
    std::shared_ptr<PolicyRecorder> policyRecorder = std::make_shared<PolicyRecorder>();
    std::shared_ptr<CountingConnection> connection;
    int interfaceNotices = 0;
    const UUID agent = *UUID::parse("6f1c2a90-3b4d-4e5f-8a9b-0c1d2e3f4a5b");
};

TEST_F(AgentPolicyTest, MalformedAgentEventsAreIgnored) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t received;
    };
    const std::vector<uint8_t> id = bytesOf(agent);
    // All fail the size rules: 24 header bytes plus 15 make 39, below 40; a stated 64 exceeds the
    // 40 that arrived; a stated 40 exceeds the 30 that arrived; a bare header states 24.
    const std::vector<Case> cases = {
        {"39 bytes", kernelEvent(9, 1, std::vector<uint8_t>(id.begin(), id.end() - 1)), SIZE_MAX},
        {"size above what arrived", kernelEvent(9, 1, id, 64), SIZE_MAX},
        {"cut short in transit", kernelEvent(9, 1, id), 30},
        {"header only", kernelEvent(9, 1, {}), SIZE_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inject(c.bytes, c.received);
        EXPECT_TRUE(agentRecorder->changes.empty());
        EXPECT_EQ(connection->evaluations, 0);
        EXPECT_EQ(interfaceNotices, 0);
    }
}

TEST_F(AgentPolicyTest, AgentEventsReachHandlersWithTheirTypeAndReevaluateConnections) {
    struct Case {
        uint32_t code;
        int32_t type;
        bool interfaceNotice;
    };
    // Codes 1 to 4 are passed on as the type of the same number, and 7 as 0. Only 2 and 4 notify
    // the interface list, yet all five reach the handler and re-evaluate the connection.
    const std::vector<Case> cases = {{1, 1, false}, {2, 2, true}, {3, 3, false}, {4, 4, true}, {7, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        agentRecorder->changes.clear();
        // The counters run on through the cases, so each case checks the difference: one
        // evaluation, and one notice or none.
        const int before = connection->evaluations, noticesBefore = interfaceNotices;
        inject(kernelEvent(9, c.code, bytesOf(agent)));
        ASSERT_EQ(agentRecorder->changes.size(), 1u);
        EXPECT_EQ(agentRecorder->changes[0].first, agent);
        EXPECT_EQ(agentRecorder->changes[0].second, c.type);
        EXPECT_EQ(connection->evaluations, before + 1);
        EXPECT_EQ(interfaceNotices, noticesBefore + (c.interfaceNotice ? 1 : 0));
    }
}

TEST_F(AgentPolicyTest, TheDescriptionCacheKeepsAnAgentUntilAnEventOtherThanAnInterfaceMove) {
    auto sample = std::make_shared<SampleAgent>(agent);
    auto registration = kestros::net::AgentRegistration::create("com.quillon.sample", "Relay");
    ASSERT_TRUE(registration->registerAgent(sample));
    auto first = kestros::net::nw_network_agent_copy_dictionary(&agent);
    ASSERT_TRUE(first.isDictionary());
    EXPECT_EQ(first.getString("description"), "first");
    EXPECT_EQ(agents->cachedAgentCount(), 1u);

    // The platform's description changes; the cache answers until an event says so.
    sample->description = "second";
    ASSERT_TRUE(registration->updateAgent());
    EXPECT_EQ(kestros::net::nw_network_agent_copy_dictionary(&agent).getString("description"), "first");
    // Code 4 keeps the cached entry, so the old text is still given; code 7 below drops it, and
    // the next lookup fetches the new one.
    inject(kernelEvent(9, 4, bytesOf(agent)));
    EXPECT_EQ(kestros::net::nw_network_agent_copy_dictionary(&agent).getString("description"), "first");
    inject(kernelEvent(9, 7, bytesOf(agent)));
    EXPECT_EQ(agents->cachedAgentCount(), 0u);
    EXPECT_EQ(kestros::net::nw_network_agent_copy_dictionary(&agent).getString("description"), "second");

    // Null asks nothing; an agent the platform does not know is not cached.
    EXPECT_TRUE(kestros::net::nw_network_agent_copy_dictionary(nullptr).isNull());
    const UUID unknown = UUID::random();
    EXPECT_TRUE(kestros::net::nw_network_agent_copy_dictionary(&unknown).isNull());
    // The one entry is the sample agent, cached again by the lookup after code 7; the unknown
    // agent added none.
    EXPECT_EQ(agents->cachedAgentCount(), 1u);
}

TEST_F(AgentPolicyTest, ATriggerForAClientWithoutBrokerIsRefusedAndSendsNothing) {
    auto path = kestros::net::nw_path_create(kestros::net::nw_parameters_create());
    // No client was connected with this process id, so there is no broker to carry the request and
    // the trigger returns false.
    path->helperClientPid = 9999;
    EXPECT_FALSE(kestros::net::nw_path_trigger_agent_with_helper(path, agent));
    drain();
    EXPECT_TRUE(peers[0]->received.empty());
    EXPECT_TRUE(logs().contains("No NETClient found for trigger agent request"));
}

TEST_F(AgentPolicyTest, ATriggerGoesToTheClientAndOnlyAFailedReplyReachesHandlersForTheAgentSent) {
    auto path = kestros::net::nw_path_create(kestros::net::nw_parameters_create());
    path->helperClientPid = 4100;
    // Differs from agent, so a manager that took the identifier from the reply would be caught
    // below.
    const UUID other = UUID::random();
    struct Case {
        const char* name;
        uint64_t error;
        size_t changes;
    };
    // A reply with error 0 reports nothing, and one with 12 gives exactly one trigger-failed
    // change.
    for (const Case& c : {Case{"error 0", 0, 0}, Case{"error 12", 12, 1}}) {
        SCOPED_TRACE(c.name);
        agentRecorder->changes.clear();
        peers[0]->received.clear();
        ASSERT_TRUE(kestros::net::nw_path_trigger_agent_with_helper(path, agent));
        drain();
        ASSERT_EQ(peers[0]->received.size(), 1u);
        const auto& message = peers[0]->received[0];
        EXPECT_EQ(q::qpc_dictionary_get_uint64(message, "type"), kNETMessageTriggerAgent);
        ASSERT_NE(q::qpc_dictionary_get_uuid(message, "uuid"), nullptr);
        EXPECT_EQ(0, std::memcmp(q::qpc_dictionary_get_uuid(message, "uuid"), agent.bytes().data(), 16));
        // The client answers naming another agent: the change is for the one that was asked for.
        auto reply = q::qpc_dictionary_create_reply(message);
        q::qpc_dictionary_set_uint64(reply, "error", c.error);
        q::qpc_dictionary_set_uuid(reply, "uuid", other.bytes().data());
        q::qpc_connection_send_message(peers[0]->connection, reply);
        drain();
        ASSERT_EQ(agentRecorder->changes.size(), c.changes);
        if (c.changes) {
            EXPECT_EQ(agentRecorder->changes[0].first, agent);
            EXPECT_EQ(agentRecorder->changes[0].second, kNETAgentChangeTriggerFailed);
        }
        EXPECT_EQ(connection->evaluations, 0);
    }
}

TEST_F(AgentPolicyTest, OnlyPolicyChangeEventsOfTwentyEightBytesOrMoreReachHandlers) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int changes;
        int evaluations;  // the agent manager re-evaluates for its own events
    };
    // The smallest accepted event is 24 header bytes plus 4, 28 in all. Code 2 fails the code
    // test, 27 bytes the minimum, and a stated 40 exceeds the 28 that arrived. The last is a valid
    // 40-byte agent event, so the connection re-evaluates although no policy handler is told.
    const std::vector<Case> cases = {
        {"code 1", kernelEvent(8, 1, {0, 0, 0, 0}), 1, 1},
        {"code 2", kernelEvent(8, 2, {0, 0, 0, 0}), 0, 0},
        {"27 bytes", kernelEvent(8, 1, {0, 0, 0}), 0, 0},
        {"size above what arrived", kernelEvent(8, 1, {0, 0, 0, 0}, 40), 0, 0},
        {"agent subclass", kernelEvent(9, 1, std::vector<uint8_t>(16)), 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        policyRecorder->changes = 0;
        connection->evaluations = 0;
        inject(c.bytes);
        EXPECT_EQ(policyRecorder->changes, c.changes);
        EXPECT_EQ(connection->evaluations, c.evaluations);
    }
}

TEST_F(AgentPolicyTest, HandlersMayUnregisterWhileTheyAreToldAndEveryDuplicateGoes) {
    // Removes itself from inside the notification, which works because notifyHandlers walks a copy
    // of the list.
    struct Unregistering : NETPolicyManagerDelegate {
        void handlePolicyChange() override {
            ++changes;
            if (self) NETPolicyManager::sharedPolicyManager()->unregisterChangeHandler(self);
        }
        std::shared_ptr<NETPolicyManagerDelegate> self;
        int changes = 0;
    };
    auto once = std::make_shared<Unregistering>();
    // The handler owns itself through this pointer; the reset at the end of the test breaks the
    // cycle so that it can be freed.
    once->self = once;
    policies->registerChangeHandler(once);
    policies->registerChangeHandler(once);
    // SetUp registered this recorder already, so it is now in the list twice and one event counts
    // 2. This entry stands after the handler that removes itself, which shows that later entries
    // are still told.
    policies->registerChangeHandler(policyRecorder);
    inject(kernelEvent(8, 1, {0, 0, 0, 0}));
    // Both registrations were in the snapshot; the second told it after it had gone.
    EXPECT_EQ(once->changes, 2);
    EXPECT_EQ(policyRecorder->changes, 2);
    // By now the first unregister call has removed both entries, so the count stays at 2.
    inject(kernelEvent(8, 1, {0, 0, 0, 0}));
    EXPECT_EQ(once->changes, 2);
    once->self.reset();
}

}  // namespace
