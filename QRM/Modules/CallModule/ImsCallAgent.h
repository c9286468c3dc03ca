#pragma once
// The call side of the IMS agent client library: the agent handle the IMS command driver talks
// through, the request functions (one QPC dictionary per request, its "request" naming the
// operation) and the agent's events by number. Each request function answers false without an
// agent or without a connection to it; none waits for the agent.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/ImsAuthRecords.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

// The agent's QPC service; the agent announces its (re)start with a notification of this name.
inline constexpr const char* kIMSAgentServiceName = "com.quillon.telephony.imsagent";

enum IMSClientEvent : int32_t {
    kIMSEventDaemonCrashed = 0,
    kIMSEventDaemonReady = 1,
    kIMSEventError = 2,
    kIMSEventClientRegistered = 3,
    kIMSEventAuthenticate = 4,
    kIMSEventCallStatusChanged = 5,
    kIMSEventCallControlError = 6,
    kIMSEventCallBurstDtmfSendComplete = 7,
    kIMSEventRegistrationActive = 11,
    kIMSEventRegistrationTerminated = 12,
    kIMSEventRegistrationError = 13,
    kIMSEventEmergencyStateExited = 16,
    kIMSEventIncomingUSSDData = 17,
    kIMSEventRegistrationModeNormal = 18,
    kIMSEventMediaStackSwitchComplete = 19,
    kIMSEventPDNResetRequested = 20,
    kIMSEventInputFrequencyLevelUpdated = 21,
    kIMSEventOutputFrequencyLevelUpdated = 22,
    kIMSEventExtCallStatusChanged = 23,
};
const char* IMSClientEventToString(int32_t event);  // "EventUnknown" above 24
// The level updates (21, 22) are too frequent to log.
bool shouldSuppressLoggingOfEvent(int32_t event);

namespace ims {
enum class CallEndReason : int32_t {
    UserTriggered = 0,
    DoNotDisturb = 1,
    CallWaitingDisabled = 2,
    Continuing = 3,
    DeferToSecondaryDevice = 4,
    Blocked = 5,
};
}

class ImsCallAgent {
public:
    // Runs on the library's own queue with the event's dictionary (null when it had none).
    using Callback = std::function<void(int32_t event, const kestros::qpc::qpc_object_t& dict)>;
    virtual ~ImsCallAgent() = default;
    // Several components may follow one event; disabling removes every callback of it. Events
    // above 3 are subscribed at the agent, again on every new connection.
    virtual bool registerForNotification(int32_t event, bool enable, Callback callback) = 0;
    // Hands the request to the connection; false when there is none.
    virtual bool send(const kestros::qpc::qpc_object_t& request) = 0;
    // Whether a connection to the agent exists now (requests then go out).
    virtual bool hasConnection() const { return true; }
    // Events shed under a burst (never those up to 20).
    virtual uint64_t droppedEvents() const { return 0; }
};

// The library over QPC: registers with the agent, delivers its events, reports a lost agent as
// event 0 and reconnects when the agent announces its start, registering and subscribing again.
// Callbacks run on clientQueue.
std::shared_ptr<ImsCallAgent> IMSClientCreate(kestros::dispatch::QueuePtr clientQueue,
                                              const std::string& serviceName = kIMSAgentServiceName);

using AgentPtr = std::shared_ptr<ImsCallAgent>;
bool IMSStartCall(const AgentPtr& a, const std::string& number, const kestros::qpc::qpc_object_t& options);
bool IMSPullCall(const AgentPtr& a, const std::string& extCallId, const kestros::qpc::qpc_object_t& options);
bool IMSAnswerCall(const AgentPtr& a, uint8_t callId, const kestros::qpc::qpc_object_t& options);
bool IMSActivateCall(const AgentPtr& a, uint8_t callId, bool exclusive);
bool IMSDeactivateCall(const AgentPtr& a, uint8_t callId);
bool IMSEndCall(const AgentPtr& a, uint8_t callId, bool continuing, bool deferToSecondary);
bool IMSEndCallWithReason(const AgentPtr& a, uint8_t callId, ims::CallEndReason reason);
bool IMSEndConferenceCall(const AgentPtr& a, uint8_t callId);
bool IMSMergeCalls(const AgentPtr& a, const std::vector<uint8_t>& callIds);
bool IMSStartTone(const AgentPtr& a, uint8_t digit);
bool IMSStopTone(const AgentPtr& a);
bool IMSSendBurstDtmf(const AgentPtr& a, const std::vector<uint8_t>& digits);
bool IMSSetPreferredMediaStack(const AgentPtr& a, const kestros::qpc::qpc_object_t& info);
bool IMSSetRelayMode(const AgentPtr& a, uint8_t callId, const kestros::qpc::qpc_object_t& options);
bool IMSClientSendUSSDData(const AgentPtr& a, const std::string& text);
bool IMSClientCancelUSSDSession(const AgentPtr& a);
bool IMSClientResetEmergencyState(const AgentPtr& a);
bool IMSClientRegisterForNotification(const AgentPtr& a, int32_t event, bool enable, ImsCallAgent::Callback callback);

// Registration and agent-state requests. The dictionaries go to the agent as given; a missing or
// non-dictionary argument sends nothing and answers false.
bool IMSClientResetState(const AgentPtr& a);
bool IMSClientDumpState(const AgentPtr& a, const std::string& reason, const std::string& path);
bool IMSClientSetLoggingEnabled(const AgentPtr& a, bool enabled);
bool IMSClientSetDrumvelEnabled(const AgentPtr& a, bool enabled);
bool IMSSendRegInfo(const AgentPtr& a, const kestros::qpc::qpc_object_t& info);
bool IMSSendUpdatedReg(const AgentPtr& a, const kestros::qpc::qpc_object_t& info);
bool IMSSendLimitedAccessRegInfo(const AgentPtr& a, const kestros::qpc::qpc_object_t& info);
bool IMSDeRegister(const AgentPtr& a);
bool IMSUpdateAccessNetworkInfo(const AgentPtr& a, const kestros::qpc::qpc_object_t& info);
bool IMSClientHandleDeviceEvents(const AgentPtr& a, const kestros::qpc::qpc_object_t& info);
bool IMSClientQualityOfServiceEstablished(const AgentPtr& a, const kestros::qpc::qpc_object_t& info);
bool IMSSendSuppServicesConfigInfo(const AgentPtr& a, const kestros::qpc::qpc_object_t& info);
bool IMSSetTTYMode(const AgentPtr& a, const kestros::qpc::qpc_object_t& info);
// The answer to the agent's authentication challenge; false without a connection or when the
// record serialises to nothing.
bool IMSSendAuthChallengeResponse(const AgentPtr& a, const ims::AuthChallengeResponse& response);
