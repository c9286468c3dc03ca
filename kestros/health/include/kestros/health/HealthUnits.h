#pragma once

// The health framework's units as records carry them: a symbol, the kind of quantity it measures
// and its size in the kind's base unit (meter, second, joule, count per minute). Two units are
// compatible when they measure the same kind (a goal in miles is a distance, as one in meters is).

#include <optional>
#include <string_view>

namespace kestros::health {

enum class QuantityKind { Length, Energy, Time, Frequency };

struct Unit {
    const char* symbol;
    QuantityKind kind;
    // How many base units one of this unit is.
    double factor = 1.0;

    friend constexpr bool operator==(const Unit& a, const Unit& b) {
        return a.kind == b.kind && a.factor == b.factor && std::string_view(a.symbol) == std::string_view(b.symbol);
    }
};

inline constexpr Unit kUnitInch{"in", QuantityKind::Length, 0.0254};
inline constexpr Unit kUnitMeter{"m", QuantityKind::Length, 1.0};
inline constexpr Unit kUnitFoot{"ft", QuantityKind::Length, 0.3048};
inline constexpr Unit kUnitYard{"yd", QuantityKind::Length, 0.9144};
inline constexpr Unit kUnitMile{"mi", QuantityKind::Length, 1609.344};
inline constexpr Unit kUnitSecond{"s", QuantityKind::Time, 1.0};
inline constexpr Unit kUnitMinute{"min", QuantityKind::Time, 60.0};
// "hr" is the symbol goal records already carry; "h" reads as the same unit.
inline constexpr Unit kUnitHour{"hr", QuantityKind::Time, 3600.0};
inline constexpr Unit kUnitJoule{"J", QuantityKind::Energy, 1.0};
inline constexpr Unit kUnitKilojoule{"kJ", QuantityKind::Energy, 1000.0};
inline constexpr Unit kUnitKilocalorie{"kcal", QuantityKind::Energy, 4184.0};
// Heart rate.
inline constexpr Unit kUnitCountPerMinute{"count/min", QuantityKind::Frequency, 1.0};

inline constexpr Unit kUnits[] = {kUnitInch,   kUnitMeter,  kUnitFoot,  kUnitYard,     kUnitMile,
                                  kUnitSecond, kUnitMinute, kUnitHour,  kUnitJoule,    kUnitKilojoule,
                                  kUnitKilocalorie, kUnitCountPerMinute};

// The unit of a symbol; none for a symbol the framework does not know (symbols are case-sensitive:
// "m" is a meter, "M" nothing).
constexpr std::optional<Unit> unitFromString(std::string_view symbol) {
    for (const auto& unit : kUnits)
        if (symbol == unit.symbol) return unit;
    if (symbol == "h") return kUnitHour;
    return std::nullopt;
}

constexpr bool isCompatible(const Unit& a, const Unit& b) { return a.kind == b.kind; }

}  // namespace kestros::health
