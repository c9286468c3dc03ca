#pragma once

// Copies the alarm app's scheduled local notifications into its backed-up data store, which goes
// to the paired phone; only once the first sync with the phone is complete.

#include <memory>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/usernotif/LocalNotificationScheduler.h"

namespace whirlex {

inline constexpr const char* kWLXClockNotificationBackupBundleIdentifier = "com.quillon.PeltoAlarm";

class WLXClockNotificationBackup : public WLXSharedComponent<WLXClockNotificationBackup>,
                                   public kestros::usernotif::LocalNotificationSchedulerDelegate,
                                   public std::enable_shared_from_this<WLXClockNotificationBackup> {
public:
    static constexpr const char* kComponentName = "WLXClockNotificationBackup";
    static std::shared_ptr<WLXClockNotificationBackup> sharedClockNotificationBackup() { return sharedInstance(); }

    const kestros::usernotif::LocalNotificationScheduler& alarmScheduler() const { return *alarmScheduler_; }

    void notificationSchedulerDidChangeScheduledLocalNotifications(kestros::usernotif::LocalNotificationScheduler& scheduler,
                                                                   const kestros::plist::Value& notifications) override;

private:
    friend class WLXSharedComponent<WLXClockNotificationBackup>;
    WLXClockNotificationBackup();
    void didCreate();
    void backupNotifications(const kestros::plist::Value& notifications,
                             kestros::usernotif::LocalNotificationScheduler& scheduler);

    std::unique_ptr<kestros::usernotif::LocalNotificationScheduler> alarmScheduler_;
};

}  // namespace whirlex
