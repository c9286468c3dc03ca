/*
 * Drives what happens to an application or to the clock while the launcher zooms between an icon
 * and its full view. A coordinator is prepared with a context, then fed icon zoom levels, where 0
 * is the icon and 1 the full view, and at last told the level at which the zoom ended. The two
 * application coordinators join the zoom transaction as children and use milestones to stay open
 * until the animation, and for a zoom up also the launch, is over. For them a final level of about
 * 0 means the icon won, so a launch is undone or the shell is activated.
 */
#include "Whirlex/UI/Hexton/Controllers/WLXIconZoomCoordinators.h"

#include <algorithm>
#include <cmath>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/UI/Hexton/Models/WLXLauncherLogging.h"
#include "Whirlex/UI/Hexton/Views/PKCClockIconView.h"
#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconViewHostViewAnimator.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "Whirlex/UI/TileNavigation/WLXTransitions.h"
#include "Whirlex/UI/TileNavigation/WLXUIApplicationViewController.h"
#include "kestros/scene/EventFocus.h"

namespace whirlex {

namespace ui = kestros::ui;
namespace scene = kestros::scene;

namespace {

constexpr uint64_t kLog = kWLXLauncherArrangementLogCategory;

// Within the float epsilon of 0 is 0; more than the epsilon above 1 is 1.
float clampIconZoomLevel(float x) {
    // Levels below 0 become 0 as well, so a bounce past either end gives no frame outside the
    // range: -0.2 gives 0, 0.4 stays 0.4 and 1.05 gives 1.
    if (x <= FLT_EPSILON) return 0;
    if (x > 1 + FLT_EPSILON) return 1;
    return std::min(x, 1.0f);
}

// A null controller or one of another class fails the cast and yields an empty string.
std::string bundleOf(const ui::ViewControllerPtr& vc) {
    if (auto* app = dynamic_cast<WLXUIApplicationViewController*>(vc.get())) return app->bundleIdentifier();
    return {};
}

void sendIconToBack(const ui::ViewPtr& icon) {
    if (!icon) return;
    if (auto parent = icon->superview()) parent->sendSubviewToBack(icon);
}

// Shared by both directions, which differ in zoomingUp. Missing parts are passed on as null, and
// so is an icon of another class, since the cast then fails.
void prepareAnimator(WLXUIApplicationIconViewHostViewAnimator& animator, const WLXIconZoomCoordinationContextPtr& context,
                     const ui::ViewControllerPtr& app, bool zoomingUp) {
    auto icon = std::dynamic_pointer_cast<WLXUIApplicationIconView>(context ? context->iconView : nullptr);
    animator.prepareForAnimation(icon, app ? app->view() : nullptr, context ? context->animationContainerView : nullptr,
                                 zoomingUp);
}

// Context objects under the keys are transactions, as those who prepare them store them.
scene::TransactionPtr contextTransaction(const HDRSHLTransaction& t, const char* key) {
    return WLXContextTransactionForKey(t, key);
}

}  // namespace

WLXAppIconZoomTransactionFactory WLXAppIconZoomTransactionFactory::standard() {
    WLXAppIconZoomTransactionFactory f;
    f.makeLaunch = [](const std::string& bundle) -> scene::TransactionPtr {
        auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(bundle);
        // zoomLevelDidChange takes null as no launch and zooms without waiting for one.
        if (!app) return nullptr;
        return HDRSHLActivateAppTransaction::create(app);
    };
    f.makeShellActivation = []() -> scene::TransactionPtr { return std::make_shared<HDRSHLActivateShellTransaction>(); };
    return f;
}

// ---- zoom up --------------------------------------------------------------------------------

WLXAppIconZoomUpCoordinator::WLXAppIconZoomUpCoordinator(ui::ViewControllerPtr vc, WLXAppIconZoomTransactionFactory factory)
    : appViewController_(std::move(vc)), factory_(std::move(factory)) {}

WLXAppIconZoomUpCoordinator::~WLXAppIconZoomUpCoordinator() {
    WLXLOG(kLog, 2, "WLXAppIconZoomUpCoordinator[{}] dealloc", static_cast<const void*>(this));
}

std::string WLXAppIconZoomUpCoordinator::bundleIdentifier() const { return bundleOf(appViewController_); }

// Joining the zoom transaction as a child makes this coordinator part of it. Both objects must be
// owned by a shared_ptr, since shared_from_this is called on each.
void WLXAppIconZoomUpCoordinator::prepareToZoomWithContext(const WLXIconZoomCoordinationContextPtr& context,
                                                           WLXLauncherZoomTransaction& transaction) {
    context_ = context;
    zoomTransaction_ = std::static_pointer_cast<WLXLauncherZoomTransaction>(transaction.shared_from_this());
    transaction.addChildTransaction(shared_from_this());
    if (context_) sendIconToBack(context_->iconView);
}

// Opens the animation milestone that endZoomingAtZoomLevel satisfies. Adding it after that call
// would leave the transaction waiting for something that has already happened, hence the test of
// animationFinished_.
void WLXAppIconZoomUpCoordinator::_begin() {
    HDRSHLTransaction::_begin();
    WLXLOG(kLog, 2, "WLXAppIconZoomUpCoordinator[{}] _begin adding animation milestone", static_cast<const void*>(this));
    // A zoom that runs to its end inside its own begin (the screen is off) has ended already.
    if (!animationFinished_) addMilestone(kWLXAppIconZoomCoordinatorAnimationMilestone);
}

// The first level above 0 starts the launch, claims the focus and creates the animator, once per
// coordinator; later levels draw frames. With levels 0, 0.1 and 0.2 the first call does nothing,
// the second starts everything and the third passes 0.2 to the animator.
void WLXAppIconZoomUpCoordinator::zoomLevelDidChange(float level, WLXLauncherZoomTransaction& transaction) {
    const float x = clampIconZoomLevel(level);
    if (iconAnimator_) iconAnimator_->setupSingleFrameOfAnimation(x);
    if (launchStarted_ || x <= FLT_EPSILON) return;
    WLXLOG(kLog, 2, "WLXAppIconZoomUpCoordinator[{}] zoomLevelDidChange adding launch tx zoom={:f}",
           static_cast<const void*>(this), double(x));
    // Set before the calls below, so a level reported from inside one of them cannot start a
    // second launch.
    launchStarted_ = true;
    scene::EventFocusManager::sharedInstance().setSystemAppControlsFocusOnDisplay(true, scene::kMainDisplayID);
    claimedFocus_ = true;
    launch_ = contextTransaction(transaction, WLXTransactionActivateAppTransactionKey);
    // A launch prepared in advance is taken over and removed from the zoom's context, so it is not
    // picked up from there again.
    transaction.clearTransactionContextObjectForKey(WLXTransactionActivateAppTransactionKey);
    // An unknown application, or one the launch check refuses, gets no launch: nothing to wait for.
    if (!launch_ && factory_.makeLaunch) launch_ = factory_.makeLaunch(bundleIdentifier());
    // The observer and the milestone are in place before the launch becomes a child: a launch that
    // completes at once must find both, or the milestone would stay open.
    if (launch_) launch_->addObserver(std::static_pointer_cast<WLXAppIconZoomUpCoordinator>(shared_from_this()));
    iconAnimator_ = std::make_shared<WLXUIApplicationIconViewHostViewAnimator>();
    if (launch_) {
        addMilestone(kWLXAppIconZoomCoordinatorLaunchMilestone);
        addChildTransaction(launch_);
    }
    prepareAnimator(*iconAnimator_, context_, appViewController_, true);
}

// The raw level is used, so a zoom that ends slightly below 0 counts as cancelled too. A finished
// launch is then followed by a shell activation, and a running one is failed. An end at 0.5 takes
// neither way and leaves the launch as it is.
void WLXAppIconZoomUpCoordinator::endZoomingAtZoomLevel(float f, WLXLauncherZoomTransaction&, bool) {
    WLXLOG(kLog, 2, "WLXAppIconZoomUpCoordinator[{}] animation finished zoom[{:f}]", static_cast<const void*>(this),
           double(f));
    // Both values are stored before the launch is failed, because transactionDidComplete reads
    // them if the failure is reported from inside that call.
    finalZoomLevel_ = f;
    animationFinished_ = true;
    if (launch_ && f < FLT_EPSILON) {
        if (launchFinished_) {
            WLXLOG(kLog, 2, "WLXAppIconZoomUpCoordinator[{}] ZOOM CANCELED, ADDING A SUSPEND TX",
                   static_cast<const void*>(this));
            addShellActivation();
        } else {
            WLXLOG(kLog, 2, "WLXAppIconZoomUpCoordinator[{}] ZOOM CANCELED, FAILING THE LAUNCH",
                   static_cast<const void*>(this));
            launch_->failWithReason("zoomCanceled");
        }
    }
    // Satisfied last, so that a shell activation added above is already a child when the
    // transaction may complete.
    satisfyMilestone(kWLXAppIconZoomCoordinatorAnimationMilestone);
}

// Second half of the cancel handling, for a launch that completes after the zoom ended at 0. A
// launch that completes earlier sets launchFinished_ here, and endZoomingAtZoomLevel adds the
// shell activation if the zoom is cancelled later.
void WLXAppIconZoomUpCoordinator::transactionDidComplete(scene::Transaction& t) {
    if (&t != launch_.get()) return;
    WLXLOG(kLog, 2, "WLXAppIconZoomUpCoordinator[{}] transactionDidComplete _animationFinished={} _finalZoomLevel={:f}",
           static_cast<const void*>(this), int(animationFinished_), double(finalZoomLevel_));
    launchFinished_ = true;
    // A launch the zoom itself failed has nothing to put back in the background.
    if (animationFinished_ && finalZoomLevel_ < FLT_EPSILON && !t.isFailed()) {
        WLXLOG(kLog, 2, "WLXAppIconZoomUpCoordinator[{}] transactionDidComplete adding suspend tx",
               static_cast<const void*>(this));
        addShellActivation();
    }
    // Satisfied for a failed launch too, as the zoom would otherwise stay open.
    satisfyMilestone(kWLXAppIconZoomCoordinatorLaunchMilestone);
}

void WLXAppIconZoomUpCoordinator::addShellActivation() {
    if (auto t = factory_.makeShellActivation ? factory_.makeShellActivation() : nullptr) addChildTransaction(t);
}

// The demo service hears of a launch when the zoom ended at 1 or above and the navigation request
// names a bundle: 1.02 is reported, 0.98 is not. Cleanup comes last and also runs for a cancelled
// zoom.
void WLXAppIconZoomUpCoordinator::_didComplete() {
    HDRSHLTransaction::_didComplete();
    WLXLOG(kLog, 2, "WLXAppIconZoomUpCoordinator[{}] _didComplete _finalZoomLevel=[{:f}]", static_cast<const void*>(this),
           double(finalZoomLevel_));
    clearTransactionContextObjectForKey(WLXTransactionActivateAppTransactionKey);
    if (finalZoomLevel_ >= 1 - FLT_EPSILON) {
        if (auto r = transactionContextValueForKey<WLXNavigationRequestPtr>(WLXTransactionNavigationRequestKey); r && *r) {
            if (auto bundle = (*r)->bundleIdentifier(); bundle && !bundle->empty())
                WLXStoreDemoConnection::sharedConnection()->whirlexLaunchingAppWithBundleID(*bundle);
        }
    }
    cleanupAfterTxCompleted();
}

// Gives back the focus if this zoom took it, ends the animation and drops the context, so its
// views are no longer held from here. launch_ stays, and launchTransaction still answers
// afterwards.
void WLXAppIconZoomUpCoordinator::cleanupAfterTxCompleted() {
    WLXLOG(kLog, 2, "WLXAppIconZoomUpCoordinator[{}] cleanupAfterTxCompleted", static_cast<const void*>(this));
    if (claimedFocus_) {
        scene::EventFocusManager::sharedInstance().setSystemAppControlsFocusOnDisplay(false, scene::kMainDisplayID);
        claimedFocus_ = false;
    }
    if (iconAnimator_) iconAnimator_->cleanupAfterAnimation();
    context_.reset();
    iconAnimator_.reset();
}

// ---- zoom down ------------------------------------------------------------------------------

WLXAppIconZoomDownCoordinator::WLXAppIconZoomDownCoordinator(ui::ViewControllerPtr vc,
                                                             WLXAppIconZoomTransactionFactory factory)
    : appViewController_(std::move(vc)), factory_(std::move(factory)) {}

WLXAppIconZoomDownCoordinator::~WLXAppIconZoomDownCoordinator() {
    WLXLOG(kLog, 2, "WLXAppIconZoomDownCoordinator[{}] dealloc", static_cast<const void*>(this));
}

std::string WLXAppIconZoomDownCoordinator::bundleIdentifier() const { return bundleOf(appViewController_); }

void WLXAppIconZoomDownCoordinator::prepareToZoomWithContext(const WLXIconZoomCoordinationContextPtr& context,
                                                             WLXLauncherZoomTransaction& transaction) {
    context_ = context;
    transaction.addChildTransaction(shared_from_this());
    if (context_) sendIconToBack(context_->iconView);
}

// The animator is made here and not at the first level change, so levels reported before this
// point are dropped by zoomLevelDidChange.
void WLXAppIconZoomDownCoordinator::_begin() {
    HDRSHLTransaction::_begin();
    WLXLOG(kLog, 2, "WLXAppIconZoomDownCoordinator[{}] _begin adding animation milestone", static_cast<const void*>(this));
    if (ended_) return;  // the zoom ran to its end inside its own begin
    addMilestone(kWLXAppIconZoomDownCoordinatorAnimationMilestone);
    iconAnimator_ = std::make_shared<WLXUIApplicationIconViewHostViewAnimator>();
    prepareAnimator(*iconAnimator_, context_, appViewController_, false);
}

void WLXAppIconZoomDownCoordinator::zoomLevelDidChange(float level, WLXLauncherZoomTransaction&) {
    if (iconAnimator_) iconAnimator_->setupSingleFrameOfAnimation(clampIconZoomLevel(level));
}

// Ending at 0 means the application has shrunk into its icon and has to leave the foreground. A
// prepared shell activation is preferred, then a prepared suspend, then a new activation from the
// factory. An end at 1, where the zoom down did not go through, adds nothing.
void WLXAppIconZoomDownCoordinator::endZoomingAtZoomLevel(float f, WLXLauncherZoomTransaction& transaction,
                                                          bool didChangeZoomLevels) {
    WLXLOG(kLog, 2, "WLXAppIconZoomDownCoordinator[{}] endZoomingAtZoomLevel=[{:f}], didChangeZoomLevels={}",
           static_cast<const void*>(this), double(f), int(didChangeZoomLevels));
    finalZoomLevel_ = f;
    ended_ = true;
    if (f < FLT_EPSILON) {
        auto t = contextTransaction(transaction, WLXTransactionActivateShellTransactionKey);
        if (!t) t = contextTransaction(transaction, WLXTransactionSuspendAppTransactionKey);
        if (!t && factory_.makeShellActivation) t = factory_.makeShellActivation();
        // It joins the zoom transaction and not this coordinator, and does so before the milestone
        // is satisfied, while the zoom is still held open.
        if (t) transaction.addChildTransaction(t);
    }
    satisfyMilestone(kWLXAppIconZoomDownCoordinatorAnimationMilestone);
}

void WLXAppIconZoomDownCoordinator::_didComplete() {
    HDRSHLTransaction::_didComplete();
    WLXLOG(kLog, 2, "WLXAppIconZoomDownCoordinator[{}] _didComplete _finalZoomLevel=[{:f}]",
           static_cast<const void*>(this), double(finalZoomLevel_));
    if (iconAnimator_) iconAnimator_->cleanupAfterAnimation();
}

// ---- clock ----------------------------------------------------------------------------------

WLXClockIconZoomCoordinator::WLXClockIconZoomCoordinator(std::shared_ptr<PKCClockViewController> clockViewController,
                                                         ui::ViewControllerPtr tileNavigationController)
    : clockViewController_(std::move(clockViewController)), tileNavigationController_(std::move(tileNavigationController)) {}

// A clock controller given to the constructor wins over the shared one.
std::shared_ptr<PKCClockViewController> WLXClockIconZoomCoordinator::clock() const {
    return clockViewController_ ? clockViewController_ : PKCClockViewController::sharedInstance();
}

// The face lends its controller and the icon is prepared before the initial level is applied,
// because applyZoomLevel draws through the borrowed animator and reads the icon's diameter.
void WLXClockIconZoomCoordinator::prepareToZoomWithContext(const WLXIconZoomCoordinationContextPtr& context,
                                                           WLXLauncherZoomTransaction&) {
    context_ = context;
    const auto& options = context_ ? context_->launcherOptions : nullptr;
    allowsEarlyTileInteraction_ = options && options->operation == 0 && !options->shouldBeginAsInteractive;
    auto icon = iconView();
    sendIconToBack(icon);
    auto face = clock();
    auto clockIcon = std::dynamic_pointer_cast<PKCClockIconView>(icon);
    // A controller still on loan is reused, not borrowed a second time.
    auto borrowed = face->iconZoomViewControllerIfBorrowed();
    if (!borrowed) {
        WLXLOG(kLog, 2, "Didn't have existing borrowed zoom controller.  Borrowing now.");
        borrowed = face->borrowIconZoomViewController();
    }
    if (clockIcon)
        if (auto zc = std::dynamic_pointer_cast<PKCClockIconViewController>(clockIcon->zoomController().lock()))
            zc->addClockZoomViewController(borrowed);
    if (auto i = std::dynamic_pointer_cast<WLXUIIconView>(icon)) i->prepareToZoom();
    const float initial = context_ ? context_->initialZoomLevel : 0;
    // The start value lies on the far side of the limit that the first level may exceed, so that
    // level is handled as a crossing. For 1.2 the previous level is FLT_MIN, a tiny positive
    // number below 1, and 1 is drawn; for -0.3 it is FLT_MAX, and 0 is drawn.
    previousZoomLevel_ = initial > 1 ? FLT_MIN : FLT_MAX;
    applyZoomLevel(initial);
    if (context_ && context_->animationContainerView && tileNavigationController_)
        context_->animationContainerView->addSubview(tileNavigationController_->view());
}

// Passes levels from 0 to 1 to the animator and draws an overshoot once, at the limit. From 0.9, a
// level of 1.1 is drawn and stored as 1; a following 1.2 is no crossing any more, so it is not
// drawn and just updates previousZoomLevel_.
void WLXClockIconZoomCoordinator::applyZoomLevel(float x) {
    if (x == previousZoomLevel_) return;
    float b = x;
    if (x < 0 && previousZoomLevel_ > 0) b = 0;
    else if (x > 1 && previousZoomLevel_ < 1) b = 1;
    if (b >= 0 && b <= 1) {
        auto icon = std::dynamic_pointer_cast<WLXUIIconView>(iconView());
        // At 0 the standard centre size is used and not the icon's current diameter; at other
        // levels a missing icon counts as diameter 0.
        const float diameter = b == 0 ? WLXUIIconView::centerIconDiameter() : (icon ? icon->diameter() : 0);
        if (auto* animator = dynamic_cast<PKCIconZoomAnimator*>(clock()->iconZoomViewControllerIfBorrowed().get()))
            animator->setZoomFraction(b, diameter);
    }
    previousZoomLevel_ = b;
    if (allowsEarlyTileInteraction_ && b >= kWLXClockEarlyTileInteractionLevel && context_ &&
        context_->animationContainerView)
        context_->animationContainerView->setUserInteractionEnabled(true);
}

void WLXClockIconZoomCoordinator::zoomLevelDidChange(float level, WLXLauncherZoomTransaction&) { applyZoomLevel(level); }

// The last level and the cleanup both need the borrowed animator, so the controller goes back to
// the face after them.
void WLXClockIconZoomCoordinator::endZoomingAtZoomLevel(float f, WLXLauncherZoomTransaction&, bool) {
    applyZoomLevel(f);
    if (f >= 0)
        if (auto icon = std::dynamic_pointer_cast<WLXUIIconView>(iconView())) icon->cleanupAfterZoom();
    auto face = clock();
    if (auto* animator = dynamic_cast<PKCIconZoomAnimator*>(face->iconZoomViewControllerIfBorrowed().get()))
        animator->cleanupAfterZoom();
    face->restoreIconZoomController();
    // Reported for an end at 1 within the float epsilon; 0.9 or 1.1 is not.
    if (std::fabs(f - 1) <= FLT_EPSILON) WLXStoreDemoConnection::sharedConnection()->whirlexShowingClock();
}

}  // namespace whirlex
