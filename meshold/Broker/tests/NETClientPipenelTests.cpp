// The broker's relay services: the tap's datagrams and its opening and closing, and the delivery
// of the relay's endpoint list to requests that came before or after a list.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "kestros/net/ClientPathEvaluator.h"
#include "kestros/net/Endpoint.h"
#include "kestros/net/ConnectionDictionary.h"
#include "meshold/Broker/NETPandrel.h"
#include "meshold/Broker/NETPathEvaluationHelper.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"
#include "meshold/Relay/NETPipenel.h"
#include "meshold/Relay/NETPipenelLocalClient.h"

using namespace brokertest;
using namespace kestros::qpc;
using kestros::dispatch::Data;

namespace {

constexpr const char* kTapEntitlement = "com.quillon.meshold.pipenel_test";

// A transport that never answers: the fetcher stays without a list until the test hands one.
class SilentSession : public NETPandrelHttpSession {
public:
    uint64_t startDataTask(const std::string&, Completion) override { return 1; }
    void cancelTask(uint64_t) override {}
    void invalidateAndCancel() override {}
};

class NETClientPipenelTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        NETPandrel::setSessionFactoryForTesting([](const auto&) { return std::make_shared<SilentSession>(); });
        auto endpoints = qpc_array_create();
        qpc_array_append_value(endpoints, qpc_dictionary_create());
        relay = NETPipenel::createWithEndpoints(endpoints, 0);
    }
    void TearDown() override {
        for (int fd : fds) ::close(fd);
        relay.reset();
        NETPipenel::resetForTests();
        NETPandrel::resetForTesting();
        BrokerTest::TearDown();
    }
    // Opens the tap for an entitled peer and returns the test client's end.
    int openTap(Peer& peer) {
        auto reply = request(peer, {{"type", u64(50010)}});
        EXPECT_TRUE(reply);
        int fd = reply ? qpc_dictionary_dup_fd(reply, "fd") : -1;
        if (fd != -1) fds.push_back(fd);
        return fd;
    }
    static std::vector<uint8_t> datagram(int fd) {
        std::vector<uint8_t> out(4096);
        ssize_t n = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
        out.resize(n > 0 ? size_t(n) : 0);
        return out;
    }
    static uint64_t u64At(const std::vector<uint8_t>& d, size_t at) {
        uint64_t v;
        std::memcpy(&v, d.data() + at, 8);
        return v;
    }

    std::shared_ptr<NETPipenel> relay;
    std::vector<int> fds;
};

TEST_F(NETClientPipenelTest, ATapRequestWithoutTheEntitlementGetsError1AndNoSockets) {
    Peer& peer = connect(5101);
    auto reply = request(peer, {{"type", u64(50010)}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "error"), 1);
    EXPECT_EQ(qpc_dictionary_dup_fd(reply, "fd"), -1);
    EXPECT_EQ(peer.broker->ccpTapFd(), -1);
}

TEST_F(NETClientPipenelTest, ASecondTapRequestGetsError37AndTheOpenTapIsUntouched) {
    Peer& peer = connect(5102, {kTapEntitlement});
    int fd = openTap(peer);
    ASSERT_NE(fd, -1);
    int tap = peer.broker->ccpTapFd();
    ASSERT_NE(tap, -1);
    auto again = request(peer, {{"type", u64(50010)}});
    ASSERT_TRUE(again);
    EXPECT_EQ(qpc_dictionary_get_uint64(again, "type"), 10000u);
    EXPECT_EQ(qpc_dictionary_get_int64(again, "error"), 37);
    EXPECT_EQ(peer.broker->ccpTapFd(), tap);
}

TEST_F(NETClientPipenelTest, AStateChangeRecordIsTheHeaderAlone) {
    relay->setState(kPipenelState_Down);
    Peer& peer = connect(5103, {kTapEntitlement});
    int fd = openTap(peer);
    ASSERT_NE(fd, -1);
    peer.broker->handlePipenelNewState(*relay, kPipenelState_Up);
    auto d = datagram(fd);
    ASSERT_EQ(d.size(), 64u);
    EXPECT_EQ(u64At(d, 0), uint64_t(relay->identifier()));
    EXPECT_EQ(d[24], kPipenelState_Up);
    EXPECT_EQ(d[25], kPipenelState_Down);
    EXPECT_EQ(d[26], 2);
    for (size_t i = 16; i < 24; ++i) EXPECT_EQ(d[i], 0) << i;
    for (size_t i = 27; i < 64; ++i) EXPECT_EQ(d[i], 0) << i;
}

