#pragma once
// The sign-in exchange on the wire, shared by the device's side and the simulated identity
// server: every message is an XML property list {"Header": {...}, "Request": {...}} one way and
// {"Response": {...}, "Status": {...}} the other, posted to the basic authentication URL.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::account::wire {

inline constexpr char kHeader[] = "Header";
inline constexpr char kRequest[] = "Request";
inline constexpr char kResponse[] = "Response";
inline constexpr char kStatus[] = "Status";
inline constexpr char kVersion[] = "Version";
inline constexpr char kVersionValue[] = "1";

// Request entries.
inline constexpr char kOperation[] = "o";
inline constexpr char kOperationInit[] = "init";
inline constexpr char kOperationComplete[] = "complete";
inline constexpr char kOperationAppTokens[] = "apptokens";
inline constexpr char kUser[] = "u";
inline constexpr char kClientPublic[] = "A";
inline constexpr char kProtocols[] = "ps";
inline constexpr char kProtocolSrp[] = "s2k";
inline constexpr char kExchange[] = "c";
inline constexpr char kClientProof[] = "M1";
inline constexpr char kClientData[] = "cpd";
inline constexpr char kClientInfo[] = "ci";
inline constexpr char kCompanionClientInfo[] = "cci";
inline constexpr char kProxiedClientInfo[] = "pci";
inline constexpr char kAltDSID[] = "adsid";
inline constexpr char kIdentityToken[] = "t";
inline constexpr char kApps[] = "app";
inline constexpr char kChecksum[] = "checksum";

// Response entries.
inline constexpr char kSalt[] = "s";
inline constexpr char kIterations[] = "i";
inline constexpr char kServerPublic[] = "B";
inline constexpr char kServerProof[] = "M2";
inline constexpr char kProvidedData[] = "spd";
inline constexpr char kToken[] = "tk";
inline constexpr char kTokenValue[] = "identityToken";
inline constexpr char kTokenCookie[] = "cookie";
inline constexpr char kAppTokens[] = "t";

inline constexpr size_t kMaxAnswerBytes = size_t(1) << 20;

// The status of an answer: "hsc" (the HTTP status when the body has none), "ec", "em", "au".
// refused() when the code is not 0 or the status is not 200.
struct AnswerStatus {
    plist::Value dictionary;  // as sent, with "hsc" filled in
    int64_t httpStatus = 0;
    int64_t errorCode = 0;
    bool refused() const { return errorCode != 0 || httpStatus != 200; }
};

struct InitAnswer {
    AnswerStatus status;
    std::vector<uint8_t> salt;
    uint32_t iterations = 0;
    std::vector<uint8_t> serverPublic;
    std::string exchange;
};

struct CompleteAnswer {
    AnswerStatus status;
    std::optional<std::vector<uint8_t>> serverProof;
    plist::Value providedData;  // dictionary or null
    std::optional<std::string> identityToken;
    std::optional<std::vector<uint8_t>> cookie;
};

struct AppTokensAnswer {
    AnswerStatus status;
    plist::Value tokens;  // service identifier -> {"token", "duration"}, only well-formed entries
};

// Each reads an answer body received with httpStatus. Errors (kAuthSupportErrorProtocol): not a
// property list holding a dictionary, a status of the wrong shape; a refused answer needs no
// more than its status; an accepted one must carry what the step needs.
Result<InitAnswer> parseInitAnswer(int httpStatus, const std::vector<uint8_t>& body);
Result<CompleteAnswer> parseCompleteAnswer(int httpStatus, const std::vector<uint8_t>& body);
Result<AppTokensAnswer> parseAppTokensAnswer(int httpStatus, const std::vector<uint8_t>& body);

// The keyed digest of an app-token request: HMAC-SHA256 under the session key over the
// operation, the user name and each identifier, each followed by a zero byte.
std::vector<uint8_t> appTokensChecksum(const std::vector<uint8_t>& sessionKey, const std::string& username,
                                       const std::vector<std::string>& identifiers);

// A request body: {"Header": {"Version"}, "Request": request} as XML.
std::vector<uint8_t> requestBody(const plist::Value& request);
// An answer body: {"Response": response, "Status": status} as XML.
std::vector<uint8_t> answerBody(const plist::Value& response, const plist::Value& status);

// One HTTP exchange for the library: POST body (XML property list) to url, blocking.
struct HttpAnswer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<uint8_t> body;
};
// kAuthSupportErrorInvalidURL for a URL that is not absolute https, kAuthSupportErrorNetwork when
// the server cannot be reached or the exchange breaks off (the transport's error underneath).
Result<HttpAnswer> postPlist(const std::string& url, const std::vector<uint8_t>& body,
                             const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace kestros::account::wire
