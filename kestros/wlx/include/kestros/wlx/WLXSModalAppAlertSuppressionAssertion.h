#pragma once

// A modal app's hold on the shell's alerts: while it is held, the shell's alert suppression
// service shows no alert over this process except those of the alert services named when it was
// taken. It travels on one connection per process to the suppression service, which needs the
// suppress-alerts entitlement and forgets the assertion when the process ends. invalidate() (or
// dropping the last reference) gives it back. The assertion holds nothing when the service is not
// there or refuses it; the caller is not told.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kestros::wlx {

class WLXSModalAppAlertSuppressionAssertion {
public:
    static std::shared_ptr<WLXSModalAppAlertSuppressionAssertion> modalAppAlertSuppressionAssertionAllowingServices(
        std::vector<std::string> allowedServices);
    ~WLXSModalAppAlertSuppressionAssertion();
    WLXSModalAppAlertSuppressionAssertion(const WLXSModalAppAlertSuppressionAssertion&) = delete;
    WLXSModalAppAlertSuppressionAssertion& operator=(const WLXSModalAppAlertSuppressionAssertion&) = delete;

    // Gives the assertion back; later calls do nothing. Any thread.
    void invalidate();
    bool isValid() const { return valid_.load(); }
    // The key under which the service knows this assertion.
    const std::string& identifier() const { return identifier_; }
    const std::vector<std::string>& allowedServices() const { return allowedServices_; }

    // Ends this process's connection to the service (the service then drops what it carried);
    // the next assertion connects again. Tests end it before their service.
    static void endServiceConnection();

private:
    explicit WLXSModalAppAlertSuppressionAssertion(std::vector<std::string> allowedServices);

    const std::string identifier_;
    const std::vector<std::string> allowedServices_;
    std::atomic<bool> valid_{true};
};

}  // namespace kestros::wlx
