/*
 * Tests two ways an application gets a picture of itself: launch images found in its bundle, and
 * snapshots taken of its scenes. The launch image tests write real PNG files into an installed
 * application's bundle, set the sources a name can come from (info dictionary, stored default,
 * activation settings) and check which file, scale and orientation come out. The snapshot tests
 * activate an application, change its scene and follow a snapshot into a manifest entry, into PNG
 * data and through saving and deleting. Both rely on the workspace fixture's shell, so an
 * application has to be installed before it is looked up, and queued work has to be drained before
 * its effect is checked. Static helpers are tested without a shell.
 */
#include <gtest/gtest.h>

#include "kestros/ui/Screen.h"

#include <filesystem>
#include <fstream>

#include "HandrosSystemShell/Workspace/HDRSHLSettings.h"
#include "HandrosSystemShell/Workspace/HDRSHLSceneSnapshot.h"
#include "HandrosSystemShell/Workspace/HDRSHLSnapshotImageInfo.h"
#include "kestros/time/Clock.h"
#include "WorkspaceTestSupport.h"
#include "kestros/wlx/WLXLogging.h"
#include "Whirlex/Backlight/WLXOrientationName.h"
#include "kestros/plist/Serialization.h"
#include "kestros/ui/Surface.h"

namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;

// Wraps a plist fragment in a full document and decodes it. A fragment that does not decode is
// recorded as a failure, and an empty Value is returned so that the failed result is never
// dereferenced and the remaining cases still run.
Value parse(const std::string& xml) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + xml + "</plist>";
    auto v = kestros::plist::decodeXml(doc);
    EXPECT_TRUE(v.ok()) << xml;
    return v.ok() ? *v : Value();
}

std::string entry(const std::string& fields) { return "<dict>" + fields + "</dict>"; }
// Key and value go into the XML unescaped, so neither may contain characters such as & or <.
std::string kv(const std::string& k, const std::string& v) { return "<key>" + k + "</key><string>" + v + "</string>"; }

// The table is built by a static function from an info dictionary and a system version, so no
// shell is started here. The cases with a malformed entry put the valid "Seven" entry after it:
// getting {"Seven"} back shows that the bad entry is dropped alone and that reading goes on behind
// it.
TEST(LaunchImageTable, EntriesAreCheckedOneByOneAndOrderedByMinimumVersion) {
    const std::string seven = entry(kv("UILaunchImageMinimumOSVersion", "7.0") + kv("UILaunchImageName", "Seven"));
    const std::string eight = entry(kv("UILaunchImageMinimumOSVersion", "8.0") + kv("UILaunchImageName", "Eight"));
    const std::string ten = entry(kv("UILaunchImageMinimumOSVersion", "8.10") + kv("UILaunchImageName", "Ten"));
    struct Case {
        const char* what;
        std::string images;
        std::string version;
        std::vector<std::string> portrait;  // names in order; empty with noTable
        // Tells "no table at all" apart from a table with a list of names. When it is set,
        // portrait is not looked at.
        bool noTable = false;
    } cases[] = {
        {"both versions below the system's, the higher first", "<array>" + seven + eight + "</array>", "8.2", {"Eight", "Seven"}},
        {"a version above the system's is left out", "<array>" + seven + eight + "</array>", "7.1", {"Seven"}},
        {"versions compare number by number", "<array>" + eight + ten + "</array>", "8.10", {"Ten", "Eight"}},
        {"no minimum version", "<array>" + entry(kv("UILaunchImageName", "X")) + seven + "</array>", "8.2", {"Seven"}},
        {"a size that is not a string", "<array>" + entry("<key>UILaunchImageSize</key><integer>3</integer>" +
                                                          kv("UILaunchImageMinimumOSVersion", "1") + kv("UILaunchImageName", "X")) +
                                            seven + "</array>", "8.2", {"Seven"}},
        {"an unknown orientation", "<array>" + entry(kv("UILaunchImageOrientation", "Sideways") +
                                                     kv("UILaunchImageMinimumOSVersion", "1") + kv("UILaunchImageName", "X")) +
                                       seven + "</array>", "8.2", {"Seven"}},
        {"a name that is not a string", "<array>" + entry(kv("UILaunchImageMinimumOSVersion", "1") +
                                                          "<key>UILaunchImageName</key><true/>") + "<string>skip</string>" +
                                            seven + "</array>", "8.2", {"Seven"}},
        {"no accepted entry", "<array>" + entry(kv("UILaunchImageName", "X")) + "</array>", "8.2", {}, true},
        {"not an array", "<string>Default</string>", "8.2", {}, true},
    };
    for (auto& c : cases) {
        // The images text becomes the value of UILaunchImages whatever its type, which is how the
        // last case passes a string where an array is expected.
        auto table = HDRSHLApplication::_imageNamesFromInfoDictionary(parse("<dict><key>UILaunchImages</key>" + c.images + "</dict>"),
                                                                      c.version);
        if (c.noTable) {
            // The result has to be absent, not an empty table: a table that exists keeps the
            // Default names from being tried, as the test of table images below shows.
            EXPECT_FALSE(table) << c.what;
            continue;
        }
        ASSERT_TRUE(table) << c.what;
        // Must come before the at() calls below, which would throw for a missing key instead of
        // naming the case that failed.
        ASSERT_EQ(table->count("Portrait"), 1u) << c.what << ": absent orientation means portrait";
        std::vector<std::string> names;
        for (auto& e : table->at("Portrait")) {
            names.push_back(e.name);
            EXPECT_EQ(e.size, "{320, 480}") << c.what << ": absent size means the classic screen";
        }
        EXPECT_EQ(names, c.portrait) << c.what;
    }
}

