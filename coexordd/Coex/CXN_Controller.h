#pragma once

// The base of every per-client controller: it keeps the client's connection (its own reference,
// apart from the session's) and kind, and sends messages back to the client on the server queue.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/qpc/Api.h"

class CXN_Controller : public std::enable_shared_from_this<CXN_Controller> {
public:
    CXN_Controller();
    virtual ~CXN_Controller();
    CXN_Controller(const CXN_Controller&) = delete;
    CXN_Controller& operator=(const CXN_Controller&) = delete;

    // The whole incoming message {"kMessageId", "kMessageArgs"}; nothing in the base.
    virtual void handleMessage(const kestros::qpc::qpc_object_t& message) {}
    virtual void initWithConnection(kestros::qpc::qpc_connection_t connection, int64_t processId);
    void releaseConnection();
    // Queued onto the server queue; the arguments may be a dictionary, an array or none.
    void sendMessage(uint64_t messageId, kestros::qpc::qpc_object_t args);
    int64_t getProcessId() const { return mProcessId; }
    virtual std::string description() const;

protected:
    // For a controller that sends from the calling queue itself.
    const kestros::qpc::qpc_connection_t& connection() const { return mConnection; }
    // Subclasses guard their own compound state with it; the base never takes it.
    std::mutex mControllerLock;

private:
    kestros::qpc::qpc_connection_t mConnection;
    int64_t mProcessId = 0;
};

// The radio clients' controllers.
class CXN_RadioController : public CXN_Controller {
public:
    void initWithConnection(kestros::qpc::qpc_connection_t connection, int64_t processId) override {
        CXN_Controller::initWithConnection(std::move(connection), processId);
    }
    void handleMessage(const kestros::qpc::qpc_object_t& message) override { CXN_Controller::handleMessage(message); }
};

// The application clients' controllers.
class CXN_AppController : public CXN_Controller {
public:
    void handleMessage(const kestros::qpc::qpc_object_t& message) override {}
};
