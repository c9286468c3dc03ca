#pragma once

// Services of the UI-trigger, metering and hand-off area that the start-up creates.

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/UITriggers/WLXUIUsageMeteringManager.h"
#include "Whirlex/UITriggers/WLXUIUnpairingUI.h"
#include "Whirlex/UITriggers/WLXVeloraServices.h"

namespace whirlex {
WLX_STARTUP_COMPONENT(WLXVeloraTaskServiceHandler);

}  // namespace whirlex
