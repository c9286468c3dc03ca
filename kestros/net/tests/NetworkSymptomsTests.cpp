// The network-symptom service stand-in: what its users script and what its clients see.
#include <gtest/gtest.h>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/net/NetworkSymptoms.h"

namespace kestros::net::symptoms {
namespace {

using plist::Value;

class NetworkSymptomsTest : public ::testing::Test {
protected:
    void TearDown() override { SymptomService::shared().reset(); }
    std::shared_ptr<NetworkPerformanceFeed> feed() {
        return NetworkPerformanceFeed::initWithWorkspace(AnalyticsWorkspace::initWorkspaceWithService(kAnalyticsServiceEndpoint));
    }
};

TEST_F(NetworkSymptomsTest, RequestsAreRecordedAndAnsweredOnTheFeedsQueue) {
    auto f = feed();
    ASSERT_TRUE(f);
    auto queue = dispatch::Queue::createSerial("t.symptoms");
    f->setQueue(queue);
    int advice = -1;
    std::string data;
    ASSERT_TRUE(f->usageConsultOn(kNetworkCellular, false, [&](int a) { advice = a; }));
    ASSERT_TRUE(f->fullScorecardFor(kNetworkWiFi, Value::dictionary({{"k", Value("v")}}),
                                    [&](const Value& d, const Value&) { data = d.getString("x").value_or(""); }));
    auto requests = SymptomService::shared().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].network, kNetworkCellular);
    EXPECT_EQ(requests[1].options.getString("k"), "v");
    // Answers go to the oldest open request of their kind, once.
    EXPECT_TRUE(SymptomService::shared().answerScorecard(Value::dictionary({{"x", Value("y")}})));
    EXPECT_TRUE(SymptomService::shared().answerAdvice(6));
    EXPECT_FALSE(SymptomService::shared().answerAdvice(7));
    queue->sync([] {});
    EXPECT_EQ(advice, 6);
    EXPECT_EQ(data, "y");
}

TEST_F(NetworkSymptomsTest, TheServiceRefusesWhatItIsToldTo) {
    SymptomService::shared().setAccepts(SymptomService::Kind::Watchpoint, false);
    auto f = feed();
    EXPECT_FALSE(f->watchpointOn(kNetworkWiFi, "t", "k", 2, Value(), [](const Value&) {}));
    EXPECT_FALSE(f->usageConsultOn(7, false, [](int) {})) << "an unknown network code";
    EXPECT_TRUE(SymptomService::shared().requests().empty());
    EXPECT_FALSE(SymptomService::shared().hitWatchpoint(Value()));
    SymptomService::shared().setFeedAvailable(false);
    EXPECT_FALSE(feed());
    SymptomService::shared().setWorkspaceAvailable(false);
    EXPECT_FALSE(AnalyticsWorkspace::initWorkspaceWithService(kAnalyticsServiceEndpoint));
}

TEST_F(NetworkSymptomsTest, WatchpointsFireEachHitAndSymptomsAndFallbackEventsAreDelivered) {
    auto f = feed();
    int hits = 0;
    ASSERT_TRUE(f->watchpointOn(kNetworkWiFi, "t", "k", 2, Value(), [&](const Value&) { ++hits; }));
    EXPECT_TRUE(SymptomService::shared().hitWatchpoint(Value()));
    EXPECT_TRUE(SymptomService::shared().hitWatchpoint(Value()));
    EXPECT_EQ(hits, 2);

    EXPECT_EQ(symptom_send(symptom_create("com.quillon.example.Symptom")), 0);
    EXPECT_EQ(symptom_send(symptom_create("")), -1);
    EXPECT_EQ(SymptomService::shared().sentSymptoms(), std::vector<std::string>{"com.quillon.example.Symptom"});

    std::vector<bool> seen;
    // The platform keeps the watcher; its creator need not.
    ASSERT_TRUE(tcp_connection_fallback_watcher_create(true, nullptr, [&](tcp_fallback_watcher_t w) {
        seen.push_back(tcp_fallback_watcher_fallback_inuse(w));
    }));
    SymptomService::shared().fireTcpFallback(true);
    SymptomService::shared().fireTcpFallback(false);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    SymptomService::shared().setTcpFallbackWatcherAvailable(false);
    EXPECT_FALSE(tcp_connection_fallback_watcher_create(true, nullptr, [](tcp_fallback_watcher_t) {}));
}

}  // namespace
}  // namespace kestros::net::symptoms
