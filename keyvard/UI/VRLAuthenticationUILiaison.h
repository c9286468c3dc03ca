#pragma once
// The daemon shows no UI itself. Every prompt a sign-in needs goes through this one process-wide
// liaison, which decides who draws it: the requesting client over its own connection, a
// background client allowed to act for the foreground app, or the settings app brought up as a UI
// surrogate (after the user agreed in a system alert) once it has checked in with the identifier
// the liaison gave it. Failures reach the caller as errors of the authentication error domain,
// always on the work queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/base/UUID.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::account {
class VRLQuillonIDAuthenticationContext;
class VRLQuillonIDServerResourceLoadDelegate;
class VRLURLRequest;
class VRLHTTPURLResponse;
}  // namespace kestros::account

namespace keyvard {

class VRLClient;

class VRLAuthenticationUILiaison : public std::enable_shared_from_this<VRLAuthenticationUILiaison> {
public:
    using Context = kestros::account::VRLQuillonIDAuthenticationContext;
    using ContextPtr = std::shared_ptr<Context>;
    using ClientPtr = std::shared_ptr<VRLClient>;
    using ErrorOpt = std::optional<kestros::Error>;
    using URLRequestPtr = std::shared_ptr<kestros::account::VRLURLRequest>;
    using HTTPResponsePtr = std::shared_ptr<kestros::account::VRLHTTPURLResponse>;
    using LoadDelegatePtr = std::shared_ptr<kestros::account::VRLQuillonIDServerResourceLoadDelegate>;

    using BoolCompletion = std::function<void(bool, ErrorOpt)>;
    // Account name, password, additional data (a dictionary or null), error.
    using LoginCompletion = std::function<void(std::optional<std::string> username, std::optional<std::string> password,
                                               kestros::plist::Value additionalData, ErrorOpt error)>;
    // The login code as the client typed it (a number), or an error.
    using CodeCompletion = std::function<void(std::optional<int64_t> code, ErrorOpt error)>;
    // The final HTTP response of the page, the client's results dictionary (or null), an error.
    using ServerUICompletion = std::function<void(HTTPResponsePtr response, kestros::plist::Value results, ErrorOpt error)>;
    // Called with a client and a context to send the request there; with an error alone to fail it.
    using UIBlock = std::function<void(ClientPtr client, ContextPtr context, ErrorOpt error)>;

    // Answers of the system alert that offers the settings app.
    // nullopt: the alert could not be shown; otherwise the shell's response number.
    using AlertPresenter = std::function<std::optional<int32_t>(const kestros::plist::Value& options)>;
    // Opens a URL with the platform's application launcher; false when it could not.
    using URLOpener = std::function<bool(const std::string& url)>;
    // The shell's state of an application (8: in the foreground).
    using AppStateQuery = std::function<int32_t(const std::string& bundleIdentifier)>;
    // True when device management has explicitly turned account modification off.
    using AccountModificationQuery = std::function<bool()>;

    // The settings app, which serves "prefs:" URLs and checks in as the UI surrogate.
    static constexpr const char* kSettingsAppBundleID = "com.quillon.Preferences";

    static std::shared_ptr<VRLAuthenticationUILiaison> sharedInstance();

    // Presentation operations: return at once; the completion runs exactly once.
    void presentKeepUsingUIForContext(const ContextPtr& context, const ClientPtr& client, const std::string& quillonID,
                                      BoolCompletion completion);
    void dismissKeepUsingUIForContext(const ContextPtr& context, const ClientPtr& client, BoolCompletion completion);
    void presentBasicLoginUIForContext(const ContextPtr& context, const ClientPtr& client, LoginCompletion completion);
    // True with the client's error whenever the client answered.
    void dismissBasicLoginUIForContext(const ContextPtr& context, const ClientPtr& client, BoolCompletion completion);
    void presentLoginAlertForContext(const ContextPtr& context, const ClientPtr& client, const ErrorOpt& error,
                                     const std::string& title, const std::string& message, LoginCompletion completion);
    void presentSecondFactorUIForContext(const ContextPtr& context, const ClientPtr& client, CodeCompletion completion);
    void dismissSecondFactorUIForContext(const ContextPtr& context, const ClientPtr& client, BoolCompletion completion);
    void presentSecondFactorAlertForContext(const ContextPtr& context, const ClientPtr& client,
                                            const ErrorOpt& error, const std::string& title,
                                            const std::string& message, CodeCompletion completion);
    void presentServerProvidedUIForContext(const ContextPtr& context, const ClientPtr& client,
                                           const URLRequestPtr& request, const LoadDelegatePtr& delegate,
                                           ServerUICompletion completion);
    void dismissServerProvidedUIForContext(const ContextPtr& context, const ClientPtr& client,
                                           BoolCompletion completion);

