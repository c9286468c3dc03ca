#pragma once

// A relay peer for tests: handlers that write down every operation that reaches them.

#include <string>
#include <utility>
#include <vector>

#include "kestros/lks/Fabric.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayMessagingController.h"

namespace rwdrelaytest {

// Every handler operation writes its name and the message's kind.
struct Recorder : RWDRelayMessagingControllerHostMessagingDelegate,
                  RWDRelayMessagingControllerClientMessagingDelegate,
                  RWDRelayMessagingControllerCommonMessagingDelegate {
    std::vector<std::pair<std::string, int>> calls;
    bool dialResult = true;
    std::vector<RWDMsg> messages;
    void note(const char* op, const RWDMsg& m) {
        calls.emplace_back(op, m ? m->type() : -1);
        messages.push_back(m);
    }
#define H(op) void op(const RWDMsg& m) override { note(#op, m); }
#define HP(op) void op(const RWDMsg& m, bool) override { note(#op, m); }
    void handleDialCallMessageFromClient(const RWDMsg& m, bool, RWDDialCompletion c) override {
        note("handleDialCallMessageFromClient", m);
        if (c) c(dialResult);
    }
    HP(handleAnswerCallMessageFromClient) H(handlePlayDTMFToneForKeyMessageFromClient)
    H(handleDisconnectCallMessageFromClient) H(handleHoldCallMessageFromClient) H(handleUnholdCallMessageFromClient)
    H(handleConferenceCallMessageFromClient) H(handleUnconferenceCallMessageFromClient)
    H(handleSwapCallsMessageFromClient) H(handleEndActiveAndAnswerMessageFromClient)
    H(handleEndHeldAndAnswerMessageFromClient) H(handleDisconnectCurrentCallAndActivateHeldMessageFromClient)
    H(handleDisconnectAllCallsMessageFromClient) H(handleSendHardPauseDigitsMessageFromClient)
    H(handleRequestCallStateMessageFromClient) H(handlePullHostedCallsMessageFromClient)
    H(handlePushRelayingCallsMessageFromClient)
    void pushHostedCalls() override { calls.emplace_back("pushHostedCalls", -1); }
    H(handleIncomingCallMessageFromHost) HP(handleCallDialedMessageFromHost)
    HP(handleCallAnsweredElsewhereMessageFromHost) H(handleCallDisconnectedMessageFromHost)
    H(handleCallConnectedMessageFromHost) HP(handlePullRelayingCallsMessageFromHost)
    H(handleResetWantsHoldMusicFromHost) H(handleUpdateCallModelStateMessageFromHost)
    H(handleDeviceUnavailableMessageFromHost) H(handleResetStateMessageFromHost)
    H(handleHardPauseDigitsAvailabilityMessageFromHost) H(handleUpdateRemoteCallStateMessageFromHost)
    H(handleCallStartedConnectingMessageFromHost) H(handlePushHostedCallsMessageFromHost)
    H(handleUpdateCallCapabilitiesMessageFromHost) H(handleNeedsManualInCallSoundsChangeMessageFromHost)
    H(handleInvitationSentMessageFromHost)
    void pullRemotelyHostedCalls() override { calls.emplace_back("pullRemotelyHostedCalls", -1); }
    H(handleSuppressRingtoneMessage)
#undef H
#undef HP
    std::vector<int> kinds() const {
        std::vector<int> out;
        for (const auto& c : calls) out.push_back(c.second);
        return out;
    }
};

struct Side {
    kestros::lks::EndpointPtr endpoint;
    std::shared_ptr<RWDLKSDeviceManager> manager;
    std::shared_ptr<RWDRelayMessagingController> relay;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

inline Side makeSide(kestros::lks::DeviceRecord record, const std::shared_ptr<kestros::lks::Fabric>& fabric) {
    Side s;
    s.endpoint = *kestros::lks::Endpoint::attach(std::move(record), fabric);
    s.manager = RWDLKSDeviceManager::create(kestros::lks::Service::create(kRWDRelayServiceName, s.endpoint));
    s.relay = RWDRelayMessagingController::create(s.manager);
    s.relay->setHostMessagingDelegate(s.recorder);
    s.relay->setClientMessagingDelegate(s.recorder);
    s.relay->setCommonMessagingDelegate(s.recorder);
    return s;
}

inline void tearDown(Side& s) {
    s.relay.reset();
    s.manager.reset();
    if (s.endpoint) s.endpoint->detach();
}

struct TestCall : RWDCall {
    TestCall(std::string id, int service) : RWDCall(std::move(id)), service_(service) {}
    int service() const override { return service_; }
    int service_;
};

}  // namespace rwdrelaytest
