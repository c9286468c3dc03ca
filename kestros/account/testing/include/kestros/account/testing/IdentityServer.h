#pragma once
// The identity server of the simulated world on 127.0.0.1, for tests and the running device:
// https with a leaf issued by a test certificate authority whose root is written where the
// device's trust anchors are read, one request per connection, each on a thread of its own. It
// serves every key of the URL bag under the path "/<key>" and writes the bag for the device.
//
// Default answers, per key:
//  - basicAuthURL: the SRP-6a sign-in of the support library against the accounts it was given
//    (password, or a continuation token it issued in the password's place), then the provided data
//    and a fresh token set; a wrong password or an unknown account is refused with -20101 (an
//    unknown account only at the proof step, so names cannot be probed); an account marked for a
//    secondary step is answered with 409 and its URL-bag key. Also the app-token request.
//  - tokenUpgradeURL: 200 {"ec": 0} with the token headers of the request's account (the one its
//    valid credentials name, else one whose altDSID a header carries); {"ec": -20101} when none.
//  - validateCodeURL: "security-code" against the account's login code: {"ec": 0} with the token
//    headers, else {"ec": -21669}; {"ec": -22421} for no account.
//  - upgradeEligibilityCheckURL: {"ec": 0, "isKELVO2Eligible": the account's flag}; {"ec": -22421}
//    for no account.
//  - checkInURL, notificationAckURL, configurationInfoURL: 200 {"ec": 0}.
//  - the pages (RecalloURL, RecalloContinuationURL, createQuillonIDURL, changePasswordURL and any
//    page key added): 200 with a small HTML page; a page's last step ("?signal=done", "skip" or
//    "cancel" in its query) also carries the page's signal header, and "done" the token headers
//    of the request's account, as a final sign-in answer.
// Each request's credentials are judged (the authorization header with an identity or heartbeat
// token, the short-lived token header) against what the server handed out, and recorded; with
// requireAuthorization the routes that take them refuse a request without valid ones (401).
// Bodies are XML property lists. A test replaces any route's answer with a canned one (for every
// request, or for the next ones in turn) and reads every request back.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::account::testing {

// The URL-bag keys the server answers (besides page keys added with addPage).
inline constexpr const char* kIdentityServerBagKeys[] = {
    "basicAuthURL",         "tokenUpgradeURL",     "checkInURL",
    "notificationAckURL",   "configurationInfoURL", "validateCodeURL",
    "upgradeEligibilityCheckURL", "RecalloURL",    "RecalloContinuationURL",
    "createQuillonIDURL",   "changePasswordURL",
    // Pages a secondary step or the second-factor prompt's escape hatch names.
    "trustedDeviceEscapeHatchURL", "secondaryAuthURL", "kelvoUpgradeURL", "repairAccountURL",
};

// The headers of a sign-in answer in header form.
inline constexpr char kHeaderAltDSID[] = "X-Quillon-Alternate-Id";
inline constexpr char kHeaderDSID[] = "X-Quillon-DSID";
inline constexpr char kHeaderIdentityToken[] = "X-Quillon-Identity-Token";
inline constexpr char kHeaderSessionKey[] = "X-Quillon-Session-Key";
inline constexpr char kHeaderEncryptedSessionKey[] = "X-Quillon-Encrypted-Session-Key";
inline constexpr char kHeaderPasswordEquivalentToken[] = "X-Quillon-PE-Token";
inline constexpr char kHeaderHeartbeatToken[] = "X-Quillon-HB-Token";
inline constexpr char kHeaderServiceTokens[] = "X-Quillon-KWT-Token";
inline constexpr char kHeaderContinuationToken[] = "X-Quillon-I-CK";
inline constexpr char kHeaderPasswordResetToken[] = "X-Quillon-I-PRK";
inline constexpr char kHeaderAuthType[] = "X-Quillon-VRL-Auth-Type";
inline constexpr char kHeaderActionURLKey[] = "X-Quillon-I-AURL";

class IdentityServer {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    struct Request {
        std::string method;
        std::string target;  // as sent: path and query
        std::string path;    // without the query
        std::string route;   // the URL-bag key served there; empty for an unknown path
        Fields headers;
        std::vector<uint8_t> body;
        std::optional<std::string> header(const std::string& name) const;  // case-insensitive
        // The body read as a property list; null when it is none.
        plist::Value bodyValue() const;
        // basicAuthURL: the exchange's step ("init", "complete", "apptokens"), else empty.
        std::string operation() const;
        // The credentials the request carried, judged by the server.
        enum class Credentials { None, Valid, Invalid };
        Credentials credentials = Credentials::None;
        std::string credentialsAccount;  // the account they are valid for
    };

    struct Answer {
        int status = 200;
        Fields headers{};
        std::vector<uint8_t> body{};
        std::string contentType = "text/x-xml-plist";
        bool drop = false;  // close the connection without answering
        // An XML property-list body.
        static Answer plist(int status, const plist::Value& body, Fields headers = {});
    };
    // Answers a request in place of the route's default; nullopt leaves it to the default.
    using Script = std::function<std::optional<Answer>(const Request&)>;

