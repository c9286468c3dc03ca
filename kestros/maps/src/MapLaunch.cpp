/*
 * Turns a map item, or the serialized handle of one, into a "maps:" URL. Both URL functions take
 * the first element of their list, extract its centre and name, and meet in addressFor(), which
 * validates the position and appends the launch options. handleForMapItem() writes the bytes that
 * urlForMapItemHandles() reads back through MapItemStorage. Separately, a mutex-guarded override
 * lets tests replace the framework symbols.
 */
#include "kestros/maps/MapLaunch.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/maps/GeoRecords.h"

namespace kestros::maps {

namespace {

struct SymbolsState {
    std::mutex mutex;
    std::optional<MapFrameworkSymbols> override;
};

SymbolsState& symbolsState() {
    // The state is heap-allocated and not deleted, so the pointer held by the reset hook stays
    // valid for the life of the process.
    static SymbolsState* s = [] {
        auto* made = new SymbolsState;
        registerSingletonReset([made] {
            std::lock_guard l(made->mutex);
            made->override.reset();
        });
        return made;
    }();
    return *s;
}

// Percent-escapes everything but the unreserved characters, so that a name cannot add parameters.
std::string escapeQueryValue(const std::string& text) {
    std::string out;
    // The unsigned type matters: isalnum() is undefined for negative char values, which UTF-8
    // bytes would give where char is signed.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += fmt::format("%{:02X}", unsigned(c));
        }
    }
    return out;
}

// Trims a fixed six-decimal number: 48.850000 becomes "48.85". The dot stops the zero trimming, so
// 10.000000 ends as "10" and not "1". A tiny negative such as -0.0000001 rounds to "-0.000000",
// trims to "-0" and is returned as "0".
std::string coordinateText(double v) {
    std::string s = fmt::format("{:.6f}", v);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

std::optional<std::string> addressFor(const Coordinate& center, const std::optional<std::string>& name,
                                      const plist::Value& options) {
    // The finite test is needed beside the range test, because comparing NaN with 90 or 180 yields
    // false and would let it through.
    if (!std::isfinite(center.latitude) || !std::isfinite(center.longitude) || std::fabs(center.latitude) > 90 ||
        std::fabs(center.longitude) > 180)
        return std::nullopt;
    std::string url = "maps:?ll=" + coordinateText(center.latitude) + "," + coordinateText(center.longitude);
    if (name && !name->empty()) url += "&q=" + escapeQueryValue(*name);
    if (auto mode = options.getString(kMapLaunchOptionsDirectionsModeKey)) {
        // Any other mode adds no dirflg. Walking to 48.85, 2.35 with the name "A 1" gives
        // "maps:?ll=48.85,2.35&q=A%201&dirflg=w".
        if (*mode == kMapLaunchOptionsDirectionsModeDriving) url += "&dirflg=d";
        else if (*mode == kMapLaunchOptionsDirectionsModeWalking) url += "&dirflg=w";
    }
    if (const auto* nav = options.get(kMapLaunchOptionsLaunchIntoNavigationKey); nav && nav->truthValue()) url += "&nav=1";
    return url;
}

}  // namespace

MapFrameworkSymbols mapFrameworkSymbols() {
    auto& s = symbolsState();
    std::lock_guard l(s.mutex);
    return s.override.value_or(MapFrameworkSymbols{});
}

void setMapFrameworkSymbolsForTesting(std::optional<MapFrameworkSymbols> symbols) {
    auto& s = symbolsState();
    std::lock_guard l(s.mutex);
    s.override = std::move(symbols);
}

MapItemPtr mapItemWithPlacemark(const Placemark& placemark, std::optional<std::string> name) {
    auto item = MapItem::createWithPlacemark(placemark.coordinate, placemark.addressDictionary);
    GeoMapItem geo = item->geoMapItem();
    // The given name replaces whatever the record held, so passing no name leaves the item
    // unnamed.
    geo.name = std::move(name);
    if (!geo.center) geo.center = placemark.coordinate;
    return MapItem::create(std::move(geo));
}

std::optional<std::string> urlForMapItems(const std::vector<MapItemPtr>& items, const plist::Value& launchOptions) {
    if (items.empty() || !items.front()) return std::nullopt;
    const auto center = items.front()->coordinate();
    if (!center) return std::nullopt;
    return addressFor(*center, items.front()->name(), launchOptions);
}

std::optional<std::string> urlForMapItemHandles(const std::vector<std::vector<uint8_t>>& handles,
                                                const plist::Value& launchOptions) {
    if (handles.empty() || handles.front().empty()) return std::nullopt;
    // Read in place: a handle that is not a map item only needs "no URL", not an error text.
    MapItemStorage storage;
    if (!storage.readFrom(handles.front())) return std::nullopt;
    const auto& geo = storage.geoMapItem();
    if (!geo.center) return std::nullopt;
    return addressFor(*geo.center, geo.name, launchOptions);
}

// Just the record is stored; the flags a MapItem keeps beside it are not part of the handle.
std::vector<uint8_t> handleForMapItem(const MapItem& item) {
    return MapItemStorage::mapItemStorageForGEOMapItem(item.geoMapItem()).data();
}

}  // namespace kestros::maps
