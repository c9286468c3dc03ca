// The Bluetooth controller over the service: the stack's messages, the connection records and
// roles, each command against its golden dictionary, what is sent only on change, the power-off
// reset, antenna answers and the wake device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "RadioClientMessages.h"
#include "coexordd/Coex/CXN_BTController.h"
#include "coexordd/Coex/CXN_CellularController.h"
#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Server.h"
#include "coexordd/Coex/CXN_Session.h"
#include "coexordd/Coex/tests/CoexTestSupport.h"
#include "coexordd/Platform/CXN_PlatformManager.h"
#include "kestros/bt/Coexistence.h"
#include "kestros/bt/WakeDevice.h"
#include "kestros/qpc/Testing.h"
#include "kestros/device/DeviceInfo.h"

namespace q = kestros::qpc;
using namespace coexordd_testing;
using kestros::plist::Value;

namespace {

// Plays the baseband for the calls that take a CXN_BasebandSource. The defaults describe an FDD
// link, 2535 up and 2655 down, each 20 wide, which is what the band 7 golden messages expect.
// Channel type, isFDD and isTDD all derive from the one flag tdd, so they cannot contradict each
// other; tests change ul or tdd between calls to make the next update differ. The cached uplink
// values are the live ones.
struct FakeBaseband final : CXN_BasebandSource {
    double ul = 2535, ulBw = 20, dl = 2655, dlBw = 20;
    bool tdd = false;
    uint64_t mwsChannelType() const override { return tdd ? 0 : 1; }
    bool isFDD() const override { return !tdd; }
    bool isTDD() const override { return tdd; }
    uint64_t ulCPConfig() const override { return 0; }
    uint64_t dlCPConfig() const override { return 0; }
    uint64_t frameOffset() const override { return 0; }
    double ulCenterFreq() const override { return ul; }
    double ulBandwidth() const override { return ulBw; }
    double dlCenterFreq() const override { return dl; }
    double dlBandwidth() const override { return dlBw; }
    double cachedULCenterFreq() const override { return ul; }
    double cachedULBandwidth() const override { return ulBw; }
    uint64_t tddULDLConfig() const override { return 0; }
    uint64_t subframeFormat() const override { return 0; }
};

// Loads an expected message from the golden directory by its name without ".json". The function
// returns a value, so a fatal ASSERT is not possible here: a text that does not parse records a
// failure with the golden's name and gives null, and the caller goes on comparing.
q::qpc_object_t golden(const std::string& name) {
    std::ifstream in(std::string(COEXORDD_GOLDEN_DIR) + "/" + name + ".json");
    std::stringstream s;
    s << in.rdbuf();
    auto m = kestros::radioclient::messageFromJson(s.str());
    EXPECT_TRUE(m) << name;
    return m ? *m : nullptr;
}

// Builds a flat dictionary in which each value is an unsigned 64-bit number. Arrays, strings and
// data are added by the caller afterwards.
q::qpc_object_t dict(std::initializer_list<std::pair<const char*, uint64_t>> values) {
    q::qpc_object_t d = q::qpc_dictionary_create();
    for (const auto& [k, v] : values) q::qpc_dictionary_set_uint64(d, k, v);
    return d;
}

// Arguments of message 500. In the tests event 11 connects and 12 disconnects, and result 0 is
// success. Mode and ConnTo are wider than what the record keeps: 0x102 is stored as 2, and 0x12345
// as 0x2345, which is the 9029 in the expected description.
q::qpc_object_t connection(uint64_t event, uint64_t result, const char* address, uint64_t service, uint64_t role = 0) {
    q::qpc_object_t d = dict({{"kCXNBTConnectionConfiguration_EventId", event},
                              {"kCXNBTConnectionConfiguration_Result", result},
                              {"kCXNBTConnectionConfiguration_ServiceId", service},
                              {"kCXNBTConnectionConfiguration_DeviceType", 9},
                              {"kCXNBTConnectionConfiguration_Role", role},
                              {"kCXNBTConnectionConfiguration_Mode", 0x102},
                              {"kCXNBTConnectionConfiguration_ConnTo", 0x12345},
                              {"kCXNBTConnectionConfiguration_ConnIntrvl", 24},
                              {"kCXNBTConnectionConfiguration_Latncy", 0}});
    // A null address leaves the key out entirely, which is how the cases without an address are
    // made.
    if (address) q::qpc_dictionary_set_string(d, "kCXNBTConnectionConfiguration_Address", address);
    return d;
}

// The two addresses differ in the last byte alone, so a record has to be found by its whole
// address.
const char* kPhone = "4c:0a:12:7e:33:01";
const char* kBuds = "4c:0a:12:7e:33:02";

// Runs a real server with one client registered as kind 4 and keeps the controller that the
// registration created. Tests drive it from both sides: client.send() delivers what the stack
// reports, while calls on bt act as the policy does, and the commands that result come back in
// client.received.
class BTControllerTest : public CoexTest {
protected:
    void SetUp() override {
        CoexTest::SetUp();
        startServer();
        client = connect({4});
        client.registerAs(4);
        // The registration is handled on the server's queue, so the session can be looked up only
        // after this drain.
        drain();
        auto s = CXN_ServerSingleton().getSessionFromListForProcess(4);
        ASSERT_TRUE(s);
        // The session knows its controller by the base type; a null cast means kind 4 produced
        // some other controller. A fatal failure in SetUp also keeps the test body from running
        // with a null bt.
        bt = std::dynamic_pointer_cast<CXN_BTController>(s->getController());
        ASSERT_TRUE(bt);
    }
    // Reports the power state the way the stack does, through message 506, and drains so that the
    // new state holds on return. Each call with arguments also reaches the policy as event 506,
    // which matters to tests that count events.
    void power(bool on) {
        client.send(506, dict({{"kCXNBTLocalDeviceState", on ? 1u : 0u}}));
        drain();
    }
    // What arrived since the last call.
    std::vector<q::qpc_object_t> take() {
        // Drains first so that commands still on their way are counted in this batch and do not
        // leak into the next one.
        drain();
        std::vector<q::qpc_object_t> out(client.received->begin() + long(seen), client.received->end());
        // Moves the mark to the end, so each message is returned by one call. This relies on the
        // received list growing only at its end; a test that cleared it would have to reset seen
        // too.
        seen = client.received->size();
        return out;
    }
    // Compares the messages since the last take() with the goldens, in order and as whole
    // dictionaries, so an extra, absent or reordered command fails. The size check comes first
    // because the loop indexes goldens by the received count; its ASSERT leaves this helper, not
    // the calling test.
    void expectSent(std::vector<std::string> goldens) {
        auto got = take();
        ASSERT_EQ(got.size(), goldens.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(q::qpc_equal(got[i], golden(goldens[i])))
                << goldens[i] << ": " << kestros::radioclient::describe(got[i]);
    }
    // Consumes what it finds, so unexpected messages are reported here and do not disturb a later
    // expectSent().
    void expectNothingSent() { EXPECT_TRUE(take().empty()); }

    Client client;
    // Shared ownership: the controller lives on after its session ends until this pointer is
    // reset, which the wake device test has to do to see the destructor run.
    std::shared_ptr<CXN_BTController> bt;
    // Number of received messages already handed out by take(). It starts at 0, so the first
    // take() also covers anything the client received during SetUp.
    size_t seen = 0;
};

// The numbers lie just below, inside and just above the handled range: 509 is a gap between 508
// and 510. Message 504 is accepted without effect, and 502 and 503 set the scan state to 1 and 0.
// None of these messages may reach the policy as a state change.
TEST_F(BTControllerTest, IdentifiersOutsideTheStacksSetAreDroppedAndTheLinkQualityReportDoesNothing) {
    for (uint64_t id : {499u, 509u, 512u}) {
        client.send(id);
        drain();
        EXPECT_TRUE(logs().contains("BT controller dropping message-id " + std::to_string(id))) << id;
    }
    client.send(504, dict({{"kCXNBTLinkQuality", 3}}));
    client.send(502);
    drain();
    EXPECT_FALSE(logs().contains("BT controller dropping message-id 504"));
    EXPECT_EQ(bt->scanState(), 1);
    client.send(503);
    drain();
    EXPECT_EQ(bt->scanState(), 0);
    EXPECT_TRUE(policy->states.empty());
    expectNothingSent();
}

// getBTState() gives 0 while power is off and 1 when it is on without connections. The final list
// holds a single 506 although two were sent: the one without arguments is logged and stops before
// the policy is told.
TEST_F(BTControllerTest, PowerFollowsTheLocalDeviceStateAndMissingArgumentsChangeNothing) {
    client.send(506);
    drain();
    EXPECT_TRUE(logs().contains("Error Getting Args"));
    EXPECT_FALSE(bt->btPowerState());
    EXPECT_TRUE(policy->states.empty());
    EXPECT_EQ(bt->getBTState(), 0);
    power(true);
    EXPECT_TRUE(bt->btPowerState());
    EXPECT_TRUE(logs().contains("BT Power State Changed to: 1"));
    EXPECT_EQ(bt->getBTState(), 1);
    EXPECT_EQ(policy->states, (std::vector<uint64_t>{506}));
}

// Services are bits in a mask: connecting service 1 and then service 4 of the same address gives 1
// | 4 = 5 with a count of 2, in one record. A record goes when its last service is disconnected,
// and the combined role is worked out again from the records that remain.
TEST_F(BTControllerTest, ConnectEventsOfOneDeviceShareARecordUntilItsLastServiceGoes) {
    power(true);
    client.send(500, connection(11, 0, kPhone, 1, 0));
    client.send(500, connection(11, 0, kPhone, 4, 0));
    drain();
    ASSERT_EQ(bt->getBTConnectionCount(), 1u);
    // A plain pointer into the controller's records. It is read only before the cases below,
    // because the last of them releases the record.
    CXN_BTConnection* record = bt->getBTConnectionWithID(kPhone);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getServices(), 5u);
    EXPECT_EQ(record->getServiceCount(), 2);
    EXPECT_EQ(record->getDeviceType(), 9u);
    EXPECT_EQ(record->getMode(), 2);  // the low 8 bits
    EXPECT_EQ(record->description(),
              "BDA: 4c:0a:12:7e:33:01 Services: 5 (2), Device Type: 9, Role: 0, Mode: 2, ConnTO: 9029, Connection Intr: 24");
    EXPECT_TRUE(logs().contains("New BT connection with address 4c:0a:12:7e:33:01"));
    EXPECT_EQ(bt->getBTState(), 2);
    EXPECT_EQ(bt->getBTRole(), 0);

