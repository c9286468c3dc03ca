// Alarm alert bulletins of the provider base: the intake of fired alarms, the request, the
// posting rule, acknowledgement and clearing, and the close, view, directions and mail actions.

#include "PeltoCalendar/tests/ProviderTestSupport.h"
#include "kestros/calendar/CalendarUIKit.h"

namespace peltocalendar::testing {
namespace {

using Function = pst::PSTDataProviderFunction;

class BaseAlertTest : public ProviderTest {
protected:
    // Keeps the order in which the host recorded the calls, so a comparison with a list also
    // checks the order of posting. Calls of other kinds are passed over.
    std::vector<std::string> addedPublisherIDs(const pst::PSTDataProvider& provider) {
        std::vector<std::string> out;
        for (const auto& call : callsOf(provider, Function::AddBulletinForDestinations)) {
            out.push_back(call.bulletin->publisherBulletinID);
        }
        return out;
    }
    // Builds the expected ID from the record ID independently of the provider; the close test also
    // uses it to name the bulletin to tap.
    static std::string publisherID(const AGXCalendarItemAlertInfoPtr& info) {
        return "x-quillon-agendix-alert-" + info->recordID();
    }
    // The aggressive departure lies 300 s after the conservative one. With -10 the conservative
    // date is 10 s past while the aggressive one is still 290 s ahead, so tests that expect such a
    // departure to count as passed rest on the rounded conservative date.
    static kestros::calendar::TravelHypothesis hypothesisLeavingIn(double seconds) {
        kestros::calendar::TravelHypothesis h;
        h.travelState = kestros::calendar::kTravelStateNotTraveling;
        h.roundedConservativeDepartureDate = now() + seconds;
        h.aggressiveDepartureDate = now() + seconds + 300;
        h.aggressiveTravelTime = 900;
        return h;
    }
};

// ---- the intake ----

TEST_F(BaseAlertTest, FiredAlarmsArePostedLastFirst) {
    auto provider = makeProvider();
    auto first = eventAlertInfo(addEvent({.title = "first"}));
    auto second = eventAlertInfo(addEvent({.title = "second"}));
    auto third = eventAlertInfo(addEvent({.title = "third"}));
    // All three go out in a single batch, which is what makes the reversed order below visible.
    fire({first, second, third});
    EXPECT_EQ(addedPublisherIDs(*provider), (std::vector<std::string>{publisherID(third), publisherID(second), publisherID(first)}));
    // Counts batches and not alarms: three alarms fired together raise it by one.
    EXPECT_EQ(provider->alarmsDidFireCount.load(), 1);
    EXPECT_TRUE(calendarLog().contains("Received 3 alarms from the alarm engine"));
}

// Both providers receive the same batch of four alerts, so each expected list shows what was taken
// as well as what was left to the other or dropped.
TEST_F(BaseAlertTest, EachProviderTakesOnlyWhatItMayAlert) {
    AGXTestProvider::Options noLocations;
    // Location alerts are off for both providers, yet this bars just the reminder that has a
    // place; the event with one is still posted.
    noLocations.allowsLocationAlerts = false;
    auto eventsNoLocations = makeProvider(noLocations);
    auto remindersOptions = reminderProviderOptions();
    remindersOptions.allowsLocationAlerts = false;
    auto remindersNoLocations = makeProvider(remindersOptions);

    auto eventAtPlace = eventAlertInfo(addEvent({.title = "at a place", .location = "Room 4"}));
    auto reminderAtPlace = reminderAlertInfo(addReminder({.title = "at a place", .location = "Market"}));
    auto plainReminder = reminderAlertInfo(addReminder({.title = "plain"}));
    auto ackedEvent = addEvent({.title = "acknowledged"});
    auto ackedFields = eventAlertFields(ackedEvent, ackedEvent->alarms().front());
    // The flag is set on the alert's fields while the alarm in the store stays as it was, so it is
    // the fired alert's own flag that keeps this one out.
    ackedFields.acknowledged = true;
    auto acknowledged = AGXCalendarItemAlertInfo::create(ackedFields);
    fire({eventAtPlace, reminderAtPlace, plainReminder, acknowledged});

    // An event alert with a location goes out; a reminder alert with one does not; each provider
    // takes its own scheme only; an acknowledged alarm never.
    EXPECT_EQ(addedPublisherIDs(*eventsNoLocations), (std::vector<std::string>{publisherID(eventAtPlace)}));
    EXPECT_EQ(addedPublisherIDs(*remindersNoLocations), (std::vector<std::string>{publisherID(plainReminder)}));
}

TEST_F(BaseAlertTest, ANotificationWithoutUserInformationIsIgnored) {
    auto provider = makeProvider();
    // Posted straight to the notification center rather than through fire(), so that it can go out
    // with the sender alone and no user info.
    kestros::notify::NotificationCenter::defaultCenter().post(AGXAlarmEngineAlarmsDidFireNotification,
                                                             _AGXAlarmEngine::sharedInstance().get());
    drain();
    // The log line shows that the observer did run; the zero count after it shows that it stopped
    // before handling any alarm.
    EXPECT_TRUE(calendarLog().contains("alarms fired"));
    EXPECT_EQ(provider->alarmsDidFireCount.load(), 0);
}

// ---- the request ----

TEST_F(BaseAlertTest, TheEventAlertRequestCarriesItsIdentityDatesAndSound) {
    auto provider = makeProvider();
    // Starts 600 s from now and lasts 1800 s, so it ends at 2400 s, the figure the expiration
    // check below relies on.
    auto event = addEvent({.title = "Review", .startOffset = 600, .duration = 1800, .location = "Room 4"});
    auto info = eventAlertInfo(event);
    fire({info});
    const auto calls = callsOf(*provider, Function::AddBulletinForDestinations);
    ASSERT_EQ(calls.size(), 1u);
    const auto& request = *calls[0].bulletin;
    // An event still ahead goes to destinations 78; one already over gets 76 in the posting test
    // below. The two differ in the bit worth 2.
    EXPECT_EQ(calls[0].destinations, 78u);
    EXPECT_EQ(request.sectionID, "com.quillon.test.alerts");
    EXPECT_EQ(request.recordID, event->URL());
    EXPECT_EQ(request.publisherBulletinID, "x-quillon-agendix-alert-" + event->URL());
    EXPECT_EQ(request.subsectionIDs, (std::set<std::string>{"com.quillon.datebel.bulletin-subsection.upcomingEvents"}));
    EXPECT_EQ(request.sectionSubtype, 0);
    EXPECT_EQ(request.title, "Review");
    EXPECT_EQ(request.message, "Room 4");
    ASSERT_TRUE(request.endDate);
    // The bulletin's end lies one second after the event's own end.
    EXPECT_EQ(*request.endDate, event->endDate() + 1);
    EXPECT_EQ(request.dateFormatStyle, 1);
    // The request's own flag stays false although the context property of the same name, checked
    // further down, is true; the two are set apart and must not be merged.
    EXPECT_FALSE(request.hasEventDate);
    ASSERT_TRUE(request.sound);
    EXPECT_EQ(request.sound->toneAlertType, 10);
    EXPECT_TRUE(request.usesExternalSync);
    // Alive until the event ends (on the real clock), then the server lets it go.
    ASSERT_TRUE(request.expirationDate);
    // The clock moves on between posting and this check, hence a tolerance of 0.01 s instead of
    // equality.
    EXPECT_NEAR(*request.expirationDate, kestros::time::absoluteTime() + 2400, 0.01);
    EXPECT_EQ(request.contextPropertyValue("externalID").stringValue(), event->alarms().front()->externalID());
    EXPECT_TRUE(request.contextPropertyValue("hasEventDate").boolValue());
    EXPECT_EQ(request.contextPropertyValue("eventLocation").stringValue(), "Room 4");
    EXPECT_TRUE(request.contextPropertyValue(kestros::calendar::AGXUIEventNotificationRepresentationContextKey).isDictionary());
    // The snooze list must be present though empty: a missing key would give a null pointer here,
    // which is a different answer from a list without entries.
    const auto* snooze = request.contextValue(kTemporarySnoozeSubActionsContextKey);
    ASSERT_NE(snooze, nullptr);
    EXPECT_TRUE(snooze->isObjects() && snooze->objects().empty());
    ASSERT_TRUE(request.ironelBannerContent);
    EXPECT_EQ(request.ironelBannerContent->title, "Review");
    EXPECT_EQ(request.ironelBannerContent->message, "Room 4");
    ASSERT_TRUE(request.defaultAction);
    EXPECT_EQ(request.defaultAction->identifier, "Default_view_action_identifier");
    EXPECT_EQ(request.defaultAction->launchURL.value_or(""), event->URL());
    ASSERT_TRUE(request.acknowledgeAction);
    // Both slots hold the same action, so the identifier and activation mode checked next apply to
    // acknowledging and dismissing alike.
    EXPECT_EQ(request.acknowledgeAction, request.dismissAction);
    EXPECT_EQ(request.acknowledgeAction->identifier, "Close_action_identifier");
    EXPECT_EQ(request.acknowledgeAction->activationMode, 1);
    EXPECT_TRUE(calendarLog().contains("posting bulletin for alarm for " + event->URL()));
    EXPECT_TRUE(calendarLog().contains("using alert type 10 for " + event->URL()));
}

// The request test above, with neither field set, expects usesExternalSync to be true; here it is
// false. Both fields change together, so this test alone does not tell which of them decides it.
TEST_F(BaseAlertTest, AnAllDayAlertWithADismissalIDKeepsBoth) {
    auto provider = makeProvider();
    auto event = addEvent();
    auto fields = eventAlertFields(event, event->alarms().front());
    fields.allDay = true;
    fields.dismissalID = "D-1";
    fire({AGXCalendarItemAlertInfo::create(fields)});
    const auto calls = callsOf(*provider, Function::AddBulletinForDestinations);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].bulletin->dateIsAllDay);
    EXPECT_FALSE(calls[0].bulletin->usesExternalSync);
    EXPECT_EQ(calls[0].bulletin->dismissalID, "D-1");
    EXPECT_TRUE(calendarLog().contains("using dismissal ID D-1"));
}

