// The icon beside a bulletin: the variant tables, the order of the icon's sources (contact
// monogram; the bulletin's section icon, the distributor's subtype icon, the installed app's icon
// or the board's section information; the generic icon last), masking, the answer on the main
// queue, the traces and the paths a section icon may name.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "Whirlex/Notifications/WLXNotificationIconGrabber.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/log/Sink.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/postrel/DistributorStores.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/ContactMonogram.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Surface.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

namespace fs = std::filesystem;
using namespace kestros;
using postrel::PSTBulletin;
using postrel::PSTSectionIcon;
using postrel::PSTSectionIconPtr;
using postrel::PSTSectionIconVariant;
using Grabber = WLXNotificationIconGrabber;

// Each source of an icon paints in its own colour, so the answer tells where it came from.
constexpr uint32_t kSectionIconColor = 0xFF2080F0;
constexpr uint32_t kSubtypeIconColor = 0xFF30C050;
constexpr uint32_t kLocalIconColor = 0xFFF0A020;
constexpr uint32_t kBoardInfoColor = 0xFFA040D0;
constexpr uint32_t kDistributorInfoColor = 0xFFE03040;
constexpr uint32_t kGenericColor = 0xFF8E8E93;

std::vector<uint8_t> png(uint32_t color, int side = 16) {
    auto bytes = ui::encodePNG(ui::Surface::make(side, side, color));
    return *bytes;
}
// Makes an icon with a single variant. Callers pass the format that the variant they ask for maps
// to in the tables: 12 for variant 39 (round, regular device), 13 for variant 41 (square, regular
// device).
PSTSectionIconPtr iconOf(uint32_t color, int64_t format, bool precomposed = false) {
    auto icon = std::make_shared<PSTSectionIcon>();
    icon->variants.push_back({.format = format, .imageData = png(color), .isPrecomposed = precomposed});
    return icon;
}

// Holds what the callback delivered. Each call overwrites the image and the numbers but adds to
// the count, so a missing answer (0) and a repeated one (2) both show.
struct Answer {
    ui::ImagePtr image;
    uint32_t format = 0, variant = 0, style = 0;
    int calls = 0;
    bool onMain = false;
    // Samples the middle because a round mask empties the corners. The image must be present; for
    // a 55 pixel square this reads pixel (27, 27).
    uint32_t centre() const { return image->surface().at(image->surface().width / 2, image->surface().height / 2); }
};

class IconGrabberTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        // The variant belongs to the one shared screen and a test changes it to Compact, so it is
        // put back both here and in TearDown().
        ui::Screen::main().setVariant(ui::DeviceVariant::Regular);
        board_ = std::make_shared<postrel::PSTObserver>();
    }
    void TearDown() override {
        ui::Screen::main().setVariant(ui::DeviceVariant::Regular);
        DeviceTest::TearDown();
    }
    // An app on this device, with an icon file when a colour is given.
    void install(const std::string& bundleID, std::optional<uint32_t> iconColor) {
        const fs::path app = root::path("/Applications/" + bundleID + ".app");
        fs::create_directories(app);
        // The temporary stream closes at the end of this statement, so the property list is
        // complete on disk before the rescan below.
        std::ofstream(app / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                          << "<key>CFBundleIdentifier</key><string>" << bundleID
                                          << "</string></dict></plist>";
        if (iconColor) {
            ASSERT_TRUE(ui::writePNG(ui::Surface::make(20, 20, *iconColor), app / "AppIcon@2x.png").ok());
        }
        // Comes last because the library has to find the files already written. A failed ASSERT
        // above returns only from this helper and skips the rescan.
        scene::ApplicationLibrary::sharedInstance().rescan();
    }
    // Runs one request to its end and checks the rules every answer keeps: not within the call,
    // exactly once, on the main queue, with an image. It returns a value, so it uses EXPECT_*
    // checks, as ASSERT_* needs a void function.
    Answer grab(std::shared_ptr<PSTBulletin> b, uint32_t shape, uint32_t size, bool withBoard = true) {
        Answer a;
        // The only owner here is a temporary that ends with this statement, so the answer relies
        // on the queued work keeping the grabber. The callback writes to the local answer by
        // reference, which holds because drain() runs it before this function returns.
        Grabber::create()->getIconForBulletin(b, withBoard ? board_ : nullptr, shape, size,
                                              [&a](ui::ImagePtr image, uint32_t f, uint32_t v, uint32_t s) {
                                                  a.image = std::move(image);
                                                  a.format = f;
                                                  a.variant = v;
                                                  a.style = s;
                                                  ++a.calls;
                                                  a.onMain = dispatch::Queue::main()->isCurrent();
                                              });
        EXPECT_EQ(a.calls, 0) << "the grabber answers later, never within the call";
        drain();
        EXPECT_EQ(a.calls, 1);
        EXPECT_TRUE(a.onMain);
        EXPECT_TRUE(a.image);
        return a;
    }
    static std::shared_ptr<PSTBulletin> bulletin(const std::string& section) {
        auto b = std::make_shared<PSTBulletin>();
        b->bulletinID = "b-1";
        b->sectionID = section;
        b->sectionSubtype = 3;
        return b;
    }
    std::shared_ptr<postrel::PSTObserver> board_;
};

