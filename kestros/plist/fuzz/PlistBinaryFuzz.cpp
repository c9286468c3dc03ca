// binary property lists: any bytes decode or give an error; what decodes encodes again to an equal value.
#include "PlistCheck.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto v = plist::decodeBinary(std::span<const uint8_t>(data, size));
    if (!v) {
        if (v.error().domain() != plist::kErrorDomain) fuzz::fail("error outside the plist domain");
        return 0;
    }
    plist::fuzzcheck::roundTrips(*v, plist::Format::Binary);
    return 0;
}
