// The on-screen workout clock's source: exact tenths with a made-up hundredths digit, ticks only
// while someone observes, weak observers, and the demonstration duration.

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <memory>
#include <set>
#include <vector>

#include "Stridelo/Session/SRLSessionElapsedTimeSource.h"
#include "Stridelo/Session/tests/AccumulatorsTestSupport.h"
#include "kestros/time/Clock.h"

namespace stridelo::accumulatortest {
namespace {

struct RecordingObserver : SRLSessionElapsedTimeSourceObserver {
    std::vector<double> durations;
    void elapsedTimeSourceUpdatedDuration(SRLSessionElapsedTimeSource&, double duration) override {
        durations.push_back(duration);
    }
};

class ElapsedTimeSourceTest : public AccumulatorTest {};

TEST_F(ElapsedTimeSourceTest, TenthsAreExactAndTheHundredthsDigitFollowsTheThirdOfTheTenth) {
    struct Case {
        double t;
        double tenths;
        std::set<int> hundredths;
    };
    const Case cases[] = {
        {12.345, 12.3, {3, 4, 5}},
        {12.300, 12.3, {0, 1, 2}},
        {12.333, 12.3, {0, 1, 2}},
        {12.336, 12.3, {3, 4, 5}},
        {12.375, 12.3, {6, 7, 8}},
        {12.399, 12.3, {6, 7, 8}},
        {0.0, 0.0, {0, 1, 2}},
        {5399.95, 5399.9, {3, 4, 5}},
        {5399.98, 5399.9, {6, 7, 8}},
        // Just below a tenth, where a single-precision t already reads as the next one.
        {1799.99999, 1799.9, {6, 7, 8}},
        {3599.0999999, 3599.0, {6, 7, 8}},
    };
    for (const auto& c : cases) {
        std::set<int> seen;
        for (int i = 0; i < 300; ++i) {
            const double shown = SRLSessionElapsedTimeSource::timeAdjustedFor30fpsDisplay(c.t);
            const double ms = std::round(shown * 1000);
            EXPECT_EQ(std::fmod(ms, 10.0), 0.0) << c.t;  // no thousandths
            const int hundredths = int(std::fmod(ms, 100.0) / 10);
            EXPECT_NEAR(std::floor(ms / 100) / 10, c.tenths, 1e-9) << c.t;
            seen.insert(hundredths);
        }
        EXPECT_EQ(seen, c.hundredths) << c.t;
    }
    // Beyond what whole milliseconds hold the value is shown as it is.
    EXPECT_EQ(SRLSessionElapsedTimeSource::timeAdjustedFor30fpsDisplay(5e6), 5e6);
    // So is a clock set back below the start, or no number at all.
    EXPECT_EQ(SRLSessionElapsedTimeSource::timeAdjustedFor30fpsDisplay(-0.5), -0.5);
    EXPECT_TRUE(std::isnan(SRLSessionElapsedTimeSource::timeAdjustedFor30fpsDisplay(std::nan(""))));
}

TEST_F(ElapsedTimeSourceTest, TheShownTimeNeverStepsBackAcrossATenth) {
    // The made-up hundredths stay within the third of the tenth, so (tenth, third) only goes up.
    int previous = -1;
    for (int i = 0; i <= 2000; ++i) {
        const double t = 1799.99 + i * 0.00001;
        const double ms = std::round(SRLSessionElapsedTimeSource::timeAdjustedFor30fpsDisplay(t) * 1000);
        const int step = int(std::floor(ms / 100)) * 3 + int(std::fmod(ms, 100.0) / 10) / 3;
        ASSERT_GE(step, previous) << std::setprecision(12) << t;
        previous = step;
    }
}

TEST_F(ElapsedTimeSourceTest, AnObserverAddedIsHandedTheLastDurationAndSoIsEveryOther) {
    auto source = std::make_shared<SRLSessionElapsedTimeSource>();
    auto first = std::make_shared<RecordingObserver>();
    auto second = std::make_shared<RecordingObserver>();
    source->addDurationObserver(first);
    EXPECT_EQ(first->durations, std::vector<double>{0.0});

    source->stopWithTotalDuration(75.5);
    EXPECT_EQ(first->durations.back(), 75.5);
    source->addDurationObserver(second);
    EXPECT_EQ(second->durations, std::vector<double>{75.5});
    EXPECT_EQ(first->durations, (std::vector<double>{0.0, 75.5, 75.5}));

    // While stopped a forced update repeats the total.
    source->forceUpdate();
    EXPECT_EQ(second->durations.back(), 75.5);
}

TEST_F(ElapsedTimeSourceTest, TicksOnlyWhileObservedAndNeverBeforeAStart) {
    auto source = std::make_shared<SRLSessionElapsedTimeSource>();
    auto observer = std::make_shared<RecordingObserver>();
    source->addDurationObserver(observer);
    runMainLoop(1s);
    EXPECT_EQ(observer->durations.size(), 1u);  // only the hand-over

    const double start = kestros::time::absoluteTime();
    source->startWithStartDate(start, 60.0);
    EXPECT_TRUE(source->isTicking());
    runMainLoop(1s);
    // About 30 ticks a second, each a tenth-exact value of 60 s plus the time run.
    EXPECT_GE(observer->durations.size(), 1u + 28u);
    EXPECT_LE(observer->durations.size(), 1u + 31u);
    EXPECT_NEAR(observer->durations.back(), 61.0, 0.1);
    for (size_t i = 2; i < observer->durations.size(); ++i) EXPECT_GE(observer->durations[i] + 0.1, observer->durations[i - 1]);

    source->removeDurationObserver(observer);
    EXPECT_FALSE(source->isTicking());
    const size_t before = observer->durations.size();
    runMainLoop(1s);
    EXPECT_EQ(observer->durations.size(), before);

    source->addDurationObserver(observer);
    EXPECT_TRUE(source->isTicking());
    runMainLoop(1s);
    EXPECT_NEAR(observer->durations.back(), 63.0, 0.1);

    source->stopWithTotalDuration(63.0);
    EXPECT_FALSE(source->isRunning());
    const size_t stopped = observer->durations.size();
    runMainLoop(1s);
    EXPECT_EQ(observer->durations.size(), stopped);
    EXPECT_EQ(observer->durations.back(), 63.0);
}

TEST_F(ElapsedTimeSourceTest, ObserversAreHeldWeakly) {
    auto source = std::make_shared<SRLSessionElapsedTimeSource>();
    auto kept = std::make_shared<RecordingObserver>();
    auto dropped = std::make_shared<RecordingObserver>();
    source->addDurationObserver(kept);
    source->addDurationObserver(dropped);
    std::weak_ptr<RecordingObserver> weakDropped = dropped;
    dropped.reset();
    EXPECT_TRUE(weakDropped.expired());
    source->startWithStartDate(kestros::time::absoluteTime(), 0);
    runMainLoop(200ms);
    EXPECT_GT(kept->durations.size(), 3u);
    // The last observer gone, the display callback pauses.
    kept.reset();
    source->forceUpdate();
    EXPECT_FALSE(source->isTicking());
}

TEST_F(ElapsedTimeSourceTest, DemonstrationDataShowsTheDemonstrationDurationOnEveryTick) {
    showFakeData();
    auto source = std::make_shared<SRLSessionElapsedTimeSource>();
    auto observer = std::make_shared<RecordingObserver>();
    source->addDurationObserver(observer);
    source->startWithStartDate(kestros::time::absoluteTime(), 10);
    runMainLoop(500ms);
    ASSERT_GT(observer->durations.size(), 5u);
    for (size_t i = 1; i < observer->durations.size(); ++i) EXPECT_EQ(observer->durations[i], 61.5);
}

}  // namespace
}  // namespace stridelo::accumulatortest
