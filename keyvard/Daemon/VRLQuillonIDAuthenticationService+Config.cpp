// The service's operations that talk to the identity server for a stored account outside a
// sign-in: configuration info, the material for server-provided pages, responses a client got
// itself, login codes and the security-upgrade eligibility check.
#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Accounts/VRLAuthenticationServerResponse.h"
#include "keyvard/Accounts/VRLMasterToken.h"
#include "keyvard/Accounts/VRLQuillonIDCodeGenerator.h"
#include "keyvard/Daemon/KeyvardLog.h"
#include "keyvard/Daemon/KeyvardURLBag.h"
#include "keyvard/Daemon/VRLClient.h"
#include "keyvard/Daemon/VRLLoginCodeBackoff.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLDevice.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/account/VRLQuillonIDServerResourceLoadDelegate.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/base/Strings.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Serialization.h"
#include "kestros/security/Encoding.h"

// Lines logged from completions and helpers carry the operation's name, not the block's.
#define VRL_LOG_IN(method, level, ...) ::keyvard::keyvardLog((level), (method), __LINE__, __VA_ARGS__)

namespace keyvard {

namespace {

using account::vrl_errorWithCode;
using account::VRLErrorUserInfo;

// A number, or text that is a whole number and nothing else.
std::optional<int64_t> wholeNumber(const plist::Value* v) {
    if (!v) return std::nullopt;
    if (v->isNumber()) return v->asInt64();
    if (!v->isString()) return std::nullopt;
    std::string text(kestros::strings::trim(v->stringValue()));
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long whole = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0') return std::nullopt;
    return int64_t(whole);
}

Error withUnderlying(int64_t code, const Error& underlying) {
    VRLErrorUserInfo info;
    info.underlyingError = underlying;
    return vrl_errorWithCode(code, info);
}

// The stored master token of an account, read from its credential in the store.
kestros::Result<MasterTokenPtr> storedMasterToken(const char* method, const std::shared_ptr<VRLAccountManager>& manager,
                                          const AccountPtr& account) {
    std::optional<Error> storeError;
    MasterTokenPtr token;
    if (manager && account) {
        try {
            auto credential = manager->store()->credentialForAccount(account, &storeError);
            if (credential) token = VRLMasterToken::tokenWithExternalizedVersionString(credential->token());
        } catch (const account::VRLAccountStoreException& e) {
            VRL_LOG_IN(method, 3, "Exception caught: %@", e.error());
        }
    }
    if (!token) {
        VRL_LOG_IN(method, 3, "Verilo master token is missing! Error: %@", storeError);
        return vrl_errorWithCode(account::VRLErrorNoMasterToken);
    }
    return token;
}

std::optional<std::string> nonEmpty(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// Stores an external response in the account, then its service tokens.
void storeExternalResponse(const std::shared_ptr<VRLQuillonIDAuthenticationService>& self,
                           const AccountPtr& veriloAccount, const HTTPResponsePtr& response,
                           const std::string& quillonID, const account::VRLBoolCompletion& completion) {
    auto serverResponse = VRLAuthenticationServerResponse::initWithServerResponse(*response, quillonID);
    VRL_LOG_IN("updateStateWithExternalAuthenticationResponse", 5, "Updating Tessary account %@ with external server auth response...", veriloAccount);
    // "No context" is an empty one: the account update reads the context's service type, and an
    // empty context marks no service, as none would.
    self->_updateVeriloAccount(
        veriloAccount, serverResponse, account::VRLQuillonIDAuthenticationContext::create(),
        [self, veriloAccount, serverResponse, quillonID, completion](AccountPtr, ErrorOpt updateError) {
            if (updateError) VRL_LOG_IN("updateStateWithExternalAuthenticationResponse", 3, "Unable to update Tessary account %@. Error: %@", veriloAccount, *updateError);
            else VRL_LOG_IN("updateStateWithExternalAuthenticationResponse", 7, "Successfully updated Tessary account %@", veriloAccount);
            // A failed update does not keep the service tokens from being stored; the first
            // failure is the one reported.
            if (serverResponse->serviceTokens().empty()) {
                VRL_LOG_IN("updateStateWithExternalAuthenticationResponse", 5, "No KWT service tokens to update. Done.");
                completion(!updateError, updateError);
                return;
            }
            VRL_LOG_IN("updateStateWithExternalAuthenticationResponse", 5, "External auth response contains KWT service tokens. Will persist those...");
            TokenDictionary tokens(serverResponse->serviceTokens().begin(), serverResponse->serviceTokens().end());
            self->_persistBrambloServiceTokens(
                std::move(tokens), serverResponse->altDSID().value_or(""), quillonID,
                [completion, updateError](AccountPtr, ErrorOpt persistError) {
                    if (persistError) VRL_LOG_IN("updateStateWithExternalAuthenticationResponse", 3, "Unable to persist KWT service tokens. Error: %@", *persistError);
                    else VRL_LOG_IN("updateStateWithExternalAuthenticationResponse", 7, "Successfully persisted new KWT service tokens.");
                    if (updateError) completion(false, updateError);
                    else if (persistError) completion(false, persistError);
                    else completion(true, std::nullopt);
                });
        });
}

}  // namespace

void VRLQuillonIDAuthenticationService::setConfigurationInfo(plist::Value info, std::string identifier,
                                                             std::string altDSID, account::VRLBoolCompletion completion) {
    if (!_client || !(_client->hasInternalAccess() || _client->hasPrivateAccess() || _client->hasWriteAccess())) {
        VRL_LOG_IN("setConfigurationInfo", 3, "Internal/Private/Write access entitlement required but missing!");
        completion(false, vrl_errorWithCode(account::VRLErrorNotEntitled));
        return;
    }
    if (identifier.empty()) {
        VRL_LOG_IN("setConfigurationInfo", 3, "Invalid configurationInfo identifier provided: %@", nonEmpty(identifier));
        completion(false, vrl_errorWithCode(account::VRLErrorMissingConfigurationInfoID));
        return;
    }
    if (altDSID.empty()) {
        VRL_LOG_IN("setConfigurationInfo", 3, "Missing parameter altDSID!");
        completion(false, vrl_errorWithCode(account::VRLErrorMissingAltDSID));
        return;
    }
    auto url = currentURLBag()._urlAtKey(account::VRLURLBagKeyConfigurationInfoURL);
    if (!url) {
        VRL_LOG_IN("setConfigurationInfo", 3, "Could not find configurationInfoURL in URL bag!");
        completion(false, vrl_errorWithCode(account::VRLErrorMissingURL));
        return;
    }
    auto veriloAccount = _accountManager ? _accountManager->veriloAccountWithAltDSID(altDSID) : nullptr;
    if (!veriloAccount) {
        VRL_LOG_IN("setConfigurationInfo", 3, "Could not find Tessary account with altDSID %@", altDSID);
        completion(false, vrl_errorWithCode(account::VRLErrorNoAccountForAltDSID));
        return;
    }
    auto heartbeatToken = _accountManager->hearbeatTokenForAccount(veriloAccount);
    if (!heartbeatToken) {
        VRL_LOG_IN("setConfigurationInfo", 3, "Could not find heartbeat token for account %@", veriloAccount);
        completion(false, vrl_errorWithCode(account::VRLErrorNoHeartbeatToken));
        return;
    }
    auto serialized = plist::encodeBinary(info);
    if (!serialized.ok()) {
        VRL_LOG_IN("setConfigurationInfo", 3, "Failed to serialize configuration info: %@", serialized.error());
        completion(false, withUnderlying(account::VRLErrorConfigurationInfoEncoding, serialized.error()));
        return;
    }
    std::string encoded = kestros::security::base64Encode(*serialized);
    if (encoded.empty()) {
        VRL_LOG_IN("setConfigurationInfo", 3, "Failed to encode configuration info!");
        completion(false, vrl_errorWithCode(account::VRLErrorConfigurationInfoEncoding));
        return;
    }

    account::VRLURLRequest request(*url);
    request.setHTTPMethod("POST");
    request.vrl_addDeviceIDHeader();
    request.vrl_addClientInfoHeader();
    request.vrl_addAuthorizationHeaderWithHeartbeatToken(*heartbeatToken, altDSID);
    auto body = plist::Value::dictionary({{"Header", plist::Value::dictionary({})},
                                          {"Request", plist::Value::dictionary({{identifier, encoded}})}});
    if (auto set = request.vrl_setBodyWithParameters(body); !set.ok()) {
        VRL_LOG_IN("setConfigurationInfo", 3, "Failed to encode configuration info!");
        completion(false, withUnderlying(account::VRLErrorConfigurationInfoEncoding, set.error()));
        return;
    }
    account::VRLURLSession::sharedSession().beginDataTaskWithRequest(
        request, [completion](std::optional<plist::Bytes>, HTTPResponsePtr response, ErrorOpt error) {
            if (error) {
                VRL_LOG_IN("setConfigurationInfo", 3, "Set configuration info request failed: %@", *error);
                completion(false, withUnderlying(account::VRLErrorRequestFailed, *error));
                return;
            }
            if (!response) {
                VRL_LOG_IN("setConfigurationInfo", 3, "Set configuration info response not of expected class!");
                completion(false, vrl_errorWithCode(account::VRLErrorRequestFailed));
                return;
            }
            VRL_LOG_IN("setConfigurationInfo", 5, "Set configuration info completed with HTTP status code: %@", response->statusCode());
            if (response->statusCode() == 200) completion(true, std::nullopt);
            else completion(false, vrl_errorWithCode(account::VRLErrorRequestFailed));
        });
}

void VRLQuillonIDAuthenticationService::getServerUILoadDelegateForAltDSID(
    std::string altDSID, std::function<void(LoadDelegatePtr delegate, ErrorOpt error)> completion) {
    auto self = shared_from_this();
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::UserInteractive)->async([self, altDSID, completion] {
        if (!self->_client || !self->_client->hasInternalAccess()) {
            VRL_LOG_IN("getServerUILoadDelegateForAltDSID", 3, "Internal access entitlement required but missing!");
            completion(nullptr, vrl_errorWithCode(account::VRLErrorNotEntitled));
            return;
        }
        if (altDSID.empty()) {
            VRL_LOG_IN("getServerUILoadDelegateForAltDSID", 3, "No altDSID was provided.");
            completion(nullptr, vrl_errorWithCode(account::VRLErrorMissingAltDSID));
            return;
        }
        const auto& manager = self->_accountManager;
        auto veriloAccount = manager ? manager->veriloAccountWithAltDSID(altDSID) : nullptr;
        if (!veriloAccount) {
            VRL_LOG_IN("getServerUILoadDelegateForAltDSID", 3, "No existing Tessary account for altDSID %@", altDSID);
            completion(nullptr, vrl_errorWithCode(account::VRLErrorNoUsableAccount));
            return;
        }
        auto delegate = account::VRLQuillonIDServerResourceLoadDelegate::create();
        delegate->setAltDSID(altDSID);
        delegate->setContinuationToken(manager->continuationTokenForAccount(veriloAccount));
        delegate->setPasswordResetToken(manager->passwordResetTokenForAccount(veriloAccount));
        if (account::VRLDevice::currentDevice()->isProtectedWithPasscode()) delegate->setShouldSendPRKRequestHeader(true);
        completion(delegate, std::nullopt);
    });
}

void VRLQuillonIDAuthenticationService::updateStateWithExternalAuthenticationResponse(
    HTTPResponsePtr response, std::string quillonID, account::VRLBoolCompletion completion) {
    auto self = shared_from_this();
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::UserInteractive)->async([self, response, quillonID,
                                                                                           completion] {
        if (!self->_client || !self->_client->hasWriteAccess()) {
            VRL_LOG_IN("updateStateWithExternalAuthenticationResponse", 3, "Write access entitlement required but missing!");
            completion(false, vrl_errorWithCode(account::VRLErrorNotEntitled));
            return;
        }
        if (!response || account::VRLQuillonIDServerResourceLoadDelegate::signalFromServerResponse(*response) == 0) {
            VRL_LOG_IN("updateStateWithExternalAuthenticationResponse", 3, "The provided URL response is not formatted as a final auth response.");
            completion(false, vrl_errorWithCode(account::VRLErrorInvalidServerResponse));
            return;
        }
        if (quillonID.empty()) {
            VRL_LOG_IN("updateStateWithExternalAuthenticationResponse", 3, "No Quillon ID was provided.");
            completion(false, vrl_errorWithCode(account::VRLErrorMissingQuillonID));
            return;
        }
        auto veriloAccount = self->_accountManager ? self->_accountManager->veriloAccountWithQuillonID(quillonID) : nullptr;
        if (!veriloAccount) {
            VRL_LOG_IN("updateStateWithExternalAuthenticationResponse", 3, "No existing Tessary account for Quillon ID: %@", quillonID);
            completion(false, vrl_errorWithCode(account::VRLErrorNoUsableAccount));
            return;
        }
        storeExternalResponse(self, veriloAccount, response, quillonID, completion);
    });
}

