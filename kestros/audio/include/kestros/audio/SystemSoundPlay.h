#pragma once

// A short system sound played once (a click or a tap of the haptic engine): recorded as a start
// and at once a stop (SystemSound.h), so that tests and the device simulator see each play.

#include "kestros/audio/SystemSound.h"

void AudioServicesPlaySystemSound(SystemSoundID id);
