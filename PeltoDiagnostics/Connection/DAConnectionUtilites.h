#pragma once

// Where the diagnostics server is and how every request to it looks: the server by the "Server"
// preference, the request builders with the standard headers, the JSON reader and writer, the
// reply-validity rule, the file digests that guard transfers and the pinned judgement of the
// server's certificate. Class operations only; nothing here sends anything.
//
// Host names and pins are preferences of "com.quillon.Diagnostics" (read once per process, like
// the server choice); the defaults are this system's own. Safe forms: a "CustomServerURL" that is
// not https is refused (the production base is used), a non-production "Server" is honoured only
// in an internal build, and every root of trust is pinned. A chosen server whose address is not
// usable (no or a refused "CustomServerURL", a host that does not parse) falls back to the
// production base, and that traffic is judged by the production pins (root of trust 0), never
// by the test servers' pins.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestros/net/URLSession.h"
#include "kestros/plist/Value.h"

#include "PeltoDiagnostics/Support/DAError.h"
#include "PeltoDiagnostics/Support/DAPreferences.h"

namespace diagnostics {

// Host of each server, "name" or "name:port" (text preferences).
inline constexpr const char* kDAProductionServerHostKey = "ProductionServerHost";
inline constexpr const char* kDAAcceptanceServerHostKey = "AcceptanceServerHost";
inline constexpr const char* kDAIntegrationServerHostKey = "IntegrationServerHost";
inline constexpr const char* kDAQAServerHostKey = "QAServerHost";
inline constexpr const char* kDADevelopmentServerHostKey = "DevelopmentServerHost";
inline constexpr const char* kDADefaultProductionServerHost = "handros.pelto-fieldlab.example";
inline constexpr const char* kDADefaultAcceptanceServerHost = "uat.handros.pelto-fieldlab.example";
inline constexpr const char* kDADefaultIntegrationServerHost = "it.handros.pelto-fieldlab.example";
inline constexpr const char* kDADefaultQAServerHost = "qa.handros.pelto-fieldlab.example";
inline constexpr const char* kDADefaultDevelopmentServerHost = "dev.handros.pelto-fieldlab.example";

// Pins (base64 SHA-256 of a certificate's public key; a text or an array of texts):
// roots of trust 0 and 1 admit "ServerPinnedKeys"; 1 also "AcceptancePinnedKeys"; 2 (the test
// servers) "TestServerPinnedKeys".
inline constexpr const char* kDAServerPinnedKeysKey = "ServerPinnedKeys";
inline constexpr const char* kDAAcceptancePinnedKeysKey = "AcceptancePinnedKeys";
inline constexpr const char* kDATestServerPinnedKeysKey = "TestServerPinnedKeys";
inline constexpr const char* kDADefaultServerPinnedKey = "q2Vn3kLm0xYtRw8pZc1uHs5bNf7aJd4eGi9oPvXlTqE=";

inline constexpr const char* kDAServerPath = "/handros/v1.2/";
inline constexpr const char* kDAProtocolVersion = "1.2";

inline constexpr const char* kDAUploadFileSequenceHeader = "VQT-file-sequence";
inline constexpr const char* kDAUploadTotalFilesHeader = "VQT-total-files";
inline constexpr const char* kDAUploadFileMD5Header = "VQT-file-MD5";
inline constexpr const char* kDAUploadFileSizeHeader = "VQT-file-size";
inline constexpr const char* kDASessionIDHeader = "Diagnostic-Session-ID";
inline constexpr const char* kDALogLevelHeader = "X-DA-LOG-LEVEL";

inline constexpr const char* kDAInvalidJSONErrorDomain = "com.quillon.diagnostics.invalidJSONObject";

class DAConnectionUtilites {
public:
    DAConnectionUtilites() = delete;

    static unsigned serverSelection();
    static std::optional<std::string> customServerEntry();
    static kestros::net::Url serverURL();
    static unsigned rootOfTrust();
    static bool relaxTimeouts();
    static int64_t getLoggingSelection();
    static std::string acceptLanguage();
    static std::string userAgent();

    // Endpoints are appended to serverURL() as one more path component ("results/2749/data/x"
    // is given already joined). None (logged) when the joined text is not a usable address.
    static std::optional<kestros::net::URLRequest> postRequestForEndpoint(const std::string& endpoint,
                                                           const std::optional<std::string>& sessionID);
    static std::optional<kestros::net::URLRequest> postRequestForEndpoint(const std::string& endpoint,
                                                           const std::filesystem::path& filePath,
                                                           const std::string& fileSequence,
                                                           const std::string& totalFiles,
                                                           const std::optional<std::string>& sessionID);
    static std::optional<kestros::net::URLRequest> getRequestForEndpoint(const std::string& endpoint,
                                                          const std::optional<std::string>& sessionID);
    static void addStandardHeadersToRequest(kestros::net::URLRequest& request,
                                            const std::optional<std::string>& sessionID);

    // Compact JSON of a dictionary or array; empty (after the warning) for anything else.
    static std::string jsonSerializeObject(const kestros::plist::Value& object, std::optional<DAError>* error);
    // A dictionary, or none (with the reader's error) for non-JSON or a non-object top level.
    static std::optional<kestros::plist::Value> parseJSONResponseWithData(const std::string& data,
                                                                          std::optional<DAError>* error);
    static bool isValidResponse(const kestros::plist::Value& response);
    static bool didEncounterNetworkDisconnectionError(const std::optional<kestros::Error>& error);

    static std::optional<std::string> MD5ForFilePath(const std::filesystem::path& path);
    static std::optional<std::string> MD5ForData(const std::string& data);
    static std::optional<std::string> MD5HeaderValueForTask(const kestros::net::URLSessionTask& task);
    static std::optional<std::string> uuidHashFromString(const std::optional<std::string>& text);

    static bool trustIsValidWithProtectionSpace(const kestros::net::ProtectionSpace* protectionSpace,
                                                unsigned rootOfTrust);
    // The pins admitted for a root of trust (from the preferences, read once).
    static std::vector<std::string> pinnedKeysForRootOfTrust(unsigned rootOfTrust);

    // Tests: forget what was read once per process.
    static void resetForTesting();
};

}  // namespace diagnostics
