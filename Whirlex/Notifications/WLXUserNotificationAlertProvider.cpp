#include "Whirlex/Notifications/WLXUserNotificationAlertProvider.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include "Whirlex/Alerts/WLXAlertRootViewController.h"
#include "Whirlex/Alerts/WLXAlertSoundPolicy.h"
#include "Whirlex/Alerts/WLXHapticEventLog.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/Launch/WLXUtilities.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/mach/Server.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/Mode.h"
#include "kestros/time/Clock.h"
#include "kestros/usernotif/DialogRequest.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSConstants.h"
#include "Whirlex/MachServices/WLXMachAuthentication.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "kestros/plist/Serialization.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::mach;
namespace cat = kestros::wlx::WLXLogCategory;

// ---- policy

WLXUserNotificationPolicy::WLXUserNotificationPolicy(std::string alertServiceName)
    : alertServiceName_(std::move(alertServiceName)), policyTemplate_(ui::WUISMatrixAlertPolicy::defaultAlertPolicy()) {}

bool WLXUserNotificationPolicy::hasPresentationRuleForExistingAlertItem(const ui::WUISAlertItem&,
                                                                        const ui::WUISAlertItem& incoming) const {
    return incoming.identifier() == alertServiceName_;
}

int WLXUserNotificationPolicy::presentationRuleForExistingAlertItem(const ui::WUISAlertItem& existing,
                                                                    const ui::WUISAlertItem& incoming) {
    if (!hasPresentationRuleForExistingAlertItem(existing, incoming)) return ui::WUISAlertPresentationRuleUnspecified;
    int rule = policyTemplate_->presentationRuleForExistingAlertItem(existing, incoming);
    if (rule == ui::WUISAlertPresentationRuleDeny) {
        WLXLOG(cat::kGeneral, 5, "Overriding denied rule and queueing incoming item {} with existing item {}",
               incoming.identifier(), existing.identifier());
        rule = ui::WUISAlertPresentationRuleBelow;
    }
    return rule;
}

// ---- the answer

bool WLXUserNotificationSendResponse(mach_port_t replyPort, int32_t code) {
    if (!MACH_PORT_VALID(replyPort)) return false;
    struct {
        mach_msg_header_t header;
        uint32_t zero;
    } reply{};
    reply.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND_ONCE, 0);
    reply.header.msgh_size = sizeof reply;
    reply.header.msgh_remote_port = replyPort;
    reply.header.msgh_id = code;
    static_assert(sizeof reply == 28);
    return mach_msg(&reply.header, MACH_SEND_MSG | MACH_SEND_TIMEOUT, sizeof reply, 0, MACH_PORT_NULL,
                    kWLXUserNotificationSendTimeoutMilliseconds, MACH_PORT_NULL) == MACH_MSG_SUCCESS;
}

// ---- the dialog

WLXUserNotificationViewController::WLXUserNotificationViewController(std::string alertServiceName)
    : WUISAlertViewController(alertServiceName, kWLXUserNotificationAlertPriority), serviceName_(alertServiceName) {}

WLXUserNotificationViewControllerPtr WLXUserNotificationViewController::create(const plist::Value& message,
                                                                               mach_port_t replyPort, int32_t requestFlags,
                                                                               const audit_token_t& auditToken) {
    // The alert system files the dialog under its service name from the start.
    auto named = WLXUserNotificationContentsFromDictionary(message).alertServiceName;
    WLXUserNotificationViewControllerPtr vc(
        new WLXUserNotificationViewController(named.value_or(kWLXUserNotificationSystemAlertServiceName)));
    vc->self_ = vc;
    vc->replyPort_ = replyPort;
    vc->requestFlags_ = requestFlags;
    vc->sender_ = {auditToken.val[5], mach::audit_token_to_start_time(auditToken)};
    if (MACH_PORT_VALID(replyPort)) {
        std::weak_ptr<WLXUserNotificationViewController> weak = vc;
        // The client went away: the answer can no longer be delivered, the dialog stays.
        vc->portWatcher_ = DeadNameSource::create(replyPort, dispatch::Queue::main(), [weak] {
            if (auto self = weak.lock()) {
                self->portWatcher_.reset();
                self->releaseReplyPort();
            }
        });
    }
    vc->updateWithMessage(message, requestFlags);
    return vc;
}

