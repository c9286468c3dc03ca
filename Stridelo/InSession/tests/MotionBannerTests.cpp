// The progress banner: its two-line layout on both displays, the line fit, the gradient text and
// the presentation (slide in, 3 s, slide out), during which a second event is dropped.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "DisplayTestSupport.h"
#include "Stridelo/InSession/SRLPageControl.h"
#include "Stridelo/InSession/SRLSessionGradientRenderer.h"
#include "Stridelo/InSession/SRLSessionNotificationInfoLabelView.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Setup/SRLPagingTransitionController.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Settings.h"

namespace stridelo {
namespace {

using namespace std::chrono_literals;
using kestros::ui::Color;
using kestros::ui::DeviceVariant;
using kestros::ui::Rect;
using kestros::ui::Screen;
using kestros::ui::ScrollView;
using kestros::ui::View;
using kestros::ui::ViewPtr;

// Drives the progress banner from its label up to the presenter that slides it over the pages. The
// helper here builds the events; the fixture's makeScreen builds a container, a scroll view, page
// dots and a paging controller, and hands them to a presenter. Tests then show an event, move the
// simulated clock with advance and read frames, dots and delegate counts at chosen moments. The
// layout, gradient and fit tests use a banner alone, without a presenter.
SRLSessionActivityProgressEventPtr event(int32_t type, double value = 0, uint32_t goalType = 1) {
    auto goal = SRLSessionActivityGoal::goalWithGoalTypeIdentifier(goalType, nullptr);
    return std::make_shared<SRLSessionActivityProgressEvent>(goal, kestros::fitness::DistanceType::WalkingRunning,
                                                             type, value, 0.0);
}

// Supplies three plain views as pages and counts the calls that the banner's departure should
// cause, so a test can tell that the current page was shown again.
class Pages : public SRLPagingTransitionDelegate {
public:
    Pages() {
        for (int i = 0; i < 3; ++i) views.push_back(View::create());
    }
    ViewPtr pagingTransitionControllerViewForPage(SRLPagingTransitionController&, int32_t p) override {
        // at() throws for a page outside 0 to 2; a negative number turns into a huge index and
        // throws as well.
        return views.at(static_cast<size_t>(p));
    }
    void pagingTransitionControllerWillDisplayPageView(SRLPagingTransitionController&, const ViewPtr&) override {
        ++displays;
    }
    void pagingTransitionControllerDidTransitionToPage(SRLPagingTransitionController&, int32_t) override {}
    void pagingTransitionControllerDidFinishTransitionFromView(SRLPagingTransitionController&, const ViewPtr&,
                                                               const ViewPtr&, int32_t, bool animated) override {
        // Finishes without animation are left out, so page changes made without animation do not
        // disturb the count.
        if (animated) ++animatedFinishes;
    }
    std::vector<ViewPtr> views;
    int displays = 0;
    int animatedFinishes = 0;
};

class MotionBannerTest : public testing::DisplayTest {
protected:
    void TearDown() override {
        // Process-wide: a test that stopped early must not slow every later animation.
        kestros::ui::Settings::setAnimationDragCoefficient(1);
        Screen::main().setVariant(DeviceVariant::Regular);
        DisplayTest::TearDown();
    }
    // Builds a fresh screen and replaces the six members, so a test may call it once per round of
    // a loop. The banner's place follows from these numbers: it starts 40 points below the scroll
    // view's top and is 180 - 40 = 140 high.
    void makeScreen() {
        container = View::create({0, 0, 156, 195});
        scroll = ScrollView::create({0, 0, 156, 180});
        container->addSubview(scroll);
        // The delegate must exist, with its views filled in, before the paging controller is given
        // it.
        pages = std::make_shared<Pages>();
        transition = SRLPagingTransitionController::initWithScrollView(scroll, {156, 180}, 3, 1, pages);
        transition->setTopPadding(40);
        dots = SRLPageControl::create({0, 185, 156, 10});
        transition->setPageControl(dots);
        // Comes last because the presenter is handed the four objects made above.
        presenter = SRLSessionProgressEventPresenter::create({scroll, dots, transition, container});
    }

