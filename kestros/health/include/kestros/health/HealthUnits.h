#pragma once

// The health framework's units as records carry them: a symbol and the kind of quantity it
// measures. Two units are compatible when they measure the same kind (a goal in miles is a
// distance, as one in meters is).

#include <optional>
#include <string_view>

namespace kestros::health {

enum class QuantityKind { Length, Energy, Time };

struct Unit {
    const char* symbol;
    QuantityKind kind;
};

inline constexpr Unit kUnitInch{"in", QuantityKind::Length};
inline constexpr Unit kUnitMeter{"m", QuantityKind::Length};
inline constexpr Unit kUnitFoot{"ft", QuantityKind::Length};
inline constexpr Unit kUnitYard{"yd", QuantityKind::Length};
inline constexpr Unit kUnitMile{"mi", QuantityKind::Length};
inline constexpr Unit kUnitSecond{"s", QuantityKind::Time};
inline constexpr Unit kUnitMinute{"min", QuantityKind::Time};
inline constexpr Unit kUnitHour{"hr", QuantityKind::Time};
inline constexpr Unit kUnitJoule{"J", QuantityKind::Energy};
inline constexpr Unit kUnitKilocalorie{"kcal", QuantityKind::Energy};

inline constexpr Unit kUnits[] = {kUnitInch,   kUnitMeter,  kUnitFoot, kUnitYard,  kUnitMile,
                                  kUnitSecond, kUnitMinute, kUnitHour, kUnitJoule, kUnitKilocalorie};

// The unit of a symbol; none for a symbol the framework does not know (symbols are case-sensitive:
// "m" is a meter, "M" nothing).
constexpr std::optional<Unit> unitFromString(std::string_view symbol) {
    for (const auto& unit : kUnits)
        if (symbol == unit.symbol) return unit;
    return std::nullopt;
}

constexpr bool isCompatible(const Unit& a, const Unit& b) { return a.kind == b.kind; }

}  // namespace kestros::health
