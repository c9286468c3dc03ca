#include "kestros/account/AuthSupport.h"

#include <openssl/crypto.h>

#include <atomic>

#include "AuthSupportWire.h"
#include "kestros/account/Srp.h"
#include "kestros/plist/Serialization.h"

namespace kestros::account {

namespace {

Error supportError(AuthSupportError code, const std::string& what) { return Error(kAuthSupportErrorDomain, code, what); }

// A refusal carries the server's code and message (the message is for the user; the code for
// the caller to tell a wrong password from the rest).
Error refusal(const wire::AnswerStatus& status) {
    auto message = status.dictionary.getString(kAuthStatusErrorMessageKey);
    Error e(kAuthSupportErrorDomain, kAuthSupportErrorRefused,
            message ? *message : "the identity server refused the sign-in (status " + std::to_string(status.httpStatus) + ")");
    e.set("ServerErrorCode", status.errorCode);
    e.set("ServerHTTPStatus", status.httpStatus);
    return e;
}

// The entries of the parameters that go to the server with every step.
void addClientEntries(plist::Dictionary& request, const plist::Value& parameters) {
    if (auto cpd = parameters.getDictionary(kAuthParameterClientProvidedData)) request.set(wire::kClientData, *cpd);
    if (auto v = parameters.getString(kAuthParameterClientInfo)) request.set(wire::kClientInfo, *v);
    if (auto v = parameters.getString(kAuthParameterCompanionClientInfo)) request.set(wire::kCompanionClientInfo, *v);
    if (auto v = parameters.getString(kAuthParameterProxiedClientInfo)) request.set(wire::kProxiedClientInfo, *v);
    if (auto v = parameters.getString(kAuthParameterAltDSID)) request.set(wire::kAltDSID, *v);
}

}  // namespace

// --- token ---

std::shared_ptr<AuthToken> AuthToken::create(plist::Value properties) {
    if (!properties.isDictionary()) properties = plist::Value::dictionary({});
    return std::shared_ptr<AuthToken>(new AuthToken(std::move(properties)));
}

Result<std::shared_ptr<AuthToken>> AuthToken::createWithExternalizedVersion(const plist::Bytes& data) {
    if (data.empty()) return supportError(kAuthSupportErrorInvalidToken, "no token data");
    auto decoded = plist::decode(std::span<const uint8_t>(data.data(), data.size()));
    if (!decoded || !decoded->isDictionary()) return supportError(kAuthSupportErrorInvalidToken, "the token data is not a dictionary");
    auto token = create(*decoded);
    if (!token->identityToken() || token->identityToken()->empty())
        return supportError(kAuthSupportErrorInvalidToken, "the token has no identity token");
    return token;
}

plist::Bytes AuthToken::externalizedVersion() const {
    auto text = plist::encodeXml(properties_);
    if (!text) return {};
    return plist::Bytes(text->begin(), text->end());
}

std::optional<std::string> AuthToken::username() const { return properties_.getString(kAuthTokenUsernameKey); }
std::optional<std::string> AuthToken::altDSID() const { return properties_.getString(kAuthTokenAltDSIDKey); }
std::optional<std::string> AuthToken::identityToken() const { return properties_.getString(kAuthTokenIdentityTokenKey); }
std::optional<plist::Bytes> AuthToken::sessionKey() const { return properties_.getData(kAuthTokenSessionKeyKey); }
std::optional<plist::Bytes> AuthToken::cookie() const { return properties_.getData(kAuthTokenCookieKey); }

// --- session ---

namespace {
std::atomic<std::size_t> gOpenSessions{0};
}  // namespace

std::size_t AuthSession::openSessions() { return gOpenSessions.load(); }

Result<std::shared_ptr<AuthSession>> AuthSession::create(const plist::Value& parameters) {
    if (!parameters.isDictionary()) return supportError(kAuthSupportErrorInvalidParameters, "the parameters are not a dictionary");
    auto username = parameters.getString(kAuthParameterUsername);
    auto password = parameters.getString(kAuthParameterPassword);
    if (!username || username->empty()) return supportError(kAuthSupportErrorInvalidParameters, "no user name");
    if (!password || password->empty()) return supportError(kAuthSupportErrorInvalidParameters, "no password");
    std::shared_ptr<AuthSession> session(new AuthSession());
    ++gOpenSessions;
    session->username_ = *username;
    session->secret_ = *password;
    // The secret is kept apart and wiped; the copy of the parameters does not hold it.
    session->parameters_ = plist::Dictionary(parameters).remove(kAuthParameterPassword).freeze();
    return session;
}

AuthSession::~AuthSession() {
    --gOpenSessions;
    if (!secret_.empty()) OPENSSL_cleanse(secret_.data(), secret_.size());
}

Status AuthSession::authenticate(const std::string& url) {
    if (used_) return supportError(kAuthSupportErrorInvalidParameters, "the session has run its exchange");
    used_ = true;
    auto client = srp::Client::create(username_);
    if (!client) return client.error();

    plist::Dictionary init;
    init.set(wire::kOperation, wire::kOperationInit);
    init.set(wire::kUser, username_);
    init.set(wire::kClientPublic, plist::Value::data(client->publicValue()));
    init.set(wire::kProtocols, plist::Value::array({plist::Value(wire::kProtocolSrp)}));
    addClientEntries(init, parameters_);
    auto first = wire::postPlist(url, wire::requestBody(init.freeze()));
    if (!first) return first.error();
    auto initAnswer = wire::parseInitAnswer(first->status, first->body);
    if (!initAnswer) return initAnswer.error();
    if (initAnswer->status.refused()) {
        status_ = initAnswer->status.dictionary;
        return refusal(initAnswer->status);
    }
    auto proof = client->computeProof(secret_, initAnswer->salt, initAnswer->iterations, initAnswer->serverPublic);
    if (!proof) return proof.error();

    plist::Dictionary complete;
    complete.set(wire::kOperation, wire::kOperationComplete);
    complete.set(wire::kUser, username_);
    complete.set(wire::kExchange, initAnswer->exchange);
    complete.set(wire::kClientProof, plist::Value::data(client->clientProof()));
    addClientEntries(complete, parameters_);
    auto second = wire::postPlist(url, wire::requestBody(complete.freeze()));
    if (!second) return second.error();
    auto last = wire::parseCompleteAnswer(second->status, second->body);
    if (!last) return last.error();
    if (!last->serverProof) {
        // A refusal before the server proved anything: its status only.
        status_ = last->status.dictionary;
        return last->status.refused() ? refusal(last->status)
                                      : supportError(kAuthSupportErrorProtocol, "no server proof");
    }
    // Nothing the server says counts until it has shown that it holds the verifier.
    if (!client->verifyServerProof(*last->serverProof))
        return supportError(kAuthSupportErrorServerProof, "the server's proof does not match");
    status_ = last->status.dictionary;
    providedData_ = last->providedData;
    if (last->identityToken) {
        plist::Dictionary properties;
        properties.set(kAuthTokenUsernameKey, username_);
        if (auto altDSID = providedData_.getString("adsid")) properties.set(kAuthTokenAltDSIDKey, *altDSID);
        properties.set(kAuthTokenIdentityTokenKey, *last->identityToken);
        properties.set(kAuthTokenSessionKeyKey, plist::Value::data(client->sessionKey()));
        if (last->cookie) properties.set(kAuthTokenCookieKey, plist::Value::data(*last->cookie));
        token_ = AuthToken::create(properties.freeze());
    }
    if (last->status.refused()) return refusal(last->status);
    return {};
}

}  // namespace kestros::account
