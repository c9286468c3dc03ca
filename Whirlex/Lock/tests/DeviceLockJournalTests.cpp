// The lockout journal: what survives a restart, what a damaged file gives, and the published
// lockout preference.
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Whirlex/Lock/WLXDeviceLockJournal.h"
#include "kestros/bundle/DataProtection.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/PairedPreferences.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Files.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using kestros::plist::Value;

class DeviceLockJournalTest : public kestros::testing::DeviceTest {
protected:
    // The drain comes first so that writes still queued run before the hooks are replaced. They
    // then still call the test's own hooks, which may capture locals of a test body that has
    // already returned, so a test that installs one must drain its writes itself before it ends.
    void TearDown() override {
        drain();
        kestros::root::setSyncAllFileSystemsForTesting([] {});
        kestros::bundle::setProtectionClassFaultForTests({});
        DeviceTest::TearDown();
    }
    // Gives -1 when the class cannot be read, a value that never equals the 4 the tests compare
    // with. A journal file that cannot be opened is recorded as a failure here, and the test goes
    // on.
    static int protectionClass() {
        int fd = ::open(WLXDeviceLockJournal::path().c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        auto c = kestros::bundle::protectionClassOfDescriptor(fd);
        ::close(fd);
        return c.ok() ? *c : -1;
    }
    // A failed read is recorded as a test failure and an empty value is returned, so the caller's
    // own checks still run instead of dereferencing an error.
    Value onDisk() {
        auto v = kestros::plist::readFile(WLXDeviceLockJournal::path());
        EXPECT_TRUE(v.ok());
        return v.ok() ? *v : Value();
    }
};

TEST_F(DeviceLockJournalTest, AWriteKeepsTheStateAsItWasWhenAskedAndARestartReadsItBack) {
    {
        // The inner scope ends this journal before the second one is made, so whatever the second
        // one knows can only have come from the file.
        WLXDeviceLockJournal journal;
        EXPECT_EQ(journal.unblockTime(), WLXDeviceLockJournal::kDistantPast) << "no file: not blocked";
        EXPECT_EQ(journal.failedAttempts(), 0);
        EXPECT_FALSE(journal.isInLockout());
        journal.setFailedAttempts(7);
        journal.setUnblockTime(820000000.0);
        journal.write();
        // Changed after the write was asked for, before it ran: the file has the earlier state.
        journal.setFailedAttempts(8);
        EXPECT_FALSE(std::filesystem::exists(WLXDeviceLockJournal::path())) << "written on its own queue";
        drain();
    }
    EXPECT_EQ(onDisk().getInt(WLXDeviceLockJournal::kFailedAttemptsKey), 7);
    WLXDeviceLockJournal restarted;
    EXPECT_EQ(restarted.failedAttempts(), 7);
    EXPECT_EQ(restarted.unblockTime(), 820000000.0);
}

// The block and the lockout have to be known before anyone has typed the passcode. Under a class
// that needs the first unlock, the journal could not be read at that point.
TEST_F(DeviceLockJournalTest, TheFileIsReadableBeforeTheFirstUnlock) {
    WLXDeviceLockJournal journal;
    journal.setFailedAttempts(2);
    journal.write();
    drain();
    EXPECT_EQ(protectionClass(), 4) << "the class without protection";
    journal.clear();
    drain();
    EXPECT_EQ(protectionClass(), 4) << "every write sets it again";
}

TEST_F(DeviceLockJournalTest, EveryWriteFlushesOnceItIsDoneEvenWhenTheFileCannotBeWritten) {
    // What the file held at each flush (-1: no journal file).
    std::mutex m;
    std::vector<int64_t> attemptsAtFlush;
    kestros::root::setSyncAllFileSystemsForTesting([&] {
        auto v = kestros::plist::readFile(WLXDeviceLockJournal::path());
        std::lock_guard l(m);
        // Three outcomes stay apart: a stored count is recorded as it is, a readable file without
        // the key gives 0 (what clear() leaves), and an unreadable path gives -1. The three writes
        // below therefore record 5, 0 and -1, which also shows that each flush came after its own
        // write.
        attemptsAtFlush.push_back(v.ok() ? v->getInt(WLXDeviceLockJournal::kFailedAttemptsKey).value_or(0) : -1);
    });
    WLXDeviceLockJournal journal;
    journal.setFailedAttempts(5);
    journal.write();
    drain();
    journal.clear();
    drain();
    // A folder where the file should be: the write fails and the flush still comes.
    std::filesystem::remove(WLXDeviceLockJournal::path());
    // The file had to be removed first, because a folder cannot be made at a path a regular file
    // holds.
    std::filesystem::create_directories(WLXDeviceLockJournal::path());
    journal.setFailedAttempts(6);
    journal.write();
    drain();
    EXPECT_TRUE(logs().contains("WLXDeviceLockJournal: cannot write"));
    std::lock_guard l(m);
    EXPECT_EQ(attemptsAtFlush, (std::vector<int64_t>{5, 0, -1}));
}

// A refused class does not count as a failed write: the content (4) stays in place and the flush
// still comes once.
TEST_F(DeviceLockJournalTest, ARefusedProtectionClassStillLeavesTheFileWrittenAndFlushed) {
    int flushes = 0;
    kestros::root::setSyncAllFileSystemsForTesting([&] { ++flushes; });
    kestros::bundle::setProtectionClassFaultForTests([](int, int) { return EPERM; });
    WLXDeviceLockJournal journal;
    journal.setFailedAttempts(4);
    journal.write();
    drain();
    // The first write has been drained by now, so the fault covered that write alone and the
    // second one below meets no refusal.
    kestros::bundle::setProtectionClassFaultForTests({});
    EXPECT_EQ(onDisk().getInt(WLXDeviceLockJournal::kFailedAttemptsKey), 4);
    EXPECT_EQ(flushes, 1);
    EXPECT_NE(protectionClass(), 4) << "the refusal left the new file without the class";
    journal.setFailedAttempts(5);
    journal.write();
    drain();
    EXPECT_EQ(protectionClass(), 4) << "the next write asks again";
    EXPECT_EQ(flushes, 2);
}

// The serial kind is what keeps the file in order: two writes asked for in a row cannot run side
// by side or swap, so an older state never lands on top of a newer one.
TEST_F(DeviceLockJournalTest, TheFileIsWrittenOnTheJournalsOwnUserInitiatedSerialQueue) {
    WLXDeviceLockJournal journal;
    const auto& queue = journal.writeQueue();
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->label(), "com.quillon.whirlex.lockjournal");
    EXPECT_EQ(queue->kind(), kestros::dispatch::QueueKind::Serial);
    EXPECT_EQ(queue->target(), kestros::dispatch::Queue::global(kestros::dispatch::Priority::UserInitiated));
}

