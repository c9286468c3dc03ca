// Relay calling provisioned between two real daemons: a phone's under the launcher on this device
// root, its entitlement client pointed at a scripted carrier server on loopback, and a wrist
// device's on a root of its own, both joined by the paired-phone fabric hub. The phone asks the
// carrier for the account; the wrist device ends with its relay service on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "kestros/base/UUID.h"
#include "kestros/lks/Fabric.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/EntitlementServer.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

using kestros::plist::Value;
using kestros::testing::EntitlementServer;
namespace fs = std::filesystem;
constexpr auto kWait = std::chrono::seconds(20);
constexpr const char* kLabel = "com.quillon.telvane";

// What a device root needs for a daemon whose lines the test reads: global logs on, an internal
// build, the device's kind, and its place on the hub.
void prepareRoot(const fs::path& root, bool wrist, const std::string& hub) {
    fs::create_directories(root / "Library/Preferences");
    // The phone's relay switch starts on, as the device property a carrier build sets.
    std::ofstream(root / "Library/Preferences/qrmdata")
        << "QRMLog::fWriteGlobalLogs=1\n" << (wrist ? "" : "EnableDrumvelByDefault=1\n");
    if (!wrist) {
        // A phone without a SIM model: its number comes from the simulation domain.
        fs::create_directories(root / "var/wireless/Library/Preferences");
        ASSERT_TRUE(kestros::plist::writeFile(root / "var/wireless/Library/Preferences/com.quillon.telvane.simulation.plist",
                                              Value::dictionary({{"PhoneNumber", "+15550104477"}, {"IMSPrivateIdentity", "310150123456789@ims.example"}}),
                                              kestros::plist::Format::Xml));
    }
    fs::create_directories(root / "System/Library/Kestros");
    const Value info = wrist ? Value::dictionary({{"InternalBuild", true},
                                                  {"DeviceClass", "Watch"},
                                                  {"HasBaseband", false},
                                                  {"ProductType", "Watch2,4"}})
                             : Value::dictionary({{"InternalBuild", true},
                                                  {"DeviceClass", "Phone"},
                                                  {"HasBaseband", true},
                                                  {"ProductType", "Phone14,2"}});
    ASSERT_TRUE(kestros::plist::writeFile(root / "System/Library/Kestros/DeviceInfo.plist", info,
                                          kestros::plist::Format::Xml));
    ASSERT_TRUE(kestros::plist::writeFile(root / "Library/Preferences/com.quillon.kestros.lks.plist",
                                          Value::dictionary({{"DeviceName", wrist ? "Watch" : "Phone"},
                                                             {"ModelIdentifier", wrist ? "Watch2,4" : "Phone14,2"},
                                                             {"Account", "acct"},
                                                             {"IsDefaultPairedDevice", true},
                                                             {"Fabric", hub}}),
                                          kestros::plist::Format::Xml));
}

std::string globalLog(const fs::path& root) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / "var/wireless/Library/Logs", ec)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        text.append(std::istreambuf_iterator<char>(in), {});
    }
    return text;
}

