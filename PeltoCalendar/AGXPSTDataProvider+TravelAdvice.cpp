// Travel advice and time to leave: the travel engine's blocks, the two stages of a hypothesis,
// the refresh timers at the moments the alert's text changes, and the time-to-leave predicates.

#include <cmath>
#include <limits>

#include "PeltoCalendar/AGXAlarmEngine/AGXAlarmEngine.h"
#include "PeltoCalendar/AGXPSTDataProvider+Private.h"
#include "PeltoCalendar/AGXPSTDataProvider.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/CalendarUIKit.h"
#include "kestros/calendar/PersistentTimer.h"
#include "kestros/calendar/TravelEngine.h"
#include "kestros/postrel/DataProviderHost.h"

namespace peltocalendar {

namespace cal = kestros::calendar;
namespace pst = kestros::postrel::provider;

namespace {

// Dates are doubles in seconds and present-day values lie hundreds of millions from zero, where
// neighbouring doubles are about 1e-7 apart. A difference below this epsilon therefore means the
// two dates are equal, not merely close.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// Seconds before the rounded conservative departure date at which the text stops being "leave by"
// and becomes "leave now".
constexpr double kApproachingDepartureLead = 120;
constexpr char kRefreshTimerServiceFormat[] = "TessivaneRefreshTimer-[{}]";
constexpr char kTravelActionURLFormat[] = "calshow:{}?eventid={}";

// Log helper that accepts the null hypothesis, which is a normal input here: it means the advice
// went away.
std::string hypothesisText(const TravelHypothesisPtr& hypothesis) {
    return hypothesis ? hypothesis->description() : std::string("(null)");
}

std::string timerText(const PersistentTimerPtr& timer) {
    if (!timer) return "(null)";
    return fmt::format("<PersistentTimer {} fireDate={}>", timer->serviceIdentifier(), detail::dateText(timer->fireDate()));
}

// Whole seconds since 2001, truncated toward zero into 32 bits as the launch URL carries them.
int32_t truncatedSeconds(Date date) {
    // Converting a double outside the int32_t range is undefined behaviour, so the range is tested
    // before the cast. The test is written as a negated "inside" check so that NaN, for which both
    // comparisons are false, also ends up at 0. For example 789037200.9 gives 789037200, -1.5
    // gives -1, and 3e9 gives 0 because the limit is 2147483647.
    const double t = std::trunc(date);
    if (!(t >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
          t <= static_cast<double>(std::numeric_limits<int32_t>::max()))) {
        return 0;
    }
    return static_cast<int32_t>(t);
}

}  // namespace

// What stage 1 learns of the event behind a hypothesis; empty when the event is gone.
struct AGXPSTDataProvider::TravelFacts {
    bool found = false;
    // Without a start date stage 2 computes a travel time of 0 and posts no new alert, which is
    // also how an event that could not be found ends.
    std::optional<Date> startDate;
    // Needed for the test that the user would arrive after the end; with no end date that test
    // never holds.
    std::optional<Date> endDate;
    std::optional<std::string> title;
    std::optional<cal::TimeZone> startTimeZone;
    bool allDay = false;
    std::optional<std::string> uniqueIdentifier;
    bool tentative = false;
    bool hasAlarms = false;
    // Becomes the alert info's pseudoEvent flag, which in turn selects the extra counter when the
    // first alert is recorded.
    bool isSuggestionsCalendar = false;
    std::optional<std::string> startLocationRouting;
    bool hasOrganizerThatIsNotCurrentUser = false;
    std::optional<std::string> organizerEmailAddress;
    std::optional<std::string> locationTitle;
    std::optional<std::string> locationAddress;
    std::optional<std::vector<uint8_t>> mapHandle;
    // Tells whether the coordinates below were filled from the event; both are handed on to the
    // alert info together.
    bool hasGeoLocation = false;
    AGXGeoLocationCoordinates coordinates;
    std::optional<std::string> actionURL;
};

// ---- the engine ----

void AGXPSTDataProvider::_startTravelEngine() {
    travelEngine_ = cal::TravelEngine::create();
    // The blocks capture the provider weakly and lock it on entry, so a callback that comes after
    // the provider is gone does nothing.
    const auto weak = weakProvider();
    // A strong pointer to the engine inside a block that the engine itself keeps would be a cycle,
    // and neither would ever be freed.
    const std::weak_ptr<cal::TravelEngine> weakEngine = travelEngine_;
    travelEngine_->setAdviceBlock([weak](const std::string& url, std::shared_ptr<cal::TravelHypothesis> hypothesis) {
        auto self = weak.lock();
        if (!self) return;
        AGXDPLog(kTSVNLogDebug, "Hypothesis for [{}] received: [{}]", url, hypothesisText(hypothesis));
        self->_receivedHypothesis(hypothesis, url);
    });
    travelEngine_->setAuthorizationChangedBlock([weak, weakEngine] {
        auto self = weak.lock();
        auto engine = weakEngine.lock();
        if (!self || !engine) return;
        const bool authorized = engine->authorized();
        AGXDPLog(kTSVNLogDebug, "Travel engine authorization state changed to: [{}]", authorized ? 1 : 0);
        if (authorized) return;
        // The clearing method asserts the alert queue, so the work is moved there instead of
        // running on the engine's calling thread. Gaining authorization needs no work here: later
        // hypotheses arrive through the advice block.
        self->alertQueue_->async([weak] {
            if (auto self = weak.lock()) self->_clearTravelAdvisoryHypotheses();
        });
    });
    travelEngine_->setEventSignificantlyChangedBlock([weak](const std::string& url) {
        auto self = weak.lock();
        if (!self) return;
        AGXDPLog(kTSVNLogDebug,
                 "Travel engine event changed significantly.  Will reset 'Time to Leave' display state.  Event external URL: [{}]",
                 url);
        // The alert maps belong to the alert queue, so the lookup waits until it runs there. The
        // URL is copied into the block because the reference is good for the length of the
        // callback and no longer.
        self->alertQueue_->async([weak, url] {
            auto self = weak.lock();
            if (!self) return;
            const auto it = self->alertRecordIDsToAlertInfos_.find(url);
            if (it != self->alertRecordIDsToAlertInfos_.end() && it->second) it->second->resetTimeToLeaveDisplayState();
        });
    });
    AGXDPLog(kTSVNLogDebug, "Starting travel engine.");
    // Started last, once the three blocks are in place, so that no early callback is missed.
    travelEngine_->start();
}

// Takes travel advice out of the held alerts but leaves the alerts themselves standing. Refresh
// timers are not touched here: one that fires later finds no hypothesis, updates the bulletin, and
// is then removed by the timer update at the end of its handler.
void AGXPSTDataProvider::_clearTravelAdvisoryHypotheses() {
    alertQueue_->assertCurrent();
    AGXDPLog(kTSVNLogDebug, "Clearing travel advisory hypothesis information from bulletins.");
    // Iterating over a copy keeps the loop valid even if something called from it changes the map.
    // The copy shares the info objects, so clearing a hypothesis through it also affects the held
    // ones.
    const auto infos = alertRecordIDsToAlertInfos_;
    for (const auto& [recordID, info] : infos) _clearHypothesisAndUpdateBulletinForAlertInfo(info);
}

void AGXPSTDataProvider::_clearHypothesisAndUpdateBulletinForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    alertQueue_->assertCurrent();
    // Without a stored hypothesis there is no advice to take out of the bulletin, so the call ends
    // without a needless modification.
    if (!alertInfo || !alertInfo->latestHypothesis()) return;
    // Has to come before the request is built below, because the request is made from the info and
    // would otherwise still be based on the old hypothesis.
    alertInfo->setLatestHypothesis(nullptr);
    AGXDPLog(kTSVNLogDebug, "Refreshing notification after clearing hypothesis information from bulletin with alert info: [{}]",
             alertInfo->description());
    pst::PSTDataProviderModifyBulletin(*this, _bulletinRequestWithAlertInfo(alertInfo));
}

