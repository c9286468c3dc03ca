#include "Whirlex/Alerts/WLXBaseAlertViewController.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace ui = kestros::ui;
using Context = ui::WUISAlertAnimatedTransitionContextPtr;

WLXBaseAlertLayout WLXBaseAlertLayout::forVariant(int variant) {
    WLXBaseAlertLayout l;
    const bool larger = variant == 1;
    l.timeLabelFontSize = larger ? 16 : 15;
    l.timeLabelTop = larger ? 0.5 : -0.5;
    l.timeLabelRightInset = 2.5;
    l.slideDownDistance = larger ? 32.5 : 28;
    return l;
}

const WLXBaseAlertLayout& WLXBaseAlertLayout::current() {
    static const WLXBaseAlertLayout layout = forVariant(int(ui::Screen::main().variant()));
    return layout;
}

WLXBaseAlertViewController::WLXBaseAlertViewController(std::string serviceName)
    : WLXBaseAlertViewController(kWUISAlertDefaultPriority, std::move(serviceName)) {}

WLXBaseAlertViewController::WLXBaseAlertViewController(uint32_t priority, std::string serviceName)
    : WUISAlertViewController(std::move(serviceName), priority) {
    (void)WLXBaseAlertLayout::current();
}

WUISBulletinQuickLongLookContent* WLXBaseAlertViewController::content() const {
    return dynamic_cast<WUISBulletinQuickLongLookContent*>(contentController_.get());
}

ui::ViewPtr WLXBaseAlertViewController::contentView() const {
    return contentController_ && contentController_->isViewLoaded() ? contentController_->view() : nullptr;
}

// --- view

void WLXBaseAlertViewController::loadView() {
    const auto& layout = WLXBaseAlertLayout::current();
    auto root = ui::View::create(ui::Screen::main().bounds());
    backgroundView_ = ui::WUISAlertBackgroundView::create(root->bounds());
    backgroundView_->setAlertBackground(background());
    root->addSubview(backgroundView_);
    timeLabel_ = ui::VFKDigitalTimeLabel::labelWithOptions(0);
    timeLabel_->setFont(ui::Font::system(layout.timeLabelFontSize));
    timeLabel_->setTextColor(ui::Color::white(0.67));
    timeLabel_->setAlpha(0);
    root->addSubview(timeLabel_);
    if (contentController_) {
        auto self = shared();
        contentController_->willMoveToParentViewController(self);
        addChildViewController(contentController_);
        root->addSubview(contentController_->view());
        contentController_->didMoveToParentViewController(self);
    }
    std::weak_ptr<WLXBaseAlertViewController> weak = std::static_pointer_cast<WLXBaseAlertViewController>(shared());
    root->setLayoutHandler([weak](ui::View&) {
        if (auto s = weak.lock()) s->viewWillLayoutSubviews();
    });
    setView(root);
}

void WLXBaseAlertViewController::viewWillAppear(bool animated) {
    WUISAlertViewController::viewWillAppear(animated);
    WLXLOG(kestros::wlx::WLXLogCategory::kGeneral, 5, "Change idle timer with seconds: {} because viewWillAppear for {}",
           int(kWLXBaseAlertIdleSeconds), description());
    WLXShellBacklight::offWhenIdleForReason(kWLXBaseAlertIdleReason, kWLXBaseAlertIdleSeconds);
    auto backlight = HDRSHLBacklight::sharedInstanceIfExists();
    if (backlight && backlight->willBeOn()) animateInPostTransitionIfNeeded();
}

void WLXBaseAlertViewController::viewDidAppear(bool animated) {
    WUISAlertViewController::viewDidAppear(animated);
    auto backlight = HDRSHLBacklight::sharedInstanceIfExists();
    if (backlight && backlight->willBeOn()) animateInPostTransitionIfNeeded();
}

void WLXBaseAlertViewController::viewWillLayoutSubviews() {
    const auto& layout = WLXBaseAlertLayout::current();
    auto root = view();
    const auto bounds = root->bounds();
    if (timeLabel_) {
        timeLabel_->refresh();
        auto s = timeLabel_->sizeThatFits({std::numeric_limits<double>::max() / 4, std::numeric_limits<double>::max() / 4});
        timeLabel_->setFrame({{bounds.size.width - s.width - layout.timeLabelRightInset, layout.timeLabelTop}, s});
    }
    if (auto v = contentView()) v->setFrame({{0, 0}, bounds.size});
}

// --- transitions

ui::WUISAlertAnimatorPtr WLXBaseAlertViewController::animationControllerForPresentation() {
    return std::dynamic_pointer_cast<ui::WUISAlertAnimatedTransitioning>(shared());
}

ui::WUISAlertAnimatorPtr WLXBaseAlertViewController::animationControllerForDismissal() {
    return std::dynamic_pointer_cast<ui::WUISAlertAnimatedTransitioning>(shared());
}

void WLXBaseAlertViewController::animateAlertTransition(const Context& context) {
    if (!context) return;
    if (context->action() == ui::WUISAlertTransitionActionDismiss) animateOut(context);
    else animateIn(context);
}

void WLXBaseAlertViewController::animateIn(const Context& context) {
    auto v = view();
    if (auto container = context->containerView(); container && v->superview() != container) container->addSubview(v);
    v->setFrame(context->finalFrame());
    animateInForInitialTransition(context);
}

