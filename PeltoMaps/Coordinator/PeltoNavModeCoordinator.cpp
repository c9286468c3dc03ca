/*
 * Keeps the chrome's mode stack in step with the route mirrored by the navigation manager, and
 * fills the guidance screens from that route. Notifications reach the coordinator singleton, which
 * first pushes, replaces or removes modes and then forwards the event to the guidance modes on the
 * stack. Those modes read the route back through the coordinator, so its current route and step
 * are the shared source for pages, puck and title. The modes also report when they become current
 * or resign, which tells the coordinator which one may take preview errors. Observation has to be
 * started with a chrome before the stack follows anything.
 */
#include "PeltoMaps/Coordinator/PeltoNavModeCoordinator.h"

#include <cmath>

#include "PeltoMaps/Browsing/UserLocationView.h"
#include "PeltoMaps/Navigation/CompanionNavigationManager.h"
#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Navigation/InstructionsDistanceText.h"
#include "PeltoMaps/Navigation/InstructionsRouteDetails.h"
#include "PeltoMaps/Navigation/StepImages.h"
#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/Root/PeltoAppChromeViewController.h"
#include "kestros/base/SharedInstance.h"
#include "kestros/log/Log.h"
#include "kestros/ui/Gesture.h"

namespace peltomaps {

using namespace kestros;

namespace {

// The navigation manager's notifications.
constexpr const char* kRouteDetailsAndStatusChanged = kPeltoNavigationRouteDetailsAndStatusChangedNotification;
constexpr const char* kRouteStatusChanged = kPeltoNavigationRouteStatusChangedNotification;

// The overview's page: the map shows through; the error line sits at the bottom.
class OverviewPage : public PassThroughViewController {
public:
    std::string className() const override { return "PeltoNavOverviewViewController"; }
};

}  // namespace

// Builds the pages on the first call and returns the same controller afterwards. It uses
// shared_from_this(), so the mode must already be owned by a shared_ptr, as create() arranges.
ui::ViewControllerPtr PeltoNavModeController::viewController() {
    if (!viewController_) {
        stepMapPage_ = PeltoNavMapViewController::init();
        if (auto* chrome = appChromeViewController()) stepMapPage_->setMapView(chrome->mapViewIfLoaded());
        // The mode owns the page, so the page gets a weak delegate; a strong one would form a
        // cycle and keep both alive.
        stepMapPage_->setDelegate(std::weak_ptr<PassThroughViewControllerDelegate>(
            std::static_pointer_cast<PeltoNavModeController>(shared_from_this())));
        viewController_ = stepMapPage_;
        // The card and the list lie over the map page, hidden until the wearer swipes to them.
        auto root = stepMapPage_->view();
        card_ = PeltoNavCardView::create(root->bounds());
        stepList_ = PeltoNavStepListView::create(root->bounds());
        for (const ui::ViewPtr& page : {ui::ViewPtr(card_), ui::ViewPtr(stepList_)}) {
            page->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
            page->setHidden(true);
            root->addSubview(page);
        }
        // The recognizers end up on the page's own view, which this mode owns, so their handlers
        // hold the mode weakly to avoid a cycle.
        std::weak_ptr<PeltoNavModeController> weakSelf =
            std::static_pointer_cast<PeltoNavModeController>(shared_from_this());
        for (const uint32_t direction : {uint32_t(ui::kSwipeLeft), uint32_t(ui::kSwipeRight)}) {
            auto swipe = std::make_shared<ui::SwipeGestureRecognizer>();
            swipe->direction = direction;
            swipe->addTarget([weakSelf, direction](ui::GestureRecognizer& g) {
                auto self = weakSelf.lock();
                if (!self || g.state() != ui::kGestureRecognized) return;
                const size_t page = self->page();
                // The ends do not wrap. From the card (1) a left swipe gives 2, the step list;
                // from there 2 + 1 < 3 fails and the page stays. A right swipe on page 0 does
                // nothing either, which also keeps the unsigned subtraction from wrapping.
                if (direction == ui::kSwipeLeft && page + 1 < kPageCount) self->showPage(Page(page + 1));
                if (direction == ui::kSwipeRight && page > 0) self->showPage(Page(page - 1));
            });
            root->addGestureRecognizer(swipe);
        }
        // The new card and list are filled at once, since the route may have arrived before these
        // views existed and no further notification need follow.
        refreshPages();
    }
    return viewController_;
}

void PeltoNavModeController::showPage(Page page) {
    if (page >= kPageCount) return;
    // Makes sure the pages exist, so a page can be chosen before the screen was ever asked for.
    // The overview overrides viewController() and creates no step map page, so this method is for
    // running guidance.
    viewController();
    page_ = page;
    const ui::Rect bounds = stepMapPage_->view()->bounds();
    card_->setFrame(bounds);
    stepList_->setFrame(bounds);
    // The map page itself is not hidden: the card and the list are its subviews, and kStepMapPage
    // simply hides both of them.
    card_->setHidden(page != kCardPage);
    stepList_->setHidden(page != kStepListPage);
    if (page == kCardPage) card_->layoutIfNeeded();
    if (page == kStepListPage) stepList_->layoutIfNeeded();
}

void PeltoNavModeController::refreshPages() {
    // Both are null until viewController() has run, and stay null in the overview, so early
    // notifications pass through here harmlessly.
    if (!card_ || !stepList_) return;
    auto& coordinator = PeltoNavModeCoordinator::sharedInstance();
    // Read once and used for both pages, so the card's step and the list's marked step come from
    // the same update.
    const auto route = coordinator.currentRoute();
    const auto step = PeltoNavModeCoordinator::displayStep(route);
    card_->configureForStep(step, route.details, route.status);
    stepList_->configureForRoute(route.details, route.status, step);
}

void PeltoNavModeController::refreshPuckAndTitle(bool animated) {
    auto* chrome = appChromeViewController();
    if (!chrome) return;
    if (auto puck = std::dynamic_pointer_cast<UserLocationView>(chrome->userLocationView())) {
        puck->setInNavMode(true, animated);
        const auto step = PeltoNavModeCoordinator::displayStep(PeltoNavModeCoordinator::sharedInstance().currentRoute());
        // Without a step on display the puck takes the fallback mode; the same value is handed to
        // the look-up as its default.
        const int mode = step ? int(PeltoNavExtras::userLocationMarkerMode(*step, kPuckFallbackMode)) : kPuckFallbackMode;
        puck->setMode(mode, animated);
    }
    chrome->invalidateTitle();
}

ui::ViewPtr PeltoNavModeController::passThroughView() {
    auto* chrome = appChromeViewController();
    return chrome ? chrome->mapViewIfLoaded() : nullptr;
}

// Moves the map to the first point of the step on the page. The index is checked against the
// page's own details, and a missing map, step or usable coordinate leaves the map where it is.
void PeltoNavModeController::peltoNavMapViewControllerDisplayingStepIndex(PeltoNavMapViewController& page,
                                                                           uint32_t stepIndex, bool animated) {
    auto map = page.mapView();
    const auto& details = page.routeDetails();
    if (!map || !details || stepIndex >= details->steps().size()) return;
    const auto& step = details->steps()[stepIndex];
    const auto& coordinates = details->coordinates();
    // The step's first point; a step without one (or one past the line the phone sent) moves nothing.
    const auto point = step ? step->fields().startCoordinateIndex : std::nullopt;
    // The coordinates are a flat list of latitude and longitude pairs, so point 3 uses entries 6
    // and 7 and needs at least 8 entries. The index is widened to size_t before doubling, which
    // keeps a large 32-bit index from wrapping where size_t is 64 bits.
    if (!point || size_t(*point) * 2 + 1 >= coordinates.size()) return;
    const maps::Coordinate where{coordinates[size_t(*point) * 2], coordinates[size_t(*point) * 2 + 1]};
    if (!std::isfinite(where.latitude) || !std::isfinite(where.longitude)) return;
    // The zoom is only ever raised: a map at 12 goes to 15, while one the wearer has zoomed to 17
    // stays there.
    if (map->zoomLevel() < kStepZoomLevel) map->setZoomLevel(kStepZoomLevel, false);
    map->setCenterCoordinate(where, animated);
}

void PeltoNavModeController::navigationRouteDetailsAndStatusChanged() {
    if (stepMapPage_) stepMapPage_->handleNavigationRouteDetailsAndStatusChanged();
    refreshPages();
    if (auto chrome = appChromeViewController()) chrome->updateNavigationAnnotations();
    // Pages are refreshed even when this mode is covered, but the puck and title are shared by the
    // whole chrome, so just the current guidance mode may change them.
    if (PeltoNavModeCoordinator::sharedInstance().currentNavigationMode().get() == this) refreshPuckAndTitle(true);
}

void PeltoNavModeController::navigationRouteStatusChanged() {
    if (stepMapPage_) stepMapPage_->handleNavigationRouteStatusChanged();
    refreshPages();
    if (PeltoNavModeCoordinator::sharedInstance().currentNavigationMode().get() == this) refreshPuckAndTitle(true);
}

void PeltoNavModeController::becomeCurrentModeWithViews(MapsChromeViews& views, bool animated, const std::optional<plist::Value>&,
                                                        const ChromeModePtr&) {
    // Registered first, because later route notifications update the puck and title just for the
    // mode the coordinator knows as current.
    PeltoNavModeCoordinator::sharedInstance().navigationModeDidBecomeCurrent(
        std::static_pointer_cast<PeltoNavModeController>(shared_from_this()));
    // The map in these views replaces the one found when the page was built, which may have been
    // null if the map was not loaded by then.
    if (stepMapPage_) stepMapPage_->setMapView(views.mapView());
    if (auto chrome = appChromeViewController()) chrome->configureForBeginNavigation();
    refreshPuckAndTitle(animated);
}

void PeltoNavModeController::resignCurrentModeAnimated(bool animated, const ChromeModePtr& toMode) {
    // Done before the chrome is checked, so the coordinator forgets this mode even when there is
    // no chrome left to reset.
    PeltoNavModeCoordinator::sharedInstance().navigationModeDidResign(this);
    auto* chrome = appChromeViewController();
    if (!chrome) return;
    chrome->configureForEndNavigation();
    // Another guidance mode keeps the navigation puck.
    if (std::dynamic_pointer_cast<PeltoNavModeController>(toMode)) return;
    if (auto puck = std::dynamic_pointer_cast<UserLocationView>(chrome->userLocationView())) {
        puck->setInNavMode(false, animated);
        puck->setMode(kPuckBrowsingMode, animated);
    }
}

// Replaces the base version completely and never calls it. The step map page, card and list
// therefore stay null in an overview, and the inherited code that tests for them skips its work.
ui::ViewControllerPtr PeltoNavOverviewModeController::viewController() {
    if (!viewController_) {
        auto page = ui::makeViewController<OverviewPage>();
        page->setDelegate(std::weak_ptr<PassThroughViewControllerDelegate>(
            std::static_pointer_cast<PeltoNavOverviewModeController>(shared_from_this())));
        auto root = page->view();
        errorLabel_ = ui::Label::create();
        errorLabel_->setTextColor(ui::Color::whiteColor());
        errorLabel_->setBackgroundColor(ui::Color::white(0, 0.75));
        errorLabel_->setTextAlignment(ui::TextAlignment::Center);
        errorLabel_->setNumberOfLines(2);
        errorLabel_->setUserInteractionEnabled(false);
        // An error text set before the view was built is kept in errorText_ and shows up here,
        // without a fade.
        errorLabel_->setAlpha(errorText_.empty() ? 0 : 1);
        errorLabel_->setText(errorText_);
        root->addSubview(errorLabel_);
        summaryLabel_ = ui::Label::create();
        summaryLabel_->setTextAlignment(ui::TextAlignment::Center);
        summaryLabel_->setNumberOfLines(1);
        summaryLabel_->setUserInteractionEnabled(false);
        root->addSubview(summaryLabel_);
        // The root view keeps the layout handler, so the handler takes the labels weakly and does
        // not extend their lives itself.
        std::weak_ptr<ui::Label> weakLabel = errorLabel_;
        std::weak_ptr<ui::Label> weakSummary = summaryLabel_;
        root->setLayoutHandler([weakLabel, weakSummary](ui::View& v) {
            const ui::Rect b = v.bounds();
            if (auto summary = weakSummary.lock()) {
                // Below the status bar's strip.
                const double h = std::min(b.height(), summary->sizeThatFits({b.width(), b.height()}).height + 4);
                summary->setFrame({b.origin.x, b.origin.y + 20, b.width(), h});
            }
            auto label = weakLabel.lock();
            if (!label) return;
            // The error line grows upward from the bottom edge: in a 200 point high view starting
            // at 0, a text 40 high gives a label of 48 at y 152. The limit to the view's height
            // keeps a long text from starting above the top.
            const double h = std::min(b.height(), label->sizeThatFits({b.width(), b.height()}).height + 8);
            label->setFrame({b.origin.x, b.maxY() - h, b.width(), h});
        });
        viewController_ = page;
        refreshSummary();
    }
    return viewController_;
}

// Shows the remaining distance, or clears the line when details or distance are missing or the
// distance is negative or not finite. Before the view exists it does nothing; viewController()
// calls it again at the end.
void PeltoNavOverviewModeController::refreshSummary() {
    if (!summaryLabel_) return;
    const auto route = PeltoNavModeCoordinator::sharedInstance().currentRoute();
    const auto metres = route.status ? route.status->remainingDistance() : std::nullopt;
    if (route.details && metres && std::isfinite(*metres) && *metres >= 0)
        summaryLabel_->setAttributedText(PeltoNavExtras::attributedRouteSummaryStringFromDistance(*metres));
    else
        summaryLabel_->setText({});
    // The label's height is measured from its text during layout, so a changed text needs a new
    // pass.
    if (auto root = summaryLabel_->superview()) root->setNeedsLayout();
}

void PeltoNavOverviewModeController::navigationRouteDetailsAndStatusChanged() {
    if (auto chrome = appChromeViewController()) chrome->updateNavigationAnnotations();
    refreshSummary();
    // A preview asked to start by itself does so once the phone's route for it is here (the
    // placeholder cannot navigate, and the expected context ends when its route arrives).
    auto& manager = CompanionNavigationManager::sharedInstance();
    if (!manager.shouldStartNavigationAutomatically()) return;
    auto details = manager.routeDetails();
    if (!details || !details->canNavigate() || manager.expectingPreviewRouteContext()) return;
    // Cleared before guidance is started, so a further route notification, even one sent during
    // startNavigation(), returns at the check above and does not start it twice.
    manager.setStartNavigationAutomatically(false);
    manager.startNavigation();
}

// Can be called before the view is built: the text is stored and the label picks it up on
// creation. An empty text turns the line transparent.
void PeltoNavOverviewModeController::setErrorText(std::string text, bool animated) {
    errorText_ = std::move(text);
    if (!errorLabel_) return;
    errorLabel_->setText(errorText_);
    // The new frame is settled at once, outside the animation, so the fade below changes nothing
    // but the alpha.
    if (auto root = errorLabel_->superview()) {
        root->setNeedsLayout();
        root->layoutIfNeeded();
    }
    const double alpha = errorText_.empty() ? 0 : 1;
    auto label = errorLabel_;
    if (animated) ui::View::animate(kErrorFadeDuration, [label, alpha] { label->setAlpha(alpha); });
    else label->setAlpha(alpha);
}

// Both directions use this one path: the destination view is added on top and fades in, whichever
// page it belongs to.
void PeltoNavTransitionController::animateTransition(ui::ContextTransitioning& context) {
    auto to = context.toViewController();
    auto container = context.containerView();
    auto chrome = chrome_.lock();
    if (!to || !container) {
        // With nothing to show, the transition is still reported complete, so the context is not
        // left waiting for an end.
        context.completeTransition(true);
        return;
    }
    if (chrome) chrome->setCornersHidden(true);
    auto v = to->view();
    // Frame and zero alpha are the starting state and must apply at once, even if the caller is
    // already inside an animation block.
    ui::View::performWithoutAnimation([&] {
        v->setFrame(context.finalFrameForViewController(to));
        v->setAlpha(0);
    });
    container->addSubview(v);
    std::weak_ptr<PeltoAppChromeViewController> weakChrome = chrome_;
    ui::View::animate(kDuration, 0, ui::AnimationOptions::kCurveEaseInOut, [v] { v->setAlpha(1); },
                      [ctx = context.shared_from_this(), weakChrome](bool) {
                          if (auto c = weakChrome.lock()) c->setCornersHidden(false);
                          ctx->completeTransition(true);
                      });
}

PeltoNavModeCoordinator& PeltoNavModeCoordinator::sharedInstance() {
    return SharedInstance<PeltoNavModeCoordinator>::get([] { return new PeltoNavModeCoordinator(); });
}

void PeltoNavModeCoordinator::askToEndNavigationWithCompletion(std::function<void()> completion,
                                                               const std::shared_ptr<ui::ViewController>& presentIn) {
    // Without a presenter nothing is asked, guidance goes on and the completion does not run.
    if (!presentIn) return;
    auto end = ui::VUKActionSheetItem::actionWithTitle(
        MapsLocalizedString("End Guidance [start new navigation alert]"), 0, [completion](ui::VUKActionSheetItem&) {
            CompanionNavigationManager::sharedInstance().stopDirectionsWithCompletion(completion);
        });
    auto cancel = ui::VUKActionSheetItem::actionWithTitle(MapsLocalizedString("Cancel [start new navigation alert]"), 0,
                                                          nullptr);
    auto sheet = PeltoAlertSheetController::alertSheetControllerWithActions(
        {end, cancel}, MapsLocalizedString("Do you want to end guidance and start a new route?"), 0);
    // The waiting block must not keep the presenter alive; if it is gone by the time the block
    // runs, the sheet is dropped.
    std::weak_ptr<ui::ViewController> weakPresenter = presentIn;
    auto present = [weakPresenter, sheet] {
        if (auto p = weakPresenter.lock()) p->presentViewController(sheet, true);
    };
    // Whatever is already presented goes first, without animation, and the sheet is handed over as
    // the block for that dismissal.
    if (presentIn->presentedViewController()) presentIn->dismissViewController(false, present);
    else present();
}

// The single place where a route enters this code, so an installed test reader replaces the
// manager for every caller here. No snapshot gives a route with both pointers null.
PeltoNavModeCoordinator::Route PeltoNavModeCoordinator::currentRoute() const {
    if (routeReader_) return routeReader_();
    // One snapshot: details and status of the same applied update.
    auto snapshot = CompanionNavigationManager::sharedInstance().snapshot();
    if (!snapshot) return {};
    return {snapshot->routeDetails, snapshot->routeStatus};
}

uint32_t PeltoNavModeCoordinator::displayStepIndex() const {
    const auto route = currentRoute();
    if (!route.details || !route.status || !route.status->hasEffectiveStepID()) return kNoStepIndex;
    const uint32_t index = PeltoNavExtras::stepIndexWithID(route.details.get(), route.status->effectiveStepID());
    // An index outside the steps, whatever the look-up gave, becomes kNoStepIndex: with 5 steps 4
    // passes and 5 does not.
    return index < route.details->steps().size() ? index : kNoStepIndex;
}

std::shared_ptr<const maps::GeoCompanionStep> PeltoNavModeCoordinator::displayStep() const {
    // The manager's current step; a test's own route takes the same look-up.
    if (!routeReader_) return CompanionNavigationManager::sharedInstance().currentStep();
    return displayStep(currentRoute());
}

std::shared_ptr<const maps::GeoCompanionStep> PeltoNavModeCoordinator::displayStep(const Route& route) {
    // The manager's currentStep rule, on the route the caller already holds.
    if (!route.details || !route.status || !route.status->hasEffectiveStepID()) return nullptr;
    return PeltoNavExtras::stepWithID(route.details.get(), route.status->effectiveStepID());
}

void PeltoNavModeCoordinator::startObservingNavigation(const std::shared_ptr<PeltoAppChromeViewController>& chrome) {
    // Dropping earlier observers first keeps a repeated start from handling each notification
    // twice. It has to come before chrome_ is set, because stopping also resets chrome_.
    stopObservingNavigation();
    chrome_ = chrome;
    auto& center = notify::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(kRouteDetailsAndStatusChanged, nullptr, [](const notify::Notification&) {
        PeltoNavModeCoordinator::sharedInstance().navigationRouteDetailsAndStatusChanged();
    }));
    observers_.push_back(center.addObserver(kRouteStatusChanged, nullptr, [](const notify::Notification&) {
        PeltoNavModeCoordinator::sharedInstance().navigationRouteStatusChanged();
    }));
    // A route mirrored before the chrome came up is shown at once.
    updateModesForRoute();
}

