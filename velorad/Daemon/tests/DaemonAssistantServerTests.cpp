// The running daemon against the simulated world's assistant server: velorad runs under the
// launcher on the test's device root, its default server is the loopback server (trusted through
// the root's anchors, as on the device), and this test is a client over the client service.
#include <chrono>
#include <algorithm>
#include <atomic>
#include <thread>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kestros/af/AFProviderService.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/af/AFServices.h"
#include "kestros/af/AFVocabularyStore.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/AceServer.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

namespace af = kestros::af;
namespace q = kestros::qpc;
using kestros::plist::Value;
using kestros::testing::AceServer;
using kestros::testing::ProcessHarness;

constexpr const char* kLabel = "com.quillon.velorad";

class DaemonAssistantServerTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{af::kAssistantClientEntitlement, Value(true)}})));
    }
    void TearDown() override {
        if (connection) connection->invalidate();
        connection.reset();
        if (harness) {
            harness->stop(kLabel);
            const std::string out = harness->output(kLabel);
            for (const char* report : {"Sanitizer", "runtime error:"}) EXPECT_EQ(out.find(report), std::string::npos) << out;
        }
        harness.reset();
        server.reset();
        ThreadedDeviceTest::TearDown();
    }
    // A phone (or another device class) whose default assistant server is the loopback one; then
    // the daemon starts. An unreachable server is one whose port is closed before the daemon starts.
    void start(AceServer::Options options = {}, bool reachable = true, const char* deviceClass = "Phone") {
        options.trustAnchorPath = kestros::root::path("/System/Library/Kestros/TrustAnchors.pem").string();
        server = std::make_unique<AceServer>(options);
        ASSERT_TRUE(server->ok());
        const std::string url = server->url("");
        if (!reachable) server.reset();
        const auto deviceInfo = kestros::root::path("/System/Library/Kestros/DeviceInfo.plist");
        ASSERT_TRUE(kestros::plist::writeFile(deviceInfo, Value::dictionary({{"DeviceClass", Value(deviceClass)}}),
                                              kestros::plist::Format::Xml));
        af::_RIVevodazuvudSetValueForKey("Default Server URL", Value(url));
        af::AFInternalPreferencesSynchronize();

        harness = std::make_unique<ProcessHarness>();
        auto job = ProcessHarness::jobFromTemplate("velorad/jobs/com.quillon.velorad.plist", VELORAD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness->install(*job));
        auto started = harness->start();
        ASSERT_TRUE(started) << started.error().description();
        ASSERT_TRUE(harness->waitForOutput(kLabel, "velorad finished post launch setup")) << harness->output(kLabel);

        connection = q::ObjectConnection::toService(af::kAssistantClientServiceName);
        connection->setRemoteObjectInterface(af::AFClientServiceQPCInterface());
        connection->setExportedInterface(af::AFClientServiceDelegateQPCInterface());
        connection->setExportedObject<af::AFClientServiceDelegate>(delegate);
        connection->resume();
    }
    void ask(const std::string& text) {
        af::AFRequestInfo info;
        info.text = text;
        connection->remoteObjectProxy<af::AFClientService>().call<&af::AFClientService::startRequestWithInfo>(
            af::AFRequestInfoToPlist(info));
    }

    std::unique_ptr<AceServer> server;
    std::unique_ptr<ProcessHarness> harness;
    q::ObjectConnection::Ptr connection;
    // Counts the client's failed requests.
    struct Delegate : af::AFClientServiceDelegate {
        void requestDidFailWithError(af::AFPlist, std::string) override { ++failures; }
        std::atomic<int> failures{0};
    };
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
};

// The server's answers reach the daemon's session (the assistant it created is loaded); the
// command centre does not pass server objects on to the client yet, so the client's side of the
// answer is shown in-process, between the session and the same server.
TEST_F(DaemonAssistantServerTest, AClientsTextRequestReachesTheServerAfterTheAssistant) {
    start();
    ask("when is the next tram to Harrowgate Pier");
    const bool requested = server->waitFor(
        [](const std::vector<AceServer::Connection>& cs) {
            if (cs.empty()) return false;
            const auto classes = cs[0].classNames();
            return std::find(classes.begin(), classes.end(), "StartRequest") != classes.end();
        },
        ProcessHarness::kWait);
    ASSERT_TRUE(requested) << harness->output(kLabel);
    const auto seen = server->connections();
    EXPECT_EQ(seen[0].method, "ACE");
    EXPECT_EQ(seen[0].target, "/ace");
    EXPECT_EQ(seen[0].header("Host"), "localhost");
    EXPECT_EQ(seen[0].compression, 2);
    EXPECT_EQ(seen[0].classNames().front(), "CreateAssistant");
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Assistant Loaded Version: 1")) << harness->output(kLabel);
}