// The carrier: relay calling and Wi-Fi calling allowed, tokens for the account, two credential
// sets, and every set-provisioning accepted.
EntitlementServer::Reply carrierAnswer(const EntitlementServer& server, const EntitlementServer::Request& request) {
    auto body = nlohmann::json::parse(request.body.begin(), request.body.end(), nullptr, false);
    if (!body.is_array()) return server.protocolReply(request);
    auto defaults = nlohmann::json::parse(server.protocolReply(request).body, nullptr, false);
    nlohmann::json answers = nlohmann::json::array();
    for (const auto& e : body) {
        const std::string action = e.value("action-name", "");
        nlohmann::json a = {{"response-id", e.value("request-id", nlohmann::json())}, {"status", 6000}};
        if (action == "getEntitlement") {
            nlohmann::json entries = nlohmann::json::array();
            for (const auto& n : e.value("entitlement-names", nlohmann::json::array()))
                entries.push_back({{"entitlement-name", n}, {"entitlement-status", 6100}});
            a["response"] = entries;
        } else if (action == "getProvisioning") {
            a["provisioning-elements"] = nlohmann::json::array(
                {{{"name", "NimbrelVoWiFi"},
                  {"status", 6100},
                  {"data", nlohmann::json::array({{{"sip-username", "relay-user-0@ims.example"}, {"sip-password", "RELAYPASS0"}},
                                                  {{"sip-username", "relay-user-1@ims.example"}, {"sip-password", "RELAYPASS1"}}})}}});
        } else if (action == "getPhoneServicesAccountStatus") {
            a["address-status"] = 1;
            a["tc-status"] = 1;
            a["provisioning-status"] = 1;
        } else if (action == "getAuthentication") {
            a["token"] = "RELAYTOKEN";
            a["service-tokens"] = nlohmann::json::array({"RELAYSERVICETOKEN"});
            a["subscriber-ids"] = nlohmann::json::array({"310150123456789"});
        } else if (action == "setProvisioning") {
            a["provisioning-response"] = nlohmann::json::array({{{"name", "NimbrelVoWiFi"}, {"status", 6100}}});
        } else if (defaults.is_array()) {
            for (const auto& d : defaults)
                if (d.value("response-id", nlohmann::json()) == e.value("request-id", nlohmann::json())) a = d;
        }
        answers.push_back(a);
    }
    EntitlementServer::Reply r;
    r.body = answers.dump();
    r.headers = {{"Content-Type", "application/json"}};
    return r;
}

class RelayProvisioningProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        hubName = "relay-prov-" + kestros::UUID::createString();
        auto h = kestros::lks::FabricHub::listen(hubName);
        ASSERT_TRUE(h) << h.error().description();
        hub = std::move(*h);
        prepareRoot(root(), false, hubName);
        wristRoot = root() / "wrist-device";
        prepareRoot(wristRoot, true, hubName);

        server = std::make_unique<EntitlementServer>(
            EntitlementServer::Options{kestros::root::path("/System/Library/Kestros/TrustAnchors.pem").string(), 0});
        ASSERT_TRUE(server->ok());
        server->setScript([this](const EntitlementServer::Request& r) { return carrierAnswer(*server, r); });
        const auto prefs = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
        fs::create_directories(prefs.parent_path());
        const Value settings = Value::dictionary(
            {{"ServerAddress", Value(server->url())},
             {"ProtocolVersion", Value(std::string("1"))},
             {"SupportedEntitlements", Value::integer(int64_t(0xC0 | (1 << 8)))}});
        ASSERT_TRUE(kestros::plist::writeFile(prefs, Value::dictionary({{"CarrierEntitlements", settings}}),
                                              kestros::plist::Format::Xml));
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("Telvane/jobs/com.quillon.telvane.plist", TELVANE_BINARY);
        ASSERT_TRUE(job);
        ASSERT_TRUE(harness.install(*job));
    }
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "--- the phone's log ---\n" << globalLog(root()) << "\n--- the wrist device's log ---\n"
                      << globalLog(wristRoot) << "\n";
        }
        if (wristPid > 0) {
            ::kill(wristPid, SIGTERM);
            ::waitpid(wristPid, nullptr, 0);
        }
        harness.stop(kLabel);
        server.reset();
        if (hub) hub->stop();
        hub.reset();
        ThreadedDeviceTest::TearDown();
    }
    // The wrist device's daemon, a child on its own root (its output goes to a file there).
    void startWrist() {
        const std::string env = "KESTROS_ROOT=" + wristRoot.string();
        const std::string out = (wristRoot / "daemon.out").string();
        wristPid = ::fork();
        if (wristPid == 0) {
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, STDOUT_FILENO);
                ::dup2(fd, STDERR_FILENO);
            }
            ::putenv(const_cast<char*>(env.c_str()));
            char* argv[] = {const_cast<char*>(TELVANE_BINARY), nullptr};
            ::execv(argv[0], argv);
            ::_exit(127);
        }
    }
    template <class F>
    bool waitUntil(F f) {
        auto until = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < until) {
            if (f()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // waits on other processes
        }
        return f();
    }
    bool logged(const fs::path& where, const std::string& text) {
        return waitUntil([&] { return globalLog(where).find(text) != std::string::npos; });
    }

    std::string hubName;
    std::unique_ptr<kestros::lks::FabricHub> hub;
    fs::path wristRoot;
    std::unique_ptr<EntitlementServer> server;
    kestros::testing::ProcessHarness harness;
    pid_t wristPid = -1;
};