    std::shared_ptr<View> container;
    std::shared_ptr<ScrollView> scroll;
    std::shared_ptr<Pages> pages;
    std::shared_ptr<SRLPagingTransitionController> transition;
    std::shared_ptr<SRLPageControl> dots;
    std::shared_ptr<SRLSessionProgressEventPresenter> presenter;
};

TEST_F(MotionBannerTest, TwoLinesOnTheirBaselines) {
    struct Case {
        DeviceVariant variant;
        double fontSize, firstBaseline, lineGap;
    };
    for (const Case& c : {Case{DeviceVariant::Regular, 30, 24.0, 31.0}, Case{DeviceVariant::Compact, 27, 23.0, 27.0}}) {
        SCOPED_TRACE(c.fontSize);
        // The variant is set before the banner is created, since font size and baselines depend on
        // the display.
        Screen::main().setVariant(c.variant);
        auto banner = SRLSessionNotificationInfoLabelView::create({0, 0, 156, 150},
                                                                  kestros::fitness::MetricColors::distanceColors());
        banner->setTextFirstLine("Goal", "reached");
        banner->layoutIfNeeded();
        auto first = banner->firstLineLabel();
        auto second = banner->secondLineLabel();
        EXPECT_EQ(first->font().size, c.fontSize);
        EXPECT_EQ(banner->valueLabelView()->frame(), banner->bounds());
        EXPECT_EQ(first->superview(), banner->valueLabelView());
        EXPECT_EQ(first->frame().origin.x, 3.5);
        // A margin of 3.5 on both sides leaves 156 - 7 = 149 points for the text.
        EXPECT_EQ(first->frame().width(), 156 - 7.0);
        // firstBaseline() counts from the label's own top, so the frame's y is added to get the
        // baseline in the banner.
        EXPECT_NEAR(first->frame().origin.y + first->firstBaseline(), c.firstBaseline, 1e-9);
        EXPECT_EQ(second->frame().origin.x, 3.5);
        // Compares the tops of the frames; this equals the distance between baselines as long as
        // both labels have the same font.
        EXPECT_NEAR(second->frame().origin.y - first->frame().origin.y, c.lineGap, 1e-9);
        EXPECT_EQ(first->text(), "Goal");
        EXPECT_EQ(second->text(), "reached");
        EXPECT_EQ(first->backgroundColor(), Color::clear());
        // The banner has no descriptions.
        banner->setDisplayLargeLongDescription(true, true);
        EXPECT_EQ(banner->longDescriptionLabelView(), nullptr);
    }
}

// The mean brightness (r + g + b) of the fully inked pixels in rows [y0, y1) of a surface.
double inkBrightness(const kestros::ui::Surface& s, int y0, int y1) {
    // The result lies between 0 and 765 (3 x 255), or is -1 when the rows hold no opaque pixel.
    // Rows outside the surface are cut off by the loop bounds, so callers may pass a range that
    // overhangs.
    double sum = 0;
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(s.height, y1); ++y)
        for (int x = 0; x < s.width; ++x) {
            const uint32_t p = s.at(x, y);
            // Glyph edges are partly transparent; counting them would mix coverage into the mean
            // and blur the comparison of colours.
            if ((p >> 24) != 0xff) continue;
            sum += double((p >> 16) & 0xff) + double((p >> 8) & 0xff) + double(p & 0xff);
            ++n;
        }
    return n ? sum / n : -1;
}

// The first and last rows holding ink in rows [y0, y1).
std::pair<int, int> inkRows(const kestros::ui::Surface& s, int y0, int y1) {
    // Both stay -1 when no row has ink, which callers must check before using them as rows.
    int top = -1, bottom = -1;
    for (int y = std::max(0, y0); y < std::min(s.height, y1); ++y)
        for (int x = 0; x < s.width; ++x)
            if ((s.at(x, y) >> 24) == 0xff) {
                // Set once, at the first inked row, while bottom is overwritten until the last
                // one.
                if (top < 0) top = y;
                bottom = y;
            }
    return {top, bottom};
}

TEST_F(MotionBannerTest, EachLinesGlyphsAreFilledWithItsSliceOfTheGradient) {
    Screen::main().setVariant(DeviceVariant::Compact);
    const auto colors = kestros::fitness::MetricColors::distanceColors();
    auto banner = SRLSessionNotificationInfoLabelView::create({0, 0, 156, 150}, colors);
    // The same letters on both lines give the same shapes, so a difference in brightness comes
    // from the gradient and not from the glyphs.
    banner->setTextFirstLine("HIH", "HIH");
    banner->layoutIfNeeded();
    auto first = banner->firstLineLabel();
    auto second = banner->secondLineLabel();
    ASSERT_EQ(first->font().size, 27);

    // The slices: the first label's bounds, then the second's moved down by the first's height,
    // of one gradient as high as the banner plus 3 points.
    auto gradient = SRLSessionGradientRenderer::gradientImageWithSize({1, 153}, colors->gradientLightColor,
                                                                      colors->gradientDarkColor);
    ASSERT_TRUE(first->textPatternImage() && second->textPatternImage());
    const double h1 = first->bounds().height(), h2 = second->bounds().height();
    // Widening a slice to whole pixels adds less than half a point at either end, so less than one
    // point in total.
    EXPECT_NEAR(first->textPatternImage()->size().height, h1, 1.0);  // cut outwards to whole pixels
    EXPECT_NEAR(second->textPatternImage()->size().height, h2, 1.0);  // cut outwards to whole pixels
    const auto& g = gradient->surface();
    const auto& s1 = first->textPatternImage()->surface();
    const auto& s2 = second->textPatternImage()->surface();
    EXPECT_EQ(s1.at(0, 0), g.at(0, 0));
    EXPECT_EQ(s1.at(0, s1.height - 1), g.at(0, s1.height - 1));
    // The second slice starts in the pixel row that contains the first label's lower edge: a
    // height of 32.3 points gives floor(64.6) = row 64.
    EXPECT_EQ(s2.at(0, 0), g.at(0, int(std::floor(h1 * 2))));
    EXPECT_EQ(s2.at(0, s2.height - 1), g.at(0, int(std::floor(h1 * 2)) + s2.height - 1));

    // Drawn: within each line the glyphs darken from top to bottom, and the second line goes on
    // darker than the first.
    kestros::ui::RenderOptions o;
    // Fixes two pixels per point, which the factors of 2 below rely on when they turn frames into
    // rows.
    o.scale = 2;
    auto picture = kestros::ui::renderView(*banner, o);
    ASSERT_TRUE(picture.ok());
    const Rect f1 = first->frame(), f2 = second->frame();
    const auto [top1, bottom1] = inkRows(*picture, int(f1.minY() * 2), int(f1.maxY() * 2));
    const auto [top2, bottom2] = inkRows(*picture, int(f2.minY() * 2), int(f2.maxY() * 2));
    // Without ink the rows would be -1 and the bands below would mean nothing.
    ASSERT_GE(top1, 0);
    ASSERT_GE(top2, 0);
    // A quarter of the inked height. Ink from row 40 to 80 gives 10, so the upper band is rows 40
    // to 49 and the lower one rows 70 to 80.
    const int q1 = (bottom1 - top1) / 4, q2 = (bottom2 - top2) / 4;
    const double firstTop = inkBrightness(*picture, top1, top1 + q1);
    const double firstBottom = inkBrightness(*picture, bottom1 - q1, bottom1 + 1);
    const double secondTop = inkBrightness(*picture, top2, top2 + q2);
    const double secondBottom = inkBrightness(*picture, bottom2 - q2, bottom2 + 1);
    // The margin of 10, on a scale up to 765, keeps rounding of single channels from passing as a
    // gradient.
    EXPECT_GT(firstTop, firstBottom + 10);
    EXPECT_GT(secondTop, secondBottom + 10);
    // No margin here: the end of the first line and the start of the second lie close together on
    // the gradient.
    EXPECT_GT(firstBottom, secondTop);
}

TEST_F(MotionBannerTest, ALineExactlyAsWideAsTheBannerLessSevenFits) {
    auto banner = SRLSessionNotificationInfoLabelView::create({}, kestros::fitness::MetricColors::distanceColors());
    // Measured with the label's own font, so the limit moves with the display's font size.
    const double width = kestros::ui::text::advance("10 kilometres", banner->firstLineLabel()->font());
    // The limit is inclusive. For a text 100 points wide, a banner of 107 fits it and one of 106.5
    // does not.
    banner->setFrame({0, 0, width + 7.0, 100});
    EXPECT_TRUE(banner->canLineFit("10 kilometres"));
    banner->setFrame({0, 0, width + 6.5, 100});
    EXPECT_FALSE(banner->canLineFit("10 kilometres"));
}

TEST_F(MotionBannerTest, BannerSlidesInStaysThreeSecondsAndDropsASecondEvent) {
    makeScreen();
    ASSERT_TRUE(presenter->displayProgressEvent(event(SRLSessionActivityProgressTypeHalfway)));
    EXPECT_TRUE(presenter->isDisplayingProgressEvent());
    auto banner = presenter->progressEventView();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->superview(), container);
    EXPECT_EQ(banner->firstLineLabel()->text(), "Halfway");
    EXPECT_EQ(banner->secondLineLabel()->text(), "there");
    EXPECT_EQ(banner->colors(), kestros::fitness::MetricColors::colorsForGoalType(1));
    // The three pages plus one temporary dot for the banner.
    EXPECT_EQ(dots->numberOfPages(), 4);
    EXPECT_TRUE(dots->isInTemporaryAddPagePhase());
    // In from the left under the top padding; the pages leave to the right.
    EXPECT_EQ(banner->frame(), (Rect{0, 40, 156, 140}));
    // The qualified call takes View's own frame(), whatever ScrollView declares under that name.
    EXPECT_EQ(scroll->View::frame(), (Rect{156, 0, 156, 180}));