// Fixture for the launch image lookups: it installs applications with extra info dictionary keys,
// puts pictures into their bundles and runs the lookup with arguments that suit most cases. The
// order is install, then image, then find, because the last two need the application object that
// install returns.
class DefaultImageTest : public WorkspaceTest {
protected:
    // The first call in a test starts the shell after the application is on disk. Later calls find
    // the shell running, so the application library has to rescan and the queued work has to run
    // before app() can see the new one. extraInfo is a run of plist key and value elements. The
    // check at the end is an EXPECT because the ASSERT macros cannot be used in a function that
    // returns a value.
    HDRSHLApplicationPtr install(const std::string& id, const std::string& extraInfo = "", bool user = true) {
        installApp(id, user, extraInfo);
        if (!workspace) startShell(true);
        else {
            kestros::scene::ApplicationLibrary::sharedInstance().rescan();
            drain();
        }
        auto a = app(id);
        EXPECT_TRUE(a) << id;
        return a;
    }
    // Writes a w by h PNG of one colour into the bundle. Tests that only ask for a path use 4 x 4,
    // since the lookup goes by file name and not by the picture's real size. A failed ASSERT
    // leaves this function only, so the calling test carries on.
    static void image(const HDRSHLApplicationPtr& a, const std::string& file, int w, int h) {
        ASSERT_TRUE(kestros::ui::writePNG(kestros::ui::Surface::make(w, h, 0xFF336699u), a->appInfo()->bundlePath / file).ok());
    }
    // What a lookup gave. An empty file means that no path was returned; the other two are output
    // arguments of the lookup and may have been written even then, so they mean something only
    // together with a file.
    struct Found {
        std::string file;
        int orientation = 0;
        double scale = 0;
    };
    // Runs the path lookup for the main scene unless another scene is named, and keeps only the
    // file name so that cases need not know the bundle's location. The default size of 136 by 170
    // is the one in names such as "Default-136w-170h.png" and in the {136, 170} table entries.
    static Found find(const HDRSHLApplicationPtr& a, double scale, int orientation = 1, const std::string& scene = "",
                      double w = 136, double h = 170) {
        Found f;
        auto p = a->defaultPNGPathForSceneID(scene.empty() ? a->mainSceneID() : scene, w, h, scale, orientation, &f.orientation,
                                             &f.scale);
        if (p) f.file = p->filename().string();
        return f;
    }
};

