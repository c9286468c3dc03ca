// XML property lists: any bytes decode or give an error; what decodes encodes again to an equal value;
// and what the scanner takes, expat takes too, to the same value.
#include "../src/Internal.h"
#include "PlistCheck.h"

using namespace kestros;

namespace {
void scannerAgreesWithExpat(std::string_view text, const Result<plist::Value>& decoded) {
    auto scanned = plist::detail::decodeXmlWithScanner(text);
    auto expat = plist::detail::decodeXmlWithExpat(text);
    if (bool(expat) != bool(decoded)) fuzz::fail("decoding and expat disagree on success");
    if (!expat) {
        if (scanned) fuzz::fail("the scanner took what expat refuses:", expat.error().localizedDescription());
        if (expat.error().localizedDescription() != decoded.error().localizedDescription())
            fuzz::fail("decoding refused differently from expat:", decoded.error().localizedDescription());
        return;
    }
    if (!(*decoded == *expat)) fuzz::fail("decoding and expat made different values");
    if (scanned && !(*scanned == *expat))
        fuzz::fail("the scanner and expat made different values:",
                   scanned->description().substr(0, 1000) + " against " + expat->description().substr(0, 1000));
    // Equal values may still differ in their number kinds; the binary form shows them.
    if (scanned) {
        auto a = plist::encodeBinary(*scanned), b = plist::encodeBinary(*expat);
        if (bool(a) != bool(b) || (a && *a != *b)) fuzz::fail("the scanner and expat made values of different kinds");
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    std::string_view text = fuzz::text(data, size);
    auto v = plist::decodeXml(text);
    scannerAgreesWithExpat(text, v);
    if (!v) {
        if (v.error().domain() != plist::kErrorDomain) fuzz::fail("error outside the plist domain");
        return 0;
    }
    plist::fuzzcheck::roundTrips(*v, plist::Format::Xml);
    return 0;
}
