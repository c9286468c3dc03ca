#pragma once

// The dialog an internal install shows when a workspace transaction outlived its watchdog: a blue
// window at level 4996 with a sheet "Stuck Transaction" / "Whirlex has timed out" and one action,
// "Kill Whirlex". Its delegate decides what the action and the dismissal mean. Main thread.

#include <memory>

#include "kestros/ui/Label.h"
#include "kestros/ui/Window.h"

namespace whirlex {

class WLXStuckTransactionDialog;

class WLXStuckTransactionDialogDelegate {
public:
    virtual ~WLXStuckTransactionDialogDelegate() = default;
    virtual void stuckTransactionDialogDidSelectCrash(WLXStuckTransactionDialog& dialog) = 0;
    virtual void stuckTransactionDialogDidDismiss(WLXStuckTransactionDialog& dialog) = 0;
};

inline constexpr double kWLXStuckTransactionWindowLevel = 4996;

class WLXStuckTransactionDialog : public std::enable_shared_from_this<WLXStuckTransactionDialog> {
public:
    enum class State : unsigned { Hidden = 0, Presenting = 1, Shown = 2, Dismissing = 3 };
    // The sheet's presentation and dismissal animations.
    static constexpr double kAnimationSeconds = 0.3;

    void setDelegate(std::weak_ptr<WLXStuckTransactionDialogDelegate> d) { delegate_ = std::move(d); }
    void show();
    void dismiss();
    void requestCrash();

    State presentationState() const { return state_; }
    bool needsDismissalAfterPresentation() const { return needsDismissal_; }
    kestros::ui::WindowPtr window() const { return window_; }
    // The action's view, for tests and input.
    kestros::ui::ViewPtr crashButton() const { return button_; }

private:
    void presentationDone();
    void dismissalDone();
    void dismissIfNeeded();

    bool needsDismissal_ = false;
    std::weak_ptr<WLXStuckTransactionDialogDelegate> delegate_;
    kestros::ui::WindowPtr window_;
    kestros::ui::ViewPtr sheet_;
    kestros::ui::ViewPtr button_;
    State state_ = State::Hidden;
};

}  // namespace whirlex
