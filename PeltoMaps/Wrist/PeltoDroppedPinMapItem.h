#pragma once

// The map item of a pin the wearer dropped: it always carries the map framework's dropped-pin
// title, whatever its place is called.

#include <memory>
#include <optional>
#include <string>

#include "kestros/location/LocationManager.h"
#include "kestros/maps/MapItem.h"

namespace peltomaps {

class PeltoDroppedPinMapItem : public kestros::maps::MapItem {
public:
    // From a location (a place at the fix).
    static std::shared_ptr<PeltoDroppedPinMapItem> createWithLocation(const kestros::location::Location& fix);
    // initWithGeoMapItem:isPlaceHolderPlace:
    static std::shared_ptr<PeltoDroppedPinMapItem> create(kestros::maps::GeoMapItem geoMapItem, bool isPlaceHolder);

    std::optional<std::string> name() const override { return kestros::maps::MapItem::droppedPinTitle(); }

protected:
    PeltoDroppedPinMapItem(kestros::maps::GeoMapItem geo, bool isPlaceHolder) : MapItem(std::move(geo), isPlaceHolder, false) {}
};

// Whether a map item is a dropped pin (false for every other map item).
bool _pelto_isDroppedPin(const kestros::maps::MapItem& item);
inline bool _pelto_isDroppedPin(const kestros::maps::MapItemPtr& item) { return item && _pelto_isDroppedPin(*item); }

}  // namespace peltomaps
