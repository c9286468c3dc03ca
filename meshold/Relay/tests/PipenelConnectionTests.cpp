// A relay connection against loopback relay servers: the read loop, the writers, endpoint racing,
// connection events, suspension and cancel.

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "kestros/net/TcpConnection.h"
#include "meshold/Relay/tests/RelayTestSupport.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using namespace relaytest;
using kestros::dispatch::Data;
using meshold::testing::LoopbackRelayServer;

namespace {

class PipenelConnectionTest : public RelayTest {
protected:
    void TearDown() override {
        NETPipenel::resetForTests();
        drain();
        servers.clear();
        RelayTest::TearDown();
    }

    LoopbackRelayServer& server(LoopbackRelayServer::Options o = {}) {
        servers.push_back(makeServer(o));
        return *servers.back();
    }

    // A test connection to the server with one client, Up.
    std::shared_ptr<NETPipenel> upWithClient(LoopbackRelayServer& s, const std::shared_ptr<RecordingClient>& client) {
        trust(s);
        auto relay = testConnection({s.port()}, 77);
        EXPECT_TRUE(relay->addClient(client));
        EXPECT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Up; })) << NETPipenel::stringForState(relay->state());
        return relay;
    }

    std::vector<std::unique_ptr<LoopbackRelayServer>> servers;
};

TEST_F(PipenelConnectionTest, AClientsBytesReachTheServerAsRecordsAndTheRepliesComeBack) {
    auto& s = server();
    auto client = std::make_shared<RecordingClient>("echo", 0x0102030405060708ull);
    auto relay = upWithClient(s, client);
    EXPECT_TRUE(client->has("read 1268")) << "a client of an Up connection reads one record's worth";
    EXPECT_EQ(relay->metrics().tcpSuccesses + relay->metrics().mptcpSuccesses, 1u);

    client->calls.clear();
    const std::vector<uint8_t> hello = {'h', 'e', 'l', 'l', 'o'};
    Data payload = dataOf(hello);
    EXPECT_TRUE(relay->handleClient(*client, &payload, false));
    ASSERT_TRUE(waitFor([&] { return client->has("write 5"); }));
    EXPECT_EQ(client->written, hello);
    EXPECT_TRUE(client->has("read 1268")) << "the next read once the record went out";

    const auto received = s.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header.channel, 1);
    EXPECT_EQ(received[0].header.generation, 1);
    EXPECT_EQ(received[0].header.command, ccp_data);
    EXPECT_EQ(received[0].header.flags, 0);
    EXPECT_EQ(received[0].header.serviceID, 0x0102030405060708ull);
    EXPECT_EQ(received[0].payload, hello);
    EXPECT_EQ(relay->metrics().bytesSent, 21u);
    EXPECT_EQ(relay->metrics().bytesReceived, 21u);

    // An empty read sends nothing; data at the end of the client's stream asks for no more.
    EXPECT_TRUE(relay->handleClient(*client, nullptr, false));
    client->calls.clear();
    EXPECT_TRUE(relay->handleClient(*client, &payload, true));
    ASSERT_TRUE(waitFor([&] { return client->has("write 5"); }));
    EXPECT_FALSE(client->has("read 1268"));
}

TEST_F(PipenelConnectionTest, AnEndpointWithBothAddressesTriesItsIPv6AddressWhenTheIPv4OneRefuses) {
    auto& s = server();
    trust(s);
    // Nothing listens on 127.0.0.2 (the server takes 127.0.0.1 only); the IPv6 text reaches it.
    auto list = kestros::qpc::qpc_array_create();
    auto e = kestros::qpc::qpc_dictionary_create();
    kestros::qpc::qpc_dictionary_set_string(e, "ipv4", "127.0.0.2");
    kestros::qpc::qpc_dictionary_set_string(e, "ipv6", "::ffff:127.0.0.1");
    kestros::qpc::qpc_dictionary_set_value(e, "port", kestros::qpc::qpc_int64_create(s.port()));
    kestros::qpc::qpc_array_append_value(list, e);
    auto relay = NETPipenel::createWithEndpoints(list, 81);
    EXPECT_TRUE(relay->addClient(std::make_shared<RecordingClient>("a")));
    EXPECT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Up; }))
        << NETPipenel::stringForState(relay->state());
    ASSERT_TRUE(relay->connection());
    EXPECT_EQ(relay->connection()->address(), "127.0.0.2") << "one connection, the IPv4 address first";
}

