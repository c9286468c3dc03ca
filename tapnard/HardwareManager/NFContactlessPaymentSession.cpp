#include "tapnard/HardwareManager/NFContactlessPaymentSession.h"

#include <thread>
#include <utility>

#include "kestros/metrics/Metrics.h"
#include "kestros/nfc/NFData.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/time/Clock.h"
#include "tapnard/HardwareManager/NFContactlessPaymentSessionNeighbours.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"

namespace tapnard {

namespace {

constexpr auto kUnit = NFLogUnit::ContactlessPaymentSession;
using Callbacks = NFContactlessPaymentSessionCallbacks;
using kestros::plist::Bytes;
using kestros::plist::Value;

#define PAYMENT_LOG(level, method, ...) NF_LOG_QUEUED(kUnit, (level), kClassName, (method), __VA_ARGS__)
// Inside a block queued by a method, whose receiver is `self`.
#define QUEUED_LOG(level, method, ...) \
    ::tapnard::NFLogMethod(kUnit, (level), self.get(), false, kClassName, (method), __LINE__, __VA_ARGS__)

constexpr int kPowerLogClient = 47;

// Polls of the safe-end wait: the response to the terminal, then the end of the transaction.
constexpr auto kRAPDUPollStep = std::chrono::milliseconds(10);
constexpr int kRAPDUPolls = 500;
constexpr auto kRAPDUSettleTime = std::chrono::milliseconds(200);
constexpr auto kTransactionEndPollStep = std::chrono::milliseconds(50);
constexpr int kTransactionEndPolls = 100;

// Arming decides local validation from the applet's AID: these schemes never ask for it, those
// ask only on secure element builds from this sequence counter on.
const Bytes kNoLocalAuthorizationPrefix = {0xA0, 0x00, 0x00, 0x03, 0x33};
const Bytes kCounterDependentPrefix = {0xA0, 0x00, 0x00, 0x00, 0x25};
constexpr uint32_t kLastCounterWithoutLocalAuthorization = 1421;

constexpr uint16_t kFieldTearResult = 0xF000;

void powerLog(const char* event, const char* key, int64_t value) {
    if (!kestros::metrics::powerLogShouldLogRegisteredEvent(kPowerLogClient, event)) return;
    kestros::metrics::powerLogRegisteredEvent(kPowerLogClient, event, Value::dictionary({{key, Value(value)}}));
}

// The waits hold the work queue by sleeping; under a test's manual clock the sleep moves it.
void sleepFor(kestros::time::Duration d) {
    if (auto* clock = kestros::time::manualClock())
        clock->advance(d);
    else
        std::this_thread::sleep_for(d);
}

bool startsWith(const std::optional<Bytes>& aid, const Bytes& prefix) {
    return aid && aid->size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), aid->begin());
}

bool sameApplet(const std::shared_ptr<NFApplet>& a, const std::shared_ptr<NFApplet>& b) {
    return a && b && a->isEqualToApplet(*b);
}

std::string describe(const std::shared_ptr<NFApplet>& applet) { return applet ? applet->description() : "(null)"; }

}  // namespace

NFContactlessPaymentSession::NFContactlessPaymentSession(std::shared_ptr<NFSessionRemoteObject> remoteObject,
                                                         kestros::dispatch::QueuePtr workQueue, RoutingModeSetter routing)
    : NFSession(std::move(remoteObject), std::move(workQueue)), routing_(std::move(routing)) {}

std::shared_ptr<NFSecureElement> NFContactlessPaymentSession::secureElement() const {
    std::lock_guard l(secureElementLock_);
    return secureElement_;
}

void NFContactlessPaymentSession::setSecureElement(std::shared_ptr<NFSecureElement> secureElement) {
    std::lock_guard l(secureElementLock_);
    secureElement_ = std::move(secureElement);
}

bool NFContactlessPaymentSession::readyForPayment() const { return activeApplet_ && hasAuthorized_; }

std::shared_ptr<NFSecureElementHandleInterface> NFContactlessPaymentSession::_handle() const {
    auto se = secureElement();
    auto wrapper = se ? se->wrapper() : nullptr;
    return wrapper ? wrapper->handle() : nullptr;
}

