// Alarm alert bulletins: the fired-alarms intake, the posting rule (add, modify, alert-only for a
// past event), the bulletin request and the text hooks' base answers.

#include "PeltoCalendar/AGXAlarmEngine/AGXAlarmEngine.h"
#include "PeltoCalendar/AGXPSTDataProvider+Private.h"
#include "PeltoCalendar/AGXPSTDataProvider.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/CalendarUIKit.h"
#include "kestros/calendar/TravelEngine.h"
#include "kestros/postrel/DataProviderHost.h"

// The extern keyword gives the constant external linkage, which a const object would otherwise
// lack. Under this key the snooze sub-actions travel on the request from addSnoozeSubAction to the
// layout hook; the list is emptied before the request is posted.
extern "C" const char* const kTemporarySnoozeSubActionsContextKey = "SnoozeSubActionsTemporaryContextKey";

namespace peltocalendar {

namespace cal = kestros::calendar;
namespace pst = kestros::postrel::provider;
using kestros::dispatch::Queue;

namespace {

// In seconds: 8 × 60 = 480. _dateIsWithinEightMinutesOfDate compares against it.
constexpr double kTravelTimeAlarmWindow = 480;

}  // namespace

// ---- the intake ----

void AGXPSTDataProvider::_alarmsDidFire(const kestros::notify::Notification& notification) {
    AGXDPLog(kTSVNLogInfo, "alarms fired");
    // Without user info there is nothing to read, and the alarmsDidFire hook at the end is not
    // called either.
    if (notification.userInfo.isNull()) return;
    const std::vector<AGXCalendarItemAlertInfoPtr> alertInfos = AGXAlarmEngineAlarmOccurrences(notification);
    AGXDPLog(kTSVNLogInfo, "Received {} alarms from the alarm engine", alertInfos.size());
    const auto scheme = entityScheme();
    const bool locationAlertsAllowed = allowsLocationAlerts();
    const auto weak = weakProvider();
    // The list is walked from its end, so the last alarm received is queued for posting first.
    for (auto it = alertInfos.rbegin(); it != alertInfos.rend(); ++it) {
        const AGXCalendarItemAlertInfoPtr& info = *it;
        if (!info) continue;
        const bool isEventAlert = detail::isEventURL(info->entityID());
        const bool hasLocation = info->location() && !info->location()->empty();
        // Only alerts of other kinds are held back for their location: an event alert with a
        // location is posted, wherever location alerts are off.
        if (!isEventAlert && hasLocation && !locationAlertsAllowed) continue;
        // A provider handles the items whose URL scheme equals its own entityScheme(). Without a
        // scheme nothing is posted. Alarms already acknowledged are dropped here too.
        if (!scheme || cal::CalURLScheme(info->entityID()) != *scheme || info->acknowledged()) continue;
        alertQueue_->async([weak, info, isEventAlert] {
            auto self = weak.lock();
            if (!self) return;
            bool modify = false;
            bool withdraw = false;
            if (isEventAlert) {
                const Date now = detail::simulatedNow();
                const auto held = self->alertRecordIDsToAlertInfos_.find(info->recordID());
                // The new info will replace the held one in _postBulletinGeneratedFrom, so the
                // travel state is carried over first. Without this, a repeated alarm would lose
                // its hypothesis and with it the travel message.
                if (held != self->alertRecordIDsToAlertInfos_.end() && held->second) {
                    const auto& old = held->second;
                    info->setLastFireTimeOfAlertOffsetFromTravelTime(old->lastFireTimeOfAlertOffsetFromTravelTime());
                    info->setLastTimeBulletinAdded(old->lastTimeBulletinAdded());
                    info->setLatestHypothesis(old->latestHypothesis());
                    // A repeat of a travel-time alarm soon after its bulletin was added updates
                    // that bulletin instead of posting anew. Added at 10:00 and fired again at
                    // 10:07 is 420 seconds, so it modifies; at 10:09 it is 540, so the old one is
                    // withdrawn and a new one added.
                    modify = old->lastTimeBulletinAdded() && info->isOffsetFromTravelTimeStart() &&
                             _dateIsWithinEightMinutesOfDate(now, *old->lastTimeBulletinAdded());
                    withdraw = true;
                }
                // Must follow the carry-over above, which would otherwise overwrite this firing
                // time with the old one.
                if (info->isOffsetFromTravelTimeStart()) info->setLastFireTimeOfAlertOffsetFromTravelTime(now);
            }
            self->_postBulletinGeneratedFrom(info, isEventAlert, modify, withdraw);
        });
    }
    // The hook gets the full list, including the infos skipped above. The posts were queued
    // asynchronously, so they may not have run yet.
    alarmsDidFire(alertInfos);
}

// ---- posting ----

void AGXPSTDataProvider::_postBulletinGeneratedFrom(const AGXCalendarItemAlertInfoPtr& alertInfo, bool isEventAlert,
                                                    bool shouldModify, bool shouldWithDrawExisting) {
    // alerts_ and alertRecordIDsToAlertInfos_ are changed directly below, which is allowed on the
    // alert queue alone.
    alertQueue_->assertCurrent();
    const BulletinRequestPtr request = _bulletinRequestWithAlertInfo(alertInfo);
    const std::string recordID = alertInfo->recordID();
    if (!isEventAlert) {
        for (const int32_t span : {1, 3}) {
            // The base snooze hook returns null, so no sub-action is added unless a provider
            // supplies one.
            if (auto action = snoozeActionForAlertInfo(alertInfo, span)) addSnoozeSubAction(action, request);
        }
        // Taken now and captured, so a delay on the background queue does not shift the recorded
        // first alert.
        const Date firstAlert = detail::realNow();
        const auto weak = weakProvider();
        // performCalendarItemForRecordID blocks on the database queue. Running it from the
        // background keeps the alert queue from waiting there.
        Queue::global(kestros::dispatch::Priority::Background)->async([weak, recordID, firstAlert] {
            auto self = weak.lock();
            if (!self) return;
            self->performCalendarItemForRecordID(recordID, [firstAlert](const CalendarItemPtr& item) {
                auto reminder = std::dynamic_pointer_cast<cal::CalReminder>(item);
                // A date that is already set is kept, so a refiring reminder keeps its first one
                // and is counted once.
                if (!reminder || reminder->firstAlertDate()) return;
                reminder->setFirstAlertDate(firstAlert);
                cal::CalUsageStatistics::addToScalar("firstAlert", 1, kAGXAlarmAlertCounterDomain);
            });
        });
        cal::CalUsageStatistics::addToScalar("alarm.fire", 1, kAGXAlarmAlertCounterDomain);
    }
    setUpLayoutDataForPluginWithBulletin(request, alertInfo);
    // Emptied right after the layout hook has had its chance to read the sub-actions, so the
    // posted request does not carry them. A hook that wants them has to take them during that
    // call.
    request->setContextValue(kTemporarySnoozeSubActionsContextKey, pst::PSTContextValue::Objects{});

    const Date now = detail::simulatedNow();
    alerts_[recordID] = request;
    // Infos are held for events, not for reminders, which is why the intake looks for an earlier
    // info just for event alerts.
    if (isEventAlert) alertRecordIDsToAlertInfos_[recordID] = alertInfo;
    request->setIronelBannerContent(pst::PSTContent::contentWithTitle(request->title, "", request->message));

    // An event that has ended is announced but not kept: its entries are erased and its travel
    // monitoring stops, whatever shouldModify says. The comparison is strict, so an event ending
    // exactly now is still posted normally.
    if (alertInfo->endDate() && *alertInfo->endDate() < now) {
        AGXDPLog(kTSVNLogInfo, "posting alert-only bulletin for alarm for already past {}", recordID);
        pst::PSTDataProviderAddBulletinForDestinations(*this, request, kAGXPastAlertDestinations);
        alerts_.erase(recordID);
        alertRecordIDsToAlertInfos_.erase(recordID);
        _stopTravelMonitoringLocked(recordID);
        return;
    }
    AGXDPLog(kTSVNLogInfo, "posting bulletin for alarm for {}", recordID);
    // Modifying takes precedence over withdrawing; the intake sets both flags for a quick repeat.
    if (shouldModify) {
        pst::PSTDataProviderModifyBulletin(*this, request->copy());
        return;
    }
    // The withdrawal goes by record ID, which the new bulletin shares, so it has to come before
    // the add. The host is called directly because _withdrawAlertBulletin would also erase the
    // entries just stored above.
    if (shouldWithDrawExisting) pst::PSTDataProviderWithdrawBulletinsWithRecordID(*this, recordID);
    pst::PSTDataProviderAddBulletinForDestinations(*this, request, kAGXAlertDestinations);
}

// ---- the bulletin request ----

BulletinRequestPtr AGXPSTDataProvider::_bulletinRequestWithAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    // 1-2. Identity.
    auto request = pst::PSTBulletinRequest::create();
    const std::string recordID = alertInfo->recordID();
    const bool isReminderAlert = detail::isReminderURL(alertInfo->entityID());
    request->sectionID = sectionIdentifier();
    request->recordID = recordID;
    // 3-4. Texts.
    request->title = alertInfo->title() ? *alertInfo->title() : emptyModalTitle().value_or("");
    request->message = messageStringForAlert(alertInfo).value_or("");
    // 5-6. Dates.
    const Date now = detail::simulatedNow();
    request->date = alertInfo->eventDate();
    // One second is added to the end: an event ending at 10:00:00 gives 10:00:01.
    request->endDate = alertInfo->endDate() ? std::optional<Date>(*alertInfo->endDate() + 1) : std::nullopt;
    request->dateIsAllDay = alertInfo->allDay();
    request->hasEventDate = false;
    request->dateFormatStyle = alertInfo->endDate() && *alertInfo->endDate() < now ? 0 : 1;
    // 7-10. Subtype, recency, expiry.
    request->sectionSubtype = isReminderAlert ? kAGXReminderAlertSubtype : kAGXEventAlertSubtype;
    // Recency and expiry are on the real clock, while comparisons with the event's own dates use
    // the simulated one.
    request->recencyDate = detail::realNow();
    request->expirationDate = expirationDateForAlertInfo(alertInfo);
    const auto weak = weakProvider();
    request->expireAction = pst::PSTAction::actionWithCallblock([weak, recordID] {
        auto self = weak.lock();
        if (!self) return;
        AGXDPLog(kTSVNLogInfo, "Alert expired: {}.", recordID);
        self->_withdrawAlertBulletin(recordID);
    });
    // 11. The time-to-leave state this request shows.
    if (const auto& hypothesis = alertInfo->latestHypothesis()) {
        // The first matching state wins, so one build sets at most one flag. The flags go on the
        // alert info, which outlives this request when the event's info is held.
        if (_dateRepresentsApproachingDepartureDateForHypothesis(now, hypothesis)) {
            alertInfo->setHasDisplayedLeaveByMessage(true);
        } else if (_dateRepresentsImmediateDepartureForHypothesis(now, hypothesis)) {
            alertInfo->setHasDisplayedLeaveNowMessage(true);
        } else if (_dateRepresentsLatenessForHypothesis(now, hypothesis)) {
            alertInfo->setHasDisplayedRunningLateMessage(true);
        }
    }
    // 12-14. Publisher ID, subsection.
    request->publisherBulletinID = fmt::format(kAGXAlertPublisherBulletinIDFormat, recordID);
    if (detail::isEventURL(alertInfo->entityID())) request->subsectionIDs = {kAGXUpcomingEventsSubsectionID};
    AGXDPLog(kTSVNLogInfo, "using expiration date {} for {}", detail::dateText(request->expirationDate),
             alertInfo->entityID());
    // 15. Dismissal.
    if (alertInfo->dismissalID()) {
        // An alert with a dismissal ID uses that ID and turns external sync off; without one,
        // external sync is on.
        AGXDPLog(kTSVNLogInfo, "using dismissal ID {}", *alertInfo->dismissalID());
        request->usesExternalSync = false;
        request->dismissalID = *alertInfo->dismissalID();
    } else {
        request->usesExternalSync = true;
    }
    // 16. Sound.
    const int64_t tone = isReminderAlert ? kAGXReminderAlertTone : kAGXEventAlertTone;
    request->sound = pst::PSTSound::alertSoundWithToneAlertType(tone);
    AGXDPLog(kTSVNLogInfo, "using alert type {} for {}", tone, alertInfo->entityID());
    // 17-18. Modal content and the alarm's external ID.
    _addAlertModalContent(alertInfo, request);
    // acknowledgeAlertsIncludeRefiringAlerts is given requests and no alert infos, so what
    // identifies the alarm must travel with the request.
    if (alertInfo->externalID()) request->setContextValue(kAGXExternalIDContextKey, kestros::plist::Value(*alertInfo->externalID()));
    // 19. Close: both the acknowledge and the dismiss action.
    const ActionPtr close = _closeActionForAlertInfo(alertInfo, isReminderAlert);
    // Both slots share one action object, so closing and dismissing have the same effect.
    request->acknowledgeAction = close;
    request->dismissAction = close;
    // 20-21. Default and supplementary actions.
    if (ActionPtr view = viewActionForAlertInfo(alertInfo)) {
        view->identifier = kAGXDefaultViewActionIdentifier;
        request->defaultAction = view;
    }
    request->setSupplementaryActionsForLayout(supplementaryActionsForAlertInfo(alertInfo, request), pst::kPSTActionLayoutDefault);
    request->setSupplementaryActionsForLayout(supplementaryActionsForCompactLayoutForAlertInfo(alertInfo, request),
                                              pst::kPSTActionLayoutCompact);
    // 22. Representation.
    _setEventRepresentationForAlertInfo(alertInfo, request);
    return request;
}

