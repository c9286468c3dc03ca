/*
 * Runs the root screen: it hosts the map and the stack of modes, turns crown steps, presses and
 * taps into zooms, menus and sheets, and keeps a record of what is on screen for hand-over and
 * restoring. Map callbacks and mode changes feed updateDedoZeduzede(), which marks the user
 * activity for saving; the record is assembled later, in dedoZeduzedeWillSave(), from the map, the
 * pins and the current mode. Blocks that run later hold the chrome weakly. Instances come from
 * create(), because the signal source and the service connection need the shared pointer that a
 * constructor does not have yet.
 */
#include "PeltoMaps/Root/PeltoAppChromeViewController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>

#include <fmt/format.h>

#include "PeltoMaps/Navigation/CompanionNavigationManager.h"
#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Lists/PeltoSearchResultsViewController.h"
#include "PeltoMaps/PlaceCard/PeltoPlaceCardViewController.h"
#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/State/MapsActivityExtras.h"
#include "PeltoMaps/Toolkit/VitraneImageExtras.h"
#include "PeltoMaps/UI/PeltoLoadingIndicatorController.h"
#include "PeltoMaps/Usage/MapServiceMaps.h"
#include "PeltoMaps/Wrist/PeltoMapItemAnnotation.h"
#include "kestros/activity/UserActivity.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/location/LocationManager.h"
#include "kestros/log/Log.h"
#include "kestros/maps/VectorOverlay.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

using namespace kestros;

namespace {

// Counted from the last qualifying viewport change: a newer change restarts the wait and a new
// movement cancels it, so a long series of pans leads to one save.
constexpr double kActivityUpdateDelaySeconds = 1.0;
constexpr double kActivityZoomChange = 0.001;
constexpr double kActivityTileDistance = 10.0;
constexpr double kCornerRadiusPoints = 6.0;
// Autoresizing: flexible width (0x2) and height (0x10).
constexpr uint32_t kFlexibleWidthAndHeight = 0x12;
// Gesture numbers of the map's gesture reports.
constexpr int kGesturePan = 0;
constexpr int kGestureZoom = 1;
constexpr int kZoomDirectionIn = 1;
constexpr int kZoomDirectionOut = 2;
// The usage action of going back.
constexpr int32_t kUsageActionGoBack = 343;
// The recovery suggestion of a location error.
constexpr const char* kLocalizedRecoverySuggestionKey = "NSLocalizedRecoverySuggestion";

double now() { return time::absoluteTime(); }

// A mask for the top-left display corner: opaque black outside a quarter circle of the radius.
ui::ImagePtr roundedCornerImage(double radius, double scale) {
    // In pixels, not points: a radius of 6 at scale 2 gives a 12 by 12 surface. The lower bound of
    // 1 keeps the surface from being empty.
    int side = std::max(1, int(std::lround(radius * scale)));
    ui::Surface s = ui::Surface::make(side, side, 0);
    double r = side;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Distance from the pixel's centre to the image's bottom-right corner, which is the
            // centre of the circle. With a side of 12, pixel (0, 0) has 11.5 both ways, 264.5
            // against 144, and is painted; pixel (11, 11) has 0.5 both ways and stays clear.
            double dx = r - (x + 0.5), dy = r - (y + 0.5);
            if (dx * dx + dy * dy > r * r) s.pixels[size_t(y) * size_t(side) + size_t(x)] = 0xFF000000u;
        }
    }
    return ui::Image::fromSurface(std::move(s), scale);
}

ui::ViewPtr makeCornerView(const ui::ImagePtr& image) {
    auto view = ui::ImageView::create(image);
    view->setFrame(ui::Rect{{0, 0}, image->size()});
    return view;
}

// Tile units at a zoom level: the world is 2^zoom tiles across.
maps::MapPoint tilePoint(const maps::Coordinate& c, double zoom) {
    maps::MapPoint p = maps::mapPointForCoordinate(c);
    // The scale doubles with each zoom level, so the same two coordinates lie twice as far apart
    // one level further in. Distances are comparable when both points use the same zoom.
    double tiles = std::exp2(zoom) / maps::kWorldSize;
    return {p.x * tiles, p.y * tiles};
}

// The app's callbacks on the service connection; it holds the chrome weakly, so the connection
// does not keep the chrome alive.
class ServiceCallbacks final : public PLMGadrelQPC {
public:
    explicit ServiceCallbacks(std::weak_ptr<PeltoAppChromeViewController> chrome) : chrome_(std::move(chrome)) {}
    void bookmarksUpdated() override {}
    void pinsUpdated() override {}
    void historyUpdated() override {}
    void debugFetchStateSnapshot(std::function<void(std::string, std::string)> reply) override {
        // The weak pointer is copied so that the block does not depend on this object, which may
        // be gone when the main queue gets to it. Without a chrome the reply still goes out, with
        // the reason in its second string, so the asker is not left waiting.
        auto chrome = chrome_;
        dispatch::Queue::main()->async([chrome, reply] {
            auto c = chrome.lock();
            if (!reply) return;
            if (!c) {
                reply(std::string(), std::string("The maps app has no chrome"));
                return;
            }
            c->debugFetchStateSnapshot(reply);
        });
    }

private:
    std::weak_ptr<PeltoAppChromeViewController> chrome_;
};

// The platform asks the activity's delegate before it sends the activity (on any thread).
class ActivitySaveForwarder final : public activity::UserActivityDelegate {
public:
    explicit ActivitySaveForwarder(std::weak_ptr<PeltoAppChromeViewController> chrome) : chrome_(std::move(chrome)) {}
    void userActivityWillSave(activity::UserActivity& a) override {
        // Called on whatever thread the platform uses; dedoZeduzedeWillSave() moves to the main
        // thread itself for the part that reads the screen.
        if (auto c = chrome_.lock()) c->dedoZeduzedeWillSave(a);
    }

private:
    std::weak_ptr<PeltoAppChromeViewController> chrome_;
};

std::shared_ptr<PeltoAppChromeModeController> asAppMode(const ChromeModePtr& mode) {
    return std::dynamic_pointer_cast<PeltoAppChromeModeController>(mode);
}

maps::MapItemPtr mapItemFromStorage(const maps::MapItemStorage& storage) {
    // Through the bytes, as a record from another device arrives.
    auto read = maps::MapItemStorage::fromData(storage.data());
    // Bytes that do not read back give null, and both callers leave such a place out.
    if (!read) return nullptr;
    return maps::MapItem::create(read.value().geoMapItem(), false);
}

}  // namespace

// ---- free helpers ----

int32_t PeltoStoredMapType(int mapType) { return mapType == maps::kMapTypeTransit ? 3 : 0; }

