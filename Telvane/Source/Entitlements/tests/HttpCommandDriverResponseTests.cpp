// How the HTTP command driver reads what came back: sections that never came, a short
// availability list, an EAP-AKA challenge, a plain-http address, and the request and response
// metrics of each transaction.
#include "Telvane/Source/Entitlements/tests/HttpCommandDriverTestFixture.h"
#include "QRM/Modules/Common/PhoneServicesInterface.h"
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

// A phone without SIM authentication (no EAP-AKA settings) authenticates with the carrier's service
// token and subscriber id: every transaction then starts with one "getAuthentication", also the
// retry of a failed one, and the answer's tokens go to the client. Either value missing sends none.
TEST_F(HttpCommandDriverTest, ServiceTokenAuthenticationLeadsEveryTransactionWhenBothValuesAreKnown) {
    struct Case {
        const char* serviceToken;
        const char* subscriberId;
        bool authenticates;
    };
    const Case cases[] = {{"", "", false}, {"SVC-TOKEN-7781", "", false}, {"", "310150999000111", false},
                          {"SVC-TOKEN-7781", "310150999000111", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serviceToken) + "/" + c.subscriberId);
        driver_->setServiceToken(c.serviceToken);
        driver_->setSubscriberId(c.subscriberId);
        const size_t before = transport_->sent.size();
        driver_->queryEntitlements(mask({8}));
        advance(200s);
        ASSERT_EQ(transport_->sent.size(), before + 1);
        const Json& body = transport_->sent.back().body;
        ASSERT_TRUE(body.is_array());
        const size_t auths = std::count_if(body.begin(), body.end(), [](const Json& e) {
            return e.value("action-name", "") == "getAuthentication";
        });
        if (!c.authenticates) {
            EXPECT_EQ(auths, 0u);
            transport_->answer(200, R"([{"response-id":)" + std::to_string(transport_->idOf("getEntitlement")) +
                                        R"(,"status":6000,"response":[]}])");
            drain();
            continue;
        }
        ASSERT_EQ(auths, 1u);
        EXPECT_EQ(body[0]["action-name"], "getAuthentication");
        EXPECT_EQ(body[0]["auth-type"], "none");
        EXPECT_EQ(body[0]["subscriber-id"], c.subscriberId);
        EXPECT_EQ(body[0]["service-token"], c.serviceToken);
        EXPECT_FALSE(body[0].contains("token"));

        // A failed transaction is sent again with a fresh authentication, not a second one.
        transport_->answer(500, "");
        advance(200s);
        ASSERT_EQ(transport_->sent.size(), before + 2);
        const Json& again = transport_->sent.back().body;
        EXPECT_EQ(std::count_if(again.begin(), again.end(),
                                [](const Json& e) { return e.value("action-name", "") == "getAuthentication"; }),
                  1);
        EXPECT_EQ(again[0]["action-name"], "getAuthentication");
        client_->r->authentications.clear();
        transport_->answer(200, R"([{"response-id":)" + std::to_string(transport_->idOf("getAuthentication")) +
                                    R"(,"status":6000,"service-tokens":["SLOT-TOKEN-0","SLOT-TOKEN-1"],)"
                                    R"("subscriber-ids":["310150999000112","310150999000113"]},{"response-id":)" +
                                    std::to_string(transport_->idOf("getEntitlement")) + R"(,"status":6000,"response":[]}])");
        drain();
        ASSERT_EQ(client_->r->authentications.size(), 1u);
        const auto& data = client_->r->authentications[0];
        ASSERT_TRUE(data && data->serviceTokens && data->subscriberIds);
        EXPECT_EQ(*data->serviceTokens, (std::vector<std::string>{"SLOT-TOKEN-0", "SLOT-TOKEN-1"}));
        EXPECT_EQ(data->subscriberIds->size(), 2u);
        EXPECT_EQ(driver_->failures_sync(), 0);
    }
    EXPECT_TRUE(logged("Service tokens are non-empty, so will be including them in get authentication"));
    EXPECT_TRUE(logged("Service token or Subscriber-ID is empty"));
    for (const char* secret : {"SVC-TOKEN-7781", "SLOT-TOKEN-0"}) EXPECT_FALSE(writer_->contains(secret)) << secret;
}

