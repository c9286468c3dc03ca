#pragma once

// The alert test tools bring up with the "com.quillon.whirlex.genericAlert" trigger: successive
// alerts walk through six texts and zero to three buttons, so every layout shows in turn.

#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAlertServices.h"

namespace whirlex {

inline constexpr const char* kWLXGenericAlertTriggerName = kWLXGenericAlertUITriggerName;

class WLXUITriggerGenericAlert : public WLXGenericAlertItem {
public:
    void configureAlert() override;
    // Button titles in order (each an action of style 1 without handler).
    const std::vector<std::string>& buttonTitles() const { return buttons_; }
    static constexpr int kButtonStyle = 1;

private:
    std::vector<std::string> buttons_;
};

// Registers the generic-alert trigger (the generic alert provider answers it): reasons 0 to 2
// present a new alert and succeed; any other reason is left unanswered.
void WLXRegisterGenericAlertTrigger();

}  // namespace whirlex
