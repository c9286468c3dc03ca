/*
 * Drives the lock screen by picking one content controller from the device's lock state and
 * showing or hiding it over the borrowed clock face. Touches, button presses, the long look timer
 * and the backlight notices meet in setActive, which flips active_, sends the content its
 * appearance callbacks and animates the blur. Which content is due is settled apart from that:
 * updateCurrentState sets state_, and updateContentsForCurrentState swaps the controllers. A
 * successful unlock sets justUnlocked_ before hiding, and the end of that animation tells the
 * delegate. The face is taken in viewWillAppear and goes back through one guarded method,
 * whichever way the screen leaves.
 */
#include "Whirlex/Lock/WLXLockScreenViewController.h"

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Lock/WLXBlockedViewController.h"
#include "Whirlex/Lock/WLXDeviceLockManager.h"
#include "Whirlex/Lock/WLXPasscodeComplianceManager.h"
#include "Whirlex/Lock/WLXUnlockCompanionViewController.h"
#include "kestros/log/Log.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/ui/Blur.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

using namespace kestros;

namespace {
// The shell's log category numbered 1.
constexpr uint64_t kLockScreenLog = 0x1;
constexpr uint32_t kFailedPasscodeSound = 1453;
constexpr const char* kBatteryStatusChangedNotification = "kHDRSHLBatteryStatusChangedNotification";

// Used for the log line in handleButton, which turns away masks other than 1 and 2 first, so
// "Unknown" does not come up there.
const char* buttonName(uint32_t mask) {
    switch (mask) {
    case 1: return "Crown";
    case 2: return "Side";
    default: return "Unknown";
    }
}
const char* eventName(int type) {
    static const char* names[] = {"Hold", "HoldReleased", "SinglePress", "DoublePress", "Down", "Up", "LongHold"};
    // The table follows the order of the event type numbers, so 3 gives "DoublePress". The range
    // test keeps -1 or 7 from reading outside it.
    return type >= 0 && type <= 6 ? names[type] : "Unknown";
}
// The platform reports the battery as unplugged.
bool unplugged() {
    // With no battery instance the answer is true, so the long look can still start before any
    // battery status exists.
    auto battery = HDRSHLBatteryStatus::sharedInstanceIfExists();
    return !battery || !battery->isOnAC();
}
bool passcodeCompliant() { return WLXPasscodeComplianceManager::sharedInstance()->isPasscodeCompliant(); }
}  // namespace

// The lock screen's own view: a touch anywhere on it shows the content.
class LockScreenRootView : public ui::View {
public:
    explicit LockScreenRootView(const ui::Rect& frame) : View(frame) {}
    // Weak because the controller holds this view; a strong pointer back would keep both alive for
    // good.
    std::weak_ptr<WLXLockScreenViewController> owner;
    void touchesBegan(const std::vector<ui::Touch>&) override {
        if (auto o = owner.lock()) o->touchesBegan();
    }
};

// The Error argument is left untouched, so the returned bool is the whole result.
bool WLXLockScreenPasscodeViewController::validatePasscode(const std::string& passcode, Error*) {
    bool ok = WLXDeviceLockManager::sharedInstance()->attemptUnlockWithPasscode(passcode);
    if (!ok) WLXAlertPlayerLogger::sharedInstance()->audioServicesPlaySystemSound(kFailedPasscodeSound);
    return ok;
}

// Asks the same three questions as updateCurrentState, so whenever this is true that method finds
// a state other than kStateNone.
bool WLXLockScreenViewController::shouldAppear() {
    auto m = WLXDeviceLockManager::sharedInstance();
    return m->isPasscodeLocked() || m->isBlocked() || !passcodeCompliant();
}

std::shared_ptr<WLXLockScreenViewController> WLXLockScreenViewController::create() {
    auto lock = ui::makeViewController<WLXLockScreenViewController>();
    // observe() needs shared(), which has no owning pointer to hand out while the constructor
    // runs, so it is called here once the object is owned.
    lock->observe();
    lock->clockAssertions_ = WLXClockManager::sharedClockManager()->createLockScreenAssertions();
    return lock;
}

