/*
 * Checks the text made for instruction distances across units, locales, wording and rounding
 * modes, and which measurement system a locale implies.
 */
#include "kestros/maps/DistanceFormatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace kestros::maps;

TEST(DistanceFormatterTest, RoundsAndWordsInTheGivenUnits) {
    struct Case {
        const char* what;
        double metres;
        bool metric, yards, abbreviate;
        int32_t mode;
        const char* locale;
        // Empty when the distance has no wording: negative, NaN or infinite. Zero is valid and
        // gets a text.
        std::optional<std::string> expected;
    };
    // In the metric rows 23640 m is 23.64 km and loses its decimal, 340 m goes to the nearest 50
    // (350) or 10 (340) by mode, and 990 m rounds up far enough to change unit. In the others
    // 804.672 m is half of 1609.344, 30 m is 98.4 ft and gives 100, and 100 m is 109.4 yd and
    // gives 110.
    const Case cases[] = {
        {"kilometres with one decimal", 2500, true, false, true, 0, "en_US", "2.5 km"},
        {"the locale's decimal separator", 2500, true, false, true, 0, "de_DE", "2,5 km"},
        {"whole kilometres from ten", 23640, true, false, true, 0, "en_US", "24 km"},
        {"full unit words", 2500, true, false, false, 0, "en_US", "2.5 kilometers"},
        {"driving rounds metres to 50", 340, true, false, true, kInstructionDistanceModeDriving, "en_US", "350 m"},
        {"walking rounds metres to 10", 340, true, false, true, kInstructionDistanceModeWalking, "en_US", "340 m"},
        {"short distances in tens", 94, true, false, true, 0, "en_US", "90 m"},
        {"rounding up to a kilometre", 990, true, false, true, 0, "en_US", "1 km"},
        {"an unknown mode words as driving", 340, true, false, true, 7, "en_US", "350 m"},
        {"miles", 804.672, false, false, true, 0, "en_US", "0.5 mi"},
        {"feet below a tenth of a mile", 30, false, false, true, 0, "en_US", "100 ft"},
        {"yards below a tenth of a mile", 100, false, true, true, 0, "en_GB", "110 yd"},
        {"grouping in full words", 1609.344 * 1234, false, false, false, 0, "en_US", "1,234 miles"},
        {"zero", 0, true, false, true, 0, "en_US", "0 m"},
        {"negative", -5, true, false, true, 0, "en_US", std::nullopt},
        {"not a number", std::nan(""), true, false, true, 0, "en_US", std::nullopt},
        {"infinite", std::numeric_limits<double>::infinity(), true, false, true, 0, "en_US", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InstructionDistanceFormatter::stringFromDistance(c.metres, c.metric, c.yards, c.abbreviate, c.mode,
                                                                   c.locale),
                  c.expected)
            << c.what;
    }
}

// British English answers false to metric and true to yards, so a caller needs both answers to
// choose between feet and yards.
TEST(DistanceFormatterTest, MeasurementSystemOfTheLocale) {
    EXPECT_FALSE(localeUsesMetricSystem("en_US"));
    EXPECT_FALSE(localeUsesYards("en_US"));
    EXPECT_FALSE(localeUsesMetricSystem("en_GB"));
    EXPECT_TRUE(localeUsesYards("en_GB"));
    EXPECT_TRUE(localeUsesMetricSystem("fi_FI"));
    EXPECT_FALSE(localeUsesYards("fi_FI"));
    EXPECT_TRUE(localeUsesMetricSystem("de_DE"));
}

}  // namespace
