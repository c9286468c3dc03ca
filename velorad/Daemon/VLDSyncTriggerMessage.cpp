/*
 * Turns a raw dictionary message into a typed value, checking the container type first, then the
 * name, then the optional argument that goes with that name.
 */
#include "velorad/Daemon/VLDSyncTriggerMessage.h"

namespace q = kestros::qpc;

kestros::Result<VLDSyncTriggerMessage> VLDSyncTriggerMessage::from(const q::qpc_object_t& message) {
    if (q::qpc_get_type(message) != q::QPC_TYPE_DICTIONARY)
        return kestros::Error(kVLDSyncTriggerErrorDomain, kVLDSyncTriggerNotADictionary, "Ignoring unexpected type on sync connection");
    const char* name = q::qpc_dictionary_get_string(message, "name");
    if (!name) return kestros::Error(kVLDSyncTriggerErrorDomain, kVLDSyncTriggerNameless, "Unexpected nameless message on sync connection");
    VLDSyncTriggerMessage m;
    std::string n = name;
    if (n == "sync_now") {
        m.kind = Kind::SyncNow;
        if (const char* reason = q::qpc_dictionary_get_string(message, "sync_reason")) m.syncReason = reason;
        return m;
    }
    if (n == "defrost") {
        m.kind = Kind::Defrost;
        // When the typed lookup yields nothing, machTime stays empty rather than becoming 0, and
        // the defrost message is still accepted.
        auto t = q::qpc_dictionary_get_value_of_type(message, "mach_time", q::QPC_TYPE_UINT64);
        if (t) m.machTime = q::qpc_uint64_get_value(t);
        return m;
    }
    return kestros::Error(kVLDSyncTriggerErrorDomain, kVLDSyncTriggerUnknownName, "Unexpected message on sync connection " + n);
}
