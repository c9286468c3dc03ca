/*
 * Keeps the map's pins in step with what is set here and with the stored dropped pin. A setter
 * takes the old pin off the map view before the new one goes on; while there is no map view, just
 * the fields change. The dropped pin travels both ways through the shared PeltoPinsController:
 * setDroppedPin and setDroppedPinCoordinateDidChange write its record, and
 * pinsControllerDidChangeDroppedPin reads a changed record back. A drag also starts a reverse
 * geocode, whose late answer is dropped once the pin has moved on.
 */
#include "PeltoMaps/Wrist/PeltoPinsManager.h"

#include <algorithm>

#include "PeltoMaps/Wrist/PeltoDroppedPinMapItem.h"
#include "kestros/log/Log.h"

namespace peltomaps {

using kestros::maps::AnnotationPtr;
using kestros::maps::AnnotationView;
using kestros::maps::AnnotationViewPtr;
using kestros::maps::MapColors;

namespace {

kestros::location::Location fixAt(const kestros::maps::Coordinate& c) {
    kestros::location::Location fix;
    fix.coordinate = c;
    return fix;
}

bool sameCoordinate(const kestros::maps::Coordinate& a, const kestros::maps::Coordinate& b) {
    return a.latitude == b.latitude && a.longitude == b.longitude;
}

}  // namespace

// Registration needs a shared_ptr to the manager, which does not exist yet inside the constructor,
// so it happens here; a bare constructor call leaves the manager unregistered.
std::shared_ptr<PeltoPinsManager> PeltoPinsManager::create() {
    auto manager = std::make_shared<PeltoPinsManager>();
    PeltoPinsController::shared().addObserver(manager);
    manager->takeOverStoredDroppedPin();
    return manager;
}

PeltoPinsManager::~PeltoPinsManager() { PeltoPinsController::shared().removeObserver(this); }

// Changes the field alone. A caller with a map takes the old pin off first and puts the new one on
// afterwards, since the old pointer is gone once this returns.
void PeltoPinsManager::takeOverStoredDroppedPin() {
    const auto coordinate = PeltoPinsController::shared().droppedPinCoordinate();
    droppedPin_ = coordinate ? PeltoDroppedPinMapItemAnnotation::create(PeltoDroppedPinMapItem::createWithLocation(fixAt(*coordinate)))
                             : nullptr;
}

void PeltoPinsManager::setMapView(kestros::maps::MapViewPtr mapView) {
    if (mapView == mapView_) return;
    const bool showsPin = droppedPin_ && !hideDroppedPin_;
    if (mapView_ && showsPin) mapView_->removeAnnotation(droppedPin_);
    mapView_ = std::move(mapView);
    if (!mapView_ || !showsPin) return;
    // The new map view may already hold the pin; without this search it would be added a second
    // time.
    const auto& on = mapView_->annotations();
    if (std::find(on.begin(), on.end(), AnnotationPtr(droppedPin_)) == on.end()) mapView_->addAnnotation(droppedPin_);
}

AnnotationViewPtr PeltoPinsManager::mapViewViewForAnnotation(kestros::maps::MapView& mapView, const AnnotationPtr& annotation) {
    AnnotationViewPtr view = mapView.dequeueReusableAnnotationView(kReuseIdentifier);
    if (!view) {
        view = AnnotationView::create(annotation, kReuseIdentifier);
        // A pin the wearer can see and press (to drag the dropped one).
        view->setFrame({0, 0, kPinSide, kPinSide});
        view->setCornerRadius(kPinSide / 2);
    }
    // A reused view still carries its last pin's settings, so the drag flag, tint and annotation
    // are all set again; a view that last showed the dropped pin would otherwise stay draggable.
    view->setAnimatesDrop(true);
    view->setDraggable(false);
    // Without the null check, a null annotation would equal a null droppedPin_ and get the dropped
    // pin's look.
    if (annotation && annotation == droppedPin_) {
        view->setPinTintColor(MapColors::droppedPinTint());
        view->setDraggable(true);
    } else if (annotation && annotation == startPin_) {
        view->setPinTintColor(MapColors::greenPin());
    } else {
        view->setPinTintColor(MapColors::redPin());
    }
    view->setBackgroundColor(view->pinTintColor());
    view->setAnnotation(annotation);
    return view;
}

void PeltoPinsManager::setDroppedPin(const PeltoDroppedPinMapItemAnnotationPtr& pin, bool animated) {
    if (mapView_ && droppedPin_ && !hideDroppedPin_) mapView_->removeAnnotation(droppedPin_);
    droppedPin_ = pin;
    if (mapView_ && pin && !hideDroppedPin_) mapView_->addAnnotation(pin, animated);
    PeltoPinsController::shared().setDroppedPinCoordinate(pin ? std::optional(pin->coordinate()) : std::nullopt);
}

void PeltoPinsManager::setHideDroppedPin(bool hide) {
    // With the flag unchanged the pin is already on or off as asked and must not be added or
    // removed twice. With no pin held the call is ignored and the flag keeps its value.
    if (hide == hideDroppedPin_ || !droppedPin_) return;
    hideDroppedPin_ = hide;
    if (!mapView_) return;
    if (hide) mapView_->removeAnnotation(droppedPin_);
    else mapView_->addAnnotation(droppedPin_);
}

void PeltoPinsManager::setDroppedPinCoordinateDidChange() {
    auto pin = droppedPin_;
    if (!pin) return;
    const auto coordinate = pin->coordinate();
    PeltoPinsController::shared().setDroppedPinCoordinate(coordinate);
    pin->setMapItem(PeltoDroppedPinMapItem::createWithLocation(fixAt(coordinate)));
    notifyObservers(pin);

    // The pin's place: its address joins the item when the answer is still about this pin here.
    if (!geocoder_) geocoder_ = kestros::location::Geocoder::create();
    geocoder_->cancelGeocode();
    // The weak pointer lets the manager go while an answer is pending. The pin is held strongly,
    // so its address cannot be reused by a new pin and pass the comparison below.
    std::weak_ptr<PeltoPinsManager> weak = weak_from_this();
    geocoder_->reverseGeocodeLocation(fixAt(coordinate), [weak, pin, coordinate](
                                                             const std::vector<kestros::location::Placemark>& placemarks,
                                                             std::optional<kestros::Error> error) {
        auto self = weak.lock();
        // A pin dragged from A to B while A's answer is on its way is the same object at another
        // place, so the pointer alone is not enough and the coordinate is compared too.
        if (!self || self->droppedPin_ != pin || !sameCoordinate(pin->coordinate(), coordinate)) return;
        if (error || placemarks.empty()) {
            KESTROS_LOG(kestros::log::kInfo, "PeltoMaps: dropped pin not geocoded: {}",
                        error ? error->localizedDescription() : std::string("no place"));
            return;
        }
        const auto& place = placemarks.front();
        kestros::maps::GeoMapItem geo;
        geo.center = coordinate;
        kestros::maps::GeoAddress address;
        address.locality = place.locality;
        address.administrativeArea = place.administrativeArea;
        address.country = place.country;
        geo.address = address;
        pin->setMapItem(PeltoDroppedPinMapItem::create(std::move(geo), false));
        self->notifyObservers(pin);
    });
}

void PeltoPinsManager::setSearchPins(const std::optional<std::vector<PeltoMapItemAnnotationPtr>>& pins, bool animated) {
    if (mapView_ && searchPins_) {
        std::vector<AnnotationPtr> old(searchPins_->begin(), searchPins_->end());
        mapView_->removeAnnotations(old);
    }
    searchPins_ = pins;
    if (mapView_ && pins) {
        std::vector<AnnotationPtr> added(pins->begin(), pins->end());
        mapView_->addAnnotations(added, animated);
    }
}

void PeltoPinsManager::replacePin(AnnotationPtr& slot, const AnnotationPtr& pin, bool animated) {
    if (mapView_ && slot) mapView_->removeAnnotation(slot);
    slot = pin;
    if (mapView_ && pin) mapView_->addAnnotation(pin, animated);
}

void PeltoPinsManager::setStartPin(const AnnotationPtr& pin, bool animated) { replacePin(startPin_, pin, animated); }
void PeltoPinsManager::setEndPin(const AnnotationPtr& pin, bool animated) { replacePin(endPin_, pin, animated); }

void PeltoPinsManager::addObserver(const std::shared_ptr<PeltoPinsManagerObserver>& observer) {
    if (!observer) return;
    std::lock_guard lock(observersLock_);
    for (auto& w : observers_)
        if (w.lock() == observer) return;
    observers_.push_back(observer);
}

void PeltoPinsManager::removeObserver(const PeltoPinsManagerObserver* observer) {
    std::lock_guard lock(observersLock_);
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [&](auto& w) {
                                        auto o = w.lock();
                                        return !o || o.get() == observer;
                                    }),
                     observers_.end());
}

