// The network-symptom service over the platform's scripted symptom service: advice to score, the
// attachment metrics, the link verdict, the throughput estimate, the IKEv2 scorecard and
// watchpoint, the call symptoms and the fallback watch; and the hand-over manager's empty
// reference to it.
#include <cfloat>

#include <gtest/gtest.h>

#include "LinkEvalTestSupport.h"
#include "coexordd/LinkEval/CXO_SymptomsService.h"
#include "coexordd/LinkEval/CXO_iRATConfig.h"
#include "kestros/net/NetworkSymptoms.h"
#include "kestros/notify/Notify.h"
#include "kestros/time/Clock.h"

using namespace linkeval_testing;
namespace sf = kestros::net::symptoms;

namespace {

using Kind = sf::SymptomService::Kind;

// Reply data: one attachment record under one interface.
Value attachment(std::vector<kestros::plist::Entry> fields) {
    // Nests the fields two levels down, interface name first and attachment key second, because
    // the service looks for the record under both. The metric tests further down leave out or
    // spoil one level at a time.
    return Value::dictionary({{"en0", Value::dictionary({{"attach-7f3a", Value::dictionary(std::move(fields))}})}});
}

// Takes a double so that whole figures such as n(20) are stored as floating-point numbers, the
// same way as n(0.08).
Value n(double v) { return Value(v); }

// Each test scripts the platform's symptom service, drives a CXO_SymptomsService built by make(),
// and checks its getters and log lines. Replies are handled on a queue, so a test calls drain()
// between answering a request and reading the result.
class SymptomsServiceTest : public LinkEvalTest {
protected:
    // The base fixture comes first, since manager() belongs to it. Calling manager() here gets
    // hold of the hand-over manager before a test body runs, even in a test that scripts the
    // platform before it calls make().
    void SetUp() override {
        LinkEvalTest::SetUp();
        manager();
    }
    // The service holds the configuration controller it got from the manager, so it is destroyed
    // before the base fixture is torn down. Left to the member's own destructor, it would outlive
    // that teardown.
    void TearDown() override {
        service.reset();
        LinkEvalTest::TearDown();
    }
    // Replaces the service of an earlier call, so a reference from that call dangles afterwards.
    // The new service is built before the old one is destroyed. Construction also tries to create
    // the platform feed, so feed availability has to be scripted before this call.
    CXO_SymptomsService& make() {
        service = std::make_unique<CXO_SymptomsService>(manager().getiRATConfigController());
        return *service;
    }
    // The shared instance that the service under test also talks to, so whatever is scripted here
    // is what the service meets.
    sf::SymptomService& platform() { return sf::SymptomService::shared(); }
    // An instant reply and then the historical one, for a full-score request just made.
    void answerBoth(const Value& instant, const Value& historical = Value::dictionary({})) {
        // The first answer has to meet the instant request and the second the historical one, the
        // order in which the service asks. Answering both, the historical one with an empty
        // dictionary by default, leaves no open request to take the next round's instant reply. A
        // failed ASSERT here leaves only this helper, not the calling test.
        ASSERT_TRUE(platform().answerScorecard(instant));
        ASSERT_TRUE(platform().answerScorecard(historical));
        drain();
    }

