// Message address objects: the accepted characters, short codes by the carrier's length, the
// MMS address form.
#include <gtest/gtest.h>

#include "QRM/Modules/SMS/FNKMessageAddress.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

class FNKMessageAddressTest : public kestros::testing::DeviceTest {
protected:
    void setShortCodeLength(std::optional<Value> v) {
        kestros::prefs::setValue("MMS", v ? std::optional<Value>(Value::dictionary({{"ShortCodeNumberLength", *v}}))
                                          : std::nullopt,
                                 "com.quillon.carrier", "mobile", kestros::prefs::kAnyHost);
    }
};

TEST_F(FNKMessageAddressTest, ShortCodesFollowTheCarrierLength) {
    struct Case {
        const char* text;
        bool shortCode;
        const char* encoded;
    } cases[] = {
        {"12345", true, "12345"},
        {"123456", true, "123456"},
        {"1234567", false, "1234567/TYPE=PLMN"},
        {"12345-", true, "12345"},  // six characters as given
        {"1234567-", false, "1234567/TYPE=PLMN"},
        {"+1 (555) 010-9999", false, "+15550109999/TYPE=PLMN"},
        {"*#06#", true, "*#06#"},
        {"1234\xF0\x9F\x93\x9E", true, "1234"},     // one character of two units: six
        {"12345\xF0\x9F\x93\x9E", false, "12345/TYPE=PLMN"},  // seven units
    };
    for (const auto& c : cases) {
        FNKPhoneNumber n(c.text, std::nullopt);
        EXPECT_EQ(n.isShortCode(), c.shortCode) << c.text;
        EXPECT_EQ(n.encodedString(), c.encoded) << c.text;
    }
    setShortCodeLength(Value(0));
    EXPECT_FALSE(FNKPhoneNumber("123", std::nullopt).isShortCode());
    setShortCodeLength(Value(8));
    FNKPhoneNumber eight("12345678", std::nullopt);
    EXPECT_TRUE(eight.isShortCode());
    setShortCodeLength(std::nullopt);
    EXPECT_TRUE(eight.copy()->isShortCode());  // a copy keeps the decision
    EXPECT_FALSE(FNKPhoneNumber("12345678", std::nullopt).isShortCode());
}

TEST_F(FNKMessageAddressTest, ValidCharactersAndTextAddresses) {
    EXPECT_TRUE(FNKPhoneNumber::isValidPhoneNumber(""));
    EXPECT_FALSE(FNKPhoneNumber::isValidPhoneNumber("555 1234"));
    EXPECT_TRUE(FNKPhoneNumber::isValidPhoneNumber("+1555FERNWAY"));
    EXPECT_TRUE(FNKPhoneNumber::isValidPhoneNumberChar(U'\u0664'));  // Arabic-Indic digit four
    EXPECT_FALSE(FNKPhoneNumber::isValidPhoneNumberChar(U'.'));
    FNKAsciiAddress a("12345");
    EXPECT_EQ(a.address(), "12345");
    EXPECT_EQ(a.canonicalFormat(), "12345");
    EXPECT_EQ(a.encodedString(), "12345");
    FNKPhoneNumber cc("5550100", std::string("1"));
    EXPECT_EQ(cc.formatForCallingCountry(std::string("1")), "5550100");
    EXPECT_EQ(cc.formatForCallingCountry(std::string("44")), "5550100");
}

}  // namespace