TEST_F(DefaultImageTest, ScaleSuffixesAreTriedInTheOrderOfTheRequestedScale) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        double scale;
        std::string found;
        // The scale of the file that was found, not the requested one: asking at scale 2 and
        // finding "Default.png" gives 1.
        double resulting;
    } cases[] = {
        {"2x before the plain file at scale 2", {"Default.png", "Default@2x.png"}, 2, "Default@2x.png", 2},
        {"the plain file alone at scale 2", {"Default.png"}, 2, "Default.png", 1},
        {"plain before 3x at scale 3", {"Default.png", "Default@3x.png"}, 3, "Default.png", 1},
        {"3x before 2x at scale 3", {"Default@2x.png", "Default@3x.png"}, 3, "Default@3x.png", 3},
        {"2x before 3x at scale 1", {"Default@3x.png", "Default@2x.png"}, 1, "Default@2x.png", 2},
        {"the sized name before the plain one", {"Default@2x.png", "Default-136w-170h.png"}, 2, "Default-136w-170h.png", 1},
        {"1x counts as scale 1", {"Default1x.png"}, 2, "Default1x.png", 1},
        {"nothing in the bundle", {}, 2, "", 0},
    };
    int n = 0;
    for (auto& c : cases) {
        // Every case gets its own application (scale0, scale1 and so on), so that the files of one
        // case cannot be found by the next.
        auto a = install("com.example.scale" + std::to_string(n++));
        for (auto& f : c.files) image(a, f, 4, 4);
        auto found = find(a, c.scale);
        EXPECT_EQ(found.file, c.found) << c.what;
        // Without a file there is no scale or orientation worth checking.
        if (!c.found.empty()) {
            EXPECT_EQ(found.scale, c.resulting) << c.what;
            EXPECT_EQ(found.orientation, 1) << c.what;
        }
    }
}

TEST_F(DefaultImageTest, ALargerScaleFileIsDecodedAtTheNeededSize) {
    auto a = install("com.example.decode");
    // 272 x 340 is exactly 136 x 170 at scale 2, so a request at scale 2 needs no resizing and one
    // at scale 1 needs half of each side.
    image(a, "Default@2x.png", 272, 340);
    int orientation = 0;
    // Asks for scale 1 while the bundle holds a 2x file alone: the lookup falls back to that file
    // and the decoded surface comes out at 272 / 2 = 136 by 340 / 2 = 170.
    auto half = a->_defaultPNGForSceneID(a->mainSceneID(), 136, 170, 1, 1, &orientation);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->width, 136);
    EXPECT_EQ(half->height, 170);
    // The same file at its own scale, launched in orientation 3. The info object keeps the
    // launching orientation apart from the orientation the picture was made for, and the two
    // differ here.
    auto full = a->_defaultPNGImageInfoForSceneID(a->mainSceneID(), 136, 170, 2, 3);
    ASSERT_TRUE(full);
    ASSERT_TRUE(full->image);
    EXPECT_EQ(full->image->width, 272) << "at the file's own scale the image is not resized";
    EXPECT_EQ(full->launchingInterfaceOrientation, 3);
    EXPECT_EQ(full->originalOrientation, 1) << "a name from the fallbacks is a portrait picture";
    EXPECT_FLOAT_EQ(full->launchingScale, 2);

    // Overwrites the picture in place, so the path lookup still succeeds and decoding is what
    // fails. The temporary stream is closed at the end of this statement, which puts the text on
    // disk before the next call reads it. The arguments are those that gave a surface above, so an
    // earlier decoded result must not be handed out again.
    std::ofstream(a->appInfo()->bundlePath / "Default@2x.png") << "not a picture";
    EXPECT_FALSE(a->_defaultPNGForSceneID(a->mainSceneID(), 136, 170, 1, 1, &orientation)) << "a broken file gives none";
}

// Both entries carry the general "Landscape" orientation and differ in size, so orientation and
// size can each be the reason why nothing is found.
TEST_F(DefaultImageTest, TableImagesFollowTheLaunchingOrientationWithTheLandscapeFallback) {
    auto a = install("com.example.table",
                     "<key>UILaunchImages</key><array>" +
                         entry(kv("UILaunchImageOrientation", "Landscape") + kv("UILaunchImageSize", "{136, 170}") +
                               kv("UILaunchImageMinimumOSVersion", "1.0") + kv("UILaunchImageName", "Wide.png")) +
                         entry(kv("UILaunchImageOrientation", "Landscape") + kv("UILaunchImageSize", "{200, 100}") +
                               kv("UILaunchImageMinimumOSVersion", "1.0") + kv("UILaunchImageName", "Other")) +
                         "</array>");
    image(a, "Wide@2x.png", 4, 4);
    // Present so that the empty results below prove something: without the table, a lookup would
    // find this file.
    image(a, "Default.png", 4, 4);
    ASSERT_TRUE(a->_defaultImageNamesForOrientation());
    EXPECT_EQ(find(a, 2, 1).file, "") << "portrait finds no landscape entry, and the table is the last word";
    // Orientation 3 has no "LandscapeRight" entry, so the "Landscape" entries are searched
    // instead. The reported orientation is then 4, the one that goes with that fallback, and not
    // the 3 that was asked for.
    auto wide = find(a, 2, 3);
    EXPECT_EQ(wide.file, "Wide@2x.png");
    EXPECT_EQ(wide.orientation, 4);
    EXPECT_EQ(wide.scale, 2);
    // The size picks the "Other" entry, which has no file. Neither the "Wide" entry nor
    // Default.png takes its place.
    EXPECT_EQ(find(a, 2, 3, "", 200, 100).file, "") << "an entry whose file is missing finds nothing";
}

