// The iRAT client on the server queue: the client type it tags messages with, the evaluator each
// message goes to, the messages it drops, and the companion-link notification it builds.
#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "coexordd/LinkEval/CXO_MobilityContext.h"
#include "coexordd/LinkEval/tests/LinkEvalTestSupport.h"
#include "kestros/qpc/Convert.h"

using namespace linkeval_testing;
namespace q = kestros::qpc;

namespace {

class RecordingEvaluator : public CXO_HandoverManagerInterface {
public:
    void updateControllerSession(std::shared_ptr<CXN_Controller>, int64_t) override {}
    void updateControllerState(const Value& message) override { states.push_back(message); }
    bool needWiFiLQM() override { return false; }
    void setHOAlertUI(bool) override {}
    kestros::dispatch::QueuePtr getQueue() override { return nullptr; }
    void setWiFiLinkDown(bool) override {}
    std::vector<Value> states;
};

class iRATClientTest : public LinkEvalTest {
protected:
    void SetUp() override {
        LinkEvalTest::SetUp();
        CXO_InstallLinkEvalManagers(handover, lks, bandwidth);
    }
    std::shared_ptr<RecordingClient> client(int64_t kind) {
        auto c = std::make_shared<RecordingClient>();
        c->initWithConnection(nullptr, kind);
        return c;
    }
    static Value list(std::vector<Value> records) {
        return Value::dictionary({{"kCXOApplicationTypeList", Value::array(std::move(records))}});
    }
    // Which evaluator took messages, by name.
    std::string takenBy() const {
        std::string out;
        if (!handover->states.empty()) out += "handover";
        if (!lks->states.empty()) out += "lks";
        if (!bandwidth->states.empty()) out += "bandwidth";
        return out;
    }
    void clear() {
        for (auto* e : {handover.get(), lks.get(), bandwidth.get()}) e->states.clear();
        log().clear();
    }
    std::shared_ptr<RecordingEvaluator> handover = std::make_shared<RecordingEvaluator>();
    std::shared_ptr<RecordingEvaluator> lks = std::make_shared<RecordingEvaluator>();
    std::shared_ptr<RecordingEvaluator> bandwidth = std::make_shared<RecordingEvaluator>();
};

TEST_F(iRATClientTest, EachKindHasItsClientType) {
    const std::pair<int64_t, int32_t> kinds[] = {{7, 1}, {8, 2}, {11, 3}, {12, 4}, {13, 5}, {9, 0}, {0, 0}};
    for (auto [kind, type] : kinds) {
        SCOPED_TRACE(kind);
        log().clear();
        EXPECT_EQ(client(kind)->getMyClientType(), type);
        EXPECT_TRUE(log().contains("getMyClientType, myProcessID: " + std::to_string(kind)));
        EXPECT_EQ(log().contains("myClientType = ClientUnknown"), type == 0);
    }
}

TEST_F(iRATClientTest, EachMessageGoesToItsEvaluatorTaggedWithTheClientType) {
    struct Case {
        uint64_t id;
        int64_t kind;
        Value args;
        const char* evaluator;
        const char* line;  // the record's log line
    };
    const Value subscribe = list({record(1)});
    const Value status = list({Value::dictionary({{"kCXOApplicationType", Value(uint64_t(0))}, {"kCXOLinkType", Value(uint64_t(1))}})});
    const Case cases[] = {
        {400, 7, subscribe, "handover", "handleLinkPrefSubscribe: Record#=0, Application Type=1, LinkQoS=0, Bandwidth=0 Client Type=1(ClientTelvane)"},
        {401, 7, status, "handover", "Application Type=0, LinkType=1 "},
        {402, 11, subscribe, "lks", "handleLinkPrefSubscribeLKS: Record#=0, Application Type=1, LinkQoS=0, Bandwidth=0 Client Type=3(ClientLKS)"},
        {403, 12, status, "lks", "Application Type=0, LinkType=1 "},
        {404, 13, subscribe, "bandwidth", "handleLinkPrefSubscribeCM: Record#=0, Application Type=1, LinkQoS=0, Bandwidth=0 Client Type=5(ClientIMGVideo)"},
        {405, 13, status, "bandwidth", "Application Type=0, LinkType=1 "},
        // The transport metrics carry no list and are taken as they come.
        {600, 11, Value::dictionary({{"CXOLKSPeriodicEvent_Sent", Value(uint64_t(3))}}), "lks", nullptr},
        {600, 11, Value(), "lks", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        clear();
        auto c = client(k.kind);
        Value m = k.args.isNull() ? Value::dictionary({{"kMessageId", Value(k.id)}}) : message(k.id, k.args);
        c->handleMessage(q::fromPlist(m));
        EXPECT_EQ(takenBy(), k.evaluator);
        const auto& taken = !handover->states.empty() ? handover->states : !lks->states.empty() ? lks->states : bandwidth->states;
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].getUInt("kMessageId"), k.id);
        EXPECT_EQ(taken[0].getUInt("kClientType"), uint64_t(c->getMyClientType()));
        if (k.line) {
            EXPECT_TRUE(log().contains(k.line));
        }
        EXPECT_TRUE(log().contains("Received message-id: " + std::to_string(k.id) + " from iRAT Client, params are"));
    }
}

