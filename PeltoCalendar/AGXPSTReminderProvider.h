#pragma once

// The provider of the reminders section. It derives from the provider base, which receives the
// fired alarms and builds alert bulletins; this class gives what differs for reminders:
// - the section identity and settings, the bulletins the server asks for (the base's outstanding
//   alerts, the closed alerts not expired yet and the shared-list notifications), the record of
//   closed alerts, the clearing of bulletins, the overdue badge, the refresh at first unlock, the
//   expiry one calendar day after the later of now and the due time, the system-wide note of a
//   fired date alarm and the telephony service's remind-me-later message;
// - the texts of a reminder alert and the custom action that follows its link (+Links.cpp);
// - the complete and snooze actions and the layout data of the alert (+Snooze.cpp);
// - the shared reminder-list notifications, the order of the lists and the quick-action items
//   (+SharedLists.cpp, RemindersCalendarSourceInfo).
//
// Queues: _loaderQueue (reloads, invitation loading, badge hand-over), _closedQueue (the closed
// record), _badgeCountQueue (the badge count), _invitesQueue (the shared-list store); the base's
// queues as the base says. Dates are absolute time (seconds since 2001-01-01 UTC).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PeltoCalendar/AGXPSTDataProvider.h"
#include "kestros/plist/Value.h"
#include "kestros/postrel/BulletinRequest.h"
#include "kestros/postrel/SectionInfo.h"

namespace kestros::calendar {
class CalCalendar;
class CalNotification;
class CalNotificationMonitor;
}  // namespace kestros::calendar
namespace kestros::wlx {
class LDSApplicationShortcutService;
class LDSApplicationShortcutItem;
}  // namespace kestros::wlx

namespace peltocalendar {

// Section identity.
inline constexpr char kAGXRemindersSectionIdentifier[] = "com.quillon.reminders";
inline constexpr char kAGXRemindersUniversalSectionIdentifier[] = "com.quillon.Reminders";
// The reminders application.
inline constexpr char kAGXRemindersBundleIdentifier[] = "com.quillon.reminders";
// Posted system-wide (no object, no user info) when a reminder's date alarm fired.
inline constexpr char kAGXRemindersDateAlarmFiredNotification[] = "RemindersDateAlarmFired";
// The remind-me-later bulletin of a when-I-leave reminder (its record and publisher identifier).
inline constexpr char kAGXWhenILeaveBulletinIdentifier[] = "When I leave";

// Section subtypes of the shared reminder-list bulletins.
inline constexpr int64_t kAGXReminderListInvitationSubtype = 3;
inline constexpr int64_t kAGXReminderListInviteReplySubtype = 4;

// Link actions.
inline constexpr char kAGXLaunchActionIdentifier[] = "Launch_action_identifier";
inline constexpr char kAGXActionURLContextKey[] = "actionURL";

// Complete and snooze actions.
inline constexpr char kAGXMarkCompletedActionIdentifier[] = "Mark_completed_action";
inline constexpr char kAGXMarkCompletedSupplementaryActionIdentifier[] = "Mark_completed_supplementary_action_identifier";
inline constexpr char kAGXViewSupplementaryActionIdentifier[] = "View_supplementary_action_identifier";
inline constexpr char kAGXSnoozeCompactActionIdentifier[] = "Snooze_identifier_compact";
inline constexpr char kAGXRemindersSnoozeOptionsIdentifier[] = "Reminders_snooze_options_identifier";
inline constexpr char kAGXRemindIn15Identifier[] = "Remind_in_15_identifier";
inline constexpr char kAGXRemindIn1HourIdentifier[] = "Remind_in_1_hour_identifier";
inline constexpr char kAGXRemindThisEveningIdentifier[] = "Remind_this_evening_identifier";
inline constexpr char kAGXRemindTomorrowIdentifier[] = "Remind_tomorrow_identifier";
// Keys of the layout data in the request's context (under kPSTContextUserInfoKey).
inline constexpr char kAGXMainActionIdentifiersKey[] = "mainActionIdentifiers";
inline constexpr char kAGXSubActionIdentifiersKey[] = "subActionIdentifiers";
inline constexpr char kAGXBoldedActionIdentifierKey[] = "boldedActionIdentifier";

// Shared reminder lists.
inline constexpr char kAGXReminderListViewInvitationActionIdentifier[] = "View_invitation_identifier";
inline constexpr char kAGXNotificationStatusContextKey[] = "status";
// Quick actions: a new reminder in a list.
inline constexpr char kAGXRemindersQuickActionNewType[] = "com.quillon.reminders.applicationquickactionnew";
inline constexpr char kAGXRemindersQuickActionNewIdentifierKey[] = "com.quillon.reminders.applicationquickactionnew.identifier";
inline constexpr int64_t kAGXRemindersQuickActionIconType = 3;
inline constexpr size_t kAGXRemindersQuickActionMaximumOtherLists = 3;

// The telephony service's remind-me-later message, read once where it arrives. Every entry is
// outside input: a missing entry or one of the wrong kind is none (the flag: NO).
struct AGXRemindMeLaterMessage {
    std::optional<std::string> caller;
    bool isWhenILeave = false;
    std::optional<std::string> reminderIdentifier;
    std::optional<std::string> locationText;
    std::optional<std::string> callBackFormatString;
    std::optional<std::string> whenILeaveString;

