/*
 * Listens to the scheduler of one app and archives its whole notification list whenever the
 * scheduler reports a change. The delegate call passes the list to backupNotifications, which
 * serializes it and stores the bytes under the app's bundle identifier. The scheduler lives as
 * long as this object but holds it only weakly.
 */
#include "Whirlex/Notifications/WLXClockNotificationBackup.h"

#include "Whirlex/Launch/HDRSHLBackedUpDataStoreManager.h"
#include "kestros/log/Log.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/prefs/PairedPreferences.h"

namespace whirlex {

using namespace kestros;

WLXClockNotificationBackup::WLXClockNotificationBackup()
    : alarmScheduler_(std::make_unique<usernotif::LocalNotificationScheduler>(kWLXClockNotificationBackupBundleIdentifier)) {}

void WLXClockNotificationBackup::didCreate() {
    // Done here and not in the constructor: shared_from_this needs a shared_ptr that already owns
    // the object.
    alarmScheduler_->setDelegate(std::weak_ptr<usernotif::LocalNotificationSchedulerDelegate>(shared_from_this()));
}

void WLXClockNotificationBackup::notificationSchedulerDidChangeScheduledLocalNotifications(
    usernotif::LocalNotificationScheduler& scheduler, const plist::Value& notifications) {
    backupNotifications(notifications, scheduler);
}

void WLXClockNotificationBackup::backupNotifications(const plist::Value& notifications,
                                                     usernotif::LocalNotificationScheduler& scheduler) {
    // Before the first sync the phone's copy is not ours to overwrite.
    if (!prefs::pairedSyncInitialSyncCompleted()) return;
    auto archive = plist::archivedData(notifications);
    if (!archive) {
        // On failure nothing is written, so the copy stored earlier stays as it was.
        KESTROS_LOG(log::kNotice, "WLXClockNotificationBackup: cannot archive the notifications of {}: {}",
                    scheduler.bundleIdentifier(), archive.error().localizedDescription());
        return;
    }
    HDRSHLBackedUpDataStoreManager::sharedInstance()->setObject(plist::Value::data(*archive),
                                                                kHDRSHLLocalNotificationsStoreKey,
                                                                scheduler.bundleIdentifier(), true);
}

}  // namespace whirlex
