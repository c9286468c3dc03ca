// Relay calling on the primary, provisioning with the carrier: the invalidation before the first
// configuration, get-provisioning, the configuration with one sealed slot per token, device slots
// and their secrets, the secondaries' requests for a secret (every fifth unanswered), the
// capability report, the availability alert and the change-counter bookkeeping. The last test
// runs the real entitlement client against a scripted server.
#include <gtest/gtest.h>

#include <filesystem>

#include "QRM/Modules/PhoneServices/DrumvelRecords.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesPrimary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "Telvane/Source/DeviceManagement/DMManager.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Bytes;
using kestros::plist::Value;
using Record = std::optional<Value>;

// Seals by wrapping, so that a test sees sealed and open forms apart; refuses without an account.
class WrappingCrypto : public NimbrelCryptoService, public PhoneServicesValueTransformer {
public:
    std::string active;
    int resyncs = 0;
    bool opens = true;  // false: as before the account's secret arrived
    void startKeyExchange(kestros::dispatch::QueuePtr, SecretsChanged) override {}
    void setActiveSecret(const std::string& account) override { active = account; }
    void importSecret(const std::string&, const std::vector<uint8_t>&) override {}
    void forceResyncSecret() override { ++resyncs; }
    Record encrypt(const std::string&, const Record& plist) override {
        if (!plist || active.empty()) return std::nullopt;
        return Value::dictionary({{"sealed", *plist}});
    }
    Record decrypt(const std::string&, const Record& value, const std::optional<std::string>&) override {
        if (!opens || !value || !value->isDictionary() || !value->get("sealed")) return std::nullopt;
        return *value->get("sealed");
    }
    std::optional<Value> encrypt(const std::string& key, const Value& value) override { return encrypt(key, Record(value)); }
    std::optional<Value> decrypt(const std::string& key, const Value& stored, const std::optional<std::string>& s) override {
        return decrypt(key, Record(stored), s);
    }
};

struct Sent {
    std::vector<std::pair<std::string, Record>> updates;
    std::vector<std::pair<std::string, Value>> messages;  // device, message
};

class RecordingSync : public CallServicesSyncBase {
public:
    explicit RecordingSync(Sent* sent) : sent_(sent) {}
    void update(const std::string& key, const Record& value) override { sent_->updates.emplace_back(key, value); }
    void updateComplete() override {}
    void forceCleanUp() override {}
    void setBootstrapInformation(const Record&) override {}
    void sendMessageToDevice(const std::optional<std::string>& device, const std::string&, const Value& value) override {
        sent_->messages.emplace_back(device.value_or(""), value);
    }
    std::optional<std::string> copyVantleDeviceID() override { return std::nullopt; }
    void startSync(kestros::dispatch::QueuePtr, SyncCallback) override {}
    void forceCompleteReverseUpdate() override {}
    void dumpState() override {}
    std::string copyName() override { return "recording"; }

private:
    Sent* sent_;
};

constexpr const char* kNumber = "+15551230000";
constexpr const char* kDevice = "primary-device";

entitlements::AuthenticationResponseData authAnswer(std::vector<std::string> tokens) {
    entitlements::AuthenticationResponseData a;
    a.serviceTokens = tokens;
    a.subscriberIds = std::vector<std::string>{"sub-0", "sub-1", "sub-2"};
    a.msChapCredentials = std::vector<entitlements::MSChapCredentials>{{"gw-0", "gwpass-0"}, {"gw-1", "gwpass-1"}};
    a.gatewayAddress = "epdg.example";
    a.connectivityAuthType = "EAP-AKA";
    return a;
}

entitlements::DrumvelIMSCredential credential(int i) {
    entitlements::DrumvelIMSCredential c;
    c.sipUserName = "user-" + std::to_string(i) + "@ims.example";
    c.sipPassword = "SECRETPASS" + std::to_string(i);
    c.imsi = "31015000000000" + std::to_string(i);
    c.publicId = "sip:+1555123000" + std::to_string(i) + "@ims.example";
    return c;
}

std::shared_ptr<const entitlements::GetProvisioningResults> provisioning(int code, size_t sets,
                                                                         bool withEntry = true) {
    auto r = std::make_shared<entitlements::GetProvisioningResults>();
    r->hasStatus = true;
    r->status = code;
    if (withEntry) {
        entitlements::ProvisioningData d;
        d.credentials.emplace();
        for (size_t i = 0; i < sets; ++i) d.credentials->push_back(credential(int(i)));
        d.serviceManagementUrl = entitlements::ServiceManagementUrl{"https://sheet.example/", std::string("pd")};
        r->data[kEntitlementTypeDrumvel] = d;
    }
    return r;
}

std::shared_ptr<const entitlements::SetProvisioningResults> setAnswer(int code) {
    auto r = std::make_shared<entitlements::SetProvisioningResults>();
    r->hasStatus = true;
    r->status = code;
    return r;
}

class DrumvelPrimaryProvisioningTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        drain();
        psLog = capturePhoneServicesLog();
        auto& env = phoneServicesEnvironment();
        env.sendClientEvent = [](int32_t, const Value&) {};
        env.deviceAnswer = [](const std::string&) -> std::optional<std::string> { return std::string("Phone"); };
        env.entitlementStatus = [](int32_t) { return int32_t(3); };
        env.supportedEntitlements = [] { return kEntitlementMaskVoWiFi | (1u << kEntitlementTypeDrumvel); };
        env.requestAccountStatus = [](const std::string&, const std::string&, uint32_t) {};
        env.copyCarrierIMSConfigValue = [](const std::string& key) -> std::optional<Value> {
            if (key == "EnableDrumvelByDefault") return Value(true);
            return std::nullopt;
        };
        auto& src = drumvelPrimarySources();
        src.requestGetProvisioning = [this](uint32_t mask) { getRequests.push_back(mask); };
        src.requestSetProvisioning = [this](const IMSCredentialsInfo& r) { setRequests.push_back(r); };
        src.carrierValue = [this](const std::string& domain, const std::string& key) -> std::optional<Value> {
            auto it = carrier.find(domain + "/" + key);
            if (it == carrier.end()) return std::nullopt;
            return it->second;
        };
        src.usingOMADM = [] { return false; };
        src.omadmHasIMSCredentials = [] { return false; };
        src.omadmCredentials = [] { return DrumvelOmadmSlots{}; };
        src.startOmadmSession = [] {};
        src.subscriberInfo = [] { return DrumvelSubscriberInfo{"sip:ims.example", {"pcscf.example"}, "310150123456789"}; };
        src.primarySubscriberId = [] { return std::string("primary-sub"); };
        src.entitlementServerAddress = [] { return std::string("https://entitlements.example/"); };
        src.versionString = [] { return std::string("Fonika-1"); };
        src.emergencyNumbers = [] { return std::map<int, std::vector<std::string>>{{0, {"911", "112"}}}; };
        src.carrierBundleName = [this] { return carrierBundle; };
        src.defaultBundleName = [] { return std::string(); };
        src.carrierBundleDirectory = [] { return std::string(); };
        src.makeSlotSecret = [this] { return Bytes(32, uint8_t(++secretsMade)); };
        src.isWapi = [] { return false; };
        src.showAvailabilityAlert = [this](const std::string& title, const std::string&, const std::string&,
                                           std::function<void()> answered) {
            alerts.push_back(title);
            answerAlert = std::move(answered);
            return true;
        };
        DrumvelPrimaryControl::answerAvailabilityAlertForTests();
        PhoneServicesStorage::instance()->setTransformer(crypto);
        DrumvelPrimaryControl::setChannelInstallerForTests([this](DrumvelPrimaryControl& c) {
            c.installChannelsForTests(crypto, std::make_unique<RecordingSync>(&records),
                                      std::make_unique<RecordingSync>(&messages));
        });
        primary = std::make_shared<PhoneServicesPrimary>("Phone14,2");
        onQueue([&] {
            primary->init_sync();
            relay().setLocalDeviceIdForTests(kDevice);
        });
    }
    void TearDown() override {
        primary.reset();
        drain();
        DrumvelPrimaryControl::answerAvailabilityAlertForTests();
        DeviceTest::TearDown();
    }
    template <class F>
    void onQueue(F f) {
        primary->getQueue()->async(f);
        drain();
    }
    DrumvelPrimaryControl& relay() { return *primary->drumvel(); }
    std::string account() { return relay().accountId(); }
    std::string configKey() { return std::string(drumvel::kPhoneServicesPrefix) + account(); }
    void entitle(entitlements::EntitlementStatus status) {
        entitlements::EntitlementResults r;
        r.setStatus(kEntitlementTypeDrumvel, status);
        event::entitlements::entitlement_changed.fire({}, {}, {}, r);
        drain();
    }
    void goodAccount() {
        auto r = std::make_shared<entitlements::GetPSASResult>();
        r->hasStatus = true;
        r->status = STATUS_SUCCESS;
        r->addressStatus = r->tcStatus = r->provisioningStatus = 1;
        event::entitlements::registered_location_status_update.fire(entitlements::Complete, r);
        drain();
    }
    void authenticate(std::vector<std::string> tokens) {
        event::entitlements::authentication_response_data.fire(authAnswer(std::move(tokens)));
        drain();
    }
    void answerGet(int code, size_t sets) {
        event::entitlements::get_provisioning_update.fire(entitlements::Complete, provisioning(code, sets));
        drain();
    }
    void answerSet(int code) {
        event::entitlements::set_drumvel_provisioning_update.fire(entitlements::Complete, setAnswer(code));
        drain();
    }
    // Number, entitlement, account status and tokens: the set-up starts with the invalidation.
    void readyForSetUp(std::vector<std::string> tokens = {"tok-0", "tok-1", "tok-2"}) {
        onQueue([&] { relay().handlePhoneNumberAvailable(std::string(kNumber)); });
        entitle(entitlements::Allowed);
        goodAccount();
        authenticate(std::move(tokens));
    }
    // Through the invalidation and get-provisioning to a published configuration.
    void provisionAccount(size_t sets = 2, std::vector<std::string> tokens = {"tok-0", "tok-1", "tok-2"}) {
        readyForSetUp(std::move(tokens));
        ASSERT_EQ(setRequests.size(), 1u);
        answerSet(STATUS_SUCCESS);
        ASSERT_EQ(getRequests.size(), 1u);
        answerGet(STATUS_SUCCESS, sets);
    }
    void ask(const std::string& sender) {
        auto batch = Value::dictionary(
            {{"message.", Value::dictionary({{"cmd", Value("requestIndividualSecret")}, {"sender", Value(sender)}})}});
        onQueue([&] { relay().handleMessages(batch, Value::array({Value("message.")})); });
    }
    size_t secretsSentTo(const std::string& device) const {
        size_t n = 0;
        for (const auto& [d, m] : messages.messages) n += d == device;
        return n;
    }

    std::shared_ptr<PhoneServicesLogCapture> psLog;
    std::shared_ptr<WrappingCrypto> crypto = std::make_shared<WrappingCrypto>();
    Sent records, messages;
    std::vector<uint32_t> getRequests;
    std::vector<IMSCredentialsInfo> setRequests;
    std::map<std::string, Value> carrier;
    std::string carrierBundle = "Carrier_1";
    int secretsMade = 0;
    std::vector<std::string> alerts;
    std::function<void()> answerAlert;
    std::shared_ptr<PhoneServicesPrimary> primary;
};