// Just one of the four combinations, a reminder with refiring on, gets the title that stops the
// reminding. Requests are built directly, without firing, so the title is taken from the
// preference as it stands at that moment.
TEST_F(BaseAlertTest, CloseTitlesFollowTheKindAndTheRefirePreference) {
    struct Case {
        bool reminder;
        bool refire;
        const char* key;
    } cases[] = {{true, true, "STOP_REMINDING"}, {true, false, "CLOSE"}, {false, true, "CLOSE"}, {false, false, "CLOSE"}};
    auto events = makeProvider();
    auto reminders = makeProvider(reminderProviderOptions());
    for (const auto& c : cases) {
        // Must come before the request is built, and is set again for each case because the
        // preferences are shared.
        kestros::calendar::CalendarPreferences::shared().setBool(kestros::calendar::kCalRefiringReminderAlarmsEnabledKey, c.refire);
        // Bound by reference: the cast gives both branches the same type, so the expression names
        // one of the two providers instead of making a copy.
        auto& provider = c.reminder ? static_cast<AGXTestProvider&>(*reminders) : *events;
        auto info = c.reminder ? reminderAlertInfo(addReminder()) : eventAlertInfo(addEvent());
        const auto request = provider._bulletinRequestWithAlertInfo(info);
        ASSERT_TRUE(request->acknowledgeAction && request->acknowledgeAction->appearance);
        EXPECT_EQ(request->acknowledgeAction->appearance->title, provider.localizedString(c.key));
        // An unknown key reads as empty text, so without this line two missing titles would
        // compare equal and the check above would pass for nothing.
        EXPECT_FALSE(provider.localizedString(c.key).empty());
        // Tone and subtype follow the kind alone: 11 and 6 for a reminder, 10 and 0 for an event,
        // whatever the refire setting.
        EXPECT_EQ(request->sound->toneAlertType, c.reminder ? 11 : 10);
        EXPECT_EQ(request->sectionSubtype, c.reminder ? 6 : 0);
    }
    // The preferences outlive this test, so the last case's value is given up here rather than
    // left to the tests that follow.
    kestros::calendar::CalendarPreferences::shared().setBool(kestros::calendar::kCalRefiringReminderAlarmsEnabledKey, std::nullopt);
}

