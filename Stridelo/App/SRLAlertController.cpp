/*
 * Shows a content view in an overlay window for a limited time and then takes the window down. The
 * alert controller picks the blur source, builds the window and starts the display; the view
 * controller then runs fade-in, hold and fade-out as a chain in which each stage starts the next.
 * The closures of that chain own both controllers and the window, so nothing else has to keep them
 * alive. The last one hides the window and lets it go. The standard content view places its two
 * labels by their text baselines, not by their frames.
 */
#include "Stridelo/App/SRLAlertController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "kestros/dispatch/Queue.h"
#include "kestros/ui/BlurViewFactory.h"
#include "kestros/ui/Font.h"

namespace stridelo {

namespace ui = kestros::ui;

namespace {

constexpr double kFadeDuration = 0.3;
constexpr double kTitleFirstBaseline = 50;
constexpr double kMessageBaselineGap = 25;
constexpr double kSideInset = 2;
constexpr double kBottomInset = 2;

// A cross-cast from the view to an interface it may not implement. The result is null for other
// views and for an empty pointer, so callers test it before use.
SRLAlertView* alertProtocol(const ui::ViewPtr& v) { return dynamic_cast<SRLAlertView*>(v.get()); }

}  // namespace

// MARK: - SRLAlertViewController

SRLAlertViewController::SRLAlertViewController(ui::ViewPtr alertView, ui::ViewPtr blurSourceView)
    : alertView_(std::move(alertView)), blurSource_(blurSourceView) {}

// The source is held weakly from here on, so the overlay does not prolong its life. If it is gone
// by the time loadView runs, an empty image view takes the place of the blur.
std::shared_ptr<SRLAlertViewController> SRLAlertViewController::initWithAlertView(ui::ViewPtr alertView,
                                                                                 ui::ViewPtr blurSourceView) {
    return ui::makeViewController<SRLAlertViewController>(std::move(alertView), std::move(blurSourceView));
}

void SRLAlertViewController::loadView() {
    auto root = ui::View::create(ui::Rect{});
    root->setBackgroundColor(ui::Color::clear());
    auto& factory = ui::VUKBlurViewFactory::shared();
    if (auto source = blurSource_.lock()) {
        // The app below may have changed since the last still of it was made.
        factory.invalidateBlursForSource(*source);
        blurView_ = factory.newBlurViewForSource(*source, ui::kBlurStyleStandard);
    } else {
        blurView_ = ui::ImageView::create();
    }
    // The blur goes in first so that the content lies over it.
    root->addSubview(blurView_);
    if (alertView_) root->addSubview(alertView_);
    // The controller owns the root view and the root owns this handler; a strong capture would
    // close the circle and neither would be freed.
    root->setLayoutHandler([weak = std::weak_ptr<SRLAlertViewController>(
                                std::static_pointer_cast<SRLAlertViewController>(shared()))](ui::View& v) {
        auto self = weak.lock();
        if (!self) return;
        if (self->blurView_) self->blurView_->setFrame(v.bounds());
        if (self->alertView_) self->alertView_->setFrame(v.bounds());
    });
    setView(root);
}

void SRLAlertViewController::displayForDuration(double duration, std::function<void()> completion) {
    auto root = view();
    // Set before the animation starts, so that the fade has a hidden state to begin from.
    root->setAlpha(0);
    if (auto* protocol = alertProtocol(alertView_)) protocol->alertViewWillPresent();
    // A negative or non-finite hold would never end or end at once: hold nothing instead.
    const double hold = std::isfinite(duration) && duration > 0 ? duration : 0;
    // This strong reference travels through each stage below and is given up when the last closure
    // is destroyed.
    auto self = std::static_pointer_cast<SRLAlertViewController>(shared());
    ui::View::animate(
        kFadeDuration, 0, ui::AnimationOptions::kCurveEaseOut, [root] { root->setAlpha(1); },
        [self, root, hold, completion = std::move(completion)](bool) mutable {
            const auto delay = std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(hold));
            // The lambda is mutable so that completion can be moved on to the next stage; in a
            // const closure the move would turn into a copy.
            kestros::dispatch::Queue::main()->after(delay, [self, root, completion = std::move(completion)]() mutable {
                // Looked up again here, so the call goes to the content view that is set when the
                // hold ends.
                if (auto* protocol = alertProtocol(self->alertView_)) protocol->alertViewWillDismiss();
                ui::View::animate(
                    kFadeDuration, 0, ui::AnimationOptions::kCurveEaseIn, [root] { root->setAlpha(0); },
                    [self, completion = std::move(completion)](bool) {
                        // An empty completion is allowed; calling an empty std::function would
                        // throw.
                        if (completion) completion();
                    });
            });
        });
}

// MARK: - SRLAlertController

std::shared_ptr<SRLAlertController> SRLAlertController::initWithAlertView(ui::ViewPtr alertView) {
    return std::make_shared<SRLAlertController>(std::move(alertView));
}

