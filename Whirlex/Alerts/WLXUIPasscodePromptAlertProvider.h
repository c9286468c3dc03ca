#pragma once

// The alert provider under whose name the shell's passcode-prompt service shows and removes its
// passcode alerts: the service asks the alert manager through this provider's delegate. Made on
// first use, when it registers with the alert manager. Main thread.

#include <memory>

#include "Whirlex/Alerts/WLXAlertManager.h"

namespace whirlex {

class WLXUIPasscodePromptAlertProvider : public WLXAlertProvider {
public:
    static std::shared_ptr<WLXUIPasscodePromptAlertProvider> sharedInstance();
    std::string providerName() const override { return "WLXUIPasscodePromptAlertProvider"; }
};

}  // namespace whirlex