// Carries the time left on the simulated clock over to the real one. With simulated time 12:00, an
// end at 13:00 and real time 08:00, the alert expires at 09:00 real time. An event without an end,
// or already past it, gets the default lifetime instead.
Date AGXPSTDataProvider::expirationDateForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    const Date real = detail::realNow();
    const Date now = detail::simulatedNow();
    if (!alertInfo->endDate() || *alertInfo->endDate() < now) return real + kAGXDefaultAlertLifetime;
    return real + (*alertInfo->endDate() - now);
}

void AGXPSTDataProvider::_addAlertModalContent(const AGXCalendarItemAlertInfoPtr& alertInfo,
                                               const BulletinRequestPtr& bulletin) {
    std::optional<std::string> title = modalTitleForAlertInfo(alertInfo);
    // An empty title falls back here as well as a missing one, whereas request->title replaces
    // just a missing one.
    if (!title || title->empty()) title = emptyModalTitle();
    bulletin->modalAlertContent =
        pst::PSTContent::contentWithTitle(title.value_or(""), modalSubtitleForAlertInfo(alertInfo).value_or(""),
                                          modalMessageForAlertInfo(alertInfo).value_or(""));
    bulletin->setContextValue(kAGXHasEventDateContextKey, kestros::plist::Value(alertInfo->eventDate().has_value()));
    if (alertInfo->location()) bulletin->setContextValue(kAGXEventLocationContextKey, kestros::plist::Value(*alertInfo->location()));
}

