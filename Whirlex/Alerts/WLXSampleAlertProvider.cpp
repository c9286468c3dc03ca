/*
 * Puts a sample alert through its life, from a notification or UI trigger to its replacement or
 * dismissal. The provider creates the page controllers when first needed and asks its delegate to
 * activate, replace or deactivate them; the pages call back through a weak delegate. The "Canvas"
 * page animates its own arrival and departure, while the provider animates the swap to the second
 * page, borrowing the first page's background for the length of it. Both pages blur their
 * background once a view and an image exist, and a flag carries the work over until then.
 */
#include "Whirlex/Alerts/WLXSampleAlertProvider.h"

#include <algorithm>
#include <cmath>

#include "Whirlex/UI/TileNavigation/WLXAlertBackgrounds.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

namespace ui = kestros::ui;
using Context = ui::WUISAlertAnimatedTransitionContextPtr;

// --- backdrop

kestros::ui::BackdropSettingsPtr WLXSampleAlertBackdropSettings() {
    auto settings = ui::BackdropSettings::settingsForPrivateStyle(kWLXSampleAlertBackdropStyle);
    settings->setBlurRadius(10);
    settings->setGrayscaleTintLevel(0);
    settings->setGrayscaleTintAlpha(0.5);
    return settings;
}

namespace {

// Null when there is no provider. Callers take that as no image yet and leave their update flag
// set, so the next background change tries again.
ui::ImagePtr backgroundImageOf(const ui::WUISAlertViewController& vc) {
    auto provider = std::static_pointer_cast<WLXAlertBackgroundProvider>(vc.background()->backgroundProvider());
    return provider ? provider->image() : nullptr;
}

std::shared_ptr<ui::Label> makeTitleLabel(const std::string& text, double width) {
    auto l = ui::Label::create({}, text);
    l->setBackgroundColor(ui::Color::clear());
    l->setTextColor(ui::Color::whiteColor());
    // The height of 1000 only leaves room to measure the text. The result is centred across the
    // width: text 60 wide in a width of 200 starts at x = 70, with its top at y = 20.
    auto s = l->sizeThatFits({width, 1000});
    l->setFrame({{(width - s.width) / 2, 20}, s});
    return l;
}

}  // namespace

// --- policy

bool WLXSampleAlertPolicy::hasPresentationRuleForExistingAlertItem(const ui::WUISAlertItem& existing,
                                                                   const ui::WUISAlertItem& incoming) const {
    // Either side of the pair may be the sample. The notification page goes by another service
    // name, so a pair of that page and some unrelated alert is not claimed here.
    return existing.identifier() == kWLXSampleAlertServiceName || incoming.identifier() == kWLXSampleAlertServiceName;
}

int WLXSampleAlertPolicy::presentationRuleForExistingAlertItem(const ui::WUISAlertItem&, const ui::WUISAlertItem&) {
    // Asked only for the pairs it claims: the incoming alert goes on top.
    return ui::WUISAlertPresentationRuleAbove;
}

// --- presented page

void WLXSampleAlertPresentedController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto v = view();
    v->setBackgroundColor(ui::Color::rgb(1, 0, 0));
    auto button = ui::ButtonView::create({}, "Dismiss");
    auto s = button->sizeThatFits(v->bounds().size);
    // Centred both ways from the size at load time: a button 80 wide in a view 200 wide starts at
    // x = 60. Nothing here moves it if the view is resized later.
    button->setFrame({{(v->bounds().size.width - s.width) / 2, (v->bounds().size.height - s.height) / 2}, s});
    // The button belongs to this controller's view, so a strong capture in its action would be a
    // cycle that keeps the page alive after it is dismissed.
    std::weak_ptr<WLXSampleAlertPresentedController> weak =
        std::static_pointer_cast<WLXSampleAlertPresentedController>(shared());
    button->addAction([weak](ui::ButtonView&) {
        if (auto self = weak.lock()) self->dismiss();
    });
    v->addSubview(button);
}

void WLXSampleAlertPresentedController::dismiss() { dismissViewController(true); }

// --- "Canvas"

WLXSampleAlertViewController::WLXSampleAlertViewController(uint32_t priority, const std::string&)
    : WUISAlertViewController(kWLXSampleAlertServiceName, priority) {
    // The assertion is stored in a member so that it lasts as long as the controller; a local
    // would be released at the end of the constructor.
    policyAssertion_ = WLXAlertManager::sharedInstance()->policyAssertionForPolicy(std::make_shared<WLXSampleAlertPolicy>());
    // A page presented from inside the alert stays inside it.
    setDefinesPresentationContext(true);
}

