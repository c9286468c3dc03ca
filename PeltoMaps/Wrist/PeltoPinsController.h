#pragma once

// The app's record of its dropped pin, kept in the app's defaults so that it survives a restart
// (and so that the phone side can read the same record). One shared instance; the pins manager
// listens to it. Main thread only.

#include <memory>
#include <optional>
#include <vector>

#include "kestros/maps/Geometry.h"

namespace peltomaps {

class PeltoPinsController;

class PeltoPinsControllerObserver {
public:
    virtual ~PeltoPinsControllerObserver() = default;
    // The stored dropped pin changed from outside (none: it was cleared).
    virtual void pinsControllerDidChangeDroppedPin(PeltoPinsController& controller) = 0;
};

class PeltoPinsController {
public:
    static PeltoPinsController& shared();

    // The stored pin's coordinate, read from the defaults; none when no pin is stored or the
    // stored value is not a valid coordinate.
    std::optional<kestros::maps::Coordinate> droppedPinCoordinate() const;
    // Stores (or, with none, clears) the record and asks the paired-device sync to carry it to
    // the phone. Observers are not told: the caller made it.
    void setDroppedPinCoordinate(const std::optional<kestros::maps::Coordinate>& coordinate);
    // The record changed elsewhere (the phone updated the pins): tells every observer.
    void droppedPinChangedExternally();
    // The phone reports that it changed the pins; callable on any thread (the service connection
    // calls it on its own). On the main queue the defaults are read again, since the sync wrote
    // them behind the process's back, and the observers are told.
    void phoneUpdatedPins();

    // Observers are held weakly and added once. Adding one also (re)starts the watch on the
    // app's defaults domain: a record that another process wrote there (the paired sync bringing
    // the phone's pin) reaches the observers like a phone report.
    void addObserver(const std::shared_ptr<PeltoPinsControllerObserver>& observer);
    void removeObserver(const PeltoPinsControllerObserver* observer);

private:
    void watchDefaults();

    std::vector<std::weak_ptr<PeltoPinsControllerObserver>> observers_;
    int defaultsToken_ = -1;
};

// The defaults key of the record: a dictionary with "latitude" and "longitude".
inline constexpr char kPeltoDroppedPinDefaultsKey[] = "PeltoDroppedPin";

}  // namespace peltomaps