// ---- session hooks ------------------------------------------------------------------------------

bool NFContactlessPaymentSession::willStartSession() {
    reportedActivity_ = true;
    NFPaymentActivityReporting::current()->willStartPaymentActivity();
    return NFSession::willStartSession();
}

void NFContactlessPaymentSession::didStartSession() {
    PAYMENT_LOG(6, "didStartSession", "");
    NFSession::didStartSession();
    // A failed read leaves the list unknown: the next listing tries again and reports it.
    _preloadApplets();
    remoteObject()->didStartSession(std::nullopt);
}

void NFContactlessPaymentSession::endSession(std::function<void()> reply, bool startNextSession) {
    auto self = this->self<NFContactlessPaymentSession>();
    auto end = [self, reply = std::move(reply), startNextSession]() mutable {
        // However the session ends (its client, the client's suspension or its connection's
        // close), the registry is disarmed and the default applet is back.
        if (!self->didEnd()) {
            constexpr const char* kMethod = "endSession:";
            QUEUED_LOG(6, kMethod, "");
            self->_waitForSafeTransactionCompletion();
            // A session that ends while still queued never reported a start, so reports no stop.
            if (self->reportedActivity_.exchange(false)) NFPaymentActivityReporting::current()->didEndPaymentActivity();
            if (self->defaultApplet_) self->_setActiveApplet(self->defaultApplet_);
            if (self->hasAuthorized_) self->_deauthorize();
        }
        self->NFSession::endSession(std::move(reply), startNextSession);
    };
    // On the work queue already (the manager taking a suspended client's sessions away), the end
    // takes no more steps than any other session's: the manager's clean-up, queued behind it,
    // must find the session removed to start the next one.
    if (workQueue()->isCurrent())
        end();
    else
        workQueue()->async(std::move(end));
}

void NFContactlessPaymentSession::didEndSession(const NFErrorOrNone& error) {
    // A session removed without its own end (its start failed once the activity was reported)
    // still reports the stop, so that the platform does not count a payment that never ends.
    if (reportedActivity_.exchange(false)) NFPaymentActivityReporting::current()->didEndPaymentActivity();
    NFSession::didEndSession(error);
}

// ---- applets ------------------------------------------------------------------------------------

NFContactlessPaymentSession::Error NFContactlessPaymentSession::_preloadApplets() {
    std::lock_guard l(lock_);
    if (applets_) return std::nullopt;
    if (!_startWiredMode()) return NFResultError(kNFResultStackError);
    std::optional<Bytes> defaultIdentifier;
    if (auto text = kestros::prefs::UserDefaults::standard().stringForKey(kNFDefaultAppletIdPreferenceKey))
        defaultIdentifier = kestros::nfc::NF_dataWithHexString(*text);
    auto se = secureElement();
    if (!se) {
        _startDefaultMode();
        return NFResultError(kNFResultStackError);
    }
    NFAppletList applets;
    if (auto error = se->getApplets(&applets)) {
        _startDefaultMode();
        return error;
    }
    applets_ = applets;
    for (const auto& applet : applets) {
        if (applet->activationState() == NFAppletActivationStateActivated) activeApplet_ = applet;
        if (defaultIdentifier && applet->identifierAsData() == defaultIdentifier) defaultApplet_ = applet;
    }
    if (defaultApplet_) _setActiveApplet(defaultApplet_);
    _startDefaultMode();
    return std::nullopt;
}

NFContactlessPaymentSession::Error NFContactlessPaymentSession::_setActiveApplet(const AppletPtr& applet) {
    auto se = secureElement();
    if (!applet) {
        if (!activeApplet_) return std::nullopt;
        NF_LOG_INSTANCE(kUnit, 6, kClassName, "Deselecting current active applet: {}", describe(activeApplet_));
        if (!_startWiredMode()) return NFResultError(kNFResultStackError);
        auto error = se ? se->deselectApplet(activeApplet_) : NFResultError(kNFResultStackError);
        if (error) {
            NF_LOG_INSTANCE(kUnit, 3, kClassName, "Deactivation failed: {} : {}", describe(activeApplet_),
                            error->description());
            return error;
        }
        activeApplet_.reset();
        return std::nullopt;
    }
    if (sameApplet(activeApplet_, applet)) return std::nullopt;
    NF_LOG_INSTANCE(kUnit, 6, kClassName, "Activating {}", describe(applet));
    if (!_startWiredMode()) return NFResultError(kNFResultStackError);
    auto error = se ? se->selectApplet(applet) : NFResultError(kNFResultStackError);
    if (error) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Activation failed: {} : {}", describe(applet), error->description());
        return error;
    }
    activeApplet_ = applet;
    return std::nullopt;
}

