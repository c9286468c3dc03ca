/*
 * Drives a travel engine from outside through the static calls of TravelEngineSimulator and checks
 * what its three blocks report. The fixture class records each block call in a vector; posted
 * items reach the blocks only when drain() runs the queued work, so a test posts, drains and then
 * compares. Nothing is delivered before the engine is started. The last two tests feed it from a
 * property-list file and check the parsing of such content on its own.
 */
#include "kestros/calendar/TravelEngine.h"

#include <gtest/gtest.h>

#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::calendar {
namespace {

constexpr char kURL[] = "x-quillon-calevent://E1";

// The blocks append to this object's vectors, so TearDown stops and releases the engine while
// those vectors still exist.
class TravelEngineTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        engine = TravelEngine::create();
        // A null hypothesis is stored as an entry whose second part is empty, which keeps "advice
        // withdrawn" apart from "no advice came", where the vector does not grow.
        engine->setAdviceBlock([this](const std::string& url, std::shared_ptr<TravelHypothesis> h) {
            advice.emplace_back(url, h ? std::optional<TravelHypothesis>(*h) : std::nullopt);
        });
        // Reads the state while the block runs, so each entry is the authorization after the
        // change, not before it.
        engine->setAuthorizationChangedBlock([this] { authorizations.push_back(engine->authorized()); });
        engine->setEventSignificantlyChangedBlock([this](const std::string& url) { changed.push_back(url); });
    }
    void TearDown() override {
        engine->stop();
        engine.reset();
        DeviceTest::TearDown();
    }
    // Only the state varies; the dates and the travel time are fixed because the tests that use
    // this helper read none of them.
    static TravelHypothesis hypothesis(int state) {
        TravelHypothesis h;
        h.travelState = state;
        h.roundedConservativeDepartureDate = 1000;
        h.aggressiveDepartureDate = 1300;
        h.aggressiveTravelTime = 900;
        return h;
    }
    std::shared_ptr<TravelEngine> engine;
    std::vector<std::pair<std::string, std::optional<TravelHypothesis>>> advice;
    std::vector<bool> authorizations;
    std::vector<std::string> changed;
};

TEST_F(TravelEngineTest, DeliversOnItsQueueOnlyWhileRunning) {
    // Uses state 1 and the later post state 3, so the single entry with state 3 also proves that a
    // hypothesis posted before start is dropped, not held back for later.
    TravelEngineSimulator::postHypothesis(kURL, hypothesis(1));
    drain();
    EXPECT_TRUE(advice.empty());  // not started
    engine->start();
    TravelEngineSimulator::postHypothesis(kURL, hypothesis(3));
    EXPECT_TRUE(advice.empty());  // on the engine's queue
    drain();
    ASSERT_EQ(advice.size(), 1u);
    EXPECT_EQ(advice[0].second->travelState, 3);
    // Had this been delivered, it would have added a second entry with no hypothesis; the size
    // staying at 1 shows that stop also covers items already queued.
    TravelEngineSimulator::postHypothesis(kURL, std::nullopt);
    engine->stop();  // posted before, run after the stop: dropped
    drain();
    EXPECT_EQ(advice.size(), 1u);
    engine->start();  // a stopped engine stays stopped
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(TravelEngineTest, CeasedEventsGetNoAdviceUntilTheyChange) {
    engine->start();
    engine->ceaseMonitoringForEventWithExternalURL(kURL);
    TravelEngineSimulator::postHypothesis(kURL, hypothesis(3));
    drain();
    EXPECT_TRUE(advice.empty());
    EXPECT_EQ(engine->ceasedEventExternalURLs(), std::set<std::string>{kURL});
    // The change lifts the cease. Both posts go through one drain, so the change has to be handled
    // before the hypothesis that follows it. The first hypothesis stays lost, hence one advice and
    // not two.
    TravelEngineSimulator::postEventSignificantlyChanged(kURL);
    TravelEngineSimulator::postHypothesis(kURL, hypothesis(3));
    drain();
    EXPECT_EQ(changed, std::vector<std::string>{kURL});
    EXPECT_EQ(advice.size(), 1u);
}

TEST_F(TravelEngineTest, AuthorizationAndFeedbackAreRecorded) {
    engine->start();
    EXPECT_TRUE(engine->authorized());
    TravelEngineSimulator::setAuthorized(false);
    TravelEngineSimulator::setAuthorized(false);  // no change, no block
    drain();
    EXPECT_EQ(authorizations, std::vector<bool>{false});
    engine->sendFeedbackForPostingLeaveByNotificationForEventWithExternalURL(kURL);
    engine->sendFeedbackForPostingLeaveNowNotificationForEventWithExternalURL(kURL);
    // The log begins with the start itself, so the feedback calls are at 1 and 2. The total of 3
    // also shows that the simulator's authorization changes are not logged as calls.
    auto calls = engine->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].operation, "start");
    EXPECT_EQ(calls[1].operation, "feedbackLeaveBy");
    EXPECT_EQ(calls[2].operation, "feedbackLeaveNow");
    EXPECT_EQ(calls[2].eventExternalURL, kURL);
}

