#include "kestros/account/AppToken.h"

#include "AuthSupportWire.h"

namespace kestros::account {

Result<plist::Value> requestAppTokens(const AuthToken& token, const std::string& url,
                                      const std::vector<std::string>& serviceIdentifiers,
                                      const plist::Value& parameters) {
    if (serviceIdentifiers.empty())
        return Error(kAuthSupportErrorDomain, kAuthSupportErrorInvalidParameters, "no service identifiers");
    auto identityToken = token.identityToken();
    auto sessionKey = token.sessionKey();
    if (!identityToken || identityToken->empty() || !sessionKey || sessionKey->empty())
        return Error(kAuthSupportErrorDomain, kAuthSupportErrorInvalidToken, "the token has no identity token or session key");
    std::string username = token.username().value_or(parameters.getString(kAuthParameterUsername).value_or(""));
    if (username.empty()) return Error(kAuthSupportErrorDomain, kAuthSupportErrorInvalidParameters, "no user name");

    plist::Dictionary request;
    request.set(wire::kOperation, wire::kOperationAppTokens);
    request.set(wire::kUser, username);
    request.set(wire::kIdentityToken, *identityToken);
    plist::Array apps;
    for (const auto& id : serviceIdentifiers) apps.append(id);
    request.set(wire::kApps, apps.freeze());
    request.set(wire::kChecksum, plist::Value::data(wire::appTokensChecksum(*sessionKey, username, serviceIdentifiers)));
    if (auto cpd = parameters.getDictionary(kAuthParameterClientProvidedData)) request.set(wire::kClientData, *cpd);
    if (auto v = parameters.getString(kAuthParameterClientInfo)) request.set(wire::kClientInfo, *v);
    if (auto v = parameters.getString(kAuthParameterAltDSID)) request.set(wire::kAltDSID, *v);
    else if (auto t = token.altDSID()) request.set(wire::kAltDSID, *t);

    auto answer = wire::postPlist(url, wire::requestBody(request.freeze()));
    if (!answer) return answer.error();
    auto parsed = wire::parseAppTokensAnswer(answer->status, answer->body);
    if (!parsed) return parsed.error();
    if (parsed->status.refused()) {
        auto message = parsed->status.dictionary.getString(kAuthStatusErrorMessageKey);
        Error e(kAuthSupportErrorDomain, kAuthSupportErrorRefused, message.value_or("the identity server refused the tokens"));
        e.set("ServerErrorCode", parsed->status.errorCode);
        return e;
    }
    return parsed->tokens;
}

}  // namespace kestros::account
