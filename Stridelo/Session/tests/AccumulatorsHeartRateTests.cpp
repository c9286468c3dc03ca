// The heart-rate accumulator: the query from the workout's start, suspend and resume from now,
// the switches that keep it silent, a query error that must not end heart rate for the session,
// which readings count for the display and the average, and the store-demo readings.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Stridelo/Session/SRLSessionActivityHeartRateAccumulator.h"
#include "Stridelo/Session/tests/AccumulatorsTestSupport.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "kestros/fitness/HeartRateBuffer.h"
#include "kestros/fitness/Settings.h"
#include "kestros/health/HealthLog.h"
#include "kestros/health/HealthService.h"
#include "kestros/health/HealthStore.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/RetailDemoSupport.h"

namespace stridelo::accumulatortest {
namespace {

namespace health = kestros::health;

// Holds one accumulator and counts its callbacks. Readings enter through the shared health service
// and reach the accumulator during drain(), so a test drains before it checks.
class HeartRateAccumulatorTest : public AccumulatorTest {
protected:
    void TearDown() override {
        // The handler from start() captures the fixture, so the accumulator is stopped and
        // released while the fixture is still whole.
        if (accumulator) accumulator->stopAccumulating();
        accumulator.reset();
        // The store-demo mode is shared by the whole process; nullopt takes the override away so
        // that it does not reach the next test.
        kestros::retaildemo::setStoreDemoModeForTesting(std::nullopt);
        AccumulatorTest::TearDown();
    }

    // The default, 37 outdoors, is a type that collects heart rate. Type 46, used further down,
    // does not.
    void make(uint32_t activity = 37, bool indoor = false) {
        accumulator = std::make_shared<SRLSessionActivityHeartRateAccumulator>(
            health::HealthStore::create(), SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(activity, indoor));
    }
    void start() {
        accumulator->startAccumulatingWithUpdateHandler([this] { ++updates; });
        // Lets the first query answer arrive. With a running query, updates is therefore already 1
        // when this returns.
        drain();
    }
    // A reading `offset` seconds from now, recorded by the sensor.
    static void sensorReading(double bpm, double offset = 0) {
        health::HealthService::shared().addHeartRateSample(bpm, kestros::time::absoluteTime() + offset);
    }
    std::vector<double> bufferedRates() const {
        std::vector<double> rates;
        for (const auto& r : kestros::fitness::heartRateReadings(accumulator->heartRateData())) rates.push_back(r.beatsPerMinute);
        return rates;
    }