// A relay-calling secondary's phone services, holding the paired phone's carrier bundle values.
class PairedBundleServices final : public PhoneServicesInterface {
public:
    std::optional<Value> bundle;
    std::optional<Value> copyCBValue(const std::vector<std::string>& keyPath, const std::optional<Value>& fallback) override {
        const Value* v = bundle && keyPath.size() == 1 ? bundle->get(keyPath[0]) : nullptr;
        return v ? std::optional<Value>(*v) : fallback;
    }
};

// The relay driver of a wrist device reaches the carrier named in its paired phone's bundle values,
// which its phone services keep; before they exist (or without phone services) it has no server.
TEST_F(HttpCommandDriverTest, RelayDriverTakesTheServerFromThePairedPhonesBundle) {
    auto services = std::make_shared<PairedBundleServices>();
    EXPECT_EQ(getEntitlementsServerAddress(kDriverContextDrumvel, "com.quillon.carrier"), "") << "no phone services";
    PhoneServicesInterface::setInstance(services);
    EXPECT_EQ(getEntitlementsServerAddress(kDriverContextDrumvel, "com.quillon.carrier"), "") << "no copy yet";
    services->bundle = Value::dictionary(
        {{"CarrierEntitlements", Value::dictionary({{"ServerAddress", Value(std::string("https://relay.example/ent"))}})}});
    EXPECT_EQ(getEntitlementsServerAddress(kDriverContextDrumvel, "com.quillon.carrier"), "https://relay.example/ent");

    auto relay = HttpCommandDriver::create(kDriverContextDrumvel, 1, transport_);
    relay->setClient(client_);
    relay->start();
    relay->wifiAvailabilityChanged(true);
    relay->setServiceToken("SLOT-TOKEN-0");
    relay->setSubscriberId("310150999000111");
    relay->getProvisioning(mask({8}));
    advance(10s);
    ASSERT_EQ(transport_->sent.size(), 1u);
    EXPECT_EQ(transport_->sent[0].request.url, "https://relay.example/ent");
    EXPECT_EQ(transport_->sent[0].body[0]["action-name"], "getAuthentication");
    EXPECT_EQ(transport_->sent[0].body[0]["service-token"], "SLOT-TOKEN-0");
    transport_->sent.clear();
    relay.reset();
    drain();
    PhoneServicesInterface::setInstance(nullptr);
}

// Without Wi-Fi or cellular internet the relay driver holds its request until the paired phone is
// nearby, then sends it through the phone; the phone going away again sends nothing more.
TEST_F(HttpCommandDriverTest, RelayDriverSendsThroughThePhoneOnceItIsNearby) {
    auto services = std::make_shared<PairedBundleServices>();
    services->bundle = Value::dictionary(
        {{"CarrierEntitlements", Value::dictionary({{"ServerAddress", Value(std::string("https://relay.example/ent"))}})}});
    PhoneServicesInterface::setInstance(services);
    auto relay = HttpCommandDriver::create(kDriverContextDrumvel, 1, transport_);
    relay->setClient(client_);
    relay->start();
    relay->setServiceToken("SLOT-TOKEN-0");
    relay->setSubscriberId("310150999000111");
    relay->getProvisioning(mask({8}));
    advance(10s);
    EXPECT_TRUE(transport_->sent.empty());
    EXPECT_TRUE(logged("No WiFi or Cellular Internet for Drumvel device"));

    relay->proximityChanged(true);
    advance(1s);
    ASSERT_EQ(transport_->sent.size(), 1u) << writer_->all();
    EXPECT_TRUE(logged("Handrel proximity is changing from false to true"));
    EXPECT_TRUE(logged("Issuing Request without interface or service type restrictions (over Handrel) *"));
    EXPECT_EQ(transport_->sent[0].request.url, "https://relay.example/ent");

    writer_->clear();
    relay->proximityChanged(true);
    drain();
    EXPECT_FALSE(writer_->contains("Handrel proximity is changing"));
    relay->proximityChanged(false);
    advance(1000s);
    EXPECT_EQ(transport_->sent.size(), 1u);
    EXPECT_FALSE(writer_->contains("issuing any pending transactions"));

    transport_->sent.clear();
    relay.reset();
    drain();
    PhoneServicesInterface::setInstance(nullptr);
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