    // One message and what must hold after it: the number of records and the combined role. Role 0
    // or 1 is a device's own role, 2 means the connected devices differ, and 3 means there is no
    // connection.
    struct Case {
        const char* name;
        q::qpc_object_t args;
        size_t records;
        int role;
    };
    // The rows build on each other and must stay in this order. The phone starts with role 0; the
    // second device joins with role 1, so the combined role becomes 2, and returns to 0 when that
    // device goes. The phone still has services 1 and 4, so it takes two disconnects before the
    // count is 0 and the role 3.
    const Case cases[] = {
        {"a failed connect changes nothing", connection(11, 4, kBuds, 1, 1), 1, 0},
        {"an unknown event changes nothing", connection(13, 0, kBuds, 1, 1), 1, 0},
        {"a second device with a role", connection(11, 0, kBuds, 2, 1), 2, 2},
        {"a disconnect of an unknown address", connection(12, 0, "00:00:00:00:00:09", 1), 2, 2},
        {"a connect without an address", connection(11, 0, nullptr, 1), 2, 2},
        {"a disconnect without an address", connection(12, 0, nullptr, 1), 2, 2},
        {"the second device goes", connection(12, 0, kBuds, 2), 1, 0},
        {"one service of the first goes", connection(12, 0, kPhone, 1), 1, 0},
        {"its last service goes", connection(12, 0, kPhone, 4), 0, 3},
    };
    // Nine indications go out here, and with the two connects above they make the 11 events
    // counted at the end. A new row changes that number too.
    for (const Case& c : cases) {
        client.send(500, c.args);
        drain();
        EXPECT_EQ(bt->getBTConnectionCount(), c.records) << c.name;
        EXPECT_EQ(bt->getBTRole(), c.role) << c.name;
    }
    EXPECT_TRUE(logs().contains("Nil BD address in addBTConnection"));
    EXPECT_TRUE(logs().contains("Nil address in removeBTConnection"));
    EXPECT_TRUE(logs().contains("Releasing BT Connection Addr: 4c:0a:12:7e:33:01"));
    EXPECT_EQ(bt->currentRole(), 3);
    // Every indication, handled or not, is a policy event.
    EXPECT_EQ(std::count(policy->states.begin(), policy->states.end(), 500u), 11);
    EXPECT_TRUE(policy->errorReports.empty());
}

// A non-zero result does not stop a disconnect as it stops a connect: result 307 gives the policy
// one error report with the value 0, and the record is removed all the same.
TEST_F(BTControllerTest, ADisconnectWithTheCoexistenceFailureIsReportedBeforeTheRecordChanges) {
    power(true);
    client.send(500, connection(11, 0, kPhone, 1));
    client.send(500, connection(12, 307, kPhone, 1));
    drain();
    EXPECT_EQ(policy->errorReports, (std::vector<int32_t>{0}));
    EXPECT_EQ(bt->getBTConnectionCount(), 0u);
}

// The packet type matters for type 1 alone in these rows: packets 0, 2 and 7 give 1, 2 and 3. Type
// 2 gives 4, type 3 gives 5, and the unknown type 4 gives 0.
TEST_F(BTControllerTest, AudioConfigurationGivesTheConnectionType) {
    struct Case {
        uint64_t type, packet, state;
        int expected;
    };
    // The last row repeats type 1 with packet 7 but with connection state 0, so the result falls
    // from 3 to 0 whatever the type says. The log check after the loop reads this row's line, so
    // it has to stay in the table.
    const Case cases[] = {{1, 0, 1, 1}, {1, 2, 1, 2}, {1, 7, 1, 3}, {2, 0, 1, 4},
                          {3, 0, 1, 5}, {4, 0, 1, 0}, {1, 7, 0, 0}};
    for (const Case& c : cases) {
        client.send(501, dict({{"kCXNBTAudioConfiguration_Type", c.type},
                               {"kCXNBTAudioConfiguration_PacketType", c.packet},
                               {"kCXNBTAudioConfiguration_Role", 1},
                               {"kCXNBTAudioConfiguration_ConnectionState", c.state}}));
        drain();
        EXPECT_EQ(bt->getAudioConnectionType(), c.expected) << c.type << "/" << c.packet << "/" << c.state;
    }
    EXPECT_TRUE(logs().contains("Audio config: role 1, state: 0, type: 1, packet type: 7"));
    // A message without arguments leaves the type at 0 but still counts as a policy event: seven
    // rows plus this one make the 8 below. Message 506 differs here, as it reports nothing without
    // its arguments.
    client.send(501);
    drain();
    EXPECT_EQ(bt->getAudioConnectionType(), 0);
    EXPECT_EQ(policy->states.size(), 8u);
}

// The controller starts with all ten bytes at 0xFF, so setting the same map again sends nothing.
TEST_F(BTControllerTest, TheAFHMapGoesOutOnlyWhenItChangesAndAShortMapIsRefused) {
    bt->updatePreferredAFHMap(std::vector<uint8_t>(10, 0xFF));
    EXPECT_TRUE(logs().contains("AFH Already set"));
    expectNothingSent();
    // Each byte covers eight channels, lowest bit first. Seven bytes of 0xFF keep channels 0 to
    // 55, and the zero bytes turn off everything from 56 on, so the log row starting at 48 is all
    // X and the row starting at 56 all dots.
    std::vector<uint8_t> band7 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
    bt->updatePreferredAFHMap(band7);
    expectSent({"bt-1408-afh-map-band7"});
    EXPECT_TRUE(logs().contains("AFH Map [56 - 64]:   .    .    .    .    .    .    .    .  "));
    EXPECT_TRUE(logs().contains("AFH Map [48 - 56]:   X    X    X    X    X    X    X    X  "));
    bt->updatePreferredAFHMap(band7);
    expectNothingSent();
    // Only the first ten bytes count.
    std::vector<uint8_t> longer = band7;
    // An eleventh byte that differs must not make the map look changed, or the same command would
    // go out again.
    longer.push_back(0x55);
    bt->updatePreferredAFHMap(longer);
    expectNothingSent();
    // An empty map and one that is a single byte short are both refused whole. The first byte
    // staying 0xFF, not 0x0F, shows that no part of the short map was copied in.
    for (size_t n : {0u, 9u}) {
        bt->updatePreferredAFHMap(std::vector<uint8_t>(n, 0x0F));
        expectNothingSent();
        EXPECT_EQ(bt->currentAFHMap()[0], 0xFF) << n;
        EXPECT_TRUE(logs().contains("AFH map of " + std::to_string(n) + " bytes is too short, keeping the current map"));
    }
}

// A request goes out when there is one common role, the preferred role differs from it, and the
// same role was not requested already. Requested role 255 stands for no request, and current role
// 3 for no connection.
TEST_F(BTControllerTest, ARoleSwitchIsRequestedOnlyWhenNeededAndNotYetAsked) {
    bt->updatePreferredRole(1);
    expectNothingSent();
    EXPECT_TRUE(logs().contains(" Not requesting Role Switch : Current = 3, Prefered = 1, Requested = 255"));
    // Calling the request directly skips the comparison in updatePreferredRole(), so
    // requestRoleSwitch() has its own check for a connection and must leave the requested role at
    // 255.
    bt->requestRoleSwitch(1);
    EXPECT_TRUE(logs().contains("No connection not requesting newRole: 1"));
    EXPECT_EQ(bt->requestedRole(), 255);
    client.send(500, connection(11, 0, kPhone, 1, 0));
    drain();
    // The phone is connected with role 0, so preferring 0 asks for nothing; preferring 1 is the
    // first real change.
    bt->updatePreferredRole(0);
    expectNothingSent();
    bt->updatePreferredRole(1);
    expectSent({"bt-1407-role-switch-1"});
    EXPECT_EQ(bt->requestedRole(), 1);
    bt->updatePreferredRole(1);
    expectNothingSent();
    // After a request, "no preference" is itself sent.
    bt->updatePreferredRole(255);
    auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    // For this command the message arguments are a bare number, not a dictionary.
    EXPECT_EQ(q::qpc_uint64_get_value(q::qpc_dictionary_get_value(sent[0], "kMessageArgs")), 255u);
    EXPECT_EQ(bt->requestedRole(), 255);
    // Mixed roles over several connections: never.
    client.send(500, connection(11, 0, kBuds, 1, 1));
    drain();
    bt->updatePreferredRole(0);
    expectNothingSent();
}

// Both settings are compared with the last one applied: three calls to configureWCI2() give two
// messages, and four calls for the channel give two. A null baseband means that the channel is to
// be switched off, which sends nothing if it already is.
TEST_F(BTControllerTest, WCI2SignallingAndTheMWSChannelAreSentOnChange) {
    bt->configureWCI2(true);
    bt->configureWCI2(true);
    bt->configureWCI2(false);
    expectSent({"bt-1413-wci2-on", "bt-1413-wci2-off"});

    FakeBaseband baseband;
    bt->updateMWSChannelParameters(nullptr);
    EXPECT_TRUE(logs().contains("MWS already disabled"));
    expectNothingSent();
    // The golden message carries 2535, so rounding to 2536 would fail. The second call with the
    // same fraction must also count as unchanged.
    baseband.ul = 2535.9;  // truncated on the wire
    bt->updateMWSChannelParameters(&baseband);
    bt->updateMWSChannelParameters(&baseband);
    EXPECT_TRUE(logs().contains("Same MWS Enabled - NOT Updtaing"));
    bt->updateMWSChannelParameters(nullptr);
    expectSent({"bt-1410-mws-channel-band7", "bt-1410-mws-channel-off"});
    // Switching the channel off by command clears the stored frequencies. A power-off clears the
    // enable flag but keeps them, as the power-off test checks.
    EXPECT_EQ(bt->btMWSUlCenterFreq(), 0);
    // With TDD the source reports channel type 0, and the message must carry that in place of the
    // 1 used for FDD.
    baseband.tdd = true;
    bt->updateMWSChannelParameters(&baseband);
    auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(q::qpc_dictionary_get_dictionary(sent[0], "kMessageArgs"),
                                           "kCXNBTSetMWSChannelParameters_Type"),
              0u);
    EXPECT_TRUE(bt->currentMWSEnable());
}

