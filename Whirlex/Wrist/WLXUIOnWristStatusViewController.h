#pragma once

// The on-wrist state shown and counted: with the internal setting "ShowOnWristStatus" on, a
// 3-by-3-point square in the top-right corner above alerts (green worn, yellow while a detection
// runs, red otherwise); and, whatever the setting, the seconds spent in each state added to
// statistics once an hour and at every change. Main queue only.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::wlx {
class WLXPITimer;
}

namespace whirlex {

class WLXStatusIndicatorWindow;
class WLXUIOnWristManager;

class WLXUIOnWristStatusViewController : public WLXSharedComponent<WLXUIOnWristStatusViewController>,
                                         public std::enable_shared_from_this<WLXUIOnWristStatusViewController> {
public:
    static constexpr const char* kComponentName = "WLXUIOnWristStatusViewController";
    ~WLXUIOnWristStatusViewController();

    const std::shared_ptr<WLXStatusIndicatorWindow>& window() const { return window_; }
    const std::shared_ptr<kestros::wlx::WLXPITimer>& loggingTimer() const { return loggingTimer_; }
    // The registration of the setting's named notification (-1 before it is made).
    int showStatusTokenForTesting() const { return showStatusToken_; }
    void loggingTimerFired();
    // Books the seconds since the previous call to the state that held since then, and
    // remembers state from now on.
    static void logOnWristDuration(int64_t state);

private:
    friend class WLXSharedComponent<WLXUIOnWristStatusViewController>;
    WLXUIOnWristStatusViewController() = default;
    void didCreate();
    void setLoggingTimer();
    void reloadDisplayPreferences();
    void displayPreferencesChanged();
    // The notification's object is the on-wrist manager that posted it.
    void handleOnWristStateChanged(const kestros::notify::Notification& notification);
    void updateViewForOnWristManager(const WLXUIOnWristManager& manager);
    // Seconds since the reference date of 1 September 2014: a clock before it is not set.
    static double getSunriseDate();

    std::shared_ptr<WLXStatusIndicatorWindow> window_;
    std::shared_ptr<kestros::wlx::WLXPITimer> loggingTimer_;
    std::vector<kestros::notify::ObserverToken> observers_;
    int showStatusToken_ = -1;
};

}  // namespace whirlex
