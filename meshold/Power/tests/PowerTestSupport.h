#pragma once

// A fresh device root, the manual clock and scheduler, the daemon's log at debug level and the
// power manager made anew for each test.

#include <gtest/gtest.h>

#include "kestros/log/Log.h"
#include "kestros/qpc/Api.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

class PowerTest : public kestros::testing::DeviceTest {
protected:
    static constexpr int64_t kSecond = 1'000'000'000;

    void SetUp() override {
        DeviceTest::SetUp();
        previousMask_ = kestros::log::setlogmask(0);
        trelvo_log_set_level(7, false);
    }
    void TearDown() override {
        trelvo_log_set_level(6, false);
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }
    // Installs settings as the helper would hand them over (keeping the debug level on).
    void setSettings(const kestros::qpc::qpc_object_t& settings) {
        kestros::qpc::qpc_dictionary_set_int64(settings, "meshold_log_level", 7);
        meshold_settings_changed(settings, 1);
    }
    std::shared_ptr<NETPowerManager> manager() { return NETPowerManager::sharedPowerManager(); }
    static uint64_t wallIn(int64_t nanoseconds) {
        return trelvo_dispatch_walltime(kestros::time::wallNanoseconds() + nanoseconds);
    }
    int previousMask_ = 0;
};
