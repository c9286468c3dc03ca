/*
 * Turns distances and moments into text for the current locale with ICU. Distances go through a
 * cached pair of measure formatters, guarded by one mutex and rebuilt when the locale identifier
 * changes; the unit is chosen first and the value rounded for it. Timestamps build a pattern from
 * a skeleton on each call, adding the day or the zone where needed. An ICU failure gives "?" in
 * both.
 */
#include "PeltoMaps/Guidance/RouteFormattingTools.h"

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/smpdtfmt.h>
#include <unicode/ulocdata.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "PeltoMaps/Foundation/MapsTimeZoneZone.h"
#include "kestros/bundle/Locale.h"
#include "kestros/time/Clock.h"

namespace peltomaps::RouteFormattingTools {

namespace {

constexpr double kMetresPerMile = 1609.344;
constexpr double kFeetPerMetre = 3.280839895013124;

// The distance formatters, made once for the locale and again only when the wearer changes it.
struct DistanceFormatters {
    std::mutex mutex;
    std::string localeIdentifier;
    bool imperial = false;
    std::unique_ptr<icu::MeasureFormat> shortFormat;
    std::unique_ptr<icu::MeasureFormat> fullFormat;
};

DistanceFormatters& distanceFormatters() {
    static auto* made = new DistanceFormatters;
    return *made;
}

// The caller must hold f.mutex, since the cached fields are read and replaced here without
// locking. The locale is read on each call, so a change shows at the next distance formatted.
bool prepare(DistanceFormatters& f) {
    const std::string identifier = kestros::bundle::currentLocaleIdentifier();
    if (f.shortFormat && f.fullFormat && identifier == f.localeIdentifier) return true;
    const icu::Locale locale(identifier.c_str());
    UErrorCode status = U_ZERO_ERROR;
    const UMeasurementSystem system = ulocdata_getMeasurementSystem(locale.getName(), &status);
    f.imperial = U_SUCCESS(status) && (system == UMS_US || system == UMS_UK);
    status = U_ZERO_ERROR;
    auto shortFormat = std::make_unique<icu::MeasureFormat>(locale, UMEASFMT_WIDTH_SHORT, status);
    auto fullFormat = std::make_unique<icu::MeasureFormat>(locale, UMEASFMT_WIDTH_WIDE, status);
    if (U_FAILURE(status)) return false;
    f.shortFormat = std::move(shortFormat);
    f.fullFormat = std::move(fullFormat);
    f.localeIdentifier = identifier;
    return true;
}

// One decimal below ten of the big unit, whole numbers above; small distances in steps of ten.
double roundedBig(double value) { return value < 10 ? std::round(value * 10) / 10 : std::round(value); }
// For example, 94 stays 94 and 104 becomes 100. In the big unit 9.96 becomes 10 and 12.4 becomes
// 12.
double roundedSmall(double value) { return value < 100 ? std::round(value) : std::round(value / 10) * 10; }

std::string formatDistance(double metres, bool full) {
    if (std::isnan(metres)) return "?";
    // The sign is dropped: -1500 metres reads the same as 1500.
    metres = std::fabs(metres);
    auto& f = distanceFormatters();
    // Held until the text is made, because another thread could otherwise replace the formatters
    // while they are in use.
    std::lock_guard l(f.mutex);
    if (!prepare(f)) return "?";
    UErrorCode status = U_ZERO_ERROR;
    double value;
    icu::MeasureUnit* unit;
    if (f.imperial) {
        // A tenth of a mile is about 161 metres or 528 feet. 150 metres is 492.1 feet and shows as
        // 490 feet; 200 metres is 0.124 miles and shows as 0.1.
        if (metres < 0.1 * kMetresPerMile) {
            value = roundedSmall(metres * kFeetPerMetre);
            unit = icu::MeasureUnit::createFoot(status);
        } else {
            value = roundedBig(metres / kMetresPerMile);
            unit = icu::MeasureUnit::createMile(status);
        }
    } else if (metres < 1000) {
        value = roundedSmall(metres);
        unit = icu::MeasureUnit::createMeter(status);
    } else {
        value = roundedBig(metres / 1000);
        unit = icu::MeasureUnit::createKilometer(status);
    }
    // An infinite distance passes the NaN test above and comes out as zero of the big unit.
    if (!std::isfinite(value)) value = 0;
    // The measure adopts the unit, so it is not deleted here.
    icu::Measure measure(icu::Formattable(value), unit, status);
    icu::UnicodeString out;
    icu::FieldPosition position;
    (full ? f.fullFormat : f.shortFormat)->formatMeasures(&measure, 1, out, position, status);
    if (U_FAILURE(status)) return "?";
    std::string text;
    out.toUTF8String(text);
    return text;
}

}  // namespace

std::string _maps_shortLocalizedStringForDistance(double metres) { return formatDistance(metres, false); }
std::string _maps_localizedStringForDistance(double metres) { return formatDistance(metres, true); }

std::string _maps_localizedTimestampStringForDepartureArrivalDate(AbsoluteTime date, const TimeZone* zone,
                                                                  bool canIncludeDate, bool suppressTimeZoneDisplay,
                                                                  bool useShortFormat) {
    if (!std::isfinite(date)) return "?";
    date = std::clamp(date, -kMapsDateLimit, kMapsDateLimit);
    const TimeZone calendarZone = TimeZone::defaultTimeZone();
    // A reference, not a copy: calendarZone must outlive its uses below.
    const TimeZone& shown = zone ? *zone : calendarZone;
    const bool showZone = zone && !suppressTimeZoneDisplay &&
                          !MapsExtra::_maps_isEquivalentToTimeZone(*zone, &calendarZone, std::optional<AbsoluteTime>(date));
    const double offset = shown.secondsFromGMTForDate(date);
    const double now = currentAbsoluteTime();
    // Counts whole days since 2001 in the shown zone's clock time. Each moment takes its own
    // offset, so a daylight saving change between them does not shift the day. floor, unlike
    // truncation, keeps the days just before and just after the epoch apart.
    const bool otherDay = std::floor((date + offset) / 86400) != std::floor((now + shown.secondsFromGMTForDate(now)) / 86400);
    // The "j" asks ICU for the locale's own hour style, 12 or 24 hours. The generator below also
    // settles the order and punctuation of the fields.
    icu::UnicodeString skeleton(u"jmm");
    if (canIncludeDate && otherDay) skeleton.insert(0, useShortFormat ? u"Md " : u"MMMd ");
    if (showZone) skeleton.append(u" z");

    const icu::Locale locale(kestros::bundle::currentLocaleIdentifier().c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return "?";
    const icu::UnicodeString pattern = generator->getBestPattern(skeleton, status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) return "?";
    {
        // setTimeZone copies the zone, so the lock covers the copy and formatting runs without it.
        // The offset lookups above take this same mutex, which is not recursive, and so must stay
        // outside this block.
        std::lock_guard l(shown.zone()->mutex);
        format.setTimeZone(*shown.zone()->icu);
    }
    icu::UnicodeString out;
    format.format((date + double(kestros::time::kAbsoluteTimeEpoch)) * 1000.0, out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

}  // namespace peltomaps::RouteFormattingTools
