#include "PeltoMaps/Navigation/PeltoNavMapViewController.h"

#include "PeltoMaps/Chrome/ChromeViewController.h"
#include "PeltoMaps/Coordinator/PeltoNavModeCoordinator.h"
#include "PeltoMaps/Navigation/InstructionsRouteDetails.h"
#include "PeltoMaps/Root/PeltoStatusBarAnimationController.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "PeltoMaps/Usage/MapServiceMaps.h"
#include "kestros/maps/MapService.h"
#include "kestros/ui/SnapshotView.h"

namespace peltomaps {

using namespace kestros;

std::shared_ptr<PeltoNavMapViewController> PeltoNavMapViewController::init() {
    auto page = ui::makeViewController<PeltoNavMapViewController>();
    page->setUp();
    return page;
}

void PeltoNavMapViewController::setUp() {
    std::weak_ptr<PeltoNavMapViewController> weak =
        std::static_pointer_cast<PeltoNavMapViewController>(shared());
    auto& center = notify::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(kPeltoNavApplicationDidBecomeActiveNotification, nullptr,
                                            [weak](const notify::Notification&) {
                                                if (auto self = weak.lock()) self->appIsActive_ = true;
                                            }));
    observers_.push_back(center.addObserver(kMapsApplicationWillResignActiveNotification, nullptr,
                                            [weak](const notify::Notification&) {
                                                if (auto self = weak.lock()) self->appIsActive_ = false;
                                            }));
    appIsActive_ = true;
    footerStepIndex_ = kNoStepIndex;
    const auto route = PeltoNavModeCoordinator::sharedInstance().currentRoute();
    routeDetails_ = route.details;
    routeStatus_ = route.status;
    previousMapTransform_ = ui::AffineTransform::identity();
    // The toolkit's scroll views take no automatic insets: there is nothing to turn off.
    handleNavigationRouteDetailsAndStatusChanged();
}

PeltoNavMapViewController::~PeltoNavMapViewController() {
    auto& center = notify::NotificationCenter::defaultCenter();
    for (const auto& token : observers_) center.removeObserver(token);
}

std::shared_ptr<PeltoNavMapViewControllerDelegate> PeltoNavMapViewController::navDelegate() const {
    return std::dynamic_pointer_cast<PeltoNavMapViewControllerDelegate>(delegate());
}

// ---- set-up ----

void PeltoNavMapViewController::viewDidLoad() {
    PassThroughViewController::viewDidLoad();
    std::weak_ptr<PeltoNavMapViewController> weak =
        std::static_pointer_cast<PeltoNavMapViewController>(shared());
    auto root = view();
    root->setBackgroundColor(std::nullopt);
    root->setLayoutHandler([weak](ui::View&) {
        if (auto self = weak.lock()) self->viewWillLayoutSubviews();
    });

    scrollView_ = PeltoNavPassThroughScrollView::create(root->bounds());
    scrollView_->setBackgroundColor(std::nullopt);
    scrollView_->setDelegate(std::weak_ptr<ui::ScrollViewDelegate>(std::static_pointer_cast<PeltoNavMapViewController>(shared())));
    root->addSubview(scrollView_);

    mapRepresentation_ = PeltoNavMapRepresentationView::create({});
    mapRepresentation_->navTrackingButton()->addAction([weak](ui::ButtonView&) {
        if (auto self = weak.lock()) self->_handleNavTrackingButtonPressed();
    });
    mapRepresentation_->navTrackingButton()->setHidden(false);
    scrollView_->addSubview(mapRepresentation_);
    scrollView_->setHoleView(mapRepresentation_);

    footerView_ = PeltoNavBarView::initWithPosition(kPeltoNavBarPositionBottom);
    root->addSubview(footerView_);
}

