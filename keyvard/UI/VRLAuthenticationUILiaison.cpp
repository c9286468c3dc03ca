#include "keyvard/UI/VRLAuthenticationUILiaison.h"

#include <cstdlib>
#include <utility>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Daemon/KeyvardLog.h"
#include "keyvard/Daemon/VRLClient.h"
#include "kestros/account/AuthenticationInterfaces.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLDevice.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLLocalizedStrings.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/account/VRLQuillonIDServerResourceLoadDelegate.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/qpc/OptionalCodecs.h"
#include "kestros/scene/ApplicationLaunchClient.h"
#include "kestros/scene/SystemService.h"
#include "kestros/usernotif/UserNotification.h"
#include "kestros/wlx/LDSApplicationState.h"

// Lines logged from completion blocks name the method the block belongs to.
#define VRL_LOG_AS(method, level, ...) ::keyvard::keyvardLog((level), (method), __LINE__, __VA_ARGS__)

namespace keyvard {

namespace account = kestros::account;
namespace plist = kestros::plist;
using kestros::Error;
using Client = account::VRLQuillonIDAuthenticationClientProtocol;

namespace {

constexpr const char* kSyncBubbleVariable = "__VRLSYNCBUBBLE";

std::string localized(const std::string& key) { return account::vrl_localizedString(key, ""); }

Error vrlError(int64_t code) { return account::vrl_errorWithCode(code); }

bool inSyncBubble() { return std::getenv(kSyncBubbleVariable) != nullptr; }

std::string nonEmpty(const std::optional<std::string>& s) { return s ? *s : std::string(); }

std::mutex gInstanceLock;
std::shared_ptr<VRLAuthenticationUILiaison>& instanceSlot() {
    static auto* s = new std::shared_ptr<VRLAuthenticationUILiaison>;  // never destroyed: queues ask at exit
    return *s;
}

// How long the surrogate queue waits for the launcher's answer before it gives up on the settings app.
constexpr auto kLaunchAnswerTimeout = std::chrono::seconds(10);

// "prefs:" URLs are the settings app's: it is opened with the URL as its payload.
bool openSettingsURL(const std::string& url) {
    auto answer = std::make_shared<std::pair<kestros::dispatch::Semaphore, std::optional<Error>>>(0, std::nullopt);
    kestros::scene::ApplicationLaunchClient::sharedInstance().openApplication(
        VRLAuthenticationUILiaison::kSettingsAppBundleID,
        plist::Value::dictionary({{kestros::scene::kOpenApplicationOptionPayloadURL, plist::Value(url)}}),
        [answer](std::optional<Error> error) {
            answer->second = std::move(error);
            answer->first.signal();
        });
    if (!answer->first.wait(kLaunchAnswerTimeout)) return false;
    if (answer->second) {
        VRL_LOG_AS("_launchUISurrogateForContext", kVRLLogError, "Opening the settings app failed: %@",
                   *answer->second);
        return false;
    }
    return true;
}

bool accountModificationRestricted() {
    return kestros::prefs::mdm::effectiveBoolValue(kestros::prefs::mdm::kAllowAccountModification) ==
           kestros::prefs::mdm::kBoolNo;
}

// The alert, shown through the shell; blocks the calling queue until the user answered.
std::optional<int32_t> presentUserNotification(const plist::Value& options) {
    int32_t error = 0;
    // No time-out, flags 0: the most severe alert level, no further options.
    kestros::usernotif::UserNotificationPtr note = kestros::usernotif::create(0, 0, options, &error);
    if (!note) return std::nullopt;
    uint32_t response = kestros::usernotif::kAlertCancelResponse;
    if (kestros::usernotif::receiveResponse(note, 0, &response) != kestros::usernotif::kResultSuccess)
        return int32_t(kestros::usernotif::kAlertCancelResponse);
    return int32_t(response);
}

}  // namespace

std::shared_ptr<VRLAuthenticationUILiaison> VRLAuthenticationUILiaison::sharedInstance() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard l(gInstanceLock);
            instanceSlot().reset();
        });
    });
    std::lock_guard l(gInstanceLock);
    if (!instanceSlot()) instanceSlot() = std::make_shared<VRLAuthenticationUILiaison>();
    return instanceSlot();
}

