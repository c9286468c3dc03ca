/*
 * Draws maneuver arrows, junction arrows, road shields and transit badges, and judges them by
 * sampling pixels and comparing sizes. The arrow functions take a centre point by pointer and move
 * it to the visual centre of what they drew, so callers pass in the middle of the picture and read
 * the shift afterwards. Comparisons are mostly relative, such as left against right or short
 * against long, which leaves room for changes in the exact shapes. Impossible requests return a
 * null image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kestros/maps/ManeuverArtwork.h"

namespace kestros::maps {
namespace {

using ui::Color;
using ui::ImagePtr;
using ui::Point;
using ui::Size;

// Samples alpha at a position in points. Clamping lets a position on the far edge be used: 20
// points at scale 2 gives 40, which becomes 39, the last column of a 40-pixel image.
uint8_t alphaAt(const ImagePtr& image, double xPoints, double yPoints) {
    const auto& s = image->surface();
    const int x = std::clamp(int(xPoints * image->scale()), 0, s.width - 1);
    const int y = std::clamp(int(yPoints * image->scale()), 0, s.height - 1);
    return uint8_t(s.at(x, y) >> 24);
}

// Pixels drawn (any alpha) in the columns left and right of the middle.
struct Halves {
    int left = 0, right = 0;
};
// Counts by column. At an odd width the middle column belongs to the right half, so comparisons
// suit even widths such as the 40 pixels used here.
Halves drawnHalves(const ImagePtr& image) {
    Halves h;
    const auto& s = image->surface();
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (s.at(x, y) >> 24) (x < s.width / 2 ? h.left : h.right)++;
    return h;
}

const GuidanceManeuverMetrics& metrics() { return GuidanceManeuverMetrics::defaultGuidanceMetrics(); }

TEST(ManeuverArrow, EveryTypeDrawsAnArrowThroughTheMiddle) {
    // The last two values, 99 and -3, stand for types the drawing code does not know. They must
    // still yield an arrow, so that a new or corrupt type does not leave the picture empty.
    const int32_t types[] = {0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 16, 17, 18, 20, 21, 22, 23, 33, 34, 99, -3};
    for (int32_t type : types) {
        for (int32_t side : {kDrivingSideRight, kDrivingSideLeft}) {
            // Half of 26.5, the middle of the picture. It is set anew for each drawing because the
            // call changes it.
            Point centre{13.25, 13.25};
            ImagePtr arrow = drawManeuverArrow(type, side, metrics(), Color::whiteColor(), Color::white(1, 0.4),
                                               &centre, {26.5, 26.5}, 2);
            ASSERT_TRUE(arrow) << type;
            EXPECT_EQ(arrow->size(), (Size{26.5, 26.5}));
            // Every arrow starts from the bottom middle and passes the middle band of the picture.
            int drawn = 0;
            // Samples a grid around the middle instead of one pixel, since arrows bend in
            // different places. Any alpha above zero counts.
            for (double y = 12; y <= 16; y += 0.5)
                for (double x = 8; x <= 18; x += 0.5) drawn += alphaAt(arrow, x, y) > 0;
            EXPECT_GT(drawn, 0) << "type " << type << " side " << side;
            int bottom = 0;
            // Near the bottom the shaft must be fully opaque. The second colour has an alpha of
            // 0.4, so it could not satisfy this by itself.
            for (double x = 6; x <= 20; x += 0.5) bottom += alphaAt(arrow, x, 23.5) == 255;
            EXPECT_GT(bottom, 0) << type;
            EXPECT_TRUE(centre.x > 0 && centre.x < 26.5 && centre.y > 0 && centre.y < 26.5) << type;
        }
    }
}

TEST(ManeuverArrow, TurnsLeanToTheirSideAndMoveTheVisualCentre) {
    // All three start at the middle of a 20-point picture, so any difference afterwards is the
    // shift made by the drawing call.
    Point right{10, 10}, left{10, 10}, straight{10, 10};
    ImagePtr r = drawManeuverArrow(ManeuverType::kRightTurn, 0, metrics(), Color::whiteColor(), Color::whiteColor(),
                                   &right, {20, 20}, 2);
    ImagePtr l = drawManeuverArrow(ManeuverType::kLeftTurn, 0, metrics(), Color::whiteColor(), Color::whiteColor(),
                                   &left, {20, 20}, 2);
    ImagePtr s = drawManeuverArrow(ManeuverType::kStraightAhead, 0, metrics(), Color::whiteColor(),
                                   Color::whiteColor(), &straight, {20, 20}, 2);
    ASSERT_TRUE(r && l && s);
    EXPECT_GT(drawnHalves(r).right, drawnHalves(r).left);
    EXPECT_GT(drawnHalves(l).left, drawnHalves(l).right);
    EXPECT_GT(right.x, 10);
    EXPECT_LT(left.x, 10);
    // Going straight ahead is symmetric, so the centre stays put sideways, within a small
    // tolerance for rounding.
    EXPECT_NEAR(straight.x, 10, 0.01);
}

TEST(JunctionArrow, TheExitRoadsAngleBendsTheTurn) {
    // The road the maneuver takes (kind 2, flag 4) at 30 degrees: a slight right, leaning less far
    // right than a plain right turn; it is not drawn as another road.
    const GeoJunctionElement slight[] = {GeoJunctionElement::make(30, 2, 4)};
    // At 150 degrees the road points mostly backwards, the opposite case to the slight turn at 30.
    const GeoJunctionElement sharp[] = {GeoJunctionElement::make(150, 2, 4)};
    Point slightCentre{10, 10}, sharpCentre{10, 10}, plainCentre{10, 10};
    ImagePtr a = drawJunctionArrow(1, ManeuverType::kRightTurn, 0, slight, 1, metrics(), {20, 20}, 2,
                                   Color::whiteColor(), Color::rgb(1, 0, 0), &slightCentre);
    ImagePtr b = drawJunctionArrow(1, ManeuverType::kRightTurn, 0, sharp, 1, metrics(), {20, 20}, 2,
                                   Color::whiteColor(), Color::rgb(1, 0, 0), &sharpCentre);
    // The image is ignored here; the call is made for the centre of a plain right turn, which the
    // two bent ones are compared with.
    drawManeuverArrow(ManeuverType::kRightTurn, 0, metrics(), Color::whiteColor(), Color::whiteColor(), &plainCentre,
                      {20, 20}, 2);
    ASSERT_TRUE(a && b);
    EXPECT_LT(slightCentre.x, plainCentre.x);
    EXPECT_LT(slightCentre.y, plainCentre.y);  // reaches further up
    EXPECT_GT(sharpCentre.y, plainCentre.y);   // points back down
    // White and its partly transparent edge pixels have equal red and blue, whereas the junction
    // colour is pure red. A single pixel of it would make the two differ.
    for (uint32_t p : a->surface().pixels) ASSERT_EQ((p >> 16) & 0xFF, p & 0xFF) << "no red road drawn";
}

TEST(ManeuverArrow, UTurnFollowsTheDrivingSide) {
    // The centre pointer may be null when the caller does not need the visual centre.
    ImagePtr rightHand = drawManeuverArrow(ManeuverType::kUTurn, kDrivingSideRight, metrics(), Color::whiteColor(),
                                           Color::whiteColor(), nullptr, {20, 20}, 2);
    ImagePtr leftHand = drawManeuverArrow(ManeuverType::kUTurn, kDrivingSideLeft, metrics(), Color::whiteColor(),
                                          Color::whiteColor(), nullptr, {20, 20}, 2);
    ASSERT_TRUE(rightHand && leftHand);
    // The way back (with the head) lies left of the way up in right-hand traffic.
    EXPECT_GT(alphaAt(rightHand, 10 - 3.2, 14), 0);
    // The mirror image of the check above: 3.2 points to the right of the middle instead of to the
    // left, at the same height.
    EXPECT_GT(alphaAt(leftHand, 10 + 3.2, 14), 0);
    EXPECT_NE(rightHand->surface().pixels, leftHand->surface().pixels);
}

TEST(ManeuverArrow, RefusesSizesAndScalesThatAreNotPositive) {
    // Comparisons with NaN are false, so a plain test for "not above zero" would let it through;
    // the rows with NaN guard against that.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        // The last row is positive but far too large: 1e7 points at scale 2 would need 2e7 pixels
        // on each side.
        Size size;
        double scale;
    } cases[] = {{{0, 0}, 2}, {{20, 0}, 2}, {{-5, 5}, 2}, {{20, 20}, 0}, {{nan, 20}, 2}, {{20, 20}, nan}, {{1e7, 1e7}, 2}};
    for (const auto& c : cases) {
        EXPECT_FALSE(drawManeuverArrow(3, 0, metrics(), Color::whiteColor(), Color::whiteColor(), nullptr, c.size,
                                       c.scale));
    }
}

TEST(JunctionArrow, DrawsTheOtherRoadsInTheJunctionColourAndNeedsElements) {
    const Color junction = Color::rgb(1, 0, 0);
    // With no elements there is no junction to draw, so the call returns null instead of falling
    // back to a plain arrow.
    EXPECT_FALSE(drawJunctionArrow(1, ManeuverType::kRightTurn, 0, nullptr, 0, metrics(), {20, 20}, 2,
                                   Color::whiteColor(), junction, nullptr));
    // Roads to the left and straight on. Neither carries flag 4, so neither is the road taken and
    // both are drawn as other roads.
    const GeoJunctionElement elements[] = {GeoJunctionElement::make(-90, 1, 0), GeoJunctionElement::make(0, 1, 0)};
    Point centre{10, 10};
    ImagePtr image = drawJunctionArrow(1, ManeuverType::kRightTurn, 0, elements, 2, metrics(), {20, 20}, 2,
                                       Color::whiteColor(), junction, &centre);
    ASSERT_TRUE(image);
    // The road to the left is red: its pixel has red but no green.
    const auto& s = image->surface();
    // Pixel (8, 22) lies left of the shaft, where a right turn draws nothing of its own. It falls
    // on the road at -90 degrees.
    const uint32_t px = s.at(int(4 * image->scale()), int(11.2 * image->scale()));
    EXPECT_GT((px >> 16) & 0xFF, 100u);
    EXPECT_EQ((px >> 8) & 0xFF, 0u);
    // The other roads do not pull the centre back: it still follows the right turn.
    EXPECT_GT(centre.x, 10);
}

TEST(ShieldManager, ArtworkForKnownSizesGrowsWithTheText) {
    auto& manager = ShieldManager::sharedInstance();
    // Three refusals in turn: a negative shield type, a size number that is not a known one, and a
    // scale of zero.
    EXPECT_FALSE(manager.artworkForShieldType(-1, 2, 2, kShieldArtworkSizeLarge, 0, std::nullopt, 1, 0));
    EXPECT_FALSE(manager.artworkForShieldType(3, 2, 2, 1, 0, std::nullopt, 1, 0));
    EXPECT_FALSE(manager.artworkForShieldType(3, 2, 0, kShieldArtworkSizeLarge, 0, std::nullopt, 1, 0));
    auto shortText = manager.artworkForShieldType(5, 1, 2, kShieldArtworkSizeLarge, 0, std::nullopt, 1, 0);
    // Only the text length differs from the call above, 4 characters instead of 1, so the extra
    // width comes from the text.
    auto longText = manager.artworkForShieldType(5, 4, 2, kShieldArtworkSizeLarge, 0, std::nullopt, 1, 0);
    auto list = manager.artworkForShieldType(5, 1, 2, kShieldArtworkSizeList, 0, std::nullopt, 1, 0);
    ASSERT_TRUE(shortText && longText && list);
    EXPECT_LT(shortText->renderedSize().width, longText->renderedSize().width);
    EXPECT_GT(shortText->renderedSize().height, list->renderedSize().height);
    // A text far longer than a route number does not grow the shield without bound.
    auto huge = manager.artworkForShieldType(5, 100000, 2, kShieldArtworkSizeLarge, 0, std::nullopt, 1, 0);
    ASSERT_TRUE(huge);
    // The width has to be limited, because growing with 100000 characters would ask for an
    // enormous image.
    EXPECT_LT(huge->renderedSize().width, 200);
}

TEST(ShieldManager, RendersTheTextAndKnowsThePointedShieldsCentre) {
    auto& manager = ShieldManager::sharedInstance();
    auto plate = manager.artworkForShieldType(1, 2, 2, kShieldArtworkSizeLarge, 0, std::nullopt, 1, 0);
    auto pointed = manager.artworkForShieldType(2, 2, 2, kShieldArtworkSizeLarge, 0, std::nullopt, 1, 0);
    ASSERT_TRUE(plate && pointed);
    // A plate is symmetric, so its text centre is at half height. The pointed shield narrows
    // downwards, so its centre has to sit higher for the text to fit.
    EXPECT_DOUBLE_EQ(plate->renderedShieldCenter().y, plate->renderedSize().height / 2);
    EXPECT_LT(pointed->renderedShieldCenter().y, pointed->renderedSize().height / 2);
    ImagePtr image = plate->renderWithText("E4");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 2);
    // The artwork reports its size before drawing, and layout relies on it, so the rendered image
    // must match.
    EXPECT_EQ(image->size(), plate->renderedSize());
    // Filled plate: its middle is opaque.
    EXPECT_EQ(alphaAt(image, image->size().width / 2, 2), 255);
}

TEST(TransitArtwork, BadgeFromTheShieldElseTheIconElseNothing) {
    GeoArtworkDataSource badge;
    badge.shieldDataSource = GeoShieldDataSource{"12", "1E7F3C", 0};
    ImagePtr b = renderTransitArtwork(badge, 1, 2);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size().height, 16);
    // Pixel (4, 16) is the point (2, 8): half way down the 16-point badge and close to its left
    // edge, where the fill shows.
    const uint32_t middle = b->surface().at(2 * 2, 2 * 8);
    EXPECT_EQ(middle >> 24, 0xFFu);

    GeoArtworkDataSource icon;
    // The colour cannot be read, so the shield is passed over and the icon is drawn instead, 24
    // points square at size 3.
    icon.shieldDataSource = GeoShieldDataSource{"12", "not a colour", 0};
    icon.iconDataSource = GeoIconDataSource{7, 2};
    ImagePtr i = renderTransitArtwork(icon, 3, 2);
    ASSERT_TRUE(i);
    EXPECT_EQ(i->size(), (Size{24, 24}));

    // Colours come as hex or as decimal components; anything else is no colour.
    struct ColourCase {
        // Decimal colours need exactly three components of at most 255, and spaces around them are
        // accepted. A row that fails has no icon to fall back on, so it gives null.
        const char* text;
        bool badge;
    } colours[] = {{"#1E7F3C", true}, {"0,92,170", true}, {" 0, 92 ,170", true}, {"0,92", false},
                   {"0,92,256", false}, {"0,92,170,4", false}, {"a,b,c", false}, {"", false}};
    for (const auto& c : colours) {
        GeoArtworkDataSource s;
        s.shieldDataSource = GeoShieldDataSource{"7", c.text, 0};
        EXPECT_EQ(renderTransitArtwork(s, 1, 2) != nullptr, c.badge) << c.text;
    }

    GeoArtworkDataSource nothing;
    // The colour is valid here but the text is empty, and without an icon nothing remains to draw.
    nothing.shieldDataSource = GeoShieldDataSource{"", "1E7F3C", 0};
    EXPECT_FALSE(renderTransitArtwork(nothing, 1, 2));
    // The same badge drew correctly at size 1 and scale 2 above, so these refusals come from the
    // unknown size 4 and the zero scale.
    EXPECT_FALSE(renderTransitArtwork(badge, 4, 2));
    EXPECT_FALSE(renderTransitArtwork(badge, 1, 0));
}

}  // namespace
}  // namespace kestros::maps
