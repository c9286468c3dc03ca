#pragma once

// The provider of the calendar (events) section. Besides the upcoming-event alerts that the base
// posts for fired event alarms (this class answers the base's hooks for their texts and actions),
// it mirrors the calendar store's own notifications as bulletins: invitations to events, invitee
// responses, invitations to shared calendars and their replies, changes others made in shared
// calendars, and suggested events. It follows them through the store's notification monitor and
// keeps one bulletin request per shown store notification in its notification table.
//
// Queues: the table is read and written only on the invites queue; its loads run only on the
// loader queue, so two loads never overlap. Waiting order: invites queue, then the base's db
// queue; a load on the loader queue takes the invites queue; nothing waits the other way.
//
// The wrist's calendar section derives from this class.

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
#include "kestros/calendar/CalTimeZone.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/postrel/BulletinRequest.h"
#include "kestros/postrel/DataProvider.h"
#include "kestros/postrel/SectionInfo.h"

namespace kestros::calendar {
class CalNotification;
class CalNotificationMonitor;
struct CalDateComponents;
}  // namespace kestros::calendar

namespace peltocalendar {

using NotificationPtr = std::shared_ptr<kestros::calendar::CalNotification>;
using NotificationMonitorPtr = std::shared_ptr<kestros::calendar::CalNotificationMonitor>;

// Section identity.
inline constexpr char kAGXEventSectionIdentifier[] = "com.quillon.datebel";
inline constexpr char kAGXEventUniversalSectionIdentifier[] = "com.quillon.Calendar";
// The calendar application (location authorization, "app received location").
inline constexpr char kAGXCalendarApplicationBundleIdentifier[] = "com.quillon.datebel";

// Subsections of the event section (the upcoming-events one is the base's
// kAGXUpcomingEventsSubsectionID). "Responses" has a capital R.
inline constexpr char kAGXInvitationsSubsectionID[] = "com.quillon.datebel.bulletin-subsection.invitations";
inline constexpr char kAGXResponsesSubsectionID[] = "com.quillon.datebel.bulletin-subsection.Responses";
inline constexpr char kAGXResourceChangesSubsectionID[] = "com.quillon.datebel.bulletin-subsection.resourceChanges";
inline constexpr char kAGXSuggestionsSubsectionID[] = "com.quillon.datebel.bulletin-subsection.suggestions";

// Section subtypes of the event section's bulletins.
inline constexpr int64_t kAGXUpcomingEventSubtype = 0;        // alerts of fired alarms (the base)
inline constexpr int64_t kAGXInvitationSubtype = 1;           // invitations, cancellations, responses
inline constexpr int64_t kAGXResourceChangeSubtype = 2;       // shared-calendar changes, suggestions
inline constexpr int64_t kAGXSharedCalendarInvitationSubtype = 3;
inline constexpr int64_t kAGXInviteReplySubtype = 4;          // replies to shared-calendar invitations
inline constexpr int64_t kAGXFutureDateSubtype = 5;           // no bulletins; its parameters mark future dates

// Context keys of calendar-notification bulletins.
inline constexpr char kAGXStatusContextKey[] = "status";
inline constexpr char kAGXChangeTypeContextKey[] = "changeType";
inline constexpr char kAGXResourceChangeURIContextKey[] = "resourceChangeURI";

// Action identifiers.
inline constexpr char kAGXViewInvitationActionIdentifier[] = "View_invitation_identifier";
inline constexpr char kAGXInvitationAcceptActionIdentifier[] = "Invitation_accept_identifier";
inline constexpr char kAGXInvitationMaybeActionIdentifier[] = "Invitation_maybe_identifier";
inline constexpr char kAGXInvitationDeclineActionIdentifier[] = "Invitation_decline_identifier";
inline constexpr char kAGXSnoozeActionIdentifier[] = "Snooze_identifier";

// Launch URLs of the invitation views.
inline constexpr char kAGXCalInviteURLPrefix[] = "calinvite:";
inline constexpr char kAGXCalInviteListURL[] = "calinvitelist:";

// An upcoming-event alert snoozes for 9 minutes.
inline constexpr double kAGXEventSnoozeInterval = 540.0;

// The calendar app's list of calendars excluded from notifications changed (system-wide).
inline constexpr char kAGXCalendarsExcludedFromNotificationsChangedNotification[] =
    "com.quillon.datebel.preference.notification.calendarsExcludedFromNotifications";

// The date-components test the reminder provider uses: hour, minute and second are all set (none
// of them missing or the undefined-component marker 0x7FFFFFFF).
inline constexpr int kAGXUndefinedDateComponent = 0x7FFFFFFF;
bool hasTimeComponents(const kestros::calendar::DateComponents& components);
bool hasTimeComponents(const kestros::calendar::CalDateComponents& components);

class AGXPSTEventProvider : public AGXPSTDataProvider {
public:
    // Made by the server from the bundle's class list (make_shared), or by tests.
    AGXPSTEventProvider();
    ~AGXPSTEventProvider() override;
    static std::shared_ptr<AGXPSTEventProvider> create() { return std::make_shared<AGXPSTEventProvider>(); }

