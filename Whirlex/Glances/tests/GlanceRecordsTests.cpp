// What the switcher reports about shown glances: the prediction shim's ranking input, visits and
// feedback; the dwell sessions handed to the usage-prediction service; the display times pushed
// to the statistics service.

#include <gtest/gtest.h>

#include "Whirlex/Glances/WLXGlanceAugurelController.h"
#include "Whirlex/Glances/WLXGlanceCoreBriselDwellRecorder.h"
#include "Whirlex/Glances/WLXGlanceTallyDPresentationRecorder.h"
#include "Whirlex/Glances/tests/GlanceTestSupport.h"
#include "kestros/log/Sink.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

using namespace whirlex::testing;
namespace augurel = kestros::augurel;
using kestros::plist::Value;

// Gives each test captured log output, since several recorder rules below show up only as a logged
// message, and a way to run recorder calls on the main queue.
class GlanceRecordsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Every bit of the mask is set so that no logging category is filtered out before the sink
        // sees it; TearDown puts the mask back to 0.
        kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        log = kestros::log::CaptureSink::install();
    }
    void TearDown() override {
        log->uninstall();
        kestros::wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // The recorders belong to the main queue.
    template <class F>
    void onMainNow(F f) {
        // The drain means the work has finished when this returns, so callers may capture locals
        // by reference and check results on the next line.
        onMain(std::move(f));
        drain();
    }
    std::shared_ptr<kestros::log::CaptureSink> log;
};

// ---- ranking input ----

std::vector<std::string> identifiers(const std::vector<Value>& items) {
    std::vector<std::string> out;
    // An item without an identifier becomes "?", which keeps its position and makes the comparison
    // fail visibly.
    for (auto& i : items) out.push_back(i.getString(augurel::AGRItemIdentifierKey).value_or("?"));
    return out;
}

TEST_F(GlanceRecordsTest, OnlyActiveGlancesAreRankedAndWithoutThemThereIsNoFeedback) {
    auto c = WLXGlanceAugurelController::create();
    auto weather = builtInGlance("com.example.weather"), off = builtInGlance("com.example.off", false),
         timer = builtInGlance("com.example.timer");
    // With nothing but an inactive glance the ranking is empty, so index 0 names nothing and the
    // dwell has no visit to report. The shim itself still exists.
    c->rankGlances({off});
    c->visitIndex(0);
    c->dwell();
    drain();
    EXPECT_EQ(c->glanceShimContext(), nullptr);
    EXPECT_TRUE(c->visitedGlanceList().empty());
    ASSERT_TRUE(c->glanceShim());
    EXPECT_TRUE(c->glanceShim()->feedbacks().empty());

    c->rankGlances({weather, off, timer});
    drain();
    // The inactive glance is left out, not kept as a gap, so the timer moves from place 2 in the
    // input to place 1 in the ranking.
    EXPECT_EQ(identifiers(c->glanceShimList()), (std::vector<std::string>{"com.example.weather", "com.example.timer"}));
    auto context = c->glanceShimContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->rankedIdentifiers.size(), 1u) << "one ranked item is asked for";
}

TEST_F(GlanceRecordsTest, VisitsGoToTheShimAtADwellUnlessANewRankingCameFirst) {
    auto c = WLXGlanceAugurelController::create();
    std::vector<WLXGlancePtr> glances = {builtInGlance("com.example.weather"), builtInGlance("com.example.timer")};
    c->rankGlances(glances);
    c->visitIndex(1);
    // Visits are indexes into the current ranking, so ranking again, even with the same glances,
    // discards the pending ones.
    c->rankGlances(glances);
    c->dwell();
    drain();
    EXPECT_TRUE(c->glanceShim()->feedbacks().empty()) << "the visit was dropped by the new ranking";

    c->visitIndex(1);
    c->visitIndex(2);  // beyond the ranking
    c->visitIndex(0);
    c->dwell();
    drain();
    auto feedbacks = c->glanceShim()->feedbacks();
    ASSERT_EQ(feedbacks.size(), 1u);
    // Visits are kept in the order they were made, not in ranking order: index 1 gives the timer,
    // 2 is ignored because the ranking has two entries, and 0 gives the weather.
    EXPECT_EQ(identifiers(feedbacks[0].visited), (std::vector<std::string>{"com.example.timer", "com.example.weather"}));
    EXPECT_EQ(feedbacks[0].context, c->glanceShimContext());
    EXPECT_TRUE(c->visitedGlanceList().empty());
    // A visit that is reset before the dwell leaves nothing to send, so the feedback count below
    // stays at 1.
    c->visitIndex(0);
    c->resetVisitedList();
    c->dwell();
    drain();
    EXPECT_EQ(c->glanceShim()->feedbacks().size(), 1u);
}

