#pragma once

// The lock screen's content while passcode entry is blocked after failed attempts: a count-down
// of the minutes until the next attempt (the number large), refreshed as each minute runs out, or,
// in lockout, a title and a line saying the lock is indefinite. Main queue.

#include <memory>
#include <string>

#include "kestros/ui/Label.h"
#include "kestros/ui/ViewController.h"

namespace kestros::wlx {
class WLXPITimer;
}

namespace whirlex {

class WLXBlockedViewController : public kestros::ui::ViewController {
public:
    ~WLXBlockedViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    std::string className() const override { return "WLXBlockedViewController"; }

    const std::shared_ptr<kestros::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<kestros::ui::Label>& tryAgainInLabel() const { return tryAgainInLabel_; }
    const std::shared_ptr<kestros::ui::Label>& timeLabel() const { return timeLabel_; }
    const std::shared_ptr<kestros::ui::Label>& lockoutLabel() const { return lockoutLabel_; }
    bool tryAgainTextOnTop() const { return tryAgainTextOnTop_; }
    // Seconds until the next refresh, or a negative number when none is due.
    double secondsUntilRefresh() const { return refreshInterval_; }

private:
    void updateTimeDisplayAndScheduleTimer();
    void clearTimer();

    std::shared_ptr<kestros::ui::Label> titleLabel_, tryAgainInLabel_, timeLabel_, lockoutLabel_;
    std::shared_ptr<kestros::wlx::WLXPITimer> updateTimer_;
    double refreshInterval_ = -1;
    bool tryAgainTextOnTop_ = false;
};

}  // namespace whirlex
