/*
 * Runs one zoom between the launcher and another view controller as a shell transaction. _begin()
 * takes the assertions, picks a sequencer, puts the launcher in its start pose and starts the
 * sequencer; from then on the sequencer's callbacks drive both the launcher's zoom and the icon
 * zoom coordinator. The sequencer's completion satisfies the milestone added at the start, and
 * _didComplete() then installs the view that won and gives back what _begin() took. The timing
 * function serves the optional centring of the clock, and the crossfade is a variant that runs no
 * sequencer of its own.
 */
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherZoomTransaction.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fmt/format.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/UI/Hexton/Models/WLXLauncherLogging.h"
#include "Whirlex/UI/TileNavigation/WLXClockAssertions.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Transaction.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {
// Nothing applied yet: the first real value always differs.
constexpr float kNothingApplied = FLT_MIN;
bool nearlyEqual(float a, float b) { return std::fabs(a - b) <= kWLXFloatEpsilon; }
// Levels print as the single-precision numbers they are ("0.2", not its double expansion).
std::string number(float v) { return fmt::format("{}", v); }
std::string number(double v) { return fmt::format("{}", v); }
}  // namespace

// Timing function.

WLXTimingFunction::WLXTimingFunction() : WLXTimingFunction(500, 500, 3, 0.005f) {}

// The settling time becomes the length of the curve, so a fraction of 0 to 1 covers the spring's
// movement until it is within epsilon of rest.
WLXTimingFunction::WLXTimingFunction(float stiffness, float damping, float mass, float epsilon)
    : spring_(ui::Spring(mass, stiffness, damping, 0)) {
    duration_ = spring_->settlingDuration(epsilon);
}

WLXTimingFunction::WLXTimingFunction(ui::Curve mediaTimingFunction) : mediaTimingFn_(ui::TimingFunction(mediaTimingFunction)) {}

// Neither a spring nor a media curve is set, so valueForPercentComplete() falls through and
// returns its input.
WLXTimingFunction WLXTimingFunction::linear() { return WLXTimingFunction(Linear{}); }

float WLXTimingFunction::valueForPercentComplete(float x) const {
    // A finished fraction skips the curve, because a spring at its settling time is only close to
    // 1 and the caller waits for 1 to drop its applier. Inputs above 1 are returned as they are,
    // not clamped.
    if (std::isnan(x) || x >= 1.0f) return x;
    if (mediaTimingFn_) return std::min(1.0f, float(mediaTimingFn_->evaluate(x)));
    if (spring_) return std::min(1.0f, float(spring_->value(double(x) * duration_)));
    return x;
}

// Transaction.

WLXLauncherZoomTransaction::WLXLauncherZoomTransaction(std::shared_ptr<WLXLauncherZoomHost> launcher,
                                                       ui::ViewControllerPtr zoomedViewController,
                                                       WLXLauncherZoomOptionsPtr options)
    : launcher_(std::move(launcher)),
      zoomed_(std::move(zoomedViewController)),
      options_(options ? std::move(options) : std::make_shared<WLXLauncherZoomOptions>()),
      zoom_(kNothingApplied),
      percentCompleted_(kNothingApplied) {
    // The coordinator is optional: when the zoomed controller does not provide one, the launcher
    // still zooms and the icon steps are skipped.
    if (HDRSHLTransaction::auditHistoryEnabled()) setBuildAuditHistory(true);
    if (auto provider = std::dynamic_pointer_cast<WLXIconZoomCoordinatorProvider>(zoomed_))
        coordinator_ = provider->zoomCoordinatorForZooming(options_->operation == 0);
}

WLXLauncherZoomTransaction::~WLXLauncherZoomTransaction() {
    WLXLOG(kWLXLauncherArrangementLogCategory, 2, "Finished Launcher Zoom Transaction");
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(backlightOff_);
}

ui::ViewPtr WLXLauncherZoomTransaction::containerView() const {
    auto d = navigationTransactionAnimatorDelegate();
    return d ? d->containerView() : nullptr;
}

