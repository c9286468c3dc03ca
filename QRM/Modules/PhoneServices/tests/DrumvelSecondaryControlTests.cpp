// Relay calling on a secondary device, inside the secondary phone services: the switch and its
// keep-alive, the entitlement, and the paired primary's commands on the messages channel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesSecondary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "kestros/qpc/Convert.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;
using Record = std::optional<Value>;

class NullSync : public CallServicesSyncBase {
public:
    void update(const std::string&, const Record&) override {}
    void updateComplete() override {}
    void forceCleanUp() override {}
    void setBootstrapInformation(const Record&) override {}
    void sendMessageToDevice(const std::optional<std::string>&, const std::string&, const Value&) override {}
    std::optional<std::string> copyVantleDeviceID() override { return std::nullopt; }
    void startSync(kestros::dispatch::QueuePtr, SyncCallback) override {}
    void forceCompleteReverseUpdate() override {}
    void dumpState() override {}
    std::string copyName() override { return "null"; }
};

class DrumvelSecondaryTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        drain();
        psLog = capturePhoneServicesLog();
        auto& env = phoneServicesEnvironment();
        env.sendClientEvent = [](int32_t, const Value&) {};
        env.deviceAnswer = [](const std::string&) -> std::optional<std::string> { return std::string("Watch"); };
        env.requestRelayAccountStatus = [](const std::string&, const std::string&) {};
        env.setVoWiFiServiceEnabledByUser = [](bool) {};
        DrumvelSecondaryControl::setChannelInstallerForTests([](DrumvelSecondaryControl& c) {
            c.installChannelsForTests(nullptr, std::make_unique<NullSync>(), std::make_unique<NullSync>());
        });
    }
    void TearDown() override {
        secondary.reset();
        drain();
        DeviceTest::TearDown();
    }
    void make(std::optional<std::string> deviceId = std::string("dev-wrist")) {
        secondary = std::make_shared<PhoneServicesSecondary>("Watch5,1");
        relay().setDeviceIdSourceForTests([deviceId] { return deviceId; });
        onQueue([&] { secondary->init_sync(); });
    }
    template <class F>
    void onQueue(F f) {
        secondary->getQueue()->async(f);
        drain();
    }
    DrumvelSecondaryControl& relay() { return *secondary->drumvel(); }
    void entitle(entitlements::EntitlementStatus status) {
        entitlements::EntitlementResults r;
        r.setStatus(kEntitlementTypeDrumvel, status);
        event::entitlements::entitlement_changed_dv.fire({}, {}, {}, r);
        drain();
    }
    bool keepAliveFile() const { return std::filesystem::exists(kestros::root::path(kDrumvelKeepAliveFile)); }
    void message(const Value& body) {
        onQueue([&] {
            relay().handleMessages(Value::dictionary({{drumvel::kMessagePrefix, body}}),
                                   Value::array({Value(std::string(drumvel::kMessagePrefix))}));
        });
    }

    std::shared_ptr<PhoneServicesLogCapture> psLog;
    std::shared_ptr<PhoneServicesSecondary> secondary;
};

TEST_F(DrumvelSecondaryTest, ARefusedSwitchOnTakesNoKeepAlive) {
    make();
    // No account yet.
    onQueue([&] { relay().setEnabled(true, std::nullopt); });
    EXPECT_TRUE(psLog->contains("no device ID or account ID yet"));
    EXPECT_FALSE(relay().keepAliveHeld());
    EXPECT_FALSE(keepAliveFile());
    EXPECT_EQ(kestros::net::WiFiManagerClient::activeClients(), 0u);

    onQueue([&] { relay().setAccountForTests("acct-1"); });
    entitle(entitlements::Forbidden);
    onQueue([&] { relay().setEnabled(true, std::nullopt); });
    EXPECT_TRUE(psLog->contains("Drumvel cannot be turned ON since feature is not allowed"));
    EXPECT_FALSE(relay().keepAliveHeld());
    EXPECT_FALSE(keepAliveFile());
    EXPECT_EQ(relay().deviceStatus(), 0);

    entitle(entitlements::Allowed);
    onQueue([&] { relay().setEnabled(true, std::nullopt); });
    EXPECT_TRUE(relay().keepAliveHeld());
    EXPECT_TRUE(keepAliveFile());
    EXPECT_TRUE(relay().hasWifiClient());
    EXPECT_EQ(relay().deviceStatus(), 2);

    onQueue([&] { relay().setEnabled(false, std::nullopt); });
    EXPECT_FALSE(relay().keepAliveHeld());
    EXPECT_FALSE(keepAliveFile());
    EXPECT_FALSE(relay().hasWifiClient());
    EXPECT_EQ(relay().deviceStatus(), 1);
}