TEST_F(DrumvelPrimaryProvisioningTest, InvalidationThenGetProvisioningBuildsOneSealedSlotPerCredentialSet) {
    readyForSetUp();
    ASSERT_EQ(setRequests.size(), 1u) << "the account's old credentials are disabled first";
    EXPECT_FALSE(setRequests[0].username);
    EXPECT_TRUE(psLog->contains("account invalidation required - defer Drumvel configuration"));
    EXPECT_TRUE(getRequests.empty());

    answerSet(STATUS_SUCCESS);
    EXPECT_FALSE(relay().invalidationNeeded());
    ASSERT_EQ(getRequests, std::vector<uint32_t>{0x100u});
    EXPECT_TRUE(relay().awaitingGetProvisioning());
    EXPECT_FALSE(relay().isActive()) << "left as it is while the request is out";

    answerGet(STATUS_SUCCESS, 2);
    EXPECT_TRUE(psLog->contains("got 2 set(s) of IMS credentials for secondary devices"));
    EXPECT_EQ(psLog->count("Drumvel account " + drumvel::redactedId(account()) + " created and pushed into cloud"), 1u);
    auto cfg = relay().copyMainConfig();
    ASSERT_TRUE(cfg);
    auto secrets = relay().copySlotSecrets();
    ASSERT_EQ(secrets.size(), 3u) << "one secret per service token";
    const Value* slots = cfg->get("cfgSlots");
    ASSERT_TRUE(slots && slots->isArray());
    ASSERT_EQ(slots->size(), 2u) << "one slot per credential set";
    EXPECT_EQ(*cfg->get("cfgs"), Value::array({}));
    EXPECT_FALSE(cfg->get("masterToken"));
    for (size_t i = 0; i < 2; ++i) {
        auto opened = decodePropertyList(slots->elements()[i], secrets[i]);
        ASSERT_TRUE(opened && opened->isDictionary()) << i;
        EXPECT_EQ(*opened->get("token"), Value("tok-" + std::to_string(i)));
        EXPECT_EQ(*opened->get("slotId"), Value(std::to_string(i)));
        EXPECT_EQ(*opened->get("subscriberId"), Value("sub-" + std::to_string(i)));
        EXPECT_EQ(*opened->get("gatewayUsername"), Value("gw-" + std::to_string(i)));
        EXPECT_EQ(*opened->get("imsIndividualCredentials")->get("username"),
                  Value("user-" + std::to_string(i) + "@ims.example"));
        EXPECT_FALSE(decodePropertyList(slots->elements()[i], secrets[1 - i])) << "a slot opens only with its own secret";
    }
    // The published keys in order, with the account's carrier values.
    std::vector<std::string> keys;
    for (auto& [k, v] : cfg->entries()) keys.push_back(k);
    const std::vector<std::string> expectedOrder = {"phoneNumber", "primaryDeviceId", "primarySubscriberId",
                                                    "entitlementUrl", "imsCommonCredentials", "cfgSlots", "cfgs",
                                                    "CBRoot", "FonikaVersion", "emergencyNumbers", "carrierBundleName",
                                                    "carrierMCC", "carrierMNC", "ver", "ts"};
    EXPECT_EQ(keys, expectedOrder);
    EXPECT_EQ(*cfg->get("primaryDeviceId"), Value(kDevice));
    EXPECT_EQ(*cfg->get("carrierMCC"), Value("310"));
    EXPECT_EQ(*cfg->get("emergencyNumbers"), Value::dictionary({{"0", Value::array({Value("911"), Value("112")})}}));
    EXPECT_EQ(crypto->resyncs, 1);

    EXPECT_TRUE(relay().isActive()) << "configured in this evaluation: active at once";
    EXPECT_EQ(alerts.size(), 1u);
    onQueue([&] { relay().serviceRefresh(false, false); });
    EXPECT_EQ(alerts.size(), 1u);
    for (const auto& line : psLog->lines()) {
        EXPECT_EQ(line.find("SECRETPASS"), std::string::npos) << line;
        EXPECT_EQ(line.find("tok-1"), std::string::npos) << line;
    }
}

TEST_F(DrumvelPrimaryProvisioningTest, MoreCredentialSetsThanTokensStopAtTheLastToken) {
    provisionAccount(3, {"tok-0", "tok-1"});
    EXPECT_TRUE(psLog->contains("Not enough tokens - used 2 and skipped rest of the IMS credentials"));
    auto cfg = relay().copyMainConfig();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->get("cfgSlots")->size(), 2u);
    EXPECT_EQ(relay().copySlotSecrets().size(), 2u);
}

TEST_F(DrumvelPrimaryProvisioningTest, WithoutPerDeviceInformationTheSecondariesGetTheMasterToken) {
    carrier["com.quillon.carrier/PrimaryDeviceGetsProvisioningInformation"] = Value(false);
    readyForSetUp();
    answerSet(STATUS_SUCCESS);
    event::entitlements::get_provisioning_update.fire(entitlements::Complete, provisioning(STATUS_SUCCESS, 0));
    drain();
    auto cfg = relay().copyMainConfig();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(*cfg->get("masterToken"), Value("tok-0"));
    EXPECT_FALSE(cfg->get("cfgSlots"));
    EXPECT_FALSE(cfg->get("cfgs"));
    EXPECT_TRUE(relay().copySlotSecrets().empty());
}

