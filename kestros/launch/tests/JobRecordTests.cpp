// The launcher's record of running jobs as a server uses it to name a client it may not look at:
// only the launcher's own record, of this boot, for the live process of that pid and start time.

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/launch/JobRecord.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace kestros::launch {
namespace {

namespace fs = std::filesystem;

// Puts hand-built job records in the launcher's state file under a test device root and checks
// what recordedExecutableOf and recordedFileOf answer for this test process's own pid and start
// time. record() makes the text, write() puts it in place, and the tests then vary content, owner,
// mode or kind of file, where a refusal shows as an empty string or no value. The last tests check
// processStartTime, which tells a live process from a later one with the same pid, against
// children that NamedChild forks and steers over two pipes.
constexpr const char* kExecutable = "/usr/libexec/demo-sleeper";
constexpr uid_t kStranger = 4242;

// The default device and inode need not belong to a real file: the tests only compare them with
// what the lookup gives back. Passing std::nullopt leaves out both keys together.
std::string record(const std::string& boot, int pid, uint64_t startTime, const std::string& exe = kExecutable,
                   std::optional<RecordedFile> file = RecordedFile{2049, 7731}) {
    std::vector<plist::Entry> entry{{"Label", "com.quillon.demo"},
                                    {"PID", int64_t(pid)},
                                    {"StartTime", startTime},
                                    {"Starts", int64_t(1)},
                                    {"Executable", exe}};
    if (file) {
        entry.push_back({"Device", file->device});
        entry.push_back({"Inode", file->inode});
    }
    auto text = plist::encodeXml(plist::Value::dictionary(
        {{"BootID", boot}, {"Jobs", plist::Value::array({plist::Value::dictionary(std::move(entry))})}}));
    return text ? *text : std::string();
}

class JobRecordTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The folder has to exist before write() runs, since an ofstream creates a file but no
        // directories.
        ASSERT_TRUE(root::createDirectories(jobStatePath().parent_path()));
    }
    // The stream is a temporary, so the text is flushed and closed before the mode is set.
    // Truncating keeps an existing file's owner and mode, so setting 0644 each time undoes a mode
    // left by an earlier case.
    void write(const std::string& text) {
        std::ofstream(jobStatePath(), std::ios::trunc) << text;
        fs::permissions(jobStatePath(), fs::perms(0644));
    }
    // The start time comes from the kestros::testing helper, a plain number, and not from the
    // unqualified processStartTime tested further down, which returns an optional.
    std::string lookUp() { return recordedExecutableOf(::getpid(), kestros::testing::processStartTime(::getpid())); }
};

TEST_F(JobRecordTest, TheLaunchersRecordNamesTheLiveProcess) {
    write(record(bootId(), ::getpid(), kestros::testing::processStartTime(::getpid())));
    EXPECT_EQ(lookUp(), kExecutable);
    auto file = recordedFileOf(::getpid(), kestros::testing::processStartTime(::getpid()));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->device, 2049u);
    EXPECT_EQ(file->inode, 7731u);
    // A record without the file names the path but no file: the installed one is never assumed.
    write(record(bootId(), ::getpid(), kestros::testing::processStartTime(::getpid()), kExecutable, std::nullopt));
    EXPECT_EQ(lookUp(), kExecutable);
    EXPECT_FALSE(recordedFileOf(::getpid(), kestros::testing::processStartTime(::getpid())).has_value());
    write(record(bootId(), ::getpid(), kestros::testing::processStartTime(::getpid())));
}