    // Null until make() runs. The last test never calls it, so any platform traffic there would
    // have to come from the manager.
    std::unique_ptr<CXO_SymptomsService> service;
};

TEST_F(SymptomsServiceTest, AdviceMapsToTheNetworkScoreOfItsNetwork) {
    auto& s = make();
    // The starting score is -2, the same value that advice 0 and 2 give, so -2 alone does not show
    // that a reply has arrived.
    EXPECT_EQ(s.getNetworkScore(CXO_NETWORK_TYPE_WIFI), -2) << "before any advice";
    struct Case {
        int advice;
        int32_t score;
        const char* logged;
    } cases[] = {{0, -2, "(kNetworkAdvisoryError)"},          {1, -100, "(SF_ADVICE_INVALID_VALUE!!!)"},
                 {2, -2, "(kNetworkAdvisoryNotSupported)"},   {3, 0, "(kNetworkAdvisoryAttachmentNotReady)"},
                 {4, 0, "(kNetworkAdvisoryDefiniteNotUse)"},  {5, 1, "(kNetworkAdvisoryWeakNotUse)"},
                 {6, 2, "(kNetworkAdvisoryWeakUse)"},         {7, 3, "(kNetworkAdvisoryDefiniteUse)"},
                 {9, -100, "(SF_ADVICE_INVALID_VALUE!!!)"}};
    // One service serves every case, so each score overwrites the one before. The table ends with
    // advice 9, an unlisted code, which leaves the Wi-Fi score at -100 for the check after the
    // cellular reply.
    for (const auto& c : cases) {
        log().clear();
        // Each query is answered and drained before the next, so a single advice request is open
        // at a time and the answer can only belong to this case.
        ASSERT_TRUE(s.getNetworkUsageAdviceFromSF(CXO_NETWORK_TYPE_WIFI));
        ASSERT_TRUE(platform().answerAdvice(c.advice));
        drain();
        EXPECT_EQ(s.getNetworkScore(CXO_NETWORK_TYPE_WIFI), c.score) << c.advice;
        EXPECT_TRUE(log().contains(std::string("iRAT: Symptom Framework returns a network advice for WIFI: ") +
                                   std::to_string(c.advice) + " " + c.logged))
            << c.advice;
    }
    // Cellular advice is kept apart, asked for with the platform's cellular code.
    ASSERT_TRUE(s.getNetworkUsageAdviceFromSF(CXO_NETWORK_TYPE_CELLULAR));
    EXPECT_EQ(platform().requests().back().network, sf::kNetworkCellular);
    ASSERT_TRUE(platform().answerAdvice(5));
    drain();
    EXPECT_EQ(s.getNetworkScore(CXO_NETWORK_TYPE_CELLULAR), 1);
    // Still the -100 from advice 9, the last Wi-Fi case: the cellular answer of 5 changed the
    // cellular score alone.
    EXPECT_EQ(s.getNetworkScore(CXO_NETWORK_TYPE_WIFI), -100);
    // Nine Wi-Fi cases and one cellular query make 10. This is read before the unsupported type is
    // tried below.
    EXPECT_EQ(s.adviceQueried(), 10u);
    EXPECT_EQ(s.adviceAnswered(), 10u);

    log().clear();
    // An unknown network type reads -1, which differs from both the -2 of a network without usable
    // advice and the -100 of an invalid advice code.
    EXPECT_EQ(s.getNetworkScore(5), -1);
    EXPECT_TRUE(log().contains("iRAT: CXO_SymptomsService::getNetworkScore:. Unknown network type 5."));
    EXPECT_FALSE(s.getNetworkUsageAdviceFromSF(5));
    EXPECT_TRUE(log().contains("CXO_SymptomsService::getNetworkUsageAdviceFromSF:. Unsupported network type CXO_NETWORK_TYPE_INVALID!!!."));
    // Score names are padded with spaces to 32 characters so that log columns line up: the name
    // here has 25 characters and 7 spaces follow. Code that compares these names has to count the
    // padding.
    EXPECT_EQ(std::string(CXO_NetworkScoreName(-1)), "CXO_NETWORK_SCORE_UNKNOWN       ");
    EXPECT_EQ(std::string(CXO_NetworkScoreName(3)).size(), 32u);
}

TEST_F(SymptomsServiceTest, HistoricalScoresAreFixed) {
    auto& s = make();
    // No reply has been given, and both known networks read -200 all the same. An unknown type
    // reads -201, so the two situations can be told apart.
    EXPECT_EQ(s.getNetworkHistScore(CXO_NETWORK_TYPE_WIFI), -200);
    EXPECT_EQ(s.getNetworkHistScore(CXO_NETWORK_TYPE_CELLULAR), -200);
    EXPECT_EQ(s.getNetworkHistScore(2), -201);
    EXPECT_TRUE(log().contains("iRAT: CXO_SymptomsService::getNetworkHistScore:. Unknown network type 2."));
}

TEST_F(SymptomsServiceTest, MetricsOfAnAttachmentRecord) {
    // The figures are chosen so that the ratios come out exactly. Failed connections: (20 - 15) /
    // 20 = 0.25. Faulty stay: 30 / 120 = 0.25. Low-quality stay: 60 / 120 = 0.5. Retransmitted
    // bytes: 50 / 1000 = 0.05. Duplicate bytes: 10 / 4000 = 0.0025.
    const Value data = attachment({{sf::kPerformanceNetAttachConnAttempts, n(20)},
                                   {sf::kPerformanceNetAttachConnSuccesses, n(15)},
                                   {sf::kPerformanceNetAttachFaultyStay, n(30)},
                                   {sf::kPerformanceNetAttachLowQualyStay, n(60)},
                                   {sf::kPerformanceNetAttachOverallStay, n(120)},
                                   {sf::kPerformanceNetAttachReTxBytes, n(50)},
                                   {sf::kPerformanceNetAttachBytesOut, n(1000)},
                                   {sf::kPerformanceNetAttachRxDupeBytes, n(10)},
                                   {sf::kPerformanceNetAttachBytesIn, n(4000)},
                                   {sf::kPerformanceNetAttachRttMin, n(DBL_MAX)},
                                   {sf::kPerformanceNetAttachRttAvg, n(0.08)},
                                   {sf::kPerformanceNetAttachRttVar, n(0.01)},
                                   {sf::kPerformanceNetAttachPacketsIn, n(33)}});
    // Types 1 to 5 are the ratios, 6 to 8 the round-trip figures, and 9, 10, 11 and 13 plain
    // counters. A minimum round trip of DBL_MAX is reported as 9999. Types 12 and 14 are not valid
    // metrics and read 0 when the record holds data.
    struct Case {
        int32_t type;
        double value;
    } cases[] = {{1, 0.25}, {2, 0.25}, {3, 0.5}, {4, 0.05}, {5, 0.0025}, {6, 9999}, {7, 0.08},
                 {8, 0.01}, {9, 20},   {10, 15}, {11, 33},  {13, 4000},  {12, 0},    {14, 0}};
    for (const auto& c : cases) EXPECT_NEAR(CXO_SymptomsService::getMetricFromDictionary(c.type, &data), c.value, 1e-6) << c.type;
    EXPECT_TRUE(log().contains("iRAT: CXO_SymptomsService::getMetricFromDictionary::. invalid metric type."));

    // No attempts and no successes: every connection failed.
    const Value none = attachment({{sf::kPerformanceNetAttachConnAttempts, n(0)}, {sf::kPerformanceNetAttachConnSuccesses, n(0)}});
    // The failure ratio would be 0 / 0 here. The method gives 1.0 instead, so an attachment with
    // no attempts counts as the worst case and not as a perfect one.
    EXPECT_NEAR(CXO_SymptomsService::getMetricFromDictionary(1, &none), 1.0, 1e-9);
    // Absent or empty data, at either level, reads -1 for every type.
    const Value emptyInner = Value::dictionary({{"en0", Value::dictionary({})}});
    // The interface entry exists but holds a string where the attachment dictionary belongs. It
    // has to read as no data, not as a record of zeros.
    const Value notDict = Value::dictionary({{"en0", Value("x")}});
    // The cast gives all three list elements the type const Value*. With a bare nullptr the
    // compiler could not deduce one type for the list.
    for (const Value* d : {static_cast<const Value*>(nullptr), &emptyInner, &notDict}) {
        const Value emptyTop = Value::dictionary({});
        EXPECT_EQ(CXO_SymptomsService::getMetricFromDictionary(1, d), -1);
        // Type 12 read 0 from a filled record but reads -1 from an empty one, so missing data
        // takes precedence over an invalid type.
        EXPECT_EQ(CXO_SymptomsService::getMetricFromDictionary(12, &emptyTop), -1);
    }
}

TEST_F(SymptomsServiceTest, FullScoresAskInstantThenHistoricalAndKeepTheLatestCounters) {
    auto& s = make();
    // One call sends two scorecard requests, and the query counter goes up for each of them, not
    // once for the call.
    ASSERT_TRUE(s.getNetworkFullScoreFromSF(CXO_NETWORK_TYPE_WIFI));
    auto requests = platform().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].options.getString(sf::kPerformancePeriodInstant).value_or(""), sf::kPerformanceAttachmentCurrent);
    EXPECT_EQ(requests[1].options.getString(sf::kPerformancePeriodHistorical).value_or(""), sf::kPerformanceAttachmentCurrent);
    EXPECT_EQ(s.fullScoreQueried(), 2u);

    // Read once and used for both attachment dates. The ages are checked to a millionth of a
    // second, so the clock must not move between this reading and the handling of the replies.
    const double now = kestros::time::absoluteTime();
    answerBoth(attachment({{sf::kPerformanceNetAttachConnAttempts, n(12)},
                           {sf::kPerformanceNetAttachConnSuccesses, n(10)},
                           {sf::kPerformanceNetAttachPacketsIn, n(100)},
                           {sf::kPerformanceNetAttachBytesIn, n(5000)},
                           {sf::kPerformanceNetAttachRttAvg, n(0.05)},
                           {sf::kPerformanceNetAttachSinceTime, Value::date(now - 30)}}),
               attachment({{sf::kPerformanceNetAttachSinceTime, Value::date(now - 172800)}}));
    EXPECT_EQ(s.fullScoreAnswered(), 2u);
    EXPECT_NEAR(s.getCurrentAgeOfConnectedLinkInSeconds(), 30, 1e-6);
    // The historical age is counted in days: 172,800 seconds / 86,400 = 2.0. The current age above
    // is in seconds.
    EXPECT_NEAR(s.getHistoricalAgeOfConnectedLinkInDays(), 2.0, 1e-9);
    EXPECT_TRUE(log().contains("iRAT: getHistoricalAgeOfConnectedLinkInDays: 2.00"));
    EXPECT_DOUBLE_EQ(s.currentConnAttempt(), 12);
    EXPECT_DOUBLE_EQ(s.currentAvgRTT(), 0.05);
    EXPECT_TRUE(log().contains("iRAT: Symptom Framework returns full score for INSTANT WIFI (age 30.00sec)"));
    EXPECT_TRUE(log().contains("iRAT: Symptom Metrics for HISTORICAL: connFail"));

    // A reply without a record: the counters keep their values, each missing one logged; an
    // attachment seen in the future reads age 0.
    log().clear();
    // A second round moves the current counters to the previous ones. As the empty reply brings no
    // new attempts, both sides then hold 12 and the difference is 0.
    ASSERT_TRUE(s.getNetworkFullScoreFromSF(CXO_NETWORK_TYPE_WIFI));
    answerBoth(Value::dictionary({}));
    EXPECT_DOUBLE_EQ(s.currentConnAttempt(), 12);
    EXPECT_DOUBLE_EQ(s.previousConnAttempt(), 12);
    EXPECT_DOUBLE_EQ(s.currentBytesIn(), 5000);
    // The round-trip average is not kept like the counters. Without a record it becomes -1, so an
    // old delay is not taken for a fresh one.
    EXPECT_DOUBLE_EQ(s.currentAvgRTT(), -1);
    EXPECT_EQ(s.getCurrentAgeOfConnectedLinkInSeconds(), 0);
    for (const char* line : {"iRAT: Symptom Framework: Unable to  receive NETWORK_SYMPTOM_CONN_ATTEMPT",
                             "iRAT: Symptom Framework: Unable to receive NETWORK_SYMPTOM_CONN_SUCC",
                             "iRAT: Symptom Framework: Unable to receive NETWORK_SYMPTOM_INPUT_PKTS",
                             "iRAT: Symptom Framework: Unable to receive NETWORK_SYMPTOM_WIFI_IN_BYTES"})
        EXPECT_TRUE(log().contains(line)) << line;
    ASSERT_TRUE(s.getNetworkFullScoreFromSF(CXO_NETWORK_TYPE_WIFI));
    answerBoth(attachment({{sf::kPerformanceNetAttachSinceTime, Value::date(now + 50)}}));
    // The attachment date lies 50 seconds ahead, so a plain subtraction would give -50. The age is
    // held at 0.
    EXPECT_EQ(s.getCurrentAgeOfConnectedLinkInSeconds(), 0);

    // Only Wi-Fi is served; a refused instant request asks for no historical one.
    log().clear();
    EXPECT_FALSE(s.getNetworkFullScoreFromSF(CXO_NETWORK_TYPE_CELLULAR));
    EXPECT_TRUE(log().contains("CXO_SymptomsService::getNetworkFullScoreFromSF:. Unsupported network type CELLULAR."));
    // Taken after the cellular call and before the refusal, so that the comparison below covers
    // the refused Wi-Fi call alone.
    const size_t before = platform().requests().size();
    platform().setAccepts(Kind::Scorecard, false);
    EXPECT_FALSE(s.getNetworkFullScoreFromSF(CXO_NETWORK_TYPE_WIFI));
    EXPECT_EQ(platform().requests().size(), before);
    // Three accepted Wi-Fi calls with two requests each make 6. Neither the cellular call nor the
    // refused one adds to the count.
    EXPECT_EQ(s.fullScoreQueried(), 6u);
    EXPECT_TRUE(log().contains("query Symptom Framework for WIFI full score rtn: FALSE"));
}

