#include "meshold/Policy/NETAgentManager.h"

#include <algorithm>

#include "kestros/base/Singleton.h"
#include "kestros/net/NetworkAgent.h"
#include "kestros/qpc/Api.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Policy/NETKernelEventFilters.h"
#include "meshold/Util/trelvo_log.h"

using namespace kestros;
using namespace kestros::qpc;

struct NETAgentManager::Private {};

namespace {

struct Shared {
    std::mutex m;
    std::shared_ptr<NETAgentManager> instance;
    std::function<void()> notifyNetAgentsChanged;
};

Shared& shared() {
    static auto* s = [] {
        auto* made = new Shared;
        registerSingletonReset([made] {
            std::shared_ptr<NETAgentManager> gone;
            std::function<void()> goneToo;
            std::lock_guard l(made->m);
            gone = std::move(made->instance);
            goneToo = std::move(made->notifyNetAgentsChanged);
        });
        return made;
    }();
    return *s;
}

}  // namespace

std::shared_ptr<NETAgentManager> NETAgentManager::sharedAgentManager() {
    auto& s = shared();
    std::lock_guard l(s.m);
    if (!s.instance) {
        s.instance = std::make_shared<NETAgentManager>(Private{});
        s.instance->init();
    }
    return s.instance;
}

NETAgentManager::NETAgentManager(Private) {}

void NETAgentManager::setNotifyNetAgentsChanged(std::function<void()> notify) {
    auto& s = shared();
    std::lock_guard l(s.m);
    s.notifyNetAgentsChanged = std::move(notify);
}

void NETAgentManager::init() {
    std::weak_ptr<NETAgentManager> weak = weak_from_this();
    // The event handler keeps the cache; the manager itself it reaches weakly.
    auto mapping = mapping_;
    kernel_watcher_register_network_event_handler(
        kNETKernelEventSubclassNetworkAgent, [weak, mapping](size_t length, const uint8_t* message) {
            handleAgentEvent(*mapping, weak, length, message);
        });
    net::nw_network_agent_register_get_block(
        [mapping](const UUID* agent) -> plist::Value { return copyAgentDictionary(*mapping, agent); });
    net::nw_path_register_helper_trigger_agent_block([weak](const net::nw_path_t& path, const UUID& agent) {
        auto self = weak.lock();
        return self && self->triggerAgent(path, agent);
    });
}

void NETAgentManager::registerChangeHandler(const std::shared_ptr<NETAgentManagerDelegate>& handler) {
    changeHandlers_.push_back(handler);
}

void NETAgentManager::unregisterChangeHandler(const std::shared_ptr<NETAgentManagerDelegate>& handler) {
    std::erase(changeHandlers_, handler);
}

void NETAgentManager::notifyHandlers(const std::shared_ptr<NETAgentChange>& change) {
    const auto snapshot = changeHandlers_;
    for (const auto& handler : snapshot)
        if (handler) handler->handleAgentChange(change);
}

size_t NETAgentManager::cachedAgentCount() const {
    std::lock_guard l(mapping_->m);
    return mapping_->agentMapping.size();
}

void NETAgentManager::handleKernelEvent(size_t length, const uint8_t* message) {
    handleAgentEvent(*mapping_, weak_from_this(), length, message);
}

void NETAgentManager::handleAgentEvent(Mapping& mapping, const std::weak_ptr<NETAgentManager>& manager, size_t length,
                                       const uint8_t* message) {
    uint32_t code = 0;
    UUID::Bytes bytes{};
    if (!net_agent_event_parse(length, message, &code, bytes.data())) return;
    const UUID uuid(bytes);
    const std::string text = uuid.string();
    if (code == kNETAgentChangeUnregistered || code == kNETAgentChangeInterfacesUpdated) {
        std::function<void()> notify;
        {
            auto& s = shared();
            std::lock_guard l(s.m);
            notify = s.notifyNetAgentsChanged;
        }
        if (notify) notify();
    }
    if (trelvo_log_debug_enabled())
        trelvo_log(TRELVO_LOG_DEBUG, "%s Agent %s got event %d", "NETAgentManager::handleKernelEvent", text.c_str(),
                   int(code));
    // Any change but a move between interfaces may change the description: fetch it again.
    if (code != kNETAgentChangeInterfacesUpdated) {
        std::lock_guard l(mapping.m);
        mapping.agentMapping.erase(text);
    }
    auto change = std::make_shared<NETAgentChange>();
    change->setAgentUUID(uuid);
    change->setChangeType(code >= 1 && code <= 4 ? int32_t(code) : kNETAgentChangeUnspecified);
    if (auto self = manager.lock()) self->notifyHandlers(change);
    NETClientConnection::handleChange("NETAgentManager::handleKernelEvent", __LINE__);
}

plist::Value NETAgentManager::copyAgentDictionary(const UUID* agent) { return copyAgentDictionary(*mapping_, agent); }

plist::Value NETAgentManager::copyAgentDictionary(Mapping& mapping, const UUID* agent) {
    if (!agent) return plist::Value::null();
    const std::string text = agent->string();
    // One lock for the look-up and the store, so that an event's removal cannot fall between.
    std::lock_guard l(mapping.m);
    if (auto it = mapping.agentMapping.find(text); it != mapping.agentMapping.end()) return it->second;
    plist::Value description = net::nw_network_agent_internal_copy_dictionary_for_uuid(*agent);
    if (description.isNull()) return description;
    mapping.agentMapping.emplace(text, description);
    return description;
}

bool NETAgentManager::triggerAgent(const net::nw_path_t& path, const UUID& agent) {
    auto client = NETClient::clientForPID(net::nw_path_get_helper_client_pid(path));
    if (!client) {
        trelvo_log(TRELVO_LOG_ERR, "%s No NETClient found for trigger agent request", "NETAgentManager::triggerAgent");
        return false;
    }
    qpc_object_t message = qpc_dictionary_create();
    if (!message) return false;
    qpc_dictionary_set_uint64(message, "type", kNETMessageTriggerAgent);
    qpc_dictionary_set_uuid(message, "uuid", agent.bytes().data());
    std::weak_ptr<NETAgentManager> weak = weak_from_this();
    // The reply names the agent too, but a client could name any agent there: the failure is
    // reported for the one that was asked for.
    client->sendMessageReplyHandler(message, [weak, agent](qpc_object_t reply) {
        auto self = weak.lock();
        if (!self || qpc_get_type(reply) != QPC_TYPE_DICTIONARY) return;
        if (qpc_dictionary_get_uint64(reply, "error") == 0) return;
        auto change = std::make_shared<NETAgentChange>();
        change->setAgentUUID(agent);
        change->setChangeType(kNETAgentChangeTriggerFailed);
        self->notifyHandlers(change);
    });
    return true;
}
