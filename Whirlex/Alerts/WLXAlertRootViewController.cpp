/*
 * Shows the shell's alerts as a navigation stack in a window of their own and runs each change of
 * that stack as a transaction. WLXSetAlertsTransaction hands a list of alerts to
 * WLXAlertRootViewController, which sets it on its navigation controller and supplies a two-phase
 * animator for animated changes. Show callbacks travel back through the root to the transaction,
 * whose milestones are met as the change is set and completed. A placeholder sits at the bottom of
 * the stack, so an empty list of alerts still leaves something to show. The window decides which
 * touches stay with the alerts and which window becomes key when they go.
 */
#include "Whirlex/Alerts/WLXAlertRootViewController.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/UI/TileNavigation/WLXAlertBackgrounds.h"
#include "Whirlex/Launch/WLXUtilities.h"
#include "Whirlex/UI/Hexton/Views/WLXFrozenTrackingView.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationLog.h"
#include "Whirlex/UITriggers/WLXUIUsageMeteringManager.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Transaction.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

namespace ui = kestros::ui;
namespace cat = kestros::wlx::WLXLogCategory;
using ui::WUISAlertViewControllerPtr;

namespace {

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

// Gives "<ClassName: address>" for logs and audit entries, or "(null)", so callers need no check
// of their own.
std::string describe(const ui::ViewControllerPtr& vc) {
    if (!vc) return "(null)";
    char buf[64];
    std::snprintf(buf, sizeof buf, ": %p>", static_cast<const void*>(vc.get()));
    return "<" + vc->className() + buf;
}

std::string describe(const std::vector<ui::ViewControllerPtr>& list) {
    std::string s = "(";
    for (size_t i = 0; i < list.size(); ++i) s += (i ? ", " : "") + describe(list[i]);
    return s + ")";
}

// A template because it describes both alert animators and navigation transition animators; only
// the address is printed.
template <class T>
std::string describeAnimator(const std::shared_ptr<T>& a) {
    if (!a) return "(null)";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(a.get()));
    return buf;
}

}  // namespace

// --- null animator and placeholder

void WLXAlertNullAnimator::animateAlertTransition(const ui::WUISAlertAnimatedTransitionContextPtr& context) {
    if (!context) return;
    auto container = context->containerView();
    auto alert = context->alertViewController();
    ui::Rect frame = context->finalFrame();
    if (alert) {
        auto view = alert->view();
        // A default-constructed final frame means the alert has no place after the transition, so
        // its view is taken out instead of being laid out.
        if (frame == ui::Rect()) {
            view->removeFromSuperview();
        } else {
            view->setFrame(frame);
            if (container && view->superview() != container) container->addSubview(view);
        }
        // Used when an alert is revealed: its view must lie beneath the leaving alert, which is
        // still to be animated away.
        if (sendsContentToBack_ && container && view->superview() == container) container->sendSubviewToBack(view);
    }
    // Completes before returning. In the transition animator this starts the second phase, or ends
    // the whole transition, within the same call.
    context->completeTransition(true);
}

// Where an alert offers no animator the transition animator may fall back to a fade. Handing out a
// null animator here keeps the placeholder from being faded in or out.
ui::WUISAlertAnimatorPtr WLXPlaceholderAlertViewController::animationControllerForPresentation() {
    return std::make_shared<WLXAlertNullAnimator>();
}

ui::WUISAlertAnimatorPtr WLXPlaceholderAlertViewController::animationControllerForDismissal() {
    return std::make_shared<WLXAlertNullAnimator>();
}

// --- transition animator

