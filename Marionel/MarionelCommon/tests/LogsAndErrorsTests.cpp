#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <iterator>
#include <set>

#include "Marionel/MarionelCommon/MRNError.h"
#include "Marionel/MarionelCommon/MRNExtras.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNUtils.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/LogFiles.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace marionel {
namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;

class MarionelTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        MRNLogs::resetForTesting();
        MRNUtils::resetForTesting();
    }
    void TearDown() override {
        MRNLogs::resetForTesting();
        MRNUtils::resetForTesting();
        DeviceTest::TearDown();
    }
    void writeManaged(const Value& v) {
        auto p = kestros::root::path(kMRNManagedPreferencesPath);
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(p, v, kestros::plist::Format::Xml));
    }
    void setDomain(const char* key, Value v) {
        ASSERT_TRUE(kestros::prefs::setAppValue(key, v, kMRNDaemonDomain));
        kestros::prefs::appSynchronize(kMRNDaemonDomain);
    }
    void installKit(const std::string& strings) {
        auto p = kestros::root::path(kMRNVantleKitBundlePath);
        fs::create_directories(p / "en.lproj");
        ASSERT_TRUE(kestros::plist::writeFile(p / "Info.plist", Value::dictionary({{"CFBundleIdentifier", "com.example.kit"}}),
                                              kestros::plist::Format::Xml));
        std::ofstream(p / "en.lproj/Localizable.strings") << strings;
        kestros::bundle::setPreferredLanguages({"en"});
    }
};

struct LevelCase {
    const char* name;
    std::optional<Value> managed;
    std::optional<int> domainFile;
    std::optional<int> domainConsole;
    bool internal;
    int console;
    int file;
    bool debug;
    bool vantle;
};

TEST_F(MarionelTest, LevelsComeFromTheManagedFileElseTheDomainElseTheDefaults) {
    const LevelCase cases[] = {
        {"nothing, ordinary device", std::nullopt, {}, {}, false, 5, 5, false, false},
        {"nothing, internal build", std::nullopt, {}, {}, true, 5, 7, true, false},
        {"managed console 7 only", Value::dictionary({{"ConsoleLoggingLevel", 7}}), {}, {}, false, 7, 5, true, false},
        {"managed file 6 and the wrist switch", Value::dictionary({{"FileLoggingLevel", 6}, {"VantleLogging", true}}), {}, {},
         false, 5, 6, false, true},
        {"managed text level", Value::dictionary({{"FileLoggingLevel", "4"}}), {}, {}, false, 5, 4, false, false},
        {"managed file wins over the domain", Value::dictionary({}), 7, 7, false, 5, 5, false, false},
        {"domain values without a managed file", std::nullopt, 7, 3, false, 3, 7, true, false},
        {"a domain file level keeps an internal build at it", std::nullopt, 6, {}, true, 5, 6, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MRNLogs::resetForTesting();
        std::error_code ec;
        fs::remove(kestros::root::path(kMRNManagedPreferencesPath), ec);
        kestros::prefs::setAppValue("FileLoggingLevel", std::nullopt, kMRNDaemonDomain);
        kestros::prefs::setAppValue("ConsoleLoggingLevel", std::nullopt, kMRNDaemonDomain);
        if (c.managed) writeManaged(*c.managed);
        if (c.domainFile) setDomain("FileLoggingLevel", *c.domainFile);
        if (c.domainConsole) setDomain("ConsoleLoggingLevel", *c.domainConsole);
        kestros::device::setAnswerForTests("InternalBuild", Value(c.internal));

        MRNLogs::setupLoggingForDomain(kMRNDaemonDomain);
        drain();
        EXPECT_EQ(MRNLogs::consoleLoggingLevel(), c.console);
        EXPECT_EQ(MRNLogs::fileLoggingLevel(), c.file);
        EXPECT_EQ(MRNLogs::debugLogLevel(), c.debug);
        EXPECT_EQ(MRNLogs::vantleLogging(), c.vantle);
        // Applied to the log itself.
        auto settings = kestros::log::logFileSettings(kMRNLogName);
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->maxFileLevel, c.file);
        EXPECT_EQ(settings->maxSystemLogLevel, c.console);
    }
}

