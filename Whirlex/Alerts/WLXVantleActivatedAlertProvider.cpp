/*
 * Puts up a short notice, with a sound, when a system notification reports that this device became
 * the active one, and asks for its removal after a set time. The handler reads the user's
 * preference afresh, then has the shared provider request activation of a new view controller
 * through its delegate. That controller fades its view in and out and reports appearing and
 * disappearing back to the provider, which starts the countdown only once the notice is on screen.
 * The shared provider exists only on internal installs.
 */
#include "Whirlex/Alerts/WLXVantleActivatedAlertProvider.h"

#include <mutex>

#include "kestros/audio/SystemSound.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace ui = kestros::ui;

// --- view

std::shared_ptr<WLXVantleActivatedAlertView> WLXVantleActivatedAlertView::create(const ui::Rect& frame) {
    return ui::makeView<WLXVantleActivatedAlertView>(frame);
}

// Layout can run many times; the label is built on the first pass and later passes return early,
// so it is never added twice.
void WLXVantleActivatedAlertView::layoutSubviews() {
    View::layoutSubviews();
    if (textLabel_) return;
    textLabel_ = ui::Label::create(bounds(), kWLXVantleActivatedAlertText);
    textLabel_->setTextColor(ui::Color::whiteColor());
    textLabel_->setFont(ui::Font::system(18));
    textLabel_->setTextAlignment(ui::TextAlignment::Center);
    textLabel_->setNumberOfLines(2);
    addSubview(textLabel_);
}

// --- view controller

WLXVantleActivatedAlertViewController::WLXVantleActivatedAlertViewController()
    : WUISAlertViewController(kWLXVantleActivatedAlertServiceName, 200) {}

// The alert view is added after the background so that it lies on top, and starts at alpha 0 so
// that viewWillAppear has something to fade in.
void WLXVantleActivatedAlertViewController::viewDidLoad() {
    WUISAlertViewController::viewDidLoad();
    auto v = view();
    backgroundView_ = ui::WUISAlertBackgroundView::create(v->bounds());
    backgroundView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    v->addSubview(backgroundView_);
    activeAlertView_ = WLXVantleActivatedAlertView::create(v->bounds());
    activeAlertView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    activeAlertView_->setAlpha(0);
    v->addSubview(activeAlertView_);
}

// Does nothing until viewDidLoad has made the alert view. The animation block holds its own
// reference to the view.
void WLXVantleActivatedAlertViewController::fadeAlertView(double alpha, bool animated) {
    if (!activeAlertView_) return;
    auto v = activeAlertView_;
    if (animated) ui::View::animate(0.5, [v, alpha] { v->setAlpha(alpha); });
    else v->setAlpha(alpha);
}

void WLXVantleActivatedAlertViewController::viewWillAppear(bool animated) {
    WUISAlertViewController::viewWillAppear(animated);
    fadeAlertView(1, animated);
    AudioServicesStartSystemSound(kWLXVantleActivatedAlertSound);
}

void WLXVantleActivatedAlertViewController::viewDidAppear(bool animated) {
    WUISAlertViewController::viewDidAppear(animated);
    if (auto d = delegate_.lock()) d->activeAlertDidAppear(*this);
}

void WLXVantleActivatedAlertViewController::viewWillDisappear(bool animated) {
    WUISAlertViewController::viewWillDisappear(animated);
    fadeAlertView(0, animated);
}

void WLXVantleActivatedAlertViewController::viewDidDisappear(bool animated) {
    WUISAlertViewController::viewDidDisappear(animated);
    if (auto d = delegate_.lock()) d->activeAlertDidDisappear(*this);
}

// --- provider

std::shared_ptr<WLXVantleActivatedAlertProvider> WLXVantleActivatedAlertProvider::sharedInstance() {
    static std::mutex m;
    static std::shared_ptr<WLXVantleActivatedAlertProvider> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(m);
            shared.reset();
        });
    });
    // Checked on every call, before the shared instance is looked at; a missing answer counts as
    // false and gives null.
    auto internal = kestros::device::copyAnswer("quillon-internal-install");
    if (!(internal && internal->boolValue())) return nullptr;
    std::shared_ptr<WLXVantleActivatedAlertProvider> made;
    {
        std::lock_guard lock(m);
        if (shared) return shared;
        shared = made = std::make_shared<WLXVantleActivatedAlertProvider>();
    }
    // Only the call that made the instance gets here, so each instance is registered once. The
    // lock is already released, because the mutex is not recursive and a call back into
    // sharedInstance during registration would deadlock.
    WLXAlertManager::sharedInstance()->registerAlertProvider(made);
    return made;
}

