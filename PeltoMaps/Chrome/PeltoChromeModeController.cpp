/*
 * Narrows the mode's chrome pointer by a runtime cast: null when unset or not a wrist chrome.
 */
#include "PeltoMaps/Chrome/ChromeModeController.h"
#include "PeltoMaps/Wrist/PeltoChromeViewController.h"

namespace peltomaps {

PeltoChromeViewController* PeltoChromeModeController::peltoChromeViewController() const {
    return dynamic_cast<PeltoChromeViewController*>(chromeViewController());
}

}  // namespace peltomaps
