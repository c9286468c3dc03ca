// A slice's signature data and the slice around it: any bytes give a parsed blob or a refusal,
// and a slice's layout never points outside the slice.
#include "FuzzSupport.h"
#include "kestros/security/CodeSignature.h"
#include "kestros/security/MachO.h"

using namespace kestros;
using namespace kestros::security;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    std::span<const uint8_t> in(data, size);
    auto blob = codesign::parseBlob(in);
    if (blob && blob->codeDigest.size() != 32) fuzz::fail("a blob with a digest that is not SHA-256");
    if (auto layout = macho::parseSlice(in)) {
        if (uint64_t(layout->signatureOffset) + layout->signatureSize > size) fuzz::fail("signature outside the slice");
        (void)macho::signatureAgnosticDigest(in);
        (void)macho::replaceSignature(in, in.subspan(0, std::min<size_t>(size, 16)));
    }
    if (auto slices = macho::slicesOf(in))
        for (const auto& s : *slices)
            if (s.offset > size || s.size > size - s.offset) fuzz::fail("a slice outside the file");
    (void)macho::sdkVersionOf(in);
    return 0;
}