// The launcher runs as root or as the device root's owner; the record of any other user, the
// asking server's own included, names nothing.
TEST_F(JobRecordTest, OnlyTheLaunchersUserMayHoldTheRecord) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the files to other users";
    const fs::path file = jobStatePath(), folder = file.parent_path();
    write(record(bootId(), ::getpid(), kestros::testing::processStartTime(::getpid())));
    // Gives the root an owner other than uid 0, so that two different users count as the
    // launcher's and can be told apart from a third, kStranger + 1.
    ASSERT_EQ(::chown(root().c_str(), kStranger, kStranger), 0);
    struct Case {
        const char* what;
        uid_t fileOwner, folderOwner;
        bool names;
    } cases[] = {
        {"root's record", 0, 0, true},
        {"the root owner's record", kStranger, kStranger, true},
        {"the root owner's record in root's folder", kStranger, 0, true},
        {"another user's record (the asking server's, say)", kStranger + 1, 0, false},
        {"root's record in a folder of another user", 0, kStranger + 1, false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        EXPECT_EQ(lookUp(), c.names ? kExecutable : "") << c.what;
        EXPECT_EQ(recordedFileOf(::getpid(), kestros::testing::processStartTime(::getpid())).has_value(), c.names) << c.what;
    }
    ASSERT_EQ(::chown(root().c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(file.c_str(), kStranger, kStranger), 0);
    EXPECT_EQ(lookUp(), "") << "the record of a user who no longer owns the root";
}

TEST_F(JobRecordTest, RecordsThatDoNotVouchForTheProcessNameNothing) {
    const uint64_t started = kestros::testing::processStartTime(::getpid());
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"a stale start time (the pid reused since)", record(bootId(), ::getpid(), started + 1)},
        {"another pid", record(bootId(), ::getpid() + 1, started)},
        {"another boot", record("boot-0000", ::getpid(), started)},
        {"a relative name", record(bootId(), ::getpid(), started, "demo-sleeper")},
        {"not a property list", "Jobs: all of them"},
        {"no jobs", "<plist version=\"1.0\"><dict><key>BootID</key><string>" + bootId() + "</string></dict></plist>"},
    };
    for (const auto& c : cases) {
        write(c.text);
        EXPECT_EQ(lookUp(), "") << c.what;
        // This record has the right boot, pid and start time and only its path is unusable, so no
        // claim is made about the file it names.
        if (std::string_view(c.what) != "a relative name") {
            EXPECT_FALSE(recordedFileOf(::getpid(), started).has_value()) << c.what;
        }
    }
    fs::remove(jobStatePath());
    EXPECT_EQ(lookUp(), "") << "no record";
}

// Anyone who could write the record, or replace it, could name any process any program.
TEST_F(JobRecordTest, ARecordOthersCouldHaveWrittenNamesNothing) {
    const fs::path file = jobStatePath(), folder = file.parent_path();
    const std::string good = record(bootId(), ::getpid(), kestros::testing::processStartTime(::getpid()));
    struct Case {
        const char* what;
        // Just one of the two modes is loosened per case: 0664 and 0775 add the group's write bit
        // 020, 0646 and 0757 the others' bit 002.
        mode_t fileMode, folderMode;
    } cases[] = {
        {"a file writable by its group", 0664, 0755},
        {"a file writable by all", 0646, 0755},
        {"a folder writable by its group", 0644, 0775},
        {"a folder writable by all", 0644, 0757},
    };
    for (const auto& c : cases) {
        write(good);
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        EXPECT_EQ(lookUp(), "") << c.what;
        // Only the folder needs putting back here; write() resets the file's mode at the start of
        // the next case.
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }

    // A sticky folder (as the device's /var/run is) keeps others from replacing the owner's file.
    write(good);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    EXPECT_EQ(lookUp(), kExecutable) << "a sticky folder writable by all";
    // The sticky bit guards the name in the folder, not the contents, so the file's own mode still
    // counts.
    ASSERT_EQ(::chmod(file.c_str(), 0646), 0);
    EXPECT_EQ(lookUp(), "") << "a file writable by all in a sticky folder";
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);

    write(good);
    // Shows that the record is accepted again, so the refusals below come from the changed owner
    // alone.
    ASSERT_EQ(lookUp(), kExecutable);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), kStranger, kStranger), 0);
        EXPECT_EQ(lookUp(), "") << "a file of another user";
        ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
        ASSERT_EQ(::chown(folder.c_str(), kStranger, kStranger), 0);
        EXPECT_EQ(lookUp(), "") << "in a folder of another user";
        ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    }

    // A link in the record's place, even to a good record, is not the launcher's file.
    const fs::path elsewhere = folder / "elsewhere.plist";
    // Renaming keeps the contents, owner and mode, which leaves the link as the only difference.
    fs::rename(file, elsewhere);
    fs::create_symlink(elsewhere, file);
    EXPECT_EQ(lookUp(), "") << "a link";
}

