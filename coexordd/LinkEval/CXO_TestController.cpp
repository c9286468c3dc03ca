/*
 * Stands in for radio clients on behalf of a test tool. A registration message leads to
 * handleProcessRegistration, which either notes the controller of a real connected client or
 * builds one on the tool's connection and announces it to the managers. Created controllers are
 * kept alive by newControllersList, reused ones are only observed, and a file-level weak pointer
 * picks the telephony client that 400 and 401 reach. When the tool's session ends,
 * releaseNewControllers takes the announcements back.
 */
#include "coexordd/LinkEval/CXO_TestController.h"

#include <algorithm>

#include "coexordd/Coex/CXN_BTController.h"
#include "coexordd/Coex/CXN_CellularController.h"
#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/Coex/CXN_PolicyManager.h"
#include "coexordd/Coex/CXN_Server.h"
#include "coexordd/Coex/CXN_Session.h"
#include "coexordd/Coex/CXN_VSRController.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "coexordd/LinkEval/CXO_iRATClientController.h"
#include "kestros/log/Log.h"

using namespace kestros::qpc;

namespace {

// The most recently simulated telephony client; the list that made it owns it.
std::weak_ptr<CXO_iRATClientController> newFNKController;

// The kind a registration names: an unsigned integer; one sent signed is taken when it is not
// negative. Anything else names no kind (0).
int64_t kindOf(const qpc_object_t& args) {
    switch (qpc_get_type(args)) {
    case Type::UInt64: {
        const uint64_t v = qpc_uint64_get_value(args);
        // A value above INT64_MAX would turn negative in the cast, so it names no kind: 10 gives
        // 10, while 9223372036854775808 gives 0.
        return v > uint64_t(INT64_MAX) ? 0 : int64_t(v);
    }
    case Type::Int64: return std::max<int64_t>(qpc_int64_get_value(args), 0);
    default: return 0;
    }
}

bool announcedToPolicyManager(int64_t kind) { return kind != CXOTelvane; }

// Registration and release both ask this, so a controller is withdrawn from the manager it was
// announced to as long as iRATSupported() gives the same answer both times.
bool announcedToHandoverManager(int64_t kind) {
    return CXN_PolicyManagerSingleton().iRATSupported() &&
           (kind == CXOTelvane || kind == CXNWiFi || kind == CXOCommander || kind == CXNTest);
}

}  // namespace

void CXO_TestController::handleMessage(const qpc_object_t& message) {
    CXN_Logging::logLevel(COEX_Info, "CXO_TestController: Rx messages: %s", qpc_copy_description(message).c_str());
    const uint64_t id = CXN_Message::idOf(message);
    CXN_Logging::logLevel(COEX_Info, "Received test messageId: %d", int(id));
    switch (id) {
    case 0: handleProcessRegistration(message); break;
    case 400:
    case 401:
        // With no simulated telephony client alive the lock fails and the message is dropped
        // without a log line.
        if (auto fnk = newFNKController.lock()) fnk->handleMessage(message);
        break;
    default: CXN_Logging::logLevel(COEX_Trace, "Not handled"); break;
    }
}

