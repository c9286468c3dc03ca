// The peer services as the paired device sees them: velorad runs under the launcher on a phone or
// a wrist root that joins a device fabric hub served by this test, and the test is the daemon's
// paired device (and a third device of the same account) on that hub; for the phone's relay of
// the wrist's server stream the server is an ACE server of the test on 127.0.0.1.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <signal.h>
#include <strings.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "kestros/base/UUID.h"
#include "kestros/device/Power.h"
#include "kestros/lks/Fabric.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/AceServer.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/net/StreamTask.h"
#include "kestros/root/Root.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/af/AFServices.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/qpc/Interface.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Connection/VLDPeerStreamProvider.h"
#include "velorad/Connection/VLDSharedPeerStreamConnection.h"
#include "velorad/Peer/VLDPBDeviceMessages.h"
#include "velorad/Peer/VLDPBLocationMessages.h"
#include "velorad/Peer/VLDPeerLocationConnection.h"
#include "velorad/Peer/VLDSharedDataConnection.h"

namespace {

namespace fs = std::filesystem;
namespace kl = kestros::lks;
using kestros::plist::Value;
using namespace std::chrono_literals;

constexpr const char* kLabel = "com.quillon.velorad";
constexpr const char* kDaemonDeviceID = "6A1C9E4B-2F3D-4B7A-9C1E-5D8F0A2B3C4D";
constexpr const char* kPhoneProductType = "Phone14,2";
constexpr const char* kPhoneBuild = "23K417";

struct WristCore : VLDSharedDataConnectionDelegate {
    void sharedDataConnectionDidUpdateSharedData(VLDSharedDataConnection&, const VLDSharedData&) override {}
};

class PeerProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        hubName = "velorad-peer-" + kestros::UUID::createString();
        auto h = kl::FabricHub::listen(hubName);
        ASSERT_TRUE(h) << h.error().description();
        hub = std::move(*h);
    }
    // Runs velorad on this root as the phone or as the wrist device on the hub.
    void startDaemon(bool phone) {
        fs::create_directories(root() / "Library/Preferences");
        ASSERT_TRUE(kestros::plist::writeFile(root() / "Library/Preferences/com.quillon.kestros.lks.plist",
                                              Value::dictionary({{"DeviceName", phone ? "Phone" : "Wrist"},
                                                                 {"ModelIdentifier", phone ? "Phone14,2" : "Wrist3,1"},
                                                                 {"Account", "acct"},
                                                                 {"IsDefaultPairedDevice", true},
                                                                 {"Fabric", hubName}}),
                                              kestros::plist::Format::Xml));
        if (phone) {
            fs::create_directories(root() / "System/Library/Kestros");
            ASSERT_TRUE(kestros::plist::writeFile(root() / "System/Library/Kestros/DeviceInfo.plist",
                                                  Value::dictionary({{"DeviceClass", "Phone"},
                                                                     {"ProductType", kPhoneProductType},
                                                                     {"BuildVersion", kPhoneBuild}}),
                                                  kestros::plist::Format::Xml));
        }
        fs::create_directories(root() / "var/mobile/Library/IdentityServices");
        std::ofstream(root() / "var/mobile/Library/IdentityServices/LocalDeviceID") << kDaemonDeviceID;
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("velorad/jobs/com.quillon.velorad.plist", VELORAD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        harness = std::make_unique<kestros::testing::ProcessHarness>();
        ASSERT_TRUE(harness->install(*job));
        ASSERT_TRUE(harness->start());
        ASSERT_TRUE(harness->waitForOutput(kLabel, "velorad finished post launch setup")) << harness->output(kLabel);
    }
    // This test's device on the hub: the daemon's paired device.
    void attachPeer(const std::string& id, const char* productName) {
        kl::DeviceRecord record{id, "Peer", "Peer1,1", "acct", true};
        record.productName = productName;
        record.productVersion = "4.2";
        auto p = kl::Endpoint::attach(record, hub->fabric());
        ASSERT_TRUE(p) << p.error().description();
        peer = *p;
    }
    void attachThird() {
        auto t = kl::Endpoint::attach(kl::DeviceRecord{"TABLET-1", "Tablet", "Tablet5,1", "acct", false}, hub->fabric());
        ASSERT_TRUE(t);
        third = *t;
    }
    // Waits (bounded) until the daemon's device is on the hub.
    bool daemonJoined() {
        for (int i = 0; i < 200; ++i) {
            for (const auto& d : peer->devices())
                if (d.uniqueIDOverride() == kDaemonDeviceID) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    void TearDown() override {
        connection.reset();
        channel.reset();
        if (third) third->detach();
        if (peer) peer->detach();
        if (harness) {
            harness->stop(kLabel);
            std::string out = harness->output(kLabel);
            for (const char* report : {"Sanitizer", "runtime error:"}) EXPECT_EQ(out.find(report), std::string::npos) << out;
        }
        harness.reset();
        if (hub) hub->stop();
        hub.reset();
        ThreadedDeviceTest::TearDown();
    }

    std::string hubName;
    std::unique_ptr<kl::FabricHub> hub;
    std::unique_ptr<kestros::testing::ProcessHarness> harness;
    kl::EndpointPtr peer;
    kl::EndpointPtr third;
    std::shared_ptr<WristCore> core = std::make_shared<WristCore>();
    std::shared_ptr<VLDSharedDataConnection> connection;
    std::shared_ptr<VLDPeerConnection> channel;
};

TEST_F(PeerProcessTest, ThePhoneAnswersItsWristWithTheSharedRecordAndIgnoresAThirdDevice) {
    startDaemon(true);
    attachPeer("WRIST-1", "Wrist OS");
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Starting Shared Data Service")) << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Starting Peer Location Service")) << harness->output(kLabel);
    {
        // The phone's serving ends start proxy first, then peer location, then shared data.
        const std::string out = harness->output(kLabel);
        const auto proxy = out.find("Starting Velora Connection Proxy");
        const auto location = out.find("Starting Peer Location Service");
        const auto shared = out.find("Starting Shared Data Service");
        ASSERT_NE(proxy, std::string::npos) << out;
        EXPECT_LT(proxy, location) << out;
        EXPECT_LT(location, shared) << out;
    }
    // The third device can reach the daemon only once the daemon is on the hub.
    ASSERT_TRUE(daemonJoined()) << harness->output(kLabel);

    // A third device of the account asks the phone for the record: it is not the paired device.
    attachThird();
    auto thirdService = kl::Service::create(VLDDeviceServiceIdentifier, third);
    kestros::plist::Dictionary options;
    options.set(kl::LKSSendMessageOptionExpectsPeerResponseKey, true);
    std::string id;
    std::optional<kestros::Error> error;
    ASSERT_TRUE(thirdService->sendProtobuf(kl::Protobuf({}, 1, false), {std::string(kl::kDeviceDestinationPrefix) + kDaemonDeviceID},
                                           300, std::move(options).freeze(), &id, &error));

    connection = VLDSharedDataConnection::initWithDelegate(core, peer);
    std::promise<std::optional<VLDSharedData>> answered;
    connection->getSharedDataFromPeerUseCache(false, [&](std::optional<VLDSharedData> d) { answered.set_value(d); });
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << harness->output(kLabel);
    auto record = future.get();
    ASSERT_TRUE(record) << harness->output(kLabel);
    EXPECT_TRUE(record->hostname) << record->description();
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Sending VLDCC Peer Data now!")) << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "fromId device:TABLET-1")) << harness->output(kLabel);

    // The phone answered the wrist, never the third device.
    for (const auto& e : third->received()) EXPECT_FALSE(e.isResponse) << e.service;
}

