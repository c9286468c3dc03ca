#pragma once

// The app's side of guidance that the rest of the app relies on: the guidance screens (the running
// guidance and the route overview, down to which the mode coordinator unrolls the stack) and the
// question whether to end running guidance before a new route starts. Main thread only.

#include <functional>
#include <memory>

#include "PeltoMaps/Root/PeltoAppChromeModeController.h"
#include "kestros/ui/ViewController.h"

namespace peltomaps {

// A guidance screen: the map, with the guidance pins and route line while it is current.
class PeltoNavModeController : public PeltoAppChromeModeController {
public:
    static std::shared_ptr<PeltoNavModeController> create() { return std::make_shared<PeltoNavModeController>(); }
    kestros::ui::ViewControllerPtr viewController() override;
    bool showsMapView() const override { return true; }
    void becomeCurrentModeWithViews(MapsChromeViews& views, bool animated,
                                    const std::optional<kestros::plist::Value>& state,
                                    const ChromeModePtr& fromMode) override;
    void resignCurrentModeAnimated(bool animated, const ChromeModePtr& toMode) override;
    // Guidance keeps its own place: no hand-over and no back swipe.
    bool shouldAllowActivityContinuation() override { return false; }
    bool implementsAllowsEdgeSwipePop() const override { return true; }
    bool allowsEdgeSwipePop() override { return false; }
    std::string className() const override { return "PeltoNavModeController"; }

private:
    kestros::ui::ViewControllerPtr viewController_;
};

// The route overview shown while a route is previewed.
class PeltoNavOverviewModeController : public PeltoNavModeController {
public:
    static std::shared_ptr<PeltoNavOverviewModeController> create() {
        return std::make_shared<PeltoNavOverviewModeController>();
    }
    std::string className() const override { return "PeltoNavOverviewModeController"; }
};

class PeltoNavModeCoordinator {
public:
    static PeltoNavModeCoordinator& sharedInstance();
    // Asks the wearer, in the view controller (after dismissing what it presents), whether to end
    // the running guidance; End Guidance stops it and then runs the block, Cancel runs nothing.
    void askToEndNavigationWithCompletion(std::function<void()> completion,
                                          const std::shared_ptr<kestros::ui::ViewController>& presentIn);

private:
    PeltoNavModeCoordinator() = default;
};

}  // namespace peltomaps
