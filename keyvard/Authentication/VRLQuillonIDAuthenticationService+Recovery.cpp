// The three sign-ins that run a page of the identity service first: credential recovery, creation
// of a new account and password change. Each ends like every other sign-in, in the verification
// handler, or, when the page gave credentials but no server response, in the password check.
#include <utility>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Accounts/VRLAuthenticationServerResponse.h"
#include "keyvard/Accounts/VRLMasterToken.h"
#include "keyvard/Authentication/VRLServerPageResults.h"
#include "keyvard/Daemon/KeyvardLog.h"
#include "keyvard/Daemon/KeyvardURLBag.h"
#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/account/VRLQuillonIDServerResourceLoadDelegate.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/account/VRLURLSession.h"

namespace keyvard {

namespace {

Error vrlError(int64_t code) { return account::vrl_errorWithCode(code); }

bool isSkipped(const ErrorOpt& error) {
    return error && account::vrl_isError(*error, account::VRLErrorServerUISkipped);
}

}  // namespace

// ---- credential recovery -----------------------------------------------------------------------------

void VRLQuillonIDAuthenticationService::_beginRecalloFlowWithContext(ContextPtr context,
                                                                     ServerUIOutcomeCompletion completion) {
    VRL_LOG_AS("_beginRecalloFlowWithContext", kVRLLogNotice, "Starting Recallo flow...");
    auto& bag = currentURLBag();
    std::optional<std::string> url;
    if (context->isTriggeredByNotification()) {
        VRL_LOG_AS("_beginRecalloFlowWithContext", kVRLLogNotice,
                   "Recallo flow was triggered by push notification. Will try to use dedicated URL.");
        url = bag._urlAtKey(account::VRLURLBagKeyRecalloContinuationURL);
    }
    if (!url) url = bag._urlAtKey(account::VRLURLBagKeyRecalloURL);
    if (!url) {
        VRL_LOG_AS("_beginRecalloFlowWithContext", kVRLLogError, "There was no Recallo URL in the bag!");
        return completion(nullptr, Results(), vrlError(account::VRLErrorForgotCredentials));
    }
    auto request = std::make_shared<account::VRLURLRequest>(_addAccountNameParameterToURL(*url, context));
    context->setNeedsCredentialRecovery(true);
    _showServerUIWithURLRequest(request, context, nullptr,
                                [completion](ServerResponsePtr response, Results results, ErrorOpt error) {
                                    if (isSkipped(error))
                                        return completion(std::move(response), std::move(results), std::nullopt);
                                    completion(std::move(response), std::move(results), std::move(error));
                                });
}

std::string VRLQuillonIDAuthenticationService::_addAccountNameParameterToURL(const std::string& url,
                                                                             const ContextPtr& context) {
    const std::optional<std::string> username = context ? context->username() : std::nullopt;
    if (!username || username->empty()) return url;
    return vrl_urlByAddingAccountName(url, *username);
}

void VRLQuillonIDAuthenticationService::_recoverCredentialsAndAuthenticateWithContext(
    ContextPtr context, AuthenticationCompletion completion) {
    VRL_LOG_AS("_recoverCredentialsAndAuthenticateWithContext", kVRLLogNotice,
               "User does not have all their credentials, so we're going to Recallo...");
    auto self = shared_from_this();
    _beginRecalloFlowWithContext(
        context, [self, context, completion](ServerResponsePtr response, Results results, ErrorOpt error) {
            if (error) {
                VRL_LOG_AS("_recoverCredentialsAndAuthenticateWithContext", kVRLLogError,
                           "Recallo flow failed! Error: %@", *error);
                return completion(Results(), std::move(error));
            }
            VRLServerPageResults page = VRLServerPageResults::from(results);
            std::optional<std::string> username = page.username;
            if (!username) {
                username = context->username();
                if (username && username->empty()) username.reset();
            }
            if (!username) {
                VRL_LOG_AS("_recoverCredentialsAndAuthenticateWithContext", kVRLLogError,
                           "Recallo reported success, but no username came back to keyvard.");
                return completion(Results(), vrlError(account::VRLErrorMissingQuillonID));
            }
            if (!page.password) {
                VRL_LOG_AS("_recoverCredentialsAndAuthenticateWithContext", kVRLLogError,
                           "Recallo reported success, but no password came back to keyvard.");
                return completion(Results(), vrlError(account::VRLErrorMissingCredentials));
            }
            if (!response) {
                VRL_LOG_AS("_recoverCredentialsAndAuthenticateWithContext", kVRLLogNotice,
                           "Recallo succeeded, but we do not have a new auth server response. Doing SRP auth...");
                return self->_verifyUsername(*username, *page.password, context, completion);
            }
            VRL_LOG_AS("_recoverCredentialsAndAuthenticateWithContext", kVRLLogNotice,
                       "Recallo succeeded, and we have a new auth server response!");
            // The account of that name is updated when it is stored already; a second account of the
            // same name would leave lookups to pick either one.
            AccountPtr account = self->_storedOrNewVeriloAccountWithUsername(*username);
            self->_handleVerificationCompletionForAccount(account, *username, page.password, response, true,
                                                          std::nullopt, context, completion);
        });
}

AccountPtr VRLQuillonIDAuthenticationService::_storedOrNewVeriloAccountWithUsername(const std::string& username,
                                                                                    bool lookUpFirst) {
    auto manager = _accountManager;
    if (!manager || !VRLAccountManager::isAccountsFrameworkAvailable()) return nullptr;
    if (lookUpFirst) {
        if (AccountPtr stored = manager->veriloAccountWithQuillonID(username)) return stored;
    }
    auto type = manager->veriloAccountType();
    if (!type) return nullptr;
    AccountPtr account = account::VRLAccount::create(type);
    account->setUsername(username);
    return account;
}

// ---- account creation ------------------------------------------------------------------------------

void VRLQuillonIDAuthenticationService::_beginQuillonIDCreationFlowWithContext(ContextPtr context,
                                                                               ServerUIOutcomeCompletion completion) {
    VRL_LOG_AS("_beginQuillonIDCreationFlowWithContext", kVRLLogNotice, "Starting Quillon ID creation flow...");
    std::optional<std::string> url = currentURLBag()._urlAtKey(account::VRLURLBagKeyCreateQuillonIDURL);
    if (!url) {
        VRL_LOG_AS("_beginQuillonIDCreationFlowWithContext", kVRLLogError,
                   "There was no createQuillonID URL in the bag!");
        return completion(nullptr, Results(), vrlError(account::VRLErrorNewAccountRequested));
    }
    auto request = std::make_shared<account::VRLURLRequest>(*url);
    context->setNeedsNewQuillonID(true);
    _showServerUIWithURLRequest(request, context, nullptr, std::move(completion));
}

void VRLQuillonIDAuthenticationService::_createNewQuillonIDAndAuthenticateWithContext(
    ContextPtr context, AuthenticationCompletion completion) {
    VRL_LOG_AS("_createNewQuillonIDAndAuthenticateWithContext", kVRLLogNotice,
               "User wants a new Quillon ID to auth with...");
    auto self = shared_from_this();
    _beginQuillonIDCreationFlowWithContext(
        context, [self, context, completion](ServerResponsePtr response, Results results, ErrorOpt error) {
            if (isSkipped(error))
                return completion(std::move(results), vrlError(account::VRLErrorAccountCreationSkipped));
            if (error) {
                VRL_LOG_AS("_createNewQuillonIDAndAuthenticateWithContext", kVRLLogError,
                           "New Quillon ID flow failed! Error: %@", *error);
                return completion(Results(), std::move(error));
            }
            VRLServerPageResults page = VRLServerPageResults::from(results);
            if (!page.username) {
                VRL_LOG_AS("_createNewQuillonIDAndAuthenticateWithContext", kVRLLogError,
                           "New Quillon ID flow reported success, but no username came back to keyvard.");
                return completion(Results(), vrlError(account::VRLErrorMissingQuillonID));
            }
            if (!page.password) {
                VRL_LOG_AS("_createNewQuillonIDAndAuthenticateWithContext", kVRLLogError,
                           "New Quillon ID flow reported success, but no password came back to keyvard.");
                return completion(Results(), vrlError(account::VRLErrorMissingCredentials));
            }
            if (!response) {
                VRL_LOG_AS("_createNewQuillonIDAndAuthenticateWithContext", kVRLLogError,
                           "New Quillon ID flow reported success, but no auth response came back to keyvard.");
                return completion(Results(), vrlError(account::VRLErrorInvalidServerResponse));
            }
            VRL_LOG_AS("_createNewQuillonIDAndAuthenticateWithContext", kVRLLogNotice,
                       "New Quillon ID creation succeeded, and we have a new auth server response!");
            AccountPtr account = self->_storedOrNewVeriloAccountWithUsername(*page.username, false);
            context->setUsername(page.username);
            self->_handleVerificationCompletionForAccount(account, *page.username, page.password, response, true,
                                                          std::nullopt, context, completion);
        });
}

// ---- password change -------------------------------------------------------------------------------

void VRLQuillonIDAuthenticationService::_beginChangePasswordFlowWithAccount(AccountPtr account, ContextPtr context,
                                                                            ServerUIOutcomeCompletion completion) {
    VRL_LOG_AS("_beginChangePasswordFlowWithAccount", kVRLLogNotice, "Starting password change flow...");
    std::optional<std::string> url = currentURLBag()._urlAtKey(account::VRLURLBagKeyChangePasswordURL);
    if (!url) {
        VRL_LOG_AS("_beginChangePasswordFlowWithAccount", kVRLLogError, "Could not find URL for changePassword!");
        return completion(nullptr, Results(), vrlError(account::VRLErrorMissingURL));
    }
    auto self = shared_from_this();
    // A fresh sign-in with the stored token first, so that the page gets a current master token.
    _performContinuationAuthWithAccount(
        account, context, [self, account, context, url = *url, completion](Results, ErrorOpt error) {
            if (error)
                VRL_LOG_AS("_beginChangePasswordFlowWithAccount", kVRLLogError,
                           "Password change flow authentication failed with error, but we'll try anyways: %@", *error);
            auto request = std::make_shared<account::VRLURLRequest>(url);
            auto manager = self->_accountManager;
            MasterTokenPtr masterToken = manager ? manager->masterTokenForAccount(account) : nullptr;
            std::optional<std::string> altDSID = manager ? manager->altDSIDForAccount(account) : std::nullopt;
            auto delegate = account::VRLQuillonIDServerResourceLoadDelegate::initWithAltDSID(
                altDSID, masterToken ? masterToken->stringValue() : std::nullopt);
            context->setNeedsPasswordChange(true);
            self->_showServerUIWithURLRequest(
                request, context, nullptr, delegate,
                [completion](ServerResponsePtr response, Results results, ErrorOpt pageError) {
                    if (isSkipped(pageError)) return completion(std::move(response), std::move(results), std::nullopt);
                    completion(std::move(response), std::move(results), std::move(pageError));
                });
        });
}

void VRLQuillonIDAuthenticationService::_changePasswordAndAuthenticateWithContext(ContextPtr context,
                                                                                  AuthenticationCompletion completion) {
    auto self = shared_from_this();
    _veriloAccountForContext(context, [self, context, completion](AccountPtr account, ErrorOpt error) {
        if (!error && !account) error = vrlError(account::VRLErrorNoUsableAccount);
        if (error) {
            VRL_LOG_AS("_changePasswordAndAuthenticateWithContext", kVRLLogError,
                       "Failed to find matching account for context! Error: %@", *error);
            return completion(Results(), std::move(error));
        }
        self->_beginChangePasswordFlowWithAccount(
            account, context,
            [self, account, context, completion](ServerResponsePtr response, Results results, ErrorOpt pageError) {
                if (pageError) {
                    VRL_LOG_AS("_changePasswordAndAuthenticateWithContext", kVRLLogError,
                               "Change password flow failed! Error: %@", *pageError);
                    return completion(Results(), std::move(pageError));
                }
                VRLServerPageResults page = VRLServerPageResults::from(results);
                if (!page.username) {
                    VRL_LOG_AS("_changePasswordAndAuthenticateWithContext", kVRLLogError,
                               "Change password flow reported success, but no username came back to keyvard.");
                    return completion(Results(), vrlError(account::VRLErrorMissingQuillonID));
                }
                if (!page.password) {
                    VRL_LOG_AS("_changePasswordAndAuthenticateWithContext", kVRLLogError,
                               "Change password flow reported success, but no password came back to keyvard.");
                    return completion(Results(), vrlError(account::VRLErrorMissingCredentials));
                }
                if (response) {
                    VRL_LOG_AS("_changePasswordAndAuthenticateWithContext", kVRLLogNotice,
                               "Change password flow succeeded, and we have a new auth server response!");
                    return self->_handleVerificationCompletionForAccount(
                        account, *page.username, page.password, response, true, std::nullopt, context, completion);
                }
                VRL_LOG_AS("_changePasswordAndAuthenticateWithContext", kVRLLogNotice,
                           "Change password flow succeeded, but we do not have a new auth server response. Doing SRP "
                           "auth...");
                self->_verifyUsername(*page.username, *page.password, context, completion);
            });
    });
}

}  // namespace keyvard
