/*
 * Tests the log file writer on real files in a folder under the test root, and the debug console
 * with its helper request replaced or failing. The fixture creates the folder and points one
 * writer at it; the tests open, write and close, then read the result back through the writer's
 * last base name. That name has no extension and stays available after close, which is what lets
 * text be appended to a finished log.
 */
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "QRM/Source/Common/FileLogWriter.h"
#include "QRM/Source/Common/QRMPolledIO.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

// Gives an empty string when the file cannot be opened, so a missing file shows up as a text
// mismatch.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FileLogWriterTest : public kestros::testing::DeviceTest {
protected:
    // The folders are made from the top down because mkdir does not create missing parents.
    void SetUp() override {
        DeviceTest::SetUp();
        folder_ = kestros::root::path("/var/logs/qrm");
        ::mkdir(kestros::root::path("/var").c_str(), 0755);
        ::mkdir(kestros::root::path("/var/logs").c_str(), 0755);
        ::mkdir(folder_.c_str(), 0755);
        writer_.setFolder(folder_);  // no trailing "/"
    }
    std::string folder_;
    FileLogWriter writer_;
};

TEST_F(FileLogWriterTest, TwoOpensInOneSecondGetSuffixedNamesInsideTheFolder) {
    ASSERT_TRUE(writer_.open(nullptr));
    writer_.print("first %d\n", 1);
    writer_.close();
    // Copied before the second open, which replaces the writer's last base name.
    std::string first = writer_.lastBaseName();
    ASSERT_TRUE(writer_.open(nullptr));
    writer_.close();
    std::string second = writer_.lastBaseName();

    // rfind with position 0 tests for a prefix; it also proves that the writer put the missing "/"
    // between folder and name.
    EXPECT_EQ(first.rfind(folder_ + "/log-", 0), 0u) << first;
    EXPECT_EQ(second, first + "-1");
    EXPECT_EQ(readFile(first + ".txt"), "first 1\n");
    // Seconds field is the last one of the plain name.
    EXPECT_EQ(first.size(), (folder_ + "/log-2026-01-01-00-00-00").size());
}

TEST_F(FileLogWriterTest, AppendToLastOnlyWhileNoFileIsOpen) {
    ASSERT_TRUE(writer_.open(nullptr));
    writer_.write("body\n", 5);
    // Has no effect while the file is open; the same call after close reopens the finished file
    // and adds to its end.
    writer_.appendToLast("ignored\n");
    writer_.close();
    writer_.appendToLast("tail %s\n", "x");
    EXPECT_EQ(readFile(writer_.lastBaseName() + ".txt"), "body\ntail x\n");
}

TEST_F(FileLogWriterTest, WritesWithoutAnOpenFileDoNothing) {
    writer_.write("x", 1);
    writer_.print("y");
    EXPECT_EQ(writer_.countLogs(), 0);
}

// The count goes by the "log" prefix, whatever the extension, and leaves out directories:
// log-a.txt and logb count, other.txt and logdir do not.
TEST_F(FileLogWriterTest, CountsOnlyFilesNamedLog) {
    std::ofstream(folder_ + "/log-a.txt") << "a";
    std::ofstream(folder_ + "/logb") << "b";
    std::ofstream(folder_ + "/other.txt") << "c";
    ::mkdir((folder_ + "/logdir").c_str(), 0755);
    EXPECT_EQ(writer_.countLogs(), 2);

    // A folder that does not exist counts as empty rather than as an error.
    FileLogWriter missing;
    missing.setFolder(folder_ + "/absent/");
    EXPECT_EQ(missing.countLogs(), 0);
}

TEST_F(FileLogWriterTest, OpenFailureReportsFalse) {
    FileLogWriter writer;
    writer.setFolder(folder_ + "/absent");
    EXPECT_FALSE(writer.open(nullptr));
    EXPECT_FALSE(writer.isOpen());
}

TEST_F(FileLogWriterTest, UniqueNamesAreUuidTextWithinTheBuffer) {
    char name[64];
    writer_.makeUniqueName(name, sizeof name);
    EXPECT_EQ(std::string(name).size(), 36u);
    // Nine bytes hold eight characters of the name and the terminating zero, so the name is cut to
    // fit.
    char small[9];
    writer_.makeUniqueName(small, sizeof small);
    EXPECT_EQ(std::string(small).size(), 8u);
}

// The console without the helper round trip: records what one request would carry.
class RecordingConsole : public KernixDebugConsole {
public:
    using KernixDebugConsole::KernixDebugConsole;
    // Length of the latest request; a later write overwrites it.
    size_t sent = 0;

protected:
    // Reports the whole request as accepted, so the result of write shows the limit applied before
    // send.
    int32_t send(const uint8_t*, size_t length) override {
        sent = length;
        return static_cast<int32_t>(length);
    }
};

TEST_F(FileLogWriterTest, ConsoleSendsAtMost1024BytesPerWrite) {
    std::string data(1500, 'x');
    // A handle to no helper: the recording console replaces the request, the plain one fails it.
    TVNHelperRef unreachable = TVNHelperInit("com.quillon.telvane.helper.absent", nullptr, nullptr);
    ASSERT_TRUE(unreachable);
    RecordingConsole console(unreachable);
    // Of 1500 bytes 1024 go out in one request, so a caller must use the returned count to send
    // the other 476.
    EXPECT_EQ(console.write(data.data(), data.size()), 1024);
    EXPECT_EQ(console.sent, 1024u);
    EXPECT_EQ(console.write(data.data(), 10), 10);

    KernixDebugConsole failing(unreachable);
    // An unreachable helper and a null handle both give 0 bytes, not a negative error.
    EXPECT_EQ(failing.write(data.data(), data.size()), 0);
    KernixDebugConsole detached(nullptr);
    EXPECT_EQ(detached.write(data.data(), data.size()), 0);
    EXPECT_EQ(detached.read(nullptr, 0), 0);
}

}  // namespace
