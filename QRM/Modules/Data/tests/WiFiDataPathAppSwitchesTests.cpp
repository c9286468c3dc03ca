// Whether the user's application switches allow the Wi-Fi data path over cellular data.
#include <gtest/gtest.h>

#include "QRM/Modules/Data/TechDataDriver.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"

namespace {

// The user's switch of the video-calling application decides cellular data under the tunnel.
struct SwitchesCase {
    const char* name;
    // Pairs of application identifier and switch position. It is a list, so the same application
    // can appear twice.
    TechDataDriver::AppSwitches apps;
    bool voiceDevice;
    bool allowed;
};

class AppSwitchesTest : public ::testing::TestWithParam<SwitchesCase> {};

TEST_P(AppSwitchesTest, OnlyTheVideoCallingAppSwitchedOffForbidsIt) {
    const SwitchesCase& c = GetParam();
    // A copy, because getProductCapabilities returns a reference to shared state. The check below
    // is an EXPECT, so the restoring line still runs when it fails.
    ProductCapabilities saved = getProductCapabilities();
    getProductCapabilities().fSupportsVoice = c.voiceDevice;
    EXPECT_EQ(TechDataDriver::userAllowsIWLanOverCellular(c.apps), c.allowed);
    getProductCapabilities() = saved;
}

// In OnThenOff the earlier true does not outweigh the later false, so the result is forbidden.
// Identifiers match regardless of case, and on a voice device the same false entry changes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppSwitchesTest,
    ::testing::Values(SwitchesCase{"Empty", {}, false, true},
                      SwitchesCase{"OffIgnoringCase", {{"COM.Quillon.Visoral", false}}, false, false},
                      SwitchesCase{"OnThenOff", {{"com.quillon.visoral", true}, {"com.quillon.visoral", false}}, false, false},
                      SwitchesCase{"OtherAppOff", {{"com.example.app", false}}, false, true},
                      SwitchesCase{"VoiceDeviceIgnoresTheSwitch", {{"com.quillon.visoral", false}}, true, true}),
    [](const ::testing::TestParamInfo<SwitchesCase>& info) { return std::string(info.param.name); });

}  // namespace
