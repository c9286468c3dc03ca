/*
 * Hosts one application on screen by choosing between its live view, a snapshot and an activation
 * view. The controller gathers what decides the choice: the activation state, the main scene from
 * the scene monitor, activation assertions held for the bundle identifier, and whether its own
 * view is going away. updateViewVisibility() turns these into a mode through
 * activeViewDisplayMode(), prepares the view that mode needs and hands it to the container, which
 * does the fading. Alongside, the controller registers as tap assertion handler for the
 * application's process and uses that state when a button press reaches it.
 */
#include "Whirlex/UI/TileNavigation/WLXUIApplicationViewController.h"

#include <mutex>
#include <utility>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "Whirlex/UI/Hexton/Controllers/WLXIconZoomCoordinators.h"
#include "kestros/launch/JobRecord.h"
#include "kestros/log/Log.h"
#include "kestros/ui/Label.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using namespace kestros;
using wlx::WLXLogCategory::kButtons;

namespace {
// With no backlight provider the screen counts as lit, so the fade to the live view still runs.
bool screenOn() {
    auto backlight = wlx::WLXPIBacklight::provider();
    return !backlight || backlight->backlightIsOn();
}
int32_t pidOf(const HDRSHLApplicationPtr& app) { return app ? app->pid() : -1; }
// The application's process: its pid with the start time the shell took when it launched it (a
// simulated process has none), read from the kernel only when the shell holds no launch of it.
WLXButtonTapAssertionProcess processOf(const HDRSHLApplicationPtr& app) {
    WLXButtonTapAssertionProcess p{pidOf(app), 0};
    // A null application has pid -1 and leaves here, so app->process() below is not reached
    // through a null pointer.
    if (p.pid <= 0) return p;
    // The process object counts only while its pid matches the application's; otherwise the start
    // time stays 0 and the lookup further down fills it in.
    if (auto& process = app->process(); process && process->pid() == p.pid) {
        if (process->isSimulated()) return p;
        p.startTime = process->startTime();
    }
    // Stays 0 when the kernel has no answer either, so two lookups of one pid can compare unequal
    // if only one of them found a start time.
    if (p.startTime == 0) p.startTime = launch::processStartTime(p.pid).value_or(0);
    return p;
}
// The value is a bit mask: 1 and 2 are single buttons and 3 is 1 | 2, both together.
// handleButton() relies on this when it tests the mask with &.
const char* buttonName(uint32_t buttons) {
    switch (buttons) {
        case 1: return "Crown";
        case 2: return "Side Button";
        case 3: return "Crown and Side Button";
        default: return "Button";
    }
}
const char* eventName(int type) {
    switch (type) {
        case 2: return "Tap";
        case 3: return "Double Tap";
        default: return "Event";
    }
}
// System trace point: the live view of a launching application shows.
constexpr uint32_t kLiveViewShownTracePoint = 0x2BB801B4;
// Cross-dissolve and show-hide transition views.
constexpr uint32_t kActivationToLiveOptions = 0x00500100;
}  // namespace

// ---- container ----

std::shared_ptr<WLXSceneContainerView> WLXSceneContainerView::create(const ui::Rect& frame) {
    return ui::makeView<WLXSceneContainerView>(frame);
}

// Views that are not wanted stay in the hierarchy at alpha 0 instead of being removed, so
// switching back needs no new view. The snapshot and activation methods below follow the same
// rule.
void WLXSceneContainerView::applyLive() {
    if (!live_) return;
    if (mode_ == WLXSceneDisplayModeLive) {
        bringSubviewToFront(live_);
        live_->setAlpha(1);
    } else {
        live_->setAlpha(0);
    }
}

void WLXSceneContainerView::applySnapshot() {
    if (!snapshot_) return;
    if (mode_ == WLXSceneDisplayModeSnapshot) {
        bringSubviewToFront(snapshot_);
        snapshot_->setAlpha(1);
    } else {
        snapshot_->setAlpha(0);
    }
}