void WLXSampleAlertViewController::loadView() {
    const auto bounds = ui::Screen::main().bounds();
    auto root = ui::View::create(bounds);
    // The background and the content are siblings, background first and so behind. That lets the
    // transitions fade one while sliding the other, and lets the provider take the background away
    // on its own.
    backgroundView_ = ui::ImageView::create();
    backgroundView_->setFrame(bounds);
    backgroundView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    root->addSubview(backgroundView_);
    contentView_ = ui::View::create(bounds);
    titleLabel_ = makeTitleLabel("Canvas", bounds.size.width);
    contentView_->addSubview(titleLabel_);
    root->addSubview(contentView_);
    setView(root);
    // Has to follow setView: the update does nothing until the view is loaded. If the background
    // came earlier, this call is the one that draws it.
    updateBackgroundBlurIfNeeded();
    auto tapRecognizer = std::make_shared<ui::TapGestureRecognizer>();
    std::weak_ptr<WLXSampleAlertViewController> weak = std::static_pointer_cast<WLXSampleAlertViewController>(shared());
    // The recognizer is held by the root view, hence the weak capture. Other gesture states are
    // ignored, so one tap presents one page.
    tapRecognizer->addTarget([weak](ui::GestureRecognizer& g) {
        if (g.state() != ui::kGestureRecognized) return;
        if (auto self = weak.lock()) self->tap();
    });
    root->addGestureRecognizer(tapRecognizer);
}

void WLXSampleAlertViewController::tap() {
    auto page = ui::makeViewController<WLXSampleAlertPresentedController>();
    page->setModalPresentationStyle(ui::kModalPresentationCurrentContext);
    presentViewController(page, true);
}

void WLXSampleAlertViewController::backgroundDidChange() {
    WUISAlertViewController::backgroundDidChange();
    // Raised even if an earlier image was already blurred, since that result belongs to the old
    // background.
    needsBackgroundUpdate_ = true;
    updateBackgroundBlurIfNeeded();
}

void WLXSampleAlertViewController::updateBackgroundBlurIfNeeded() {
    // The flag is cleared only after an image has been set. A call that comes too early, before
    // the view or the image, leaves it raised for a later call.
    if (!needsBackgroundUpdate_ || !isViewLoaded()) return;
    auto image = backgroundImageOf(*this);
    if (!image) return;
    backgroundView_->setImage(WLXSampleAlertBackdropSettings()->applyToImage(*image));
    needsBackgroundUpdate_ = false;
}

ui::WUISAlertAnimatorPtr WLXSampleAlertViewController::animationControllerForPresentation() {
    // The controller is its own animator. The dynamic cast is needed to cross from the view
    // controller base to the separate transitioning base.
    return std::dynamic_pointer_cast<ui::WUISAlertAnimatedTransitioning>(shared());
}

ui::WUISAlertAnimatorPtr WLXSampleAlertViewController::animationControllerForDismissal() {
    return std::dynamic_pointer_cast<ui::WUISAlertAnimatedTransitioning>(shared());
}

void WLXSampleAlertViewController::animateAlertTransition(const Context& context) {
    if (!context) return;
    // Any action other than dismissal is treated as an arrival.
    if (context->action() == ui::WUISAlertTransitionActionDismiss) animateOut(context);
    else animateIn(context);
}

void WLXSampleAlertViewController::animateIn(const Context& context) {
    auto v = view();
    if (auto container = context->containerView(); container && v->superview() != container) container->addSubview(v);
    v->setFrame(context->finalFrame());
    auto content = contentView_;
    auto background = backgroundView_;
    auto title = titleLabel_;
    // Sets the starting state without animating it. Content of height 200 at y = 0 is moved to
    // 200, just below the page. Alpha and title transform are reset because a swap to the
    // notification page leaves the view at alpha 0 and the title shifted up by 50.
    ui::View::performWithoutAnimation([&] {
        v->setAlpha(1);
        auto f = content->frame();
        f.origin.y += f.size.height;
        content->setFrame(f);
        background->setAlpha(0);
        title->setTransform(ui::AffineTransform::identity());
    });
    ui::View::animate(
        0.3,
        [content, background] {
            auto f = content->frame();
            // The target is absolute, not a step back by the height, so the content lands at the
            // top even if an earlier departure left it lower down.
            f.origin.y = 0;
            content->setFrame(f);
            background->setAlpha(1);
        },
        [context](bool) { context->completeTransition(true); });
}

