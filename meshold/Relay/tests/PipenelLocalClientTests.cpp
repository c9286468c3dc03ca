// The local relay client: its socket pair towards the process, the first chunk it keeps until the
// relay is up, the end of stream and the metrics at cancel, and the relay status it gives paths.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "kestros/net/Endpoint.h"
#include "meshold/Relay/NETPipenelLocalClient.h"
#include "meshold/Relay/tests/RelayTestSupport.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using namespace relaytest;
using meshold::testing::LoopbackRelayServer;
namespace net = kestros::net;

namespace {

class PipenelLocalClientTest : public RelayTest {
protected:
    void TearDown() override {
        NETPipenel::resetForTests();
        drain();
        servers.clear();
        RelayTest::TearDown();
    }
    // Reads what is waiting on the process's end (non-blocking).
    static std::vector<uint8_t> readAvailable(int fd) {
        std::vector<uint8_t> out(70000);
        ssize_t n = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
        out.resize(n > 0 ? size_t(n) : 0);
        return out;
    }
    std::vector<std::unique_ptr<LoopbackRelayServer>> servers;
};

TEST_F(PipenelLocalClientTest, TheProcessesBytesReachTheServerOnOneChannelAndTheEchoComesBack) {
    servers.push_back(makeServer());
    auto& s = *servers.back();
    trust(s);
    auto client = NETPipenelLocalClient::initWithService("com.example.echo", endpointsFor({s.port()}), 77, 4321,
                                                         "Echoer", 9);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->serviceID, pipenel_service_hash("com.example.echo").value_or(1));
    EXPECT_NE(client->description().find(", *** TEST ***"), std::string::npos);
    ASSERT_TRUE(client->start());
    int fd = client->copyFD();
    ASSERT_NE(fd, -1);
    EXPECT_EQ(client->copyFD(), -1) << "the process's end is handed out once";
    ASSERT_TRUE(waitFor([&] { return client->pipenelConnection() &&
                                      client->pipenelConnection()->state() == kPipenelState_Up && client->connected(); }));
    const uint64_t upAfterMs = client->metrics().timeToFirstResponseMs;
    EXPECT_EQ(upAfterMs, 0u) << "nothing came back yet";
    advance(std::chrono::milliseconds(250));

    const std::string first = "first words";
    ASSERT_EQ(::send(fd, first.data(), first.size(), 0), ssize_t(first.size()));
    std::vector<uint8_t> echoed;
    ASSERT_TRUE(waitFor([&] {
        auto more = readAvailable(fd);
        echoed.insert(echoed.end(), more.begin(), more.end());
        return echoed.size() >= first.size();
    }));
    EXPECT_EQ(std::string(echoed.begin(), echoed.end()), first);
    EXPECT_GE(client->metrics().timeToFirstResponseMs, 250u) << "measured from the start on the device clock";
    const uint64_t firstResponse = client->metrics().timeToFirstResponseMs;
    const auto received = s.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header.command, ccp_data);
    EXPECT_EQ(received[0].header.channel, client->channel);
    EXPECT_EQ(received[0].header.serviceID, client->serviceID);
    EXPECT_TRUE(client->isCommitted());

    // Only the first response is timed.
    advance(std::chrono::milliseconds(100));
    ASSERT_EQ(::send(fd, first.data(), first.size(), 0), ssize_t(first.size()));
    ASSERT_TRUE(waitFor([&] { return client->metrics().bytesReceived >= 2 * first.size(); }));
    EXPECT_EQ(client->metrics().timeToFirstResponseMs, firstResponse);

    // The process closing its end removes the client and closes the channel.
    ASSERT_TRUE(waitFor([&] { return s.received().size() == 2; }));
    ::close(fd);
    ASSERT_TRUE(waitFor([&] { return !client->pipenelConnection(); }));
    ASSERT_TRUE(waitFor([&] { return s.received().size() == 3; }));
    EXPECT_EQ(s.received()[2].header.command, ccp_close);
    client->cancel();
    ASSERT_TRUE(client->metrics().dataPathResult.has_value());
    EXPECT_EQ(*client->metrics().dataPathResult, 1);
}

