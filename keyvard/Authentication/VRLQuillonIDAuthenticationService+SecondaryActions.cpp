// What the identity server may ask for after the first sign-in step: the native second factor (a
// login code from another trusted device, validated in a loop with an alert after each rejection)
// or a page of its own shown by the client. Either way the secondary answer is merged into the
// first response, so that the verification handler sees one response with the final tokens.
#include <cstdint>
#include <utility>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Accounts/VRLAuthenticationServerResponse.h"
#include "keyvard/Accounts/VRLMasterToken.h"
#include "keyvard/Daemon/KeyvardLog.h"
#include "keyvard/Daemon/KeyvardURLBag.h"
#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"
#include "keyvard/UI/VRLAuthenticationUILiaison.h"
#include "kestros/account/VRLAuthenticationResults.h"
#include "kestros/account/VRLDevice.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLLocalizedStrings.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/account/VRLQuillonIDServerResourceLoadDelegate.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/account/VRLURLSession.h"

// Lines logged from completion blocks name the method the block belongs to.
#define VRL_LOG_AS(method, level, ...) ::keyvard::keyvardLog((level), (method), __LINE__, __VA_ARGS__)

namespace keyvard {

namespace {

Error vrlError(int64_t code) { return account::vrl_errorWithCode(code); }

}  // namespace

void VRLQuillonIDAuthenticationService::_performSecondaryActionWithServerResponse(ServerResponsePtr serverResponse,
                                                                                  ContextPtr context,
                                                                                  ServerResponseCompletion completion) {
    if (context->shouldPreventInteractiveAuth()) {
        VRL_LOG_AS("_performSecondaryActionWithServerResponse", kVRLLogError,
                   "Cannot perform secondary auth action for non-interactive context.");
        return completion(nullptr, vrlError(account::VRLErrorSecondaryActionWithoutUI));
    }
    context->_setMessage(serverResponse ? serverResponse->secondaryActionMessage() : std::nullopt);
    if (serverResponse && serverResponse->secondaryActionURLKey()) {
        return _beginServerDrivenSecondaryActionWithURLKey(
            *serverResponse->secondaryActionURLKey(), context, serverResponse,
            [completion](ServerResponsePtr response, ErrorOpt error) {
                // A skipped page is no failure: the sign-in goes on with what it has.
                if (error && account::vrl_isError(*error, account::VRLErrorServerUISkipped))
                    return completion(std::move(response), std::nullopt);
                completion(std::move(response), std::move(error));
            });
    }
    _beginNativeSecondaryActionWithContext(context, serverResponse, std::move(completion));
}

void VRLQuillonIDAuthenticationService::_beginNativeSecondaryActionWithContext(ContextPtr context,
                                                                               ServerResponsePtr initialAuthResponse,
                                                                               ServerResponseCompletion completion) {
    auto self = shared_from_this();
    auto dismiss = [self, context](std::function<void()> then) {
        self->_authUILiaison->dismissSecondFactorUIForContext(
            context, self->_client, [then = std::move(then)](bool ok, ErrorOpt error) {
                if (!ok || error)
                    VRL_LOG_AS("_beginNativeSecondaryActionWithContext", kVRLLogError,
                               "Unable to dismiss client-side second-factor UI. Error: %@", error);
                then();
            });
    };
    VRL_LOG_AS("_beginNativeSecondaryActionWithContext", kVRLLogNotice,
               "Asking client to show native second-factor UI...");
    _authUILiaison->presentSecondFactorUIForContext(
        context, _client,
        [self, context, initialAuthResponse, completion, dismiss](std::optional<int64_t> code, ErrorOpt error) {
            self->_handleSecondFactorUICompletionWithCode(
                code, std::move(error), initialAuthResponse, context,
                [self, context, initialAuthResponse, completion, dismiss](ServerResponsePtr response, ErrorOpt e) {
                    if (e && account::vrl_isError(*e, account::VRLErrorEscapeHatch)) {
                        VRL_LOG_AS("_beginNativeSecondaryActionWithContext", kVRLLogNotice,
                                   "Escape hatch requested! Dismissing second-factor UI...");
                        dismiss([self, context, initialAuthResponse, completion] {
                            VRL_LOG_AS("_beginNativeSecondaryActionWithContext", kVRLLogNotice,
                                       "Asking client to show escape-hatch server UI...");
                            self->_beginServerDrivenSecondaryActionWithURLKey(
                                account::VRLURLBag::keyForEscapeHatchURL(), context, initialAuthResponse,
                                [self, context, initialAuthResponse, completion](ServerResponsePtr r,
                                                                                 ErrorOpt hatchError) {
                                    // Skipping the escape-hatch page leads back to the code prompt.
                                    if (hatchError &&
                                        account::vrl_isError(*hatchError, account::VRLErrorServerUISkipped))
                                        return self->_beginNativeSecondaryActionWithContext(
                                            context, initialAuthResponse, completion);
                                    completion(std::move(r), std::move(hatchError));
                                });
                        });
                        return;
                    }
                    VRL_LOG_AS("_beginNativeSecondaryActionWithContext", kVRLLogNotice,
                               "Done handling second-factor login code. Asking client to dismiss that UI...");
                    dismiss(
                        [completion, response = std::move(response), e = std::move(e)] { completion(response, e); });
                });
        });
}

void VRLQuillonIDAuthenticationService::_handleSecondFactorUICompletionWithCode(std::optional<int64_t> code,
                                                                                ErrorOpt error,
                                                                                ServerResponsePtr initialAuthResponse,
                                                                                ContextPtr context,
                                                                                ServerResponseCompletion completion) {
    if (error) {
        VRL_LOG_AS("_handleSecondFactorUICompletionWithCode", kVRLLogError, "Failed to get second-factor. Error: %@",
                   *error);
        return completion(nullptr, std::move(error));
    }
    // The code is a secret of the moment: it is never written to the log.
    VRL_LOG_AS("_handleSecondFactorUICompletionWithCode", kVRLLogNotice,
               "Obtained second-factor login code. Validating...");
    auto self = shared_from_this();
    const std::string altDSID =
        initialAuthResponse && initialAuthResponse->altDSID() ? *initialAuthResponse->altDSID() : std::string();
    MasterTokenPtr masterToken = initialAuthResponse ? initialAuthResponse->masterToken() : nullptr;
    auto validated = [self, initialAuthResponse, context, completion](bool valid, HTTPResponsePtr response,
                                                                       ErrorOpt validationError) {
            if (validationError || !valid) {
                Error failure = validationError ? *validationError : vrlError(account::VRLErrorLoginCodeRejected);
                VRL_LOG_AS("_handleSecondFactorUICompletionWithCode", kVRLLogNotice,
                           "Asking client to show alert for error: %@", failure);
                self->_showAlertForLoginCodeValidationError(
                    failure, context,
                    [self, initialAuthResponse, context, completion](std::optional<int64_t> nextCode, ErrorOpt e) {
                        self->_handleSecondFactorUICompletionWithCode(nextCode, std::move(e), initialAuthResponse,
                                                                      context, completion);
                    });
                return;
            }
            VRL_LOG_AS("_handleSecondFactorUICompletionWithCode", kVRLLogNotice,
                       "Login code successfully validated! Updating auth tokens...");
            const bool merged = initialAuthResponse && response &&
                                initialAuthResponse->updateWithSecondaryAuthenticationResponse(*response);
            if (merged) return completion(initialAuthResponse, std::nullopt);
            completion(initialAuthResponse, vrlError(account::VRLErrorMergeFailed));
        };
    // Codes are 32-bit: a larger or negative entry is a wrong code, never cut down to another one.
    const int64_t entered = code.value_or(0);
    if (entered < 0 || entered > int64_t(UINT32_MAX)) return validated(false, nullptr, std::nullopt);
    _validateLoginCode(uint32_t(entered), altDSID, masterToken, context, std::move(validated));
}

void VRLQuillonIDAuthenticationService::_showAlertForLoginCodeValidationError(Error error, ContextPtr context,
                                                                              SecondFactorCompletion completion) {
    const std::string title = account::vrl_localizedString("CODE_INVALID_TITLE", "");
    const std::string message = account::vrl_isError(error, account::VRLErrorLoginCodeRejected)
                                    ? account::vrl_localizedString("CODE_INVALID_MESSAGE", "")
                                    : error.localizedDescription();
    _authUILiaison->presentSecondFactorAlertForContext(context, _client, error, title, message, std::move(completion));
}

void VRLQuillonIDAuthenticationService::_beginServerDrivenSecondaryActionWithURLKey(
    std::string urlKey, ContextPtr context, ServerResponsePtr initialAuthResponse,
    ServerResponseCompletion completion) {
    VRL_LOG_AS("_beginServerDrivenSecondaryActionWithURLKey", kVRLLogNotice, "Server says to show UI at URL key: %@",
               urlKey);
    std::optional<std::string> url = currentURLBag()._urlAtKey(urlKey);
    if (!url) {
        VRL_LOG_AS("_beginServerDrivenSecondaryActionWithURLKey", kVRLLogError,
                   "There was no URL in the bag for key: %@", urlKey);
        return completion(nullptr, vrlError(account::VRLErrorMissingURL));
    }
    if (account::VRLURLBag::looksLikeRecalloURLKey(urlKey)) url = _addAccountNameParameterToURL(*url, context);
    auto request = std::make_shared<account::VRLURLRequest>(*url);
    _showServerUIWithURLRequest(request, context, initialAuthResponse,
                                [completion](ServerResponsePtr response, Results, ErrorOpt error) {
                                    completion(std::move(response), std::move(error));
                                });
}

void VRLQuillonIDAuthenticationService::_showServerUIWithURLRequest(URLRequestPtr request, ContextPtr context,
                                                                    ServerResponsePtr initialAuthResponse,
                                                                    ServerUIOutcomeCompletion completion) {
    LoadDelegatePtr delegate;
    if (initialAuthResponse) {
        std::optional<std::string> identityToken;
        if (initialAuthResponse->masterToken()) identityToken = initialAuthResponse->masterToken()->stringValue();
        delegate = account::VRLQuillonIDServerResourceLoadDelegate::initWithAltDSID(initialAuthResponse->altDSID(),
                                                                                    identityToken);
    } else {
        delegate = account::VRLQuillonIDServerResourceLoadDelegate::create();
    }
    _showServerUIWithURLRequest(std::move(request), std::move(context), std::move(initialAuthResponse),
                                std::move(delegate), std::move(completion));
}

void VRLQuillonIDAuthenticationService::_showServerUIWithURLRequest(URLRequestPtr request, ContextPtr context,
                                                                    ServerResponsePtr initialAuthResponse,
                                                                    LoadDelegatePtr loadDelegate,
                                                                    ServerUIOutcomeCompletion completion) {
    if (!loadDelegate) loadDelegate = account::VRLQuillonIDServerResourceLoadDelegate::create();
    loadDelegate->setProxiedDevice(context->proxiedDevice());
    if (context->isEphemeral()) loadDelegate->setShouldSendEphemeralAuthHeader(true);
    if (account::VRLDevice::currentDevice()->isProtectedWithPasscode())
        loadDelegate->setShouldSendPRKRequestHeader(true);
    loadDelegate->setServiceType(context->serviceType());

    auto self = shared_from_this();
    auto present = [self, request, context, initialAuthResponse, loadDelegate, completion] {
        VRL_LOG_AS("_showServerUIWithURLRequest", kVRLLogNotice, "Asking client to show server UI with base URL %@...",
                   request->url());
        self->_authUILiaison->presentServerProvidedUIForContext(
            context, self->_client, request, loadDelegate,
            [self, context, initialAuthResponse, completion](HTTPResponsePtr finalResponse, Results results,
                                                             ErrorOpt error) {
                ServerResponsePtr kept = initialAuthResponse;
                ErrorOpt keptError;
                ErrorOpt updateError;
                if (error) {
                    if (account::vrl_isError(*error, account::VRLErrorServerUISkipped)) {
                        VRL_LOG_AS("_showServerUIWithURLRequest", kVRLLogNotice, "Server UI has been skipped.");
                    } else {
                        VRL_LOG_AS("_showServerUIWithURLRequest", kVRLLogError,
                                   "Server UI did not complete auth successfully! Error: %@", *error);
                    }
                    keptError = error;
                } else {
                    const int64_t signal =
                        finalResponse
                            ? account::VRLQuillonIDServerResourceLoadDelegate::signalFromServerResponse(*finalResponse)
                            : int64_t(account::VRLServerUISignalUnknown);
                    if (signal == account::VRLServerUISignalUnknown) {
                        VRL_LOG_AS("_showServerUIWithURLRequest", kVRLLogError,
                                   "Unknown action signal from server UI final response!");
                        keptError = vrlError(account::VRLErrorUnknownServerUISignal);
                    } else if (signal == account::VRLServerUISignalSkipped) {
                        VRL_LOG_AS("_showServerUIWithURLRequest", kVRLLogNotice, "Server UI has been skipped.");
                        keptError = vrlError(account::VRLErrorServerUISkipped);
                    } else if (signal == account::VRLServerUISignalCancelled) {
                        VRL_LOG_AS("_showServerUIWithURLRequest", kVRLLogNotice,
                                   "Server UI-based authentication has been canceled.");
                        keptError = vrlError(account::VRLErrorUserCancelled);
                    } else {
                        VRL_LOG_AS("_showServerUIWithURLRequest", kVRLLogNotice,
                                   "Looks like we're done with server UI!");
                        if (kept && kept->isUpdateable()) {
                            if (!kept->updateWithSecondaryAuthenticationResponse(*finalResponse))
                                updateError = vrlError(account::VRLErrorMergeFailed);
                        } else {
                            VRL_LOG_AS("_showServerUIWithURLRequest", kVRLLogNotice,
                                       "We do not have an initial auth response to update. Creating one now!");
                            std::optional<std::string> username =
                                results.isDictionary() ? results.getString(account::VRLAuthenticationUsernameKey)
                                                       : std::nullopt;
                            if (!username) username = context->username();
                            kept = VRLAuthenticationServerResponse::initWithServerResponse(*finalResponse, username);
                        }
                    }
                }
                VRL_LOG_AS("_showServerUIWithURLRequest", kVRLLogNotice,
                           "Asking client to dismiss any presented server UI...");
                self->_authUILiaison->dismissServerProvidedUIForContext(
                    context, self->_client, [completion, kept, results, keptError, updateError](bool, ErrorOpt) {
                        if (keptError && account::vrl_isError(*keptError, account::VRLErrorServerUISkipped))
                            return completion(kept, results, keptError);
                        if (keptError) return completion(nullptr, results, keptError);
                        if (updateError) return completion(nullptr, results, updateError);
                        VRL_LOG_AS("_showServerUIWithURLRequest", kVRLLogNotice,
                                   "Successfully handled server UI response!");
                        completion(kept, results, std::nullopt);
                    });
            });
    };

    if (!context->needsCredentialRecovery() && !context->needsPasswordChange()) return present();
    _veriloAccountForContext(context, [self, loadDelegate, present](AccountPtr account, ErrorOpt) {
        auto manager = self->_accountManager;
        if (account && manager) {
            loadDelegate->setContinuationToken(manager->continuationTokenForAccount(account));
            loadDelegate->setPasswordResetToken(manager->passwordResetTokenForAccount(account));
        } else {
            VRL_LOG_AS(
                "_showServerUIWithURLRequest", kVRLLogNotice,
                "Could not find an existing Verilo account, so we can't attach a CK or PRK to server UI requests.");
        }
        present();
    });
}

}  // namespace keyvard
