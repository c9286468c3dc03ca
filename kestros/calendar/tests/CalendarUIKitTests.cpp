/*
 * Checks what the calendar shows or hands on as text and dictionaries: event notification
 * representations, user activities, invitation and sharing messages, date strings and
 * time-to-leave sentences. The tests build an event, notification, calendar or travel hypothesis
 * in memory, pass it to the code under test and compare the result literally, so a change of
 * wording, dash or spacing fails here. Dates are absolute seconds built from one fixed day, and
 * the system time zone is pinned so that the printed hours do not depend on the machine.
 */
#include "kestros/calendar/CalendarUIKit.h"

#include <gtest/gtest.h>

#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/calendar/TravelEngine.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::calendar {
namespace {

// 2027-01-05 00:00:00 UTC, a Tuesday.
constexpr double k20270105 = (26 * 365 + 6 + 4) * 86400.0;

class CalendarUIKitTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Calls that pass no zone are expected to print GMT hours, for example 14:00 for k20270105
        // + 14 * 3600. The tests that name a zone show the shift from there.
        CalSetSystemTimeZone(TimeZone::gmt());
    }
    // The address is the same for each notification, while the sender may be passed empty to reach
    // the texts that fall back to the address.
    static std::shared_ptr<CalNotification> notification(int64_t type, std::string title, std::string sender = "Ada Lind") {
        auto n = CalNotification::create(type);
        n->setTitle(std::move(title));
        n->setIdentity({std::move(sender), "ada@sample.example"});
        return n;
    }
};

TEST_F(CalendarUIKitTest, UpcomingRepresentationCarriesTheEvent) {
    auto e = CalEvent::create();
    e->setTitle("Review");
    e->setLocation("Room 4");
    // The day constant counts from 2001-01-01: 26 years of 365 days, 6 leap days (2004 to 2024)
    // and 4 more days to reach 5 January. Adding 14 * 3600 makes it 14:00 UTC.
    e->setStartDate(k20270105 + 14 * 3600);
    e->setEndDate(k20270105 + 15 * 3600);
    auto r = CalUIEventNotificationRepresentation::upcomingEventNotificationRepresentationWithEvent(
        e, k20270105 + 14 * 3600, TimeZone::named("Europe/Helsinki"));
    // The 1 and true passed here come back below as viewKind and forceLocal, inside a dictionary
    // nested in the representation.
    r->setTrailmarkUserInfo(CalUIUserActivityDescription::forEvent(e, 1, true).dictionary());
    r->setOrganizer(std::string("Bo Sten"), std::string("bo@sample.example"));
    auto d = r->dictionaryRepresentation();
    EXPECT_EQ(d.getString(kCalUIRepresentationKindKey), "upcoming");
    EXPECT_EQ(d.getString(kCalUIRepresentationTitleKey), "Review");
    EXPECT_EQ(d.getString(kCalUIRepresentationLocationKey), "Room 4");
    // Dates stay absolute. Helsinki is two hours ahead, yet the value is not shifted; the zone
    // travels beside it by name.
    EXPECT_EQ(d.getDate(kCalUIRepresentationDateKey), k20270105 + 14 * 3600);
    EXPECT_EQ(d.getDate(kCalUIRepresentationEndDateKey), k20270105 + 15 * 3600);
    EXPECT_EQ(d.getString(kCalUIRepresentationTimeZoneKey), "Europe/Helsinki");
    EXPECT_EQ(d.getString(kCalUIRepresentationEventURLKey), e->URL());
    auto trail = d.getDictionary(kCalUIRepresentationTrailmarkUserInfoKey);
    ASSERT_TRUE(trail);
    EXPECT_EQ(trail->getString("activityType"), kCalUIUserActivityTypeViewEvent);
    EXPECT_EQ(trail->getInt("viewKind"), 1);
    EXPECT_EQ(trail->getBool("forceLocal"), true);
    EXPECT_EQ(d.getDictionary(kCalUIRepresentationOrganizerKey)->getString("emailAddress"), "bo@sample.example");

    // A gone event keeps the alert's date alone.
    auto bare = CalUIEventNotificationRepresentation::upcomingEventNotificationRepresentationWithEvent(nullptr, 5.0, std::nullopt)
                    ->dictionaryRepresentation();
    EXPECT_EQ(bare.getDate(kCalUIRepresentationDateKey), 5.0);
    // The key has to be left out altogether; an empty title would fail this check.
    EXPECT_FALSE(bare.contains(kCalUIRepresentationTitleKey));
    auto def = CalUIEventNotificationRepresentation::defaultEventNotificationRepresentationWithTitle("T", "M")
                   ->dictionaryRepresentation();
    EXPECT_EQ(def.getString(kCalUIRepresentationKindKey), "default");
    EXPECT_EQ(def.getString(kCalUIRepresentationMessageKey), "M");
}

