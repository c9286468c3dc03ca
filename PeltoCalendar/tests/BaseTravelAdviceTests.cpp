// Travel advice of the provider base: the decisions on a hypothesis, time-to-leave alerts, their
// refresh timers, arrival, authorization and the time-to-leave predicates and texts.

#include "PeltoCalendar/tests/ProviderTestSupport.h"
#include "kestros/calendar/CalendarUIKit.h"
#include "kestros/calendar/PersistentTimer.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/SystemCenter.h"

namespace peltocalendar::testing {
namespace {

using Function = pst::PSTDataProviderFunction;
using cal::TravelHypothesis;
using cal::TravelEngineSimulator;

TravelHypothesisPtr shared(const TravelHypothesis& h) { return std::make_shared<TravelHypothesis>(h); }

class TravelAdviceTest : public ProviderTest {
protected:
    // An event 1 h ahead with a place to go to.
    std::shared_ptr<cal::CalEvent> addTravelEvent(std::vector<double> alarms = {}, double startOffset = 3600,
                                                  double duration = 1800) {
        cal::CalStructuredLocation place;
        place.title = "Main Square";
        place.address = "Hauptplatz 1, Graz";
        place.geoLocation = cal::CalGeoCoordinates{47.07, 15.44};
        return addEvent({.title = "Dentist", .startOffset = startOffset, .duration = duration, .alarmOffsets = std::move(alarms),
                         .location = "Main Square", .structuredLocation = place});
    }
    // Leave by `leaveIn` from now, latest 300 s later, 20 min on the way.
    static TravelHypothesis hypothesis(int state, double leaveIn, double travelTime = 1200) {
        TravelHypothesis h;
        h.travelState = state;
        h.roundedConservativeDepartureDate = now() + leaveIn;
        h.aggressiveDepartureDate = now() + leaveIn + 300;
        h.aggressiveTravelTime = travelTime;
        return h;
    }
    void advise(const std::shared_ptr<cal::CalEvent>& event, std::optional<TravelHypothesis> h) {
        TravelEngineSimulator::postHypothesis(event->URL(), std::move(h));
        drain();
        drain();
    }
    std::shared_ptr<cal::TravelEngine> engine() {
        const auto engines = TravelEngineSimulator::engines();
        return engines.empty() ? nullptr : engines.back();
    }
    size_t feedbackCount(const std::string& operation, const std::string& url) {
        size_t n = 0;
        for (const auto& call : engine()->calls()) n += call.operation == operation && call.eventExternalURL == url;
        return n;
    }
};

// ---- predicates and texts ----

TEST(TravelPredicatesTest, DepartureStatesByTheSecond) {
    auto h = std::make_shared<TravelHypothesis>();
    h->roundedConservativeDepartureDate = 1000;
    h->aggressiveDepartureDate = 1300;
    struct Case {
        double date;
        bool approaching, immediate, late;
    } cases[] = {
        {1000 - 121, true, false, false},
        {1000 - 120, false, true, false},
        {1000, false, true, false},
        {1300, false, true, false},
        {1300.001, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(AGXPSTDataProvider::_dateRepresentsApproachingDepartureDateForHypothesis(c.date, h), c.approaching);
        EXPECT_EQ(AGXPSTDataProvider::_dateRepresentsImmediateDepartureForHypothesis(c.date, h), c.immediate);
        EXPECT_EQ(AGXPSTDataProvider::_dateRepresentsLatenessForHypothesis(c.date, h), c.late);
    }
    EXPECT_TRUE(AGXPSTDataProvider::_dateIsWithinEightMinutesOfDate(1000, 1480));
    EXPECT_TRUE(AGXPSTDataProvider::_dateIsWithinEightMinutesOfDate(1480, 1000));
    EXPECT_FALSE(AGXPSTDataProvider::_dateIsWithinEightMinutesOfDate(1000, 1481));
}

TEST(TravelPredicatesTest, TheDisplayedStateFollowsTheMoment) {
    auto h = std::make_shared<TravelHypothesis>();
    h->roundedConservativeDepartureDate = 1000;
    h->aggressiveDepartureDate = 1300;
    auto info = AGXCalendarItemAlertInfo::create({.entityID = "x-quillon-calevent://E"});
    info->setHasDisplayedLeaveNowMessage(true);
    EXPECT_FALSE(AGXPSTDataProvider::_timeToLeaveStateAlreadyDisplayedBasedOnHypothesis(h, info, 500));
    EXPECT_TRUE(AGXPSTDataProvider::_timeToLeaveStateAlreadyDisplayedBasedOnHypothesis(h, info, 990));
    EXPECT_FALSE(AGXPSTDataProvider::_timeToLeaveStateAlreadyDisplayedBasedOnHypothesis(h, info, 1400));
}

class TravelTextsTest : public ProviderTest {};

TEST_F(TravelTextsTest, TheTimeMessageFollowsTheStateAndJoinsTheLocation) {
    TravelHypothesis h;
    h.travelState = cal::kTravelStateNotTraveling;
    h.aggressiveTravelTime = 1200;
    h.roundedConservativeDepartureDate = now() + 600;
    h.aggressiveDepartureDate = now() + 900;
    const std::string leaveBy = cal::CalUILeaveByStringForHypothesis(h, cal::CalSystemTimeStringForDate(now() + 600, 1));
    EXPECT_EQ(AGXPSTDataProvider::timeMessageForHypothesis(shared(h)), std::optional<std::string>(leaveBy));
    EXPECT_EQ(AGXPSTDataProvider::_messageForHypothesis(shared(h), std::string("Room 4")), leaveBy + "\nRoom 4");
    h.roundedConservativeDepartureDate = now() + 60;
    EXPECT_EQ(AGXPSTDataProvider::timeMessageForHypothesis(shared(h)), cal::CalUILeaveNowStringForHypothesis(h));
    h.aggressiveDepartureDate = now() - 1;
    EXPECT_EQ(AGXPSTDataProvider::timeMessageForHypothesis(shared(h)), cal::CalUIRunningLateStringForHypothesis(h));
    h.travelState = cal::kTravelStateTravelingTowardDestination;
    EXPECT_EQ(AGXPSTDataProvider::timeMessageForHypothesis(shared(h)), std::nullopt);
    EXPECT_EQ(AGXPSTDataProvider::_messageForHypothesis(shared(h), std::string("Room 4")), "Room 4");
    EXPECT_EQ(AGXPSTDataProvider::_messageForHypothesis(shared(h), std::nullopt), "");
}

// ---- a first hypothesis ----

TEST_F(TravelAdviceTest, AFirstHypothesisPostsOnlyWhenTheWearerNeedsIt) {
    struct Case {
        const char* name;
        int state;
        std::vector<double> alarms;
        double startOffset;
        double leaveIn;   // from now; start - leaveIn is the travel time
        double travelTime;
        bool force;
        bool posts;
        const char* log;
    } cases[] = {
        {"definitely on the way", cal::kTravelStateDefinitelyTravelingToDestination, {}, 3600, 2400, 1200, false, false,
         "The user is definitely traveling to the destination"},
        {"on the way, the event has alarms", cal::kTravelStateTravelingTowardDestination, {3000}, 3600, 2400, 1200, false, false,
         "The event also already has normal alarms on it"},
        {"on the way, no alarms", cal::kTravelStateTravelingTowardDestination, {}, 3600, 2400, 1200, false, true,
         "New travel advice received and no associated alert exists already.  Adding bulletin."},
        {"not travelling", cal::kTravelStateNotTraveling, {}, 3600, 2400, 1200, false, true, "Adding bulletin."},
        {"already started", cal::kTravelStateNotTraveling, {}, -60, -900, 600, false, false,
         "The event's start date is before now and we haven't posted a bulletin yet."},
        {"too late to make it", cal::kTravelStateNotTraveling, {}, 600, -600, 2500, false, false,
         "will not arrival until the event is over"},
        {"too late, forced", cal::kTravelStateNotTraveling, {}, 600, -600, 2500, true, true, "Adding bulletin."},
        {"no travel time", cal::kTravelStateNotTraveling, {}, 3600, 3600, 1200, false, false,
         "WARNING: The predicted travel time is ZERO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cal::CalendarPreferences::shared().setBool(cal::kCalForceDisplayOfNewTravelAdvisoryHypothesesKey, c.force);
        cal::CalUsageStatistics::resetForTesting();
        auto provider = makeProvider();
        auto event = addTravelEvent(c.alarms, c.startOffset);
        advise(event, hypothesis(c.state, c.leaveIn, c.travelTime));
        EXPECT_TRUE(calendarLog().contains(c.log)) << c.log;
        const auto adds = callsOf(*provider, Function::AddBulletinForDestinations);
        ASSERT_EQ(adds.size(), c.posts ? 1u : 0u);
        if (!c.posts) {
            EXPECT_EQ(provider->alertInfoForRecordID(event->URL()), nullptr);
            TravelEngineSimulator::resetForTesting();
            calendarLog().clear();
            continue;
        }
        EXPECT_EQ(adds[0].destinations, 78u);
        const auto info = provider->alertInfoForRecordID(event->URL());
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(info->isPurelyATimeToLeaveAlert());
        EXPECT_EQ(info->dismissalID(), std::optional<std::string>(event->uniqueIdentifier()));
        EXPECT_EQ(info->action(), std::optional<std::string>(fmt::format("calshow:{}?eventid={}",
                                                                         static_cast<int32_t>(event->startDate()), event->rowID())));
        EXPECT_EQ(info->location(), std::optional<std::string>("Main Square"));
        EXPECT_TRUE(info->hasGeoLocationCoordinates());
        EXPECT_EQ(info->lastTimeBulletinAdded(), std::optional<double>(now()));
        EXPECT_EQ(adds[0].bulletin->message, AGXPSTDataProvider::_messageForHypothesis(info->latestHypothesis(), info->location()));
        EXPECT_EQ(cal::CalUsageStatistics::scalar("travelAdvisory.hypothesisDisplayed", 4), 1);
        if (c.force) {
            EXPECT_EQ(callsOf(*provider, Function::WithdrawBulletinsWithRecordID).size(), 1u);
        }
        TravelEngineSimulator::resetForTesting();
        calendarLog().clear();
    }
    cal::CalendarPreferences::shared().setBool(cal::kCalForceDisplayOfNewTravelAdvisoryHypothesesKey, std::nullopt);
}

TEST_F(TravelAdviceTest, TheFirstPostTellsTheEngineWhichMessageWasShown) {
    auto provider = makeProvider();
    auto leaveBy = addTravelEvent();
    advise(leaveBy, hypothesis(cal::kTravelStateNotTraveling, 2400));
    EXPECT_EQ(feedbackCount("feedbackLeaveBy", leaveBy->URL()), 1u);
    EXPECT_TRUE(provider->alertInfoForRecordID(leaveBy->URL())->hasDisplayedLeaveByMessage());
    auto leaveNow = addTravelEvent({}, 1300);
    advise(leaveNow, hypothesis(cal::kTravelStateNotTraveling, 60));
    EXPECT_EQ(feedbackCount("feedbackLeaveNow", leaveNow->URL()), 1u);
    EXPECT_TRUE(provider->alertInfoForRecordID(leaveNow->URL())->hasDisplayedLeaveNowMessage());
}

TEST_F(TravelAdviceTest, APseudoEventCountsItsInitialAlert) {
    auto provider = makeProvider();
    auto calendar = cal::CalCalendar::create(cal::kEntityTypeEvent);
    calendar->setCalendarIdentifier("suggestions");
    calendar->setSource(store()->localSource());
    calendar->setSuggestedEventCalendar(true);
    ASSERT_TRUE(store()->saveCalendar(calendar).ok());
    auto event = addTravelEvent();
    auto stored = store()->eventWithIdentifier(event->uniqueIdentifier());
    stored->setCalendar(store()->calendarWithIdentifier("suggestions"));
    ASSERT_TRUE(store()->saveEvent(stored, 0).ok());
    advise(event, hypothesis(cal::kTravelStateNotTraveling, 2400));
    EXPECT_EQ(cal::CalUsageStatistics::scalar("pseudoEventInitialTimeToLeaveFired", 4), 1);
}

TEST_F(TravelAdviceTest, LocationAlertsOffSuppressesAdvice) {
    AGXTestProvider::Options options;
    options.allowsLocationAlerts = false;
    auto provider = makeProvider(options);
    auto event = addTravelEvent();
    advise(event, hypothesis(cal::kTravelStateNotTraveling, 2400));
    EXPECT_TRUE(calendarLog().contains("Suppressing alert because location alerts are disallowed."));
    EXPECT_TRUE(callsOf(*provider).empty());
}

// ---- an alert that is out already ----

TEST_F(TravelAdviceTest, AHypothesisRightAfterATravelTimeAlarmOnlyModifies) {
    auto provider = makeProvider();
    cal::CalStructuredLocation place;
    place.title = "Main Square";
    auto event = addEvent({.startOffset = 3600, .alarmOffsets = {-10}, .location = "Main Square", .structuredLocation = place,
                           .travelTime = 1200});
    auto info = eventAlertInfo(event);
    ASSERT_TRUE(info->isOffsetFromTravelTimeStart());
    fire({info});
    host().clearCalls();
    advance(60s);
    advise(event, hypothesis(cal::kTravelStateNotTraveling, 2400));
    const auto calls = callsOf(*provider);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, Function::ModifyBulletin);
    EXPECT_EQ(cal::CalUsageStatistics::scalar("travelAdvisory.hypothesisSuppressed", 4), 1);
    EXPECT_TRUE(calendarLog().contains("Bulletin recently fired due to a travel time alert.  Modifying bulletin."));
}

TEST_F(TravelAdviceTest, ANewStateRepostsAndTheSameHypothesisThenOnlyModifies) {
    auto provider = makeProvider();
    auto event = addTravelEvent({-10});
    fire({eventAlertInfo(event)});
    host().clearCalls();
    advise(event, hypothesis(cal::kTravelStateNotTraveling, 2400));
    auto calls = callsOf(*provider);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, Function::WithdrawBulletinsWithRecordID);
    EXPECT_EQ(calls[1].function, Function::AddBulletinForDestinations);
    EXPECT_TRUE(calendarLog().contains("New travel hypothesis received for existing alert.  Re-posting bulletin."));
    EXPECT_EQ(cal::CalUsageStatistics::scalar("travelAdvisory.hypothesisDisplayed", 4), 1);
    EXPECT_EQ(cal::CalUsageStatistics::scalar("pseudoEventInitialTimeToLeaveFired", 4), 0);
    host().clearCalls();
    advise(event, hypothesis(cal::kTravelStateNotTraveling, 2400));
    calls = callsOf(*provider);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, Function::ModifyBulletin);
    EXPECT_FALSE(calls[0].bulletin->message.empty());
}

TEST_F(TravelAdviceTest, AnAlarmAlertWhoseStateWasShownIsNotRepostedAndOnTheWayIsModified) {
    auto provider = makeProvider();
    auto event = addTravelEvent({-10});
    auto info = eventAlertInfo(event);
    info->setHasDisplayedLeaveByMessage(true);
    fire({info});
    host().clearCalls();
    advise(event, hypothesis(cal::kTravelStateNotTraveling, 2400));
    EXPECT_TRUE(callsOf(*provider).empty());
    EXPECT_TRUE(calendarLog().contains("showed a Time to Leave message with the same state"));

    auto other = addTravelEvent({-10});
    fire({eventAlertInfo(other)});
    host().clearCalls();
    advise(other, hypothesis(cal::kTravelStateTravelingTowardDestination, 2400));
    const auto calls = callsOf(*provider);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, Function::ModifyBulletin);
}

