// The quick long-look alert view: its layout in the quick and the long look, the morph while
// scrolling, the pi-second move to the long look, drags that dismiss or run the swipe-up action,
// reloads during a drag, buttons, and its animator, on the manual clock.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Whirlex/Alerts/WLXAlertDialogViewController.h"
#include "Whirlex/Notifications/WLXAlertQuickLongLookView.h"
#include "Whirlex/Notifications/WLXAlertQuickLongLookViewAnimator.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
namespace ui = kestros::ui;

// Content of a fixed height.
class Block : public ui::View {
public:
    explicit Block(const ui::Rect& f) : View(f) {}
    double height = 40;
    // Takes whatever width it is offered and answers with the height field, so a test sets how
    // much room the content needs by changing height before it makes the view.
    ui::Size sizeThatFits(ui::Size s) const override { return {s.width, height}; }
};

// Answers from plain fields that are read again on every request. A test changes a field and then
// makes a new view or calls reloadData to see the effect; a view that is already laid out keeps
// its old values until then.
struct Source : WLXAlertQuickLongLookViewDataSource {
    std::string title = "Ana";
    // An empty optional stands for a data source that does not answer the count at all, which is a
    // different case from a count of zero.
    std::optional<size_t> buttons = 2;
    bool titles = true;
    // Goes up with every request for the icon, so an unchanged number shows that the view did not
    // ask the source again.
    int reloads = 0;
    std::shared_ptr<Block> content = ui::makeView<Block>(ui::Rect{});
    // 80 pixels are 40 points at scale 2, the base of the icon scale checked further down.
    ui::ImagePtr icon = ui::Image::fromSurface(ui::Surface::make(80, 80));
    ui::ImagePtr iconForQuickLongLookAlertView(WLXAlertQuickLongLookView&) override {
        ++reloads;
        return icon;
    }
    std::string titleForQuickLongLookAlertView(WLXAlertQuickLongLookView&) override { return title; }
    ui::Color tintColorForQuickLongLookAlertView(WLXAlertQuickLongLookView&) override { return ui::Color::rgb(0, 1, 0); }
    std::string subtitleForQuickLongLookAlertView(WLXAlertQuickLongLookView&) override { return "Messages"; }
    ui::ViewPtr contentViewForQuickLongLookAlertView(WLXAlertQuickLongLookView&) override { return content; }
    std::optional<size_t> numberOfButtonsForQuickLongLookAlertView(WLXAlertQuickLongLookView&) override { return buttons; }
    std::optional<std::string> quickLongLookAlertViewButtonTitleForIndex(WLXAlertQuickLongLookView&, size_t i) override {
        return "Reply " + std::to_string(i);
    }
    // Stands for an optional method: false means the source gives no button titles, whatever the
    // count says.
    bool answersButtonTitleForIndex() const override { return titles; }
};

// Writes each callback as a word into one list. Comparing the whole list checks the order of the
// calls and also that no other recorded callback came between them.
struct Delegate : WLXAlertQuickLongLookViewDelegate {
    std::vector<std::string> calls;
    bool swipeUp = true;
    void willScrollToLongLook(WLXAlertQuickLongLookView&) override { calls.push_back("willScroll"); }
    void didTapInQuickLongLookAlertView(WLXAlertQuickLongLookView&) override { calls.push_back("tap"); }
    void didTapIconInQuickLongLookAlertView(WLXAlertQuickLongLookView&) override { calls.push_back("tapIcon"); }
    void didPresentLongLookInQuickLongLookAlertView(WLXAlertQuickLongLookView&) override { calls.push_back("longLook"); }
    void quickLongLookAlertViewDidDragPastBottomThreshold(WLXAlertQuickLongLookView&, bool past) override {
        calls.push_back(past ? "pastBottom" : "backFromBottom");
    }
    // The view has to ask this before it sends the swipe-up action, so a test can switch the
    // action off without another delegate type.
    bool answersDidSwipeUpLongLookAlertView() const override { return swipeUp; }
    void didSwipeUpLongLookAlertView(WLXAlertQuickLongLookView&) override { calls.push_back("swipeUp"); }
    void didDismissQuickLongLookAlertView(WLXAlertQuickLongLookView&, bool longLook) override {
        calls.push_back(std::string("dismiss ") + (longLook ? "long" : "quick"));
    }
    void quickLongLookAlertViewDidEndScrollingWithContentOffset(WLXAlertQuickLongLookView&, double) override {
        calls.push_back("endScroll");
    }
    void quickLongLookAlertViewDidTapButtonAtIndex(WLXAlertQuickLongLookView&, size_t i) override {
        calls.push_back("button " + std::to_string(i));
    }
};