TEST_F(BaseAlertTest, AMissingKeyReadsAsTheEmptyText) {
    auto provider = makeProvider();
    EXPECT_EQ(provider->localizedString("NO_SUCH_KEY_ANYWHERE"), "");
    // Shows that the texts were found at all; otherwise the empty answer above could come from a
    // table that failed to load.
    EXPECT_EQ(provider->localizedString("VIEW"), "View");
}

// ---- posting ----

TEST_F(BaseAlertTest, AnEventAlreadyOverGoesOutAlertOnlyAndLeavesNoRecord) {
    auto provider = makeProvider();
    // Began 3600 s ago and lasted 1800 s, so it has been over for 1800 s when its alarm fires.
    auto event = addEvent({.startOffset = -3600, .duration = 1800});
    auto info = eventAlertInfo(event);
    // A departure still ahead would keep the record of an ordinary alert after its bulletin is
    // gone. Setting one here shows that for a past event not even that leaves a record.
    info->setLatestHypothesis(std::make_shared<kestros::calendar::TravelHypothesis>(hypothesisLeavingIn(600)));
    fire({info});
    const auto calls = callsOf(*provider);
    // Exactly one call on the whole host, so the post is neither preceded nor followed by a
    // withdrawal.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, Function::AddBulletinForDestinations);
    EXPECT_EQ(calls[0].destinations, 76u);
    // The event still ahead in the request test has style 1 instead.
    EXPECT_EQ(calls[0].bulletin->dateFormatStyle, 0);
    EXPECT_TRUE(provider->alerts().empty());
    EXPECT_EQ(provider->alertInfoForRecordID(event->URL()), nullptr);
    EXPECT_TRUE(calendarLog().contains("posting alert-only bulletin for alarm for already past " + event->URL()));
    // The next alarm of the event starts afresh: nothing carried over, nothing withdrawn.
    host().clearCalls();
    auto next = eventAlertInfo(event);
    fire({next});
    // With no record held, there was no travel state to move to the new alert; a leftover record
    // would show up here as a hypothesis.
    EXPECT_EQ(next->latestHypothesis(), nullptr);
    EXPECT_TRUE(callsOf(*provider, Function::WithdrawBulletinsWithRecordID).empty());
}

// The limit is 480 s and inclusive: a travel-time alarm at 480 s changes the bulletin in place,
// one at 481 s replaces it. An alarm that is not tied to travel time replaces it even after 10 s.
TEST_F(BaseAlertTest, ASecondAlarmRepostsOrModifiesAfterATravelTimeAlarm) {
    struct Case {
        const char* name;
        bool offsetFromTravelTime;
        double lastAddedAgo;
        bool modifies;
    } cases[] = {
        {"travel-time alarm 480 s after the last post", true, 480, true},
        {"travel-time alarm 481 s after the last post", true, 481, false},
        {"plain alarm", false, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto provider = makeProvider();
        // Two alarms on one event, so that the second firing meets the record and bulletin left by
        // the first.
        auto event = addEvent({.alarmOffsets = {-1200, -600}, .travelTime = 900});
        auto first = eventAlertInfo(event, 0);
        fire({first});
        // The held record is dated back instead of moving the clock, so now() stays put and
        // nothing else ages or expires in between.
        provider->alertInfoForRecordID(event->URL())->setLastTimeBulletinAdded(now() - c.lastAddedAgo);
        host().clearCalls();
        auto fields = eventAlertFields(event, event->alarms().at(1));
        // The flag is set by hand on the second alarm's fields, leaving it as the one difference
        // in kind between the cases.
        fields.isOffsetFromTravelTimeStart = c.offsetFromTravelTime;
        auto second = AGXCalendarItemAlertInfo::create(fields);
        fire({second});
        const auto calls = callsOf(*provider);
        if (c.modifies) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].function, Function::ModifyBulletin);
        } else {
            // Withdrawing has to come first: both calls concern the same record, and the reverse
            // order would take away the bulletin just added.
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[0].function, Function::WithdrawBulletinsWithRecordID);
            EXPECT_EQ(calls[0].recordID, event->URL());
            EXPECT_EQ(calls[1].function, Function::AddBulletinForDestinations);
        }
        // The held record's travel state moved to the new one.
        EXPECT_EQ(second->lastTimeBulletinAdded(), std::optional<double>(now() - c.lastAddedAgo));
        // The second alert takes the first one's place under the same record ID. Its time of last
        // adding, checked just above, is the carried-over one, even in the cases that posted a new
        // bulletin.
        EXPECT_EQ(provider->alertInfoForRecordID(event->URL()), second);
        if (c.offsetFromTravelTime) {
            EXPECT_EQ(second->lastFireTimeOfAlertOffsetFromTravelTime(), std::optional<double>(now()));
        }
    }
}

