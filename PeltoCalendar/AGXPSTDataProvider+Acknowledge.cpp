// Acknowledging, forgetting, clearing and withdrawing alarm alerts, and working on one calendar
// item on the database queue.

#include "PeltoCalendar/AGXPSTDataProvider+Private.h"
#include "PeltoCalendar/AGXPSTDataProvider.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/postrel/DataProviderHost.h"

namespace peltocalendar {

namespace cal = kestros::calendar;
namespace pst = kestros::postrel::provider;

namespace {

// Picks the save call by the item's dynamic type; an event is saved with the all-events span. A
// null item fails both casts and ends in the invalid-object error.
kestros::Status saveItem(const StorePtr& store, const CalendarItemPtr& item) {
    if (auto event = std::dynamic_pointer_cast<cal::CalEvent>(item)) return store->saveEvent(event, cal::kCalSpanAllEvents);
    if (auto reminder = std::dynamic_pointer_cast<cal::CalReminder>(item)) return store->saveReminder(reminder);
    return kestros::Error(cal::kCalStoreErrorDomain, cal::kCalStoreErrorInvalidObject, "not an event or a reminder");
}

}  // namespace

// Copies the map's values inside the alert queue, so the caller can walk the list while alerts_
// changes. The pointers are shared: changing a returned request changes the one held here.
BulletinSet AGXPSTDataProvider::alerts() {
    BulletinSet snapshot;
    alertQueue_->sync([&] {
        for (const auto& [recordID, request] : alerts_) snapshot.push_back(request);
    });
    return snapshot;
}

void AGXPSTDataProvider::acknowledgeAlerts(const BulletinSet& bulletins) {
    acknowledgeAlertsIncludeRefiringAlerts(bulletins, true);
}

// Marks the alarm behind each bulletin as acknowledged in the database, leaving alerts_ and the
// posted bulletins alone. With includeRefiring false, alarms of reminders are left unacknowledged
// while those of events are still handled.
void AGXPSTDataProvider::acknowledgeAlertsIncludeRefiringAlerts(const BulletinSet& bulletins, bool includeRefiring) {
    databaseQueue_->sync([&] {
        StorePtr store;
        for (const auto& request : bulletins) {
            if (!request) continue;
            if (request->sectionSubtype != kAGXEventAlertSubtype && request->sectionSubtype != kAGXReminderAlertSubtype) {
                continue;
            }
            // The store is fetched for the first bulletin that passes the subtype test and reused
            // after that; a set without alarm alerts opens none.
            if (!store) store = eventStore();
            CalendarItemPtr item;
            bool isReminderAlert = false;
            if (detail::isReminderURL(request->recordID)) {
                item = reminderForBulletinRequest(request, store);
                isReminderAlert = true;
            } else if (detail::isEventURL(request->recordID)) {
                item = store->_eventWithURI(request->recordID, true);
            }
            const AlarmPtr alarm = _findAlarmForCalendarItem(item, detail::externalIDOfRequest(request));
            // A request whose record ID is neither a reminder nor an event URL arrives here with a
            // null item.
            if (!alarm || (isReminderAlert && !includeRefiring)) continue;
            alarm->setAcknowledgedDate(detail::simulatedNow());
            (void)saveItem(store, item);
        }
    });
}

// Drops the provider's own record of the alerts. The host is not told, unlike in
// _withdrawAlertBulletin, and an unknown record ID erases nothing.
void AGXPSTDataProvider::removeAlerts(const BulletinSet& bulletins) {
    alertQueue_->sync([&] {
        for (const auto& request : bulletins) {
            if (!request) continue;
            AGXDPLog(kTSVNLogDebug, "Removing alert with record ID: [{}]", request->recordID);
            alerts_.erase(request->recordID);
            _releaseAlertInfoLocked(request->recordID, false);
        }
    });
}

// For one event and one reminder, both leave alerts_, but just the event's alarm gets an
// acknowledged date.
void AGXPSTDataProvider::clearAlerts(const BulletinSet& bulletins) {
    acknowledgeAlertsIncludeRefiringAlerts(bulletins, false);
    removeAlerts(bulletins);
}

void AGXPSTDataProvider::clearAllAlerts() {
    // When reminders refire, their alarms stay unacknowledged here. The snapshot from alerts() has
    // to be taken before the map is cleared below.
    acknowledgeAlertsIncludeRefiringAlerts(alerts(), !_shouldRefire());
    alertQueue_->sync([&] {
        AGXDPLog(kTSVNLogInfo, "Clearing alerts");
        alerts_.clear();
        // Record IDs are collected first and erased after the loop, because erasing from the map
        // inside the range-for would invalidate its iterator. Infos whose route monitoring may not
        // cease yet stay in the map, although their requests are gone.
        std::vector<std::string> dropped;
        for (const auto& [recordID, info] : alertRecordIDsToAlertInfos_) {
            if (!_alertHasTravelInformation(info)) {
                dropped.push_back(recordID);
            } else if (_mayCeaseRouteMonitoringForAlertInfo(info)) {
                _stopTravelMonitoringLocked(recordID);
                dropped.push_back(recordID);
            }
        }
        for (const auto& recordID : dropped) alertRecordIDsToAlertInfos_.erase(recordID);
    });
}

void AGXPSTDataProvider::_withdrawAlertBulletin(const std::optional<std::string>& recordID) {
    if (!recordID || recordID->empty()) return;
    alertQueue_->sync([&] {
        AGXDPLog(kTSVNLogInfo, "Withdrawing alert: {}.", *recordID);
        alerts_.erase(*recordID);
        _releaseAlertInfoLocked(*recordID, false);
    });
    // Called once the alert queue's block has ended, with the local state already dropped.
    pst::PSTDataProviderWithdrawBulletinsWithRecordID(*this, *recordID);
}

// Finds the held request by the info's record ID. If it is already gone, the null request skips
// the withdrawal, but the alarm is still acknowledged.
void AGXPSTDataProvider::acknowledgeAlert(const AGXCalendarItemAlertInfoPtr& alertInfo,
                                          const ItemAlarmAction& performActions) {
    if (!alertInfo) return;
    const std::string recordID = alertInfo->recordID();
    const BulletinRequestPtr request = alertQueue_->syncValue([&]() -> BulletinRequestPtr {
        const auto it = alerts_.find(recordID);
        return it == alerts_.end() ? nullptr : it->second;
    });
    _bulletinRequestAcknowledged(request, alertInfo, performActions);
}

void AGXPSTDataProvider::_bulletinRequestAcknowledged(const BulletinRequestPtr& bulletin,
                                                      const AGXCalendarItemAlertInfoPtr& alertInfo,
                                                      const ItemAlarmAction& performActions) {
    // The alert queue's part is done before the database queue is waited on.
    if (bulletin) _withdrawAlertBulletin(bulletin->recordID);
    // Without an alert info there is no item to look up, so the call ends after withdrawing the
    // bulletin.
    if (!alertInfo) return;
    databaseQueue_->sync([&] {
        const StorePtr store = eventStore();
        const std::string& url = alertInfo->entityID();
        CalendarItemPtr item;
        if (detail::isReminderURL(url)) item = store->reminderWithExternalURI(url);
        else if (detail::isEventURL(url)) item = store->_eventWithURI(url, true);
        const AlarmPtr alarm = _findAlarmForCalendarItem(item, alertInfo->externalID());
        if (!alarm) return;
        // Runs before the save so that its changes to the item and alarm are stored with it.
        if (performActions) performActions(item, alarm);
        if (const auto saved = saveItem(store, item); !saved) {
            AGXDPLog(kTSVNLogError, "Error acknowledging request {}: {}", url, saved.error().description());
        }
    });
}

// Treats the record ID as the item's URL, runs the action and saves the item, even if the action
// changed nothing. The caller waits until this is done.
void AGXPSTDataProvider::performCalendarItemForRecordID(const std::string& recordID, const ItemAction& action) {
    databaseQueue_->sync([&] {
        const StorePtr store = eventStore();
        CalendarItemPtr item;
        if (detail::isReminderURL(recordID)) item = _reminderForBulletinWithRecordID(recordID, store);
        else if (detail::isEventURL(recordID)) item = store->_eventWithURI(recordID, true);
        else return;
        if (!item) return;
        if (action) action(item);
        if (const auto saved = saveItem(store, item); !saved) {
            AGXDPLog(kTSVNLogError, "Error acknowledging request {}: {}", recordID, saved.error().description());
        }
    });
}

void AGXPSTDataProvider::performCalendarItemForBulletin(const BulletinRequestPtr& bulletin, const ItemAction& action) {
    if (!bulletin) return;
    performCalendarItemForRecordID(bulletin->recordID, action);
}

}  // namespace peltocalendar