// Three rules in one run: the frame configuration is sent once and, unlike the antenna and map
// settings, is not sent again after power returns; the signalling command goes out on every call;
// the scan table comes from the platform's own list. The first configuration is sent while power
// is still off.
TEST_F(BTControllerTest, TheFrameConfigurationFollowsThePlatformAndGoesOutOnceAcrossAPowerCycle) {
    FakeBaseband baseband;
    // The manager identifies its platform when it is made: one for the product with the frame offsets.
    kestros::device::setAnswerForTests(
        "ProductTypeCode", Value::unsignedNumber(0x5C1E7A0932D4B606ull, kestros::plist::NumberKind::ULongLong));
    // Has to come after the device answer above, because the manager picks its platform as it is
    // constructed. The manager from SetUp was made without that answer.
    policy = std::make_shared<RecordingPolicyManager>();
    CXN_InstallPolicyManager(policy);
    CXN_Logging::setLogToSyslog(true);
    CXN_Logging::setCurrentLogLevel(0xFFFFFFFF);
    // Refers to data reached through the manager, so policy must not be replaced again while this
    // pointer is in use.
    const coexordd::CXN_PlatformManager* platform = &policy->getPlatformInfo();
    // Without a baseband there is nothing to configure, and the call must not count as the one
    // configuration sent.
    bt->configureWCI2Nudging(nullptr);
    expectNothingSent();
    bt->configureWCI2Nudging(&baseband);
    power(true);
    power(false);
    power(true);
    bt->configureWCI2Nudging(&baseband);
    EXPECT_TRUE(logs().contains("Same FrameConfig - NOT Updtaing"));
    bt->configureMWSSignaling();
    bt->configureMWSSignaling();
    bt->setMWSScanFrequencyTable(platform->cxoCoexScanProtectionLTEFrequencies());
    expectSent({"bt-1411-frame-config", "bt-1412-mws-signaling", "bt-1412-mws-signaling", "bt-1422-scan-frequencies"});
}