// Ties the activating animations to the mode: they begin when this view becomes the shown one and
// end when it stops being so. A view of another type fails the cast and has just its alpha
// changed.
void WLXSceneContainerView::applyActivation() {
    if (!activation_) return;
    auto animated = std::dynamic_pointer_cast<WUISActivateUIApplicationView>(activation_);
    if (mode_ == WLXSceneDisplayModeActivation) {
        bringSubviewToFront(activation_);
        activation_->setAlpha(1);
        if (animated) animated->beginActivatingAnimations();
    } else {
        activation_->setAlpha(0);
        if (animated) animated->endActivatingAnimations();
    }
}

// A null view empties the slot. A new one takes its alpha from the current mode through
// applyLive(), so a live view that arrives while the snapshot shows stays invisible until the mode
// changes.
void WLXSceneContainerView::setContextHostView(ui::ViewPtr v) {
    if (v == live_) return;
    if (live_) live_->removeFromSuperview();
    live_ = std::move(v);
    if (live_) addSubview(live_);
    applyLive();
    setNeedsLayout();
}

void WLXSceneContainerView::setActivationView(ui::ViewPtr v) {
    if (v == activation_) return;
    if (activation_) activation_->removeFromSuperview();
    activation_ = std::move(v);
    // Goes in at the back, so it does not cover the view now showing; applyActivation() brings it
    // forward if the mode asks for it.
    if (activation_) insertSubview(activation_, 0);
    applyActivation();
    setNeedsLayout();
}

void WLXSceneContainerView::setSnapshotView(ui::ViewPtr v) {
    if (v == snapshot_) return;
    if (snapshot_) snapshot_->removeFromSuperview();
    snapshot_ = std::move(v);
    if (snapshot_) insertSubview(snapshot_, 0);
    applySnapshot();
    setNeedsLayout();
}

// Switches which view shows. Going from activation to live with both views present uses a
// transition between the two; other changes fade the three alphas to match the new mode.
void WLXSceneContainerView::setDisplayMode(uint32_t mode, bool animated, std::function<void(bool)> completion) {
    if (mode == mode_) {
        // Callers wait on the completion; an unchanged mode has nothing left to do.
        if (completion) completion(true);
        return;
    }
    uint32_t old = mode_;
    // Stored before the animation starts, because the apply methods read mode_ to decide their
    // alpha, as does a view set while the fade is running.
    mode_ = mode;
    double duration = animated ? 0.1 : 0;
    // Without both views there is nothing to dissolve between, so such a change falls through to
    // the plain alpha fade below.
    if (old == WLXSceneDisplayModeActivation && mode == WLXSceneDisplayModeLive && activation_ && live_) {
        activation_->setAlpha(1);
        if (snapshot_) snapshot_->setAlpha(0);
        bringSubviewToFront(activation_);
        // The live view is made opaque while the activation view is brought back in front of it,
        // so the dissolve uncovers finished content and not an empty container.
        live_->setAlpha(1);
        bringSubviewToFront(activation_);
        // Weak: the animation lives on our own subviews' layers, so a strong capture would keep
        // this view alive for as long as the animation never finishes.
        std::weak_ptr<WLXSceneContainerView> weakSelf = std::static_pointer_cast<WLXSceneContainerView>(shared());
        ui::View::transition(activation_, live_, duration, kActivationToLiveOptions,
                             [weakSelf, completion = std::move(completion)](bool finished) {
                                 auto self = weakSelf.lock();
                                 if (!self) {
                                     // Reports an unfinished change when the container is gone, so
                                     // a caller waiting on the completion still hears back.
                                     if (completion) completion(false);
                                     return;
                                 }
                                 if (self->activation_) {
                                     // The show-hide option leaves the outgoing view hidden. It
                                     // goes to the back and is unhidden here, since a later
                                     // activation mode changes just alpha and order and would
                                     // otherwise show nothing.
                                     self->insertSubview(self->activation_, 0);
                                     self->activation_->setHidden(false);
                                 }
                                 // Reads the mode as it is now: normally this sets alpha 0 and
                                 // stops the animations, but if the mode went back to activation
                                 // during the dissolve the view is shown again.
                                 self->applyActivation();
                                 if (completion) completion(finished);
                             });
        return;
    }
    std::weak_ptr<WLXSceneContainerView> weakSelf = std::static_pointer_cast<WLXSceneContainerView>(shared());
    ui::View::animate(
        duration,
        [weakSelf] {
            auto self = weakSelf.lock();
            if (!self) return;
            // At most one of the three matches the mode and comes to the front, so their order
            // does not matter. In mode None none matches and all fade to 0.
            self->applyLive();
            self->applyActivation();
            self->applySnapshot();
        },
        [completion = std::move(completion)](bool finished) {
            if (completion) completion(finished);
        });
}

