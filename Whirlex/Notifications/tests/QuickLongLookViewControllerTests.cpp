// The two-stage alert page: its views, the layout of the short and the long look, the stage
// animations and their reports, the action menu swap, the header's icon tap, and the pull past
// the top that asks for dismissal.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "Whirlex/Notifications/WLXQuickLongLookViewController.h"
#include "kestros/log/Sink.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Surface.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace std::chrono_literals;
using Page = WLXQuickLongLookViewController;

// Records what the page reports, so tests can check both the number and the order of calls. Modes
// and offsets go into vectors in order of arrival, the rest are counters, and of each offset only
// y is kept.
struct Delegate : WUISBulletinQuickLongLookDelegate {
    void quickLongLookDidPresentMode(int mode) override { presented.push_back(mode); }
    void didTapIconInQuickLongLook() override { ++iconTaps; }
    void willBeginDraggingInQuickLongLook() override { ++dragsBegun; }
    void quickLongLookDidScrollToContentOffset(ui::Point p) override { scrolledTo.push_back(p.y); }
    void quickLongLookDidEndScrollingAtContentOffset(ui::Point p) override { endedAt.push_back(p.y); }
    void requestDismissQuickLongLook() override { ++dismissRequests; }
    std::vector<int> presented;
    int iconTaps = 0, dragsBegun = 0, dismissRequests = 0;
    std::vector<double> scrolledTo, endedAt;
};

// The title differs from the page's own "Low battery", so a test can tell whether a label got its
// text from this source or from the alert title.
struct HeaderSource : WUISAlertHeaderViewDataSource {
    std::string titleForHeaderView(WUISAlertHeaderView&) override { return "Battery"; }
};

// The items carry neither image nor action, so a menu built here can be laid out and compared, but
// choosing a row has nothing to run.
WUISBulletinActionMenuPtr menuOf(std::vector<std::string> titles) {
    std::vector<VUKActionItem> items;
    for (auto& t : titles) items.push_back(VUKActionItem::actionItemWithImage(nullptr, t, nullptr));
    return WUISBulletinActionMenu::create(std::move(items));
}

class QuickLongLookTest : public kestros::testing::DeviceTest {
protected:
    // The page is wired up but its view is not loaded here. Tests that care about behaviour before
    // loading rely on this, so nothing in the set-up may ask for view().
    void SetUp() override {
        DeviceTest::SetUp();
        page_ = Page::create("Low battery", "", nullptr);
        delegate_ = std::make_shared<Delegate>();
        page_->setQuickLongLookDelegate(delegate_);
        source_ = std::make_shared<HeaderSource>();
        page_->setHeaderDataSource(source_);
        menu_ = menuOf({"Close", "Power reserve"});
        page_->setActionMenu(menu_);
    }
    void TearDown() override {
        // The window exists only after show(), hence the check. It is hidden and released before
        // the page it displays, and the base class is torn down last.
        if (window_) window_->setHidden(true);
        window_.reset();
        page_.reset();
        DeviceTest::TearDown();
    }
    // Loads the page in a window of the main screen's size, then forces a layout and drains
    // pending work, so that a test can read frames and transforms straight away.
    void show() {
        window_ = ui::Window::create(ui::Screen::main().bounds());
        window_->setRootViewController(page_);
        window_->makeKeyAndVisible();
        page_->view()->layoutIfNeeded();
        drain();
    }
    // Pulls the content down by dy from its top, 10 points each 10 ms, then lets go.
    void pullDown(double dy) {
        const double x = 78, y0 = 40;
        window_->sendTouch(1, ui::TouchPhase::Began, {x, y0});
        double y = y0;
        // The loop makes one step more than dy / 10, so the finger travels 10 points further than
        // asked: dy 20 gives 3 moves and ends at y 70, dy 400 gives 41 moves and ends at y 450.
        for (int i = 0; i < 1 + int(dy / 10); ++i) {
            // Time moves on before each touch, so the moves are spread over time and the drag has
            // a finite speed when the finger lifts.
            advance(10ms);
            y += 10;
            window_->sendTouch(1, ui::TouchPhase::Moved, {x, y});
        }
        window_->sendTouch(1, ui::TouchPhase::Ended, {x, y});
    }
    // Vertical translation of the view's transform. This is the model value, so during an
    // animation it already shows where the view will end.
    static double shiftOf(const ui::ViewPtr& v) { return v->transform().ty; }

    std::shared_ptr<Page> page_;
    std::shared_ptr<Delegate> delegate_;
    std::shared_ptr<HeaderSource> source_;
    WUISBulletinActionMenuPtr menu_;
    ui::WindowPtr window_;
};

