/*
 * Keeps two stacks in step: the mode items held by the base class and the pages held by the
 * navigation controller. A stack operation settles once whether it may animate, records a context
 * for an animated change of the top mode, and changes both stacks. Operations that bring a mode in
 * change the mode stack first, while those that just take modes away change the pages first, so
 * the navigation callbacks can look up the mode that comes or goes. The callbacks use the context
 * to choose an animator, then settle title and map visibility. A swipe back runs the other way:
 * the page leaves first and its mode follows.
 */
#include "PeltoMaps/Wrist/PeltoChromeViewController.h"

#include <algorithm>
#include <cstdio>

#include "PeltoMaps/App/MapsApp.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "PeltoMaps/Wrist/ChromeTransitionsLog.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

using kestros::maps::AnnotationPtr;
using kestros::maps::AnnotationViewPtr;
using kestros::maps::MapView;
using kestros::ui::NavigationController;
using kestros::ui::NavigationOperation;
using kestros::ui::TransitionContext;
using kestros::ui::ViewControllerPtr;
using kestros::ui::ViewPtr;

namespace {

std::string describeItem(const MapsChromeViewItemPtr& item) { return item ? item->description() : "(null)"; }
std::string describeMode(const ChromeModePtr& mode) { return mode ? mode->description() : "(null)"; }
std::string describeViewController(const ViewControllerPtr& vc) {
    if (!vc) return "(null)";
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(vc.get()));
    return "<" + vc->className() + ": " + address + ">";
}

// Null both for a null mode and for a mode of another class, so callers need a single check for
// the two cases.
std::shared_ptr<PeltoChromeModeController> asPelto(const ChromeModePtr& mode) {
    return std::dynamic_pointer_cast<PeltoChromeModeController>(mode);
}

// A missing mode, or one of another class, counts as not showing the map, so the map is hidden for
// it.
bool modeShowsMap(const ChromeModePtr& mode) {
    auto pelto = asPelto(mode);
    return pelto && pelto->showsMapView();
}

// Leans the other way from modeShowsMap: without a mode of the app's own class the answer is true,
// and the toolkit's transitions apply.
bool modeUsesDefaultTransitions(const ChromeModePtr& mode) {
    auto pelto = asPelto(mode);
    return !pelto || pelto->usesDefaultTransitions();
}

}  // namespace

// Without a shared app object the answer is false, which leaves animation allowed.
bool peltoAppIsInBackground() {
    auto app = MapsApp::shared();
    return app && app->isInBackground();
}

// ---- items and contexts ----

void PeltoChromeViewItem::setMode(ChromeModePtr mode) {
    // The page is read before the mode is moved into the base, because the parameter is not to be
    // relied on after that. A mode of another class leaves the item without a page, and the page
    // steps below skip such items.
    auto pelto = asPelto(mode);
    viewController_ = pelto ? pelto->viewController() : nullptr;
    MapsChromeViewItem::setMode(std::move(mode));
}

std::shared_ptr<PeltoChromeModeController> PeltoChromeViewItem::peltoMode() const { return asPelto(mode()); }

std::string PeltoChromeTransitionContext::description() const {
    return describeItem(fromItem) + " <-> " + describeItem(toItem) +
           " (transition: " + (customTransition ? customTransition->description() : std::string("(null)")) + ")";
}

// ---- the animators ----

double PeltoChromePassThroughAnimator::transitionDuration(const kestros::ui::ContextTransitioning&) {
    return NavigationController::kHideShowBarDuration;
}

// The transition is reported complete even when there is no page or container to work with;
// otherwise it would stay open.
void PeltoChromePassThroughAnimator::animateTransition(kestros::ui::ContextTransitioning& context) {
    auto to = context.toViewController();
    if (to && context.containerView()) {
        auto v = to->view();
        context.containerView()->addSubview(v);
        kestros::ui::View::performWithoutAnimation([&] { v->setFrame(context.finalFrameForViewController(to)); });
    }
    context.completeTransition(true);
}

void PeltoLoadingCompleteTransition::animateTransition(kestros::ui::ContextTransitioning& context) {
    auto to = context.toViewController();
    auto container = context.containerView();
    // With nothing to fade, the transition still has to be ended, so this path completes it
    // directly.
    if (!to || !container) {
        context.completeTransition(true);
        return;
    }
    auto v = to->view();
    // Frame and zero alpha are set before the page joins the container, so it is never on screen
    // at full strength ahead of the fade.
    kestros::ui::View::performWithoutAnimation([&] {
        v->setFrame(context.finalFrameForViewController(to));
        v->setAlpha(0);
    });
    container->addSubview(v);
    // The completion block holds the context through a shared pointer, so the context outlives
    // this call and is still there when the fade ends. The block's own flag is ignored: the
    // transition is completed as successful either way.
    kestros::ui::View::animate(
        kDuration, 0, kestros::ui::AnimationOptions::kCurveEaseInOut, [v] { v->setAlpha(1); },
        [ctx = context.shared_from_this()](bool) { ctx->completeTransition(true); });
}

// ---- the chrome ----

std::shared_ptr<PeltoChromeViewController> PeltoChromeViewController::create() {
    return kestros::ui::makeViewController<PeltoChromeViewController>();
}

// Both managers exist from construction, so setMapView can hand them the map without a null check.
PeltoChromeViewController::PeltoChromeViewController()
    : pinsManager_(PeltoPinsManager::create()), routeManager_(std::make_shared<PeltoRouteAnnotationManager>()) {
    registerChromeTransitionsLog();
}

PeltoChromeViewController::~PeltoChromeViewController() = default;

