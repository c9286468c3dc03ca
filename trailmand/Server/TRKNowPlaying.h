#pragma once

// Which app plays media now, for now-playing activities from other devices: the media service's
// answer, asked each time an advertisement needs it.

#include "kestros/activity/ApplicationRegistry.h"

namespace trailmand {

void TRKUseMediaServiceNowPlaying(kestros::activity::KRApplicationRegistry& registry);

}  // namespace trailmand
