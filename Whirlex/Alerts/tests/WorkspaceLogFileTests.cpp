// The workspace log's files: nothing until a logging type is set, one definition and a device
// header at the top of each file, levels that follow the type, method-tagged lines, the dump of the
// lines kept in memory, and indenting.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceLog.h"
#include "Whirlex/Alerts/HDRSHLWorkspaceLogFile.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/LogFiles.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Only text that ends in a newline becomes a line: "a\nb" gives just "a". A line count in the
// tests therefore also shows that each counted line was finished with its newline.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// TMPDIR as the test wants it, put back afterwards.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const char* value) {
        // The old value is copied into a string before the variable changes, because the pointer
        // from getenv may not survive setenv or unsetenv. If TMPDIR was not set, old_ stays empty
        // and the destructor unsets it again.
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        if (value) ::setenv("TMPDIR", value, 1);
        else ::unsetenv("TMPDIR");
    }
    ~ScopedTmpdir() {
        if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

class WorkspaceLogFileTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        // The type goes back to 0 before the base fixture is torn down, so logging is already off
        // by then. The tests that expect nothing to be logged never set the type themselves and
        // depend on starting from 0.
        HDRSHLWorkspaceSetLoggingType(0);
        DeviceTest::TearDown();
    }
    static size_t countFiles(const fs::path& dir) {
        std::error_code ec;
        // A folder that was never created counts as empty. Without this check the iterator below,
        // which takes no error code, would throw.
        if (!fs::exists(dir, ec)) return 0;
        size_t n = 0;
        for (auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
        return n;
    }
};

TEST_F(WorkspaceLogFileTest, TheFolderIsTheUsersShellLogFolder) {
    EXPECT_EQ(HDRSHLWorkspaceLogDirectory(), kestros::root::path("/var/mobile/Library/Logs/HandrosSystemShell").string());
}

TEST_F(WorkspaceLogFileTest, WhileTheTypeIsZeroNothingIsDefinedOrWritten) {
    // Both ways of configuring are tried, then method logging without and with text, since none of
    // them may define the log while the type is 0.
    HDRSHLWorkspaceLogConfigureOnce();
    HDRSHLWorkspaceConfigureLogging();
    const int object = 0;
    HDRSHLWorkspaceLogMethod(&object, {"HDRSHLWorkspace", "init"});
    HDRSHLWorkspaceLogMethod(&object, {"HDRSHLWorkspace", "init"}, "with {}", "text");
    EXPECT_FALSE(kestros::log::isLogFileDefined(kHDRSHLWorkspaceLoggingName));
    EXPECT_FALSE(HDRSHLWorkspaceLogLines());
    EXPECT_EQ(countFiles(HDRSHLWorkspaceLogDirectory()), 0u);
    EXPECT_FALSE(logs().contains("Logging workspace events to file:"));
}

