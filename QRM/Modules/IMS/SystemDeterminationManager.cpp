#include "QRM/Modules/IMS/SystemDeterminationManager.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/base/Singleton.h"

bool IMSClientDumpState(const std::shared_ptr<AgentClient>& agent, const std::string& reason, const std::string& path) {
    return agent && agent->dumpState(reason, path);
}

SystemDeterminationManager& SystemDeterminationManager::instance() {
    static SystemDeterminationManager* manager = [] {
        auto* created = new SystemDeterminationManager;
        kestros::registerSingletonReset([created] { created->setAgentClient(nullptr); });
        return created;
    }();
    return *manager;
}

std::shared_ptr<AgentClient> SystemDeterminationManager::getAgentClient() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return agent_;
}

void SystemDeterminationManager::setAgentClient(std::shared_ptr<AgentClient> agent) {
    std::lock_guard<std::mutex> lock(mutex_);
    agent_ = std::move(agent);
}

void SystemDeterminationManager::isAPRegistered(bool& registered, uint64_t& serviceMask, bool& wifiContext,
                                                int& transport, int which) const {
    std::lock_guard<std::mutex> lock(mutex_);
    registered = false;
    serviceMask = 0;
    wifiContext = false;
    transport = 0;
    fku::StaticLogger logger = makeStaticLogger("sdm");
    logger.log(fku::level::kInfo, "{}{}", which == 1 ? "isAPRegistered Current State = " : "isAPRegistered Last Notified State = ",
               registered);
}

bool SystemDeterminationManager::isVoLTEEnabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return false;
}
