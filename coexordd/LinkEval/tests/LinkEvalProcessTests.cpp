// The link evaluation as a link-preference client sees it: coexordd under the launcher on the
// test's device root, the radio-client tool registering as the telephony daemon's iRAT client.
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Session.h"
#include "kestros/net/SimulatedNetwork.h"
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
using kestros::plist::Value;

namespace {

// The harness keys jobs by label. The fixture uses this one to read the daemon's output for
// failure messages and for the sanitizer check, and to stop the daemon in TearDown().
constexpr const char* kDaemon = "com.quillon.coexordd";

// SetUp() installs the daemon's job but starts nothing. A test first writes its settings and
// entitlements and installs its clients, then calls harness.start(), and only then starts each
// client with startJob(). That leaves the test in charge of the order in which clients register,
// which several expectations depend on.
class LinkEvalProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The job comes from the daemon's own job template, with the program replaced by the
        // binary the build passes in as COEXORDD_BINARY. A fatal failure here makes GoogleTest
        // skip the test body, while TearDown() still runs.
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("coexordd/jobs/com.quillon.coexordd.plist",
                                                                     COEXORDD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness.install(*job));
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- output ---\n" << harness.output(kDaemon) << "\n";
        // Clients stop before the daemon, so the daemon is still running when they go. Its output
        // is read only after it has been stopped, so that text printed on the way out is part of
        // what is checked below.
        for (const auto& label : clients) harness.stop(label);
        harness.stop(kDaemon);
        std::string out = harness.output(kDaemon);
        // A test whose own expectations all held still fails if the daemon's output contains a
        // sanitizer report or an undefined-behaviour message. Each of the two markers is searched
        // for separately, and the whole output is shown on a hit.
        for (const char* report : {"Sanitizer", "runtime error:"}) EXPECT_EQ(out.find(report), std::string::npos) << out;
        ThreadedDeviceTest::TearDown();
    }
    // Grants the program the client kinds it may register as, written as an array of integers. The
    // grant goes by program and not by job label, so a test that runs the same binary under two
    // labels has to list both kinds in one call, as in {6, 7}.
    void entitle(const std::string& program, std::vector<int64_t> kinds) {
        std::vector<Value> granted;
        for (int64_t k : kinds) granted.push_back(Value(k));
        // The build's program is installed in the root too: its jobs run that copy.
        ASSERT_TRUE(kestros::testing::entitle(program, Value::dictionary({{kCXNClientKindsEntitlement, Value::array(granted)}})));
    }
    // Installs a client job without starting it. Each message is one JSON argument after the kind,
    // in the order given: kind 7 with one subscription makes four arguments, the program name,
    // "--kind", "7" and the JSON text. With no messages the list ends at the kind, and the client
    // just registers.
    void installRadioClient(const std::string& label, int64_t kind, std::vector<std::string> messages) {
        kestros::launch::JobDescription job;
        job.label = label;
        job.program = RADIO_CLIENT_BINARY;
        job.arguments = {"kestros-radio-client", "--kind", std::to_string(kind)};
        job.arguments.insert(job.arguments.end(), messages.begin(), messages.end());
        ASSERT_TRUE(harness.install(job));
        // The label is noted only after the install succeeded, since a failed ASSERT_TRUE returns
        // from this helper first. TearDown() therefore stops installed jobs and no others.
        clients.push_back(label);
    }

    kestros::testing::ProcessHarness harness;
    // Labels in the order of installation, whether or not the test ever started the job.
    std::vector<std::string> clients;
};