// ---- arrival ----

TEST_F(TravelAdviceTest, ArrivalRemovesAPureTimeToLeaveAlertAndEndsTheWatch) {
    auto provider = makeProvider();
    auto pure = addTravelEvent();
    auto alarmed = addTravelEvent({-10});
    advise(pure, hypothesis(cal::kTravelStateNotTraveling, 2400));
    fire({eventAlertInfo(alarmed)});
    advise(alarmed, hypothesis(cal::kTravelStateNotTraveling, 2400));
    host().clearCalls();

    advise(pure, hypothesis(cal::kTravelStateArrived, 2400));
    advise(alarmed, hypothesis(cal::kTravelStateArrived, 2400));
    const auto withdrawals = callsOf(*provider, Function::WithdrawBulletinsWithRecordID);
    ASSERT_EQ(withdrawals.size(), 1u);
    EXPECT_EQ(withdrawals[0].recordID, pure->URL());
    EXPECT_EQ(provider->alertInfoForRecordID(pure->URL()), nullptr);
    EXPECT_NE(provider->alertInfoForRecordID(alarmed->URL()), nullptr);
    EXPECT_EQ(provider->alerts().size(), 1u);
    EXPECT_TRUE(engine()->ceasedEventExternalURLs().count(pure->URL()));
    EXPECT_FALSE(engine()->ceasedEventExternalURLs().count(alarmed->URL()));
    EXPECT_TRUE(calendarLog().contains("Will not remove alert due to the user's arrival"));
}

