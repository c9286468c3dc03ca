// The shared views: the arc ring and its layers, the check mark, the progress indicator's phases
// and sprite frames, the status label, the message screen, the identifier, the history list and
// the hexadecimal colours.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "PeltoDiagnostics/App/PLGAppDelegate.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Views/DAArcView.h"
#include "PeltoDiagnostics/Views/DACheckAnimationView.h"
#include "PeltoDiagnostics/Views/DADeviceIdentifierView.h"
#include "PeltoDiagnostics/Views/MRNProgressIndicatorView.h"
#include "PeltoDiagnostics/Views/PLGContentUnavailableView.h"
#include "PeltoDiagnostics/Views/PLGDeviceVariant.h"
#include "PeltoDiagnostics/Views/PLGHistoryViewController.h"
#include "PeltoDiagnostics/Views/PLGLabel.h"
#include "PeltoDiagnostics/Views/PLGMainView.h"
#include "PeltoDiagnostics/Views/UIColorHexColor.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/scene/Application.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/LayoutConstraint.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Transaction.h"
#include "kestros/ui/Window.h"

namespace diagnostics {
namespace {

namespace fs = std::filesystem;
namespace ui = kestros::ui;
using namespace std::chrono_literals;

// Fixture for the tests that need a screen, a window or the app's resources. The state it sets
// outside itself (bundle path, sheet folder, screen variant) outlives one test, so whatever SetUp
// or a test changes there has to be put back in TearDown.
class ViewsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        // The base comes first here and last in TearDown, so the overrides below live entirely
        // inside the base fixture's lifetime.
        DeviceTest::SetUp();
        // PELTODIAGNOSTICS_RESOURCES_DIR is fixed at build time, so strings and sprite sheets are
        // found whatever directory the tests are started from.
        DASetAppBundlePathForTesting(fs::path(PELTODIAGNOSTICS_RESOURCES_DIR));
        MRNProgressIndicatorView::setResourceFolderForTesting(std::string(PELTODIAGNOSTICS_RESOURCES_DIR));
    }
    void TearDown() override {
        // The window goes before anything else is restored. Work queued by its release then runs
        // in the drain, while the variant and resource folders the views were built with are still
        // in force.
        window_.reset();
        drain();
        // MainViewLaysOutByCaseSize ends on the compact variant. Without this the next test would
        // lay out for the wrong case size.
        ui::Screen::main().setVariant(ui::DeviceVariant::Regular);
        // The compact answers are reset along with the variant, here and wherever a test switches
        // it, so that none worked out for the former variant is used again.
        resetDeviceCompactAnswers();
        MRNProgressIndicatorView::setResourceFolderForTesting(std::nullopt);
        DASetAppBundlePathForTesting(std::nullopt);
        DeviceTest::TearDown();
    }
    // A window on screen holding the view.
    void show(const ui::ViewPtr& v) {
        // A second call replaces the window, which lets go of the former one.
        // MainViewLaysOutByCaseSize relies on this to show one box per variant.
        window_ = ui::Window::create();
        window_->makeKeyAndVisible();
        window_->addSubview(v);
        // Lets the work queued by going on screen run, so that a test starts from a settled view.
        drain();
    }
    // Keeps the window alive for the whole test. Tests also add further views to it directly,
    // after show() has set it.
    ui::WindowPtr window_;
};

// ---- the arc ring

TEST_F(ViewsTest, FillIsClampedToAThousandthAndOne) {
    auto arc = DAArcView::create({0, 0, 100, 100});
    // The floor is a thousandth and not zero: 0 and -3 both end at 0.001, 1.5 ends at 1, and
    // values in between are kept as given.
    struct Case {
        double asked, kept;
    } cases[] = {{0, 0.001}, {1.5, 1}, {-3, 0.001}, {0.4, 0.4}, {1, 1}};
    for (const auto& c : cases) {
        // The kept value has to reach both the property and the mask's stroke end, since the mask
        // is what shows the fill.
        arc->setPercentageFull(c.asked);
        EXPECT_DOUBLE_EQ(arc->percentageFull(), c.kept) << c.asked;
        EXPECT_DOUBLE_EQ(arc->arcMaskLayer()->strokeEnd(), c.kept) << c.asked;
    }
}

TEST_F(ViewsTest, AnimatedFillRunsHalfASecondAndPlainFillChangesAtOnce) {
    auto arc = DAArcView::create({0, 0, 100, 100});
    show(arc);
    arc->setPercentageFull(0.2);
    // A plain change on a view that is on screen must leave no animation behind, not even a
    // default one.
    EXPECT_FALSE(arc->arcMaskLayer()->animation(ui::keys::kStrokeEnd));
    // With a flag as second argument the change takes the standard half second. With a number, as
    // further down, that number is the duration in seconds.
    arc->setPercentageFull(0.8, true);
    auto a = arc->arcMaskLayer()->animation(ui::keys::kStrokeEnd);
    ASSERT_TRUE(a);
    EXPECT_DOUBLE_EQ(a->duration, 0.5);
    // The model takes the new fill at once; the animation affects just the presented value.
    EXPECT_DOUBLE_EQ(arc->percentageFull(), 0.8);
    // Half of the 0.5 s. The presented end is checked to lie between the old and new fill, which
    // leaves the timing curve open.
    advance(250ms);
    double mid = arc->arcMaskLayer()->presentationStrokeEnd();
    EXPECT_GT(mid, 0.2);
    EXPECT_LT(mid, 0.8);
    bool completed = false;
    // Starts while the first animation is still halfway. At 300 ms the 0.4 s have not passed, so
    // the completion must not have run; at 500 ms it must have.
    arc->setPercentageFull(0.3, 0.4, [&] { completed = true; });
    advance(300ms);
    EXPECT_FALSE(completed);
    advance(200ms);
    EXPECT_TRUE(completed);
}

TEST_F(ViewsTest, SegmentTicksLeaveOutTheTopOnceFilled) {
    auto arc = DAArcView::create({0, 0, 100, 100});
    arc->setRadius(40);
    arc->setLineWidth(8);
    arc->setShouldDrawSegmented(true);
    auto seg = arc->segmentLayer();
    ASSERT_TRUE(seg);
    EXPECT_EQ(seg->superlayer(), arc->layer());
    // With no fill there is one tick per segment. Once something is filled the top tick goes, so 4
    // segments give 3. The count does not drop below zero: 0 segments stay at 0 ticks, and 1
    // filled segment gives 0.
    struct Case {
        int segments;
        double fill;
        int ticks;
    } cases[] = {{4, 0.5, 3}, {4, 0, 4}, {0, 0.5, 0}, {1, 0, 1}, {1, 0.3, 0}, {7, 0, 7}};
    for (const auto& c : cases) {
        seg->setNumberOfSegments(c.segments);
        // Set on the layer itself, because the view's own setter would turn a fill of 0 into
        // 0.001.
        seg->setPercentageFull(c.fill);
        EXPECT_EQ(seg->tickCount(), c.ticks) << c.segments << " / " << c.fill;
    }
    // The ticks are radial lines across the ring: the one at 3 o'clock runs along y = middle.
    seg->setNumberOfSegments(4);
    // An empty fill brings back the full set of four ticks, at 12, 3, 6 and 9 o'clock.
    seg->setPercentageFull(0);
    bool found = false;
    // Neighbouring path elements are read as the two ends of a tick. Writing i + 1 < size()
    // instead of i < size() - 1 keeps the unsigned count from wrapping round on an empty path.
    for (size_t i = 0; i + 1 < seg->path()->elements().size(); ++i) {
        auto p0 = seg->path()->elements()[i].points[0], p1 = seg->path()->elements()[i + 1].points[0];
        // Both ends on y = 50 leaves the ticks at 3 and 9 o'clock; x > 50 then picks the one on
        // the right.
        if (std::fabs(p0.y - 50) < 1e-9 && std::fabs(p1.y - 50) < 1e-9 && p0.x > 50) {
            // The tick spans the line width around the radius: 50 + 40 = 90, less and plus half of
            // 8, so from 86 to 94. Taking min and max leaves open whether it is drawn inwards or
            // outwards.
            EXPECT_NEAR(std::min(p0.x, p1.x), 50 + 40 - 4, 1e-9);
            EXPECT_NEAR(std::max(p0.x, p1.x), 50 + 40 + 4, 1e-9);
            found = true;
        }
    }
    // Without this the loop would pass silently if no tick matched.
    EXPECT_TRUE(found);
    // A zero-sized layer draws nothing.
    seg->setBounds({0, 0, 0, 10});
    // A width of 0 is enough, even with a height of 10: the path is then absent, not merely empty.
    EXPECT_FALSE(seg->path());
    arc->setShouldDrawSegmented(false);
    // Turning segments off takes the layer out of the tree; seg still refers to it, so its missing
    // parent can be checked.
    EXPECT_FALSE(seg->superlayer());
}