// Both daemons take their kind from their device (a phone with a baseband is the primary, which
// it was not before), the phone's entitlement client asks the carrier for relay calling and its
// relay control takes the answer, and with the simulated number and identity the phone sets the
// account up as far as the carrier's credential sets.
TEST_F(RelayProvisioningProcessTest, BothDaemonsStartInTheirKindAndThePhoneTakesTheCarriersRelayAnswer) {
    ASSERT_TRUE(harness.start());
    startWrist();
    ASSERT_GT(wristPid, 0);
    ASSERT_TRUE(logged(root(), "Phone services made, primary kind"));
    ASSERT_TRUE(logged(wristRoot, "Phone services made, secondary kind"));
    auto asked = [&](const std::string& name) {
        for (const auto& r : server->requests()) {
            auto body = nlohmann::json::parse(r.body.begin(), r.body.end(), nullptr, false);
            if (!body.is_array()) continue;
            for (const auto& e : body)
                for (const auto& n : e.value("entitlement-names", nlohmann::json::array()))
                    if (n == name) return true;
        }
        return false;
    };
    EXPECT_TRUE(waitUntil([&] { return asked("NimbrelVoWiFi"); })) << "the phone asked the carrier for relay calling";
    EXPECT_TRUE(logged(root(), "ps.dvp:handleEntitlementUpdate: Drumvel entitlement is changing from Unknown to Allowed"));
    EXPECT_TRUE(logged(root(), "serviceAllowed:true"));
    // The simulated number gives the account (once: the start and the event agree on its form), the
    // device property turns the switch on, and the carrier's account status makes the account good;
    // the phone then fetches the credential sets. Only the number's tail reaches the log.
    EXPECT_TRUE(logged(root(), "Simulated phone number ending in 77"));
    EXPECT_TRUE(logged(root(), "ps.dvm: phone number is set, account id: #"));
    EXPECT_TRUE(logged(root(), "switchIsON:true, Nimbrel:signed-in accountState:Good"));
    EXPECT_TRUE(logged(root(), "got 2 set(s) of IMS credentials for secondary devices"));
    EXPECT_EQ(globalLog(root()).find("RE-PROVISIONED"), std::string::npos);
    EXPECT_EQ(globalLog(root()).find("15550104477"), std::string::npos);
    EXPECT_EQ(globalLog(root()).find("accountId:missing"), std::string::npos);
    // The account is made only with the carrier's authentication answer, which the phone's
    // entitlement client does not ask for yet: the wrist device stays off.
    EXPECT_TRUE(logged(root(), "tryCreateDrumvelAccount: called while Authentication response is not present"));
    EXPECT_EQ(globalLog(wristRoot).find("DRUMVEL ON"), std::string::npos);
    // Neither daemon writes the carrier's credentials into a log.
    for (const char* secret : {"RELAYPASS0", "RELAYPASS1", "relay-user-0", "310150123456789@ims"}) {
        EXPECT_EQ(globalLog(root()).find(secret), std::string::npos) << secret;
        EXPECT_EQ(globalLog(wristRoot).find(secret), std::string::npos) << secret;
    }
}

}  // namespace