TEST_F(DaemonAssistantServerTest, AResetAfterTheFirstObjectIsRetriedTwoSecondsLaterWithTheRequestRenamed) {
    AceServer::Options options;
    start(options);
    AceServer::Fault drop;
    drop.dropAfterObjects = 1;
    server->setFault(1, drop);
    const auto asked = std::chrono::steady_clock::now();
    ask("how late is the Orrin Bay bakery open");
    const bool replayed = server->waitFor(
        [](const std::vector<AceServer::Connection>& cs) {
            if (cs.size() < 2) return false;
            const auto classes = cs[1].classNames();
            return std::find(classes.begin(), classes.end(), "StartRequest") != classes.end();
        },
        ProcessHarness::kWait);
    ASSERT_TRUE(replayed) << harness->output(kLabel);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1900)) << "the retry waits two seconds";
    const auto seen = server->connections();
    const auto classes = seen[1].classNames();
    const auto rollback = std::find(classes.begin(), classes.end(), "RollbackRequest");
    const auto request = std::find(classes.begin(), classes.end(), "StartRequest");
    ASSERT_NE(rollback, classes.end()) << "the old request is rolled back first";
    EXPECT_LT(rollback, request);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Retrying after")) << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Assistant Loaded Version: 1")) << harness->output(kLabel);
}

TEST_F(DaemonAssistantServerTest, AServerWithoutExtendedValidationIsSentNothing) {
    AceServer::Options options;
    options.extendedValidation = false;
    start(options);
    ask("what is the weather on Gullholm");
    ASSERT_TRUE(harness->waitForOutput(kLabel, "Extended validation failed, aborting: ")) << harness->output(kLabel);
    for (const auto& c : server->connections()) {
        EXPECT_TRUE(c.method.empty()) << "no request header was sent";
        EXPECT_TRUE(c.items.empty());
    }
}

// Nothing listens on the server's port and no phone is near the wrist device: every attempt fails
// as soon as it starts. The client hears of the failure after a few attempts, long before the 20 s
// retry window would close, and the daemon keeps answering it meanwhile.
TEST_F(DaemonAssistantServerTest, AnUnreachableServerFailsTheRequestWithoutABusyRetryLoop) {
    start({}, false, "Watch");
    const auto asked = std::chrono::steady_clock::now();
    ask("is the Tessaly ferry running today");
    ASSERT_TRUE(harness->waitForOutput(kLabel, "Starting connection")) << harness->output(kLabel);
    // The command centre's queue still runs: a round trip through it comes back.
    for (int i = 0; i < 3; ++i) {
        std::promise<void> answered;
        connection->remoteObjectProxy<af::AFClientService>().call<&af::AFClientService::_requestBarrierWithReply>(
            [&answered] { answered.set_value(); });
        EXPECT_EQ(answered.get_future().wait_for(ProcessHarness::kWait), std::future_status::ready)
            << harness->output(kLabel);
    }
    while (delegate->failures == 0 && std::chrono::steady_clock::now() - asked < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(delegate->failures, 1) << "no failure within 10 s\n" << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Not retrying isCapturing: 0 shouldRetry 0 retryableError 1"))
        << "the retry manager's three replays were spent";
}

// An application asks the running daemon for a vocabulary sync through the sync service. With the
// sync plug-in installed and the application registered (its vocabulary store holds one slot), the
// daemon's get-anchors request reaches the server; the server has no copy yet, and the daemon takes
// its answer as the one it waits for and syncs the missing slot in full.
TEST_F(DaemonAssistantServerTest, AnApplicationsSyncRequestReachesTheServerAndItsAnswerStartsTheSync) {
    namespace root = kestros::root;
    const auto plugin = af::AFAssistantPlugInsDirectory() / "Vocabulary.assistantBundle";
    std::filesystem::create_directories(plugin);
    ASSERT_TRUE(kestros::plist::writeFile(plugin / "Info.plist",
                                          Value::dictionary({{"CFBundleIdentifier", Value("com.quillon.velora.NeurelSyncPlugin")}}),
                                          kestros::plist::Format::Xml));
    const auto store = root::path(af::kAFVocabularyStoreDirectory) / "com.example.notes";
    std::filesystem::create_directories(store);
    ASSERT_TRUE(root::writeFileAtomically(store / "title", std::string("Harbour list\nTide table\n")));
    const auto registry = root::path("/var/mobile/Library/Assistant/NeurelBundleIDRegistry.plist");
    std::filesystem::create_directories(registry.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(registry, Value::array({Value("com.example.notes")}), kestros::plist::Format::Binary));
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{af::kAssistantClientEntitlement, Value(true)},
                                                                 {af::kAssistantNeurelSyncEntitlement, Value(true)},
                                                                 {"application-identifier", Value("TEAM1.com.example.notes")}})));
    // A sync runs only in a language the server supports.
    af::RIVevodazuvud::sharedPreferences().setLanguageCode(std::string("en-US"));
    af::AFInternalPreferencesSynchronize();
    start();
    auto sync = q::ObjectConnection::toService(af::kAssistantNeurelSyncServiceName);
    sync->setRemoteObjectInterface(af::AFNeurelSyncServiceQPCInterface());
    sync->resume();
    sync->remoteObjectProxy<af::AFNeurelSyncService>().call<&af::AFNeurelSyncService::syncForBundleID>(
        std::string("com.example.notes"));
    const bool asked = server->waitFor(
        [](const std::vector<AceServer::Connection>& cs) {
            for (const auto& c : cs) {
                const auto classes = c.classNames();
                if (std::find(classes.begin(), classes.end(), "SyncGetAnchors") != classes.end()) return true;
            }
            return false;
        },
        ProcessHarness::kWait);
    EXPECT_TRUE(asked) << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Starting a sync for reason: Neurel.com.example.notes")) << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Missing info about intent-slot title for com.example.notes in reponse srv-"))
        << harness->output(kLabel);
    sync->invalidate();
}

