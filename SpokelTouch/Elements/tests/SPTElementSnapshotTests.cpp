/*
 * Checks the string helpers and the element snapshot by plain calls, with no device or queue
 * behind them. Ranges are a location and a length in UTF-16 units, and the last argument of the
 * line and word searches is the direction: 1 reads forward from the position, 2 backward.
 */
#include <gtest/gtest.h>

#include "SpokelTouch/Elements/SPTElementSnapshot.h"
#include "SpokelTouch/Elements/SPTStringExtras.h"
#include "kestros/base/Strings.h"

namespace spokeltouch {
namespace {

TEST(SPTStringExtrasTest, CommaJoinLeavesNoStraySeparator) {
    std::string s;
    SPTAppendStringWithComma(s, "a");
    // An empty string, an empty optional and a null pointer add neither text nor separator, so the
    // next piece still follows a single comma.
    SPTAppendStringWithComma(s, "");
    SPTAppendStringWithComma(s, "b");
    EXPECT_EQ(s, "a, b");
    SPTAppendStringWithComma(s, std::optional<std::string>());
    SPTAppendStringWithComma(s, static_cast<const char*>(nullptr));
    EXPECT_EQ(s, "a, b");
    std::string first;
    SPTAppendStringWithComma(first, std::string("x"));
    EXPECT_EQ(first, "x");
}

TEST(SPTStringExtrasTest, OneUnitStrings) {
    EXPECT_EQ(SPTStringWithUnichar(u'A'), "A");
    EXPECT_EQ(SPTStringWithUnichar(u'\u00e9'), "\u00e9");
    // A lone surrogate still gives a string of one unit.
    const std::string lone = SPTStringWithUnichar(char16_t(0xD800));
    // Half of a surrogate pair has no valid UTF-8 form, so the test counts units and does not
    // compare bytes.
    EXPECT_EQ(kestros::strings::utf16Length(lone), 1u);
}

TEST(SPTStringExtrasTest, LineAroundAPosition) {
    // The lines cover units 0 to 3, 4 to 14 and 15 to 19, each with its line ending; the length is
    // 20.
    const std::string text = "one\ntwo lines\r\nthree";
    EXPECT_EQ(SPTLineFromPosition(text, 0, 1), (SPTRange{0, 4}));
    EXPECT_EQ(SPTLineFromPosition(text, 5, 1), (SPTRange{4, 11}));
    // Backward reads the unit before the position: at the start of "two", the first line.
    EXPECT_EQ(SPTLineFromPosition(text, 4, 2), (SPTRange{0, 4}));
    EXPECT_EQ(SPTLineFromPosition(text, 15, 1), (SPTRange{15, 5}));
    // Unit 14 is the newline of the \r\n pair and still belongs to the second line.
    EXPECT_EQ(SPTLineFromPosition(text, 14, 1), (SPTRange{4, 11}));
    EXPECT_TRUE(SPTLineFromPosition(text, 20, 1).isNotFound());
    // At the end of the text nothing lies ahead, but backward reads unit 19 and finds the last
    // line.
    EXPECT_EQ(SPTLineFromPosition(text, 20, 2), (SPTRange{15, 5}));
    EXPECT_TRUE(SPTLineFromPosition("", 0, 1).isNotFound());
}

TEST(SPTStringExtrasTest, WordAroundAPosition) {
    // Hello covers units 0 to 4, big 7 to 9 and world 11 to 15.
    const std::string text = "Hello, big world";
    EXPECT_EQ(SPTWordFromPosition(text, 0, 1), (SPTRange{0, 5}));
    EXPECT_EQ(SPTWordFromPosition(text, 2, 1), (SPTRange{0, 5}));
    // Between words, forward finds the next one and backward the one before.
    EXPECT_EQ(SPTWordFromPosition(text, 5, 1), (SPTRange{7, 3}));
    EXPECT_EQ(SPTWordFromPosition(text, 6, 2), (SPTRange{0, 5}));
    EXPECT_EQ(SPTWordFromPosition(text, 16, 2), (SPTRange{11, 5}));
    EXPECT_TRUE(SPTWordFromPosition(text, 16, 1).isNotFound());
    // UTF-16 positions: the accented word counts its units.
    EXPECT_EQ(SPTWordFromPosition("caf\u00e9 \U0001F600 ok", 7, 1), (SPTRange{8, 2}));
}

TEST(SPTElementSnapshotTest, KeepsItsAspects) {
    auto s = SPTElementSnapshot::create(std::string("Play"), std::nullopt, 1, SPTRange{2, 1}, SPTRect{1, 2, 3, 4});
    EXPECT_EQ(s->label(), "Play");
    EXPECT_EQ(s->value(), std::nullopt);
    EXPECT_EQ(s->traits(), 1u);
    EXPECT_EQ(s->rowRange(), (SPTRange{2, 1}));
    EXPECT_EQ(s->frame(), (SPTRect{1, 2, 3, 4}));
    const std::string d = s->description();
    // Searching backward from position 0 can match only at the start, which makes this a prefix
    // test; the address after it varies.
    EXPECT_EQ(d.rfind("SPTElementSnapshot<0x", 0), 0u);
    EXPECT_NE(d.find(">. Label:Play Value:(null) traits:1 frame:"), std::string::npos);
}

}  // namespace
}  // namespace spokeltouch
