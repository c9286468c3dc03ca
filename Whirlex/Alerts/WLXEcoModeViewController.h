#pragma once

// The power-reserve clock: the current time, large, on black, once the shell has given way. Its
// hour follows the locale's clock (12 or 24 hours). Main thread.

#include <functional>
#include <string>

#include "kestros/ui/ViewController.h"

namespace kestros::ui {
class Label;
}

namespace whirlex {

class WLXEcoModeViewController : public kestros::ui::ViewController {
public:
    void setUserInitiated(bool v) { userInitiated_ = v; }
    void setTwentyFourHourTime(bool v) { twentyFourHourTime_ = v; }
    void setThermalTrap(bool v) { thermalTrap_ = v; }
    bool userInitiated() const { return userInitiated_; }
    bool twentyFourHourTime() const { return twentyFourHourTime_; }
    bool thermalTrap() const { return thermalTrap_; }

    // Shows (or hides) the clock; the completion runs once that is on the display.
    void showEcoMode(bool show, std::function<void()> completion);
    // The time the clock shows ("14:05" or "2:05").
    std::string timeText() const;

    void loadView() override;
    std::string className() const override { return "WLXEcoModeViewController"; }

    // The clock's text for a local hour and minute.
    static std::string formatTime(int hour, int minute, bool twentyFourHourTime);

private:
    bool userInitiated_ = false;
    bool twentyFourHourTime_ = true;
    bool thermalTrap_ = false;
    std::shared_ptr<kestros::ui::Label> clock_;
};

// Whether the current locale's clock has 24 hours (its hour format has no day-period marker).
bool WLXLocaleUsesTwentyFourHourTime();

}  // namespace whirlex
