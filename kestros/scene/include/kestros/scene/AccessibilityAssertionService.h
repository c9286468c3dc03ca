#pragma once

// The shell's accessibility-assertion service as its clients and the shell both speak it. An
// application that holds an assertion of the type that turns the system gestures off tells the
// shell under a key of its own; the shell keeps it until the client gives it back or its process
// ends. The service serves only clients with kAccessibilityAssertionEntitlement. Every request is
// one-way.

#include <memory>
#include <string>

#include "kestros/qpc/Interface.h"

namespace kestros::scene {

inline constexpr const char* kAccessibilityAssertionServiceName = "com.quillon.whirlex.accessibilityassertion";
inline constexpr const char* kAccessibilityAssertionEntitlement = "com.quillon.whirlex.accessibility-assertion";

// The process named is the caller's own; type is an AccessibilityAssertionType.
struct AccessibilityAssertionServiceInterface {
    virtual ~AccessibilityAssertionServiceInterface() = default;
    virtual void activateAssertion(std::string assertion, int processID, int type, std::string identifier) = 0;
    virtual void deactivateAssertion(std::string assertion, int processID) = 0;
};
std::shared_ptr<const qpc::Interface<AccessibilityAssertionServiceInterface>> AccessibilityAssertionServiceDescription();

// Ends this process's connection to the service; the next assertion connects again. The shell keeps
// what the connection carried until each assertion is given back or this process ends.
void endAccessibilityAssertionServiceConnection();

}  // namespace kestros::scene
