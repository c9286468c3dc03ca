// The calendar database in a temporary device root: saves and their change record, look-ups,
// the alarm-occurrence query, the file shared between writers, notifications and their monitor,
// and the low-level row access.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "kestros/calendar/CalendarDBRows.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/calendar/CalendarStore.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::calendar {
namespace {

using plist::Value;

// Counted in seconds, so kNoon - 600 is ten minutes earlier. The queries running from 0 to 2e9
// enclose it and serve as a look at all dates used here.
constexpr CalDate kNoon = 800000000;  // some day in 2026, 00:53 UTC; only differences matter

// Gives each test a store that already holds one event calendar and one reminder list. Their saves
// have moved the sequence number before the test body runs, so tests read the number themselves
// and compare against that instead of expecting a fixed value.
class CalendarDatabaseTest : public testing::DeviceTest {
protected:
    // The base set-up comes first because the store and both saves need the temporary root. A
    // failed ASSERT here keeps the test body from running, so tests may rely on both calendars
    // being stored.
    void SetUp() override {
        DeviceTest::SetUp();
        store = CalStore::create();
        home = CalCalendar::create(kEntityTypeEvent);
        home->setCalendarIdentifier("CAL-HOME");
        home->setTitle("Home");
        ASSERT_TRUE(store->saveCalendar(home).ok());
        chores = CalCalendar::create(kEntityTypeReminder);
        chores->setCalendarIdentifier("CAL-CHORES");
        chores->setTitle("Chores");
        ASSERT_TRUE(store->saveCalendar(chores).ok());
    }

    // Builds an event that is not saved yet. The dates are passed on without a check, which lets
    // tests make an event that ends before it starts, and the calendar is set because a save
    // without one is refused.
    std::shared_ptr<CalEvent> event(const std::string& title, CalDate start, CalDate end,
                                    std::vector<std::shared_ptr<CalAlarm>> alarms = {}) {
        auto e = CalEvent::create();
        e->setCalendar(home);
        e->setTitle(title);
        e->setStartDate(start);
        e->setEndDate(end);
        e->setAlarms(std::move(alarms));
        return e;
    }

    // Builds an unsaved reminder in the reminder list. Without a due date the components stay
    // unset, which makes an undated reminder. A relative alarm counts from the due date: with due
    // kNoon + 200 and offset 0 it fires at kNoon + 200.
    std::shared_ptr<CalReminder> reminder(const std::string& title, std::optional<CalDate> due,
                                          std::vector<std::shared_ptr<CalAlarm>> alarms = {}) {
        auto r = CalReminder::create();
        r->setCalendar(chores);
        r->setTitle(title);
        if (due) r->setDueDateComponents(CalDateComponents::fromDate(*due, "GMT"));
        r->setAlarms(std::move(alarms));
        return r;
    }

    std::shared_ptr<CalStore> store;
    std::shared_ptr<CalCalendar> home, chores;
};

// ---------------------------------------------------------------------------------------------
// Sequence and changes.

TEST_F(CalendarDatabaseTest, EachSaveBumpsTheSequenceAndNamesWhatChanged) {
    auto e = event("Dentist", kNoon, kNoon + 1800, {CalAlarm::alarmWithRelativeOffset(-600)});
    const int32_t before = store->sequenceNumber();
    ASSERT_TRUE(store->saveEvent(e, kCalSpanThisEvent).ok());
    EXPECT_EQ(store->sequenceNumber(), before + 1);
    // The number passed is the last one the caller has seen, and the answer covers what came after
    // it. Asking with the value read before the save therefore reports that save, with the alarms
    // key set because the event brought its alarm along.
    auto added = store->changesSinceSequenceNumber(before);
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->contains(kCalChangesEventsKey));
    EXPECT_TRUE(added->contains(kCalChangesAlarmsKey));
    EXPECT_FALSE(added->contains(kCalChangesCalendarsKey));

    // One edit to a stored event. The alarms flag says whether the save must also be reported
    // under the alarms key; the events key is expected either way, since an alarm belongs to its
    // event.
    struct Case {
        const char* what;
        std::function<void(CalEvent&)> change;
        bool alarms;
    };
    // The order matters, because each case works on what the one before it saved. The event has
    // one alarm for the first two cases, two after the third, and one again after the fourth
    // removes the first of them. Reordering could leave alarms()[0] pointing at a different alarm.
    const Case cases[] = {
        {"a new title", [](CalEvent& x) { x.setTitle("Dentist, Dr Vanhala"); }, false},
        {"an acknowledged alarm", [](CalEvent& x) { x.alarms()[0]->setAcknowledgedDate(kNoon - 500); }, true},
        {"a second alarm", [](CalEvent& x) { x.addAlarm(CalAlarm::alarmWithAbsoluteDate(kNoon - 60)); }, true},
        {"a removed alarm", [](CalEvent& x) { x.removeAlarm(x.alarms()[0]); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t n = store->sequenceNumber();
        // A fresh copy is taken in each round, so the edit builds on the stored state. The object
        // e still has the state of its first save, and saving it here would undo the earlier
        // cases.
        auto copy = store->eventWithIdentifier(e->uniqueIdentifier());
        ASSERT_TRUE(copy);
        c.change(*copy);
        ASSERT_TRUE(store->saveEvent(copy, kCalSpanAllEvents).ok());
        EXPECT_EQ(store->sequenceNumber(), n + 1);
        auto changes = store->changesSinceSequenceNumber(n);
        ASSERT_TRUE(changes);
        EXPECT_TRUE(changes->contains(kCalChangesEventsKey));
        EXPECT_EQ(changes->contains(kCalChangesAlarmsKey), c.alarms);
    }

    // Saving what is already stored is no change at all.
    const int32_t n = store->sequenceNumber();
    // The copy is saved untouched, so the sequence stays at n. Asking for changes since n then
    // gives no value at all rather than an empty set, and so does asking from n + 5, a number not
    // reached yet.
    ASSERT_TRUE(store->saveEvent(store->eventWithIdentifier(e->uniqueIdentifier()), kCalSpanThisEvent).ok());
    EXPECT_EQ(store->sequenceNumber(), n);
    EXPECT_FALSE(store->changesSinceSequenceNumber(n));
    EXPECT_FALSE(store->changesSinceSequenceNumber(n + 5));

    // A calendar change is reported under its own key.
    home->setTitle("Home and garden");
    ASSERT_TRUE(store->saveCalendar(home).ok());
    auto calendars = store->changesSinceSequenceNumber(n);
    ASSERT_TRUE(calendars);
    EXPECT_TRUE(calendars->contains(kCalChangesCalendarsKey));
    EXPECT_FALSE(calendars->contains(kCalChangesAlarmsKey));
}

TEST_F(CalendarDatabaseTest, ChangesSinceASequenceBeforeTheRecordReportEverything) {
    // A file written by a writer that kept no record of its changes.
    ASSERT_TRUE(plist::writeFile(root::path(kCalendarStoreFile),
                                 Value::dictionary({{"sequence", Value::integer(int64_t(40))}, {"calendars", Value::array({})}}),
                                 plist::Format::Binary)
                    .ok());
    // Opens a database of its own on the file just written, since the fixture's store was loaded
    // before that write. The sequence is taken over from the file, 40.
    auto other = CalStore::create(CalDatabase::open(root::path(kCalendarStoreFile)));
    EXPECT_EQ(other->sequenceNumber(), 40);
    // Nothing tells what happened between 3 and 40, so the answer is marked truncated and claims
    // the kinds asked about as changed, even alarms, of which the file has none. A caller then
    // reads everything anew instead of missing a change.
    auto all = other->changesSinceSequenceNumber(3);
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->truncated);
    EXPECT_TRUE(all->contains(kCalChangesAlarmsKey));
    EXPECT_TRUE(all->contains(kCalChangesCalendarsKey));
}

// ---------------------------------------------------------------------------------------------
// Rejects.

TEST_F(CalendarDatabaseTest, RefusesItemsWithoutACalendarOfTheirKindAndEventsEndingBeforeTheyStart) {
    auto noCalendar = event("Floating", kNoon, kNoon + 60);
    noCalendar->setCalendar(nullptr);
    auto unknown = event("Elsewhere", kNoon, kNoon + 60);
    // This calendar has an identifier but is never saved. It shows that having a calendar object
    // is not enough; the store must know it.
    auto gone = CalCalendar::create(kEntityTypeEvent);
    gone->setCalendarIdentifier("CAL-NOT-SAVED");
    unknown->setCalendar(gone);
    auto wrongKind = event("In a list", kNoon, kNoon + 60);
    wrongKind->setCalendar(chores);
    auto backwards = event("Backwards", kNoon, kNoon - 1);
    auto reminderWithout = reminder("Nowhere", kNoon);
    reminderWithout->setCalendar(nullptr);

    const int32_t n = store->sequenceNumber();
    // Holds the outcome of a save together with the error code it must carry.
    struct Case {
        const char* what;
        Status status;
        int64_t code;
    };
    // The saves run while this array is built, before the loop starts. That is why the sequence
    // number is read above it and compared only after the loop: one comparison covers the five
    // refusals.
    const Case cases[] = {
        {"no calendar", store->saveEvent(noCalendar, kCalSpanThisEvent), kCalStoreErrorNoCalendar},
        {"a calendar the store lacks", store->saveEvent(unknown, kCalSpanThisEvent), kCalStoreErrorNoCalendar},
        {"a reminder list", store->saveEvent(wrongKind, kCalSpanThisEvent), kCalStoreErrorNoCalendar},
        {"end before start", store->saveEvent(backwards, kCalSpanThisEvent), kCalStoreErrorInvalidDates},
        {"a reminder without list", store->saveReminder(reminderWithout), kCalStoreErrorNoCalendar},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.status.ok());
        EXPECT_EQ(c.status.error().domain(), kCalStoreErrorDomain);
        EXPECT_EQ(c.status.error().code(), c.code);
    }
    // A refused save uses up no sequence number, and the item still counts as new, so the caller
    // can correct it and save it again.
    EXPECT_EQ(store->sequenceNumber(), n);
    EXPECT_TRUE(noCalendar->isNew());

