/*
 * Checks the image helpers: looking up bundle images by name and scale with a cache, making,
 * turning and scaling images, and loading them from bytes or a URL. The fixture builds a small app
 * bundle on disk for each test, so a test can write, replace or delete a resource and see from the
 * next lookup whether the cache or the file answered. Tests of pixel movement use an image in
 * which no two pixels are equal, so a pixel in the wrong place cannot go unnoticed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PeltoMaps/Foundation/MapsNotifications.h"
#include "PeltoMaps/Toolkit/VitraneImageExtras.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Surface.h"

namespace peltomaps {
namespace {

namespace fs = std::filesystem;
using namespace VitraneExtras;
using kestros::ui::Image;
using kestros::ui::ImagePtr;
using kestros::ui::Size;
using kestros::ui::Surface;

// A bundle of the test's own in the device root, as the app's main bundle.
class ImageExtrasTest : public kestros::testing::DeviceTest {
protected:
    // The directory and its Info.plist exist before the environment variable points the app at
    // them.
    void SetUp() override {
        DeviceTest::SetUp();
        bundle = root() / "Applications" / "Kartta.app";
        fs::create_directories(bundle);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement.
        std::ofstream(bundle / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.example.kartta</string></dict></plist>\n";
        setEnvironment("KESTROS_BUNDLE_PATH", bundle.string());
    }

    // A PNG of w x h pixels of one colour.
    void writePNG(const std::string& file, int w, int h, uint32_t pixel = 0xFF2040E0) {
        // A failed ASSERT leaves just this helper; the calling test is marked as failed but
        // carries on.
        ASSERT_TRUE(kestros::ui::writePNG(Surface::make(w, h, pixel), bundle / file));
    }
    void writeBytes(const std::string& file, const std::string& bytes) {
        // Binary mode writes line endings exactly as given. The parameter is a std::string, so a
        // literal passed here would be cut at an embedded zero byte.
        std::ofstream(bundle / file, std::ios::binary) << bytes;
    }

    // Set in SetUp; the write helpers and the tests build their paths from it.
    fs::path bundle;
};

// A 4 x 2 image whose pixels are all different: pixel (x, y) is 0xFF000000 | (y << 8) | x.
ImagePtr numbered(double scale = 1) {
    Surface s = Surface::make(4, 2);
    // Rows are stored one after another, four pixels each: pixel (3, 1) is at index 7 and holds
    // 0xFF000103.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) s.pixels[size_t(y) * 4 + size_t(x)] = 0xFF000000u | uint32_t(y << 8) | uint32_t(x);
    return Image::fromSurface(std::move(s), scale);
}
// The value numbered() gives pixel (x, y), for stating which source pixel an output pixel should
// hold.
uint32_t source(int x, int y) { return 0xFF000000u | uint32_t(y << 8) | uint32_t(x); }

// Scales are cut to whole numbers, so 2.9 gives the suffix @2, and anything that comes out at 1 or
// less, or is NaN, gives no suffix. An extension in the name is kept and png is the default; the
// name splits at its last dot, so a.b.png has the base a.b.
TEST(ImageResourceNames, NameAndScaleGiveTheResource) {
    struct Case {
        const char* name;
        float scale;
        const char* base;
        const char* extension;
    } cases[] = {
        {"arrow", 2.0f, "arrow@2", "png"},  {"arrow", 2.9f, "arrow@2", "png"}, {"pin.jpg", 3.0f, "pin@3", "jpg"},
        {"pin", 1.0f, "pin", "png"},        {"pin", 0.5f, "pin", "png"},       {"pin", -3.0f, "pin", "png"},
        {"a.b.png", 2.0f, "a.b@2", "png"},  {"pin", NAN, "pin", "png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.scale));
        const auto r = _maps_resourceNameForImageNamed(c.name, integralScale(c.scale));
        EXPECT_EQ(r.baseName, c.base);
        EXPECT_EQ(r.extension, c.extension);
    }
    // 0.5 becomes 0, not 1. Both lead to the same file name, but they stay different numbers,
    // which matters to the cache.
    EXPECT_EQ(integralScale(0.5f), 0);
    EXPECT_EQ(integralScale(2.9f), 2);
}

TEST_F(ImageExtrasTest, NamedImagesAreCachedByIntegralScale) {
    writePNG("arrow.png", 3, 2);
    writePNG("arrow@2.png", 6, 4);
    auto atTwo = _maps_imageNamed("arrow", 2.0f);
    ASSERT_TRUE(atTwo);
    EXPECT_EQ(atTwo->size(), (Size{6, 4})) << "decoded at scale 1: points are pixels";
    EXPECT_EQ(atTwo->scale(), 1.0);
    // The same pointer, not merely an equal image: 2.5 is cut to 2 and finds the entry made above.
    EXPECT_EQ(_maps_imageNamed("arrow", 2.5f), atTwo);

    auto atOne = _maps_imageNamed("arrow", 1.0f);
    ASSERT_TRUE(atOne);
    EXPECT_EQ(atOne->size(), (Size{3, 2}));
    auto atHalf = _maps_imageNamed("arrow", 0.5f);
    ASSERT_TRUE(atHalf);
    EXPECT_EQ(atHalf->size(), (Size{3, 2}));
    EXPECT_NE(atHalf, atOne) << "integral scale 0 is a key of its own";

    // Cached: the files are not read again.
    fs::remove(bundle / "arrow@2.png");
    EXPECT_EQ(_maps_imageNamed("arrow", 2.0f), atTwo);
}

// The same name and scale go through three stages: no file, a file that will not decode, and a
// good file. Had either failure been remembered, the last lookup would still give null.
TEST_F(ImageExtrasTest, MissingOrUndecodableResourceIsNotCached) {
    EXPECT_EQ(_maps_imageNamed("pin", 3.0f), nullptr);
    // Starts with the PNG signature, so the file looks like a PNG and fails later, in decoding.
    writeBytes("pin@3.png", "\x89PNG\r\n\x1a\nnot really");
    EXPECT_EQ(_maps_imageNamed("pin", 3.0f), nullptr);
    writePNG("pin@3.png", 9, 9);
    auto pin = _maps_imageNamed("pin", 3.0f);
    ASSERT_TRUE(pin) << "each call tries the file again";
    EXPECT_EQ(pin->size(), (Size{9, 9}));
    // The URL lookup cuts the scale in the same way, 3.5 to 3, and gives nullopt when there is no
    // file for the name and scale.
    EXPECT_EQ(_maps_URLForImageNamedScale("pin", 3.5f), bundle / "pin@3.png");
    EXPECT_EQ(_maps_URLForImageNamed("pin", 4), std::nullopt);
}

TEST_F(ImageExtrasTest, MemoryWarningEmptiesTheCache) {
    writePNG("arrow.png", 3, 2);
    auto first = _maps_imageNamed("arrow", 1.0f);
    ASSERT_TRUE(first);
    // The new file has a different size, so the size of a later result tells whether it came from
    // the cache or from disk.
    writePNG("arrow.png", 5, 5);
    EXPECT_EQ(_maps_imageNamed("arrow", 1.0f), first);
    // There is no drain before the next lookup, so the cache has to be emptied while the
    // notification is being posted.
    kestros::notify::NotificationCenter::defaultCenter().post(kMapsDidReceiveMemoryWarningNotification);
    auto again = _maps_imageNamed("arrow", 1.0f);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), (Size{5, 5})) << "read from the file again";
}

TEST_F(ImageExtrasTest, MainScreenLookupsBypassTheCache) {
    writePNG("arrow.png", 3, 2);
    writePNG("arrow@2.png", 6, 4);
    EXPECT_TRUE(_maps_imageNamedForScreen("arrow", nullptr));
    EXPECT_TRUE(_maps_imageNamedForScreen("arrow", &kestros::ui::Screen::main()));
    // A screen object other than the main one. The check below expects its lookup to share the
    // cache entry for scale 2.
    kestros::ui::Screen other;
    auto onOther = _maps_imageNamedForScreen("arrow", &other);
    ASSERT_TRUE(onOther);
    EXPECT_EQ(onOther, _maps_imageNamed("arrow", 2.0f)) << "another screen goes through the cache";
    // Nothing the main-screen lookups loaded is in the cache at scale 1.
    fs::remove(bundle / "arrow.png");
    EXPECT_EQ(_maps_imageNamed("arrow", 1.0f), nullptr);
}

TEST_F(ImageExtrasTest, ColourImageIsOnePointAtScaleOne) {
    auto image = _maps_imageWithColor(kestros::ui::Color::rgb(1, 0, 0));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (Size{1, 1}));
    EXPECT_EQ(image->scale(), 1.0);
    // Pixels hold alpha in the top byte, then red, green and blue, so opaque red is 0xFFFF0000.
    EXPECT_EQ(image->surface().at(0, 0), 0xFFFF0000u);
}

// Each case gives the mapping backwards, from an output pixel to its source. For orientation 3,
// output (0, 0) holds source (0, 1): the bottom left corner moves to the top left, a clockwise
// quarter turn. Orientations 2, 3, 6 and 7 swap width and height. The values 8 and -1 give an
// upright copy, whereas 0 gives back the image itself.
TEST_F(ImageExtrasTest, OrientationsMoveEveryPixel) {
    // For each orientation: the canvas size and, for each output pixel, the source pixel it holds.
    struct Case {
        int orientation;
        int width, height;
        // source position of output pixel (ox, oy), for w = 4, h = 2 source pixels
        std::pair<int, int> (*from)(int ox, int oy);
    } cases[] = {
        {1, 4, 2, [](int ox, int oy) { return std::pair{3 - ox, 1 - oy}; }},
        {2, 2, 4, [](int ox, int oy) { return std::pair{3 - oy, ox}; }},
        {3, 2, 4, [](int ox, int oy) { return std::pair{oy, 1 - ox}; }},
        {4, 4, 2, [](int ox, int oy) { return std::pair{3 - ox, oy}; }},
        {5, 4, 2, [](int ox, int oy) { return std::pair{ox, 1 - oy}; }},
        {6, 2, 4, [](int ox, int oy) { return std::pair{3 - oy, 1 - ox}; }},
        {7, 2, 4, [](int ox, int oy) { return std::pair{oy, ox}; }},
        {8, 4, 2, [](int ox, int oy) { return std::pair{ox, oy}; }},
        {-1, 4, 2, [](int ox, int oy) { return std::pair{ox, oy}; }},
    };
    // Scale 2 rather than 1, so that a result which lost the source's scale and fell back to 1
    // would be caught.
    auto image = numbered(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        auto out = _maps_imageInOrientation(image, c.orientation);
        ASSERT_TRUE(out);
        // Holds for the upright copies too: a new image object, even though the pixels are the
        // same.
        EXPECT_NE(out, image);
        EXPECT_EQ(out->scale(), 2.0);
        ASSERT_EQ(out->surface().width, c.width);
        ASSERT_EQ(out->surface().height, c.height);
        for (int oy = 0; oy < c.height; ++oy)
            for (int ox = 0; ox < c.width; ++ox) {
                const auto [sx, sy] = c.from(ox, oy);
                EXPECT_EQ(out->surface().at(ox, oy), source(sx, sy)) << ox << "," << oy;
            }
    }
    EXPECT_EQ(_maps_imageInOrientation(image, 0), image) << "up is the very same image";
}

TEST_F(ImageExtrasTest, QuarterTurnOfAWideImage) {
    // One colour throughout, so this test is about the size alone: 40 x 20 must become 20 x 40.
    auto wide = Image::fromSurface(Surface::make(40, 20, 0xFF00FF00), 1);
    auto turned = _maps_imageInOrientation(wide, 3);
    EXPECT_EQ(turned->size(), (Size{20, 40}));
}

TEST_F(ImageExtrasTest, FlippedImageMirrorsLeftToRight) {
    auto flipped = _maps_horizontallyFlippedImage(numbered());
    ASSERT_TRUE(flipped);
    // Column x must hold source column 3 - x in the same row, so 0 and 3 change places, as do 1
    // and 2.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(flipped->surface().at(x, y), source(3 - x, y));
}

TEST_F(ImageExtrasTest, ScaledImage) {
    // 8 x 8 pixels at scale 2, which is 4 x 4 points; the sizes asked for below are in points.
    auto image = Image::fromSurface(Surface::make(8, 8, 0xFF808080), 2);
    // The last is a canvas larger than the toolkit draws.
    for (Size bad : {Size{0, 10}, Size{-1, 10}, Size{10, 0}, Size{NAN, 10}, Size{5000, 10}}) {
        SCOPED_TRACE(kestros::ui::toString(bad));
        EXPECT_EQ(_maps_imageScaledToSize(image, bad), nullptr);
    }
    // 5 x 3 points at a screen scale of 2 make a canvas of 10 x 6 pixels. The source is square, so
    // the picture is stretched to the size asked for and its proportions are not kept.
    auto scaled = _maps_imageScaledToSize(image, {5, 3});
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->scale(), 2.0) << "the source's scale";
    EXPECT_EQ(scaled->surface().width, 10) << "drawn at the main screen's scale";
    EXPECT_EQ(scaled->surface().height, 6);
    EXPECT_EQ(scaled->surface().at(5, 3), 0xFF808080u);
}

TEST_F(ImageExtrasTest, LoadingAnUnreachableUrlAnswersOnceOnMainWithTheError) {
    struct Case {
        const char* url;
        // Null where the test does not fix the domain: the connection error may come from another
        // layer than the image loader.
        const char* domain;
    } cases[] = {
        {"http://127.0.0.1:1/pin.png", nullptr},
        {"file:///etc/hostname", kImageLoadingErrorDomain},
        {"ftp://127.0.0.1/pin.png", kImageLoadingErrorDomain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        int calls = 0;
        bool onMain = false;
        // Starts as a real image, so finding null afterwards proves that the callback delivered
        // it.
        ImagePtr image = numbered();
        std::optional<kestros::Error> error;
        AsynchronousImageLoading::loadImageWithURL(c.url, [&](ImagePtr i, std::optional<kestros::Error> e) {
            ++calls;
            onMain = kestros::dispatch::Queue::current() == kestros::dispatch::Queue::main();
            image = std::move(i);
            error = std::move(e);
        });
        EXPECT_EQ(calls, 0) << "never from inside the call";
        // Runs the queued callback while the locals it captures by reference are still alive; it
        // must not be left for after this iteration.
        drain();
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(onMain);
        EXPECT_EQ(image, nullptr);
        ASSERT_TRUE(error);
        if (c.domain) {
            EXPECT_EQ(error->domain(), c.domain);
        }
    }
}

TEST_F(ImageExtrasTest, LoadedDataCorpusDecodesOrFailsCleanly) {
    size_t seeds = 0;
    size_t decoded = 0;
    for (const auto& entry : fs::directory_iterator(PELTOMAPS_TOOLKIT_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first argument keep this from being parsed as a
        // function declaration.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ++seeds;
        auto image = AsynchronousImageLoading::imageFromLoadedData(bytes);
        // Seeds may fail to decode, but a failure has to carry an error with a named domain.
        if (image) ++decoded;
        else EXPECT_FALSE(image.error().domain().empty()) << entry.path();
    }
    // An empty directory would skip the loop and pass without checking anything.
    EXPECT_GT(seeds, 0u);
    EXPECT_GT(decoded, 0u) << "the corpus holds good images too";
}

}  // namespace
}  // namespace peltomaps
