// The hardware manager's sessions: the six requests and their checks, the queue of sessions that
// take the controller one at a time (first come, first served, no pre-emption), the sessions that
// run beside it, and the end of a session however it comes.
//
// Locks: the session-queue lock guards the current session, the waiting sessions and the
// field-detect sessions; it is held while a session starts, so the manager's lock nests inside.
#include <algorithm>
#include <iterator>

#include "kestros/qpc/Api.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/HardwareManager/NFLog.h"

namespace tapnard {

namespace q = kestros::qpc;
using kestros::nfc::NFRoutingTable;

#define SESSION_LOG(receiver, level, method, ...) \
    NFLogMethod(NFLogUnit::HardwareManager, (level), (receiver), false, kClassName, (method), __LINE__, __VA_ARGS__)

namespace {

constexpr uint32_t kRoutingModeOff = 0;

}  // namespace

// ---- checks -------------------------------------------------------------------------------------

NFErrorOrNone NFHardwareManager::_checkSessionRequest(std::initializer_list<NFSessionCheck> checks,
                                                      const char* method) {
    for (NFSessionCheck check : checks) {
        switch (check) {
            case NFSessionCheck::OperatingSystem:
                if (!_isInJCOPMode()) return NFSecureElementNotInitializedError();
                break;
            case NFSessionCheck::RestrictedMode: {
                std::lock_guard l(lock_);
                if (secureElementInfo_ && secureElementInfo_->restrictedMode())
                    return NFResultError(kNFResultRestrictedMode);
                break;
            }
            case NFSessionCheck::Migration:
                if (_isInAppletMigrationState()) return NFResultError(kNFResultAppletMigration);
                break;
            case NFSessionCheck::Antenna:
                if (!driverWrapper_->hasAntenna()) {
                    SESSION_LOG(this, 3, method, "API not supported on this platform");
                    return NFResultError(kNFResultFeatureNotSupported);
                }
                break;
        }
    }
    return std::nullopt;
}

// ---- the requests -------------------------------------------------------------------------------

void NFHardwareManager::queueFieldDetectSession(uint64_t callback, SessionReply reply) {
    std::weak_ptr<q::ObjectConnection> weakConnection = q::ObjectConnection::current();
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    workQueue_->async([weak, weakConnection, callback, reply = std::move(reply)] {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (!self || !connection) return;  // nobody to answer or to end the session for
        if (auto error = self->_checkSessionRequest({NFSessionCheck::Antenna}, "queueFieldDetectSession:callback:")) {
            reply(std::nullopt, *error);
            return;
        }
        auto session = std::make_shared<NFFieldDetectSession>(
            std::make_shared<NFSessionRemoteObject>(connection, callback), self->workQueue_);
        session->setQueue(std::weak_ptr<NFSessionQueue>(std::static_pointer_cast<NFSessionQueue>(self)));
        session->setConnection(connection);
        const bool fieldPresent = self->driverWrapper_->fieldPresent();
        self->_addProxyObject(session);
        {
            std::lock_guard l(self->sessionQueueLock_);
            self->fieldDetectSessions_.push_back(session);
        }
        reply(session->identifier(), std::nullopt);

        session->willStartSession();
        if (self->setFieldDetectEnabled(true)) {
            session->didStartSession();
            if (fieldPresent) {
                session->handleFieldChanged(true);
                if (auto event = self->driverWrapper_->technologyEvent()) session->handleTechnologyDetected(event);
            }
            return;
        }
        {
            std::lock_guard l(self->sessionQueueLock_);
            std::erase(self->fieldDetectSessions_, session);
        }
        self->_removeProxyObject(session);
        session->didEndSession(NFResultError(kNFResultStackError));
    });
}

void NFHardwareManager::queueContactlessUICCSession(uint64_t callback, QueuedSessionReply reply) {
    if (auto error = _checkSessionRequest({NFSessionCheck::Antenna}, "queueContactlessUICCSession:callback:")) {
        reply(std::nullopt, false, *error);
        return;
    }
    auto connection = q::ObjectConnection::current();
    _queueSession(std::make_shared<NFContactlessUICCSession>(_remoteObjectFor(connection, callback), workQueue_),
                  connection, reply);
}

void NFHardwareManager::queueContactlessPaymentSession(uint64_t callback, QueuedSessionReply reply) {
    if (auto error = _checkSessionRequest({NFSessionCheck::OperatingSystem, NFSessionCheck::RestrictedMode,
                                           NFSessionCheck::Migration, NFSessionCheck::Antenna},
                                          "queueContactlessPaymentSession:callback:")) {
        reply(std::nullopt, false, *error);
        return;
    }
    auto connection = q::ObjectConnection::current();
    _queueSession(_makeContactlessPaymentSession(connection, callback), connection, reply);
}

void NFHardwareManager::queueSecureElementSession(uint64_t callback, QueuedSessionReply reply) {
    auto connection = q::ObjectConnection::current();
    // Raw APDUs, scripts, signing and deleting every applet: only for administration clients.
    q::ObjectPtr admin = connection ? connection->valueForEntitlement(kNFSecureElementAdminEntitlement) : nullptr;
    if (!admin || !admin->is(q::Type::Bool) || !admin->boolValue()) {
        SESSION_LOG(this, 3, "queueSecureElementSession:callback:", "PID {} missing entitlement: {}",
                    connection ? connection->processIdentifier() : 0, kNFSecureElementAdminEntitlement);
        reply(std::nullopt, false, NFResultError(kNFResultSecurityViolation));
        return;
    }
    auto error = _checkSessionRequest({NFSessionCheck::OperatingSystem}, "queueSecureElementSession:callback:");
    if (error) {
        reply(std::nullopt, false, *error);
        return;
    }
    _queueSecureElementSession(callback, connection, reply);
}

void NFHardwareManager::endSession(uint64_t identifier, EndSessionReply reply) {
    auto connection = q::ObjectConnection::current();
    auto record = connection ? _recordOf(*connection) : nullptr;
    std::shared_ptr<NFSession> session;
    bool ended = false;
    {
        std::lock_guard l(connectionsLock_);
        // A client ends only sessions made for it. Its record knows them all, also those whose
        // index entry went with their object: those have ended.
        if (record && record->madeSession(identifier)) {
            auto it = exportedSessions_.find(identifier);
            if (it != exportedSessions_.end()) session = it->second.session.lock();
            ended = !session;
        }
    }
    if (session) {
        session->endSession(std::move(reply));
        return;
    }
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    workQueue_->async([weak, ended, reply = std::move(reply)] {
        if (auto self = weak.lock()) {
            if (ended)
                SESSION_LOG(self.get(), 4, "endSession:", "Already ended");
            else
                SESSION_LOG(self.get(), 4, "endSession:", "Session is not active or queued");
        }
        if (reply) reply();
    });
}

std::shared_ptr<NFSessionRemoteObject> NFHardwareManager::_remoteObjectFor(
    const std::shared_ptr<q::ObjectConnection>& connection, uint64_t callback) const {
    return std::make_shared<NFSessionRemoteObject>(connection, callback);
}

void NFHardwareManager::_queueSession(const std::shared_ptr<NFSession>& session,
                                      const std::shared_ptr<q::ObjectConnection>& connection,
                                      const QueuedSessionReply& reply) {
    session->setQueue(std::weak_ptr<NFSessionQueue>(self<NFHardwareManager>()));
    session->setConnection(connection);
    _addProxyObject(session);
    bool idle = false;
    {
        std::lock_guard l(sessionQueueLock_);
        idle = !currentSecureElementSession_ && secureElementSessionQueue_.empty();
        secureElementSessionQueue_.push_back(session);
    }
    reply(session->identifier(), idle, std::nullopt);
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    workQueue_->async([weak] {
        if (auto self = weak.lock()) self->maybeStartNextSession();
    });
}

// ---- per-connection records ---------------------------------------------------------------------

void NFHardwareManager::_addProxyObject(const std::shared_ptr<NFSession>& session) {
    auto connection = session->connection();
    auto record = connection ? _recordOf(*connection) : nullptr;
    std::lock_guard l(connectionsLock_);
    std::erase_if(exportedSessions_, [](const auto& entry) { return entry.second.session.expired(); });
    exportedSessions_[session->identifier()] = ExportedSession{connection, session, record};
    if (record) record->noteSessionMade(session->identifier());
    if (record && !record->closed) record->proxyObjects.insert(session);
}

void NFHardwareManager::ConnectionRecord::noteSessionMade(uint64_t identifier) {
    // Identifiers grow, but the kinds made on the work queue and those made on the connection
    // queue may be noted out of their order.
    auto next = std::upper_bound(sessionsMade.begin(), sessionsMade.end(), identifier,
                                 [](uint64_t id, const auto& range) { return id < range.first; });
    if (next != sessionsMade.begin() && std::prev(next)->second >= identifier) return;  // known
    const bool joinsPrevious = next != sessionsMade.begin() && std::prev(next)->second + 1 == identifier;
    const bool joinsNext = next != sessionsMade.end() && next->first == identifier + 1;
    if (joinsPrevious && joinsNext) {
        std::prev(next)->second = next->second;
        sessionsMade.erase(next);
    } else if (joinsPrevious) {
        std::prev(next)->second = identifier;
    } else if (joinsNext) {
        next->first = identifier;
    } else {
        sessionsMade.insert(next, {identifier, identifier});
    }
    if (sessionsMade.size() > kMaxSessionRanges) sessionsMade.erase(sessionsMade.begin());
}

bool NFHardwareManager::ConnectionRecord::madeSession(uint64_t identifier) const {
    auto next = std::upper_bound(sessionsMade.begin(), sessionsMade.end(), identifier,
                                 [](uint64_t id, const auto& range) { return id < range.first; });
    return next != sessionsMade.begin() && std::prev(next)->second >= identifier;
}

void NFHardwareManager::_removeProxyObject(const std::shared_ptr<NFSession>& session) {
    std::lock_guard l(connectionsLock_);
    auto it = exportedSessions_.find(session->identifier());
    if (it == exportedSessions_.end()) return;
    if (auto record = it->second.record.lock()) record->proxyObjects.erase(session);
}

std::vector<std::shared_ptr<NFSession>> NFHardwareManager::_sessionsForClose(
    const std::set<std::shared_ptr<kestros::Object>>& objects) {
    std::lock_guard l(sessionQueueLock_);
    std::vector<std::shared_ptr<NFSession>> sessions;
    std::shared_ptr<NFSession> current;
    for (const auto& object : objects) {
        auto session = std::dynamic_pointer_cast<NFSession>(object);
        if (!session) continue;
        if (session == currentSecureElementSession_)
            current = session;
        else
            sessions.push_back(session);
    }
    // Waiting ones in their queue order, so that none of them starts only to be ended.
    auto position = [this](const std::shared_ptr<NFSession>& s) {
        auto it = std::find(secureElementSessionQueue_.begin(), secureElementSessionQueue_.end(), s);
        return it - secureElementSessionQueue_.begin();
    };
    std::stable_sort(sessions.begin(), sessions.end(),
                     [&](const auto& a, const auto& b) { return position(a) < position(b); });
    if (current) sessions.push_back(current);
    return sessions;
}

// ---- starting and removing ----------------------------------------------------------------------

void NFHardwareManager::maybeStartNextSession() {
    std::lock_guard l(sessionQueueLock_);
    if (currentSecureElementSession_) return;
    while (!secureElementSessionQueue_.empty()) {
        currentSecureElementSession_ = std::move(secureElementSessionQueue_.front());
        secureElementSessionQueue_.erase(secureElementSessionQueue_.begin());
        const bool opened = driverWrapper_->openSession();
        currentSecureElementSession_->willStartSession();
        if (setSecureElementRoutingMode(currentSecureElementSession_->initialRoutingMode())) {
            currentSessionOpenedDriverSession_ = opened;
            std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
            workQueue_->async([weak, session = currentSecureElementSession_] {
                auto self = weak.lock();
                // Ended before this step ran: it must not look started afterwards.
                if (!self || session->didEnd()) return;
                session->didStartSession();
                auto* handler = dynamic_cast<NFSessionEventHandler*>(session.get());
                if (!handler || !self->driverWrapper_->fieldPresent()) return;
                handler->handleFieldChanged(true);
                if (auto event = self->driverWrapper_->technologyEvent()) handler->handleTechnologyDetected(event);
            });
            return;
        }
        // Only the session this start opened may be closed: another close would take the
        // controller from whoever holds it.
        if (opened) driverWrapper_->closeSession();
        auto failed = std::move(currentSecureElementSession_);
        currentSecureElementSession_.reset();
        _removeProxyObject(failed);
        failed->didEndSession(NFResultError(kNFResultStackError));
    }
    // Idle: no routing on the controller.
    if (driverWrapper_->openSession()) {
        setSecureElementRoutingMode(kRoutingModeOff);
        driverWrapper_->closeSession();
    }
}

void NFHardwareManager::dequeueSession(const std::shared_ptr<NFSession>& session, bool startNextSession) {
    _dequeueSession(session, startNextSession);
}

void NFHardwareManager::_dequeueSession(const std::shared_ptr<NFSession>& session, bool startNextSession) {
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    workQueue_->async([weak, session, startNextSession] {
        auto self = weak.lock();
        if (!self) return;
        constexpr const char* kMethod = "_dequeueSession:startNextSession:";
        std::lock_guard l(self->sessionQueueLock_);
        if (session == self->currentSecureElementSession_) {
            self->_removeProxyObject(session);
            session->didEndSession(NFResultError(kNFResultAborted));
            self->currentSecureElementSession_.reset();
            if (std::exchange(self->currentSessionOpenedDriverSession_, false)) self->driverWrapper_->closeSession();
            if (startNextSession) self->maybeStartNextSession();
            return;
        }
        auto& waiting = self->secureElementSessionQueue_;
        if (auto it = std::find(waiting.begin(), waiting.end(), session); it != waiting.end()) {
            waiting.erase(it);
            self->_removeProxyObject(session);
            session->didEndSession(NFResultError(kNFResultAborted));
            return;
        }
        auto& detecting = self->fieldDetectSessions_;
        if (auto it = std::find(detecting.begin(), detecting.end(), session); it != detecting.end()) {
            detecting.erase(it);
            self->_removeProxyObject(session);
            session->didEndSession(NFResultError(kNFResultAborted));
            bool persistent = false;
            {
                std::lock_guard m(self->lock_);
                persistent = self->persistentFieldDetect_;
            }
            if (!persistent && detecting.empty()) self->setFieldDetectEnabled(false);
            return;
        }
        // A value-added service session (NFHardwareManager+ValueAddedService.cpp).
        if (self->_removeHostCardEmulationSession(session)) return;
        SESSION_LOG(self.get(), 4, kMethod, "Session is not active or queued");
    });
}

// ---- a suspended client -------------------------------------------------------------------------

void NFHardwareManager::clientAppIsSuspended(const std::shared_ptr<q::ObjectConnection>& connection) {
    if (!connection) return;
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    std::weak_ptr<q::ObjectConnection> weakConnection = connection;
    auto record = _recordOf(*connection);
    if (!record) return;
    workQueue_->async([weak, weakConnection, record] {
        auto self = weak.lock();
        if (!self) return;
        std::set<std::shared_ptr<kestros::Object>> objects;
        {
            std::lock_guard l(self->connectionsLock_);
            if (record->closed) return;
            // The callback objects go now: the invalidation's clean-up would find nothing left.
            for (auto o = record->proxyObjects.begin(); o != record->proxyObjects.end();) {
                if (auto handler = std::dynamic_pointer_cast<NFHardwareManagerCallbackHandler>(*o)) {
                    SESSION_LOG(self.get(), 5, "clientAppIsSuspended:", "Removing listener {}", handler->description());
                    self->callbackHandlers_.erase(handler);
                    o = record->proxyObjects.erase(o);
                } else {
                    objects.insert(*o);
                    ++o;
                }
            }
        }
        // Each session ends through its own end, so that it stops what it does; none of the
        // removals starts another session.
        for (const auto& session : self->_sessionsForClose(objects)) session->endSession(nullptr, false);
        // Each end queues its removal in turn: two steps on leave them all behind.
        self->workQueue_->async([weak, weakConnection] {
            auto self = weak.lock();
            if (!self) return;
            self->workQueue_->async([weak, weakConnection] {
                auto self = weak.lock();
                if (!self) return;
                if (auto connection = weakConnection.lock()) {
                    self->appStateObserver_->unregisterForStateChangesToConnection(connection);
                    connection->invalidate();
                }
                self->maybeStartNextSession();
            });
        });
    });
}

// ---- routing ------------------------------------------------------------------------------------

bool NFHardwareManager::setSecureElementRoutingMode(uint32_t mode) {
    int32_t host = 0;
    {
        std::lock_guard l(lock_);
        host = routingTable_.host;
    }
    NFRoutingTable table{0, 0, host};
    switch (mode) {
        case 0: table = {0, 0, 0}; break;
        case 1: table = {1, 0, 0}; break;
        case 2: table = {2, 0, host}; break;
        case 3: table = {0, 2, host}; break;
        case 4: table = {0, 0, 2}; break;
        case 5: table = {2, 0, 2}; break;
        default: SESSION_LOG(this, 3, "setSecureElementRoutingMode:", "Unknown mode: {}", mode); break;
    }
    return _setSecureElementRoutingTable(table);
}

bool NFHardwareManager::_setSecureElementRoutingTable(const NFRoutingTable& table) {
    constexpr const char* kMethod = "_setSecureElementRoutingTable:";
    std::lock_guard l(lock_);
    SESSION_LOG(this, 6, kMethod, "Routing se = {}, host = {}, uicc = {}", table.embedded, table.host, table.uicc);
    auto active = [](const NFRoutingTable& t) { return t.embedded != 0 || t.uicc != 0 || t.host != 0; };
    const auto& now = routingTable_;
    if (now.embedded == table.embedded && now.uicc == table.uicc && now.host == table.host) return true;
    const bool wasActive = active(now);
    if (!wasActive && !driverWrapper_->openSession()) {
        SESSION_LOG(this, 3, kMethod, "Failed to open session");
        return false;
    }
    if (!driverWrapper_->setSecureElementRouting(table, fieldDetectEnabled_)) {
        SESSION_LOG(this, 3, kMethod, "Failed to change mode");
        // Active routing holds one driver session; a failed first step must not keep it.
        if (!wasActive) driverWrapper_->closeSession();
        return false;
    }
    routingTable_ = table;
    _routingTableDidChange(wasActive);
    return true;
}

// ---- observation --------------------------------------------------------------------------------

std::shared_ptr<NFSession> NFHardwareManager::currentSession() const {
    std::lock_guard l(sessionQueueLock_);
    return currentSecureElementSession_;
}

size_t NFHardwareManager::queuedSessionCount() const {
    std::lock_guard l(sessionQueueLock_);
    return secureElementSessionQueue_.size();
}

size_t NFHardwareManager::fieldDetectSessionCount() const {
    std::lock_guard l(sessionQueueLock_);
    return fieldDetectSessions_.size();
}

NFRoutingTable NFHardwareManager::routingTable() const {
    std::lock_guard l(lock_);
    return routingTable_;
}

}  // namespace tapnard
