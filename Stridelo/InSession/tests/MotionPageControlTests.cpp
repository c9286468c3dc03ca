// The page dots: the dot box and its offset, clamping and the colour animations, the temporary
// page of the progress banner, reused layers and right-to-left order.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "Stridelo/InSession/SRLPageControl.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Renderer.h"

namespace stridelo {
namespace {

using kestros::ui::Color;
using kestros::ui::Rect;
using kestros::ui::Size;

// Drives a page control through its public calls and reads the outcome from its dot layers:
// frames, fills, hidden flags and the animations attached to them. A page count decides how many
// dots show, a layout pass gives them their places, and a page change recolours the old and the
// new dot while animations show the change. Layers are kept when the count falls and used again
// when it grows, so several tests compare layer pointers as well as positions. Dot frames are read
// after a layout, which is why the shared helper ends with one.
class MotionPageControlTest : public kestros::testing::DeviceTest {
protected:
    // Fixes the direction to left to right, so positions do not depend on the language of the
    // device, and ends with a layout, so a test starts with placed dots and a cleared layout flag.
    // At the default width of 100 the dot box is centred on x = 50.
    std::shared_ptr<SRLPageControl> control(int pages, double width = 100) {
        auto c = SRLPageControl::create({0, 0, width, 10});
        c->setLayoutRightToLeft(false);
        c->setNumberOfPages(pages);
        c->layoutIfNeeded();
        return c;
    }
    // Gives null both when the layer has no animation under the key and when the one there is of
    // another type, so callers assert on the result before they read its fields.
    static std::shared_ptr<SRLPageControlDotAnimation> colourAnimation(const kestros::ui::LayerPtr& l,
                                                                      const char* key) {
        return std::dynamic_pointer_cast<SRLPageControlDotAnimation>(l->animation(key));
    }
};

TEST_F(MotionPageControlTest, NewControlHasNoPagesAndTheTwoColours) {
    auto c = SRLPageControl::create();
    EXPECT_EQ(c->numberOfPages(), 0);
    EXPECT_EQ(c->currentPage(), 0);
    EXPECT_TRUE(c->dotLayers().empty());
    EXPECT_EQ(c->inactiveDotColor(), Color::rgb(0.2, 0.2, 0.2, 1));
    EXPECT_EQ(c->activeDotColor(), Color::whiteColor());
    // Nothing to select and nothing to remove without pages.
    c->setCurrentPage(2);
    c->removePageAnimated();
    EXPECT_EQ(c->currentPage(), 0);
    EXPECT_EQ(c->numberOfPages(), 0);
    EXPECT_FALSE(c->isInTemporaryAddPagePhase());
}

TEST_F(MotionPageControlTest, DotBoxAndSizeToFit) {
    struct Case {
        int pages;
        double boxWidth;
        Size fitted;
    };
    // In these cases the box is 20 + 5 x pages wide and the row of dots 10 x pages - 5: three
    // pages give 35 and 25, one page 25 and 5. At five pages both are 45, so box and fitted size
    // meet there.
    for (const Case& k : {Case{3, 35, {25, 5}}, Case{5, 45, {45, 5}}, Case{1, 25, {5, 5}}}) {
        SCOPED_TRACE(k.pages);
        auto c = control(k.pages);
        const Rect box = c->dotsLayoutBoxForNumberOfPages(k.pages);
        EXPECT_EQ(box.width(), k.boxWidth);
        EXPECT_EQ(box.height(), 5);
        EXPECT_EQ(box.midX(), 50);
        for (int i = 0; i < k.pages; ++i) {
            const Rect f = c->dotLayers()[static_cast<size_t>(i)]->frame();
            // Dots start at the box's left edge and step by 10, which is 5 of dot and 5 of gap.
            // With three pages the box starts at 50 - 17.5 = 32.5, so the dots start at 32.5, 42.5
            // and 52.5.
            EXPECT_EQ(f, (Rect{box.origin.x + 10 * i, box.origin.y, 5, 5})) << i;
            EXPECT_EQ(c->dotLayers()[static_cast<size_t>(i)]->cornerRadius(), 2.5);
        }
        c->sizeToFit();
        EXPECT_EQ(c->bounds(), (Rect{{0, 0}, k.fitted}));
    }
    // Five pages: the box fills a control sized to fit exactly.
    auto five = control(5);
    five->sizeToFit();
    EXPECT_EQ(five->dotsLayoutBoxForNumberOfPages(5), (Rect{0, 0, 45, 5}));

    // A centre between pixels moves the box onto the grid; its size stays.
    auto odd = control(3, 100.25);
    const Rect box = odd->dotsLayoutBoxForNumberOfPages(3);
    EXPECT_EQ(box.size, (Size{35, 5}));
    // A whole number after doubling means the origin lies on a half point. The exact origin would
    // be 50.125 - 17.5 = 32.625; moved to 32.5 it puts the middle at 50, inside the 0.25 allowed
    // on the next line.
    EXPECT_EQ(box.origin.x * 2, std::round(box.origin.x * 2));
    EXPECT_NEAR(box.midX(), 50.125, 0.25);

    auto none = SRLPageControl::create({0, 0, 30, 8});
    // With no pages there is no row to measure, so the bounds stay as given and do not shrink to
    // nothing.
    none->sizeToFit();
    EXPECT_EQ(none->bounds(), (Rect{0, 0, 30, 8}));
}

TEST_F(MotionPageControlTest, SetNumberOfPagesKeepsLayersAndAlwaysAsksForLayout) {
    auto c = control(4);
    ASSERT_EQ(c->dotLayers().size(), 4u);
    // The helper's layout has cleared the flag, so the same count given again must be what sets
    // it. An early return for an equal count would break this.
    c->setNumberOfPages(4);
    EXPECT_TRUE(c->needsLayout());
    EXPECT_EQ(c->dotLayers().size(), 4u);
    c->layoutIfNeeded();
    c->setNumberOfPages(2);
    c->layoutIfNeeded();
    // Fewer pages hide the surplus layers and leave them in the list, so its size is the largest
    // count so far and not the number of pages.
    ASSERT_EQ(c->dotLayers().size(), 4u);
    EXPECT_FALSE(c->dotLayers()[0]->isHidden());
    EXPECT_FALSE(c->dotLayers()[1]->isHidden());
    EXPECT_TRUE(c->dotLayers()[2]->isHidden());
    EXPECT_TRUE(c->dotLayers()[3]->isHidden());
    // Growing again reuses the layers, and shows them again.
    const auto third = c->dotLayers()[2];
    // Equal pointers show that the third layer is the old object and not a replacement. The count
    // goes to 3 and then to 4 with a single layout at the end, after which both returning dots
    // must show.
    c->setNumberOfPages(3);
    EXPECT_EQ(c->dotLayers().size(), 4u);
    EXPECT_EQ(c->dotLayers()[2], third);
    c->setNumberOfPages(4);
    c->layoutIfNeeded();
    EXPECT_FALSE(c->dotLayers()[2]->isHidden());
    EXPECT_FALSE(c->dotLayers()[3]->isHidden());
}

TEST_F(MotionPageControlTest, CurrentPageIsClampedAndCrossFades) {
    auto c = control(3);
    EXPECT_EQ(c->dotLayers()[0]->backgroundColor(), Color::whiteColor());

    // With three pages the last index is 2, so 7 ends there; further down -3 ends at 0. The fades
    // must run on the dot of the clamped page, not of the requested one.
    c->setCurrentPage(7);
    EXPECT_EQ(c->currentPage(), 2);
    auto out = colourAnimation(c->dotLayers()[0], kSRLPageControlFadeOutAnimation);
    auto in = colourAnimation(c->dotLayers()[2], kSRLPageControlFadeInAnimation);
    ASSERT_TRUE(out);
    ASSERT_TRUE(in);
    EXPECT_EQ(out->keyPath, "backgroundColor");
    EXPECT_EQ(out->animationIdentifier, "FadeOutAnimation");
    // The animation refers to its layer weakly. The layer already holds the animation, and a
    // strong link back would keep both alive.
    EXPECT_EQ(out->animationLayer.lock(), c->dotLayers()[0]);
    EXPECT_EQ(in->animationIdentifier, "FadeInAnimation");
    EXPECT_EQ(in->animationLayer.lock(), c->dotLayers()[2]);
    EXPECT_DOUBLE_EQ(out->duration, 0.15);
    // The fills are already final; the animations only show the change.
    EXPECT_EQ(c->dotLayers()[0]->backgroundColor(), c->inactiveDotColor());
    EXPECT_EQ(c->dotLayers()[2]->backgroundColor(), Color::whiteColor());
    // A colour is animated as its four components, so opaque white is four ones.
    EXPECT_EQ(*in->to, (kestros::ui::AnimValue{1, 1, 1, 1}));

    c->setCurrentPage(-3);
    EXPECT_EQ(c->currentPage(), 0);

    // The current page again starts nothing.
    c->dotLayers()[0]->removeAllAnimations();
    c->setCurrentPage(0);
    EXPECT_FALSE(c->dotLayers()[0]->hasAnimations());
}

TEST_F(MotionPageControlTest, TemporaryPageIgnoresPageChangesAndReusesItsDot) {
    auto c = control(3);
    c->setCurrentPage(1);
    c->addPageAnimated();
    EXPECT_TRUE(c->isInTemporaryAddPagePhase());
    EXPECT_EQ(c->numberOfPages(), 4);
    ASSERT_EQ(c->dotLayers().size(), 4u);
    const auto added = c->dotLayers()[3];
    EXPECT_FALSE(added->isHidden());
    EXPECT_TRUE(added->animation(kSRLPageControlDotPositionAnimation));
    // The row re-centres on the wider box (40 points for four pages).
    const Rect box = c->dotsLayoutBoxForNumberOfPages(4);
    // In 100 points the box now starts at 50 - 20 = 30, so the dot centres are 32.5, 42.5, 52.5
    // and 62.5. The 2.5 added below is half a dot, because position is the centre.
    EXPECT_EQ(box.width(), 40);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c->dotLayers()[static_cast<size_t>(i)]->position().x, box.origin.x + 10 * i + 2.5) << i;
    }