WLXAlertTransitionAnimator::WLXAlertTransitionAnimator(WUISAlertViewControllerPtr appearing,
                                                       WUISAlertViewControllerPtr disappearing, uint32_t style,
                                                       WLXAlertTransitionContext context)
    : context_(std::move(context)), style_(style), appearing_(appearing) {
    // A transition is split into a starting and an ending phase that run one after the other, each
    // with its own context, alert and animator. The style decides which alert takes which phase.
    startingContext_ = std::make_shared<ui::WUISAlertAnimatedTransitionContext>();
    endingContext_ = std::make_shared<ui::WUISAlertAnimatedTransitionContext>();
    auto presentation = [](const WUISAlertViewControllerPtr& vc) {
        return vc ? vc->animationControllerForPresentation() : nullptr;
    };
    auto dismissal = [](const WUISAlertViewControllerPtr& vc) { return vc ? vc->animationControllerForDismissal() : nullptr; };
    // Used where an alert without an animator of its own should still fade; elsewhere a missing
    // ending animator becomes the null one below.
    auto orFade = [](ui::WUISAlertAnimatorPtr a) -> ui::WUISAlertAnimatorPtr {
        return a ? a : std::make_shared<ui::WUISAlertFadeAnimator>();
    };
    switch (style) {
        // The new alert animates in first, over the old one. The old alert then takes the ending
        // phase with action Stay and no animator of its own, so the null animator only settles its
        // view.
        case kWLXAlertTransitionStylePresentOver:
            startingVC_ = appearing;
            startingAnimator_ = presentation(appearing);
            startingContext_->setAction(ui::WUISAlertTransitionActionPresent);
            startingContext_->setReason(context_.appearingReason);
            endingVC_ = disappearing;
            endingContext_->setAction(ui::WUISAlertTransitionActionStay);
            break;
        case kWLXAlertTransitionStyleReveal:
            // The leaving alert's animation must uncover something, so the returning alert is put
            // in place first, without animation. An alert never displayed before takes the other
            // branch: the leaving one is dismissed, and only then is the newcomer presented with
            // its own animator.
            if (appearing && appearing->hasBeenDisplayed()) {
                // Already shown once: it is only put back behind the leaving alert.
                startingVC_ = appearing;
                auto back = std::make_shared<WLXAlertNullAnimator>();
                back->setSendsContentToBack(true);
                startingAnimator_ = back;
                startingContext_->setAction(ui::WUISAlertTransitionActionStay);
                endingVC_ = disappearing;
                endingAnimator_ = orFade(dismissal(disappearing));
                endingContext_->setAction(ui::WUISAlertTransitionActionDismiss);
                endingContext_->setReason(context_.disappearingReason);
            } else {
                startingVC_ = disappearing;
                startingAnimator_ = dismissal(disappearing);
                startingContext_->setAction(ui::WUISAlertTransitionActionDismiss);
                startingContext_->setReason(context_.disappearingReason);
                endingVC_ = appearing;
                endingAnimator_ = presentation(appearing);
                endingContext_->setAction(ui::WUISAlertTransitionActionPresent);
                endingContext_->setReason(context_.appearingReason);
            }
            break;
        // Replacement: the old alert leaves completely before the new one is presented, and the
        // new one fades in if it brings no animator.
        default:
            startingVC_ = disappearing;
            startingAnimator_ = dismissal(disappearing);
            startingContext_->setAction(ui::WUISAlertTransitionActionDismiss);
            startingContext_->setReason(context_.disappearingReason);
            endingVC_ = appearing;
            endingAnimator_ = orFade(presentation(appearing));
            endingContext_->setAction(ui::WUISAlertTransitionActionPresent);
            endingContext_->setReason(context_.appearingReason);
            break;
    }
    // After these two lines both animators are set, which transitionDuration and animateTransition
    // rely on. The fallbacks differ: a missing ending animator makes its phase immediate, while a
    // missing starting animator gives a fade.
    if (!endingAnimator_) endingAnimator_ = std::make_shared<WLXAlertNullAnimator>();
    if (!startingAnimator_) startingAnimator_ = std::make_shared<ui::WUISAlertFadeAnimator>();
    startingContext_->setAlertViewController(startingVC_);
    endingContext_->setAlertViewController(endingVC_);
}

double WLXAlertTransitionAnimator::transitionDuration(const WLXTransitionContextPtr&) {
    return startingAnimator_->alertTransitionDuration(startingContext_) + endingAnimator_->alertTransitionDuration(endingContext_);
}

// Both phases share one container, but each gets the final frame of its own alert. This must
// precede the animations, since the null animator reads the final frame to decide between placing
// and removing a view.
void WLXAlertTransitionAnimator::configureAlertContextsWithContext(const WLXTransitionContextPtr& context) {
    for (auto& c : {startingContext_, endingContext_}) {
        c->setContainerView(context->containerView);
        c->setFinalFrame(context->finalFrameForViewController(c->alertViewController()));
    }
}

void WLXAlertTransitionAnimator::tellDelegateWillShowAppearingAlert() {
    if (auto d = delegate_.lock()) d->alertTransitionAnimatorWillBeginDisplayingAppearingAlert(*this, appearing_);
}

void WLXAlertTransitionAnimator::animateTransition(const WLXTransitionContextPtr& context) {
    KESTROS_LOG(kestros::log::kInfo, "Animating transition starting with {} - {}\nending with {} - {}",
                describeAnimator(startingAnimator_), describe(startingVC_), describeAnimator(endingAnimator_),
                describe(endingVC_));
    if (!context) return;
    // Contexts and both completion handlers are in place before the first animation starts,
    // because that animation may complete before its call returns.
    configureAlertContextsWithContext(context);
    std::weak_ptr<WLXViewControllerTransitionContext> weakContext = context;
    // Only the end of the second phase completes the navigation transition. The handler holds the
    // navigation context weakly, so it does not extend that context's life.
    endingContext_->setDidCompleteHandler([weakContext](bool) {
        if (auto c = weakContext.lock()) c->completeTransition(true);
    });
    // The handler is stored in a context this animator owns, so a strong reference would form a
    // cycle. The animator must therefore be kept alive by whoever runs the transition until the
    // first phase ends, or the second will not start.
    std::weak_ptr<WLXAlertTransitionAnimator> weakSelf = weak_from_this();
    startingContext_->setDidCompleteHandler([weakSelf](bool) {
        auto self = weakSelf.lock();
        if (!self) return;
        // The delegate hears of the appearing alert just before the phase that shows it: here if
        // that is the second, or just before the first phase starts otherwise.
        if (self->appearing_ == self->endingVC_) self->tellDelegateWillShowAppearingAlert();
        self->endingAnimator_->animateAlertTransition(self->endingContext_);
    });
    if (appearing_ == startingVC_) tellDelegateWillShowAppearingAlert();
    startingAnimator_->animateAlertTransition(startingContext_);
}

// --- root view controller