// The provider below records what the base asks of it, which makes a state visible that is gone by
// the time the request reaches the host: the snooze actions exist during layout and are removed
// before posting.
TEST_F(BaseAlertTest, AReminderAlertGetsItsSnoozeOptionsFirstAlertDateAndCounters) {
    class SnoozingProvider : public AGXTestProvider {
    public:
        // Takes no arguments, so that makeProvider can build it with the reminder options already
        // in place.
        SnoozingProvider() : AGXTestProvider(reminderProviderOptions()) {}
        std::vector<int32_t> spansAsked;
        size_t subActionsAtLayout = 0;
        ActionPtr snoozeActionForAlertInfo(const AGXCalendarItemAlertInfoPtr&, int32_t span) override {
            spansAsked.push_back(span);
            // The action has an empty block; it serves to be counted and, through its identifier,
            // told apart by span.
            auto action = pst::PSTAction::actionWithCallblock({});
            action->identifier = "snooze-" + std::to_string(span);
            return action;
        }
        void setUpLayoutDataForPluginWithBulletin(const BulletinRequestPtr& bulletin, const AGXCalendarItemAlertInfoPtr&) override {
            const auto* list = bulletin->contextValue(kTemporarySnoozeSubActionsContextKey);
            // A missing list or a value of another kind counts as zero, so the check for two
            // actions fails instead of dereferencing null.
            subActionsAtLayout = list && list->isObjects() ? list->objects().size() : 0;
        }
    };
    auto provider = makeProvider<SnoozingProvider>();
    auto reminder = addReminder();
    fire({reminderAlertInfo(reminder)});
    EXPECT_EQ(provider->spansAsked, (std::vector<int32_t>{1, 3}));
    // Both spans asked for had become actions by the time of layout. The posted request below has
    // the same key with an empty list.
    EXPECT_EQ(provider->subActionsAtLayout, 2u);
    const auto calls = callsOf(*provider, Function::AddBulletinForDestinations);
    ASSERT_EQ(calls.size(), 1u);
    const auto* list = calls[0].bulletin->contextValue(kTemporarySnoozeSubActionsContextKey);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->objects().empty());
    EXPECT_EQ(kestros::calendar::CalUsageStatistics::scalar("alarm.fire", 5), 1);
    EXPECT_EQ(kestros::calendar::CalUsageStatistics::scalar("firstAlert", 5), 1);
    // Read back through a new store, so the first alert date must have been saved and not merely
    // set on the object in memory.
    auto stored = std::dynamic_pointer_cast<kestros::calendar::CalReminder>(
        kestros::calendar::CalStore::create()->calendarItemWithIdentifier(reminder->uniqueIdentifier()));
    ASSERT_TRUE(stored && stored->firstAlertDate());
    // A second alert keeps the first date and does not count it again.
    fire({reminderAlertInfo(reminder)});
    EXPECT_EQ(kestros::calendar::CalUsageStatistics::scalar("alarm.fire", 5), 2);
    // The fire counter goes from 1 to 2 while this one stays at 1, since the stored date marks the
    // reminder as alerted before.
    EXPECT_EQ(kestros::calendar::CalUsageStatistics::scalar("firstAlert", 5), 1);
}

TEST_F(BaseAlertTest, AnExpiredAlertIsWithdrawn) {
    auto provider = makeProvider();
    // Starts in 60 s and lasts 60 s, so it ends 120 s from now; advancing 121 s passes the end.
    auto event = addEvent({.startOffset = 60, .duration = 60});
    fire({eventAlertInfo(event)});
    // Makes sure there was an alert to expire; otherwise the empty list after the advance would
    // prove nothing.
    ASSERT_EQ(provider->alerts().size(), 1u);
    advance(121s);
    drain();
    EXPECT_TRUE(calendarLog().contains("Alert expired: " + event->URL() + "."));
    EXPECT_TRUE(provider->alerts().empty());
    const auto withdrawals = callsOf(*provider, Function::WithdrawBulletinsWithRecordID);
    // Guards the call to back(), which is undefined on an empty vector.
    ASSERT_FALSE(withdrawals.empty());
    EXPECT_EQ(withdrawals.back().recordID, event->URL());
}

// ---- acknowledgement and clearing ----

TEST_F(BaseAlertTest, ClearingAcknowledgesEventsButNotReminders) {
    auto events = makeProvider();
    auto reminders = makeProvider(reminderProviderOptions());
    auto event = addEvent();
    auto reminder = addReminder();
    // One batch serves both providers, each taking the alert of its own scheme.
    fire({eventAlertInfo(event), reminderAlertInfo(reminder)});
    ASSERT_EQ(events->alerts().size(), 1u);
    ASSERT_EQ(reminders->alerts().size(), 1u);
    reminders->clearAlerts(reminders->alerts());
    events->clearAlerts(events->alerts());
    EXPECT_TRUE(events->alerts().empty());
    EXPECT_TRUE(reminders->alerts().empty());
    // storedAlarm looks the alarm up by the item's identifier, so the check is on what was saved
    // and not on the objects fired above.
    EXPECT_EQ(storedAlarm(event->uniqueIdentifier())->acknowledgedDate(), std::optional<double>(now()));
    EXPECT_EQ(storedAlarm(reminder->uniqueIdentifier())->acknowledgedDate(), std::nullopt);
    // Forgetting touches none of the server's bulletins.
    EXPECT_TRUE(callsOf(*events, Function::WithdrawBulletinsWithRecordID).empty());
}

TEST_F(BaseAlertTest, ClearAllAcknowledgesRemindersOnlyWithoutRefiring) {
    // The provider and the reminder are made anew in each round, so the second starts without an
    // acknowledged alarm.
    for (const bool refire : {false, true}) {
        SCOPED_TRACE(refire);
        kestros::calendar::CalendarPreferences::shared().setBool(kestros::calendar::kCalRefiringReminderAlarmsEnabledKey, refire);
        auto reminders = makeProvider(reminderProviderOptions());
        auto reminder = addReminder();
        fire({reminderAlertInfo(reminder)});
        reminders->clearAllAlerts();
        EXPECT_TRUE(reminders->alerts().empty());
        EXPECT_TRUE(calendarLog().contains("Clearing alerts"));
        // With refiring on, the alarm must stay open so that it can fire again; the alert itself
        // is forgotten in both rounds.
        EXPECT_EQ(storedAlarm(reminder->uniqueIdentifier())->acknowledgedDate().has_value(), !refire);
    }
    kestros::calendar::CalendarPreferences::shared().setBool(kestros::calendar::kCalRefiringReminderAlarmsEnabledKey, std::nullopt);
}

TEST_F(BaseAlertTest, AcknowledgingIgnoresBulletinsThatAreNotAlarmAlerts) {
    auto provider = makeProvider();
    auto event = addEvent();
    fire({eventAlertInfo(event)});
    // Changes a copy, so the outstanding request keeps its subtype for the second half. The copy
    // differs in nothing else, which leaves the subtype as the one reason it is passed over.
    auto invitation = provider->alerts().front()->copy();
    invitation->sectionSubtype = 1;
    provider->acknowledgeAlerts({invitation});
    EXPECT_EQ(storedAlarm(event->uniqueIdentifier())->acknowledgedDate(), std::nullopt);
    // The counterpart: the same alert with its own subtype is acknowledged, so the silence above
    // was not due to a wrong record ID.
    provider->acknowledgeAlerts(provider->alerts());
    EXPECT_EQ(storedAlarm(event->uniqueIdentifier())->acknowledgedDate(), std::optional<double>(now()));
}