void WLXSampleAlertViewController::animateOut(const Context& context) {
    auto content = contentView_;
    auto background = backgroundView_;
    // With a modal page up, the content is hidden at once so that it does not show as that page
    // leaves. The transition is completed from the page's dismissal, not from the background fade
    // that runs beside it.
    if (presentedViewController()) {
        content->setAlpha(0);
        dismissViewController(true, [context] { context->completeTransition(true); });
        ui::View::animate(ui::ViewController::kPresentationDuration, [background] { background->setAlpha(0); });
        return;
    }
    auto v = view();
    if (auto container = context->containerView()) {
        v->setFrame(container->frame());
        if (v->superview() != container) container->addSubview(v);
    }
    background->setAlpha(1);
    ui::View::animate(
        0.3,
        [content, background] {
            // Reverses the arrival: content of height 200 goes from y = 0 to 200 while the
            // background fades out.
            auto f = content->frame();
            f.origin.y += f.size.height;
            content->setFrame(f);
            background->setAlpha(0);
        },
        [context](bool) { context->completeTransition(true); });
}

void WLXSampleAlertViewController::transitionOutToNotification() {
    auto title = titleLabel_;
    // Starts from the resting place whatever an earlier swap left. The title then stays 50 points
    // up until animateIn puts it back.
    ui::View::performWithoutAnimation([title] { title->setTransform(ui::AffineTransform::identity()); });
    ui::View::animate(1.0, 0.2, 0, [title] { title->setTransform(ui::AffineTransform::translation(0, -50)); });
}

// Called when the swap's animation ends. The background goes back under the content, as loadView
// had it, and takes the page's own bounds in place of the container's.
void WLXSampleAlertViewController::endBorrowingBackgroundView() {
    backgroundView_->setAlpha(1);
    backgroundView_->setFrame(view()->bounds());
    view()->insertSubviewBelow(backgroundView_, contentView_);
}

// --- "Notification Alert"

void WLXSampleAlertNotificationViewController::loadView() {
    const auto bounds = ui::Screen::main().bounds();
    auto root = ui::View::create(bounds);
    backgroundView_ = ui::ImageView::create();
    backgroundView_->setFrame(bounds);
    // Hidden at first: during the swap the borrowed canvas background is the one on show, and
    // transitionInFromCanvas reveals this one when its title animation ends.
    backgroundView_->setHidden(true);
    root->addSubview(backgroundView_);
    setView(root);
    updateBackgroundBlurIfNeeded();
    titleLabel_ = makeTitleLabel("Notification Alert", bounds.size.width);
    root->addSubview(titleLabel_);
}

// Asking for the view first makes sure loadView has run, since the label and background used below
// are created there. The title drops into place from 50 points above, matching the canvas title's
// move upwards.
void WLXSampleAlertNotificationViewController::transitionInFromCanvas() {
    (void)view();
    auto title = titleLabel_;
    auto background = backgroundView_;
    ui::View::performWithoutAnimation([title, background] {
        title->setTransform(ui::AffineTransform::translation(0, -50));
        background->setHidden(true);
    });
    ui::View::animate(1.0, [title] { title->setTransform(ui::AffineTransform::identity()); },
                      [background](bool) { background->setHidden(false); });
}

void WLXSampleAlertNotificationViewController::backgroundDidChange() {
    needsBackgroundUpdate_ = true;
    updateBackgroundBlurIfNeeded();
}

void WLXSampleAlertNotificationViewController::updateBackgroundBlurIfNeeded() {
    if (!needsBackgroundUpdate_ || !isViewLoaded()) return;
    auto image = backgroundImageOf(*this);
    if (!image) return;
    backgroundView_->setImage(WLXSampleAlertBackdropSettings()->applyToImage(*image));
    needsBackgroundUpdate_ = false;
}

// --- provider

std::shared_ptr<WLXSampleAlertProvider> WLXSampleAlertProvider::create() {
    auto p = std::make_shared<WLXSampleAlertProvider>();
    // The notification handler holds the provider weakly, so the registration does not keep it
    // alive and the destructor can run and cancel it.
    std::weak_ptr<WLXSampleAlertProvider> weak = p;
    kestros::notify::notify_register_dispatch(kWLXLaunchSampleAlertNotification, &p->notifyToken_,
                                              kestros::dispatch::Queue::main(), [weak](int) {
                                                  if (auto self = weak.lock()) self->launchAlert();
                                              });
    // The registry answers once the shell's trigger controller exists.
    WLXUIUITriggerController::sharedInstance();
    if (auto registration = kestros::wlx::WLXSUITriggerRegistration::sharedInstance())
        registration->addUIProvider(p, kWLXSampleAlertTriggerName, std::string(kWLXSampleAlertTriggerUsage));
    return p;
}

