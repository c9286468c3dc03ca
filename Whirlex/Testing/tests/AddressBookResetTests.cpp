// The contacts sort reset runs off the main thread while the main thread waits for it with its
// run loop turning, and clears the store's stale mark.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "Whirlex/Testing/WLXMaintenanceServices.h"
#include "kestros/log/Log.h"
#include "kestros/log/Sink.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {
namespace {

class AddressBookResetTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(AddressBookResetTest, TheResetRunsOffTheMainThreadAndTheCallWaitsForIt) {
    std::atomic<bool> finished{false};
    std::thread::id ranOn;
    WLXAddressBookResetHack::setContactsReset([&] {
        ranOn = std::this_thread::get_id();
        finished = true;
    });
    WLXAddressBookResetHack hack;
    hack.resetSortDataInProcessIfNeeded();
    EXPECT_TRUE(finished);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(hack.ran());
}

TEST_F(AddressBookResetTest, StaleSortDataIsResetAndFreshDataLeftAlone) {
    auto marker = WLXAddressBookResetHack::staleSortDataMarker();
    WLXAddressBookResetHack().resetSortDataInProcessIfNeeded();  // nothing stale: returns at once
    std::filesystem::create_directories(marker.parent_path());
    std::ofstream(marker) << "stale\n";
    WLXAddressBookResetHack().resetSortDataInProcessIfNeeded();
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// With the store's own reset (no replacement set) the timing lines follow the
// "ABAddressBookTiming" default, whether or not anything was stale.
TEST_F(AddressBookResetTest, TheStoresOwnResetIsTimedOnlyWhenTimingIsOn) {
    auto previous = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    for (bool timing : {false, true}) {
        SCOPED_TRACE(timing);
        kestros::prefs::UserDefaults(kestros::wlx::kWLXSPreferencesDomain).setBool(timing, "ABAddressBookTiming");
        auto capture = kestros::log::CaptureSink::install();
        WLXAddressBookResetHack().resetSortDataInProcessIfNeeded();
        capture->uninstall();
        EXPECT_EQ(capture->contains("Starting ABAddressBookResetSortDataInProcessIfNeeded"), timing);
        EXPECT_EQ(capture->contains("seconds to complete ABAddressBookResetSortDataInProcessIfNeeded"), timing);
    }
    kestros::log::setlogmask(previous);
}

}  // namespace
}  // namespace whirlex
