// The entitlement client as other programs see it: the real daemon under the launcher, the
// entitlement server on loopback, a carrier whose settings name that server. At start the daemon
// posts one gzip JSON query; a client with "spi" reads the answered statuses and hears event
// 136; after a restart without the server the same request answers the cached statuses; the
// keychain file holds no token in clear; a client without "spi" gets no user token.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <nlohmann/json.hpp>

#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/EntitlementServer.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/testing/RecordingClient.h"

namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;
namespace q = kestros::qpc;

constexpr const char* kLabel = "com.quillon.telvane";
constexpr auto kWait = 20s;

struct Client : kestros::testing::RecordingClient {
    Client() : RecordingClient("com.quillon.telvane.qpc", kWait) {}
};

std::optional<Value> resultsOf(const q::qpc_object_t& reply) {
    q::qpc_object_t results = q::qpc_dictionary_get_value(reply, "kCarrierEntitlementResults");
    if (!results) return std::nullopt;
    auto v = q::toPlist(results);
    return v.ok() ? std::optional<Value>(*v) : std::nullopt;
}

class EntitlementsProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        ASSERT_TRUE(kestros::testing::entitleSelf(
                        Value::dictionary({{"com.quillon.Telvane.fine-grained", Value::array({Value(std::string("spi"))})}}))
                        .ok());
        server_ = std::make_unique<kestros::testing::EntitlementServer>(kestros::testing::EntitlementServer::Options{
            kestros::root::path("/System/Library/Kestros/TrustAnchors.pem").string(), 0});
        ASSERT_TRUE(server_->ok());
        server_->setEntitlementStatus("VoWiFi", 6100);
        server_->setEntitlementStatus("VoLTE", 6101);
        server_->setTokens(std::string("c2VjcmV0LXVzZXItdG9rZW4tMTIz"), std::string("YXBwLXRva2VuLXNlY3JldA=="));
        const auto prefs = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
        std::filesystem::create_directories(prefs.parent_path());
        const Value settings = Value::dictionary({{"ServerAddress", Value(server_->url())},
                                                  {"ProtocolVersion", Value(std::string("1"))},
                                                  {"SupportedEntitlements", Value::integer(int64_t(0xC0))}});
        ASSERT_TRUE(kestros::plist::writeFile(prefs, Value::dictionary({{"CarrierEntitlements", settings}}),
                                              kestros::plist::Format::Xml)
                        .ok());
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("Telvane/jobs/com.quillon.telvane.plist", TELVANE_BINARY);
        ASSERT_TRUE(job.ok());
        ASSERT_TRUE(harness_.install(*job).ok());
    }
    void TearDown() override {
        harness_.stop(kLabel);
        server_.reset();
        ThreadedDeviceTest::TearDown();
    }
    kestros::testing::ProcessHarness harness_;
    std::unique_ptr<kestros::testing::EntitlementServer> server_;
};

