// Relay calling provisioned between two real daemons: a phone's under the launcher on this device
// root, its entitlement client pointed at a scripted carrier server on loopback, and a wrist
// device's on a root of its own, both joined by the paired-phone fabric hub. The phone asks the
// carrier for the account; the wrist device ends with its relay service on.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "Telvane/Source/Preferences/KeychainCache.h"
#include "kestros/base/UUID.h"
#include "kestros/lks/Fabric.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/EntitlementServer.h"
#include "kestros/testing/PreparedExec.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/testing/RecordingClient.h"

namespace {

using kestros::plist::Value;
using kestros::testing::EntitlementServer;
namespace fs = std::filesystem;
constexpr auto kWait = std::chrono::seconds(60);  // two sanitized daemons on a loaded machine
constexpr const char* kLabel = "com.quillon.telvane";
constexpr const char* kPhoneServiceToken = "PHONESERVICETOKEN";
constexpr const char* kPhoneSubscriberId = "310150999000111";
constexpr const char* kWristDeviceId = "5C0F7A52-1D3E-4B8A-9C61-2E7D04B9A3F1";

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
    if (wrist) {
        // The wrist device's identity-services id, which the phone's settings name when adding it.
        fs::create_directories(root / "var/mobile/Library/IdentityServices");
        std::ofstream(root / "var/mobile/Library/IdentityServices/LocalDeviceID") << kWristDeviceId;
    }
    // The settings of each device (the test here, kestrosctl on the wrist device) may ask its phone
    // services for more than the public requests. The test runs from the build, held in the phone's
    // root as installed; kestrosctl is installed in the wrist device's root, as on a device.
    const Value settingsEntitlements =
        Value::dictionary({{"com.quillon.Telvane.fine-grained", Value::array({Value(std::string("spi"))})}});
    if (wrist) {
        ASSERT_TRUE(kestros::testing::entitle(root, KESTROSCTL_BINARY, settingsEntitlements));
    } else {
        ASSERT_TRUE(kestros::testing::entitleSelf(root, settingsEntitlements));
    }
    ASSERT_TRUE(kestros::plist::writeFile(root / "Library/Preferences/com.quillon.kestros.lks.plist",
                                          Value::dictionary({{"DeviceName", wrist ? "Watch" : "Phone"},
                                                             {"ModelIdentifier", wrist ? "Watch2,4" : "Phone14,2"},
                                                             {"Account", "acct"},
                                                             {"IsDefaultPairedDevice", true},
                                                             {"Fabric", hub}}),
                                          kestros::plist::Format::Xml));
}

// The files under dir. The daemons move and replace files while the test looks: a walk that
// loses its place (an entry gone under it) is made again rather than thrown out of.
std::vector<fs::path> filesUnder(const fs::path& dir) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::vector<fs::path> files;
        std::error_code ec;
        fs::recursive_directory_iterator it(dir, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code typeError;
            if (it->is_regular_file(typeError)) files.push_back(it->path());
        }
        if (!ec) return files;
        if (ec == std::errc::no_such_file_or_directory && !fs::exists(dir)) return {};
    }
    return {};
}