TEST_F(ViewsTest, SegmentedFillCountsSegmentsWithinTheViewsCount) {
    auto arc = DAArcView::create({0, 0, 100, 100});
    // The segment call sets a fill, as filled segments over the view's count, and has an effect
    // once segmented drawing is on.
    arc->setNumberOfSegments(3, false);
    EXPECT_DOUBLE_EQ(arc->percentageFull(), 0);  // not segmented: nothing happens
    arc->setShouldDrawSegmented(true);
    arc->setNumberOfSegments(5, false);  // capped to the view's own count (1)
    EXPECT_DOUBLE_EQ(arc->percentageFull(), 1);
    // A negative count lands on the same 0.001 floor as a negative percentage.
    arc->setNumberOfSegments(-2, false);
    EXPECT_DOUBLE_EQ(arc->percentageFull(), 0.001);
}

TEST_F(ViewsTest, IndicatorSitsOnTheRingClockwiseFromTheTop) {
    auto arc = DAArcView::create({0, 0, 100, 100});
    arc->setRadius(40);
    arc->setShouldDrawIndicator(true);
    // With the centre at (50, 50) and radius 40, a fraction p lies at x = 50 + 40 sin(2πp), y = 50
    // - 40 cos(2πp). So 0.25 gives (90, 50), the 3 o'clock point, and 0 gives (50, 10), the top.
    struct Case {
        double at;
        double x, y;
    } cases[] = {{0.25, 90, 50}, {0, 50, 10}, {0.5, 50, 90}, {0.75, 10, 50}};
    for (const auto& c : cases) {
        arc->setIndicatorPercentage(c.at);
        // Both dots are moved whichever of them is showing, so a later swap between them needs no
        // new position.
        auto dot = arc->whiteDotIndicatorLayer();
        EXPECT_NEAR(dot->position().x, c.x, 1e-9) << c.at;
        EXPECT_NEAR(dot->position().y, c.y, 1e-9) << c.at;
        EXPECT_NEAR(arc->coloredDotIndicatorLayer()->position().x, c.x, 1e-9);
    }
    // Past the fill the coloured dot shows, inside the mask; within it the white dot.
    arc->setPercentageFull(0.5);
    // 0.75 lies beyond the fill of 0.5. Just one of the two dots is in the layer tree at a time,
    // and the fill decides which.
    arc->setIndicatorPercentage(0.75);
    EXPECT_EQ(arc->coloredDotIndicatorLayer()->superlayer(), arc->arcMaskLayer());
    EXPECT_FALSE(arc->whiteDotIndicatorLayer()->superlayer());
    arc->setIndicatorPercentage(0.25);
    EXPECT_EQ(arc->whiteDotIndicatorLayer()->superlayer(), arc->layer());
    EXPECT_FALSE(arc->coloredDotIndicatorLayer()->superlayer());
    EXPECT_DOUBLE_EQ(arc->whiteDotIndicatorLayer()->bounds().width(), 4.5);
    // Half the width of 4.5, which makes the dot round.
    EXPECT_DOUBLE_EQ(arc->whiteDotIndicatorLayer()->cornerRadius(), 2.25);
    // Both dots have to leave the tree, whichever of them was showing.
    arc->setShouldDrawIndicator(false);
    EXPECT_FALSE(arc->whiteDotIndicatorLayer()->superlayer());
    EXPECT_FALSE(arc->coloredDotIndicatorLayer()->superlayer());
}

TEST_F(ViewsTest, RingPathsAreFullCirclesFromTheStart) {
    // The start angle is measured from 3 o'clock with y growing downwards, so -π/2 is the top:
    // (50, 50 - 40) = (50, 10).
    auto p = DAArcLayer::newArcLayerPathWithArcStart(-M_PI / 2, {50, 50}, 40);
    ASSERT_FALSE(p.isEmpty());
    auto first = p.elements().front().points[0];
    EXPECT_NEAR(first.x, 50, 1e-9);
    EXPECT_NEAR(first.y, 10, 1e-9);
    // For a curve element points[0] and points[1] are the control points and points[2] is the end.
    // The last curve has to come back to the start for the circle to be closed.
    auto last = p.elements().back().points[2];
    EXPECT_NEAR(last.x, 50, 1e-9);
    EXPECT_NEAR(last.y, 10, 1e-9);
    // Clockwise on screen: after the top the path heads right.
    EXPECT_GT(p.elements()[1].points[2].x, 50);
    // The last argument reverses the direction: from the same top point the first curve now ends
    // to the left of the middle.
    auto ccw = DAArcMaskLayer::newArcMaskLayerPathWithArcStart(-M_PI / 2, {50, 50}, 40, true);
    EXPECT_LT(ccw.elements()[1].points[2].x, 50);

    // The base ring rebuilds at the layout pass after a geometry change.
    auto arc = DAArcView::create({0, 0, 100, 100});
    show(arc);
    arc->setRadius(30);
    // Runs the pending layout pass, which is where the base ring takes up the new radius.
    drain();
    ASSERT_TRUE(arc->baseRing()->path());
    // The width of a full circle is twice the radius, here 2 x 30 = 60.
    EXPECT_NEAR(arc->baseRing()->path()->bounds().width(), 60, 0.5);
    // The flag is still set after the ring has been rebuilt, so it cannot be read as a sign that a
    // rebuild is outstanding.
    EXPECT_TRUE(arc->baseRing()->needsRegeneration());
    // The mask rebuilds at once.
    ASSERT_TRUE(arc->arcMaskLayer()->path());
    EXPECT_NEAR(arc->arcMaskLayer()->path()->bounds().width(), 60, 0.5);
}

