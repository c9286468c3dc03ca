// The hardware manager's side of the contactless payment session: making it for a client, and
// handing the client's operations to the caller's own session.
#include "kestros/qpc/Api.h"
#include "tapnard/HardwareManager/NFContactlessPaymentSession.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/SecureElementWrapper/NFSecureElement.h"

namespace tapnard {

namespace q = kestros::qpc;

namespace {
// The caller's payment session once it holds the controller: a session still waiting its turn
// must not switch the routing or the applets under the one that runs.
std::shared_ptr<NFContactlessPaymentSession> _runningPaymentSession(NFHardwareManager* manager, uint64_t identifier) {
    auto session = manager->_callersSession<NFContactlessPaymentSession>(identifier);
    if (!session || !session->didStart() || session->didEnd()) return nullptr;
    return session;
}
}  // namespace

std::shared_ptr<NFSession> NFHardwareManager::_makeContactlessPaymentSession(
    const std::shared_ptr<q::ObjectConnection>& connection, uint64_t callback) {
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    auto session = std::make_shared<NFContactlessPaymentSession>(
        _remoteObjectFor(connection, callback), workQueue_, [weak](uint32_t mode) {
            auto self = weak.lock();
            return self && self->setSecureElementRoutingMode(mode);
        });
    auto secureElement = NFSecureElement::initWithApplets(std::nullopt);
    secureElement->setWrapper(secureElementWrapper());
    session->setSecureElement(secureElement);
    return session;
}

void NFHardwareManager::getPaymentApplets(uint64_t identifier, PaymentAppletsReply reply) {
    if (auto session = _runningPaymentSession(this, identifier)) {
        session->getApplets(std::move(reply));
        return;
    }
    if (reply) reply(std::nullopt, nullptr, nullptr, NFResultError(kNFResultInvalidState));
}

void NFHardwareManager::setActivePaymentApplet(uint64_t identifier, std::shared_ptr<NFApplet> applet, bool makeDefault,
                                               std::optional<kestros::plist::Bytes> authorization,
                                               ActivePaymentAppletReply reply) {
    if (auto session = _runningPaymentSession(this, identifier)) {
        session->setActivePaymentApplet(std::move(applet), makeDefault, std::move(authorization), std::move(reply));
        return;
    }
    if (reply) reply(nullptr, nullptr, NFResultError(kNFResultInvalidState));
}

void NFHardwareManager::startCardEmulationWithAuthorization(uint64_t identifier,
                                                            std::optional<kestros::plist::Bytes> authorization,
                                                            PaymentErrorReply reply) {
    if (auto session = _runningPaymentSession(this, identifier)) {
        session->startCardEmulationWithAuthorization(std::move(authorization), std::move(reply));
        return;
    }
    if (reply) reply(NFResultError(kNFResultInvalidState));
}

void NFHardwareManager::startHostCardEmulation(uint64_t identifier, PaymentErrorReply reply) {
    if (auto session = _runningPaymentSession(this, identifier)) {
        session->startHostCardEmulation(std::move(reply));
        return;
    }
    if (reply) reply(NFResultError(kNFResultInvalidState));
}

void NFHardwareManager::stopCardEmulation(uint64_t identifier, PaymentErrorReply reply) {
    if (auto session = _runningPaymentSession(this, identifier)) {
        session->stopCardEmulation(std::move(reply));
        return;
    }
    if (reply) reply(NFResultError(kNFResultInvalidState));
}

}  // namespace tapnard
