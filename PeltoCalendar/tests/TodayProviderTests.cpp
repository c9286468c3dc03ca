// The today provider's bulletins: which events each one describes, their expiries, the answer to
// the server's requests per destination, the comparison after a database change, the expire
// actions and the resets that make the server ask again.

#include "PeltoCalendar/AGXAlarmEngine/AGXAlarmEngine.h"
#include "PeltoCalendar/tests/TodayTestSupport.h"

#include "kestros/ui/SystemEvents.h"
#include "kestros/notify/SystemCenter.h"

namespace peltocalendar::testing {
namespace {

using F = pst::PSTDataProviderFunction;

// The event starts at 14:00, one hour after the test clock, so its bulletin has to expire at
// 14:05. The launch URL carries the current time, 820760400, and not the event's start, which
// would be 820764000.
TEST_F(TodayTest, TheTodayViewGetsTheNextEventExpiringFiveMinutesAfterItsStart) {
    add({.title = "Review", .start = k1300 + 3600});
    auto provider = today();
    EXPECT_EQ(provider->sectionIdentifier(), "com.quillon.datebel.today");
    EXPECT_FALSE(provider->supportsAlerts());
    EXPECT_FALSE(provider->supportsTravelAdvice());
    EXPECT_EQ(provider->sortDescriptors(), (std::vector<pst::PSTSortDescriptor>{{"publisherBulletinID", true}}));
    auto info = provider->defaultSectionInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sectionType, 0);
    EXPECT_TRUE(info->suppressFromSettings);