    // An uncommitted refused save fails the commit and leaves the database as it was.
    ASSERT_TRUE(store->saveEvent(event("Fine", kNoon, kNoon + 60), kCalSpanThisEvent, false).ok());
    // With commit put off, the save of the backwards event answers ok, because the dates are
    // judged at commit time. A caller that batches saves must look at the result of commit(), not
    // at the single saves.
    ASSERT_TRUE(store->saveEvent(backwards, kCalSpanThisEvent, false).ok());
    EXPECT_FALSE(store->commit().ok());
    EXPECT_EQ(store->sequenceNumber(), n);
    // The valid event of the same batch is missing too: a commit lands as a whole or not at all.
    EXPECT_TRUE(store->eventsMatchingPredicate(store->predicateForEventsWithStartDate(0, 2e9, std::nullopt)).empty());
}

TEST_F(CalendarDatabaseTest, QueriesWhoseEndIsBeforeTheirStartAreEmpty) {
    ASSERT_TRUE(store->saveEvent(event("Lunch", kNoon, kNoon + 3600, {CalAlarm::alarmWithAbsoluteDate(kNoon)}),
                                 kCalSpanThisEvent)
                    .ok());
    ASSERT_TRUE(store->saveReminder(reminder("Post", kNoon)).ok());
    // Both bounds, kNoon + 10 and kNoon, lie within the lunch, so a plain overlap test could find
    // it. The empty result shows that the order of the bounds is checked. The alarm window below
    // is built the same way, reversed around the alarm at kNoon.
    EXPECT_TRUE(store->eventsMatchingPredicate(store->predicateForEventsWithStartDate(kNoon + 10, kNoon, std::nullopt)).empty());
    EXPECT_TRUE(store->alarmOccurrencesBetweenStartDate(kNoon + 1, kNoon - 1, std::nullopt).empty());
    EXPECT_TRUE(store->remindersMatchingPredicate(
                         store->predicateForIncompleteRemindersWithDueDateStarting(kNoon + 1, kNoon - 1, std::nullopt))
                    .empty());
    // The same data with the bounds in order does give the event, so the empty answers above come
    // from the reversed bounds and not from missing data.
    EXPECT_EQ(store->eventsMatchingPredicate(store->predicateForEventsWithStartDate(kNoon, kNoon + 10, std::nullopt)).size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Alarm occurrences.

TEST_F(CalendarDatabaseTest, AlarmOccurrencesInAWindowIncludeBothBoundsAndOnlyAlarmsThatFireAtATime) {
    // The two alarms fire at kNoon - 300, counted from the start, and at kNoon + 100, given
    // outright. The windows below are laid around these two times.
    auto standup = event("Stand-up", kNoon, kNoon + 900,
                         {CalAlarm::alarmWithRelativeOffset(-300), CalAlarm::alarmWithAbsoluteDate(kNoon + 100)});
    standup->setTimeZone("Europe/Helsinki");
    ASSERT_TRUE(store->saveEvent(standup, kCalSpanThisEvent).ok());
    // This alarm has the same offset of 0 as its neighbour on the reminder, but it is tied to
    // arriving at a place. It must not show up in a time window, so kNoon + 200 is expected once
    // and not twice.
    auto located = CalAlarm::alarmWithRelativeOffset(0);
    located->setStructuredLocation(CalStructuredLocation{"Office", "Kauppakatu 3", {}, CalGeoCoordinates{61.5, 23.8}, {}, 100});
    located->setProximity(kCalAlarmProximityEnter);
    auto milk = reminder("Milk", kNoon + 200, {CalAlarm::alarmWithRelativeOffset(0), located});
    ASSERT_TRUE(store->saveReminder(milk).ok());
    // Its alarm would fire at kNoon + 50, inside several of the windows below. It is absent from
    // the expected lists because the reminder is completed.
    auto done = reminder("Done already", kNoon + 50, {CalAlarm::alarmWithRelativeOffset(0)});
    done->setCompletionDate(kNoon - 1000);
    ASSERT_TRUE(store->saveReminder(done).ok());

    struct Case {
        CalDate start, end;
        std::optional<std::set<std::string>> calendars;
        std::vector<CalDate> fires;
    };
    // The first window runs exactly from the first alarm to the last and includes both; drawing
    // each end in by one second leaves just kNoon + 100. No calendar set means no filter, whereas
    // an empty set admits no calendar and finds nothing. The last window starts after the latest
    // alarm.
    const Case cases[] = {
        {kNoon - 300, kNoon + 200, std::nullopt, {kNoon - 300, kNoon + 100, kNoon + 200}},
        {kNoon - 299, kNoon + 199, std::nullopt, {kNoon + 100}},
        {kNoon - 1000, kNoon + 1000, std::set<std::string>{"CAL-HOME"}, {kNoon - 300, kNoon + 100}},
        {kNoon - 1000, kNoon + 1000, std::set<std::string>{"CAL-CHORES"}, {kNoon + 200}},
        {kNoon - 1000, kNoon + 1000, std::set<std::string>{}, {}},
        {kNoon + 300, kNoon + 301, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        auto list = store->alarmOccurrencesBetweenStartDate(c.start, c.end, c.calendars);
        std::vector<CalDate> fires;
        for (const auto& o : list) fires.push_back(o.fireDate);
        EXPECT_EQ(fires, c.fires) << c.start - kNoon << ".." << c.end - kNoon;
    }

    // Start and end may be the same moment. The window is then one instant wide and still finds
    // the alarm firing at it.
    auto list = store->alarmOccurrencesBetweenStartDate(kNoon - 300, kNoon - 300, std::nullopt);
    ASSERT_EQ(list.size(), 1u);
    const auto& o = list[0];
    // The stored copy is fetched for comparison, so the occurrence is checked against what a later
    // look-up will give.
    auto saved = store->eventWithIdentifier(standup->uniqueIdentifier());
    EXPECT_EQ(o.ownerURL, saved->URL());
    EXPECT_EQ(o.ownerObjectID, saved->objectID());
    EXPECT_EQ(o.ownerObjectID.entityType, kCalEntityKindEvent);
    // The owner's date is the start of the event, not the time the alarm fires, which is 300
    // seconds earlier. Code that shows an alarm needs both.
    EXPECT_EQ(o.ownerDate, kNoon);
    EXPECT_EQ(o.ownerTimeZone, "Europe/Helsinki");
    EXPECT_EQ(o.alarmObjectID, saved->alarms()[0]->objectID());
    EXPECT_EQ(o.alarmObjectID.entityType, kCalEntityKindAlarm);
    EXPECT_EQ(o.externalID, saved->alarms()[0]->externalID());
    EXPECT_FALSE(o.acknowledgedDate);

    auto reminderList = store->alarmOccurrencesBetweenStartDate(kNoon + 200, kNoon + 200, std::nullopt);
    ASSERT_EQ(reminderList.size(), 1u);
    EXPECT_EQ(CalURLScheme(reminderList[0].ownerURL), kCalReminderURLScheme);
    EXPECT_EQ(reminderList[0].ownerObjectID.entityType, kCalEntityKindReminder);
    EXPECT_EQ(reminderList[0].ownerTimeZone, "");
}

TEST_F(CalendarDatabaseTest, TheAsynchronousOccurrenceQueryAnswersOnceOnAnotherQueue) {
    ASSERT_TRUE(store->saveEvent(event("Yoga", kNoon, kNoon + 60, {CalAlarm::alarmWithAbsoluteDate(kNoon - 30)}),
                                 kCalSpanThisEvent)
                    .ok());
    int answers = 0;
    std::vector<CalAlarmOccurrence> got;
    // The callback writes into locals of this test by reference. They are still alive when it
    // runs, because drain() below carries out the waiting work before the test returns.
    store->alarmOccurrencesBetweenStartDateAsync(kNoon - 60, kNoon, std::nullopt, [&](std::vector<CalAlarmOccurrence> list) {
        ++answers;
        got = std::move(list);
    });
    // Still zero right after the call: the answer is not given from inside it. A caller must not
    // expect its result before the queue has run.
    EXPECT_EQ(answers, 0);
    drain();
    EXPECT_EQ(answers, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].fireDate, kNoon - 30);
}

// ---------------------------------------------------------------------------------------------
// Look-ups.

TEST_F(CalendarDatabaseTest, ItemsAreFoundByURLExternalIdentifierAndObjectIdentifier) {
    auto e = event("Choir", kNoon, kNoon + 5400, {CalAlarm::alarmWithRelativeOffset(-900)});
    // The identifier has a slash and an at sign on purpose. Left as they are they would change how
    // the URL is split, so they must appear as %2F and %40 and be turned back on look-up.
    e->setUniqueIdentifier("choir/2026@home");
    e->setCalendarItemExternalIdentifier("server-uid-77");
    ASSERT_TRUE(store->saveEvent(e, kCalSpanThisEvent).ok());
    auto r = reminder("Buy strings", kNoon);
    r->setUniqueIdentifier("strings/violin@shop");
    ASSERT_TRUE(store->saveReminder(r).ok());

    // URLs carry identifiers escaped, and read back to the same item.
    EXPECT_EQ(e->URL(), "x-quillon-calevent://choir%2F2026%40home");
    EXPECT_EQ(r->URL(), "x-quillon-reminder://strings%2Fviolin%40shop");
    ASSERT_TRUE(store->_eventWithURI(e->URL(), true));
    EXPECT_EQ(store->_eventWithURI(e->URL(), true)->title(), "Choir");
    EXPECT_EQ(store->occurrenceForURL(e->URL())->startDate(), kNoon);
    EXPECT_EQ(store->reminderWithExternalURI(r->URL())->title(), "Buy strings");
    // The wrong scheme finds nothing.
    EXPECT_FALSE(store->_eventWithURI(r->URL(), false));
    EXPECT_FALSE(store->reminderWithExternalURI(e->URL()));
    EXPECT_FALSE(store->_eventWithURI("x-quillon-calevent://no-such-event", false));

    auto byExternal = store->calendarItemsWithExternalIdentifier("server-uid-77");
    ASSERT_EQ(byExternal.size(), 1u);
    EXPECT_TRUE(byExternal[0]->isEvent());
    // Without an account identifier, an item's external identifier is its own.
    auto ownID = store->calendarItemsWithExternalIdentifier("strings/violin@shop");
    ASSERT_EQ(ownID.size(), 1u);
    EXPECT_TRUE(ownID[0]->isReminder());
    EXPECT_TRUE(store->calendarItemsWithExternalIdentifier("nothing").empty());

    // Object identifiers round-trip through their URI and name their kind.
    auto alarmID = e->alarms()[0]->objectID();
    auto parsed = CalObjectID::objectIDWithURL(alarmID.URIRepresentation());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, alarmID);
    // One look-up serves several kinds and answers with a common base, hence the cast. The alarm
    // comes back tied to its owner, and that is what lets fireDate() work: the offset of -900 is
    // applied to the owner's start.
    auto alarm = std::dynamic_pointer_cast<CalAlarm>(store->publicObjectWithObjectID(alarmID));
    ASSERT_TRUE(alarm);
    EXPECT_EQ(alarm->externalID(), e->alarms()[0]->externalID());
    ASSERT_TRUE(alarm->owner());
    EXPECT_EQ(alarm->owner()->title(), "Choir");
    EXPECT_EQ(alarm->fireDate(), kNoon - 900);
    EXPECT_FALSE(store->publicObjectWithObjectID(CalObjectID{kCalEntityKindAlarm, 9999}));
    // An event's row is not a reminder's.
    EXPECT_FALSE(store->publicObjectWithObjectID(CalObjectID{kCalEntityKindReminder, e->objectID().rowID}));
    EXPECT_TRUE(std::dynamic_pointer_cast<CalCalendar>(store->publicObjectWithObjectID(home->objectID())));
    // In turn: no row, row zero, an unknown kind, a character after the number, a foreign scheme
    // and an empty string. Parsing must take up the whole text, so 1x is not read as 1.
    for (const char* bad : {"x-quillon-calobject://4", "x-quillon-calobject://4/0", "x-quillon-calobject://9/1",
                            "x-quillon-calobject://4/1x", "mailto:4/1", ""})
        EXPECT_FALSE(CalObjectID::objectIDWithURL(bad)) << bad;

    // A checked look-up leaves out an event whose calendar is gone; an unchecked one finds it.
    ASSERT_TRUE(store->removeCalendar(home).ok());
    EXPECT_FALSE(store->_eventWithURI(e->URL(), true));
}

TEST_F(CalendarDatabaseTest, LookUpsAnswerCopiesThatChangeNothingUntilSaved) {
    auto e = event("Sauna", kNoon, kNoon + 3600);
    ASSERT_TRUE(store->saveEvent(e, kCalSpanThisEvent).ok());
    auto a = store->eventWithIdentifier(e->uniqueIdentifier());
    auto b = store->eventWithIdentifier(e->uniqueIdentifier());
    ASSERT_TRUE(a && b);
    // Two look-ups give two objects with equal contents. An edit to one reaches neither the other
    // nor the store, so callers can prepare changes freely and drop them by not saving.
    EXPECT_NE(a, b);
    a->setTitle("Sauna (cancelled)");
    EXPECT_EQ(store->eventWithIdentifier(e->uniqueIdentifier())->title(), "Sauna");
    // isEqual compares contents, whereas the check on a and b above compares pointers.
    EXPECT_TRUE(b->isEqual(*store->eventWithIdentifier(e->uniqueIdentifier())));
    EXPECT_FALSE(a->isEqual(*b));
    EXPECT_EQ(a->eventStore(), store);
    EXPECT_EQ(a->calendar()->calendarIdentifier(), "CAL-HOME");
}

TEST_F(CalendarDatabaseTest, RemindersDueByADateComeInDueOrderWithoutCompletedOnes) {
    // The reminders are saved out of due order, so an answer in the order of saving would fail.
    // This one is due 60 seconds past the limit used below and must be left out.
    ASSERT_TRUE(store->saveReminder(reminder("Later", kNoon + 60)).ok());
    ASSERT_TRUE(store->saveReminder(reminder("Earliest", kNoon - 3600)).ok());
    ASSERT_TRUE(store->saveReminder(reminder("Undated", std::nullopt)).ok());
    auto done = reminder("Done", kNoon - 60);
    done->setCompleted(true);
    EXPECT_TRUE(done->isCompleted());
    ASSERT_TRUE(store->saveReminder(done).ok());
    ASSERT_TRUE(store->saveReminder(reminder("Now", kNoon)).ok());
    // The missing start leaves the range open towards the past, which brings in the overdue
    // reminder. The end is inclusive, since the one due exactly at kNoon is expected as well.
    auto due = store->remindersMatchingPredicate(
        store->predicateForIncompleteRemindersWithDueDateStarting(std::nullopt, kNoon, std::nullopt),
        kCalReminderSortOrderDueDateAscending);
    std::vector<std::string> titles;
    for (const auto& r : due) titles.push_back(r->title());
    EXPECT_EQ(titles, (std::vector<std::string>{"Earliest", "Now"}));
}

TEST_F(CalendarDatabaseTest, SnoozingAddsOneAlarmAtNowPlusTheIntervalAndKeepsTheOriginal) {
    auto r = reminder("Call the plumber", kNoon, {CalAlarm::alarmWithRelativeOffset(0)});
    ASSERT_TRUE(store->saveReminder(r).ok());
    auto original = r->alarms()[0];
    // Both snoozes name the original alarm, not the snooze alarm. The second finds the alarm made
    // by the first through that link and moves it, so two alarms remain and not three.
    r->snoozeAlarm(original, 900);
    r->snoozeAlarm(original, 60);  // a second snooze moves the snooze alarm
    ASSERT_EQ(r->alarms().size(), 2u);
    EXPECT_EQ(r->alarms()[0]->externalID(), original->externalID());
    EXPECT_FALSE(r->alarms()[0]->acknowledgedDate());
    ASSERT_TRUE(r->alarms()[1]->isSnoozed());
    EXPECT_EQ(r->alarms()[1]->snoozedFromExternalID(), original->externalID());
    // The snooze time depends on the clock at the moment of the call, so only its presence is
    // checked here.
    ASSERT_TRUE(r->alarms()[1]->absoluteDate());
    // The snoozes so far changed just the object in memory. The save makes them one stored change,
    // and the reminder read back has both alarms.
    const int32_t n = store->sequenceNumber();
    ASSERT_TRUE(store->saveReminder(r).ok());
    EXPECT_TRUE(store->changesSinceSequenceNumber(n)->contains(kCalChangesAlarmsKey));
    EXPECT_EQ(store->reminderWithExternalURI(r->URL())->alarms().size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// The file and other writers.

TEST_F(CalendarDatabaseTest, ASaveInOneProcessIsReloadedByAnotherThroughTheFileAndTheNotification) {
    // A second database object on the same file plays the part of another process. It shares no
    // memory with the first one's data and learns of changes through the file and the posted
    // notification.
    auto second = CalDatabase::open(root::path(kCalendarStoreFile));
    auto theirs = CalStore::create(second);
    std::atomic<int> ourChanges{0}, theirChanges{0};
    auto& center = notify::NotificationCenter::defaultCenter();
    // Each observer is bound to one store as the sender, which keeps the two counters apart even
    // though both stores live in this process.
    auto t1 = center.addObserver(kCalStoreChangedNotification, store.get(), [&](const notify::Notification&) { ++ourChanges; });
    auto t2 = center.addObserver(kCalStoreChangedNotification, theirs.get(), [&](const notify::Notification&) { ++theirChanges; });
    int systemWide = 0;
    // An immediate observer is called during the post, so the count can be checked right after the
    // save, before drain(). The other database reacts only once the queue is drained.
    auto t3 = notify::DistributedCenter::defaultCenter().addImmediateObserver(
        kCalDatabaseChangedNotification, std::nullopt, [&](const notify::DistributedNotification&) { ++systemWide; });
    ASSERT_TRUE(t3);

    auto e = event("Book club", kNoon, kNoon + 7200, {CalAlarm::alarmWithAbsoluteDate(kNoon - 60)});
    ASSERT_TRUE(store->saveEvent(e, kCalSpanThisEvent).ok());
    EXPECT_EQ(systemWide, 1);
    EXPECT_EQ(ourChanges, 1);
    EXPECT_EQ(theirChanges, 0);
    // Until the notification is handled, the second store answers from its old data. The event is
    // missing here and present after drain().
    EXPECT_FALSE(theirs->eventWithIdentifier(e->uniqueIdentifier()));
    drain();
    EXPECT_EQ(theirChanges, 1);
    EXPECT_EQ(ourChanges, 1);  // our own post is not reloaded
    auto seen = theirs->eventWithIdentifier(e->uniqueIdentifier());
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->title(), "Book club");
    EXPECT_EQ(theirs->sequenceNumber(), store->sequenceNumber());

    // The other writer changes the event; its save starts from the file, so ours is kept as well.
    seen->alarms()[0]->setAcknowledgedDate(kNoon - 50);
    ASSERT_TRUE(theirs->saveEvent(seen, kCalSpanAllEvents).ok());
    // Read before drain(), so this is the last state our side knew. The change made by the other
    // side is then reported as newer than n.
    const int32_t n = store->sequenceNumber();
    drain();
    EXPECT_EQ(ourChanges, 2);
    auto back = store->eventWithIdentifier(e->uniqueIdentifier());
    EXPECT_EQ(back->alarms()[0]->acknowledgedDate(), kNoon - 50);
    auto changes = store->changesSinceSequenceNumber(n);
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->contains(kCalChangesAlarmsKey));

    // Both write without hearing each other first: neither save is lost.
    ASSERT_TRUE(store->saveReminder(reminder("Ours", kNoon)).ok());
    ASSERT_TRUE(theirs->saveReminder(reminder("Theirs", kNoon)).ok());
    drain();
    for (const auto& s : {store, theirs}) {
        auto all = s->remindersMatchingPredicate(
            s->predicateForIncompleteRemindersWithDueDateStarting(std::nullopt, kNoon, std::nullopt));
        EXPECT_EQ(all.size(), 2u);
    }
    // The callbacks write to counters on this stack frame, so they have to be taken out before the
    // test returns.
    center.removeObserver(t1);
    center.removeObserver(t2);
    notify::DistributedCenter::defaultCenter().removeObserver(*t3);
}

TEST_F(CalendarDatabaseTest, TheFileKeepsTheOlderFormReadableAndDropsMalformedEntries) {
    auto e = event("Concert", kNoon, kNoon + 7200, {CalAlarm::alarmWithRelativeOffset(-3600)});
    e->setOrganizer(CalParticipant{"Aino Koski", "aino@example.fi", {}, false, kParticipantStatusAccepted, {}, false});
    e->setParticipationStatus(kParticipantStatusTentative);
    ASSERT_TRUE(store->saveEvent(e, kCalSpanThisEvent).ok());
    ASSERT_TRUE(store->saveReminder(reminder("Tickets", kNoon - 86400)).ok());
    // The mask keeps the read, write and execute bits of owner, group and others. Equality with
    // owner_all means that no one but the owner has access to the directory.
    EXPECT_EQ(std::filesystem::status(root::path(kCalendarStoreFile).parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // The system's older reader sees the calendars and the event with its fields.
    auto old = EventStore::open();
    ASSERT_TRUE(old);
    ASSERT_EQ(old->events.size(), 1u);
    EXPECT_EQ(old->events[0].title, "Concert");
    EXPECT_EQ(old->events[0].calendarIdentifier, "CAL-HOME");
    EXPECT_EQ(old->events[0].rowID, e->rowID());
    EXPECT_FALSE(old->events[0].organizerIsCurrentUser);
    EXPECT_EQ(old->events[0].selfParticipantStatus, kParticipantStatusTentative);
    EXPECT_EQ(old->calendarsForEntityType(kEntityTypeReminder).size(), 1u);

    // A file in the older form, with entries that are not well formed.
    Value file = Value::dictionary(
        {{"calendars", Value::array({Value::dictionary({{"identifier", Value("CAL-WORK")}, {"title", Value("Work")}}),
                                     Value::dictionary({{"title", Value("no identifier")}}),
                                     Value("not a calendar")})},
         {"events", Value::array({Value::dictionary({{"rowID", Value::integer(int64_t(12))},
                                                     {"calendar", Value("CAL-WORK")},
                                                     {"title", Value("Review")},
                                                     {"start", Value::date(kNoon)},
                                                     {"end", Value::date(kNoon + 600)}}),
                                  Value::dictionary({{"rowID", Value::integer(int64_t(13))},
                                                     {"calendar", Value("CAL-WORK")},
                                                     {"start", Value::date(kNoon)},
                                                     {"end", Value::date(kNoon - 600)}}),
                                  Value::dictionary({{"rowID", Value::integer(int64_t(12))},
                                                     {"calendar", Value("CAL-WORK")},
                                                     {"start", Value::date(kNoon)},
                                                     {"end", Value::date(kNoon)}}),
                                  Value::dictionary({{"rowID", Value::integer(int64_t(14))},
                                                     {"calendar", Value("CAL-WORK")},
                                                     {"start", Value::date(kNoon)},
                                                     {"end", Value::date(kNoon)},
                                                     {"alarms", Value("not a list")}})})},
         {"reminders", Value("not a list")}});
    ASSERT_TRUE(plist::writeFile(root::path(kCalendarStoreFile), file, plist::Format::Xml).ok());
    // The log is emptied first, so that the message checked below can only come from this load.
    logs().clear();
    auto reread = CalStore::create(CalDatabase::open(root::path(kCalendarStoreFile)));
    // The six are two calendars (one without identifier, one not a dictionary), three events (one
    // ending before it starts, a second one with row 12, one whose alarms are no list) and the
    // reminders value as a whole. A bad entry costs itself alone; the well-formed calendar and
    // event stay.
    EXPECT_TRUE(logs().contains("dropped 6 entries that are not well formed")) << ::testing::PrintToString(logs().lines());
    auto events = reread->eventsMatchingPredicate(reread->predicateForEventsWithStartDate(0, 2e9, std::nullopt));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->title(), "Review");
    EXPECT_EQ(events[0]->rowID(), 12);
    // An older entry gets an identifier made from its row, the same at every load.
    EXPECT_EQ(events[0]->uniqueIdentifier(), "item-12");

    // A damaged file is never saved over.
    ASSERT_TRUE(root::writeFileAtomically(root::path(kCalendarStoreFile), "\x01garbage").ok());
    auto damaged = CalStore::create(CalDatabase::open(root::path(kCalendarStoreFile)));
    auto fresh = CalCalendar::create();
    fresh->setCalendarIdentifier("CAL-NEW");
    EXPECT_FALSE(damaged->saveCalendar(fresh).ok());
    auto bytes = root::readFile(root::path(kCalendarStoreFile));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "\x01garbage");
}

TEST_F(CalendarDatabaseTest, ASaveOfAValueTheFileCannotKeepIsRefusedSoNoOtherProcessLosesTheItem) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case makes its item when its turn comes, so nothing is shared between cases. The base
    // type lets events and reminders stand in one list.
    struct Case {
        const char* what;
        std::function<std::shared_ptr<CalCalendarItem>()> make;
    };
    const std::vector<Case> cases = {
        {"negative travel time",
         [&] {
             auto e = event("Trip", kNoon, kNoon + 60);
             e->setTravelTime(-600);
             return e;
         }},
        {"alarm date not finite", [&] { return event("Alarm", kNoon, kNoon + 60, {CalAlarm::alarmWithAbsoluteDate(nan)}); }},
        {"alarm offset not finite", [&] { return event("Offset", kNoon, kNoon + 60, {CalAlarm::alarmWithRelativeOffset(inf)}); }},
        {"latitude off the globe",
         [&] {
             auto e = event("Far", kNoon, kNoon + 60);
             // A latitude ends at 90 degrees, so 123 names no place.
             e->setStructuredLocation(CalStructuredLocation{"Pole", "", "", CalGeoCoordinates{123, 0}, "", 0});
             return e;
         }},
        {"due date beyond the calendar",
         [&] {
             auto r = reminder("Later", std::nullopt);
             CalDateComponents due;
             // Each component is a well-formed number by itself; it is the year 12000 that puts
             // the date out of range.
             due.year = 12000;
             due.month = 1;
             due.day = 1;
             r->setDueDateComponents(due);
             return r;
         }},
        {"completion date not finite",
         [&] {
             auto r = reminder("Done", kNoon);
             r->setCompletionDate(inf);
             return r;
         }},
    };
    // A good event is stored first. It gives the file something to lose, and it is used later to
    // show that a refused change leaves the stored form alone.
    auto kept = event("Kept", kNoon, kNoon + 60);
    ASSERT_TRUE(store->saveEvent(kept, kCalSpanThisEvent).ok());
    const int32_t n = store->sequenceNumber();
    for (const auto& c : cases) {
        auto item = c.make();
        // The two kinds are saved through different calls. isEvent() decides which, and that is
        // what makes the static casts valid.
        auto st = item->isEvent() ? store->saveEvent(std::static_pointer_cast<CalEvent>(item), kCalSpanThisEvent)
                                  : store->saveReminder(std::static_pointer_cast<CalReminder>(item));
        ASSERT_FALSE(st.ok()) << c.what;
        EXPECT_EQ(st.error().code(), kCalStoreErrorInvalidObject) << c.what;
        EXPECT_TRUE(item->isNew()) << c.what;
    }
    // A stored item changed to such a value keeps its stored form.
    kept->setTravelTime(nan);
    EXPECT_FALSE(store->saveEvent(kept, kCalSpanThisEvent).ok());
    auto badNotification = CalNotification::create(kCalNotificationTypeInvitationUpdate);
    badNotification->setStartDate(inf);
    EXPECT_FALSE(store->saveNotification(badNotification).ok());
    EXPECT_EQ(store->sequenceNumber(), n);

    // Another process reads the file without dropping anything.
    logs().clear();
    // The reader drops entries it finds malformed. If the store accepted a value that the reader
    // rejects, the item would vanish for other processes without an error at the save, so a quiet
    // load is the real proof here.
    auto other = CalStore::create(CalDatabase::open(root::path(kCalendarStoreFile)));
    EXPECT_FALSE(logs().contains("not well formed")) << ::testing::PrintToString(logs().lines());
    auto back = other->eventWithIdentifier(kept->uniqueIdentifier());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->travelTime(), 0);
}