std::string globalLog(const fs::path& root) {
    // The daemon moves older files into an archive folder, and the current one is linked under two
    // names: each file once, by its name, oldest first.
    std::map<std::string, fs::path> files;
    for (const auto& path : filesUnder(root / "var/wireless/Library/Logs")) {
        const std::string name = path.filename().string();
        if (name.rfind("Telvane-", 0) == 0 && path.extension() == ".txt") files.emplace(name, path);
    }
    std::string text;
    for (const auto& [name, path] : files) {
        std::ifstream in(path);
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
            a["service-tokens"] = nlohmann::json::array({"RELAYSERVICETOKEN", "RELAYSERVICETOKEN1"});
            a["subscriber-ids"] = nlohmann::json::array({"310150123456789", "310150123456790"});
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
        // The carrier answers once the phone's services are made (bounded), so the exchange the
        // test follows does not race the daemon's own start-up on a loaded machine.
        server->setScript([this](const EntitlementServer::Request& r) {
            const auto until = std::chrono::steady_clock::now() + kWait;
            while (!phoneServicesMade && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return carrierAnswer(*server, r);
        });
        // The wrist device trusts the carrier's server as the phone does.
        fs::copy_file(kestros::root::path("/System/Library/Kestros/TrustAnchors.pem"),
                      wristRoot / "System/Library/Kestros/TrustAnchors.pem", fs::copy_options::overwrite_existing);
        const auto prefs = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
        fs::create_directories(prefs.parent_path());
        const Value settings = Value::dictionary(
            {{"ServerAddress", Value(server->url())},
             {"ProtocolVersion", Value(std::string("1"))},
             {"SupportedEntitlements", Value::integer(int64_t(0xC0 | (1 << 8)))}});
        ASSERT_TRUE(kestros::plist::writeFile(prefs, Value::dictionary({{"CarrierEntitlements", settings}}),
                                              kestros::plist::Format::Xml));
        // The phone has no SIM authentication: its entitlement client authenticates with the
        // carrier's service token and subscriber identifier, which its keychain holds.
        ASSERT_TRUE(writeKeychainCacheStrings("kServiceTokensCacheKey", "ServiceToken", kPhoneServiceToken));
        ASSERT_TRUE(writeKeychainCacheStrings("kEntitlementsSubscriberIDCacheKey", "EntitlementsSubscriberID",
                                              kPhoneSubscriberId));
        // The daemon runs its copy installed in the root, as on a device.
        ASSERT_TRUE(kestros::testing::installProgram(TELVANE_BINARY));
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("Telvane/jobs/com.quillon.telvane.plist", TELVANE_BINARY);
        ASSERT_TRUE(job);
        ASSERT_TRUE(harness.install(*job));
    }
    void TearDown() override {
        if (hub) hub->fabric()->setTransitHook(nullptr);  // it may refer to the test's locals
        if (HasFailure()) {
            std::cerr << "--- the phone's log ---\n" << globalLog(root()) << "\n--- the wrist device's log ---\n"
                      << globalLog(wristRoot) << "\n";
        }
        if (wristPid > 0) {
            ::kill(wristPid, SIGTERM);
            ::waitpid(wristPid, nullptr, 0);
            // A sanitizer report of the wrist daemon fails the test as one of the test's own would.
            std::ifstream in(wristRoot / "daemon.out");
            const std::string out((std::istreambuf_iterator<char>(in)), {});
            for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                                       "WARNING: ThreadSanitizer"})
                EXPECT_EQ(out.find(report), std::string::npos) << out;
        }
        harness.stop(kLabel);
        server.reset();
        if (hub) hub->stop();
        hub.reset();
        ThreadedDeviceTest::TearDown();
    }
    // The wrist device's daemon, a child on its own root (its output goes to a file there).
    void startWrist() {
        const std::string out = (wristRoot / "daemon.out").string();
        // Its copy installed in its root, as on a device. Made before the fork: the launcher's
        // threads run meanwhile.
        auto installed = kestros::testing::installProgram(TELVANE_BINARY, wristRoot);
        ASSERT_TRUE(installed) << installed.error().description();
        const kestros::testing::PreparedExec exec({installed->string()}, wristRoot);
        wristPid = ::fork();
        if (wristPid == 0) {
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, STDOUT_FILENO);
                ::dup2(fd, STDERR_FILENO);
            }
            exec.execOrExit();
        }
    }
    // As the phone's settings do: one request to its client service, then a ping whose answer says
    // the request has been taken.
    void askPhone(const std::vector<std::pair<const char*, const char*>>& fields) {
        namespace q = kestros::qpc;
        kestros::testing::RecordingClient settings("com.quillon.telvane.qpc", kWait);
        q::qpc_object_t message = q::qpc_dictionary_create();
        for (const auto& [key, value] : fields) q::qpc_dictionary_set_string(message, key, value);
        settings.send(message);
        (void)settings.sendSync(kestros::testing::RecordingClient::request("kPing"));
    }
    // The wrist device's settings: a request through kestrosctl on its root; true when answered.
    bool askWrist(const std::string& json) {
        const std::string command = kestros::testing::installedProgram(KESTROSCTL_BINARY, wristRoot) + " --root '" +
                                    wristRoot.string() +
                                    "' send com.quillon.telvane.qpc '" + json + "' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return false;
        std::string out;
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        const int rc = ::pclose(pipe);
        if (rc != 0) std::cerr << "kestrosctl: " << out << "\n";
        return rc == 0;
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

    // The relay records a device keeps (its phone-services store), or an empty dictionary.
    static Value relayStore(const fs::path& deviceRoot) {
        for (const auto& path : filesUnder(deviceRoot / "var"))
            if (path.filename() == "com.quillon.telvane.callservices.plist")
                if (auto v = kestros::plist::readFile(path); v && v->isDictionary()) return *v;
        return Value::dictionary({});
    }
    // Neither daemon writes the carrier's credentials, the number or the tokens into a log.
    void expectNoSecretsLogged() {
        for (const char* secret : {"RELAYPASS0", "RELAYPASS1", "relay-user-0", "310150123456789@ims", "15550104477",
                                   "RELAYSERVICETOKEN", kPhoneServiceToken, "310150123456790"}) {
            EXPECT_EQ(globalLog(root()).find(secret), std::string::npos) << secret;
            EXPECT_EQ(globalLog(wristRoot).find(secret), std::string::npos) << secret;
        }
    }
    // From two fresh daemons to the wrist device's relay service on.
    void bringRelayCallingOn() {
        ASSERT_TRUE(harness.start());
        startWrist();
        ASSERT_GT(wristPid, 0);
        ASSERT_TRUE(logged(root(), "Phone services made, primary kind"));
        ASSERT_TRUE(logged(wristRoot, "Phone services made, secondary kind"));
        phoneServicesMade = true;
        // The phone, without SIM authentication, authenticates every exchange with its service
        // token and subscriber id, and the carrier's answer reaches its relay control.
        ASSERT_TRUE(waitUntil([&] { return sentAction("getAuthentication", "service-token", kPhoneServiceToken); }));
        ASSERT_TRUE(waitUntil([&] { return sentEntitlementName("NimbrelVoWiFi"); }))
            << "the phone asked the carrier for relay calling";
        // The relay control hears the carrier's answer, or is made after it and starts from it.
        EXPECT_TRUE(waitUntil([&] {
            const std::string log = globalLog(root());
            return log.find("ps.dvp:handleEntitlementUpdate: Drumvel entitlement is changing from Unknown to Allowed") !=
                       std::string::npos ||
                   log.find("Created, status:Allowed") != std::string::npos;
        }));
        EXPECT_TRUE(logged(root(), "serviceAllowed:true"));
        EXPECT_TRUE(logged(root(), "Evaluating Authentication Response"));
        // The simulated number gives the account (once: the start and the event agree on its
        // form), the device property turns the switch on, and the carrier's account status makes
        // the account good; the phone then fetches the credential sets and makes the account.
        EXPECT_TRUE(logged(root(), "Simulated phone number ending in 77"));
        EXPECT_TRUE(logged(root(), "ps.dvm: phone number is set, account id: #"));
        EXPECT_TRUE(logged(root(), "switchIsON:true, Nimbrel:signed-in accountState:Good"));
        EXPECT_TRUE(logged(root(), "got 2 set(s) of IMS credentials for secondary devices"));
        ASSERT_TRUE(logged(root(), "created and pushed into cloud"));
        EXPECT_EQ(globalLog(root()).find("RE-PROVISIONED"), std::string::npos);
        EXPECT_EQ(globalLog(root()).find("accountId:missing"), std::string::npos);
        // The user adds the wrist device to the account: it gets a slot and its secret.
        askPhone({{"kRequest", "kPhoneServicesAddDevice"},
                  {"kTelephonyCapability", "kFNKCapabilityPhoneServices"},
                  {"kPhoneServicesDeviceId", kWristDeviceId}});
        ASSERT_TRUE(logged(root(), "added to account"));
        // The wrist device opens the account's records with the secret the phone sent it, finds
        // its slot, authenticates with the slot's token and provisions itself with the carrier;
        // once its user switches relay calling on, the service comes on.
        ASSERT_TRUE(logged(wristRoot, "My slot 0"));
        ASSERT_TRUE(logged(wristRoot, "] provisioned:[1]"));
        ASSERT_TRUE(waitUntil([&] { return sentAction("getAuthentication", "service-token", "RELAYSERVICETOKEN"); }));
        ASSERT_TRUE(askWrist(R"({"kRequest":"kRegistrationSetPropertySync","kTelephonyCapability":"kFNKCapabilityPhoneServices","kTelephonyCapabilityStatus":true})"));
        ASSERT_TRUE(logged(wristRoot, "DRUMVEL ON"));
    }
    // Whether the carrier was sent an action whose field has the value.
    bool sentAction(const std::string& action, const std::string& field, const std::string& value) {
        for (const auto& r : server->requests()) {
            auto body = nlohmann::json::parse(r.body.begin(), r.body.end(), nullptr, false);
            if (!body.is_array()) continue;
            for (const auto& e : body)
                if (e.value("action-name", "") == action && e.value(field, "") == value) return true;
        }
        return false;
    }
    bool sentEntitlementName(const std::string& name) {
        for (const auto& r : server->requests()) {
            auto body = nlohmann::json::parse(r.body.begin(), r.body.end(), nullptr, false);
            if (!body.is_array()) continue;
            for (const auto& e : body)
                for (const auto& n : e.value("entitlement-names", nlohmann::json::array()))
                    if (n == name) return true;
        }
        return false;
    }

    std::string hubName;
    std::unique_ptr<kestros::lks::FabricHub> hub;
    fs::path wristRoot;
    std::unique_ptr<EntitlementServer> server;
    std::atomic<bool> phoneServicesMade{false};
    kestros::testing::ProcessHarness harness;
    pid_t wristPid = -1;
};

