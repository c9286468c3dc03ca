#pragma once
// The hardware manager's service "com.quillon.tapnard.hwmanager": what a client calls and what
// the daemon calls back on the client. Every operation is one-way and answers, where it answers,
// through the reply block given last.
//
// A client's callback object is the object it exports on its connection (the callbacks protocol
// below); a registration names it by an identifier the client chooses, so that one connection may
// register and unregister it like an object. Every call to a registered object carries that
// identifier first, so a client that registered several hands each call to the one it names.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/OptionalCodecs.h"
#include "tapnard/QPC/Objects/NFHardwareBoosterInfo.h"
#include "tapnard/QPC/Objects/NFHardwareControllerInfo.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"
#include "tapnard/QPC/Objects/NFObjectCoding.h"
// The session kinds' operations and callbacks, each in a header of its own.
// -- contactless payment session: include --
#include "tapnard/HardwareManager/NFContactlessPaymentSessionInterface.h"


// -- e-commerce payment session: include --
#include "tapnard/HardwareManager/NFECommercePaymentSessionInterface.h"


// -- secure element session: include --
#include "tapnard/HardwareManager/NFSecureElementSessionInterface.h"


// -- value-added service session: include --
#include "tapnard/HardwareManager/NFValueAddedServiceSessionInterface.h"



namespace kestros::qpc::detail {

// An array of keyed-archivable records, each archived on its own.
template <class T>
struct Codec<std::vector<std::shared_ptr<T>>, std::enable_if_t<std::is_base_of_v<plist::Archivable, T>>> {
    static ObjectPtr encode(const std::vector<std::shared_ptr<T>>& v) {
        auto arr = Object::array();
        for (const auto& e : v) arr->append(Codec<std::shared_ptr<T>>::encode(e));
        return arr;
    }
    static std::optional<std::vector<std::shared_ptr<T>>> decode(const ObjectPtr& o, const AllowedClasses& allowed) {
        if (o->type() != Type::Array) return std::nullopt;
        std::vector<std::shared_ptr<T>> out;
        for (const auto& e : o->elements()) {
            auto one = Codec<std::shared_ptr<T>>::decode(e, allowed);
            if (!one || !*one) return std::nullopt;
            out.push_back(std::move(*one));
        }
        return out;
    }
};

}  // namespace kestros::qpc::detail

namespace tapnard {

inline constexpr char kNFHardwareManagerServiceName[] = "com.quillon.tapnard.hwmanager";
// The one entitlement the service checks, named like the service.
inline constexpr char kNFHardwareManagerEntitlement[] = "com.quillon.tapnard.hwmanager";
// The identifier of the embedded secure element in callbacks and records.
inline constexpr char kNFEmbeddedSecureElementIdentifier[] = "embedded";

using NFErrorOrNone = std::optional<kestros::Error>;

// The root of the callbacks: each session kind's callbacks derive from nothing and are joined here.
class NFHardwareManagerCallbacksBase {
public:
    virtual ~NFHardwareManagerCallbacksBase() = default;
};

// What the daemon calls on a registered client. A session kind's callbacks come from a base class
// of their own, whose methods do nothing unless a client overrides them, and add their methods to
// the interface description below.
class NFHardwareManagerCallbacks
    : public NFHardwareManagerCallbacksBase
    // -- contactless payment session: callbacks base --
    , public NFContactlessPaymentSessionCallbacks


    // -- e-commerce payment session: callbacks base --


    // -- secure element session: callbacks base --
    , public NFSecureElementSessionCallbacks


    // -- value-added service session: callbacks base --
    , public NFValueAddedServiceSessionCallbacks


{
public:
    virtual ~NFHardwareManagerCallbacks() = default;
    // To each callback object the client registered, named by the identifier it registered it
    // under: one connection may register several and tells them apart by it.
    virtual void callbackSecureElementWithIdentifierDidChangeRestrictedMode(uint64_t /*callback*/,
                                                                            std::string /*identifier*/,
                                                                            bool /*restricted*/) {}

    // The callbacks of field-detect and UICC sessions, to the callback object the client named
    // when it asked for the session. A technology travels as its mask and its value-added-service
    // mode byte.
    virtual void callbackDidStartSession(uint64_t /*callback*/, NFErrorOrNone /*error*/) {}
    virtual void callbackDidDetectField(uint64_t /*callback*/, bool /*present*/) {}
    virtual void callbackDidDetectTechnology(uint64_t /*callback*/, uint32_t /*technology*/, uint32_t /*mode*/) {}
};

// The root of the service's protocols.
class NFHardwareManagerInterfaceBase {
public:
    virtual ~NFHardwareManagerInterfaceBase() = default;
};

// The service. A session's own operations name the session by its identifier as their first
// argument; each session kind declares them in a base class of its own (pure virtual: the manager
// forwards them to the caller's session on its work queue) and adds them to the description below.
// A session request names the client's callback object by its identifier and is
// answered with the identifier of the session it made (none on error). The four kinds that take
// the controller in turn also answer whether the queue was idle, so that the session starts next.
// A client ends a session of its own by the session's identifier.
class NFHardwareManagerInterface
    : public NFHardwareManagerInterfaceBase
    // -- contactless payment session: operations base --
    , public NFContactlessPaymentSessionInterface