void VRLQuillonIDAuthenticationService::generateLoginCodeWithCompletion(
    std::function<void(std::optional<int64_t> code, ErrorOpt error)> completion) {
    if (!_client || !_client->hasInternalAccess()) {
        VRL_LOG_IN("generateLoginCodeWithCompletion", 3, "Internal access entitlement required but missing!");
        completion(std::nullopt, vrl_errorWithCode(account::VRLErrorNotEntitled));
        return;
    }
    VRLQuillonIDCodeGenerator::generateLoginCodeWithCompletion(std::move(completion));
}

void VRLQuillonIDAuthenticationService::validateLoginCode(uint32_t code, std::string quillonID,
                                                          account::VRLBoolCompletion completion) {
    // Never the code itself.
    VRL_LOG_IN("validateLoginCode", 5, "Asked to validate a login code for Quillon ID %@.", quillonID);
    auto veriloAccount =
        _accountManager && !quillonID.empty() ? _accountManager->veriloAccountWithQuillonID(quillonID) : nullptr;
    if (!veriloAccount) {
        completion(false, vrl_errorWithCode(account::VRLErrorNoUsableAccount));
        return;
    }
    auto altDSID = _accountManager->altDSIDForAccount(veriloAccount);
    auto token = storedMasterToken(__func__, _accountManager, veriloAccount);
    if (!token.ok()) {
        completion(false, token.error());
        return;
    }
    _validateLoginCode(code, altDSID.value_or(""), *token, nullptr,
                       [completion](bool valid, HTTPResponsePtr, ErrorOpt error) { completion(valid, error); });
}

