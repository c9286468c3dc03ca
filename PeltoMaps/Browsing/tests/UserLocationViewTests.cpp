/*
 * Checks how the user location view picks between its normal puck and the navigation puck, and how
 * it fades from one to the other. Mode, navigation mode, view mode and the realistic flag decide
 * together which puck is shown. The navigation marker is made on first need and from then on
 * receives the view's state. Fades are followed with advance(), and they run only when the view
 * sits in a container.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "PeltoMaps/Browsing/UserLocationView.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/View.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
namespace km = kestros::maps;
namespace ui = kestros::ui;

// The view under test is placed in a container, because outside a view hierarchy a cross-fade
// finishes at once and its middle could not be seen.
class UserLocationViewTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        annotation = std::make_shared<km::PointAnnotation>(km::Coordinate{61.5, 23.8});
        puck = UserLocationView::create(annotation);
        puck->setPlatformMarker(std::make_shared<km::RendererMarker>());
        container = ui::View::create(ui::Rect{0, 0, 100, 100});
        container->addSubview(puck);
    }
    // The vehicle heading lives in a shared manager that outlives the test, so it is put back to
    // -1, which counts as no heading.
    void TearDown() override {
        km::MapLocationManager::shared().setVehicleHeading(-1);
        DeviceTest::TearDown();
    }

    std::shared_ptr<km::PointAnnotation> annotation;
    std::shared_ptr<UserLocationView> puck;
    ui::ViewPtr container;
};

TEST_F(UserLocationViewTest, DisplayModesSetThePulseTheInnerImageAndPersistence) {
    // One view goes through all rows in turn, so a row also proves that the settings of the row
    // before are gone: mode 0 switches the pulse on after mode 4, and -1 switches it off again.
    struct Case {
        int mode;
        bool pulse;
        std::optional<std::string> image;
        bool rotates;
        bool persistent;
    } cases[] = {
        {1, false, "puck-arrow.png", true, true},   {2, false, "puck-walking.png", false, true},
        {3, false, "puck-arrow.png", true, true},   {4, false, std::nullopt, false, false},
        {0, true, std::nullopt, false, false},      {-1, false, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        puck->setMode(c.mode);
        EXPECT_EQ(puck->allowsPulse(), c.pulse);
        EXPECT_EQ(puck->allowsAccuracyRing(), c.pulse);
        EXPECT_EQ(puck->shouldInnerPulse(), c.pulse);
        EXPECT_EQ(puck->innerImageMask(), c.image);
        EXPECT_EQ(puck->rotatesInnerImageToMatchCourse(), c.rotates);
        EXPECT_EQ(puck->isPersistent(), c.persistent);
    }
}

TEST_F(UserLocationViewTest, TheNavigationPuckIsChosenByModeNavModeViewModeAndRealism) {
    // Mode 2 follows navigation mode alone. Mode 1 in view mode 0 follows the realistic flag and
    // ignores navigation mode. Mode 0 needs both navigation mode and a view mode other than 0.
    struct Case {
        const char* name;
        int mode;
        bool inNav;
        int viewMode;
        bool realistic;
        bool nav;
    } cases[] = {
        {"walking in nav mode", 2, true, 0, false, true},
        {"walking outside nav mode", 2, false, 1, true, false},
        {"arrow, standard view, realistic", 1, false, 0, true, true},
        {"arrow, standard view, not realistic", 1, true, 0, false, false},
        {"dot, standard view, nav and realistic", 0, true, 0, true, false},
        {"dot, other view, nav", 0, true, 2, false, true},
        {"dot, other view, no nav", 0, false, 2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = UserLocationView::create(annotation);
        p->setMode(c.mode);
        // Set before the realistic flag, because a change of view mode clears that flag. In the
        // opposite order the rows with view mode 1 or 2 could lose it.
        p->setViewMode(c.viewMode);
        p->setInNavMode(c.inNav, false);
        p->setInRealistic(c.realistic);
        // The first call gives the decision and the second what is really shown; the two must
        // agree after any series of setters.
        EXPECT_EQ(p->shouldUseNavPuck(), c.nav);
        EXPECT_EQ(p->isNavPuckActive(), c.nav);
    }
}

TEST_F(UserLocationViewTest, WalkingInNavModeCrossFadesOverOneSecondBothWays) {
    puck->setMode(2);
    puck->setInNavMode(true, true);
    ASSERT_TRUE(puck->isNavPuckActive());
    const auto marker = puck->existingNavMarker();
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->style(), 1);
    EXPECT_TRUE(marker->shouldBillboard());
    EXPECT_TRUE(marker->hasParent());
    EXPECT_TRUE(puck->isTransitionRunning());
    // Half of the one-second fade, so the scale is near 0.5; the tolerance leaves room for the
    // last frame's timing. The next step goes to 1,100 ms, past the end.
    advance(500ms);
    EXPECT_NEAR(marker->scale(), 0.5, 0.05);
    advance(600ms);
    EXPECT_FALSE(puck->isTransitionRunning());
    EXPECT_DOUBLE_EQ(marker->scale(), 1.0);
    EXPECT_DOUBLE_EQ(puck->alpha(), 0.0);

    // On the way back the marker stays attached until the fade is over: at 900 ms it still has a
    // parent, at 1,100 ms it has none and the view is opaque and untransformed again.
    puck->setInNavMode(false, true);
    EXPECT_FALSE(puck->isNavPuckActive());
    advance(900ms);
    EXPECT_TRUE(marker->hasParent());
    EXPECT_TRUE(puck->isTransitionRunning());
    advance(200ms);
    EXPECT_FALSE(marker->hasParent());
    EXPECT_DOUBLE_EQ(puck->alpha(), 1.0);
    EXPECT_EQ(puck->transform(), ui::AffineTransform::identity());
}

TEST_F(UserLocationViewTest, ACrossFadeOutsideAViewHierarchyCompletesAtOnce) {
    // This view is never added to a container. The animated change must still reach its end state,
    // since no later step would complete it.
    auto loose = UserLocationView::create(annotation);
    loose->setPlatformMarker(std::make_shared<km::RendererMarker>());
    loose->setMode(2);
    loose->setInNavMode(true, true);
    EXPECT_FALSE(loose->isTransitionRunning());
    EXPECT_DOUBLE_EQ(loose->existingNavMarker()->scale(), 1.0);
    EXPECT_DOUBLE_EQ(loose->alpha(), 0.0);
}

TEST_F(UserLocationViewTest, RepeatedRequestsStartNoSecondCrossFade) {
    puck->setMode(1);
    puck->setMode(1, true);  // the same mode: nothing
    // existingNavMarker() does not create a marker, so null here shows that mode 1 without realism
    // had no need of one.
    EXPECT_FALSE(puck->existingNavMarker());
    puck->setInRealistic(true);
    ASSERT_TRUE(puck->isNavPuckActive());
    // With a duration of 1.0 a fade that did start would be seen as running in the next line.
    puck->transitionToNavPuckWithDuration(1.0);  // already active
    EXPECT_FALSE(puck->isTransitionRunning());
    puck->setViewMode(0);  // unchanged: keeps the realistic flag
    EXPECT_TRUE(puck->inRealistic());
    puck->setViewMode(1);  // a change leaves realistic
    EXPECT_FALSE(puck->inRealistic());
    EXPECT_FALSE(puck->isNavPuckActive());
    puck->transitionToNormalPuckWithDuration(1.0);  // already shown
    EXPECT_FALSE(puck->isTransitionRunning());
}

TEST_F(UserLocationViewTest, ThePresentationTransitionSetsRealismFromItsTargetMode) {
    puck->setMode(1);
    // The target 1 switches realism on, which is what mode 1 needs for the navigation puck in the
    // standard view. The duration 0.0 means the result can be checked without moving time.
    puck->transitionFrom(0, 1, 0.0);
    EXPECT_TRUE(puck->inRealistic());
    EXPECT_TRUE(puck->isNavPuckActive());
    puck->transitionFrom(1, 0, 0.0);
    EXPECT_FALSE(puck->isNavPuckActive());
}

TEST_F(UserLocationViewTest, TheNavigationPuckMirrorsTheViewOnceMade) {
    puck->setTracking(true);  // before the puck exists: nothing to mirror yet
    puck->setTintColor(ui::Color::rgb(1, 0, 0));
    // navMarker() makes the marker, which must pick up the tracking state and tint set before it
    // existed. The setters after this line test the other path, passing changes on to a marker
    // that is already there.
    const auto& marker = puck->navMarker();
    EXPECT_TRUE(marker->isTracking());
    EXPECT_EQ(marker->innerColor(), ui::Color::rgb(1, 0, 0));
    puck->setPresentationCourse(90);
    puck->setPresentationCoordinate({1, 2});
    puck->setAnimatingToCoordinate(true);
    auto other = std::make_shared<km::PointAnnotation>();
    puck->setAnnotation(other);
    puck->setTintColor(ui::Color::rgb(0, 1, 0));
    puck->tintColorDidChange();
    EXPECT_EQ(marker->presentationCourse(), 90);
    EXPECT_EQ(marker->presentationCoordinate().longitude, 2);
    EXPECT_TRUE(marker->isAnimatingToCoordinate());
    EXPECT_EQ(marker->annotation(), other);
    EXPECT_EQ(marker->innerColor(), ui::Color::rgb(0, 1, 0));
}

TEST_F(UserLocationViewTest, AnArrowWithoutCourseOrVehicleHeadingIsShownStale) {
    struct Case {
        const char* name;
        double heading;
        double course;
        bool stale;
    } cases[] = {
        {"no course, negative heading", -1, -1, true},
        {"no course, heading 0", 0, -1, false},
        {"a course", -1, 45, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = UserLocationView::create(annotation);
        p->setMode(1);
        const auto& m = p->navMarker();
        // Set before the location update, so that the update finds the heading of this row.
        // Heading 0 is a valid direction; only a negative one counts as missing, and a valid
        // course is enough without any heading.
        km::MapLocationManager::shared().setVehicleHeading(c.heading);
        auto fix = kestros::location::Location::make(61.5, 23.8, 10);
        fix.course = c.course;
        p->updateStateFromLocation(fix, 0);
        EXPECT_EQ(m->isStale(), c.stale);
    }
}

}  // namespace
}  // namespace peltomaps
