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
