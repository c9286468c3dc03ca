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

ui::ImagePtr WLXApplyBackdropSettings(const ui::ImagePtr& image, double blurRadius, double tintLevel, double tintAlpha) {
    if (!image) return nullptr;
    ui::Surface s = image->surface();
    const int w = s.width, h = s.height, r = std::max(0, int(std::lround(blurRadius)));
    if (w <= 0 || h <= 0) return image;
    // Two box passes (rows, then columns) on each 8-bit channel.
    auto pass = [&](bool rows) {
        const int lines = rows ? h : w, length = rows ? w : h;
        std::vector<uint32_t> out(s.pixels.size());
        for (int line = 0; line < lines; ++line)
            for (int i = 0; i < length; ++i) {
                uint32_t sums[4] = {0, 0, 0, 0};
                int n = 0;
                for (int k = std::max(0, i - r); k <= std::min(length - 1, i + r); ++k, ++n) {
                    const uint32_t p = rows ? s.at(k, line) : s.at(line, k);
                    for (int c = 0; c < 4; ++c) sums[c] += (p >> (8 * c)) & 0xFF;
                }
                uint32_t v = 0;
                for (int c = 0; c < 4; ++c) v |= (sums[c] / uint32_t(n)) << (8 * c);
                out[rows ? size_t(line) * size_t(w) + size_t(i) : size_t(i) * size_t(w) + size_t(line)] = v;
            }
        s.pixels = std::move(out);
    };
    if (r > 0) {
        pass(true);
        pass(false);
    }
    // A grey of the level over the colour channels, at the alpha; the alpha channel stays.
    const double grey = std::clamp(tintLevel, 0.0, 1.0) * 255, a = std::clamp(tintAlpha, 0.0, 1.0);
    for (auto& p : s.pixels) {
        uint32_t v = p & 0xFF000000u;
        for (int c = 0; c < 3; ++c) {
            const double ch = double((p >> (8 * c)) & 0xFF);
            v |= uint32_t(std::lround(ch * (1 - a) + grey * a)) << (8 * c);
        }
        p = v;
    }
    return ui::Image::fromSurface(std::move(s), image->scale());
}

namespace {

ui::ImagePtr backgroundImageOf(const ui::WUISAlertViewController& vc) {
    auto provider = std::static_pointer_cast<WLXAlertBackgroundProvider>(vc.background()->backgroundProvider());
    return provider ? provider->image() : nullptr;
}

std::shared_ptr<ui::Label> makeTitleLabel(const std::string& text, double width) {
    auto l = ui::Label::create({}, text);
    l->setBackgroundColor(ui::Color::clear());
    l->setTextColor(ui::Color::whiteColor());
    auto s = l->sizeThatFits({width, 1000});
    l->setFrame({{(width - s.width) / 2, 20}, s});
    return l;
}

}  // namespace

// --- policy

bool WLXSampleAlertPolicy::hasPresentationRuleForExistingAlertItem(const ui::WUISAlertItem& existing,
                                                                   const ui::WUISAlertItem& incoming) const {
    return existing.identifier() == kWLXSampleAlertServiceName || incoming.identifier() == kWLXSampleAlertServiceName;
}

int WLXSampleAlertPolicy::presentationRuleForExistingAlertItem(const ui::WUISAlertItem& existing,
                                                               const ui::WUISAlertItem& incoming) {
    if (!hasPresentationRuleForExistingAlertItem(existing, incoming)) return ui::WUISAlertPresentationRuleUnspecified;
    return ui::WUISAlertPresentationRuleAbove;
}

// --- presented page

void WLXSampleAlertPresentedController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto v = view();
    v->setBackgroundColor(ui::Color::rgb(1, 0, 0));
    auto button = ui::ButtonView::create({}, "Dismiss");
    auto s = button->sizeThatFits(v->bounds().size);
    button->setFrame({{(v->bounds().size.width - s.width) / 2, (v->bounds().size.height - s.height) / 2}, s});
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
    policyAssertion_ = WLXAlertManager::sharedInstance()->policyAssertionForPolicy(std::make_shared<WLXSampleAlertPolicy>());
}

