#pragma once

// A message of the raw sync-trigger service, read once where it arrives. Known names: "sync_now"
// (optional string "sync_reason") and "defrost" (unsigned 64-bit "mach_time", the sender's tick
// count when it sent the message). Anything else is refused with the text the daemon logs.

#include <cstdint>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/qpc/Api.h"

inline constexpr const char* kVLDSyncTriggerErrorDomain = "VLDSyncTriggerErrorDomain";
enum VLDSyncTriggerError : int64_t {
    kVLDSyncTriggerNotADictionary = 1,
    kVLDSyncTriggerNameless = 2,
    kVLDSyncTriggerUnknownName = 3,
};

struct VLDSyncTriggerMessage {
    enum class Kind { SyncNow, Defrost };
    Kind kind = Kind::SyncNow;
    std::optional<std::string> syncReason;  // sync_now; a reason of another type counts as none
    std::optional<uint64_t> machTime;       // defrost

    static kestros::Result<VLDSyncTriggerMessage> from(const kestros::qpc::qpc_object_t& message);
};
