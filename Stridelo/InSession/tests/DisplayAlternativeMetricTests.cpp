// The alternative metric slot: the cross-fade swap, the one pending request, the delegate report
// and the tap rectangle.

#include <gtest/gtest.h>

#include <chrono>

#include "DisplayTestSupport.h"
#include "Stridelo/InSession/SRLSessionAlternativeMetricView.h"
#include "kestros/fitness/MetricColors.h"

namespace stridelo {
namespace {

using namespace std::chrono_literals;
using kestros::ui::AffineTransform;
using kestros::ui::Rect;

// Puts info label views into the alternative metric slot and checks which one is current,
// candidate or pending before and after the cross-fade. The fixture gives the slot a Swaps
// delegate that records each finished swap in order, so a test can compare the whole sequence. A
// request made during a swap waits as pending, then becomes the candidate, and becomes current
// when its own fade ends. Calling advance(600ms) carries a test past the end of one swap: checks
// before it see the swap in flight, checks after it the settled state.
class Swaps : public SRLSessionAltMetricViewDelegate {
public:
    void alternativeMetricViewDidAnimateToView(SRLSessionAlternativeMetricView&,
                                               const std::shared_ptr<SRLSessionInfoLabelView>& v) override {
        shown.push_back(v);
    }
    std::vector<std::shared_ptr<SRLSessionInfoLabelView>> shown;
};

class DisplayAlternativeMetricTest : public testing::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        view = SRLSessionAlternativeMetricView::create({0, 0, 120, 40});
        swaps = std::make_shared<Swaps>();
        view->setDelegate(swaps);
    }
    // Each metric starts with an empty frame, so the position a test reads later comes from the
    // slot's layout pass. The text is set before the slot becomes the delegate, so setting it
    // reports nothing.
    static std::shared_ptr<SRLSessionInfoLabelView> metric(const char* text) {
        auto m = SRLSessionInfoLabelView::create({}, kestros::fitness::MetricColors::distanceColors());
        m->setMinimized(true);
        m->setText(text);
        return m;
    }
    std::shared_ptr<SRLSessionAlternativeMetricView> view;
    std::shared_ptr<Swaps> swaps;
};

TEST_F(DisplayAlternativeMetricTest, FirstMetricWithoutAnimationIsTheOnlySubview) {
    EXPECT_TRUE(view->clipsToBounds());
    auto a = metric("5.00");
    view->setInfoView(a, false);
    EXPECT_EQ(view->currentInfoLabelView(), a);
    ASSERT_EQ(view->subviews().size(), 1u);
    EXPECT_EQ(view->subviews()[0], a);
    // The slot makes itself the metric's delegate; this link is how a later text change reaches it
    // and asks for layout.
    EXPECT_EQ(a->delegate().lock().get(), static_cast<SRLSessionInfoLabelViewDelegate*>(view.get()));
    view->layoutIfNeeded();
    // Against the right edge, centred vertically.
    EXPECT_NEAR(a->frame().maxX(), 120, 0.5);
    EXPECT_NEAR(a->frame().midY(), 20, 0.5);
    // Only animated swaps are reported; a direct set leaves the delegate uncalled.
    EXPECT_TRUE(swaps->shown.empty());
}

TEST_F(DisplayAlternativeMetricTest, FirstAnimatedMetricFadesAndGrowsIn) {
    auto a = metric("5.00");
    view->setInfoView(a, true);
    EXPECT_TRUE(view->isAnimatingTransition());
    EXPECT_EQ(view->candidateInfoLabelView(), a);
    EXPECT_FALSE(view->currentInfoLabelView());
    // The model already holds the final alpha while the screen starts from 0, so the fade lives in
    // the animation alone and nothing has to be written back when it ends.
    EXPECT_EQ(a->layer()->presentation().opacity, 0);
    EXPECT_EQ(a->transform(), AffineTransform::identity());  // the model value; the scale is on screen
    EXPECT_EQ(a->alpha(), a->visibleAlpha());
    advance(600ms);
    EXPECT_FALSE(view->isAnimatingTransition());
    EXPECT_EQ(view->currentInfoLabelView(), a);
    EXPECT_FALSE(view->candidateInfoLabelView());
    ASSERT_EQ(swaps->shown.size(), 1u);
    EXPECT_EQ(swaps->shown[0], a);
}