// Checks the lookups as a chain: size, shape and device give the variant, and the variant gives
// both the format and the diameter. Size 2, round, regular device gives variant 39, hence format
// 12 and a diameter of 27.5. Within a size, variants run round before square, while formats run
// compact before regular: variants 43, 44, 45, 46 have formats 2, 4, 3, 5. The diameter depends on
// size and device, not on shape.
TEST(IconGrabberTablesTest, VariantsFormatsAndMonogramDiametersFollowTheTables) {
    struct Case {
        uint32_t size;
        bool round, compact;
        uint32_t variant, format;
        double diameter;
    } cases[] = {
        {0, true, true, 43, 2, 86.0},   {0, true, false, 44, 4, 98.0},  {0, false, true, 45, 3, 86.0},
        {0, false, false, 46, 5, 98.0}, {1, true, true, 49, 6, 40.0},   {1, true, false, 50, 8, 44.0},
        {1, false, true, 51, 7, 40.0},  {1, false, false, 52, 9, 44.0}, {2, true, true, 38, 10, 24.0},
        {2, true, false, 39, 12, 27.5}, {2, false, true, 40, 11, 24.0}, {2, false, false, 41, 13, 27.5},
    };
    for (const auto& c : cases) {
        const uint32_t v = Grabber::iconVariantForIconSize(c.size, c.round, c.compact);
        EXPECT_EQ(v, c.variant) << c.size << c.round << c.compact;
        EXPECT_EQ(Grabber::sectionIconFormatForIconVariant(v), c.format) << v;
        EXPECT_EQ(Grabber::monogramDiameterForIconVariant(v), c.diameter) << v;
    }
    // These numbers border the valid runs 38 to 41, 43 to 46 and 49 to 52, or lie far from them,
    // so a range check that took in one number too many would fail here. Zero means no format and
    // no diameter.
    for (uint32_t v : {0u, 37u, 42u, 47u, 48u, 53u, 200u}) {
        EXPECT_EQ(Grabber::sectionIconFormatForIconVariant(v), 0u) << v;
        EXPECT_EQ(Grabber::monogramDiameterForIconVariant(v), 0.0) << v;
    }
}

