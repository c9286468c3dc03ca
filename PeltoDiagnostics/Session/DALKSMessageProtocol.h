#pragma once

// The local relay to the paired phone: the relay service's interface, the interface the phone
// device offers back to it, and the delegate that could ask the wearer what to do when a relay
// message fails (nothing sets one today).

#include <functional>
#include <memory>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"

namespace diagnostics {

// The relay service's name; it is reached as a privileged service.
inline constexpr char kDALKSRelayServiceName[] = "com.quillon.handrosdiagnosticsd";
inline constexpr uint64_t kDALKSRelayPrivilegedOption = kestros::qpc::QPC_CONNECTION_MACH_SERVICE_PRIVILEGED;
// The message vocabulary shared with the phone-side daemon; this device sends only "wakeDevice".
inline constexpr char kDALKSMessageNameKey[] = "messageName";
inline constexpr char kDALKSMessageDataKey[] = "messageData";
inline constexpr char kDALKSSerializedMessageKey[] = "serializedLKSMessage";
inline constexpr char kDALKSWakeDevice[] = "wakeDevice";
inline constexpr char kDALKSDeviceIsAwake[] = "deviceIsAwake";
inline constexpr char kDALKSUnenrollDevice[] = "unenrollDevice";
inline constexpr char kDALKSProfile[] = "profile";
inline constexpr char kDALKSRunTest[] = "runTest";
inline constexpr char kDALKSTestCompleted[] = "testCompleted";
inline constexpr char kDALKSUpdateUI[] = "updateUI";
inline constexpr char kDALKSUpdateUIComplete[] = "updateUIComplete";
inline constexpr char kDALKSMessagingServiceName[] = "com.quillon.private.alvorn.handrosdiagnostics";

// The relay service's interface.
struct DALKSMessageProtocol {
    virtual ~DALKSMessageProtocol() = default;
    // reply: success and the phone's response (null when none).
    virtual void sendLKSMessage(kestros::plist::Value message, bool expectsPeerResponse,
                                std::function<void(bool, kestros::plist::Value)> reply) = 0;
};
std::shared_ptr<const kestros::qpc::Interface<DALKSMessageProtocol>> DALKSMessageInterface();

// What the phone device offers back to the relay.
struct handrosdiagnosticsdProtocol {
    virtual ~handrosdiagnosticsdProtocol() = default;
    virtual void remoteLKSDeviceHasUnenrolled() = 0;
};
std::shared_ptr<const kestros::qpc::Interface<handrosdiagnosticsdProtocol>> handrosdiagnosticsdInterface();

class DADisplayLKSMessageFailureDelegate {
public:
    virtual ~DADisplayLKSMessageFailureDelegate() = default;
    // The answer: true = retry.
    virtual void displayLKSCommunicationFailureAlertWithCompletion(std::function<void(bool)> completion) = 0;
};

}  // namespace diagnostics
