// Where every verified (or failed) sign-in ends: the results the client receives, the client's
// say on going on, the stored account's update, push registration, and the service tokens the
// client asked for, fetched and stored per service.

#include <atomic>
#include <set>
#include <utility>

#include <fmt/ranges.h>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Accounts/VRLAuthenticationServerResponse.h"
#include "keyvard/Authentication/VRLSignInExchanges.h"
#include "keyvard/Authentication/VRLSignInSupport.h"
#include "keyvard/Daemon/KeyvardURLBag.h"
#include "keyvard/Daemon/VRLClient.h"
#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"
#include "keyvard/Push/VRLQuillonIDPushHelperService.h"
#include "kestros/account/AppToken.h"
#include "kestros/account/AuthSupport.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/account/VRLAuthenticationResults.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/qpc/OptionalCodecs.h"

namespace keyvard {

namespace acc = kestros::account;

namespace {

bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }
std::string shown(const ErrorOpt& e) { return e ? e->description() : std::string("(null)"); }
std::string joined(const std::vector<std::string>& ids) { return fmt::format("({})", fmt::join(ids, ", ")); }

std::optional<std::string> tokenString(const TokenPtr& token) {
    if (!token) return std::nullopt;
    return token->stringValue();
}

}  // namespace

void VRLQuillonIDAuthenticationService::_handleVerificationCompletionForAccount(
    AccountPtr account, std::string username, std::optional<std::string> password, ServerResponsePtr serverResponse,
    bool didShowServerUI, ErrorOpt error, ContextPtr context, AuthenticationCompletion completion) {
    if (vrlIsSignInError(error, acc::VRLErrorUserCancelled)) {
        VRL_FLOW_LOG(5, "User canceled. Aborting auth.");
        completion(Results(), std::move(error));
        return;
    }

    plist::Dictionary results;
    results.set(acc::VRLAuthenticationUsernameKey, plist::Value(username));
    bool passwordPut = false;
    if (serverResponse) {
        if (auto pet = tokenString(serverResponse->passwordEquivalentToken()); pet && !acc::shouldDisablePETs()) {
            results.set(acc::VRLAuthenticationPasswordKey, plist::Value(*pet));
            passwordPut = true;
        }
    }
    if (!passwordPut && !error && password) results.set(acc::VRLAuthenticationPasswordKey, plist::Value(*password));
    if (serverResponse) {
        const auto& masterToken = serverResponse->masterToken();
        if (masterToken && context->shouldRequestShortLivedToken()) {
            if (auto value = masterToken->stringValue()) {
                results.set(acc::VRLAuthenticationShortLivedTokenKey, plist::Value(*value));
            }
        }
        if (!serverResponse->dsid().isNull()) results.set(acc::VRLAuthenticationDSIDKey, serverResponse->dsid());
        if (auto altDSID = serverResponse->altDSID()) {
            results.set(acc::VRLAuthenticationAlternateDSIDKey, plist::Value(*altDSID));
        }
    }
    if (didShowServerUI) results.set(acc::VRLAuthenticationDidShowServerUIKey, plist::Value(true));
    if (serverResponse && serverResponse->quillonIDSecurityLevel() == 4) {
        results.set(acc::VRLAuthenticationIsKELVO2Key, plist::Value(true));
    }
    if (password && _client && _client->hasInternalAccess()) {
        results.set(acc::VRLAuthenticationRawPasswordKey, plist::Value(*password));
    }
    if (serverResponse) {
        if (serverResponse->isManagedQuillonID()) results.set(acc::VRLAuthenticationManagedQuillonIDKey, plist::Value(true));
        if (serverResponse->isAuditLogin()) results.set(acc::VRLAuthenticationAuditLoginKey, plist::Value(true));
        if (serverResponse->isServerUIRequired()) {
            results.set(acc::VRLAuthenticationIsServerUIRequiredKey, plist::Value(true));
        }
        if (serverResponse->isPasscodeResetRequired()) {
            results.set(acc::VRLAuthenticationIsPasscodeResetRequiredKey, plist::Value(true));
        }
        if (auto v = serverResponse->firstName()) results.set(acc::VRLAuthenticationFirstNameKey, plist::Value(*v));
        if (auto v = serverResponse->lastName()) results.set(acc::VRLAuthenticationLastNameKey, plist::Value(*v));
        if (auto v = serverResponse->imageURLString()) results.set(acc::VRLAuthenticationImageURLKey, plist::Value(*v));
        if (!serverResponse->configurationInfo().isNull()) {
            results.set(acc::VRLAuthenticationConfigurationInfoKey, serverResponse->configurationInfo());
        }
    }

    // The client answers once: either its reply or the connection's error, never both.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto self = shared_from_this();
    auto proxy = _client->proxyWithErrorHandler([answered, completion](const Error& connectionError) {
        if (answered->exchange(true)) return;
        VRL_SIGNIN_LOG(3, "_handleVerificationCompletionForAccount",
                       "Unable to reach client to call shouldContinueWithAuthenticationResults");
        completion(Results(), connectionError);
    });
    proxy.call<&acc::VRLQuillonIDAuthenticationClientProtocol::shouldContinueWithAuthenticationResults>(
        std::move(results).freeze(), error, context->_identifier(),
        std::function<void(bool, plist::Value)>([self, answered, account, serverResponse, error, context, completion](
                                                    bool shouldContinue, plist::Value clientResults) {
            if (answered->exchange(true)) return;
            if (shouldContinue && !error) {
                VRL_SIGNIN_LOG(5, "_handleVerificationCompletionForAccount", "Will continue handling successful auth...");
                self->_handleSuccessfulVerificationForAccount(account, std::move(clientResults), serverResponse, context,
                                                              completion);
                return;
            }
            if (shouldContinue) {
                VRL_SIGNIN_LOG(3, "_handleVerificationCompletionForAccount",
                               "Unable to auth with Tessary but client says to suppress error and continue.");
                acc::VRLErrorUserInfo info;
                info.underlyingError = *error;
                completion(std::move(clientResults), acc::vrl_errorWithCode(acc::VRLErrorContinuedDespiteFailure, info));
                return;
            }
            if (error) {
                VRL_SIGNIN_LOG(3, "_handleVerificationCompletionForAccount", "Failing auth due to verification error: %@",
                               shown(error));
                completion(std::move(clientResults), error);
                return;
            }
            VRL_SIGNIN_LOG(3, "_handleVerificationCompletionForAccount", "Force-failing auth, because client says to.");
            completion(std::move(clientResults), vrlSignInError(acc::VRLErrorInteractiveAuthRequired));
        }));
}