TEST_F(DrumvelPrimaryProvisioningTest, GetProvisioningAnswersByCode) {
    struct Case {
        entitlements::EventCause cause;
        int code;
        bool withEntry;
        bool stillAwaiting;
        int32_t throttleState;  // 0 free, 1 waiting after a temporary failure, 2 blocked
        const char* line;
    };
    const Case cases[] = {
        {entitlements::AttemptFailed, 0, true, true, 0, nullptr},
        {entitlements::Complete, 6007, true, false, 0, "response code"},
        {entitlements::Complete, STATUS_TEMPORARY_FAILURE, true, false, 1, "Carrier reported temporary failure, need to retry"},
        {entitlements::Complete, STATUS_MAX_DEVICES_REACHED, true, false, 1, "Carrier reported temporary failure, need to retry"},
        {entitlements::Complete, STATUS_SRVCTOKEN_EXPIRED, true, false, 2, "Service token is expired"},
        {entitlements::Complete, STATUS_SUCCESS, false, false, 1, "response code"},
        {entitlements::RequestFailed, 0, true, false, 1, "Evaluating Get Provisiong Data Update ==(cause:RequestFailed)"},
    };
    readyForSetUp();
    answerSet(STATUS_SUCCESS);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cause " << c.cause << " code " << c.code);
        onQueue([&] { primary->throttle().reset(); });
        onQueue([&] { relay().requestProvisioningURL(); });
        ASSERT_TRUE(relay().awaitingGetProvisioning());
        auto r = std::make_shared<entitlements::GetProvisioningResults>(*provisioning(c.code, 0, c.withEntry));
        event::entitlements::get_provisioning_update.fire(c.cause, r);
        drain();
        if (c.line) EXPECT_TRUE(psLog->contains(c.line));
        EXPECT_FALSE(relay().copyMainConfig()) << "no credentials, no configuration";
        if (c.stillAwaiting) {
            EXPECT_TRUE(relay().awaitingGetProvisioning());
            continue;
        }
        EXPECT_EQ(primary->throttle().state(), c.throttleState);
        // A throttle that is free lets the evaluation ask again at once.
        EXPECT_EQ(relay().awaitingGetProvisioning(), c.throttleState == 0);
    }
}

TEST_F(DrumvelPrimaryProvisioningTest, AnAnswerWithoutTokensIsNotKeptAndTheFirstChangedSetIsSuspicious) {
    onQueue([&] { relay().handlePhoneNumberAvailable(std::string(kNumber)); });
    entitlements::AuthenticationResponseData noTokens = authAnswer({});
    noTokens.serviceTokens.reset();
    event::entitlements::authentication_response_data.fire(noTokens);
    drain();
    EXPECT_TRUE(psLog->contains("no Tokens in authentication response data provided"));
    EXPECT_FALSE(relay().authenticationResponse());

    // A set stored before this start that differs from the carrier's: invalidation, not stored.
    PhoneServicesStorage::instance()->setValue(drumvel::kLocalAuthPrefix + account(),
                                               Value(drumvel::renderServiceTokens({"old"})), true);
    authenticate({"new-0"});
    EXPECT_TRUE(psLog->contains("Detected suspicious change of tokens - invoke reprovisioning for security reasons"));
    EXPECT_TRUE(relay().invalidationForced());
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(drumvel::kLocalAuthPrefix + account(), true),
              Value(drumvel::renderServiceTokens({"old"})));
    // A successful invalidation lifts it; then the next answer is stored.
    entitle(entitlements::Allowed);
    answerSet(STATUS_SUCCESS);
    EXPECT_FALSE(relay().invalidationForced());
    authenticate({"new-1"});
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(drumvel::kLocalAuthPrefix + account(), true),
              Value(drumvel::renderServiceTokens({"new-1"})));
}

TEST_F(DrumvelPrimaryProvisioningTest, AddedDevicesGetASlotAndItsSecret) {
    provisionAccount();
    const auto secrets = relay().copySlotSecrets();
    onQueue([&] { relay().addDevice(std::nullopt, "dev-A"); });
    onQueue([&] { relay().addDevice(std::nullopt, "dev-B"); });
    ASSERT_EQ(messages.messages.size(), 2u);
    EXPECT_EQ(messages.messages[0].first, "dev-A");
    EXPECT_EQ(*messages.messages[0].second.get("cmd"), Value("individualSecret"));
    EXPECT_EQ(messages.messages[0].second.getData("value"), secrets[0]);
    EXPECT_EQ(messages.messages[1].second.getData("value"), secrets[1]);
    auto assignments = relay().copyAssignments();
    ASSERT_TRUE(assignments);
    EXPECT_EQ(*assignments->get("assignments"),
              Value::dictionary({{"0", Value("dev-A")}, {"1", Value("dev-B")}}));
    auto deviceRecord = PhoneServicesStorage::instance()->copyValue(std::string("device.dev-A"), true);
    ASSERT_TRUE(deviceRecord);
    EXPECT_EQ(*deviceRecord->get("account"), Value(account()));

    // Again: the same slot, its secret once more, no new assignment.
    onQueue([&] { relay().addDevice(std::nullopt, "dev-A"); });
    EXPECT_TRUE(psLog->contains("found existing configuration slot for dev:"));
    EXPECT_EQ(messages.messages.back().second.getData("value"), secrets[0]);
    // Two slots only: a third device finds none.
    onQueue([&] { relay().addDevice(std::nullopt, "dev-C"); });
    EXPECT_TRUE(psLog->contains("does not have empty slots"));
    EXPECT_EQ(secretsSentTo("dev-C"), 0u);
}

