// The metric label view: lazy labels and deferred texts, the frames of the value, unit and name
// (left to right, right to left, other digits), shrinking to fit, the minimized and large-name
// forms and the entry transition.

#include <gtest/gtest.h>

#include <cmath>

#include "kestros/fitness/Fonts.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/ui/Window.h"
#include "Stridelo/InSession/SRLSessionInfoLabelView.h"
#include "Stridelo/InSession/tests/LabelsTestSupport.h"

namespace stridelo {
namespace {

using kestros::fitness::MetricColors;
using kestros::ui::Label;
using kestros::ui::Rect;
using kestros::ui::Size;

// One counter serves all labels made by makeLabel() in a test, so the numbers add up across them
// unless a test sets it back to 0.
struct CountingDelegate : SRLSessionInfoLabelViewDelegate {
    int updates = 0;
    void infoLabelViewDidUpdate(SRLSessionInfoLabelView&) override { ++updates; }
};

// A value view that is no text label.
class ImageValueLabelView : public SRLSessionInfoLabelView {
public:
    // setUp() runs on the finished object, so any virtual call it makes reaches the override
    // below. From inside the base constructor it would reach the base class's version.
    static std::shared_ptr<ImageValueLabelView> create() {
        auto v = kestros::ui::makeView<ImageValueLabelView>(Rect{0, 0, 156, 90}, MetricColors::heartRateColors());
        v->setUp();
        return v;
    }
    // Made on the first call and the same object afterwards. It is no Label, so code that needs a
    // text label's font or baseline has to cope with having none.
    kestros::ui::ViewPtr valueLabelView() override {
        if (!image_) image_ = kestros::ui::ImageView::create();
        return image_;
    }

protected:
    using SRLSessionInfoLabelView::SRLSessionInfoLabelView;

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    std::shared_ptr<kestros::ui::ImageView> image_;
};

class LabelsInfoLabelViewTest : public labelstest::LabelsTest {
protected:
    // Sets no text, so the value label does not exist yet; tests that need it ask valueLabelView()
    // for it or set a text and lay the view out.
    std::shared_ptr<SRLSessionInfoLabelView> makeLabel(double width = 156, double height = 90) {
        auto v = SRLSessionInfoLabelView::create({0, 0, width, height}, MetricColors::heartRateColors());
        v->setLongDescription("HEART RATE");
        v->setShortDescription("BPM");
        v->setDelegate(delegate);
        return v;
    }
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
};

TEST_F(LabelsInfoLabelViewTest, ValueLabelIsMadeOnFirstUseWithZeroAndTakesLaterTexts) {
    auto v = makeLabel();
    // valueLabel() only reports the label and may be null, while valueLabelView() makes it. Asking
    // with the wrong one would change what is being tested.
    EXPECT_EQ(v->valueLabel(), nullptr) << "made only when first asked for";
    auto label = std::dynamic_pointer_cast<Label>(v->valueLabelView());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "0") << "no text set yet";
    EXPECT_EQ(label->textColor(), MetricColors::heartRateColors()->valueDisplayColor);
    EXPECT_EQ(v->subviews().front(), label) << "behind the other subviews";
    EXPECT_EQ(delegate->updates, 0);
    v->setText("72");
    EXPECT_EQ(label->text(), "72");
    EXPECT_EQ(delegate->updates, 1);

