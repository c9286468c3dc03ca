// Airplane mode as two programs see it: one changes it, the other hears of it on its queue.
#include <gtest/gtest.h>

#include "kestros/device/RadiosPreferences.h"
#include "kestros/device/ScreenReader.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class RadiosPreferencesTest : public testing::DeviceTest {};

// The writer has no queue or callback, so it can read and change the setting but hears nothing;
// only the listener counts. Three writes give two notices, because the middle one repeats the
// current value.
TEST_F(RadiosPreferencesTest, AChangeIsKeptAndHeardOnceByEveryBoundObject) {
    int heard = 0;
    RadiosPreferences listener(dispatch::Queue::main(), [&] { ++heard; });
    RadiosPreferences writer(nullptr, nullptr);
    EXPECT_FALSE(listener.airplaneMode()) << "off without a file";
    writer.setAirplaneMode(true);
    drain();
    EXPECT_TRUE(listener.airplaneMode());
    EXPECT_EQ(heard, 1);
    writer.setAirplaneMode(true);
    drain();
    EXPECT_EQ(heard, 1) << "no change, no notice";
    writer.setAirplaneMode(false);
    drain();
    // A newly made object reads the value, so it comes from what was stored and not from the
    // writer's memory.
    EXPECT_FALSE(RadiosPreferences(nullptr, nullptr).airplaneMode());
    EXPECT_EQ(heard, 2);
}

// A write that cannot land (a folder where the file goes) is reported, not taken as done.
TEST_F(RadiosPreferencesTest, FailedWritesAreReportedAndChangeNothing) {
    // Folders at the two paths make the later writes fail, whichever user runs the test.
    ASSERT_TRUE(root::createDirectories(root::path(kRadiosPreferencesPath)));
    ASSERT_TRUE(root::createDirectories(root::path(kAccessibilityPreferencesPath)));
    RadiosPreferences radios(nullptr, nullptr);
    EXPECT_FALSE(radios.setAirplaneMode(true));
    EXPECT_FALSE(radios.airplaneMode());
    // Succeeds while the path is still blocked, because the mode is already off.
    EXPECT_TRUE(radios.setAirplaneMode(false)) << "the current value needs no write";
    EXPECT_FALSE(setScreenReaderEnabled(true));
    EXPECT_FALSE(screenReaderEnabled());
}

TEST_F(RadiosPreferencesTest, TheScreenReaderSwitchIsKeptAndAnnounced) {
    int heard = 0, token = -1;
    notify::notify_register_dispatch(kScreenReaderChangedNotification, &token, dispatch::Queue::main(), [&](int) { ++heard; });
    EXPECT_FALSE(screenReaderEnabled()) << "off without a file";
    EXPECT_TRUE(setScreenReaderEnabled(true));
    // Setting the same value again reports success but posts nothing, so the count below is 1 and
    // not 2.
    EXPECT_TRUE(setScreenReaderEnabled(true));
    drain();
    EXPECT_TRUE(screenReaderEnabled());
    EXPECT_EQ(heard, 1) << "no change, no notice";
    EXPECT_TRUE(setScreenReaderEnabled(false));
    EXPECT_FALSE(screenReaderEnabled());
    EXPECT_FALSE(RadiosPreferences(nullptr, nullptr).airplaneMode()) << "the two switches are apart";
    // The handler refers to heard, a local, so the registration has to end with the test.
    notify::notify_cancel(token);
}

}  // namespace
}  // namespace kestros::device
