#pragma once

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "kestros/time/Clock.h"

namespace kestros::testing {

// Each test gets a fresh device root in a temporary folder, the manual clock installed as the
// process clock, and on teardown every singleton reset and the root removed.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& root() const { return root_; }
    time::ManualClock& clock() { return *clock_; }

private:
    std::filesystem::path root_;
    std::shared_ptr<time::ManualClock> clock_;
};

}  // namespace kestros::testing
