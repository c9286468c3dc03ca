// The description flip label: which label shows, where the waiting one stands, and that quick
// switches end on the label asked for last.

#include <gtest/gtest.h>

#include <chrono>

#include "DisplayTestSupport.h"
#include "Stridelo/InSession/SRLSessionInfoDescriptionLabelView.h"
#include "kestros/ui/Font.h"

namespace stridelo {
namespace {

using namespace std::chrono_literals;
using kestros::ui::Label;
using kestros::ui::Rect;

class DisplayDescriptionLabelTest : public testing::DisplayTest {
protected:
    // The base SetUp runs first because it sets the bundle path before any label or view is made.
    // Both labels start with empty frames, so the frames the tests read come from the view, which
    // is 80 wide and 100 high.
    void SetUp() override {
        DisplayTest::SetUp();
        main = Label::create({}, "MAIN");
        secondary = Label::create({}, "MEASURING");
        view = SRLSessionInfoDescriptionLabelView::create({0, 0, 80, 100}, main, secondary);
    }
    // During an animation frame() already holds the end value, while the presentation layer gives
    // the position drawn at the current clock time.
    static Rect presented(const Label& l) { return l.layer()->presentation().frame(); }

    std::shared_ptr<Label> main, secondary;
    std::shared_ptr<SRLSessionInfoDescriptionLabelView> view;
};

TEST_F(DisplayDescriptionLabelTest, NewViewShowsTheMainLabelAtOnce) {
    EXPECT_TRUE(view->clipsToBounds());
    EXPECT_EQ(view->visibleLabel(), main);
    EXPECT_EQ(view->subviews().size(), 2u);
    EXPECT_EQ(main->frame(), view->bounds());
    EXPECT_EQ(main->alpha(), 1.0);
    EXPECT_FALSE(main->isHidden());
    // The waiting label is one view height above the bounds: y = 0 - 100. Since the view clips, it
    // would be out of sight there even if it were not hidden.
    EXPECT_EQ(secondary->frame(), Rect(0, -100, 80, 100));
    EXPECT_DOUBLE_EQ(secondary->alpha(), 0.2);
    EXPECT_TRUE(secondary->isHidden());
}

TEST_F(DisplayDescriptionLabelTest, WithoutSecondaryLabelOnlyTheMainLabelIsAdded) {
    auto lone = SRLSessionInfoDescriptionLabelView::create({0, 0, 80, 20}, Label::create({}, "KM"), nullptr);
    EXPECT_EQ(lone->subviews().size(), 1u);
    // With no secondary label the request has to be ignored, otherwise the main label would slide
    // away and leave the view blank.
    lone->showSecondaryLabelAnimated(true);
    EXPECT_EQ(lone->visibleLabel(), lone->mainLabel());
    lone->applyFont(kestros::ui::Font::system(11));
    EXPECT_EQ(lone->mainLabel()->font(), kestros::ui::Font::system(11));
}

TEST_F(DisplayDescriptionLabelTest, AskingForTheVisibleLabelChangesNothing) {
    // An arbitrary frame serves as a marker: if the call placed the labels again, it would be
    // overwritten.
    main->setFrame({1, 2, 3, 4});
    view->showMainLabelAnimated(true);
    EXPECT_EQ(main->frame(), Rect(1, 2, 3, 4));
    EXPECT_FALSE(main->layer()->hasAnimations());
    EXPECT_FALSE(secondary->layer()->hasAnimations());
}

TEST_F(DisplayDescriptionLabelTest, WaitingMainLabelStandsAboveAndSlidesInFromBelow) {
    // The second, forced layout pass checks that layout keeps the hidden main label at its waiting
    // place and does not pull it back to the bounds.
    view->showSecondaryLabelAnimated(false);
    view->layoutIfNeeded();
    view->setNeedsLayout();
    view->layoutIfNeeded();
    EXPECT_EQ(main->frame().origin.y, -100);
    EXPECT_EQ(secondary->frame(), view->bounds());

    view->showMainLabelAnimated(true);
    EXPECT_EQ(presented(*main).origin.y, 100);  // placed below, then animated to the bounds
    EXPECT_EQ(main->frame(), view->bounds());
    EXPECT_FALSE(main->isHidden());
    // Partway through the slide y lies strictly between 100 and 0. At 550 ms in total the slide is
    // over and the secondary label has gone back to waiting.
    advance(250ms);
    EXPECT_GT(presented(*main).origin.y, 0);
    EXPECT_LT(presented(*main).origin.y, 100);
    advance(300ms);
    EXPECT_EQ(presented(*main).origin.y, 0);
    EXPECT_TRUE(secondary->isHidden());
    EXPECT_DOUBLE_EQ(secondary->alpha(), 0.2);
    EXPECT_EQ(secondary->frame().origin.y, -100);
}

TEST_F(DisplayDescriptionLabelTest, QuickSwitchesEndOnTheLastLabelAskedFor) {
    view->showSecondaryLabelAnimated(true);
    // The first flip is still running when the second is asked for. Whatever the first does on
    // finishing must not hide the main label again, and two seconds leave time for both to end.
    advance(100ms);
    view->showMainLabelAnimated(true);
    advance(2s);
    EXPECT_EQ(view->visibleLabel(), main);
    EXPECT_FALSE(main->isHidden());
    EXPECT_TRUE(secondary->isHidden());
    EXPECT_EQ(main->frame(), view->bounds());
    EXPECT_EQ(main->alpha(), 1.0);
}

TEST_F(DisplayDescriptionLabelTest, SizeThatFitsTakesTheLargerWidthAndHeightApart) {
    // Two fonts whose texts measure wide-and-short and narrow-and-tall.
    main->setText("WWWWWWWW");
    main->setFont(kestros::ui::Font::system(10));
    secondary->setText("i");
    secondary->setFont(kestros::ui::Font::system(30));
    auto measure = [](const Label& l) {
        return kestros::ui::text::measure(kestros::ui::text::breakLines(l.text(), l.font(), 0, 1), l.font());
    };
    auto a = measure(*main), b = measure(*secondary);
    // The expected size only proves something if neither label is larger both ways. These checks
    // stop the test if the fonts no longer give one wide and one tall text.
    ASSERT_GT(a.width, b.width);
    ASSERT_LT(a.height, b.height);
    EXPECT_EQ(view->sizeThatFits({}), (kestros::ui::Size{a.width, b.height}));
    view->setSecondaryLabel(nullptr);
    EXPECT_EQ(view->sizeThatFits({}), a);
}

TEST_F(DisplayDescriptionLabelTest, SetFrameRequestsLayout) {
    // Clears the layout still pending from creation, so that needsLayout() below can only come
    // from setFrame.
    view->layoutIfNeeded();
    view->setFrame({0, 0, 60, 40});
    EXPECT_TRUE(view->needsLayout());
    view->layoutIfNeeded();
    EXPECT_EQ(main->frame(), Rect(0, 0, 60, 40));
    // The waiting place follows the new height: y goes from -100 to -40.
    EXPECT_EQ(secondary->frame(), Rect(0, -40, 60, 40));
}

}  // namespace
}  // namespace stridelo
