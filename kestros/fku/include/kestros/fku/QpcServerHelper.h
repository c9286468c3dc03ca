#pragma once
// Holders of a server's listening connection.
#include <memory>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/RestResource.h"
#include "kestros/qpc/Api.h"

namespace kestros::fku {

// Keeps the listener of a QPC server; replacing or dropping it cancels the one held before.
class QpcServerHelper {
public:
    QpcServerHelper() = default;
    QpcServerHelper(const QpcServerHelper&) = delete;
    QpcServerHelper& operator=(const QpcServerHelper&) = delete;
    virtual ~QpcServerHelper();

    void setListener(::kestros::qpc::qpc_connection_t listener);
    const ::kestros::qpc::qpc_connection_t& getListener() const { return listener_; }
    // An endpoint of the listener; nullptr without one.
    ::kestros::qpc::qpc_endpoint_t copyEndpoint() const;
    void cancel();

private:
    ::kestros::qpc::qpc_connection_t listener_;
};

namespace rest {

// The listener of a property server. serve() is the plain way to run one: every peer's bus
// messages go to the root on queue (those without "r" are dropped) and a closed peer is forgotten
// by every resource. Servers that log or check more install their own handlers instead.
class QpcConnectorServer : public QpcServerHelper {
public:
    // False when listener is no connection. Targets the listener at queue and resumes it.
    bool serve(::kestros::qpc::qpc_connection_t listener, RestResourcePtr root,
               std::shared_ptr<ConnectionRestResource> connections, dispatch::QueuePtr queue);
};

}  // namespace rest

}  // namespace kestros::fku
