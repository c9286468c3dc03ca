#include "tapnard/HardwareManager/NFSession.h"

#include <fmt/format.h>

#include <atomic>

#include "tapnard/HardwareManager/NFLog.h"

namespace tapnard {

namespace q = kestros::qpc;

namespace {
std::atomic<uint64_t> gNextSessionIdentifier{1};
}

// ---- the client's callback object ---------------------------------------------------------------

NFSessionRemoteObject::NFSessionRemoteObject(std::weak_ptr<q::ObjectConnection> connection, uint64_t identifier)
    : connection_(std::move(connection)), identifier_(identifier) {}

void NFSessionRemoteObject::didStartSession(const NFErrorOrNone& error) const {
    if (auto c = connection_.lock())
        c->remoteObjectProxy<NFHardwareManagerCallbacks>().call<&NFHardwareManagerCallbacks::callbackDidStartSession>(
            identifier_, error);
}

void NFSessionRemoteObject::didDetectField(bool present) const {
    if (auto c = connection_.lock())
        c->remoteObjectProxy<NFHardwareManagerCallbacks>().call<&NFHardwareManagerCallbacks::callbackDidDetectField>(
            identifier_, present);
}

void NFSessionRemoteObject::didDetectTechnology(const NFTechnologyEvent& event) const {
    if (auto c = connection_.lock())
        c->remoteObjectProxy<NFHardwareManagerCallbacks>()
            .call<&NFHardwareManagerCallbacks::callbackDidDetectTechnology>(identifier_, event.technology(),
                                                                           uint32_t(event.valueAddedServiceMode()));
}

std::string NFSessionRemoteObject::description() const {
    return fmt::format("<NFSessionCallbacks: {:#x}>", identifier_);
}

// ---- the base session ---------------------------------------------------------------------------

NFSession::NFSession(std::shared_ptr<NFSessionRemoteObject> remoteObject, kestros::dispatch::QueuePtr workQueue)
    : workQueue_(std::move(workQueue)), remoteObject_(std::move(remoteObject)), identifier_(gNextSessionIdentifier++) {}

NFSession::~NFSession() = default;

void NFSession::didStartSession() {
    std::lock_guard l(lock_);
    didStart_ = true;
}

void NFSession::didEndSession(const NFErrorOrNone&) {
    std::lock_guard l(lock_);
    didEnd_ = true;
}

void NFSession::endSession(std::function<void()> reply, bool startNextSession) {
    auto self = this->self<NFSession>();
    workQueue_->async([self, reply = std::move(reply), startNextSession] {
        if (self->didEnd()) {
            NFLogMethod(NFLogUnit::SessionBase, 4, self.get(), false, self->sessionClassName(), "endSession:", __LINE__,
                        "Already ended");
        } else if (auto queue = self->queue()) {
            queue->dequeueSession(self, startNextSession);
        }
        if (reply) reply();
    });
}

std::shared_ptr<NFSessionQueue> NFSession::queue() const {
    std::lock_guard l(lock_);
    return queue_.lock();
}

void NFSession::setQueue(std::weak_ptr<NFSessionQueue> queue) {
    std::lock_guard l(lock_);
    queue_ = std::move(queue);
}

std::shared_ptr<q::ObjectConnection> NFSession::connection() const {
    std::lock_guard l(lock_);
    return connection_.lock();
}

void NFSession::setConnection(const std::shared_ptr<q::ObjectConnection>& connection) {
    std::lock_guard l(lock_);
    connection_ = connection;
}

bool NFSession::didStart() const {
    std::lock_guard l(lock_);
    return didStart_;
}

bool NFSession::didEnd() const {
    std::lock_guard l(lock_);
    return didEnd_;
}

std::string NFSession::description() const {
    return fmt::format("<{}: {} id={:#x}>", sessionClassName(), static_cast<const void*>(this), identifier_);
}

// ---- field detect and UICC ----------------------------------------------------------------------

void NFFieldDetectSession::didStartSession() {
    NFSession::didStartSession();
    remoteObject()->didStartSession(std::nullopt);
}

void NFFieldDetectSession::handleFieldChanged(bool present) { remoteObject()->didDetectField(present); }

void NFFieldDetectSession::handleTechnologyDetected(const std::shared_ptr<NFTechnologyEvent>& event) {
    if (event) remoteObject()->didDetectTechnology(*event);
}

void NFContactlessUICCSession::didStartSession() {
    NFSession::didStartSession();
    remoteObject()->didStartSession(std::nullopt);
}

void NFContactlessUICCSession::handleFieldChanged(bool present) { remoteObject()->didDetectField(present); }

void NFContactlessUICCSession::handleTechnologyDetected(const std::shared_ptr<NFTechnologyEvent>& event) {
    if (event) remoteObject()->didDetectTechnology(*event);
}

}  // namespace tapnard
