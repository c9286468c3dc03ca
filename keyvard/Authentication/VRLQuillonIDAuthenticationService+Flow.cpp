// The way a cleared sign-in goes: a named flow, the sign-ins without the user (short-lived token
// upgrade, stored continuation token, silent service-token fetch), or the interactive sign-in.

#include <utility>

#include <fmt/ranges.h>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Accounts/VRLAuthenticationServerResponse.h"
#include "keyvard/Authentication/VRLSignInExchanges.h"
#include "keyvard/Authentication/VRLSignInSupport.h"
#include "keyvard/Daemon/KeyvardURLBag.h"
#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"
#include "keyvard/UI/VRLAuthenticationUILiaison.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/account/VRLURLSession.h"

namespace keyvard {

namespace {

bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }
std::string shown(const std::optional<std::string>& s) { return s ? *s : std::string("(null)"); }
std::string shown(const ErrorOpt& e) { return e ? e->description() : std::string("(null)"); }

// The header fields of an HTTP answer as the response readers take them.
VRLHTTPResponseFields responseFields(const HTTPResponsePtr& response) {
    VRLHTTPResponseFields fields;
    if (!response) return fields;
    fields.statusCode = response->statusCode();
    plist::Dictionary headers;
    for (const auto& [name, value] : response->allHeaderFields()) {
        if (!headers.get(name)) headers.set(name, plist::Value(value));
    }
    fields.headerFields = std::move(headers).freeze();
    return fields;
}

}  // namespace

void VRLQuillonIDAuthenticationService::_authenticateWithContext(ContextPtr context, AuthenticationCompletion completion) {
    if (context->needsCredentialRecovery()) {
        _recoverCredentialsAndAuthenticateWithContext(std::move(context), std::move(completion));
        return;
    }
    if (context->needsNewQuillonID()) {
        _createNewQuillonIDAndAuthenticateWithContext(std::move(context), std::move(completion));
        return;
    }
    if (context->needsPasswordChange()) {
        _changePasswordAndAuthenticateWithContext(std::move(context), std::move(completion));
        return;
    }
    if (_isInteractiveAuthRequiredForContext(context)) {
        VRL_FLOW_LOG(5, "Current context does not permit non-interactive auth.");
        _performInteractiveAuthWithContext(std::move(context), std::nullopt, Results(), std::move(completion));
        return;
    }
    VRL_FLOW_LOG(5, "Current context permits non-interactive auth.");
    auto self = shared_from_this();
    _attemptNonInteractiveOptionsForAuthWithContext(
        context, [self, context, completion = std::move(completion)](Results results, ErrorOpt error) {
            if (error) {
                VRL_SIGNIN_LOG(5, "_authenticateWithContext",
                               "All non-interactive auth options failed. Trying interactive auth.");
                self->_performInteractiveAuthWithContext(context, std::move(error), std::move(results), completion);
                return;
            }
            completion(std::move(results), std::nullopt);
        });
}

bool VRLQuillonIDAuthenticationService::_isInteractiveAuthRequiredForContext(const ContextPtr& context) {
    // A password that comes with the request is always checked by the interactive path, which
    // uses it without a prompt when it may.
    return context->shouldForceInteractiveAuth() || nonEmpty(context->_password()) || context->isProxySignIn();
}

void VRLQuillonIDAuthenticationService::_attemptNonInteractiveOptionsForAuthWithContext(
    ContextPtr context, AuthenticationCompletion completion) {
    if (nonEmpty(context->_shortLivedToken())) {
        VRL_FLOW_LOG(5, "Short lived token found on context, will attempt token upgrade.");
        // No fallback to the continuation token: a failed upgrade goes to the interactive sign-in.
        _attemptShortLivedTokenUpgradeWithContext(std::move(context), std::move(completion));
        return;
    }
    _attemptContinuationAuthWithContext(std::move(context), std::move(completion));
}

