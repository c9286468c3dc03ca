// The HTTP command driver's transactions on the manual clock: the first send through a 0 s
// back-off, back-off steps, the failure limit, quick not-connected retries, forced usage
// requests, in-flight filtering and reset.
#include "Telvane/Source/Entitlements/tests/HttpCommandDriverTestFixture.h"

namespace entitlements::driver_tests {
namespace {

using namespace std::chrono_literals;

TEST_F(HttpCommandDriverTest, FirstSendGoesThroughAZeroSecondBackoff) {
    // Bit 7 of the mask goes out under the name VoWiFi and bit 6 under VoLTE; the body checks in
    // these tests rely on that pairing.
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

// After failure n the driver waits 80 * n seconds: 80, 160, 240, then 320. Each pass stops one
// second short of the wait to see that nothing goes out early, then steps over it. The retried
// command reports AttemptFailed while the driver will still try again.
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
    // This is the fifth failure, after the first send and four retries. The cause becomes
    // RequestFailed, which ends the command instead of scheduling another attempt.
    transport_->answer(503);
    drain();
    EXPECT_EQ(client_->r->setCauses.back(), RequestFailed);
    EXPECT_TRUE(logged("Exceeded Max Failures, clearing pending transactions"));
    driver_->queryEntitlements(mask({6}));
    // 1000 s is longer than the 400 s a fifth step would take, so the silence comes from the
    // failure limit and not from a running timer.
    advance(1000s);
    EXPECT_EQ(transport_->sent.size(), 5u);
    EXPECT_TRUE(logged("Too many entitlement failures"));
    // Wi-Fi attaching again clears the counters.
    driver_->wifiAvailabilityChanged(false);
    // No query is made after the limit was reported, so the sixth request carries work the driver
    // kept while it was blocked.
    driver_->wifiAvailabilityChanged(true);
    drain();
    EXPECT_EQ(transport_->sent.size(), 6u);
}

// The first three failures are retried after 6 s each. The fourth waits 80 s, the step for a first
// counted failure, which shows that the three before it did not raise the count.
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
    // The clock does not move after this call, so the pending 80 s timer cannot be what sends the
    // second request.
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
    // The answer must carry the id of the request in flight, since sections are matched to
    // commands by response-id. Status 6100 becomes Allowed for bit 7, and VoLTE then goes out
    // alone.
    transport_->answer(200, R"([{"response-id":)" + std::to_string(transport_->idOf("getEntitlement")) +
                                R"(,"status":6000,"response":[{"entitlement-name":"VoWiFi","entitlement-status":6100}]}])");
    drain();
    ASSERT_EQ(client_->r->queries.size(), 1u);
    EXPECT_EQ(client_->r->queries[0].getStatus(7), Allowed);
    ASSERT_EQ(transport_->sent.size(), 2u);
    EXPECT_EQ(transport_->sent[1].body[0]["entitlement-names"], Json::array({"VoLTE"}));
}

TEST_F(HttpCommandDriverTest, ResetCancelsBothQueries) {
    driver_->setEntitlements(mask({7}));
    drain();
    // Bit 7 is in flight and bit 6 is still queued when the reset comes, so one cancellation is
    // expected for each. The transport never answers, yet nothing may count as in flight
    // afterwards.
    driver_->setEntitlements(mask({6}));
    driver_->reset(0);
    drain();
    EXPECT_EQ(std::count(client_->r->setCauses.begin(), client_->r->setCauses.end(), RequestCanceled), 2);
    EXPECT_FALSE(driver_->inFlight_sync());
}

}  // namespace
}  // namespace entitlements::driver_tests
