// The paging transition controller: lazy page views, the visible range, the transition
// percentages, the dominant page, committing a page, right-to-left mirroring and a page size that
// is still zero.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Stridelo/Setup/SRLPagingTransitionController.h"
#include "Stridelo/Setup/SRLPagingTransitionPageControl.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Window.h"

namespace stridelo {
namespace {

using namespace std::chrono_literals;
using kestros::ui::Rect;
using kestros::ui::ScrollView;
using kestros::ui::Size;
using kestros::ui::View;
using kestros::ui::ViewPtr;

// The percentage is how much of the page is in view, and out tells whether it is leaving. The same
// offset can therefore give a page either value of out, depending on the direction of the scroll.
struct Percent {
    float percent;
    bool out;
};

// A page view that animates: records what it is told.
class AnimatedPage : public View, public SRLPagingTransitionAnimationView {
public:
    explicit AnimatedPage(const Rect& r) : View(r) {}
    void pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(SRLPagingTransitionController&,
                                                                                  float percent, bool out) override {
        percents.push_back({percent, out});
    }
    void pagingTransitionControllerDidFinishTransition(SRLPagingTransitionController&) override { ++finished; }
    // Counts changes of superview, which lets a test tell a view that stayed in place from one
    // that was removed and added again.
    void didMoveToSuperview() override { ++moves; }
    std::vector<Percent> percents;
    int finished = 0;
    int moves = 0;
};

// Hands out prepared page views and logs the calls it receives, with views turned into page
// indexes so that expectations can be written as plain numbers.
class Pages : public SRLPagingTransitionDelegate {
public:
    explicit Pages(int n, bool plainPageOne = false) {
        for (int i = 0; i < n; ++i) {
            if (plainPageOne && i == 1) {
                views.push_back(View::create());
            } else {
                // Views start with an empty frame, so any other frame seen later was set by the
                // controller.
                views.push_back(kestros::ui::makeView<AnimatedPage>(Rect{}));
            }
        }
    }
    ViewPtr pagingTransitionControllerViewForPage(SRLPagingTransitionController&, int32_t page) override {
        // The request is logged before the range check. A page outside the count gets a null view,
        // but the request still shows up in asked, which is what the out-of-range tests rely on.
        asked.push_back(page);
        if (page < 0 || page >= static_cast<int32_t>(views.size())) return nullptr;
        return views[static_cast<size_t>(page)];
    }
    void pagingTransitionControllerWillDisplayPageView(SRLPagingTransitionController&, const ViewPtr& v) override {
        displayed.push_back(indexOf(v));
    }
    void pagingTransitionControllerDidTransitionToPage(SRLPagingTransitionController&, int32_t page) override {
        transitions.push_back(page);
    }
    void pagingTransitionControllerDidFinishTransitionFromView(SRLPagingTransitionController&, const ViewPtr& from,
                                                               const ViewPtr& to, int32_t page, bool animated) override {
        finishes.push_back({indexOf(from), indexOf(to), page, animated});
    }
    void pagingTransitionControllerDidScroll(SRLPagingTransitionController&) override { ++scrolls; }

    // Gives -1 for a view that is not one of the pages, including null. A first transition, which
    // has no page to come from, is thus recorded with from = -1.
    int indexOf(const ViewPtr& v) const {
        for (size_t i = 0; i < views.size(); ++i) {
            if (views[i] == v) return static_cast<int>(i);
        }
        return -1;
    }
    // The cast is unchecked, so this must not be called for page 1 when the pages were made with
    // plainPageOne: that view is not an AnimatedPage.
    AnimatedPage& page(int i) { return static_cast<AnimatedPage&>(*views[static_cast<size_t>(i)]); }
    // Leaves scrolls and the views' moves counters alone. Tests that look at those save the
    // earlier value and compare against it.
    void clear() {
        asked.clear();
        displayed.clear();
        transitions.clear();
        finishes.clear();
        for (size_t i = 0; i < views.size(); ++i) {
            // A plain page view has no counters to reset and is skipped here.
            if (auto* a = dynamic_cast<AnimatedPage*>(views[i].get())) {
                a->percents.clear();
                a->finished = 0;
            }
        }
    }

