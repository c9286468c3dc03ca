#pragma once

// The base of every provider of the calendar notification plug-in. The notification server drives
// it through PSTDataProvider; it owns what all providers share:
// - three serial queues: alerts (the alert maps and refresh timers), db (every read and write of
//   calendar items for alerts), eventstore (the calendar store, its idle timer, the ignore flag).
//   A task may wait synchronously only in the order db -> alerts -> eventstore;
// - one calendar store, opened on first use and closed after 2 s without use;
// - the change rule: database, occurrence-cache, key-bag and sync notifications end in one
//   validation pass over the outstanding alert bulletins, then in databaseChanged();
// - the alert bulletins of fired alarms, their records (AGXCalendarItemAlertInfo) and the rule by
//   which a record is released;
// - the registration for fired alarms and the travel engine;
// - hooks with default answers that give a section its identity, texts and actions.
//
// Dates are absolute time (seconds since 2001-01-01 UTC); URLs are their absolute strings.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PeltoCalendar/AGXCalendarItemAlertInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/postrel/BulletinRequest.h"
#include "kestros/postrel/DataProvider.h"

namespace kestros::bundle {
class Bundle;
}
namespace kestros::dispatch {
class TimerSource;
}
namespace kestros::runloop {
class Timer;
}
namespace kestros::calendar {
class CalStore;
class CalCalendarItem;
class CalEvent;
class CalReminder;
class CalAlarm;
class TravelEngine;
class PersistentTimer;
class CalUIEventNotificationRepresentation;
}  // namespace kestros::calendar

namespace peltocalendar {

using BulletinRequestPtr = kestros::postrel::provider::PSTBulletinRequestPtr;
using BulletinSet = kestros::postrel::provider::PSTBulletinSet;
using ActionPtr = kestros::postrel::provider::PSTActionPtr;
using StorePtr = std::shared_ptr<kestros::calendar::CalStore>;
using CalendarItemPtr = std::shared_ptr<kestros::calendar::CalCalendarItem>;
using EventPtr = std::shared_ptr<kestros::calendar::CalEvent>;
using ReminderPtr = std::shared_ptr<kestros::calendar::CalReminder>;
using AlarmPtr = std::shared_ptr<kestros::calendar::CalAlarm>;
using TravelHypothesisPtr = AGXCalendarItemAlertInfo::TravelHypothesisPtr;
using RepresentationPtr = std::shared_ptr<kestros::calendar::CalUIEventNotificationRepresentation>;
using PersistentTimerPtr = std::shared_ptr<kestros::calendar::PersistentTimer>;

// Fixed values of the alarm alert bulletins.
inline constexpr char kAGXAlertPublisherBulletinIDFormat[] = "x-quillon-agendix-alert-{}";
inline constexpr char kAGXUpcomingEventsSubsectionID[] = "com.quillon.datebel.bulletin-subsection.upcomingEvents";
inline constexpr int64_t kAGXEventAlertSubtype = 0;
inline constexpr int64_t kAGXReminderAlertSubtype = 6;
inline constexpr int64_t kAGXEventAlertTone = 10;
inline constexpr int64_t kAGXReminderAlertTone = 11;
inline constexpr uint64_t kAGXAlertDestinations = 78;
inline constexpr uint64_t kAGXPastAlertDestinations = 76;
inline constexpr double kAGXDefaultAlertLifetime = 86400;
// The list of snooze sub-actions in a request's context while the layout hook runs.
extern "C" const char* const kTemporarySnoozeSubActionsContextKey;  // "SnoozeSubActionsTemporaryContextKey"
inline constexpr char kAGXExternalIDContextKey[] = "externalID";
inline constexpr char kAGXHasEventDateContextKey[] = "hasEventDate";
inline constexpr char kAGXEventLocationContextKey[] = "eventLocation";
inline constexpr char kAGXCloseActionIdentifier[] = "Close_action_identifier";
inline constexpr char kAGXDefaultViewActionIdentifier[] = "Default_view_action_identifier";
inline constexpr char kAGXViewActionIdentifier[] = "View_action_identifier";
inline constexpr char kAGXDirectionsActionIdentifier[] = "Directions_identifier";
inline constexpr char kAGXMailActionIdentifier[] = "Mail_identifier";
// Usage-counter domains.
inline constexpr int kAGXAlarmAlertCounterDomain = 5;
inline constexpr int kAGXTravelAdviceCounterDomain = 4;
// Bit set of allowedEntityTypes().
inline constexpr int64_t kAGXEntityTypeEvents = 1;
inline constexpr int64_t kAGXEntityTypeReminders = 2;

inline constexpr char kAGXPluginBundleIdentifier[] = "com.quillon.PeltoCalendar";

// The plug-in's bundle (its texts and resources): the one set for tests, else the opened bundle of
// kAGXPluginBundleIdentifier, else the bundle folder that holds the loaded plug-in; nullptr when
// none (texts then read "").
std::shared_ptr<kestros::bundle::Bundle> AGXPluginBundle();
// Tests: the bundle to use (nullptr: back to finding the plug-in's).
void AGXSetPluginBundleForTesting(std::shared_ptr<kestros::bundle::Bundle> bundle);

class AGXPSTDataProvider : public kestros::postrel::provider::PSTDataProvider {
public:
    using ItemAction = std::function<void(const CalendarItemPtr& item)>;
    using ItemAlarmAction = std::function<void(const CalendarItemPtr& item, const AlarmPtr& alarm)>;