// Reverses PeltoStoredMapType() except for 0, which is also what a record without a map type reads
// as; that value answers nothing, and the map keeps the type it has. 3 gives transit and any other
// number standard.
std::optional<int> PeltoRestoredMapType(int32_t stored) {
    if (stored == 0) return std::nullopt;
    return stored == 3 ? maps::kMapTypeTransit : maps::kMapTypeStandard;
}

// Used in both directions, for storing and for restoring, so a number from a record that is
// neither of the two follow modes reaches the map as 0.
int32_t PeltoStoredTrackingMode(int mode) {
    return (mode == maps::kUserTrackingModeFollow || mode == maps::kUserTrackingModeFollowWithHeading) ? mode : 0;
}

// Several map types share one mode: 0 and 6 give 1, 1 and 3 give 2, 2 and 4 give 3, and 13 alone
// gives 4. For other types newTraits() keeps the mode of the default traits.
std::optional<int32_t> PeltoTraitsMapModeForMapType(int mapType) {
    switch (mapType) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    case 3: return 2;
    case 4: return 3;
    case 6: return 1;
    case 13: return 4;
    default: return std::nullopt;
    }
}

// For a zoom, any direction other than in counts as out. A gesture that is neither pan nor zoom
// has no action, and didStopRespondingToGesture() then sends no report.
std::optional<int32_t> PeltoUsageActionForGesture(int gesture, int zoomDirection) {
    if (gesture == kGesturePan) return 52;
    if (gesture == kGestureZoom) return zoomDirection == kZoomDirectionIn ? 50 : 51;
    return std::nullopt;
}

std::optional<std::string> PeltoNavSafetyWarningMessage(uint32_t type) {
    // The English text, carriage returns included, is itself the lookup key, so a change of
    // wording here also changes which translation is looked up.
    const char* key = nullptr;
    switch (type) {
    case 0:
        key = "Please be safe and always pay attention to the road.\rRoad conditions and directions may change or be "
              "inaccurate.\rAlways observe posted road signs and current road conditions.";
        break;
    case 1:
        key = "Please be safe and always pay attention to your surroundings.\rWalking directions may be inaccurate and "
              "may be missing sidewalks or pedestrian paths.";
        break;
    case 2:
        key = "Always observe posted road signs and current road conditions.\rRoad conditions and directions may change "
              "or be inaccurate.\rWalking directions may be missing sidewalks or pedestrian paths.";
        break;
    default: return std::nullopt;
    }
    return MapsLocalizedString(key);
}

PeltoAppChromeViewController* PeltoAppChromeModeController::appChromeViewController() const {
    // Null both for a mode that no chrome holds and for one held by a chrome of another class.
    return dynamic_cast<PeltoAppChromeViewController*>(chromeViewController());
}

// ---- life cycle ----

std::shared_ptr<PeltoAppChromeViewController> PeltoAppChromeViewController::create() {
    auto chrome = ui::makeViewController<PeltoAppChromeViewController>();
    chrome->didCreate();
    return chrome;
}

PeltoAppChromeViewController::PeltoAppChromeViewController() = default;

void PeltoAppChromeViewController::didCreate() {
    std::weak_ptr<PeltoAppChromeViewController> weak =
        std::static_pointer_cast<PeltoAppChromeViewController>(shared_from_this());

    // The dump: the signal is ignored by the process and read through the source instead.
    std::signal(kPeltoDiagnosticSignal, SIG_IGN);
    sigInfoSrc_ = dispatch::SignalSource::create(kPeltoDiagnosticSignal, dispatch::Queue::main());
    // Runs as an ordinary block on the main queue and not inside a signal handler, so the dump may
    // allocate, format and read the mode stack.
    sigInfoSrc_->setHandler([weak] {
        if (auto self = weak.lock()) self->logDiagnosticDump();
    });
    sigInfoSrc_->resume();

    stateSnapshotListenerConnection_ = makeServiceConnection();
    std::weak_ptr<qpc::ObjectConnection> weakConnection = stateSnapshotListenerConnection_;
    // A service that has restarted no longer knows this provider, so it is registered again. The
    // connection owns the handler; a strong capture of the connection would make it keep itself
    // alive.
    stateSnapshotListenerConnection_->setInterruptionHandler([weakConnection] {
        if (auto c = weakConnection.lock())
            c->remoteObjectProxy<PLMPeltoMapsQPCInterface>().call<&PLMPeltoMapsQPCInterface::registerStateSnapshotProvider>();
    });
    // Interfaces, exported object and interruption handler are all set before this, so no message
    // meets a half-configured connection. The first registration follows at once.
    stateSnapshotListenerConnection_->resume();
    stateSnapshotListenerConnection_->remoteObjectProxy<PLMPeltoMapsQPCInterface>()
        .call<&PLMPeltoMapsQPCInterface::registerStateSnapshotProvider>();
}

// Returns a connection that is set up but not resumed; the caller resumes it and later invalidates
// it. The listener made in didCreate() and the short-lived connection of the safety warning both
// come from here, each with its own callbacks object.
std::shared_ptr<qpc::ObjectConnection> PeltoAppChromeViewController::makeServiceConnection() {
    auto connection = qpc::ObjectConnection::toService(kPeltoMapsQPCServiceName);
    connection->setRemoteObjectInterface(PLMPeltoMapsQPCInterfaceDescription());
    connection->setExportedInterface(PLMGadrelQPCDescription());
    connection->setExportedObject<PLMGadrelQPC>(std::make_shared<ServiceCallbacks>(
        std::static_pointer_cast<PeltoAppChromeViewController>(shared_from_this())));
    return connection;
}

PeltoAppChromeViewController::~PeltoAppChromeViewController() {
    // The handler is emptied before the cancel, so an event already under way finds nothing to
    // call. Source and connection are null if didCreate() has not run.
    if (sigInfoSrc_) {
        sigInfoSrc_->setHandler([] {});
        sigInfoSrc_->cancel();
    }
    if (stateSnapshotListenerConnection_) stateSnapshotListenerConnection_->invalidate();
}

void PeltoAppChromeViewController::loadView() {
    willLoadView();
    auto root = ui::View::create(ui::Screen::main().bounds());
    root->setBackgroundColor(ui::Color::rgb(0, 1, 1));
    setView(root);
    // The map lives in the containing view; the pages go above it on the root view.
    auto containing = ui::View::create(root->bounds());
    containing->setBackgroundColor(ui::Color::black());
    // Keeps the map and the corner masks from drawing outside the containing view.
    containing->setClipsToBounds(true);
    containing->setAutoresizingMask(kFlexibleWidthAndHeight);
    root->addSubview(containing);
    setContainingView(containing);
    // No map view yet: the first mode shows without waiting for it.
    pushTopItemOnTopOfStackAfterViewLoadIfNeeded();
    didLoadView();
}