    // ---- PSTDataProvider ----
    // The base's load, the monitor's observers, the excluded-calendars preference, then the
    // monitor's start. Subclasses call it first from their own.
    void dataProviderDidLoad() override;
    std::string sectionIdentifier() override;
    std::string universalSectionIdentifier() override;
    std::vector<kestros::postrel::provider::PSTSortDescriptor> sortDescriptors() override;
    kestros::postrel::provider::PSTSectionParametersPtr sectionParameters() override;
    kestros::postrel::provider::PSTSectionInfoPtr defaultSectionInfo() override;
    std::vector<kestros::postrel::provider::PSTSectionInfoPtr> defaultSubsectionInfos() override;
    // "" for an unknown identifier.
    std::string displayNameForSubsectionID(const std::string& subsectionID) override;
    bool migrateSectionInfo(const kestros::postrel::provider::PSTSectionInfoPtr& newSectionInfo,
                            const kestros::postrel::provider::PSTSectionInfoPtr& oldSectionInfo) override;
    // The last-cleared info is not used.
    std::optional<kestros::postrel::provider::PSTBulletinSet> bulletinsWithRequestParameters(
        const kestros::postrel::provider::PSTBulletinRequestParametersPtr& parameters,
        const kestros::plist::Value& lastCleared) override;
    // The filter and the last-cleared info are not used; the first call loads the table.
    std::optional<kestros::postrel::provider::PSTBulletinSet> bulletinsFilteredBy(
        uint64_t filter, uint64_t count, const kestros::plist::Value& lastCleared) override;
    // Marks, hides or deletes the store objects of the cleared bulletins, clears cleared alerts
    // through the base, reloads the table synchronously; answers the base's cleared info.
    kestros::plist::Value clearedInfoForBulletins(const kestros::postrel::provider::PSTBulletinSet& bulletins,
                                                  const kestros::plist::Value& lastClearedInfo) override;

    // ---- Base hooks ----
    int64_t allowedEntityTypes() override { return kAGXEntityTypeEvents; }
    std::optional<std::string> entityScheme() override;
    // The store changed: the monitor reloads its notifications.
    void databaseChanged(const StorePtr& eventStore) override;
    // Empties the table (nothing withdrawn) and reloads; also sets the open store's time zone as
    // the base does.
    void _timeZoneChanged(const kestros::notify::Notification& notification) override;