    // -- e-commerce payment session: operations base --
    , public NFECommercePaymentSessionInterface


    // -- secure element session: operations base --
    , public NFSecureElementSessionInterface


    // -- value-added service session: operations base --
    , public NFValueAddedServiceSessionInterface


{
public:
    using ControllerInfoReply = std::function<void(std::shared_ptr<NFHardwareControllerInfo>, NFErrorOrNone)>;
    using BoosterInfoReply = std::function<void(std::shared_ptr<NFHardwareBoosterInfo>, NFErrorOrNone)>;
    using RFSettingsReply = std::function<void(std::optional<kestros::plist::Value>, NFErrorOrNone)>;
    using SecureElementsReply = std::function<void(std::vector<std::shared_ptr<NFHardwareSecureElementInfo>>)>;
    using ErrorReply = std::function<void(NFErrorOrNone)>;
    using SessionReply = std::function<void(std::optional<uint64_t>, NFErrorOrNone)>;
    using QueuedSessionReply = std::function<void(std::optional<uint64_t>, bool, NFErrorOrNone)>;
    using EndSessionReply = std::function<void()>;

    virtual ~NFHardwareManagerInterface() = default;

    virtual void controllerInfo(ControllerInfoReply reply) = 0;
    virtual void boosterInfo(BoosterInfoReply reply) = 0;
    virtual void rfSettings(RFSettingsReply reply) = 0;
    virtual void secureElements(SecureElementsReply reply) = 0;
    virtual void registerForCallbacks(uint64_t callback) = 0;
    virtual void unregisterForCallbacks(uint64_t callback) = 0;
    virtual void setFieldDetectEnabled(bool enabled, ErrorReply reply) = 0;
    virtual void triggerDelayedWake(uint8_t seconds, ErrorReply reply) = 0;

    virtual void queueFieldDetectSession(uint64_t callback, SessionReply reply) = 0;
    virtual void queueECommercePaymentSession(uint64_t callback, QueuedSessionReply reply) = 0;
    virtual void queueContactlessPaymentSession(uint64_t callback, QueuedSessionReply reply) = 0;
    virtual void queueContactlessUICCSession(uint64_t callback, QueuedSessionReply reply) = 0;
    virtual void queueSecureElementSession(uint64_t callback, QueuedSessionReply reply) = 0;
    virtual void queueHostCardEmulationSession(uint64_t callback,
                                               std::vector<std::shared_ptr<NFValueAddedServiceCard>> cards,
                                               SessionReply reply) = 0;
    virtual void endSession(uint64_t session, EndSessionReply reply) = 0;

    // The interface description both ends use.
    static std::shared_ptr<const kestros::qpc::Interface<NFHardwareManagerInterface>> interface();
};

inline std::shared_ptr<const kestros::qpc::Interface<NFHardwareManagerCallbacks>> NFHardwareManagerCallbacksInterface() {
    namespace q = kestros::qpc;
    using C = NFHardwareManagerCallbacks;
    static const auto i = [] {
    auto i = std::make_shared<q::Interface<C>>("NFHardwareManagerCallbacks");
    q::addMethods<C>(*i,
        q::method<&NFHardwareManagerCallbacks::callbackSecureElementWithIdentifierDidChangeRestrictedMode>(
            "callback:secureElementWithIdentifier:didChangeRestrictedMode:", {{"NSNumber"}, {"NSString"}, {"NSNumber"}}),
        q::method<&NFHardwareManagerCallbacks::callbackDidStartSession>("callback:didStartSession:",
                                                                          {{"NSNumber"}, {"NSError"}}),
        q::method<&NFHardwareManagerCallbacks::callbackDidDetectField>("callback:didDetectField:",
                                                                         {{"NSNumber"}, {"NSNumber"}}),
        q::method<&NFHardwareManagerCallbacks::callbackDidDetectTechnology>(
            "callback:didDetectTechnology:", {{"NSNumber"}, {"NSNumber"}, {"NSNumber"}}));
    // -- contactless payment session: callback methods --
    addNFContactlessPaymentSessionCallbackMethods<C>(*i);


    // -- e-commerce payment session: callback methods --


    // -- secure element session: callback methods --
    addNFSecureElementSessionCallbackMethods<C>(*i);


    // -- value-added service session: callback methods --
    addNFValueAddedServiceSessionCallbackMethods<C>(*i);


    return std::shared_ptr<const q::Interface<C>>(i);
    }();
    return i;
}

inline std::shared_ptr<const kestros::qpc::Interface<NFHardwareManagerInterface>> NFHardwareManagerInterface::interface() {
    namespace q = kestros::qpc;
    using I = NFHardwareManagerInterface;
    const q::AllowedClasses number{"NSNumber"};
    const q::AllowedClasses error{"NSError"};
    const q::AllowedClasses cards{"NSArray",  "NSMutableArray",  "NSData",   "NSMutableData",
                                  "NSDictionary", "NSMutableDictionary", "NSString", "NSMutableString",
                                  "NSNumber", "NFValueAddedServiceCard"};
    static const auto i = [&] {
    auto i = std::make_shared<q::Interface<I>>("NFHardwareManagerInterface");
    q::addMethods<I>(*i,
        q::method<&I::controllerInfo>("controllerInfo:", {}, {{kNFHardwareControllerInfoClassName}, error}),
        q::method<&I::boosterInfo>("boosterInfo:", {}, {{kNFHardwareBoosterInfoClassName}, error}),
        q::method<&I::rfSettings>("rfSettings:", {}, {{"NSDictionary", "NSString", "NSData"}, error}),
        q::method<&I::secureElements>("secureElements:", {}, {{"NSArray", kNFHardwareSecureElementInfoClassName}}),
        q::method<&I::registerForCallbacks>("registerForCallbacks:", {number}),
        q::method<&I::unregisterForCallbacks>("unregisterForCallbacks:", {number}),
        q::method<&I::setFieldDetectEnabled>("setFieldDetectEnabled:callback:", {number}, {error}),
        q::method<&I::triggerDelayedWake>("triggerDelayedWake:callback:", {number}, {error}),
        q::method<&I::queueFieldDetectSession>("queueFieldDetectSession:callback:", {number}, {number, error}),
        q::method<&I::queueECommercePaymentSession>("queueECommercePaymentSession:callback:", {number},
                                                    {number, number, error}),
        q::method<&I::queueContactlessPaymentSession>("queueContactlessPaymentSession:callback:", {number},
                                                      {number, number, error}),
        q::method<&I::queueContactlessUICCSession>("queueContactlessUICCSession:callback:", {number},
                                                   {number, number, error}),
        q::method<&I::queueSecureElementSession>("queueSecureElementSession:callback:", {number},
                                                 {number, number, error}),
        q::method<&I::queueHostCardEmulationSession>("queueHostCardEmulationSession:withCards:callback:",
                                                     {number, cards}, {number, error}),
        q::method<&I::endSession>("endSession:callback:", {number}));
    // -- contactless payment session: operation methods --
    addNFContactlessPaymentSessionMethods<I>(*i);


    // -- e-commerce payment session: operation methods --
    NFRegisterECommercePaymentClasses();
    q::addMethods<I>(*i,
        q::method<&NFECommercePaymentSessionInterface::eCommercePaymentSessionGetApplets>(
            "eCommercePaymentSession:getApplets:", {number}, {{"NSArray", "NSMutableArray", kNFAppletClassName}, error}),
        q::method<&NFECommercePaymentSessionInterface::eCommercePaymentSessionPerformECommercePaymentRequestCallback>(
            "eCommercePaymentSession:performECommercePayment:request:callback:",
            {number, {"NSData"}, {kNFECommercePaymentRequestClassName, kDecimalNumberClassName}},
            {{kNFECommercePaymentResponseClassName}, error}));


    // -- secure element session: operation methods --
    addNFSecureElementSessionMethods<I>(*i);


    // -- value-added service session: operation methods --
    addNFValueAddedServiceSessionMethods<I>(*i);


    return std::shared_ptr<const q::Interface<I>>(i);
    }();
    return i;
}

}  // namespace tapnard
