// The streaming clients' bandwidth evaluation: subscriptions and 1302 with the estimates, the
// achieved-bandwidth averages, the scaling factor, the backhaul-limited minimum, the streaming
// record and its submission every 120 s or after a start or stop, and the Wi-Fi link events.
#include <gtest/gtest.h>

#include "LinkEvalTestSupport.h"
#include "coexordd/LinkEval/CXO_BWEvalManager.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "coexordd/LinkEval/CXO_MetricsService.h"
#include "kestros/metrics/Metrics.h"

using namespace linkeval_testing;

namespace {

struct Estimate {
    uint64_t app, link, min, max, movMin, movMax;
    bool operator==(const Estimate&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Estimate& e) {
    return o << "{app " << e.app << " link " << e.link << " min " << e.min << " max " << e.max << " movMin " << e.movMin
             << " movMax " << e.movMax << "}";
}

class BWEvalManagerTest : public LinkEvalTest {
protected:
    void SetUp() override {
        LinkEvalTest::SetUp();
        kestros::metrics::recorder().clear();
        bw = CXO_BWEvalManager::create(manager().getQueue());
        CXO_InstallLinkEvalManagers(nullptr, nullptr, bw);
        // Minimum 20 Mbit/s, maximum 50, moving 18 and 45.
        wifiService->bandwidth = {20000, 50000, 18000, 45000, 0};
        wifiService->currentRSSI = -58;
        wifiService->cca = 12;
        wifiService->rxPhyRate = 390.7;
        wifiService->stations = 4;
    }
    void TearDown() override {
        bw.reset();
        LinkEvalTest::TearDown();
    }
    // The Wi-Fi controller with both managers, as the session tells them.
    void wifiUp() {
        registerWiFi();
        bw->updateControllerSession(wifiController, 1);
        drain();
    }
    std::shared_ptr<RecordingClient> streamingClient() {
        auto c = std::make_shared<RecordingClient>();
        c->initWithConnection(nullptr, 13);
        bw->updateControllerSession(c, 13);
        drain();
        return c;
    }
    void post(uint64_t id, Value args, uint64_t clientType = ClientIMGVideo) {
        Value m = message(id, std::move(args));
        kestros::plist::Dictionary d(m);
        d.set("kClientType", Value(clientType));
        bw->updateControllerState(std::move(d).freeze());
        drain();
    }
    void subscribe(std::vector<uint64_t> apps, uint64_t clientType = ClientIMGVideo) {
        std::vector<Value> list;
        for (uint64_t a : apps) list.push_back(Value::dictionary({{"kCXOApplicationType", Value(a)}}));
        post(404, Value::dictionary({{"kCXOApplicationTypeList", Value::array(std::move(list))}}), clientType);
    }
    void achieved(uint64_t kbits) {
        post(405, Value::dictionary({{"kCXOApplicationTypeList",
                                      Value::array({Value::dictionary({{"kCXOApplicationType", Value(uint64_t(0))},
                                                                       {"kCXOCurrentLinkBandwidthAchieved", Value(kbits)}})})}}));
    }
    void streaming(bool started) {
        post(405, Value::dictionary({{"kCXOApplicationTypeList",
                                      Value::array({Value::dictionary({{"kCXOApplicationType", Value(uint64_t(0))},
                                                                       {"kCXOVideoStreamingStarted", Value(uint64_t(started))}})})}}));
    }
    void internalMessage(uint64_t id = 1003) {
        post(1000, Value::dictionary({{"kInternalMessageId", Value(id)}, {"kInternalMessageArgs", Value::dictionary({})}}));
    }
    static std::vector<Estimate> estimates(const RecordingClient& c, size_t index) {
        std::vector<Estimate> out;
        if (index >= c.messages.size() || c.messages[index].first != kCXOBandwidthLinkPreferenceNotification) return out;
        for (const Value& r : c.messages[index].second.get("kCXOApplicationTypeList")->elements())
            out.push_back({r.getUInt("kCXOApplicationType").value_or(99), r.getUInt("kCXOLinkType").value_or(99),
                           r.getUInt("kCXOCurrentLinkBandwidthEstimateMin").value_or(0),
                           r.getUInt("kCXOCurrentLinkBandwidthEstimateMax").value_or(0),
                           r.getUInt("kCXOCurrentLinkMovBandwidthEstimateMin").value_or(0),
                           r.getUInt("kCXOCurrentLinkMovBandwidthEstimateMax").value_or(0)});
        return out;
    }
    static std::vector<kestros::metrics::Record> streamingSubmissions() {
        std::vector<kestros::metrics::Record> out;
        for (auto& r : kestros::metrics::recorder().submissions())
            if (r.component == "35" && r.metricId == 0x230005) out.push_back(r);
        return out;
    }
    CXOMetricsiRATStreaming& record() { return *CXO_MetricsService::sharedInstance()->getCXOStreaming(); }