WLXSampleAlertProvider::~WLXSampleAlertProvider() {
    // A token of -1 means that no registration was stored, so there is nothing to cancel.
    if (notifyToken_ != -1) kestros::notify::notify_cancel(notifyToken_);
}

void WLXSampleAlertProvider::launchAlert() {
    // Repeated launches ask for the same controller again; a new one is made only after
    // requestDismissal has dropped the old. The controller holds the provider weakly, so the two
    // do not own each other.
    if (!alertViewController_) {
        alertViewController_ =
            ui::makeViewController<WLXSampleAlertViewController>(kWLXSampleAlertPriority, kWLXSampleAlertServiceName);
        alertViewController_->setDelegate(std::dynamic_pointer_cast<WLXSampleAlertProvider>(shared_from_this()));
    }
    if (auto d = alertProviderDelegate()) d->alertProviderRequestActivate(this, alertViewController_, true);
}

void WLXSampleAlertProvider::requestDismissal(bool animated) {
    if (auto d = alertProviderDelegate(); d && alertViewController_)
        d->alertProviderRequestDeactivate(this, alertViewController_, animated);
    // Dropped even when there is no delegate to ask, so the next launch starts with a new canvas
    // page.
    alertViewController_.reset();
}

// Unlike requestDismissal, this keeps the canvas controller, and a later launch uses it again.
void WLXSampleAlertProvider::requestAppLaunch() {
    if (auto d = alertProviderDelegate(); d && alertViewController_)
        d->alertProviderRequestDeactivateAndLaunchApp(this, alertViewController_, kWLXSampleAlertLaunchedApplication,
                                                      std::nullopt, std::nullopt, true);
}

void WLXSampleAlertProvider::requestAlertPresentationFromAlert() {
    // Made on the first replacement and reused for later ones. The provider hands itself over as
    // the animation for the swap.
    if (!notificationViewController_)
        notificationViewController_ = ui::makeViewController<WLXSampleAlertNotificationViewController>(
            kWLXSampleAlertPriority, kWLXSampleNotificationServiceName);
    auto self = std::dynamic_pointer_cast<WLXSampleAlertProvider>(shared_from_this());
    if (auto d = alertProviderDelegate())
        d->alertProviderRequestReplaceAlert(this, alertViewController_, notificationViewController_,
                                            std::static_pointer_cast<ui::WUISAlertToAlertAnimatedTransitioning>(self));
}

void WLXSampleAlertProvider::requestUITrigger(kestros::wlx::WLXSUITriggerRegistration&, const std::string&,
                                              const std::optional<kestros::plist::Value>&, int64_t, Completion completion) {
    launchAlert();
    // Success means that the launch was requested. It is reported without waiting for the alert to
    // appear.
    if (completion) completion(true, std::nullopt);
}

void WLXSampleAlertProvider::animateTransition(const WLXTransitionContextPtr& context) {
    if (!context) return;
    auto canvas = alertViewController_;
    auto notification = notificationViewController_;
    auto container = context->containerView;
    // With a page or the container missing there is nothing to animate, but the transition is
    // still completed so that whoever started it is not left waiting.
    if (!canvas || !notification || !container) {
        context->completeTransition(true);
        return;
    }
    auto canvasView = canvas->view(), notificationView = notification->view();
    const auto notificationFinal = context->finalFrameForViewController(notification);
    const auto canvasFinal = context->finalFrameForViewController(canvas);
    ui::View::performWithoutAnimation([&] {
        notificationView->setFrame(notificationFinal);
        notificationView->setAlpha(0);
        container->addSubview(notificationView);
        // The background is moved out of the canvas page into the back of the container. Left
        // inside, it would fade out with the canvas; here it stays steady behind both pages while
        // they cross-fade.
        auto borrowed = canvas->borrowBackgroundView();
        borrowed->setFrame(container->bounds());
        container->addSubview(borrowed);
        container->sendSubviewToBack(borrowed);
        canvasView->setAlpha(1);
    });
    ui::View::animate(
        0.5, 0, 0,
        [canvasView, notificationView, canvas, notification] {
            canvasView->setAlpha(0);
            notificationView->setAlpha(1);
            notification->transitionInFromCanvas();
            canvas->transitionOutToNotification();
        },
        [context, canvas, canvasView, canvasFinal](bool) {
            // The frame is set first because endBorrowingBackgroundView sizes the background from
            // the canvas view's bounds. The transition is completed last, once the canvas has its
            // background back.
            canvasView->setFrame(canvasFinal);
            canvas->endBorrowingBackgroundView();
            context->completeTransition(true);
        });
}

}  // namespace whirlex