TEST_F(CalendarDatabaseTest, AFailedWriteKeepsTheOldDataAndReportsTheError) {
    // The switch sits on the shared database, which is the one behind a store created without
    // arguments, so it affects the fixture's store.
    CalDatabase::shared()->setFailsSavesForTesting(true);
    const int32_t n = store->sequenceNumber();
    auto e = event("Never", kNoon, kNoon + 60);
    auto st = store->saveEvent(e, kCalSpanThisEvent);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), kCalStoreErrorWriteFailed);
    EXPECT_EQ(store->sequenceNumber(), n);
    // The failure leaves the event marked as new. The same object can therefore be saved again
    // once writing works, and only then does it stop being new.
    EXPECT_TRUE(e->isNew());
    CalDatabase::shared()->setFailsSavesForTesting(false);
    EXPECT_TRUE(store->saveEvent(e, kCalSpanThisEvent).ok());
    EXPECT_FALSE(e->isNew());
}

TEST_F(CalendarDatabaseTest, ADefaultEventCalendarIsMadeWhenTheDeviceHasNoneButNoDefaultList) {
    // The reminder list stays behind. It cannot serve as the default for events, so a calendar has
    // to be made.
    ASSERT_TRUE(store->removeCalendar(home).ok());
    auto made = store->defaultCalendarForNewEvents();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->title(), "Calendar");
    ASSERT_TRUE(made->source());
    EXPECT_EQ(made->source()->sourceType(), kCalSourceTypeLocal);
    // The second request answers the calendar made by the first; asking repeatedly does not pile
    // up calendars.
    EXPECT_EQ(store->defaultCalendarForNewEvents()->calendarIdentifier(), made->calendarIdentifier());
    // An existing writable list is the default for reminders.
    EXPECT_EQ(store->defaultCalendarForNewReminders()->calendarIdentifier(), "CAL-CHORES");
    // No calendar is set here, yet the save succeeds, and a save without a calendar is refused.
    // The event must therefore have received one from the store it was created with.
    auto e = CalEvent::eventWithEventStore(store);
    e->setStartDate(kNoon);
    e->setEndDate(kNoon + 60);
    EXPECT_TRUE(store->saveEvent(e, kCalSpanThisEvent).ok());
    // With the last list gone the answer is nothing: this call makes no reminder list, unlike its
    // counterpart for events. Code that needs a list uses defaultReminderListCreatingIfMissing.
    ASSERT_TRUE(store->removeCalendar(chores).ok());
    EXPECT_FALSE(store->defaultCalendarForNewReminders());
}

