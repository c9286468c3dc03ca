// The plug-in interface's power assertions and timer base.

#include <gtest/gtest.h>

#include "kestros/device/PowerAssertion.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXPIPower.h"

namespace kestros::wlx {
namespace {

class PluginPowerTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        device::resetPowerAssertionsForTests();
        DeviceTest::TearDown();
    }
    static bool awake() { return device::isPowerAssertionHeld(device::kPowerAssertionNoIdleSleep); }
};

TEST_F(PluginPowerTest, BalancedAssertionHoldsWhileTakesOutnumberReleases) {
    WLXPIBalancedPowerAssertion a("com.example.sync");
    a.release();  // without a take: ignored
    EXPECT_EQ(a.count(), 0);
    a.take();
    a.take();
    EXPECT_TRUE(awake());
    EXPECT_EQ(device::powerAssertions().size(), 1u) << "one platform assertion for any count";
    a.release();
    EXPECT_TRUE(awake());
    a.release();
    EXPECT_FALSE(awake());
    a.take();
    {
        WLXPIBalancedPowerAssertion other("com.example.other");
        other.take();
    }
    EXPECT_TRUE(awake()) << "another owner's end leaves this one held";
}

TEST_F(PluginPowerTest, TimedAssertionEndsAtItsTimeOutOrWhenReleased) {
    struct Case {
        double timeout;
        bool releaseEarly;
        bool heldAfterTimeOut;
    };
    for (auto c : {Case{5, false, false}, Case{5, true, false}, Case{0, false, true}}) {
        SCOPED_TRACE(c.timeout);
        auto a = WLXPITimedPowerAssertion::create("com.example.fetch", c.timeout);
        EXPECT_TRUE(a->isHeld());
        EXPECT_TRUE(awake());
        advance(std::chrono::seconds(4));
        EXPECT_TRUE(a->isHeld());
        if (c.releaseEarly) a->release();
        advance(std::chrono::seconds(2));
        EXPECT_EQ(a->isHeld(), c.heldAfterTimeOut);
        EXPECT_EQ(awake(), c.heldAfterTimeOut);
        a.reset();
        drain();
        EXPECT_FALSE(awake());
    }
}

TEST_F(PluginPowerTest, TimerFiresOnceOrRepeatsUntilInvalidated) {
    int onceFires = 0, everyFires = 0;
    auto once = std::make_shared<WLXPITimer>();
    once->schedule(2, false, [&](WLXPITimer&) { ++onceFires; });
    advance(std::chrono::seconds(5));
    EXPECT_EQ(onceFires, 1);
    EXPECT_FALSE(once->isValid());

    auto every = std::make_shared<WLXPITimer>();
    every->schedule(2, true, [&](WLXPITimer&) { ++everyFires; });
    advance(std::chrono::milliseconds(6500));
    EXPECT_EQ(everyFires, 3);
    every->invalidate();
    advance(std::chrono::seconds(10));
    EXPECT_EQ(everyFires, 3);
}

}  // namespace
}  // namespace kestros::wlx
