#pragma once

// The power, input, lock and wrist components the start-up creates and calls.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <functional>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/plist/Value.h"
#include "kestros/wlx/WLXPI.h"

#include "Whirlex/Backlight/WLXBacklightServicesServer.h"
#include "Whirlex/Backlight/WLXUIBacklightRemote.h"
#include "Whirlex/Backlight/WLXBacklightLogManager.h"
#include "Whirlex/Backlight/WLXUnblankingSynchronizationService.h"

namespace whirlex {

}  // namespace whirlex
#include "Whirlex/Backlight/WLXUIVesmoPowerControl.h"
#include "Whirlex/Wake/WLXWakeGestureMonitor.h"
#include "Whirlex/Backlight/WLXEcoShutdownServicesServer.h"
#include "Whirlex/Lock/WLXUIPasscodePromptServer.h"
#include "Whirlex/Backlight/WLXButtonHandlers.h"
#include "Whirlex/Backlight/WLXButtonTapAssertionService.h"
#include "Whirlex/Wrist/WLXUIOnWristManager.h"
#include "Whirlex/Lock/WLXPasscodeComplianceManager.h"
#include "Whirlex/Wrist/WLXUIOnWristStatusViewController.h"
namespace whirlex {

}  // namespace whirlex
#include "Whirlex/Backlight/WLXUIHIDHandler.h"
namespace whirlex {

}  // namespace whirlex

#include "Whirlex/Lock/WLXUILockManager.h"

namespace whirlex {

}  // namespace whirlex
#include "Whirlex/Wake/WLXWakeGestureManager.h"
namespace whirlex {

}  // namespace whirlex
#include "Whirlex/Wake/WLXViewOnWakeManager.h"
namespace whirlex {

}  // namespace whirlex

#include "Whirlex/Lock/WLXDeviceLockManager.h"

namespace whirlex {

}  // namespace whirlex
#include "Whirlex/Backlight/WLXBrightnessService.h"
#include "Whirlex/Backlight/WLXUIUserSpecifiedOrientation.h"
namespace whirlex {

}  // namespace whirlex
#include "Whirlex/Wake/WLXSoftWakeScheduler.h"
namespace whirlex {

}  // namespace whirlex
#include "Whirlex/Backlight/WLXEcoModeManager.h"
namespace whirlex {


}  // namespace whirlex