void WLXSceneContainerView::layoutSubviews() {
    View::layoutSubviews();
    for (auto* v : {&live_, &activation_, &snapshot_})
        if (*v) (*v)->setFrame(bounds());
}

// ---- controller ----

std::shared_ptr<WLXUIApplicationViewController> WLXUIApplicationViewController::create(HDRSHLApplicationPtr application) {
    // The observer is added after construction because the manager is handed the shared pointer,
    // which does not exist while the constructor runs.
    auto vc = ui::makeViewController<WLXUIApplicationViewController>(std::move(application));
    auto manager = WLXUIActivateApplicationViewManager::sharedInstance();
    manager->addAssertionsObserver(vc);
    // Assertions taken before the controller existed count too.
    vc->hasAssertionForActivateUI_ = manager->hasActivatingUIAssertionForBundleID(vc->bundleIdentifier_);
    return vc;
}

// Also works for an identifier the applications manager does not know. create() then runs with a
// null application and an empty identifier, so its assertion lookup used the wrong key; both the
// identifier and the flag are set again here.
std::shared_ptr<WLXUIApplicationViewController> WLXUIApplicationViewController::createWithBundleIdentifier(const std::string& id) {
    auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(id);
    auto vc = create(app);
    if (!app) {
        vc->bundleIdentifier_ = id;
        vc->hasAssertionForActivateUI_ = WLXUIActivateApplicationViewManager::sharedInstance()->hasActivatingUIAssertionForBundleID(id);
    }
    return vc;
}

WLXUIApplicationViewController::WLXUIApplicationViewController(HDRSHLApplicationPtr application)
    : application_(std::move(application)) {
    if (application_) bundleIdentifier_ = application_->bundleIdentifier();
}

WLXUIApplicationViewController::~WLXUIApplicationViewController() {
    // Asks exists() first, so tearing down a controller does not go through sharedInstance() when
    // there is no service to clear.
    if (buttonTapAssertionProcess_ && WLXButtonTapAssertionService::exists())
        WLXButtonTapAssertionService::sharedInstance()->setHandler({}, *buttonTapAssertionProcess_);
    if (sceneMonitor_) {
        sceneMonitor_->setDelegate({});
        sceneMonitor_->invalidate();
    }
    if (stateToken_.valid()) notify::NotificationCenter::defaultCenter().removeObserver(stateToken_);
}

std::shared_ptr<WLXSceneContainerView> WLXUIApplicationViewController::containerView() {
    return std::static_pointer_cast<WLXSceneContainerView>(view());
}

void WLXUIApplicationViewController::loadView() { setView(WLXSceneContainerView::create(ui::Screen::main().bounds())); }

// Without an application there is no state observer, handler or scene monitor; the closing
// updateLayerHosting() still picks a mode, so the container is set up either way.
void WLXUIApplicationViewController::viewDidLoad() {
    WLXNavigableViewController::viewDidLoad();
    if (application_) {
        std::weak_ptr<WLXUIApplicationViewController> weakSelf =
            std::static_pointer_cast<WLXUIApplicationViewController>(shared());
        stateToken_ = notify::NotificationCenter::defaultCenter().addObserver(
            kHDRSHLApplicationActivationStateDidChange, application_.get(), [weakSelf](const notify::Notification&) {
                if (auto self = weakSelf.lock()) self->activationStateDidChange();
            });
        // The notification reports later changes only, so an application already in state 3 has to
        // be picked up here by reading its state.
        appCanBeHosted_ = application_->activationState() == 3;
        applicationHasActivated_ = appCanBeHosted_;
        if (appCanBeHosted_) registerButtonTapAssertionHandler();
        sceneMonitor_ = WLXSceneMonitor::create(application_->mainSceneID());
        sceneMonitor_->setDelegate(weakSelf);
        // Takes a scene that already exists; one created later comes through
        // sceneMonitorSceneWasCreated() and joins the same path.
        configureWithScene(sceneMonitor_->scene());
    }
    updateLayerHosting();
}