// A phone app's bulletin whose wrist counterpart is installed: round (automatic shape), from the
// first source that has an image.
TEST_F(IconGrabberTest, AnInstalledCounterpartsIconComesFromTheFirstSourceThatHasOne) {
    // Each row takes away the first source of the row before it, so the expected colour moves one
    // source down the order.
    struct Case {
        const char* name;
        bool sectionIcon, subtypeIcon, localIcon;
        uint32_t expected;
    } cases[] = {
        {"section icon first", true, true, true, kSectionIconColor},
        {"then the subtype icon", false, true, true, kSubtypeIconColor},
        {"then the installed app's icon", false, false, true, kLocalIconColor},
        {"else the generic icon", false, false, false, kGenericColor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the apps left by the previous case; otherwise its icon file would still be there
        // for the case that expects none.
        fs::remove_all(root::path("/Applications"));
        install("com.example.watch.chat", c.localIcon ? std::optional(kLocalIconColor) : std::nullopt);
        postrel::TidrelSectionParametersIconStore::shared().reset();
        if (c.subtypeIcon)
            postrel::TidrelSectionParametersIconStore::shared().setIcon("com.example.chat", 3, iconOf(kSubtypeIconColor, 12));
        // The section is the phone app, which isn't installed here. The context names the wrist
        // app, and that installed app is what makes the icon local and therefore round.
        auto b = bulletin("com.example.chat");
        b->context[postrel::kTidrelContextWatchAppBundleIdentifierKey] = std::string("com.example.watch.chat");
        if (c.sectionIcon) b->sectionIcon = iconOf(kSectionIconColor, 12);
        auto a = grab(b, Grabber::kShapeAutomatic, 2);
        EXPECT_EQ(a.style, uint32_t(Grabber::kStyleRound));
        EXPECT_EQ(a.variant, 39u);
        EXPECT_EQ(a.format, 12u);
        EXPECT_EQ(a.centre(), c.expected);
    }
    // The traces are gathered over all four cases. The second one comes from the last case, the
    // only one whose app has no icon file.
    EXPECT_TRUE(logs().contains(
        "getIconForBulletin: bundleID=com.example.watch.chat localApp=YES compactDevice=NO showsContactPhoto=NO isRoundIcon=YES"));
    EXPECT_TRUE(logs().contains("getIconForBulletin/application/local: _imageFromLocalIcon returned no image for "
                                "bundleID=com.example.watch.chat"));
}

// Neither the section's own identifier nor the wrist app is installed, so the choice falls to the
// local app in the context. Being installed, it gets the round style: size 0 on a regular device
// is variant 44.
TEST_F(IconGrabberTest, TheAppIsTheLocalAppTheBulletinNamesWhenItsWristAppIsNotInstalled) {
    install("com.example.notes", kLocalIconColor);
    auto b = bulletin("com.example.notes.mirrored");
    b->context[postrel::kTidrelContextWatchAppBundleIdentifierKey] = std::string("com.example.watch.absent");
    b->context[postrel::kTidrelContextLocalAppBundleIdentifierKey] = std::string("com.example.notes");
    auto a = grab(b, Grabber::kShapeAutomatic, 0);
    EXPECT_EQ(a.style, uint32_t(Grabber::kStyleRound));
    EXPECT_EQ(a.variant, 44u);
    EXPECT_EQ(a.centre(), kLocalIconColor);
    EXPECT_TRUE(logs().contains("bundleID=com.example.notes localApp=YES"));
}

// An app that is not on this device: the board's section information, then the distributor's
// copy of it, which wins whenever the distributor knows the section.
TEST_F(IconGrabberTest, AnAppNotOnTheDeviceTakesItsIconFromTheSectionInformation) {
    struct Case {
        const char* name;
        bool boardHasSection, boardIcon;
        std::optional<bool> distributorIcon;  // none: the distributor does not know the section
        bool withBoard;
        uint32_t expected;
        const char* trace;
    } cases[] = {
        {"board lacks the section", false, false, std::nullopt, true, kGenericColor,
         "getIconForBulletin//application/remote: _sectionInfoFromSectionID is not present"},
        {"board's icon", true, true, std::nullopt, true, kBoardInfoColor,
         "getIconForBulletin//application/remote: returning an icon image"},
        {"distributor's icon replaces it", true, true, true, true, kDistributorInfoColor,
         "getIconForBulletin//application/remote: returning an icon image"},
        {"distributor without an icon still replaces it", true, true, false, true, kGenericColor,
         "getIconForBulletin//application/remote: returning default image"},
        {"no board to ask", true, true, std::nullopt, false, kGenericColor,
         "getIconForBulletin/fallout: returning default image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two rows expect the same trace text, so a trace left from the previous row would satisfy
        // the check without the grabber having written anything.
        logs().clear();
        postrel::TidrelSectionInfoStore::shared().reset();
        std::vector<postrel::PSTSectionInfo> infos;
        infos.reserve(2);
        // An unrelated section comes first, so a lookup that took the first entry instead of
        // matching the identifier would fail.
        infos.push_back({.sectionID = "com.example.other"});
        if (c.boardHasSection)
            infos.push_back({.sectionID = "com.example.far", .icon = c.boardIcon ? iconOf(kBoardInfoColor, 13) : nullptr});
        board_->setSectionInfos(infos);
        if (c.distributorIcon)
            postrel::TidrelSectionInfoStore::shared().setSectionInfo(
                {.sectionID = "com.example.far", .icon = *c.distributorIcon ? iconOf(kDistributorInfoColor, 13) : nullptr});
        // The bulletin's app isn't installed, so the automatic shape gives square: size 2 on a
        // regular device is variant 41, whose format is 13, the one the icons above carry.
        auto a = grab(bulletin("com.example.far"), Grabber::kShapeAutomatic, 2, c.withBoard);
        EXPECT_EQ(a.style, uint32_t(Grabber::kStyleSquare));
        EXPECT_EQ(a.variant, 41u);
        EXPECT_EQ(a.centre(), c.expected);
        EXPECT_TRUE(logs().contains(c.trace));
    }
}

TEST_F(IconGrabberTest, AContactPhotoGivesTheMonogramOrTheSilhouette) {
    ui::AddressBook::setPeople({{12, "Ada", "Quill"}});
    struct Case {
        const char* name;
        int32_t record;
        bool bookFails;
        uint32_t expected;
        const char* trace;
    } cases[] = {
        {"no record", -1, false, ui::ContactMonogrammer::kSilhouetteColor,
         "getIconForBulletin/contact: bulletin.addressBookRecordID is not present"},
        {"known person", 12, false, ui::ContactMonogrammer::kPersonColor,
         "_imageFromAddressBookRecordID: requesting diameter 27.5 from monogrammer"},
        {"unknown person", 13, false, ui::ContactMonogrammer::kSilhouetteColor,
         "_imageFromAddressBookRecordID: image not found returning silhouette"},
        {"address book unavailable", 12, true, ui::ContactMonogrammer::kSilhouetteColor,
         "Couldn't create address book: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        ui::AddressBook::setOpenError(c.bookFails ? std::optional(Error(ui::kAddressBookErrorDomain, 1, "locked"))
                                                  : std::nullopt);
        auto b = bulletin("com.example.messages");
        b->showsContactPhoto = true;
        b->addressBookRecordID = c.record;
        b->sectionIcon = iconOf(kSectionIconColor, 12);  // not used for a contact
        // The automatic shape is round for a contact even though its app isn't installed, unlike
        // the square answer such an app gets otherwise.
        auto a = grab(b, Grabber::kShapeAutomatic, 2);
        EXPECT_EQ(a.style, uint32_t(Grabber::kStyleRound));
        EXPECT_EQ(a.variant, 39u);
        EXPECT_EQ(a.image->surface().width, 55) << "27.5 points at scale 2";
        EXPECT_EQ(a.image->surface().at(27, 8), c.expected);
        EXPECT_TRUE(logs().contains(c.trace));
        EXPECT_TRUE(logs().contains("getIconForBulletin/fallout: returning an icon image"));
    }
}

TEST_F(IconGrabberTest, AnExplicitShapeOverridesTheAutomaticOneAndTheCompactDeviceHasItsVariants) {
    // Set before the requests because the variant depends on the device: size 2 square becomes 40
    // rather than 41, and size 2 round 38 rather than 39.
    ui::Screen::main().setVariant(ui::DeviceVariant::Compact);
    auto contact = bulletin("com.example.messages");
    contact->showsContactPhoto = true;
    auto square = grab(contact, Grabber::kShapeSquare, 2);
    EXPECT_EQ(square.style, uint32_t(Grabber::kStyleSquare));
    EXPECT_EQ(square.variant, 40u);
    EXPECT_EQ(square.format, 11u);
    // The opposite of the contact above: an app that isn't installed would be square automatically
    // and is asked for as round. With no board either, the image falls to the generic icon.
    auto round = grab(bulletin("com.example.far"), Grabber::kShapeRound, 2, false);
    EXPECT_EQ(round.style, uint32_t(Grabber::kStyleRound));
    EXPECT_EQ(round.variant, 38u);
    EXPECT_EQ(round.format, 10u);
    EXPECT_EQ(round.centre(), kGenericColor);
    EXPECT_TRUE(logs().contains("compactDevice=YES showsContactPhoto=NO isRoundIcon=YES"));
}

TEST_F(IconGrabberTest, APrecomposedVariantIsUsedUnchangedAndAnyOtherIsMasked) {
    // The 16 pixel source is drawn at the variant's diameter: 27.5 points times the scale of 2
    // gives 55 pixels.
    const auto masked = Grabber::imageFromSectionIcon(iconOf(kSectionIconColor, 12), 39);
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->surface().width, 55);
    EXPECT_EQ(masked->surface().at(0, 0), 0u) << "a round mask leaves the corner empty";
    // The same icon flagged as precomposed comes back with its own 16 pixels and its corner still
    // painted, so neither scaling nor the mask was applied.
    const auto kept = Grabber::imageFromSectionIcon(iconOf(kSectionIconColor, 12, true), 39);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->surface().width, 16);
    EXPECT_EQ(kept->surface().at(0, 0), kSectionIconColor);
    // The square variant keeps its edges.
    const auto square = Grabber::imageFromSectionIcon(iconOf(kSectionIconColor, 13), 41);
    EXPECT_EQ(square->surface().at(27, 0), kSectionIconColor);
    EXPECT_EQ(Grabber::imageFromSectionIcon(nullptr, 39), nullptr);
    EXPECT_EQ(Grabber::imageFromSectionIcon(std::make_shared<PSTSectionIcon>(), 39), nullptr);
}

