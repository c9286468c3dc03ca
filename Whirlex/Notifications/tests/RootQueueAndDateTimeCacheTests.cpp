// The notification root queue's shared pool, and the day boundaries of the date cache on the
// manual clock: their edges, recomputation after midnight and on notifications, and time changes.

#include <gtest/gtest.h>

#include <unicode/ucal.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "Whirlex/Notifications/WLXDateTimeCache.h"
#include "Whirlex/Notifications/WLXNotificationCenterRootQueue.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;

class NotificationCenterRootQueueTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(NotificationCenterRootQueueTest, QueuesStaySerialAndShareAPoolOfThreeThreads) {
    const auto& root = WLXNotificationCenterRootQueue::rootQueue();
    EXPECT_EQ(root->label(), "com.quillon.Whirlex.WLXNotificationCenterRootQueue");
    // Asking twice must give the same queue object, or the queues made from it would not share one
    // pool.
    EXPECT_EQ(root, WLXNotificationCenterRootQueue::rootQueue());

    // More queues than the three pool threads, so at least two queues have to share a thread if
    // all have work at once. In total 1000 blocks run.
    constexpr int kQueues = 5, kBlocks = 200;
    std::vector<kestros::dispatch::QueuePtr> queues;
    for (int i = 0; i < kQueues; ++i)
        queues.push_back(WLXNotificationCenterRootQueue::createQueueWithLabel(
            ("com.example.notification-queue-" + std::to_string(i)).c_str()));
    EXPECT_EQ(queues[0]->label(), "com.example.notification-queue-0");
    EXPECT_EQ(queues[0]->kind(), kestros::dispatch::QueueKind::Serial);

    std::mutex m;
    std::condition_variable cv;
    std::set<std::thread::id> threads;
    std::set<std::string> names;
    std::vector<std::vector<int>> seen(kQueues);
    std::vector<int> running(kQueues, 0);
    bool overlapped = false;
    int done = 0;
    for (int b = 0; b < kBlocks; ++b) {
        for (int q = 0; q < kQueues; ++q) {
            // q and b are captured by value because the loops move on before the block runs. The
            // results are captured by reference, so the test must wait for the blocks before these
            // locals go away.
            queues[q]->async([&, q, b] {
                // Linux limits a thread name to 15 characters and the closing zero, so 16 bytes
                // always hold it.
                char name[16] = {};
                pthread_getname_np(pthread_self(), name, sizeof name);
                std::lock_guard l(m);
                if (++running[q] > 1) overlapped = true;
                threads.insert(std::this_thread::get_id());
                names.insert(name);
                seen[q].push_back(b);
                --running[q];
                // Counted under the mutex as the last step of a block, so when the count reaches
                // 1000 every result is already stored.
                if (++done == kQueues * kBlocks) cv.notify_all();
            });
        }
    }
    std::unique_lock l(m);
    // The wait gives up the mutex so that the blocks can run, and holds it again on return, when
    // the results are read. The time limit turns a stuck queue into a failure.
    ASSERT_TRUE(cv.wait_for(l, 30s, [&] { return done == kQueues * kBlocks; }));
    EXPECT_FALSE(overlapped);
    // An upper bound, because the pool may get by with fewer threads.
    EXPECT_LE(threads.size(), 3u);
    // The first 15 characters of the root queue's label. A set with this single name shows that no
    // block ran on a thread from elsewhere.
    EXPECT_EQ(names, (std::set<std::string>{"com.quillon.Whi"}));
    for (int q = 0; q < kQueues; ++q) {
        std::vector<int> expected(kBlocks);
        for (int b = 0; b < kBlocks; ++b) expected[b] = b;
        // Every queue must have run its blocks in the order they were added, although the queues
        // were filled in turn and share threads.
        EXPECT_EQ(seen[q], expected) << q;
    }
}

class DateTimeCacheTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The zone decides where a day begins, so it is fixed before any cache is created and the
        // expected times do not depend on the machine.
        setZone(u"UTC");
        token_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
            kWLXDateTimeCacheChangedNotification, nullptr, [this](const kestros::notify::Notification&) { ++changes_; });
    }
    void TearDown() override {
        // The observer's callback holds a pointer to this fixture, so it has to be removed before
        // the fixture is destroyed.
        kestros::notify::NotificationCenter::defaultCenter().removeObserver(token_);
        // ICU's default zone is shared by the whole process; without this the Berlin zone of one
        // test would reach the next.
        setZone(u"UTC");
        DeviceTest::TearDown();
    }
    static void setZone(const char16_t* zone) {
        UErrorCode e = U_ZERO_ERROR;
        ucal_setDefaultTimeZone(zone, &e);
        ASSERT_TRUE(U_SUCCESS(e));
    }
    // The clock counts whole nanoseconds, so the seconds are scaled by 1e9.
    void setUnixTime(double unix) { clock().setWall(int64_t(unix * 1e9)); }
    // The cache works in absolute time, so each Unix time goes through this before it is compared
    // or passed in. Inside the fixture the name hides the standard abs.
    static double abs(double unix) { return kestros::time::absoluteTimeFromUnix(unix); }

    int changes_ = 0;
    kestros::notify::ObserverToken token_;
};

constexpr double kMarch4Midnight = 1772582400;  // 2026-03-04 00:00 UTC
constexpr double kDay = 86400;

