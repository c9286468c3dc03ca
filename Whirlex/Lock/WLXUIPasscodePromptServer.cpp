#include "Whirlex/Lock/WLXUIPasscodePromptServer.h"

#include "Whirlex/Lock/WLXUIPasscodePromptConnectionHandler.h"

#include <algorithm>
#include <cstdio>

#include "Whirlex/Alerts/WLXUIPasscodePromptAlertProvider.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Lock/WLXDeviceLockManager.h"
#include "kestros/log/Log.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using namespace kestros;
namespace keybag = kestros::security::keybag;

namespace {
// The shell's log category numbered 8.
constexpr uint64_t kPromptLog = 0x8;

std::string pointerText(const char* name, const void* p) {
    char text[96];
    std::snprintf(text, sizeof text, "<%s: %p>", name, p);
    return text;
}
}  // namespace

bool WLXUIPasscodePromptPasscodeViewController::validatePasscode(const std::string& passcode, Error*) {
    return WLXDeviceLockManager::sharedInstance()->attemptUnlockWithPasscode(passcode);
}

// ---- handler ------------------------------------------------------------------------------------

std::shared_ptr<WLXUIPasscodePromptConnectionHandler> WLXUIPasscodePromptConnectionHandler::create(
    qpc::ObjectConnection::Ptr connection, std::weak_ptr<WLXUIPasscodePromptConnectionHandlerDelegate> delegate) {
    std::shared_ptr<WLXUIPasscodePromptConnectionHandler> h(new WLXUIPasscodePromptConnectionHandler);
    h->connection_ = std::move(connection);
    h->delegate_ = std::move(delegate);
    h->connection_->setExportedInterface(wlx::WLXSPasscodePromptServerInterface());
    h->connection_->setExportedObject<wlx::WLXSPasscodePromptServerProtocol>(h);
    std::weak_ptr<WLXUIPasscodePromptConnectionHandler> weak = h;
    h->connection_->setInvalidationHandler([weak] {
        auto self = weak.lock();
        if (!self) return;
        // A prompt still up goes; its reply is dropped unanswered.
        dispatch::Queue::main()->async([weak] {
            if (auto s = weak.lock(); s && s->alert_) s->dismissAlert();
        });
        if (auto d = self->delegate_.lock()) d->passcodePromptConnectionHandlerLostConnection(self.get());
        // The connection keeps its exported handler: letting go of it here ends the pair.
        dispatch::Queue::main()->async([weak] {
            if (auto s = weak.lock()) s->connection_.reset();
        });
    });
    h->connection_->setInterruptionHandler([] {});
    h->connection_->resume();
    return h;
}

std::string WLXUIPasscodePromptConnectionHandler::description() const {
    return pointerText("WLXUIPasscodePromptConnectionHandler", this);
}

std::string WLXUIPasscodePromptConnectionHandler::connectionDescription() const {
    return connection_ ? "<connection: pid " + std::to_string(connection_->processIdentifier()) + ">" : "(null)";
}

void WLXUIPasscodePromptConnectionHandler::presentDimissablePrompt(bool dismissable, Reply reply) {
    WLXLOG(kPromptLog, 2, "Received request for connection: ({}); handler: ({})", connectionDescription(), description());
    if (!reply) {
        KESTROS_LOG(log::kErr, "Passcode prompt service received unexpectedly nil replyBlock for connection: {}",
                    connectionDescription());
        return;
    }
    if (keybag::alphanumericPasscodeRequired()) {
        WLXLOG(kPromptLog, 2, "Alphanumeric passcode set; handler: ({}); connection: ({})", description(),
               connectionDescription());
        reply(plist::Value(), plist::Value(), plist::Value(true), plist::Value());
        return;
    }
    std::weak_ptr<WLXUIPasscodePromptConnectionHandler> weak = weak_from_this();
    dispatch::Queue::main()->async([weak, dismissable, reply = std::move(reply)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        if (self->alert_) {
            KESTROS_LOG(log::kNotice, "Ignoring duplicate request to present passcode prompt for connection: {}",
                        self->connectionDescription());
            return;
        }
        // Mode 0 needs a passcode on the device.
        if (!keybag::isPasscodeSet()) {
            WLXLOG(kPromptLog, 2, "No passcode set; handler: ({}); connection: ({})", self->description(),
                   self->connectionDescription());
            reply(plist::Value(), plist::Value(), plist::Value(), plist::Value());
            return;
        }
        self->passcode_ = std::make_shared<WLXUIPasscodePromptPasscodeViewController>();
        self->reply_ = std::move(reply);
        self->passcode_->setDelegate(self);
        self->passcode_->setShouldShowCancel(dismissable);
        self->passcode_->setShouldUseLockScreenAnimation(false);
        self->alert_ = std::make_shared<ui::WUISPasscodeAlertViewController>();
        self->alert_->contentView()->addSubview(self->passcode_->view());
        self->alert_->setDelegate(self);
        auto provider = WLXUIPasscodePromptAlertProvider::sharedInstance();
        auto delegate = provider->alertProviderDelegate();
        int result = delegate ? delegate->alertProviderRequestActivate(provider.get(), self->alert_, false)
                              : ui::WUISAlertActivationResultNone;
        WLXLOG(kPromptLog, 2, "Presenting Alert prompt; handler: ({}); activationResult: ({}); connection: ({})",
               self->description(), result, self->connectionDescription());
        if (result == ui::WUISAlertActivationResultNone) {
            KESTROS_LOG(log::kErr, "Passcode prompt alert was unexpectedly denied; handler: ({}); connection: ({})",
                        self->description(), self->connectionDescription());
            self->reply_(plist::Value(), plist::Value(), plist::Value(),
                         plist::Value::dictionary({{"domain", plist::Value(wlx::WLXSPasscodePromptErrorDomain)},
                                                   {"code", plist::Value(int64_t(0))}}));
            self->cleanup();
        } else {
            self->passcode_->takeTyping();
        }
        // Shown or not, the screen comes on for the wearer.
        WLXUILockManager::sharedInstance()->unlockUIWithOptions(
            plist::Value::dictionary({{"WLXUIBacklightReason", plist::Value(int64_t(48))}}));
    });
}