// A section icon comes from the board or the phone: it may name files only under the app and
// system roots.
TEST_F(IconGrabberTest, ASectionIconNamesOnlyFilesUnderTheAppAndSystemRoots) {
    // The same picture is put in all three directories, so a refused path is refused for where it
    // lies and not because the file is missing.
    for (const char* dir : {"/Applications/Chat.app", "/var/mobile/Library", "/System/Library/Icons"}) {
        fs::create_directories(root::path(dir));
        ASSERT_TRUE(ui::writePNG(ui::Surface::make(8, 8, kSectionIconColor), root::path(std::string(dir) + "/Icon@2x.png")).ok());
    }
    std::ofstream(root::path("/Applications/Chat.app/Info.plist"))
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
        << "<string>com.example.chat</string></dict></plist>";
    // Two rows need a closer look. The climbing path begins with an allowed root but leads to the
    // picture in the user's data, so matching the start of the text alone would let it through.
    // The bundle that can't be opened comes with an image path that is accepted on its own in the
    // first row, yet gives nothing: a named bundle that fails isn't followed by a try of the path.
    struct Case {
        const char* name;
        PSTSectionIconVariant variant;
        bool image;
    } cases[] = {
        {"file in an app", {.format = 12, .imagePath = "/Applications/Chat.app/Icon@2x.png", .isPrecomposed = true}, true},
        {"file of the system", {.format = 12, .imagePath = "/System/Library/Icons/Icon@2x.png", .isPrecomposed = true}, true},
        {"file in the user's data", {.format = 12, .imagePath = "/var/mobile/Library/Icon@2x.png"}, false},
        {"climbing out of an app", {.format = 12, .imagePath = "/Applications/../var/mobile/Library/Icon@2x.png"}, false},
        {"relative path", {.format = 12, .imagePath = "Applications/Chat.app/Icon@2x.png"}, false},
        {"named image of an app", {.format = 12, .imageName = "Icon", .bundlePath = "/Applications/Chat.app"}, true},
        {"named image of a data folder", {.format = 12, .imageName = "Icon", .bundlePath = "/var/mobile/Library"}, false},
        {"bundle that cannot be opened", {.format = 12, .imageName = "Icon", .bundlePath = "/Applications/None.app",
                                          .imagePath = "/Applications/Chat.app/Icon@2x.png"}, false},
        {"nothing to draw", {.format = 12}, false},
    };
    // Each variant is alone in its icon and has format 12, the one variant 39 maps to, so its
    // image source decides the result.
    for (const auto& c : cases) {
        auto icon = std::make_shared<PSTSectionIcon>();
        icon->variants.push_back(c.variant);
        EXPECT_EQ(Grabber::imageFromSectionIcon(icon, 39) != nullptr, c.image) << c.name;
    }
}