TEST_F(SymptomsServiceTest, UpdatingAllSymptomsAsksOnlyForWiFi) {
    auto& s = make();
    // Drops whatever building the service logged. Otherwise the check that the cellular update
    // logs nothing could not hold.
    log().clear();
    s.updateAllNetworkSymptoms(CXO_NETWORK_TYPE_CELLULAR);
    EXPECT_TRUE(platform().requests().empty());
    EXPECT_TRUE(log().lines().empty());
    s.updateAllNetworkSymptoms(4);
    EXPECT_TRUE(log().contains("iRAT: CXO_SymptomsService::updateAllNetworkSymptoms:. Unknown network type 4."));
    s.updateAllNetworkSymptoms(CXO_NETWORK_TYPE_WIFI);
    // The totals cover all three update calls, so they also show that the cellular call and the
    // unknown type 4 asked for nothing.
    EXPECT_EQ(platform().requestCount(Kind::Advice), 1u);
    EXPECT_EQ(platform().requestCount(Kind::Scorecard), 2u);
    EXPECT_TRUE(log().contains("updateAllNetworkSymptoms: BEGIN. Advice query:answer 0:0 FullScore query:answer 0:0."));
    // The answer counts stay 0 because this test never answers a request. The update sends its
    // queries and returns without waiting for replies.
    EXPECT_TRUE(log().contains("updateAllNetworkSymptoms: END. Advice query:answer 1:0 FullScore query:answer 2:0."));
}