    advance(1s);
    auto second = event(SRLSessionActivityProgressTypeCompletion);
    // The refusal is reported by the return value, and the banner on screen keeps its view and
    // text.
    EXPECT_FALSE(presenter->displayProgressEvent(second));
    EXPECT_EQ(presenter->progressEventView(), banner);
    EXPECT_EQ(banner->firstLineLabel()->text(), "Halfway");

    // 2.9 s in total, just before the banner's time is up.
    advance(1900ms);
    EXPECT_EQ(dots->numberOfPages(), 4);
    advance(200ms);  // 3.1 s: on the way back
    EXPECT_EQ(dots->numberOfPages(), 3);
    // One display comes from setting up the screen, the other from the banner's departure.
    EXPECT_EQ(pages->displays, 1 + 1) << "the current page view was reset";
    EXPECT_TRUE(presenter->isDisplayingProgressEvent());
    // One full width to the left of its resting place, so it leaves by the side it came from.
    EXPECT_EQ(banner->frame(), (Rect{-156, 40, 156, 140}));
    EXPECT_EQ(scroll->View::frame(), (Rect{0, 0, 156, 180}));

    // Taken while the banner is still sliding out, so the finish at the end of the slide shows up
    // as exactly one more.
    const int finishes = pages->animatedFinishes;
    advance(400ms);
    EXPECT_FALSE(presenter->isDisplayingProgressEvent());
    EXPECT_EQ(presenter->progressEvent(), nullptr);
    EXPECT_EQ(presenter->progressEventView(), nullptr);
    // The local pointer keeps the view alive after the presenter lets go of it, so its removal can
    // be checked here.
    EXPECT_EQ(banner->superview(), nullptr);
    EXPECT_EQ(pages->animatedFinishes, finishes + 1) << "the current view was animated again";