VRLAuthenticationUILiaison::VRLAuthenticationUILiaison()
    : surrogateQueue_(kestros::dispatch::Queue::createSerial("VRLUISurrogateQueue")),
      clientUIWorkQueue_(kestros::dispatch::Queue::createConcurrent("VRLUIWorkQueue")),
      alertPresenter_(presentUserNotification),
      urlOpener_(openSettingsURL),
      appStateQuery_([](const std::string& bundleID) { return kestros::wlx::LDSGetApplicationState(bundleID); }),
      accountModificationRestricted_(accountModificationRestricted) {}

VRLAuthenticationUILiaison::~VRLAuthenticationUILiaison() = default;

VRLAuthenticationUILiaison::AlertPresenter VRLAuthenticationUILiaison::defaultAlertPresenter() {
    return presentUserNotification;
}
VRLAuthenticationUILiaison::URLOpener VRLAuthenticationUILiaison::defaultURLOpener() { return openSettingsURL; }

void VRLAuthenticationUILiaison::setAlertPresenter(AlertPresenter presenter) {
    std::lock_guard l(seamsLock_);
    alertPresenter_ = std::move(presenter);
}
void VRLAuthenticationUILiaison::setURLOpener(URLOpener opener) {
    std::lock_guard l(seamsLock_);
    urlOpener_ = std::move(opener);
}
void VRLAuthenticationUILiaison::setAccountModificationQuery(AccountModificationQuery query) {
    std::lock_guard l(seamsLock_);
    accountModificationRestricted_ = std::move(query);
}
void VRLAuthenticationUILiaison::setAppStateQuery(AppStateQuery query) {
    std::lock_guard l(seamsLock_);
    appStateQuery_ = std::move(query);
}

std::optional<kestros::UUID> VRLAuthenticationUILiaison::surrogateCheckinID() const {
    std::lock_guard l(surrogateCheckinIDLock_);
    return surrogateCheckinID_;
}
bool VRLAuthenticationUILiaison::hasPendingClientUIWork() const {
    return surrogateQueue_->syncValue([&] { return bool(pendingClientUIWork_); });
}
VRLAuthenticationUILiaison::ClientPtr VRLAuthenticationUILiaison::surrogateClient() const {
    return surrogateQueue_->syncValue([&] { return surrogateClient_; });
}

void VRLAuthenticationUILiaison::fail_(const UIBlock& block, Error error) {
    clientUIWorkQueue_->async([block, error = std::move(error)] { block(nullptr, nullptr, error); });
}

// ---- presentation operations ---------------------------------------------------------------------

void VRLAuthenticationUILiaison::presentKeepUsingUIForContext(const ContextPtr& context, const ClientPtr& client,
                                                              const std::string& quillonID, BoolCompletion completion) {
    _performBlockWithClient(client, context, true, true,
                            [quillonID, completion](ClientPtr c, ContextPtr ctx, ErrorOpt error) {
                                if (error) return completion(false, error);
                                c->proxyWithErrorHandler([completion](const Error& e) {
                                     VRL_LOG_AS("presentKeepUsingUIForContext", kVRLLogError,
                                                "Unable to call back to client! Error: %@", e);
                                     completion(false, e);
                                 }).call<&Client::presentKeepUsingUIForContext>(ctx, quillonID, completion);
                            });
}

void VRLAuthenticationUILiaison::dismissKeepUsingUIForContext(const ContextPtr& context, const ClientPtr& client,
                                                              BoolCompletion completion) {
    _performBlockWithClient(client, context, true, false, [completion](ClientPtr c, ContextPtr ctx, ErrorOpt error) {
        if (error) return completion(false, error);
        c->proxyWithErrorHandler([completion](const Error& e) {
             VRL_LOG_AS("dismissKeepUsingUIForContext", kVRLLogError, "Unable to call back to client! Error: %@", e);
             completion(false, e);
         }).call<&Client::dismissKeepUsingUIForContext>(ctx, completion);
    });
}

