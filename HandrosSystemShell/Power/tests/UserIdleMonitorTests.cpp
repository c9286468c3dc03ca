// The user idle monitor's staged actions over the platform's one user-event timer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLUserIdleMonitor.h"
#include "kestros/device/UserEventTimer.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using namespace std::chrono_literals;

constexpr double kPi = 3.141592653589793;

class UserIdleMonitorTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        monitor_ = HDRSHLUserIdleMonitor::sharedInstance();
    }
    void TearDown() override {
        monitor_.reset();
        DeviceTest::TearDown();
    }
    // An action whose callbacks write "<name> idle" and "<name> unidle".
    void registerAction(const std::string& name) {
        monitor_->registerIdlingAction(
            name, [this, name] { seen_.push_back(name + " idle"); }, [this, name] { seen_.push_back(name + " unidle"); });
    }
    std::shared_ptr<HDRSHLUserIdleMonitor> monitor_;
    std::vector<std::string> seen_;
};

TEST_F(UserIdleMonitorTest, TheLargestReasonCountsAndRemovingItMovesTheDeadlineWithoutRestarting) {
    registerAction("off");
    monitor_->setIdleSeconds(kPi, "minimum", "off");
    EXPECT_EQ(monitor_->timerMode(), device::kHIDUserEventTimerIdle);
    monitor_->setIdleSeconds(15, "interaction", "off");
    EXPECT_EQ(monitor_->timerMode(), device::kHIDUserEventTimerIdleKeepingCount) << "a deadline moves without a restart";
    EXPECT_FLOAT_EQ(device::HIDUserEventTimerSeconds(), 15.0f);
    advance(14s);
    device::HIDNoteUserEvent();  // the count starts again
    advance(14s);
    EXPECT_TRUE(seen_.empty());
    advance(1s);
    EXPECT_EQ(seen_, (std::vector<std::string>{"off idle"}));

    device::HIDNoteUserEvent();
    EXPECT_EQ(seen_.back(), "off unidle");
    advance(5s);
    monitor_->setIdleSeconds(0, "interaction", "off");
    EXPECT_EQ(monitor_->timerMode(), device::kHIDUserEventTimerIdleKeepingCount) << "the count already run is kept";
    drain();
    EXPECT_EQ(seen_.back(), "off idle") << "5 s had passed: past pi, so the action idles at once";
}

TEST_F(UserIdleMonitorTest, StagedActionsArmTheRemainingTimeAndTheNextInputUnidlesTheFirst) {
    registerAction("detector");
    registerAction("off");
    monitor_->setIdleSeconds(0.005, "detector", "detector");
    monitor_->setIdleSeconds(15, "interaction", "off");
    EXPECT_EQ(monitor_->activeTimer(), monitor_->timerForAction("detector"));
    EXPECT_FLOAT_EQ(device::HIDUserEventTimerSeconds(), 0.005f);
    advance(5ms);
    EXPECT_EQ(seen_, (std::vector<std::string>{"detector idle"}));
    EXPECT_EQ(monitor_->timerMode(), device::kHIDUserEventTimerPresence);
    EXPECT_NEAR(device::HIDUserEventTimerSeconds(), 14.995, 1e-4);
    device::HIDNoteUserEvent();
    EXPECT_EQ(seen_.back(), "detector unidle");
    EXPECT_EQ(monitor_->timerMode(), device::kHIDUserEventTimerIdle);
    EXPECT_FLOAT_EQ(device::HIDUserEventTimerSeconds(), 0.005f);

    // Without input both idle in turn; the timer then waits in presence mode for ever.
    advance(15s);
    EXPECT_EQ(seen_, (std::vector<std::string>{"detector idle", "detector unidle", "detector idle", "off idle"}));
    EXPECT_EQ(monitor_->timerMode(), device::kHIDUserEventTimerPresence);
    EXPECT_FLOAT_EQ(device::HIDUserEventTimerSeconds(), float(HDRSHLUserIdleMonitor::kNeverSeconds));
    // A change that leaves nothing to arm keeps presence mode.
    monitor_->setIdleSeconds(0, "other", "off");
    EXPECT_EQ(monitor_->timerMode(), device::kHIDUserEventTimerPresence);
    EXPECT_FLOAT_EQ(device::HIDUserEventTimerSeconds(), float(HDRSHLUserIdleMonitor::kNeverSeconds));
    // The next input unidles both, the smaller first.
    seen_.clear();
    device::HIDNoteUserEvent();
    EXPECT_EQ(seen_, (std::vector<std::string>{"detector unidle", "off unidle"}));
}