TEST_F(NETClientPipenelTest, ALocalClientRecordCarriesItsServiceNameCutTo127Bytes) {
    Peer& peer = connect(5104, {kTapEntitlement});
    int fd = openTap(peer);
    const std::string name(130, 's');
    auto client = NETPipenelLocalClient::initWithService(name.c_str(), nullptr, 0, 777, "AVeryLongProcessNameIndeedYesItIs", 55);
    client->channel = 9;
    client->generation = 0x0102;
    peer.broker->handlePipenelClientAdded(*relay, *client);
    auto d = datagram(fd);
    ASSERT_EQ(d.size(), 208u);
    EXPECT_EQ(d[26], 3);
    EXPECT_EQ(u64At(d, 16), 55u);
    EXPECT_EQ(d[28] | d[29] << 8, 777);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data() + 32)), std::string("AVeryLongProcessNameIndeedYesItIs").substr(0, 31));
    EXPECT_EQ(u64At(d, 64), client->serviceID);
    EXPECT_EQ(d[72], 0x02);
    EXPECT_EQ(d[73], 0x01);
    EXPECT_EQ(d[74], 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data() + 75)), name.substr(0, 127));
    EXPECT_EQ(d[75 + 127], 0);

    peer.broker->handlePipenelClientRemoved(*relay, *client);
    d = datagram(fd);
    ASSERT_EQ(d.size(), 208u);
    EXPECT_EQ(d[26], 4);
}

TEST_F(NETClientPipenelTest, AnInboundRecordInMoreThanElevenPiecesCarriesOnlyWhatFits) {
    Peer& peer = connect(5105, {kTapEntitlement});
    int fd = openTap(peer);
    Data header;
    for (uint8_t i = 0; i < 8; ++i) header = Data::concat(header, Data(std::vector<uint8_t>{i}));
    Data payload;
    for (uint8_t i = 0; i < 6; ++i) payload = Data::concat(payload, Data(std::vector<uint8_t>{uint8_t(0xa0 + i)}));
    peer.broker->handlePipenelInboundHeader(*relay, header, &payload, nullptr);
    auto d = datagram(fd);
    ASSERT_EQ(d.size(), 64u + 8u) << "the payload's six pieces do not fit into the three left";
    EXPECT_EQ(d[26], 0);
    EXPECT_EQ(d[64 + 7], 7);
    EXPECT_TRUE(logs().contains("couldn't get mapped to 3 iovecs"));

    // A record header in more than eleven pieces leaves it out, and the payload takes the room.
    Data scattered;
    for (uint8_t i = 0; i < 12; ++i) scattered = Data::concat(scattered, Data(std::vector<uint8_t>{i}));
    peer.broker->handlePipenelInboundHeader(*relay, scattered, &payload, nullptr);
    d = datagram(fd);
    ASSERT_EQ(d.size(), 64u + 6u);
    EXPECT_EQ(d[64], 0xa0);

    peer.broker->handlePipenelOutboundMessage(*relay, Data(std::vector<uint8_t>{1, 2, 3}), nullptr);
    d = datagram(fd);
    ASSERT_EQ(d.size(), 67u);
    EXPECT_EQ(d[26], 1);
}

TEST_F(NETClientPipenelTest, AFullTapKeepsItButAnotherSendErrorClosesIt) {
    Peer& peer = connect(5106, {kTapEntitlement});
    int fd = openTap(peer);
    ASSERT_NE(fd, -1);
    // Fill the test client's queue: the records are dropped and the tap stays.
    for (int i = 0; i < 2000; ++i) peer.broker->handlePipenelNewState(*relay, kPipenelState_Up);
    drain();
    EXPECT_NE(peer.broker->ccpTapFd(), -1);
    EXPECT_TRUE(logs().contains("sendmsg failed: [35]"));

    ::close(fd);
    fds.clear();
    // A send error other than a full queue is a fault worth the stack.
    trelvo_log_set_backtrace_function([](std::string* text) {
        text->append("<frames>");
        return true;
    });
    peer.broker->handlePipenelNewState(*relay, kPipenelState_Up);
    trelvo_log_set_backtrace_function(nullptr);
    EXPECT_NE(peer.broker->ccpTapFd(), -1) << "closed on the main queue, not inside the send";
    EXPECT_TRUE(logs().contains(", dumping backtrace:<frames>"));
    drain();
    EXPECT_EQ(peer.broker->ccpTapFd(), -1);
}

