/*
 * Serves one client connection, from its registration to its end. Events hop from the connection's
 * handler to the server queue, where handleQPCMessage treats an error as the end of the session, a
 * registration as a request for a controller, and hands other messages to that controller.
 * Registration runs a coexistence half and then an inter-RAT half, which share mController: the
 * second creates one only if the first left none. Disconnection withdraws the controller from the
 * managers before the server drops the session.
 */
#include "coexordd/Coex/CXN_Session.h"

#include <cstdio>

#include "coexordd/Coex/CXN_BTController.h"
#include "coexordd/Coex/CXN_CellularController.h"
#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/Coex/CXN_PolicyManager.h"
#include "coexordd/Coex/CXN_Server.h"
#include "coexordd/Coex/CXN_VSRController.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "coexordd/LinkEval/CXO_TestController.h"
#include "coexordd/LinkEval/CXO_VoxlaneController.h"
#include "coexordd/LinkEval/CXO_WiFiCallingController.h"
#include "coexordd/LinkEval/CXO_iRATClientController.h"
#include "kestros/device/DeviceInfo.h"

using namespace kestros::qpc;

namespace {
// int64_t is plain long on some platforms, while the %lld format needs long long.
long long ll(int64_t v) { return static_cast<long long>(v); }

// handleDisconnection releases the controller from these same three managers, so a manager added
// here needs its release added there.
void tellLinkEvalManagers(const std::shared_ptr<CXN_Controller>& controller, int64_t kind) {
    CXO_HandoverManagerSingleton().updateControllerSession(controller, kind);
    CXO_LKSLinkEvalManagerSingleton().updateControllerSession(controller, kind);
    CXO_BWEvalManagerSingleton().updateControllerSession(controller, kind);
}
}  // namespace

CXN_Session::CXN_Session() { CXN_Logging::logLevel(COEX_Trace, "CXN Session init "); }

CXN_Session::~CXN_Session() { CXN_Logging::logLevel(COEX_Trace, "CXN Session dealloc "); }

// The session must already be owned by a shared_ptr: without one, weak_from_this yields an empty
// pointer and the handler would drop every event.
void CXN_Session::initWithConnection(qpc_connection_t connection) {
    mConnection = std::move(connection);
    // Weak: the connection keeps its handler, which must not keep the session.
    std::weak_ptr<CXN_Session> weak = weak_from_this();
    qpc_connection_set_event_handler(mConnection, [weak](qpc_object_t event) {
        if (auto self = weak.lock()) self->handleMessage(event);
    });
    qpc_connection_resume(mConnection);
}

void CXN_Session::handleMessage(const qpc_object_t& event) {
    std::weak_ptr<CXN_Session> weak = weak_from_this();
    // Weak again, so that an event still queued when the session is destroyed is dropped instead
    // of keeping the session alive.
    CXN_ServerSingleton().getQueue()->async([weak, event] {
        if (auto self = weak.lock()) self->handleQPCMessage(event);
    });
}