void PeltoNavMapViewController::viewWillLayoutSubviews() {
    if (mapRenderingPaused_ || !isViewLoaded()) return;
    const ui::Rect bounds = view()->bounds();
    const double statusBar = std::min(PeltoStatusBarHeight(), bounds.height());
    const ui::Rect below{bounds.origin.x, bounds.origin.y + statusBar, bounds.width(), bounds.height() - statusBar};
    const double footerHeight = std::min(
        PeltoLayoutMetricFromPixels(kFooterHeightSmallerPixels, kFooterHeightLargerPixels), below.height());
    const ui::Rect footer{below.origin.x, below.maxY() - footerHeight, below.width(), footerHeight};
    const ui::Rect map{below.origin.x, below.origin.y, below.width(), below.height() - footerHeight};
    scrollView_->setFrame(bounds);
    scrollView_->setContentSize(bounds.size);
    footerView_->setFrame(footer);
    mapRepresentation_->setFrame(scrollView_->convertRectFrom(map, view().get()));
}

// ---- showing steps ----

void PeltoNavMapViewController::showCurrentNavStepAnimated(bool animated) {
    const uint32_t index = PeltoNavModeCoordinator::sharedInstance().displayStepIndex();
    showStepInFooter(index, animated && mapModeIsVisible());
    if (mapRepresentation_) mapRepresentation_->navTrackingButton()->setHidden(true);
    if (auto d = navDelegate()) d->peltoNavMapViewControllerDisplayingStepIndex(*this, index, animated);
    stoppedLookingWhen_.reset();
}

void PeltoNavMapViewController::showStepInFooter(uint32_t stepIndex, bool animated) {
    if (!routeDetails_ || stepIndex == kNoStepIndex) return;
    if (!routeStatus_) return;
    if (stepIndex >= routeDetails_->steps().size()) return;
    if (stepIndex == footerStepIndex_) return;
    if (!footerView_) return;  // the view is not loaded yet: the next refresh shows it
    auto footer = PeltoNavInstructionFooterView::create({});
    footer->setUserInteractionEnabled(false);
    footer->configureForStep(routeDetails_->steps()[stepIndex], routeDetails_, routeStatus_);
    footerView_->setContentView(footer, animated);
    footerInstruction_ = footer;
    footerStepIndex_ = stepIndex;
}

void PeltoNavMapViewController::_handleNavTrackingButtonPressed() {
    if (mapRepresentation_) mapRepresentation_->navTrackingButton()->setHidden(true);
    Maps::submitUserAction(maps::MapService::sharedService(), kUsageActionReturnToCurrentStep, std::nullopt);
    showCurrentNavStepAnimated(true);
}

void PeltoNavMapViewController::didStopRespondingToGesture(maps::MapView&, int, int, bool) {
    // Nothing in the footer: there is no step to go back to.
    if (!mapRepresentation_ || footerStepIndex_ == kNoStepIndex) return;
    mapRepresentation_->navTrackingButton()->setHidden(false);
}

// ---- route updates ----

void PeltoNavMapViewController::handleNavigationRouteDetailsAndStatusChanged() {
    const auto route = PeltoNavModeCoordinator::sharedInstance().currentRoute();
    if (route.details != routeDetails_) {
        routeDetails_ = route.details;
        footerStepIndex_ = kNoStepIndex;
    }
    routeStatus_ = route.status;
    if (isViewLoaded()) refreshRouteStatus(nullptr);
}

void PeltoNavMapViewController::handleNavigationRouteStatusChanged() {
    auto previous = routeStatus_;
    routeStatus_ = PeltoNavModeCoordinator::sharedInstance().currentRoute().status;
    if (isViewLoaded()) refreshRouteStatus(previous);
}

void PeltoNavMapViewController::refreshRouteStatus(const std::shared_ptr<const Status>&) {
    auto& coordinator = PeltoNavModeCoordinator::sharedInstance();
    const uint32_t index = coordinator.displayStepIndex();
    if (index == kNoStepIndex) return;
    if (index != footerStepIndex_) {
        showCurrentNavStepAnimated(false);
        return;
    }
    if (auto footer = footerInstruction_.lock()) footer->configureForStep(coordinator.displayStep(), routeDetails_, routeStatus_);
}