    // The dropped event never comes back.
    advance(5s);
    EXPECT_FALSE(presenter->isDisplayingProgressEvent());
    for (const auto& v : container->subviews()) {
        EXPECT_EQ(std::dynamic_pointer_cast<SRLSessionNotificationInfoLabelView>(v), nullptr);
    }
    // Once the banner has gone, the next event shows.
    EXPECT_TRUE(presenter->displayProgressEvent(second));
    EXPECT_EQ(presenter->progressEventView()->firstLineLabel()->text(), "Goal");
}

// Under the scroll view's top (y0) and the top padding; the slides take 0.3 s times the drag
// coefficient, the 3 s on screen do not stretch.
TEST_F(MotionBannerTest, TheSlidesFollowTheDragCoefficientBelowTheScrollViewsTop) {
    makeScreen();
    // Top 12 plus padding 40 puts the banner at 52, and 168 - 40 = 128 is its height, so both
    // views end at 180.
    scroll->setFrame({0, 12, 156, 168});
    // Must be set before the event is shown, so that the slide in already runs at half speed.
    kestros::ui::Settings::setAnimationDragCoefficient(2);
    ASSERT_TRUE(presenter->displayProgressEvent(event(SRLSessionActivityProgressTypeHalfway)));
    auto banner = presenter->progressEventView();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->frame(), (Rect{0, 52, 156, 128}));
    EXPECT_EQ(scroll->View::frame(), (Rect{156, 12, 156, 168}));
    // The x of the banner's centre as currently drawn. At rest it is 156 / 2 = 78; during the
    // slide in it is smaller.
    auto shownX = [&] { return banner->layer()->presentationValue(kestros::ui::keys::kPosition).at(0); };
    // A slide takes 2 x 0.3 = 0.6 s here: 0.45 s is still inside it, 0.65 s is past it.
    advance(450ms);
    EXPECT_LT(shownX(), 78 - 1) << "still on the way in";
    advance(200ms);
    EXPECT_DOUBLE_EQ(shownX(), 78);
    advance(2400ms);  // 3.05 s: on the way out
    EXPECT_EQ(banner->frame(), (Rect{-156, 52, 156, 128}));
    EXPECT_EQ(scroll->View::frame(), (Rect{0, 12, 156, 168}));
    // The way out starts at 3 s and takes 0.6 s, so the checks at 3.55 s and 3.65 s enclose its
    // end at 3.6 s.
    advance(500ms);  // 3.55 s
    EXPECT_TRUE(presenter->isDisplayingProgressEvent());
    advance(100ms);  // 3.65 s
    EXPECT_FALSE(presenter->isDisplayingProgressEvent());
}