WLXLockScreenViewController::WLXLockScreenViewController() : WUISAlertViewController(kServiceName, 0) {}

WLXLockScreenViewController::~WLXLockScreenViewController() {
    clearLongLookTimer();
    for (auto* list : {&observers_, &backlightObservers_})
        for (auto& t : *list) notify::NotificationCenter::defaultCenter().removeObserver(t);
    if (clockBorrowed_ && PKCClockViewController::exists()) PKCClockViewController::sharedInstance()->setLockScreenBorrowed(false);
    if (clockAssertions_.container) clockAssertions_.container->removeFromParentAssertion();
}

void WLXLockScreenViewController::observe() {
    std::weak_ptr<WLXLockScreenViewController> weak = std::static_pointer_cast<WLXLockScreenViewController>(shared());
    auto& centre = notify::NotificationCenter::defaultCenter();
    observers_.push_back(centre.addWeakObserver<WLXLockScreenViewController>(
        weak, kWLXSDeviceBlockedStateDidChangeNotification, nullptr,
        [](WLXLockScreenViewController& self, const notify::Notification&) { self.noteBlockedStateChanged(); }));
    observers_.push_back(centre.addWeakObserver<WLXLockScreenViewController>(
        weak, kBatteryStatusChangedNotification, nullptr,
        [](WLXLockScreenViewController& self, const notify::Notification&) { self.noteBatteryStateChanged(); }));
}

void WLXLockScreenViewController::loadView() {
    auto rootView = ui::makeView<LockScreenRootView>(ui::Screen::main().bounds());
    rootView->owner = std::static_pointer_cast<WLXLockScreenViewController>(shared());
    setView(rootView);
    auto root = view();
    root->setBackgroundColor(ui::Color::black());
    blurView_ = ui::ImageView::create();
    blurView_->setFrame(root->bounds());
    blurView_->setBackgroundColor(ui::Color::black());
    blurView_->setAlpha(0);
    // The blur goes in before the content so that it lies beneath it. Both start at alpha 0, which
    // leaves the face visible once it is put in at index 0.
    root->addSubview(blurView_);
    contentView_ = ui::View::create(root->bounds());
    contentView_->setAlpha(0);
    root->addSubview(contentView_);
    // A blocked notice may have set state_ before the view was loaded. viewWillAppear rebuilds
    // only when the state changes, so the content for the present state has to be chosen here.
    updateContentsForCurrentState();
}

void WLXLockScreenViewController::viewWillAppear(bool animated) {
    WUISAlertViewController::viewWillAppear(animated);
    // viewDidDisappear leaves the face borrowed while active_ is true, so a later appearance may
    // find it already here.
    if (!clockBorrowed_) takeClockFaceFromHomeScreen();
    updateStateAndContentsIfNecessary();
    if (clockAssertions_.appearance) clockAssertions_.appearance->setAssertionType(kWLXClockAssertionResume);
    if (auto backlight = HDRSHLBacklight::sharedInstanceIfExists(); backlight && backlight->willBeOn()) startLongLookTimer();
    // Registered on the first appearance and kept until the destructor. Without the empty() test
    // every further appearance would add another pair and each notice would be handled several
    // times.
    if (backlightObservers_.empty()) {
        std::weak_ptr<WLXLockScreenViewController> weak = std::static_pointer_cast<WLXLockScreenViewController>(shared());
        auto& centre = notify::NotificationCenter::defaultCenter();
        backlightObservers_.push_back(centre.addWeakObserver<WLXLockScreenViewController>(
            weak, wlx::WLXPIBacklightDidTurnOn, nullptr,
            [](WLXLockScreenViewController& self, const notify::Notification&) { self.noteBacklightDidTurnOn(); }));
        backlightObservers_.push_back(centre.addWeakObserver<WLXLockScreenViewController>(
            weak, wlx::WLXPIBacklightDidTurnOff, nullptr,
            [](WLXLockScreenViewController& self, const notify::Notification&) { self.noteBacklightDidTurnOff(); }));
    }
}