void VRLQuillonIDAuthenticationService::_handleSuccessfulVerificationForAccount(AccountPtr account, Results results,
                                                                                ServerResponsePtr serverResponse,
                                                                                ContextPtr context,
                                                                                AuthenticationCompletion completion) {
    auto self = shared_from_this();
    // A step that ends without a server response has nothing to write into the account.
    if (!account || !serverResponse || _shouldSkipAccountUpdatesForAuthWithContext(context)) {
        _provideServiceTokensIfRequiredForContext(std::move(context), std::move(results), std::move(serverResponse),
                                                  std::move(completion));
        return;
    }
    VRL_FLOW_LOG(5, "Updating VRL account...");
    _updateVeriloAccount(account, serverResponse, context,
                         [self, results, serverResponse, context, completion = std::move(completion)](
                             AccountPtr updated, ErrorOpt) {
                             if (updated) {
                                 VRL_SIGNIN_LOG(5, "_handleSuccessfulVerificationForAccount",
                                                "Will check in with Tessary about push registration...");
                                 // Only logged: push registration never holds up or fails a sign-in.
                                 VRLQuillonIDPushHelperService::sharedService()->registerForPushesWithAccount(
                                     updated, [](bool success, ErrorOpt error) {
                                         if (success) {
                                             VRL_SIGNIN_LOG(5, "_handleSuccessfulVerificationForAccount",
                                                            "Successfully checked in with Tessary.");
                                         } else {
                                             VRL_SIGNIN_LOG(3, "_handleSuccessfulVerificationForAccount",
                                                            "Failed to check in with Tessary! Error: %@", shown(error));
                                         }
                                     });
                             }
                             self->_provideServiceTokensIfRequiredForContext(context, results, serverResponse,
                                                                             completion);
                         });
}

