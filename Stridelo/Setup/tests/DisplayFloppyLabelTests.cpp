// The floppy label: snapshots per character (grapheme cluster), their rise with the transition's
// progress, and the resting and transition states.

#include <gtest/gtest.h>

#include "Stridelo/InSession/tests/DisplayTestSupport.h"
#include "Stridelo/Setup/SRLSessionFloppyLabelView.h"
#include "kestros/ui/Font.h"

namespace stridelo {
namespace {

using kestros::ui::Rect;

// Gives each test its own 120 by 60 view with a 20-point system font. The expected centre of (60,
// 30) follows from that size.
class DisplayFloppyLabelTest : public testing::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        view = SRLSessionFloppyLabelView::create({0, 0, 120, 60});
        view->label()->setFont(kestros::ui::Font::system(20));
        view->label()->setTextColor(kestros::ui::Color::whiteColor());
    }
    std::shared_ptr<SRLSessionFloppyLabelView> view;
};

// At rest the label has its fitted size rather than the view's, and sits in the middle.
TEST_F(DisplayFloppyLabelTest, RestsWithTheLabelCentredAndClippingOff) {
    EXPECT_FALSE(view->clipsToBounds());
    view->setText("5.00");
    EXPECT_EQ(view->text(), "5.00");
    EXPECT_EQ(view->label()->text(), "5.00");
    view->layoutIfNeeded();
    auto size = view->label()->sizeThatFits({});
    auto f = view->label()->frame();
    EXPECT_EQ(f.size, size);
    // Rounding the origin to half points can shift the centre slightly off 60 and 30, hence the
    // tolerance.
    EXPECT_NEAR(f.midX(), 60, 0.5);
    EXPECT_NEAR(f.midY(), 30, 0.5);
    // Whole pixels at scale 2.
    EXPECT_EQ(f.origin.x * 2, std::round(f.origin.x * 2));
    EXPECT_EQ(f.origin.y * 2, std::round(f.origin.y * 2));
}

// With no text there is nothing to slice, so the call must not count as entering: the label stays
// visible and no snapshots appear, although clipping is already on.
TEST_F(DisplayFloppyLabelTest, EmptyTextOnlyTurnsClippingOn) {
    view->enterFloppyTransition();
    EXPECT_TRUE(view->clipsToBounds());
    EXPECT_FALSE(view->hasEnteredFloppyTransition());
    EXPECT_FALSE(view->label()->isHidden());
    EXPECT_TRUE(view->snapshotViews().empty());
}

TEST_F(DisplayFloppyLabelTest, OneViewPerCharacterSideBySide) {
    view->setText("12.5");
    view->layoutIfNeeded();
    view->enterFloppyTransition();
    ASSERT_TRUE(view->hasEnteredFloppyTransition());
    EXPECT_TRUE(view->label()->isHidden());
    EXPECT_TRUE(view->clipsToBounds());
    const auto& s = view->snapshotViews();
    ASSERT_EQ(s.size(), 4u);
    // No percentage has been set yet, so this checks the frames as entry alone leaves them,
    // starting at x 0.
    EXPECT_EQ(s[0]->frame().origin.x, 0);
    for (size_t i = 1; i < s.size(); ++i) EXPECT_DOUBLE_EQ(s[i]->frame().origin.x, s[i - 1]->frame().maxX());
    // The right edge of the last slice must equal the advance of the whole string, so slicing
    // neither loses nor adds width.
    double total = kestros::ui::text::advance("12.5", view->label()->font());
    EXPECT_DOUBLE_EQ(s.back()->frame().maxX(), total);
    for (auto& v : s) {
        EXPECT_EQ(v->superview().get(), view.get());
        ASSERT_TRUE(v->image());
        EXPECT_GT(v->image()->size().width, 0);
    }
}

// Surrogate pairs and combining marks stay whole: one view per user-perceived character.
TEST_F(DisplayFloppyLabelTest, SlicesFollowGraphemeClusters) {
    // The literals are split before the digit because a hex escape takes in every hex digit that
    // follows it. "10 km" has five characters but four views: 1, 0, the space with k, and m.
    struct Case {
        const char* text;
        size_t views;
    } cases[] = {
        {"e\xCC\x81" "5", 2},              // e + combining acute, then 5
        {"\xF0\x9F\x8F\x83" "1", 2},       // a runner (outside the basic plane), then 1
        {"10 km", 4},                      // a space measures nothing at a line's end: it rides with the k
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        view->setText(c.text);
        view->enterFloppyTransition();
        ASSERT_EQ(view->snapshotViews().size(), c.views);
        for (auto& v : view->snapshotViews()) EXPECT_GT(v->frame().size.width, 0);
        // The first view holds the whole first character, marks and second code unit included.
        std::string text = c.text;
        // The boundary before the last character is the end of the first one only when the text
        // has exactly two. For the accented e and 5, four bytes long, it is 3, so the first three
        // bytes are measured. "10 km" would give "10 k", which is why the width check is limited
        // to two views.
        std::string first = text.substr(0, kestros::ui::text::previousCharacterBoundary(text, text.size()));
        if (c.views == 2) {
            EXPECT_DOUBLE_EQ(view->snapshotViews()[0]->frame().size.width,
                             kestros::ui::text::advance(first, view->label()->font()));
        }
        // A text set during a transition does not replace the snapshots, so each pass has to end
        // before the next text is set.
        view->endFloppyTransition();
    }
}

