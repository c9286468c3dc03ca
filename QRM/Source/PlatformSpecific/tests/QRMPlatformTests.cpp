#include "QRM/Source/PlatformSpecific/QRMPlatform.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

class QRMPlatformTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        kestros::device::clearAnswersForTests();
        DeviceTest::TearDown();
    }
};

TEST_F(QRMPlatformTest, BuildTypeFollowsDeviceAnswers) {
    struct Case {
        std::optional<Value> internal;
        std::optional<Value> carrier;
        std::optional<Value> release;
        bool isInternal, isCarrier, isVendor;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, Value("Vendor"), false, false, true},
        {Value(true), std::nullopt, Value("Vendor"), true, false, false},
        {Value(false), std::nullopt, Value("Desense"), true, false, false},
        {Value("yes"), Value(1), std::nullopt, false, false, false},  // wrong types count as false
        {std::nullopt, Value(true), std::nullopt, false, true, false},
    };
    for (const Case& c : cases) {
        kestros::resetSingletonsForTests();
        kestros::device::setAnswerForTests("InternalBuild", c.internal);
        kestros::device::setAnswerForTests("CarrierInstallCapability", c.carrier);
        kestros::device::setAnswerForTests("ReleaseType", c.release);
        EXPECT_EQ(IsInternalBuild(), c.isInternal);
        EXPECT_EQ(IsCarrierBuild(), c.isCarrier);
        EXPECT_EQ(IsVendorBuild(), c.isVendor);
        EXPECT_EQ(IsInternalOrCarrierBuild(), c.isInternal || c.isCarrier);
    }
}

TEST_F(QRMPlatformTest, BuildTypeIsComputedOnce) {
    kestros::device::setAnswerForTests("InternalBuild", Value(true));
    EXPECT_TRUE(IsInternalBuild());
    kestros::device::setAnswerForTests("InternalBuild", Value(false));
    EXPECT_TRUE(IsInternalBuild());
}

TEST_F(QRMPlatformTest, WirelessUserLivesInsideDeviceRoot) {
    ASSERT_NE(GetWirelessUserDirectory(), nullptr);
    EXPECT_EQ(std::filesystem::path(GetWirelessUserDirectory()), kestros::root::homePath("_wireless"));
    EXPECT_EQ(GetWirelessUserUID(), 25u);
    EXPECT_EQ(GetWirelessUserGID(), 25u);
    EXPECT_EQ(std::filesystem::path(GetMobileUserDirectory()), kestros::root::homePath("mobile"));
}

