#pragma once

// The daemon's one link to the paired phone: property lists, protocol-buffer messages and raw
// data go out over the secure or the insecure service of the messaging layer, chosen by the
// send's security type and whether the device has been unlocked since boot; one record per send
// waits for the layer's outcome, which goes to the caller's completion. What arrives from the
// phone goes to the delegate on the main queue.
//
// Sends run on the serial send queue and the caller waits; completions run there too, so a
// completion that sends again must leave the send queue first. A send whose outcome the layer
// never reports completes with a time-out error once its time-out and a grace period passed.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Marionel/MarionelCommon/MRNPendingSend.h"
#include "Marionel/MarionelCommon/MRNTransportDelegate.h"
#include "Marionel/MarionelCommon/MRNTransportSecurityType.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/lks/Service.h"
#include "kestros/plist/Value.h"

namespace marionel {

inline constexpr const char* kMRNSecureServiceName = "com.quillon.private.alvorn.marionel";
inline constexpr const char* kMRNInsecureServiceName = "com.quillon.private.alvorn.marionel.classd";
// Whose traffic a send without application is, and the phone-side daemon that owns raw-data
// transfers.
inline constexpr const char* kMRNTransportDefaultApplication = "com.quillon.gadrelappd";
inline constexpr const char* kMRNPhoneDaemonIdentifier = "com.quillon.tandelappd";
inline constexpr int64_t kMRNTransportPriority = 200;
// How long after a send's time-out the transport stops waiting for the layer's outcome.
inline constexpr double kMRNTransportOutcomeGrace = 10.0;
// How long an incoming message's context is kept after delivery, and from how many held at once
// that is worth a warning.
inline constexpr double kMRNRetainedContextSeconds = 0.5;
inline constexpr size_t kMRNRetainedContextsWarning = 21;

class MRNTransport : public kestros::lks::ServiceDelegate, public std::enable_shared_from_this<MRNTransport> {
public:
    static std::shared_ptr<MRNTransport> sharedInstance();

    void setTransportDelegate(std::shared_ptr<MRNTransportDelegate> delegate);

    void sendPlist(const kestros::plist::Value& propertyList, double timeOut, MRNTransportSecurityType securityType,
                   MRNTransportCompletion completion);
    // True when the send was handed to the layer (or skipped in the demo program); false when the
    // completion was already called with an error. sender: none counts as the daemon's own.
    bool sendProtobuf(const kestros::lks::Protobuf& protobuf, const std::optional<std::string>& sender, double timeOut,
                      MRNTransportSecurityType securityType, MRNTransportCompletion completion);
    // installer is the caller's and is not read.
    void sendData(const kestros::plist::Bytes& data, const std::string& application, int64_t lksPriority,
                  const std::shared_ptr<void>& installer, MRNTransportCompletion completion);

    // Messaging-layer callbacks (main queue).
    void serviceAccountIdentifierDidSendWithSuccessError(kestros::lks::Service& service,
                                                         const kestros::lks::Account& account,
                                                         const std::string& identifier, bool success,
                                                         const std::optional<kestros::Error>& error) override;
    void serviceSpaceDidBecomeAvailable(kestros::lks::Service& service) override;
    void serviceAccountIncomingDataFromIDContext(kestros::lks::Service& service, const kestros::lks::Account& account,
                                                 const kestros::plist::Bytes& data, const std::string& fromID,
                                                 const kestros::lks::MessageContext& context) override;

    // Tests: the sends still waiting for an outcome, whether sends are allowed, the contexts held.
    size_t pendingSendsForTesting() const;
    bool canSendForTesting() const;
    size_t retainedContextsForTesting() const;

    MRNTransport();
    ~MRNTransport() override;

private:
    void start();
    kestros::lks::ServicePtr serviceForTransport(MRNTransportSecurityType securityType);
    bool isSecure(const kestros::lks::Service& service) const { return &service == secureRemoteService_.get(); }
    std::shared_ptr<MRNTransportDelegate> delegate() const;
    kestros::plist::Value options(const std::string& owner, bool encrypt, bool marionel, bool bypass,
                                  std::optional<double> timeOut) const;

    void _sendPlist(const kestros::plist::Value& propertyList, double timeOut, MRNTransportSecurityType securityType,
                    std::optional<double> retryExpiration, int tryGeneration, const MRNTransportCompletion& completion);
    bool _sendProtobuf(const kestros::lks::Protobuf& protobuf, const std::optional<std::string>& sender, double timeOut,
                       MRNTransportSecurityType securityType, std::optional<double> retryExpiration, int tryGeneration,
                       const MRNTransportCompletion& completion);
    void _sendData(const kestros::plist::Bytes& data, const std::string& application, int64_t lksPriority,
                   const std::shared_ptr<void>& installer, const MRNTransportCompletion& completion);
    // After a send the layer took: keeps the record and waits at most waitSeconds for its outcome.
    void recordSend(const std::string& identifier, const kestros::lks::Service& service, double waitSeconds,
                    const MRNTransportCompletion& completion);
    std::optional<MRNPendingSend> takeRecord(const std::string& identifier);
    void outcomeTimedOut(const std::string& identifier, const std::string& serviceName, double waitSeconds);
    void handleOutcome(const std::string& identifier, const std::string& serviceName, bool secure, bool success,
                       const std::optional<kestros::Error>& error);

    void incomingSecureProtobuf(const kestros::lks::Protobuf& protobuf);
    void incomingInsecureProtobuf(const kestros::lks::Protobuf& protobuf);
    void incomingProtobuf(const kestros::lks::Protobuf& protobuf);
    void temporarilyRetainLKSMessageContext(std::shared_ptr<const kestros::lks::MessageContext> context);

    bool canSend_ = true;  // on the send queue
    kestros::lks::ServicePtr secureRemoteService_;
    kestros::lks::ServicePtr insecureRemoteService_;
    mutable std::mutex delegateMutex_;
    std::shared_ptr<MRNTransportDelegate> delegate_;
    std::map<std::string, MRNPendingSend> messages_;  // on messagesAccessQueue_
    kestros::dispatch::QueuePtr messagesAccessQueue_;
    kestros::dispatch::QueuePtr retainedLKSMessageContextsQueue_;
    std::vector<std::shared_ptr<const kestros::lks::MessageContext>> retainedLKSMessageContexts_;
    kestros::dispatch::QueuePtr sendQueue_;
};

}  // namespace marionel