    struct Account {
        std::string username;
        std::string password;
        std::string altDSID;
        int64_t dsid = 0;
        std::vector<std::string> aliases;
        std::string firstName;
        std::string lastName;
        uint32_t securityLevel = 2;   // "ut": 2 "sa", 3 "kelvo1", 4 "kelvo2"
        bool managed = false;         // "mu"
        bool auditLogin = false;      // "al"
        bool serverUIRequired = false;       // "uireq"
        bool passcodeResetRequired = false;  // "fpc"
        std::string imageURL;         // "imu"
        bool kelvo2Eligible = false;  // eligibility answer
        // Service tokens handed out with a sign-in ("t") besides the password-equivalent and
        // heartbeat ones: service identifier -> token value. Services asked for by app-token
        // requests get a fresh token whether listed or not, unless refusedServices names them.
        std::map<std::string, std::string> serviceTokens;
        std::vector<std::string> refusedServices;
        // Non-empty: a correct sign-in is answered 409 with this URL-bag key ("au") and message.
        std::string secondaryActionKey;
        std::string secondaryActionMessage;
        // Non-zero: every sign-in is refused with this code and message.
        int64_t refuseCode = 0;
        std::string refuseMessage;
        std::optional<uint32_t> loginCode;  // the code validateCodeURL accepts
        // Configuration info sent with a sign-in ("cd"): identifier -> dictionary.
        std::map<std::string, plist::Value> configurationInfo;
    };

    // What the server handed out last to an account.
    struct IssuedTokens {
        std::string identityToken;
        std::vector<uint8_t> sessionKey;
        std::string continuationToken;
        std::string passwordResetToken;
        std::string heartbeatToken;
        std::string passwordEquivalentToken;
        std::map<std::string, std::string> serviceTokens;  // sign-in and app tokens
    };

    struct Options {
        // The root certificate goes there (appended when the file has others); empty: the device
        // root's "/System/Library/Kestros/TrustAnchors.pem". "-": nowhere.
        std::string trustAnchorPath;
        // The URL bag goes there once the server listens; empty: nowhere.
        std::string urlBagPath;
        uint16_t port = 0;  // 0: a free port
        uint32_t srpIterations = 1000;
        std::string pushEnvironment;  // "QPNEnvironment" in the bag when set
        // Lifetime in seconds given with the identity token and the service tokens.
        int64_t tokenDuration = 3600;
        // Refuse requests without valid credentials on the routes that take them: the heartbeat
        // token on checkInURL, notificationAckURL and configurationInfoURL, the identity token on
        // validateCodeURL and upgradeEligibilityCheckURL, the short-lived token on tokenUpgradeURL.
        bool requireAuthorization = false;
    };

    // Where the device's URL bag lives under the current device root.
    static std::string defaultUrlBagPath();

    IdentityServer();
    explicit IdentityServer(Options options);
    ~IdentityServer();
    IdentityServer(const IdentityServer&) = delete;
    IdentityServer& operator=(const IdentityServer&) = delete;

    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    std::string urlForKey(const std::string& bagKey) const { return url("/" + bagKey); }
    std::string rootCertificatePem() const { return rootPem_; }

    // The bag: every key above and the added pages -> its URL (text), and "QPNEnvironment".
    plist::Value urlBag() const;
    Status writeUrlBag(const std::string& path) const;
    // Serves a page (200, HTML) under another URL-bag key, e.g. a secondary step's.
    void addPage(const std::string& bagKey);

    // Adds or replaces an account. The password is turned into a verifier and not kept (account()
    // answers it empty); an account given again without one keeps the password it had.
    void addAccount(Account account);
    void setPassword(const std::string& username, const std::string& password);
    void setLoginCode(const std::string& username, std::optional<uint32_t> code);
    void setSecondaryAction(const std::string& username, const std::string& bagKey, const std::string& message = {});
    std::optional<Account> account(const std::string& username) const;
    std::optional<IssuedTokens> issuedTokens(const std::string& username) const;
    // A fresh token set for the account in header form (X-Quillon-*), as a secondary step or a
    // token upgrade answers it; the tokens become the account's issued ones.
    Fields signInHeaders(const std::string& username);

    // Canned answers of a route: setAnswer for every request until cleared; queueAnswer for the
    // next request each, before the one set with setAnswer; setScript asked first of all.
    void setAnswer(const std::string& bagKey, Answer answer);
    void queueAnswer(const std::string& bagKey, Answer answer);
    void clearAnswers(const std::string& bagKey);
    void setScript(Script script);

    std::vector<Request> requests() const;
    std::vector<Request> requests(const std::string& bagKey) const;
    void clearRequests();
    // Waits (bounded, for a real exchange with another thread) until count requests arrived.
    bool waitForRequests(size_t count, std::chrono::milliseconds limit) const;
    // Called after each recorded request, on the server's thread.
    void setRecorder(std::function<void(const Request&)> recorder);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
    std::string rootPem_;
};

// Reads one request (header block and a Content-Length body) from bytes received so far. Nothing
// while incomplete; an error for bytes that are not an HTTP/1.x request or a body over the limit.
inline constexpr size_t kIdentityServerMaxBody = size_t(1) << 20;
struct ParsedRequest {
    IdentityServer::Request request;
    size_t consumed = 0;
};
Result<std::optional<ParsedRequest>> parseIdentityServerRequest(const std::vector<uint8_t>& received);

}  // namespace kestros::account::testing
