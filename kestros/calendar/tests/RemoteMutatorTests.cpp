/*
 * Follows a remote mutation from the call to its effects. A call adds a record in memory and a
 * line to a log file, and the change itself reaches the database by the time the queues are
 * drained. If the database already holds the value, nothing is saved again, which the tests detect
 * through the store's sequence number. The last part checks how many records are kept and how the
 * log moves to an older file when it is full.
 */
#include "kestros/calendar/RemoteMutator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::calendar {
namespace {

class RemoteMutatorTest : public testing::DeviceTest {
protected:
    // The order matters: the event and the list are saved in the store first, and the reminder
    // needs its list to exist before it can be attached and saved.
    void SetUp() override {
        DeviceTest::SetUp();
        store = CalStore::create();
        auto calendar = store->defaultCalendarForNewEvents();
        ASSERT_TRUE(calendar);
        event = CalEvent::eventWithEventStore(store);
        event->setTitle("Review");
        event->setStartDate(1000);
        event->setEndDate(2000);
        event->setInvitation(true);
        ASSERT_TRUE(store->saveEvent(event, 0));
        auto list = CalCalendar::create(kEntityTypeReminder);
        list->setCalendarIdentifier("chores");
        list->setTitle("Chores");
        list->setSource(store->localSource());
        ASSERT_TRUE(store->saveCalendar(list));
        reminder = CalReminder::create();
        reminder->setCalendar(store->calendarWithIdentifier("chores"));
        reminder->setTitle("Call back");
        reminder->setDueDateComponents(CalDateComponents::fromDate(5000, "GMT"));
        reminder->addAlarm(CalAlarm::alarmWithAbsoluteDate(5000));
        ASSERT_TRUE(store->saveReminder(reminder));
        // The tests go on with the reminder as the store returns it, not with the object built
        // above.
        reminder = store->reminderWithExternalURI(reminder->URL());
        ASSERT_TRUE(reminder);
    }
    std::shared_ptr<CalStore> store;
    std::shared_ptr<CalEvent> event;
    std::shared_ptr<CalReminder> reminder;
};

TEST_F(RemoteMutatorTest, ParticipantStatusReachesTheDatabaseOnce) {
    // The sequence number rises when something is saved, so comparing it before and after tells a
    // real save from a skipped one.
    const int32_t before = store->sequenceNumber();
    CalRemoteMutator::create()->setParticipantStatus(kParticipantStatusAccepted, 2, event);
    auto records = CalRemoteMutator::records();
    // The record is already there before drain(), while the database is examined only after it.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].operation, "setParticipantStatus");
    EXPECT_EQ(records[0].participantStatus, 2);
    // Both numbers are 2 for different reasons: the one above is the accepted status, this one the
    // span passed in the call.
    EXPECT_EQ(records[0].span, 2);
    EXPECT_EQ(records[0].itemExternalURL, event->URL());
    drain();
    EXPECT_EQ(store->_eventWithURI(event->URL(), false)->participationStatus(), kParticipantStatusAccepted);
    EXPECT_GT(store->sequenceNumber(), before);
    // Already so in the database: nothing is saved again.
    const int32_t after = store->sequenceNumber();
    CalRemoteMutator::create()->setParticipantStatus(kParticipantStatusAccepted, 2, event);
    drain();
    EXPECT_EQ(store->sequenceNumber(), after);
}

TEST_F(RemoteMutatorTest, CallerSavedFirstMeansNoSecondSave) {
    reminder->setCompleted(true);
    CalRemoteMutator::create()->setCompleted(true, reminder);
    // This save comes before drain(), so when the mutation is applied it finds the reminder
    // already completed and leaves the sequence number alone.
    ASSERT_TRUE(store->saveReminder(reminder));  // the caller's own save, right after the call
    const int32_t saved = store->sequenceNumber();
    drain();
    EXPECT_EQ(store->sequenceNumber(), saved);
    EXPECT_TRUE(store->reminderWithExternalURI(reminder->URL())->isCompleted());
}

TEST_F(RemoteMutatorTest, SnoozeAndCompletionAreAppliedAndLogged) {
    auto alarm = reminder->alarms().front();
    CalRemoteMutator::create()->setSnoozeTimeInterval(900, alarm, reminder);
    CalRemoteMutator::create()->setCompleted(true, reminder);
    drain();
    auto stored = store->reminderWithExternalURI(reminder->URL());
    EXPECT_TRUE(stored->isCompleted());
    bool snoozed = false;
    // The snoozed alarm is recognised by the external ID of the alarm it came from, not by its
    // place in the list.
    for (const auto& a : stored->alarms()) snoozed |= a->isSnoozed() && a->snoozedFromExternalID() == alarm->externalID();
    EXPECT_TRUE(snoozed);
    std::ifstream in(root::path(kRemoteMutationsLogFile));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    // One line per call, in call order: the snooze first, then the completion.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"setSnoozeTimeInterval\""), std::string::npos);
    EXPECT_NE(lines[0].find("\"interval\":900"), std::string::npos);
    EXPECT_NE(lines[1].find("\"completed\":true"), std::string::npos);
    // Nothing to say about nothing.
    CalRemoteMutator::create()->setCompleted(true, nullptr);
    // The call with a null reminder leaves no record, so the count is still 2.
    EXPECT_EQ(CalRemoteMutator::records().size(), 2u);
}

}  // namespace
}  // namespace kestros::calendar