void PeltoNavModeCoordinator::stopObservingNavigation() {
    auto& center = notify::NotificationCenter::defaultCenter();
    // The tokens are the handles for removal, so the centre is told about each of them before the
    // list is cleared.
    for (const auto& token : observers_) center.removeObserver(token);
    observers_.clear();
    chrome_.reset();
}

void PeltoNavModeCoordinator::navigationRouteDetailsAndStatusChanged() {
    // The stack is brought in line first and read afterwards, so the forwarding below works on the
    // modes that remain. The call is virtual: an overview refreshes its summary and pins, running
    // guidance its pages.
    updateModesForRoute();
    if (auto chrome = chrome_.lock()) {
        for (const auto& mode : chrome->modes())
            if (auto nav = std::dynamic_pointer_cast<PeltoNavModeController>(mode)) nav->navigationRouteDetailsAndStatusChanged();
    }
}

void PeltoNavModeCoordinator::navigationRouteStatusChanged() {
    updateModesForRoute();
    if (auto chrome = chrome_.lock()) {
        for (const auto& mode : chrome->modes())
            if (auto nav = std::dynamic_pointer_cast<PeltoNavModeController>(mode)) nav->navigationRouteStatusChanged();
    }
}

// Works from the present route and stack rather than from what changed, so repeated notifications
// for the same state leave the stack alone. Guiding and previewing exclude each other.
void PeltoNavModeCoordinator::updateModesForRoute() {
    auto chrome = chrome_.lock();
    if (!chrome) return;
    const auto route = currentRoute();
    const bool previewing = route.details && route.status && route.status->hasFeedbackType() &&
                            route.status->feedbackType() == maps::kGeoFeedbackPreview;
    // A status with no feedback type counts as no preview, so navigable details with such a status
    // mean running guidance.
    const bool guiding = route.details && route.status && route.details->canNavigate() && !previewing;

    std::shared_ptr<PeltoNavModeController> guidance;
    std::shared_ptr<PeltoNavOverviewModeController> overview;
    for (const auto& mode : chrome->modes()) {
        // The overview class derives from the guidance class, so it must be tested first; the
        // other way round an overview would be taken for running guidance.
        if (auto o = std::dynamic_pointer_cast<PeltoNavOverviewModeController>(mode)) overview = o;
        else if (auto g = std::dynamic_pointer_cast<PeltoNavModeController>(mode)) guidance = g;
    }
    if (guiding) {
        if (guidance) return;
        auto mode = PeltoNavModeController::create();
        KESTROS_LOG(log::kInfo, "PeltoNavModeCoordinator: guidance runs; showing the guidance mode");
        // Starting from a preview swaps the overview for guidance in its place in the stack, so no
        // overview is left under it.
        if (overview) chrome->replaceMode(overview, mode, true);
        else chrome->pushMode(mode, std::make_shared<PeltoNavTransitionController>(chrome));
        return;
    }
    if (previewing) {
        if (guidance) chrome->removeMode(guidance, false);
        if (!overview) chrome->pushMode(PeltoNavOverviewModeController::create(), true);
        return;
    }
    // Details that neither guide nor preview, for instance because no status has come yet, leave
    // the stack as it is. Just a route without details counts as cleared.
    if (route.details) return;
    // The route was cleared: guidance and its overview go.
    if (guidance || overview) KESTROS_LOG(log::kInfo, "PeltoNavModeCoordinator: the route was cleared; leaving guidance");
    // Guidance on top of the stack with a mode below it: back to that mode with the guidance
    // transition. Guidance somewhere under other modes just goes.
    const auto modes = chrome->modes();
    // The stack's size stands for "not found", and the range check below turns that into a plain
    // fall through.
    size_t first = modes.size();
    for (size_t i = 0; i < modes.size(); ++i)
        if (modes[i] == guidance || modes[i] == overview) { first = i; break; }
    // A pop needs a mode below the first guidance screen and nothing but guidance screens from
    // there up. With browsing, overview, guidance, first is 1 and the pop goes to browsing. With
    // browsing, guidance, search, the check fails at search, so guidance alone is removed and
    // search stays.
    bool onTop = first > 0 && first < modes.size();
    for (size_t i = first; onTop && i < modes.size(); ++i) onTop = modes[i] == guidance || modes[i] == overview;
    if (onTop) {
        chrome->popToMode(modes[first - 1], std::make_shared<PeltoNavTransitionController>(chrome));
        return;
    }
    if (guidance) chrome->removeMode(guidance, true);
    if (overview) chrome->removeMode(overview, true);
}

// The error's content is not used; the wearer gets one fixed text whatever went wrong. When
// running guidance or no guidance mode is current, the cast gives null and nothing happens.
void PeltoNavModeCoordinator::displayNavPreviewError(const std::optional<Error>&) {
    auto mode = std::dynamic_pointer_cast<PeltoNavOverviewModeController>(currentMode_.lock());
    if (!mode) return;
    mode->setErrorText(MapsLocalizedString("Directions Not Available [Pelto]"), true);
}

void PeltoNavModeCoordinator::navigationModeDidBecomeCurrent(const std::shared_ptr<PeltoNavModeController>& mode) {
    // Held weakly: the coordinator lives on as a singleton and must not keep a mode that has left
    // the stack.
    currentMode_ = mode;
}

void PeltoNavModeCoordinator::navigationModeDidResign(const PeltoNavModeController* mode) {
    // Clears the entry just for the mode that is recorded. If a new guidance mode has registered
    // before the old one resigns, the late resign does not wipe out the new one.
    if (currentMode_.lock().get() == mode) currentMode_.reset();
}

}  // namespace peltomaps
