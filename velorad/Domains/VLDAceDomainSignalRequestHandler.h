#pragma once

// The handler of the domain signal: the server names the domain the user is likely to use next,
// and the device warms it up (its services preheated, its applications started in the background)
// before the command arrives.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "velorad/Domains/VLDVeloraTaskService.h"

namespace kestros::vco {
class VCOAceDomainSignal;
}

// The command group whose services a signal for `domain` preheats; none for a domain without one.
std::optional<std::string> vld_preheatableDomainForSignalDomain(const std::string& domain);
// What a command preheats: none for every command but the domain signal.
std::optional<std::string> vld_preheatableDomain(const kestros::vco::AceObject& command);
// What a request preheats: a pass-through request asks its command, any other request has none.
std::optional<std::string> vld_preheatableServiceDomainForDomainSignalRequest(const VLDVeloraRequest& request);
// The applications a signal starts: on the wrist, the one that serves `domain`; elsewhere the
// signal's own hints, only for the sync-service domain.
std::optional<std::vector<std::string>> vld_likelyApplicationBundleIdentifiers(const kestros::vco::VCOAceDomainSignal& signal,
                                                                              bool wristDevice);

class VLDAceDomainSignalRequestHandler : public VLDVeloraRequestHandler {
public:
    using Preheater = std::function<void(const std::string& domain)>;
    using Launcher = kestros::af::AFVeloraTaskmaster::Launcher;

    // preheater: the command centre's preheating of a domain's services (none: nothing is preheated).
    explicit VLDAceDomainSignalRequestHandler(Preheater preheater = {});
    // Where applications are opened: the app-launch service unless replaced (tests).
    void setLauncher(Launcher launcher);
    // Whether this is the wrist device: asked of the device unless set (tests).
    void setWristDevice(std::optional<bool> wrist);

    // The delivery handler first; then the preheating, and the signal's applications started
    // suspended. The reply (succeeded, or failed when any application could not start) is put into
    // a pass-through response, completed from the main queue. Any other request: the not-handled
    // error.
    void handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                             VLDVeloraResponseCompletion completion) override;

private:
    Preheater preheater_;
    std::mutex m_;
    Launcher launcher_;
    std::optional<bool> wristDevice_;
};