void PeltoAppChromeViewController::viewDidLoad() {
    PeltoChromeViewController::viewDidLoad();
    auto containing = containingViewIfLoaded();

    // Corner masks: the top-left image, turned for the other corners.
    auto image = roundedCornerImage(kCornerRadiusPoints, ui::Screen::main().scale());
    upperLeftCorner_ = makeCornerView(image);
    upperRightCorner_ = makeCornerView(VitraneExtras::_maps_imageInOrientation(image, 3));
    bottomLeftCorner_ = makeCornerView(VitraneExtras::_maps_imageInOrientation(image, 2));
    bottomRightCorner_ = makeCornerView(VitraneExtras::_maps_imageInOrientation(image, 1));
    // The masks share the containing view with the map, below the pages on the root view, so they
    // round the map's corners and leave the pages alone.
    if (containing) {
        containing->addSubview(upperRightCorner_);
        containing->addSubview(upperLeftCorner_);
        containing->addSubview(bottomLeftCorner_);
        containing->addSubview(bottomRightCorner_);
    }

    std::weak_ptr<PeltoAppChromeViewController> weak =
        std::static_pointer_cast<PeltoAppChromeViewController>(shared_from_this());
    // The crown zooms without bounds: a continuous sequencer whose rest ends the pinch.
    crownSequencer_ = std::make_shared<ui::CrownInputSequencer>(0.0, 0.0, kCrownOffsetPerRevolution);
    crownSequencer_->setContinuous(true);
    // crownRotated() feeds the sequencer, and the results come back through this delegate: the
    // idle change at both ends of a turn and the offset deltas in between.
    crownSequencer_->setDelegate(std::static_pointer_cast<PeltoAppChromeViewController>(shared_from_this()));

    // The edge guard: while it may begin, the navigation controller's back swipe waits for it.
    dummyEdgeSwipe_ = std::make_shared<PeltoAlwaysWorksEdgePanRecognizer>();
    dummyEdgeSwipe_->edges = ui::kRectEdgeLeft;
    dummyEdgeSwipe_->setShouldBegin([weak](ui::GestureRecognizer& r) {
        auto self = weak.lock();
        return self && self->gestureRecognizerShouldBegin(r);
    });
    if (auto nav = navController()) {
        // The guard works in reverse: when it begins, the back swipe is held off, and when it is
        // refused it fails and the back swipe may go ahead.
        if (const auto& pop = nav->interactivePopGestureRecognizer()) pop->requireGestureRecognizerToFail(dummyEdgeSwipe_);
        nav->view()->addGestureRecognizer(dummyEdgeSwipe_);
    }

    // The force press: anywhere on the chrome, the menu opens once the press completes (while
    // the finger is still down), once per press.
    forcePress_ = std::make_shared<ui::QUASSTapGestureRecognizer>();
    forcePress_->addTarget([weak](ui::GestureRecognizer& r) {
        auto self = weak.lock();
        if (!self) return;
        auto& press = static_cast<ui::QUASSTapGestureRecognizer&>(r);
        // A finger that was down when its press was cancelled (the recogniser switched off and
        // on) is no longer tracked: the rest of that press opens nothing.
        if (press.numberOfTouches() == 0) return;
        // Began clears the flag and the first completed event sets it. In a press that goes Began,
        // Changed with completion, Ended, the menu opens at the Changed event and the Ended event
        // is ignored although the press still counts as completed.
        if (press.state() == ui::GestureState::Began) self->forcePressHandled_ = false;
        if (press.completed() && !self->forcePressHandled_ &&
            (press.state() == ui::GestureState::Began || press.state() == ui::GestureState::Changed ||
             press.state() == ui::GestureState::Ended)) {
            self->forcePressHandled_ = true;
            self->presentActionController();
        }
    });
    if (auto root = view()) root->addGestureRecognizer(forcePress_);
    // Publishes the recogniser for code that has to cancel a press. ActionController stores it
    // weakly; forcePress_ is what keeps it.
    ActionController::setQuassTapGestureRecognizer(forcePress_);

    // The map view comes one turn later, so the first mode shows without waiting for it.
    dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->loadMapViewIfNeeded();
    });
}

void PeltoAppChromeViewController::setMapView(const std::shared_ptr<maps::MapView>& mapView) {
    // The recogniser is taken off the old map before the base class swaps maps, so a replaced map
    // no longer reports double taps here. With a null map nothing is installed in its place.
    if (doubleTap_) {
        if (auto old = doubleTap_->view()) old->removeGestureRecognizer(doubleTap_);
        doubleTap_.reset();
    }
    PeltoChromeViewController::setMapView(mapView);
    if (!mapView) return;
    std::weak_ptr<PeltoAppChromeViewController> weak =
        std::static_pointer_cast<PeltoAppChromeViewController>(shared_from_this());
    doubleTap_ = std::make_shared<ui::TapGestureRecognizer>();
    doubleTap_->numberOfTapsRequired = 2;
    // The touches go on to the map, which can still act on the double tap itself; this recogniser
    // just passes the point to the zoom focus.
    doubleTap_->setCancelsTouchesInView(false);
    doubleTap_->addTarget([weak](ui::GestureRecognizer& r) {
        auto self = weak.lock();
        if (!self || r.state() != ui::kGestureRecognized) return;
        if (auto map = self->mapViewIfLoaded()) self->doubleTappedOnMapAtPoint(r.locationIn(map.get()));
    });
    mapView->addGestureRecognizer(doubleTap_);
}

void PeltoAppChromeViewController::viewDidLayoutSubviews() {
    PeltoChromeViewController::viewDidLayoutSubviews();
    auto containing = containingViewIfLoaded();
    // Nothing to place until viewDidLoad() has made the masks.
    if (!containing || !upperLeftCorner_) return;
    auto bounds = containing->bounds();
    auto size = upperLeftCorner_->frame().size;
    // One mask's size serves all four. In a container at the origin, 180 wide and 220 high, with
    // masks of 6 points, the right ones start at x 174 and the bottom ones at y 214.
    double right = bounds.origin.x + bounds.size.width - size.width;
    double bottom = bounds.origin.y + bounds.size.height - size.height;
    upperLeftCorner_->setFrame({{0, bounds.origin.y}, size});
    upperRightCorner_->setFrame({{right, bounds.origin.y}, size});
    bottomLeftCorner_->setFrame({{0, bottom}, size});
    bottomRightCorner_->setFrame({{right, bottom}, size});
}

ui::EdgeInsets PeltoAppChromeViewController::obscuredInsetsForBoundsOptions(int32_t options) {
    auto insets = PeltoChromeViewController::obscuredInsetsForBoundsOptions(options);
    // The larger of the two and not their sum, since the base class may already count something at
    // the top: 0 with a 20 point bar gives 20, and 30 stays 30.
    insets.top = std::max(insets.top, PeltoStatusBarHeight());
    return insets;
}

// ---- title and status bar ----

void PeltoAppChromeViewController::invalidateTitle() {
    if (auto top = topViewController()) setTitle(top->title());
}

