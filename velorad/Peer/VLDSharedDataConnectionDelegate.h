#pragma once

// What the wrist device's shared-data client tells the daemon core.

#include "velorad/Peer/VLDSharedData.h"

class VLDSharedDataConnection;

class VLDSharedDataConnectionDelegate {
public:
    virtual ~VLDSharedDataConnectionDelegate() = default;
    // Every record received from the phone, on the connection's queue.
    virtual void sharedDataConnectionDidUpdateSharedData(VLDSharedDataConnection& connection,
                                                         const VLDSharedData& data) = 0;
};
