#include "Whirlex/Alerts/WLXAlertServices.h"

#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "kestros/wlx/GlanceSettingsStore.h"
#include "kestros/notify/NotificationCenter.h"

#include <mutex>
#include <utility>

#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/UI/TileNavigation/WLXAlertBackgrounds.h"
#include "Whirlex/UITriggers/WLXUITriggerGenericAlert.h"
#include "Whirlex/UITriggers/WLXUIUsageMeteringManager.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/wlx/WLXSAlertSuppressionAssertion.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"

namespace whirlex {

}  // namespace whirlex
