/*
 * Packs the state record into one bzip2 payload and unpacks it again by chaining the record's own
 * serializer with the in-memory bzip2 calls. When unpacking fails, the caller gets the error of
 * the stage that failed, either the stream or the record. The capped form repeats the plain one
 * and shortens the record it is given as it goes. The camera conversions share no state with the
 * payload code.
 */
#include "PeltoMaps/State/MapsActivityExtras.h"

#include <cfloat>
#include <cmath>

#include "PeltoMaps/State/MapsBzip2.h"

namespace peltomaps::MapsActivityExtras {

std::optional<std::vector<uint8_t>> bzip2CompressedData(const MapsActivity& activity) {
    return MapsBzip2::compress(activity.data());
}

kestros::Result<MapsActivity> initWithBzip2CompressedData(std::span<const uint8_t> bytes) {
    auto unpacked = MapsBzip2::decompress(bytes);
    if (!unpacked) return unpacked.error();
    return MapsActivity::initWithData(*unpacked);
}

std::optional<std::vector<uint8_t>> bzip2DataByIterativelyReducingIfNeeded(MapsActivity& activity, size_t maxBytes) {
    auto data = bzip2CompressedData(activity);
    // One compression per dropped place: bounded by the list.
    while (data && data->size() > maxBytes && activity.searchPlacesCount() > 0) {
        // selectedPlaceIndex keeps its value here, so it can end up past the shortened list;
        // selectedSearchPlace() then gives none. With 3 places and a cap of 1 byte, this runs 3
        // times, for 4 compressions in all.
        activity.removeLastSearchPlace();
        data = bzip2CompressedData(activity);
    }
    return data;
}

bool shouldIndex(const MapsActivity& activity) {
    return activity.hasDirectionsPlan() || activity.hasSearchCategoryStorage() || activity.hasSearchString() ||
           activity.hasPresentedMapItem() || activity.hasDroppedPin();
}

kestros::maps::URLCamera geoCamera(const kestros::maps::MapCamera& camera) {
    kestros::maps::URLCamera c;
    c.latitude = camera.centerCoordinate.latitude;
    c.longitude = camera.centerCoordinate.longitude;
    c.heading = camera.heading;
    c.pitch = double(camera.pitch);
    c.altitude = camera.altitude;
    return c;
}

kestros::maps::MapCamera mapCamera(const kestros::maps::URLCamera& camera) {
    kestros::maps::MapCamera c;
    c.centerCoordinate.latitude = camera.latitude.value_or(0);
    c.centerCoordinate.longitude = camera.longitude.value_or(0);
    c.heading = camera.heading.value_or(0);
    // A pitch from another device may be any double: beyond the float range it narrows to the
    // float's infinity rather than overflowing the conversion.
    const double pitch = camera.pitch.value_or(0);
    // NaN needs its own test: it compares false with everything and would otherwise end as minus
    // infinity. A pitch of 1e39 exceeds FLT_MAX (about 3.4e38) and becomes infinity.
    if (std::isnan(pitch) || std::fabs(pitch) <= double(FLT_MAX)) c.pitch = float(pitch);
    else c.pitch = pitch > 0 ? HUGE_VALF : -HUGE_VALF;
    c.altitude = camera.altitude.value_or(0);
    return c;
}

}  // namespace peltomaps::MapsActivityExtras