void PeltoAppChromeViewController::updateStatusBarItem(const PeltoStatusBarItemPtr& item, StatusBarTransition& transition,
                                                       std::function<void(bool)> completion) {
    auto top = topViewController();
    // A copy, so that committing it here leaves the top controller's own item alone. Without a top
    // controller the transition starts from a fresh item. Both ends are committed unanimated
    // before the animation controller is built from them.
    auto from = top ? PeltoStatusBarItem::itemForViewController(*top)->copy() : PeltoStatusBarItem::create();
    from->commitAnimated(false);
    if (item) item->commitAnimated(false);
    auto controller = PeltoStatusBarAnimationController::initWithFromItem(from, item);
    controller->setCompletion(std::move(completion));
    controller->prepareForViewController(*this);
    controller->runTransition(transition);
}

void PeltoAppChromeViewController::beginInteractiveStatusBarTransitionToItem(const PeltoStatusBarItemPtr& item,
                                                                             StatusBarTransition& transition,
                                                                             float percentage,
                                                                             std::function<void(bool)> completion) {
    auto top = topViewController();
    auto from = top ? PeltoStatusBarItem::itemForViewController(*top)->copy() : PeltoStatusBarItem::create();
    from->commitAnimated(false);
    if (item) item->commitAnimated(false);
    auto controller = PeltoStatusBarAnimationController::initWithFromItem(from, item);
    controller->setCompletion(std::move(completion));
    controller->prepareForViewController(*this);
    // Prepared as in updateStatusBarItem(), but here the transition drives the controller,
    // starting at the given percentage, instead of the controller running the transition.
    transition.startInteractiveTransition(controller, percentage, *this);
}

void PeltoAppChromeViewController::statusBarTapped() {
    if (auto mode = topPeltoAppMode()) mode->statusBarWasTapped();
}

// ---- force-press menu ----

std::shared_ptr<PeltoAppChromeModeController> PeltoAppChromeViewController::topPeltoAppMode() const {
    return asAppMode(topMode());
}

ActionControllerPtr PeltoAppChromeViewController::actionController() {
    // The menu is built anew at each call from what the top mode offers at that moment. A mode
    // that is not an app mode, or that has no group, gives null and so no menu.
    auto mode = topPeltoAppMode();
    if (!mode) return nullptr;
    auto group = mode->actionGroup();
    if (!group) return nullptr;
    return ActionController::create(group, std::static_pointer_cast<PeltoAppChromeViewController>(shared_from_this()));
}

bool PeltoAppChromeViewController::presentActionController() {
    // Whatever is already presented, another menu or an alert sheet, keeps a new menu from opening
    // on top of it.
    if (presentedViewController()) return false;
    auto controller = actionController();
    if (!controller) return false;
    // Before presenting, so the mode can prepare: the call comes back through the delegate to
    // actionControllerWillAppear() and goes on to the current mode.
    controller->willAppear();
    presentViewController(controller, true);
    return true;
}

void PeltoAppChromeViewController::actionControllerWillAppear(ActionController&) {
    if (auto mode = asAppMode(currentMode())) mode->actionControllerWillAppear();
}

// ---- crown ----

bool PeltoAppChromeViewController::crownRotated(const ui::CrownEvent& event) {
    auto top = topPeltoMode();
    // The step is taken as soon as the top mode shows the map, even if the map view is not loaded
    // yet; updateZoomLevelWithDelta() then does nothing with it.
    if (top && top->showsMapView() && crownSequencer_) {
        crownSequencer_->handleEvent(event);
        return true;
    }
    // Not for the map: the window offers the step to the next responder itself.
    return false;
}

void PeltoAppChromeViewController::crownInputSequencerIdleDidChange(ui::CrownInputSequencer& sequencer) {
    auto map = mapViewIfLoaded();
    // The pinch starts and stops at the focus (asking for it renews a remembered place).
    zoomFocusPoint();
    if (!sequencer.isIdle()) {
        // The running factor starts each turn at 1.0, so when the crown rests its value tells the
        // net direction: 1.2 is a zoom in and 0.8 a zoom out, however often the crown changed
        // direction. Exactly 1.0 counts as in.
        lastCrownScaleFactor_ = 1.0;
        return;
    }
    // The pinch ends: report it as a zoom gesture of the map.
    int direction = lastCrownScaleFactor_ >= 1.0 ? kZoomDirectionIn : kZoomDirectionOut;
    if (map) didStopRespondingToGesture(*map, kGestureZoom, direction, false);
}

void PeltoAppChromeViewController::crownInputSequencerOffsetDidChangeByDelta(ui::CrownInputSequencer&, double delta) {
    zoomLevelChangedByUser_ = true;
    updateZoomLevelWithDelta(delta);
}

void PeltoAppChromeViewController::updateZoomLevelWithDelta(double delta) {
    // Without this a delta arriving at rest would change the factor outside a pinch, after the
    // zoom gesture was reported.
    if (!crownSequencer_ || crownSequencer_->isIdle()) return;
    auto map = mapViewIfLoaded();
    if (!map) return;
    ui::Point focus = zoomFocusPoint();
    double factor = PeltoCrownScaleFactorAfterDelta(lastCrownScaleFactor_, delta);
    // The helper returns the factor since the turn began, while the map needs the step from where
    // it is now. Going from 1.0 to 1.2 zooms by 1.2, and from 1.2 to 1.5 by 1.25, which together
    // make 1.5.
    PeltoZoomMapAroundPoint(*map, focus, factor / lastCrownScaleFactor_);
    lastCrownScaleFactor_ = factor;
}

ui::Point PeltoAppChromeViewController::zoomFocusPoint() {
    auto map = mapViewIfLoaded();
    if (!map) return {};
    return focus_.focusPoint(*map, now());
}

void PeltoAppChromeViewController::setCrownZoomFocusCoordinate(const maps::Coordinate& coordinate) {
    focus_.setCoordinate(coordinate, now());
}

void PeltoAppChromeViewController::doubleTappedOnMapAtPoint(ui::Point point) {
    if (auto map = mapViewIfLoaded()) focus_.doubleTapped(*map, point, now());
}

bool PeltoAppChromeViewController::gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) {
    if (&recognizer != dummyEdgeSwipe_.get()) return false;
    auto top = topPeltoAppMode();
    // The mode's answer is negated because true here means that the guard takes the swipe: a mode
    // that allows going back must make the guard fail.
    if (top && top->implementsAllowsEdgeSwipePop()) return !top->allowsEdgeSwipePop();
    const auto& items = itemsStack();
    // With fewer than two items there is no pair of screens to compare, so the guard does not
    // claim the swipe. Otherwise the two topmost modes decide, and the guard claims it when both
    // show the map.
    if (items.size() < 2) return false;
    auto upper = std::dynamic_pointer_cast<PeltoChromeModeController>(items[items.size() - 1]->mode());
    auto lower = std::dynamic_pointer_cast<PeltoChromeModeController>(items[items.size() - 2]->mode());
    return upper && lower && upper->showsMapView() && lower->showsMapView();
}

