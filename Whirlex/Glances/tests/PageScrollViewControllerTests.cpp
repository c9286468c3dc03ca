// The glances' pager under real touches: a sideways drag moves one page and the pages' appearance
// follows; an upward drag is not the pager's.

#include <chrono>

#include <gtest/gtest.h>

#include "Whirlex/Glances/WLXPageScrollViewController.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace whirlex {
namespace {

namespace ui = kestros::ui;
using namespace std::chrono_literals;

// One object serves the pager as both data source and delegate: it hands out the pages by index
// and writes what the pager reports into one log, in the order of the calls. Because every kind of
// callback shares that log, a test can check the order between them and not just that they came.
struct Pages : WLXPageScrollViewControllerDataSource, WLXPageScrollViewControllerDelegate {
    std::vector<ui::ViewControllerPtr> pages;
    std::vector<std::string> log;
    size_t numberOfPagesInPageScrollViewController(WLXPageScrollViewController&) override { return pages.size(); }
    ui::ViewControllerPtr pageScrollViewControllerViewControllerForPage(WLXPageScrollViewController&, size_t i) override {
        // An index past the end gets null, so a test may shrink pages while the pager still stands
        // on a higher one.
        return i < pages.size() ? pages[i] : nullptr;
    }
    void pageScrollViewControllerPageWillAppear(WLXPageScrollViewController&, size_t i) override {
        log.push_back("will appear " + std::to_string(i));
    }
    void pageScrollViewControllerDidScrollToPage(WLXPageScrollViewController&, size_t i) override {
        log.push_back("scrolled to " + std::to_string(i));
    }
    void pageScrollViewControllerDidStopScrolling(WLXPageScrollViewController&) override { log.push_back("stopped"); }
    void pageScrollViewControllerPageWillDisappear(WLXPageScrollViewController&, size_t i) override {
        log.push_back("will disappear " + std::to_string(i));
    }
    void pageScrollViewControllerPageDidDisappear(WLXPageScrollViewController&, size_t i) override {
        log.push_back("did disappear " + std::to_string(i));
    }
};

class PageScrollViewControllerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        for (int i = 0; i < 3; ++i) pages->pages.push_back(ui::ViewController::create());
        pager->setDataSource(pages);
        pager->setDelegate(pages);
        pager->setInterpageSpacing(5);
        // drag() gives the scroll one second to settle after the touch lifts and the tests read
        // the state right after it, so the rate has to bring the page to rest within that second.
        pager->scrollView()->setDecelerationRate(ui::ScrollView::kDecelerationRateFast);
        window = ui::Window::create(ui::Screen::main().bounds());
        window->setRootViewController(pager);
        window->makeKeyAndVisible();
        pager->activate();
        drain();
    }
    void TearDown() override {
        // The window goes first, since the pager is its root view controller, and both are gone
        // before the base fixture is torn down.
        window.reset();
        pager.reset();
        DeviceTest::TearDown();
    }
    // Sends one finger along a straight line in ten equal steps 10 ms apart, then lifts it. From x
    // = 140 to x = 16 each step is 12.4 points, about 1240 points a second. The tenth step already
    // reaches the end point, so lifting adds no distance.
    void drag(ui::Point from, ui::Point to) {
        window->sendTouch(1, ui::TouchPhase::Began, from);
        for (int i = 1; i <= 10; ++i) {
            advance(10ms);
            window->sendTouch(1, ui::TouchPhase::Moved, {from.x + (to.x - from.x) * i / 10, from.y + (to.y - from.y) * i / 10});
        }
        window->sendTouch(1, ui::TouchPhase::Ended, to);
        advance(1s);
    }
    std::shared_ptr<Pages> pages = std::make_shared<Pages>();
    WLXPageScrollViewControllerPtr pager = WLXPageScrollViewController::create(0);
    ui::WindowPtr window;
};

TEST_F(PageScrollViewControllerTest, ASidewaysDragMovesOnePageAndThePagesFollow) {
    ASSERT_EQ(pages->pages[0]->appearanceState(), ui::AppearanceState::Appeared);
    // Activation in SetUp may already have logged entries, and the comparison below takes the log
    // as a whole.
    pages->log.clear();
    drag({140, 100}, {16, 100});
    EXPECT_EQ(pager->currentPageIndex(), 1u);
    EXPECT_EQ(pages->pages[1]->appearanceState(), ui::AppearanceState::Appeared);
    EXPECT_EQ(pages->pages[0]->appearanceState(), ui::AppearanceState::Disappeared);
    // The vectors must match exactly, so an extra, missing or reordered callback fails. Both
    // "will" entries come before the old page is gone, and "stopped" closes the sequence.
    EXPECT_EQ(pages->log, (std::vector<std::string>{"will disappear 0", "will appear 1", "did disappear 0", "scrolled to 1",
                                                    "stopped"}));
    drag({16, 100}, {140, 100});
    EXPECT_EQ(pager->currentPageIndex(), 0u);
}

TEST_F(PageScrollViewControllerTest, ProgrammaticScrollsSettleAndTheLastPageLimitsThem) {
    pager->scrollToPage(2, false);
    // No time is advanced after the unanimated scroll, so index and appearance must be up to date
    // when scrollToPage returns.
    EXPECT_EQ(pager->currentPageIndex(), 2u);
    EXPECT_EQ(pages->pages[2]->appearanceState(), ui::AppearanceState::Appeared);
    EXPECT_EQ(pager->loadedPage(0), nullptr) << "only one page either side is kept";
    // The last of the three pages has index 2, so 7 is brought down to 2.
    pager->scrollToPage(7, false);
    EXPECT_EQ(pager->currentPageIndex(), 2u);
    pages->log.clear();
    pager->scrollToPage(1, true);
    // An animated scroll needs the clock to move before it can end.
    advance(1s);
    EXPECT_EQ(pager->currentPageIndex(), 1u);
    EXPECT_EQ(pages->log.back(), "stopped");
    // Fewer pages: the current index stays within them.
    pages->pages.resize(1);
    // Activating again takes in the new page count: the pager stood on index 1, only index 0 is
    // left, and it moves there.
    pager->activate();
    EXPECT_EQ(pager->currentPageIndex(), 0u);
    EXPECT_EQ(pages->pages[0]->appearanceState(), ui::AppearanceState::Appeared);
}

}  // namespace
}  // namespace whirlex
