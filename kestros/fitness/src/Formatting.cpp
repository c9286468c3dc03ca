/*
 * Turns raw workout values into display text: numbers, percentages, durations, distances, energy,
 * pace and speed. Numeric quantities are converted to the user's unit, formatted through ICU in
 * the current locale, and then joined with a unit name in the requested style. Durations and pace
 * are instead built from whole seconds with plain digits. Non-finite input is replaced before it
 * reaches a formatter or an integer cast. If ICU can't open a formatter, a plain C format takes
 * over.
 */
#include "kestros/fitness/Formatting.h"

#include <unicode/numsys.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "kestros/base/Strings.h"
#include "kestros/bundle/Locale.h"
#include "kestros/fitness/Units.h"

namespace kestros::fitness {

namespace {

// Drops everything from "@" on and uses underscores: "en-US@calendar=gregorian" becomes "en_US".
std::string icuLocale(std::string_view id) {
    std::string s(id.substr(0, id.find('@')));
    std::replace(s.begin(), s.end(), '-', '_');
    return s;
}

std::string toUtf8(const UChar* s, int32_t n) {
    // One UTF-16 unit needs at most 3 UTF-8 bytes, and a surrogate pair needs 4 for its two units,
    // so this size suffices. The extra byte leaves room for a terminator.
    std::string out(size_t(std::max(n, 0)) * 3 + 1, '\0');
    int32_t length = 0;
    UErrorCode e = U_ZERO_ERROR;
    u_strToUTF8(out.data(), int32_t(out.size()), &length, s, n, &e);
    if (U_FAILURE(e)) return {};
    out.resize(size_t(length));
    return out;
}

double sane(double v) { return std::isfinite(v) ? v : 0; }

enum class Rounding { Nearest, Down };

struct NumberFormatCloser {
    void operator()(UNumberFormat* f) const { unum_close(f); }
};
using NumberFormatPtr = std::unique_ptr<UNumberFormat, NumberFormatCloser>;

// Opens a new formatter for each call, so a locale change takes effect at once. The returned
// pointer closes it; null means ICU failed, and callers must check for that.
NumberFormatPtr openFormat(UNumberFormatStyle style) {
    UErrorCode e = U_ZERO_ERROR;
    std::string loc = icuLocale(currentLocaleIdentifier());
    NumberFormatPtr f(unum_open(style, nullptr, 0, loc.c_str(), nullptr, &e));
    if (U_FAILURE(e)) return nullptr;
    return f;
}

std::string plainNumber(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// Shows exactly the clamped number of decimals, so 5 with two decimals reads "5.00". At two
// decimals, 4.996 gives "4.99" with Down and "5.00" with Nearest.
std::string formatNumber(double value, int decimals, Rounding rounding, UNumberFormatStyle style = UNUM_DECIMAL) {
    value = sane(value);
    decimals = std::clamp(decimals, 0, 6);
    if (rounding == Rounding::Down) {
        // The value was computed in floating point (4999.9999999 m for 5 km): a relative nudge
        // keeps a whole number from rounding down to the one below.
        value += std::abs(value) * 1e-9;
    }
    auto f = openFormat(style);
    // ICU's percent style multiplies by 100 by itself, so the plain fallback has to do it here.
    if (!f) return plainNumber(style == UNUM_PERCENT ? value * 100 : value, decimals);
    unum_setAttribute(f.get(), UNUM_MIN_FRACTION_DIGITS, decimals);
    unum_setAttribute(f.get(), UNUM_MAX_FRACTION_DIGITS, decimals);
    unum_setAttribute(f.get(), UNUM_ROUNDING_MODE, rounding == Rounding::Down ? UNUM_ROUND_DOWN : UNUM_ROUND_HALFUP);
    UChar buf[128];
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = unum_formatDouble(f.get(), value, buf, 128, nullptr, &e);
    if (U_FAILURE(e)) return plainNumber(value, decimals);
    return toUtf8(buf, n);
}

// Compares the formatted text, not the value, so "1.00" takes the plural unit name.
bool isOne(const std::string& number) { return number == "1"; }

// The two-line style puts the uppercased long unit under the number: "1" with miles gives "1", a
// newline and "MILE". A style outside the three cases returns the bare number.
std::string withUnit(const std::string& number, UnitStyle style, const std::string& shortUnit,
                     const std::string& longUnit, const std::string& longUnitSingular) {
    switch (style) {
    case kUnitStyleShort:
        return number + " " + shortUnit;
    case kUnitStyleLong:
        return number + " " + (isOne(number) ? longUnitSingular : longUnit);
    case kUnitStyleTwoLines:
        return number + "\n" + localizedUppercase(isOne(number) ? longUnitSingular : longUnit);
    default:
        return number;
    }
}

std::string singular(const std::string& plural) {
    return !plural.empty() && plural.back() == 's' ? plural.substr(0, plural.size() - 1) : plural;
}

std::string twoDigits(int64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
    return buf;
}

// Whole seconds of a duration; beyond 100,000 hours nothing real is being timed.
int64_t wholeSeconds(double seconds) {
    seconds = sane(seconds);
    if (seconds <= 0) return 0;
    // The cap of 3.6e8 seconds equals 100,000 hours times 3600 and is applied before the cast, so
    // the value fits the integer.
    return int64_t(std::floor(std::min(seconds, 3.6e8)));
}

}  // namespace

std::string currentLocaleIdentifier() {
    // The qualified call reaches the bundle library's function of the same name; without the
    // prefix this function would call itself.
    std::string id = bundle::currentLocaleIdentifier();
    return id.empty() ? std::string("en_US") : id;
}

std::string numberingSystemName(std::string_view localeIdentifier) {
    UErrorCode e = U_ZERO_ERROR;
    std::string loc = icuLocale(localeIdentifier);
    // createInstance hands over a new object, which the unique_ptr frees. Failure is reported as
    // "latn", the Western digits.
    std::unique_ptr<icu::NumberingSystem> ns(icu::NumberingSystem::createInstance(icu::Locale(loc.c_str()), e));
    if (U_FAILURE(e) || !ns) return "latn";
    return ns->getName();
}

std::string currentNumberingSystemName() { return numberingSystemName(currentLocaleIdentifier()); }

std::string localizedUppercase(std::string_view text) {
    std::string loc = icuLocale(currentLocaleIdentifier());
    return strings::uppercase(text, loc.c_str());
}

std::string localizedNumber(double value, int decimals) { return formatNumber(value, decimals, Rounding::Nearest); }

std::string localizedPercent(double fraction, int decimals) {
    return formatNumber(fraction, decimals, Rounding::Nearest, UNUM_PERCENT);
}

std::string decimalSeparatorText() {
    auto f = openFormat(UNUM_DECIMAL);
    if (!f) return ".";
    UChar buf[16];
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = unum_getSymbol(f.get(), UNUM_DECIMAL_SEPARATOR_SYMBOL, buf, 16, &e);
    if (U_FAILURE(e) || n <= 0) return ".";
    return toUtf8(buf, n);
}

// Fractions of a second are dropped, not rounded. For 3909 seconds the hour styles give "1:05:09"
// and MinutesSeconds gives "65:09", because its minutes don't wrap at 60. For 309 seconds
// HoursMinutesSeconds keeps the zero hour, "0:05:09", while Workout shows "5:09".
std::string timeText(double seconds, TimeFormatType type) {
    int64_t total = wholeSeconds(seconds);
    int64_t h = total / 3600, m = (total / 60) % 60, s = total % 60;
    switch (type) {
    case TimeFormatType::HoursMinutesSeconds:
        return std::to_string(h) + ":" + twoDigits(m) + ":" + twoDigits(s);
    case TimeFormatType::MinutesSeconds:
        return twoDigits(total / 60) + ":" + twoDigits(s);
    case TimeFormatType::Workout:
        break;
    }
    if (h > 0) return std::to_string(h) + ":" + twoDigits(m) + ":" + twoDigits(s);
    return std::to_string(m) + ":" + twoDigits(s);
}

std::string timeText(double seconds, int32_t type) {
    // Only these two raw values are cast to the enum; any other number falls back to the workout
    // style.
    if (type == 1 || type == 2) return timeText(seconds, TimeFormatType(type));
    return timeText(seconds, TimeFormatType::Workout);
}

std::string shortDistanceUnitText(DistanceUnit unit) {
    switch (unit) {
    case DistanceUnit::Meters:
        return "m";
    case DistanceUnit::Kilometers:
        return "km";
    case DistanceUnit::Miles:
        return "mi";
    case DistanceUnit::Yards:
        return "yd";
    }
    return "m";
}

std::string longDistanceUnitText(DistanceUnit unit) {
    switch (unit) {
    case DistanceUnit::Meters:
        return "meters";
    case DistanceUnit::Kilometers:
        return "kilometers";
    case DistanceUnit::Miles:
        return "miles";
    case DistanceUnit::Yards:
        return "yards";
    }
    return "meters";
}

std::string shortUppercaseDistanceUnitText(DistanceType type) {
    return localizedUppercase(shortDistanceUnitText(userDistanceUnit(type)));
}

std::string shortEnergyUnitText(EnergyUnit unit) { return unit == EnergyUnit::Kilojoules ? "kJ" : "kcal"; }

std::string shortActiveEnergyUnitText() { return shortEnergyUnitText(userEnergyUnit()); }

// Rounds down so that a distance isn't shown before it is reached: 4996 m reads "4.99 km" at two
// decimals. Negative and non-finite distances count as 0.
std::string distanceText(double meters, DistanceUnit unit, UnitStyle style, int decimals) {
    double value = std::max(0.0, sane(meters)) / metersPerUnit(unit);
    std::string number = formatNumber(value, decimals, Rounding::Down);
    std::string longUnit = longDistanceUnitText(unit);
    return withUnit(number, style, shortDistanceUnitText(unit), longUnit, singular(longUnit));
}

std::string distanceText(double meters, DistanceType type, UnitStyle style, int decimals) {
    return distanceText(meters, userDistanceUnit(type), style, decimals);
}

// Returns the unit along with the text, because the unit used can differ from the user's setting.
AdaptiveDistanceText adaptiveDistanceText(double meters, DistanceType type, UnitStyle style) {
    meters = std::max(0.0, sane(meters));
    DistanceUnit unit = userDistanceUnit(type);
    // Swimming keeps the user's unit however short the distance is, in whole numbers.
    if (type == DistanceType::Swimming) return {distanceText(meters, unit, style, 0), unit};
    // Below a tenth of the unit the text switches to a smaller one: with kilometers, 80 m reads
    // "80 m" and 100 m reads "0.10 km". Miles switch to yards, the other units to meters.
    if (meters < metersPerUnit(unit) / 10) {
        DistanceUnit small = unit == DistanceUnit::Miles ? DistanceUnit::Yards : DistanceUnit::Meters;
        return {distanceText(meters, small, style, 0), small};
    }
    return {distanceText(meters, unit, style, 2), unit};
}

std::string energyText(double kilocalories, EnergyType type, UnitStyle style) {
    EnergyUnit unit = userEnergyUnit();
    // Zero must stay the first argument: std::max then returns 0 for NaN, since the comparison
    // with NaN is false.
    double value = std::max(0.0, userEnergyFromKilocalories(kilocalories));
    std::string number = formatNumber(value, 0, Rounding::Nearest);
    std::string longUnit = unit == EnergyUnit::Kilojoules ? "kilojoules" : "kilocalories";
    // The prefix changes only the long and two-line styles; the short style reads the same for
    // both energy types.
    if (type == EnergyType::Total) longUnit = "total " + longUnit;
    return withUnit(number, style, shortEnergyUnitText(unit), longUnit, singular(longUnit));
}

std::string activeEnergyText(double kilocalories, UnitStyle style) {
    return energyText(kilocalories, EnergyType::Active, style);
}

std::string paceText(double secondsPerUserUnit, bool gateInvalid) {
    double v = sane(secondsPerUserUnit);
    // The gate rejects a pace of 100 minutes or more per unit, as well as zero, negative and
    // non-finite values. Without the gate, a non-finite or negative pace is shown as 0'00".
    if (gateInvalid && (!std::isfinite(secondsPerUserUnit) || v <= 0 || v >= 100 * 60)) return kInvalidPaceText;
    // Rounds before splitting into minutes and seconds, so 359.6 becomes 360 and reads 6'00"
    // instead of showing 60 seconds.
    int64_t total = wholeSeconds(std::round(v));
    int64_t h = total / 3600, m = (total / 60) % 60, s = total % 60;
    if (h > 0) return std::to_string(h) + ":" + twoDigits(m) + "'" + twoDigits(s) + "\"";
    return std::to_string(m) + "'" + twoDigits(s) + "\"";
}

std::string speedText(double meters, double seconds, DistanceType type, UnitStyle style) {
    meters = std::max(0.0, sane(meters));
    seconds = sane(seconds);
    // Without a positive duration the speed is 0, which avoids a division by zero. For 5 km in
    // 1500 seconds this gives 5 * 3600 / 1500 = 12.
    double perHour = seconds > 0 ? userDistanceFromMeters(meters, type) * 3600 / seconds : 0;
    std::string number = formatNumber(perHour, 1, Rounding::Nearest);
    bool miles = userDistanceUnit(type) == DistanceUnit::Miles;
    std::string longUnit = miles ? "miles per hour" : "kilometers per hour";
    if (userDistanceUnit(type) == DistanceUnit::Meters) longUnit = "meters per hour";
    if (userDistanceUnit(type) == DistanceUnit::Yards) longUnit = "yards per hour";
    std::string shortUnit = miles ? "mph" : userDistanceUnit(type) == DistanceUnit::Kilometers
                                                ? "km/h"
                                                : shortDistanceUnitText(userDistanceUnit(type)) + "/h";
    std::string singularUnit = longUnit;
    // The plural "s" sits before the first space, not at the end, so singular() can't remove it:
    // "miles per hour" becomes "mile per hour".
    if (auto space = singularUnit.find(' '); space != std::string::npos && space > 0 && singularUnit[space - 1] == 's')
        singularUnit.erase(space - 1, 1);
    return withUnit(number, style, shortUnit, longUnit, singularUnit);
}

}  // namespace kestros::fitness
