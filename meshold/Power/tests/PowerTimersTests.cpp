/*
 * Checks the timers that wake conditional connections at their timeslot boundaries, and the system
 * activities registered on their behalf or for Power Nap. Timers created through
 * updatePowerPolicyTimer() feed one aggregate; its earliest deadline and leeway become the delay
 * and grace period of a single wake activity. Changes to the aggregate reach that activity 200 ms
 * later, so tests advance the manual clock by that much before they look at it. Power Nap
 * activities are tracked apart from this, by identifier, and do not touch the aggregate.
 */
#include <gtest/gtest.h>

#include "kestros/qpc/Activity.h"
#include "PowerTestSupport.h"

namespace {

using namespace kestros;
using namespace std::chrono_literals;

class PowerTimersTest : public PowerTest {
protected:
    void SetUp() override {
        PowerTest::SetUp();
        // Short slots, so that a timer's interval can be 90 s.
        auto settings = qpc::qpc_dictionary_create();
        // With the default of 600 s, a 450 s window would be one slot. With 60 s it keeps all
        // five, each 450 / 5 = 90 s long.
        qpc::qpc_dictionary_set_int64(settings, "min_timeslot_interval", 60 * kSecond);
        setSettings(settings);
    }
    // A timer whose first fire is `first` from now and that then fires every duration / 5.
    NETPowerManager::TimerPtr timerAt(int64_t first, int64_t duration, std::function<void()> handler = {}) {
        // A null timer asks for a new one. The fifth of the duration holds from 300 s upwards;
        // shorter windows would get fewer slots because of the 60 s minimum.
        return manager()->updatePowerPolicyTimer(nullptr, wallIn(first), uint64_t(duration), std::move(handler));
    }
};

TEST_F(PowerTimersTest, WakeActivityFollowsTheEarliestTimer) {
    auto m = manager();
    auto early = timerAt(90 * kSecond, 450 * kSecond);
    auto late = timerAt(600 * kSecond, 3000 * kSecond);
    ASSERT_NE(early, nullptr);
    ASSERT_NE(late, nullptr);
    // Lets the delayed reevaluation run. A delay taken at this point, with 89.8 s left, still
    // rounds up to 90.
    advance(200ms);
    EXPECT_EQ(m->ccQPCActivityDelay(), 90);
    // Half of the early timer's 90 s interval; the late one has 600 s slots and so gives 300
    // below.
    EXPECT_EQ(m->ccQPCActivityGracePeriod(), 45);
    EXPECT_TRUE(logs().contains("Conditional connection QPC activity (registered) delay: 90s, grace period: 45s"));

    // Cancelling returns null, so assigning the result drops the caller's reference in the same
    // step.
    early = m->cancelPowerPolicyTimer(early);
    EXPECT_EQ(early, nullptr);
    advance(200ms);
    EXPECT_EQ(m->ccQPCActivityDelay(), 600);
    EXPECT_EQ(m->ccQPCActivityGracePeriod(), 300);

    late = m->cancelPowerPolicyTimer(late);
    advance(200ms);
    // With no timer left the activity is unregistered, which shows as zero delay and zero grace.
    EXPECT_EQ(m->ccQPCActivityDelay(), 0);
    EXPECT_TRUE(logs().contains("Conditional connection QPC activity (not registered) delay: 0s, grace period: 0s"));
    EXPECT_TRUE(logs().contains("conditional connection timer cancelled"));
}

TEST_F(PowerTimersTest, WakeActivityRunsAtTheEarliestDeadline) {
    auto m = manager();
    int fired = 0;
    auto timer = timerAt(90 * kSecond, 450 * kSecond, [&] { ++fired; });
    // The activity has to be registered before the deadline, or there would be nothing to run at
    // 90 s.
    advance(200ms);
    advance(90s);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(m->ccQPCActivityLastRunDate().has_value());
    EXPECT_TRUE(logs().contains("Running first conditional connection QPC activity"));
    EXPECT_TRUE(logs().contains("conditional connection timer fired"));
    // The clock now stands at 180.2 s, just past the second boundary. The timer repeats without
    // being armed again.
    advance(90s);
    EXPECT_EQ(fired, 2);
    m->cancelPowerPolicyTimer(timer);
}

TEST_F(PowerTimersTest, DelayAndGraceAreRoundedUpToWholeSeconds) {
    auto m = manager();
    struct Case {
        std::chrono::nanoseconds delay, leeway;
        int64_t seconds, grace;
    };
    // 1 ns becomes 1 s, exactly 2 s stays 2, and 2001 ms becomes 3. Rounding down would wake the
    // device before the timer is due. A zero leeway stays zero.
    const Case cases[] = {{1ns, 2s, 1, 2}, {2s, 1ns, 2, 1}, {2001ms, 0ns, 3, 0}};
    for (const auto& c : cases) {
        auto t = dispatch::TimerSource::create(dispatch::Queue::main(), m->wakeTimerAggregate());
        t->setTimer(c.delay, 0s, c.leeway);
        // Called directly, which spares the 200 ms wait of the coalesced path.
        m->setWakeTimerDelayAndGracePeriod();
        EXPECT_EQ(m->ccQPCActivityDelay(), c.seconds);
        EXPECT_EQ(m->ccQPCActivityGracePeriod(), c.grace);
        // The aggregate reports its earliest timer, so the 1 ns timer of the first row would
        // otherwise still decide the delay in the second.
        t->cancel();
    }
}

TEST_F(PowerTimersTest, ReevaluationsWithin200msCoalesce) {
    auto m = manager();
    for (int i = 0; i < 10; ++i) m->reevaluateWakeTimerAggregate();
    // The clock stands still during the loop, so all ten requests fall into one 200 ms span. They
    // are counted one by one and cleared together.
    EXPECT_EQ(NETPowerManager::pendingScheduleEventsForTests(), 10);
    EXPECT_TRUE(logs().contains("pending schedule events: 1"));
    EXPECT_TRUE(logs().contains("pending schedule events: 10"));
    advance(199ms);
    EXPECT_EQ(NETPowerManager::pendingScheduleEventsForTests(), 10);
    advance(1ms);
    EXPECT_EQ(NETPowerManager::pendingScheduleEventsForTests(), 0);
}

TEST_F(PowerTimersTest, UpdateAfterTheWindowCancelsTheTimer) {
    auto m = manager();
    auto timer = timerAt(10 * kSecond, 450 * kSecond);
    ASSERT_NE(timer, nullptr);
    // 100 s into a 450 s window there are slots left, so the same timer object is moved and
    // returned.
    auto same = m->updatePowerPolicyTimer(timer, wallIn(-100 * kSecond), uint64_t(450 * kSecond), nullptr);
    EXPECT_EQ(same, timer);
    // 500 s is 50 s past the end: the update cancels the timer and returns null. The test's own
    // reference keeps the object alive for the check on isCancelled().
    auto gone = m->updatePowerPolicyTimer(timer, wallIn(-500 * kSecond), uint64_t(450 * kSecond), nullptr);
    EXPECT_EQ(gone, nullptr);
    EXPECT_TRUE(timer->isCancelled());
}

TEST_F(PowerTimersTest, InTheLastSlotTheTimerFiresOnceAtTheEnd) {
    auto m = manager();
    int fired = 0;
    // 2800 s into a 3000 s window: every slot has begun, the end is 200 s ahead.
    auto timer = m->updatePowerPolicyTimer(nullptr, wallIn(-2800 * kSecond), uint64_t(3000 * kSecond),
                                           [&] { ++fired; });
    ASSERT_NE(timer, nullptr);
    advance(199s);
    EXPECT_EQ(fired, 0);
    advance(1s);
    EXPECT_EQ(fired, 1);
    // The interval after the last boundary is endless, so even a further 3000 s bring no second
    // fire.
    advance(3000s);
    EXPECT_EQ(fired, 1);
    m->cancelPowerPolicyTimer(timer);
}

// A handler that re-arms its timer with the same start and duration, as a conditional connection
// does, moves it on to the next slot each time, then to the end, then off.
TEST_F(PowerTimersTest, ReArmingFromTheFireMovesOnToTheNextSlot) {
    auto m = manager();
    const uint64_t start = wallIn(10 * kSecond);
    const uint64_t duration = uint64_t(450 * kSecond);  // five slots of 90 s
    const int64_t origin = time::monotonicNanoseconds();
    std::vector<int64_t> fires;
    // Declared ahead of the call because the handler captures it by reference and replaces it from
    // inside its own fire.
    NETPowerManager::TimerPtr timer;
    timer = m->updatePowerPolicyTimer(nullptr, start, duration, [&] {
        fires.push_back((time::monotonicNanoseconds() - origin) / kSecond);
        // Passing a null handler keeps the one that is running now, so the chain goes on.
        timer = m->updatePowerPolicyTimer(timer, start, duration, nullptr);
    });
    ASSERT_NE(timer, nullptr);
    advance(1000s);
    // Five slot starts, from 10 s in steps of 90 s, then the end at 10 + 450 = 460 s. The update
    // made in that last fire finds the window over and returns null, so no cancel is needed here.
    EXPECT_EQ(fires, (std::vector<int64_t>{10, 100, 190, 280, 370, 460}));
    EXPECT_EQ(timer, nullptr) << "no slot left after the end";
}

TEST_F(PowerTimersTest, UpdateWithoutAHandlerKeepsThePreviousOne) {
    auto m = manager();
    std::vector<std::string> ran;
    auto timer = timerAt(10 * kSecond, 450 * kSecond, [&] { ran.push_back("first"); });
    // Replaced before the first fire, so the first handler does not run at all.
    timer = m->updatePowerPolicyTimer(timer, wallIn(10 * kSecond), uint64_t(450 * kSecond),
                                      [&] { ran.push_back("second"); });
    advance(10s);
    EXPECT_EQ(ran, std::vector<std::string>{"second"});
    // The start is taken from the clock again, which puts the next fire 10 s from here, with the
    // second handler still in place.
    timer = m->updatePowerPolicyTimer(timer, wallIn(10 * kSecond), uint64_t(450 * kSecond), nullptr);
    advance(10s);
    EXPECT_EQ(ran, (std::vector<std::string>{"second", "second"}));
    m->cancelPowerPolicyTimer(timer);
}

TEST_F(PowerTimersTest, ActivityHandlersIgnoreStatesOtherThanRun) {
    auto m = manager();
    auto timer = timerAt(90 * kSecond, 450 * kSecond);
    ASSERT_TRUE(m->schedulePowerNapActivity("com.quillon.meshold.powernap.relaunch", wallIn(60 * kSecond),
                                            uint64_t(600 * kSecond)));
    advance(200ms);
    // Checking in calls the handlers with state 0, which is not a run. Taking it for one would
    // record a run date and defer the nap activity.
    ASSERT_TRUE(qpc::testing::checkIn(kNETConditionalConnectionActivityName));
    ASSERT_TRUE(qpc::testing::checkIn("com.quillon.meshold.powernap.relaunch"));
    drain();
    EXPECT_TRUE(logs().contains("NETPowerManager::conditionalConnectionActivity Ignoring unknown qpc activity state 0"));
    EXPECT_TRUE(logs().contains("NETPowerManager::powerNapActivity Ignoring unknown QPC activity state 0"));
    // Nothing was taken for a run: no run date, no deferral.
    EXPECT_FALSE(m->ccQPCActivityLastRunDate().has_value());
    EXPECT_FALSE(logs().contains("Deferring activity com.quillon.meshold.powernap.relaunch"));
    m->cancelPowerPolicyTimer(timer);
}

// The delay is the time to the start in whole seconds, cut down and not rounded up: 0.5 s gives 0.
// The expected grace periods fit the duration less 600 s, but at least 300 s: 1800 gives 1200, 900
// gives 300 and 600 gives 300.
TEST_F(PowerTimersTest, PowerNapActivitiesTakeDelayAndGraceFromTheirWindow) {
    auto m = manager();
    struct Case {
        const char* id;
        int64_t startFromNow, duration;
        const char* log;
    };
    const Case cases[] = {
        {"com.quillon.meshold.powernap.long", 0, 1800 * kSecond, "delay: 0s, grace period: 1200s"},
        {"com.quillon.meshold.powernap.short", 120 * kSecond, 600 * kSecond, "delay: 120s, grace period: 300s"},
        {"com.quillon.meshold.powernap.soon", 500'000'000, 900 * kSecond, "delay: 0s, grace period: 300s"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(m->schedulePowerNapActivity(c.id, wallIn(c.startFromNow), uint64_t(c.duration)));
        EXPECT_TRUE(logs().contains(std::string("Scheduled activity: ") + c.id + ", " + c.log)) << c.id;
    }
    EXPECT_EQ(m->outstandingPowerNapQPCActivityIDs().size(), 3u);
}

TEST_F(PowerTimersTest, SecondScheduleIsRefusedAndCancelAlwaysUnregisters) {
    auto m = manager();
    const char* id = "com.quillon.meshold.powernap.sync";
    EXPECT_TRUE(m->schedulePowerNapActivity(id, wallIn(0), uint64_t(600 * kSecond)));
    // The identifier is the key: a second request is refused and leaves the first registration as
    // it was.
    EXPECT_FALSE(m->schedulePowerNapActivity(id, wallIn(0), uint64_t(600 * kSecond)));
    EXPECT_TRUE(logs().contains("Power Nap QPC Activity com.quillon.meshold.powernap.sync is already scheduled"));
    EXPECT_EQ(m->outstandingPowerNapQPCActivityIDs(), std::vector<std::string>{id});
    // Cancelling an unknown identifier is harmless to the others; the log reports that it was not
    // scheduled and that one activity is still outstanding.
    m->cancelPowerNapActivity("com.quillon.meshold.powernap.never");
    EXPECT_TRUE(logs().contains("Canceled activity: com.quillon.meshold.powernap.never, was scheduled: false, "
                                "total outstanding PowerNap activity: 1"));
    m->cancelPowerNapActivity(id);
    EXPECT_TRUE(m->outstandingPowerNapQPCActivityIDs().empty());
    EXPECT_TRUE(m->schedulePowerNapActivity(id, wallIn(0), uint64_t(600 * kSecond)));
}

TEST_F(PowerTimersTest, FailedNapSetUpLeavesTheIdFreeToScheduleAgain) {
    auto m = manager();
    const char* id = "com.quillon.meshold.powernap.retry";
    // Makes just the next set-up fail. If that failure left the identifier in the outstanding
    // list, the second attempt would be refused as already scheduled.
    NETPowerManager::failNextActivityCriteriaForTests();
    EXPECT_FALSE(m->schedulePowerNapActivity(id, wallIn(0), uint64_t(600 * kSecond)));
    EXPECT_TRUE(logs().contains("qpc_dictionary_create failed"));
    EXPECT_TRUE(m->outstandingPowerNapQPCActivityIDs().empty());
    EXPECT_TRUE(m->schedulePowerNapActivity(id, wallIn(0), uint64_t(600 * kSecond)));
}

TEST_F(PowerTimersTest, RunningPowerNapWaitsForTheNextInterfaceChange) {
    auto m = manager();
    // With no nap activity outstanding, the trigger leaves the scheduler's threshold unset.
    m->triggerPowerNapActivities();
    EXPECT_EQ(qpc::testing::schedulerNetworkThreshold(), std::nullopt);

    ASSERT_TRUE(m->schedulePowerNapActivity("com.quillon.meshold.powernap.mail", wallIn(5 * kSecond),
                                            uint64_t(600 * kSecond)));
    // At its start time the activity runs, finds the device not in dark wake and defers itself
    // until the network changes.
    advance(5s);
    EXPECT_TRUE(logs().contains("Deferring activity com.quillon.meshold.powernap.mail until network change, device "
                                "is not in dark wake"));
    EXPECT_EQ(logs().count("Deferring activity com.quillon.meshold.powernap.mail"), 1u);
    // Setting the threshold to 0 releases the deferred activity; drain() then lets its handler
    // run.
    m->triggerPowerNapActivities();
    drain();
    EXPECT_EQ(qpc::testing::schedulerNetworkThreshold(), 0);
    // Released, it ran again, and waits for the next change once more.
    EXPECT_EQ(logs().count("Deferring activity com.quillon.meshold.powernap.mail"), 2u);
    EXPECT_TRUE(logs().contains("Triggering Power Nap QPC Activities with qpc_activity_set_network_threshold(0)"));
}

}  // namespace