    static AGXRemindMeLaterMessage from(const kestros::plist::Value& userInfo);
};

// The caller's text put into a title template from a message. The template is used only when it
// holds exactly one "%@" and no other conversion ("%%" is a literal percent sign); otherwise it
// is none and the caller falls back to a fixed format of its own.
std::optional<std::string> AGXFormatCallBackTitle(std::string_view format, std::string_view caller);

// Fills the "%@" (or "%1$@", "%2$@") placeholders of one of the bundle's own formats with the
// arguments in order; "%%" gives "%". A placeholder without argument gives "".
std::string AGXFormatLocalizedString(std::string_view format, const std::vector<std::string>& arguments);

// A date formatter of times of day in the calendar time zone (style 1 short, 2 medium, 3 long).
struct AGXTimeFormatter {
    int timeStyle = 1;
    std::string stringFromDate(Date date) const;
};

class AGXPSTReminderProvider : public AGXPSTDataProvider {
public:
    using CalendarPtr = std::shared_ptr<kestros::calendar::CalCalendar>;
    using CalNotificationPtr = std::shared_ptr<kestros::calendar::CalNotification>;
    using NotificationMonitorPtr = std::shared_ptr<kestros::calendar::CalNotificationMonitor>;
    using ShortcutServicePtr = std::shared_ptr<kestros::wlx::LDSApplicationShortcutService>;
    using ShortcutItemPtr = std::shared_ptr<kestros::wlx::LDSApplicationShortcutItem>;

    AGXPSTReminderProvider();
    ~AGXPSTReminderProvider() override;

    // ---- PSTDataProvider ----
    void dataProviderDidLoad() override;
    std::string sectionIdentifier() override;
    std::string universalSectionIdentifier() override;
    kestros::postrel::provider::PSTSectionParametersPtr sectionParameters() override;
    kestros::postrel::provider::PSTSectionInfoPtr defaultSectionInfo() override;
    std::vector<kestros::postrel::provider::PSTSortDescriptor> sortDescriptors() override;
    std::optional<kestros::postrel::provider::PSTBulletinSet> bulletinsWithRequestParameters(
        const kestros::postrel::provider::PSTBulletinRequestParametersPtr& parameters,
        const kestros::plist::Value& lastCleared) override;
    kestros::plist::Value clearedInfoForBulletins(const std::vector<BulletinRequestPtr>& bulletins,
                                                  const kestros::plist::Value& lastClearedInfo) override;
    void receiveMessageWithName(const std::string& name, const kestros::plist::Value& userInfo) override;

    // ---- Hooks of the base ----
    int64_t allowedEntityTypes() override { return kAGXEntityTypeReminders; }
    std::optional<std::string> entityScheme() override;
    bool supportsTravelAdvice() override { return false; }
    bool allowsLocationAlerts() override;
    void bulletinClosed(const BulletinRequestPtr& bulletin) override;
    Date expirationDateForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) override;
    void alarmsDidFire(const std::vector<AGXCalendarItemAlertInfoPtr>& alertInfos) override;
    void databaseChanged(const StorePtr& eventStore) override;
    void firstUnlock() override;
    // The base's, then the closed record emptied.
    void clearAllAlerts() override;

