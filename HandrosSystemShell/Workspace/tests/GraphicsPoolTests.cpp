/*
 * Tests drawing into bitmaps, copying pixels into memory pools and making thumbnails. A pool is
 * created with a slot size and a number of slots; an image or a drawing fits when its aligned rows
 * times its height stay within one slot, and the result is empty otherwise. Pooled results are
 * turned back into surfaces for comparison, exactly for plain copies and within a tolerance for
 * thumbnails, which go through JPEG. Sizes are given in points and multiplied by a scale to get
 * pixels.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include "HandrosSystemShell/Workspace/HDRSHLGraphics.h"
#include "HandrosSystemShell/Workspace/HDRSHLImageMasking.h"

namespace {

using kestros::ui::Image;
using kestros::ui::Surface;

// Left half red, right half blue, opaque.
Surface halves(int w, int h) {
    // With an odd width the right half gets the extra column: for a width of 5, columns 0 and 1
    // are red and 2 to 4 are blue.
    Surface s = Surface::make(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.pixels[size_t(y) * size_t(w) + size_t(x)] = x < w / 2 ? 0xFFFF0000u : 0xFF0000FFu;
    return s;
}

// Channels of a JPEG round trip come back near, not equal.
bool near(uint32_t a, uint32_t b, int tolerance = 24) {
    // Compares the four 8-bit channels one at a time, alpha included. With the default tolerance
    // 0xFF and 0xE7 still match (255 - 231 = 24), and one step further does not.
    for (int c = 0; c < 32; c += 8)
        if (std::abs(int((a >> c) & 0xFF) - int((b >> c) & 0xFF)) > tolerance) return false;
    return true;
}

// 8 x 4 pixels of 4 bytes need 128 bytes. A slot of 127 is refused and one of 128 is just enough.
TEST(GraphicsPool, PoolCopyNeedsASlotLargeEnoughAndKeepsThePixels) {
    auto image = Image::fromSurface(halves(8, 4), 2);
    auto small = HDRSHLMemoryPool::create(8 * 4 * 4 - 1, 2);
    ASSERT_TRUE(small);
    EXPECT_FALSE(hdrshlg_memoryMappedImageWithPool(*image, small)) << "one byte short of the pixel data";
    auto pool = HDRSHLMemoryPool::create(8 * 4 * 4, 2);
    ASSERT_TRUE(pool);
    auto first = hdrshlg_memoryMappedImageWithPool(*image, pool);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 8);
    EXPECT_EQ(first->bytesPerRow, 32u);
    EXPECT_EQ(first->scale, 2);
    EXPECT_EQ(first->surface().pixels, image->surface().pixels);
    // Slots are handed out in turn: the second copy does not overwrite the first.
    auto other = Image::fromSurface(Surface::make(8, 4, 0xFF00FF00u), 1);
    // The pool has two slots and the first image is still held, so this copy has to land in the
    // other one. The pixel comparison further down proves that the first copy is intact.
    auto second = hdrshlg_memoryMappedImageWithPool(*other, pool);
    ASSERT_TRUE(second);
    EXPECT_NE(second->pixels.data(), first->pixels.data());
    EXPECT_EQ(first->surface().pixels, image->surface().pixels);
    EXPECT_FALSE(HDRSHLMemoryPool::create(0, 4));
    // The slot size and the count are large together: 2^40 times 2^20 is 2^60 bytes.
    EXPECT_FALSE(HDRSHLMemoryPool::create(size_t(1) << 40, 1 << 20)) << "no pool beyond the limit";
}

// 1.5 x 1 points at scale 2 are 3 x 2 pixels. Rows are rounded up to 16 bytes in both formats,
// from 3 x 4 = 12 bytes and from 3 x 1 = 3 bytes, so an image takes 32 of a slot's 64 bytes.
TEST(GraphicsPool, PooledContextRowsAreAlignedAndAlphaOnlyKeepsOneBytePerPixel) {
    struct Case {
        int type;
        int bytesPerPixel;
        size_t bytesPerRow;
    } cases[] = {{0, 4, 16}, {kHDRSHLContextTypeAlphaOnly, 1, 16}};
    auto pool = HDRSHLMemoryPool::create(64, 4);
    ASSERT_TRUE(pool);
    for (auto& c : cases) {
        auto drawn = hdrshlg_imageFromContextWithSize(1.5, 1, 2, c.type, pool, [](Surface& s) { s.pixels[1] = 0x80800000u; });
        ASSERT_TRUE(drawn) << c.type;
        EXPECT_EQ(drawn->bytesPerPixel, c.bytesPerPixel);
        EXPECT_EQ(drawn->bytesPerRow, c.bytesPerRow);
        EXPECT_EQ(drawn->pixels.size(), hdrshlg_bytesNeededForSize(1.5, 1, 2, c.type));
        Surface back = drawn->surface();
        EXPECT_EQ(back.width, 3);
        // The alpha-only format keeps the 0x80 of coverage and loses the red, so the pixel reads
        // back as black at half alpha.
        EXPECT_EQ(back.at(1, 0), c.bytesPerPixel == 1 ? 0x80000000u : 0x80800000u) << c.type;
        EXPECT_EQ(back.at(0, 0), 0u);
    }
    // 20 x 20 pixels at 4 bytes need 1600 bytes, far more than 64.
    EXPECT_FALSE(hdrshlg_imageFromContextWithSize(10, 10, 2, 0, pool, nullptr)) << "larger than a slot";
}

// Runs the same drawing along three paths: without a pool, through a caller's encapsulation
// function, and into a pool slot.
TEST(GraphicsPool, ADrawnBitmapIsHandedOutByTheEncapsulationOrAsAnImage) {
    auto fill = [](Surface& s) { std::fill(s.pixels.begin(), s.pixels.end(), 0x80402010u); };
    auto plain = hdrshlg_imageFromContextWithSize(3, 2, 2, 0, nullptr, fill, nullptr);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->scale(), 2);
    EXPECT_EQ(plain->surface().width, 6);
    EXPECT_EQ(plain->surface().at(5, 3), 0x80402010u);

    int calls = 0;
    // An image unrelated to the drawing, so getting this very pointer back shows that the
    // encapsulation's result is passed on unchanged.
    auto marker = kestros::ui::Image::fromSurface(Surface::make(1, 1, 0), 1);
    auto wrapped = hdrshlg_imageFromContextWithSize(3, 2, 2, 2, nullptr, fill, [&](Surface bitmap, int orientation, double scale) {
        ++calls;
        EXPECT_EQ(orientation, 0);
        EXPECT_EQ(scale, 2);
        EXPECT_EQ(bitmap.at(0, 0), 0x80000000u) << "alpha only";
        return marker;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(wrapped, marker) << "the encapsulation's result is the answer";

    // The slot is sized by the same function that the drawing is measured with: 6 pixels take 24
    // bytes, rounded to 32, times 4 rows is 128. The 4 x 4 point drawing below needs 8 x 4 x 8 =
    // 256.
    auto pool = HDRSHLMemoryPool::create(hdrshlg_bytesNeededForSize(3, 2, 2, 0), 2);
    ASSERT_TRUE(pool);
    auto pooled = hdrshlg_imageFromContextWithSize(3, 2, 2, 0, pool, fill, nullptr);
    ASSERT_TRUE(pooled);
    EXPECT_EQ(pooled->surface().at(1, 1), 0x80402010u);
    EXPECT_FALSE(hdrshlg_imageFromContextWithSize(4, 4, 2, 0, pool, fill, nullptr)) << "too large for a slot";
}

TEST(GraphicsPool, PixelSizeAndAnimation) {
    EXPECT_EQ(hdrshlg_pixelSize(nullptr), (HDRSHLPixelSize{0, 0}));
    auto image = Image::fromSurface(Surface::make(6, 4), 2);
    EXPECT_EQ(hdrshlg_pixelSize(image), (HDRSHLPixelSize{6, 4})) << "pixels, not points";
    HDRSHLAnimatedImage still{image, {}, 0};
    EXPECT_FALSE(hdrshlg_isAnimated(still));
    // One frame with a duration is enough to count as animated.
    HDRSHLAnimatedImage moving{image, {image}, 0.5};
    EXPECT_TRUE(hdrshlg_isAnimated(moving));
}

// The limit is the longer side of the given size times the screen scale, applied to the longer
// side of the picture. For 200 x 100 in 5 x 20 it is 20 x 2 = 40, so the picture shrinks by five
// to 40 x 20, even though that is wider than the 5 points asked for.
TEST(GraphicsPool, ThumbnailFitsTheLongerSideInScreenPixelsAndKeepsTheRatio) {
    // The main screen's scale is 2: 20 x 10 points are at most 40 pixels on the longer side.
    struct Case {
        int w, h;
        double tw, th;
        int ew, eh;
    } cases[] = {
        {200, 100, 20, 10, 40, 20},  // wider
        {100, 200, 10, 20, 20, 40},  // taller
        {200, 100, 5, 20, 40, 20},   // the longer side of the size counts, whichever it is
        {30, 12, 50, 50, 30, 12},    // never enlarged
    };
    for (auto& c : cases) {
        auto thumb = hdrshlg_thumbnailFitToSize(*Image::fromSurface(halves(c.w, c.h), 1), c.tw, c.th);
        ASSERT_TRUE(thumb) << c.w << "x" << c.h;
        EXPECT_EQ(thumb->surface().width, c.ew) << c.w << "x" << c.h << " in " << c.tw << "x" << c.th;
        EXPECT_EQ(thumb->surface().height, c.eh) << c.w << "x" << c.h << " in " << c.tw << "x" << c.th;
        EXPECT_EQ(thumb->scale(), 2);
        const Surface& s = thumb->surface();
        // Samples close to the outer edges at half height, away from the middle, where scaling and
        // JPEG blend red and blue.
        EXPECT_TRUE(near(s.at(1, s.height / 2), 0xFFFF0000u)) << std::hex << s.at(1, s.height / 2);
        EXPECT_TRUE(near(s.at(s.width - 2, s.height / 2), 0xFF0000FFu)) << std::hex << s.at(s.width - 2, s.height / 2);
    }
    EXPECT_FALSE(hdrshlg_thumbnailFitToSize(*Image::fromSurface(Surface::make(0, 0), 1), 10, 10));
    EXPECT_FALSE(hdrshlg_thumbnailFitToSize(*Image::fromSurface(halves(4, 4), 1), 0, 0));
}

// Covers what the JPEG step cannot carry or encode: alpha is lost, and a surface that is empty or
// has fewer pixels than its size promises gives no thumbnail.
TEST(GraphicsPool, ThumbnailByJPEGDropsAlphaAndRefusesWhatItCannotEncode) {
    Surface clear = Surface::make(16, 16, 0);
    auto viaJPEG = HDRSHLThumbnailByJPEG(clear, 8);
    ASSERT_TRUE(viaJPEG);
    EXPECT_EQ(viaJPEG->width, 8);
    EXPECT_TRUE(near(viaJPEG->at(3, 3), 0xFF000000u)) << "a JPEG has no alpha: clear becomes opaque black";
    EXPECT_FALSE(HDRSHLThumbnailByJPEG(Surface{}, 8));
    EXPECT_FALSE(HDRSHLThumbnailByJPEG(Surface{4, 4, {}}, 8)) << "pixels missing";
    // A large reduction decodes at an eighth first and still lands on the exact size.
    auto big = HDRSHLThumbnailByJPEG(halves(800, 400), 50);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width, 50);
    EXPECT_EQ(big->height, 25);
}

}  // namespace