// Adds the sources of a name from the weakest to the strongest and leaves the earlier ones set, so
// each step shows that the new source wins: screen type, remembered name, URL scheme, search
// domain, explicit launch image name.
TEST_F(DefaultImageTest, NamesComeFromTheSettingsTheSearchDomainTheURLAndTheLastSuspension) {
    auto a = install("com.example.names",
                     "<key>MRNSearchDomainLaunchInfo</key><dict><key>mail</key><dict>" + kv("DefaultImage", "Mail") +
                         "</dict></dict>");
    // All the files exist from the start, so from here on a changed result can only come from a
    // changed source.
    for (auto f : {"Default.png", "Explicit.png", "Mail.png", "Default-names.png", "Remembered.png"}) image(a, f, 4, 4);
    EXPECT_EQ(find(a, 1).file, "Default.png") << "the screen type's name without any other source";
    // The remembered name is stored under the application's presentation identifier and without an
    // extension.
    HDRSHLApplication::setDefaultValue(Value("Remembered"), kLDDefaultPNGNameKey, a->presentationIdentifier());
    EXPECT_EQ(find(a, 1).file, "Remembered.png");
    a->setObjectForActivationSetting(Value("names:open"), kHDRSHLActivationSettingURL);
    EXPECT_EQ(find(a, 1).file, "Default-names.png") << "the URL's scheme qualifies the name";
    // The scheme is still "names" and Default-names.png still exists, yet the search domain wins.
    // "mail" is looked up in MRNSearchDomainLaunchInfo, whose DefaultImage gives "Mail".
    a->setObjectForActivationSetting(Value("names:find?x=1&searchResultDomain=mail"), kHDRSHLActivationSettingURL);
    EXPECT_EQ(find(a, 1).file, "Mail.png");
    a->setObjectForActivationSetting(Value("Explicit"), kHDRSHLActivationSettingLaunchImageName);
    EXPECT_EQ(find(a, 1).file, "Explicit.png");
    // A refused explicit name does not hand over to the next source: the URL with its search
    // domain and the remembered name are both still set, but the result is the plain default.
    a->setObjectForActivationSetting(Value("../../Explicit"), kHDRSHLActivationSettingLaunchImageName);
    EXPECT_EQ(find(a, 1).file, "Default.png") << "a name leaving the bundle is refused and the screen type's name is used";

    // Clears the two stronger sources, as the remembered name would otherwise not be reached.
    a->setObjectForActivationSetting(std::nullopt, kHDRSHLActivationSettingLaunchImageName);
    a->setObjectForActivationSetting(std::nullopt, kHDRSHLActivationSettingURL);
    HDRSHLApplication::setDefaultValue(Value(kHDRSHLAutomaticSnapshotDefaultImageName), kLDDefaultPNGNameKey,
                                       a->presentationIdentifier());
    EXPECT_FALSE(a->_defaultPNGNameUsingFallbacksForSceneID(a->mainSceneID()))
        << "the automatic picture of an application never in front and without a restoration archive";
}

// For such an application the remembered name is the one source that counts here. Both pictures
// are in the bundle before the first lookup, so the stored name alone makes the difference between
// finding nothing and finding Last.png.
TEST_F(DefaultImageTest, AnApplicationPreferringSavedSnapshotsShowsItsLastSuspensionImage) {
    auto a = install("com.example.prefers", "<key>LDPrefersSavedSnapshots</key><true/>", false);
    ASSERT_TRUE(a->prefersSavedSnapshots());
    image(a, "Default-prefers.png", 4, 4);
    image(a, "Last.png", 4, 4);
    // The scheme would lead to "Default-prefers.png", which exists, if the URL were considered as
    // it is for other applications.
    a->setObjectForActivationSetting(Value("prefers:x"), kHDRSHLActivationSettingURL);
    EXPECT_EQ(find(a, 1).file, "") << "no remembered name: neither the URL image nor a plain default";
    HDRSHLApplication::setDefaultValue(Value("Last"), kLDDefaultPNGNameKey, a->presentationIdentifier());
    EXPECT_EQ(find(a, 1).file, "Last.png");
}