// Items made here pass the casts to PeltoChromeViewItem throughout this file. Those casts are how
// a mode on the base's stack leads to its page.
MapsChromeViewItemPtr PeltoChromeViewController::makeChromeViewItem() const { return PeltoChromeViewItem::create(); }

// The delegate is set before the pages go in, so the chrome is already in place for callbacks
// about them. The navigation controller becomes a child before its view is added, and is told of
// its new parent after that.
void PeltoChromeViewController::viewDidLoad() {
    ChromeViewController::viewDidLoad();
    view()->setBackgroundColor(kestros::ui::Color{0, 0, 0, 1});
    navController_ = NavigationController::create();
    navController_->setDelegate(std::static_pointer_cast<kestros::ui::NavigationControllerDelegate>(
        std::static_pointer_cast<PeltoChromeViewController>(shared())));
    // Pages of modes pushed before the view existed.
    navController_->setViewControllers(navViewControllers(), false);
    addChildViewController(navController_);
    auto navView = navController_->view();
    navView->setFrame(view()->bounds());
    view()->addSubview(navView);
    navController_->didMoveToParentViewController(shared());
    navController_->setNavigationBarHidden(true);
    navController_->setInteractivePopEnabled(true);
}

void PeltoChromeViewController::layoutForUnobscuredBoundsChange() {
    // Replaces the base behaviour: the top mode is not asked and the insets stay as they are.
    // The root view is the containing view itself, so it keeps the frame its parent gives it.
    if (!isViewLoaded()) return;
    // The view can be loaded while the navigation controller is still missing, as at the start of
    // viewDidLoad, so it is checked separately.
    if (navController_) navController_->view()->setFrame(view()->bounds());
}

void PeltoChromeViewController::viewDidLayoutSubviews() {
    ChromeViewController::viewDidLayoutSubviews();
    auto map = mapViewIfLoaded();
    auto containing = containingViewIfLoaded();
    // While a replacement stands in for the map, or either view is not loaded yet, the map's frame
    // is left alone.
    if (!map || !containing || mapViewReplacement()) return;
    // The map fills the containing view but is never smaller than the minimum side, and stays
    // centred. If the minimum were 150 and the bounds 100 by 200 at the origin, the map would be
    // 150 by 200 with x at 50 - 75 = -25 and y at 100 - 100 = 0, so it would stick out 25 on the
    // left and right.
    const kestros::ui::Rect b = containing->bounds();
    const double w = std::max(b.size.width, kMinimumMapViewSide);
    const double h = std::max(b.size.height, kMinimumMapViewSide);
    const double midX = b.origin.x + b.size.width / 2, midY = b.origin.y + b.size.height / 2;
    map->setFrame({{midX - w / 2, midY - h / 2}, {w, h}});
}

void PeltoChromeViewController::setMapView(const std::shared_ptr<MapView>& mapView) {
    ChromeViewController::setMapView(mapView);
    // A null map is passed on to both managers as well; just the settings below need a real one.
    pinsManager_->setMapView(mapView);
    routeManager_->setMapView(mapView);
    if (!mapView) return;
    mapView->setShowsUserLocation(true);
    mapView->setPitchEnabled(false);
    mapView->setRotateEnabled(false);
    mapView->setShowsCompass(false);
    mapView->setTintColor(PeltoTheme::peltoPuckColor());
    // A map that arrives while the top mode does not show it has to start out hidden, since no
    // page change is coming that would hide it.
    if (auto top = topPeltoMode(); top && !top->showsMapView()) mapView->setHidden(true);
}

kestros::ui::ViewPtr PeltoChromeViewController::passThroughView() { return mapView(); }

std::optional<double> PeltoChromeViewController::enteredForegroundDate() const { return kestros::time::absoluteTime(); }

AnnotationViewPtr PeltoChromeViewController::viewForAnnotation(MapView& mapView, const AnnotationPtr& annotation) {
    AnnotationViewPtr chosen;
    // The sources are asked in a fixed order and the first view found wins: the chrome's own user
    // location view, the pins manager, then the outside delegate. If userLocationView() gives
    // null, the user's annotation goes on to the other two.
    if (annotation && annotation == mapView.userLocation()) chosen = userLocationView();
    if (!chosen) chosen = pinsManager_->mapViewViewForAnnotation(mapView, annotation);
    if (!chosen) {
        if (auto* d = mapViewDelegateForSelector()) chosen = d->viewForAnnotation(mapView, annotation);
    }
    // The top mode is told last, once the choice is made, and also when no source had a view, so
    // it can be handed a null view.
    if (auto top = topMode(); top && top->implementsWillProvideAnnotationView()) top->willProvideAnnotationView(chosen, annotation);
    return chosen;
}

std::shared_ptr<kestros::maps::OverlayRenderer> PeltoChromeViewController::painterForVectorOverlay(
    MapView& mapView, const kestros::maps::OverlayPtr& overlay) {
    return routeManager_->painterForVectorOverlay(mapView, overlay);
}

void PeltoChromeViewController::setMapEdgeInsets(const kestros::ui::EdgeInsets& insets, const ChromeModePtr& mode,
                                                 bool animated) {
    if (!mode) return;
    if (animated) {
        // The base's own form by name: its two-argument form would come back here.
        ChromeViewController::setMapEdgeInsets(insets, true, mode);
        return;
    }
    // Not animated: stored as given, without the limit to the map's size.
    if (storedMapInsetsForMode(*mode) == insets) return;
    // Reached only when the insets differ from the stored ones, so setting the same insets again
    // touches neither the map nor the layout.
    storeMapInsetsForMode(mode, insets);
    // The map carries the insets of the top mode. For a mode further down they are just stored
    // here.
    if (isTopMode(mode)) {
        if (auto map = mapViewIfLoaded()) map->setEdgeInsets(mapInsetsIncludingBarsWithNonopaqueParts(true));
    }
    layoutForUnobscuredBoundsChange();
}