    // ---- Alert texts and link actions ----
    std::optional<std::string> modalTitleForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) override;
    std::optional<std::string> modalMessageForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) override;
    std::optional<std::string> modalSubtitleForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) override;
    std::optional<std::string> emptyModalTitle() override;
    std::string viewButtonTitleForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) override;
    std::optional<std::string> defaultURLForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) override;
    std::optional<std::string> messageStringForAlert(const AGXCalendarItemAlertInfoPtr& alertInfo) override;
    std::optional<std::string> actionButtonTitleForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) override;
    std::optional<kestros::postrel::provider::PSTColor> actionButtonColorForAlertInfo(
        const AGXCalendarItemAlertInfoPtr& alertInfo) override;
    bool shouldCompleteReminderWhenCustomActionExecuted(const AGXCalendarItemAlertInfoPtr& alertInfo) override;
    ActionPtr customActionSupplementaryActionForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo,
                                                          const BulletinRequestPtr& bulletin) override;
    // The number text with its percent escapes removed, formatted; the unescaped text when it is
    // not a phone number.
    std::string _formattedPhoneNumberFromPhoneNumber(const std::string& phoneNumber);
    // The localized label the number has in the wearer's contacts; none without contacts
    // authorization, for a text that is not a number, or when no contact has it.
    std::optional<std::string> _phoneNumberTypeStringFromPhoneNumber(const std::string& phoneNumber);

    // ---- Complete and snooze actions ----
    ActionPtr _markAsCompletedActionWithAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);
    // Reminders offer no when-I-leave action: none.
    ActionPtr _remindMeWhenILeaveActionWithAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);
    // Spans 0 (default snooze), 1 (one hour), 2 (this evening: none from 17:00), 3 (tomorrow);
    // any other span an untitled 900 s snooze.
    ActionPtr snoozeActionForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo, int32_t timeSpan) override;
    double _defaultSnoozeTime();
    std::vector<ActionPtr> supplementaryActionsForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo,
                                                            const BulletinRequestPtr& bulletin) override;
    std::vector<ActionPtr> supplementaryActionsForCompactLayoutForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo,
                                                                            const BulletinRequestPtr& bulletin) override;
    void setUpLayoutDataForPluginWithBulletin(const BulletinRequestPtr& bulletin,
                                              const AGXCalendarItemAlertInfoPtr& alertInfo) override;

    // ---- Reminder bulletins (the wrist subclass extends _bulletinRequestForReminder) ----
    // A new request for the reminder; none when it has no external URI.
    virtual BulletinRequestPtr _bulletinRequestForReminder(const ReminderPtr& reminder);
    void _updateBulletinRequest(const BulletinRequestPtr& request, const ReminderPtr& reminder);
    bool _shouldIncludeBulletin(const BulletinRequestPtr& bulletin, Date sinceDate,
                                const std::vector<std::string>& addedIDs);
    void _reloadIfNeeded();
    void _reload();
    // Synchronously on the badge-count queue: the overdue incomplete reminders to the badge.
    void _updateBadgeCount(const StorePtr& eventStore);
    void _handleDeclineAndRemindMessageWithUserInfo(const AGXRemindMeLaterMessage& message);

    ShortcutServicePtr ldApplicationShortcutService() const;
    void setLdApplicationShortcutService(ShortcutServicePtr service);

    // ---- Shared reminder lists, sources, quick actions ----
    // A snapshot of the shared-list store's requests.
    std::vector<BulletinRequestPtr> _reminderListNotifications();
    void _addNotification(const BulletinRequestPtr& request, bool replace);
    // Whether the store changed.
    bool _loadNotifications();
    void _reloadInvitesIfNeeded();
    void _notificationsChanged(const kestros::notify::Notification& notification);
    void _notificationCountChanged(const kestros::notify::Notification& notification);
    void _unalertedNotificationsReceived(const kestros::notify::Notification& notification);
    BulletinRequestPtr _createNewBulletinRequestFromNotification(const CalNotificationPtr& notification);
    // Invitations (type 8) and replies (9, 10); none for any other type.
    virtual BulletinRequestPtr _bulletinRequestWithTessivane(const CalNotificationPtr& notification);
    std::vector<CalendarPtr> _sortedListOfCalendarsFromEventStore(const StorePtr& eventStore);
    std::vector<ShortcutItemPtr> _leapdeckRemindersShortcutItemsFromEventStore(const StorePtr& eventStore);

    const NotificationMonitorPtr& notificationMonitor() const { return notificationMonitor_; }
    const kestros::dispatch::QueuePtr& loaderQueue() const { return loaderQueue_; }

private:
    struct StoreGetterCell;
    // Builds and hands the quick-action items to the shell (quick actions supported only).
    void publishQuickActions(const StorePtr& eventStore);
    // Acknowledges the alert with the given extra work on the item and its alarm.
    void acknowledgeWithActions(const AGXCalendarItemAlertInfoPtr& alertInfo, bool setAcknowledged, bool complete);

    // Field order as documented.
    std::map<std::string, BulletinRequestPtr> closedBulletins_;
    std::optional<std::map<std::string, BulletinRequestPtr>> reminderListNotifications_;
    // Read and cleared by the request for bulletins without a lock of its own.
    std::atomic<bool> needsReload_{true};
    kestros::dispatch::QueuePtr loaderQueue_;
    kestros::dispatch::QueuePtr closedQueue_;
    kestros::dispatch::QueuePtr badgeCountQueue_;
    kestros::dispatch::QueuePtr invitesQueue_;
    NotificationMonitorPtr notificationMonitor_;
    AGXTimeFormatter snoozeOptionDateFormatter_;
    // Declared; nothing creates it.
    std::optional<AGXTimeFormatter> dueDateLabelDateFormatter_;
    mutable std::mutex shortcutServiceMutex_;
    ShortcutServicePtr ldApplicationShortcutService_;

    std::shared_ptr<StoreGetterCell> storeGetterCell_;
    std::vector<kestros::notify::ObserverToken> monitorObservers_;
};

}  // namespace peltocalendar