TEST_F(PipenelConnectionTest, TheLogSwitchMarksWrittenRecords) {
    setBool("pipenel_log_all_channels", true);
    auto& s = server();
    auto client = std::make_shared<RecordingClient>("logged");
    auto relay = upWithClient(s, client);
    Data payload = dataOf({1, 2, 3});
    relay->handleClient(*client, &payload, false);
    relay->sendChannelClose(*client);
    ASSERT_TRUE(waitFor([&] { return s.received().size() == 2; }));
    EXPECT_EQ(s.received()[0].header.flags, kCCPFlagLog);
    EXPECT_EQ(s.received()[1].header.command, ccp_close);
    EXPECT_EQ(s.received()[1].header.flags, kCCPFlagLog);
}

TEST_F(PipenelConnectionTest, DataFromAClientOutsideTheTableIsRefused) {
    auto& s = server();
    auto client = std::make_shared<RecordingClient>("in");
    auto stranger = std::make_shared<RecordingClient>("out");
    stranger->channel = 1;
    stranger->generation = 1;
    auto relay = upWithClient(s, client);
    Data payload = dataOf({1});
    EXPECT_FALSE(relay->handleClient(*stranger, &payload, false));
    EXPECT_TRUE(logs().contains("ignoring data from inapropriate client NETPipenelClient 1.1 service: out"));

    auto idle = testConnection({s.port()}, 78);
    EXPECT_FALSE(idle->handleClient(*client, &payload, false));
    EXPECT_TRUE(logs().contains("received data before connecting"));
}

TEST_F(PipenelConnectionTest, AFailedHeaderOrFrameCancelsTheClientWithItsLine) {
    auto& s = server();
    auto client = std::make_shared<RecordingClient>("a");
    auto relay = upWithClient(s, client);
    Data payload = dataOf({1, 2});
    NETPipenel::failNextHeaderAllocationForTests();
    EXPECT_FALSE(relay->handleClient(*client, &payload, false));
    EXPECT_TRUE(logs().contains("NETPipenel::handleClient NETPipenelClient 1.1 service: a (0x1) client.header == nil"));
    client->cancelled = false;
    NETPipenel::failNextFrameJoinForTests();
    EXPECT_FALSE(relay->handleClient(*client, &payload, false));
    EXPECT_TRUE(client->cancelled);
    EXPECT_TRUE(logs().contains("NETPipenel::handleClient NETPipenelClient 1.1 service: a (0x1) frame == nil"));
    EXPECT_TRUE(s.received().empty());
}

TEST_F(PipenelConnectionTest, ABadHeaderFromTheServerCancelsTheConnection) {
    struct Case {
        const char* bytes;
        const char* line;
    } cases[] = {
        {"00 0f 00 01 01 00 00 00 00 00 00 00 00 00 00 00", "Invalid CCP length: 15"},
        {"00 10 01 01 01 00 00 00 00 00 00 00 00 00 00 00", "Unsupported version: 1. Expected: 0"},
    };
    for (const auto& c : cases) {
        auto& s = server();
        auto client = std::make_shared<RecordingClient>("a");
        auto relay = upWithClient(s, client);
        s.sendRaw(hex(c.bytes));
        EXPECT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Cancelled; })) << c.line;
        EXPECT_TRUE(logs().contains(c.line)) << c.line;
        EXPECT_TRUE(client->cancelled) << "a test connection's clients are cancelled with it";
    }
}

