// The simulated wrist proximity sensor: what a reader sees after each report, and that every
// report reaches an observer, the same reading twice included.
#include <gtest/gtest.h>

#include <vector>

#include "kestros/device/WristProximity.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class WristProximityTest : public testing::DeviceTest {};

TEST_F(WristProximityTest, ANewDeviceIsWornUntilAReadingIsReported) {
    EXPECT_EQ(currentWristContact(), std::optional<bool>(true));
    ASSERT_TRUE(setWristContact(false));
    EXPECT_EQ(currentWristContact(), std::optional<bool>(false));
    ASSERT_TRUE(setWristContact(true));
    EXPECT_EQ(currentWristContact(), std::optional<bool>(true));
    ASSERT_TRUE(setWristContact(false));
    EXPECT_EQ(currentWristContact(), std::optional<bool>(false));
}

TEST_F(WristProximityTest, ObserversHearEveryReportInOrder) {
    std::vector<bool> seen;
    auto observation = observeWristProximity(dispatch::Queue::main(), [&](bool contact) { seen.push_back(contact); });
    ASSERT_NE(observation, nullptr);
    setWristContact(true);
    drain();
    setWristContact(true);
    drain();
    setWristContact(false);
    drain();
    EXPECT_EQ(seen, (std::vector<bool>{true, true, false}));
    observation.reset();
    setWristContact(true);
    drain();
    EXPECT_EQ(seen.size(), 3u) << "a dropped observation hears nothing more";
}

TEST_F(WristProximityTest, AnAbsentServiceHasNoEventAndDeliversNothing) {
    setWristContact(true);
    std::vector<bool> seen;
    auto observation = observeWristProximity(dispatch::Queue::main(), [&](bool contact) { seen.push_back(contact); });
    setWristProximityServiceAvailableForTests(false);
    EXPECT_FALSE(currentWristContact().has_value());
    setWristContact(false);
    drain();
    EXPECT_TRUE(seen.empty());
}

TEST_F(WristProximityTest, ReadsTheBrokerStateAnotherProgramLeft) {
    struct Case {
        uint64_t state;
        bool hasEvent;
        bool contact;
    };
    for (const Case& c : {Case{0, false, false}, Case{1, true, false}, Case{3, true, true}, Case{2, false, false},
                          Case{(7ull << 2) | 3, true, true}, Case{UINT64_MAX, true, true}}) {
        SCOPED_TRACE(c.state);
        int token = notify::NOTIFY_TOKEN_INVALID;
        ASSERT_EQ(notify::notify_register_check(kWristProximityNotification, &token), notify::NOTIFY_STATUS_OK);
        notify::notify_set_state(token, c.state);
        notify::notify_cancel(token);
        auto r = WristProximityReading::fromState(c.state);
        EXPECT_EQ(r.hasEvent, c.hasEvent);
        EXPECT_EQ(currentWristContact(), std::optional<bool>(c.hasEvent ? c.contact : true));
    }
    // A report after the highest serial still changes the state.
    ASSERT_TRUE(setWristContact(false));
    EXPECT_EQ(currentWristContact(), std::optional<bool>(false));
}

}  // namespace
}  // namespace kestros::device