TEST_F(SymptomsServiceTest, TheFeedIsMadeAgainWhenAQueryFindsItMissing) {
    // Has to come before make(), because the service tries to create its feed while it is being
    // constructed.
    platform().setWorkspaceAvailable(false);
    auto& s = make();
    EXPECT_TRUE(log().contains("iRAT: NetworkPerformanceFeed failed to create."));
    EXPECT_FALSE(s.hasFeed());
    // Scorecard and watchpoint requests go to the missing feed and only log.
    log().clear();
    const std::string tunnel = "ims-tunnel-4";
    // With the feed missing, the scorecard and watchpoint calls still return true, so a caller
    // cannot tell from the result that nothing was sent. The log line is the only sign of it
    // checked here.
    EXPECT_TRUE(s.scorecardForIKETunnel(&tunnel, true));
    EXPECT_TRUE(log().contains("iRAT: Failed to ussye scorecard request."));
    EXPECT_TRUE(s.watchpointForIKETunnel(tunnel, 2));
    EXPECT_TRUE(log().contains("iRAT: Failed to issue watchpoint request."));
    // The advice query does report the failure. It tries to create the feed again, the workspace
    // is still unavailable, and the call returns false without counting a query.
    EXPECT_FALSE(s.getNetworkUsageAdviceFromSF(CXO_NETWORK_TYPE_WIFI));
    EXPECT_EQ(s.adviceQueried(), 0u);

    platform().setWorkspaceAvailable(true);
    // The same call succeeds once the workspace is back: the query itself creates the feed, with
    // no explicit createNetworkSymptomsFeed() before it.
    EXPECT_TRUE(s.getNetworkUsageAdviceFromSF(CXO_NETWORK_TYPE_WIFI));
    EXPECT_TRUE(s.hasFeed());
    // Creating a feed that already exists is harmless to the caller: it returns true and logs that
    // the feed is there.
    EXPECT_TRUE(s.createNetworkSymptomsFeed());
    EXPECT_TRUE(log().contains("iRAT: NetworkPerFeed already created."));
    // The network daemon's restart is only logged.
    kestros::notify::notify_post("com.quillon.meshold.started");
    drain();
    EXPECT_TRUE(log().contains("iRAT: Meshold just restarted."));
    // Only the last advice query reached the platform. The calls made without a feed were not kept
    // for later, and the daemon's restart sent nothing again.
    EXPECT_EQ(platform().requests().size(), 1u);
}