TEST_F(ViewsTest, AnimatedRadiusMovesTheBaseRingWithTheMaskAndUnfillMovesTheStart) {
    auto arc = DAArcView::create({0, 0, 100, 100});
    show(arc);
    arc->setRadius(40);
    // Gives the base ring its path at radius 40 first, so the animated change has something to
    // start from.
    drain();
    // The base ring and the mask must be animated over the same 0.4 s, or the fill would drift off
    // the ring beneath it on the way.
    arc->setRadius(20, true);
    auto base = arc->baseRing()->animation(ui::keys::kPath);
    auto mask = arc->arcMaskLayer()->animation(ui::keys::kPath);
    ASSERT_TRUE(base);
    ASSERT_TRUE(mask);
    EXPECT_DOUBLE_EQ(base->duration, 0.4);
    EXPECT_DOUBLE_EQ(mask->duration, 0.4);
    // The path itself already has the final size, 2 x 20 = 40, while the animation still shows the
    // way there.
    EXPECT_NEAR(arc->baseRing()->path()->bounds().width(), 40, 0.5);
    advance(500ms);
    EXPECT_FALSE(arc->baseRing()->animation(ui::keys::kPath));

    // Moves the start of the mask's stroke rather than its end, so the arc empties from its
    // beginning. The second argument is the duration in seconds.
    arc->setPercentageUnfull(0.25, 0.3);
    EXPECT_DOUBLE_EQ(arc->arcMaskLayer()->strokeStart(), 0.25);
    auto start = arc->arcMaskLayer()->animation(ui::keys::kStrokeStart);
    ASSERT_TRUE(start);
    EXPECT_DOUBLE_EQ(start->duration, 0.3);
    // The start has the same floor as the fill: -1 is kept as 0.001.
    arc->setPercentageUnfull(-1, 0);
    EXPECT_DOUBLE_EQ(arc->arcMaskLayer()->strokeStart(), 0.001);
}

TEST_F(ViewsTest, IconSitsAtTheTopOfTheRingBurnedIn) {
    auto arc = DAArcView::create({0, 0, 100, 100});
    arc->setRadius(40);
    show(arc);
    // 8 pixels at scale 2 make an icon of 4 x 4 points.
    arc->setIcon(ui::Image::fromSurface(ui::Surface::make(8, 8, 0xFFFFFFFF), 2));
    ASSERT_TRUE(arc->iconLayer());
    EXPECT_DOUBLE_EQ(arc->iconLayer()->opacity(), 0.8);
    EXPECT_EQ(arc->iconLayer()->compositingFilter(), ui::kColorBurnBlendMode);
    // The icon's place is read after a layout pass: on the ring straight above the middle, at (50,
    // 50 - 40).
    arc->layoutIfNeeded();
    EXPECT_NEAR(arc->iconLayer()->position().x, 50, 1e-9);
    EXPECT_NEAR(arc->iconLayer()->position().y, 10, 1e-9);
    arc->setShouldShowIcon(false);
    EXPECT_DOUBLE_EQ(arc->iconLayer()->opacity(), 0);
    // Showing the icon again sets full opacity. It does not return to the 0.8 the icon had when it
    // was first set.
    arc->setShouldShowIcon(true);
    EXPECT_DOUBLE_EQ(arc->iconLayer()->opacity(), 1);
    // A null image removes the layer altogether, whereas hiding keeps it at opacity 0.
    arc->setIcon(nullptr);
    EXPECT_FALSE(arc->iconLayer());
}

TEST_F(ViewsTest, RingRendersGradientOnlyWhereTheMaskStrokes) {
    auto arc = DAArcView::create({0, 0, 100, 100});
    arc->setRadius(40);
    arc->setLineWidth(10);
    arc->setBaseColor(ui::Color::rgb(0.2, 0.2, 0.2));
    arc->setGradientColors({ui::Color::rgb(1, 0, 0), ui::Color::rgb(1, 0, 0), ui::Color::rgb(0, 0, 1)});
    show(arc);
    arc->setArcStart(-M_PI / 2);  // from the top; the mask's own start is 3 o'clock
    arc->fillRingCounterClockwise(false);  // rebuilds the mask's path with the new start
    // A quarter clockwise from the top covers the stretch from 12 to 3 o'clock.
    arc->setPercentageFull(0.25);
    drain();
    auto surface = ui::renderView(*arc, {.scale = 1, .presentation = true, .background = ui::Color::black()});
    ASSERT_TRUE(surface);
    // The surface's pixels hold alpha, red, green and blue from the top byte down, so red is bits
    // 16 to 23.
    auto red = [&](int x, int y) { return int((surface->at(x, y) >> 16) & 0xFF); };
    // Half past one lies inside the first quarter (red); 6 and 9 o'clock show only the base ring
    // (grey).
    EXPECT_GT(red(78, 22), 200);
    for (auto [x, y] : {std::pair{10, 50}, std::pair{50, 90}}) {
        // The base grey is 0.2 x 255 = 51. The upper bound rules out the gradient's red, the lower
        // one a ring that was not drawn at all and left the black background.
        EXPECT_LT(red(x, y), 80) << x << "," << y;
        EXPECT_GT(red(x, y), 30) << x << "," << y;
    }
    // Leaves a picture of the quarter in the temporary folder; the assertion also covers writing
    // it.
    ASSERT_TRUE(ui::renderViewToPNG(*arc, fs::path(::testing::TempDir()) / "arc-quarter.png"));
}

// ---- the check mark

TEST_F(ViewsTest, CheckMarkStrokesInAfterAPause) {
    auto check = DACheckAnimationView::create({0, 0, 24, 18}, ui::Color::whiteColor(), 1);
    show(check);
    const auto& layer = check->check();
    // The mark is there from the start but with nothing of it stroked, so it shows nothing until
    // it is played.
    EXPECT_DOUBLE_EQ(layer->strokeEnd(), 0);
    EXPECT_DOUBLE_EQ(layer->lineWidth(), 5);
    EXPECT_EQ(layer->lineCap(), ui::LineCap::Round);
    ASSERT_EQ(layer->path()->elements().size(), 3u);
    // The path is a start point and two lines. The last ends at the top right corner of the 24 x
    // 18 frame.
    EXPECT_EQ(layer->path()->elements()[2].points[0], (ui::Point{24, 0}));
    int completions = 0;
    check->playCheckAnimationWithCompletion([&] { ++completions; });
    // The stroke end is at its final value as soon as play is called, so the mark stays drawn once
    // the animation is gone.
    EXPECT_DOUBLE_EQ(layer->strokeEnd(), 1);
    // Before the pause ends the mark is still empty; halfway it reads half (ease in-out).
    advance(100ms);
    EXPECT_DOUBLE_EQ(layer->presentationStrokeEnd(), 0);
    // Brings the total to exactly 337.5 ms, the middle of the stroke. Ease in-out is symmetric, so
    // half the time gives half the length; microseconds are needed for the half millisecond.
    clock().advance(std::chrono::microseconds(337500 - 100000));
    EXPECT_NEAR(layer->presentationStrokeEnd(), 0.5, 1e-6);
    advance(300ms);
    EXPECT_EQ(completions, 1);
    EXPECT_DOUBLE_EQ(layer->presentationStrokeEnd(), 1);

    // A second play restarts from empty; an interrupted play runs nothing.
    check->playCheckAnimationWithCompletion([&] { completions += 10; });
    EXPECT_DOUBLE_EQ(layer->presentationStrokeEnd(), 0);
    advance(50ms);
    check->playCheckAnimationWithCompletion([&] { completions += 100; });
    advance(1s);
    EXPECT_EQ(completions, 101);
    // Hiding puts the stroke end back to 0, ready for another play.
    check->hideCheck();
    EXPECT_DOUBLE_EQ(layer->strokeEnd(), 0);
}

// ---- the progress indicator

