#include "Telvane/Source/TVNQpcServer/Handlers/SubscriberHandlers.h"

#include <gtest/gtest.h>

#include "QRM/Source/PlatformSpecific/QRMPlatform.h"

#include "QRM/Modules/Registration/GroovalProfileService.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/EveryLogLevel.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/SubscriberTestSupport.h"
#include "Telvane/Source/TVNQpcServer/QpcLogMask.h"
#include "kestros/log/Log.h"

namespace {

using namespace subscriber_test;
using telvane::testing::QpcTestClient;

constexpr uint32_t kSimGate = 32768;
constexpr uint32_t kRadioGate = 4096;

class SubscriberHandlersTest : public HandlerTest {
protected:
    // Radio SIM model and subscriber service both present, both gates open.
    void withSim() {
        setRadioModelMask(kNoBasebandMask | kSimGate | kRadioGate);
        models->sim = radioSim;
        setSharedSimModel(service);
    }
    qpc_object_t uiccRequest(const qpc_object_t& info) {
        qpc_object_t r = request("kUICCAuthenticationInfo");
        if (info) qpc::qpc_dictionary_set_value(r, "kUICCAuthenticationInfo", info);
        return r;
    }
    static qpc_object_t uiccInfo(const char* type) {
        qpc_object_t info = dict();
        if (type) qpc::qpc_dictionary_set_string(info, "kFNKSimSupportUICCAuthenticationTypeKey", type);
        auto rand = bytes({1, 2, 3});
        auto autn = bytes({4, 5});
        qpc::qpc_dictionary_set_data(info, "kFNKSimSupportUICCAuthenticationRandKey", rand.data(), rand.size());
        qpc::qpc_dictionary_set_data(info, "kFNKSimSupportUICCAuthenticationAutnKey", autn.data(), autn.size());
        return info;
    }

