#pragma once
// The contactless payment session's operations and callbacks on the hardware manager's service.
// Each operation names the session by its identifier first and answers once through the reply
// given last; each callback names the client's callback object first. Start, field and
// technology travel on the callbacks every session kind shares.
//
// The applet listing travels as "getPaymentApplets:": the service carries the operations of all
// session kinds side by side, and the secure element session lists applets under "getApplets:".
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/OptionalCodecs.h"
#include "tapnard/QPC/Objects/NFApplet.h"
#include "tapnard/QPC/Objects/NFContactlessPaymentEndEvent.h"
#include "tapnard/QPC/Objects/NFContactlessPaymentStartEvent.h"

namespace tapnard {

class NFContactlessPaymentSessionInterface {
public:
    using PaymentApplets = std::vector<std::shared_ptr<NFApplet>>;
    using PaymentError = std::optional<kestros::Error>;
    // The applets (none until they could be read), the active applet, the default applet.
    using PaymentAppletsReply =
        std::function<void(std::optional<PaymentApplets>, std::shared_ptr<NFApplet>, std::shared_ptr<NFApplet>, PaymentError)>;
    // The active applet and the default applet.
    using ActivePaymentAppletReply = std::function<void(std::shared_ptr<NFApplet>, std::shared_ptr<NFApplet>, PaymentError)>;
    using PaymentErrorReply = std::function<void(PaymentError)>;

    virtual ~NFContactlessPaymentSessionInterface() = default;

    virtual void getPaymentApplets(uint64_t session, PaymentAppletsReply reply) = 0;
    virtual void setActivePaymentApplet(uint64_t session, std::shared_ptr<NFApplet> applet, bool makeDefault,
                                        std::optional<kestros::plist::Bytes> authorization,
                                        ActivePaymentAppletReply reply) = 0;
    virtual void startCardEmulationWithAuthorization(uint64_t session, std::optional<kestros::plist::Bytes> authorization,
                                                     PaymentErrorReply reply) = 0;
    virtual void startHostCardEmulation(uint64_t session, PaymentErrorReply reply) = 0;
    virtual void stopCardEmulation(uint64_t session, PaymentErrorReply reply) = 0;
};

class NFContactlessPaymentSessionCallbacks {
public:
    virtual ~NFContactlessPaymentSessionCallbacks() = default;
    virtual void callbackDidSelectApplet(uint64_t /*callback*/, std::string /*applet*/) {}
    virtual void callbackDidReceiveButtonPressForApplet(uint64_t /*callback*/, std::string /*applet*/) {}
    virtual void callbackDidExpireTransactionForApplet(uint64_t /*callback*/, std::string /*applet*/) {}
    virtual void callbackDidStartTransaction(uint64_t /*callback*/, std::shared_ptr<NFContactlessPaymentStartEvent>) {}
    virtual void callbackDidEndTransaction(uint64_t /*callback*/, std::shared_ptr<NFContactlessPaymentEndEvent>) {}
};

template <class P>
void addNFContactlessPaymentSessionMethods(kestros::qpc::Interface<P>& i) {
    namespace q = kestros::qpc;
    using S = NFContactlessPaymentSessionInterface;
    const q::AllowedClasses number{"NSNumber"};
    const q::AllowedClasses error{"NSError"};
    const q::AllowedClasses data{"NSData", "NSMutableData"};
    const q::AllowedClasses applet{kNFAppletClassName};
    const q::AllowedClasses applets{"NSArray", "NSMutableArray", kNFAppletClassName};
    q::addMethods<P>(i,
        q::method<&S::getPaymentApplets>("getPaymentApplets:", {number}, {applets, applet, applet, error}),
        q::method<&S::setActivePaymentApplet>("setActivePaymentApplet:makeDefault:authorization:callback:",
                                              {number, applet, number, data}, {applet, applet, error}),
        q::method<&S::startCardEmulationWithAuthorization>("startCardEmulationWithAuthorization:callback:",
                                                           {number, data}, {error}),
        q::method<&S::startHostCardEmulation>("startHostCardEmulation:", {number}, {error}),
        q::method<&S::stopCardEmulation>("stopCardEmulation:", {number}, {error}));
}

template <class C>
void addNFContactlessPaymentSessionCallbackMethods(kestros::qpc::Interface<C>& i) {
    namespace q = kestros::qpc;
    using S = NFContactlessPaymentSessionCallbacks;
    const q::AllowedClasses number{"NSNumber"};
    const q::AllowedClasses text{"NSString"};
    q::addMethods<C>(i,
        q::method<&S::callbackDidSelectApplet>("callback:didSelectApplet:", {number, text}),
        q::method<&S::callbackDidReceiveButtonPressForApplet>("callback:didReceiveButtonPressForApplet:", {number, text}),
        q::method<&S::callbackDidExpireTransactionForApplet>("callback:didExpireTransactionForApplet:", {number, text}),
        q::method<&S::callbackDidStartTransaction>("callback:didStartTransaction:",
                                                   {number, {"NFContactlessPaymentStartEvent"}}),
        // An end event carries its amount in a decimal number record of its own.
        q::method<&S::callbackDidEndTransaction>("callback:didEndTransaction:",
                                                 {number, {"NFContactlessPaymentEndEvent", "NFDecimalNumber"}}));
}

}  // namespace tapnard
