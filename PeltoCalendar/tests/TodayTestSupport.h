/*
 * Gives the today provider's tests a fixture that fixes time, fills the calendar store and plays
 * the server's part. A test describes an event as a TodayEvent, add() saves it to the store, and a
 * provider from today() reads it back when ask() requests bulletins or databaseChanged() reports a
 * change. What the provider sends on its own is recorded by the host and counted with count().
 * Events have to be saved before the request or change that should see them.
 */
#pragma once

// What the today provider's tests share: the day they run on (Monday 4 January 2027, GMT, the
// clock at 13:00:00 unless a test moves it), events made to measure, and the server's requests.

#include <optional>
#include <string>
#include <vector>

#include "PeltoCalendar/AGXPSTTodayProvider.h"
#include "PeltoCalendar/tests/ProviderTestSupport.h"
#include "kestros/calendar/CalendarStore.h"

namespace peltocalendar::testing {

// 2027-01-04 13:00:00 UTC as absolute time.
inline constexpr double k1300 = 820760400;
inline constexpr double kMidnightAfter = k1300 + 11 * 3600;  // 2027-01-05 00:00:00

// The defaults describe an event no rule excludes: 14:00 to 14:30, confirmed and accepted. Tests
// name only what differs, and designated initializers must keep the order of these members.
struct TodayEvent {
    std::string title = "Review";
    double start = k1300 + 3600;
    double duration = 1800;
    bool allDay = false;
    int64_t status = kestros::calendar::kEventStatusConfirmed;
    std::string location = "Room 4";
    bool withAttendees = true;
    bool organizedByUser = true;
    int64_t participationStatus = kestros::calendar::kParticipantStatusAccepted;
    std::string calendar = "test-events";
};

class TodayTest : public ProviderTest {
protected:
    void SetUp() override {
        // The base set-up comes first and the day is pinned on top of it. GMT matters because
        // kMidnightAfter is a day boundary only in that zone.
        ProviderTest::SetUp();
        setNow(k1300);
        cal::CalSetSystemTimeZone(cal::TimeZone::gmt());
        cal::CalSetCalendarTimeZone(std::nullopt);
    }

    void setNow(double absoluteTime) {
        // Absolute time counts from 2001 and the wall clock from 1970, 978307200 s earlier, in
        // nanoseconds. 13:00 becomes 1799067600 s, times 1e9.
        clock().setWall(static_cast<int64_t>((absoluteTime + 978307200.0) * 1e9));
    }

    std::shared_ptr<AGXPSTTodayProvider> today() { return makeProvider<AGXPSTTodayProvider>(); }

    // An event calendar of the test (made on first use).
    std::shared_ptr<cal::CalCalendar> eventCalendar(const std::string& identifier, int64_t type = cal::kCalendarTypeLocal,
                                                    bool suggestions = false) {
        // type and suggestions take effect only when a calendar is created. They are ignored for
        // test-events and for an identifier already in the store.
        if (identifier == "test-events") return calendar(cal::kEntityTypeEvent);
        if (auto existing = store()->calendarWithIdentifier(identifier)) return existing;
        auto c = cal::CalCalendar::create(cal::kEntityTypeEvent);
        c->setCalendarIdentifier(identifier);
        c->setTitle(identifier);
        c->setType(type);
        c->setSuggestedEventCalendar(suggestions);
        c->setSource(store()->localSource());
        EXPECT_TRUE(store()->saveCalendar(c).ok());
        return store()->calendarWithIdentifier(identifier);
    }

    std::shared_ptr<cal::CalEvent> add(const TodayEvent& e) {
        auto event = cal::CalEvent::create();
        event->setCalendar(eventCalendar(e.calendar));
        event->setTitle(e.title);
        event->setStartDate(e.start);
        event->setEndDate(e.start + e.duration);
        event->setAllDay(e.allDay);
        event->setStatus(e.status);
        event->setLocation(e.location);
        if (e.withAttendees) {
            cal::CalParticipant guest;
            guest.name = "Bo Sten";
            guest.emailAddress = "bo.sten@example.org";
            event->setAttendees({guest});
        }
        // An organizer is set even without attendees, so a declined event organized by someone
        // else can still lack guests.
        cal::CalParticipant organizer;
        organizer.name = e.organizedByUser ? "Me" : "Cy Lund";
        organizer.emailAddress = e.organizedByUser ? "me@example.org" : "cy.lund@example.org";
        organizer.isCurrentUser = e.organizedByUser;
        event->setOrganizer(organizer);
        event->setParticipationStatus(e.participationStatus);
        const auto saved = store()->saveEvent(event, cal::kCalSpanThisEvent);
        EXPECT_TRUE(saved.ok()) << saved.error().description();
        // Returns the store's event, which tests later edit, save again or remove.
        return store()->eventWithIdentifier(event->uniqueIdentifier());
    }

    static std::optional<BulletinSet> ask(AGXPSTTodayProvider& provider, uint64_t destination) {
        return pst::PSTRecordingDataProviderHost::requestBulletins(provider, destination);
    }

    static std::vector<std::string> titles(const std::optional<AGXPSTTodayProvider::EventList>& events) {
        std::vector<std::string> out;
        // No list and an empty list both give an empty vector.
        if (events)
            for (auto& e : *events) out.push_back(e->title());
        return out;
    }

    size_t count(const AGXPSTTodayProvider& provider, pst::PSTDataProviderFunction function,
                 const std::string& publisherBulletinID = {}) {
        size_t n = 0;
        for (auto& c : callsOf(provider, function)) {
            // Withdrawals carry only an identifier and no bulletin, so the call's own field is the
            // fallback. An empty publisherBulletinID counts every call of the function.
            const std::string id = c.bulletin ? c.bulletin->publisherBulletinID : c.publisherBulletinID;
            if (publisherBulletinID.empty() || id == publisherBulletinID) ++n;
        }
        return n;
    }

    // The database-change hook as the base's validation pass calls it, and the refresh queue's work.
    void databaseChanged(AGXPSTTodayProvider& provider) {
        provider.databaseChanged(store());
        drain();
    }
};

}  // namespace peltocalendar::testing