TEST(QuickLongLookModesTest, OnlyModeAndStyleOneAreTheLongLook) {
    struct Case {
        int value;
        int64_t style;
        int mode;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 0, 0}, {7, 0, 0}};
    // The same number is fed to both conversions, once as a mode and once as a style. Values
    // outside the two known ones, such as 2 and 7, fall back to the short look and do not fail.
    for (const auto& c : cases) {
        EXPECT_EQ(Page::headerStyleForPresentationMode(c.value), c.style) << c.value;
        EXPECT_EQ(Page::presentationModeForHeaderStyle(c.value), c.mode) << c.value;
    }
    EXPECT_EQ(Page::menuCellInset(), 1.0);
}

TEST_F(QuickLongLookTest, LoadingBuildsTheScrollViewWithMenuContentHeaderAndChevronInThatOrder) {
    // Asking for the view is what loads it. The checks on the scroll view, header and chevron
    // below depend on this call coming first.
    auto view = page_->view();
    auto scroll = page_->scrollView();
    ASSERT_TRUE(scroll);
    EXPECT_EQ(view, scroll);
    EXPECT_EQ(scroll->frame(), ui::Screen::main().bounds());
    EXPECT_EQ(scroll->crownInputScrollDirection(), 2);
    EXPECT_EQ(scroll->decelerationRate(), ui::ScrollView::kDecelerationRateFast);
    EXPECT_FALSE(scroll->showsVerticalScrollIndicator());
    EXPECT_TRUE(scroll->alwaysBounceVertical());
    // Subviews are ordered from back to front, so the indexes also state what covers what: the
    // menu lies at the back, and the header is drawn over the content.
    const auto& subs = scroll->subviews();
    // Stops the test here if views are missing, because the indexing below would otherwise read
    // past the end.
    ASSERT_GE(subs.size(), 4u);
    EXPECT_EQ(subs[0], menu_->tableView());
    EXPECT_EQ(subs[1], page_->contentView());
    EXPECT_EQ(subs[2], page_->header());
    EXPECT_EQ(subs[3], page_->topChevron());
    EXPECT_EQ(page_->contentView()->title(), "Low battery");
    EXPECT_EQ(page_->header()->frame(), ui::Screen::main().bounds());
    // The cast picks the page's delegate base before the addresses are compared. In a class with
    // several bases, a base pointer can differ from the pointer to the whole object.
    EXPECT_EQ(page_->header()->delegate().get(), static_cast<WUISAlertHeaderViewDelegate*>(page_.get()));
    EXPECT_EQ(page_->header()->dataSource(), source_);
    EXPECT_EQ(page_->header()->titleLabel()->text(), "Battery");
    EXPECT_EQ(page_->topChevron()->label(), Page::chevronLabel());
    EXPECT_EQ(page_->topChevron()->direction(), 1);
    EXPECT_EQ(page_->topChevron()->alpha(), WUISDefaultChevronAlpha);
}

TEST_F(QuickLongLookTest, TheContentsSettersReachTheContentViewBeforeAndAfterLoading) {
    auto image = ui::Image::fromSurface(ui::Surface::make(40, 20, 0xFF336699), 2);
    // Set while there is no content view yet, so the page has to keep the message and hand it over
    // when view() loads.
    page_->setMessage("Charge soon");
    page_->view();
    EXPECT_EQ(page_->contentView()->message(), "Charge soon");
    page_->setAlertTitle("10% battery");
    page_->setMessage("Connect the charger");
    page_->setAttachment(image);
    EXPECT_EQ(page_->alertTitle(), "10% battery");
    EXPECT_EQ(page_->contentView()->title(), "10% battery");
    EXPECT_EQ(page_->contentView()->message(), "Connect the charger");
    EXPECT_EQ(page_->contentView()->attachment(), image);
}

