// The power-logging switch: the daemon's setting first, then the shell's, then the install, and a
// posted change that claims a value decides nothing by itself.

#include <gtest/gtest.h>

#include "Whirlex/Testing/WLXUIVoltrec.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {
namespace {

using namespace kestros;

class VoltrecTest : public kestros::testing::DeviceTest {};

TEST_F(VoltrecTest, SettingsDecideInTheirOrder) {
    struct Case {
        std::optional<bool> fullMode, voltrec;
        bool internal, expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, false}, {std::nullopt, std::nullopt, true, true},
        {std::nullopt, true, false, true},          {false, true, true, false},
        {true, false, false, true},
    };
    for (auto& c : cases) {
        resetSingletonsForTests();
        prefs::UserDefaults d(kWLXPowerLogDomain), s(wlx::kWLXSPreferencesDomain);
        d.removeObject("FullMode");
        s.removeObject("LDVoltrec");
        if (c.fullMode) d.setBool(*c.fullMode, "FullMode");
        if (c.voltrec) s.setBool(*c.voltrec, "LDVoltrec");
        device::setAnswerForTests("quillon-internal-install", plist::Value(c.internal));
        EXPECT_EQ(WLXUIVoltrec::sharedInstance()->loggingOn(), c.expected);
        EXPECT_EQ(WLXUIVoltrec::powerLoggingEnabled(), c.expected);
        prefs::UserDefaults control(kWLXPowerLogControlDomain);
        control.synchronize();
        auto told = control.objectForKey(kWLXPowerLogControlEnableKey);
        ASSERT_TRUE(told && told->isBool());
        EXPECT_EQ(told->boolValue(), c.expected);
    }
}

TEST_F(VoltrecTest, AChangeNotificationOnlyMakesTheSettingsBeReadAgain) {
    auto v = WLXUIVoltrec::sharedInstance();
    EXPECT_FALSE(v->loggingOn());
    notify::DistributedCenter::defaultCenter().post(kWLXPowerLogSettingChangedNotification, std::nullopt,
                                                    plist::Value::dictionary({{"LDVoltrec", plist::Value(true)}}));
    drain();
    EXPECT_FALSE(v->loggingOn());  // the poster's claim is not a setting
    prefs::UserDefaults(wlx::kWLXSPreferencesDomain).setBool(true, "LDVoltrec");
    notify::DistributedCenter::defaultCenter().post(kWLXPowerLogSettingChangedNotification);
    drain();
    EXPECT_TRUE(v->loggingOn());
    prefs::UserDefaults control(kWLXPowerLogControlDomain);
    control.synchronize();
    EXPECT_TRUE(control.boolForKey(kWLXPowerLogControlEnableKey));
}

}  // namespace
}  // namespace whirlex
