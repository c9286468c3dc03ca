#pragma once

// The planned directions request that the app state record carries (its field 7), and its transit
// preferences. Each scalar has a presence flag (the optional); the guidance screens fill them.
//
// Wire (each field only when present, in this order):
//   DirectionsPlan: 1 routeRequestStorage (stored route request), 2 originString,
//   3 destinationString, 4 departureTime and 5 arrivalTime (64-bit little-endian doubles,
//   absolute time), 6 currentRouteIndex and 7 currentRouteStep (varint, unsigned 64-bit),
//   8 displayMethod (varint, signed 32-bit, sign-extended), 9 transitPreferences,
//   10 routesPerInitialPage, 11 earlierPagesLoaded, 12 laterPagesLoaded, 13 routesPerEarlierPage,
//   14 routesPerLaterPage (varint, unsigned 32-bit), 15 transitPrioritization (varint, signed
//   32-bit), 404 isPlayingTrace (varint bool).
//   DirectionsPlanTransitPreferences: 1 avoidBusRoutes, 2 avoidMetroLightRailRoutes,
//   3 avoidRailRoutes, 4 avoidFerryRoutes (varint bools).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/maps/GeoRecords.h"
#include "kestros/pb/Wire.h"
#include "kestros/plist/Value.h"

namespace peltomaps {

struct DirectionsPlanTransitPreferences {
    std::optional<bool> avoidBusRoutes;
    std::optional<bool> avoidMetroLightRailRoutes;
    std::optional<bool> avoidRailRoutes;
    std::optional<bool> avoidFerryRoutes;

    void writeTo(kestros::pb::Writer& writer) const;
    std::vector<uint8_t> data() const;
    // The fields present in other replace these.
    void mergeFrom(const DirectionsPlanTransitPreferences& other);
    bool operator==(const DirectionsPlanTransitPreferences&) const = default;
    uint32_t hash() const;
    kestros::plist::Value dictionaryRepresentation() const;
};

struct DirectionsPlan {
    std::optional<kestros::maps::StoredRouteRequest> routeRequestStorage;
    std::optional<std::string> originString;
    std::optional<std::string> destinationString;
    std::optional<double> departureTime;
    std::optional<double> arrivalTime;
    std::optional<uint64_t> currentRouteIndex;
    std::optional<uint64_t> currentRouteStep;
    std::optional<int32_t> displayMethod;
    std::optional<DirectionsPlanTransitPreferences> transitPreferences;
    std::optional<uint32_t> routesPerInitialPage;
    std::optional<uint32_t> earlierPagesLoaded;
    std::optional<uint32_t> laterPagesLoaded;
    std::optional<uint32_t> routesPerEarlierPage;
    std::optional<uint32_t> routesPerLaterPage;
    std::optional<int32_t> transitPrioritization;
    std::optional<bool> isPlayingTrace;

    void writeTo(kestros::pb::Writer& writer) const;
    std::vector<uint8_t> data() const;
    // Embedded records present in both are merged; every other field present in other replaces
    // this one's.
    void mergeFrom(const DirectionsPlan& other);
    // Equal byte forms (so a NaN time equals itself once read back).
    bool operator==(const DirectionsPlan& other) const { return data() == other.data(); }
    uint32_t hash() const;
    kestros::plist::Value dictionaryRepresentation() const;
};

// The readers of the embedded messages. False when the reader reports an error, an embedded
// record does not read or a skip fails; the fields read so far stay set.
bool DirectionsPlanReadFrom(DirectionsPlan& plan, kestros::pb::Reader& reader);
bool DirectionsPlanTransitPreferencesReadFrom(DirectionsPlanTransitPreferences& preferences,
                                              kestros::pb::Reader& reader);

}  // namespace peltomaps
