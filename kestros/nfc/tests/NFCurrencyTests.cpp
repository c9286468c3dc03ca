#include <gtest/gtest.h>

#include "kestros/nfc/NFCurrency.h"
#include "kestros/nfc/NFData.h"

using namespace kestros::nfc;

TEST(NFCurrencyCodes, MapNumericCodesToAlphabeticOnesAndTheirDigits) {
    struct Case {
        uint32_t numeric;
        const char* code;
        int digits;
    };
    const Case cases[] = {
        {978, "EUR", 2}, {840, "USD", 2}, {392, "JPY", 0}, {48, "BHD", 3}, {756, "CHF", 2}, {826, "GBP", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NFCurrency::getCurrencyStringCodeFromNumericCode(c.numeric), c.code) << c.numeric;
        EXPECT_EQ(NFCurrency::getFractionDigitsFromCurrencyStringCode(c.code), c.digits) << c.code;
    }
    EXPECT_FALSE(NFCurrency::getCurrencyStringCodeFromNumericCode(0u));
    EXPECT_FALSE(NFCurrency::getCurrencyStringCodeFromNumericCode(1000u));
    for (const char* code : {"", "eur", "EURO", "QQQ", "E1R"})
        EXPECT_FALSE(NFCurrency::getFractionDigitsFromCurrencyStringCode(code)) << code;
}

TEST(NFCurrencyCodes, ReadTheTerminalsBcdForm) {
    EXPECT_EQ(NFCurrency::getCurrencyStringCodeFromNumericCode(*NF_dataWithHexString("0978")), "EUR");
    EXPECT_EQ(NFCurrency::getCurrencyStringCodeFromNumericCode(*NF_dataWithHexString("0392")), "JPY");
    EXPECT_FALSE(NFCurrency::getCurrencyStringCodeFromNumericCode(*NF_dataWithHexString("097F")));
    EXPECT_FALSE(NFCurrency::getCurrencyStringCodeFromNumericCode(*NF_dataWithHexString("9780")));  // 4 digits
}

TEST(NFCurrencyAmounts, DecodeBcdDigitsWithoutWrapping) {
    struct Case {
        const char* bcd;
        std::optional<uint64_t> amount;
    };
    const Case cases[] = {
        {"000000012345", 12345},
        {"000000000000", 0},
        {"999999999999", 999999999999ull},
        {"", 0},
        {"09999999999999999999", 9999999999999999999ull},  // 19 digits
        {"99999999999999999999", std::nullopt},            // 20 digits may not fit
        {"00000001234A", std::nullopt},
        {"F00000012345", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(NFCurrency::decodeBCDAmount(*NF_dataWithHexString(c.bcd)), c.amount) << c.bcd;
}
