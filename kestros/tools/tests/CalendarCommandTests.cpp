// kestrosctl calendar against the calendar database in a temporary device root: what the commands
// print and store, and how they refuse wrong input without storing anything.
#include <gtest/gtest.h>

#include <iostream>

#include "Commands.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/testing/DeviceTest.h"

namespace kestrosctl {
// The program's error writer, for the commands linked into these tests without its main.
int fail(const std::string& message) {
    // The text goes to std::cerr, where the fixture's capture picks it up, so a test can search
    // for the message in err.
    std::cerr << "kestrosctl: " << message << "\n";
    // Returning the failing status lets a command report and leave in one statement; the refusal
    // test expects exactly this 1.
    return 1;
}
}  // namespace kestrosctl

namespace {

namespace cal = kestros::calendar;

// Runs calendar commands against the temporary device's database. Tests check the stored result
// through a CalStore they create themselves after the command, so they see what was saved and not
// objects the command still held.
class CalendarCommandTest : public kestros::testing::DeviceTest {
protected:
    struct Run {
        int status;
        std::string out, err;
    };
    // Standard output and error are returned apart, because a refused command must leave the first
    // empty and explain itself in the second.
    Run run(kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = kestrosctl::runCalendar(args);
        std::string out = ::testing::internal::GetCapturedStdout();
        std::string err = ::testing::internal::GetCapturedStderr();
        return {status, out, err};
    }
};

TEST_F(CalendarCommandTest, AddsAnEventWithItsAlarmAndListsIt) {
    // A fixed base makes the dates independent of the clock. Both offsets count from it: the start
    // is 800000000 + 120 and the alarm 800000000 + 60, which is 60 seconds before the event
    // starts.
    auto r = run({"add-event", "Standup", "--start-in", "120", "--duration", "1800", "--alarm-in", "60", "--base", "800000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("added event "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"Standup\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("added alarm "), std::string::npos) << r.out;
    auto store = cal::CalStore::create();
    // The event runs from 800000120 to 800001920, past the window's end at 800001000, so it is
    // found although it only partly lies inside.
    auto events = store->eventsMatchingPredicate(store->predicateForEventsWithStartDate(800000000, 800001000, std::nullopt));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->startDate(), 800000120);
    ASSERT_EQ(events[0]->alarms().size(), 1u);
    // The alarm is stored as an absolute date; 800000060 shows that --alarm-in is added to the
    // base and not to the start.
    EXPECT_EQ(events[0]->alarms()[0]->absoluteDate(), 800000060);

    auto listed = run({"list"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("\"Standup\""), std::string::npos) << listed.out;
}

// The first reminder on a device without lists makes one "Reminders" list; later ones use it.
TEST_F(CalendarCommandTest, TheFirstReminderMakesTheOneDefaultList) {
    auto first = run({"add-reminder", "Water plants"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("added calendar "), std::string::npos) << first.out;
    auto second = run({"add-reminder", "Call the garage"});
    ASSERT_EQ(second.status, 0) << second.err;
    // The absence of this line matters as much as the success: a second "added calendar" would
    // mean that the existing list was not found.
    EXPECT_EQ(second.out.find("added calendar "), std::string::npos) << second.out;
    auto store = cal::CalStore::create();
    auto lists = store->calendarsForEntityType(cal::kEntityTypeReminder);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]->title(), "Reminders");
    auto all = store->remindersMatchingPredicate(cal::CalPredicate{cal::CalPredicate::kAllReminders, 0, 0, std::nullopt});
    ASSERT_EQ(all.size(), 2u);
    // Comparing identifiers and not titles shows that both reminders are in the very same list,
    // since two lists could share a title.
    for (const auto& r : all) EXPECT_EQ(r->calendar()->calendarIdentifier(), lists[0]->calendarIdentifier());
}

TEST_F(CalendarCommandTest, RefusesWrongInputWithAMessageAndStoresNothing) {
    // Several rows are words that parse as numbers and must still be refused: "nan" and "inf" are
    // not finite, "1e300" and "1e12" are far too large, and "1.5" is not whole. "-1e19" lies below
    // the smallest 64-bit integer, about -9.22e18, so it has to be refused before any conversion.
    // The rows with unknown identifiers are well formed and fail only at the lookup.
    struct Case {
        kestrosctl::Args args;
        const char* message;
    } cases[] = {
        {{}, "usage: kestrosctl calendar"},
        {{"frobnicate"}, "usage: kestrosctl calendar"},
        {{"add-event"}, "add-event needs a title"},
        {{"add-event", "A", "--start-in"}, "--start-in needs a value"},
        {{"add-event", "A", "--start-in", "soon"}, "--start-in and --duration take seconds"},
        {{"add-event", "A", "--start-in", "1e300"}, "--start-in and --duration take seconds"},
        {{"add-event", "A", "--duration", "-5"}, "--start-in and --duration take seconds"},
        {{"add-event", "A", "--alarm-in", "nan"}, "--alarm-in takes seconds"},
        {{"add-event", "A", "--alarm-in", "1e12"}, "--alarm-in takes seconds"},
        {{"add-event", "A", "--base", "inf"}, "--base takes seconds"},
        {{"add-event", "A", "--bogus"}, "unknown option --bogus"},
        {{"add-event", "A", "--calendar", "NO-SUCH"}, "no calendar NO-SUCH"},
        {{"add-reminder", "B", "--due-in", "9e15"}, "--due-in takes seconds"},
        {{"add-reminder", "B", "--alarm-in", "x"}, "--alarm-in takes seconds"},
        {{"add-notification", "invitation", "C", "--status", "1e300"}, "--status takes a whole number"},
        {{"add-notification", "invitation", "C", "--status", "1.5"}, "--status takes a whole number"},
        {{"add-notification", "invitation", "C", "--change-type", "-1e19"}, "--change-type takes a whole number"},
        {{"add-notification", "99", "C"}, "unknown notification kind 99"},
        {{"add-notification", "1e300", "C"}, "unknown notification kind 1e300"},
        {{"add-notification", "invitation", "C", "--from", "Only Name"}, "--from needs a name and an e-mail address"},
        {{"acknowledge", "NOPE"}, "no event or reminder NOPE"},
        {{"complete"}, "complete REMINDER-ID"},
        {{"remove", "NOPE"}, "nothing with the identifier NOPE"},
    };
    // Taken before the first refused command, so that the comparison at the end covers the whole
    // table.
    const int32_t before = cal::CalStore::create()->sequenceNumber();
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << ::testing::PrintToString(c.args) << ": " << r.err;
        // Nothing may be printed as added before the refusal, so even a row with a good title and
        // one bad option has to leave this empty.
        EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
    }
    auto store = cal::CalStore::create();
    // The window reaches far to both sides of zero, so an event stored with an odd date would be
    // found as well as one near the present.
    EXPECT_TRUE(store->eventsMatchingPredicate(store->predicateForEventsWithStartDate(-1e12, 1e12, std::nullopt)).empty());
    EXPECT_TRUE(store->eventNotifications().empty());
    // Not even a default calendar or list was made for a refused command.
    EXPECT_EQ(store->sequenceNumber(), before);
}

}  // namespace
