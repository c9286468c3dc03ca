#pragma once

// Dialogs other programs ask for over "com.quillon.LDUserNotification": each creation request
// becomes a dialog (an action sheet with up to three buttons) handed to the alert manager; update
// and cancel requests reach the sender's own dialog with the same token; the chosen button, or
// cancel, goes back on the request's reply port. Main thread.
//
// Asks the shell refuses (answered at once with the cancel response): an alert service name
// reserved for the shell's own alerts, a never-deny request from a process without the
// never-deny entitlement, and a never-deny request that also names an alert service name.
// A sound or localization path outside the system's sound and bundle roots is ignored.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertPolicy.h"
#include "Whirlex/Alerts/WLXAlertSheetViewController.h"
#include "Whirlex/Alerts/WLXUISound.h"
#include "Whirlex/Notifications/WLXUserNotificationRequest.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/mach/Port.h"
#include "kestros/runloop/PortSource.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/wlx/WLXPITimer.h"
#include "kestros/wlx/WLXSUITriggerRegistration.h"

namespace whirlex {

inline constexpr const char* kWLXUserNotificationSystemAlertServiceName = "com.quillon.whirlex.system.alert";
inline constexpr uint32_t kWLXUserNotificationAlertPriority = 200;
inline constexpr uint32_t kWLXUserNotificationSendTimeoutMilliseconds = 100;
inline constexpr const char* kWLXUserNotificationUITriggerName = "com.quillon.whirlex.usernotification";

class WLXUserNotificationViewController;

class WLXUserNotificationViewControllerDelegate {
public:
    virtual ~WLXUserNotificationViewControllerDelegate() = default;
    virtual void dismissController(const std::shared_ptr<WLXUserNotificationViewController>& dialog) = 0;
};

// Keeps a dialog that must never be denied from being refused: the default rule for an incoming
// alert of its service name, with "refuse" turned into "queue below".
class WLXUserNotificationPolicy : public kestros::ui::WUISAlertPolicy {
public:
    explicit WLXUserNotificationPolicy(std::string alertServiceName);
    const std::string& alertServiceName() const { return alertServiceName_; }
    bool hasPresentationRuleForExistingAlertItem(const kestros::ui::WUISAlertItem& existing,
                                                 const kestros::ui::WUISAlertItem& incoming) const override;
    // Unspecified for pairs it has no rule for.
    int presentationRuleForExistingAlertItem(const kestros::ui::WUISAlertItem& existing,
                                             const kestros::ui::WUISAlertItem& incoming) override;

private:
    std::string alertServiceName_;
    std::shared_ptr<kestros::ui::WUISMatrixAlertPolicy> policyTemplate_;
};

// The process a request came from, as the receiver's audit trailer names it.
struct WLXUserNotificationSender {
    uint32_t pid = 0;
    uint64_t startTime = 0;
    bool operator==(const WLXUserNotificationSender&) const = default;
};

// What a dialog sounds: the request's sound file, or the default tone alert when there is none or
// it cannot be opened. There is no sound device here: playing is kept as state.
struct WLXUserNotificationSound {
    static constexpr int kDefaultToneAlertType = 16;
    std::optional<std::string> file;  // none: the tone alert
    int toneAlertType = kDefaultToneAlertType;
    // What the shell's sound controller plays: the file as a media item, or the tone alert.
    WLXUISoundPtr uiSound;
    bool playing = false;
};

class WLXUserNotificationViewController : public kestros::ui::WUISAlertViewController,
                                          public kestros::ui::WUISAlertAnimatedTransitioning {
public:
    // Takes over the reply right (released when the dialog ends or its client goes away).
    static std::shared_ptr<WLXUserNotificationViewController> create(const kestros::plist::Value& message,
                                                                     kestros::mach::mach_port_t replyPort,
                                                                     int32_t requestFlags,
                                                                     const kestros::mach::audit_token_t& auditToken);
    ~WLXUserNotificationViewController() override;

    void updateWithMessage(const kestros::plist::Value& message, int32_t requestFlags);
    void activate() override;
    void deactivate() override;
    void cancel();

    int32_t token() const { return token_; }
    int32_t timeout() const { return timeout_; }
    uint32_t replyPort() const { return replyPort_; }
    uint32_t replyFlags() const { return replyFlags_; }
    int32_t requestFlags() const { return requestFlags_; }
    const WLXUserNotificationSender& sender() const { return sender_; }
    const std::vector<int>& buttons() const { return buttons_; }
    const std::optional<std::string>& alertHeader() const { return alertHeader_; }
    const std::optional<std::string>& alertMessage() const { return alertMessage_; }
    const std::optional<std::string>& defaultButtonTitle() const { return defaultButtonTitle_; }
    const std::optional<std::string>& alternateButtonTitle() const { return alternateButtonTitle_; }
    const std::optional<std::string>& otherButtonTitle() const { return otherButtonTitle_; }
    const std::optional<std::string>& soundPath() const { return soundPath_; }
    const std::optional<std::string>& iconPath() const { return iconPath_; }
    const std::optional<std::vector<double>>& alertTint() const { return alertTint_; }
    bool defaultButtonNotSet() const { return defaultButtonNotSet_; }
    bool alertDismissed() const { return alertDismissed_; }
    bool expirationTimerScheduled() const { return expirationTimer_ && expirationTimer_->isValid(); }
    const std::shared_ptr<WLXAlertSheetViewController>& alertSheet() const { return alertSheet_; }
    // The service name the dialog is shown under (the request may name its own).
    const std::string& dialogAlertServiceName() const { return serviceName_; }

    void setDelegate(std::weak_ptr<WLXUserNotificationViewControllerDelegate> d) { delegate_ = std::move(d); }
    void setPolicyOverrideAssertion(std::shared_ptr<WLXAlertPolicyAssertion> a) { policyOverrideAssertion_ = std::move(a); }
    const std::shared_ptr<WLXAlertPolicyAssertion>& policyOverrideAssertion() const { return policyOverrideAssertion_; }

    std::vector<WLXUIAlertActionPtr> actions();
    void loadView() override;
    void viewWillAppear(bool animated) override;
    std::string className() const override { return "WLXUserNotificationViewController"; }
    std::string description() const override;

    bool allowAutoDismissAfterBacklightOff() const override { return false; }
    bool isDNDAlertViewController() const override { return true; }
    bool canBeSilencedByDND() const override { return true; }
    bool implementsWantsDismissalForDNDGesture() const override { return true; }
    bool wantsDismissalForDNDGesture() const override { return false; }

    kestros::ui::WUISAlertAnimatorPtr animationControllerForPresentation() override;
    kestros::ui::WUISAlertAnimatorPtr animationControllerForDismissal() override;
    double alertTransitionDuration(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context) override;
    void animateAlertTransition(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context) override;

    // Answers with the response code (at most once), cleans up and dismisses.
    void sendResponse(int code);
    // Whether the sound policy let the dialog sound (once).
    bool soundPlayed() const { return soundPlayed_; }
    // Made on first use.
    WLXUserNotificationSound& sound();

private:
    explicit WLXUserNotificationViewController(std::string alertServiceName);
    void setDefaultButtonTitle(std::optional<std::string> title);
    void cleanup();
    void dismissAlert();
    void reloadData();
    void adoptSheet();
    void resetExpirationTimer();
    void handleExpiration();
    void releaseReplyPort();
    void playSoundIfAllowed();
    std::optional<std::string> safeLocalizedValue(const WLXUserNotificationText& text,
                                                  const kestros::bundle::BundlePtr& bundle) const;

    std::weak_ptr<WLXUserNotificationViewController> self_;
    kestros::mach::mach_port_t replyPort_ = kestros::mach::MACH_PORT_NULL;
    kestros::mach::DeadNameSourcePtr portWatcher_;
    int32_t requestFlags_ = 0;
    int32_t token_ = 0, timeout_ = 0;
    uint32_t replyFlags_ = 0;
    std::shared_ptr<WLXAlertSheetViewController> alertSheet_;
    std::shared_ptr<kestros::wlx::WLXPITimer> expirationTimer_;
    std::optional<WLXUserNotificationSound> sound_;
    bool soundPlayed_ = false, defaultButtonNotSet_ = true, alertDismissed_ = false;
    std::vector<int> buttons_;
    std::weak_ptr<WLXUserNotificationViewControllerDelegate> delegate_;
    std::shared_ptr<WLXAlertPolicyAssertion> policyOverrideAssertion_;
    std::optional<std::string> soundPath_, alertHeader_, alertMessage_, defaultButtonTitle_, alternateButtonTitle_,
        otherButtonTitle_, iconPath_;
    std::optional<std::vector<double>> alertTint_;
    std::string serviceName_;
    WLXUserNotificationSender sender_;
};
using WLXUserNotificationViewControllerPtr = std::shared_ptr<WLXUserNotificationViewController>;

// Sends the 28-byte answer on a send-once reply right; false when it could not go within 100 ms
// (the right is then still held).
bool WLXUserNotificationSendResponse(kestros::mach::mach_port_t replyPort, int32_t code);

class WLXUserNotificationAlertProvider : public WLXAlertProvider,
                                         public WLXUserNotificationViewControllerDelegate,
                                         public kestros::wlx::WLXSUIProvider {
public:
    // Created once by the start-up: starts the server and registers with the alert manager.
    static std::shared_ptr<WLXUserNotificationAlertProvider> sharedInstance();
    ~WLXUserNotificationAlertProvider() override;

    std::string providerName() const override { return "WLXUserNotificationAlertProvider"; }
    void dismissController(const WLXUserNotificationViewControllerPtr& dialog) override;

    // One received message: owns its rights (the reply right goes to the dialog it creates, or is
    // answered and released here).
    void handleMessage(kestros::mach::mach_msg_header_t* message, size_t bufferSize);
    const std::vector<WLXUserNotificationViewControllerPtr>& alerts() const { return alerts_; }
    kestros::mach::mach_port_t servicePort() const { return port_; }

    // The UI trigger: a notice through the user-notification interface (the shell's own service),
    // with the dictionary's "title", "message" and "button" or stand-in texts.
    void requestUITrigger(kestros::wlx::WLXSUITriggerRegistration& registration, const std::string& name,
                          const std::optional<kestros::plist::Value>& dictionary, int64_t reason,
                          Completion completion) override;

private:
    WLXUserNotificationAlertProvider() = default;
    void start();
    WLXUserNotificationViewControllerPtr firstAlertWithToken(int32_t token, const WLXUserNotificationSender& sender) const;
    // Why the shell refuses the ask, or empty.
    std::string refusalReason(const WLXUserNotificationContents& contents, const kestros::mach::audit_token_t& token) const;

    kestros::mach::mach_port_t port_ = kestros::mach::MACH_PORT_NULL;
    kestros::runloop::PortSourcePtr source_;
    kestros::runloop::RunLoopPtr loop_;
    std::vector<WLXUserNotificationViewControllerPtr> alerts_;
    bool longMessageNext_ = true;
};

}  // namespace whirlex
