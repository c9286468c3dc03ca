#include "tapnard/HardwareManager/NFECommercePaymentSession.h"

#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/HardwareManager/NFLog.h"

namespace tapnard {

std::shared_ptr<NFSecureElement> NFECommercePaymentSession::secureElement() const {
    std::lock_guard l(secureElementLock_);
    return secureElement_;
}

void NFECommercePaymentSession::setSecureElement(std::shared_ptr<NFSecureElement> secureElement) {
    std::lock_guard l(secureElementLock_);
    secureElement_ = std::move(secureElement);
}

void NFECommercePaymentSession::didStartSession() {
    NFSession::didStartSession();
    remoteObject()->didStartSession(std::nullopt);
}

void NFECommercePaymentSession::getApplets(NFECommercePaymentSessionInterface::AppletsReply reply) {
    std::weak_ptr<NFECommercePaymentSession> weak = weakSelf<NFECommercePaymentSession>();
    workQueue()->async([weak, reply = std::move(reply)] {
        auto self = weak.lock();
        if (!self) return;
        // Nothing is kept here: every call asks the secure element object again.
        NFAppletList applets;
        std::optional<kestros::Error> error;
        if (auto se = self->secureElement())
            error = se->getApplets(&applets);
        else
            error = NFResultError(kNFResultMissingParameter);
        reply(std::move(applets), std::move(error));
    });
}

void NFECommercePaymentSession::performECommercePayment(std::optional<kestros::plist::Bytes> authorization,
                                                        std::shared_ptr<NFECommercePaymentRequest> request,
                                                        NFECommercePaymentSessionInterface::PaymentReply reply) {
    std::weak_ptr<NFECommercePaymentSession> weak = weakSelf<NFECommercePaymentSession>();
    workQueue()->async([weak, authorization = std::move(authorization), request = std::move(request),
                        reply = std::move(reply)] {
        auto self = weak.lock();
        if (!self) return;
        auto se = self->secureElement();
        auto wrapper = se ? se->wrapper() : nullptr;
        // Without a secure element nothing was authorised: never answer success.
        if (!wrapper) {
            NFLogMethod(NFLogUnit::SessionBase, 3, self.get(), false, kClassName, "performECommercePayment:request:callback:",
                        __LINE__, "Missing secure element wrapper");
            reply(nullptr, NFResultError(kNFResultMissingParameter));
            return;
        }
        std::shared_ptr<NFECommercePaymentResponse> response;
        const uint32_t code = wrapper->authorizeEcommerceTransaction(authorization, request, &response);
        if (code == kNFResultSuccess)
            reply(std::move(response), std::nullopt);
        else
            reply(nullptr, NFResultError(code));
    });
}

}  // namespace tapnard
