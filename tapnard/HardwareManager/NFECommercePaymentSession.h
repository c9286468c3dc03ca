#pragma once
// An in-app payment: the client lists the applets and has the secure element authorise one
// request. No field and no terminal take part, so the session keeps the controller in wired mode
// for its whole life and takes no controller events.
#include <memory>
#include <mutex>
#include <optional>

#include "tapnard/HardwareManager/NFECommercePaymentSessionInterface.h"
#include "tapnard/HardwareManager/NFSession.h"
#include "tapnard/SecureElementWrapper/NFSecureElement.h"

namespace tapnard {

class NFECommercePaymentSession : public NFSession {
public:
    static constexpr const char* kClassName = "_NFECommercePaymentSession";
    // Routing table 1, 0, 0: the secure element wired to the host only.
    static constexpr uint32_t kRoutingModeWired = 1;

    using NFSession::NFSession;

    std::shared_ptr<NFSecureElement> secureElement() const;
    void setSecureElement(std::shared_ptr<NFSecureElement> secureElement);

    uint32_t initialRoutingMode() const override { return kRoutingModeWired; }
    void didStartSession() override;

    // Both run on the work queue and answer there.
    void getApplets(NFECommercePaymentSessionInterface::AppletsReply reply);
    void performECommercePayment(std::optional<kestros::plist::Bytes> authorization,
                                 std::shared_ptr<NFECommercePaymentRequest> request,
                                 NFECommercePaymentSessionInterface::PaymentReply reply);

    std::string className() const override { return kClassName; }

protected:
    const char* sessionClassName() const override { return kClassName; }

private:
    mutable std::mutex secureElementLock_;
    std::shared_ptr<NFSecureElement> secureElement_;
};

}  // namespace tapnard