WLXVantleActivatedAlertProvider::~WLXVantleActivatedAlertProvider() {
    stopListeningForActiveVantleChanges();
    if (timer_) timer_->invalidate();
}

void WLXVantleActivatedAlertProvider::startListeningForActiveVantleChanges() {
    // A second registration would overwrite notifyToken_, leaving the first with no token to
    // cancel it by.
    if (isListeningForChanges_) return;
    // A weak reference keeps the registration from holding the provider alive, which would stop
    // the destructor from ever cancelling it.
    std::weak_ptr<WLXVantleActivatedAlertProvider> weak =
        std::dynamic_pointer_cast<WLXVantleActivatedAlertProvider>(shared_from_this());
    kestros::notify::notify_register_dispatch(kWLXVantleDidBecomeActiveNotification, &notifyToken_,
                                              kestros::dispatch::Queue::main(), [weak](int) {
                                                  if (auto self = weak.lock()) self->activeVantleDidChange();
                                              });
    isListeningForChanges_ = true;
    WLXLOG(kestros::wlx::WLXLogCategory::kAlerts, 5, "Listening for this device becoming the active one");
}

void WLXVantleActivatedAlertProvider::stopListeningForActiveVantleChanges() {
    if (!isListeningForChanges_) return;
    kestros::notify::notify_cancel(notifyToken_);
    notifyToken_ = -1;
    isListeningForChanges_ = false;
}

void WLXVantleActivatedAlertProvider::activeVantleDidChange() {
    // Synchronize first, so that a change made by another process is seen by the read below.
    kestros::prefs::appSynchronize(kWLXWhirlexPreferencesDomain);
    const bool enabled = kestros::prefs::getAppBooleanValue(kWLXVantleActivatedAlertEnabledKey, kWLXWhirlexPreferencesDomain);
    WLXLOG(kestros::wlx::WLXLogCategory::kAlerts, 5, "This device became the active one; notice {}",
           enabled ? "enabled" : "disabled");
    if (!enabled) return;
    // Null where the install is not internal, so nothing is shown there even if this object is
    // listening.
    if (auto shared = sharedInstance()) shared->presentActiveAlert();
}

void WLXVantleActivatedAlertProvider::presentActiveAlert() {
    // While an earlier notice's controller lives, a repeated change restarts its countdown instead
    // of stacking a second notice. If it has not appeared yet, no timer starts here;
    // activeAlertDidAppear does that.
    if (alertController_.lock()) {
        resetActiveAlertTimer();
        return;
    }
    hasAppeared_ = false;
    auto vc = ui::makeViewController<WLXVantleActivatedAlertViewController>();
    vc->setDelegate(std::dynamic_pointer_cast<WLXVantleActivatedAlertProvider>(shared_from_this()));
    alertController_ = vc;
    auto delegate = alertProviderDelegate();
    if (!delegate) return;
    // When suppressed, the request is withdrawn and the reference cleared, so the next change
    // builds a new notice rather than extending one nobody saw.
    if (delegate->alertProviderRequestActivate(this, vc, true) == ui::WUISAlertActivationResultSuppressed) {
        delegate->alertProviderRequestDeactivate(this, vc);
        alertController_.reset();
    }
}

void WLXVantleActivatedAlertProvider::activeAlertDidAppear(WLXVantleActivatedAlertViewController&) {
    hasAppeared_ = true;
    resetActiveAlertTimer();
}

void WLXVantleActivatedAlertProvider::activeAlertDidDisappear(WLXVantleActivatedAlertViewController&) {
    hasAppeared_ = false;
}

void WLXVantleActivatedAlertProvider::resetActiveAlertTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (!hasAppeared_) return;
    timer_ = std::make_shared<kestros::wlx::WLXPITimer>();
    std::weak_ptr<WLXVantleActivatedAlertProvider> weak =
        std::dynamic_pointer_cast<WLXVantleActivatedAlertProvider>(shared_from_this());
    timer_->schedule(kWLXVantleActivatedAlertSeconds, false, [weak](kestros::wlx::WLXPITimer& t) {
        if (auto self = weak.lock()) self->timerFired(t);
    });
}

void WLXVantleActivatedAlertProvider::timerFired(kestros::wlx::WLXPITimer& timer) {
    // Ignores a late firing from a timer that has since been replaced, which would otherwise cut
    // the new countdown short.
    if (&timer != timer_.get()) return;
    auto vc = alertController_.lock();
    if (!vc) return;
    if (auto delegate = alertProviderDelegate()) delegate->alertProviderRequestDeactivate(this, vc, true);
}

}  // namespace whirlex