TEST_F(PeerProcessTest, APushFromThePhoneSetsTheWristsPeerIdentifiersAndLanguageAndAThirdDeviceIsIgnored) {
    startDaemon(false);
    attachPeer("PHONE-1", "Phone OS");
    attachThird();
    ASSERT_TRUE(daemonJoined()) << harness->output(kLabel);

    auto push = [](const char* assistantId, const char* language) {
        auto m = std::make_shared<_VLDPBDeviceSetDataRequest>();
        VLDSharedData d;
        d.veloraEnabled = true;
        d.dictationEnabled = true;
        d.assistantId = assistantId;
        d.speechId = "PS-8";
        d.languageCode = language;
        d.hostname = "assistant.quillon.invalid";
        m->_vld_setData(d);
        return m;
    };
    // The third device's record comes first and must not land.
    auto thirdService = kl::Service::create(VLDDeviceServiceIdentifier, third);
    std::string id;
    std::optional<kestros::Error> error;
    ASSERT_TRUE(thirdService->sendProtobuf(kl::Protobuf(push("FORGED", "xx-XX")->data(), 2, false),
                                           {std::string(kl::kDeviceDestinationPrefix) + kDaemonDeviceID}, 300, {}, &id,
                                           &error));
    ASSERT_TRUE(harness->waitForOutput(kLabel, "fromId device:TABLET-1")) << harness->output(kLabel);
    // Had it been applied, the account would be saved right after.
    EXPECT_FALSE(harness->waitForOutput(kLabel, "Saving account info", 500ms)) << harness->output(kLabel);
    channel = VLDPeerConnection::initWithServiceIdentifier(VLDDeviceServiceIdentifier, &VLDDeviceRequestTypeForClass,
                                                           false, peer);
    channel->sendRequest(push("PA-7", "de-CH"));
    ASSERT_TRUE(harness->waitForOutput(kLabel, "Saving account info")) << harness->output(kLabel);

    // The account the daemon saved, by the identifier it logged; the line comes before the write
    // is done, so the read waits for it (bounded).
    std::string out = harness->output(kLabel);
    const std::string marker = "Saving account info ";
    auto at = out.find(marker);
    ASSERT_NE(at, std::string::npos);
    auto account = out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
    std::optional<kestros::plist::Value> info;
    for (int i = 0; i < 100; ++i) {
        kestros::af::AFInternalPreferencesSynchronize();
        info = VLDPreferences::sharedPreferences().accountInfoForIdentifier(account);
        if (info && info->getString("Peer Assistant Identifier") == "PA-7") break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getString("Peer Assistant Identifier"), "PA-7");
    EXPECT_EQ(info->getString("Peer Speech Identifier"), "PS-8");
    EXPECT_EQ(info->getString("Peer Hostname"), "assistant.quillon.invalid");
    // The language follows right after the account (bounded wait for the daemon's write).
    std::optional<std::string> language;
    for (int i = 0; i < 100 && language != "de-CH"; ++i) {
        std::this_thread::sleep_for(50ms);
        kestros::af::AFBackedUpPreferencesSynchronize();
        kestros::af::AFInternalPreferencesSynchronize();
        language = kestros::af::RIVevodazuvud::sharedPreferences().languageCode();
    }
    EXPECT_EQ(language, "de-CH");
}

TEST_F(PeerProcessTest, ThePhonesSeededFixAnswersTheWristWithinTheSearchAndUnaskedPushesAreThrottled) {
    // The phone's fix, seeded in its root as the device simulator does.
    fs::create_directories(root() / "var/db/kestros/location");
    ASSERT_TRUE(kestros::plist::writeFile(
        root() / "var/db/kestros/location/SimulatedFix.plist",
        Value::dictionary({{"Latitude", 46.9481}, {"Longitude", 7.4474}, {"HorizontalAccuracy", 30.0}}),
        kestros::plist::Format::Xml));
    startDaemon(true);
    attachPeer("WRIST-1", "Wrist OS");
    ASSERT_TRUE(harness->waitForOutput(kLabel, "Starting Peer Location Service")) << harness->output(kLabel);
    ASSERT_TRUE(daemonJoined()) << harness->output(kLabel);
    auto locationService = kl::Service::create(VLDLocationServiceIdentifier, peer);
    auto pushes = [&] {
        size_t n = 0;
        for (const auto& e : peer->received())
            if (e.service == VLDLocationServiceIdentifier && e.protobufType == 2 && !e.isResponse) ++n;
        return n;
    };

    // Two wake-ups of the proxy service from the wrist, close together: each tells the phone of
    // an incoming peer, and only the first sends the phone's location unasked.
    auto proxy = kl::Service::create(kVLDProxyServiceIdentifier, peer);
    auto wake = [&] {
        std::string id;
        std::optional<kestros::Error> error;
        ASSERT_TRUE(proxy->sendProtobuf(kl::Protobuf({}, 0, false), {std::string(kl::kDeviceDestinationPrefix) + kDaemonDeviceID},
                                        300, {}, &id, &error));
    };
    wake();
    for (int i = 0; i < 200 && pushes() == 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(pushes(), 1u) << harness->output(kLabel);
    wake();
    ASSERT_TRUE(harness->waitForOutput(kLabel, "Ignoring unsolicited peer location request due to throttle"))
        << harness->output(kLabel);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pushes(), 1u);

    // The wrist's own request is answered with the seeded fix, well within the 2 s search.
    auto location = VLDPeerLocationConnection::initWithDelegate({}, peer);
    std::promise<std::optional<kestros::location::Location>> answered;
    const auto asked = std::chrono::steady_clock::now();
    location->getBestLocationWithCompletion([&](auto fix) { answered.set_value(fix); });
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << harness->output(kLabel);
    const auto took = std::chrono::steady_clock::now() - asked;
    const auto fix = future.get();
    ASSERT_TRUE(fix) << harness->output(kLabel);
    EXPECT_DOUBLE_EQ(fix->coordinate.latitude, 46.9481);
    EXPECT_DOUBLE_EQ(fix->coordinate.longitude, 7.4474);
    EXPECT_DOUBLE_EQ(fix->horizontalAccuracy, 30.0);
    EXPECT_LT(took, 2s) << "the answer came from the fix, not from the search's end";
}

