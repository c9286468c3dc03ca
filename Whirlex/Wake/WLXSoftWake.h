#pragma once

// One soft wake: from its start until the alarm time the display is held on and undimmed (by a
// client backlight assertion, as any other process would hold it) and its brightness climbs in equal steps from the initial to the maximum level, the last step at the
// alarm. Main queue only.

#include <cstdint>
#include <functional>
#include <memory>

namespace kestros::wlx {
class WLXPITimer;
class WLXSBacklightAssertion;
}

namespace whirlex {

class WLXSoftWake : public std::enable_shared_from_this<WLXSoftWake> {
public:
    // alarmTime: wall-clock seconds since 1970.
    static std::shared_ptr<WLXSoftWake> softwakeWithAlarmTime(double alarmTime);
    ~WLXSoftWake();

    void start();
    void cancel();

    bool active() const { return active_; }
    void setActive(bool v) { active_ = v; }
    bool debug() const { return debug_; }
    void setDebug(bool v) { debug_ = v; }
    double alarmTime() const { return alarmTime_; }
    void setAlarmTime(double t) { alarmTime_ = t; }
    uint32_t step() const { return step_; }
    void setStep(uint32_t s) { step_ = s; }
    uint32_t steps() const { return steps_; }
    void setSteps(uint32_t s) { steps_ = s; }
    float initialBrightness() const { return initialBrightness_; }
    void setInitialBrightness(float b) { initialBrightness_ = b; }
    float maxBrightness() const { return maxBrightness_; }
    void setMaxBrightness(float b) { maxBrightness_ = b; }
    const std::shared_ptr<kestros::wlx::WLXPITimer>& stepTimer() const { return stepTimer_; }
    const std::shared_ptr<kestros::wlx::WLXSBacklightAssertion>& backlightAssertion() const { return backlightAssertion_; }
    const std::shared_ptr<kestros::wlx::WLXPITimer>& tickleTimer() const { return tickleTimer_; }

private:
    explicit WLXSoftWake(double alarmTime) : alarmTime_(alarmTime) {}
    void stepBrightness();
    void changeBrightness();
    void setBrightness(float brightness);
    void tickleBacklightAssertion();
    void cancelBrightnessStepping();

    bool active_ = false;
    bool debug_ = false;
    double alarmTime_;
    uint32_t step_ = 0;
    uint32_t steps_ = 100;
    float initialBrightness_ = 0;
    float maxBrightness_ = 1;
    std::shared_ptr<kestros::wlx::WLXPITimer> stepTimer_;
    std::shared_ptr<kestros::wlx::WLXSBacklightAssertion> backlightAssertion_;
    std::shared_ptr<kestros::wlx::WLXPITimer> tickleTimer_;
    bool stepping_ = false;
};

}  // namespace whirlex
