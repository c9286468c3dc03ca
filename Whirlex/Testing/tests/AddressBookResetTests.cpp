// The contacts sort reset runs off the main thread while the main thread waits for it with its
// run loop turning, and clears the store's stale mark.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "Whirlex/Testing/WLXMaintenanceServices.h"
#include "kestros/testing/DeviceTest.h"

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

}  // namespace
}  // namespace whirlex
