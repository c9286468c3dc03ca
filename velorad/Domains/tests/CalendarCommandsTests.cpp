// The server's show-next-event command through its task service, against the calendar app's store
// in a temporary device root, on the manual clock: which event is the next, which calendars and
// events count, and how the calendar app is opened at it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "kestros/calendar/CalendarStore.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDAssistantRequests.h"
#include "velorad/Domains/VLDCalendarTransformer.h"

namespace {

using kestros::Error;
using kestros::calendar::Calendar;
using kestros::calendar::Event;
using kestros::calendar::EventStore;
using kestros::plist::Value;
using namespace kestros::vco;
namespace cal = kestros::calendar;

// Monday 2027-01-04 00:00 UTC, in absolute time.
constexpr double kMonday = 1799020800.0 - 978307200.0;
// Offsets count from Monday midnight, so day 7 is the same hour one week later; at(0, 10, 20) is
// kMonday plus 37200 seconds.
double at(int day, int hour, int minute = 0) { return kMonday + day * 86400.0 + hour * 3600.0 + minute * 60.0; }

// Sets just the row, the calendar and the span. Tests that need an all-day, cancelled or declined
// event change the returned copy.
Event event(int64_t row, double start, double end, const std::string& calendar = "CAL-HOME") {
    Event e;
    e.rowID = row;
    e.calendarIdentifier = calendar;
    e.startDate = start;
    e.endDate = end;
    return e;
}

// A test edits the store and sets the clock; run() then saves the store and sends one command
// through a fresh service, and whatever the handler asks to open lands in opened.
class CalendarCommandsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Event times are built in UTC, so local time must be UTC too, or day boundaries would
        // shift with the machine; tzset() makes the C library take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        // The order matters: the hidden-calendar test hashes calendars[1], the workshop one.
        store.calendars = {{"CAL-HOME", "Home", cal::kCalendarTypeLocal, cal::kEntityTypeEvent},
                           {"CAL-WORK", "Workshop", cal::kCalendarTypeServer, cal::kEntityTypeEvent},
                           {"CAL-BDAY", "Birthdays", cal::kCalendarTypeBirthday, cal::kEntityTypeEvent},
                           {"CAL-TODO", "Chores", cal::kCalendarTypeLocal, cal::kEntityTypeReminder}};
        wrist(true);
    }
    // The device class decides which calendar app is opened: the last test expects a different
    // bundle identifier for each of the two answers.
    static void wrist(bool on) { kestros::device::setAnswerForTests("DeviceClass", Value(on ? "Watch" : "Phone")); }
    // The clock is set in Unix nanoseconds. A whole second survives the double: 1799020800 times
    // 1e9 is a multiple of 512, and doubles of that size lie 256 apart.
    void now(double absolute) {
        clock().setWall(static_cast<int64_t>(kestros::time::unixFromAbsoluteTime(absolute) * 1e9));
    }
    AceObjectPtr run() {
        // Saved on each run because the handler reads the store file, not this object; edits made
        // since the previous run count from here.
        EXPECT_TRUE(store.save().ok());
        auto transformer = std::make_shared<VLDCalendarTransformer>();
        // Stands in for the system's app opener: it records the bundle and URL, then completes at
        // once with the outcome the test chose in opens.
        auto handler = std::make_shared<VLDShowNextEventRequestHandler>(
            [this](const std::string& bundle, const std::optional<std::string>& url, std::function<void(bool)> done) {
                opened.emplace_back(bundle, url.value_or(""));
                done(opens);
            });
        if (withoutSyncHash) handler->setSyncHashFunction(std::nullopt);
        auto svc = VLDVeloraTaskService::initWithCommandType(
            VLDServiceCommandType::initWithDomainName(VCOCalendarGroupIdentifier, VCOCalendarShowNextEventClassIdentifier), transformer,
            transformer, handler);
        auto command = VCOCalendarShowNextEvent::create();
        command->setAceId("cmd-1");
        command->setRefId("req-1");
        // The outer optional tells a completion that was not called from one that delivered a null
        // reply.
        std::optional<AceObjectPtr> out;
        svc->handleCommand(command, VCOCalendarGroupIdentifier, [&](AceObjectPtr r, std::optional<Error>) { out = r; });
        // The completion may still be queued when handleCommand returns, so out is read after the
        // queues are drained.
        drain();
        EXPECT_TRUE(out);
        return out.value_or(nullptr);
    }
    // The row of the event the calendar app was opened at; 0 when it was not opened.
    int64_t shownRow() {
        // Entries left by an earlier run would otherwise be taken for this one's.
        opened.clear();
        auto reply = run();
        if (opened.empty()) return 0;
        const std::string& url = opened.back().second;
        // Skips the eight characters of "eventid=" and parses the digits after it, so
        // "calshow:12?eventid=8" gives 8.
        return std::stoll(url.substr(url.find("eventid=") + 8));
    }

    EventStore store;
    bool opens = true;
    bool withoutSyncHash = false;
    std::vector<std::pair<std::string, std::string>> opened;
};