TEST_F(PipenelLocalClientTest, AReadAskedBeforeConnectedIsIssuedOnConnectedWithTheSameMaximum) {
    auto client = NETPipenelLocalClient::initWithService("com.example.early", nullptr, 0, 1, "Early", 2);
    int fd = client->copyFD();
    ASSERT_NE(fd, -1);
    client->readFromClient(4);
    EXPECT_EQ(client->readSizeOutstanding(), 4u);
    EXPECT_FALSE(client->connected());
    ASSERT_EQ(::send(fd, "abcdefgh", 8, 0), 8);
    ASSERT_TRUE(waitFor([&] { return client->hasFirstData(); }));
    EXPECT_EQ(client->metrics().bytesSent, 4u) << "the read kept its maximum";
    EXPECT_FALSE(client->isCommitted()) << "without an Up relay the chunk is kept";
    ::close(fd);
}

// A client that only sent bytes and whose stream the far end ended: the data-path result by the
// command, and the process reads end of file.
TEST_F(PipenelLocalClientTest, TheDataPathResultFollowsHowTheFarEndEndedTheStream) {
    struct Case {
        int command;
        std::optional<uint8_t> result;
    } cases[] = {{0, 2}, {ccp_close, 3}, {ccp_noroute, 4}, {ccp_exception, std::nullopt}};
    for (const auto& c : cases) {
        auto client = NETPipenelLocalClient::initWithService("com.example.one-way", nullptr, 0, 1, "OneWay", 3);
        int fd = client->copyFD();
        ASSERT_TRUE(waitFor([&] { return client->connected(); }));
        client->readFromClient(100);
        ASSERT_EQ(::send(fd, "xyz", 3, 0), 3);
        ASSERT_TRUE(waitFor([&] { return client->metrics().bytesSent == 3; }));
        if (c.command) {
            client->writeEOFToClient(c.command);
            EXPECT_EQ(client->eofCCPCommand(), c.command);
            char byte;
            ASSERT_TRUE(waitFor([&] { return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0; })) << "end of file";
        }
        client->cancel();
        EXPECT_EQ(client->metrics().dataPathResult, c.result) << c.command;
        EXPECT_TRUE(client->needsCleanup()) << "the descriptor was out when it was cancelled";
        ::close(fd);
    }
}

// Bytes read while the relay is not Up are kept; on another relay connection the same bytes are
// handed over again first, not read anew.
TEST_F(PipenelLocalClientTest, AChunkReadBeforeTheRelayIsUpIsReplayedOnTheNextRelayConnection) {
    auto endpoints = kestros::qpc::qpc_array_create();
    kestros::qpc::qpc_array_append_value(endpoints, kestros::qpc::qpc_dictionary_create());
    auto first = NETPipenel::createWithEndpoints(endpoints, 0);
    auto client = NETPipenelLocalClient::initWithService("com.example.replay", nullptr, 0, 1, "Replay", 5);
    ASSERT_TRUE(first->addClient(client));
    int fd = client->copyFD();
    ASSERT_TRUE(waitFor([&] { return client->connected(); }));
    first->setState(kPipenelState_Resuming);
    if (!client->readSizeOutstanding()) client->readFromClient(1268);
    ASSERT_EQ(::send(fd, "hello", 5, 0), 5);
    ASSERT_TRUE(waitFor([&] { return client->metrics().bytesSent == 5; }));
    drain();
    EXPECT_TRUE(client->hasFirstData());
    EXPECT_FALSE(client->isCommitted()) << "an uncommitted client may move";

    first->removeClient(client);
    auto second = NETPipenel::createWithEndpoints(endpoints, 0);
    // Channel 1 of the next relay is taken, so the client moves to another channel number.
    auto other = NETPipenelLocalClient::initWithService("com.example.other", nullptr, 0, 1, "Other", 6);
    ASSERT_TRUE(second->addClient(other));
    ASSERT_TRUE(second->addClient(client));
    EXPECT_EQ(client->channel, 2);
    if (!client->readSizeOutstanding()) client->readFromClient(1268);
    drain();
    EXPECT_EQ(client->metrics().bytesSent, 5u) << "the kept chunk was handed over, not read again";
    EXPECT_TRUE(logs().contains("using buffered data"));
    EXPECT_EQ(client->metrics().channelMigrations, 1u) << "it moved from one relay's channel to another's";
    ::close(fd);
}

