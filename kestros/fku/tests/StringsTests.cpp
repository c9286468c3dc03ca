#include <gtest/gtest.h>

#include "kestros/fku/Strings.h"

namespace fku = kestros::fku;

namespace {

TEST(Tokenize, SplitsAtSeparatorsKeepingEmptyFields) {
    struct Case {
        const char* text;
        const char* separators;
        size_t max;
        std::vector<std::string> expected;
    } cases[] = {
        {"310|410", "|", 0, {"310", "410"}},
        {"a||b", "|", 0, {"a", "", "b"}},
        {"", "|", 0, {""}},
        {"|", "|", 0, {"", ""}},
        {"a,b|c", ",|", 0, {"a", "b", "c"}},
        {"a|b|c|d", "|", 2, {"a", "b|c|d"}},
        {"a|b", "|", 1, {"a|b"}},
        {"abc", "", 0, {"abc"}},
    };
    for (const auto& c : cases) EXPECT_EQ(fku::tokenize(c.text, c.separators, c.max), c.expected) << c.text;
}

TEST(FormatHex, WritesBytePairsAndCutsLongInput) {
    const uint8_t bytes[] = {0x00, 0x0a, 0xff, 0x7e};
    EXPECT_EQ(fku::formatHex(bytes, sizeof bytes), "00 0a ff 7e");
    EXPECT_EQ(fku::formatHex(bytes, 0), "");
    EXPECT_EQ(fku::formatHex(nullptr, 5), "");
    EXPECT_EQ(fku::formatHex(bytes, sizeof bytes, 2), "00 0a ... (4 bytes)");
}

}  // namespace