// The list to put reminders in: an existing usable one is answered as it is; one in a disabled
// account, one of an account without reminders and a pending invitation are not usable, so a local
// list is made (once); a refused write makes nothing.
TEST_F(CalendarDatabaseTest, TheDefaultReminderListIsFoundOrMadeInTheLocalSource) {
    // Starts as true so that the check below proves the call writes false, and does not merely
    // leave the variable alone.
    bool created = true;
    auto found = store->defaultReminderListCreatingIfMissing("Reminders", &created);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ((*found)->calendarIdentifier(), "CAL-CHORES");
    EXPECT_FALSE(created);

    ASSERT_TRUE(store->removeCalendar(chores).ok());
    // Saves an account with the two properties that decide whether its lists can be used, and
    // returns it as the store knows it. EXPECT is used because ASSERT leaves the function without
    // a value, which a lambda with a result does not allow.
    auto addSource = [&](const std::string& id, bool enabled, bool tasks) {
        auto s = CalSource::create();
        s->setSourceIdentifier(id);
        s->setSourceType(kCalSourceTypeCalDAV);
        s->setEnabled(enabled);
        CalSourceConstraints c;
        c.allowsTasks = tasks;
        s->setConstraints(c);
        EXPECT_TRUE(store->saveSource(s).ok());
        return store->sourceWithIdentifier(id);
    };
    auto addList = [&](const std::string& id, const std::shared_ptr<CalSource>& source, bool invitation) {
        auto l = CalCalendar::create(kEntityTypeReminder);
        l->setCalendarIdentifier(id);
        l->setSource(source);
        l->setSharingInvitation(invitation);
        EXPECT_TRUE(store->saveCalendar(l).ok());
    };
    // Each list is unusable for one reason only: the first account is disabled, the second is
    // enabled but takes no tasks, and the third would be fine but for the list being an
    // invitation. A rule that is dropped thus shows up as a wrongly chosen list.
    addList("CAL-OFF", addSource("src-off", false, true), false);
    addList("CAL-NOTASKS", addSource("src-notasks", true, false), false);
    addList("CAL-INVITE", addSource("src-on", true, true), true);
    // The plain default is less strict and still answers the list in the disabled account. The
    // call tested below must not take over this answer.
    ASSERT_EQ(store->defaultCalendarForNewReminders()->calendarIdentifier(), "CAL-OFF");

    // The failure is switched off again straight after the one call, ahead of the assertions, so
    // that a failed ASSERT cannot leave it on.
    CalDatabase::shared()->setFailsSavesForTesting(true);
    const int32_t before = store->sequenceNumber();
    auto refused = store->defaultReminderListCreatingIfMissing("Reminders", &created);
    CalDatabase::shared()->setFailsSavesForTesting(false);
    // The error of the write is passed on to the caller. With created false and the sequence
    // unmoved, nothing half-made remains for the next request to find.
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), kCalStoreErrorWriteFailed);
    EXPECT_FALSE(created);
    EXPECT_EQ(store->sequenceNumber(), before);

    // The title passed in is used for a newly made list. The request after it finds that list
    // usable and answers it with created false.
    auto made = store->defaultReminderListCreatingIfMissing("Erinnerungen", &created);
    ASSERT_TRUE(made.ok());
    EXPECT_TRUE(created);
    EXPECT_EQ((*made)->title(), "Erinnerungen");
    EXPECT_EQ((*made)->entityType(), kEntityTypeReminder);
    ASSERT_TRUE((*made)->source());
    EXPECT_EQ((*made)->source()->sourceType(), kCalSourceTypeLocal);
    EXPECT_FALSE((*made)->isNew());
    auto again = store->defaultReminderListCreatingIfMissing("Erinnerungen", &created);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(created);
    EXPECT_EQ((*again)->calendarIdentifier(), (*made)->calendarIdentifier());
    // Three unusable lists plus the one just made. The first list was removed above, and neither
    // the refused nor the repeated request has added another.
    EXPECT_EQ(store->calendarsForEntityType(kEntityTypeReminder).size(), 4u);
}