namespace {
// Guards gFrozenFailure, which is shared by all root view controllers.
std::mutex gFrozenMutex;
std::function<void(const std::string&)> gFrozenFailure;
}  // namespace

void WLXAlertRootViewController::setFrozenLayerFailureHandlerForTests(std::function<void(const std::string&)> handler) {
    std::lock_guard l(gFrozenMutex);
    gFrozenFailure = std::move(handler);
}

// Creation takes two steps because didCreate needs shared(), which requires the object to be owned
// already.
std::shared_ptr<WLXAlertRootViewController> WLXAlertRootViewController::create() {
    auto root = ui::makeViewController<WLXAlertRootViewController>();
    root->didCreate();
    return root;
}

void WLXAlertRootViewController::didCreate() {
    std::weak_ptr<WLXAlertRootViewController> weak = std::static_pointer_cast<WLXAlertRootViewController>(shared());
    frozenObserver_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<WLXAlertRootViewController>(
        weak, kWLXLayerFrozenNotification, nullptr,
        [](WLXAlertRootViewController& self, const kestros::notify::Notification& n) { self.layerWasFrozen(n); });
}

WLXAlertRootViewController::~WLXAlertRootViewController() {
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(frozenObserver_);
    // nav_ exists only once the view has loaded.
    if (nav_) nav_->setDelegate({});
}

// The navigation controller gets its delegate before its first stack, so the placeholder's show
// callbacks reach this object too. On a load triggered by setAlertViewControllers, alerts_ is
// still empty and the stack is just the placeholder.
void WLXAlertRootViewController::loadView() {
    auto view = WLXFrozenTrackingView::create(ui::Screen::main().bounds());
    setView(view);
    nav_ = WLXNavigationStackController::create();
    nav_->setDelegate(std::static_pointer_cast<WLXAlertRootViewController>(shared()));
    addChildViewController(nav_);
    nav_->view()->setFrame(view->bounds());
    nav_->view()->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    view->addSubview(nav_->view());
    nav_->didMoveToParentViewController(shared());
    nav_->setViewControllers(navigationStack(), false);
}

// Builds the stack bottom first: no alerts give [placeholder], while alerts A and B give
// [placeholder, A, B] with B on top.
std::vector<ui::ViewControllerPtr> WLXAlertRootViewController::navigationStack() const {
    std::vector<ui::ViewControllerPtr> stack{placeholder_};
    stack.insert(stack.end(), alerts_.begin(), alerts_.end());
    return stack;
}

// Answers what the navigation controller has on top, not the last entry of alerts_. The two can
// differ while a change waits for a running transition.
WUISAlertViewControllerPtr WLXAlertRootViewController::displayingAlert() const {
    if (!nav_) return nullptr;
    auto top = nav_->topViewController();
    if (!top || top == placeholder_) return nullptr;
    return std::dynamic_pointer_cast<ui::WUISAlertViewController>(top);
}

void WLXAlertRootViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    KESTROS_LOG(kestros::log::kDebug, "{} {}", describe(shared()), "viewWillAppear:");
}

void WLXAlertRootViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    KESTROS_LOG(kestros::log::kDebug, "{} {}", describe(shared()), "viewDidAppear:");
    WLXBecomeFirstResponderIfNotAlreadyInResponderChain(*this);
}

// Compares the new stack with the top that nav_ still holds, so it must run before the stack is
// handed over. Going from A on top to B pops A's location and pushes B's; the placeholder is never
// pushed.
void WLXAlertRootViewController::updateNavigationLogWithViewControllers(const std::vector<ui::ViewControllerPtr>& stack) {
    auto oldTop = nav_->topViewController();
    auto newTop = stack.empty() ? nullptr : stack.back();
    if (oldTop && oldTop != newTop) WLXNavigationLogManager::popNavigationLogLocation(*this, oldTop->className());
    if (newTop && newTop != placeholder_) {
        // The window's log is registered with the first alert shown once the log manager exists.
        if (auto w = view()->window(); w && WLXNavigationLogManager::exists() && !WLXNavigationLogManager::currentNavigationLog(*this))
            WLXNavigationLogManager::sharedInstance()->addNavigationLog(WLXNavigationLog::navigationLogForWindow(w));
        WLXNavigationLogManager::pushNavigationLogLocation(*this, newTop->className());
    }
}

