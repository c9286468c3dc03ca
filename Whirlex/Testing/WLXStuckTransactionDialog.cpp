#include "Whirlex/Testing/WLXStuckTransactionDialog.h"

#include "kestros/ui/Screen.h"

namespace whirlex {

using namespace kestros;

void WLXStuckTransactionDialog::show() {
    if (state_ != State::Hidden) return;
    state_ = State::Presenting;
    std::weak_ptr<WLXStuckTransactionDialog> weak = weak_from_this();
    auto crash = WLXUIAlertAction::actionWithTitle(kCrashActionTitle, 1, [weak](WLXUIAlertAction&) {
        if (auto self = weak.lock()) self->requestCrash();
    });
    alertViewController_ =
        WLXAlertSheetViewController::alertSheetControllerWithActions({crash}, "Stuck Transaction", "Whirlex has timed out");
    window_ = ui::Window::create(ui::Screen::main().bounds());
    window_->setBackgroundColor(ui::Color::rgb(0, 0, 1));
    window_->setLevel(kWLXStuckTransactionWindowLevel);
    window_->setRootViewController(alertViewController_);
    window_->makeKeyAndVisible();
    alertViewController_->animatePresentationWithCompletion([weak] {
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
    alertViewController_->animateDismissalWithCompletion([weak] {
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
