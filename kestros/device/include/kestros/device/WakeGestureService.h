#pragma once

// The motion coprocessor's wake-gesture service, as far as night-stand mode goes: a client asks
// for night-stand mode (external tap to wake) with the configuration of the docking accessory
// attached, and the service answers whether it took the request. There is no motion
// coprocessor here: the service keeps what was asked, and tests can make it refuse.

#include <cstdint>
#include <mutex>

namespace kestros::device {

class WakeGestureService {
public:
    static WakeGestureService& shared();

    // False when the service refused the request (nothing changes then).
    bool setNightStandMode(bool on, int64_t configuration);
    bool isNightStandMode() const;
    int64_t nightStandConfiguration() const;
    // Requests so far, refused ones included.
    uint64_t nightStandRequests() const;

    void setRefusesRequestsForTests(bool refuses);

private:
    WakeGestureService() = default;
    mutable std::mutex m_;
    bool on_ = false;
    int64_t configuration_ = 0;
    uint64_t requests_ = 0;
    bool refuses_ = false;
};

}  // namespace kestros::device