    c->setCurrentPage(2);
    EXPECT_EQ(c->currentPage(), 1) << "page changes are dropped while the temporary page shows";

    c->removePageAnimated();
    EXPECT_FALSE(c->isInTemporaryAddPagePhase());
    EXPECT_EQ(c->numberOfPages(), 3);
    // The fourth layer stays in the list and is hidden as soon as the call returns, with no time
    // advanced in between.
    EXPECT_EQ(c->dotLayers().size(), 4u);
    EXPECT_TRUE(added->isHidden());
    const Rect box3 = c->dotsLayoutBoxForNumberOfPages(3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c->dotLayers()[static_cast<size_t>(i)]->position().x, box3.origin.x + 10 * i + 2.5) << i;
    }
    // The change to page 2 was dropped and not stored, so it does not take effect once the
    // temporary page is gone.
    EXPECT_EQ(c->currentPage(), 1);

    // A second banner reuses the hidden dot.
    c->addPageAnimated();
    EXPECT_EQ(c->dotLayers().size(), 4u);
    EXPECT_EQ(c->dotLayers()[3], added);
    EXPECT_FALSE(added->isHidden());
    c->removePageAnimated();
    c->setCurrentPage(2);
    EXPECT_EQ(c->currentPage(), 2);
}

// The animations of the temporary page: the added dot fades in from the corner a new layer sits
// in, the removed one fades out into the new last dot, every other dot slides; linear, 0.3 s.
TEST_F(MotionPageControlTest, TheTemporaryPagesDotFadesAndTheRowSlides) {
    using kestros::ui::AnimValue;
    using kestros::ui::BasicAnimation;
    using kestros::ui::LayerPtr;
    auto basic = [](const LayerPtr& l, const std::string& key) {
        return std::dynamic_pointer_cast<BasicAnimation>(l->animation(key));
    };
    // The layer's unkeyed "opacity" animation that starts at `from`.
    auto opacity = [](const LayerPtr& l, double from) -> std::shared_ptr<BasicAnimation> {
        // The fade has no known key, so it is found by what it animates. The start value tells the
        // two directions apart: 0 for a dot that appears, 1 for one that goes.
        for (const auto& key : l->animationKeys()) {
            auto a = std::dynamic_pointer_cast<BasicAnimation>(l->animation(key));
            if (a && a->keyPath == "opacity" && a->from == AnimValue{from}) return a;
        }
        return nullptr;
    };
    auto isLinearAndShort = [](const BasicAnimation& a) {
        EXPECT_DOUBLE_EQ(a.duration, 0.3);
        // One sample is enough to tell a linear curve from ease in and out, which is still below
        // 0.2 at a quarter of the time.
        EXPECT_DOUBLE_EQ(a.timing.evaluate(0.25), 0.25);
    };

    // Three pages in a 100-point control: dots at x 32.5, 42.5, 52.5 (centres 35, 45, 55), y 2.5.
    auto c = control(3);
    c->addPageAnimated();
    const auto& dots = c->dotLayers();
    ASSERT_EQ(dots.size(), 4u);
    auto in = opacity(dots[3], 0);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->to, (AnimValue{1}));
    isLinearAndShort(*in);
    auto arrive = basic(dots[3], kSRLPageControlDotPositionAnimation);
    ASSERT_TRUE(arrive);
    EXPECT_EQ(arrive->keyPath, "position");
    EXPECT_EQ(arrive->from, (AnimValue{2.5, 2.5})) << "from the new layer's own frame (0, 0, 5, 5)";
    // The fourth dot ends at 30 + 3 x 10 + 2.5 = 62.5. Its y is 5, the middle of the 10-point
    // control.
    EXPECT_EQ(arrive->to, (AnimValue{62.5, 5}));
    isLinearAndShort(*arrive);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto slide = basic(dots[i], kSRLPageControlDotPositionAnimation);
        ASSERT_TRUE(slide);
        // The box grows from 35 to 40 around the same middle, so its left edge and the three old
        // dots move 2.5 to the left.
        EXPECT_EQ(slide->from, (AnimValue{35 + 10.0 * double(i), 5}));
        EXPECT_EQ(slide->to, (AnimValue{32.5 + 10.0 * double(i), 5}));
        isLinearAndShort(*slide);
        EXPECT_FALSE(opacity(dots[i], 0));
    }

    // Taken away: dot 3 goes into where dot 2 was before the call, fading out.
    const kestros::ui::Point lastBefore = dots[2]->position();
    c->removePageAnimated();
    EXPECT_EQ(dots[3]->position(), lastBefore);
    auto out = opacity(dots[3], 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->to, (AnimValue{0}));
    isLinearAndShort(*out);
    auto leave = basic(dots[3], kSRLPageControlDotPositionAnimation);
    ASSERT_TRUE(leave);
    EXPECT_EQ(leave->from, (AnimValue{62.5, 5}));
    EXPECT_EQ(leave->to, (AnimValue{lastBefore.x, lastBefore.y}));
    for (size_t i = 0; i < 3; ++i) {
        auto slide = basic(dots[i], kSRLPageControlDotPositionAnimation);
        ASSERT_TRUE(slide);
        EXPECT_EQ(slide->to, (AnimValue{35 + 10.0 * double(i), 5})) << i;
    }
}

