#include "Whirlex/UI/TileNavigation/WLXTileNavigationService.h"

#include <string>

#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::qpc;

std::shared_ptr<WLXTileNavigationService> WLXTileNavigationService::start(std::weak_ptr<WLXUITileNavigationController> tile) {
    auto s = std::make_shared<WLXTileNavigationService>();
    s->tile_ = std::move(tile);
    // The main queue serves it: every request acts on the tile there and is answered after.
    s->listener_ = qpc_connection_create_mach_service(kWLXSTileNavigationServiceName, dispatch::Queue::main(),
                                                      QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!s->listener_) {
        KESTROS_LOG(log::kErr, "cannot serve {}", kWLXSTileNavigationServiceName);
        return s;
    }
    std::weak_ptr<WLXTileNavigationService> weak = s;
    qpc_connection_set_event_handler(s->listener_, [weak](qpc_object_t peer) {
        auto self = weak.lock();
        if (self && qpc_get_type(peer) == QPC_TYPE_CONNECTION) self->accept(peer);
    });
    qpc_connection_resume(s->listener_);
    return s;
}

WLXTileNavigationService::~WLXTileNavigationService() {
    if (listener_) qpc_connection_cancel(listener_);
    for (auto& c : clients_) qpc_connection_cancel(c);
}

void WLXTileNavigationService::accept(const qpc_connection_t& c) {
    auto value = qpc_connection_copy_entitlement_value(c, kWLXSTileNavigationServiceEntitlement);
    if (!value || qpc_get_type(value) != QPC_TYPE_BOOL || !qpc_bool_get_value(value)) {
        KESTROS_LOG(log::kNotice, "Refusing tile navigation client {}: no entitlement {}", qpc_connection_get_pid(c),
                    kWLXSTileNavigationServiceEntitlement);
        qpc_connection_cancel(c);
        return;
    }
    std::weak_ptr<WLXTileNavigationService> weak = weak_from_this();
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
        if (client && qpc_get_type(event) == QPC_TYPE_DICTIONARY) self->handle(event, client);
    });
    clients_.push_back(c);
    // Its messages and its end run on the main queue too, where clients_ and the tile are kept.
    qpc_connection_set_target_queue(c, dispatch::Queue::main());
    qpc_connection_resume(c);
}

void WLXTileNavigationService::handle(const qpc_object_t& message, const qpc_connection_t& c) {
    const char* request = qpc_dictionary_get_string(message, kWLXSTileNavigationRequestKey);
    std::string r = request ? request : "";
    if (r != "disable" && r != "enable" && r != "navigateToClock") {
        KESTROS_LOG(log::kNotice, "Tile navigation service: dropping an unknown request");
        return;
    }
    bool animated = qpc_dictionary_get_bool(message, kWLXSTileNavigationAnimatedKey);
    auto reply = qpc_dictionary_create_reply(message);
    // On the main queue, with the tile and navigation: the answer goes out after the change.
    if (r == "navigateToClock") {
        WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
            WLXNavigationRequest::navigationRequest(WLXNavigationLocationClockFace, animated), [c, reply](bool ok) {
                qpc_dictionary_set_bool(reply, kWLXSTileNavigationSuccessKey, ok);
                qpc_connection_send_message(c, reply);
            });
        return;
    }
    if (auto tile = tile_.lock()) tile->setGesturesEnabled(r == "enable");
    qpc_connection_send_message(c, reply);
}

}  // namespace whirlex
