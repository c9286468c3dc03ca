// The scroll view's scripted scroll test: how far and how often it scrolls, its reports, and
// content that cannot scroll.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/ScrollViewTesting.h"

namespace {

using namespace kestros;
using namespace kestros::ui;

// Collects what the scroll test reports through reporter() and steps simulated time until the
// finished report arrives. The reporter's callbacks hold this fixture, so it must outlive the
// scroll test.
class ScrollViewTestingTest : public kestros::testing::DeviceTest {
protected:
    // Runs frames until the test finished (or a bound of simulated seconds).
    void runUntilFinished(double seconds = 30) {
        // A step of 17 ms is slightly longer than a sixtieth of a second; 30 seconds make 1800
        // steps. The bound ends the loop when no report ever comes.
        for (int i = 0; i < int(seconds * 60) && !finished; ++i) advance(std::chrono::milliseconds(17));
    }
    ScrollTestReporter reporter() {
        return {[this](const std::string& n) { reports.push_back("started " + n); },
                [this](const std::string& n, const plist::Value& r) {
                    reports.push_back("finished " + n);
                    results = r;
                    finished = true;
                }};
    }
    std::vector<std::string> reports;
    plist::Value results;
    // Set last in the finished callback, after the results are stored, and used to end the loops.
    bool finished = false;
};

TEST_F(ScrollViewTestingTest, ScrollsToTheEndAndBackEachIterationThenRestsWhereItWas) {
    struct Case {
        const char* name;
        Size content;
        int iterations;
        double delta;
        int64_t frames;  // forward and back, rounded up, per iteration
        bool vertical;
    };
    // Frames are the distance over the delta, rounded up, both ways: 300 - 100 = 200 points by 10
    // is 20 each way. The bad delta of 0 falls back to 10 and no iterations to 1. An uneven 125
    // points takes 13 frames, and with nothing to scroll each way still costs one.
    const Case cases[] = {
        {"list", {100, 300}, 2, 10, 2 * (20 + 20), true},
        {"defaults for a bad delta and no iterations", {100, 300}, 0, 0, 20 + 20, true},
        {"uneven end", {100, 225}, 1, 10, 2 * 13, true},
        {"horizontal pages", {400, 100}, 1, 50, 2 * 6, false},
        {"nothing to scroll", {100, 100}, 3, 10, 3 * 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by all cases, so the last one's reports and flag must go first.
        reports.clear();
        finished = false;
        auto scroll = ScrollView::create(Rect{0, 0, 100, 100});
        scroll->setContentSize(c.content);
        scroll->setContentOffset(Point{0, 0});
        double furthest = 0;
        performScrollTest(scroll, "listScroll", c.iterations, c.delta, reporter());
        // The start is reported during the call itself, before any frame has run.
        EXPECT_EQ(reports, std::vector<std::string>{"started listScroll"});
        for (int i = 0; i < 60 * 30 && !finished; ++i) {
            advance(std::chrono::milliseconds(17));
            furthest = std::max(furthest, c.vertical ? scroll->contentOffset().y : scroll->contentOffset().x);
        }
        ASSERT_TRUE(finished);
        EXPECT_EQ(reports, (std::vector<std::string>{"started listScroll", "finished listScroll"}));
        EXPECT_EQ(results.getInt("frames"), c.frames);
        EXPECT_EQ(results.getInt("iterations"), std::max(1, c.iterations));
        // The furthest offset equals the end exactly: for 225 points of content the last step
        // stops at 125, not 130.
        EXPECT_DOUBLE_EQ(furthest, c.vertical ? c.content.height - 100 : c.content.width - 100);
        EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
    }
}

TEST_F(ScrollViewTestingTest, AScrollViewThatGoesAwayEndsTheTestWithoutAReport) {
    auto scroll = ScrollView::create(Rect{0, 0, 100, 100});
    scroll->setContentSize({100, 1000});
    performScrollTest(scroll, "gone", 5, 10, reporter());
    advance(std::chrono::milliseconds(100));
    // Drops the test's own reference about 6 frames into a run of 900, 90 each way five times. The
    // running scroll test must not keep the view alive.
    scroll.reset();
    runUntilFinished(5);
    EXPECT_FALSE(finished);
    EXPECT_EQ(reports, std::vector<std::string>{"started gone"});
}

TEST_F(ScrollViewTestingTest, ATestCutShortReportsTheIterationsItFinished) {
    // One way takes more frames than a test may draw.
    auto scroll = ScrollView::create(Rect{0, 0, 100, 100});
    // At 10 points a frame, one way alone needs 1000 frames more than the limit.
    scroll->setContentSize({100, 100 + 10.0 * (kMaxScrollTestFrames + 1000)});
    performScrollTest(scroll, "endless", 3, 10, reporter());
    // The time the limit takes at 60 frames a second, plus a minute to spare.
    advance(std::chrono::seconds(kMaxScrollTestFrames / 60 + 60));
    ASSERT_TRUE(finished);
    EXPECT_EQ(results.getInt("frames"), kMaxScrollTestFrames);
    // Not even the first way was completed, so no iteration counts, yet the offset is still put
    // back to the start.
    EXPECT_EQ(results.getInt("iterations"), 0);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
}

}  // namespace