void CXN_Session::handleQPCMessage(const qpc_object_t& event) {
    CXN_ServerSingleton().getQueue()->assertCurrent();
    Type type = qpc_get_type(event);
    // Any error event ends the session; none is treated as passing.
    if (type == Type::Error) {
        const char* d = qpc_dictionary_get_string(event, QPC_ERROR_KEY_DESCRIPTION);
        CXN_Logging::logLevel(COEX_Warning, "CXN_Session: QPC server error: %s", d ? d : qpc_copy_description(event).c_str());
        handleDisconnection();
        return;
    }
    CXN_Message message;
    // An event that cannot be read as a message is logged and dropped, and the session stays open.
    if (!CXN_Message::from(event, &message)) {
        CXN_Logging::logLevel(COEX_Error, "Unexpected QPC server event: %s", qpc_copy_description(event).c_str());
        return;
    }
    if (message.idWasSigned)
        CXN_Logging::logLevel(COEX_Warning,
                              "Got a message with a INT64 instead of a UINT64. Accepting message-id %lld; clients "
                              "should send it unsigned.",
                              ll(int64_t(message.messageId)));
    // These two ids stop here, ahead of the trace lines and the dispatch below, so no controller
    // receives them from this session.
    if (message.messageId == 301 || message.messageId == 303) return;

    bool detail = CXN_Logging::checkLevelEnabled(COEX_Detail | IRAT_Info);
    std::string text = detail ? qpc_copy_description(event) : std::string();
    CXN_Logging::logLevel(COEX_Trace, "CXN_Session: Received message-id: %lld", ll(int64_t(message.messageId)));
    CXN_Logging::logLevel(COEX_Detail, "CXN_Session: Received Message :%s", text.c_str());
    CXN_Logging::logLevel(IRAT_Info, "CXN_Session<%s>: Received message-id: %lld", description().c_str(),
                          ll(int64_t(message.messageId)));
    CXN_Logging::logLevel(IRAT_Info, "CXN_Session: Received Message :%s", text.c_str());

    // Tested before the controller, so that a client that already has one can still send a
    // registration and have it checked here.
    if (message.messageId == kCXNRegisterProcessMessage) {
        handleRegistration(message);
    } else if (mController) {
        // The controller gets the raw event, not the parsed message. Before a successful
        // registration there is no controller, and other messages are dropped.
        mController->handleMessage(event);
    } else {
        CXN_Logging::logLevel(COEX_Detail, "CXN_Session dropping - No Controllers");
    }
}

void CXN_Session::handleRegistration(const CXN_Message& message) {
    qpc_object_t args = message.argumentDictionary();
    // With no arguments the checks are skipped, but nothing is registered: both halves below log
    // an error and return.
    if (args) {
        int64_t kind = CXN_ReadClientKind(args);
        if (!mayRegisterAs(kind)) {
            CXN_Logging::logLevel(COEX_Error, "CXN_Session: Process %lld (%s) is not entitled to register, ignoring it",
                                  ll(kind), CXN_ClientKindText(kind));
            return;
        }
        // A registered client keeps its kind and controller, so that no manager ever holds the
        // controller under a kind that is not its own.
        if (mController && kind != mProcessId) {
            CXN_Logging::logLevel(COEX_Error, "CXN_Session: Already registered as %lld (%s), ignoring registration as %lld (%s)",
                                  ll(mProcessId), CXN_ClientKindText(mProcessId), ll(kind), CXN_ClientKindText(kind));
            return;
        }
    }
    // The order decides who creates the controller. With both evaluations supported, a CXNWiFi
    // client gets its controller from the first half, which tells the policy manager; the second
    // half finds it and tells only the link-evaluation managers. With coexistence unsupported, the
    // second half creates it and the policy manager is not told.
    handleCoexProcessRegistration(args);
    handleiRATProcessRegistration(args);
}

// Refuses unless the connection's entitlement is an array that lists this kind; a value of another
// type counts as no permission. CXOCommander must also be on an internal build, whatever its
// entitlement says.
bool CXN_Session::mayRegisterAs(int64_t kind) const {
    if (kind == CXOCommander && !kestros::device::isInternalBuild()) return false;
    qpc_object_t kinds = qpc_connection_copy_entitlement_value(mConnection, kCXNClientKindsEntitlement);
    if (qpc_get_type(kinds) != Type::Array) return false;
    for (size_t i = 0; i < qpc_array_get_count(kinds); ++i) {
        qpc_object_t v = qpc_array_get_value(kinds, i);
        Type t = qpc_get_type(v);
        // The entitlement may hold its numbers signed or unsigned. The test for kind >= 0 keeps a
        // negative kind from matching through the conversion: -1 would turn into
        // 18446744073709551615 and equal an unsigned entry of that value.
        if ((t == Type::Int64 && qpc_int64_get_value(v) == kind) ||
            (t == Type::UInt64 && kind >= 0 && qpc_uint64_get_value(v) == uint64_t(kind)))
            return true;
    }
    return false;
}

