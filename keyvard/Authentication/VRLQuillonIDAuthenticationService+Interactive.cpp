// The interactive sign-in: the basic login prompt, an alert after each failure and another round,
// and the attempt limit on a fixed account after which the user is taken to credential recovery.
#include <utility>

#include "keyvard/Daemon/KeyvardLog.h"
#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"
#include "keyvard/UI/VRLAuthenticationUILiaison.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLLocalizedStrings.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"

// Lines logged from completion blocks name the method the block belongs to.
#define VRL_LOG_AS(method, level, ...) ::keyvard::keyvardLog((level), (method), __LINE__, __VA_ARGS__)

namespace keyvard {

namespace {

bool isEmpty(const std::optional<std::string>& s) { return !s || s->empty(); }

// The results of the sign-in with the prompt's additional entries laid over them.
Results mergedResults(const Results& results, const plist::Value& additionalData) {
    if (!additionalData.isDictionary()) return results;
    std::vector<std::pair<std::string, plist::Value>> entries;
    if (results.isDictionary()) {
        for (const auto& [key, value] : results.entries()) {
            if (!additionalData.get(key)) entries.emplace_back(key, value);
        }
    }
    for (const auto& [key, value] : additionalData.entries()) entries.emplace_back(key, value);
    return plist::Value::dictionary(std::move(entries));
}

}  // namespace

void VRLQuillonIDAuthenticationService::_performInteractiveAuthWithContext(ContextPtr context,
                                                                           ErrorOpt nonInteractiveAuthError,
                                                                           Results nonInteractiveAuthResults,
                                                                           AuthenticationCompletion completion) {
    auto self = shared_from_this();
    auto collect = [self, context, completion] {
        VRL_LOG_AS("_performInteractiveAuthWithContext", kVRLLogNotice, "Collecting user credentials...");
        self->_authUILiaison->presentBasicLoginUIForContext(
            context, self->_client,
            [self, context, completion](std::optional<std::string> username, std::optional<std::string> password,
                                        plist::Value additionalData, ErrorOpt collectionError) {
                self->_handleBasicLoginUICompletionWithUsername(std::move(username), std::move(password), context,
                                                                std::move(additionalData), std::move(collectionError),
                                                                0, completion);
            });
    };

    const std::optional<std::string> username = context->username();
    const std::optional<std::string> password = context->_password();
    if (!isEmpty(username) && !isEmpty(password)) {
        if (context->shouldForceInteractiveAuth()) {
            VRL_LOG_AS("_performInteractiveAuthWithContext", kVRLLogNotice,
                       "Username and password already provided by context, but asked to force interactive auth.");
            return collect();
        }
        VRL_LOG_AS("_performInteractiveAuthWithContext", kVRLLogNotice,
                   "Username and password already provided by context. One shot at non-interactive auth.");
        return _verifyUsername(*username, *password, context, std::move(completion));
    }
    if (context->shouldPreventInteractiveAuth()) {
        VRL_LOG_AS(
            "_performInteractiveAuthWithContext", kVRLLogNotice,
            "Context did not provide a username and/or password. Interactive auth not allowed. Stopping right now.");
        account::VRLErrorUserInfo info;
        if (nonInteractiveAuthError) info.underlyingError = account::vrl_secureCodingCopy(*nonInteractiveAuthError);
        return completion(std::move(nonInteractiveAuthResults),
                          account::vrl_errorWithCode(account::VRLErrorCredentialsNeededWithoutUI, info));
    }
    VRL_LOG_AS("_performInteractiveAuthWithContext", kVRLLogNotice,
               "Context did not provide a username and/or password.");
    collect();
}

void VRLQuillonIDAuthenticationService::_handleBasicLoginUICompletionWithUsername(
    std::optional<std::string> username, std::optional<std::string> password, ContextPtr context,
    plist::Value additionalData, ErrorOpt collectionError, AuthenticationCompletion completion) {
    _handleBasicLoginUICompletionWithUsername(std::move(username), std::move(password), std::move(context),
                                              std::move(additionalData), std::move(collectionError), 0,
                                              std::move(completion));
}

void VRLQuillonIDAuthenticationService::_handleBasicLoginUICompletionWithUsername(
    std::optional<std::string> username, std::optional<std::string> password, ContextPtr context,
    plist::Value additionalData, ErrorOpt collectionError, int64_t attemptIndex, AuthenticationCompletion completion) {
    auto self = shared_from_this();

    auto finishWithDismissal = [self, context, completion](Results results, ErrorOpt error) {
        self->_authUILiaison->dismissBasicLoginUIForContext(
            context, self->_client,
            [completion, results = std::move(results), error = std::move(error)](bool, ErrorOpt dismissError) {
                if (dismissError)
                    VRL_LOG_AS("_handleBasicLoginUICompletionWithUsername", kVRLLogError,
                               "Unable to dismiss UI on client side! Error: %@", *dismissError);
                completion(results, error);
            });
    };
    // Another round: the alert's answer is handled like the prompt's, with the given index.
    auto alertAndRetry = [self, context, completion](Error error, int64_t index) {
        self->_showAlertForLoginError(
            std::move(error), context,
            [self, context, completion, index](std::optional<std::string> u, std::optional<std::string> p,
                                               plist::Value data, ErrorOpt e) {
                VRL_LOG_AS("_handleBasicLoginUICompletionWithUsername", kVRLLogNotice,
                           "Another attempt at getting basic login info has completed!");
                self->_handleBasicLoginUICompletionWithUsername(std::move(u), std::move(p), context, std::move(data),
                                                                std::move(e), index, completion);
            });
    };

    if (collectionError) {
        const Error& error = *collectionError;
        if (account::vrl_isError(error, account::VRLErrorForgotCredentials)) {
            VRL_LOG_AS("_handleBasicLoginUICompletionWithUsername", kVRLLogNotice, "User forgot their credentials.");
            if (!isEmpty(username)) context->setUsername(username);
            return _recoverCredentialsAndAuthenticateWithContext(
                context, [finishWithDismissal, alertAndRetry, attemptIndex](Results results, ErrorOpt e) {
                    if (!e || account::vrl_isError(*e, account::VRLErrorUserCancelled))
                        return finishWithDismissal(std::move(results), std::move(e));
                    alertAndRetry(*e, attemptIndex);
                });
        }
        if (account::vrl_isError(error, account::VRLErrorNewAccountRequested)) {
            VRL_LOG_AS("_handleBasicLoginUICompletionWithUsername", kVRLLogNotice, "User requested a new Quillon ID.");
            return _createNewQuillonIDAndAuthenticateWithContext(
                context, [finishWithDismissal, alertAndRetry, attemptIndex](Results results, ErrorOpt e) {
                    if (!e || account::vrl_isError(*e, account::VRLErrorUserCancelled) ||
                        account::vrl_isError(*e, account::VRLErrorAccountCreationSkipped))
                        return finishWithDismissal(std::move(results), std::move(e));
                    alertAndRetry(*e, attemptIndex);
                });
        }
        if (account::vrl_isError(error, account::VRLErrorUserCancelled)) {
            VRL_LOG_AS("_handleBasicLoginUICompletionWithUsername", kVRLLogNotice, "User canceled. Aborting auth.");
            return finishWithDismissal(Results(), collectionError);
        }
        if (account::vrl_isError(error, account::VRLErrorAlternateActionChosen)) {
            VRL_LOG_AS("_handleBasicLoginUICompletionWithUsername", kVRLLogNotice,
                       "User request client alternate action. Aborting auth.");
            return finishWithDismissal(Results(), collectionError);
        }
        VRL_LOG_AS("_handleBasicLoginUICompletionWithUsername", kVRLLogError, "Something bad happened! %@", error);
        return completion(Results(), collectionError);
    }

    if (isEmpty(username) || isEmpty(password)) {
        VRL_LOG_AS("_handleBasicLoginUICompletionWithUsername", kVRLLogNotice,
                   isEmpty(username) ? "Username was not entered." : "Password was not entered.");
        return alertAndRetry(account::vrl_errorWithCode(account::VRLErrorMissingCredentials), attemptIndex);
    }

    VRL_LOG_AS("_handleBasicLoginUICompletionWithUsername", kVRLLogNotice,
               "Successfully obtained password. Time for SRP auth.");
    _verifyUsername(
        *username, *password, context,
        [self, context, completion, additionalData, attemptIndex, alertAndRetry](Results results, ErrorOpt error) {
            if (!error || account::vrl_isError(*error, account::VRLErrorContinuedDespiteFailure) ||
                account::vrl_isError(*error, account::VRLErrorUserCancelled)) {
                VRL_LOG_AS("_handleBasicLoginUICompletionWithUsername", kVRLLogNotice,
                           "Asking client to dismiss basic login UI.");
                Results finalResults = mergedResults(results, additionalData);
                self->_authUILiaison->dismissBasicLoginUIForContext(
                    context, self->_client, [completion, finalResults, error](bool, ErrorOpt dismissError) {
                        if (dismissError)
                            VRL_LOG_AS("_handleBasicLoginUICompletionWithUsername", kVRLLogError,
                                       "Unable to dismiss UI on client side even though auth is complete! "
                                       "Error: %@",
                                       *dismissError);
                        completion(finalResults, error);
                    });
                return;
            }
            const bool fixedAccount = !isEmpty(context->username()) && !context->isUsernameEditable();
            if (account::vrl_isError(*error, account::VRLErrorWrongPassword) && fixedAccount) {
                VRL_LOG_AS("_handleBasicLoginUICompletionWithUsername", kVRLLogNotice,
                           "Auth attempt %@ has failed. Incrementing counter...", attemptIndex);
                const int64_t next = attemptIndex + 1;
                if (next < int64_t(context->maximumLoginAttempts())) return alertAndRetry(*error, next);
                VRL_LOG_AS("_handleBasicLoginUICompletionWithUsername", kVRLLogNotice,
                           "Maximum password auth attempts have been reached.");
                Error limit = account::vrl_errorWithCode(account::VRLErrorMaximumLoginAttempts);
                if (context->_capabilityForUIDisplay() != account::VRLQuillonIDAuthenticationUICapabilityFull) {
                    self->_authUILiaison->dismissBasicLoginUIForContext(
                        context, self->_client, [self, context, completion](bool, ErrorOpt dismissError) {
                            if (dismissError)
                                VRL_LOG_AS("_handleBasicLoginUICompletionWithUsername", kVRLLogError,
                                           "Unable to dismiss UI on client side! Error: %@", *dismissError);
                            self->_recoverCredentialsAndAuthenticateWithContext(context, completion);
                        });
                    return;
                }
                return alertAndRetry(std::move(limit), next);
            }
            alertAndRetry(*error, attemptIndex);
        });
}

void VRLQuillonIDAuthenticationService::_showAlertForLoginError(Error error, ContextPtr context,
                                                                LoginPromptCompletion completion) {
    auto text = [](const char* key) { return account::vrl_localizedString(key, ""); };
    std::string title, message;
    if (account::vrl_isError(error, account::VRLErrorWrongPassword)) {
        title = text("WRONG_PASSWORD_ALERT_TITLE");
        message = text("WRONG_PASSWORD_ALERT_MESSAGE");
    } else if (account::vrl_isError(error, account::VRLErrorMissingCredentials)) {
        title = text("MISSING_INPUT_ALERT_TITLE");
        message = text("MISSING_INPUT_ALERT_MESSAGE");
    } else if (account::vrl_isError(error, account::VRLErrorMissingURL) || account::vrl_isURLLoadingError(error)) {
        title = text("BAD_NETWORK_ALERT_TITLE");
        message = text("BAD_NETWORK_ALERT_MESSAGE");
    } else if (error.domain() == account::VRLQuillonIDAuthenticationErrorDomain &&
               account::vrl_hasLocalizedDescription(error)) {
        title = text("SRP_VERIFICATION_ERROR_TITLE");
        message = error.localizedDescription();
    } else {
        title = text("UNKNOWN_ERROR_ALERT_TITLE");
        message = text("UNKNOWN_ERROR_ALERT_MESSAGE");
    }
    _authUILiaison->presentLoginAlertForContext(context, _client, error, title, message, std::move(completion));
}

}  // namespace keyvard