// With power off the four settings are dropped, not queued: nothing goes out when power returns
// until they are set again. The default antenna stays at 4, the value for nothing set.
TEST_F(BTControllerTest, AntennaCommandsWaitForPowerAndGoOutOnChange) {
    bt->setDefaultBTAntenna(0);
    bt->setBTAntennaSelectionPolicy(1, 0, 0);
    bt->configureBTAntennaUpdates(true);
    bt->setAntennaRSSIOffset();
    expectNothingSent();
    EXPECT_TRUE(logs().contains("BT OFF not setting default antenna antennaConfig(0)"));
    EXPECT_TRUE(logs().contains("BT OFF not setting antenna selection policy antennaConfig(1)"));
    EXPECT_TRUE(logs().contains("BT OFF not setting update: 1"));
    EXPECT_EQ(bt->defaultAntenna(), 4);

    power(true);
    // Only 0 and 1 are tried as valid antennas in this test; 2 is refused with a log line even
    // with power on.
    bt->setDefaultBTAntenna(2);
    EXPECT_TRUE(logs().contains("Trying to set default BT antenna to invalid antennaConfig(2)"));
    expectNothingSent();
    bt->setDefaultBTAntenna(1);
    bt->setDefaultBTAntenna(1);
    // Policy 2 takes two messages, the policy itself and then its two parameters. Repeating the
    // call with equal values sends neither.
    bt->setBTAntennaSelectionPolicy(2, -1, 7);
    bt->setBTAntennaSelectionPolicy(2, -1, 7);
    bt->configureBTAntennaUpdates(true);
    bt->configureBTAntennaUpdates(true);
    bt->setAntennaRSSIOffset();
    bt->setAntennaRSSIOffset();
    bt->getCurrentBTAntennaSetting();
    expectSent({"bt-1421-antenna-default-1", "bt-1421-antenna-policy-2", "bt-1421-antenna-wci2-params",
                "bt-1421-antenna-updates-on", "bt-1421-antenna-rssi-offsets", "bt-1421-antenna-query"});
    // Going from policy 2 to 1 sends a single message: the parameters accompany policy 2 and are
    // left out here.
    bt->setBTAntennaSelectionPolicy(1, 0, 0);
    auto one = take();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(q::qpc_dictionary_get_dictionary(one[0], "kMessageArgs"), "kCXNBTAntennaAction"),
              1u);

    // A power cycle forgets what was sent; the values go out again.
    power(false);
    // Back at the unset values, each setting differs from what is asked next. That is why the same
    // offsets and the same antenna 1 are sent a second time below.
    EXPECT_EQ(bt->defaultAntenna(), 4);
    EXPECT_EQ(bt->currentAntennaConfig(), 4);
    EXPECT_FALSE(bt->antennaUpdates());
    power(true);
    bt->setAntennaRSSIOffset();
    bt->setDefaultBTAntenna(1);
    expectSent({"bt-1421-antenna-rssi-offsets", "bt-1421-antenna-default-1"});
}