// ---- map view callbacks ----

void PeltoAppChromeViewController::regionWillChangeAnimated(maps::MapView& mapView, bool animated) {
    PeltoChromeViewController::regionWillChangeAnimated(mapView, animated);
    // A save in the middle of a movement would record a passing viewport. The pending one is not
    // lost: regionDidChangeAnimated() compares with the last saved viewport, not the last
    // scheduled one, and schedules again if the map still differs.
    cancelScheduledActivityUpdate();
}

void PeltoAppChromeViewController::regionDidChangeAnimated(maps::MapView& mapView, bool animated) {
    double zoom = mapView.zoomLevel();
    // Either test is enough, and the centre is measured only when the zoom has not changed. At
    // level 15 the world is 32768 tiles across, and the centre has to be 10 of them away. The
    // saved level is a float, but below level 32 its rounding stays under two millionths, far less
    // than the 0.001 threshold.
    bool moved = std::fabs(zoom - double(lastActivityUpdateZoomLevel_)) >= kActivityZoomChange;
    if (!moved) {
        auto a = tilePoint(lastActivityUpdateCenterCoordinate_, zoom);
        auto b = tilePoint(mapView.centerCoordinate(), zoom);
        moved = std::hypot(a.x - b.x, a.y - b.y) >= kActivityTileDistance;
    }
    if (moved) scheduleActivityUpdate();
    PeltoChromeViewController::regionDidChangeAnimated(mapView, animated);
}

void PeltoAppChromeViewController::scheduleActivityUpdate() {
    // A block already handed to the queue is not withdrawn, so each one carries its number and
    // gives up if the counter has moved on. If 5 is waiting when 6 is scheduled, block 5 finds 6
    // and returns; cancelling raises the counter in the same way.
    uint64_t generation = ++activityUpdateGeneration_;
    activityUpdateScheduled_ = true;
    std::weak_ptr<PeltoAppChromeViewController> weak =
        std::static_pointer_cast<PeltoAppChromeViewController>(shared_from_this());
    dispatch::Queue::main()->after(std::chrono::duration_cast<time::Duration>(
                                       std::chrono::duration<double>(kActivityUpdateDelaySeconds)),
                                   [weak, generation] {
                                       auto self = weak.lock();
                                       if (!self || self->activityUpdateGeneration_ != generation) return;
                                       self->activityUpdateScheduled_ = false;
                                       self->updateDedoZeduzede();
                                   });
}

void PeltoAppChromeViewController::cancelScheduledActivityUpdate() {
    ++activityUpdateGeneration_;
    activityUpdateScheduled_ = false;
}

bool PeltoAppChromeViewController::isActivityUpdateScheduled() const { return activityUpdateScheduled_; }

void PeltoAppChromeViewController::willStartLoadingMap(maps::MapView& mapView) {
    // The returned object is held for as long as the load lasts. A second start keeps the one
    // already there, and both finishing and failing drop it, so neither outcome leaves the
    // indicator running.
    if (!loadingMapNetworkActivity_)
        loadingMapNetworkActivity_ = PeltoLoadingIndicatorController::sharedController()->beginShowingLoadingIndicator();
    PeltoChromeViewController::willStartLoadingMap(mapView);
}

void PeltoAppChromeViewController::didFinishLoadingMap(maps::MapView& mapView) {
    loadingMapNetworkActivity_.reset();
    PeltoChromeViewController::didFinishLoadingMap(mapView);
}

void PeltoAppChromeViewController::didFailLoadingMap(maps::MapView& mapView, const Error& error) {
    loadingMapNetworkActivity_.reset();
    PeltoChromeViewController::didFailLoadingMap(mapView, error);
}

void PeltoAppChromeViewController::didStartUserInteraction(maps::MapView& mapView) {
    // Suppressed before the base class hears of the start and released after it has handled the
    // stop, so both base class calls run while the indicator is suppressed.
    PeltoLoadingIndicatorController::sharedController()->setSuppressed(true);
    PeltoChromeViewController::didStartUserInteraction(mapView);
}

void PeltoAppChromeViewController::didStopUserInteraction(maps::MapView& mapView) {
    PeltoChromeViewController::didStopUserInteraction(mapView);
    PeltoLoadingIndicatorController::sharedController()->setSuppressed(false);
}

void PeltoAppChromeViewController::didFailToLocateUser(maps::MapView& mapView, const std::optional<Error>& error) {
    PeltoChromeViewController::didFailToLocateUser(mapView, error);
    // A failure matters while the map is following without a known location. With a location
    // already there, or with no following to give up, nothing changes. Past this point following
    // ends even when no error came along.
    if (mapView.hasUserLocation() || mapView.userTrackingMode() == maps::kUserTrackingModeNone) return;
    if (error) presentLocationAuthorizationError(*error, nullptr);
    mapView.setUserTrackingMode(maps::kUserTrackingModeNone);
}

void PeltoAppChromeViewController::didChangeUserTrackingModeFromTrackingButton(maps::MapView& mapView, int mode,
                                                                               bool animated, bool fromTrackingButton) {
    PeltoChromeViewController::didChangeUserTrackingModeFromTrackingButton(mapView, mode, animated, fromTrackingButton);
    // The access request is tied to the tracking button, so a change of mode made by code raises
    // no prompt. It is made when location services are off as well as when the wearer has not
    // decided yet.
    if (fromTrackingButton) {
        bool servicesOn = location::LocationManager::locationServicesEnabled();
        bool undecided = location::LocationManager::authorizationStatus(CompanionNavigationManager::kBundleIdentifier) ==
                         location::AuthorizationStatus::NotDetermined;
        if (!servicesOn || undecided) {
            // The wearer is asked for access while in use; the map stops following meanwhile.
            log::message(log::kInfo, "Asking for location access while in use");
            if (!locationManager_) locationManager_ = location::LocationManager::create(CompanionNavigationManager::kBundleIdentifier);
            // The manager is a member so that it outlives this call while the wearer is being
            // asked, and it is reused at the next request.
            locationManager_->requestWhenInUseAuthorization();
            mapView.setUserTrackingMode(maps::kUserTrackingModeNone);
        }
    }
    // The tracking mode is part of the stored display options, so a change from any source marks
    // the activity for saving.
    updateDedoZeduzede();
}