WLXUserNotificationViewController::~WLXUserNotificationViewController() {
    if (portWatcher_) portWatcher_->cancel();
    releaseReplyPort();
    if (expirationTimer_) expirationTimer_->invalidate();
}

void WLXUserNotificationViewController::releaseReplyPort() {
    if (MACH_PORT_VALID(replyPort_)) mach_port_deallocate(mach_task_self(), replyPort_);
    replyPort_ = MACH_PORT_NULL;
}

std::optional<std::string> WLXUserNotificationViewController::safeLocalizedValue(const WLXUserNotificationText& text,
                                                                                 const bundle::BundlePtr& bundle) const {
    switch (text.kind) {
        case WLXUserNotificationText::kNone: return std::nullopt;
        case WLXUserNotificationText::kString:
            return bundle ? bundle->localizedString(text.string, "", {}) : text.string;
        case WLXUserNotificationText::kList:
            // Only a string is a text: a list shows none.
            return std::nullopt;
    }
    return std::nullopt;
}

void WLXUserNotificationViewController::setDefaultButtonTitle(std::optional<std::string> title) {
    if (title) {
        defaultButtonTitle_ = std::move(title);
        defaultButtonNotSet_ = false;
        return;
    }
    std::string label;
    if (auto b = bundle::Bundle::main()) label = b->localizedString("ALERT_CHEVRON_DISMISS_LABEL", "", "Alerts");
    if (label.empty() || label == "ALERT_CHEVRON_DISMISS_LABEL") label = "Dismiss";
    defaultButtonTitle_ = label;
    defaultButtonNotSet_ = true;
}

void WLXUserNotificationViewController::updateWithMessage(const plist::Value& message, int32_t) {
    if (alertDismissed_) return;
    auto c = WLXUserNotificationContentsFromDictionary(message);
    token_ = c.token;
    timeout_ = c.timeout;
    soundPath_ = c.soundPath && WLXUserNotificationSoundPathAllowed(*c.soundPath) ? c.soundPath : std::nullopt;
    iconPath_ = c.iconPath;
    bundle::BundlePtr bundle;
    if (c.localizationPath) {
        if (WLXUserNotificationLocalizationPathAllowed(*c.localizationPath)) {
            if (auto opened = bundle::Bundle::open(root::path(*c.localizationPath))) bundle = *opened;
        } else {
            KESTROS_LOG(log::kNotice, "User notification: localization path outside the bundle roots ignored");
        }
    }
    alertHeader_ = safeLocalizedValue(c.header, bundle);
    alertMessage_ = safeLocalizedValue(c.message, bundle);
    setDefaultButtonTitle(safeLocalizedValue(c.defaultButtonTitle, bundle));
    alternateButtonTitle_ = safeLocalizedValue(c.alternateButtonTitle, bundle);
    otherButtonTitle_ = safeLocalizedValue(c.otherButtonTitle, bundle);
    alertTint_ = c.tint ? WLXSStringToHexColorValues(*c.tint) : std::nullopt;
    // The shell's own names stay the shell's, whether asked for at creation or in an update.
    if (c.alertServiceName && !WLXUserNotificationAlertServiceNameIsReserved(*c.alertServiceName))
        serviceName_ = *c.alertServiceName;
    buttons_ = {0};
    if (alternateButtonTitle_) buttons_.push_back(1);
    if (otherButtonTitle_) buttons_.push_back(2);
    reloadData();
}

void WLXUserNotificationViewController::reloadData() {
    if (!alertSheet_) return;
    // The sheet takes its texts and actions when made: the new one replaces the one on screen.
    auto old = std::exchange(alertSheet_, WLXAlertSheetViewController::alertSheetControllerWithActions(
                                              actions(), alertHeader_.value_or(""), alertMessage_.value_or("")));
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
    old->removeFromParentViewController();
    if (isViewLoaded()) adoptSheet();
}