void WLXLockScreenViewController::viewDidAppear(bool animated) {
    WUISAlertViewController::viewDidAppear(animated);
    // The lock screen takes the button events of its window.
    if (!isFirstResponder()) becomeFirstResponder();
}

void WLXLockScreenViewController::viewWillDisappear(bool animated) {
    clearLongLookTimer();
    // A flag left true would make setContentVisible ignore touches and presses after the next
    // appearance.
    justUnlocked_ = false;
    WUISAlertViewController::viewWillDisappear(animated);
}

void WLXLockScreenViewController::viewDidDisappear(bool animated) {
    WUISAlertViewController::viewDidDisappear(animated);
    if (clockAssertions_.appearance) clockAssertions_.appearance->setAssertionType(kWLXClockAssertionPaused);
    if (!active_) returnClockFaceToHomeScreen();
}

void WLXLockScreenViewController::deactivate() {
    WUISAlertViewController::deactivate();
    // Without a window there is no view on screen to disappear, so the face is given back now.
    // Otherwise it stays until animateAlertTransition or viewDidDisappear returns it.
    if (!isViewLoaded() || !view()->window()) returnClockFaceToHomeScreen();
}

ui::WUISAlertAnimatorPtr WLXLockScreenViewController::animationControllerForDismissal() {
    // The screen is its own animator. The transitioning interface is a separate base class, so it
    // takes a dynamic cast to reach it from shared().
    return std::dynamic_pointer_cast<ui::WUISAlertAnimatedTransitioning>(shared());
}

void WLXLockScreenViewController::animateAlertTransition(const ui::WUISAlertAnimatedTransitionContextPtr& context) {
    // Comes before the null test and before the view is removed: the face is a guest in this view
    // and would otherwise leave the screen with it.
    returnClockFaceToHomeScreen();
    if (!context) return;
    // The alert window's own animators take a dismissed alert's view out; so does this one.
    if (context->action() == ui::WUISAlertTransitionActionDismiss && isViewLoaded()) view()->removeFromSuperview();
    context->completeTransition(true);
}

void WLXLockScreenViewController::takeClockFaceFromHomeScreen() {
    auto clocks = WLXClockManager::sharedClockManager();
    clocks->beginUpdates();
    auto face = PKCClockViewController::sharedInstance();
    face->setLockScreenBorrowed(true);
    // Under the blur and the content.
    face->moveToBorrower(shared(), 0);
    if (clockAssertions_.container) clockAssertions_.container->setEnabled(true);
    clockBorrowed_ = true;
    clocks->endUpdates();
}

void WLXLockScreenViewController::returnClockFaceToHomeScreen() {
    // Several exit paths call this, and only the first finds the flag set. Leaving before
    // beginUpdates also keeps the begin and end calls paired.
    if (!clockBorrowed_) return;
    auto clocks = WLXClockManager::sharedClockManager();
    clocks->beginUpdates();
    auto face = PKCClockViewController::sharedInstance();
    face->returnToDefaultContainer([this] {
        if (clockAssertions_.container) clockAssertions_.container->setEnabled(false);
    });
    face->setLockScreenBorrowed(false);
    clockBorrowed_ = false;
    clocks->endUpdates();
}

// Works down from the highest state, each test passing only if nothing higher was found: blocked
// beats compliance, which beats passcode entry. A device both locked and out of compliance gets 2
// from the second test; the third then asks 2 <= 1, fails, and the compliance screen stays.
void WLXLockScreenViewController::updateCurrentState() {
    state_ = kStateNone;
    auto m = WLXDeviceLockManager::sharedInstance();
    if (state_ <= kStateBlocked && m->isBlocked()) state_ = kStateBlocked;
    if (state_ <= kStatePasscodeCompliance && !passcodeCompliant()) state_ = kStatePasscodeCompliance;
    if (state_ <= kStatePasscodeEntry && m->isPasscodeLocked()) state_ = kStatePasscodeEntry;
}

