#pragma once

// The dialog an internal install shows when a workspace transaction outlived its watchdog: a blue
// window at level 4996 with a sheet "Stuck Transaction" / "Whirlex has timed out" and one action,
// "Kill Whirlex". Its delegate decides what the action and the dismissal mean. Main thread.

#include <memory>

#include "Whirlex/Alerts/WLXAlertSheetViewController.h"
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
    static constexpr const char* kCrashActionTitle = "Kill Whirlex";

    void setDelegate(std::weak_ptr<WLXStuckTransactionDialogDelegate> d) { delegate_ = std::move(d); }
    void show();
    void dismiss();
    void requestCrash();

    State presentationState() const { return state_; }
    bool needsDismissalAfterPresentation() const { return needsDismissal_; }
    kestros::ui::WindowPtr window() const { return window_; }
    // The sheet of the last show; it stays after the dialog is hidden until the next show.
    const std::shared_ptr<WLXAlertSheetViewController>& alertViewController() const { return alertViewController_; }
    // The action's view, for tests and input.
    kestros::ui::ViewPtr crashButton() const {
        return alertViewController_ ? alertViewController_->buttonForActionAtIndex(0) : nullptr;
    }

private:
    void presentationDone();
    void dismissalDone();
    void dismissIfNeeded();

    bool needsDismissal_ = false;
    std::weak_ptr<WLXStuckTransactionDialogDelegate> delegate_;
    kestros::ui::WindowPtr window_;
    std::shared_ptr<WLXAlertSheetViewController> alertViewController_;
    State state_ = State::Hidden;
};

}  // namespace whirlex