class QuickLongLookViewTest : public kestros::testing::DeviceTest {
protected:
    // H is also the distance from the quick look to the long look, so the tests give offsets as
    // parts of H: an offset of H / 2 is half of the morph.
    static constexpr double W = 156, H = 195;
    // Every view a test makes shares the one source and the one delegate, so calls from several
    // views land in the same list. The layout is forced here because the tests read frames
    // straight away.
    WLXAlertQuickLongLookViewPtr make() {
        auto v = WLXAlertQuickLongLookView::create(ui::Rect{0, 0, W, H});
        v->setDelegate(delegate_);
        v->setDataSource(source_);
        v->layoutIfNeeded();
        return v;
    }
    // A drag to the offset, let go there.
    void drag(WLXAlertQuickLongLookView& v, double y, bool tracking = true) {
        // No real touch is behind this drag, so the scroll callbacks are made by hand in the order
        // begin, scroll, will end, did end. The offset is set before scrollViewDidScroll because
        // the view works out its state from it.
        auto& s = *v.scrollView();
        v.scrollViewWillBeginDragging(s);
        s.setContentOffset({0, y});
        v.scrollViewDidScroll(s);
        // The touch state has to be in place before the two end callbacks, which are where the
        // drag is let go.
        v.setTouchTrackingForTests(tracking);
        ui::Point target = s.contentOffset();
        // Zero velocity and a target equal to the current offset mean a release at rest. The false
        // in the next call says that no deceleration follows, so scrolling ends with the drag.
        v.scrollViewWillEndDragging(s, {0, 0}, target);
        v.scrollViewDidEndDragging(s, false);
    }
    std::shared_ptr<Source> source_ = std::make_shared<Source>();
    std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
};

TEST_F(QuickLongLookViewTest, BuildsForTheDeviceVariantWithSwipeDownOnAndSwipeUpOff) {
    auto v = make();
    EXPECT_EQ(v->metrics().headerHeight, 58.5);
    EXPECT_TRUE(v->swipeDownToDismissEnabled());
    EXPECT_FALSE(v->swipeUpToActionEnabled());
    // The chevrons follow the two switches: the top one exists while swipe down is on, the bottom
    // one while swipe up is on, and turning a switch off removes its chevron.
    ASSERT_TRUE(v->topChevron());
    EXPECT_EQ(v->topChevron()->direction(), 1);
    EXPECT_EQ(v->topChevron()->alpha(), 0.5);
    EXPECT_FALSE(v->bottomChevron());
    EXPECT_EQ(v->timeLabel()->alpha(), 0);
    EXPECT_EQ(v->longLookLabel()->text(), "Ana");
    EXPECT_EQ(v->longLookLabel()->textColor(), ui::Color::rgb(0, 1, 0));
    EXPECT_EQ(v->quickLookSubtitleLabel()->textColor(), ui::Color::rgb(0, 1, 0)) << "the tint when no subtitle colour";
    v->setSwipeUpToActionEnabled(true);
    ASSERT_TRUE(v->bottomChevron());
    EXPECT_EQ(v->bottomChevron()->direction(), 0);
    v->setSwipeDownToDismissEnabled(false);
    EXPECT_FALSE(v->topChevron());

    // The variant belongs to the shared main screen and must be set before the view is created to
    // show in its metrics. It is put back below; the checks between are EXPECTs, which do not
    // leave the test early, so that line is reached even when one fails.
    ui::Screen::main().setVariant(ui::DeviceVariant::Compact);
    auto compact = WLXAlertQuickLongLookView::create(ui::Rect{0, 0, 136, 170});
    EXPECT_EQ(compact->metrics().headerHeight, 52.0);
    EXPECT_EQ(compact->metrics().longLookIconHeight, 30.0);
    ui::Screen::main().setVariant(ui::DeviceVariant::Regular);
}

