/*
 * Checks string lookup in the app's real table and the filling of format directives. The lookup
 * tests need the fixture's bundle and language, while the format cases are plain inputs and run
 * without it.
 */
#include "PeltoMaps/Foundation/MapsLocalizedString.h"

#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"

namespace {

using namespace peltomaps;

class MapsLocalizedStringTest : public mapstest::MapsTest {};

TEST_F(MapsLocalizedStringTest, KnownKeysReadTheTableAndMissingOnesSayNotFound) {
    EXPECT_EQ(MapsLocalizedString("North West"), "North West");
    EXPECT_EQ(MapsLocalizedString("TimeLabel_WithTraffic"), "%@ with traffic");
    EXPECT_EQ(MapsLocalizedString("No such key [Pelto]"), "localized string not found");
}

TEST(MapsFormatTest, FillsTextAndIntegerDirectivesAndKeepsTheRest) {
    struct Case {
        const char* format;
        std::vector<MapsFormatArgument> arguments;
        const char* expected;
    };
    // An argument is used when it exists and its type fits the directive; otherwise the directive
    // stays as written. So "%@ and %@" with one text fills the first and keeps the second, and
    // "%9$@" with one argument is left whole.
    const Case cases[] = {
        {"%@ with traffic", {std::string("12 min")}, "12 min with traffic"},
        {"%ld ±%ld", {int64_t(-5), int64_t(33)}, "-5 ±33"},
        {"%2$@ then %1$@", {std::string("a"), std::string("b")}, "b then a"},
        {"100%%", {}, "100%"},
        {"%@ and %@", {std::string("one")}, "one and %@"},
        {"%ld", {std::string("not a number")}, "%ld"},
        {"%s %n %x", {std::string("x")}, "%s %n %x"},
        {"trailing %", {}, "trailing %"},
        {"%9$@", {std::string("x")}, "%9$@"},
    };
    for (const auto& c : cases) EXPECT_EQ(MapsFormat(c.format, c.arguments), c.expected) << c.format;
}

}  // namespace
