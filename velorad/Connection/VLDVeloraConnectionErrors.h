#pragma once

// Codes and user-information keys of the server connection's error domain
// (VLDVeloraConnectionErrorDomain, declared with the daemon's error predicates).

#include <cstdint>

#include "velorad/Daemon/VLDUtilities.h"

inline constexpr const char* VLDVeloraConnectionHTTPErrorStatusCodeKey = "VLDVeloraConnectionHTTPErrorStatusCodeKey";
inline constexpr const char* VLDVeloraConnectionHTTPRedirectValueKey = "VLDVeloraConnectionHTTPRedirectValueKey";
// Carries states that never reach anyone, such as a response header that is not complete yet.
inline constexpr const char* VLDVeloraConnectionInternalErrorDomain = "VLDVeloraConnectionInternalErrorDomain";

enum VLDVeloraConnectionErrorCode : int64_t {
    kVLDVeloraConnectionErrorHTTPStatus = 0,   // the server answered with a status other than 200
    kVLDVeloraConnectionErrorHTTPHeader = 1,   // the response header does not read
    kVLDVeloraConnectionErrorUnexpectedEnd = 8,  // an end item while data or pings were pending
};

enum VLDVeloraConnectionInternalErrorCode : int64_t {
    kVLDVeloraConnectionInternalHeaderIncomplete = 0,
    // A command handed to a connection before its first stream pair was ready.
    kVLDVeloraConnectionInternalNotReady = 1,
};
