#pragma once

// Decides when a location received from the phone has become too old to keep: every received
// location restarts a timer of allowedTimelimit seconds (12 hours), and when it fires the delegate
// is told once to clear its cached location. Works on its queue "VLDPeerLocationPolicy".

#include <memory>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"

class VLDPeerLocationPolicy;

class VLDPeerLocationPolicyDelegate {
public:
    virtual ~VLDPeerLocationPolicyDelegate() = default;
    virtual void peerLocationPolicySuggestsClearingCachedLocation(VLDPeerLocationPolicy& policy) = 0;
};

inline constexpr double VLDPeerLocationDefaultTimelimit = 43200;

class VLDPeerLocationPolicy : public std::enable_shared_from_this<VLDPeerLocationPolicy> {
public:
    static std::shared_ptr<VLDPeerLocationPolicy> create();
    ~VLDPeerLocationPolicy();

    // Restarts the clearing timer; waits for the policy's queue.
    void locationDataWasRecievedFromPeer();
    // Stops the timer and tells the delegate at once.
    void locationPeerDidChange();

    std::shared_ptr<VLDPeerLocationPolicyDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VLDPeerLocationPolicyDelegate> delegate);
    double allowedTimelimit() const;
    void setAllowedTimelimit(double seconds);
    bool isTiming() const;

private:
    VLDPeerLocationPolicy() = default;
    void _stopTimer();
    void _suggestClearing();

    kestros::dispatch::QueuePtr _queue;
    std::shared_ptr<kestros::dispatch::TimerSource> _timerSource;
    std::weak_ptr<VLDPeerLocationPolicyDelegate> _delegate;
    double _allowedTimelimit = VLDPeerLocationDefaultTimelimit;
};
