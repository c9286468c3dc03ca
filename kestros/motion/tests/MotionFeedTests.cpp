// The pedometer and odometer over the motion feed on the manual clock: readings reach the
// sources that are updating, of the kind each measures, at their time; GPS availability reaches
// an updating odometer's delegate; a stopped source or a stopped timeline gets nothing more.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "kestros/motion/MotionFeed.h"
#include "kestros/motion/Odometer.h"
#include "kestros/motion/Pedometer.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace kestros::motion {
namespace {

// Both sources and the GPS delegate write to one log, so the tests check the order across them as
// well as the content.
class MotionFeedTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Read after the base set-up, so logged times count from the start of the test.
        start = time::absoluteTime();
    }
    void advanceSeconds(double s) { advance(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(s))); }
    double since() const { return time::absoluteTime() - start; }

    Pedometer::Handler pedometerLog() {
        // Data is dereferenced only when there is no error, because the feed passes nullopt for it
        // along with an error. A pace of -1 in the log means that none was given.
        return [this](const std::optional<PedometerData>& d, const std::optional<Error>& e) {
            if (e) {
                seen.push_back(fmt::format("pedometer error {} @{:g}", e->code(), since()));
            } else {
                seen.push_back(fmt::format("pace {:g} steps {} @{:g}", d->currentPace.value_or(-1), d->numberOfSteps, since()));
            }
        };
    }
    Odometer::Handler odometerLog() {
        return [this](const std::optional<OdometerData>& d, const std::optional<Error>& e) {
            if (e) {
                seen.push_back(fmt::format("odometer error {} @{:g}", e->code(), since()));
            } else {
                seen.push_back(fmt::format("speed {:g} @{:g}", d->speed.value_or(-1), since()));
            }
        };
    }

    struct GpsDelegate final : OdometerDelegate {
        explicit GpsDelegate(std::vector<std::string>& s) : seen(s) {}
        void odometerDidUpdateGpsAvailability(const std::shared_ptr<Odometer>&, bool available) override {
            seen.push_back(available ? "gps on" : "gps off");
        }
        std::vector<std::string>& seen;
    };

    double start = 0;
    std::vector<std::string> seen;
};

TEST_F(MotionFeedTest, TimelineReadingsReachTheSourceThatMeasuresThemAtTheirTime) {
    auto pedometer = Pedometer::create();
    auto odometer = Odometer::create();
    // The odometer holds its delegate weakly, so this local pointer is what keeps it alive.
    auto delegate = std::make_shared<GpsDelegate>(seen);
    pedometer->startPedometerUpdatesFromDate(start, pedometerLog());
    odometer->startOdometerUpdatesForActivity(kOdometerActivityCycling, odometerLog());
    odometer->setDelegate(delegate);
    EXPECT_EQ(odometer->activity(), kOdometerActivityCycling);

    MotionFeedStep pace{.at = 5, .pace = 0.3, .steps = 12};
    MotionFeedStep speed{.at = 10, .speed = 4.5};
    MotionFeedStep gpsOff{.at = 20, .gpsAvailable = false};
    MotionFeedStep failed{.at = 25, .errorCode = 103};
    MotionFeedStep both{.at = 30, .pace = 0.25, .speed = 4, .gpsAvailable = true};
    // Passed in reverse order of time, so the expected log also proves that the feed sorts the
    // steps.
    SimulatedMotionFeed::shared().playTimeline({both, failed, gpsOff, speed, pace}, start);
    // Runs the queued start of the timeline. The clock has not moved and the first step is due at
    // 5, so the log stays empty.
    drain();
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(SimulatedMotionFeed::shared().isPlaying());
    // A single advance has to fire the timer at each step's own time; otherwise the log would not
    // show @5 and @10.
    advanceSeconds(30);
    // Within one step pedometers come before odometers, and an odometer's reading before its GPS
    // change. The error at 25 reaches both kinds, and the step at 30 gives no step count, hence 0.
    EXPECT_EQ(seen, (std::vector<std::string>{"pace 0.3 steps 12 @5", "speed 4.5 @10", "gps off", "pedometer error 103 @25",
                                              "odometer error 103 @25", "pace 0.25 steps 0 @30", "speed 4 @30", "gps on"}));
    EXPECT_FALSE(SimulatedMotionFeed::shared().isPlaying());
}

TEST_F(MotionFeedTest, StoppedSourcesAndAStoppedTimelineGetNothingMore) {
    auto pedometer = Pedometer::create();
    auto odometer = Odometer::create();
    auto delegate = std::make_shared<GpsDelegate>(seen);
    pedometer->startPedometerUpdatesFromDate(start, pedometerLog());
    odometer->startOdometerUpdatesForActivity(kOdometerActivityCycling, odometerLog());
    odometer->setDelegate(delegate);
    SimulatedMotionFeed::shared().playTimeline(
        {{.at = 10, .pace = 0.3, .speed = 3}, {.at = 20, .pace = 0.4, .speed = 4, .gpsAvailable = false}, {.at = 30, .pace = 0.5}},
        start);
    advanceSeconds(10);
    // Stopped at 10, so the pace of 0.4 at 20 must be missing from the log while the speed at 20
    // is still there.
    pedometer->stopPedometerUpdates();
    EXPECT_FALSE(pedometer->isUpdating());
    advanceSeconds(10);
    odometer->stopOdometerUpdates();
    // Updating again before the timeline stops, so only the stopped timeline can explain why the
    // pace of 0.5 at 30 never arrives.
    pedometer->startPedometerUpdatesFromDate(start, pedometerLog());
    SimulatedMotionFeed::shared().stopTimeline();
    advanceSeconds(20);
    EXPECT_EQ(seen, (std::vector<std::string>{"pace 0.3 steps 0 @10", "speed 3 @10", "speed 4 @20", "gps off"}));
}

TEST_F(MotionFeedTest, StepsAlreadyDueAreDeliveredAtOnceAndSingleReadingsReachEverySource) {
    auto a = Pedometer::create();
    auto b = Pedometer::create();
    a->startPedometerUpdatesFromDate(start, pedometerLog());
    b->startPedometerUpdatesFromDate(start, pedometerLog());
    // The step at 10 is then 40 seconds overdue. It is delivered once to each pedometer and logged
    // at 50, the time of delivery.
    advanceSeconds(50);
    SimulatedMotionFeed::shared().playTimeline({{.at = 10, .pace = 0.2}}, start);
    drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"pace 0.2 steps 0 @50", "pace 0.2 steps 0 @50"}));
    seen.clear();
    // Drops the only strong reference, so the feed's weak one can no longer be locked and a single
    // entry is expected.
    b.reset();
    SimulatedMotionFeed::shared().deliver({.pace = 0.33});
    drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"pace 0.33 steps 0 @50"})) << "a released source is forgotten";
}

}  // namespace
}  // namespace kestros::motion