TEST_F(DrumvelPrimaryProvisioningTest, SlotLimitsOfAConfigurationWithoutSlots) {
    struct Case {
        std::optional<int64_t> maxDeviceNumber;
        size_t admitted;  // of 7 devices
    };
    const Case cases[] = {{std::nullopt, 5}, {0, 7}, {-1, 0}, {2, 2}};
    onQueue([&] { relay().handlePhoneNumberAvailable(std::string(kNumber)); });
    onQueue([&] { PhoneServicesStorage::instance()->setValue(drumvel::kLocalKeysPrefix + account(),
                                                             Value::array({Value::data(Bytes(32, 7))}), true); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxDeviceNumber.value_or(99));
        kestros::plist::Dictionary cfg;
        cfg.set("phoneNumber", Value(kNumber));
        if (c.maxDeviceNumber) cfg.set("maxDeviceNumber", Value::integer(*c.maxDeviceNumber));
        onQueue([&] {
            relay().setValue(configKey(), cfg.freeze(), false);
            relay().setValue(std::string(drumvel::kAssignmentsPrefix) + account(), std::nullopt, false);
        });
        for (int i = 0; i < 7; ++i) onQueue([&] { relay().addDevice(std::nullopt, "dev-" + std::to_string(i)); });
        auto a = relay().copyAssignments();
        EXPECT_EQ(a ? a->get("assignments")->size() : 0u, c.admitted);
    }
}

TEST_F(DrumvelPrimaryProvisioningTest, EveryFifthRequestOfASlotIsNotAnswered) {
    provisionAccount();
    onQueue([&] { relay().addDevice(std::nullopt, "dev-A"); });
    messages.messages.clear();
    for (int i = 0; i < 10; ++i) ask("dev-A");
    EXPECT_EQ(secretsSentTo("dev-A"), 8u);
    EXPECT_EQ(psLog->count("Suppress reply on requestIndividualSecret to prevent loop"), 2u);

    // Unknown senders, commands and shapes are logged and answered with nothing.
    ask("dev-unknown");
    auto bad = [&](const Value& batch, const Value& keys) { onQueue([&] { relay().handleMessages(batch, keys); }); };
    bad(Value::dictionary({{"message.", Value("text")}}), Value::array({Value("message.")}));
    bad(Value::dictionary({{"message.", Value::dictionary({{"cmd", Value::integer(int64_t(3))}})}}),
        Value::array({Value("message.")}));
    bad(Value::dictionary({{"message.", Value::dictionary({{"cmd", Value("wipe")}})}}), Value::array({Value("message.")}));
    bad(Value::dictionary({{"other", Value(true)}}), Value::array({Value("other")}));
    EXPECT_EQ(messages.messages.size(), 8u);
    EXPECT_TRUE(psLog->contains("Ignore requestIndividualSecret command because of something"));
    EXPECT_TRUE(psLog->contains("Message is invalid or of wrong type"));
    EXPECT_TRUE(psLog->contains("Message cmd is invalid or of wrong type"));
    EXPECT_TRUE(psLog->contains("Message cmd is not recognized: wipe"));
    EXPECT_TRUE(psLog->contains("Unknown message received."));
}

TEST_F(DrumvelPrimaryProvisioningTest, RemovingADeviceReplacesItsSecretAndDisablesItsCredentials) {
    provisionAccount();
    onQueue([&] { relay().addDevice(std::nullopt, "dev-A"); });
    const auto before = relay().copySlotSecrets();
    // The secondary adds its identities to its device record.
    onQueue([&] {
        relay().storeValue("device.dev-A",
                           Value::dictionary({{"account", Value(account())},
                                              {"impi", Value("impi-A")},
                                              {"impu", Value("sip:impu-A")},
                                              {"imsi", Value("999")}}),
                           50, false);
    });
    setRequests.clear();
    onQueue([&] { relay().removeDevice(std::nullopt, "dev-A"); });
    ASSERT_EQ(setRequests.size(), 1u);
    EXPECT_EQ(setRequests[0].username, std::optional<std::string>("impi-A"));
    EXPECT_EQ(setRequests[0].impu, std::optional<std::string>("sip:impu-A"));
    EXPECT_EQ(setRequests[0].imsi, credential(0).imsi) << "the slot's own IMSI wins";
    const auto after = relay().copySlotSecrets();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_FALSE(PhoneServicesStorage::instance()->copyValue(std::string("device.dev-A")));
    EXPECT_EQ(relay().copyAssignments()->get("assignments")->size(), 0u);

    onQueue([&] { relay().removeDevice(std::nullopt, "dev-A"); });
    EXPECT_TRUE(psLog->contains("not found within account:"));
}

TEST_F(DrumvelPrimaryProvisioningTest, ASecondDisablingRequestIsNotSentWhileOneIsOut) {
    readyForSetUp();
    ASSERT_EQ(setRequests.size(), 1u);
    onQueue([&] { relay().serviceRefresh(false, true); });
    onQueue([&] { relay().handleRestoredFromBackup(); });
    EXPECT_EQ(setRequests.size(), 1u);
}