void CXN_Session::handleCoexProcessRegistration(const qpc_object_t& args) {
    if (!args) {
        CXN_Logging::logLevel(COEX_Error, "CXN_Session: Invalid register message");
        return;
    }
    // Stored before the support check, so that the log lines and description() name the client
    // even when this half declines it.
    mProcessId = CXN_ReadClientKind(args);
    auto& policy = CXN_PolicyManagerSingleton();
    // CXOCommander passes even where coexistence is unsupported, so the test controller can still
    // be created here.
    if (!policy.coexSupported() && mProcessId != CXOCommander) {
        CXN_Logging::logLevel(COEX_Warning, "CXN_Session: Coex not active on this platform, not registering process: %lld",
                              ll(mProcessId));
        return;
    }
    CXN_Logging::logLevel(COEX_Info, "processID = %lld (%s)", ll(mProcessId), CXN_ClientKindText(mProcessId));
    // Reached when a client registers again under its own kind. The first controller is kept, and
    // the inter-RAT half still runs and announces it once more.
    if (mController) {
        int64_t existing = mController->getProcessId();
        CXN_Logging::logLevel(COEX_Error, "Controller with Pid %lld (%s) already exists for this Session", ll(existing),
                              CXN_ClientKindText(existing));
        return;
    }
    switch (mProcessId) {
    case CXNWiFi: mController = std::make_shared<CXN_WiFiController>(); break;
    case CXNVisoral: mController = std::make_shared<CXN_VSRController>(); break;
    case CXNCellular: mController = std::make_shared<CXN_CellularController>(); break;
    case CXNBT: mController = std::make_shared<CXN_BTController>(); break;
    case CXOCommander:
        CXN_Logging::logLevel(COEX_Trace, "CXN_Session: Registering with Test Interface");
        mController = std::make_shared<CXO_TestController>();
        enterTestMode();
        break;
    // Kinds served only by the inter-RAT half also come through here: CXOVoxlane, for example,
    // logs this error, leaves mController empty and gets its controller from the next half.
    default: CXN_Logging::logLevel(COEX_Error, "Not handling processId %d", int(mProcessId)); break;
    }
    if (mController) {
        // Initialised with its connection and kind before it is announced, so that the policy
        // manager is not handed a half-built controller.
        mController->initWithConnection(mConnection, mProcessId);
        policy.updateControllerSession(mController, mProcessId);
    }
}

void CXN_Session::handleiRATProcessRegistration(const qpc_object_t& args) {
    if (!args) {
        CXN_Logging::logLevel(COEX_Error, "Invalid register message");
        return;
    }
    mProcessId = CXN_ReadClientKind(args);
    if (!CXN_PolicyManagerSingleton().iRATSupported()) {
        CXN_Logging::logLevel(COEX_Warning, "CXN_Session<%s>: iRAT not active on this platform, not registering process.",
                              description().c_str());
        return;
    }
    // Empty when the coexistence half declined the client or does not know its kind.
    if (!mController) {
        CXN_Logging::logLevel(COEX_Info, "CXN_Session<%s>: iRAT Registering Process, %lld", description().c_str(),
                              ll(mProcessId));
        switch (mProcessId) {
        // CXNVisoral, CXNCellular and CXNBT have no case here: they arrive with a controller from
        // the coexistence half, or, where that half declined them, end in the default and stay
        // unregistered.
        case CXNWiFi: mController = std::make_shared<CXN_WiFiController>(); break;
        case CXOCommander:
            CXN_Logging::logLevel(COEX_Trace, "CXN_Session: Registering with Test Interface");
            mController = std::make_shared<CXO_TestController>();
            enterTestMode();
            break;
        case CXOTelvane:
        case CXOMeshold:
        case CXOLksClient:
        case CXOLksTool:
        case CXOIMGVideo: mController = std::make_shared<CXO_iRATClientController>(); break;
        case CXOWiFiCalling: mController = std::make_shared<CXO_WiFiCallingController>(); break;
        case CXOVoxlane: mController = std::make_shared<CXO_VoxlaneController>(); break;
        default:
            CXN_Logging::logLevel(COEX_Error, "CXN_Session<%s>: iRAT Not handling processId %d", description().c_str(),
                                  int(mProcessId));
            // Returns here because mController is still empty: the lines below would call through
            // it and announce it.
            return;
        }
        mController->initWithConnection(mConnection, mProcessId);
    }
    CXN_Logging::logLevel(COEX_Trace, "CXN_Session<%s>: Registed with Handover Manager, updating controller",
                          description().c_str());
    tellLinkEvalManagers(mController, mProcessId);
}