class ProgressTest : public ViewsTest {
protected:
    void SetUp() override {
        // Must come before the spinner is created, because creation loads a sheet from the folder
        // set there.
        ViewsTest::SetUp();
        spinner_ = MRNProgressIndicatorView::create();
        // The spinner has to be in a window for its animations: taking it out of one drops them.
        show(spinner_);
    }
    void TearDown() override {
        // Released ahead of the base's TearDown, so no view made with the test's sheet folder
        // outlasts that setting.
        spinner_.reset();
        ViewsTest::TearDown();
    }
    std::vector<std::string> keys() const { return spinner_->content()->layer()->animationKeys(); }
    bool has(const std::string& key) const { return spinner_->content()->layer()->animation(key) != nullptr; }
    // Null both when nothing runs under the key and when the animation is not a keyframe one, so a
    // single ASSERT_TRUE covers the two.
    std::shared_ptr<ui::KeyframeAnimation> sequence(const std::string& key) const {
        return std::dynamic_pointer_cast<ui::KeyframeAnimation>(spinner_->content()->layer()->animation(key));
    }
    // The frame shown now, of a sheet of total frames.
    int shownFrame(int total) const {
        // The contents rectangle is in fractions of the sheet, and v[0] is its left edge. Frame 66
        // of 135 has its edge at 66 / 135.
        auto v = spinner_->content()->layer()->presentationValue(ui::keys::kContentsRect);
        // Rounding takes out the floating-point error of the fraction. The total must be that of
        // the sheet now showing: 23 while spinning, 33 in the transition, 135 for the determinate
        // ring.
        return int(std::lround(v[0] * total));
    }
    std::shared_ptr<MRNProgressIndicatorView> spinner_;
};

// The states these tests meet are 0 stopped, 1 spin-up, 2 rotating, 3 transition to the
// determinate ring, 5 the determinate ring and 6 fading out. nextState holds what follows when the
// running phase ends.
TEST_F(ProgressTest, CreatedStoppedAndHiddenWithTheStylesSize) {
    EXPECT_EQ(spinner_->state(), 0u);
    EXPECT_TRUE(spinner_->isHidden());
    // -1 stands for no percentage yet, as distinct from a small one.
    EXPECT_EQ(spinner_->percentComplete(), -1);
    EXPECT_EQ(spinner_->previousPercentComplete(), -1);
    EXPECT_EQ(spinner_->frame().size, (ui::Size{27, 29.5}));
    EXPECT_EQ(MRNProgressIndicatorView::sizeForStyle(1), (ui::Size{13.5, 14.5}));
    // A style number the tests otherwise never use still gets a usable size instead of an empty
    // one.
    EXPECT_EQ(MRNProgressIndicatorView::sizeForStyle(9), (ui::Size{9, 10}));
    ASSERT_TRUE(spinner_->content()->layer()->contents());
    // The sheets hold the frames side by side.
    struct Sheet {
        unsigned phase;
        int style, frames;
    } sheets[] = {{3, 0, 33}, {4, 0, 23}, {5, 0, 135}, {0, 0, 23}, {2, 1, 23}, {1, 2, 23}};
    for (const auto& s : sheets) {
        // The sheets are loaded from disk by the name the view works out, so a wrong name or a
        // missing file fails here by name.
        auto img = ui::Image::fromPNGFile(fs::path(PELTODIAGNOSTICS_RESOURCES_DIR) / MRNProgressIndicatorView::sheetName(s.phase, s.style), 2);
        ASSERT_TRUE(img) << MRNProgressIndicatorView::sheetName(s.phase, s.style);
        EXPECT_EQ(MRNProgressIndicatorView::sheetFrameCount(s.phase), s.phase == 3 ? 33 : s.phase == 5 ? 135 : 23);
        // The width must divide evenly by the frame count, or showing 1 / frames of the sheet
        // would cut through pixels and let neighbouring frames bleed in.
        EXPECT_EQ((*img)->surface().width % s.frames, 0) << MRNProgressIndicatorView::sheetName(s.phase, s.style);
    }
    EXPECT_NE(spinner_->description().find(" animating:not animating"), std::string::npos) << spinner_->description();
}

TEST_F(ProgressTest, SpinsUpThenRotatesOneRevolutionAtATime) {
    spinner_->setAnimating(true);
    EXPECT_FALSE(spinner_->isHidden());
    EXPECT_EQ(spinner_->state(), 1u);
    EXPECT_EQ(spinner_->nextState(), 2u);
    // Both animations are added on starting, the revolution queued behind the spin-up, so there is
    // no gap between them.
    ASSERT_TRUE(sequence("spin-up"));
    ASSERT_TRUE(sequence("spin"));
    EXPECT_EQ(sequence("spin")->userInfo.at("title"), "spin");
    // The spin-up plays the sheet's first 8 frames at 15 per second, and the revolution the other
    // 15 in 1 s: 8 + 15 = 23.
    EXPECT_NEAR(sequence("spin-up")->duration, 8.0 / 15, 1e-9);
    EXPECT_NEAR(sequence("spin")->duration, 1.0, 1e-9);
    EXPECT_EQ(sequence("spin-up")->calculationMode, ui::KeyframeAnimation::CalculationMode::Discrete);
    // Discrete keyframes need one more time than values, because each value holds for an interval:
    // 8 frames, 9 times.
    EXPECT_EQ(sequence("spin-up")->keyTimes.size(), 9u);
    EXPECT_EQ(shownFrame(23), 0);
    clock().advance(std::chrono::milliseconds(140));  // third frame of the spin-up at 15 per s
    EXPECT_EQ(shownFrame(23), 2);
    // 740 ms in all, past the spin-up's 533 ms, so the frame must be one of the revolution's,
    // which start at 8.
    advance(std::chrono::milliseconds(600));  // into the revolution
    EXPECT_GE(shownFrame(23), 8);
    // At 1740 ms the first revolution, over at about 1533 ms, has ended. That "spin" is still
    // there shows another was started.
    advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(spinner_->state(), 2u);
    EXPECT_DOUBLE_EQ(spinner_->spinUpProgress(), 1);
    EXPECT_TRUE(has("spin"));
    EXPECT_NE(spinner_->description().find("animating indeterminate (rotating)"), std::string::npos);
}

TEST_F(ProgressTest, PercentagesAreClampedAndNegativeGoesBackToSpinning) {
    struct Case {
        // A percentage of 0 is raised to 1 and 250 is cut to 100.
        int asked, kept;
    } cases[] = {{0, 1}, {250, 100}, {40, 40}};
    for (const auto& c : cases) {
        spinner_->setPercentComplete(c.asked);
        EXPECT_EQ(spinner_->percentComplete(), c.kept) << c.asked;
    }
    // The negative number is kept as given, not turned into -1. The previous percentage goes back
    // to 0 and the spinner begins again with the spin-up.
    spinner_->setPercentComplete(-5);
    EXPECT_EQ(spinner_->percentComplete(), -5);
    EXPECT_EQ(spinner_->previousPercentComplete(), 0);
    EXPECT_EQ(spinner_->state(), 1u);
    EXPECT_TRUE(has("spin-up"));
}

TEST_F(ProgressTest, APercentageWhileRotatingWaitsForTheRevolutionAndTheTransition) {
    spinner_->setAnimating(true);
    // The spin-up and one revolution take 533 + 1000 = 1533 ms, so 1600 ms is just inside the
    // second revolution.
    advance(std::chrono::milliseconds(1600));  // spin-up and the first revolution
    ASSERT_EQ(spinner_->state(), 2u);
    // While rotating, a percentage merely sets the next state. Cutting the revolution short would
    // make the spinner jump.
    spinner_->setPercentComplete(50);
    EXPECT_EQ(spinner_->state(), 2u);
    EXPECT_EQ(spinner_->nextState(), 3u);
    EXPECT_FALSE(has("transition-to-determinate"));
    advance(std::chrono::milliseconds(1000));  // the revolution ends
    EXPECT_EQ(spinner_->state(), 3u);
    auto t = sequence("transition-to-determinate");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->values.size(), 33u);
    // 33 frames at 60 per second, which is 0.55 s, so the 600 ms below see it through.
    EXPECT_NEAR(t->duration, 33.0 / 60, 1e-9);
    advance(std::chrono::milliseconds(600));
    EXPECT_EQ(spinner_->state(), 5u);
    auto d = sequence("spin-determinate");
    ASSERT_TRUE(d);
    // From the ring's first frame (never below it) to 50 x 135 / 100 - 1 = 66.
    EXPECT_NEAR(d->values.front()[0], 0.0, 1e-12);
    // In whole numbers 50 x 135 / 100 is 67, and the index of the 67th frame is 66.
    EXPECT_NEAR(d->values.back()[0], 66.0 / 135, 1e-12);
    EXPECT_EQ(spinner_->previousPercentComplete(), 50);
    // Long enough for the ring to finish, after which the last frame has to stay on show.
    advance(std::chrono::seconds(2));
    EXPECT_EQ(shownFrame(135), 66);
    // The same percentage again starts nothing; a lower one rewinds from the start.
    spinner_->setPercentComplete(50);
    EXPECT_FALSE(has("spin-determinate"));
    spinner_->setPercentComplete(20);
    ASSERT_TRUE(sequence("spin-determinate"));
    EXPECT_NEAR(sequence("spin-determinate")->values.front()[0], 0.0, 1e-12);
    // 20 x 135 / 100 is 27, so the ring winds from frame 0 up to 26; it does not run backwards
    // from 66.
    EXPECT_NEAR(sequence("spin-determinate")->values.back()[0], 26.0 / 135, 1e-12);
}

