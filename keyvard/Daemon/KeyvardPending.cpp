// Operations of the service whose areas are still being written: each completes with the
// request-failed error (or answers nothing) so that the daemon links and a client always hears
// back. An area deletes its entries here when it defines them.

#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"

namespace keyvard {

namespace {
Error pendingError() { return Error("VRLQuillonIDAuthenticationErrorDomain", -7029, "not available"); }
}  // namespace

// --- marks, check-in, sign-out ---
void VRLQuillonIDAuthenticationService::setQuillonIDWithAltDSID(std::string, bool, int32_t, account::VRLBoolCompletion c) {
    c(false, pendingError());
}
void VRLQuillonIDAuthenticationService::setQuillonIDWithDSID(int64_t, bool, int32_t, account::VRLBoolCompletion c) {
    c(false, pendingError());
}
void VRLQuillonIDAuthenticationService::checkInWithAuthenticationServerForQuillonID(std::string,
                                                                                    account::VRLBoolCompletion c) {
    c(false, pendingError());
}
void VRLQuillonIDAuthenticationService::reportSignOutForQuillonID(std::string, int32_t, account::VRLBoolCompletion c) {
    c(false, pendingError());
}
void VRLQuillonIDAuthenticationService::reportSignOutForAllQuillonIDsWithCompletion(account::VRLBoolCompletion c) {
    c(false, pendingError());
}
void VRLQuillonIDAuthenticationService::_setVeriloAccount(AccountPtr, bool, int32_t, BoolCompletion c) {
    c(false, pendingError());
}

// --- sign-in flow ---
void VRLQuillonIDAuthenticationService::_authenticateWithContext(ContextPtr, AuthenticationCompletion c) {
    c(plist::Value(), pendingError());
}
bool VRLQuillonIDAuthenticationService::_isInteractiveAuthRequiredForContext(const ContextPtr&) { return false; }
void VRLQuillonIDAuthenticationService::_attemptNonInteractiveOptionsForAuthWithContext(ContextPtr,
                                                                                        AuthenticationCompletion c) {
    c(plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_attemptShortLivedTokenUpgradeWithContext(ContextPtr, AuthenticationCompletion c) {
    c(plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_performShortLivedTokenUpgradeWithContext(ContextPtr,
                                                                                  ShortLivedTokenRequestCompletion c) {
    c(false, nullptr, pendingError());
}
void VRLQuillonIDAuthenticationService::_attemptContinuationAuthWithContext(ContextPtr, AuthenticationCompletion c) {
    c(plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_accountForContinuationAuthWithContext(ContextPtr, bool,
                                                                               AccountChoiceCompletion c) {
    c(nullptr);
}
void VRLQuillonIDAuthenticationService::_performContinuationAuthWithAccount(AccountPtr, ContextPtr,
                                                                            AuthenticationCompletion c) {
    c(plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_accountForSilentServiceTokenAuthWithContext(ContextPtr,
                                                                                     AccountChoiceCompletion c) {
    c(nullptr);
}
void VRLQuillonIDAuthenticationService::_performSilentServiceTokenAuthWithContext(ContextPtr, AccountPtr,
                                                                                  AuthenticationCompletion c) {
    c(plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_veriloAccountForContext(ContextPtr, AccountCompletion c) {
    c(nullptr, pendingError());
}
void VRLQuillonIDAuthenticationService::_performSRPAuthenticationWithUsername(
    std::string, std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
    std::optional<std::string>, ContextPtr, ServerResponseCompletion c) {
    c(nullptr, pendingError());
}
void VRLQuillonIDAuthenticationService::_performSRPAuthenticationWithAccount(AccountPtr, ContextPtr,
                                                                             ServerResponseCompletion c) {
    c(nullptr, pendingError());
}
void VRLQuillonIDAuthenticationService::_verifyUsername(std::string, std::string, ContextPtr, AuthenticationCompletion c) {
    c(plist::Value(), pendingError());
}
plist::Value VRLQuillonIDAuthenticationService::_authenticationParametersForUsername(
    const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
    const std::optional<std::string>&, const std::optional<std::string>&, const ContextPtr&) {
    return plist::Value();
}
plist::Value VRLQuillonIDAuthenticationService::_authenticationParametersForUsername(const std::string&,
                                                                                     const std::optional<std::string>&,
                                                                                     const ContextPtr&) {
    return plist::Value();
}
std::optional<std::string> VRLQuillonIDAuthenticationService::_quillonIDClientIdentifier() { return std::nullopt; }
void VRLQuillonIDAuthenticationService::_handleVerificationCompletionForAccount(AccountPtr, std::string,
                                                                                std::optional<std::string>,
                                                                                ServerResponsePtr, bool, ErrorOpt,
                                                                                ContextPtr, AuthenticationCompletion c) {
    c(plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_handleSuccessfulVerificationForAccount(AccountPtr, Results, ServerResponsePtr,
                                                                                ContextPtr, AuthenticationCompletion c) {
    c(plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_updateVeriloAccount(AccountPtr, ServerResponsePtr, ContextPtr,
                                                             AccountCompletion c) {
    c(nullptr, pendingError());
}
bool VRLQuillonIDAuthenticationService::_shouldSkipAccountUpdatesForAuthWithContext(const ContextPtr&) { return true; }
void VRLQuillonIDAuthenticationService::_provideServiceTokensIfRequiredForContext(ContextPtr, Results,
                                                                                  ServerResponsePtr,
                                                                                  AuthenticationCompletion c) {
    c(plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_fetchTokensForServiceIDs(std::vector<std::string>, std::string, std::string,
                                                                  MasterTokenPtr, ContextPtr, TokensCompletion c) {
    c(std::nullopt, pendingError());
}
void VRLQuillonIDAuthenticationService::_completeAuthenticationWithServiceTokens(std::optional<TokenDictionary>,
                                                                                 ErrorOpt, std::string, Results,
                                                                                 ContextPtr, AuthenticationCompletion c) {
    c(plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_persistBrambloServiceTokens(TokenDictionary, std::string, std::string,
                                                                     AccountCompletion c) {
    c(nullptr, pendingError());
}
void VRLQuillonIDAuthenticationService::_updateCredentialForSavedOrviaAccount(AccountPtr, const TokenDictionary&) {}
bool VRLQuillonIDAuthenticationService::_isDermikRequiredForBrambloServiceTokenWithID(const std::string&) {
    return false;
}

// --- interactive sign-in, secondary actions, recovery ---
void VRLQuillonIDAuthenticationService::_performInteractiveAuthWithContext(ContextPtr, ErrorOpt, Results,
                                                                           AuthenticationCompletion c) {
    c(plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_handleBasicLoginUICompletionWithUsername(
    std::optional<std::string>, std::optional<std::string>, ContextPtr, plist::Value, ErrorOpt,
    AuthenticationCompletion c) {
    c(plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_handleBasicLoginUICompletionWithUsername(
    std::optional<std::string>, std::optional<std::string>, ContextPtr, plist::Value, ErrorOpt, int64_t,
    AuthenticationCompletion c) {
    c(plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_showAlertForLoginError(Error, ContextPtr, LoginPromptCompletion c) {
    c(std::nullopt, std::nullopt, plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_performSecondaryActionWithServerResponse(ServerResponsePtr, ContextPtr,
                                                                                  ServerResponseCompletion c) {
    c(nullptr, pendingError());
}
void VRLQuillonIDAuthenticationService::_beginNativeSecondaryActionWithContext(ContextPtr, ServerResponsePtr,
                                                                               ServerResponseCompletion c) {
    c(nullptr, pendingError());
}
void VRLQuillonIDAuthenticationService::_handleSecondFactorUICompletionWithCode(std::optional<int64_t>, ErrorOpt,
                                                                                ServerResponsePtr, ContextPtr,
                                                                                ServerResponseCompletion c) {
    c(nullptr, pendingError());
}
void VRLQuillonIDAuthenticationService::_showAlertForLoginCodeValidationError(Error, ContextPtr,
                                                                              SecondFactorCompletion c) {
    c(std::nullopt, pendingError());
}
void VRLQuillonIDAuthenticationService::_beginServerDrivenSecondaryActionWithURLKey(std::string, ContextPtr,
                                                                                    ServerResponsePtr,
                                                                                    ServerResponseCompletion c) {
    c(nullptr, pendingError());
}
void VRLQuillonIDAuthenticationService::_showServerUIWithURLRequest(URLRequestPtr, ContextPtr, ServerResponsePtr,
                                                                    PageOutcomeCompletion c) {
    c(nullptr, plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_showServerUIWithURLRequest(URLRequestPtr, ContextPtr, ServerResponsePtr,
                                                                    LoadDelegatePtr, PageOutcomeCompletion c) {
    c(nullptr, plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_recoverCredentialsAndAuthenticateWithContext(ContextPtr,
                                                                                      AuthenticationCompletion c) {
    c(plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_beginRecalloFlowWithContext(ContextPtr, PageOutcomeCompletion c) {
    c(nullptr, plist::Value(), pendingError());
}
std::string VRLQuillonIDAuthenticationService::_addAccountNameParameterToURL(const std::string& url, const ContextPtr&) {
    return url;
}
void VRLQuillonIDAuthenticationService::_createNewQuillonIDAndAuthenticateWithContext(ContextPtr,
                                                                                      AuthenticationCompletion c) {
    c(plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_beginQuillonIDCreationFlowWithContext(ContextPtr, PageOutcomeCompletion c) {
    c(nullptr, plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_changePasswordAndAuthenticateWithContext(ContextPtr,
                                                                                  AuthenticationCompletion c) {
    c(plist::Value(), pendingError());
}
void VRLQuillonIDAuthenticationService::_beginChangePasswordFlowWithAccount(AccountPtr, ContextPtr,
                                                                            PageOutcomeCompletion c) {
    c(nullptr, plist::Value(), pendingError());
}

}  // namespace keyvard
