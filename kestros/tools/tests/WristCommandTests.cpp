// kestrosctl wrist: what the sensor reports after each command, what it prints, and how it refuses
// a wrong command.
#include <gtest/gtest.h>

#include "Commands.h"
#include "kestros/device/WristProximity.h"
#include "kestros/testing/DeviceTest.h"

namespace {

// Runs the wrist command in this process and checks its status and printed text against the
// contact that the device code reports. Contact set by one run is what the next one reads, so the
// order of the steps matters. Error text is kept apart from the returned output, for the refusal
// checks.
class WristCommandTest : public kestros::testing::DeviceTest {
protected:
    std::pair<int, std::string> run(kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = kestrosctl::runWrist(args);
        std::string out = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return {status, out};
    }
    std::string err_;
};

TEST_F(WristCommandTest, PutsOnAndTakesOffTheWrist) {
    EXPECT_EQ(run({"state"}), (std::pair<int, std::string>{0, "on\n"})) << "a new device is worn";
    EXPECT_EQ(run({"on"}), (std::pair<int, std::string>{0, "wrist on\n"}));
    // The reading is optional, so comparing it with a full optional also fails when there is no
    // reading, which a plain test for false would mix up with "off".
    EXPECT_EQ(kestros::device::currentWristContact(), std::optional<bool>(true));
    EXPECT_EQ(run({"state"}), (std::pair<int, std::string>{0, "on\n"}));
    EXPECT_EQ(run({"off"}), (std::pair<int, std::string>{0, "wrist off\n"}));
    EXPECT_EQ(kestros::device::currentWristContact(), std::optional<bool>(false));
    EXPECT_EQ(run({"state"}), (std::pair<int, std::string>{0, "off\n"}));
}

TEST_F(WristCommandTest, RefusesWrongWordsAndChangesNothing) {
    for (const kestrosctl::Args& args : {kestrosctl::Args{}, kestrosctl::Args{"up"}, kestrosctl::Args{"on", "off"}}) {
        auto [status, out] = run(args);
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(out.empty());
        EXPECT_NE(err_.find("usage: kestrosctl wrist"), std::string::npos) << err_;
    }
    // Contact is on from the start, so this catches a refused "on off" that acted on its second
    // word.
    EXPECT_EQ(kestros::device::currentWristContact(), std::optional<bool>(true));
}

}  // namespace