double WLXBaseAlertViewController::alertTransitionDuration(const Context& context) {
    if (!context) return 0;
    if (context->action() != ui::WUISAlertTransitionActionPresent)
        return WUISBulletinDismissalAnimatorAnimationDuration + 0.5225;
    auto c = content();
    if (c && c->presentationMode() != WUISBulletinPresentationModeQuickLook) return WUISLongLookPresentAnimationDefaultDuration;
    return WUISQuickLookPresentAnimationDefaultDuration + WUISQuickLookToLongLoonAnimationDefaultDuration;
}

unsigned WLXBaseAlertViewController::animateOutStyle() const {
    if (contentOffset_.y < -WUISSwipeToDismissThreshold) return kWLXAlertAnimateOutSwipedAway;
    if (auto c = content(); c && c->implementsHasSelectedAction() && c->hasSelectedAction())
        return kWLXAlertAnimateOutAfterAction;
    return kWLXAlertAnimateOutSlideDown;
}

void WLXBaseAlertViewController::animateOut(const Context& context) { animateOutWithContext(context, animateOutStyle()); }

void WLXBaseAlertViewController::animateOutWithContext(const Context& context, unsigned style) {
    std::weak_ptr<WLXBaseAlertViewController> weak = std::static_pointer_cast<WLXBaseAlertViewController>(shared());
    auto complete = [context] {
        if (context) context->completeTransition(true);
    };
    auto fadeThenComplete = [weak, complete] {
        auto self = weak.lock();
        if (!self) return complete();
        self->fadeOutWithCompletion([complete](bool) { complete(); });
    };
    auto contentV = contentView();
    switch (style) {
        case kWLXAlertAnimateOutFadeContent:
            ui::View::animate(
                0.2, [contentV] { if (contentV) contentV->setAlpha(0); }, [fadeThenComplete](bool) { fadeThenComplete(); });
            return;
        case kWLXAlertAnimateOutSwipedAway:
            fadeThenComplete();
            return;
        case kWLXAlertAnimateOutAfterAction:
            if (auto c = content()) c->animateDismissLongLookWithCompletion(fadeThenComplete);
            else fadeThenComplete();
            return;
        case kWLXAlertAnimateOutImmediately:
            complete();
            return;
        default:
            break;
    }
    auto label = timeLabel_;
    ui::View::animate(
        0.2, [label] { if (label) label->setAlpha(0); },
        [weak, contentV, fadeThenComplete](bool) {
            auto self = weak.lock();
            if (!self) return fadeThenComplete();
            if (auto c = self->content(); c && c->implementsAnimateSlideDownDismissLongLook()) {
                c->animateSlideDownDismissLongLookWithCompletion(fadeThenComplete);
                return;
            }
            if (!contentV) return fadeThenComplete();
            const double distance = WLXBaseAlertLayout::current().slideDownDistance;
            ui::View::animate(0.4, [contentV, distance] {
                auto f = contentV->frame();
                f.origin.y += distance;
                contentV->setFrame(f);
            });
            ui::View::animate(0.5, [contentV] { contentV->setAlpha(0); }, [fadeThenComplete](bool) { fadeThenComplete(); });
        });
}

void WLXBaseAlertViewController::fadeOutWithCompletion(std::function<void(bool finished)> completion) {
    auto bg = backgroundView_;
    auto label = timeLabel_;
    ui::View::animate(
        0.4425, 0.08, 0,
        [bg, label] {
            if (bg) bg->setAlpha(0);
            if (label) label->setAlpha(0);
        },
        [completion = std::move(completion)](bool finished) {
            if (completion) completion(finished);
        });
}

// --- time label

void WLXBaseAlertViewController::fadeTimeLabelIfNeeded() {
    if (!timeLabel_) return;
    auto c = content();
    const bool longLook = c && c->presentationMode() == WUISBulletinPresentationModeLongLook;
    if (!longLook || appearanceState() == ui::AppearanceState::Disappearing) {
        timeLabel_->setAlpha(0);
        return;
    }
    const bool atTop = std::fabs(contentOffset_.y) < double(FLT_EPSILON);
    const bool hidden = std::fabs(timeLabel_->alpha()) < double(FLT_EPSILON);
    auto label = timeLabel_;
    if (hidden && atTop) ui::View::animate(0.2, [label] { label->setAlpha(1); });
    else if (!hidden && !atTop) ui::View::animate(0.2, [label] { label->setAlpha(0); });
}

void WLXBaseAlertViewController::quickLongLookDidPresentMode(int) { fadeTimeLabelIfNeeded(); }

void WLXBaseAlertViewController::quickLongLookDidScrollToContentOffset(ui::Point offset) {
    contentOffset_ = offset;
    fadeTimeLabelIfNeeded();
}

void WLXBaseAlertViewController::quickLongLookDidEndScrollingAtContentOffset(ui::Point offset) {
    contentOffset_ = offset;
    fadeTimeLabelIfNeeded();
    if (timeLabel_) timeLabel_->setPaused(false);
}

void WLXBaseAlertViewController::willBeginDraggingInQuickLongLook() {
    if (timeLabel_) timeLabel_->setPaused(true);
}

}  // namespace whirlex
