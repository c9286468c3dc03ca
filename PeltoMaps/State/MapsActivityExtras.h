#pragma once

// The app state record's compressed form (the hand-over payload under "bs"), its size cap, the
// index test and the camera conversions between the map view and the record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "PeltoMaps/State/MapsActivity.h"
#include "kestros/base/Error.h"
#include "kestros/maps/GeoRecords.h"
#include "kestros/maps/MapCamera.h"

namespace peltomaps::MapsActivityExtras {

// What the capped form keeps the compressed bytes at, or under.
inline constexpr size_t kMaxCompressedBytes = 9000;

// The serialized record as one bzip2 stream; none when compressing fails.
std::optional<std::vector<uint8_t>> bzip2CompressedData(const MapsActivity& activity);
// The record of a compressed payload. Unpacking stops at MapsBzip2::kMaxDecompressedBytes: more
// fails, as do bytes that are no bzip2 stream or do not read as a record.
kestros::Result<MapsActivity> initWithBzip2CompressedData(std::span<const uint8_t> bytes);
// The compressed record, dropping search places from the end of the list (from the record
// itself, one at a time) while the bytes are longer than maxBytes. Longer bytes come back only
// when no place is left to drop; none when a compression fails.
std::optional<std::vector<uint8_t>> bzip2DataByIterativelyReducingIfNeeded(MapsActivity& activity,
                                                                           size_t maxBytes = kMaxCompressedBytes);
// True when the record holds a directions plan, a search category, a search string, a presented
// map item or a dropped pin.
bool shouldIndex(const MapsActivity& activity);

// The map view's camera as the record's URL camera, and back.
kestros::maps::URLCamera geoCamera(const kestros::maps::MapCamera& camera);
kestros::maps::MapCamera mapCamera(const kestros::maps::URLCamera& camera);

}  // namespace peltomaps::MapsActivityExtras