TEST_F(DeviceLockJournalTest, ClearLeavesAnEmptyPropertyListNotAMissingFile) {
    WLXDeviceLockJournal journal;
    journal.setFailedAttempts(3);
    journal.write();
    drain();
    journal.clear();
    drain();
    Value v = onDisk();
    EXPECT_TRUE(v.isDictionary());
    EXPECT_EQ(v.size(), 0u);
}

TEST_F(DeviceLockJournalTest, DamagedOrMistypedContentReadsAsTheDefaults) {
    // Each case has to read as if nothing were stored. In "wrong types" no value is converted: the
    // real 9e9 is not taken as a date, the string 9 not as a count, the integer 1 not as true. In
    // "negative count" the type is right but -3 is out of range and reads as 0.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not a property list", "\x01\x02garbage"},
        {"not a dictionary", "<plist version=\"1.0\"><array><integer>4</integer></array></plist>"},
        {"wrong types",
         "<plist version=\"1.0\"><dict><key>WLXDeviceLockUnblockTime</key><real>9e9</real>"
         "<key>WLXDeviceLockFailedAttempts</key><string>9</string><key>WLXDeviceLockInLockout</key>"
         "<integer>1</integer></dict></plist>"},
        {"negative count", "<plist version=\"1.0\"><dict><key>WLXDeviceLockFailedAttempts</key><integer>-3</integer>"
                           "</dict></plist>"},
    };
    // No journal has written yet in this test, so the folder may not exist and the stream below
    // would fail to open without a word.
    std::filesystem::create_directories(WLXDeviceLockJournal::path().parent_path());
    for (auto& c : cases) {
        // The unnamed stream is closed at the end of this statement, so the bytes are in the file
        // before the journal on the next line reads it.
        std::ofstream(WLXDeviceLockJournal::path(), std::ios::trunc) << c.bytes;
        WLXDeviceLockJournal journal;
        EXPECT_EQ(journal.failedAttempts(), 0) << c.name;
        EXPECT_FALSE(journal.isInLockout()) << c.name;
        EXPECT_EQ(journal.unblockTime(), WLXDeviceLockJournal::kDistantPast) << c.name;
    }
}

TEST_F(DeviceLockJournalTest, TheLockoutIsPublishedInThePreferencesEvenWhenTheFileCannotBeWritten) {
    // A folder where the file should be: every write fails.
    std::filesystem::create_directories(WLXDeviceLockJournal::path());
    WLXDeviceLockJournal journal;
    journal.setIsInLockout(true);
    journal.write();
    drain();
    // A separate defaults object stands for another reader of the domain. It synchronises before
    // each look so that it sees what the journal stored rather than values it already held.
    kestros::prefs::UserDefaults shell(WLXDeviceLockJournal::kPreferencesDomain);
    shell.synchronize();
    EXPECT_TRUE(shell.boolForKey("InLockout"));
    EXPECT_TRUE(journal.isInLockout()) << "the state in memory stays";
    // No write() follows, yet the preference changes: publishing belongs to the setter and does
    // not depend on the journal file.
    journal.setIsInLockout(false);
    shell.synchronize();
    EXPECT_FALSE(shell.boolForKey("InLockout"));
}

