/*
 * Tests how registered activities are scheduled, with time moved by advance() and queued work
 * finished by drain(). Handlers record the states they are called with or count their runs, and
 * each test then compares that record at chosen moments, often one second before and exactly at a
 * deadline. The cases go from a plain delay through deferral, check-in and network waits to
 * criteria taken from a job's launch description.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kestros/launch/CheckIn.h"
#include "kestros/root/Root.h"
#include "kestros/qpc/Activity.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::qpc {
namespace {

class ActivityTest : public kestros::testing::DeviceTest {};

// A grace period of 0 leaves its key out altogether, so those activities are registered with a
// delay alone.
qpc_object_t criteria(int64_t delay, int64_t grace = 0) {
    auto c = qpc_dictionary_create();
    qpc_dictionary_set_int64(c, QPC_ACTIVITY_DELAY, delay);
    if (grace) qpc_dictionary_set_int64(c, QPC_ACTIVITY_GRACE_PERIOD, grace);
    return c;
}

TEST_F(ActivityTest, RunsOnceTheDelayHasPassed) {
    std::vector<qpc_activity_state_t> seen;
    qpc_activity_register("com.kestros.test.fetch", criteria(60), [&](qpc_activity_t a) {
        seen.push_back(qpc_activity_get_state(a));
    });
    advance(std::chrono::seconds(59));
    EXPECT_TRUE(seen.empty());
    // 59 + 1 reaches the 60 second delay exactly, so the run is due at the deadline and not after
    // it.
    advance(std::chrono::seconds(1));
    EXPECT_EQ(seen, (std::vector<qpc_activity_state_t>{QPC_ACTIVITY_STATE_RUN}));
    // Ten more delays' worth of time shows that the activity does not repeat.
    advance(std::chrono::seconds(600));
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(ActivityTest, DeferredActivityRunsAgainAfterItsGracePeriod) {
    int runs = 0;
    qpc_activity_register("com.kestros.test.defer", criteria(10, 30), [&](qpc_activity_t a) {
        // Only the first run defers; a handler that deferred each time would be run again after
        // each grace period.
        if (++runs == 1) {
            EXPECT_TRUE(qpc_activity_set_state(a, QPC_ACTIVITY_STATE_DEFER));
        }
    });
    advance(std::chrono::seconds(10));
    EXPECT_EQ(runs, 1);
    // The grace period counts from the deferral at second 10: at 39 nothing has run again, and at
    // 40 the second run comes.
    advance(std::chrono::seconds(29));
    EXPECT_EQ(runs, 1);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(runs, 2);
}

TEST_F(ActivityTest, CheckInTellsTheHandlerAndLeavesTheDelayRunning) {
    std::vector<qpc_activity_state_t> seen;
    qpc_activity_register("com.kestros.test.relaunch", criteria(60), [&](qpc_activity_t a) {
        seen.push_back(qpc_activity_get_state(a));
    });
    EXPECT_TRUE(testing::checkIn("com.kestros.test.relaunch"));
    // A name without a registration is reported as false, and no handler hears of it.
    EXPECT_FALSE(testing::checkIn("com.kestros.test.never-registered"));
    drain();
    EXPECT_EQ(seen, (std::vector<qpc_activity_state_t>{QPC_ACTIVITY_STATE_CHECK_IN}));
    // No time has been advanced since registration, so these 60 seconds are the full delay: the
    // check-in has neither used it up nor replaced the later run.
    advance(std::chrono::seconds(60));
    EXPECT_EQ(seen, (std::vector<qpc_activity_state_t>{QPC_ACTIVITY_STATE_CHECK_IN, QPC_ACTIVITY_STATE_RUN}));
}

TEST_F(ActivityTest, UnregisteredActivityNeverRuns) {
    int runs = 0;
    qpc_activity_register("com.kestros.test.gone", criteria(5), [&](qpc_activity_t) { ++runs; });
    qpc_activity_unregister("com.kestros.test.gone");
    // Twice the delay, so a registration that was still alive would have run by now.
    advance(std::chrono::seconds(10));
    EXPECT_EQ(runs, 0);
}

TEST_F(ActivityTest, AFailedSetStateLeavesTheStateAndOnlyTheNextCallToThatStateFails) {
    std::vector<bool> results;
    qpc_activity_t ran;
    qpc_activity_register("com.kestros.test.fail", criteria(5), [&](qpc_activity_t a) {
        // Calls for other states are ignored, so results holds just the four entries of the one
        // run.
        if (qpc_activity_get_state(a) != QPC_ACTIVITY_STATE_RUN) return;
        ran = a;
        // The failure is armed for DONE alone. CONTINUE therefore succeeds without using it up,
        // the first DONE fails and leaves the state at CONTINUE, and the second DONE succeeds:
        // true, false, true, true.
        testing::failNextSetState(QPC_ACTIVITY_STATE_DONE);
        results.push_back(qpc_activity_set_state(a, QPC_ACTIVITY_STATE_CONTINUE));
        results.push_back(qpc_activity_set_state(a, QPC_ACTIVITY_STATE_DONE));
        results.push_back(qpc_activity_get_state(a) == QPC_ACTIVITY_STATE_CONTINUE);
        results.push_back(qpc_activity_set_state(a, QPC_ACTIVITY_STATE_DONE));
    });
    advance(std::chrono::seconds(5));
    // Stops here if the handler never ran, since ran would then be empty and the state query below
    // would have no activity to ask.
    ASSERT_TRUE(ran);
    EXPECT_EQ(results, (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(qpc_activity_get_state(ran), QPC_ACTIVITY_STATE_DONE);
}

TEST_F(ActivityTest, NetworkDeferralWaitsForANetworkChange) {
    int runs = 0;
    qpc_activity_t held;
    qpc_activity_register("com.kestros.test.net", criteria(1), [&](qpc_activity_t a) {
        if (++runs == 1) {
            held = a;
            qpc_activity_defer_until_network_change(a);
        }
    });
    // Far longer than the one second delay, to show that time alone does not end a network
    // deferral.
    advance(std::chrono::seconds(100));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(qpc_activity_get_state(held), QPC_ACTIVITY_STATE_WAIT);
    qpc::testing::simulateNetworkChange();
    // No time is advanced here, so the second run is caused by the network change alone.
    drain();
    EXPECT_EQ(runs, 2);
}

TEST_F(ActivityTest, ProcessWideThresholdOfZeroReleasesNetworkDeferrals) {
    int runs = 0;
    qpc_activity_register("com.kestros.test.nap", criteria(1), [&](qpc_activity_t a) {
        if (++runs == 1) qpc_activity_defer_until_network_change(a);
    });
    advance(std::chrono::seconds(5));
    EXPECT_EQ(qpc::testing::schedulerNetworkThreshold(), std::nullopt);
    // Setting a threshold is not enough to release the deferral: 4096 leaves the run count at 1,
    // and only 0 brings the second run.
    qpc_activity_set_network_threshold(int64_t{4096});
    drain();
    EXPECT_EQ(runs, 1);
    qpc_activity_set_network_threshold(int64_t{0});
    drain();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(qpc::testing::schedulerNetworkThreshold(), 0);
}

TEST_F(ActivityTest, TransactionsCountThroughTheLauncher) {
    // Compared with a starting count, so the test does not depend on that being zero.
    size_t before = launch::transactionCount();
    qpc_transaction_begin();
    EXPECT_EQ(launch::transactionCount(), before + 1);
    qpc_transaction_end();
    EXPECT_EQ(launch::transactionCount(), before);
}

TEST_F(ActivityTest, ACheckInRegistrationWaitsUnderTheCriteriaOfTheJobsLaunchDescription) {
    // The description holds criteria for one of the two activities registered below, filed under
    // the activity's name. Its Label has to match KESTROS_JOB_LABEL, which ties this process to
    // the job.
    const auto dir = root::path("/System/Library/LaunchDaemons");
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "com.kestros.test.job.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>Label</key><string>com.kestros.test.job</string>
<key>Program</key><string>/usr/libexec/job</string>
<key>LaunchEvents</key><dict><key>com.quillon.qpc.activity</key><dict>
  <key>com.kestros.test.described</key><dict>
    <key>Delay</key><integer>3600</integer><key>Interval</key><integer>3600</integer>
    <key>Repeating</key><true/>
  </dict>
</dict></dict>
</dict></plist>)";
    ::setenv("KESTROS_JOB_LABEL", "com.kestros.test.job", 1);
    std::vector<qpc_activity_state_t> described, undescribed;
    qpc_activity_register("com.kestros.test.described", qpc_activity_check_in_criteria(),
                          [&](qpc_activity_t a) { described.push_back(qpc_activity_get_state(a)); });
    // This name has no entry in the description, so it gets its check-in but no run in the 7200
    // seconds that follow.
    qpc_activity_register("com.kestros.test.undescribed", qpc_activity_check_in_criteria(),
                          [&](qpc_activity_t a) { undescribed.push_back(qpc_activity_get_state(a)); });
    drain();
    EXPECT_EQ(described, (std::vector<qpc_activity_state_t>{QPC_ACTIVITY_STATE_CHECK_IN}));
    advance(std::chrono::seconds(3599));
    EXPECT_EQ(described.size(), 1u);
    // The first run falls at 3599 + 1 = 3600 seconds, the Delay; the repeat follows one Interval
    // later, at 7200.
    advance(std::chrono::seconds(1));
    advance(std::chrono::seconds(3600));
    EXPECT_EQ(described, (std::vector<qpc_activity_state_t>{QPC_ACTIVITY_STATE_CHECK_IN, QPC_ACTIVITY_STATE_RUN,
                                                           QPC_ACTIVITY_STATE_RUN}));
    EXPECT_EQ(undescribed, (std::vector<qpc_activity_state_t>{QPC_ACTIVITY_STATE_CHECK_IN}));
    ::unsetenv("KESTROS_JOB_LABEL");
}

}  // namespace
}  // namespace kestros::qpc