TEST_F(MotionBannerTest, TheBannersThreeSecondsDoNotFollowChangesOfTheTimeOfDay) {
    // Back an hour, or ahead an hour: the banner still leaves 3.6 s after it came.
    for (int64_t jump : {int64_t(-3600), int64_t(3600)}) {
        SCOPED_TRACE(jump);
        makeScreen();
        ASSERT_TRUE(presenter->displayProgressEvent(event(SRLSessionActivityProgressTypeHalfway)));
        advance(1s);
        // Moves the time of day alone. The jump is 64 bits wide because 3600 s in nanoseconds is
        // 3.6e12, too large for 32 bits.
        clock().setWall(clock().wallNanoseconds() + jump * 1000000000);
        advance(1s);
        // At 2 s. A delay kept in wall time would have ended the banner by now after the jump
        // ahead, and would hold it about an hour too long after the jump back.
        EXPECT_TRUE(presenter->isDisplayingProgressEvent());
        EXPECT_EQ(dots->numberOfPages(), 4);
        advance(1600ms);
        EXPECT_FALSE(presenter->isDisplayingProgressEvent());
        EXPECT_EQ(presenter->progressEventView(), nullptr);
        EXPECT_EQ(dots->numberOfPages(), 3);
    }
}

TEST_F(MotionBannerTest, ADistanceLineTooWideForTheLongStyleUsesTheMediumStyle) {
    auto e = event(SRLSessionActivityProgressTypeDistance, 5000, 2);
    // Style 3 gives the long wording and style 2 the medium one; element 1 is the second line.
    const auto longLines = e->localizedProgressDescriptionWithUnitStyle(3);
    const auto mediumLines = e->localizedProgressDescriptionWithUnitStyle(2);
    // Serves only to supply the line font, so it needs neither a size nor colours.
    auto probe = SRLSessionNotificationInfoLabelView::create({}, nullptr);
    const auto& font = probe->firstLineLabel()->font();
    const double longWidth = kestros::ui::text::advance(longLines[1], font);
    // If both styles read alike, the two cases below could not be told apart.
    ASSERT_NE(longLines[1], mediumLines[1]);

    struct Case {
        double bannerWidth;
        std::string expected;
    };
    // The margins take 7 points. With a long line of 120, a banner of 126 falls back to the medium
    // style and one of 127 keeps the long one.
    for (const Case& c : {Case{longWidth + 6.0, mediumLines[1]}, Case{longWidth + 7.0, longLines[1]}}) {
        SCOPED_TRACE(c.bannerWidth);
        makeScreen();
        // The banner takes its width from the scroll view, so this sets the space for the line.
        scroll->setFrame({0, 0, c.bannerWidth, 180});
        ASSERT_TRUE(presenter->displayProgressEvent(e));
        EXPECT_EQ(presenter->progressEventView()->secondLineLabel()->text(), c.expected);
        EXPECT_EQ(presenter->progressEventView()->colors(), kestros::fitness::MetricColors::colorsForGoalType(2));
        // Past the 3 s on screen and the 0.3 s slide, so the presentation ends within its own
        // round.
        advance(4s);
        EXPECT_FALSE(presenter->isDisplayingProgressEvent());
    }
}

}  // namespace
}  // namespace stridelo