void WLXUIPasscodePromptConnectionHandler::passcodeViewControllerDidComplete(ui::WUISPasscodeViewController&,
                                                                             bool success) {
    auto reply = std::exchange(reply_, nullptr);
    if (success) {
        WLXLOG(kPromptLog, 2, "Passcode verified; handler: ({}); connection: ({})", description(), connectionDescription());
        // Verified, with no passcode in the answer.
        if (reply) reply(plist::Value(""), plist::Value(), plist::Value(), plist::Value());
    } else {
        WLXLOG(kPromptLog, 2, "Passcode prompt alert was dismissed; handler: ({}); connection: ({})", description(),
               connectionDescription());
        if (reply) reply(plist::Value(), plist::Value(true), plist::Value(), plist::Value());
    }
    dismissAlert();
}

void WLXUIPasscodePromptConnectionHandler::alertViewControllerDidCancel(ui::WUISPasscodeAlertViewController&) {
    WLXLOG(kPromptLog, 2, "handler: ({}); connection: ({})", description(), connectionDescription());
    if (auto reply = std::exchange(reply_, nullptr)) reply(plist::Value(), plist::Value(true), plist::Value(), plist::Value());
    cleanup();
}

void WLXUIPasscodePromptConnectionHandler::dismissAlert() {
    if (!alert_) return;
    auto alert = alert_;
    alert->dismissWithCompletion([alert] {
        auto provider = WLXUIPasscodePromptAlertProvider::sharedInstance();
        if (auto d = provider->alertProviderDelegate()) d->alertProviderRequestDeactivate(provider.get(), alert);
    });
    cleanup();
}

void WLXUIPasscodePromptConnectionHandler::cleanup() {
    alert_.reset();
    passcode_.reset();
    reply_ = nullptr;
}

// ---- server -------------------------------------------------------------------------------------

void WLXUIPasscodePromptServer::didCreate() {
    modifyingConnectionsQueue_ = dispatch::Queue::createSerial("com.quillon.Whirlex.WLXUIPasscodePromptServer.connections");
    WLXUIPasscodePromptAlertProvider::sharedInstance();
    listener_ = qpc::ObjectListener::forService(wlx::WLXSPasscodeListenerServiceName);
    if (!listener_) {
        KESTROS_LOG(log::kErr, "cannot serve {}", wlx::WLXSPasscodeListenerServiceName);
        return;
    }
    listener_->setDelegate(weak_from_this());
    listener_->resume();
}

WLXUIPasscodePromptServer::~WLXUIPasscodePromptServer() {
    if (listener_) listener_->invalidate();
}

bool WLXUIPasscodePromptServer::shouldAcceptNewConnection(qpc::ObjectListener&,
                                                          const qpc::ObjectConnection::Ptr& connection) {
    auto value = connection->valueForEntitlement(wlx::WLXSPasscodeListenerEntitlementName);
    if (!value || value->type() != qpc::Type::Bool || !value->boolValue()) {
        KESTROS_LOG(log::kNotice, "Received WLXUIPasscodePromptServer connection - dropping because of missing entitlement");
        return false;
    }
    auto handler = WLXUIPasscodePromptConnectionHandler::create(connection, weak_from_this());
    modifyingConnectionsQueue_->sync([&] { connections_.push_back(handler); });
    return true;
}

void WLXUIPasscodePromptServer::passcodePromptConnectionHandlerLostConnection(WLXUIPasscodePromptConnectionHandler* handler) {
    std::string list;
    modifyingConnectionsQueue_->syncBarrier([&] {
        std::erase_if(connections_, [&](auto& h) { return h.get() == handler; });
        for (auto& h : connections_) list += (list.empty() ? "" : ", ") + h->description();
    });
    WLXLOG(kPromptLog, 2, "Connection invalidated: {}, new list of connections is now: ({})", handler->description(), list);
}

std::vector<std::shared_ptr<WLXUIPasscodePromptConnectionHandler>> WLXUIPasscodePromptServer::connections() const {
    std::vector<std::shared_ptr<WLXUIPasscodePromptConnectionHandler>> out;
    modifyingConnectionsQueue_->sync([&] { out = connections_; });
    return out;
}

}  // namespace whirlex
