/*
 * Keeps one dropped pin as a latitude and longitude dictionary in the user defaults and tells
 * observers when that record may have changed. A write goes to the defaults first, is then
 * synchronized and last handed to the paired-device backup. Changes come in by two routes, the
 * watch on the app's domain and phoneUpdatedPins, and both reach the observers on the main queue.
 * The notice carries no coordinate, so an observer has to read the pin again.
 */
#include "PeltoMaps/Wrist/PeltoPinsController.h"

#include <algorithm>
#include <cmath>

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/PairedPreferences.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"

namespace peltomaps {

using kestros::plist::Value;
using kestros::prefs::UserDefaults;

PeltoPinsController& PeltoPinsController::shared() {
    static PeltoPinsController controller;
    return controller;
}

// Nothing stored, a value of another type and a bad number all read as no pin. The limits
// themselves are valid: 90 and -180 make a pin, while 90.5 rejects the whole record. The finite
// check is needed because NaN compares false with any limit and would pass the range tests.
std::optional<kestros::maps::Coordinate> PeltoPinsController::droppedPinCoordinate() const {
    const auto stored = UserDefaults::standard().objectForKey(kPeltoDroppedPinDefaultsKey);
    if (!stored || !stored->isDictionary()) return std::nullopt;
    const auto lat = stored->getDouble("latitude");
    const auto lon = stored->getDouble("longitude");
    // The record is shared with the phone: a value that is not a coordinate is no pin.
    if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon) || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) {
        KESTROS_LOG(kestros::log::kNotice, "PeltoMaps: stored dropped pin ignored: not a coordinate");
        return std::nullopt;
    }
    return kestros::maps::Coordinate{*lat, *lon};
}

void PeltoPinsController::setDroppedPinCoordinate(const std::optional<kestros::maps::Coordinate>& coordinate) {
    auto& defaults = UserDefaults::standard();
    if (!coordinate) {
        (void)defaults.removeObject(kPeltoDroppedPinDefaultsKey);
    } else {
        auto status = defaults.setObject(Value::dictionary({{"latitude", Value::real(coordinate->latitude)},
                                                            {"longitude", Value::real(coordinate->longitude)}}),
                                         kPeltoDroppedPinDefaultsKey);
        // Leaving here keeps a record that was not stored from being synchronized and backed up.
        if (!status) {
            KESTROS_LOG(kestros::log::kErr, "PeltoMaps: dropped pin not stored: {}", status.error().localizedDescription());
            return;
        }
    }
    // The sync service reads the domain's file: it has to be written before it is asked.
    defaults.synchronize();
    const std::string domain = kestros::prefs::currentApplication();
    if (!domain.empty()) kestros::prefs::PairedPreferencesManager().backupUserDefaultsDomain(domain, {kPeltoDroppedPinDefaultsKey});
}

void PeltoPinsController::phoneUpdatedPins() {
    // The observers may read the pin as soon as they are told, so the synchronize has to come
    // first.
    kestros::dispatch::Queue::main()->async([] {
        UserDefaults::standard().synchronize();
        PeltoPinsController::shared().droppedPinChangedExternally();
    });
}

void PeltoPinsController::droppedPinChangedExternally() {
    // Works on a copy because an observer may add or remove observers from its callback, which
    // would invalidate the loop over the member.
    auto observers = observers_;
    for (auto& weak : observers)
        if (auto o = weak.lock()) o->pinsControllerDidChangeDroppedPin(*this);
}

void PeltoPinsController::watchDefaults() {
    // Started afresh each time: the app's domain is resolved now, and a watch from an earlier
    // set-up of the process may have gone with it.
    if (defaultsToken_ != -1) kestros::prefs::stopObserving(defaultsToken_);
    // -1 means no watch; it is set before the empty-domain return so that a later call does not
    // stop the same token twice.
    defaultsToken_ = -1;
    const std::string domain = kestros::prefs::currentApplication();
    if (domain.empty()) return;
    // Writes of this process come here too; the observers ignore a record equal to their pin.
    defaultsToken_ = kestros::prefs::observeDomain(domain, kestros::dispatch::Queue::main(),
                                                   [] { PeltoPinsController::shared().droppedPinChangedExternally(); });
}

void PeltoPinsController::addObserver(const std::shared_ptr<PeltoPinsControllerObserver>& observer) {
    if (!observer) return;
    // Comes before the duplicate check, so adding a known observer again still renews the watch.
    watchDefaults();
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [](auto& w) { return w.expired(); }),
                     observers_.end());
    for (auto& w : observers_)
        if (w.lock() == observer) return;
    observers_.push_back(observer);
}

void PeltoPinsController::removeObserver(const PeltoPinsControllerObserver* observer) {
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [&](auto& w) {
                                        auto o = w.lock();
                                        // An observer that calls this from its destructor no
                                        // longer locks, so its entry goes as an expired one.
                                        return !o || o.get() == observer;
                                    }),
                     observers_.end());
}

}  // namespace peltomaps