// The short look keeps the scroll content to the view and holds the content and the menu below
// their places; the long look makes room for all of it.
TEST_F(QuickLongLookTest, TheShortAndTheLongLookLayTheirPartsOut) {
    show();
    const auto& layout = WUISBulletinLongLookLayoutAttributes::sharedAttributes();
    const auto bounds = ui::Screen::main().bounds();
    const double W = bounds.width(), H = bounds.height();
    auto content = page_->contentView();
    auto table = menu_->tableView();
    // The fixture's menu has two items, so the table is expected to be exactly two rows high.
    const double m = 2 * WUISBulletinActionMenu::kRowHeight;

    EXPECT_EQ(page_->presentationMode(), 0);
    // The frame shows the shift that holds the content below its place.
    EXPECT_EQ(content->frame(), ui::Rect(0, layout.clientContentOffset() + WUISBulletinLongLookContentAnimationOffset, W, 80))
        << "an empty message still gets 80 points";
    // With content no larger than the view there is nothing to scroll to in the short look, even
    // though the menu already exists.
    EXPECT_EQ(page_->scrollView()->contentSize(), (ui::Size{W, H}));
    EXPECT_EQ(page_->header()->frame(), page_->scrollView()->frame());
    EXPECT_EQ(shiftOf(content), WUISBulletinLongLookContentAnimationOffset);
    EXPECT_EQ(shiftOf(table), WUISBulletinLongLookContentAnimationOffset);
    const auto chevron = page_->topChevron()->frame();
    EXPECT_EQ(chevron.midX(), W / 2);
    // A centre half its own height above zero puts the chevron's bottom edge exactly on the
    // content's top. A chevron 10 points high would span -10 to 0, visible only when the content
    // is pulled down.
    EXPECT_EQ(chevron.midY(), -chevron.height() / 2);

    page_->setPresentationMode(1);
    EXPECT_EQ(page_->presentationMode(), 1);
    EXPECT_EQ(page_->header()->style(), 1);
    EXPECT_EQ(page_->header()->frame(), ui::Rect(0, 0, W, page_->header()->idealLongLookHeight()));
    // The height is the sum of the stack from the top: offset to the content, the content's 80
    // points, the gap before the menu, and the menu's rows. The table's frame checked below ends
    // at exactly this height.
    EXPECT_EQ(page_->scrollView()->contentSize(),
              (ui::Size{W, m + layout.clientContentOffset() + 80 + layout.actionMenuOffset()}));
    EXPECT_EQ(shiftOf(content), 0);
    EXPECT_EQ(shiftOf(table), 0);
    EXPECT_EQ(content->frame(), ui::Rect(0, layout.clientContentOffset(), W, 80));
    EXPECT_EQ(static_cast<ui::View&>(*table).frame(), ui::Rect(0, content->frame().maxY() + layout.actionMenuOffset(), W, m));
    auto cells = table->visibleCells();
    ASSERT_EQ(cells.size(), 2u);
    for (auto& cell : cells) {
        auto bg = std::static_pointer_cast<WUISBulletinActionMenuCell>(cell)->backgroundView()->frame();
        // This is the one point that menuCellInset() gives, taken from both sides, so the
        // background is two points narrower than the table.
        EXPECT_EQ(bg.origin.x, 1.0);
        EXPECT_EQ(bg.width(), W - 2.0);
    }

    // A taller message grows the content, and the long look's scroll content with it.
    page_->setMessage(std::string(400, 'x'));
    // The layout callback is called directly, so the new message's height is taken up at once
    // without waiting for a layout pass.
    page_->viewDidLayoutSubviews();
    EXPECT_GT(content->frame().height(), 80);
    EXPECT_EQ(page_->scrollView()->contentSize().height,
              m + layout.clientContentOffset() + content->frame().height() + layout.actionMenuOffset());
}

TEST_F(QuickLongLookTest, SettingTheModeTheHeaderAlreadyHasDoesNothing) {
    show();
    // An impossible content size serves as a marker. If either call below laid the page out again,
    // the size would be overwritten and the check would fail.
    page_->scrollView()->setContentSize({1, 1});
    page_->setPresentationMode(0);
    page_->setPresentationMode(5);  // also the short look
    EXPECT_EQ(page_->scrollView()->contentSize(), (ui::Size{1, 1}));
    // Before loading there is no header to change.
    auto fresh = Page::create("t", "m", nullptr);
    // The mode is read from the header, so without one the request is dropped, not saved for
    // later, and asking must not load the view as a side effect.
    fresh->setPresentationMode(1);
    EXPECT_EQ(fresh->presentationMode(), 0);
    EXPECT_FALSE(fresh->isViewLoaded());
}

TEST_F(QuickLongLookTest, TheLongLookPutsTheContentViewBackBelowTheHeader) {
    show();
    auto content = page_->contentView();
    auto elsewhere = ui::View::create();
    // Adding the content to another view takes it out of the scroll view. With interaction also
    // switched off, this sets up the state that the long look has to undo.
    elsewhere->addSubview(content);
    content->setUserInteractionEnabled(false);
    page_->setPresentationMode(1);
    ASSERT_EQ(content->superview(), page_->scrollView());
    const auto& subs = page_->scrollView()->subviews();
    // Gives a view's position among the subviews, or the number of subviews if it is not there.
    auto at = [&](const ui::ViewPtr& v) { return std::find(subs.begin(), subs.end(), v) - subs.begin(); };
    // Directly before the header in the list means directly beneath it on screen, with no other
    // view in between.
    EXPECT_EQ(at(content) + 1, at(page_->header()));
    EXPECT_TRUE(content->isUserInteractionEnabled());
    EXPECT_EQ(page_->header()->longLookPlatterSourceView(), content);
    EXPECT_FALSE(page_->header()->longLookPlatterTracksDynamically());
}

