// The hardware manager's side of the controller: every controller event moves to the work queue
// and goes to whoever needs it; the routing table's metrics and pending driver flags; sleep and
// wake; the driver flags of the preference domain; host card emulation in the routing table.
#include <fmt/format.h>

#include "kestros/device/DeviceInfo.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/nfc/NFPreferenceObserver.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/HardwareManager/NFHostCardEmulationManager.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/HardwareManager/NFSessionSecureElementEvents.h"

namespace tapnard {

using kestros::nfc::NFRoutingTable;

#define EVENT_LOG(level, method, ...) \
    NFLogMethod(NFLogUnit::HardwareManager, (level), this, false, kClassName, (method), __LINE__, __VA_ARGS__)

namespace {

constexpr char kFieldOnNotification[] = "com.quillon.fjordel.field.on";
constexpr char kFieldOffNotification[] = "com.quillon.fjordel.field.off";
constexpr char kEmbeddedSecureElement[] = "embedded";
constexpr uint32_t kCrashCodeHardwareReset = 0xDEAD;

bool isActive(const NFRoutingTable& t) { return t.embedded != 0 || t.uicc != 0 || t.host != 0; }

std::string describe(const std::shared_ptr<NFSession>& session) {
    return session ? session->description() : std::string("(null)");
}

}  // namespace

// ---- event fan-out ------------------------------------------------------------------------------

void NFHardwareManager::handleHardwareReset() { kestros::nfc::NFDriverSimulateCrash(kCrashCodeHardwareReset); }

void NFHardwareManager::handleFieldChanged(bool present) {
    EVENT_LOG(6, "handleFieldChanged:", "fieldPresent={}", int(present));
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    workQueue_->async([weak, present] {
        auto self = weak.lock();
        if (!self) return;
        kestros::notify::notify_post(present ? kFieldOnNotification : kFieldOffNotification);
        std::shared_ptr<NFSession> current;
        std::vector<std::shared_ptr<NFSession>> detecting;
        {
            std::lock_guard l(self->sessionQueueLock_);
            current = self->currentSecureElementSession_;
            detecting = self->fieldDetectSessions_;
        }
        if (auto* handler = dynamic_cast<NFSessionEventHandler*>(current.get())) handler->handleFieldChanged(present);
        for (const auto& session : detecting)
            if (auto* handler = dynamic_cast<NFSessionEventHandler*>(session.get())) handler->handleFieldChanged(present);
    });
}

void NFHardwareManager::handleTechnologyDetected(std::shared_ptr<NFTechnologyEvent> event) {
    EVENT_LOG(6, "handleTechnologyDetected:", "{}", event ? event->description() : std::string("(null)"));
    if (!event) return;
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    workQueue_->async([weak, event = std::move(event)] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<NFSession> current;
        std::vector<std::shared_ptr<NFSession>> detecting;
        {
            std::lock_guard l(self->sessionQueueLock_);
            current = self->currentSecureElementSession_;
            detecting = self->fieldDetectSessions_;
        }
        if (auto* handler = dynamic_cast<NFSessionEventHandler*>(current.get())) handler->handleTechnologyDetected(event);
        for (const auto& session : detecting)
            if (auto* handler = dynamic_cast<NFSessionEventHandler*>(session.get()))
                handler->handleTechnologyDetected(event);
    });
}

namespace {

// Runs `deliver` on the running session's secure element events, if it takes them; with
// `logUnanswered` an event it does not take is logged.
template <typename Deliver>
void toCurrentSession(const std::weak_ptr<NFHardwareManager>& weak, const char* method, bool logUnanswered,
                      Deliver deliver) {
    auto self = weak.lock();
    if (!self) return;
    self->workQueue()->async([weak, method, logUnanswered, deliver = std::move(deliver)] {
        auto self = weak.lock();
        if (!self) return;
        auto current = self->currentSession();
        auto* handler = dynamic_cast<NFSessionSecureElementEvents*>(current.get());
        if ((handler && deliver(*handler)) || !logUnanswered) return;
        NFLogMethod(NFLogUnit::HardwareManager, 4, self.get(), false, NFHardwareManager::kClassName, method, __LINE__,
                    "Unexpected active session: {}", describe(current));
    });
}

}  // namespace

void NFHardwareManager::handleFieldReset() {
    toCurrentSession(weakSelf<NFHardwareManager>(), "handleFieldReset", false,
                     [](NFSessionSecureElementEvents& s) { return s.handleFieldReset(); });
}

void NFHardwareManager::handleSecureElementEndOfOperation() {
    toCurrentSession(weakSelf<NFHardwareManager>(), "handleSecureElementEndOfOperation", false,
                     [](NFSessionSecureElementEvents& s) { return s.handleSecureElementEndOfOperation(); });
}

