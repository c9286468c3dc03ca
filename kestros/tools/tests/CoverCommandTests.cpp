// kestrosctl cover: what the sensor reports after each command, what it prints, and how it
// refuses a wrong command.
#include <gtest/gtest.h>

#include "Commands.h"
#include "kestros/device/ScreenCover.h"
#include "kestros/testing/DeviceTest.h"

namespace {

// Drives the cover command and checks each answer against the sensor state that the device library
// reports. Both read the state of the temporary device, so the rows of a table share it and their
// order matters. The error text of the latest run stays in err_ for the refusal test.
class CoverCommandTest : public kestros::testing::DeviceTest {
protected:
    std::pair<int, std::string> run(kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = kestrosctl::runCover(args);
        std::string out = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return {status, out};
    }
    std::string err_;
};

TEST_F(CoverCommandTest, CoversAndUncoversTheScreen) {
    using R = std::pair<int, std::string>;
    struct Case {
        kestrosctl::Args args;
        R printed;
        bool coveredAfter;
    };
    // Each row starts from the state the previous one left. The second "on" shows that covering a
    // covered screen succeeds and changes nothing.
    const Case cases[] = {
        {{"state"}, R{0, "off\n"}, false},  // a new device is uncovered
        {{"on"}, R{0, "cover on\n"}, true},
        {{"state"}, R{0, "on\n"}, true},
        {{"on"}, R{0, "cover on\n"}, true},
        {{"off"}, R{0, "cover off\n"}, false},
        {{"state"}, R{0, "off\n"}, false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(run(c.args), c.printed) << c.args[0];
        // The reading is optional; comparing it with a filled optional also fails when there is no
        // reading at all.
        EXPECT_EQ(kestros::device::currentScreenCovered(), std::optional<bool>(c.coveredAfter)) << c.args[0];
    }
}

TEST_F(CoverCommandTest, RefusesWrongWordsAndChangesNothing) {
    for (const kestrosctl::Args& args : {kestrosctl::Args{}, kestrosctl::Args{"up"}, kestrosctl::Args{"on", "off"}}) {
        auto [status, out] = run(args);
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(out.empty());
        EXPECT_NE(err_.find("usage: kestrosctl cover"), std::string::npos) << err_;
    }
    // "on off" would have left the screen covered if its first word had been obeyed before the
    // second was refused.
    EXPECT_EQ(kestros::device::currentScreenCovered(), std::optional<bool>(false));
}

}  // namespace
