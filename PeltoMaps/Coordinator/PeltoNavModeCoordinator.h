#pragma once

// The app's side of guidance: the guidance screens (the running guidance with its step map page,
// and the route overview; the mode coordinator unrolls the stack down to them), the coordinator
// that puts them on the chrome as the navigation manager mirrors the phone's guidance and names
// the step they show, and the question whether to end running guidance before a new route
// starts. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoMaps/Navigation/PeltoNavCardView.h"
#include "PeltoMaps/Navigation/PeltoNavMapViewController.h"
#include "PeltoMaps/Navigation/PeltoNavStepListView.h"
#include "PeltoMaps/Root/PeltoAppChromeModeController.h"
#include "PeltoMaps/Wrist/AnimatedTransitioning.h"
#include "kestros/base/Error.h"
#include "kestros/maps/CompanionRoute.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/ViewController.h"

namespace peltomaps {

class PeltoAppChromeViewController;

// A guidance screen: the map, with the guidance pins and route line while it is current. Running
// guidance shows the step map page of the step on display; the map under the page takes the
// touches that go through the page's hole.
class PeltoNavModeController : public PeltoAppChromeModeController, public PeltoNavMapViewControllerDelegate {
public:
    static std::shared_ptr<PeltoNavModeController> create() { return std::make_shared<PeltoNavModeController>(); }
    kestros::ui::ViewControllerPtr viewController() override;
    // The step map page (none for the route overview).
    const PeltoNavMapViewControllerPtr& stepMapPage() const { return stepMapPage_; }
    kestros::ui::ViewPtr passThroughView() override;
    // The map's callbacks go to the step map page (it brings its tracking button back when the
    // wearer moves the map); the overview has no page and takes none.
    kestros::maps::MapViewDelegate* mapViewDelegate() override { return stepMapPage_.get(); }
    // The page shows a step: the map goes to where the step begins.
    void peltoNavMapViewControllerDisplayingStepIndex(PeltoNavMapViewController& page, uint32_t stepIndex,
                                                     bool animated) override;
    // The zoom level the map shows a step at, at the least.
    static constexpr double kStepZoomLevel = 15;
    // The route changed: the page follows it.
    virtual void navigationRouteDetailsAndStatusChanged();
    virtual void navigationRouteStatusChanged();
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

    // Beside the step map page the wearer swipes (left: the next, right: the one before) to the
    // guidance card of the step on display and to the list of all steps. The map page stays the
    // first: it is where guidance opens, with the map of the coming maneuver.
    enum Page : size_t { kStepMapPage = 0, kCardPage = 1, kStepListPage = 2, kPageCount = 3 };
    Page page() const { return page_; }
    void showPage(Page page);
    const std::shared_ptr<PeltoNavCardView>& card() const { return card_; }
    const std::shared_ptr<PeltoNavStepListView>& stepList() const { return stepList_; }

    // The wearer's puck while a guidance mode is current: the navigation presentation, showing the
    // displayed step's way of travel (a walking figure for a walk, the course arrow for a drive).
    static constexpr int kPuckFallbackMode = 1;
    // Back in browsing the puck is the plain dot again.
    static constexpr int kPuckBrowsingMode = 0;

protected:
    kestros::ui::ViewControllerPtr viewController_;

private:
    // The card and the list follow the mirrored route.
    void refreshPages();
    // The puck and the chrome's title follow the step on display.
    void refreshPuckAndTitle(bool animated);

    PeltoNavMapViewControllerPtr stepMapPage_;
    std::shared_ptr<PeltoNavCardView> card_;
    std::shared_ptr<PeltoNavStepListView> stepList_;
    Page page_ = kStepMapPage;
};

// The route overview shown while a route is previewed; it tells the wearer when no directions came.
class PeltoNavOverviewModeController : public PeltoNavModeController {
public:
    static std::shared_ptr<PeltoNavOverviewModeController> create() {
        return std::make_shared<PeltoNavOverviewModeController>();
    }
    std::string className() const override { return "PeltoNavOverviewModeController"; }
    kestros::ui::ViewControllerPtr viewController() override;
    // The overview has no step page: only the route's pins follow.
    void navigationRouteDetailsAndStatusChanged() override;
    void navigationRouteStatusChanged() override { refreshSummary(); }
    // The error line of the overview (empty: none); animated, it fades in.
    const std::string& errorText() const { return errorText_; }
    void setErrorText(std::string text, bool animated);
    const std::shared_ptr<kestros::ui::Label>& errorLabel() const { return errorLabel_; }
    // The route's summary line at the top: the distance left (none: empty).
    const std::shared_ptr<kestros::ui::Label>& summaryLabel() const { return summaryLabel_; }