TEST_F(ProgressTest, FrameIndicesNeverGoBelowTheFirst) {
    // Determinate at once from creation: previous is -1 and the percentage 0 -> frames -2 / -1.
    spinner_->setAnimating(true, false, true);
    auto d = sequence("spin-determinate");
    ASSERT_TRUE(d);
    // A negative left edge would show what lies outside the sheet, so the whole sequence is
    // checked and not just its ends.
    for (const auto& v : d->values) EXPECT_GE(v[0], 0.0);
    // The model's rectangle matters as well, since it is what shows once the animation is gone.
    EXPECT_GE(spinner_->content()->layer()->contentsRect().origin.x, 0.0);
}

TEST_F(ProgressTest, StoppingTheLargeStyleIsImmediateAndTheSmallOnesFade) {
    spinner_->setAnimating(true);
    advance(std::chrono::milliseconds(1600));
    ASSERT_EQ(spinner_->state(), 2u);
    // The default, large style skips the fade: state, hiding and the removal of its animations all
    // follow within the call.
    spinner_->setAnimating(false);
    EXPECT_EQ(spinner_->state(), 0u);
    EXPECT_TRUE(spinner_->isHidden());
    EXPECT_FALSE(spinner_->content()->layer()->hasAnimations());

    auto small = MRNProgressIndicatorView::createWithStyle(MRNProgressIndicatorView::kStyleMedium);
    window_->addSubview(small);
    small->setAnimating(true);
    advance(std::chrono::milliseconds(1600));
    ASSERT_EQ(small->state(), 2u);
    small->setAnimating(false);
    // During the fade the state is 6 while isAnimating is already false, so the two cannot stand
    // in for each other.
    EXPECT_EQ(small->state(), 6u);
    EXPECT_FALSE(small->isAnimating());
    ASSERT_TRUE(small->content()->layer()->animation("fade-out"));
    EXPECT_DOUBLE_EQ(small->content()->layer()->animation("fade-out")->duration, 0.5);
    // Past the 0.5 s fade. Hiding waits for its end, as hiding earlier would cut it off.
    advance(std::chrono::milliseconds(600));
    EXPECT_EQ(small->state(), 0u);
    EXPECT_TRUE(small->isHidden());
}

TEST_F(ProgressTest, OffScreenAndBackSpinsUpAgain) {
    spinner_->setAnimating(true);
    advance(std::chrono::milliseconds(1600));
    // spinner_ still owns the view, so leaving the window just stops its animations.
    spinner_->removeFromSuperview();
    EXPECT_FALSE(spinner_->content()->layer()->hasAnimations());
    // The wish to animate survives being off screen. Coming back starts from the spin-up rather
    // than in the middle of a revolution.
    window_->addSubview(spinner_);
    EXPECT_EQ(spinner_->state(), 1u);
    EXPECT_TRUE(has("spin-up"));
}

TEST_F(ProgressTest, TheEndOfTheSpinUpRotatesAtOnceAndKeepsFrameZeroAsTheModel) {
    spinner_->setAnimating(true);
    // Nothing of the spin-up keeps a last frame: frame 0 is what stays when the animations go.
    EXPECT_DOUBLE_EQ(spinner_->content()->layer()->contentsRect().origin.x, 0);
    EXPECT_EQ(shownFrame(23), 0);
    advance(std::chrono::milliseconds(600));  // the spin-up lasts 8 / 15 s
    EXPECT_EQ(spinner_->state(), 2u);
    EXPECT_DOUBLE_EQ(spinner_->spinUpProgress(), 1);
    EXPECT_NE(spinner_->description().find(" animating:animating indeterminate (rotating)"), std::string::npos)
        << spinner_->description();
    EXPECT_FALSE(has("spin-up"));
    ASSERT_TRUE(has("spin"));
    // Frames 0 to 7 belong to the spin-up, so 8 or above shows that the revolution took over
    // without a pause.
    EXPECT_GE(shownFrame(23), 8);
    // Arrives some 67 ms into the revolution and must not interrupt it.
    spinner_->setPercentComplete(50);
    EXPECT_EQ(spinner_->nextState(), 3u);
    EXPECT_FALSE(has("transition-to-determinate"));
    // 1600 ms in all. The revolution begun at about 533 ms ends at about 1533 ms, so it is counted
    // from the spin-up's end and not from the percentage.
    advance(std::chrono::milliseconds(1000));  // the revolution begun at the spin-up's end is over
    EXPECT_EQ(spinner_->state(), 3u);
    ASSERT_TRUE(sequence("transition-to-determinate"));
    EXPECT_EQ(sequence("transition-to-determinate")->values.size(), 33u);

    // Anything that drops the animations mid spin-up shows frame 0.
    auto other = MRNProgressIndicatorView::create();
    window_->addSubview(other);
    other->setAnimating(true);
    advance(std::chrono::milliseconds(200));
    // Done mid spin-up, with later frames on show, so falling back to frame 0 can be told apart
    // from staying put.
    other->content()->layer()->removeAllAnimations();
    EXPECT_DOUBLE_EQ(other->content()->layer()->presentationValue(ui::keys::kContentsRect)[0], 0);
}

TEST_F(ProgressTest, APercentageDuringTheSpinUpWindsTheRingOnTheDeterminateSheet) {
    // Loaded separately as a reference: the tests recognise the sheet on show by its pixel width.
    auto determinate = ui::Image::fromPNGFile(fs::path(PELTODIAGNOSTICS_RESOURCES_DIR) / "MRNProgress-Determinate@2x.png", 2);
    ASSERT_TRUE(determinate);
    spinner_->setAnimating(true);
    advance(std::chrono::milliseconds(200));
    ASSERT_EQ(spinner_->state(), 1u);
    // The spin-up is not cut short: the percentage redirects what follows it from the revolution
    // to the transition.
    spinner_->setPercentComplete(50);
    EXPECT_EQ(spinner_->nextState(), 3u);
    advance(std::chrono::seconds(3));  // spin-up, transition, 67 frames of the ring
    EXPECT_EQ(spinner_->state(), 5u);
    auto contents = spinner_->content()->layer()->contents();
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->surface().width, (*determinate)->surface().width);
    EXPECT_EQ(shownFrame(135), 66);

    // A percentage while stopped winds the determinate sheet too.
    auto stopped = MRNProgressIndicatorView::create();
    window_->addSubview(stopped);
    // With nothing running there is nothing to wait for, so the ring starts within the call,
    // without spin-up or transition.
    stopped->setPercentComplete(30);
    ASSERT_TRUE(stopped->content()->layer()->animation("spin-determinate"));
    EXPECT_EQ(stopped->content()->layer()->contents()->surface().width, (*determinate)->surface().width);

    // A stop due at the end of the spin-up wins over a percentage arriving meanwhile.
    auto medium = MRNProgressIndicatorView::createWithStyle(MRNProgressIndicatorView::kStyleMedium);
    window_->addSubview(medium);
    medium->setAnimating(true);
    // A stop during the spin-up of this style does not act at once; it is noted as the next state,
    // 6.
    medium->setAnimating(false);
    ASSERT_EQ(medium->nextState(), 6u);
    // The percentage is stored but does not replace the pending stop, or a spinner told to stop
    // would go on.
    medium->setPercentComplete(40);
    EXPECT_EQ(medium->nextState(), 6u);
    EXPECT_EQ(medium->percentComplete(), 40);
    // 533 ms of spin-up and 500 ms of fade make 1033 ms, so by 1200 ms both are over.
    advance(std::chrono::milliseconds(1200));  // spin-up, then the 0.5 s fade
    EXPECT_EQ(medium->state(), 0u);
    EXPECT_TRUE(medium->isHidden());
}