// Takes one of three paths: an identical list finishes at once, a running navigation transition
// postpones the change, and otherwise the change is set immediately. The completion is run by
// didCompleteTransition on whichever path applies.
void WLXAlertRootViewController::setAlertViewControllers(std::vector<WUISAlertViewControllerPtr> alerts, bool animated,
                                                         const WLXAlertTransitionContext& context,
                                                         std::function<void()> completion) {
    (void)view();  // the navigation stack controller lives in the view
    // Stored before the comparison because the path for an identical list runs it straight away.
    pendingCompletion_ = std::move(completion);
    if (alerts == alerts_) {
        // The delegate is still told that the controllers were set; the transaction would
        // otherwise keep waiting for that milestone.
        if (auto d = navigationDelegate()) d->alertRootViewControllerDidSetViewControllers(*this);
        finishWithoutAnimation();
        return;
    }
    // Cleared first so that an unanimated change cannot pick up the reasons or custom animator of
    // an earlier animated one.
    pendingTransitionContext_.reset();
    if (animated) pendingTransitionContext_ = context;
    std::vector<ui::ViewControllerPtr> stack{placeholder_};
    stack.insert(stack.end(), alerts.begin(), alerts.end());
    updateNavigationLogWithViewControllers(stack);
    alerts_ = std::move(alerts);
    // Must be worked out while nav_ still holds the old stack. Going from [placeholder, A, B] to
    // [placeholder, B] keeps B on top, so nothing is shown anew and performSet has to finish the
    // change itself.
    bool topUnchanged = stack.back() == nav_->topViewController();
    // Animated changes report this through the transition animator; an unanimated one has no
    // animator, so the delegate is told here.
    if (!topUnchanged && !animated) tellDelegateWillBeginDisplayingAlert(stack.back());
    auto top = nav_->topViewController();
    // A visible controller other than the top means something is presented over it, and that has
    // to be dismissed before the top is replaced.
    if (!topUnchanged && top && nav_->visibleViewController() != top) {
        KESTROS_LOG(kestros::log::kNotice,
                    "dismissing visible presented view controller ({}) prior to navigation controller transition from {}",
                    describe(nav_->visibleViewController()), describe(top));
        top->dismissViewController(animated);
    }
    // The stack is not changed in the middle of a transition. The new one is captured and set once
    // the running transition reports completion, while alerts_ already holds the new list. The
    // weak reference lets the controller go away in the meantime.
    auto running = nav_->currentTransaction();
    if (running && !running->isComplete()) {
        KESTROS_LOG(kestros::log::kNotice, "WLXAlertRootViewController navigationController has a transition coordinator: {}",
                    running->description());
        if (auto d = navigationDelegate()) d->alertRootViewControllerWillDeferSetViewControllers(*this);
        std::weak_ptr<WLXAlertRootViewController> weak = std::static_pointer_cast<WLXAlertRootViewController>(shared());
        running->listenForSatisfiedMilestone("TransitionComplete", [weak, stack, animated, topUnchanged] {
            auto self = weak.lock();
            if (!self) return;
            KESTROS_LOG(kestros::log::kNotice, "Transition completed - calling setViewControllers now");
            self->performSet(stack, animated, topUnchanged);
        });
        return;
    }
    performSet(std::move(stack), animated, topUnchanged);
}

void WLXAlertRootViewController::performSet(std::vector<ui::ViewControllerPtr> stack, bool animated, bool topUnchanged) {
    nav_->setViewControllers(std::move(stack), animated);
    if (auto d = navigationDelegate()) d->alertRootViewControllerDidSetViewControllers(*this);
    // No show callback comes for an unchanged top.
    if (topUnchanged) finishWithoutAnimation();
}

// Both the animated and the unanimated path end here. The placeholder is filtered out because it
// is not an alert to the alert manager.
void WLXAlertRootViewController::tellDelegateWillBeginDisplayingAlert(const ui::ViewControllerPtr& vc) {
    if (!vc || vc == placeholder_ || !delegate_) return;
    if (auto alert = std::dynamic_pointer_cast<ui::WUISAlertViewController>(vc))
        delegate_->alertRootViewControllerWillBeginDisplayingAlert(*this, alert);
}

// For changes that bring no show callback: the completion is run directly, since nothing else
// would trigger it.
void WLXAlertRootViewController::finishWithoutAnimation() {
    if (auto d = navigationDelegate()) d->alertRootViewControllerWillFinishWithoutUpdatingDisplay(*this);
    didCompleteTransition();
}

void WLXAlertRootViewController::didCompleteTransition() {
    KESTROS_LOG(kestros::log::kInfo, "Alert root view controller did complete transaction - has pending completion: {}",
                yesNo(static_cast<bool>(pendingCompletion_)));
    // The member is emptied before the call, so the completion runs once and may itself start a
    // new change without its new completion being wiped.
    if (auto c = std::exchange(pendingCompletion_, nullptr)) c();
}

void WLXAlertRootViewController::navigationControllerWillShowViewController(WLXNavigationStackController&,
                                                                            const ui::ViewControllerPtr& vc, bool animated) {
    // The navigation delegate hears of the placeholder too, whereas delegate_ is told only about
    // real alerts.
    if (auto d = navigationDelegate()) d->alertRootViewControllerWillShowViewController(*this, vc, animated);
    if (vc == placeholder_ || !delegate_) return;
    if (auto alert = std::dynamic_pointer_cast<ui::WUISAlertViewController>(vc))
        delegate_->alertRootViewControllerWillPresentAlert(*this, alert);
}

void WLXAlertRootViewController::navigationControllerDidShowViewController(WLXNavigationStackController&,
                                                                           const ui::ViewControllerPtr& vc, bool animated) {
    KESTROS_LOG(kestros::log::kInfo, "navigationController didShowViewController {} animated {}", describe(vc), yesNo(animated));
    if (auto d = navigationDelegate()) d->alertRootViewControllerDidShowViewController(*this, vc, animated);
    // The completion runs before the bookkeeping below, so while it runs the alert just shown is
    // not yet marked as displayed by this call.
    didCompleteTransition();
    if (vc == placeholder_) {
        // The last alert went (the placeholder shown when the view loads is no dismissal).
        if (std::exchange(alertShown_, false)) WLXUIUsageMeteringManager::sharedInstance()->logAlertDismissed();
        return;
    }
    alertShown_ = true;
    WLXBecomeFirstResponderIfNotAlreadyInResponderChain(*this);
    auto alert = std::dynamic_pointer_cast<ui::WUISAlertViewController>(vc);
    if (!alert) return;
    // The Reveal style reads this flag later to decide whether the alert is merely put back or
    // presented as new.
    alert->setHasBeenDisplayed(true);
    if (delegate_) delegate_->alertRootViewControllerDidPresentAlert(*this, alert);
    // The meter names an alert by its view controller's class.
    WLXUIUsageMeteringManager::sharedInstance()->logTopAlert(alert->className());
}

