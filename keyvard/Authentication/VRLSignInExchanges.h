#pragma once

// The parts of a sign-in that read what the identity server sends or build what goes to it,
// kept apart from the service so that each is tested, and fuzzed, on its own values.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace keyvard {

// What the answer to a short-lived token upgrade means. success is set only for "ec" 0 under
// status 200; keepsResponse says whether the HTTP response goes on with the outcome (every answer
// that was an HTTP response with a body).
struct VRLTokenUpgradeOutcome {
    bool success = false;
    bool keepsResponse = false;
    std::optional<kestros::Error> error;
};

// The answer of the upgrade request: a transport error, or an answer that is (isHTTP) or is not
// an HTTP response, with its status and its body as the response-data parser read it (nullopt
// when the body held no dictionary).
VRLTokenUpgradeOutcome interpretTokenUpgradeAnswer(const std::optional<kestros::Error>& transportError, bool isHTTP,
                                                   int64_t statusCode, const std::optional<kestros::plist::Value>& body);

// The service tokens of an app-token answer (service identifier -> {"token": text}) for the asked
// identifiers, in the order asked; identifiers without a usable entry are logged and left out.
std::map<std::string, std::string> serviceTokensFromAppTokenAnswer(const std::vector<std::string>& serviceIDs,
                                                                   const kestros::plist::Value& answer);

// The one service token that is handed out only after biometric confirmation.
inline constexpr const char* kVRLDermikServiceTokenID = "com.quillon.kwt.nimbrel.storage.buy";
bool isDermikRequiredForServiceTokenID(std::string_view serviceID);

// What the client-provided data of a sign-in is made from: facts of the devices, flags of the
// context and which credentials go with the request.
struct VRLDeviceFacts {
    std::optional<std::string> uniqueDeviceIdentifier;
    std::optional<std::string> color;
    std::optional<std::string> enclosureColor;
    std::optional<std::string> localeIdentifier;
};

struct VRLClientDataInputs {
    std::optional<std::string> clientIdentifier;
    VRLDeviceFacts currentDevice;
    bool currentDeviceIsMultiUser = false;
    bool currentDeviceHasPasscode = false;
    std::optional<std::string> clientTime;
    bool isEphemeral = false;
    bool shouldPromptForPasswordOnly = false;
    bool shouldRequestShortLivedToken = false;
    bool shouldOfferSecurityUpgrade = false;
    bool shouldRequestConfigurationInfo = false;
    bool hasPassword = false;
    bool hasContinuationToken = false;
    std::optional<std::string> passwordResetToken;
    std::optional<VRLDeviceFacts> proxiedDevice;
    std::optional<VRLDeviceFacts> companionDevice;
};

// The client-provided data dictionary: keys as the identity server reads them, flags as the
// number true and absent when they do not hold.
kestros::plist::Value buildClientProvidedData(const VRLClientDataInputs& inputs);

// Keys of the client-provided data.
namespace client_data {
inline constexpr const char* kClientIdentifier = "QuillonIDClientIdentifier";
inline constexpr const char* kDeviceID = "X-Nubo-Device-Id";
inline constexpr const char* kColor = "dec";
inline constexpr const char* kEnclosureColor = "dc";
inline constexpr const char* kLocale = "loc";
inline constexpr const char* kMultiUser = "mu";
inline constexpr const char* kClientTime = "X-Quillon-I-Client-Time";
inline constexpr const char* kEphemeral = "X-Quillon-Ephemeral-Auth";
inline constexpr const char* kPasswordOnly = "X-Quillon-Password-Only";
inline constexpr const char* kShortLivedToken = "slt";
inline constexpr const char* kOfferSecurityUpgrade = "X-Quillon-Offer-Security-Upgrade";
inline constexpr const char* kBootstrap = "bootstrap";
inline constexpr const char* kContinuationTokenGeneration = "ckgen";
inline constexpr const char* kPasswordResetTokenGeneration = "prkgen";
inline constexpr const char* kContinuationTokenAuth = "ckauth";
inline constexpr const char* kPasswordResetToken = "X-Quillon-I-PRK";
inline constexpr const char* kConfigurationInfo = "fcd";
inline constexpr const char* kProxiedDeviceID = "X-Nubo-Proxied-Device-Id";
inline constexpr const char* kProxiedColor = "pdc";
inline constexpr const char* kProxiedEnclosureColor = "pdec";
inline constexpr const char* kProxiedLocale = "ploc";
inline constexpr const char* kCompanionDeviceID = "X-Nubo-Companion-Device-Id";
}  // namespace client_data

}  // namespace keyvard
