// The e-commerce payment session's request and operations: the session takes the controller in
// turn like the other payment kinds, with a secure element object of its own.
#include "kestros/qpc/Api.h"
#include "tapnard/HardwareManager/NFECommercePaymentSession.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/SecureElementWrapper/NFSecureElement.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

namespace tapnard {

namespace q = kestros::qpc;

namespace {
// A session's view of the secure element starts from the wrapper's cached list; an empty cache
// means the list is not known, and the first read asks the registry.
std::shared_ptr<NFSecureElement> secureElementFor(const std::shared_ptr<NFSecureElementWrapper>& wrapper) {
    std::optional<NFAppletList> applets;
    if (wrapper) {
        auto cached = wrapper->cachedApplets();
        if (!cached.empty()) applets = std::move(cached);
    }
    auto secureElement = NFSecureElement::initWithApplets(std::move(applets));
    secureElement->setWrapper(wrapper);
    return secureElement;
}
}  // namespace

void NFHardwareManager::queueECommercePaymentSession(uint64_t callback, QueuedSessionReply reply) {
    if (auto error = _checkSessionRequest(
            {NFSessionCheck::OperatingSystem, NFSessionCheck::RestrictedMode, NFSessionCheck::Migration},
            "queueECommercePaymentSession:callback:")) {
        reply(std::nullopt, false, *error);
        return;
    }
    auto connection = q::ObjectConnection::current();
    auto session = std::make_shared<NFECommercePaymentSession>(_remoteObjectFor(connection, callback), workQueue_);
    session->setSecureElement(secureElementFor(secureElementWrapper()));
    _queueSession(session, connection, reply);
}

void NFHardwareManager::eCommercePaymentSessionGetApplets(uint64_t identifier, NFECommercePaymentSessionInterface::AppletsReply reply) {
    auto session = _callersSession<NFECommercePaymentSession>(identifier);
    if (!session) {
        reply({}, NFResultError(kNFResultInvalidState));
        return;
    }
    session->getApplets(std::move(reply));
}

void NFHardwareManager::eCommercePaymentSessionPerformECommercePaymentRequestCallback(
    uint64_t identifier, std::optional<kestros::plist::Bytes> authorization,
    std::shared_ptr<NFECommercePaymentRequest> request, NFECommercePaymentSessionInterface::PaymentReply reply) {
    auto session = _callersSession<NFECommercePaymentSession>(identifier);
    if (!session) {
        reply(nullptr, NFResultError(kNFResultInvalidState));
        return;
    }
    session->performECommercePayment(std::move(authorization), std::move(request), std::move(reply));
}

}  // namespace tapnard
