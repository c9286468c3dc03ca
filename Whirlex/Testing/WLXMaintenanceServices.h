#pragma once

// Metrics, power-log and maintenance services the start-up creates.

#include <filesystem>
#include <functional>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/Testing/WLXDiskSpaceMonitor.h"
#include "Whirlex/Testing/WLXImageCacheFlusher.h"
#include "Whirlex/Testing/WLXUIVoltrec.h"

namespace whirlex {

// Resets the contacts sort data when it must, off the main thread, with the main run loop
// turning meanwhile (the reset can take long and blocks its caller).
class WLXAddressBookResetHack {
public:
    // The contacts store's reset; it answers at once when nothing is stale. Tests replace it.
    static void setContactsReset(std::function<void()> reset);
    // The platform's default: the contacts store marks stale sort data with this file.
    static std::filesystem::path staleSortDataMarker();

    void resetSortDataInProcessIfNeeded();
    bool ran() const { return ran_; }

private:
    bool ran_ = false;
};
}  // namespace whirlex
