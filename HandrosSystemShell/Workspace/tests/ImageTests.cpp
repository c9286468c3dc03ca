/*
 * Checks how the shell names, stores, finds, resizes and describes its pictures. The tests of free
 * functions build small surfaces in memory and compare sizes or single pixels, while those on the
 * ImageTest fixture install an application, start the shell and work with files under root(). In
 * the fixture tests installation comes before startShell(), and drain() follows an asynchronous
 * step before its result is read. Timed behaviour is driven by advance(), so the order of the
 * saves and of the advances decides what each check sees.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "HandrosSystemShell/Workspace/HDRSHLGraphics.h"
#include "HandrosSystemShell/Workspace/HDRSHLImageFunctions.h"
#include "HandrosSystemShell/Workspace/HDRSHLSnapshotImageInfo.h"
#include "HandrosSystemShell/Workspace/HDRSHLSurfaceFunctions.h"
#include "WorkspaceTestSupport.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Surface.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestros::plist::Value;

// Orientations outside 1 to 4 give an empty tag. A scale is matched to the nearest whole number
// with halves going down, so 2.5 is still "@2x" and 2.6 is "@3x". Two limits hold besides: exactly
// 1.0 has no suffix although 1.4 gives "@1x", and anything above 3.0 has none, so 3.01 is not
// treated as 3.
TEST(ImageNames, OrientationTagsAndScaleSuffixes) {
    const std::pair<int64_t, const char*> tags[] = {{0, ""}, {1, "-Portrait"}, {2, "-PortraitUpsideDown"},
                                                    {3, "-LandscapeRight"}, {4, "-LandscapeLeft"}, {5, ""}};
    for (auto& [o, t] : tags) EXPECT_EQ(HDRSHLImageTagForOrientation(o), t) << o;
    const std::pair<double, const char*> scales[] = {{1.0, ""}, {1.4, "@1x"}, {2.0, "@2x"}, {2.5, "@2x"}, {2.6, "@3x"}, {3.0, "@3x"},
                                                      {3.01, ""}, {3.1, ""}, {0, ""}};
    for (auto& [s, t] : scales) EXPECT_EQ(HDRSHLScaleSuffixForScale(s), t) << s;
}

TEST(ImageNames, IconSizesAreCachedAndUnknownFormatsAreZero) {
    EXPECT_EQ(HDRSHLIconImageSizeForFormat(14), HDRSHLSize{});
    // Read after the unknown format was asked for, so that request cannot disturb the count.
    int before = HDRSHLIconImageSizeComputations();
    auto a = HDRSHLIconImageSizeForFormat(3);
    auto b = HDRSHLIconImageSizeForFormat(3);
    EXPECT_EQ(a, b);
    EXPECT_GE(a.width, 1);
    // Two calls may add one computation at most. The bound is not an exact number because format 3
    // may already be cached by earlier code in the same process, in which case nothing is added.
    EXPECT_LE(HDRSHLIconImageSizeComputations(), before + 1);
}

class ImageTest : public WorkspaceTest {};

TEST_F(ImageTest, ModificationTimeCountsFrom2001) {
    fs::path f = root() / "stamp";
    std::ofstream(f) << "x";
    // Unix time 978307200 is 2001-01-01 00:00:00 UTC, so a file stamped 978307201 must read as 1.0
    // second. The two entries are the access and the modification time.
    struct timespec times[2] = {{978307201, 0}, {978307201, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    EXPECT_DOUBLE_EQ(*HDRSHLModificationTimeSince2001(f), 1.0);
    // A missing file gives no value rather than 0, which would be a valid time at the very start
    // of 2001.
    EXPECT_FALSE(HDRSHLModificationTimeSince2001(root() / "none"));
}

TEST_F(ImageTest, SuspendingAnAppLeavesItsSnapshotAndAFiveSecondSurface) {
    installApp("com.example.snap");
    startShell(true);
    auto a = app("com.example.snap");
    ASSERT_EQ(activate(a), 0);
    ASSERT_TRUE(workspace->suspendApplication(a));
    // The picture is saved while the application goes to the background, so the path can be asked
    // for only after the queued work has run.
    drain();
    auto png = a->snapshotImagePath();
    ASSERT_TRUE(png) << "the scene's picture is saved when it goes to the background";
    EXPECT_EQ(png->filename(), "LDSuspendSnapshot@2x.png");
    auto picture = kestros::ui::readPNG(*png);
    ASSERT_TRUE(picture.ok());
    auto screen = kestros::ui::Screen::main().bounds();  // the scene fills the screen, at scale 2
    // Screen bounds are in points and the file is in pixels: a width of 198 points, for example,
    // has to be 396 pixels at scale 2.
    EXPECT_EQ(picture->width, static_cast<int>(screen.size.width * 2));
    EXPECT_EQ(picture->height, static_cast<int>(screen.size.height * 2));
    EXPECT_TRUE(HDRSHLSceneManager::sharedInstance()->pendingSnapshots().empty()) << "the action was answered";

    // Starts the 5 seconds at time 0. The different picture saved at 4 s moves the end to 9 s, so
    // the surface is still there at 8 s, when the first period would have run out, and is gone at
    // 9 s.
    a->saveSuspendSnapshotForSceneSnapshot(*picture);
    EXPECT_TRUE(a->cachedSnapshotSurface());
    advance(4s);
    auto other = kestros::ui::Surface::make(2, 2, 0xFF000000u);
    a->saveSuspendSnapshotForSceneSnapshot(other);  // a new picture restarts the 5 s
    advance(4s);
    EXPECT_TRUE(a->cachedSnapshotSurface());
    advance(1s);
    EXPECT_FALSE(a->cachedSnapshotSurface());
    EXPECT_FALSE(a->snapshotImagePath()) << "the suspension picture replaces the stored ones";

    // Here the clock is not restarted: set at 0 s and again at 4 s with the same picture, the
    // surface is gone at 5 s. A restart would have kept it until 9 s.
    a->setCachedSnapshotSurface(other);
    advance(4s);
    a->setCachedSnapshotSurface(other);  // the same picture keeps the running 5 s
    advance(1s);
    EXPECT_FALSE(a->cachedSnapshotSurface());
}

TEST_F(ImageTest, SavedSnapshotKeepsOnlyPlainExtendedDataAndReplacesTheEarlierOne) {
    installApp("com.example.ext");
    startShell(true);
    auto a = app("com.example.ext");
    ASSERT_EQ(activate(a), 0);
    auto scene = a->mainScene();
    ASSERT_TRUE(scene);
    HDRSHLApplication::SnapshotRequest r;
    r.name = "Custom";
    r.frame = {0, 0, 100, 50};
    r.archivedExtendedData = *kestros::plist::archivedData(Value::dictionary({{"k", Value("v")}}));
    // Starts at -1 so that a completion that never ran cannot be mistaken for the answers 0 or 1.
    int64_t code = -1;
    a->saveSnapshotForScene(scene, r, [&](int64_t c) { code = c; });
    drain();
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(a->extendedSnapshotData());
    EXPECT_EQ(a->extendedSnapshotData()->getString("k"), "v");
    r.name = "Second";
    // One byte over the limit is the smallest size that is dropped. The save itself still succeeds
    // with 0, so bad extra data costs the client only that data and not the picture.
    r.archivedExtendedData = kestros::plist::Bytes(HDRSHLApplication::kMaxExtendedSnapshotDataBytes + 1, 0);
    a->saveSnapshotForScene(scene, r, [&](int64_t c) { code = c; });
    drain();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(a->snapshotImagePath()->filename(), "Second@2x.png") << "saving again leaves one snapshot";
    EXPECT_FALSE(a->extendedSnapshotData()) << "oversized client data is dropped";
    // An empty frame is refused with 1. No drain() comes before the check, so this answer has to
    // arrive during the call itself.
    r.frame = {};
    a->saveSnapshotForScene(scene, r, [&](int64_t c) { code = c; });
    EXPECT_EQ(code, 1);
}

TEST_F(ImageTest, LaunchImageIsFoundBySizeOrientationAndScaleAndNeverOutsideTheBundle) {
    installApp("com.example.img", true);
    startShell(true);
    auto a = app("com.example.img");
    fs::path bundle = a->appInfo()->bundlePath;
    // Both files suit the same 198 by 242 request: this one has 396 by 484 pixels at scale 2, the
    // next one 198 by 242 at scale 1.
    ASSERT_TRUE(kestros::ui::writePNG(kestros::ui::Surface::make(396, 484, 0xFF112233u), bundle / "Default@2x.png").ok());
    ASSERT_TRUE(kestros::ui::writePNG(kestros::ui::Surface::make(198, 242, 0xFF112233u), bundle / "Default-198w-242h.png").ok());
    // Lies beside the bundle, not in it, and is the target that the relative name and the symbolic
    // link below try to reach.
    std::ofstream(root() / "secret.png") << "x";
    int orientation = 0;
    double scale = 0;
    auto path = a->defaultPNGPathForSceneID(a->mainSceneID(), 198, 242, 2, 1, &orientation, &scale);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "Default-198w-242h.png") << "the sized name comes first";
    EXPECT_EQ(scale, 1);
    // The same question is asked again with the sized file gone, so the answer has to follow what
    // is on disk now. The reported scale belongs to the file found: 1 without a suffix, 2 for
    // "@2x".
    fs::remove(bundle / "Default-198w-242h.png");
    path = a->defaultPNGPathForSceneID(a->mainSceneID(), 198, 242, 2, 1, &orientation, &scale);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "Default@2x.png");
    EXPECT_EQ(scale, 2);
    EXPECT_TRUE(kestros::ui::readPNG(*path).ok()) << "the launch image decodes";

    // A refused name counts as one without a file: the bundle's own default image is shown.
    a->setObjectForActivationSetting(Value("../../../secret"), kHDRSHLActivationSettingLaunchImageName);
    path = a->defaultPNGPathForSceneID(a->mainSceneID(), 198, 242, 2, 1, &orientation, &scale);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, bundle / "Default@2x.png");
    // Clears the refused name, so that the last check depends on the link alone.
    a->setObjectForActivationSetting(std::nullopt, kHDRSHLActivationSettingLaunchImageName);
    // A user application's launch image that is a symbolic link is not followed.
    fs::remove(bundle / "Default@2x.png");
    // The link takes a name that was accepted as a plain file above, and the sized file is gone
    // too, so there is no other default image to fall back on.
    fs::create_symlink(root() / "secret.png", bundle / "Default@2x.png");
    EXPECT_FALSE(a->defaultPNGPathForSceneID(a->mainSceneID(), 198, 242, 2, 1, &orientation, &scale));
}

}  // namespace

namespace {

struct RatioCase {
    HDRSHLPixelSize image, target, expected;
};

// The shorter target side is kept and the other computed from the image's ratio: 200x100 into
// 50x80 keeps width 50 and gives height 50 * 100 / 200 = 25. On a tie the height is kept, so
// 300x100 into 90x90 becomes 270x90, and a caller must not assume that the result fits inside the
// box.
TEST(Graphics, ResizeKeepingTheRatioDerivesTheOtherSideFromTheShorterTargetSide) {
    const RatioCase cases[] = {
        {{200, 100}, {50, 80}, {50, 25}},     // wide image into a tall box: height = width / 2
        {{100, 200}, {80, 50}, {25, 50}},     // tall image into a wide box: width = height / 2
        {{200, 100}, {100, 50}, {100, 50}},   // same ratio: unchanged
        {{300, 100}, {90, 90}, {270, 90}},    // square box: width follows the height
    };
    for (auto& c : cases) {
        auto got = HDRSHLSizePreservingAspectRatio(c.image, c.target);
        EXPECT_EQ(got, c.expected) << c.image.width << "x" << c.image.height << " into " << c.target.width << "x"
                                   << c.target.height << " gave " << got.width << "x" << got.height;
    }
    auto img = kestros::ui::Surface::make(200, 100, 0xFF0000FFu);
    auto out = hdrshlg_resizeImageToSizePreservingAspectRatio(img, 50, 80, true);
    EXPECT_EQ(out.width, 50);
    EXPECT_EQ(out.height, 25);
    // The square takes the image's shorter side, 100 of 200x100.
    EXPECT_EQ(hdrshlg_squareImage(img).width, 100);
    // The rectangle starts at (150, 50) and runs past the 200x100 image, yet the output keeps its
    // full 10x10 size and even its far corner carries the image's colour.
    auto crop = hdrshlg_cropImageWithRect(img, 150, 50, 100, 100, 10, 10);
    EXPECT_EQ(crop.width, 10);
    EXPECT_EQ(crop.at(9, 9), 0xFF0000FFu);
}

TEST(Graphics, CroppingAnImageWorksInPointsAndFallsBackToItsPixelsWhenTooLargeForASurface) {
    // Left half red, right half green.
    auto halves = [](int w, int h) {
        auto s = kestros::ui::Surface::make(w, h, 0xFFFF0000u);
        for (int y = 0; y < h; ++y)
            for (int x = w / 2; x < w; ++x) s.pixels[size_t(y) * size_t(w) + size_t(x)] = 0xFF00FF00u;
        return s;
    };
    // 40x20 pixels at scale 2 make an image of 20x10 points, the unit of the rectangles below.
    auto image = kestros::ui::Image::fromSurface(halves(40, 20), 2);
    // With nothing to cut, here and on the next line, the input comes back as it is and the output
    // size of 5x5 is ignored.
    EXPECT_EQ(hdrshlg_cropImageWithRect(image, kestros::ui::Rect(0, 0, 0, 5), {5, 5}), image) << "an empty rectangle";
    EXPECT_EQ(hdrshlg_cropImageWithRect(image, kestros::ui::Rect(0, 0, 20, 10), {5, 5}), image) << "the whole image";
    // Points 10 to 20 are pixels 20 to 40, exactly the green half. Were the rectangle read as
    // pixels, it would start at column 10 and the first pixel would be red. The output of 5x5
    // points becomes 10x10 pixels.
    auto right = hdrshlg_cropImageWithRect(image, kestros::ui::Rect(10, 0, 10, 10), {5, 5});
    ASSERT_TRUE(right);
    EXPECT_EQ(right->scale(), 2);
    EXPECT_EQ(right->surface().width, 10);
    EXPECT_EQ(right->surface().height, 10);
    EXPECT_EQ(right->surface().at(0, 0), 0xFF00FF00u);

    // Wider than a surface may be on this screen.
    auto wide = kestros::ui::Image::fromSurface(halves(8200, 2), 1);
    // Guards the premise: if such a width fitted a surface, the checks below would no longer reach
    // the fallback.
    ASSERT_FALSE(HDRSHLImageFitsIOSurfaceLimits(*wide));
    // The green half starts at column 4100, so a cut from 8100 is green throughout. Output and
    // rectangle have the same size, so no resizing is involved yet.
    auto cut = hdrshlg_cropImageWithRect(wide, kestros::ui::Rect(8100, 0, 100, 2), {100, 2});
    ASSERT_TRUE(cut) << "the pixels are cut out instead";
    EXPECT_EQ(cut->surface().width, 100);
    EXPECT_EQ(cut->surface().at(99, 1), 0xFF00FF00u);
    auto fitted = hdrshlg_cropImageWithRect(wide, kestros::ui::Rect(8100, 0, 100, 2), {50, 1});
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->surface().width, 50) << "then resized to the output";
    EXPECT_EQ(fitted->surface().height, 1);
}

}  // namespace

namespace {

// For an unknown orientation such as 9 the snapshot record says "portrait", whereas the default
// image record gives an empty name.
TEST(SnapshotRecords, OrientationNamesDifferBetweenTheTwoRecords) {
    const std::tuple<int64_t, const char*, const char*> names[] = {
        {1, "portrait", "portrait"}, {2, "portrait upside down", "portrait-upside-down"},
        {3, "landscape right", "landscape-right"}, {4, "landscape left", "landscape-left"}, {9, "portrait", ""}};
    for (auto& [o, snapshot, def] : names) {
        EXPECT_STREQ(HDRSHLSnapshotImageInfo::_stringForInterfaceOrientation(o), snapshot);
        EXPECT_STREQ(HDRSHLDefaultImageInfo::_stringForInterfaceOrientation(o), def);
    }
    auto info = HDRSHLSnapshotImageInfo::snapshotImageInfoWithPath("/a.png", "", "", 3, 1, "com.example.a", 198, 242, 2);
    EXPECT_FALSE(info->defaultPNG);
    auto text = info->description();
    // Launch orientation 3 and the other orientation 1 appear as "lo" and "oo". The search starts
    // at the closing bracket, so the text before it is left open.
    EXPECT_NE(text.find("> </a.png>, sceneID: com.example.a, size={198, 242}, scale=2.000000, lo: landscape right; oo: portrait"),
              std::string::npos)
        << text;
    HDRSHLDefaultImageInfo def;
    // Outside 1 to 4, so its name is empty; that is why two spaces follow "launchOrientation =" in
    // the expected text.
    def.launchingInterfaceOrientation = 5;
    def.launchingScale = 2;
    def.launchingWidth = 198;
    def.launchingHeight = 242;
    def.hasSnapshot = true;
    text = def.description();
    // rfind with position 0 can match only at the start. The description is checked in two pieces
    // because the address between them changes from run to run.
    EXPECT_EQ(text.rfind("<HDRSHLDefaultImageInfo 0x", 0), 0u) << text;
    EXPECT_NE(text.find("; launchOrientation =  @ 2x {198, 242}; hasSnapshot = 1; isDownscaled = 0>"), std::string::npos) << text;
    // PNG is lossless, so a decoded pixel must equal the original exactly.
    HDRSHLUIImagePNGSnapshotDataProvider provider(kestros::ui::Surface::make(4, 4, 0xFF00FF00u), {"com.example.a", 2, true});
    auto png = provider.fetchData();
    ASSERT_TRUE(png);
    auto back = kestros::ui::decodePNG(*png);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->at(3, 3), 0xFF00FF00u);
}

}  // namespace