void WLXSampleAlertViewController::loadView() {
    const auto bounds = ui::Screen::main().bounds();
    auto root = ui::View::create(bounds);
    backgroundView_ = ui::ImageView::create();
    backgroundView_->setFrame(bounds);
    backgroundView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    root->addSubview(backgroundView_);
    contentView_ = ui::View::create(bounds);
    titleLabel_ = makeTitleLabel("Canvas", bounds.size.width);
    contentView_->addSubview(titleLabel_);
    root->addSubview(contentView_);
    setView(root);
    updateBackgroundBlurIfNeeded();
    auto tapRecognizer = std::make_shared<ui::TapGestureRecognizer>();
    std::weak_ptr<WLXSampleAlertViewController> weak = std::static_pointer_cast<WLXSampleAlertViewController>(shared());
    tapRecognizer->addTarget([weak](ui::GestureRecognizer& g) {
        if (g.state() != ui::kGestureRecognized) return;
        if (auto self = weak.lock()) self->tap();
    });
    root->addGestureRecognizer(tapRecognizer);
}

void WLXSampleAlertViewController::tap() {
    presentViewController(ui::makeViewController<WLXSampleAlertPresentedController>(), true);
}

void WLXSampleAlertViewController::backgroundDidChange() {
    WUISAlertViewController::backgroundDidChange();
    needsBackgroundUpdate_ = true;
    updateBackgroundBlurIfNeeded();
}

void WLXSampleAlertViewController::updateBackgroundBlurIfNeeded() {
    if (!needsBackgroundUpdate_ || !isViewLoaded()) return;
    auto image = backgroundImageOf(*this);
    if (!image) return;
    backgroundView_->setImage(WLXApplyBackdropSettings(image, 10, 0, 0.5));
    needsBackgroundUpdate_ = false;
}

ui::WUISAlertAnimatorPtr WLXSampleAlertViewController::animationControllerForPresentation() {
    return std::dynamic_pointer_cast<ui::WUISAlertAnimatedTransitioning>(shared());
}

ui::WUISAlertAnimatorPtr WLXSampleAlertViewController::animationControllerForDismissal() {
    return std::dynamic_pointer_cast<ui::WUISAlertAnimatedTransitioning>(shared());
}

void WLXSampleAlertViewController::animateAlertTransition(const Context& context) {
    if (!context) return;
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
            f.origin.y = 0;
            content->setFrame(f);
            background->setAlpha(1);
        },
        [context](bool) { context->completeTransition(true); });
}

void WLXSampleAlertViewController::animateOut(const Context& context) {
    auto content = contentView_;
    auto background = backgroundView_;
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
            auto f = content->frame();
            f.origin.y += f.size.height;
            content->setFrame(f);
            background->setAlpha(0);
        },
        [context](bool) { context->completeTransition(true); });
}

void WLXSampleAlertViewController::transitionOutToNotification() {
    auto title = titleLabel_;
    ui::View::performWithoutAnimation([title] { title->setTransform(ui::AffineTransform::identity()); });
    ui::View::animate(1.0, 0.2, 0, [title] { title->setTransform(ui::AffineTransform::translation(0, -50)); });
}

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
    backgroundView_->setHidden(true);
    root->addSubview(backgroundView_);
    setView(root);
    updateBackgroundBlurIfNeeded();
    titleLabel_ = makeTitleLabel("Notification Alert", bounds.size.width);
    root->addSubview(titleLabel_);
}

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
    backgroundView_->setImage(WLXApplyBackdropSettings(image, 10, 0, 0.5));
    needsBackgroundUpdate_ = false;
}

// --- provider

std::shared_ptr<WLXSampleAlertProvider> WLXSampleAlertProvider::create() {
    auto p = std::make_shared<WLXSampleAlertProvider>();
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
    if (notifyToken_ != -1) kestros::notify::notify_cancel(notifyToken_);
}

void WLXSampleAlertProvider::launchAlert() {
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
    alertViewController_.reset();
}

void WLXSampleAlertProvider::requestAppLaunch() {
    if (auto d = alertProviderDelegate(); d && alertViewController_)
        d->alertProviderRequestDeactivateAndLaunchApp(this, alertViewController_, kWLXSampleAlertLaunchedApplication,
                                                      std::nullopt, std::nullopt, true);
}

void WLXSampleAlertProvider::requestAlertPresentationFromAlert() {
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
    if (completion) completion(true, std::nullopt);
}

void WLXSampleAlertProvider::animateTransition(const WLXTransitionContextPtr& context) {
    if (!context) return;
    auto canvas = alertViewController_;
    auto notification = notificationViewController_;
    auto container = context->containerView;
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
            canvasView->setFrame(canvasFinal);
            canvas->endBorrowingBackgroundView();
            context->completeTransition(true);
        });
}

}  // namespace whirlex
