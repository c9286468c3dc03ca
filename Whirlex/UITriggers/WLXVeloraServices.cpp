/*
 * Receives requests to launch an application over a mach service, and keeps the providers that
 * supply context strings. A peer is checked for an entitlement when it connects; its launch
 * messages are then decoded on the connection's side and carried to the main queue. There
 * launchForVelora either activates the application suspended or builds a navigation that brings it
 * to the front. The outcome returns to the sender as a code, where 0 means success.
 */
#include "Whirlex/UITriggers/WLXVeloraServices.h"

#include <algorithm>
#include <mutex>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "Whirlex/UITriggers/WLXUIUsageMeteringManager.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSVeloraLaunchOptions.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::qpc;

// The list runs from oldest to newest. Null is ignored, and a provider already present keeps its
// place rather than moving to the top.
void WLXVeloraContextManager::addContextProvider(const std::shared_ptr<WUISVeloraContextProvider>& provider) {
    if (!provider || std::find(stack_.begin(), stack_.end(), provider) != stack_.end()) return;
    stack_.push_back(provider);
}

void WLXVeloraContextManager::removeContextProvider(const std::shared_ptr<WUISVeloraContextProvider>& provider) {
    if (!provider) return;
    auto it = std::find(stack_.begin(), stack_.end(), provider);
    // Walking down from the top without finding it would empty the stack: remove nothing then.
    if (it == stack_.end()) return;
    // Takes away the provider and everything added after it: removing b from a, b, c leaves just
    // a.
    stack_.erase(it, stack_.end());
}

std::vector<std::string> WLXVeloraContextManager::contexts() {
    std::vector<std::string> out;
    // Oldest provider first. One without a context at the moment is skipped, so positions here
    // need not match those in the list.
    for (auto& provider : stack_)
        if (auto c = provider->createVeloraContext()) out.push_back(*c);
    return out;
}

bool WLXVeloraUI::isVeloraVisible() {
    if (!WLXAlertManager::exists()) return false;
    auto alerts = WLXAlertManager::sharedInstance()->activeAlerts();
    // Only the last active alert counts, so a Velora alert with another one after it is reported
    // as not visible.
    return !alerts.empty() && alerts.back().serviceName == kWLXVeloraAlertServiceName;
}

namespace {
void reply(const qpc_object_t& message, bool success, int64_t code) {
    qpc_object_t r = qpc_dictionary_create_reply(message);
    // Where no reply can be made from the message, the outcome is dropped quietly; the launch
    // itself is unaffected.
    if (!r) return;
    qpc_dictionary_set_bool(r, wlx::kWLXSVeloraLaunchAppSuccessKey, success);
    qpc_dictionary_set_int64(r, wlx::kWLXSVeloraLaunchAppErrorCodeKey, code);
    if (auto remote = qpc_dictionary_get_remote_connection(message)) qpc_connection_send_message(remote, r);
}
}  // namespace

void WLXVeloraServicesHandler::didCreate() {
    listener_ = qpc_connection_create_mach_service(wlx::WLXSVeloraMachServiceName,
                                                   dispatch::Queue::global(dispatch::Priority::Default),
                                                   QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener_) {
        KESTROS_LOG(log::kErr, "Whirlex: cannot serve {}", wlx::WLXSVeloraMachServiceName);
        return;
    }
    qpc_connection_set_event_handler(listener_, [this](qpc_object_t event) {
        KESTROS_LOG(log::kInfo, "Velora services got event {}", event ? event->description() : std::string());
        if (qpc_get_type(event) == QPC_TYPE_DICTIONARY) {
            handleQPCMessage(event);
            return;
        }
        if (qpc_get_type(event) != QPC_TYPE_CONNECTION) return;
        // Any local process could otherwise open any application in front with its alerts gone.
        qpc_object_t e = qpc_connection_copy_entitlement_value(event, wlx::WLXSVeloraLaunchEntitlement);
        // A missing value, one that is not a boolean and a false one are all refused. This happens
        // once per connection, before the peer gets a message handler or is resumed.
        if (!e || qpc_get_type(e) != QPC_TYPE_BOOL || !qpc_bool_get_value(e)) {
            ++refused_;
            KESTROS_LOG(log::kNotice, "Velora services: refusing a peer without {}", wlx::WLXSVeloraLaunchEntitlement);
            qpc_connection_cancel(event);
            return;
        }
        qpc_connection_set_event_handler(event, [this](qpc_object_t message) {
            if (qpc_get_type(message) == QPC_TYPE_DICTIONARY) handleQPCMessage(message);
        });
        qpc_connection_resume(event);
    });
    qpc_connection_resume(listener_);
}

WLXVeloraServicesHandler::~WLXVeloraServicesHandler() {
    if (listener_) qpc_connection_cancel(listener_);
}

void WLXVeloraServicesHandler::handleQPCMessage(const qpc_object_t& message) {
    const char* type = qpc_dictionary_get_string(message, wlx::kWLXSVeloraMessageTypeKey);
    // A message with a missing or different type is ignored and gets no reply.
    if (type && std::string(type) == wlx::kWLXSVeloraLaunchAppMessageType) handleLaunchAppMessage(message);
}

