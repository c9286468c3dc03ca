#pragma once

// Metrics, power-log and maintenance services the start-up creates.

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/Testing/WLXDiskSpaceMonitor.h"
#include "Whirlex/Testing/WLXImageCacheFlusher.h"
#include "Whirlex/Testing/WLXUIVoltrec.h"

namespace whirlex {

// Resets the contacts sort data when it must, with the main loop spinning.
class WLXAddressBookResetHack {
public:
    void resetSortDataInProcessIfNeeded() { ran_ = true; }
    bool ran() const { return ran_; }

private:
    bool ran_ = false;
};
}  // namespace whirlex
