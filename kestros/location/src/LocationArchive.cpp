/*
 * Converts a Location to a binary property list and back. The writer puts the fields in an inner
 * record tagged with a class name and stores it under one root key; the reader checks that nesting
 * and tag before it takes any number. Course and speed are not part of the record.
 */
#include "kestros/location/LocationArchive.h"

#include <cmath>

#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"

namespace kestros::location {

std::vector<uint8_t> archiveLocation(const Location& l) {
    plist::Dictionary record;
    record.set("$class", kLocationRecordClassName)
        .set("latitude", l.coordinate.latitude)
        .set("longitude", l.coordinate.longitude)
        .set("altitude", l.altitude)
        .set("horizontalAccuracy", l.horizontalAccuracy)
        .set("verticalAccuracy", l.verticalAccuracy)
        .set("timestamp", l.timestamp)
        .set("integrity", int64_t(l.integrity));
    plist::Dictionary root;
    root.set(kLocationArchiveKey, std::move(record).freeze());
    auto bytes = plist::encodeBinary(std::move(root).freeze());
    // A failed encoding comes back as an empty vector, so callers must check for emptiness.
    return bytes ? std::move(*bytes) : std::vector<uint8_t>{};
}

std::optional<Location> unarchiveLocation(std::span<const uint8_t> archive) {
    auto v = plist::decodeBinary(archive);
    if (!v || !v->isDictionary()) return std::nullopt;
    auto record = v->getDictionary(kLocationArchiveKey);
    // Comparing optionals rejects a missing tag and a wrong one alike.
    if (!record || record->getString("$class") != std::optional<std::string>(kLocationRecordClassName))
        return std::nullopt;
    auto lat = record->getDouble("latitude");
    auto lon = record->getDouble("longitude");
    // NaN is never greater than 90, so the range test alone would let it through. Exactly 90 and
    // 180 are accepted.
    if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon) || std::fabs(*lat) > 90 || std::fabs(*lon) > 180)
        return std::nullopt;
    Location l;
    l.coordinate = {*lat, *lon};
    l.altitude = record->getDouble("altitude").value_or(0);
    l.horizontalAccuracy = record->getDouble("horizontalAccuracy").value_or(-1);
    l.verticalAccuracy = record->getDouble("verticalAccuracy").value_or(-1);
    l.timestamp = record->getDouble("timestamp").value_or(0);
    l.integrity = int(record->getInt("integrity").value_or(kLocationIntegrityLowest));
    return l;
}

}  // namespace kestros::location