void VRLQuillonIDAuthenticationService::_updateVeriloAccount(AccountPtr account, ServerResponsePtr serverResponse,
                                                             ContextPtr context, AccountCompletion completion) {
    const auto& manager = _accountManager;
    try {
        if (auto altDSID = serverResponse->altDSID()) manager->setAltDSID(*altDSID, account);
        if (!serverResponse->dsid().isNull()) manager->setDSID(serverResponse->dsid(), account);
        if (auto aliases = serverResponse->aliases()) manager->setAliases(*aliases, account);
        if (serverResponse->quillonIDSecurityLevel() != 0) {
            manager->setSecurityLevel(serverResponse->quillonIDSecurityLevel(), account);
        }
        if (context->serviceType() != 0) manager->setAccount(account, true, context->serviceType());

        auto credential = account->credential();
        if (!credential) credential = manager->store()->credentialForAccount(account);
        if (!credential) credential = acc::VRLAccountCredential::create();
        if (const auto& masterToken = serverResponse->masterToken()) {
            if (auto externalized = masterToken->externalizedVersionString()) credential->setToken(*externalized);
        }
        if (auto hb = tokenString(serverResponse->heartbeatToken()); nonEmpty(hb)) {
            credential->setCredentialItem(*hb, acc::VRLCredentialItemHeartbeatToken);
        } else {
            VRL_FLOW_LOG(3, "Server auth response did not contain HB token!");
        }
        if (auto ck = tokenString(serverResponse->continuationToken()); nonEmpty(ck)) {
            credential->setCredentialItem(*ck, acc::VRLCredentialItemContinuationToken);
        } else {
            VRL_FLOW_LOG(3, "Server auth response did not contain CK.");
        }
        if (auto prk = tokenString(serverResponse->passwordResetToken()); nonEmpty(prk)) {
            credential->setCredentialItem(*prk, acc::VRLCredentialItemPasswordResetToken);
        } else {
            VRL_FLOW_LOG(3, "Server auth response did not contain PRK.");
        }
        account->setCredential(credential);
        account->setAuthenticated(true);
        manager->store()->saveVerifiedAccount(account, [account, completion](bool saved, ErrorOpt error) {
            if (!saved) {
                VRL_SIGNIN_LOG(3, "_updateVeriloAccount", "Failed to update Verilo account! Error: %@", shown(error));
                completion(nullptr, std::move(error));
                return;
            }
            VRL_SIGNIN_LOG(5, "_updateVeriloAccount", "Successfully updated Verilo account.");
            completion(account, std::nullopt);
        });
    } catch (const acc::VRLAccountStoreException& exception) {
        VRL_FLOW_LOG(3, "Exception caught: %@", exception.error());
        acc::VRLErrorUserInfo info;
        info.other = exception.userInfo();
        completion(nullptr, acc::vrl_errorWithCode(acc::VRLErrorAccountStoreException, info));
    }
}

bool VRLQuillonIDAuthenticationService::_shouldSkipAccountUpdatesForAuthWithContext(const ContextPtr& context) {
    if (!VRLAccountManager::isAccountsFrameworkAvailable() || !_accountManager) {
        VRL_FLOW_LOG(5, "Skipping account updates: running in a recovery environment.");
        return true;
    }
    if (context->isEphemeral()) {
        VRL_FLOW_LOG(5, "Skipping account updates: the context is ephemeral.");
        return true;
    }
    if (context->isProxySignIn()) {
        VRL_FLOW_LOG(5, "Skipping account updates: the context is a proxy sign-in.");
        return true;
    }
    return false;
}

void VRLQuillonIDAuthenticationService::_provideServiceTokensIfRequiredForContext(ContextPtr context, Results results,
                                                                                  ServerResponsePtr serverResponse,
                                                                                  AuthenticationCompletion completion) {
    std::vector<std::string> wanted = context->serviceIdentifiers().value_or(std::vector<std::string>{});
    if ((context->shouldUpdatePersistentServiceTokens() || context->needsNewQuillonID()) && serverResponse) {
        for (const auto& [serviceID, token] : serverResponse->serviceTokens()) wanted.push_back(serviceID);
    }
    if (wanted.empty()) {
        VRL_FLOW_LOG(5, "No service IDs were provided, so VRLAuthenticationTessaryTokenKey will be left empty.");
        completion(std::move(results), std::nullopt);
        return;
    }
    TokenDictionary tokens;
    std::vector<std::string> missing;
    std::set<std::string> missingSeen;
    for (const auto& serviceID : wanted) {
        TokenPtr token;
        if (serverResponse) {
            const auto& carried = serverResponse->serviceTokens();
            if (auto it = carried.find(serviceID); it != carried.end()) token = it->second;
        }
        if (token && token->stringValue()) {
            tokens[serviceID] = VRLToken::tokenWithValue(*token->stringValue());
            tokens[serviceID]->setName(serviceID);
        } else if (missingSeen.insert(serviceID).second) {
            missing.push_back(serviceID);
        }
    }
    std::string altDSID = context->altDSID().value_or("");
    if (altDSID.empty() && serverResponse && serverResponse->altDSID()) altDSID = *serverResponse->altDSID();
    if (missing.empty()) {
        _completeAuthenticationWithServiceTokens(std::move(tokens), std::nullopt, altDSID, std::move(results),
                                                 std::move(context), std::move(completion));
        return;
    }
    auto self = shared_from_this();
    _fetchTokensForServiceIDs(
        missing, context->username().value_or(""), altDSID, serverResponse ? serverResponse->masterToken() : nullptr,
        context,
        [self, missing, tokens, altDSID, results, context, completion = std::move(completion)](
            std::optional<TokenDictionary> fetched, ErrorOpt fetchError) mutable {
            if (fetchError) {
                VRL_SIGNIN_LOG(3, "_provideServiceTokensIfRequiredForContext",
                               "Fetching tokens for service IDs %@ failed. Error: %@", joined(missing), shown(fetchError));
            } else {
                VRL_SIGNIN_LOG(5, "_provideServiceTokensIfRequiredForContext",
                               "Fetching tokens for service IDs %@ succeeded!", joined(missing));
                if (fetched) {
                    for (auto& [serviceID, token] : *fetched) tokens[serviceID] = token;
                }
            }
            // Nothing carried and nothing fetched is no dictionary, so the fetch error is reported.
            std::optional<TokenDictionary> obtained;
            if (!tokens.empty()) obtained = std::move(tokens);
            self->_completeAuthenticationWithServiceTokens(std::move(obtained), std::move(fetchError), altDSID,
                                                           std::move(results), context, completion);
        });
}