// ---- logged hooks ----

void PeltoChromeViewController::stackWillChangeByMovingToItem(const MapsChromeViewItemPtr& toItem,
                                                              const MapsChromeViewItemPtr& fromItem) {
    // The hooks receive the destination first and the origin second; the messages turn them round
    // to read from origin to destination.
    chromeTransitionsLog([&] { return "Chrome stack will change from " + describeItem(fromItem) + " to " + describeItem(toItem); });
}

void PeltoChromeViewController::stackDidChangeByMovingToItem(const MapsChromeViewItemPtr& toItem,
                                                             const MapsChromeViewItemPtr& fromItem) {
    chromeTransitionsLog([&] { return "Chrome stack did change from " + describeItem(fromItem) + " to " + describeItem(toItem); });
}

void PeltoChromeViewController::currentModeWillChangeByMovingToItem(const MapsChromeViewItemPtr& toItem,
                                                                    const MapsChromeViewItemPtr& fromItem, bool) {
    chromeTransitionsLog([&] { return "Mode will change from " + describeItem(fromItem) + " to " + describeItem(toItem); });
}

void PeltoChromeViewController::currentModeDidChangeByMovingToItem(const MapsChromeViewItemPtr& toItem,
                                                                   const MapsChromeViewItemPtr& fromItem, bool) {
    chromeTransitionsLog([&] { return "Mode did change from " + describeItem(fromItem) + " to " + describeItem(toItem); });
}

// ---- steps the stack operations share ----

bool PeltoChromeViewController::effectiveAnimated(bool requested) const { return requested && !peltoAppIsInBackground(); }

// Runs the page half of a stack operation. The lambdas passed in use navController_ without
// checking it, relying on the early return here. They also capture their caller's locals by
// reference, so the change has to run before this call returns and must not be kept for later.
void PeltoChromeViewController::runNavigationChange(bool background, const std::function<void()>& change) {
    if (!navController_) return;  // the pages are taken over when the view loads
    if (background) NavigationController::performWithoutDeferringTransitions(change);
    else change();
}

void PeltoChromeViewController::recordContext(bool effective, const MapsChromeViewItemPtr& from,
                                              const MapsChromeViewItemPtr& to, const AnimatedTransitioningPtr& transition) {
    // A change without animation needs no animator, so nothing is recorded that a later transition
    // between the same pages could pick up.
    if (!effective) return;
    auto context = std::make_shared<PeltoChromeTransitionContext>();
    // A null origin is allowed: it marks a push onto an empty stack, which findContext treats
    // specially.
    context->fromItem = std::dynamic_pointer_cast<PeltoChromeViewItem>(from);
    context->toItem = std::dynamic_pointer_cast<PeltoChromeViewItem>(to);
    context->customTransition = transition;
    transitionContexts_.push_back(std::move(context));
}

// Matches by page, since pages are all that the navigation controller knows. New contexts are
// appended and the search starts at the front, so when two changes between the same pages are
// waiting, the older one is found first.
PeltoChromeTransitionContextPtr PeltoChromeViewController::findContext(const ViewControllerPtr& from,
                                                                      const ViewControllerPtr& to) const {
    for (const auto& c : transitionContexts_) {
        const ViewControllerPtr f = c->fromItem ? c->fromItem->viewController() : nullptr;
        const ViewControllerPtr t = c->toItem ? c->toItem->viewController() : nullptr;
        // The destination has to match in each case; the looser rule below relaxes the origin
        // alone.
        if (t != to) continue;
        if (f == from) return c;
        // A push onto an emptied stack came from no item, while the navigation controller still
        // shows the page it kept: that page belongs to no mode.
        if (!c->fromItem && from && !itemHoldingViewController(from)) return c;
    }
    return nullptr;
}

// Sees just what the mode stack holds at this moment. A page being pushed is found because the
// base has already pushed its item, and a page being popped is found while the base has yet to
// pop. Changing that order in the stack operations would make the lookup fail.
PeltoChromeViewItemPtr PeltoChromeViewController::itemHoldingViewController(const ViewControllerPtr& vc) const {
    if (!vc) return nullptr;
    for (const auto& item : itemsStack()) {
        auto pelto = std::dynamic_pointer_cast<PeltoChromeViewItem>(item);
        if (pelto && pelto->viewController() == vc) return pelto;
    }
    return nullptr;
}

PeltoChromeViewItemPtr PeltoChromeViewController::peltoItemForMode(const ChromeModePtr& mode) const {
    return std::dynamic_pointer_cast<PeltoChromeViewItem>(chromeViewItemForMode(mode));
}

// Pages run from the bottom of the stack to the top, and items without a page are left out. Modes
// A, B and C, where B has no page, give two pages, so an index into the mode stack is not an index
// into the pages. The operations below therefore search by page.
std::vector<ViewControllerPtr> PeltoChromeViewController::navViewControllers() const {
    std::vector<ViewControllerPtr> out;
    for (const auto& item : itemsStack()) {
        auto pelto = std::dynamic_pointer_cast<PeltoChromeViewItem>(item);
        if (pelto && pelto->viewController()) out.push_back(pelto->viewController());
    }
    return out;
}

// ---- stack operations ----

