// kestrosctl display: what it prints of the published panel state and how it ends a wait.
#include <sstream>

#include <gtest/gtest.h>

#include "DisplayCommands.h"
#include "kestros/device/DisplayBacklight.h"
#include "kestros/testing/DeviceTest.h"

namespace {

// Publishes panel state through the device library and checks how the display command prints it or
// waits for it. The command takes its output streams as arguments, so the fixture hands it string
// streams and needs no capture of the process's own.
class DisplayCommandTest : public kestros::testing::DeviceTest {
protected:
    int run(const kestrosctl::Args& args) {
        // Both streams are emptied first, so each check sees the text of the latest run only.
        out_.str("");
        err_.str("");
        return kestrosctl::runDisplay(args, out_, err_);
    }
    std::ostringstream out_, err_;
};

TEST_F(DisplayCommandTest, PrintsThePublishedStateAndSaysWhenThereIsNone) {
    EXPECT_EQ(run({}), 1);
    EXPECT_NE(err_.str().find("no display state"), std::string::npos);
    kestros::device::HIDSetBacklightFactor(1.0f, 0, true);
    kestros::device::DisplaySetBlanked(false);
    kestros::device::HIDSetProximityDetectionMode(4);
    EXPECT_EQ(run({"state"}), 0);
    // The minimum is printed as 0.0 although the test never sets it, so the command prints the
    // line for a value nobody gave.
    EXPECT_EQ(out_.str(), "backlight-factor 1.000\nblanked no\nminimum-nits 0.0\nproximity-mode 4\n");
}

TEST_F(DisplayCommandTest, WaitAnswersAtOnceForTheCurrentStateAndFailsAfterItsTimeOut) {
    // A factor of 0 and a blanked panel hold together, so "blanked" and "off" are both already
    // true and "on" is not.
    kestros::device::HIDSetBacklightFactor(0.0f, 0.1f, true);
    kestros::device::DisplaySetBlanked(true);
    struct Case {
        kestrosctl::Args args;
        int status;
        const char* text;
    };
    // A time-out of 0 lets the unmet wait fail at once instead of slowing the test.
    const Case cases[] = {
        {{"wait", "blanked", "--timeout", "0"}, 0, "display blanked"},
        {{"wait", "off", "--timeout", "0"}, 0, "display off"},
        {{"wait", "on", "--timeout", "0"}, 1, "not on within 0 s"},
        {{"wait", "dim"}, 1, "unknown state dim"},
        {{"wait", "on", "--timeout", "-1"}, 1, "seconds from 0 to 3600"},
        {{"wait", "on", "--timeout", "soon"}, 1, "seconds from 0 to 3600"},
        {{"blink"}, 1, "unknown command blink"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run(c.args), c.status);
        // The texts are joined so that one column can serve rows that succeed and rows that fail.
        EXPECT_NE((out_.str() + err_.str()).find(c.text), std::string::npos) << out_.str() << err_.str();
    }
}

}  // namespace
