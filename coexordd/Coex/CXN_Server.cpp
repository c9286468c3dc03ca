/*
 * Accepts client connections for the service and keeps a session for each. The listener delivers
 * its events on a global queue, and handleEvent passes them to the server's serial queue, where
 * handleQPCEvent sorts them by type and handleConnection starts and lists the session. The session
 * list and the test-mode flag have no lock and rely on that queue. A session leaves the list
 * through deleteSession, which its own disconnection queues.
 */
#include "coexordd/Coex/CXN_Server.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Session.h"
#include "kestros/base/Singleton.h"

using namespace kestros::qpc;

namespace {
std::mutex gServerMutex;
CXN_Server* gServer = nullptr;
}  // namespace

CXN_Server& CXN_ServerSingleton() {
    std::lock_guard lock(gServerMutex);
    if (!gServer) {
        gServer = new CXN_Server();
        static std::once_flag once;
        std::call_once(once, [] {
            kestros::registerSingletonReset([] {
                CXN_Server* old;
                {
                    // Only the swap happens under the lock. Deleting the server destroys its
                    // sessions, and code reached from there could ask for the singleton and block
                    // on gServerMutex if it were still held.
                    std::lock_guard lock(gServerMutex);
                    old = std::exchange(gServer, nullptr);
                }
                // The listener's handler holds the server as a bare pointer, so the listener is
                // cancelled before the server is deleted.
                if (old && old->mConnection) qpc_connection_cancel(old->mConnection);
                delete old;
            });
        });
    }
    return *gServer;
}

CXN_Server::CXN_Server() : mQueue(kestros::dispatch::Queue::createSerial("com.quillon.CXOServer")) {}

bool CXN_Server::listen() {
    mConnection = qpc_connection_create_mach_service(kCXNServiceName, kestros::dispatch::Queue::global(),
                                                      QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!mConnection) return false;
    // The listener lives as long as the server, which outlives every event it delivers.
    qpc_connection_set_event_handler(mConnection, [this](qpc_object_t event) { handleEvent(event); });
    // Resumed only after the handler is set, so that no event arrives with nothing to take it.
    qpc_connection_resume(mConnection);
    return true;
}

void CXN_Server::startService() {
    if (!listen()) {
        CXN_Logging::logLevel(COEX_Error, "Failed to create QPC server. Exiting.");
        // Flushed here because std::exit follows at once and the error line would otherwise risk
        // being lost.
        CXN_Logging::flush();
        std::exit(0);
    }
}

void CXN_Server::handleEvent(const qpc_object_t& event) {
    mQueue->async([this, event] { handleQPCEvent(event); });
}

void CXN_Server::handleQPCEvent(const qpc_object_t& event) {
    mQueue->assertCurrent();
    // The description is built once, and only if a Trace or Error line could print it; otherwise
    // the text stays empty. Error is included because the failure cases below print it too.
    bool described = CXN_Logging::checkLevelEnabled(COEX_Trace | COEX_Error);
    std::string text = described ? qpc_copy_description(event) : std::string();
    CXN_Logging::logLevel(COEX_Trace, "CXN_Server: Handling QPC Event : %s", text.c_str());
    switch (qpc_get_type(event)) {
    case Type::Connection:
        CXN_Logging::logLevel(COEX_Trace, "CXN_Server: Handling QPC Connection Event");
        handleConnection(event);
        break;
    case Type::Error: {
        const char* d = qpc_dictionary_get_string(event, QPC_ERROR_KEY_DESCRIPTION);
        CXN_Logging::logLevel(COEX_Error, "CXN_Server: QPC server error: %s", d ? d : text.c_str());
        break;
    }
    // Client messages come in through each session's own connection handler, so one that reaches
    // the listener is logged and goes no further.
    case Type::Dictionary: CXN_Logging::logLevel(COEX_Trace, "Received new message %s", text.c_str()); break;
    default: CXN_Logging::logLevel(COEX_Error, "Unexpected QPC server event: %s", text.c_str()); break;
    }
}

void CXN_Server::handleConnection(const qpc_connection_t& connection) {
    mQueue->assertCurrent();
    if (mTestMode) {
        // Ignored: neither resumed nor kept, so the client sees its connection close.
        qpc_connection_cancel(connection);
        return;
    }
    auto session = std::make_shared<CXN_Session>();
    // This resumes the connection before the session is listed. That order holds because the
    // session queues its messages onto the queue running this very call, so none is handled until
    // the session is in the list.
    session->initWithConnection(connection);
    addSessionToList(std::move(session));
}

void CXN_Server::addSessionToList(std::shared_ptr<CXN_Session> session) {
    mClientSessions.push_back(std::move(session));
    existingSessions();
}

void CXN_Server::removeSessionFromList(const std::shared_ptr<CXN_Session>& session) {
    std::erase(mClientSessions, session);
    existingSessions();
}

void CXN_Server::deleteSession(const std::shared_ptr<CXN_Session>& session) {
    mQueue->assertCurrent();
    CXN_Logging::logLevel(COEX_Warning, "%s: Delete Session with process Id %lld ", __func__,
                          static_cast<long long>(session ? session->getProcessId() : 0));
    // A session no longer in the list is left alone, so a repeated call changes nothing.
    if (session && std::find(mClientSessions.begin(), mClientSessions.end(), session) != mClientSessions.end())
        removeSessionFromList(session);
}

std::shared_ptr<CXN_Session> CXN_Server::getSessionFromList(const qpc_connection_t& connection) const {
    for (const auto& s : mClientSessions)
        if (s->getConnection() == connection) return s;
    return nullptr;
}

std::shared_ptr<CXN_Session> CXN_Server::getSessionFromListForProcess(int64_t processId) const {
    for (const auto& s : mClientSessions)
        if (s->getProcessId() == processId) return s;
    return nullptr;
}

void CXN_Server::existingSessions() const {
    if (!CXN_Logging::checkLevelEnabled(COEX_Trace)) return;
    CXN_Logging::logLevel(COEX_Trace, "CXN_Server: Number of active sessions: %lu",
                          static_cast<unsigned long>(mClientSessions.size()));
    for (const auto& s : mClientSessions) CXN_Logging::logLevel(COEX_Trace, "Session: %s", s->description().c_str());
}

void CXN_Server::enterTestMode() {
    CXN_Logging::logLevel(COEX_Trace, "CXN_Server: Entering Test Mode");
    // From here on handleConnection cancels new connections, while the sessions already listed
    // stay and are each told to suspend.
    mTestMode = true;
    existingSessions();
    for (const auto& s : mClientSessions) s->suspendExternalConnection();
}

void CXN_Server::exitTestMode() {
    CXN_Logging::logLevel(COEX_Trace, "CXN_Server: Existing Test Mode");
    // Clients turned away in the meantime were not kept, so they have to connect again; only the
    // listed sessions are told to resume.
    mTestMode = false;
    existingSessions();
    for (const auto& s : mClientSessions) s->resumeExternalConnection();
}