// One subscription with two applications is expected to give two 1300 notifications, not one for
// each application: the evaluation pass and the connection setup each send one.
TEST_F(LinkEvalProcessTest, ATelephonyClientsSubscriptionIsAnsweredWithALinkForEachApplication) {
    entitle("kestros-radio-client", {7});
    installRadioClient("t.telvane", 7,
                       {R"({"kMessageId":400,"kMessageArgs":{"kCXOApplicationTypeList":[)"
                        R"({"kCXOApplicationType":1,"kCXODesiredLinkQoS":0,"kCXODesiredBandwidth":0},)"
                        R"({"kCXOApplicationType":0,"kCXODesiredLinkQoS":0,"kCXODesiredBandwidth":0}]}})"});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.launcher().startJob("t.telvane"));
    // No Wi-Fi client registered: both go to cellular as Wi-Fi not initialised, first from the
    // evaluation pass, then at connection setup.
    const auto notifications = [&] {
        // Each call fetches the client's output again and counts from the beginning, so no count
        // has to be carried between polls. The search goes on one character after the last hit,
        // which keeps it from finding the same one twice.
        const std::string out = harness.output("t.telvane");
        size_t n = 0;
        for (size_t at = out.find("\"kMessageId\":1300"); at != std::string::npos; at = out.find("\"kMessageId\":1300", at + 1)) ++n;
        return n;
    };
    // The deadline uses the steady clock, so a change of the system time neither shortens nor
    // lengthens the wait. Running out of time is no failure by itself: the loop ends and the
    // expectations below report it together with the client's output.
    const auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
    while (notifications() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string out = harness.output("t.telvane");
    // The comparison is for equality, so a third notification that has already been printed fails
    // the test just as a missing one does.
    EXPECT_EQ(notifications(), 2u) << out;
    // The records are compared as literal text, so the order of the keys and the absence of spaces
    // in the client's output count. Both applications must be on link 0 with reason 1.
    for (const char* record : {R"({"kCXOApplicationType":1,"kCXOLinkType":0,"kCXOLinkTypeChangeReasonCode":1})",
                               R"({"kCXOApplicationType":0,"kCXOLinkType":0,"kCXOLinkTypeChangeReasonCode":1})"})
        EXPECT_NE(out.find(record), std::string::npos) << record << "\n" << out;
}