    std::shared_ptr<FakeSimModel> radioSim = std::make_shared<FakeSimModel>();
    std::shared_ptr<FakeSimModel> service = std::make_shared<FakeSimModel>();
    const std::vector<std::string> kAll = {"spi", "identity", "sim-authentication"};
};

TEST_F(SubscriberHandlersTest, DeviceWithoutBasebandAnswersFallbacks) {
    qpc_object_t reply = sendWithReply(request("kSubscriberGetSimState"), kAll);
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kSubscriberSimState"), 8);
    reply = sendWithReply(request("kSubscriberGetSimTrayStatus"), kAll);
    ASSERT_TRUE(qpc::qpc_dictionary_get_value(reply, "kSubscriberSimTrayStatus"));
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kSubscriberSimTrayStatus"), 0);
    reply = sendWithReply(uiccRequest(uiccInfo("kFNKSimSupportUICCAuthenticationTypeEAPSIM")), kAll);
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kPosixError"), 45);

    struct Empty {
        const char* name;
        std::vector<const char*> keys;
    } empties[] = {
        {"kSubscriberGetMobileEquipmentInfo", {}},
        {"kSubscriberGetFirmwareUpdateData", {}},
        {"kSubscriberGetIdentityProperty", {"kSubscriberImsi", "kSubscriberIccid", "kSubscriberGid1", "kSubscriberGid2"}},
        {"kSubscriberGetPublicProperty", {"kSubscriberMnc"}},
        {"kSubscriberGetProperty",
         {"kSubscriberPinRetryCount", "kSubscriberPukRetryCount", "kSubscriberAuthInfo", "kSubscriberMcc",
          "kSubscriberLastKnownMcc", "kSubscriberNetworkSelectionMenuAvailable"}},
        {"kSubscriberAuthenticate", {}},
    };
    for (const Empty& e : empties) {
        qpc_object_t r = request(e.name);
        for (const char* key : e.keys) qpc::qpc_dictionary_set_bool(r, key, true);
        auto challenge = bytes({1, 2, 3});
        qpc::qpc_dictionary_set_data(r, "kSubscriberAuthChallenge", challenge.data(), challenge.size());
        reply = sendWithReply(r, kAll);
        ASSERT_EQ(qpc::qpc_get_type(reply), qpc::QPC_TYPE_DICTIONARY) << e.name;
        EXPECT_EQ(keyCount(reply), 0u) << e.name;
    }
}

TEST_F(SubscriberHandlersTest, EapSimRandIsAtMostSixteenChallengeBytesAndFourZeros) {
    struct Case {
        size_t challenge;
        size_t rand;
    } cases[] = {{10, 14}, {16, 20}, {40, 20}, {0, 4}};
    for (const Case& c : cases) {
        std::vector<uint8_t> challenge(c.challenge, 0xab);
        std::vector<uint8_t> rand = subscriber_handlers::makeEapSimRand(challenge);
        ASSERT_EQ(rand.size(), c.rand) << c.challenge;
        size_t kept = c.rand - 4;
        EXPECT_EQ(std::vector<uint8_t>(rand.begin(), rand.begin() + kept), std::vector<uint8_t>(kept, 0xab));
        EXPECT_EQ(std::vector<uint8_t>(rand.begin() + kept, rand.end()), std::vector<uint8_t>(4, 0));
    }
}

TEST_F(SubscriberHandlersTest, EapSimResultReachesOnlyTheRequestingConnection) {
    withSim();
    auto requester = connect({"sim-authentication"});
    auto other = connect({"sim-authentication", "spi"});
    qpc_object_t r = request("kSubscriberAuthenticate");
    std::vector<uint8_t> challenge(10, 0x11);
    qpc::qpc_dictionary_set_data(r, "kSubscriberAuthChallenge", challenge.data(), challenge.size());
    qpc_object_t reply = requester->sendWithReply(r);
    EXPECT_EQ(keyCount(reply), 0u);
    ASSERT_TRUE(service->pendingCompletion);
    EXPECT_EQ(service->calls.back(), "authenticateSim(qpc)");
    EXPECT_EQ(service->lastRand.size(), 14u);
    EXPECT_EQ(service->lastRequest.challenge, challenge);

    service->pendingCompletion({{kSimAuthParamSres, bytes({0xa1, 0xa2})}, {kSimAuthParamKc, bytes({0xb1})}});
    drain();
    auto events = requester->eventsOf(kFNKEventSIMAuthenticationInfo);
    ASSERT_EQ(events.size(), 1u);
    qpc_object_t info = qpc::qpc_dictionary_get_dictionary(events[0], "kNotificationDict");
    EXPECT_EQ(dataOf(info, "kFNKSimSupportSIMAuthenticationSres"), bytes({0xa1, 0xa2}));
    EXPECT_EQ(dataOf(info, "kFNKSimSupportSIMAuthenticationKc"), bytes({0xb1}));
    EXPECT_TRUE(logged("EAP-SIM result success"));
    EXPECT_TRUE(other->events().empty());
}

TEST_F(SubscriberHandlersTest, EapSimResultWithoutKcFails) {
    withSim();
    auto requester = connect({"sim-authentication"});
    qpc_object_t r = request("kSubscriberAuthenticate");
    std::vector<uint8_t> challenge(40, 0x22);
    qpc::qpc_dictionary_set_data(r, "kSubscriberAuthChallenge", challenge.data(), challenge.size());
    requester->sendWithReply(r);
    EXPECT_EQ(service->lastRand.size(), 20u);
    service->pendingCompletion({{kSimAuthParamSres, bytes({1})}});
    drain();
    EXPECT_EQ(requester->eventsOf(kFNKEventSIMAuthenticateFailed).size(), 1u);
    EXPECT_TRUE(requester->eventsOf(kFNKEventSIMAuthenticationInfo).empty());
    EXPECT_TRUE(logged("EAP-SIM result missing info: (sres=1, kc=0)"));
}

TEST_F(SubscriberHandlersTest, AuthenticationsWithoutSubscriberServiceAnswerNoSuchService) {
    withSim();
    setSharedSimModel(nullptr);
    qpc_object_t r = request("kSubscriberAuthenticate");
    auto challenge = bytes({1, 2});
    qpc::qpc_dictionary_set_data(r, "kSubscriberAuthChallenge", challenge.data(), challenge.size());
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(sendWithReply(r, kAll), "kPosixError"), 19);
    qpc_object_t u = uiccRequest(uiccInfo("kFNKSimSupportUICCAuthenticationTypeEAPAKA"));
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(sendWithReply(u, kAll), "kPosixError"), 19);
    EXPECT_EQ(loggedCount("Subscriber service is not running"), 2u);
}

