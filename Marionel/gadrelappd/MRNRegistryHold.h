#pragma once

// Holds the registry semaphore for one operation. A wait that times out is logged and the
// operation goes on; only a semaphore actually taken is given back, so a stall never leaves the
// count above one (which would let two writers in at once for good).

#include <chrono>

#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/gadrelappd/MRNGadrelAppManager.h"

namespace marionel {

class MRNRegistryHold {
public:
    static constexpr auto kWait = std::chrono::seconds(10);

    MRNRegistryHold(MRNGadrelAppManager& manager, const char* what) : manager_(manager) {
        acquired_ = manager_.updateSema_.wait(kWait);
        if (!acquired_)
            MRNLog(kMRNLogError, "{} - timed out waiting for the registry semaphore, going on without it", what);
    }
    ~MRNRegistryHold() {
        if (acquired_) manager_.updateSema_.signal();
    }
    MRNRegistryHold(const MRNRegistryHold&) = delete;
    MRNRegistryHold& operator=(const MRNRegistryHold&) = delete;

private:
    MRNGadrelAppManager& manager_;
    bool acquired_ = false;
};

}  // namespace marionel
