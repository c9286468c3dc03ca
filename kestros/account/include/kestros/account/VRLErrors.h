#pragma once
// The account framework's one error domain. Errors are kestros::Error values: the domain, a
// negative code, and optionally a localized description and an underlying error.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"

namespace kestros::account {

inline constexpr const char* VRLQuillonIDAuthenticationErrorDomain = "VRLQuillonIDAuthenticationErrorDomain";
// The domain of transport failures of VRLURLSession (the URL loading system's errors).
inline constexpr const char* VRLURLErrorDomain = "kestros.net.http";

// User-information keys as they travel (the platform's own names).
inline constexpr const char* VRLLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* VRLUnderlyingErrorKey = "NSUnderlyingError";

enum VRLQuillonIDAuthenticationError : int64_t {
    VRLErrorAccountStoreException = -7001,      // the store raised; a token could not be recreated
    VRLErrorUserCancelled = -7003,
    VRLErrorSessionCreationFailed = -7004,
    VRLErrorMissingURL = -7005,                 // no URL in the bag; network failure of SRP
    VRLErrorWrongPassword = -7006,
    VRLErrorServiceTokenFetchFailed = -7007,
    VRLErrorMasterTokenWithoutData = -7008,
    VRLErrorNoServiceIdentifiers = -7009,
    VRLErrorInvalidServerResponse = -7010,      // no body, missing key, not a final response
    VRLErrorMissingCredentials = -7012,
    VRLErrorCredentialsNeededWithoutUI = -7013,
    VRLErrorSecondaryActionWithoutUI = -7014,   // also: no UI in the sync bubble
    VRLErrorSettingsLaunchFailed = -7015,
    VRLErrorNewAccountRequested = -7016,        // also: no account creation URL
    VRLErrorForgotCredentials = -7017,          // also: no recovery URL
    VRLErrorServerRefused = -7018,
    VRLErrorMergeFailed = -7021,
    VRLErrorMissingQuillonID = -7022,
    VRLErrorNoUsableAccount = -7023,
    VRLErrorNoMasterToken = -7024,
    VRLErrorMissingAltDSID = -7025,
    VRLErrorNotEntitled = -7026,
    VRLErrorRedirectNotPermitted = -7027,       // also: the keep-using prompt ended
    VRLErrorMaximumLoginAttempts = -7028,
    VRLErrorRequestFailed = -7029,              // transport error or unexpected HTTP status
    VRLErrorCodeValidationServerError = -7030,
    VRLErrorContinuedDespiteFailure = -7033,
    VRLErrorInteractiveAuthRequired = -7034,    // also: the client stopped a good verification
    VRLErrorEscapeHatch = -7035,
    VRLErrorLoginCodeRejected = -7036,
    VRLErrorMasterTokenWithoutValue = -7037,
    VRLErrorServerUISkipped = -7038,
    VRLErrorUnknownServerUISignal = -7039,
    VRLErrorNoHeartbeatToken = -7042,
    VRLErrorAccountCreationSkipped = -7043,
    VRLErrorUnknownUICapability = -7044,
    VRLErrorBackgroundRequestPending = -7045,
    VRLErrorAlternateActionChosen = -7048,
    VRLErrorInvalidServiceType = -7049,
    VRLErrorMissingDSID = -7050,
    VRLErrorShortLivedTokenFailed = -7051,
    VRLErrorServerUIRequested = -7052,          // token upgrade answered 409
    VRLErrorMissingConfigurationInfoID = -7053,
    VRLErrorConfigurationInfoEncoding = -7054,
    VRLErrorNoAccountForAltDSID = -7055,
};

// What an error may carry besides its code.
struct VRLErrorUserInfo {
    std::optional<std::string> localizedDescription;
    std::optional<Error> underlyingError;
    Error::UserInfo other;  // further plain entries (e.g. an exception's information)
};

// An error of the domain from the code alone: its description is the code's own text.
Error vrl_errorWithCode(int64_t code);
Error vrl_errorWithCode(int64_t code, const VRLErrorUserInfo& userInfo);
// The same with a localized description and/or an underlying error (either may be none).
Error vrl_errorWithCode(int64_t code, std::optional<std::string> localizedDescription,
                        std::optional<Error> underlyingError = std::nullopt);

// True when error is of the domain with that code.
bool vrl_isError(const std::optional<Error>& error, int64_t code);
bool vrl_isError(const Error& error, int64_t code);
// True for a transport failure of the URL session.
bool vrl_isURLLoadingError(const Error& error);
// True when the error was given a localized description (not the code's own text).
bool vrl_hasLocalizedDescription(const Error& error);

// The form of an error that is safe to send over the object interface: domain, code,
// description and the underlying chain (three deep at most), plain values only.
Error vrl_secureCodingCopy(const Error& error);

// An error wrapped for the object interface (class "VRLArchivedError").
class VRLArchivedError : public plist::Archivable {
public:
    static constexpr const char* kClassName = "VRLArchivedError";
    explicit VRLArchivedError(Error error) : error_(vrl_secureCodingCopy(error)) {}
    static std::shared_ptr<VRLArchivedError> wrap(const std::optional<Error>& error);
    static std::optional<Error> unwrap(const std::shared_ptr<VRLArchivedError>& archived);

    const Error& error() const { return error_; }
    std::string className() const override { return kClassName; }
    void encodeWithCoder(plist::Archiver& coder) const override;
    static Result<std::shared_ptr<VRLArchivedError>> decode(plist::Unarchiver& coder);

private:
    Error error_;
};

// Registers the framework's keyed-archivable classes (context, device, error, request, response,
// load delegate, extension item) for decoding; done by every allowedClasses() too. Idempotent.
void vrl_registerArchivableClasses();

}  // namespace kestros::account
