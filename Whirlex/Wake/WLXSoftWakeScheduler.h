#pragma once

// Plans soft wakes for plug-ins (an alarm while the device lies docked at night): the ramp may
// start only while docked, with the display off for at least 10 s, and soft wake not disabled;
// a cancel puts back the brightness the wearer had. Main queue.

#include <memory>
#include <optional>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/wlx/WLXPI.h"

namespace kestros::wlx {
class WLXPIDispatchTimer;
}

namespace whirlex {

class WLXSoftWake;

// Posted on the plug-in library's weak notification centre when the device leaves its dock.

class WLXSoftWakeScheduler : public WLXSharedComponent<WLXSoftWakeScheduler>,
                             public kestros::wlx::WLXPISoftWakeSchedulerProtocol,
                             public std::enable_shared_from_this<WLXSoftWakeScheduler> {
public:
    static constexpr const char* kComponentName = "WLXSoftWakeScheduler";
    static constexpr const char* kServiceIdentifier = "com.quillon.Whirlex.softwake";
    static std::shared_ptr<WLXSoftWakeScheduler> sharedScheduler() { return sharedInstance(); }
    ~WLXSoftWakeScheduler() override;

    // alarmTime: wall-clock seconds since 1970. Both hop to the main queue.
    void scheduleSoftWake(double alarmTime) override;
    void cancelSoftWake() override;

    bool debug() const { return debug_; }
    bool disabled() const { return disabled_; }
    bool pending() const { return pending_; }
    float softwakeInterval() const { return softwakeInterval_; }
    float brightnessBefore() const { return brightnessBefore_; }
    float maxBrightness() const { return maxBrightness_; }
    float initialBrightness() const { return initialBrightness_; }
    const std::shared_ptr<WLXSoftWake>& softwake() const { return softwake_; }
    uint32_t steps() const { return steps_; }
    std::optional<double> lastScreenOff() const { return lastScreenOff_; }
    const std::shared_ptr<kestros::wlx::WLXPIDispatchTimer>& softwakeStartTimer() const { return softwakeStartTimer_; }

private:
    friend class WLXSharedComponent<WLXSoftWakeScheduler>;
    WLXSoftWakeScheduler();
    void didCreate();

    void initializeResetValues();
    void loadPreferences();
    void preferenceChanged(const char* name);
    void scheduleSoftwakeStartTimer(double date);
    double softwakeStartTime() const;
    void startTimerFired();
    void startSoftwake();
    void cancelSoftWakeNow();
    void backlightWillTurnOff();
    void backlightDidTurnOff();
    void backlightDidTurnOn();
    void didUndock();

    bool debug_ = false;
    bool disabled_ = false;
    bool pending_ = false;
    float softwakeInterval_ = 300.0f;
    std::shared_ptr<kestros::wlx::WLXPIDispatchTimer> softwakeStartTimer_;
    float brightnessBefore_ = 0;
    float maxBrightness_ = 1.0f;
    float initialBrightness_ = -1.0f;
    std::shared_ptr<WLXSoftWake> softwake_;
    uint32_t steps_ = 100;
    std::optional<double> lastScreenOff_;
    std::vector<kestros::notify::ObserverToken> centreTokens_;
    std::vector<int> namedTokens_;
};

}  // namespace whirlex
