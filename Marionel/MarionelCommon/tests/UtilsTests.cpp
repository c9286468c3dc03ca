#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <regex>
#include <thread>

#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNUtils.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/Mounts.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/lks/PairedDeviceRegistry.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace marionel {
namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;

class MRNUtilsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        MRNUtils::resetForTesting();
        MRNLogs::resetForTesting();
    }
    void TearDown() override {
        MRNUtils::resetForTesting();
        DeviceTest::TearDown();
    }
    void set(const char* domain, const char* key, std::optional<Value> v) {
        ASSERT_TRUE(kestros::prefs::setAppValue(key, v, domain));
        kestros::prefs::appSynchronize(domain);
    }
};

TEST_F(MRNUtilsTest, DemoTestsFollowTheDemoSwitchAndProgramNumber) {
    struct Case {
        std::optional<bool> demo;
        std::optional<int> program;
        bool q7, q63;
    } cases[] = {
        {std::nullopt, std::nullopt, false, false},
        {false, 201, false, false},
        {true, 201, false, true},
        {true, 5, true, false},
        {true, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.demo.value_or(false) << " " << c.program.value_or(-1));
        MRNUtils::resetForTesting();
        set(kMRNDemoSettingsDomain, kMRNDemoModeKey, c.demo ? std::optional<Value>(*c.demo) : std::nullopt);
        set(kMRNDemoSettingsDomain, kMRNDemoProgramNumberKey, c.program ? std::optional<Value>(*c.program) : std::nullopt);
        EXPECT_EQ(MRNUtils::isRunningInQ7DemoMode(), c.q7);
        EXPECT_EQ(MRNUtils::isRunningInQ63DemoMode(), c.q63);
    }
}

TEST_F(MRNUtilsTest, TheDemoNumberIsReadOnceAndLogged) {
    set(kMRNDemoSettingsDomain, kMRNDemoModeKey, Value(true));
    set(kMRNDemoSettingsDomain, kMRNDemoProgramNumberKey, Value(201));
    kestros::prefs::setAppValue("ConsoleLoggingLevel", Value(7), kMRNDaemonDomain);
    MRNLogs::setupLoggingLevelForDomain(kMRNDaemonDomain);
    EXPECT_TRUE(MRNUtils::isRunningInQ63DemoMode());
    EXPECT_TRUE(logs().contains("Demo program number = 201"));
    set(kMRNDemoSettingsDomain, kMRNDemoProgramNumberKey, Value(5));
    EXPECT_TRUE(MRNUtils::isRunningInQ63DemoMode());
    EXPECT_EQ(logs().count("Demo program number"), 1u);
}

TEST_F(MRNUtilsTest, TheConduitIsInChargeFromVersion220UnlessSwitchedOff) {
    struct Case {
        const char* local;
        std::optional<bool> disable;
        bool inCharge;
    } cases[] = {
        {"2.1.0", std::nullopt, false}, {"2.2.0", std::nullopt, true}, {"2.2.0", true, false},
        {"2.2.0", false, true},         {"3.0", std::nullopt, true},   {"3.0", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.local << " " << c.disable.value_or(false));
        MRNUtils::resetForTesting();
        ASSERT_TRUE(kestros::lks::PairedDeviceRegistry::write({{"P1", "Phone", 0x0a0000, true}}, std::string(c.local)));
        set(kMRNDaemonDomain, kMRNDisableFerrolinKey, c.disable ? std::optional<Value>(*c.disable) : std::nullopt);
        EXPECT_EQ(MRNUtils::ferrolinIsInChargeOfInstallations(), c.inCharge);
        // The device given is not what decides.
        EXPECT_EQ(MRNUtils::ferrolinIsInChargeOfInstallationsForDevice(std::nullopt), c.inCharge);
    }
}

TEST_F(MRNUtilsTest, SwitchingTheConduitOffIsLogged) {
    set(kMRNDaemonDomain, kMRNDisableFerrolinKey, Value(true));
    ASSERT_TRUE(kestros::lks::PairedDeviceRegistry::write({}, std::string("2.2.0")));
    EXPECT_FALSE(MRNUtils::ferrolinIsInChargeOfInstallations());
    EXPECT_TRUE(logs().contains("Responses will WILL NOT BE DONE via Ferrolin."));
}

