#pragma once

// The launcher's application store; the start-up creates it, which starts loading the visible
// applications.

#include "Whirlex/Launch/WLXSharedComponent.h"

namespace whirlex {
WLX_STARTUP_COMPONENT(WLXUIWhirlexApplicationStore);
}  // namespace whirlex
