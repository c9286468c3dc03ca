// Sound files of any bytes: the AIFF reading never crashes, and what it accepts stays in range.

#include <cmath>

#include "FuzzSupport.h"
#include "kestros/audio/AudioFilePlayer.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::temporaryRoot();
    if (size > fuzz::kMaxInput) return 0;
    auto info = audio::decodeAIFF(data, size);
    if (!info) {
        if (info.error().domain() != audio::kAudioFileErrorDomain) fuzz::fail("error of another domain");
        return 0;
    }
    if (info->channels == 0 || info->channels > 8) fuzz::fail("channels out of range");
    if (info->sampleRate == 0 || info->sampleRate > 384000) fuzz::fail("rate out of range");
    if (!std::isfinite(info->duration) || info->duration < 0) fuzz::fail("bad duration");
    if (info->frameCount * info->channels * ((info->bitsPerSample + 7) / 8) > size) fuzz::fail("more samples than bytes");
    return 0;
}