// Type 1 has the name "Default" and type 2 "Default-external" when the info dictionary says
// nothing. A UILaunchImageFile entry, either a string or an array, replaces the names of type 1
// and keeps them as written, extension included.
TEST_F(DefaultImageTest, ScreenTypeNamesAndOtherScenes) {
    auto plain = install("com.example.plain");
    EXPECT_EQ(plain->_defaultImageNamesByScreenType().at(1), std::vector<std::string>{"Default"});
    EXPECT_EQ(plain->_defaultImageNamesByScreenType().at(2), std::vector<std::string>{"Default-external"});
    image(plain, "side-136w-170h.png", 4, 4);
    image(plain, "Default.png", 4, 4);
    // The scene's identifier takes the place of "Default" in the sized name. Default.png exists as
    // well, so this is a matter of order; scene "other" has no picture of its own and falls back
    // to Default.png.
    EXPECT_EQ(find(plain, 1, 1, "side").file, "side-136w-170h.png") << "another scene's own picture comes first";
    EXPECT_EQ(find(plain, 1, 1, "other").file, "Default.png");

    auto named = install("com.example.file", kv("UILaunchImageFile", "Start.png"));
    EXPECT_EQ(named->_defaultImageNamesByScreenType().at(1), std::vector<std::string>{"Start.png"});
    // A system application's list: the last name that has a file for the main screen moves first.
    auto system = install("com.example.ranked",
                          "<key>UILaunchImageFile</key><array><string>A</string><string>B.png</string><string>C</string></array>",
                          false);
    std::vector<std::string> unranked{"A", "B.png", "C"};
    // Has to be checked before the pictures are written, since the ranking depends on which files
    // exist.
    EXPECT_EQ(system->_defaultImageNamesByScreenType().at(1), unranked) << "no file, no change";
    image(system, "A.png", 4, 4);
    image(system, "B.png", 4, 4);
    // A and B.png both have files now. The later of the two moves to the front, and A and C keep
    // their order behind it.
    EXPECT_EQ(system->_sortedLaunchImagesForMainScreen(unranked), (std::vector<std::string>{"B.png", "A", "C"}));
}

// Checks that the two static functions agree: where the first gives the fallback tag "-Landscape",
// the second gives "Landscape", and orientations 0 and 1 have no fallback name. A fallbackName of
// nullptr stands for no name.
TEST(LaunchImageOrientations, TagsAndFallbacks) {
    struct Case {
        int orientation;
        const char* tag;
        const char* fallbackTag;
        int fallback;
        const char* fallbackName;
    } cases[] = {{1, "-Portrait", "", 1, nullptr},
                 {2, "-PortraitUpsideDown", "-Portrait", 1, "Portrait"},
                 {3, "-LandscapeRight", "-Landscape", 4, "Landscape"},
                 {4, "-LandscapeLeft", "-Landscape", 4, "Landscape"},
                 {0, "", "", 1, nullptr}};
    for (auto& c : cases) {
        std::string tag, fallbackTag;
        // 0 is no expected result in any row, so a function that left this untouched would fail.
        int fallback = 0;
        HDRSHLApplication::_imageOrientationParametersForLaunchingOrientation(c.orientation, &tag, &fallbackTag, &fallback);
        EXPECT_EQ(tag, c.tag) << c.orientation;
        EXPECT_EQ(fallbackTag, c.fallbackTag) << c.orientation;
        EXPECT_EQ(fallback, c.fallback) << c.orientation;
        auto name = HDRSHLApplication::_fallbackOrientationStringForOrientation(c.orientation, nullptr);
        EXPECT_EQ(name.value_or(""), c.fallbackName ? c.fallbackName : "") << c.orientation;
    }
    std::string type;
    // An extension in the name is cut off and returned as the type, overriding the "png" that was
    // passed in. The second call reuses the same variable, which still holds "jpg", and so shows
    // that the passed type is written when the name has no extension.
    EXPECT_EQ(HDRSHLApplication::_sanitizedImageNameFromName("Start.jpg", "png", &type), "Start");
    EXPECT_EQ(type, "jpg");
    EXPECT_EQ(HDRSHLApplication::_sanitizedImageNameFromName("Start", "png", &type), "Start");
    EXPECT_EQ(type, "png");
}

}  // namespace

