#pragma once

// The pins on the map: the one dropped pin, the start and end pins of a route and the pins of
// search results. It keeps them on the chrome's map view (it gets every new one), makes their
// views before a mode's map delegate is asked, and keeps the dropped pin in the shared pins
// record. Main thread only.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kestros/location/Geocoder.h"
#include "kestros/maps/MapAnnotation.h"
#include "kestros/maps/MapView.h"
#include "PeltoMaps/Wrist/PeltoMapItemAnnotation.h"
#include "PeltoMaps/Wrist/PeltoPinsController.h"

namespace peltomaps {

class PeltoPinsManager;

class PeltoPinsManagerObserver {
public:
    virtual ~PeltoPinsManagerObserver() = default;
    // An annotation of the manager changed (the dropped pin moved or was replaced).
    virtual void pinsManagerUpdatedAnnotation(PeltoPinsManager& manager, const kestros::maps::AnnotationPtr& annotation) = 0;
};

class PeltoPinsManager : public PeltoPinsControllerObserver, public std::enable_shared_from_this<PeltoPinsManager> {
public:
    // Registers with the shared pins record and takes over its dropped pin.
    static std::shared_ptr<PeltoPinsManager> create();
    ~PeltoPinsManager() override;

    static constexpr const char* kReuseIdentifier = "PeltoPin";
    static constexpr double kPinSide = 14;

    const kestros::maps::MapViewPtr& mapView() const { return mapView_; }
    // Also puts the dropped pin it holds (one taken over from the stored record at start) on the
    // new map, unless it is hidden: a restored pin shows without waiting for a change.
    void setMapView(kestros::maps::MapViewPtr mapView);

    // A pin view for one annotation, never none: reused under "PeltoPin" or made; the dropped pin
    // gets the dropped-pin tint and can be dragged, the start pin is green, any other red.
    kestros::maps::AnnotationViewPtr mapViewViewForAnnotation(kestros::maps::MapView& mapView,
                                                              const kestros::maps::AnnotationPtr& annotation);

    const PeltoDroppedPinMapItemAnnotationPtr& droppedPin() const { return droppedPin_; }
    void setDroppedPin(const PeltoDroppedPinMapItemAnnotationPtr& pin, bool animated);
    void setDroppedPin(const PeltoDroppedPinMapItemAnnotationPtr& pin) { setDroppedPin(pin, false); }
    bool hidesDroppedPin() const { return hideDroppedPin_; }
    void setHideDroppedPin(bool hide);
    // After the wearer dragged the dropped pin: stores its coordinate, gives it a new item there
    // and starts a reverse geocode of the pin.
    void setDroppedPinCoordinateDidChange();

    // Search-result pins in display order; none when there are none.
    const std::optional<std::vector<PeltoMapItemAnnotationPtr>>& searchPins() const { return searchPins_; }
    void setSearchPins(const std::optional<std::vector<PeltoMapItemAnnotationPtr>>& pins, bool animated);
    void setSearchPins(const std::optional<std::vector<PeltoMapItemAnnotationPtr>>& pins) { setSearchPins(pins, false); }

    const kestros::maps::AnnotationPtr& startPin() const { return startPin_; }
    const kestros::maps::AnnotationPtr& endPin() const { return endPin_; }
    void setStartPin(const kestros::maps::AnnotationPtr& pin, bool animated);
    void setStartPin(const kestros::maps::AnnotationPtr& pin) { setStartPin(pin, false); }
    void setEndPin(const kestros::maps::AnnotationPtr& pin, bool animated);
    void setEndPin(const kestros::maps::AnnotationPtr& pin) { setEndPin(pin, false); }

    // Observers are held weakly.
    void addObserver(const std::shared_ptr<PeltoPinsManagerObserver>& observer);
    void removeObserver(const PeltoPinsManagerObserver* observer);

    void pinsControllerDidChangeDroppedPin(PeltoPinsController& controller) override;

    PeltoPinsManager() = default;

private:
    void takeOverStoredDroppedPin();
    void notifyObservers(const kestros::maps::AnnotationPtr& annotation);
    void replacePin(kestros::maps::AnnotationPtr& slot, const kestros::maps::AnnotationPtr& pin, bool animated);

    kestros::maps::MapViewPtr mapView_;
    PeltoDroppedPinMapItemAnnotationPtr droppedPin_;
    bool hideDroppedPin_ = false;
    std::optional<std::vector<PeltoMapItemAnnotationPtr>> searchPins_;
    kestros::maps::AnnotationPtr startPin_, endPin_;
    std::mutex observersLock_;
    std::vector<std::weak_ptr<PeltoPinsManagerObserver>> observers_;
    std::shared_ptr<kestros::location::Geocoder> geocoder_;
};
using PeltoPinsManagerPtr = std::shared_ptr<PeltoPinsManager>;

}  // namespace peltomaps