// ---- a hypothesis, stage 1 (database queue) ----

void AGXPSTDataProvider::_receivedHypothesis(const TravelHypothesisPtr& hypothesis, const std::string& eventExternalURL) {
    AGXDPLog(kTSVNLogDebug, "Travel hypothesis received: [{}] for event with external URL: [{}]", hypothesisText(hypothesis),
             eventExternalURL);
    const auto weak = weakProvider();
    // The event is read on the database queue and the alert state is used on the alert queue. Only
    // the plain values in TravelFacts cross between them, so stage 2 never touches a store object.
    databaseQueue_->async([weak, hypothesis, eventExternalURL] {
        auto self = weak.lock();
        if (!self) return;
        TravelFacts facts;
        const StorePtr store = self->eventStore();
        // A missing store or event leaves the facts empty but does not stop the flow. Stage 2 must
        // still run, since a null hypothesis has to clear the alert and its timer even when the
        // event has been deleted.
        if (const EventPtr event = store ? store->_eventWithURI(eventExternalURL, false) : nullptr) {
            facts.found = true;
            facts.startDate = event->startDate();
            facts.endDate = event->endDate();
            facts.title = event->title();
            // An empty zone name leaves the optional unset instead of asking for a zone called "".
            if (!event->timeZone().empty()) facts.startTimeZone = cal::TimeZone::named(event->timeZone());
            facts.allDay = event->isAllDay();
            facts.uniqueIdentifier = event->uniqueIdentifier();
            facts.tentative = event->isTentative();
            facts.hasAlarms = event->hasAlarms();
            facts.isSuggestionsCalendar = event->calendar() && event->calendar()->isSuggestedEventCalendar();
            if (event->startLocation() && !event->startLocation()->routing.empty()) {
                facts.startLocationRouting = event->startLocation()->routing;
            }
            facts.hasOrganizerThatIsNotCurrentUser = event->hasOrganizerThatIsNotCurrentUser();
            if (event->organizer()) facts.organizerEmailAddress = event->organizer()->emailAddress;
            if (const auto location = event->preferredLocation()) {
                // The address stands in for a missing title, so a place known by address alone
                // still has a text to show.
                facts.locationTitle = location->title.empty() ? location->address : location->title;
                facts.locationAddress = location->address;
                if (!location->mapKitHandle.empty()) {
                    facts.mapHandle = std::vector<uint8_t>(location->mapKitHandle.begin(), location->mapKitHandle.end());
                }
                if (location->geoLocation) {
                    facts.hasGeoLocation = true;
                    facts.coordinates = {location->geoLocation->latitude, location->geoLocation->longitude};
                }
            }
            // For an event that starts at 789037200 and has row ID 42 this gives
            // "calshow:789037200?eventid=42". It becomes the alert's action further on.
            facts.actionURL = fmt::format(kTravelActionURLFormat, truncatedSeconds(event->startDate()), event->rowID());
        }
        AGXDPLog(kTSVNLogDebug, "Acquired event information for travel event with title [{}] location [{}] and external URL: [{}]",
                 facts.title.value_or("(null)"), facts.locationTitle.value_or("(null)"), eventExternalURL);
        // The facts are captured by value because the local variable is gone by the time the alert
        // queue runs the block.
        self->alertQueue_->async([weak, hypothesis, eventExternalURL, facts] {
            if (auto self = weak.lock()) self->_receivedHypothesisStage2(hypothesis, eventExternalURL, facts);
        });
    });
}

