#pragma once

// What the Wi-Fi manager client reaches of the rest of the daemon: the policy manager (support
// flags, its Wi-Fi controller, the server queue) and the three link-evaluation managers, which
// take Wi-Fi link-state and link-quality messages and say whether they want link-quality reports.

#include <memory>

#include "coexordd/LinkEval/CXO_LinkEvalManagerInterface.h"
#include "coexordd/WiFi/CXN_WifiDelegate.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace coexordd {

class CXN_WiFiServiceEnvironment {
public:
    virtual ~CXN_WiFiServiceEnvironment() = default;
    virtual bool coexSupported() = 0;
    virtual bool iRATSupported() = 0;
    // The policy manager's Wi-Fi controller, none while no Wi-Fi client is registered. Read on the
    // server queue.
    virtual std::shared_ptr<CXN_WifiDelegate> getWiFiController() = 0;
    virtual kestros::dispatch::QueuePtr serverQueue() = 0;
    // The managers, none where the platform has no link evaluation.
    virtual std::shared_ptr<CXO_HandoverManagerInterface> handoverManager() = 0;
    virtual std::shared_ptr<CXO_LinkEvalManagerInterface> lksLinkEvalManager() = 0;
    virtual std::shared_ptr<CXO_LinkEvalManagerInterface> bwEvalManager() = 0;
};

}  // namespace coexordd