void WLXUIApplicationViewController::sceneMonitorSceneWasCreated(WLXSceneMonitor&, const scene::ScenePtr& scene) {
    configureWithScene(scene);
}

// Keeps scene_ either empty or set to a scene that was valid when it arrived. The same scene again
// is ignored, and a null or invalid one clears the field without a visibility update.
void WLXUIApplicationViewController::configureWithScene(const scene::ScenePtr& scene) {
    if (scene == scene_) return;
    scene_.reset();
    if (scene && scene->isValid()) scene_ = scene;
    if (scene_) updateLayerHosting();
}

void WLXUIApplicationViewController::viewWillAppear(bool animated) {
    WLXNavigableViewController::viewWillAppear(animated);
    wantsHostSnapshot_ = false;
}

void WLXUIApplicationViewController::viewWillDisappear(bool animated) {
    WLXNavigableViewController::viewWillDisappear(animated);
    wantsHostSnapshot_ = true;
    // Drops the old picture before the update, since setupSnapshotViewIfNeeded() keeps any
    // snapshot it finds and would show an outdated one.
    containerView()->setSnapshotView(nullptr);
    updateViewVisibility();
}

ui::ViewPtr WLXUIApplicationViewController::makeLiveView() const {
    // The scene's content as the platform composes it: the application's name on its own surface.
    auto bounds = ui::Screen::main().bounds();
    auto v = ui::View::create(bounds);
    v->setBackgroundColor(ui::Color::rgb(0.05, 0.35, 0.55));
    auto name = application_ ? application_->presentationName() : bundleIdentifier_;
    // The label is 60 high and centred: on a screen 400 high it starts at 400 / 2 - 30 = 170 and
    // ends at 230.
    auto label = ui::Label::create(ui::Rect(0, bounds.size.height / 2 - 30, bounds.size.width, 60), name);
    label->setTextColor(ui::Color::whiteColor());
    label->setTextAlignment(ui::TextAlignment::Center);
    v->addSubview(label);
    return v;
}

// Makes the live view once, when a valid scene is first present, then refreshes the mode. Later
// calls find the view in the container and just refresh.
void WLXUIApplicationViewController::updateLayerHosting() {
    auto c = containerView();
    // Only a scene the server holds can be shown live.
    if (!c->contextHostView() && scene_ && scene_->isValid()) c->setContextHostView(makeLiveView());
    updateViewVisibility();
}

// Turns activation states into appCanBeHosted_. State 3 allows the live view, 0, 5 and 7 forbid
// it, and other states leave the last answer standing. Of those, just state 0 also gives up the
// tap assertion handler.
void WLXUIApplicationViewController::activationStateDidChange() {
    if (!application_) return;
    bool before = appCanBeHosted_;
    switch (application_->activationState()) {
        case 0:
            appCanBeHosted_ = false;
            unregisterButtonTapAssertionHandler();
            break;
        case 3:
            applicationHasActivated_ = true;
            registerButtonTapAssertionHandler();
            appCanBeHosted_ = true;
            break;
        case 5:
        case 7: appCanBeHosted_ = false; break;
        default: break;
    }
    // A repeated state 3 registers the handler again, which picks up a new process, but causes no
    // view update because the answer did not change.
    if (before != appCanBeHosted_) updateLayerHosting();
}

