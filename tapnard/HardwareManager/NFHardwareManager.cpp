#include "tapnard/HardwareManager/NFHardwareManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "kestros/base/Singleton.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/nfc/NFRootQueue.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Api.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

namespace tapnard {

namespace q = kestros::qpc;
using kestros::plist::Value;

#define HWM_LOG(level, ...) NF_LOG_INSTANCE(NFLogUnit::HardwareManager, (level), kClassName, __VA_ARGS__)
#define HWM_LOG_QUEUED(level, method, ...) \
    NF_LOG_QUEUED(NFLogUnit::HardwareManager, (level), kClassName, (method), __VA_ARGS__)

namespace {

std::mutex& sharedLock() {
    static std::mutex m;
    return m;
}
// Never destroyed at exit: the platform services the manager's observers leave may be gone by
// then. Tests drop it through the singleton reset.
std::shared_ptr<NFHardwareManager>& sharedSlot() {
    static auto* s = new std::shared_ptr<NFHardwareManager>();
    return *s;
}

}  // namespace

// ---- callback objects -------------------------------------------------------------------------

NFHardwareManagerCallbackHandler::NFHardwareManagerCallbackHandler(std::weak_ptr<q::ObjectConnection> connection,
                                                                   uint64_t identifier)
    : connection_(std::move(connection)), identifier_(identifier) {
    auto c = connection_.lock();
    pid_ = c ? c->processIdentifier() : -1;
}

std::string NFHardwareManagerCallbackHandler::description() const {
    return fmt::format("<NFHardwareManagerCallbacks: {:#x} pid={}>", identifier_, pid_);
}

void NFHardwareManagerCallbackHandler::secureElementWithIdentifierDidChangeRestrictedMode(const std::string& identifier,
                                                                                         bool restricted) const {
    auto c = connection_.lock();
    if (!c) return;
    c->remoteObjectProxy<NFHardwareManagerCallbacks>()
        .call<&NFHardwareManagerCallbacks::callbackSecureElementWithIdentifierDidChangeRestrictedMode>(
            identifier_, identifier, restricted);
}

// ---- creation ---------------------------------------------------------------------------------

std::shared_ptr<NFHardwareManager> NFHardwareManager::sharedHardwareManager() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::shared_ptr<NFHardwareManager> gone;
            {
                std::lock_guard l(sharedLock());
                gone.swap(sharedSlot());
            }
            if (gone) gone->stop();
        });
    });
    std::lock_guard l(sharedLock());
    if (!sharedSlot()) sharedSlot() = init();
    return sharedSlot();
}

NFHardwareManager::NFHardwareManager() = default;

std::shared_ptr<NFHardwareManager> NFHardwareManager::init() {
    auto m = std::make_shared<NFHardwareManager>();
    m->persistentFieldDetect_ = kestros::prefs::UserDefaults::standard().boolForKey(kNFFieldDetectPreferenceKey);
    m->driverWrapper_ = NFDriverWrapper::init();
    m->driverWrapper_->setDelegate(m->weakSelf<NFHardwareManager>());
    m->driverWrapper_->setFlags(m->_readDriverFlags());
    m->powerObserver_ = std::make_unique<kestros::nfc::NFPowerObserver>(m->weakSelf<NFHardwareManager>());
    m->appStateObserver_ = std::make_unique<kestros::nfc::NFClientAppStateObserver>(m->weakSelf<NFHardwareManager>());
    m->qpcConnectionQueue_ = kestros::dispatch::Queue::createSerial(kConnectionQueueName);
    if (auto root = kestros::nfc::NFGetRootQueue()) {
        m->qpcConnectionQueue_->setTarget(root);
        m->workQueue_ = kestros::dispatch::Queue::createSerial(kClassName, root);
    } else {
        m->workQueue_ = kestros::dispatch::Queue::createSerial(kClassName);
    }
    return m;
}

NFHardwareManager::~NFHardwareManager() {
    if (listener_) _unloadService();
    if (driverWrapper_) driverWrapper_->setDelegate({});
    // The wrapper names its delegate without keeping it.
    if (secureElementWrapper_) secureElementWrapper_->setDelegate(nullptr);
}

// ---- the service's lifecycle ------------------------------------------------------------------

void NFHardwareManager::start() {
    std::lock_guard l(lock_);
    if (isRunning_) return;
    _loadService();
    isRunning_ = true;
}

