/*
 * Listens on the daemon's service name and wraps incoming peer connections in QPCConnection
 * objects. A single server lives in theServer, guarded by serverMutex; start creates it, and its
 * events arrive on the main queue. The server keeps no list of clients, since a QPCConnection is
 * held by its own event handler.
 */
#include "nearbeld/QPCServer.h"

#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLMessageKeys.h"
#include "nearbeld/QPCConnection.h"

namespace nearbeld {

using namespace kestros::qpc;

namespace {

std::mutex serverMutex;
std::shared_ptr<QPCServer> theServer;

}  // namespace

void QPCServer::start() {
    std::lock_guard l(serverMutex);
    if (theServer) return;
    theServer = std::make_shared<QPCServer>();
    // Must follow the assignment, because init takes its weak pointer from theServer. It runs with
    // serverMutex held, so calling shared() from init would deadlock.
    theServer->init();
    QPCMachNameRegistry::create();
}

std::shared_ptr<QPCServer> QPCServer::shared() {
    std::lock_guard l(serverMutex);
    return theServer;
}

void QPCServer::stopForTesting() {
    std::shared_ptr<QPCServer> server;
    {
        std::lock_guard l(serverMutex);
        // The move leaves theServer null, so a later start() builds a new server. The cancel
        // happens after the lock is released.
        server = std::move(theServer);
    }
    if (server && server->server_) qpc_connection_cancel(server->server_);
}

QPCServer::~QPCServer() = default;

void QPCServer::init() {
    server_ = qpc_connection_create_mach_service(kNBLServiceName, kestros::dispatch::Queue::main(),
                                                 QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!server_) {
        NBLLog(kNBLLogError, "Couldn't start nearbeld qpc server");
        return;
    }
    // A strong capture would form a cycle through server_ and keep the server alive; with the weak
    // one, events arriving after its end are ignored.
    std::weak_ptr<QPCServer> weak = theServer;
    qpc_connection_set_event_handler(server_, [weak](qpc_object_t event) {
        if (auto self = weak.lock()) self->handleConnectionEvent(event);
    });
    qpc_connection_resume(server_);
}

void QPCServer::handleConnectionEvent(const qpc_object_t& event) {
    const auto type = qpc_get_type(event);
    if (type == QPC_TYPE_CONNECTION) {
        handleConnection(event, qpc_connection_get_pid(event));
        return;
    }
    if (type == QPC_TYPE_ERROR) {
        const char* d = qpc_dictionary_get_string(event, QPC_ERROR_KEY_DESCRIPTION);
        NBLLog(kNBLLogError, "QPC server error: {}\n", d ? d : qpc_copy_description(event));
        return;
    }
    NBLLog(kNBLLogError, "Unexpected QPC server event: {}\n", qpc_copy_description(event));
}

void QPCServer::handleConnection(const qpc_connection_t& connection, int pid) {
    auto c = QPCConnection::initWithConnection(connection);
    // Set after the connection was resumed, yet before its first event is handled, since this code
    // and the peer's handler both run on the main queue.
    c->setClientPID(pid);
    NBLLog(kNBLLogDetail, "Created QPCConnection {} for PID: {}", static_cast<const void*>(c.get()), pid);
}

}  // namespace nearbeld
