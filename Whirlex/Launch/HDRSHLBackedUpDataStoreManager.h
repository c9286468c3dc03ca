#pragma once

// Each application's data store mirrored into the domain synchronised with the paired phone.

#include "Whirlex/Launch/WLXSharedComponent.h"

namespace whirlex {
WLX_STARTUP_COMPONENT(HDRSHLBackedUpDataStoreManager);
}  // namespace whirlex