TEST_F(NETClientPipenelTest, EndpointListRequestsWaitForTheFirstListAndLaterOnesAreAnsweredAtOnce) {
    Peer& peer = connect(5107);
    auto first = std::make_shared<qpc_object_t>();
    auto second = std::make_shared<qpc_object_t>();
    qpc_connection_send_message_with_reply(peer.connection, dictionary({{"type", u64(29)}}),
                                           kestros::dispatch::Queue::main(), [first](qpc_object_t r) { *first = r; });
    qpc_connection_send_message_with_reply(peer.connection, dictionary({{"type", u64(29)}}),
                                           kestros::dispatch::Queue::main(), [second](qpc_object_t r) { *second = r; });
    drain();
    EXPECT_FALSE(*first);
    EXPECT_FALSE(*second);

    auto list = NETPandrel::init();
    auto reply = qpc_dictionary_create();
    qpc_dictionary_set_int64(reply, "ttl", 600);
    list->setPandrelReply(reply);
    peer.broker->didReceivePandrel(list);
    drain();
    for (const auto& r : {*first, *second}) {
        ASSERT_TRUE(r);
        auto got = qpc_dictionary_get_value(r, "pandrel");
        ASSERT_TRUE(got);
        EXPECT_EQ(qpc_dictionary_get_int64(got, "ttl"), 600);
    }
    auto third = request(peer, {{"type", u64(29)}});
    ASSERT_TRUE(third);
    EXPECT_TRUE(qpc_dictionary_get_value(third, "pandrel"));
}

// A relay endpoint's connection gets a local relay client; message 700 hands its descriptor to the
// process once, and the descriptor carries the process's bytes to the daemon's end.
TEST_F(NETClientPipenelTest, MessageSevenHundredHandsTheRelayClientsDescriptorOverOnce) {
    Peer& peer = connect(5108);
    auto params = kestros::net::nw_parameters_create();
    auto connection = NETClientConnection::initWithParameters(
        params, kestros::net::nw_endpoint_create_relay_service("com.example.harbour"), nullptr, nullptr, peer.broker, 41, 1);
    ASSERT_TRUE(connection) << "a relay endpoint's connection starts with its relay client";
    peer.broker->addEndpoint(connection);
    auto local = std::dynamic_pointer_cast<NETPipenelLocalClient>(connection->pipenelClient());
    ASSERT_TRUE(local);
    EXPECT_EQ(local->pid, 5108);
    EXPECT_EQ(local->cid, 41u);
    EXPECT_TRUE(local->pipenelConnection()) << "joined a relay connection";

    auto reply = request(peer, {{"type", u64(700)}, {"endpoint_id", u64(41)}});
    ASSERT_TRUE(reply);
    int fd = qpc_dictionary_dup_fd(reply, "pipenel_fd");
    ASSERT_NE(fd, -1);
    fds.push_back(fd);
    auto again = request(peer, {{"type", u64(700)}, {"endpoint_id", u64(41)}});
    ASSERT_TRUE(again);
    EXPECT_EQ(qpc_dictionary_dup_fd(again, "pipenel_fd"), -1);

    drain();
    ASSERT_TRUE(local->connected());
    // The connection's line on the relay client's state change names the relay connection.
    const std::string relayText = local->pipenelConnection()->description();
    bool named = false;
    for (const auto& line : logs().messages())
        if (line.find("pipenelStateChanged") != std::string::npos && line.find(relayText) != std::string::npos) named = true;
    EXPECT_TRUE(named) << relayText;
    local->readFromClient(64);
    ASSERT_EQ(::send(fd, "ahoy", 4, 0), 4);
    for (int i = 0; i < 200 && local->metrics().bytesSent < 4; ++i) {
        drain();
        ::usleep(1000);
    }
    EXPECT_EQ(local->metrics().bytesSent, 4u);

    connection->destroy(false);
    drain();
    EXPECT_FALSE(local->pipenelConnection()) << "the relay client left the relay with its connection";
}

