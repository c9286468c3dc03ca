#pragma once

// Keeps an app from running while it is installed over, updated or removed: holds the application
// manager's termination assertion for its identifier. Acquisition blocks until the manager
// answers; holders invalidate before they let the object go, and releasing one still held stops
// the process.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/base/Object.h"
#include "kestros/scene/ApplicationTerminationAssertion.h"

enum PLNTerminationAssertionReason : uint8_t {
    PLNTerminationAssertionReasonInstallation = 0,
    PLNTerminationAssertionReasonCacheDeletion = 1,
    PLNTerminationAssertionReasonCritical = 255,
};

class PLNApplicationTerminationAssertion : public kestros::Object {
public:
    // Null when the manager made no assertion or refused it. An unknown reason stops the process.
    static std::shared_ptr<PLNApplicationTerminationAssertion> initWithBundleIdentifier(const std::string& bundleIdentifier,
                                                                                        uint8_t reason);
    ~PLNApplicationTerminationAssertion() override;

    // Lifts the assertion; the app may run again. Once is enough; later calls do nothing.
    void invalidate();
    bool isHeld() const;
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }

    PLNApplicationTerminationAssertion(std::string bundleIdentifier,
                                       kestros::scene::ApplicationTerminationAssertionPtr assertion);

private:
    std::string bundleIdentifier_;
    mutable std::mutex m_;
    kestros::scene::ApplicationTerminationAssertionPtr termAssertion_;
};
using PLNApplicationTerminationAssertionPtr = std::shared_ptr<PLNApplicationTerminationAssertion>;
