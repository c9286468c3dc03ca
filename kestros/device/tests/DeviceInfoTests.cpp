#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class DeviceInfoTest : public testing::DeviceTest {
protected:
    void writeInfo(const Value& v) {
        auto p = root::path("/System/Library/Kestros/DeviceInfo.plist");
        ASSERT_TRUE(root::createDirectories(p.parent_path()).ok());
        ASSERT_TRUE(plist::writeFile(p, v, plist::Format::Xml).ok());
    }
};

TEST_F(DeviceInfoTest, AnswersBuiltInDefaultsWithoutAFile) {
    struct Case {
        const char* key;
        Value expected;
    };
    const Case cases[] = {
        {"ProductType", "Watch2,4"},        {"ProductVersion", "3.2"},
        {"BuildVersion", "14V753"},         {"HWModelStr", "N28aAP"},
        {"ModelNumber", "MP0A2"},           {"InternalBuild", false},
        {"quillon-internal-install", false}, {"ReleaseType", ""},
        {"CarrierInstallCapability", false}, {"RegionInfo", "LL/A"},
        {"DeviceClass", "Watch"},           {"DeviceClassNumber", 6},
        {"HasBaseband", false},             {"main-screen-scale", 2.0},
        {"UserAssignedDeviceName", "Wrist"}, {"SupportedDeviceFamilies", Value::array({Value(4)})},
        {"ExternalPowerSourceConnected", false}, {"BatteryIsCharging", false},
        {"PasswordProtected", false},
    };
    for (const Case& c : cases) {
        auto v = copyAnswer(c.key);
        ASSERT_TRUE(v) << c.key;
        EXPECT_EQ(v->type(), c.expected.type()) << c.key;
        EXPECT_EQ(*v, c.expected) << c.key;
    }
    EXPECT_EQ(copyAnswer("NoSuchKey"), std::nullopt);
    EXPECT_FALSE(isInternalBuild());
    EXPECT_EQ(productType(), "Watch2,4");
    EXPECT_EQ(buildVersion(), "14V753");
}

TEST_F(DeviceInfoTest, PerRootIdentifiersAreWellFormedAndStable) {
    std::string udid = uniqueDeviceId();
    ASSERT_EQ(udid.size(), 40u);
    for (char c : udid) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c)) << udid;
    std::string serial = copyAnswer("SerialNumber")->stringValue();
    ASSERT_EQ(serial.size(), 12u);
    for (char c : serial) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || std::isupper(c)) << serial;

    reload();
    EXPECT_EQ(uniqueDeviceId(), udid);

    // Another device root is another device.
    auto other = root() / "other-device";
    std::filesystem::create_directories(other);
    root::setRoot(other);
    EXPECT_NE(uniqueDeviceId(), udid);
    root::setRoot(root());
    EXPECT_EQ(uniqueDeviceId(), udid);
}

TEST_F(DeviceInfoTest, FileAnswersOverDefaultsUntilReload) {
    writeInfo(Value::dictionary({{"ProductType", "Watch3,1"}, {"ReleaseType", "Desense"}, {"wapi", true}}));
    EXPECT_EQ(productType(), "Watch3,1");
    EXPECT_EQ(copyAnswer("ReleaseType"), Value("Desense"));
    EXPECT_EQ(copyAnswer("wapi"), Value(true));
    EXPECT_EQ(buildVersion(), "14V753") << "keys the file leaves out keep their defaults";

    writeInfo(Value::dictionary({{"ProductType", "Watch4,2"}}));
    EXPECT_EQ(productType(), "Watch3,1") << "read once";
    reload();
    EXPECT_EQ(productType(), "Watch4,2");
}

TEST_F(DeviceInfoTest, InternalInstallAnswerMakesAnInternalBuild) {
    writeInfo(Value::dictionary({{"quillon-internal-install", true}}));
    EXPECT_TRUE(isInternalBuild());
}

TEST_F(DeviceInfoTest, CorruptFileFallsBackToDefaults) {
    auto p = root::path("/System/Library/Kestros/DeviceInfo.plist");
    ASSERT_TRUE(root::createDirectories(p.parent_path()).ok());
    ASSERT_TRUE(root::writeFileAtomically(p, "<plist><dict><key>ProductType</key>").ok());
    EXPECT_EQ(productType(), "Watch2,4");
    EXPECT_TRUE(logs().contains("using built-in answers"));
}

TEST_F(DeviceInfoTest, TestAnswersWinAndCanHideKeys) {
    setAnswerForTests("InternalBuild", Value(true));
    setAnswerForTests("HWModelStr", std::nullopt);
    EXPECT_TRUE(isInternalBuild());
    EXPECT_EQ(copyAnswer("HWModelStr"), std::nullopt);
    EXPECT_EQ(copyMultipleAnswers({"HWModelStr", "ProductType", "InternalBuild"}),
              Value::dictionary({{"ProductType", "Watch2,4"}, {"InternalBuild", true}}));
    clearAnswersForTests();
    EXPECT_FALSE(isInternalBuild());
}

}  // namespace
}  // namespace kestros::device