TEST_F(PipenelConnectionTest, TheEndOfTheStreamMidRecordCancelsTheConnectionWithoutAnErrorLine) {
    struct Case {
        const char* bytes;  // sent before the server hangs up
        bool datapath;
        const char* line;   // logged (data-path lines only with data-path logging on)
    } cases[] = {
        {"", false, nullptr},
        {"00 10 00", false, nullptr},
        {"00 1a 00 01 01 00 00 00 01 00 00 00 00 00 00 00 01 02 03", false, nullptr},
        {"00 1a 00 01 01 00 00 00 01 00 00 00 00 00 00 00 01 02 03", true,
         "NETPipenel::readCCPHeader 1.1<-pipenel : command=0 (ccp_data), remaining=10"},
        {"00 10 00", true, "NETPipenel::readCCPHeader meshold<-pipenel error=0, len=3"},
        {"00 1a 00 01 01 00 00 00 01 00 00 00 00 00 00 00 01 02 03", true,
         "NETPipenel::readCCPPayloadBytes meshold<-pipenel error=0, len=3"},
    };
    for (const auto& c : cases) {
        trelvo_log_set_level(TRELVO_LOG_DEBUG, c.datapath);
        auto& s = server({.echo = false});
        auto client = std::make_shared<RecordingClient>("a");
        auto relay = upWithClient(s, client);
        if (*c.bytes) s.sendRaw(hex(c.bytes));
        s.dropConnections();
        EXPECT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Cancelled; })) << c.bytes;
        EXPECT_FALSE(logs().contains("read failed")) << "an end of stream is no read error";
        EXPECT_FALSE(client->has("write 3")) << "a short payload is never handed on";
        if (c.line) {
            EXPECT_TRUE(logs().contains(c.line)) << c.line;
        }
    }
}

TEST_F(PipenelConnectionTest, ARecordOfAnOlderGenerationIsReadInFullAndTheNextIsRead) {
    auto& s = server({.echo = false});
    auto client = std::make_shared<RecordingClient>("a");
    auto relay = upWithClient(s, client);
    const std::vector<uint8_t> stale(300, 9), fresh = {4, 5, 6};
    s.sendRecord(ccp_data_header(1, 2, 1, stale.size(), false), stale);
    s.sendRecord(ccp_data_header(1, 1, 1, fresh.size(), false), fresh);
    ASSERT_TRUE(waitFor([&] { return client->has("write 3"); }));
    EXPECT_EQ(client->written, fresh);
    EXPECT_EQ(relay->state(), kPipenelState_Up);
}

TEST_F(PipenelConnectionTest, NoHeaderIsReadWhileAClientWriteIsOutstanding) {
    auto& s = server({.echo = false});
    auto client = std::make_shared<RecordingClient>("slow");
    client->completeWrites = false;
    auto relay = upWithClient(s, client);
    s.sendRecord(ccp_data_header(1, 1, 1, 1000, false), std::vector<uint8_t>(1000, 1));
    s.sendRecord(ccp_data_header(1, 1, 1, 2, false), std::vector<uint8_t>{2, 2});
    ASSERT_TRUE(waitFor([&] { return client->has("write 1000"); }));
    // Give the second record every chance to be read: it must not be.
    for (int i = 0; i < 50; ++i) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(relay->readOutsanding());
    EXPECT_FALSE(client->has("write 2"));
    advance(std::chrono::seconds(10));
    EXPECT_TRUE(client->cancelled);
    EXPECT_TRUE(waitFor([&] { return client->has("write 2"); })) << "reading resumed after the time-out";
}

TEST_F(PipenelConnectionTest, AfterTheFarEndClosedAChannelNoCloseIsSent) {
    auto& s = server({.echo = false});
    auto client = std::make_shared<RecordingClient>("a");
    auto relay = upWithClient(s, client);
    CCP close = ccp_close_header(1, 1, 1, false);
    close.length = 26;
    s.sendRecord(close, std::vector<uint8_t>(10, 3));
    ASSERT_TRUE(waitFor([&] { return client->has("eof 1"); }));
    EXPECT_EQ(client->written, std::vector<uint8_t>(10, 3));
    EXPECT_TRUE(client->writeClosed());
    relay->sendChannelClose(*client);
    Data payload = dataOf({1});
    relay->handleClient(*client, &payload, false);
    ASSERT_TRUE(waitFor([&] { return s.received().size() == 1; }));
    EXPECT_EQ(s.received()[0].header.command, ccp_data) << "the data record, and no close";
}

