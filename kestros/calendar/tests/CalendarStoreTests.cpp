// The calendar app's store and the hidden-calendar preferences as other programs read them, in a
// temporary device root.
#include <gtest/gtest.h>

#include <filesystem>

#include "kestros/calendar/CalendarStore.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::calendar {
namespace {

using plist::Value;

class CalendarStoreTest : public testing::DeviceTest {};

// Only what a range query looks at is set here; title, status and the attendee fields keep their
// defaults, and a test that needs them sets them on the returned copy.
Event event(int64_t row, const std::string& calendar, double start, double end) {
    Event e;
    e.rowID = row;
    e.calendarIdentifier = calendar;
    e.startDate = start;
    e.endDate = end;
    return e;
}

TEST_F(CalendarStoreTest, AStoreSavedIsTheStoreOpenedAndNoFileIsAnEmptyStore) {
    // Nothing has been saved in this device root yet, so open() must succeed with two empty lists
    // instead of reporting a missing file.
    auto empty = EventStore::open();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->calendars.empty());
    EXPECT_TRUE(empty->events.empty());

    EventStore store;
    store.calendars = {{"CAL-HOME", "Home", kCalendarTypeLocal, kEntityTypeEvent},
                       {"CAL-TODO", "Chores", kCalendarTypeLocal, kEntityTypeReminder}};
    auto e = event(7, "CAL-HOME", 1000, 4600);
    e.title = "Pottery class";
    e.status = kEventStatusCancelled;
    e.hasAttendees = true;
    e.organizerIsCurrentUser = false;
    e.selfParticipantStatus = kParticipantStatusDeclined;
    store.events = {e};
    ASSERT_TRUE(store.save().ok());
    auto read = EventStore::open();
    ASSERT_TRUE(read);
    ASSERT_EQ(read->events.size(), 1u);
    EXPECT_EQ(read->events[0].title, "Pottery class");
    EXPECT_EQ(read->events[0].startDate, 1000);
    // The duration comes from the two dates: 4600 - 1000 = 3600 seconds.
    EXPECT_EQ(read->events[0].duration(), 3600);
    EXPECT_EQ(read->events[0].selfParticipantStatus, kParticipantStatusDeclined);
    EXPECT_FALSE(read->events[0].organizerIsCurrentUser);
    // Two calendars were saved, one for events and one for reminders, so the entity filter has
    // something to leave out: only CAL-HOME may come back.
    ASSERT_EQ(read->calendarsForEntityType(kEntityTypeEvent).size(), 1u);
    EXPECT_EQ(read->calendarsForEntityType(kEntityTypeEvent)[0].calendarIdentifier, "CAL-HOME");

    // A damaged file is an error, not an empty store that a writer would then save over.
    ASSERT_TRUE(root::writeFileAtomically(root::path(kCalendarStoreFile), "\x01garbage").ok());
    EXPECT_FALSE(EventStore::open());
}

TEST_F(CalendarStoreTest, EntriesThatAreNotWellFormedAreDropped) {
    // One bad entry must not spoil its neighbours. Of the four calendars, a bare string, an empty
    // identifier and a type given as text are dropped, and only B is left. Of the three events,
    // row 1 has no dates and row 2 ends at 50 after starting at 100.
    auto store = EventStore::fromValue(Value::dictionary(
        {{"calendars", Value::array({Value("loose"), Value::dictionary({{"identifier", Value("")}}),
                                     Value::dictionary({{"identifier", Value("A")}, {"type", Value("four")}}),
                                     Value::dictionary({{"identifier", Value("B")}, {"type", Value::integer(int64_t{4})}})})},
         {"events", Value::array({Value::dictionary({{"rowID", Value::integer(int64_t{1})}, {"calendar", Value("B")}}),
                                  Value::dictionary({{"rowID", Value::integer(int64_t{2})}, {"calendar", Value("B")},
                                                     {"start", Value(100.0)}, {"end", Value(50.0)}}),
                                  Value::dictionary({{"rowID", Value::integer(int64_t{3})}, {"calendar", Value("B")},
                                                     {"start", Value::date(100)}, {"end", Value(150.0)}})})}}));
    ASSERT_EQ(store.calendars.size(), 1u);
    // B was written with type 4, so this also pins the stored number behind the constant; changing
    // it would alter the meaning of files already saved.
    EXPECT_EQ(store.calendars[0].type, kCalendarTypeBirthday);
    ASSERT_EQ(store.events.size(), 1u) << "no dates, or an end before the start, is dropped";
    // Row 3 gives its start as a date and its end as a plain number, and both forms are accepted.
    EXPECT_EQ(store.events[0].rowID, 3);
    // A root that is not a dictionary reads as an empty store here, while bytes that cannot be
    // parsed make open() fail.
    EXPECT_TRUE(EventStore::fromValue(Value::array({})).events.empty());
}

TEST_F(CalendarStoreTest, EventsMatchingAreThoseOfTheCalendarsThatOverlapTheRange) {
    EventStore store;
    store.events = {event(1, "A", 0, 100),   event(2, "A", 50, 150),  event(3, "B", 60, 70),
                    event(4, "A", 200, 300), event(5, "A", 100, 100), event(6, "A", 10, 20)};
    std::vector<int64_t> rows;
    // The range is 100 to 200. Row 2 (50 to 150) overlaps it. Row 5 has no length and sits exactly
    // on the start, so it counts, although row 1, which merely ends at 100, does not.
    for (const auto& e : store.eventsMatching(100, 200, {"A"})) rows.push_back(e.rowID);
    EXPECT_EQ(rows, (std::vector<int64_t>{2, 5})) << "ended at the start, other calendar and starting at the end are out";
}

TEST_F(CalendarStoreTest, TheSyncHashIsStablePerCalendarAndTheHiddenListIsKept) {
    Calendar a{"CAL-HOME", "Home"}, b{"CAL-WORK", "Work"};
    // The title plays no part in the hash, so a hidden calendar stays hidden after it is renamed.
    EXPECT_EQ(calendarSyncHash(a), calendarSyncHash(Calendar{"CAL-HOME", "Renamed"}));
    EXPECT_NE(calendarSyncHash(a), calendarSyncHash(b));
    EXPECT_EQ(calendarSyncHash(a).size(), 16u);

    EXPECT_TRUE(deselectedCalendarSyncHashes().empty());
    // The list is kept as given and in order, even an entry that matches no calendar.
    ASSERT_TRUE(setDeselectedCalendarSyncHashes({calendarSyncHash(b), "unknown"}).ok());
    EXPECT_EQ(deselectedCalendarSyncHashes(), (std::vector<std::string>{calendarSyncHash(b), "unknown"}));
}

}  // namespace
}  // namespace kestros::calendar
