// Text of any bytes for the synthesizer: reading its words and commands never crashes, and every
// word range lies inside the text, in order.

#include <string_view>

#include "../src/TTSMarkup.h"
#include "FuzzSupport.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto steps = audio::tts::parse(text);
    uint64_t end = 0;
    for (const auto& s : steps) {
        if (s.byteOffset + s.byteLength > size) fuzz::fail("step past the text");
        if (!s.range) {
            if (s.pauseMilliseconds < 0 || s.pauseMilliseconds > 9999) fuzz::fail("pause out of range");
            continue;
        }
        if (s.range->length == 0) fuzz::fail("empty word");
        if (s.range->location < end) fuzz::fail("words out of order");
        end = s.range->location + s.range->length;
        if (end > size) fuzz::fail("range past the text");
    }
    auto segments = audio::tts::segments(steps);
    for (const auto& g : segments)
        for (size_t i : g.stepIndexes)
            if (i >= steps.size() || !steps[i].range) fuzz::fail("segment of no word");
    audio::tts::assignFakeDurations(steps, 0.69f);
    return 0;
}