TEST_F(QuickLongLookViewTest, ALongTitleTakesTwoLinesAndMovesTheContentDown) {
    auto shortTitle = make();
    double shortTop = shortTitle->contentView()->frame().minY();
    // The short view is already laid out and measured, so the new title only reaches the second
    // view.
    source_->title = "Ana Mendes asks whether the rehearsal on Thursday moves to the small hall by the river";
    auto longTitle = make();
    EXPECT_EQ(longTitle->longLookLabel()->numberOfLines(), 2);
    EXPECT_EQ(longTitle->longLookLabel()->frame().size.height, 38.5);
    EXPECT_EQ(shortTitle->longLookLabel()->numberOfLines(), 1);
    // Only the title differs between the two views, so the whole shift comes from its second line.
    EXPECT_DOUBLE_EQ(longTitle->contentView()->frame().minY() - shortTop, 19.5);
    EXPECT_DOUBLE_EQ(shortTop, H + 1 + 58.5) << "the long-look page starts one below the first";
}

TEST_F(QuickLongLookViewTest, LittleContentStillPutsTheButtonsAtTheBottomOfThePage) {
    source_->content->height = 10;
    auto v = make();
    ASSERT_EQ(v->buttons().size(), 2u);
    // The page has 195 - 58.5 - 2 * 48.5 = 39.5 points left for content. A content height of 10 is
    // less, so the rows are held at the bottom: the first starts at 58.5 + 196 + 39.5 = 294 and
    // the second ends at 391, exactly one page after 196.
    double pageStart = H + 1, header = 58.5, row = 48.5;
    double firstRow = header + pageStart + (H - header - 2 * row);
    // Each button is inset in its row by 5 points above and below and 8 at each side, which gives
    // 299 for the first top edge and a size of 140 by 38.5.
    EXPECT_DOUBLE_EQ(v->buttons()[0]->frame().minY(), firstRow + 5);
    EXPECT_DOUBLE_EQ(v->buttons()[1]->frame().minY(), firstRow + row + 5);
    EXPECT_EQ(v->buttons()[0]->frame().size.width, W - 16);
    EXPECT_EQ(v->buttons()[0]->frame().size.height, row - 10);
    v->buttons()[1]->sendActions();
    // The list holds nothing else, so building and laying out the view made no delegate call.
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"button 1"}));

    // 400 is more than the 39.5 points left over, so the rows now follow the content and the first
    // button starts at 58.5 + 196 + 400 + 5 = 659.5.
    source_->content->height = 400;
    auto tall = make();
    EXPECT_DOUBLE_EQ(tall->buttons()[0]->frame().minY(), header + pageStart + 400 + 5) << "tall content pushes them down";
}

TEST_F(QuickLongLookViewTest, ALaterIconLoadKeepsTheIconViewAndScalesToTheLongLookHeight) {
    auto v = make();
    // Holding the view itself lets the test show later that a reload changes the image inside the
    // same view and does not replace the view.
    auto iconView = std::dynamic_pointer_cast<ui::ImageView>(v->quickLookIconView());
    ASSERT_TRUE(iconView);
    EXPECT_EQ(iconView->image(), source_->icon);
    EXPECT_DOUBLE_EQ(v->scaleAmountForQuicklookIcon(), 34.5 / 40) << "an 80-pixel icon at scale 2";
    auto old = source_->icon;
    source_->icon = ui::Image::fromSurface(ui::Surface::make(60, 60));
    v->reloadData();
    EXPECT_EQ(iconView->image(), old) << "the new image comes on the main queue";
    // Runs the work that reloadData left on the main queue; until then the old image is still
    // showing.
    drain();
    EXPECT_EQ(v->quickLookIconView(), iconView);
    EXPECT_EQ(iconView->image(), source_->icon);
    // Gives the cross-fade time to finish. Only the direct subviews of the scroll view are
    // counted, so one ImageView means that just the icon remains.
    advance(300ms);
    EXPECT_EQ(std::count_if(v->scrollView()->subviews().begin(), v->scrollView()->subviews().end(),
                            [](const ui::ViewPtr& s) { return s->className() == "ImageView"; }),
              1) << "the fading old image is gone";
}

