/*
 * Turns a distance in metres into localized text with a rounded value and a unit. The metric,
 * yards and travel mode arguments choose unit and rounding, and ICU words the result for the
 * locale. The formatters for the latest locale are cached behind a mutex. Two separate queries
 * tell a caller which unit system a locale uses.
 */
#include "kestros/maps/DistanceFormatter.h"

#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/ulocdata.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace kestros::maps {

namespace {

constexpr double kMetresPerMile = 1609.344;
constexpr double kMetresPerFoot = 0.3048;
constexpr double kMetresPerYard = 0.9144;
// Above this nothing is worded: the planet is smaller.
constexpr double kLongestDistance = 1.0e9;

// An ICU failure counts as metric.
UMeasurementSystem measurementSystem(std::string_view localeIdentifier) {
    const icu::Locale locale(std::string(localeIdentifier).c_str());
    UErrorCode status = U_ZERO_ERROR;
    const UMeasurementSystem system = ulocdata_getMeasurementSystem(locale.getName(), &status);
    return U_SUCCESS(status) ? system : UMS_SI;
}

double roundedTo(double value, double step) { return std::round(value / step) * step; }
// One decimal below ten of the big unit, whole numbers from there.
double roundedBig(double value) { return value < 10 ? std::round(value * 10) / 10 : std::round(value); }

// The last formatters made, for the locale they were made for: guidance asks for one locale
// again and again.
struct Formatters {
    // Must be held for as long as a formatter from this cache is in use, since a request for
    // another locale replaces and frees both.
    std::mutex mutex;
    std::string localeIdentifier;
    std::unique_ptr<icu::MeasureFormat> abbreviated;
    std::unique_ptr<icu::MeasureFormat> full;
};

Formatters& formatters() {
    // Allocated once and not freed, so it stays usable while other static objects are being
    // destroyed.
    static auto* made = new Formatters;
    return *made;
}

icu::MeasureFormat* formatterFor(Formatters& f, std::string_view localeIdentifier, bool abbreviate) {
    if (!f.abbreviated || !f.full || f.localeIdentifier != localeIdentifier) {
        const icu::Locale locale(std::string(localeIdentifier).c_str());
        UErrorCode status = U_ZERO_ERROR;
        // Both widths are built before the cache is touched. If ICU fails, the old pair stays in
        // place and still matches its stored locale.
        auto abbreviated = std::make_unique<icu::MeasureFormat>(locale, UMEASFMT_WIDTH_SHORT, status);
        auto full = std::make_unique<icu::MeasureFormat>(locale, UMEASFMT_WIDTH_WIDE, status);
        if (U_FAILURE(status)) return nullptr;
        f.abbreviated = std::move(abbreviated);
        f.full = std::move(full);
        f.localeIdentifier = std::string(localeIdentifier);
    }
    return abbreviate ? f.abbreviated.get() : f.full.get();
}

}  // namespace

namespace InstructionDistanceFormatter {

std::optional<std::string> stringFromDistance(double metres, bool useMetric, bool useYards, bool abbreviateUnits,
                                              int32_t mode, std::string_view localeIdentifier) {
    // The finite test comes first because NaN would pass both comparisons.
    if (!std::isfinite(metres) || metres < 0 || metres > kLongestDistance) return std::nullopt;
    const bool walking = mode == kInstructionDistanceModeWalking;
    UErrorCode status = U_ZERO_ERROR;
    double value = 0;
    icu::MeasureUnit* unit = nullptr;
    if (useMetric) {
        // Rounding happens before the unit is chosen, so 1000 m is not shown. When driving, 980 m
        // rounds to 1000 and becomes 1 km; when walking it stays 980 m. Likewise 130 m gives 150
        // when driving and 130 when walking.
        const double small = roundedTo(metres, walking || metres < 100 ? 10 : 50);
        if (small < 1000) {
            value = small;
            unit = icu::MeasureUnit::createMeter(status);
        } else {
            value = roundedBig(metres / 1000);
            unit = icu::MeasureUnit::createKilometer(status);
        }
    } else if (metres < 0.1 * kMetresPerMile) {
        if (useYards) {
            value = roundedTo(metres / kMetresPerYard, 10);
            unit = icu::MeasureUnit::createYard(status);
        } else {
            const double feet = metres / kMetresPerFoot;
            value = roundedTo(feet, walking || feet < 300 ? 10 : 50);
            unit = icu::MeasureUnit::createFoot(status);
        }
    } else {
        value = roundedBig(metres / kMetresPerMile);
        unit = icu::MeasureUnit::createMile(status);
    }
    if (U_FAILURE(status) || !unit) {
        // No measure has taken the unit yet, so it must be freed here; deleting null does nothing.
        delete unit;
        return std::nullopt;
    }
    auto& f = formatters();
    // Held until the text is made, because the formatter belongs to the shared cache.
    std::lock_guard l(f.mutex);
    icu::MeasureFormat* formatter = formatterFor(f, localeIdentifier, abbreviateUnits);
    if (!formatter) {
        delete unit;
        return std::nullopt;
    }
    // The measure owns the unit from here.
    icu::Measure measure(icu::Formattable(value), unit, status);
    icu::UnicodeString out;
    icu::FieldPosition position;
    formatter->formatMeasures(&measure, 1, out, position, status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string text;
    out.toUTF8String(text);
    return text;
}

}  // namespace InstructionDistanceFormatter

bool localeUsesMetricSystem(std::string_view localeIdentifier) {
    const UMeasurementSystem system = measurementSystem(localeIdentifier);
    // The UK system counts as not metric here, and localeUsesYards() then tells it apart from the
    // US one.
    return system != UMS_US && system != UMS_UK;
}

bool localeUsesYards(std::string_view localeIdentifier) { return measurementSystem(localeIdentifier) == UMS_UK; }

}  // namespace kestros::maps