TEST_F(TravelEngineTest, PredicateOfTravellingToward) {
    struct Case {
        int state;
        bool toward;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, false}, {5, false}};
    // Only 2 and 3 count as travelling toward the destination; the neighbours 1 and 4 pin both
    // ends of that range. The state is streamed so that a failure names its case.
    for (const auto& c : cases) EXPECT_EQ(TravelStateIndicatesTravelingTowardDestination(c.state), c.toward) << c.state;
}

TEST_F(TravelEngineTest, FixtureFileDrivesTheRunningDevice) {
    // Sets the wall clock to 10000 seconds after kAbsoluteTimeEpoch, in nanoseconds. The fixture's
    // departures are relative to now, so 600 becomes 10600 and 900 becomes 10900 below.
    clock().setWall(int64_t((10000.0 + double(time::kAbsoluteTimeEpoch)) * 1e9));
    auto fixture = plist::Value::dictionary({
        {"hypotheses",
         plist::Value::array({
             plist::Value::dictionary({{"eventExternalURL", plist::Value(kURL)},
                                       {"travelState", plist::Value(3)},
                                       {"departureInSeconds", plist::Value(600.0)},
                                       {"aggressiveDepartureInSeconds", plist::Value(900.0)},
                                       {"aggressiveTravelTime", plist::Value(1200.0)}}),
             plist::Value::dictionary({{"travelState", plist::Value(3)}}),  // no URL: skipped
             plist::Value::dictionary({{"eventExternalURL", plist::Value("x-quillon-calevent://E2")},
                                       {"departureInSeconds", plist::Value("soon")}}),  // not a number: skipped
         })},
    });
    const auto path = root::path(kTravelEngineFixtureFile);
    std::filesystem::create_directories(path.parent_path());
    // Written before start, because the engine is expected to pick up an existing fixture without
    // any announcement.
    ASSERT_TRUE(plist::writeFile(path, fixture, plist::Format::Xml));
    // Installed before start so that the messages about skipped entries are caught.
    auto capture = CalLogCapture::install();
    engine->start();
    drain();
    ASSERT_EQ(advice.size(), 1u);
    EXPECT_EQ(advice[0].second->roundedConservativeDepartureDate, 10600);
    EXPECT_EQ(advice[0].second->aggressiveDepartureDate, 10900);
    // One message for each of the two skipped entries; neither keeps the well-formed first entry
    // from being delivered.
    EXPECT_EQ(capture->count("Travel fixture: hypothesis"), 2u);

    // A change announced system-wide is read again.
    auto cleared = plist::Value::dictionary(
        {{"authorized", plist::Value(false)},
         {"hypotheses", plist::Value::array({plist::Value::dictionary({{"eventExternalURL", plist::Value(kURL)},
                                                                       {"clear", plist::Value(true)}})})}});
    ASSERT_TRUE(plist::writeFile(path, cleared, plist::Format::Xml));
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().post(kTravelEngineFixtureChangedNotification));
    drain();
    // The first reading gave one advice and the "clear" entry adds a second without a hypothesis.
    // The first file had no "authorized" key, so the only authorization change comes from this
    // one.
    ASSERT_EQ(advice.size(), 2u);
    EXPECT_FALSE(advice[1].second);
    EXPECT_EQ(authorizations, std::vector<bool>{false});
}

TEST(TravelEngineFixtureTest, RejectsWhatIsNotWellFormed) {
    EXPECT_FALSE(TravelEngineFixture::fromValue(plist::Value("text"), 0).problems.empty());
    // One problem each for the text under "authorized", the number under "hypotheses" and the
    // number inside "significantlyChanged". A bad array element does not discard its neighbours:
    // the URL beside it is kept.
    auto f = TravelEngineFixture::fromValue(
        plist::Value::dictionary({{"authorized", plist::Value("yes")},
                                  {"hypotheses", plist::Value(3)},
                                  {"significantlyChanged", plist::Value::array({plist::Value(1), plist::Value("x-quillon-calevent://E3")})}}),
        0);
    EXPECT_FALSE(f.authorized);
    EXPECT_TRUE(f.hypotheses.empty());
    EXPECT_EQ(f.significantlyChanged, std::vector<std::string>{"x-quillon-calevent://E3"});
    EXPECT_EQ(f.problems.size(), 3u);
    TravelHypothesis h;
    h.travelState = 5;
    h.roundedConservativeDepartureDate = 100;
    h.aggressiveDepartureDate = 200;
    h.aggressiveTravelTime = 60;
    // Round trip through the dictionary form, compared by description so that one check covers
    // what the description shows.
    auto back = TravelHypothesis::fromDictionary(h.dictionary(), 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->description(), h.description());
    // A travel state alone does not make a hypothesis.
    EXPECT_FALSE(TravelHypothesis::fromDictionary(plist::Value::dictionary({{"travelState", plist::Value(2)}}), 0));
}

}  // namespace
}  // namespace kestros::calendar
