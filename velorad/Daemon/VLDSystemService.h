#pragma once

// The daemon's built-in service: the server commands of the system, speech, sync, diagnostics and
// search domains are handled by the command centre itself. Each command runs the command-centre
// handler named for its class, on the calling thread (the command centre's queue, from which it
// dispatches); a class it does not know is answered as unhandled.

#include <memory>
#include <string>
#include <vector>

#include "velorad/Daemon/VLDService.h"

class VLDCommandCenter;

class VLDSystemService : public VLDService {
public:
    explicit VLDSystemService(std::weak_ptr<VLDCommandCenter> commandCenter) : commandCenter_(std::move(commandCenter)) {}

    std::string identifier() const override { return "com.quillon.velora.systemservice"; }
    std::vector<std::string> domains() const override;
    // Each domain is served whole.
    std::vector<std::string> commandsForDomain(const std::string& domain) const override { return {domain}; }
    bool isSystemService() const override { return true; }
    void handleCommand(const kestros::vco::AceObjectPtr& command, const std::string& domain, Reply reply) override;

private:
    std::weak_ptr<VLDCommandCenter> commandCenter_;
};