void NFHardwareManager::stop() {
    std::lock_guard l(lock_);
    if (!isRunning_) return;
    powerObserver_->unregisterForEvents();
    _unloadService();
    isRunning_ = false;
}

bool NFHardwareManager::isRunning() const {
    std::lock_guard l(lock_);
    return isRunning_;
}

bool NFHardwareManager::didLoadHardware() const {
    std::lock_guard l(lock_);
    return didLoadHardware_;
}

void NFHardwareManager::_loadService() {
    listener_ = q::ObjectListener::forService(kNFHardwareManagerServiceName);
    if (!listener_) {
        HWM_LOG(3, "Failed to create listener for {}", kNFHardwareManagerServiceName);
        return;
    }
    listener_->setDelegate(weakSelf<NFHardwareManager>());
    auto root = kestros::nfc::NFGetRootQueue();
    if (!root) root = kestros::nfc::NFCreateRootQueue(kServiceQueueName, kQueuePriority);
    if (root)
        listener_->queue()->setTarget(root);
    else
        HWM_LOG(3, "Failed to create root queue");
    listener_->resume();
}

void NFHardwareManager::_unloadService() {
    if (!listener_) return;
    listener_->invalidate();
    listener_->setDelegate({});
    listener_.reset();
}

// ---- connections ------------------------------------------------------------------------------

bool NFHardwareManager::shouldAcceptNewConnection(q::ObjectListener&, const q::ObjectConnection::Ptr& connection) {
    auto entitled = connection->valueForEntitlement(kNFHardwareManagerEntitlement);
    if (!entitled || !entitled->is(q::Type::Bool) || !entitled->boolValue()) {
        HWM_LOG(3, "PID {} missing entitlement: {}", connection->processIdentifier(), kNFHardwareManagerEntitlement);
        return false;
    }
    {
        std::lock_guard l(lock_);
        if (!didLoadHardware_) {
            if (!_loadHW()) {
                HWM_LOG(4, "Hardware not available");
                return false;
            }
            didLoadHardware_ = true;
        }
    }
    appStateObserver_->registerForStateChangesToConnection(connection);
    connection->setRemoteObjectInterface(NFHardwareManagerCallbacksInterface());
    connection->setExportedInterface(NFHardwareManagerInterface::interface());
    connection->setExportedObject<NFHardwareManagerInterface>(self<NFHardwareManager>());
    auto record = std::make_shared<ConnectionRecord>();
    connection->setUserInfo(record);
    {
        std::lock_guard l(connectionsLock_);
        std::erase_if(openRecords_, [](const auto& weak) { return weak.expired(); });
        openRecords_.push_back(record);
    }
    // The handlers keep the manager and the connection's record, not the connection: the
    // clean-up then works on this connection's record whenever it runs.
    auto manager = self<NFHardwareManager>();
    std::weak_ptr<q::ObjectConnection> weakConnection = connection;
    connection->setInvalidationHandler([manager, weakConnection, record] {
        if (auto alive = weakConnection.lock()) manager->appStateObserver_->unregisterForStateChangesToConnection(alive);
        manager->didCloseQPCConnection(record, true);
    });
    connection->setInterruptionHandler([manager, weakConnection, record] {
        if (auto alive = weakConnection.lock()) manager->appStateObserver_->unregisterForStateChangesToConnection(alive);
        manager->didCloseQPCConnection(record, false);
    });
    connection->queue()->setTarget(qpcConnectionQueue_);
    connection->resume();
    return true;
}

std::shared_ptr<NFHardwareManager::ConnectionRecord> NFHardwareManager::_recordOf(const q::ObjectConnection& connection) {
    return connection.userInfo<ConnectionRecord>();
}

void NFHardwareManager::didCloseQPCConnection(const std::shared_ptr<ConnectionRecord>& record, bool invalidated) {
    if (!record) return;
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    workQueue_->async([weak, record, invalidated] {
        auto self = weak.lock();
        if (!self) return;
        // An interrupted connection stays usable: its record stays, emptied. An invalidated
        // one's takes nothing more and no longer counts.
        std::set<std::shared_ptr<kestros::Object>> objects;
        {
            std::lock_guard l(self->connectionsLock_);
            if (record->closed) return;
            objects.swap(record->proxyObjects);
            if (invalidated) {
                record->closed = true;
                std::erase_if(self->openRecords_, [&](const auto& weak) {
                    auto open = weak.lock();
                    return !open || open == record;
                });
            }
        }
        std::lock_guard sessions(self->sessionQueueLock_);
        for (const auto& object : objects) {
            auto handler = std::dynamic_pointer_cast<NFHardwareManagerCallbackHandler>(object);
            if (handler && self->callbackHandlers_.count(handler)) {
                NFLogMethod(NFLogUnit::HardwareManager, 5, self.get(), false, kClassName, "didCloseQPCConnection:",
                                  __LINE__, "Removing listener {}", handler->description());
                self->callbackHandlers_.erase(handler);
            }
        }
        for (const auto& session : self->_sessionsForClose(objects)) {
            NFLogMethod(NFLogUnit::HardwareManager, 5, self.get(), false, kClassName, "didCloseQPCConnection:", __LINE__,
                        "Ending session {}", session->description());
            session->endSession(nullptr);
        }
    });
}