TEST_F(MarionelTest, TheLogFileIsTheKitsRotatingFileInTheDiagnosticLogsFolder) {
    MRNLogs::setupLoggingForDomain(kMRNDaemonDomain);
    drain();
    auto s = kestros::log::logFileSettings("VantleKit");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->folder, kestros::root::path("/var/mobile/Library/Logs/CrashReporter/DiagnosticLogs/VantleKit"));
    EXPECT_EQ(s->maxFileSize, 1048576u);
    EXPECT_EQ(s->maxFiles, 5);
    EXPECT_FALSE(s->systemLogRealLevels);
    EXPECT_TRUE(s->compressFiles);

    MRNLog(kMRNLogNotice, "installed {}", "com.example.app");
    MRNLog(kMRNLogDebug, "not at level 5: {}", "hidden");
    auto file = kestros::log::currentLogFile("VantleKit");
    ASSERT_TRUE(file);
    std::ifstream in(*file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("installed com.example.app"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
}

struct Counted {
    static inline int formatted = 0;
};

}  // namespace
}  // namespace marionel

template <>
struct fmt::formatter<marionel::Counted> : fmt::formatter<std::string_view> {
    auto format(const marionel::Counted&, fmt::format_context& ctx) const {
        ++marionel::Counted::formatted;
        return fmt::formatter<std::string_view>::format("counted", ctx);
    }
};