void VRLAuthenticationUILiaison::presentBasicLoginUIForContext(const ContextPtr& context, const ClientPtr& client,
                                                               LoginCompletion completion) {
    _performBlockWithClient(client, context, false, true, [completion](ClientPtr c, ContextPtr ctx, ErrorOpt error) {
        if (error) return completion(std::nullopt, std::nullopt, plist::Value(), error);
        c->proxyWithErrorHandler([completion](const Error& e) {
             VRL_LOG_AS("presentBasicLoginUIForContext", kVRLLogError, "Unable to call back to client! Error: %@", e);
             completion(std::nullopt, std::nullopt, plist::Value(), e);
         }).call<&Client::presentBasicLoginUIForContext>(ctx, completion);
    });
}

void VRLAuthenticationUILiaison::dismissBasicLoginUIForContext(const ContextPtr& context, const ClientPtr& client,
                                                               BoolCompletion completion) {
    _performBlockWithClient(client, context, false, false, [completion](ClientPtr c, ContextPtr ctx, ErrorOpt error) {
        if (error) return completion(false, error);
        c->proxyWithErrorHandler([completion](const Error& e) {
             VRL_LOG_AS("dismissBasicLoginUIForContext", kVRLLogError, "Could not dismiss UI! Error: %@", e);
             completion(false, e);
         }).call<&Client::dismissBasicLoginUIForContext>(ctx, [completion](bool, ErrorOpt clientError) {
            // Whatever the client says, the prompt is gone from the daemon's point of view.
            if (clientError)
                VRL_LOG_AS("dismissBasicLoginUIForContext", kVRLLogError, "Could not dismiss UI! Error: %@",
                           *clientError);
            completion(true, clientError);
        });
    });
}

void VRLAuthenticationUILiaison::presentLoginAlertForContext(const ContextPtr& context, const ClientPtr& client,
                                                             const ErrorOpt& alertError, const std::string& title,
                                                             const std::string& message, LoginCompletion completion) {
    _performBlockWithClient(
        client, context, false, false,
        [completion, alertError, title, message](ClientPtr c, ContextPtr ctx, ErrorOpt error) {
            if (error) return completion(std::nullopt, std::nullopt, plist::Value(), error);
            std::optional<Error> sent;
            if (alertError) sent = account::vrl_secureCodingCopy(*alertError);
            c->proxyWithErrorHandler([completion](const Error& e) {
                 VRL_LOG_AS("presentLoginAlertForContext", kVRLLogError, "Unable to call back to client! Error: %@", e);
                 completion(std::nullopt, std::nullopt, plist::Value(), e);
             })
                .call<&Client::presentLoginAlertForContext>(ctx, sent, std::optional<std::string>(title),
                                                            std::optional<std::string>(message), completion);
        });
}

void VRLAuthenticationUILiaison::presentSecondFactorUIForContext(const ContextPtr& context, const ClientPtr& client,
                                                                 CodeCompletion completion) {
    _performBlockWithClient(client, context, _isFullUICapabilityRequiredFor2FA(), true,
                            [completion](ClientPtr c, ContextPtr ctx, ErrorOpt error) {
                                if (error) return completion(std::nullopt, error);
                                c->proxyWithErrorHandler([completion](const Error& e) {
                                     VRL_LOG_AS("presentSecondFactorUIForContext", kVRLLogError,
                                                "Unable to call back to client! Error: %@", e);
                                     completion(std::nullopt, e);
                                 }).call<&Client::presentSecondFactorUIForContext>(ctx, completion);
                            });
}

void VRLAuthenticationUILiaison::dismissSecondFactorUIForContext(const ContextPtr& context, const ClientPtr& client,
                                                                 BoolCompletion completion) {
    _performBlockWithClient(client, context, _isFullUICapabilityRequiredFor2FA(), false,
                            [completion](ClientPtr c, ContextPtr ctx, ErrorOpt error) {
                                if (error) return completion(false, error);
                                c->proxyWithErrorHandler([completion](const Error& e) {
                                     VRL_LOG_AS("dismissSecondFactorUIForContext", kVRLLogError,
                                                "Unable to call back to client! Error: %@", e);
                                     completion(false, e);
                                 }).call<&Client::dismissSecondFactorUIForContext>(ctx, completion);
                            });
}

