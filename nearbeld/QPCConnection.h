#pragma once

// One client connection of the daemon's service. The client's connect message names a feature
// kind; the connection makes that feature object and hands it every later message. Everything
// runs on the main queue.

#include <cstdint>
#include <memory>
#include <string>

#include "kestros/qpc/Api.h"
#include "nearbeld/NBLObject.h"
#include "nearbeld/QPCConnectionDelegate.h"

namespace nearbeld {

class QPCConnection : public std::enable_shared_from_this<QPCConnection> {
public:
    // Takes the peer connection, targets the main queue, installs its event handler (which keeps
    // this object alive as long as the peer connection has it) and resumes it.
    static std::shared_ptr<QPCConnection> initWithConnection(kestros::qpc::qpc_connection_t connection);
    ~QPCConnection();

    // Sends {"kDictionary": payload} without waiting for a reply.
    void postMessage(const Object& payload);
    void postMessageVerbose(const Object& payload);
    // True only for an entitlement whose value is boolean true.
    bool isEntitled(const std::string& entitlement);

    int32_t clientPID() const { return clientPID_; }
    void setClientPID(int32_t pid) { clientPID_ = pid; }
    std::shared_ptr<QPCConnectionDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<QPCConnectionDelegate> delegate) { delegate_ = std::move(delegate); }
    const kestros::qpc::qpc_connection_t& connection() const { return connection_; }

    void handleEvent(const kestros::qpc::qpc_object_t& event);
    void handleMessageEvent(const kestros::qpc::qpc_object_t& message);

    explicit QPCConnection(kestros::qpc::qpc_connection_t connection) : connection_(std::move(connection)) {}

private:
    void handleConnect(const Object& payload);

    kestros::qpc::qpc_connection_t connection_;
    std::shared_ptr<QPCConnectionDelegate> actingObject_;
    std::weak_ptr<QPCConnectionDelegate> delegate_;
    int32_t clientPID_ = 0;
};

// The registry of connections by the clients' named services. Nothing registers a connection, so
// a connect message naming a service never takes over another client's feature object.
class QPCMachNameRegistry {
public:
    static void create();
    static std::shared_ptr<QPCConnection> lookUp(const std::string& machName);
    static size_t count();
};

}  // namespace nearbeld
