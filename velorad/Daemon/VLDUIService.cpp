#include "velorad/Daemon/VLDUIService.h"

#include <fmt/format.h>

#include "kestros/af/AFLog.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;

VLDUIService::VLDUIService(std::weak_ptr<VLDCommandCenterRequestDelegate> requestDelegate)
    : requestDelegate_(std::move(requestDelegate)) {}

std::string VLDUIService::identifier() const {
    return fmt::format("com.quillon.velora.uiservice.{}", static_cast<const void*>(this));
}

void VLDUIService::handleCommand(const kestros::vco::AceObjectPtr& command, const std::string&, Reply reply) {
    auto weakClient = requestDelegate_;
    auto handler = [weakClient, command, reply = std::move(reply)] {
        auto client = weakClient.lock();
        if (!client) {
            AFLog(6, AFLogContext::Service, "{} No request delegate to handle command", "VLDUIService::handleCommand");
            return;
        }
        client->vldRequestDidReceiveCommand(command, reply);
    };
    if (auto d = delegate())
        d->UIServiceExecuteCommandHandler(*this, std::move(handler));
    else
        handler();
}