// ---- stage 2 (alert queue) ----

void AGXPSTDataProvider::_receivedHypothesisStage2(const TravelHypothesisPtr& hypothesis, const std::string& url,
                                                   const TravelFacts& facts) {
    alertQueue_->assertCurrent();
    const std::string title = facts.title.value_or("(null)");
    // Looks the alert up by the event's external URL, the key shared by the alert, request and
    // timer maps. It uses find and not operator[] so that asking about an unknown event adds no
    // empty entry, and it returns a shared pointer that stays valid after the entry is erased.
    const auto heldInfo = [&]() -> AGXCalendarItemAlertInfoPtr {
        const auto it = alertRecordIDsToAlertInfos_.find(url);
        return it == alertRecordIDsToAlertInfos_.end() ? nullptr : it->second;
    };

    // 1. The advice went away.
    if (!hypothesis) {
        AGXDPLog(kTSVNLogDebug,
                 "'nil' hypothesis received.  Will clear travel advisory information from outstanding bulletin.  Event "
                 "external URL: [{}].  Event title: [{}]",
                 url, title);
        // The hypothesis is cleared and the bulletin updated, but the alert stays in the maps: it
        // may have been posted for an ordinary alarm as well.
        if (auto info = heldInfo()) _clearHypothesisAndUpdateBulletinForAlertInfo(info);
        _removeRefreshTimerForEventWithExternalURL(url);
        return;
    }
    // 2. Not for this provider.
    if (!allowsLocationAlerts()) {
        AGXDPLog(kTSVNLogDebug, "Suppressing alert because location alerts are disallowed.");
        // A timer left from an earlier hypothesis has no purpose while location alerts are
        // disallowed, because its handler would refuse to post.
        _removeRefreshTimerForEventWithExternalURL(url);
        return;
    }
    // 3. Arrived.
    if (hypothesis->travelState == cal::kTravelStateArrived) {
        AGXDPLog(kTSVNLogDebug,
                 "We've detected that the user has arrived at the event's location.  Event external URL: [{}].  Event title: [{}]",
                 url, title);
        const auto info = heldInfo();
        if (!info) return;
        // An alert that consisted of departure advice alone has lost its point on arrival. One
        // that also came from a manual alarm must stay, as the user asked for that reminder.
        if (info->isPurelyATimeToLeaveAlert()) {
            AGXDPLog(kTSVNLogDebug,
                     "Removing alert because the user has arrived and we've only shown pure 'Time to Leave' alerts and no "
                     "manual alerts for this event.  Event external URL: [{}].  Event title: [{}]",
                     url, title);
            // Request, info and timer are dropped together. If the info stayed behind, the next
            // hypothesis for this URL would be handled as belonging to an existing alert.
            alerts_.erase(url);
            alertRecordIDsToAlertInfos_.erase(url);
            _removeRefreshTimerForEventWithExternalURL(url);
            // Nothing is left to advise on: the engine need not watch the way there any more.
            if (travelEngine_) travelEngine_->ceaseMonitoringForEventWithExternalURL(url);
            pst::PSTDataProviderWithdrawBulletinsWithRecordID(*this, url);
        } else {
            AGXDPLog(kTSVNLogDebug,
                     "Will not remove alert due to the user's arrival since this event's alert info indicates that the "
                     "notification stream for this event included at least one manual alert.  Event external URL: [{}].  "
                     "Event title: [{}]",
                     url, title);
        }
        return;
    }
    // 4. What decides.
    const double travelTime = facts.startDate ? *facts.startDate - hypothesis->roundedConservativeDepartureDate : 0;
    // Steps 5 to 7 turn on two separate questions: whether an alert is held for the event, and
    // whether that alert already carried a hypothesis. An alert from an ordinary alarm answers yes
    // to the first and no to the second.
    const AGXCalendarItemAlertInfoPtr existing = heldInfo();
    const bool had = existing && existing->latestHypothesis();
    // The preference skips both the lateness test and the handling of an existing alert, so the
    // code falls through to the creation of a new one.
    const bool force = cal::CalendarPreferences::shared().forceDisplayOfNewTravelAdvisoryHypotheses();
    const Date now = detail::simulatedNow();
    // Uses the shorter, aggressive estimate, so advice is dropped only if even a fast trip ends
    // too late. With an event that ends at 10:00, a present time of 09:40 and 1800 seconds of
    // travel, arrival would be 10:10 and the result is true.
    const bool tooLate = facts.endDate && now + hypothesis->aggressiveTravelTime > *facts.endDate;

    // 5. The wearer cannot make it and was never told.
    if (!had && !force && tooLate) {
        AGXDPLog(kTSVNLogDebug,
                 "The user has not seen travel advisory information for this event yet and we've detected that the user "
                 "will not arrival until the event is over.  Will not show travel advisory information. Event external "
                 "URL: [{}]",
                 url);
        // The rejected hypothesis was not stored, so the update finds none for this event and
        // removes any timer.
        _updateRefreshTimerForEventWithExternalURL(url);
        return;
    }
    // 6. An alert is out already.
    if (existing && !force) {
        AGXDPLog(kTSVNLogDebug, "Found existing alert info for event: [{}]", url);
        // Evaluated before the new hypothesis is stored and the request is built, so the answer
        // reflects what the alert had displayed when this hypothesis came in.
        const bool shown = _timeToLeaveStateAlreadyDisplayedBasedOnHypothesis(hypothesis, existing, now);
        existing->setLatestHypothesis(hypothesis);
        const BulletinRequestPtr request = _bulletinRequestWithAlertInfo(existing);
        const auto& lastFire = existing->lastFireTimeOfAlertOffsetFromTravelTime();
        if (had) {
            AGXDPLog(kTSVNLogDebug, "Bulletin has existing travel hypothesis.  Modifying bulletin.  Event external URL: [{}].", url);
            // The user already has travel advice for this event, so the text is changed in place
            // and no second alert is raised.
            pst::PSTDataProviderModifyBulletin(*this, request);
        } else if (existing->isOffsetFromTravelTimeStart() && lastFire && _dateIsWithinEightMinutesOfDate(*lastFire, now)) {
            AGXDPLog(kTSVNLogDebug,
                     "Bulletin recently fired due to a travel time alert.  Modifying bulletin.  Event external URL: [{}].", url);
            // An alarm set relative to the travel time went off within the last eight minutes, and
            // a fresh alert would repeat it. The advice is added to that bulletin and the
            // suppression is counted.
            pst::PSTDataProviderModifyBulletin(*this, request);
            _recordUpcomingEventAlertSuppression();
        } else if (cal::TravelStateIndicatesTravelingTowardDestination(hypothesis->travelState)) {
            AGXDPLog(kTSVNLogDebug,
                     "An alert was already fired for the event and the user is traveling to the destination.  Modifying "
                     "bulletin.  Event external URL: [{}].",
                     url);
            // Someone already on the way needs no call to leave. No time message is produced for
            // these states either, so a quiet update is enough.
            pst::PSTDataProviderModifyBulletin(*this, request);
        } else if (shown) {
            // Nothing is sent to the host in this branch, yet the new hypothesis and request are
            // still stored below, so the timer is computed from the latest departure dates.
            AGXDPLog(kTSVNLogDebug,
                     "An alert was already fired for this event and showed a Time to Leave message with the same state "
                     "indicated by this hypothesis.  Suppressing alert.  Event external URL: [{}].",
                     url);
        } else {
            AGXDPLog(kTSVNLogDebug, "New travel hypothesis received for existing alert.  Re-posting bulletin.  Event external URL: [{}].",
                     url);
            // Withdrawing first and adding again presents the bulletin as a new one, where a
            // modification would just update it. This is the one branch for an existing alert that
            // interrupts the user again.
            pst::PSTDataProviderWithdrawBulletinsWithRecordID(*this, url);
            pst::PSTDataProviderAddBulletinForDestinations(*this, request, kAGXAlertDestinations);
            existing->setLastTimeBulletinAdded(now);
            // The null info is deliberate in its effect: the general display counter goes up, but
            // the pseudo-event counter is skipped because that one needs an info.
            _recordDisplayOfTimeToLeave(nullptr, url, hypothesis);
        }
        alerts_[url] = request;
        alertRecordIDsToAlertInfos_[url] = existing;
        // Runs after the hypothesis has been stored, since the update reads the departure dates
        // from the held info and not from an argument.
        _updateRefreshTimerForEventWithExternalURL(url);
        return;
    }
    // 7. No alert yet (or the debug preference forces a new one).
    if (std::abs(travelTime) < kEpsilon) {
        // Reached when the departure date equals the start date, and also when there is no start
        // date, as the travel time is then set to 0.
        AGXDPLog(kTSVNLogWarning,
                 "WARNING: The predicted travel time is ZERO, so we can't provide a 'Time to leave' alert.  Event external URL: [{}].",
                 url);
    } else if (facts.startDate && *facts.startDate < now) {
        AGXDPLog(kTSVNLogDebug,
                 "The event's start date is before now and we haven't posted a bulletin yet.  Ignoring travel advice, which "
                 "will prevent a bulletin from being posted.  Event external URL: [{}].",
                 url);
    } else if (hypothesis->travelState == cal::kTravelStateTravelingTowardDestination && facts.hasAlarms) {
        // This milder travelling state suppresses the alert only if the event has alarms of its
        // own. Without alarms the chain goes on to the last branch and the alert is posted, as
        // nothing else would remind the user.
        AGXDPLog(kTSVNLogDebug,
                 "The user is traveling toward the destination and we haven't posted an alert for this event at all.  The "
                 "event also already has normal alarms on it, so the user will be reminded of this event at some point.  "
                 "Suppressing alert.  Event external URL: [{}].",
                 url);
    } else if (hypothesis->travelState == cal::kTravelStateDefinitelyTravelingToDestination) {
        // Here the alarms do not matter: the stronger state is enough to keep quiet.
        AGXDPLog(kTSVNLogDebug,
                 "The user is definitely traveling to the destination and we haven't posted an alert for this event at all.  "
                 "Don't bother the user with a new alert.  Suppressing alert.  Event external URL: [{}].",
                 url);
    } else {
        AGXDPLog(kTSVNLogDebug,
                 "New travel advice received and no associated alert exists already.  Adding bulletin.  Event external URL: [{}].",
                 url);
        // The external URL serves as entityID and is the same string used as map key and in the
        // withdraw calls, so all of them refer to one bulletin. The dismissal ID is the event's
        // unique identifier instead.
        auto info = AGXCalendarItemAlertInfo::create({
            .title = facts.title,
            .location = facts.locationTitle,
            .date = facts.startDate,
            .endDate = facts.endDate,
            .timeZone = facts.startTimeZone,
            .allDay = facts.allDay,
            .tentative = facts.tentative,
            .publisherBulletinID = std::nullopt,
            .entityID = url,
            .appLink = nullptr,
            .action = facts.actionURL,
            .proximity = 0,
            .externalID = std::nullopt,
            .acknowledged = false,
            .dismissalID = facts.uniqueIdentifier,
            .alarmID = std::nullopt,
            .isOffsetFromTravelTimeStart = false,
            .refiring = false,
            .pseudoEvent = facts.isSuggestionsCalendar,
        });
        // The hypothesis and the remaining details must be set before the request is built from
        // the info below; anything set later would be absent from the first bulletin.
        info->setLatestHypothesis(hypothesis);
        info->setLastTimeBulletinAdded(now);
        info->setPlotwynHandle(facts.mapHandle);
        info->setHasGeoLocationCoordinates(facts.hasGeoLocation);
        info->setGeoLocationCoordinates(facts.coordinates);
        info->setHasOrganizerThatIsNotCurrentUser(facts.hasOrganizerThatIsNotCurrentUser);
        info->setOrganizerEmailAddress(facts.organizerEmailAddress);
        info->setStartLocationRouting(facts.startLocationRouting);
        info->setLocationAddress(facts.locationAddress);
        // With the preference on, a bulletin for this event may already be out, so it is withdrawn
        // before the replacement is added under the same record ID.
        if (force) pst::PSTDataProviderWithdrawBulletinsWithRecordID(*this, url);
        const BulletinRequestPtr request = _bulletinRequestWithAlertInfo(info);
        pst::PSTDataProviderAddBulletinForDestinations(*this, request, kAGXAlertDestinations);
        alerts_[url] = request;
        // Replaces an info held under this URL, if there was one, and must precede the timer
        // update, which looks the hypothesis up in this map.
        alertRecordIDsToAlertInfos_[url] = info;
        // This is the first alert for the event, so the info is passed and a pseudo-event is
        // counted separately.
        _recordDisplayOfTimeToLeave(info, url, hypothesis);
    }
    // Also reached by the branches that posted nothing. For those without a held info the update
    // removes a leftover timer.
    _updateRefreshTimerForEventWithExternalURL(url);
}

