/*
 * Calls the shell's surface, image, path, bundle and collection helpers directly and compares the
 * pixels, sizes, files and pointers that come back. The picture tests start from a source whose
 * pixel values tell their own position, so one compared pixel is enough to prove a turn, a crop or
 * a zoom. Tests that need windows or files run on a device fixture and build what they need below
 * its root(). The resource test also changes process-wide state, an environment variable and a log
 * sink, and undoes both before it reads what was logged.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Whirlex/Launch/WLXUtilities.h"

#include <filesystem>
#include <fstream>

#include "HandrosSystemShell/Workspace/HDRSHLCopyingCacheSet.h"
#include "HandrosSystemShell/Workspace/HDRSHLImageFunctions.h"
#include "HandrosSystemShell/Workspace/HDRSHLSurfaceFunctions.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/log/Sink.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Window.h"

namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;
using kestros::ui::Rect;
using kestros::ui::Surface;

// Each pixel holds its own coordinates, so a turned or cut picture shows where each came from.
Surface numbered(int w, int h) {
    // The pixel at (x, y) is 0x80000000 with x from bit 8 up and y in the low byte, so (3, 1) is
    // 0x80000301. Heights above 256 would let y spill into x and make values ambiguous. The half
    // alpha leaves room to see whether a picture was made opaque.
    Surface s = Surface::make(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.pixels[size_t(y) * size_t(w) + size_t(x)] = 0x80000000u | uint32_t(x << 8) | uint32_t(y);
    return s;
}

TEST(SurfaceFunctions, SurfacesTurnWithTheScreenAndZoom) {
    Surface s = numbered(100, 200);
    // Both trailing zeros stand for defaults: the pixels come back unzoomed and the scale is 2.
    auto same = HDRSHLImageFromIOSurface(s, 0, false, 0, 0);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->surface().pixels, s.pixels) << "zoom 1 on an unturned screen keeps the pixels";
    EXPECT_EQ(same->scale(), 2) << "scale 0 is the screen's";
    // The source is not square, so a missing turn shows in the size: 100 by 200 turns into 200 by
    // 100, then doubles to 400 by 200.
    auto turned = HDRSHLImageFromIOSurface(s, M_PI / 2, false, 2, 2);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->surface().width, 400);
    EXPECT_EQ(turned->surface().height, 200);
    // A quarter turn: the top-left of the turned picture is the source's bottom-left.
    EXPECT_EQ(turned->surface().at(0, 0), s.at(0, 199));
    // Half a turn brings the last pixel (3, 1), 0x80000301, to the origin, and the opaque flag
    // lifts its alpha to give 0xFF000301.
    auto half = HDRSHLImageFromIOSurface(numbered(4, 2), M_PI, true, 1, 1);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->surface().at(0, 0), numbered(4, 2).at(3, 1) | 0xFF000000u) << "half a turn, made opaque";
    EXPECT_FALSE(HDRSHLImageFromIOSurface(s, 0.3, false, 2, 1)) << "no turn but by quarters";
    EXPECT_FALSE(WLXImageFromIOSurface(s, false, 2));
    ASSERT_TRUE(WLXImageFromIOSurface(s, false, 1));
}

TEST(SurfaceFunctions, CroppedSurfacesAndDrawing) {
    Surface s = numbered(8, 8);
    // Rectangle and output are both 4 by 2, so nothing is scaled and output (3, 1) is source (2 +
    // 3, 3 + 1).
    auto cut = HDRSHLCreateCroppedIOSurface(s, Rect(2, 3, 4, 2), 4, 2);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->at(0, 0), s.at(2, 3));
    EXPECT_EQ(cut->at(3, 1), s.at(5, 4));
    // Doubling 4 by 4 to 8 by 8 makes two output pixels per source pixel on each axis, so output 7
    // comes from source 7 / 2 = 3.
    auto scaled = HDRSHLCreateCroppedIOSurface(s, Rect(0, 0, 4, 4), 8, 8);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->at(7, 7), s.at(3, 3));
    EXPECT_FALSE(HDRSHLCreateCroppedIOSurface(s, Rect(2, 2, 0, 3), 4, 4)) << "empty rectangle";
    EXPECT_FALSE(HDRSHLCreateCroppedIOSurface(s, Rect(20, 20, 3, 3), 4, 4)) << "outside the surface";
    EXPECT_FALSE(HDRSHLCreateCroppedIOSurface(Surface{}, Rect(0, 0, 1, 1), 4, 4));

    // The block's rectangle is in pixels: 1.5 points at scale 2 are 3 pixels, so it writes index
    // 2. Were it in points, 1.5 - 1 would truncate to index 0 and the pixel expected at (2, 0)
    // would stay unset.
    auto drawn = HDRSHLImageWithDrawingBlock([](Surface& b, const Rect& r) { b.pixels[size_t(r.width() - 1)] = 0xFFFFFFFFu; },
                                             1.5, 1, 0);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->scale(), 2) << "scale 0 is the screen's";
    EXPECT_EQ(drawn->surface().width, 3);
    EXPECT_EQ(drawn->surface().at(2, 0), 0xFFFFFFFFu);
    // The bitmap is a mere 4 pixels wide, but 4 / 0.0001 gives 40000 points, so the limit check
    // must take the scale into account and not just the stored pixels.
    auto big = kestros::ui::Image::fromSurface(Surface::make(4, 4), 0.0001);  // 40000 points wide
    EXPECT_FALSE(HDRSHLImageFitsIOSurfaceLimits(*big));
    EXPECT_FALSE(HDRSHLCopyIOSurfaceForImage(*big));
    EXPECT_TRUE(HDRSHLCopyIOSurfaceForImage(*drawn));
    EXPECT_FALSE(HDRSHLCreateIOSurfaceWithDrawing(nullptr, 5000, 1, 2));
}

TEST(SurfaceFunctions, SizeTags) {
    // The tag prints six decimals, while the suffix below drops the fraction: 170.4 becomes 170.
    EXPECT_EQ(HDRSHLSizeTagForOrientation(136, 170), "{136.000000,170.000000}");
    EXPECT_EQ(HDRSHLStringByAppendingSizeSuffix("Default", 136, 170.4), "Default-136w-170h");
}

// Adds nothing to the device fixture; it gives the tests that need a device root or windows their
// own suite name.
class ShellFilesTest : public kestros::testing::DeviceTest {};

TEST_F(ShellFilesTest, ScreenSnapshotBelowAWindowLeavesItOutAndKeepsItsLevel) {
    auto lower = kestros::ui::Window::create(Rect(0, 0, 10, 10));
    lower->setBackgroundColor(kestros::ui::Color::rgb(1, 0, 0));
    lower->makeKeyAndVisible();
    // Starts at 5 points, which is pixel 10 at scale 2. Pixel 2 therefore still shows the red
    // window beneath, and pixel 15 shows this green one.
    auto same = kestros::ui::Window::create(Rect(5, 0, 5, 10));
    same->setBackgroundColor(kestros::ui::Color::rgb(0, 1, 0));
    same->makeKeyAndVisible();
    // Blue and as large as the lower window, so it would hide both sampled pixels if the snapshot
    // included it.
    auto given = kestros::ui::Window::create(Rect(0, 0, 10, 10));
    given->setBackgroundColor(kestros::ui::Color::rgb(0, 0, 1));
    given->makeKeyAndVisible();
    auto above = kestros::ui::Window::create(Rect(0, 0, 10, 10));
    // The raised level puts this white window over the given one; it too must be absent from the
    // picture.
    above->setLevel(10);
    above->setBackgroundColor(kestros::ui::Color::white(1));
    above->makeKeyAndVisible();
    auto shot = HDRSHLCreateMainScreenSnapshotBelowWindow(given);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, 20);
    EXPECT_EQ(shot->at(2, 2), 0xFFFF0000u) << "the lower window";
    EXPECT_EQ(shot->at(15, 2), 0xFF00FF00u) << "a window of the same level";
    ASSERT_TRUE(HDRSHLCreateMainScreenSnapshot());
}

TEST_F(ShellFilesTest, PathFunctions) {
    fs::path f = root() / "stamp";
    std::ofstream(f) << "x";
    // The two entries are the access and the modification time. The expected 1.0 means that dates
    // count from 978307200 Unix seconds, the start of 2001 in UTC.
    struct timespec times[2] = {{978307201, 0}, {978307201, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    EXPECT_DOUBLE_EQ(HDRSHLModificationDateForPath(f), 1.0);
    // A missing file answers 0, the same as a file stamped exactly at that starting point.
    EXPECT_EQ(HDRSHLModificationDateForPath(root() / "none"), 0);
    fs::create_directory(root() / "dir");
    fs::create_directory_symlink(root() / "dir", root() / "link");
    // The link itself is examined, not its target: it leads to a real directory and still counts
    // as a link.
    EXPECT_TRUE(HDRSHLIsSymbolicLinkAtPath(root() / "link"));
    EXPECT_FALSE(HDRSHLIsSymbolicLinkAtPath(root() / "dir"));
    EXPECT_FALSE(HDRSHLIsSymbolicLinkAtPath(root() / "none"));
    HDRSHLEnsureDirectoryExistsAtPath(root() / "a/b/c");
    EXPECT_TRUE(fs::is_directory(root() / "a/b/c")) << "missing parents are made";
    // Repeating the call on an existing directory must leave it in place.
    HDRSHLEnsureDirectoryExistsAtPath(root() / "a/b/c");
    EXPECT_TRUE(fs::is_directory(root() / "a/b/c"));
    EXPECT_EQ(HDRSHLCachedNSHomeDirectory(), kestros::root::path("/var/mobile"));
    // Without a sandbox the path falls back to the mobile home below the device root; a given
    // sandbox is used as it stands, with no root put before it.
    EXPECT_EQ(HDRSHLBaseCachesPathForSandbox({}), kestros::root::path("/var/mobile/Library/Caches"));
    EXPECT_EQ(HDRSHLBaseCachesPathForSandbox("/box"), fs::path("/box/Library/Caches"));
}

// Every log line while it is installed.
struct RecordingSink : kestros::log::Sink {
    // Guards lines, since a record may be written from another thread; the test takes it too
    // before reading.
    std::mutex m;
    std::vector<std::string> lines;
    void write(const kestros::log::Record& r) override {
        std::lock_guard l(m);
        lines.emplace_back(r.message);
    }
};

TEST_F(ShellFilesTest, ResourceImagesComeFromTheShellBundleAtTheScreensScaleOrAreLogged) {
    fs::path bundle = root() / "Applications/Whirlex.app";
    fs::create_directories(bundle);
    std::ofstream(bundle / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.quillon.Whirlex</string></dict></plist>)";
    auto png = kestros::ui::encodePNG(Surface::make(6, 4, 0xFF102030u));
    ASSERT_TRUE(png.ok());
    {
        // The inner scope closes the stream, so the whole picture is on disk before it is loaded.
        std::ofstream out(bundle / "Dot@2x.png", std::ios::binary);
        out.write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }
    std::ofstream(bundle / "Plain.png") << "x";
    std::ofstream(bundle / "Broken@2x.png") << "not a picture";
    // The process's bundle is looked up once per test (the fixture forgets it afterwards).
    ::setenv("KESTROS_BUNDLE_PATH", bundle.c_str(), 1);
    auto sink = std::make_shared<RecordingSink>();
    kestros::log::addSink(sink);

    auto image = HDRSHLCreateResourceImageWithoutCaching("Dot");
    ASSERT_TRUE(image) << "the @2x file of a scale-2 screen";
    EXPECT_EQ(image->scale(), 2);
    EXPECT_EQ(image->surface().at(5, 3), 0xFF102030u);
    // Plain.png exists, but the lookup asks for Plain@2x and does not fall back to the unscaled
    // file.
    EXPECT_FALSE(HDRSHLCreateResourceImageWithoutCaching("Plain")) << "only the scaled name is looked for";
    EXPECT_FALSE(HDRSHLCreateResourceImageWithoutCaching("Broken")) << "a file that does not decode";
    EXPECT_FALSE(HDRSHLCreateResourceImageWithoutCaching("../Whirlex.app/Dot")) << "never outside the bundle";

    kestros::log::removeSink(sink);
    ::unsetenv("KESTROS_BUNDLE_PATH");
    std::lock_guard l(sink->m);
    // Counting instead of merely finding shows that one failed lookup logs one line.
    int errors = 0;
    for (auto& line : sink->lines)
        if (line.find("ERROR: Could not open image \"Plain@2x\" in the Leapdeck bundle.") != std::string::npos) ++errors;
    EXPECT_EQ(errors, 1);
}

TEST(SurfaceFunctions, RenderImageHandsOutItsImageAsLayerContent) {
    auto image = kestros::ui::Image::fromSurface(Surface::make(2, 2, 0xFF000000u), 2);
    auto holder = std::make_unique<HDRSHLRenderImage>(image);
    auto value = holder->CA_copyRenderValue();
    EXPECT_EQ(value, image);
    // With the holder gone, the local image and value are the two remaining owners.
    holder.reset();
    EXPECT_EQ(image.use_count(), 2) << "the holder's reference went with it; the handed-out one stays";
}

TEST(ShellCollections, CopyingCacheSetRebuildsItsCopyOnlyAfterAChange) {
    HDRSHLCopyingCacheSet<std::string> set;
    // An empty set hands out a null pointer, not a pointer to an empty copy, so callers must test
    // before they dereference.
    EXPECT_FALSE(set.immutableSet());
    set.addObject("a");
    auto first = set.immutableSet();
    ASSERT_TRUE(first);
    set.addObject("a");
    // Pointers are compared here, not contents: the same pointer proves that no new copy was
    // built.
    EXPECT_EQ(set.immutableSet(), first) << "adding a member again keeps the copy";
    set.addObject("b");
    auto second = set.immutableSet();
    EXPECT_NE(second, first);
    EXPECT_EQ(*second, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(*first, (std::set<std::string>{"a"})) << "a copy handed out does not change";
    // Removing a member that was not there is no change either, so the cached copy survives.
    set.removeObject("z");
    EXPECT_EQ(set.immutableSet(), second);
    set.removeObject("a");
    set.removeObject("b");
    EXPECT_FALSE(set.immutableSet()) << "empty again";
    EXPECT_NE(set.description().find("> -> {}"), std::string::npos) << set.description();

    Value base = Value::dictionary({{"k", Value(1)}, {"j", Value(2)}});
    EXPECT_EQ(HDRSHLDictionaryByAddingEntriesFromDictionary(base, Value::dictionary({})), base);
    auto combined = HDRSHLDictionaryByAddingEntriesFromDictionary(base, Value::dictionary({{"k", Value(3)}, {"n", Value(4)}}));
    EXPECT_EQ(combined.getInt("k"), 3) << "the argument's value wins";
    EXPECT_EQ(combined.getInt("j"), 2);
    EXPECT_EQ(combined.getInt("n"), 4);
    // Equality covers entry order as well, so both functions must place the new key "n" alike.
    EXPECT_EQ(combined, whirlex::WLXDictionaryByAddingEntries(base, Value::dictionary({{"k", Value(3)}, {"n", Value(4)}})))
        << "one combination under both names, entry order included";
}

}  // namespace