void PeltoChromeViewController::pushMode(const ChromeModePtr& mode, bool animated) { pushMode(mode, nullptr, animated); }
void PeltoChromeViewController::pushMode(const ChromeModePtr& mode, const AnimatedTransitioningPtr& transition) {
    pushMode(mode, transition, true);
}

// The mode stack grows before the page stack because the new item exists only after the base has
// pushed, and both the context and the navigation callbacks need it. Pushing B onto A with
// animation gives the stack A, B, then a context from A to B, then the push of B's page, for which
// the callbacks find that context.
void PeltoChromeViewController::pushMode(const ChromeModePtr& mode, const AnimatedTransitioningPtr& transition,
                                         bool animated) {
    if (!mode) return;
    // Read once and used twice, so that the animation flag and the way the page change is run
    // agree even if the app's state changes in between.
    const bool background = peltoAppIsInBackground();
    const bool effective = animated && !background;
    // Has to be read before the base pushes, as topItem() then answers the new item. Null means
    // the stack was empty, which selects setViewControllers below.
    auto from = topItem();
    ChromeViewController::pushMode(mode, effective);
    auto to = std::dynamic_pointer_cast<PeltoChromeViewItem>(topItem());
    recordContext(effective, from, to, transition);
    runNavigationChange(background, [&] {
        // A mode without a page still joins the mode stack; the pages stay as they are.
        if (!to || !to->viewController()) return;
        // The navigation controller keeps a page when the chrome's last mode went; the first
        // mode of a new stack takes its place.
        if (!from) navController_->setViewControllers({to->viewController()}, effective);
        else navController_->pushViewController(to->viewController(), effective);
    });
}

void PeltoChromeViewController::popModeAnimated(bool animated) { popModeIncludeNavController(true, nullptr, animated, nullptr); }
void PeltoChromeViewController::popModeAnimated(bool animated, std::function<void()> completion) {
    popModeIncludeNavController(true, nullptr, animated, std::move(completion));
}
// The forms that take a transition ask for animation without offering a flag. In the background
// the shared method turns it off all the same, and the transition goes unused.
void PeltoChromeViewController::popModeWithTransition(const AnimatedTransitioningPtr& transition) {
    popModeIncludeNavController(true, transition, true, nullptr);
}
void PeltoChromeViewController::popModeWithTransition(const AnimatedTransitioningPtr& transition,
                                                      std::function<void()> completion) {
    popModeIncludeNavController(true, transition, true, std::move(completion));
}

// Pops the top mode, and its page too when includeNav is set. The page goes first so that the
// callbacks still find the leaving mode on the stack. The completion runs exactly once if the
// navigation controller keeps its side: it is either handed over with the page change or called
// here.
void PeltoChromeViewController::popModeIncludeNavController(bool includeNav, const AnimatedTransitioningPtr& transition,
                                                            bool animated, std::function<void()> completion) {
    // Used when a swipe has already removed the page. Popping pages again would take away one too
    // many.
    if (!includeNav) {
        ChromeViewController::popModeAnimated(animated);
        return;
    }
    const bool background = peltoAppIsInBackground();
    const bool effective = animated && !background;
    const auto& items = itemsStack();
    auto topModeNow = topMode();
    auto topItemNow = topItem();
    // Both items are held before anything changes. With the modes root and search, this is root;
    // with root alone it is null, and the context then has no destination.
    MapsChromeViewItemPtr below = items.size() >= 2 ? items[items.size() - 2] : nullptr;
    willPopMode(topModeNow);
    recordContext(effective, topItemNow, below, transition);
    bool handedOn = false;
    runNavigationChange(background, [&] {
        // Without animation there is no page change to wait for, so the completion stays with this
        // method and handedOn remains false.
        if (!effective || !completion) {
            navController_->popViewController(effective);
            return;
        }
        // The completion follows this pop's own page change, also when the pop waits for one
        // that runs now; a pop that starts none completes at once.
        handedOn = true;
        // The completion is moved from here, so it may not be used again below; handedOn is tested
        // first for that reason.
        navController_->popViewController(effective, std::move(completion));
    });
    // Not animated (or no navigation controller yet): at once, before the stack pops.
    if (!handedOn && completion) completion();
    // The base pops last and gets the effective flag, not the requested one, so that modes and
    // pages are both animated or both not.
    ChromeViewController::popModeAnimated(effective);
}

void PeltoChromeViewController::popToRootModeAnimated(bool animated) { popToRootMode(nullptr, animated); }
void PeltoChromeViewController::popToRootModeWithTransition(const AnimatedTransitioningPtr& transition) {
    popToRootMode(transition, true);
}

// Goes straight from the top to the root. With modes A, B and C, a single context from C to A is
// recorded, since B's page does not take part in the transition.
void PeltoChromeViewController::popToRootMode(const AnimatedTransitioningPtr& transition, bool animated) {
    const auto& items = itemsStack();
    if (items.empty()) return;
    const bool background = peltoAppIsInBackground();
    const bool effective = animated && !background;
    auto root = items.front();
    auto top = items.back();
    // With a single mode the root is already on top, and recording a context would leave one that
    // no page change uses up.
    if (top == root) return;
    recordContext(effective, top, root, transition);
    runNavigationChange(background, [&] { navController_->popToRootViewController(effective); });
    ChromeViewController::popToRootModeAnimated(effective);
}

void PeltoChromeViewController::popToMode(const ChromeModePtr& mode, bool animated) { popToMode(mode, nullptr, animated); }
void PeltoChromeViewController::popToMode(const ChromeModePtr& mode, const AnimatedTransitioningPtr& transition) {
    popToMode(mode, transition, true);
}