void VRLAuthenticationUILiaison::presentSecondFactorAlertForContext(const ContextPtr& context, const ClientPtr& client,
                                                                    const ErrorOpt& alertError,
                                                                    const std::string& title,
                                                                    const std::string& message,
                                                                    CodeCompletion completion) {
    _performBlockWithClient(client, context, _isFullUICapabilityRequiredFor2FA(), false,
                            [completion, alertError, title, message](ClientPtr c, ContextPtr ctx, ErrorOpt error) {
                                if (error) return completion(std::nullopt, error);
                                std::optional<Error> sent;
                                if (alertError) sent = account::vrl_secureCodingCopy(*alertError);
                                c->proxyWithErrorHandler([completion](const Error& e) {
                                     VRL_LOG_AS("presentSecondFactorAlertForContext", kVRLLogError,
                                                "Unable to call back to client! Error: %@", e);
                                     completion(std::nullopt, e);
                                 })
                                    .call<&Client::presentSecondFactorAlertForContext>(
                                        ctx, sent, std::optional<std::string>(title),
                                        std::optional<std::string>(message), completion);
                            });
}

void VRLAuthenticationUILiaison::presentServerProvidedUIForContext(const ContextPtr& context, const ClientPtr& client,
                                                                   const URLRequestPtr& request,
                                                                   const LoadDelegatePtr& delegate,
                                                                   ServerUICompletion completion) {
    _performBlockWithClient(
        client, context, true, true, [completion, request, delegate](ClientPtr c, ContextPtr ctx, ErrorOpt error) {
            if (error) return completion(nullptr, plist::Value(), error);
            c->proxyWithErrorHandler([completion](const Error& e) {
                 VRL_LOG_AS("presentServerProvidedUIForContext", kVRLLogError,
                            "Unable to call back to client! Error: %@", e);
                 completion(nullptr, plist::Value(), e);
             })
                .call<&Client::presentServerProvidedUIForContext>(
                    ctx, request, delegate,
                    [completion](HTTPResponsePtr response, plist::Value results, ErrorOpt uiError) {
                        if (uiError)
                            VRL_LOG_AS("presentServerProvidedUIForContext", kVRLLogError,
                                       "Request to show server UI came back with error: %@", *uiError);
                        completion(std::move(response), std::move(results), std::move(uiError));
                    });
        });
}

void VRLAuthenticationUILiaison::dismissServerProvidedUIForContext(const ContextPtr& context, const ClientPtr& client,
                                                                   BoolCompletion completion) {
    _performBlockWithClient(client, context, true, false, [completion](ClientPtr c, ContextPtr ctx, ErrorOpt error) {
        if (error) return completion(false, error);
        c->proxyWithErrorHandler([completion](const Error& e) {
             VRL_LOG_AS("dismissServerProvidedUIForContext", kVRLLogError, "Unable to call back to client! Error: %@",
                        e);
             completion(false, e);
         }).call<&Client::dismissServerProvidedUIForContext>(ctx, [completion](bool ok, ErrorOpt clientError) {
            if (!ok)
                VRL_LOG_AS("dismissServerProvidedUIForContext", kVRLLogError,
                           "Unable to tear down server UI! Error: %@", clientError);
            completion(ok, std::move(clientError));
        });
    });
}

// ---- dispatch ------------------------------------------------------------------------------------