namespace {

using kestros::ui::Surface;

// Adds nothing to the workspace fixture; it gives the snapshot tests a suite of their own.
class SceneSnapshotTest : public WorkspaceTest {};

// Follows each field of a manifest entry back to its source. Group, orientation, status bar,
// compatibility mode and background style come from the scene and its client settings, the
// reference size from the snapshot's context. No picture is attached to the snapshot, and none is
// needed to create the entry.
TEST_F(SceneSnapshotTest, CaptureFillsTheEntryFromTheSceneAndItsContext) {
    installApp("com.example.cap");
    startShell(true);
    auto a = app("com.example.cap");
    ASSERT_EQ(activate(a), 0);
    auto s = a->mainScene();
    ASSERT_TRUE(s);
    // A copy: the change reaches the scene only through the manager's update below.
    auto partial = s->settings();  // a scene smaller than the screen
    partial.frame = {0, 0, 100, 100};
    kestros::scene::SceneManager::sharedInstance().updateSceneWithIdentifier(s->identifier(), partial);
    // The numbers 2, 3 and 4 differ so that a value copied into the wrong field would be noticed.
    auto client = s->clientSettings();
    client.statusBarHidden = true;
    client.statusBarStyle = 2;
    client.compatibilityMode = 3;
    client.backgroundStyle = 4;
    kestros::scene::SceneManager::sharedInstance().updateClientSettings(s->identifier(), client);
    // Lets the queued updates run before the snapshot reads the scene's settings.
    drain();
    auto manifest = kestros::scene::SnapshotManifest::forBundleIdentifier("com.example.cap", root() / "cap");
    HDRSHLSceneSnapshot shot;
    shot.context.sceneID = s->identifier();
    shot.context.frame = {0, 0, 10, 10};
    shot.context.scale = 2;
    shot.context.interfaceOrientation = 3;
    auto part = HDRSHLCreateSnapshotForSceneSnapshot(*manifest, shot, std::nullopt);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->groupID, s->identifier());
    EXPECT_EQ(part->contentType, 0);
    EXPECT_EQ(part->interfaceOrientation, s->settings().interfaceOrientation) << "the scene's orientation unless the context says 1";
    // The context's width of 10, not the scene's 100.
    EXPECT_EQ(part->referenceWidth, 10);
    ASSERT_TRUE(part->expirationDate) << "a nameless picture of part of the screen expires";
    // 480 seconds is eight minutes. The comparison is exact, so it holds only while the clock
    // gives the same time here as it did when the entry was created.
    EXPECT_DOUBLE_EQ(*part->expirationDate - kestros::time::wallSeconds(), 480);
    ASSERT_TRUE(part->statusBarSettings);
    EXPECT_TRUE(part->statusBarSettings->hidden);
    EXPECT_EQ(part->statusBarSettings->style, 2);
    EXPECT_EQ(part->compatibilityMode, 3) << "the application's compatibility mode goes with its picture";
    EXPECT_EQ(part->backgroundStyle, 4);

    // Orientation 1 is the exception mentioned above: it is taken from the context itself.
    shot.context.interfaceOrientation = 1;
    auto named = HDRSHLCreateSnapshotForSceneSnapshot(*manifest, shot, std::string("My shot"));
    ASSERT_TRUE(named);
    // The space in the given name is replaced by an underscore.
    EXPECT_EQ(named->name, "My_shot");
    EXPECT_EQ(named->interfaceOrientation, 1);
    // The scene still covers only part of the screen, so it is the name that keeps this entry from
    // expiring.
    EXPECT_FALSE(named->expirationDate);

    shot.context.sceneID = "gone";
    EXPECT_FALSE(HDRSHLCreateSnapshotForSceneSnapshot(*manifest, shot, std::nullopt)) << "no entry for a scene that is gone";
}

// The counterpart of the expiring entry above: again no name is given, but the scene's frame and
// the context's frame both cover the whole display. The frame is read from the main screen, so the
// test does not depend on a particular display size.
TEST_F(SceneSnapshotTest, ANamelessPictureOfAFullScreenSceneDoesNotExpire) {
    installApp("com.example.full");
    startShell(true);
    auto a = app("com.example.full");
    ASSERT_EQ(activate(a), 0);
    auto s = a->mainScene();
    ASSERT_TRUE(s);
    auto full = s->settings();
    const auto display = kestros::ui::Screen::main().bounds();
    full.frame = {0, 0, display.size.width, display.size.height};
    kestros::scene::SceneManager::sharedInstance().updateSceneWithIdentifier(s->identifier(), full);
    drain();
    auto manifest = kestros::scene::SnapshotManifest::forBundleIdentifier("com.example.full", root() / "full");
    HDRSHLSceneSnapshot shot;
    shot.context.sceneID = s->identifier();
    shot.context.frame = {0, 0, display.size.width, display.size.height};
    shot.context.scale = 2;
    auto entry = HDRSHLCreateSnapshotForSceneSnapshot(*manifest, shot, std::nullopt);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->fullScreen);
    EXPECT_FALSE(entry->expirationDate) << "only a picture of part of the display expires by itself";
}

