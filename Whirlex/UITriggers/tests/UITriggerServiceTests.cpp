// The UI-trigger registry and its two fronts: registration rules, the coordination period, the
// entitled QPC service and the phone relay that answers only the paired phone of an internal
// install.

#include <gtest/gtest.h>

#include "Whirlex/UITriggers/WLXUIPBMessages.h"
#include "Whirlex/UITriggers/WLXUITriggerGenericAlert.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "Whirlex/UITriggers/WLXUIUITriggerLKSService.h"
#include "Whirlex/UITriggers/WLXUIUITriggerQPCService.h"
#include "kestros/lks/Fabric.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace std::chrono_literals;

std::shared_ptr<WLXBlockUIProvider> answering(bool success, std::optional<std::string> error, int* calls = nullptr) {
    return std::make_shared<WLXBlockUIProvider>(
        [=](const std::optional<plist::Value>&, int64_t, wlx::WLXSUIProvider::Completion done) {
            if (calls) ++*calls;
            done(success, error);
        });
}

class UITriggerTest : public kestros::testing::DeviceTest {
protected:
    std::shared_ptr<WLXUIUITriggerController> controller() { return WLXUIUITriggerController::sharedInstance(); }
    WLXUITriggerResult fire(const std::string& name) {
        WLXUITriggerResult out{false, std::string("no completion")};
        controller()->requestUITrigger(name, std::nullopt, 0, [&](WLXUITriggerResult r) { out = r; });
        drain();
        return out;
    }
};

TEST_F(UITriggerTest, UnknownNameIsNotFoundAndLeavesCoordinationAlone) {
    auto r = fire("com.quillon.whirlex.none");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "UI Provider not found");
    EXPECT_FALSE(WLXNotificationCoordination::coordinationDisabled());
}

TEST_F(UITriggerTest, GenericAlertsWalkThroughTheirTextsAndButtons) {
    WLXGenericAlertProvider::sharedGenericAlertProvider();
    drain();
    EXPECT_EQ(controller()->UIProviders().count(kWLXGenericAlertTriggerName), 1u) << "registered by the alert provider";
    auto alerts = WLXAlertManager::sharedInstance();
    std::optional<WLXUITriggerResult> unanswered;
    controller()->requestUITrigger(kWLXGenericAlertTriggerName, std::nullopt, 3, [&](WLXUITriggerResult r) { unanswered = r; });
    drain();
    EXPECT_FALSE(unanswered) << "another reason is left unanswered";
    EXPECT_TRUE(alerts->activeAlerts().empty());
    struct Shown {
        std::string title, message;
        size_t buttons;
    };
    std::vector<Shown> shown;
    for (int i = 0; i < 7; ++i) {
        auto r = fire(kWLXGenericAlertTriggerName);
        EXPECT_TRUE(r.success);
        EXPECT_FALSE(r.error);
        advance(2s);  // the alert comes up, which configures it
        auto active = alerts->activeAlerts();
        ASSERT_FALSE(active.empty());
        auto item = std::dynamic_pointer_cast<WLXUITriggerGenericAlert>(active.back().item);
        ASSERT_TRUE(item);
        shown.push_back({item->title(), item->message(), item->buttonTitles().size()});
    }
    EXPECT_EQ(shown[0].title, "Generic Alert header that is pretty darn large yehawwwwww!");
    EXPECT_EQ(shown[0].message, "I am the law!");
    EXPECT_EQ(shown[0].buttons, 0u);
    EXPECT_EQ(shown[3].buttons, 3u);
    EXPECT_EQ(shown[4].buttons, 0u) << "the fifth shows no buttons";
    EXPECT_EQ(shown[5].title, "");
    EXPECT_EQ(shown[5].message, "empty");
    EXPECT_EQ(shown[6].title, shown[0].title) << "the seventh starts the texts again";
    EXPECT_EQ(shown[6].message, shown[0].message);
    EXPECT_EQ(shown[6].buttons, 2u);
}

TEST_F(UITriggerTest, LaterRegistrationWinsAndOnlyItsOwnerRemovesIt) {
    controller();
    auto registration = wlx::WLXSUITriggerRegistration::sharedInstance();
    ASSERT_NE(registration, nullptr);
    int first = 0, second = 0;
    auto a = answering(true, std::nullopt, &first);
    auto b = answering(true, std::nullopt, &second);
    registration->addUIProvider(a, "t", std::string("first"));
    registration->addUIProvider(b, "t");
    registration->removeUIProvider(a, "t");
    drain();
    EXPECT_EQ(controller()->UIProviders(), (std::map<std::string, std::string>{{"t", ""}}));
    EXPECT_TRUE(fire("t").success);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    registration->removeUIProvider(b, "t");
    drain();
    EXPECT_TRUE(controller()->UIProviders().empty());
}

