#pragma once
// Decides on each expiry of a server connection's timer whether the connection is still alive:
// the first expiry enters trickle mode and stretches the time-out by one step; later expiries
// stretch it only while no new bytes arrived, until the limit.
#include <cstdint>

class ConnectionAlivePolicy {
public:
    ConnectionAlivePolicy(int64_t step, int64_t limit) : step_(step), limit_(limit), timeout_(step) {}

    void check(uint32_t bytesInBuffer);

    bool isValid() const { return valid_; }
    void invalidate() { valid_ = false; }
    bool isAlive() const { return alive_; }
    bool isTrickleMode() const { return trickle_; }
    int64_t timeout() const { return timeout_; }
    uint32_t bytesNow() const { return bytesNow_; }
    uint32_t bytesBefore() const { return bytesBefore_; }

private:
    int64_t step_;
    int64_t limit_;
    int64_t timeout_;
    uint32_t bytesNow_ = 0;
    uint32_t bytesBefore_ = 0;
    bool trickle_ = false;
    bool alive_ = true;
    bool valid_ = true;
};