    AGXPSTDataProvider();
    ~AGXPSTDataProvider() override;

    // ---- PSTDataProvider: the base answers ----
    // Observers, the fired-alarms registration (creating the alarm engine) and the travel engine.
    // Subclasses call it first from their own.
    void dataProviderDidLoad() override;
    bool syncsBulletinDismissal() override { return true; }
    // On the alert queue: stops travel monitoring of every record whose route monitoring may cease
    // (the record itself stays); answers none. Subclasses call it from their own answer.
    kestros::plist::Value clearedInfoForBulletins(const BulletinSet& bulletins,
                                                  const kestros::plist::Value& lastClearedInfo) override;

    // ---- Hooks (subclasses override) ----
    virtual bool supportsAlerts() { return true; }
    virtual bool supportsTravelAdvice() { return true; }
    virtual bool allowsLocationAlerts() { return false; }
    // The URL scheme of the entities this provider alerts for; none takes nothing.
    virtual std::optional<std::string> entityScheme() { return std::nullopt; }
    virtual int64_t allowedEntityTypes() { return kAGXEntityTypeEvents | kAGXEntityTypeReminders; }
    // End of every validation pass, on the database queue.
    virtual void databaseChanged(const StorePtr& eventStore) { (void)eventStore; }
    // Before the idle store is dropped, on a background queue.
    virtual void eventStoreWillClose() {}
    // The first key-bag lock-status change after a load that found protected data unavailable.
    virtual void firstUnlock();
    virtual void alarmsDidFire(const std::vector<AGXCalendarItemAlertInfoPtr>& alertInfos) { (void)alertInfos; }
    // The calendar time-zone-changed notification: sets the open store's time zone.
    virtual void _timeZoneChanged(const kestros::notify::Notification& notification);
    // Whether reminder alarms refire (the calendar preference).
    virtual bool _shouldRefire();

