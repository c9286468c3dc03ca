// The paired-device registry: the paired phones it lists, and an erase that empties the wearer's
// home folder and removes the passcode while the rest of the device root stays.
#include <filesystem>
#include <fstream>


#include <gtest/gtest.h>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/security/PairedDeviceRegistry.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::security::registry {
namespace {

namespace fs = std::filesystem;

class PairedDeviceRegistryTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        keybag::setKeyDerivationRounds(1000);
    }
    static void write(const std::string& devicePath, const std::string& text) {
        const auto p = root::path(devicePath);
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
};

TEST_F(PairedDeviceRegistryTest, ListsThePairedPhonesOfItsFile) {
    struct Case {
        const char* file;
        std::vector<std::string> devices;
    } cases[] = {
        {nullptr, {}},
        {"<plist version=\"1.0\"><array><string>Example Phone</string><string></string><integer>3</integer></array></plist>",
         {"Example Phone"}},
        {"<plist version=\"1.0\"><dict/></plist>", {}},
        {"not a property list", {}},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(root::path(kPairedDevicesPath), ec);
        if (c.file) write(kPairedDevicesPath, c.file);
        EXPECT_EQ(devices(), c.devices) << (c.file ? c.file : "(no file)");
    }
}

TEST_F(PairedDeviceRegistryTest, EraseEmptiesTheHomeFolderAndRemovesThePasscodeOnly) {
    write("/var/mobile/Library/Preferences/com.example.settings.plist", "<plist version=\"1.0\"><dict/></plist>");
    write("/var/mobile/Media/photo.jpg", "pixels");
    write("/System/Library/Kestros/keep.txt", "system");
    write(kPairedDevicesPath, "<plist version=\"1.0\"><array><string>Example Phone</string></array></plist>");
    ASSERT_TRUE(keybag::setPasscode("5551").ok());
    std::optional<Error> heard = Error("unset", 0);
    unpairWithDevice(std::string("Example Phone"), true, [&](std::optional<Error> e) { heard = std::move(e); });
    EXPECT_FALSE(heard) << heard->description();
    EXPECT_TRUE(fs::is_directory(root::path("/var/mobile")));
    EXPECT_TRUE(fs::is_empty(root::path("/var/mobile")));
    EXPECT_TRUE(fs::exists(root::path("/System/Library/Kestros/keep.txt"))) << "outside the user data";
    EXPECT_FALSE(keybag::isPasscodeSet());
    EXPECT_TRUE(devices().empty()) << "no longer paired";
}

TEST_F(PairedDeviceRegistryTest, UnpairingWithoutEraseKeepsTheData) {
    write("/var/mobile/Media/photo.jpg", "pixels");
    ASSERT_TRUE(keybag::setPasscode("5551").ok());
    unpairWithDevice(std::nullopt, false, nullptr);
    EXPECT_TRUE(fs::exists(root::path("/var/mobile/Media/photo.jpg")));
    EXPECT_TRUE(keybag::isPasscodeSet());
}

TEST_F(PairedDeviceRegistryTest, AnEraseThatCannotReadTheDataReportsItAndKeepsThePasscode) {
    // The home is not a folder it can go through.
    fs::remove_all(root::path("/var/mobile"));
    write("/var/mobile", "not a folder");
    ASSERT_TRUE(keybag::setPasscode("5551").ok());
    std::optional<Error> heard;
    unpairWithDevice(std::nullopt, true, [&](std::optional<Error> e) { heard = std::move(e); });
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->domain(), kErrorDomain);
    EXPECT_TRUE(keybag::isPasscodeSet()) << "a failed erase leaves the device as it was";
}

}  // namespace
}  // namespace kestros::security::registry
