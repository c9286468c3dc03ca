// kestrosctl motion: what the service reports after each command, what it prints, and how it
// refuses a wrong command.
#include <gtest/gtest.h>

#include "Commands.h"
#include "kestros/device/MotionWakeGesture.h"
#include "kestros/testing/DeviceTest.h"

namespace {

// Each test calls the command in this process through run(), which captures both output streams
// and answers exit status and standard output as one pair, so a single comparison checks both. The
// error text goes to err_, which the next run overwrites. The tests then ask the device library
// for the last motion report, so the command's own answer is checked against what other code would
// read.
class MotionCommandTest : public kestros::testing::DeviceTest {
protected:
    std::pair<int, std::string> run(kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = kestrosctl::runMotion(args);
        std::string out = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return {status, out};
    }
    std::string err_;
};

TEST_F(MotionCommandTest, ReportsEachGestureAndPrintsTheLast) {
    EXPECT_EQ(run({"state"}), (std::pair<int, std::string>{0, "none\n"}));
    struct Case {
        const char* word;
        uint32_t event;
    };
    // The second raise follows a tap, which shows that a gesture reported earlier can become the
    // last one again.
    for (const Case& c : {Case{"raise", kestros::device::kWakeGestureStateDetected},
                          Case{"lower", kestros::device::kWakeGestureStateCancelled},
                          Case{"tap", kestros::device::kMotionEventExternalTap},
                          Case{"raise", kestros::device::kWakeGestureStateDetected}}) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(run({c.word}), (std::pair<int, std::string>{0, std::string("motion ") + c.word + "\n"}));
        auto report = kestros::device::lastMotionReport();
        // Stops the test here when there is no report, since the next line dereferences it.
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->event, c.event);
        EXPECT_EQ(run({"state"}), (std::pair<int, std::string>{0, std::string(c.word) + "\n"}));
    }
}

TEST_F(MotionCommandTest, RefusesWrongWordsAndReportsNothing) {
    for (const kestrosctl::Args& args :
         {kestrosctl::Args{}, kestrosctl::Args{"up"}, kestrosctl::Args{"raise", "lower"}, kestrosctl::Args{"unknown"}}) {
        auto [status, out] = run(args);
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(out.empty());
        EXPECT_NE(err_.find("usage: kestrosctl motion"), std::string::npos) << err_;
    }
    // Checked once after the loop: a report made by any of the four refused commands would still
    // be standing here.
    EXPECT_FALSE(kestros::device::lastMotionReport().has_value());
}

}  // namespace
