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

#include <gtest/gtest.h>

#include "kestros/base/UUID.h"
#include "kestros/lks/Fabric.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/AceServer.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/net/StreamTask.h"
#include "kestros/root/Root.h"
#include "kestros/af/AFPreferences.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Connection/VLDPeerStreamProvider.h"
#include "velorad/Connection/VLDSharedPeerStreamConnection.h"
#include "velorad/Peer/VLDPBDeviceMessages.h"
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

}  // namespace
