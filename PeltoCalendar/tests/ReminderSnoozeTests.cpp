// The complete and snooze actions of a reminder alert and the layout data of its actions.

#include "PeltoCalendar/tests/ReminderTestSupport.h"

namespace peltocalendar::testing {
namespace {

using kestros::plist::Value;

// Drives the snooze and complete actions of a reminder alert and checks what they are called, how
// they are laid out and what they do when performed. Two preferences steer the results: refiring
// decides whether the snoozes sit behind one options button, and the short interval changes the
// default snooze. Layout tests read the actions and the "userInfo" dictionary from a bulletin,
// either posted or built by hand. Tests of effects perform an action, drain the queued work and
// then read the remote mutator's records, the store and the log.
class ReminderSnoozeTest : public ReminderTest {
protected:
    // Writes to the shared preferences, so the value holds for every provider in the process. It
    // must be set before the bulletin or action is built.
    static void setRefiring(bool on) { cal::CalendarPreferences::shared().setBool(cal::kCalRefiringReminderAlarmsEnabledKey, on); }
    static void setShortSnooze(bool on) {
        cal::CalendarPreferences::shared().setBool(cal::kCalUseShortReminderSnoozeIntervalKey, on);
    }
    static Value strings(std::initializer_list<const char*> items) {
        std::vector<Value> values;
        for (const char* s : items) values.emplace_back(s);
        return Value::array(std::move(values));
    }
    // The interval a snooze action asks for, as the remote mutator heard it.
    double snoozeIntervalOf(const pst::PSTActionPtr& action) {
        // The records pile up over a test, so the count is taken first and exactly one new record
        // is required.
        const size_t before = cal::CalRemoteMutator::records().size();
        action->perform();
        drain();
        const auto records = cal::CalRemoteMutator::records();
        EXPECT_EQ(records.size(), before + 1);
        // With no record at all, -1 stands in, as back() on an empty vector is undefined. No case
        // expects a negative interval.
        return records.empty() ? -1 : records.back().snoozeInterval;
    }
};

TEST_F(ReminderSnoozeTest, WithRefiringOnTheLayoutPutsTheSnoozesBehindOneButton) {
    setRefiring(true);
    auto provider = makeReminderProvider();
    auto reminder = addReminderWithAlarm("Call Ada", now() - 5);
    // The link is what brings the launch action into the layout; the test without a link shows it
    // missing.
    post(provider, alertInfoFor(reminder, "sms:+4366055501"));
    auto added = calls(Function::AddBulletinForDestinations);
    ASSERT_EQ(added.size(), 1u);
    const auto bulletin = added.front().bulletin;

    // Three main actions, the last being the options button, which holds the three snoozes and the
    // dismiss action. The dismiss action is also the bold one.
    const Value expected = Value::dictionary({
        {"mainActionIdentifiers", strings({"Launch_action_identifier", "Mark_completed_action", "Reminders_snooze_options_identifier"})},
        {"subActionIdentifiers",
         Value::dictionary({{"Reminders_snooze_options_identifier",
                             strings({"Remind_in_15_identifier", "Remind_in_1_hour_identifier", "Remind_tomorrow_identifier",
                                      "Close_action_identifier"})}})},
        {"boldedActionIdentifier", Value("Close_action_identifier")},
    });
    // The streamed description prints the whole dictionary on a mismatch, which a plain comparison
    // might not show clearly.
    EXPECT_EQ(bulletin->contextPropertyValue("userInfo"), expected) << bulletin->contextPropertyValue("userInfo").description();

    const auto actions = bulletin->supplementaryActionsForLayout(0);
    const std::vector<std::string> order{"Remind_in_15_identifier",  "Mark_completed_action",      "Launch_action_identifier",
                                         "Remind_in_1_hour_identifier", "Remind_tomorrow_identifier", "Close_action_identifier",
                                         "Reminders_snooze_options_identifier"};
    // The flat list holds all seven actions in an order unlike that of the layout, which refers to
    // them by identifier. The check is fatal because fixed positions are read next.
    ASSERT_EQ(identifiers(actions), order);
    // With refiring on, the quarter-hour snooze names its span; with refiring off the same
    // identifier has the plain snooze title.
    EXPECT_EQ(actions[0]->appearance->title, text("REMIND_ME_15_MINUTES"));
    EXPECT_EQ(actions[6]->appearance->title, text("REMINDER_SNOOZE_OPTIONS_BUTTON_TITLE"));
    // The very same object as the dismiss action, not a copy with an equal identifier.
    EXPECT_EQ(actions[5], bulletin->dismissAction);
    // The list of sub-actions is emptied once the layout is made.
    ASSERT_TRUE(bulletin->contextValue(kTemporarySnoozeSubActionsContextKey));
    EXPECT_TRUE(bulletin->contextValue(kTemporarySnoozeSubActionsContextKey)->objects().empty());
}

TEST_F(ReminderSnoozeTest, WithRefiringOffAndNoLinkTheLayoutHasSnoozeAndComplete) {
    setRefiring(false);
    auto provider = makeReminderProvider();
    post(provider, alertInfoFor(addReminderWithAlarm("Stretch", now() - 5)));
    const auto bulletin = calls(Function::AddBulletinForDestinations).at(0).bulletin;
    const Value layout = bulletin->contextPropertyValue("userInfo");
    EXPECT_EQ(layout["mainActionIdentifiers"], strings({"Mark_completed_action"}));
    // The key is still there with an empty dictionary, so a reader of the layout need not handle
    // its absence.
    EXPECT_EQ(layout["subActionIdentifiers"], Value::dictionary(std::vector<kestros::plist::Entry>{}));
    const auto actions = bulletin->supplementaryActionsForLayout(0);
    // The snooze is offered as an action although the main identifiers name only the completing
    // one.
    ASSERT_EQ(identifiers(actions), (std::vector<std::string>{"Remind_in_15_identifier", "Mark_completed_action"}));
    EXPECT_EQ(actions[0]->appearance->title, text("SNOOZE_REMINDER"));
}

TEST_F(ReminderSnoozeTest, SubActionsWithoutIdentifierAndTheLastOfTwoQuarterHourSnoozes) {
    setRefiring(true);
    auto provider = makeReminderProvider(false);
    auto info = alertInfo("Plain");
    auto bulletin = pst::PSTBulletinRequest::create();
    // The actions here are compared and never performed, so an empty callblock is enough.
    auto first = pst::PSTAction::actionWithCallblock({});
    first->identifier = "Remind_in_15_identifier";
    auto second = pst::PSTAction::actionWithCallblock({});
    // The same identifier as the first action on purpose, to see which of the two is kept.
    second->identifier = "Remind_in_15_identifier";
    auto nameless = pst::PSTAction::actionWithCallblock({});
    // The nameless action stands between the two, so skipping it must not end the walk before the
    // second is reached.
    bulletin->setContextValue(kTemporarySnoozeSubActionsContextKey,
                              pst::PSTContextValue::Objects{first, nameless, second});
    bulletin->dismissAction = pst::PSTAction::actionWithCallblock({});

    provider->setUpLayoutDataForPluginWithBulletin(bulletin, info);
    const auto actions = bulletin->supplementaryActionsForLayout(0);
    ASSERT_GE(actions.size(), 2u);
    // Of two actions with the same identifier the later one takes the first place.
    EXPECT_EQ(actions[0], second);
    EXPECT_TRUE(calendarLog().contains("Received snooze action without an identifier, ignoring it: "));
    // A dismiss action without identifier is neither an option nor bold.
    EXPECT_TRUE(calendarLog().contains("Received default action without an identifier, ignoring it: "));
    const Value layout = bulletin->contextPropertyValue("userInfo");
    // The options name the identifier twice, once for each action given, so duplicates are not
    // merged here. The nameless one is left out.
    EXPECT_EQ(layout["subActionIdentifiers"]["Reminders_snooze_options_identifier"],
              strings({"Remind_in_15_identifier", "Remind_in_15_identifier"}));
    EXPECT_FALSE(layout.contains("boldedActionIdentifier"));

    // Without a list of sub-actions the options are the dismiss action alone.
    auto bare = pst::PSTBulletinRequest::create();
    bare->dismissAction = pst::PSTAction::actionWithCallblock({});
    bare->dismissAction->identifier = "D";
    provider->setUpLayoutDataForPluginWithBulletin(bare, info);
    EXPECT_EQ(bare->contextPropertyValue("userInfo")["subActionIdentifiers"]["Reminders_snooze_options_identifier"], strings({"D"}));
}

TEST_F(ReminderSnoozeTest, SnoozeSpans) {
    auto provider = makeReminderProvider();
    auto reminder = addReminderWithAlarm("Tea", now() - 5);
    auto info = alertInfoFor(reminder);
    struct Case {
        int32_t span;
        const char* identifier;
        std::string title;
        double interval;
    };
    // Spans 7 and -1 are not known and fall back to the quarter hour with an empty title. Span 2
    // is missing because its interval depends on the time of day; it has its own test.
    const Case cases[] = {
        {0, "Remind_in_15_identifier", text("SNOOZE_REMINDER"), 900},
        {1, "Remind_in_1_hour_identifier", text("REMIND_ME_IN_1_HOUR"), 3600},
        {3, "Remind_tomorrow_identifier", text("REMIND_ME_TOMORROW"), 86400},
        {7, "Remind_in_15_identifier", "", 900},
        {-1, "Remind_in_15_identifier", "", 900},
    };
    for (const auto& c : cases) {
        // Names the span in a failure message, since the rows share the same checks.
        SCOPED_TRACE(c.span);
        auto action = provider->snoozeActionForAlertInfo(info, c.span);
        ASSERT_TRUE(action);
        EXPECT_EQ(action->identifier, c.identifier);
        EXPECT_EQ(action->appearance->title, c.title);
        EXPECT_EQ(action->activationMode, 1);
        EXPECT_EQ(snoozeIntervalOf(action), c.interval);
    }
    setShortSnooze(true);
    // The short setting turns the default of 900 seconds into 60.
    EXPECT_EQ(provider->_defaultSnoozeTime(), 60.0);
    EXPECT_EQ(snoozeIntervalOf(provider->snoozeActionForAlertInfo(info, 0)), 60);
    // Only span 0 follows the default snooze time; an unknown span stays at 900 with the short
    // setting on.
    EXPECT_EQ(snoozeIntervalOf(provider->snoozeActionForAlertInfo(info, 7)), 900);
}

TEST_F(ReminderSnoozeTest, TheEveningSpanEndsAtSevenAndIsNotOfferedFromFive) {
    auto provider = makeReminderProvider();
    struct Case {
        int hour, minute;
        std::optional<double> interval;
    };
    // The span runs to 19:00. From 16:59 that is 2 hours and 1 minute, 7260 seconds; from 9:30 it
    // is 34200. At 17:00 sharp there is no action any more, and none at 23:00.
    const Case cases[] = {{16, 59, 2 * 3600 + 60}, {17, 0, std::nullopt}, {9, 30, 9 * 3600 + 30 * 60}, {23, 0, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hour * 100 + c.minute);
        // The clock is set first, since the reminder's alarm and the interval to the evening are
        // both reckoned from it.
        setNow(at(3, 10, c.hour, c.minute));
        auto reminder = addReminderWithAlarm("Evening", now() - 5);
        auto action = provider->snoozeActionForAlertInfo(alertInfoFor(reminder), 2);
        // Checks both directions: an action where none is due fails just like a missing one.
        ASSERT_EQ(action != nullptr, c.interval.has_value());
        if (!action) continue;
        EXPECT_EQ(action->identifier, "Remind_this_evening_identifier");
        EXPECT_EQ(action->appearance->title, text("REMIND_ME_EVENING"));
        EXPECT_EQ(snoozeIntervalOf(action), *c.interval);
    }
}

TEST_F(ReminderSnoozeTest, MarkingCompletedAcknowledgesAndCompletesWhileSnoozingDoesNeither) {
    auto provider = makeReminderProvider();
    auto done = addReminderWithAlarm("Done soon", now() - 5);
    auto later = addReminderWithAlarm("Later", now() - 5);
    // Both alerts are posted first, so the empty list at the end shows that completing and
    // snoozing each removed one.
    post(provider, alertInfoFor(done));
    post(provider, alertInfoFor(later));

    auto complete = provider->_markAsCompletedActionWithAlertInfo(alertInfoFor(done));
    EXPECT_EQ(complete->identifier, "Mark_completed_action");
    EXPECT_EQ(complete->appearance->title, text("MARK_COMPLETED"));
    EXPECT_EQ(complete->activationMode, 1);
    complete->perform();
    drain();
    // Read back from the store by identifier, so the checks look at the saved state and not at the
    // object made above.
    auto stored = std::dynamic_pointer_cast<cal::CalReminder>(store()->calendarItemWithIdentifier(done->uniqueIdentifier()));
    EXPECT_TRUE(stored->isCompleted());
    EXPECT_TRUE(stored->alarms().front()->acknowledgedDate());
    EXPECT_TRUE(calendarLog().contains("Completed reminder: " + done->externalURI()));
    ASSERT_FALSE(cal::CalRemoteMutator::records().empty());
    // The latest record is read, so this must come before the snooze below adds its own.
    EXPECT_EQ(cal::CalRemoteMutator::records().back().operation, "setCompleted");
    EXPECT_EQ(cal::CalUsageStatistics::scalar("alarm.fire.complete", 5), 1);

    // Span 1 is one hour, which the log shows as 3600.0.
    provider->snoozeActionForAlertInfo(alertInfoFor(later), 1)->perform();
    drain();
    stored = std::dynamic_pointer_cast<cal::CalReminder>(store()->calendarItemWithIdentifier(later->uniqueIdentifier()));
    EXPECT_FALSE(stored->isCompleted());
    // Snoozing sets neither the completion nor the acknowledged date; it only sends an interval to
    // the mutator.
    EXPECT_FALSE(stored->alarms().front()->acknowledgedDate());
    EXPECT_TRUE(calendarLog().contains("Snoozed reminder: " + later->externalURI() + " duration: 3600.0"));
    EXPECT_EQ(cal::CalRemoteMutator::records().back().operation, "setSnoozeTimeInterval");
    EXPECT_EQ(cal::CalUsageStatistics::scalar("alarm.fire.snooze", 5), 1);
    // Both alerts are gone from the server.
    EXPECT_TRUE(provider->alerts().empty());
    // No action is offered for leaving a place here, so the result is null.
    EXPECT_FALSE(provider->_remindMeWhenILeaveActionWithAlertInfo(alertInfoFor(later)));
}

TEST_F(ReminderSnoozeTest, TheFullAndCompactLists) {
    auto provider = makeReminderProvider(false);
    auto plain = alertInfo("Plain");
    auto linked = alertInfo("Linked", "sms:+4366055501");
    // One bulletin serves all the calls, because with refiring on the snooze is left in its
    // context instead of the returned list.
    auto bulletin = pst::PSTBulletinRequest::create();

    setRefiring(false);
    EXPECT_EQ(identifiers(provider->supplementaryActionsForAlertInfo(plain, bulletin)),
              (std::vector<std::string>{"Remind_in_15_identifier", "View_supplementary_action_identifier",
                                        "Mark_completed_supplementary_action_identifier"}));
    setRefiring(true);
    // Against the list with refiring off, only the quarter-hour snooze is missing; the next lines
    // find it in the bulletin's context.
    EXPECT_EQ(identifiers(provider->supplementaryActionsForAlertInfo(plain, bulletin)),
              (std::vector<std::string>{"View_supplementary_action_identifier", "Mark_completed_supplementary_action_identifier"}));
    const auto* subActions = bulletin->contextValue(kTemporarySnoozeSubActionsContextKey);
    // The null test comes first, so a missing context value fails here and is not dereferenced.
    ASSERT_TRUE(subActions && subActions->objects().size() == 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<pst::PSTAction>(subActions->objects()[0])->appearance->title, text("REMIND_ME_15_MINUTES"));

    EXPECT_EQ(identifiers(provider->supplementaryActionsForCompactLayoutForAlertInfo(plain, bulletin)),
              (std::vector<std::string>{"Snooze_identifier_compact", "Mark_completed_action"}));
    // The compact list stays at two: with a link the launch action comes first and the completing
    // action gives way, while the snooze is kept.
    EXPECT_EQ(identifiers(provider->supplementaryActionsForCompactLayoutForAlertInfo(linked, bulletin)),
              (std::vector<std::string>{"Launch_action_identifier", "Snooze_identifier_compact"}));
}

}  // namespace
}  // namespace peltocalendar::testing
