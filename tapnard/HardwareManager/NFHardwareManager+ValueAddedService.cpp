// The hardware manager's side of host card emulation: the manager of the host applets and the
// value-added service sessions that are its applets. These sessions run beside the session queue:
// they never wait and never take the controller from the running session.
#include "kestros/qpc/Api.h"
#include "tapnard/HardwareManager/NFContactlessPaymentSession.h"
#include "tapnard/HardwareManager/NFCoreBriselWrapper.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/HardwareManager/NFHostCardEmulationManager.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/HardwareManager/NFValueAddedServiceSession.h"

namespace tapnard {

namespace q = kestros::qpc;

#define VAS_LOG(receiver, level, method, ...) \
    NFLogMethod(NFLogUnit::HardwareManager, (level), (receiver), false, kClassName, (method), __LINE__, __VA_ARGS__)

std::shared_ptr<NFHostCardEmulationManager> NFHardwareManager::hostCardEmulationManager() {
    std::call_once(hostCardEmulationManagerOnce_, [this] {
        std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
        hostCardEmulationManager_ = NFHostCardEmulationManager::init([weak](bool enabled) {
            auto self = weak.lock();
            return self && self->setHostEmulationEnabled(enabled);
        });
    });
    return hostCardEmulationManager_;
}

bool NFHardwareManager::_currentSessionIsReadyForPayment() const {
    // Called on the work queue, where the payment session changes its applet and authorization.
    auto payment = std::dynamic_pointer_cast<NFContactlessPaymentSession>(currentSession());
    return payment && payment->readyForPayment();
}

void NFHardwareManager::setLoyaltyAgentFactory(LoyaltyAgentFactory factory) {
    std::lock_guard l(lock_);
    loyaltyAgentFactory_ = std::move(factory);
}

// ---- the request --------------------------------------------------------------------------------

void NFHardwareManager::queueHostCardEmulationSession(uint64_t callback,
                                                      std::vector<std::shared_ptr<NFValueAddedServiceCard>> cards,
                                                      SessionReply reply) {
    constexpr const char* kMethod = "queueHostCardEmulationSession:withCards:callback:";
    if (auto error = _checkSessionRequest({NFSessionCheck::Antenna}, kMethod)) {
        reply(std::nullopt, *error);
        return;
    }
    LoyaltyAgentFactory factory;
    {
        std::lock_guard l(lock_);
        factory = loyaltyAgentFactory_;
    }
    auto agent = factory ? factory() : nullptr;
    if (!agent) {
        VAS_LOG(this, 3, kMethod, "No loyalty agent");
        reply(std::nullopt, NFResultError(kNFResultFeatureNotSupported));
        return;
    }
    auto connection = q::ObjectConnection::current();
    auto session =
        std::make_shared<NFValueAddedServiceSession>(_remoteObjectFor(connection, callback), workQueue_, std::move(agent));
    // The loyalty emulation is a payment activity of the platform's; its answers are only logged.
    session->setPaymentActivityReports([] { NFCoreBriselWrapper::sharedCoreBriselWrapper()->willStartPaymentActivity(); },
                                       [] { NFCoreBriselWrapper::sharedCoreBriselWrapper()->didEndPaymentActivity(); });
    session->setQueue(std::weak_ptr<NFSessionQueue>(self<NFHardwareManager>()));
    session->setConnection(connection);
    _addProxyObject(session);
    {
        std::lock_guard l(sessionQueueLock_);
        hostCardEmulationManager()->addApplet(session);
    }
    reply(session->identifier(), std::nullopt);
    workQueue_->async([session, cards = std::move(cards)]() mutable {
        session->setHostCards(std::move(cards));
        session->didStartSession();
    });
}

bool NFHardwareManager::_removeHostCardEmulationSession(const std::shared_ptr<NFSession>& session) {
    auto applet = std::dynamic_pointer_cast<NFHostCardAppletInterface>(session);
    auto manager = hostCardEmulationManager();
    if (!applet || !manager->containsApplet(applet)) return false;
    // No end callback: the reply to the client's own end is the only sign.
    manager->removeApplet(applet);
    _removeProxyObject(session);
    return true;
}

// ---- the session's operations -------------------------------------------------------------------

void NFHardwareManager::setHostCards(uint64_t identifier, std::vector<std::shared_ptr<NFValueAddedServiceCard>> cards) {
    if (auto session = _callersSession<NFValueAddedServiceSession>(identifier))
        session->setHostCards(std::move(cards));
    else
        VAS_LOG(this, 4, "setHostCards:", "Session is not active or queued");
}

void NFHardwareManager::startEmulation(uint64_t identifier, EmulationReply reply) {
    if (auto session = _callersSession<NFValueAddedServiceSession>(identifier)) {
        session->startEmulation(std::move(reply));
        return;
    }
    if (reply) reply(NFResultError(kNFResultInvalidState));
}

void NFHardwareManager::stopEmulation(uint64_t identifier, EmulationReply reply) {
    if (auto session = _callersSession<NFValueAddedServiceSession>(identifier)) {
        session->stopEmulation(std::move(reply));
        return;
    }
    if (reply) reply(NFResultError(kNFResultInvalidState));
}

}  // namespace tapnard
