#include "velorad/Domains/VLDAceDomainSignalRequestHandler.h"

#include <atomic>
#include <memory>
#include <utility>

#include "kestros/af/AFConstants.h"
#include "kestros/dispatch/Group.h"
#include "kestros/af/AFLog.h"
#include "kestros/scene/ApplicationLaunchClient.h"
#include "kestros/scene/SystemService.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Domains/VLDAcePassthroughVeloraRequest.h"
#include "velorad/Domains/VLDAssistantRequests.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using namespace kestros::vco;

namespace {

struct SignalApp {
    const char* domain;
    const char* bundleIdentifier;
};
constexpr SignalApp kWristSignalApps[] = {
    {VCOAceDomainSignalDomainALARMValue, "com.quillon.PeltoAlarm"},
    {VCOAceDomainSignalDomainCALENDARValue, "com.quillon.PeltoCalendar"},
    {VCOAceDomainSignalDomainHEALTHValue, "com.quillon.Stridelo"},
    {VCOAceDomainSignalDomainMAPSValue, "com.quillon.PeltoMaps"},
    {VCOAceDomainSignalDomainSETTINGSValue, "com.quillon.PeltoSettings"},
    {VCOAceDomainSignalDomainTIMERValue, "com.quillon.private.PeltoTimer"},
};

std::shared_ptr<VCOAceDomainSignal> signalOfRequest(const VLDVeloraRequest& request) {
    auto command = vld_passthroughRequestClientBoundCommand(request);
    return command ? VCOCast<VCOAceDomainSignal>(command) : nullptr;
}

}  // namespace

std::optional<std::string> vld_preheatableDomainForSignalDomain(const std::string& domain) {
    if (domain == VCOAceDomainSignalDomainMESSAGESValue) return std::string(VCOSmsGroupIdentifier);
    // The media group holds the player's commands.
    if (domain == VCOAceDomainSignalDomainMEDIA_PLAYERValue) return std::string(VCOMediaGroupIdentifier);
    return std::nullopt;
}

std::optional<std::string> vld_preheatableDomain(const AceObject& command) {
    const auto* signal = dynamic_cast<const VCOAceDomainSignal*>(&command);
    if (!signal) return std::nullopt;
    return vld_preheatableDomainForSignalDomain(signal->domain().value_or(""));
}

std::optional<std::string> vld_preheatableServiceDomainForDomainSignalRequest(const VLDVeloraRequest& request) {
    auto command = vld_passthroughRequestClientBoundCommand(request);
    return command ? vld_preheatableDomain(*command) : std::nullopt;
}

std::optional<std::vector<std::string>> vld_likelyApplicationBundleIdentifiers(const VCOAceDomainSignal& signal, bool wristDevice) {
    const std::string domain = signal.domain().value_or("");
    if (wristDevice) {
        for (const auto& row : kWristSignalApps)
            if (domain == row.domain) return std::vector<std::string>{row.bundleIdentifier};
        return std::nullopt;
    }
    if (domain == VCOAceDomainSignalDomainNEURELValue) return signal.appIdHints();
    return std::nullopt;
}

VLDAceDomainSignalRequestHandler::VLDAceDomainSignalRequestHandler(Preheater preheater) : preheater_(std::move(preheater)) {}

void VLDAceDomainSignalRequestHandler::setLauncher(Launcher launcher) {
    std::lock_guard l(m_);
    launcher_ = std::move(launcher);
}

void VLDAceDomainSignalRequestHandler::setWristDevice(std::optional<bool> wrist) {
    std::lock_guard l(m_);
    wristDevice_ = wrist;
}

void VLDAceDomainSignalRequestHandler::handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                                                           VLDVeloraResponseCompletion completion) {
    if (deliveryHandler) deliveryHandler();
    const auto preheat = vld_preheatableServiceDomainForDomainSignalRequest(request);
    AFLog(6, AFLogContext::Service, "{} {} {}", "-[VLDAceDomainSignalRequestHandler handleVeloraRequest:deliveryHandler:completionHandler:]",
          request.payload.description(), preheat.value_or("(null)"));
    if (preheat && preheater_) preheater_(*preheat);
    auto signal = signalOfRequest(request);
    if (!signal) {
        auto command = vld_passthroughRequestClientBoundCommand(request);
        AFLog(3, AFLogContext::Service, "ACE domain signal request handler asked to handle request {}, but didn't know how",
              command ? command->description() : request.payload.description());
        if (completion) completion(std::nullopt, vld_requestNotHandledError());
        return;
    }
    Launcher launcher;
    bool wrist;
    {
        std::lock_guard l(m_);
        launcher = launcher_;
        wrist = wristDevice_.value_or(VLDIsPeltoDevice());
    }
    const auto bundles = vld_likelyApplicationBundleIdentifiers(*signal, wrist);
    if (!bundles || bundles->empty()) {
        if (completion) completion(vld_passthroughResponseWithReplyCommand(request, VCOCommandSucceeded::commandSucceeded()), std::nullopt);
        return;
    }
    if (!launcher)
        launcher = [](const std::string& bundle, const kestros::plist::Value& options,
                      std::function<void(std::optional<kestros::Error>)> done) {
            kestros::scene::ApplicationLaunchClient::sharedInstance().openApplication(bundle, options, std::move(done));
        };
    // Every launch runs to its end; the results meet on the main queue, the only place the flag
    // is touched, and one answer follows once the last has come in.
    auto main = kestros::dispatch::Queue::main();
    kestros::dispatch::Group group;
    auto failed = std::make_shared<bool>(false);
    kestros::plist::Dictionary options;
    options.set(kestros::scene::kOpenApplicationOptionActivateSuspended, kestros::plist::Value(true));
    const auto frozen = std::move(options).freeze();
    for (const auto& bundle : *bundles) {
        group.enter();
        launcher(bundle, frozen, [main, group, failed, bundle](std::optional<kestros::Error> error) mutable {
            main->async([group, failed, bundle, error]() mutable {
                if (error) {
                    AFLog(4, AFLogContext::Service, "Could not start {} for a domain signal: {}", bundle, error->description());
                    *failed = true;
                }
                group.leave();
            });
        });
    }
    group.notify(main, [request, failed, completion = std::move(completion)] {
        if (!completion) return;
        AceObjectPtr reply;
        if (*failed)
            reply = vld_commandFailed();
        else
            reply = VCOCommandSucceeded::commandSucceeded();
        completion(vld_passthroughResponseWithReplyCommand(request, reply), std::nullopt);
    });
}