TEST_F(PipenelConnectionTest, ThePingCarriesTheStatusServiceHashAndItsAnswerIsLogged) {
    auto& s = server();
    auto client = std::make_shared<RecordingClient>("a");
    auto relay = upWithClient(s, client);
    int result = -1;
    ASSERT_TRUE(relay->sendPing([&](int error) { result = error; }));
    ASSERT_TRUE(waitFor([&] { return logs().contains("Received CCP Ping Response for"); }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(s.pingsAnswered(), 1);
    EXPECT_EQ(s.badPings(), 0);
    const auto hash = pipenel_service_hash("quillon.pipenel.status");
    char line[64];
    snprintf(line, sizeof line, "Wrote ping. Service hash = %llx", static_cast<unsigned long long>(*hash));
    EXPECT_TRUE(logs().contains(line));
    EXPECT_EQ(hexOf(s.received()[0].payload), "");
}

TEST_F(PipenelConnectionTest, AServerThatIsNotTrustedIsRefused) {
    auto& s = server();
    auto& other = server();
    trust(other);
    auto relay = testConnection({s.port()}, 5);
    auto client = std::make_shared<RecordingClient>("a");
    relay->addClient(client);
    EXPECT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Cancelled; }));
    EXPECT_TRUE(logs().contains("[80] Authentication error"));
    EXPECT_EQ(relay->metrics().connectionFailures, 1u);
}

TEST_F(PipenelConnectionTest, ASilentEndpointIsRacedByTheNextAfterTenSeconds) {
    auto& silent = server({.silent = true});
    auto& live = server();
    trust(live);
    auto relay = testConnection({silent.port(), live.port()}, 9);
    auto client = std::make_shared<RecordingClient>("a");
    relay->addClient(client);
    ASSERT_TRUE(waitFor([&] { return silent.connectionsAccepted() == 1; }));
    EXPECT_EQ(relay->attemptCount(), 1u);
    advance(std::chrono::seconds(9));
    EXPECT_EQ(relay->attemptCount(), 1u);
    advance(std::chrono::seconds(2));
    EXPECT_TRUE(logs().contains("Timer fired, trying next endpoint"));
    ASSERT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Up; }));
    EXPECT_EQ(relay->connection()->port(), live.port());
    EXPECT_EQ(relay->attemptCount(), 0u) << "the silent attempt is cancelled";
    EXPECT_EQ(relay->metrics().attempts, 2u);
}

TEST_F(PipenelConnectionTest, WaitingAttemptsMoveOnAtOnceAndAllWaitingIsState3) {
    auto& silent1 = server({.silent = true});
    auto& silent2 = server({.silent = true});
    auto relay = testConnection({silent1.port(), silent2.port()}, 10);
    relay->addClient(std::make_shared<RecordingClient>("a"));
    ASSERT_TRUE(waitFor([&] { return silent1.connectionsAccepted() == 1; }));
    auto first = relay->attempts().at(0);
    first->simulateWaiting();
    ASSERT_TRUE(waitFor([&] { return relay->attemptCount() == 2; })) << "the next endpoint at once";
    EXPECT_TRUE(logs().contains("TCP_CONNECTION_EVENT_WAITING, trying next endpoint"));
    EXPECT_EQ(relay->state(), kPipenelState_Connecting) << "one attempt is not waiting";
    // A second WAITING of the older attempt, whose timer was superseded, starts nothing new.
    first->simulateWaiting();
    drain();
    auto second = relay->attempts().at(1);
    second->simulateWaiting();
    ASSERT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Waiting; }));
    EXPECT_EQ(relay->attemptCount(), 2u);
}

