/*
 * Checks the call state model, the hand-over metric, the display state model and the teardown of a
 * capabilities handler, all on the device test base. Work posted to queues runs when a test calls
 * drain(), so the tests act, drain and then read counters, captured log lines or recorded metrics.
 * CallStateTest also serves the display and capabilities tests further down, which need only its
 * log capture and drain. HandOverMetricTest makes calls, submits them and reads back the records
 * of one metric id.
 */
#include <gtest/gtest.h>

#include "QRM/Modules/CallModule/Call.h"
#include "QRM/Modules/CallModule/CallState.h"
#include "QRM/Modules/PhoneServices/DrumvelHandOverMetric.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ExpectAssertion.h"

namespace {

using callList::model::CallState;

// CallState::instance() is shared, so the first test here relies on finding it inactive and
// without a VoIP call.
class CallStateTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The log server exists and start-up work is drained before the capture is taken, so the
        // tests count the lines of their own actions.
        FNKLogServer::instance();
        drain();
        psLog = capturePhoneServicesLog();
    }
    std::shared_ptr<PhoneServicesLogCapture> psLog;
};

TEST_F(CallStateTest, EverySetAnnouncesTheStateAndReadsSeeEarlierWrites) {
    auto& model = CallState::instance();
    EXPECT_FALSE(model.isCallActive());
    EXPECT_FALSE(model.isVoipCall());
    int active = 0, inactive = 0;
    boost::signals2::scoped_connection a = event::global::active.connect([&] { ++active; });
    boost::signals2::scoped_connection i = event::global::inactive.connect([&] { ++inactive; });
    model.setState(CallState::kStateActive);
    EXPECT_TRUE(model.isCallActive()) << "a read after a write of the same caller sees it";
    model.setState(CallState::kStateActive);
    // The VoIP flag is a separate value: setting it announces nothing, so active stays at the two
    // counts of the two setState calls.
    model.setVoipCall(true);
    EXPECT_TRUE(model.isVoipCall());
    drain();
    EXPECT_EQ(active, 2) << "fired also when nothing changed";
    EXPECT_EQ(inactive, 0);
    EXPECT_TRUE(psLog->contains("Changing from kStateActive to kStateActive"));
    model.setState(CallState::kStateInactive);
    EXPECT_FALSE(model.isCallActive());
    EXPECT_TRUE(model.isVoipCall()) << "independent of the state";
    // No drain stands between the write and this check, so the signal has to have fired by the
    // time the two reads above have returned.
    EXPECT_EQ(inactive, 1);
    EXPECT_ASSERTION_FAILURE(CallState::stateName(2), "success");
}

class HandOverMetricTest : public kestros::testing::DeviceTest {
protected:
    // Gives a call that counts as pulled from another device. A test that wants a local call
    // clears that flag afterwards, so both kinds differ in nothing else.
    std::shared_ptr<Call> pulledCall(CallStatus status) {
        auto c = Call::create("5551234", CallDirection::MobileOriginated, 0, "", nullptr);
        c->init("5551234", false, false);
        c->setPulledFromOtherDevice(true);
        c->setCallStatus(status);
        return c;
    }
    // Picks out the records of the hand-over metric, in the order they were submitted, since the
    // recorder may hold others too.
    std::vector<kestros::metrics::Record> relavo() {
        std::vector<kestros::metrics::Record> out;
        for (auto& r : kestros::metrics::recorder().submissions())
            if (r.metricId == kDrumvelRelavoMetricId) out.push_back(r);
        return out;
    }
};

TEST_F(HandOverMetricTest, PulledCallsReportTheirDurationOnlyWhenActive) {
    mtx::metrics::initMTXMetrics(8);
    // The metric is recorded only once the metrics service has asked for its id; the next test
    // leaves this out and gets nothing.
    mtx::metrics::getMetricsServerConnection()->deliverConfigChange({kDrumvelRelavoMetricId}, {});
    auto active = pulledCall(CallStatus::kActive);
    // The active call has now lasted 1500 ms by the test clock, which is the v3 expected below.
    advance(std::chrono::milliseconds(1500));
    submitDrumvelHandOverMetric(true, active);
    submitDrumvelHandOverMetric(false, pulledCall(CallStatus::kHeld));
    auto local = pulledCall(CallStatus::kActive);
    local->setPulledFromOtherDevice(false);
    submitDrumvelHandOverMetric(true, local);
    submitDrumvelHandOverMetric(true, nullptr);
    drain();
    auto got = relavo();
    // Four submissions leave two records: the local call and the null call are dropped without
    // one.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].payload.getBool("v0"), true);
    EXPECT_EQ(got[0].payload.getInt("v3"), 1500);
    EXPECT_EQ(got[1].payload.getBool("v0"), false);
    EXPECT_FALSE(got[1].payload.contains("v3")) << "no duration for a held call";
}

TEST_F(HandOverMetricTest, NothingWhenTheServiceDoesNotCollectIt) {
    mtx::metrics::initMTXMetrics(8);
    submitDrumvelHandOverMetric(true, pulledCall(CallStatus::kActive));
    drain();
    EXPECT_TRUE(relavo().empty());
}

}  // namespace

#include "QRM/Modules/Registration/CapabilitiesHandler.h"
#include "Telvane/Source/SystemObserver/DisplayStateModel.h"

namespace {

TEST_F(CallStateTest, DisplaySettersAnswerChangesAndAlwaysLog) {
    DisplayStateModel model;
    // False means nothing changed, so a new model starts with the display on; the lock setter's
    // true below shows that it starts locked.
    EXPECT_FALSE(model.setDisplayIsOn(true));
    EXPECT_TRUE(model.setDisplayIsOn(false));
    EXPECT_FALSE(model.setDisplayIsOn(false));
    EXPECT_TRUE(model.setDisplayIsLocked(false));
    drain();
    EXPECT_EQ(psLog->count("DisplayIsOn, from true to false"), 1u);
    EXPECT_EQ(psLog->count("DisplayIsOn, from false to false"), 1u) << "logged also without a change";
    EXPECT_TRUE(psLog->contains("DisplayIsLocked, from true to false"));
}

TEST_F(CallStateTest, CapabilitiesHandlerIsDestroyedOnItsQueueAfterQueuedWork) {
    auto handler = CapabilitiesHandler::create();
    EXPECT_EQ(handler->getLogger().getDomain(), "cap");
    EXPECT_EQ(handler->getLogger().getName(), "CapabilitiesHandler");
    std::weak_ptr<CapabilitiesHandler> weak = handler;
    bool ranFirst = false;
    handler->getQueue()->async([&] { ranFirst = true; });
    // Keeps the queue beyond the handler, whose last strong reference in this test goes in the
    // next line.
    auto queue = handler->getQueue();
    handler.reset();
    // Dropping the handler runs nothing by itself: the queued block waits for the drain, after
    // which both the block has run and the handler is gone.
    EXPECT_FALSE(ranFirst);
    drain();
    EXPECT_TRUE(ranFirst);
    EXPECT_TRUE(weak.expired());
}

}  // namespace