    // Upcoming-event alerts.
    std::optional<std::string> emptyModalTitle() override;
    std::optional<std::string> actionButtonTitleForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) override;
    std::string viewButtonTitleForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) override;
    std::optional<std::string> defaultURLForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) override;
    std::optional<std::string> modalMessageForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) override;
    bool allowsLocationAlerts() override;
    std::vector<ActionPtr> supplementaryActionsForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo,
                                                            const BulletinRequestPtr& bulletin) override;
    std::vector<ActionPtr> supplementaryActionsForCompactLayoutForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo,
                                                                            const BulletinRequestPtr& bulletin) override;
    void setUpLayoutDataForPluginWithBulletin(const BulletinRequestPtr& bulletin,
                                              const AGXCalendarItemAlertInfoPtr& alertInfo) override;

    ActionPtr _snoozeActionWithAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);
    ActionPtr _snoozeOrReportAProblemActionForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);
    static bool _shouldRequestReportAProblemAction();
    static ActionPtr _reportAProblemActionForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);

    // ---- The notification table ----
    // A snapshot of the table's requests, taken on the invites queue.
    std::vector<BulletinRequestPtr> _notifications();
    // Stores the request under its record ID (none: nothing); an existing entry stays unless
    // replace.
    void _addNotification(const BulletinRequestPtr& request, bool replace);
    // On the loader queue: builds the requests of new store notifications and drops (withdraws)
    // those the monitor no longer reports; whether the table changed.
    bool _loadNotifications();
    // A load on the loader queue, then an invalidation when the table changed.
    void _reload();
    // The first call reloads; later ones do nothing.
    void _reloadIfNeeded();
    // The bulletin request of one store notification, or none (the wrist subclass extends it).
    virtual BulletinRequestPtr _bulletinRequestWithTessivane(const NotificationPtr& notification);
    // The monitor's notifications of type 12 (suggested event added).
    uint64_t _countOfSuggestedNotificationsToIgnore();

    // Observers of the monitor (in-process notifications, object: the monitor).
    void _unalertedNotificationsReceived(const kestros::notify::Notification& notification);
    void _notificationCountChanged(const kestros::notify::Notification& notification);
    void _notificationsChanged(const kestros::notify::Notification& notification);

    // ---- Bulletins of store notifications ----
    void _setEventRepresentationForNotification(const NotificationPtr& notification, const BulletinRequestPtr& bulletin);
    void _setPropertiesOnBulletinRequest(const BulletinRequestPtr& bulletin, const NotificationPtr& resourceChange);
    Date _expirationDateForEventInvitation(const NotificationPtr& notification);
    Date _expirationDateForResourceChange(const NotificationPtr& notification);
    std::string _resourceChangeURIFromBulletin(const BulletinRequestPtr& bulletin);

    // ---- Responses ----
    // Accept 2, decline 3, maybe 4: recorded on the event and forwarded to the remote mutator.
    void _setParticipantStatus(int64_t participantStatus, const std::string& recordID);

    const NotificationMonitorPtr& notificationMonitor() const { return notificationMonitor_; }
    const kestros::dispatch::QueuePtr& invitesQueue() const { return invitesQueue_; }
    const kestros::dispatch::QueuePtr& loaderQueue() const { return loaderQueue_; }

    // A localized format filled with texts: "%@" takes the next text, "%N$@" text N (from 1), "%%"
    // is a percent sign; a missing text is left out and any other '%' stays as it is.
    static std::string fillFormat(std::string_view format, const std::vector<std::string>& arguments);

private:
    // The monitor's store getter reaches the provider through this cell, filled at load (the
    // provider's own shared pointer does not exist yet while it is constructed).
    struct ProviderCell;
    std::weak_ptr<AGXPSTEventProvider> weakEventProvider();
    // The plain expire, view and close blocks.
    ActionPtr _viewInvitationAction(const std::string& launchURL, const std::string& recordID);
    ActionPtr _withdrawAction(const std::string& recordID);
    void _removeNotificationAndWithdraw(const std::string& recordID);
    void _withdrawBulletinsWithRecordID(const std::string& recordID);

    // Field order as documented.
    NotificationMonitorPtr notificationMonitor_;
    // Record ID -> request; only on invitesQueue_. Null until the first insertion.
    std::unique_ptr<std::map<std::string, BulletinRequestPtr>> notifications_;
    kestros::dispatch::QueuePtr invitesQueue_;
    kestros::dispatch::QueuePtr loaderQueue_;
    // Read and cleared by the server's first request for bulletins, from any of its threads.
    std::atomic<bool> needsLoad_{true};

    std::shared_ptr<ProviderCell> providerCell_;
    std::vector<kestros::notify::ObserverToken> monitorObservers_;
    kestros::notify::ObserverToken excludedCalendarsObserver_;
};

}  // namespace peltocalendar
