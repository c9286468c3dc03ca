// The daemon as its clients see it: coexordd runs under the launcher on the test's device root
// with file logging switched on in its debug domain, and real clients (the radio-client tool, the
// telephony daemon) register with it over the service.
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Session.h"
#include "kestros/bt/WakeDevice.h"
#include "kestros/net/WiFiDeviceClient.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace fs = std::filesystem;
namespace prefs = kestros::prefs;
using kestros::plist::Value;

namespace {

constexpr const char* kDaemon = "com.quillon.coexordd";

class CoexDaemonProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The daemon's domain is its service user's.
        ASSERT_TRUE(prefs::setCurrentUser("_wireless"));
        ASSERT_TRUE(prefs::setAppValue(
            "LogInfo", Value::dictionary({{"LogEnable", "FALSE"}, {"LogToFile", "TRUE"}, {"LogLevels", "0x0000001f"}}),
            kCXNDebugDomain));
        ASSERT_TRUE(prefs::appSynchronize(kCXNDebugDomain));
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("coexordd/jobs/com.quillon.coexordd.plist",
                                                                     COEXORDD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness.install(*job));
    }
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "--- Coexord.log ---\n" << daemonLog() << "\n--- output ---\n" << harness.output(kDaemon) << "\n";
            for (const auto& e : fs::directory_iterator(kestros::root::path("/var/log"))) std::cerr << e.path() << "\n";
        }
        for (const auto& label : clients) harness.stop(label);
        harness.stop(kDaemon);
        std::string out = harness.output(kDaemon);
        for (const char* report : {"Sanitizer", "runtime error:"}) EXPECT_EQ(out.find(report), std::string::npos) << out;
        ThreadedDeviceTest::TearDown();
    }

    // Grants a program the client kinds in the root's entitlement table.
    void entitle(const std::string& program, std::vector<int64_t> kinds) {
        std::vector<Value> granted;
        for (int64_t k : kinds) granted.push_back(Value(k));
        // The build's program is installed in the root too: its jobs run that copy.
        ASSERT_TRUE(kestros::testing::entitle(program, Value::dictionary({{kCXNClientKindsEntitlement, Value::array(granted)}})));
    }
    // A radio client that registers as kind and sends the messages.
    void installRadioClient(const std::string& label, int64_t kind, std::vector<std::string> messages) {
        kestros::launch::JobDescription job;
        job.label = label;
        job.program = RADIO_CLIENT_BINARY;
        job.arguments = {"kestros-radio-client", "--kind", std::to_string(kind)};
        job.arguments.insert(job.arguments.end(), messages.begin(), messages.end());
        ASSERT_TRUE(harness.install(job));
        clients.push_back(label);
    }
    std::string daemonLog() const {
        std::ifstream in(kestros::root::homePath("_wireless", "Library/Logs/Coexord.log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Polls files another process writes, for a bounded time.
    static bool waitFor(const std::function<bool()>& pred) {
        auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    bool waitForLog(const std::string& text) {
        return waitFor([&] { return daemonLog().find(text) != std::string::npos; });
    }

    kestros::testing::ProcessHarness harness;
    std::vector<std::string> clients;
};

TEST_F(CoexDaemonProcessTest, FileLoggingSwitchedOnByAPostShowsARadioClientsMessages) {
    // Without "LogInfo" the daemon writes its defaults back (nothing to a file) at start.
    ASSERT_TRUE(prefs::setAppValue("LogInfo", std::nullopt, kCXNDebugDomain));
    ASSERT_TRUE(prefs::appSynchronize(kCXNDebugDomain));
    entitle("kestros-radio-client", {3});
    installRadioClient("t.baseband", 3,
                       {R"({"kMessageId":301})", R"({"kMessageId":300,"kMessageArgs":[{"kCXNLTEBand":7}]})"});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(waitFor(
        [] {
            prefs::appSynchronize(kCXNDebugDomain);
            return prefs::copyAppValue("LogInfo", kCXNDebugDomain).has_value() &&
                   prefs::copyAppValue("iRATDebug", kCXNDebugDomain).has_value();
        }));
    EXPECT_EQ(*prefs::copyAppValue("LogInfo", kCXNDebugDomain),
              Value::dictionary({{"LogEnable", "FALSE"}, {"LogToFile", "FALSE"}, {"LogLevels", "0x00030003"}}));
    ASSERT_TRUE(prefs::setAppValue(
        "LogInfo", Value::dictionary({{"LogEnable", "FALSE"}, {"LogToFile", "TRUE"}, {"LogLevels", "0x0000001f"}}),
        kCXNDebugDomain));
    ASSERT_TRUE(prefs::appSynchronize(kCXNDebugDomain));
    // Named notifications reach the daemon through the launcher's broker.
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    kestros::notify::notify_post(kCXNPrefChangeNotification);
    // The reload reports to the system log, which the launcher keeps with the job's output.
    ASSERT_TRUE(harness.waitForOutput(kDaemon, "LogToFile read from preference TRUE")) << harness.output(kDaemon);
    ASSERT_TRUE(harness.launcher().startJob("t.baseband"));
    ASSERT_TRUE(harness.waitForOutput("t.baseband", R"(sent {"kMessageId":300)")) << harness.output("t.baseband");
    EXPECT_TRUE(waitForLog("<COEX_Info>: processID = 3 (CXNCellular)"));
    EXPECT_TRUE(waitForLog("<COEX_Trace>: CXN_Session: Received message-id: 300"));
    EXPECT_EQ(daemonLog().find("message-id: 301"), std::string::npos);
}

TEST_F(CoexDaemonProcessTest, AClientRegistersOnlyTheKindsItIsEntitledTo) {
    entitle("kestros-radio-client", {1});
    installRadioClient("t.pretender", 4, {});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.launcher().startJob("t.pretender"));
    EXPECT_TRUE(waitForLog("CXN_Session: Process 4 (CXNBT) is not entitled to register, ignoring it"));
    EXPECT_EQ(daemonLog().find("processID = 4"), std::string::npos);
}

TEST_F(CoexDaemonProcessTest, APoweredBluetoothStackIsFollowedAndItsRecordsGoWithIt) {
    entitle("kestros-radio-client", {4});
    installRadioClient(
        "t.bluetooth", 4,
        {R"({"kMessageId":506,"kMessageArgs":{"kCXNBTLocalDeviceState":1}})",
         R"({"kMessageId":500,"kMessageArgs":{"kCXNBTConnectionConfiguration_EventId":11,"kCXNBTConnectionConfiguration_Result":0,"kCXNBTConnectionConfiguration_Address":"4c:0a:12:7e:33:01","kCXNBTConnectionConfiguration_ServiceId":4,"kCXNBTConnectionConfiguration_Role":1}})",
         R"({"kMessageId":501,"kMessageArgs":{"kCXNBTAudioConfiguration_Type":1,"kCXNBTAudioConfiguration_PacketType":5,"kCXNBTAudioConfiguration_ConnectionState":1}})",
         R"({"kMessageId":507,"kMessageArgs":{"kCXNBTAFHMode":1,"kCXNBTAFHBDA":{"$data":"4c0a127e3301"},"kCXNBTAFHChannelMap":{"$data":"ffffffffffffff000000"}}})",
         R"({"kMessageId":509})"});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.launcher().startJob("t.bluetooth"));
    ASSERT_TRUE(harness.waitForOutput("t.bluetooth", R"(sent {"kMessageId":509})")) << harness.output("t.bluetooth");
    EXPECT_TRUE(waitForLog("<COEX_Info>: BT Power State Changed to: 1"));
    EXPECT_TRUE(waitForLog("<COEX_Warning>: New BT connection with address 4c:0a:12:7e:33:01"));
    EXPECT_TRUE(waitForLog("<COEX_Info>: Audio config: role 0, state: 1, type: 1, packet type: 5"));
    EXPECT_TRUE(waitForLog("<COEX_Detail>: AFH Map [48 - 56]:   X    X    X    X    X    X    X    X  "));
    EXPECT_TRUE(waitForLog("<COEX_Error>: BT controller dropping message-id 509"));
    // The power report reaches the policy manager, which sets the powered stack up: the platform's
    // default AFH map and the MWS signalling. Without a cellular link in a coexistence band WCI-2
    // stays off and the chip is not held awake.
    EXPECT_TRUE(waitForLog("<COEX_Trace>: Updating Policy for BT Power State 1"));
    EXPECT_TRUE(harness.waitForOutput("t.bluetooth", R"(received {"kMessageId":1408,"kMessageArgs":{"$data":"ffffffffffffffffff7f"}})"))
        << harness.output("t.bluetooth");
    EXPECT_TRUE(harness.waitForOutput("t.bluetooth", R"(received {"kMessageId":1412,)")) << harness.output("t.bluetooth");
    EXPECT_EQ(harness.output("t.bluetooth").find(R"("kCXNBTSetWCI2Mode_SendMessage":255)"), std::string::npos);
    EXPECT_EQ(kestros::bt::simulator::wakeDeviceHoldCount(harness.pid(kDaemon)), 0);
    // The stack goes away: its controller and the device's record go with the session.
    harness.stop("t.bluetooth");
    EXPECT_TRUE(waitForLog("<COEX_Detail>: BTController Dealloc"));
    EXPECT_TRUE(waitForLog("<COEX_Warning>: Releasing BT Connection Addr: 4c:0a:12:7e:33:01"));
}

TEST_F(CoexDaemonProcessTest, TheTelephonyDaemonRegistersAsTheInterRATClient) {
    entitle("Telvane", {7});
    auto telvane = kestros::testing::ProcessHarness::jobFromTemplate("Telvane/jobs/com.quillon.telvane.plist", TELVANE_BINARY);
    ASSERT_TRUE(telvane) << telvane.error().description();
    ASSERT_TRUE(harness.install(*telvane));
    clients.push_back(telvane->label);
    ASSERT_TRUE(harness.start());
    EXPECT_TRUE(waitForLog("<COEX_Info>: CXN_Session<CXOTelvane(7)>: iRAT Registering Process, 7"))
        << harness.output(telvane->label);
    EXPECT_TRUE(daemonLog().find("Not handling processId 7") != std::string::npos);
}

// The telephony daemon's data subsystem subscribes data and voice as kind 7 when it starts; the
// link evaluation answers on that session with a link-preference notification (1300) holding a
// link for each, and the telephony daemon's client takes it as one (read from its radio-stack
// log, written out on an internal build with the global-log switch on).
TEST_F(CoexDaemonProcessTest, TheTelephonyDaemonReceivesALinkPreferenceNotificationForItsSubscription) {
    entitle("Telvane", {7});
    fs::create_directories(kestros::root::path("/Library/Preferences"));
    std::ofstream(kestros::root::path("/Library/Preferences/qrmdata")) << "QRMLog::fWriteGlobalLogs=1\n";
    const fs::path info = kestros::root::path("/System/Library/Kestros/DeviceInfo.plist");
    fs::create_directories(info.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(info, Value::dictionary({{"InternalBuild", true}}), kestros::plist::Format::Xml));
    auto telvane = kestros::testing::ProcessHarness::jobFromTemplate("Telvane/jobs/com.quillon.telvane.plist", TELVANE_BINARY);
    ASSERT_TRUE(telvane) << telvane.error().description();
    ASSERT_TRUE(harness.install(*telvane));
    clients.push_back(telvane->label);
    ASSERT_TRUE(harness.start());
    const auto radioStackLog = [] {
        std::string text;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(kestros::root::path("/var/wireless/Library/Logs"), ec)) {
            if (!e.is_regular_file() || e.path().extension() != ".txt") continue;
            std::ifstream in(e.path());
            text.append(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    };
    ASSERT_TRUE(waitFor([&] { return radioStackLog().find("Received new Link Preference Notification") != std::string::npos; }))
        << radioStackLog() << "\n" << daemonLog();
    const std::string received = radioStackLog();
    const size_t at = received.find("Received msg from server: ");
    ASSERT_NE(at, std::string::npos) << received;
    EXPECT_NE(received.find("1300", at), std::string::npos) << received.substr(at, 2000);

    // What this daemon sent: after the subscription on the telephony session, data (0) and voice
    // (1), each with its link.
    ASSERT_TRUE(waitForLog("<COEX_Trace>: Sending Message id:1300")) << daemonLog();
    const std::string text = daemonLog();
    const size_t registered = text.find("CXN_Session<CXOTelvane(7)>: iRAT Registering Process, 7");
    const size_t subscribed = text.find("Received message-id: 400", registered);
    const size_t answered = text.find("Sending Message id:1300", subscribed);
    ASSERT_NE(registered, std::string::npos) << text;
    ASSERT_NE(subscribed, std::string::npos) << text;
    ASSERT_NE(answered, std::string::npos) << text;
    const std::string notification = text.substr(answered, text.find("Sending Message id:", answered + 1) - answered);
    for (const char* app : {"0", "1"}) {
        const std::regex record(std::string(R"re("kCXOApplicationType" => <uint64: 0x[0-9a-f]+> )re") + app +
                                R"re(\n\s*"kCXOLinkType" => <uint64: 0x[0-9a-f]+> \d+)re");
        EXPECT_TRUE(std::regex_search(notification, record)) << app << "\n" << notification;
    }
}

TEST_F(CoexDaemonProcessTest, ABand7LinkMakesThePolicyPushTheBasebandPolicyAndCountTheCondition) {
    entitle("kestros-radio-client", {1, 3});
    installRadioClient("t.wifi", 1, {});
    const std::string band7 =
        R"({"kMessageId":300,"kMessageArgs":{"kCXNCellularNetworkConfiguration_LTEBandInformationSet":[)"
        R"({"kCXNCellularNetworkConfiguration_BandInfoSet_DirectionMask":1,)"
        R"("kCXNCellularNetworkConfiguration_BandInfoSet_CenterFreq":{"$int64":2535000},)"
        R"("kCXNCellularNetworkConfiguration_BandInfoSet_Bandwidth":2.0e7},)"
        R"({"kCXNCellularNetworkConfiguration_BandInfoSet_DirectionMask":2,)"
        R"("kCXNCellularNetworkConfiguration_BandInfoSet_CenterFreq":{"$int64":2655000},)"
        R"("kCXNCellularNetworkConfiguration_BandInfoSet_Bandwidth":2.0e7}]}})";
    installRadioClient("t.baseband", 3, {band7});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.launcher().startJob("t.wifi"));
    ASSERT_TRUE(waitForLog("<COEX_Info>: processID = 1 (CXNWiFi)"));
    ASSERT_TRUE(harness.launcher().startJob("t.baseband"));
    // Registration: the platform defaults, the configurations of interest, the query.
    EXPECT_TRUE(harness.waitForOutput("t.baseband", R"(received {"kMessageId":1200)")) << harness.output("t.baseband");
    // The band-7 link: WCI-2 on with the platform's policy and the low RB threshold.
    EXPECT_TRUE(harness.waitForOutput("t.baseband", R"("kCXNCelluarSetWCI2Mode_Policy":475)"))
        << harness.output("t.baseband");
    EXPECT_TRUE(harness.output("t.baseband").find(R"("kCXNCellularSetWCI2Mode_RB_Threshold":37)") != std::string::npos);
    EXPECT_TRUE(waitForLog("<COEX_Info>: Cellular network cellularCoexBand = 0"));
    // The lists the Wi-Fi side is given: IMD3 1 to 9 with band 7's own 11 to 13, less 11.
    EXPECT_TRUE(waitForLog("Black Listed Channels for IMD3 Cell: "));
    EXPECT_TRUE(waitForLog("<COEX_Detail>: removed channel 11, now blacklist is "));
    // The condition counters reach the metrics record.
    EXPECT_TRUE(waitFor([] {
        std::ifstream in(kestros::root::path("/var/log/metrics.log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find(R"("key":"com.quillon.ltecoex.band.B7")") != std::string::npos &&
               text.str().find(R"("key":"com.quillon.ltecoex.wifi")") != std::string::npos;
    }));
}

TEST_F(CoexDaemonProcessTest, ABand7LinkReachesTheWiFiDriverAndThePoweredBluetoothStack) {
    // A powered Wi-Fi device the daemon's Wi-Fi client attaches to.
    namespace net = kestros::net;
    ASSERT_TRUE(net::WiFiSimulator::attachDevice("en0"));
    net::WiFiSimulator::setManagerPowered(true);
    net::WiFiSimulator::setDevicePowered("en0", true);
    entitle("kestros-radio-client", {1, 3, 4});
    installRadioClient("t.wifi", 1, {});
    // Powered with a connected phone, so that the link's AFH map and role apply.
    installRadioClient(
        "t.bluetooth", 4,
        {R"({"kMessageId":506,"kMessageArgs":{"kCXNBTLocalDeviceState":1}})",
         R"({"kMessageId":500,"kMessageArgs":{"kCXNBTConnectionConfiguration_EventId":11,"kCXNBTConnectionConfiguration_Result":0,"kCXNBTConnectionConfiguration_Address":"4c:0a:12:7e:33:01","kCXNBTConnectionConfiguration_ServiceId":4,"kCXNBTConnectionConfiguration_Role":1}})"});
    const std::string band7 =
        R"({"kMessageId":300,"kMessageArgs":{"kCXNCellularNetworkConfiguration_LTEBandInformationSet":[)"
        R"({"kCXNCellularNetworkConfiguration_BandInfoSet_DirectionMask":1,)"
        R"("kCXNCellularNetworkConfiguration_BandInfoSet_CenterFreq":{"$int64":2535000},)"
        R"("kCXNCellularNetworkConfiguration_BandInfoSet_Bandwidth":2.0e7},)"
        R"({"kCXNCellularNetworkConfiguration_BandInfoSet_DirectionMask":2,)"
        R"("kCXNCellularNetworkConfiguration_BandInfoSet_CenterFreq":{"$int64":2655000},)"
        R"("kCXNCellularNetworkConfiguration_BandInfoSet_Bandwidth":2.0e7}]}})";
    installRadioClient("t.baseband", 3, {band7});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.launcher().startJob("t.wifi"));
    ASSERT_TRUE(waitForLog("<COEX_Info>: processID = 1 (CXNWiFi)"));
    // The driver comes up: the client tells its controller, and the policy manager hears of it.
    // Posted (through the system's notification broker) until the client, made as the controller
    // registers, has its callback in place.
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    EXPECT_TRUE(waitFor([&] {
        net::WiFiSimulator::postDeviceAvailable("en0", Value::dictionary({{"DRIVER_AVAILABLE", Value(true)}}));
        return daemonLog().find("WiFi Power State changed to 1") != std::string::npos;
    }));
    EXPECT_TRUE(waitForLog("<COEX_Trace>: Updating Policy for WiFi Power State 1"));
    ASSERT_TRUE(harness.launcher().startJob("t.bluetooth"));
    ASSERT_TRUE(waitForLog("<COEX_Warning>: New BT connection with address 4c:0a:12:7e:33:01"));
    ASSERT_TRUE(harness.launcher().startJob("t.baseband"));
    EXPECT_TRUE(waitForLog("<COEX_Info>: Cellular network cellularCoexBand = 0"));

    // The Bluetooth stack: band 7's AFH map and the MWS channel parameters of the link.
    EXPECT_TRUE(harness.waitForOutput("t.bluetooth", R"(received {"kMessageId":1410,"kMessageArgs":{"kCXNBTSetMWSChannelParameters_Enable":1,"kCXNBTSetMWSChannelParameters_RxCenterFrequency":2655,"kCXNBTSetMWSChannelParameters_TxCenterFrequency":2535,"kCXNBTSetMWSChannelParameters_RxChannelBandwidth":20,"kCXNBTSetMWSChannelParameters_TxChannelBandwidth":20,"kCXNBTSetMWSChannelParameters_Type":1}})"))
        << harness.output("t.bluetooth");
    EXPECT_TRUE(harness.waitForOutput("t.bluetooth", R"(received {"kMessageId":1408,"kMessageArgs":{"$data":"ffffffffffffff000000"}})"))
        << harness.output("t.bluetooth");

    // The Wi-Fi driver's record: the channels to avoid (the IMD3 channels and band 7's own, less
    // the WCI-2 one) and the WCI-2 channels, each last written list.
    auto lastChannels = [](const std::string& key) {
        std::vector<int64_t> channels;
        for (const auto& [k, v] : net::WiFiSimulator::coexistenceWrites("en0")) {
            if (k != key) continue;
            channels.clear();
            for (size_t i = 0; i < v.size(); ++i)
                if (auto entry = v.getDictionary(i)) channels.push_back(entry->getInt("MWS_Channel_Number").value_or(-1));
        }
        return channels;
    };
    const std::vector<int64_t> avoided{1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13};
    const std::vector<int64_t> wci2{11, 12, 13};
    EXPECT_TRUE(waitFor([&] { return lastChannels("MWS_Blacklisted_Channels") == avoided; }));
    EXPECT_TRUE(waitFor([&] { return lastChannels("MWS_Coex_Enabled_Channels") == wci2; }));
}

TEST_F(CoexDaemonProcessTest, ANewOperatorsSwitchTurnsWCI2OffForTheBaseband) {
    entitle("kestros-radio-client", {3});
    installRadioClient("t.baseband", 3, {});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.launcher().startJob("t.baseband"));
    ASSERT_TRUE(waitForLog("<COEX_Info>: processID = 3 (CXNCellular)"));
    // The telephony daemon posts the new-operator notification once the carrier's settings apply.
    ASSERT_TRUE(prefs::setAppValue("DisableCoex", Value(true), "com.quillon.operator"));
    ASSERT_TRUE(prefs::appSynchronize("com.quillon.operator"));
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    kestros::notify::notify_post("kFNKCarrierSettingsNewCarrierNotification");
    EXPECT_TRUE(waitForLog("<COEX_Warning>: Operator Bundle Changed : Prev = 0"));
    EXPECT_TRUE(waitForLog("<COEX_Warning>: Disabling WCI2"));
}

}  // namespace
