/*
 * Takes requests from the entitled service, checks the request name and acts on the tile or the
 * navigation handler. Gesture changes are made and answered within the call, while a move to the
 * clock face is answered later from the navigation handler's callback.
 */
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
    // The tile is held weakly, so the service does not keep it alive.
    s->tile_ = std::move(tile);
    // The main queue serves it: every request acts on the tile there and is answered after.
    std::weak_ptr<WLXTileNavigationService> weak = s;
    s->service_ = kestros::qpc::EntitledService::start(kWLXSTileNavigationServiceName, kWLXSTileNavigationServiceEntitlement,
                                            "tile navigation", [weak](const qpc_object_t& m, const qpc_connection_t& c) {
                                                // The block holds the service object weakly, because
                                                // that object owns service_ and a strong capture
                                                // would make a cycle.
                                                if (auto self = weak.lock()) self->handle(m, c);
                                            });
    return s;
}

void WLXTileNavigationService::handle(const qpc_object_t& message, const qpc_connection_t& c) {
    const char* request = qpc_dictionary_get_string(message, kWLXSTileNavigationRequestKey);
    // A std::string must not be built from a null pointer, so a missing request becomes an empty
    // string and is dropped below.
    std::string r = request ? request : "";
    if (r != "disable" && r != "enable" && r != "navigateToClock") {
        KESTROS_LOG(log::kNotice, "Tile navigation service: dropping an unknown request");
        return;
    }
    bool animated = qpc_dictionary_get_bool(message, kWLXSTileNavigationAnimatedKey);
    auto reply = qpc_dictionary_create_reply(message);
    // On the main queue, with the tile and navigation: the answer goes out after the change.
    if (r == "navigateToClock") {
        // The connection and the reply are captured by value, since the callback may run after
        // this method has returned.
        WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
            WLXNavigationRequest::navigationRequest(WLXNavigationLocationClockFace, animated), [c, reply](bool ok) {
                qpc_dictionary_set_bool(reply, kWLXSTileNavigationSuccessKey, ok);
                qpc_connection_send_message(c, reply);
            });
        return;
    }
    // Only "enable" and "disable" get this far, so the comparison yields false for "disable".
    if (auto tile = tile_.lock()) tile->setGesturesEnabled(r == "enable");
    qpc_connection_send_message(c, reply);
}

}  // namespace whirlex
