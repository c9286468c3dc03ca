// The screen flash's timing and the screenshot that goes to the paired phone.

#include <filesystem>

#include <gtest/gtest.h>

#include "Whirlex/Testing/WLXUIScreenShotter.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Glances/PKCClockViewController.h"
#include "Whirlex/Launch/Whirlex.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/lks/Fabric.h"
#include "kestros/mach/Port.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Surface.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/ComplicationSettings.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace std::chrono_literals;

class ScreenFlashTest : public kestros::testing::DeviceTest {};

TEST_F(ScreenFlashTest, RepeatedFlashesKeepTheScreenLitAndFadeAfterTheLast) {
    auto f = WLXUIScreenFlash::mainScreenFlasher();
    f->flashWhite();
    ASSERT_NE(f->flashWindow(), nullptr);
    EXPECT_EQ(f->flashWindow()->level(), kWLXScreenFlashWindowLevel);
    advance(50ms);
    f->flashColor(ui::Color::rgb(1, 0, 0));  // visible: keeps its white
    EXPECT_EQ(f->flashViewColor()->red, 1);
    EXPECT_EQ(f->flashViewColor()->green, 1);
    advance(60ms);  // 0.11 s after the first, 0.06 s after the second: still lit
    EXPECT_TRUE(f->windowVisible());
    EXPECT_NE(f->flashWindow(), nullptr);
    advance(600ms);
    EXPECT_FALSE(f->windowVisible());
    EXPECT_EQ(f->flashWindow(), nullptr);
}

class ScreenShotterTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        phone_ = *lks::Endpoint::attach(lks::DeviceRecord{"PHONE-1", "Paired Phone", "Phone14,2", "local-account", true});
        drain();
    }
    void TearDown() override {
        phone_.reset();
        DeviceTest::TearDown();
    }
    lks::EndpointPtr phone_;
};

TEST_F(ScreenShotterTest, ScreenshotGoesToThePhoneAsAnArchivedDictionary) {
    auto shotter = WLXUIScreenShotter::sharedInstance();
    EXPECT_FALSE(shotter->saveScreenshot(true));  // nothing on screen
    EXPECT_TRUE(shotter->playedSounds().empty());

    auto w = ui::Window::create();
    w->setBackgroundColor(ui::Color::rgb(0, 0.5, 0));
    w->makeKeyAndVisible();
    ASSERT_TRUE(shotter->saveScreenshot(false));
    drain();
    EXPECT_EQ(shotter->playedSounds(), std::vector<int>{1449});
    EXPECT_EQ(WLXUIScreenFlash::mainScreenFlasher()->flashWindow(), nullptr);
    auto got = phone_->received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].service, kWLXScreenshotterServiceName);
    EXPECT_EQ(got[0].priority, 200);
    EXPECT_EQ(got[0].options.getDouble(lks::LKSSendMessageOptionTimeoutKey), 86400);
    auto value = plist::unarchiveValue(std::span<const uint8_t>(got[0].payload.dataValue()));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->getUInt("t"), 0u);
    auto png = value->getData("d");
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 8u);
    EXPECT_EQ((*png)[1], 'P');

    // The kit's snapshot, missing or no picture, goes as absent.
    const auto kitFile = root::path(wlx::kActiveFaceSnapshotPath);
    for (const char* contents : {static_cast<const char*>(nullptr), "\x89PNG not a picture"}) {
        SCOPED_TRACE(contents ? "a file that is no picture" : "no file");
        if (contents) {
            std::filesystem::create_directories(kitFile.parent_path());
            ASSERT_TRUE(root::writeFileAtomically(kitFile, contents).ok());
        }
        const size_t before = phone_->received().size();
        shotter->saveWatchFaceSnapshot();
        drain();
        got = phone_->received();
        ASSERT_EQ(got.size(), before + 1);
        value = plist::unarchiveValue(std::span<const uint8_t>(got.back().payload.dataValue()));
        ASSERT_TRUE(value);
        EXPECT_EQ(value->getUInt("t"), 1u);
        EXPECT_TRUE(value->getData("d")->empty());
    }
}

// The shutter is played through the shell's sound player, and on the rotated display the picture
// is turned so that what is at the top of the display is at the top of the picture.
TEST_F(ScreenShotterTest, TheShutterIsPlayedAndARotatedDisplayIsSentUpright) {
    auto bounds = ui::Screen::main().bounds();
    auto w = ui::Window::create();
    w->setBackgroundColor(ui::Color::rgb(0, 0, 1));
    auto top = ui::View::create(ui::Rect{{0, 0}, {bounds.size.width, bounds.size.height / 2}});
    top->setBackgroundColor(ui::Color::rgb(1, 0, 0));
    w->addSubview(top);
    w->makeKeyAndVisible();
    auto firstPixel = [&](size_t i) {
        auto got = phone_->received();
        auto value = plist::unarchiveValue(std::span<const uint8_t>(got.at(i).payload.dataValue()));
        auto surface = ui::decodePNG(*value->getData("d"));
        return surface->at(0, 0) & 0x00ffffffu;
    };
    kestros::audio::clearRecordedSounds();
    for (bool inverted : {false, true}) {
        SCOPED_TRACE(inverted);
        kestros::wlx::WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(inverted);
        ASSERT_TRUE(WLXUIScreenShotter::sharedInstance()->saveScreenshot(false));
        drain();
    }
    kestros::wlx::WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(false);
    EXPECT_EQ(firstPixel(0), 0xff0000u);
    EXPECT_EQ(firstPixel(1), 0x0000ffu);
    EXPECT_EQ(WLXAlertPlayerLogger::sharedInstance()->playedSounds(), (std::vector<uint32_t>{1449, 1449}));
    auto sounds = kestros::audio::recordedSounds();
    ASSERT_FALSE(sounds.empty());
    EXPECT_EQ(sounds[0].id, 1449u);
}