    static constexpr double kErrorFadeDuration = 0.25;

private:
    void refreshSummary();

    std::shared_ptr<kestros::ui::Label> summaryLabel_;
    std::string errorText_;
    std::shared_ptr<kestros::ui::Label> errorLabel_;
};

// The page transition into and out of guidance: the guidance page fades in over the one before
// (or the page below fades back in); the chrome's corner masks are hidden while it runs, so the
// two pages' rounded corners do not show through each other, and shown again when it ends.
class PeltoNavTransitionController : public AnimatedTransitioning {
public:
    static constexpr double kDuration = 0.3;
    explicit PeltoNavTransitionController(const std::shared_ptr<PeltoAppChromeViewController>& chrome)
        : chrome_(chrome) {}
    double transitionDuration(const kestros::ui::ContextTransitioning&) override { return kDuration; }
    void animateTransition(kestros::ui::ContextTransitioning& context) override;
    std::string description() const override { return "PeltoNavTransitionController"; }

private:
    std::weak_ptr<PeltoAppChromeViewController> chrome_;
};

class PeltoNavModeCoordinator {
public:
    static PeltoNavModeCoordinator& sharedInstance();
    // Asks the wearer, in the view controller (after dismissing what it presents), whether to end
    // the running guidance; End Guidance stops it and then runs the block, Cancel runs nothing.
    void askToEndNavigationWithCompletion(std::function<void()> completion,
                                          const std::shared_ptr<kestros::ui::ViewController>& presentIn);

    // The index of the step the guidance pages show (the current step of the mirrored route), or
    // kNoStepIndex.
    static constexpr uint32_t kNoStepIndex = 0x7FFFFFFF;
    uint32_t displayStepIndex() const;
    // That step, or none.
    std::shared_ptr<const kestros::maps::GeoCompanionStep> displayStep() const;

    // The mirrored route as the navigation manager holds it now.
    struct Route {
        std::shared_ptr<const kestros::maps::GeoCompanionRouteDetails> details;
        std::shared_ptr<const kestros::maps::GeoCompanionRouteStatus> status;
    };
    Route currentRoute() const;
    // The step a route shows: the one its status names as effective, in that same route's details.
    // A refresh takes one route and asks this, so its step never comes from another update.
    static std::shared_ptr<const kestros::maps::GeoCompanionStep> displayStep(const Route& route);
    // Tests read a route of their own (none: the navigation manager's again).
    void setRouteReaderForTests(std::function<Route()> reader) { routeReader_ = std::move(reader); }

    // From now on the chrome's guidance modes follow the navigation manager's notifications:
    // running guidance (a status that is no preview, with details that can navigate) puts the
    // guidance mode with the step map page on top, a preview the route overview, and a cleared
    // route takes them off again.
    void startObservingNavigation(const std::shared_ptr<PeltoAppChromeViewController>& chrome);
    void stopObservingNavigation();
    // What the notifications run (public for the tests).
    void navigationRouteDetailsAndStatusChanged();
    void navigationRouteStatusChanged();

    // A failed directions preview: the route overview, when it is the current guidance mode,
    // says so ("Directions Not Available [Pelto]", animated); otherwise nothing. Main queue.
    void displayNavPreviewError(const std::optional<kestros::Error>& error);

    // The guidance mode that is current on the chrome, if any (the modes tell the coordinator).
    std::shared_ptr<PeltoNavModeController> currentNavigationMode() const { return currentMode_.lock(); }
    void navigationModeDidBecomeCurrent(const std::shared_ptr<PeltoNavModeController>& mode);
    void navigationModeDidResign(const PeltoNavModeController* mode);

private:
    PeltoNavModeCoordinator() = default;
    void updateModesForRoute();

    std::weak_ptr<PeltoNavModeController> currentMode_;
    std::function<Route()> routeReader_;
    std::weak_ptr<PeltoAppChromeViewController> chrome_;
    std::vector<kestros::notify::ObserverToken> observers_;
};

}  // namespace peltomaps
