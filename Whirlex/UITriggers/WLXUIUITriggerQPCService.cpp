#include "Whirlex/UITriggers/WLXUIUITriggerQPCService.h"

#include <mutex>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Convert.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::qpc;

namespace {

void answer(const qpc_connection_t& peer, const qpc_object_t& message) {
    qpc_object_t reply = qpc_dictionary_create_reply(message);
    if (!reply) return;
    const char* request = qpc_dictionary_get_string(message, "kRequest");
    std::string r = request ? request : "";
    auto controller = WLXUIUITriggerController::sharedInstance();
    if (r == "kUIProviders") {
        qpc_object_t providers = qpc_dictionary_create();
        for (auto& [name, usage] : controller->UIProviders())
            qpc_dictionary_set_string(providers, name.c_str(), usage.c_str());
        qpc_dictionary_set_value(reply, "kProviders", providers);
        qpc_connection_send_message(peer, reply);
    } else if (r == "kRequestUITrigger") {
        const char* name = qpc_dictionary_get_string(message, "kName");
        std::optional<plist::Value> dictionary;
        if (qpc_object_t p = qpc_dictionary_get_value(message, "kDictionary"); p && qpc_get_type(p) == QPC_TYPE_DICTIONARY)
            if (auto v = toPlist(p)) dictionary = *v;
        int64_t reason = 0;
        if (qpc_object_t r = qpc_dictionary_get_value(message, "kReason"); r && qpc_get_type(r) == QPC_TYPE_INT64)
            reason = qpc_int64_get_value(r);
        controller->requestUITrigger(name ? name : "", dictionary, reason, [peer, reply](WLXUITriggerResult result) {
            qpc_dictionary_set_bool(reply, "kSuccess", result.success);
            if (result.error) qpc_dictionary_set_string(reply, "kError", result.error->c_str());
            qpc_connection_send_message(peer, reply);
        });
    } else {
        qpc_dictionary_set_string(reply, "kError", "unknown request");
        qpc_connection_send_message(peer, reply);
    }
}

}  // namespace

std::shared_ptr<WLXUIUITriggerQPCService> WLXUIUITriggerQPCService::sharedInstance() {
    static std::mutex m;
    static std::shared_ptr<WLXUIUITriggerQPCService> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::shared_ptr<WLXUIUITriggerQPCService> gone;
            std::lock_guard lock(m);
            gone.swap(shared);
        });
    });
    std::lock_guard lock(m);
    if (!shared) {
        shared = std::make_shared<WLXUIUITriggerQPCService>();
        WLXNoteComponentCreated("WLXUIUITriggerQPCService");
    }
    return shared;
}

WLXUIUITriggerQPCService::WLXUIUITriggerQPCService() {
    listener_ = qpc_connection_create_mach_service(wlx::WLXSUITriggerMachServiceName, dispatch::Queue::main(),
                                                   QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener_) {
        KESTROS_LOG(log::kErr, "Whirlex: cannot serve {}", wlx::WLXSUITriggerMachServiceName);
        return;
    }
    qpc_connection_set_event_handler(listener_, [this](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        qpc_object_t entitled = qpc_connection_copy_entitlement_value(peer, wlx::WLXSUITriggerEntitlement);
        if (!entitled || qpc_get_type(entitled) != QPC_TYPE_BOOL || !qpc_bool_get_value(entitled)) {
            ++refused_;
            KESTROS_LOG(log::kNotice, "UI trigger service: refusing a peer without {}", wlx::WLXSUITriggerEntitlement);
            qpc_connection_cancel(peer);
            return;
        }
        std::weak_ptr<Object> weakPeer = peer;
        std::weak_ptr<Clients> weakClients = clients_;
        qpc_connection_set_event_handler(peer, [weakClients, weakPeer](qpc_object_t message) {
            if (qpc_get_type(message) == QPC_TYPE_ERROR) {
                // A closed peer leaves the list (the service may be gone by then).
                auto clients = weakClients.lock();
                if (!clients) return;
                auto p = weakPeer.lock();
                std::lock_guard lock(clients->mutex);
                std::erase_if(clients->peers, [&](const qpc_connection_t& c) { return !p || c == p; });
                return;
            }
            if (qpc_get_type(message) != QPC_TYPE_DICTIONARY) return;
            dispatch::Queue::main()->async([weakPeer, message] {
                if (auto p = weakPeer.lock()) answer(p, message);
            });
        });
        qpc_connection_resume(peer);
        std::lock_guard lock(clients_->mutex);
        clients_->peers.push_back(peer);
    });
    qpc_connection_resume(listener_);
}

WLXUIUITriggerQPCService::~WLXUIUITriggerQPCService() {
    if (listener_) qpc_connection_cancel(listener_);
    std::vector<qpc_connection_t> clients;
    {
        std::lock_guard lock(clients_->mutex);
        clients.swap(clients_->peers);
    }
    for (auto& peer : clients) qpc_connection_cancel(peer);
}

}  // namespace whirlex