TEST_F(DrumvelPrimaryProvisioningTest, CapabilityReportFollowsEntitlementAndWebSheet) {
    onQueue([&] { relay().handlePhoneNumberAvailable(std::string(kNumber)); });
    entitle(entitlements::Forbidden);
    onQueue([&] { relay().requestProvisioningURL(); });
    event::entitlements::get_provisioning_update.fire(entitlements::Complete, provisioning(STATUS_SUCCESS, 0));
    drain();
    DrumvelPrimaryControl::CapabilityInfo info;
    onQueue([&] { info = relay().getCapabilityInfo(); });
    EXPECT_TRUE(info.supported);
    EXPECT_TRUE(info.capable);
    EXPECT_FALSE(info.allowed);
    ASSERT_TRUE(info.dictionary);
    EXPECT_EQ(*info.dictionary->get("accountProvisioningStatus"), Value("not-subscribed"));
    ASSERT_TRUE(info.dictionary->get("accountProvisioningURL"));
    EXPECT_EQ(*info.dictionary->get("accountProvisioningURL")->get("URL"), Value("https://sheet.example/"));

    entitle(entitlements::Incompatible);
    onQueue([&] { info = relay().getCapabilityInfo(); });
    EXPECT_FALSE(info.capable);
    EXPECT_EQ(*info.dictionary->get("accountProvisioningStatus"), Value("not-allowed"));
}

TEST_F(DrumvelPrimaryProvisioningTest, TheAlertIsShownOnceUntilAnswered) {
    provisionAccount();
    ASSERT_EQ(alerts, std::vector<std::string>{"Wi-Fi Calling for Other Devices"});
    EXPECT_TRUE(DrumvelPrimaryControl::isAvailabilityAlertShown());
    // Another configuration made while the alert is up shows no second one.
    onQueue([&] { relay().setEnabled(false); });
    onQueue([&] { relay().setEnabled(true); });
    EXPECT_EQ(alerts.size(), 1u);
    answerAlert();
    EXPECT_FALSE(DrumvelPrimaryControl::isAvailabilityAlertShown());
}

TEST_F(DrumvelPrimaryProvisioningTest, LastVersionBookkeeping) {
    struct Case {
        const char* ver;
        int64_t ts;
        uint32_t expected;
    };
    const Case cases[] = {{"2.2", 100, drumvel::kMigrationMinimumVersion}, {"2.3", 7, 0}, {"1.0", 5, drumvel::kMigrationMinimumVersion}};
    onQueue([&] { relay().handlePhoneNumberAvailable(std::string(kNumber)); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ver);
        onQueue([&] {
            relay().resetLastNimbrelVerForTests();
            relay().adjustLastNimbrelVer(configKey(), Value::dictionary({{"ver", Value(c.ver)}, {"ts", Value::integer(c.ts)}}));
        });
        EXPECT_EQ(relay().lastNimbrelVer(), c.expected);
    }
    EXPECT_TRUE(psLog->contains("fLastNimbrelVer adjusted from 0 to 100 taken from"));
    EXPECT_TRUE(psLog->contains("to migration min 4294467295"));
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(std::string(kLastNimbrelVerKey)),
              Value(int64_t(drumvel::kMigrationMinimumVersion)));
}

TEST_F(DrumvelPrimaryProvisioningTest, AnotherPrimaryWritingThisAccountForcesInvalidation) {
    onQueue([&] { relay().handlePhoneNumberAvailable(std::string(kNumber)); });
    bool evaluate = false;
    onQueue([&] { evaluate = relay().absorbNimbrelMainConfigUpdate(configKey(), Value::dictionary({}), std::nullopt); });
    EXPECT_TRUE(evaluate);
    EXPECT_TRUE(relay().invalidationForced());
    onQueue([&] { evaluate = relay().absorbNimbrelMainConfigUpdate("phone.services.other", Value::dictionary({}), std::nullopt); });
    EXPECT_FALSE(evaluate);
}

TEST_F(DrumvelPrimaryProvisioningTest, OmadmCredentialsStandInWhenTheCarrierSendsNone) {
    bool omadmHasCredentials = false;
    int sessions = 0;
    DrumvelOmadmSlots slots = {{"slot-id-0", "gw-pass-0", "dm-user-0", "dm-pass-0", "sip:dm-0"},
                               {"slot-id-1", "gw-pass-1", "dm-user-1", "dm-pass-1", "sip:dm-1"}};
    auto& src = drumvelPrimarySources();
    src.usingOMADM = [] { return true; };
    src.omadmHasIMSCredentials = [&] { return omadmHasCredentials; };
    src.omadmCredentials = [&] { return slots; };
    src.startOmadmSession = [&] { ++sessions; };

    // Without IMS credentials in the OMA-DM tree the service is not allowed, and one session is
    // asked for however often it is evaluated.
    readyForSetUp({"tok-0", "tok-1"});
    onQueue([&] { relay().serviceRefresh(false, false); });
    EXPECT_TRUE(psLog->contains("OMADM does not have IMS credentials"));
    EXPECT_EQ(sessions, 1);
    EXPECT_TRUE(setRequests.empty());

    omadmHasCredentials = true;
    onQueue([&] { relay().serviceRefresh(false, false); });
    ASSERT_EQ(setRequests.size(), 1u);
    answerSet(STATUS_SUCCESS);
    ASSERT_EQ(getRequests.size(), 1u);
    event::entitlements::get_provisioning_update.fire(entitlements::Complete, provisioning(STATUS_SUCCESS, 0));
    drain();
    EXPECT_TRUE(psLog->contains("got 2 set(s) of IMS credentials for secondary from OMADM"));
    auto cfg = relay().copyMainConfig();
    ASSERT_TRUE(cfg);
    auto opened = decodePropertyList(cfg->get("cfgSlots")->elements()[1], relay().copySlotSecrets()[1]);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened->get("subscriberId"), Value("slot-id-1"));
    EXPECT_EQ(*opened->get("gatewayPassword"), Value("gw-pass-1"));
    const Value* ims = opened->get("imsIndividualCredentials");
    EXPECT_EQ(*ims->get("username"), Value("dm-user-1"));
    EXPECT_EQ(*ims->get("impu"), Value("sip:dm-1"));
    EXPECT_EQ(*ims->get("imsi"), Value("310150123456789"));
    EXPECT_EQ(*ims->get("pcscf-address"), Value("pcscf.example"));

    // An OMA-DM session that changed nothing is a check; a changed set is a re-provisioning.
    event::dm::omadmComplete.fire(true);
    drain();
    EXPECT_TRUE(psLog->contains("do Drumvel check (no OMA changes detected) since OMADM update"));
    slots[0][3] = "dm-pass-new";
    event::dm::omadmComplete.fire(true);
    drain();
    EXPECT_TRUE(psLog->contains("do Drumvel reprovisioning since OMADM update"));
}

