#include "AuthSupportWire.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "kestros/account/AuthSupport.h"
#include "kestros/account/AppToken.h"
#include "kestros/account/Srp.h"
#include "kestros/plist/Serialization.h"

namespace kestros::account::wire {

namespace {

Error protocolError(const std::string& what) { return Error(kAuthSupportErrorDomain, kAuthSupportErrorProtocol, what); }

// The answer's top dictionary; none (not an error) for a refused HTTP status whose body is not
// a property list, as a proxy or a failing server sends.
Result<std::optional<plist::Value>> topDictionary(int httpStatus, const std::vector<uint8_t>& body) {
    if (body.size() > kMaxAnswerBytes) return protocolError("the answer is too large");
    if (!body.empty()) {
        auto decoded = plist::decode(std::span<const uint8_t>(body.data(), body.size()));
        if (decoded && decoded->isDictionary()) return std::optional<plist::Value>(*decoded);
    }
    if (httpStatus != 200) return std::optional<plist::Value>();
    return protocolError("the answer is not a property-list dictionary");
}

Result<AnswerStatus> readStatus(int httpStatus, const std::optional<plist::Value>& top) {
    AnswerStatus out;
    out.httpStatus = httpStatus;
    plist::Dictionary dictionary;
    if (top) {
        const plist::Value* status = top->get(kStatus);
        if (status && !status->isDictionary()) return protocolError("the status is not a dictionary");
        if (status) {
            dictionary = plist::Dictionary(*status);
            if (const auto* hsc = status->get(kAuthStatusHttpStatusKey)) {
                if (!hsc->isNumber()) return protocolError("the status's HTTP status is not a number");
                out.httpStatus = hsc->asInt64();
            }
            if (const auto* ec = status->get(kAuthStatusErrorCodeKey)) {
                if (!ec->isNumber()) return protocolError("the status's code is not a number");
                out.errorCode = ec->asInt64();
            }
        }
    }
    dictionary.set(kAuthStatusHttpStatusKey, plist::Value(out.httpStatus));
    out.dictionary = dictionary.freeze();
    return out;
}

plist::Value responseOf(const std::optional<plist::Value>& top) {
    if (!top) return {};
    auto response = top->getDictionary(kResponse);
    return response ? *response : plist::Value();
}

}  // namespace

Result<InitAnswer> parseInitAnswer(int httpStatus, const std::vector<uint8_t>& body) {
    auto top = topDictionary(httpStatus, body);
    if (!top) return top.error();
    auto status = readStatus(httpStatus, *top);
    if (!status) return status.error();
    InitAnswer out;
    out.status = *status;
    if (out.status.refused()) return out;
    const plist::Value response = responseOf(*top);
    auto salt = response.getData(kSalt);
    auto rounds = response.getInt(kIterations);
    auto B = response.getData(kServerPublic);
    auto exchange = response.getString(kExchange);
    if (!salt || salt->empty() || !B || B->empty() || !exchange || exchange->empty())
        return protocolError("the first answer lacks the salt, the server's value or the exchange");
    if (!rounds || *rounds < 1 || *rounds > int64_t(UINT32_MAX)) return protocolError("the first answer's rounds are not usable");
    out.salt = std::move(*salt);
    out.iterations = static_cast<uint32_t>(*rounds);
    out.serverPublic = std::move(*B);
    out.exchange = std::move(*exchange);
    return out;
}

Result<CompleteAnswer> parseCompleteAnswer(int httpStatus, const std::vector<uint8_t>& body) {
    auto top = topDictionary(httpStatus, body);
    if (!top) return top.error();
    auto status = readStatus(httpStatus, *top);
    if (!status) return status.error();
    CompleteAnswer out;
    out.status = *status;
    const plist::Value response = responseOf(*top);
    if (const auto* spd = response.get(kProvidedData)) {
        if (!spd->isDictionary()) return protocolError("the provided data is not a dictionary");
        out.providedData = *spd;
    }
    out.serverProof = response.getData(kServerProof);
    if (const auto* token = response.get(kToken)) {
        if (!token->isDictionary()) return protocolError("the token is not a dictionary");
        out.identityToken = token->getString(kTokenValue);
        out.cookie = token->getData(kTokenCookie);
        if (!out.identityToken || out.identityToken->empty()) return protocolError("the token has no value");
    }
    if (out.status.refused()) return out;
    if (!out.serverProof || out.serverProof->empty()) return protocolError("the last answer lacks the server's proof");
    if (!out.identityToken) return protocolError("the last answer lacks the token");
    return out;
}

Result<AppTokensAnswer> parseAppTokensAnswer(int httpStatus, const std::vector<uint8_t>& body) {
    auto top = topDictionary(httpStatus, body);
    if (!top) return top.error();
    auto status = readStatus(httpStatus, *top);
    if (!status) return status.error();
    AppTokensAnswer out;
    out.status = *status;
    if (out.status.refused()) return out;
    const plist::Value response = responseOf(*top);
    auto tokens = response.getDictionary(kAppTokens);
    if (!tokens) return protocolError("the answer lacks the tokens");
    plist::Dictionary kept;
    for (const auto& [service, entry] : tokens->entries()) {
        auto token = entry.getString(kAppTokenTokenKey);
        if (!token || token->empty()) continue;
        plist::Dictionary one;
        one.set(kAppTokenTokenKey, *token);
        if (auto duration = entry.getInt(kAppTokenDurationKey)) one.set(kAppTokenDurationKey, plist::Value(*duration));
        kept.set(service, one.freeze());
    }
    out.tokens = kept.freeze();
    return out;
}

std::vector<uint8_t> appTokensChecksum(const std::vector<uint8_t>& sessionKey, const std::string& username,
                                       const std::vector<std::string>& identifiers) {
    std::vector<uint8_t> message;
    auto add = [&](std::string_view s) {
        message.insert(message.end(), s.begin(), s.end());
        message.push_back(0);
    };
    add(kOperationAppTokens);
    add(username);
    for (const auto& id : identifiers) add(id);
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    if (!HMAC(EVP_sha256(), sessionKey.data(), static_cast<int>(sessionKey.size()), message.data(), message.size(),
              out.data(), &len))
        return {};
    out.resize(len);
    return out;
}

namespace {
std::vector<uint8_t> xml(const plist::Value& v) {
    auto text = plist::encodeXml(v);
    if (!text) return {};
    return std::vector<uint8_t>(text->begin(), text->end());
}
}  // namespace

std::vector<uint8_t> requestBody(const plist::Value& request) {
    return xml(plist::Value::dictionary({{kHeader, plist::Value::dictionary({{kVersion, kVersionValue}})}, {kRequest, request}}));
}

std::vector<uint8_t> answerBody(const plist::Value& response, const plist::Value& status) {
    return xml(plist::Value::dictionary({{kResponse, response}, {kStatus, status}}));
}

}  // namespace kestros::account::wire
