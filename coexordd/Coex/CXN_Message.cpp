/*
 * Turns a received dictionary into an identifier plus arguments, and builds dictionaries of the
 * same shape for sending. Integers are read in one signedness and then the other, so a sender's
 * choice of integer type does not matter.
 */
#include "coexordd/Coex/CXN_Message.h"

using namespace kestros::qpc;

const char* CXN_ClientKindText(int64_t kind) {
    switch (kind) {
    case CXNUnknown: return "CXNUnknown ";
    case CXNWiFi: return "CXNWiFi";
    case CXNVisoral: return "CXNVisoral";
    case CXNCellular: return "CXNCellular";
    case CXNBT: return "CXNBT";
    case CXNTest: return "CXNTest";
    case CXOCommander: return "CXOCommander";
    case CXOTelvane: return "CXOTelvane";
    case CXOMeshold: return "CXOMeshold";
    case CXOWiFiCalling: return "CXOWiFiCalling";
    case CXOVoxlane: return "CXOVoxlane";
    case CXOLksClient: return "CXOLksClient";
    case CXOLksTool: return "CXOLksTool";
    case CXOIMGVideo: return "CXOIMGVideo";
    default: return "INVALID_PROC_ID!!!";
    }
}

bool CXN_Message::from(const qpc_object_t& object, CXN_Message* out) {
    if (qpc_get_type(object) != Type::Dictionary) return false;
    CXN_Message m;
    // Filled in a local first, so a false return leaves the caller's *out as it was.
    m.dictionary = object;
    m.messageId = idOf(object, &m.idWasSigned);
    m.args = qpc_dictionary_get_value(object, kCXNMessageArgs);
    *out = std::move(m);
    return true;
}

uint64_t CXN_Message::idOf(const qpc_object_t& message, bool* wasSigned) {
    if (wasSigned) *wasSigned = false;
    uint64_t id = qpc_dictionary_get_uint64(message, kCXNMessageId);
    if (id != 0) return id;
    // Reached for a missing entry too, which gives 0 with wasSigned false. A signed -1 comes back
    // as 0xFFFFFFFFFFFFFFFF.
    int64_t signedId = qpc_dictionary_get_int64(message, kCXNMessageId);
    if (signedId != 0 && wasSigned) *wasSigned = true;
    return static_cast<uint64_t>(signedId);
}

qpc_object_t CXN_Message::argumentDictionary() const {
    return qpc_get_type(args) == Type::Dictionary ? args : nullptr;
}

int64_t CXN_ReadSignedThenUnsigned(const qpc_object_t& dictionary, const char* key) {
    int64_t v = qpc_dictionary_get_int64(dictionary, key);
    // An unsigned value above INT64_MAX comes out negative; an entry that is really 0 is read
    // twice and stays 0.
    if (v == 0) v = static_cast<int64_t>(qpc_dictionary_get_uint64(dictionary, key));
    return v;
}

qpc_object_t CXN_MakeMessage(uint64_t messageId, const qpc_object_t& args) {
    qpc_object_t m = qpc_dictionary_create();
    qpc_dictionary_set_uint64(m, kCXNMessageId, messageId);
    // Without arguments the key is left out entirely.
    if (args) qpc_dictionary_set_value(m, kCXNMessageArgs, args);
    return m;
}