TEST_F(IconGrabberTest, TheGenericIconIsTheShellBundlesOwnWhenItHasOne) {
    // (Without a bundle it is drawn: the other cases.) The process's bundle is looked up once per test.
    const fs::path bundle = root() / "Applications/Whirlex.app";
    fs::create_directories(bundle);
    std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                            "<key>CFBundleIdentifier</key><string>com.quillon.Whirlex</string></dict></plist>";
    ASSERT_TRUE(ui::writePNG(ui::Surface::make(10, 10, 0xFF445566), bundle / "General_Icon@2x.png").ok());
    ::setenv("KESTROS_BUNDLE_PATH", bundle.c_str(), 1);
    // The bundle path must be in the environment before this request. grab() drains the queue, so
    // the lookup is over by the time the variable is removed.
    auto a = grab(bulletin("com.example.far"), 0, 2, false);
    ::unsetenv("KESTROS_BUNDLE_PATH");
    EXPECT_EQ(a.centre(), 0xFF445566u);
}

// The grabber keeps itself alive until it has answered, even when its caller lets go at once.
TEST_F(IconGrabberTest, TheQueuedWorkKeepsTheGrabberUntilItHasAnswered) {
    // Watches the grabber without owning it. The inner block's reference ends before drain(), so a
    // live pointer after the block can only come from the queued work.
    std::weak_ptr<Grabber> weak;
    int calls = 0;
    {
        auto g = Grabber::create();
        weak = g;
        EXPECT_EQ(g->queue()->label(), "com.quillon.Whirlex.NotificationIconGrabber");
        g->getIconForBulletin(bulletin("com.example.far"), board_, 0, 2, [&](auto, auto, auto, auto) { ++calls; });
    }
    EXPECT_FALSE(weak.expired());
    drain();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(weak.expired());
}