void PeltoChromeViewController::popToMode(const ChromeModePtr& mode, const AnimatedTransitioningPtr& transition,
                                          bool animated) {
    // Looked up before anything is touched, so a mode that is not on the stack leaves both stacks
    // and the list of contexts unchanged.
    auto item = peltoItemForMode(mode);
    if (!item) return;  // callers pop only to modes on the stack
    const bool background = peltoAppIsInBackground();
    const bool effective = animated && !background;
    // The current top item is the origin, however many modes lie between it and the target. It has
    // to be read before the base pops below.
    recordContext(effective, topItem(), item, transition);
    runNavigationChange(background, [&] {
        if (item->viewController()) navController_->popToViewController(item->viewController(), effective);
    });
    ChromeViewController::popToMode(mode, effective);
}

void PeltoChromeViewController::replaceTopModeWithMode(const ChromeModePtr& mode, bool animated) {
    replaceTopMode(mode, nullptr, animated);
}
void PeltoChromeViewController::replaceTopModeWithMode(const ChromeModePtr& mode, const AnimatedTransitioningPtr& transition) {
    replaceTopMode(mode, transition, true);
}

// The base swaps the item first, so the old one is already off the stack when the navigation
// callbacks run. They can learn the old mode from the context recorded here, but not from the
// stack.
void PeltoChromeViewController::replaceTopMode(const ChromeModePtr& mode, const AnimatedTransitioningPtr& transition,
                                               bool animated) {
    if (itemsStack().empty() || !mode) return;
    const bool background = peltoAppIsInBackground();
    const bool effective = animated && !background;
    auto from = topItem();
    ChromeViewController::replaceTopModeWithMode(mode, effective);
    auto to = std::dynamic_pointer_cast<PeltoChromeViewItem>(topItem());
    recordContext(effective, from, to, transition);
    runNavigationChange(background, [&] {
        if (!to || !to->viewController()) return;
        // Starts from the pages as the navigation controller has them, so those underneath are
        // kept. The last page is taken to be that of the replaced mode: pages a, b become a, c. An
        // empty list simply receives the new page.
        auto vcs = navController_->viewControllers();
        if (vcs.empty()) vcs.push_back(to->viewController());
        else vcs.back() = to->viewController();
        navController_->setViewControllers(std::move(vcs), effective);
    });
}

void PeltoChromeViewController::replaceMode(const ChromeModePtr& oldMode, const ChromeModePtr& newMode, bool animated) {
    replaceMode(oldMode, newMode, nullptr, animated);
}
void PeltoChromeViewController::replaceMode(const ChromeModePtr& oldMode, const ChromeModePtr& newMode,
                                            const AnimatedTransitioningPtr& transition) {
    replaceMode(oldMode, newMode, transition, true);
}

void PeltoChromeViewController::replaceMode(const ChromeModePtr& oldMode, const ChromeModePtr& newMode,
                                            const AnimatedTransitioningPtr& transition, bool animated) {
    if (oldMode == newMode) return;
    const bool background = peltoAppIsInBackground();
    const bool effective = animated && !background;
    // The top mode's page is the one on screen, so that case needs a recorded context and goes
    // through replaceTopMode. The flag passed on is already reduced for the background, and
    // working it out again there cannot turn it back on.
    if (isTopMode(oldMode)) {
        replaceTopMode(newMode, transition, effective);
        return;
    }
    auto oldItem = peltoItemForMode(oldMode);
    // Taken before the base replaces the item, because afterwards the old mode can no longer be
    // found on the stack.
    ViewControllerPtr oldVC = oldItem ? oldItem->viewController() : nullptr;
    ChromeViewController::replaceMode(oldMode, newMode, effective);
    auto newItem = peltoItemForMode(newMode);
    // Swaps a page below the top in place. The page on screen stays the same, so no context is
    // recorded.
    runNavigationChange(background, [&] {
        if (!oldVC || !newItem || !newItem->viewController()) return;
        auto vcs = navController_->viewControllers();
        auto it = std::find(vcs.begin(), vcs.end(), oldVC);
        if (it == vcs.end()) return;
        *it = newItem->viewController();
        navController_->setViewControllers(std::move(vcs), effective);
    });
}

void PeltoChromeViewController::removeMode(const ChromeModePtr& mode, bool animated) { removeMode(mode, nullptr, animated); }
void PeltoChromeViewController::removeMode(const ChromeModePtr& mode, const AnimatedTransitioningPtr& transition) {
    removeMode(mode, transition, true);
}

void PeltoChromeViewController::removeMode(const ChromeModePtr& mode, const AnimatedTransitioningPtr& transition,
                                           bool animated) {
    // Removing the top mode brings another page on screen, which makes it an ordinary pop with its
    // context and transition.
    if (isTopMode(mode)) {
        popModeIncludeNavController(true, transition, animated, nullptr);
        return;
    }
    const bool background = peltoAppIsInBackground();
    const bool effective = animated && !background;
    // The item is looked up and held while the mode is still on the stack, as the base removes it
    // at the end.
    auto item = peltoItemForMode(mode);
    runNavigationChange(background, [&] {
        if (!item || !item->viewController()) return;
        auto vcs = navController_->viewControllers();
        auto it = std::find(vcs.begin(), vcs.end(), item->viewController());
        // The navigation controller may not have this page, in which case its list is left alone
        // and just the mode stack changes.
        if (it == vcs.end()) return;
        vcs.erase(it);
        navController_->setViewControllers(std::move(vcs), effective);
    });
    ChromeViewController::removeMode(mode, effective);
}

