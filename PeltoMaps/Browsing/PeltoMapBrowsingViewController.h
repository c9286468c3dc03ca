#pragma once

// The browsing mode's page: a transparent overlay over the shared map that lets every touch on its
// empty area through to the map and holds the user-tracking button in the lower left corner.

#include <memory>
#include <string>

#include "PeltoMaps/Browsing/PeltoUserTrackingButton.h"
#include "PeltoMaps/Wrist/PassThroughViewController.h"
#include "kestros/maps/MapView.h"
#include "kestros/ui/ViewController.h"

namespace peltomaps {

class PeltoMapBrowsingViewController;

// passThroughView(): the view that gets the touches that land on no subview of the page.
class PeltoMapBrowsingViewControllerDelegate : public PassThroughViewControllerDelegate {
public:
    virtual void browsingViewControllerSelectedUserTrackingButton(PeltoMapBrowsingViewController& controller) = 0;
};

class PeltoMapBrowsingViewController : public PassThroughViewController {
public:
    static std::shared_ptr<PeltoMapBrowsingViewController> create();

    void viewDidLoad() override;
    std::string className() const override { return "PeltoMapBrowsingViewController"; }

    std::shared_ptr<PeltoMapBrowsingViewControllerDelegate> browsingDelegate() const { return browsingDelegate_.lock(); }
    // Also the pass-through delegate.
    void setDelegate(const std::weak_ptr<PeltoMapBrowsingViewControllerDelegate>& d);

    // The chrome's map view, given by the mode when it becomes current (before the page loads).
    const kestros::maps::MapViewPtr& mapView() const { return mapView_; }
    void setMapView(kestros::maps::MapViewPtr m);

    // Hiding fades out 0.25 s later (the button stays visible until then) and hides the button
    // when the fade ends; showing fades in.
    void setTrackingButtonHidden(bool hidden, bool animated);
    // Hidden, or on its way out.
    bool isTrackingButtonHidden() const;
    const std::shared_ptr<PeltoUserTrackingButton>& userTrackingButton() const { return userTrackingButton_; }

    // The layer animation key of the button's fade.
    static constexpr const char* kHiddenToggleAnimationKey = "hiddenToggle";
    static constexpr double kHideFadeDelay = 0.25;

    PeltoMapBrowsingViewController() = default;

private:
    std::weak_ptr<PeltoMapBrowsingViewControllerDelegate> browsingDelegate_;
    std::shared_ptr<PeltoUserTrackingButton> userTrackingButton_;
    kestros::maps::MapViewPtr mapView_;
    uint64_t fadeGeneration_ = 0;
    bool hidePending_ = false;
};

}  // namespace peltomaps
