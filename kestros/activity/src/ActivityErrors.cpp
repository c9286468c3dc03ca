#include "kestros/activity/ActivityErrors.h"

namespace kestros::activity {

namespace {
const char* const kNames[] = {
    "KRActivityContinuationErrorNotAllowed",          "KRActivityContinuationErrorMissingTypeIdentifier",
    "KRActivityContinuationErrorInvalidActivity",     "KRActivityContinuationErrorDuplicateIdentifier",
    "KRActivityContinuationErrorFetchFailed",         "KRActivityContinuationErrorNoSuchActivity",
    "KRActivityContinuationErrorNotAvailable",        "KRActivityContinuationErrorNotRegistered",
    "KRActivityContinuationErrorTimedOut",            "KRActivityContinuationErrorPayloadTooLarge",
    "KRActivityContinuationErrorFailedValidation",    "KRActivityContinuationErrorMissingEntitlement",
};
}  // namespace

std::optional<std::string> continuationErrorName(int64_t code) {
    if (code > -101 || code < -112) return std::nullopt;
    return kNames[-101 - code];
}

Error continuationError(KRActivityContinuationError code, std::string description) {
    if (description.empty()) description = continuationErrorName(code).value_or("unknown");
    return Error(KRActivityContinuationErrorDomain, code, std::move(description));
}

Error continuationError(KRActivityContinuationError code, const Error& underlying, std::string description) {
    Error e = continuationError(code, std::move(description));
    e.set(KRActivityContinuationUnderlyingErrorKey, underlying.description());
    e.setUnderlying(underlying);
    return e;
}

bool isContinuationError(const Error& error, std::optional<int64_t> code) {
    return error.domain() == KRActivityContinuationErrorDomain && (!code || error.code() == *code);
}

}  // namespace kestros::activity