void PeltoAppChromeViewController::didStopRespondingToGesture(maps::MapView& mapView, int gesture, int zoomDirection,
                                                              bool didDecelerate) {
    PeltoChromeViewController::didStopRespondingToGesture(mapView, gesture, zoomDirection, didDecelerate);
    auto action = PeltoUsageActionForGesture(gesture, zoomDirection);
    if (!action) return;
    auto& service = maps::MapService::sharedService();
    // The action, the visible region and the zoom level are laid over the service's default
    // traits. Crown zooms arrive here too, sent by crownInputSequencerIdleDidChange() when the
    // crown comes to rest.
    maps::Traits traits = service.defaultTraits();
    traits.action = *action;
    traits.mapRegion = maps::mapRegionForMapRect(mapView.visibleMapRect());
    traits.mapZoomLevel = mapView.zoomLevel();
    service.submitUsageForTraits(traits, nullptr, now(), -1);
}

// ---- stack hooks ----

void PeltoAppChromeViewController::currentModeDidChangeByMovingToItem(const MapsChromeViewItemPtr& toItem,
                                                                      const MapsChromeViewItemPtr& fromItem,
                                                                      bool animated) {
    PeltoChromeViewController::currentModeDidChangeByMovingToItem(toItem, fromItem, animated);
    // After the base class has made the change: the new mode may forbid hand-over, and then the
    // activity is dropped here.
    updateDedoZeduzede();
}

void PeltoAppChromeViewController::willPopMode(const ChromeModePtr& mode) {
    PeltoChromeViewController::willPopMode(mode);
    // Stays empty for a mode without a view controller or of another class; going back is reported
    // all the same.
    std::optional<std::string> title;
    if (auto pelto = std::dynamic_pointer_cast<PeltoChromeModeController>(mode)) {
        if (auto vc = pelto->viewController()) title = vc->title();
    }
    Maps::submitUserAction(maps::MapService::sharedService(), kUsageActionGoBack, title);
}

// ---- app state ----

std::shared_ptr<MapsActivity> PeltoAppChromeViewController::mapsActivityWithFidelity(MapsActivityFidelity fidelity) {
    // The fidelity is a set of flags. With none set there is no record at all, which callers have
    // to tell from an empty one.
    if (fidelity == 0) return nullptr;
    auto activity = std::make_shared<MapsActivity>();
    auto map = mapViewIfLoaded();
    // A map that has not been laid out has no viewport worth keeping. The display options are then
    // left out altogether, and setMapsActivity() leaves the map as it is when it reads such a
    // record.
    if ((fidelity & MapsActivityFidelityDisplayOptions) && map && map->bounds().size.width > 0 &&
        map->bounds().size.height > 0) {
        maps::URLOptions options;
        options.camera = MapsActivityExtras::geoCamera(map->camera());
        options.mapType = PeltoStoredMapType(map->mapType());
        options.userTrackingMode = PeltoStoredTrackingMode(map->userTrackingMode());
        activity->setDisplayOptions(std::move(options));
    }
    if ((fidelity & MapsActivityFidelityPlaces) && pinsManager()) {
        if (const auto& pin = pinsManager()->droppedPin()) {
            maps::DroppedPin record;
            auto c = pin->coordinate();
            record.latLng = maps::LatLng{c.latitude, c.longitude};
            activity->setDroppedPin(std::move(record));
            // The pin is stored as a bare coordinate and explicitly marked as neither presented
            // nor selected.
            activity->setIsDroppedPinPresented(false);
            activity->setIsDroppedPinSelected(false);
        }
    }
    // The mode comes last, so it can add to what the chrome wrote or replace it.
    if (auto mode = asAppMode(currentMode())) mode->populateMapsActivity(*activity, fidelity);
    return activity;
}

std::shared_ptr<MapsActivity> PeltoAppChromeViewController::mapsActivity() {
    return mapsActivityWithFidelity(MapsActivityFidelityAll);
}

void PeltoAppChromeViewController::setMapsActivity(const MapsActivity& activity) {
    if (const auto& options = activity.displayOptions()) {
        if (auto map = mapViewIfLoaded()) {
            if (options->camera) map->setCamera(MapsActivityExtras::mapCamera(*options->camera));
            // Missing values are read as 0, with different results: for the type 0 means no
            // change, while for tracking it sets mode 0.
            if (auto type = PeltoRestoredMapType(options->mapType.value_or(0))) map->setMapType(*type);
            map->setUserTrackingMode(PeltoStoredTrackingMode(options->userTrackingMode.value_or(0)));
        }
    }
    // A record without places restores just the map and leaves the stack of modes alone.
    if (activity.searchPlacesCount() == 0) return;
    std::vector<maps::MapItemPtr> items;
    for (const auto& place : activity.searchPlaces()) {
        if (auto item = mapItemFromStorage(place)) items.push_back(std::move(item));
    }
    // Counts the places that could be read, not those stored: of three stored places with one
    // readable, that one opens as a card. Other counts go to the results list together with the
    // search string.
    if (items.size() == 1) {
        auto card = PeltoPlaceCardViewController::create();
        card->updateWithMapItem(items.front(), false);
        pushMode(card, false);
    } else {
        pushMode(PeltoSearchResultsViewController::create(std::move(items), activity.searchString().value_or("")),
                 false);
    }
}

std::vector<maps::MapItemPtr> PeltoAppChromeViewController::mapItemsForContext() {
    auto activity = mapsActivityWithFidelity(MapsActivityFidelityPlaces);
    if (!activity) return {};
    std::vector<maps::MapItemStorage> candidates;
    // A place that is being presented takes precedence; the search places are candidates when
    // there is none.
    if (activity->presentedMapItem()) candidates.push_back(*activity->presentedMapItem());
    else candidates = activity->searchPlaces();
    std::vector<maps::MapItemPtr> answer;
    // The index comes from whatever filled the record: outside the candidates it selects nothing,
    // and every candidate is the answer.
    if (activity->isPresentingSelectedPlace() && activity->hasSelectedPlaceIndex() &&
        activity->selectedPlaceIndex() < candidates.size()) {
        // With four candidates, index 2 answers with the third alone, while index 4 falls through
        // to all four. A selected place that cannot be read gives an empty answer and not the
        // other candidates.
        if (auto item = mapItemFromStorage(candidates[size_t(activity->selectedPlaceIndex())])) answer.push_back(item);
        return answer;
    }
    for (const auto& c : candidates) {
        if (auto item = mapItemFromStorage(c)) answer.push_back(item);
    }
    return answer;
}

std::optional<maps::Traits> PeltoAppChromeViewController::newTraits() {
    maps::Traits traits = maps::MapService::sharedService().defaultTraits();
    if (auto map = mapViewIfLoaded()) {
        if (auto mode = PeltoTraitsMapModeForMapType(map->mapType())) traits.mode = *mode;
        traits.mapRegion = maps::mapRegionForMapRect(map->visibleMapRect());
        // A zoom level of zero or less is not reported, and the default traits keep what they had.
        if (map->zoomLevel() > 0) traits.mapZoomLevel = map->zoomLevel();
    }
    double t = now();
    // Rounded to whole seconds, 12.6 becoming 13. A date later than now would give a negative
    // number, which has no defined conversion to an unsigned type, so it is raised to 0 first.
    auto seconds = [t](double since) { return uint32_t(std::max(0.0, std::round(t - since))); };
    if (auto entered = enteredForegroundDate()) traits.timeSinceMapEnteredForeground = seconds(*entered);
    if (auto changed = lastViewportChangedDate()) traits.timeSinceMapViewportChanged = seconds(*changed);
    return traits;
}

