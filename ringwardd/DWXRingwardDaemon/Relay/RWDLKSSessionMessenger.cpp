#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSSessionMessenger.h"

#include "kestros/dwx/DWXLogging.h"

namespace {
constexpr const char* kCategory = "LKSSessionMessenger";
}

std::shared_ptr<RWDLKSSessionMessenger> RWDLKSSessionMessenger::create(std::shared_ptr<RWDLKSDeviceManager> m) {
    if (!m) m = RWDLKSDeviceManager::sharedInstance();
    return std::shared_ptr<RWDLKSSessionMessenger>(new RWDLKSSessionMessenger(std::move(m)));
}

void RWDLKSSessionMessenger::drop(const RWDMessagingRelayMessage& message, const char* why,
                                  const RWDMessengerCompletion& completion) {
    ++dropped_;
    RWDLog(kCategory, 3, "Not sending {} message: {}", message.typeString(), why);
    if (completion) completion(1);
}

void RWDLKSSessionMessenger::sendMessage(const RWDMessagingRelayMessagePtr& message, RWDMessengerCompletion completion) {
    drop(*message, "no current session", completion);
}

void RWDLKSSessionMessenger::sendMessageCustomized(const RWDMessagingRelayMessagePtr& message,
                                                   const std::optional<std::string>&, RWDSessionCustomization, bool,
                                                   RWDMessengerCompletion completion) {
    drop(*message, "no session for the identifier", completion);
}

void RWDLKSSessionMessenger::sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(
    const RWDMessagingRelayMessagePtr& message, const std::string&, int, int) {
    drop(*message, "device sessions are not available", nullptr);
}

void RWDLKSSessionMessenger::sendMessageAndStartSessionIfNecessaryToDevice(const RWDMessagingRelayMessagePtr& message,
                                                                           const std::vector<std::string>&,
                                                                           const RWDOptionalDevice&, int,
                                                                           RWDMessengerCompletion completion) {
    drop(*message, "device sessions are not available", completion);
}

void RWDLKSSessionMessenger::sendMessageAndAcceptInvitationIfNecessary(const RWDMessagingRelayMessagePtr& message,
                                                                       const std::string&) {
    drop(*message, "no session for the identifier", nullptr);
}

void RWDLKSSessionMessenger::sendMessageAndCancelOrDeclineInvitationIfNecessary(const RWDMessagingRelayMessagePtr& message,
                                                                                const std::string&) {
    drop(*message, "no session for the identifier", nullptr);
}

void RWDLKSSessionMessenger::acceptInvitationForIdentifier(const std::string& identifier) {
    RWDLog(kCategory, 3, "No pending invitation to accept for identifier {}", identifier);
}

RWDOptionalDevice RWDLKSSessionMessenger::deviceWithActiveSession() const { return std::nullopt; }
RWDOptionalDevice RWDLKSSessionMessenger::deviceWithWaitingSession() const { return std::nullopt; }
void RWDLKSSessionMessenger::setConnectedSessionsWillEnd() {}
void RWDLKSSessionMessenger::endEndingSessions() {}
int RWDLKSSessionMessenger::availableSocket() const { return -1; }

void RWDLKSSessionMessenger::performBlockOnSocketAvailability(RWDSocketAvailability block, const std::string& identifier) {
    RWDLog(kCategory, 3, "Socket availability block timed out: no session for {}", identifier);
    if (block) block(false, -1);
}