// Both daemons take their kind from their device (a phone with a baseband is the primary), the
// phone's entitlement client authenticates with its service token and asks the carrier for relay
// calling, the phone makes the account, and the wrist device added to it turns relay calling on.
TEST_F(RelayProvisioningProcessTest, ThePhoneMakesTheAccountAndTheWristDeviceTurnsRelayCallingOn) {
    ASSERT_NO_FATAL_FAILURE(bringRelayCallingOn());
    // With the service on, the wrist device's APN list is rebuilt and its IMS connection over
    // Wi-Fi takes the relay account's APN (the device has no carrier bundle of its own).
    EXPECT_TRUE(logged(wristRoot, "ResetAllPacketHandlersAPNs, kDrumvelConfigUpdate"));
    EXPECT_TRUE(logged(wristRoot, ", src:Special.0, name:'', auth-type:'PAP'"));
    // The wrist device lists the phone's account as its pairing, and its state dump names the
    // account's configuration by its keys only.
    EXPECT_TRUE(logged(wristRoot, "paired:[1]"));
    EXPECT_TRUE(logged(wristRoot, "record(s) via splitter(w-aggregation)->[w](filtered:configs)"));
    ::kill(wristPid, SIGUSR2);
    EXPECT_TRUE(logged(wristRoot, "Account CFG: {ver: "));
    EXPECT_TRUE(logged(wristRoot, "cfgSlots"));
    EXPECT_TRUE(logged(wristRoot, "NimbrelCallServicesCfg:\n")) << "the data service's dump asks the phone services";
    EXPECT_TRUE(logged(wristRoot, "\tAPN found"));
    expectNoSecretsLogged();
}