// The colour fades ease in and out (unlike the dots' moves).
TEST_F(MotionPageControlTest, TheColourFadesEaseInAndOut) {
    auto c = control(3);
    c->setCurrentPage(1);
    for (auto [dot, key] : {std::pair{0, kSRLPageControlFadeOutAnimation}, std::pair{1, kSRLPageControlFadeInAnimation}}) {
        auto a = colourAnimation(c->dotLayers()[static_cast<size_t>(dot)], key);
        ASSERT_TRUE(a) << key;
        const kestros::ui::TimingFunction easeInOut(kestros::ui::Curve::EaseInOut);
        // The middle of the time is no use as a sample, since a symmetrical ease and a straight
        // line both give 0.5 there.
        for (double t : {0.1, 0.25, 0.75}) EXPECT_DOUBLE_EQ(a->timing.evaluate(t), easeInOut.evaluate(t)) << key;
        // Guards the comparison above, which would also pass if both curves were linear; a linear
        // one gives 0.25 here.
        EXPECT_LT(a->timing.evaluate(0.25), 0.2) << key;
    }
}

TEST_F(MotionPageControlTest, RightToLeftPutsPageZeroRightmost) {
    auto c = SRLPageControl::create({0, 0, 100, 10});
    c->setLayoutRightToLeft(true);
    c->setNumberOfPages(3);
    c->layoutIfNeeded();
    const double x0 = c->dotLayers()[0]->frame().origin.x;
    EXPECT_GT(x0, c->dotLayers()[1]->frame().origin.x);
    EXPECT_GT(c->dotLayers()[1]->frame().origin.x, c->dotLayers()[2]->frame().origin.x);
    // Page 0 takes the third place, two steps of 10 from the box's left edge. The layer list stays
    // in page order; only the places are reversed.
    EXPECT_EQ(x0, c->dotsLayoutBoxForNumberOfPages(3).origin.x + 20);
    EXPECT_EQ(c->dotLayers()[0]->backgroundColor(), Color::whiteColor());
}