void AGXPSTDataProvider::addSnoozeSubAction(const ActionPtr& action, const BulletinRequestPtr& bulletin) {
    if (!action || !bulletin) return;
    pst::PSTContextValue::Objects list;
    // The stored list is copied, extended and written back. A missing key or a value of another
    // kind starts a new list; otherwise the order of adding is kept.
    if (const auto* value = bulletin->contextValue(kTemporarySnoozeSubActionsContextKey); value && value->isObjects()) {
        list = value->objects();
    }
    list.push_back(action);
    bulletin->setContextValue(kTemporarySnoozeSubActionsContextKey, std::move(list));
}

void AGXPSTDataProvider::_setEventRepresentationForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo,
                                                             const BulletinRequestPtr& bulletin) {
    if (!detail::isEventURL(alertInfo->entityID())) return;
    const StorePtr store = eventStore();
    // Without a store both the event and the time zone stay empty, and the representation is still
    // asked for, from the request's date.
    const EventPtr event = store ? store->_eventWithURI(alertInfo->entityID(), false) : nullptr;
    const std::optional<cal::TimeZone> zone = store ? cal::TimeZone::named(store->timeZone()) : std::nullopt;
    const RepresentationPtr representation = _representationForRequest(bulletin, event, zone);
    if (!representation) return;
    if (event) {
        representation->setTrailmarkUserInfo(trailmarkUserInfoForEvent(event));
        if (event->hasOrganizerThatIsNotCurrentUser()) {
            const auto& organizer = *event->organizer();
            // Empty names and addresses are passed as absent values rather than as empty strings.
            representation->setOrganizer(organizer.name.empty() ? std::nullopt : std::optional<std::string>(organizer.name),
                                         organizer.emailAddress.empty() ? std::nullopt
                                                                        : std::optional<std::string>(organizer.emailAddress));
        }
    }
    // The dictionary is made after the setters above, so that it contains the user info and the
    // organizer.
    bulletin->setContextValue(cal::AGXUIEventNotificationRepresentationContextKey, representation->dictionaryRepresentation());
}

