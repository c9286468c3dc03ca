#include "QRM/Modules/CallModule/ImsAgentDumpClient.h"

#include "QRM/Modules/CallModule/ImsCallAgent.h"
#include "QRM/Modules/IMS/SystemDeterminationManager.h"

namespace {

class SystemDeterminationDumpClient final : public AgentClient {
public:
    bool dumpState(const std::string& reason, const std::string& path) override {
        auto sdm = SystemDeterminationManager::sharedInstance();
        if (!sdm) return false;
        AgentPtr agent;
        sdm->getQueue()->sync([&] { agent = sdm->getClient_sync(); });
        return IMSClientDumpState(agent, reason, path);
    }
};

}  // namespace

std::shared_ptr<AgentClient> makeSystemDeterminationDumpClient() {
    return std::make_shared<SystemDeterminationDumpClient>();
}