TEST_F(UITriggerTest, CoordinationComesBackTenSecondsAfterTheLastTrigger) {
    controller()->addUIProvider(answering(true, std::nullopt), "t", std::nullopt);
    drain();
    fire("t");
    EXPECT_TRUE(WLXNotificationCoordination::coordinationDisabled());
    advance(5s);
    fire("t");
    advance(9s);
    EXPECT_TRUE(WLXNotificationCoordination::coordinationDisabled());
    advance(1s);
    EXPECT_FALSE(WLXNotificationCoordination::coordinationDisabled());
}

// The switch reaches the distributor client: while it is off, a bulletin of a section the phone
// coordinates is answered by this device at once instead of waiting for the phone's side.
TEST_F(UITriggerTest, WhileCoordinationIsOffTheDistributorAnswersWithoutThePhone) {
    struct Provider : postrel::TidrelSystemStateProvider {
        bool isAlertableBulletinInSection(const std::string&) override { return true; }
        bool isSectionCoordinated(const std::string&) override { return true; }
    };
    auto& client = postrel::TidrelClient::shared();
    client.setSystemStateProvider(std::make_shared<Provider>());
    client.setHoldsAnswers(true);
    auto bulletin = std::make_shared<postrel::PSTBulletin>();
    bulletin->sectionID = "com.example.messages";
    std::vector<bool> answers;
    auto ask = [&] { client.shouldPlayLightsAndSirensForBulletin(bulletin, 1, [&](bool play) { answers.push_back(play); }); };
    controller()->addUIProvider(answering(true, std::nullopt), "t", std::nullopt);
    drain();
    ask();
    EXPECT_TRUE(answers.empty()) << "coordinated: the phone's side is awaited";
    EXPECT_EQ(client.heldQuestions(), 1u);
    fire("t");
    EXPECT_TRUE(client.coordinationDisabled());
    ask();
    EXPECT_EQ(answers, std::vector<bool>{true}) << "answered here at once";
    advance(10s);
    EXPECT_FALSE(client.coordinationDisabled());
    ask();
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(client.heldQuestions(), 2u) << "coordinated again";
    client.setHoldsAnswers(false);
    while (client.answerNext(true)) {
    }
}

class UITriggerQPCTest : public UITriggerTest {
protected:
    void SetUp() override {
        UITriggerTest::SetUp();
        qpc::testing::useInProcessTransport(true);
    }
    qpc::qpc_object_t ask(const plist::Value& entitlements, qpc::qpc_object_t message) {
        auto identity = qpc::testing::selfIdentity();
        identity.entitlements = entitlements;
        qpc::testing::setNextClientIdentity(identity);
        auto client = qpc::qpc_connection_create_mach_service(wlx::WLXSUITriggerMachServiceName, nullptr, 0);
        qpc::qpc_connection_set_event_handler(client, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(client);
        qpc::qpc_object_t reply;
        qpc::qpc_connection_send_message_with_reply(client, message, nullptr,
                                                    [&](qpc::qpc_object_t r) { reply = r; });
        drain();
        qpc::qpc_connection_cancel(client);
        drain();
        return reply;
    }
};

TEST_F(UITriggerQPCTest, EntitledPeersListAndFireTriggers) {
    controller()->addUIProvider(answering(false, std::string("busy")), "com.x.t", std::string("usage"));
    auto service = WLXUIUITriggerQPCService::sharedInstance();
    ASSERT_TRUE(service->isListening());
    drain();
    auto entitled = plist::Value::dictionary({{wlx::WLXSUITriggerEntitlement, plist::Value(true)}});

    auto list = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(list, "kRequest", "kUIProviders");
    auto reply = ask(entitled, list);
    ASSERT_TRUE(reply && qpc::qpc_get_type(reply) == qpc::QPC_TYPE_DICTIONARY);
    auto providers = qpc::qpc_dictionary_get_value(reply, "kProviders");
    ASSERT_TRUE(providers);
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(providers, "com.x.t"), "usage");

    auto fireMessage = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(fireMessage, "kRequest", "kRequestUITrigger");
    qpc::qpc_dictionary_set_string(fireMessage, "kName", "com.x.t");
    reply = ask(entitled, fireMessage);
    ASSERT_TRUE(reply && qpc::qpc_get_type(reply) == qpc::QPC_TYPE_DICTIONARY);
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kSuccess"));
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kError"), "busy");
}

TEST_F(UITriggerQPCTest, PeersWithoutABooleanEntitlementAreRefused) {
    auto service = WLXUIUITriggerQPCService::sharedInstance();
    drain();
    for (auto e : {plist::Value::dictionary({}),
                   plist::Value::dictionary({{wlx::WLXSUITriggerEntitlement, plist::Value("true")}})}) {
        auto list = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(list, "kRequest", "kUIProviders");
        auto reply = ask(e, list);
        EXPECT_TRUE(!reply || qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY);
    }
    EXPECT_EQ(service->refusedPeers(), 2u);
}

