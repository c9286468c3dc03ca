#include "keyvard/Accounts/VRLToken.h"

#include "keyvard/Daemon/KeyvardLog.h"
#include "kestros/base/Strings.h"
#include "kestros/security/Encoding.h"
#include "kestros/time/Clock.h"

namespace keyvard {

std::shared_ptr<VRLToken> VRLToken::tokenWithValue(std::string value, std::optional<double> lifetime) {
    auto token = std::make_shared<VRLToken>();
    token->setStringValue(std::move(value));
    token->setExpirationFromLifetime(lifetime);
    return token;
}

void VRLToken::setExpirationFromLifetime(std::optional<double> lifetime) {
    if (lifetime) expirationDate_ = kestros::time::absoluteTime() + *lifetime;
    else expirationDate_.reset();
}

std::shared_ptr<VRLToken> VRLToken::tokenWithBase64String(const std::optional<std::string>& wireForm) {
    if (!wireForm || wireForm->empty()) return nullptr;
    auto decoded = kestros::security::base64Decode(*wireForm);
    if (!decoded) {
        VRL_LOG(3, "Token string is not valid base64.");
        return nullptr;
    }
    std::string text(decoded->begin(), decoded->end());
    if (!kestros::strings::isValidUtf8(text)) {
        VRL_LOG(3, "Token string is not valid UTF-8 text.");
        return nullptr;
    }
    size_t first = text.find(':');
    if (first == std::string::npos) {
        VRL_LOG(3, "Invalid token string: it holds no name and value.");
        return nullptr;
    }
    // A third part and anything after it is dropped: the value ends at the next ":".
    size_t second = text.find(':', first + 1);
    std::string value = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    auto token = tokenWithValue(std::move(value));
    token->setName(text.substr(0, first));
    return token;
}

}  // namespace keyvard