TEST_F(QRMPlatformTest, CreateDirectoriesToPathCreatesPrefixesButNotLastComponent) {
    std::string base = (root() / "a").string();
    ASSERT_EQ(CreateDirectoriesToPath((base + "/b/c").c_str(), getuid(), getgid(), 0750), 0);
    EXPECT_TRUE(std::filesystem::is_directory(base));
    EXPECT_TRUE(std::filesystem::is_directory(base + "/b"));
    EXPECT_FALSE(std::filesystem::exists(base + "/b/c"));
    struct stat st;
    ASSERT_EQ(stat((base + "/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);

    // An existing prefix keeps its mode.
    ASSERT_EQ(CreateDirectoriesToPath((base + "/b/d/e").c_str(), getuid(), getgid(), 0700), 0);
    ASSERT_EQ(stat((base + "/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_TRUE(std::filesystem::is_directory(base + "/b/d"));
}

TEST_F(QRMPlatformTest, DevicePathsResolveUnderRoot) {
    ASSERT_EQ(CreateDirectoriesToPath("/q/r/x", getuid(), getgid(), 0755), 0);
    EXPECT_TRUE(std::filesystem::is_directory(root() / "q/r"));
}

TEST_F(QRMPlatformTest, SplitsImsiByCountryNetworkCodeLength) {
    struct Case {
        const char* imsi;
        bool ok;
        const char* mcc;
        const char* mnc;
    };
    const Case cases[] = {
        {"26201", true, "262", "01"},   // two-digit country, 5 characters
        {"31041", false, "", ""},       // three-digit country needs 6
        {"310410123", true, "310", "410"},
        {"33411099", true, "334", "11"},  // a two-digit network of a mixed country
        {"334020123", true, "334", "020"},
        {"334030123", true, "334", "03"},
        {"26", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string mcc = "-", mnc = "-";
        EXPECT_EQ(CFStringCopyMCCMNCFromIMSI(c.imsi, &mcc, &mnc), c.ok) << c.imsi;
        if (c.ok) {
            EXPECT_EQ(mcc, c.mcc) << c.imsi;
            EXPECT_EQ(mnc, c.mnc) << c.imsi;
        } else {
            EXPECT_EQ(mcc, "-");
            EXPECT_EQ(mnc, "-");
        }
    }
    std::string mcc;
    EXPECT_FALSE(CFStringCopyMCCMNCFromIMSI("26201", &mcc, nullptr));
}

TEST_F(QRMPlatformTest, ComparesVersionsNumericallyAndPrefixesIgnoringCase) {
    EXPECT_LT(CompareBundleVersionStrings("1.9", "1.10"), 0);
    EXPECT_GT(CompareBundleVersionStrings("2.0", "1.10"), 0);
    EXPECT_EQ(CompareBundleVersionStrings("1.01", "1.1"), 0);
    EXPECT_LT(CompareBundleVersionStrings("1.1", "1.1.1"), 0);
    EXPECT_TRUE(CFStringHasPrefixCaseInsensitive("ABCdef", "abc"));
    EXPECT_FALSE(CFStringHasPrefixCaseInsensitive("xabc", "abc"));
    EXPECT_FALSE(CFStringHasPrefixCaseInsensitive("ab", "abc"));
}

TEST_F(QRMPlatformTest, DeviceTextsAreEmptyForMissingOrWrongTypes) {
    kestros::device::setAnswerForTests("HWModelStr", Value("N99"));
    kestros::device::setAnswerForTests("ProductType", Value(3));
    kestros::device::setAnswerForTests("BuildVersion", std::nullopt);
    EXPECT_EQ(getHardwareModel(), "N99");
    EXPECT_EQ(getProductType(), "");
    EXPECT_EQ(getOSBuildVersion(), "");
}

TEST_F(QRMPlatformTest, UtcTimeIgnoresOffsetAndClocksFollowProcessClock) {
    LocalDateTime t;
    t.year = 2001;
    t.month = 1;
    t.day = 1;
    t.utcOffsetMinutes = 120;
    t.daylightSaving = true;
    EXPECT_EQ(makeUTCTime(t), 978307200);
    EXPECT_EQ(timeDifference(5, 7), -2);
    uint64_t before = getMonotonicMilliseconds();
    clock().advance(std::chrono::seconds(3));
    EXPECT_EQ(getMonotonicMilliseconds() - before, 3000u);
}

}  // namespace

namespace {

class QRMBundleTest : public kestros::testing::DeviceTest {
protected:
    std::filesystem::path writeBundle(const std::string& devicePath, const std::string& plist) {
        std::filesystem::path dir = root() / devicePath.substr(1);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "Info.plist") << plist;
        return dir;
    }
    static std::string info(const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
    }
};

TEST_F(QRMBundleTest, ReadsIdentifierAndVersionAfreshEachTime) {
    writeBundle("/System/Library/Carrier Bundles/X.bundle",
                info("<key>CFBundleIdentifier</key><string>com.x</string><key>CFBundleVersion</key><string>1.9</string>"));
    const char* path = "/System/Library/Carrier Bundles/X.bundle";
    EXPECT_EQ(CopyBundleID(path), "com.x");
    EXPECT_EQ(CopyBundleVersion(path)->stringValue(), "1.9");
    writeBundle(path, info("<key>CFBundleVersion</key><integer>2</integer>"));
    EXPECT_FALSE(CopyBundleID(path).has_value());
    EXPECT_TRUE(CopyBundleVersion(path)->isNumber());
    std::string url = "file://" + (root() / "System/Library/Carrier Bundles/X.bundle").string();
    EXPECT_FALSE(CopyBundleVersionWithCFURL(url).has_value());  // not a string
}

TEST_F(QRMBundleTest, MissingOrBrokenBundlesGiveNothing) {
    EXPECT_FALSE(CopyCFBundle("/nowhere.bundle").has_value());
    EXPECT_FALSE(CopyCFBundle(nullptr).has_value());
    writeBundle("/B.bundle", "not a property list");
    EXPECT_FALSE(CopyBundleVersion("/B.bundle").has_value());
    EXPECT_FALSE(CopyBundleVersionWithCFURL("http://x/B.bundle").has_value());
}

}  // namespace

namespace {

class QRMPlatformMiscTest : public kestros::testing::DeviceTest {};

TEST_F(QRMPlatformMiscTest, BootArgsAreTheDeviceRootsAsData) {
    EXPECT_EQ(getBootArgs(), "");
    kestros::device::setAnswerForTests("boot-args", kestros::plist::Value("-v serial=3"));
    EXPECT_EQ(getBootArgs(), "-v serial=3");
    auto option = castToData(getIODeviceTreeOption("boot-args"));
    ASSERT_TRUE(option.has_value());
    EXPECT_EQ(option->dataValue(), (kestros::plist::Bytes{'-', 'v', ' ', 's', 'e', 'r', 'i', 'a', 'l', '=', '3'}));
    EXPECT_FALSE(getIODeviceTreeOption("model").has_value());
    EXPECT_FALSE(castToData(kestros::plist::Value("text")).has_value());
}

TEST_F(QRMPlatformMiscTest, SynchronizedPreferencesFileIsReadableByOthers) {
    ASSERT_TRUE(kestros::prefs::setCurrentUser("_wireless").ok());
    ASSERT_TRUE(kestros::prefs::setAppValue("VerifyAPN", kestros::plist::Value(true), "com.quillon.telvane").ok());
    SynchronizeTelvanePreferences();
    std::filesystem::path file = kestros::root::homePath("_wireless", "Library/Preferences/com.quillon.telvane.plist");
    ASSERT_TRUE(std::filesystem::exists(file));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