void VRLQuillonIDAuthenticationService::_performShortLivedTokenUpgradeWithContext(
    ContextPtr context, ShortLivedTokenRequestCompletion completion) {
    if (context->shouldForceInteractiveAuth()) {
        VRL_FLOW_LOG(3, "Current context requires interactive auth for Quillon ID: %@", shown(context->username()));
        completion(false, nullptr, vrlSignInError(kestros::account::VRLErrorInteractiveAuthRequired));
        return;
    }
    const auto shortLivedToken = context->_shortLivedToken();
    if (!nonEmpty(shortLivedToken)) {
        VRL_FLOW_LOG(3, "Attempt to perform authentication without short-lived token!");
        completion(false, nullptr, vrlSignInError(kestros::account::VRLErrorShortLivedTokenFailed));
        return;
    }
    const auto altDSID = context->altDSID();
    if (!nonEmpty(altDSID)) {
        VRL_FLOW_LOG(3, "Attempt to perform authentication without altDSID!");
        completion(false, nullptr, vrlSignInError(kestros::account::VRLErrorMissingAltDSID));
        return;
    }
    const auto url = currentURLBag()._urlAtKey(kestros::account::VRLURLBagKeyTokenUpgradeURL);
    if (!url) {
        VRL_FLOW_LOG(3, "Could not find tokenUpgrade URL!");
        completion(false, nullptr, vrlSignInError(kestros::account::VRLErrorMissingURL));
        return;
    }
    kestros::account::VRLURLRequest request(*url);
    request.vrl_addClientInfoHeader();
    request.vrl_addDeviceIDHeader();
    request.vrl_addShortLivedTokenHeader(*shortLivedToken, *altDSID);
    VRL_FLOW_LOG(5, "Attempting short-lived token upgrade with altDSID %@...", *altDSID);
    kestros::account::VRLURLSession::sharedSession().beginDataTaskWithRequest(
        request, [completion = std::move(completion)](std::optional<plist::Bytes> data, HTTPResponsePtr response,
                                                      ErrorOpt error) {
            std::optional<plist::Value> body;
            if (!error && response && data) body = kestros::account::vrl_parseResponseData(*data);
            auto outcome = interpretTokenUpgradeAnswer(error, response != nullptr,
                                                       response ? response->statusCode() : 0, body);
            completion(outcome.success, outcome.keepsResponse ? response : nullptr, std::move(outcome.error));
        });
}

void VRLQuillonIDAuthenticationService::_attemptShortLivedTokenUpgradeWithContext(ContextPtr context,
                                                                                   AuthenticationCompletion completion) {
    auto self = shared_from_this();
    _performShortLivedTokenUpgradeWithContext(context, [self, context, completion = std::move(completion)](
                                                           bool, HTTPResponsePtr response, ErrorOpt error) {
        ErrorOpt kept;
        if (error) {
            if (!vrlIsSignInError(error, kestros::account::VRLErrorServerUIRequested)) {
                VRL_SIGNIN_LOG(3, "_attemptShortLivedTokenUpgradeWithContext", "Short-lived token upgrade failed: %@",
                               shown(error));
                completion(Results(), std::move(error));
                return;
            }
            // 409: the server wants a page of its own shown; that is a success with the error kept.
            VRL_SIGNIN_LOG(5, "_attemptShortLivedTokenUpgradeWithContext", "Server requests remote UI");
            kept = std::move(error);
        }
        AccountPtr account;
        const auto& manager = self->_accountManager;
        const auto altDSID = context->altDSID();
        if (manager && altDSID) account = manager->veriloAccountWithAltDSID(*altDSID);
        if (!account && manager && VRLAccountManager::isAccountsFrameworkAvailable()) {
            VRL_SIGNIN_LOG(5, "_attemptShortLivedTokenUpgradeWithContext", "Creating new VRL account for altDSID: %@",
                           shown(altDSID));
            account = makeAccount(manager->veriloAccountType(), context->username());
        }
        const std::optional<std::string> username = account ? account->username() : std::nullopt;
        if (!nonEmpty(username)) {
            VRL_SIGNIN_LOG(3, "_attemptShortLivedTokenUpgradeWithContext",
                           "Short-lived token upgrade reported success, but we could not find an Quillon ID.");
            completion(Results(), vrlSignInError(kestros::account::VRLErrorMissingQuillonID));
            return;
        }
        auto serverResponse = VRLAuthenticationServerResponse::initWithServerResponse(responseFields(response), username);
        if (serverResponse->isSecondaryActionRequired()) {
            VRL_SIGNIN_LOG(5, "_attemptShortLivedTokenUpgradeWithContext",
                           "Short-lived token upgrade requires secondary action.");
            self->_performSecondaryActionWithServerResponse(
                serverResponse, context,
                [self, account, username, context, completion](ServerResponsePtr answer, ErrorOpt answerError) {
                    self->_handleVerificationCompletionForAccount(account, *username, std::nullopt, std::move(answer),
                                                                  true, std::move(answerError), context, completion);
                });
            return;
        }
        self->_handleVerificationCompletionForAccount(account, *username, std::nullopt, std::move(serverResponse), false,
                                                      std::move(kept), context, completion);
    });
}