void VRLAuthenticationUILiaison::_performBlockWithClient(const ClientPtr& client, const ContextPtr& context,
                                                         bool requireFullUICapability, bool allowRedirectToSettings,
                                                         UIBlock block) {
    if (inSyncBubble()) {
        VRL_LOG_AS("_performBlockWithClient", kVRLLogError, "In Sync Bubble. UI is not supported.");
        return fail_(block, vrlError(account::VRLErrorSecondaryActionWithoutUI));
    }
    const int64_t capability = context ? int64_t(context->_capabilityForUIDisplay()) : 0;
    if (capability == account::VRLQuillonIDAuthenticationUICapabilityUnknown) {
        VRL_LOG_AS("_performBlockWithClient", kVRLLogError,
                   "Context %@ has an unknown UI capability. Refusing to show UI.", context);
        return fail_(block, vrlError(account::VRLErrorUnknownUICapability));
    }
    if (capability == account::VRLQuillonIDAuthenticationUICapabilityNone) {
        if (!requireFullUICapability && _isBackgroundClient(client, context)) {
            VRL_LOG_AS("_performBlockWithClient", kVRLLogDebug, "Allowing BG process %@ to perform proxied FG auth.",
                       client);
        } else {
            auto self = shared_from_this();
            surrogateQueue_->async([self, client, context, requireFullUICapability, allowRedirectToSettings,
                                    block = std::move(block)]() mutable {
                self->runSurrogatePath_(client, context, requireFullUICapability, allowRedirectToSettings,
                                        std::move(block));
            });
            return;
        }
    }
    clientUIWorkQueue_->async([client, context, block = std::move(block)] { block(client, context, std::nullopt); });
}

void VRLAuthenticationUILiaison::runSurrogatePath_(const ClientPtr& client, const ContextPtr& context,
                                                   bool requireFullUICapability, bool allowRedirectToSettings,
                                                   UIBlock block) {
    surrogateQueue_->assertCurrent();
    VRL_LOG_AS("_performBlockWithClient", kVRLLogNotice, "Background auth...");
    if (surrogateClient_) {
        VRL_LOG_AS("_performBlockWithClient", kVRLLogNotice, "UI surrogate %@ already registered.", surrogateClient_);
        if (surrogateContext_ && context) surrogateContext_->_updateWithValuesFromContext(*context);
        clientUIWorkQueue_->async(
            [c = surrogateClient_, ctx = surrogateContext_, block = std::move(block)] { block(c, ctx, std::nullopt); });
        return;
    }
    VRL_LOG_AS("_performBlockWithClient", kVRLLogNotice, "No registered UI surrogate yet.");
    if (pendingClientUIWork_) {
        VRL_LOG_AS("_performBlockWithClient", kVRLLogError,
                   "Unable to fulfill BG UI request because we already have one in the works.");
        return fail_(block, vrlError(account::VRLErrorBackgroundRequestPending));
    }
    if (!allowRedirectToSettings) {
        VRL_LOG_AS("_performBlockWithClient", kVRLLogError, "Redirecting to Settings is not permitted for this call.");
        return fail_(block, vrlError(account::VRLErrorRedirectNotPermitted));
    }
    kestros::UUID checkinID = kestros::UUID::random();
    {
        std::lock_guard l(surrogateCheckinIDLock_);
        surrogateCheckinID_ = checkinID;
    }
    std::optional<Error> bringUpError;
    // The alert waits for the user on this queue, so that a check-in can only be handled after the
    // waiting work has been recorded below.
    _showAlertForSettingsLoginWithContext(
        context, client, requireFullUICapability, [&](bool goToSettings, ErrorOpt error) {
            if (error) {
                VRL_LOG_AS("_performBlockWithClient", kVRLLogError, "Failed to prompt for Settings redirect: %@", *error);
                bringUpError = error;
            } else if (goToSettings) {
                VRL_LOG_AS("_performBlockWithClient", kVRLLogNotice,
                           "Taking user to Settings/System Preferences for auth UI...");
                if (!_launchUISurrogateForContext(context, checkinID)) {
                    VRL_LOG_AS("_performBlockWithClient", kVRLLogError, "Unable to launch Settings!");
                    bringUpError = vrlError(account::VRLErrorSettingsLaunchFailed);
                }
            } else {
                VRL_LOG_AS("_performBlockWithClient", kVRLLogNotice, "User canceled Settings redirect.");
                bringUpError = vrlError(account::VRLErrorUserCancelled);
            }
        });
    if (bringUpError) {
        VRL_LOG_AS("_performBlockWithClient", kVRLLogError, "Surrogate bring up failed! Error: %@", *bringUpError);
        return fail_(block, *bringUpError);
    }
    VRL_LOG_AS("_performBlockWithClient", kVRLLogNotice, "Waiting for UI surrogate to check in...");
    pendingClientUIWork_ = std::move(block);
    pendingBGContext_ = context;
}