// A relay that cannot take the chunk yet (it has no connection) gets it again at the next read,
// from the client, not from the process.
TEST_F(PipenelLocalClientTest, AChunkTheRelayRefusedIsReplayedToTheSameRelay) {
    auto endpoints = kestros::qpc::qpc_array_create();
    kestros::qpc::qpc_array_append_value(endpoints, kestros::qpc::qpc_dictionary_create());
    auto relay = NETPipenel::createWithEndpoints(endpoints, 0);
    auto client = NETPipenelLocalClient::initWithService("com.example.refused", nullptr, 0, 1, "Refused", 13);
    ASSERT_TRUE(relay->addClient(client));
    int fd = client->copyFD();
    ASSERT_TRUE(waitFor([&] { return client->connected(); }));
    relay->setState(kPipenelState_Resuming);
    if (!client->readSizeOutstanding()) client->readFromClient(1268);
    ASSERT_EQ(::send(fd, "tide", 4, 0), 4);
    ASSERT_TRUE(waitFor([&] { return client->metrics().bytesSent == 4; }));
    drain();
    ASSERT_TRUE(client->hasFirstData());
    EXPECT_TRUE(logs().contains("received data before connecting"));
    logs().clear();
    client->readFromClient(1268);
    EXPECT_EQ(client->readSizeOutstanding(), 1268u);
    drain();
    EXPECT_TRUE(logs().contains("using buffered data")) << "the kept chunk goes to the relay once more";
    EXPECT_TRUE(logs().contains("received data before connecting"));
    EXPECT_EQ(client->metrics().bytesSent, 4u) << "nothing more was read from the process";
    ::close(fd);
}

// Data that ends with a read error is the last: the relay sends it and asks for no further read.
TEST_F(PipenelLocalClientTest, DataEndingInAReadErrorIsTheLastTheRelayAsksFor) {
    servers.push_back(makeServer());
    auto& s = *servers.back();
    trust(s);
    auto client = NETPipenelLocalClient::initWithService("com.example.last", endpointsFor({s.port()}), 78, 4321,
                                                         "Last", 14);
    ASSERT_TRUE(client->start());
    int fd = client->copyFD();
    ASSERT_TRUE(waitFor([&] {
        return client->pipenelConnection() && client->pipenelConnection()->state() == kPipenelState_Up &&
               client->connected();
    }));
    // Read from the process: sent, and the relay asks for the next read.
    ASSERT_EQ(::send(fd, "more", 4, 0), 4);
    ASSERT_TRUE(waitFor([&] { return s.received().size() == 1 && client->readSizeOutstanding() != 0; }));
    EXPECT_EQ(s.received().back().payload, (std::vector<uint8_t>{'m', 'o', 'r', 'e'}));
    // A read that brought data and ended in an error: the data goes out, no further read is asked.
    client->handleReadComplete(kestros::dispatch::Data(std::vector<uint8_t>{'l', 'a', 's', 't'}), 54);
    ASSERT_TRUE(waitFor([&] { return s.received().size() == 2; }));
    EXPECT_EQ(s.received().back().payload, (std::vector<uint8_t>{'l', 'a', 's', 't'}));
    drain();
    EXPECT_EQ(client->readSizeOutstanding(), 0u);
    ::close(fd);
}