// The first match wins: a forced mode, then a held activation assertion, then a wanted snapshot,
// then the live view. While an assertion is held, an application in state 3 therefore still shows
// its activation view. A forced value above 3, such as 7, gives None.
uint32_t WLXUIApplicationViewController::activeViewDisplayMode() const {
    if (forcedMode_ != 0) return forcedMode_ <= 3 ? forcedMode_ : WLXSceneDisplayModeNone;
    if (hasAssertionForActivateUI_) return WLXSceneDisplayModeActivation;
    if (wantsHostSnapshot_) return WLXSceneDisplayModeSnapshot;
    if (appCanBeHosted_) return WLXSceneDisplayModeLive;
    // Not hostable and nothing else asked for: a controller on its way out shows a frozen picture,
    // and otherwise the application is taken to be starting.
    return appearanceState() == ui::AppearanceState::Disappearing ? WLXSceneDisplayModeSnapshot
                                                                    : WLXSceneDisplayModeActivation;
}

// Renders whichever view stands for the application now, live or activation, into an image. If
// that view is absent or rendering fails, it returns without a snapshot and leaves the container
// as it was.
void WLXUIApplicationViewController::setupSnapshotViewIfNeeded() {
    auto c = containerView();
    if (c->snapshotView()) return;
    double scale = ui::Screen::main().scale();
    ui::ViewPtr snap;
    if (scene_ && appCanBeHosted_) {
        // A picture of the live scene, kept as the application's suspend snapshot as well.
        auto live = c->contextHostView();
        if (!live) return;
        auto surface = ui::renderView(*live);
        if (!surface) return;
        if (application_) application_->saveSuspendSnapshotForSceneSnapshot(*surface);
        snap = ui::ImageView::create(ui::Image::fromSurface(*surface, scale));
    } else {
        auto activation = c->activationView();
        if (!activation) return;
        auto surface = ui::renderView(*activation);
        if (!surface) return;
        snap = ui::ImageView::create(ui::Image::fromSurface(*surface, scale));
    }
    if (snap != c->snapshotView()) c->setSnapshotView(snap);
}

void WLXUIApplicationViewController::setupActivationViewIfNeeded() {
    auto c = containerView();
    if (c->activationView()) return;
    // An application without a record gets no view (the container then shows nothing).
    auto v = WLXUIActivateApplicationViewManager::sharedInstance()->activationViewForApp(application_);
    if (!v || v == c->activationView()) return;
    c->setActivationView(v);
    // Calls back into the method that led here. It ends after one level, because the second pass
    // finds the activation view in place and returns at the top.
    updateViewVisibility();
}

// Prepares the view before the mode is set, so the container has something to fade to. The live
// view is not made here; updateLayerHosting() does that beforehand.
void WLXUIApplicationViewController::updateViewVisibility() {
    auto mode = activeViewDisplayMode();
    bool animated = false;
    // A dissolve is used when the screen is lit and this is not the setup application; otherwise
    // the switch has duration 0.
    if (mode == WLXSceneDisplayModeLive) animated = screenOn() && !WLXNavigationHandler::isSetupApplication(bundleIdentifier_);
    else if (mode == WLXSceneDisplayModeSnapshot) setupSnapshotViewIfNeeded();
    else if (mode == WLXSceneDisplayModeActivation) setupActivationViewIfNeeded();
    std::weak_ptr<WLXSceneContainerView> weakContainer = containerView();
    containerView()->setDisplayMode(mode, animated, [weakContainer, mode](bool finished) {
        // Once the live view has fully taken over, the activation view is released;
        // setupActivationViewIfNeeded() asks for a new one the next time it is needed. An
        // interrupted switch keeps it.
        if (mode == WLXSceneDisplayModeLive && finished) {
            metrics::tracePoint(kLiveViewShownTracePoint);
            if (auto c = weakContainer.lock()) c->setActivationView(nullptr);
        }
    });
}

void WLXUIApplicationViewController::activateUIAssertionTakenForBundleID(const std::string& id) {
    // Identifiers other than this controller's are ignored, and a further assertion on top of a
    // held one changes nothing, since the flag only records that at least one is held.
    if (id != bundleIdentifier_ || hasAssertionForActivateUI_) return;
    hasAssertionForActivateUI_ = true;
    // Held assertions are replayed while the controller is made; its view shows them when loaded.
    if (isViewLoaded()) updateViewVisibility();
}