TEST_F(SymptomsServiceTest, ConnectedLinkVerdict) {
    // Round trips are given in seconds, as the platform reports them, while the verdict logs
    // milliseconds: 0.1 appears as 100.000000. Advice 6 gives score 2 and settles the verdict as
    // good, even with 0 successes in 12 attempts and 500 ms. Advice 4 gives score 0 and leaves the
    // decision to the counters and the round trip.
    struct Case {
        const char* name;
        int advice;  // -1: none
        double attempts, successes, rtt;
        bool active, good;
        const char* line;
    } cases[] = {
        {"usable advice", 6, 12, 0, 0.5, true, true, "iRAT: isConnectedLinkGood"},
        {"no success among ten or more", 4, 12, 0, 0.1, true, false, "isConnectedLinkGood: ACTIVE Connection RTT: 100.000000"},
        {"too few attempts count as successful", 4, 5, 0, 0.1, true, true, "isConnectedLinkGood status 1"},
        {"no attempt, slow", 4, 0, 0, 0.25, true, false, "isConnectedLinkGood: ACTIVE Connection, no new TCP connection attempt "},
        {"no attempt, idle and quick", 4, 0, 0, 0.15, false, true, "isConnectedLinkGood: idle mode"},
        {"idle connection met", 4, 20, 18, 0.1, false, true, "isConnectedLinkGood: idle mode connection station met RTT: 100.000000"},
    };
    for (const auto& c : cases) {
        // A new service for each case, so that no advice, counter or round trip carries over from
        // the case before.
        auto& s = make();
        if (c.advice >= 0) {
            s.getNetworkUsageAdviceFromSF(CXO_NETWORK_TYPE_WIFI);
            platform().answerAdvice(c.advice);
            drain();
        }
        // Two instant replies: the first sets the previous counters to 0, the second the deltas.
        const auto reply = [&](double a, double ok) {
            s.getNetworkFullScoreFromSF(CXO_NETWORK_TYPE_WIFI);
            answerBoth(attachment({{sf::kPerformanceNetAttachConnAttempts, n(a)},
                                   {sf::kPerformanceNetAttachConnSuccesses, n(ok)},
                                   {sf::kPerformanceNetAttachRttAvg, n(c.rtt)}}));
        };
        // The verdict works on the change between two replies. With zeros first and 12 attempts
        // second, the previous count is 0 and the change is the full 12.
        reply(0, 0);
        reply(c.attempts, c.successes);
        // Cleared after the replies, so that the line looked for below can only come from the
        // verdict call.
        log().clear();
        EXPECT_EQ(s.isConnectedLinkGood(c.active), c.good) << c.name;
        EXPECT_TRUE(log().contains(c.line)) << c.name;
    }
    // The threshold is the configuration's.
    manager().getiRATConfigController()->setTcpRttThreshold(300);
    auto& s = make();
    s.getNetworkFullScoreFromSF(CXO_NETWORK_TYPE_WIFI);
    answerBoth(attachment({{sf::kPerformanceNetAttachRttAvg, n(0.25)}}));
    EXPECT_TRUE(s.isConnectedLinkGood(true));
}