    auto answer = ask(*provider, 16);
    ASSERT_TRUE(answer);
    // The size is asserted fatally because the next line takes front(), which is undefined on an
    // empty set.
    ASSERT_EQ(answer->size(), 1u) << "no birthdays: only the upcoming event";
    const auto& b = answer->front();
    EXPECT_EQ(b->publisherBulletinID, "AGXPSTUpcomingEventBulletin");
    EXPECT_EQ(b->sectionID, "com.quillon.datebel.today");
    EXPECT_FALSE(b->clearable);
    EXPECT_NE(b->message.find("Review"), std::string::npos) << b->message;
    ASSERT_TRUE(b->expirationDate);
    EXPECT_DOUBLE_EQ(*b->expirationDate, k1300 + 3600 + 300) << "14:05:00";
    ASSERT_TRUE(b->defaultAction);
    EXPECT_EQ(b->defaultAction->launchURL, "calshow:820760400") << "the whole seconds of 13:00";
    EXPECT_TRUE(b->expireAction);
    EXPECT_TRUE(provider->isShowingUpcomingEventBulletin());
    EXPECT_TRUE(calendarLog().contains("AGXPSTTodayProvider returning 1 bulletins for PSTPublisherDestinationToday."));
}

// The list lets go of an event 20 s before its bulletin expires at 300 s. When the expire action
// runs, the event that just ended its turn can therefore no longer be picked again.
TEST_F(TodayTest, AnEventStaysUpcomingUntil280SecondsAfterItsStart) {
    add({.title = "Standup", .start = k1300});
    auto provider = today();
    setNow(k1300 + 279);
    EXPECT_EQ(titles(provider->_loadUpcomingEvents()), std::vector<std::string>{"Standup"});
    setNow(k1300 + 280);
    // What comes back is an empty optional and not an empty list. titles() would turn both into an
    // empty vector, so the optional itself is tested here.
    EXPECT_FALSE(provider->_loadUpcomingEvents()) << "started 280 s ago: no longer upcoming";
    EXPECT_TRUE(calendarLog().contains("AGXPSTTodayProvider found 0 upcoming events."));
}

// Each row is a TodayEvent that differs from the plain default only in the named members, so a
// changed default can alter what a row proves. The two flags are the expected answers with all-day
// events barred and then allowed; only the all-day row differs between them.
TEST_F(TodayTest, CancelledDeclinedAndBirthdayEventsStayOutOfTheLists) {
    struct Case {
        const char* what;
        TodayEvent event;
        bool excluded;
        bool excludedWhenAllDayAllowed;
    };
    // Both calendars must exist before add() runs. add() asks for a calendar by identifier alone
    // and would make a missing one with the local type, and the birthday row would then be an
    // ordinary event.
    eventCalendar("birthdays", cal::kCalendarTypeBirthday);
    // The calendar has the birthday type and the suggestions flag together, so the last row shows
    // that the flag wins over the type and its events stay in.
    eventCalendar("found-in-mail", cal::kCalendarTypeBirthday, true);
    const Case cases[] = {
        {"a plain event", {}, false, false},
        {"an all-day event", {.allDay = true}, true, false},
        {"a cancelled event", {.status = cal::kEventStatusCancelled}, true, true},
        {"declined, organized by someone else",
         {.organizedByUser = false, .participationStatus = cal::kParticipantStatusDeclined}, true, true},
        {"declined, no attendees",
         {.withAttendees = false, .organizedByUser = false, .participationStatus = cal::kParticipantStatusDeclined}, false, false},
        {"declined, organized by the wearer", {.participationStatus = cal::kParticipantStatusDeclined}, false, false},
        {"a birthday", {.calendar = "birthdays"}, true, true},
        {"in the suggestions calendar", {.calendar = "found-in-mail"}, false, false},
    };
    auto provider = today();
    // Saved events pile up in the store from row to row. That does no harm, since the exclusion
    // rule is asked about one event at a time and no list is loaded.
    for (const auto& c : cases) {
        auto e = add(c.event);
        EXPECT_EQ(provider->_shouldExcludeEvent(e, false), c.excluded) << c.what;
        EXPECT_EQ(provider->_shouldExcludeEvent(e, true), c.excludedWhenAllDayAllowed) << c.what;
    }
}

// Late show runs from 23:00 to 01:00, so it overlaps tomorrow but belongs to today by its start.
// The events are added out of order on purpose: today's list must come back by start time, Dinner
// at 19:00 before Late show.
TEST_F(TodayTest, TomorrowsListTakesAllDayEventsButNotOnesCarriedOverFromToday) {
    add({.title = "Late show", .start = kMidnightAfter - 3600, .duration = 7200});
    add({.title = "Holiday", .start = kMidnightAfter, .duration = 86400, .allDay = true});
    add({.title = "Dentist", .start = kMidnightAfter + 9 * 3600});
    add({.title = "Dinner", .start = k1300 + 6 * 3600});
    auto provider = today();
    EXPECT_EQ(titles(provider->_loadTomorrowEvents()), (std::vector<std::string>{"Holiday", "Dentist"}));
    EXPECT_EQ(titles(provider->_loadTodayEvents()), (std::vector<std::string>{"Dinner", "Late show"}));
    // Only the earliest start still ahead counts as upcoming, so Late show is missing although it
    // also lies ahead today.
    EXPECT_EQ(titles(provider->_loadUpcomingEvents()), std::vector<std::string>{"Dinner"});
}

TEST_F(TodayTest, BirthdayAndTomorrowBulletinsExpireTwentySecondsAfterMidnight) {
    eventCalendar("birthdays", cal::kCalendarTypeBirthday);
    // 13 hours before 13:00 is 00:00 of the same day, so the all-day birthday covers exactly the
    // day the clock stands in.
    add({.title = "Ada Lind", .start = k1300 - 13 * 3600, .duration = 86400, .allDay = true, .calendar = "birthdays"});
    add({.title = "Dentist", .start = kMidnightAfter + 9 * 3600});
    auto provider = today();
    auto todayView = ask(*provider, 16);
    ASSERT_TRUE(todayView);
    // An empty place for the upcoming event adds nothing to the set: the birthday is kept out of
    // the upcoming list and the dentist is not today, which leaves one bulletin.
    ASSERT_EQ(todayView->size(), 1u) << "the birthday only: the dentist is tomorrow";
    const auto& birthday = todayView->front();
    EXPECT_EQ(birthday->publisherBulletinID, "AGXPSTBirthdayBulletin");
    EXPECT_NE(birthday->message.find("Ada Lind"), std::string::npos) << birthday->message;
    EXPECT_FALSE(birthday->defaultAction);
    ASSERT_TRUE(birthday->expirationDate);
    EXPECT_DOUBLE_EQ(*birthday->expirationDate, kMidnightAfter + 20) << "00:00:20";

    auto future = ask(*provider, 32);
    ASSERT_TRUE(future);
    ASSERT_EQ(future->size(), 1u);
    const auto& tomorrow = future->front();
    EXPECT_EQ(tomorrow->publisherBulletinID, "AGXPSTTomorrowSnippetBulletin");
    ASSERT_TRUE(tomorrow->expirationDate);
    EXPECT_DOUBLE_EQ(*tomorrow->expirationDate, kMidnightAfter + 20);
    ASSERT_TRUE(tomorrow->defaultAction);
    // The link opens the day the bulletin is about: midnight is 820760400 + 39600 = 820800000. The
    // cast drops the fraction so that the text holds whole seconds only.
    EXPECT_EQ(tomorrow->defaultAction->launchURL, fmt::format("calshow:{}", static_cast<int32_t>(kMidnightAfter)));
    EXPECT_TRUE(provider->isShowingBirthdayBulletin());
    EXPECT_TRUE(provider->isShowingTomorrowBulletin());
    // The showing flags are separate for each bulletin, and answering requests is enough to set
    // them. Later changes depend on them to choose between adding and modifying.
    EXPECT_FALSE(provider->isShowingUpcomingEventBulletin());
}

TEST_F(TodayTest, WithoutTextsTheFutureViewAndOtherDestinationsGetNone) {
    auto provider = today();
    // An empty set and no set are different answers. Destination 16 gets an empty set when there
    // is nothing to show, while destination 32 gets no set at all.
    auto todayView = ask(*provider, 16);
    ASSERT_TRUE(todayView) << "the today view always gets a set";
    EXPECT_TRUE(todayView->empty());
    EXPECT_FALSE(ask(*provider, 32)) << "no tomorrow text: none";
    // With an event at 01:00 tomorrow there is a text to deliver, so the refusals below come from
    // the destination and not from a lack of content. The last request, for 32, confirms it.
    add({.start = kMidnightAfter + 3600});
    databaseChanged(*provider);
    // 48 is 16 + 32, yet it is refused: a destination has to equal one of the two values, and a
    // combination of their bits does not count.
    for (uint64_t other : {0, 2, 4, 8, 48, 64}) EXPECT_FALSE(ask(*provider, other)) << other;
    EXPECT_TRUE(ask(*provider, 32));
}

TEST_F(TodayTest, TwoEventsStartingTogetherMakeOneBulletinAndNoCountdown) {
    add({.title = "Review", .start = k1300 + 3600});
    add({.title = "Lunch", .start = k1300 + 3600});
    // Later starts at 15:00 and must stay out. Only events sharing the earliest start, 14:00, are
    // grouped together.
    add({.title = "Later", .start = k1300 + 7200});
    auto provider = today();
    auto answer = ask(*provider, 16);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 1u);
    EXPECT_NE(answer->front()->message.find("Review"), std::string::npos);
    EXPECT_NE(answer->front()->message.find("Lunch"), std::string::npos);
    EXPECT_EQ(titles(provider->_upcomingEvents()), (std::vector<std::string>{"Review", "Lunch"}));
    EXPECT_TRUE(calendarLog().contains("AGXPSTTodayProvider detected multiple upcoming events starting at the same time."));
    // Pending work is run first, so that a countdown armed from a queue would be seen by the two
    // checks that follow.
    drain();
    EXPECT_FALSE(provider->startCountdownTimerFireDate());
    EXPECT_FALSE(provider->updateCountdownTimerFireDate());
}