TEST_F(QuickLongLookTest, TheSameMenuTwiceDoesNothingAndANewOneSwapsTheTableViews) {
    // Before loading a menu is only kept.
    auto early = menuOf({"Later"});
    // Replaces the fixture's menu before loading, so this one's table is what view() adds to the
    // scroll view.
    page_->setActionMenu(early);
    EXPECT_EQ(page_->menu(), early);
    EXPECT_FALSE(early->tableView()->superview());
    page_->view();
    EXPECT_EQ(early->tableView()->superview(), page_->scrollView());

    // Taken as a copy, since a reference to the live list would compare equal to itself whatever
    // setActionMenu did.
    const auto before = page_->scrollView()->subviews();
    page_->setActionMenu(early);
    EXPECT_EQ(page_->scrollView()->subviews(), before);

    auto next = menuOf({"Close"});
    page_->setActionMenu(next);
    EXPECT_EQ(page_->menu(), next);
    // The old table must leave the scroll view, otherwise two menus would lie on top of each
    // other.
    EXPECT_FALSE(early->tableView()->superview());
    EXPECT_EQ(next->tableView()->superview(), page_->scrollView());
}

// What an alert view asks of its content: the page slides down by itself and has no selected
// action to report.
TEST_F(QuickLongLookTest, AnAlertViewDrivesThePageThroughTheContentInterface) {
    show();
    // The page is used through the interface alone from here, so the checks cover what a caller
    // sees that does not know the concrete class.
    std::shared_ptr<WUISBulletinQuickLongLookContent> content = page_;
    EXPECT_EQ(content->presentationMode(), WUISBulletinPresentationModeQuickLook);
    page_->setPresentationMode(WUISBulletinPresentationModeLongLook);
    EXPECT_EQ(content->presentationMode(), WUISBulletinPresentationModeLongLook);
    EXPECT_TRUE(content->implementsAnimateSlideDownDismissLongLook());
    EXPECT_FALSE(content->implementsHasSelectedAction());
}

TEST_F(QuickLongLookTest, TheQuickLookBeforeLoadingAnswersFalseAtOnce) {
    // An optional separates "not called yet" from "called with false", which a plain bool could
    // not.
    std::optional<bool> finished;
    page_->animateInQuickLookWithDuration(0.3, [&](bool f) { finished = f; });
    // No time is advanced before this check, so the completion must have run inside the call
    // itself. The delegate hears nothing, since no stage was presented.
    EXPECT_EQ(finished, std::optional(false));
    EXPECT_TRUE(delegate_->presented.empty());
}

TEST_F(QuickLongLookTest, EachStageAnimationReportsTheModeItPresented) {
    show();
    std::vector<bool> finished;
    page_->animateInQuickLookWithDuration(0.3, [&](bool f) { finished.push_back(f); });
    // With a loaded view the completion has to wait for the animation, in contrast to the unloaded
    // case, where it runs at once.
    EXPECT_TRUE(finished.empty());
    // 400 ms is the 0.3 s animation plus 100 ms of slack.
    advance(400ms);
    EXPECT_EQ(finished, std::vector<bool>{true});
    EXPECT_EQ(delegate_->presented, std::vector<int>{0});
    EXPECT_EQ(page_->header()->alpha(), 1);

    // Straight into the long look: the content starts lower and ends in place.
    page_->animateInLongLookWithDuration(0.3, [&](bool f) { finished.push_back(f); });
    // The animation only affects what is shown on the way. Code that reads the transform meanwhile
    // gets the final value 0.
    EXPECT_EQ(shiftOf(page_->contentView()), 0) << "the model value is already in place";
    advance(400ms);
    EXPECT_EQ(finished, (std::vector<bool>{true, true}));
    EXPECT_EQ(delegate_->presented, (std::vector<int>{0, 1}));
    EXPECT_EQ(page_->header()->frame(), ui::Rect(0, 0, page_->scrollView()->bounds().width(),
                                                 page_->header()->idealLongLookHeight()));
}

TEST_F(QuickLongLookTest, TheMoveFromTheShortToTheLongLookRunsAtTheHeadersPace) {
    show();
    std::optional<bool> finished;
    page_->animateToLongLookIfReadyWithCompletion([&](bool f) { finished = f; });
    // Stops 50 ms short of the header's duration. The next step of 100 ms then lands 50 ms past
    // it, so the completion is pinned to that window and follows the constant if it changes.
    advance(std::chrono::milliseconds(int(WUISAlertHeaderView::kToLongLookDuration * 1000) - 50));
    // This tests that the optional is still empty. A completion that came early with false would
    // fail here too.
    EXPECT_FALSE(finished);
    advance(100ms);
    EXPECT_EQ(finished, std::optional(true));
    EXPECT_EQ(page_->presentationMode(), 1);
    EXPECT_EQ(delegate_->presented, std::vector<int>{1});
    page_->view()->layoutIfNeeded();
    // Both sides count the content's minimum 80 points and two menu rows, so the difference comes
    // from the offsets around them. The short look's size would not include that room.
    EXPECT_GT(page_->scrollView()->contentSize().height, 80 + 2 * WUISBulletinActionMenu::kRowHeight);
}

