#pragma once

// Playing a system sound with a completion, as the haptic alerts do. The sound is recorded like
// every system sound (SystemSound.h). It has no length here: it plays until it is stopped with
// AudioServicesStopSystemSound, and then its completion, when one was given, runs once on the main
// queue (a stop of a sound that is not playing runs none).

#include <functional>

#include "kestros/audio/SystemSound.h"

void AudioServicesPlaySystemSoundWithCompletion(SystemSoundID id, std::function<void()> completion);