// The comparison after a database change: unchanged lists post nothing, a changed location
// modifies the upcoming bulletin, an event without location counts as changed every time, and a
// change of today's events refreshes the upcoming and tomorrow bulletins.
TEST_F(TodayTest, ADatabaseChangeRebuildsOnlyTheBulletinsWhoseListsChanged) {
    auto review = add({.title = "Review", .start = k1300 + 3600});
    add({.title = "Dentist", .start = kMidnightAfter + 9 * 3600});
    auto provider = today();
    // Both requests fill the cached lists and mark the bulletins as showing. Without them the
    // changes below would have nothing to compare with, and would add bulletins where
    // modifications are expected.
    ASSERT_TRUE(ask(*provider, 16));
    ASSERT_TRUE(ask(*provider, 32));
    databaseChanged(*provider);
    EXPECT_TRUE(calendarLog().contains("Seems that birthday events have changed!"))
        << "no birthday calendar: none again, which counts as a change";
    // Calls and log lines pile up over the test, so both are emptied before each step whose counts
    // must start from zero.
    host().clearCalls();
    calendarLog().clear();

    databaseChanged(*provider);
    EXPECT_EQ(count(*provider, F::ModifyBulletin), 0u) << "nothing changed";
    EXPECT_EQ(count(*provider, F::AddBulletinForDestinations), 0u);
    EXPECT_FALSE(calendarLog().contains("Seems that upcoming events have changed!"));
    EXPECT_TRUE(calendarLog().contains("Seems that birthday events have changed!"));

    // The stored location goes from Room 4 to Room 9 while title and times stay the same, so the
    // location alone has to make the lists differ.
    review->setLocation("Room 9");
    ASSERT_TRUE(store()->saveEvent(review, cal::kCalSpanThisEvent).ok());
    databaseChanged(*provider);
    EXPECT_TRUE(calendarLog().contains("Seems that upcoming events have changed!"));
    EXPECT_TRUE(calendarLog().contains("AGXPSTTodayProvider is invalidating and clearing all timers!"));
    EXPECT_EQ(count(*provider, F::ModifyBulletin, kAGXUpcomingEventBulletinID), 1u) << "modified in place";
    EXPECT_EQ(count(*provider, F::AddBulletinForDestinations, kAGXUpcomingEventBulletinID), 0u);

    host().clearCalls();
    // Dinner at 19:00 comes after Review at 14:00. The upcoming list remains just Review, and only
    // today's list grows.
    add({.title = "Dinner", .start = k1300 + 6 * 3600});
    databaseChanged(*provider);
    EXPECT_EQ(count(*provider, F::ModifyBulletin, kAGXUpcomingEventBulletinID), 1u)
        << "today's events changed: the upcoming bulletin is rebuilt though its list is the same";
    EXPECT_EQ(count(*provider, F::ModifyBulletin, kAGXTomorrowSnippetBulletinID), 1u);

    host().clearCalls();
    review->setLocation("");
    ASSERT_TRUE(store()->saveEvent(review, cal::kCalSpanThisEvent).ok());
    databaseChanged(*provider);
    // The change just handled was a real one, from Room 9 to no location, and proves nothing about
    // the rule. Its calls are dropped and a second change with identical data is sent, which must
    // still modify the bulletin.
    host().clearCalls();
    databaseChanged(*provider);
    EXPECT_EQ(count(*provider, F::ModifyBulletin, kAGXUpcomingEventBulletinID), 1u)
        << "without location the upcoming event never matches its cached self";
}

