#pragma once

// What the sessions and controllers tell the process-wide policy manager. The manager itself
// (platform policy, coexistence band, what is pushed to each radio) implements this; until it is
// installed a least form answers: it keeps the radio controllers of kinds 1 to 4, owns the
// coexistence monitor and reports both coexistence and inter-RAT evaluation as supported, as they
// are on this device's platform.

#include <cstdint>
#include <memory>

class CXN_Controller;
namespace coexordd {
class CXN_PlatformManager;
}

class CXN_PolicyManagerInterface {
public:
    virtual ~CXN_PolicyManagerInterface() = default;
    // Read at every registration, never cached by the caller.
    virtual bool coexSupported() = 0;
    virtual bool iRATSupported() = 0;
    // Queues the change onto the server queue; none means the kind's client went away.
    virtual void updateControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) = 0;
    // A controller's report that its client sent the message; runs the evaluation at once, on the
    // server queue.
    virtual void handleSessionNotification(uint64_t messageId) = 0;
    // A controller's event (a radio state change): queued onto the server queue, then handled as a
    // session notification.
    virtual void updateControllerState(uint64_t event) = 0;
    // A radio's coexistence error in a condition (0 Bluetooth, 2 Wi-Fi), counted in the current band.
    virtual void handleErrorReport(int32_t condition) = 0;
    // The identified platform and its policy; none until one is loaded.
    virtual const coexordd::CXN_PlatformManager* getPlatformInfo() = 0;
};

CXN_PolicyManagerInterface& CXN_PolicyManagerSingleton();
// Installs the manager (start-up, tests); it lives for the rest of the process.
void CXN_InstallPolicyManager(std::shared_ptr<CXN_PolicyManagerInterface> manager);