// A query has room for one waiting callback, which one answer uses up. The receiver for antenna
// switches works differently: it stays and gets each notification until updates are turned off.
TEST_F(BTControllerTest, AntennaAnswersReachTheirCallbacks) {
    power(true);
    std::vector<int32_t> answers;
    bt->getCurrentBTAntennaSettingWithReply([&](int32_t a) { answers.push_back(a); });
    bt->getCurrentBTAntennaSettingWithReply([&](int32_t a) { answers.push_back(1000 + a); });
    // The second caller finds a query pending and is answered within the call with 255, which its
    // callback turns into 1000 + 255 = 1255. The first stays waiting, and one query message goes
    // out for both.
    EXPECT_EQ(answers, (std::vector<int32_t>{1255}));
    expectSent({"bt-1421-antenna-query"});
    // Of the four answers, the first has no arguments and the second carries action 1, so neither
    // reaches the callback. The third has action 0 and delivers antenna 1; the fourth finds no
    // callback left and must not add a 0.
    client.send(510);
    client.send(510, dict({{"kCXNBTAntennaAction", 1}, {"kCXNBTCurrentAntenna", 0}}));
    client.send(510, dict({{"kCXNBTAntennaAction", 0}, {"kCXNBTStatus", 0}, {"kCXNBTCurrentAntenna", 1},
                           {"kCXNBTPreviousAntenna", 0}}));
    client.send(510, dict({{"kCXNBTAntennaAction", 0}, {"kCXNBTCurrentAntenna", 0}}));
    drain();
    EXPECT_EQ(answers, (std::vector<int32_t>{1255, 1}));
    EXPECT_TRUE(logs().contains("Status=0, Action=0, CurrentAnt: 1, PreviousAnt: 0"));

    std::vector<std::pair<int32_t, int32_t>> switches;
    bt->configureBTAntennaUpdatesWithReply(true, [&](int32_t a, int32_t h) { switches.push_back({a, h}); });
    expectSent({"bt-1421-antenna-updates-on"});
    client.send(511, dict({{"kCXNBTCurrentAntenna", 1}, {"kCXNBTConnectionHandle", 0x2a}}));
    client.send(511, dict({{"kCXNBTCurrentAntenna", 0}, {"kCXNBTConnectionHandle", 0x2b}}));
    drain();
    EXPECT_EQ(switches, (std::vector<std::pair<int32_t, int32_t>>{{1, 0x2a}, {0, 0x2b}}));
    EXPECT_TRUE(logs().contains("Handle: 0x2a Current Antenna: 1"));
    // Turning updates off drops the receiver, so the notification with handle 0x2c leaves the list
    // at two entries.
    bt->configureBTAntennaUpdatesWithReply(false, [&](int32_t a, int32_t h) { switches.push_back({a, h}); });
    client.send(511, dict({{"kCXNBTCurrentAntenna", 1}, {"kCXNBTConnectionHandle", 0x2c}}));
    drain();
    EXPECT_EQ(switches.size(), 2u);
}

// The settings are applied once, power is cycled, and the same calls must then produce the full
// set of messages again. Otherwise a stack that lost its settings with the power would stay
// without them.
TEST_F(BTControllerTest, PowerOffResetsWhatIsSentAgainButKeepsConnectionsAndMWSValues) {
    power(true);
    client.send(500, connection(11, 0, kPhone, 1, 0));
    client.send(501, dict({{"kCXNBTAudioConfiguration_Type", 2}, {"kCXNBTAudioConfiguration_ConnectionState", 1}}));
    client.send(502);
    drain();
    FakeBaseband baseband;
    bt->updatePreferredAFHMap({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0});
    bt->updatePreferredRole(1);
    bt->configureWCI2(true);
    bt->updateMWSChannelParameters(&baseband);
    // Discards the first round of commands, so the final check sees only what follows the power
    // cycle.
    take();
    power(false);
    EXPECT_EQ(bt->getBTState(), 0);
    EXPECT_EQ(bt->scanState(), 0);
    EXPECT_EQ(bt->getAudioConnectionType(), 0);
    EXPECT_EQ(bt->requestedRole(), 255);
    // The cached role is reset although the connection record stays. After power returns, the kept
    // record is enough for the role switch to be requested again without a new connect message.
    EXPECT_EQ(bt->currentRole(), 3);
    EXPECT_FALSE(bt->btWCI2State());
    EXPECT_FALSE(bt->currentMWSEnable());
    EXPECT_EQ(bt->getBTConnectionCount(), 1u);
    // The frequencies survive, so comparing them alone would find no change; the cleared enable
    // flag is what makes the channel go out again.
    EXPECT_EQ(bt->btMWSDlCenterFreq(), 2655);
    power(true);
    bt->updatePreferredAFHMap({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0});
    bt->updatePreferredRole(1);
    bt->configureWCI2(true);
    bt->updateMWSChannelParameters(&baseband);
    expectSent({"bt-1408-afh-map-band7", "bt-1407-role-switch-1", "bt-1413-wci2-on", "bt-1410-mws-channel-band7"});
}

