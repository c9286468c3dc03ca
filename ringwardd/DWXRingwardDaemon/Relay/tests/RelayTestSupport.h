/*
 * Supplies the pieces for running relay messaging in a test without a full daemon. A device can be
 * built as an endpoint, device manager and relay whose handlers merely log what arrives, or a real
 * call state controller can be joined to real relay controllers. In the first case messages flow
 * from the fabric through the manager and relay into one shared log, which the test then reads. In
 * the second, the same relay slots are filled by controllers that act on the call state
 * controller.
 */
#pragma once

// A relay peer for tests: handlers that write down every operation that reaches them.

#include <string>
#include <utility>
#include <vector>

#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/lks/Fabric.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallStateController.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayControllers.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayMessagingController.h"

namespace rwdrelaytest {

// Every handler operation writes its name and the message's kind.
struct Recorder : RWDRelayMessagingControllerHostMessagingDelegate,
                  RWDRelayMessagingControllerClientMessagingDelegate,
                  RWDRelayMessagingControllerCommonMessagingDelegate {
    // Operation name and message type, in order of arrival. The type is -1 when there was no
    // message to read it from.
    std::vector<std::pair<std::string, int>> calls;
    // Answer handed to the completion of a dial request; set it to false before the dial arrives
    // to play a refusing host.
    bool dialResult = true;
    // Holds an entry only for operations that carry a message, so its indexes can drift from those
    // of calls: after pushHostedCalls and one dial, calls has two entries and this has one.
    std::vector<RWDMsg> messages;
    void note(const char* op, const RWDMsg& m) {
        calls.emplace_back(op, m ? m->type() : -1);
        messages.push_back(m);
    }
// The operation name is turned into the logged string, so tests compare against the exact method
// name. The override keyword makes a misspelt or changed operation fail to compile.
#define H(op) void op(const RWDMsg& m) override { note(#op, m); }
// For operations with an extra bool, which is dropped and so cannot be checked from the log.
#define HP(op) void op(const RWDMsg& m, bool) override { note(#op, m); }
    void handleDialCallMessageFromClient(const RWDMsg& m, bool, RWDDialCompletion c) override {
        // Logged before the completion runs, so anything the completion sets off appears later in
        // the list. The completion is called synchronously and may be empty.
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
        // Drops the names and keeps the order: a message of type 3 followed by pushHostedCalls
        // gives 3, -1.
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

// Builds from the bottom up, since each layer takes the one below it: endpoint, service, manager,
// relay. Sides that should reach each other need the same fabric; the service name is already
// common to them.
inline Side makeSide(kestros::lks::DeviceRecord record, const std::shared_ptr<kestros::lks::Fabric>& fabric) {
    Side s;
    s.endpoint = *kestros::lks::Endpoint::attach(std::move(record), fabric);
    s.manager = RWDLKSDeviceManager::create(kestros::lks::Service::create(kRWDRelayServiceName, s.endpoint));
    s.relay = RWDRelayMessagingController::create(s.manager);
    // One recorder fills all three roles, so host, client and common operations land in a single
    // sequence and their relative order can be checked.
    s.relay->setHostMessagingDelegate(s.recorder);
    s.relay->setClientMessagingDelegate(s.recorder);
    s.relay->setCommonMessagingDelegate(s.recorder);
    return s;
}

// The relay components of one device, wired to its call state controller as the daemon wires
// them (relaying itself is left as it is).
struct RelayWiring {
    std::shared_ptr<RWDRelayMessagingController> relay;
    std::shared_ptr<RWDRelayClientController> client;
    std::shared_ptr<RWDRelayHostController> host;
    std::shared_ptr<RWDRelayCommonController> common;
    std::shared_ptr<RWDRelayCallDelegateImpl> callDelegate;
};

// The controllers receive the call state controller before they are installed as messaging
// delegates, so a handler never runs without it on account of this setup. Keep the returned struct
// for as long as the wiring is in use, as it holds the shared pointers created here.
inline RelayWiring wireRelay(const std::shared_ptr<RWDCallStateController>& controller,
                             const std::shared_ptr<RWDLKSDeviceManager>& manager) {
    RelayWiring w;
    w.relay = RWDRelayMessagingController::create(manager);
    controller->setRelayMessagingController(w.relay);
    w.client = std::make_shared<RWDRelayClientController>();
    w.host = std::make_shared<RWDRelayHostController>();
    w.common = std::make_shared<RWDRelayCommonController>();
    // The list type is spelled out because the three pointers have different types, from which a
    // plain braced list could not deduce a common base.
    for (RWDRelayController* c : std::initializer_list<RWDRelayController*>{w.client.get(), w.host.get(), w.common.get()})
        c->setCallStateController(controller);
    w.callDelegate = std::make_shared<RWDRelayCallDelegateImpl>();
    w.callDelegate->setCallStateController(controller);
    controller->setRelayCallDelegate(w.callDelegate);
    w.relay->setDelegate(controller);
    w.relay->setClientMessagingDelegate(w.client);
    w.relay->setHostMessagingDelegate(w.host);
    w.relay->setCommonMessagingDelegate(w.common);
    // A raw pointer carries no ownership, so the caller should keep its own reference to the
    // controller while the call center may use it.
    DWXCallCenter::_sharedInstanceWithDaemonDelegate(controller.get());
    return w;
}

// Releases in the reverse of the build order, detaching the endpoint last. Only this side's
// references are dropped, so a copy held elsewhere keeps its object alive. The recorder is left
// alone and can still be read afterwards.
inline void tearDown(Side& s) {
    s.relay.reset();
    s.manager.reset();
    if (s.endpoint) s.endpoint->detach();
}

// A call whose service is whatever the test passes in; the field is public and can be changed
// later to alter what service() reports.
struct TestCall : RWDCall {
    TestCall(std::string id, int service) : RWDCall(std::move(id)), service_(service) {}
    int service() const override { return service_; }
    int service_;
};

}  // namespace rwdrelaytest