// A path watch on a relay endpoint is no relay client: its path update reads relay-satisfied even
// though no client matches its id, also when the id was a destroyed relay connection's before.
TEST_F(NETClientPipenelTest, APathWatchOnARelayEndpointIsRelaySatisfied) {
    namespace net = kestros::net;
    NETPipenelLocalClient::setupPipenelClients();
    Peer& peer = connect(5109);
    auto earlier = NETClientConnection::initWithParameters(
        net::nw_parameters_create(), net::nw_endpoint_create_relay_service("com.example.watch"), nullptr, nullptr,
        peer.broker, 61, 1);
    ASSERT_TRUE(earlier);
    peer.broker->addEndpoint(earlier);
    earlier->destroy(false);
    peer.broker->removeEndpoint(earlier);
    drain();
    auto endpoint = net::nw_endpoint_copy_dictionary(net::nw_endpoint_create_relay_service("com.example.watch"));
    auto parameters = net::nw_parameters_copy_dictionary(net::nw_parameters_create());
    auto helper = NETPathEvaluationHelper::initWithEndpoint(endpoint, parameters, nullptr, peer.broker, 61);
    ASSERT_TRUE(helper);
    peer.broker->addEndpoint(helper);
    helper->evaluate();
    drain();
    q::qpc_object_t update;
    for (const auto& m : peer.received)
        if (qpc_dictionary_get_uint64(m, "type") == NETPathEvaluationHelper::kMessagePathUpdate) update = m;
    ASSERT_TRUE(update);
    auto path = net::nw_path_create_from_dictionary(qpc_dictionary_get_dictionary(update, "path_result"), nullptr, nullptr);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->pipenelStatus, 2);
    EXPECT_EQ(path->pipenelErrorNumber, 0);
    helper->destroy(false);
    net::nw_path_register_helper_pipenel_block(nullptr);
}

// The open tap is one transaction of the broker and hears the relay through the relay's tap list;
// once closed it is off that list and the transaction is over.
TEST_F(NETClientPipenelTest, AnOpenTapIsATransactionAndHearsTheRelayUntilClosed) {
    Peer& peer = connect(5110, {kTapEntitlement});
    const uint64_t before = peer.broker->transactionCount();
    int fd = openTap(peer);
    ASSERT_NE(fd, -1);
    EXPECT_EQ(peer.broker->transactionCount(), before + 1);
    relay->setState(kPipenelState_Connecting);
    EXPECT_EQ(datagram(fd).size(), kNETPipenelTapHeaderSize) << "the state change reached the tap";

    peer.broker->handleTapClose();
    EXPECT_EQ(peer.broker->ccpTapFd(), -1);
    EXPECT_EQ(peer.broker->transactionCount(), before);
    relay->setState(kPipenelState_Up);
    EXPECT_TRUE(datagram(fd).empty()) << "off the relay's tap list";
}

// The first request for the list starts the list service for the broker; the broker's removal
// closes its tap and takes it off the service, which then keeps nothing of it.
TEST_F(NETClientPipenelTest, ARemovedBrokerClosesItsTapAndLeavesTheEndpointListService) {
    Peer& peer = connect(5112, {kTapEntitlement});
    int fd = openTap(peer);
    ASSERT_NE(fd, -1);
    EXPECT_FALSE(NETPandrel::shared());
    send(peer, {{"type", u64(29)}});
    drain();
    EXPECT_TRUE(NETPandrel::shared()) << "the first request registers with the list service";
    EXPECT_TRUE(peer.broker->pandrelClient());
    std::weak_ptr<NETClient> weak = peer.broker;
    qpc_connection_cancel(peer.connection);
    peer.connection = nullptr;
    drain();
    EXPECT_EQ(peer.broker->ccpTapFd(), -1) << "the tap is closed";
    EXPECT_FALSE(peer.broker->pandrelClient());
    relay->setState(kPipenelState_Up);
    EXPECT_TRUE(datagram(fd).empty()) << "off the relay's tap list";
    peer.broker.reset();
    drain();
    EXPECT_TRUE(weak.expired()) << "neither the list service nor the relay holds the broker";
}

