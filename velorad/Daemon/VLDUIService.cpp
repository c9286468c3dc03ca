/*
 * Forwards user-interface commands to one client, with the delegate choosing when each hand-over
 * runs. handleCommand packs the client reference, the command and the reply into a closure; the
 * delegate receives it, or it runs at once when there is no delegate. Client and delegate are both
 * held weakly, so either may disappear while the service lives.
 */
#include "velorad/Daemon/VLDUIService.h"

#include <fmt/format.h>

#include "kestros/af/AFLog.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using namespace kestros::vco;

// Members initialise in declaration order, so the address comes from the stored pointer, not the
// moved-from parameter. It is kept as a plain value, which leaves the identifier unchanged after
// the client is gone.
VLDUIService::VLDUIService(std::weak_ptr<VLDCommandCenterRequestDelegate> requestDelegate)
    : requestDelegate_(std::move(requestDelegate)),
      handleAddress_(requestDelegate_.lock().get()),
      identifier_(fmt::format("com.quillon.velora.uiservice.{}", handleAddress_)) {}

std::vector<std::string> VLDUIService::domains() const {
    return {VCOUIGroupIdentifier,    VCOGLGroupIdentifier,       VCOPhoneGroupIdentifier, VCOSettingGroupIdentifier,
            VCOSmsGroupIdentifier,   VCOGuidanceGroupIdentifier, VCOVCSGroupIdentifier};
}

std::vector<std::string> VLDUIService::commandsForDomain(const std::string& domain) const {
    if (domain == VCOUIGroupIdentifier || domain == VCOGLGroupIdentifier) return {domain};
    if (domain == VCOPhoneGroupIdentifier) return {VCOPhonePlayVoiceMailClassIdentifier};
    if (domain == VCOSettingGroupIdentifier) return {VCOSettingSetUIGuidedAccessClassIdentifier};
    if (domain == VCOSmsGroupIdentifier) return {VCOSmsPlayAudioClassIdentifier};
    if (domain == VCOGuidanceGroupIdentifier) return {VCOGuidanceGuideUpdateClassIdentifier};
    if (domain == VCOVCSGroupIdentifier) return {VCOVCSAddResultsToContentShelfClassIdentifier};
    return {};
}

void VLDUIService::handleCommand(const AceObjectPtr& command, const std::string&, Reply reply) {
    auto weakClient = requestDelegate_;
    auto handler = [weakClient, command, reply = std::move(reply)] {
        // The client is looked up when the closure runs, not when it is made. If it has gone by
        // then, the reply still comes, empty.
        auto client = weakClient.lock();
        if (!client) {
            AFLog(3, AFLogContext::Service, "{} No request delegate to handle command", "-[VLDUIService handleCommand:forDomain:reply:]");
            if (reply) reply(nullptr, std::nullopt);
            return;
        }
        // A client's answer that cannot be read stays a failure of the command.
        client->vldRequestDidReceiveCommand(command, reply);
    };
    if (auto d = delegate())
        d->UIServiceExecuteCommandHandler(*this, std::move(handler));
    else
        handler();
}