void VRLQuillonIDAuthenticationService::_fetchTokensForServiceIDs(std::optional<std::vector<std::string>> serviceIDs,
                                                                  std::string username, std::string altDSID,
                                                                  MasterTokenPtr masterToken, ContextPtr context,
                                                                  TokensCompletion completion) {
    if (!serviceIDs) {
        VRL_FLOW_LOG(3, "Asked to fetch service token without a serviceID!");
        completion(std::nullopt, vrlSignInError(acc::VRLErrorNoServiceIdentifiers));
        return;
    }
    const auto externalized = masterToken ? masterToken->externalizedVersion() : std::nullopt;
    if (!externalized) {
        VRL_FLOW_LOG(3, "Asked to fetch service token without any master token data!");
        completion(std::nullopt, vrlSignInError(acc::VRLErrorMasterTokenWithoutData));
        return;
    }
    auto token = acc::AuthToken::createWithExternalizedVersion(*externalized);
    if (!token) {
        VRL_FLOW_LOG(3, "Unable to recreate the token from its externalized form. Error: %@",
                     token.error().description());
        completion(std::nullopt, vrlSignInError(acc::VRLErrorAccountStoreException));
        return;
    }
    const plist::Value parameters =
        _authenticationParametersForUsername(username, altDSID.empty() ? std::nullopt : std::optional(altDSID), context);
    const auto url = currentURLBag()._urlAtKey(acc::VRLURLBagKeyBasicAuthURL);
    if (!url) {
        VRL_FLOW_LOG(3, "No basic auth URL!");
        completion(std::nullopt, vrlSignInError(acc::VRLErrorMissingURL));
        return;
    }
    auto answer = acc::requestAppTokens(**token, *url, *serviceIDs, parameters);
    if (!answer) {
        VRL_FLOW_LOG(3, "Unable to fetch app tokens. Error: %@", answer.error().description());
        completion(std::nullopt, vrlSignInError(acc::VRLErrorServiceTokenFetchFailed));
        return;
    }
    TokenDictionary tokens;
    for (auto& [serviceID, value] : serviceTokensFromAppTokenAnswer(*serviceIDs, *answer)) {
        auto serviceToken = VRLToken::tokenWithValue(value);
        serviceToken->setName(serviceID);
        tokens[serviceID] = std::move(serviceToken);
    }
    if (tokens.empty()) {
        completion(std::nullopt, vrlSignInError(acc::VRLErrorServiceTokenFetchFailed));
        return;
    }
    completion(std::move(tokens), std::nullopt);
}

