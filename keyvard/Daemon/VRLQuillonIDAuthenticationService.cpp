#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"

#include "kestros/account/VRLAuthenticationResults.h"
#include "kestros/account/VRLErrors.h"
#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Daemon/KeyvardContextAccess.h"
#include "keyvard/Daemon/KeyvardLog.h"
#include "keyvard/Daemon/VRLAuthenticationTrafficController.h"
#include "keyvard/Daemon/VRLClient.h"
#include "keyvard/UI/VRLAuthenticationUILiaison.h"

namespace keyvard {

VRLQuillonIDAuthenticationService::VRLQuillonIDAuthenticationService(ClientPtr client)
    : _client(std::move(client)),
      _accountManager(VRLAccountManager::sharedInstance()),
      _authTrafficController(VRLAuthenticationTrafficController::sharedInstance()),
      _authUILiaison(VRLAuthenticationUILiaison::sharedInstance()) {}

VRLQuillonIDAuthenticationService::~VRLQuillonIDAuthenticationService() = default;

void VRLQuillonIDAuthenticationService::authenticateWithContext(ContextPtr context,
                                                                account::VRLResultsCompletion completion) {
    if (!context) {
        // A call whose context did not decode never gets here; an explicit null is answered.
        completion(plist::Value(), account::vrl_errorWithCode(-7029));
        return;
    }
    const bool isSurrogate = contextCapability(context) == kVRLCapabilityUISurrogate;
    if (isSurrogate && (!_client || !_client->isPermittedToBeUISurrogate())) {
        // Anyone who saw the settings URL knows its identifier: only the surrogate program counts.
        VRL_LOG(kVRLLogError, "Client %@ checks in as the UI surrogate without the entitlement %@: refused.",
                _client ? _client->description() : std::string("(none)"), kVRLUISurrogateEntitlement);
        completion(plist::Value(), account::vrl_errorWithCode(account::VRLErrorNotEntitled));
        return;
    }
    if (isSurrogate) {
        VRL_LOG(kVRLLogNotice, "The UI Surrogate is finally here!");
        _authUILiaison->registerUISurrogateContext(context, _client);
    }
    VRL_LOG(kVRLLogNotice, "Requesting clearance to begin auth with context %@...", contextDescription(context));
    auto self = shared_from_this();
    auto traffic = _authTrafficController;
    auto client = _client;
    traffic->beginAuthenticationWithContext(context, client, [self, traffic, client, context, isSurrogate,
                                                              completion = std::move(completion)]() mutable {
        VRL_LOG(kVRLLogNotice, "Cleared to begin auth with context %@!", contextDescription(context));
        if (isSurrogate) {
            VRL_LOG(kVRLLogNotice, "Nothing to do, since the authenticating context was a UI Surrogate.");
            self->_authUILiaison->unregisterUISurrogateContext(context, client);
            traffic->endAuthenticationForQuillonID(std::nullopt, std::nullopt, std::nullopt, context, client,
                                                   [completion = std::move(completion)] { completion(plist::Value(), std::nullopt); });
            return;
        }
        self->_authenticateWithContext(context, [self, traffic, client, context, completion = std::move(completion)](
                                                    Results results, ErrorOpt error) mutable {
            std::optional<std::string> username, rawPassword;
            if (results.isDictionary()) {
                username = results.getString(account::VRLAuthenticationUsernameKey);
                rawPassword = results.getString(account::VRLAuthenticationRawPasswordKey);
            }
            auto ended = [context, completion = std::move(completion), results, error]() {
                VRL_LOG(kVRLLogNotice, "Cleared to end auth with context %@.", contextDescription(context));
                completion(results, error);
            };
            traffic->endAuthenticationForQuillonID(std::move(username), std::move(rawPassword), error, context, client,
                                                   std::move(ended));
        });
    });
}

}  // namespace keyvard
