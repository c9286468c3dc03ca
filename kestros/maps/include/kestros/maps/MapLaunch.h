#pragma once

// Opening the maps app on a place: placemarks, map items made from them, the launch-option keys
// and directions modes, and the map address ("maps:" URL) that opens the maps app with directions
// to a list of map items or stored map-item handles.
//
// Map address: "maps:?ll=LAT,LNG&q=NAME&dirflg=MODE" for the first item (the maps app shows the
// first destination), with NAME percent-escaped, LAT/LNG with up to 6 decimals, and dirflg "d"
// (driving), "w" (walking) or left out (default mode); "&nav=1" when launching into navigation.
// A handle is the stored form of a map item (MapItemStorage's wire form); a handle that does not
// decode, or an item without a centre, gives no address.
//
// The map framework is resolved at run time on the real platform; here it is always present, and
// tests can make its symbols missing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/maps/Geometry.h"
#include "kestros/maps/MapItem.h"
#include "kestros/plist/Value.h"

namespace kestros::maps {

// Launch-option keys and the values of the directions-mode key.
inline constexpr char kMapLaunchOptionsDirectionsModeKey[] = "MapLaunchOptionsDirectionsMode";
inline constexpr char kMapLaunchOptionsLaunchIntoNavigationKey[] = "MapLaunchOptionsLaunchIntoNavigation";
inline constexpr char kMapLaunchOptionsDirectionsModeDefault[] = "MapLaunchOptionsDirectionsModeDefault";
inline constexpr char kMapLaunchOptionsDirectionsModeDriving[] = "MapLaunchOptionsDirectionsModeDriving";
inline constexpr char kMapLaunchOptionsDirectionsModeWalking[] = "MapLaunchOptionsDirectionsModeWalking";

enum class DirectionsMode { Default, Driving, Walking };

// The framework's symbols as a run-time lookup finds them: none when missing.
struct MapFrameworkSymbols {
    bool placemarkClass = true;
    bool mapItemClass = true;
    std::optional<std::string> launchIntoNavigationKey = std::string(kMapLaunchOptionsLaunchIntoNavigationKey);
    std::optional<std::string> directionsModeKey = std::string(kMapLaunchOptionsDirectionsModeKey);
    std::optional<std::string> directionsModeDefault = std::string(kMapLaunchOptionsDirectionsModeDefault);
    std::optional<std::string> directionsModeDriving = std::string(kMapLaunchOptionsDirectionsModeDriving);
    std::optional<std::string> directionsModeWalking = std::string(kMapLaunchOptionsDirectionsModeWalking);
};
MapFrameworkSymbols mapFrameworkSymbols();
void setMapFrameworkSymbolsForTesting(std::optional<MapFrameworkSymbols> symbols);  // none: all present

// A place at a coordinate with an address dictionary ("FormattedAddressLines": [text], "Street",
// "City", ...); no dictionary when there is none.
struct Placemark {
    Coordinate coordinate;
    plist::Value addressDictionary;
};

// A map item for the placemark, with a name (none: unnamed).
MapItemPtr mapItemWithPlacemark(const Placemark& placemark, std::optional<std::string> name);

// The map address for the items with the options (launch-option keys above); none when the list is
// empty or the first item has no centre.
std::optional<std::string> urlForMapItems(const std::vector<MapItemPtr>& items, const plist::Value& launchOptions);
// The same for stored handles (the first handle decides).
std::optional<std::string> urlForMapItemHandles(const std::vector<std::vector<uint8_t>>& handles,
                                                const plist::Value& launchOptions);
// The handle of a map item (its stored form), for fixtures and stores.
std::vector<uint8_t> handleForMapItem(const MapItem& item);

}  // namespace kestros::maps
