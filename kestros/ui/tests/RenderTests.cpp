/*
 * Builds small view trees, renders them into pixel surfaces and checks chosen pixels, sizes, error
 * codes or a whole golden image. A test makes its views, calls renderView or renderScreen, asserts
 * that the result is ok before touching the surface, and reads colours through pixel(). Frames are
 * in points while samples are in pixels, so the scale given to at() links the two: point 5 is
 * pixel 10 at scale 2. Sizes and colours are picked so that expected values can be worked out by
 * hand. Image and golden tests also write files under or beside the device root of the fixture.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

// Channels are plain ints from 0 to 255, so a test can compare, subtract or range-check them
// without unsigned wrap-around. The defaulted equality is what EXPECT_EQ uses.
struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

// GoogleTest finds this operator through the namespace of Rgba and prints the four channels when a
// comparison fails. Moved to another namespace it would no longer be found, and failures would
// show raw bytes.
std::ostream& operator<<(std::ostream& o, const Rgba& c) {
    return o << "rgba(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// Unpacks a 0xAARRGGBB value: 0xFFFF0000 becomes r 255, g 0, b 0, a 255. The shift binds tighter
// than the mask, and p is unsigned, so the alpha shift needs no mask. The coordinates are surface
// pixels, not points.
Rgba pixel(const Surface& s, int x, int y) {
    uint32_t p = s.at(x, y);
    return {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF), int(p >> 24)};
}

// With presentation true a render shows values as they are in the middle of an animation; with
// false it shows the values last set on the views.
RenderOptions at(double scale, bool presentation = true) {
    RenderOptions o;
    o.scale = scale;
    o.presentation = presentation;
    return o;
}

class RenderTest : public testing::DeviceTest {
protected:
    std::vector<uint8_t> bytesOf(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(RenderTest, DrawsColoursAlphaClippingTransformsAndCorners) {
    auto root = View::create({0, 0, 40, 20});
    root->setBackgroundColor(Color::whiteColor());
    auto red = View::create({0, 0, 10, 10});
    red->setBackgroundColor(Color{1, 0, 0, 1});
    // Half red over white keeps red at 255 and leaves green and blue at 255 * 0.5 = 127.5, which
    // the check below expects as 127.
    red->setAlpha(0.5);
    root->addSubview(red);
    // The blue background is fully covered by the child, so a green sample proves the child is
    // drawn on top, and a white one at the corner proves that the radius cuts background and child
    // alike.
    auto clip = View::create({20, 0, 10, 10});
    clip->setClipsToBounds(true);
    clip->setCornerRadius(5);
    clip->setBackgroundColor(Color{0, 0, 1, 1});
    auto inner = View::create({-10, -10, 40, 40});  // overflows; clipped to the rounded rect
    inner->setBackgroundColor(Color{0, 1, 0, 1});
    clip->addSubview(inner);
    root->addSubview(clip);
    auto scaled = View::create({5, 12, 4, 4});
    scaled->setBackgroundColor(Color::black());
    // The transform works about the centre of the frame, (7, 14): width 4 becomes 8 and height 4
    // becomes 2.
    scaled->setTransform(AffineTransform::scale(2, 0.5));  // spans x 3-11, y 13-15
    root->addSubview(scaled);

    auto s = renderView(*root, at(1));
    ASSERT_TRUE(s.ok()) << s.error().description();
    ASSERT_EQ(s->width, 40);
    ASSERT_EQ(s->height, 20);
    EXPECT_EQ(pixel(*s, 5, 5), (Rgba{255, 127, 127, 255}));  // half red over white
    EXPECT_EQ(pixel(*s, 25, 5), (Rgba{0, 255, 0, 255}));     // the child inside the clip
    EXPECT_EQ(pixel(*s, 20, 0), (Rgba{255, 255, 255, 255}));  // the rounded corner is cut
    EXPECT_EQ(pixel(*s, 35, 5), (Rgba{255, 255, 255, 255}));  // the overflow is clipped
    // Column 3 lies left of the untransformed frame, which starts at 5, so black here shows the
    // widening; white at row 12 just below shows the flattening.
    EXPECT_EQ(pixel(*s, 3, 14), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(pixel(*s, 3, 12), (Rgba{255, 255, 255, 255}));
    // With the red view hidden the root shows through. At scale 2, pixel (10, 10) is the point (5,
    // 5) sampled before.
    red->setHidden(true);
    auto again = renderView(*root, at(2));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->width, 80);
    EXPECT_EQ(pixel(*again, 10, 10), (Rgba{255, 255, 255, 255}));
}

TEST_F(RenderTest, ALayerScaledToNothingLeavesTheLayersAfterItDrawn) {
    auto root = View::create({0, 0, 20, 10});
    root->setBackgroundColor(Color::whiteColor());
    // An icon shrunk away, as a field's outermost ones are, drawn before its siblings.
    auto gone = ImageView::create(Image::fromSurface(Surface::make(4, 4, 0xFFFF0000), 1));
    gone->setFrame({0, 0, 10, 10});
    // A zero scale makes a matrix without an inverse. Such a layer has nothing to draw, and it
    // must not disturb the drawing state that its later siblings use.
    gone->setTransform(AffineTransform::scale(0, 0));
    root->addSubview(gone);
    auto flat = View::create({0, 0, 10, 10});
    flat->setBackgroundColor(Color::black());
    // Collapsing a single axis is enough to make the matrix singular, even though the width is
    // untouched.
    flat->setTransform(AffineTransform::scale(1, 0));
    root->addSubview(flat);
    auto shown = ImageView::create(Image::fromSurface(Surface::make(4, 4, 0xFF00FF00), 1));
    shown->setFrame({10, 0, 10, 10});
    shown->setContentMode(ContentMode::ScaleToFill);
    root->addSubview(shown);
    // Takes the same frame as both collapsed layers and comes last, so blue at (5, 5) shows that
    // drawing went on after them.
    auto blue = View::create({0, 0, 10, 10});
    blue->setBackgroundColor(Color{0, 0, 1, 1});
    root->addSubview(blue);

    auto s = renderView(*root, at(1));
    ASSERT_TRUE(s.ok()) << s.error().description();
    EXPECT_EQ(pixel(*s, 15, 5), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(pixel(*s, 5, 5), (Rgba{0, 0, 255, 255}));
}

TEST_F(RenderTest, DrawsThePresentationMidAnimation) {
    auto root = View::create({0, 0, 10, 10});
    root->setBackgroundColor(Color::black());
    // Linear timing ties the colour to the clock: 0.5 of 1.0 second from black to white is 127.5,
    // hence 127 give or take 1 below.
    View::animate(1.0, 0, AnimationOptions::kCurveLinear, [&] { root->setBackgroundColor(Color::whiteColor()); });
    advance(500ms);
    auto mid = renderView(*root, at(1));
    ASSERT_TRUE(mid.ok());
    EXPECT_NEAR(pixel(*mid, 5, 5).r, 127, 1);
    // The model already holds the final white as soon as the animation block has run, whatever the
    // clock says.
    auto model = renderView(*root, at(1, false));
    EXPECT_EQ(pixel(*model, 5, 5).r, 255);
}

TEST_F(RenderTest, ImagesRoundTripThroughPNGAndDrawInImageViews) {
    Surface src = Surface::make(4, 4, 0xFF00FF00);  // opaque green
    src.pixels[0] = 0xFFFF0000;                     // red top-left pixel
    auto path = root() / "green.png";
    ASSERT_TRUE(writePNG(src, path).ok());
    // The second argument is pixels per point, so 4 x 4 pixels at scale 2 report a size of 2 x 2
    // points, and a new image view takes that size as its frame.
    auto image = Image::fromPNGFile(path, 2);
    ASSERT_TRUE(image.ok()) << image.error().description();
    EXPECT_EQ((*image)->size(), (Size{2, 2}));
    // PNG is lossless, so the pixels must come back identical, not merely close.
    EXPECT_EQ((*image)->surface().pixels, src.pixels);

    auto iv = ImageView::create(*image);
    EXPECT_EQ(iv->frame(), Rect(0, 0, 2, 2));
    iv->setFrame({0, 0, 8, 8});
    // Each source pixel now covers 2 x 2 output pixels. Sample (6, 6) falls in the last source
    // pixel, far from the red one, and can be compared exactly; the corner may mix with its green
    // neighbours, so there only red above green is required.
    iv->setContentMode(ContentMode::ScaleToFill);
    auto s = renderView(*iv, at(1));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(pixel(*s, 6, 6), (Rgba{0, 255, 0, 255}));
    EXPECT_GT(pixel(*s, 0, 0).r, pixel(*s, 0, 0).g);  // the red corner pixel, smoothed by scaling
}

TEST_F(RenderTest, AStretchedImageKeepsItsCornersAndStretchesItsEdgesAndMiddle) {
    // 10 x 10 pixels at scale 1: a blue 4 x 4 corner at the top left with a clear pixel in its very
    // corner, green elsewhere.
    Surface src = Surface::make(10, 10, 0xFF00FF00);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) src.pixels[size_t(y * 10 + x)] = 0xFF0000FF;
    src.pixels[0] = 0;
    auto plain = Image::fromSurface(src, 1);
    // Caps of 4 on each side of a 10 pixel image leave a 2 x 2 middle. In the 40 x 30 view the
    // corners keep 4 pixels and the middle grows to 32 x 22. The call returns a new image and
    // leaves plain as it was.
    auto image = plain->resizableWithCapInsets({4, 4, 4, 4});
    EXPECT_TRUE(image->isResizable());
    EXPECT_FALSE(plain->isResizable());
    EXPECT_EQ(image->size(), plain->size());

    auto view = ImageView::create(image);
    view->setFrame({0, 0, 40, 30});
    auto s = renderView(*view, at(1, false));
    ASSERT_TRUE(s.ok());
    const Rgba clear{0, 0, 0, 0}, blue{0, 0, 255, 255}, green{0, 255, 0, 255};
    EXPECT_EQ(pixel(*s, 0, 0), clear) << "the corner stays one pixel";
    EXPECT_EQ(pixel(*s, 3, 3), blue);
    // Where the caps hold, x = 6 is already past the blue corner. Scaled as a whole, the same
    // sample maps to about 6 / 4 = 1.5 across and 2 / 3 down in the source, which is blue, as the
    // plain image shows later.
    EXPECT_EQ(pixel(*s, 6, 2), green) << "the cap ends after 4 pixels";
    EXPECT_EQ(pixel(*s, 2, 6), green);
    EXPECT_EQ(pixel(*s, 20, 15), green) << "the middle";
    EXPECT_EQ(pixel(*s, 39, 29), green);

    // A plain image scales its corner with the rest.
    view->setImage(plain);
    auto scaled = renderView(*view, at(1, false));
    ASSERT_TRUE(scaled.ok());
    EXPECT_EQ(pixel(*scaled, 6, 2), blue);

    // Caps larger than the image or the box are shrunk to fit, never drawn across each other.
    auto oversized = plain->resizableWithCapInsets({8, 8, 8, 8});
    // Two caps of 8 need 16 pixels but the image has 10, so each is cut to half the image, 5.
    EXPECT_EQ(oversized->capInsets(), (EdgeInsets{5, 5, 5, 5}));
    view->setImage(oversized);
    // Now the box is the limit: caps of 5 and 5 do not fit in 6 points and have to shrink again
    // when drawn, while the image keeps its insets.
    view->setFrame({0, 0, 6, 6});
    auto small = renderView(*view, at(1, false));
    ASSERT_TRUE(small.ok());
    // The clear pixel and the blue around it both have no green, so zero holds however smoothing
    // mixes them.
    EXPECT_EQ(pixel(*small, 0, 0).g, 0) << "the corner, shrunk, is still its own";
    EXPECT_EQ(pixel(*small, 5, 5).g, 255);
    // A tinted template keeps the caps.
    EXPECT_EQ(image->filledWithColor(Color::whiteColor())->capInsets(), image->capInsets());
}

TEST_F(RenderTest, RejectsBadImagesWithClearErrors) {
    auto good = encodePNG(Surface::make(2, 2, 0xFF123456));
    ASSERT_TRUE(good.ok());
    // The iterator offset is signed, hence the cast of half the size to long.
    std::vector<uint8_t> truncated(good->begin(), good->begin() + long(good->size() / 2));
    std::vector<uint8_t> huge = *good;
    // In a PNG the 8 byte signature, a 4 byte length and the 4 byte chunk type come first, so byte
    // 16 is the high byte of the big-endian width. The header checksum is left stale, yet the case
    // expects kImageTooLarge: the size has to be judged before a checksum error is reported.
    huge[16] = 0x7F;  // width 0x7F000002
    std::vector<uint8_t> garbage = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        int code;
    } cases[] = {
        {"truncated", truncated, kImageUnreadable},
        {"huge dimensions", huge, kImageTooLarge},
        {"not a PNG", garbage, kImageUnreadable},
        {"empty", {}, kImageUnreadable},
    };
    for (const auto& c : cases) {
        auto r = Image::fromPNGData(c.data);
        // Has to be an ASSERT, since the lines after it read the error, which exists only on
        // failure.
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().domain(), kImageErrorDomain) << c.what;
        EXPECT_EQ(r.error().code(), c.code) << c.what << ": " << r.error().description();
    }
    EXPECT_FALSE(Image::fromPNGFile(root() / "missing.png").ok());
    // A view with no width has no pixels to draw into and gives an error, not an empty surface.
    EXPECT_FALSE(renderView(*View::create({0, 0, 0, 10})).ok());
    // The size limit applies to what is rendered as well as to what is decoded, with the same
    // code.
    EXPECT_EQ(renderView(*View::create({0, 0, 10000, 10})).error().code(), kImageTooLarge);
}

// The golden scene: a window with a navigation-like header bar, a rounded card with a
// half-transparent badge, a scaled square and an image; no text, so fonts cannot change it.
ViewPtr goldenScene() {
    // The default window is 156 x 195 points, which the default render options turn into the 312 x
    // 390 pixels that the golden test expects. Any change to this scene changes the golden image.
    auto window = Window::create();
    window->setBackgroundColor(Color{0.08, 0.08, 0.1, 1});
    auto bar = View::create({0, 0, 156, 30});
    bar->setBackgroundColor(Color{0.2, 0.4, 0.9, 1});
    window->addSubview(bar);
    auto card = View::create({12, 44, 132, 80});
    card->setBackgroundColor(Color{0.95, 0.95, 0.95, 1});
    card->setCornerRadius(12);
    card->setClipsToBounds(true);
    window->addSubview(card);
    // Sticks out of the 132 x 80 card on the left, right and bottom, so the golden image also
    // covers clipping along the card's lower rounded corners.
    auto stripe = View::create({-10, 60, 160, 30});
    stripe->setBackgroundColor(Color{1, 0.6, 0, 1});
    card->addSubview(stripe);
    auto badge = View::create({100, 8, 24, 24});
    badge->setBackgroundColor(Color{0.9, 0.1, 0.1, 1});
    // A radius of half the 24 point side makes the badge a circle.
    badge->setCornerRadius(12);
    badge->setAlpha(0.6);
    card->addSubview(badge);
    auto square = View::create({30, 140, 30, 30});
    square->setBackgroundColor(Color{0.2, 0.8, 0.4, 1});
    // The side shrinks from 30 to 24 and the square stands on its corner, about 34 points across,
    // around the centre (45, 155).
    square->setTransform(AffineTransform::rotation(M_PI / 4).scaled(0.8, 0.8));
    window->addSubview(square);
    Surface checker = Surface::make(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) checker.pixels[size_t(y * 4 + x)] = (x + y) % 2 ? 0xFFFFFFFF : 0xFF000000;
    auto iv = ImageView::create(Image::fromSurface(checker, 0.25));  // 16x16 points
    iv->setFrame({100, 146, 32, 32});
    window->addSubview(iv);
    return window;
}

TEST_F(RenderTest, SmallSceneMatchesTheGoldenImage) {
    auto scene = goldenScene();
    auto s = renderView(*scene);
    ASSERT_TRUE(s.ok()) << s.error().description();
    EXPECT_EQ(s->width, 312);
    EXPECT_EQ(s->height, 390);
    // Channels may differ by up to 2. The actual image goes beside the device root and carries the
    // root's name, so tests with different roots do not overwrite each other's output.
    auto result = compareWithGolden(*s, std::filesystem::path(KESTROS_UI_GOLDEN_DIR) / "small-scene.png", 2,
                                    root().parent_path() / (root().filename().string() + "-small-scene.png"));
    EXPECT_TRUE(result.matched) << result.message;
}

TEST_F(RenderTest, GoldenComparisonReportsDifferencesAndKeepsTheActualImage) {
    auto golden = root() / "golden.png";
    ASSERT_TRUE(writePNG(Surface::make(4, 4, 0xFF000000), golden).ok());
    auto actualPath = root() / "actual.png";
    // Each colour channel is exactly 2 away from the golden black, which shows that the tolerance
    // is inclusive.
    Surface near = Surface::make(4, 4, 0xFF020202);
    EXPECT_TRUE(compareWithGolden(near, golden, 2, actualPath).matched);
    // Checked before the failing comparison below, because that one writes the file and leaves it
    // there.
    EXPECT_FALSE(std::filesystem::exists(actualPath));
    Surface off = near;
    // One pixel goes from black to white, a difference of 255. The other fifteen still differ by
    // 2, within tolerance, and are not counted.
    off.pixels[5] = 0xFFFFFFFF;
    auto r = compareWithGolden(off, golden, 2, actualPath);
    EXPECT_FALSE(r.matched);
    EXPECT_EQ(r.differingPixels, 1);
    EXPECT_EQ(r.maxChannelDifference, 255);
    EXPECT_TRUE(std::filesystem::exists(actualPath));
    // The last argument is how many pixels may differ beyond the tolerance, here just the one.
    EXPECT_TRUE(compareWithGolden(off, golden, 2, actualPath, 1).matched);
    auto missing = compareWithGolden(off, root() / "none.png", 2, actualPath);
    EXPECT_TRUE(missing.goldenMissing);
    EXPECT_FALSE(compareWithGolden(Surface::make(2, 2), golden, 2, actualPath).matched);
}

TEST_F(RenderTest, ScreenShowsVisibleWindowsByLevel) {
    auto low = Window::create();
    low->setBackgroundColor(Color{1, 0, 0, 1});
    low->makeKeyAndVisible();
    auto high = Window::create(Rect{0, 0, 50, 50});
    high->setLevel(WindowLevel::kAlert);
    high->setBackgroundColor(Color{0, 0, 1, 1});
    high->makeKeyAndVisible();
    // Has the highest level and would cover both other windows in green, but it is never made
    // visible and so must not be drawn.
    auto hidden = Window::create();
    hidden->setLevel(WindowLevel::kAlert + 1);
    hidden->setBackgroundColor(Color{0, 1, 0, 1});
    auto s = renderScreen(at(1));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->width, 156);
    EXPECT_EQ(pixel(*s, 10, 10), (Rgba{0, 0, 255, 255}));
    // Outside the 50 x 50 alert window, so the lower window shows here.
    EXPECT_EQ(pixel(*s, 100, 100), (Rgba{255, 0, 0, 255}));
}

TEST_F(RenderTest, LabelsDrawTextInsideTheirBounds) {
    auto root = View::create({0, 0, 60, 20});
    root->setBackgroundColor(Color::whiteColor());
    auto label = Label::create({0, 0, 60, 20}, "MMMM");
    label->setFont(Font::system(14));
    root->addSubview(label);
    auto s = renderView(*root, at(1));
    ASSERT_TRUE(s.ok());
    int dark = 0, darkOutside = 0;
    // At scale 1 a pixel column equals a point, so the text width can be compared with x directly;
    // 2 more columns allow for soft glyph edges. Counting dark pixels keeps the test independent
    // of exact glyph shapes.
    double textWidth = text::advance("MMMM", label->font());
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x)
            if (pixel(*s, x, y).r < 128) (x < textWidth + 2 ? dark : darkOutside)++;
    EXPECT_GT(dark, 20);
    EXPECT_EQ(darkOutside, 0);
}

// A rasterised layer is drawn once into a bitmap at its own scale and that bitmap composited: at
// the render's scale it looks as drawn directly; at a coarser one, a half-point stripe spreads over
// the bitmap's whole pixel; what overflows the bounds is cut off; opacity and transform still apply.
TEST_F(RenderTest, ARasterisedLayerIsDrawnAtItsScaleAndComposited) {
    // Returns the cell along with the root so that a caller can change it between renders. At
    // render scale 2 the cell covers pixel columns 20 to 39, its half-point stripe is column 20
    // alone, and the overflowing view covers 40 to 59.
    auto scene = [](bool rasterize, double scale) {
        auto root = View::create({0, 0, 40, 10});
        root->setBackgroundColor(Color::black());
        auto cell = View::create({10, 0, 10, 10});
        cell->setBackgroundColor(Color{0, 0, 1, 1});
        auto stripe = View::create({0, 0, 0.5, 10});
        stripe->setBackgroundColor(Color{1, 0, 0, 1});
        cell->addSubview(stripe);
        auto overflow = View::create({10, 0, 10, 10});  // beyond the cell's bounds
        overflow->setBackgroundColor(Color{0, 1, 0, 1});
        cell->addSubview(overflow);
        cell->layer()->setShouldRasterize(rasterize);
        cell->layer()->setRasterizationScale(scale);
        root->addSubview(cell);
        return std::pair{root, cell};
    };

    auto [plainRoot, plainCell] = scene(false, 1);
    auto plain = renderView(*plainRoot, at(2));
    ASSERT_TRUE(plain.ok()) << plain.error().description();
    EXPECT_EQ(pixel(*plain, 20, 10), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*plain, 21, 10), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(pixel(*plain, 50, 10), (Rgba{0, 255, 0, 255}));

    auto [sameRoot, sameCell] = scene(true, 2);
    auto same = renderView(*sameRoot, at(2));
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(pixel(*same, 20, 10), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*same, 21, 10), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(pixel(*same, 30, 10), pixel(*plain, 30, 10));
    EXPECT_EQ(pixel(*same, 50, 10), (Rgba{0, 0, 0, 255}));  // cut off at the bounds

    auto [coarseRoot, coarseCell] = scene(true, 1);
    auto coarse = renderView(*coarseRoot, at(2));
    ASSERT_TRUE(coarse.ok());
    // The stripe filled half of the bitmap's first pixel, which now covers two render pixels.
    for (int x : {20, 21}) {
        // Half coverage gives about 127 each of red and blue. The bound of 60 leaves room for
        // smoothing against the black outside the cell.
        EXPECT_GT(pixel(*coarse, x, 10).r, 60) << x;
        EXPECT_GT(pixel(*coarse, x, 10).b, 60) << x;
    }

    coarseCell->setAlpha(0.5);
    coarseCell->setTransform(AffineTransform::scale(2, 1));  // 5..25 points wide now
    auto faded = renderView(*coarseRoot, at(2));
    ASSERT_TRUE(faded.ok());
    // Column 40 is point 20, inside the widened cell: blue at half opacity over black is about
    // 127.
    EXPECT_NEAR(pixel(*faded, 40, 10).b, 127, 2);
    // The cell now ends at column 50. Without the cut at its bounds the widened green view would
    // start right there and show at 52.
    EXPECT_EQ(pixel(*faded, 52, 10), (Rgba{0, 0, 0, 255}));
}

}  // namespace
}  // namespace kestros::ui