TEST_F(UserIdleMonitorTest, DisablingOnlyTheArmedActionReArmsTheTimer) {
    registerAction("a");
    registerAction("b");
    monitor_->setIdleSeconds(2, "r", "a");
    monitor_->setIdleSeconds(10, "r", "b");
    advance(1s);
    const auto resets = device::HIDUserEventTimerResets();
    monitor_->enableIdlingForAction("b", false, false);
    EXPECT_EQ(device::HIDUserEventTimerResets(), resets) << "b is not the armed action";
    monitor_->enableIdlingForAction("a", false, false);
    EXPECT_EQ(monitor_->timerMode(), device::kHIDUserEventTimerOff) << "nothing enabled is left";
    monitor_->enableIdlingForAction("b", true, false);
    EXPECT_EQ(monitor_->activeTimer(), monitor_->timerForAction("b"));
    advance(9s);
    EXPECT_TRUE(seen_.empty()) << "enabling restarts the count";
    advance(1s);
    EXPECT_EQ(seen_, (std::vector<std::string>{"b idle"}));
    // Nothing left to arm outside presence mode: the timer is switched off.
    monitor_->setIdleSeconds(0, "r", "b");
    EXPECT_EQ(monitor_->timerMode(), device::kHIDUserEventTimerOff);
}

TEST_F(UserIdleMonitorTest, EnablingRetroactivelyKeepsTheCountAndOtherwiseRestartsIt) {
    struct Case {
        bool retroactive;
        time::Duration idlesAt;
    };
    for (const Case& c : {Case{true, 10s}, Case{false, 14s}}) {
        SCOPED_TRACE(c.retroactive);
        const std::string a = c.retroactive ? "a1" : "a2", b = c.retroactive ? "b1" : "b2";
        registerAction(a);
        registerAction(b);
        monitor_->setIdleSeconds(20, "r", b);
        monitor_->setIdleSeconds(10, "r", a);
        monitor_->restartIdlingForAction(a);
        seen_.clear();
        advance(4s);
        monitor_->enableIdlingForAction(b, false, false);
        monitor_->enableIdlingForAction(b, true, c.retroactive);
        advance(c.idlesAt - 4s - 1ms);
        EXPECT_TRUE(seen_.empty());
        advance(1ms);
        EXPECT_EQ(seen_, std::vector<std::string>{a + " idle"});
        monitor_->unregisterIdlingAction(a);
        monitor_->unregisterIdlingAction(b);
    }
}

TEST_F(UserIdleMonitorTest, PostponingDisablesForTheSecondsAndARestartCancelsThePostponement) {
    registerAction("a");
    monitor_->setIdleSeconds(1, "r", "a");
    monitor_->postponeIdlingForAction("a", 30, "unused");
    EXPECT_FALSE(monitor_->timerForAction("a")->enabled());
    advance(30s);
    EXPECT_TRUE(monitor_->timerForAction("a")->enabled());
    advance(1s);
    EXPECT_EQ(seen_, (std::vector<std::string>{"a idle"}));

    monitor_->postponeIdlingForAction("a", 30, "unused");
    monitor_->restartIdlingForAction("a");
    advance(31s);
    EXPECT_FALSE(monitor_->timerForAction("a")->enabled()) << "the restart cancelled the postponement's end";
}

TEST_F(UserIdleMonitorTest, UnknownActionsAndSecondRegistrationsAreLoggedAndChangeNothing) {
    registerAction("a");
    int second = 0;
    monitor_->registerIdlingAction("a", [&] { ++second; }, nullptr);
    EXPECT_TRUE(logs().contains("HDRSHLUserIdleMonitor createIdleTimerOfAction -> action 'a' already created"));
    monitor_->setIdleSeconds(1, "r", "nobody");
    EXPECT_TRUE(logs().contains("[HDRSHLUserIdleMonitor setIdleDuration] -> invalid action 'nobody'"));
    monitor_->enableIdlingForAction("nobody", false, false);
    monitor_->restartIdlingForAction("nobody");
    monitor_->setIdleSeconds(1, "r", "a");
    advance(1s);
    EXPECT_EQ(seen_, (std::vector<std::string>{"a idle"}));
    EXPECT_EQ(second, 0) << "the first registration keeps its callbacks";
}

TEST(IdleTimerTest, ReasonsKeepTheLargestFirstAndDescribeThemselves) {
    IdleTimer t("screen", nullptr, nullptr);
    EXPECT_TRUE(t.setIdleReason("small", 2)) << "the first reason becomes the active one";
    EXPECT_TRUE(t.setIdleReason("big", 10));
    EXPECT_FALSE(t.setIdleReason("small", 3));
    EXPECT_EQ(t.description(), "'screen': (10.000:big, 3.000:small)");
    EXPECT_TRUE(t.removeReason("big"));
    t.setEnabled(false);
    t.setIdled(true);
    EXPECT_EQ(t.description(), "'screen' IDLE DISABLED: (3.000:small)");
    EXPECT_TRUE(t.setIdleReason("small", 0));
    EXPECT_EQ(t.activeReason(), nullptr);
}

}  // namespace