TEST_F(DrumvelPrimaryProvisioningTest, ARecordThatCannotBeOpenedIsNeitherRebuiltNorDropped) {
    provisionAccount();
    ASSERT_TRUE(relay().isActive());
    const auto raw = PhoneServicesStorage::instance()->copyValue(configKey());
    const auto rawSecrets = PhoneServicesStorage::instance()->copyValue(drumvel::kLocalKeysPrefix + account());
    ASSERT_TRUE(raw && rawSecrets);
    const size_t published = records.updates.size();
    setRequests.clear();
    getRequests.clear();

    crypto->opens = false;
    onQueue([&] { relay().serviceRefresh(false, true); });
    onQueue([&] { relay().serviceRefresh(true, false); });
    EXPECT_TRUE(psLog->contains("mainCfg cannot be opened yet - kept as it is"));
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(configKey()), raw);
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(drumvel::kLocalKeysPrefix + account()), rawSecrets);
    EXPECT_EQ(records.updates.size(), published) << "nothing removed or rebuilt at the secondaries";
    EXPECT_TRUE(setRequests.empty());
    EXPECT_TRUE(getRequests.empty());
    EXPECT_TRUE(relay().isActive());

    crypto->opens = true;
    onQueue([&] { relay().serviceRefresh(false, false); });
    EXPECT_TRUE(relay().isActive());
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(drumvel::kLocalKeysPrefix + account()), rawSecrets);
}

TEST_F(DrumvelPrimaryProvisioningTest, TheSwitchMetricSaysNotAllowedWhateverTheSwitch) {
    mtx::metrics::initMTXMetrics(8);
    mtx::metrics::getMetricsServerConnection()->deliverConfigChange({kDrumvelSwitchMetricId}, {});
    drain();
    auto lastValue = [this] {
        drain();
        std::optional<int64_t> v;
        for (auto& r : kestros::metrics::recorder().submissions())
            if (r.metricId == kDrumvelSwitchMetricId) v = r.payload.getInt("v0");
        return v;
    };
    provisionAccount();
    ASSERT_TRUE(relay().isActive());
    EXPECT_EQ(lastValue(), std::optional<int64_t>(1));
    entitle(entitlements::Forbidden);
    EXPECT_FALSE(relay().isActive());
    EXPECT_EQ(lastValue(), std::optional<int64_t>(2)) << "not allowed, although the switch is on";
}

TEST_F(DrumvelPrimaryProvisioningTest, ANewSimLeavesNeitherRecordsNorSecretsOfTheOldAccount) {
    provisionAccount();
    onQueue([&] { relay().addDevice(std::nullopt, "dev-A"); });
    const std::string old = account();
    ASSERT_TRUE(PhoneServicesStorage::instance()->copyValue(drumvel::kLocalKeysPrefix + old));
    onQueue([&] { primary->handleSubscriberChange("310150999999999"); });
    EXPECT_TRUE(account().empty());
    EXPECT_FALSE(relay().isActive());
    for (const std::string key : {drumvel::kPhoneServicesPrefix + old, drumvel::kAssignmentsPrefix + old,
                                  drumvel::kLocalKeysPrefix + old})
        EXPECT_FALSE(PhoneServicesStorage::instance()->copyValue(key)) << key.substr(0, 14);
    EXPECT_TRUE(relay().invalidationNeeded());
    EXPECT_FALSE(relay().authenticationResponse());
    EXPECT_FALSE(relay().imsCredentials());
}

TEST_F(DrumvelPrimaryProvisioningTest, CleanUpRemovesOnlyThisPrimarysOtherAccounts) {
    provisionAccount();
    onQueue([&] { relay().addDevice(std::nullopt, "dev-A"); });
    const auto ts = uint32_t(relay().copyMainConfig()->get("ts")->asInt64());
    auto store = [&](const std::string& key, Value record) { onQueue([&] { relay().storeValue(key, record, ts, false); }); };
    // B: an older account of this primary; C: another primary's account.
    const std::string b(40, 'b'), c(40, 'c');
    store("phone.services." + b, Value::dictionary({{"primaryDeviceId", Value(kDevice)}, {"phoneNumber", Value("+1")}}));
    store("assignments." + b, Value::dictionary({{"assignments", Value::dictionary({{"0", Value("dev-B")}})}}));
    store("device.dev-B", Value::dictionary({{"account", Value(b)}}));
    store("phone.services." + c, Value::dictionary({{"primaryDeviceId", Value("elsewhere")}, {"phoneNumber", Value("+2")}}));
    store("assignments." + c, Value::dictionary({{"assignments", Value::dictionary({{"0", Value("dev-C")}})}}));
    store("device.dev-C", Value::dictionary({{"account", Value(c)}}));

    onQueue([&] { relay().cleanupAllAccounts(false); });
    auto storage = PhoneServicesStorage::instance();
    EXPECT_TRUE(storage->copyValue(configKey())) << "the current account stays";
    EXPECT_TRUE(storage->copyValue(std::string("device.dev-A")));
    EXPECT_FALSE(storage->copyValue("phone.services." + b));
    EXPECT_FALSE(storage->copyValue("assignments." + b));
    EXPECT_FALSE(storage->copyValue(std::string("device.dev-B")));
    EXPECT_TRUE(storage->copyValue("phone.services." + c)) << "another primary's account is its own";
    EXPECT_TRUE(storage->copyValue(std::string("device.dev-C")));
    EXPECT_TRUE(psLog->contains("Remainings of account " + drumvel::redactedId(b) + " removed from cloud"));
}