void VRLQuillonIDAuthenticationService::_attemptContinuationAuthWithContext(ContextPtr context,
                                                                             AuthenticationCompletion completion) {
    auto self = shared_from_this();
    const bool allowSuggestions =
        context->_capabilityForUIDisplay() == kestros::account::VRLQuillonIDAuthenticationUICapabilityFull;
    _accountForContinuationAuthWithContext(
        context, allowSuggestions, [self, context, completion = std::move(completion)](AccountPtr account) {
            self->_performContinuationAuthWithAccount(
                std::move(account), context, [self, context, completion](Results results, ErrorOpt error) {
                    const auto serviceIDs = context->serviceIdentifiers();
                    if (error && serviceIDs && !nonEmpty(context->_password())) {
                        VRL_SIGNIN_LOG(5, "_attemptContinuationAuthWithContext",
                                       "Will attempt silent auth since the context is asking for service tokens.");
                        self->_accountForSilentServiceTokenAuthWithContext(
                            context, [self, context, completion](AccountPtr silentAccount) {
                                self->_performSilentServiceTokenAuthWithContext(context, std::move(silentAccount),
                                                                                completion);
                            });
                        return;
                    }
                    if (error) results = Results();
                    completion(std::move(results), std::move(error));
                });
        });
}

void VRLQuillonIDAuthenticationService::_accountForContinuationAuthWithContext(ContextPtr context,
                                                                               bool allowSuggestions,
                                                                               AccountChoiceCompletion completion) {
    const auto& manager = _accountManager;
    const auto username = context->username();
    if (nonEmpty(username) && !context->isUsernameEditable()) {
        AccountPtr account = manager ? manager->veriloAccountWithQuillonID(*username) : nullptr;
        const auto altDSID = context->altDSID();
        if (!account && nonEmpty(altDSID)) {
            VRL_FLOW_LOG(5, "No Tessary account for %@. Trying lookup by altDSID %@.", *username, *altDSID);
            account = manager ? manager->veriloAccountWithAltDSID(*altDSID) : nullptr;
        }
        if (!account) {
            VRL_FLOW_LOG(5, "No existing Tessary account for %@", *username);
            completion(nullptr);
            return;
        }
        if (!nonEmpty(manager->continuationTokenForAccount(account))) {
            VRL_FLOW_LOG(5, "We don't have a CK for %@, so that's that.", *username);
            completion(nullptr);
            return;
        }
        VRL_FLOW_LOG(5, "Found an existing Tessary account %@", shown(account->username()));
        completion(std::move(account));
        return;
    }
    if (!allowSuggestions) {
        completion(nullptr);
        return;
    }
    VRL_FLOW_LOG(5, "Looking for Tessary accounts to suggest using...");
    AccountPtr account = manager ? manager->mostRecentlyUsedVeriloAccount() : nullptr;
    if (!account) {
        VRL_FLOW_LOG(5, "Nothing found.");
        completion(nullptr);
        return;
    }
    if (!nonEmpty(manager->continuationTokenForAccount(account))) {
        VRL_FLOW_LOG(5, "Most recently used Verilo account has no CK!");
        completion(nullptr);
        return;
    }
    const std::string quillonID = account->username().value_or("");
    VRL_FLOW_LOG(5, "Telling client to ask the user about using Quillon ID: %@", quillonID);
    auto liaison = _authUILiaison;
    auto client = _client;
    liaison->presentKeepUsingUIForContext(
        context, client, quillonID,
        [liaison, client, context, account, completion = std::move(completion)](bool keepUsing, ErrorOpt error) {
            VRL_SIGNIN_LOG(5, "_accountForContinuationAuthWithContext", "Client decision to keep using: %@. Error: %@",
                           keepUsing ? "YES" : "NO", shown(error));
            if (vrlIsSignInError(error, kestros::account::VRLErrorRedirectNotPermitted)) {
                completion(nullptr);
                return;
            }
            // A prompt that cannot be dismissed does not undo the answer given.
            liaison->dismissKeepUsingUIForContext(context, client, [keepUsing, account, completion](bool, ErrorOpt) {
                completion(keepUsing ? account : nullptr);
            });
        });
}