void WLXUserNotificationViewController::adoptSheet() {
    addChildViewController(alertSheet_);
    WLXBecomeFirstResponderIfNotAlreadyInResponderChain(*alertSheet_);
    view()->addSubview(alertSheet_->view());
}

std::vector<WLXUIAlertActionPtr> WLXUserNotificationViewController::actions() {
    std::vector<WLXUIAlertActionPtr> out;
    for (int b : buttons_) {
        const auto& title = b == 0 ? defaultButtonTitle_ : b == 1 ? alternateButtonTitle_ : otherButtonTitle_;
        std::weak_ptr<WLXUserNotificationViewController> weak = self_;
        out.push_back(WLXUIAlertAction::actionWithTitle(title.value_or(""), 0, [weak, b](WLXUIAlertAction&) {
            if (auto self = weak.lock()) self->sendResponse(b);
        }));
    }
    return out;
}

void WLXUserNotificationViewController::loadView() {
    WUISAlertViewController::loadView();
    alertSheet_ = WLXAlertSheetViewController::alertSheetControllerWithActions(actions(), alertHeader_.value_or(""),
                                                                              alertMessage_.value_or(""));
    adoptSheet();
}

std::string WLXUserNotificationViewController::description() const {
    return serviceName_ + " \"" + alertHeader_.value_or("") + "\"";
}

ui::WUISAlertAnimatorPtr WLXUserNotificationViewController::animationControllerForPresentation() {
    return std::static_pointer_cast<WUISAlertAnimatedTransitioning>(self_.lock());
}

ui::WUISAlertAnimatorPtr WLXUserNotificationViewController::animationControllerForDismissal() {
    if (alertSheet_) return std::static_pointer_cast<WUISAlertAnimatedTransitioning>(self_.lock());
    return std::make_shared<WLXAlertNullAnimator>();
}

double WLXUserNotificationViewController::alertTransitionDuration(const ui::WUISAlertAnimatedTransitionContextPtr& context) {
    if (!context || !alertSheet_) return 0;
    if (context->action() == ui::WUISAlertTransitionActionPresent) return alertSheet_->animationDurationForPresentation();
    if (context->action() == ui::WUISAlertTransitionActionDismiss) return alertSheet_->animationDurationForDismissal();
    return 0;
}

void WLXUserNotificationViewController::animateAlertTransition(const ui::WUISAlertAnimatedTransitionContextPtr& context) {
    if (!context) return;
    const int action = context->action();
    if ((action != ui::WUISAlertTransitionActionPresent && action != ui::WUISAlertTransitionActionDismiss) ||
        !context->containerView()) {
        context->completeTransition(true);
        return;
    }
    auto v = view();
    context->containerView()->addSubview(v);
    v->setFrame(context->containerView()->bounds());
    if (!alertSheet_) {
        context->completeTransition(true);
        return;
    }
    auto done = [context] { context->completeTransition(true); };
    if (action == ui::WUISAlertTransitionActionPresent) alertSheet_->animatePresentationWithCompletion(done);
    else alertSheet_->animateDismissalWithCompletion(done);
}

void WLXUserNotificationViewController::playSoundIfAllowed() {
    if (soundPlayed_) return;
    if (!WLXAlertSoundPolicyManager::sharedInstance()->allowedAudioFeedbackForAlertName(serviceName_)) return;
    soundPlayed_ = true;
    auto& s = sound();
    s.playing = true;
    if (s.uiSound) WLXSoundController::sharedInstance()->playSound(s.uiSound, nullptr);
}

WLXUserNotificationSound& WLXUserNotificationViewController::sound() {
    if (sound_) return *sound_;
    sound_.emplace();
    if (soundPath_) {
        // The file must be a sound the media player can read; anything else falls back to the tone.
        auto item = kestros::audio::MediaItem::createWithFile(*soundPath_);
        if (item) {
            sound_->file = *soundPath_;
            sound_->uiSound = WLXUISound::initWithAVItem(*item, std::nullopt, false, 0, {});
            return *sound_;
        }
        KESTROS_LOG(log::kErr, "Error creating AVItem: {}", item.error().description());
    }
    // The default tone alert; its haptic is logged with the host time.
    WLXHapticEventLog::sharedInstance()->recordEvent(1000, time::absoluteTime());
    sound_->uiSound = WLXUISound::initWithToneAlert(sound_->toneAlertType, std::nullopt, std::nullopt, std::nullopt);
    return *sound_;
}

