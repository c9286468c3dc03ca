// The toolkit's frames (scroll motion, animation ends, gesture timers) are main-queue blocks on
// the clock; the main run loop drains the main queue in the common modes, so they go on while
// the loop runs in the tracking mode, where a display link added to the default mode alone
// pauses.

#include <gtest/gtest.h>

#include "kestros/runloop/DisplayLink.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/ScrollView.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

class CountingDelegate : public ScrollViewDelegate {
public:
    void scrollViewDidScroll(ScrollView&) override { ++scrolls; }
    int scrolls = 0;
};

class DisplayLinkTest : public testing::DeviceTest {};

TEST_F(DisplayLinkTest, TrackingModeKeepsScrollFramesAndCommonLinksWhileDefaultLinksPause) {
    auto window = Window::create();
    window->makeKeyAndVisible();
    auto scroll = ScrollView::create({0, 0, 156, 195});
    scroll->setContentSize({156, 2000});
    auto delegate = std::make_shared<CountingDelegate>();
    scroll->setDelegate(delegate);
    window->addSubview(scroll);
    auto loop = runloop::RunLoop::main();
    int defaultFrames = 0, commonFrames = 0;
    auto defaultLink = runloop::DisplayLink::create([&](runloop::DisplayLink&) { ++defaultFrames; });
    defaultLink->addToRunLoop(loop, runloop::kDefaultMode);
    auto commonLink = runloop::DisplayLink::create([&](runloop::DisplayLink&) { ++commonFrames; });
    commonLink->addToRunLoop(loop);

    scroll->setContentOffset({0, 300}, true);  // 0.3 s of eased frames
    loop->runInMode(runloop::kTrackingMode, 90ms);  // frames at 16.7, 33.3, ... 83.3 ms
    EXPECT_EQ(defaultFrames, 0);
    EXPECT_EQ(commonFrames, 5);
    // Main-queue blocks due at a frame run on the loop's next pass, which under the manual clock
    // may be the next wake-up: the last frame of the run can come one frame late.
    EXPECT_GE(delegate->scrolls, 4);
    EXPECT_LE(delegate->scrolls, 5);
    EXPECT_GT(scroll->contentOffset().y, 0);

    // Back in the default mode its link delivers the overdue frame at once, then 100 ms ...
    // 333.3 ms on the grid.
    loop->runInMode(runloop::kDefaultMode, 250ms);
    EXPECT_EQ(defaultFrames, 1 + 15);
    EXPECT_EQ(commonFrames, 5 + 15);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 300}));
    defaultLink->invalidate();
    commonLink->invalidate();
}

}  // namespace
}  // namespace kestros::ui
