#include "velorad/Daemon/VLDService.h"

void VLDService::beginSyncForInfo(const kestros::af::AFSyncInfo&, SyncChunkHandler handler) {
    if (handler) handler(nullptr, nullptr, std::nullopt);
}

void VLDService::handleCommand(const kestros::vco::AceObjectPtr&, const std::string&, Reply reply) {
    if (reply) reply(nullptr, kestros::Error(VLDServiceErrorDomain, 0, "The service does not handle commands"));
}

std::shared_ptr<kestros::vco::VCOCommandFailed> vld_aceResponseCommandRepresentationWithErrorCode(
    const kestros::vco::VCOBaseClientBoundCommand& command, int64_t errorCode, std::optional<std::string> reason) {
    auto failed = kestros::vco::VCOCommandFailed::create();
    failed->setRefId(command.aceId());
    failed->setErrorCode(errorCode);
    if (reason) failed->setReason(*reason);
    return failed;
}

std::shared_ptr<kestros::vco::VCOCommandFailed> vld_aceResponseCommandGenericErrorRepresentation(
    const kestros::vco::VCOBaseClientBoundCommand& command) {
    return vld_aceResponseCommandRepresentationWithErrorCode(command, kestros::vco::VCOGenericErrorErrorCode, std::nullopt);
}