// Counts the display and tells the travel engine which message went out. The engine gets "leave
// by" or "leave now" feedback according to the present time; when the user is already late it gets
// none. The counting comes first, so it happens even without an engine.
void AGXPSTDataProvider::_recordDisplayOfTimeToLeave(const AGXCalendarItemAlertInfoPtr& alertInfo, const std::string& url,
                                                     const TravelHypothesisPtr& hypothesis) {
    AGXDPLog(kTSVNLogDebug, "Recording initial alert of Time to Leave notification.");
    _recordDisplayOfInitialTimeToLeaveAlertWithInfo(alertInfo);
    if (!travelEngine_) return;
    const Date now = detail::simulatedNow();
    if (_dateRepresentsApproachingDepartureDateForHypothesis(now, hypothesis)) {
        travelEngine_->sendFeedbackForPostingLeaveByNotificationForEventWithExternalURL(url);
    } else if (_dateRepresentsImmediateDepartureForHypothesis(now, hypothesis)) {
        travelEngine_->sendFeedbackForPostingLeaveNowNotificationForEventWithExternalURL(url);
    }
}

// ---- refresh timers (alert queue) ----

void AGXPSTDataProvider::_updateRefreshTimerForEventWithExternalURL(const std::optional<std::string>& eventExternalURL) {
    if (!eventExternalURL) {
        AGXDPLog(kTSVNLogWarning, "Given 'eventExternalURL' is nil.  Will not update any refresh timers.");
        return;
    }
    const std::string& url = *eventExternalURL;
    AGXDPLog(kTSVNLogDebug, "Updating refresh timer for event with external URL: [{}]", url);
    const auto it = alertRecordIDsToAlertInfos_.find(url);
    // A missing entry, an empty info and an info without hypothesis are treated alike: there is no
    // departure date to wait for.
    const TravelHypothesisPtr hypothesis =
        it != alertRecordIDsToAlertInfos_.end() && it->second ? it->second->latestHypothesis() : nullptr;
    if (!hypothesis) {
        AGXDPLog(kTSVNLogDebug, "There is no hypothesis.  Will try to remove the associated refresh timer.  Event external URL: [{}].",
                 url);
        _removeRefreshTimerForEventWithExternalURL(url);
        return;
    }
    const Date now = detail::simulatedNow();
    Date refresh = 0;
    // Picks the next moment at which the text should be looked at again. With a conservative date
    // of 08:30 and an aggressive one of 08:45, a call at 08:10 selects 08:30, a call at 08:35
    // selects 08:45, and a call at 08:50 selects nothing and removes the timer.
    if (now <= hypothesis->roundedConservativeDepartureDate) {
        refresh = hypothesis->roundedConservativeDepartureDate;
        AGXDPLog(kTSVNLogDebug,
                 "Will refresh when the user needs to 'Leave Now' according to the rounded conservative departure date of [{}].  "
                 "Event external URL: [{}].",
                 detail::dateText(refresh), url);
    } else if (now <= hypothesis->aggressiveDepartureDate) {
        refresh = hypothesis->aggressiveDepartureDate;
        AGXDPLog(kTSVNLogDebug,
                 "Will refresh when the user will become late according to the aggressive departure date of [{}].  Event "
                 "external URL: [{}].",
                 detail::dateText(refresh), url);
    } else {
        AGXDPLog(kTSVNLogDebug, "No message content update is needed.  Will not refresh.  Event external URL: [{}].", url);
        _removeRefreshTimerForEventWithExternalURL(url);
        return;
    }
    // The comparisons above use the calendar's simulated now, but the timer runs on real time. If
    // the simulated clock were an hour ahead, a refresh due at simulated 10:00 would have to fire
    // at real 09:00.
    const Date adjusted = cal::CalDateByRemovingSimulatedOffset(refresh);
    AGXDPLog(kTSVNLogDebug, "Will set up a refresh timer with an adjusted refresh date of [{}].  Event external URL: [{}].",
             detail::dateText(adjusted), url);
    _setUpRefreshTimerAt(adjusted, url);
}