TEST_F(EntitlementsProcessTest, QueriesAtStartAnswersClientsAndKeepsResultsAcrossARestart) {
    // The daemon asks at once; the answer is held (bounded) until the client listens, so a slow
    // client cannot miss the event that the answer causes.
    auto listening = std::make_shared<std::atomic<bool>>(false);
    server_->setScript([server = server_.get(), listening](const kestros::testing::EntitlementServer::Request& r) {
        const auto until = std::chrono::steady_clock::now() + kWait;
        while (!*listening && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        return server->protocolReply(r);
    });
    ASSERT_TRUE(harness_.start().ok());
    {
        Client client;
        client.registerFor(136);
        *listening = true;
        ASSERT_TRUE(server_->waitForRequests(1, kWait)) << harness_.output(kLabel);
        auto requests = server_->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_TRUE(requests[0].bodyWasGzip);
        EXPECT_EQ(requests[0].header("x-protocol-version"), "1");
        auto body = nlohmann::json::parse(requests[0].body.begin(), requests[0].body.end(), nullptr, false);
        ASSERT_TRUE(body.is_array());
        EXPECT_EQ(body[0]["action-name"], "getEntitlement");

        q::qpc_object_t event = client.waitForEvent(136, "kFNKCarrierEntitlementKeyVoWiFi");
        ASSERT_TRUE(event) << harness_.output(kLabel);
        auto payload = q::toPlist(q::qpc_dictionary_get_value(event, "kNotificationDict"));
        ASSERT_TRUE(payload.ok());
        EXPECT_EQ(payload->getString("kFNKCarrierEntitlementKeyVoWiFi"), "kFNKCarrierEntitlementResultAllowed");
        EXPECT_EQ(payload->getString("kFNKCarrierEntitlementKeyLTE"), "kFNKCarrierEntitlementResultForbidden");

        auto results = resultsOf(client.sendSync(Client::request("kCarrierEntitlementsGetEntitlements")));
        ASSERT_TRUE(results);
        EXPECT_EQ(results->getString("kFNKCarrierEntitlementKeyVoWiFi"), "kFNKCarrierEntitlementResultAllowed");
        EXPECT_EQ(results->getString("kFNKCarrierEntitlementKeyLTE"), "kFNKCarrierEntitlementResultForbidden");
    }
    harness_.stop(kLabel);
    server_.reset();  // the server is gone for the second run

    Client client;  // starts the daemon again
    auto results = resultsOf(client.sendSync(Client::request("kCarrierEntitlementsGetEntitlements")));
    ASSERT_TRUE(results) << harness_.output(kLabel);
    EXPECT_EQ(results->getString("kFNKCarrierEntitlementKeyVoWiFi"), "kFNKCarrierEntitlementResultAllowed")
        << *kestros::plist::encodeXml(*results);
    EXPECT_EQ(results->getString("kFNKCarrierEntitlementKeyLTE"), "kFNKCarrierEntitlementResultForbidden");

    std::ifstream in(kestros::root::path("/var/Keychains/keychain.db"), std::ios::binary);
    const std::string keychain((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(keychain.empty());
    for (const char* secret : {"c2VjcmV0LXVzZXItdG9rZW4tMTIz", "secret-user-token-123", "app-token-secret"})
        EXPECT_EQ(keychain.find(secret), std::string::npos) << secret;
}

// The account and signature requests of the running daemon on a device without a SIM model, and
// the refresh that replies once the checks went out.
TEST_F(EntitlementsProcessTest, AccountSignatureAndRefreshRequestsAnswerFromTheDaemon) {
    ASSERT_TRUE(kestros::testing::entitleSelf(
                    Value::dictionary({{"com.quillon.Telvane.fine-grained",
                                        Value::array({Value(std::string("spi")), Value(std::string("public-subscriber-info"))})}}))
                    .ok());
    ASSERT_TRUE(harness_.start().ok());
    Client client;
    client.registerFor(150);
    ASSERT_TRUE(server_->waitForRequests(1, kWait)) << harness_.output(kLabel);

    q::qpc_object_t account = client.sendSync(Client::request("kCarrierGetCurrentAccountInfo"));
    EXPECT_EQ(q::qpc_dictionary_get_int64(account, "kCarrierAccountInfoStatus"), 0);
    EXPECT_FALSE(q::qpc_dictionary_get_value(account, "kCarrierAccountInfoData"));

    q::qpc_object_t signature = client.sendSync(Client::request("kCarrierEntitlementsGetPhoneNumberSignature"));
    EXPECT_FALSE(q::qpc_dictionary_get_value(signature, "kCarrierPhoneNumberSignatureInfo"));

    q::qpc_object_t refresh = client.sendSync(Client::request("kCarrierEntitlementsRefreshUserAuthToken"));
    auto refreshed = q::toPlist(refresh);
    ASSERT_TRUE(refreshed.ok());
    EXPECT_EQ(refreshed->getBool("kCarrierEntitlementsRefreshUserAuthToken"), true) << *kestros::plist::encodeXml(*refreshed);

    // The carrier does not offer account information: event 150 says so.
    q::qpc_object_t query = Client::request("kCarrierQueryAccountInfo");
    q::qpc_dictionary_set_int64(query, "kCarrierAccountInfoQueryTypes", 3);
    client.send(query);
    q::qpc_object_t event = client.waitForEvent(150, "kAccountInfoKeyInformationStatus");
    ASSERT_TRUE(event) << harness_.output(kLabel);
    auto payload = q::toPlist(q::qpc_dictionary_get_value(event, "kNotificationDict"));
    ASSERT_TRUE(payload.ok());
    EXPECT_EQ(payload->getString("kAccountInfoKeyInformationStatus"), "kAccountInfoKeyInformationStatusNotSupported");
}

TEST_F(EntitlementsProcessTest, UserTokenNeedsSpi) {
    ASSERT_TRUE(harness_.start().ok());
    {
        Client spi;
        q::qpc_object_t reply = spi.sendSync(Client::request("kCarrierEntitlementsGetUserAuthToken"));
        EXPECT_EQ(q::qpc_dictionary_get_int64(reply, "kPosixError"), 0);
    }
    // The daemon keeps a process's rights for as long as it runs, so the client without "spi" is
    // another program: kestrosctl, which has no entitlements in this root.
    const std::string command = std::string(KESTROSCTL_BINARY) + " --root '" + kestros::root::path("/").string() +
                                "' send com.quillon.telvane.qpc '{\"kRequest\":\"kCarrierEntitlementsGetUserAuthToken\"}'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0) << out;
    auto reply = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << out;
    EXPECT_EQ(reply.value("kPosixError", 0), 13) << out;
    EXPECT_FALSE(reply.contains("kCarrierEntitlementsGetUserAuthToken")) << out;
}

}  // namespace
