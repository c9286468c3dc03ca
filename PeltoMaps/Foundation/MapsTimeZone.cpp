/*
 * Wraps ICU zones in shared values and answers offset questions about them. Each factory hands a
 * new ICU zone to adopt(), and later copies of that TimeZone share the one Zone. Offset lookups
 * lock the Zone's own mutex, while the process-wide default has a separate one. The equivalence
 * tests reduce both zones to their offsets at given moments, so names play no part.
 */
#include "PeltoMaps/Foundation/MapsTimeZone.h"
#include "PeltoMaps/Foundation/MapsTimeZoneZone.h"

#include <unicode/simpletz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/time/Clock.h"

namespace peltomaps {

AbsoluteTime currentAbsoluteTime() {
    return double(kestros::time::clock().wallNanoseconds()) / 1e9 - double(kestros::time::kAbsoluteTimeEpoch);
}

namespace {

// Takes ownership of the raw zone, which must not be null since its ID is read at once. The name
// is copied out here so that name() needs no lock.
std::shared_ptr<const TimeZone::Zone> adopt(icu::TimeZone* zone) {
    auto made = std::make_shared<TimeZone::Zone>();
    made->icu.reset(zone);
    icu::UnicodeString id;
    zone->getID(id);
    id.toUTF8String(made->name);
    return made;
}

struct Defaults {
    std::mutex mutex;
    std::optional<TimeZone> zone;
};

Defaults& defaults() {
    static auto* d = [] {
        auto* made = new Defaults;
        // The Defaults object is never deleted, so the captured pointer stays valid whenever the
        // reset runs.
        kestros::registerSingletonReset([made] {
            std::lock_guard l(made->mutex);
            made->zone.reset();
        });
        return made;
    }();
    return *d;
}

}  // namespace

std::optional<TimeZone> TimeZone::withName(std::string_view name) {
    if (name.empty()) return std::nullopt;
    const icu::UnicodeString id = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size())));
    icu::TimeZone* zone = icu::TimeZone::createTimeZone(id);
    if (!zone) return std::nullopt;
    // ICU answers an unknown name with its "unknown" zone rather than failing.
    if (*zone == icu::TimeZone::getUnknown()) {
        delete zone;
        return std::nullopt;
    }
    return TimeZone(adopt(zone));
}

TimeZone TimeZone::forSecondsFromGMT(int32_t seconds) {
    // No clock is a day or more from GMT.
    seconds = std::clamp(seconds, -86399, 86399);
    // For example, 19800 seconds is 330 minutes and gives "GMT+0530"; -37 gives "GMT-0000", though
    // the zone's offset is still -37 seconds.
    const int64_t minutes = (seconds < 0 ? -int64_t(seconds) : int64_t(seconds)) / 60;
    char id[24];
    std::snprintf(id, sizeof id, "GMT%c%02d%02d", seconds < 0 ? '-' : '+', int(minutes / 60 % 100), int(minutes % 60));
    // The name carries minutes only; the offset itself keeps its seconds.
    return TimeZone(adopt(new icu::SimpleTimeZone(seconds * 1000, icu::UnicodeString(id, -1, US_INV))));
}

TimeZone TimeZone::defaultTimeZone() {
    {
        // The lock ends with this block, so the host's zone is detected without holding it. That
        // zone is not stored: a call without a set default detects it again.
        std::lock_guard l(defaults().mutex);
        if (defaults().zone) return *defaults().zone;
    }
    return TimeZone(adopt(icu::TimeZone::detectHostTimeZone()));
}

void TimeZone::setDefaultTimeZone(std::optional<TimeZone> zone) {
    std::lock_guard l(defaults().mutex);
    defaults().zone = std::move(zone);
}

const std::string& TimeZone::name() const { return zone_->name; }

int32_t TimeZone::secondsFromGMTForDate(AbsoluteTime date) const {
    // A NaN would pass through clamp unchanged, so a date that is not finite becomes 0, the start
    // of 2001.
    if (!std::isfinite(date)) date = 0;
    // The zone rules cover this span many times over; beyond it the calendar arithmetic has no
    // meaning.
    date = std::clamp(date, -kMapsDateLimit, kMapsDateLimit);
    const UDate milliseconds = (date + double(kestros::time::kAbsoluteTimeEpoch)) * 1000.0;
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    std::lock_guard l(zone_->mutex);
    // The false says that the moment is in UTC, not local clock time. Both parts come back in
    // milliseconds.
    zone_->icu->getOffset(milliseconds, false, raw, dst, status);
    if (U_FAILURE(status)) return zone_->icu->getRawOffset() / 1000;
    return (raw + dst) / 1000;
}

int32_t TimeZone::secondsFromGMT() const { return secondsFromGMTForDate(currentAbsoluteTime()); }

namespace MapsExtra {

bool _maps_isEquivalentToTimeZone(const TimeZone& zone, const TimeZone* other, std::optional<AbsoluteTime> date) {
    if (!other) return false;
    if (date) return zone.secondsFromGMTForDate(*date) == other->secondsFromGMTForDate(*date);
    return zone.secondsFromGMT() == other->secondsFromGMT();
}

bool _maps_isEquivalentToTimeZone(const TimeZone& zone, const TimeZone* other, const std::vector<AbsoluteTime>* dates) {
    // Without this branch the loop below would answer true for an empty list, even with no other
    // zone.
    if (!dates || dates->empty()) return _maps_isEquivalentToTimeZone(zone, other, std::optional<AbsoluteTime>());
    for (AbsoluteTime date : *dates) {
        if (!_maps_isEquivalentToTimeZone(zone, other, std::optional<AbsoluteTime>(date))) return false;
    }
    return true;
}

bool _maps_hasSameOffsetFromGMTAsTimeZone(const TimeZone& zone, const TimeZone* other) {
    return _maps_isEquivalentToTimeZone(zone, other, std::optional<AbsoluteTime>());
}

}  // namespace MapsExtra

}  // namespace peltomaps