// ---------------------------------------------------------------------------------------------
// Notifications.

class CalendarNotificationTest : public CalendarDatabaseTest {
protected:
    // Builds an unsaved invitation notification that refers to the event by identifier. It sets
    // neither title nor start, since these are read from the event; the event has to be saved
    // first for that to work.
    std::shared_ptr<CalNotification> invitation(const std::shared_ptr<CalEvent>& e) {
        auto n = CalNotification::create(kCalNotificationTypeInvitationUpdate);
        n->setEventIdentifier(e->uniqueIdentifier());
        n->setIdentity({"Eero Salo", "eero@example.fi"});
        return n;
    }
    // Collects what a monitor posts: how often its list changed, the visible count sent each time,
    // and the titles of each batch that was not yet alerted. Keeping the history, not just the
    // last value, makes a superfluous post visible.
    struct Heard {
        int changed = 0;
        std::vector<int64_t> counts;
        std::vector<std::vector<std::string>> unalerted;
    };
    // Registers for the three notifications of this one monitor. It has to run before start(),
    // otherwise the posts of the first load would be missed. The results go into heard by
    // reference.
    void listen(const std::shared_ptr<CalNotificationMonitor>& monitor, Heard& heard) {
        auto& center = notify::NotificationCenter::defaultCenter();
        tokens.push_back(center.addObserver(AGXNotificationsChangedNotification, monitor.get(),
                                            [&heard](const notify::Notification&) { ++heard.changed; }));
        tokens.push_back(center.addObserver(AGXNotificationCountChangedNotification, monitor.get(),
                                            [&heard](const notify::Notification& n) {
                                                // A post without a count is recorded as -1, which
                                                // cannot be mistaken for a true count of 0.
                                                heard.counts.push_back(n.userInfo.getInt(AGXNotificationEventCountKey).value_or(-1));
                                            }));
        tokens.push_back(center.addObserver(AGXNotificationsDisplayUnalertedNotification, monitor.get(),
                                            [&heard, monitor](const notify::Notification& n) {
                                                // The post carries only references in its user info;
                                                // the monitor turns them back into notifications.
                                                // The callback holds the monitor for that and so
                                                // keeps it alive while it is registered.
                                                std::vector<std::string> titles;
                                                for (const auto& x : monitor->notificationsForUserInfo(n.userInfo))
                                                    titles.push_back(x->title());
                                                heard.unalerted.push_back(titles);
                                            }));
    }
    // The observers go before the base class tears down, so none of them is still registered when
    // the fixture below is taken apart.
    void TearDown() override {
        for (auto t : tokens) notify::NotificationCenter::defaultCenter().removeObserver(t);
        CalendarDatabaseTest::TearDown();
    }
    std::vector<notify::ObserverToken> tokens;
};

