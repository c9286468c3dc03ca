#include "velorad/Domains/VLDAceDomainSignalRequestHandler.h"

#include <atomic>
#include <memory>
#include <utility>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFLog.h"
#include "kestros/scene/ApplicationLaunchClient.h"
#include "kestros/scene/SystemService.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Daemon/VLDUtilities.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using namespace kestros::vco;

namespace {

// A command this handler does not carry out.
inline constexpr int64_t kNotHandledErrorCode = 700;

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
    if (request.commandClass != VCOAceDomainSignalClassIdentifier) return nullptr;
    auto made = AceObject::newAceObjectWithDictionary(request.payload);
    if (!made) return nullptr;
    return VCOCast<VCOAceDomainSignal>(*made);
}

}  // namespace

std::optional<std::string> vld_preheatableDomainForSignalDomain(const std::string& domain) {
    if (domain == VCOAceDomainSignalDomainMESSAGESValue) return std::string(VCOSmsGroupIdentifier);
    // The media group holds the player's commands.
    if (domain == VCOAceDomainSignalDomainMEDIA_PLAYERValue) return std::string(VCOMediaGroupIdentifier);
    return std::nullopt;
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

void VLDAceDomainSignalRequestHandler::handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraResponseCompletion completion) {
    auto signal = signalOfRequest(request);
    const auto preheat = signal ? vld_preheatableDomainForSignalDomain(signal->domain().value_or("")) : std::nullopt;
    AFLog(6, AFLogContext::Service, "{} {} {}", "-[VLDAceDomainSignalRequestHandler handleVeloraRequest:deliveryHandler:completionHandler:]",
          request.commandClass, preheat.value_or("(null)"));
    if (preheat && preheater_) preheater_(*preheat);
    if (!signal) {
        AFLog(3, AFLogContext::Service, "ACE domain signal request handler asked to handle request {}, but didn't know how",
              request.commandClass);
        if (completion) completion(std::nullopt, kestros::Error(kestros::af::kAFAssistantErrorDomain, kNotHandledErrorCode));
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
        if (completion) completion(VCOCommandSucceeded::commandSucceeded()->dictionary(), std::nullopt);
        return;
    }
    if (!launcher)
        launcher = [](const std::string& bundle, const kestros::plist::Value& options,
                      std::function<void(std::optional<kestros::Error>)> done) {
            kestros::scene::ApplicationLaunchClient::sharedInstance().openApplication(bundle, options, std::move(done));
        };
    // One answer once every application has answered: failed when any could not be started.
    struct Group {
        std::mutex m;
        size_t pending = 0;
        bool failed = false;
        VLDVeloraResponseCompletion completion;
    };
    auto group = std::make_shared<Group>();
    group->pending = bundles->size();
    group->completion = std::move(completion);
    kestros::plist::Dictionary options;
    options.set(kestros::scene::kOpenApplicationOptionActivateSuspended, kestros::plist::Value(true));
    const auto frozen = std::move(options).freeze();
    for (const auto& bundle : *bundles) {
        launcher(bundle, frozen, [group](std::optional<kestros::Error> error) {
            VLDVeloraResponseCompletion done;
            bool failed;
            {
                std::lock_guard l(group->m);
                if (error) group->failed = true;
                if (--group->pending != 0) return;
                done = std::move(group->completion);
                failed = group->failed;
            }
            if (!done) return;
            if (failed)
                done(VCOCommandFailed::create()->dictionary(), std::nullopt);
            else
                done(VCOCommandSucceeded::commandSucceeded()->dictionary(), std::nullopt);
        });
    }
}