    struct Finish {
        int from, to, page;
        bool animated;
        bool operator==(const Finish&) const = default;
    };
    std::vector<ViewPtr> views;
    std::vector<int32_t> asked;
    std::vector<int> displayed;
    std::vector<int32_t> transitions;
    std::vector<Finish> finishes;
    int scrolls = 0;
};

class Dots : public SRLPagingTransitionPageControl {
public:
    int32_t numberOfPages() const override { return n; }
    void setNumberOfPages(int32_t v) override { n = v; }
    int32_t currentPage() const override { return current; }
    void setCurrentPage(int32_t v) override { current = v; }
    // Both start at -1, a value no real page or count has, so a test can see that attaching the
    // control really filled them in.
    int32_t n = -1, current = -1;
};

class PagingTest : public kestros::testing::DeviceTest {
protected:
    // One page is 100 points wide, the same as the scroll view, so an offset reads directly as a
    // percentage of a page: 50 is halfway between pages 0 and 1.
    void make(int n, int start = 0, bool rtl = false, Size pageSize = {100, 200}, bool plainPageOne = false) {
        scroll = ScrollView::create({0, 0, 100, 200});
        pages = std::make_shared<Pages>(n, plainPageOne);
        // As the screens do it: created before the first layout with a zero page size, the
        // real size set at layout (the direction is fixed by then).
        controller = SRLPagingTransitionController::initWithScrollView(scroll, {0, 0}, n, start, pages);
        controller->setLayoutRightToLeft(rtl);
        // Creation and the arrival of the real size both lay out the page and report a settled
        // transition. Tests that count calls therefore start with pages->clear().
        controller->setPageSize(pageSize);
    }
    void scrollTo(double x) { scroll->setContentOffset({x, scroll->contentOffset().y}); }

