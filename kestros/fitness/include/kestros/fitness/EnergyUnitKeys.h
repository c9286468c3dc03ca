#pragma once

// The fitness UI framework's energy-key function: a text that names an energy unit has one
// localisation key per unit. Kilocalories use the key itself, kilojoules the key followed by
// "_KJ". Header only.

#include <string>
#include <string_view>

#include "kestros/fitness/Units.h"

namespace kestros::fitness {

inline constexpr const char* kKilojoulesKeySuffix = "_KJ";

inline std::string energyUnitKeyForKey(std::string_view key, EnergyUnit unit) {
    std::string out(key);
    if (unit == EnergyUnit::Kilojoules) out += kKilojoulesKeySuffix;
    return out;
}

// For the wearer's energy unit.
inline std::string energyUnitKeyForKey(std::string_view key) { return energyUnitKeyForKey(key, userEnergyUnit()); }

}  // namespace kestros::fitness