namespace marionel {
namespace {

TEST_F(MarionelTest, AMessageAboveBothLevelsIsNeverFormatted) {
    Counted::formatted = 0;
    MRNLog(kMRNLogDebug, "{}", Counted{});
    MRN_LOG_AT(kMRNLogInfo, "{}", Counted{});
    EXPECT_EQ(Counted::formatted, 0);
    MRNLog(kMRNLogNotice, "{}", Counted{});
    EXPECT_EQ(Counted::formatted, 1);
    // Before the log file exists the console still hears it; the located writer names its place.
    MRN_LOG_AT(kMRNLogError, "failed {}", 3);
    EXPECT_TRUE(logs().contains("LogsAndErrorsTests.cpp:"));
    EXPECT_TRUE(logs().contains("failed 3"));
}

TEST_F(MarionelTest, SetDebugLogLevelRewritesOnlyADomainThatHasValues) {
    MRNLogs::setDebugLogLevel(Value::dictionary({{"domain", "com.example.empty"}, {"file", true}, {"console", true}}));
    drain();
    EXPECT_FALSE(kestros::prefs::copyAppValue("FileLoggingLevel", "com.example.empty"));
    EXPECT_EQ(MRNLogs::fileLoggingLevel(), 5);

    setDomain("SomethingElse", 1);
    MRNLogs::setDebugLogLevel(Value::dictionary({{"domain", kMRNDaemonDomain}, {"file", true}, {"console", false}}));
    drain();
    kestros::prefs::appSynchronize(kMRNDaemonDomain);
    EXPECT_EQ(kestros::prefs::copyAppValue("FileLoggingLevel", kMRNDaemonDomain)->asInt64(), 7);
    EXPECT_EQ(kestros::prefs::copyAppValue("ConsoleLoggingLevel", kMRNDaemonDomain)->asInt64(), 5);
    EXPECT_EQ(MRNLogs::fileLoggingLevel(), 7);
    EXPECT_TRUE(MRNLogs::debugLogLevel());
}

TEST_F(MarionelTest, ErrorsCarryTheirKeysTextOrTheKeyAndCodesWithoutAKeyNone) {
    installKit("\"MRNErrorDeviceIsLockedMessage\" = \"The watch is locked.\";\n");
    struct Case {
        int64_t code;
        std::optional<std::string> description;
    } cases[] = {
        {19, "The watch is locked."},
        {0, "MRNErrorNoErrorMessage"},
        {17, "Profile install  error."},
        {23, "MRNErrotInstallationErrorPluginNotFoundMessage"},
        {39, "MRNErrorInstallationErrorInvalidEntitlementsMessage"},
        {11, std::nullopt},
        {40, std::nullopt},
        {-1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto e = MRNError::errorWithCode(c.code);
        EXPECT_EQ(e.domain(), "com.quillon.vantlekit.errors");
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.stringInfo(kestros::Error::kLocalizedDescriptionKey), c.description);
    }
}

TEST(MRNErrorCodes, EveryCodeHasItsOwnMessageKey) {
    const char* keys[] = {
        "MRNErrorNoErrorMessage", "MRNErrorUnknownMessage", "MRNErrorBadGadrelAppURLMessage", "MRNErrorAppURLMessage",
        "MRNErrorApplicationIconNotFoundMessage", "MRNErrorInvalidBundleNoGadrelBinaryMessage",
        "MRNErrorMissingCompanionAppIdentifierMessage", "MRNErrorApplicationVerificationMessage",
        "MRNErrorHostPrincipalForPluginNotFoundMessage", "MRNErrorFailedToTerminateGadrelAppMessage",
        "MRNErrorPlistToDataErrorMessage", nullptr, "MRNErrorGadrelInstallNeverFinishedErrorMessage",
        "MRNErrorGadrelLaunchCanceledErrorMessage", "LKS no space error", "PKPlugin beginUsing: never called back",
        "Secure transport required, but no first unlock yet.", "Profile install  error.", "Profile removal  error.",
        "MRNErrorDeviceIsLockedMessage", "VantleKit app not found.",
        "MRNErrorBuildAndRunLaunchFailedCantFindApplicationMessage", "MRNErrorInstallationErrorMessage",
        "MRNErrotInstallationErrorPluginNotFoundMessage", "MRNErrorInstallationErrorIncorrectPluginURLMessage",
        "MRNErrorInstallationErrorMissingVantleAppBundleURLMessage",
        "MRNErrorInstallationErrorCantCreateStagingDirectoryMessage",
        "MRNErrorInstallationErrorMissingCFBundleDisplayNameMessage",
        "MRNErrorInstallationErrorMissingCFBundleNameMessage", "MRNErrorInstallationErrorMissingInfoDictionaryMessage",
        "MRNErrorInstallationErrorCantDetermineSizeOfFileToInstallMessage",
        "MRNErrorInstallationErrorBOMCopierFailedMessage", "MRNErrorInstallationErrorMissingIconsFromInfoPListMessage",
        "MRNErrorInstallationErrorFailedToSendAllChunksMessage", "MRNErrorInstallationErrorMissingFileToTransferMessage",
        "MRNErrorInstallationErrorTriedToReadNonExistentDataMessage",
        "MRNErrorInstallationErrorFailedToSerializeInstallPacketMessage",
        "MRNErrorInstallationErrorUnknownBetaApplicationMessage", "MRNErrorInstallationErrorEmptyProfileDataMessage",
        "MRNErrorInstallationErrorInvalidEntitlementsMessage",
    };
    static_assert(std::size(keys) == 40);
    for (int64_t code = 0; code < 40; ++code) {
        const char* k = MRNError::messageKey(code);
        if (!keys[code]) EXPECT_EQ(k, nullptr) << code;
        else EXPECT_STREQ(k, keys[code]) << code;
    }
}

TEST(MRNErrorCodes, OnlyTheEightPackageFaultsAreValidationErrors) {
    const std::set<int64_t> validation{5, 23, 24, 25, 27, 28, 29, 31};
    for (int64_t code = -3; code <= 45; ++code)
        EXPECT_EQ(MRNError::isValidationErrorCode(code), validation.count(code) == 1) << code;
}

TEST(MRNFileNames, SlashAndPercentArePercentEncodedAndNothingElse) {
    EXPECT_EQ(mrnStringByEncodingIllegalFilenameCharacters("icons/app 50%.png"), "icons%2Fapp 50%25.png");
    EXPECT_EQ(mrnStringByEncodingIllegalFilenameCharacters(".."), "..");
    EXPECT_EQ(mrnStringByEncodingIllegalFilenameCharacters("é:*?"), "é:*?");
    EXPECT_EQ(mrnStringByEncodingIllegalFilenameCharacters(""), "");
}

}  // namespace
}  // namespace marionel