// Local device state goes out even while power is off. The rest checks reports that are only
// written to the log, each with its own way of printing values and of refusing incomplete input.
TEST_F(BTControllerTest, TheLocalDeviceStateAndTheLoggedReports) {
    bt->setLocalDeviceState(true);
    expectSent({"bt-1406-local-device-on"});
    EXPECT_TRUE(logs().contains("Set BT local device state ON"));

    q::qpc_object_t values = q::qpc_array_create();
    // Nine values fill one row of eight and start a second, hence the rows 0 to 7 and 8 to 8. Type
    // 11 prints the values as negative levels, 50 as "- 50", and 128 as a dot.
    for (uint64_t v : {50u, 128u, 7u, 9u, 10u, 11u, 12u, 13u, 14u}) q::qpc_array_append_value(values, q::qpc_uint64_create(v));
    q::qpc_object_t report = dict({{"kCXNBTLTELinkQuality_Type", 11}});
    q::qpc_dictionary_set_value(report, "kCXNBTLTELinkQuality_ChannelMap", values);
    client.send(505, report);
    // No array at all is reported as an error, while the empty array sent with type 12 gets as far
    // as the check of the type.
    client.send(505, dict({{"kCXNBTLTELinkQuality_Type", 3}}));
    q::qpc_object_t counts = dict({{"kCXNBTLTELinkQuality_Type", 4}});
    q::qpc_object_t countValues = q::qpc_array_create();
    // For type 4 the values are counts and print without a minus sign; here 65535 is the value
    // shown as a dot.
    for (uint64_t v : {65535u, 3u}) q::qpc_array_append_value(countValues, q::qpc_uint64_create(v));
    q::qpc_dictionary_set_value(counts, "kCXNBTLTELinkQuality_ChannelMap", countValues);
    client.send(505, counts);
    client.send(505, [] {
        q::qpc_object_t d = dict({{"kCXNBTLTELinkQuality_Type", 12}});
        q::qpc_dictionary_set_value(d, "kCXNBTLTELinkQuality_ChannelMap", q::qpc_array_create());
        return d;
    }());
    drain();
    EXPECT_TRUE(logs().contains(" Background RSSI - LTE TX NOT-ACTIVE"));
    EXPECT_TRUE(logs().contains("Channel [ 0 -  7]: - 50   .  -  7 -  9 - 10 - 11 - 12 - 13 "));
    EXPECT_TRUE(logs().contains("Channel [ 8 -  8]: - 14 "));
    EXPECT_TRUE(logs().contains("Error getting Channel Map array"));
    EXPECT_TRUE(logs().contains("Channel [ 0 -  1]:   .     3 "));
    EXPECT_TRUE(logs().contains(" Invalid Link Quality Type Message 12"));

    // Each row gives a message the data fields listed and no others, so the parser stops one step
    // later each time: address absent, address empty, map absent, map empty.
    struct Case {
        const char* name;
        uint64_t id;
        std::vector<std::pair<const char*, std::vector<uint8_t>>> data;
        const char* expected;
    };
    const std::vector<uint8_t> bda = {0x4c, 0x0a, 0x12, 0x7e, 0x33, 0x01};
    const Case cases[] = {
        {"no address", 507, {}, "Invalid BDA Obj"},
        {"an empty address", 507, {{"kCXNBTAFHBDA", {}}}, "Error Getting BDA"},
        {"no map", 507, {{"kCXNBTAFHBDA", bda}}, "Invalid Map Obj"},
        {"an empty map", 507, {{"kCXNBTAFHBDA", bda}, {"kCXNBTAFHChannelMap", {}}}, "Error Getting afhMap"},
        {"a short map prints what it has", 507, {{"kCXNBTAFHBDA", bda}, {"kCXNBTAFHChannelMap", {0x01}}},
         "AFH Map [ 0 -  8]:   X    .    .    .    .    .    .    .  "},
        {"an RSSI report", 508, {{"kCXNBTRSSIBDA", bda}}, "RSSI BDA = 4c: a:12:7e:33: 1"},
    };
    for (const Case& c : cases) {
        // Cleared for each row so that a line logged by an earlier row cannot satisfy this one.
        logs().clear();
        // The same two numbers go with 507 and 508; each message reads the one it needs.
        q::qpc_object_t args = dict({{"kCXNBTAFHMode", 1}, {"kCXNBTRAWRSSI", 0xC5}});
        for (const auto& [key, bytes] : c.data) q::qpc_dictionary_set_data(args, key, bytes.data(), bytes.size());
        client.send(c.id, args);
        drain();
        EXPECT_TRUE(logs().contains(c.expected)) << c.name;
    }
    // Reads the line of the last row, which is why the RSSI row must stay last. 0xC5 is 197, and
    // 197 - 256 = -59. The step log test sends 0x40 and expects -64, so the value is not simply a
    // signed byte.
    EXPECT_TRUE(logs().contains("Received RSSI -59"));
    logs().clear();
    client.send(507);
    client.send(508);
    drain();
    EXPECT_EQ(logs().count("Error Getting Args"), 2u);
}