TEST_F(QuickLongLookViewTest, TheButtonsStandOnTheShellsButtonPictureWithItsEndsKept) {
    // Builds a small bundle inside the device root, with an identifier and one picture, so that
    // the view finds its button image by the normal lookup by name.
    auto b = std::filesystem::path(kestros::root::path("/System/Library/CoreServices/Whirlex.app"));
    std::filesystem::create_directories(b);
    std::ofstream(b / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                    << "<key>CFBundleIdentifier</key><string>com.quillon.whirlex</string></dict></plist>";
    // The @2x suffix makes the 48 by 76 pixels a picture of 24 by 38 points, much narrower than a
    // button, so it has to be stretched.
    ASSERT_TRUE(ui::writePNG(ui::Surface::make(48, 76, 0xFFE4E4E8u),
                             b / (std::string(kWLXAlertDialogButtonImageName) + "@2x.png"))
                    .ok());
    // The variable must be set while the view builds its buttons. It is cleared before the first
    // ASSERT on the view, because a failed ASSERT returns at once and would leave the path set for
    // later tests.
    setenv("KESTROS_BUNDLE_PATH", b.c_str(), 1);
    auto v = make();
    unsetenv("KESTROS_BUNDLE_PATH");
    ASSERT_FALSE(v->buttons().empty());
    const auto& button = v->buttons().front();
    ASSERT_FALSE(button->subviews().empty());
    auto picture = std::dynamic_pointer_cast<ui::ImageView>(button->subviews().front());
    ASSERT_TRUE(picture && picture->image());
    // The cap insets keep the ends of the picture unstretched while the frame checked next fills
    // the whole button.
    EXPECT_EQ(picture->image()->capInsets(), kWLXAlertDialogButtonImageCapInsets);
    EXPECT_EQ(picture->frame(), button->bounds());
}

TEST_F(QuickLongLookViewTest, ADataSourceAnsweringOnlyOneButtonMethodGetsNoButtons) {
    // First the count without titles, then titles without a count: the view needs both answers
    // before it makes a button.
    source_->titles = false;
    EXPECT_TRUE(make()->buttons().empty());
    source_->titles = true;
    source_->buttons = std::nullopt;
    EXPECT_TRUE(make()->buttons().empty());
}

TEST_F(QuickLongLookViewTest, WithoutActionForPiSecondsItScrollsToTheLongLookByItself) {
    auto v = make();
    v->presentQuickLook(false);
    EXPECT_TRUE(v->hasQuickLookBeenPresented());
    // 3.1 seconds is just short of pi and the next step reaches 3.2, so the two checks close in on
    // the time-out from both sides.
    advance(3100ms);
    EXPECT_TRUE(delegate_->calls.empty());
    advance(100ms);
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"willScroll"}));
    EXPECT_TRUE(v->isAnimatingToLongLook());
    EXPECT_TRUE(v->isScrollingBeyondVisible());
    // User interaction is off for as long as the automatic move runs and must come back when it
    // ends, or the long look could not be scrolled.
    EXPECT_FALSE(v->scrollView()->isUserInteractionEnabled());
    advance(1s);
    EXPECT_FALSE(v->isAnimatingToLongLook());
    EXPECT_TRUE(v->scrollView()->isUserInteractionEnabled());
    EXPECT_TRUE(v->hasLongLookBeenPresented());
    EXPECT_EQ(v->percentLongLookPresented(), 1);
    EXPECT_EQ(delegate_->calls.back(), "longLook");
    // Before the long look a tap starts the scroll there; now that it has been presented, the
    // delegate hears of the tap instead.
    v->didTapScrollView();
    EXPECT_EQ(delegate_->calls.back(), "tap") << "after the long look a tap is only reported";
}

