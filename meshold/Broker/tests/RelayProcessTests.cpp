// The relay between real processes: meshold under the launcher fetches its endpoint list from an
// HTTP server on loopback, the list names a relay server on loopback presenting a chain from a
// test authority that the device trusts, and a client process's bytes reach that server as
// records on one channel and come back.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestros/net/LoopbackHttpServer.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/security/TestCertificateAuthority.h"
#include "meshold/Core/tests/MesholdProcessFixture.h"
#include "meshold/Relay/testing/LoopbackRelayServer.h"

extern char** environ;

namespace {

using kestros::plist::Value;
using namespace meshold::testing;
namespace sec = kestros::security;

constexpr const char* kKey = "Wq3rTz8uYb1nMc6v";
constexpr const char* kPrivateSettings = "/var/root/Library/Preferences/com.quillon.meshold.private.plist";

// The endpoint list server, on a thread of its own with its own run loop.
struct ListServer {
    explicit ListServer(uint16_t relayPort) {
        thread = std::thread([this, relayPort] {
            loop = kestros::runloop::RunLoop::current();
            kestros::net::LoopbackHttpServer server([relayPort](const kestros::net::LoopbackHttpServer::Request&) {
                const std::string body = R"({"ttl": 3600, "serial": 1, "endpoints": [{"ipv4": "127.0.0.1", "port": )" +
                                         std::to_string(relayPort) + "}]}";
                kestros::net::LoopbackHttpServer::Response response;
                response.body.assign(body.begin(), body.end());
                return response;
            });
            server.schedule(loop, kestros::runloop::kDefaultMode);
            port = server.port();
            while (!stopping) loop->runInMode(kestros::runloop::kDefaultMode, std::chrono::milliseconds(20), true);
        });
        while (!port) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ListServer() {
        stopping = true;
        loop->stop();
        thread.join();
    }
    std::thread thread;
    kestros::runloop::RunLoopPtr loop;
    std::atomic<uint16_t> port{0};
    std::atomic<bool> stopping{false};
};

// Made before the fixture writes the settings, which name both servers.
struct Servers {
    std::unique_ptr<sec::TestCertificateAuthority> ca;
    std::unique_ptr<LoopbackRelayServer> relay;
    std::unique_ptr<ListServer> list;
};
Servers* gServers = nullptr;

Value settingsForServers() {
    gServers = new Servers();
    auto created = sec::TestCertificateAuthority::create();
    if (created) {
        gServers->ca = std::make_unique<sec::TestCertificateAuthority>(std::move(*created));
        auto leaf = gServers->ca->issue({.dnsNames = {"relay.meshold.quillon.net"},
                                         .organization = "Quenby Relay Guild",
                                         .extendedValidation = true});
        if (leaf) {
            uint8_t key[16];
            std::memcpy(key, kKey, 16);
            gServers->relay = std::make_unique<LoopbackRelayServer>(
                key, LoopbackRelayServer::Options{.chainPem = leaf->certificatePem + gServers->ca->rootPem(),
                                                  .privateKeyPem = leaf->privateKeyPem});
        }
    }
    gServers->list = std::make_unique<ListServer>(gServers->relay ? gServers->relay->port() : 9);
    return Value::dictionary(
        {{"pandrel_url", Value("http://127.0.0.1:" + std::to_string(gServers->list->port.load()) + "/pandrel")}});
}

class RelayProcessTest : public MesholdUnderLauncherTest {
protected:
    RelayProcessTest() : MesholdUnderLauncherTest(settingsForServers()) {}
    ~RelayProcessTest() override {
        delete gServers;
        gServers = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(gServers->relay) << "no test authority or relay server";
        MesholdUnderLauncherTest::SetUp();
        // Read when the relay connects, after the daemon started.
        std::filesystem::path anchors = kestros::root::path("/System/Library/Kestros/TrustAnchors.pem");
        std::filesystem::create_directories(anchors.parent_path());
        std::ofstream(anchors) << gServers->ca->rootPem();
        // The service-hash key is read only from a settings file no one else may read.
        writeSettings(kPrivateSettings, Value::dictionary({{"pipenel_service_hash_key", Value(kKey)}}));
        ASSERT_EQ(::chmod(kestros::root::path(kPrivateSettings).c_str(), 0600), 0);
    }

    // What the client prints; empty when it failed.
    std::string runClient() {
        std::vector<std::string> args = {installedClient(RELAY_ECHO_CLIENT_BINARY)};
        return runOnDeviceRoot(root(), std::move(args));
    }
};

TEST_F(RelayProcessTest, AClientsBytesReachTheRelayOnOneChannelAndTheEchoComesBack) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);
    EXPECT_EQ(runClient(), "echo ahoy from the wrist\n") << harness.output(kDaemon);

    std::string carried;
    std::vector<uint8_t> channels;
    for (const auto& record : gServers->relay->received()) {
        if (record.payload.empty() || record.header.command != ccp_data) continue;
        carried.append(record.payload.begin(), record.payload.end());
        channels.push_back(record.header.channel);
    }
    EXPECT_EQ(carried, "ahoy from the wrist");
    ASSERT_FALSE(channels.empty());
    for (uint8_t c : channels) EXPECT_EQ(int(c), int(channels.front())) << "one channel for the one client";
    EXPECT_GE(gServers->relay->handshakes(), 1);
}

}  // namespace
