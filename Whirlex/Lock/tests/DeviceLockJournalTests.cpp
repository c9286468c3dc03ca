// The lockout journal: what survives a restart, what a damaged file gives, and the published
// lockout preference.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Whirlex/Lock/WLXDeviceLockJournal.h"
#include "kestros/bundle/DataProtection.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using kestros::plist::Value;

class DeviceLockJournalTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        drain();
        WLXDeviceLockJournal::setFileSystemSyncForTests({});
        DeviceTest::TearDown();
    }
    Value onDisk() {
        auto v = kestros::plist::readFile(WLXDeviceLockJournal::path());
        EXPECT_TRUE(v.ok());
        return v.ok() ? *v : Value();
    }
};

TEST_F(DeviceLockJournalTest, AWriteKeepsTheStateAsItWasWhenAskedAndARestartReadsItBack) {
    {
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

TEST_F(DeviceLockJournalTest, TheFileIsReadableBeforeTheFirstUnlock) {
    auto protectionClass = [] {
        int fd = ::open(WLXDeviceLockJournal::path().c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        auto c = kestros::bundle::protectionClassOfDescriptor(fd);
        ::close(fd);
        return c.ok() ? *c : -1;
    };
    WLXDeviceLockJournal journal;
    journal.setFailedAttempts(2);
    journal.write();
    drain();
    EXPECT_EQ(protectionClass(), 4) << "the class without protection";
    journal.clear();
    drain();
    EXPECT_EQ(protectionClass(), 4) << "every write sets it again";
}

TEST_F(DeviceLockJournalTest, EveryWriteFlushesTheFileSystemOfTheFileOnceTheFileIsWritten) {
    // What each flush was given and what the file held then.
    struct Flush {
        bool ofTheJournal;
        int64_t attemptsOnDisk;
    };
    std::mutex m;
    std::vector<Flush> flushes;
    int answer = 0;
    WLXDeviceLockJournal::setFileSystemSyncForTests([&](int fd) {
        struct stat given{}, journal{};
        const bool same = ::fstat(fd, &given) == 0 && ::stat(WLXDeviceLockJournal::path().c_str(), &journal) == 0 &&
                          given.st_dev == journal.st_dev && given.st_ino == journal.st_ino;
        auto v = kestros::plist::readFile(WLXDeviceLockJournal::path());
        std::lock_guard l(m);
        flushes.push_back({same, v.ok() ? v->getInt(WLXDeviceLockJournal::kFailedAttemptsKey).value_or(0) : -1});
        if (answer != 0) errno = EIO;
        return answer;
    });
    WLXDeviceLockJournal journal;
    journal.setFailedAttempts(5);
    journal.write();
    drain();
    {
        std::lock_guard l(m);
        answer = -1;  // a flush that fails leaves what was written, and the next write flushes again
    }
    journal.setFailedAttempts(6);
    journal.write();
    drain();
    EXPECT_EQ(onDisk().getInt(WLXDeviceLockJournal::kFailedAttemptsKey), 6);
    journal.clear();
    drain();
    std::lock_guard l(m);
    ASSERT_EQ(flushes.size(), 3u);
    const int64_t expected[] = {5, 6, 0};
    for (size_t i = 0; i < flushes.size(); ++i) {
        EXPECT_TRUE(flushes[i].ofTheJournal) << "write " << i;
        EXPECT_EQ(flushes[i].attemptsOnDisk, expected[i]) << "write " << i;
    }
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
    std::filesystem::create_directories(WLXDeviceLockJournal::path().parent_path());
    for (auto& c : cases) {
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
    kestros::prefs::UserDefaults shell(WLXDeviceLockJournal::kPreferencesDomain);
    shell.synchronize();
    EXPECT_TRUE(shell.boolForKey("InLockout"));
    EXPECT_TRUE(journal.isInLockout()) << "the state in memory stays";
    journal.setIsInLockout(false);
    shell.synchronize();
    EXPECT_FALSE(shell.boolForKey("InLockout"));
}

}  // namespace
}  // namespace whirlex
