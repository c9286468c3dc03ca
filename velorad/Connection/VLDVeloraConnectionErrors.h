#pragma once

// Codes and user-information keys of the server connection's error domain
// (VLDVeloraConnectionErrorDomain, declared with the daemon's error predicates).

#include <cstdint>

#include "velorad/Daemon/VLDUtilities.h"

inline constexpr const char* VLDVeloraConnectionHTTPErrorStatusCodeKey = "VLDVeloraConnectionHTTPErrorStatusCodeKey";
inline constexpr const char* VLDVeloraConnectionHTTPRedirectValueKey = "VLDVeloraConnectionHTTPRedirectValueKey";
// YES: the next attempt should leave out the connection through the paired device.
inline constexpr const char* VLDVeloraConnectionShouldSkipLKSOnNextAttemptKey =
    "VLDVeloraConnectionShouldSkipLKSOnNextAttemptKey";
// Carries states that never reach anyone, such as a response header that is not complete yet.
inline constexpr const char* VLDVeloraConnectionInternalErrorDomain = "VLDVeloraConnectionInternalErrorDomain";

enum VLDVeloraConnectionErrorCode : int64_t {
    kVLDVeloraConnectionErrorHTTPStatus = 0,   // the server answered with a status other than 200
    kVLDVeloraConnectionErrorHTTPHeader = 1,   // the response header does not read
    kVLDVeloraConnectionErrorStreamEnd = 2,    // the read or write stream reached its end
    kVLDVeloraConnectionErrorNotViable = 3,    // the network connection stopped being viable
    kVLDVeloraConnectionErrorTimeout = 5,      // no ACE header in time, or pings unanswered before the response
    kVLDVeloraConnectionErrorPingTimeout = 6,  // pings unanswered after the response header
    kVLDVeloraConnectionErrorUnexpectedEnd = 8,  // an end item while data or pings were pending
    kVLDVeloraConnectionErrorExtendedValidation = 9,  // the server's certificate is not extended-validation
    kVLDVeloraConnectionErrorNoHost = 10,
    kVLDVeloraConnectionErrorPeerSkipped = 12,  // the peer method was left out without a reason of its own
    kVLDVeloraConnectionErrorStreamNotCreated = 13,
    kVLDVeloraConnectionErrorMethodTimeout = 14,  // a time-out on the POP or custom-resolver method
};

enum VLDVeloraConnectionInternalErrorCode : int64_t {
    kVLDVeloraConnectionInternalHeaderIncomplete = 0,
    // A command handed to a connection before its first stream pair was ready.
    kVLDVeloraConnectionInternalNotReady = 1,
};
