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

// Drives the static CXN_Logging through stored preferences and real files, then checks its
// getters, the lines captured in logs() and the contents of the log folder. A setting travels from
// the debug domain's dictionaries through a reload, called directly or set off by a posted
// notification, into the logger's switches and mask. Start-up, initSettingsFromPreferences, also
// names the log folder, so it has to run before a test looks for files there. The switches are
// static and shared between tests, which is why the fixtures set them again around each test.
// RotationTest adds an emptied folder, and oversized sparse files force a rotation with a single
// logged line.
class LoggingTest : public CoexTest {
protected:
    void SetUp() override {
        CoexTest::SetUp();
        CXN_Logging::setLogToSyslog(false);
        CXN_Logging::setCurrentLogLevel(kCXNDefaultLogLevels);
    }
    // An empty optional stands for a domain without LogInfo. The synchronize stores the change
    // before the logger is asked to reload.
    void setLogInfo(std::optional<Value> info) {
        ASSERT_TRUE(prefs::setAppValue("LogInfo", std::move(info), kCXNDebugDomain));
        ASSERT_TRUE(prefs::appSynchronize(kCXNDebugDomain));
    }
    // The switches are the strings TRUE and FALSE, not booleans, and the mask is hexadecimal text,
    // so the parsing of each is exercised too.
    Value logInfo(const char* enable, const char* toFile, const char* levels) {
        return Value::dictionary({{"LogEnable", enable}, {"LogToFile", toFile}, {"LogLevels", levels}});
    }
    // Synchronizes first, so that the answer reflects what the logger has written back to the
    // domain.
    std::optional<Value> stored(const char* key) {
        prefs::appSynchronize(kCXNDebugDomain);
        return prefs::copyAppValue(key, kCXNDebugDomain);
    }
    fs::path logsDir() const { return CXN_Logging::logsDirectory(); }
    // Flushes and drains before reading, because a line just logged need not be in the file yet. A
    // missing file reads as an empty string.
    std::string currentFile() {
        CXN_Logging::flush();
        drain();
        std::ifstream in(logsDir() / "Coexord.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // ftruncate sets the length without writing data, so a file just over the rotation limit costs
    // almost nothing to make. An existing file of that name is emptied first.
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
        // True makes the test compare the whole stored dictionary with the repaired one. False
        // only checks that a dictionary is still there.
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
        // No case expects 0x7, so a reload that leaves the mask untouched fails in every row.
        CXN_Logging::setCurrentLogLevel(0x7);
        CXN_Logging::reloadLogSettingsFromPreferences();
        EXPECT_EQ(CXN_Logging::getLogToSyslog(), c.syslog) << c.name;
        EXPECT_EQ(CXN_Logging::getLogToFile(), c.file) << c.name;
        EXPECT_EQ(CXN_Logging::getCurrentLogLevel(), c.mask) << c.name;
        auto now = stored("LogInfo");
        ASSERT_TRUE(now && now->isDictionary()) << c.name;
        if (c.writtenBack) {
            char levels[16];
            // The written form has eight padded digits: the default mask 0x30003 is stored as
            // 0x00030003.
            std::snprintf(levels, sizeof levels, "0x%08x", c.mask);
            EXPECT_EQ(*now, Value::dictionary({{"LogEnable", c.syslog ? "TRUE" : "FALSE"},
                                               {"LogToFile", c.file ? "TRUE" : "FALSE"},
                                               {"LogLevels", std::string(levels)}}))
                << c.name;
        }
    }
    // The captured lines pile up over all the cases, so each of these may come from any row.
    EXPECT_TRUE(logs().contains("LogInfo not Found"));
    // No row stores FALSE under LogEnable, so this line reports the parsed result rather than the
    // stored text, as for the lower-case true.
    EXPECT_TRUE(logs().contains("LogEnable read from preference FALSE"));
    EXPECT_TRUE(logs().contains("LogLevels not found"));
}

TEST_F(LoggingTest, AZeroMaskSuppressesEverythingAndAnUnreadableOneKeepsTheMask) {
    // LogEnable is TRUE here so that the missing line can only be due to the zero mask, not to a
    // closed syslog switch.
    setLogInfo(logInfo("TRUE", "FALSE", "0x00000000"));
    CXN_Logging::reloadLogSettingsFromPreferences();
    EXPECT_TRUE(logs().contains("LogLevels read from preference 0x00000000 NONE"));
    CXN_Logging::logLevel(COEX_Error, "suppressed line");
    EXPECT_FALSE(logs().contains("suppressed line"));

    CXN_Logging::setCurrentLogLevel(0x5);
    // Text that is not a number leaves the mask at 0x5, unlike a missing or non-string LogLevels,
    // which brings back the default. The report then names the categories of the kept mask.
    setLogInfo(logInfo("TRUE", "FALSE", "levels"));
    CXN_Logging::reloadLogSettingsFromPreferences();
    EXPECT_EQ(CXN_Logging::getCurrentLogLevel(), 0x5u);
    EXPECT_TRUE(logs().contains("LogLevels read from preference 0x00000005 COEX_Error|COEX_Info|"));
}

TEST_F(LoggingTest, ACombinedCategoryIsWrittenWhenAnyBitIsOnAndNamedUnknown) {
    CXN_Logging::setLogToSyslog(true);
    CXN_Logging::setCurrentLogLevel(COEX_Info);
    // Only one of the two bits is in the mask, and one shared bit is enough to write the line. The
    // name lookup wants an exact category value, so the combination is printed as Unknown.
    CXN_Logging::logLevel(COEX_Info | IRAT_Info, "both %d", 7);
    CXN_Logging::logLevel(COEX_Trace, "trace only");
    EXPECT_TRUE(logs().contains("<Unknown>: both 7"));
    EXPECT_FALSE(logs().contains("trace only"));
    EXPECT_STREQ(CXN_Logging::categoryName(IRAT_TrHOMgr), "IRAT_TrHOMgr");
    EXPECT_STREQ(CXN_Logging::categoryName(0x20), "Unknown");
}

TEST_F(LoggingTest, FileLinesCarryTimePidAndCategoryInOrder) {
    // 0x0f covers COEX_Info and COEX_Trace but not COEX_Detail, whose bit is 0x10.
    setLogInfo(logInfo("FALSE", "TRUE", "0x0000000f"));
    CXN_Logging::initSettingsFromPreferences();
    CXN_Logging::logLevel(COEX_Info, "first %s", "line");
    CXN_Logging::logLevel(COEX_Trace, "second");
    CXN_Logging::logLevel(COEX_Detail, "not written");
    std::string text = currentFile();
    std::regex line(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d \[)" + std::to_string(::getpid()) +
                    R"(\] <COEX_Info>: first line\n\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d \[\d+\] <COEX_Trace>: second\n)");
    // regex_match has to consume the whole text, so an extra line, such as the masked one, or a
    // swapped order fails here.
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    EXPECT_EQ(logsDir(), kestros::root::homePath(prefs::currentUser(), "Library/Logs/"));
}

TEST_F(LoggingTest, NothingIsWrittenBeforeStartUpNamesTheFolder) {
    CXN_Logging::setLogToFile(true);
    CXN_Logging::logLevel(COEX_Error, "too early");
    CXN_Logging::flush();
    // A relative name is looked up in the working directory, which is where the file would land if
    // the name were joined to a folder that is still empty.
    EXPECT_FALSE(fs::exists("Coexord.log"));
    CXN_Logging::setLogToFile(false);
}

TEST_F(LoggingTest, StartUpRemovesOldStyleFilesAndAPostedChangeReloads) {
    fs::path dir = kestros::root::homePath(prefs::currentUser(), "Library/Logs/");
    fs::create_directories(dir);
    // The two names differ only in form: the undashed one is the old style and is removed, while
    // the dashed, four-digit one belongs to the current scheme and must survive start-up.
    makeFile(dir / "Coexord3.log", 1);
    makeFile(dir / "Coexord-0003.log", 1);
    CXN_Logging::initSettingsFromPreferences();
    EXPECT_FALSE(fs::exists(dir / "Coexord3.log"));
    EXPECT_TRUE(fs::exists(dir / "Coexord-0003.log"));
    EXPECT_FALSE(CXN_Logging::getLogToFile());

    setLogInfo(logInfo("FALSE", "TRUE", "0x0000ffff"));
    kestros::notify::notify_post(kCXNPrefChangeNotification);
    // Nothing here calls a reload, so the new settings can only arrive through the notification,
    // whose handling has to finish before the checks.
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
    // One byte over the limit makes the next logged line rotate the file before that line is
    // written.
    makeFile(dir / "Coexord.log", off_t(kCXNMaxLogFileBytes) + 1);
    CXN_Logging::logLevel(COEX_Error, "after rotation");
    std::string text = currentFile();
    EXPECT_NE(text.find("after rotation"), std::string::npos);
    EXPECT_LT(text.size(), 200u);
    EXPECT_FALSE(fs::exists(dir / "Coexord-0000.log"));
    // The size tells the rotated file from the one-byte files made above.
    EXPECT_EQ(fs::file_size(dir / "Coexord-0004.log"), kCXNMaxLogFileBytes + 1);
    int oldest = 0, newest = 0;
    // Four were saved, 0000 went and 0004 came, so four remain: one rotation removes one file and
    // does not trim further.
    EXPECT_EQ(CXN_Logging::getNumberOfSavedLogFiles(&oldest, &newest), 4);
    EXPECT_EQ(newest, 4);

    for (int i : {1, 2, 3, 4}) fs::remove(dir / ("Coexord-000" + std::to_string(i) + ".log"));
    // With 9999 as the only saved index, the next one would be 10000, which does not fit four
    // digits, so numbering restarts at 0.
    makeFile(dir / "Coexord-9999.log", 1);
    makeFile(dir / "Coexord.log", off_t(kCXNMaxLogFileBytes) + 1);
    CXN_Logging::logLevel(COEX_Error, "wrapped");
    // Called for its flush and drain only; the text is not needed.
    currentFile();
    EXPECT_TRUE(fs::exists(dir / "Coexord-0000.log"));
    EXPECT_EQ(CXN_Logging::getNumberOfSavedLogFiles(&oldest, &newest), 2);
}

TEST_F(LoggingTest, ALogInfoWithAllKeysIsKeptAndTheInterRATReloadAddsItsDefault) {
    Value info = Value::dictionary(
        {{"LogEnable", "FALSE"}, {"LogToFile", "FALSE"}, {"LogUnlimit", "TRUE"}, {"LogLevels", "0x00030003"}});
    // All the keys the reload needs are present, so nothing is written back and the extra
    // LogUnlimit key must survive unchanged.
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
    // The cast is unchecked and relies on the singleton being the RecordingLinkEvalManager in
    // these tests. It shows that the reload also passes the alert switch on to the handover
    // manager.
    EXPECT_TRUE(static_cast<RecordingLinkEvalManager&>(CXO_HandoverManagerSingleton()).alertUI);
}

}  // namespace