TEST_F(DateTimeCacheTest, BoundariesIncludeTheirStartAndExcludeTheirEnd) {
    setUnixTime(kMarch4Midnight + 10 * 3600);
    auto cache = WLXDateTimeCache::create();
    // Creating the cache already computes the boundaries and posts one change.
    EXPECT_EQ(changes_, 1);
    EXPECT_EQ(cache->today(), abs(kMarch4Midnight));
    EXPECT_EQ(cache->tomorrow(), abs(kMarch4Midnight + kDay));
    EXPECT_EQ(cache->yesterday(), abs(kMarch4Midnight - kDay));
    EXPECT_EQ(cache->prevWeek(), abs(kMarch4Midnight - 7 * kDay));
    EXPECT_EQ(cache->nextWeek(), abs(kMarch4Midnight + 7 * kDay));

    struct Case {
        const char* what;
        double unix;
        bool today, tomorrow, yesterday, prevWeek, prevWeekWithToday, nextWeek;
    };
    const double t = kMarch4Midnight;
    // The rows fix the ranges, each with its start included and its end excluded. The previous
    // week runs from seven days ago to today; with today counted it moves on by one day, from six
    // days ago to tomorrow. The next week runs from tomorrow to seven days ahead, so today is not
    // in it.
    const Case cases[] = {
        {"midnight starting today", t, true, false, false, false, true, false},
        {"the last second of yesterday", t - 1, false, false, true, true, true, false},
        {"the start of tomorrow", t + kDay, false, true, false, false, false, true},
        {"the start of the day after tomorrow", t + 2 * kDay, false, false, false, false, false, true},
        {"the start of the day six days ago", t - 6 * kDay, false, false, false, true, true, false},
        {"the start of the day seven days ago", t - 7 * kDay, false, false, false, true, false, false},
        {"just before seven days ago", t - 7 * kDay - 1, false, false, false, false, false, false},
        {"the start of the day a week ahead", t + 7 * kDay, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double a = abs(c.unix);
        EXPECT_EQ(cache->isToday(a), c.today);
        EXPECT_EQ(cache->isTomorrow(a), c.tomorrow);
        EXPECT_EQ(cache->isYesterday(a), c.yesterday);
        EXPECT_EQ(cache->isWithinPrevWeek(a), c.prevWeek);
        EXPECT_EQ(cache->isWithinPrevWeek(a, true), c.prevWeekWithToday);
        EXPECT_EQ(cache->isWithinNextWeek(a), c.nextWeek);
    }
    // The clock still stands on the same day, so none of the queries above recomputed anything.
    EXPECT_EQ(changes_, 1);
    EXPECT_NE(cache->description().find("_today=" + std::to_string(abs(kMarch4Midnight))), std::string::npos);
}

TEST_F(DateTimeCacheTest, TheFirstQueryAfterMidnightRecomputesAndTellsObservers) {
    setUnixTime(kMarch4Midnight + kDay - 60);
    auto cache = WLXDateTimeCache::create();
    ASSERT_EQ(changes_, 1);
    // Moves from 23:59 on 4 March to 00:01 on 5 March, which is why the reset time below is
    // midnight plus 60 seconds.
    clock().advance(std::chrono::seconds(120));
    EXPECT_EQ(changes_, 1);  // nothing happens until someone asks
    EXPECT_TRUE(cache->isToday(abs(kMarch4Midnight + kDay)));
    EXPECT_EQ(changes_, 2);
    EXPECT_EQ(cache->lastSuccessfulResetTime(), abs(kMarch4Midnight + kDay + 60));
    EXPECT_EQ(cache->yesterday(), abs(kMarch4Midnight));
    // The day is now up to date, so further queries post no change.
    EXPECT_EQ(changes_, 2);
}

TEST_F(DateTimeCacheTest, NotificationsRecomputeAlwaysOrOnlyWhenTheDayHasPassed) {
    setUnixTime(kMarch4Midnight + 3600);
    auto cache = WLXDateTimeCache::create();
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    struct Case {
        const char* name;
        bool dayPassed;
        int recomputes;
    };
    // The rows run in order on one cache. The wake notification recomputes only in the second row,
    // after the day has passed; the last two rows find the day already current and still
    // recompute.
    const Case cases[] = {
        {"kHDRSHLWorkspaceDidWakeFromSleepNotification", false, 0},
        {"kHDRSHLWorkspaceDidWakeFromSleepNotification", true, 1},
        {"kHDRSHLSignificantTimeChangeNotification", false, 1},
        {"kHDRSHLCurrentLocaleDidChangeNotification", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.dayPassed ? " after a day" : ""));
        if (c.dayPassed) clock().advance(std::chrono::hours(24));
        int before = changes_;
        center.post(c.name);
        EXPECT_EQ(changes_ - before, c.recomputes);
    }
    EXPECT_EQ(cache->today(), abs(kMarch4Midnight + kDay));
    // The fixture's own observer keeps counting after the cache is gone, so an unchanged count
    // means that nothing answered the notification.
    cache.reset();
    int before = changes_;
    center.post("kHDRSHLSignificantTimeChangeNotification");
    EXPECT_EQ(changes_, before);  // a destroyed cache no longer listens
}

TEST_F(DateTimeCacheTest, DaysAcrossADaylightSavingChangeAreCalendarDays) {
    setZone(u"Europe/Berlin");
    struct Case {
        const char* what;
        double unix;
        double hours;
    };
    // Noon local time on the days the clocks change, and on an ordinary day.
    const Case cases[] = {
        {"spring forward", 1774782000, 23},  // 2026-03-29 13:00 CEST
        {"fall back", 1792922400, 25},       // 2026-10-25 11:00 CET
        {"an ordinary day", 1772622000, 24}, // 2026-03-04 12:00 CET
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The time has to be set before the cache is created, since creation takes today from the
        // clock.
        setUnixTime(c.unix);
        auto cache = WLXDateTimeCache::create();
        // The length of the day must come from the calendar. Adding a fixed 86400 seconds would
        // put tomorrow at 01:00 after the 23-hour day and at 23:00 of the same day in the 25-hour
        // one.
        EXPECT_EQ(cache->tomorrow() - cache->today(), c.hours * 3600);
        EXPECT_TRUE(cache->isToday(abs(c.unix)));
    }
}

}  // namespace
}  // namespace whirlex