TEST_F(WorkspaceLogFileTest, TypeTwoDefinesTheLogOnceAndEachFileBeginsWithTheDeviceHeader) {
    // Setting the type is enough to define the log; no configure call is needed first.
    HDRSHLWorkspaceSetLoggingType(2);
    ASSERT_TRUE(kestros::log::isLogFileDefined(kHDRSHLWorkspaceLoggingName));
    auto settings = kestros::log::logFileSettings(kHDRSHLWorkspaceLoggingName);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->logName, "HDRSHLWorkspaceLogging");
    EXPECT_EQ(settings->folder, fs::path(HDRSHLWorkspaceLogDirectory()));
    EXPECT_EQ(settings->maxFileSize, 262144u);
    EXPECT_EQ(settings->maxFiles, 6);
    EXPECT_TRUE(settings->compressFiles);
    EXPECT_TRUE(settings->systemLogRealLevels);
    // The system log level is -1 here just as it is at type 0, so this setting does not reveal the
    // copying to the system log that is checked at the end of the test.
    EXPECT_EQ(settings->maxSystemLogLevel, -1);
    EXPECT_EQ(settings->maxFileLevel, 7);

    auto path = HDRSHLWorkspaceLogFilePath();
    ASSERT_TRUE(path);
    EXPECT_EQ(logs().count("Logging workspace events to file: " + *path), 1u);
    // Read before anything is logged, so the single line can only be the header.
    auto file = linesOf(readAll(*path));
    ASSERT_EQ(file.size(), 1u);
    // Month, day and hour may have one digit, the year has two, and the time carries milliseconds.
    // Group 1 is AM or PM and group 2 is the text after the stamp, which is compared on its own
    // because the time varies.
    const std::regex header(R"(\d{1,2}/\d{1,2}/\d\d \d{1,2}:\d\d:\d\d\.\d{3} (AM|PM): (.*))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(file[0], m, header)) << file[0];
    EXPECT_EQ(m[2].str(), "Kestros " + kestros::device::productVersion() + " (" + kestros::device::buildVersion() + ") / " +
                              kestros::device::productType() + " (N28aAP) / \"Wrist\"");
    ASSERT_TRUE(HDRSHLWorkspaceLogLines());
    EXPECT_EQ(HDRSHLWorkspaceLogLines()->size(), 1u) << "the header is a line of the log like any other";

    const int object = 0;
    HDRSHLWorkspaceLogMethod(&object, {"HDRSHLWorkspace", "openURL:"}, "{} {}", "for", 3);
    // The third value turns the leading "-" into "+". With no text given, the line ends right at
    // the bracket, without a trailing space.
    HDRSHLWorkspaceLogMethod(&object, {"HDRSHLWorkspace", "relaunch", true});
    file = linesOf(readAll(*path));
    ASSERT_EQ(file.size(), 3u);
    EXPECT_TRUE(file[1].ends_with(": -[HDRSHLWorkspace openURL:] for 3")) << file[1];
    EXPECT_TRUE(file[2].ends_with(": +[HDRSHLWorkspace relaunch]")) << file[2];
    EXPECT_TRUE(logs().contains("-[HDRSHLWorkspace openURL:] for 3")) << "type 2 copies to the system log";
}

TEST_F(WorkspaceLogFileTest, TurningLoggingOffAndOnAgainKeepsTheFileAndOnlySwitchesLevels) {
    HDRSHLWorkspaceSetLoggingType(1);
    auto path = HDRSHLWorkspaceLogFilePath();
    ASSERT_TRUE(path);
    HDRSHLWorkspaceSetLoggingType(0);
    // The definition outlives type 0, so its settings can still be read; only the file level
    // drops, from 7 to -1.
    EXPECT_EQ(kestros::log::logFileSettings(kHDRSHLWorkspaceLoggingName)->maxFileLevel, -1);
    EXPECT_EQ(kestros::log::logFileSettings(kHDRSHLWorkspaceLoggingName)->maxSystemLogLevel, -1);
    HDRSHLWorkspaceLog("while off");
    HDRSHLWorkspaceSetLoggingType(1);
    EXPECT_EQ(kestros::log::logFileSettings(kHDRSHLWorkspaceLoggingName)->maxFileLevel, 7);
    HDRSHLWorkspaceLog("on again");
    EXPECT_EQ(HDRSHLWorkspaceLogFilePath(), path);
    EXPECT_EQ(logs().count("Logging workspace events to file:"), 1u) << "no second file";
    EXPECT_EQ(countFiles(HDRSHLWorkspaceLogDirectory()), 1u);
    auto file = linesOf(readAll(*path));
    // The header and "on again". A third line would mean that "while off" got through or that
    // switching back on wrote a second header.
    ASSERT_EQ(file.size(), 2u);
    EXPECT_TRUE(file[1].ends_with(": on again"));
}

TEST_F(WorkspaceLogFileTest, ADumpWithoutLinesWritesNothing) {
    // With TMPDIR unset a dump goes to /tmp under the root, which is why that folder is the one
    // counted at the end.
    ScopedTmpdir tmp(nullptr);
    std::string path = "untouched";
    EXPECT_FALSE(HDRSHLWorkspaceWriteLogsToFile(&path));
    // A failed dump leaves the caller's string as it was.
    EXPECT_EQ(path, "untouched");
    EXPECT_TRUE(logs().contains("Workspace logs are empty. Is Leapdeck/Workspace logging enabled?"));
    EXPECT_EQ(countFiles(kestros::root::path("/tmp")), 0u);
}