void CXN_Session::handleDisconnection() {
    // More than one error event may reach the session before the server drops it; the flag lets
    // the teardown run once.
    if (mDisconnected) return;
    mDisconnected = true;
    CXN_Logging::logLevel(COEX_Trace, "%s: Handle disconnection -process id: %llu", __func__,
                          static_cast<unsigned long long>(mProcessId));
    auto& policy = CXN_PolicyManagerSingleton();
    if (mController) {
        // With its own controller, so that the manager keeps another client's of the same kind.
        policy.releaseControllerSession(mController, mProcessId);
        // The same condition as at registration, where the link-evaluation managers are told of a
        // controller only if inter-RAT evaluation is supported.
        if (policy.iRATSupported()) {
            CXO_HandoverManagerSingleton().releaseControllerSession(mController, mProcessId);
            CXO_LKSLinkEvalManagerSingleton().releaseControllerSession(mController, mProcessId);
            CXO_BWEvalManagerSingleton().releaseControllerSession(mController, mProcessId);
        }
        // The cast gives none for other controller types, so only a test client's session takes
        // this step.
        if (auto tester = std::dynamic_pointer_cast<CXO_TestController>(mController)) tester->releaseNewControllers();
    }
    CXN_Logging::logLevel(COEX_Trace, "CXN_Session Deleting Session and Releasing Connection for process id %lld",
                          ll(mProcessId));
    // Only the session that switched test mode on switches it off by leaving; another client's
    // disconnection does not disturb a running test.
    if (mEnteredTestMode) exitTestMode();
    if (mConnection) qpc_connection_cancel(mConnection);
    // After the work already queued; the server removes this session, which destroys it.
    auto self = shared_from_this();
    // Held strongly, unlike in the event handlers: the block keeps the session alive until
    // deleteSession has taken it off the list, and then lets go of its own reference.
    CXN_ServerSingleton().getQueue()->async([self] { CXN_ServerSingleton().deleteSession(self); });
}

void CXN_Session::sendMessage(const qpc_object_t& message) {
    auto self = shared_from_this();
    // Holds the session strongly, so a message queued before a disconnection still finds its
    // session. The queue also keeps messages in the order they were passed in.
    CXN_ServerSingleton().getQueue()->async([self, message] {
        // Without a connection, which is the case before initWithConnection, the message is
        // dropped silently.
        if (!self->mConnection) return;
        bool detail = CXN_Logging::checkLevelEnabled(COEX_Detail | IRAT_Info);
        std::string text = detail ? qpc_copy_description(message) : std::string();
        CXN_Logging::logLevel(COEX_Trace, "CXN_Session: Sending message to process-id %lld", ll(self->mProcessId));
        CXN_Logging::logLevel(COEX_Detail, "Sending Message :%s", text.c_str());
        CXN_Logging::logLevel(IRAT_Info, "CXN_Session<%s>: Sending message", self->description().c_str());
        CXN_Logging::logLevel(IRAT_Info, "Sending Message :%s", text.c_str());
        qpc_connection_send_message(self->mConnection, message);
    });
}

void CXN_Session::enterTestMode() {
    CXN_Logging::logLevel(COEX_Trace, "CXN_Session: Entering Test Mode");
    // Remembered so that handleDisconnection ends test mode if this client goes away without
    // ending it.
    mEnteredTestMode = true;
    CXN_ServerSingleton().enterTestMode();
}

void CXN_Session::exitTestMode() {
    CXN_Logging::logLevel(COEX_Trace, "CXN_Session: Exiting Test Mode");
    mEnteredTestMode = false;
    CXN_ServerSingleton().exitTestMode();
}

void CXN_Session::suspendExternalConnection() {
    if (mProcessId != CXOCommander)
        CXN_Logging::logLevel(COEX_Trace, "Suspending QPC with Process %d Connection %s", int(mProcessId),
                              qpc_copy_description(mConnection).c_str());
}

std::string CXN_Session::description() const {
    char text[64];
    // snprintf cuts the text to 63 characters and the closing null, so a long kind name is
    // shortened and cannot overrun the buffer.
    std::snprintf(text, sizeof text, "%s(%lld)", CXN_ClientKindText(mProcessId), ll(mProcessId));
    return text;
}