// Keeps at most one timer per event. A request for the same fire date leaves the present timer
// alone, and a different date invalidates it and puts a new one in its place, so this can be
// called after each change without piling up timers.
void AGXPSTDataProvider::_setUpRefreshTimerAt(std::optional<Date> fireDate, const std::optional<std::string>& eventExternalURL) {
    if (!fireDate) {
        AGXDPLog(kTSVNLogWarning, "Given 'fireDate' is nil.  Will not set up a refresh timer.");
        return;
    }
    if (!eventExternalURL) {
        AGXDPLog(kTSVNLogWarning, "Given 'eventExternalURL' is nil.  Will not set up a refresh timer.");
        return;
    }
    const std::string& url = *eventExternalURL;
    // A reference into the map, with an empty slot created for a new URL. The assignment at the
    // end of the method fills that slot, and the removal method copes with an empty one.
    PersistentTimerPtr& held = alertRecordIDsToRefreshTimers_[url];
    if (held && std::abs(held->fireDate() - *fireDate) < kEpsilon) {
        AGXDPLog(kTSVNLogDebug,
                 "A refresh timer with the same fire date of [{}] has already been set up.  Will not set up a new timer.  "
                 "Event external URL: [{}].",
                 detail::dateText(*fireDate), url);
        return;
    }
    AGXDPLog(kTSVNLogDebug, "Invalidating existing refresh timer: [{}].  Event external URL: [{}].", timerText(held), url);
    // Merely dropping the pointer might leave the old timer scheduled, and it would then fire at a
    // date that no longer applies.
    if (held) held->invalidate();
    const auto weak = weakProvider();
    const std::string service = fmt::format(kRefreshTimerServiceFormat, url);
    // The provider is captured weakly because it holds the timer. The event URL travels along as
    // user info, which is how the handler knows which alert to refresh.
    auto timer = cal::PersistentTimer::create(
        *fireDate, service,
        [weak](const PersistentTimerPtr& fired) {
            if (auto self = weak.lock()) self->_refreshTimerFired(fired);
        },
        url);
    timer->setMinimumEarlyFireProportion(1.0);
    AGXDPLog(kTSVNLogDebug,
             "Scheduling a refresh timer with a fire date of [{}].  Service identifier: [{}].  Event external URL: [{}].",
             detail::dateText(*fireDate), service, url);
    // Scheduled on the alert queue because the handler asserts that queue and works on the alert
    // maps without locks.
    timer->scheduleInQueue(alertQueue_);
    held = timer;
}