TEST_F(WorkspaceLogFileTest, ADumpHoldsTheLastHundredLinesInAnOwnerOnlyFile) {
    ScopedTmpdir tmp(nullptr);
    HDRSHLWorkspaceSetLoggingType(1);
    for (int i = 1; i <= 150; ++i) HDRSHLWorkspaceLog("line {}", i);
    std::string path;
    ASSERT_TRUE(HDRSHLWorkspaceWriteLogsToFile(&path));
    EXPECT_EQ(fs::path(path).parent_path(), kestros::root::path("/tmp"));
    // The name is a local time stamp with its UTC offset, then a dot and six letters or digits
    // that vary from dump to dump.
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                                 std::regex(R"(HDRSHLWorkspaceLogs-\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d[+-]\d{4}\.[A-Za-z0-9]{6})")))
        << path;
    const std::string text = readAll(path);
    ASSERT_TRUE(text.ends_with("\n"));
    auto lines = linesOf(text);
    ASSERT_EQ(lines.size(), 100u);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].ends_with(": line " + std::to_string(51 + i))) << lines[i];
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask strips the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(HDRSHLWorkspaceWriteLogsToFile()) << "the path is optional";
}

TEST_F(WorkspaceLogFileTest, ADumpGoesToTheTemporaryFolderTheEnvironmentNames) {
    ScopedTmpdir tmp("/var/mobile/tmp");
    HDRSHLWorkspaceSetLoggingType(1);
    HDRSHLWorkspaceLog("one line");
    std::string path;
    ASSERT_TRUE(HDRSHLWorkspaceWriteLogsToFile(&path));
    EXPECT_EQ(fs::path(path).parent_path(), kestros::root::path("/var/mobile/tmp")) << "a device path, under the root";
}

TEST(WorkspaceMethodNameTest, StyleOnePutsTheAddressBetweenClassAndMethod) {
    // There is no object at this address. The pointer serves only as a number to print, so
    // building the name must never read through it.
    HDRSHLWorkspace* workspace = reinterpret_cast<HDRSHLWorkspace*>(0x1234);
    EXPECT_EQ(HDRSHLWorkspaceMethodName(workspace, 0, {"HDRSHLWorkspace", "init"}), "-[HDRSHLWorkspace init]");
    // The address goes in at the space between class and method, giving "-[HDRSHLWorkspace
    // (0x1234) init]". Styles 0 and 2 both leave it out.
    EXPECT_EQ(HDRSHLWorkspaceMethodName(workspace, 1, {"HDRSHLWorkspace", "init"}),
              fmt::format("{} ({}) {}", "-[HDRSHLWorkspace", fmt::ptr(workspace), "init]"));
    EXPECT_EQ(HDRSHLWorkspaceMethodName(workspace, 1, {"HDRSHLWorkspace", "shutDown", true}), "+[HDRSHLWorkspace (0x1234) shutDown]");
    EXPECT_EQ(HDRSHLWorkspaceMethodName(workspace, 2, {"HDRSHLWorkspace", "init"}), "-[HDRSHLWorkspace init]");
}

TEST(WorkspaceIndentTest, EveryNewlineIsFollowedByTheTabsOfTheDepth) {
    // The tabs follow newlines only, so the first line is never indented. A newline at the very
    // end, or directly before another one, still gets its tabs, and depth 0 returns the text
    // unchanged.
    struct Case {
        const char* text;
        unsigned depth;
        const char* expected;
    } cases[] = {
        {"no newline", 3, "no newline"},
        {"a\nb", 2, "a\n\t\tb"},
        {"a\nb", 0, "a\nb"},
        {"\n\n", 1, "\n\t\n\t"},
        {"", 4, ""},
    };
    for (auto& c : cases) EXPECT_EQ(HDRSHLWorkspaceIndentNewlines(c.text, c.depth), c.expected) << c.text;
}

}  // namespace
