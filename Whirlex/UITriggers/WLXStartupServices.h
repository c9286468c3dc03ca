#pragma once

// Services of the UI-trigger, metering and hand-off area that the start-up creates.

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/UITriggers/WLXUIUsageMeteringManager.h"
#include "Whirlex/UITriggers/WLXUIUnpairingUI.h"
#include "Whirlex/UITriggers/WLXVeloraServices.h"
#include "Whirlex/UITriggers/WLXVeloraTaskServiceHandler.h"