TEST_F(QuickLongLookViewTest, ADragDuringTheQuickLookCancelsTheTimeOut) {
    auto v = make();
    v->presentQuickLook(false);
    v->scrollViewWillBeginDragging(*v->scrollView());
    EXPECT_FALSE(v->isSlowScrollTimerRunning());
    EXPECT_TRUE(v->timeLabel()->isPaused());
    // Well past pi seconds. The drag is still open, so even an end of scrolling is not reported
    // and the list stays empty.
    advance(5s);
    EXPECT_TRUE(delegate_->calls.empty());
}

TEST_F(QuickLongLookViewTest, AReloadDuringADragIsOnlyRemembered) {
    auto v = make();
    // Taken after make(), since building the view asks for the icon too.
    int before = source_->reloads;
    v->scrollViewWillBeginDragging(*v->scrollView());
    source_->title = "Bo";
    v->reloadData();
    EXPECT_TRUE(v->needsReloadAfterScrollEnd());
    // The source is not asked during the drag, not even for data to be kept aside; the label
    // therefore still shows the old title.
    EXPECT_EQ(source_->reloads, before);
    EXPECT_EQ(v->quickLookLabel()->text(), "Ana");
    v->scrollViewDidEndDragging(*v->scrollView(), false);
    // The remembered reload is carried out by the time this step at the end of scrolling returns,
    // and the flag is cleared so that it does not run twice.
    v->updateInterfaceAtScrollEnd();
    EXPECT_FALSE(v->needsReloadAfterScrollEnd());
    EXPECT_EQ(v->quickLookLabel()->text(), "Bo");
}

TEST_F(QuickLongLookViewTest, ScrollingMorphsTheQuickLookIntoTheLongLook) {
    auto v = make();
    auto& s = *v->scrollView();
    s.setContentOffset({0, H / 2});
    v->scrollViewDidScroll(s);
    // The part presented is the offset over the page height: 97.5 / 195 = 0.5. At this point the
    // labels have already changed places, while the time label is only half faded in.
    EXPECT_DOUBLE_EQ(v->percentLongLookPresented(), 0.5);
    EXPECT_EQ(v->quickLookLabel()->alpha(), 0);
    EXPECT_EQ(v->longLookLabel()->alpha(), 1);
    EXPECT_EQ(v->quickLookSubtitleLabel()->alpha(), 0);
    EXPECT_DOUBLE_EQ(v->timeLabel()->alpha(), 0.5);
    EXPECT_FALSE(v->hasLongLookBeenPresented());
    // Scrolls back towards the quick look, so the morph must follow the offset in both directions.
    // The subtitle fades faster than the title: after a twentieth of the page it is at 0.5 and the
    // title still at 0.9.
    s.setContentOffset({0, H * 0.05});
    v->scrollViewDidScroll(s);
    EXPECT_NEAR(v->quickLookSubtitleLabel()->alpha(), 0.5, 1e-9);
    EXPECT_NEAR(v->quickLookLabel()->alpha(), 0.9, 1e-9);
    s.setContentOffset({0, H});
    v->scrollViewDidScroll(s);
    // The long look counts as presented only at the full page; half way it did not.
    EXPECT_TRUE(v->hasLongLookBeenPresented());
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"longLook"}));
    // The layout pass after the morph drops the quick-look page, so the offset goes from H back to
    // 0 and later offsets count from the top of the long look.
    v->layoutIfNeeded();
    EXPECT_FALSE(s.isPagingEnabled()) << "the long-look layout took over";
    EXPECT_EQ(s.contentOffset().y, 0);
}