TEST_F(PipenelLocalClientTest, ThePathsRelayStatusFollowsTheRelayState) {
    struct Case {
        uint8_t state;
        bool indefinite;
        int32_t status, error;
    } cases[] = {
        {kPipenelState_Allocated, false, 0, 0}, {kPipenelState_Connecting, false, 0, 0},
        {kPipenelState_Waiting, true, 0, 0},     {kPipenelState_Waiting, false, 1, 51},
        {kPipenelState_Up, false, 2, 0},         {kPipenelState_Resuming, false, 2, 0},
        {kPipenelState_Suspended, false, 0, 0},  {kPipenelState_Down, false, 1, 51},
        {kPipenelState_Cancelled, false, 1, 104},
    };
    auto endpoints = kestros::qpc::qpc_array_create();
    kestros::qpc::qpc_array_append_value(endpoints, kestros::qpc::qpc_dictionary_create());
    for (const auto& c : cases) {
        auto relay = NETPipenel::createWithEndpoints(endpoints, 0);
        auto client = NETPipenelLocalClient::initWithService("com.example.path", nullptr, 0, 1, "Path", 4);
        ASSERT_TRUE(relay->addClient(client));
        relay->setState(c.state);
        auto params = net::nw_parameters_create();
        params->indefinite = c.indefinite;
        auto path = net::nw_path_create(params);
        client->filloutPath(path);
        EXPECT_EQ(path->pipenelStatus, c.status) << int(c.state);
        EXPECT_EQ(path->pipenelErrorNumber, c.error) << int(c.state);
        EXPECT_EQ(net::nw_path_copy_pipenel_client_id(path), client->identifierString());
        relay->removeClient(client);
    }
}

// A connection's relay path whose client was cancelled is not satisfied; a helper's relay path,
// whose id never was a relay client's, and a path without an id read satisfied.
TEST_F(PipenelLocalClientTest, ARelayPathWhoseConnectionsClientIsGoneIsNotSatisfied) {
    auto gone = NETPipenelLocalClient::initWithService("com.example.gone", nullptr, 0, 678, "Gone", 12345);
    gone->cancel();
    struct Case {
        uint64_t cid;
        int32_t pid;
        int32_t status, error;
    } cases[] = {{12345, 678, 1, 51}, {777, 678, 2, 0}, {12345, 679, 2, 0}, {0, 0, 2, 0}};
    for (const auto& c : cases) {
        auto path = net::nw_path_create(net::nw_parameters_create());
        path->endpoint = net::nw_endpoint_create_relay_service("com.example.gone");
        path->helperClientId = c.cid;
        path->helperClientPid = c.pid;
        NETPipenelLocalClient::fillRelayPath(path);
        EXPECT_EQ(path->pipenelStatus, c.status) << c.cid << "." << c.pid;
        EXPECT_EQ(path->pipenelErrorNumber, c.error) << c.cid << "." << c.pid;
    }
}

