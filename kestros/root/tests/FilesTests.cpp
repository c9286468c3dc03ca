/*
 * Exercises folder creation, atomic writes, bounded reads, exclusive creation and tree removal on
 * the real file system, under the root that the DeviceTest fixture provides. The tests compare
 * modes, contents and errno values. Several plant symbolic links to show that a helper acts on the
 * link and leaves its target alone. The last test swaps the flush hook, which outlives the test,
 * and so puts an empty one in its place.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::root {
namespace {

class FilesTest : public testing::DeviceTest {
protected:
    // Uses lstat, so a link would show its own mode and not its target's.
    static mode_t modeOf(const fs::path& p) {
        struct stat st;
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    // The stream is a temporary that closes at the end of the statement, so the bytes can be read
    // back on the next line.
    static void put(const fs::path& p, const std::string& bytes) { std::ofstream(p) << bytes; }
};

TEST_F(FilesTest, CreatesEachMissingFolderWithTheModeWhateverTheUmask) {
    // This umask would cut 0751 down to 0700, so a plain mkdir with the mode would fail the checks
    // below.
    mode_t old = ::umask(077);
    Status s = createDirectories(path("/var/mobile/Library/Logs"), 0751);
    ::umask(old);
    // Checked only after the umask is restored, because a failing ASSERT leaves the test at once
    // and would pass 077 on to later tests.
    ASSERT_TRUE(s.ok()) << s.error().description();
    for (const char* p : {"/var", "/var/mobile", "/var/mobile/Library", "/var/mobile/Library/Logs"})
        EXPECT_EQ(modeOf(path(p)), 0751u) << p;
    // Existing folders keep their mode.
    ::chmod(path("/var").c_str(), 0700);
    EXPECT_TRUE(createDirectories(path("/var/other"), 0755).ok());
    EXPECT_EQ(modeOf(path("/var")), 0700u);
    // Asking for a folder that is already there counts as success.
    EXPECT_TRUE(createDirectories(path("/var/other"), 0755).ok());
}

// A file in the middle of the path cannot be walked through, and the error has to say so with
// ENOTDIR.
TEST_F(FilesTest, RefusesFolderWhereAFileIs) {
    put(path("/file"), "x");
    Status s = createDirectories(path("/file/sub"));
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().isPosix(ENOTDIR));
}

TEST_F(FilesTest, OwnerChangeIsHarmlessWhenNotPermitted) {
    // Not root in the usual test run: the owner is ignored; as root, the change is tried.
    EXPECT_TRUE(createDirectories(path("/var/wireless/Library"), 0755, Owner{25, 25}).ok());
    // The folder must exist whether or not the owner could be changed.
    EXPECT_TRUE(fs::is_directory(path("/var/wireless/Library")));
}

TEST_F(FilesTest, AtomicWriteReplacesContentAndLeavesNoTemporaryFiles) {
    // What the test root holds already (its own layout) is left out of the count.
    size_t before = 0;
    // Adds one per entry; the cast to void only marks `e` as used.
    for (auto& e : fs::directory_iterator(root())) before += (void(e), 1);
    fs::path p = path("/prefs.plist");
    ASSERT_TRUE(writeFileAtomically(p, "first", 0600).ok());
    // The explicit length keeps the zero byte: 3 + 1 + 3 = 7. Built from the literal alone, the
    // string would end at "sec".
    ASSERT_TRUE(writeFileAtomically(p, std::string("sec\0ond", 7), 0640).ok());
    EXPECT_EQ(*readFile(p), std::string("sec\0ond", 7));
    // The second write's mode wins over the 0600 of the file it replaced.
    EXPECT_EQ(modeOf(p), 0640u);
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(root())) entries += (void(e), 1);
    // Two writes to one path add a single entry, so any temporary file left behind would show in
    // the count.
    EXPECT_EQ(entries, before + 1);
}

// The new file takes the link's place in the folder. Writing through the link would have changed
// "keep".
TEST_F(FilesTest, AtomicWriteReplacesALinkNotItsTarget) {
    fs::path target = path("/target");
    put(target, "keep");
    fs::path link = path("/link");
    fs::create_symlink(target, link);
    ASSERT_TRUE(writeFileAtomically(link, "new").ok());
    EXPECT_EQ(*readFile(target), "keep");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(*readFile(link), "new");
}

// The parent folder is not created on the way.
TEST_F(FilesTest, AtomicWriteIntoAMissingFolderFails) {
    Status s = writeFileAtomically(path("/missing/x"), "x");
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().isPosix(ENOENT));
}

TEST_F(FilesTest, ReadFileGivesClearErrors) {
    put(path("/big"), std::string(100, 'b'));
    fs::create_directory(path("/dir"));
    // Opening a FIFO for reading normally waits for a writer, so readFile has to refuse it instead
    // of hanging.
    ASSERT_EQ(::mkfifo(path("/fifo").c_str(), 0600), 0);
    struct Case {
        const char* devicePath;
        int err;
    } cases[] = {{"/missing", ENOENT}, {"/dir", EISDIR}, {"/fifo", EINVAL}};
    for (const auto& c : cases) {
        auto r = readFile(path(c.devicePath));
        ASSERT_FALSE(r.ok()) << c.devicePath;
        EXPECT_TRUE(r.error().isPosix(c.err)) << r.error().description();
        // The message must name the host path, so that a reader can find the file.
        EXPECT_NE(r.error().localizedDescription().find(path(c.devicePath).string()), std::string::npos);
    }
    // The limit is inclusive: 100 bytes fail with a limit of 99 and pass with 100.
    auto tooLarge = readFile(path("/big"), 99);
    ASSERT_FALSE(tooLarge.ok());
    EXPECT_TRUE(tooLarge.error().isPosix(EFBIG));
    EXPECT_EQ(readFile(path("/big"), 100)->size(), 100u);
}

TEST_F(FilesTest, ReadFileBoundsFilesThatReportNoSize) {
    // procfs files report size 0 but have content: read, yet still bounded.
    auto r = readFile("/proc/self/status", 1 << 20);
    ASSERT_TRUE(r.ok()) << r.error().description();
    EXPECT_FALSE(r->empty());
    // The largest possible limit: code that adds one to it would wrap round to 0 and refuse
    // everything.
    EXPECT_TRUE(readFile("/proc/self/status", SIZE_MAX).ok());
    // Content over the limit is an error, not a shortened result.
    auto small = readFile("/proc/self/status", 8);
    ASSERT_FALSE(small.ok());
    EXPECT_TRUE(small.error().isPosix(EFBIG));
}

TEST_F(FilesTest, ExclusiveCreateRefusesExistingFilesAndLinks) {
    auto fd = createFileExclusive(path("/new"), 0600);
    ASSERT_TRUE(fd.ok());
    EXPECT_TRUE(fd->valid());
    EXPECT_EQ(modeOf(path("/new")), 0600u);

    EXPECT_TRUE(createFileExclusive(path("/new")).error().isPosix(EEXIST));
    // A dangling link must not be followed to create its target.
    fs::create_symlink(path("/elsewhere"), path("/trap"));
    EXPECT_FALSE(createFileExclusive(path("/trap")).ok());
    // exists follows links, so this looks at the target that the dangling link names.
    EXPECT_FALSE(fs::exists(path("/elsewhere")));
}

TEST_F(FilesTest, RemoveTreeNeverFollowsLinks) {
    fs::path outside = path("/outside");
    fs::create_directories(outside / "keep");
    put(outside / "keep/file", "x");
    fs::path tree = path("/tree");
    fs::create_directories(tree / "a/b/c");
    put(tree / "a/b/c/f", "x");
    put(tree / "top", "x");
    // One link to a folder and one to a file, both leading out of the tree. Following either
    // during the removal would destroy outside/keep/file.
    fs::create_directory_symlink(outside, tree / "a/linkToDir");
    fs::create_symlink(outside / "keep/file", tree / "a/b/linkToFile");

    ASSERT_TRUE(removeTree(tree).ok());
    // symlink_status does not follow links, so even a dangling link left at this path would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(outside / "keep/file"));

    // A link as the tree itself: only the link goes.
    fs::create_directory_symlink(outside, path("/dirLink"));
    ASSERT_TRUE(removeTree(path("/dirLink")).ok());
    EXPECT_TRUE(fs::exists(outside / "keep/file"));
    // Removing what is not there succeeds, so callers need not check first.
    EXPECT_TRUE(removeTree(path("/never-existed")).ok());
}

TEST_F(FilesTest, RemoveTreeRemovesPlainFiles) {
    put(path("/f"), "x");
    ASSERT_TRUE(removeTree(path("/f")).ok());
    EXPECT_FALSE(fs::exists(path("/f")));
}

// The whole-system flush goes through the hook a test installs.
TEST_F(FilesTest, SyncingAllFileSystemsGoesThroughTheTestsHook) {
    int flushes = 0;
    setSyncAllFileSystemsForTesting([&] { ++flushes; });
    syncAllFileSystems();
    syncAllFileSystems();
    EXPECT_EQ(flushes, 2);
    // The earlier hook refers to the local counter, so it must be replaced before the test
    // returns.
    setSyncAllFileSystemsForTesting([] {});  // as test programs run
}

}  // namespace
}  // namespace kestros::root