// Runs when a departure date is reached. It either updates the bulletin quietly or, if "leave now"
// has not been displayed yet, posts it again, and then arms the timer for the next date. In this
// way one timer at a time leads an alert from one message to the next.
void AGXPSTDataProvider::_refreshTimerFired(const PersistentTimerPtr& timer) {
    alertQueue_->assertCurrent();
    if (!timer || !timer->userInfo()) return;
    // A copy, because the timer may be invalidated and released by the update at the end while the
    // URL is still in use.
    const std::string url = *timer->userInfo();
    AGXDPLog(kTSVNLogDebug, "The refresh timer for event with external URL [{}] fired.", url);
    const auto it = alertRecordIDsToAlertInfos_.find(url);
    if (it == alertRecordIDsToAlertInfos_.end() || !it->second) {
        AGXDPLog(kTSVNLogError,
                 "Could not find the corresponding alert info for the event with external URL [{}].  The refresh timer fired, "
                 "but we won't re-post the bulletin due to this.",
                 url);
        // Returns without arming another timer, since there is no alert left to refresh.
        return;
    }
    const AGXCalendarItemAlertInfoPtr info = it->second;
    if (!allowsLocationAlerts()) {
        AGXDPLog(kTSVNLogDebug,
                 "This provider is not allowed to post location-based alerts.  The refresh timer fired for the event with "
                 "external URL [{}], but we won't re-post the bulletin due to this.",
                 url);
        return;
    }
    const TravelHypothesisPtr hypothesis = info->latestHypothesis();
    const Date now = detail::simulatedNow();
    // The hypothesis may have been cleared after the timer was set. The unknown state then leads
    // to the plain update in the last branch, as the departure predicates are false for null.
    const int state = hypothesis ? hypothesis->travelState : cal::kTravelStateUnknown;
    // Asked before the request is built, as in stage 2, so it speaks of messages displayed before
    // this firing.
    const bool shown = _timeToLeaveStateAlreadyDisplayedBasedOnHypothesis(hypothesis, info, now);
    const BulletinRequestPtr request = _bulletinRequestWithAlertInfo(info);
    if (state == cal::kTravelStateArrived || cal::TravelStateIndicatesTravelingTowardDestination(state)) {
        AGXDPLog(kTSVNLogDebug,
                 "The user is traveling to the destination or has arrived.  Will only update the bulletin.  Event external URL: [{}].",
                 url);
        // Travelling or arrived users get no new alert, whatever the departure dates say, so this
        // test comes before the one for immediate departure.
        pst::PSTDataProviderModifyBulletin(*this, request);
    } else if (_dateRepresentsImmediateDepartureForHypothesis(now, hypothesis)) {
        if (shown) {
            AGXDPLog(kTSVNLogDebug,
                     "An alert was already fired for this event and showed a 'Leave Now' message.  Suppressing alert.  Event "
                     "external URL: [{}].",
                     url);
        } else {
            info->setLastTimeBulletinAdded(now);
            AGXDPLog(kTSVNLogDebug,
                     "The user needs to see the 'Leave Now' alert, so we'll re-post the bulletin for event with external URL: "
                     "[{}].  Alert info: [{}]",
                     url, info->description());
            pst::PSTDataProviderWithdrawBulletinsWithRecordID(*this, url);
            pst::PSTDataProviderAddBulletinForDestinations(*this, request, kAGXAlertDestinations);
            // The feedback is sent directly and not through the recording method, so a re-post by
            // timer does not raise the display counters.
            if (travelEngine_) travelEngine_->sendFeedbackForPostingLeaveNowNotificationForEventWithExternalURL(url);
        }
    } else {
        AGXDPLog(kTSVNLogDebug, "Updating the bulletin for event with external URL: [{}].  Alert info: [{}]", url,
                 info->description());
        // Covers the cases that are neither travelling nor "leave now": too early, already late,
        // or no hypothesis at all. The text may have changed, but that does not justify another
        // alert.
        pst::PSTDataProviderModifyBulletin(*this, request);
    }
    // Continues the chain: after the conservative date has passed this selects the aggressive one,
    // and after that it removes the timer.
    _updateRefreshTimerForEventWithExternalURL(url);
}

