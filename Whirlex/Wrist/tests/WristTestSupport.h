#pragma once
// What the wrist tests share: a device root with the wrist simulated, a passcode when a test
// wants one, and the statistics the shell counted.
#include <chrono>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "Whirlex/Backlight/WLXPowerServices.h"
#include "kestros/device/WristProximity.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlextest {

class WristTest : public kestros::testing::DeviceTest {
protected:
    static void setPasscode(bool on) {
        namespace keybag = kestros::security::keybag;
        keybag::setKeyDerivationRounds(100);
        if (on) ASSERT_TRUE(keybag::setPasscode("5550").ok());
        else ASSERT_TRUE(keybag::clearPasscode().ok());
    }
    static void setLocked(bool locked) { whirlex::WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(locked); }
    // A report of the sensor, heard by the shell at the next drain.
    void report(bool contact) {
        ASSERT_TRUE(kestros::device::setWristContact(contact));
        drain();
    }
    void advanceSeconds(double s) {
        advance(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(s)));
    }
    static int64_t counter(const std::string& key) {
        auto c = kestros::metrics::recorder().counters();
        auto it = c.find(key);
        return it == c.end() ? 0 : it->second;
    }
    // The shell started with the device off the wrist (locked at start, so no first detection
    // runs), then unlocked.
    void startManagerOffWrist() {
        report(false);
        setLocked(true);
        whirlex::WLXUIOnWristManager::sharedInstance();
        drain();
        setLocked(false);
    }
    static int lockAssertions() { return whirlex::WLXDeviceLockManager::sharedInstance()->deviceLockDisableAssertions(); }
};

}  // namespace whirlextest
