// The stand-in stack's coexistence side: the commands it applies or refuses, and its reports to
// a service on the in-process transport, also as it follows the simulated radio.
#include <gtest/gtest.h>

#include "kestros/bt/Coexistence.h"
#include "kestros/bt/Simulator.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::bt {
namespace {

using namespace qpc;

// Builds a message as applyCoexistenceCommand reads it: an id under kMessageId and the arguments
// under kMessageArgs. Null args leave that key out, which is how id 1499 is sent below.
qpc_object_t command(uint64_t id, const qpc_object_t& args) {
    qpc_object_t m = qpc_dictionary_create();
    qpc_dictionary_set_uint64(m, "kMessageId", id);
    if (args) qpc_dictionary_set_value(m, "kMessageArgs", args);
    return m;
}

// Stores every value as an unsigned 64-bit integer; a case that needs a nested value, as the scan
// table does, adds it afterwards.
qpc_object_t dict(std::initializer_list<std::pair<const char*, uint64_t>> values) {
    qpc_object_t d = qpc_dictionary_create();
    for (const auto& [k, v] : values) qpc_dictionary_set_uint64(d, k, v);
    return d;
}

qpc_object_t pairs(std::initializer_list<std::pair<uint64_t, uint64_t>> values) {
    qpc_object_t a = qpc_array_create();
    for (const auto& [x, y] : values) {
        qpc_object_t p = qpc_array_create();
        qpc_array_append_value(p, qpc_uint64_create(x));
        qpc_array_append_value(p, qpc_uint64_create(y));
        qpc_array_append_value(a, p);
    }
    return a;
}

TEST(CoexistenceCommandTest, CommandsAreAppliedAndMalformedOnesRefused) {
    // Seven bytes of 0xFF and three of zero, ten in all. The short case passes nine of the same
    // bytes, so only the length can be the reason for its refusal.
    const uint8_t band7[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
    qpc_object_t scan = dict({{"kCXNBTNumScanFrequencies", 2}});
    qpc_dictionary_set_value(scan, "kCXNBTScanFrequencies", pairs({{2340, 2370}, {2495, 2505}}));
    // Claims three ranges but carries one: the count must agree with the array's length.
    qpc_object_t scanMismatch = dict({{"kCXNBTNumScanFrequencies", 3}});
    qpc_dictionary_set_value(scanMismatch, "kCXNBTScanFrequencies", pairs({{2340, 2370}}));
    struct Case {
        const char* name;
        qpc_object_t message;
        bool applied;
    };
    // The type of a value counts as well as its number: role 1 is applied as uint64 and refused as
    // int64. Antenna action 5 is taken and 6 refused, and an MWS channel needs its type.
    const Case cases[] = {
        {"local device state", command(1406, qpc_uint64_create(1)), true},
        {"role", command(1407, qpc_uint64_create(1)), true},
        {"AFH map", command(1408, qpc_data_create(band7, 10)), true},
        {"short AFH map", command(1408, qpc_data_create(band7, 9)), false},
        {"MWS channel", command(1410, dict({{"kCXNBTSetMWSChannelParameters_Enable", 1},
                                            {"kCXNBTSetMWSChannelParameters_RxCenterFrequency", 2655},
                                            {"kCXNBTSetMWSChannelParameters_TxCenterFrequency", 2535},
                                            {"kCXNBTSetMWSChannelParameters_RxChannelBandwidth", 20},
                                            {"kCXNBTSetMWSChannelParameters_TxChannelBandwidth", 20},
                                            {"kCXNBTSetMWSChannelParameters_Type", 1}})),
         true},
        {"MWS channel without a type", command(1410, dict({{"kCXNBTSetMWSChannelParameters_Enable", 1}})), false},
        {"frame configuration", command(1411, dict({{"kCXNBTSetMWSExternalConfig_ExtFrameDuration", 10000}})), true},
        {"signalling", command(1412, dict({{"kCXNBTSetMWSSignaling_MWSRxAssertJitter", 4}})), true},
        {"WCI-2 on", command(1413, dict({{"kCXNBTSetWCI2Mode_ReceiveMessage", 255}, {"kCXNBTSetWCI2Mode_SendMessage", 255}})),
         true},
        {"antenna action 5", command(1421, dict({{"kCXNBTAntennaAction", 5}})), true},
        {"antenna action 6", command(1421, dict({{"kCXNBTAntennaAction", 6}})), false},
        {"scan table", command(1422, scan), true},
        {"scan table with a wrong count", command(1422, scanMismatch), false},
        {"signed role", command(1407, qpc_int64_create(1)), false},
        {"unknown command", command(1409, dict({})), false},
        {"not a dictionary", qpc_array_create(), false},
    };
    // One object takes every case in turn. Applied commands build up in it, and refused ones must
    // only raise the counter. So after the loop antennaActions holds 5 but not 6, and
    // scanFrequencies still has the two ranges of the good table, not the one range of the
    // mismatched one.
    CoexistenceCommands c;
    uint64_t refused = 0;
    for (const Case& k : cases) {
        EXPECT_EQ(applyCoexistenceCommand(c, k.message), k.applied) << k.name;
        refused += k.applied ? 0 : 1;
        EXPECT_EQ(c.refused, refused) << k.name;
    }
    EXPECT_EQ(c.localDeviceState, true);
    EXPECT_EQ(c.requestedRole, 1u);
    ASSERT_TRUE(c.afhMap);
    // Index 6 is the last 0xFF byte and index 7 the first zero, so the two checks pin down both
    // the order of the bytes and where the set part ends.
    EXPECT_EQ((*c.afhMap)[6], 0xFF);
    EXPECT_EQ((*c.afhMap)[7], 0);
    EXPECT_EQ(c.mwsChannel, (MWSChannel{true, 2655, 2535, 20, 20, 1}));
    EXPECT_EQ(c.frameConfigurations, 1u);
    EXPECT_EQ(c.signalingConfigurations, 1u);
    EXPECT_EQ(c.wci2, true);
    EXPECT_EQ(c.antennaActions, (std::vector<uint64_t>{5}));
    EXPECT_EQ(c.scanFrequencies, (std::vector<std::pair<uint64_t, uint64_t>>{{2340, 2370}, {2495, 2505}}));
}

// Plays the service that the stack reports to. The listener accepts the client's connection, keeps
// it as peer and collects the dictionaries that arrive, so a test can check the reports in order
// and send commands back over peer.
class CoexistenceClientTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Comes before the listener and the client are created, so that both are made on the
        // in-process transport.
        qpc::testing::useInProcessTransport(true);
        listener = qpc_connection_create_mach_service(kCoexistenceServiceName, nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
        ASSERT_TRUE(listener);
        qpc_connection_set_event_handler(listener, [this](qpc_object_t event) {
            if (qpc_get_type(event) != Type::Connection) return;
            peer = event;
            // The peer's handler is set before the peer is resumed, so no message arrives without
            // one to take it.
            qpc_connection_set_event_handler(peer, [this](qpc_object_t m) {
                if (qpc_get_type(m) == Type::Dictionary) received.push_back(m);
            });
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener);
    }
    void TearDown() override {
        // peer is null when no client connected, or when a test has cancelled it itself and
        // cleared it. The drain then runs what the cancels queued while the fixture that the
        // handlers capture still exists.
        if (peer) qpc_connection_cancel(peer);
        qpc_connection_cancel(listener);
        drain();
        DeviceTest::TearDown();
    }
    std::vector<uint64_t> ids() const {
        std::vector<uint64_t> out;
        for (const auto& m : received) out.push_back(qpc_dictionary_get_uint64(m, "kMessageId"));
        return out;
    }
    // at() throws when fewer reports arrived than the test expects, so a missing report fails the
    // test instead of reading past the end.
    uint64_t argument(size_t i, const char* key) const {
        return qpc_dictionary_get_uint64(qpc_dictionary_get_dictionary(received.at(i), "kMessageArgs"), key);
    }

    qpc_connection_t listener, peer;
    std::vector<qpc_object_t> received;
};

TEST_F(CoexistenceClientTest, TheStackRegistersReportsAndKeepsWhatItIsTold) {
    auto stack = CoexistenceClient::connect(dispatch::Queue::createSerial("bt.coex"));
    ASSERT_TRUE(stack);
    stack->reportPower(true);
    stack->reportConnection("4c:0a:12:7e:33:01", 4, 1, true);
    stack->reportAudio(1, 5, true);
    drain();
    // 1 registers the process, 506 reports power, 500 the connection and 501 the audio, in the
    // order of the calls.
    ASSERT_EQ(ids(), (std::vector<uint64_t>{1, 506, 500, 501}));
    EXPECT_EQ(qpc_dictionary_get_int64(qpc_dictionary_get_dictionary(received[0], "kMessageArgs"),
                                       "kCXNRegisterProcess_ProcessId"),
              4);
    EXPECT_EQ(argument(1, "kCXNBTLocalDeviceState"), 1u);
    // Event 11 is a connection made and 12 one that ended; the radio test below sees both.
    EXPECT_EQ(argument(2, "kCXNBTConnectionConfiguration_EventId"), 11u);
    EXPECT_EQ(argument(2, "kCXNBTConnectionConfiguration_ServiceId"), 4u);
    EXPECT_EQ(argument(3, "kCXNBTAudioConfiguration_ConnectionState"), 1u);

    ASSERT_TRUE(peer);
    qpc_connection_send_message(peer, command(1413, dict({{"kCXNBTSetWCI2Mode_ReceiveMessage", 0},
                                                          {"kCXNBTSetWCI2Mode_SendMessage", 0}})));
    // An unknown id without arguments raises the refused count to 1; the WCI-2 command sent before
    // it is still applied.
    qpc_connection_send_message(peer, command(1499, nullptr));
    drain();
    EXPECT_EQ(stack->commands().wci2, false);
    EXPECT_EQ(stack->commands().refused, 1u);
    qpc_connection_cancel(peer);
    // Cleared so that TearDown does not cancel the same connection again.
    peer = nullptr;
    drain();
    EXPECT_TRUE(stack->closed());
}

TEST_F(CoexistenceClientTest, FollowingTheRadioReportsItsPowerAndConnections) {
    auto stack = CoexistenceClient::connect(dispatch::Queue::createSerial("bt.coex"));
    ASSERT_TRUE(stack);
    stack->followRadio();
    // Drained before the phone connects, so that the registration and the current power, 1 and
    // 506, are recorded first.
    drain();
    const Peripheral phone{*UUID::parse("6C1E0B1A-2F3D-4A5B-8C7D-9E0F1A2B3C4D"), "Harbour Phone", {"180A"}};
    simulator::connect(phone);
    drain();
    simulator::disconnect(phone.identifier);
    drain();
    simulator::setPowered(false);
    drain();
    ASSERT_EQ(ids(), (std::vector<uint64_t>{1, 506, 500, 500, 506}));
    EXPECT_EQ(argument(1, "kCXNBTLocalDeviceState"), 1u);
    EXPECT_EQ(argument(2, "kCXNBTConnectionConfiguration_EventId"), 11u);
    EXPECT_EQ(std::string(qpc_dictionary_get_string(qpc_dictionary_get_dictionary(received[2], "kMessageArgs"),
                                                    "kCXNBTConnectionConfiguration_Address")),
              phone.identifier.string());
    EXPECT_EQ(argument(3, "kCXNBTConnectionConfiguration_EventId"), 12u);
    EXPECT_EQ(argument(4, "kCXNBTLocalDeviceState"), 0u);
}

}  // namespace
}  // namespace kestros::bt
