#include "NeighbourSetup.h"

#include <cstdint>
#include <limits>
#include <memory>

#include "kestros/net/DynamicStore.h"
#include "kestros/net/SimulatedNetwork.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/Core/meshold_privileged.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Kernel/meshold_kernel.h"

using namespace kestros::qpc;
namespace net = kestros::net;

namespace neighbours {

namespace {

struct Setup {
    State state;
    std::mutex mutex;
    kestros::dispatch::QueuePtr queue;
    qpc_connection_t listener;
    std::vector<std::string> addedInterfaces;
    std::vector<std::string> storeKeys;
    std::vector<std::string> services;  // in service order
};

Setup& setup() {
    static auto* s = new Setup();
    return *s;
}

qpc_object_t answer(const qpc_object_t& request) {
    auto& s = setup();
    std::lock_guard lock(s.mutex);
    qpc_object_t reply = qpc_dictionary_create_reply(request);
    switch (qpc_dictionary_get_uint64(request, "type")) {
        case kMesholdPrivilegedSetOpportunistic: {
            const char* name = qpc_dictionary_get_string(request, "op_ifname");
            s.state.helperCalls.push_back({name ? name : "", qpc_dictionary_get_bool(request, "op_disable")});
            qpc_dictionary_set_int64(reply, "result", s.state.helperResult);
            qpc_dictionary_set_uint64(reply, "op_inuse", s.state.helperInUse);
            break;
        }
        case kMesholdPrivilegedSetSettings: {
            const char* key = qpc_dictionary_get_string(request, "settings_key");
            qpc_object_t value = qpc_dictionary_get_value(request, "settings_value");
            const char* prefix = qpc_dictionary_get_string(request, "settings_file_prefix");
            s.state.settingsWrites.push_back(std::string(key ? key : "") + "=" +
                                             (value ? qpc_copy_description(value) : "-") + "@" + (prefix ? prefix : ""));
            qpc_dictionary_set_int64(reply, "result", s.state.settingsResult ? 0 : 1);
            break;
        }
        default: qpc_dictionary_set_int64(reply, "result", 45); break;
    }
    return reply;
}

}  // namespace

State& state() { return setup().state; }
std::mutex& stateMutex() { return setup().mutex; }

void start() {
    auto& s = setup();
    s.state = State();
    s.queue = kestros::dispatch::Queue::createSerial("scripted-meshold-privileged");
    s.listener = qpc_connection_create_mach_service(kMesholdPrivilegedService, s.queue,
                                                    QPC_CONNECTION_MACH_SERVICE_LISTENER);
    qpc_connection_set_event_handler(s.listener, [](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        std::weak_ptr<Object> weak = peer;
        qpc_connection_set_event_handler(peer, [weak](qpc_object_t message) {
            auto p = weak.lock();
            if (!p || qpc_get_type(message) != QPC_TYPE_DICTIONARY) return;
            qpc_connection_send_message(p, answer(message));
        });
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(s.listener);
    // Recorded, then passed on to the client connections as the broker's hook would.
    meshold_connections_set_handlers(
        [](const char* reason, int line) {
            {
                std::lock_guard lock(setup().mutex);
                setup().state.changes.push_back(std::string(reason) + ":" + std::to_string(line));
            }
            NETClientConnection::handleChange(reason, line);
        },
        [](const uint8_t agent[16]) {
            NETClientConnection::forEach([agent](const auto& connection) { connection->handleAgentChange(agent); });
        });
}

void stop() {
    auto& s = setup();
    meshold_connections_set_handlers(nullptr, nullptr);
    if (s.listener) qpc_connection_cancel(s.listener);
    s.listener = nullptr;
    s.queue = nullptr;
    for (const auto& key : s.storeKeys) net::DynamicStore::removeValue(key);
    s.storeKeys.clear();
    s.services.clear();
    for (const auto& name : s.addedInterfaces) net::SimulatedNetwork::shared().removeInterface(name);
    s.addedInterfaces.clear();
}

uint32_t interface(const char* name) {
    if (uint32_t index = interface_index_for_name(name)) return index;
    if (net::SimulatedNetwork::shared().addInterface(name, 0).ok()) setup().addedInterfaces.push_back(name);
    return interface_index_for_name(name);
}

void removeInterface(const char* name) { net::SimulatedNetwork::shared().removeInterface(name); }

void setSignature(const char* ifname, const char* signature, const char* address) {
    auto& s = setup();
    const std::string service = std::string("S-") + ifname;
    bool known = false;
    for (const auto& existing : s.services) known = known || existing == service;
    if (!known) s.services.push_back(service);
    std::vector<kestros::plist::Value> order;
    for (const auto& name : s.services) order.emplace_back(name);
    auto set = [&s](const std::string& key, kestros::plist::Value value) {
        s.storeKeys.push_back(key);
        net::DynamicStore::setValue(key, std::move(value));
    };
    set(net::DynamicStoreKeyCreateNetworkGlobalEntity(net::kDynamicStoreDomainSetup, net::kEntityIPv4),
        kestros::plist::Value::dictionary({{net::kPropServiceOrder, kestros::plist::Value::array(std::move(order))}}));
    set(net::DynamicStoreKeyCreateNetworkServiceEntity(net::kDynamicStoreDomainState, service, net::kEntityIPv4),
        kestros::plist::Value::dictionary({{net::kPropAddresses,
                                            address ? kestros::plist::Value::array({kestros::plist::Value(address)})
                                                    : kestros::plist::Value::array({})},
                                           {net::kPropInterfaceName, kestros::plist::Value(ifname)},
                                           {net::kPropNetworkSignature, kestros::plist::Value(signature)}}));
}

void setIdleExit(bool idleExit) {
    auto settings = qpc_dictionary_create();
    // Above any memory size, or no idle exit at all.
    qpc_dictionary_set_int64(settings, "meshold_idle_exit_ram", idleExit ? std::numeric_limits<int64_t>::max() : 0);
    meshold_settings_changed(settings, idleExit ? 0x1D1E : 0x1D1F);
    (void)meshold_should_idle_exit();
}

}  // namespace neighbours