// Chooses the animator for a change of the top controller. A custom animator from the pending
// context takes precedence; otherwise a two-phase animator is built with a style drawn from the
// operation and the stack. Operation 0 gets no animator.
WLXAnimatedTransitioningPtr WLXAlertRootViewController::navigationControllerAnimationControllerForOperation(
    WLXNavigationStackController& nav, int operation, const ui::ViewControllerPtr& from, const ui::ViewControllerPtr& to) {
    if (operation == 0) return nullptr;
    auto fromAlert = std::dynamic_pointer_cast<ui::WUISAlertViewController>(from);
    auto toAlert = std::dynamic_pointer_cast<ui::WUISAlertViewController>(to);
    WLXAnimatedTransitioningPtr answer;
    if (pendingTransitionContext_ && pendingTransitionContext_->customAnimator) {
        if (delegate_)
            delegate_->alertRootViewControllerWillBeginCustomTransition(*this, fromAlert, toAlert,
                                                                        pendingTransitionContext_->customAnimator);
        // A replacement's animator runs the change when it also animates toolkit transitions;
        // otherwise the change is made at once.
        answer = std::dynamic_pointer_cast<WLXAnimatedTransitioning>(pendingTransitionContext_->customAnimator);
        if (!answer) answer = std::make_shared<WLXViewControllerNullTransitionAnimator>();
    }
    if (!answer) {
        uint32_t style;
        if (operation == 2) {
            // Uncovering an alert below is a reveal. When only the placeholder is left, the last
            // alert is dismissed first and the placeholder is then set in place.
            style = to == placeholder_ ? kWLXAlertTransitionStyleReplace : kWLXAlertTransitionStyleReveal;
        } else {
            const auto& list = nav.viewControllers();
            // An outgoing controller still in the stack stays underneath, so with [placeholder, A,
            // B] and A outgoing, B is presented over it. With [placeholder, B], A is gone and is
            // replaced.
            style = std::find(list.begin(), list.end(), from) != list.end() ? kWLXAlertTransitionStylePresentOver
                                                                           : kWLXAlertTransitionStyleReplace;
        }
        // A change without a pending context runs with an empty one, so the animator does not need
        // to check for it.
        auto animator = std::make_shared<WLXAlertTransitionAnimator>(toAlert, fromAlert, style,
                                                                     pendingTransitionContext_.value_or(WLXAlertTransitionContext{}));
        animator->setDelegate(std::static_pointer_cast<WLXAlertRootViewController>(shared()));
        KESTROS_LOG(kestros::log::kInfo,
                    "Asked for animation controller from {} to {} for operation {}\nUINavigationControllerStack = {}\n"
                    "Our stack = {}\nOur transition style {}",
                    describe(from), describe(to), operation, describe(nav.viewControllers()), describe(navigationStack()), style);
        answer = animator;
    }
    // Reported for custom and built-in animators alike, so the transaction's audit history names
    // the one in use.
    if (auto d = navigationDelegate()) d->alertRootViewControllerWillPerformAnimatedTransition(*this, answer);
    return answer;
}

void WLXAlertRootViewController::alertTransitionAnimatorWillBeginDisplayingAppearingAlert(WLXAlertTransitionAnimator&,
                                                                                          const WUISAlertViewControllerPtr& alert) {
    tellDelegateWillBeginDisplayingAlert(alert);
}

// True lets the window keep its ordinary hit result. That is also the answer with no alert
// showing; an alert that does not consume all touches gives false.
bool WLXAlertRootViewController::hitTestOnTopView() {
    auto alert = displayingAlert();
    return alert ? alert->consumeAllTouches() : true;
}

// Accepts only button value 1 with event type 2 or 3. False tells the caller that the press was
// not taken here.
bool WLXAlertRootViewController::handleButton(uint32_t buttons, int eventType) {
    if (buttons != 1 || (eventType != 2 && eventType != 3)) return false;
    const char* name = eventType == 2 ? "Crown Tap" : "Crown Double Tap";
    if (!nav_) return false;
    auto top = nav_->topViewController(), visible = nav_->visibleViewController();
    // Something presented over the top alert keeps the press from the alert manager.
    if (visible != top) {
        WLXLOG(cat::kButtons, 1, "{} - will not go to alert window because visible presented view controller ({}) on {}", name,
               describe(visible), describe(top));
        return false;
    }
    WLXLOG(cat::kButtons, 1, "{} - will go to alert window", name);
    return WLXAlertManager::sharedInstance()->handleCrownPressed();
}