TEST_F(CalendarNotificationTest, TheMonitorReportsNewNotificationsOnceAndCountsTheVisibleOnes) {
    auto party = event("Midsummer party", kNoon, kNoon + 14400);
    party->setOrganizer(CalParticipant{"Eero Salo", "eero@example.fi", {}, false, kParticipantStatusAccepted, {}, false});
    party->setParticipationStatus(kParticipantStatusPending);
    party->setInvitationStatus(kCalInvitationStatusNew);
    ASSERT_TRUE(store->saveEvent(party, kCalSpanThisEvent).ok());
    auto n = invitation(party);
    ASSERT_TRUE(store->saveNotification(n).ok());
    // An invitation about an event is known by the event's URL and shows the event as it is.
    EXPECT_EQ(n->URI(), party->URL());

    // The monitor gets a function that hands it the store, not the store itself. Here it gives
    // back the fixture's store, so the monitor sees the saves made by the test.
    auto monitor = CalNotificationMonitor::create(true, [s = store] { return s; });
    Heard heard;
    listen(monitor, heard);
    monitor->start();
    drain();
    // The first load posts once for one invitation: one change, a visible count of 1 and one batch
    // to alert.
    EXPECT_EQ(heard.changed, 1);
    EXPECT_EQ(heard.counts, (std::vector<int64_t>{1}));
    ASSERT_EQ(heard.unalerted.size(), 1u);
    EXPECT_EQ(heard.unalerted[0], (std::vector<std::string>{"Midsummer party"}));
    auto refs = monitor->eventNotificationReferences();
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0]->notification()->type(), kCalNotificationTypeInvitationUpdate);
    // The notification was saved without a start date. The value comes from the event it refers
    // to.
    EXPECT_EQ(refs[0]->notification()->startDate(), kNoon);
    EXPECT_TRUE(monitor->reminderNotificationReferences().empty());

    // A reload that finds nothing new posts nothing (being alerted is no change).
    monitor->attemptReloadSynchronously(true);
    EXPECT_EQ(heard.changed, 1);
    EXPECT_EQ(heard.unalerted.size(), 1u);
    EXPECT_EQ(heard.counts.size(), 1u);

    // Seeing the invitation hides it; answering it ends it.
    ASSERT_TRUE(store->setInvitationStatus(kCalInvitationStatusSeen, {store->eventWithIdentifier(party->uniqueIdentifier())}).ok());
    monitor->attemptReloadSynchronously(false);
    ASSERT_EQ(monitor->eventNotificationReferences().size(), 1u);
    // Hidden does not mean gone: the reference is still listed, but it no longer counts, so the
    // count falls to 0.
    EXPECT_TRUE(monitor->eventNotificationReferences()[0]->notification()->hiddenFromNotificationCenter());
    EXPECT_EQ(heard.counts.back(), 0);
    auto answered = store->eventWithIdentifier(party->uniqueIdentifier());
    answered->setParticipationStatus(kParticipantStatusAccepted);
    answered->setInvitationStatus(kCalInvitationStatusNone);
    ASSERT_TRUE(store->saveEvent(answered, kCalSpanAllEvents).ok());
    monitor->attemptReloadSynchronously(false);
    EXPECT_TRUE(monitor->eventNotificationReferences().empty());
    // One change each for the first load, the invitation being seen and the invitation being
    // answered. The reload in between that found nothing new does not count.
    EXPECT_EQ(heard.changed, 3);

    // A stopped monitor reads nothing more.
    monitor->stop();
    ASSERT_TRUE(store->saveNotification(invitation(party)).ok());
    monitor->attemptReload();
    drain();
    EXPECT_TRUE(monitor->eventNotificationReferences().empty());
}