// The order matters here: the value must be in the domain's file before the backup is requested,
// or the phone could be sent the previous one. The observer therefore notes what the file held at
// the moment each request arrived.
TEST_F(DeviceLockJournalTest, TheLockoutIsOnDiskInTheShellsDomainWhenItIsSentToThePhone) {
    struct Backup {
        Value request;
        std::optional<Value> onDiskThen;
    };
    std::vector<Backup> backups;
    auto domainFile = kestros::prefs::domainPath(WLXDeviceLockJournal::kPreferencesDomain);
    ASSERT_TRUE(domainFile.ok());
    // Reads the file itself, since a defaults object could answer from memory. An unreadable file
    // and a missing key both give nullopt, which is kept apart from a stored false.
    auto inLockoutOnDisk = [&]() -> std::optional<Value> {
        auto v = kestros::plist::readFile(*domainFile);
        if (!v.ok() || !v->get("InLockout")) return std::nullopt;
        return *v->get("InLockout");
    };
    auto token = kestros::notify::DistributedCenter::defaultCenter().addObserver(
        kestros::prefs::kPairedPreferencesBackupNotification, std::nullopt, nullptr,
        [&](const kestros::notify::DistributedNotification& n) { backups.push_back({n.userInfo, inLockoutOnDisk()}); });
    ASSERT_TRUE(token.ok());
    WLXDeviceLockJournal journal;
    for (bool inLockout : {true, false}) {
        SCOPED_TRACE(inLockout);
        backups.clear();
        journal.setIsInLockout(inLockout);
        // Checked before the drain, so the setter itself must have stored the value; work left for
        // a later turn would be too late.
        EXPECT_EQ(inLockoutOnDisk(), std::optional<Value>(Value(inLockout))) << "stored and synchronised at once";
        drain();
        // One change makes exactly one request. The check is fatal because the lines below index
        // the first element.
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(backups[0].request.getString("domain"), "com.quillon.Whirlex");
        EXPECT_EQ(backups[0].request["keys"], Value::array({Value("InLockout")}));
        EXPECT_EQ(backups[0].onDiskThen, std::optional<Value>(Value(inLockout)));
    }
    // The observer's lambda refers to locals of this test, so it must be gone before they are.
    kestros::notify::DistributedCenter::defaultCenter().removeObserver(*token);
}

// With the journal's queue on a worker thread: the main thread goes on changing the dictionary
// while earlier writes run, and every flush finds a whole state no older than the one before.
class ThreadedDeviceLockJournalTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // The hook captures the test's mutex, condition variable and vector by reference, so it is
    // replaced as soon as the body is over.
    void TearDown() override {
        kestros::root::setSyncAllFileSystemsForTesting([] {});
        ThreadedDeviceTest::TearDown();
    }
};

TEST_F(ThreadedDeviceLockJournalTest, WritesOnTheirQueueKeepUpWithChangesOnTheMainThread) {
    constexpr int64_t kWrites = 20;
    std::mutex m;
    std::condition_variable cv;
    std::vector<int64_t> attemptsAtFlush;
    kestros::root::setSyncAllFileSystemsForTesting([&] {
        auto v = kestros::plist::readFile(WLXDeviceLockJournal::path());
        std::lock_guard l(m);
        // Unlike the hook in the test above, a missing key gives -1 here as well. Every state
        // written has a count, so both an unreadable file and an incomplete one fail the lower
        // bound checked below.
        attemptsAtFlush.push_back(v.ok() ? v->getInt(WLXDeviceLockJournal::kFailedAttemptsKey).value_or(-1) : -1);
        cv.notify_all();
    });
    WLXDeviceLockJournal journal;
    for (int64_t i = 1; i <= kWrites; ++i) {
        journal.setFailedAttempts(i);
        journal.setIsInLockout(i % 2 == 0);
        journal.write();
    }
    std::unique_lock l(m);
    // The predicate looks at the number of flushes, so those that came before the wait began are
    // not missed. It needs one flush for each of the 20 writes, and the time limit turns a lost
    // flush into a failure instead of a hang. The lock stays held to the end, which guards the
    // reads of the vector below.
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return int64_t(attemptsAtFlush.size()) == kWrites; }));
    for (size_t i = 0; i < attemptsAtFlush.size(); ++i) {
        // Flush i follows write i + 1, so flush 4 must find at least 5. A newer state is allowed,
        // an older one is not.
        EXPECT_GE(attemptsAtFlush[i], int64_t(i) + 1) << "flush " << i;
        if (i > 0) {
            EXPECT_GE(attemptsAtFlush[i], attemptsAtFlush[i - 1]) << "flush " << i;
        }
    }
    // Nothing newer than the last write exists, so here the count must match exactly.
    EXPECT_EQ(attemptsAtFlush.back(), kWrites);
}

}  // namespace
}  // namespace whirlex