TEST_F(SymptomsServiceTest, ThroughputFromTheBytesBetweenTwoInstantReplies) {
    auto& s = make();
    // Sends totals, not differences. The service subtracts the previous reply's bytes and packets
    // itself, so each call has to give the running sum.
    const auto reply = [&](double bytes, double packets) {
        s.getNetworkFullScoreFromSF(CXO_NETWORK_TYPE_WIFI);
        answerBoth(attachment({{sf::kPerformanceNetAttachBytesIn, n(bytes)}, {sf::kPerformanceNetAttachPacketsIn, n(packets)}}));
    };
    reply(500000, 400);
    // The duration runs from one estimate to the next, not from reply to reply, so advancing the
    // clock after the reply still counts towards it.
    advance(std::chrono::seconds(1));
    // 500,000 bytes x 8 = 4,000,000 bits, and over 1 second that is 4.0 megabits per second.
    EXPECT_NEAR(s.evaluateNetworkBandwidth(), 4.0, 1e-9);  // 500,000 bytes in the first second
    // The throughput is a running average that gives the new estimate a weight of 1 in 20.
    // Starting from 0 it becomes (19 x 0 + 4.0) / 20 = 0.2.
    EXPECT_NEAR(s.getNetworkThroughput(), 0.2, 1e-9);
    reply(1500000, 1400);
    advance(std::chrono::seconds(2));
    // The change is 1,500,000 - 500,000 = 1,000,000 bytes, or 8 megabits over 2 seconds, again
    // 4.0. The average then moves from 0.2 to 0.39. The 1,000 new packets give the logged packet
    // size of 1000.
    EXPECT_NEAR(s.evaluateNetworkBandwidth(), 4.0, 1e-9);
    EXPECT_NEAR(s.getNetworkThroughput(), (19 * 0.2 + 4.0) / 20, 1e-9);
    EXPECT_TRUE(log().contains("Delta Bytes: 1000000.00, Throughput:4.00, Average Pkt Size: 1000.00"));

    // No new bytes: nothing is evaluated.
    log().clear();
    // The same totals again make a change of 0 bytes. The call returns the last estimate, 4.0, and
    // not 0, so an idle moment does not read as a dead link.
    reply(1500000, 1400);
    EXPECT_NEAR(s.evaluateNetworkBandwidth(), 4.0, 1e-9);
    EXPECT_TRUE(log().contains("iRAT: Symptom Metrics not evaluating throughput"));
    // New bytes at the instant of the last estimate: no duration to divide by, the last estimate stands.
    reply(1600000, 1500);
    advance(std::chrono::seconds(1));
    // 100,000 new bytes in 1 second give 0.8, which becomes the last estimate. No time passes
    // before the next evaluation, so that one has a duration of 0 in spite of its 1,000,000 new
    // bytes.
    s.evaluateNetworkBandwidth();
    reply(2600000, 2500);
    log().clear();
    // Read before the evaluation so that the two can be compared. A skipped estimate must not
    // enter the running average either.
    const double average = s.getNetworkThroughput();
    EXPECT_NEAR(s.evaluateNetworkBandwidth(), 0.8, 1e-9);
    EXPECT_EQ(s.getNetworkThroughput(), average);
    EXPECT_TRUE(log().contains("iRAT: Symptom Metrics not evaluating throughput"));
}

TEST_F(SymptomsServiceTest, ResetClearsConnectionFiguresButNotTraffic) {
    auto& s = make();
    s.getNetworkFullScoreFromSF(CXO_NETWORK_TYPE_WIFI);
    const double now = kestros::time::absoluteTime();
    answerBoth(attachment({{sf::kPerformanceNetAttachConnAttempts, n(9)},
                           {sf::kPerformanceNetAttachRttAvg, n(0.3)},
                           {sf::kPerformanceNetAttachBytesIn, n(777)},
                           {sf::kPerformanceNetAttachSinceTime, Value::date(now - 10)}}),
               attachment({{sf::kPerformanceNetAttachSinceTime, Value::date(now - 10)}}));
    // The connection figures go back to 0, not to the -1 that a missing round trip reads.
    s.resetSFContext();
    EXPECT_EQ(s.currentConnAttempt(), 0);
    EXPECT_EQ(s.currentAvgRTT(), 0);
    EXPECT_EQ(s.getCurrentAgeOfConnectedLinkInSeconds(), 0);
    EXPECT_EQ(s.historicalMetricsAge(), 0);
    // The byte total survives the reset, so the service still has the last total it was given.
    EXPECT_EQ(s.currentBytesIn(), 777);
    EXPECT_TRUE(s.isBackhaulGood());
}

TEST_F(SymptomsServiceTest, TheAttachmentIdentifierIsComparedWithTheLastOne) {
    auto& s = make();
    // Builds records that differ in the identifier alone, under the same interface and attachment
    // key, so the comparison can rest on nothing else.
    const auto data = [](const char* id) { return attachment({{sf::kPerformanceNetAttachIdentifier, Value(id)}}); };
    const Value a = data("net-a"), b = data("net-b");
    // There is no earlier identifier to match, so the first call returns false. It also stores
    // net-a, which the next call is compared with, so this query changes state and the order of
    // the calls matters.
    EXPECT_FALSE(s.isCurrentAttachPointHasChanged(&a));
    EXPECT_EQ(s.previousConnectionIdentifier(), "net-a");
    // YES when the attachment is the same one.
    EXPECT_TRUE(s.isCurrentAttachPointHasChanged(&a));
    EXPECT_FALSE(s.isCurrentAttachPointHasChanged(&b));
    // Missing data has no identifier to compare and gives false, the same result as a different
    // attachment.
    EXPECT_FALSE(s.isCurrentAttachPointHasChanged(nullptr));
}