TEST_F(UITriggerQPCTest, ThePeersStillOpenAreClosedWithTheService) {
    auto service = std::make_unique<WLXUIUITriggerQPCService>();
    ASSERT_TRUE(service->isListening());
    drain();
    auto identity = qpc::testing::selfIdentity();
    identity.entitlements = plist::Value::dictionary({{wlx::WLXSUITriggerEntitlement, plist::Value(true)}});
    qpc::testing::setNextClientIdentity(identity);
    auto client = qpc::qpc_connection_create_mach_service(wlx::WLXSUITriggerMachServiceName, nullptr, 0);
    bool closed = false;
    qpc::qpc_connection_set_event_handler(client, [&](qpc::qpc_object_t e) {
        if (qpc::qpc_get_type(e) == qpc::QPC_TYPE_ERROR) closed = true;
    });
    qpc::qpc_connection_resume(client);
    auto list = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(list, "kRequest", "kUIProviders");
    bool answered = false;
    qpc::qpc_connection_send_message_with_reply(client, list, nullptr, [&](qpc::qpc_object_t) { answered = true; });
    drain();
    ASSERT_TRUE(answered);
    EXPECT_FALSE(closed);
    service.reset();
    drain();
    EXPECT_TRUE(closed) << "the accepted peer is closed with the service";
    qpc::qpc_connection_cancel(client);
    drain();
}

class UITriggerRelayTest : public UITriggerTest {
protected:
    void SetUp() override {
        UITriggerTest::SetUp();
        phone_ = *lks::Endpoint::attach(
            lks::DeviceRecord{"PHONE-1", "Paired Phone", "Phone14,2", "local-account", true});
        phoneService_ = lks::Service::create(kWLXUITriggerLKSServiceName, phone_);
        drain();
    }
    void TearDown() override {
        relay_.reset();
        phoneService_.reset();
        phone_.reset();
        UITriggerTest::TearDown();
    }
    // Sends a request of the type from the phone and answers the responses it got.
    std::vector<lks::Envelope> request(uint16_t type, std::vector<uint8_t> payload) {
        phone_->clearReceived();
        std::string id;
        std::optional<Error> error;
        EXPECT_TRUE(phoneService_->sendProtobuf(lks::Protobuf(plist::Bytes(payload.begin(), payload.end()), type, false),
                                                {watchID()}, 300,
                                                plist::Value::dictionary({}), &id, &error));
        drain();
        lastRequestID_ = id;
        return phone_->received();
    }
    std::string watchID() { return "device:" + *lks::LKSCopyLocalDeviceUniqueID(); }

    lks::EndpointPtr phone_;
    lks::ServicePtr phoneService_;
    std::shared_ptr<WLXUIUITriggerLKSService> relay_;
    std::string lastRequestID_;
};

TEST_F(UITriggerRelayTest, PairedPhoneListsAndFiresTriggersOnAnInternalInstall) {
    relay_ = WLXUIUITriggerLKSService::create(true);
    controller()->addUIProvider(answering(true, std::nullopt), "com.x.a", std::string("does a"));
    controller()->addUIProvider(answering(true, std::nullopt), "com.x.b", std::nullopt);
    drain();
    auto got = request(1, {});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].isResponse);
    EXPECT_EQ(got[0].protobufType, 1);
    EXPECT_EQ(got[0].priority, 300);
    WLXUIPBUIPluginListResponse list;
    ASSERT_TRUE(WLXUIPBDecode(got[0].payload.dataValue(), list));
    EXPECT_EQ(list.names, (std::vector<std::string>{"com.x.a", "com.x.b"}));
    EXPECT_EQ(list.usages, (std::vector<std::string>{"does a", ""}));
    EXPECT_EQ(got[0].options.getString(lks::LKSSendMessageOptionPeerResponseIdentifierKey), lastRequestID_);

    WLXUIPBUIPluginTriggerRequest fireA;
    fireA.name = "com.x.a";
    got = request(2, WLXUIPBEncode(fireA));
    ASSERT_EQ(got.size(), 1u);
    WLXUIPBUIPluginTriggerResponse response;
    ASSERT_TRUE(WLXUIPBDecode(got[0].payload.dataValue(), response));
    EXPECT_TRUE(response.success);

    // Undecodable bytes: a request with no name.
    got = request(2, {0x0a, 0x09});
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(WLXUIPBDecode(got[0].payload.dataValue(), response));
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.errorString, "UI Provider not found");
}

TEST_F(UITriggerRelayTest, RequestsAreRefusedOutsideInternalInstalls) {
    relay_ = WLXUIUITriggerLKSService::create(false);
    int calls = 0;
    controller()->addUIProvider(answering(true, std::nullopt, &calls), "com.x.a", std::nullopt);
    drain();
    WLXUIPBUIPluginTriggerRequest fireA;
    fireA.name = "com.x.a";
    EXPECT_TRUE(request(2, WLXUIPBEncode(fireA)).empty());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(relay_->refusedRequests(), 1u);
}

}  // namespace
}  // namespace whirlex
