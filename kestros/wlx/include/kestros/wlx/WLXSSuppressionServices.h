#pragma once

// The shell's two suppression services as its clients and the shell both speak them: alert
// suppression (kWLXSAlertSuppressionServiceName; alerts wait while an entitled client is in front)
// and application-launch suppression (WLXSApplicationLaunchSuppressionMachServiceName; no app is
// launched in front while a client holds one). Every request is one-way.

#include <memory>
#include <string>
#include <vector>

#include "kestros/qpc/Interface.h"
#include "kestros/wlx/WLXSConstants.h"

namespace kestros::wlx {

// The process named is the caller's own.
struct WLXSAlertSuppressionServiceInterface {
    virtual ~WLXSAlertSuppressionServiceInterface() = default;
    virtual void activateAssertion(std::string assertion, int processID) = 0;
    virtual void activateAssertionWithReason(std::string assertion, int processID, std::string reasonIdentifier) = 0;
    virtual void activateModalAppAssertion(std::string assertion, int processID, std::vector<std::string> allowingServices) = 0;
    virtual void deactivateAssertion(std::string assertion, int processID) = 0;
};
std::shared_ptr<const qpc::Interface<WLXSAlertSuppressionServiceInterface>> WLXSAlertSuppressionInterface();

// One suppression per client connection, replaced by each call, released when the client goes.
struct WLXSApplicationLaunchSuppressionServiceInterface {
    virtual ~WLXSApplicationLaunchSuppressionServiceInterface() = default;
    virtual void activateAssertionWithIdentifier(std::string identifier) = 0;
};
std::shared_ptr<const qpc::Interface<WLXSApplicationLaunchSuppressionServiceInterface>>
WLXSApplicationLaunchSuppressionInterface();

}  // namespace kestros::wlx
