// A distributed-notification event as the daemon's event handler gets it: any process may post
// the disk-image event with any user information, so any property list must end as a logged
// drop or a handed-over mount path, never a crash.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "placerd/daemon/service/PLNServices.h"
#include "placerd/daemon/service/PLNStartup.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto v = plist::decode(std::span<const uint8_t>(data, size));
    if (!v) return 0;
    PLNHandleEvent(*v);
    PLNDeveloperDiskImageTracker::sharedTracker().drainRegistrationsForTests();
    return 0;
}