TEST_F(DisplayFloppyLabelTest, EnteringAgainWithoutChangeReusesTheSnapshots) {
    view->setText("300");
    view->enterFloppyTransition();
    // The list is copied, so the check after the second entry compares with the earlier views and
    // not with the list itself.
    auto first = view->snapshotViews();
    view->endFloppyTransition();
    EXPECT_FALSE(view->hasEnteredFloppyTransition());
    EXPECT_FALSE(view->label()->isHidden());
    EXPECT_FALSE(view->clipsToBounds());
    // Ending takes the snapshots out of the view, yet the same ones come back on the next entry
    // because the text did not change.
    for (auto& v : first) EXPECT_FALSE(v->superview());
    view->enterFloppyTransition();
    EXPECT_EQ(view->snapshotViews(), first);
    for (auto& v : first) EXPECT_EQ(v->superview().get(), view.get());
}

// While the transition runs, a new text changes neither the snapshots nor the label's origin.
// After ending and entering again there are four views for "4500" instead of three, and the first
// is a new one.
TEST_F(DisplayFloppyLabelTest, TextChangeDuringTransitionWaitsForTheNextEntry) {
    view->setText("300");
    view->layoutIfNeeded();
    view->enterFloppyTransition();
    auto first = view->snapshotViews();
    Rect labelFrame = view->label()->frame();
    view->setText("4500");
    view->layoutIfNeeded();
    EXPECT_EQ(view->label()->frame().origin, labelFrame.origin);  // left where it was
    EXPECT_EQ(view->snapshotViews(), first);
    view->endFloppyTransition();
    view->enterFloppyTransition();
    EXPECT_EQ(view->snapshotViews().size(), 4u);
    EXPECT_NE(view->snapshotViews().front(), first.front());
}

TEST_F(DisplayFloppyLabelTest, OneCharacterWaitsAtEightyPercentAndArrivesAtNinety) {
    view->setText("7");
    view->layoutIfNeeded();
    view->enterFloppyTransition();
    ASSERT_EQ(view->snapshotViews().size(), 1u);
    auto& v = view->snapshotViews()[0];
    Rect t = view->_labelTargetFrame();
    double bottom = view->bounds().size.height;
    // Here k is the share of the way from the target's top down to the view's bottom edge that is
    // still left. It holds at 0.8 up to 50 percent and is 0 from 90 on; 70 is halfway between, so
    // 0.4. With a target top of 20 and a bottom of 60, the character is at 20 + 40 * 0.4 = 36.
    struct Case {
        double percentage;
        double k;
    } cases[] = {{0, 0.8}, {30, 0.8}, {50, 0.8}, {70, 0.4}, {90, 0}, {100, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percentage);
        view->setFloppyTransitionPercentageComplete(c.percentage);
        EXPECT_NEAR(v->frame().origin.y, t.origin.y + (bottom - t.origin.y) * c.k, 1e-9);
        EXPECT_DOUBLE_EQ(v->frame().origin.x, t.origin.x);
        EXPECT_DOUBLE_EQ(v->frame().size.height, t.size.height);
    }
}

TEST_F(DisplayFloppyLabelTest, FirstCharacterArrivesFirst) {
    view->setText("1234");
    view->layoutIfNeeded();
    view->enterFloppyTransition();
    const auto& s = view->snapshotViews();
    ASSERT_EQ(s.size(), 4u);
    Rect t = view->_labelTargetFrame();
    view->setFloppyTransitionPercentageComplete(40);
    // The positions are stored as numbers because the next call moves the same views.
    std::vector<double> below;
    for (auto& v : s) below.push_back(v->frame().origin.y);
    view->setFloppyTransitionPercentageComplete(50);
    for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i]->frame().origin.y, below[i]);  // same picture
    // A larger y is lower on the screen, so each later character starts further down than the one
    // before it.
    for (size_t i = 1; i < s.size(); ++i) EXPECT_GT(below[i], below[i - 1]);
    view->setFloppyTransitionPercentageComplete(90);
    // At 90 percent the first of the four has arrived while the last is still below its target.
    EXPECT_NEAR(s[0]->frame().origin.y, t.origin.y, 1e-9);
    EXPECT_GT(s[3]->frame().origin.y, t.origin.y);
    // With four characters the last one arrives at 100 - 10 / 4 = 97.5. With a single character
    // the same formula gives 90, as the one-character test expects.
    view->setFloppyTransitionPercentageComplete(97.5);  // 100 - 10 / n
    EXPECT_NEAR(s[3]->frame().origin.y, t.origin.y, 1e-9);
}

}  // namespace
}  // namespace stridelo
