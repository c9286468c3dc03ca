#pragma once

// Texts of workout values in the wearer's units and locale (kestros/bundle's current locale;
// numbers through ICU: the locale's digits, decimal separator and grouping; durations and paces
// in Western digits, as clocks show them). Every function takes raw values in metres, kilocalories and seconds and
// converts them with the unit manager.
//
// Values that cannot be shown (NaN, infinities) read as 0; negative distances and energies read
// as 0. Distances round down, so that a goal never shows as reached before it is; every other
// number rounds to the nearest.

#include <string>
#include <string_view>

#include "kestros/fitness/FitnessTypes.h"

namespace kestros::fitness {

// The locale the texts are made for: the current locale of kestros/bundle ("en_US" when none).
std::string currentLocaleIdentifier();
// The locale's numbering system by ICU name: "latn" for Western digits, "arab", "deva", ...
std::string numberingSystemName(std::string_view localeIdentifier);
std::string currentNumberingSystemName();
// Upper case by the rules of the current locale (Turkish dotted i and the like).
std::string localizedUppercase(std::string_view text);

// A number with exactly `decimals` fraction digits (0-6), grouped: 1234.5 with 1 -> "1,234.5".
std::string localizedNumber(double value, int decimals);
// A fraction as a percentage: 0.425 with 0 decimals -> "43%" (the locale's form).
std::string localizedPercent(double fraction, int decimals);
// The locale's decimal separator: "." for en_US, "," for de_DE.
std::string decimalSeparatorText();

// A duration, seconds truncated to whole seconds (the sub-seconds are shown apart):
//   HoursMinutesSeconds (1)  "H:MM:SS" always:            3661 -> "1:01:01", 59.75 -> "0:00:59"
//   MinutesSeconds (2)       "MM:SS", minutes not capped: 3661 -> "61:01",   59.75 -> "00:59"
//   Workout (3)              "M:SS" below an hour, "H:MM:SS" from one:
//                                                         3661 -> "1:01:01", 59.75 -> "0:59"
// Other type numbers read as Workout.
std::string timeText(double seconds, TimeFormatType type);
std::string timeText(double seconds, int32_t type);

// Unit names. Short: "m", "km", "mi", "yd", "kcal", "kJ"; long: "meters", "kilometers", "miles",
// "yards", "kilocalories", "kilojoules" (singular for exactly 1 in the long texts of a value).
std::string shortDistanceUnitText(DistanceUnit unit);
std::string longDistanceUnitText(DistanceUnit unit);
// The wearer's unit for the type, short, upper case by the locale ("KM").
std::string shortUppercaseDistanceUnitText(DistanceType type);
std::string shortEnergyUnitText(EnergyUnit unit);
// The wearer's energy unit, short ("kcal").
std::string shortActiveEnergyUnitText();

// A distance in the wearer's unit for the type, `decimals` fraction digits (0-6), in a unit
// style: 5000 m, WalkingRunning, km, style 1, 2 decimals -> "5.00 km".
std::string distanceText(double meters, DistanceType type, UnitStyle style, int decimals = 2);
// The same in a given unit.
std::string distanceText(double meters, DistanceUnit unit, UnitStyle style, int decimals = 2);

// A distance in the unit that suits its size: below a tenth of the wearer's long unit
// (kilometres or miles) the short unit, metres or yards, as a whole number ("85" m, "160" yd);
// from there the long unit with 2 decimals ("0.10" km). Swimming stays in the wearer's unit with
// no decimals. `unit` is the unit chosen.
struct AdaptiveDistanceText {
    std::string text;
    DistanceUnit unit = DistanceUnit::Kilometers;
};
AdaptiveDistanceText adaptiveDistanceText(double meters, DistanceType type, UnitStyle style);

// Energy in the wearer's unit, no decimals: 312.6 kcal, style 1 -> "313 kcal". The total type
// names its unit "total kilocalories" in the long style; otherwise the types read the same.
std::string energyText(double kilocalories, EnergyType type, UnitStyle style);
std::string activeEnergyText(double kilocalories, UnitStyle style);

// Pace: a duration per one of the wearer's units, "M'SS\"" (330 -> "5'30\""), from an hour
// "H:MM'SS\"". With gating, a pace that is no pace (not positive, not finite, or 100 minutes and
// more per unit: standing still) gives the invalid form kInvalidPaceText.
inline constexpr const char* kInvalidPaceText = "--'--\"";
std::string paceText(double secondsPerUserUnit, bool gateInvalid = true);
// Speed: meters covered in seconds, as the wearer's units per hour with 1 decimal; short units
// "km/h", "mph", long "kilometers per hour", "miles per hour". Not positive seconds give 0.
std::string speedText(double meters, double seconds, DistanceType type, UnitStyle style = kUnitStyleValueOnly);

}  // namespace kestros::fitness
