#pragma once

// Annotations of map items on the app's map: one wraps a map item and stands at its coordinate;
// the dropped pin's can be moved (the wearer drags it).

#include <memory>
#include <optional>
#include <string>

#include "kestros/maps/MapAnnotation.h"
#include "kestros/maps/MapItem.h"

namespace peltomaps {

class PeltoMapItemAnnotation : public kestros::maps::Annotation {
public:
    // initWithMapItem: keeps the item and takes its coordinate now.
    static std::shared_ptr<PeltoMapItemAnnotation> create(kestros::maps::MapItemPtr item);
    ~PeltoMapItemAnnotation() override = default;

    const kestros::maps::MapItemPtr& item() const { return item_; }
    kestros::maps::Coordinate coordinate() const override { return coordinate_; }
    // The item's name.
    std::optional<std::string> title() const override;

    explicit PeltoMapItemAnnotation(kestros::maps::MapItemPtr item);

protected:
    void setItem(kestros::maps::MapItemPtr item) { item_ = std::move(item); }
    void setStoredCoordinate(kestros::maps::Coordinate c) { coordinate_ = c; }

private:
    kestros::maps::MapItemPtr item_;
    kestros::maps::Coordinate coordinate_;
};
using PeltoMapItemAnnotationPtr = std::shared_ptr<PeltoMapItemAnnotation>;

// The dropped pin's annotation: its coordinate can be set.
class PeltoDroppedPinMapItemAnnotation : public PeltoMapItemAnnotation {
public:
    static std::shared_ptr<PeltoDroppedPinMapItemAnnotation> create(kestros::maps::MapItemPtr item);
    explicit PeltoDroppedPinMapItemAnnotation(kestros::maps::MapItemPtr item) : PeltoMapItemAnnotation(std::move(item)) {}

    void setCoordinate(kestros::maps::Coordinate c) { setStoredCoordinate(c); }
    // The wearer drags the pin on the map.
    bool moveToDraggedCoordinate(kestros::maps::Coordinate c) override {
        setCoordinate(c);
        return true;
    }
    // A new item for the pin (after it moved); the coordinate stays as set.
    void setMapItem(kestros::maps::MapItemPtr item) { setItem(std::move(item)); }
};
using PeltoDroppedPinMapItemAnnotationPtr = std::shared_ptr<PeltoDroppedPinMapItemAnnotation>;

}  // namespace peltomaps
