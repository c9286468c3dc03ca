#include "keyvard/Authentication/VRLSignInExchanges.h"

#include "keyvard/Authentication/VRLSignInSupport.h"

namespace keyvard {

using kestros::Error;
using kestros::plist::Value;

namespace {

// The integer a server value answers: numbers as they are, texts by their leading decimal digits
// (0 when there are none).
int64_t integerValue(const Value& v) {
    if (!v.isString()) return v.asInt64();
    const std::string& s = v.stringValue();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (n > (INT64_MAX - 9) / 10) break;
        n = n * 10 + (s[i] - '0');
    }
    return negative ? -n : n;
}

}  // namespace

VRLTokenUpgradeOutcome interpretTokenUpgradeAnswer(const std::optional<Error>& transportError, bool isHTTP,
                                                   int64_t statusCode, const std::optional<Value>& body) {
    VRLTokenUpgradeOutcome out;
    if (transportError) {
        VRL_SIGNIN_LOG(3, "_performShortLivedTokenUpgradeWithContext", "Request failed! Error: %@",
                       transportError->description());
        out.error = *transportError;
        return out;
    }
    if (!isHTTP) {
        VRL_SIGNIN_LOG(3, "_performShortLivedTokenUpgradeWithContext", "Server response is not of expected class!");
        out.error = vrlSignInError(-7029);
        return out;
    }
    out.keepsResponse = true;
    if (!body || !body->isDictionary()) {
        VRL_SIGNIN_LOG(3, "_performShortLivedTokenUpgradeWithContext", "No body parameters found in server response!");
        out.error = vrlSignInError(-7010);
        return out;
    }
    if (statusCode != 200) {
        VRL_SIGNIN_LOG(3, "_performShortLivedTokenUpgradeWithContext", "Request completed with HTTP Status Code %@",
                       statusCode);
        out.error = vrlSignInError(statusCode == 409 ? -7052 : -7029);
        return out;
    }
    const Value* ec = body->get("ec");
    if (!ec) {
        VRL_SIGNIN_LOG(3, "_performShortLivedTokenUpgradeWithContext", "Missing key %@ in server response.", "ec");
        out.error = vrlSignInError(-7010);
        return out;
    }
    // A code that is neither a number nor a text carries no answer at all: taking it as 0 would
    // report a refusal as success.
    if (!ec->isNumber() && !ec->isBool() && !ec->isString()) {
        VRL_SIGNIN_LOG(3, "_performShortLivedTokenUpgradeWithContext", "Missing key %@ in server response.", "ec");
        out.error = vrlSignInError(-7010);
        return out;
    }
    if (integerValue(*ec) != 0) {
        auto em = body->getString("em");
        VRL_SIGNIN_LOG(3, "_performShortLivedTokenUpgradeWithContext",
                       "An error occurred while attempting short-lived token upgrade. Server message: %@",
                       em ? *em : std::string("(null)"));
        out.error = em ? vrlSignInError(-7051, *em) : vrlSignInError(-7051);
        return out;
    }
    VRL_SIGNIN_LOG(5, "_performShortLivedTokenUpgradeWithContext", "Short-lived token upgrade request successful!");
    out.success = true;
    return out;
}

std::map<std::string, std::string> serviceTokensFromAppTokenAnswer(const std::vector<std::string>& serviceIDs,
                                                                   const Value& answer) {
    std::map<std::string, std::string> tokens;
    for (const auto& serviceID : serviceIDs) {
        const Value* entry = answer.get(serviceID);
        std::optional<std::string> token;
        if (entry && entry->isDictionary()) token = entry->getString("token");
        if (!token) {
            VRL_SIGNIN_LOG(3, "_fetchTokensForServiceIDs", "Unable to find info for token with ID: %@", serviceID);
            continue;
        }
        tokens[serviceID] = *token;
    }
    return tokens;
}

bool isDermikRequiredForServiceTokenID(std::string_view serviceID) { return serviceID == kVRLDermikServiceTokenID; }