// ---- advice going away ----

TEST_F(TravelAdviceTest, AuthorizationOffTurnsEveryAlertBackToPlainText) {
    auto provider = makeProvider();
    auto event = addTravelEvent();
    advise(event, hypothesis(cal::kTravelStateNotTraveling, 2400));
    host().clearCalls();
    TravelEngineSimulator::setAuthorized(false);
    drain();
    const auto calls = callsOf(*provider, Function::ModifyBulletin);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].bulletin->message, "Main Square");
    EXPECT_EQ(provider->alertInfoForRecordID(event->URL())->latestHypothesis(), nullptr);
    EXPECT_TRUE(calendarLog().contains("Travel engine authorization state changed to: [0]"));
}

TEST_F(TravelAdviceTest, ANoneHypothesisClearsTheAdviceAndItsTimer) {
    auto provider = makeProvider();
    auto event = addTravelEvent();
    advise(event, hypothesis(cal::kTravelStateNotTraveling, 2400));
    const size_t timers = cal::PersistentTimer::scheduledCount();
    host().clearCalls();
    advise(event, std::nullopt);
    EXPECT_EQ(callsOf(*provider, Function::ModifyBulletin).size(), 1u);
    EXPECT_EQ(cal::PersistentTimer::scheduledCount(), timers - 1);
    EXPECT_TRUE(calendarLog().contains("Invalidated and removed timer for event with external URL: [" + event->URL() + "]."));
}

