#pragma once

// Whether an error means the phone or the network could not be reached, as against the request
// itself failing: the map shows a different alert for it.

#include <map>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace peltomaps {

inline constexpr char kPLMDeviceConnectionErrorDomain[] = "PLMDeviceConnectionErrorDomain";
inline constexpr int64_t kPLMDeviceConnectionErrorTransport = 5;
// The user-information keys whose lists of errors are searched as well.
inline constexpr char kUnderlyingErrorsKey[] = "UnderlyingErrors";
inline constexpr char kSimpleTileRequesterUnderlyingErrorsKey[] = "SimpleTileRequesterUnderlyingErrors";

// An error with the lists of errors its user information carries (under the keys above): the
// platform error holds plain values only. Each listed error may carry lists of its own.
struct PeltoError {
    kestros::Error error;
    std::map<std::string, std::vector<PeltoError>> listedErrors;
};

// True when the error is the device connection's transport error (domain
// kPLMDeviceConnectionErrorDomain, code 5), or its underlying error or any error listed under
// "UnderlyingErrors" or "SimpleTileRequesterUnderlyingErrors" is one by the same test. Errors
// nested deeper than a bound count as no transport error.
bool _peltomaps_isTransportError(const PeltoError& error);
bool _peltomaps_isTransportError(const kestros::Error& error);

}  // namespace peltomaps