TEST_F(MRNUtilsTest, UniqueNumbersCountUpUnderTheProcessIdentifier) {
    const std::string a = MRNUtils::uniqueNumber();
    const std::string b = MRNUtils::uniqueNumber();
    const unsigned long va = std::stoul(a, nullptr, 16), vb = std::stoul(b, nullptr, 16);
    EXPECT_EQ(vb, va + 1);
    EXPECT_EQ(va >> 16, (unsigned long)(uint32_t(::getpid()) << 16 >> 16) & 0xffff);
    EXPECT_EQ(a, std::regex_replace(a, std::regex("[a-f]"), "X")) << "upper-case hexadecimal";

    const std::string app = MRNUtils::companionConnectionClientIdentifier(true);
    const std::string extension = MRNUtils::companionConnectionClientIdentifier(false);
    EXPECT_TRUE(MRNUtils::isApplicationCompanionConnectionClientIdentifier(app));
    EXPECT_FALSE(MRNUtils::isApplicationCompanionConnectionClientIdentifier(extension));
    EXPECT_EQ(extension.back(), '_');
    EXPECT_EQ(std::stoul(extension, nullptr, 16), vb + 2);
}

TEST_F(MRNUtilsTest, LocalizationUsesTheFirstPreferredLanguageAndFallsBackToTheKey) {
    auto p = kestros::root::path("/System/Library/Frameworks/Example.framework");
    fs::create_directories(p / "en.lproj");
    fs::create_directories(p / "fr.lproj");
    ASSERT_TRUE(kestros::plist::writeFile(p / "Info.plist", Value::dictionary({{"CFBundleDevelopmentRegion", "en"}}),
                                          kestros::plist::Format::Xml));
    std::ofstream(p / "en.lproj/Localizable.strings") << "\"HELLO\" = \"Hello\";\n";
    std::ofstream(p / "fr.lproj/Localizable.strings") << "\"HELLO\" = \"Bonjour\";\n";

    kestros::bundle::setPreferredLanguages({"fr-CA", "en"});
    EXPECT_EQ(MRNUtils::localizedStringForSystemLanguage("HELLO", "/System/Library/Frameworks/Example.framework"), "Bonjour");
    kestros::bundle::setPreferredLanguages({"de"});
    EXPECT_EQ(MRNUtils::localizedStringForSystemLanguage("HELLO", "/System/Library/Frameworks/Example.framework"), "Hello");
    EXPECT_EQ(MRNUtils::localizedStringForSystemLanguage("MISSING", "/System/Library/Frameworks/Example.framework"), "MISSING");

    EXPECT_EQ(MRNUtils::localizedStringForSystemLanguage("HELLO", "/System/Library/Frameworks/None.framework"), "HELLO");
    EXPECT_TRUE(logs().contains(
        "Failed to localize key \"HELLO\" in bundle at /System/Library/Frameworks/None.framework. bundleExists=0"));
}

TEST_F(MRNUtilsTest, TheVolumeBlockSizeIsAlways4096AndAnOtherSizeIsReported) {
    EXPECT_EQ(MRNUtils::userVolumeBlockSize(), 4096u);
    ASSERT_TRUE(kestros::device::writeMountTable({{"/dev/disk0s1", "/", "hfs", 8192}, {"/dev/disk0s2", "/private/var", "hfs", 4096}}));
    EXPECT_EQ(MRNUtils::userVolumeBlockSize(), 4096u);
    EXPECT_FALSE(logs().contains("volume block size"));
    ASSERT_TRUE(kestros::device::writeMountTable({{"/dev/disk0s2", "/private/var", "hfs", 16384}}));
    EXPECT_EQ(MRNUtils::userVolumeBlockSize(), 4096u);
    EXPECT_TRUE(logs().contains("ERROR ERROR ERROR !!!!!!!!! volume block size is not 4096 (is 16384)"));
}