TEST_F(SymptomsServiceTest, IKETunnelScorecardAndWatchpoint) {
    auto& s = make();
    const std::string tunnel = "ims-tunnel-4";
    // The flag picks the instant or the historical key, and the tunnel name is sent as that key's
    // value.
    EXPECT_TRUE(s.scorecardForIKETunnel(&tunnel, true));
    EXPECT_TRUE(s.scorecardForIKETunnel(nullptr, false));
    auto requests = platform().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].options.getString(sf::kPerformanceFlowTag).value_or(""), sf::kPerformanceFlowTagIKE);
    EXPECT_EQ(requests[0].options.getString(sf::kPerformanceFlowInstant).value_or(""), tunnel);
    // Without a tunnel name the key is still sent, with a null value. The presence of the key is
    // asserted first because the next line dereferences it.
    ASSERT_NE(requests[1].options.get(sf::kPerformanceFlowHistorical), nullptr);
    EXPECT_TRUE(requests[1].options.get(sf::kPerformanceFlowHistorical)->isNull());
    EXPECT_EQ(s.fullScoreQueried(), 2u);

    // The instant flows, a null placeholder skipped; the historical ones only without instant ones.
    const Value flow = Value::dictionary({{sf::kPerformanceFlowRemoteID, Value("198.51.100.23")},
                                          {sf::kPerformanceFlowConnSuccesses, n(4)},
                                          {sf::kPerformanceFlowConnAttempts, n(5)},
                                          {sf::kPerformanceFlowTxReTxPackets, n(17)}});
    ASSERT_TRUE(platform().answerScorecard(Value::dictionary(
        {{sf::kPerformanceFlowInstant, Value::dictionary({{"f1", flow}, {"f2", Value::null()}})},
         {sf::kPerformanceFlowHistorical, Value::dictionary({{"h1", Value::dictionary({{sf::kPerformanceFlowRemoteID, Value("old")}})}})}})));
    drain();
    // The remote identifier in a field of 20, then the counters in fields of 16.
    EXPECT_EQ(log().count("iRAT: Symptom Metrics for IKEv2: Tunnel ID:198.51.100.23" + std::string(8, ' ') + "Flow:" +
                          std::string(15, ' ') + "4, ConnSucc:" + std::string(15, ' ') + "5,"),
              1u);
    EXPECT_FALSE(log().contains("Tunnel ID:old"));
    ASSERT_TRUE(platform().answerScorecard(Value::dictionary(
        {{sf::kPerformanceFlowHistorical, Value::dictionary({{"h1", Value::dictionary({{sf::kPerformanceFlowRemoteID, Value("old")}})}})}})));
    drain();
    EXPECT_TRUE(log().contains("Tunnel ID:old"));
    EXPECT_EQ(s.fullScoreAnswered(), 2u);

    // The watchpoint: retransmitted packets of the tunnel over 2; a hit tells the hand-over manager.
    s.setIKEv2WatchPoint(tunnel);
    EXPECT_EQ(s.getImsTunnelId(), tunnel);
    const auto watch = platform().requests().back();
    EXPECT_EQ(watch.kind, Kind::Watchpoint);
    EXPECT_EQ(watch.identifier, tunnel);
    EXPECT_EQ(watch.key, sf::kPerformanceFlowTxReTxPackets);
    EXPECT_EQ(watch.threshold, 2.0);
    EXPECT_EQ(watch.options.getString(sf::kPerformanceFlowTag).value_or(""), sf::kPerformanceFlowTagIKE);
    log().clear();
    ASSERT_TRUE(platform().hitWatchpoint(Value::dictionary(
        {{"ikev2-sa-0001", Value::dictionary({{sf::kPerformanceFlowTxPackets, n(90)}, {sf::kPerformanceFlowTxReTxPackets, n(6)}})},
         {"none", Value::null()}})));
    // Has to run before the log is read: the hit is handled on a queue, and the manager's own line
    // comes from the message sent while handling it.
    drain();
    EXPECT_EQ(log().count("iRAT: Symptom Metrics for IKEv2: Key String:ikev2-sa-0001"), 1u);
    EXPECT_TRUE(log().contains("CXO_SymptomsService::notifyIRATManager:: ready to send a qpc message:"));
    EXPECT_TRUE(log().contains("handleIKEv2RTTUpdate received: handleIKEv2RTTUpdate: RTT: 150"));
}

