#pragma once

// One connected client: decodes its messages on the server queue, registers it (message 1) by
// making the controller of its kind, hands every later message to that controller and cleans up
// when the client goes away.

#include <cstdint>
#include <memory>
#include <string>

#include "kestros/qpc/Api.h"

class CXN_Controller;
struct CXN_Message;

// The entitlement listing the client kinds a peer may register as (an array of integers).
inline constexpr const char* kCXNClientKindsEntitlement = "com.quillon.Coexnet.client-kinds";

class CXN_Session : public std::enable_shared_from_this<CXN_Session> {
public:
    CXN_Session();
    ~CXN_Session();
    CXN_Session(const CXN_Session&) = delete;
    CXN_Session& operator=(const CXN_Session&) = delete;

    void initWithConnection(kestros::qpc::qpc_connection_t connection);
    void handleMessage(const kestros::qpc::qpc_object_t& event);
    void handleQPCMessage(const kestros::qpc::qpc_object_t& event);
    void handleCoexProcessRegistration(const kestros::qpc::qpc_object_t& args);
    void handleiRATProcessRegistration(const kestros::qpc::qpc_object_t& args);
    void handleDisconnection();
    void sendMessage(const kestros::qpc::qpc_object_t& message);

    const kestros::qpc::qpc_connection_t& getConnection() const { return mConnection; }
    int64_t getProcessId() const { return mProcessId; }
    const std::shared_ptr<CXN_Controller>& getController() const { return mController; }

    void enterTestMode();
    void exitTestMode();
    void suspendExternalConnection();
    void resumeExternalConnection() {}
    std::string description() const;

private:
    void handleRegistration(const CXN_Message& message);
    // Whether the peer's entitlements grant the kind (the test kind only on internal builds).
    bool mayRegisterAs(int64_t kind) const;

    kestros::qpc::qpc_connection_t mConnection;
    int64_t mProcessId = 0;
    std::shared_ptr<CXN_Controller> mController;
    // Test mode ends with the session that entered it.
    bool mEnteredTestMode = false;
    // A connection reports its end once to the managers, whatever errors follow.
    bool mDisconnected = false;
};