    // The settings app checks in as (or out of being) the UI surrogate, with the identifier that
    // the liaison put in the URL that opened it. Only a client entitled to be the surrogate
    // counts (kVRLUISurrogateEntitlement): the identifier is known to whoever saw the URL.
    void registerUISurrogateContext(const ContextPtr& context, const ClientPtr& client);
    void unregisterUISurrogateContext(const ContextPtr& context, const ClientPtr& client);

    // Whether a client without UI of its own may let the foreground app show this request's UI.
    bool _isBackgroundClient(const ClientPtr& client, const ContextPtr& context);
    bool _isAppWithBundleIDForeground(const std::string& bundleIdentifier);

    // The steps below are public so that their own tests can reach them.
    void _performBlockWithClient(const ClientPtr& client, const ContextPtr& context, bool requireFullUICapability,
                                 bool allowRedirectToSettings, UIBlock block);
    // Blocks until the user answered; completes with (go to settings, error).
    void _showAlertForSettingsLoginWithContext(const ContextPtr& context, const ClientPtr& client, bool needFullUI,
                                               const BoolCompletion& completion);
    static kestros::plist::Value _optionsForCreatingUserNotificationWithTitle(const std::string& title,
                                                                             const std::string& message,
                                                                             const std::optional<std::string>& defaultButton,
                                                                             const std::optional<std::string>& alternateButton);
    bool _launchUISurrogateForContext(const ContextPtr& context, const kestros::UUID& checkinID);
    // The URL that opens the settings app for a context and check-in identifier.
    std::string _surrogateURLForContext(const ContextPtr& context, const kestros::UUID& checkinID);

    // Second-factor prompts never need the full UI.
    static constexpr bool _isFullUICapabilityRequiredFor2FA() { return false; }

    // Platform seams (defaults: the shell's user notifications, the launcher, the shell's
    // application-state query).
    static AlertPresenter defaultAlertPresenter();
    static URLOpener defaultURLOpener();
    void setAlertPresenter(AlertPresenter presenter);
    void setURLOpener(URLOpener opener);
    void setAppStateQuery(AppStateQuery query);
    void setAccountModificationQuery(AccountModificationQuery query);

    // Test views of the surrogate state (read on the surrogate queue).
    std::optional<kestros::UUID> surrogateCheckinID() const;
    bool hasPendingClientUIWork() const;
    ClientPtr surrogateClient() const;
    const kestros::dispatch::QueuePtr& surrogateQueue() const { return surrogateQueue_; }
    const kestros::dispatch::QueuePtr& clientUIWorkQueue() const { return clientUIWorkQueue_; }

    VRLAuthenticationUILiaison();
    ~VRLAuthenticationUILiaison();

private:
    void runSurrogatePath_(const ClientPtr& client, const ContextPtr& context, bool requireFullUICapability,
                           bool allowRedirectToSettings, UIBlock block);
    void fail_(const UIBlock& block, kestros::Error error);

    kestros::dispatch::QueuePtr surrogateQueue_;
    kestros::dispatch::QueuePtr clientUIWorkQueue_;

    mutable std::mutex surrogateCheckinIDLock_;
    std::optional<kestros::UUID> surrogateCheckinID_;

    // Used on the surrogate queue only.
    ClientPtr surrogateClient_;
    ContextPtr surrogateContext_;
    UIBlock pendingClientUIWork_;
    ContextPtr pendingBGContext_;

    mutable std::mutex seamsLock_;
    AlertPresenter alertPresenter_;
    URLOpener urlOpener_;
    AppStateQuery appStateQuery_;
    AccountModificationQuery accountModificationRestricted_;
};

}  // namespace keyvard
