// The simulated health service's workout state: what the store answers after each start and end,
// that every change is posted, and what it makes of a state somebody else wrote.
#include <gtest/gtest.h>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/health/HealthStore.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::health {
namespace {

class HealthStoreTest : public testing::DeviceTest {};

TEST_F(HealthStoreTest, AWorkoutIsActiveFromItsStartToItsEndAndEachChangeIsPosted) {
    int posts = 0;
    int token = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_dispatch(kActiveWorkoutServersDidUpdateNotification, &token, dispatch::Queue::main(),
                                               [&](int) { ++posts; }),
              notify::NOTIFY_STATUS_OK);
    EXPECT_FALSE(HealthStore().hasActiveWorkout()) << "none until one starts";
    EXPECT_EQ(currentWorkoutActive(), std::optional<bool>(false));

    ASSERT_TRUE(setWorkoutActive(true));
    drain();
    EXPECT_TRUE(HealthStore().hasActiveWorkout()) << "a new store sees what the service holds";
    EXPECT_EQ(posts, 1);
    ASSERT_TRUE(setWorkoutActive(false));
    drain();
    EXPECT_FALSE(HealthStore().hasActiveWorkout());
    EXPECT_EQ(posts, 2);
    notify::notify_cancel(token);
}

TEST_F(HealthStoreTest, AStateWrittenByAnotherProgramIsReadByItsActiveBitOnly) {
    struct Case {
        uint64_t state;
        bool active;
    };
    // 0: never set; bit 0 says a report was made, bit 1 what it was; the rest count reports.
    const Case cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {~uint64_t(0), true}, {~uint64_t(0) - 2, false}};
    int token = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_check(kActiveWorkoutServersDidUpdateNotification, &token), notify::NOTIFY_STATUS_OK);
    for (const auto& c : cases) {
        ASSERT_EQ(notify::notify_set_state(token, c.state), notify::NOTIFY_STATUS_OK);
        EXPECT_EQ(HealthStore().hasActiveWorkout(), c.active) << c.state;
    }
    notify::notify_cancel(token);
}

TEST_F(HealthStoreTest, HealthDataIsAvailableUnlessATestTakesItAway) {
    EXPECT_TRUE(HealthStore::isHealthDataAvailable());
    setHealthDataAvailableForTests(false);
    EXPECT_FALSE(HealthStore::isHealthDataAvailable());
    kestros::resetSingletonsForTests();
    EXPECT_TRUE(HealthStore::isHealthDataAvailable());
}

}  // namespace
}  // namespace kestros::health
