#include "Whirlex/Backlight/WLXPowerServices.h"

#include <optional>

#include "kestros/base/Singleton.h"
#include "Whirlex/Launch/WLXShellLayerBridge.h"
#include "kestros/wlx/WLXSBacklight.h"
#include "kestros/notify/NotificationCenter.h"

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/device/DeviceInfo.h"

namespace whirlex {

using namespace kestros;

}  // namespace whirlex

namespace whirlex {


}  // namespace whirlex

namespace whirlex {

}  // namespace whirlex

namespace whirlex {

}  // namespace whirlex