TEST_F(PipenelConnectionTest, AWaitingConnectionComesUpWhenItsAttemptConnects) {
    auto& s = server({.holdHandshakes = true});
    trust(s);
    auto relay = testConnection({s.port()}, 11);
    relay->addClient(std::make_shared<RecordingClient>("a"));
    ASSERT_TRUE(waitFor([&] { return s.connectionsAccepted() == 1; }));
    relay->attempts().at(0)->simulateWaiting();
    ASSERT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Waiting; }));
    EXPECT_EQ(relay->attemptCount(), 1u) << "no endpoint left to try, the attempt keeps running";
    s.releaseHandshakes();
    ASSERT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Up; }));
}

TEST_F(PipenelConnectionTest, NotViableCancelsATestConnection) {
    auto& s = server();
    auto relay = upWithClient(s, std::make_shared<RecordingClient>("a"));
    relay->connection()->simulateViability(false);
    ASSERT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Cancelled; }));
    EXPECT_TRUE(logs().contains("TCP_CONNECTION_EVENT_VIABILITY_CHANGED is not viable, no better route"));
}

TEST_F(PipenelConnectionTest, CancelTwiceHandsTheMetricsOverOnce) {
    int reports = 0;
    pipenel_set_metrics_reporter([&](uint32_t id, const std::string&, const kestros::plist::Value& fields) {
        EXPECT_EQ(id, 0x290002u);
        EXPECT_EQ(fields.get("clientsAdded")->asInt64(), 1);
        ++reports;
        return true;
    });
    auto& s = server();
    auto client = std::make_shared<RecordingClient>("a");
    auto relay = upWithClient(s, client);
    relay->cancel();
    relay->cancel();
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(client->count("cancel"), 1u) << "an uncommitted client of a test connection is cancelled";
    EXPECT_TRUE(NETPipenel::allConnections().empty());
}

TEST_F(PipenelConnectionTest, AnIdleMultipathConnectionIsSuspendedAndANewClientResumesIt) {
    auto& s = server();
    auto client = std::make_shared<RecordingClient>("a");
    auto relay = upWithClient(s, client);
    ASSERT_TRUE(relay->connection()->isMultipath());
    EXPECT_TRUE(relay->connection()->fastJoinRequested());
    relay->removeClient(client);
    EXPECT_EQ(relay->state(), kPipenelState_Up);
    ASSERT_TRUE(waitForCloseAnswered(*client));
    advance(std::chrono::seconds(29));
    EXPECT_EQ(relay->state(), kPipenelState_Up);
    advance(std::chrono::seconds(2));
    ASSERT_EQ(relay->state(), kPipenelState_Suspended);
    EXPECT_TRUE(relay->connection()->subflowsSuspended());
    EXPECT_EQ(relay->metrics().suspensions, 1u);

    auto next = std::make_shared<RecordingClient>("b");
    relay->addClient(next);
    EXPECT_EQ(relay->state(), kPipenelState_Resuming);
    EXPECT_EQ(relay->connection()->subflowResumeCount(), 1);
    EXPECT_TRUE(next->has("read 1268")) << "the only client of a resuming connection reads at once";
    relay->connection()->simulateViability(true);
    ASSERT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Up; }));
    EXPECT_EQ(relay->metrics().resumptionSuccesses, 1u);
    EXPECT_TRUE(logs().contains("Resumed."));
}

TEST_F(PipenelConnectionTest, AFailedResumptionIsCountedAndCancelsTheConnection) {
    auto& s = server();
    auto client = std::make_shared<RecordingClient>("a");
    auto relay = upWithClient(s, client);
    relay->removeClient(client);
    relay->suspendOrCancel();
    ASSERT_EQ(relay->state(), kPipenelState_Suspended);
    relay->addClient(std::make_shared<RecordingClient>("b"));
    ASSERT_EQ(relay->state(), kPipenelState_Resuming);
    relay->connection()->simulateDisconnect(kestros::net::kTcpErrorTimedOut);
    ASSERT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Cancelled; }));
    EXPECT_TRUE(logs().contains("resume failed: [60] Operation timed out"));
    EXPECT_EQ(relay->metrics().resumptionFailures, 1u);
    EXPECT_EQ(relay->metrics().resumptionFailureErrors, std::vector<int64_t>{60});
    EXPECT_EQ(relay->resumeTime(), 0u);
}

