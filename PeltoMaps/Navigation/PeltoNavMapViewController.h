#pragma once

// The guidance step map page: the live map through a framed hole, a footer bar at the bottom with
// the instruction of the step on display, and a tracking button that brings the page back to the
// current step. The guidance mode that owns it gives it the shared map view and is its delegate;
// it takes the route from the navigation manager and the step to show from the navigation mode
// coordinator. While the map does not draw (paused), the hole shows a still picture of it. The
// owner hands it the shared map's callbacks: when the wearer moves the map away from the step, the
// tracking button offers the way back. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "PeltoMaps/Navigation/PeltoNavBarView.h"
#include "PeltoMaps/Navigation/PeltoNavInstructionFooterView.h"
#include "PeltoMaps/Navigation/PeltoNavMapRepresentationView.h"
#include "PeltoMaps/Navigation/PeltoNavPassThroughScrollView.h"
#include "PeltoMaps/Wrist/PassThroughViewController.h"
#include "kestros/maps/CompanionRoute.h"
#include "kestros/maps/MapView.h"
#include "kestros/maps/MapViewDelegate.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/ScrollView.h"

namespace peltomaps {

class PeltoNavMapViewController;

// Posted on the default centre when the app has become active (its counterpart is the chrome's
// kMapsApplicationWillResignActiveNotification).
inline constexpr char kPeltoNavApplicationDidBecomeActiveNotification[] = "PeltoMapsApplicationDidBecomeActive";

// The page's owner: it names the view that takes the touches through the hole (the map) and
// hears which step the page shows.
class PeltoNavMapViewControllerDelegate : public PassThroughViewControllerDelegate {
public:
    virtual void peltoNavMapViewControllerDisplayingStepIndex(PeltoNavMapViewController& page, uint32_t stepIndex,
                                                             bool animated) {}
};

// What a guidance page answers to the transitions between guidance pages.
class PeltoNavTransitioningViewController {
public:
    virtual ~PeltoNavTransitioningViewController() = default;
    virtual bool mapIsVisible() const = 0;
    virtual bool mapModeIsVisible() const = 0;
    virtual void performOrderInAnimationWithDuration(double duration, std::function<void(bool)> completion) = 0;
    virtual void performOrderOutAnimationWithDuration(double duration, std::function<void(bool)> completion) = 0;
};

class PeltoNavMapViewController : public PassThroughViewController,
                                  public kestros::ui::ScrollViewDelegate,
                                  public kestros::maps::MapViewDelegate,
                                  public PeltoNavTransitioningViewController {
public:
    using Details = kestros::maps::GeoCompanionRouteDetails;
    using Status = kestros::maps::GeoCompanionRouteStatus;
    static constexpr uint32_t kNoStepIndex = 0x7FFFFFFF;

    static std::shared_ptr<PeltoNavMapViewController> init();
    ~PeltoNavMapViewController() override;
    std::string className() const override { return "PeltoNavMapViewController"; }

    const kestros::maps::MapViewPtr& mapView() const { return mapView_; }
    void setMapView(kestros::maps::MapViewPtr mapView) { mapView_ = std::move(mapView); }
    const PeltoNavPassThroughScrollViewPtr& scrollView() const { return scrollView_; }
    const PeltoNavMapRepresentationViewPtr& mapRepresentation() const { return mapRepresentation_; }
    const PeltoNavBarViewPtr& footerView() const { return footerView_; }
    std::shared_ptr<PeltoNavInstructionFooterView> footerInstruction() const { return footerInstruction_.lock(); }
    uint32_t footerStepIndex() const { return footerStepIndex_; }
    bool appIsActive() const { return appIsActive_; }
    const std::shared_ptr<const Details>& routeDetails() const { return routeDetails_; }
    const std::shared_ptr<const Status>& routeStatus() const { return routeStatus_; }
    const std::optional<double>& stoppedLookingWhen() const { return stoppedLookingWhen_; }
    bool mapRenderingPaused() const { return mapRenderingPaused_; }
    const kestros::ui::AffineTransform& previousMapTransform() const { return previousMapTransform_; }

    bool ephemeralDataHidden() const { return ephemeralDataHidden_; }
    void setEphemeralDataHidden(bool hidden) { setEphemeralDataHidden(hidden, false); }
    void setEphemeralDataHidden(bool hidden, bool animated);

    void showCurrentNavStepAnimated(bool animated);
    void showStepInFooter(uint32_t stepIndex, bool animated);
    // The previous status is not consulted.
    void refreshRouteStatus(const std::shared_ptr<const Status>& previousStatus);

    // The owner calls these when the manager posts its notifications.
    void handleNavigationRouteDetailsAndStatusChanged();
    void handleNavigationRouteStatusChanged();

    bool mapIsVisible() const override { return true; }
    bool mapModeIsVisible() const override { return true; }
    void performOrderInAnimationWithDuration(double duration, std::function<void(bool)> completion) override;
    void performOrderOutAnimationWithDuration(double duration, std::function<void(bool)> completion) override;

    void _pauseMapRendering();
    void _resumeMapRendering();
    void _showSnapshot();
    void _handleNavTrackingButtonPressed();

    // The wearer panned or zoomed the map (the chrome reports crown zooms here too): the map may
    // no longer show the step in the footer, so the tracking button shows again.
    void didStopRespondingToGesture(kestros::maps::MapView& mapView, int gesture, int zoomDirection,
                                    bool didDecelerate) override;

    void viewDidLoad() override;
    void viewWillLayoutSubviews();
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // The usage action of the tracking button.
    static constexpr int32_t kUsageActionReturnToCurrentStep = 208;
    // The footer bar's height in pixels on the smaller and the larger screen.
    static constexpr double kFooterHeightSmallerPixels = 92;
    static constexpr double kFooterHeightLargerPixels = 98;

    PeltoNavMapViewController() = default;

private:
    void setUp();
    std::shared_ptr<PeltoNavMapViewControllerDelegate> navDelegate() const;

    PeltoNavMapRepresentationViewPtr mapRepresentation_;
    PeltoNavBarViewPtr footerView_;
    std::weak_ptr<PeltoNavInstructionFooterView> footerInstruction_;
    bool appIsActive_ = true;
    kestros::ui::Point previousScrollPosition_;
    std::shared_ptr<const Details> routeDetails_;
    std::shared_ptr<const Status> routeStatus_;
    std::optional<double> stoppedLookingWhen_;
    uint32_t footerStepIndex_ = kNoStepIndex;
    bool mapRenderingPaused_ = false;
    kestros::ui::AffineTransform previousMapTransform_;
    bool hasFlashedIndicators_ = false;
    bool ephemeralDataHidden_ = false;
    kestros::maps::MapViewPtr mapView_;
    PeltoNavPassThroughScrollViewPtr scrollView_;
    std::vector<kestros::notify::ObserverToken> observers_;
};
using PeltoNavMapViewControllerPtr = std::shared_ptr<PeltoNavMapViewController>;

}  // namespace peltomaps