void WLXAlertRootViewController::layerWasFrozen(const kestros::notify::Notification& n) {
    // Checks isViewLoaded() first so that a notice about some other layer does not load this view.
    auto tracking = isViewLoaded() ? std::dynamic_pointer_cast<WLXFrozenTrackingView>(view()) : nullptr;
    // Only this controller's own layer: another view's layer is no concern of the alerts.
    if (!tracking || n.object != tracking->trackingLayer().get()) return;
    std::string info = "{\n";
    auto top = nav_ ? nav_->topViewController() : nullptr;
    auto presented = top ? top->presentedViewController() : nullptr;
    // The top controller is named as presenter only when it actually presents something; otherwise
    // both entries read "(null)".
    info += "    \"Presentation Controller\" = " + describe(presented ? top : nullptr) + ";\n";
    info += "    \"Presented View Controller\" = " + describe(presented) + ";\n";
    std::string symbols;
    for (auto& s : tracking->frozenCallStackSymbols()) symbols += "        " + s + "\n";
    info += "    \"Call stack symbols\" = (\n" + symbols + "    );\n";
    std::string hierarchy;
    // Walks the child controllers depth first, indenting by 8 + 4 * depth spaces: 8 for this
    // controller, 12 for its children, 16 for theirs.
    std::function<void(const ui::ViewControllerPtr&, int)> print = [&](const ui::ViewControllerPtr& vc, int depth) {
        hierarchy += std::string(8 + depth * 4, ' ') + describe(vc) + "\n";
        for (auto& c : vc->childViewControllers()) print(c, depth + 1);
    };
    print(shared(), 0);
    info += "    \"View Controller Hierarchy\" = (\n" + hierarchy + "    );\n}";
    KESTROS_LOG(kestros::log::kErr, "Layer was set to frozen: {}", info);
    // With this preference set the frozen layer is logged and nothing more happens.
    if (kestros::prefs::UserDefaults(kestros::wlx::kWLXSPreferencesDomain).boolForKey("suppressExceptionForFrozenLayer")) return;
    std::string message =
        "WLXAlertRootViewController's layer was unexpectedly frozen.  Please file a report against the shell with this "
        "log attached.\n" +
        info;
    std::function<void(const std::string&)> handler;
    {
        // The handler is copied under the lock and called outside it, so it may install another
        // handler without blocking on the same mutex.
        std::lock_guard l(gFrozenMutex);
        handler = gFrozenFailure;
    }
    if (handler) {
        handler(message);
        return;
    }
    KESTROS_LOG(kestros::log::kCrit, "*** Internal inconsistency: {}", message);
    // Reached only with no handler installed and the preference off: the process ends here.
    std::abort();
}

// --- window

std::shared_ptr<WLXAlertWindow> WLXAlertWindow::create() {
    auto w = std::make_shared<WLXAlertWindow>();
    w->window_ = ui::Window::create(ui::Screen::main().bounds());
    w->window_->setHidden(true);
    return w;
}

void WLXAlertWindow::makeKeyAndVisible() {
    auto key = ui::Window::keyWindow();
    // A repeated call while this window is already key must not record the window as its own
    // predecessor, or hiding it would have nowhere to return to.
    if (key != window_) previousKeyWindow_ = key;
    window_->makeKeyAndVisible();
}

// Showing the window, or hiding it when it is not key, changes nothing else. Otherwise key status
// goes back to the remembered window if that still exists and is shown.
void WLXAlertWindow::setHidden(bool h) {
    window_->setHidden(h);
    if (!h || !window_->isKeyWindow()) return;
    auto previous = previousKeyWindow_.lock();
    if (!previous || previous->isHidden()) {
        // Else the topmost window still shown.
        auto visible = ui::Window::visibleWindows();
        previous = visible.empty() ? nullptr : visible.back();
    }
    // With no other window visible, key status is not handed on.
    if (previous) previous->makeKeyWindow();
}

// When the top alert does not claim all touches, a hit on empty space answers null, meaning the
// alert window does not take the touch. Hits on controls inside the alert's view are still
// returned.
ui::ViewPtr WLXAlertWindow::hitTest(ui::Point p) {
    auto hit = window_->hitTest(p);
    auto d = hitTestDelegate_.lock();
    if (!hit || !d || d->hitTestOnTopView()) return hit;
    auto root = std::dynamic_pointer_cast<WLXAlertRootViewController>(window_->rootViewController());
    ui::ViewPtr rootView = root && root->isViewLoaded() ? root->view() : nullptr;
    auto alert = root ? root->displayingAlert() : nullptr;
    ui::ViewPtr alertView = alert && alert->isViewLoaded() ? alert->view() : nullptr;
    // hit is not null at this point, so the null entries for views that are not loaded cannot
    // match it.
    if (hit == window_ || hit == rootView || hit == alertView) return nullptr;
    // The navigation stack's own views are empty space too.
    auto nav = root ? root->navigationController() : nullptr;
    if (nav && (hit == nav->view() || hit == nav->containerView())) return nullptr;
    return hit;
}

