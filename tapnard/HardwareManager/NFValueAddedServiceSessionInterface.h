#pragma once
// The value-added service session's operations (on the service) and callbacks (on the client).
// The session offers the wearer's loyalty passes to terminals while the client has emulation on,
// and tells the client of each selection and of the transactions it ended with.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/OptionalCodecs.h"
#include "tapnard/QPC/Objects/NFValueAddedServiceCard.h"
#include "tapnard/QPC/Objects/NFValueAddedServiceTransaction.h"

namespace tapnard {

class NFValueAddedServiceSessionInterface {
public:
    using EmulationReply = std::function<void(std::optional<kestros::Error>)>;
    virtual ~NFValueAddedServiceSessionInterface() = default;
    virtual void setHostCards(uint64_t session, std::vector<std::shared_ptr<NFValueAddedServiceCard>> cards) = 0;
    virtual void startEmulation(uint64_t session, EmulationReply reply) = 0;
    virtual void stopEmulation(uint64_t session, EmulationReply reply) = 0;
};

// The session's start is told through the callbacks' own "callback:didStartSession:".
class NFValueAddedServiceSessionCallbacks {
public:
    virtual ~NFValueAddedServiceSessionCallbacks() = default;
    virtual void didSelectValueAddedService(uint64_t /*callback*/, bool /*selected*/) {}
    virtual void didPerformValueAddedServiceTransactions(
        uint64_t /*callback*/, std::vector<std::shared_ptr<NFValueAddedServiceTransaction>> /*transactions*/) {}
};

template <class P>
void addNFValueAddedServiceSessionMethods(kestros::qpc::Interface<P>& i) {
    namespace q = kestros::qpc;
    using I = NFValueAddedServiceSessionInterface;
    const q::AllowedClasses number{"NSNumber"};
    const q::AllowedClasses cards{"NSArray",      "NSMutableArray",      "NSData",   "NSMutableData",
                                  "NSDictionary", "NSMutableDictionary", "NSString", "NSMutableString",
                                  "NSNumber",     kNFValueAddedServiceCardClassName};
    q::addMethods<P>(i, q::method<&I::setHostCards>("setHostCards:", {number, cards}),
                     q::method<&I::startEmulation>("startEmulation:", {number}, {{"NSError"}}),
                     q::method<&I::stopEmulation>("stopEmulation:", {number}, {{"NSError"}}));
}

template <class C>
void addNFValueAddedServiceSessionCallbackMethods(kestros::qpc::Interface<C>& i) {
    namespace q = kestros::qpc;
    using K = NFValueAddedServiceSessionCallbacks;
    const q::AllowedClasses number{"NSNumber"};
    const q::AllowedClasses transactions{"NSArray",      "NSMutableArray",      "NSData",   "NSMutableData",
                                         "NSDictionary", "NSMutableDictionary", "NSString", "NSMutableString",
                                         "NSNumber",     "NSError",             kNFValueAddedServiceTransactionClassName};
    q::addMethods<C>(i, q::method<&K::didSelectValueAddedService>("didSelectValueAddedService:", {number, number}),
                     q::method<&K::didPerformValueAddedServiceTransactions>("didPerformValueAddedServiceTransactions:",
                                                                             {number, transactions}));
}

}  // namespace tapnard
