#pragma once

// The wearer's units and the conversions between them and the units values are kept in (metres
// and kilocalories). The unit manager keeps the choice in the fitness preference domain
// (Settings.h):
//
//   key                               default
//   "DistanceUnit.WalkingRunning"     2 kilometres (3 miles where the locale's region measures
//   "DistanceUnit.Cycling"              in miles: US, GB, LR, MM)
//   "DistanceUnit.Swimming"           1 metres (4 yards where the region measures in miles)
//   "EnergyUnit"                      1 kilocalories
//
// A stored number that is no unit of the distance type reads as the default.

#include <string>

#include "kestros/fitness/FitnessTypes.h"

namespace kestros::fitness {

inline constexpr const char* kEnergyUnitKey = "EnergyUnit";
// "DistanceUnit.WalkingRunning", "DistanceUnit.Swimming", "DistanceUnit.Cycling".
std::string distanceUnitKey(DistanceType type);

// In-process (kestros/notify NotificationCenter::defaultCenter()) notification posted after the
// unit manager changed a unit; its object is the unit manager.
inline constexpr const char* kUnitPreferencesDidChangeNotification = "FitnessUnitPreferencesDidChangeNotification";

// Main thread only, like the views that show its units.
class UnitManager {
public:
    static UnitManager& shared();

    DistanceUnit distanceUnit(DistanceType type) const;
    // A unit that does not fit the type (yards for cycling, kilometres for swimming) is ignored.
    // Posts kUnitPreferencesDidChangeNotification when the unit changed.
    void setDistanceUnit(DistanceType type, DistanceUnit unit);
    EnergyUnit energyUnit() const;
    void setEnergyUnit(EnergyUnit unit);

private:
    UnitManager() = default;
};

// The wearer's unit for a distance type (the unit manager's).
DistanceUnit userDistanceUnit(DistanceType type);
EnergyUnit userEnergyUnit();

// Metres in one unit: 1, 1000, 1609.344, 0.9144.
double metersPerUnit(DistanceUnit unit);
// Metres in one of the wearer's units for the type.
double metersPerUserUnit(DistanceType type);
double userDistanceFromMeters(double meters, DistanceType type);
double metersFromUserDistance(double userDistance, DistanceType type);

// 1 kcal = 4.184 kJ.
double userEnergyFromKilocalories(double kilocalories);
double kilocaloriesFromUserEnergy(double userEnergy);

}  // namespace kestros::fitness