TEST_F(SubscriberHandlersTest, EapSimChallengeThatIsNotDataDoesNothing) {
    withSim();
    qpc_object_t r = request("kSubscriberAuthenticate");
    qpc::qpc_dictionary_set_string(r, "kSubscriberAuthChallenge", "0102");
    EXPECT_EQ(keyCount(sendWithReply(r, kAll)), 0u);
    EXPECT_TRUE(service->calls.empty());
}

TEST_F(SubscriberHandlersTest, UiccRequestPassesKnownParametersAndAnswersByEvent) {
    withSim();
    auto requester = connect({"sim-authentication"});
    qpc_object_t reply = requester->sendWithReply(uiccRequest(uiccInfo("kFNKSimSupportUICCAuthenticationTypeEAPAKA")));
    EXPECT_EQ(keyCount(reply), 0u);
    EXPECT_EQ(service->lastType, kEAP_AKA);
    ASSERT_EQ(service->lastParameters.size(), 2u);
    EXPECT_EQ(service->lastParameters.at(0), bytes({1, 2, 3}));
    EXPECT_EQ(service->lastParameters.at(1), bytes({4, 5}));
    EXPECT_EQ(loggedCount("Unable to convert auth info type"), 1u);

    service->pendingCompletion({{5, bytes({0x55})}, {6, bytes({0x66})}, {42, bytes({0x42})}});
    drain();
    auto events = requester->eventsOf(kFNKEventUIMAuthenticationInfo);
    ASSERT_EQ(events.size(), 1u);
    qpc_object_t result = qpc::qpc_dictionary_get_dictionary(events[0], "kNotificationDict");
    EXPECT_EQ(keyCount(result), 2u);
    EXPECT_EQ(dataOf(result, "kFNKSimSupportUICCAuthenticationResKey"), bytes({0x55}));
    EXPECT_EQ(dataOf(result, "kFNKSimSupportUICCAuthenticationCkKey"), bytes({0x66}));
    EXPECT_TRUE(logged("Unable to find client key for auth info"));
}

TEST_F(SubscriberHandlersTest, UiccRequestsWithoutUsableTypeAreInvalid) {
    withSim();
    qpc_object_t numericType = uiccInfo(nullptr);
    qpc::qpc_dictionary_set_int64(numericType, "kFNKSimSupportUICCAuthenticationTypeKey", 1);
    struct Case {
        const char* what;
        qpc_object_t info;
        const char* log;
    } cases[] = {
        {"no dictionary", nullptr, "No UIM authentication info present"},
        {"no type", uiccInfo(nullptr), "No authentication type specified"},
        {"numeric type", numericType, "No authentication type specified"},
        {"unknown type", uiccInfo("kFNKSimSupportUICCAuthenticationTypeIMSAKA"), nullptr},
    };
    for (const Case& c : cases) {
        clearLogged();
        qpc_object_t reply = sendWithReply(uiccRequest(c.info), kAll);
        EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kPosixError"), 22) << c.what;
        if (c.log) {
            EXPECT_TRUE(logged(c.log)) << c.what;
        }
    }
    EXPECT_TRUE(service->calls.empty());
}

