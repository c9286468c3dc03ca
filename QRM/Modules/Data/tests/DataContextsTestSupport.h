#pragma once
// Fixture for the data-context tests: a fresh device root and manual clock, every line of the
// daemon's named loggers captured, and the singletons reset after each test.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/TVNQpcServer/tests/QpcServerTestSupport.h"
#include "kestros/base/Singleton.h"
#include "kestros/testing/DeviceTest.h"

namespace dctxtest {

class DataContextsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        logWriter_ = std::make_shared<telvane::testing::CapturingLogWriter>();
        FNKLogServer::instance()->addWriter(logWriter_);
    }
    void TearDown() override {
        drain();
        DeviceTest::TearDown();
    }
    std::vector<std::string> lines() {
        drain();
        return logWriter_->lines();
    }
    size_t loggedCount(const std::string& text) {
        auto all = lines();
        return std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    bool logged(const std::string& text) { return loggedCount(text) > 0; }
    // Neither text appears in any captured line, and something was logged at all.
    void expectNoneHolds(std::initializer_list<std::string> secrets) {
        auto all = lines();
        ASSERT_FALSE(all.empty());
        for (const auto& line : all) {
            for (const auto& s : secrets) EXPECT_EQ(line.find(s), std::string::npos) << line;
        }
    }

private:
    std::shared_ptr<telvane::testing::CapturingLogWriter> logWriter_;
};

}  // namespace dctxtest