    // Texts of alert bulletins.
    virtual std::optional<std::string> emptyModalTitle() { return std::nullopt; }
    virtual std::optional<std::string> modalTitleForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);
    virtual std::optional<std::string> modalSubtitleForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);
    virtual std::optional<std::string> modalMessageForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);
    virtual std::optional<std::string> messageStringForAlert(const AGXCalendarItemAlertInfoPtr& alertInfo);
    virtual Date expirationDateForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);
    virtual void setUpLayoutDataForPluginWithBulletin(const BulletinRequestPtr& bulletin,
                                                      const AGXCalendarItemAlertInfoPtr& alertInfo);

    // Actions of alert bulletins.
    virtual std::optional<std::string> defaultURLForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);
    virtual std::string viewButtonTitleForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);
    virtual ActionPtr viewActionForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);
    virtual ActionPtr directionsActionForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);
    virtual ActionPtr customActionSupplementaryActionForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo,
                                                                  const BulletinRequestPtr& bulletin);
    virtual std::vector<ActionPtr> supplementaryActionsForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo,
                                                                    const BulletinRequestPtr& bulletin);
    virtual std::vector<ActionPtr> supplementaryActionsForCompactLayoutForAlertInfo(
        const AGXCalendarItemAlertInfoPtr& alertInfo, const BulletinRequestPtr& bulletin);
    virtual ActionPtr snoozeActionForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo, int32_t timeSpan);
    virtual void bulletinClosed(const BulletinRequestPtr& bulletin) { (void)bulletin; }
    virtual std::optional<std::string> actionButtonTitleForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);
    virtual std::optional<kestros::postrel::provider::PSTColor> actionButtonColorForAlertInfo(
        const AGXCalendarItemAlertInfoPtr& alertInfo);
    virtual bool shouldCompleteReminderWhenCustomActionExecuted(const AGXCalendarItemAlertInfoPtr& alertInfo);

    // A new alert bulletin request for the record; on the alert queue. The wrist reminder
    // provider overrides it and calls it first.
    virtual BulletinRequestPtr _bulletinRequestWithAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);

    // ---- Services for subclasses and the other parts ----
    // The provider's store, opened when closed; every call restarts the 2 s idle timer. Never
    // from the eventstore queue.
    StorePtr eventStore();
    const kestros::dispatch::QueuePtr& databaseQueue() const { return databaseQueue_; }
    const kestros::dispatch::QueuePtr& alertQueue() const { return alertQueue_; }
    // The change rule: held back while a sync runs, else a validation pass on the db queue.
    void _databaseChanged();

    // Acknowledgement and clearing.
    BulletinSet alerts();
    void acknowledgeAlerts(const BulletinSet& bulletins);
    void acknowledgeAlertsIncludeRefiringAlerts(const BulletinSet& bulletins, bool includeRefiring);
    void removeAlerts(const BulletinSet& bulletins);
    void clearAlerts(const BulletinSet& bulletins);
    virtual void clearAllAlerts();
    void acknowledgeAlert(const AGXCalendarItemAlertInfoPtr& alertInfo, const ItemAlarmAction& performActions);
    void _bulletinRequestAcknowledged(const BulletinRequestPtr& bulletin, const AGXCalendarItemAlertInfoPtr& alertInfo,
                                      const ItemAlarmAction& performActions);
    void _withdrawAlertBulletin(const std::optional<std::string>& recordID);
    void performCalendarItemForRecordID(const std::string& recordID, const ItemAction& action);
    void performCalendarItemForBulletin(const BulletinRequestPtr& bulletin, const ItemAction& action);
    // The record held for a record ID (none when released); a snapshot on the alert queue.
    AGXCalendarItemAlertInfoPtr alertInfoForRecordID(const std::string& recordID);

    // Alert bulletins.
    void addSnoozeSubAction(const ActionPtr& action, const BulletinRequestPtr& bulletin);
    void _addAlertModalContent(const AGXCalendarItemAlertInfoPtr& alertInfo, const BulletinRequestPtr& bulletin);
    void _setEventRepresentationForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo,
                                             const BulletinRequestPtr& bulletin);
    void _postBulletinGeneratedFrom(const AGXCalendarItemAlertInfoPtr& alertInfo, bool isEventAlert, bool shouldModify,
                                    bool shouldWithDrawExisting);

    // ---- Class operations ----
    static ReminderPtr reminderForBulletinRequest(const BulletinRequestPtr& bulletin, const StorePtr& eventStore);
    static ReminderPtr _reminderForBulletinWithRecordID(const std::optional<std::string>& recordID,
                                                        const StorePtr& eventStore);
    static AlarmPtr _findAlarmForCalendarItem(const CalendarItemPtr& item, const std::optional<std::string>& externalID);
    static kestros::plist::Value trailmarkUserInfoForEvent(const EventPtr& event);
    static RepresentationPtr _representationForRequest(const BulletinRequestPtr& request, const EventPtr& eventIfExists,
                                                       const std::optional<kestros::calendar::TimeZone>& displayTimeZone);
    // The map directions-mode value, none when unknown.
    static std::optional<std::string> _directionsModeForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);
    // Release rule predicates.
    static bool _alertHasTravelInformation(const AGXCalendarItemAlertInfoPtr& alertInfo);
    static bool _mayCeaseRouteMonitoringForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);
    // Travel advice.
    static std::optional<std::string> timeMessageForHypothesis(const TravelHypothesisPtr& hypothesis);
    static std::string _messageForHypothesis(const TravelHypothesisPtr& hypothesis,
                                             const std::optional<std::string>& eventLocation);
    static bool _dateIsWithinEightMinutesOfDate(Date date, Date other);
    static bool _dateRepresentsApproachingDepartureDateForHypothesis(Date date, const TravelHypothesisPtr& hypothesis);
    static bool _dateRepresentsLatenessForHypothesis(Date date, const TravelHypothesisPtr& hypothesis);
    static bool _dateRepresentsImmediateDepartureForHypothesis(Date date, const TravelHypothesisPtr& hypothesis);
    static bool _timeToLeaveStateAlreadyDisplayedBasedOnHypothesis(const TravelHypothesisPtr& hypothesis,
                                                                   const AGXCalendarItemAlertInfoPtr& alertInfo, Date date);

    // ---- Travel advice (on the queues the names say) ----
    void _receivedHypothesis(const TravelHypothesisPtr& hypothesis, const std::string& eventExternalURL);
    void _clearTravelAdvisoryHypotheses();
    void _clearHypothesisAndUpdateBulletinForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);
    void _updateRefreshTimerForEventWithExternalURL(const std::optional<std::string>& eventExternalURL);
    void _setUpRefreshTimerAt(std::optional<Date> fireDate, const std::optional<std::string>& eventExternalURL);
    void _refreshTimerFired(const PersistentTimerPtr& timer);
    void _removeRefreshTimerForEventWithExternalURL(const std::optional<std::string>& eventExternalURL);
    void _significantTimeChanged();
    void _recordUpcomingEventAlertSuppression();
    void _recordDisplayOfInitialTimeToLeaveAlertWithInfo(const AGXCalendarItemAlertInfoPtr& alertInfo);

    // The localised text of a key from the string table of the provider's bundle ("" when missing).
    std::string localizedString(const std::string& key) const;