// btWake() is 0 when nothing is held and otherwise the open descriptor. Holding twice keeps the
// same descriptor and a single hold, so one release is enough.
TEST_F(BTControllerTest, TheWakeDeviceIsHeldOnceAndReleasedAlsoWhenTheControllerGoes) {
    kestros::bt::simulator::installWakeDevice();
    bt->keepBTAwake(false);
    EXPECT_EQ(bt->btWake(), 0);
    bt->keepBTAwake(true);
    int held = bt->btWake();
    EXPECT_GT(held, 0);
    bt->keepBTAwake(true);
    EXPECT_EQ(bt->btWake(), held);
    EXPECT_EQ(kestros::bt::simulator::wakeDeviceHoldCount(::getpid()), 1);
    EXPECT_TRUE(logs().contains("Keeping BT awake."));
    bt->keepBTAwake(false);
    EXPECT_EQ(bt->btWake(), 0);
    EXPECT_FALSE(kestros::bt::simulator::holdsChipAwake(::getpid()));
    bt->keepBTAwake(true);
    ASSERT_TRUE(kestros::bt::simulator::holdsChipAwake(::getpid()));
    // The stack goes away while Bluetooth is held awake: the session's end destroys the controller.
    q::qpc_connection_cancel(client.connection);
    // All references have to go before the destructor can run: the client's side, the fixture's
    // bt, and below them the ones kept by the recording managers. With one left, the hold would
    // remain and the last check would fail.
    clients.clear();
    bt.reset();
    drain();
    // The recording managers keep what they were given; the real ones let go at "none".
    policy->updates.clear();
    managerUpdates.clear();
    EXPECT_FALSE(CXN_ServerSingleton().getSessionFromListForProcess(4));
    EXPECT_TRUE(logs().contains("BTController Dealloc"));
    EXPECT_FALSE(kestros::bt::simulator::holdsChipAwake(::getpid()));
}

// Since 0 means not held, a device opened as descriptor 0 could never be released. With standard
// input closed, an open takes the lowest free number, 0, so the controller has to end up with a
// higher one.
TEST_F(BTControllerTest, TheWakeDeviceIsHeldAboveDescriptorZero) {
    kestros::bt::simulator::installWakeDevice();
    // Keeps a copy of standard input to put back. The ASSERT comes before the close, as without
    // the copy the descriptor could not be restored for the tests that follow.
    int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    bt->keepBTAwake(true);
    int held = bt->btWake();
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_GT(held, 0);
    EXPECT_EQ(kestros::bt::simulator::wakeDeviceHoldCount(::getpid()), 1);
    bt->keepBTAwake(false);
    EXPECT_FALSE(kestros::bt::simulator::holdsChipAwake(::getpid()));
}

// A failed open leaves -1, which is neither held nor a reason to give up: a release keeps it at
// -1, and the next request opens the device again. The device is installed only halfway through,
// so the first request finds none.
TEST_F(BTControllerTest, AFailedOpenOfTheWakeDeviceIsTriedAgain) {
    bt->keepBTAwake(true);
    EXPECT_EQ(bt->btWake(), -1);
    EXPECT_TRUE(logs().contains("Cannot open the BT wake device /dev/btwake: No such file or directory"));
    bt->keepBTAwake(false);
    EXPECT_EQ(bt->btWake(), -1);
    kestros::bt::simulator::installWakeDevice();
    bt->keepBTAwake(true);
    EXPECT_GT(bt->btWake(), 0);
    bt->keepBTAwake(false);
}

// The WCI-2 state records what was asked for, not what was delivered: it becomes true although the
// message is dropped for want of a connection.
TEST_F(BTControllerTest, CommandsWithoutTheClientConnectionAreDropped) {
    bt->releaseConnection();
    bt->configureWCI2(true);
    EXPECT_TRUE(logs().contains("No QPC connection !"));
    EXPECT_TRUE(bt->btWCI2State());
    expectNothingSent();
}

// Every step of the controller says what it did, in the words the stack's engineers look for.
TEST_F(BTControllerTest, EachStepLogsItsLine) {
    power(true);
    // Connecting and disconnecting straight away produces both the adding and the removing line;
    // the latter shows service 1 with a count of 0.
    client.send(500, connection(11, 0, kPhone, 1, 0));
    client.send(500, connection(12, 0, kPhone, 1, 0));
    drain();
    FakeBaseband baseband;
    bt->updatePreferredAFHMap({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0});
    // Connected again because a role switch is logged and requested only with a connection
    // present, and the connection count read further down must be 1.
    client.send(500, connection(11, 0, kPhone, 1, 0));
    drain();
    bt->updatePreferredRole(1);
    bt->configureWCI2(true);
    bt->updateMWSChannelParameters(&baseband);
    bt->configureWCI2Nudging(&baseband);
    bt->setBTAntennaSelectionPolicy(2, 3, 4);
    bt->setDefaultBTAntenna(1);
    bt->setAntennaRSSIOffset();
    bt->configureBTAntennaUpdates(true);
    bt->setMWSScanFrequencyTable({{2340, 2370}});
    kestros::bt::simulator::installWakeDevice();
    bt->keepBTAwake(true);
    bt->keepBTAwake(false);
    // Called for the line it logs, not for its result. It has to run while power is on and the
    // phone is connected.
    bt->getBTState();
    const std::vector<uint8_t> bda = {0x4c, 0x0a, 0x12, 0x7e, 0x33, 0x01};
    q::qpc_object_t afh = dict({{"kCXNBTAFHMode", 1}});
    q::qpc_dictionary_set_data(afh, "kCXNBTAFHBDA", bda.data(), bda.size());
    // The address is given but the map is not, so the mode is logged before the map is refused.
    client.send(507, afh);
    client.send(508, dict({{"kCXNBTRAWRSSI", 0x40}}));
    // Fields left out read as 0, which gives the status and both antennas in the expected line.
    // Action 3 is not an answer to a query and is only logged.
    client.send(510, dict({{"kCXNBTAntennaAction", 3}}));
    client.send(511, dict({{"kCXNBTCurrentAntenna", 1}}));
    q::qpc_object_t report = dict({{"kCXNBTLTELinkQuality_Type", 3}});
    q::qpc_dictionary_set_value(report, "kCXNBTLTELinkQuality_ChannelMap", q::qpc_array_create());
    client.send(505, report);
    drain();
    // Each line must occur somewhere in the log since SetUp, in any order; the first one dates
    // from the controller's creation, so the log must not be cleared in this test.
    for (const char* line : {"BTController Init",
                             "BT controller received message-id 500",
                             "Received BT connection indication, event Type 11, result 0",
                             "Adding New BT Connection",
                             "Active BT Connections: 1",
                             "Address: 4c:0a:12:7e:33:01 Services: 1 (1), Device Type: 9, Role: 0, Mode: 2, Connection "
                             "TimeOunt: 9029, Connection Intr: 24",
                             "Removing BT Connection BDA: 4c:0a:12:7e:33:01 Services: 1 (0)",
                             "AFH Needs update to: <ffffffff ffffff00 0000>",
                             "Preferred Role = 1 (255)",
                             "(Requested Was: 255) Role Switch requried from current role 0 Preferred =1",
                             "Role Needs update to 1",
                             "RS Request preferredRole = 1",
                             "ConfigureWCI2 mode : RX=255, TX=255",
                             "MWS needs Enabling - Something Changed",
                             "Creating MWS_ChannelParameter: 1",
                             "Updating FrameConfig",
                             "Setting BT Antenna Policy: 2",
                             "Configure WCI2 Antenna Policy: Param1(3) Param2(4)",
                             "Setting Default BT Antenna :1",
                             "Setting BT Antenna Offsets: 15, 0",
                             "Configuring for Antenna updates: 1",
                             "Setting BT MWS Scan Freq Table",
                             "Keeping BT awake.",
                             "Letting BT go to sleep.",
                             "BT Power = 1 Connections are: 1",
                             "Sending message id:1407",
                             "Sending Message :",
                             "Received AFH Map Message ",
                             "Received AFH Mode 1",
                             "Invalid Map Obj",
                             "Received RAW RSSI Message ",
                             "Received RSSI -64",
                             "Received BT Antenna PreferenceB Response",
                             "Status=0, Action=3, CurrentAnt: 0, PreviousAnt: 0",
                             "Received BT Antenna Switch Notification",
                             "Handle: 0x0 Current Antenna: 1",
                             "Received BT LTE LinkQuality Message",
                             "Link Quality Type = 3, Channel Map Count = 0",
                             " Rx Error Count - LTE Tx ACTIVE"})
        EXPECT_TRUE(logs().contains(line)) << line;
}