TEST_F(PipenelConnectionTest, APlainConnectionIsCancelledWhenIdle) {
    setBool("pipenel_mptcp", false);
    auto& s = server();
    auto client = std::make_shared<RecordingClient>("a");
    auto relay = upWithClient(s, client);
    relay->removeClient(client);
    ASSERT_TRUE(waitFor([&] { return s.received().size() == 1; }));
    EXPECT_EQ(hexOf(meshold::testing::encodeRecord(s.received()[0].header, s.received()[0].payload)),
              "00 10 10 01 01 00 00 00 01 00 00 00 00 00 00 00")
        << "the close record of the channel";
    ASSERT_TRUE(waitForCloseAnswered(*client));
    advance(std::chrono::seconds(29));
    EXPECT_EQ(relay->state(), kPipenelState_Up);
    advance(std::chrono::seconds(2));
    EXPECT_EQ(relay->state(), kPipenelState_Cancelled);

    setInt("pipenel_idle_seconds", -1);
    auto next = std::make_shared<RecordingClient>("b");
    auto other = upWithClient(s, next);
    other->removeClient(next);
    // Without moving the clock; waited for, as the connection's thread may be handing the close
    // record's completion to the main queue while the first drain looks.
    EXPECT_TRUE(waitFor([&] { return other->state() == kPipenelState_Cancelled; }))
        << "a negative idle time ends it at once";
}

// The endpoint connection's switches: no delay and waiting for a network always, low latency
// unless its setting is off.
TEST_F(PipenelConnectionTest, TheEndpointConnectionsSwitchesFollowTheSettings) {
    auto& s = server();
    struct Case {
        std::optional<bool> lowLatencySetting;
        bool lowLatency;
    };
    for (const Case c : {Case{std::nullopt, true}, Case{false, false}, Case{true, true}}) {
        if (c.lowLatencySetting) setBool("pipenel_low_latency", *c.lowLatencySetting);
        auto client = std::make_shared<RecordingClient>("a");
        auto relay = upWithClient(s, client);
        ASSERT_TRUE(relay->connection());
        EXPECT_TRUE(relay->connection()->noDelay());
        EXPECT_EQ(relay->connection()->lowLatency(), c.lowLatency);
        EXPECT_TRUE(relay->connection()->waitsIndefinitely());
        relay->cancel();
    }
}

TEST_F(PipenelConnectionTest, WithoutZeroSubflowsAnIdleMultipathConnectionIsCancelled) {
    setBool("pipenel_zero_subflow", false);
    auto& s = server();
    auto client = std::make_shared<RecordingClient>("a");
    auto relay = upWithClient(s, client);
    ASSERT_TRUE(relay->connection()->isMultipath());
    relay->removeClient(client);
    ASSERT_TRUE(waitForCloseAnswered(*client));
    advance(std::chrono::seconds(31));
    EXPECT_EQ(relay->state(), kPipenelState_Cancelled);
    EXPECT_EQ(relay->metrics().suspensions, 0u);
}

TEST_F(PipenelConnectionTest, AConnectionThatFellBackToCellularIsCounted) {
    auto& s = server();
    trust(s);
    auto relay = testConnection({s.port()}, 78);
    ASSERT_TRUE(relay->addClient(std::make_shared<RecordingClient>("a")));
    // Its completion comes on the main queue, which has not run yet.
    const auto attempts = relay->attempts();
    ASSERT_EQ(attempts.size(), 1u);
    attempts[0]->simulateFallBack(true);
    ASSERT_TRUE(waitFor([&] { return relay->state() == kPipenelState_Up; }));
    EXPECT_EQ(relay->metrics().cellularFallbacks, 1u);
}

}  // namespace
