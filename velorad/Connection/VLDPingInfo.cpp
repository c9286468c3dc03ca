/*
 * Keeps send times by ping index and folds each answered ping's round trip into a running mean.
 */
#include "velorad/Connection/VLDPingInfo.h"

#include "kestros/time/Clock.h"

void VLDPingInfo::markPingSentWithIndex(int32_t index) {
    if (!outstandingPings_) {
        outstandingPings_.emplace();
        outstandingPings_->reserve(1);
    }
    (*outstandingPings_)[index] = kestros::time::uptimeSeconds();
}

void VLDPingInfo::markPongReceivedWithIndex(int32_t index) {
    if (!outstandingPings_) return;
    auto it = outstandingPings_->find(index);
    if (it == outstandingPings_->end()) return;
    const double roundTrip = kestros::time::uptimeSeconds() - it->second;
    outstandingPings_->erase(it);
    ++pingCount_;
    // Uses the count that already includes this ping: with a mean of 0.10 s after one, a second of
    // 0.30 s adds 0.20 / 2, giving 0.20.
    avgPingTime_ += (roundTrip - avgPingTime_) / pingCount_;
}

uint32_t VLDPingInfo::numberOfUnacknowledgedPings() const {
    return outstandingPings_ ? static_cast<uint32_t>(outstandingPings_->size()) : 0;
}
