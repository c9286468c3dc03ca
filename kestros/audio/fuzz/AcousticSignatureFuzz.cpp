// Calls to the signature service with any arguments: each chunk is a sample count (8 bytes,
// little-endian, any sign) and up to 255 bytes of PCM. A refused append changes nothing, the
// count never exceeds what was accepted, and a signature always has its fixed size.

#include <cstring>

#include "FuzzSupport.h"
#include "kestros/audio/AcousticSignature.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    audio::ASXSignatureState state;
    uint64_t accepted = 0;
    size_t at = 0;
    if (size >= 4) {
        int32_t rate;
        std::memcpy(&rate, data, 4);
        const bool ok = state.setSampleRate(rate);
        if (ok != (rate > 0)) fuzz::fail("rate acceptance");
        at = 4;
    }
    while (at + 9 <= size) {
        int64_t count;
        std::memcpy(&count, data + at, 8);
        const size_t length = std::min<size_t>(data[at + 8], size - at - 9);
        plist::Bytes pcm(data + at + 9, data + at + 9 + length);
        at += 9 + length;
        const auto before = state.signature();
        if (state.append(pcm, count)) {
            accepted += uint64_t(count);
        } else if (state.signature() != before) {
            fuzz::fail("a refused append changed the signature");
        }
        if (state.sampleCount() != accepted) fuzz::fail("count differs from what was accepted");
        if (state.signature().size() != audio::ASXSignatureState::kSignatureSize) fuzz::fail("signature size");
    }
    return 0;
}
