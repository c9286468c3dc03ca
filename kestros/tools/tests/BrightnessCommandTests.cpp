// kestrosctl brightness: the windows it writes for the simulated brightness control and what it
// prints of the shell's last measurement.
#include <sstream>

#include <gtest/gtest.h>

#include "BrightnessCommands.h"
#include "kestros/device/BrightnessControl.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

class BrightnessCommandTest : public kestros::testing::DeviceTest {
protected:
    int run(const kestrosctl::Args& args) {
        out_.str("");
        err_.str("");
        return kestrosctl::runBrightness(args, out_, err_);
    }
    std::ostringstream out_, err_;
};

TEST_F(BrightnessCommandTest, WindowsAreWhatTheControlReports) {
    ASSERT_EQ(run({"windows", "100", "20", "140", "40", "0", "0", "8", "4"}), 0) << err_.str();
    auto windows = kestros::device::BrightnessControlClient().copyProperty("WndCoordinates");
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->size(), 2u);
    EXPECT_EQ(windows->get(size_t(0))->getInt("WndTopXCoordinate"), 100);
    EXPECT_EQ(windows->get(size_t(0))->getInt("WndBottomYCoordinate"), 40);
    EXPECT_EQ(windows->get(size_t(1))->getInt("WndBottomXCoordinate"), 8);
}

TEST_F(BrightnessCommandTest, BadWindowsAreRefusedAndNothingIsWritten) {
    const kestrosctl::Args cases[] = {
        {"windows"},
        {"windows", "1", "2", "3"},
        {"windows", "1", "2", "x", "4"},
        {"windows", "-1", "2", "3", "4"},
        {"windows", "10", "10", "5", "20"},
        {"bogus"},
        {},
    };
    for (auto& args : cases) {
        EXPECT_EQ(run(args), 1) << (args.empty() ? "" : args.back());
        EXPECT_FALSE(err_.str().empty());
    }
    EXPECT_FALSE(kestros::device::BrightnessControlClient().copyProperty("WndCoordinates"));
}

TEST_F(BrightnessCommandTest, StatePrintsTheLastMeasurement) {
    EXPECT_EQ(run({"state"}), 1);
    EXPECT_NE(err_.str().find("no measurement yet"), std::string::npos);
    kestros::device::BrightnessControlClient c;
    c.setProperty("WndLeakageTimestamp", Value(int64_t(4242)));
    c.setProperty("WndBrightness", Value::array({Value::dictionary({{"WndLeakageRValue", Value::real(1)},
                                                                     {"WndLeakageGValue", Value::real(0.5)},
                                                                     {"WndLeakageBValue", Value::real(0)}})}));
    ASSERT_EQ(run({"state"}), 0) << err_.str();
    EXPECT_EQ(out_.str(), "render-time 4242\nwindow 0 red 1.000 green 0.500 blue 0.000\n");
}

}  // namespace
