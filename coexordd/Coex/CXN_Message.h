#pragma once

// The service's framing, read once where a message arrives: {"kMessageId": unsigned 64-bit,
// "kMessageArgs": dictionary or array}. Typed reads yield 0 or nothing for a missing entry or one
// of another type; an identifier sent signed is accepted with a warning.

#include <cstdint>

#include "kestros/qpc/Api.h"

enum CXN_ClientKind : int64_t {
    CXNUnknown = 0,
    CXNWiFi = 1,
    CXNVisoral = 2,
    CXNCellular = 3,
    CXNBT = 4,
    CXNTest = 5,
    CXOCommander = 6,
    CXOTelvane = 7,
    CXOMeshold = 8,
    CXOWiFiCalling = 9,
    CXOVoxlane = 10,
    CXOLksClient = 11,
    CXOLksTool = 12,
    CXOIMGVideo = 13,
};

// The kind's text in session descriptions and registration logs.
const char* CXN_ClientKindText(int64_t kind);

inline constexpr uint64_t kCXNRegisterProcessMessage = 1;
inline constexpr const char* kCXNMessageId = "kMessageId";
inline constexpr const char* kCXNMessageArgs = "kMessageArgs";
inline constexpr const char* kCXNRegisterProcessId = "kCXNRegisterProcess_ProcessId";

struct CXN_Message {
    uint64_t messageId = 0;
    bool idWasSigned = false;               // read from a signed entry
    kestros::qpc::qpc_object_t args;        // as sent; nullptr when absent
    kestros::qpc::qpc_object_t dictionary;  // the whole message

    // Only dictionaries are messages.
    static bool from(const kestros::qpc::qpc_object_t& object, CXN_Message* out);
    // The identifier of a whole message as the session served it: unsigned, else the signed entry.
    // Controllers read it with this, so that a client sending it signed reaches them as well.
    static uint64_t idOf(const kestros::qpc::qpc_object_t& message, bool* wasSigned = nullptr);
    // The registration's dictionary of arguments, or nullptr.
    kestros::qpc::qpc_object_t argumentDictionary() const;
};

// A signed or unsigned 64-bit entry: signed first, unsigned when that reads 0.
int64_t CXN_ReadSignedThenUnsigned(const kestros::qpc::qpc_object_t& dictionary, const char* key);
// The client kind of a registration's arguments.
inline int64_t CXN_ReadClientKind(const kestros::qpc::qpc_object_t& args) {
    return CXN_ReadSignedThenUnsigned(args, kCXNRegisterProcessId);
}
// {"kMessageId": id, "kMessageArgs": args (absent when none)}.
kestros::qpc::qpc_object_t CXN_MakeMessage(uint64_t messageId, const kestros::qpc::qpc_object_t& args);
