/*
 * Ties a backlight hold to the showing state kept by the base class: a change to showing takes
 * one, a change to hidden drops it.
 */
#include "PeltoMaps/UI/PeltoLoadingIndicatorController.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace peltomaps {

namespace {

// The reset is registered once, on first use, and clears the maker so that takeBacklight falls
// back to the real assertion.
PeltoLoadingIndicatorController::BacklightHoldMaker& testMaker() {
    static PeltoLoadingIndicatorController::BacklightHoldMaker maker;
    static std::once_flag once;
    std::call_once(once, [] { kestros::registerSingletonReset([] { maker = nullptr; }); });
    return maker;
}

PeltoLoadingIndicatorController::BacklightHold takeBacklight() {
    if (auto& maker = testMaker()) return maker();
    // No time-out: the hold ends when the indicator goes off.
    return kestros::wlx::WLXSBacklightAssertion::create("PeltoMaps loading", kestros::wlx::kWLXSMainDisplayBacklight,
                                                        true, true, false, 0.0);
}

}  // namespace

void PeltoLoadingIndicatorController::setBacklightHoldMakerForTests(BacklightHoldMaker maker) {
    testMaker() = std::move(maker);
}

void PeltoLoadingIndicatorController::showingDidChange() {
    LoadingIndicatorController::showingDidChange();
    if (isShowing()) {
        // A hold already there is kept, so repeated calls while showing do not take a second one.
        if (!backlight_) backlight_ = takeBacklight();
    } else {
        backlight_.reset();
    }
}

}  // namespace peltomaps