// ---- the real entitlement client against a scripted server ----

class ScriptedServer : public entitlements::EntitlementTransport {
public:
    struct Sent {
        entitlements::Json body;
        Completion completion;
        kestros::dispatch::QueuePtr queue;
    };
    std::vector<Sent> sent;
    std::shared_ptr<void> send(const Request& request, kestros::dispatch::QueuePtr queue, Completion completion) override {
        sent.push_back({entitlements::Json::parse(request.body.begin(), request.body.end(), nullptr, false), completion,
                        queue});
        return std::make_shared<int>(0);
    }
    size_t count(const std::string& action) const {
        size_t n = 0;
        for (const auto& s : sent)
            for (const auto& e : s.body) n += e.value("action-name", "") == action;
        return n;
    }
    // Relay calling allowed; two credential sets; a disabling set-provisioning succeeds.
    void answerAll() {
        for (auto& s : sent) {
            if (!s.completion) continue;
            entitlements::Json answers = entitlements::Json::array();
            for (const auto& e : s.body) {
                const std::string action = e.value("action-name", "");
                entitlements::Json a = {{"response-id", e["request-id"]}, {"status", 6000}};
                if (action == "getEntitlement") {
                    entitlements::Json entries = entitlements::Json::array();
                    for (const auto& n : e["entitlement-names"])
                        entries.push_back({{"entitlement-name", n}, {"entitlement-status", 6100}});
                    a["response"] = entries;
                } else if (action == "getProvisioning") {
                    a["provisioning-elements"] = entitlements::Json::array(
                        {{{"name", "NimbrelVoWiFi"},
                          {"status", 6100},
                          {"data", entitlements::Json::array({{{"sip-username", "u0"}, {"sip-password", "p0"}},
                                                              {{"sip-username", "u1"}, {"sip-password", "p1"}}})}}});
                } else if (action == "setProvisioning") {
                    a["provisioning-response"] = entitlements::Json::array({{{"name", "NimbrelVoWiFi"}, {"status", 6100}}});
                }
                answers.push_back(a);
            }
            auto r = std::make_shared<fku::Http::HttpResponse>();
            r->result = fku::Http::ErrorType::kCompleted;
            r->status = 200;
            const std::string text = answers.dump();
            r->body.assign(text.begin(), text.end());
            s.queue->async([c = std::move(s.completion), r] { c(r); });
            s.completion = nullptr;
        }
    }
};

TEST_F(DrumvelPrimaryProvisioningTest, TheEntitlementClientCarriesTheProvisioningExchanges) {
    const auto path = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
    std::filesystem::create_directories(path.parent_path());
    const Value settings =
        Value::dictionary({{"ServerAddress", Value(std::string("https://entitlements.example/"))},
                           {"SupportedEntitlements", Value::integer(int64_t(1u << kEntitlementTypeDrumvel))}});
    ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary({{"CarrierEntitlements", settings}}),
                                          kestros::plist::Format::Xml)
                    .ok());
    auto server = std::make_shared<ScriptedServer>();
    entitlements::CarrierEntitlementsController::setTransportForTests(server);
    entitlements::CarrierEntitlementsController::setClientEventSinkForTests([](int32_t, const Value&) {});
    // The requests go to the process's entitlement client.
    auto& src = drumvelPrimarySources();
    auto controller = entitlements::CarrierEntitlementsControllerCell::instance();
    src.requestGetProvisioning = [controller](uint32_t mask) { controller->getProvisioning(EntitlementMask(mask)); };
    src.requestSetProvisioning = [controller](const IMSCredentialsInfo&) {
        controller->setProvisioning({{kEntitlementTypeDrumvel, entitlements::ProvisioningElement{}}});
    };

    controller->wifiAvailabilityChanged(true);
    readyForSetUp({"tok-0", "tok-1"});
    // The client sends one transaction at a time; the server answers each as it comes.
    for (int round = 0; round < 8 && !relay().copyMainConfig(); ++round) {
        server->answerAll();
        drain();
    }
    EXPECT_EQ(server->count("setProvisioning"), 1u) << "the invalidation reached the server";
    EXPECT_EQ(server->count("getProvisioning"), 1u);
    EXPECT_FALSE(relay().invalidationNeeded());
    auto cfg = relay().copyMainConfig();
    ASSERT_TRUE(cfg) << "the server's two credential sets became the account";
    ASSERT_TRUE(cfg->get("cfgSlots"));
    EXPECT_EQ(cfg->get("cfgSlots")->size(), 2u);
    auto slot = decodePropertyList(cfg->get("cfgSlots")->elements()[1], relay().copySlotSecrets()[1]);
    ASSERT_TRUE(slot);
    EXPECT_EQ(*slot->get("imsIndividualCredentials")->get("username"), Value("u1"));
    EXPECT_TRUE(relay().isActive());

    primary.reset();
    for (auto& s : server->sent) s.completion = nullptr;
    drain();
    entitlements::CarrierEntitlementsController::setTransportForTests(nullptr);
    entitlements::CarrierEntitlementsController::setClientEventSinkForTests(nullptr);
}

}  // namespace