TEST_F(iRATClientTest, AMessageWithoutArgumentsOrListIsDroppedWithItsOwnLine) {
    struct Case {
        uint64_t id;
        bool withArgs;  // arguments without the list
        const char* line;
    };
    const Case cases[] = {
        {400, false, "Discarding invalid Subscribe message from FNK client"},
        {400, true, "Discarding invalid Subscribe message from FNK client"},
        {401, false, "Discarding invalid status update message from Telvane client"},
        {402, false, "Discarding invalid Subscribe message from LKS client"},
        {403, false, "Discarding invalid status update message from LKS client"},
        {403, true, "Discarding invalid status update message from LKS client"},
        {404, false, "Discarding invalid Subscribe message from CM  client"},
        {404, true, "Discarding invalid Subscribe message from CM client"},
        {405, false, "Discarding invalid status update message from CM client"},
        {405, true, "Discarding invalid status update message from CM client"},
    };
    auto c = client(7);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.id) + (k.withArgs ? " without list" : " without arguments"));
        clear();
        Value m = k.withArgs ? message(k.id, Value::dictionary({{"kCXOApplicationTypeList", Value("voice")}}))
                             : Value::dictionary({{"kMessageId", Value(k.id)}});
        c->handleMessage(q::fromPlist(m));
        EXPECT_EQ(takenBy(), "");
        EXPECT_EQ(log().count(k.line), 1u);
    }
    // The two subscription lines of a streaming client differ only by a blank.
    clear();
    c->handleMessage(q::fromPlist(Value::dictionary({{"kMessageId", Value(uint64_t(404))}})));
    EXPECT_FALSE(log().contains("Discarding invalid Subscribe message from CM client"));
}

TEST_F(iRATClientTest, OtherIdentifiersAreDroppedAndASignedOneIsServed) {
    auto c = client(7);
    for (uint64_t id : {700u, 201u, 0u, 1300u}) {
        SCOPED_TRACE(id);
        clear();
        c->handleMessage(q::fromPlist(message(id, list({record(1)}))));
        EXPECT_TRUE(log().contains("Received unsupported iRAT client message"));
        EXPECT_EQ(takenBy(), "");
    }
    clear();
    q::qpc_object_t signedId = q::fromPlist(message(400, list({record(1)})));
    q::qpc_dictionary_set_int64(signedId, "kMessageId", 400);
    c->handleMessage(signedId);
    ASSERT_EQ(handover->states.size(), 1u);
    EXPECT_EQ(handover->states[0].getUInt("kMessageId"), 400u);
}