void WLXLockScreenViewController::updateStateAndContentsIfNecessary() {
    int32_t before = state_;
    updateCurrentState();
    // Rebuilding resets the keypad and makes a new compliance controller, so an unchanged state
    // leaves the content alone.
    if (state_ != before) updateContentsForCurrentState();
    if (contentView_) contentView_->setAlpha(active_ ? 1 : 0);
}

// Picks the controller for state_, takes the views of the others down, then sends the appearance
// callbacks. It may be called with the state unchanged, which resets the keypad or replaces the
// compliance screen. For kStateNone next stays null and every loaded content view is removed.
void WLXLockScreenViewController::updateContentsForCurrentState() {
    ui::ViewControllerPtr next;
    switch (state_) {
    case kStatePasscodeEntry:
        if (security::keybag::unlockScreenType() == 2) {
            // The passcode can be entered on the paired phone only.
            if (!unlockCompanionViewController_) unlockCompanionViewController_ = WLXUnlockCompanionViewController::create();
            next = unlockCompanionViewController_;
        } else {
            if (!passcodeController_) {
                passcodeController_ = ui::makeViewController<WLXLockScreenPasscodeViewController>();
                passcodeController_->setDelegate(std::static_pointer_cast<WLXLockScreenViewController>(shared()));
            }
            // The keypad is kept and reused, so it is reset on each pass and does not carry over
            // an earlier entry.
            passcodeController_->reset();
            next = passcodeController_;
        }
        break;
    case kStatePasscodeCompliance:
        // The old view must come out before the pointer is replaced: the loop below sees only the
        // new controller and could no longer find it.
        if (complianceController_ && complianceController_->isViewLoaded()) complianceController_->view()->removeFromSuperview();
        complianceController_ = WLXPasscodeComplianceViewController::create(
            std::static_pointer_cast<WLXLockScreenViewController>(shared()));
        next = complianceController_;
        break;
    case kStateBlocked:
        if (!blockedController_) blockedController_ = ui::makeViewController<WLXBlockedViewController>();
        next = blockedController_;
        break;
    default: break;
    }
    ui::ViewControllerPtr others[] = {blockedController_, passcodeController_, unlockCompanionViewController_,
                                      complianceController_};
    for (auto& c : others) {
        // Null is tested first, as next may be null too. Controllers whose view was not loaded
        // have nothing to remove.
        if (!c || c == next || !c->isViewLoaded()) continue;
        c->viewWillDisappear(false);
        c->view()->removeFromSuperview();
        c->viewDidDisappear(false);
    }
    // Set before the two calls below, because both read it.
    activeViewController_ = next;
    notifyActiveViewControllerWillChangeAppearance(false);
    notifyActiveViewControllerDidChangeAppearance(false);
}

// active_ decides the direction, so callers must set it first. Hiding leaves the view inside
// contentView_; taking it out is the work of updateContentsForCurrentState.
void WLXLockScreenViewController::notifyActiveViewControllerWillChangeAppearance(bool animated) {
    if (!activeViewController_) return;
    if (active_) {
        if (contentView_) contentView_->addSubview(activeViewController_->view());
        activeViewController_->viewWillAppear(animated);
    } else {
        activeViewController_->viewWillDisappear(animated);
    }
}

void WLXLockScreenViewController::notifyActiveViewControllerDidChangeAppearance(bool animated) {
    if (!activeViewController_) return;
    if (active_) activeViewController_->viewDidAppear(animated);
    else activeViewController_->viewDidDisappear(animated);
}