TEST_F(GlanceRecordsTest, AGlancesPredictionEventGoesWithItUntilItIsWithdrawn) {
    auto c = WLXGlanceAugurelController::create();
    auto lunch = appGlance("com.example.lunch", "lunchGlance");
    const auto event = Value::dictionary({{"dish", "soup"}, {"table", int64_t(4)}});
    // The event is set before ranking because the items are read from the list that the ranking
    // builds.
    c->setAugurelEvent(event, "expert.menu", lunch);
    c->rankGlances({lunch});
    drain();
    auto item = c->glanceShimList().at(0);
    EXPECT_EQ(item.getString(augurel::AGRItemExpertTypeKey), "expert.menu");
    EXPECT_EQ(*item.get(augurel::AGRItemExpertProposalKey), event);

    // An empty event withdraws the earlier one. After the next ranking the item falls back to the
    // default expert type and the proposal without details.
    c->setAugurelEvent(std::nullopt, "expert.menu", lunch);
    c->rankGlances({lunch});
    drain();
    item = c->glanceShimList().at(0);
    EXPECT_EQ(item.getString(augurel::AGRItemExpertTypeKey), augurel::AGRExpertTypeByPrediction);
    EXPECT_EQ(*item.get(augurel::AGRItemExpertProposalKey), augurel::AGRNoDetailProposal());
    EXPECT_TRUE(c->glanceShimEvents().empty());
}

// ---- dwell sessions ----

TEST_F(GlanceRecordsTest, DwellingTwiceWithoutAnEndLeavesTheFirstOpen) {
    WLXGlanceCoreBriselDwellRecorder r;
    onMainNow([&] {
        r.beginRecordingSession();
        r.beginDwellingOnGlanceWithBriselIdentifier(std::string("com.example.weather"));
        r.beginDwellingOnGlanceWithBriselIdentifier(std::string("com.example.timer"));
    });
    EXPECT_EQ(log->count("Attempting to dwell on glance while already dwelling"), 1u);
    ASSERT_TRUE(r.dwellEvents());
    ASSERT_EQ(r.dwellEvents()->size(), 2u);
    EXPECT_FALSE((*r.dwellEvents())[0].endDate);
    // The test clock moves by hand, so the closed event lasts exactly 3 seconds, from its start to
    // the end call.
    clock().advance(std::chrono::seconds(3));
    onMainNow([&] { r.endDwellingOnGlance(); });
    EXPECT_FALSE((*r.dwellEvents())[0].endDate) << "only the last event is closed";
    ASSERT_TRUE((*r.dwellEvents())[1].endDate);
    EXPECT_DOUBLE_EQ(*(*r.dwellEvents())[1].endDate - (*r.dwellEvents())[1].startDate, 3.0);
}

TEST_F(GlanceRecordsTest, TheGlanceOnScreenAtTheEndIsRecordedOnceAndTheSessionIsHandedOn) {
    WLXGlanceCoreBriselDwellRecorder r;
    onMainNow([&] {
        r.beginRecordingSession();
        r.beginDwellingOnGlanceWithBriselIdentifier(std::string("com.example.weather"));
        r.endDwellingOnGlance();
        r.endRecordingSessionWithBriselIdentifier(std::string("com.example.weather"));
    });
    EXPECT_FALSE(r.dwellEvents()) << "the session is closed";
    auto stored = kestros::wlx::readBriselGlanceDwellEvents();
    ASSERT_TRUE(stored);
    // The session ends on the same glance that was just dwelt on, so the closing call has nothing
    // new to add.
    ASSERT_EQ(stored->size(), 1u) << "the glance last rested on adds no event";

    onMainNow([&] {
        r.beginRecordingSession();
        r.beginDwellingOnGlanceWithBriselIdentifier(std::string("com.example.weather"));
        r.endDwellingOnGlance();
        r.endRecordingSessionWithBriselIdentifier(std::string("com.example.timer"));
    });
    stored = kestros::wlx::readBriselGlanceDwellEvents();
    ASSERT_TRUE(stored);
    // Stored events add up across sessions: one from the first, then the weather dwell, then the
    // timer, added because it differs from the glance last dwelt on.
    ASSERT_EQ(stored->size(), 3u);
    EXPECT_EQ(stored->back().bundle, "com.example.timer");
    EXPECT_TRUE(stored->back().endDate) << "closed at the end of the session";
}