TEST_F(CalendarCommandsTest, TheEventInProgressIsShownUntilTheMidpointToTheNextOrUntilHalfOfItPassed) {
    // The midpoint is between the two starts, 10:00 and 11:30, hence 10:45; half of event 1 is
    // over at 10:30. Whichever comes first hands over to event 2, which is why 10:40 already shows
    // it.
    store.events = {event(1, at(0, 10), at(0, 11)), event(2, at(0, 11, 30), at(0, 12))};
    const struct {
        const char* what;
        double now;
        int64_t row;
    } cases[] = {
        {"a third passed, before the midpoint 10:45", at(0, 10, 20), 1},
        {"before the midpoint but half passed", at(0, 10, 40), 2},
        {"after the midpoint", at(0, 10, 50), 2},
        {"before anything started", at(0, 9), 1},
    };
    for (const auto& c : cases) {
        now(c.now);
        EXPECT_EQ(shownRow(), c.row) << c.what;
    }

    // With nothing later, an event three quarters over is still the one shown.
    store.events = {event(3, at(0, 9), at(0, 11))};
    now(at(0, 10, 30));
    EXPECT_EQ(shownRow(), 3);

    // Of two in progress, the later-starting one is weighed against the next: here it is less than
    // half over and before the midpoint to the 11:00 event.
    store.events = {event(4, at(0, 9), at(0, 12)), event(5, at(0, 10), at(0, 11)), event(6, at(0, 11), at(0, 12))};
    // Event 5 is 10 of its 60 minutes in, and its midpoint to 11:00 is 10:30. Weighing event 4
    // against the 11:00 event would give a midpoint of 10:00, already past.
    now(at(0, 10, 10));
    EXPECT_EQ(shownRow(), 5);
}

TEST_F(CalendarCommandsTest, AllDayCancelledAndDeclinedEventsAndHiddenCalendarsAreLeftOut) {
    now(at(0, 8));
    // It spans the whole of Monday and so is in progress at 08:00; it would be a candidate if the
    // all-day flag were ignored.
    auto allDay = event(1, at(0, 0), at(1, 0));
    allDay.isAllDay = true;
    auto birthday = event(2, at(0, 9), at(0, 10), "CAL-BDAY");
    birthday.isAllDay = true;
    auto cancelled = event(3, at(0, 9), at(0, 10));
    cancelled.status = cal::kEventStatusCancelled;
    auto declined = event(4, at(0, 10), at(0, 11));
    // The declined status alone does not decide: the invitation must also have been organized by
    // somebody else, as the second half of the test shows.
    declined.hasAttendees = true;
    declined.organizerIsCurrentUser = false;
    declined.selfParticipantStatus = cal::kParticipantStatusDeclined;
    auto hidden = event(5, at(0, 11), at(0, 12), "CAL-WORK");
    auto reminder = event(6, at(0, 11), at(0, 12), "CAL-TODO");
    auto tomorrow = event(7, at(1, 9), at(1, 10));
    store.events = {allDay, birthday, cancelled, declined, hidden, reminder, tomorrow};
    // Hidden calendars are stored as hashes, not identifiers, so CAL-WORK is hidden through the
    // hash of its entry.
    ASSERT_TRUE(cal::setDeselectedCalendarSyncHashes({cal::calendarSyncHash(store.calendars[1]), "0000000000000000"}).ok());
    EXPECT_EQ(shownRow(), 7) << "tomorrow's timed event";

    // The same invitation organized by the wearer is kept.
    store.events[3].organizerIsCurrentUser = true;
    // Row 4 starts on Monday at 10:00 and so beats tomorrow's row 7; the other Monday events are
    // still left out.
    EXPECT_EQ(shownRow(), 4);

    // Without the sync hash every calendar counts as visible.
    withoutSyncHash = true;
    // The deselected hashes are still stored. Row 5 comes back because the handler has no hash
    // function to match its calendar against them.
    store.events = {hidden, tomorrow};
    EXPECT_EQ(shownRow(), 5);
}

