// The companion-link transport metrics: the keys of a periodic report, the moving averages, the
// window of twelve reports, the derived error rates and throughputs and the reporting interval.
#include <gtest/gtest.h>

#include "LinkEvalTestSupport.h"
#include "coexordd/LinkEval/CXO_LksMetricsController.h"
#include "coexordd/LinkEval/CXO_iRATConfig.h"

using namespace linkeval_testing;

namespace {

// Each test gets its own controller m, separate from the manager, with fresh counts and averages.
// The manager is created in SetUp() just so that the configuration exists.
class LksMetricsControllerTest : public LinkEvalTest {
protected:
    void SetUp() override {
        LinkEvalTest::SetUp();
        manager();  // the configuration
    }
    // Builds message 600 with unsigned values for the listed keys. A key that is not listed is
    // absent, not 0, and the tests rely on the difference: an absent key leaves its metric as it
    // was.
    static Value report(std::initializer_list<std::pair<const char*, uint64_t>> keys) {
        kestros::plist::Dictionary args;
        for (const auto& [k, v] : keys) args.set(k, Value(v));
        return message(600, std::move(args).freeze());
    }
    CXO_LksMetricsController m;
};

constexpr const char* kSent = "CXOLKSPeriodicEvent_LocalDeliveryMessageSent";
constexpr const char* kDelivered = "CXOLKSPeriodicEvent_LocalDeliveryMessageDelivered";
constexpr const char* kErrors = "CXOLKSPeriodicEvent_LocalDeliveryMessageDeliveredDeliveryError";
constexpr const char* kReceived = "CXOLKSPeriodicEvent_LocalDeliveryMessageReceived";
constexpr const char* kRTT = "CXOLKSPeriodicEvent_LocalDeliveryMessageDeliveredRTT";

TEST_F(LksMetricsControllerTest, AReportSetsItsKeysAndMovesTheirAverages) {
    // The interval is the divisor of the throughputs, in milliseconds, so bits divided by it come
    // out as kbit/s.
    m.setMReportDuration(5000);
    // The receive size arrives under a key that begins with CXOLKSPeriodicEven_, unlike its
    // neighbours. The spelling is part of the message, so tidying it here would send a different
    // key.
    m.handlePeriodicLKSMetrics(report({{"CXOLKSPeriodicEvent_StreamingReportBytesSent", 4000},
                                       {"CXOLKSPeriodicEvent_StreamingReportBytesReceived", 2000},
                                       {"CXOLKSPeriodicEvent_MessageDelivered_MessageSize", 300},
                                       {kRTT, 120},
                                       {"CXOLKSPeriodicEven_LocalDeliveryMessageReceivedMessageSize", 250},
                                       {kSent, 12},
                                       {kDelivered, 10},
                                       {kErrors, 2},
                                       {kReceived, 8}}));
    EXPECT_TRUE(log().contains("Periodic LKS metrics received from LKS Controller "));
    EXPECT_EQ(m.getRTT(), 120);
    EXPECT_EQ(m.getRTTMovAvg(), 10);  // (11 x 0 + 120) / 12
    EXPECT_EQ(m.getAvgTxPDUSize(), 300);
    EXPECT_EQ(m.getAvgRxPDUSize(), 250);
    // Moves like the RTT average: (11 x 0 + 300) / 12 = 25. A first value therefore enters with a
    // twelfth of its size and does not start the average at 300.
    EXPECT_EQ(m.getAvgTxPDUSizeMovAvg(), 25);
    EXPECT_EQ(m.mLocalDeliveryCumulativeMessageSent(), 12u);
    EXPECT_EQ(m.mMetricsConsiderationPeriod(), 1);
    // (2000 + 8 x 250) x 8 / 5000 kbit/s; (4000 + 10 x 300) x 8 / 5000.
    EXPECT_NEAR(m.evaluateDLThroughput(), 6.4, 1e-6);
    EXPECT_NEAR(m.evaluateULThroughput(), 11.2, 1e-6);
    // The 12 is both the sent count and the sum of 10 delivered and 2 failed messages, so this
    // check holds for either divisor.
    EXPECT_NEAR(m.getTxPer(), 2.0 / 12, 1e-6);

    // A second report with the RTT only: the rest stays, the average moves on.
    m.handlePeriodicLKSMetrics(report({{kRTT, 240}}));
    EXPECT_DOUBLE_EQ(m.mLocalDeliveryMessageDeliveredRTTMovAvg(), (11 * 10.0 + 240) / 12);
    EXPECT_EQ(m.mLocalDeliveryMessageDelivered(), 10u);
    // Still 1, because the second report carried no sent count and so did not count towards the
    // window.
    EXPECT_EQ(m.mMetricsConsiderationPeriod(), 1);

    // Without arguments nothing changes; a key of another type counts as absent.
    m.handlePeriodicLKSMetrics(message(600, Value()));
    m.handlePeriodicLKSMetrics(message(600, Value::dictionary({{kRTT, Value("slow")}})));
    EXPECT_EQ(m.getRTT(), 240);
}

TEST_F(LksMetricsControllerTest, TheTwelfthSentCountStartsANewWindowInTheMiddleOfItsReport) {
    // Eleven reports stay one short of the window: the count reaches 11 and the sent total 11 x 5
    // = 55, with no reset yet.
    for (int i = 0; i < 11; ++i) m.handlePeriodicLKSMetrics(report({{kRTT, 100}, {kSent, 5}, {kDelivered, 4}, {kReceived, 3}}));
    EXPECT_EQ(m.mMetricsConsiderationPeriod(), 11);
    EXPECT_EQ(m.mLocalDeliveryCumulativeMessageSent(), 55u);
    m.handlePeriodicLKSMetrics(report({{kRTT, 100}, {kSent, 5}, {kDelivered, 4}, {kReceived, 3}}));
    EXPECT_TRUE(log().contains("Resetting LKS  metrics report"));
    // The RTT and the sent count of this report went with the reset; the keys after it did not.
    EXPECT_EQ(m.getRTT(), 0);
    EXPECT_EQ(m.mLocalDeliveryMessageDeliveredRTTMovAvg(), 0.0);
    EXPECT_EQ(m.mLocalDeliveryMessageSent(), 0u);
    EXPECT_EQ(m.mLocalDeliveryCumulativeMessageSent(), 0u);
    // Delivered and received are taken after the reset, so the new window already holds this
    // report's 4 and not the 12 x 4 = 48 of the whole run.
    EXPECT_EQ(m.mLocalDeliveryCumulativeMessageDelivered(), 4u);
    EXPECT_EQ(m.mLocalDeliveryMessageReceived(), 3u);
    // The report that triggers the reset is not counted as the first of the new window.
    EXPECT_EQ(m.mMetricsConsiderationPeriod(), 0);
    // Reports without a sent count do not advance the window.
    m.handlePeriodicLKSMetrics(report({{kDelivered, 1}}));
    EXPECT_EQ(m.mMetricsConsiderationPeriod(), 0);
}

TEST_F(LksMetricsControllerTest, ErrorRatesAreValidFromThirtyFiveMessages) {
    struct Case {
        uint64_t delivered, errors;
        bool valid;
    };
    // Delivered and failed messages count together: 30 + 4 = 34 is too few and 30 + 5 = 35 is
    // enough. The totals add up over reports, so each row needs the reset before it.
    for (const Case& c : {Case{30, 4, false}, Case{30, 5, true}, Case{0, 0, false}}) {
        m.resetLKSMetrics();
        m.handlePeriodicLKSMetrics(report({{kDelivered, c.delivered}, {kErrors, c.errors}}));
        EXPECT_EQ(m.getTxPerValid(), c.valid) << c.delivered << "+" << c.errors;
    }
    m.resetLKSMetrics();
    m.handlePeriodicLKSMetrics(report({{kSent, 20}, {kDelivered, 14}}));
    EXPECT_FALSE(m.getAnticipiatedTxPerValid());
    // One more sent message lifts the sum of sent and delivered from 20 + 14 = 34 to 21 + 14 = 35,
    // and the anticipated rate becomes valid. The loss itself divides by the sent count: (21 - 14)
    // / 21 = 0.33.
    m.handlePeriodicLKSMetrics(report({{kSent, 1}}));
    EXPECT_TRUE(m.getAnticipiatedTxPerValid());
    EXPECT_TRUE(m.getTxPerMovAvgValid());
    EXPECT_TRUE(m.getTxPerAnticipatedMovAvgValid());
    EXPECT_NEAR(m.getAnticipiatedTxPer(), 7.0 / 21, 1e-6);
    EXPECT_TRUE(log().contains("getAnticipiatedTxPer: Sent: 21, Delivered: 14, Pkt Loss: 0.33"));
}

TEST_F(LksMetricsControllerTest, MoreDeliveredThanSentGivesNoAnticipatedLoss) {
    // Sent minus delivered is 10 - 30 here. The counts are unsigned, so an unchecked difference
    // would wrap to a huge loss; the result has to be 0.
    m.handlePeriodicLKSMetrics(report({{kSent, 10}, {kDelivered, 30}}));
    EXPECT_EQ(m.getAnticipiatedTxPer(), 0.0);
    EXPECT_EQ(m.getTxPerAnticipatedMovAvg(), 0.0);
    EXPECT_EQ(m.mLocalDeliveryCumulativeMessageSent(), 10u);
    // Sent moving average under 1: no loss either.
    m.resetLKSMetrics();
    m.handlePeriodicLKSMetrics(report({{kSent, 6}}));
    EXPECT_EQ(m.getTxPerAnticipatedMovAvg(), 0.0);  // 6 / 12 = 0.5
    // The sent average becomes (11 x 0.5 + 30) / 12, about 2.96, which is over 1, and with nothing
    // delivered the loss is the full 1.0.
    m.handlePeriodicLKSMetrics(report({{kSent, 30}}));
    EXPECT_NEAR(m.getTxPerAnticipatedMovAvg(), 1.0, 1e-5);
    EXPECT_TRUE(log().contains("getTxPerAnticipatedMovAvg: Sent: "));
}

TEST_F(LksMetricsControllerTest, AZeroIntervalMakesAnyTrafficAHighThroughput) {
    m.setMReportDuration(0);
    m.handlePeriodicLKSMetrics(report({{"CXOLKSPeriodicEvent_StreamingReportBytesSent", 1}}));
    // One byte is 8 bits, and 8 / 0.000001 gives the 8000000, so a tiny positive divisor takes the
    // place of the zero interval. With no bytes received the other direction gives 0 and not an
    // undefined quotient.
    EXPECT_NEAR(m.evaluateULThroughput(), 8000000.0, 1e-3);
    EXPECT_EQ(m.evaluateDLThroughput(), 0.0);
}

TEST_F(LksMetricsControllerTest, ConfiguringTakesTheIntervalAndTellsTheCompanionLinkClient) {
    // Without a client the interval is still taken over from the configuration; just the request
    // is left out, with a log line.
    onQueue([&] { m.configureLKSMetricsReporting(nullptr); });
    EXPECT_EQ(m.mReportDuration(), 5000);
    EXPECT_TRUE(log().contains("Configuring LKS  metrics report"));
    EXPECT_TRUE(log().contains("Not sending LKS  metrics Configure request, LKS not registered"));

    // The recording client has no connection and keeps the messages it is given, so the request
    // can be examined afterwards.
    auto client = std::make_shared<RecordingClient>();
    client->initWithConnection(nullptr, 11);
    m.handlePeriodicLKSMetrics(report({{kRTT, 50}}));
    m.resetLKSMetrics();
    EXPECT_EQ(m.mReportDuration(), 5000);  // kept by the reset
    EXPECT_EQ(m.getRTT(), 0);
    onQueue([&] { m.configureLKSMetricsReporting(client); });
    // ASSERT guards the access to messages[0] below, and the exact count shows that one call sends
    // one request.
    ASSERT_EQ(client->messages.size(), 1u);
    EXPECT_EQ(client->messages[0].first, 1103u);
    EXPECT_EQ(client->messages[0].second.getUInt("CXOLKSMMetricsConfig_PeriodicReportInterval"), 5000u);
    EXPECT_TRUE(log().contains("Sending LKS  metrics Configure request"));
    EXPECT_EQ(m.description(), "LKSMetrics iRAT Manager Controller");
}

}  // namespace