void WLXLauncherZoomTransaction::_begin() {
    // Added before the sequencer begins, because the non-animated one completes inside begin() and
    // satisfies this milestone there.
    addMilestone(kWLXSequencerMilestone);
    if (launcher_ && launcher_->view()) launcher_->view()->setUserInteractionEnabled(false);
    // Touches that began before the zoom end now, not in the middle of it.
    ui::Window::cancelTouchesInAllWindows();
    // shared_from_this() needs a shared owner, so the transaction must be held by a shared_ptr
    // before it begins. The observer gets only a weak reference and so does not prolong its life.
    std::weak_ptr<WLXLauncherZoomTransaction> weak =
        std::static_pointer_cast<WLXLauncherZoomTransaction>(shared_from_this());
    backlightOff_ = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().addObserver<WLXLauncherZoomTransaction>(
        weak, kestros::wlx::WLXPIBacklightDidTurnOff,
        [](WLXLauncherZoomTransaction& t, const kestros::notify::Notification&) { t.backlightDidTurnOff(); });
    // _didComplete() removes this assertion and the screen-on one below; slowMode_ records that
    // there is one to remove.
    WLXClockSlowModeManager::defaultSlowModeManager()->addSlowModeAssertion(kSlowModeName);
    slowMode_ = true;
    HDRSHLBacklight::sharedInstance()->takeScreenOnAssertionReason(kScreenOnAssertionReason, false, kScreenOnSeconds,
                                                                   nullptr);
    // The order matters: the zoom values depend on whether the sequencer is interactive, and the
    // launcher's start pose depends on the sequencer's start.
    prepareSequencer();
    setupZoomValues();
    setupLauncherForBundleIdentifier(coordinator_ ? coordinator_->bundleIdentifierForIcon() : std::string());
    // A local reference keeps the sequencer alive through begin(), whose callbacks can run as far
    // as the completion.
    auto keep = sequencer_;
    keep->begin();
    // A screen-off notice that came before begin() found nothing running to snap, so the state is
    // checked once more. If the zoom has already completed, the snap does nothing.
    if (!HDRSHLBacklight::sharedInstance()->screenOn()) backlightDidTurnOff();
    HDRSHLTransaction::_begin();
}

// With the screen off, a sequencer given in the options is passed over too, and the zoom goes
// straight to its end.
void WLXLauncherZoomTransaction::prepareSequencer() {
    if (HDRSHLBacklight::sharedInstance()->screenOn()) {
        sequencer_ = options_->zoomSequencer ? options_->zoomSequencer : WLXLauncherZoomSequencer::standardZoomSequencer();
    } else {
        sequencer_ = std::make_shared<WLXNonAnimatedZoomSequencer>();
        addAudit("Using non-animated sequencer because screen is off.");
    }
    sequencer_->setDelegate(std::static_pointer_cast<WLXLauncherZoomTransaction>(shared_from_this()));
    sequencer_->setInteractive(options_->shouldBeginAsInteractive);
    if (options_->shouldCenterClockThenZoom) sequencer_->setInitialSpringDelaySeconds(kClockCentringDelay);
}

// Explicit values win. Otherwise operation 1 runs from 1 to 0 and operation 0 from the launcher's
// present level to 1, for example 0.2 to 1. An interactive zoom without an end stays at its start,
// 0.2 to 0.2, and the crown decides the rest.
void WLXLauncherZoomTransaction::setupZoomValues() {
    float start;
    if (options_->startZoom)
        start = *options_->startZoom;
    else if (options_->operation == 1)
        start = 1;
    else
        start = launcher_ ? launcher_->zoom() : 0;
    float end;
    if (options_->endZoom)
        end = *options_->endZoom;
    else if (sequencer_->interactive())
        end = start;
    else
        end = options_->operation == 0 ? 1 : 0;
    // Reset so that the first update is applied even when it equals the start; a first level of 0
    // also differs from FLT_MIN.
    zoom_ = kNothingApplied;
    percentCompleted_ = kNothingApplied;
    sequencer_->setStart(start);
    sequencer_->setEnd(end);
    addAudit(fmt::format("Preparing to zoom from {} to {} {}", number(start), number(end),
                         sequencer_->interactive() ? "INTERACTIVE" : ""));
}

