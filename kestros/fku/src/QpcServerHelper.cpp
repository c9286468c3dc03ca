#include "kestros/fku/QpcServerHelper.h"

#include <utility>

namespace kestros::fku {

namespace q = ::kestros::qpc;

QpcServerHelper::~QpcServerHelper() { cancel(); }

void QpcServerHelper::setListener(q::qpc_connection_t listener) {
    auto old = std::exchange(listener_, std::move(listener));
    if (old && old != listener_) q::qpc_connection_cancel(old);
}

q::qpc_endpoint_t QpcServerHelper::copyEndpoint() const {
    return q::qpc_get_type(listener_) == q::QPC_TYPE_CONNECTION ? q::qpc_endpoint_create(listener_) : nullptr;
}

void QpcServerHelper::cancel() {
    if (auto old = std::exchange(listener_, nullptr)) q::qpc_connection_cancel(old);
}

namespace rest {

bool QpcConnectorServer::serve(q::qpc_connection_t listener, RestResourcePtr root,
                               std::shared_ptr<ConnectionRestResource> connections, dispatch::QueuePtr queue) {
    if (q::qpc_get_type(listener) != q::QPC_TYPE_CONNECTION || !root) return false;
    setListener(listener);
    // Peers hold the tree weakly: a server that is gone answers nothing.
    std::weak_ptr<RestResource> weakRoot = root;
    std::weak_ptr<ConnectionRestResource> weakConnections = connections;
    q::qpc_connection_set_event_handler(listener, [weakRoot, weakConnections, queue](q::qpc_object_t peer) {
        if (q::qpc_get_type(peer) != q::QPC_TYPE_CONNECTION) return;
        std::weak_ptr<q::Object> weakPeer = peer;
        q::qpc_connection_set_event_handler(peer, [weakRoot, weakConnections, weakPeer, queue](q::qpc_object_t e) {
            auto root = weakRoot.lock();
            if (!root) return;
            if (q::qpc_get_type(e) == q::QPC_TYPE_ERROR) {
                if (auto p = weakPeer.lock()) root->connectionClosed(p);
                return;
            }
            handleIncomingMessage(root, weakConnections.lock(), e, queue);
        });
        q::qpc_connection_set_target_queue(peer, queue);
        q::qpc_connection_resume(peer);
    });
    q::qpc_connection_set_target_queue(listener, queue);
    q::qpc_connection_resume(listener);
    return true;
}

}  // namespace rest

}  // namespace kestros::fku
