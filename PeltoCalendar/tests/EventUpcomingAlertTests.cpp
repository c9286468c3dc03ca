// The event provider's answers for upcoming-event alerts: texts, URL, the location rule, snooze
// and report-a-problem.

#include "PeltoCalendar/tests/EventTestSupport.h"
#include "kestros/calendar/CalendarUIKit.h"
#include "kestros/calendar/TravelEngine.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/location/LocationAuthorization.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/plist/Value.h"

namespace peltocalendar::testing {
namespace {

using kestros::location::AuthorizationStatus;

// Adds a loaded provider and a ready travel hypothesis to the event fixture. The tests give the
// provider alert infos directly, except the snooze test, which goes through firing and tapping.
class EventUpcomingAlertTest : public EventTest {
protected:
    void SetUp() override {
        EventTest::SetUp();
        provider = makeEventProvider();
    }
    void TearDown() override {
        // The device answers and location authorizations are set outside the fixture's own
        // objects, so they are put back here. Otherwise a denied case or an internal device would
        // carry over to the next test.
        kestros::device::clearAnswersForTests();
        kestros::location::SimulatedLocation::shared().setAuthorization(AuthorizationStatus::AuthorizedAlways);
        kestros::location::setAuthorizationStatusForBundlePath(cal::kCalLocationBundlePath, AuthorizationStatus::AuthorizedAlways);
        EventTest::TearDown();
    }

    // A trip not yet begun, with two estimates. The aggressive one leaves at now + 2400 and drives
    // 1200 s, arriving at now + 3600; the conservative one leaves at now + 1800 and drives 1500 s,
    // arriving at now + 3300.
    static std::shared_ptr<const cal::TravelHypothesis> hypothesis(double now) {
        auto h = std::make_shared<cal::TravelHypothesis>();
        h->travelState = cal::kTravelStateNotTraveling;
        h->roundedConservativeDepartureDate = now + 1800;
        h->aggressiveDepartureDate = now + 2400;
        h->aggressiveTravelTime = 1200;
        h->conservativeTravelTime = 1500;
        return h;
    }