TEST_F(TravelAdviceTest, ASignificantChangeOfTheEventResetsTheShownState) {
    auto provider = makeProvider();
    auto event = addTravelEvent();
    advise(event, hypothesis(cal::kTravelStateNotTraveling, 2400));
    ASSERT_TRUE(provider->alertInfoForRecordID(event->URL())->hasDisplayedLeaveByMessage());
    TravelEngineSimulator::postEventSignificantlyChanged(event->URL());
    drain();
    drain();
    EXPECT_FALSE(provider->alertInfoForRecordID(event->URL())->hasDisplayedLeaveByMessage());
}

// ---- refresh timers ----

TEST_F(TravelAdviceTest, TheRefreshTimerRepostsOnceAtLeaveNow) {
    auto provider = makeProvider();
    auto event = addTravelEvent();
    advise(event, hypothesis(cal::kTravelStateNotTraveling, 600));
    EXPECT_TRUE(calendarLog().contains("Scheduling a refresh timer with a fire date of ["));
    EXPECT_TRUE(calendarLog().contains("Service identifier: [TessivaneRefreshTimer-[" + event->URL() + "]]"));
    host().clearCalls();
    advance(599s);
    EXPECT_TRUE(callsOf(*provider).empty());
    advance(1s);
    drain();
    EXPECT_TRUE(calendarLog().contains("The refresh timer for event with external URL [" + event->URL() + "] fired."));
    auto calls = callsOf(*provider);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, Function::WithdrawBulletinsWithRecordID);
    EXPECT_EQ(calls[1].function, Function::AddBulletinForDestinations);
    EXPECT_EQ(feedbackCount("feedbackLeaveNow", event->URL()), 1u);

    // Another firing in the same state only logs.
    host().clearCalls();
    auto timer = cal::PersistentTimer::create(kestros::time::absoluteTime(), "again", {}, event->URL());
    provider->alertQueue()->sync([&] { provider->_refreshTimerFired(timer); });
    EXPECT_TRUE(callsOf(*provider).empty());
    EXPECT_TRUE(calendarLog().contains("showed a 'Leave Now' message.  Suppressing alert."));
}