TEST_F(QuickLongLookViewTest, DraggingDownPastTheThresholdAsksForDismissal) {
    struct Case {
        const char* name;
        double y;
        bool tracking;
        std::vector<std::string> calls;
    } cases[] = {
        {"past the threshold", -0.3 * H, true, {"dismiss quick", "endScroll"}},
        {"short of it", -0.1 * H, true, {"endScroll"}},
    };
    // A new view for each case keeps the state of one drag out of the next; the delegate is shared
    // and must be cleared instead. With H at 195 the offsets are -58.5 and -19.5, one on each side
    // of the threshold.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_->calls.clear();
        auto v = make();
        drag(*v, c.y, c.tracking);
        EXPECT_EQ(delegate_->calls, c.calls);
        // A list of one call marks the case short of the threshold, where the chevron stays flat;
        // past it the chevron bends.
        EXPECT_EQ(v->topChevron()->isFlat(), c.calls.size() == 1);
    }
}

TEST_F(QuickLongLookViewTest, DraggingUpPastTheBottomOfTheLongLookRunsTheSwipeUpActionOnce) {
    auto v = make();
    v->setSwipeUpToActionEnabled(true);
    v->presentLongLook();
    v->layoutIfNeeded();
    auto& s = *v->scrollView();
    // The offset at which the end of the content meets the bottom of the page. It must be read
    // after the layout above, which gives the scroll view its long-look content size.
    double bottom = s.contentSize().height - H;
    double past = bottom + 0.3 * H;
    v->scrollViewWillBeginDragging(s);
    s.setContentOffset({0, past});
    v->scrollViewDidScroll(s);
    // Crossing the threshold is reported while the drag is still going on, but the action waits
    // for the release. The exact list also shows that presentLongLook itself told this delegate
    // nothing.
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"pastBottom"}));
    EXPECT_FALSE(v->bottomChevron()->isFlat());
    ui::Point target{0, past};
    v->scrollViewWillEndDragging(s, {0, 0}, target);
    v->scrollViewDidEndDragging(s, false);
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"pastBottom", "swipeUp", "endScroll"}));

    delegate_->calls.clear();
    // Repeats the drag on the same view with a delegate that does not answer the action. Only
    // swipeUp is counted, since the other scroll callbacks may still come.
    delegate_->swipeUp = false;
    drag(*v, past);
    EXPECT_EQ(std::count(delegate_->calls.begin(), delegate_->calls.end(), "swipeUp"), 0)
        << "only a delegate that answers the action gets it";
}

TEST_F(QuickLongLookViewTest, TapsBeforeTheLongLookScrollThereAndScrollsToAnOffsetWaitForIt) {
    auto v = make();
    v->scrollToContentOffset(40, false);
    EXPECT_EQ(v->scrollView()->contentOffset().y, 0) << "not before the long look";
    // This early tap is taken as a wish to see the long look: it starts the scroll and is not
    // reported as tapIcon.
    v->didTapIcon();
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"willScroll"}));
    // The clock finishes the animated scroll and the layout then sets up the long look; after
    // both, the same tap and the same offset request take effect.
    advance(1s);
    v->layoutIfNeeded();
    v->didTapIcon();
    EXPECT_EQ(delegate_->calls.back(), "tapIcon");
    v->scrollToContentOffset(40, false);
    EXPECT_EQ(v->scrollView()->contentOffset().y, 40);
}