TEST_F(SubscriberHandlersTest, IdentityPropertiesAnswerEachRequestedKey) {
    withSim();
    radioSim->identities[kSimIdentityImsi] = "262011234567890";
    radioSim->identities[kSimIdentityIccid] = "8949";
    radioSim->fields[kSimFieldGid1] = std::vector<uint8_t>(40, 0x7e);
    qpc_object_t r = request("kSubscriberGetIdentityProperty");
    qpc::qpc_dictionary_set_bool(r, "kSubscriberImsi", true);
    qpc::qpc_dictionary_set_bool(r, "kSubscriberGid1", true);
    qpc::qpc_dictionary_set_bool(r, "kSubscriberGid2", true);
    qpc_object_t reply = sendWithReply(r, {"identity"});
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kSubscriberImsi"), "262011234567890");
    EXPECT_FALSE(qpc::qpc_dictionary_get_value(reply, "kSubscriberIccid"));
    EXPECT_EQ(dataOf(reply, "kSubscriberGid1"), std::vector<uint8_t>(32, 0x7e));
    EXPECT_FALSE(qpc::qpc_dictionary_get_value(reply, "kSubscriberGid2"));  // empty field
}

class FakeUtility : public SubscriberUtility {
public:
    std::string getHomeMcc() override { return "262"; }
    std::string getHomeMnc() override { return "01"; }
    std::string getLastKnownHomeMcc() override { return "208"; }
};

TEST_F(SubscriberHandlersTest, PropertiesAnswerAllPresentKeysInOneReply) {
    withSim();
    SubscriberUtility::setInstance(std::make_shared<FakeUtility>());
    radioSim->retryCounts = (uint64_t{10} << 32) | 3;
    qpc_object_t r = request("kSubscriberGetProperty");
    for (const char* key : {"kSubscriberPinRetryCount", "kSubscriberPukRetryCount", "kSubscriberMcc",
                            "kSubscriberLastKnownMcc", "kSubscriberNetworkSelectionMenuAvailable", "kSomethingElse"}) {
        qpc::qpc_dictionary_set_bool(r, key, true);
    }
    qpc_object_t reply = sendWithReply(r, {"spi"});
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kSubscriberPinRetryCount"), 3);
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kSubscriberPukRetryCount"), 10);
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kSubscriberMcc"), "262");
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kSubscriberLastKnownMcc"), "208");
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kSubscriberNetworkSelectionMenuAvailable"));
    EXPECT_EQ(keyCount(reply), 5u);

    qpc_object_t pub = request("kSubscriberGetPublicProperty");
    qpc::qpc_dictionary_set_bool(pub, "kSubscriberMnc", true);
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(sendWithReply(pub, {}), "kSubscriberMnc"), "01");
}

TEST_F(SubscriberHandlersTest, LastAuthenticationResultNeedsTheAuthenticationEntitlement) {
    withSim();
    radioSim->authInfo = SimAuthInfo{bytes({1}), bytes({2, 2}), bytes({3, 3, 3})};
    qpc_object_t r = request("kSubscriberGetProperty");
    qpc::qpc_dictionary_set_bool(r, "kSubscriberAuthInfo", true);
    EXPECT_FALSE(qpc::qpc_dictionary_get_value(sendWithReply(r, {"spi"}), "kSubscriberAuthInfo"));
    qpc_object_t info = qpc::qpc_dictionary_get_dictionary(sendWithReply(r, {"spi", "sim-authentication"}),
                                                           "kSubscriberAuthInfo");
    ASSERT_TRUE(info);
    EXPECT_EQ(dataOf(info, "kFNKSimSupportSIMAuthenticationSres"), bytes({2, 2}));
    EXPECT_EQ(dataOf(info, "kFNKSimSupportSIMAuthenticationKc"), bytes({3, 3, 3}));
}