void VRLQuillonIDAuthenticationService::_validateLoginCode(uint32_t code, std::string altDSID, MasterTokenPtr masterToken,
                                                           ContextPtr authContext, CodeValidationCompletion completion) {
    if (altDSID.empty()) {
        VRL_LOG_IN("_validateLoginCode", 3, "Verilo account altDSID is missing.");
        completion(false, nullptr, vrl_errorWithCode(account::VRLErrorMissingAltDSID));
        return;
    }
    auto identityToken = masterToken ? masterToken->stringValue() : std::nullopt;
    if (!identityToken) {
        VRL_LOG_IN("_validateLoginCode", 3, "Unable to get master token string value!");
        completion(false, nullptr, vrl_errorWithCode(account::VRLErrorMasterTokenWithoutValue));
        return;
    }
    auto url = currentURLBag()._urlAtKey(account::VRLURLBagKeyValidateCodeURL);
    if (!url) {
        completion(false, nullptr, vrl_errorWithCode(account::VRLErrorMissingURL));
        return;
    }
    // Codes are few enough to be guessed: tries are paced per account, and a try that comes too
    // early never reaches the server.
    auto backoff = VRLLoginCodeBackoff::sharedInstance();
    if (auto refused = backoff->beginTry(altDSID)) {
        completion(false, nullptr, std::move(*refused));
        return;
    }
    using Outcome = VRLLoginCodeBackoff::Outcome;
    completion = [backoff, altDSID, completion = std::move(completion)](bool valid, HTTPResponsePtr response,
                                                                        ErrorOpt error) {
        // Only the server's verdict on the code counts: a failed request says nothing about it.
        backoff->endTry(altDSID, valid ? Outcome::Right : error ? Outcome::NoVerdict : Outcome::Wrong);
        completion(valid, std::move(response), std::move(error));
    };
    account::VRLURLRequest request(*url);
    if (authContext && authContext->isEphemeral()) request.vrl_addEphemeralAuthHeader();
    request.vrl_addDeviceIDHeader();
    if (account::VRLDevice::currentDevice()->isProtectedWithPasscode()) request.vrl_addPasswordResetKeyRequestHeader();
    if (auto proxied = authContext ? authContext->proxiedDevice() : nullptr) {
        if (auto udid = proxied->uniqueDeviceIdentifier()) request.vrl_addProxiedDeviceIDHeader(*udid);
        if (auto description = proxied->serverFriendlyDescription(); !description.empty())
            request.vrl_addProxiedClientInfoHeader(description);
    }
    request.vrl_addClientInfoHeader();
    request.vrl_addAuthorizationHeaderWithIdentityToken(*identityToken, altDSID);
    char codeText[24];
    std::snprintf(codeText, sizeof codeText, "%llu", static_cast<unsigned long long>(code));
    request.setValueForHTTPHeaderField(codeText, "security-code");

    account::VRLURLSession::sharedSession().beginDataTaskWithRequest(
        request, [completion](std::optional<plist::Bytes> data, HTTPResponsePtr response, ErrorOpt error) {
            if (error) {
                VRL_LOG_IN("_validateLoginCode", 3, "Validate-code request failed! Error: %@", *error);
                completion(false, response, error);
                return;
            }
            int status = response ? response->statusCode() : 0;
            VRL_LOG_IN("_validateLoginCode", 5, "Code validation completed with HTTP status code: %@", status);
            if (status != 200) {
                completion(false, response, vrl_errorWithCode(account::VRLErrorRequestFailed));
                return;
            }
            auto body = data ? account::vrl_parseResponseData(*data) : std::nullopt;
            if (!body) {
                VRL_LOG_IN("_validateLoginCode", 3, "No body parameters in code validation response!");
                completion(false, response, vrl_errorWithCode(account::VRLErrorInvalidServerResponse));
                return;
            }
            // Text that is not a whole number is no code at all: "" or "abc" must never read as 0 (valid).
            std::optional<int64_t> ecValue = wholeNumber(body->get("ec"));
            if (!ecValue) {
                VRL_LOG_IN("_validateLoginCode", 3, "Missing key %@ in server response.", "ec");
                completion(false, response, vrl_errorWithCode(account::VRLErrorInvalidServerResponse));
                return;
            }
            int64_t code = *ecValue;
            if (code == 0) {
                VRL_LOG_IN("_validateLoginCode", 5, "Code is valid!");
                completion(true, response, std::nullopt);
            } else if (code == -21669) {
                VRL_LOG_IN("_validateLoginCode", 5, "Code is invalid!");
                completion(false, response, std::nullopt);
            } else {
                auto message = body->getString("em");
                VRL_LOG_IN("_validateLoginCode", 3, "An error occurred validating the code. Server message: %@", message);
                VRLErrorUserInfo info;
                info.localizedDescription = message;
                completion(false, response,
                           message ? vrl_errorWithCode(account::VRLErrorCodeValidationServerError, info)
                                   : vrl_errorWithCode(account::VRLErrorCodeValidationServerError));
            }
        });
}