namespace {

void setIfPresent(kestros::plist::Dictionary& d, const char* key, const std::optional<std::string>& v) {
    if (v) d.set(key, Value(*v));
}

void setFlag(kestros::plist::Dictionary& d, const char* key, bool on) {
    if (on) d.set(key, Value(true));
}

}  // namespace

Value buildClientProvidedData(const VRLClientDataInputs& in) {
    namespace k = client_data;
    kestros::plist::Dictionary d;
    setIfPresent(d, k::kClientIdentifier, in.clientIdentifier);
    setIfPresent(d, k::kDeviceID, in.currentDevice.uniqueDeviceIdentifier);
    setIfPresent(d, k::kColor, in.currentDevice.color);
    setIfPresent(d, k::kEnclosureColor, in.currentDevice.enclosureColor);
    setIfPresent(d, k::kLocale, in.currentDevice.localeIdentifier);
    setFlag(d, k::kMultiUser, in.currentDeviceIsMultiUser);
    setIfPresent(d, k::kClientTime, in.clientTime);
    setFlag(d, k::kEphemeral, in.isEphemeral);
    if (in.shouldPromptForPasswordOnly) {
        VRL_SIGNIN_LOG(7, "_authenticationParametersForUsername", "Client has requested password-only auth.");
        d.set(k::kPasswordOnly, Value(true));
    }
    if (in.shouldRequestShortLivedToken) {
        VRL_SIGNIN_LOG(7, "_authenticationParametersForUsername", "Client has requested a short-lived token.");
        d.set(k::kShortLivedToken, Value(true));
    }
    if (in.shouldOfferSecurityUpgrade) {
        VRL_SIGNIN_LOG(7, "_authenticationParametersForUsername",
                       "Client has indicated that we should offer KELVO 2.0 upgrade.");
        d.set(k::kOfferSecurityUpgrade, Value(true));
    }
    if (in.hasPassword) {
        VRL_SIGNIN_LOG(7, "_authenticationParametersForUsername",
                       "Password available. Will ask for bootstrap password-based auth.");
        d.set(k::kBootstrap, Value(true));
        if (!in.hasContinuationToken) {
            VRL_SIGNIN_LOG(7, "_authenticationParametersForUsername", "No CK token. Will ask for ckgen.");
            d.set(k::kContinuationTokenGeneration, Value(true));
        }
        if (in.passwordResetToken) {
            d.set(k::kPasswordResetToken, Value(*in.passwordResetToken));
        } else if (in.currentDeviceHasPasscode) {
            VRL_SIGNIN_LOG(7, "_authenticationParametersForUsername", "No PRK. Will ask for prkgen.");
            d.set(k::kPasswordResetTokenGeneration, Value(true));
        } else {
            VRL_SIGNIN_LOG(7, "_authenticationParametersForUsername",
                           "No PRK, but without a passcode, we can't ask for one.");
        }
    } else {
        if (in.hasContinuationToken) {
            VRL_SIGNIN_LOG(7, "_authenticationParametersForUsername",
                           "No password, but CK is available. Will ask for ck-based auth.");
            d.set(k::kContinuationTokenAuth, Value(true));
        }
        if (in.passwordResetToken) d.set(k::kPasswordResetToken, Value(*in.passwordResetToken));
    }
    setFlag(d, k::kConfigurationInfo, in.shouldRequestConfigurationInfo);
    if (in.proxiedDevice) {
        if (in.proxiedDevice->uniqueDeviceIdentifier) {
            VRL_SIGNIN_LOG(7, "_authenticationParametersForUsername", "Context has provieded UDID for proxied device.");
            d.set(k::kProxiedDeviceID, Value(*in.proxiedDevice->uniqueDeviceIdentifier));
        }
        setIfPresent(d, k::kProxiedColor, in.proxiedDevice->color);
        setIfPresent(d, k::kProxiedEnclosureColor, in.proxiedDevice->enclosureColor);
        setIfPresent(d, k::kProxiedLocale, in.proxiedDevice->localeIdentifier);
    }
    if (in.companionDevice) setIfPresent(d, k::kCompanionDeviceID, in.companionDevice->uniqueDeviceIdentifier);
    return std::move(d).freeze();
}

}  // namespace keyvard
