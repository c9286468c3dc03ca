#pragma once

// The alert provider that passcode prompts are shown through; registered with the alert manager
// when it is first asked for.

#include <memory>
#include <string>

#include "Whirlex/Alerts/WLXAlertManager.h"

namespace whirlex {

class WLXPasscodePromptAlertProvider : public WLXAlertProvider {
public:
    static std::shared_ptr<WLXPasscodePromptAlertProvider> sharedInstance();
    std::string providerName() const override { return "WLXPasscodePromptAlertProvider"; }
};

}  // namespace whirlex
