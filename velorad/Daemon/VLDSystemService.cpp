#include "velorad/Daemon/VLDSystemService.h"

#include "kestros/af/AFLog.h"
#include "velorad/Daemon/VLDCommandCenter.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using namespace kestros::vco;

std::vector<std::string> VLDSystemService::domains() const {
    return {VCOSystemGroupIdentifier, VCOSpeechGroupIdentifier, VCOSyncGroupIdentifier, VCODiagnosticsGroupIdentifier,
            VCOWebSearchGroupIdentifier, VCOAcousticIdGroupIdentifier};
}

void VLDSystemService::handleCommand(const AceObjectPtr& command, const std::string&, Reply reply) {
    auto center = commandCenter_.lock();
    if (!center || !command) {
        if (reply) reply(nullptr, std::nullopt);
        return;
    }
    auto handler = VLDCommandCenter::_systemServiceHandlerForClass(command->encodedClassName());
    if (!handler) handler = &VLDCommandCenter::_vcoUnhandledObject;
    (center.get()->*handler)(command, [reply = std::move(reply)](AceObjectPtr answer, std::optional<kestros::Error> error) {
        if (reply) reply(std::move(answer), std::move(error));
    });
}
