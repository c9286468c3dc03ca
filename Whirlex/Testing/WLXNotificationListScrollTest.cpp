// The notification list's scripted scroll, reached through the tile that shows the list.

#include "Whirlex/Notifications/WLXNotificationCenterViewController.h"
#include "Whirlex/Testing/WLXNamedTests.h"
#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"

namespace whirlex {

void WLXRunNotificationListScrollTest(const std::shared_ptr<WLXUITileNavigationController>& tile, const std::string& name,
                                      const std::function<void(const std::string&)>& report) {
    auto reports = std::make_shared<WLXNotificationCenterViewController::ScrollTestApplication>();
    reports->startedTest = [report](const std::string& t) { report("started " + t); };
    reports->finishedTest = [report](const std::string& t) { report("finished " + t); };
    reports->failedTest = [report](const std::string& t) { report("failed " + t); };
    if (!tile) {
        reports->startedTest(name);
        reports->failedTest(name);
        return;
    }
    auto list = std::dynamic_pointer_cast<WLXNotificationCenterViewController>(tile->notificationsViewController());
    tile->runNotificationCenterScrollTest(
        name,
        [list, reports](const std::string& t) {
            if (list) list->zorvDoNotificationCenterScrollTest(t, reports);
            else reports->failedTest(t);
        },
        [reports](const std::string& t) { reports->failedTest(t); });
}

}  // namespace whirlex