// A failed capture neither flashes nor sends; a taken one with the flash asked for lights the
// white flash above everything, which then fades away.
TEST_F(ScreenShotterTest, TheFlashFollowsOnlyATakenScreenshot) {
    auto shotter = WLXUIScreenShotter::sharedInstance();
    auto flasher = WLXUIScreenFlash::mainScreenFlasher();
    EXPECT_FALSE(shotter->saveScreenshot(true));
    drain();
    EXPECT_EQ(flasher->flashWindow(), nullptr);
    EXPECT_TRUE(phone_->received().empty());

    auto w = ui::Window::create();
    w->setBackgroundColor(ui::Color::rgb(0, 0.5, 0));
    w->makeKeyAndVisible();
    ASSERT_TRUE(shotter->saveScreenshot(true));
    ASSERT_NE(flasher->flashWindow(), nullptr);
    EXPECT_TRUE(flasher->windowVisible());
    EXPECT_EQ(flasher->flashWindow()->level(), kWLXScreenFlashWindowLevel);
    EXPECT_EQ(flasher->flashViewColor(), ui::Color::whiteColor());
    drain();
    EXPECT_EQ(phone_->received().size(), 1u);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(flasher->flashWindow(), nullptr);
    EXPECT_FALSE(flasher->windowVisible());
}

// The shell draws the clock face to the kit's snapshot file at launch and at each face change,
// and the file's picture goes to the phone as a clock-face snapshot; the same face again sends
// nothing.
class FaceSnapshotTest : public ScreenShotterTest {
protected:
    void TearDown() override {
        app_.reset();
        mach::resetForTests();
        ScreenShotterTest::TearDown();
    }
    void launch() {
        Whirlex::preScenardInitializationHook();
        Whirlex::postScenardInitializationHook();
        app_ = Whirlex::create();
        app_->applicationDidFinishLaunching();
        drain();
    }
    // The "d" of every clock-face snapshot the phone got, in order.
    std::vector<std::vector<uint8_t>> faceSnapshots() {
        std::vector<std::vector<uint8_t>> pictures;
        for (auto& m : phone_->received()) {
            if (m.service != kWLXScreenshotterServiceName) continue;
            auto value = plist::unarchiveValue(std::span<const uint8_t>(m.payload.dataValue()));
            if (value && value->getUInt("t") == 1u) pictures.push_back(value->getData("d").value_or(std::vector<uint8_t>{}));
        }
        return pictures;
    }
    static std::vector<uint8_t> snapshotFile() {
        auto bytes = root::readFile(root::path(wlx::kActiveFaceSnapshotPath));
        return bytes ? std::vector<uint8_t>(bytes->begin(), bytes->end()) : std::vector<uint8_t>{};
    }
    std::shared_ptr<Whirlex> app_;
};

TEST_F(FaceSnapshotTest, AFaceChangeSendsTheNewSnapshotAndTheSameFaceSendsNothing) {
    launch();
    auto atLaunch = faceSnapshots();
    ASSERT_EQ(atLaunch.size(), 1u);
    EXPECT_EQ(atLaunch[0], snapshotFile());
    auto picture = ui::decodePNG(atLaunch[0]);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, int(ui::Screen::main().bounds().size.width * ui::Screen::main().scale()));

    auto clock = PKCClockViewController::sharedClockViewController();
    const int updates = clock->snapshotUpdates();
    ASSERT_TRUE(root::writeFileAtomically(root::path(wlx::kActiveFaceSnapshotPath), "stale").ok());
    clock->setCurrentFaceDescription("Chronograph Face");
    drain();
    EXPECT_EQ(clock->snapshotUpdates(), updates + 1);
    auto sent = faceSnapshots();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], snapshotFile());
    EXPECT_TRUE(ui::decodePNG(sent[1]));

    // Another face is news even when it draws the same picture.
    clock->setCurrentFaceDescription("Solar Dial Face");
    drain();
    ASSERT_EQ(faceSnapshots().size(), 3u);
    EXPECT_EQ(faceSnapshots()[2], sent[1]);

    // Neither the same face nor a redraw of an unchanged face is news.
    clock->setCurrentFaceDescription("Solar Dial Face");
    clock->updateSnapshotsSynchronously();
    drain();
    EXPECT_EQ(faceSnapshots().size(), 3u);
}

}  // namespace
}  // namespace whirlex