// The relay records travel sealed: one the phone writes is stored on the wrist device as it was
// sealed, those the wrist device writes reach the phone and are stored there, and one altered on
// the way (by the paired-phone hub, standing for the network) is ignored and the stored one kept.
TEST_F(RelayProvisioningProcessTest, SealedRecordsCrossAndOneAlteredInTransitIsIgnored) {
    ASSERT_NO_FATAL_FAILURE(bringRelayCallingOn());
    const std::string deviceKey = std::string("device.") + kWristDeviceId;
    // One stored record, by key (null when there is none).
    auto stored = [](const fs::path& where, const std::string& key) -> std::optional<Value> {
        const Value store = relayStore(where);
        if (const Value* v = store.get(key)) return *v;
        return std::nullopt;
    };
    auto cfgKey = [&]() -> std::string {
        const Value store = relayStore(wristRoot);
        for (const auto& [key, value] : store.entries())
            if (key.rfind("phone.services.", 0) == 0) return key;
        return "";
    };
    ASSERT_TRUE(waitUntil([&] { return !cfgKey().empty(); })) << "the phone's configuration is stored";
    const auto cfg = stored(wristRoot, cfgKey());
    ASSERT_TRUE(cfg && cfg->isData()) << "stored sealed, as it travelled";
    const std::string sealed(cfg->dataValue().begin(), cfg->dataValue().end());
    EXPECT_EQ(sealed.find("15550104477"), std::string::npos);
    EXPECT_EQ(sealed.find("RELAYSERVICETOKEN"), std::string::npos);
    // The wrist device's own record, written there with its identities, reaches the phone.
    EXPECT_TRUE(logged(wristRoot, "send update [D-"));
    EXPECT_TRUE(waitUntil([&] { return stored(root(), deviceKey).has_value(); }));
    // The phone names each batch of records it receives, and passes a record that is new to it on
    // to its other transport.
    EXPECT_TRUE(logged(root(), " record(s) via "));
    EXPECT_TRUE(waitUntil([&] {
        static const std::regex forwarded("Forwarded [1-9][0-9]* record\\(s\\) to ");
        return std::regex_search(globalLog(root()), forwarded);
    })) << "a record new to the phone goes on to its other transport";

    // Every device record on its way to the wrist device is altered by one bit.
    ASSERT_TRUE(waitUntil([&] { return stored(wristRoot, deviceKey).has_value(); }));
    const Value before = *stored(wristRoot, deviceKey);
    std::atomic<int> altered{0};
    hub->fabric()->setTransitHook([&](const std::string&, kestros::lks::Envelope& e) {
        if (!e.payload.isDictionary()) return;
        kestros::plist::Dictionary changed(e.payload);
        for (const auto& [key, value] : e.payload.entries()) {
            if (key.rfind("device.", 0) != 0 || !value.isData() || value.dataValue().empty()) continue;
            kestros::plist::Bytes bytes(value.dataValue().begin(), value.dataValue().end());
            bytes[bytes.size() / 2] ^= 0x01;
            changed.set(key, Value::data(std::move(bytes)));
            ++altered;
        }
        e.payload = changed.freeze();
    });
    // Adding the device again makes the phone write its record anew.
    askPhone({{"kRequest", "kPhoneServicesAddDevice"},
              {"kTelephonyCapability", "kFNKCapabilityPhoneServices"},
              {"kPhoneServicesDeviceId", kWristDeviceId}});
    EXPECT_TRUE(logged(root(), "found existing configuration slot"));
    EXPECT_TRUE(logged(wristRoot, "ignored update device.#"));
    EXPECT_TRUE(logged(wristRoot, "(cannot decrypt)"));
    EXPECT_GE(altered.load(), 1);
    EXPECT_EQ(stored(wristRoot, deviceKey), std::optional<Value>(before)) << "the stored record stays";

    // Unaltered, the next record the phone writes is taken: adding a second device gives it the
    // account's other slot, and the wrist device stores the new assignments.
    hub->fabric()->setTransitHook(nullptr);
    std::string assignmentsKey = cfgKey();
    assignmentsKey.replace(0, std::string("phone.services.").size(), "assignments.");
    const auto assignments = stored(wristRoot, assignmentsKey);
    ASSERT_TRUE(assignments);
    askPhone({{"kRequest", "kPhoneServicesAddDevice"},
              {"kTelephonyCapability", "kFNKCapabilityPhoneServices"},
              {"kPhoneServicesDeviceId", "0A6E31C4-77B2-4F0D-8E15-6B9C2D3A4F50"}});
    EXPECT_TRUE(waitUntil([&] {
        const auto now = stored(wristRoot, assignmentsKey);
        return now && now != assignments;
    })) << "the wrist device stores the phone's new assignments";
    EXPECT_TRUE(logged(wristRoot, "recv update [A-"));
    EXPECT_TRUE(logged(wristRoot, "DRUMVEL ON"));
    EXPECT_EQ(globalLog(wristRoot).find("DRUMVEL OFF"), std::string::npos);
    // The records' identifiers are not logged either: the account (derived from the number) by
    // neither daemon, the wrist device's id not by the wrist device (the phone's client service
    // still shows the settings' whole request, which names it).
    const std::string account = cfgKey().substr(std::string("phone.services.").size());
    ASSERT_EQ(account.size(), 40u);
    EXPECT_EQ(globalLog(root()).find(account), std::string::npos);
    EXPECT_EQ(globalLog(wristRoot).find(account), std::string::npos);
    EXPECT_EQ(globalLog(wristRoot).find(kWristDeviceId), std::string::npos);
    expectNoSecretsLogged();
}

}  // namespace
