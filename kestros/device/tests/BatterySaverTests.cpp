#include <gtest/gtest.h>

#include "kestros/device/BatterySaver.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class BatterySaverTest : public kestros::testing::DeviceTest {};

TEST_F(BatterySaverTest, ReadsWhatWasSwitchedAndPostsEachChange) {
    int posts = 0;
    int token = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_dispatch(kBatterySaverModeNotification, &token, dispatch::Queue::main(),
                                               [&](int) { ++posts; }),
              notify::NOTIFY_STATUS_OK);
    EXPECT_FALSE(isBatterySaverModeEnabled());
    ASSERT_TRUE(setBatterySaverModeEnabled(true).ok());
    drain();
    EXPECT_TRUE(isBatterySaverModeEnabled());
    uint64_t state = 0;
    EXPECT_EQ(notify::notify_get_state(token, &state), notify::NOTIFY_STATUS_OK);
    EXPECT_EQ(state, 1u);
    ASSERT_TRUE(setBatterySaverModeEnabled(false).ok());
    drain();
    EXPECT_FALSE(isBatterySaverModeEnabled());
    EXPECT_EQ(posts, 2);
    notify::notify_cancel(token);
}

}  // namespace
}  // namespace kestros::device