void WLXUserNotificationViewController::activate() {
    metrics::powerLogEvent("42", "UserNotification",
                           plist::Value::dictionary({{"event", plist::Value(alertHeader_.value_or("unknownEvent"))},
                                                     {"message", plist::Value(alertMessage_.value_or("(null)"))}}));
    if (timeout_ > 0) resetExpirationTimer();
    playSoundIfAllowed();
}

void WLXUserNotificationViewController::viewWillAppear(bool animated) {
    WUISAlertViewController::viewWillAppear(animated);
    playSoundIfAllowed();
}

void WLXUserNotificationViewController::resetExpirationTimer() {
    if (expirationTimer_) expirationTimer_->invalidate();
    expirationTimer_ = std::make_shared<wlx::WLXPITimer>();
    std::weak_ptr<WLXUserNotificationViewController> weak = self_;
    expirationTimer_->schedule(double(timeout_), false, [weak](wlx::WLXPITimer&) {
        if (auto self = weak.lock()) self->handleExpiration();
    });
}

void WLXUserNotificationViewController::handleExpiration() {
    cancel();
    if (expirationTimer_) expirationTimer_->invalidate();
}

void WLXUserNotificationViewController::cancel() { sendResponse(usernotif::kDialogCancelResponse); }

void WLXUserNotificationViewController::sendResponse(int code) {
    auto keep = self_.lock();  // the delegate may let go of the dialog
    if (code != 0 || !defaultButtonNotSet_) {
        replyFlags_ = uint32_t(code);
        if (WLXUserNotificationSendResponse(replyPort_, code)) replyPort_ = MACH_PORT_NULL;
    }
    cleanup();
    dismissAlert();
}

void WLXUserNotificationViewController::cleanup() {
    if (portWatcher_) {
        portWatcher_->cancel();
        portWatcher_.reset();
    }
    releaseReplyPort();
    if (expirationTimer_) expirationTimer_->invalidate();
}

void WLXUserNotificationViewController::dismissAlert() {
    if (alertDismissed_) return;
    alertDismissed_ = true;
    if (auto d = delegate_.lock()) d->dismissController(self_.lock());
}

void WLXUserNotificationViewController::deactivate() {
    if (MACH_PORT_VALID(replyPort_)) cancel();
    cleanup();
    if (sound_ && sound_->playing) {
        sound_->playing = false;
        auto controller = WLXSoundController::sharedInstance();
        if (sound_->uiSound && controller->isPlaying(sound_->uiSound)) controller->stopSound(sound_->uiSound);
    }
    // Taken off by the alert system without a client left to answer: the dialog ends here too,
    // so that its token no longer reaches it.
    dismissAlert();
}

// ---- the provider

namespace {
std::mutex gProviderMutex;
std::shared_ptr<WLXUserNotificationAlertProvider>& sharedSlot() {
    static auto* s = new std::shared_ptr<WLXUserNotificationAlertProvider>;
    return *s;
}
}  // namespace

std::shared_ptr<WLXUserNotificationAlertProvider> WLXUserNotificationAlertProvider::sharedInstance() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::shared_ptr<WLXUserNotificationAlertProvider> gone;
            std::lock_guard lock(gProviderMutex);
            gone.swap(sharedSlot());
        });
    });
    std::shared_ptr<WLXUserNotificationAlertProvider> made;
    {
        std::lock_guard lock(gProviderMutex);
        if (sharedSlot()) return sharedSlot();
        made = std::shared_ptr<WLXUserNotificationAlertProvider>(new WLXUserNotificationAlertProvider);
        sharedSlot() = made;
    }
    WLXNoteComponentCreated("WLXUserNotificationAlertProvider");
    made->start();
    WLXAlertManager::sharedInstance()->registerAlertProvider(made);
    return made;
}