// With the screen on, the background comes from the screen itself. With it off, or with no
// backlight object, it comes from a list of windows: the main window first, then the alert window
// if asked for and present.
std::shared_ptr<WLXAlertBackgroundProvider> WLXWhirlexBackgroundProviderIncludingAlertWindow(bool includingAlertWindow) {
    auto backlight = HDRSHLBacklight::sharedInstanceIfExists();
    if (backlight && backlight->screenOn()) return WLXAlertBackgroundProvider::backgroundProviderWithScreen(ui::Screen::main());
    std::vector<ui::WindowPtr> windows;
    if (auto app = Whirlex::sharedInstance(); app && app->mainWindow()) windows.push_back(app->mainWindow());
    if (includingAlertWindow && WLXAlertManager::exists())
        if (auto w = WLXAlertManager::sharedInstance()->alertWindow()) windows.push_back(w->window());
    return WLXAlertBackgroundProvider::backgroundProviderWithWindows(windows);
}

// --- set-alerts transaction

WLXSetAlertsTransaction::WLXSetAlertsTransaction() {
    setBuildAuditHistory(true);
    // The observer captures a bare this, so the destructor has to remove it before the object
    // goes.
    cancelObserver_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kWLXCancelSetAlertsTransactionsNotification, nullptr, [this](const kestros::notify::Notification& n) {
            handleCancelNotification(n);
        });
}

WLXSetAlertsTransaction::~WLXSetAlertsTransaction() {
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(cancelObserver_);
}

void WLXSetAlertsTransaction::handleCancelNotification(const kestros::notify::Notification& n) {
    // The sender ignores its own notice. The flag set below is read in _willBegin and _begin,
    // where a cancelled transaction stops before touching the alerts.
    if (n.object == this || !isCancellable() || isComplete()) return;
    cancelled_ = true;
    _addAuditHistory("Cancelling");
}

void WLXSetAlertsTransaction::_willBegin() {
    HDRSHLTransaction::_willBegin();
    if (cancelled_) return;
    // Clearing alerts for an application launch cancels the other cancellable set-alerts
    // transactions. Passing this as the object is what spares the sender.
    if (clearsAllAlertsForApplicationLaunch)
        kestros::notify::NotificationCenter::defaultCenter().post(kWLXCancelSetAlertsTransactionsNotification, this);
    if (willBeginHandler) willBeginHandler();
}

void WLXSetAlertsTransaction::_begin() {
    HDRSHLTransaction::_begin();
    if (cancelled_) return;
    // The milestones are added before any work starts, because performSetViewControllers can
    // satisfy all three before it returns.
    addMilestones({kWillSetViewControllersMilestone, kDidSetViewControllersMilestone, kCompletionBlockCalledMilestone});
    // Deferral applies only to animated changes; without animation the controllers are set at once
    // even if defersAnimation is on.
    if (animated && defersAnimation) waitForCommits(2);
    else performSetViewControllers();
}

void WLXSetAlertsTransaction::waitForCommits(int remaining) {
    // The block holds the transaction: one begun outside the workspace has no other owner.
    auto self = std::static_pointer_cast<WLXSetAlertsTransaction>(shared_from_this());
    // With remaining at 2, the first commit queues a turn on the main queue, which waits again
    // with 1; the commit after that sets the controllers. Completion is checked at every step,
    // since the transaction may have ended while waiting.
    kestros::ui::Transaction::addAfterCommitBlock([self, remaining] {
        if (self->isComplete()) return;
        if (remaining > 1) {
            // The next commit comes on a later turn of the main queue.
            kestros::dispatch::Queue::main()->async([self, remaining] {
                if (!self->isComplete()) self->waitForCommits(remaining - 1);
            });
            return;
        }
        KESTROS_LOG(kestros::log::kInfo, "Deferring set alerts");
        self->performSetViewControllers();
    });
}

void WLXSetAlertsTransaction::performSetViewControllers() {
    auto root = rootViewController.lock();
    auto self = std::static_pointer_cast<WLXSetAlertsTransaction>(shared_from_this());
    // Set before the alerts are handed over, because the root may call back during that very call.
    if (root) root->setNavigationDelegate(self);
    std::vector<ui::ViewControllerPtr> list(viewControllers.begin(), viewControllers.end());
    KESTROS_LOG(kestros::log::kInfo, "Beginning set alerts transaction with view controllers {}", describe(list));
    satisfyMilestone(kWillSetViewControllersMilestone);
    // Has to come before the root receives the new alerts: it looks for a still empty stack, and
    // the assertion must exist when the show callback enables it.
    createPauseAssertionIfNeeded();
    // The end handler runs before the last milestone is met, since meeting it can complete the
    // transaction. Capturing self keeps the transaction alive for as long as the root holds the
    // completion.
    auto completion = [self] {
        KESTROS_LOG(kestros::log::kInfo, "Ending setAlertsTransaction");
        if (self->didEndHandler) self->didEndHandler();
        self->satisfyMilestone(kCompletionBlockCalledMilestone);
    };
    if (!root) {
        // No root view controller to call back: nothing can be shown, the change still ends.
        satisfyMilestone(kDidSetViewControllersMilestone);
        completion();
        return;
    }
    root->setAlertViewControllers(viewControllers, animated, transitionContext, completion);
}

