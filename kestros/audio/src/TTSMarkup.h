#pragma once

// The synthesizer's reading of its text: words (or, while spelling, single characters) with their
// UTF-16 ranges in the given string, and pauses; the in-band commands are interpreted here and
// never spoken.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/audio/TTSSynthesizer.h"

namespace kestros::audio::tts {

struct Step {
    // A word (or a spelled character); none for a pause.
    std::optional<TTSRange> range;
    size_t byteOffset = 0;
    size_t byteLength = 0;
    bool spelled = false;
    int pauseMilliseconds = 0;
    // How long the step sounds.
    double seconds = 0;
};

struct Segment {
    int pauseMilliseconds = 0;         // a pause segment when not 0
    std::vector<size_t> stepIndexes;   // the words spoken together
};

std::vector<Step> parse(std::string_view text);
// Words that the engine renders in one go: runs of unspelled words between pauses; each spelled
// character alone.
std::vector<Segment> segments(const std::vector<Step>& steps);
// The fake's timing: (0.1 s + 0.05 s per UTF-16 unit) at rate 0.5, scaled by 0.5 / rate.
void assignFakeDurations(std::vector<Step>& steps, float rate);
size_t codePointCount(std::string_view utf8);

}  // namespace kestros::audio::tts
