// The units records carry: each symbol reads back as its unit, unknown symbols are refused, and
// compatibility follows the kind of quantity.
#include <gtest/gtest.h>

#include <string>

#include "kestros/health/HealthUnits.h"

namespace kestros::health {
namespace {

TEST(HealthUnitsTest, EverySymbolReadsBackAsItsUnitAndOthersAreRefused) {
    for (const auto& unit : kUnits) {
        auto read = unitFromString(unit.symbol);
        ASSERT_TRUE(read) << unit.symbol;
        EXPECT_EQ(std::string(read->symbol), unit.symbol);
        EXPECT_EQ(read->kind, unit.kind) << unit.symbol;
    }
    for (const char* bad : {"", "M", "mile", "kcal ", "cal"}) EXPECT_FALSE(unitFromString(bad)) << '"' << bad << '"';
}

TEST(HealthUnitsTest, UnitsAreCompatibleExactlyWhenTheyMeasureTheSameQuantity) {
    struct Case {
        Unit a, b;
        bool compatible;
    };
    const Case cases[] = {
        {kUnitMile, kUnitMeter, true},        {kUnitInch, kUnitYard, true},    {kUnitMinute, kUnitSecond, true},
        {kUnitHour, kUnitSecond, true},       {kUnitJoule, kUnitKilocalorie, true},
        {kUnitMeter, kUnitKilocalorie, false}, {kUnitSecond, kUnitMeter, false}, {kUnitJoule, kUnitSecond, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isCompatible(c.a, c.b), c.compatible) << c.a.symbol << " / " << c.b.symbol;
}

}  // namespace
}  // namespace kestros::health
