#include "velorad/Daemon/VLDService.h"

void VLDService::handleCommand(const kestros::vco::AceObjectPtr&, const std::string&, Reply reply) {
    if (reply) reply(nullptr, kestros::Error(VLDServiceErrorDomain, 0, "The service does not handle commands"));
}