TEST_F(CalendarNotificationTest, SharedInvitationsRepliesAndResourceChangesEndThroughTheirOwnOperations) {
    auto shared = CalCalendar::create(kEntityTypeReminder);
    shared->setCalendarIdentifier("CAL-TRIP");
    shared->setTitle("Trip to Lapland");
    // The invitation below names the calendar by its identifier only. Its URI is expected to be
    // this external one, so it has to be looked up through the calendar, which must be saved
    // first.
    shared->setExternalURI("x-quillon-calendar://shared/trip");
    shared->setSharingInvitation(true);
    ASSERT_TRUE(store->saveCalendar(shared).ok());
    auto invite = CalNotification::create(kCalNotificationTypeSharedCalendarInvitation);
    invite->setEntityType(kEntityTypeReminder);
    invite->setCalendarIdentifier("CAL-TRIP");
    invite->setTitle("Trip to Lapland");
    ASSERT_TRUE(store->saveNotification(invite).ok());
    EXPECT_EQ(invite->URI(), "x-quillon-calendar://shared/trip");
    auto reply = CalNotification::create(kCalNotificationTypeSharedCalendarInviteReply);
    reply->setEntityType(kEntityTypeReminder);
    reply->setStatus(kParticipantStatusAccepted);
    ASSERT_TRUE(store->saveNotification(reply).ok());
    // A reply is known by its object identifier.
    EXPECT_EQ(CalObjectID::objectIDWithURL(reply->URI()), reply->objectID());
    auto dinner = event("Dinner", kNoon, kNoon + 3600);
    ASSERT_TRUE(store->saveEvent(dinner, kCalSpanThisEvent).ok());
    auto change = CalNotification::create(kCalNotificationTypeResourceChangeEventAdded);
    change->setChangeType(kCalResourceChangeTypeAdded);
    change->setCalendarItemURI(dinner->URL());
    change->setEventID(dinner->rowID());
    ASSERT_TRUE(store->saveNotification(change).ok());

    auto monitor = CalNotificationMonitor::create(false, [s = store] { return s; });
    monitor->start();
    drain();
    // The invitation and the reply were marked with the reminder kind and the change concerns an
    // event, so the three notifications split into two lists.
    ASSERT_EQ(monitor->reminderNotificationReferences().size(), 2u);
    ASSERT_EQ(monitor->eventNotificationReferences().size(), 1u);
    // The notification holds just the URL of the event. This call resolves it against the store
    // and yields the item itself.
    auto rc = monitor->eventNotificationReferences()[0]->notification()->resourceChangeFromEventStore(store);
    ASSERT_TRUE(rc->calendarItem);
    EXPECT_EQ(rc->calendarItem->externalURI(), dinner->URL());

    EXPECT_EQ(store->calendarWithExternalURI(invite->URI())->calendarIdentifier(), "CAL-TRIP");
    // The calendar is found by the invitation's URI, the way a caller holding only that would do
    // it. Hiding leaves the invitation in the list, marked as hidden, as opposed to the removals
    // that follow.
    ASSERT_TRUE(store->hideCalendarsFromNotificationCenter({store->calendarWithExternalURI(invite->URI())}).ok());
    auto found = std::dynamic_pointer_cast<CalNotification>(store->publicObjectWithObjectID(*CalObjectID::objectIDWithURL(reply->URI())));
    ASSERT_TRUE(found);
    ASSERT_TRUE(store->removeInviteReplyNotifications({found}).ok());
    auto changeObject = std::dynamic_pointer_cast<CalNotification>(store->publicObjectWithObjectID(change->objectID()));
    ASSERT_TRUE(store->removeResourceChange(changeObject).ok());
    // A second removal of what is gone is refused.
    EXPECT_FALSE(store->removeResourceChange(changeObject).ok());
    // A reply is not a resource change.
    EXPECT_FALSE(store->removeResourceChanges({invite}).ok());

    // Of the three, the shared invitation is left, hidden; the reply and the event change are
    // gone.
    monitor->attemptReloadSynchronously(true);
    ASSERT_EQ(monitor->reminderNotificationReferences().size(), 1u);
    EXPECT_TRUE(monitor->reminderNotificationReferences()[0]->notification()->hiddenFromNotificationCenter());
    EXPECT_TRUE(monitor->eventNotificationReferences().empty());
}

// ---------------------------------------------------------------------------------------------
// Rows.

