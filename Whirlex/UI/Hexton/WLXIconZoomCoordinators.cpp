/*
 * Takes the clock out of its tile before a zoom and gives it back afterwards; borrowed_ pairs the
 * two calls, so repeats do nothing.
 */
#include "Whirlex/UI/Hexton/WLXIconZoomCoordinators.h"

#include "Whirlex/Glances/WLXGlanceServices.h"

namespace whirlex {

void WLXClockTileZoomCoordinator::prepareForZoom() {
    if (borrowed_) return;
    auto tile = tile_.lock();
    if (!tile) return;
    tile->detachClock();
    borrowed_ = true;
    PKCClockViewController::sharedInstance()->lendIconZoomController(shared_from_this());
}

void WLXClockTileZoomCoordinator::cleanupAfterZoom() {
    if (!borrowed_) return;
    borrowed_ = false;
    if (auto tile = tile_.lock()) tile->restoreClock();
}

}  // namespace whirlex
