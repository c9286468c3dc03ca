#include <gtest/gtest.h>

#include <filesystem>

#include "kestros/bundle/ExtensionPoints.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::bundle {
namespace {

class ExtensionPointsTest : public testing::DeviceTest {};

TEST_F(ExtensionPointsTest, TheFileDecidesAndTheDevicesOwnPointsAreKnownWithoutIt) {
    using plist::Value;
    // No file: only the built-in points are known, and they add nothing.
    EXPECT_EQ(extensionPointDescription("com.quillon.vantlekit"), Value::dictionary({}));
    EXPECT_EQ(extensionPointDescription("com.quillon.fileprovider-nonui"), Value::dictionary({}));
    EXPECT_FALSE(extensionPointDescription("com.example.point"));

    const Value widget = Value::dictionary({{"NSExtension", Value::dictionary({{"NSExtensionPrincipalClass", Value("W")}})}});
    const Value kit = Value::dictionary({{"NSExtension", Value::dictionary({{"NSExtensionPrincipalClass", Value("K")}})}});
    std::filesystem::create_directories(root::path("/System/Library/Kestros"));
    ASSERT_TRUE(plist::writeFile(root::path("/System/Library/Kestros/ExtensionPoints.plist"),
                                 Value::dictionary({{"com.example.point", widget}, {"com.quillon.vantlekit", kit}}),
                                 plist::Format::Xml));
    EXPECT_EQ(extensionPointDescription("com.example.point"), widget);
    EXPECT_EQ(extensionPointDescription("com.quillon.vantlekit"), kit);  // the file's own description wins
    EXPECT_EQ(extensionPointDescription("com.quillon.fileprovider-nonui"), Value::dictionary({}));

    // A test may still take a point away.
    setExtensionPointDescriptionForTests("com.quillon.vantlekit", std::nullopt);
    EXPECT_FALSE(extensionPointDescription("com.quillon.vantlekit"));
}

}  // namespace
}  // namespace kestros::bundle
