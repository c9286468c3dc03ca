#include "kestros/audio/SystemSoundPlay.h"

void AudioServicesPlaySystemSound(SystemSoundID id) {
    AudioServicesStartSystemSound(id);
    // It has no length here: it is over as soon as it started.
    AudioServicesStopSystemSound(id, 1);
}