TEST_F(TravelAdviceTest, TheRefreshTimerMovesToTheLateMomentAndStops) {
    auto provider = makeProvider();
    auto event = addTravelEvent({}, 1300);
    // Past the time to leave, before the latest time: refresh when the wearer becomes late.
    advise(event, hypothesis(cal::kTravelStateNotTraveling, -100));
    EXPECT_TRUE(calendarLog().contains("Will refresh when the user will become late according to the aggressive departure date"));
    host().clearCalls();
    advance(200s);
    drain();
    EXPECT_TRUE(calendarLog().contains("The refresh timer for event with external URL [" + event->URL() + "] fired."));
    // At the latest time itself the wearer is not late yet; a moment later the text changes.
    advance(1s);
    auto timer = cal::PersistentTimer::create(kestros::time::absoluteTime(), "late", {}, event->URL());
    provider->alertQueue()->sync([&] { provider->_refreshTimerFired(timer); });
    const auto modifies = callsOf(*provider, Function::ModifyBulletin);
    ASSERT_EQ(modifies.size(), 1u);
    EXPECT_TRUE(calendarLog().contains("Updating the bulletin for event with external URL: [" + event->URL() + "]"));
    EXPECT_EQ(modifies[0].bulletin->message,
              AGXPSTDataProvider::_messageForHypothesis(provider->alertInfoForRecordID(event->URL())->latestHypothesis(),
                                                        std::string("Main Square")));
    // Nothing is left to change: no timer any more.
    EXPECT_TRUE(calendarLog().contains("No message content update is needed.  Will not refresh."));
    provider->_significantTimeChanged();
    drain();
    EXPECT_TRUE(calendarLog().contains("Received notification: [SignificantTimeChangeNotification]."));
}