void SRLAlertController::showForDuration(double duration) {
    // Read before the overlay exists. As the overlay does not become key, a second notice shown
    // during the first also blurs the app's window.
    ui::ViewPtr source = ui::Window::keyWindow();
    auto controller = SRLAlertViewController::initWithAlertView(alertView_, source);
    auto window = ui::Window::create();
    window_ = window;
    window->setRootViewController(controller);
    window->setLevel(ui::WindowLevel::kStatusBar);
    window->setUserInteractionEnabled(false);
    // Shown without becoming the key window: the app keeps its first responder and crown.
    window->setHidden(false);
    controller->beginAppearanceTransition(true, false);
    controller->endAppearanceTransition();
    // Lays out before the fade starts, so that the blur and the content have their frames from the
    // first visible moment.
    window->layoutIfNeeded();
    // Requires that a shared_ptr owns this object, as initWithAlertView arranges; on a stack
    // object shared_from_this would throw.
    auto self = std::static_pointer_cast<SRLAlertController>(shared_from_this());
    // The closure holds its own window, so the window survives even when a later call overwrites
    // window_. With A shown and then B, the end of A finds B in window_ and leaves it; the end of
    // B clears it.
    controller->displayForDuration(duration, [self, window] {
        window->setHidden(true);
        // Shown twice, the later window stays the one to keep.
        if (self->window_ == window) self->window_.reset();
    });
}

// MARK: - SRLSessionInteractionAlertView

std::shared_ptr<SRLSessionInteractionAlertView> SRLSessionInteractionAlertView::initWithTitle(const std::string& title,
                                                                                             const std::string& message) {
    auto v = ui::makeView<SRLSessionInteractionAlertView>(ui::Rect{});
    v->setUp(title, message);
    return v;
}

void SRLSessionInteractionAlertView::setUp(const std::string& title, const std::string& message) {
    setBackgroundColor(ui::Color::clear());
    titleLabel_ = ui::Label::create(ui::Rect{}, title);
    titleLabel_->setFont(ui::Font::system(17));
    titleLabel_->setTextColor(ui::Color::whiteColor());
    titleLabel_->setBackgroundColor(ui::Color::clear());
    titleLabel_->setTextAlignment(ui::TextAlignment::Center);
    // Zero means no limit on lines, so a long title wraps and the height measured in
    // layoutSubviews grows with it.
    titleLabel_->setNumberOfLines(0);
    messageLabel_ = ui::Label::create(ui::Rect{}, message);
    messageLabel_->setFont(ui::Font::system(11));
    messageLabel_->setTextColor(ui::Color::white(0.7, 1));
    messageLabel_->setBackgroundColor(ui::Color::clear());
    messageLabel_->setTextAlignment(ui::TextAlignment::Center);
    messageLabel_->setNumberOfLines(0);
    addSubview(titleLabel_);
    addSubview(messageLabel_);
}

void SRLSessionInteractionAlertView::layoutSubviews() {
    View::layoutSubviews();
    const ui::Rect b = bounds();
    // Bounds narrower than the two side insets give a width of 0 and not a negative one.
    const double width = std::max(0.0, b.size.width - 2 * kSideInset);
    const double height = std::max(0.0, b.size.height);

    // The title as tall as its text, moved so that its first baseline sits at 50.
    const double titleHeight = titleLabel_->sizeThatFits({width, height}).height;
    // A provisional frame at y = 0: the baselines are read from the label once it has its final
    // size. If the first baseline then lies 16 down, the title's top moves to 50 - 16 = 34.
    titleLabel_->setFrame({{kSideInset, 0}, {width, titleHeight}});
    const double titleTop = kTitleFirstBaseline - titleLabel_->firstBaseline();
    titleLabel_->setFrame({{kSideInset, titleTop}, {width, titleHeight}});
    // Equals 50 for a title of one line and grows with each further line, which pushes the message
    // down.
    const double titleLastBaseline = titleTop + titleLabel_->lastBaseline();

    // Labels draw their text centred in their height, so the message is as tall as its text
    // (cut off 2 points above the bottom) for its first baseline to land 25 below the title's.
    const double bottom = b.size.height - kBottomInset;
    const double messageHeight = messageLabel_->sizeThatFits({width, height}).height;
    messageLabel_->setFrame({{kSideInset, 0}, {width, messageHeight}});
    const double messageTop = titleLastBaseline + kMessageBaselineGap - messageLabel_->firstBaseline();
    // The height is limited to what is left above the bottom inset. With bounds 100 high and the
    // message's top at 84, at most 98 - 84 = 14 remain; a message that starts below the inset gets
    // height 0.
    messageLabel_->setFrame({{kSideInset, messageTop}, {width, std::max(0.0, std::min(messageHeight, bottom - messageTop))}});
}

}  // namespace stridelo