// 1301: the contexts the companion-link evaluator marked, with the application type as stored.
TEST_F(iRATClientTest, TheCompanionLinkNotificationCarriesTheMarkedContextsOnce) {
    auto c = client(11);
    const auto add = [&](uint64_t app, int32_t service, int32_t link, bool marked) {
        auto ctx = std::make_shared<CXO_Mobility_Context>();
        ctx->setMappedApplicationType(app, service);
        ctx->setConnectedLinkType(link);
        ctx->setLinkPreferenceNotificationRequired(marked);
        c->addMobilityContextToList(ctx);
        return ctx;
    };
    auto relayed = add(1, 2, 3, true);  // stored as relayed call
    auto data = add(0, 0, 1, false);
    auto voice = add(1, 0, 1, true);
    c->handleLinkPreferenceNotificationLKS(false);
    ASSERT_EQ(c->messages.size(), 1u);
    EXPECT_EQ(c->messages[0].first, 1301u);
    const Value* records = c->messages[0].second.get("kCXOApplicationTypeList");
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ(records->getDictionary(0)->getUInt("kCXOApplicationType"), 2u);
    EXPECT_EQ(records->getDictionary(0)->getUInt("kCXOLinkType"), 3u);
    EXPECT_FALSE(records->getDictionary(0)->get("kCXOLinkTypeChangeReasonCode"));
    EXPECT_FALSE(records->getDictionary(0)->get("kCXOCurrentLinkBandwidthEstimateMin"));
    EXPECT_EQ(records->getDictionary(1)->getUInt("kCXOApplicationType"), 1u);
    EXPECT_FALSE(relayed->linkPreferenceNotificationRequired());
    EXPECT_FALSE(voice->linkPreferenceNotificationRequired());
    EXPECT_TRUE(log().contains("Sending Link Preference Notification."));
    // Nothing marked now: nothing sent.
    c->handleLinkPreferenceNotificationLKS(true);
    EXPECT_EQ(c->messages.size(), 1u);
    EXPECT_TRUE(log().contains("No need to send link preference notification."));
    // The contexts stay listed.
    EXPECT_EQ(c->getHandoverContexts().size(), 3u);
}

// 1302: the same selection, each record with the context's four bandwidth estimates.
TEST_F(iRATClientTest, TheStreamingNotificationCarriesTheEstimatesOfTheMarkedContexts) {
    auto c = client(13);
    auto marked = std::make_shared<CXO_Mobility_Context>();
    marked->setMappedApplicationType(1, 2);
    marked->setConnectedLinkType(1);
    marked->setMinEvalBW(1000);
    marked->setMaxEvalBW(4000);
    marked->setMinMovEvalBW(1500);
    marked->setMaxMovEvalBW(3500);
    marked->setLinkPreferenceNotificationRequired(true);
    auto other = std::make_shared<CXO_Mobility_Context>();
    c->addMobilityContextToList(other);
    c->addMobilityContextToList(marked);
    c->handleLinkPreferenceNotificationCM(false);
    ASSERT_EQ(c->messages.size(), 1u);
    EXPECT_EQ(c->messages[0].first, 1302u);
    const Value* records = c->messages[0].second.get("kCXOApplicationTypeList");
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    const auto r = *records->getDictionary(0);
    EXPECT_EQ(r.getUInt("kCXOApplicationType"), 2u);
    EXPECT_EQ(r.getUInt("kCXOLinkType"), 1u);
    EXPECT_EQ(r.getUInt("kCXOCurrentLinkBandwidthEstimateMin"), 1000u);
    EXPECT_EQ(r.getUInt("kCXOCurrentLinkBandwidthEstimateMax"), 4000u);
    EXPECT_EQ(r.getUInt("kCXOCurrentLinkMovBandwidthEstimateMin"), 1500u);
    EXPECT_EQ(r.getUInt("kCXOCurrentLinkMovBandwidthEstimateMax"), 3500u);
    EXPECT_FALSE(marked->linkPreferenceNotificationRequired());
    c->handleLinkPreferenceNotificationCM(true);
    EXPECT_EQ(c->messages.size(), 1u);
}

TEST_F(iRATClientTest, DeletingAContextRemovesTheFirstOfItsType) {
    auto c = client(7);
    std::vector<std::shared_ptr<CXO_Mobility_Context>> made;
    for (uint64_t app : {0u, 1u, 0u}) {
        auto ctx = std::make_shared<CXO_Mobility_Context>();
        ctx->setMappedApplicationType(app, 0);
        c->addMobilityContextToList(ctx);
        made.push_back(ctx);
    }
    c->deleteMobilityContext(0);
    EXPECT_EQ(c->getHandoverContexts(), (CXO_iRATClientController::Contexts{made[1], made[2]}));
    c->deleteMobilityContext(2);  // none of that type
    EXPECT_EQ(c->getHandoverContexts().size(), 2u);
    EXPECT_TRUE(log().contains("Client Type: 1(ClientTelvane), Number of active sessions: 2"));
}

}  // namespace