void NFHardwareManager::handleSelectEvent(const std::string& aid) {
    toCurrentSession(weakSelf<NFHardwareManager>(), "handleSelectEvent:", true,
                     [aid](NFSessionSecureElementEvents& s) { return s.handleSelectEvent(aid); });
}

void NFHardwareManager::handleButtonActivationEvent(const std::string& aid) {
    toCurrentSession(weakSelf<NFHardwareManager>(), "handleButtonActivationEvent:", true,
                     [aid](NFSessionSecureElementEvents& s) { return s.handleButtonActivationEvent(aid); });
}

void NFHardwareManager::handleTimerExpiredEvent(const std::string& aid) {
    toCurrentSession(weakSelf<NFHardwareManager>(), "handleTimerExpiredEvent:", true,
                     [aid](NFSessionSecureElementEvents& s) { return s.handleTimerExpiredEvent(aid); });
}

void NFHardwareManager::handleTransactionStartEvent(std::shared_ptr<NFContactlessPaymentStartEvent> event) {
    toCurrentSession(weakSelf<NFHardwareManager>(), "handleTransactionStartEvent:", true,
                     [event](NFSessionSecureElementEvents& s) { return s.handleTransactionStartEvent(event); });
}

void NFHardwareManager::handleTransactionEndEvent(std::shared_ptr<NFContactlessPaymentEndEvent> event) {
    toCurrentSession(weakSelf<NFHardwareManager>(), "handleTransactionEndEvent:", true,
                     [event](NFSessionSecureElementEvents& s) { return s.handleTransactionEndEvent(event); });
}

void NFHardwareManager::handleHostCardReaderDetected(std::shared_ptr<NFHostCardEmulationDeviceHandle> device) {
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    workQueue_->async([weak, device = std::move(device)] {
        if (auto self = weak.lock())
            self->hostCardEmulationManager()->handleHostCardReaderDetected(device, self->_currentSessionIsReadyForPayment());
    });
}

void NFHardwareManager::handleSecureElementEnteredRestrictedMode() {
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    workQueue_->async([weak] {
        if (auto self = weak.lock()) {
            {
                std::lock_guard l(self->lock_);
                if (self->secureElementInfo_) self->secureElementInfo_->_setIsInRestrictedMode(true);
            }
            self->notifyRestrictedModeChanged(kEmbeddedSecureElement, true);
        }
    });
    kestros::nfc::NFMTXLogger::sharedMTXLogger().postMTXRestrictedModeFromContactlessMode(true);
}

void NFHardwareManager::secureElementReturnedRestictedMode(NFSecureElementWrapper*) {
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    workQueue_->async([weak] {
        if (auto self = weak.lock()) {
            {
                std::lock_guard l(self->lock_);
                if (self->secureElementInfo_) self->secureElementInfo_->_setIsInRestrictedMode(true);
            }
            self->notifyRestrictedModeChanged(kEmbeddedSecureElement, true);
        }
    });
    kestros::nfc::NFMTXLogger::sharedMTXLogger().postMTXRestrictedModeFromContactlessMode(false);
}

// ---- routing ------------------------------------------------------------------------------------

void NFHardwareManager::_routingTableDidChange(bool wasActive) {
    const NFRoutingTable table = routingTable_;
    if (isActive(table)) {
        if (table.embedded == 2 || table.uicc == 2)
            kestros::nfc::NFMTXLogger::sharedMTXLogger().updateStats(
                kestros::plist::Value::dictionary({{"totalCEEnable", kestros::plist::Value(int64_t(1))}}), false);
        return;
    }
    // Active routing held one driver session, taken when it became active.
    if (wasActive) driverWrapper_->closeSession();
    if (pendingDriverFlagChange_ && fieldDetectEnabled_) {
        EVENT_LOG(5, "_setSecureElementRoutingTable:", "Restarting driver for defaults changes");
        setFieldDetectEnabled(false);
        setFieldDetectEnabled(true);
        pendingDriverFlagChange_ = false;
    }
}

bool NFHardwareManager::setHostEmulationEnabled(bool enabled) {
    std::lock_guard l(lock_);
    const int32_t host = enabled ? 2 : 0;
    if (routingTable_.host == host) return true;
    if (routingTable_.embedded == 2 && driverWrapper_->fieldPresent()) {
        EVENT_LOG(3, "setHostEmulationEnabled:",
                  "Host Card Emulation can not be modified while SE emulation is active and field is present: "
                  "requested change= {}",
                  int(enabled));
        return false;
    }
    return _setSecureElementRoutingTable(NFRoutingTable{routingTable_.embedded, routingTable_.uicc, host});
}

bool NFHardwareManager::pendingDriverFlagChange() const {
    std::lock_guard l(lock_);
    return pendingDriverFlagChange_;
}

// ---- driver flags -------------------------------------------------------------------------------