// ---- surrogate check-in and check-out ----------------------------------------------------------------

void VRLAuthenticationUILiaison::registerUISurrogateContext(const ContextPtr& context, const ClientPtr& client) {
    auto self = shared_from_this();
    surrogateQueue_->async([self, context, client] {
        if (!client || !client->isPermittedToBeUISurrogate()) {
            VRL_LOG_AS("registerUISurrogateContext", kVRLLogError,
                       "Client %@ is checking in as the UI surrogate without the entitlement %@. Ignoring it.",
                       client, kVRLUISurrogateEntitlement);
            return;
        }
        const std::optional<kestros::UUID> expected = self->surrogateCheckinID();
        const std::string presented = context ? context->identifier() : std::string();
        const std::optional<kestros::UUID> parsed = kestros::UUID::parse(presented);
        if (!expected || !parsed || *parsed != *expected) {
            VRL_LOG_AS("registerUISurrogateContext", kVRLLogError,
                       "Whoa! UI surrogate is checking in with an unexpected identifier %@. Waiting for %@...",
                       presented, expected ? expected->string() : std::string("(null)"));
            return;
        }
        VRL_LOG_AS("registerUISurrogateContext", kVRLLogNotice, "UI Surrogate %@ is checking in.", client);
        self->surrogateClient_ = client;
        self->surrogateContext_ = context;
        UIBlock work = std::move(self->pendingClientUIWork_);
        ContextPtr pendingContext = std::move(self->pendingBGContext_);
        self->pendingClientUIWork_ = nullptr;
        self->pendingBGContext_ = nullptr;
        if (!work) return;
        if (pendingContext) context->_updateWithValuesFromContext(*pendingContext);
        self->clientUIWorkQueue_->async(
            [work = std::move(work), client, context] { work(client, context, std::nullopt); });
    });
}

void VRLAuthenticationUILiaison::unregisterUISurrogateContext(const ContextPtr& context, const ClientPtr& client) {
    auto self = shared_from_this();
    surrogateQueue_->async([self, context, client] {
        if (!client || !client->isPermittedToBeUISurrogate()) {
            VRL_LOG_AS("unregisterUISurrogateContext", kVRLLogError,
                       "Client %@ is checking out as the UI surrogate without the entitlement %@. Ignoring it.",
                       client, kVRLUISurrogateEntitlement);
            return;
        }
        const std::optional<kestros::UUID> expected = self->surrogateCheckinID();
        const std::string presented = context ? context->identifier() : std::string();
        const std::optional<kestros::UUID> parsed = kestros::UUID::parse(presented);
        if (!expected || !parsed || *parsed != *expected) {
            VRL_LOG_AS("unregisterUISurrogateContext", kVRLLogError,
                       "Whoa! UI surrogate is checking out with an unexpected identifier %@. Expecting %@...",
                       presented, expected ? expected->string() : std::string("(null)"));
            return;
        }
        VRL_LOG_AS("unregisterUISurrogateContext", kVRLLogNotice, "UI Surrogate %@ is checking out.", client);
        self->surrogateContext_ = nullptr;
        self->surrogateClient_ = nullptr;
        std::lock_guard l(self->surrogateCheckinIDLock_);
        self->surrogateCheckinID_.reset();
    });
}

// ---- eligibility for proxied foreground sign-in ----------------------------------------------------