// Puts the launcher at the start level before the sequencer runs. Actions are disabled and the
// layout is forced inside the transaction, so the pose appears at once instead of animating into
// place. The bundle is empty when there is no coordinator.
void WLXLauncherZoomTransaction::setupLauncherForBundleIdentifier(const std::string& bundle) {
    if (!launcher_) return;
    const bool down = options_->operation == 1;
    ui::Transaction::begin();
    ui::Transaction::setDisableActions(true);
    launcher_->setTargetHexForBundleIdentifier(bundle, down, down, false);
    launcher_->setZoom(sequencer_->start(), false);
    launcher_->setUniverseLayoutOverride(options_->universeLayoutOverride);
    if (auto v = launcher_->view()) v->layoutIfNeeded();
    ui::Transaction::commit();
    if (options_->shouldCenterClockThenZoom) {
        // The standard ease-in: (0.42, 0) and (1, 1).
        timingFn_ = WLXTimingFunction(ui::Curve::EaseIn);
        centerClockApplier_ = launcher_->createApplierToCenterClockAnimated();
    }
    addAudit(fmt::format("Beginning a {}interactive zoom. App launcher zoom start is {}{}",
                         sequencer_->interactive() ? "" : "non-", number(launcher_->zoom()),
                         options_->shouldCenterClockThenZoom ? " (centeringClockFirst)" : ""));
}

// The context must be complete before beginIconZoomCoordination() hands it to the coordinator. The
// crown is claimed last, because only then has the launcher's view been put into the container,
// and a launcher outside a window cannot take it. _didComplete() undoes the lock and the crown
// handler.
void WLXLauncherZoomTransaction::zoomSequencerWillBegin(WLXLauncherZoomSequencer& sequencer, bool) {
    context_ = std::make_shared<WLXIconZoomCoordinationContext>();
    context_->maximumZoomLevel = 1;
    context_->minimumZoomLevel = 0;
    context_->initialZoomLevel = sequencer.start();
    context_->launcherOptions = options_;
    if (launcher_ && coordinator_) context_->iconView = launcher_->iconViewForBundleIdentifier(coordinator_->bundleIdentifierForIcon());
    context_->animationContainerView = containerView();
    if (launcher_) {
        launcher_->lockTargetHex();
        launcher_->setCrownInputHandler(sequencer_);
    }
    beginIconZoomCoordination();
    holdCrownForZoom();
}

void WLXLauncherZoomTransaction::holdCrownForZoom() {
    // The navigation shows the other end before the zoom runs, and that end takes the first
    // responder; the crown must still reach the launcher, which feeds it to the sequencer.
    auto launcher = std::dynamic_pointer_cast<ui::ViewController>(launcher_);
    if (!launcher || !launcher->isViewLoaded() || !launcher->view()->window()) return;
    if (!launcher->isFirstResponder() && !launcher->becomeFirstResponder())
        addAudit("Launcher could not take the crown for the zoom.");
}

// Does nothing unless the launcher holds the crown, so a responder that has taken over in the
// meantime keeps it.
void WLXLauncherZoomTransaction::releaseCrownToViewController(const ui::ViewControllerPtr& destination) {
    auto launcher = std::dynamic_pointer_cast<ui::ViewController>(launcher_);
    if (!launcher || !destination || destination == launcher || !launcher->isFirstResponder()) return;
    if (destination->isViewLoaded() && destination->view()->window())
        WLXBecomeFirstResponderIfNotAlreadyInResponderChain(*destination);
    // A controller that cannot take it leaves the crown to the window's root, not to the field.
    if (launcher->isFirstResponder()) launcher->resignFirstResponder();
}

// The launcher's view goes into the container before the zoomed view leaves its parent, and the
// coordinator prepares only after both moves. The scope object ends the updates on every way out
// of the function.
void WLXLauncherZoomTransaction::beginIconZoomCoordination() {
    // What the coordinator changes of the clock's assertions is weighed once, at the end.
    struct Updates {
        std::shared_ptr<WLXClockManagerState> manager = WLXClockManagerState::sharedInstance();
        Updates() { manager->beginUpdates(); }
        ~Updates() { manager->endUpdates(); }
    } updates;
    hasStartedIconZoomCoordination_ = true;
    auto container = containerView();
    if (launcher_ && container) {
        if (auto v = launcher_->view()) {
            // Only the size is taken from the container; the frame's origin is set to zero.
            auto b = container->bounds();
            v->setFrame(ui::Rect({0, 0}, b.size));
            container->addSubview(v);
        }
    }
    if (zoomed_ && zoomed_->isViewLoaded()) zoomed_->view()->removeFromSuperview();
    if (coordinator_) coordinator_->prepareToZoomWithContext(context_, *this);
}