TEST_F(QuickLongLookTest, TheDismissalAnimatorsFadeThePartsOrSlideTheContentAway) {
    show();
    page_->setPresentationMode(1);
    bool faded = false;
    // This dismissal fades the header, content and menu one by one and is timed by the animator's
    // own duration.
    page_->animateDismissLongLookWithCompletion([&] { faded = true; });
    advance(std::chrono::milliseconds(int(WUISBulletinDismissalAnimator::animationDuration() * 1000) + 50));
    EXPECT_TRUE(faded);
    EXPECT_EQ(page_->header()->alpha(), 0);
    EXPECT_EQ(page_->contentView()->alpha(), 0);
    EXPECT_EQ(menu_->tableView()->alpha(), 0);

    bool slid = false;
    // The slide works on the scroll view as a whole, so it can be checked on the same page
    // although the parts inside have already faded out.
    page_->animateSlideDownDismissLongLookWithCompletion([&] { slid = true; });
    advance(400ms);
    EXPECT_TRUE(slid);
    EXPECT_EQ(page_->scrollView()->alpha(), 0);
    // An offset of minus one view height moves the content down by a full screen, out of sight.
    EXPECT_EQ(page_->scrollView()->contentOffset().y, -page_->scrollView()->bounds().height());
}

TEST_F(QuickLongLookTest, ATapOnTheHeadersIconReachesTheDelegate) {
    show();
    // The tap is raised on the header, which passes it to the page as its delegate, and the page
    // passes it on to its own delegate.
    page_->header()->iconTapped();
    EXPECT_EQ(delegate_->iconTaps, 1);
}

