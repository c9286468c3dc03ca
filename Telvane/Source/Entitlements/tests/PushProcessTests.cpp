// The daemon under the launcher with a push topic in the carrier settings: `kestrosctl push send`,
// run as its own process, reaches the daemon's push connection through the device root's broker.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "kestros/net/PushConnection.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/EntitlementServer.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/testing/RecordingClient.h"

namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;

constexpr const char* kLabel = "com.quillon.telvane";
constexpr auto kWait = 20s;
namespace q = kestros::qpc;

// A client of the daemon that hears the entitlement results (event 136).
class ResultsClient : public kestros::testing::RecordingClient {
public:
    ResultsClient() : RecordingClient("com.quillon.telvane.qpc", kWait) {
        q::qpc_object_t m = request("kRegisterNotification");
        q::qpc_dictionary_set_int64(m, "kEvent", 136);
        send(m);
    }
    // Bounded wait until the daemon holds the server's answer: either it already does when asked
    // (the registration is handled before the question), or the event comes later.
    bool waitForResults() {
        q::qpc_object_t reply = sendSync(request("kCarrierEntitlementsGetEntitlements"));
        if (q::qpc_object_t results = q::qpc_dictionary_get_value(reply, "kCarrierEntitlementResults")) {
            const char* vowifi = q::qpc_dictionary_get_string(results, "kFNKCarrierEntitlementKeyVoWiFi");
            if (vowifi && std::string(vowifi) == "kFNKCarrierEntitlementResultAllowed") return true;
        }
        return waitForEvent(136, "kFNKCarrierEntitlementKeyVoWiFi") != nullptr;
    }
};

class PushProcessTest : public kestros::testing::ThreadedDeviceTest {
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
    std::string kestrosctl(const std::string& arguments) const {
        return std::string(KESTROSCTL_BINARY) + " --root '" + kestros::root::path("/").string() + "' " + arguments;
    }
    // The logs under the root: the daemon's info lines do not reach the launcher's captured output.
    static std::string daemonLog() {
        std::string all;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(kestros::root::path("/var/log"), ec)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path());
            all += "== " + entry.path().string() + "\n" + std::string(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }
    std::string requestsSeen() const {
        std::string out;
        for (const auto& r : server_->requests()) out += std::string(r.body.begin(), r.body.end()) + "\n";
        return out;
    }
    int pushSend(const std::string& json) { return std::system(kestrosctl("push send carrier.entitlements '" + json + "'").c_str()); }
    // Bounded wait until the daemon's push connection has the topic enabled, read from outside as
    // any other process would. A change posted between the read and the wait is caught by the
    // next read, one short wait later.
    bool waitForTopicEnabled(const std::string& topic) {
        const std::string name = kestros::net::pushTopicStateName(kestros::net::kPushEnvironmentProduction, topic);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            const int pid = harness_.pid(kLabel);
            std::string out;
            if (FILE* p = ::popen(kestrosctl("notify get-state " + name).c_str(), "r")) {
                char buffer[64];
                while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
                ::pclose(p);
            }
            if (pid > 0 && out == std::to_string(pid) + "\n") return true;
            (void)std::system(kestrosctl("notify wait " + name + " --timeout 1 2>/dev/null").c_str());
        }
        return false;
    }
    kestros::testing::ProcessHarness harness_;
    std::unique_ptr<kestros::testing::EntitlementServer> server_;
};

TEST_F(PushProcessTest, EntitlementUpdateReachesTheServerAndAMalformedOneDoesNot) {
    ASSERT_TRUE(harness_.start().ok());
    ResultsClient client;
    ASSERT_TRUE(server_->waitForRequests(1, kWait)) << harness_.output(kLabel);
    // The daemon's info lines stay in its own log, so only the server sees the effect here (the
    // log lines are checked in process). A push sent before the topic is enabled is not
    // delivered, and a check asked while the first query is still in flight adds nothing to it:
    // both are waited for.
    ASSERT_TRUE(waitForTopicEnabled("carrier.entitlements")) << daemonLog();
    ASSERT_TRUE(client.waitForResults()) << daemonLog();

    // The malformed one goes first: when the good one's request arrives, the first was handled.
    ASSERT_EQ(pushSend(R"({"entitlement-update":{"trigger-actions":[]}})"), 0);
    ASSERT_EQ(pushSend(R"({"entitlement-update":{"trigger-actions":["entitlements-changed"],)"
                       R"("timestamp":"2026-12-27T10:00:00GMT"}})"),
              0);
    ASSERT_TRUE(server_->waitForRequests(2, kWait)) << requestsSeen() << daemonLog();
    const auto requests = server_->requests();
    auto body = nlohmann::json::parse(requests[1].body.begin(), requests[1].body.end(), nullptr, false);
    ASSERT_TRUE(body.is_array());
    EXPECT_EQ(body[0]["action-name"], "getEntitlement");
    // Bounded wait for a request that must not come.
    EXPECT_FALSE(server_->waitForRequests(3, 2s));
}

}  // namespace