// Called for each level the sequencer produces, with implicit animations off because the sequencer
// itself supplies the motion. The time is noted even when the level has not changed, and
// shouldWatchdog() relies on it.
void WLXLauncherZoomTransaction::zoomSequencerUpdateZoom(WLXLauncherZoomSequencer&, float z) {
    ui::Transaction::begin();
    ui::Transaction::setDisableActions(true);
    const double now = kestros::time::absoluteTime();
    lastZoomChangeTime_ = now;
    if (animationStartTime_ <= 0) animationStartTime_ = now;
    // The centring has no timer of its own: it advances with these calls, whether or not the level
    // moves. A call 0.1 s after the first gives t = 0.2, which the timing function then eases.
    if (centerClockApplier_) {
        // The centring lasts 0.5 s.
        const float t = float(std::min(1.0, 2.0 * (now - animationStartTime_)));
        const float p = timingFn_ ? timingFn_->valueForPercentComplete(t) : t;
        if (p != percentCompleted_) {
            percentCompleted_ = p;
            // A copy is called, so the function being run survives even if the member is cleared
            // during the call.
            auto applier = centerClockApplier_;
            applier(p);
            if (nearlyEqual(p, 1.0f)) centerClockApplier_ = nullptr;
        }
    }
    if (z != zoom_) {
        zoom_ = z;
        if (launcher_) launcher_->setZoom(z, false);
        didChangeIconZoomLevel(z);
    }
    ui::Transaction::commit();
}

// The launcher may go below 0 or overshoot 1, but the coordinator sees only its own range: with
// limits of 0 and 1, a level of -0.4 reaches it as 0.
float WLXLauncherZoomTransaction::iconZoomLevelForZoomLevel(float z) const {
    const float lo = context_ ? context_->minimumZoomLevel : 0, hi = context_ ? context_->maximumZoomLevel : 1;
    return std::clamp(z, lo, hi);
}

void WLXLauncherZoomTransaction::didChangeIconZoomLevel(float z) {
    if (coordinator_) coordinator_->zoomLevelDidChange(iconZoomLevelForZoomLevel(z), *this);
}

void WLXLauncherZoomTransaction::zoomSequencerDidComplete(WLXLauncherZoomSequencer&, bool) {
    // The coordinator is finished first, because satisfying the milestone can let the transaction
    // complete and rearrange the views.
    endIconZoomCoordination();
    satisfyMilestone(kWLXSequencerMilestone);
}

// The coordinator also learns whether the final level is its target. A zoom that rests at -1 is
// clamped to 0 and so counts as reaching a target of 0.
void WLXLauncherZoomTransaction::endIconZoomCoordination() {
    const float final = iconZoomLevelForZoomLevel(sequencer_->zoom());
    const float target = context_ ? context_->targetZoomLevel : 0;
    if (coordinator_) coordinator_->endZoomingAtZoomLevel(final, *this, nearlyEqual(final, target));
    addAudit(fmt::format("endIconZoomCoordination at icon zoom level: {}", number(final)));
}

void WLXLauncherZoomTransaction::zoomSequencerAddAuditHistory(WLXLauncherZoomSequencer&, const std::string& entry) {
    addAudit(entry);
}

void WLXLauncherZoomTransaction::backlightDidTurnOff() {
    addAudit("Completing immediately for screen off notification.");
    // The observer is registered before the sequencer exists, so a notice can arrive while this is
    // still null.
    if (sequencer_) sequencer_->completeWithSnap();
}

// An interactive zoom lasts as long as the crown keeps moving it, so the timeout is measured from
// the last update. With a timeout of 10 s, an update 4 s ago holds the watchdog off; after 12 s
// the base class decides.
bool WLXLauncherZoomTransaction::shouldWatchdog(std::string* reason) {
    if (sequencer_ && sequencer_->interactive()) {
        const double since = kestros::time::absoluteTime() - lastZoomChangeTime_;
        if (since <= watchdogTimeout()) {
            if (reason)
                *reason = fmt::format(
                    "WLXLauncherZoomTransaction is performing interactive sequencing and was last changed {} seconds "
                    "ago, and the current watchdog timeout is {}.",
                    number(since), number(watchdogTimeout()));
            return false;
        }
    }
    return HDRSHLTransaction::shouldWatchdog(reason);
}