void AGXPSTDataProvider::_removeRefreshTimerForEventWithExternalURL(const std::optional<std::string>& eventExternalURL) {
    if (!eventExternalURL) {
        AGXDPLog(kTSVNLogWarning, "Given 'eventExternalURL' is nil.  Will not remove a refresh timer.");
        return;
    }
    const auto it = alertRecordIDsToRefreshTimers_.find(*eventExternalURL);
    if (it != alertRecordIDsToRefreshTimers_.end() && it->second) {
        // Invalidated before the entry is erased, so that a timer taken out of the map can no
        // longer call back.
        it->second->invalidate();
        alertRecordIDsToRefreshTimers_.erase(it);
        AGXDPLog(kTSVNLogDebug, "Invalidated and removed timer for event with external URL: [{}].", *eventExternalURL);
        return;
    }
    // Clears a slot that holds no timer, so the map does not keep an empty entry for the event.
    if (it != alertRecordIDsToRefreshTimers_.end()) alertRecordIDsToRefreshTimers_.erase(it);
    AGXDPLog(kTSVNLogDebug, "There is no existing timer for event with external URL: [{}].  Will not remove a refresh timer.",
             *eventExternalURL);
}

void AGXPSTDataProvider::_significantTimeChanged() {
    AGXDPLog(kTSVNLogDebug, "Received notification: [{}].", kCalAlarmEngineSignificantTimeChangeNotification);
    // Dropped right away, before the block is queued, so that the work below does not run with
    // yesterday's idea of today.
    cal::CalInvalidateCachedToday();
    const auto weak = weakProvider();
    alertQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // The IDs are collected first so that the loop which updates timers does not depend on
        // iterators into the alert map. Timers whose computed fire date is unchanged are left as
        // they are.
        std::vector<std::string> recordIDs;
        for (const auto& [recordID, info] : self->alertRecordIDsToAlertInfos_) recordIDs.push_back(recordID);
        for (const auto& recordID : recordIDs) self->_updateRefreshTimerForEventWithExternalURL(recordID);
    });
}