TEST_F(DisplayAlternativeMetricTest, SwapRemovesTheOldMetricAndResetsIt) {
    auto a = metric("5.00"), b = metric("312");
    view->setInfoView(a, false);
    view->setInfoView(b, true);
    ASSERT_EQ(view->subviews().size(), 2u);
    EXPECT_EQ(view->subviews()[0], b);  // below the current one
    // The outgoing metric's model values jump to the end of its fade at once: alpha 0 and scale
    // 1.1, both readable before any time has passed.
    EXPECT_EQ(a->alpha(), 0);
    EXPECT_EQ(a->transform(), AffineTransform::scale(1.1, 1.1));
    advance(600ms);
    EXPECT_EQ(view->currentInfoLabelView(), b);
    EXPECT_FALSE(a->superview());
    // The scale and animations are cleared so that they don't carry over if this metric is shown
    // again.
    EXPECT_EQ(a->transform(), AffineTransform::identity());
    EXPECT_FALSE(a->layer()->hasAnimations());
    EXPECT_EQ(a->alpha(), 0);  // its opacity is left as it is
    EXPECT_EQ(swaps->shown, (std::vector<std::shared_ptr<SRLSessionInfoLabelView>>{b}));
}

// The swap to b starts at once; c, d and e then compete for a single pending place, each replacing
// the one before. When b lands, e starts its own swap, so two advances are needed, and c and d are
// never shown or reported.
TEST_F(DisplayAlternativeMetricTest, ThreeRequestsDuringOneSwapShowOnlyTheLast) {
    auto a = metric("1"), b = metric("2"), c = metric("3"), d = metric("4"), e = metric("5");
    view->setInfoView(a, false);
    view->setInfoView(b, true);
    view->setInfoView(c, true);
    view->setInfoView(d, true);
    view->setInfoView(e, true);
    EXPECT_EQ(view->pendingInfoView(), e);
    advance(600ms);
    EXPECT_EQ(view->currentInfoLabelView(), b);
    EXPECT_EQ(view->candidateInfoLabelView(), e);  // the one further swap
    EXPECT_FALSE(view->pendingInfoView());
    advance(600ms);
    EXPECT_EQ(view->currentInfoLabelView(), e);
    EXPECT_EQ(swaps->shown, (std::vector<std::shared_ptr<SRLSessionInfoLabelView>>{b, e}));
    EXPECT_EQ(view->subviews().size(), 1u);
    EXPECT_FALSE(c->superview());
}

TEST_F(DisplayAlternativeMetricTest, RequestForTheCurrentMetricDoesNothing) {
    auto a = metric("5.00");
    view->setInfoView(a, false);
    // Clearing the delegate first proves that a repeated request still reattaches the slot, even
    // though it starts no swap.
    a->setDelegate({});
    view->setInfoView(a, true);
    EXPECT_FALSE(view->isAnimatingTransition());
    EXPECT_EQ(view->subviews().size(), 1u);
    EXPECT_EQ(a->delegate().lock().get(), static_cast<SRLSessionInfoLabelViewDelegate*>(view.get()));
}

TEST_F(DisplayAlternativeMetricTest, OnlyTheCurrentMetricsValueChangeAsksForLayout) {
    auto a = metric("5.00"), other = metric("9");
    view->setInfoView(a, false);
    // The layout pass clears the pending layout request, so a true needsLayout below can only come
    // from the text change.
    view->layoutIfNeeded();
    view->infoLabelViewDidUpdate(*other);
    EXPECT_FALSE(view->needsLayout());
    a->setText("5.01");  // reports through its delegate
    EXPECT_TRUE(view->needsLayout());
}

TEST_F(DisplayAlternativeMetricTest, TapRectReachesTwentyPointsBeyondTheValue) {
    auto a = metric("5.00");
    view->setInfoView(a, false);
    view->layoutIfNeeded();
    // The value's frame is in the metric's own coordinates and has to be converted to the slot's
    // before it can be compared with the tap rectangle.
    Rect value = a->convertRectTo(a->valueLabelFrame(), view.get());
    Rect hit = view->tapHitRect();
    // Negative insets grow the rectangle by 20 on every side, so a point 15 beyond either end of
    // the value hits and one 25 beyond misses.
    EXPECT_EQ(hit, value.insetBy(-20, -20));
    double midY = value.midY();
    EXPECT_TRUE(hit.contains({value.maxX() + 15, midY}));
    EXPECT_FALSE(hit.contains({value.maxX() + 25, midY}));
    EXPECT_TRUE(hit.contains({value.minX() - 15, midY}));
    EXPECT_FALSE(hit.contains({value.minX() - 25, midY}));
}

}  // namespace
}  // namespace stridelo
