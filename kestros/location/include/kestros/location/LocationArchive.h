#pragma once

// The keyed archive of one location: a binary property list whose key "Location" holds the
// location record (with its class name). Unarchiving is secure: anything but exactly that record
// class under that key gives none.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestros/location/LocationManager.h"

namespace kestros::location {

inline constexpr char kLocationArchiveKey[] = "Location";
inline constexpr char kLocationRecordClassName[] = "KSLocation";

std::vector<uint8_t> archiveLocation(const Location& location);
std::optional<Location> unarchiveLocation(std::span<const uint8_t> archive);

}  // namespace kestros::location
