#pragma once

// The call-centre client of an application: it hears the call services daemon's call list and
// tells its call-event handler each time a call's state differs from the one last seen (a call
// first seen counts as a change). The process keeps one connection to the daemon's call state
// controller (it needs the "access-calls" capability), made when the first client is created and
// kept for the process; every live client hears every event. The handler runs on the queue the
// client was given (the main queue by default), never with a lock held.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXCall.h"

// The call states a handler compares against.
inline constexpr int kDWXCallCenterCallStateIncoming = DWXCallStatusRinging;
inline constexpr int kDWXCallCenterCallStateDialing = DWXCallStatusSending;
inline constexpr int kDWXCallCenterCallStateConnected = DWXCallStatusActive;
inline constexpr int kDWXCallCenterCallStateHeld = DWXCallStatusHeld;
inline constexpr int kDWXCallCenterCallStateDisconnected = DWXCallStatusDisconnected;

struct DWXCallCenterCallEvent {
    std::string uniqueProxyIdentifier;
    int callState = 0;
    bool outgoing = false;
};

class DWXCallCenterClient : public std::enable_shared_from_this<DWXCallCenterClient> {
public:
    using CallEventHandler = std::function<void(const DWXCallCenterCallEvent&)>;

    static std::shared_ptr<DWXCallCenterClient> create(std::shared_ptr<kestros::dispatch::Queue> queue = nullptr);
    ~DWXCallCenterClient();

    void setCallEventHandler(CallEventHandler handler);

    // The daemon's call list as it arrives (also the entry the connection uses): posts one event
    // per call whose state changed, and a disconnected event for a call that left the list.
    // Bounded by the list it is given. Any thread.
    static void handleCurrentCalls(const std::vector<DWXProxyCall>& calls);
    // Tests run without the daemon: no connection is made while this is off (on by default).
    static void setDaemonConnectionEnabled(bool enabled);
    // Forgets the states seen and drops the connection (tests).
    static void resetForTests();

private:
    explicit DWXCallCenterClient(std::shared_ptr<kestros::dispatch::Queue> queue);
    void deliver(const DWXCallCenterCallEvent& event);

    std::shared_ptr<kestros::dispatch::Queue> queue_;
    std::shared_ptr<CallEventHandler> handler_;
};