TEST_F(ProgressTest, TheSpinUpEndingIntoAnotherPhaseDropsTheQueuedRevolution) {
    // A percentage during the spin-up: once the short wind has ended, only the determinate sheet's
    // frames show, never slivers of a revolution queued behind the spin-up.
    spinner_->setAnimating(true);
    advance(std::chrono::milliseconds(200));
    // 5 x 135 / 100 is 6 in whole numbers, so the ring winds to frame 5 and is soon done.
    spinner_->setPercentComplete(5);
    // 1300 ms in all. A revolution left queued would run from about 533 to 1533 ms, so it would
    // still be showing now and be caught below.
    advance(std::chrono::milliseconds(1100));
    EXPECT_EQ(spinner_->state(), 5u);
    EXPECT_FALSE(has("spin"));
    auto rect = spinner_->content()->layer()->presentationValue(ui::keys::kContentsRect);
    // rect[2] is the width of the part shown. A revolution's frame would be 1 / 23 of the sheet
    // instead of 1 / 135.
    EXPECT_NEAR(rect[2], 1.0 / 135, 1e-9);

    // A stop due at the end of the spin-up fades frame 0 out, with no revolution over it.
    auto stopping = MRNProgressIndicatorView::createWithStyle(MRNProgressIndicatorView::kStyleMedium);
    window_->addSubview(stopping);
    stopping->setAnimating(true);
    stopping->setAnimating(false);
    // Between the spin-up's end at about 533 ms and the fade's end at about 1033 ms, so the fade
    // is under way.
    advance(std::chrono::milliseconds(700));
    EXPECT_EQ(stopping->state(), 6u);
    EXPECT_EQ(stopping->content()->layer()->animation("spin"), nullptr);
    EXPECT_DOUBLE_EQ(stopping->content()->layer()->presentationValue(ui::keys::kContentsRect)[0], 0);
}

TEST_F(ProgressTest, SheetsAreReadFromTheAppBundleWithoutTheTestingFolder) {
    // Takes away the folder SetUp gave, so the sheet has to be found by the ordinary route.
    MRNProgressIndicatorView::setResourceFolderForTesting(std::nullopt);
    ::setenv("KESTROS_BUNDLE_PATH", PELTODIAGNOSTICS_RESOURCES_DIR, 1);
    // The environment variable is set around this call alone, since it belongs to the whole
    // process and would otherwise reach later tests.
    auto fromBundle = MRNProgressIndicatorView::create();
    ::unsetenv("KESTROS_BUNDLE_PATH");
    ASSERT_TRUE(fromBundle->content()->layer()->contents());
    // spinner_ was made in SetUp from the testing folder, so equal widths mean that both routes
    // found the same sheet.
    EXPECT_EQ(fromBundle->content()->layer()->contents()->surface().width,
              spinner_->content()->layer()->contents()->surface().width);
}

TEST_F(ProgressTest, StyleChangeStopsAndResizesAndHidingFollowsTheFlag) {
    auto medium = ui::Image::fromPNGFile(fs::path(PELTODIAGNOSTICS_RESOURCES_DIR) / "activity-medium@2x.png", 2);
    ASSERT_TRUE(medium);
    spinner_->setAnimating(true);
    advance(std::chrono::milliseconds(800));
    // A change of style stops without a fade, even into a style that otherwise fades, and clears
    // the next state too, so nothing of the old style can follow.
    spinner_->setActivityIndicatorViewStyle(MRNProgressIndicatorView::kStyleMedium);
    EXPECT_FALSE(spinner_->content()->layer()->hasAnimations());
    EXPECT_EQ(spinner_->state(), 0u);
    EXPECT_EQ(spinner_->nextState(), 0u);
    EXPECT_EQ(spinner_->frame().size, (ui::Size{13.5, 14.5}));
    EXPECT_DOUBLE_EQ(spinner_->content()->layer()->contentsRect().origin.x, 0);
    // The contents must change along with the size, or the old sheet would be squeezed into the
    // smaller frame.
    EXPECT_EQ(spinner_->content()->layer()->contents()->surface().width, (*medium)->surface().width);

    // Not hidden when stopped unless asked; asking in phase 0 hides at once.
    auto v = MRNProgressIndicatorView::create();
    window_->addSubview(v);
    v->setHidesWhenStopped(false);
    v->setAnimating(true);
    // The large style stops at once even during the spin-up, so the state is 0 straight away.
    v->setAnimating(false);
    EXPECT_EQ(v->state(), 0u);
    EXPECT_FALSE(v->isHidden());
    // The flag takes effect on a spinner that has already stopped, not just at the next stop.
    v->setHidesWhenStopped(true);
    EXPECT_TRUE(v->isHidden());
}

TEST_F(ProgressTest, AColourOtherThanWhiteTintsTheSheet) {
    // This pointer keeps the first image alive, so the reference u below stays valid after the
    // spinner swaps its contents for the tinted sheet.
    auto untinted = spinner_->content()->layer()->contents();
    ASSERT_TRUE(untinted);
    // The most opaque pixel of the sheet.
    const auto& u = untinted->surface();
    int bx = 0, by = 0;
    // Searches the whole sheet, as much of it is likely to be transparent, where a tint would not
    // show. Among equals the first pixel found is kept.
    for (int y = 0; y < u.height; ++y)
        for (int x = 0; x < u.width; ++x)
            if ((u.at(x, y) >> 24) > (u.at(bx, by) >> 24)) bx = x, by = y;
    ASSERT_GT(u.at(bx, by) >> 24, 0u);
    spinner_->setColor(ui::Color{1, 0, 0, 1});
    auto tinted = spinner_->content()->layer()->contents();
    ASSERT_TRUE(tinted);
    uint32_t px = tinted->surface().at(bx, by);
    // The tint replaces the colour and leaves the opacity, which carries the shape.
    EXPECT_EQ((px >> 24) & 0xFF, (u.at(bx, by) >> 24) & 0xFF);
    EXPECT_GT((px >> 16) & 0xFF, 0u);
    EXPECT_EQ(px & 0xFF, 0u) << "no blue in a red tint";
    EXPECT_EQ((px >> 8) & 0xFF, 0u) << "no green in a red tint";
    // White brings back the original pixel, so tints start from the untouched sheet and do not
    // pile up.
    spinner_->setColor(ui::Color::whiteColor());
    EXPECT_EQ(spinner_->content()->layer()->contents()->surface().at(bx, by), u.at(bx, by));
}

// ---- the status label, the main view, the message screen

