#pragma once

// Runs the background warm-up work of its schedule providers (prelaunching apps, preheating
// glances) while the wearer is not looking: one timer for the earliest wish of all providers, at
// most one provider per firing, never while the screen is or will be on, during setup, before the
// first unlock after boot, or when "PrelauncherDisabled" is set. All state lives on its queue.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Whirlex/Glances/WLXPrelaunchScheduleProvider.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/ViewController.h"
#include "kestros/wlx/WLXPITimer.h"

namespace whirlex {

inline constexpr const char* kWLXPrelauncherDisabledKey = "PrelauncherDisabled";
inline constexpr const char* kWLXPrelaunchQueueLabel = "com.quillon.Whirlex.prelaunchmanager";
inline constexpr const char* kWLXPrelaunchTimerIdentifier = "com.quillon.whirlex.prelaunch";

class WLXPrelaunchManager : public WLXSharedComponent<WLXPrelaunchManager>,
                            public WLXPrelaunchScheduleProviderDelegate,
                            public std::enable_shared_from_this<WLXPrelaunchManager> {
public:
    static constexpr const char* kComponentName = "WLXPrelaunchManager";
    // A timer is never set closer than this, and a provider runs only when its date is nearer
    // than the execution window.
    static constexpr double kMinimumTimerDelay = 5;
    static constexpr double kExecutionWindow = 600;

    ~WLXPrelaunchManager() override;

    // Both only enqueue: the provider is resumed, appended and the timer re-planned on the queue.
    void addScheduleProvider(WLXPrelaunchScheduleProviderPtr provider);
    void removeScheduleProvider(const WLXPrelaunchScheduleProviderPtr& provider);
    void scheduleProviderChangedSchedule(WLXPrelaunchScheduleProvider& provider) override;

    // Kept for the switcher, not otherwise used.
    void setGlanceSwitcherViewController(std::shared_ptr<kestros::ui::ViewController> s);
    std::shared_ptr<kestros::ui::ViewController> glanceSwitcherViewController() const;

    bool disabled() const { return disabled_; }
    void setDisabled(bool d) { disabled_ = d; }
    // A copy, read on the queue.
    std::vector<WLXPrelaunchScheduleProviderPtr> scheduleProviders() const;
    const std::shared_ptr<kestros::wlx::WLXPITimer>& timer() const { return timer_; }
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

private:
    friend class WLXSharedComponent<WLXPrelaunchManager>;
    WLXPrelaunchManager();
    void didCreate();

    void _scheduleTimer();
    bool _shouldScheduleTimer();
    double _nextScheduledDate();
    WLXPrelaunchScheduleProviderPtr _nextScheduledProvider();
    std::pair<double, WLXPrelaunchScheduleProviderPtr> _nextScheduled();
    void _handleTimer();
    void _backlightWillTurnOn();
    void _backlightDidTurnOff();

    std::atomic<bool> disabled_{false};
    mutable std::mutex switcherLock_;
    std::shared_ptr<kestros::ui::ViewController> glanceSwitcherViewController_;
    std::vector<WLXPrelaunchScheduleProviderPtr> scheduleProviders_;  // queue only
    std::shared_ptr<kestros::wlx::WLXPITimer> timer_;
    kestros::dispatch::QueuePtr queue_;
    std::vector<kestros::notify::ObserverToken> observers_;
};

}  // namespace whirlex