size_t NFHardwareManager::callbackHandlerCount() const {
    return workQueue_->syncValue([this] { return callbackHandlers_.size(); });
}

size_t NFHardwareManager::proxyObjectCount(const q::ObjectConnection& connection) const {
    auto record = _recordOf(connection);
    return workQueue_->syncValue([&] {
        std::lock_guard l(connectionsLock_);
        return record ? record->proxyObjects.size() : size_t(0);
    });
}

size_t NFHardwareManager::connectionCount() const {
    return workQueue_->syncValue([&] {
        std::lock_guard l(connectionsLock_);
        return size_t(std::count_if(openRecords_.begin(), openRecords_.end(), [](const auto& weak) {
            auto record = weak.lock();
            return record && !record->closed;
        }));
    });
}

// ---- information --------------------------------------------------------------------------------

void NFHardwareManager::controllerInfo(ControllerInfoReply reply) {
    std::lock_guard l(lock_);
    reply(controllerInfo_, std::nullopt);
}

void NFHardwareManager::boosterInfo(BoosterInfoReply reply) {
    std::lock_guard l(lock_);
    reply(boosterInfo_, std::nullopt);
}

void NFHardwareManager::secureElements(SecureElementsReply reply) {
    std::lock_guard l(lock_);
    // What the secure element wrapper's handle holds: the record the refreshes replace.
    std::vector<std::shared_ptr<NFHardwareSecureElementInfo>> all;
    if (secureElementWrapper_ && secureElementWrapper_->handle())
        if (auto info = secureElementWrapper_->handle()->info()) all.push_back(std::move(info));
    reply(std::move(all));
}

void NFHardwareManager::rfSettings(RFSettingsReply reply) {
    std::lock_guard l(lock_);
    if (!driverWrapper_->openSession()) {
        HWM_LOG(3, "Failed to open session");
        reply(std::nullopt, NFResultError(kNFResultInvalidState));
        return;
    }
    NFRFSettings settings;
    if (driverWrapper_->getRFSettings(settings)) {
        std::vector<kestros::plist::Entry> entries;
        for (const auto& [identifier, bytes] : settings) entries.emplace_back(identifier, Value::data(bytes));
        reply(Value::dictionary(std::move(entries)), std::nullopt);
    } else {
        reply(std::nullopt, NFResultError(kNFResultFeatureNotSupported));
    }
    driverWrapper_->closeSession();
}

// ---- callbacks ----------------------------------------------------------------------------------

void NFHardwareManager::registerForCallbacks(uint64_t callback) {
    auto connection = q::ObjectConnection::current();
    if (!connection) return;
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    std::weak_ptr<q::ObjectConnection> weakConnection = connection;
    auto record = _recordOf(*connection);
    if (!record) return;
    workQueue_->async([weak, weakConnection, record, callback] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard l(self->connectionsLock_);
        if (record->closed) return;
        for (const auto& object : record->proxyObjects) {
            auto handler = std::dynamic_pointer_cast<NFHardwareManagerCallbackHandler>(object);
            if (handler && handler->identifier() == callback) return;  // the same object again
        }
        auto handler = std::make_shared<NFHardwareManagerCallbackHandler>(weakConnection, callback);
        record->proxyObjects.insert(handler);
        self->callbackHandlers_.insert(handler);
    });
}

void NFHardwareManager::unregisterForCallbacks(uint64_t callback) {
    auto connection = q::ObjectConnection::current();
    if (!connection) return;
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    auto record = _recordOf(*connection);
    if (!record) return;
    workQueue_->async([weak, record, callback] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard l(self->connectionsLock_);
        for (auto o = record->proxyObjects.begin(); o != record->proxyObjects.end(); ++o) {
            auto handler = std::dynamic_pointer_cast<NFHardwareManagerCallbackHandler>(*o);
            if (handler && handler->identifier() == callback) {
                self->callbackHandlers_.erase(handler);
                record->proxyObjects.erase(o);
                return;
            }
        }
    });
}

