// The fill of the side table: the window, the calendars, the occurrence query and the rewrite.

#include <map>
#include <set>

#include "PeltoCalendar/AGXAlarmEngine/AGXAlarmEngine+Private.h"
#include "PeltoCalendar/AGXAlarmEngine/AGXAlarmEngine.h"
#include "PeltoCalendar/AGXSideTableContext/AGXSideTableContext.h"
#include "kestros/calendar/CalendarDBRows.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/time/Clock.h"

namespace peltocalendar {

namespace cal = kestros::calendar;
using namespace engine_detail;

namespace {

constexpr double kLookBack = 259200;            // 3 days
constexpr double kLookAhead = 15 * 86400.0;     // 15 days

const char* kindName(const kestros::plist::Value& v) {
    if (v.isBool()) return "Boolean";
    if (v.isNumber()) return "Number";
    if (v.isString()) return "String";
    if (v.isDate()) return "Date";
    if (v.isData()) return "Data";
    if (v.isArray()) return "Array";
    if (v.isDictionary()) return "Dictionary";
    return "Null";
}

void logTimeZoneSupport() {
    if (!cal::CalTimeZonePreferencesExist()) return;
    const auto entry = kestros::prefs::copyAppValue(cal::kCalAutomaticTimeZoneKey, cal::kCalTimeZonePreferencesDomain);
    if (entry && !entry->isBool() && !entry->isNumber()) {
        AGXEngineLog(kTSVNLogWarning, "Time Zone Support pref is suspect ({})", kindName(*entry));
        return;
    }
    // "Time zone support" is the calendar keeping its own zone: the automatic entry reading NO.
    const bool on = entry && !entry->truthValue();
    AGXEngineLog(kTSVNLogInfo, "Calendar TZ = {}; System TZ = {}; Time Zone Support = {}", cal::CalCalendarTimeZone().name(),
                 cal::CalSystemTimeZone().name(), on ? "ON" : "OFF");
}

std::set<std::string> excludedCalendarIdentifiers() {
    kestros::prefs::appSynchronize(kAGXCalendarPreferencesDomain);
    std::set<std::string> out;
    const auto value = kestros::prefs::copyAppValue(kAGXCalendarsExcludedFromNotificationsKey, kAGXCalendarPreferencesDomain);
    if (!value || !value->isArray()) return out;
    for (size_t i = 0; i < value->size(); ++i)
        if (auto id = value->getString(i)) out.insert(*id);
    return out;
}

std::optional<std::string> nonEmpty(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

}  // namespace

bool _AGXAlarmEngine::_populateAlarmTable(const StorePtr& eventStore) {
    dispatchQueue_->assertCurrent();
    if (populating_) return false;
    populating_ = true;
    populateStart_ = now();
    AGXEngineLog(kTSVNLogInfo, "Populating alarm table");
    logTimeZoneSupport();

    // The window: back to the first fill, but never more than 3 days; 15 days ahead.
    if (!lastCheckpoint_) lastCheckpoint_ = now();
    const double current = now();
    if (*lastCheckpoint_ > current) lastCheckpoint_ = current;
    if (current - kLookBack > *lastCheckpoint_) lastCheckpoint_ = current - kLookBack;
    const double start = *lastCheckpoint_;
    const double end = current + kLookAhead;
    AGXEngineLog(kTSVNLogInfo, "Searching for alarms between [{}] and [{}]", dateText(start), dateText(end));

    // Event calendars the wearer did not exclude, and every reminder list.
    const std::set<std::string> excluded = excludedCalendarIdentifiers();
    std::set<std::string> calendars;
    for (const auto& calendar : eventStore->calendarsForEntityType(cal::kEntityTypeEvent))
        if (!excluded.count(calendar->calendarIdentifier())) calendars.insert(calendar->calendarIdentifier());
    for (const auto& calendar : eventStore->calendarsForEntityType(cal::kEntityTypeReminder))
        calendars.insert(calendar->calendarIdentifier());

    // The sequence the answer will be at least as new as: a change that comes while the query runs
    // is then seen by the next change test instead of being counted as stored.
    fillSequence_ = eventStore->sequenceNumber();
    const std::weak_ptr<_AGXAlarmEngine> weak = weak_from_this();
    eventStore->alarmOccurrencesBetweenStartDateAsync(
        start, end, std::move(calendars), [weak, end, eventStore](std::vector<cal::CalAlarmOccurrence> occurrences) {
            auto self = weak.lock();
            if (!self) return;
            self->dispatchQueue_->async([weak, end, eventStore, occurrences = std::move(occurrences)] {
                auto again = weak.lock();
                if (!again) return;
                again->_storeAlarms(occurrences, end, eventStore);
                again->_populateFinished();
            });
        });
    return true;
}

void _AGXAlarmEngine::_storeAlarms(const std::vector<cal::CalAlarmOccurrence>& alarms, double nextScheduleLimit,
                                   const StorePtr& eventStore) {
    dispatchQueue_->assertCurrent();
    AGXSideTableContextPtr context = openSideTable();
    if (!context) {
        AGXEngineLog(kTSVNLogCritical, "{} - AGXSideTableContext failed to be created, nothing will be stored",
                     "-[_AGXAlarmEngine _storeAlarms:nextScheduleLimit:eventStore:]");
        return;
    }
    AGXEngineLog(kTSVNLogInfo, "There were {} alarms found which will occur in the next 15 days", alarms.size());

    // Read before anything is deleted.
    const std::vector<AGXSideAlarmPtr> delayed = context->delayedProximityAlarms();
    const bool refire = _shouldRefireAlarms();
    const std::vector<AGXSideAlarmPtr> held = refire ? context->refiringAlarms() : std::vector<AGXSideAlarmPtr>{};
    AGXEngineLog(kTSVNLogInfo, "Found {} pre-existing past refiring alarms in the side table...", held.size());

    context->deleteAllAlarms();

    // Of several held rows of one alarm the latest (in fire-time order) stays.
    std::map<std::string, AGXSideAlarmPtr> index;
    for (const auto& row : held) index[std::to_string(row->alarmID().value_or(0))] = row;

    if (!alarms.empty()) {
        // One open database for the whole copy, released after the last occurrence.
        const auto handle = cal::CalDBConnection::open(cal::kCalDatabaseOptionReadOnlySnapshot);
        (void)handle;
        const double current = now();
        for (const auto& occurrence : alarms) {
            AGXSideAlarmPtr row = context->insertNewAlarm();
            if (!row) break;
            // Times, URIs and identifiers only: no title or note of an item goes into the table,
            // which stays readable while the device is locked.
            row->setEntityURI(occurrence.ownerURL);
            row->setEntityID(occurrence.ownerObjectID.rowID);
            row->setEntityDate(occurrence.ownerDate);
            row->setEntityTimeZone(nonEmpty(occurrence.ownerTimeZone));
            row->setAlarmID(occurrence.alarmObjectID.rowID);
            row->setFireTime(occurrence.fireDate);
            row->setExternalID(nonEmpty(occurrence.externalID));
            row->setAcknowledgedDate(occurrence.acknowledgedDate);
            row->setRefiring(refire && cal::CalURLScheme(occurrence.ownerURL) == eventStore->reminderURLScheme());
            const std::string key = std::to_string(occurrence.alarmObjectID.rowID);
            if (occurrence.fireDate > current) {
                if (auto it = index.find(key); it != index.end()) {
                    AGXEngineLog(kTSVNLogInfo,
                                 "Replacing previously-held refiring alarm, because it's already in the set of alarms to store: {} (new fireDate = {})",
                                 it->second->description(), dateText(occurrence.fireDate));
                    index.erase(it);
                }
            }
        }
    }

    for (const auto& row : delayed) {
        const auto object = eventStore->publicObjectWithObjectID(
            cal::CalObjectID::make(cal::kCalEntityKindAlarm, row->alarmID().value_or(0)));
        if (std::dynamic_pointer_cast<cal::CalAlarm>(object)) context->reinsertAlarm(row);
    }
    for (const auto& [key, row] : index) context->reinsertAlarm(row);
    AGXEngineLog(kTSVNLogInfo, "Re-adding {} past refiring alarms to the side table.", index.size());

    const int32_t sequence = fillSequence_.value_or(eventStore->sequenceNumber());
    fillSequence_.reset();
    context->setSetting(fmt::format("{}", sequence), kAGXLastDBSequenceSettingKey);
    context->setSetting(fmt::format("{:f}", nextScheduleLimit), kAGXCacheEndDateSettingKey);
    if (auto saved = context->save(); !saved) {
        AGXEngineLog(kTSVNLogError, "Unable to save alarm side table: {}", saved.error().description());
        // Nothing of this fill was written: the sequence stays that of the table as it is, so the
        // next change test still sees the changes, and the next fill waits (back-off).
        noteFillSaved(false);
        return;
    }
    lastDBSequence_ = sequence;
    noteFillSaved(true);
}

void _AGXAlarmEngine::_populateFinished() {
    dispatchQueue_->assertCurrent();
    populating_ = false;
    AGXEngineLog(kTSVNLogInfo, "Alarm Table populated in {:f}", now() - populateStart_);
    if (needsAlarmTablePopulation_) {
        needsAlarmTablePopulation_ = false;
        AGXEngineLog(kTSVNLogDebug, "Retrying alarm table population due to previous request to do so.");
        _updateWithForceForAlarmTable(true, false, false);
    }
    const std::weak_ptr<_AGXAlarmEngine> weak = weak_from_this();
    dispatchQueue_->async([weak] {
        if (auto self = weak.lock()) self->_rescheduleTimer();
    });
}

}  // namespace peltocalendar
