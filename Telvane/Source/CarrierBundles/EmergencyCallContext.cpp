#include "Telvane/Source/CarrierBundles/EmergencyCallContext.h"

#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/telephony/TelephonyCenter.h"

using namespace kestros::qpc;

std::optional<qpc_object_t> makeEmergencyCallContextQpc(const EmergencyCallContextRecord& record) {
    if (!record.status && !record.callbackMode) return std::nullopt;
    qpc_object_t dict = qpc_dictionary_create();
    // The type goes out as reported: clients tell the kinds apart themselves.
    qpc_dictionary_set_int64(dict, "kFNKEmergencyCallType", record.type);
    if (record.status) qpc_dictionary_set_bool(dict, "kFNKEmergencyCallStatus", *record.status);
    if (record.callbackMode) qpc_dictionary_set_bool(dict, kFNKEmergencyCallBackMode, *record.callbackMode);
    return dict;
}

void buildEmergencyCallStatusQpc(const EmergencyCallContextRecord& record, const EmergencyCallContextSender& send) {
    auto dict = makeEmergencyCallContextQpc(record);
    if (!dict) return;
    if (send) send(kFNKEventEmergencyCallContext, *dict);
    else TVNQpcServer::sendNotification(kFNKEventEmergencyCallContext, *dict, nullptr);
}