// On real threads: many requests at once over every path, each answered once on the main queue.
class ThreadedIconGrabberTest : public kestros::testing::ThreadedDeviceTest {};

// Sends 24 requests without waiting between them, eight down each of three paths: the board's
// section information, a subtype icon and a contact. The shared stores are filled before the first
// request, so the test changes nothing in them while requests run.
TEST_F(ThreadedIconGrabberTest, ConcurrentRequestsEachAnswerOnceOnTheMainQueue) {
    ui::AddressBook::setPeople({{5, "Ada", "Quill"}});
    auto board = std::make_shared<postrel::PSTObserver>();
    board->setSectionInfos({{.sectionID = "com.example.far", .icon = iconOf(kBoardInfoColor, 13)}});
    postrel::TidrelSectionParametersIconStore::shared().setIcon("com.example.sub", std::nullopt, iconOf(kSubtypeIconColor, 13));
    constexpr int kCount = 24;
    std::atomic<int> answered{0}, offMain{0};
    // Sized up front so that each callback writes its own slot and the vector never moves while
    // answers arrive.
    std::vector<uint32_t> centres(kCount);
    for (int i = 0; i < kCount; ++i) {
        auto b = std::make_shared<PSTBulletin>();
        b->bulletinID = "b-" + std::to_string(i);
        switch (i % 3) {
            case 0: b->sectionID = "com.example.far"; break;
            case 1: b->sectionID = "com.example.sub"; break;
            default:
                b->sectionID = "com.example.messages";
                b->showsContactPhoto = true;
                b->addressBookRecordID = 5;
        }
        // The index is captured by value because the loop changes it before the answer comes; the
        // rest is captured by reference and must last until every answer is in.
        Grabber::create()->getIconForBulletin(b, board, 0, 2, [&, i](ui::ImagePtr image, uint32_t, uint32_t, uint32_t) {
            if (!dispatch::Queue::main()->isCurrent()) ++offMain;
            centres[size_t(i)] = image ? image->surface().at(image->surface().width / 2, 4) : 0;
            // Counted after the slot is written: once the count reaches 24, every colour is in
            // place for the checks.
            ++answered;
        });
    }
    ASSERT_TRUE(dispatch::runMainQueueUntil([&] { return answered.load() == kCount; }, std::chrono::seconds(30)));
    EXPECT_EQ(offMain.load(), 0);
    for (int i = 0; i < kCount; ++i) {
        // Repeats the i % 3 split of the switch above, so an answer delivered to the wrong kind of
        // request shows as a wrong colour.
        const uint32_t expected = i % 3 == 0 ? kBoardInfoColor : i % 3 == 1 ? kSubtypeIconColor : ui::ContactMonogrammer::kPersonColor;
        EXPECT_EQ(centres[size_t(i)], expected) << i;
    }
}

}  // namespace
}  // namespace whirlex
