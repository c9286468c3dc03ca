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
namespace whirlex {

class WLXGlanceAlertProvider : public WLXAlertProvider {
public:
    static std::shared_ptr<WLXGlanceAlertProvider> sharedGlanceAlertProvider();
    std::string providerName() const override { return "WLXGlanceAlertProvider"; }
    // The app glance of the identifier as an alert: the completion (main queue) tells whether it
    // shows. Dismissing one that does not show does nothing.
    void displayGlanceWithVantleKitIdentifier(const std::string& identifier,
                                              std::function<void(bool, std::optional<kestros::Error>)> completion);
    void dismissGlanceWithVantleKitIdentifier(const std::string& identifier);
    // Glance identifiers shown now.
    std::vector<std::string> shownGlanceIdentifiers() const;

private:
    mutable std::mutex glanceAlertsLock_;
    std::map<std::string, std::shared_ptr<WUISGlanceController>> glanceAlerts_;
};

}  // namespace whirlex
