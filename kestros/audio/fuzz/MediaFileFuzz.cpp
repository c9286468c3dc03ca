// Media files of any bytes: decoding never crashes and gives a result that stays in range, or an
// error of the media domain.

#include <cmath>

#include "FuzzSupport.h"
#include "kestros/audio/MediaFile.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::temporaryRoot();
    if (size > fuzz::kMaxInput) return 0;
    auto m = audio::decodeWAV({data, size});
    if (!m) {
        if (m.error().domain() != audio::kMediaErrorDomain) fuzz::fail("error of another domain");
        return 0;
    }
    if (m->frameCount == 0) fuzz::fail("decoded without frames");
    if (!std::isfinite(m->duration) || m->duration <= 0) fuzz::fail("bad duration");
    if (!(m->peak >= 0 && m->peak <= 1)) fuzz::fail("peak out of range");
    if (m->format.channels == 0 || m->format.channels > audio::kMaxMediaChannels) fuzz::fail("channels out of range");
    if (m->frameCount * m->format.channels * (m->format.bitsPerSample / 8) > size) fuzz::fail("more samples than bytes");
    auto mono = audio::decodeWAVMono16({data, size});
    if (!mono) fuzz::fail("accepted for decoding, refused for its samples");
    if (mono->samples.size() != m->frameCount) fuzz::fail("one mixed sample per frame");
    return 0;
}