// Shows or hides the content. A call with the present value changes nothing except that it stops
// the long look timer.
void WLXLockScreenViewController::setActive(bool value) {
    if (value != active_) {
        active_ = value;
        // The face pauses while the content is shown.
        if (clockAssertions_.active) clockAssertions_.active->setEnabled(value);
        notifyActiveViewControllerWillChangeAppearance(true);
        // The first test matters when no content is chosen and no keypad exists: two null pointers
        // would compare equal.
        const bool passcodeShown = activeViewController_ && activeViewController_ == passcodeController_;
        // The keypad shows at once, without fading.
        if (passcodeShown && value && contentView_) contentView_->setAlpha(1);
        // Taken before the animation starts, so the blur has its picture as it fades in. Hiding
        // keeps the earlier still and fades that out.
        if (value) updateBlurImage();
        std::weak_ptr<WLXLockScreenViewController> weak = std::static_pointer_cast<WLXLockScreenViewController>(shared());
        ui::ViewPtr blur = blurView_, content = contentView_;
        ui::View::animate(
            kFadeSeconds, 0, value ? ui::AnimationOptions::kCurveEaseOut : ui::AnimationOptions::kCurveEaseIn,
            [blur, content, value, passcodeShown] {
                if (blur) blur->setAlpha(value ? 1 : 0);
                if (content && !passcodeShown) content->setAlpha(value ? 1 : 0);
            },
            [weak](bool finished) {
                auto self = weak.lock();
                // The content may have been shown again while this hide was running; its outcome
                // then no longer counts.
                if (!self || self->active_) return;
                // After an unlock the delegate is told even if the animation was cut short. The
                // flag is cleared first so that it is told once.
                if (self->justUnlocked_) {
                    self->justUnlocked_ = false;
                    if (auto d = self->delegate_.lock()) d->lockScreenViewControllerDidUnlock(*self);
                } else if (finished) {
                    // A plain hide that ran to its end rebuilds the content, which leaves the
                    // keypad reset for the next showing.
                    self->updateContentsForCurrentState();
                }
            });
        notifyActiveViewControllerDidChangeAppearance(true);
    }
    // Stands outside the test on purpose of the toggles: with the timer started at 0 s, content
    // shown at 3 s and hidden at 5 s, a timer left running would bring it back at 8 s.
    clearLongLookTimer();
}

void WLXLockScreenViewController::updateBlurImage() {
    if (!blurView_) return;
    // The face as it shows now (running animations included), on a black screen-sized still: the
    // blur view is opaque by its black background and full image.
    const auto screen = ui::Screen::main().bounds();
    ui::ImageContext context(screen.size, true, ui::Screen::main().scale());
    if (clockBorrowed_ && PKCClockViewController::exists()) {
        auto face = PKCClockViewController::sharedInstance();
        if (face->isViewLoaded()) {
            auto faceView = face->view();
            ui::RenderOptions options;
            options.scale = ui::Screen::main().scale();
            options.presentation = true;
            // A failed drawing is logged and the still stays without a face, so the blur view
            // covers the live face all the same.
            if (auto drawn = ui::renderView(*faceView, options))
                context.drawImage(*ui::Image::fromSurface(std::move(*drawn), options.scale),
                                  ui::Rect{faceView->frame().origin, faceView->bounds().size});
            else
                KESTROS_LOG(log::kNotice, "WLXLockScreenViewController cannot draw the clock face: {}",
                            drawn.error().localizedDescription());
        }
    }
    auto still = context.image();
    blurView_->setImage(still ? ui::blurredImage(*still, ui::kBlurStyleStandard) : nullptr);
}

// Between a successful unlock and the end of its animation, touches and presses are ignored;
// otherwise they could bring the content back and the delegate would not be told. The unlock paths
// call setActive directly, since they have already set the flag.
void WLXLockScreenViewController::setContentVisible(bool visible) {
    if (justUnlocked_) return;
    setActive(visible);
}