void VRLQuillonIDAuthenticationService::_performContinuationAuthWithAccount(AccountPtr account, ContextPtr context,
                                                                            AuthenticationCompletion completion) {
    if (!account) {
        VRL_FLOW_LOG(3, "No usable Tessary account for Quillon ID: %@", shown(context->username()));
        completion(Results(), vrlSignInError(kestros::account::VRLErrorNoUsableAccount));
        return;
    }
    if (context->shouldForceInteractiveAuth()) {
        VRL_FLOW_LOG(3, "Current context requires interactive auth for Quillon ID: %@", shown(context->username()));
        completion(Results(), vrlSignInError(kestros::account::VRLErrorInteractiveAuthRequired));
        return;
    }
    const std::string username = account->username().value_or("");
    VRL_FLOW_LOG(5, "Attempting CK-based auth with Tessary account %@...", username);
    context->setUsername(username);
    auto self = shared_from_this();
    _performSRPAuthenticationWithAccount(
        account, context,
        [self, account, username, context, completion = std::move(completion)](ServerResponsePtr response,
                                                                              ErrorOpt error) {
            if (error) {
                VRL_SIGNIN_LOG(3, "_performContinuationAuthWithAccount", "CK-based auth failed: %@", shown(error));
                completion(Results(), std::move(error));
                return;
            }
            self->_handleVerificationCompletionForAccount(account, username, std::nullopt, std::move(response), false,
                                                          std::nullopt, context, completion);
        });
}

void VRLQuillonIDAuthenticationService::_accountForSilentServiceTokenAuthWithContext(ContextPtr context,
                                                                                     AccountChoiceCompletion completion) {
    const auto username = context->username();
    const auto altDSID = context->altDSID();
    if ((!nonEmpty(username) && !nonEmpty(altDSID)) || context->isUsernameEditable()) {
        VRL_FLOW_LOG(5, "Cannot pull up Tessary account without immutable username or altDSID.");
        completion(nullptr);
        return;
    }
    const auto& manager = _accountManager;
    AccountPtr account = manager && nonEmpty(username) ? manager->veriloAccountWithQuillonID(*username) : nullptr;
    if (!account && nonEmpty(altDSID)) {
        VRL_FLOW_LOG(5, "No Tessary account for %@. Trying lookup by altDSID %@.", shown(username), *altDSID);
        account = manager ? manager->veriloAccountWithAltDSID(*altDSID) : nullptr;
    }
    if (!account) {
        VRL_FLOW_LOG(5, "No existing Tessary account for %@.", shown(username));
        completion(nullptr);
        return;
    }
    VRL_FLOW_LOG(5, "Found an existing Tessary account %@.", shown(account->username()));
    completion(std::move(account));
}