protected:
    // The fired-alarms entry (the in-process notification).
    void _alarmsDidFire(const kestros::notify::Notification& notification);

private:
    struct TravelFacts;
    ActionPtr _closeActionForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo, bool isReminderAlert);
    void _calDatabaseChangedNotificationReceived(const std::string& name);
    void _eventStoreChangedNotification(const kestros::notify::Notification& notification);
    void _syncDidStart();
    void _syncDidEnd();
    void _resetSyncTimer();
    void _syncTimerFired();
    void _validateAlerts();
    void _eventStoreIdleTimerFired();
    void _startTravelEngine();
    void _receivedHypothesisStage2(const TravelHypothesisPtr& hypothesis, const std::string& url, const TravelFacts& facts);
    void _recordDisplayOfTimeToLeave(const AGXCalendarItemAlertInfoPtr& alertInfo, const std::string& url,
                                     const TravelHypothesisPtr& hypothesis);
    // On the alert queue: the release rule. itemGone: the calendar item no longer exists, so the
    // record goes even while its travel advice would still be watched.
    void _releaseAlertInfoLocked(const std::string& recordID, bool itemGone);
    void _stopTravelMonitoringLocked(const std::string& recordID);
    std::weak_ptr<AGXPSTDataProvider> weakProvider();

    // alertQueue_ guards the three maps; eventStoreQueue_ the store, its idle timer and the flag.
    kestros::dispatch::QueuePtr alertQueue_;
    kestros::dispatch::QueuePtr databaseQueue_;
    std::map<std::string, BulletinRequestPtr> alerts_;
    std::map<std::string, AGXCalendarItemAlertInfoPtr> alertRecordIDsToAlertInfos_;
    std::map<std::string, PersistentTimerPtr> alertRecordIDsToRefreshTimers_;
    std::shared_ptr<kestros::runloop::Timer> syncTimer_;
    bool pendingChanges_ = false;
    kestros::dispatch::QueuePtr eventStoreQueue_;
    StorePtr eventStore_;
    std::shared_ptr<kestros::calendar::TravelEngine> travelEngine_;
    std::shared_ptr<kestros::dispatch::TimerSource> eventStoreIdleTimerSource_;
    bool ignoreLowLevelDatabaseChangedNotifications_ = false;

    // Guards syncTimer_ and pendingChanges_: the change rule runs on several queues.
    std::mutex syncMutex_;
    // Registrations made at load, removed at dealloc.
    std::vector<uint64_t> distributedObservers_;
    int keyBagToken_ = -1;
    std::mutex keyBagMutex_;
    kestros::notify::ObserverToken alarmsObserver_;
    kestros::notify::ObserverToken timeZoneObserver_;
    kestros::notify::ObserverToken storeChangeObserver_;
    bool loaded_ = false;
};

}  // namespace peltocalendar
