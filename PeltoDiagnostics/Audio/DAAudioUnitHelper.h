#pragma once

// The fixed descriptions of the play-and-record graph: its one sample format and its four kinds
// of unit.

#include "kestros/audio/AudioFormat.h"
#include "kestros/audio/ProcessingGraph.h"

namespace diagnostics {

class DAAudioUnitHelper {
public:
    // Linear PCM, 44100 frames/s, 32-bit float, packed, non-interleaved, mono.
    static kestros::audio::AudioStreamBasicDescription getBasicStreamDescription();
    static kestros::audio::AudioComponentDescription getRemoteIODescription();
    static kestros::audio::AudioComponentDescription getGeneratorDescription();
    static kestros::audio::AudioComponentDescription getBandPassDescription();
    static kestros::audio::AudioComponentDescription getMixerDescription();
};

}  // namespace diagnostics
