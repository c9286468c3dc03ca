// The HTTP command driver's transactions on the manual clock, against a scripted transport:
// the first send through a 0 s back-off, back-off steps, the failure limit, quick
// not-connected retries, in-flight filtering, reset, sections that never came; and one wire
// test against the https entitlement server on loopback.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "Telvane/Source/Entitlements/EntitlementMetrics.h"
#include "Telvane/Source/Entitlements/HttpCommandDriver.h"
#include "Telvane/Source/Entitlements/tests/EntitlementTestSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/EntitlementServer.h"

namespace entitlements {
namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;

void writeCarrierSettings(Value entitlements) {
    const auto path = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary({{"CarrierEntitlements", std::move(entitlements)}}),
                                          kestros::plist::Format::Xml)
                    .ok());
}

struct Recorded {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::vector<EventCause> setCauses;
    std::vector<EntitlementResults> queries;
};

class RecordingClient : public ICommandDriverClient {
public:
    std::shared_ptr<Recorded> r = std::make_shared<Recorded>();
    void handleEntitlementQueryResult(const EntitlementResults& results) override {
        std::lock_guard<std::mutex> lock(r->mutex);
        r->calls.push_back("query");
        r->queries.push_back(results);
        r->changed.notify_all();
    }
    void handleSetEntitlementResult(EventCause cause, std::shared_ptr<const SetEntitlementResults>) override {
        r->calls.push_back(std::string("set:") + toString(cause));
        r->setCauses.push_back(cause);
    }
    void handleGetProvisioningResult(EventCause c, std::shared_ptr<const GetProvisioningResults>) override {
        r->calls.push_back(std::string("getprov:") + toString(c));
    }
    void handleSetProvisioningResult(EventCause c, std::shared_ptr<const SetProvisioningResults>) override {
        r->calls.push_back(std::string("setprov:") + toString(c));
    }
    void handleRegisteredLocationStatusResult(EventCause c, std::shared_ptr<const GetPSASResult>) override {
        r->calls.push_back(std::string("psas:") + toString(c));
    }
    void handleEnablePushNotificationResult(EventCause, const EnablePushNotificationResult&) override {}
    void handleDisablePushNotificationResult(EventCause, const DisablePushNotificationResult&) override {}
    void handlePhoneNumberResult(const PhoneNumberResult&) override { r->calls.push_back("phone"); }
    void handleAuthenticationTokens(std::optional<std::vector<uint8_t>> t, std::optional<std::vector<uint8_t>>,
                                    std::optional<AuthenticationResponseData>) override {
        r->calls.push_back(t ? "tokens" : "no-tokens");
    }
    void handleUsageStatusResult(const AccountInfoResult&, bool ok) override {
        r->calls.push_back(ok ? "usage:1" : "usage:0");
    }
    void handleUpdatePushTokenResult(bool) override {}
    void handleVVMAccountStatusResult(const std::map<int, std::string>&) override {}
};

// Answers each request with the next scripted response, or leaves it in flight.
class ScriptedTransport : public EntitlementTransport {
public:
    struct Sent {
        Request request;
        Json body;
        Completion completion;
        kestros::dispatch::QueuePtr queue;
    };
    std::vector<Sent> sent;
    std::shared_ptr<void> send(const Request& request, kestros::dispatch::QueuePtr queue, Completion completion) override {
        sent.push_back({request, Json::parse(request.body.begin(), request.body.end(), nullptr, false), completion, queue});
        return std::make_shared<int>(0);
    }
    // Completes the last request.
    void answer(int status, const std::string& body = "", int transportError = 0) {
        auto response = std::make_shared<fku::Http::HttpResponse>();
        response->result = transportError ? fku::Http::ErrorType::kTransportFailed : fku::Http::ErrorType::kCompleted;
        response->status = status;
        response->transportError = transportError;
        response->body.assign(body.begin(), body.end());
        auto& s = sent.back();
        s.queue->async([c = s.completion, response] { c(response); });
    }
    int idOf(const std::string& action) const {
        for (const auto& e : sent.back().body)
            if (e.value("action-name", "") == action) return e["request-id"].get<int>();
        return -1;
    }
};

class HttpCommandDriverTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        writer_ = testing::captureEntitlementLogs();
        writeCarrierSettings(Value::dictionary({{"ServerAddress", Value(std::string("https://entitlements.example/api"))},
                                                {"ProtocolVersion", Value(std::string("1"))}}));
        transport_ = std::make_shared<ScriptedTransport>();
        client_ = std::make_shared<RecordingClient>();
        driver_ = HttpCommandDriver::create(kDriverContextCell, 1, transport_);
        driver_->setClient(client_);
        driver_->start();
        driver_->wifiAvailabilityChanged(true);
        drain();
    }
    void TearDown() override {
        transport_->sent.clear();  // unanswered completions hold the driver
        driver_.reset();
        drain();
        DeviceTest::TearDown();
    }
    bool logged(const std::string& text) {
        drain();
        return writer_->contains(text);
    }

    std::shared_ptr<testing::CapturingWriter> writer_;
    std::shared_ptr<ScriptedTransport> transport_;
    std::shared_ptr<RecordingClient> client_;
    std::shared_ptr<HttpCommandDriver> driver_;
};

EntitlementMask mask(std::initializer_list<int> types) {
    EntitlementMask m;
    for (int t : types) m.set(t);
    return m;
}

TEST_F(HttpCommandDriverTest, FirstSendGoesThroughAZeroSecondBackoff) {
    driver_->queryEntitlements(mask({7}));
    EXPECT_TRUE(transport_->sent.empty());  // posted, not run inside the call
    drain();
    ASSERT_EQ(transport_->sent.size(), 1u) << writer_->all();
    EXPECT_TRUE(logged("adding backoff timer in 0 seconds, fFailures:0"));
    const auto& headers = transport_->sent[0].request.headers;
    EXPECT_EQ(headers.at("content-encoding"), "gzip");
    EXPECT_EQ(headers.at("X-Protocol-Version"), "1");
    EXPECT_EQ(headers.count("User-Agent"), 0u);
    EXPECT_EQ(transport_->sent[0].body[0]["entitlement-names"], Json::array({"VoWiFi"}));
}

TEST_F(HttpCommandDriverTest, BackoffGrowsEightySecondsPerFailureUntilTheLimit) {
    driver_->setEntitlements(mask({7}));
    drain();
    ASSERT_EQ(transport_->sent.size(), 1u);
    for (int failure = 1; failure <= 4; ++failure) {
        SCOPED_TRACE(failure);
        transport_->answer(500);
        drain();
        EXPECT_EQ(client_->r->setCauses.back(), AttemptFailed);
        const auto wait = std::chrono::seconds(80 * failure);
        advance(wait - 1s);
        EXPECT_EQ(transport_->sent.size(), size_t(failure));
        advance(1s);
        ASSERT_EQ(transport_->sent.size(), size_t(failure + 1));
    }
    transport_->answer(503);
    drain();
    EXPECT_EQ(client_->r->setCauses.back(), RequestFailed);
    EXPECT_TRUE(logged("Exceeded Max Failures, clearing pending transactions"));
    driver_->queryEntitlements(mask({6}));
    advance(1000s);
    EXPECT_EQ(transport_->sent.size(), 5u);
    EXPECT_TRUE(logged("Too many entitlement failures"));
    // Wi-Fi attaching again clears the counters.
    driver_->wifiAvailabilityChanged(false);
    driver_->wifiAvailabilityChanged(true);
    drain();
    EXPECT_EQ(transport_->sent.size(), 6u);
}

TEST_F(HttpCommandDriverTest, QuickNotConnectedFailuresRetryAfterSixSecondsUncounted) {
    driver_->queryEntitlements(mask({7}));
    drain();
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        transport_->answer(0, "", fku::Http::kErrorNotConnectedToInternet);
        drain();
        advance(5s);
        EXPECT_EQ(transport_->sent.size(), size_t(i));
        advance(1s);
        ASSERT_EQ(transport_->sent.size(), size_t(i + 1));
    }
    transport_->answer(0, "", fku::Http::kErrorNotConnectedToInternet);
    drain();
    advance(79s);
    EXPECT_EQ(transport_->sent.size(), 4u);
    advance(1s);
    EXPECT_EQ(transport_->sent.size(), 5u);
}

