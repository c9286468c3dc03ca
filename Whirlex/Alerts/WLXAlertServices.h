#pragma once

// The alert manager and the alert providers the start-up creates and registers.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertPlayerLogger.h"
#include "Whirlex/Alerts/WLXBatteryAlertProvider.h"
#include "Whirlex/Alerts/WLXChargingAlertProvider.h"
#include "Whirlex/Alerts/WLXAlertSoundPolicy.h"
#include "Whirlex/Alerts/WLXAlertSuppressionServer.h"
#include "Whirlex/Alerts/WLXBulletinAlertProvider.h"
#include "Whirlex/Alerts/WLXEcoModeConfirmation.h"
#include "Whirlex/Alerts/WLXShutdownAlertProvider.h"
#include "Whirlex/Glances/WUISGlance.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/Notifications/WLXUserNotificationAlertProvider.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/plist/Value.h"
#include "kestros/scene/Transaction.h"

#include "Whirlex/Alerts/WLXChangingLanguageAlertItem.h"

namespace whirlex {

}  // namespace whirlex
#include "Whirlex/Alerts/WLXVantleActivatedAlertProvider.h"
#include "Whirlex/Alerts/WLXGenericAlertProvider.h"
#include "Whirlex/Alerts/WLXSampleAlertProvider.h"
#include "Whirlex/Alerts/WLXGlanceAlertProvider.h"
namespace whirlex {

}  // namespace whirlex
