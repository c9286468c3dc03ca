// The signal files the diagnostics audio test plays come from a server: decoding any bytes must
// end in a signal or an error, with samples in range.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kestros/audio/AudioSignalFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto signal = kestros::audio::decodeAudioSignal({data, size});
    if (signal) {
        for (float s : signal->samples)
            if (!std::isfinite(s) || std::fabs(s) > 1.0001f) std::abort();
    }
    return 0;
}