void PeltoChromeViewController::insertModeAboveMode(const ChromeModePtr& mode, const ChromeModePtr& aboveMode, bool) {
    // This form asks for animation whatever its flag says.
    insertModeAboveMode(mode, aboveMode, nullptr, true);
}
void PeltoChromeViewController::insertModeAboveMode(const ChromeModePtr& mode, const ChromeModePtr& aboveMode,
                                                    const AnimatedTransitioningPtr& transition) {
    insertModeAboveMode(mode, aboveMode, transition, true);
}

void PeltoChromeViewController::insertModeAboveMode(const ChromeModePtr& mode, const ChromeModePtr& aboveMode,
                                                    const AnimatedTransitioningPtr& transition, bool animated) {
    if (!mode) return;
    // Directly above the top mode is a new top, so this is a push, with its page shown and its
    // context recorded.
    if (isTopMode(aboveMode)) {
        pushMode(mode, transition, animated);
        return;
    }
    auto aboveItem = peltoItemForMode(aboveMode);
    if (!aboveItem) return;  // callers insert only above modes on the stack
    const bool background = peltoAppIsInBackground();
    const bool effective = animated && !background;
    // The neighbour's page marks the place in the page list, where positions can differ from those
    // in the mode stack.
    const ViewControllerPtr aboveVC = aboveItem->viewController();
    ChromeViewController::insertModeAboveMode(mode, aboveMode, effective);
    // The new item sits directly above the other one.
    PeltoChromeViewItemPtr newItem;
    const auto& items = itemsStack();
    // Finds the item the base has just made. Inserting X above A in A, B gives A, X, B, so A at
    // index 0 leads to X at index 1. Writing the bound as i + 1 keeps the read inside the stack
    // and avoids wrapping below zero when it is empty.
    for (size_t i = 0; i + 1 < items.size(); ++i) {
        if (items[i] == aboveItem) newItem = std::dynamic_pointer_cast<PeltoChromeViewItem>(items[i + 1]);
    }
    runNavigationChange(background, [&] {
        if (!newItem || !newItem->viewController() || !aboveVC) return;
        auto vcs = navController_->viewControllers();
        auto it = std::find(vcs.begin(), vcs.end(), aboveVC);
        if (it == vcs.end()) return;
        // Inserting after the neighbour turns pages a, b into a, x, b. The top page is unchanged,
        // so no context was recorded.
        vcs.insert(it + 1, newItem->viewController());
        navController_->setViewControllers(std::move(vcs), effective);
    });
}

void PeltoChromeViewController::setModes(const std::vector<ChromeModePtr>& modes, bool animated) {
    setModes(modes, nullptr, animated);
}
void PeltoChromeViewController::setModes(const std::vector<ChromeModePtr>& modes, const AnimatedTransitioningPtr& transition) {
    setModes(modes, transition, true);
}

void PeltoChromeViewController::setModes(const std::vector<ChromeModePtr>& modes, const AnimatedTransitioningPtr& transition,
                                         bool animated) {
    const bool background = peltoAppIsInBackground();
    const bool effective = animated && !background;
    // The pages are collected in the order of the given modes. Modes that have none are skipped
    // here but still go to the base.
    std::vector<ViewControllerPtr> vcs;
    for (const auto& m : modes) {
        if (auto pelto = asPelto(m)) {
            if (auto vc = pelto->viewController()) vcs.push_back(std::move(vc));
        }
    }
    auto from = topItem();
    ChromeViewController::setModes(modes, effective);
    auto to = topItem();
    // The same top item before and after means no transition between two modes, so there is
    // nothing to record.
    if (effective && to != from) recordContext(effective, from, to, transition);
    // The list is moved out of the enclosing method, so this lambda may run just once.
    runNavigationChange(background, [&] { navController_->setViewControllers(std::move(vcs), effective); });
}

// Searches from the bottom and cuts the stack above the first match, then adds the extra mode if
// one is given. With modes A, B, C, B and a test for B, the match is at index 1 and the list
// becomes A, B; adding D makes it A, B, D. Without a match no mode is cut, and D goes on top of
// them all. The single setModes call makes this one transition, not a pop followed by a push.
void PeltoChromeViewController::popToFirstModeOfClass(const std::function<bool(const ChromeModeController&)>& isOfClass,
                                                      const ChromeModePtr& pushModeToAdd, bool animated) {
    auto list = modes();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] && isOfClass(*list[i])) {
            if (i + 1 < list.size()) list.resize(i + 1);
            break;
        }
    }
    if (pushModeToAdd) list.push_back(pushModeToAdd);
    setModes(list, animated);
}

// ---- queries ----

bool PeltoChromeViewController::containsMode(const ChromeModePtr& mode) const {
    // Without this check, an item that has no mode would count as a match for null.
    if (!mode) return false;
    for (const auto& item : itemsStack())
        if (item->mode() == mode) return true;
    return false;
}

bool PeltoChromeViewController::containsModeOfClass(const std::type_info& type) const {
    for (const auto& item : itemsStack()) {
        const auto& m = item->mode();
        // Compares the exact dynamic type, so a mode of a derived class does not count. The null
        // check comes first because typeid on a dereferenced null pointer throws.
        if (m && typeid(*m) == type) return true;
    }
    return false;
}

// Answers from the page stack, which can differ from the top mode's page: a page is kept after the
// last mode has gone. Before the view loads the answer is null.
ViewControllerPtr PeltoChromeViewController::topViewController() const {
    return navController_ ? navController_->topViewController() : nullptr;
}

std::shared_ptr<PeltoChromeModeController> PeltoChromeViewController::topPeltoMode() const { return asPelto(topMode()); }

