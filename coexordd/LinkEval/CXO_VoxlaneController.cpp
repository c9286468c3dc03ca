/*
 * Logs each message of the IP telephony client and hands the metrics, converted to a property
 * list, to the hand-over manager.
 */
#include "coexordd/LinkEval/CXO_VoxlaneController.h"

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "coexordd/LinkEval/CXO_WiFiCallingController.h"
#include "kestros/qpc/Convert.h"

void CXO_VoxlaneController::handleMessage(const kestros::qpc::qpc_object_t& message) {
    const uint64_t id = CXO_AppClientMessageId(message);
    CXN_Logging::logLevel(IRAT_TrCellular, "Received IP Telephony message-id: %lld", static_cast<long long>(id));
    if (id == 700) handleVoxlaneMetrics(message);
}

void CXO_VoxlaneController::handleVoxlaneMetrics(const kestros::qpc::qpc_object_t& message) {
    CXN_Logging::logLevel(IRAT_Info, "IP Telephony event received");
    auto converted = kestros::qpc::toPlist(message);
    // A message that does not convert to a dictionary cannot be tagged, so it is dropped here.
    if (!converted || !converted->isDictionary()) return;
    kestros::plist::Dictionary tagged(*converted);
    // Read with idOf directly, because handleMessage has already logged the warning about a signed
    // identifier.
    tagged.set("kMessageId", kestros::plist::Value(CXN_Message::idOf(message)));
    CXO_HandoverManagerSingleton().updateControllerState(std::move(tagged).freeze());
}