TEST_F(SubscriberHandlersTest, PinAndPukEntryReachTheRadioSimOnlyBehindTheGate) {
    qpc_object_t pin = request("kSubscriberPinUnlock");
    qpc::qpc_dictionary_set_string(pin, "kSubscriberPin", "1234");
    qpc_object_t puk = request("kSubscriberPukUnlock");
    qpc::qpc_dictionary_set_string(puk, "kSubscriberPin", "4321");
    qpc::qpc_dictionary_set_string(puk, "kSubscriberPuk", "87654321");
    models->sim = radioSim;
    send(pin, {"spi"});
    EXPECT_TRUE(radioSim->calls.empty());

    withSim();
    send(pin, {"spi"});
    send(puk, {"spi"});
    send(request("kSubscriberPinUnlock"), {"spi"});
    EXPECT_EQ(radioSim->calls, (std::vector<std::string>{"verifyPin(1234)", "unblockPin(87654321,4321)", "verifyPin()"}));
}

// The server writes whole requests, replies and events through describeForLog on internal and
// carrier builds; the handlers' own lines are fixed texts.
TEST_F(SubscriberHandlersTest, SecretsNeverReachTheLog) {
    withSim();
    EveryLogLevel everyLevel(QRMLogModuleName(kQRMLogModuleSubscr));
    radioSim->authInfo = SimAuthInfo{bytes({0x51}), bytes({0x52, 0x52}), bytes({0x53})};
    auto requester = connect({"spi", "sim-authentication"});
    std::vector<std::string> described;
    qpc_object_t puk = request("kSubscriberPukUnlock");
    qpc::qpc_dictionary_set_string(puk, "kSubscriberPin", "SECRETPIN");
    qpc::qpc_dictionary_set_string(puk, "kSubscriberPuk", "SECRETPUK");
    requester->send(puk);
    drain();
    described.push_back(describeForLog(puk));
    qpc_object_t info = request("kSubscriberGetProperty");
    qpc::qpc_dictionary_set_bool(info, "kSubscriberAuthInfo", true);
    qpc_object_t infoReply = requester->sendWithReply(info);
    ASSERT_TRUE(qpc::qpc_dictionary_get_value(infoReply, "kSubscriberAuthInfo"));
    described.push_back(describeForLog(infoReply));
    qpc_object_t auth = request("kSubscriberAuthenticate");
    std::string challenge = "SECRETCHALLENGE";
    qpc::qpc_dictionary_set_data(auth, "kSubscriberAuthChallenge", challenge.data(), challenge.size());
    requester->sendWithReply(auth);
    described.push_back(describeForLog(auth));
    std::string sres = "SECRETSRES", kc = "SECRETKC";
    service->pendingCompletion({{kSimAuthParamSres, std::vector<uint8_t>(sres.begin(), sres.end())},
                                {kSimAuthParamKc, std::vector<uint8_t>(kc.begin(), kc.end())}});
    drain();
    auto events = requester->eventsOf(kFNKEventSIMAuthenticationInfo);
    ASSERT_EQ(events.size(), 1u);
    described.push_back(describeForLog(events[0]));
    qpc_object_t uicc = uiccRequest(uiccInfo("kFNKSimSupportUICCAuthenticationTypeEAPSIM"));
    requester->sendWithReply(uicc);
    described.push_back(describeForLog(uicc));
    service->pendingCompletion({{kSimAuthParamSres, std::vector<uint8_t>(sres.begin(), sres.end())}});
    drain();
    described.push_back(describeForLog(requester->eventsOf(kFNKEventUIMAuthenticationInfo).at(0)));

    EXPECT_TRUE(logged("EAP-SIM result success"));
    std::vector<std::string> lines = loggedLines();
    for (const auto& l : logs().lines()) lines.push_back(l);
    lines.insert(lines.end(), described.begin(), described.end());
    for (const std::string& line : lines) {
        for (const char* secret : {"SECRETPIN", "SECRETPUK", "SECRETCHALLENGE", "SECRETSRES", "SECRETKC"}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
        // Data prints as bytes: neither the text of a secret nor the auth-info bytes may show.
        for (const char* hex : {"5252", "53454352"}) EXPECT_EQ(line.find(hex), std::string::npos) << line;
    }
}


class FakeProfileService : public GroovalProfileService {
public:
    using GroovalProfileService::GroovalProfileService;
    void getFirmwareUpdateInfo(int which, FirmwareCompletion completion) override {
        kinds.push_back(which);
        pending = std::move(completion);
    }
    GroovalEquipmentInfo copyEquipmentInfo(int) override {
        GroovalEquipmentInfo info;
        GroovalId eid{};
        eid[0] = 0xab;
        eid[15] = 0x01;
        info.eid = eid;
        info.text = "1.2";
        return info;
    }
    std::vector<int> kinds;
    FirmwareCompletion pending;
};

TEST_F(SubscriberHandlersTest, DeferredFirmwareReplyIsSentOnceAfterItsCompletion) {
    auto profiles = std::make_shared<FakeProfileService>(kestros::dispatch::Queue::createSerial("profiles"));
    setGroovalProfileService(profiles);
    getProductCapabilities().fFirmwareUpdateSimInstance = 5;  // any value but 0 and 2 maps to 1
    auto client = connect({"identity"});
    auto replies = std::make_shared<std::vector<qpc_object_t>>();
    kestros::qpc::qpc_connection_send_message_with_reply(
        client->connection(), request("kSubscriberGetFirmwareUpdateData"),
        kestros::dispatch::Queue::createSerial("replies"), [replies](qpc_object_t reply) { replies->push_back(reply); });
    drain();
    EXPECT_TRUE(replies->empty());
    ASSERT_TRUE(profiles->pending);
    EXPECT_EQ(profiles->kinds, std::vector<int>{1});

    auto completion = std::move(profiles->pending);
    profiles->pending = nullptr;
    completion(false, false);
    completion = nullptr;
    drain();
    ASSERT_EQ(replies->size(), 1u);
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(replies->at(0), "kError"), 22);
    EXPECT_TRUE(logged("Get Grooval FW Update Info error"));
    drain();
    EXPECT_EQ(replies->size(), 1u);
    setGroovalProfileService(nullptr);
    getProductCapabilities() = ProductCapabilities();
}