TEST_F(SymptomsServiceTest, CallSymptomsAndTheFallbackWatch) {
    auto& s = make();
    s.notifyWifiCallState(true);
    s.notifyWifiCallState(false);
    EXPECT_EQ(platform().sentSymptoms(), (std::vector<std::string>{"com.quillon.cxo.CallOn\xE2\x80\x9D", "com.quillon.cxo.CallOff"}));
    EXPECT_TRUE(log().contains("iRAT: Sending WiFiCallOnSymtomps."));
    EXPECT_TRUE(log().contains("iRAT: Sending WIFIcallOFFSymtomps."));

    s.watchTcpConnectionFallBack();
    platform().fireTcpFallback(true);
    drain();
    EXPECT_TRUE(log().contains("iRAT: Receieved TCP Connection fallback event status: 1"));
    // Affects only watchers created later, so watchTcpConnectionFallBack() is called again to meet
    // the failure, which it logs.
    platform().setTcpFallbackWatcherAvailable(false);
    s.watchTcpConnectionFallBack();
    EXPECT_TRUE(log().contains("iRAT: Failed to create TCP Connection Wacther"));
}

// The feed's replies and hits and the fallback events are handled on the hand-over queue, where
// the manager reads the service: while that queue is held, none of them is handled.
TEST_F(SymptomsServiceTest, RepliesAndFallbackEventsArriveOnTheHandoverQueue) {
    auto& s = make();
    const std::string tunnel = "ims-tunnel-9";
    ASSERT_TRUE(s.getNetworkUsageAdviceFromSF(CXO_NETWORK_TYPE_WIFI));
    ASSERT_TRUE(s.getNetworkFullScoreFromSF(CXO_NETWORK_TYPE_WIFI));
    EXPECT_TRUE(s.scorecardForIKETunnel(&tunnel, true));
    s.setIKEv2WatchPoint(tunnel);
    s.watchTcpConnectionFallBack();
    // All requests are made before the queue is held. Clearing the log here means that the lines
    // checked below come from handling the replies, not from asking.
    log().clear();

    auto queue = manager().getQueue();
    queue->suspend();
    // The platform accepts answers while the queue is held, and only their handling waits. The
    // scorecard answers follow the order of the requests: instant, historical, then the tunnel's.
    ASSERT_TRUE(platform().answerAdvice(7));
    ASSERT_TRUE(platform().answerScorecard(attachment({{sf::kPerformanceNetAttachConnAttempts, n(3)}})));
    ASSERT_TRUE(platform().answerScorecard(Value::dictionary({})));
    ASSERT_TRUE(platform().answerScorecard(Value::dictionary(
        {{sf::kPerformanceFlowInstant,
          Value::dictionary({{"f1", Value::dictionary({{sf::kPerformanceFlowRemoteID, Value("203.0.113.8")}})}})}})));
    ASSERT_TRUE(platform().hitWatchpoint(
        Value::dictionary({{"ikev2-sa-0002", Value::dictionary({{sf::kPerformanceFlowTxReTxPackets, n(4)}})}})));
    platform().fireTcpFallback(true);
    // Gives everything that is not held the chance to run, so the unchanged values below show that
    // handling waits for this queue and not merely that too little time has passed.
    drain();
    EXPECT_EQ(s.adviceAnswered(), 0u);
    EXPECT_EQ(s.fullScoreAnswered(), 0u);
    EXPECT_EQ(s.getNetworkScore(CXO_NETWORK_TYPE_WIFI), -2);
    EXPECT_FALSE(log().contains("Tunnel ID:203.0.113.8"));
    EXPECT_FALSE(log().contains("Key String:ikev2-sa-0002"));
    EXPECT_FALSE(log().contains("iRAT: Receieved TCP Connection fallback event status: 1"));

    queue->resume();
    drain();
    EXPECT_EQ(s.adviceAnswered(), 1u);
    // The instant, historical and tunnel scorecards make 3. The watchpoint hit and the fallback
    // event are not counted as full-score answers.
    EXPECT_EQ(s.fullScoreAnswered(), 3u);
    EXPECT_EQ(s.getNetworkScore(CXO_NETWORK_TYPE_WIFI), 3);
    EXPECT_DOUBLE_EQ(s.currentConnAttempt(), 3);
    EXPECT_TRUE(log().contains("Tunnel ID:203.0.113.8"));
    EXPECT_TRUE(log().contains("Key String:ikev2-sa-0002"));
    EXPECT_TRUE(log().contains("iRAT: Receieved TCP Connection fallback event status: 1"));
}

// The hand-over manager's reference is never attached: its calls have no effect and the score
// reads 0.
TEST_F(SymptomsServiceTest, TheHandoverManagersReferenceStaysEmpty) {
    // Turned on so that the absence of requests below cannot be put down to the metrics being
    // disabled.
    manager().getiRATConfigController()->setSymtompsMetricsEnabled(true);
    registerWiFi();
    EXPECT_EQ(manager().getSymptomsService(), nullptr);
    // Runs the manager's calls on the hand-over queue, where it normally reads the service.
    onQueue([&] {
        manager().monitorNetworkSymptoms(CXO_NETWORK_TYPE_WIFI);
        manager().queryIKEv2Metrics();
    });
    EXPECT_TRUE(log().contains("iRAT: check symtoms service done. WIFI score CXO_NETWORK_SCORE_NOTUSABLE      "));
    EXPECT_TRUE(platform().requests().empty());
    EXPECT_TRUE(platform().sentSymptoms().empty());
}

}  // namespace