// ---- client operations --------------------------------------------------------------------------

void NFContactlessPaymentSession::getApplets(NFContactlessPaymentSessionInterface::PaymentAppletsReply reply) {
    auto self = this->self<NFContactlessPaymentSession>();
    workQueue()->async([self, reply = std::move(reply)] {
        auto error = self->_preloadApplets();
        if (reply) reply(self->applets_, self->activeApplet_, self->defaultApplet_, error);
    });
}

void NFContactlessPaymentSession::setActivePaymentApplet(
    AppletPtr applet, bool makeDefault, std::optional<Bytes> authorization,
    NFContactlessPaymentSessionInterface::ActivePaymentAppletReply reply) {
    auto self = this->self<NFContactlessPaymentSession>();
    workQueue()->async([self, applet = std::move(applet), makeDefault, authorization = std::move(authorization),
                        reply = std::move(reply)] {
        constexpr const char* kMethod = "setActivePaymentApplet:makeDefault:authorization:callback:";
        auto answer = [&](Error error) {
            if (reply) reply(self->activeApplet_, self->defaultApplet_, std::move(error));
        };
        QUEUED_LOG(6, kMethod, "");
        if (!sameApplet(applet, self->activeApplet_)) {
            if (auto error = self->_setActiveApplet(applet)) {
                answer(error);
                self->_startDefaultMode();
                return;
            }
        }
        QUEUED_LOG(6, kMethod, "active = {}", describe(applet));
        if (!authorization) {
            self->_startDefaultMode();
        } else {
            if (!self->_authorize(authorization)) {
                QUEUED_LOG(3, kMethod, "Failed to authorize");
                answer(NFResultError(kNFResultCommandError));
                self->_startDefaultMode();
                return;
            }
            if (!self->_startCardEmulation()) {
                QUEUED_LOG(3, kMethod, "Failed to start card emulation");
                if (self->hasAuthorized_) self->_deauthorize();
                answer(NFResultError(kNFResultStackError));
                self->_startDefaultMode();
                return;
            }
        }
        if (makeDefault) {
            auto& defaults = kestros::prefs::UserDefaults::standard();
            if (!applet) {
                self->defaultApplet_.reset();
                defaults.removeObject(kNFDefaultAppletIdPreferenceKey);
            } else if (!sameApplet(self->defaultApplet_, applet)) {
                self->defaultApplet_ = applet;
                if (applet->identifier()) defaults.setObject(Value(*applet->identifier()), kNFDefaultAppletIdPreferenceKey);
            }
        }
        answer(std::nullopt);
    });
}

void NFContactlessPaymentSession::startCardEmulationWithAuthorization(
    std::optional<Bytes> authorization, NFContactlessPaymentSessionInterface::PaymentErrorReply reply) {
    auto self = this->self<NFContactlessPaymentSession>();
    workQueue()->async([self, authorization = std::move(authorization), reply = std::move(reply)] {
        constexpr const char* kMethod = "startCardEmulationWithAuthorization:callback:";
        QUEUED_LOG(6, kMethod, "");
        if (authorization && !self->_authorize(authorization)) {
            if (reply) reply(NFResultError(kNFResultCommandError));
            self->_startDefaultMode();
            return;
        }
        if (!self->_startCardEmulation()) {
            QUEUED_LOG(3, kMethod, "Failed to start card emulation");
            if (self->hasAuthorized_) self->_deauthorize();
            if (reply) reply(NFResultError(kNFResultStackError));
            self->_startDefaultMode();
            return;
        }
        if (reply) reply(std::nullopt);
    });
}