    std::shared_ptr<SRLSessionActivityHeartRateAccumulator> accumulator;
    int updates = 0;
};

TEST_F(HeartRateAccumulatorTest, TheQueryCollectsReadingsFromTheStartAndTheLatestIsCurrent) {
    make();
    sensorReading(88, -30);  // before the workout
    start();
    EXPECT_TRUE(accumulator->isQueryRunning());
    EXPECT_EQ(logCount("[WRKT] [HR ACCUMULATOR] Accumulator did start with start date "), 1u);
    EXPECT_EQ(updates, 1);  // the first (empty) answer still calls back
    EXPECT_EQ(accumulator->currentHeartRate(), 0);

    // Moving the clock gives each reading a later date than the one before, and the latest date
    // decides which rate is current.
    advance(5s);
    sensorReading(121);
    drain();
    advance(5s);
    sensorReading(125);
    drain();
    EXPECT_EQ(bufferedRates(), (std::vector<double>{121, 125}));
    EXPECT_EQ(accumulator->currentHeartRate(), 125);
    // One call for the empty first answer and one for each of the two readings.
    EXPECT_EQ(updates, 3);

    accumulator->stopAccumulating();
    drain();
    EXPECT_FALSE(accumulator->isQueryRunning());
    EXPECT_EQ(logCount("[WRKT] [HR ACCUMULATOR] Accumulator did stop"), 1u);
    // Recorded after the stop, so nothing collects it and the buffer stays at two readings.
    sensorReading(130);
    drain();
    EXPECT_EQ(bufferedRates().size(), 2u);
}

TEST_F(HeartRateAccumulatorTest, ReadingsTakenWhileSuspendedAreNeverCollected) {
    make();
    start();
    sensorReading(110);
    drain();
    accumulator->suspendUpdates();
    // The second suspend finds no query and merely logs that. Suspends are not counted, so a
    // single resume below is enough to start again.
    accumulator->suspendUpdates();
    EXPECT_EQ(logCount("[WRKT] Stopping HR query"), 1u);
    EXPECT_EQ(logCount("[WRKT] Not attempting HR query suspend - no query is running"), 1u);
    advance(10s);
    sensorReading(150);  // in the gap
    drain();
    // Moves the resume past the reading in the gap. The new query begins at the time of the
    // resume, so the 150 from one second earlier stays out of the buffer.
    advance(1s);
    accumulator->resumeUpdates();
    accumulator->resumeUpdates();
    drain();
    EXPECT_EQ(logCount("[WRKT] Restarting HR query"), 1u);
    EXPECT_EQ(logCount("[WRKT] Not attempting HR query resume - a query is already running"), 1u);
    sensorReading(115);
    drain();
    EXPECT_EQ(bufferedRates(), (std::vector<double>{110, 115}));
    // Suspending is not stopping: the accumulator still counts as accumulating afterwards.
    EXPECT_TRUE(accumulator->isAccumulating());
}

TEST_F(HeartRateAccumulatorTest, AQueryErrorDropsTheQuerySoAResumeStartsANewOne) {
    make();
    start();
    // The failure hits the query that is already open and reaches the accumulator during the next
    // drain.
    health::HealthService::shared().failNext(health::HealthOperation::AnchoredQuery,
                                             kestros::Error("com.quillon.health", 3, "Sensor unavailable"));
    drain();
    EXPECT_EQ(logCount("[WRKT] [HR ACCUMULATOR] Received error from anchored object query: "), 1u);
    // The failed query must be let go. If it were still held, the resume below would find a query
    // already running and start nothing, and no more readings would come for the rest of the
    // session.
    EXPECT_FALSE(accumulator->isQueryRunning());

    accumulator->resumeUpdates();
    drain();
    EXPECT_EQ(logCount("[WRKT] Restarting HR query"), 1u);
    EXPECT_TRUE(accumulator->isQueryRunning());
    sensorReading(132);
    drain();
    EXPECT_EQ(accumulator->currentHeartRate(), 132);
}

TEST_F(HeartRateAccumulatorTest, DisabledForTheSessionStopsTheQueryAndResumesStartNothing) {
    make();
    start();
    accumulator->setDisabledForSession(true);
    // Setting the same value again has no further effect, which is why the stop is logged once.
    accumulator->setDisabledForSession(true);
    EXPECT_FALSE(accumulator->isQueryRunning());
    EXPECT_EQ(logCount("[WRKT] Stopping HR query"), 1u);
    // Unlike a suspend, being disabled is not ended by a resume: the call is logged and ignored.
    accumulator->resumeUpdates();
    drain();
    EXPECT_EQ(logCount("[WRKT] Ignoring call to start HR query because HR accumulator is disabled for session"), 1u);
    EXPECT_FALSE(accumulator->isQueryRunning());
    sensorReading(100);
    drain();
    EXPECT_TRUE(accumulator->heartRateData().empty());
}

TEST_F(HeartRateAccumulatorTest, WithoutHeartRateSupportTheAccumulatorStaysSilent) {
    struct Case {
        uint32_t activity;
        bool settingOn;
    };
    // The first case turns the setting off for a type that supports heart rate; the second leaves
    // it on for a type that does not. Both are refused with the same message.
    for (const Case c : {Case{37, false}, Case{46, true}}) {
        kestros::fitness::setHeartRateEnabled(c.settingOn);
        // Cleared for each case, because the 2 expected below stands for one refusal from the
        // start and one from the resume.
        logs().clear();
        make(c.activity);
        start();
        accumulator->resumeUpdates();
        drain();
        EXPECT_EQ(logCount("[WRKT] Ignoring call to start HR query because HR is disabled in settings"), 2u) << c.activity;
        EXPECT_FALSE(accumulator->isQueryRunning());
        sensorReading(100);
        drain();
        EXPECT_TRUE(accumulator->heartRateData().empty());
        accumulator->stopAccumulating();
    }
    // The setting outlives the test, so it is put back on for the tests that follow.
    kestros::fitness::setHeartRateEnabled(true);
}

TEST_F(HeartRateAccumulatorTest, ABatchSkipsRatesOfZeroAndKeepsFarFutureReadingsOffTheDisplay) {
    make();
    // Started without a drain, unlike start(), so the query's empty first answer has not called
    // back and updates still stands at 0 when the cases begin.
    accumulator->startAccumulatingWithStartDate(0, [this] { ++updates; });
    const double now = kestros::time::absoluteTime();
    // The expected values are running totals. Each case builds on the ones before it, so their
    // order matters.
    struct Case {
        std::vector<SRLHeartRateSample> batch;
        double expectedCurrent;
        size_t expectedBuffered;
    };
    // The date decides what is current, not the order of arrival. At 7200 seconds ahead, 160 is
    // past the limit of one hour, so 100 stays on display; at 1800 seconds, 104 is within it and
    // newer, so it takes over.
    const Case cases[] = {
        {{{0, now, now}, {-5, now, now}}, 0, 0},             // nothing usable, the callback still runs
        {{{100, now, now}}, 100, 1},                         // becomes current
        {{{160, now + 7200, now + 7200}}, 100, 2},           // two hours ahead: buffered only
        {{{95, now - 60, now - 60}}, 100, 3},                // older than the current one
        {{{104, now + 1800, now + 1800}}, 104, 4},           // ahead, but within the hour
    };
    int expectedUpdates = 0;
    for (const auto& c : cases) {
        accumulator->receivedNewHeartRateSamples(c.batch);
        // One callback for each batch, not for each reading: the first batch holds two readings,
        // both dropped, and still counts once.
        ++expectedUpdates;
        EXPECT_EQ(updates, expectedUpdates);
        EXPECT_EQ(accumulator->currentHeartRate(), c.expectedCurrent);
        EXPECT_EQ(kestros::fitness::heartRateReadings(accumulator->heartRateData()).size(), c.expectedBuffered);
    }
    // The whole message, at level 3: the app's prefix, then the text, nothing else.
    const auto messages = logs().messages();
    const auto priorities = logs().priorities();
    std::vector<int> excluded;
    // The two lists run in parallel, so index i pairs a message with its level.
    for (size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].find("Excluding HR sample") != std::string::npos) {
            EXPECT_EQ(messages[i], "[WRKT] Excluding HR sample because its start date is too far in the future");
            excluded.push_back(priorities[i]);
        }
    }
    // A single entry: the reading two hours ahead is excluded, the one half an hour ahead is not.
    EXPECT_EQ(excluded, std::vector<int>{3});
    // The far-future reading counts for the average.
    EXPECT_GT(accumulator->averageHeartRateWithStartDate(now, now + 14400), 120);
}

