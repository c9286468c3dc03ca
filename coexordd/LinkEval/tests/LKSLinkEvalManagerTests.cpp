// The companion-link evaluation: registration and the reporting configuration, subscriptions and
// status updates, the once-a-minute look at Wi-Fi for a context served well by Bluetooth, the
// radio, transmit-error, rate and transport checks, the restart rule and 1301 for changed links.
#include <gtest/gtest.h>

#include <functional>

#include "LinkEvalTestSupport.h"
#include "coexordd/LinkEval/CXO_LKSLinkEvalManager.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"

using namespace linkeval_testing;
using namespace std::chrono_literals;

namespace {

struct Link {
    uint64_t app, link;
    bool operator==(const Link&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Link& l) { return o << "{" << l.app << ", " << l.link << "}"; }

constexpr const char* kRTT = "CXOLKSPeriodicEvent_LocalDeliveryMessageDeliveredRTT";

class LKSLinkEvalManagerTest : public LinkEvalTest {
protected:
    void SetUp() override {
        LinkEvalTest::SetUp();
        lks = CXO_LKSLinkEvalManager::create(manager().getQueue());
        CXO_InstallLinkEvalManagers(nullptr, lks, nullptr);
    }
    void TearDown() override {
        lks.reset();
        LinkEvalTest::TearDown();
    }
    void wifiUp() {
        registerWiFi();
        lks->updateControllerSession(wifiController, 1);
        drain();
    }
    std::shared_ptr<RecordingClient> lksClient(int64_t kind = 11) {
        auto c = std::make_shared<RecordingClient>();
        c->initWithConnection(nullptr, kind);
        lks->updateControllerSession(c, kind);
        drain();
        return c;
    }
    void post(uint64_t id, Value args, uint64_t clientType = ClientLKS) {
        kestros::plist::Dictionary d(message(id, std::move(args)));
        d.set("kClientType", Value(clientType));
        lks->updateControllerState(std::move(d).freeze());
        drain();
    }
    // Application types, each with the link it is on (none: not said).
    void subscribe(std::vector<std::pair<uint64_t, std::optional<uint64_t>>> apps, uint64_t clientType = ClientLKS) {
        std::vector<Value> list;
        for (const auto& [app, link] : apps) {
            kestros::plist::Dictionary e;
            e.set("kCXOApplicationType", Value(app));
            if (link) e.set("kCXOLinkType", Value(*link));
            list.push_back(std::move(e).freeze());
        }
        post(402, Value::dictionary({{"kCXOApplicationTypeList", Value::array(std::move(list))}}), clientType);
    }
    void statusUpdate(uint64_t app, uint64_t link) {
        post(403, Value::dictionary({{"kCXOApplicationTypeList",
                                      Value::array({Value::dictionary({{"kCXOApplicationType", Value(app)},
                                                                       {"kCXOLinkType", Value(link)}})})}}));
    }
    void internal(uint64_t id) {
        post(1000, Value::dictionary({{"kInternalMessageId", Value(id)}, {"kInternalMessageArgs", Value::dictionary({})}}));
    }
    void wifiNotification() { internal(1003); }
    void reevaluate() { internal(1040); }
    void transportReport(std::initializer_list<std::pair<const char*, uint64_t>> keys) {
        kestros::plist::Dictionary args;
        for (const auto& [k, v] : keys) args.set(k, Value(v));
        post(600, std::move(args).freeze());
    }
    // The links of every 1301 the client was sent.
    static std::vector<std::vector<Link>> notifications(const RecordingClient& c) {
        std::vector<std::vector<Link>> out;
        for (const auto& [id, args] : c.messages) {
            if (id != kCXOLKSLinkPreferenceNotification) continue;
            std::vector<Link> links;
            for (const Value& r : args.get("kCXOApplicationTypeList")->elements())
                links.push_back({r.getUInt("kCXOApplicationType").value_or(99), r.getUInt("kCXOLinkType").value_or(99)});
            out.push_back(std::move(links));
        }
        return out;
    }
    std::vector<int32_t> links(const RecordingClient& c) {
        std::vector<int32_t> out;
        onQueue([&] {
            for (const auto& ctx : c.getHandoverContexts()) out.push_back(ctx->getConnectedLinkType());
        });
        return out;
    }
    int32_t evaluate(int32_t connected, int32_t recommended = CXO_IWLAN_NOT_INIT) {
        int32_t link = -1;
        onQueue([&] { link = lks->evaluateLink(FNK_DATA, connected, recommended); });
        return link;
    }

