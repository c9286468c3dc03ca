#include "Whirlex/Testing/WLXStuckTransactionDialog.h"

#include "kestros/dispatch/Queue.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

using namespace kestros;

namespace {
time::Duration animation() {
    return std::chrono::duration_cast<time::Duration>(
        std::chrono::duration<double>(WLXStuckTransactionDialog::kAnimationSeconds));
}
ui::ViewPtr label(const ui::Rect& frame, const std::string& text, ui::Color color) {
    auto l = ui::Label::create(frame, text);
    l->setTextColor(color);
    l->setTextAlignment(ui::TextAlignment::Center);
    l->setNumberOfLines(2);
    return l;
}
}  // namespace

void WLXStuckTransactionDialog::show() {
    if (state_ != State::Hidden) return;
    state_ = State::Presenting;
    auto bounds = ui::Screen::main().bounds();
    window_ = ui::Window::create(bounds);
    window_->setBackgroundColor(ui::Color::rgb(0, 0, 1));
    window_->setLevel(kWLXStuckTransactionWindowLevel);
    const double w = bounds.size.width, h = bounds.size.height;
    sheet_ = ui::View::create({{8, h * 0.2}, {w - 16, h * 0.6}});
    sheet_->setBackgroundColor(ui::Color::white(0.15));
    sheet_->setCornerRadius(8);
    sheet_->addSubview(label({{4, 8}, {w - 24, 22}}, "Stuck Transaction", ui::Color::whiteColor()));
    sheet_->addSubview(label({{4, 34}, {w - 24, 36}}, "Whirlex has timed out", ui::Color::white(0.8)));
    button_ = ui::View::create({{8, h * 0.6 - 44}, {w - 32, 36}});
    button_->setBackgroundColor(ui::Color::rgb(0.9, 0.2, 0.2));
    button_->setCornerRadius(6);
    button_->addSubview(label({{0, 8}, {w - 32, 20}}, "Kill Whirlex", ui::Color::whiteColor()));
    std::weak_ptr<WLXStuckTransactionDialog> weak = weak_from_this();
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    tap->addTarget([weak](ui::GestureRecognizer& g) {
        if (g.state() != ui::kGestureRecognized) return;
        if (auto self = weak.lock()) self->requestCrash();
    });
    button_->addGestureRecognizer(tap);
    sheet_->addSubview(button_);
    window_->addSubview(sheet_);
    window_->makeKeyAndVisible();
    dispatch::Queue::main()->after(animation(), [weak] {
        if (auto self = weak.lock()) self->presentationDone();
    });
}

void WLXStuckTransactionDialog::presentationDone() {
    state_ = State::Shown;
    dismissIfNeeded();
}

void WLXStuckTransactionDialog::dismiss() {
    if (state_ == State::Presenting) {
        needsDismissal_ = true;
        return;
    }
    if (state_ != State::Shown) return;
    state_ = State::Dismissing;
    std::weak_ptr<WLXStuckTransactionDialog> weak = weak_from_this();
    dispatch::Queue::main()->after(animation(), [weak] {
        if (auto self = weak.lock()) self->dismissalDone();
    });
}

void WLXStuckTransactionDialog::dismissalDone() {
    if (window_) window_->setHidden(true);
    window_.reset();
    state_ = State::Hidden;
    if (auto d = delegate_.lock()) d->stuckTransactionDialogDidDismiss(*this);
}

void WLXStuckTransactionDialog::dismissIfNeeded() {
    if (!needsDismissal_ || state_ != State::Shown) return;
    needsDismissal_ = false;
    dismiss();
}

void WLXStuckTransactionDialog::requestCrash() {
    if (auto d = delegate_.lock()) d->stuckTransactionDialogDidSelectCrash(*this);
}

}  // namespace whirlex
