#pragma once

// The glance, clock-face and status components the start-up creates.

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <functional>
#include <mutex>
#include <vector>

#include "Whirlex/Alerts/WLXDNDController.h"
#include "Whirlex/Glances/PKCClockViewController.h"
#include "Whirlex/Glances/WLXClockFaceStatus.h"
#include "Whirlex/Glances/WLXConnectionStatusManager.h"
#include "Whirlex/Glances/WLXDockProvider.h"
#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Glances/WLXGlanceServiceServer.h"
#include "Whirlex/Glances/WLXMainStatusBarStateProvider.h"
#include "Whirlex/Glances/WLXPrelaunchManager.h"
#include "Whirlex/Glances/WLXUICompanionLinkStatusViewController.h"
#include "Whirlex/Glances/WLXStatusOverlayServer.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/UI/Hexton/Views/PKCClockFaceKit.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConnectionStatus.h"

namespace whirlex {

// Posted in process when the set of glances the switcher may show changed.
inline constexpr const char* kWLXGlanceManagerGlancesDidChangeNotification = "WLXGlanceManagerGlancesDidChangeNotification";

}  // namespace whirlex