TEST_F(HttpCommandDriverTest, ForcedUsageRequestSkipsTheBackoff) {
    driver_->queryEntitlements(mask({7}));
    drain();
    transport_->answer(500);
    drain();
    EXPECT_TRUE(driver_->hasBackoffTimer_sync());
    driver_->getSubscriptionAndUsageStatus(true, true, true);
    drain();
    EXPECT_EQ(transport_->sent.size(), 2u);
}

TEST_F(HttpCommandDriverTest, RequestInFlightLosesWhatIsAlreadyAsked) {
    driver_->queryEntitlements(mask({7}));
    drain();
    driver_->queryEntitlements(mask({6, 7}));
    drain();
    EXPECT_TRUE(logged("taking out VoWiFi from getEntitlement - already queried"));
    transport_->answer(200, R"([{"response-id":)" + std::to_string(transport_->idOf("getEntitlement")) +
                                R"(,"status":6000,"response":[{"entitlement-name":"VoWiFi","entitlement-status":6100}]}])");
    drain();
    ASSERT_EQ(client_->r->queries.size(), 1u);
    EXPECT_EQ(client_->r->queries[0].getStatus(7), Allowed);
    ASSERT_EQ(transport_->sent.size(), 2u);
    EXPECT_EQ(transport_->sent[1].body[0]["entitlement-names"], Json::array({"VoLTE"}));
}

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

TEST_F(HttpCommandDriverTest, ResetCancelsBothQueries) {
    driver_->setEntitlements(mask({7}));
    drain();
    driver_->setEntitlements(mask({6}));
    driver_->reset(0);
    drain();
    EXPECT_EQ(std::count(client_->r->setCauses.begin(), client_->r->setCauses.end(), RequestCanceled), 2);
    EXPECT_FALSE(driver_->inFlight_sync());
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

// The whole wire against the loopback https server.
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

class HttpCommandDriverWireTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(HttpCommandDriverWireTest, PostsGzipJsonWithProtocolHeadersAndParsesTheAnswer) {
    kestros::testing::EntitlementServer server({kestros::root::path("/System/Library/Kestros/TrustAnchors.pem").string(), 0});
    ASSERT_TRUE(server.ok());
    server.setEntitlementStatus("VoWiFi", 6101);
    writeCarrierSettings(Value::dictionary({{"ServerAddress", Value(std::string(server.url()))},
                                            {"ProtocolVersion", Value(std::string("2"))},
                                            {"UserAgent", Value(std::string("Telvane/$version"))}}));
    auto client = std::make_shared<RecordingClient>();
    auto driver = HttpCommandDriver::create(kDriverContextCell, 1);
    driver->setClient(client);
    driver->start();
    driver->setUniqueIds("u-1", "");
    driver->wifiAvailabilityChanged(true);
    driver->queryEntitlements(mask({7}));
    ASSERT_TRUE(server.waitForRequests(1, 20s));
    {
        // The answer comes back on the driver's queue (a bounded wait for another thread).
        std::unique_lock<std::mutex> lock(client->r->mutex);
        client->r->changed.wait_for(lock, 20s, [&] { return !client->r->queries.empty(); });
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_TRUE(requests[0].bodyWasGzip);
    EXPECT_EQ(requests[0].header("x-protocol-version"), "2");
    EXPECT_EQ(requests[0].header("User-Agent"), "Telvane/2.0");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    auto body = Json::parse(requests[0].body.begin(), requests[0].body.end());
    EXPECT_EQ(body[0]["action-name"], "getEntitlement");
    ASSERT_EQ(client->r->queries.size(), 1u);
    EXPECT_EQ(client->r->queries[0].getStatus(7), Forbidden);
    driver.reset();
    EXPECT_TRUE(fku::Http::HttpRequest::waitForWorkersForTests(20s));
}

}  // namespace
}  // namespace entitlements