TEST_F(DrumvelSecondaryTest, ASwitchOffLetsTheKeepAliveGoAndARefusedSwitchOnKeepsTheAssociation) {
    // Held from an earlier start, and no account any more: the switch-off still releases it.
    const auto path = kestros::root::path(kDrumvelKeepAliveFile);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path).put('\n');
    make();
    ASSERT_TRUE(relay().keepAliveHeld());
    onQueue([&] { relay().setEnabled(false, std::nullopt); });
    EXPECT_TRUE(psLog->contains("no device ID or account ID yet"));
    EXPECT_FALSE(relay().keepAliveHeld());
    EXPECT_FALSE(keepAliveFile());
    EXPECT_FALSE(relay().hasWifiClient());

    // The user's choice of account counts although the entitlement refuses the switch-on.
    onQueue([&] { relay().setAccountForTests("acct-1"); });
    entitle(entitlements::Forbidden);
    onQueue([&] {
        relay().setEnabled(true, Value::dictionary({{"associatedAccount", Value(std::string("acct-2"))},
                                                    {"userPreference", Value(true)}}));
    });
    EXPECT_TRUE(psLog->contains("Drumvel cannot be turned ON since feature is not allowed"));
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(std::string(kAssociatedAccountKey)), Value(std::string("acct-2")));
    EXPECT_FALSE(relay().isAssociatedAccountInUse());
    EXPECT_FALSE(relay().keepAliveHeld());
}

TEST_F(DrumvelSecondaryTest, TheDefaultSwitchFollowsTheKeepAliveFile) {
    make();
    EXPECT_FALSE(relay().isSwitchOn()) << "Default without the file";
    secondary.reset();
    drain();
    const auto path = kestros::root::path(kDrumvelKeepAliveFile);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path).put('\n');
    make();
    EXPECT_TRUE(relay().keepAliveHeld());
    EXPECT_EQ(relay().deviceStatus(), 0);
    EXPECT_TRUE(relay().isSwitchOn()) << "Default with the file";
}

TEST_F(DrumvelSecondaryTest, AnUndecidedEntitlementIsNoChange) {
    make();
    ASSERT_EQ(relay().entitlement(), entitlements::Allowed) << "taken as allowed at start";
    entitle(entitlements::Unknown);
    EXPECT_EQ(relay().entitlement(), entitlements::Allowed);
    EXPECT_TRUE(psLog->contains(" - no change"));
    // The cellular client's results are the primary's business.
    entitlements::EntitlementResults r;
    r.setStatus(kEntitlementTypeDrumvel, entitlements::Forbidden);
    event::entitlements::entitlement_changed.fire({}, {}, {}, r);
    drain();
    EXPECT_EQ(relay().entitlement(), entitlements::Allowed);
    entitle(entitlements::Forbidden);
    EXPECT_EQ(relay().entitlement(), entitlements::Forbidden);
}