TEST_F(MRNUtilsTest, MachTimeIsSecondsSinceBootInItsFixedWidthForm) {
    // The manual clock starts 1000 s after boot.
    EXPECT_EQ(MRNUtils::machTime(), " [001000.000000]");
    advance(std::chrono::milliseconds(2500));
    EXPECT_EQ(MRNUtils::machTime(), " [001002.500000]");
}

TEST_F(MRNUtilsTest, TheConduitSwitchIsReadOnce) {
    ASSERT_TRUE(kestros::lks::PairedDeviceRegistry::write({}, std::string("2.2.0")));
    EXPECT_TRUE(MRNUtils::ferrolinIsInChargeOfInstallations());
    set(kMRNDaemonDomain, kMRNDisableFerrolinKey, Value(true));
    EXPECT_TRUE(MRNUtils::ferrolinIsInChargeOfInstallations()) << "the switch as it was first read";
}

TEST_F(MRNUtilsTest, ArchivesDecodeOnlyDatesAndWholeFonts) {
    // A font archive without its attributes, or with them not a dictionary, gives none.
    struct BrokenFont : kestros::plist::Archivable {
        kestros::plist::Value attributes;
        std::string className() const override { return "MRNFont"; }
        void encodeWithCoder(kestros::plist::Archiver& coder) const override {
            if (!attributes.isNull()) coder.encodeValue("MRNFontAttributes", attributes);
        }
    };
    struct OtherClass : kestros::plist::Archivable {
        std::string className() const override { return "ExampleContact"; }
        void encodeWithCoder(kestros::plist::Archiver& coder) const override { coder.encodeString("name", "Ada"); }
    };
    auto broken = std::make_shared<BrokenFont>();
    EXPECT_FALSE(MRNUtils::deserializeObject(*kestros::plist::archivedData(std::shared_ptr<const kestros::plist::Archivable>(broken))));
    broken->attributes = Value("not a dictionary");
    EXPECT_FALSE(MRNUtils::deserializeObject(*kestros::plist::archivedData(std::shared_ptr<const kestros::plist::Archivable>(broken))));
    auto other = std::make_shared<OtherClass>();
    EXPECT_FALSE(MRNUtils::deserializeObject(*kestros::plist::archivedData(std::shared_ptr<const kestros::plist::Archivable>(other))));
    auto date = MRNUtils::deserializeObject(*MRNUtils::serializeObject(Value::date(700000000.0)));
    ASSERT_TRUE(date);
    EXPECT_EQ(date->dateValue(), 700000000.0);
}

TEST_F(MRNUtilsTest, MainThreadWorkRunsAtOnceOnTheMainThread) {
    int ran = 0;
    MRNUtils::dispatchSyncToMainThread([&] { ++ran; });
    MRNUtils::dispatchAsyncToMainThread([&] { ++ran; });
    EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace marionel

namespace marionel {
namespace {

class ThreadedMRNUtilsTest : public kestros::testing::ThreadedDeviceTest {};

// From another thread the work is queued on the main queue: sync waits for it, async does not.
TEST_F(ThreadedMRNUtilsTest, WorkFromAnotherThreadRunsOnTheMainQueue) {
    std::atomic<int> onMain{0};
    std::atomic<bool> syncDone{false}, asyncRan{false};
    auto q = kestros::dispatch::Queue::createSerial("com.example.worker");
    q->async([&] {
        MRNUtils::dispatchSyncToMainThread([&] { onMain += kestros::dispatch::mainqueue::isMainThread() ? 1 : 0; });
        syncDone = true;
        MRNUtils::dispatchAsyncToMainThread([&] {
            onMain += kestros::dispatch::mainqueue::isMainThread() ? 1 : 0;
            asyncRan = true;
        });
    });
    for (int i = 0; i < 500 && !asyncRan; ++i) {
        kestros::dispatch::mainqueue::drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(syncDone);
    EXPECT_TRUE(asyncRan);
    EXPECT_EQ(onMain, 2);
}

}  // namespace
}  // namespace marionel
