// The screen flash's timing and the screenshot that goes to the paired phone.

#include <gtest/gtest.h>

#include "Whirlex/Testing/WLXUIScreenShotter.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/lks/Fabric.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Surface.h"
#include "kestros/ui/Window.h"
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

    shotter->saveWatchFaceSnapshot(std::nullopt);
    drain();
    got = phone_->received();
    ASSERT_EQ(got.size(), 2u);
    value = plist::unarchiveValue(std::span<const uint8_t>(got[1].payload.dataValue()));
    EXPECT_EQ(value->getUInt("t"), 1u);
    EXPECT_TRUE(value->getData("d")->empty());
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

}  // namespace
}  // namespace whirlex