// ---- the navigation controller's delegate ----

kestros::ui::AnimatedTransitioningPtr PeltoChromeViewController::animationControllerForOperation(
    NavigationController&, NavigationOperation op, const ViewControllerPtr& from, const ViewControllerPtr& to) {
    // A transition given by the caller comes before anything the modes say. The context is only
    // read here; willShowViewController takes it off the list.
    if (auto context = findContext(from, to); context && context->customTransition) return context->customTransition;
    // Null leaves the animation to the toolkit.
    if (modeUsesDefaultTransitions(topMode())) return nullptr;
    // A pop is animated by the mode that leaves and a push by the mode that arrives. If that mode
    // is no longer on the stack, the answer is null.
    if (op == NavigationOperation::Pop) {
        auto item = itemHoldingViewController(from);
        auto mode = item ? item->peltoMode() : nullptr;
        return mode ? mode->popTransitionController() : nullptr;
    }
    if (op == NavigationOperation::Push) {
        auto item = itemHoldingViewController(to);
        auto mode = item ? item->peltoMode() : nullptr;
        return mode ? mode->pushTransitionController() : nullptr;
    }
    // Other operations, such as a replaced page list, get an animator of the app's own only
    // through a recorded context.
    return nullptr;
}

// A top mode that brings its own animators does not get the toolkit's built-in interaction.
bool PeltoChromeViewController::shouldUseBuiltinInteractionController(NavigationController&) {
    return modeUsesDefaultTransitions(topMode());
}