class RecordingBacklight : public PLGAppPlatform {
public:
    // Counted apart, since a text change may either create a backlight assertion or renew one that
    // is there.
    int created = 0, tickles = 0;
    class Hold : public Backlight {
    public:
        explicit Hold(RecordingBacklight* p) : p_(p) {}
        void tickle() override { ++p_->tickles; }
        void invalidate() override {}
        // A plain pointer, not an owner: the platform has to outlive the holds it gives out. The
        // test's own shared pointer sees to that.
        RecordingBacklight* p_;
    };
    std::shared_ptr<Guard> modalAppAlertSuppressionAllowingServices(const std::vector<std::string>&) override { return nullptr; }
    bool setViewOnWakeSynchronous(const std::string&, const std::string&, bool) override { return true; }
    std::shared_ptr<Backlight> createBacklightAssertion(const std::string&, bool, bool, bool, double,
                                                        std::function<void()>) override {
        ++created;
        return std::make_shared<Hold>(this);
    }
};

TEST_F(ViewsTest, StatusLabelKeepsItsPlaceAndRenewsTheBacklight) {
    auto platform = std::make_shared<RecordingBacklight>();
    auto delegate = std::make_shared<PLGAppDelegate>(platform);
    auto app = std::make_shared<kestros::scene::Application>();
    app->setDelegate(delegate);
    // The label is not handed a delegate; it reaches the one here through the shared application.
    kestros::scene::Application::setShared(app);

    auto label = PLGLabel::create({10, 20, 100, 5});
    label->setNumberOfLines(3);
    label->setText("Waiting for the session to begin on this device");
    drain();
    // Resizing for the text keeps the origin and the width. The height alone grows from 5, for at
    // most three lines.
    EXPECT_EQ(label->frame().origin, (ui::Point{10, 20}));
    EXPECT_DOUBLE_EQ(label->frame().width(), 100);
    EXPECT_GT(label->frame().height(), 5);
    label->setText("Second");
    drain();
    // Two changes of text make two calls. The sum leaves open whether the second created an
    // assertion or renewed the first.
    EXPECT_EQ(platform->created + platform->tickles, 2);

    // Also keeps this test's application from being seen by later tests.
    kestros::scene::Application::setShared(nullptr);
    // Without a delegate the text still changes.
    label->setText("Third");
    EXPECT_EQ(label->text(), "Third");
}

TEST_F(ViewsTest, MainViewLaysOutByCaseSize) {
    for (auto variant : {ui::DeviceVariant::Regular, ui::DeviceVariant::Compact}) {
        ui::Screen::main().setVariant(variant);
        // Has to follow the change of variant and come before the view is created, so that the
        // view is built for the right size.
        resetDeviceCompactAnswers();
        const bool compact = variant == ui::DeviceVariant::Compact;
        // Placed as the root screen places it: width, top and centre from the container.
        auto main = PLGMainView::create();
        auto box = ui::View::create({0, 0, 156, 195});
        box->addSubview(main);
        ui::setTranslatesAutoresizingMaskIntoConstraints(main, false);
        using A = ui::LayoutAttribute;
        using R = ui::LayoutRelation;
        // Width, top and centre are given but no height, so the view has to supply its own, which
        // is checked below.
        ui::addConstraint(box, ui::LayoutConstraint::create(main, A::Width, R::Equal, nullptr, A::NotAnAttribute, 1, 156));
        ui::addConstraint(box, ui::LayoutConstraint::create(main, A::Top, R::Equal, box, A::Top, 1, 0));
        ui::addConstraint(box, ui::LayoutConstraint::create(main, A::CenterX, R::Equal, box, A::CenterX, 1, 0));
        show(box);
        main->statusLabel()->setText("Running");
        box->setNeedsLayout();
        box->layoutIfNeeded();
        // The container goes first because it sets the view's width; the view's own pass then
        // wraps and places the label within it.
        main->setNeedsLayout();
        main->layoutIfNeeded();
        // The spinner's height plus the distance to the first baseline: 29.5 + 18.5 = 48 for the
        // regular size and 46 for the compact one.
        EXPECT_DOUBLE_EQ(main->frame().height(), 29.5 + (compact ? 16.5 : 18.5));
        EXPECT_EQ(main->subviews()[0], main->progressActivityView());
        EXPECT_EQ(main->subviews()[2], main->checkAnimationView());
        // Narrower than the view's 156 points by 8 on the regular size and by 28 on the compact
        // one.
        EXPECT_DOUBLE_EQ(main->statusLabel()->frame().width(), compact ? 128 : 148);
        EXPECT_DOUBLE_EQ(main->statusLabel()->font().size, compact ? 15 : 16);
        // The compact check mark is the regular one at 0.8: 24 x 0.8 = 19.2.
        EXPECT_DOUBLE_EQ(main->checkAnimationView()->frame().width(), compact ? 19.2 : 24);
        EXPECT_DOUBLE_EQ(main->checkAnimationView()->frame().minY(), 0);
        EXPECT_NEAR(main->progressActivityView()->frame().midX(), 78, 1e-9);
        EXPECT_EQ(main->progressActivityView()->frame().size, (ui::Size{27, 29.5}));
        // The text's first baseline sits below the spinner.
        EXPECT_NEAR(main->statusLabel()->frame().minY() + main->statusLabel()->firstBaseline(),
                    29.5 + (compact ? 16.5 : 18.5), 1e-6);
        EXPECT_DOUBLE_EQ(main->statusLabelHeight(), main->statusLabel()->frame().height());
    }
}

TEST_F(ViewsTest, MainViewDrawsTheSpinnerFrameAndTheStatus) {
    auto main = PLGMainView::create({0, 0, 156, 80});
    show(main);
    main->statusLabel()->setText("Waiting");
    main->progressActivityView()->setAnimating(true);
    // Far enough to be rotating, so that the percentage takes the whole way through the
    // revolution's end and the transition; the 3 s below cover the rest.
    advance(std::chrono::milliseconds(1600));
    main->progressActivityView()->setPercentComplete(40);
    advance(std::chrono::seconds(3));
    main->layoutIfNeeded();
    auto surface = ui::renderView(*main, {.scale = 2, .presentation = true, .background = ui::Color::black()});
    ASSERT_TRUE(surface);
    // Some of the ring's white shows inside the spinner's frame.
    ui::Rect f = main->progressActivityView()->frame();
    int lit = 0;
    // The frame is in points and the surface was drawn at scale 2, so the bounds are doubled to
    // reach pixels.
    for (int y = int(f.minY() * 2); y < int(f.maxY() * 2); ++y)
        for (int x = int(f.minX() * 2); x < int(f.maxX() * 2); ++x)
            if (((surface->at(x, y) >> 8) & 0xFF) > 128) ++lit;
    // A loose bound: it tells a drawn ring from an empty frame without fixing the artwork.
    EXPECT_GT(lit, 20);
    ASSERT_TRUE(ui::renderViewToPNG(*main, fs::path(::testing::TempDir()) / "main-view-determinate.png",
                                    {.scale = 2, .presentation = true, .background = ui::Color::black()}));
}