// The steps share one recorder and depend on their order: each leaves the state that makes the
// next call valid or out of turn.
TEST_F(GlanceRecordsTest, OutOfOrderDwellCallsAreLoggedAndIgnored) {
    WLXGlanceCoreBriselDwellRecorder r;
    struct Step {
        std::function<void()> call;
        // Null means that the step is expected to succeed without a particular message to look
        // for.
        const char* logged;
    };
    const Step steps[] = {
        {[&] { r.endDwellingOnGlance(); }, "Cannot end dwelling if recording was not begun"},
        {[&] { r.beginDwellingOnGlanceWithBriselIdentifier(std::string("com.example.weather")); },
         "Cannot begin dwelling; no session active"},
        {[&] { r.endRecordingSessionWithBriselIdentifier(std::nullopt); }, "Cannot end recording session; session not active"},
        {[&] { r.beginRecordingSession(); }, "Starting glance dwell event recording session"},
        {[&] { r.beginRecordingSession(); }, "Cannot begin recording session; session already active"},
        {[&] { r.beginDwellingOnGlanceWithBriselIdentifier(std::nullopt); },
         "Not recording dwell event for glance with no brisel identifier"},
        {[&] { r.beginDwellingOnGlanceWithBriselIdentifier(std::string("com.example.weather")); }, nullptr},
        {[&] { r.endDwellingOnGlance(); }, "Begin dwelling on glance with brisel identifier com.example.weather"},
        {[&] { r.endDwellingOnGlance(); }, "Cannot end dwelling if not dwelling"},
    };
    for (auto& s : steps) {
        // Clearing the log before each step keeps a message from an earlier step from satisfying
        // the check.
        log->clear();
        onMainNow(s.call);
        if (s.logged) {
            EXPECT_TRUE(log->contains(s.logged)) << s.logged;
        }
    }
    ASSERT_TRUE(r.dwellEvents());
    // Two begins were refused, one for having no session and one for having no identifier, which
    // leaves the single valid dwell. The session is still open, so its events can be read.
    EXPECT_EQ(r.dwellEvents()->size(), 1u);
    EXPECT_FALSE(r.isDwelling());
}

// ---- display times ----

TEST_F(GlanceRecordsTest, DisplayTimesArePushedForMatchedPresentationsOnly) {
    WLXGlanceTallyDPresentationRecorder r;
    // The result is returned by value, so each call is a new reading of the recorded times.
    auto times = [] { return kestros::metrics::recorder().distributions()[kWLXGlanceDisplayTimeDistributionKey]; };
    onMainNow([&] { r.recordBeginPresentingGlanceWithGlanceID(std::string("com.example.weather")); });
    clock().advance(std::chrono::milliseconds(1500));
    // Ending a glance that never began is logged and leaves the weather glance open, so its time
    // keeps running until the session ends.
    onMainNow([&] { r.recordEndPresentingGlanceWithGlanceID(std::string("com.example.timer")); });
    EXPECT_TRUE(log->contains("Cannot record end presentation time for glance that did not start presenting: com.example.timer"));
    EXPECT_TRUE(times().empty());
    onMainNow([&] { r.endRecordingSession(); });
    // The clock moved 1500 milliseconds between the begin and the end of the session, hence 1.5.
    EXPECT_EQ(times(), std::vector<double>{1.5}) << "the one glance still presented ends with the session";
    EXPECT_TRUE(log->contains("Glance com.example.weather was displayed for 1.500000 seconds"));
    EXPECT_FALSE(r.glanceAppearTimesByGlanceID());

    // Two glances open at the end: an unexpected session, nothing is pushed.
    onMainNow([&] {
        r.recordBeginPresentingGlanceWithGlanceID(std::string("com.example.weather"));
        r.recordBeginPresentingGlanceWithGlanceID(std::string("com.example.timer"));
        // A begin without an identifier is not counted, which is why the message below says 2 and
        // not 3.
        r.recordBeginPresentingGlanceWithGlanceID(std::nullopt);
        r.endRecordingSession();
    });
    EXPECT_TRUE(log->contains("Unexpected number of glances in presentation recording session: 2"));
    // The one time left is the 1.5 from the first session; pushing both open glances would have
    // made it three.
    EXPECT_EQ(times().size(), 1u);
}

}  // namespace
}  // namespace whirlex