// ---- hand-over ----

std::shared_ptr<activity::UserActivity> PeltoAppChromeViewController::dedoZeduzede() {
    // Made on first use, and again after updateDedoZeduzede() has dropped one. The title is the
    // bundle's display name, or "Maps" if the bundle has none.
    if (!dedoZeduzede_) {
        dedoZeduzede_ = activity::UserActivity::initWithTypeIdentifier(kPeltoMapsActivityType, 0, plist::Value());
        std::string title = "Maps";
        if (auto bundle = bundle::Bundle::main()) {
            if (auto name = bundle->objectForInfoDictionaryKey("CFBundleDisplayName"); name && name->isString())
                title = name->stringValue();
        }
        dedoZeduzede_->setTitle(title);
        // The forwarder is kept across activities, so one made later gets the same delegate.
        if (!activityDelegate_)
            activityDelegate_ = std::make_shared<ActivitySaveForwarder>(
                std::static_pointer_cast<PeltoAppChromeViewController>(shared_from_this()));
        dedoZeduzede_->setDelegate(activityDelegate_);
        dedoZeduzede_->becomeCurrent();
    }
    return dedoZeduzede_;
}

void PeltoAppChromeViewController::updateDedoZeduzede() {
    auto mode = asAppMode(currentMode());
    if (mode && !mode->shouldAllowActivityContinuation()) {
        // An invalidated activity is finished for good, so the pointer is cleared too; the next
        // mode that allows hand-over then gets a new one from dedoZeduzede().
        if (dedoZeduzede_) {
            dedoZeduzede_->invalidate();
            dedoZeduzede_.reset();
        }
        return;
    }
    auto activity = dedoZeduzede();
    activity->becomeCurrent();
    // This marks the activity and writes nothing into it. The content is assembled when the
    // platform announces the save, so it shows the screen as it is then.
    activity->setNeedsSave(true);
}

void PeltoAppChromeViewController::dedoZeduzedeWillSave(activity::UserActivity& userActivity) {
    std::shared_ptr<MapsActivity> record;
    auto assemble = [&] {
        record = mapsActivityWithFidelity(MapsActivityFidelityHandover);
        if (auto map = mapViewIfLoaded()) {
            // Sets the viewport that regionDidChangeAnimated() measures later movement against. It
            // is taken together with the record, so the two describe the same moment.
            lastActivityUpdateCenterCoordinate_ = map->centerCoordinate();
            lastActivityUpdateZoomLevel_ = float(map->zoomLevel());
        }
    };
    // On the main thread the work is done directly, because a synchronous call to its own queue
    // would wait for itself forever. Other threads wait here until the record is complete, since
    // the code below needs it.
    if (dispatch::mainqueue::isMainThread()) assemble();
    else dispatch::Queue::main()->sync(assemble);

    plist::Value info = userActivity.userInfo();
    std::vector<plist::Entry> entries;
    if (info.isDictionary()) {
        // Other entries of the dictionary are carried over, and the old payload is left out so
        // that its key does not appear twice.
        for (const auto& e : info.entries())
            if (e.first != kPeltoMapsActivityPayloadKey) entries.push_back(e);
    }
    std::optional<std::vector<uint8_t>> payload;
    if (record) payload = MapsActivityExtras::bzip2CompressedData(*record);
    // Without a record, or when compression gives nothing, the payload is absent and no outdated
    // one is handed over.
    if (payload) entries.push_back({kPeltoMapsActivityPayloadKey, plist::Value::data(*payload)});
    userActivity.setUserInfo(plist::Value::dictionary(std::move(entries)));
}

// ---- corners ----

bool PeltoAppChromeViewController::cornersHidden() const { return upperLeftCorner_ && upperLeftCorner_->isHidden(); }

void PeltoAppChromeViewController::setCornersHidden(bool hidden) {
    // The masks change together, which is why cornersHidden() can ask the upper-left one for all
    // four. Before viewDidLoad() they are null and are passed over.
    for (const auto& v : {upperLeftCorner_, upperRightCorner_, bottomLeftCorner_, bottomRightCorner_})
        if (v) v->setHidden(hidden);
}

std::vector<ui::ViewPtr> PeltoAppChromeViewController::cornerMasks() const {
    return {upperLeftCorner_, upperRightCorner_, bottomLeftCorner_, bottomRightCorner_};
}

// ---- alerts ----

void PeltoAppChromeViewController::presentAlertSheet(const std::shared_ptr<ui::ViewController>& sheet) {
    presentViewController(sheet, true);
}

void PeltoAppChromeViewController::showNavSafetyWarningForType(uint32_t type) {
    // A warning type without a text shows no sheet, and the service is told nothing.
    auto message = PeltoNavSafetyWarningMessage(type);
    if (!message) return;
    std::weak_ptr<PeltoAppChromeViewController> weak =
        std::static_pointer_cast<PeltoAppChromeViewController>(shared_from_this());
    auto ok = ui::VUKActionSheetItem::actionWithTitle(
        MapsLocalizedString("OK [nav safety alert]"), 0, [weak](ui::VUKActionSheetItem&) {
            auto self = weak.lock();
            if (!self) return;
            // A connection of its own, kept until the service confirms the dismissal.
            auto connection = self->makeServiceConnection();
            connection->resume();
            connection->remoteObjectProxy<PLMPeltoMapsQPCInterface>()
                .call<&PLMPeltoMapsQPCInterface::dismissNavigationSafetyWarningWithCompletionHandler>(
                    std::function<void()>([connection] { connection->invalidate(); }));
        });
    presentAlertSheet(PeltoAlertSheetController::alertSheetControllerWithActions({ok}, *message, 0));
}

bool PeltoAppChromeViewController::showsLocationAuthorizationAlertForError(const Error& error) {
    if (error.domain() != location::kLocationErrorDomain) return false;
    auto suggestion = error.stringInfo(kLocalizedRecoverySuggestionKey);
    // The suggestion becomes the text of the sheet, so an error with a missing or empty one has
    // nothing to show.
    return suggestion && !suggestion->empty();
}

