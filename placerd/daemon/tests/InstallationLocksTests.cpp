/*
 * Drives the reader/writer locks on identifiers from real threads and judges them by their counts,
 * their records and the lines they log. The test thread usually takes a lock first, then starts
 * Lockers that ask for a conflicting or compatible one. A Locker blocks in its lock call, reports
 * through acquired, and holds the lock until finish tells it to let go, so the test thread decides
 * the order of releases. Blocking is shown by a short sleep, progress by a bounded poll. The lock
 * state is shared by the whole process, so a test has to give back what it takes before TearDown
 * looks at the records.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "kestros/log/Log.h"
#include "kestros/testing/DeviceTest.h"
#include "placerd/daemon/InstallationLocks.h"

namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;

// Real threads block on these locks; every wait is bounded.
bool eventually(const std::function<bool()>& condition) {
    // The steady clock keeps the limit at 20 seconds even if the wall clock is set meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// A thread that must stay blocked gets this long to show it is not.
constexpr auto kStaysBlocked = 30ms;

// Opens the log mask up to debug for the length of a test, because several tests find out what the
// locks did from their messages, and puts the former mask back afterwards.
class InstallationLocksTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        previousMask_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    }
    void TearDown() override {
        kestros::log::setlogmask(previousMask_);
        // An EXPECT and not an ASSERT: an ASSERT would return here and skip the base class's
        // TearDown.
        EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u) << "a test left a lock behind";
        DeviceTest::TearDown();
    }

    // Runs body on its own thread; acquired turns true once body's lock call has returned.
    struct Locker {
        // Written by the Locker's thread and polled by the test thread, hence atomic. False covers
        // both a blocked thread and one that has not run yet.
        std::atomic<bool> acquired{false};
        // Can be fulfilled once only, so a Locker serves for one start and one finish.
        std::promise<void> release;
        std::thread thread;
    };
    // The thread keeps a reference to l, so the Locker has to outlive it; finish joins the thread
    // before the Locker goes out of scope.
    void start(Locker& l, std::function<void()> lock, std::function<void()> unlock) {
        auto released = l.release.get_future();
        // The future is taken before the thread exists and moved into it, so the two threads share
        // only the promise's state. That makes the closure move-only, which std::thread accepts
        // and std::function would not.
        l.thread = std::thread([&l, lock, unlock, released = std::move(released)]() mutable {
            lock();
            l.acquired = true;
            released.wait();
            unlock();
        });
    }
    // Fulfils the promise before joining; the other way round the join would wait for a thread
    // that is itself waiting. Once this returns, the Locker's unlock call has run.
    static void finish(Locker& l) {
        l.release.set_value();
        l.thread.join();
    }
    // Index of the first logged message that contains text. A message that was not logged gives
    // SIZE_MAX, which makes EXPECT_LT fail when it stands on the left.
    size_t position(const std::string& text) {
        auto lines = logs().messages();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return i;
        return SIZE_MAX;
    }

private:
    int previousMask_ = 0;
};

// The list b, a, a is locked as a, b and unlocked as b, a. One fixed order for all callers is what
// keeps two threads with overlapping lists from each holding what the other wants, and dropping
// the duplicate keeps a thread from waiting for its own write lock.
TEST_F(InstallationLocksTest, SeveralIdentifiersGoUpAndComeBackDown) {
    Value ids = Value::array({Value("b"), Value("a"), Value("a")});
    lock_identifiers_for_writing(ids);
    EXPECT_TRUE(PLNInstallationLockRecordExists("a"));
    EXPECT_EQ(PLNInstallationLockCountsNow().identifierWriterCount, 2) << "each identifier once";
    unlock_identifiers(ids);
    EXPECT_LT(position("Waiting to lock a for writing"), position("Waiting to lock b for writing"));
    EXPECT_LT(position("Unlocked identifier b"), position("Unlocked identifier a"));
    EXPECT_EQ(logs().count("Waiting to lock a for writing"), 1u);
    EXPECT_TRUE(logs().contains("Destroying lock for identifier a"));
    EXPECT_FALSE(PLNInstallationLockRecordExists("a"));
    // The next lock makes a new record.
    lock_identifiers_for_reading(Value("a"));
    EXPECT_TRUE(PLNInstallationLockRecordExists("a"));
    unlock_identifiers(Value("a"));
}

TEST_F(InstallationLocksTest, AWriterWaitsForTheHolderAndReadersForTheWriter) {
    lock_identifiers_for_writing(Value("x"));
    Locker writer, reader;
    start(writer, [] { lock_identifiers_for_writing(Value("x")); }, [] { unlock_identifiers(Value("x")); });
    start(reader, [] { lock_identifiers_for_reading(Value("x")); }, [] { unlock_identifiers(Value("x")); });
    // The counts include waiters: two writers are the holder and the blocked thread, one reader is
    // the blocked reader. Waiting for these numbers proves that both threads have reached the lock
    // before the sleep begins.
    ASSERT_TRUE(eventually([] {
        auto c = PLNInstallationLockCountsNow();
        return c.identifierWriterCount == 2 && c.identifierReaderCount == 1;
    }));
    std::this_thread::sleep_for(kStaysBlocked);
    EXPECT_FALSE(writer.acquired);
    EXPECT_FALSE(reader.acquired);
    unlock_identifiers(Value("x"));
    ASSERT_TRUE(eventually([&] { return writer.acquired || reader.acquired; }));
    EXPECT_FALSE(writer.acquired && reader.acquired) << "a writer excludes a reader";
    // Which of the two gets in first is left open, so the test takes the winner as it comes and
    // then expects the other one to follow.
    Locker& first = writer.acquired ? writer : reader;
    Locker& second = writer.acquired ? reader : writer;
    finish(first);
    ASSERT_TRUE(eventually([&] { return second.acquired.load(); }));
    finish(second);
}

TEST_F(InstallationLocksTest, ReadersShareAndAWriterWaitsForBoth) {
    lock_identifiers_for_reading(Value("x"));
    Locker reader, writer;
    start(reader, [] { lock_identifiers_for_reading(Value("x")); }, [] { unlock_identifiers(Value("x")); });
    ASSERT_TRUE(eventually([&] { return reader.acquired.load(); })) << "two readers at once";
    start(writer, [] { lock_identifiers_for_writing(Value("x")); }, [] { unlock_identifiers(Value("x")); });
    // The waiting writer is already counted, so the first reader lets go only after the writer has
    // queued up behind both.
    ASSERT_TRUE(eventually([] { return PLNInstallationLockCountsNow().identifierWriterCount == 1; }));
    unlock_identifiers(Value("x"));
    std::this_thread::sleep_for(kStaysBlocked);
    EXPECT_FALSE(writer.acquired) << "one reader still holds it";
    finish(reader);
    ASSERT_TRUE(eventually([&] { return writer.acquired.load(); }));
    finish(writer);
}

TEST_F(InstallationLocksTest, TheAllLockForWritingKeepsEveryoneOut) {
    lock_all_identifiers_for_writing();
    // The state is -1 while the all-identifiers lock is held for writing and 0 when it is free.
    EXPECT_EQ(PLNInstallationLockCountsNow().allReaderWriterState, -1);
    Locker reader, writer;
    start(reader, [] { lock_identifiers_for_reading(Value("y")); }, [] { unlock_identifiers(Value("y")); });
    start(writer, [] { lock_identifiers_for_writing(Value("z")); }, [] { unlock_identifiers(Value("z")); });
    std::this_thread::sleep_for(kStaysBlocked);
    EXPECT_FALSE(reader.acquired);
    EXPECT_FALSE(writer.acquired);
    unlock_all_identifiers();
    // The threads use different identifiers, y and z, so both can hold their locks together once
    // the all-lock is gone.
    ASSERT_TRUE(eventually([&] { return reader.acquired && writer.acquired; }));
    finish(reader);
    finish(writer);
}

TEST_F(InstallationLocksTest, TheAllLockForReadingLetsReadersInAndKeepsWritersOut) {
    lock_all_identifiers_for_reading();
    Locker reader, writer;
    start(reader, [] { lock_identifiers_for_reading(Value("y")); }, [] { unlock_identifiers(Value("y")); });
    ASSERT_TRUE(eventually([&] { return reader.acquired.load(); }));
    start(writer, [] { lock_identifiers_for_writing(Value("y")); }, [] { unlock_identifiers(Value("y")); });
    std::this_thread::sleep_for(kStaysBlocked);
    EXPECT_FALSE(writer.acquired);
    // Two things keep the writer out, the reader's hold on y and the all-lock held for reading.
    // Both have to go before it can get in.
    finish(reader);
    unlock_all_identifiers();
    ASSERT_TRUE(eventually([&] { return writer.acquired.load(); }));
    finish(writer);
}

TEST_F(InstallationLocksTest, AnAllWriterWaitsForEveryCountedLock) {
    lock_identifiers_for_writing(Value("x"));
    lock_identifiers_for_reading(Value("w"));
    Locker all;
    start(all, [] { lock_all_identifiers_for_writing(); }, [] { unlock_all_identifiers(); });
    // The logged line shows that the thread has come as far as waiting; only then is the first of
    // the two locks released.
    ASSERT_TRUE(eventually([&] { return logs().contains("Waiting to lock all identifiers for writing"); }));
    unlock_identifiers(Value("x"));
    std::this_thread::sleep_for(kStaysBlocked);
    EXPECT_FALSE(all.acquired) << "a reader is still counted";
    unlock_identifiers(Value("w"));
    ASSERT_TRUE(eventually([&] { return all.acquired.load(); }));
    EXPECT_TRUE(logs().contains("Locked all identifiers for writing"));
    finish(all);
    EXPECT_EQ(PLNInstallationLockCountsNow().allReaderWriterState, 0);
}

TEST_F(InstallationLocksTest, AnythingButAStringOrAnArrayIsAProgrammingError) {
    EXPECT_THROW(lock_identifiers_for_writing(Value(int64_t(7))), kestros::AssertionFailure);
    EXPECT_TRUE(logs().contains("Unknown parameter type!"));
    // One bad element spoils the whole array, even after a good string. TearDown then confirms
    // that neither refused call left a record.
    EXPECT_THROW(unlock_identifiers(Value::array({Value("a"), Value(true)})), kestros::AssertionFailure);
}

TEST_F(InstallationLocksTest, ManyThreadsOnOverlappingSetsFinish) {
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &done] {
            for (int i = 0; i < 200; ++i) {
                // The pairs overlap between threads, come in either order and sometimes repeat:
                // t=1, i=2 gives id3, id2, while t=0, i=0 gives id0 twice.
                std::vector<std::string> ids = {"id" + std::to_string((t + i) % 5), "id" + std::to_string(i % 3)};
                // The all-lock is given back before the identifier lock is requested, so no thread
                // holds one while waiting for the other. Per thread it is taken for writing in 4
                // rounds (0, 50, 100, 150) and for reading in 28.
                if (i % 50 == 0) {
                    lock_all_identifiers_for_writing();
                    unlock_all_identifiers();
                } else if (i % 7 == 0) {
                    lock_all_identifiers_for_reading();
                    unlock_all_identifiers();
                }
                // Held to the end of the round and released by its destructor. An odd i + t writes
                // and an even one reads, so neighbouring threads differ in mode in the same round.
                PLNIdentifierLock lock(ids, (i + t) % 2 ? PLNIdentifierLock::kWriting : PLNIdentifierLock::kReading);
            }
            ++done;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(done, 8);
    auto c = PLNInstallationLockCountsNow();
    EXPECT_EQ(c.identifierReaderCount + c.identifierWriterCount + c.allReaderWriterState, 0);
}

}  // namespace

namespace {

// The check has to come before the count is changed. Taking one off a free all-lock would turn 0
// into -1, the very value that means held for writing.
TEST_F(InstallationLocksTest, ReleasingWhatIsNotHeldIsAProgrammingError) {
    struct Case {
        const char* name;
        std::function<void()> release;
    } cases[] = {
        {"an identifier never locked", [] { unlock_identifiers(Value("never")); }},
        {"the all-identifiers lock when free", [] { unlock_all_identifiers(); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.release(), kestros::AssertionFailure);
        auto counts = PLNInstallationLockCountsNow();
        EXPECT_EQ(counts.allReaderWriterState, 0) << "nothing was changed by the refused release";
        EXPECT_EQ(counts.identifierReaderCount + counts.identifierWriterCount, 0);
    }
}

}  // namespace