void NFContactlessPaymentSession::startHostCardEmulation(NFContactlessPaymentSessionInterface::PaymentErrorReply reply) {
    auto self = this->self<NFContactlessPaymentSession>();
    workQueue()->async([self, reply = std::move(reply)] {
        const bool routed = self->_setRoutingMode(kCardEmulationMode);
        if (reply) reply(routed ? std::nullopt : std::optional<kestros::Error>(NFResultError(kNFResultUnknownError)));
    });
}

void NFContactlessPaymentSession::stopCardEmulation(NFContactlessPaymentSessionInterface::PaymentErrorReply reply) {
    auto self = this->self<NFContactlessPaymentSession>();
    workQueue()->async([self, reply = std::move(reply)] {
        self->_startDefaultMode();
        if (reply) reply(std::nullopt);
    });
}

// ---- arming -------------------------------------------------------------------------------------

bool NFContactlessPaymentSession::_authorize(const std::optional<Bytes>& authorization) {
    if (!_startWiredMode()) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to set mode to wired");
        return false;
    }
    auto se = secureElement();
    auto wrapper = se ? se->wrapper() : nullptr;
    auto handle = wrapper ? wrapper->handle() : nullptr;

    std::optional<Bytes> aid = activeApplet_ ? activeApplet_->identifierAsData() : std::nullopt;
    bool local = true;
    if (startsWith(aid, kNoLocalAuthorizationPrefix)) {
        local = false;
    } else if (startsWith(aid, kCounterDependentPrefix)) {
        auto info = handle ? handle->info() : nullptr;
        local = info && info->sequenceCounter() > kLastCounterWithoutLocalAuthorization;
    }

    if (authorization) {
        uint32_t code = wrapper ? wrapper->authorizeContactlessPayment(authorization, local && activeApplet_)
                                : uint32_t(kNFResultStackError);
        if (code != kNFResultSuccess) {
            NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to authorize");
            return false;
        }
        hasAuthorized_ = true;
    }
    if (!handle || !handle->setAlwaysOn(true)) NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to set auth flag");
    powerLog("Card", "AuthorizedStatus", 1);
    return true;
}

void NFContactlessPaymentSession::_deauthorize() {
    auto se = secureElement();
    auto wrapper = se ? se->wrapper() : nullptr;
    if (!_startWiredMode()) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to set mode to wired");
    } else if (!wrapper || wrapper->deauthorizeContactlessPayment() != kNFResultSuccess) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to deauth");
    }
    auto handle = _handle();
    if (!handle || !handle->setAlwaysOn(false)) NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to unset auth flag");
    powerLog("Card", "AuthorizedStatus", 0);
    hasAuthorized_ = false;
}

// ---- routing ------------------------------------------------------------------------------------

bool NFContactlessPaymentSession::_setRoutingMode(uint32_t mode) { return routing_ && routing_(mode); }

bool NFContactlessPaymentSession::_startCardEmulation() {
    transactionState_ = kTransactionIdle;
    return _setRoutingMode(kCardEmulationMode);
}

bool NFContactlessPaymentSession::_startWiredMode() {
    _waitForSafeTransactionCompletion();
    return _setRoutingMode(kWiredMode);
}

bool NFContactlessPaymentSession::_startFieldDetectMode() {
    _waitForSafeTransactionCompletion();
    return _setRoutingMode(kFieldDetectMode);
}

bool NFContactlessPaymentSession::_startDefaultMode() { return _startWiredMode(); }