void PeltoPinsManager::notifyObservers(const AnnotationPtr& annotation) {
    // Strong references are collected under the lock and called after it is released: an observer
    // that adds or removes itself during the call would otherwise deadlock on the non-recursive
    // mutex.
    std::vector<std::shared_ptr<PeltoPinsManagerObserver>> observers;
    {
        std::lock_guard lock(observersLock_);
        for (auto& w : observers_)
            if (auto o = w.lock()) observers.push_back(std::move(o));
    }
    for (auto& o : observers) o->pinsManagerUpdatedAnnotation(*this, annotation);
}

void PeltoPinsManager::pinsControllerDidChangeDroppedPin(PeltoPinsController& controller) {
    const auto coordinate = controller.droppedPinCoordinate();
    // An unchanged place keeps the current annotation, with its address and any geocode in flight.
    // Otherwise a new annotation is made, and an answer for the old one fails the pointer check.
    if (droppedPin_ && coordinate && sameCoordinate(droppedPin_->coordinate(), *coordinate)) return;
    if (!droppedPin_ && !coordinate) return;
    if (mapView_ && droppedPin_ && !hideDroppedPin_) mapView_->removeAnnotation(droppedPin_);
    takeOverStoredDroppedPin();
    if (mapView_ && droppedPin_ && !hideDroppedPin_) mapView_->addAnnotation(droppedPin_);
    notifyObservers(droppedPin_);
}

}  // namespace peltomaps