// The wrist's end of the proxy service, played by this test on its device.
struct WristStreams : VLDPeerStreamConnectionDelegate {
    void peerStreamConnectionFailedWithError(VLDPeerStreamConnection*, const kestros::Error&) override {}
};

class PeerRelayProcessTest : public PeerProcessTest {
protected:
    // The phone's server is the test's on 127.0.0.1, trusted through the root's anchors.
    void startPhoneWithServer() {
        fs::create_directories(root() / "System/Library/Kestros");
        kestros::testing::AceServer::Options options;
        options.trustAnchorPath = kestros::root::path("/System/Library/Kestros/TrustAnchors.pem").string();
        server = std::make_unique<kestros::testing::AceServer>(options);
        ASSERT_TRUE(server->ok());
        kestros::af::_RIVevodazuvudSetValueForKey("Default Server URL",
                                                  Value("https://localhost:" + std::to_string(server->port())));
        kestros::af::AFInternalPreferencesSynchronize();
        startDaemon(true);
        // The wrist joins through the hub's socket, as the daemon does: its named streams meet
        // the daemon's there.
        kl::DeviceRecord record{"WRIST-1", "Peer", "Peer1,1", "acct", true};
        record.productName = "Wrist OS";
        auto p = kl::Endpoint::connect(record, hubName);
        ASSERT_TRUE(p) << p.error().description();
        peer = *p;
        ASSERT_TRUE(daemonJoined());
        ASSERT_TRUE(harness->waitForOutput(kLabel, "Starting Velora Connection Proxy")) << harness->output(kLabel);
    }
    // Opens the proxied stream from the wrist and writes bytes on it.
    void openAndSend(const std::vector<uint8_t>& bytes) {
        shared = VLDSharedPeerStreamConnection::_initWithServiceIdentifier(kVLDProxyServiceIdentifier, false, peer);
        handle = VLDPeerStreamConnection::initWithSharedConnection(shared, wrist);
        std::promise<bool> got;
        handle->getStreamPair([&](auto in, auto out, auto error) {
            input = in;
            output = out;
            got.set_value(!error && in && out);
        });
        auto f = got.get_future();
        ASSERT_EQ(f.wait_for(10s), std::future_status::ready) << harness->output(kLabel);
        ASSERT_TRUE(f.get()) << harness->output(kLabel);
        ASSERT_EQ(output->write(bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    }
    void TearDown() override {
        if (input) input->close();
        if (output) output->close();
        handle.reset();
        shared.reset();
        PeerProcessTest::TearDown();
        server.reset();
    }

    std::unique_ptr<kestros::testing::AceServer> server;
    std::shared_ptr<WristStreams> wrist = std::make_shared<WristStreams>();
    std::shared_ptr<VLDSharedPeerStreamConnection> shared;
    std::shared_ptr<VLDPeerStreamConnection> handle;
    std::shared_ptr<kestros::net::InputStream> input;
    std::shared_ptr<kestros::net::OutputStream> output;
};

std::vector<uint8_t> headerAndRequest(const std::string& url) {
    auto bytes = *VLDPeerStreamCreateHeaderData(url);
    const std::string request = "ACE /ace HTTP/1.0\r\nHost: localhost\r\nUser-Agent: Wrist/1\r\n\r\n";
    bytes.insert(bytes.end(), request.begin(), request.end());
    return bytes;
}

TEST_F(PeerRelayProcessTest, TheWristsRequestReachesTheServerWithThePhonesFieldsAndTheAnswerComesBack) {
    startPhoneWithServer();
    openAndSend(headerAndRequest(server->url()));
    ASSERT_TRUE(server->waitFor([](const auto& cs) { return !cs.empty() && cs.back().method == "ACE"; }, 10s))
        << harness->output(kLabel);
    const auto c = server->connections().back();
    EXPECT_EQ(c.target, "/ace");
    EXPECT_EQ(c.header("X-Companion-Type"), kPhoneProductType) << harness->output(kLabel);
    EXPECT_EQ(c.header("X-Companion-Build"), kPhoneBuild);
    EXPECT_EQ(c.header("User-Agent"), "Wrist/1");
    // The server's answer reaches the wrist.
    std::vector<uint8_t> answer;
    uint8_t buf[4096];
    for (int i = 0; i < 200 && answer.empty(); ++i) {
        const long n = input->hasBytesAvailable() ? input->read(buf, sizeof buf) : 0;
        if (n > 0) answer.insert(answer.end(), buf, buf + n);
        else std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(answer.empty()) << harness->output(kLabel);
}

TEST_F(PeerRelayProcessTest, AHeaderNamingAnotherHostIsRefusedAndTheServerSeesNothing) {
    startPhoneWithServer();
    openAndSend(headerAndRequest("https://elsewhere.invalid/ace"));
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Bad Peer Header")) << harness->output(kLabel);
    for (const auto& c : server->connections()) EXPECT_NE(c.method, "ACE");
    EXPECT_EQ(harness->output(kLabel).find("Connecting to https://elsewhere.invalid"), std::string::npos);
}

TEST_F(PeerRelayProcessTest, AServerThatDropsBeforeItsFirstByteGetsTheWholeRequestAgainOnAFreshConnection) {
    startPhoneWithServer();
    // The first connection that carries the wrist's request is reset before the server sends a
    // byte; every later one is served.
    kestros::testing::AceServer::Fault drop;
    drop.dropBeforeReplyAfterObjects = 0;
    server->setDefaultFault(drop);
    // The recorder outlives this body (the server goes at tear-down).
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    auto* s = server.get();
    server->setRecorder([s, dropped](const kestros::testing::AceServer::Connection& c, const auto* item) {
        if (!item && c.header("X-Companion-Type") && !dropped->exchange(true)) s->setDefaultFault({});
    });
    openAndSend(headerAndRequest(server->url()));
    auto relayed = [](const std::vector<kestros::testing::AceServer::Connection>& cs) {
        std::vector<kestros::testing::AceServer::Connection> out;
        for (const auto& c : cs)
            if (c.header("X-Companion-Type")) out.push_back(c);
        return out;
    };
    ASSERT_TRUE(server->waitFor([&](const auto& cs) { return relayed(cs).size() >= 2; }, 10s)) << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Falling back")) << harness->output(kLabel);
    // The replay is the same request, with the phone's fields, once.
    const auto seen = relayed(server->connections());
    for (const auto& c : seen) {
        EXPECT_EQ(c.method, "ACE");
        EXPECT_EQ(c.target, "/ace");
        EXPECT_EQ(c.header("User-Agent"), "Wrist/1");
        EXPECT_EQ(c.header("X-Companion-Type"), kPhoneProductType);
        EXPECT_EQ(c.header("X-Companion-Build"), kPhoneBuild);
    }
    EXPECT_GT(seen[1].number, seen[0].number);
    // The fresh connection's answer reaches the wrist.
    std::string answer;
    uint8_t buf[4096];
    for (int i = 0; i < 200 && answer.find("\r\n\r\n") == std::string::npos; ++i) {
        const long n = input->hasBytesAvailable() ? input->read(buf, sizeof buf) : 0;
        if (n > 0) answer.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
        else std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer << harness->output(kLabel);
    // Not a second fall-back, and not a third connection.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(relayed(server->connections()).size(), 2u);
}

// The device's sleep, asked of every program by the simulator, reaches the running relay: it
// restarts, so its server connection is closed and the wrist's stream ends.
TEST_F(PeerRelayProcessTest, TheDevicesSleepRestartsTheRunningRelay) {
    startPhoneWithServer();
    openAndSend(headerAndRequest(server->url()));
    ASSERT_TRUE(server->waitFor([](const auto& cs) { return !cs.empty() && cs.back().method == "ACE"; }, 10s))
        << harness->output(kLabel);
    EXPECT_EQ(harness->output(kLabel).find("Preparing for sleep"), std::string::npos);
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    ASSERT_TRUE(kestros::device::postSystemPowerChange(kestros::device::SystemPowerChange::IdleSleep).ok());
    kestros::notify::setBroker(nullptr);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Preparing for sleep, restarting")) << harness->output(kLabel);
    EXPECT_TRUE(server->waitFor([](const auto& cs) { return !cs.empty() && cs.front().closedByClient; }, 10s))
        << harness->output(kLabel);
}

// Two real daemons, as the devices run them: velorad on a wrist root and velorad on a phone root,
// each under a launcher process of its own, meeting over this test's hub; the phone's server is
// the kestros-ace-server program on 127.0.0.1, whose certificate the phone trusts and whose log
// of what clients sent the test reads. The test is a client of the daemons' services and, where
// it says so, a third device of the account on the hub.
class TwoDevicesProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    static constexpr const char* kWristDeviceID = "1F0B7C2D-8E4A-4C5B-9D3E-7A6B5C4D3E2F";
    static constexpr const char* kPhoneDeviceID = "9C8B7A6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D";

    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        hubName = "velorad-two-" + kestros::UUID::createString();
        auto h = kl::FabricHub::listen(hubName);
        ASSERT_TRUE(h) << h.error().description();
        hub = std::move(*h);
        phoneRoot = root().string() + "-phone";
        fs::create_directories(phoneRoot);
        ASSERT_TRUE(kestros::testing::entitleSelf(
            Value::dictionary({{kestros::af::kAssistantClientEntitlement, Value(true)}})));
    }
    void TearDown() override {
        for (auto* c : {&client, &phoneClient}) {
            if (*c) (*c)->invalidate();
            c->reset();
        }
        for (pid_t p : launchers) {
            ::kill(p, SIGTERM);
            int st = 0;
            bool gone = false;
            for (int i = 0; i < 600 && !gone; ++i) {
                gone = ::waitpid(p, &st, WNOHANG) == p;
                if (!gone) std::this_thread::sleep_for(50ms);
            }
            if (!gone) {
                ::kill(p, SIGKILL);
                ::waitpid(p, &st, 0);
            }
        }
        launchers.clear();
        // A launcher that had to be killed leaves its daemon behind (a job runs in a group of its
        // own): the daemon's log names its pid, and this test's daemon binary ends it.
        for (const fs::path& r : {root(), phoneRoot}) {
            const pid_t daemon = daemonPid(r);
            std::error_code ec;
            if (daemon <= 0 || fs::read_symlink("/proc/" + std::to_string(daemon) + "/exe", ec) != fs::path(VELORAD_BINARY))
                continue;
            ::kill(daemon, SIGTERM);
            for (int i = 0; i < 100 && ::kill(daemon, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
            if (::kill(daemon, 0) == 0) ::kill(daemon, SIGKILL);
        }
        if (serverPid > 0) {
            ::kill(serverPid, SIGTERM);
            int st = 0;
            ::waitpid(serverPid, &st, 0);
            serverPid = -1;
        }
        if (third) third->detach();
        third.reset();
        for (const fs::path& r : {root(), phoneRoot}) {
            const std::string out = log(r);
            for (const char* report : {"Sanitizer", "runtime error:"}) EXPECT_EQ(out.find(report), std::string::npos) << out;
        }
        if (hub) hub->stop();
        hub.reset();
        std::error_code ec;
        fs::remove_all(phoneRoot, ec);
        ThreadedDeviceTest::TearDown();
    }

    // Runs f with the process's device root switched to r (only this test's thread is at work:
    // both daemons and their launchers are processes of their own).
    template <class F>
    void onRoot(const fs::path& r, F&& f) {
        const fs::path previous = kestros::root::deviceRoot();
        kestros::root::setRoot(r);
        f();
        kestros::root::setRoot(previous);
    }
    // The device's files: its identity on the hub, its class and the daemon's job.
    void prepare(const fs::path& r, bool phone) {
        fs::create_directories(r / "Library/Preferences");
        ASSERT_TRUE(kestros::plist::writeFile(r / "Library/Preferences/com.quillon.kestros.lks.plist",
                                              Value::dictionary({{"DeviceName", phone ? "Phone" : "Wrist"},
                                                                 {"ModelIdentifier", phone ? kPhoneProductType : "Wrist3,1"},
                                                                 {"ProductBuildVersion", phone ? kPhoneBuild : "21S610"},
                                                                 {"Account", "acct"},
                                                                 {"IsDefaultPairedDevice", true},
                                                                 {"Fabric", hubName}}),
                                              kestros::plist::Format::Xml));
        fs::create_directories(r / "System/Library/Kestros");
        if (phone) {
            ASSERT_TRUE(kestros::plist::writeFile(r / "System/Library/Kestros/DeviceInfo.plist",
                                                  Value::dictionary({{"DeviceClass", "Phone"},
                                                                     {"ProductType", kPhoneProductType},
                                                                     {"BuildVersion", kPhoneBuild}}),
                                                  kestros::plist::Format::Xml));
        }
        fs::create_directories(r / "var/mobile/Library/IdentityServices");
        std::ofstream(r / "var/mobile/Library/IdentityServices/LocalDeviceID") << (phone ? kPhoneDeviceID : kWristDeviceID);
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("velorad/jobs/com.quillon.velorad.plist", VELORAD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        fs::create_directories(r / "System/Library/LaunchDaemons");
        ASSERT_TRUE(kestros::plist::writeFile(r / "System/Library/LaunchDaemons/com.quillon.velorad.plist", job->toValue(),
                                              kestros::plist::Format::Xml));
        // Both devices name the test's server; the phone also trusts its certificate. A wrist
        // given a server of its own uses it over the phone's (a server override its trusted
        // domain allows).
        onRoot(r, [&] {
            kestros::af::_RIVevodazuvudSetValueForKey("Default Server URL", Value(serverURL()));
            if (!phone && wristServerOverride) {
                kestros::af::_RIVevodazuvudSetValueForKey("Server Override", Value(wristServerOverride->first));
                kestros::af::_RIVevodazuvudSetValueForKey("Trusted Server Domain", Value(wristServerOverride->second));
            }
            kestros::af::AFInternalPreferencesSynchronize();
            if (phone && phoneAssistantId) {
                auto account = VLDAccount::activeAccount();
                account->setAssistantIdentifier(phoneAssistantId);
                account->setSpeechIdentifier(phoneSpeechId);
                account->save();
                kestros::af::AFInternalPreferencesSynchronize();
            }
        });
    }
    void startLauncher(const fs::path& r) {
        std::string program = KESTROS_LAUNCHER;
        std::string flag = "--root";
        std::string where = r.string();
        char* argv[] = {program.data(), flag.data(), where.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        launchers.push_back(pid);
    }
    static std::string log(const fs::path& r) {
        std::ifstream in(r / "var/log" / (std::string(kLabel) + ".log"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The daemon's pid, as its log lines begin ("velorad[<pid>] ..."); 0 before it has logged.
    static pid_t daemonPid(const fs::path& r) {
        const std::string out = log(r);
        const auto at = out.find("velorad[");
        if (at == std::string::npos) return 0;
        return static_cast<pid_t>(std::atoi(out.c_str() + at + 8));
    }
    static bool waitForLog(const fs::path& r, const std::string& text, std::chrono::milliseconds limit = 20s) {
        for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
            if (log(r).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::string logs() const { return "--- wrist\n" + log(root()) + "\n--- phone\n" + log(phoneRoot); }

    std::string serverURL() const { return "https://localhost:" + std::to_string(serverPort); }

    // The server program on the phone's root: it adds its certificate to the root's trust anchors
    // and writes its URL once it listens. faults: its "--fault" values.
    void startServer() {
        fs::create_directories(phoneRoot / "System/Library/Kestros");
        fs::create_directories(phoneRoot / "var/run");
        const fs::path urlFile = phoneRoot / "var/run/ace-server.url";
        std::vector<std::string> args = {ACE_SERVER_BINARY, "--root", phoneRoot.string(), "--url-file", urlFile.string()};
        for (const auto& f : serverFaults) {
            args.push_back("--fault");
            args.push_back(f);
        }
        args.insert(args.end(), serverOptions.begin(), serverOptions.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&serverPid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        std::string url;
        for (int i = 0; i < 400 && url.empty(); ++i) {
            std::ifstream(urlFile) >> url;
            if (url.empty()) std::this_thread::sleep_for(50ms);
        }
        const auto at = url.find("localhost:");
        ASSERT_NE(at, std::string::npos) << "the server did not say where it listens";
        serverPort = static_cast<uint16_t>(std::stoi(url.substr(at + 10)));
    }
    // What the server was sent: one dictionary per request header ("event" "request", with
    // "headers") or item ("event" "object" with "class", ...), in order.
    std::vector<Value> serverSaw() const {
        std::ifstream in(phoneRoot / "var/log/ace-server.jsonl");
        std::vector<Value> out;
        for (std::string line; std::getline(in, line);) {
            auto v = kestros::plist::decodeJson(line);
            if (v && v->isDictionary()) out.push_back(*v);  // a line being written is not yet whole
        }
        return out;
    }
    bool waitForServer(const std::function<bool(const std::vector<Value>&)>& seen, std::chrono::milliseconds limit = 20s) const {
        for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
            if (seen(serverSaw())) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // The request headers that came through the phone (they carry its fields).
    static std::vector<Value> relayedRequests(const std::vector<Value>& saw) {
        std::vector<Value> out;
        for (const auto& v : saw)
            if (v.getString("event") == "request" && header(v, "X-Companion-Type")) out.push_back(v);
        return out;
    }
    static bool sawObject(const std::vector<Value>& saw, const std::string& className) {
        for (const auto& v : saw)
            if (v.getString("event") == "object" && v.getString("class") == className) return true;
        return false;
    }
    static std::optional<std::string> header(const Value& request, const std::string& name) {
        const auto headers = request.getDictionary("headers");
        if (!headers) return std::nullopt;
        for (const auto& [k, v] : headers->entries())
            if (strcasecmp(k.c_str(), name.c_str()) == 0 && v.isString()) return v.stringValue();
        return std::nullopt;
    }

    // Waits (bounded) until the phone's daemon is on this test's hub.
    bool phoneJoined() const {
        for (int i = 0; i < 400; ++i) {
            const auto record = hub->fabric()->record(kPhoneDeviceID);
            if (record && record->uniqueID == kPhoneDeviceID) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // The server, then the phone, then the wrist, each up.
    void startBoth() {
        startServer();
        if (HasFatalFailure()) return;
        prepare(phoneRoot, true);
        prepare(root(), false);
        startLauncher(phoneRoot);
        ASSERT_TRUE(waitForLog(phoneRoot, "Starting Velora Connection Proxy")) << logs();
        // The phone logs its proxy's start before it joins the hub (the proxy's service joins it):
        // a wrist that asked before the phone came would find no phone to relay through. Joined
        // first, the phone is in the device list the wrist's own join is answered with.
        ASSERT_TRUE(phoneJoined()) << logs();
        startLauncher(root());
        ASSERT_TRUE(waitForLog(root(), "velorad finished post launch setup")) << logs();
    }
    // Asks the wrist's assistant for a text request, as a client on the wrist.
    void startTextRequest() {
        client = kestros::qpc::ObjectConnection::toService(kestros::af::kAssistantClientServiceName);
        client->setRemoteObjectInterface(kestros::af::AFClientServiceQPCInterface());
        client->setExportedInterface(kestros::af::AFClientServiceDelegateQPCInterface());
        client->setExportedObject<kestros::af::AFClientServiceDelegate>(delegate);
        client->resume();
        kestros::af::AFRequestInfo info;
        info.text = "how long is the ferry to Quillan Point";
        client->remoteObjectProxy<kestros::af::AFClientService>().call<&kestros::af::AFClientService::startRequestWithInfo>(
            kestros::af::AFRequestInfoToPlist(info));
    }
    void waitForTheRequestToEnd() {
        for (int i = 0; i < 400 && delegate->finished == 0 && delegate->failed == 0; ++i) std::this_thread::sleep_for(50ms);
    }

    struct Delegate : kestros::af::AFClientServiceDelegate {
        void requestDidFinish() override { ++finished; }
        void requestDidFailWithError(kestros::af::AFPlist, std::string) override { ++failed; }
        std::atomic<int> finished{0};
        std::atomic<int> failed{0};
    };

    std::string hubName;
    std::unique_ptr<kl::FabricHub> hub;
    fs::path phoneRoot;
    std::vector<pid_t> launchers;
    pid_t serverPid = -1;
    uint16_t serverPort = 0;
    std::vector<std::string> serverFaults;
    std::vector<std::string> serverOptions;  // more of the server program's arguments
    std::optional<std::pair<std::string, std::string>> wristServerOverride;  // URL, trusted domain
    std::optional<std::string> phoneAssistantId;
    std::optional<std::string> phoneSpeechId;
    kl::EndpointPtr third;
    kestros::qpc::ObjectConnection::Ptr client;
    kestros::qpc::ObjectConnection::Ptr phoneClient;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
};

TEST_F(TwoDevicesProcessTest, TheWristsTextRequestGoesThroughThePhonesRelayAndTheAnswerReachesTheWristsClient) {
    startBoth();
    startTextRequest();

    // The server sees the wrist's request over the phone: the phone's fields on the wrist's
    // stream, and the wrist's own fields naming the phone it is linked to.
    ASSERT_TRUE(waitForServer([](const auto& saw) { return sawObject(saw, "StartRequest"); })) << logs();
    const auto requests = relayedRequests(serverSaw());
    ASSERT_FALSE(requests.empty()) << logs();
    for (const auto& r : requests) {
        EXPECT_EQ(header(r, "X-Companion-Type"), kPhoneProductType);
        EXPECT_EQ(header(r, "X-Companion-Build"), kPhoneBuild);
        EXPECT_EQ(header(r, "X-Linked-Velora-Type"), kPhoneProductType);
        EXPECT_EQ(header(r, "X-Linked-Velora-Version"), kPhoneBuild);
    }
    EXPECT_NE(log(root()).find("Using Peer Stream Provider"), std::string::npos) << logs();
    // The server's answer comes back the same way to the wrist's client.
    waitForTheRequestToEnd();
    EXPECT_EQ(delegate->finished, 1) << logs();
    EXPECT_EQ(delegate->failed, 0);
}

TEST_F(TwoDevicesProcessTest, ADropBeforeTheServersFirstByteIsReplayedOnceAndTheWristGetsItsAnswer) {
    // The phone's first connection (the one it prepares when the wrist comes) is reset right
    // after the request header, before the server sends a byte.
    serverFaults = {"1:drop-before-reply=0"};
    startBoth();
    startTextRequest();
    ASSERT_TRUE(waitForServer([](const auto& saw) { return relayedRequests(saw).size() >= 2 && sawObject(saw, "StartRequest"); }))
        << logs();
    waitForTheRequestToEnd();
    EXPECT_EQ(delegate->finished, 1) << logs();
    const std::string phone = log(phoneRoot);
    size_t fallBacks = 0;
    for (auto at = phone.find("Falling back"); at != std::string::npos; at = phone.find("Falling back", at + 1)) ++fallBacks;
    EXPECT_EQ(fallBacks, 1u) << logs();
    // The replay is the same request on a later connection, once; the wrist's stream was kept.
    const auto requests = relayedRequests(serverSaw());
    ASSERT_EQ(requests.size(), 2u) << logs();
    EXPECT_GT(requests[1].getInt("connection"), requests[0].getInt("connection"));
    EXPECT_EQ(header(requests[1], "User-Agent"), header(requests[0], "User-Agent"));
    EXPECT_EQ(phone.find("Bad Peer Header"), std::string::npos);
}

TEST_F(TwoDevicesProcessTest, TheServersRequestOriginQuestionOnTheWristGetsThePhonesFixWithinTheSearchAndPushesAreThrottled) {
    // Only the phone has a fix, seeded in its root as the device simulator does.
    fs::create_directories(phoneRoot / "var/db/kestros/location");
    ASSERT_TRUE(kestros::plist::writeFile(
        phoneRoot / "var/db/kestros/location/SimulatedFix.plist",
        Value::dictionary({{"Latitude", 46.9481}, {"Longitude", 7.4474}, {"HorizontalAccuracy", 30.0}}),
        kestros::plist::Format::Xml));
    serverOptions = {"--request-origin", "Kilometer"};
    startBoth();
    startTextRequest();
    auto origin = [](const std::vector<Value>& saw) -> std::optional<Value> {
        for (const auto& v : saw)
            if (v.getString("event") == "object" && v.getString("class") == "SetRequestOrigin") return v;
        return std::nullopt;
    };
    ASSERT_TRUE(waitForServer([](const auto& saw) { return sawObject(saw, "StartRequest"); })) << logs();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitForServer([&](const auto& saw) { return origin(saw).has_value(); })) << logs();
    const auto took = std::chrono::steady_clock::now() - asked;
    const auto answer = *origin(serverSaw());
    EXPECT_DOUBLE_EQ(answer.getDouble("latitude").value_or(0), 46.9481) << logs();
    EXPECT_DOUBLE_EQ(answer.getDouble("longitude").value_or(0), 7.4474);
    EXPECT_DOUBLE_EQ(answer.getDouble("horizontalAccuracy").value_or(0), 30.0);
    EXPECT_LT(took, 2s) << "the phone answered from its fix, not at its search's end\n" << logs();
    // The wrist holds the phone's fix, pushed when it woke the phone or asked for.
    const std::string wrist = log(root());
    EXPECT_TRUE(wrist.find("didReceiveUnsolicitedLocation:] <+46.94810000,+7.44740000>") != std::string::npos ||
                wrist.find("Received location from peer") != std::string::npos)
        << logs();
    waitForTheRequestToEnd();
    EXPECT_EQ(delegate->finished, 1) << logs();

    // The wrist's daemon starts again and wakes the phone again, soon after: the phone sends
    // its location unasked once in 10 s.
    auto count = [](const std::string& in, const std::string& line) {
        size_t n = 0;
        for (auto at = in.find(line); at != std::string::npos; at = in.find(line, at + 1)) ++n;
        return n;
    };
    const char* kWake = "-[VLDPeerLocationRemote updateLocationForPeer]";
    const auto firstWake = std::chrono::steady_clock::now();
    ASSERT_EQ(count(log(phoneRoot), kWake), 1u) << logs();
    client->invalidate();
    client.reset();
    const pid_t wristLauncher = launchers.back();
    ::kill(wristLauncher, SIGTERM);
    int st = 0;
    bool gone = false;
    for (int i = 0; i < 600 && !gone; ++i) {
        gone = ::waitpid(wristLauncher, &st, WNOHANG) == wristLauncher;
        if (!gone) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(gone) << "the wrist's launcher did not stop\n" << logs();  // teardown ends it
    launchers.pop_back();
    const size_t started = count(log(root()), "velorad finished post launch setup");
    startLauncher(root());
    for (int i = 0; i < 400 && count(log(root()), "velorad finished post launch setup") == started; ++i)
        std::this_thread::sleep_for(50ms);
    delegate->finished = 0;
    startTextRequest();
    for (int i = 0; i < 400 && count(log(phoneRoot), kWake) < 2; ++i) std::this_thread::sleep_for(50ms);
    const auto secondWake = std::chrono::steady_clock::now();
    waitForTheRequestToEnd();
    const std::string phone = log(phoneRoot);
    const size_t wakes = count(phone, kWake);
    ASSERT_GE(wakes, 2u) << logs();
    if (secondWake - firstWake < 9s) {
        // The phone logs the throttle as it handles the wake: give that line its moment.
        const char* kThrottled = "Ignoring unsolicited peer location request due to throttle";
        for (int i = 0; i < 200 && count(log(phoneRoot), kThrottled) < wakes - 1; ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(count(log(phoneRoot), kThrottled), wakes - 1) << logs();
    }
    // The started wrist holds no fix of the phone's yet: it asks, and the answer is the phone's.
    const std::string restarted = log(root()).substr(log(root()).rfind("velorad finished post launch setup"));
    EXPECT_NE(restarted.find("Asking for location from peer"), std::string::npos) << logs();
    EXPECT_NE(restarted.find("Received location from peer: <+46.94810000,+7.44740000>"), std::string::npos) << logs();
    ASSERT_TRUE(waitForServer([](const auto& saw) {
        size_t n = 0;
        for (const auto& v : saw)
            if (v.getString("class") == "SetRequestOrigin" && v.getDouble("latitude") == 46.9481) ++n;
        return n >= 2;
    })) << logs();
}

TEST_F(TwoDevicesProcessTest, AWristNamingAServerThePhoneDoesNotTrustConnectsNothing) {
    // The wrist trusts a server that the phone does not: its stream header names it.
    wristServerOverride = {"https://ace.elsewhere.example", "elsewhere.example"};
    startBoth();
    startTextRequest();
    ASSERT_TRUE(waitForLog(phoneRoot, "Bad Peer Header")) << logs();
    waitForTheRequestToEnd();
    // Nothing of the wrist's reached any server through the phone.
    EXPECT_TRUE(relayedRequests(serverSaw()).empty()) << logs();
    EXPECT_EQ(delegate->finished, 0) << logs();
}

TEST_F(TwoDevicesProcessTest, ThePhonesPushedSharedRecordReachesTheWristsAccount) {
    startBoth();
    // A client of the phone's own assistant: its command centre starts, sees the managed
    // settings for the first time and pushes the phone's record to the wrist.
    onRoot(phoneRoot, [&] {
        ASSERT_TRUE(kestros::testing::entitleSelf(
            Value::dictionary({{kestros::af::kAssistantClientEntitlement, Value(true)}})));
        phoneClient = kestros::qpc::ObjectConnection::toService(kestros::af::kAssistantClientServiceName);
    });
    phoneClient->setRemoteObjectInterface(kestros::af::AFClientServiceQPCInterface());
    phoneClient->setExportedInterface(kestros::af::AFClientServiceDelegateQPCInterface());
    phoneClient->setExportedObject<kestros::af::AFClientServiceDelegate>(delegate);
    phoneClient->resume();
    std::promise<void> answered;
    phoneClient->remoteObjectProxy<kestros::af::AFClientService>()
        .call<&kestros::af::AFClientService::requestStateUpdateWithReply>([&](bool, int64_t) { answered.set_value(); });
    ASSERT_EQ(answered.get_future().wait_for(20s), std::future_status::ready) << logs();
    ASSERT_TRUE(waitForLog(phoneRoot, "posting shared data did change notification")) << logs();

    // The wrist saves the phone's host in its account, as the daemon logged it.
    ASSERT_TRUE(waitForLog(root(), "Saving account info")) << logs();
    const std::string out = log(root());
    const std::string marker = "Saving account info ";
    const auto at = out.find(marker);
    const auto account = out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
    std::optional<Value> info;
    for (int i = 0; i < 100; ++i) {
        kestros::af::AFInternalPreferencesSynchronize();
        info = VLDPreferences::sharedPreferences().accountInfoForIdentifier(account);
        if (info && info->getString("Peer Hostname")) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(info && info->getString("Peer Hostname")) << logs();
    EXPECT_EQ(info->getString("Peer Hostname"), serverURL());

    // A change on the phone (device management withdraws activity continuation, announced
    // through the phone's broker) is pushed too: the wrist follows it.
    onRoot(phoneRoot, [] {
        ASSERT_TRUE(kestros::notify::connectToSystemBroker());
        ASSERT_TRUE(kestros::prefs::mdm::setEffectiveBoolValue(kestros::prefs::mdm::kAllowActivityContinuation,
                                                               kestros::prefs::mdm::kBoolNo));
        kestros::notify::setBroker(nullptr);
    });
    ASSERT_TRUE(waitForLog(phoneRoot, "(from YES to NO); posting shared data did change notification")) << logs();
    std::optional<Value> allowed;
    for (int i = 0; i < 200; ++i) {
        kestros::af::AFInternalPreferencesSynchronize();
        allowed = kestros::af::_RIVevodazuvudValueForKey("Peer Activity Continuation Allowed");
        if (allowed && allowed->isBool() && !allowed->boolValue()) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(allowed && allowed->isBool()) << logs();
    EXPECT_FALSE(allowed->boolValue()) << logs();
}

TEST_F(TwoDevicesProcessTest, TheLanguageAndSwitchesSetInThePhonesSettingsReachTheWristWithThePeerIdentifiersAndAThirdDeviceIsIgnored) {
    phoneAssistantId = "PA-31";
    phoneSpeechId = "PS-32";
    startBoth();

    // A third device of the account pushes a record of its own to the wrist first.
    auto t = kl::Endpoint::attach(kl::DeviceRecord{"TABLET-1", "Tablet", "Tablet5,1", "acct", false}, hub->fabric());
    ASSERT_TRUE(t);
    third = *t;
    {
        auto forged = std::make_shared<_VLDPBDeviceSetDataRequest>();
        VLDSharedData d;
        d.veloraEnabled = true;
        d.assistantId = "FORGED";
        d.speechId = "FORGED";
        d.languageCode = "fr-FR";
        d.hostname = "https://ace.elsewhere.example";
        forged->_vld_setData(d);
        auto service = kl::Service::create(VLDDeviceServiceIdentifier, third);
        std::string id;
        std::optional<kestros::Error> error;
        // The wrist's daemon may not have joined the hub yet: until it has, no destination is there.
        bool sent = false;
        for (auto until = std::chrono::steady_clock::now() + 10s; !sent && std::chrono::steady_clock::now() < until;) {
            sent = service->sendProtobuf(kl::Protobuf(forged->data(), 2, false),
                                         {std::string(kl::kDeviceDestinationPrefix) + kWristDeviceID}, 300, {}, &id, &error);
            if (!sent) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(sent) << (error ? error->description() : std::string());
    }
    ASSERT_TRUE(waitForLog(root(), "fromId device:TABLET-1")) << logs();

    // The phone's language is set through its settings service, as its settings app does.
    onRoot(phoneRoot, [&] {
        ASSERT_TRUE(kestros::testing::entitleSelf(
            Value::dictionary({{kestros::af::kAssistantSettingsEntitlement, Value(true)}})));
        phoneClient = kestros::qpc::ObjectConnection::toService(kestros::af::kAssistantSettingsServiceName);
    });
    phoneClient->setRemoteObjectInterface(kestros::af::AFSettingsServiceQPCInterface());
    phoneClient->resume();
    std::promise<void> set;
    phoneClient->remoteObjectProxy<kestros::af::AFSettingsService>().call<&kestros::af::AFSettingsService::setLanguage>(
        Value("de-CH"), [&] { set.set_value(); });
    ASSERT_EQ(set.get_future().wait_for(20s), std::future_status::ready) << logs();

    // The wrist follows: its language, and its account holds the phone's identifiers and host.
    std::optional<std::string> language;
    for (int i = 0; i < 400 && language != "de-CH"; ++i) {
        std::this_thread::sleep_for(50ms);
        kestros::af::AFBackedUpPreferencesSynchronize();
        kestros::af::AFInternalPreferencesSynchronize();
        language = kestros::af::RIVevodazuvud::sharedPreferences().languageCode();
    }
    EXPECT_EQ(language, "de-CH") << logs();
    std::optional<Value> info;
    for (int i = 0; i < 200; ++i) {
        kestros::af::AFInternalPreferencesSynchronize();
        const std::string id = VLDAccount::activeAccount()->identifier();
        if (!id.empty()) info = VLDPreferences::sharedPreferences().accountInfoForIdentifier(id);
        if (info && info->getString("Peer Assistant Identifier") == "PA-31") break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(info) << logs();
    EXPECT_EQ(info->getString("Peer Assistant Identifier"), "PA-31") << logs();
    EXPECT_EQ(info->getString("Peer Speech Identifier"), "PS-32");
    EXPECT_EQ(info->getString("Peer Hostname"), serverURL());
    EXPECT_EQ(log(root()).find("FORGED"), std::string::npos) << logs();

    // A switch set in the phone's settings follows the same way.
    kestros::af::AFBackedUpPreferencesSynchronize();
    const bool dictation = kestros::af::RIVevodazuvud::sharedPreferences().dictationIsEnabled();
    phoneClient->remoteObjectProxy<kestros::af::AFSettingsService>().call<&kestros::af::AFSettingsService::setDictationEnabled>(
        !dictation);
    bool followed = false;
    for (int i = 0; i < 400 && !followed; ++i) {
        std::this_thread::sleep_for(50ms);
        kestros::af::AFBackedUpPreferencesSynchronize();
        kestros::af::AFInternalPreferencesSynchronize();
        followed = kestros::af::RIVevodazuvud::sharedPreferences().dictationIsEnabled() == !dictation;
    }
    EXPECT_TRUE(followed) << logs();
}

}  // namespace