// Three ways of ending a bulletin must agree: the record stays while its departure lies ahead, and
// goes, together with the travel engine's watch, once the departure has passed.
TEST_F(BaseAlertTest, ARecordWithTravelAheadOutlivesItsBulletin) {
    struct Case {
        const char* name;
        // The string is the record ID of the event with travel ahead; the two routes that work on
        // whole lists ignore it.
        std::function<void(AGXTestProvider&, const std::string&)> end;
    } cases[] = {
        {"removeAlerts", [](AGXTestProvider& p, const std::string&) { p.removeAlerts(p.alerts()); }},
        {"clearAllAlerts", [](AGXTestProvider& p, const std::string&) { p.clearAllAlerts(); }},
        {"_withdrawAlertBulletin", [](AGXTestProvider& p, const std::string& id) { p._withdrawAlertBulletin(id); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto provider = makeProvider();
        auto ahead = addEvent({.title = "ahead"});
        auto passed = addEvent({.title = "passed"});
        fire({eventAlertInfo(ahead), eventAlertInfo(passed)});
        // Set on the record the provider holds, after firing, because that is the one consulted
        // when the bulletin ends.
        provider->alertInfoForRecordID(ahead->URL())->setLatestHypothesis(
            std::make_shared<kestros::calendar::TravelHypothesis>(hypothesisLeavingIn(600)));
        // Departure 10 s ago by the conservative date, which is enough to count as passed.
        provider->alertInfoForRecordID(passed->URL())->setLatestHypothesis(
            std::make_shared<kestros::calendar::TravelHypothesis>(hypothesisLeavingIn(-10)));
        c.end(*provider, ahead->URL());
        // This route takes one record at a time, so the second event needs a call of its own.
        // Wrapping the name in a string compares the text and not the pointers.
        if (std::string(c.name) == "_withdrawAlertBulletin") provider->_withdrawAlertBulletin(passed->URL());
        EXPECT_TRUE(provider->alerts().empty());
        EXPECT_NE(provider->alertInfoForRecordID(ahead->URL()), nullptr);
        EXPECT_EQ(provider->alertInfoForRecordID(passed->URL()), nullptr);
        // Each round makes a new provider, so the last engine in the list is the one to look at.
        const auto engines = kestros::calendar::TravelEngineSimulator::engines();
        ASSERT_FALSE(engines.empty());
        EXPECT_TRUE(engines.back()->ceasedEventExternalURLs().count(passed->URL()));
        EXPECT_FALSE(engines.back()->ceasedEventExternalURLs().count(ahead->URL()));
    }
}

// Unlike removal and withdrawal, a report of cleared bulletins ends the watch on a passed
// departure but keeps both the records and the alerts.
TEST_F(BaseAlertTest, ClearedBulletinsEndTheWatchOfPassedDeparturesOnly) {
    auto provider = makeProvider();
    auto ahead = addEvent({.title = "ahead"});
    auto passed = addEvent({.title = "passed"});
    fire({eventAlertInfo(ahead), eventAlertInfo(passed)});
    provider->alertInfoForRecordID(ahead->URL())->setLatestHypothesis(
        std::make_shared<kestros::calendar::TravelHypothesis>(hypothesisLeavingIn(600)));
    provider->alertInfoForRecordID(passed->URL())->setLatestHypothesis(
        std::make_shared<kestros::calendar::TravelHypothesis>(hypothesisLeavingIn(-10)));
    EXPECT_TRUE(provider->clearedInfoForBulletins(provider->alerts(), {}).isNull());
    const auto engines = kestros::calendar::TravelEngineSimulator::engines();
    ASSERT_FALSE(engines.empty());
    // Compared as a whole set, so a watch ended by mistake for the event still ahead would fail
    // here as well.
    EXPECT_EQ(engines.back()->ceasedEventExternalURLs(), (std::set<std::string>{passed->URL()}));
    // The records themselves stay.
    EXPECT_NE(provider->alertInfoForRecordID(passed->URL()), nullptr);
    EXPECT_EQ(provider->alerts().size(), 2u);
    EXPECT_TRUE(provider->syncsBulletinDismissal());
}

// For an unknown scheme the block is not run at all, rather than run with a null item; a caller
// that needs to know has to keep its own flag, as here.
TEST_F(BaseAlertTest, WorkOnAnItemOfAThirdSchemeRunsNothing) {
    auto provider = makeProvider();
    bool ran = false;
    provider->performCalendarItemForRecordID("https://example.invalid/item", [&](const CalendarItemPtr&) { ran = true; });
    EXPECT_FALSE(ran);
    auto event = addEvent();
    // The flag is still false at this point, so true means both that the block ran and that it
    // received an item.
    provider->performCalendarItemForRecordID(event->URL(), [&](const CalendarItemPtr& item) { ran = item != nullptr; });
    EXPECT_TRUE(ran);
}

// ---- the actions ----

TEST_F(BaseAlertTest, CloseWithdrawsAndAcknowledgesAndASecondCloseOnlyAcknowledges) {
    auto provider = makeProvider();
    auto event = addEvent();
    auto info = eventAlertInfo(event);
    fire({info});
    // Drops the recorded post, so that what is counted below comes from the tap.
    host().clearCalls();
    // Tapped through the host by publisher ID and action identifier, the way the bulletin would be
    // addressed from outside, instead of calling the provider.
    ASSERT_TRUE(host().tapAction(publisherID(info), "Close_action_identifier"));
    drain();
    EXPECT_EQ(provider->bulletinClosedCount.load(), 1);
    const auto withdrawals = callsOf(*provider, Function::WithdrawBulletinsWithRecordID);
    ASSERT_EQ(withdrawals.size(), 1u);
    EXPECT_EQ(withdrawals[0].recordID, event->URL());
    EXPECT_TRUE(provider->alerts().empty());
    EXPECT_EQ(storedAlarm(event->uniqueIdentifier())->acknowledgedDate(), std::optional<double>(now()));
    EXPECT_EQ(kestros::calendar::CalUsageStatistics::scalar("alarm.fire.close", 5), 1);
    EXPECT_TRUE(calendarLog().contains("The user tapped the 'Close' action.  Alert info entityID: [" + event->URL() + "]"));

    // The alert is no longer outstanding: the alarm is acknowledged again, nothing goes to the server.
    host().clearCalls();
    // Moves the clock on so that the second acknowledgement has a date of its own; without this
    // the final check could not tell a new write from the first one.
    advance(10s);
    // The block sets the date itself; acknowledgeAlert finds the item and its alarm and hands them
    // over, even though the alert is no longer outstanding.
    provider->acknowledgeAlert(info, [](const CalendarItemPtr&, const AlarmPtr& alarm) {
        alarm->setAcknowledgedDate(kestros::calendar::CalSimulatedDateForNow());
    });
    EXPECT_TRUE(callsOf(*provider).empty());
    EXPECT_EQ(storedAlarm(event->uniqueIdentifier())->acknowledgedDate(), std::optional<double>(now()));
}

// An event's app is told the location when the launch URL says travel=true and location alerts are
// allowed. For a reminder the mark is loc=true, and travel=true has no effect. The alarm is
// acknowledged in all five cases.
TEST_F(BaseAlertTest, ViewAcknowledgesAndTellsLocationOfTravelLaunches) {
    struct Case {
        const char* name;
        bool reminder;
        const char* url;
        bool locationAlerts;
        std::vector<std::string> apps;
    } cases[] = {
        {"event, travel launch", false, "calshow:1?travel=true", true, {"com.quillon.datebel"}},
        {"event, travel launch, no location alerts", false, "calshow:1?travel=true", false, {}},
        {"event, plain launch", false, "calshow:1", true, {}},
        {"reminder, location launch", true, "x-quillon-reminder://R?pst=true?loc=true", true, {"com.quillon.reminders"}},
        {"reminder, travel launch", true, "x-quillon-reminder://R?travel=true", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop to keep it next to its use; it replaces the launch URL while
        // the rest of the provider stays as it is.
        class URLProvider : public AGXTestProvider {
        public:
            using AGXTestProvider::AGXTestProvider;
            std::string url;
            std::optional<std::string> defaultURLForAlertInfo(const AGXCalendarItemAlertInfoPtr&) override { return url; }
        };
        auto options = c.reminder ? reminderProviderOptions() : AGXTestProvider::Options{};
        options.allowsLocationAlerts = c.locationAlerts;
        auto provider = makeProvider<URLProvider>(options);
        // Set before firing, since the launch URL goes into the request when that is built.
        provider->url = c.url;
        // The list is kept outside the provider, so without a reset an app from the case before
        // would still be in it.
        kestros::location::resetAppsThatReceivedLocationForTesting();
        std::string uid;
        AGXCalendarItemAlertInfoPtr info;
        if (c.reminder) {
            auto reminder = addReminder();
            uid = reminder->uniqueIdentifier();
            info = reminderAlertInfo(reminder);
        } else {
            auto event = addEvent();
            uid = event->uniqueIdentifier();
            info = eventAlertInfo(event);
        }
        fire({info});
        // at() throws on an empty list, so a missing alert ends the test instead of reading past
        // the end.
        const auto request = provider->alerts().at(0);
        ASSERT_TRUE(request->defaultAction);
        EXPECT_EQ(request->defaultAction->launchURL.value_or(""), c.url);
        EXPECT_EQ(request->defaultAction->appearance->title, "View");
        // Performed on the request itself; the drain that follows lets queued work finish before
        // the store is read.
        request->defaultAction->perform();
        drain();
        EXPECT_EQ(storedAlarm(uid)->acknowledgedDate(), std::optional<double>(now()));
        EXPECT_EQ(kestros::location::appsThatReceivedLocation(), c.apps);
    }
}

// Runs one provider and one event through seven cases that differ in title, address, organizer and
// mail account. A missing and an empty title both give the subject "Your event".
TEST_F(BaseAlertTest, TheMailActionEscapesSubjectAndAddress) {
    struct Case {
        const char* name;
        std::optional<std::string> title;
        // The second case shows why the whole address is escaped: "?cc=" turns into "%3Fcc%3D", so
        // the text stays one recipient and adds no fields to the link.
        std::string address;
        bool organizerIsMe;
        bool canSendMail;
        std::optional<std::string> mailto;  // none: no mail action
    } cases[] = {
        {"escapes the subject", std::string("a&b/c"), "ada@example.com", false, true,
         std::string("mailto:ada%40example.com?subject=a%26b%2Fc")},
        {"escapes an address with fields of its own", std::string("Review"), "ada@example.com?cc=all@example.com&body=x#y", false, true,
         std::string("mailto:ada%40example.com%3Fcc%3Dall%40example.com%26body%3Dx%23y?subject=Review")},
        {"no title", std::nullopt, "ada@example.com", false, true, std::string("mailto:ada%40example.com?subject=Your%20event")},
        {"empty title", std::string(), "ada@example.com", false, true, std::string("mailto:ada%40example.com?subject=Your%20event")},
        {"the organizer is the user", std::string("Review"), "me@example.com", true, true, std::nullopt},
        {"no address", std::string("Review"), "", false, true, std::nullopt},
        {"no mail account", std::string("Review"), "ada@example.com", false, false, std::nullopt},
    };
    auto provider = makeProvider();
    auto event = addEvent();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestros::device::MailComposeViewController::setCanSendMailForTesting(c.canSendMail);
        auto fields = eventAlertFields(event, event->alarms().front());
        fields.title = c.title;
        auto info = AGXCalendarItemAlertInfo::create(fields);
        info->setHasOrganizerThatIsNotCurrentUser(!c.organizerIsMe);
        info->setOrganizerEmailAddress(c.address);
        // Stays empty when no mail action turns up, which is what the last three cases expect; a
        // plain string could not tell that from an empty link.
        std::optional<std::string> mailto;
        for (const auto& action : provider->supplementaryActionsForAlertInfo(info, nullptr)) {
            if (action->identifier == "Mail_identifier") {
                mailto = action->launchURL;
                EXPECT_EQ(action->appearance->title, "Email Organizer");
            }
        }
        EXPECT_EQ(mailto, c.mailto);
    }
}

TEST_F(BaseAlertTest, DirectionsUseTheHandleFirstAndTheRoutingMode) {
    namespace maps = kestros::maps;
    // The handle is for a place at 48.2, 16.37 while the coordinates below are 47.07, 15.44, so
    // the URL reveals which of the two was used.
    const std::vector<uint8_t> handle = maps::handleForMapItem(
        *maps::mapItemWithPlacemark(maps::Placemark{{48.2, 16.37}, {}}, std::string("Handle Place")));
    struct Case {
        const char* name;
        bool withHandle;
        bool withCoordinates;
        std::optional<std::string> routing;
        // Expected URLs come from the map functions themselves, so the test checks which place,
        // name and mode are chosen and does not depend on how such a URL is written.
        std::optional<std::string> expectedURL;  // none: no directions action
    } cases[] = {
        {"neither", false, false, std::nullopt, std::nullopt},
        {"the handle wins", true, true, std::nullopt,
         maps::urlForMapItemHandles({handle}, kestros::plist::Value::dictionary(
             {{maps::kMapLaunchOptionsDirectionsModeKey, maps::kMapLaunchOptionsDirectionsModeDefault}}))},
        {"coordinates, walking", false, true, std::string("walking"),
         maps::urlForMapItems({maps::mapItemWithPlacemark(maps::Placemark{{47.07, 15.44}, {}}, std::string("Main Square Graz"))},
                              kestros::plist::Value::dictionary(
                                  {{maps::kMapLaunchOptionsDirectionsModeKey, maps::kMapLaunchOptionsDirectionsModeWalking}}))},
        {"coordinates, transit routing keeps the default", false, true, std::string("transit"),
         maps::urlForMapItems({maps::mapItemWithPlacemark(maps::Placemark{{47.07, 15.44}, {}}, std::string("Main Square Graz"))},
                              kestros::plist::Value::dictionary(
                                  {{maps::kMapLaunchOptionsDirectionsModeKey, maps::kMapLaunchOptionsDirectionsModeDefault}}))},
    };
    auto provider = makeProvider();
    // The location has a line break, and the expected place name has a space in its stead.
    auto event = addEvent({.location = "Main Square\nGraz"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that a handle or coordinates set earlier do not carry over.
        auto info = AGXCalendarItemAlertInfo::create(eventAlertFields(event, event->alarms().front()));
        if (c.withHandle) info->setPlotwynHandle(handle);
        if (c.withCoordinates) {
            info->setHasGeoLocationCoordinates(true);
            info->setGeoLocationCoordinates({47.07, 15.44});
        }
        info->setStartLocationRouting(c.routing);
        const auto action = provider->directionsActionForAlertInfo(info);
        // Ends the test when an action is missing or unexpected; the next line then skips the case
        // that rightly has none.
        ASSERT_EQ(action != nullptr, c.expectedURL.has_value());
        if (!action) continue;
        EXPECT_EQ(action->identifier, "Directions_identifier");
        EXPECT_EQ(action->appearance->title, "Directions");
        EXPECT_EQ(action->launchURL, c.expectedURL);
    }
    // The map framework missing leaves the action out.
    maps::MapFrameworkSymbols missing;
    // One missing symbol is enough: the others keep their defaults and still no action is made.
    missing.mapItemClass = false;
    maps::setMapFrameworkSymbolsForTesting(missing);
    auto info = AGXCalendarItemAlertInfo::create(eventAlertFields(event, event->alarms().front()));
    info->setHasGeoLocationCoordinates(true);
    EXPECT_EQ(provider->directionsActionForAlertInfo(info), nullptr);
}

TEST_F(BaseAlertTest, AReminderAlertHasNeitherDirectionsNorMail) {
    auto provider = makeProvider(reminderProviderOptions());
    auto info = reminderAlertInfo(addReminder());
    // These are the organizer fields from which an event alert gets its mail action, so the empty
    // lists below come down to the kind of alert.
    info->setHasGeoLocationCoordinates(true);
    info->setHasOrganizerThatIsNotCurrentUser(true);
    info->setOrganizerEmailAddress("ada@example.com");
    EXPECT_TRUE(provider->supplementaryActionsForAlertInfo(info, nullptr).empty());
    // The compact layout has its own method and could drift from the regular one, hence the
    // separate check.
    EXPECT_TRUE(provider->supplementaryActionsForCompactLayoutForAlertInfo(info, nullptr).empty());
    EXPECT_EQ(provider->directionsActionForAlertInfo(info), nullptr);
}

// Each action is performed once and each of the four counters must read exactly 1, so an action
// counted twice or under another's key would fail.
TEST_F(BaseAlertTest, TravelAdvisoryActionsAreCounted) {
    auto provider = makeProvider();
    auto event = addEvent();
    auto info = eventAlertInfo(event);
    // The hypothesis is put on the info before the request is built, together with what the mail
    // and directions actions need.
    info->setLatestHypothesis(std::make_shared<kestros::calendar::TravelHypothesis>(hypothesisLeavingIn(600)));
    info->setHasOrganizerThatIsNotCurrentUser(true);
    info->setOrganizerEmailAddress("ada@example.com");
    info->setHasGeoLocationCoordinates(true);
    info->setGeoLocationCoordinates({47.07, 15.44});
    const auto request = provider->_bulletinRequestWithAlertInfo(info);
    // Covers the mail and directions counters; view comes from the default action and close from
    // the acknowledge action.
    for (const auto& action : request->supplementaryActions()) action->perform();
    request->defaultAction->perform();
    request->acknowledgeAction->perform();
    drain();
    for (const char* key : {"travelAdvisory.userAction.emailSender", "travelAdvisory.userAction.directions",
                            "travelAdvisory.userAction.view", "travelAdvisory.userAction.close"}) {
        EXPECT_EQ(kestros::calendar::CalUsageStatistics::scalar(key, 4), 1) << key;
    }
}


// ---- texts and representation ----

// A section that names an untitled alert and gives a subtitle.
class TitledProvider : public AGXTestProvider {
public:
    // Offered as a hook, so a section may name its untitled alerts as it likes.
    std::optional<std::string> emptyModalTitle() override { return std::string("Untitled"); }
    std::optional<std::string> modalSubtitleForAlertInfo(const AGXCalendarItemAlertInfoPtr&) override {
        return std::string("Soon");
    }
};

// A missing and an empty title part ways: the request takes "Untitled" for the missing one but
// keeps the empty one as it is, while the modal content shows "Untitled" for both.
TEST_F(BaseAlertTest, AnUntitledAlertTakesTheEmptyModalTitle) {
    struct Case {
        const char* name;
        std::optional<std::string> title;
        std::string requestTitle;
        std::string modalTitle;
    } cases[] = {
        {"no title", std::nullopt, "Untitled", "Untitled"},
        {"an empty title", std::string(), "", "Untitled"},
        {"a title", std::string("Review"), "Review", "Review"},
    };
    auto provider = makeProvider<TitledProvider>();
    auto event = addEvent({.location = "Room 4"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fields = eventAlertFields(event, event->alarms().front());
        fields.title = c.title;
        const auto request = provider->_bulletinRequestWithAlertInfo(AGXCalendarItemAlertInfo::create(fields));
        EXPECT_EQ(request->title, c.requestTitle);
        ASSERT_TRUE(request->modalAlertContent);
        EXPECT_EQ(request->modalAlertContent->title, c.modalTitle);
        EXPECT_EQ(request->modalAlertContent->subtitle, "Soon");
        // With an event date the base message ends with the location on a line of its own.
        const std::string& message = request->modalAlertContent->message;
        // Proves that something stands before the location, and keeps the subtraction below from
        // wrapping around: "\nRoom 4" has 7 characters, and the size is unsigned.
        ASSERT_GT(message.size(), std::string("\nRoom 4").size());
        EXPECT_EQ(message.substr(message.size() - 7), "\nRoom 4");
    }
}

// Without a date the message is the location or nothing; an empty location counts as nothing, so
// the answer is an absent value and not an empty text.
TEST_F(BaseAlertTest, TheBaseModalMessageIsTheLocationWithoutADate) {
    struct Case {
        const char* name;
        bool withDate;
        std::optional<std::string> location;
        std::optional<std::string> message;  // none: the hook answers none
    } cases[] = {
        {"no date, a location", false, std::string("Room 4"), std::string("Room 4")},
        {"no date, an empty location", false, std::string(), std::nullopt},
        {"no date, no location", false, std::nullopt, std::nullopt},
    };
    auto provider = makeProvider();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = AGXCalendarItemAlertInfo::create(
            {.title = "Review", .location = c.location, .entityID = "x-quillon-calevent://E1"});
        EXPECT_EQ(provider->modalMessageForAlertInfo(info), c.message);
    }
    // With a date and no location: the date text alone, on one line.
    auto dated = AGXCalendarItemAlertInfo::create({.title = "Review", .date = now() + 600, .entityID = "x-quillon-calevent://E1"});
    const auto message = provider->modalMessageForAlertInfo(dated);
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->empty());
    // A line break here would mean that the place of the missing location had been kept as an
    // empty last line.
    EXPECT_EQ(message->find('\n'), std::string::npos) << *message;
}

// The dictionary in the request names the organizer when that is someone else and leaves the key
// out, rather than empty, when it is the user.
TEST_F(BaseAlertTest, TheEventRepresentationCarriesTheHandOverAndTheOrganizer) {
    namespace ui = kestros::calendar;
    struct Case {
        const char* name;
        bool organizerIsMe;
    } cases[] = {{"someone else organizes", false}, {"the user organizes", true}};
    auto provider = makeProvider();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestros::calendar::CalParticipant ada;
        ada.name = "Ada";
        ada.emailAddress = "ada@example.com";
        ada.isCurrentUser = c.organizerIsMe;
        auto event = addEvent({.title = c.name, .organizer = ada});
        const auto request = provider->_bulletinRequestWithAlertInfo(eventAlertInfo(event));
        const auto dictionary = request->contextPropertyValue(ui::AGXUIEventNotificationRepresentationContextKey);
        ASSERT_TRUE(dictionary.isDictionary());
        EXPECT_EQ(dictionary[ui::kCalUIRepresentationKindKey].stringValue(), "upcoming");
        EXPECT_EQ(dictionary[ui::kCalUIRepresentationTrailmarkUserInfoKey], AGXPSTDataProvider::trailmarkUserInfoForEvent(event));
        // Needed beside the line above, which would also hold if both sides were null.
        EXPECT_FALSE(AGXPSTDataProvider::trailmarkUserInfoForEvent(event).isNull());
        // Looked up by pointer, so an absent key can be told apart from a key with an empty value.
        const auto* organizer = dictionary.get(ui::kCalUIRepresentationOrganizerKey);
        if (c.organizerIsMe) {
            EXPECT_EQ(organizer, nullptr);
        } else {
            ASSERT_NE(organizer, nullptr);
            EXPECT_EQ((*organizer)["name"].stringValue(), "Ada");
            EXPECT_EQ((*organizer)["emailAddress"].stringValue(), "ada@example.com");
        }
    }
    // A request of another subtype gets the default representation of its title and message.
    auto other = pst::PSTBulletinRequest::create();
    other->sectionSubtype = 3;
    other->title = "Shared calendar";
    other->message = "Ada joined";
    // Static and called without alert info, so the default representation can rest on nothing but
    // the request's own title and message.
    const auto representation = AGXPSTDataProvider::_representationForRequest(other, nullptr, std::nullopt);
    ASSERT_NE(representation, nullptr);
    EXPECT_EQ(representation->kind(), kestros::calendar::CalUIEventNotificationRepresentation::Kind::Default);
    EXPECT_EQ(representation->title(), "Shared calendar");
    EXPECT_EQ(representation->message(), "Ada joined");
    // The subtype alone decides the kind: the same request, still without alert info, becomes an
    // upcoming one for both alarm subtypes.
    for (const int64_t subtype : {kAGXEventAlertSubtype, kAGXReminderAlertSubtype}) {
        other->sectionSubtype = subtype;
        EXPECT_EQ(AGXPSTDataProvider::_representationForRequest(other, nullptr, std::nullopt)->kind(),
                  kestros::calendar::CalUIEventNotificationRepresentation::Kind::Upcoming);
    }
}

}  // namespace
}  // namespace peltocalendar::testing
