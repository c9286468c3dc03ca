// The pace accumulator: values from the pedometer (pace) or the odometer (speed), the 30 s expiry
// to -1, GPS availability from the odometer only, and a stop that leaves nothing running.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Stridelo/Session/SRLSessionActivityPaceAccumulator.h"
#include "Stridelo/Session/tests/AccumulatorsTestSupport.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/motion/MotionFeed.h"
#include "kestros/motion/Odometer.h"
#include "kestros/motion/Pedometer.h"
#include "kestros/plist/KeyedArchive.h"

namespace stridelo::accumulatortest {
namespace {

using kestros::motion::MotionFeedStep;

// Keeps the GPS reports in order. It belongs to the fixture and not to an accumulator, so one list
// covers all the accumulators a test makes.
struct GpsRecorder : SRLSessionActivityPaceAccumulatorDelegate {
    std::vector<bool> reports;
    bool onMainThread = true;
    void paceAccumulatorDidUpdateIsGPSAvailable(SRLSessionActivityPaceAccumulator&, bool available) override {
        // Once false, the flag stays false, so a single report off the main thread is enough to
        // fail the check.
        onMainThread = onMainThread && kestros::dispatch::mainqueue::isMainThread();
        reports.push_back(available);
    }
};

class PaceAccumulatorTest : public AccumulatorTest {
protected:
    void TearDown() override {
        // Stopped before it is released, because the handler reads the accumulator through the
        // fixture. The drain then runs what is still queued while the fixture exists.
        if (accumulator) accumulator->stopAccumulating();
        accumulator.reset();
        drain();
        AccumulatorTest::TearDown();
    }
    void make(uint32_t activity = 37, bool indoor = false) {
        accumulator = std::make_shared<SRLSessionActivityPaceAccumulator>(
            SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(activity, indoor));
        accumulator->setGpsDelegate(gps);
    }
    void start() {
        // Adds the pace seen at each callback, so the list gives both the values and the number of
        // calls. An expiry appears in it as -1.
        accumulator->startAccumulatingWithUpdateHandler([this] { paces.push_back(accumulator->currentPace()); });
        drain();
    }
    void deliver(MotionFeedStep step) {
        kestros::motion::SimulatedMotionFeed::shared().deliver(step);
        // Carries the step from the feed through to the handler, so tests can check right after a
        // delivery.
        drain();
    }
    // Seconds per meter, where a smaller number is faster; speed() uses meters per second.
    // currentPace() returns what the source gave without converting it, so it can be 0.35 for a
    // run and 6.5 for a ride.
    static MotionFeedStep pace(double secondsPerMeter) {
        MotionFeedStep s;
        s.pace = secondsPerMeter;
        return s;
    }
    static MotionFeedStep speed(double metersPerSecond) {
        MotionFeedStep s;
        s.speed = metersPerSecond;
        return s;
    }