    std::shared_ptr<ScrollView> scroll;
    std::shared_ptr<Pages> pages;
    std::shared_ptr<SRLPagingTransitionController> controller;
};

TEST_F(PagingTest, CreationLaysOutTheStartingPageAndReportsASettledTransition) {
    scroll = ScrollView::create({0, 0, 100, 200});
    pages = std::make_shared<Pages>(3);
    // Created with the real page size instead of through make(), so that the single finish checked
    // below comes from creation alone.
    controller = SRLPagingTransitionController::initWithScrollView(scroll, {100, 200}, 3, 1, pages);

    EXPECT_TRUE(scroll->isPagingEnabled());
    EXPECT_TRUE(scroll->clipsToBounds());
    // Three pages of 100 points give a width of 300, and starting page 1 rests at 1 * 100 = 100.
    EXPECT_EQ(scroll->contentSize(), (Size{300, 200}));
    EXPECT_EQ(scroll->contentOffset().x, 100);
    ASSERT_EQ(pages->page(1).superview(), scroll);
    EXPECT_EQ(pages->views[1]->frame(), (Rect{100, 0, 100, 200}));
    EXPECT_EQ(controller->currentPageView(), pages->views[1]);
    ASSERT_EQ(pages->finishes.size(), 1u);
    // There was no earlier view, so from is -1; the starting page settles without animation.
    EXPECT_EQ(pages->finishes[0], (Pages::Finish{-1, 1, 1, false}));
    EXPECT_TRUE(pages->transitions.empty()) << "the starting page is not a dominant-page change";
    EXPECT_EQ(controller->dominantPage(), 1);
    EXPECT_EQ(controller->currentPage(), 1);
    // A range holds the first page and a count: {1, 1} is page 1 alone, while {0, 2} is pages 0
    // and 1.
    EXPECT_EQ(controller->lastVisibleRange(), (SRLPageRange{1, 1}));
    // Only the starting page was ever asked for.
    for (int32_t p : pages->asked) EXPECT_EQ(p, 1);
}

TEST_F(PagingTest, HalfwayBetweenTwoPagesBothAreVisibleAtFiftyPercent) {
    make(3);
    pages->clear();
    scrollTo(50);

    EXPECT_EQ(controller->lastVisibleRange(), (SRLPageRange{0, 2}));
    // One scroll must send one update to each visible page, not several.
    ASSERT_EQ(pages->page(0).percents.size(), 1u);
    EXPECT_FLOAT_EQ(pages->page(0).percents[0].percent, 50);
    EXPECT_TRUE(pages->page(0).percents[0].out);
    ASSERT_EQ(pages->page(1).percents.size(), 1u);
    EXPECT_FLOAT_EQ(pages->page(1).percents[0].percent, 50);
    EXPECT_FALSE(pages->page(1).percents[0].out);
    EXPECT_TRUE(pages->page(2).percents.empty());
    // Page 1 came into view: laid out at its frame and announced.
    EXPECT_EQ(pages->page(1).superview(), scroll);
    EXPECT_EQ(pages->views[1]->frame(), (Rect{100, 0, 100, 200}));
    EXPECT_EQ(pages->displayed, (std::vector<int>{1}));

    // Back towards page 0: page 0 comes in, page 1 goes out.
    pages->clear();
    scrollTo(30);
    // At offset 30, 70 points of page 0 and 30 of page 1 are in view. The offset came down from
    // 50, so the roles are swapped: page 0 now comes in and page 1 goes out.
    EXPECT_FLOAT_EQ(pages->page(0).percents.at(0).percent, 70);
    EXPECT_FALSE(pages->page(0).percents.at(0).out);
    EXPECT_FLOAT_EQ(pages->page(1).percents.at(0).percent, 30);
    EXPECT_TRUE(pages->page(1).percents.at(0).out);
}

TEST_F(PagingTest, PercentagesPastTheEnds) {
    struct Case {
        double x;
        SRLPageRange range;
        std::map<int, float> percents;
    };
    const Case cases[] = {
        {-20, {0, 2}, {{0, 100.0f}, {1, -20.0f}}},  // dragging left of page 0
        {220, {2, 1}, {{2, 100.0f}}},               // dragging past the last page
        {200, {2, 1}, {{2, 100.0f}}},
        {100, {1, 1}, {{1, 100.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        make(3);
        // The first scroll goes to an offset other than the target, because a repeated scroll at
        // the same offset sends no updates and the case would record nothing.
        scrollTo(c.x == 100 ? 60 : 10);
        pages->clear();
        scrollTo(c.x);
        EXPECT_EQ(controller->lastVisibleRange(), c.range);
        // A page missing from the map must receive no update at all, so an unexpected extra call
        // fails as surely as a wrong value.
        for (int i = 0; i < 3; ++i) {
            auto it = c.percents.find(i);
            if (it == c.percents.end()) {
                EXPECT_TRUE(pages->page(i).percents.empty()) << i;
            } else {
                ASSERT_EQ(pages->page(i).percents.size(), 1u) << i;
                EXPECT_FLOAT_EQ(pages->page(i).percents[0].percent, it->second) << i;
            }
        }
    }
}

TEST_F(PagingTest, DominantPageSwitchesAtHalfAPage) {
    make(3);
    // The nearest page dominates, and an exact half goes to the higher page: 49.9 stays on 0 and
    // 50 moves to 1, just as 149.9 stays on 1 and 150 moves to 2.
    scrollTo(49.9);
    EXPECT_EQ(controller->dominantPage(), 0);
    EXPECT_TRUE(pages->transitions.empty());
    scrollTo(50);
    EXPECT_EQ(controller->dominantPage(), 1);
    EXPECT_EQ(pages->transitions, (std::vector<int32_t>{1}));
    // The committed page follows only when the motion ends.
    EXPECT_EQ(controller->currentPage(), 0);
    scrollTo(149.9);
    EXPECT_EQ(controller->dominantPage(), 1);
    scrollTo(150);
    EXPECT_EQ(controller->dominantPage(), 2);
    EXPECT_EQ(pages->transitions, (std::vector<int32_t>{1, 2}));
}

TEST_F(PagingTest, ARepeatedScrollAtTheSameOffsetDoesNothing) {
    make(3);
    scrollTo(50);
    pages->clear();
    // Saved here because clear() does not reset this counter.
    const int scrollsBefore = pages->scrolls;
    // The handler is called directly with the offset unchanged. The delegate still gets its scroll
    // call, but page updates are skipped.
    controller->scrollViewDidScroll(*scroll);
    EXPECT_EQ(pages->scrolls, scrollsBefore + 1);  // the owner still hears of the scroll
    EXPECT_TRUE(pages->asked.empty());
    EXPECT_TRUE(pages->displayed.empty());
    EXPECT_TRUE(pages->page(0).percents.empty());
    EXPECT_TRUE(pages->page(1).percents.empty());
    EXPECT_TRUE(pages->transitions.empty());
}

TEST_F(PagingTest, APageThatLeavesTheViewFinishesItsTransitionAndIsLaidOutAgain) {
    make(3);
    scrollTo(50);   // 0 and 1
    scrollTo(150);  // 1 and 2: page 0 left
    EXPECT_EQ(controller->lastVisibleRange(), (SRLPageRange{1, 2}));
    // Nothing was cleared since creation, so a total of 1 also shows that settling on page 0 at
    // the start did not send this view a finish.
    EXPECT_EQ(pages->page(0).finished, 1);
    EXPECT_EQ(pages->page(2).superview(), scroll);
    EXPECT_EQ(pages->views[2]->frame(), (Rect{200, 0, 100, 200}));
    // The page that left is laid out at its resting frame once more.
    EXPECT_EQ(pages->views[0]->frame(), (Rect{0, 0, 100, 200}));
}

TEST_F(PagingTest, EndOfDecelerationCommitsThePage) {
    make(3);
    auto dots = std::make_shared<Dots>();
    // Attaching the control fills in its count and page at once, without waiting for a scroll.
    controller->setPageControl(dots);
    EXPECT_EQ(dots->n, 3);
    EXPECT_EQ(dots->current, 0);
    scrollTo(60);
    EXPECT_EQ(dots->current, 1) << "the dots follow the dominant page";
    scrollTo(100);
    pages->clear();
    // The end of the motion is reported by hand. This is what moves currentPage from 0 to 1; the
    // scrolls before it changed just the dominant page.
    controller->scrollViewDidEndDecelerating(*scroll);
    EXPECT_EQ(controller->currentPage(), 1);
    EXPECT_EQ(controller->currentPageView(), pages->views[1]);
    ASSERT_EQ(pages->finishes.size(), 1u);
    EXPECT_EQ(pages->finishes[0], (Pages::Finish{0, 1, 1, true}));
    EXPECT_EQ(pages->page(1).finished, 1);
    EXPECT_EQ(dots->current, 1);

    // Coming to rest on the committed page again reports no new transition.
    pages->clear();
    controller->scrollViewDidEndDecelerating(*scroll);
    EXPECT_TRUE(pages->finishes.empty());
    // clear() set this counter to 0, so the view is told of the finish once more, although the
    // delegate hears of no new transition.
    EXPECT_EQ(pages->page(1).finished, 1);
}

// A new dominant page reaches the delegate first, then the dots.
TEST_F(PagingTest, TheDelegateHearsOfTheDominantPageBeforeTheDots) {
    // At the moment the dots are told of a page, notes whether the delegate's latest transition is
    // already that page.
    class OrderedDots : public Dots {
    public:
        explicit OrderedDots(const Pages& pages) : pages_(pages) {}
        void setCurrentPage(int32_t v) override {
            Dots::setCurrentPage(v);
            delegateKnew.push_back(!pages_.transitions.empty() && pages_.transitions.back() == v);
        }
        std::vector<bool> delegateKnew;

    private:
        // A plain reference: the Pages object must outlive the dots, so make() must not be called
        // again while they are in use.
        const Pages& pages_;
    };
    make(3);
    auto dots = std::make_shared<OrderedDots>(*pages);
    controller->setPageControl(dots);
    // Attaching the dots already sent them the starting page, for which there was no transition.
    // That entry would be false and is dropped.
    dots->delegateKnew.clear();
    scrollTo(60);
    scrollTo(160);
    EXPECT_EQ(dots->delegateKnew, (std::vector<bool>{true, true}));
}

// Far past either end, right to left: the dominant page would fall outside the pages and is
// ignored.
TEST_F(PagingTest, RightToLeftDominantPagesOutsideTheCountAreIgnored) {
    make(3, 0, /*rtl=*/true);
    // Right to left, three pages are mirrored as 2 minus the slot. Offset 390 is nearest to slot
    // 4, which would be page 2 - 4 = -2.
    for (double x : {-150.0, -60.0, 260.0, 390.0}) scrollTo(x);
    // Without at least one reported change the loop below would pass without checking anything.
    ASSERT_FALSE(pages->transitions.empty());
    for (int32_t p : pages->transitions) {
        EXPECT_GE(p, 0);
        EXPECT_LT(p, 3);
    }
    EXPECT_GE(controller->dominantPage(), 0);
    EXPECT_LT(controller->dominantPage(), 3);
}

TEST_F(PagingTest, AnimatedPageChangeScrollsAndReportsWithoutCommitting) {
    make(3);
    pages->clear();
    controller->setCurrentPage(2, true);
    // Nothing is reported while the animation is still to run; the finish arrives once the clock
    // has moved on.
    EXPECT_TRUE(pages->finishes.empty());
    advance(500ms);
    EXPECT_EQ(scroll->contentOffset().x, 200);
    EXPECT_EQ(controller->dominantPage(), 2);
    ASSERT_FALSE(pages->finishes.empty());
    EXPECT_EQ(pages->finishes.back(), (Pages::Finish{0, 2, 2, true}));
    EXPECT_EQ(controller->currentPageView(), pages->views[2]);
    EXPECT_EQ(controller->currentPage(), 0) << "the end of a scrolling animation does not commit";
}

// A scroll view wider than a page: the last page's frame (as wide as the scroll view) reaches
// past the content, and the scroll stops at the content's end.
TEST_F(PagingTest, AnAnimatedPageChangeStopsAtTheEndOfTheContent) {
    make(3);
    // The page size stays 100 while the scroll view becomes 150 wide. Page 2 would start at 200,
    // but the largest offset is 300 - 150 = 150.
    scroll->setFrame({0, 0, 150, 200});
    ASSERT_EQ(scroll->contentSize().width, 300);
    controller->setCurrentPage(2, true);
    advance(500ms);
    EXPECT_EQ(scroll->contentOffset().x, 150);
}

TEST_F(PagingTest, NonAnimatedChangeToTheShownPageKeepsTheViewInPlace) {
    make(3, 1);
    // Saved because clear() does not reset the moves counter.
    const int moves = pages->page(1).moves;
    pages->clear();
    controller->setCurrentPage(1, false);
    EXPECT_EQ(pages->page(1).moves, moves) << "not removed and re-added";
    EXPECT_EQ(pages->page(1).superview(), scroll);
    ASSERT_EQ(pages->finishes.size(), 1u);
    // A change to the page already shown still reports a finish, from page 1 to itself, even
    // though the view does not move.
    EXPECT_EQ(pages->finishes[0], (Pages::Finish{1, 1, 1, false}));

    // Another page replaces the shown one in the scroll view.
    pages->clear();
    // Without animation everything is settled by the time the call returns: offset, dominant page,
    // visible range and the committed page. An animated change leaves the committed page alone.
    controller->setCurrentPage(2, false);
    EXPECT_EQ(pages->page(2).superview(), scroll);
    EXPECT_EQ(controller->currentPageView(), pages->views[2]);
    EXPECT_EQ(scroll->contentOffset().x, 200);
    EXPECT_EQ(controller->currentPage(), 2);
    EXPECT_EQ(controller->dominantPage(), 2);
    EXPECT_EQ(controller->lastVisibleRange(), (SRLPageRange{2, 1}));
    ASSERT_FALSE(pages->finishes.empty());
    EXPECT_EQ(pages->finishes.back(), (Pages::Finish{1, 2, 2, false}));
}

TEST_F(PagingTest, APlainPageViewIsLaidOutButNeverSentTheAnimationCalls) {
    make(3, 0, false, {100, 200}, /*plainPageOne=*/true);
    // The two offsets bring page 1 into view and then start it on its way out, so it passes
    // through the points where an animating page would receive updates.
    scrollTo(50);
    scrollTo(150);
    controller->scrollViewDidEndDecelerating(*scroll);
    EXPECT_EQ(pages->views[1]->superview(), scroll);
    EXPECT_EQ(pages->views[1]->frame(), (Rect{100, 0, 100, 200}));
    // The animating neighbours still hear of it.
    EXPECT_FALSE(pages->page(0).percents.empty());
    EXPECT_FALSE(pages->page(2).percents.empty());
}

TEST_F(PagingTest, RightToLeftMirrorsThePages) {
    make(3, 0, /*rtl=*/true);
    // Page p sits in slot 2 - p, so page 0 starts at x = 200 and page 2 at x = 0.
    EXPECT_EQ(controller->pageForOffset(0), 2);
    EXPECT_EQ(controller->pageForOffset(200), 0);
    EXPECT_EQ(controller->preferredContentFrameForPage(0).origin.x, 200);
    EXPECT_EQ(pages->views[0]->frame(), (Rect{200, 0, 100, 200}));
    EXPECT_EQ(scroll->contentOffset().x, 200) << "page 0 rests at the right end";

    // Towards page 1 (leftwards in the content): pages 0 and 1 are visible.
    pages->clear();
    // Offset 150 is exactly between slots 1 and 2, and the higher slot wins as it does left to
    // right. Here the higher slot is page 0, so the half goes to the lower page number.
    scrollTo(150);
    EXPECT_EQ(controller->dominantPage(), 0) << "at exactly half a page page 0 still dominates";
    pages->clear();
    scrollTo(140);
    EXPECT_EQ(controller->lastVisibleRange(), (SRLPageRange{0, 2}));
    // Page 0 rests at 200 and is 60 points away, leaving 40 percent in view. Page 1 rests at 100
    // and is 40 points away, so 60 percent is in view.
    EXPECT_FLOAT_EQ(pages->page(0).percents.at(0).percent, 40);
    EXPECT_TRUE(pages->page(0).percents.at(0).out);
    EXPECT_FLOAT_EQ(pages->page(1).percents.at(0).percent, 60);
    EXPECT_FALSE(pages->page(1).percents.at(0).out);
    EXPECT_EQ(pages->views[1]->frame(), (Rect{100, 0, 100, 200}));
    EXPECT_EQ(controller->dominantPage(), 1);
}

TEST_F(PagingTest, RightToLeftDragPastPageZeroAsksForNoPageBeforeIt) {
    make(3, 0, /*rtl=*/true);
    pages->clear();
    scrollTo(220);
    // Going 20 points past page 0 makes the range start at -1, a page that does not exist. The
    // range may hold such a page, but the delegate must not be asked for it.
    EXPECT_EQ(controller->lastVisibleRange(), (SRLPageRange{-1, 2}));
    for (int32_t p : pages->asked) {
        EXPECT_GE(p, 0);
        EXPECT_LT(p, 3);
    }
    EXPECT_FLOAT_EQ(pages->page(0).percents.at(0).percent, 100);
    EXPECT_EQ(controller->dominantPage(), 0);
}

TEST_F(PagingTest, PagesOutsideTheCountAreNeverPrepared) {
    make(3);
    pages->clear();
    for (double x : {-150.0, -60.0, 260.0, 390.0}) scrollTo(x);
    // A change to a page outside the count is ignored with or without animation, so the committed
    // page is still 0 at the end.
    controller->setCurrentPage(5, false);
    controller->setCurrentPage(-1, true);
    for (int32_t p : pages->asked) {
        EXPECT_GE(p, 0);
        EXPECT_LT(p, 3);
    }
    EXPECT_EQ(controller->currentPage(), 0);
}

TEST_F(PagingTest, AZeroPageSizeIsGuarded) {
    // Before the owner's first layout the page size is zero.
    scroll = ScrollView::create({0, 0, 0, 0});
    pages = std::make_shared<Pages>(3);
    controller = SRLPagingTransitionController::initWithScrollView(scroll, {0, 0}, 3, 1, pages);
    EXPECT_EQ(pages->finishes.size(), 1u);
    // With a zero width there is nothing to divide the offset by, and the answer is page 0.
    EXPECT_EQ(controller->pageForOffset(35), 0);
    controller->setLayoutRightToLeft(true);
    EXPECT_EQ(controller->pageForOffset(35), 0) << "the first page, not the rightmost slot";
    controller->setLayoutRightToLeft(false);
    pages->clear();
    scroll->setFrame({0, 0, 100, 200});
    for (double x : {10.0, 50.0, -5.0}) scrollTo(x);
    controller->scrollViewDidEndDecelerating(*scroll);
    // Without a page width the offsets say nothing about pages, so the starting page stays
    // dominant through all three scrolls.
    EXPECT_EQ(controller->dominantPage(), 1);
    for (auto* v : {&pages->page(0), &pages->page(1), &pages->page(2)}) {
        // Dividing by a zero width could yield a value that is not a number, and views would then
        // receive it as a percentage.
        for (const Percent& p : v->percents) EXPECT_FALSE(std::isnan(p.percent));
    }
    // The real size arrives: the current page is laid out and settles again.
    pages->clear();
    scroll->setContentOffset({0, 0});
    // Once the width is known, page 1 is placed at 1 * 100 and reported again, so the starting
    // page chosen at creation survives the time without a size.
    controller->setPageSize({100, 200});
    EXPECT_EQ(scroll->contentSize(), (Size{300, 200}));
    EXPECT_EQ(pages->views[1]->frame(), (Rect{100, 0, 100, 200}));
    ASSERT_FALSE(pages->finishes.empty());
    EXPECT_EQ(pages->finishes.back().page, 1);
}

TEST_F(PagingTest, ContentFramesAreBottomAlignedUnderTheTopPadding) {
    class Short : public View {
    public:
        explicit Short(const Rect& r) : View(r) {}
        Size sizeThatFits(Size s) const override { return {s.width, 120}; }
    };
    make(3);
    controller->setTopPadding(30);
    auto shortView = kestros::ui::makeView<Short>(Rect{});
    // A height of 120 in a page of 200 puts the top at 200 - 120 = 80, below the padding of 30.
    EXPECT_EQ(controller->contentFrameForPage(1, *shortView), (Rect{100, 200 - 120, 100, 120}));
    // A zero answer means the whole height under the padding.
    auto empty = View::create();
    // The view gives no height of its own, so it fills what the padding leaves: 200 - 30 = 170,
    // starting at 30.
    EXPECT_EQ(controller->contentFrameForPage(2, *empty), (Rect{200, 30, 100, 170}));
    EXPECT_EQ(controller->preferredContentFrameForPage(1), (Rect{100, 30, 100, 170}));
    // Taller than the room: raised to 0, never above.
    class Tall : public View {
    public:
        explicit Tall(const Rect& r) : View(r) {}
        Size sizeThatFits(Size s) const override { return {s.width, 260}; }
    };
    auto tall = kestros::ui::makeView<Tall>(Rect{});
    // Aligning 260 points to the bottom of 200 would give -60. The top is held at 0, which lets
    // the content reach into the padding but not above the page.
    EXPECT_EQ(controller->contentFrameForPage(0, *tall).origin.y, 0);
}

TEST_F(PagingTest, ResetAndReanimateTheCurrentView) {
    make(3, 2);
    pages->clear();
    controller->resetCurrentView();
    EXPECT_EQ(pages->displayed, (std::vector<int>{2}));
    controller->reanimateCurrentView();
    // Nothing is cleared between the two calls, so the reset and the reanimation together report a
    // single finish, from the current page to itself.
    ASSERT_EQ(pages->finishes.size(), 1u);
    EXPECT_EQ(pages->finishes[0], (Pages::Finish{2, 2, 2, true}));
}

TEST_F(PagingTest, AFingerDragPagesAndCommitsWhenTheScrollViewComesToRest) {
    auto window = kestros::ui::Window::create(Rect{0, 0, 100, 200});
    window->makeKeyAndVisible();
    make(3);
    // The scroll view has to be in a window for the touches below to reach it.
    window->addSubview(scroll);
    pages->clear();
    // A quick swipe to the left, 60 points.
    window->sendTouch(1, kestros::ui::TouchPhase::Began, {80, 100});
    // Six moves take the finger from 80 to 20 in 60 ms, which is more than half of a 100 point
    // page.
    for (int i = 1; i <= 6; ++i) {
        advance(10ms);
        window->sendTouch(1, kestros::ui::TouchPhase::Moved, {80.0 - 10 * i, 100});
    }
    window->sendTouch(1, kestros::ui::TouchPhase::Ended, {20, 100});
    // Leaves time for the scroll view to slow down and come to rest, because the page is committed
    // when the motion ends.
    advance(2s);
    EXPECT_EQ(scroll->contentOffset().x, 100);
    EXPECT_EQ(controller->dominantPage(), 1);
    EXPECT_EQ(controller->currentPage(), 1);
    // A single transition shows that the page did not swing back and forth while the scroll
    // settled.
    EXPECT_EQ(pages->transitions, (std::vector<int32_t>{1}));
    ASSERT_FALSE(pages->finishes.empty());
    EXPECT_EQ(pages->finishes.back(), (Pages::Finish{0, 1, 1, true}));
    EXPECT_GE(pages->page(1).finished, 1);
    ASSERT_FALSE(pages->page(1).percents.empty());
    // The last update must say the page is fully in view, or an animating page would be left
    // partway through its entrance.
    EXPECT_FLOAT_EQ(pages->page(1).percents.back().percent, 100);
}

}  // namespace
}  // namespace stridelo