void WLXUIApplicationViewController::allActivateUIAssertionsReleasedForBundleID(const std::string& id) {
    if (id != bundleIdentifier_ || !hasAssertionForActivateUI_) return;
    hasAssertionForActivateUI_ = false;
    updateViewVisibility();
}

std::shared_ptr<WLXIconZoomCoordination> WLXUIApplicationViewController::zoomCoordinatorForZooming(bool zoomingUp) {
    if (zoomingUp) return std::make_shared<WLXAppIconZoomUpCoordinator>(shared());
    return std::make_shared<WLXAppIconZoomDownCoordinator>(shared());
}

void WLXUIApplicationViewController::initializeButtonHandler() { (void)WLXUIApplicationButtonHandler::sharedInstance(); }

// Moves the registration to the current process. If the application was relaunched, its pid or
// start time differs from the recorded pair, and the old process's handler is cleared before the
// new pair replaces it.
void WLXUIApplicationViewController::registerButtonTapAssertionHandler() {
    const auto process = processOf(application_);
    auto service = WLXButtonTapAssertionService::sharedInstance();
    if (buttonTapAssertionProcess_ && *buttonTapAssertionProcess_ != process) service->setHandler({}, *buttonTapAssertionProcess_);
    buttonTapAssertionProcess_ = process;
    service->setHandler(std::static_pointer_cast<WLXUIApplicationViewController>(shared()), process);
}

void WLXUIApplicationViewController::unregisterButtonTapAssertionHandler() {
    if (!buttonTapAssertionProcess_) return;
    // The field is emptied as it is read, so a second call, or the destructor, finds nothing left
    // to clear.
    const auto process = *std::exchange(buttonTapAssertionProcess_, std::nullopt);
    WLXButtonTapAssertionService::sharedInstance()->setHandler({}, process);
}

void WLXUIApplicationViewController::activateButtonTapAssertionWithButtons(uint32_t buttons) {
    buttonTapAssertionActive_ = true;
    buttonTapAssertionButtons_ = buttons;
    WLXLOG(kButtons, 1, "crown tap assertion activated ({}) [{}]", buttons, pidOf(application_));
}

void WLXUIApplicationViewController::deactivateButtonTapAssertion() {
    buttonTapAssertionActive_ = false;
    WLXLOG(kButtons, 1, "crown tap assertion deactivated [{}]", pidOf(application_));
}

// Offers a press in turn to the shared button handler, the application's tap assertion and the
// shell. True means the press was used up; false leaves it to the caller.
bool WLXUIApplicationViewController::handleButton(uint32_t buttons, int eventType, uint64_t firstDownTime,
                                                  uint64_t lastUpTime) {
    if (WLXUIApplicationButtonHandler::sharedInstance()->handleButton(buttons, eventType, firstDownTime, lastUpTime)) {
        WLXLOG(kButtons, 1, "{} application {} handled {} {}", className(), bundleIdentifier_, buttonName(buttons),
               eventName(eventType));
        return true;
    }
    if (buttons == 3 || eventType != 2) return false;
    // The masks must share a bit. An assertion for 3 takes a Crown tap, since 1 & 3 = 1, while one
    // for 2 does not, since 1 & 2 = 0.
    if (buttonTapAssertionActive_ && (buttons & buttonTapAssertionButtons_)) {
        WLXLOG(kButtons, 1, "{} tap assertion active, deactivating and notifying application [{}]", buttonName(buttons),
               pidOf(application_));
        // The service tells the application's assertion connection; the next stacked one, if any,
        // comes back through activateButtonTapAssertionWithButtons.
        buttonTapAssertionActive_ = false;
        // The flag is cleared before this call, because the service may activate the next
        // assertion from inside it; clearing afterwards would wipe out that new activation.
        if (buttonTapAssertionProcess_)
            WLXButtonTapAssertionService::sharedInstance()->deactivate(1, *buttonTapAssertionProcess_);
        return true;
    }
    // A Crown tap that nobody claimed leaves the application for the shell. A side button tap
    // falls through and is reported as unused.
    if (buttons == 1) {
        WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
            WLXNavigationRequest::navigationRequest(WLXNavigationLocationWhirlex, true));
        return true;
    }
    return false;
}

}  // namespace whirlex