// ---- ephemeral data ----

void PeltoNavMapViewController::setEphemeralDataHidden(bool hidden, bool animated) {
    if (hidden == ephemeralDataHidden_) return;
    ephemeralDataHidden_ = hidden;
    if (!routeStatus_ || !routeStatus_->hasEffectiveStepID() || routeStatus_->effectiveStepID() == kNoStepIndex) return;
    // The status names its step by identifier, the footer by position: compare positions.
    if (hidden &&
        PeltoNavExtras::stepIndexWithID(routeDetails_.get(), routeStatus_->effectiveStepID()) != footerStepIndex_)
        return;
    if (auto footer = footerInstruction_.lock()) footer->setEphemeralDataHidden(hidden, animated && mapModeIsVisible());
}

// ---- appearance and the shared map view ----

void PeltoNavMapViewController::viewWillAppear(bool animated) {
    PassThroughViewController::viewWillAppear(animated);
    if (mapView_) mapView_->setTransform(previousMapTransform_);
    view()->setNeedsLayout();
    view()->layoutIfNeeded();
    refreshRouteStatus(nullptr);
}

void PeltoNavMapViewController::viewWillDisappear(bool animated) {
    PassThroughViewController::viewWillDisappear(animated);
    // Without a map view there is nothing to keep; the identity puts nothing out of place later.
    previousMapTransform_ = mapView_ ? mapView_->transform() : ui::AffineTransform::identity();
    if (mapView_) mapView_->setTransform(ui::AffineTransform::identity());
}

void PeltoNavMapViewController::viewDidDisappear(bool animated) {
    PassThroughViewController::viewDidDisappear(animated);
    if (mapView_) mapView_->setTransform(ui::AffineTransform::identity());
}

void PeltoNavMapViewController::performOrderInAnimationWithDuration(double, std::function<void(bool)> completion) {
    view()->setNeedsLayout();
    view()->layoutIfNeeded();
    if (completion) completion(true);
}

void PeltoNavMapViewController::performOrderOutAnimationWithDuration(double, std::function<void(bool)> completion) {
    view()->setNeedsLayout();
    view()->layoutIfNeeded();
    if (completion) completion(true);
}

// ---- pausing the map ----

void PeltoNavMapViewController::_pauseMapRendering() {
    if (mapRenderingPaused_) return;
    mapRenderingPaused_ = true;
    if (mapView_) {
        mapView_->setHidden(false);
        // One frame drawn now, so that the picture taken next is of the map as it stands.
        mapView_->setNeedsLayout();
        mapView_->layoutIfNeeded();
    }
    _showSnapshot();
}

void PeltoNavMapViewController::_showSnapshot() {
    if (!mapRenderingPaused_ || !mapView_ || !mapRepresentation_) return;
    const ui::AffineTransform saved = mapView_->transform();
    mapView_->setTransform(ui::AffineTransform::identity());
    auto snapshot = ui::SnapshotView::ofView(*mapView_, true);
    if (snapshot) {
        // Placed where the live map lies under the hole, so the picture lines up with it.
        snapshot->setFrame(mapRepresentation_->convertRectFrom(mapView_->bounds(), mapView_.get()));
        mapRepresentation_->setSnapshotView(snapshot);
    }
    mapView_->setTransform(saved);
    mapView_->setHidden(true);
}

void PeltoNavMapViewController::_resumeMapRendering() {
    if (!mapRenderingPaused_) return;
    mapRenderingPaused_ = false;
    if (mapView_) mapView_->setHidden(false);
    if (mapRepresentation_) mapRepresentation_->setSnapshotView(nullptr);
}

}  // namespace peltomaps