    std::shared_ptr<CXO_BWEvalManager> bw;
};

TEST_F(BWEvalManagerTest, ASubscriptionOnWiFiIsAnsweredWithTheEstimates) {
    wifiUp();
    auto client = streamingClient();
    subscribe({0, 2});
    ASSERT_EQ(client->messages.size(), 1u);
    // The adjusted minimum's moving average starts from 0: (7 x 0 + 20000) / 8, then (7 x 2500 + 20000) / 8.
    EXPECT_EQ(estimates(*client, 0), (std::vector<Estimate>{{0, 1, 20000, 50000, 2500, 45000}, {2, 1, 20000, 50000, 4687, 45000}}));
    EXPECT_EQ(wifiService->enables, 1);
    EXPECT_TRUE(log().contains("{FNK_DATA}iRAT: Evaluate link preferred: WIFI"));
    EXPECT_TRUE(log().contains("Link is not backhaul limited, use WiFi estimated bandwitdh"));
    // The streaming record has the values of the pass.
    EXPECT_EQ(record().estimatedHighBandwidth, 50000u);
    EXPECT_EQ(record().estimatedLowBandwidth, 20000u);
    EXPECT_EQ(record().movingAvgLowBandwidth, 4687u);
    EXPECT_EQ(record().movingAvgHighBandwidth, 45000u);
    EXPECT_EQ(record().wifiRssi, -58);
    EXPECT_EQ(record().phyRate, 390u);
    EXPECT_EQ(record().cca, 12u);
    EXPECT_EQ(record().StationCount, 4u);
    EXPECT_TRUE(record().metricsUpdate);
    // Marks are cleared once sent: a pass on cellular later sends nothing.
    wifiService->associated = false;
    internalMessage();
    EXPECT_EQ(client->messages.size(), 1u);
    EXPECT_EQ(client->getHandoverContexts()[0]->getConnectedLinkType(), CXO_IWLAN_CELLULAR);
    EXPECT_TRUE(log().contains("handleInternalMessage:evaluateWiFiLink"));
}

// Every internal message runs a pass; the Wi-Fi service's notification (1003) and the ask to
// evaluate again (1040) are named in the log, anything else is logged as the default.
TEST_F(BWEvalManagerTest, EveryInternalMessageRunsAPass) {
    EXPECT_TRUE(log().contains("IMG Video BW Manager initialized"));
    wifiUp();
    auto client = streamingClient();
    subscribe({0});
    ASSERT_EQ(client->messages.size(), 1u);
    const std::pair<uint64_t, const char*> cases[] = {
        {1003, "handleInternalMessage:evaluateWiFiLink"},
        {1040, "handleInternalMessage:evaluateWiFiLink"},
        {77, "handleInternalMessage:default"},
    };
    for (const auto& [id, line] : cases) {
        SCOPED_TRACE(id);
        log().clear();
        const size_t before = client->messages.size();
        internalMessage(id);
        EXPECT_TRUE(log().contains(line));
        EXPECT_EQ(log().contains("handleInternalMessage:default"), id == 77);
        // The pass on Wi-Fi sends the estimates again.
        EXPECT_TRUE(log().contains("{FNK_DATA}iRAT: Evaluate link preferred: WIFI"));
        EXPECT_EQ(client->messages.size(), before + 1);
    }
}

TEST_F(BWEvalManagerTest, WithoutAnAssociatedPrimaryWiFiTheClientIsToldNothing) {
    struct Case {
        const char* name;
        bool wifi, associated, primary;
        const char* line;
    } cases[] = {{"no Wi-Fi client", false, true, true, "Evaluate link: WiFi not initialized."},
                 {"not associated", true, false, true, "{FNK_VOICE}iRAT: Evaluate link preferred: CELLULAR"},
                 {"not primary", true, true, false, "{FNK_VOICE}iRAT: Evaluate link preferred: CELLULAR"}};
    for (const auto& c : cases) {
        restart();
        bw = CXO_BWEvalManager::create(manager().getQueue());
        wifiService->associated = c.associated;
        wifiService->primary = c.primary;
        if (c.wifi) wifiUp();
        auto client = streamingClient();
        subscribe({1});
        EXPECT_TRUE(client->messages.empty()) << c.name;
        ASSERT_EQ(client->getHandoverContexts().size(), 1u) << c.name;
        EXPECT_EQ(client->getHandoverContexts()[0]->getConnectedLinkType(), CXO_IWLAN_CELLULAR) << c.name;
        EXPECT_TRUE(log().contains(c.line)) << c.name;
        EXPECT_TRUE(log().contains("No need to send link preference notification.")) << c.name;
    }
}

// The estimate comes through the hand-over manager's Wi-Fi controller: without one the link is
// still Wi-Fi, with nothing estimated.
TEST_F(BWEvalManagerTest, WithoutTheHandoverManagersWiFiControllerNothingIsEstimated) {
    wifiController = std::make_shared<CXN_WiFiController>();
    bw->updateControllerSession(wifiController, 1);
    drain();
    auto client = streamingClient();
    subscribe({1});
    ASSERT_EQ(client->messages.size(), 1u);
    EXPECT_EQ(estimates(*client, 0), (std::vector<Estimate>{{1, 1, 0, 0, 0, 0}}));
    EXPECT_FALSE(log().contains("backhaul limited"));
}

TEST_F(BWEvalManagerTest, AchievedBandwidthMovesTheAveragesAndSubmitsEvery120Seconds) {
    CXO_MetricsService::sharedInstance()->initMTXService();
    wifiUp();
    streamingClient();
    subscribe({0});
    achieved(8000);
    EXPECT_EQ(bw->achievedMovAvgWiFiBW(), 8000u);
    achieved(16000);
    EXPECT_EQ(bw->achievedPrefWiFiBW(), 16000u);
    EXPECT_EQ(bw->achievedMovAvgWiFiBW(), 9000u);  // (7 x 8000 + 16000) / 8
    EXPECT_FLOAT_EQ(bw->deviation(), 16000.0f - 20000.0f);
    EXPECT_FLOAT_EQ(bw->movingAvgDeviation(), (7.0f * (-12000.0f / 8.0f) - 4000.0f) / 8.0f);
    EXPECT_TRUE(streamingSubmissions().empty()) << "less than 120 s after the subscription";
    // Each report fed since the last submission shows its deviation and the moving one.
    EXPECT_TRUE(log().contains(
        "handleSubscribeStatusUpdate: Act Low BW =8000, Est. Low BW =20000, Deviation =-12000.00, Mov Deviation = -1500.00"));
    EXPECT_TRUE(log().contains(
        "handleSubscribeStatusUpdate: Act Low BW =16000, Est. Low BW =20000, Deviation =-4000.00, Mov Deviation = -1812.50"));

    advance(std::chrono::seconds(120));
    achieved(16000);
    auto submitted = streamingSubmissions();
    ASSERT_EQ(submitted.size(), 1u);
    const Value& payload = submitted[0].payload;
    EXPECT_EQ(payload.getUInt("counter"), 0u);
    const Value& evaluation = payload.get("instValues")->elements()[0];
    EXPECT_EQ(evaluation.getUInt("actualLowBandwidth"), 16000u);
    EXPECT_EQ(evaluation.getUInt("actualHighBandwidth"), 50000u);
    EXPECT_EQ(evaluation.getUInt("estimatedLowBandwidth"), 20000u);
    EXPECT_EQ(evaluation.getInt("wifiRssi"), -58);
    EXPECT_EQ(evaluation.getUInt("qbssLoad"), 4u);
    // The moving deviation, truncated, in the unsigned 32-bit field.
    EXPECT_EQ(evaluation.getUInt("deviation"), uint32_t(int32_t(bw->movingAvgDeviation())));
    EXPECT_EQ(int32_t(uint32_t(evaluation.getUInt("deviation").value_or(0))), -2085);
    EXPECT_TRUE(log().contains("handleSubscribeStatusUpdate: Sending MTX report Act Low BW =16000, Est. Low BW =20000, Deviation =-4000 "));
    EXPECT_TRUE(log().contains("Submitted mtx metric Streaming with no error"));
    // Submitted and cleared; the next report within 120 s submits nothing, and after 120 s
    // nothing either until a pass has fed the record again.
    EXPECT_FALSE(record().metricsUpdate);
    EXPECT_EQ(record().estimatedLowBandwidth, 0u);
    achieved(16000);
    advance(std::chrono::seconds(121));
    achieved(16000);
    EXPECT_EQ(streamingSubmissions().size(), 1u);
    internalMessage();
    advance(std::chrono::seconds(121));
    achieved(16000);
    submitted = streamingSubmissions();
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(submitted[1].payload.getUInt("counter"), 1u);
}

TEST_F(BWEvalManagerTest, AStreamingStartEndsTheUpdateAndTheFirstRealBandwidthSubmitsAtOnce) {
    CXO_MetricsService::sharedInstance()->initMTXService();
    wifiUp();
    streamingClient();
    subscribe({0});
    achieved(30000);
    internalMessage();  // the maximum is taken in a pass
    EXPECT_EQ(bw->achievedMaxWiFiBW(), 30000u);
    // A start entry beside a bandwidth entry: the bandwidth still counts, then the update ends.
    post(405, Value::dictionary({{"kCXOApplicationTypeList",
                                  Value::array({Value::dictionary({{"kCXOApplicationType", Value(uint64_t(0))},
                                                                   {"kCXOVideoStreamingStarted", Value(uint64_t(1))}}),
                                                Value::dictionary({{"kCXOApplicationType", Value(uint64_t(0))},
                                                                   {"kCXOCurrentLinkBandwidthAchieved", Value(uint64_t(2000))}})})}}));
    EXPECT_TRUE(log().contains("Empty Status Update received"));
    EXPECT_EQ(bw->achievedPrefWiFiBW(), 2000u);
    EXPECT_EQ(bw->achievedMovAvgWiFiBW(), (7 * 30000u + 2000u) / 8);
    EXPECT_EQ(bw->achievedMaxWiFiBW(), 0u);
    EXPECT_EQ(bw->deviation(), 0.0f);
    EXPECT_EQ(bw->movingAvgDeviation(), 0.0f);
    EXPECT_TRUE(CXO_BWEvalManager::metricsSubmissionRequired());
    EXPECT_TRUE(streamingSubmissions().empty());

    // Below 1000 is dropped while the submission waits.
    achieved(999);
    EXPECT_EQ(bw->deviation(), 0.0f);
    EXPECT_TRUE(streamingSubmissions().empty());
    achieved(1000);
    ASSERT_EQ(streamingSubmissions().size(), 1u);
    EXPECT_FALSE(CXO_BWEvalManager::metricsSubmissionRequired());
    EXPECT_EQ(CXO_BWEvalManager::reportInstanceCounter(), 1u);
    // A stop is the same: the counter starts over.
    streaming(false);
    EXPECT_EQ(CXO_BWEvalManager::reportInstanceCounter(), 0u);
    EXPECT_TRUE(CXO_BWEvalManager::metricsSubmissionRequired());
}

TEST_F(BWEvalManagerTest, WithoutTheSubmissionServiceTheRecordIsNotSubmitted) {
    wifiUp();
    streamingClient();
    subscribe({0});
    streaming(true);
    achieved(5000);
    EXPECT_TRUE(streamingSubmissions().empty());
    EXPECT_FALSE(CXO_BWEvalManager::metricsSubmissionRequired());
    EXPECT_FALSE(record().metricsUpdate);
}

TEST_F(BWEvalManagerTest, TheMinimumEstimateFollowsTheScalingFactorAndTheBackhaul) {
    struct Case {
        const char* name;
        std::array<uint64_t, 5> wifi;
        std::vector<uint64_t> achieved;
        uint64_t min;
        float scaling;
        const char* line;
    } cases[] = {
        // 50000 / 25000 = 2: the maximum over the factor, 25000, is below the minimum 30000.
        {"scaled down", {30000, 50000, 0, 0, 0}, {25000}, 25000, 2.0f, "Link is not backhaul limited, use WiFi estimated bandwitdh"},
        // A factor of 1 or less never lowers it.
        {"factor below one", {30000, 50000, 0, 0, 0}, {60000}, 30000, 50000.0f / 60000.0f, "Link is not backhaul limited"},
        // The achieved average below the minimum: the backhaul is the limit (0: a pass between
        // reports, which takes the achieved maximum 50000 and a factor of 1).
        {"backhaul limited", {45000, 50000, 0, 0, 0}, {50000, 0, 1000}, (7 * 50000 + 1000) / 8, 1.0f,
         "Link is backhaul limited, use historical bandwitdh"},
        {"no achieved bandwidth", {30000, 50000, 0, 0, 0}, {}, 30000, 1.0f, "Link is not backhaul limited"},
    };
    for (const auto& c : cases) {
        restart();
        bw = CXO_BWEvalManager::create(manager().getQueue());
        wifiService->bandwidth = c.wifi;
        wifiUp();
        auto client = streamingClient();
        subscribe({0});
        for (uint64_t a : c.achieved) {
            if (a) achieved(a);
            else internalMessage();
        }
        log().clear();
        internalMessage();
        ASSERT_FALSE(client->messages.empty()) << c.name;
        EXPECT_EQ(estimates(*client, client->messages.size() - 1).at(0).min, c.min) << c.name;
        EXPECT_FLOAT_EQ(bw->scalingFactor(), c.scaling) << c.name;
        EXPECT_TRUE(log().contains(c.line)) << c.name;
    }
}

TEST_F(BWEvalManagerTest, AWiFiLinkEventStartsTheEstimateOver) {
    wifiUp();
    auto client = streamingClient();
    subscribe({0});
    achieved(25000);
    internalMessage();
    ASSERT_EQ(bw->achievedMaxWiFiBW(), 25000u);
    post(103, Value::dictionary({{"kCXO_WiFi_LINK_STATUS", Value(int64_t(0))},
                                 {"kCXOM_WiFi_RSSI", Value(int64_t(-61))},
                                 {"kCXOM_WiFi_SNR", Value(int64_t(29))}}));
    EXPECT_TRUE(log().contains("IMG BW Eval Mgr :Linkup event received"));
    EXPECT_EQ(wifiService->rssi.back(), -61);
    EXPECT_EQ(wifiService->snr.back(), 29);
    EXPECT_EQ(wifiService->bandwidthResets, 1);
    EXPECT_EQ(bw->achievedPrefWiFiBW(), 0u);
    EXPECT_EQ(bw->achievedMaxWiFiBW(), 0u);
    EXPECT_EQ(bw->scalingFactor(), 1.0f);
    EXPECT_EQ(bw->achievedMovAvgWiFiBW(), 25000u) << "kept across link events";
    // The pass after the event: the adjusted average started over from 0 (the backhaul average
    // 25000 is above the minimum).
    ASSERT_EQ(client->messages.size(), 3u);
    EXPECT_EQ(estimates(*client, 2).at(0).movMin, 2500u);

    post(103, Value::dictionary({{"kCXO_WiFi_LINK_STATUS", Value(int64_t(1))}}));
    EXPECT_TRUE(log().contains("LKS Link Eval Manager:Link down event received"));
    // Without arguments the event only clears.
    log().clear();
    bw->updateControllerState(Value::dictionary({{"kMessageId", Value(uint64_t(103))}}));
    drain();
    EXPECT_TRUE(log().contains("IMG BW Eval Manager:Empty message received"));
    EXPECT_FALSE(log().contains("Evaluate link preferred"));
}

TEST_F(BWEvalManagerTest, ClientsComeAndGo) {
    wifiUp();
    auto first = streamingClient();
    auto second = streamingClient();
    EXPECT_TRUE(log().contains("handleIMGVideoClientRegisterd: Number of active iRAT clients: 2"));
    EXPECT_FALSE(bw->doesIRATClientSubscriptionContextExist());
    // An empty list from a client that has nothing: ignored.
    subscribe({});
    EXPECT_TRUE(log().contains("Ignoring un-subscribe message from a client for which subscription does not exist"));
    // Both clients are of type 5: the subscription goes to the first listed one, and each pass
    // feeds both in turn.
    subscribe({0});
    EXPECT_EQ(first->getHandoverContexts().size(), 1u);
    EXPECT_TRUE(second->getHandoverContexts().empty());
    EXPECT_TRUE(bw->needWiFiLQM());
    // The second one leaving takes only itself.
    bw->releaseControllerSession(second, 13);
    drain();
    ASSERT_EQ(bw->iRATClients().size(), 1u);
    EXPECT_EQ(bw->iRATClients()[0], first);
    EXPECT_TRUE(log().contains("BW Eval registration status changed."));
    // An unsubscribe removes the contexts and the link-quality wish.
    const int disables = wifiService->disables;
    subscribe({});
    EXPECT_TRUE(first->getHandoverContexts().empty());
    EXPECT_EQ(wifiService->disables, disables + 1);
    // Without a controller the kind's first client goes.
    bw->updateControllerSession(nullptr, 13);
    drain();
    EXPECT_TRUE(bw->iRATClients().empty());
    internalMessage();
    EXPECT_TRUE(log().contains("Evaluate WIFI Link: No IMG client available."));
}

// Two streaming clients: the pass feeds the streaming record after each client in turn (the
// second client's notification goes out with the first client's values in the record), so the
// record submitted holds the values of the last client evaluated.
TEST_F(BWEvalManagerTest, EachClientOfAPassFeedsTheRecordAndTheLastOneIsSubmitted) {
    // Notes the record's adjusted moving minimum when it sends its notification.
    class SnapshotClient : public RecordingClient {
    public:
        std::vector<uint32_t> recordAtSend;

    protected:
        void sendLinkPreference(uint64_t id, const Value& args) override {
            recordAtSend.push_back(CXO_MetricsService::sharedInstance()->getCXOStreaming()->movingAvgLowBandwidth);
            RecordingClient::sendLinkPreference(id, args);
        }
    };
    CXO_MetricsService::sharedInstance()->initMTXService();
    wifiUp();
    auto first = streamingClient();
    auto second = std::make_shared<SnapshotClient>();
    second->initWithConnection(nullptr, 13);
    bw->updateControllerSession(second, 13);
    drain();
    // The subscription reaches the first client of type 5; the second one is given its context.
    subscribe({0});
    onQueue([&] {
        auto context = std::make_shared<CXO_Mobility_Context>();
        context->setApplicationType(2);
        context->activateMobilityContext(true);
        second->addMobilityContextToList(std::move(context));
    });
    ASSERT_EQ(record().movingAvgLowBandwidth, 2500u);

    internalMessage();
    // One estimate serves the pass: (7 x 2500 + 20000) / 8 for the first client's context, then
    // (7 x 4687 + 20000) / 8 for the second's.
    EXPECT_EQ(estimates(*first, 1), (std::vector<Estimate>{{0, 1, 20000, 50000, 4687, 45000}}));
    ASSERT_EQ(second->messages.size(), 1u);
    EXPECT_EQ(estimates(*second, 0), (std::vector<Estimate>{{2, 1, 20000, 50000, 6601, 45000}}));
    EXPECT_EQ(second->recordAtSend, (std::vector<uint32_t>{4687}));
    EXPECT_EQ(record().movingAvgLowBandwidth, 6601u);
    EXPECT_TRUE(record().metricsUpdate);

    streaming(true);
    achieved(5000);
    auto submitted = streamingSubmissions();
    ASSERT_EQ(submitted.size(), 1u);
    const Value& evaluation = submitted[0].payload.get("instValues")->elements()[0];
    EXPECT_EQ(evaluation.getUInt("movingAvgLowBandwidth"), 6601u);
    EXPECT_EQ(evaluation.getUInt("estimatedLowBandwidth"), 20000u);
    EXPECT_EQ(evaluation.getUInt("actualLowBandwidth"), 5000u);
}

TEST_F(BWEvalManagerTest, TheWiFiClientGoingAwayMovesTheClientsToCellular) {
    wifiUp();
    auto client = streamingClient();
    subscribe({0});
    ASSERT_EQ(client->getHandoverContexts()[0]->getConnectedLinkType(), CXO_IWLAN_WIFI);
    // An older Wi-Fi session leaving keeps the current controller.
    bw->releaseControllerSession(std::make_shared<CXN_WiFiController>(), 1);
    drain();
    EXPECT_EQ(client->getHandoverContexts()[0]->getConnectedLinkType(), CXO_IWLAN_WIFI);
    EXPECT_FALSE(log().contains("WiFi radio state: OFF"));
    bw->releaseControllerSession(wifiController, 1);
    drain();
    EXPECT_TRUE(log().contains("WiFi registration status changed."));
    EXPECT_TRUE(log().contains("WiFi radio state: OFF"));
    EXPECT_EQ(client->getHandoverContexts()[0]->getConnectedLinkType(), CXO_IWLAN_CELLULAR);
}

TEST_F(BWEvalManagerTest, BadMessagesAreDropped) {
    wifiUp();
    auto client = streamingClient();
    subscribe({0});
    for (Value m : {Value("not a message"), Value::dictionary({{"kMessageId", Value(uint64_t(77))}}),
                    message(404, Value::dictionary({{"kCXOApplicationTypeList", Value("x")}})),
                    message(405, Value::dictionary({})),
                    message(405, Value::dictionary({{"kCXOApplicationTypeList", Value::array({Value("x"), Value(int64_t(-3))})}}))})
        bw->updateControllerState(m);
    drain();
    EXPECT_EQ(client->getHandoverContexts().size(), 1u);
    EXPECT_TRUE(log().contains("handleSessionNotification:default"));
    EXPECT_TRUE(log().contains("Discarding invalid Subscribe message from CM client"));
    EXPECT_TRUE(log().contains("Discarding invalid status update message from CM client"));
}

// The registration path: the session tells the process-wide evaluator, which lists kind 13.
TEST_F(BWEvalManagerTest, TheProcessWideEvaluatorIsTheBandwidthEvaluator) {
    auto client = std::make_shared<RecordingClient>();
    client->initWithConnection(nullptr, 13);
    CXO_BWEvalManagerSingleton().updateControllerSession(client, 13);
    drain();
    ASSERT_EQ(bw->iRATClients().size(), 1u);
    EXPECT_EQ(bw->getQueue(), manager().getQueue());
}

}  // namespace
