// binary property lists: any bytes decode or give an error; what decodes encodes again to an equal value,
// and re-encoding without values (the converter's path) gives the same bytes or the same error.
#include "../src/Internal.h"
#include "PlistCheck.h"

using namespace kestros;

namespace {
void sameAsDecodeThenEncode(std::span<const uint8_t> in, const Result<plist::Value>& decoded) {
    plist::Bytes out;
    auto done = plist::detail::transcodeBinaryTo(in, [&](const uint8_t* p, size_t n) {
        out.insert(out.end(), p, p + n);
        return true;
    });
    if (!decoded) {
        if (done) fuzz::fail("re-encoding accepted what decoding refused");
        if (done.error().localizedDescription() != decoded.error().localizedDescription())
            fuzz::fail("re-encoding refused differently:", done.error().localizedDescription());
        return;
    }
    auto encoded = plist::encodeBinary(*decoded);
    if (bool(done) != bool(encoded)) fuzz::fail("re-encoding and encoding disagree on success");
    if (done && out != *encoded) fuzz::fail("re-encoding wrote other bytes than encoding the value");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    std::span<const uint8_t> in(data, size);
    auto v = plist::decodeBinary(in);
    sameAsDecodeThenEncode(in, v);
    if (!v) {
        if (v.error().domain() != plist::kErrorDomain) fuzz::fail("error outside the plist domain");
        return 0;
    }
    plist::fuzzcheck::roundTrips(*v, plist::Format::Binary);
    return 0;
}