void VRLQuillonIDAuthenticationService::_completeAuthenticationWithServiceTokens(
    std::optional<TokenDictionary> tokens, ErrorOpt tokenFetchError, std::string altDSID, Results results,
    ContextPtr context, AuthenticationCompletion completion) {
    if (!tokens) {
        VRL_FLOW_LOG(3, "We have no token for these services: %@. This can't be good.",
                     joined(context->serviceIdentifiers().value_or(std::vector<std::string>{})));
        completion(std::move(results), std::move(tokenFetchError));
        return;
    }
    plist::Dictionary merged(results);
    plist::Dictionary byService;
    for (const auto& [serviceID, token] : *tokens) {
        if (auto value = tokenString(token)) byService.set(serviceID, plist::Value(*value));
    }
    merged.set(acc::VRLAuthenticationTessaryTokenKey, std::move(byService).freeze());
    Results finalResults = std::move(merged).freeze();
    // Tokens that were obtained make the sign-in a success, whatever else failed to come.
    if (!context->shouldUpdatePersistentServiceTokens() || _shouldSkipAccountUpdatesForAuthWithContext(context)) {
        VRL_FLOW_LOG(5, "Context not appropriate for updating persistent tokens. All done then!");
        completion(std::move(finalResults), std::nullopt);
        return;
    }
    _persistBrambloServiceTokens(*tokens, altDSID, context->username().value_or(""),
                                 [finalResults, completion = std::move(completion)](AccountPtr, ErrorOpt error) {
                                     if (error) {
                                         VRL_SIGNIN_LOG(3, "_completeAuthenticationWithServiceTokens",
                                                        "KWT service token persistence failed: %@", shown(error));
                                     }
                                     completion(finalResults, std::nullopt);
                                 });
}

void VRLQuillonIDAuthenticationService::_persistBrambloServiceTokens(TokenDictionary tokens, std::string altDSID,
                                                                     std::string quillonID,
                                                                     AccountCompletion completion) {
    const auto& manager = _accountManager;
    auto self = shared_from_this();
    try {
        AccountPtr account = manager->quillonIDAccountWithAltDSID(altDSID);
        if (!account) {
            VRL_FLOW_LOG(5, "No Orvia account for altDSID %@ was found. Searching by Quillon ID: %@", altDSID, quillonID);
            account = manager->quillonIDAccountWithQuillonID(quillonID);
        }
        if (!account) {
            VRL_FLOW_LOG(5, "Creating new Orvia account for Quillon ID: %@", quillonID);
            account = makeAccount(manager->quillonIDAccountType(), quillonID);
        }
        if (!account) {
            VRL_FLOW_LOG(3, "Failed to save Orvia account! Error: %@", "no account type");
            completion(nullptr, vrlSignInError(acc::VRLErrorAccountStoreException));
            return;
        }
        VRL_FLOW_LOG(5, "Updating Orvia account %@ with properties and tokens.", quillonID);
        account->setCredential(nullptr);
        account->setAuthenticated(true);
        manager->setAltDSID(altDSID, account);
        manager->store()->saveVerifiedAccount(account, [self, account, tokens, completion](bool saved, ErrorOpt error) {
            if (!saved) {
                VRL_SIGNIN_LOG(3, "_persistBrambloServiceTokens", "Failed to save Orvia account! Error: %@", shown(error));
                completion(nullptr, std::move(error));
                return;
            }
            VRL_SIGNIN_LOG(5, "_persistBrambloServiceTokens", "Successfully saved Orvia account.");
            self->_updateCredentialForSavedOrviaAccount(account, tokens);
            completion(account, std::nullopt);
        });
    } catch (const acc::VRLAccountStoreException& exception) {
        VRL_FLOW_LOG(3, "Exception caught: %@", exception.error());
        acc::VRLErrorUserInfo info;
        info.other = exception.userInfo();
        completion(nullptr, acc::vrl_errorWithCode(acc::VRLErrorAccountStoreException, info));
    }
}

void VRLQuillonIDAuthenticationService::_updateCredentialForSavedOrviaAccount(AccountPtr account,
                                                                              const TokenDictionary& tokens) {
    for (const auto& [serviceID, token] : tokens) {
        const auto value = tokenString(token);
        if (!value) continue;
        VRL_FLOW_LOG(5, "Updating token for service with ID %@...", serviceID);
        try {
            auto credential = acc::VRLAccountCredential::create();
            credential->setToken(*value);
            if (_isDermikRequiredForBrambloServiceTokenWithID(serviceID)) {
                VRL_FLOW_LOG(5, "KWT service token with ID %@ marked as requiring Dermik.", serviceID);
                credential->setRequiresDermik(true);
            }
            std::optional<Error> storeError;
            if (!_accountManager->store()->setCredential(credential, account, serviceID, &storeError)) {
                VRL_FLOW_LOG(3, "Failed to update token for %@ in keychain. Error: %@", serviceID, storeError);
            }
        } catch (const acc::VRLAccountStoreException& exception) {
            VRL_FLOW_LOG(3, "Exception caught: %@", exception.error());
        }
    }
}

bool VRLQuillonIDAuthenticationService::_isDermikRequiredForBrambloServiceTokenWithID(const std::string& serviceID) {
    return isDermikRequiredForServiceTokenID(serviceID);
}

}  // namespace keyvard