// A relay connection's path update carries the relay client's status and identifier; once the
// process holds its end, the status is satisfied.
TEST_F(NETClientPipenelTest, ARelayConnectionsPathUpdateCarriesItsRelayClientsStatusAndIdentifier) {
    namespace net = kestros::net;
    NETPipenelLocalClient::setupPipenelClients();
    Peer& peer = connect(5113);
    auto connection = NETClientConnection::initWithParameters(
        net::nw_parameters_create(), net::nw_endpoint_create_relay_service("com.example.harbour"), nullptr, nullptr,
        peer.broker, 42, 1);
    ASSERT_TRUE(connection);
    peer.broker->addEndpoint(connection);
    auto local = std::dynamic_pointer_cast<NETPipenelLocalClient>(connection->pipenelClient());
    ASSERT_TRUE(local);
    auto lastPath = [&] {
        q::qpc_object_t update;
        for (const auto& m : peer.received)
            if (qpc_dictionary_get_uint64(m, "type") == NETClientConnection::kMessagePathUpdate) update = m;
        return update ? qpc_dictionary_get_dictionary(update, "path_result") : q::qpc_object_t();
    };
    connection->evaluate();
    drain();
    auto path = lastPath();
    ASSERT_TRUE(path);
    ASSERT_TRUE(qpc_dictionary_get_value(path, "pipenel_status"));
    EXPECT_NE(qpc_dictionary_get_int64(path, "pipenel_status"), 2) << "the process does not hold its end yet";
    ASSERT_TRUE(qpc_dictionary_get_string(path, "pipenel_client_id"));
    EXPECT_EQ(std::string(qpc_dictionary_get_string(path, "pipenel_client_id")), local->identifierString());

    auto reply = request(peer, {{"type", u64(700)}, {"endpoint_id", u64(42)}});
    int fd = reply ? qpc_dictionary_dup_fd(reply, "pipenel_fd") : -1;
    ASSERT_NE(fd, -1);
    fds.push_back(fd);
    drain();
    ASSERT_TRUE(local->connected());
    connection->evaluate();
    drain();
    EXPECT_EQ(qpc_dictionary_get_int64(lastPath(), "pipenel_status"), 2);
    connection->destroy(false);
    net::nw_path_register_helper_pipenel_block(nullptr);
}

// A relay client cancelled after its descriptor went to the process needs cleaning up: the
// connection lets it go when the client answers the next path update, not before.
TEST_F(NETClientPipenelTest, ARelayClientThatNeedsCleanupGoesAtTheNextPathReply) {
    namespace net = kestros::net;
    Peer& peer = connect(5114);
    auto connection = NETClientConnection::initWithParameters(
        net::nw_parameters_create(), net::nw_endpoint_create_relay_service("com.example.harbour"), nullptr, nullptr,
        peer.broker, 43, 1);
    ASSERT_TRUE(connection);
    peer.broker->addEndpoint(connection);
    auto local = std::dynamic_pointer_cast<NETPipenelLocalClient>(connection->pipenelClient());
    ASSERT_TRUE(local);
    auto fdReply = request(peer, {{"type", u64(700)}, {"endpoint_id", u64(43)}});
    int fd = fdReply ? qpc_dictionary_dup_fd(fdReply, "pipenel_fd") : -1;
    ASSERT_NE(fd, -1);
    fds.push_back(fd);
    local->cancel();
    ASSERT_TRUE(local->needsCleanup());
    drain();
    connection->evaluate();
    drain();
    q::qpc_object_t update;
    for (const auto& m : peer.received)
        if (qpc_dictionary_get_uint64(m, "type") == NETClientConnection::kMessagePathUpdate) update = m;
    ASSERT_TRUE(update);
    EXPECT_EQ(connection->pipenelClient(), local) << "kept until the client answers";
    auto answer = qpc_dictionary_create_reply(update);
    ASSERT_TRUE(answer);
    qpc_connection_send_message(qpc_dictionary_get_remote_connection(update), answer);
    drain();
    EXPECT_FALSE(connection->pipenelClient());
    connection->destroy(false);
}

// A list object without a reply answers the waiting request without "pandrel".
TEST_F(NETClientPipenelTest, AListWithoutAReplyAnswersWithoutPandrel) {
    Peer& peer = connect(5111);
    auto answer = std::make_shared<qpc_object_t>();
    qpc_connection_send_message_with_reply(peer.connection, dictionary({{"type", u64(29)}}),
                                           kestros::dispatch::Queue::main(), [answer](qpc_object_t r) { *answer = r; });
    drain();
    ASSERT_FALSE(*answer);
    peer.broker->didReceivePandrel(NETPandrel::init());
    drain();
    ASSERT_TRUE(*answer);
    EXPECT_FALSE(qpc_dictionary_get_value(*answer, "pandrel"));
}

}  // namespace