// Off is sent as message 1406 with the bare number 0 as its arguments, and it goes out before
// power has been reported.
TEST_F(BTControllerTest, TheLocalDeviceStateOffAndAnswersWithoutArguments) {
    bt->setLocalDeviceState(false);
    auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(sent[0], "kMessageId"), 1406u);
    EXPECT_EQ(q::qpc_uint64_get_value(q::qpc_dictionary_get_value(sent[0], "kMessageArgs")), 0u);
    EXPECT_TRUE(logs().contains("Set BT local device state OFF"));

    // Answers without arguments reach no callback, and the query stays pending.
    power(true);
    std::vector<int32_t> answers;
    std::vector<std::pair<int32_t, int32_t>> switches;
    bt->getCurrentBTAntennaSettingWithReply([&](int32_t a) { answers.push_back(a); });
    bt->configureBTAntennaUpdatesWithReply(true, [&](int32_t a, int32_t h) { switches.push_back({a, h}); });
    client.send(510);
    client.send(511);
    drain();
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(switches.empty());
    // The callback is still waiting after the empty answer, so a later complete one can be
    // delivered.
    EXPECT_TRUE(bt->apiReply());
    EXPECT_FALSE(logs().contains("Status="));
    // A second request for updates while they are on replaces the receiver and sends nothing.
    take();
    bt->configureBTAntennaUpdatesWithReply(true, [&](int32_t a, int32_t h) { switches.push_back({a + 100, h}); });
    expectNothingSent();
    // The replacement adds 100 to the antenna, so {100, 7} as the single entry shows that the new
    // receiver got the notification and the old one did not.
    client.send(511, dict({{"kCXNBTCurrentAntenna", 0}, {"kCXNBTConnectionHandle", 7}}));
    drain();
    EXPECT_EQ(switches, (std::vector<std::pair<int32_t, int32_t>>{{100, 7}}));
}

// The platform's stand-in stack in place of the test's client: what it applies is what was sent.
TEST_F(CoexTest, TheStandInStackFollowsTheControllersCommands) {
    // Uses the plain fixture, because here the platform's client registers as kind 4 itself and
    // BTControllerTest would already have one in place.
    startServer();
    q::PeerIdentity identity = q::testing::selfIdentity();
    // The server is told that this process may register as kind 4. The identity applies to the
    // next client, so it has to be set before connect().
    identity.entitlements = Value::dictionary({{kCXNClientKindsEntitlement, Value::array({Value(int64_t(4))})}});
    q::testing::setNextClientIdentity(identity);
    auto stack = kestros::bt::CoexistenceClient::connect(kestros::dispatch::Queue::createSerial("bt.stack"));
    ASSERT_TRUE(stack);
    stack->reportPower(true);
    stack->reportConnection(kPhone, 1, 0, true);
    drain();
    auto session = CXN_ServerSingleton().getSessionFromListForProcess(4);
    ASSERT_TRUE(session);
    auto bt = std::dynamic_pointer_cast<CXN_BTController>(session->getController());
    ASSERT_TRUE(bt);
    // State 2 needs both power and a connection, so it confirms that the two reports above
    // arrived.
    EXPECT_EQ(bt->getBTState(), 2);
    FakeBaseband baseband;
    bt->updatePreferredAFHMap({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0});
    bt->configureWCI2(true);
    bt->updateMWSChannelParameters(&baseband);
    bt->setAntennaRSSIOffset();
    // The commands cross to the stack's own queue, so its record is read only after they have been
    // delivered.
    drain();
    kestros::bt::CoexistenceCommands told = stack->commands();
    ASSERT_TRUE(told.afhMap);
    EXPECT_EQ((*told.afhMap)[7], 0);
    EXPECT_EQ(told.wci2, true);
    // Downlink comes before uplink in this structure: 2655, then 2535, both 20 wide, with channel
    // type 1 for FDD.
    EXPECT_EQ(told.mwsChannel, (kestros::bt::MWSChannel{true, 2655, 2535, 20, 20, 1}));
    // The antenna offsets are the one antenna command sent here, and they travel as action 5.
    EXPECT_EQ(told.antennaActions, (std::vector<uint64_t>{5}));
    EXPECT_EQ(told.refused, 0u);
    // Disconnects and drains inside the test, so the server handles the end of the session before
    // the fixture is taken down.
    stack->disconnect();
    drain();
}

}  // namespace