TEST_F(TravelAdviceTest, SettingUpTheSameRefreshDateTwiceKeepsTheFirstTimer) {
    auto provider = makeProvider();
    const std::string url = "x-quillon-calevent://E1";
    const double date = kestros::time::absoluteTime() + 600;
    const size_t before = cal::PersistentTimer::scheduledCount();
    provider->alertQueue()->sync([&] {
        provider->_setUpRefreshTimerAt(date, url);
        provider->_setUpRefreshTimerAt(date, url);
        provider->_setUpRefreshTimerAt(std::nullopt, url);
        provider->_setUpRefreshTimerAt(date, std::nullopt);
    });
    EXPECT_EQ(cal::PersistentTimer::scheduledCount(), before + 1);
    EXPECT_TRUE(calendarLog().contains("has already been set up.  Will not set up a new timer."));
    EXPECT_TRUE(calendarLog().contains("Given 'fireDate' is nil.  Will not set up a refresh timer."));
    EXPECT_TRUE(calendarLog().contains("Given 'eventExternalURL' is nil.  Will not set up a refresh timer."));
    // A timer whose event has no record any more changes nothing when it fires.
    host().clearCalls();
    advance(600s);
    drain();
    EXPECT_TRUE(calendarLog().contains("Could not find the corresponding alert info for the event with external URL [" + url + "]"));
    EXPECT_TRUE(callsOf(*provider).empty());
}

TEST_F(TravelAdviceTest, TheSystemWideSignificantTimeChangeRefreshesEveryTimer) {
    auto provider = makeProvider();
    auto event = addTravelEvent();
    advise(event, hypothesis(cal::kTravelStateNotTraveling, 2400));
    calendarLog().clear();
    (void)kestros::notify::DistributedCenter::defaultCenter().post(kCalAlarmEngineSignificantTimeChangeNotification);
    drain();
    EXPECT_TRUE(calendarLog().contains("Updating refresh timer for event with external URL: [" + event->URL() + "]"));
    calendarLog().clear();
    (void)kestros::notify::SystemCenter::shared().post(kCalAlarmEngineSignificantTimeChangeNotification);
    drain();
    EXPECT_TRUE(calendarLog().contains("Updating refresh timer for event with external URL: [" + event->URL() + "]"));
}

}  // namespace
}  // namespace peltocalendar::testing
