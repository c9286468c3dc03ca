// How the HTTP command driver reads what came back: sections that never came, a short
// availability list, an EAP-AKA challenge, a plain-http address, and the request and response
// metrics of each transaction.
#include "Telvane/Source/Entitlements/tests/HttpCommandDriverTestFixture.h"
#include "Telvane/Source/Entitlements/EntitlementMetrics.h"
#include "kestros/metrics/Metrics.h"

namespace entitlements::driver_tests {
namespace {

using namespace std::chrono_literals;

TEST_F(HttpCommandDriverTest, ActionWithoutItsSectionGetsAFailurePosted) {
    driver_->setEntitlements(mask({7}));
    driver_->getProvisioning(mask({8}));
    driver_->queryEntitlements(mask({7}));
    drain();
    ASSERT_EQ(transport_->sent.size(), 1u);
    // The server answers only the query; setEntitlement's answer is malformed, getProvisioning's
    // missing.
    transport_->answer(200, R"([{"response-id":)" + std::to_string(transport_->idOf("setEntitlement")) +
                                R"(,"status":6000,"response":7},{"response-id":)" +
                                std::to_string(transport_->idOf("getEntitlement")) +
                                R"(,"status":6000,"response":[]}])");
    drain();
    auto& calls = client_->r->calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "set:RequestFailed"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "getprov:RequestFailed"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "query"), calls.end());
}

TEST_F(HttpCommandDriverTest, ShortAvailabilityListReadsAsUnavailable) {
    driver_->wifiAvailabilityChanged(false);
    driver_->connectionAvailabilityChanged(std::vector<bool>(16, true));
    drain();
    driver_->connectionAvailabilityChanged({true, true, true});
    driver_->queryEntitlements(mask({7}));
    drain();
    EXPECT_TRUE(transport_->sent.empty());
    EXPECT_TRUE(logged("Internet: true -> false, Entitlement: true -> false"));
}

TEST_F(HttpCommandDriverTest, EapAkaChallengeIsExaminedAndCountedAsFailure) {
    writeCarrierSettings(Value::dictionary({{"ServerAddress", Value(std::string("https://entitlements.example/api"))},
                                            {"Authentication", Value::dictionary({{"Type", Value::integer(int64_t(1))}})}}));
    driver_->reset(0);
    // No SIM here to expand a user name from: the identity is handed over.
    driver_->setEapIdentityForTests("AgAACQF1c2Vy");
    driver_->queryEntitlements(mask({7}));
    drain();
    ASSERT_EQ(transport_->sent.size(), 1u);
    ASSERT_EQ(transport_->sent[0].body[0]["action-name"], "getAuthentication");
    EXPECT_EQ(transport_->sent[0].body[0]["subscriber-id"], "AgAACQF1c2Vy");
    // AKA-Challenge with AT_RAND only.
    transport_->answer(200, R"([{"response-id":)" + std::to_string(transport_->idOf("getAuthentication")) +
                                R"(,"status":6302,"challenge":"AQEAHBcBAAABBQAAERERERERERERERERERERERE="}])");
    EXPECT_TRUE(logged("EAP-AKA payload does not contain needed attributes"));
    EXPECT_TRUE(logged("HTTP response invalid or authentication failed"));
    EXPECT_EQ(driver_->failures_sync(), 1);
}

TEST_F(HttpCommandDriverTest, PlainHttpServerAddressIsRefused) {
    writeCarrierSettings(Value::dictionary({{"ServerAddress", Value(std::string("http://entitlements.example/api"))}}));
    driver_->reset(0);
    driver_->queryEntitlements(mask({7}));
    advance(10s);
    EXPECT_TRUE(transport_->sent.empty());
    EXPECT_TRUE(logged("No server address to check entitlements with"));
}

// Each transaction is reported twice: what was asked, and how the server answered it.
TEST_F(HttpCommandDriverTest, RequestAndResponseMetricsDescribeEachTransaction) {
    mtx::metrics::resetMTXMetricsForTests();
    kestros::metrics::recorder().clear();
    mtx::metrics::initMTXMetrics(8);
    auto submissions = [](uint32_t id) {
        std::vector<Value> out;
        for (const auto& r : kestros::metrics::recorder().submissions())
            if (r.metricId == id) out.push_back(r.payload);
        return out;
    };
    auto ints = [](const Value& array) {
        std::vector<int64_t> out;
        for (const auto& v : array.elements()) out.push_back(v.asInt64());
        return out;
    };

    driver_->setEntitlements(mask({7}));
    driver_->queryEntitlements(mask({6, 7}));
    drain();
    ASSERT_EQ(transport_->sent.size(), 1u);
    auto requests = submissions(kMetricEntitlementRequest);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(ints(requests[0]["v0"]), (std::vector<int64_t>{1, 2}));  // getEntitlement, setEntitlement
    EXPECT_EQ(ints(requests[0]["v1"]), (std::vector<int64_t>{3}));     // VoWiFi
    EXPECT_EQ(ints(requests[0]["v2"]), (std::vector<int64_t>{2, 3}));  // VoLTE, VoWiFi

    transport_->answer(200, R"([{"response-id":)" + std::to_string(transport_->idOf("getEntitlement")) +
                                R"(,"status":6000,"response":[{"entitlement-name":"VoWiFi","entitlement-status":6100}]},)"
                                R"({"response-id":)" + std::to_string(transport_->idOf("setEntitlement")) +
                                R"(,"status":6000,"response":[]}])");
    drain();
    auto responses = submissions(kMetricEntitlementResponse);
    ASSERT_EQ(responses.size(), 1u);
    const Value& parsed = responses[0]["v0"];
    EXPECT_EQ(parsed.getInt("result"), 3);
    EXPECT_EQ(parsed.getInt("httpStatus"), 200);
    EXPECT_FALSE(parsed.get("transportError"));
    EXPECT_TRUE(parsed.getInt("transactionMs"));
    ASSERT_TRUE(parsed["actions"].isArray());
    ASSERT_GE(parsed["actions"].size(), 1u) << parsed.description();
    EXPECT_EQ(parsed["actions"][0].getInt("kind"), 1);
    EXPECT_EQ(parsed["actions"][0].getInt("status"), 6000);

    // A failed exchange: the status and the transport error, no result class, no actions.
    driver_->queryEntitlements(mask({7}));
    drain();
    advance(std::chrono::seconds(1));
    ASSERT_EQ(transport_->sent.size(), 2u) << writer_->all();
    transport_->answer(0, "", -1001);
    drain();
    responses = submissions(kMetricEntitlementResponse);
    ASSERT_EQ(responses.size(), 2u);
    const Value& failed = responses[1]["v0"];
    EXPECT_FALSE(failed.get("result"));
    EXPECT_EQ(failed.getInt("httpStatus"), 0);
    EXPECT_EQ(failed.getInt("transportError"), -1001);
    EXPECT_FALSE(failed.get("actions"));
    mtx::metrics::resetMTXMetricsForTests();
}

}  // namespace
}  // namespace entitlements::driver_tests
