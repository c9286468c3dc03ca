// Reading a bundle's declarations without opening it: the file as it stands, nothing registered.
#include <gtest/gtest.h>

#include <filesystem>

#include "kestros/bundle/Bundle.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::bundle {
namespace {

namespace fs = std::filesystem;

class InfoDictionaryTest : public testing::DeviceTest {};

TEST_F(InfoDictionaryTest, TheFileIsReadAsItStandsAndTheBundleJoinsNoRegistry) {
    const fs::path dir = root() / "System/Library/Assistant/Plugins/Atlas.assistantBundle";
    fs::create_directories(dir);
    ASSERT_TRUE(plist::writeFile(dir / "Info.plist", Value::dictionary({{"CFBundleIdentifier", Value("com.example.atlas.info")}}),
                                 plist::Format::Binary));
    auto info = readInfoDictionary(dir);
    ASSERT_TRUE(info) << info.error().description();
    EXPECT_EQ(info->getString("CFBundleIdentifier"), "com.example.atlas.info");
    EXPECT_EQ(Bundle::withIdentifier("com.example.atlas.info"), nullptr);

    ASSERT_TRUE(plist::writeFile(dir / "Info.plist", Value::dictionary({{"CFBundleIdentifier", Value("com.example.atlas.two")}}),
                                 plist::Format::Xml));
    EXPECT_EQ(readInfoDictionary(dir)->getString("CFBundleIdentifier"), "com.example.atlas.two") << "nothing is kept";

    ASSERT_TRUE(root::writeFileAtomically(dir / "Info.plist", "<plist><array/></plist>"));
    auto array = readInfoDictionary(dir);
    ASSERT_FALSE(array);
    EXPECT_EQ(array.error().code(), int64_t(ErrorCode::InvalidInfo));
    auto missing = readInfoDictionary(root() / "System/Library/Assistant/Plugins/None.assistantBundle");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), int64_t(ErrorCode::NotABundle));
}

}  // namespace
}  // namespace kestros::bundle
