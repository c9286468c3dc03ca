#include <gtest/gtest.h>

#include "meshold/Broker/NETHelperEndpoint.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"

using namespace brokertest;
using namespace kestros::qpc;

namespace {

// An endpoint that records what the broker asks of it.
class RecordingEndpoint : public NETHelperEndpoint {
public:
    static std::shared_ptr<RecordingEndpoint> make(const std::shared_ptr<NETClient>& client, uint64_t eid,
                                                   std::vector<std::string>* log) {
        std::shared_ptr<RecordingEndpoint> e(new RecordingEndpoint(log));
        if (!e->initWithClient(client, eid)) return nullptr;
        return e;
    }
    void destroy(bool clientRemoved) override {
        log_->push_back("destroy " + std::to_string(eid()) + (clientRemoved ? " client" : " replaced"));
        NETHelperEndpoint::destroy(clientRemoved);
    }
    void resume() override { log_->push_back("resume " + std::to_string(eid())); }

private:
    explicit RecordingEndpoint(std::vector<std::string>* log) : log_(log) {}
    std::vector<std::string>* log_;
};

class NETClientTest : public BrokerTest {
protected:
    // Outlives the peers, whose endpoints are destroyed at teardown.
    std::vector<std::string> log;
};

TEST_F(NETClientTest, ABrokerIsMadeForEachPeerWithItsIdentity) {
    Peer& peer = connect(4101, {"com.quillon.meshold.cellular_blocked.observe"}, "harbourmapsd-long-name");
    ASSERT_TRUE(peer.broker);
    EXPECT_EQ(peer.broker->pid(), 4101);
    EXPECT_EQ(peer.broker->name(), "harbourmapsd-lon") << "the kernel keeps 16 characters";
    EXPECT_EQ(peer.broker->description(), "NETClient harbourmapsd-lon.4101");
    EXPECT_TRUE(peer.broker->hasEntitlement("com.quillon.meshold.cellular_blocked.observe"));
    EXPECT_FALSE(peer.broker->hasEntitlement("com.quillon.meshold.cellular_blocked.notify"));
    EXPECT_FALSE(NETClient::clientForPID(4102));
}

TEST_F(NETClientTest, EndpointIdsMustBeNonZeroAndFreeInTheClient) {
    Peer& peer = connect(4101);
    EXPECT_FALSE(NETHelperEndpoint::create(peer.broker, 0));
    auto first = NETHelperEndpoint::create(peer.broker, 7);
    ASSERT_TRUE(first);
    peer.broker->addEndpoint(first);
    EXPECT_FALSE(NETHelperEndpoint::create(peer.broker, 7)) << "id taken";
    EXPECT_EQ(peer.broker->transactionCount(), 1u);
    EXPECT_EQ(peer.broker->endpointForID(7), first);
    peer.broker->addEndpoint(first);
    EXPECT_EQ(peer.broker->endpoints().size(), 1u) << "adding the same endpoint again changes nothing";
}

TEST_F(NETClientTest, ANewerEndpointOfTheSameIdReplacesTheOlder) {
    Peer& peer = connect(4101);
    auto older = RecordingEndpoint::make(peer.broker, 3, &log);
    peer.broker->addEndpoint(older);
    // Made apart from the client (an endpoint handed over from elsewhere), then given the id.
    auto newer = RecordingEndpoint::make(peer.broker, 4, &log);
    newer->setEid(3);
    peer.broker->addEndpoint(newer);
    EXPECT_EQ(log, std::vector<std::string>{"destroy 3 replaced"});
    EXPECT_EQ(peer.broker->endpointForID(3), newer);
    EXPECT_EQ(peer.broker->transactionCount(), 1u);
}

TEST_F(NETClientTest, RequestsForEndpointsAreAnsweredByTheEndpointOrWithError45) {
    Peer& peer = connect(4101);
    peer.broker->addEndpoint(NETHelperEndpoint::create(peer.broker, 9));
    struct Case {
        uint64_t endpoint;
        int64_t error;
    } cases[] = {{9, 102}, {10, 45}};
    for (const auto& c : cases) {
        auto reply = request(peer, {{"type", u64(77)}, {"endpoint_id", u64(c.endpoint)}});
        ASSERT_EQ(qpc_get_type(reply), QPC_TYPE_DICTIONARY) << c.endpoint;
        EXPECT_EQ(qpc_dictionary_get_uint64(reply, "type"), 10000u);
        EXPECT_EQ(qpc_dictionary_get_int64(reply, "error"), c.error) << c.endpoint;
    }
    EXPECT_TRUE(logs().contains("Unknown message type for eid 10: 77"));
}

TEST_F(NETClientTest, RemovalByRequestDestroysTheEndpointAndEndsItsTransaction) {
    Peer& peer = connect(4101);
    peer.broker->addEndpoint(RecordingEndpoint::make(peer.broker, 5, &log));
    send(peer, {{"type", u64(5)}, {"endpoint_id", u64(5)}});
    drain();
    EXPECT_EQ(log, std::vector<std::string>{"destroy 5 replaced"});
    EXPECT_TRUE(peer.broker->endpoints().empty());
    EXPECT_EQ(peer.broker->transactionCount(), 0u);
}

TEST_F(NETClientTest, EndpointMessagesCarryTheirIdAndGoNowhereOnceTheClientIsGone) {
    Peer& peer = connect(4101);
    auto endpoint = NETHelperEndpoint::create(peer.broker, 12);
    peer.broker->addEndpoint(endpoint);
    endpoint->sendMessage(BrokerTest::dictionary({{"type", u64(46)}}));
    drain();
    ASSERT_EQ(peer.received.size(), 1u);
    EXPECT_EQ(qpc_dictionary_get_uint64(peer.received[0], "endpoint_id"), 12u);
    EXPECT_EQ(qpc_dictionary_get_uint64(peer.received[0], "type"), 46u);

    qpc_connection_cancel(peer.connection);
    peer.connection = nullptr;
    drain();
    EXPECT_FALSE(NETClient::clientForPID(4101)) << "the broker left with its peer";
    peer.broker.reset();
    EXPECT_FALSE(endpoint->client());
    bool called = false;
    endpoint->sendMessageReplyHandler(BrokerTest::dictionary({{"type", u64(46)}}), [&](qpc_object_t) { called = true; });
    drain();
    EXPECT_FALSE(called) << "no client: dropped without calling the handler";
}

TEST_F(NETClientTest, APeerThatLeavesTakesItsEndpointsAndOpportunisticUseWithIt) {
    neighbours::state().interfaces = {{4, "en0"}};
    Peer& peer = connect(4101, {"com.quillon.meshold.disable_opportunistic"});
    peer.broker->addEndpoint(RecordingEndpoint::make(peer.broker, 1, &log));
    auto reply = request(peer, {{"type", u64(200)}, {"ifindex", i64(4)}, {"op_disable", qpc_bool_create(true)}});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(opportunistic_interface_in_use(4));
    qpc_connection_cancel(peer.connection);
    peer.connection = nullptr;
    drain();
    EXPECT_EQ(log, std::vector<std::string>{"destroy 1 client"});
    EXPECT_FALSE(opportunistic_interface_in_use(0));
    ASSERT_EQ(neighbours::state().helperCalls.size(), 2u);
    EXPECT_FALSE(neighbours::state().helperCalls[1].disable) << "the mode is switched back on";
    EXPECT_TRUE(logs().contains("client sampled.4101 has disconnected"));
}

TEST_F(NETClientTest, OpportunisticRequestsNeedTheEntitlementAndAnInterface) {
    neighbours::state().interfaces = {{4, "en0"}};
    neighbours::state().helperInUse = 3;
    Peer& without = connect(4101);
    EXPECT_FALSE(request(without, {{"type", u64(200)}, {"ifindex", i64(4)}, {"op_disable", qpc_bool_create(true)}}))
        << "no reply without the entitlement";
    EXPECT_TRUE(logs().contains("sampled.4101 can't toggle opportunistic without com.quillon.meshold.disable_opportunistic entitlement"));
    EXPECT_TRUE(neighbours::state().helperCalls.empty());

    Peer& peer = connect(4102, {"com.quillon.meshold.disable_opportunistic"});
    auto missing = request(peer, {{"type", u64(200)}, {"op_disable", qpc_bool_create(true)}});
    EXPECT_EQ(qpc_dictionary_get_int64(missing, "error"), 22);

    auto on = request(peer, {{"type", u64(200)}, {"ifindex", i64(4)}, {"op_disable", qpc_bool_create(true)}});
    EXPECT_EQ(qpc_dictionary_get_uint64(on, "type"), 201u);
    EXPECT_EQ(qpc_dictionary_get_uint64(on, "op_count"), 3u);
    auto off = request(peer, {{"type", u64(200)}, {"ifindex", i64(4)}, {"op_disable", qpc_bool_create(false)}});
    EXPECT_EQ(qpc_dictionary_get_uint64(off, "type"), 201u);
    EXPECT_FALSE(qpc_dictionary_get_value(off, "op_count"));

    neighbours::state().helperResult = 1;
    auto failed = request(peer, {{"type", u64(200)}, {"ifindex", i64(4)}, {"op_disable", qpc_bool_create(true)}});
    EXPECT_EQ(qpc_dictionary_get_int64(failed, "error"), -1);
}

TEST_F(NETClientTest, AResumedClientResumesItsEndpointsLater) {
    Peer& peer = connect(4101);
    peer.broker->addEndpoint(RecordingEndpoint::make(peer.broker, 2, &log));
    peer.broker->setSuspended(true);
    peer.broker->sendMessage(BrokerTest::dictionary({{"type", u64(46)}}));
    EXPECT_TRUE(logs().contains("attempting to send an QPC message to a suspended client sampled.4101! This is a bug!"));
    peer.broker->setSuspended(false);
    EXPECT_TRUE(log.empty());
    drain();
    EXPECT_EQ(log, std::vector<std::string>{"resume 2"});
    EXPECT_EQ(peer.received.size(), 1u) << "a suspended client still gets the message";
}

TEST_F(NETClientTest, ReplyHandlersOfAClientWithoutConnectionGetTheInvalidError) {
    Peer& peer = connect(4101);
    auto broker = peer.broker;
    qpc_connection_cancel(peer.connection);
    peer.connection = nullptr;
    drain();
    qpc_object_t reply;
    broker->sendMessageReplyHandler(BrokerTest::dictionary({{"type", u64(46)}}), [&](qpc_object_t r) { reply = r; });
    EXPECT_FALSE(reply) << "called later, on the main queue";
    drain();
    EXPECT_EQ(reply, QPC_ERROR_CONNECTION_INVALID);
}

}  // namespace
