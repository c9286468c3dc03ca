#pragma once
// The daemon's result codes and the error objects made from them. Operations that answer a bare
// code (the secure element operations) use these numbers; whoever hands a code to a client turns
// it into an error of the daemon's domain with the code's text.
#include <cstdint>

#include "kestros/base/Error.h"

namespace tapnard {

inline constexpr char kNFErrorDomain[] = "tapnard";
// The domain of the one error that is not the daemon's own: a session request that needs the
// secure element's operating system before it is up.
inline constexpr char kNFFrameworkErrorDomain[] = "nf.fwk";
inline constexpr int64_t kNFFrameworkSecureElementNotInitializedCode = 0;
inline constexpr char kNFFrameworkSecureElementNotInitializedText[] = "eSE not initialized";

enum NFResultCode : uint32_t {
    kNFResultSuccess = 0,
    kNFResultPending = 1,
    kNFResultBusy = 2,
    kNFResultAborted = 3,
    kNFResultExiting = 4,
    kNFResultTimeout = 5,
    kNFResultUnknownError = 6,
    kNFResultQPCError = 7,
    kNFResultSecurityViolation = 8,
    kNFResultMissingParameter = 9,
    kNFResultInvalidParameter = 10,
    kNFResultInvalidCommand = 11,
    kNFResultInvalidState = 12,
    kNFResultUnexpectedResult = 13,
    kNFResultFeatureNotSupported = 14,
    kNFResultStackError = 15,
    kNFResultCommandError = 16,
    kNFResultClientError = 17,
    kNFResultServerError = 18,
    kNFResultTemporaryServerError = 19,
    kNFResultServerExceptionError = 20,
    kNFResultConnectionClosed = 21,
    kNFResultEncodingError = 22,
    kNFResultDecodingError = 23,
    kNFResultRestrictedMode = 24,
    kNFResultNetworkUnavailable = 25,
    kNFResultAppletMigration = 26,
    kNFResultSecurityNotInitialized = 27,
};

// The text of a code; "?" for every code past the table.
const char* NFResultCodeText(uint32_t code);

// An error of the daemon's domain with the code and its text as the description.
kestros::Error NFResultError(uint32_t code);

// The session requests' error while the secure element's operating system is not up. Its code is
// 0, so a client must look at the domain as well as the code.
kestros::Error NFSecureElementNotInitializedError();

}  // namespace tapnard