    std::shared_ptr<AGXPSTEventProvider> provider;
};

TEST_F(EventUpcomingAlertTest, TitlesButtonsAndTheDefaultURL) {
    EXPECT_EQ(provider->emptyModalTitle(), std::optional<std::string>(text("NO_EVENT_TITLE")));
    EXPECT_FALSE(text("NO_EVENT_TITLE").empty());
    auto plain = alertInfo([&](Fields& f) { f.title = "Dentist"; });
    // An alert info without a hypothesis has no action button title at all (nullopt, not an empty
    // text), while the view button keeps its title.
    EXPECT_EQ(provider->actionButtonTitleForAlertInfo(plain), std::nullopt);
    EXPECT_EQ(provider->viewButtonTitleForAlertInfo(plain), text("VIEW_EVENT"));
    EXPECT_EQ(provider->defaultURLForAlertInfo(plain), std::optional<std::string>("x-quillon-calevent://evt-1"));
    // The same alert info gets its hypothesis only now, and its URL changes with it. The provider
    // thus decides on the travel query at each call, from the latest hypothesis.
    plain->setLatestHypothesis(hypothesis(cal::CalSimulatedDateForNow()));
    EXPECT_EQ(provider->defaultURLForAlertInfo(plain), std::optional<std::string>("x-quillon-calevent://evt-1?travel=true"));
}

TEST_F(EventUpcomingAlertTest, ModalMessageJoinsDateLocationAndTimeToLeave) {
    // Vienna and Berlin show the same clock time, Vienna and New York do not. This lets the cases
    // below tell a zone with another name from a zone with another time.
    cal::CalSetSystemTimeZone(cal::TimeZone::named("Europe/Vienna"));
    const double date = 852076800;  // a winter afternoon
    const auto& factory = cal::CalUIStringFactory::shared();
    const auto newYork = cal::TimeZone::named("America/New_York");
    const auto berlin = cal::TimeZone::named("Europe/Berlin");
    // The expected texts come from the same string factory and plug-in table the provider draws
    // on, so the test checks how the parts are joined and not their wording.
    const std::string dateText = factory.dateStringForDate(date, false, false);
    const std::string otherZone = AGXPSTEventProvider::fillFormat(
        text("ALARM_OTHER_TIMEZONE_FORMAT"), {dateText, factory.timeStringForDate(date, newYork)});
    // Were the format to give back the bare date, the New York case could not be told from the
    // Berlin one and would prove nothing.
    ASSERT_NE(otherZone, dateText);

    // With no date, location or hypothesis the message is an empty string and not nullopt.
    EXPECT_EQ(provider->modalMessageForAlertInfo(alertInfo(nullptr)), std::optional<std::string>(""));
    EXPECT_EQ(provider->modalMessageForAlertInfo(alertInfo([&](Fields& f) { f.location = "Room 4"; })), std::optional<std::string>("Room 4"));
    // An event in Berlin gets the plain date text although its zone is not the system's by name;
    // the New York one gets the format with its local time added.
    EXPECT_EQ(provider->modalMessageForAlertInfo(alertInfo([&](Fields& f) { f.date = date; f.timeZone = berlin; })), std::optional<std::string>(dateText));
    EXPECT_EQ(provider->modalMessageForAlertInfo(alertInfo([&](Fields& f) { f.date = date; f.timeZone = newYork; })), std::optional<std::string>(otherZone));
    // For an all-day event the zone is ignored: New York is set here too, yet no second time
    // appears.
    EXPECT_EQ(provider->modalMessageForAlertInfo(alertInfo([&](Fields& f) { f.date = date; f.timeZone = newYork; f.allDay = true; })),
              std::optional<std::string>(factory.dateStringForDate(date, true, false)));

    const double now = cal::CalSimulatedDateForNow();
    auto full = alertInfo([&](Fields& f) { f.location = "Room 4"; f.date = date; f.timeZone = berlin; });
    full->setLatestHypothesis(hypothesis(now));
    const auto leave = AGXPSTDataProvider::timeMessageForHypothesis(full->latestHypothesis());
    ASSERT_TRUE(leave && !leave->empty());
    // Date and location are separated by one line break, and the time to leave follows after an
    // empty line.
    EXPECT_EQ(provider->modalMessageForAlertInfo(full), std::optional<std::string>(dateText + "\nRoom 4\n\n" + *leave));
    auto onlyHypothesis = alertInfo(nullptr);
    onlyHypothesis->setLatestHypothesis(hypothesis(now));
    // The separators belong to the parts before them: with a hypothesis alone, the message has no
    // leading line breaks.
    EXPECT_EQ(provider->modalMessageForAlertInfo(onlyHypothesis), std::optional<std::string>(*leave));
}

// The two authorizations are judged differently. The app passes unless it is denied or restricted,
// so even NotDetermined is enough; the library's bundle must have AuthorizedAlways, and WhenInUse
// does not do.
TEST_F(EventUpcomingAlertTest, LocationAlertsNeedTheAppAllowedAndTheLibraryBundleAlways) {
    struct Case {
        AuthorizationStatus app;
        AuthorizationStatus bundle;
        bool allowed;
    };
    const Case cases[] = {
        {AuthorizationStatus::NotDetermined, AuthorizationStatus::AuthorizedAlways, true},
        {AuthorizationStatus::AuthorizedWhenInUse, AuthorizationStatus::AuthorizedAlways, true},
        {AuthorizationStatus::AuthorizedAlways, AuthorizationStatus::AuthorizedWhenInUse, false},
        {AuthorizationStatus::AuthorizedAlways, AuthorizationStatus::Denied, false},
        {AuthorizationStatus::Restricted, AuthorizationStatus::AuthorizedAlways, false},
        {AuthorizationStatus::Denied, AuthorizationStatus::AuthorizedAlways, false},
    };
    for (const auto& c : cases) {
        // Names the failing row in the test's output: the app's status is the tens digit and the
        // bundle's the units, so statuses 3 and 4 would show as 34.
        SCOPED_TRACE(static_cast<int>(c.app) * 10 + static_cast<int>(c.bundle));
        // Both statuses are set in each round, so no row depends on the one before it.
        kestros::location::SimulatedLocation::shared().setAuthorization("com.quillon.datebel", c.app);
        kestros::location::setAuthorizationStatusForBundlePath(cal::kCalLocationBundlePath, c.bundle);
        EXPECT_EQ(provider->allowsLocationAlerts(), c.allowed);
    }
}

TEST_F(EventUpcomingAlertTest, SnoozeIsLastInTheFullLayoutAndBeforeDirectionsInTheCompactOne) {
    // The alarm ID is what makes the snooze action possible, and the coordinates are what bring
    // the directions action.
    auto located = alertInfo([&](Fields& f) { f.title = "Dinner"; f.alarmID = "alarm-1"; });
    located->setHasGeoLocationCoordinates(true);
    located->setGeoLocationCoordinates({48.2, 16.37});
    const auto full = provider->supplementaryActionsForAlertInfo(located, nullptr);
    ASSERT_FALSE(full.empty());
    // Only the last place is checked in the full layout, since the base class puts its own actions
    // before it. The compact list is compared whole.
    EXPECT_EQ(full.back()->identifier, "Snooze_identifier");
    EXPECT_EQ(full.back()->appearance->title, text("SNOOZE_ALARM"));
    EXPECT_EQ(full.back()->activationMode, 1);
    const auto compact = provider->supplementaryActionsForCompactLayoutForAlertInfo(located, nullptr);
    EXPECT_EQ(identifiers(compact), (std::vector<std::string>{"Snooze_identifier", "Directions_identifier"}));
    // The device is not an internal one here, so the report action is not even tried, and the
    // provider logs that.
    EXPECT_TRUE(logs_->contains("Will not request a 'Report a Problem' action for alertInfo with recordID: [x-quillon-calevent://evt-1]."));

    // Without an alarm (only travel advice made it) there is nothing to snooze.
    auto travelOnly = alertInfo([&](Fields& f) { f.title = "Dinner"; });
    EXPECT_FALSE(provider->_snoozeActionWithAlertInfo(travelOnly));
    // The qualified call runs the base class's version without virtual dispatch. Equal lists show
    // that this class appends nothing when there is no alarm.
    EXPECT_EQ(identifiers(provider->supplementaryActionsForAlertInfo(travelOnly, nullptr)),
              identifiers(provider->AGXPSTDataProvider::supplementaryActionsForAlertInfo(travelOnly, nullptr)));
    // With neither an alarm nor coordinates, the compact layout has no action left.
    EXPECT_TRUE(provider->supplementaryActionsForCompactLayoutForAlertInfo(alertInfo([&](Fields& f) { f.alarmID = std::nullopt; }), nullptr).empty());
}

TEST_F(EventUpcomingAlertTest, SnoozeTappedAtTenSnoozesTheAlarmUntilTenPastNine) {
    // 10:00:00 UTC on a day in 2027.
    cal::CalSetSimulatedDateOffset(852112800 - cal::CalSimulatedDateForNow());
    const double now = cal::CalSimulatedDateForNow();
    auto event = cal::CalEvent::create();
    event->setTitle("Standup");
    event->setCalendar(calendar_);
    event->setStartDate(now + 7200);
    event->setEndDate(now + 8100);
    // The event runs from 12:00 to 12:15 and its alarm is due 600 s before the start, at 11:50.
    // The snooze time checked below follows the moment of the tap and not this alarm.
    event->addAlarm(cal::CalAlarm::alarmWithRelativeOffset(-600));
    ASSERT_TRUE(store_->saveEvent(event, cal::kCalSpanAllEvents).ok());
    // The event is read back because the alert below needs the stored alarm's external ID and the
    // stored event's URL, which tie the alert to what the store holds.
    const auto saved = store_->eventWithIdentifier(event->uniqueIdentifier());
    ASSERT_EQ(saved->alarms().size(), 1u);
    const std::string externalID = saved->alarms()[0]->externalID();

    auto alert = alertInfo([&](Fields& f) { f.title = "Standup"; f.date = now + 7200; f.endDate = now + 8100; f.entityID = saved->URL(); f.externalID = externalID; f.alarmID = "alarm-standup"; });
    alert->setLatestHypothesis(hypothesis(now));
    // Fired as the alarm engine fires it.
    fire({alert});
    const auto posted = calls(Function::AddBulletinForDestinations);
    // This must stop the test on failure, since posted[0] is used from here on.
    ASSERT_EQ(posted.size(), 1u);
    // The base's bulletin carries this class's answers.
    EXPECT_EQ(posted[0].bulletin->defaultAction->launchURL, std::optional<std::string>(saved->URL() + "?travel=true"));
    EXPECT_EQ(identifiers(posted[0].bulletin->supplementaryActionsForLayout(0)).back(), "Snooze_identifier");
    // Forgets the posting, so that the withdrawal found later can only come from the tap. The list
    // in posted is a copy and stays usable.
    host_->clearCalls();

    ASSERT_TRUE(host_->tapAction(posted[0].bulletin->publisherBulletinID, "Snooze_identifier"));
    // The tap's work is queued on the test's scheduler; without this drain the checks below would
    // look before it has run.
    drain();
    EXPECT_EQ(logs_->levelOf("The user tapped the 'Snooze' action.  Alert info entityID: [" + saved->URL() + "]"), 7);
    const auto snoozedLog = logs_->entries();
    // levelOf() tells the level but not the facility, so the entries are searched for the message
    // to learn where it was logged.
    bool onDataProvider = false;
    for (const auto& e : snoozedLog)
        if (e.message.find("tapped the 'Snooze'") != std::string::npos) onDataProvider = e.facility == "DataProvider";
    EXPECT_TRUE(onDataProvider);
    // The bulletin is withdrawn exactly once, under a record ID equal to the event's URL.
    EXPECT_EQ(withdrawnRecordIDs(), std::vector<std::string>{saved->URL()});

    // The event is fetched anew, as the one in saved was read before the tap.
    const auto after = store_->eventWithIdentifier(event->uniqueIdentifier());
    // The alarms are searched for the snoozed one, which carries an absolute date although the
    // alarm was made with a relative offset. Nine minutes are 540 s, so a tap at 10:00 gives
    // 10:09.
    std::optional<double> snoozedUntil;
    for (const auto& alarm : after->alarms())
        if (alarm->isSnoozed()) snoozedUntil = alarm->absoluteDate();
    ASSERT_TRUE(snoozedUntil);
    EXPECT_DOUBLE_EQ(*snoozedUntil, now + 540);  // 10:09:00
    EXPECT_EQ(cal::CalUsageStatistics::scalar("travelAdvisory.userAction.snooze", 4), 1);
}

// The report action passes several gates in turn: the preference and an internal device, then an
// alert info, then a hypothesis, then the diagnostics framework. Here each gate is closed in its
// order, and the snooze action must survive the last.
TEST_F(EventUpcomingAlertTest, ReportAProblemIsAskedOnlyOnInternalDevicesAndNeverReplacesSnooze) {
    cal::CalendarPreferences::shared().setBool(cal::kCalShowReportAProblemNotificationButtonKey, true);
    // The preference alone is not enough. The internal build is added next, and then the
    // preference is taken away to show that the build alone is not enough either.
    EXPECT_FALSE(AGXPSTEventProvider::_shouldRequestReportAProblemAction());
    kestros::device::setAnswerForTests("InternalBuild", kestros::plist::Value(true));
    EXPECT_TRUE(AGXPSTEventProvider::_shouldRequestReportAProblemAction());
    cal::CalendarPreferences::shared().setBool(cal::kCalShowReportAProblemNotificationButtonKey, false);
    EXPECT_FALSE(AGXPSTEventProvider::_shouldRequestReportAProblemAction());
    // Opens the first gate again; otherwise the combined call at the end would stop there and
    // never reach the framework check.
    cal::CalendarPreferences::shared().setBool(cal::kCalShowReportAProblemNotificationButtonKey, true);

    EXPECT_FALSE(AGXPSTEventProvider::_reportAProblemActionForAlertInfo(nullptr));
    EXPECT_EQ(logs_->levelOf("No 'alertInfo' provided.  Will not generate a 'Report a problem' action."), 4);
    auto plain = alertInfo([&](Fields& f) { f.alarmID = "alarm-1"; });
    EXPECT_FALSE(AGXPSTEventProvider::_reportAProblemActionForAlertInfo(plain));
    EXPECT_EQ(logs_->levelOf("The 'alertInfo' does not have a hypothesis.  Will not generate a 'Report a problem' action for "
                             "the alertInfo with recordID: [x-quillon-calevent://evt-1]."),
              7);
    auto travelling = alertInfo([&](Fields& f) { f.alarmID = "alarm-1"; });
    travelling->setLatestHypothesis(hypothesis(cal::CalSimulatedDateForNow()));
    // The log is emptied so that the last two checks see only what the combined call writes.
    logs_->clear();
    auto action = provider->_snoozeOrReportAProblemActionForAlertInfo(travelling);
    ASSERT_TRUE(action);
    // The report action was requested but could not be made, so the method falls back to snooze
    // instead of returning nothing.
    EXPECT_EQ(action->identifier, "Snooze_identifier");
    EXPECT_TRUE(logs_->contains("Could not load the diagnostics framework.  Will not generate a 'Report a problem' action."));
    // The missing line shows that the request got past the first gate, so snooze came from the
    // fallback and not from skipping the report action.
    EXPECT_FALSE(logs_->contains("Will not request a 'Report a Problem'"));
}

}  // namespace
}  // namespace peltocalendar::testing