    std::shared_ptr<SRLSessionActivityPaceAccumulator> accumulator;
    std::shared_ptr<GpsRecorder> gps = std::make_shared<GpsRecorder>();
    std::vector<double> paces;
};

TEST_F(PaceAccumulatorTest, PaceIsAvailableForTheTypesThatShowOne) {
    struct Case {
        uint32_t activity;
        bool indoor;
        bool available;
    };
    // Type 13 is listed twice because the place alone changes its answer: available outdoors, not
    // indoors.
    const Case cases[] = {{37, false, true}, {52, false, true}, {13, false, true}, {13, true, false}, {46, false, false}, {3000, false, false}};
    for (const auto& c : cases) {
        SRLSessionActivityPaceAccumulator a(SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(c.activity, c.indoor));
        EXPECT_EQ(a.isPaceAvailable(), c.available) << c.activity << (c.indoor ? " indoor" : "");
    }
    // Without an activity type there is nothing to show a pace for.
    EXPECT_FALSE(SRLSessionActivityPaceAccumulator().isPaceAvailable());
}

TEST_F(PaceAccumulatorTest, AValueExpiresToMinusOneAfterThirtySecondsAndTheNextOneRestoresIt) {
    make();
    start();
    // The activity decides the source, and just one of the two is made: a pedometer for 37, an
    // odometer for 13.
    EXPECT_TRUE(accumulator->pedometer());
    EXPECT_FALSE(accumulator->odometer());
    deliver(pace(0.35));
    EXPECT_EQ(paces, std::vector<double>{0.35});
    EXPECT_TRUE(accumulator->isExpirationTimerArmed());
    // 29 seconds stay just inside the limit and the next 2 go past it. The expiry then comes
    // through the usual callback, so a listener learns of it without a new value.
    runMainLoop(29s);
    EXPECT_EQ(accumulator->currentPace(), 0.35);
    runMainLoop(2s);
    EXPECT_EQ(paces, (std::vector<double>{0.35, -1}));
    EXPECT_FALSE(accumulator->isExpirationTimerArmed());
    runMainLoop(60s);
    EXPECT_EQ(paces.size(), 2u);  // it fires once

    deliver(pace(0.4));
    EXPECT_EQ(accumulator->currentPace(), 0.4);
    EXPECT_TRUE(accumulator->isExpirationTimerArmed());
    // One message for each of the two values, with the pace itself masked in the log.
    EXPECT_EQ(logCount("[WRKT] Pace accumulator received pedometer pace=<private> error=(null)"), 2u);
}

TEST_F(PaceAccumulatorTest, ValuesEveryFewSecondsNeverLetTheExpiryFire) {
    make();
    start();
    // Each value moves the expiry to 30 seconds after itself, and the next one comes after 20. The
    // ten rounds last 200 seconds, so an expiry counted from the first value alone would have
    // fired.
    for (int i = 0; i < 10; ++i) {
        deliver(pace(0.3 + i * 0.01));
        runMainLoop(20s);
    }
    EXPECT_EQ(paces.size(), 10u);
    // An expiry would have left a -1 in the list.
    for (double p : paces) EXPECT_GT(p, 0);
}

TEST_F(PaceAccumulatorTest, AnUpdateWithoutAValueChangesNothingAndDoesNotRearmTheExpiry) {
    make();
    start();
    deliver(pace(0.33));
    runMainLoop(20s);
    MotionFeedStep failed;
    // The step carries both a pace and an error, and the error wins: 0.5 is not taken over, and
    // the log shows the pace as (null).
    failed.pace = 0.5;
    failed.errorCode = 103;
    deliver(failed);
    EXPECT_EQ(accumulator->currentPace(), 0.33);
    EXPECT_EQ(logCount("[WRKT] Pace accumulator received pedometer pace=(null) error="), 1u);
    // Still the first value's expiry: 30 s after it, not after the failed update.
    runMainLoop(11s);
    // The time is now 31 seconds after the first value. Had the failed update armed the expiry
    // again, it would not be due until second 50 and the -1 would be absent.
    EXPECT_EQ(paces, (std::vector<double>{0.33, -1}));
}

TEST_F(PaceAccumulatorTest, SpeedComesFromTheOdometerWhichAloneReportsGpsOnTheMainQueue) {
    make(13);
    start();
    EXPECT_TRUE(accumulator->odometer());
    EXPECT_FALSE(accumulator->pedometer());
    // Carries a GPS state but no speed, which shows that availability is reported without a new
    // value.
    MotionFeedStep lost;
    lost.gpsAvailable = false;
    deliver(lost);
    deliver(speed(6.5));
    // The speed step says nothing about GPS and so adds no second report.
    EXPECT_EQ(gps->reports, std::vector<bool>{false});
    EXPECT_TRUE(gps->onMainThread);
    EXPECT_EQ(accumulator->currentPace(), 6.5);
    EXPECT_EQ(logCount("[WRKT] Odometer updated GPS availability: 0"), 1u);

    // Pace tracking has no odometer, so no availability news.
    accumulator->stopAccumulating();
    make(37);
    start();
    deliver(lost);
    // Still the single report from the odometer above, because the same recorder serves both
    // accumulators.
    EXPECT_EQ(gps->reports.size(), 1u);
}

TEST_F(PaceAccumulatorTest, AStopEndsTheMotionSourceAndTheExpirySoThePaceNeverChangesAgain) {
    for (uint32_t activity : {13u, 37u}) {
        paces.clear();
        make(activity);
        start();
        deliver(activity == 13 ? speed(7) : pace(0.3));
        ASSERT_EQ(paces.size(), 1u);
        accumulator->stopAccumulating();
        EXPECT_FALSE(accumulator->isExpirationTimerArmed());
        // Which source exists depends on the activity, so each is checked only when it is there.
        if (accumulator->odometer()) {
            EXPECT_FALSE(accumulator->odometer()->isUpdating());
        }
        if (accumulator->pedometer()) {
            EXPECT_FALSE(accumulator->pedometer()->isUpdating());
        }
        // Both kinds are sent whichever source was in use. The 40 seconds that follow go past the
        // 30-second limit, so an expiry left armed would add a -1.
        deliver(speed(8));
        deliver(pace(0.2));
        runMainLoop(40s);
        EXPECT_EQ(paces.size(), 1u) << activity;
        // A stop keeps the last value; it is neither cleared nor expired.
        EXPECT_EQ(accumulator->currentPace(), activity == 13 ? 7 : 0.3);
    }
}

TEST_F(PaceAccumulatorTest, AStopFromInsideTheHandlerLeavesNoExpiryArmed) {
    for (uint32_t activity : {13u, 37u}) {
        paces.clear();
        make(activity);
        accumulator->startAccumulatingWithUpdateHandler([this] {
            paces.push_back(accumulator->currentPace());
            // The stop comes in the middle of handling a value. If the expiry were armed after the
            // handler returned, with no regard to the stop, a timer would be left running on a
            // stopped accumulator.
            accumulator->stopAccumulating();
        });
        drain();
        deliver(activity == 13 ? speed(7) : pace(0.3));
        EXPECT_FALSE(accumulator->isExpirationTimerArmed()) << activity;
        runMainLoop(40s);
        EXPECT_EQ(paces, std::vector<double>{activity == 13 ? 7 : 0.3}) << activity;
    }
}

TEST_F(PaceAccumulatorTest, AValueOrGpsReportAlreadyOnItsWayWhenTheStopRunsChangesNothing) {
    make(13);
    start();
    deliver(speed(6));
    ASSERT_EQ(paces.size(), 1u);
    // The motion queue hands over; the main queue has not run it yet when the session stops.
    kestros::dispatch::Queue::main()->suspend();
    MotionFeedStep late;
    late.speed = 9;
    late.gpsAvailable = false;
    kestros::motion::SimulatedMotionFeed::shared().deliver(late);
    // The main queue is suspended, so this moves the step only as far as the main queue, where it
    // waits while the stop below runs.
    drain();
    accumulator->stopAccumulating();
    // The waiting work runs now, after the stop, and has to find out for itself that its result is
    // no longer wanted.
    kestros::dispatch::Queue::main()->resume();
    runMainLoop(40s);
    // The report is logged although the delegate hears nothing, which proves that it did arrive
    // and was then dropped.
    EXPECT_EQ(logCount("[WRKT] Odometer updated GPS availability: 0"), 1u);
    EXPECT_TRUE(gps->reports.empty());
    EXPECT_EQ(paces, std::vector<double>{6});
    EXPECT_EQ(accumulator->currentPace(), 6);
}

TEST_F(PaceAccumulatorTest, ARestartMakesANewMotionSource) {
    make();
    start();
    // Kept to compare with the pedometer made by the restart, and to see that the old one was
    // stopped.
    auto first = accumulator->pedometer();
    accumulator->restartAccumulating();
    drain();
    ASSERT_TRUE(accumulator->pedometer());
    EXPECT_NE(accumulator->pedometer(), first);
    EXPECT_FALSE(first->isUpdating());
    deliver(pace(0.31));
    // A single entry shows that the old and the new source do not both deliver the value.
    EXPECT_EQ(paces, std::vector<double>{0.31});
}

TEST_F(PaceAccumulatorTest, ADecodedAccumulatorReportsTheArchivedPaceAndDemonstrationDataIsArchived) {
    SRLRegisterAccumulatorArchivableClasses();
    SRLRegisterTypeArchivableClasses();
    const std::set<std::string> allowed = {SRLSessionActivityPaceAccumulator::kClassName, SRLSessionActivityType::kClassName};
    make();
    start();
    deliver(pace(0.42));
    // Archived while it is running. The copy keeps the pace but comes back idle and without a
    // pedometer, so it gets no new values until it is started.
    auto data = kestros::plist::archivedData(std::static_pointer_cast<const kestros::plist::Archivable>(accumulator));
    ASSERT_TRUE(data.ok());
    auto decoded = kestros::plist::unarchive<SRLSessionActivityPaceAccumulator>(*data, allowed);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ((*decoded)->currentPace(), 0.42);
    EXPECT_FALSE((*decoded)->pedometer());
    EXPECT_FALSE((*decoded)->isAccumulating());

    showFakeData();
    // The demonstration pace covers the 0.42 that was received.
    EXPECT_EQ(accumulator->currentPace(), 0.3);
    data = kestros::plist::archivedData(std::static_pointer_cast<const kestros::plist::Archivable>(accumulator));
    ASSERT_TRUE(data.ok());
    appDefaults().setBool(false, "showFakeData");
    // The switch has to be off before decoding. Otherwise the 0.3 could come from the switch and
    // would prove nothing about the archive.
    SRLSessionActivityFakeDataManager::resetCachedSwitchesForTesting();
    decoded = kestros::plist::unarchive<SRLSessionActivityPaceAccumulator>(*data, allowed);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ((*decoded)->currentPace(), 0.3);
}

}  // namespace
}  // namespace stridelo::accumulatortest