void WLXVeloraServicesHandler::handleLaunchAppMessage(const qpc_object_t& message) {
    std::string bundleIdentifier;
    bool frontmost = false;
    size_t length = 0;
    const void* bytes = qpc_dictionary_get_data(message, wlx::kWLXSVeloraLaunchOptionsKey, &length);
    if (bytes) {
        auto options = wlx::WLXSVeloraLaunchOptions::unarchived(
            std::span(static_cast<const uint8_t*>(bytes), length));
        // Both the decoding result and the pointer inside it are tested. If either is empty, the
        // identifier stays empty and the request still goes on, to be answered with 2 when no
        // application is found.
        if (options && *options) {
            bundleIdentifier = (*options)->bundleIdentifier;
            frontmost = (*options)->makeFrontmost;
        }
    }
    const char* task = qpc_dictionary_get_string(message, wlx::kWLXSVeloraTaskKey);
    KESTROS_LOG(log::kNotice, "Got launch message with task: {}, bundleID: {}, makeFrontmost={}", task ? task : "(null)",
                bundleIdentifier, frontmost ? "YES" : "NO");
    std::optional<std::string> requestName;
    // Keeps a missing task apart from an empty one: the missing one is answered with 2 later, the
    // empty one is accepted.
    if (task) requestName = task;
    // The block holds the message because the reply is built from it, possibly long after this
    // method has returned.
    dispatch::Queue::main()->async([message, bundleIdentifier, frontmost, requestName] {
        launchForVelora(bundleIdentifier, frontmost, requestName,
                        [message](int64_t code) { reply(message, code == 0, code); });
    });
}

// Calls result with 2 when the application, the request name or the workspace is missing, and with
// 1 when the navigation cannot be built or fails first. Other codes come from the activation.
void WLXVeloraServicesHandler::launchForVelora(const std::string& bundleIdentifier, bool makeFrontmost,
                                               const std::optional<std::string>& requestName,
                                               std::function<void(int64_t)> result) {
    auto* applications = HDRSHLApplicationsManager::sharedInstanceIfExists();
    auto app = applications ? applications->applicationWithBundleIdentifier(bundleIdentifier) : nullptr;
    auto workspace = HDRSHLMainWorkspace::sharedInstanceIfExists();
    if (!app || !requestName || !workspace) return result(2);
    auto action = std::make_shared<scene::SceneAction>();
    action->info = plist::Value::dictionary({{wlx::kWLXSVeloraTaskKey, plist::Value(*requestName)}});
    // The application reads which spoken request brought it up from its launch settings.
    app->setObjectForActivationSetting(plist::Value(*requestName), kWLXActivationSettingVeloraRequest);
    // The suspended path goes straight to the workspace: no navigation, no dismissal of alerts and
    // no metering, since nothing comes to the front.
    if (!makeFrontmost) {
        app->setFlagForActivationSetting(1, WLXActivationSettingSuspended);
        app->setObjectForActivationSetting(plist::Value(int64_t(1002)), WLXActivationSettingReason);
        workspace->activateApplicationWithActions(app, HDRSHLActionSet{action}, std::move(result));
        return;
    }
    // Answered once: by the activation, or with 1 when the navigation ends without having run it.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // The activation and the navigation callback hold separate copies of this function, so the
    // flag is shared through a pointer. If the activation answers 0 and the navigation then
    // reports failure, the 1 is dropped.
    auto once = [answered, result = std::move(result)](int64_t code) {
        if (!answered->exchange(true)) result(code);
    };
    auto activate = std::make_shared<HDRSHLActivateAppTransaction>(app, HDRSHLActionSet{action}, once);
    auto request = WLXNavigationRequest::navigationRequest(
        WLXNavigationLocationApplication, true,
        plist::Value::dictionary({{WLXNavigationRequestBundleIdentifierKey, plist::Value(app->bundleIdentifier())},
                                  {WLXNavigationRequestDismissAllAlertsKey, plist::Value(true)},
                                  {WLXNavigationRequestLaunchAppReasonKey, plist::Value(int64_t(4))}}));
    auto navigation = std::dynamic_pointer_cast<HDRSHLTransaction>(
        WLXNavigationHandler::sharedInstance()->transactionForHandlingNavigationRequest(request, [once](bool success) {
            // Success is not answered here, because the activation transaction reports its own
            // code through the same function.
            if (!success) once(1);
        }));
    // Null when the handler gave no transaction or one of another type; the activation will then
    // never run, so the answer has to be given here.
    if (!navigation) return once(1);
    // Attached before the navigation is executed, so that it is there when the navigation looks
    // for it. std::any matches exact types, hence the conversion to the base pointer type before
    // storing.
    navigation->setTransactionContextObject(std::any(scene::TransactionPtr(activate)),
                                            WLXTransactionActivateAppTransactionKey);
    // Meters the stay as the bundle identifier plus ".velora". The workspace's own activation
    // notification, which has no reason, then finds this layer and leaves it alone.
    WLXUIUsageMeteringManager::sharedInstance()->logAppActivation(bundleIdentifier, "velora");
    WLXNavigationHandler::executeOrAppendTransaction(navigation, "LaunchAppForVelora");
}

}  // namespace whirlex
