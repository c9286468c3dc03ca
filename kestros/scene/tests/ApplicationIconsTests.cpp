// An installed application's icon bitmap for an icon variant.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationIcons.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::scene {
namespace {

class ApplicationIconsTest : public testing::DeviceTest {};

// Each file holds a word instead of a picture, so the comparison shows which file the data came
// from.
TEST_F(ApplicationIconsTest, TheVariantsOwnFileComesFirstThenTheCommonOne) {
    const auto app = root::path("/Applications/Notes.app");
    std::filesystem::create_directories(app);
    std::ofstream(app / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                         "<key>CFBundleIdentifier</key><string>com.example.notes</string></dict></plist>";
    // The temporary stream closes at the end of its statement, so the content is on disk before
    // the rescan.
    std::ofstream(app / "AppIcon@2x.png") << "common";
    std::ofstream(app / "AppIcon-39@2x.png") << "own";
    ApplicationLibrary::sharedInstance().rescan();
    auto text = [](const std::optional<std::vector<uint8_t>>& d) {
        return d ? std::string(d->begin(), d->end()) : std::string("(none)");
    };
    EXPECT_EQ(text(applicationIconDataForVariant("com.example.notes", 39)), "own");
    // Variant 41 has no file of its own and falls back to the common one.
    EXPECT_EQ(text(applicationIconDataForVariant("com.example.notes", 41)), "common");
    EXPECT_EQ(text(applicationIconDataForVariant("com.example.absent", 41)), "(none)");
    // Variant 41 is asked again because 39 still has its own file, which would hide the change to
    // the common one.
    std::filesystem::remove(app / "AppIcon@2x.png");
    std::ofstream(app / "AppIcon@2x.png");  // empty: no icon
    EXPECT_EQ(text(applicationIconDataForVariant("com.example.notes", 41)), "(none)");
}

}  // namespace
}  // namespace kestros::scene