namespace kestros::calendar {
namespace {

// A file that does not exist gives an empty list, because the first read fails at once.
std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A long-running process keeps only the latest calls in memory, and its log moves to one older
// file when a line would take it past the bound (the older file is replaced at the next move).
TEST_F(RemoteMutatorTest, TheRecordsAndTheLogStayWithinTheirBounds) {
    auto mutator = CalRemoteMutator::create();
    const size_t calls = kRemoteMutatorMaxRecords + 10;
    // The flag alternates with the index, so the first and last records show which calls were
    // kept. Ten calls more than the limit are made, so the oldest record left is call 10, whose
    // flag is true.
    for (size_t i = 0; i < calls; ++i) mutator->setCompleted(i % 2 == 0, reminder);
    drain();
    auto records = CalRemoteMutator::records();
    ASSERT_EQ(records.size(), kRemoteMutatorMaxRecords);
    EXPECT_EQ(records.back().completed, (calls - 1) % 2 == 0);
    EXPECT_EQ(records.front().completed, (calls - kRemoteMutatorMaxRecords) % 2 == 0);
    const auto path = root::path(kRemoteMutationsLogFile);
    const std::filesystem::path older = path.string() + ".1";
    // The log is bounded by bytes, not by records: it still holds all the calls, including the ten
    // that memory has dropped.
    EXPECT_EQ(linesOf(path).size(), calls);
    EXPECT_FALSE(std::filesystem::exists(older));

    // A full log: the next line starts a new file, the full one becomes the older file.
    auto fill = [&](char mark) {
        // Each line is 99 marks and a newline, 100 bytes, and lines are added while another still
        // fits. The file then ends less than 100 bytes below the bound, and the test counts on the
        // next log line being longer than that gap. The stream closes on return, so the size read
        // afterwards is final.
        std::ofstream out(path, std::ios::trunc);
        const std::string line(99, mark);
        for (size_t n = 0; n + 100 <= kRemoteMutationsLogMaxBytes; n += 100) out << line << "\n";
    };
    fill('a');
    const auto fullSize = std::filesystem::file_size(path);
    mutator->setCompleted(true, reminder);
    // No drain() comes before this check, so the move and the new line must happen within the call
    // itself.
    EXPECT_EQ(std::filesystem::file_size(older), fullSize);
    auto fresh = linesOf(path);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NE(fresh[0].find("\"completed\":true"), std::string::npos);
    // Below the bound lines are appended; at the next move the older file is replaced.
    mutator->setCompleted(false, reminder);
    EXPECT_EQ(linesOf(path).size(), 2u);
    // Only the current file is refilled; the older one still holds the lines of "a".
    fill('b');
    mutator->setCompleted(true, reminder);
    drain();
    // If the older file were added to instead of replaced, its first line would still be made of
    // "a".
    EXPECT_EQ(linesOf(older).front(), std::string(99, 'b'));
    EXPECT_EQ(linesOf(path).size(), 1u);
}

}  // namespace
}  // namespace kestros::calendar