void CXO_TestController::handleProcessRegistration(const qpc_object_t& message) {
    const int64_t kind = kindOf(qpc_dictionary_get_value(message, kCXNMessageArgs));
    CXN_Logging::logLevel(COEX_Trace, "Registering Process %d", int(kind));

    // A real client of that kind already connected keeps its controller; the tool's own session
    // (this controller) is not such a client.
    if (auto session = CXN_ServerSingleton().getSessionFromListForProcess(kind)) {
        const auto& controller = session->getController();
        if (controller && controller.get() != this) {
            CXN_Logging::logLevel(COEX_Trace, "Adding Controller %s to existingList", controller->description().c_str());
            addConrollerToExisitngList(controller);
            // A reused controller is neither bound to the tool's connection nor announced by this
            // method, so nothing below may run for it.
            return;
        }
    }

    std::shared_ptr<CXN_Controller> controller;
    switch (kind) {
    case CXNWiFi: controller = std::make_shared<CXN_WiFiController>(); break;
    case CXNVisoral: controller = std::make_shared<CXN_VSRController>(); break;
    case CXNCellular: controller = std::make_shared<CXN_CellularController>(); break;
    case CXNBT: controller = std::make_shared<CXN_BTController>(); break;
    case CXOTelvane: {
        auto fnk = std::make_shared<CXO_iRATClientController>();
        // Taken before the move below, which leaves fnk empty. A second telephony registration
        // points this at the newer client, while the older one stays in newControllersList.
        newFNKController = fnk;
        controller = std::move(fnk);
        break;
    }
    default: CXN_Logging::logLevel(COEX_Error, "Invalid ProcessId"); break;
    }
    if (controller) {
        CXN_Logging::logLevel(COEX_Trace, "Adding Controller %s to newList", controller->description().c_str());
        // The connection and the kind are set before the list or a manager sees the controller;
        // release later reads the kind back through getProcessId() to choose the managers.
        controller->initWithConnection(connection(), kind);
        addConrollerToNewList(controller);
    }
    // A simulated Wi-Fi client goes to both managers when iRAT is supported. Visoral, cellular and
    // BT clients go only to the policy manager, a Telvane client only to the hand-over manager,
    // and without iRAT support to neither.
    if (announcedToPolicyManager(kind)) CXN_PolicyManagerSingleton().updateControllerSession(controller, kind);
    if (announcedToHandoverManager(kind)) {
        kestros::log::syslog(kestros::log::kNotice, "CXN_TestController received registration message from process id=%llu ",
                             static_cast<unsigned long long>(kind));
        CXO_HandoverManagerSingleton().updateControllerSession(controller, kind);
    }
}

std::shared_ptr<CXN_Controller> CXO_TestController::getControllerForProcessId(int64_t kind) const {
    for (const auto& weak : existingControllersList)
        if (auto c = weak.lock(); c && c->getProcessId() == kind) return c;
    for (const auto& c : newControllersList)
        if (c->getProcessId() == kind) return c;
    return nullptr;
}

std::shared_ptr<CXN_Controller> CXO_TestController::simulatedTelephonyClient() const { return newFNKController.lock(); }

void CXO_TestController::sendMessageToController(const qpc_object_t& message, int64_t kind) {
    if (auto controller = getControllerForProcessId(kind)) controller->handleMessage(message);
    else CXN_Logging::logLevel(COEX_Error, "Controller not found for Pid %d", int(kind));
}

// Duplicates are not filtered: registering the same real client twice lists it twice, and
// existingControllerCount() counts both.
void CXO_TestController::addConrollerToExisitngList(const std::shared_ptr<CXN_Controller>& controller) {
    existingControllersList.push_back(controller);
}

void CXO_TestController::removeControllerFromExistingList(const std::shared_ptr<CXN_Controller>& controller) {
    std::erase_if(existingControllersList, [&](const auto& weak) {
        auto c = weak.lock();
        // Entries whose controller has gone are swept out too, whichever controller was asked for.
        return !c || c == controller;
    });
}

void CXO_TestController::addConrollerToNewList(std::shared_ptr<CXN_Controller> controller) {
    newControllersList.push_back(std::move(controller));
}

void CXO_TestController::removeControllerFromNewList(const std::shared_ptr<CXN_Controller>& controller) {
    std::erase(newControllersList, controller);
}

void CXO_TestController::releaseNewControllers() {
    // Each with its own controller, so that a manager holding a real client's of the kind keeps it.
    std::vector<std::shared_ptr<CXN_Controller>> released;
    // The swap empties the member before any manager is called, so changes to newControllersList
    // during the calls cannot disturb the loop, and the local list keeps the controllers alive
    // until the end.
    released.swap(newControllersList);
    // Telephony clients first: a Wi-Fi controller leaving runs a pass, which should not evaluate
    // clients that are about to go.
    std::stable_partition(released.begin(), released.end(),
                          [](const auto& c) { return c->getProcessId() == CXOTelvane; });
    for (const auto& controller : released) {
        const int64_t kind = controller->getProcessId();
        CXN_Logging::logLevel(COEX_Trace, "Releasing simulated Controller %s", controller->description().c_str());
        if (announcedToPolicyManager(kind)) CXN_PolicyManagerSingleton().releaseControllerSession(controller, kind);
        if (announcedToHandoverManager(kind)) CXO_HandoverManagerSingleton().releaseControllerSession(controller, kind);
    }
    // Stops 400 and 401 from reaching a released client even if something else still holds it.
    newFNKController.reset();
}
