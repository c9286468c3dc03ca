#pragma once

// The listener of the daemon's service, "com.quillon.nearbeld": each new peer connection becomes
// a QPCConnection. One per process; the server keeps no list of its connections.

#include <memory>

#include "kestros/qpc/Api.h"

namespace nearbeld {

class QPCServer {
public:
    // Makes the one server and the empty mach-name registry; later calls do nothing.
    static void start();
    static std::shared_ptr<QPCServer> shared();
    // Test hook: drops the server and its listener.
    static void stopForTesting();

    void handleConnectionEvent(const kestros::qpc::qpc_object_t& event);
    void handleConnection(const kestros::qpc::qpc_connection_t& connection, int pid);

    const kestros::qpc::qpc_connection_t& server() const { return server_; }
    void setServer(kestros::qpc::qpc_connection_t server) { server_ = std::move(server); }

    ~QPCServer();

private:
    void init();
    kestros::qpc::qpc_connection_t server_;
};

}  // namespace nearbeld