// Letting go above the threshold leaves everything in place; below it the content slides away,
// the chevron fades, and the end of scrolling asks for dismissal.
TEST_F(QuickLongLookTest, APullPastTheTopThresholdAsksForDismissalOnceScrollingEnds) {
    struct Case {
        const char* name;
        double pull;
        bool dismisses;
    } cases[] = {{"short pull", 20, false}, {"long pull", 400, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an untouched page, so the fixture is rebuilt inside the loop. The calls
        // stay paired, because the framework's own TearDown then matches the last SetUp made here.
        TearDown();
        SetUp();
        show();
        page_->setPresentationMode(1);
        auto scroll = page_->scrollView();
        auto chevron = page_->topChevron();
        bool sawBent = false, sawIndicatorOff = false;
        // Watch the chevron and the crown indicator while the finger pulls.
        struct Watcher : Delegate {
            std::function<void()> onScroll;
            void quickLongLookDidScrollToContentOffset(ui::Point p) override {
                // Calling the base keeps the offsets recorded, so the watcher can stand in fully
                // for the fixture's delegate, which hears nothing in this test once replaced.
                Delegate::quickLongLookDidScrollToContentOffset(p);
                if (onScroll) onScroll();
            }
        };
        auto watcher = std::make_shared<Watcher>();
        watcher->onScroll = [&] {
            // Only readings with a bent chevron count, and the latest one wins. The chevron has to
            // be fully opaque while bent, not at its default alpha.
            if (!chevron->isFlat()) sawBent = chevron->alpha() == 1;
            if (scroll->crownIndicatorMode() == 0 && scroll->isCrownIndicatorHidden()) sawIndicatorOff = true;
        };
        page_->setQuickLongLookDelegate(watcher);
        pullDown(c.pull);
        EXPECT_EQ(watcher->dragsBegun, 1);
        EXPECT_FALSE(watcher->scrolledTo.empty());
        EXPECT_TRUE(sawIndicatorOff) << "a negative offset turns the crown indicator off";
        EXPECT_EQ(sawBent, c.dismisses);
        // An inset of one full view height makes the offset -height a valid resting place. Without
        // it the scroll view would spring back to 0 after release and the content could not slide
        // away.
        EXPECT_EQ(scroll->contentInset().top, c.dismisses ? scroll->bounds().height() : 0);
        EXPECT_EQ(watcher->dismissRequests, 0) << "not before scrolling ends";
        // Long enough for either ending to settle, the bounce back to 0 or the slide to -height.
        // The request is expected only after that.
        advance(3s);
        ASSERT_FALSE(watcher->endedAt.empty());
        EXPECT_EQ(watcher->dismissRequests, c.dismisses ? 1 : 0);
        if (c.dismisses) {
            EXPECT_EQ(watcher->endedAt.back(), -scroll->bounds().height());
            EXPECT_EQ(chevron->alpha(), 0);
        } else {
            EXPECT_EQ(scroll->contentOffset().y, 0);
            EXPECT_TRUE(chevron->isFlat());
            EXPECT_EQ(chevron->alpha(), WUISDefaultChevronAlpha);
            EXPECT_EQ(scroll->crownIndicatorMode(), 1) << "back at rest the indicator returns";
        }
    }
}

TEST_F(QuickLongLookTest, TheCrownScrollsTheLongLookVerticallyWithinItsContent) {
    // The long message makes the content taller than the screen. If it fitted, bottom would be 0
    // and the clamping checks below would prove nothing.
    page_->setMessage(std::string(600, 'x'));
    show();
    page_->setPresentationMode(1);
    auto scroll = page_->scrollView();
    const double bottom = scroll->maximumContentOffset().y;
    ASSERT_GT(bottom, 0);
    EXPECT_TRUE(scroll->crownRotated({.delta = 0.1}));
    // The delta is in revolutions, so a tenth of a turn scrolls a tenth of
    // kCrownPointsPerRevolution.
    EXPECT_EQ(scroll->contentOffset().y, 0.1 * WUISCrownScrollView::kCrownPointsPerRevolution);
    EXPECT_EQ(delegate_->scrolledTo.back(), scroll->contentOffset().y);
    scroll->crownRotated({.delta = 100});
    EXPECT_EQ(scroll->contentOffset().y, bottom) << "never past the end";
    scroll->crownRotated({.delta = -100});
    EXPECT_EQ(scroll->contentOffset().y, 0) << "nor above the top";
    // Loading sets direction 2. With 0 the scroll view leaves the rotation unhandled and returns
    // false.
    scroll->setCrownInputScrollDirection(0);
    EXPECT_FALSE(scroll->crownRotated({.delta = 0.1})) << "without a direction the crown goes up the chain";
}

// A picture of the long look: the menu's rows sit on backgrounds inset from the screen's edges,
// below the content.
TEST_F(QuickLongLookTest, APictureOfTheLongLookShowsTheInsetMenuRowsBelowTheContent) {
    page_->setMessage("Connect the charger soon.");
    show();
    page_->setPresentationMode(1);
    window_->layoutIfNeeded();
    auto picture = ui::renderView(*page_->view());
    ASSERT_TRUE(picture.ok());
    // Pixels per point, derived from the picture itself so that the sampling does not depend on
    // the screen's scale.
    const double scale = picture->width / page_->view()->bounds().width();
    auto table = menu_->tableView();
    const auto tableFrame = static_cast<ui::View&>(*table).frame();
    // Middle of the first menu row, in points from the top of the visible area and then in pixels.
    // With a table at y 100, rows of 40 points, no scrolling and scale 2 this would be (100 + 20)
    // * 2 = 240.
    const int rowY = int((tableFrame.origin.y + WUISBulletinActionMenu::kRowHeight / 2 - page_->scrollView()->contentOffset().y) * scale);
    ASSERT_LT(rowY, picture->height);
    // The mask drops the alpha byte, so only the colour is compared with black.
    EXPECT_EQ(picture->at(0, rowY) & 0x00FFFFFF, 0u) << "the screen's edge stays dark";
    // One and a half points is past the one point inset: at scale 2 the background starts at pixel
    // 2 and this reads pixel 3.
    EXPECT_NE(picture->at(int(1.5 * scale), rowY) & 0x00FFFFFF, 0u) << "the row's background starts one point in";
    // With the variable set, the picture is also written to that path for viewing by eye. The
    // result of writing is ignored and does not affect the test.
    if (const char* out = std::getenv("WHIRLEX_LONG_LOOK_PNG")) (void)ui::renderViewToPNG(*page_->view(), out);
}

TEST_F(QuickLongLookTest, AppearingShowsTheCrownIndicatorAndGivesTheScrollViewTheCrown) {
    // Logging is switched on and the sink installed before show(), since the first-responder
    // message is written while the page appears. Both are undone at the end so that later tests
    // start quiet.
    wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
    auto log = log::CaptureSink::install();
    show();
    // The shell's own first-responder step, which says what it did.
    EXPECT_TRUE(log->contains("becomeFirstResponder]")) << "through the shell's first-responder helper";
    auto scroll = page_->scrollView();
    EXPECT_EQ(window_->firstResponder(), scroll);
    // Turned off by hand, so that the 1 read afterwards can only come from viewWillAppear.
    scroll->setCrownIndicatorMode(0);
    page_->viewWillAppear(false);
    EXPECT_EQ(scroll->crownIndicatorMode(), 1);

    // A view inside the page that holds the crown keeps it.
    struct Focusable : ui::View {
        Focusable() : View(ui::Rect(0, 0, 10, 10)) {}
        bool canBecomeFirstResponder() const override { return true; }
    };
    auto inner = std::make_shared<Focusable>();
    scroll->addSubview(inner);
    ASSERT_TRUE(inner->becomeFirstResponder());
    // Drops the messages of the first appearance, so the line looked for below must come from the
    // second one.
    log->clear();
    page_->viewDidAppear(false);
    EXPECT_EQ(window_->firstResponder(), inner);
    EXPECT_TRUE(log->contains("unneeded, already in chain"));
    log->uninstall();
    wlx::WLXLoggingSetMaskForTests(0);
}

}  // namespace
}  // namespace whirlex

