#include "tapnard/HardwareManager/NFValueAddedServiceSession.h"

#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/HardwareManager/NFHostCardEmulationManager.h"

namespace tapnard {

NFValueAddedServiceSession::NFValueAddedServiceSession(std::shared_ptr<NFSessionRemoteObject> remoteObject,
                                                       kestros::dispatch::QueuePtr workQueue,
                                                       std::shared_ptr<NFValueAddedServiceSessionAgent> agent)
    : NFSession(std::move(remoteObject), std::move(workQueue)), loyaltyAgent_(std::move(agent)) {}

NFValueAddedServiceSession::~NFValueAddedServiceSession() = default;

void NFValueAddedServiceSession::setPaymentActivityReports(PaymentActivityReport willStart,
                                                           PaymentActivityReport didEnd) {
    std::lock_guard l(lock_);
    willStartPaymentActivity_ = std::move(willStart);
    didEndPaymentActivity_ = std::move(didEnd);
}

bool NFValueAddedServiceSession::willStartSession() {
    PaymentActivityReport report;
    {
        std::lock_guard l(lock_);
        report = willStartPaymentActivity_;
        paymentActivityStarted_ = bool(report);
    }
    if (report) report();
    return NFSession::willStartSession();
}

void NFValueAddedServiceSession::didStartSession() {
    NFSession::didStartSession();
    remoteObject()->didStartSession(std::nullopt);
}

void NFValueAddedServiceSession::endSession(std::function<void()> reply, bool startNextSession) {
    auto self = this->self<NFValueAddedServiceSession>();
    workQueue()->async([self, reply = std::move(reply), startNextSession]() mutable {
        bool stop = false;
        PaymentActivityReport report;
        {
            std::lock_guard l(self->lock_);
            // Stopped once: a second end finds it inactive.
            stop = std::exchange(self->emulationActive_, false);
            // This session never gets an end of its own, so an end that finds it running reports
            // the activity's end, once, and only when its start was reported.
            if (!self->didEnd() && std::exchange(self->paymentActivityStarted_, false))
                report = self->didEndPaymentActivity_;
        }
        if (stop) {
            if (auto manager = self->manager()) manager->stopEmulation();
        }
        if (report) report();
        self->NFSession::endSession(std::move(reply), startNextSession);
    });
}

std::shared_ptr<NFHostCardEmulationManager> NFValueAddedServiceSession::manager() const {
    std::lock_guard l(lock_);
    return manager_.lock();
}

void NFValueAddedServiceSession::setManager(std::weak_ptr<NFHostCardEmulationManager> manager) {
    std::lock_guard l(lock_);
    manager_ = std::move(manager);
}

bool NFValueAddedServiceSession::emulationActive() const {
    std::lock_guard l(lock_);
    return emulationActive_;
}

// ---- the client's operations --------------------------------------------------------------------

void NFValueAddedServiceSession::setHostCards(std::vector<std::shared_ptr<NFValueAddedServiceCard>> cards) {
    auto self = this->self<NFValueAddedServiceSession>();
    workQueue()->async([self, cards = std::move(cards)]() mutable { self->loyaltyAgent_->setHostCards(std::move(cards)); });
}

void NFValueAddedServiceSession::startEmulation(NFValueAddedServiceSessionInterface::EmulationReply reply) {
    auto self = this->self<NFValueAddedServiceSession>();
    workQueue()->async([self, reply = std::move(reply)] {
        auto manager = self->manager();
        if (manager && manager->startEmulation()) {
            {
                std::lock_guard l(self->lock_);
                self->emulationActive_ = true;
            }
            if (reply) reply(std::nullopt);
            return;
        }
        if (reply) reply(NFResultError(kNFResultUnknownError));
    });
}

void NFValueAddedServiceSession::stopEmulation(NFValueAddedServiceSessionInterface::EmulationReply reply) {
    auto self = this->self<NFValueAddedServiceSession>();
    workQueue()->async([self, reply = std::move(reply)] {
        auto manager = self->manager();
        if (manager && manager->stopEmulation()) {
            {
                std::lock_guard l(self->lock_);
                self->emulationActive_ = false;
            }
            if (reply) reply(std::nullopt);
            return;
        }
        if (reply) reply(NFResultError(kNFResultUnknownError));
    });
}

// ---- the applet ---------------------------------------------------------------------------------

void NFValueAddedServiceSession::supportPayment(bool enabled) { loyaltyAgent_->supportPayment(enabled); }

std::optional<NFResponseAPDU> NFValueAddedServiceSession::handleSelect(const NFCommandAPDU& command) {
    auto response = loyaltyAgent_->handleSelect(command);
    if (!response) return std::nullopt;
    events_.clear();
    remoteObject()->call<&NFValueAddedServiceSessionCallbacks::didSelectValueAddedService>(true);
    return response;
}

std::optional<NFResponseAPDU> NFValueAddedServiceSession::handleAPDU(const std::optional<NFCommandAPDU>& command) {
    if (!command) return std::nullopt;
    auto response = loyaltyAgent_->handleAPDU(*command);
    // A command the agent does not serve leaves its finished exchange in place: only an answered
    // command records it, so that one exchange is one transaction.
    if (response && (loyaltyAgent_->isComplete() || loyaltyAgent_->hasError())) {
        if (auto event = loyaltyAgent_->getTransactionEvent()) events_.push_back(std::move(event));
    }
    return response;
}

void NFValueAddedServiceSession::handleDeselect() {
    remoteObject()->call<&NFValueAddedServiceSessionCallbacks::didPerformValueAddedServiceTransactions>(events_);
    loyaltyAgent_->handleDeselect();
}

}  // namespace tapnard
