/*
 * Tests the lower layer of tracing: the fixed-size in-memory trace file, the writer that saves
 * such files, the path and folder helpers, and the reporting of file errors. Each test works on
 * real files under its own root and compares what ends up on disk. Log lines and user notices are
 * checked after drain(), and one helper runs a check in a child process so that folder permissions
 * count even for root.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "QRM/TraceModuleExtreme/KernixTraceFile.h"
#include "QRM/TraceModuleExtreme/TraceFileUtilities.h"
#include "QRM/TraceModuleExtreme/TraceFileWriter.h"
#include "QRM/TraceModuleExtreme/tests/TraceTestSupport.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ExpectAssertion.h"

namespace fs = std::filesystem;

namespace {

class TraceFileTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        recorder_ = TraceLogRecorder::install();
    }
    TraceLogRecorder& trcLog() { return *recorder_; }
    std::shared_ptr<TraceLogRecorder> recorder_;
    std::string at(const std::string& name) const { return (root() / name).string(); }
};

TEST_F(TraceFileTest, FullFileWithoutOverwriteDropsTheRest) {
    KernixTraceFile file(at("t"), 8, 0);
    EXPECT_EQ(file.append("abcde", 5), 5);
    // Three of the eight bytes are free after the first append, so "fgh" is taken and the return
    // value is 3, not 5. Once the file is full, append() returns 0.
    EXPECT_EQ(file.append("fghij", 5), 3);
    EXPECT_EQ(file.append("k", 1), 0);
    EXPECT_EQ(file.size(), 8u);
    EXPECT_EQ(file.freeSpace(), 0u);
    ASSERT_TRUE(file.writeToDisk());
    EXPECT_EQ(file.getState(), KernixTraceFile::kStateInDisk);
    EXPECT_EQ(slurp(at("t")), "abcdefgh");
}

TEST_F(TraceFileTest, OverwriteKeepsTheLastBytesOldestFirst) {
    KernixTraceFile file(at("t"), 8, KernixTraceFile::kFlagOverwrite);
    EXPECT_EQ(file.append("abcde", 5), 5);
    // Each append counts as fully taken although older bytes are overwritten. After 5 + 5 + 3 = 13
    // bytes, the last eight, f to m, remain and are written oldest first, even though the buffer
    // has wrapped.
    EXPECT_EQ(file.append("fghij", 5), 5);
    EXPECT_EQ(file.append("klm", 3), 3);
    EXPECT_EQ(file.size(), 8u);
    ASSERT_TRUE(file.writeToDisk());
    EXPECT_EQ(slurp(at("t")), "fghijklm");
}

TEST_F(TraceFileTest, CapacityNotAPowerOfTwoIsAProgrammingError) {
    // 12 & 11 is 8, not 0, so the power-of-two check fails. The capacity is checked in the
    // constructor, before any byte is stored.
    EXPECT_ASSERTION_FAILURE(KernixTraceFile(at("t"), 12, 0),
                             "( fCapacity != 0 && ( fCapacity & ( fCapacity - 1 ) ) == 0 ), "
                             "in file QRM/TraceModuleExtreme/KernixTraceFile,");
}

TEST_F(TraceFileTest, WriteToDiskDoesNotFollowALinkAtItsPath) {
    spit(at("outside"), "keep");
    fs::create_symlink(at("outside"), at("t"));
    KernixTraceFile file(at("t"), 8, 0);
    file.append("evil", 4);
    // The append only fills memory, so the link at the path first matters here: the write has to
    // fail and leave the link's target unchanged.
    EXPECT_FALSE(file.writeToDisk());
    EXPECT_EQ(slurp(at("outside")), "keep");
}

TEST_F(TraceFileTest, WriterPutsEveryQueuedFileOnDiskBeforeIdle) {
    TraceFileWriter writer;
    for (int i = 0; i < 20; ++i) {
        // Allocated with plain new and not deleted here, because enqueue() passes the file on to
        // the writer; the test does not touch it again.
        auto* file = new KernixTraceFile(at("f" + std::to_string(i)), 16, 0);
        std::string text = "file " + std::to_string(i);
        file->append(text.data(), static_cast<uint32_t>(text.size()));
        writer.enqueue(true, file);
    }
    // This wait is what makes the reads below valid. Without it, some of the twenty files might
    // not be written yet.
    writer.waitUntilIdle();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(slurp(at("f" + std::to_string(i))), "file " + std::to_string(i));
}

TEST_F(TraceFileTest, MakeUniquePathCountsPastTakenSuffixes) {
    // The call only proposes a free name and creates nothing, which is why the test has to create
    // each file before asking for the next one.
    EXPECT_EQ(makeUniquePath(at("p")), at("p"));
    spit(at("p"), "");
    EXPECT_EQ(makeUniquePath(at("p")), at("p-1"));
    spit(at("p-1"), "");
    EXPECT_EQ(makeUniquePath(at("p")), at("p-2"));
}

TEST_F(TraceFileTest, LastPathComponent) {
    // Trailing slashes are skipped before the last part is taken, so "/a/b/" gives "b". With
    // nothing but slashes, or no text at all, the result is empty.
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {{"/a/b/c", "c"}, {"/a/b/", "b"}, {"name", "name"}, {"", ""}, {"///", ""}};
    for (const Case& c : cases) EXPECT_EQ(lastPathComponent(c.path), c.expected) << c.path;
}

TEST_F(TraceFileTest, MakeDirectoryCreatesParents) {
    std::string deep = at("a/b/c");
    EXPECT_TRUE(makeDirectory(deep, 0755, true));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(makeDirectory(deep, 0755, false));  // exists already
    // The parent x does not exist and the last argument forbids creating it, so the call fails.
    EXPECT_FALSE(makeDirectory(at("x/y"), 0755, false));
}

TEST_F(TraceFileTest, RemoveDirectoryTreeNeverFollowsLinks) {
    fs::create_directories(at("outside/inner"));
    spit(at("outside/precious"), "keep");
    spit(at("outside/inner/also"), "keep");
    fs::create_directories(at("tree/sub"));
    spit(at("tree/file"), "x");
    spit(at("tree/sub/file"), "x");
    // Two kinds of link are tried: this one is met deep inside the tree, the next is itself given
    // as the tree to remove.
    fs::create_directory_symlink(at("outside"), at("tree/sub/link"));
    fs::create_directory_symlink(at("outside"), at("linkToOutside"));

    EXPECT_TRUE(removeDirectoryTree(at("tree")));
    // symlink_status() looks at the entry itself. A plain exists() follows links and would report
    // a dangling link as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("tree"))));
    // The tree given as a link: the link goes, what it points to stays.
    EXPECT_TRUE(removeDirectoryTree(at("linkToOutside")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("linkToOutside"))));
    drain();
    EXPECT_EQ(slurp(at("outside/precious")), "keep");
    EXPECT_EQ(slurp(at("outside/inner/also")), "keep");
}

TEST_F(TraceFileTest, RemoveDirectoryTreeOfMissingFolderIsFalse) {
    EXPECT_FALSE(removeDirectoryTree(at("nothing")));
}

// Runs body in a child process without the powers that let root ignore folder permissions, so
// that a read-only folder really cannot be emptied; the child's exit status is body's result.
bool runWithoutPermissionOverride(const std::function<bool()>& body) {
    // The capabilities are dropped in the child only, so the test process keeps its own. Changes
    // that body makes to variables stay in the child too; only the exit status and the file system
    // carry results back.
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0) {
            // Version 3 of this interface splits the capability bits over two 32-bit structs,
            // hence the array of two. The three bits dropped are all below 32, so they sit in
            // data[0].
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2] = {};
            if (::syscall(SYS_capget, &header, data) != 0) ::_exit(2);
            const unsigned dropped = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
            // Clearing the effective set is enough, as the kernel checks that set when deciding on
            // file access. The sets are read first so that the other capabilities stay as they
            // were.
            data[0].effective &= ~dropped;
            if (::syscall(SYS_capset, &header, data) != 0) ::_exit(2);
        }
        ::_exit(body() ? 1 : 0);
    }
    // Exit status 1 means body returned true, 0 that it returned false, and 2 that the
    // capabilities could not be changed. Status 2 fails the test by itself and is not mistaken for
    // a false result.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "could not drop the permission override";
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST_F(TraceFileTest, RemoveDirectoryTreeKeepsFolderWhoseSubfolderStays) {
    fs::create_directories(at("tree/locked/inner"));
    spit(at("tree/plain"), "x");
    ::chmod(at("tree/locked").c_str(), 0555);
    // Mode 0555 lets the folder be listed but not changed, so inner cannot be removed, and locked
    // and tree must stay as well.
    EXPECT_FALSE(runWithoutPermissionOverride([&] { return removeDirectoryTree(at("tree")); }));
    ::chmod(at("tree/locked").c_str(), 0755);
    EXPECT_TRUE(fs::exists(at("tree/locked/inner")));
    // A subfolder that cannot be removed does not stop the rest: the plain file beside it is still
    // deleted.
    EXPECT_FALSE(fs::exists(at("tree/plain")));
}

TEST_F(TraceFileTest, MoveDirectoryContentsRenamesOnClash) {
    fs::create_directories(at("from"));
    fs::create_directories(at("to"));
    spit(at("from/a"), "new");
    spit(at("to/a"), "old");
    EXPECT_TRUE(moveDirectoryContents(at("from"), at("to")));
    EXPECT_EQ(slurp(at("to/a")), "old");
    // The file already in the target keeps its name, and the incoming one gets the next free name,
    // with a warning in the log.
    EXPECT_EQ(slurp(at("to/a-1")), "new");
    drain();
    EXPECT_TRUE(trcLog().contains("Warning: using filename " + at("to/a-1")));
    // A missing source folder has nothing to move and counts as success.
    EXPECT_TRUE(moveDirectoryContents(at("missing"), at("to")));
}

TEST_F(TraceFileTest, CopyFileCopiesAndReportsMissingSource) {
    std::string text(5000, 'z');
    spit(at("src"), text);
    EXPECT_TRUE(copyFile(at("src"), at("dst")));
    EXPECT_EQ(slurp(at("dst")), text);
    // A missing source returns false and is also reported as a file error, which the log check
    // below looks for.
    EXPECT_FALSE(copyFile(at("nothing"), at("dst2")));
    drain();
    EXPECT_TRUE(trcLog().contains("File Error: 'Error opening file " + at("nothing")));
}

TEST_F(TraceFileTest, LockFolderTakesAndReleasesTheLock) {
    fs::create_directories(at("locked"));
    int fd = lockFolder(at("locked"), 1);
    // An assertion, not an expectation, because unlockFolder() below needs a valid descriptor.
    ASSERT_GE(fd, 0);
    unlockFolder(at("locked"), fd);
    EXPECT_EQ(lockFolder(at("missing"), 1), -1);
}

TEST_F(TraceFileTest, TwoErrorsShowOneNotice) {
    std::vector<TraceUserNotice> shown;
    setTraceUserNotificationService([&](const TraceUserNotice& notice) {
        shown.push_back(notice);
        return true;
    });
    reportTraceFileError("first %d", 1);
    reportTraceFileError("second %d", 2);
    drain();
    // Both errors were reported before the notice could run, so they share one, and it quotes the
    // first. The log still gets a line for each.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].header, "Fonika Trace File Error");
    EXPECT_EQ(shown[0].message,
              "A file operation for Fonika tracing has failed, you may be out of disk space. Details 'first 1'");
    EXPECT_EQ(shown[0].timeoutSeconds, 20.0);
    EXPECT_TRUE(trcLog().contains("File Error: 'first 1'"));
    EXPECT_TRUE(trcLog().contains("File Error: 'second 2'"));
}

TEST_F(TraceFileTest, NoticeIsRetriedWhileItCannotBeShown) {
    int asked = 0;
    // Answers false the first time and true from then on. The first notice is therefore refused,
    // the second report asks again and succeeds, and the third does not ask: two calls in all.
    setTraceUserNotificationService([&](const TraceUserNotice&) { return ++asked > 1; });
    reportTraceFileError("one");
    reportTraceFileError("two");
    reportTraceFileError("three");
    drain();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(trcLog().contains("TraceHandleFileError: Failed to create user notification"));
}

TEST_F(TraceFileTest, ReportsAreCutAt256Bytes) {
    std::string shownMessage;
    setTraceUserNotificationService([&](const TraceUserNotice& notice) {
        shownMessage = notice.message;
        return true;
    });
    std::string longText(1000, 'q');
    reportTraceFileError("%s", longText.c_str());
    drain();
    // 256 bytes include the terminating zero, so 255 letters are left. The closing quote in the
    // search text shows that not one more got through.
    EXPECT_NE(shownMessage.find("Details '" + std::string(255, 'q') + "'"), std::string::npos);
}

}  // namespace