void VRLQuillonIDAuthenticationService::_performSilentServiceTokenAuthWithContext(ContextPtr context,
                                                                                  AccountPtr account,
                                                                                  AuthenticationCompletion completion) {
    if (!account) {
        VRL_FLOW_LOG(3, "No usable Tessary account for Quillon ID: %@", shown(context->username()));
        completion(Results(), vrlSignInError(kestros::account::VRLErrorNoUsableAccount));
        return;
    }
    if (context->shouldForceInteractiveAuth()) {
        VRL_FLOW_LOG(3, "Current context requires interactive auth for Quillon ID: %@", shown(context->username()));
        completion(Results(), vrlSignInError(kestros::account::VRLErrorInteractiveAuthRequired));
        return;
    }
    const std::string username = account->username().value_or("");
    VRL_FLOW_LOG(5, "Attempting silent service-token auth with Tessary account %@...", username);
    auto masterToken = _accountManager->masterTokenForAccount(account);
    if (!masterToken) {
        VRL_FLOW_LOG(3, "No master token available for silent auth on account %@.", username);
        completion(Results(), vrlSignInError(kestros::account::VRLErrorNoMasterToken));
        return;
    }
    const std::string altDSID = _accountManager->altDSIDForAccount(account).value_or("");
    const auto serviceIDs = context->serviceIdentifiers().value_or(std::vector<std::string>{});
    auto self = shared_from_this();
    _fetchTokensForServiceIDs(
        context->serviceIdentifiers(), username, altDSID, std::move(masterToken), context,
        [self, serviceIDs, altDSID, context, completion = std::move(completion)](std::optional<TokenDictionary> tokens,
                                                                                 ErrorOpt error) {
            const std::string ids = fmt::format("{}", fmt::join(serviceIDs, ", "));
            if (error) {
                VRL_SIGNIN_LOG(3, "_performSilentServiceTokenAuthWithContext",
                               "Fetching tokens for service IDs %@ failed! Error: %@", ids, shown(error));
                completion(Results(), std::move(error));
                return;
            }
            VRL_SIGNIN_LOG(5, "_performSilentServiceTokenAuthWithContext", "Fetching tokens for service IDs %@ succeeded.",
                           ids);
            self->_completeAuthenticationWithServiceTokens(std::move(tokens), std::nullopt, altDSID, Results(), context,
                                                           completion);
        });
}

void VRLQuillonIDAuthenticationService::_veriloAccountForContext(ContextPtr context, AccountCompletion completion) {
    const auto& manager = _accountManager;
    const auto altDSID = context->altDSID();
    if (nonEmpty(altDSID)) {
        AccountPtr account = manager ? manager->veriloAccountWithAltDSID(*altDSID) : nullptr;
        if (!account) {
            VRL_FLOW_LOG(3, "No Tessary account exists for altDSID %@.", *altDSID);
            completion(nullptr, vrlSignInError(kestros::account::VRLErrorNoAccountForAltDSID));
            return;
        }
        completion(std::move(account), std::nullopt);
        return;
    }
    const auto username = context->username();
    if (nonEmpty(username)) {
        AccountPtr account = manager ? manager->veriloAccountWithQuillonID(*username) : nullptr;
        if (!account) {
            VRL_FLOW_LOG(3, "No Tessary account exists for Quillon ID %@.", *username);
            completion(nullptr, vrlSignInError(kestros::account::VRLErrorNoUsableAccount));
            return;
        }
        completion(std::move(account), std::nullopt);
        return;
    }
    completion(nullptr, vrlSignInError(kestros::account::VRLErrorMissingAltDSID));
}

}  // namespace keyvard