void VRLQuillonIDAuthenticationService::checkSecurityUpgradeEligibilityForQuillonID(std::string quillonID,
                                                                                      account::VRLBoolCompletion completion) {
    VRL_LOG_IN("checkSecurityUpgradeEligibilityForQuillonID", 5, "Asked about Quillon ID: %@", quillonID);
    if (quillonID.empty()) {
        completion(false, vrl_errorWithCode(account::VRLErrorMissingQuillonID));
        return;
    }
    auto url = currentURLBag()._urlAtKey(account::VRLURLBagKeyUpgradeEligibilityCheckURL);
    if (!url) {
        completion(false, vrl_errorWithCode(account::VRLErrorMissingURL));
        return;
    }
    auto veriloAccount = _accountManager ? _accountManager->veriloAccountWithQuillonID(quillonID) : nullptr;
    if (!veriloAccount) {
        completion(false, vrl_errorWithCode(account::VRLErrorNoUsableAccount));
        return;
    }
    auto altDSID = _accountManager->altDSIDForAccount(veriloAccount);
    if (!altDSID) {
        VRL_LOG_IN("checkSecurityUpgradeEligibilityForQuillonID", 3, "Verilo account altDSID is missing.");
        completion(false, vrl_errorWithCode(account::VRLErrorMissingAltDSID));
        return;
    }
    auto token = storedMasterToken(__func__, _accountManager, veriloAccount);
    if (!token.ok()) {
        completion(false, token.error());
        return;
    }
    auto identityToken = (*token)->stringValue();
    if (!identityToken) {
        VRL_LOG_IN("checkSecurityUpgradeEligibilityForQuillonID", 3, "Unable to get master token string value!");
        completion(false, vrl_errorWithCode(account::VRLErrorMasterTokenWithoutValue));
        return;
    }
    account::VRLURLRequest request(*url);
    request.vrl_addDeviceIDHeader();
    request.vrl_addClientInfoHeader();
    request.vrl_addAuthorizationHeaderWithIdentityToken(*identityToken, *altDSID);
    account::VRLURLSession::sharedSession().beginDataTaskWithRequest(
        request, [completion](std::optional<plist::Bytes> data, HTTPResponsePtr response, ErrorOpt error) {
            if (error) {
                VRL_LOG_IN("checkSecurityUpgradeEligibilityForQuillonID", 3, "Eligibility check request failed! Error: %@", *error);
                completion(false, error);
                return;
            }
            int status = response ? response->statusCode() : 0;
            VRL_LOG_IN("checkSecurityUpgradeEligibilityForQuillonID", 5, "Eligibility check completed with HTTP status code: %@", status);
            if (status != 200) {
                completion(false, vrl_errorWithCode(account::VRLErrorRequestFailed));
                return;
            }
            auto body = data ? account::vrl_parseResponseData(*data) : std::nullopt;
            if (!body) {
                VRL_LOG_IN("checkSecurityUpgradeEligibilityForQuillonID", 3, "No body parameters from eligibility check response!");
                completion(false, vrl_errorWithCode(account::VRLErrorInvalidServerResponse));
                return;
            }
            const plist::Value* eligible = body->get("isKELVO2Eligible");
            if (!eligible) {
                VRL_LOG_IN("checkSecurityUpgradeEligibilityForQuillonID", 3, "Missing key %@ in server response.", "isKELVO2Eligible");
                completion(false, vrl_errorWithCode(account::VRLErrorInvalidServerResponse));
                return;
            }
            completion(eligible->truthValue(), std::nullopt);
        });
}

}  // namespace keyvard
