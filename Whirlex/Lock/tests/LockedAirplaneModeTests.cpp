// The locked-airplane-mode safeguard acts at most once, and only for a device that nobody could
// otherwise unlock.
#include <gtest/gtest.h>

#include "Whirlex/Lock/WLXLockedAirplaneModeController.h"
#include "kestros/device/RadiosPreferences.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

namespace keybag = kestros::security::keybag;
using kestros::device::RadiosPreferences;

// Drives the controller from a table: each row sets a passcode kind, a lock state and airplane
// mode, then constructs a controller and checks what became of the radio. The drain before
// construction delivers the row's own changes, so the controller meets a settled state; the drain
// after it gives the controller its chance to act. Rows share one fixture, so each ends by
// switching airplane mode off.
class LockedAirplaneModeTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        keybag::setKeyDerivationRounds(100);
    }
    RadiosPreferences radios{nullptr, nullptr};
};

TEST_F(LockedAirplaneModeTest, TurnsAirplaneModeOffOnceForALockedStartThatNeedsThePhone) {
    struct Case {
        const char* name;
        keybag::PasscodeKind kind;
        bool locked;
        bool airplane;
        bool turnsOff;
    } cases[] = {
        {"locked, phone-only passcode, airplane", keybag::PasscodeKind::Alphanumeric, true, true, true},
        {"a passcode typed on the device", keybag::PasscodeKind::SimpleNumeric, true, true, false},
        {"unlocked", keybag::PasscodeKind::Alphanumeric, false, true, false},
        {"airplane mode off", keybag::PasscodeKind::Alphanumeric, true, false, false},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(keybag::setPasscode("Example5", c.kind).ok());
        // Nothing here unlocks explicitly: the unlocked row follows a locked one and counts on
        // setPasscode leaving the device unlocked.
        if (c.locked) keybag::lockDeviceImmediately();
        radios.setAirplaneMode(c.airplane);
        drain();
        WLXLockedAirplaneModeController controller;
        drain();
        // The first row gives true && !true, so off; the second gives true && !false, so still on.
        EXPECT_EQ(radios.airplaneMode(), c.airplane && !c.turnsOff) << c.name;
        // Disarmed by an evaluation that does not act, or by the notice of its own change.
        EXPECT_FALSE(controller.isListening()) << c.name;
        if (c.turnsOff) {
            radios.setAirplaneMode(true);
            drain();
            EXPECT_TRUE(radios.airplaneMode()) << "turned on again afterwards, it is left alone";
        }
        radios.setAirplaneMode(false);
        drain();
    }
}

}  // namespace
}  // namespace whirlex
