#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <thread>

#include "kestros/base/Strings.h"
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
        {"PasswordProtected", false},       {"boot-args", ""},
        {"hw.memsize", int64_t(768) << 20}, {"ProductTypeCode", int64_t(0x5C1E7A0932D4B606)},
        {kHasNFCAntennaKey, true},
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

// The NFC daemon asks for the class number (default -1) and the antenna under its hashed key.
TEST_F(DeviceInfoTest, TypedAnswersForTheNFCQueries) {
    const std::string key = kHasNFCAntennaKey;
    ASSERT_EQ(key.size(), 22u);
    for (char c : key)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') << key;
    EXPECT_TRUE(getBoolAnswer(kHasNFCAntennaKey)) << "the wrist device has an antenna";
    EXPECT_EQ(getIntAnswer("DeviceClassNumber", -1), 6);

    struct Case {
        const char* name;
        std::optional<Value> stored;
        bool asBool;
        int64_t asInt;  // with fallback -1
    };
    const Case cases[] = {
        {"absent", std::nullopt, false, -1},
        {"true", Value(true), true, -1},
        {"false", Value(false), false, -1},
        {"one", Value(1), true, 1},
        {"zero", Value(0), false, 0},
        {"real", Value(1.5), true, -1},
        {"text", Value("1"), false, -1},
    };
    for (const Case& c : cases) {
        setAnswerForTests("probe", c.stored);
        EXPECT_EQ(getBoolAnswer("probe"), c.asBool) << c.name;
        EXPECT_EQ(getIntAnswer("probe", -1), c.asInt) << c.name;
    }

    // A device description without an antenna and of another class.
    writeInfo(Value::dictionary({{kHasNFCAntennaKey, false}, {"DeviceClassNumber", 1}}));
    reload();
    EXPECT_FALSE(getBoolAnswer(kHasNFCAntennaKey));
    EXPECT_EQ(getIntAnswer("DeviceClassNumber", -1), 1);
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

// The machine the device runs on must not show through: its kernel command line is not the
// device's boot arguments.
TEST_F(DeviceInfoTest, BootArgumentsAreTheDeviceRootsNeverTheHosts) {
    std::string host;
    if (auto cmdline = root::readFile("/proc/cmdline")) host = std::string(strings::trim(*cmdline));
    EXPECT_EQ(bootArgs(), "");

    struct Case {
        Value stored;
        std::string expected;
    };
    const std::string args = "debug=0x14e wdt=-1 -v";
    const Case cases[] = {
        {Value(args), args},
        {Value::data(plist::Bytes(args.begin(), args.end())), args},
        {Value::data(plist::Bytes{'a', '=', '1', 0, 'j', 'u', 'n', 'k'}), "a=1"},
        {Value(7), ""},
    };
    for (const Case& c : cases) {
        writeInfo(Value::dictionary({{"boot-args", c.stored}}));
        reload();
        EXPECT_EQ(bootArgs(), c.expected) << c.stored.description();
        if (!host.empty()) {
            EXPECT_EQ(bootArgs().find(host), std::string::npos);
        }
    }
}

TEST_F(DeviceInfoTest, WritesTheMissingDefaultsAndKeepsWhatTheFileHas) {
    auto p = root::path("/System/Library/Kestros/DeviceInfo.plist");
    auto fresh = writeMissingDefaults();
    ASSERT_TRUE(fresh.ok()) << fresh.error().description();
    EXPECT_TRUE(fresh->created);
    EXPECT_EQ(*plist::readFile(p), builtInAnswers());
    EXPECT_EQ(fresh->keys.size(), builtInAnswers().entries().size());

    // An older file: its own answers stay, the new keys join them.
    writeInfo(Value::dictionary({{"ProductType", "Watch3,1"}, {"boot-args", "-v"}, {"Extra", 1}}));
    auto older = writeMissingDefaults();
    ASSERT_TRUE(older.ok()) << older.error().description();
    EXPECT_FALSE(older->created);
    EXPECT_EQ(std::count(older->keys.begin(), older->keys.end(), "boot-args"), 0);
    EXPECT_EQ(std::count(older->keys.begin(), older->keys.end(), "hw.memsize"), 1);
    Value now = *plist::readFile(p);
    EXPECT_EQ(now["ProductType"], Value("Watch3,1"));
    EXPECT_EQ(now["boot-args"], Value("-v"));
    EXPECT_EQ(now["Extra"], Value(1));
    EXPECT_EQ(now["hw.memsize"], Value(int64_t(768) << 20));
    EXPECT_EQ(bootArgs(), "-v") << "answers follow the file just written";

    auto again = writeMissingDefaults();
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->keys.empty());
    EXPECT_EQ(*plist::readFile(p), now);

    // A file that cannot be read is the owner's to fix, not ours to replace.
    ASSERT_TRUE(root::writeFileAtomically(p, "<plist><dict><key>").ok());
    EXPECT_FALSE(writeMissingDefaults().ok());
    EXPECT_EQ(*root::readFile(p), "<plist><dict><key>");
}

// Tests and tools move the process between roots while other threads ask; an answer then
// belongs to one root or the other, never to freed memory of the old one.
TEST_F(DeviceInfoTest, QueriesDuringARootChangeAnswerForOneRootOrTheOther) {
    auto first = root() / "first", second = root() / "second";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    root::setRoot(first);
    const std::string a = uniqueDeviceId();
    root::setRoot(second);
    const std::string b = uniqueDeviceId();
    ASSERT_NE(a, b);

    std::atomic<bool> stop{false};
    std::thread mover([&] {
        for (int i = 0; i < 2000; ++i) root::setRoot(i % 2 ? first : second);
        stop = true;
    });
    size_t asked = 0;
    while (!stop || asked == 0) {
        reload();
        std::string udid = uniqueDeviceId();
        if (udid != a && udid != b) {
            ADD_FAILURE() << "an answer of neither root: " << udid;
            break;
        }
        ++asked;
    }
    mover.join();
    root::setRoot(root());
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

TEST_F(DeviceInfoTest, ProductTypeCodeIsAWholeNumberOrNone) {
    EXPECT_EQ(productTypeCode(), 0x5C1E7A0932D4B606u);
    struct Case {
        std::optional<Value> answer;
        uint64_t expected;
    };
    const Case cases[] = {
        {Value(int64_t(0x1234)), 0x1234},
        {Value::unsignedNumber(~uint64_t{0} - 1, plist::NumberKind::ULongLong), ~uint64_t{0} - 1},
        {Value("0x1234"), kNoProductTypeCode},
        {Value(4660.0), kNoProductTypeCode},
        {std::nullopt, kNoProductTypeCode},
    };
    for (const Case& c : cases) {
        setAnswerForTests("ProductTypeCode", c.answer);
        EXPECT_EQ(productTypeCode(), c.expected) << (c.answer ? c.answer->description() : "none");
    }
}

}  // namespace
}  // namespace kestros::device
