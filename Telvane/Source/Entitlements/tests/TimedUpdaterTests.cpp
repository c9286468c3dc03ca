// The timed updater on the manual clock: firing after period plus jitter, the stored date, a
// restart that finds a stored date ahead or past, cancel, and the device wake.
#include <gtest/gtest.h>

#include "Telvane/Source/Entitlements/TimedUpdater.h"
#include "kestros/device/ScheduledWake.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/time/Clock.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace std::chrono_literals;
// Unix time of the start of 2001, in seconds. Stored dates count from there, so now() subtracts it
// before the two are compared.
constexpr double kEpoch2001 = 978307200.0;
// The updater's name from make() followed by "NextUpdate". The fixture reads and writes the store
// under this key directly, so the two must change together.
constexpr const char* kKey = "CarrierEntitlementsControllerNextUpdate";
constexpr const char* kDomain = "com.quillon.telvane";

class TimedUpdaterTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        queue_ = kestros::dispatch::Queue::createSerial("timed.test");
    }
    // The jitter source is static and would carry over into the next test. The updater goes before
    // the base teardown because its callback writes to this fixture.
    void TearDown() override {
        TimedUpdater::setJitterSourceForTests(nullptr);
        updater_.reset();
        DeviceTest::TearDown();
    }
    void make(int64_t period, int64_t jitter) {
        TimedUpdater::setJitterSourceForTests([jitter] { return jitter; });
        updater_ = TimedUpdater::create(queue_, "CarrierEntitlementsController", [this] { ++fired_; });
        updater_->setPeriodMinutes(period);
    }
    double now() const { return kestros::time::wallSeconds() - kEpoch2001; }
    std::optional<double> stored() {
        auto v = kestros::prefs::copyValue(kKey, kDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
        if (!v || !v->isDate()) return std::nullopt;
        return v->dateValue();
    }
    void store(kestros::plist::Value v) {
        kestros::prefs::setValue(kKey, v, kDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
        kestros::prefs::synchronize(kDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    }
    // Waits for the check to run on the updater's serial queue, so calling this from a block on
    // that queue would deadlock.
    bool check() {
        bool due = false;
        queue_->sync([&] { due = updater_->checkPersistence_sync(); });
        return due;
    }

    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<TimedUpdater> updater_;
    int fired_ = 0;
};

TEST_F(TimedUpdaterTest, FiresAfterPeriodPlusJitterAndStoresTenMinutesLater) {
    struct Case {
        int64_t jitter;
        int64_t fireAfter;
    } cases[] = {{-300, 86100}, {600, 87000}};
    // 1440 minutes are 86400 s: with jitter -300 the firing comes at 86100 and the stored date is
    // 86700; with 600 they are 87000 and 87600. The clock carries over between cases, so the
    // second must get a full new interval.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jitter);
        fired_ = 0;
        make(1440, c.jitter);
        const double start = now();
        updater_->scheduleNextUpdate();
        drain();
        ASSERT_TRUE(stored());
        EXPECT_NEAR(*stored() - start, c.fireAfter + 600, 1.0);
        advance(std::chrono::seconds(c.fireAfter - 1));
        EXPECT_EQ(fired_, 0);
        advance(1s);
        EXPECT_EQ(fired_, 1);
    }
}

TEST_F(TimedUpdaterTest, ZeroPeriodWithNegativeJitterFiresAtOnce) {
    // 0 minutes less 5 s is already past, so the callback must run without the clock moving.
    make(0, -5);
    updater_->scheduleNextUpdate();
    drain();
    EXPECT_EQ(fired_, 1);
}

TEST_F(TimedUpdaterTest, StoredDateAheadRearmsWithoutWriting) {
    make(1440, 0);
    const double ahead = now() + 600;
    store(kestros::plist::Value::date(ahead));
    // Nothing is scheduled here, so the firing below can only come from the check, which arms the
    // timer for the stored date itself, not ten minutes before it.
    EXPECT_FALSE(check());
    drain();
    EXPECT_NEAR(*stored(), ahead, 0.001);
    advance(599s);
    EXPECT_EQ(fired_, 0);
    advance(1s);
    EXPECT_EQ(fired_, 1);
}

TEST_F(TimedUpdaterTest, PastOrMistypedStoredValueIsDue) {
    make(1440, 0);
    store(kestros::plist::Value::date(now() - 1));
    EXPECT_TRUE(check());
    store(kestros::plist::Value::integer(int64_t(5)));
    EXPECT_TRUE(check());
    store(kestros::plist::Value(std::string("later")));
    EXPECT_TRUE(check());
    // 48 hours is twice the period, so a timer armed by one of the three checks would have fired
    // by now; a due result only reports.
    advance(std::chrono::hours(48));
    EXPECT_EQ(fired_, 0);
}

TEST_F(TimedUpdaterTest, SecondScheduleReusesTheDateAndCancelKeepsTheStore) {
    make(60, 100);
    updater_->scheduleNextUpdate();
    drain();
    const auto first = stored();
    // The first date lies 3600 + 100 + 600 = 4300 s ahead. A new one with this jitter would lie
    // 3900 s ahead, so an unchanged date proves the reuse.
    TimedUpdater::setJitterSourceForTests([] { return int64_t(-300); });
    updater_->scheduleNextUpdate();
    drain();
    EXPECT_EQ(stored(), first);
    updater_->cancel();
    drain();
    advance(std::chrono::minutes(30));
    EXPECT_EQ(fired_, 0);
    EXPECT_EQ(stored(), first);
    EXPECT_FALSE(check());  // a restart still finds the old date ahead
}

TEST_F(TimedUpdaterTest, WakeIsScheduledUnderTheNameOnlyWhenAsked) {
    make(1440, 0);
    updater_->scheduleNextUpdate();
    drain();
    EXPECT_FALSE(kestros::device::scheduledWake("CarrierEntitlementsController"));
    updater_->cancel();
    drain();
    updater_->setWakeDevice(true);
    updater_->scheduleNextUpdate();
    drain();
    auto wake = kestros::device::scheduledWake("CarrierEntitlementsController");
    ASSERT_TRUE(wake);
    EXPECT_NEAR(wake->absoluteTime, *stored(), 0.001);
}

}  // namespace