TEST_F(ViewsTest, MessageScreenSettersLayOutOnlyOnChange) {
    auto view = PLGContentUnavailableView::create({0, 0, 156, 195}, std::string("No network"));
    show(view);
    EXPECT_EQ(view->title(), "No network");
    EXPECT_TRUE(view->actionButton()->isHidden());
    // Creating and showing the view have already asked for layouts, so just the increase from here
    // counts.
    int before = view->layoutRequests();
    view->setMessage("Join a network to go on.");
    view->setMessage("Join a network to go on.");
    view->setTitle("No network");
    // Three calls, of which one changes something: the repeated message and the title already in
    // place must not ask for a layout.
    EXPECT_EQ(view->layoutRequests(), before + 1);
    int pressed = 0;
    view->setButtonAction([&] { ++pressed; });
    // The button appears once it has a title; the action set before it is kept and runs on the
    // press below.
    view->setButtonTitle("Retry");
    EXPECT_FALSE(view->actionButton()->isHidden());
    EXPECT_EQ(view->actionButton()->title(), "Retry");
    view->actionButton()->sendActions();
    EXPECT_EQ(pressed, 1);
    view->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(view->titleLabel()->frame().minY(), 38);
    // The button's bottom edge is measured from the height of the screen, less 1 point, not from
    // the view's own 195 points.
    EXPECT_DOUBLE_EQ(view->actionButton()->frame().maxY(), ui::Screen::main().bounds().height() - 1);
    EXPECT_DOUBLE_EQ(view->messageLabelOffsetFromBottom(),
                     view->bounds().height() - view->messageLabel()->frame().maxY());
}

// ---- the identifier

TEST_F(ViewsTest, SerialNumberLabelShowsTheSystemsSerialNumber) {
    // Answered before the view is created, as the label is filled on creation. The second half
    // creates a new view for the same reason.
    kestros::device::setAnswerForTests("SerialNumber", kestros::plist::Value("ZK3P8TQ2VW1R"));
    EXPECT_EQ(DADeviceIdentifierView::create({0, 0, 100, 40})->serialNumberLabel()->text(), "ZK3P8TQ2VW1R");
    // With no answer from the system the label stays empty and shows no substitute text.
    kestros::device::setAnswerForTests("SerialNumber", std::nullopt);
    EXPECT_EQ(DADeviceIdentifierView::create({0, 0, 100, 40})->serialNumberLabel()->text(), "");
}

TEST_F(ViewsTest, IdentifierIsCutToTwoAndCollapsesWhenEmptyOrHidden) {
    auto view = DADeviceIdentifierView::create({0, 0, 100, 40});
    struct Case {
        std::string given, shown;
        double identifierHeight;
    } cases[] = {{"7", "7", 22}, {"12", "12", 22}, {"123", "12", 22}, {"ABCD", "AB", 22}, {"", "", 0}};
    for (const auto& c : cases) {
        // One view runs through the table, ending on the empty text, so this also covers
        // collapsing after something was shown.
        view->setDeviceIdentifier(c.given);
        EXPECT_EQ(view->deviceIdentifier(), c.shown) << c.given;
        EXPECT_EQ(view->identifierLabel()->text(), c.shown);
        EXPECT_DOUBLE_EQ(view->identifierLabelHeightConstraint()->constant(), c.identifierHeight) << c.given;
        // The serial number's line follows the identifier: 18 while there is one, 0 with it.
        // Together the two make 22 + 18 = 40.
        EXPECT_DOUBLE_EQ(view->serialNumberLabelHeightConstraint()->constant(), c.identifierHeight ? 18 : 0);
    }
    view->setDeviceIdentifier("42");
    drain();
    // Hiding collapses the heights but keeps the identifier, so showing the view again restores 22
    // without setting it anew.
    view->setHidden(true);
    EXPECT_DOUBLE_EQ(view->identifierLabelHeightConstraint()->constant(), 0);
    view->setHidden(false);
    EXPECT_DOUBLE_EQ(view->identifierLabelHeightConstraint()->constant(), 22);
    EXPECT_FLOAT_EQ(view->identifierLabelHeightConstraint()->priority(), 750);
    // In a container's layout its height follows the labels: 40, or 0 collapsed.
    auto box = ui::View::create({0, 0, 156, 100});
    box->addSubview(view);
    ui::setTranslatesAutoresizingMaskIntoConstraints(view, false);
    ui::addConstraint(box, ui::LayoutConstraint::create(view, ui::LayoutAttribute::Width, ui::LayoutRelation::Equal,
                                                        nullptr, ui::LayoutAttribute::NotAnAttribute, 1, 100));
    ui::addConstraint(box, ui::LayoutConstraint::create(view, ui::LayoutAttribute::Top, ui::LayoutRelation::Equal, box,
                                                        ui::LayoutAttribute::Top, 1, 0));
    // The new heights reach the frame when the container is next laid out, so it is marked again
    // after each change.
    box->setNeedsLayout();
    box->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(view->frame().height(), 40);
    view->setHidden(true);
    box->setNeedsLayout();
    box->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(view->frame().height(), 0);
    // A cut never splits a character.
    EXPECT_EQ(DADeviceIdentifierView::shownIdentifier("\xC3\xA9\xC3\xA9\xC3\xA9"), "\xC3\xA9\xC3\xA9");
}

// ---- the history

TEST_F(ViewsTest, HistoryShowsOneRowPerSuiteOldestFirst) {
    auto controller = std::make_shared<PLGHistoryViewController>();
    auto now = std::chrono::system_clock::now();
    // Handed over oldest first and shown in that order. The list is set before the view is loaded,
    // so loading has to pick it up.
    controller->setHistory({{"Display", now - 2h}, {"Buttons", now - 1h}, {"Crown", now}});
    controller->view();
    auto table = controller->tableView();
    EXPECT_FALSE(table->allowsSelection());
    EXPECT_EQ(table->backgroundColor(), ui::Color::black());
    EXPECT_EQ(controller->title(), DALocalizedString("HISTORY"));
    table->setFrame({0, 0, 156, 400});
    table->reloadData();
    table->layoutIfNeeded();
    // Stops the test here on a wrong count, since the loop below reads three rows.
    ASSERT_EQ(controller->numberOfRows(*table, 0), 3);
    const char* names[] = {"Display", "Buttons", "Crown"};
    for (int i = 0; i < 3; ++i) {
        auto cell = std::dynamic_pointer_cast<PLGHistoryViewCell>(controller->cellForRow(*table, {0, i}));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->reuseIdentifier(), kPLGHistoryCellReuseIdentifier);
        EXPECT_EQ(cell->style(), 3);
        EXPECT_EQ(cell->textLabel()->text(), names[i]);
        // Compared with the controller's own formatting, as the text of a time may depend on the
        // machine's zone and settings.
        EXPECT_EQ(cell->detailTextLabel()->text(), PLGHistoryViewController::shortTime(controller->history()[size_t(i)].time));
    }
}

// ---- hexadecimal colours

TEST(HexColorTest, ReadsThreeAndSixDigitsElseBlack) {
    // Three digits are doubled, so F0A reads as FF00AA with blue at 170. One leading # is dropped,
    // not two, and lengths other than three or six give black. "+12" has three characters but the
    // sign is no digit, though a general number parser would accept it.
    struct Case {
        const char* text;
        double r, g, b;
    } cases[] = {
        {"007AFF", 0, 122 / 255.0, 1}, {"#007AFF", 0, 122 / 255.0, 1}, {"F0A", 1, 0, 170 / 255.0},
        {"#fff", 1, 1, 1},             {"12345", 0, 0, 0},             {"", 0, 0, 0},
        {"#", 0, 0, 0},                {"00GG00", 0, 0, 0},            {"#12345678", 0, 0, 0},
        {"##123", 0, 0, 0},            {"+12", 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto color = colorWithHexValue(c.text);
        EXPECT_DOUBLE_EQ(color.red, c.r) << c.text;
        EXPECT_DOUBLE_EQ(color.green, c.g) << c.text;
        EXPECT_DOUBLE_EQ(color.blue, c.b) << c.text;
        // Colours read from text are opaque, and so is the black given for unreadable text.
        EXPECT_DOUBLE_EQ(color.alpha, 1) << c.text;
    }
}

}  // namespace
}  // namespace diagnostics
