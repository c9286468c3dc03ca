#pragma once

// The exported object of one client connection: the daemon's twelve operations and the private
// steps of the sign-in flows behind them. One instance per accepted connection.
//
// The private steps are grouped by area; each area defines its group in its own source file
// (VRLQuillonIDAuthenticationService+<Area>.cpp) and edits only its own group here.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keyvard/Daemon/KeyvardTypes.h"

namespace keyvard {

class VRLAccountManager;
class VRLAuthenticationTrafficController;
class VRLAuthenticationUILiaison;

class VRLQuillonIDAuthenticationService : public account::VRLQuillonIDAuthenticationDaemonProtocol,
                                          public std::enable_shared_from_this<VRLQuillonIDAuthenticationService> {
public:
    // Keeps the client and the three shared objects.
    explicit VRLQuillonIDAuthenticationService(ClientPtr client);
    static std::shared_ptr<VRLQuillonIDAuthenticationService> initWithClient(ClientPtr client) {
        return std::make_shared<VRLQuillonIDAuthenticationService>(std::move(client));
    }
    ~VRLQuillonIDAuthenticationService() override;

    const ClientPtr& client() const { return _client; }

    // --- the daemon interface ---
    void authenticateWithContext(ContextPtr context, account::VRLResultsCompletion completion) override;
    void checkSecurityUpgradeEligibilityForQuillonID(std::string quillonID, account::VRLBoolCompletion completion) override;
    void generateLoginCodeWithCompletion(std::function<void(std::optional<int64_t> code, ErrorOpt error)> completion) override;
    void validateLoginCode(uint32_t code, std::string quillonID, account::VRLBoolCompletion completion) override;
    void updateStateWithExternalAuthenticationResponse(HTTPResponsePtr response, std::string quillonID,
                                                       account::VRLBoolCompletion completion) override;
    void getServerUILoadDelegateForAltDSID(std::string altDSID,
                                           std::function<void(LoadDelegatePtr delegate, ErrorOpt error)> completion) override;
    void setQuillonIDWithAltDSID(std::string altDSID, bool inUse, int32_t service, account::VRLBoolCompletion completion) override;
    void setQuillonIDWithDSID(int64_t dsid, bool inUse, int32_t service, account::VRLBoolCompletion completion) override;
    void setConfigurationInfo(plist::Value info, std::string identifier, std::string altDSID,
                              account::VRLBoolCompletion completion) override;
    void checkInWithAuthenticationServerForQuillonID(std::string quillonID, account::VRLBoolCompletion completion) override;
    void reportSignOutForQuillonID(std::string quillonID, int32_t service, account::VRLBoolCompletion completion) override;
    void reportSignOutForAllQuillonIDsWithCompletion(account::VRLBoolCompletion completion) override;

    // The private steps are public in C++ so that the areas' tests can drive them one at a time.

    // --- sign-in flow ---
    void _authenticateWithContext(ContextPtr context, AuthenticationCompletion completion);
    bool _isInteractiveAuthRequiredForContext(const ContextPtr& context);
    void _attemptNonInteractiveOptionsForAuthWithContext(ContextPtr context, AuthenticationCompletion completion);
    void _attemptShortLivedTokenUpgradeWithContext(ContextPtr context, AuthenticationCompletion completion);
    void _performShortLivedTokenUpgradeWithContext(ContextPtr context, ShortLivedTokenRequestCompletion completion);
    void _attemptContinuationAuthWithContext(ContextPtr context, AuthenticationCompletion completion);
    void _accountForContinuationAuthWithContext(ContextPtr context, bool allowSuggestions, AccountChoiceCompletion completion);
    void _performContinuationAuthWithAccount(AccountPtr account, ContextPtr context, AuthenticationCompletion completion);
    void _accountForSilentServiceTokenAuthWithContext(ContextPtr context, AccountChoiceCompletion completion);
    void _performSilentServiceTokenAuthWithContext(ContextPtr context, AccountPtr account, AuthenticationCompletion completion);
    void _veriloAccountForContext(ContextPtr context, AccountCompletion completion);
    // SRP verification and the parameters sent with it.
    void _performSRPAuthenticationWithUsername(std::string username, std::optional<std::string> password,
                                               std::optional<std::string> altDSID,
                                               std::optional<std::string> continuationToken,
                                               std::optional<std::string> passwordResetToken, ContextPtr context,
                                               ServerResponseCompletion completion);
    void _performSRPAuthenticationWithAccount(AccountPtr account, ContextPtr context, ServerResponseCompletion completion);
    void _verifyUsername(std::string username, std::string password, ContextPtr context, AuthenticationCompletion completion);
    plist::Value _authenticationParametersForUsername(const std::string& username, const std::optional<std::string>& altDSID,
                                                      const std::optional<std::string>& password,
                                                      const std::optional<std::string>& continuationToken,
                                                      const std::optional<std::string>& passwordResetToken,
                                                      const ContextPtr& context);
    plist::Value _authenticationParametersForUsername(const std::string& username, const std::optional<std::string>& altDSID,
                                                      const ContextPtr& context);
    std::optional<std::string> _quillonIDClientIdentifier();
    // Verification results, account update and service tokens.
    void _handleVerificationCompletionForAccount(AccountPtr account, std::string username,
                                                 std::optional<std::string> password, ServerResponsePtr serverResponse,
                                                 bool didShowServerUI, ErrorOpt error, ContextPtr context,
                                                 AuthenticationCompletion completion);
    void _handleSuccessfulVerificationForAccount(AccountPtr account, Results results, ServerResponsePtr serverResponse,
                                                 ContextPtr context, AuthenticationCompletion completion);
    void _updateVeriloAccount(AccountPtr account, ServerResponsePtr serverResponse, ContextPtr context,
                              AccountCompletion completion);
    bool _shouldSkipAccountUpdatesForAuthWithContext(const ContextPtr& context);
    void _provideServiceTokensIfRequiredForContext(ContextPtr context, Results results, ServerResponsePtr serverResponse,
                                                   AuthenticationCompletion completion);
    void _fetchTokensForServiceIDs(std::optional<std::vector<std::string>> serviceIDs, std::string username, std::string altDSID,
                                   MasterTokenPtr masterToken, ContextPtr context, TokensCompletion completion);
    void _completeAuthenticationWithServiceTokens(std::optional<TokenDictionary> tokens, ErrorOpt tokenFetchError,
                                                  std::string altDSID, Results results, ContextPtr context,
                                                  AuthenticationCompletion completion);
    void _persistBrambloServiceTokens(TokenDictionary tokens, std::string altDSID, std::string quillonID,
                                      AccountCompletion completion);
    void _updateCredentialForSavedOrviaAccount(AccountPtr account, const TokenDictionary& tokens);
    bool _isDermikRequiredForBrambloServiceTokenWithID(const std::string& serviceID);

    // --- interactive sign-in, secondary actions, recovery ---
    // What a server-provided page ends with: the server response made or updated from its final
    // answer (or none), the client's results (or null), an error.
    using ServerUIOutcomeCompletion = std::function<void(ServerResponsePtr response, Results results, ErrorOpt error)>;
    void _performInteractiveAuthWithContext(ContextPtr context, ErrorOpt nonInteractiveAuthError,
                                            Results nonInteractiveAuthResults, AuthenticationCompletion completion);
    void _handleBasicLoginUICompletionWithUsername(std::optional<std::string> username, std::optional<std::string> password,
                                                   ContextPtr context, plist::Value additionalData,
                                                   ErrorOpt collectionError, AuthenticationCompletion completion);
    void _handleBasicLoginUICompletionWithUsername(std::optional<std::string> username, std::optional<std::string> password,
                                                   ContextPtr context, plist::Value additionalData,
                                                   ErrorOpt collectionError, int64_t attemptIndex,
                                                   AuthenticationCompletion completion);
    void _showAlertForLoginError(Error error, ContextPtr context, LoginPromptCompletion completion);
    // Second factor and server-driven secondary actions.
    void _performSecondaryActionWithServerResponse(ServerResponsePtr serverResponse, ContextPtr context,
                                                   ServerResponseCompletion completion);
    void _beginNativeSecondaryActionWithContext(ContextPtr context, ServerResponsePtr initialAuthResponse,
                                                ServerResponseCompletion completion);
    void _handleSecondFactorUICompletionWithCode(std::optional<int64_t> code, ErrorOpt error,
                                                 ServerResponsePtr initialAuthResponse, ContextPtr context,
                                                 ServerResponseCompletion completion);
    void _showAlertForLoginCodeValidationError(Error error, ContextPtr context, SecondFactorCompletion completion);
    void _beginServerDrivenSecondaryActionWithURLKey(std::string urlKey, ContextPtr context,
                                                     ServerResponsePtr initialAuthResponse,
                                                     ServerResponseCompletion completion);
    void _showServerUIWithURLRequest(URLRequestPtr request, ContextPtr context, ServerResponsePtr initialAuthResponse,
                                     ServerUIOutcomeCompletion completion);
    void _showServerUIWithURLRequest(URLRequestPtr request, ContextPtr context, ServerResponsePtr initialAuthResponse,
                                     LoadDelegatePtr loadDelegate, ServerUIOutcomeCompletion completion);
    // Recovery, account creation and password change.
    void _recoverCredentialsAndAuthenticateWithContext(ContextPtr context, AuthenticationCompletion completion);
    void _beginRecalloFlowWithContext(ContextPtr context, ServerUIOutcomeCompletion completion);
    std::string _addAccountNameParameterToURL(const std::string& url, const ContextPtr& context);
    void _createNewQuillonIDAndAuthenticateWithContext(ContextPtr context, AuthenticationCompletion completion);
    void _beginQuillonIDCreationFlowWithContext(ContextPtr context, ServerUIOutcomeCompletion completion);
    void _changePasswordAndAuthenticateWithContext(ContextPtr context, AuthenticationCompletion completion);
    void _beginChangePasswordFlowWithAccount(AccountPtr account, ContextPtr context, ServerUIOutcomeCompletion completion);
    // The stored Tessary account of that name (when lookUpFirst), else a new unsaved one; none
    // without an account store.
    AccountPtr _storedOrNewVeriloAccountWithUsername(const std::string& username, bool lookUpFirst = true);

    // --- configuration, codes, eligibility ---
    void _validateLoginCode(uint32_t code, std::string altDSID, MasterTokenPtr masterToken, ContextPtr authContext,
                            CodeValidationCompletion completion);

    // --- marks, check-in, sign-out ---
    void _setVeriloAccount(AccountPtr account, bool inUse, int32_t service, BoolCompletion completion);

private:
    ClientPtr _client;
    std::shared_ptr<VRLAccountManager> _accountManager;
    std::shared_ptr<VRLAuthenticationTrafficController> _authTrafficController;
    std::shared_ptr<VRLAuthenticationUILiaison> _authUILiaison;
};

}  // namespace keyvard
