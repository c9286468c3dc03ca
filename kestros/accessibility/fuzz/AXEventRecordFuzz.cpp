// Serialized event records come from other processes (the event server's posts, the data of
// notification 1028): any bytes give a record within the limits or an error, never a crash; a
// record that rebuilds serializes back to the same bytes.

#include "FuzzSupport.h"
#include "kestros/accessibility/AXEventRecord.h"

using namespace kestros;
using namespace kestros::accessibility;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::temporaryRoot();
    auto record = AXEventRecord::rebuild(data, size);
    if (!record) return 0;
    if (record->handInfo && record->handInfo->paths.size() > kAXMaxPaths) __builtin_trap();
    auto again = record->serialize();
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
    (void)record->description();
    (void)record->denormalizedCopy(396, 484);
    return 0;
}
