#include "velorad/Session/VLDRequestStatistics.h"

#include "kestros/time/Clock.h"

void VLDRequestStatistics::reset() {
    baselineTime_.reset();
    requestId_.reset();
    isFailure_ = false;
    isCancelled_ = false;
    usedManualEndpointing_ = false;
}

void VLDRequestStatistics::markBaselineTime() { baselineTime_ = kestros::time::uptimeSeconds(); }
