#include <gtest/gtest.h>

#include <map>

#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/Common/CallPhoneNumberUtil.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "Telvane/Source/Calls/MMIValidity.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

class CallPhoneNumberUtilTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        drain();
        psLog = capturePhoneServicesLog();
        setCallPhoneNumberCarrierReader([this](const std::string& key) -> std::optional<Value> {
            auto it = carrier.find(key);
            if (it == carrier.end()) return std::nullopt;
            return it->second;
        });
        // A SIM is present and its MMI codes are handled, as on a handset.
        MMIValiditySources sources;
        sources.simState = [] { return std::optional<int>(MMIValiditySources::kSimStatePresent); };
        sources.cardType = [](int) { return MMIValiditySources::kCardTypeUsim; };
        sources.supportsMmi = [] { return true; };
        setMmiValiditySources(sources);
        savedSar = getProductCapabilities().fSarText;
        getProductCapabilities().fSarText = "1.2 W/kg";
    }
    void TearDown() override {
        getProductCapabilities().fSarText = savedSar;
        setMmiValiditySources({});
        EmergencyNumbers::resetInstanceForTesting();
        DeviceTest::TearDown();
    }
    std::map<std::string, Value> carrier;
    std::shared_ptr<PhoneServicesLogCapture> psLog;
    std::string savedSar;
};

TEST_F(CallPhoneNumberUtilTest, ClassifiesDialledStrings) {
    struct Case {
        const char* text;
        bool emergencyOnly;
        PhoneNumberType type;
        const char* digits;
        const char* postDial;
        int32_t clir;
        bool allowed;
    };
    const std::string forty(40, '5'), fortyOne(41, '5'), longTail = "5551234567," + std::string(60, '1');
    carrier["OTANumber"] = Value("*228");
    const Case cases[] = {
        {"", false, kPhoneNumberError, "", "", 3, false},
        {forty.c_str(), false, kPhoneNumberNormal, forty.c_str(), "", 3, false},
        {fortyOne.c_str(), false, kPhoneNumberError, fortyOne.c_str(), "", 3, false},
        {longTail.c_str(), false, kPhoneNumberNormal, "5551234567", longTail.c_str() + 10, 3, false},
        {"*2281", true, kPhoneNumberOTASP, "*2281", "", 3, false},
        {"##80614#", true, kPhoneNumberOMADMClear, "##80614#", "", 3, false},
        {"123;45", false, kPhoneNumberNormal, "123", ";45", 3, false},
        {"*31#112", false, kPhoneNumberEmergency, "112", "", 1, false},
        {"#31#5551234", false, kPhoneNumberNormal, "5551234", "", 2, false},
        {"*31#", false, kPhoneNumberMMI, "*31#", "", 3, false},  // a bare prefix is kept (an MMI here)
        {"*#07#", true, kPhoneNumberMMI, "*#07#", "", 3, false},   // regulatory: also in emergency-only mode
        {"*#42#", false, kPhoneNumberMMI, "*#42#", "", 3, false},
        {"*#42#", true, kPhoneNumberError, "*#42#", "", 3, false},
        {"911", true, kPhoneNumberEmergency, "911", "", 3, false},
        {"5551234", true, kPhoneNumberError, "5551234", "", 3, false},
    };
    for (auto& c : cases) {
        auto n = getPhoneNumberType(c.text, c.emergencyOnly);
        EXPECT_EQ(n.getType(), c.type) << c.text << ": " << phoneNumberTypeName(n.getType());
        EXPECT_EQ(n.getDigits(), c.digits) << c.text;
        EXPECT_EQ(n.getPostDialDigits(), c.postDial) << c.text;
        EXPECT_EQ(n.getClirMode(), c.clir) << c.text;
        EXPECT_EQ(n.getAllowedWhileEmergencyOnly(), c.allowed) << c.text;
    }
    drain();
    EXPECT_EQ(psLog->count("Phone number's length invalid"), 1u) << "the empty number logs nothing";
}

TEST_F(CallPhoneNumberUtilTest, EmergencyOnlyModeFollowsTheCarrierBundle) {
    struct Case {
        const char* name;
        std::optional<Value> enabled;
        std::optional<Value> whitelist;
        PhoneNumberType type;
        bool allowed;
    };
    const Case cases[] = {
        {"blind dialling allowed", Value(false), std::nullopt, kPhoneNumberNormal, true},
        {"whitelisted", std::nullopt, Value::array({"5551234"}), kPhoneNumberNormal, true},
        {"enabled but not listed", Value(true), Value::array({"6"}), kPhoneNumberError, false},
        {"enabled of the wrong type", Value("false"), std::nullopt, kPhoneNumberError, false},
        {"whitelist not an array", std::nullopt, Value("5551234"), kPhoneNumberError, false},
    };
    for (auto& c : cases) {
        carrier.clear();
        if (c.enabled) carrier["e_only_enabled"] = *c.enabled;
        if (c.whitelist) carrier["e_only_whitelist"] = *c.whitelist;
        auto n = getPhoneNumberType("5551234", true);
        EXPECT_EQ(n.getType(), c.type) << c.name;
        EXPECT_EQ(n.getAllowedWhileEmergencyOnly(), c.allowed) << c.name;
        auto outside = getPhoneNumberType("5551234", false);
        EXPECT_EQ(outside.getType(), kPhoneNumberNormal) << c.name << ": only emergency-only mode restricts";
    }
}

TEST_F(CallPhoneNumberUtilTest, EmptyOtaNumberMatchesNothingAndPostDialSplitLeavesPlainNumbers) {
    carrier["OTANumber"] = Value("");
    EXPECT_EQ(getPhoneNumberType("5551234", false).getType(), kPhoneNumberNormal);
    std::string number = "5551234", tail = "old";
    splitAtPostDialSeparator(number, tail);
    EXPECT_EQ(number, "5551234");
    EXPECT_EQ(tail, "old");
    EXPECT_STREQ(phoneNumberTypeName(99), "Unknown");
}

}  // namespace