// Settles on the end the sequencer reached, not the one first asked for, since the crown may have
// turned the zoom round. The animator delegate hears of the destination only after the views are
// in place.
void WLXLauncherZoomTransaction::_didComplete() {
    HDRSHLTransaction::_didComplete();
    if (launcher_ && launcher_->view()) launcher_->view()->setUserInteractionEnabled(true);
    ui::ViewControllerPtr destination;
    auto container = containerView();
    // Only a level of about 1 leads to the zoomed controller. Anything else, such as 0 or a
    // clamped -1, leaves the launcher as the destination.
    if (sequencer_ && nearlyEqual(iconZoomLevelForZoomLevel(sequencer_->zoom()), 1.0f)) {
        if (zoomed_ && container) {
            auto b = container->bounds();
            zoomed_->view()->setFrame(ui::Rect({0, 0}, b.size));
            container->addSubview(zoomed_->view());
        }
        // While both are still in the window.
        releaseCrownToViewController(zoomed_);
        if (launcher_ && launcher_->view()) launcher_->view()->removeFromSuperview();
        destination = zoomed_;
    } else {
        destination = std::dynamic_pointer_cast<ui::ViewController>(launcher_);
    }
    if (auto d = navigationTransactionAnimatorDelegate()) d->completeAnimationToViewController(destination);
    if (launcher_) {
        launcher_->unlockTargetHex();
        launcher_->setCrownInputHandler(nullptr);
        launcher_->setUniverseLayoutOverride(nullptr);
    }
    HDRSHLBacklight::sharedInstance()->releaseAssertionReason(kScreenOnAssertionReason);
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(backlightOff_);
    // Emptied so that the destructor, which also removes the observer, does not pass the old token
    // again.
    backlightOff_ = {};
    if (slowMode_) WLXClockSlowModeManager::defaultSlowModeManager()->removeSlowModeAssertion(kSlowModeName);
    slowMode_ = false;
}

// Uses the accessors that test for existence first, so that describing a transaction does not
// create the backlight or the clock controller. Empty values are left out, and the screen is
// mentioned only when it is off.
std::map<std::string, std::string> WLXLauncherZoomTransaction::_customizedDescriptionProperties() const {
    auto props = HDRSHLTransaction::_customizedDescriptionProperties();
    if (auto b = HDRSHLBacklight::sharedInstanceIfExists(); b && !b->screenOn()) props["Screen"] = "Off";
    if (auto loop = kestros::runloop::RunLoop::current()) {
        auto mode = loop->currentMode();
        if (!mode.empty()) props["Run Loop Mode"] = mode;
    }
    if (PKCClockViewController::exists()) {
        const auto& face = PKCClockViewController::sharedInstance()->currentFaceDescription();
        if (!face.empty()) props["Current Clock Face"] = face;
    }
    return props;
}

// Crossfade.

WLXLauncherCrossfadeTransaction::WLXLauncherCrossfadeTransaction(std::shared_ptr<WLXLauncherZoomHost> launcher,
                                                                 ui::ViewControllerPtr launcherViewController,
                                                                 ui::ViewControllerPtr zoomedViewController,
                                                                 WLXLauncherZoomOptionsPtr options)
    : WLXCrossfadeTransaction(options && options->operation == 1 ? zoomedViewController : launcherViewController,
                              options && options->operation == 1 ? launcherViewController : zoomedViewController),
      launcher_(std::move(launcher)),
      options_(options ? std::move(options) : std::make_shared<WLXLauncherZoomOptions>()) {}

// The launcher is put at its final level before the fade starts, so it does not zoom while fading.
// Without an end level in the options it goes to 0, whatever the operation.
void WLXLauncherCrossfadeTransaction::_begin() {
    if (launcher_) launcher_->setZoom(options_->endZoom.value_or(0.0f), false);
    WLXCrossfadeTransaction::_begin();
}

}  // namespace whirlex
