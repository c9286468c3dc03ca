#include "Telvane/Source/Radio/MCCAndMNC.h"

#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

template <class T>
std::string printed(const T& v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

TEST(MCCAndMNCTest, ReadsValueFromLeadingDigitsAndKeepsText) {
    struct Case {
        const char* text;
        uint16_t value;
    };
    const Case cases[] = {
        {"310", 310}, {"05", 5}, {"005", 5}, {"31a", 31},  // digits stop at the first other character
        {"abc", 0},   {"", 0},   {"x31", 0},                // no leading digit reads as 0
        {"99999", 65535},                                   // overflow saturates like the stream
    };
    for (const Case& c : cases) {
        MCC mcc(c.text);
        EXPECT_EQ(mcc.value(), c.value) << c.text;
        EXPECT_EQ(mcc.text(), c.text);
    }
}

TEST(MCCAndMNCTest, DefaultIsUnsetWithEmptyText) {
    MCCAndMNC code;
    EXPECT_EQ(code.mcc.value(), 65535);
    EXPECT_EQ(code.mnc.value(), 65535);
    EXPECT_FALSE(code.mcc.isSet());
    EXPECT_EQ(code.mcc.text(), "");
    EXPECT_EQ(printed(code), "[]-[]");
}

TEST(MCCAndMNCTest, SplitsPlmnAfterThreeCharacters) {
    MCCAndMNC code = MCCAndMNC::fromPlmn("310410");
    EXPECT_EQ(code.mcc.text(), "310");
    EXPECT_EQ(code.mcc.value(), 310);
    EXPECT_EQ(code.mnc.text(), "410");
    EXPECT_EQ(code.mnc.value(), 410);
    EXPECT_EQ(code.concatenated(), "310410");
    EXPECT_EQ(printed(code), "[310]-[410]");
    for (const char* tooShort : {"310", "31", ""}) {
        MCCAndMNC none = MCCAndMNC::fromPlmn(tooShort);
        EXPECT_EQ(none, MCCAndMNC()) << tooShort;
        EXPECT_EQ(none.mcc.value(), 65535);
    }
}

TEST(MCCAndMNCTest, NetworkCodesWithDifferentDigitCountsStayDistinct) {
    MNC two("05"), three("005");
    EXPECT_EQ(two.value(), three.value());
    EXPECT_FALSE(two == three);
    EXPECT_EQ(printed(two), "[05]");
    EXPECT_EQ(printed(three), "[005]");
    std::map<MCCAndMNC, int> table;
    table[MCCAndMNC("234", "05")] = 1;
    table[MCCAndMNC("234", "005")] = 2;
    EXPECT_EQ(table.size(), 2u);
}

TEST(MCCAndMNCTest, OrdersByTextsNotValues) {
    // "005" < "05" byte-wise although both are 5; "31" before "310" on the common prefix; the
    // MCC decides before the MNC; "9" after "10" although 9 < 10.
    EXPECT_LT(MCCAndMNC("234", "005"), MCCAndMNC("234", "05"));
    EXPECT_LT(MCCAndMNC("31", "999"), MCCAndMNC("310", "000"));
    EXPECT_LT(MCCAndMNC("310", "999"), MCCAndMNC("311", "000"));
    EXPECT_LT(MCCAndMNC("10", "1"), MCCAndMNC("9", "1"));
    EXPECT_FALSE(MCCAndMNC("310", "410") < MCCAndMNC("310", "410"));
}

TEST(MCCAndMNCTest, CopiesKeepValueAndText) {
    MCCAndMNC a("310", "410");
    MCCAndMNC b = a;
    EXPECT_EQ(b, a);
    MCCAndMNC c;
    c = a;
    EXPECT_EQ(c.mnc.text(), "410");
    EXPECT_EQ(c.mnc.value(), 410);
}

}  // namespace
