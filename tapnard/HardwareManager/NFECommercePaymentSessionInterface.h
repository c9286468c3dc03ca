#pragma once
// What a client of an e-commerce payment session calls: the applets of the secure element, and
// one payment request authorised by it. Both name the session by its identifier and answer
// through the reply; the work runs on the session's work queue. The session's one callback is the
// common "did start session" (always without error); it ends through the service's endSession.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "tapnard/QPC/Objects/NFApplet.h"
#include "tapnard/QPC/Objects/NFECommercePaymentRequest.h"

namespace tapnard {

class NFECommercePaymentSessionInterface {
public:
    using AppletsReply = std::function<void(std::vector<std::shared_ptr<NFApplet>>, std::optional<kestros::Error>)>;
    using PaymentReply = std::function<void(std::shared_ptr<NFECommercePaymentResponse>, std::optional<kestros::Error>)>;

    virtual ~NFECommercePaymentSessionInterface() = default;

    // The secure element's applets, asked afresh every time.
    virtual void eCommercePaymentSessionGetApplets(uint64_t session, AppletsReply reply) = 0;
    // The authorisation data is the external form of the credential context the wearer authorised
    // in. The reply carries the secure element's answer, or the daemon's error with the result code.
    virtual void eCommercePaymentSessionPerformECommercePaymentRequestCallback(
        uint64_t session, std::optional<kestros::plist::Bytes> authorization,
        std::shared_ptr<NFECommercePaymentRequest> request, PaymentReply reply) = 0;
};

}  // namespace tapnard