TEST_F(LinkEvalProcessTest, APlacedConfigurationChangesTheThresholdsStartUpPrints) {
    // The daemon's log file, with the link evaluation's information lines.
    ASSERT_TRUE(kestros::prefs::setCurrentUser("_wireless"));
    // The user is set first so that the value lands in the preferences of _wireless, whose home
    // directory also holds the log file read below. The switches are strings, and the level mask
    // 0x00040000 has the single bit 18 set.
    ASSERT_TRUE(kestros::prefs::setAppValue(
        "LogInfo", Value::dictionary({{"LogEnable", "FALSE"}, {"LogToFile", "TRUE"}, {"LogLevels", "0x00040000"}}),
        kCXNDebugDomain));
    // The daemon is another process and can see only what has been stored, so the preferences are
    // written out before harness.start().
    ASSERT_TRUE(kestros::prefs::appSynchronize(kCXNDebugDomain));
    const fs::path file = kestros::root::path("/System/Library/PrivateFrameworks/Coexnet.framework/CXO_iRAT.plist");
    fs::create_directories(file.parent_path());
    // The file sets just two values, 700 and 25, in two different sections, and leaves the other
    // settings out. It has to be in place before the daemon starts, because the test looks at what
    // is printed while the configuration is loaded.
    ASSERT_TRUE(kestros::plist::writeFile(
        file,
        Value::dictionary({{"iRATPolicy",
                            Value::dictionary({{"ActivePolicies", Value::dictionary({{"PingPongAvoidanceThresholdStationary",
                                                                                      Value(int64_t(700))}})},
                                               {"WiFiMetrics", Value::dictionary({{"MinIdleWiFiSnrTh1", Value(int64_t(25))}})}})}}),
        kestros::plist::Format::Xml));
    entitle("kestros-radio-client", {7});
    // The subscription names no application, since the test is interested in the log lines of the
    // start and not in any link decision.
    installRadioClient("t.telvane", 7, {R"({"kMessageId":400,"kMessageArgs":{"kCXOApplicationTypeList":[]}})"});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.launcher().startJob("t.telvane"));
    // Opens the log anew on every call. While the daemon has not created the file yet, nothing is
    // copied and the text is empty, so the loop below simply keeps polling.
    const auto logText = [] {
        std::ifstream in(kestros::root::homePath("_wireless", "Library/Logs/Coexord.log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    const auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
    // Waits for the line that closes the load. The text is read again afterwards, so the
    // thresholds printed before that line are in it.
    while (logText().find("Loading iRAT Configuration Policies completes.") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string text = logText();
    // The first two lines must show the placed 700 and 25. The other three belong to settings the
    // file does not mention and must show 0, 0 and -70, which proves that a partial file leaves
    // the remaining values as they are.
    for (const char* line : {"PingPongAvoidanceThresholdStationary : 700", "Min idle WiFi SNR Th1  : 25",
                             "Min idle WiFi RSSI Th1  : 0", "Mobility State Use State Enabled  : 0",
                             "LKS Min WIFI RSSI TH0 -70"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// Waits until the client printed `count` messages of that identifier; answers how many it printed.
size_t waitForMessages(kestros::testing::ProcessHarness& harness, const std::string& label, uint64_t id, size_t count) {
    const std::string key = "\"kMessageId\":" + std::to_string(id);
    const auto printed = [&] {
        const std::string out = harness.output(label);
        size_t n = 0;
        for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) ++n;
        return n;
    };
    const auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
    while (printed() < count && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Counts once more after the loop, so the answer can be larger than the count asked for. With
    // 2 asked for and three printed it returns 3, and a caller that compares for equality notices
    // the surplus. After a timeout it returns the smaller number reached.
    return printed();
}

TEST_F(LinkEvalProcessTest, AWiFiCallingClientIsToldItsReportPeriodWhenItRegisters) {
    entitle("kestros-radio-client", {9});
    // The client sends no message of its own, so the 1102 with its interval of 40 can only be the
    // answer to the registration.
    installRadioClient("t.calling", 9, {});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.launcher().startJob("t.calling"));
    EXPECT_EQ(waitForMessages(harness, "t.calling", 1102, 1), 1u) << harness.output("t.calling");
    EXPECT_NE(harness.output("t.calling").find(R"({"kCXOWiFiCallingMetricsConfig_PeriodicReportInterval":40})"), std::string::npos)
        << harness.output("t.calling");
}

// On an internal build the test tool simulates a telephony client on its own connection and
// receives what that client is told.
TEST_F(LinkEvalProcessTest, TheTestToolReceivesTheLinkPreferencesOfTheTelephonyClientItSimulates) {
    // The device information is written before harness.start() so that the daemon finds an
    // internal build from its first moment.
    const fs::path info = kestros::root::path("/System/Library/Kestros/DeviceInfo.plist");
    fs::create_directories(info.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(info, Value::dictionary({{"InternalBuild", true}}), kestros::plist::Format::Xml));
    // Only kind 6 is granted, although the client goes on to simulate kind 7. The test thereby
    // also shows that the simulated kind needs no grant of its own.
    entitle("kestros-radio-client", {6});
    // The order of the two messages matters. Message 0 with argument 7 asks for the simulated
    // telephony client, and the subscription after it is then taken as that client's. The 1300s it
    // causes come back on the tool's own connection.
    installRadioClient("t.tool", 6,
                       {R"({"kMessageId":0,"kMessageArgs":7})",
                        R"({"kMessageId":400,"kMessageArgs":{"kCXOApplicationTypeList":[)"
                        R"({"kCXOApplicationType":1,"kCXODesiredLinkQoS":0,"kCXODesiredBandwidth":0}]}})"});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.launcher().startJob("t.tool"));
    // From the evaluation pass, then at connection setup.
    EXPECT_EQ(waitForMessages(harness, "t.tool", 1300, 2), 2u) << harness.output("t.tool");
    EXPECT_NE(harness.output("t.tool").find(R"({"kCXOApplicationType":1,"kCXOLinkType":0,"kCXOLinkTypeChangeReasonCode":1})"),
              std::string::npos)
        << harness.output("t.tool");
}

// The telephony client the tool simulated goes with the tool: a real telephony daemon that
// registers afterwards is the one the hand-over manager serves (the simulated one, listed first,
// would otherwise take its subscription).
TEST_F(LinkEvalProcessTest, AfterTheTestToolLeavesARealTelephonyClientIsServed) {
    const fs::path info = kestros::root::path("/System/Library/Kestros/DeviceInfo.plist");
    fs::create_directories(info.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(info, Value::dictionary({{"InternalBuild", true}}), kestros::plist::Format::Xml));
    // Both jobs run the same program, so one entitlement has to cover the tool's kind 6 and the
    // telephony client's kind 7.
    entitle("kestros-radio-client", {6, 7});
    const std::string subscription = R"({"kMessageId":400,"kMessageArgs":{"kCXOApplicationTypeList":[)"
                                     R"({"kCXOApplicationType":1,"kCXODesiredLinkQoS":0,"kCXODesiredBandwidth":0}]}})";
    installRadioClient("t.tool", 6, {R"({"kMessageId":0,"kMessageArgs":7})", subscription});
    installRadioClient("t.telvane", 7, {subscription});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.launcher().startJob("t.tool"));
    // Makes sure the simulated client was really served before the tool is stopped. Without this
    // the tool could go before it had simulated anything, and the rest of the test would prove
    // nothing.
    ASSERT_EQ(waitForMessages(harness, "t.tool", 1300, 2), 2u) << harness.output("t.tool");
    harness.stop("t.tool");
    // Until the daemon has seen the tool go, test mode refuses the client, which then exits: it
    // is started again.
    const auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
    // The first round also makes the first start, as the telephony client has been installed but
    // not yet run. A later round starts it again only if it has exited.
    while (harness.output("t.telvane").find("\"kMessageId\":1300") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        // A pid of 0 means that the job is not running. The result of the start is not looked at,
        // because the next round, 50 ms later, tries again until the deadline.
        if (harness.pid("t.telvane") == 0) harness.launcher().startJob("t.telvane");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The loop above ends at the first 1300; this waits for the second one, from connection setup,
    // and requires that there be no more than two.
    EXPECT_EQ(waitForMessages(harness, "t.telvane", 1300, 2), 2u) << harness.output("t.telvane");
}

// The voice records of the 1300s a client printed, in order: link type and reason code.
std::vector<std::pair<int64_t, int64_t>> voiceLinks(const std::string& out) {
    // Matches a record only if application 1 comes first and the link and reason follow directly,
    // so records of other applications are passed over. The text
    // {"kCXOApplicationType":1,"kCXOLinkType":0,"kCXOLinkTypeChangeReasonCode":4} yields the pair
    // 0 and 4. Being static, the expression is compiled once, although the polling loops call this
    // function many times.
    static const std::regex record(
        R"re(\{"kCXOApplicationType":1,"kCXOLinkType":(\d+),"kCXOLinkTypeChangeReasonCode":(\d+)\})re");
    std::vector<std::pair<int64_t, int64_t>> links;
    // A default-constructed iterator marks the end. The iterator points into the caller's string,
    // which is why the matches are turned into numbers here: the result stays valid when the
    // caller passed a temporary.
    for (auto it = std::sregex_iterator(out.begin(), out.end(), record); it != std::sregex_iterator(); ++it)
        links.emplace_back(std::stoll((*it)[1]), std::stoll((*it)[2]));
    return links;
}

// Voice is first brought onto Wi-Fi with a strong signal and then pushed off it with a weak one.
// Both halves are needed, because a notification that names cellular proves a move only if voice
// was on Wi-Fi before.
TEST_F(LinkEvalProcessTest, AWeakWiFiSignalMovesVoiceToCellularInALaterNotification) {
    namespace net = kestros::net;
    ASSERT_TRUE(kestros::prefs::setCurrentUser("_wireless"));
    // The log goes to a file because the test learns from it when the Wi-Fi client has registered.
    ASSERT_TRUE(kestros::prefs::setAppValue(
        "LogInfo", Value::dictionary({{"LogEnable", "FALSE"}, {"LogToFile", "TRUE"}, {"LogLevels", "0x0000001f"}}),
        kCXNDebugDomain));
    ASSERT_TRUE(kestros::prefs::appSynchronize(kCXNDebugDomain));
    // An associated, powered Wi-Fi device that carries the default route.
    ASSERT_TRUE(net::WiFiSimulator::attachDevice("en0"));
    net::WiFiSimulator::setManagerPowered(true);
    net::WiFiSimulator::setDevicePowered("en0", true);
    net::WiFiNetworkInfo network;
    network.band = net::WiFiBand::Band5GHz;
    // The network starts with an SNR of 38 dB, 22 dB above the threshold of 16, so nothing in the
    // initial state speaks against Wi-Fi.
    network.properties = Value::dictionary({{"SSID_STR", Value("Quayside Guest")},
                                            {"BSSID", Value("02:1c:44:90:aa:01")},
                                            {"CHANNEL", Value(int64_t(149))},
                                            {"AP_MODE", Value(int64_t(2))},
                                            {"RSSI", Value(int64_t(-52))},
                                            {"SNR", Value(int64_t(38))}});
    net::WiFiSimulator::setNetwork("en0", network);
    ASSERT_TRUE(net::SimulatedNetwork::shared().setDefaultRouteInterface(net::AddressFamily::IPv4, "en0").ok());
    // Short gates so that the test waits tenths of a second, not the default seconds; the Wi-Fi
    // thresholds stay the shipped ones (SNR 16 dB).
    const fs::path file = kestros::root::path("/System/Library/PrivateFrameworks/Coexnet.framework/CXO_iRAT.plist");
    fs::create_directories(file.parent_path());
    // The gates are 100 each, shorter than the 150 ms between two reports further down. Raising
    // them means raising that pause as well, or successive reports fall inside the gate.
    ASSERT_TRUE(kestros::plist::writeFile(
        file,
        Value::dictionary({{"iRATPolicy",
                            Value::dictionary({{"ActivePolicies",
                                                Value::dictionary({{"PingPongAvoidanceThresholdStationary", Value(int64_t(100))},
                                                                   {"CellularStickinessThreaholdStationary", Value(int64_t(100))},
                                                                   {"CellularStickinessThreaholdIdle", Value(int64_t(100))},
                                                                   {"HandoverAlgorithmSettingDynamic", Value(true)},
                                                                   {"RTPMetricsEnabled", Value(true)},
                                                                   {"WiFiMetricsEnabled", Value(true)},
                                                                   {"CellularMetricsEnabled", Value(true)}})}})}}),
        kestros::plist::Format::Xml));
    entitle("kestros-radio-client", {1, 7});
    installRadioClient("t.wifi", 1, {});
    installRadioClient("t.telvane", 7,
                       {R"({"kMessageId":400,"kMessageArgs":{"kCXOApplicationTypeList":[)"
                        R"({"kCXOApplicationType":1,"kCXODesiredLinkQoS":0,"kCXODesiredBandwidth":0}]}})"});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.launcher().startJob("t.wifi"));
    // The Wi-Fi client is registered before the subscription arrives.
    const auto registered = [] {
        // The Wi-Fi client is installed without messages, so the test does not wait on its output.
        // It looks for the line in the daemon's log that names process 1 instead.
        std::ifstream in(kestros::root::homePath("_wireless", "Library/Logs/Coexord.log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str().find("processID = 1 (CXNWiFi)") != std::string::npos;
    };
    const auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
    while (!registered() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(registered());
    ASSERT_TRUE(harness.launcher().startJob("t.telvane"));
    // The simulated device's reports are posted from the test process while the daemon runs in its
    // own, so the test joins the system broker before the first report. It does so after
    // harness.start().
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());

    // Reports through the simulated device until the daemon's evaluation answers; each report
    // waits out the ping-pong gate.
    const auto report = [](int64_t snr) {
        // Only the SNR varies between reports. RSSI and CCA stay at -52 and 10, so a change of
        // link can be put down to the SNR.
        return Value::dictionary({{"RSSI", Value(int64_t(-52))}, {"SNR", Value(snr)}, {"CCA", Value(int64_t(10))}});
    };
    // Posts the same report again and again until the condition holds or the time is up. The
    // condition is checked before each post, so nothing is sent if it already holds. The inner
    // deadline hides the outer one of the same name and gives each phase its full waiting time.
    const auto reportUntil = [&](int64_t snr, auto done) {
        const auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
        while (!done() && std::chrono::steady_clock::now() < until) {
            net::WiFiSimulator::postLinkQuality("en0", report(snr));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return done();
    };
    const auto onWiFi = [&] {
        // Looks at the latest voice record, since earlier ones may name another link. The check
        // for an empty list comes first because back() must not be called on an empty vector.
        auto links = voiceLinks(harness.output("t.telvane"));
        return !links.empty() && links.back().first == 1;
    };
    ASSERT_TRUE(reportUntil(38, onWiFi)) << harness.output("t.telvane");
    // Remembers how many voice records there were once voice was on Wi-Fi. The next condition
    // wants a newer record, so a cellular one from before cannot satisfy it: if there were 3, at
    // least a fourth is needed and the last must have link 0.
    const size_t before = voiceLinks(harness.output("t.telvane")).size();
    const auto onCellular = [&] {
        auto links = voiceLinks(harness.output("t.telvane"));
        return links.size() > before && links.back().first == 0;
    };
    // An SNR of 8 is half the threshold of 16 dB, while the 38 used before was well above it.
    ASSERT_TRUE(reportUntil(8, onCellular)) << harness.output("t.telvane");
    const auto moved = voiceLinks(harness.output("t.telvane")).back();
    // The reason is a set of bits and only 0x4 is required. A reason of 5 passes, because 5 & 4 is
    // 4, while a reason of 1 fails.
    EXPECT_EQ(moved.second & 0x4, 0x4) << "reason " << moved.second << "\n" << harness.output("t.telvane");
}

// A streaming client (kind 13) as another program sees it: with an associated Wi-Fi that carries
// the default route, its subscription is answered with 1302 on Wi-Fi, and once the Wi-Fi device
// reports its rates the estimates in a later 1302 are the Wi-Fi service's.
TEST_F(LinkEvalProcessTest, AStreamingClientIsToldTheWiFiBandwidthEstimates) {
    namespace net = kestros::net;
    ASSERT_TRUE(kestros::prefs::setCurrentUser("_wireless"));
    ASSERT_TRUE(kestros::prefs::setAppValue(
        "LogInfo", Value::dictionary({{"LogEnable", "FALSE"}, {"LogToFile", "TRUE"}, {"LogLevels", "0x0000001f"}}),
        kCXNDebugDomain));
    ASSERT_TRUE(kestros::prefs::appSynchronize(kCXNDebugDomain));
    ASSERT_TRUE(net::WiFiSimulator::attachDevice("en0"));
    net::WiFiSimulator::setManagerPowered(true);
    net::WiFiSimulator::setDevicePowered("en0", true);
    net::WiFiNetworkInfo network;
    network.band = net::WiFiBand::Band5GHz;
    network.properties = Value::dictionary({{"SSID_STR", Value("Tidemark Studio")},
                                            {"BSSID", Value("02:1c:44:90:bb:07")},
                                            {"CHANNEL", Value(int64_t(44))},
                                            {"AP_MODE", Value(int64_t(2))},
                                            {"RSSI", Value(int64_t(-49))},
                                            {"SNR", Value(int64_t(41))}});
    net::WiFiSimulator::setNetwork("en0", network);
    ASSERT_TRUE(net::SimulatedNetwork::shared().setDefaultRouteInterface(net::AddressFamily::IPv4, "en0").ok());
    // The Wi-Fi client and the streaming client are the same program under two labels, so kinds 1
    // and 13 are granted together.
    entitle("kestros-radio-client", {1, 13});
    installRadioClient("t.wifi", 1, {});
    installRadioClient("t.video", 13,
                       {R"({"kMessageId":404,"kMessageArgs":{"kCXOApplicationTypeList":[{"kCXOApplicationType":0}]}})"});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.launcher().startJob("t.wifi"));
    const auto registered = [] {
        std::ifstream in(kestros::root::homePath("_wireless", "Library/Logs/Coexord.log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str().find("processID = 1 (CXNWiFi)") != std::string::npos;
    };
    auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
    while (!registered() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(registered());
    ASSERT_TRUE(harness.launcher().startJob("t.video"));
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());

    // Applied to one output line at a time, it accepts a 1302 only if application 0 is on link 1,
    // and captures the digits of the maximum estimate. A 1302 that names another link for that
    // application does not count.
    static const std::regex estimate(
        R"re("kMessageId":1302.*"kCXOApplicationType":0,"kCXOLinkType":1,.*"kCXOCurrentLinkBandwidthEstimateMax":(\d+))re");
    // Answers 0 both when no line matches and when every matching estimate is 0. A result above 0
    // therefore means that at least one notification carried a real estimate on Wi-Fi.
    const auto largestMax = [&] {
        uint64_t best = 0;
        std::istringstream lines(harness.output("t.video"));
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_search(line, m, estimate)) best = std::max<uint64_t>(best, std::stoull(m[1]));
        }
        return best;
    };
    const auto told = [&] { return harness.output("t.video").find("\"kMessageId\":1302") != std::string::npos; };
    // The first 1302 is awaited before any rates are reported, so the two stages fail separately:
    // no answer to the subscription here, no estimate from the rates below.
    until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
    while (!told() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(told()) << harness.output("t.video");
    // Reports with the device's rates (kilobits per second) until an estimate follows them.
    const Value report = Value::dictionary({{"RSSI", Value(int64_t(-49))}, {"SNR", Value(int64_t(41))}, {"CCA", Value(int64_t(20))},
                                            {"TXRATE", Value(int64_t(390000))}, {"TXFBRATE", Value(int64_t(260000))},
                                            {"RXRATE", Value(int64_t(390000))}});
    until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
    // Repeats one unchanging report every 100 ms until a non-zero maximum shows up. Its transmit
    // and receive rates of 390000 kbit/s are 390 Mbit/s. The test asks only for an estimate above
    // 0 and not for a particular figure.
    while (largestMax() == 0 && std::chrono::steady_clock::now() < until) {
        net::WiFiSimulator::postLinkQuality("en0", report);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(largestMax(), 0u) << harness.output("t.video");
}

// A streaming start and then an achieved bandwidth of at least 1000 kbit/s submit the streaming
// record at once, as the metrics service records it, once the telephony client has registered.
TEST_F(LinkEvalProcessTest, AStreamingStartSubmitsTheStreamingRecordAtTheNextBandwidthReport) {
    entitle("kestros-radio-client", {7, 13});
    installRadioClient("t.telvane", 7,
                       {R"({"kMessageId":400,"kMessageArgs":{"kCXOApplicationTypeList":[)"
                        R"({"kCXOApplicationType":0,"kCXODesiredLinkQoS":0,"kCXODesiredBandwidth":0}]}})"});
    // The three messages build on each other: the 404 subscribes application 0, the first 405
    // starts streaming, and the second reports 4200 kbit/s achieved. As 4200 is above 1000, the
    // record is due at that report.
    installRadioClient("t.video", 13,
                       {R"({"kMessageId":404,"kMessageArgs":{"kCXOApplicationTypeList":[{"kCXOApplicationType":0}]}})",
                        R"({"kMessageId":405,"kMessageArgs":{"kCXOApplicationTypeList":[{"kCXOApplicationType":0,"kCXOVideoStreamingStarted":1}]}})",
                        R"({"kMessageId":405,"kMessageArgs":{"kCXOApplicationTypeList":[{"kCXOApplicationType":0,"kCXOCurrentLinkBandwidthAchieved":4200}]}})"});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.launcher().startJob("t.telvane"));
    // The telephony client's registration made the submission service: its connection-setup
    // notification has come.
    const auto telephonyRegistered = [&] { return harness.output("t.telvane").find("received ") != std::string::npos; };
    auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
    while (!telephonyRegistered() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(telephonyRegistered()) << harness.output("t.telvane");
    ASSERT_TRUE(harness.launcher().startJob("t.video"));
    const auto submitted = [] {
        // Reads the metrics log from the top on each poll and returns the first line that has both
        // the component and the metric number. An empty string means that there is none yet, also
        // when the file does not exist.
        std::ifstream in(kestros::root::path("/var/log/metrics.log"));
        std::string line;
        while (std::getline(in, line))
            if (line.find("\"component\":\"35\"") != std::string::npos && line.find("\"metric\":2293765") != std::string::npos)
                return line;
        return std::string();
    };
    until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
    while (submitted().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Keeps one copy of the line, so that both checks below look at the same record. The 4200 of
    // the client's last message must come back in it as actualLowBandwidth.
    const std::string line = submitted();
    ASSERT_FALSE(line.empty()) << harness.output(kDaemon);
    EXPECT_NE(line.find("\"actualLowBandwidth\":4200"), std::string::npos) << line;
    EXPECT_NE(line.find("\"counter\":0"), std::string::npos) << line;
}

// A companion-link client (kind 11) as another program sees it: its registration is answered with
// the reporting configuration 1103, carrying the configured interval, before anything else.
TEST_F(LinkEvalProcessTest, ACompanionLinkClientIsToldHowOftenToReportItsTransportMetrics) {
    entitle("kestros-radio-client", {11});
    // The client also sends a subscription and a periodic event with a round trip of 140. No
    // expectation looks at an answer to them, but the daemon has to take them without the reports
    // that TearDown() searches for.
    installRadioClient("t.lks", 11,
                       {R"({"kMessageId":402,"kMessageArgs":{"kCXOApplicationTypeList":[{"kCXOApplicationType":0,"kCXOLinkType":3}]}})",
                        R"({"kMessageId":600,"kMessageArgs":{"CXOLKSPeriodicEvent_LocalDeliveryMessageDeliveredRTT":140}})"});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.launcher().startJob("t.lks"));
    const auto told = [&] { return harness.output("t.lks").find("\"kMessageId\":1103") != std::string::npos; };
    const auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
    while (!told() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string out = harness.output("t.lks");
    ASSERT_TRUE(told()) << out << "\n" << harness.output(kDaemon);
    // The test places no configuration file, so 5000 is the interval the daemon uses when none is
    // given.
    EXPECT_NE(out.find(R"("CXOLKSMMetricsConfig_PeriodicReportInterval":5000)"), std::string::npos) << out;
}

// A companion-link client's subscription as it sees the answer: without any Wi-Fi client the
// application whose link was not given goes to Bluetooth in a 1301; the one on Bluetooth is not
// looked at again within the minute, and the one on Wi-Fi stays there until the Wi-Fi service
// first reports. Only the changed application is in the notification.
TEST_F(LinkEvalProcessTest, ACompanionLinkClientIsToldTheLinkOfEachChangedApplication) {
    entitle("kestros-radio-client", {11});
    // The three applications cover the three cases: 0 comes without a link, 1 is already on link 3
    // and 2 is on link 1. Only application 0 has to change.
    installRadioClient("t.lks", 11,
                       {R"({"kMessageId":402,"kMessageArgs":{"kCXOApplicationTypeList":[)"
                        R"({"kCXOApplicationType":0},{"kCXOApplicationType":1,"kCXOLinkType":3},)"
                        R"({"kCXOApplicationType":2,"kCXOLinkType":1}]}})"});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.launcher().startJob("t.lks"));
    ASSERT_EQ(waitForMessages(harness, "t.lks", 1301, 1), 1u) << harness.output("t.lks") << "\n" << harness.output(kDaemon);
    const std::string out = harness.output("t.lks");
    std::string notification;
    std::istringstream lines(out);
    // Picks the whole line of the 1301, so that the list in it can be checked. If there were none,
    // the string would stay empty and the expectation below would fail.
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"kMessageId\":1301") != std::string::npos) notification = line;
    // The searched text includes both brackets of the list, so it matches only if application 0
    // with link 3 is the sole entry. An extra record for application 1 or 2 would make it fail.
    EXPECT_NE(notification.find(R"("kCXOApplicationTypeList":[{"kCXOApplicationType":0,"kCXOLinkType":3}])"), std::string::npos)
        << out;
}

// The metrics service asks the daemon for a metric as another process would: once the telephony
// client registered, a query of the initial-link metric is answered with a submission of it.
TEST_F(LinkEvalProcessTest, AQueryOfTheMetricsServiceIsAnsweredWithTheMetric) {
    entitle("kestros-radio-client", {7});
    installRadioClient("t.telvane", 7,
                       {R"({"kMessageId":400,"kMessageArgs":{"kCXOApplicationTypeList":[)"
                        R"({"kCXOApplicationType":0,"kCXODesiredLinkQoS":0,"kCXODesiredBandwidth":0}]}})"});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.launcher().startJob("t.telvane"));
    const auto telephonyRegistered = [&] { return harness.output("t.telvane").find("received ") != std::string::npos; };
    auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
    while (!telephonyRegistered() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(telephonyRegistered()) << harness.output("t.telvane");
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    int token = 0;
    // The registration is made for its token, which setting the state requires. Later posts go by
    // name.
    ASSERT_EQ(kestros::notify::notify_register_check("com.quillon.metrics.query.35", &token), kestros::notify::NOTIFY_STATUS_OK);
    // The state says which metric is wanted and is set before the first post, so that it is there
    // when the daemon is woken. 0x230003 is 2293763 in decimal, the number searched for in the
    // metrics log below.
    ASSERT_EQ(kestros::notify::notify_set_state(token, 0x230003), kestros::notify::NOTIFY_STATUS_OK);
    const auto submitted = [] {
        std::ifstream in(kestros::root::path("/var/log/metrics.log"));
        std::string line;
        while (std::getline(in, line))
            if (line.find("\"component\":\"35\"") != std::string::npos && line.find("\"metric\":2293763") != std::string::npos)
                return line;
        return std::string();
    };
    // Asked again until it is answered: the daemon listens once its submission service is made.
    until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
    // The state stays set while the name is posted every 50 ms. Several posts may be answered,
    // which does no harm, as submitted() returns the first matching line.
    while (submitted().empty() && std::chrono::steady_clock::now() < until) {
        kestros::notify::notify_post("com.quillon.metrics.query.35");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string line = submitted();
    ASSERT_FALSE(line.empty()) << harness.output(kDaemon);
    EXPECT_NE(line.find("\"name\":\"MTXCXOLinkPrefInit\""), std::string::npos) << line;
    // No Wi-Fi client takes part in this test, so the count for Wi-Fi must be 0.
    EXPECT_NE(line.find("\"countWifi\":0"), std::string::npos) << line;
    kestros::notify::notify_cancel(token);
}

}  // namespace