// The metrics record goes to the reporter once, at the first cancel, with what the client saw.
TEST_F(PipenelLocalClientTest, TheMetricsRecordIsHandedOverOnceAtCancel) {
    struct Report {
        uint32_t id;
        std::string name;
        kestros::plist::Value fields;
    };
    std::vector<Report> reports;
    pipenel_set_metrics_reporter([&](uint32_t id, const std::string& name, const kestros::plist::Value& fields) {
        reports.push_back({id, name, fields});
        return true;
    });
    auto endpoints = kestros::qpc::qpc_array_create();
    kestros::qpc::qpc_array_append_value(endpoints, kestros::qpc::qpc_dictionary_create());
    auto client = NETPipenelLocalClient::initWithService("com.example.metrics", endpoints, 91, 1, "Metrics", 8);
    ASSERT_TRUE(client->start());
    auto stateAtJoin = client->metrics().stateAtJoin;
    ASSERT_TRUE(stateAtJoin);
    client->cancel();
    client->cancel();
    pipenel_set_metrics_reporter(nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].id, 0x290003u);
    EXPECT_EQ(reports[0].name, "MTXPipenelClientReport");
    const auto& f = reports[0].fields;
    EXPECT_EQ(f.getUInt("joinFailures"), 0u);
    EXPECT_EQ(f.getUInt("channelMigrations"), 0u);
    EXPECT_EQ(f.getUInt("pipenelState"), uint64_t(*stateAtJoin));
    EXPECT_EQ(f.getUInt("serviceID"), client->serviceID);
    EXPECT_EQ(f.getUInt("bytesSent"), 0u);
    EXPECT_FALSE(f.getUInt("dataPathResult")) << "nothing was sent";
}

// A client whose relay connection (its id taken by one with other endpoints) cannot be joined
// counts a join failure, and the record says so.
TEST_F(PipenelLocalClientTest, AClientThatCannotJoinCountsAJoinFailure) {
    std::vector<kestros::plist::Value> reports;
    pipenel_set_metrics_reporter([&](uint32_t, const std::string&, const kestros::plist::Value& fields) {
        reports.push_back(fields);
        return true;
    });
    auto held = NETPipenel::createWithEndpoints(endpointsFor({1}), 92);
    ASSERT_TRUE(held);
    auto client = NETPipenelLocalClient::initWithService("com.example.join", endpointsFor({2}), 92, 1, "Join", 8);
    EXPECT_FALSE(client->start());
    EXPECT_FALSE(client->pipenelConnection());
    EXPECT_EQ(client->metrics().joinFailures, 1u);
    client->cancel();
    pipenel_set_metrics_reporter(nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].getUInt("joinFailures"), 1u);
    held->cancel();
}

// A relay found down before anything came back times the failure from the start, once.
TEST_F(PipenelLocalClientTest, ARelayFoundDownBeforeAResponseTimesTheFailure) {
    auto endpoints = kestros::qpc::qpc_array_create();
    kestros::qpc::qpc_array_append_value(endpoints, kestros::qpc::qpc_dictionary_create());
    auto client = NETPipenelLocalClient::initWithService("com.example.down", endpoints, 93, 1, "Down", 8);
    ASSERT_TRUE(client->start());
    auto relay = client->pipenelConnection();
    ASSERT_TRUE(relay);
    relay->setState(kPipenelState_Connecting);
    advance(std::chrono::milliseconds(400));
    auto path = net::nw_path_create(net::nw_parameters_create());
    client->filloutPath(path);
    EXPECT_EQ(client->metrics().timeToConnectionFailureMs, 0u) << "not down yet";
    relay->setState(kPipenelState_Down);
    client->filloutPath(path);
    EXPECT_EQ(path->pipenelStatus, 1);
    EXPECT_EQ(client->metrics().timeToConnectionFailureMs, 400u);
    advance(std::chrono::milliseconds(100));
    client->filloutPath(path);
    EXPECT_EQ(client->metrics().timeToConnectionFailureMs, 400u) << "only the first failure is timed";
    client->cancel();
}

