#include "keyvard/Accounts/VRLMasterToken.h"

#include "keyvard/Daemon/KeyvardLog.h"
#include "keyvard/Accounts/VRLHTTPResponseFields.h"
#include "kestros/account/AuthSupport.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/base/Strings.h"
#include "kestros/plist/Serialization.h"
#include "kestros/security/Encoding.h"

namespace plist = kestros::plist;

namespace keyvard {

namespace {
// The support library's token layout, so that its tokens and ours read alike.
constexpr const char* kUserNameKey = kestros::account::kAuthTokenUsernameKey;
constexpr const char* kAltDSIDKey = kestros::account::kAuthTokenAltDSIDKey;
constexpr const char* kIdentityTokenKey = kestros::account::kAuthTokenIdentityTokenKey;
constexpr const char* kSessionKeyKey = kestros::account::kAuthTokenSessionKeyKey;
constexpr const char* kEncryptedSessionKeyKey = kestros::account::kAuthTokenCookieKey;

constexpr char kIdentityTokenHeader[] = "X-Quillon-Identity-Token";
constexpr char kSessionKeyHeader[] = "X-Quillon-Session-Key";
constexpr char kEncryptedSessionKeyHeader[] = "X-Quillon-Encrypted-Session-Key";

std::optional<std::string> headerText(const VRLHTTPResponseFields& response, const char* name) {
    const plist::Value* v = response.field(name);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}
}  // namespace

VRLMasterToken::VRLMasterToken() = default;

VRLMasterToken::VRLMasterToken(const std::optional<std::string>& quillonID, const std::optional<std::string>& altDSID) {
    if (quillonID) setEntry(kUserNameKey, *quillonID);
    if (altDSID) setEntry(kAltDSIDKey, *altDSID);
}

void VRLMasterToken::setEntry(const char* key, plist::Value value) {
    plist::Dictionary d(properties_);
    d.set(key, std::move(value));
    properties_ = std::move(d).freeze();
}

std::shared_ptr<VRLMasterToken> VRLMasterToken::tokenWithExternalizedVersion(std::span<const uint8_t> data,
                                                                             std::optional<double> lifetime) {
    auto decoded = plist::decode(data);
    if (!decoded.ok() || !decoded->isDictionary()) {
        VRL_LOG(3, "Master token data is malformed.");
        return nullptr;
    }
    auto token = std::make_shared<VRLMasterToken>();
    token->properties_ = std::move(decoded).value();
    token->setExpirationFromLifetime(lifetime);
    return token;
}

std::shared_ptr<VRLMasterToken> VRLMasterToken::tokenWithExternalizedVersionString(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    // The credential text is UTF-8: names and altDSIDs outside ASCII must survive the round trip.
    return tokenWithExternalizedVersion(
        std::span(reinterpret_cast<const uint8_t*>(text->data()), text->size()), std::nullopt);
}

std::optional<VRLMasterToken::Bytes> VRLMasterToken::externalizedVersion() const {
    if (properties_.size() == 0) return std::nullopt;
    auto xml = plist::encodeXml(properties_);
    if (!xml.ok()) {
        VRL_LOG(3, "Unable to serialized token properties! Error: %@", xml.error().description());
        return std::nullopt;
    }
    return Bytes(xml->begin(), xml->end());
}

std::optional<std::string> VRLMasterToken::externalizedVersionString() const {
    auto data = externalizedVersion();
    if (!data) return std::nullopt;
    std::string text(data->begin(), data->end());
    if (!kestros::strings::isValidUtf8(text)) return std::nullopt;
    return text;
}

bool VRLMasterToken::updateWithHTTPURLResponse(const VRLHTTPResponseFields& response) {
    auto identity = VRLToken::tokenWithBase64String(headerText(response, kIdentityTokenHeader));
    if (!identity) {
        VRL_LOG(3, "Value for %@ is missing/invalid!", kIdentityTokenHeader);
        return false;
    }
    auto sessionText = headerText(response, kSessionKeyHeader);
    auto session = sessionText ? kestros::security::base64Decode(*sessionText) : std::nullopt;
    if (!session) {
        VRL_LOG(3, "Nil value for expected header: %@", kSessionKeyHeader);
        return false;
    }
    auto encryptedText = headerText(response, kEncryptedSessionKeyHeader);
    auto encrypted = encryptedText ? kestros::security::base64Decode(*encryptedText) : std::nullopt;
    if (!encrypted) {
        VRL_LOG(3, "Nil value for expected header: %@", kEncryptedSessionKeyHeader);
        return false;
    }
    setStringValue(identity->stringValue());
    _setSessionKey(std::move(*session));
    _setEncryptedSessionKey(std::move(*encrypted));
    return true;
}

bool VRLMasterToken::updateWithHTTPURLResponse(const kestros::account::VRLHTTPURLResponse& response) {
    return updateWithHTTPURLResponse(VRLHTTPResponseFields::from(response));
}

std::optional<std::string> VRLMasterToken::stringValue() const { return properties_.getString(kIdentityTokenKey); }

void VRLMasterToken::setStringValue(std::optional<std::string> value) {
    if (value) setEntry(kIdentityTokenKey, std::move(*value));
}

std::optional<VRLMasterToken::Bytes> VRLMasterToken::sessionKey() const { return properties_.getData(kSessionKeyKey); }

void VRLMasterToken::_setSessionKey(std::optional<Bytes> key) {
    if (key) setEntry(kSessionKeyKey, plist::Value::data(std::move(*key)));
}

std::optional<VRLMasterToken::Bytes> VRLMasterToken::encryptedSessionKey() const {
    return properties_.getData(kEncryptedSessionKeyKey);
}

void VRLMasterToken::_setEncryptedSessionKey(std::optional<Bytes> key) {
    if (key) setEntry(kEncryptedSessionKeyKey, plist::Value::data(std::move(*key)));
}

std::optional<std::string> VRLMasterToken::quillonID() const { return properties_.getString(kUserNameKey); }
std::optional<std::string> VRLMasterToken::altDSID() const { return properties_.getString(kAltDSIDKey); }

}  // namespace keyvard