    // A text set before the label exists is kept for it, and still reported.
    auto early = makeLabel();
    early->setText("118");
    // The second update in the shared counter: one from the first view's "72" and one from this
    // view, which has no label to show the text yet.
    EXPECT_EQ(delegate->updates, 2);
    EXPECT_TRUE(early->needsLayout());
    EXPECT_EQ(std::dynamic_pointer_cast<Label>(early->valueLabelView())->text(), "118");
}

TEST_F(LabelsInfoLabelViewTest, TextsDuringATransitionWaitForItsEndAndCostOneUpdate) {
    auto window = kestros::ui::Window::create();
    auto v = makeLabel();
    window->addSubview(v);
    v->setText("60");
    auto label = std::dynamic_pointer_cast<Label>(v->valueLabelView());
    ASSERT_TRUE(label);
    // The text "60" set above has already been counted, and only updates from the transition on
    // matter here.
    delegate->updates = 0;

    v->animateToShortDescription(0, true);
    EXPECT_TRUE(v->isPerformingAnimation());
    EXPECT_TRUE(v->clipsToBounds());
    v->setText("61");
    // Replaces "61" while both are held back, so "61" is never shown and the delegate hears once,
    // at the end, about "62".
    v->setText("62");
    EXPECT_EQ(label->text(), "60") << "held during the transition";
    EXPECT_EQ(delegate->updates, 0);

    runFor(1.0);
    EXPECT_FALSE(v->isPerformingAnimation());
    EXPECT_EQ(label->text(), "62") << "the latest text";
    EXPECT_EQ(delegate->updates, 1) << "one update for the whole run";
    EXPECT_FALSE(v->clipsToBounds()) << "no clipping once the first transition has ended";
}

TEST_F(LabelsInfoLabelViewTest, FramesPutCapitalsAtTheTopInsetAndInkFourPointsIn) {
    EXPECT_NEAR(SRLSessionInfoLabelView::topInsetForPointSize(47), 3.2685, 1e-4);
    EXPECT_NEAR(SRLSessionInfoLabelView::topInsetForPointSize(54), 3.7222, 1e-4);

    auto v = makeLabel();
    v->setText("142");
    v->layoutIfNeeded();
    auto label = v->valueLabel();
    const auto m = kestros::ui::text::metrics(label->font());
    const Rect value = v->valueLabelFrame();
    // The capitals start ascent minus cap height below the label's top, so the label is raised by
    // that much, rounded down to half points. With 13.4 the steps are 26.8, 26 and 13, and the
    // label starts at 3.7222 - 13 = -9.2778, above the view's top edge.
    EXPECT_DOUBLE_EQ(value.origin.y, SRLSessionInfoLabelView::topInsetForPointSize(54) -
                                         std::floor((m.ascent - m.capHeight) * 2) / 2);
    // The text's own left offset is taken off the 4 points, again rounded down to a half: an
    // offset of 2.7 leaves 1.3, which becomes 1.
    const double offset = std::floor((4 - kestros::fitness::leftOffsetForText("142", label->font())) * 2) / 2;
    EXPECT_DOUBLE_EQ(value.origin.x, offset);
    const Rect unit = v->shortDescriptionFrameWithValueLabelFrame(value);
    EXPECT_DOUBLE_EQ(unit.minX(), value.maxX()) << "the unit follows the value";
    // The name sits on the bottom edge.
    const Rect name = v->longDescriptionLabelView()->frame();
    EXPECT_DOUBLE_EQ(name.maxY(), 90);
    EXPECT_EQ(v->longDescriptionLabelView()->mainLabel()->text(), "HEART RATE");

    // The baseline of the value, for content placed beside it.
    EXPECT_DOUBLE_EQ(v->primaryLabelBaselineOffsetFromTop(),
                     value.origin.y + label->firstBaseline() + SRLSessionInfoLabelView::topInsetForPointSize(54));
    EXPECT_EQ(ImageValueLabelView::create()->primaryLabelBaselineOffsetFromTop(), 0) << "no text label";
    EXPECT_EQ(v->sizeThatFits({12, 34}), (Size{12, 34}));

    // Fits the view to the value label, up to its right edge and with its height. The result does
    // not come from sizeThatFits(), which just returns the size it is given.
    v->sizeToFit();
    EXPECT_EQ(v->bounds().size, (Size{value.maxX(), value.height()}));
}

TEST_F(LabelsInfoLabelViewTest, RightToLeftMirrorsAndOtherDigitsHangTheUnitBelowTheTop) {
    auto v = makeLabel();
    v->setLayoutRightToLeft(true);
    v->setText("95");
    v->layoutIfNeeded();
    const Rect value = v->valueLabel()->frame();
    const double offset = v->leftOffsetForLabel(*v->valueLabel());
    // The same offset as from left to right, counted from the other side: an offset of 2 in a view
    // 156 wide ends the value at 154. The half point allows for the rounding of the frame the
    // label really gets.
    EXPECT_NEAR(value.maxX(), 156 - offset, 0.5) << "the value's right edge is the offset in from the right";
    const Rect unit = v->shortDescriptionFrameWithValueLabelFrame(v->valueLabelFrame());
    EXPECT_DOUBLE_EQ(unit.maxX(), v->valueLabelFrame().minX()) << "the unit ends where the value starts";

    setLocale("ar_EG");
    auto arabic = makeLabel();
    // Set explicitly so that the locale changes the digits only and not the direction as well.
    arabic->setLayoutRightToLeft(false);
    arabic->setText("95");
    const Rect arabicValue = arabic->valueLabelFrame();
    const Rect arabicUnit = arabic->shortDescriptionFrameWithValueLabelFrame(arabicValue);
    // The unit starts one unit height below the value's top: with the value at y = -9 and a unit
    // 15 high, at y = 6.
    EXPECT_DOUBLE_EQ(arabicUnit.origin.y, arabicValue.origin.y + arabicUnit.height());
}

// Each step multiplies the size by 0.9. Compact goes from 47 in four steps to 30.8367, and Regular
// from 54 in five to 31.8865. One more step would give 27.753 or 28.698, both under 29 points, so
// it is not taken even though the text is still too wide.
TEST_F(LabelsInfoLabelViewTest, TooWideValuesShrinkInTenPercentStepsDownToTheFloor) {
    struct Case {
        kestros::ui::DeviceVariant variant;
        double lastSize;
    };
    for (const Case& c : {Case{kestros::ui::DeviceVariant::Compact, 30.8367},
                          Case{kestros::ui::DeviceVariant::Regular, 31.8865}}) {
        kestros::ui::Screen::main().setVariant(c.variant);
        auto v = makeLabel(40);
        const double unitSize = v->shortDescriptionFont().size;
        const double start = v->valueFont().size;
        v->setText("88:88:88");
        v->layoutIfNeeded();
        EXPECT_NEAR(v->valueFont().size, c.lastSize, 1e-3) << "stops above 29 points with the unit still outside";
        const double factor = v->valueFont().size / start;
        EXPECT_NEAR(v->shortDescriptionFont().size, unitSize * factor, 1e-9) << "the unit shrinks by the same factor";
        EXPECT_EQ(v->valueLabel()->font().size, v->valueFont().size) << "fonts applied";
        // A second layout of the same text must start from the sizes already reached. It must
        // neither shrink them further nor go back to the full size.
        v->setNeedsLayout();
        v->layoutIfNeeded();
        EXPECT_NEAR(v->valueFont().size, c.lastSize, 1e-3) << "kept, not shrunk again";
    }

    // Neither a minimized view nor one of no width shrinks.
    auto minimized = makeLabel(40);
    minimized->setMinimized(true);
    // With no width every text is too wide, so without an exception a view laid out before it gets
    // its size would drop straight to the smallest font.
    auto zero = makeLabel(0);
    for (auto& v : {minimized, zero}) {
        const double start = v->valueFont().size;
        v->setText("88:88:88");
        v->layoutIfNeeded();
        EXPECT_EQ(v->valueFont().size, start);
    }
}

TEST_F(LabelsInfoLabelViewTest, MinimizedShowsOnlyTheValueSmallAndRightAligned) {
    auto v = makeLabel(100, 40);
    v->setText("5'30\"");
    v->layoutIfNeeded();
    // The labels are hidden and the small font is set at once; only the move to the right edge
    // waits for the next layout. The offset of 0 lets the value reach that edge.
    v->setMinimized(true);
    EXPECT_TRUE(v->longDescriptionLabelView()->isHidden());
    EXPECT_TRUE(v->shortDescriptionLabel()->isHidden());
    EXPECT_EQ(v->valueLabel()->font(), v->minimizedValueFont());
    EXPECT_EQ(v->leftOffsetForLabel(*v->valueLabel()), 0);
    v->layoutIfNeeded();
    EXPECT_NEAR(v->valueLabel()->frame().maxX(), 100, 0.5) << "right-aligned";

    v->setMinimized(false);
    EXPECT_FALSE(v->longDescriptionLabelView()->isHidden());
    EXPECT_FALSE(v->shortDescriptionLabel()->isHidden());
    EXPECT_EQ(v->valueLabel()->font(), v->valueFont());
}

TEST_F(LabelsInfoLabelViewTest, LargeNameHidesTheValueAndTheEntryTransitionShrinksItIntoPlace) {
    auto window = kestros::ui::Window::create();
    auto v = makeLabel();
    window->addSubview(v);
    v->setText("72");
    v->layoutIfNeeded();

    v->setDisplayLargeLongDescription(true, true);
    EXPECT_TRUE(v->isShowingLargeDescription());
    EXPECT_TRUE(v->valueLabel()->isHidden());
    EXPECT_TRUE(v->shortDescriptionLabel()->isHidden());
    EXPECT_FALSE(v->isPerformingAnimation()) << "large and animated starts no animation";
    EXPECT_EQ(v->longDescriptionLabelView()->mainLabel()->font(), v->longDescriptionLargeFont());
    EXPECT_LT(v->longDescriptionLabelView()->frame().minY(), 10) << "the name across the top";

    int completions = 0;
    v->setDisplayLargeLongDescription(false, false);
    EXPECT_FALSE(v->valueLabel()->isHidden());
    EXPECT_FALSE(v->isPerformingAnimation()) << "not animated: only a layout";
    v->setDisplayLargeLongDescription(true, false);
    // The transition starts from the large name, and the plain switch that follows must not cut it
    // short: the value is still at its start, and the completion runs exactly once, at the real
    // end.
    v->animateToShortDescription(0, true, 0, 0.3, [&] { ++completions; });
    v->setDisplayLargeLongDescription(false, false);
    // Read before the clock moves, so this is the very first moment of the animation. The value's
    // model frame would not show it, as that can already hold the final place.
    const auto shown = v->valueLabel()->layer()->presentation();
    EXPECT_EQ(shown.opacity, 0) << "starts transparent above the top";
    EXPECT_LT(shown.frame().maxY(), 0.5);
    runFor(1.0);
    EXPECT_EQ(completions, 1);
    const auto name = v->longDescriptionLabelView();
    EXPECT_EQ(name->mainLabel()->font(), v->longDescriptionSmallFont()) << "small font at the end of stage 1";
    // With the small font in place no transform may be left, since it would scale the text a
    // second time.
    EXPECT_EQ(name->transform(), kestros::ui::AffineTransform{});
    EXPECT_NEAR(name->frame().maxY(), 90, 1) << "sized to its text on the bottom edge";
    EXPECT_EQ(v->valueLabel()->alpha(), 1);
    EXPECT_EQ(v->shortDescriptionLabel()->alpha(), 1);
    EXPECT_DOUBLE_EQ(v->valueLabel()->frame().origin.y, v->integralRect(v->valueLabelFrame()).origin.y);

    // Direction 1: up from below the superview, the name already small.
    v->animateToShortDescription(1, true);
    EXPECT_GE(v->valueLabel()->layer()->presentation().frame().minY(), window->bounds().height() - 1);
    const double valueHeight = v->valueLabelFrame().height();
    // The name keeps its place below the value on the way up, so it starts one value height under
    // the window's bottom edge, where the value itself starts.
    EXPECT_NEAR(name->layer()->presentation().frame().minY(), window->bounds().height() + valueHeight, 0.5)
        << "the name rises from below the value's start";
    EXPECT_EQ(name->mainLabel()->font(), v->longDescriptionSmallFont());
    runFor(1.0);
    EXPECT_FALSE(v->isPerformingAnimation());
    EXPECT_NEAR(name->frame().maxY(), 90, 1) << "sized to its text on the bottom edge";
}

}  // namespace
}  // namespace stridelo
