/*
 * Holds one client's connection and process id and sends dictionary messages back over that
 * connection. A send does its work in a block on the server queue, so the caller returns without
 * waiting for it, and the block looks at the connection only when it runs.
 */
#include "coexordd/Coex/CXN_Controller.h"

#include <cstdio>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Server.h"

using namespace kestros::qpc;

CXN_Controller::CXN_Controller() { CXN_Logging::logLevel(IRAT_Info, "CXN controller init "); }

CXN_Controller::~CXN_Controller() { CXN_Logging::logLevel(IRAT_Info, "CXN controller dealloc"); }

void CXN_Controller::initWithConnection(qpc_connection_t connection, int64_t processId) {
    mConnection = std::move(connection);
    mProcessId = processId;
    CXN_Logging::logLevel(COEX_Trace, "%s: Connection for %s is now %p and Pid %lld", __func__, description().c_str(),
                          static_cast<void*>(mConnection.get()), static_cast<long long>(processId));
}

// Messages still queued at this point find no connection and are dropped with an error line.
void CXN_Controller::releaseConnection() { mConnection.reset(); }

std::string CXN_Controller::description() const {
    char text[64];
    std::snprintf(text, sizeof text, "<CXN_Controller %p>", static_cast<const void*>(this));
    return text;
}

// The object must already be owned by a shared_ptr, otherwise shared_from_this throws.
void CXN_Controller::sendMessage(uint64_t messageId, qpc_object_t args) {
    // The controller stays alive until its message went out.
    auto self = shared_from_this();
    CXN_ServerSingleton().getQueue()->async([self, messageId, args = std::move(args)] {
        qpc_object_t message = qpc_dictionary_create();
        qpc_dictionary_set_uint64(message, "kMessageId", messageId);
        // Without arguments the key is left out altogether.
        if (args) qpc_dictionary_set_value(message, "kMessageArgs", args);
        if (!self->mConnection) {
            CXN_Logging::logLevel(COEX_Error, "No QPC connection !");
            return;
        }
        // Describing the whole message is worth its cost only if one of the two categories that
        // print it is enabled.
        bool detail = CXN_Logging::checkLevelEnabled(COEX_Detail | IRAT_Info);
        std::string text = detail ? qpc_copy_description(message) : std::string();
        CXN_Logging::logLevel(COEX_Trace, "Sending Message id:%lld", static_cast<long long>(messageId));
        CXN_Logging::logLevel(COEX_Detail, "Sending Message :%s", text.c_str());
        // The name is spelled out because __func__ inside a lambda gives "operator()".
        CXN_Logging::logLevel(IRAT_Info, "%s: Sending Message id:%lld to Pid %lld Connection %p", "sendMessage",
                              static_cast<long long>(messageId), static_cast<long long>(self->mProcessId),
                              static_cast<void*>(self->mConnection.get()));
        CXN_Logging::logLevel(IRAT_Info, "%s: Sending Message :%s", "sendMessage", text.c_str());
        qpc_connection_send_message(self->mConnection, message);
    });
}
