#include <gtest/gtest.h>

#include "kestros/device/PowerConditions.h"
#include "kestros/device/PowerSource.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class PowerConditionsTest : public kestros::testing::DeviceTest {};

TEST_F(PowerConditionsTest, SettersStoreTheStateAndPostTheName) {
    struct Case {
        const char* name;
        Status (*set)(uint64_t);
        uint64_t value;
    };
    const Case cases[] = {
        {kOSThermalNotificationPressureLevelName, setThermalPressureLevel, 3},
        {kBatterySaverModeDiscretionaryNotification, setBatterySaverDiscretionaryState, 2},
    };
    for (const auto& c : cases) {
        int posts = 0;
        int token = notify::NOTIFY_TOKEN_INVALID;
        ASSERT_EQ(notify::notify_register_dispatch(c.name, &token, dispatch::Queue::main(), [&](int) { ++posts; }),
                  notify::NOTIFY_STATUS_OK);
        ASSERT_TRUE(c.set(c.value).ok()) << c.name;
        drain();
        uint64_t state = 0;
        EXPECT_EQ(notify::notify_get_state(token, &state), notify::NOTIFY_STATUS_OK);
        EXPECT_EQ(state, c.value) << c.name;
        EXPECT_EQ(posts, 1) << c.name;
        notify::notify_cancel(token);
    }
}

TEST_F(PowerConditionsTest, UnlimitedPowerFollowsTheChargerAndIsPosted) {
    int posts = 0;
    int token = notify::NOTIFY_TOKEN_INVALID;
    notify::notify_register_dispatch(kIOPSNotifyPowerSource, &token, dispatch::Queue::main(), [&](int) { ++posts; });
    EXPECT_FALSE(IOPSDrawingUnlimitedPower());
    ASSERT_TRUE(setExternalPowerConnected(true).ok());
    drain();
    EXPECT_TRUE(IOPSDrawingUnlimitedPower());
    ASSERT_TRUE(setExternalPowerConnected(false).ok());
    drain();
    EXPECT_FALSE(IOPSDrawingUnlimitedPower());
    EXPECT_EQ(posts, 2);
    notify::notify_cancel(token);
}

}  // namespace
}  // namespace kestros::device