TEST_F(CalendarUIKitTest, NotificationTexts) {
    auto response = notification(kCalNotificationTypeInviteeResponse, "Review");
    response->setParticipationStatus(kParticipantStatusDeclined);
    auto cancelled = notification(kCalNotificationTypeInvitationCancelled, "Review");
    // The empty sender name makes the message open with the mail address instead.
    auto invite = notification(kCalNotificationTypeInvitation, "Review", "");
    auto reply = notification(kCalNotificationTypeSharedCalendarInviteReplyDeclined, "Family");
    auto added = notification(kCalNotificationTypeResourceChangeEventAdded, "Dinner");
    added->setChangeType(kCalResourceChangeTypeAdded);
    added->setCalendarName("Family");
    auto suggestion = notification(kCalNotificationTypeSuggestedEventAdded, "Flight");
    // Both times fall on the same day, so the expected text names the day once and then gives
    // 09:00 and 11:00.
    suggestion->setStartDate(k20270105 + 9 * 3600);
    suggestion->setEndDate(k20270105 + 11 * 3600);
    EXPECT_EQ(CalMessageStringForEventInvitationNotification(response), "Ada Lind declined \"Review\".");
    EXPECT_EQ(CalMessageStringForEventInvitationNotification(cancelled), "Ada Lind cancelled \"Review\".");
    EXPECT_EQ(CalMessageStringForEventInvitationNotification(invite), "ada@sample.example invited you to \"Review\".");
    EXPECT_EQ(CalMessageStringForCalendarInviteReply(reply), "Ada Lind declined to join the calendar \"Family\".");
    EXPECT_EQ(CalMessageStringForResourceChangeNotification(added), "Ada Lind added \"Dinner\" in \"Family\".");
    EXPECT_EQ(CalMessageStringForSuggestedEventChangeNotification(suggestion),
              "Found in your messages: Tue 5 Jan, 09:00 \u2013 11:00.");
    // The second argument selects the form: 0 gives the name and 1 the address. With an empty
    // name, 0 gives the address too, and a null notification gives a general word instead of
    // failing.
    EXPECT_EQ(CalDisplayStringForNotificationIdentity(response, 0), "Ada Lind");
    EXPECT_EQ(CalDisplayStringForNotificationIdentity(response, 1), "ada@sample.example");
    EXPECT_EQ(CalDisplayStringForNotificationIdentity(notification(0, "x", ""), 0), "ada@sample.example");
    EXPECT_EQ(CalDisplayStringForNotificationIdentity(nullptr, 0), "Someone");
}

TEST_F(CalendarUIKitTest, StringFactoryDates) {
    auto& f = CalUIStringFactory::shared();
    const double two = k20270105 + 14 * 3600;
    EXPECT_EQ(f.dateStringForEventInvitationWithStartDate(two, two + 3600, std::nullopt, false), "Tue 5 Jan, 14:00 \u2013 15:00");
    // The end is on another day, so the day is written again before the second time.
    EXPECT_EQ(f.dateStringForEventInvitationWithStartDate(two, two + 86400, std::nullopt, false),
              "Tue 5 Jan, 14:00 \u2013 Wed 6 Jan, 14:00");
    // For all-day events the end marks where the last day is over. One day and a second ends on 6
    // January at 00:00:01 but shows only the 5th; three days and a second reaches the 8th and
    // shows the 7th as the last day.
    EXPECT_EQ(f.dateStringForEventInvitationWithStartDate(k20270105, k20270105 + 86400 + 1, std::nullopt, true), "Tue 5 Jan");
    EXPECT_EQ(f.dateStringForEventInvitationWithStartDate(k20270105, k20270105 + 3 * 86400 + 1, std::nullopt, true),
              "Tue 5 Jan \u2013 Thu 7 Jan");
    // Without a start there is nothing to anchor the text, so the result is empty even though an
    // end is given.
    EXPECT_EQ(f.dateStringForEventInvitationWithStartDate(std::nullopt, two, std::nullopt, false), "");
    // Equal start and end print a single time, and 14:00 UTC is 16:00 in Helsinki in January.
    EXPECT_EQ(f.dateStringForEventInvitationWithStartDate(two, two, TimeZone::named("Europe/Helsinki"), false), "Tue 5 Jan, 16:00");
    EXPECT_EQ(f.dateStringForDate(two, false, false), "Tuesday, 5 January 2027 at 14:00");
    EXPECT_EQ(f.dateStringForDate(two, true, true), "Tue 5 Jan");
    // Tokyo is nine hours ahead of UTC: 14:00 becomes 23:00.
    EXPECT_EQ(f.timeStringForDate(two, TimeZone::named("Asia/Tokyo")), "23:00");
}

TEST_F(CalendarUIKitTest, ReminderListActivity) {
    auto list = CalCalendar::create(kEntityTypeReminder);
    list->setCalendarIdentifier("groceries");
    list->setTitle("Groceries");
    auto d = CalUIUserActivityDescription::forReminderList(list, true).dictionary();
    EXPECT_EQ(d.getString("activityType"), kCalUIUserActivityTypeViewReminderList);
    EXPECT_EQ(d.getString("calendarIdentifier"), "groceries");
    EXPECT_EQ(d.getBool("forceLocal"), true);
}

TEST_F(CalendarUIKitTest, TimeToLeaveTexts) {
    TravelHypothesis h;
    // Travel time is in seconds and shown in minutes: 25 * 60 = 1500 gives "25 min". The transport
    // type is left at its default, which reads as a drive.
    h.aggressiveTravelTime = 25 * 60;
    EXPECT_EQ(CalUILeaveByStringForHypothesis(h, "14:05"), "Leave by 14:05 to arrive on time (25 min drive).");
    h.transportType = kTravelTransportTypeWalking;
    EXPECT_EQ(CalUILeaveNowStringForHypothesis(h), "Leave now to arrive on time (25 min walk).");
    // With a travel time of zero the sentence carries no minutes in brackets.
    h.aggressiveTravelTime = 0;
    EXPECT_EQ(CalUIRunningLateStringForHypothesis(h), "You're running late.");
}

}  // namespace
}  // namespace kestros::calendar