void NFContactlessPaymentSession::_waitForSafeTransactionCompletion() {
    auto handle = _handle();
    if (transactionState_ == kTransactionFieldLost) {
        NF_LOG_INSTANCE(kUnit, 6, kClassName, "Field lost before End Of Transaction - disabling emulation");
        _setRoutingMode(kWiredMode);
    } else if (transactionState_ == kTransactionEnded) {
        NF_LOG_INSTANCE(kUnit, 6, kClassName, "Waiting for RAPDU Sent notification");
        for (int poll = 0; poll < kRAPDUPolls; ++poll) {
            if (!handle || handle->hasSentRAPDU()) {
                // The terminal needs a moment to take the last response before the field goes.
                sleepFor(kRAPDUSettleTime);
                _setRoutingMode(kWiredMode);
                break;
            }
            sleepFor(kRAPDUPollStep);
        }
    }
    if (transactionState_ == kTransactionStarted || transactionState_ == kTransactionEnded ||
        transactionState_ == kTransactionFieldLost) {
        NF_LOG_INSTANCE(kUnit, 6, kClassName, "Waiting for transaction to end...");
        for (int poll = 0; poll < kTransactionEndPolls; ++poll) {
            if (!handle || handle->hasTransactionEnded()) {
                NF_LOG_INSTANCE(kUnit, 6, kClassName, "transaction has completed");
                transactionState_ = kTransactionIdle;
                return;
            }
            sleepFor(kTransactionEndPollStep);
        }
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Timed out");
    }
    transactionState_ = kTransactionIdle;
}

// ---- controller events --------------------------------------------------------------------------

void NFContactlessPaymentSession::handleFieldChanged(bool present) {
    fieldPresent_ = present;
    remoteObject()->didDetectField(present);
}

void NFContactlessPaymentSession::handleTechnologyDetected(const std::shared_ptr<NFTechnologyEvent>& event) {
    if (event) remoteObject()->didDetectTechnology(*event);
}

bool NFContactlessPaymentSession::handleFieldReset() {
    fieldPresent_ = false;
    if (transactionState_ == kTransactionStarted) {
        NF_LOG_INSTANCE(kUnit, 5, kClassName, "Field loss before end of transaction");
        transactionState_ = kTransactionFieldLost;
    }
    return true;
}

bool NFContactlessPaymentSession::handleSelectEvent(const std::string& applet) {
    remoteObject()->call<&Callbacks::callbackDidSelectApplet>(applet);
    return true;
}

bool NFContactlessPaymentSession::handleButtonActivationEvent(const std::string& applet) {
    remoteObject()->call<&Callbacks::callbackDidReceiveButtonPressForApplet>(applet);
    return true;
}

bool NFContactlessPaymentSession::handleTimerExpiredEvent(const std::string& applet) {
    powerLog("Transaction", "Status", 0);
    NF_LOG_INSTANCE(kUnit, 6, kClassName, "");
    remoteObject()->call<&Callbacks::callbackDidExpireTransactionForApplet>(applet);
    _startFieldDetectMode();
    return true;
}

bool NFContactlessPaymentSession::handleTransactionStartEvent(const std::shared_ptr<NFContactlessPaymentStartEvent>& event) {
    powerLog("Transaction", "Status", 1);
    transactionState_ = kTransactionStarted;
    transactionStartEvent_ = event;
    remoteObject()->call<&Callbacks::callbackDidStartTransaction>(event);
    return true;
}

bool NFContactlessPaymentSession::handleTransactionEndEvent(const std::shared_ptr<NFContactlessPaymentEndEvent>& event) {
    powerLog("Transaction", "Status", 0);
    auto sent = event;
    if (transactionState_ == kTransactionFieldLost) {
        kestros::plist::Dictionary d;
        d.set("command", uint64_t(0));
        d.set("status", uint64_t(0));
        d.set("didError", true);
        d.set("result", uint64_t(kFieldTearResult));
        d.set("informative", uint64_t(0));
        auto records = NFContactlessPaymentRecords::current();
        if (transactionStartEvent_) {
            if (auto identifier = records->appletIdentifierOf(*transactionStartEvent_))
                d.set("appletIdentifier", *identifier);
        }
        sent = records->endEventWithDictionary(d.freeze());
        NF_LOG_INSTANCE(kUnit, 5, kClassName, "Field Lost before transaction ended: firing: {}",
                        sent ? sent->description() : std::string("(null)"));
    } else {
        transactionState_ = kTransactionEnded;
    }
    remoteObject()->call<&Callbacks::callbackDidEndTransaction>(sent);
    transactionStartEvent_.reset();
    _deauthorize();
    _startDefaultMode();
    return true;
}

bool NFContactlessPaymentSession::handleSecureElementEndOfOperation() {
    transactionState_ = kTransactionSecureElementDone;
    return true;
}

}  // namespace tapnard