TEST_F(TodayTest, AStoreChangeReachesTheProviderThroughTheBasesChangeRule) {
    auto provider = today();
    // The first answer is empty, so the upcoming bulletin is not showing. The event saved next
    // must therefore arrive as an add and not as a modification.
    ASSERT_TRUE(ask(*provider, 16));
    add({.title = "Review", .start = k1300 + 3600});
    drain();
    // databaseChanged() is not called in this test: the saved event has to come in through the
    // store's own notification. The clock must be moved on for the base's delayed handling to run.
    advanceAll(3s);
    EXPECT_EQ(count(*provider, F::AddBulletinForDestinations, kAGXUpcomingEventBulletinID), 1u);
    auto adds = callsOf(*provider, F::AddBulletinForDestinations);
    ASSERT_FALSE(adds.empty());
    EXPECT_EQ(adds.back().destinations, 16u);
    EXPECT_TRUE(calendarLog().contains("Requesting add of bulletin with ID: AGXPSTUpcomingEventBulletin"));
}

TEST_F(TodayTest, ABulletinWithNoTextLeftIsWithdrawn) {
    auto review = add({.title = "Review", .start = k1300 + 3600});
    auto provider = today();
    // The bulletin has to be showing before the event is removed, since the withdrawal asserted
    // below is for a bulletin the server already holds.
    ASSERT_EQ(ask(*provider, 16)->size(), 1u);
    ASSERT_TRUE(store()->removeEvent(review, cal::kCalSpanThisEvent).ok());
    databaseChanged(*provider);
    auto withdrawn = callsOf(*provider, F::WithdrawBulletinWithPublisherBulletinID);
    ASSERT_EQ(withdrawn.size(), 1u);
    EXPECT_EQ(withdrawn[0].publisherBulletinID, "AGXPSTUpcomingEventBulletin");
    EXPECT_TRUE(calendarLog().contains("Withdrawing bulletin with ID AGXPSTUpcomingEventBulletinID."));
    EXPECT_FALSE(provider->isShowingUpcomingEventBulletin());
}