TEST_F(DrumvelSecondaryTest, ThePrimarysCommandsAreCheckedAndTheSecretNeverLogged) {
    make();
    const std::vector<uint8_t> secret(32, 0x5A);
    auto command = [](const char* cmd) { return kestros::plist::Dictionary().set("cmd", cmd); };
    message(command("individualSecret").set("value", Value(std::string("not data"))).freeze());
    EXPECT_TRUE(psLog->contains("Message 'individualSecret' is of invalid format"));
    EXPECT_TRUE(relay().individualSecret().empty());

    message(command("individualSecret").set("value", Value::data(secret)).freeze());
    EXPECT_EQ(relay().individualSecret(), secret);
    EXPECT_TRUE(psLog->contains("Received new individual encryption key"));
    message(command("individualSecret").set("value", Value::data(secret)).freeze());
    EXPECT_TRUE(psLog->contains("Received duplicated individual encryption key"));
    for (const auto& line : psLog->lines()) EXPECT_EQ(line.find("ZZZZ"), std::string::npos) << line;

    // The primary's dump request reaches the radio stack's dump, tagged with its reason.
    std::vector<std::string> dumps;
    phoneServicesEnvironment().requestRadioDumpState = [&](const std::string& reason) { dumps.push_back(reason); };
    message(command("dumpState").freeze());
    message(command("dumpState").set("reason", "calls drop on the wrist").freeze());
    message(command("dumpState").set("reason", std::string(5000, 'r')).freeze());
    ASSERT_EQ(dumps.size(), 3u);
    EXPECT_EQ(dumps[0], "[Companion] ");
    EXPECT_EQ(dumps[1], "[Companion] calls drop on the wrist");
    EXPECT_EQ(dumps[2], "[Companion] " + std::string(256, 'r')) << "a long reason from the paired device is cut";
    EXPECT_TRUE(psLog->contains("[Companion] calls drop on the wrist"));

    // Another record on the channel: its keys are named, its values (a secret, maybe) not.
    onQueue([&] {
        relay().handleMessages(Value::dictionary({{"message.other", Value::data(secret)}}),
                               Value::array({Value(std::string("message.other"))}));
    });
    EXPECT_TRUE(psLog->contains("Unknown message received. changes: [message.other]"));
    message(Value(std::string("no dictionary")));
    EXPECT_TRUE(psLog->contains("Message is invalid or of wrong type"));
    message(command("launchMissiles").freeze());
    EXPECT_TRUE(psLog->contains("Message cmd is not recognized: launchMissiles"));
}

TEST_F(DrumvelSecondaryTest, EnforcingTheServiceSwitchesTheSystemDetermination) {
    make();
    auto sd = SystemDeterminationManager::sharedInstance();
    struct State {
        bool relay = false, vowifi = false;
    };
    auto state = [&] {
        State st;
        sd->execute_async([&] {
            st.relay = sd->isRelayFeatureOn_sync();
            st.vowifi = sd->getFeatureState_sync().vowifiSupport;
        });
        drain();
        return st;
    };
    IMSInfo info;
    info.impi = "relay-private";
    info.realm = "ims.example";
    info.mdn = "15551230000";
    info.imsi = "310150123456789";
    onQueue([&] { relay().enforceServiceStatus(true, info); });
    EXPECT_TRUE(relay().isActive());
    EXPECT_TRUE(state().relay);
    EXPECT_TRUE(state().vowifi) << "relay calling runs over Wi-Fi calling";
    EXPECT_TRUE(psLog->contains("DRUMVEL ON"));
    // Without public identities of its own the account registers under its number and IMSI.
    std::optional<Value> files;
    sd->execute_async([&] {
        auto params = kestros::qpc::toPlist(sd->createInitialRegParams_sync());
        if (params.ok() && params->get("kRegSimFiles")) files = *params->get("kRegSimFiles");
    });
    drain();
    ASSERT_TRUE(files);
    EXPECT_EQ(files->getString("kRegKeyInfoTypePrivateID"), "relay-private");
    EXPECT_EQ(files->get("kRegKeyInfoTypePublicID") ? *files->get("kRegKeyInfoTypePublicID") : Value(),
              Value::array({Value(std::string("sip:15551230000@ims.example")),
                            Value(std::string("sip:310150123456789@ims.example"))}));
    // The same state again tells nobody.
    onQueue([&] { relay().enforceServiceStatus(true, info); });
    EXPECT_EQ(psLog->count("DRUMVEL ON"), 1u);
    onQueue([&] { relay().enforceServiceStatus(false, std::nullopt); });
    EXPECT_FALSE(relay().isActive());
    EXPECT_FALSE(state().relay);
    EXPECT_FALSE(state().vowifi);
    sd.reset();
    SystemDeterminationManager::resetInstanceForTests();
    drain();
}

}  // namespace