// A child that sleeps on a pipe until told to take a command name (or, with none, ends at once)
// and then until the test is done with it.
class NamedChild {
public:
    // If a pipe or the fork fails, pid_ stays -1, so tests check pid() before going on.
    explicit NamedChild(const char* name) {
        if (::pipe(toChild_) != 0 || ::pipe(fromChild_) != 0) return;
        pid_ = ::fork();
        // The child leaves through _exit only, so it never runs the test program's exit handlers
        // or flushes its copied output buffers.
        if (pid_ == 0) {
            ::close(toChild_[1]);
            ::close(fromChild_[0]);
            char c;
            if (!name) ::_exit(0);
            // Blocks here so that the parent can read the start time under the old name. If the
            // parent closes its end instead, read returns 0 and the child ends.
            if (::read(toChild_[0], &c, 1) != 1) ::_exit(1);
            ::prctl(PR_SET_NAME, name);
            // Sent after the name is set, so the parent's read in rename() returns only once the
            // new name is in place.
            if (::write(fromChild_[1], "n", 1) != 1) ::_exit(1);
            // Ends when the last write end closes, which works because the child closed its own
            // copy of toChild_[1] above.
            while (::read(toChild_[0], &c, 1) > 0) {}
            ::_exit(0);
        }
        ::close(toChild_[0]);
        ::close(fromChild_[1]);
    }
    // The pipe must be closed before the wait: its end of file is what lets the child exit, and
    // waitpid would otherwise block forever.
    ~NamedChild() {
        ::close(toChild_[1]);
        ::close(fromChild_[0]);
        // With -1, waitpid would reap any child of the test process.
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    // Call it once per child: later bytes are read but not answered, so a second call would block
    // in read.
    bool rename() {
        char c;
        return ::write(toChild_[1], "r", 1) == 1 && ::read(fromChild_[0], &c, 1) == 1;
    }

private:
    int toChild_[2] = {-1, -1}, fromChild_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// Reads up to a NUL rather than a line, because a name may itself hold a newline. The kernel adds
// one newline at the end, and only that one is removed.
std::string commandNameOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name, '\0');
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

TEST(ProcessStartTime, ALiveProcessKeepsOneAndNoProcessHasNone) {
    const auto own = processStartTime(::getpid());
    ASSERT_TRUE(own.has_value());
    EXPECT_GT(*own, 0u);
    EXPECT_EQ(processStartTime(::getpid()), own);

    int pidMax = 0;
    // pid_max is one above the highest pid the kernel hands out, so no process can have it.
    std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
    ASSERT_GT(pidMax, 0);
    for (int pid : {pidMax, 0, -1}) EXPECT_EQ(processStartTime(pid), std::nullopt) << pid;
}

TEST(ProcessStartTime, AnEndedProcessNotYetReapedHasNone) {
    NamedChild child(nullptr);
    ASSERT_GT(child.pid(), 0);
    siginfo_t info{};
    // Waits until the child has exited but does not reap it. Its /proc entry remains, start time
    // included, so finding the entry does not prove the process alive.
    ASSERT_EQ(::waitid(P_PID, id_t(child.pid()), &info, WEXITED | WNOWAIT), 0);  // left a zombie
    EXPECT_EQ(processStartTime(child.pid()), std::nullopt);
}

// Any process names itself: a name that looks like the fields after it must not move them.
TEST(ProcessStartTime, ACommandNameThatLooksLikeFieldsChangesNothing) {
    // In /proc stat the name stands in parentheses before the state: "a) b" gives "(a) b) S",
    // where stopping at the first ")" would take "b)" for the state. The second name would
    // likewise pass for a zombie's Z. Each fits the kernel's 15 bytes; a longer one would be cut
    // and fail the name comparison below.
    for (const char* name : {"a) b", "a) Z\n(b c)", ")", "x (y) ) 1 2 3"}) {
        NamedChild child(name);
        ASSERT_GT(child.pid(), 0);
        const auto before = processStartTime(child.pid());
        ASSERT_TRUE(before.has_value());
        ASSERT_TRUE(child.rename());
        // Confirms the rename took effect; without it, an unchanged start time would prove
        // nothing.
        ASSERT_EQ(commandNameOf(child.pid()), name);
        EXPECT_EQ(processStartTime(child.pid()), before) << name;
    }
}

}  // namespace
}  // namespace kestros::launch