// The server runs expire actions at their dates: the next event takes over from the upcoming one
// that expired, and the end of the tomorrow bulletin renews the day.
TEST_F(TodayTest, ExpiredBulletinsMakeWayForTheNextEventAndANewDay) {
    add({.title = "Review", .start = k1300 + 3600});
    add({.title = "Dinner", .start = k1300 + 6 * 3600});
    add({.title = "Dentist", .start = kMidnightAfter + 9 * 3600});
    auto provider = today();
    databaseChanged(*provider);  // the refreshes add what there is to the server
    ASSERT_EQ(count(*provider, F::AddBulletinForDestinations, kAGXUpcomingEventBulletinID), 1u);
    ASSERT_EQ(count(*provider, F::AddBulletinForDestinations, kAGXTomorrowSnippetBulletinID), 1u);
    host().clearCalls();

    // 3900 s after 13:00 is 14:05:00, the exact expiry of Review's bulletin. Review left the
    // upcoming list at 14:04:40, so the refresh finds Dinner.
    advanceAll(std::chrono::seconds(3600 + 300));
    EXPECT_TRUE(calendarLog().contains("Bulletin with ID AGXPSTUpcomingEventBulletin has expired."));
    auto adds = callsOf(*provider, F::AddBulletinForDestinations);
    ASSERT_EQ(adds.size(), 1u) << "the showing flag was cleared: the next event is added anew";
    EXPECT_NE(adds[0].bulletin->message.find("Dinner"), std::string::npos) << adds[0].bulletin->message;
    EXPECT_DOUBLE_EQ(*adds[0].bulletin->expirationDate, k1300 + 6 * 3600 + 300);

    host().clearCalls();
    // The clock stands at 14:05:00 and must reach 00:00:20, which is 39620 - 3900 = 35720 s
    // further. Dinner's own expiry at 19:05 is passed on the way.
    advanceAll(std::chrono::seconds(static_cast<int64_t>(kMidnightAfter + 20 - (k1300 + 3600 + 300))));
    EXPECT_TRUE(calendarLog().contains("Bulletin with ID AGXPSTTomorrowSnippetBulletin has expired."));
    EXPECT_EQ(count(*provider, F::InvalidateBulletins), 1u) << "a new day: the server asks for everything again";
    EXPECT_TRUE(calendarLog().contains("AGXPSTTodayProvider was just told that a significant time change has occurred!"));
}

TEST_F(TodayTest, WhenTheStoreClosesTheCachesGoAndEveryListCountsAsChanged) {
    add({.title = "Review", .start = k1300 + 3600});
    add({.title = "Dentist", .start = kMidnightAfter + 9 * 3600});
    auto provider = today();
    ASSERT_TRUE(ask(*provider, 16));
    ASSERT_TRUE(ask(*provider, 32));
    // No event changes in this test. Any difference reported afterwards can only come from the
    // lists having been dropped, as unchanged upcoming events are otherwise not reported.
    provider->eventStoreWillClose();
    calendarLog().clear();
    databaseChanged(*provider);
    for (const char* text : {"Seems that birthday events have changed!", "Seems that upcoming events have changed!",
                             "Seems that tomorrow's events have changed!"})
        EXPECT_TRUE(calendarLog().contains(text)) << text;
}

