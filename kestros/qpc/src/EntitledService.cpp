/*
 * Serves a named mach service on the main queue and lets in only peers that hold a given
 * entitlement set to true. start creates the listener, each new peer goes through accept, and
 * dictionary messages from accepted peers reach the handler together with the client to answer.
 * Accepted connections are held in clients_ until they report an error or the service is
 * destroyed.
 */
#include "kestros/qpc/EntitledService.h"

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"

namespace kestros::qpc {

std::shared_ptr<EntitledService> EntitledService::start(std::string name, std::string entitlement,
                                                               std::string what, Handler handler) {
    auto s = std::make_shared<EntitledService>();
    s->name_ = std::move(name);
    s->entitlement_ = std::move(entitlement);
    s->what_ = std::move(what);
    s->handler_ = std::move(handler);
    s->listener_ = qpc_connection_create_mach_service(s->name_.c_str(), dispatch::Queue::main(),
                                                      QPC_CONNECTION_MACH_SERVICE_LISTENER);
    // The caller still gets a non-null object when the listener cannot be made; it just has no
    // listener and receives no peers.
    if (!s->listener_) {
        KESTROS_LOG(log::kErr, "cannot serve {}", s->name_);
        return s;
    }
    // This object owns the listener, whose event handler would own this object in turn if it
    // captured a strong pointer, and the destructor would then never run.
    std::weak_ptr<EntitledService> weak = s;
    qpc_connection_set_event_handler(s->listener_, [weak](qpc_object_t peer) {
        auto self = weak.lock();
        if (self && qpc_get_type(peer) == QPC_TYPE_CONNECTION) self->accept(peer);
    });
    qpc_connection_resume(s->listener_);
    return s;
}

EntitledService::~EntitledService() {
    if (listener_) qpc_connection_cancel(listener_);
    for (auto& c : clients_) qpc_connection_cancel(c);
}

void EntitledService::accept(const qpc_connection_t& c) {
    auto value = qpc_connection_copy_entitlement_value(c, entitlement_.c_str());
    // The value has to be a boolean that is true; an entitlement that is absent, false or of
    // another type, such as a string, is refused.
    if (!value || qpc_get_type(value) != QPC_TYPE_BOOL || !qpc_bool_get_value(value)) {
        KESTROS_LOG(log::kNotice, "Refusing {} client {}: no entitlement {}", what_, qpc_connection_get_pid(c), entitlement_);
        qpc_connection_cancel(c);
        return;
    }
    std::weak_ptr<EntitledService> weak = weak_from_this();
    // The raw address is only compared, never dereferenced. The weak client pointer keeps the
    // connection's own handler from holding the connection alive.
    const void* id = c.get();
    std::weak_ptr<Object> weakClient = c;
    qpc_connection_set_event_handler(c, [weak, id, weakClient](qpc_object_t event) {
        auto self = weak.lock();
        if (!self) return;
        if (qpc_get_type(event) == QPC_TYPE_ERROR) {
            std::erase_if(self->clients_, [id](auto& x) { return x.get() == id; });
            return;
        }
        auto client = weakClient.lock();
        if (client && qpc_get_type(event) == QPC_TYPE_DICTIONARY && self->handler_) self->handler_(event, client);
    });
    // Stored before the resume, so that an error event arriving right away finds the entry it has
    // to remove.
    clients_.push_back(c);
    // Its messages and its end run on the main queue too, where clients_ is kept.
    qpc_connection_set_target_queue(c, dispatch::Queue::main());
    qpc_connection_resume(c);
}

}  // namespace kestros::qpc
