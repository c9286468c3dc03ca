#pragma once
// The authentication support library: sign-in sessions that prove an account to the identity
// server with SRP-6a (the password, or a continuation token in its place, never leaves the
// device), the token object the server hands out at the end (the identity token with its session
// keys, in an externalized property-list form the account store keeps), and the app-token request
// that trades such a token for service tokens.
//
// Everything here is synchronous: a call blocks the calling thread until the server has answered
// (the exchange runs on the thread's run loop in a private mode). https only; the server's
// certificate is checked against the system's anchors and the device root's
// "/System/Library/Kestros/TrustAnchors.pem".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::account {

inline constexpr char kAuthSupportErrorDomain[] = "com.kestros.account.AuthSupport";
enum AuthSupportError : int64_t {
    kAuthSupportErrorInvalidParameters = 1,  // no user name, no password, parameters not a dictionary
    kAuthSupportErrorInvalidURL = 2,         // not an absolute https URL
    kAuthSupportErrorProtocol = 3,           // the server's answer is not what the exchange expects
    kAuthSupportErrorServerProof = 4,        // the server could not prove it knows the verifier
    kAuthSupportErrorRefused = 5,            // the server refused (its status says why)
    kAuthSupportErrorNetwork = 6,            // the server could not be reached, or the connection failed
    kAuthSupportErrorInvalidToken = 7,       // a token without identity token or session key
    kAuthSupportErrorCrypto = 8,             // the big-number or random-number layer failed
};

// Keys of the parameter dictionary a session is made from. Each is optional but the user name
// and the password.
inline constexpr char kAuthParameterUsername[] = "username";
// The password, or the continuation token when there is no password.
inline constexpr char kAuthParameterPassword[] = "password";
inline constexpr char kAuthParameterAltDSID[] = "altDSID";
inline constexpr char kAuthParameterClientInfo[] = "clientInfo";
inline constexpr char kAuthParameterCompanionClientInfo[] = "companionClientInfo";
inline constexpr char kAuthParameterProxiedClientInfo[] = "proxiedClientInfo";
// A dictionary sent to the server as it stands.
inline constexpr char kAuthParameterClientProvidedData[] = "clientProvidedData";

// Keys of the token layout (the externalized form is an XML property list of these).
inline constexpr char kAuthTokenUsernameKey[] = "username";
inline constexpr char kAuthTokenAltDSIDKey[] = "altDSID";
inline constexpr char kAuthTokenIdentityTokenKey[] = "identityToken";
inline constexpr char kAuthTokenSessionKeyKey[] = "sessionKey";          // data
inline constexpr char kAuthTokenCookieKey[] = "cookie";                  // data: the encrypted session key

// Keys of the server's status dictionary that sessions hand out after an exchange.
inline constexpr char kAuthStatusHttpStatusKey[] = "hsc";     // number: 200, 401, 409 ...
inline constexpr char kAuthStatusErrorCodeKey[] = "ec";       // number: 0, or the server's code
inline constexpr char kAuthStatusErrorMessageKey[] = "em";    // text for the user
inline constexpr char kAuthStatusActionURLKey[] = "au";       // URL-bag key of a secondary step

// The server's codes this system tells apart.
inline constexpr int64_t kAuthServerWrongPassword = -20101;
inline constexpr int64_t kAuthServerAccountLocked = -22406;

// The token object: the identity token, whose account it is, and the session keys of the sign-in
// that made it.
class AuthToken {
public:
    // From the externalized form (a property list of any format holding a dictionary in the
    // layout above); kAuthSupportErrorInvalidToken when it is not one or has no identity token.
    static Result<std::shared_ptr<AuthToken>> createWithExternalizedVersion(const plist::Bytes& data);
    static std::shared_ptr<AuthToken> create(plist::Value properties);

    // The properties as an XML property list.
    plist::Bytes externalizedVersion() const;
    const plist::Value& properties() const { return properties_; }

    std::optional<std::string> username() const;
    std::optional<std::string> altDSID() const;
    std::optional<std::string> identityToken() const;
    std::optional<plist::Bytes> sessionKey() const;
    std::optional<plist::Bytes> cookie() const;

private:
    explicit AuthToken(plist::Value properties) : properties_(std::move(properties)) {}
    plist::Value properties_;
};

// One sign-in. Made from the parameter dictionary; authenticate() runs the exchange; afterwards,
// also after a refusal, the session holds what the server returned.
class AuthSession {
public:
    // kAuthSupportErrorInvalidParameters when the parameters are not a dictionary or lack the user
    // name or the password (an empty password counts as none).
    static Result<std::shared_ptr<AuthSession>> create(const plist::Value& parameters);
    ~AuthSession();
    AuthSession(const AuthSession&) = delete;
    AuthSession& operator=(const AuthSession&) = delete;

    // Runs SRP-6a against url: the client's public value and the client data out, the server's
    // salt and public value in, then the client's proof out and the server's proof in, checked.
    // Errors of kAuthSupportErrorDomain: kAuthSupportErrorRefused when the server's status has a
    // code other than 0 or an HTTP status other than 200 (a 409 asks for a secondary step), the
    // others as named. One exchange per session: a second call fails with
    // kAuthSupportErrorInvalidParameters.
    Status authenticate(const std::string& url);

    // What the server returned: its provided data ("DsPrsId", "adsid", "t", "ck", ...) and its
    // status ("hsc", "ec", "em", "au"), each a dictionary or null; the token when the sign-in
    // succeeded.
    const plist::Value& serverProvidedData() const { return providedData_; }
    const plist::Value& status() const { return status_; }
    std::shared_ptr<AuthToken> identityToken() const { return token_; }

    const std::string& username() const { return username_; }

    // Sessions made and not yet destroyed, each holding a secret in memory; lets a caller show
    // it released its session before handing its outcome on.
    static std::size_t openSessions();

private:
    AuthSession() = default;
    plist::Value parameters_;
    std::string username_;
    std::string secret_;
    bool used_ = false;
    plist::Value providedData_;
    plist::Value status_;
    std::shared_ptr<AuthToken> token_;
};

}  // namespace kestros::account
