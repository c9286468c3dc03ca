/*
 * Wraps map items as annotations by taking the item's coordinate once and asking the item for its
 * name each time, and builds and recognises the items of dropped pins.
 */
#include "PeltoMaps/Wrist/PeltoMapItemAnnotation.h"

#include "PeltoMaps/Wrist/PeltoDroppedPinMapItem.h"

namespace peltomaps {

PeltoMapItemAnnotation::PeltoMapItemAnnotation(kestros::maps::MapItemPtr item) : item_(std::move(item)) {
    // A missing item, or one without a coordinate, leaves the annotation at a default Coordinate.
    if (item_) coordinate_ = item_->coordinate().value_or(kestros::maps::Coordinate{});
}

std::shared_ptr<PeltoMapItemAnnotation> PeltoMapItemAnnotation::create(kestros::maps::MapItemPtr item) {
    return std::make_shared<PeltoMapItemAnnotation>(std::move(item));
}

// Asked of the current item on each call, so after setMapItem the title follows the new item while
// the coordinate stays.
std::optional<std::string> PeltoMapItemAnnotation::title() const { return item_ ? item_->name() : std::nullopt; }

std::shared_ptr<PeltoDroppedPinMapItemAnnotation> PeltoDroppedPinMapItemAnnotation::create(kestros::maps::MapItemPtr item) {
    return std::make_shared<PeltoDroppedPinMapItemAnnotation>(std::move(item));
}

// ---- the dropped pin's item ----

std::shared_ptr<PeltoDroppedPinMapItem> PeltoDroppedPinMapItem::createWithLocation(const kestros::location::Location& fix) {
    kestros::maps::GeoMapItem geo;
    geo.center = fix.coordinate;
    // The constructor is protected, so make_shared cannot reach it.
    return std::shared_ptr<PeltoDroppedPinMapItem>(new PeltoDroppedPinMapItem(std::move(geo), false));
}

std::shared_ptr<PeltoDroppedPinMapItem> PeltoDroppedPinMapItem::create(kestros::maps::GeoMapItem geoMapItem,
                                                                       bool isPlaceHolder) {
    return std::shared_ptr<PeltoDroppedPinMapItem>(new PeltoDroppedPinMapItem(std::move(geoMapItem), isPlaceHolder));
}

// Goes by the object's runtime class, not its title, so a subclass counts too.
bool _pelto_isDroppedPin(const kestros::maps::MapItem& item) {
    return dynamic_cast<const PeltoDroppedPinMapItem*>(&item) != nullptr;
}

}  // namespace peltomaps
