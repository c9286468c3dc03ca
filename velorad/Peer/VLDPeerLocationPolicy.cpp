/*
 * Runs at most one timer at a time, with the timer, the limit and the weak delegate all kept on
 * one serial queue. A received location replaces the timer; its firing, or a change of peer, ends
 * it and calls the delegate on that queue. A delegate must therefore not call back into the
 * methods that wait for the queue.
 */
#include "velorad/Peer/VLDPeerLocationPolicy.h"

#include <chrono>

using kestros::dispatch::Queue;

std::shared_ptr<VLDPeerLocationPolicy> VLDPeerLocationPolicy::create() {
    auto self = std::shared_ptr<VLDPeerLocationPolicy>(new VLDPeerLocationPolicy());
    self->_queue = Queue::createSerial("VLDPeerLocationPolicy", Queue::global(kestros::dispatch::Priority::Default));
    return self;
}

VLDPeerLocationPolicy::~VLDPeerLocationPolicy() {
    if (_timerSource) _timerSource->cancel();
}

void VLDPeerLocationPolicy::_stopTimer() {
    if (!_timerSource) return;
    _timerSource->cancel();
    _timerSource.reset();
}

void VLDPeerLocationPolicy::_suggestClearing() {
    if (auto d = _delegate.lock()) d->peerLocationPolicySuggestsClearingCachedLocation(*this);
}

void VLDPeerLocationPolicy::locationDataWasRecievedFromPeer() {
    _queue->sync([this] {
        _stopTimer();
        // Zero or a negative limit falls back to the default: 60 gives a one-minute timer, while 0
        // gives 43200 seconds. The getter still returns the stored 0.
        double limit = _allowedTimelimit > 0 ? _allowedTimelimit : VLDPeerLocationDefaultTimelimit;
        auto interval = std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(limit));
        _timerSource = kestros::dispatch::TimerSource::create(_queue);
        std::weak_ptr<VLDPeerLocationPolicy> weak = weak_from_this();
        auto timer = _timerSource;
        _timerSource->setHandler([weak, timer] {
            auto self = weak.lock();
            // A firing may already be queued when a newer location replaces the timer. Comparing
            // identities drops it, so an old timer cannot clear a fresh location.
            if (!self || self->_timerSource != timer) return;
            self->_suggestClearing();
            self->_stopTimer();
        });
        _timerSource->setTimer(interval, interval, kestros::time::Duration::zero());
        _timerSource->resume();
    });
}

void VLDPeerLocationPolicy::locationPeerDidChange() {
    std::weak_ptr<VLDPeerLocationPolicy> weak = weak_from_this();
    _queue->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Stopped first, so a firing queued behind this block finds no matching timer and the
        // delegate is not told twice. The suggestion goes out even if no timer was running.
        self->_stopTimer();
        self->_suggestClearing();
    });
}

std::shared_ptr<VLDPeerLocationPolicyDelegate> VLDPeerLocationPolicy::delegate() const {
    return _queue->syncValue([&] { return _delegate.lock(); });
}

void VLDPeerLocationPolicy::setDelegate(std::weak_ptr<VLDPeerLocationPolicyDelegate> delegate) {
    std::weak_ptr<VLDPeerLocationPolicy> weak = weak_from_this();
    _queue->async([weak, delegate = std::move(delegate)] {
        if (auto self = weak.lock()) self->_delegate = delegate;
    });
}

double VLDPeerLocationPolicy::allowedTimelimit() const {
    return _queue->syncValue([&] { return _allowedTimelimit; });
}

void VLDPeerLocationPolicy::setAllowedTimelimit(double seconds) {
    std::weak_ptr<VLDPeerLocationPolicy> weak = weak_from_this();
    _queue->async([weak, seconds] {
        // A running timer keeps its old interval; the new limit counts from the next received
        // location.
        if (auto self = weak.lock()) self->_allowedTimelimit = seconds;
    });
}

bool VLDPeerLocationPolicy::isTiming() const {
    return _queue->syncValue([&] { return static_cast<bool>(_timerSource); });
}