// Walks through the provider's choice: a surface is encoded at its own size, and an image is
// scaled by the factor only when there is no surface.
TEST_F(SceneSnapshotTest, DataProviderPrefersTheSurfaceAndScalesOnlyTheImage) {
    auto snapshot = std::make_shared<HDRSHLSceneSnapshot>();
    snapshot->context.scale = 2;
    snapshot->context.opaque = true;
    // Fully clear pixels, so that the alpha found after decoding must come from the context's
    // opaque flag.
    snapshot->surface = Surface::make(4, 6, 0x00000000u);
    snapshot->image = Surface::make(8, 8, 0xFF010203u);
    LDSceneSnapshotDataProvider provider(snapshot);
    provider.setScaleFactor(0.5);
    auto data = provider.fetchImageData();
    ASSERT_TRUE(data);
    auto png = kestros::ui::decodePNG(*data);
    ASSERT_TRUE(png.ok());
    // The surface's own width; with the factor of 0.5 applied it would be 2.
    EXPECT_EQ(png->width, 4) << "the surface wins and the factor does not apply to it";
    EXPECT_EQ(png->at(0, 0) >> 24, 0xFFu) << "an opaque context makes the surface opaque";

    // Copies the snapshot, context included, so that dropping the surface does not touch the one
    // the first provider holds.
    auto imageOnly = std::make_shared<HDRSHLSceneSnapshot>(*snapshot);
    imageOnly->surface.reset();
    LDSceneSnapshotDataProvider scaled(imageOnly);
    scaled.setScaleFactor(0.5);
    png = kestros::ui::decodePNG(*scaled.fetchImageData());
    ASSERT_TRUE(png.ok());
    // 8 x 0.5 = 4: without a surface the factor applies.
    EXPECT_EQ(png->width, 4);
    LDSceneSnapshotDataProvider unscaled(imageOnly);
    png = kestros::ui::decodePNG(*unscaled.fetchImageData());
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(png->width, 8) << "a factor of 1 leaves the image as it is";
    // PNG is lossless, so the pixel has to come back exactly.
    EXPECT_EQ(png->at(1, 1), 0xFF010203u);
}

// The codes seen here are 0 for success, 1 for a bad scale and 4 for a scene without a client.
// Each expected code differs from the one before it, so a callback that was never called would
// leave the old value behind and fail the check.
TEST_F(SceneSnapshotTest, SaveAndDeleteAnswerTheirCodes) {
    installApp("com.example.codes");
    startShell(true);
    auto a = app("com.example.codes");
    ASSERT_EQ(activate(a), 0);
    auto s = a->mainScene();
    ASSERT_TRUE(s);
    HDRSHLApplication::SnapshotRequest r;
    r.name = "Shot";
    r.frame = {0, 0, 20, 20};
    int64_t code = -1;
    // Has the same identifier as the live scene but is invalidated, so the refusal comes from the
    // scene's state and not from an unknown identifier.
    auto gone = std::make_shared<kestros::scene::Scene>(s->identifier(), "com.example.codes", -1, true);
    gone->invalidate_();
    // Set before the first call so that both errors apply at once, which shows that the client is
    // checked before the scale.
    r.scale = 0;
    a->saveSnapshotForScene(gone, r, [&](int64_t c) { code = c; });
    EXPECT_EQ(code, 4) << "a scene without a client answers 4 even with a bad scale";
    // Same request with the live scene: now the scale is what is left to refuse. Refusals are
    // answered during the call, with no drain needed.
    a->saveSnapshotForScene(s, r, [&](int64_t c) { code = c; });
    EXPECT_EQ(code, 1) << "a bad scale";
    r.scale = 2;
    a->saveSnapshotForScene(s, r, [&](int64_t c) { code = c; });
    drain();
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(a->snapshotImage());
    // 20 points at scale 2 are 40 pixels.
    EXPECT_EQ(a->snapshotImage()->width, 40);

    // A delete request is checked for its scale as well, and a refused one leaves the saved
    // snapshot in place.
    a->deleteSnapshotForContext(s->identifier(), HDRSHLApplication::SnapshotRequest{.name = "Shot", .scale = 0}, [&](int64_t c) { code = c; });
    EXPECT_EQ(code, 1);
    a->deleteSnapshotForContext(s->identifier(), r, [&](int64_t c) { code = c; });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(a->snapshotImagePath()) << "answered before the deletion has run";
    drain();
    // Success was reported when the deletion was accepted; the path disappears only after the
    // queued work has run.
    EXPECT_FALSE(a->snapshotImagePath());

    // The saved snapshot is logged only while the logging types have value 4 on.
    for (uint64_t mask : {uint64_t(0), uint64_t(4)}) {
        kestros::wlx::WLXLoggingSetMaskForTests(mask);
        // Removes earlier lines, so that the message can only come from the save in this round.
        logs().clear();
        // The callback is optional. These saves also bring back a snapshot after the deletion
        // above, which the deletion of all snapshots at the end relies on.
        a->saveSnapshotForScene(s, r, nullptr);
        drain();
        EXPECT_EQ(logs().contains("whirlex snapshotmanifestlog saving snapshot Shot"), mask == 4) << "mask " << mask;
    }
    // The mask is shared state outside this test, so it is switched off again for whatever runs
    // next.
    kestros::wlx::WLXLoggingSetMaskForTests(0);
    ASSERT_TRUE(a->snapshotImagePath());
    a->deleteAllSnapshots();
    drain();
    EXPECT_FALSE(a->snapshotImage());
}

