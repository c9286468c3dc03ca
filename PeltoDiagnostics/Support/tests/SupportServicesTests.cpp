#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "PeltoDiagnostics/Support/DADateFormatter.h"
#include "PeltoDiagnostics/Support/DAFileUtilities.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAPreferences.h"
#include "PeltoDiagnostics/Support/DAUtilities.h"
#include "kestros/log/LogFiles.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace diagnostics {
namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;

class SupportServicesTest : public kestros::testing::DeviceTest {
protected:
    void writeFile(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

// Seconds since 2001 of a UTC civil time.
double absolute(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return double(timegm(&tm)) - double(kestros::time::kAbsoluteTimeEpoch);
}

TEST_F(SupportServicesTest, LastDayOfTheYearKeepsItsCalendarYear) {
    auto& formatters = DADateFormatter::sharedFormatter();
    auto created = formatters.formatterWithType(1);
    // 31 December 2025 is a Wednesday: its week already belongs to 2026.
    double date = absolute(2025, 12, 31, 23, 59, 58);
    EXPECT_EQ(created->stringFromDate(date), "12/31/2025 23:59:58 +0000");
    EXPECT_EQ(created->dateFromString("12/31/2025 23:59:58 +0000"), date);
    EXPECT_EQ(created->dateFromString("12/31/2025 18:59:58 -0500"), date);
    // The week-based year, written by hand, would have said 2026.
    DAFormatter weekYear("MM/dd/YYYY", "en_US_POSIX", 0);
    EXPECT_EQ(weekYear.stringFromDate(date), "12/31/2026");
}

TEST_F(SupportServicesTest, FormatterTypesFormatAndParse) {
    auto& formatters = DADateFormatter::sharedFormatter();
    double date = absolute(2026, 3, 7, 9, 5, 4) + 0.25;
    struct Case {
        int type;
        std::string text;
    };
    Case cases[] = {
        {0, "2026-03-07T09:05:04Z"},
        {2, "2026-03-07 09:05:04 +0000"},
        {3, "2026-03-07"},
        {4, "Sat Mar 07 09:05:04 GMT 2026"},
        {6, "2026-03-07 09.05.04.250 +0000"},
    };
    // The device's own zone, for the types that use it.
    setEnvironment("TZ", "UTC");
    tzset();
    for (auto& c : cases) {
        auto f = formatters.formatterWithType(c.type);
        EXPECT_EQ(f->stringFromDate(date), c.text) << c.type;
        auto parsed = f->dateFromString(c.text);
        ASSERT_TRUE(parsed) << c.type;
        EXPECT_NEAR(*parsed, c.type == 3 ? absolute(2026, 3, 7, 0, 0, 0) : c.type == 6 ? date : date - 0.25, 1e-6)
            << c.type;
    }
    EXPECT_EQ(formatters.formatterWithType(4)->dateFromString("Sat Mar 07 01:05:04 PST 2026"), date - 0.25);
    EXPECT_EQ(formatters.formatterWithType(0)->dateFromString("2026-03-07T10:05:04+01:00"), date - 0.25);
    EXPECT_FALSE(formatters.formatterWithType(3)->dateFromString("2026-02-30"));
    EXPECT_FALSE(formatters.formatterWithType(3)->dateFromString("2026-03-07 trailing"));
    // Unknown types have no pattern; the same type is the same object.
    EXPECT_FALSE(formatters.formatterWithType(9)->dateFormat());
    EXPECT_EQ(formatters.formatterWithType(9)->stringFromDate(date), "");
    EXPECT_EQ(formatters.formatterWithType(1), formatters.formatterWithType(1));
    EXPECT_EQ(formatters.formatterWithType(1)->localeIdentifier(), "en_US_POSIX");
    EXPECT_EQ(formatters.formatterWithType(1)->formatterBehavior(), 1040);
}

TEST_F(SupportServicesTest, PreferencesReadTheirKindOrTheDefault) {
    EXPECT_EQ(DAPreferenceMinimumFreeUserSpace(), 314572800u);
    EXPECT_EQ(DAPreferenceMinimumFreeSystemSpace(), 0u);
    EXPECT_EQ(DAPreferenceServer(), 0u);
    EXPECT_FALSE(DAPreferenceRelaxTimeouts());

    DASetPreference(kDAMinimumFreeUserSpaceKey, Value("1048576"));
    EXPECT_EQ(DAPreferenceMinimumFreeUserSpace(), 1048576u);
    DASetPreference(kDAMinimumFreeUserSpaceKey, Value::date(10));
    EXPECT_EQ(DAPreferenceMinimumFreeUserSpace(), 314572800u);
    // A text is read by its leading integer; a negative one counts as none.
    DASetPreference(kDAMinimumFreeUserSpaceKey, Value("12 MB"));
    EXPECT_EQ(DAPreferenceMinimumFreeUserSpace(), 12u);
    DASetPreference(kDAMinimumFreeUserSpaceKey, Value("-1"));
    EXPECT_EQ(DAPreferenceMinimumFreeUserSpace(), 0u);
    DASetPreference(kDAMinimumFreeSystemSpaceKey, Value(uint64_t(5000000000)));
    EXPECT_EQ(DAPreferenceMinimumFreeSystemSpace(), 5000000000u);
    DASetPreference(kDAServerKey, Value("3"));
    EXPECT_EQ(DAPreferenceServer(), 0u);
    DASetPreference(kDAServerKey, Value(int64_t(3)));
    EXPECT_EQ(DAPreferenceServer(), 3u);
    DASetPreference(kDACurrentSessionIDKey, Value(int64_t(4)));
    EXPECT_FALSE(DAPreferenceCurrentSessionID());
}

TEST_F(SupportServicesTest, DownloadedStringsComeFirstThenTheAppThenTheKey) {
    fs::path bundle = root() / "Applications/PeltoDiagnostics.app";
    writeFile(bundle / "Info.plist",
              kestros::plist::encodeXml(Value::dictionary({{"CFBundleIdentifier", Value("com.quillon.PeltoDiagnostics")}})).value());
    writeFile(bundle / "Base.lproj/Localizable.strings",
              kestros::plist::encodeXml(Value::dictionary({{"CONTINUE", Value("Continue")},
                                                           {"CANCEL_TEST", Value("Cancel Test")}}))
                  .value());
    DASetAppBundlePathForTesting(bundle);
    auto capture = DALogCapture::install();

    // No downloaded table yet: the app's texts, else the key.
    EXPECT_EQ(DALocalizedString("CONTINUE"), "Continue");
    EXPECT_EQ(DALocalizedString("NO_SUCH_KEY"), "NO_SUCH_KEY");

    writeFile(DADownloadedStringsTablePath(), "this is not a property list {{{");
    EXPECT_EQ(DALocalizedString("CONTINUE"), "Continue");
    EXPECT_TRUE(capture->contains("[ERROR] Strings table could not be parsed", kDALogError));

    writeFile(DADownloadedStringsTablePath(),
              kestros::plist::encodeXml(Value::dictionary({{"CONTINUE", Value("Weiter")},
                                                           {"CANCEL_TEST", Value("CANCEL_TEST")}}))
                  .value());
    EXPECT_EQ(DALocalizedString("CONTINUE"), "Weiter");
    // A downloaded text equal to its key falls back to the app's own.
    EXPECT_EQ(DALocalizedString("CANCEL_TEST"), "Cancel Test");
    EXPECT_TRUE(capture->contains("[Localization] [CONTINUE] => [Weiter]", kDALogDebug));
    // Once loaded, the table is kept.
    fs::remove(DADownloadedStringsTablePath());
    EXPECT_EQ(DALocalizedString("CONTINUE"), "Weiter");
    EXPECT_EQ(DADownloadedStringsTablePath(), root() / "var/mobile/Library/Application Support/com.quillon.PeltoDiagnostics"
                                                       "/Localization.bundle/Base.lproj/Localizable.strings");
}

TEST_F(SupportServicesTest, PrivateFoldersAreMadeUnderTheRootAndRefuseLinks) {
    auto made = DAMakePrivateFolder("/tmp/VQT2");
    ASSERT_TRUE(made) << made.error().description();
    EXPECT_EQ(*made, root() / "tmp/VQT2");
    struct stat st {};
    ASSERT_EQ(::lstat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A folder planted with wide access is tightened.
    fs::create_directories(root() / "tmp/open");
    ::chmod((root() / "tmp/open").c_str(), 0777);
    ASSERT_TRUE(DAMakePrivateFolder("/tmp/open"));
    ::lstat((root() / "tmp/open").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A link planted where the folder goes is refused; what it points to is left alone.
    fs::path outside = root() / "elsewhere";
    fs::create_directories(outside);
    writeFile(outside / "keep.txt", "keep");
    fs::create_directory_symlink(outside, root() / "tmp/r3");
    EXPECT_FALSE(DAMakePrivateFolder("/tmp/r3"));
    EXPECT_FALSE(DAMakePrivateFolder("/tmp/r3/inner"));

    // Removal takes the link, never what it points to.
    fs::create_directories(root() / "tmp/ss/sub");
    fs::create_directory_symlink(outside, root() / "tmp/ss/sub/link");
    EXPECT_TRUE(DARemoveDeviceTree("/tmp/ss"));
    EXPECT_TRUE(DARemoveDeviceTree("/tmp/r3"));
    EXPECT_FALSE(fs::exists(root() / "tmp/ss"));
    EXPECT_FALSE(fs::symlink_status(root() / "tmp/r3").type() == fs::file_type::symlink);
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(DARemoveDeviceTree("/tmp/missing"));
    EXPECT_FALSE(DARemoveDeviceTree("/"));
}

TEST_F(SupportServicesTest, SafeFileNames) {
    struct Case {
        const char* name;
        bool safe;
    };
    Case cases[] = {{"button_01.png", true}, {"tone-1k.wav", true}, {"friendlyAppNames.json", true},
                    {"../x", false},         {"a/b", false},        {".hidden", false},
                    {"", false},             {"a b", false},        {"..", false},
                    {"caf\xc3\xa9.png", false}};
    for (auto& c : cases) EXPECT_EQ(DAIsSafeFileName(c.name), c.safe) << c.name;
    EXPECT_FALSE(DAIsSafeFileName(std::string(256, 'a')));
}

TEST_F(SupportServicesTest, NullHelpers) {
    EXPECT_TRUE(DAObjectOrNull(std::optional<std::string>()).isNull());
    EXPECT_EQ(DAObjectOrNull(std::optional<std::string>("x")), Value("x"));
    Value cleaned = DARemoveNullValues(Value::dictionary({{"a", Value::null()}, {"b", Value(int64_t(1))}}));
    EXPECT_EQ(cleaned.size(), 1u);
    EXPECT_TRUE(cleaned.contains("b"));
    kestros::plist::Dictionary d;
    d.set("a", Value::null());
    d.set("c", Value("x"));
    DARemoveNullValues(d);
    EXPECT_EQ(d.size(), 1u);
    EXPECT_FALSE(DAIsUsableString(Value("abc")));
    EXPECT_TRUE(DAIsUsableString(Value("abcd")));
    EXPECT_FALSE(DAIsUsableString(Value("\xc3\xa9\xc3\xa9\xc3\xa9")));  // three characters, six bytes
    EXPECT_FALSE(DAIsUsableString(Value(int64_t(12345))));
}

TEST_F(SupportServicesTest, LogWritesOnlyTheLevelsTheFileAccepts) {
    DASetPreference(kDALogLevelKey, Value(int64_t(kDALogInfo)));
    DAConfigureLogging();
    int formatted = 0;
    auto counted = [&] {
        ++formatted;
        return std::string("[ASSET] detail");
    };
    DALogLazy(kDALogDebug, counted);
    EXPECT_EQ(formatted, 0);
    DALog(kDALogInfo, "[ASSET] Retrieving {} from disk", "tone.wav");
    auto file = kestros::log::currentLogFile(kDALogName);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->string().starts_with((root() / "var/mobile/Library/Logs/Diagnostics").string()));
    auto text = kestros::root::readFile(*file);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("[ASSET] Retrieving tone.wav from disk"), std::string::npos);

    // A capture takes every level while it is installed.
    auto capture = DALogCapture::install();
    DALogLazy(kDALogDebug, counted);
    EXPECT_EQ(formatted, 1);
    capture->uninstall();
    DALogLazy(kDALogDebug, counted);
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(DACurrentLogLevel(), kDALogInfo);
}

}  // namespace
}  // namespace diagnostics
