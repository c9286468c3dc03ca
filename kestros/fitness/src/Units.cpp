/*
 * Holds the user's choice of distance and energy units and converts between them and metres or
 * kilocalories. UnitManager reads the preference store on each query and, for distance, falls back
 * to the region's custom when the stored unit is missing or unsuitable. The free functions look
 * the unit up at the time of the call, so a pair of opposite conversions cancels out only if the
 * preference did not change in between.
 */
#include "kestros/fitness/Units.h"

#include <cmath>

#include "Internal.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::fitness {

namespace {

constexpr double kJoulesPerKilocalorie = 4184;

// Swimming is measured in metres or yards, the other types in kilometres or miles; getter and
// setter share this rule.
bool fitsType(DistanceType type, DistanceUnit unit) {
    if (type == DistanceType::Swimming) return unit == DistanceUnit::Meters || unit == DistanceUnit::Yards;
    return unit == DistanceUnit::Kilometers || unit == DistanceUnit::Miles;
}

DistanceUnit defaultUnit(DistanceType type) {
    bool miles = detail::regionUsesMiles();
    if (type == DistanceType::Swimming) return miles ? DistanceUnit::Yards : DistanceUnit::Meters;
    return miles ? DistanceUnit::Miles : DistanceUnit::Kilometers;
}

// Maps numbers outside the enumeration to WalkingRunning, so the key, the default and the unit
// check all work on one known type.
DistanceType knownType(DistanceType type) {
    switch (type) {
    case DistanceType::WalkingRunning:
    case DistanceType::Swimming:
    case DistanceType::Cycling:
        return type;
    }
    return DistanceType::WalkingRunning;
}

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0; }

}  // namespace

std::string distanceUnitKey(DistanceType type) {
    switch (knownType(type)) {
    case DistanceType::Swimming:
        return "DistanceUnit.Swimming";
    case DistanceType::Cycling:
        return "DistanceUnit.Cycling";
    case DistanceType::WalkingRunning:
        break;
    }
    return "DistanceUnit.WalkingRunning";
}

UnitManager& UnitManager::shared() {
    // Never deleted, so the reference stays valid until the process ends.
    static auto* manager = new UnitManager;
    return *manager;
}

DistanceUnit UnitManager::distanceUnit(DistanceType type) const {
    type = knownType(type);
    auto stored = detail::readInteger(distanceUnitKey(type));
    // A stored unit of the wrong kind, such as miles under the swimming key, is passed over but
    // not erased.
    if (stored && fitsType(type, DistanceUnit(*stored))) return DistanceUnit(*stored);
    return defaultUnit(type);
}

void UnitManager::setDistanceUnit(DistanceType type, DistanceUnit unit) {
    type = knownType(type);
    if (!fitsType(type, unit)) return;
    auto stored = detail::readInteger(distanceUnitKey(type));
    // A first choice is written even if it equals the regional default, and so outlasts a later
    // change of region.
    if (stored && *stored == int64_t(unit)) return;
    (void)detail::fitnessDefaults().setInteger(int64_t(unit), distanceUnitKey(type));
    // Posted after the write, so an observer that queries the manager gets the new unit.
    notify::NotificationCenter::defaultCenter().post(kUnitPreferencesDidChangeNotification, this);
}

EnergyUnit UnitManager::energyUnit() const {
    auto stored = detail::readInteger(kEnergyUnitKey);
    // Only the exact number for kilojoules selects them; a missing or unknown value means
    // kilocalories.
    return stored && *stored == int64_t(EnergyUnit::Kilojoules) ? EnergyUnit::Kilojoules : EnergyUnit::Kilocalories;
}

void UnitManager::setEnergyUnit(EnergyUnit unit) {
    if (unit != EnergyUnit::Kilocalories && unit != EnergyUnit::Kilojoules) return;
    auto stored = detail::readInteger(kEnergyUnitKey);
    if (stored && *stored == int64_t(unit)) return;
    (void)detail::fitnessDefaults().setInteger(int64_t(unit), kEnergyUnitKey);
    notify::NotificationCenter::defaultCenter().post(kUnitPreferencesDidChangeNotification, this);
}

DistanceUnit userDistanceUnit(DistanceType type) { return UnitManager::shared().distanceUnit(type); }
EnergyUnit userEnergyUnit() { return UnitManager::shared().energyUnit(); }

double metersPerUnit(DistanceUnit unit) {
    switch (unit) {
    case DistanceUnit::Meters:
        return 1;
    case DistanceUnit::Kilometers:
        return 1000;
    case DistanceUnit::Miles:
        return 1609.344;
    case DistanceUnit::Yards:
        return 0.9144;
    }
    // Reached for values outside the enumeration. A factor of 1 keeps the division in
    // userDistanceFromMeters defined.
    return 1;
}

double metersPerUserUnit(DistanceType type) { return metersPerUnit(userDistanceUnit(type)); }

double userDistanceFromMeters(double meters, DistanceType type) {
    // With miles, 5000 m gives 5000 / 1609.344, about 3.11. NaN and infinity become 0 before the
    // division.
    return finiteOrZero(meters) / metersPerUserUnit(type);
}

double metersFromUserDistance(double userDistance, DistanceType type) {
    return finiteOrZero(userDistance) * metersPerUserUnit(type);
}

double userEnergyFromKilocalories(double kilocalories) {
    kilocalories = finiteOrZero(kilocalories);
    // The constant is in joules, hence the division by 1000: 100 kilocalories become 418.4
    // kilojoules.
    return userEnergyUnit() == EnergyUnit::Kilojoules ? kilocalories * kJoulesPerKilocalorie / 1000 : kilocalories;
}

double kilocaloriesFromUserEnergy(double userEnergy) {
    userEnergy = finiteOrZero(userEnergy);
    return userEnergyUnit() == EnergyUnit::Kilojoules ? userEnergy * 1000 / kJoulesPerKilocalorie : userEnergy;
}

}  // namespace kestros::fitness