// Event and reminder alerts get the upcoming-event form, even when the event is null. Requests of
// other subtypes get a plain one made of title and message, and a null request gives null.
RepresentationPtr AGXPSTDataProvider::_representationForRequest(const BulletinRequestPtr& request,
                                                                const EventPtr& eventIfExists,
                                                                const std::optional<cal::TimeZone>& displayTimeZone) {
    if (!request) return nullptr;
    if (request->sectionSubtype == kAGXEventAlertSubtype || request->sectionSubtype == kAGXReminderAlertSubtype) {
        return cal::CalUIEventNotificationRepresentation::upcomingEventNotificationRepresentationWithEvent(
            eventIfExists, request->date, displayTimeZone);
    }
    return cal::CalUIEventNotificationRepresentation::defaultEventNotificationRepresentationWithTitle(request->title,
                                                                                                     request->message);
}

// ---- text hooks ----

std::optional<std::string> AGXPSTDataProvider::modalTitleForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    return alertInfo->title();
}

std::optional<std::string> AGXPSTDataProvider::modalSubtitleForAlertInfo(const AGXCalendarItemAlertInfoPtr&) {
    return std::nullopt;
}

std::optional<std::string> AGXPSTDataProvider::modalMessageForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    const auto& location = alertInfo->location();
    const bool hasLocation = location && !location->empty();
    // Without a date the message is the location alone, or nothing if that is missing or empty.
    // With both, the date text comes first and the location follows on its own line.
    if (!alertInfo->eventDate()) return hasLocation ? location : std::nullopt;
    std::string message =
        cal::CalUIStringFactory::shared().dateStringForDate(*alertInfo->eventDate(), alertInfo->allDay(), false);
    if (hasLocation) message += "\n" + *location;
    return message;
}

std::optional<std::string> AGXPSTDataProvider::messageStringForAlert(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    // Travel advice takes the place of the plain location as the message; the location is handed
    // along to be worked into it.
    if (alertInfo->latestHypothesis()) return _messageForHypothesis(alertInfo->latestHypothesis(), alertInfo->location());
    return alertInfo->location();
}

void AGXPSTDataProvider::setUpLayoutDataForPluginWithBulletin(const BulletinRequestPtr&, const AGXCalendarItemAlertInfoPtr&) {}

// A null action is ignored by addSnoozeSubAction, so the base provider offers no snooze.
ActionPtr AGXPSTDataProvider::snoozeActionForAlertInfo(const AGXCalendarItemAlertInfoPtr&, int32_t) { return nullptr; }

bool AGXPSTDataProvider::_dateIsWithinEightMinutesOfDate(Date date, Date other) {
    // The order of the dates does not matter and the limit is included: 480 seconds apart is
    // within, 481 is not.
    return std::abs(date - other) <= kTravelTimeAlarmWindow;
}

}  // namespace peltocalendar
