#pragma once
// The NFC daemon's hardware-manager protocol as the client library speaks it: the calls it makes
// and the callbacks it answers, by the daemon's selectors and argument order (a session's
// operations name the session first, a callback names the client's callback object first; the
// start and field callbacks are the ones every session kind shares). The library keeps this view
// of its own, as it cannot use the daemon's headers; a process test of the daemon drives the real
// service through it, so a change on either side that breaks the other fails there.
// Public so that tests can stand a scripted daemon behind it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/nfc/NFClient.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/OptionalCodecs.h"

namespace kestros::nfc::wire {

using ErrorOrNone = std::optional<Error>;
using OptionalBytes = std::optional<std::vector<uint8_t>>;

class HardwareManager {
public:
    using QueuedReply = std::function<void(std::optional<uint64_t>, bool, ErrorOrNone)>;
    // The secure elements travel as an array of archived records.
    using SecureElementsReply = std::function<void(qpc::ObjectPtr)>;
    using AppletReply = std::function<void(std::shared_ptr<NFApplet>, std::shared_ptr<NFApplet>, ErrorOrNone)>;
    using ErrorReply = std::function<void(ErrorOrNone)>;

    virtual ~HardwareManager() = default;
    virtual void queueContactlessPaymentSession(uint64_t callback, QueuedReply reply) = 0;
    virtual void endSession(uint64_t session, std::function<void()> reply) = 0;
    virtual void secureElements(SecureElementsReply reply) = 0;
    virtual void setActivePaymentApplet(uint64_t session, std::shared_ptr<NFApplet> applet, bool makeDefault,
                                        OptionalBytes authorization, AppletReply reply) = 0;
    virtual void startCardEmulation(uint64_t session, OptionalBytes authorization, ErrorReply reply) = 0;
};

class Callbacks {
public:
    virtual ~Callbacks() = default;
    virtual void didStartSession(uint64_t callback, ErrorOrNone error) = 0;
    virtual void didDetectField(uint64_t callback, bool present) = 0;
    virtual void didSelectApplet(uint64_t callback, std::string applet) = 0;
};

inline std::shared_ptr<const qpc::Interface<HardwareManager>> hardwareManagerInterface() {
    using H = HardwareManager;
    const qpc::AllowedClasses number{"NSNumber"}, error{"NSError"}, data{"NSData", "NSMutableData"};
    const qpc::AllowedClasses applet{kNFClientAppletClassName};
    static const auto i = qpc::makeInterface<H>(
        "NFHardwareManagerInterface",
        qpc::method<&H::queueContactlessPaymentSession>("queueContactlessPaymentSession:callback:", {number},
                                                       {number, number, error}),
        qpc::method<&H::endSession>("endSession:callback:", {number}),
        qpc::method<&H::secureElements>("secureElements:", {}, {{"NSArray", kNFClientSecureElementInfoClassName}}),
        qpc::method<&H::setActivePaymentApplet>("setActivePaymentApplet:makeDefault:authorization:callback:",
                                               {number, applet, number, data}, {applet, applet, error}),
        qpc::method<&H::startCardEmulation>("startCardEmulationWithAuthorization:callback:", {number, data},
                                           {error}));
    return i;
}

inline std::shared_ptr<const qpc::Interface<Callbacks>> callbacksInterface() {
    using C = Callbacks;
    static const auto i = qpc::makeInterface<C>(
        "NFHardwareManagerCallbacks",
        qpc::method<&C::didStartSession>("callback:didStartSession:", {{"NSNumber"}, {"NSError"}}),
        qpc::method<&C::didDetectField>("callback:didDetectField:", {{"NSNumber"}, {"NSNumber"}}),
        qpc::method<&C::didSelectApplet>("callback:didSelectApplet:", {{"NSNumber"}, {"NSString"}}));
    return i;
}

// Makes the library's record classes known to the archive decoder (once per process).
void registerRecordClasses();

}  // namespace kestros::nfc::wire