void WLXLockScreenViewController::touchesBegan() { setContentVisible(true); }

void WLXLockScreenViewController::startLongLookTimer() {
    // Restarting replaces the earlier timer, so at most one is pending. This comes before the
    // tests, so a call made on the charger also leaves none.
    clearLongLookTimer();
    if (!isViewLoaded() || !unplugged()) return;
    longLookTimer_ = std::make_shared<wlx::WLXPITimer>();
    // The controller owns the timer, and the timer owns this callback, so a strong pointer here
    // would close a cycle.
    std::weak_ptr<WLXLockScreenViewController> weak = std::static_pointer_cast<WLXLockScreenViewController>(shared());
    longLookTimer_->schedule(kLongLookSeconds, false, [weak](wlx::WLXPITimer&) {
        if (auto self = weak.lock()) self->longLookTimerFired();
    });
}

void WLXLockScreenViewController::longLookTimerFired() {
    clearLongLookTimer();
    setActive(true);
}

void WLXLockScreenViewController::clearLongLookTimer() {
    // The member is emptied before invalidate(), so calling this with no timer, or twice, does
    // nothing.
    if (auto t = std::exchange(longLookTimer_, nullptr)) t->invalidate();
}

void WLXLockScreenViewController::noteBatteryStateChanged() {
    if (unplugged()) {
        // A battery notice must not put the long look off. If one arrives 5 s into the count the
        // timer still fires at 8 s, where a restart would move it to 13 s.
        if (!longLookTimer_) startLongLookTimer();
    } else {
        clearLongLookTimer();
    }
}

void WLXLockScreenViewController::noteBacklightDidTurnOn() {
    startLongLookTimer();
    // The lock state may have changed while the display was dark, so it is read again.
    updateStateAndContentsIfNecessary();
}

void WLXLockScreenViewController::noteBacklightDidTurnOff() {
    setActive(false);
    clearLongLookTimer();
}

void WLXLockScreenViewController::noteBlockedStateChanged() {
    updateCurrentState();
    // Rebuilds without comparing states, unlike updateStateAndContentsIfNecessary.
    updateContentsForCurrentState();
}

// Hold, press and double press toggle the content. A side double press (2, 3) toggles and returns
// true; a crown long hold (1, 6) is consumed without a toggle, and the side one is passed on. A
// mask of 3, both buttons at once, is refused. A toggle event is consumed even when
// setContentVisible ignores it after an unlock.
bool WLXLockScreenViewController::handleButton(uint32_t buttons, int eventType, uint64_t, uint64_t) {
    if ((buttons != 1 && buttons != 2) || eventType > 6 || eventType < 0) return false;
    if (eventType == 1) return true;
    if (eventType == 4 || eventType == 5) return false;
    if (eventType == 6) return buttons == 1;
    setContentVisible(!isContentVisible());
    WLXLOG(kLockScreenLog, 2, "{} toggled lock screen content ({} - {})", "WLXLockScreenViewController",
           buttonName(buttons), eventName(eventType));
    return true;
}

void WLXLockScreenViewController::passcodeViewControllerDidComplete(ui::WUISPasscodeViewController&, bool success) {
    if (!success) return;
    // Must precede setActive, whose completion reads the flag to choose between telling the
    // delegate and rebuilding.
    justUnlocked_ = true;
    setActive(false);
}

void WLXLockScreenViewController::complianceViewControllerDidFinish(WLXPasscodeComplianceViewController&) {
    auto m = WLXDeviceLockManager::sharedInstance();
    // Meeting the passcode rules does not unlock anything: while the device is locked or blocked
    // the screen stays.
    if (m->isPasscodeLocked() || m->isBlocked()) return;
    // Only state_ changes here, so activeViewController_ is still the compliance controller and
    // setActive sends it the disappear callbacks.
    state_ = kStateNone;
    justUnlocked_ = true;
    setActive(false);
}

}  // namespace whirlex