// Day, time, calendar-selection and locale changes drop the caches and the timers and make the
// server ask for every bulletin again; the locale change also rebuilds the upcoming bulletin.
TEST_F(TodayTest, ResetsMakeTheServerAskAgain) {
    // post triggers the reset, logged is the line that names its cause, and refreshesUpcoming
    // tells whether the bulletin is rebuilt straight away or only at the server's next request.
    struct Case {
        const char* what;
        std::function<void()> post;
        const char* logged;
        bool refreshesUpcoming;
    };
    auto& centre = kestros::notify::NotificationCenter::defaultCenter();
    const Case cases[] = {
        {"significant time change", [&] { centre.post(kestros::ui::kSignificantTimeChangeNotification); },
         "AGXPSTTodayProvider was just told that a significant time change has occurred!", false},
        {"system-wide time change",
         [] { ASSERT_TRUE(kestros::notify::SystemCenter::shared().post(kCalAlarmEngineSignificantTimeChangeNotification)); },
         "AGXPSTTodayProvider was just told that a significant time change has occurred!", false},
        {"today changed", [&] { centre.post(cal::kCalTodayChangedNotification); },
         "AGXPSTTodayProvider was just told that a significant time change has occurred!", false},
        {"calendars deselected", [] { cal::CalendarPreferences::shared().setDeselectedCalendarIDs({"test-events"}); },
         "AGXPSTTodayProvider was just told that the selected calendars changed.", false},
        {"locale", [] { cal::CalPostLocaleChanged(); }, "AGXPSTTodayProvider was just told that the locale changed.", true},
    };
    add({.title = "Review", .start = k1300 + 3 * 3600});
    for (const auto& c : cases) {
        // The selection outlives a provider. Without this reset the locale case would run with
        // test-events still deselected by the case before it, and its first request would find no
        // event.
        cal::CalendarPreferences::shared().setDeselectedCalendarIDs({});
        // A new provider for each case starts with no caches, timers or showing flags from the
        // last one. It is made directly here, so its load hook is called by hand.
        auto provider = std::make_shared<AGXPSTTodayProvider>();
        provider->dataProviderDidLoad();
        ASSERT_EQ(ask(*provider, 16)->size(), 1u) << c.what;
        drain();
        // The countdown must be armed before the reset. Otherwise finding no timer afterwards
        // would not show that the reset cleared it.
        ASSERT_TRUE(provider->startCountdownTimerFireDate()) << c.what;
        host().clearCalls();
        calendarLog().clear();
        c.post();
        drain();
        EXPECT_TRUE(calendarLog().contains(c.logged)) << c.what;
        EXPECT_TRUE(calendarLog().contains("AGXPSTTodayProvider is invalidating all bulletins!")) << c.what;
        EXPECT_EQ(count(*provider, F::InvalidateBulletins), 1u) << c.what;
        EXPECT_TRUE(calendarLog().contains("AGXPSTTodayProvider is invalidating and clearing all timers!")) << c.what;
        // The locale change rebuilds the bulletin at once, which arms the timer anew.
        EXPECT_EQ(provider->startCountdownTimerFireDate().has_value(), c.refreshesUpcoming) << c.what;
        EXPECT_EQ(count(*provider, F::ModifyBulletin, kAGXUpcomingEventBulletinID) > 0, c.refreshesUpcoming) << c.what;
    }
    // After the deselection the next request builds from the calendars left: none.
    cal::CalendarPreferences::shared().setDeselectedCalendarIDs({"test-events"});
    auto provider = today();
    EXPECT_TRUE(ask(*provider, 16)->empty());
}

}  // namespace
}  // namespace peltocalendar::testing