TEST_F(CalendarCommandsTest, NothingWithinTheWeekOrNoVisibleCalendarIsTheNoEventsFailure) {
    now(at(0, 8));
    // Event 1 starts one minute past the seven-day reach. Event 2 ends exactly now, which no
    // longer counts as in progress.
    store.events = {event(1, at(7, 8, 1), at(7, 9)), event(2, at(0, 7), at(0, 8))};
    auto reply = run();
    auto failed = VCOCast<VCOCommandFailed>(reply);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->errorCode(), VCOCalendarNoEventsFoundErrorCode);
    EXPECT_EQ(failed->reason(), "No matching event was found");
    EXPECT_EQ(failed->refId(), "cmd-1");
    EXPECT_TRUE(opened.empty());

    // A week from now exactly is still within reach; the wearer hiding every calendar is not.
    store.events = {event(3, at(7, 7, 59), at(7, 9))};
    // The start at 07:59 is one minute inside the reach, so together with 08:01 above it brackets
    // the limit.
    EXPECT_EQ(shownRow(), 3);
    std::vector<std::string> all;
    for (const auto& c : store.calendars) all.push_back(cal::calendarSyncHash(c));
    ASSERT_TRUE(cal::setDeselectedCalendarSyncHashes(all).ok());
    // Event 3 is still in the store and within reach, so the hidden calendars alone cause this
    // failure.
    failed = VCOCast<VCOCommandFailed>(run());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->errorCode(), VCOCalendarNoEventsFoundErrorCode);
}

TEST_F(CalendarCommandsTest, TheCalendarAppIsOpenedAtTheEventAndAFailedOpenIsTheGenericError) {
    now(at(0, 8));
    // The extra 0.75 seconds must vanish from the URL, which carries whole seconds:
    // calshow:820747800.
    store.events = {event(42, at(0, 9, 30) + 0.75, at(0, 10))};
    auto reply = run();
    EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(reply));
    EXPECT_EQ(reply->refId(), "cmd-1");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, "com.quillon.PeltoCalendar");
    EXPECT_EQ(opened[0].second, "calshow:" + std::to_string(static_cast<int64_t>(at(0, 9, 30))) + "?eventid=42");

    wrist(false);
    opens = false;
    opened.clear();
    // The open is attempted and refused, so the reply is the generic error rather than the
    // no-events one.
    auto failed = VCOCast<VCOCommandFailed>(run());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->errorCode(), VCOGenericErrorErrorCode);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, "com.quillon.datebel");

    // A store the calendar app left damaged is an error too, and nothing is opened.
    opened.clear();
    ASSERT_TRUE(kestros::root::writeFileAtomically(kestros::root::path(cal::kCalendarStoreFile), "\x01garbage").ok());
    // The handler is called directly because run() would save the store over the damaged file
    // first.
    VLDShowNextEventRequestHandler handler([&](const std::string&, const std::optional<std::string>&, std::function<void(bool)>) {
        ADD_FAILURE() << "opened";
    });
    std::optional<Error> error;
    handler.handleVeloraRequest({"req-1", kAFShowNextEventRequestClass, Value::dictionary({{"class", Value(kAFShowNextEventRequestClass)}})},
                                nullptr, [&](std::optional<Value>, std::optional<Error> e) { error = e; });
    EXPECT_TRUE(error);
}

TEST(CalendarRulesTest, TheLaunchURLTruncatesTheStartToThirtyTwoBitsAndOtherRequestsAreNotHandled) {
    // Truncation goes towards zero: -5.5 becomes -5, where rounding down would give -6.
    EXPECT_EQ(vld_calendarLaunchURLForEvent(event(7, -5.5, 0)), "calshow:-5?eventid=7");
    // The start is 2^32 + 12; its low 32 bits leave 12.
    EXPECT_EQ(vld_calendarLaunchURLForEvent(event(8, 4294967296.0 + 12, 4294967296.0 + 13)), "calshow:12?eventid=8");

    VLDShowNextEventRequestHandler handler;
    std::optional<Error> error;
    bool delivered = false;
    handler.handleVeloraRequest({"req-1", "AFOtherRequest", Value::dictionary({{"class", Value("AFOtherRequest")}})},
                                [&] { delivered = true; }, [&](std::optional<Value>, std::optional<Error> e) { error = e; });
    // Delivery is acknowledged even for a request class the handler then refuses with an error.
    EXPECT_TRUE(delivered);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kAFVeloraRequestNotHandledErrorCode);

    // Only the show-next-event command is represented.
    VLDCalendarTransformer transformer;
    // The outer optional records that the transformer answered at all, the inner one that it made
    // no request.
    std::optional<std::optional<VLDVeloraRequest>> made;
    transformer.getVeloraRequestForClientBoundAceCommand(VCOTimerGet::create(), [&](std::optional<VLDVeloraRequest> r) { made = r; });
    ASSERT_TRUE(made);
    EXPECT_FALSE(*made);
}

}  // namespace