TEST_F(MotionPageControlTest, DrawnDotsShowTheCurrentPageWhite) {
    auto c = control(3);
    c->setCurrentPage(1);
    // The colour fades last 0.15 s, so after 0.3 s the picture shows the final fills.
    advance(std::chrono::milliseconds(300));
    auto surface = kestros::ui::renderView(*c);
    ASSERT_TRUE(surface.ok());
    const Rect box = c->dotsLayoutBoxForNumberOfPages(3);
    auto at = [&](int dot) {
        // The picture has two pixels per point. The middle of dot 1 is at (45, 5) in points, so
        // pixel (90, 10) is read, and only its red byte is kept, which is enough for greys.
        const uint32_t p = surface->at(int((box.origin.x + 10 * dot + 2.5) * 2), int((box.origin.y + 2.5) * 2));
        return int((p >> 16) & 0xff);
    };
    EXPECT_EQ(at(1), 255);
    // The inactive grey is 0.2 per channel, and 0.2 x 255 = 51.
    EXPECT_NEAR(at(0), 51, 2);
    EXPECT_NEAR(at(2), 51, 2);
    // Between the dots nothing is drawn.
    EXPECT_EQ(surface->at(int((box.origin.x + 7.5) * 2), int((box.origin.y + 2.5) * 2)) >> 24, 0u);
}

}  // namespace
}  // namespace stridelo