// Prepares what goes with a page change. It uses up the recorded context, works out the modes on
// both sides, puts a picture in place of the map if just one side shows it, and attaches the
// closing steps for title and map to the transition. Without a transition to attach to, those
// steps run at once.
void PeltoChromeViewController::willShowViewController(NavigationController& nav, const ViewControllerPtr& vc, bool) {
    chromeTransitionsLog([&] { return "Nav will show view controller " + describeViewController(vc); });
    auto coordinator = nav.transitionCoordinator();
    ViewControllerPtr fromVC = coordinator ? coordinator->context().from : nullptr;
    ViewControllerPtr toVC = coordinator ? coordinator->context().to : nullptr;
    // The running transition leads to a different page. Returning before the context lookup keeps
    // this call from using up a context that belongs to it.
    if (coordinator && toVC != vc) return;

    auto context = findContext(fromVC, toVC);
    // The local pointer keeps the context alive after it leaves the list, since its items are
    // still needed below.
    if (context) transitionContexts_.erase(std::find(transitionContexts_.begin(), transitionContexts_.end(), context));
    if (!coordinator) {
        // The page came without an animation (the pages were not on screen): a change recorded
        // for it can no longer be used, and left behind it would dress a later change between
        // the same pages.
        transitionContexts_.erase(std::remove_if(transitionContexts_.begin(), transitionContexts_.end(),
                                                 [&](const PeltoChromeTransitionContextPtr& c) {
                                                     // Compares the destination alone, because without a
                                                     // coordinator the page that was left is not known.
                                                     return c->toItem && c->toItem->viewController() == vc;
                                                 }),
                                  transitionContexts_.end());
    }

    std::weak_ptr<PeltoChromeViewController> weak = std::static_pointer_cast<PeltoChromeViewController>(shared());
    // A swipe back starts in the navigation controller, not in a stack operation, so the mode
    // stack still holds the leaving mode. interactivePopEnded brings it into line once the gesture
    // is over.
    if (coordinator && nav.isInteractiveTransition() && nav.lastOperation() == NavigationOperation::Pop) {
        chromeTransitionsLog([] { return std::string("Nav doing interactive pop"); });
        coordinator->notifyWhenInteractionEnds([weak](const TransitionContext& ctx) {
            if (auto self = weak.lock()) self->interactivePopEnded(ctx.cancelled);
        });
    }

    // The context is asked before the stack because a replaced mode is already off the stack by
    // now. Swipes and changes without animation have no context and rely on the stack lookup.
    ChromeModePtr fromMode = context && context->fromItem ? context->fromItem->mode() : nullptr;
    if (!fromMode) {
        if (auto item = itemHoldingViewController(fromVC)) fromMode = item->mode();
    }
    ChromeModePtr toMode = context && context->toItem ? context->toItem->mode() : nullptr;
    if (!toMode) {
        // Without a coordinator toVC is null, so the page being shown is used to find the mode.
        if (auto item = itemHoldingViewController(toVC)) toMode = item->mode();
        else if (auto shown = itemHoldingViewController(vc)) toMode = shown->mode();
    }

    // The incoming page starts with the size and position of the page it follows.
    if (fromVC && toVC) toVC->view()->setFrame(fromVC->view()->frame());
    chromeTransitionsLog([&] {
        return "Nav VC transition " + describeViewController(vc) + " using modes from " + describeMode(fromMode) + " to " +
               describeMode(toMode);
    });

    const bool fromShows = modeShowsMap(fromMode);
    const bool toShows = modeShowsMap(toMode);
    // The host is the page whose mode shows the map, and it will carry the picture. The leaving
    // page is preferred if it shows the map; with neither showing it there is no host.
    ViewControllerPtr host = fromShows ? fromVC : (toShows ? toVC : nullptr);
    if (!toMode) {
        // This mode serves the closing step, which has to decide whether the map is visible; the
        // host has already been chosen.
        toMode = topMode();
        chromeTransitionsLog([&] { return "Forcing to mode " + describeMode(toMode); });
    }

    std::function<void(bool)> finish;
    auto map = mapViewIfLoaded();
    // Going from a map page to a plain one, the picture travels out with the old page; the other
    // way round it comes in with the new one. If both pages show the map, or neither does, no
    // picture is needed.
    if (fromShows != toShows && host && map) {
        chromeTransitionsLog([] { return std::string("Transition moving map"); });
        // The map may be hidden under a plain page and has to be visible while the picture is
        // drawn. It is hidden again right after, and the picture stands in for it.
        map->setHidden(false);
        ViewPtr snapshot;
        if (auto containing = containingViewIfLoaded()) {
            kestros::ui::RenderOptions options;
            options.scale = kestros::ui::Screen::main().scale();
            options.background = kestros::ui::Color{0, 0, 0, 1};  // opaque
            options.presentation = false;
            // Only the map goes into the picture, not the pages above it.
            auto navView = nav.view();
            // The earlier state is remembered so that a navigation view that was already hidden is
            // not shown by mistake.
            const bool navHidden = navView->isHidden();
            navView->setHidden(true);
            auto surface = kestros::ui::renderView(*containing, options);
            navView->setHidden(navHidden);
            // If drawing gives no surface, the change goes on without a picture, and the closing
            // step below copes with a null snapshot.
            if (surface) {
                auto imageView = kestros::ui::ImageView::create(kestros::ui::Image::fromSurface(std::move(*surface), options.scale));
                imageView->setFrame(map->convertRectTo(map->bounds(), nav.view().get()));
                snapshot = imageView;
            }
        }
        map->setHidden(true);
        // Index 0 puts the picture behind the page's own content, where the map would appear.
        if (snapshot) host->view()->insertSubview(snapshot, 0);
        snapshotView_ = snapshot;
        finish = [weak, weakVC = std::weak_ptr<kestros::ui::ViewController>(vc), weakTo = std::weak_ptr<ChromeModeController>(toMode),
                  snapshot](bool cancelled) {
            auto self = weak.lock();
            if (!self) return;
            auto vc = weakVC.lock();
            auto toMode = weakTo.lock();
            auto map = self->mapViewIfLoaded();
            if (!cancelled) {
                chromeTransitionsLog([&] { return "Animation completed succesfully to " + describeViewController(vc); });
                // Decided by the incoming mode and not by topMode(): in a pop without animation
                // this runs inside the page change, before the base has popped, when the top mode
                // is still the one that leaves.
                if (map) map->setHidden(!modeShowsMap(toMode));
            } else {
                chromeTransitionsLog([&] { return "Animation was canceled " + describeViewController(vc); });
                // The page that stays is the top mode's: its map visibility comes back.
                self->updateMapHiddenForTopMode();
            }
            if (snapshot) snapshot->removeFromSuperview();
            // A later transition may have stored its own picture by now, so the field is cleared
            // only while it still holds this one.
            if (self->snapshotView_ == snapshot) self->snapshotView_.reset();
        };
    } else {
        chromeTransitionsLog([] { return std::string("Transition not moving map"); });
        // The map itself stays in place here, so just its visibility has to be settled when the
        // transition ends.
        finish = [weak, weakTo = std::weak_ptr<ChromeModeController>(toMode)](bool cancelled) {
            auto self = weak.lock();
            if (!self) return;
            auto toMode = weakTo.lock();
            if (cancelled) self->updateMapHiddenForTopMode();
            else if (auto map = self->mapViewIfLoaded()) map->setHidden(!modeShowsMap(toMode));
        };
    }

    // The blocks hold the chrome, the page and the modes weakly: a chrome torn down during a
    // transition goes with it.
    std::weak_ptr<kestros::ui::ViewController> weakVC = vc;
    // After a cancelled transition the old page remains, and so does its title.
    auto titleStep = [weak, weakVC](bool cancelled) {
        auto self = weak.lock();
        auto page = weakVC.lock();
        if (self && page && !cancelled) self->setTitle(page->title());
    };
    // False both without a coordinator and when the coordinator does not take the blocks. Either
    // way the closing steps are run directly below.
    const bool taken = coordinator && coordinator->animateAlongsideTransition(
                                          [weakVC](const TransitionContext&) {
                                              chromeTransitionsLog([&] { return "Animating transition to " + describeViewController(weakVC.lock()); });
                                          },
                                          [weakVC, titleStep, finish](const TransitionContext& ctx) {
                                              chromeTransitionsLog([&] {
                                                  return "Completed animated transition to " + describeViewController(weakVC.lock());
                                              });
                                              titleStep(ctx.cancelled);
                                              finish(ctx.cancelled);
                                          });
    if (!taken) {
        chromeTransitionsLog([] { return std::string("Nav VC transition with no coordinator"); });
        setTitle(vc->title());
        finish(false);
    }
}

// Finishes a swipe back. If it was cancelled, the mode stack was never changed and just the map's
// visibility is restored.
void PeltoChromeViewController::interactivePopEnded(bool cancelled) {
    chromeTransitionsLog([] { return std::string("Nav finished interactive pop"); });
    if (cancelled) {
        chromeTransitionsLog([] { return std::string("Nav interactive pop canceled"); });
        updateMapHiddenForTopMode();
        return;
    }
    chromeTransitionsLog([] { return std::string("Nav interactive pop completed"); });
    // The page has already gone with the swipe, so the mode alone is popped, without animation.
    popModeIncludeNavController(false, nullptr, false, nullptr);
}

// With an empty stack there is no top mode, and the map is hidden.
void PeltoChromeViewController::updateMapHiddenForTopMode() {
    if (auto map = mapViewIfLoaded()) map->setHidden(!modeShowsMap(topMode()));
}

}  // namespace peltomaps
