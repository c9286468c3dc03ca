// The daemon under the launcher with a push topic in the carrier settings: `kestrosctl push send`,
// run as its own process, reaches the daemon's push connection through the device root's broker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/EntitlementServer.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;

constexpr const char* kLabel = "com.quillon.telvane";
constexpr auto kWait = 20s;

class PushProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        server_ = std::make_unique<kestros::testing::EntitlementServer>(kestros::testing::EntitlementServer::Options{
            kestros::root::path("/System/Library/Kestros/TrustAnchors.pem").string(), 0});
        ASSERT_TRUE(server_->ok());
        server_->setEntitlementStatus("VoWiFi", 6100);
        server_->setEntitlementStatus("VoLTE", 6101);
        const auto prefs = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
        std::filesystem::create_directories(prefs.parent_path());
        const Value settings = Value::dictionary({{"ServerAddress", Value(server_->url())},
                                                  {"ProtocolVersion", Value(std::string("1"))},
                                                  {"SupportedEntitlements", Value::integer(int64_t(0xC0))}});
        const Value push = Value::dictionary({{"Topic", Value(std::string("carrier.entitlements"))}});
        ASSERT_TRUE(kestros::plist::writeFile(prefs, Value::dictionary({{"CarrierEntitlements", settings}, {"PushSettings", push}}),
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
    int pushSend(const std::string& json) {
        const std::string command = std::string(KESTROSCTL_BINARY) + " --root '" + kestros::root::path("/").string() +
                                    "' push send carrier.entitlements '" + json + "'";
        return std::system(command.c_str());
    }
    kestros::testing::ProcessHarness harness_;
    std::unique_ptr<kestros::testing::EntitlementServer> server_;
};

TEST_F(PushProcessTest, EntitlementUpdateReachesTheServerAndAMalformedOneDoesNot) {
    ASSERT_TRUE(harness_.start().ok());
    ASSERT_TRUE(server_->waitForRequests(1, kWait)) << harness_.output(kLabel);
    // The daemon's info lines stay in its own log, so only the server sees the effect here (the
    // log lines are checked in process). The topic is registered while the daemon initialises,
    // before its first request goes out.

    // The malformed one goes first: when the good one's request arrives, the first was handled.
    ASSERT_EQ(pushSend(R"({"entitlement-update":{"trigger-actions":[]}})"), 0);
    ASSERT_EQ(pushSend(R"({"entitlement-update":{"trigger-actions":["entitlements-changed"],)"
                       R"("timestamp":"2026-12-27T10:00:00GMT"}})"),
              0);
    ASSERT_TRUE(server_->waitForRequests(2, kWait)) << harness_.output(kLabel);
    const auto requests = server_->requests();
    auto body = nlohmann::json::parse(requests[1].body.begin(), requests[1].body.end(), nullptr, false);
    ASSERT_TRUE(body.is_array());
    EXPECT_EQ(body[0]["action-name"], "getEntitlement");
    // Bounded wait for a request that must not come.
    EXPECT_FALSE(server_->waitForRequests(3, 2s));
}

}  // namespace
