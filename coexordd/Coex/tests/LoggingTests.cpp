// The category logger: its switches from the debug domain, the file line, rotation of the saved
// files and the preference-change notification.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/tests/CoexTestSupport.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Users.h"

namespace fs = std::filesystem;
namespace prefs = kestros::prefs;
using kestros::plist::Value;
using namespace coexordd_testing;

namespace {

class LoggingTest : public CoexTest {
protected:
    void SetUp() override {
        CoexTest::SetUp();
        CXN_Logging::setLogToSyslog(false);
        CXN_Logging::setCurrentLogLevel(kCXNDefaultLogLevels);
    }
    void setLogInfo(std::optional<Value> info) {
        ASSERT_TRUE(prefs::setAppValue("LogInfo", std::move(info), kCXNDebugDomain));
        ASSERT_TRUE(prefs::appSynchronize(kCXNDebugDomain));
    }
    Value logInfo(const char* enable, const char* toFile, const char* levels) {
        return Value::dictionary({{"LogEnable", enable}, {"LogToFile", toFile}, {"LogLevels", levels}});
    }
    std::optional<Value> stored(const char* key) {
        prefs::appSynchronize(kCXNDebugDomain);
        return prefs::copyAppValue(key, kCXNDebugDomain);
    }
    fs::path logsDir() const { return CXN_Logging::logsDirectory(); }
    std::string currentFile() {
        CXN_Logging::flush();
        drain();
        std::ifstream in(logsDir() / "Coexord.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void makeFile(const fs::path& p, off_t size) {
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
};

TEST_F(LoggingTest, SettingsFollowTheDomainAndAreRepairedWhenIncomplete) {
    struct Case {
        const char* name;
        std::optional<Value> info;
        bool syslog;
        bool file;
        uint32_t mask;
        bool writtenBack;
    };
    const Case cases[] = {
        {"missing", std::nullopt, false, false, 0x30003, true},
        {"not a dictionary", Value("TRUE"), false, false, 0x30003, true},
        {"all on", logInfo("TRUE", "TRUE", "0x0000001f"), true, true, 0x1f, false},
        {"lower-case true is off", logInfo("true", "FALSE", "0x00000001"), false, false, 0x1, false},
        {"levels missing", Value::dictionary({{"LogEnable", "TRUE"}, {"LogToFile", "FALSE"}}), true, false, 0x30003, true},
        {"levels not a string", Value::dictionary({{"LogEnable", "TRUE"}, {"LogToFile", "FALSE"}, {"LogLevels", 5}}),
         true, false, 0x30003, true},
    };
    for (const Case& c : cases) {
        setLogInfo(c.info);
        CXN_Logging::setCurrentLogLevel(0x7);
        CXN_Logging::reloadLogSettingsFromPreferences();
        EXPECT_EQ(CXN_Logging::getLogToSyslog(), c.syslog) << c.name;
        EXPECT_EQ(CXN_Logging::getLogToFile(), c.file) << c.name;
        EXPECT_EQ(CXN_Logging::getCurrentLogLevel(), c.mask) << c.name;
        auto now = stored("LogInfo");
        ASSERT_TRUE(now && now->isDictionary()) << c.name;
        if (c.writtenBack) {
            char levels[16];
            std::snprintf(levels, sizeof levels, "0x%08x", c.mask);
            EXPECT_EQ(*now, Value::dictionary({{"LogEnable", c.syslog ? "TRUE" : "FALSE"},
                                               {"LogToFile", c.file ? "TRUE" : "FALSE"},
                                               {"LogLevels", std::string(levels)}}))
                << c.name;
        }
    }
    EXPECT_TRUE(logs().contains("LogInfo not Found"));
    EXPECT_TRUE(logs().contains("LogEnable read from preference FALSE"));
    EXPECT_TRUE(logs().contains("LogLevels not found"));
}

TEST_F(LoggingTest, AZeroMaskSuppressesEverythingAndAnUnreadableOneKeepsTheMask) {
    setLogInfo(logInfo("TRUE", "FALSE", "0x00000000"));
    CXN_Logging::reloadLogSettingsFromPreferences();
    EXPECT_TRUE(logs().contains("LogLevels read from preference 0x00000000 NONE"));
    CXN_Logging::logLevel(COEX_Error, "suppressed line");
    EXPECT_FALSE(logs().contains("suppressed line"));

    CXN_Logging::setCurrentLogLevel(0x5);
    setLogInfo(logInfo("TRUE", "FALSE", "levels"));
    CXN_Logging::reloadLogSettingsFromPreferences();
    EXPECT_EQ(CXN_Logging::getCurrentLogLevel(), 0x5u);
    EXPECT_TRUE(logs().contains("LogLevels read from preference 0x00000005 COEX_Error|COEX_Info|"));
}

TEST_F(LoggingTest, ACombinedCategoryIsWrittenWhenAnyBitIsOnAndNamedUnknown) {
    CXN_Logging::setLogToSyslog(true);
    CXN_Logging::setCurrentLogLevel(COEX_Info);
    CXN_Logging::logLevel(COEX_Info | IRAT_Info, "both %d", 7);
    CXN_Logging::logLevel(COEX_Trace, "trace only");
    EXPECT_TRUE(logs().contains("<Unknown>: both 7"));
    EXPECT_FALSE(logs().contains("trace only"));
    EXPECT_STREQ(CXN_Logging::categoryName(IRAT_TrHOMgr), "IRAT_TrHOMgr");
    EXPECT_STREQ(CXN_Logging::categoryName(0x20), "Unknown");
}

TEST_F(LoggingTest, FileLinesCarryTimePidAndCategoryInOrder) {
    setLogInfo(logInfo("FALSE", "TRUE", "0x0000000f"));
    CXN_Logging::initSettingsFromPreferences();
    CXN_Logging::logLevel(COEX_Info, "first %s", "line");
    CXN_Logging::logLevel(COEX_Trace, "second");
    CXN_Logging::logLevel(COEX_Detail, "not written");
    std::string text = currentFile();
    std::regex line(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d \[)" + std::to_string(::getpid()) +
                    R"(\] <COEX_Info>: first line\n\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d \[\d+\] <COEX_Trace>: second\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    EXPECT_EQ(logsDir(), kestros::root::homePath(prefs::currentUser(), "Library/Logs/"));
}

TEST_F(LoggingTest, NothingIsWrittenBeforeStartUpNamesTheFolder) {
    CXN_Logging::setLogToFile(true);
    CXN_Logging::logLevel(COEX_Error, "too early");
    CXN_Logging::flush();
    EXPECT_FALSE(fs::exists("Coexord.log"));
    CXN_Logging::setLogToFile(false);
}

TEST_F(LoggingTest, StartUpRemovesOldStyleFilesAndAPostedChangeReloads) {
    fs::path dir = kestros::root::homePath(prefs::currentUser(), "Library/Logs/");
    fs::create_directories(dir);
    makeFile(dir / "Coexord3.log", 1);
    makeFile(dir / "Coexord-0003.log", 1);
    CXN_Logging::initSettingsFromPreferences();
    EXPECT_FALSE(fs::exists(dir / "Coexord3.log"));
    EXPECT_TRUE(fs::exists(dir / "Coexord-0003.log"));
    EXPECT_FALSE(CXN_Logging::getLogToFile());

    setLogInfo(logInfo("FALSE", "TRUE", "0x0000ffff"));
    kestros::notify::notify_post(kCXNPrefChangeNotification);
    drain();
    EXPECT_TRUE(CXN_Logging::getLogToFile());
    EXPECT_EQ(CXN_Logging::getCurrentLogLevel(), 0xffffu);
    CXN_Logging::logLevel(COEX_Trace, "after the change");
    EXPECT_NE(currentFile().find("<COEX_Trace>: after the change"), std::string::npos);
}

TEST_F(LoggingTest, RotationKeepsTheSavedCountAndWrapsAfter9999) {
    CXN_Logging::initSettingsFromPreferences();
    CXN_Logging::setLogToFile(true);
    CXN_Logging::setCurrentLogLevel(COEX_Error);
    fs::path dir = logsDir();
    for (int i : {0, 1, 2, 3}) makeFile(dir / ("Coexord-000" + std::to_string(i) + ".log"), 1);
    makeFile(dir / "Coexord.log", off_t(kCXNMaxLogFileBytes) + 1);
    CXN_Logging::logLevel(COEX_Error, "after rotation");
    std::string text = currentFile();
    EXPECT_NE(text.find("after rotation"), std::string::npos);
    EXPECT_LT(text.size(), 200u);
    EXPECT_FALSE(fs::exists(dir / "Coexord-0000.log"));
    EXPECT_EQ(fs::file_size(dir / "Coexord-0004.log"), kCXNMaxLogFileBytes + 1);
    int oldest = 0, newest = 0;
    EXPECT_EQ(CXN_Logging::getNumberOfSavedLogFiles(&oldest, &newest), 4);
    EXPECT_EQ(newest, 4);

    for (int i : {1, 2, 3, 4}) fs::remove(dir / ("Coexord-000" + std::to_string(i) + ".log"));
    makeFile(dir / "Coexord-9999.log", 1);
    makeFile(dir / "Coexord.log", off_t(kCXNMaxLogFileBytes) + 1);
    CXN_Logging::logLevel(COEX_Error, "wrapped");
    currentFile();
    EXPECT_TRUE(fs::exists(dir / "Coexord-0000.log"));
    EXPECT_EQ(CXN_Logging::getNumberOfSavedLogFiles(&oldest, &newest), 2);
}

TEST_F(LoggingTest, ALogInfoWithAllKeysIsKeptAndTheInterRATReloadAddsItsDefault) {
    Value info = Value::dictionary(
        {{"LogEnable", "FALSE"}, {"LogToFile", "FALSE"}, {"LogUnlimit", "TRUE"}, {"LogLevels", "0x00030003"}});
    setLogInfo(info);
    CXN_Logging::reloadLogSettingsFromPreferences();
    EXPECT_EQ(stored("LogInfo"), info);
    EXPECT_TRUE(CXN_Logging::getLogUnlimited());
    CXN_Logging::reloadiRATSettingsFromPreferences();
    EXPECT_EQ(stored("iRATDebug"), Value::dictionary({{"HandoverAlert", "FALSE"}}));
    EXPECT_FALSE(CXN_Logging::handoverAlert());

    ASSERT_TRUE(prefs::setAppValue("iRATDebug", Value::dictionary({{"HandoverAlert", "TRUE"}}), kCXNDebugDomain));
    CXN_Logging::reloadiRATSettingsFromPreferences();
    EXPECT_TRUE(CXN_Logging::handoverAlert());
    EXPECT_TRUE(static_cast<RecordingLinkEvalManager&>(CXO_HandoverManagerSingleton()).alertUI);
}

}  // namespace