// ---- counters ----

void AGXPSTDataProvider::_recordUpcomingEventAlertSuppression() {
    cal::CalUsageStatistics::addToScalar("travelAdvisory.hypothesisSuppressed", 1, kAGXTravelAdviceCounterDomain);
}

void AGXPSTDataProvider::_recordDisplayOfInitialTimeToLeaveAlertWithInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    cal::CalUsageStatistics::addToScalar("travelAdvisory.hypothesisDisplayed", 1, kAGXTravelAdviceCounterDomain);
    // The info is null when an existing alert is posted again, so it must be tested before the
    // flag is read.
    if (alertInfo && alertInfo->isPseudoEvent()) {
        cal::CalUsageStatistics::addToScalar("pseudoEventInitialTimeToLeaveFired", 1, kAGXTravelAdviceCounterDomain);
    }
}

// ---- predicates and texts ----

bool AGXPSTDataProvider::_dateRepresentsApproachingDepartureDateForHypothesis(Date date, const TravelHypothesisPtr& hypothesis) {
    // Strictly more than the lead. For a departure at 08:30:00, 08:27:59 leaves 121 seconds and is
    // approaching, while 08:28:00 leaves exactly 120 and is not. A null hypothesis gives false.
    return hypothesis && hypothesis->roundedConservativeDepartureDate - date > kApproachingDepartureLead;
}

// Strictly after the aggressive date: with 08:45:00 as the limit, 08:45:00 itself is not late and
// 08:45:01 is.
bool AGXPSTDataProvider::_dateRepresentsLatenessForHypothesis(Date date, const TravelHypothesisPtr& hypothesis) {
    return hypothesis && date > hypothesis->aggressiveDepartureDate;
}

// Defined as what remains between the other two. With dates of 08:30 and 08:45 it holds from
// 08:28:00 up to and including 08:45:00. The null test is needed because both negated predicates
// would otherwise be true for a null hypothesis.
bool AGXPSTDataProvider::_dateRepresentsImmediateDepartureForHypothesis(Date date, const TravelHypothesisPtr& hypothesis) {
    return hypothesis && !_dateRepresentsApproachingDepartureDateForHypothesis(date, hypothesis) &&
           !_dateRepresentsLatenessForHypothesis(date, hypothesis);
}

// Finds out which of the three messages applies at the given date and asks the info whether that
// particular one was displayed. Having shown "leave by" thus does not hold back "leave now". A
// null info or hypothesis gives false.
bool AGXPSTDataProvider::_timeToLeaveStateAlreadyDisplayedBasedOnHypothesis(const TravelHypothesisPtr& hypothesis,
                                                                             const AGXCalendarItemAlertInfoPtr& alertInfo,
                                                                             Date date) {
    if (!alertInfo) return false;
    if (_dateRepresentsApproachingDepartureDateForHypothesis(date, hypothesis)) return alertInfo->hasDisplayedLeaveByMessage();
    if (_dateRepresentsImmediateDepartureForHypothesis(date, hypothesis)) return alertInfo->hasDisplayedLeaveNowMessage();
    if (_dateRepresentsLatenessForHypothesis(date, hypothesis)) return alertInfo->hasDisplayedRunningLateMessage();
    return false;
}

// Gives no text for a null hypothesis or a user already on the way; otherwise the text follows
// from the simulated now, so the same hypothesis yields different texts as time passes.
std::optional<std::string> AGXPSTDataProvider::timeMessageForHypothesis(const TravelHypothesisPtr& hypothesis) {
    if (!hypothesis || cal::TravelStateIndicatesTravelingTowardDestination(hypothesis->travelState)) return std::nullopt;
    const Date now = detail::simulatedNow();
    if (_dateRepresentsLatenessForHypothesis(now, hypothesis)) return cal::CalUIRunningLateStringForHypothesis(*hypothesis);
    if (_dateRepresentsApproachingDepartureDateForHypothesis(now, hypothesis)) {
        const std::string time = cal::CalSystemTimeStringForDate(hypothesis->roundedConservativeDepartureDate, 1);
        // A "leave by" sentence without its time would be useless, so a failed formatting gives no
        // message at all.
        if (time.empty()) return std::nullopt;
        return cal::CalUILeaveByStringForHypothesis(*hypothesis, time);
    }
    return cal::CalUILeaveNowStringForHypothesis(*hypothesis);
}

// Joins the time message and the location with a line break that is added only if both exist.
// Either one alone stands without a stray empty line, and with neither the result is an empty
// string.
std::string AGXPSTDataProvider::_messageForHypothesis(const TravelHypothesisPtr& hypothesis,
                                                      const std::optional<std::string>& eventLocation) {
    std::string message = timeMessageForHypothesis(hypothesis).value_or("");
    if (eventLocation && !eventLocation->empty()) {
        if (!message.empty()) message += "\n";
        message += *eventLocation;
    }
    return message;
}

}  // namespace peltocalendar