TEST_F(HeartRateAccumulatorTest, ReadingValuesReachTheLogOnlyOnInternalInstalls) {
    make();
    accumulator->startAccumulatingWithStartDate(0, [] {});
    const double now = kestros::time::absoluteTime();
    accumulator->receivedNewHeartRateSamples({{143.4, now, now}});
    // The search text ends with a colon and a space, so it finds only the form of the message that
    // carries a value.
    EXPECT_EQ(logCount("Received heart rate sample: "), 0u);
    EXPECT_EQ(logCount("[WRKT] [HR ACCUMULATOR] Received heart rate sample"), 1u);
    health::setQuillonInternalInstallForTests(true);
    accumulator->receivedNewHeartRateSamples({{143.4, now, now}});
    // This switch is shared as well, so it is turned off again right after the one call that needs
    // it.
    health::setQuillonInternalInstallForTests(false);
    // The rate is logged without its fraction: 143.4 appears as 143.
    EXPECT_EQ(logCount("[WRKT] [HR ACCUMULATOR] Received heart rate sample: 143 bpm"), 1u);
}

TEST_F(HeartRateAccumulatorTest, StoreDemoInventsReadingsFirstAfterThreeSecondsThenEveryFiveToNine) {
    // Set before the start, which then invents readings and opens no query.
    kestros::retaildemo::setStoreDemoModeForTesting(true);
    make();
    std::vector<double> times;
    // Records when each callback came, which gives the rhythm of the invented readings.
    accumulator->startAccumulatingWithUpdateHandler([&] { times.push_back(kestros::time::absoluteTime()); });
    const double started = kestros::time::absoluteTime();
    EXPECT_FALSE(accumulator->isQueryRunning());
    EXPECT_TRUE(accumulator->isFakingData());
    runMainLoop(120s);
    // Even if each gap took the full 9 seconds, readings at 3, 12, 21 and so on up to 111 seconds
    // would make 13, so random gaps cannot bring the count below 12.
    ASSERT_GE(times.size(), 12u);
    EXPECT_NEAR(times[0] - started, 3.0, 1e-6);
    for (size_t i = 1; i < times.size(); ++i) {
        const double gap = times[i] - times[i - 1];
        // The small tolerance covers rounding when two clock times are subtracted.
        EXPECT_GE(gap, 5.0 - 1e-6);
        EXPECT_LE(gap, 9.0 + 1e-6);
    }
    for (double rate : bufferedRates()) {
        EXPECT_GE(rate, 92);
        EXPECT_LE(rate, 102);
    }
    accumulator->stopAccumulating();
    EXPECT_FALSE(accumulator->isFakingData());
    const size_t stopped = times.size();
    // More than three times the longest gap, so a timer that outlived the stop would show itself.
    runMainLoop(30s);
    EXPECT_EQ(times.size(), stopped);
}

TEST_F(HeartRateAccumulatorTest, ANegativeDemonstrationRangeGivesTheCenterRate) {
    kestros::retaildemo::setStoreDemoModeForTesting(true);
    appDefaults().setObject(kestros::plist::Value(120.0), kSRLWorkoutFakeHeartRateCenterValueKey);
    // A negative length leaves no span to draw from. It has to act as a length of zero, so that
    // each reading is exactly the 120 set as the center.
    appDefaults().setInteger(-4, kSRLWorkoutFakeHeartRateValueRangeLengthKey);
    make();
    start();
    runMainLoop(40s);
    const auto rates = bufferedRates();
    // At worst the readings come at 3, 12, 21, 30 and 39 seconds, so three are certain. The check
    // also keeps the loop below from passing on an empty list.
    ASSERT_GE(rates.size(), 3u);
    for (double rate : rates) EXPECT_EQ(rate, 120);
}

}  // namespace
}  // namespace stridelo::accumulatortest
