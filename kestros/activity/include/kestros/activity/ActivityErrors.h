#pragma once

// The activity-continuation error domain: what the hand-over service and the advertiser and
// scanner report to apps and to peers.

#include <cstdint>
#include <optional>
#include <string>

#include "kestros/base/Error.h"

namespace kestros::activity {

inline constexpr const char* KRActivityContinuationErrorDomain = "KRActivityContinuationErrorDomain";
// The user-info key under which an error carries the error it was caused by (also kept as the
// Error's underlying error).
inline constexpr const char* KRActivityContinuationUnderlyingErrorKey = "KRActivityContinuationUnderlyingError";
// The encoded size of a payload that was too large (-110).
inline constexpr const char* KREncodedPayloadSizeKey = "EncodedPayloadSize";

enum KRActivityContinuationError : int64_t {
    KRActivityContinuationErrorNotAllowed = -101,           // the client may not register activities
    KRActivityContinuationErrorMissingTypeIdentifier = -102,
    KRActivityContinuationErrorInvalidActivity = -103,      // e.g. an app's user info that does not encode
    KRActivityContinuationErrorDuplicateIdentifier = -104,  // the UUID belongs to another activity
    KRActivityContinuationErrorFetchFailed = -105,          // with the cause as the underlying error
    KRActivityContinuationErrorNoSuchActivity = -106,
    KRActivityContinuationErrorNotAvailable = -107,         // no activity to serve, or another client's
    KRActivityContinuationErrorNotRegistered = -108,
    KRActivityContinuationErrorTimedOut = -109,
    KRActivityContinuationErrorPayloadTooLarge = -110,      // with "EncodedPayloadSize"
    KRActivityContinuationErrorFailedValidation = -111,
    KRActivityContinuationErrorMissingEntitlement = -112,
};

// The name of a code ("KRActivityContinuationErrorPayloadTooLarge"), none outside -101...-112.
std::optional<std::string> continuationErrorName(int64_t code);
// An error of the domain; description defaults to the code's name.
Error continuationError(KRActivityContinuationError code, std::string description = {});
// The same carrying underlying (as the Error's underlying error and its description under
// KRActivityContinuationUnderlyingErrorKey).
Error continuationError(KRActivityContinuationError code, const Error& underlying, std::string description = {});
bool isContinuationError(const Error& error, std::optional<int64_t> code = std::nullopt);

}  // namespace kestros::activity