bool VRLAuthenticationUILiaison::_isBackgroundClient(const ClientPtr& client, const ContextPtr& context) {
    AccountModificationQuery restricted;
    {
        std::lock_guard l(seamsLock_);
        restricted = accountModificationRestricted_;
    }
    if (restricted && restricted()) {
        VRL_LOG_AS("_isBackgroundClient", kVRLLogError,
                   "Client %@ is being permitted to run FG auth, because Nimbrel settings are inaccessible.", client);
        return true;
    }
    if (!context || !context->_isProxyingForApp()) return false;
    if (!client || !client->isPermittedToProxy()) {
        VRL_LOG_AS("_isBackgroundClient", kVRLLogError,
                   "Client %@ is not permitted to use _isProxyingForApp. Falling back to BG behavior.", client);
        return false;
    }
    const bool fixedAccount = !nonEmpty(context->username()).empty() && !context->isUsernameEditable();
    if (!client->isPermittedToProxyInitialAuth() && !fixedAccount) {
        VRL_LOG_AS("_isBackgroundClient", kVRLLogNotice,
                   "Client %@ cannot proxy without specifying an immutable Quillon ID.", client);
        return false;
    }
    const std::string bundleID = nonEmpty(context->_proxiedAppBundleID());
    if (!bundleID.empty() && !_isAppWithBundleIDForeground(bundleID)) {
        VRL_LOG_AS("_isBackgroundClient", kVRLLogNotice,
                   "Ignoring FG proxying request because %@ is not currently foreground.", bundleID);
        return false;
    }
    return true;
}

bool VRLAuthenticationUILiaison::_isAppWithBundleIDForeground(const std::string& bundleIdentifier) {
    AppStateQuery query;
    {
        std::lock_guard l(seamsLock_);
        query = appStateQuery_;
    }
    const int32_t state = query ? query(bundleIdentifier) : 0;
    VRL_LOG_AS("_isAppWithBundleIDForeground", kVRLLogDebug, "State of app %@: %d.", bundleIdentifier, state);
    return state == kestros::wlx::kLDSApplicationStateForegroundRunning;
}

// ---- the settings alert ----------------------------------------------------------------------------

plist::Value VRLAuthenticationUILiaison::_optionsForCreatingUserNotificationWithTitle(
    const std::string& title, const std::string& message, const std::optional<std::string>& defaultButton,
    const std::optional<std::string>& alternateButton) {
    std::vector<std::pair<std::string, plist::Value>> entries;
    entries.emplace_back(kestros::usernotif::kAlertHeaderKey, plist::Value(title));
    entries.emplace_back(kestros::usernotif::kAlertMessageKey, plist::Value(message));
    if (alternateButton)
        entries.emplace_back(kestros::usernotif::kAlternateButtonTitleKey, plist::Value(*alternateButton));
    if (defaultButton) entries.emplace_back(kestros::usernotif::kDefaultButtonTitleKey, plist::Value(*defaultButton));
    entries.emplace_back(kestros::usernotif::kAlertTopMostKey, plist::Value(true));
    entries.emplace_back(kestros::usernotif::LDUserNotificationDontDismissOnUnlock, plist::Value(true));
    return plist::Value::dictionary(std::move(entries));
}