WLXUserNotificationAlertProvider::~WLXUserNotificationAlertProvider() {
    if (source_ && loop_) loop_->removeSource(source_, runloop::kCommonModes);
    if (source_) source_->invalidate();
    if (MACH_PORT_VALID(port_)) mach_port_mod_refs(mach_task_self(), port_, MACH_PORT_RIGHT_RECEIVE, -1);
}

void WLXUserNotificationAlertProvider::start() {
    WLXLOG(cat::kGeneral, 5, "Start User Notification Center");
    if (bootstrap_check_in(bootstrap_port, usernotif::kDialogServiceName, &port_) != KERN_SUCCESS) {
        KESTROS_LOG(log::kErr, "Whirlex: cannot register the port {}", usernotif::kDialogServiceName);
        port_ = MACH_PORT_NULL;
        return;
    }
    std::weak_ptr<WLXUserNotificationAlertProvider> weak =
        std::static_pointer_cast<WLXUserNotificationAlertProvider>(shared_from_this());
    source_ = createReceivePortSource(
        port_,
        [weak](mach_msg_header_t* message, size_t bufferSize) {
            if (auto self = weak.lock()) self->handleMessage(message, bufferSize);
            else mach_msg_destroy(message);
        },
        0, "<User Notification Server>");
    loop_ = runloop::RunLoop::current();
    if (source_) loop_->addSource(source_, runloop::kCommonModes);

    WLXUIUITriggerController::sharedInstance();
    if (auto registration = wlx::WLXSUITriggerRegistration::sharedInstance())
        registration->addUIProvider(std::static_pointer_cast<WLXUserNotificationAlertProvider>(shared_from_this()),
                                    kWLXUserNotificationUITriggerName,
                                    std::string("title = Alert title\nmessage = Alert message\nbutton = Alert button name\n"));
}

void WLXUserNotificationAlertProvider::requestUITrigger(wlx::WLXSUITriggerRegistration&, const std::string&,
                                                        const std::optional<plist::Value>& dictionary, int64_t,
                                                        Completion completion) {
    static const std::string kLorem =
        "Lorem ipsum dolor sit amet, consectetur adipisicing elit, sed do eiusmod tempor incididunt ut labore et "
        "dolore magna aliqua.";
    auto text = [&](const char* key) { return dictionary ? dictionary->getString(key) : std::nullopt; };
    std::string message;
    if (auto m = text("message")) {
        message = *m;
    } else {
        message = longMessageNext_ ? kLorem + " " + kLorem : std::string("Short message.");
        longMessageNext_ = !longMessageNext_;
    }
    auto request = plist::Value::dictionary({
        {usernotif::kDialogAlertHeaderKey, plist::Value(text("title").value_or("User Notification"))},
        {usernotif::kDialogAlertMessageKey, plist::Value(message)},
        {usernotif::kDialogDefaultButtonTitleKey, plist::Value(text("button").value_or("Press Me"))},
    });
    // Through the service like any client: the notice shows once the main loop reads it.
    mach_port_t service = MACH_PORT_NULL;
    auto xml = plist::encodeXml(request);
    if (xml && bootstrap_look_up(bootstrap_port, usernotif::kDialogServiceName, &service) == KERN_SUCCESS) {
        std::vector<uint8_t> bytes(round_msg(uint32_t(usernotif::kDialogHeaderSize + xml->size())));
        std::memcpy(bytes.data() + usernotif::kDialogHeaderSize, xml->data(), xml->size());
        auto* h = reinterpret_cast<mach_msg_header_t*>(bytes.data());
        h->msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
        h->msgh_size = uint32_t(bytes.size());
        h->msgh_remote_port = service;
        if (mach_msg(h, MACH_SEND_MSG | MACH_SEND_TIMEOUT, h->msgh_size, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL) !=
            MACH_MSG_SUCCESS)
            KESTROS_LOG(log::kNotice, "User notification trigger: the notice could not be sent");
        mach_port_deallocate(mach_task_self(), service);
    }
    if (completion) completion(true, std::nullopt);
}

