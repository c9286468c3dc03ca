#pragma once

// What the app's root chrome asks of its modes besides the wrist chrome's members. Every member
// is optional: the defaults here are what the chrome does with a mode that has nothing to say.

#include <memory>

#include "PeltoMaps/Chrome/ChromeModeController.h"
#include "PeltoMaps/Root/PeltoActionController.h"
#include "PeltoMaps/State/MapsActivity.h"

namespace peltomaps {

class PeltoAppChromeViewController;

class PeltoAppChromeModeController : public PeltoChromeModeController {
public:
    // The force-press menu; none: no menu.
    virtual ActionGroupPtr actionGroup() { return nullptr; }
    virtual void statusBarWasTapped() {}
    // Adds the mode's share of the app state record (places, search string, ...) at the fidelity.
    virtual void populateMapsActivity(MapsActivity& activity, MapsActivityFidelity fidelity) {}
    // False: the hand-over activity is dropped while this mode is current.
    virtual bool shouldAllowActivityContinuation() { return true; }
    // Asked by the launch handler before it centres the map on the wearer; the launch handler's
    // own rule when the mode has no answer.
    virtual bool implementsSupportsLocateOnLaunch() const { return false; }
    virtual bool supportsLocateOnLaunch() { return false; }
    virtual void actionControllerWillAppear() {}
    // Whether the left-edge swipe may go back; without an answer the chrome's own rule decides
    // (no going back between two screens that both show the map).
    virtual bool implementsAllowsEdgeSwipePop() const { return false; }
    virtual bool allowsEdgeSwipePop() { return true; }

    // The root chrome holding the mode, or none.
    PeltoAppChromeViewController* appChromeViewController() const;
    std::string className() const override { return "PeltoAppChromeModeController"; }
};
using PeltoAppChromeModePtr = std::shared_ptr<PeltoAppChromeModeController>;

}  // namespace peltomaps