// The clock is paused only when the first alerts arrive and the top one hides the background.
// Going from no alerts to A can create the assertion; adding B over A does not.
void WLXSetAlertsTransaction::createPauseAssertionIfNeeded() {
    auto root = rootViewController.lock();
    if (!root || !root->isStackEmpty() || viewControllers.empty()) return;
    const auto& top = viewControllers.back();
    if (!top || !top->occludesBackgroundDuringPresentation()) return;
    pauseAssertion_ = WLXClockAssertion::create("Alert presentation " + top->alertServiceName(), kWLXClockAssertionPause,
                                                "removed", WLXClockManagerState::sharedInstance()->mainWindowAssertion(),
                                                false);
    _addAuditHistory("Created pause assertion");
}

void WLXSetAlertsTransaction::alertRootViewControllerDidSetViewControllers(WLXAlertRootViewController&) {
    satisfyMilestone(kDidSetViewControllersMilestone);
}

void WLXSetAlertsTransaction::alertRootViewControllerWillShowViewController(WLXAlertRootViewController&,
                                                                            const ui::ViewControllerPtr& vc, bool animated) {
    _addAuditHistory("Alert view controller will show view controller: " + describe(vc) + " animated: " + yesNo(animated));
    // The assertion takes effect when the alert is about to be shown, not when it is created, so a
    // postponed change does not pause the clock early.
    if (pauseAssertion_) pauseAssertion_->setEnabled(true);
}

void WLXSetAlertsTransaction::alertRootViewControllerDidShowViewController(WLXAlertRootViewController&,
                                                                           const ui::ViewControllerPtr& vc, bool animated) {
    _addAuditHistory("Alert view controller did show view controller: " + describe(vc) + " animated: " + yesNo(animated));
}

void WLXSetAlertsTransaction::alertRootViewControllerWillPerformAnimatedTransition(WLXAlertRootViewController&,
                                                                                   const WLXAnimatedTransitioningPtr& a) {
    _addAuditHistory("Alert view controller will perform animated transition with animator: " + describeAnimator(a));
}

void WLXSetAlertsTransaction::alertRootViewControllerWillFinishWithoutUpdatingDisplay(WLXAlertRootViewController&) {
    _addAuditHistory("Alert view controller will finish without updating display");
}

void WLXSetAlertsTransaction::alertRootViewControllerWillDeferSetViewControllers(WLXAlertRootViewController&) {
    _addAuditHistory("Alert view controller is deferring setViewControllers:");
}

void WLXSetAlertsTransaction::_didComplete() {
    HDRSHLTransaction::_didComplete();
    if (auto root = rootViewController.lock())
        if (root->navigationDelegate().get() == this) root->setNavigationDelegate({});
    // The node leaves the clock's tree with the transaction.
    if (pauseAssertion_) pauseAssertion_->removeFromParentAssertion();
    pauseAssertion_.reset();
    // Comes after the assertion's removal, so the clock is evaluated without it.
    if (WLXClockManagerState::exists()) WLXClockManagerState::sharedInstance()->evaluate();
}

// The first query made while the controllers are still unset answers false and raises the count to
// 1. A second such query, or one made after that milestone, is left to the base class. The reason
// pointer may be null.
bool WLXSetAlertsTransaction::shouldWatchdog(std::string* reason) {
    if (isWaitingForMilestone(kWillSetViewControllersMilestone)) {
        // Declined once; a transaction still waiting after that grace is stuck and the watchdog
        // takes it rather than leaving every later alert behind it.
        if (watchdogDeclines_ == 0) {
            ++watchdogDeclines_;
            if (reason)
                *reason = "Still waiting to set view controllers.  The UI toolkit is taking its time to commit the alert "
                          "window.";
            return false;
        }
        WLXLOG(cat::kSeriousError, 0,
               "Set-alerts transaction never got to set its view controllers; leaving it to the watchdog");
    }
    return HDRSHLTransaction::shouldWatchdog(reason);
}

std::map<std::string, std::string> WLXSetAlertsTransaction::_customizedDescriptionProperties() const {
    auto props = HDRSHLTransaction::_customizedDescriptionProperties();
    props["Animated"] = yesNo(animated);
    props["Clears Alerts for App Launch"] = yesNo(clearsAllAlertsForApplicationLaunch);
    auto root = rootViewController.lock();
    props["Has Pending Completion Block"] = yesNo(root && root->hasPendingCompletionBlock());
    if (defersAnimation) props["Defers Animation"] = "YES";
    if (cancelled_) props["Cancelled"] = "YES";
    auto one = [](const WUISAlertViewControllerPtr& vc) {
        std::string s = "{";
        if (!vc->alertServiceName().empty()) s += "alertServiceName = " + vc->alertServiceName() + "; ";
        s += std::string("consumesAllTouches = ") + yesNo(vc->consumeAllTouches()) + "; isActivated = " +
             yesNo(vc->isActivated()) + "; hasBeenDisplayed = " + yesNo(vc->hasBeenDisplayed()) + "}";
        return s;
    };
    // The value takes three forms: "<Empty>" for none, a bare {...} for one alert, and a
    // parenthesised list for several, in stack order with the top alert last.
    if (viewControllers.empty()) {
        props["Alert View Controllers"] = "<Empty>";
    } else if (viewControllers.size() == 1) {
        props["Alert View Controllers"] = one(viewControllers.front());
    } else {
        std::string s = "(";
        for (size_t i = 0; i < viewControllers.size(); ++i) s += (i ? ", " : "") + one(viewControllers[i]);
        props["Alert View Controllers"] = s + ")";
    }
    return props;
}

}  // namespace whirlex