int32_t NFHardwareManager::_readDriverFlags() const {
    kestros::prefs::UserDefaults defaults(kestros::nfc::kNFPreferenceDomain);
    defaults.synchronize();
    int32_t flags = 0;
    if (defaults.boolForKey("LogNCI")) flags |= 0x04;
    if (defaults.boolForKey("LogAPI")) flags |= 0x08;
    // Command APDUs carry cryptograms and PIN blocks: only a build for the makers' own devices logs them.
    if (defaults.boolForKey("LogAPDU") && kestros::device::isInternalBuild()) flags |= 0x10;
    switch (defaults.integerForKey("LogRF")) {
        case 1: flags |= 0x02; break;
        case 2: flags |= 0x01; break;
        case 3: flags |= 0x80; break;
        case 4: flags |= 0x83; break;
        default: break;
    }
    switch (defaults.integerForKey("CETech")) {
        case 1: flags |= 0x20; break;
        case 2: flags |= 0x40; break;
        default: break;
    }
    return flags;
}

void NFHardwareManager::preferencesDidChange() {
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    workQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard l(self->lock_);
        if (!self->isRunning_ || !self->didLoadHardware_) return;
        self->driverWrapper_->setFlags(self->_readDriverFlags());
        if (isActive(self->routingTable_)) {
            NFLogMethod(NFLogUnit::HardwareManager, 5, self.get(), false, kClassName, "preferencesDidChange", __LINE__,
                        "SE routing active, driver flag change pending");
            self->pendingDriverFlagChange_ = true;
            return;
        }
        if (self->fieldDetectEnabled_) {
            NFLogMethod(NFLogUnit::HardwareManager, 5, self.get(), false, kClassName, "preferencesDidChange", __LINE__,
                        "Restarting driver");
            self->setFieldDetectEnabled(false);
            self->setFieldDetectEnabled(true);
        }
        self->pendingDriverFlagChange_ = false;
    });
}

// ---- sleep and wake -----------------------------------------------------------------------------

void NFHardwareManager::powerObserverSystemWillSleep(kestros::nfc::NFPowerObserver&) {
    workQueue_->sync([this] {
        std::lock_guard sessions(sessionQueueLock_);
        // Read before the manager's lock: the emulation manager switches host routing, which
        // takes that lock, under its own.
        const uint32_t hostApplets = hostCardEmulationManager()->count();
        std::lock_guard l(lock_);
        if (!isRunning_) return;
        const NFRoutingTable was = routingTable_;
        if (isActive(was)) {
            EVENT_LOG(3, "powerObserverSystemWillSleep:", "Forcing SE routing off: was  se={}, host={}, uicc={}",
                      was.embedded, was.host, was.uicc);
            if (_setSecureElementRoutingTable(NFRoutingTable{0, 0, 0}) && currentSecureElementSession_) {
                // The running session still believes it emulates: give its routing back at wake.
                routingForcedOffWhenSleep_ = was;
                sessionWhenSleep_ = currentSecureElementSession_;
            }
        }
        if (driverWrapper_->powersOffOnSleep()) {
            if (fieldDetectEnabled_) {
                EVENT_LOG(3, "powerObserverSystemWillSleep:", "Forcing field detect off");
                setFieldDetectEnabled(false);
                fieldDetectDisabledWhenSleep_ = true;
            }
            // A session that still holds the controller when it loses power (queued, running, or
            // a card-emulation session among the host applets) is reported, not ended: its client
            // ends it, and wake gives its routing back.
            if (currentSecureElementSession_ || !secureElementSessionQueue_.empty() || hostApplets != 0)
                EVENT_LOG(3, "powerObserverSystemWillSleep:", "Session still open");
        }
    });
}

void NFHardwareManager::powerObserverSystemHasPoweredOn(kestros::nfc::NFPowerObserver&) {
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    workQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard sessions(self->sessionQueueLock_);
        std::lock_guard l(self->lock_);
        if (!self->isRunning_) return;
        if (self->fieldDetectDisabledWhenSleep_) {
            self->fieldDetectDisabledWhenSleep_ = false;
            // Only for whoever still wants it: the last field-detect session may have ended, or the
            // switch gone off, while asleep; detection on for nobody would keep the stack loaded.
            if (self->persistentFieldDetect_ || !self->fieldDetectSessions_.empty()) self->setFieldDetectEnabled(true);
        }
        auto forced = std::exchange(self->routingForcedOffWhenSleep_, std::nullopt);
        auto session = std::exchange(self->sessionWhenSleep_, {}).lock();
        if (forced && session && session == self->currentSecureElementSession_ && !session->didEnd()) {
            NFLogMethod(NFLogUnit::HardwareManager, 5, self.get(), false, kClassName, "powerObserverSystemHasPoweredOn:",
                        __LINE__, "Restoring SE routing: se={}, host={}, uicc={}", forced->embedded, forced->host,
                        forced->uicc);
            self->_setSecureElementRoutingTable(*forced);
        }
    });
}

}  // namespace tapnard
