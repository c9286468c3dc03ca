// Named log files: definition once, new files with their callback, the size limit and the number
// kept, and the two level switches.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestros/log/LogFiles.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::log {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string.
std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class LogFilesTest : public testing::DeviceTest {
protected:
    // The levels stay at their defaults, so every ordinary level reaches the file and none the
    // system log. The default size is large enough that only tests asking for a smaller one rotate
    // by size.
    LogFileSettings settings(uint64_t size = 1000, int files = 3) {
        LogFileSettings s;
        s.logName = "TestLogging";
        s.folder = root::path("/var/mobile/Library/Logs/Test");
        s.maxFileSize = size;
        s.maxFiles = files;
        return s;
    }
};

TEST_F(LogFilesTest, ALogIsDefinedOnceUnderEveryNameOfItsList) {
    EXPECT_FALSE(isLogFileDefined("TestLogging"));
    EXPECT_FALSE(writeLogFile("TestLogging", 6, "nowhere")) << "an undefined log writes nothing";
    EXPECT_FALSE(defineLogFile({}, settings()));
    EXPECT_FALSE(defineLogFile({""}, settings()));
    ASSERT_TRUE(defineLogFile({"TestLogging", "OtherName"}, settings()));
    EXPECT_TRUE(isLogFileDefined("OtherName"));
    EXPECT_FALSE(defineLogFile({"TestLogging"}, settings(5))) << "a second definition changes nothing";
    // Still 1000 and not 5, so the refused definition did not touch the first one's settings.
    EXPECT_EQ(logFileSettings("TestLogging")->maxFileSize, 1000u);
}

TEST_F(LogFilesTest, EachNewFileIsAnnouncedAndItsFirstLineComesBeforeTheLineThatStartedIt) {
    ASSERT_TRUE(defineLogFile({"TestLogging"}, settings(100, 3)));
    std::vector<std::string> announced;
    setLogFileNewFileCallback("TestLogging", [&](const std::string& path) {
        announced.push_back(path);
        // Writes to the same log from inside its callback, which works only because the callback
        // runs with the lock dropped.
        writeLogFile("TestLogging", 6, "header");
    });
    ASSERT_TRUE(startNewLogFile("TestLogging"));
    auto current = currentLogFile("TestLogging");
    ASSERT_TRUE(current);
    EXPECT_EQ(current->parent_path(), root::path("/var/mobile/Library/Logs/Test"));
    ASSERT_EQ(announced, std::vector<std::string>{current->string()});
    const std::string line(60, 'a');
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(writeLogFile("TestLogging", 6, line));
    EXPECT_EQ(announced.size(), 8u) << "a header and one 61-byte line fill a 100-byte file";
    size_t files = 0;
    for (auto& e : fs::directory_iterator(current->parent_path())) {
        ++files;
        EXPECT_LE(fs::file_size(e.path()), 100u) << e.path();
        EXPECT_TRUE(readAll(e.path()).starts_with("header\n")) << e.path();
    }
    // Eight files were started, so five have been removed by the rotations.
    EXPECT_EQ(files, 3u) << "only three files are kept";
}

TEST_F(LogFilesTest, LevelsAboveTheHighestFileLevelStayOutOfTheFile) {
    ASSERT_TRUE(defineLogFile({"TestLogging"}, settings()));
    ASSERT_TRUE(startNewLogFile("TestLogging"));
    // The path can be kept for the whole test, as the few bytes written here never cause a
    // rotation.
    auto file = *currentLogFile("TestLogging");
    EXPECT_TRUE(writeLogFile("TestLogging", 7, "debug"));
    ASSERT_TRUE(setLogFileMaxFileLevel("TestLogging", 5));
    // False because neither output takes the line: the system-log level is still -1.
    EXPECT_FALSE(writeLogFile("TestLogging", 6, "info"));
    EXPECT_TRUE(writeLogFile("TestLogging", 5, "notice"));
    ASSERT_TRUE(setLogFileMaxFileLevel("TestLogging", -1));
    // Level 0 is the most urgent one, yet it is above -1, so the file is switched off completely.
    EXPECT_FALSE(writeLogFile("TestLogging", 0, "emergency"));
    EXPECT_EQ(readAll(file), "debug\nnotice\n");

    ASSERT_TRUE(setLogFileMaxSystemLogLevel("TestLogging", 6));
    logs().clear();
    // True although the file level is still -1, since one output taking the line is enough; the
    // file must stay unchanged.
    EXPECT_TRUE(writeLogFile("TestLogging", 6, "to the system log"));
    EXPECT_TRUE(logs().contains("to the system log"));
    EXPECT_EQ(readAll(file), "debug\nnotice\n");
}

}  // namespace
}  // namespace kestros::log