void PeltoAppChromeViewController::presentLocationAuthorizationError(const Error& error, std::function<void()> handler) {
    // This check also guarantees that the suggestion read next is present and not empty. When no
    // alert is due the handler is dropped without being called, so a caller cannot count on it to
    // continue.
    if (!showsLocationAuthorizationAlertForError(error)) return;
    auto suggestion = error.stringInfo(kLocalizedRecoverySuggestionKey);
    ui::VUKActionSheetItem::ActionHandler run;
    // A missing handler leaves the action without one; wrapping it would make the tap call an
    // empty function, which throws.
    if (handler) run = [handler](ui::VUKActionSheetItem&) { handler(); };
    auto ok = ui::VUKActionSheetItem::actionWithTitle(MapsLocalizedString("OK [location auth alert]"), 0, std::move(run));
    auto sheet = PeltoAlertSheetController::alertSheetControllerWithActions({ok}, *suggestion, 0);
    std::weak_ptr<PeltoAppChromeViewController> weak =
        std::static_pointer_cast<PeltoAppChromeViewController>(shared_from_this());
    // Presented a turn later, once the map callback that reported the error has returned. By then
    // didFailToLocateUser() has already stopped the following.
    dispatch::Queue::main()->async([weak, sheet] {
        if (auto self = weak.lock()) self->presentAlertSheet(sheet);
    });
}

// ---- the service's snapshot ----

void PeltoAppChromeViewController::debugFetchStateSnapshot(std::function<void(std::string, std::string)> reply) {
    std::weak_ptr<PeltoAppChromeViewController> weak =
        std::static_pointer_cast<PeltoAppChromeViewController>(shared_from_this());
    // The dump reads the map, the modes and the navigation controller, which belong to the main
    // thread. If the chrome goes before the block runs, the reply still comes, with two empty
    // strings.
    dispatch::Queue::main()->async([weak, reply] {
        auto self = weak.lock();
        if (!reply) return;
        reply(self ? self->diagnosticString() : std::string(), std::string());
    });
}

// ---- diagnostics ----

std::string PeltoAppChromeViewController::diagnosticString() {
    std::string map = "(no map view)";
    if (auto m = mapViewIfLoaded()) {
        // Where the map looks stays out of the dump: it goes to the system log.
        map = fmt::format("<MapView zoom {:.2f} type {} tracking {} annotations {} overlays {}>", m->zoomLevel(),
                          m->mapType(), m->userTrackingMode(), m->annotations().size(), m->overlays().size());
    }
    std::string modesText = "(";
    bool first = true;
    for (const auto& mode : modes()) {
        // Each entry starts on its own line, with a comma closing the one before it, so an empty
        // list prints as the two parentheses alone. The view controllers below follow the same
        // pattern.
        modesText += first ? "\n    " : ",\n    ";
        modesText += mode ? mode->description() : std::string("(null)");
        first = false;
    }
    modesText += "\n)";
    std::string vcs = "(";
    first = true;
    if (auto nav = navController()) {
        for (const auto& vc : nav->viewControllers()) {
            vcs += first ? "\n    " : ",\n    ";
            vcs += fmt::format("<{}: {}>", vc->className(), vc->title());
            first = false;
        }
    }
    vcs += "\n)";
    return fmt::format("{}\nModes {}\nVCs {}\n", map, modesText, vcs);
}

void PeltoAppChromeViewController::logDiagnosticDump() { log::write(log::kNotice, diagnosticString()); }

// ---- guidance on the map ----

void PeltoAppChromeViewController::configureForBeginNavigation() {
    // The dropped pin is hidden and not removed, so configureForEndNavigation() can bring the same
    // pin back.
    if (pinsManager()) pinsManager()->setHideDroppedPin(true);
    if (auto map = mapViewIfLoaded()) map->setCanSelectPOIs(false);
    updateNavigationAnnotations();
}

void PeltoAppChromeViewController::configureForEndNavigation() {
    if (pinsManager()) pinsManager()->setHideDroppedPin(false);
    if (auto map = mapViewIfLoaded()) map->setCanSelectPOIs(true);
    // routeLineRoute_ still points to the finished route, but updateNavigationAnnotations() also
    // checks that a line is present, so guidance along the same route draws it again.
    if (routeManager()) routeManager()->setRouteLine(nullptr);
    if (pinsManager()) {
        pinsManager()->setStartPin(nullptr);
        pinsManager()->setEndPin(nullptr);
    }
}

void PeltoAppChromeViewController::updateNavigationAnnotations() {
    auto& manager = CompanionNavigationManager::sharedInstance();
    auto details = manager.routeDetails();
    if (!details) return;
    // The count comes from the phone: only the doubles really there count.
    uint64_t count = std::min<uint64_t>(details->coordinatesCount(), details->coordinates().size());
    // The list holds doubles in pairs, latitude then longitude, so two make a single point. If 10
    // are announced and 6 are there, 6 count and make three points.
    if (count < 2) return;
    auto pins = pinsManager();
    if (!pins) return;
    pins->setSearchPins(std::nullopt);
    // A synthetic route loses its start and end pins, and the route line stays as it is. The
    // search pins have been cleared by then in either case.
    if (details->isSyntheticRoute()) {
        pins->setStartPin(nullptr);
        pins->setEndPin(nullptr);
        return;
    }
    // Used where the details name no origin or destination. Pair 2 reads doubles 4 and 5; with a
    // count of 7 the last pair is 7 / 2 - 1 = 2, and the odd double at the end is not read.
    auto itemAt = [&](uint64_t pair) {
        maps::GeoMapItem geo;
        geo.center = maps::Coordinate{details->coordinates()[size_t(pair * 2)], details->coordinates()[size_t(pair * 2 + 1)]};
        return maps::MapItem::create(std::move(geo), false);
    };
    auto start = details->origin() ? maps::MapItem::create(details->origin()->geoMapItem(), false) : itemAt(0);
    // The last complete pair: pairs 0 .. count/2 - 1.
    auto end = details->destination() ? maps::MapItem::create(details->destination()->geoMapItem(), false)
                                      : itemAt(count / 2 - 1);
    // Asked before the pins are replaced, so that the flag passed below is true for a pin that is
    // new and false for one that takes the place of another.
    bool hadStart = pins->startPin() != nullptr, hadEnd = pins->endPin() != nullptr;
    pins->setStartPin(PeltoMapItemAnnotation::create(start), !hadStart);
    pins->setEndPin(PeltoMapItemAnnotation::create(end), !hadEnd);

    auto route = manager.route();
    if (!routeManager()) return;
    // Compares the route object itself, so repeated updates do not rebuild the line. An expired
    // reference locks to null and would match a missing route, leaving the old line on the map;
    // testing for expiry makes that count as a change, and the line is removed.
    bool sameRoute = routeManager()->routeLine() && !routeLineRoute_.expired() && routeLineRoute_.lock() == route;
    if (!sameRoute) {
        routeLineRoute_ = route;
        routeManager()->setRouteLine(route ? std::make_shared<maps::Polyline>(route->coordinates()) : nullptr);
    }
}

}  // namespace peltomaps