TEST_F(SubscriberHandlersTest, EquipmentInfoCarriesTheEmbeddedSimIdentities) {
    class Module : public QRMRadioModule {
    public:
        void start(int, const std::string&, const std::string&) override {}
        std::shared_ptr<DataServiceInterface> getDataService() override { return nullptr; }
        std::string getOsVersion() override { return {}; }
        std::string getFirmwareVersion() override { return {}; }
        std::optional<kestros::plist::Value> copyMobileEquipmentInfo() override {
            return kestros::plist::Value::dictionary({{"kFNKMobileEquipmentInfoIMEI", kestros::plist::Value("35")}});
        }
    } module;
    models->module = &module;
    setRadioModelMask(kNoBasebandMask | kRadioGate);
    auto profiles = std::make_shared<FakeProfileService>(kestros::dispatch::Queue::createSerial("profiles"));
    setGroovalProfileService(profiles);
    qpc_object_t info = qpc::qpc_dictionary_get_dictionary(
        sendWithReply(request("kSubscriberGetMobileEquipmentInfo"), {"identity"}), "kSubscriberInfoDictionary");
    ASSERT_TRUE(info);
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(info, "kFNKMobileEquipmentInfoIMEI"), "35");
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(info, "kFNKMobileEquipmentInfoCSN"), "AB000000000000000000000000000001");
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(info, "kFNKMobileEquipmentInfoBaseVersion"), "1.2");
    EXPECT_FALSE(qpc::qpc_dictionary_get_value(info, "kFNKMobileEquipmentInfoBaseId"));
    setGroovalProfileService(nullptr);
}

}  // namespace
