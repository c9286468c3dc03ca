/*
 * Binds the chrome's transition log to one logging facility: a function-local static registers it
 * on the first call and hands out the same reference afterwards.
 */
#include "PeltoMaps/Wrist/ChromeTransitionsLog.h"

#include "PeltoMaps/Wrist/PeltoChromeViewController.h"

namespace peltomaps {

kestros::maps::GeoLogFacility& registerChromeTransitionsLog() {
    static kestros::maps::GeoLogFacility& facility =
        kestros::maps::GeoLogFacility::registerFacility(kPeltoChromeTransitionsLogFacility);
    return facility;
}

bool isChromeTransitionsLogRegistered() {
    return kestros::maps::GeoLogFacility::isRegistered(kPeltoChromeTransitionsLogFacility);
}

}  // namespace peltomaps