TEST_F(QuickLongLookViewTest, TheAnimatorPresentsInItsStyleAndFadesOut) {
    auto v = make();
    auto holder = ui::View::create(ui::Rect{0, 0, W, H});
    holder->addSubview(v);
    auto animator = std::make_shared<WLXAlertQuickLongLookViewAnimator>(holder, v);
    EXPECT_EQ(animator->animationStyle(), 1u);
    auto context = std::make_shared<ui::WUISAlertAnimatedTransitionContext>();
    auto window = ui::View::create(ui::Rect{0, 0, W, H});
    context->setContainerView(window);
    context->setFinalFrame(ui::Rect{0, 0, W, H});
    bool done = false;
    context->setDidCompleteHandler([&](bool) { done = true; });
    // Asked while the style is still 1, before the test changes it.
    EXPECT_EQ(animator->alertTransitionDuration(context), 0.91);
    // Style 2 goes straight to the long look, which counts as presented as soon as the transition
    // starts, while completion waits for the clock.
    animator->setAnimationStyle(2);
    animator->animateAlertTransition(context);
    EXPECT_EQ(holder->superview(), window);
    EXPECT_TRUE(v->hasLongLookBeenPresented());
    EXPECT_FALSE(done);
    advance(1s);
    EXPECT_TRUE(done);

    // The dismissal gets its own context, with the action set before the animator is asked for a
    // duration: 0.2 seconds here against 0.91 for presenting.
    auto out = std::make_shared<ui::WUISAlertAnimatedTransitionContext>();
    out->setAction(ui::WUISAlertTransitionActionDismiss);
    bool gone = false;
    out->setDidCompleteHandler([&](bool) { gone = true; });
    EXPECT_EQ(animator->alertTransitionDuration(out), 0.2);
    animator->animateAlertTransition(out);
    // The alpha already reads its final value when the fade begins; the completion handler runs
    // only after the 0.2 seconds.
    EXPECT_EQ(holder->alpha(), 0);
    advance(300ms);
    EXPECT_TRUE(gone);
}

TEST_F(QuickLongLookViewTest, TheQuickLookAndTheLongLookRenderTheirTitleAndIcon) {
    // A coloured icon, since the checks below count pixels that are not black.
    source_->icon = ui::Image::fromSurface(ui::Surface::make(80, 80, 0xff20a0ff));
    auto v = make();
    // The pictures stay in the device root, or in the folder the variable names for a look.
    const char* keep = std::getenv("WLX_QUICK_LONG_LOOK_PNG_DIR");
    std::filesystem::path dir = keep ? std::filesystem::path(keep) : kestros::root::path("/tmp");
    std::filesystem::create_directories(dir);
    // Counts the pixels in the rectangle that have any colour, leaving alpha out; the right and
    // bottom edges are excluded. Both renderings have a black background, so a counted pixel is
    // one the view drew.
    auto lit = [](const ui::Surface& s, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if ((s.at(x, y) & 0x00ffffff) != 0) ++n;
        return n;
    };
    // At scale 2 the view of 156 by 195 points becomes 312 by 390 pixels, so the rectangles below
    // are in doubled points: the icon centre (78, 63) is pixel (156, 126), and 136.5 is row 273.
    auto quick = ui::renderView(*v, {.scale = 2, .presentation = false, .background = ui::Color::black()});
    ASSERT_TRUE(quick.ok());
    // Icon centred at (78, 63) in points, title above y 136.5.
    EXPECT_GT(lit(*quick, 120, 100, 190, 150), 1000) << "the icon";
    EXPECT_GT(lit(*quick, 0, 220, 312, 273), 20) << "the title";
    EXPECT_TRUE(ui::writePNG(*quick, dir / "quick-look.png").ok());

    auto& s = *v->scrollView();
    // A full page of scroll ends the morph, and the layout must follow before rendering so that
    // the picture shows the long look from its top.
    s.setContentOffset({0, H});
    v->scrollViewDidScroll(s);
    v->layoutIfNeeded();
    auto longLook = ui::renderView(*v, {.scale = 2, .presentation = false, .background = ui::Color::black()});
    ASSERT_TRUE(longLook.ok());
    EXPECT_GT(lit(*longLook, 0, 0, 90, 80), 200) << "the small icon at the top left";
    // The same rectangle that held the large icon must now be entirely black.
    EXPECT_EQ(lit(*longLook, 120, 100, 190, 150), 0) << "no large icon left";
    EXPECT_TRUE(ui::writePNG(*longLook, dir / "long-look.png").ok());
}

}  // namespace
}  // namespace whirlex