// A kept chunk bigger than the next read's maximum is still handed over whole, with a warning.
TEST_F(PipenelLocalClientTest, AKeptChunkBiggerThanTheNextReadIsHandedOverWithAWarning) {
    auto endpoints = kestros::qpc::qpc_array_create();
    kestros::qpc::qpc_array_append_value(endpoints, kestros::qpc::qpc_dictionary_create());
    auto first = NETPipenel::createWithEndpoints(endpoints, 0);
    auto client = NETPipenelLocalClient::initWithService("com.example.big", nullptr, 0, 1, "Big", 12);
    ASSERT_TRUE(first->addClient(client));
    int fd = client->copyFD();
    ASSERT_TRUE(waitFor([&] { return client->connected(); }));
    first->setState(kPipenelState_Resuming);
    if (!client->readSizeOutstanding()) client->readFromClient(1268);
    ASSERT_EQ(::send(fd, "harbour", 7, 0), 7);
    ASSERT_TRUE(waitFor([&] { return client->hasFirstData(); }));
    drain();
    first->removeClient(client);
    auto second = NETPipenel::createWithEndpoints(endpoints, 0);
    ASSERT_TRUE(second->addClient(client));
    if (client->readSizeOutstanding()) client->handleReadComplete(std::nullopt, 0);
    client->readFromClient(3);
    EXPECT_TRUE(logs().contains("buffered data too large: 7, expecting: 3"));
    drain();
    EXPECT_EQ(client->metrics().bytesSent, 7u) << "handed over from the kept chunk, not read again";
    ::close(fd);
}

// A read that ended because the process is gone is routine; any other read error is a fault line
// with the stack. Both carry the device's number and its text.
TEST_F(PipenelLocalClientTest, AReadErrorIsLoggedByHowTheReadEnded) {
    trelvo_log_set_backtrace_function([](std::string* text) {
        text->append("<frames>");
        return true;
    });
    auto client = NETPipenelLocalClient::initWithService("com.example.reads", nullptr, 0, 1, "Reads", 10);
    client->handleReadComplete(std::nullopt, 57);
    client->handleReadComplete(std::nullopt, 54);
    trelvo_log_set_backtrace_function(nullptr);
    EXPECT_TRUE(logs().contains("read failed: [57] Socket is not connected"));
    EXPECT_FALSE(logs().contains("read failed: [57] Socket is not connected, dumping backtrace"));
    EXPECT_TRUE(logs().contains("read failed: [54] Connection reset by peer, dumping backtrace:<frames>"));
}

// A client whose process end is connected reads satisfied whatever its relay connection does.
TEST_F(PipenelLocalClientTest, AConnectedClientsPathIsSatisfied) {
    auto client = NETPipenelLocalClient::initWithService("com.example.up", nullptr, 0, 1, "Up", 11);
    int fd = client->copyFD();
    ASSERT_TRUE(waitFor([&] { return client->connected(); }));
    auto path = net::nw_path_create(net::nw_parameters_create());
    client->filloutPath(path);
    EXPECT_EQ(path->pipenelStatus, 2);
    EXPECT_EQ(net::nw_path_copy_pipenel_client_id(path), client->identifierString());
    ::close(fd);
}

// After a cancel while the process held its end, the descriptor kept is the daemon's own: it is
// never handed out.
TEST_F(PipenelLocalClientTest, ACancelledClientNeedingCleanupHandsNoDescriptorOut) {
    auto client = NETPipenelLocalClient::initWithService("com.example.clean", nullptr, 0, 1, "Clean", 6);
    int fd = client->copyFD();
    ASSERT_NE(fd, -1);
    client->cancel();
    ASSERT_TRUE(client->needsCleanup());
    EXPECT_EQ(client->copyFD(), -1);
    EXPECT_NE(client->description().find(", needs cleanup"), std::string::npos);
    ::close(fd);
}

// Writing to a process that closed its end: the device's broken-pipe number and its text.
TEST_F(PipenelLocalClientTest, AWriteToAClosedProcessLogsTheDevicesBrokenPipe) {
    auto client = NETPipenelLocalClient::initWithService("com.example.closed", nullptr, 0, 1, "Closed", 7);
    int fd = client->copyFD();
    ASSERT_TRUE(waitFor([&] { return client->connected(); }));
    ::close(fd);
    client->writeToClient(kestros::dispatch::Data(std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(waitFor([&] { return logs().contains("write error"); }));
    EXPECT_TRUE(logs().contains("write error: [32] Broken pipe"));
}

}  // namespace