// SIGTERM from the launcher is an orderly shutdown: the session is cancelled, the logs are flushed
// and the process ends with status 0, with no sanitizer report from what was still running.
TEST_F(DaemonAssistantServerTest, SigtermShutsDownInOrderAndExitsCleanly) {
    start();
    ask("when does the Marrow Street library close");
    ASSERT_TRUE(harness->waitForOutput(kLabel, "Assistant Loaded Version: 1")) << harness->output(kLabel);
    EXPECT_EQ(harness->stop(kLabel), 0) << harness->output(kLabel);
    const std::string out = harness->output(kLabel);
    EXPECT_NE(out.find("velorad shutting down"), std::string::npos) << out;
    EXPECT_NE(out.find("Canceling session for shutdown"), std::string::npos) << out;
    for (const char* report : {"Sanitizer", "runtime error:"}) EXPECT_EQ(out.find(report), std::string::npos) << out;
}

// A server that answers every create and load with a failure: the daemon does not reconnect at
// once, over and over, for 20 s; the client hears the failure soon.
TEST_F(DaemonAssistantServerTest, AServerThatFailsEveryAssistantFailsTheRequestWithoutReconnectingForTwentySeconds) {
    AceServer::Fault failing;
    failing.failAssistant = true;
    AceServer::Options options;
    options.trustAnchorPath = kestros::root::path("/System/Library/Kestros/TrustAnchors.pem").string();
    start(options);
    server->setDefaultFault(failing);
    const auto asked = std::chrono::steady_clock::now();
    ask("which platform does the Kelmby train leave from");
    while (delegate->failures == 0 && std::chrono::steady_clock::now() - asked < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(delegate->failures, 1) << "no failure within 10 s\n" << harness->output(kLabel);
    EXPECT_LT(server->connections().size(), 10u) << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Limit reached, returning error")) << harness->output(kLabel);
}

// The running daemon's connection start and opening reach the metrics service as diagnostic
// events of component 27, each with its hot-ship twin, by the time it has shut down.
TEST_F(DaemonAssistantServerTest, TheConnectionsDiagnosticEventsAreSubmittedByShutdown) {
    start();
    ask("is the Wrenfield pool open late");
    ASSERT_TRUE(harness->waitForOutput(kLabel, "Assistant Loaded Version: 1")) << harness->output(kLabel);
    EXPECT_EQ(harness->stop(kLabel), 0) << harness->output(kLabel);
    std::ifstream in(kestros::root::path("/var/log/metrics.log"));
    std::vector<uint32_t> numbers;
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"component\":\"27\"") == std::string::npos) continue;
        const auto at = line.find("\"metric\":");
        if (at == std::string::npos) continue;
        numbers.push_back(uint32_t(std::stoul(line.substr(at + 9))) & 0xFFFFu);
    }
    for (uint32_t n : {1u, 10u, 6u, 15u})
        EXPECT_NE(std::find(numbers.begin(), numbers.end(), n), numbers.end()) << "metric " << n;
}

}  // namespace