WLXUserNotificationViewControllerPtr WLXUserNotificationAlertProvider::firstAlertWithToken(
    int32_t token, const WLXUserNotificationSender& sender) const {
    for (const auto& a : alerts_)
        if (a->token() == token && a->sender() == sender) return a;
    return nullptr;
}

std::string WLXUserNotificationAlertProvider::refusalReason(const WLXUserNotificationContents& c,
                                                            const audit_token_t& token) const {
    if (c.alertServiceName && WLXUserNotificationAlertServiceNameIsReserved(*c.alertServiceName))
        return "reserved alert service name";
    if (c.neverDeny && c.alertServiceName) return "never-deny with an alert service name";
    if (c.neverDeny && !WLXAuditTokenHasEntitlement(token, wlx::WLXSUserNotificationNeverDenyEntitlement))
        return "never-deny without the entitlement";
    return {};
}

void WLXUserNotificationAlertProvider::handleMessage(mach_msg_header_t* message, size_t bufferSize) {
    if (!message) return;
    const size_t size = std::min<size_t>(message->msgh_size, bufferSize);
    auto parsed = WLXParseUserNotificationMessage(reinterpret_cast<const uint8_t*>(message), size);
    if (!parsed) {
        mach_msg_destroy(message);
        return;
    }
    const audit_token_t auditToken = WLXCopyAuditTokenFromTrailer(message, bufferSize);
    const WLXUserNotificationSender sender{auditToken.val[5], mach::audit_token_to_start_time(auditToken)};
    const mach_port_t reply = message->msgh_remote_port;
    const auto contents = WLXUserNotificationContentsFromDictionary(parsed->dictionary);

    if (parsed->requestFlags & usernotif::kDialogCancelFlag) {
        WLXLOG(cat::kGeneral, 5, "Cancel User Notification");
        mach_msg_destroy(message);
        // Tokens belong to their sender: another process cannot end someone else's dialog.
        if (auto a = firstAlertWithToken(contents.token, sender)) a->cancel();
        return;
    }
    if (parsed->requestFlags & usernotif::kDialogUpdateFlag) {
        mach_msg_destroy(message);
        if (auto a = firstAlertWithToken(contents.token, sender)) a->updateWithMessage(parsed->dictionary, parsed->requestFlags);
        return;
    }

    if (auto why = refusalReason(contents, auditToken); !why.empty()) {
        KESTROS_LOG(log::kNotice, "User notification refused ({}) for pid {}", why, sender.pid);
        if (WLXUserNotificationSendResponse(reply, usernotif::kDialogCancelResponse)) message->msgh_remote_port = MACH_PORT_NULL;
        mach_msg_destroy(message);
        return;
    }

    WLXLOG(cat::kGeneral, 5, "Create User Notification View");
    auto dialog = WLXUserNotificationViewController::create(parsed->dictionary, reply, parsed->requestFlags, auditToken);
    dialog->setDelegate(std::static_pointer_cast<WLXUserNotificationAlertProvider>(shared_from_this()));
    if (contents.neverDeny && !contents.alertServiceName) {
        auto policy = std::make_shared<WLXUserNotificationPolicy>(kWLXUserNotificationSystemAlertServiceName);
        dialog->setPolicyOverrideAssertion(WLXAlertManager::sharedInstance()->policyAssertionForPolicy(policy));
    }
    auto delegate = alertProviderDelegate();
    int answer = delegate ? delegate->alertProviderRequestActivate(this, dialog, true) : 0;
    if (answer != 0) alerts_.push_back(dialog);
    else dialog->cancel();
}

void WLXUserNotificationAlertProvider::dismissController(const WLXUserNotificationViewControllerPtr& dialog) {
    if (!dialog) return;
    if (auto delegate = alertProviderDelegate()) delegate->alertProviderRequestDeactivate(this, dialog, true);
    alerts_.erase(std::remove(alerts_.begin(), alerts_.end(), dialog), alerts_.end());
}

}  // namespace whirlex
