// The sniffing reader: the form it reports is the sniffed one, and what decodes encodes again in
// that form to an equal value.
#include "PlistCheck.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    std::span<const uint8_t> bytes(data, size);
    auto sniffed = plist::sniffFormat(bytes);
    plist::Format format{};
    auto v = plist::decode(bytes, &format);
    if (!v) {
        if (v.error().domain() != plist::kErrorDomain) fuzz::fail("error outside the plist domain");
        return 0;
    }
    if (!sniffed || *sniffed != format) fuzz::fail("decoded a form other than the sniffed one");
    plist::fuzzcheck::roundTrips(*v, format);
    return 0;
}
