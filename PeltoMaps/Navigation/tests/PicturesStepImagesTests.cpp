/*
 * Draws navigation step pictures and checks them by size, by sampled pixels or by comparing whole
 * pixel buffers. Most tests fill a StepImageInputs, give it to imageOfSize with a step size (0, 1
 * or -1) and a flag for the current step, then read the result with pixelAt or maxAlpha. Picture
 * sizes depend on the variant of the shared main Screen, so tests that depend on one set it before
 * drawing. The second namespace block shares the fixture and helpers of the first and adds
 * whiteExtent, which measures the drawn shape instead of single points.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"
#include "PeltoMaps/Navigation/StepImages.h"
#include "PeltoMaps/Navigation/TransitCompanionStep.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "kestros/maps/CompanionRoute.h"
#include "kestros/maps/ComposedRoute.h"
#include "kestros/maps/GuidanceRouteFixture.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {
namespace {

using namespace PeltoNavExtras;
using kestros::maps::GeoArtworkDataSource;
using kestros::maps::GeoCompanionManeuverKind;
using kestros::maps::GeoCompanionManeuverStep;
using kestros::maps::GeoCompanionRouteStatus;
using kestros::maps::GeoCompanionStep;
using kestros::maps::GeoShieldDataSource;
using kestros::ui::DeviceVariant;
using kestros::ui::ImagePtr;
using kestros::ui::Rect;
using kestros::ui::Screen;
using kestros::ui::Size;

// Premultiplied means the colour channels are already scaled by alpha: white at alpha 158 is
// stored as 158, 158, 158, 158. Comparing red with blue therefore shows the hue at any alpha, but
// a test for a bright value also needs a high alpha.
struct Pixel {
    int r, g, b, a;  // premultiplied, 0-255
};
// Takes the position in points, as the layout does, so the tests hold at any pixel scale. The
// image must not be null, which is why tests assert it before they sample.
Pixel pixelAt(const ImagePtr& image, double x, double y) {
    const auto& s = image->surface();
    // The product is cut down to a whole pixel and then clamped. At scale 2, x 21.5 reads column
    // 43; in a picture 36 points wide, x 36 would give column 72, and the clamp brings it back to
    // 71, the last one.
    const uint32_t p = s.at(std::clamp(int(x * image->scale()), 0, s.width - 1),
                            std::clamp(int(y * image->scale()), 0, s.height - 1));
    return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF), int(p >> 24)};
}
// Returns the highest alpha anywhere, or 0 when nothing is drawn. It tells at which opacity a
// picture was drawn, without saying where: one fully opaque pixel is enough for 255, so an opaque
// disc hides the fading of the glyph on it.
int maxAlpha(const ImagePtr& image) {
    int m = 0;
    for (uint32_t p : image->surface().pixels) m = std::max(m, int(p >> 24));
    return m;
}

// Steps the way the route details give them.
StepImageInputs driveStep(int32_t maneuverType) {
    // Both flags are set because a drive step is one kind of maneuver step. Tests that need
    // another kind change the flags on the returned copy.
    StepImageInputs s;
    s.hasManeuverStep = true;
    s.maneuverType = maneuverType;
    s.hasDriveStep = true;
    return s;
}
// The inputs come in by value, so the caller's plain step stays without a shield and can be drawn
// next to the shielded one for comparison.
StepImageInputs withShield(StepImageInputs s, int64_t type, std::string text) {
    s.shieldType = type;
    s.shieldText = std::move(text);
    return s;
}

class StepImagesTest : public mapstest::MapsTest {
protected:
    // The main screen outlives the test. Without this reset, a test that sets no variant itself
    // would draw at the size left behind by the one that ran before it.
    void TearDown() override {
        Screen::main().setVariant(DeviceVariant::Regular);
        MapsTest::TearDown();
    }
};

// The margin is 5 points a side for sizes 0 and 1 and 3 points a side for size -1: 46 + 2 x 5 =
// 56, 26 + 2 x 5 = 36, but 26 + 2 x 3 = 32. Sizes 1 and -1 share their content size and differ in
// the margin alone.
TEST_F(StepImagesTest, FinishedPicturesAreTheContentSizePlusTheMargin) {
    struct Case {
        DeviceVariant variant;
        int64_t stepSize;
        Size image;
        Size content;
    } cases[] = {
        {DeviceVariant::Compact, 0, {56, 56}, {46, 46}}, {DeviceVariant::Regular, 0, {59, 59}, {49, 49}},
        {DeviceVariant::Compact, 1, {36, 36}, {26, 26}}, {DeviceVariant::Regular, 1, {38, 38}, {28, 28}},
        {DeviceVariant::Compact, -1, {32, 32}, {26, 26}}, {DeviceVariant::Regular, -1, {34, 34}, {28, 28}},
    };
    for (const auto& c : cases) {
        Screen::main().setVariant(c.variant);
        EXPECT_EQ(PLMStepImageContentSize(c.stepSize), c.content);
        // The flag may change colours and opacity but not the size, so both values are drawn for
        // each case.
        for (bool current : {true, false}) {
            ImagePtr image = imageOfSize(driveStep(1), c.stepSize, current);
            ASSERT_TRUE(image) << c.stepSize;
            EXPECT_EQ(image->size(), c.image) << "size " << c.stepSize << " variant " << int(c.variant);
        }
    }
    // A step size outside -1, 0 and 1 is answered with a zero content size and no picture, not
    // with the nearest known size.
    EXPECT_EQ(PLMStepImageContentSize(2), (Size{0, 0}));
    EXPECT_FALSE(imageOfSize(driveStep(1), 2, true));
}

TEST_F(StepImagesTest, GlyphHeightsAreRoundedToTheScreenAndJunctionColoursFollowTheSize) {
    // 26.6, 22.4 and 15.12 points on a screen of 2 pixels per point.
    EXPECT_DOUBLE_EQ(PLMStepArrowGlyphHeight(0), 26.5);
    // Rounding goes to the nearest half point, up or down: 22.4 points are 44.8 pixels, rounded to
    // 45, which is 22.5 points; 15.12 points are 30.24 pixels, rounded to 30, which is 15 points.
    EXPECT_DOUBLE_EQ(PLMStepArrowGlyphHeight(1), 22.5);
    EXPECT_DOUBLE_EQ(PLMStepArrowGlyphHeight(-1), 15);
    EXPECT_DOUBLE_EQ(PLMStepArrowGlyphHeight(7), 0);
    EXPECT_EQ(PLMStepArrowJunctionColor(1), PeltoTheme::peltoSteppingArrowJunctionColor());
    EXPECT_EQ(PLMStepArrowJunctionColor(0), PeltoTheme::peltoNavigationArrowJunctionColor());
    EXPECT_EQ(PLMStepArrowJunctionColor(-1), PeltoTheme::peltoNavigationArrowJunctionColor());
}

TEST_F(StepImagesTest, ProceedToRouteInTheListIsTheOriginPinWithoutADisc) {
    Screen::main().setVariant(DeviceVariant::Compact);
    const StepImageInputs proceed = driveStep(17);
    ImagePtr current = imageOfSize(proceed, 1, true);
    ImagePtr future = imageOfSize(proceed, 1, false);
    ASSERT_TRUE(current && future);
    // The pin is green (the origin), fully opaque when current and at 0.62 when not.
    EXPECT_EQ(maxAlpha(current), 255);
    EXPECT_NEAR(maxAlpha(future), 0.62 * 255, 2);
    // The sample lies on the vertical centre line, 3.5 points below the middle of the 36-point
    // picture. Asking for a lead of 60 over red fixes the hue without tying the test to one exact
    // shade.
    const Pixel ring = pixelAt(current, 18, 21.5);
    EXPECT_GT(ring.g, ring.r + 60);
    // No disc: the content's corner stays clear.
    EXPECT_EQ(pixelAt(current, 6, 6).a, 0);
    // This sample is the one a disc would reach. A 26-point disc around (18, 18) has a radius of
    // 13, and this point is 12.5 from the middle, while the corner sample at (6, 6) is about 17
    // away.
    EXPECT_EQ(pixelAt(current, 5.5, 18).a, 0);
}

TEST_F(StepImagesTest, ProceedToRouteOnTheCardHasTheFaintDisc) {
    Screen::main().setVariant(DeviceVariant::Compact);
    ImagePtr current = imageOfSize(driveStep(17), 0, true);
    ImagePtr future = imageOfSize(driveStep(17), 0, false);
    ImagePtr small = imageOfSize(driveStep(17), -1, true);
    ASSERT_TRUE(current && future && small);
    // At the disc's left edge, away from the glyph: the card colour at 0.14 (and 0.857 of it later).
    const int currentDisc = pixelAt(current, 6.5, 28).a;
    // The disc has a radius of 23 around (28, 28), so x 6.5 is 21.5 from the middle: inside the
    // disc, clear of the glyph. 0.14 x 255 is 35.7, and the tolerance of 2 takes up the rounding
    // to whole levels.
    EXPECT_NEAR(currentDisc, 0.14 * 255, 2);
    // Measured against the alpha just read, not against 0.14, because the future factor applies on
    // top of the disc's own opacity: about 36 x 0.857 = 31.
    EXPECT_NEAR(pixelAt(future, 6.5, 28).a, currentDisc * 0.857142806, 2);
    // The small picture starts its content at 3 points, so its disc runs from 3 to 29 around a
    // middle of 16, and x 4 is just inside its left edge.
    EXPECT_NEAR(pixelAt(small, 4, 16).a, 0.14 * 255, 2);
    // The same picture is used at both alphas: the glyph is white, at 0.62 when not current.
    EXPECT_EQ(maxAlpha(current), 255);
}

TEST_F(StepImagesTest, ArrivalInTheListIsTheDestinationPinAtFullAlphaAndAnArrowOnTheCard) {
    Screen::main().setVariant(DeviceVariant::Compact);
    // Every arrival type is drawn as a future step here. That is what makes the alpha of 255
    // telling: the pin of maneuver 17 drops to 0.62 in the same situation, while these keep their
    // full opacity.
    for (int32_t type : {18, 33, 34}) {
        ImagePtr list = imageOfSize(driveStep(type), 1, false);
        ASSERT_TRUE(list);
        EXPECT_EQ(maxAlpha(list), 255) << type;
        const Pixel ring = pixelAt(list, 18, 21.5);
        EXPECT_GT(ring.r, ring.g + 60) << type;  // the destination's red
    }
    // On the card: the grey disc of a future step behind the arrow of the arrival.
    ImagePtr card = imageOfSize(driveStep(18), 0, false);
    ASSERT_TRUE(card);
    const Pixel disc = pixelAt(card, 7, 28);
    EXPECT_EQ(disc.a, 255);
    // Grey is recognised by red and blue being nearly equal. The blue disc of a current step would
    // have blue more than 100 above red.
    EXPECT_NEAR(disc.r, disc.b, 3);
}

TEST_F(StepImagesTest, ArrowsOnTheCardSitOnTheirDiscAndFadeWhenFuture) {
    Screen::main().setVariant(DeviceVariant::Compact);
    const StepImageInputs straight = driveStep(3);
    ImagePtr current = imageOfSize(straight, 0, true);
    ImagePtr future = imageOfSize(straight, 0, false);
    ImagePtr listFuture = imageOfSize(straight, 1, false);
    ASSERT_TRUE(current && future && listFuture);
    // The disc: blue for the current step, grey at full alpha for a future one.
    const Pixel blue = pixelAt(current, 7, 28);
    EXPECT_EQ(blue.a, 255);
    EXPECT_GT(blue.b, blue.r + 100);
    const Pixel grey = pixelAt(future, 7, 28);
    EXPECT_EQ(grey.a, 255);
    EXPECT_NEAR(grey.r, grey.b, 3);
    // The arrow through the middle: white when current, half way to the disc when future.
    const Pixel arrowNow = pixelAt(current, 28, 28);
    // The middle of the picture is covered by the shaft of the straight arrow. Blue alone would
    // not tell white from the disc, so red is checked as well.
    EXPECT_GT(arrowNow.r, 250);
    EXPECT_GT(arrowNow.b, 250);
    const Pixel arrowLater = pixelAt(future, 28, 28);
    // White at half opacity over an opaque grey gives the mean of the two; a grey of 100 would
    // give 177.5. Both samples are taken at y 28 because the disc has a vertical gradient, and
    // another height would give another grey.
    EXPECT_NEAR(arrowLater.r, (255 + grey.r) / 2.0, 4);
    // In the list a future arrow keeps alpha 1 and has no disc.
    EXPECT_GT(pixelAt(listFuture, 18, 18).a, 250);
    EXPECT_EQ(pixelAt(listFuture, 6, 6).a, 0);
    EXPECT_EQ(maxAlpha(listFuture), 255);
}

TEST_F(StepImagesTest, ShieldOnlyForTheManeuversThatPreferIt) {
    Screen::main().setVariant(DeviceVariant::Compact);
    struct Case {
        int32_t maneuver;
        bool shield;
    } cases[] = {{0, true}, {3, true}, {5, true}, {12, true}, {23, true}, {64, true}, {65, true}, {66, true},
                 {7, false}, {1, false}, {2, false}, {63, false}};
    for (const auto& c : cases) {
        const StepImageInputs plain = driveStep(c.maneuver);
        const StepImageInputs shielded = withShield(plain, 1, "E4");
        // The question is put to the step without a shield: the answer depends on the maneuver
        // type, not on whether shield data is there.
        EXPECT_EQ(_prefersShieldImage(plain), c.shield) << c.maneuver;
        ImagePtr a = imageOfSize(plain, 0, true);
        ImagePtr b = imageOfSize(shielded, 0, true);
        ASSERT_TRUE(a && b);
        // Ties the picture to the same answer. For a type that prefers a shield the two buffers
        // must differ; for the others the shield type and text are ignored and the buffers are
        // equal pixel for pixel.
        EXPECT_EQ(a->surface().pixels != b->surface().pixels, c.shield) << c.maneuver;
    }
    // A future shield is drawn at 0.8.
    ImagePtr future = imageOfSize(withShield(driveStep(3), 1, "E4"), 0, false);
    // 0.8 x 255 is 204. As the maximum over the whole picture stays there, no opaque disc lies
    // behind a future shield, unlike a future arrow, whose grey disc would bring the maximum to
    // 255.
    EXPECT_NEAR(maxAlpha(future), 0.8 * 255, 2);
    // A maneuver step without a type, or a walk step with a shield type, shows no shield.
    StepImageInputs untyped = withShield(driveStep(3), 1, "E4");
    // The type is optional, and clearing it leaves the drive step and the shield in place, so the
    // missing type alone must turn the shield down.
    untyped.maneuverType.reset();
    EXPECT_FALSE(_prefersShieldImage(untyped));
}

TEST_F(StepImagesTest, ShieldsFitTheirBoxKeepingTheirProportion) {
    Screen::main().setVariant(DeviceVariant::Compact);
    // The large picture's box: 56 x 56 less 3 points at either side.
    const Rect box{3, 0, 50, 56};
    Rect small;
    ImagePtr smallShield = _shieldOfSize(withShield(driveStep(3), 1, "E4"), 0, &small);
    ASSERT_TRUE(smallShield);
    // A shield that fits the box keeps its own size and is just centred; it is not enlarged to
    // fill the box.
    EXPECT_EQ(small.size, smallShield->size());
    EXPECT_NEAR(small.midX(), box.midX(), 0.5);
    EXPECT_NEAR(small.midY(), box.midY(), 0.5);

    Rect big;
    ImagePtr bigShield = _shieldOfSize(withShield(driveStep(3), 1, "A1234"), 0, &big);
    ASSERT_TRUE(bigShield);
    // Makes sure the long text really gives a shield wider than the box's 50 points; otherwise the
    // checks below would not exercise the scaling. A shield of 60 x 24, for example, would have to
    // come out as 50 x 20.
    ASSERT_GT(bigShield->size().width, box.width());
    EXPECT_NEAR(big.width(), box.width(), 0.5);
    EXPECT_NEAR(big.height(), bigShield->size().height * box.width() / bigShield->size().width, 0.5);
    EXPECT_NEAR(big.midX(), box.midX(), 0.5);

    // A pointed shield's own centre (its text panel) goes on the box's centre line.
    Rect pointed;
    ImagePtr pointedShield = _shieldOfSize(withShield(driveStep(3), 2, "7"), 0, &pointed);
    ASSERT_TRUE(pointedShield);
    // The centre of this shield lies 0.375 of its height below its top, so its rectangle's own
    // middle is not on the line. At a height of 24 that is 9 points, and the top would go to 28 -
    // 9 = 19.
    EXPECT_NEAR(pointed.minY() + pointed.height() * 0.375, box.midY(), 0.5);

    // The step list's box is the list picture's; the small one is inset by 1.5 only.
    Rect list;
    ASSERT_TRUE(_shieldOfSize(withShield(driveStep(3), 1, "A1234"), 1, &list));
    // The list picture is 36 points wide and keeps 3 free at the right, so the shield must end by
    // 33; half a point is allowed for rounding to pixels.
    EXPECT_LE(list.maxX(), 36 - 3 + 0.5);
    // No drive step or no shield type: no shield.
    EXPECT_FALSE(_shieldOfSize(driveStep(3), 0, nullptr));
}

// The scale is the smaller of the two side ratios, and the result is centred. For 100 x 20 in 50 x
// 50 it is min(0.5, 2.5) = 0.5, giving 50 x 10 at y (50 - 10) / 2 = 20. The third case scales up
// by 2 and shows that the rectangle's own origin of (7, 9) plays no part.
TEST(AspectFit, ScalesToTheTighterSideAndGuardsZeroSizes) {
    struct Case {
        Rect rect, bounds, expected;
    } cases[] = {
        {{0, 0, 100, 20}, {0, 0, 50, 50}, {0, 20, 50, 10}},
        {{0, 0, 10, 100}, {0, 0, 50, 50}, {22.5, 0, 5, 50}},
        {{7, 9, 10, 10}, {10, 10, 20, 40}, {10, 20, 20, 20}},
        // Nothing to scale: the bounds' centre, no size, never a division by zero.
        {{0, 0, 0, 10}, {0, 0, 50, 50}, {25, 25, 0, 0}},
        {{0, 0, 10, 0}, {0, 0, 50, 50}, {25, 25, 0, 0}},
        {{0, 0, 10, 10}, {4, 4, 0, 0}, {4, 4, 0, 0}},
    };
    for (const auto& c : cases) {
        const Rect r = _CGRectAspectFitInRect(c.rect, c.bounds);
        EXPECT_EQ(r, c.expected) << kestros::ui::toString(c.rect) << " in " << kestros::ui::toString(c.bounds);
    }
}

TEST_F(StepImagesTest, CentredContentRectsAreOnPixelsAndOffset) {
    Screen::main().setVariant(DeviceVariant::Compact);
    // 26.5 in 46: (46 - 26.5) / 2 = 9.75, onto the half-point grid at 10 (rounding), then + 5.
    EXPECT_EQ(_centeredContentRectForStepImageSize(0, {26.5, 26.5}), (Rect{15, 15, 26.5, 26.5}));
    // The small size adds its own margin of 3: (26 - 15) / 2 = 5.5 is already on the half-point
    // grid, and 5.5 + 3 = 8.5.
    EXPECT_EQ(_centeredContentRectForStepImageSize(-1, {15, 15}), (Rect{8.5, 8.5, 15, 15}));
    // Each axis is centred by itself: (46 - 20) / 2 + 5 = 18 across and (46 - 30) / 2 + 5 = 13
    // down.
    EXPECT_EQ(centeredContentRectForImageSize({46, 46}, {20, 30}, 5), (Rect{18, 13, 20, 30}));
}

TEST_F(StepImagesTest, DiscsAreDrawnOncePerModeAndSize) {
    Screen::main().setVariant(DeviceVariant::Compact);
    for (int64_t mode = 0; mode < 4; ++mode) {
        ImagePtr disc = _arrowBackgroundImageForStepMode(mode);
        ASSERT_TRUE(disc);
        // Compares the pointers, not the pixels: a second request must hand back the very same
        // image instead of drawing it again.
        EXPECT_EQ(disc, _arrowBackgroundImageForStepMode(mode));
        // Odd modes give the card's 46-point disc and even modes the 26-point one.
        EXPECT_EQ(disc->size(), (mode % 2 ? Size{46, 46} : Size{26, 26}));
        // Clipped to the disc: the corner is clear, the middle opaque.
        EXPECT_EQ(pixelAt(disc, 0.5, 0.5).a, 0);
        EXPECT_EQ(pixelAt(disc, disc->size().width / 2, disc->size().height / 2).a, 255);
    }
    EXPECT_FALSE(_arrowBackgroundImageForStepMode(4));
    EXPECT_FALSE(_arrowBackgroundImageForStepMode(-1));
    // Modes 0 and 2 have the same size, so a store keyed by size alone would mix them up.
    EXPECT_NE(_arrowBackgroundImageForStepMode(0), _arrowBackgroundImageForStepMode(2));
    for (int64_t size : {-1, 0}) {
        ImagePtr disc = _proceedBackgroundImageForStepSize(size);
        ASSERT_TRUE(disc);
        EXPECT_EQ(disc, _proceedBackgroundImageForStepSize(size));
    }
    // The list size has no such background, which agrees with the pin being drawn there without a
    // disc.
    EXPECT_FALSE(_proceedBackgroundImageForStepSize(1));
}

TEST(ArrowBackground, GradientRunsFromTheTopColourToTheBottomColour) {
    ImagePtr disc = arrowBackgroundImageWithSize({40, 40}, kestros::ui::Color::rgb(1, 0, 0), kestros::ui::Color::rgb(0, 0, 1));
    ASSERT_TRUE(disc);
    // The samples lie one point inside the top and bottom edges, on the centre line where the disc
    // reaches them. An even blend is 1/40 of the way along there, about 6 levels of 255, so the
    // limit of 15 leaves some room.
    const Pixel top = pixelAt(disc, 20, 1);
    const Pixel bottom = pixelAt(disc, 20, 39);
    EXPECT_GT(top.r, 240);
    EXPECT_LT(top.b, 15);
    EXPECT_GT(bottom.b, 240);
    EXPECT_LT(bottom.r, 15);
    // An empty size gives no image, whatever the colours are.
    EXPECT_FALSE(arrowBackgroundImageWithSize({0, 40}, {}, {}));
}

TEST_F(StepImagesTest, TransitStepsShowTheirLineOrWalkOrArrive) {
    Screen::main().setVariant(DeviceVariant::Compact);
    StepImageInputs walking;
    walking.isTransitStep = true;
    ImagePtr walk = imageOfSize(walking, 1, true);
    ASSERT_TRUE(walk);
    // The walking glyph turned flat white: every drawn pixel is white.
    int drawn = 0;
    for (uint32_t p : walk->surface().pixels) {
        const uint32_t a = p >> 24;
        if (!a) continue;
        ++drawn;
        // In premultiplied form white has its channels equal to alpha, so this also accepts the
        // soft edge pixels: one that is half covered holds 128 in every channel.
        EXPECT_EQ((p >> 16) & 0xFF, a);
        EXPECT_EQ(p & 0xFF, a);
    }
    // Without this count an entirely clear picture would pass the loop, since clear pixels are
    // skipped.
    EXPECT_GT(drawn, 50);

    // Arrivals draw the arrival arrow of their side.
    StepImageInputs arrival = walking;
    arrival.isTransitArrival = true;
    ImagePtr here = imageOfSize(arrival, 1, true);
    arrival.arrivalDestinationLocation = 1;
    ImagePtr left = imageOfSize(arrival, 1, true);
    arrival.arrivalDestinationLocation = 2;
    ImagePtr right = imageOfSize(arrival, 1, true);
    ASSERT_TRUE(here && left && right);
    EXPECT_NE(here->surface().pixels, left->surface().pixels);
    EXPECT_NE(left->surface().pixels, right->surface().pixels);

    // A line's artwork replaces the arrow.
    StepImageInputs line = walking;
    GeoArtworkDataSource source;
    source.shieldDataSource = GeoShieldDataSource{"U3", "C0392B", 0};
    line.transitArtwork = source;
    ImagePtr badge = imageOfSize(line, 0, true);
    ASSERT_TRUE(badge);
    // Read as red, green and blue, the badge colour is 192, 57, 43. The limits of 150 and 100
    // accept it but turn down a white glyph, which fails on green.
    const Pixel middle = pixelAt(badge, 28, 28);
    EXPECT_GT(middle.r, 150);
    EXPECT_LT(middle.g, 100);
}

TEST_F(StepImagesTest, ContinueIsADriveStepOfManeuverThree) {
    ImagePtr continued = continueImageOfSize(0, false);
    ImagePtr drive = imageOfSize(driveStep(3), 0, false);
    ASSERT_TRUE(continued && drive);
    EXPECT_EQ(continued->surface().pixels, drive->surface().pixels);
}

TEST_F(StepImagesTest, CompanionStepsGiveTheSamePictureAsTheirInputs) {
    GeoCompanionManeuverStep maneuver;
    maneuver.kind = GeoCompanionManeuverKind::Drive;
    maneuver.maneuverType = 3;
    maneuver.shieldType = 1;
    maneuver.shieldText = "E4";
    GeoCompanionStep::Fields f;
    f.stepID = 4;
    f.maneuverStep = maneuver;
    const GeoCompanionStep step(f);
    const StepImageInputs inputs = stepImageInputsForStep(step);
    EXPECT_EQ(inputs.stepID, 4u);
    EXPECT_TRUE(inputs.hasDriveStep);
    EXPECT_EQ(inputs.shieldType, 1);
    EXPECT_EQ(inputs.shieldText, "E4");
    EXPECT_EQ(imageOfSize(step, 0, true)->surface().pixels,
              imageOfSize(withShield(driveStep(3), 1, "E4"), 0, true)->surface().pixels);

    // Junction roads reach the drawing.
    maneuver.shieldType.reset();
    // Maneuver 2 is not among the types that prefer a shield, and the shield type has been
    // cleared, so the drawing goes to the arrow, where the junction can show.
    maneuver.maneuverType = 2;
    maneuver.junctionType = 1;
    maneuver.junctionElements = {kestros::maps::GeoJunctionElement::make(-90, 1, 0)};
    f.maneuverStep = maneuver;
    const GeoCompanionStep junction(f);
    // The first step has been built by now and keeps its junction type. The elements stay in the
    // second step, so the two differ by the type alone.
    maneuver.junctionType.reset();
    f.maneuverStep = maneuver;
    const GeoCompanionStep plain(f);
    EXPECT_NE(imageOfSize(junction, 0, true)->surface().pixels, imageOfSize(plain, 0, true)->surface().pixels);
}

TEST_F(StepImagesTest, MarkerModeAndCurrentStep) {
    struct Case {
        std::optional<GeoCompanionManeuverKind> kind;
        int64_t expected;
    } cases[] = {{GeoCompanionManeuverKind::Walk, 2}, {GeoCompanionManeuverKind::Drive, 1},
                 {GeoCompanionManeuverKind::Ferry, 9}, {std::nullopt, 0}};
    for (const auto& c : cases) {
        GeoCompanionStep::Fields f;
        if (c.kind) {
            GeoCompanionManeuverStep m;
            m.kind = *c.kind;
            f.maneuverStep = m;
        }
        // The second argument comes back for a kind without a mode of its own, here the ferry. A
        // step without a maneuver step gives 0 instead, so the argument is no general default.
        EXPECT_EQ(userLocationMarkerMode(GeoCompanionStep(f), 9), c.expected);
    }

    GeoCompanionStep::Fields f;
    f.stepID = 12;
    const GeoCompanionStep step(f);
    const GeoCompanionStep noID{GeoCompanionStep::Fields{}};
    GeoCompanionRouteStatus status;
    // The status has no effective step yet, and that must not match any step. Below, a step
    // without an identifier, a different identifier and a missing status are turned down as well.
    EXPECT_FALSE(isCurrentStepInRoute(step, nullptr, &status));
    status.setEffectiveStepID(12);
    EXPECT_TRUE(isCurrentStepInRoute(step, nullptr, &status));
    EXPECT_FALSE(isCurrentStepInRoute(noID, nullptr, &status));
    status.setEffectiveStepID(13);
    EXPECT_FALSE(isCurrentStepInRoute(step, nullptr, &status));
    EXPECT_FALSE(isCurrentStepInRoute(step, nullptr, nullptr));
}

TEST_F(StepImagesTest, TransportBadgeIsTheModeGlyphOnTheBlueDisc) {
    for (DeviceVariant variant : {DeviceVariant::Compact, DeviceVariant::Regular}) {
        Screen::main().setVariant(variant);
        const double side = variant == DeviceVariant::Compact ? 56 : 59;
        ImagePtr drive = imageForTransportType(0);
        ImagePtr transit = imageForTransportType(1);
        ImagePtr walking = imageForTransportType(2);
        ImagePtr other = imageForTransportType(7);
        ASSERT_TRUE(drive && transit && walking && other);
        EXPECT_EQ(drive->size(), (Size{side, side}));
        // Type 7 is unknown and falls back to the drive badge, down to the last pixel.
        EXPECT_EQ(drive->surface().pixels, other->surface().pixels);
        EXPECT_NE(drive->surface().pixels, transit->surface().pixels);
        EXPECT_NE(drive->surface().pixels, walking->surface().pixels);
        // The blue disc at its left edge; the shadow room stays clear.
        const Pixel disc = pixelAt(drive, 7, side / 2);
        EXPECT_EQ(disc.a, 255);
        EXPECT_GT(disc.b, disc.r + 100);
        EXPECT_EQ(pixelAt(drive, 1, 1).a, 0);
    }
}

TEST_F(StepImagesTest, TransitRouteSignsGetLineArtworkWalkingGlyphAndArrival) {
    Screen::main().setVariant(DeviceVariant::Compact);
    auto fixture = kestros::maps::GuidanceRouteFixture::load(MAPS_GUIDANCE_FIXTURES_DIR "/transit-tammisto.json");
    ASSERT_TRUE(fixture) << fixture.error().description();
    auto route = kestros::maps::GeoComposedRoute::initWithCompanionRoute(fixture->details);
    ASSERT_TRUE(route);
    const auto steps = PeltoTransitExtras::companionSteps(*route);
    ASSERT_FALSE(steps.empty());
    int rides = 0, walks = 0;
    for (const auto& step : steps) {
        const auto* transit = asTransitStep(step.get());
        ASSERT_TRUE(transit);
        const StepImageInputs in = stepImageInputsForStep(*step);
        EXPECT_TRUE(in.isTransitStep);
        ImagePtr image = imageOfSize(*step, 1, true);
        ASSERT_TRUE(image);
        if (transit->firstTransitArtwork()) {
            // The line's badge in its colour, not a white glyph.
            ++rides;
            Rect rect;
            ASSERT_TRUE(_shieldOfSize(in, 1, &rect));
            // Samples 1.5 points inside the badge's left edge at mid height, where its fill shows,
            // since the middle may be covered by the line's text.
            const Pixel p = pixelAt(image, rect.midX() - rect.width() / 2 + 1.5, rect.midY());
            EXPECT_GT(p.a, 200);
            EXPECT_FALSE(p.r > 200 && p.g > 200 && p.b > 200);
        } else if (!transit->isArrivalStep()) {
            ++walks;
        }
    }
    // Both counters must have moved; otherwise the fixture would have had no step of that kind,
    // and the checks in the loop would have proved nothing about it.
    EXPECT_GT(rides, 0);
    EXPECT_GT(walks, 0);
    EXPECT_TRUE(asTransitStep(steps.back().get())->isArrivalStep());
    // Transit signs count as current whatever the status says.
    GeoCompanionRouteStatus status;
    status.setEffectiveStepID(999);
    EXPECT_TRUE(isCurrentStepInRoute(*steps.front(), nullptr, &status));
}

}  // namespace
}  // namespace peltomaps

namespace peltomaps {
namespace {

using namespace PeltoNavExtras;
using kestros::ui::DeviceVariant;
using kestros::ui::ImagePtr;
using kestros::ui::Rect;
using kestros::ui::Screen;

// The extent, in points, of the picture's near-white pixels (the arrows and glyphs are white on
// blue or grey discs); an empty rectangle when there are none.
Rect whiteExtent(const ImagePtr& image) {
    const auto& s = image->surface();
    // The minimums start past the far edge and the maximums at -1, so the first matching pixel
    // sets all four. A maxX still at -1 afterwards means that no pixel matched.
    int minX = s.width, minY = s.height, maxX = -1, maxY = -1;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const uint32_t p = s.at(x, y);
            // The channels are premultiplied, so a faint white does not count: at 0.62 it reaches
            // only 158. Measure pictures of current steps for this reason.
            if (((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
    if (maxX < 0) return {};
    const double k = image->scale();
    // The last matching pixel belongs to the extent, hence the + 1: columns 10 to 19 are 10
    // pixels, or 5 points at scale 2.
    return {minX / k, minY / k, (maxX + 1 - minX) / k, (maxY + 1 - minY) / k};
}

using StepImagesDetailTest = StepImagesTest;

TEST_F(StepImagesDetailTest, ShieldsAreRenderedAtTheArtworkSizeOfTheirStepSize) {
    Screen::main().setVariant(DeviceVariant::Compact);
    struct Case {
        int64_t stepSize;
        double height;  // the renderer's shield height at artwork size 2, 3 and 0
    } cases[] = {{-1, 13}, {0, 22}, {1, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stepSize);
        Rect rect;
        ImagePtr shield = _shieldOfSize(withShield(driveStep(3), 1, "E4"), c.stepSize, &rect);
        ASSERT_TRUE(shield);
        // Reads the height of the rendered image, not of the rectangle, which may have been scaled
        // to fit the box. The artwork sizes do not follow the order of the step sizes: -1, 0 and 1
        // use 2, 3 and 0.
        EXPECT_DOUBLE_EQ(shield->size().height, c.height);
    }
}

TEST_F(StepImagesDetailTest, OnlyADriveStepsDrivingSideTurnsTheArrow) {
    Screen::main().setVariant(DeviceVariant::Compact);
    auto uTurn = [](bool drive, int32_t side) {
        StepImageInputs s = driveStep(4);
        s.hasDriveStep = drive;
        // Exactly one of the two flags is set, so the same U-turn is drawn once as a drive step
        // and once as a walk step.
        s.hasWalkStep = !drive;
        s.drivingSide = side;
        return imageOfSize(s, 0, true);
    };
    ImagePtr right = uTurn(true, 0), left = uTurn(true, 1);
    ImagePtr walkRight = uTurn(false, 0), walkLeft = uTurn(false, 1);
    ASSERT_TRUE(right && left && walkRight && walkLeft);
    EXPECT_NE(right->surface().pixels, left->surface().pixels) << "a drive step's side turns its U-turn";
    EXPECT_EQ(walkRight->surface().pixels, walkLeft->surface().pixels) << "a walk step has no driving side";
    // A walk step is drawn as if its side were 0, even when it carries a 1.
    EXPECT_EQ(walkRight->surface().pixels, right->surface().pixels);
}

TEST_F(StepImagesDetailTest, AJunctionWithoutElementsFallsBackToThePlainArrow) {
    Screen::main().setVariant(DeviceVariant::Compact);
    StepImageInputs bare = driveStep(2);
    bare.junctionType = 1;
    ImagePtr fallback = imageOfSize(bare, 0, true);
    ImagePtr plain = imageOfSize(driveStep(2), 0, true);
    ASSERT_TRUE(fallback && plain);
    EXPECT_EQ(fallback->surface().pixels, plain->surface().pixels);
    // Two equal pictures could both be bare discs; this makes sure that an arrow is there.
    EXPECT_FALSE(whiteExtent(fallback).isEmpty()) << "an arrow is drawn";
}

TEST_F(StepImagesDetailTest, AnArrowsOwnMiddleSitsInTheMiddleOfItsDisc) {
    Screen::main().setVariant(DeviceVariant::Compact);
    // The large picture's disc: 46 points at offset 5, so its middle is at 28.
    for (int32_t type : {1, 2, 3}) {
        SCOPED_TRACE(type);
        ImagePtr image = imageOfSize(driveStep(type), 0, true);
        ASSERT_TRUE(image);
        const Rect arrow = whiteExtent(image);
        ASSERT_FALSE(arrow.isEmpty());
        // The middle is that of the visible white shape, not of the frame the glyph was drawn
        // into, so an arrow that is off centre in its own image would be noticed. Half a point is
        // one pixel at scale 2.
        EXPECT_NEAR(arrow.midX(), 28, 0.5);
        EXPECT_NEAR(arrow.midY(), 28, 0.5);
    }
}

TEST_F(StepImagesDetailTest, TheTransportBadgeUsesTheDevicesGlyphAtTheLargeGlyphHeight) {
    for (DeviceVariant variant : {DeviceVariant::Compact, DeviceVariant::Regular}) {
        Screen::main().setVariant(variant);
        const std::string suffix = variant == DeviceVariant::Compact ? "-compact" : "-regular";
        EXPECT_EQ(_transportTypeGlyphName(0), "drive" + suffix);
        EXPECT_EQ(_transportTypeGlyphName(1), "transit" + suffix);
        EXPECT_EQ(_transportTypeGlyphName(2), "walking" + suffix);
        EXPECT_EQ(_transportTypeGlyphName(9), "drive" + suffix);
    }
    // The drive glyph's 48 x 48 pixel asset holds its shape in columns 5-42 and rows 12-38; scaled
    // so that the longer side is 26.5 points, that shape is 26.5 x 38/48 by 26.5 x 27/48.
    Screen::main().setVariant(DeviceVariant::Compact);
    ImagePtr badge = imageForTransportType(0);
    ASSERT_TRUE(badge);
    const Rect glyph = whiteExtent(badge);
    EXPECT_NEAR(glyph.width(), 26.5 * 38 / 48, 1);
    EXPECT_NEAR(glyph.height(), 26.5 * 27 / 48, 1);
    // Columns 5 to 42 are centred in the 48, so the shape sits on the disc's centre line. Rows 12
    // to 38 are centred at 25.5 instead of 24, which puts the shape about 0.8 points low, so its
    // vertical middle is not expected at 28.
    EXPECT_NEAR(glyph.midX(), 28, 1);
}

}  // namespace
}  // namespace peltomaps
