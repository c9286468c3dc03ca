// The fixture the wrist-device process tests share: a paired wrist device registered on IMS over
// Wi-Fi between real processes. The relay account is provisioned first, in this process, by the
// secondary's own relay control on the test's device root: the primary's records sealed under the
// account's secret, the individual secret the primary sends, the carrier's account status and
// set-provisioning answers. What that leaves behind (keychain items, the phone-services domain) is
// what a paired device keeps. Then the daemon, the stand-in IMS agent and the coexistence server
// run under the launcher on that root, and everything is read as another process would read it:
// the agent's control service, a client of the daemon's service, the logs.
// Each including target defines TELVANE_BINARY, FAKE_IMS_AGENT_BINARY and FAKE_COEX_BINARY.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QRM/Modules/Data/DataTypes.h"
#include "QRM/Modules/Data/DataiRatController.h"
#include "QRM/Modules/PhoneServices/DrumvelCryptoTransformer.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesSecondary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Daemon/TelvaneDaemon.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/kx/Epdg.h"
#include "kestros/launch/JobDescription.h"
#include "kestros/lks/Fabric.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/testing/RecordingClient.h"

namespace wrist_ims {

using namespace std::chrono_literals;
using kestros::plist::Value;
namespace fs = std::filesystem;
namespace q = kestros::qpc;

inline constexpr const char* kDaemon = "com.quillon.telvane";
inline constexpr const char* kAgent = "com.quillon.telephony.imsagent";
inline constexpr const char* kControl = "com.quillon.telephony.imsagent.control";
inline constexpr const char* kCoex = "com.quillon.coexnet";
inline constexpr const char* kCoexControl = "com.quillon.Coexnet.control";
inline constexpr const char* kPhoneDevice = "phone-device-1";
inline constexpr int64_t kRegistrationActiveEvent = 11;
inline constexpr int64_t kRegistrationTerminatedEvent = 12;
inline constexpr int64_t kImsConnectionChangedEvent = 181;
inline constexpr auto kWait = 20s;

// Sends nothing anywhere: the paired phone is not running while the account is set up here.
class QuietSync : public CallServicesSyncBase {
public:
    void update(const std::string&, const std::optional<Value>&) override {}
    void updateComplete() override {}
    void forceCleanUp() override {}
    void setBootstrapInformation(const std::optional<Value>&) override {}
    void sendMessageToDevice(const std::optional<std::string>&, const std::string&, const Value&) override {}
    std::optional<std::string> copyVantleDeviceID() override { return std::nullopt; }
    void startSync(kestros::dispatch::QueuePtr, SyncCallback) override {}
    void forceCompleteReverseUpdate() override {}
    void dumpState() override {}
    std::string copyName() override { return "quiet"; }
};

template <class F>
inline bool waitUntil(F f, std::chrono::milliseconds within = kWait) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);  // waits on other threads and processes
    }
    return f();
}

// A client of the daemon's service that keeps every event it is sent.
struct Client : kestros::testing::RecordingClient {
    Client() : RecordingClient("com.quillon.telvane.qpc", kWait) {}
    // The IMS connection changes received so far that said the connection is up.
    size_t connectionUps() const {
        return count([](const q::qpc_object_t& e) {
            return isNotification(e, kImsConnectionChangedEvent, "kFNKIMSIsConnectionUp") &&
                   q::qpc_dictionary_get_bool(q::qpc_dictionary_get_value(e, "kNotificationDict"),
                                              "kFNKIMSIsConnectionUp");
        });
    }
};

// One request the agent recorded: its name and, for a registration, the transport it asked for.
struct AgentRequest {
    std::string name;
    int64_t event = -1;
    std::string transport;
    std::string imsDomain;  // the relay account's IMS configuration, as far as it is read here
    bool softwareVersion = false;
    bool deviceId = false;
};

class WristImsProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        startServices();
        if (HasFatalFailure()) return;
        prepareWristRoot();
        auto agent = kestros::testing::ProcessHarness::jobFromTemplate("QRM/jobs/com.quillon.telephony.imsagent.plist",
                                                                       FAKE_IMS_AGENT_BINARY);
        ASSERT_TRUE(agent.ok());
        ASSERT_TRUE(harness_.install(*agent).ok());
        // The coexistence service, which picks the link each kind of traffic takes.
        auto coex = kestros::launch::JobDescription::parse(Value::dictionary(
            {{"Label", Value(std::string(kCoex))},
             {"Program", Value(std::string(FAKE_COEX_BINARY))},
             {"ProgramArguments", Value::array({Value(std::string("fake-coex-server"))})},
             {"QPCServices", Value::array({Value(std::string("com.quillon.Coexnet")), Value(std::string(kCoexControl))})},
             {"RunAtLoad", Value(true)}}));
        ASSERT_TRUE(coex.ok()) << coex.error().description();
        ASSERT_TRUE(harness_.install(*coex).ok());
        // The daemon runs its copy installed in the root, as on a device.
        ASSERT_TRUE(kestros::testing::installProgram(TELVANE_BINARY));
        auto daemon = kestros::testing::ProcessHarness::jobFromTemplate("Telvane/jobs/com.quillon.telvane.plist", TELVANE_BINARY);
        ASSERT_TRUE(daemon.ok());
        ASSERT_TRUE(harness_.install(*daemon).ok());
    }
    void TearDown() override {
        location_.reset();  // the test's own clients are gone before the daemon stops
        if (HasFailure()) std::cerr << "--- the daemon's log ---\n" << daemonLog() << "\n";
        harness_.stop(kDaemon);
        harness_.stop(kAgent);
        harness_.stop(kCoex);
        stopServices();
        ThreadedDeviceTest::TearDown();
    }

    // A wrist device without a baseband whose radio-stack logs are written, with the carrier's
    // gateway name in its hosts file.
    void prepareWristRoot() {
        fs::create_directories(root() / "Library/Preferences");
        std::ofstream(root() / "Library/Preferences/qrmdata") << "QRMLog::fWriteGlobalLogs=1\n";
        fs::create_directories(root() / "System/Library/Kestros");
        ASSERT_TRUE(kestros::plist::writeFile(root() / "System/Library/Kestros/DeviceInfo.plist",
                                              Value::dictionary({{"InternalBuild", true},
                                                                 {"DeviceClass", "Watch"},
                                                                 {"HasBaseband", false},
                                                                 {"ProductType", "Watch2,4"}}),
                                              kestros::plist::Format::Xml));
        fs::create_directories(root() / "etc");
        std::ofstream(root() / "etc/hosts", std::ios::app) << "192.0.2.10 epdg.relay.example\n";
        // The carrier's gateway answers with its usual addresses and P-CSCF.
        const auto script = kestros::root::path(kestros::kx::scriptFilePath());
        fs::create_directories(script.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(script, kestros::kx::EpdgScript().toValue(), kestros::plist::Format::Xml));
        prepareDevice();
        if (HasFatalFailure()) return;
        // This program stands for the device's location service, which tells the daemon the
        // country, and for whatever else the test adds.
        std::vector<Value> roles;
        for (const auto& role : selfRoles()) roles.emplace_back(role);
        ASSERT_TRUE(kestros::testing::entitleSelf(
                        Value::dictionary({{"com.quillon.Telvane.fine-grained", Value::array(std::move(roles))}}))
                        .ok());
    }

    // Where the tests differ: services this process serves, what the device has besides, the
    // roles this program plays for the daemon, and the relayed carrier settings.
    virtual void startServices() {}
    virtual void stopServices() {}
    virtual void prepareDevice() {}
    virtual std::vector<std::string> selfRoles() const { return {"spi"}; }
    virtual std::vector<kestros::plist::Entry> extraSignaling() const { return {}; }
    virtual std::vector<std::string> localShortCodes() const { return {}; }

    // The relay account as the secondary's relay control provisions it, run here on the test's
    // root before the daemon starts.
    void provisionRelayAccount() {
        getProductCapabilities().fPhoneServicesSecondary = true;
        // The daemon's preferences are its service user's.
        ASSERT_TRUE(kestros::prefs::setCurrentUser(kTelvaneServiceUser).ok());
        const std::string device = kestros::lks::localDeviceRecord().uniqueID;
        ASSERT_FALSE(device.empty());
        const std::string account = sha1Hex("15551230000");
        const std::vector<uint8_t> accountSecret(32, 0x5a), individualSecret(32, 0x42);

        // The account's secret as the primary's "secret." record hands it over, and the store's
        // sealing under it.
        std::shared_ptr<NimbrelCryptoService> crypto = NimbrelCryptoServiceImpl::create(std::make_unique<QuietSync>());
        crypto->importSecret(account, accountSecret);
        crypto->setActiveSecret(account);
        auto storage = PhoneServicesStorage::instance();
        storage->setTransformer(std::make_shared<DrumvelCryptoTransformer>(crypto));

        // The primary's records for the account, with this device in slot 0, as the records sync
        // stores them.
        const std::string ver = "3.3";
        const Value slot = Value::dictionary(
            {{"imsIndividualCredentials",
              Value::dictionary({{"username", Value(std::string("relay-user@ims.relay.example"))},
                                 {"password", Value(std::string("RELAYPASS"))},
                                 {"imsi", Value(std::string("310150000000001"))},
                                 {"apn", Value(std::string("ims"))}})},
             {"token", Value(std::string("RELAYTOKEN"))},
             {"subscriberId", Value(std::string("310150000000001"))},
             {"slotId", Value(std::string("0"))}});
        const Value tech = Value::dictionary(
            {{"IKE", Value::dictionary({{"LocalIdentifier", Value(std::string("0$subscriber-id@nai.relay.example"))},
                                        {"RemoteAddress", Value(std::string("epdg.relay.example"))}})}});
        std::vector<kestros::plist::Entry> signaling{{"outgoingDomain", Value(std::string("ims.relay.example"))},
                                                     {"AllowedPdpTypeMask", Value::integer(int64_t(1))}};
        for (auto& extra : extraSignaling()) signaling.push_back(std::move(extra));
        std::vector<Value> shortCodes;
        for (const auto& code : localShortCodes()) shortCodes.emplace_back(code);
        const Value imsConfig = Value::dictionary({{"Signaling", Value::dictionary(std::move(signaling))},
                                                   {"LocalShortCodeNumbers", Value::array(std::move(shortCodes))}});
        const Value cfg = Value::dictionary(
            {{"ver", Value(ver)},
             {"phoneNumber", Value(std::string("15551230000"))},
             {"primaryDeviceId", Value(std::string(kPhoneDevice))},
             {"impu", Value::array({Value(std::string("sip:+15551230000@ims.relay.example"))})},
             {"primarySubscriberId", Value(std::string("310150123456789"))},
             {"imsCommonCredentials", Value::dictionary({{"connectivity-auth-type", Value(std::string("EAP-AKA"))},
                                                         {"gateway-address", Value(std::string("epdg.relay.example"))}})},
             {"cfgSlots", Value::array({*encodePropertyList(slot, individualSecret)})},
             {"CBRoot", Value::dictionary({{"TechSettings", tech}, {"IMSConfig", imsConfig}})},
             {"carrierMCC", Value(std::string("310"))},
             {"carrierMNC", Value(std::string("150"))}});
        ASSERT_TRUE(storage->setValue(std::string("phone.services.") + account, cfg, true));
        ASSERT_TRUE(storage->setValue(std::string("assignments.") + account,
                                      Value::dictionary({{"ver", Value(ver)},
                                                         {"assignments", Value::dictionary({{"0", Value(device)}})}}),
                                      true));
        ASSERT_TRUE(storage->setValue(std::string("device.") + device,
                                      Value::dictionary({{"ver", Value(ver)}, {"account", Value(account)}}), true));

        // The carrier is reached through the paired phone's entitlement client, which is not
        // running here: requests are noted and answered below.
        struct Seen {
            std::mutex m;
            int accountStatusRequests = 0;
            int setProvisioningRequests = 0;
            bool on = false;
        };
        auto seen = std::make_shared<Seen>();
        auto& env = phoneServicesEnvironment();
        env.sendClientEvent = [](int32_t, const Value&) {};
        env.setVoWiFiServiceEnabledByUser = [](bool) {};
        env.showAlert = [](const PhoneServicesAlert&, std::function<void(bool)>) {};
        env.provisionRelayEntitlements = [](const std::string&, const std::string&) {};
        env.requestRelayGetProvisioning = [] {};
        env.resetDataApns = [] {};
        env.requestRelayAccountStatus = [seen](const std::string&, const std::string&) {
            std::lock_guard l(seen->m);
            ++seen->accountStatusRequests;
        };
        env.requestRelaySetProvisioning = [seen](const IMSCredentialsInfo&) {
            std::lock_guard l(seen->m);
            ++seen->setProvisioningRequests;
        };
        env.setRelayCallingSupport = [seen](bool on, const std::optional<IMSInfo>&) {
            std::lock_guard l(seen->m);
            seen->on = on;
        };
        auto count = [seen](int Seen::*field) {
            std::lock_guard l(seen->m);
            return (*seen).*field;
        };
        DrumvelSecondaryControl::setChannelInstallerForTests([crypto](DrumvelSecondaryControl& c) {
            c.installChannelsForTests(crypto, std::make_unique<QuietSync>(), std::make_unique<QuietSync>());
        });

        auto secondary = std::make_shared<PhoneServicesSecondary>("Watch2,4");
        auto queue = secondary->getQueue();
        auto relay = secondary->drumvel();
        relay->setDeviceIdSourceForTests([device] { return std::optional<std::string>(device); });
        queue->sync([&] { secondary->init_sync(); });
        // The primary answers the request for this device's individual secret.
        queue->sync([&] {
            relay->handleMessages(Value::dictionary({{"message.", Value::dictionary({{"cmd", Value(std::string("individualSecret"))},
                                                                                      {"value", Value::data(individualSecret)}})}}),
                                  Value::array({Value(std::string("message."))}));
        });
        ASSERT_TRUE(waitUntil([&] { return count(&Seen::accountStatusRequests) > 0; }))
            << "the slot's credentials give the SIP name the account status is asked under";
        queue->sync([&] { relay->setEnabled(true, std::nullopt); });

        entitlements::GetPSASResult good;
        good.hasStatus = true;
        good.status = 6000;
        good.addressStatus = 1;
        good.tcStatus = 1;
        good.provisioningStatus = 1;
        event::entitlements::registered_location_status_update_dv.fire(
            entitlements::Complete, std::make_shared<const entitlements::GetPSASResult>(good));
        ASSERT_TRUE(waitUntil([&] { return count(&Seen::setProvisioningRequests) > 0; }));

        auto answer = std::make_shared<entitlements::SetProvisioningResults>();
        answer->hasStatus = true;
        answer->status = 6000;
        entitlements::ProvisioningResponseData data;
        data.imsPrivateIdentity = "relay-private@ims.relay.example";
        answer->data[kEntitlementTypeDrumvel] = data;
        event::entitlements::set_drumvel_provisioning_update_dv.fire(entitlements::Complete, answer);
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard l(seen->m);
            return seen->on;
        })) << "the relay service came on in the provisioning run";
        bool applied = false;
        queue->sync([&] { applied = relay->isProvisioningApplied(); });
        ASSERT_TRUE(applied);

        // The control goes on its own queue; nothing of it may outlive this step.
        relay.reset();
        secondary.reset();
        queue->sync([] {});
        DrumvelSecondaryControl::setChannelInstallerForTests(nullptr);
        storage->setTransformer(nullptr);
        env = defaultPhoneServicesEnvironment();
    }

    // The account provisioned, the daemon and the stand-ins started, voice sent over Wi-Fi and the
    // country told, as each test begins.
    void startOnWifi() {
        provisionRelayAccount();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(harness_.start().ok());
        ASSERT_TRUE(harness_.waitForOutput(kDaemon, "Model Mask is 1040200"));
        ASSERT_TRUE(logged("DRUMVEL ON")) << "the stored relay account comes back on at start";
        ASSERT_TRUE(preferWifiForVoice());
        location_.emplace();
        auto civic = Client::request("kSetCivicInfoBasedOnCurrentLocation");
        q::qpc_dictionary_set_string(civic, "kCountryCodeBasedOnCurrentLocation", "us");
        location_->send(civic);
    }

    // Once the daemon has sent its registration, the agent reports it active for voice and SMS
    // (services mask 3), and the call controller hears voice is on Wi-Fi.
    void registerVoiceOnWifi() {
        ASSERT_TRUE(waitUntil([&] { return countOf(agentRequests(), "kRegSendInfo") > 0; })) << "no registration was sent";
        auto dict = q::qpc_dictionary_create();
        q::qpc_dictionary_set_int64(dict, "kRegServicesMask", 3);
        ASSERT_TRUE(playAgentEvent(kRegistrationActiveEvent, dict));
        ASSERT_TRUE(logged("IMS Voice is enabled on WiFi"));
    }

    // The options of the start-call requests the running agent has recorded, oldest first.
    static std::vector<q::qpc_object_t> startCallOptions() {
        auto command = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(command, "kCommand", "kRequests");
        q::qpc_object_t reply = control(kControl, command);
        std::vector<q::qpc_object_t> out;
        q::qpc_object_t list = reply ? q::qpc_dictionary_get_value(reply, "kRequests") : q::qpc_object_t();
        if (!list || q::qpc_get_type(list) != q::QPC_TYPE_ARRAY) return out;
        for (size_t i = 0; i < q::qpc_array_get_count(list); ++i) {
            q::qpc_object_t r = q::qpc_array_get_value(list, i);
            const char* name = r ? q::qpc_dictionary_get_string(r, "request") : nullptr;
            q::qpc_object_t options = r ? q::qpc_dictionary_get_value(r, "kCallOptions") : q::qpc_object_t();
            if (name && std::string(name) == "kCallStart" && options && q::qpc_get_type(options) == q::QPC_TYPE_DICTIONARY)
                out.push_back(options);
        }
        return out;
    }

    // The requests the running agent has recorded; empty when it does not answer.
    static std::vector<AgentRequest> agentRequests() {
        auto command = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(command, "kCommand", "kRequests");
        q::qpc_object_t reply = control(kControl, command);
        std::vector<AgentRequest> out;
        if (reply && q::qpc_get_type(reply) == q::QPC_TYPE_DICTIONARY)
            if (q::qpc_object_t list = q::qpc_dictionary_get_value(reply, "kRequests");
                list && q::qpc_get_type(list) == q::QPC_TYPE_ARRAY)
                for (size_t i = 0; i < q::qpc_array_get_count(list); ++i) {
                    q::qpc_object_t r = q::qpc_array_get_value(list, i);
                    const char* name = r ? q::qpc_dictionary_get_string(r, "request") : nullptr;
                    AgentRequest entry;
                    entry.name = name ? name : "";
                    if (entry.name == "kSubscribeForNotification") entry.event = q::qpc_dictionary_get_int64(r, "kEventKey");
                    if (q::qpc_object_t info = q::qpc_dictionary_get_value(r, "kRegSendInfo")) {
                        if (const char* t = q::qpc_dictionary_get_string(info, "kRegTransportMode")) entry.transport = t;
                        entry.softwareVersion = q::qpc_dictionary_get_string(info, "kRegDeviceSVN") != nullptr;
                        const char* device = q::qpc_dictionary_get_string(info, "kRegDeviceID");
                        entry.deviceId = device && *device;
                        q::qpc_object_t config = q::qpc_dictionary_get_value(info, "kIMSConfig");
                        q::qpc_object_t signaling =
                            config ? q::qpc_dictionary_get_value(config, "Signaling") : q::qpc_object_t();
                        const char* domain =
                            signaling ? q::qpc_dictionary_get_string(signaling, "outgoingDomain") : nullptr;
                        if (domain) entry.imsDomain = domain;
                    }
                    out.push_back(std::move(entry));
                }
        return out;
    }
    static size_t countOf(const std::vector<AgentRequest>& requests, const std::string& name, int64_t event = -1) {
        size_t n = 0;
        for (const auto& r : requests) n += r.name == name && (event < 0 || r.event == event);
        return n;
    }
    // One command to a stand-in's control service; its reply, or null.
    static q::qpc_object_t control(const char* service, const q::qpc_object_t& command) {
        kestros::testing::RecordingClient client(service, kWait);
        q::qpc_object_t reply = client.sendSync(command);
        return reply && q::qpc_get_type(reply) == q::QPC_TYPE_DICTIONARY ? reply : q::qpc_object_t();
    }
    static bool playAgentEvent(int64_t event, const q::qpc_object_t& dict) {
        auto m = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(m, "kCommand", "kPlay");
        q::qpc_dictionary_set_int64(m, "kEvent", event);
        q::qpc_dictionary_set_value(m, "kDict", dict);
        q::qpc_object_t reply = control(kControl, m);
        return reply && q::qpc_dictionary_get_bool(reply, "kOk");
    }
    // Once the daemon has registered with the coexistence service, voice (IMS) traffic is told
    // to take Wi-Fi, as it is on a device without a baseband.
    static bool preferWifiForVoice() {
        auto received = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(received, "kCommand", "kReceived");
        if (!waitUntil([&] {
                q::qpc_object_t reply = control(kCoexControl, received);
                q::qpc_object_t list = reply ? q::qpc_dictionary_get_value(reply, "kMessages") : q::qpc_object_t();
                return list && q::qpc_array_get_count(list) > 0;
            }))
            return false;
        auto entry = q::qpc_array_create();
        for (uint64_t v : {uint64_t(kiRatTypeVoice), uint64_t(kDataContextTech), uint64_t(0)})
            q::qpc_array_append_value(entry, q::qpc_uint64_create(v));
        auto entries = q::qpc_array_create();
        q::qpc_array_append_value(entries, entry);
        auto notify = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(notify, "kCommand", "kNotify");
        q::qpc_dictionary_set_value(notify, "kEntries", entries);
        return control(kCoexControl, notify) != nullptr;
    }

    // The radio-stack logs and the program's own output.
    std::string daemonLog() const {
        std::string text = harness_.output(kDaemon);
        std::error_code ec;
        // The current file and the archived ones.
        for (const auto& entry : fs::recursive_directory_iterator(root() / "var/wireless/Library/Logs", ec)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".txt") continue;
            std::ifstream in(entry.path());
            text.append(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    }
    bool logged(const std::string& text) {
        return waitUntil([&] { return daemonLog().find(text) != std::string::npos; });
    }

    kestros::testing::ProcessHarness harness_;
    std::optional<Client> location_;  // stands for the location service, for the whole test
};

}  // namespace wrist_ims
