#pragma once

// The daemon as its own process for a test: this test process is entitled with the given
// capabilities, and the program runs from its own job description under a launcher.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/dwx/DWXCallServices.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/testing/ProcessHarness.h"

namespace rwdtest {

inline void startDaemonProcess(std::unique_ptr<kestros::testing::ProcessHarness>& harness,
                               const std::vector<const char*>& capabilities) {
    using kestros::plist::Value;
    std::vector<Value> granted;
    for (const char* c : capabilities) granted.emplace_back(c);
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{DWXBundleIdentifierRingwardDaemon, Value::array(granted)}})));
    auto job = kestros::testing::ProcessHarness::jobFromTemplate("ringwardd/jobs/com.quillon.dialwick.ringwardd.plist",
                                                                 RINGWARDD_BINARY);
    ASSERT_TRUE(job) << job.error().description();
    job->exitTimeOut = 2;
    harness = std::make_unique<kestros::testing::ProcessHarness>();
    ASSERT_TRUE(harness->install(*job));
    auto started = harness->start();
    ASSERT_TRUE(started) << started.error().description();
}

}  // namespace rwdtest