    std::shared_ptr<CXO_LKSLinkEvalManager> lks;
};

TEST_F(LKSLinkEvalManagerTest, ACompanionLinkClientIsToldHowOftenToReport) {
    auto client = lksClient(11);
    ASSERT_EQ(client->messages.size(), 1u);
    EXPECT_EQ(client->messages[0].first, kCXOLKSMetricsConfigMessage);
    EXPECT_EQ(client->messages[0].second.getUInt("CXOLKSMMetricsConfig_PeriodicReportInterval"), 5000u);
    EXPECT_TRUE(log().contains("LKS Link Manager: configureLKSMetricsReporting."));
    EXPECT_TRUE(log().contains("LKS registration status changed."));
    // The tool is listed but not configured.
    auto tool = lksClient(12);
    EXPECT_TRUE(tool->messages.empty());
    EXPECT_TRUE(log().contains("LKS Tool registration status changed."));
    EXPECT_EQ(lks->iRATClients().size(), 2u);
    EXPECT_TRUE(log().contains("CXO_LKS_BTWiFEvalManager: Number of active iRAT clients: 2"));
}

TEST_F(LKSLinkEvalManagerTest, ADepartingClientRemovesItselfNotTheFirstOfItsType) {
    auto first = lksClient();
    auto second = lksClient();
    lks->releaseControllerSession(second, 11);
    drain();
    ASSERT_EQ(lks->iRATClients().size(), 1u);
    EXPECT_EQ(lks->iRATClients()[0], first);
    // The one left is configured again.
    EXPECT_EQ(first->messages.size(), 3u);
    // A removal without a controller takes the first of the type.
    lks->updateControllerSession(nullptr, 11);
    drain();
    EXPECT_TRUE(lks->iRATClients().empty());
}

TEST_F(LKSLinkEvalManagerTest, ASubscriptionCarriesEachLinkForwardUntilTheNextEntryNamesOne) {
    auto client = lksClient();
    subscribe({{0, 3}, {1, std::nullopt}, {2, 1}, {4, std::nullopt}});
    // No Wi-Fi client: the Bluetooth contexts are kept (too soon to look at Wi-Fi), the Wi-Fi ones
    // stay by the restart rule. Nothing changed, nothing is sent.
    EXPECT_EQ(links(*client), (std::vector<int32_t>{3, 3, 1, 1}));
    EXPECT_TRUE(notifications(*client).empty());
    EXPECT_TRUE(log().contains("{FNK_DATA}Skipping link evaluation for client connected on BT link"));
    EXPECT_TRUE(log().contains("iRAT restarted, WiFi not yet initalized"));
    EXPECT_TRUE(log().contains("Send LKS Notification at connection setup"));

    // Once the Wi-Fi service reported, Wi-Fi is judged: without it both go to Bluetooth.
    wifiNotification();
    EXPECT_FALSE(CXO_LinkEvalState().miRatRestarted);
    EXPECT_EQ(links(*client), (std::vector<int32_t>{3, 3, 3, 3}));
    EXPECT_EQ(notifications(*client), (std::vector<std::vector<Link>>{{{2, 3}, {4, 3}}}));
    EXPECT_TRUE(log().contains("Evaluate link: WiFi not initialized."));
    // A pass without a change sends nothing.
    reevaluate();
    EXPECT_EQ(notifications(*client).size(), 1u);

    // A subscription with nothing in it empties the client; a second one is ignored.
    subscribe({});
    EXPECT_TRUE(client->getHandoverContexts().empty());
    log().clear();
    subscribe({});
    EXPECT_TRUE(log().contains("Ignoring un-subscribe message from a client for which subscription does not exist"));
}

TEST_F(LKSLinkEvalManagerTest, WithoutClientsThereIsNoPass) {
    reevaluate();
    EXPECT_TRUE(log().contains("Evaluate BT-WIFI Link: No LKS client available."));
}

TEST_F(LKSLinkEvalManagerTest, AContextOnGoodBluetoothIsLookedAtForWiFiOnceAMinute) {
    wifiUp();
    auto client = lksClient();
    subscribe({{0, 3}});
    EXPECT_EQ(links(*client), (std::vector<int32_t>{3}));
    clock().advance(59s);
    reevaluate();
    EXPECT_EQ(links(*client), (std::vector<int32_t>{3}));
    EXPECT_FALSE(log().contains("LKS WiFi link evaluation criteria met"));
    clock().advance(1s);
    reevaluate();
    EXPECT_TRUE(log().contains("LKS WiFi link evaluation criteria met"));
    EXPECT_EQ(notifications(*client), (std::vector<std::vector<Link>>{{{0, 1}}}));
}

TEST_F(LKSLinkEvalManagerTest, BadBluetoothIsLeftForWiFiAtOnce) {
    wifiUp();
    auto client = lksClient();
    subscribe({{0, 3}});
    wifiService->primary = false;  // the report runs a pass of its own
    transportReport({{kRTT, 3000}});
    EXPECT_TRUE(log().contains("Continue to evaluate WiFi link: BT link bad"));
    // Wi-Fi is not primary: still Bluetooth, and unchanged.
    EXPECT_TRUE(notifications(*client).empty());
    wifiService->primary = true;
    reevaluate();
    EXPECT_EQ(notifications(*client), (std::vector<std::vector<Link>>{{{0, 1}}}));
    // The change started the transport figures over.
    EXPECT_EQ(lks->getLKSMetricsController()->getRTT(), 0);
}

// On a primary Wi-Fi a transport report is only recorded and waits for the next pass; otherwise
// it runs a pass at once.
TEST_F(LKSLinkEvalManagerTest, ATransportReportRunsAPassOnlyWhileWiFiIsNotPrimary) {
    wifiUp();
    wifiNotification();
    auto client = lksClient();
    struct Case {
        const char* what;
        bool primary;
        bool pass;
    };
    const Case cases[] = {{"Wi-Fi primary", true, false}, {"Wi-Fi not primary", false, true}};
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wifiService->primary = true;
        onQueue([&] { lks->getLKSMetricsController()->resetLKSMetrics(); });
        subscribe({{0, 1}});
        ASSERT_EQ(links(*client), (std::vector<int32_t>{1}));
        wifiService->primary = c.primary;
        log().clear();
        // A round trip that takes the context off Wi-Fi once a pass looks at it.
        transportReport({{kRTT, 5000}});
        EXPECT_EQ(log().contains("{FNK_DATA}iRAT: Evaluate link preferred"), c.pass);
        // Recorded; a pass that changed the link started the figures over.
        EXPECT_EQ(lks->getLKSMetricsController()->getRTT(), c.pass ? 0 : 5000);
        EXPECT_EQ(links(*client), (std::vector<int32_t>{c.pass ? 3 : 1}));
        if (c.pass) ++sent;
        EXPECT_EQ(notifications(*client).size(), sent);
    }
    // The recorded figures count at the next pass.
    wifiService->primary = true;
    onQueue([&] { lks->getLKSMetricsController()->resetLKSMetrics(); });
    subscribe({{0, 1}});
    transportReport({{kRTT, 5000}});
    reevaluate();
    EXPECT_EQ(links(*client), (std::vector<int32_t>{3}));
}

// Every internal message runs a pass; the Wi-Fi service's notification (1003) also ends the
// restart rule, so that pass judges Wi-Fi on its figures.
TEST_F(LKSLinkEvalManagerTest, EveryInternalMessageRunsAPass) {
    wifiUp();
    auto client = lksClient();
    subscribe({{0, 1}});
    struct Case {
        uint64_t id;
        const char* line;
        bool restartedAfter;
    };
    const Case cases[] = {
        {1040, "handleInternalMessage:evaluateBTWiFiLink", true},
        {77, "handleInternalMessage:default", true},
        {1003, "handleInternalMessage:evaluateBTWiFiLink", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        onQueue([] { CXO_LinkEvalState().miRatRestarted = true; });
        log().clear();
        internal(c.id);
        EXPECT_TRUE(log().contains(c.line));
        EXPECT_EQ(log().contains("handleInternalMessage:default"), c.id == 77);
        EXPECT_TRUE(log().contains("{FNK_DATA}iRAT: Evaluate link preferred: WIFI"));
        EXPECT_EQ(log().contains("iRAT restarted, WiFi not yet initalized"), c.restartedAfter);
        EXPECT_EQ(log().contains("RSSI -50, SNR 40 ARQ Quality Indicator 1"), !c.restartedAfter);
        bool restarted = !c.restartedAfter;
        onQueue([&] { restarted = CXO_LinkEvalState().miRatRestarted; });
        EXPECT_EQ(restarted, c.restartedAfter);
    }
    EXPECT_EQ(links(*client), (std::vector<int32_t>{1}));
}

TEST_F(LKSLinkEvalManagerTest, TheRadioTestUsesTheEntryThresholdsOnBluetoothAndTheStayThresholdsElsewhere) {
    wifiUp();
    wifiNotification();
    struct Case {
        const char* what;
        int32_t connected;
        int64_t rssi, snr;
        double txPer, movingTxPer;
        bool movingValid;
        int32_t expected;
    };
    const Case cases[] = {
        {"RSSI -75 stays on Wi-Fi", 1, -75, 40, 0, 0, false, 1},
        {"RSSI -75 does not enter from Bluetooth", 3, -75, 40, 0, 0, false, 2},
        {"RSSI -81 leaves Wi-Fi", 1, -81, 40, 0, 0, false, 2},
        {"SNR 10 stays on Wi-Fi", 1, -50, 10, 0, 0, false, 1},
        {"SNR 10 does not enter", 3, -50, 10, 0, 0, false, 2},
        {"SNR 15 enters", 3, -50, 15, 0, 0, false, 1},
        {"any transmit error keeps Bluetooth", 3, -50, 40, 0.01, 0, false, 2},
        {"a valid 25 % moving average leaves Wi-Fi", 1, -50, 40, 0, 0.25, true, 2},
        {"an invalid moving average is not looked at", 1, -50, 40, 0, 0.25, false, 1},
        {"19 % moving average stays", 1, -50, 40, 0, 0.19, true, 1},
    };
    for (const Case& c : cases) {
        wifiService->currentRSSI = c.rssi;
        wifiService->currentSNR = c.snr;
        wifiService->txPer = c.txPer;
        wifiService->movingTxPer = c.movingTxPer;
        wifiService->movingTxPerValid = c.movingValid;
        EXPECT_EQ(evaluate(c.connected, CXO_IWLAN_WIFI), c.expected) << c.what;
    }
    EXPECT_TRUE(log().contains("{FNK_DATA}iRAT: Evaluate link preferred: BLUETOOTH"));
    EXPECT_TRUE(log().contains("RSSI -50, SNR 40 ARQ Quality Indicator 1, Data Rate Quality Indictor 1"));
}

TEST_F(LKSLinkEvalManagerTest, TheRateTestTakesLayerThreeThroughputWithAChannelLoadReport) {
    wifiUp();
    wifiNotification();
    struct Case {
        const char* what;
        int32_t connected;
        bool qbss;
        float rx, tx;
        int32_t expected;
    };
    // PHY thresholds 12 (entry) and 6 (stay); layer-3 thresholds 3 and 1 (the script gives a quarter of the rate).
    const Case cases[] = {
        {"on Wi-Fi the receive rate alone counts", 1, false, 6, 0, 1},
        {"on Wi-Fi under the stay rate", 1, false, 5, 100, 2},
        {"from Bluetooth either way is enough", 3, false, 0, 12, 1},
        {"from Bluetooth both under the entry rate", 3, false, 11, 11, 2},
        {"not yet known needs both", 2, false, 6, 5, 2},
        {"not yet known, both at the stay rate", 2, false, 6, 6, 1},
        {"layer 3 on Wi-Fi: 4 / 4 = 1", 1, true, 4, 0, 1},
        {"layer 3 on Wi-Fi: 3 / 4 is under 1", 1, true, 3, 100, 2},
        {"layer 3 from Bluetooth: 12 / 4 = 3", 3, true, 0, 12, 1},
    };
    for (const Case& c : cases) {
        wifiService->qbssValid = c.qbss;
        wifiService->rxBandwidth = c.rx;
        wifiService->txBandwidth = c.tx;
        EXPECT_EQ(evaluate(c.connected, CXO_IWLAN_WIFI), c.expected) << c.what;
    }
    ASSERT_FALSE(wifiService->l3PacketSizes.empty());
    EXPECT_EQ(wifiService->l3PacketSizes[0], 1300);
}

TEST_F(LKSLinkEvalManagerTest, TheTransportTestHoldsAContextOnWiFiToTheClientsFigures) {
    wifiUp();
    wifiNotification();
    // Not primary: each report runs a pass of its own, which finds no client here; each check
    // below makes Wi-Fi primary for its own evaluation.
    wifiService->primary = false;
    auto* m = lks->getLKSMetricsController();
    onQueue([&] { m->setMReportDuration(5000); });
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, uint64_t>> report;
        int32_t recommended;
        int32_t expected;
    };
    const Case cases[] = {
        {"a round trip of 5000 ms leaves Wi-Fi", {{kRTT, 5000}}, CXO_IWLAN_NOT_INIT, 2},
        {"4999 ms stays", {{kRTT, 4999}}, CXO_IWLAN_NOT_INIT, 1},
        {"the client was told Bluetooth: not looked at", {{kRTT, 5000}}, CXO_IWLAN_BLUETOOTH, 1},
        // 625 001 bytes in the 5 s interval: just over 1000 kbit/s.
        {"an uplink of 1000 passes whatever the round trip",
         {{kRTT, 9000}, {"CXOLKSPeriodicEvent_StreamingReportBytesSent", 625001}}, CXO_IWLAN_NOT_INIT, 1},
        {"just under 1000 does not", {{kRTT, 9000}, {"CXOLKSPeriodicEvent_StreamingReportBytesSent", 624999}}, CXO_IWLAN_NOT_INIT, 2},
        {"17 of 41 messages lost", {{"CXOLKSPeriodicEvent_LocalDeliveryMessageDelivered", 24}, {"CXOLKSPeriodicEvent_LocalDeliveryMessageDeliveredDeliveryError", 17}},
         CXO_IWLAN_NOT_INIT, 2},
        {"14 of 34 messages is not valid", {{"CXOLKSPeriodicEvent_LocalDeliveryMessageDelivered", 20}, {"CXOLKSPeriodicEvent_LocalDeliveryMessageDeliveredDeliveryError", 14}},
         CXO_IWLAN_NOT_INIT, 1},
        {"anticipated loss of 50 %", {{"CXOLKSPeriodicEvent_LocalDeliveryMessageSent", 40}, {"CXOLKSPeriodicEvent_LocalDeliveryMessageDelivered", 20}},
         CXO_IWLAN_NOT_INIT, 2},
    };
    for (const Case& c : cases) {
        onQueue([&] { m->resetLKSMetrics(); });
        kestros::plist::Dictionary args;
        for (const auto& [k, v] : c.report) args.set(k, Value(v));
        post(600, std::move(args).freeze());
        wifiService->primary = true;
        EXPECT_EQ(evaluate(CXO_IWLAN_WIFI, c.recommended), c.expected) << c.what;
        wifiService->primary = false;
    }
    EXPECT_TRUE(log().contains("LKS Metrics, RTT: 5000, M_avg RTT: 416, TX PER: 0.00, Tx PER Valid: 0"));
    EXPECT_TRUE(log().contains("Ant PER: 50.00,  Ant PER Valid: 1, Ant Mov PER: 50.00, Ant Mov PER Valid:1"));
}

TEST_F(LKSLinkEvalManagerTest, AStatusUpdateRecordsTheLinkTheClientWasToldAndStartsTheFiguresOver) {
    wifiUp();
    auto client = lksClient();
    subscribe({{0, 1}, {1, 1}});
    wifiService->primary = false;
    transportReport({{kRTT, 200}});
    EXPECT_EQ(lks->getLKSMetricsController()->getRTT(), 200);
    statusUpdate(7, 3);  // no such application: nothing
    EXPECT_EQ(lks->getLKSMetricsController()->getRTT(), 200);
    statusUpdate(1, 3);
    EXPECT_TRUE(log().contains("handleSubscribeStatusUpdate: Record#=0, LKS Application Type=1, LKS Connected Link Type=3"));
    EXPECT_EQ(lks->getLKSMetricsController()->getRTT(), 0);
    int32_t recommended = -1;
    onQueue([&] { recommended = client->getMobilityContextFromList(1)->getRecommenedLinkType(); });
    EXPECT_EQ(recommended, 3);
    // Not evaluated here.
    EXPECT_EQ(links(*client), (std::vector<int32_t>{1, 1}));
}

TEST_F(LKSLinkEvalManagerTest, ATransportReportNeedsTheWiFiService) {
    lksClient();
    transportReport({{kRTT, 100}});
    EXPECT_TRUE(log().contains("handlaLKSMetrics: WiFi not initialized."));
    serviceAttached = false;
    wifiUp();
    transportReport({{kRTT, 100}});
    EXPECT_TRUE(log().contains("handlaLKSMetrics: WiFi service not initialized."));
    EXPECT_EQ(lks->getLKSMetricsController()->getRTT(), 0);
}

// Until the Wi-Fi service first reports, a context on Wi-Fi stays there; a link reported down
// ends that at once rather than leaving the client on a Wi-Fi that is gone.
TEST_F(LKSLinkEvalManagerTest, TheRestartRuleEndsWithALinkDown) {
    wifiUp();
    wifiService->associated = false;
    auto client = lksClient();
    subscribe({{0, 1}});
    EXPECT_EQ(links(*client), (std::vector<int32_t>{1}));
    EXPECT_TRUE(CXO_LinkEvalState().miRatRestarted);
    post(103, Value::dictionary({{"kCXO_WiFi_LINK_STATUS", Value(int64_t(1))}}));
    EXPECT_TRUE(log().contains("LKS Link Eval Manager:Link down event received"));
    EXPECT_EQ(notifications(*client), (std::vector<std::vector<Link>>{{{0, 3}}}));

    // Link up: the figures go to the Wi-Fi service, and the pass looks at Wi-Fi again.
    wifiService->associated = true;
    post(103, Value::dictionary({{"kCXO_WiFi_LINK_STATUS", Value(int64_t(0))},
                                 {"kCXOM_WiFi_RSSI", Value(int64_t(-52))},
                                 {"kCXOM_WiFi_SNR", Value(int64_t(33))}}));
    EXPECT_TRUE(log().contains("LKS Link Eval Mgr :Linkup event received"));
    EXPECT_EQ(wifiService->rssi.back(), -52);
    EXPECT_EQ(wifiService->snr.back(), 33);
    post(103, Value());
    EXPECT_TRUE(log().contains("LKS Link Eval Manager:Empty message received"));
}

// The restart rule outlasts the Wi-Fi client: only a link reported down ends it early.
TEST_F(LKSLinkEvalManagerTest, TheWiFiClientLeavingKeepsWiFiContextsUntilTheFirstReport) {
    wifiUp();
    auto client = lksClient();
    subscribe({{0, 1}});
    EXPECT_EQ(wifiService->enables, 1);
    manager().releaseControllerSession(wifiController, 1);
    lks->releaseControllerSession(wifiController, 1);
    drain();
    EXPECT_TRUE(log().contains("WiFi registration status changed."));
    EXPECT_TRUE(log().contains("WiFi radio state: OFF"));
    EXPECT_EQ(links(*client), (std::vector<int32_t>{1}));
    EXPECT_TRUE(notifications(*client).empty());
    EXPECT_TRUE(log().contains("iRAT restarted, WiFi not yet initalized"));
    // Once the Wi-Fi service has reported, no Wi-Fi client means Bluetooth.
    wifiNotification();
    EXPECT_EQ(notifications(*client), (std::vector<std::vector<Link>>{{{0, 3}}}));
    EXPECT_TRUE(log().contains("Evaluate link: WiFi not initialized."));
}

// The Wi-Fi service reports a link down to every evaluator but a link up to the hand-over manager
// alone: each way the hand-over manager learns that the link is back brings the restart rule back
// for the companion-link contexts too.
TEST_F(LKSLinkEvalManagerTest, TheLinkComingBackBeforeTheFirstReportBringsTheRestartRuleBack) {
    wifiUp();
    wifiService->associated = false;
    auto client = lksClient();
    struct Case {
        const char* what;
        std::function<void()> linkBack;
    };
    const Case cases[] = {
        {"the link-up report",
         [&] {
             send(103, Value::dictionary({{"kCXO_WiFi_LINK_STATUS", Value(int64_t(0))},
                                          {"kCXOM_WiFi_RSSI", Value(int64_t(-55))},
                                          {"kCXOM_WiFi_SNR", Value(int64_t(30))}}));
         }},
        {"a link-quality report with a channel load", [&] { onQueue([&] { manager().setWiFiLinkDown(false); }); }},
        {"a new Wi-Fi client", [&] { registerWiFi(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        subscribe({{0, 1}});
        ASSERT_EQ(links(*client), (std::vector<int32_t>{1}));
        // As the Wi-Fi service sends a link down.
        const Value down = message(103, Value::dictionary({{"kCXO_WiFi_LINK_STATUS", Value(int64_t(1))}}));
        manager().updateControllerState(down);
        lks->updateControllerState(down);
        drain();
        ASSERT_EQ(links(*client), (std::vector<int32_t>{3}));
        c.linkBack();
        log().clear();
        subscribe({{0, 1}});
        EXPECT_TRUE(log().contains("iRAT restarted, WiFi not yet initalized"));
        EXPECT_EQ(links(*client), (std::vector<int32_t>{1}));
    }
}

// A removal by type sets the link-quality reports to what the remaining clients need, even when
// no client of that type is listed; taking one client off the list does not by itself.
TEST_F(LKSLinkEvalManagerTest, ARemovalByTypeTogglesTheLinkQualityReports) {
    wifiUp();
    auto client = lksClient(11);
    subscribe({{0, 1}});
    ASSERT_EQ(wifiService->enables, 1);
    const int disables = wifiService->disables;
    lks->updateControllerSession(nullptr, 12);
    drain();
    EXPECT_EQ(wifiService->enables, 2) << "the listed client still has a context";
    onQueue([&] { lks->removeiRatClient(client); });
    EXPECT_TRUE(lks->iRATClients().empty());
    EXPECT_EQ(wifiService->enables, 2);
    EXPECT_EQ(wifiService->disables, disables);
    onQueue([&] { lks->deleteiRATClient(ClientLKS); });
    EXPECT_EQ(wifiService->disables, disables + 1);
}

// On Bluetooth the client's own figures decide whether Bluetooth still serves the application:
// a round trip at its threshold (3000 ms) or a counted loss over 40 % does not, unless the client
// was told Bluetooth is not where it should be.
TEST_F(LKSLinkEvalManagerTest, TheBluetoothTestTakesTheRoundTripAndACountedLoss) {
    wifiUp();
    // Not primary: each report runs a pass of its own, but no pass can move a context to a Wi-Fi
    // that is not the primary interface.
    wifiService->primary = false;
    constexpr const char* kDelivered = "CXOLKSPeriodicEvent_LocalDeliveryMessageDelivered";
    constexpr const char* kErrors = "CXOLKSPeriodicEvent_LocalDeliveryMessageDeliveredDeliveryError";
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, uint64_t>> report;
        int32_t connected, recommended;
        bool expected;
    };
    const Case cases[] = {
        {"a round trip of 3000 ms", {{kRTT, 3000}}, 3, 2, false},
        {"2999 ms", {{kRTT, 2999}}, 3, 2, true},
        {"41 of 100 lost", {{kDelivered, 59}, {kErrors, 41}}, 3, 2, false},
        {"39 of 100 lost", {{kDelivered, 61}, {kErrors, 39}}, 3, 2, true},
        {"14 of 34 lost is too few to count", {{kDelivered, 20}, {kErrors, 14}}, 3, 2, true},
        {"told Wi-Fi: not looked at", {{kRTT, 9000}, {kDelivered, 59}, {kErrors, 41}}, 3, 1, true},
        {"not on Bluetooth", {{kRTT, 9000}}, 1, 2, true},
    };
    for (const Case& c : cases) {
        onQueue([&] { lks->getLKSMetricsController()->resetLKSMetrics(); });
        kestros::plist::Dictionary args;
        for (const auto& [k, v] : c.report) args.set(k, Value(v));
        post(600, std::move(args).freeze());
        bool met = !c.expected;
        onQueue([&] { met = lks->canBTMeetLKSRequirement(FNK_DATA, c.connected, c.recommended); });
        EXPECT_EQ(met, c.expected) << c.what;
    }

    // In the pass: a counted loss sends the context to Wi-Fi at once; told Wi-Fi, the same loss
    // leaves it on Bluetooth until the minute is up.
    auto client = lksClient();
    subscribe({{0, 3}, {1, 3}});
    statusUpdate(1, 1);
    post(600, Value::dictionary({{kDelivered, Value(uint64_t(59))}, {kErrors, Value(uint64_t(41))}}));
    wifiService->primary = true;
    log().clear();
    reevaluate();
    EXPECT_TRUE(log().contains("Continue to evaluate WiFi link: BT link bad"));
    EXPECT_TRUE(log().contains("{FNK_VOICE}Skipping link evaluation for client connected on BT link"));
    EXPECT_EQ(notifications(*client), (std::vector<std::vector<Link>>{{{0, 1}}}));
    EXPECT_EQ(links(*client), (std::vector<int32_t>{1, 3}));
}

// The moving average of the anticipated loss weighs the latest reports most: after five clean
// reports, one that loses all 300 messages is 37.5 % of everything sent but 43.6 % in the moving
// average, which alone takes the context off Wi-Fi (threshold 40 %); 250 lost stays under both.
TEST_F(LKSLinkEvalManagerTest, TheAnticipatedMovingAverageLossAloneTakesAContextOffWiFi) {
    wifiUp();
    wifiNotification();
    wifiService->primary = false;
    constexpr const char* kSent = "CXOLKSPeriodicEvent_LocalDeliveryMessageSent";
    constexpr const char* kDelivered = "CXOLKSPeriodicEvent_LocalDeliveryMessageDelivered";
    auto* m = lks->getLKSMetricsController();
    struct Case {
        uint64_t lost;
        int32_t expected;
    };
    for (const Case c : {Case{300, 2}, Case{250, 1}}) {
        SCOPED_TRACE(c.lost);
        onQueue([&] {
            m->resetLKSMetrics();
            m->setMReportDuration(5000);
        });
        for (int i = 0; i < 5; ++i)
            post(600, Value::dictionary({{kSent, Value(uint64_t(100))}, {kDelivered, Value(uint64_t(100))}}));
        post(600, Value::dictionary({{kSent, Value(c.lost)}, {kDelivered, Value(uint64_t(0))}}));
        double anticipated = 1, movingAnticipated = 0;
        onQueue([&] {
            anticipated = m->getAnticipiatedTxPer() * 100;
            movingAnticipated = m->getTxPerAnticipatedMovAvg() * 100;
        });
        EXPECT_LT(anticipated, 40.0);
        EXPECT_EQ(movingAnticipated >= 40.0, c.expected == 2) << movingAnticipated;
        wifiService->primary = true;
        EXPECT_EQ(evaluate(CXO_IWLAN_WIFI), c.expected);
        wifiService->primary = false;
    }
}

TEST_F(LKSLinkEvalManagerTest, TheDaemonsSingletonIsTheCompanionLinkEvaluator) {
    restart();
    manager();
    auto shared = std::dynamic_pointer_cast<CXO_LKSLinkEvalManager>(CXO_LKSLinkEvalManagerShared());
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->getQueue(), manager().getQueue());
    EXPECT_TRUE(log().contains("LKS Linkeval Manager: LKS Eval manager initialized"));
}

}  // namespace