TEST_F(CalendarDatabaseTest, RowsGiveTheFiredItemsFieldsAndASnapshotHandleKeepsOneState) {
    // The account is set not to support acknowledged alarms. The row must carry this flag up
    // through the calendar, so the account, the calendar and the event are saved in that order.
    auto source = CalSource::create();
    source->setSourceIdentifier("SRC-WORK");
    source->setSourceType(kCalSourceTypeExchange);
    source->setSupportsAlarmAcknowledgedDates(false);
    ASSERT_TRUE(store->saveSource(source).ok());
    auto work = CalCalendar::create(kEntityTypeEvent);
    work->setCalendarIdentifier("CAL-WORK");
    work->setSource(source);
    ASSERT_TRUE(store->saveCalendar(work).ok());
    auto e = event("Planning", kNoon, kNoon + 3600);
    e->setCalendar(work);
    e->setStructuredLocation(CalStructuredLocation{"", "Hämeenkatu 10", "handle", CalGeoCoordinates{61.49, 23.76}, "walking", 0});
    e->setOrganizer(CalParticipant{"Liisa", "liisa@example.fi", {}, false, 0, {}, false});
    e->setTravelTime(600);
    e->setStatus(kEventStatusTentative);
    ASSERT_TRUE(store->saveEvent(e, kCalSpanThisEvent).ok());
    auto r = reminder("Report", kNoon);
    // Hour, minute and second are left undefined, which makes this a due date without a time. The
    // row reports it as all-day.
    r->setDueDateComponents(CalDateComponents{2026, 5, 1, kCalUndefinedDateComponent, kCalUndefinedDateComponent,
                                              kCalUndefinedDateComponent, "GMT"});
    ASSERT_TRUE(store->saveReminder(r).ok());

    EXPECT_FALSE(CalDBConnection::open(3));
    auto db = CalDBConnection::open(kCalDatabaseOptionNone);
    ASSERT_TRUE(db);
    auto row = (*db)->calendarItemWithRowID(e->rowID());
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isEntityType(kCalEntityKindEvent));
    EXPECT_EQ(row->summary, "Planning");
    ASSERT_TRUE(row->location);
    EXPECT_EQ(row->location->address, "Hämeenkatu 10");
    EXPECT_EQ(row->location->mapKitHandle, "handle");
    // The row reaches its account by way of its calendar, and either link may be missing, so both
    // are checked before the flag is read.
    ASSERT_TRUE(row->calendar && row->calendar->store);
    EXPECT_FALSE(row->calendar->store->supportsAlarmAcknowledgedDates);
    ASSERT_TRUE(row->organizer);
    EXPECT_FALSE(row->organizer->isSelf);
    EXPECT_EQ(row->travelTime, 600);
    EXPECT_EQ(row->status, kEventStatusTentative);
    // Nothing marked the event as an invitation; it counts as one with an organizer set who is not
    // the user.
    EXPECT_TRUE(row->isInvitation);
    EXPECT_EQ(row->URLForOccurrenceDate(kNoon), e->URL());
    auto reminderRow = (*db)->calendarItemWithRowID(r->rowID());
    ASSERT_TRUE(reminderRow);
    EXPECT_TRUE(reminderRow->isEntityType(kCalEntityKindReminder));
    EXPECT_TRUE(reminderRow->dueDateAllDay);
    EXPECT_FALSE(reminderRow->completionDate);
    EXPECT_FALSE((*db)->calendarItemWithRowID(999));

    // Opened before the reminder is completed. After the save this handle still gives the reminder
    // as open, while the plain handle opened earlier shows the completion: the plain one follows
    // the database, the snapshot keeps its moment.
    auto snapshot = CalDBConnection::open(kCalDatabaseOptionReadOnlySnapshot);
    ASSERT_TRUE(snapshot);
    r->setCompleted(true);
    ASSERT_TRUE(store->saveReminder(r).ok());
    EXPECT_FALSE((*snapshot)->calendarItemWithRowID(r->rowID())->completionDate);
    EXPECT_TRUE((*db)->calendarItemWithRowID(r->rowID())->completionDate);
}

}  // namespace
}  // namespace kestros::calendar

namespace kestros::calendar {
namespace {

// Stores on several threads at once: every save lands, each once, and readers never see half of one.
class CalendarDatabaseThreadsTest : public testing::ThreadedDeviceTest {};

TEST_F(CalendarDatabaseThreadsTest, SavesFromManyThreadsAllLandOnce) {
    auto setup = CalStore::create();
    auto list = CalCalendar::create(kEntityTypeReminder);
    list->setCalendarIdentifier("CAL-SHARED");
    ASSERT_TRUE(setup->saveCalendar(list).ok());
    const int32_t start = setup->sequenceNumber();
    constexpr int kThreads = 4, kEach = 12;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own store, and the stores meet only in the database behind them.
            // That is the part under test, so no store object is shared between the threads.
            auto store = CalStore::create();
            for (int i = 0; i < kEach; ++i) {
                auto r = CalReminder::create();
                r->setCalendar(store->calendarWithIdentifier("CAL-SHARED"));
                r->setTitle("T" + std::to_string(t) + "-" + std::to_string(i));
                // The times run from kNoon to kNoon + 11, inside the window that ends at kNoon +
                // 12, so the final query must find each alarm.
                r->addAlarm(CalAlarm::alarmWithAbsoluteDate(kNoon + i));
                // Failures are counted in an atomic and checked after the threads have joined,
                // which keeps the assertions on the main thread.
                if (!store->saveReminder(r).ok()) ++failures;
                // Read while the others write.
                (void)store->alarmOccurrencesBetweenStartDate(kNoon, kNoon + kEach, std::nullopt);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    // Four threads with twelve saves each raise the number by exactly 48. A lost save would leave
    // it lower, and two saves sharing one number would as well.
    EXPECT_EQ(setup->sequenceNumber(), start + kThreads * kEach);
    auto all = setup->remindersMatchingPredicate(CalPredicate{CalPredicate::kAllReminders, 0, 0, std::nullopt});
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
    // A set drops duplicates, so equal sizes mean that no two reminders were given the same row,
    // even when they were saved at the same time.
    std::set<int32_t> rows;
    for (const auto& r : all) rows.insert(r->objectID().rowID);
    EXPECT_EQ(rows.size(), all.size());
    EXPECT_EQ(setup->alarmOccurrencesBetweenStartDate(kNoon, kNoon + kEach, std::nullopt).size(), size_t(kThreads * kEach));
}

// Stores of one database and of a second database on the same file (another process) ask for the
// default reminder list at the same moment on a device without one: one list is made, every asker
// gets that one.
TEST_F(CalendarDatabaseThreadsTest, AskersOfTheDefaultReminderListAtOnceEndWithOneList) {
    auto ours = CalDatabase::shared();
    auto theirs = CalDatabase::open(root::path(kCalendarStoreFile));
    // Two stores share a database and two use another one on the same file. This covers both kinds
    // of race: between threads on one database, and between databases that meet only in the file.
    std::vector<std::shared_ptr<CalStore>> stores{CalStore::create(ours), CalStore::create(ours),
                                                 CalStore::create(theirs), CalStore::create(theirs)};
    ASSERT_TRUE(stores[0]->calendarsForEntityType(kEntityTypeReminder).empty());
    std::atomic<int> ready{0}, made{0}, failures{0};
    // Sized before the threads start and never resized. Each thread writes its own element, so no
    // lock is needed, and the vector is read after the joins.
    std::vector<std::string> answers(stores.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < stores.size(); ++i)
        threads.emplace_back([&, i] {
            // Each thread reports in and waits until the others have done so. Without this the
            // first could finish before the last has started, and there would be no race to test.
            ++ready;
            while (ready.load() < int(stores.size())) std::this_thread::yield();
            bool created = false;
            auto list = stores[i]->defaultReminderListCreatingIfMissing("Reminders", &created);
            if (!list.ok()) {
                // A failed request leaves its answer empty, and the count below brings it to
                // light.
                ++failures;
                return;
            }
            if (created) ++made;
            answers[i] = (*list)->calendarIdentifier();
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    // Of the four askers exactly one may be told that it created the list; the others must find
    // it, and all answers name the same one.
    EXPECT_EQ(made, 1);
    for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
    for (auto& db : {ours, theirs}) {
        // A database may not yet have taken in what the other one wrote, since nothing drains the
        // queue here. Reloading makes both answer from the file.
        ASSERT_TRUE(db->reload().ok());
        auto lists = CalStore::create(db)->calendarsForEntityType(kEntityTypeReminder);
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(lists[0]->calendarIdentifier(), answers[0]);
    }
    EXPECT_EQ(CalStore::create(theirs)->sources().size(), 1u);  // one local source too
}

}  // namespace
}  // namespace kestros::calendar