void VRLAuthenticationUILiaison::_showAlertForSettingsLoginWithContext(const ContextPtr& context,
                                                                       const ClientPtr& client, bool needFullUI,
                                                                       const BoolCompletion& completion) {
    const std::string username = context ? nonEmpty(context->username()) : std::string();
    const bool recovery = context && context->needsCredentialRecovery();
    std::string title, message, defaultButton, alternateButton;
    if (recovery) {
        title = localized("FORGOT_PASSWORD_ALERT_TITLE");
        message =
            account::VRLDevice::currentDevice()->deviceSpecificLocalizedStringWithKey("FORGOT_PASSWORD_ALERT_MESSAGE");
        defaultButton = localized("FORGOT_PASSWORD_ALERT_CANCEL_BUTTON");
        alternateButton = localized("FORGOT_PASSWORD_ALERT_RESET_BUTTON");
    } else {
        if (!username.empty() && needFullUI) {
            title = localized("CONTINUE_AUTH_ALERT_TITLE");
            message = account::vrl_formatLocalized(localized("CONTINUE_AUTH_ALERT_MESSAGE"), {username});
        } else if (!username.empty()) {
            title = localized("PASSWORD_ALERT_TITLE_WITH_USERNAME");
            message = account::vrl_formatLocalized(localized("PASSWORD_ALERT_MESSAGE_WITH_USERNAME"), {username});
        } else {
            title = localized("PASSWORD_ALERT_TITLE");
            message = localized("PASSWORD_ALERT_MESSAGE");
        }
        defaultButton = localized("PASSWORD_ALERT_SETTINGS_BUTTON");
        alternateButton = localized("PASSWORD_ALERT_CANCEL_BUTTON");
    }
    if (kestros::device::isInternalBuild()) {
        const std::string clientName = client ? client->name() : std::string("?");
        const std::string proxiedApp = context ? nonEmpty(context->_proxiedAppName()) : std::string();
        const std::string blame =
            !proxiedApp.empty()
                ? account::vrl_formatLocalized(localized("PASSWORD_ALERT_MESSAGE_PROXY_INTERNAL_BLAME"),
                                               {proxiedApp, clientName})
                : account::vrl_formatLocalized(localized("PASSWORD_ALERT_MESSAGE_INTERNAL_BLAME"), {clientName});
        message += "\n\n" + blame;
    }
    const plist::Value options =
        _optionsForCreatingUserNotificationWithTitle(title, message, defaultButton, alternateButton);

    AlertPresenter present;
    {
        std::lock_guard l(seamsLock_);
        present = alertPresenter_;
    }
    const std::optional<int32_t> response = present ? present(options) : std::nullopt;
    if (!response) return completion(false, vrlError(account::VRLErrorCredentialsNeededWithoutUI));
    const int32_t button = *response & 3;
    if (button == kestros::usernotif::kAlertCancelResponse)
        return completion(false, vrlError(account::VRLErrorCredentialsNeededWithoutUI));
    const bool defaultChosen = button == kestros::usernotif::kAlertDefaultResponse;
    // In the recovery case the default button is the cancel button.
    completion(recovery ? !defaultChosen : defaultChosen, std::nullopt);
}

// ---- opening the settings app ----------------------------------------------------------------------

std::string VRLAuthenticationUILiaison::_surrogateURLForContext(const ContextPtr& context,
                                                                const kestros::UUID& checkinID) {
    std::string url = "prefs:notifyVerilo=true&veriloContextID=" + checkinID.string();
    const int32_t serviceType = context ? context->serviceType() : 0;
    std::string root;
    switch (serviceType) {
        case 1:
            root = "Keepon";
            break;
        case 2:
        case 3:
            root = "STORE";
            break;
        case 4:
            root = "MESSAGES";
            break;
        case 5:
            root = "VISORAL";
            break;
        case 6:
            root = "ZINDORA";
            break;
        default:
            VRL_LOG_AS("_launchUISurrogateForContext", kVRLLogError,
                       "Invalid Quillon ID service type %@. Falling back to Nimbrel.", serviceType);
            root = "Keepon";
            break;
    }
    const std::string username = context ? nonEmpty(context->username()) : std::string();
    if (auto manager = VRLAccountManager::sharedInstance(); manager && !username.empty()) {
        if (auto nimbrel = manager->NimbrelAccountForQuillonID(username)) {
            if (manager->isPrimaryNimbrelAccount(nimbrel)) {
                VRL_LOG_AS("_launchUISurrogateForContext", kVRLLogNotice,
                           "Overriding Settings landing spot because the Quillon ID %@ is used for Nimbrel.", username);
                root = "Keepon";
            } else if (root == "Keepon") {
                root = "ACCOUNT_SETTINGS&path=" + nimbrel->identifier();
            }
        }
    }
    url += "&root=" + root;
    return url;
}

bool VRLAuthenticationUILiaison::_launchUISurrogateForContext(const ContextPtr& context,
                                                              const kestros::UUID& checkinID) {
    const std::string url = _surrogateURLForContext(context, checkinID);
    VRL_LOG_AS("_launchUISurrogateForContext", kVRLLogNotice, "Opening internal URL: %@", url);
    URLOpener open;
    {
        std::lock_guard l(seamsLock_);
        open = urlOpener_;
    }
    return open ? open(url) : false;
}

}  // namespace keyvard