// A table entry under the orientation's exact name is found with that orientation: 2 gives
// "Down.png" and reports 2, not the portrait fallback's 1.
TEST_F(DefaultImageTest, TableEntriesAreFoundByTheOrientationsOwnName) {
    // Every row has the size that find() asks for and a low minimum version, so orientation is the
    // only thing that tells the entries apart.
    auto row = [](const char* orientation, const char* name) {
        return entry(kv("UILaunchImageOrientation", orientation) + kv("UILaunchImageSize", "{136, 170}") +
                     kv("UILaunchImageMinimumOSVersion", "1.0") + kv("UILaunchImageName", name));
    };
    auto a = install("com.example.named", "<key>UILaunchImages</key><array>" + row("PortraitUpsideDown", "Down") +
                                              row("LandscapeLeft", "Left") + row("Portrait", "Up") + "</array>");
    for (auto f : {"Down.png", "Left.png", "Up.png"}) image(a, f, 4, 4);
    struct Case {
        int launching;
        const char* file;
        int orientation;
    } cases[] = {
        {1, "Up.png", 1},
        {2, "Down.png", 2},
        {4, "Left.png", 4},
        {3, "", 3},  // no "LandscapeRight" and no "Landscape" entries
        {7, "", 7},  // an orientation without a name finds nothing
    };
    for (auto& c : cases) {
        auto found = find(a, 1, c.launching);
        EXPECT_EQ(found.file, c.file) << c.launching;
        // Orientation is checked only with a file.
        if (*c.file) {
            EXPECT_EQ(found.orientation, c.orientation) << c.launching;
        }
    }
    int orientation = 0;
    double scale = 0;
    // Calls the table's own lookup directly, to see what it leaves in the output arguments when it
    // finds nothing. Both start at 0 and come back as 3 and 1, so a caller has to judge success by
    // the returned path and not by these values.
    EXPECT_FALSE(a->_infoplist_defaultPNGPathForSceneID(a->mainSceneID(), 136, 170, 2, 3, &orientation, &scale));
    EXPECT_EQ(orientation, 3) << "the image orientation starts as the launching one";
    EXPECT_EQ(scale, 1.0) << "the resulting scale starts at 1";
}

// Names exist for 1 to 4. Values on either side, such as 0 and 5, give nullptr and not an empty
// text, so a caller has to check before making a string from the result.
TEST(LaunchImageOrientations, OrientationNames) {
    const std::pair<int64_t, const char*> names[] = {
        {1, "Portrait"}, {2, "PortraitUpsideDown"}, {3, "LandscapeRight"}, {4, "LandscapeLeft"}, {0, nullptr}, {5, nullptr}};
    for (auto& [o, name] : names) {
        if (name) EXPECT_STREQ(WLXOrientationName(o), name) << o;
        else EXPECT_EQ(WLXOrientationName(o), nullptr) << o;
    }
}

}  // namespace