void NFHardwareManager::notifyRestrictedModeChanged(const std::string& identifier, bool restricted) {
    workQueue_->assertCurrent();
    for (const auto& handler : callbackHandlers_)
        handler->secureElementWithIdentifierDidChangeRestrictedMode(identifier, restricted);
}

// ---- field detection ----------------------------------------------------------------------------

void NFHardwareManager::setFieldDetectEnabled(bool enabled, ErrorReply reply) {
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    workQueue_->async([weak, enabled, reply = std::move(reply)] {
        auto self = weak.lock();
        if (!self) return;
        constexpr const char* kMethod = "setFieldDetectEnabled:callback:";
        std::lock_guard l(self->lock_);
        if (!self->driverWrapper_->hasAntenna()) {
            NFLogMethod(NFLogUnit::HardwareManager, 4, self.get(), false, kClassName, kMethod, __LINE__,
                              "Device does not have antenna");
            reply(NFResultError(kNFResultFeatureNotSupported));
            return;
        }
        if (enabled != self->persistentFieldDetect_) {
            // While field-detect sessions run they keep detection on; the last one to end applies
            // the switch.
            if (self->fieldDetectSessions_.empty() && !self->setFieldDetectEnabled(enabled)) {
                NFLogMethod(NFLogUnit::HardwareManager, 3, self.get(), false, kClassName, kMethod, __LINE__,
                                  "Failed to set field detect = {}", int(enabled));
                reply(NFResultError(kNFResultStackError));
                return;
            }
            self->persistentFieldDetect_ = enabled;
            kestros::prefs::UserDefaults::standard().setBool(enabled, kNFFieldDetectPreferenceKey);
            kestros::prefs::UserDefaults::standard().synchronize();
        }
        reply(std::nullopt);
    });
}

bool NFHardwareManager::setFieldDetectEnabled(bool enabled) {
    std::lock_guard l(lock_);
    if (fieldDetectEnabled_ == enabled) return true;
    if (enabled && !driverWrapper_->openSession()) {
        HWM_LOG(3, "Failed to open session");
        return false;
    }
    if (!driverWrapper_->setSecureElementRouting(routingTable_, enabled)) {
        HWM_LOG(3, "Failed to change mode");
        // The session opened for detection must not outlive the failure: it would keep the
        // stack loaded for good.
        if (enabled) driverWrapper_->closeSession();
        return false;
    }
    if (enabled) {
        q::qpc_transaction_begin();
    } else {
        driverWrapper_->closeSession();
        q::qpc_transaction_end();
    }
    fieldDetectEnabled_ = enabled;
    return true;
}

bool NFHardwareManager::fieldDetectEnabled() const {
    std::lock_guard l(lock_);
    return fieldDetectEnabled_;
}

// ---- delayed wake -------------------------------------------------------------------------------

void NFHardwareManager::triggerDelayedWake(uint8_t seconds, ErrorReply reply) {
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    workQueue_->async([weak, seconds, reply = std::move(reply)] {
        auto self = weak.lock();
        if (!self) return;
        constexpr const char* kMethod = "triggerDelayedWake:callback:";
        if (!self->driverWrapper_->openSession()) {
            NFLogMethod(NFLogUnit::HardwareManager, 3, self.get(), false, kClassName, kMethod, __LINE__,
                              "Failed to open session");
            reply(NFResultError(kNFResultStackError));
            return;
        }
        if (!self->driverWrapper_->triggerDelayedWake(seconds)) {
            reply(NFResultError(kNFResultStackError));
            self->driverWrapper_->closeSession();
            return;
        }
        reply(std::nullopt);
        const int delay = int(seconds) + 1;
        NFLogMethod(NFLogUnit::HardwareManager, 6, self.get(), false, kClassName, kMethod, __LINE__,
                          "Delaying session close for {} seconds", delay);
        // The wrapper is kept, not the manager: the session it holds must close whatever happens.
        auto wrapper = self->driverWrapper_;
        self->workQueue_->after(std::chrono::seconds(delay), [wrapper] { wrapper->closeSession(); });
    });
}

}  // namespace tapnard
