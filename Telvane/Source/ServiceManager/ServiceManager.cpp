#include "Telvane/Source/ServiceManager/ServiceManager.h"

#include <map>
#include <optional>

#include "QRM/Source/Common/QRMLogModule.h"

using kestros::dispatch::Block;
using kestros::dispatch::Group;
using kestros::dispatch::QueuePtr;

const char* getShutdownStageName(unsigned stage) {
    switch (stage) {
        case kShutdownBegin: return "kShutdownBegin";
        case kQpcServices: return "kQpcServices";
        case kQmiServices: return "kQmiServices";
        case kBaseband: return "kBaseband";
        case kShutdownEnd: return "kShutdownEnd";
        case kLoggingSystem: return "kLoggingSystem";
        default: return "???";
    }
}

ServiceManager::ServiceManager() : SharedLoggable("ServiceManager", makeStaticLogger("svcmgr")) {}

ServiceManager::~ServiceManager() = default;

std::shared_ptr<ServiceManager> ServiceManager::create() { return fku::make_shared_ptr<ServiceManager>(); }

void ServiceManager::addService(std::unique_ptr<Service> service) {
    if (!service) return;
    // Blocks must be copyable: the queued block owns the service until it is in the list.
    auto holder = std::make_shared<std::unique_ptr<Service>>(std::move(service));
    auto self = getStrongSelf();
    getQueue()->async([self, holder] { self->services_.push_back(std::move(*holder)); });
}

void ServiceManager::addShutdownFunctor(std::string name, ShutdownStage stage, std::function<void()> f) {
    addService(std::make_unique<FunctorShutdownService>(std::move(name), stage, std::move(f)));
}

Group ServiceManager::bootstrap() {
    Group outer;
    Token token = outer.token();
    auto self = getStrongSelf();
    getQueue()->async([self, token] { self->runBootstrap_sync(); });
    return outer;
}

Group ServiceManager::shutdown() {
    Group outer;
    Token token = outer.token();
    auto self = getStrongSelf();
    getQueue()->async([self, token] { self->runShutdown_sync(); });
    return outer;
}

void ServiceManager::runBootstrap_sync() {
    assertOnQueue();
    const fku::StaticLogger& log = getLogger();
    if (log.enabled(fku::level::kNotice)) log.write(fku::level::kNotice, "Bootstrap in progress", {"bootstrap"});
    Group group;
    for (auto& service : services_) service->bootstrap(group);
    if (!group.wait(kWaitLimit)) log.logf(fku::level::kWarning, "Bootstrap: TIME-OUT! proceeding anyway");
    if (log.enabled(fku::level::kNotice)) log.write(fku::level::kNotice, "All services ready; Starting!", {"start"});
    for (auto& service : services_) service->start();
}

void ServiceManager::runShutdown_sync() {
    assertOnQueue();
    const fku::StaticLogger& log = getLogger();
    if (log.enabled(fku::level::kNotice)) log.write(fku::level::kNotice, "Shutdown in progress", {"shutdown"});

    std::map<unsigned, std::vector<Service*>> stages;
    for (auto& service : services_)
        for (ShutdownStage stage : service->getShutdownStages()) stages[stage].push_back(service.get());

    for (auto& [stage, list] : stages) {
        const char* name = getShutdownStageName(stage);
        log.logf(fku::level::kNotice, "---- Shutdown stage %s: Notify :: %zu interested parties", name, list.size());
        Group notify, gate, perform;
        std::optional<Token> gateToken(gate.token());
        std::optional<Token> performToken(perform.token());
        {
            GroupTokens tokens{notify.token(), gate.token(), perform.token(), gate, perform};
            for (Service* service : list) service->shutdown(static_cast<ShutdownStage>(stage), tokens);
        }
        if (!notify.wait(kWaitLimit))
            log.logf(fku::level::kWarning, "   - Shutdown stage %s: Notify :: TIME-OUT! proceeding anyway", name);
        log.logf(fku::level::kNotice, "  -- Shutdown stage %s: Perform :: ", name);
        gateToken.reset();
        performToken.reset();
        if (!perform.wait(kWaitLimit))
            log.logf(fku::level::kWarning, "   - Shutdown stage %s: Perform :: TIME-OUT! proceeding anyway", name);
        log.logf(fku::level::kNotice, "  -- Shutdown stage %s: Done.", name);
    }
}

void ServiceManager::scheduleOnGate(const GroupTokens& tokens, const QueuePtr& queue, Block work) {
    Token perform = tokens.perform;
    Group gate = tokens.gateGroup;
    // The perform copy travels with the block and is dropped once the work ran.
    gate.notify(queue, [perform, work = std::move(work)] { work(); });
}

void ServiceManager::scheduleOnGateWithToken(const GroupTokens& tokens, const QueuePtr& queue,
                                             std::function<void(Token)> work) {
    Token perform = tokens.perform;
    Group gate = tokens.gateGroup;
    gate.notify(queue, [perform, work = std::move(work)] { work(perform); });
}

void ServiceManager::FunctorShutdownService::shutdown(ShutdownStage, const GroupTokens& tokens) {
    scheduleOnGate(tokens, kestros::dispatch::Queue::global(), f_);
}
