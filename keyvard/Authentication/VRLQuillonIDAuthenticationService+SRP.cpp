// Proof of an account by SRP (a password, or the stored continuation token in its place) against
// the identity server's basic authentication endpoint, the parameters that go with every sign-in,
// and the device's client identifier kept in the keychain.

#include <utility>

#include <fmt/ranges.h>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Accounts/VRLAuthenticationServerResponse.h"
#include "keyvard/Authentication/VRLSignInExchanges.h"
#include "keyvard/Authentication/VRLSignInSupport.h"
#include "keyvard/Daemon/KeyvardURLBag.h"
#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"
#include "kestros/account/AuthSupport.h"
#include "kestros/account/VRLDevice.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/base/UUID.h"
#include "kestros/keychain/Keychain.h"

namespace keyvard {

namespace {

bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

VRLDeviceFacts factsOf(const kestros::account::VRLDevice& device) {
    return {device.uniqueDeviceIdentifier(), device.color(), device.enclosureColor(), device.locale()};
}

bool isLibraryError(const Error& error, int64_t code) {
    return error.is(kestros::account::kAuthSupportErrorDomain, code);
}

}  // namespace

// Keychain item of the client identifier.
inline constexpr const char* kVRLClientIdentifierService = "com.quillon.verilo.QuillonIDClientIdentifier";

void VRLQuillonIDAuthenticationService::_performSRPAuthenticationWithUsername(
    std::string username, std::optional<std::string> password, std::optional<std::string> altDSID,
    std::optional<std::string> continuationToken, std::optional<std::string> passwordResetToken, ContextPtr context,
    ServerResponseCompletion completion) {
    namespace acc = kestros::account;
    const plist::Value parameters =
        _authenticationParametersForUsername(username, altDSID, password, continuationToken, passwordResetToken, context);
    auto created = acc::AuthSession::create(parameters);
    if (!created) {
        VRL_FLOW_LOG(3, "Unable to create an authentication session. Error: %@", created.error());
        completion(nullptr, vrlSignInError(acc::VRLErrorSessionCreationFailed));
        return;
    }
    std::shared_ptr<acc::AuthSession> session = std::move(created).value();
    const auto url = currentURLBag()._urlAtKey(acc::VRLURLBagKeyBasicAuthURL);
    if (!url) {
        VRL_FLOW_LOG(3, "No basic auth URL!");
        session.reset();  // the secret it holds must not outlive this attempt
        completion(nullptr, vrlSignInError(acc::VRLErrorMissingURL));
        return;
    }
    // Blocks this queue until the server has answered, as the library's exchange does.
    const kestros::Status outcome = session->authenticate(*url);
    std::optional<std::vector<uint8_t>> identityToken;
    if (auto token = session->identityToken()) identityToken = token->externalizedVersion();
    auto serverResponse = VRLAuthenticationServerResponse::initWithQuillonIDAuthContext(
        session->serverProvidedData(), session->status(), identityToken);
    // The session, and the secret it holds, goes before the chain moves on.
    session.reset();
    if (outcome.ok()) {
        VRL_FLOW_LOG(5, "Success!");
        completion(std::move(serverResponse), std::nullopt);
        return;
    }
    const Error& libraryError = outcome.error();
    VRL_FLOW_LOG(3, "Authentication with server failed! Error: %@", libraryError.description());
    if (serverResponse->isSecondaryActionRequired()) {
        VRL_FLOW_LOG(5, "Auth failed but the server says to try a secondary auth action anyway. Let's how this goes...");
        completion(std::move(serverResponse), std::nullopt);
        return;
    }
    if (isLibraryError(libraryError, acc::kAuthSupportErrorNetwork)) {
        completion(nullptr, vrlSignInError(acc::VRLErrorMissingURL));
        return;
    }
    acc::VRLErrorUserInfo info;
    info.underlyingError = libraryError;
    info.localizedDescription = serverResponse->errorMessage();
    const int32_t serverCode = serverResponse->errorCode();
    const bool wrongPassword =
        serverCode == acc::kAuthServerWrongPassword || serverCode == acc::kAuthServerAccountLocked;
    completion(nullptr, acc::vrl_errorWithCode(wrongPassword ? acc::VRLErrorWrongPassword : acc::VRLErrorServerRefused,
                                               info));
}

void VRLQuillonIDAuthenticationService::_performSRPAuthenticationWithAccount(AccountPtr account, ContextPtr context,
                                                                             ServerResponseCompletion completion) {
    const auto& manager = _accountManager;
    std::optional<std::string> continuationToken, passwordResetToken, altDSID = context->altDSID();
    if (manager) {
        continuationToken = manager->continuationTokenForAccount(account);
        passwordResetToken = manager->passwordResetTokenForAccount(account);
        if (!altDSID) altDSID = manager->altDSIDForAccount(account);
    }
    _performSRPAuthenticationWithUsername(account->username().value_or(""), std::nullopt, std::move(altDSID),
                                          std::move(continuationToken), std::move(passwordResetToken),
                                          std::move(context), std::move(completion));
}

void VRLQuillonIDAuthenticationService::_verifyUsername(std::string username, std::string password, ContextPtr context,
                                                        AuthenticationCompletion completion) {
    context->setUsername(username);
    const auto& manager = _accountManager;
    AccountPtr account = manager ? manager->veriloAccountWithQuillonID(username) : nullptr;
    const auto contextAltDSID = context->altDSID();
    if (!account && manager && nonEmpty(contextAltDSID)) account = manager->veriloAccountWithAltDSID(*contextAltDSID);
    if (!account && manager && VRLAccountManager::isAccountsFrameworkAvailable()) {
        VRL_FLOW_LOG(5, "Creating new VRL account for Quillon ID: %@", username);
        account = makeAccount(manager->veriloAccountType(), username);
    }
    std::optional<std::string> altDSID = contextAltDSID;
    if (!altDSID && account && manager) altDSID = manager->altDSIDForAccount(account);
    auto self = shared_from_this();
    _performSRPAuthenticationWithUsername(
        username, password, altDSID, std::nullopt, std::nullopt, context,
        [self, account, username, password, context, completion = std::move(completion)](ServerResponsePtr response,
                                                                                         ErrorOpt error) {
            if (error || !response || !response->isSecondaryActionRequired()) {
                self->_handleVerificationCompletionForAccount(account, username, password, std::move(response), false,
                                                              std::move(error), context, completion);
                return;
            }
            VRL_SIGNIN_LOG(5, "_verifyUsername", "Looks like we're dealing with an KELVO account.");
            const bool namedPage = response->secondaryActionURLKey().has_value();
            self->_performSecondaryActionWithServerResponse(
                response, context,
                [self, account, username, password, namedPage, context, completion](ServerResponsePtr answer,
                                                                                   ErrorOpt answerError) {
                    self->_handleVerificationCompletionForAccount(account, username, password, std::move(answer),
                                                                  namedPage, std::move(answerError), context,
                                                                  completion);
                });
        });
}

plist::Value VRLQuillonIDAuthenticationService::_authenticationParametersForUsername(
    const std::string& username, const std::optional<std::string>& altDSID, const std::optional<std::string>& password,
    const std::optional<std::string>& continuationToken, const std::optional<std::string>& passwordResetToken,
    const ContextPtr& context) {
    namespace acc = kestros::account;
    const auto device = acc::VRLDevice::currentDevice();
    const auto companion = context->companionDevice();
    const auto proxied = context->proxiedDevice();

    plist::Dictionary parameters;
    parameters.set(acc::kAuthParameterUsername, plist::Value(username));
    // The continuation token proves the account in the password's place.
    if (nonEmpty(password)) {
        parameters.set(acc::kAuthParameterPassword, plist::Value(*password));
    } else if (nonEmpty(continuationToken)) {
        parameters.set(acc::kAuthParameterPassword, plist::Value(*continuationToken));
    }
    if (altDSID) {
        VRL_FLOW_LOG(7, "altDSID is available for auth: %@", *altDSID);
        parameters.set(acc::kAuthParameterAltDSID, plist::Value(*altDSID));
    }
    parameters.set(acc::kAuthParameterClientInfo, plist::Value(device->serverFriendlyDescription()));
    if (companion) parameters.set(acc::kAuthParameterCompanionClientInfo, plist::Value(companion->serverFriendlyDescription()));
    if (proxied) parameters.set(acc::kAuthParameterProxiedClientInfo, plist::Value(proxied->serverFriendlyDescription()));

    VRLClientDataInputs in;
    in.clientIdentifier = _quillonIDClientIdentifier();
    in.currentDevice = factsOf(*device);
    in.currentDeviceIsMultiUser = device->isMultiUserMode();
    in.currentDeviceHasPasscode = device->isProtectedWithPasscode();
    if (auto now = acc::vrl_serverFriendlyDateStringNow(); !now.empty()) in.clientTime = now;
    in.isEphemeral = context->isEphemeral();
    in.shouldPromptForPasswordOnly = context->shouldPromptForPasswordOnly();
    in.shouldRequestShortLivedToken = context->shouldRequestShortLivedToken();
    in.shouldOfferSecurityUpgrade = context->shouldOfferSecurityUpgrade();
    in.shouldRequestConfigurationInfo = context->shouldRequestConfigurationInfo();
    in.hasPassword = nonEmpty(password);
    in.hasContinuationToken = nonEmpty(continuationToken);
    if (nonEmpty(passwordResetToken)) in.passwordResetToken = passwordResetToken;
    if (proxied) in.proxiedDevice = factsOf(*proxied);
    if (companion) in.companionDevice = factsOf(*companion);
    parameters.set(acc::kAuthParameterClientProvidedData, buildClientProvidedData(in));
    return std::move(parameters).freeze();
}

plist::Value VRLQuillonIDAuthenticationService::_authenticationParametersForUsername(
    const std::string& username, const std::optional<std::string>& altDSID, const ContextPtr& context) {
    return _authenticationParametersForUsername(username, altDSID, std::nullopt, std::nullopt, std::nullopt, context);
}

std::optional<std::string> VRLQuillonIDAuthenticationService::_quillonIDClientIdentifier() {
    namespace kc = kestros::keychain;
    const plist::Value query = plist::Value::dictionary({
        {kc::kClass, plist::Value(kc::kClassGenericPassword)},
        {kc::kService, plist::Value(kVRLClientIdentifierService)},
        {kc::kReturnData, plist::Value(true)},
    });
    plist::Value found;
    const kc::OSStatus status = kc::copyMatching(query, &found);
    if (status == kc::errSecItemNotFound) {
        VRL_FLOW_LOG(5, "Keychain item not found. Generating a new one...");
        std::string identifier = kestros::UUID::random().string();
        const plist::Value item = plist::Value::dictionary({
            {kc::kClass, plist::Value(kc::kClassGenericPassword)},
            {kc::kService, plist::Value(kVRLClientIdentifierService)},
            {kc::kValueData, plist::Value::data(std::span<const uint8_t>(
                                 reinterpret_cast<const uint8_t*>(identifier.data()), identifier.size()))},
            {kc::kAccessible, plist::Value(kc::kAccessibleAfterFirstUnlockThisDeviceOnly)},
        });
        if (const kc::OSStatus added = kc::add(item); added != kc::errSecSuccess) {
            VRL_FLOW_LOG(3, "There was an error saving the QuillonIDClientIdentifier to the keychain! %@", added);
        }
        return identifier;
    }
    if (status != kc::errSecSuccess) {
        VRL_FLOW_LOG(3, "Unable to retrieve keychain item. Error: %@", status);
        return std::nullopt;
    }
    if (!found.isData() || found.dataValue().empty()) {
        VRL_FLOW_LOG(3, "Keychain item was found but had no data!");
        return std::nullopt;
    }
    const auto& bytes = found.dataValue();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace keyvard
