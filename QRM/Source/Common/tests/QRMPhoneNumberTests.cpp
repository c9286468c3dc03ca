#include "QRM/Source/Common/QRMPhoneNumber.h"

#include <gtest/gtest.h>

namespace {

TEST(QRMPhoneNumberTest, CleansTextIntoDialableDigits) {
    struct Case {
        const char* text;
        int32_t typeOfNumber;
        const char* digits;
    };
    const Case cases[] = {
        {"+1 (408) 555-1234", 145, "14085551234"},
        {"555-TIME", 129, "5558463"},
        {"*21#12345", 129, "*21#12345"},
        {"12,34;56?", 129, "12,34;56?"},
        {"wxyz", 129, "9999"},
        {"", 129, ""},
        {"1.2/3 4", 129, "1234"},
    };
    for (const Case& c : cases) {
        QRMPhoneNumber n(c.text);
        EXPECT_EQ(n.getTypeOfNumber(), c.typeOfNumber) << c.text;
        EXPECT_EQ(n.getDigits(), c.digits) << c.text;
        EXPECT_EQ(n.getEntered(), c.digits) << c.text;
    }
}

TEST(QRMPhoneNumberTest, InternationalFormIsOnePlusWhateverThePrefix) {
    QRMPhoneNumber plus("+14085551234");
    EXPECT_EQ(plus.digitsWithInternationalPrefix(), "+14085551234");
    for (const char* text : {"01144123", "+01144123", "44123"}) {
        QRMPhoneNumber n(QRMPhoneNumber::kTypeOfNumberInternational, text);
        EXPECT_EQ(n.digitsWithInternationalPrefix(), "+44123") << text;
    }
    QRMPhoneNumber national("01144123");
    EXPECT_EQ(national.digitsWithInternationalPrefix(), "01144123");
    EXPECT_EQ(QRMPhoneNumber(145, "").digitsWithInternationalPrefix(), "");
}

TEST(QRMPhoneNumberTest, EqualityUsesDigitsTypeAndTypeOfNumberOnly) {
    QRMPhoneNumber a("911", kPhoneNumberNormal);
    QRMPhoneNumber b("911", kPhoneNumberEmergency);
    EXPECT_NE(a, b);
    QRMPhoneNumber c("9-1-1");
    c.setPostDialDigits("123");
    EXPECT_EQ(a, c);
    EXPECT_NE(QRMPhoneNumber("+911"), a);
}

TEST(QRMPhoneNumberTest, TwoArgumentFormKeepsTextAsItStands) {
    QRMPhoneNumber n(145, "+1 (408)");
    EXPECT_EQ(n.getDigits(), "+1 (408)");
    EXPECT_EQ(n.getType(), kPhoneNumberNormal);
    EXPECT_EQ(n.getClirMode(), 3);
}

}  // namespace