namespace whirlex {
namespace {

// A chosen row of the menu's table: with a delegate, only the delegate hears of it (and runs the
// item as it sees fit); without one, the item's own action runs.
TEST(BulletinActionMenuTest, AChosenRowGoesToTheDelegateOrRunsItsAction) {
    struct MenuDelegate : WUISBulletinActionMenuDelegate {
        void bulletinActionMenuDidSelectItem(WUISBulletinActionMenu&, const VUKActionItem& item) override {
            chosen.push_back(item.title);
        }
        void didDismissBulletinActionMenu(WUISBulletinActionMenu&) override { ++dismissed; }
        std::vector<std::string> chosen;
        int dismissed = 0;
    };
    for (bool withDelegate : {false, true}) {
        std::vector<std::string> ran;
        std::vector<VUKActionItem> items;
        // Both items share one action that records the title, so the list shows which item ran as
        // well as how often.
        for (const char* t : {"Reply", "Mark as read"})
            items.push_back(VUKActionItem::actionItemWithImage(nullptr, t, [&ran](const VUKActionItem& i) { ran.push_back(i.title); }));
        auto menu = WUISBulletinActionMenu::create(std::move(items));
        // Made in both passes but attached in only one, so the pass without it can also show that
        // nothing reached it.
        auto delegate = std::make_shared<MenuDelegate>();
        if (withDelegate) menu->setDelegate(delegate);
        auto& table = *menu->tableView();
        EXPECT_EQ(menu->numberOfRows(table, 0), 2);
        // Section 0, row 1 is the second item, "Mark as read". Row 5 does not exist in a menu of
        // two and must be ignored, which is why each list below holds a single title.
        menu->didSelectRow(table, {0, 1});
        menu->didSelectRow(table, {0, 5});
        menu->dismiss();
        if (withDelegate) {
            EXPECT_TRUE(ran.empty());
            EXPECT_EQ(delegate->chosen, std::vector<std::string>{"Mark as read"});
            EXPECT_EQ(delegate->dismissed, 1);
        } else {
            EXPECT_EQ(ran, std::vector<std::string>{"Mark as read"});
            EXPECT_TRUE(delegate->chosen.empty());
            EXPECT_EQ(delegate->dismissed, 0);
        }
        EXPECT_EQ(menu->tableView().get(), &table) << "one table per menu";
    }
}

// A header fed by its own data source, drawn alone on black.
struct DrawnHeaderSource : WUISAlertHeaderViewDataSource {
    std::string subtitle = "Garden Club";
    std::optional<ui::Color> platter = ui::Color::rgb(0, 1, 0);
    // A bit mask: 1 and 2 stand for the top corners, 4 and 8 for the bottom ones, so 3 rounds the
    // top two.
    int64_t corners = 3;
    std::string titleForHeaderView(WUISAlertHeaderView&) override { return "Orla"; }
    std::string subtitleForHeaderView(WUISAlertHeaderView&) override { return subtitle; }
    ui::Color subtitleColorForHeaderView(WUISAlertHeaderView&) override { return ui::Color::rgb(1, 0, 0); }
    std::optional<ui::Color> longLookPlatterColorForHeaderView(WUISAlertHeaderView&) override { return platter; }
    int64_t roundedCornersForHeaderView(WUISAlertHeaderView&) override { return corners; }
};

// Pixels in the box whose colour is mostly the channel given (0xff0000 red, 0x00ff00 green).
int pixelsOf(const ui::Surface& s, uint32_t channel, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint32_t p = s.at(x, y);
            const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            // The strong channel must exceed 128 and the others stay below 64, so white text and
            // faint edge pixels are left out. For example 0xC01010 counts as red (192, 16, 16),
            // while 0x800000 does not, since 128 is not above 128.
            const bool red = r > 128 && g < 64 && b < 64, green = g > 128 && r < 64 && b < 64;
            if ((channel == 0xff0000 && red) || (channel == 0x00ff00 && green)) ++n;
        }
    return n;
}

TEST_F(QuickLongLookTest, TheHeaderDrawsTheSubtitleInItsColourUnderTheQuickLookTitle) {
    auto source = std::make_shared<DrawnHeaderSource>();
    // At scale 2 this size gives a picture of 312 by 390 pixels, the limits used in the boxes
    // below.
    auto header = WUISAlertHeaderView::create(ui::Rect(0, 0, 156, 195));
    header->setDataSource(source);
    header->layoutIfNeeded();
    EXPECT_EQ(header->subtitleLabel()->text(), "Garden Club");
    EXPECT_GE(header->subtitleLabel()->frame().minY(), header->titleLabel()->frame().maxY());
    auto quick = ui::renderView(*header, {.scale = 2, .presentation = false, .background = ui::Color::black()});
    ASSERT_TRUE(quick.ok());
    // The title ends at y 133.8 points; the subtitle's 18 points follow.
    EXPECT_GT(pixelsOf(*quick, 0xff0000, 0, 268, 312, 304), 20) << "the red subtitle under the title";
    EXPECT_EQ(pixelsOf(*quick, 0xff0000, 0, 0, 312, 266), 0) << "nothing red above it";
    EXPECT_EQ(pixelsOf(*quick, 0x00ff00, 0, 0, 312, 390), 0) << "the quick look has no platter";

    // The long look's bar shows the title alone on the platter.
    header->setFrame(ui::Rect(0, 0, 156, header->idealLongLookHeight()));
    header->layoutInStyle(1);
    EXPECT_TRUE(header->subtitleLabel()->isHidden());
    auto longLook = ui::renderView(*header, {.scale = 2, .presentation = false, .background = ui::Color::black()});
    ASSERT_TRUE(longLook.ok());
    EXPECT_EQ(pixelsOf(*longLook, 0xff0000, 0, 0, longLook->width, longLook->height), 0) << "no subtitle";
}

TEST_F(QuickLongLookTest, TheLongLookPlatterFillsTheHeaderAndRoundsOnlyTheNamedCorners) {
    struct Case {
        int64_t corners;
        bool topLeft, topRight, bottomLeft, bottomRight;  // rounded, so black in the very corner
    };
    const Case cases[] = {
        {3, true, true, false, false},   // the default: the top two
        {0, false, false, false, false},
        {15, true, true, true, true},
        {4 | 8, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corners);
        auto source = std::make_shared<DrawnHeaderSource>();
        source->corners = c.corners;
        auto header = WUISAlertHeaderView::create(ui::Rect(0, 0, 156, 40));
        // The style is set before the source here, so the header has to pick up the platter colour
        // and corners when the source arrives in a header already in the long look.
        header->layoutInStyle(1);
        header->setDataSource(source);
        header->layoutIfNeeded();
        auto s = ui::renderView(*header, {.scale = 2, .presentation = false, .background = ui::Color::black()});
        ASSERT_TRUE(s.ok());
        const int w = s->width, h = s->height;
        // The header is 312 by 80 pixels, so this box is 32 by 8, or 256 pixels, near the right
        // end of the bar. More than 200 green ones means it is practically filled.
        EXPECT_GT(pixelsOf(*s, 0x00ff00, w - 40, h / 2 - 4, w - 8, h / 2 + 4), 200) << "the platter behind the bar";
        // Looks at the 2 by 2 pixels, one point square, in the very corner. A rounded corner
        // leaves them black, so the expected value is the opposite of the case's flag.
        auto cornerGreen = [&](int x, int y) { return pixelsOf(*s, 0x00ff00, x, y, x + 2, y + 2) > 0; };
        EXPECT_EQ(cornerGreen(0, 0), !c.topLeft);
        EXPECT_EQ(cornerGreen(w - 2, 0), !c.topRight);
        EXPECT_EQ(cornerGreen(0, h - 2), !c.bottomLeft);
        EXPECT_EQ(cornerGreen(w - 2, h - 2), !c.bottomRight);
    }

    // Without a platter colour nothing is drawn behind the bar.
    auto source = std::make_shared<DrawnHeaderSource>();
    // Cleared before the source is attached, so this header is never given a platter colour.
    source->platter.reset();
    auto header = WUISAlertHeaderView::create(ui::Rect(0, 0, 156, 40));
    header->layoutInStyle(1);
    header->setDataSource(source);
    header->layoutIfNeeded();
    auto s = ui::renderView(*header, {.scale = 2, .presentation = false, .background = ui::Color::black()});
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(pixelsOf(*s, 0x00ff00, 0, 0, s->width, s->height), 0);
}

}  // namespace
}  // namespace whirlex