namespace {

// Starts each test with file logging on, only COEX_Error enabled and an empty log folder. Start-up
// comes first because logsDir() has no folder to give before it.
class RotationTest : public LoggingTest {
protected:
    void SetUp() override {
        LoggingTest::SetUp();
        CXN_Logging::initSettingsFromPreferences();
        CXN_Logging::setLogToFile(true);
        CXN_Logging::setCurrentLogLevel(COEX_Error);
        dir = logsDir();
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    }
    // Flushes while file logging is still on, then resets the static switches. An unlimited switch
    // left on would keep later rotations from deleting anything.
    void TearDown() override {
        CXN_Logging::flush();
        CXN_Logging::setLogToFile(false);
        CXN_Logging::setLogUnlimited(false);
        LoggingTest::TearDown();
    }
    // Zero padding makes each name for 0 to 9999 exactly 16 characters long, which savedIndexes()
    // uses as its filter.
    static std::string saved(int index) {
        char name[32];
        std::snprintf(name, sizeof name, "Coexord-%04i.log", index);
        return name;
    }
    // The saved files' indexes, in name order.
    std::vector<int> savedIndexes() const {
        std::vector<int> out;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string n = e.path().filename().string();
            // The length leaves out Coexord.log itself. The four characters after the dash must be
            // digits, since stoi throws on anything else.
            if (n.size() == 16 && n.starts_with("Coexord-")) out.push_back(std::stoi(n.substr(8, 4)));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir;
};

TEST_F(RotationTest, ARotationKeepsThreeSavedFilesUnlessUnlimitedAndWrapsAfter9999) {
    struct Case {
        const char* name;
        // The order matters because age is judged by creation time, with the index deciding only
        // between equal times.
        std::vector<int> saved;  // created in this order
        bool unlimited;
        std::vector<int> after;
        int written;  // the index that now holds the rotated file
        bool replaced;
    };
    // The next index is the newest plus one, not the first free one: after 5, 0, 7 and 9999 it
    // wraps to 0 and replaces that file, although 1 is unused. With 0, 1 and 2 saved, 0 is deleted
    // and the rotated file becomes 3.
    const Case cases[] = {
        {"no saved file starts at 0", {}, false, {0}, 0, false},
        {"three saved: the oldest goes", {0, 1, 2}, false, {1, 2, 3}, 3, false},
        {"unlimited deletes nothing", {0, 1, 2, 3}, true, {0, 1, 2, 3, 4}, 4, false},
        {"9999 wraps to 0 and replaces it", {0, 9999}, false, {0, 9999}, 0, true},
        {"unlimited wraps the same way", {5, 0, 7, 9999}, true, {0, 5, 7, 9999}, 0, true},
    };
    for (const Case& c : cases) {
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        // Cleared for each case, so that a replacement message from an earlier row cannot satisfy
        // or spoil this one.
        logs().clear();
        for (int i : c.saved) makeFile(dir / saved(i), 1);
        makeFile(dir / "Coexord.log", off_t(kCXNMaxLogFileBytes) + 1);
        CXN_Logging::setLogUnlimited(c.unlimited);
        CXN_Logging::logLevel(COEX_Error, "after rotation");
        std::string text = currentFile();
        EXPECT_NE(text.find("after rotation"), std::string::npos) << c.name;
        EXPECT_LT(text.size(), 200u) << c.name;
        EXPECT_EQ(savedIndexes(), c.after) << c.name;
        EXPECT_EQ(fs::file_size(dir / saved(c.written)), kCXNMaxLogFileBytes + 1) << c.name;
        EXPECT_EQ(logs().contains("Remove " + (dir / saved(c.written)).string() + " existing already"), c.replaced)
            << c.name;
    }
}

// Needs no fixture, since the choice works on a plain list of index and creation time. In the last
// row 8 and 1 share time 100, so 1 is the oldest; 6 and 2 share time 200, so 6 is the newest.
TEST(SavedLogFilesTest, EqualCreationTimesAreDecidedByTheIndex) {
    struct Case {
        const char* name;
        std::vector<CXN_SavedLogFile> files;
        int oldest, newest;
    };
    const Case cases[] = {
        {"none", {}, -1, -1},
        {"by time", {{5, 300}, {2, 100}, {9, 200}}, 2, 5},
        {"equal times: smaller is oldest, larger newest", {{7, 100}, {3, 100}, {4, 100}}, 3, 7},
        {"ties only at the ends", {{8, 100}, {1, 100}, {6, 200}, {2, 200}}, 1, 6},
    };
    for (const Case& c : cases) {
        // Both start at 0 so that the -1 expected for an empty list has to be written by the call.
        int oldest = 0, newest = 0;
        CXN_Logging::pickOldestAndNewest(c.files, &oldest, &newest);
        EXPECT_EQ(oldest, c.oldest) << c.name;
        EXPECT_EQ(newest, c.newest) << c.name;
    }
}

TEST_F(RotationTest, FileFailuresAreReportedAndCostAtMostTheLine) {
    // A saved name without an index and one whose attributes cannot be read are counted, not used.
    makeFile(dir / "Coexord-abcd.log", 1);
    makeFile(dir / saved(3), 1);
    // A dangling link whose parent folder is missing as well: its attributes cannot be read, and
    // nothing can be created through it, which makes the later copy fail.
    fs::create_symlink(dir / "missing" / "target", dir / saved(4));
    int oldest = 0, newest = 0;
    // The count includes all three names, but only 0003 has both an index and a creation time, so
    // it is the oldest and the newest at once.
    EXPECT_EQ(CXN_Logging::getNumberOfSavedLogFiles(&oldest, &newest), 3);
    EXPECT_EQ(oldest, 3);
    EXPECT_EQ(newest, 3);
    EXPECT_TRUE(logs().contains("Failed to get index number from Coexord-abcd.log"));
    EXPECT_TRUE(logs().contains("Failed to get attributes for Coexord-0004.log"));

    // The next saved file would be 0004, which cannot be written: the line is dropped and the
    // current file stays as it was.
    makeFile(dir / "Coexord.log", off_t(kCXNMaxLogFileBytes) + 1);
    CXN_Logging::logLevel(COEX_Error, "not copied");
    CXN_Logging::flush();
    EXPECT_TRUE(logs().contains("Failed to copy " + (dir / "Coexord.log").string() + " to " + (dir / saved(4)).string()));
    // An unchanged size shows both that the old content was kept and that the new line was not
    // appended to it.
    EXPECT_EQ(fs::file_size(dir / "Coexord.log"), kCXNMaxLogFileBytes + 1);

    // A write that fails is reported.
    if (fs::exists("/dev/full")) {
        // Each write to /dev/full fails for lack of space. The old file has to go first, because a
        // link cannot be created over an existing name.
        fs::remove(dir / "Coexord.log");
        fs::create_symlink("/dev/full", dir / "Coexord.log");
        CXN_Logging::logLevel(COEX_Error, "no room");
        CXN_Logging::flush();
        EXPECT_TRUE(logs().contains("Logging to file failed. write "));
        fs::remove(dir / "Coexord.log");
    }

    // Without the folder the current file cannot be made and the saved files cannot be listed.
    fs::remove_all(dir);
    CXN_Logging::logLevel(COEX_Error, "nowhere");
    CXN_Logging::flush();
    EXPECT_TRUE(logs().contains("Failed to create " + (dir / "Coexord.log").string()));
    // -1 means the folder could not be listed, which keeps that failure apart from a count of
    // zero.
    EXPECT_EQ(CXN_Logging::getNumberOfSavedLogFiles(&oldest, &newest), -1);
    EXPECT_TRUE(logs().contains("Failed to get contents of " + dir.string()));
    // Puts the folder back before TearDown flushes the logger again.
    fs::create_directories(dir);
}

TEST_F(LoggingTest, AWriteBackThatCannotBeStoredIsReported) {
    // The domain's file cannot be replaced while a folder stands in its place.
    fs::path file = kestros::root::homePath(prefs::currentUser(), "Library/Preferences") / (std::string(kCXNDebugDomain) + ".plist");
    fs::remove(file);
    // The inner folder keeps the obstacle from being empty, so it cannot be replaced by a file or
    // removed by a plain delete.
    fs::create_directories(file / "in-the-way");
    CXN_Logging::setLogSettingsToPreferences();
    CXN_Logging::setiRATSettingsToPreferences(false);
    EXPECT_TRUE(logs().contains("setLogSettingsToPreferences: Failed to sync the preferences."));
    EXPECT_TRUE(logs().contains("setiRATSettingsToPreferences: Failed to sync the preferences."));
    // Removes the obstacle so that later writes to this domain can succeed.
    fs::remove_all(file);
}

}  // namespace
