#pragma once

// The coexistence service's listener on "com.quillon.Coexnet": it owns the daemon's main work
// queue "com.quillon.CXOServer", the live sessions (in order of connection) and the test-mode
// flag, all touched only on that queue.

#include <memory>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

class CXN_Session;

inline constexpr const char* kCXNServiceName = "com.quillon.Coexnet";

class CXN_Server {
public:
    CXN_Server(const CXN_Server&) = delete;
    CXN_Server& operator=(const CXN_Server&) = delete;

    // Listens and resumes; ends the process (status 0) when the name cannot be served.
    void startService();
    // The listening half of startService: false when the listener cannot be created.
    bool listen();
    const kestros::dispatch::QueuePtr& getQueue() const { return mQueue; }

    void handleEvent(const kestros::qpc::qpc_object_t& event);
    void handleQPCEvent(const kestros::qpc::qpc_object_t& event);
    void handleConnection(const kestros::qpc::qpc_connection_t& connection);
    void addSessionToList(std::shared_ptr<CXN_Session> session);
    void removeSessionFromList(const std::shared_ptr<CXN_Session>& session);
    // Removes exactly this session (a disconnection ends its own session, never another one
    // of the same kind).
    void deleteSession(const std::shared_ptr<CXN_Session>& session);
    std::shared_ptr<CXN_Session> getSessionFromList(const kestros::qpc::qpc_connection_t& connection) const;
    // The first session in list order of that kind.
    std::shared_ptr<CXN_Session> getSessionFromListForProcess(int64_t processId) const;
    void existingSessions() const;
    void enterTestMode();
    void exitTestMode();
    bool testMode() const { return mTestMode; }
    size_t sessionCount() const { return mClientSessions.size(); }

private:
    friend CXN_Server& CXN_ServerSingleton();
    CXN_Server();

    kestros::qpc::qpc_connection_t mConnection;
    bool mTestMode = false;
    std::vector<std::shared_ptr<CXN_Session>> mClientSessions;
    kestros::dispatch::QueuePtr mQueue;
};

// Created on first use, never destroyed (tests reset it between cases).
CXN_Server& CXN_ServerSingleton();
