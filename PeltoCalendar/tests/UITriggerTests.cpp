// The wrist calendar section's test notification triggers: the twelve registrations at load, what
// each request posts or saves, the request dictionary's keys and defaults, the answers for unknown
// names, failures and customer installs (refused).

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "PeltoCalendar/AGXPSTVantleEventProvider.h"
#include "PeltoCalendar/tests/ProviderTestSupport.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/calendar/CalendarStore.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Sink.h"
#include "kestros/plist/Serialization.h"
#include "kestros/wlx/WLXSUITriggerRegistration.h"

namespace peltocalendar::testing {
namespace {

using F = pst::PSTDataProviderFunction;
using kestros::plist::Value;

// The shell's controller as a recorder of what registers.
struct RecordingShell : kestros::wlx::WLXSUITriggerControllerDelegate {
    // One addUIProvider call as it arrived. The name picks the provider in request(), and usage
    // stays optional so that a registration without a text differs from one with an empty text.
    struct Entry {
        std::string name;
        std::optional<std::string> usage;
        std::shared_ptr<kestros::wlx::WLXSUIProvider> provider;
    };
    void addUIProvider(std::shared_ptr<kestros::wlx::WLXSUIProvider> provider, const std::string& name,
                       const std::optional<std::string>& usage) override {
        // Appending keeps the call order and any repeats, which the size and index checks of the
        // registration test depend on. The entry also holds a strong reference to the provider
        // until entries is cleared.
        entries.push_back({name, usage, std::move(provider)});
    }
    // Removals are ignored, so a recorded entry outlives any unregistering and TearDown has to
    // clear the list itself.
    void removeUIProvider(const std::shared_ptr<kestros::wlx::WLXSUIProvider>&, const std::string&) override {}
    std::vector<Entry> entries;
};

// What the completion reported. Counting the calls tells a missing or doubled completion from a
// proper one, and an empty error tells a plain "no" from a refusal that gives its reason.
struct Answer {
    int calls = 0;
    bool success = false;
    std::optional<std::string> error;
};

// Sets up an internal install with the wrist section loaded against a recording shell. Tests send
// requests through the registered provider and read the effect from the calls the host recorded
// for provider_.
class UITriggerTest : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        // The registration with shell_ has to exist before the provider is made, because the
        // triggers register while the section loads and would otherwise not reach the recorder.
        registration_ = kestros::wlx::WLXSUITriggerRegistration::create(shell_);
        // Without this answer the section treats the device as a customer install and refuses
        // every request, as the refusal test shows.
        kestros::device::setAnswerForTests("InternalBuild", Value(true));
        provider_ = makeProvider<AGXPSTVantleEventProvider>();
    }
    void TearDown() override {
        // The answer is set outside the fixture object, so it is withdrawn here to keep it from
        // reaching the tests that run next.
        kestros::device::setAnswerForTests("InternalBuild", std::nullopt);
        // The entries share ownership of the registered provider. They go first, together with
        // provider_, so that the recorder keeps no provider alive while the base fixture shuts
        // down.
        shell_->entries.clear();
        provider_.reset();
        ProviderTest::TearDown();
    }
    // A request as the shell hands it over: through the registered provider; the completion must
    // come before the call returns.
    Answer request(const std::string& name, std::optional<Value> dictionary = std::nullopt) {
        Answer a;
        std::shared_ptr<kestros::wlx::WLXSUIProvider> registered;
        // The loop does not stop at the first match, so with a repeated name the last registration
        // would get the request.
        for (auto& e : shell_->entries)
            if (e.name == name) registered = e.provider;
        // Names without an entry are sent on purpose, to test the answer for unknown ones. front()
        // needs at least one entry, which the load in SetUp supplies.
        if (!registered) registered = shell_->entries.front().provider;  // any of them takes every name
        // The lambda writes to the local answer by reference, so it may run only while this
        // function is still active.
        registered->requestUITrigger(*registration_, name, dictionary, 7, [&](bool ok, const std::optional<std::string>& e) {
            ++a.calls;
            a.success = ok;
            a.error = e;
        });
        // Counted before drain(), so a completion that was merely put on a queue shows up as 0
        // calls and fails here.
        EXPECT_EQ(a.calls, 1) << name << ": completed once, before returning";
        // Lets queued work finish, so that callers can look at posts and saved events as soon as
        // they have the answer.
        drain();
        return a;
    }
    // Covers plain posts only. Alerts raised by the alarm engine arrive as
    // AddBulletinForDestinations, so a test that wants to prove nothing was posted has to look at
    // both functions.
    std::vector<pst::PSTDataProviderCall> added() { return callsOf(*provider_, F::AddBulletin); }
    // The tests compare dates exactly, such as a start with before + 900. That works because this
    // clock stands still between a reading and the request and moves when a test advances it.
    static double realNow() { return kestros::time::absoluteTime(); }

    std::shared_ptr<RecordingShell> shell_ = std::make_shared<RecordingShell>();
    std::shared_ptr<kestros::wlx::WLXSUITriggerRegistration> registration_;
    std::shared_ptr<AGXPSTVantleEventProvider> provider_;
};

TEST_F(UITriggerTest, TheTwelveTriggersAreRegisteredInOrderAtLoad) {
    // Order, names and usage texts are compared character for character, so a change to any of
    // them in the provider needs the same change in this table.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"com.quillon.PeltoCalendar.uitrigger.upcomingEvents", "Create an alerting event WITH database save."},
        {"com.quillon.PeltoCalendar.uitrigger.upcomingEvents-dry", "Create an upcoming event alert WITHOUT database save."},
        {"com.quillon.PeltoCalendar.uitrigger.invitation", "Create an invitiation WITHOUT database save."},
        {"com.quillon.PeltoCalendar.uitrigger.invitationModified", "Create an invitiation modification WITHOUT database save."},
        {"com.quillon.PeltoCalendar.uitrigger.invitationCancelled", "Create an invitiation cancellation WITHOUT database save."},
        {"com.quillon.PeltoCalendar.uitrigger.attendeeReplied", "Create an atendee reply WITHOUT database save."},
        {"com.quillon.PeltoCalendar.uitrigger.sharedCalendar.invitation",
         "Create an invitation for a shared calendar WITHOUT database save."},
        {"com.quillon.PeltoCalendar.uitrigger.sharedCalendar.inviteReply",
         "Create a reply for a shared calendar invitation WITHOUT database save."},
        {"com.quillon.PeltoCalendar.uitrigger.sharedCalendar.eventAdded",
         "Create an event for a shared calendar WITHOUT database save."},
        {"com.quillon.PeltoCalendar.uitrigger.sharedCalendar.eventUpdated",
         "Create an event update on a shared calendar WITHOUT database save."},
        {"com.quillon.PeltoCalendar.uitrigger.sharedCalendar.eventDeleted",
         "Create an event deletion on a shared calendar WITHOUT database save."},
        {"com.quillon.PeltoCalendar.uitrigger.nextEvent",
         "Create an alert for the next upcoming event in the database. Currently only used by Q7."},
    };
    // Stops the test on a wrong count, since the loop below indexes the recorded entries by the
    // length of the expected list.
    ASSERT_EQ(shell_->entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(shell_->entries[i].name, expected[i].first) << i;
        EXPECT_EQ(shell_->entries[i].usage, expected[i].second) << i;
        // Compares the pointers, so equal means the very same object. This is what lets request()
        // hand an unknown name to the first entry.
        EXPECT_EQ(shell_->entries[i].provider, shell_->entries[0].provider) << "one provider for all";
    }
}

TEST_F(UITriggerTest, UnknownNamesCompleteWithNoAndPostNothing) {
    // Four near misses: an empty name, the bare prefix, a known name with one capital letter, and
    // a name from another domain. Together they show that matching is exact and case-sensitive,
    // with no prefix match.
    for (const char* name : {"", "com.quillon.PeltoCalendar.uitrigger.", "com.quillon.PeltoCalendar.uitrigger.Invitation",
                             "com.quillon.whirlex.clock"}) {
        auto a = request(name);
        EXPECT_FALSE(a.success) << name;
        // An unknown name gets no text, unlike the refusal on a customer install, so callers can
        // tell the two apart.
        EXPECT_FALSE(a.error) << name;
    }
    EXPECT_TRUE(added().empty());
    EXPECT_TRUE(callsOf(*provider_, F::AddBulletinForDestinations).empty());
}

TEST_F(UITriggerTest, OnACustomerInstallEveryRequestIsRefused) {
    // Replaces the answer given in SetUp. The provider is already loaded by then, so the check has
    // to happen at each request and not once at load.
    kestros::device::setAnswerForTests("InternalBuild", Value(false));
    // Taken before the requests. The list includes the trigger that saves an event, and an
    // unchanged number afterwards shows that it was refused before it reached the store.
    const auto sequence = store()->sequenceNumber();
    for (const auto& trigger : kAGXUITriggers) {
        auto a = request(trigger.name);
        EXPECT_FALSE(a.success) << trigger.name;
        EXPECT_EQ(a.error, "UI triggers are available only on internal installs") << trigger.name;
    }
    EXPECT_TRUE(added().empty()) << "nothing posted";
    EXPECT_TRUE(callsOf(*provider_, F::AddBulletinForDestinations).empty());
    EXPECT_EQ(store()->sequenceNumber(), sequence) << "nothing saved";
    EXPECT_EQ(calendarLog().levelOf("Refusing UI trigger com.quillon.PeltoCalendar.uitrigger.upcomingEvents"), 4);
    // InternalBuild is still false here, so the success below can come only from this second
    // marker.
    kestros::device::setAnswerForTests("quillon-internal-install", Value(true));
    EXPECT_TRUE(request(kAGXUITriggerUpcomingEventsDry).success) << "the other internal marker counts too";
    // TearDown withdraws InternalBuild alone, so this marker has to be removed by the test that
    // set it.
    kestros::device::setAnswerForTests("quillon-internal-install", std::nullopt);
}

TEST_F(UITriggerTest, UpcomingEventsSavesAnEventThatAlertsTwoSecondsLater) {
    const double before = realNow();
    auto a = request(kAGXUITriggerUpcomingEvents);
    EXPECT_TRUE(a.success);
    EXPECT_TRUE(added().empty()) << "the alarm engine posts it when the alarm fires";
    // The two-hour window holds the whole test event, which runs from 900 s to 4500 s after the
    // request. Exactly one hit also shows that the request did not save it twice.
    auto events = store()->eventsMatchingPredicate(store()->predicateForEventsWithStartDate(before, before + 7200, std::nullopt));
    ASSERT_EQ(events.size(), 1u);
    const auto& e = events[0];
    EXPECT_EQ(e->title(), "Design Sync-up with a longer title");
    EXPECT_EQ(e->location(), "Dino Room");
    EXPECT_DOUBLE_EQ(e->startDate(), before + 900);
    EXPECT_DOUBLE_EQ(e->endDate(), before + 900 + 3600);
    EXPECT_FALSE(e->isAllDay());
    // The next checks compare with the store's own settings instead of fixed values, so they hold
    // whatever time zone and default calendar the fixture has.
    EXPECT_EQ(e->timeZone(), store()->timeZone());
    ASSERT_TRUE(e->calendar());
    EXPECT_EQ(e->calendar()->calendarIdentifier(), store()->defaultCalendarForNewEvents()->calendarIdentifier());
    ASSERT_EQ(e->alarms().size(), 1u);
    // The alarm has a fixed date, not an offset from the start. It is due 2 s after the request
    // although the event itself begins 15 minutes later.
    EXPECT_EQ(e->alarms()[0]->absoluteDate(), before + 2);

    // The alarm engine picks the saved alarm up and the section alerts for it on time.
    advanceAll(std::chrono::seconds(1));
    // One second has passed and the alarm is due at two, so an alert here would mean that the
    // alarm's date was ignored.
    EXPECT_TRUE(callsOf(*provider_, F::AddBulletinForDestinations).empty()) << "not before its time";
    // Brings the total to 3 s, past the alarm at 2 s. A single alert must result, so the alarm may
    // not fire again in the remaining second.
    advanceAll(std::chrono::seconds(2));
    auto alerts = callsOf(*provider_, F::AddBulletinForDestinations);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].bulletin->title, "Design Sync-up with a longer title");
    // rfind with position 0 can match only at the very start, so a result of 0 means that the ID
    // begins with this prefix.
    EXPECT_EQ(alerts[0].bulletin->publisherBulletinID.rfind("x-quillon-agendix-alert-", 0), 0u);
}

TEST_F(UITriggerTest, AFailedSaveOfTheTestEventCompletesWithNo) {
    // The switch sits on the shared database and not on the fixture's store. It is turned off
    // right after the request, before any check, so that later saves go through.
    cal::CalDatabase::shared()->setFailsSavesForTesting(true);
    auto a = request(kAGXUITriggerUpcomingEvents);
    cal::CalDatabase::shared()->setFailsSavesForTesting(false);
    EXPECT_FALSE(a.success);
    // The answer itself holds only the "no", so the log is where the cause of the failed save can
    // be found.
    EXPECT_TRUE(logs().contains("error ")) << "written to the system log";
}

TEST_F(UITriggerTest, TheDryTriggerPostsAnAlertWithTheSameRecordEachTime) {
    const double before = realNow();
    ASSERT_TRUE(request(kAGXUITriggerUpcomingEventsDry).success);
    ASSERT_TRUE(request(kAGXUITriggerUpcomingEventsDry).success);
    auto adds = added();
    // Two requests give two posts with one record ID. Contrast the invitation trigger, which takes
    // a new ID each time.
    ASSERT_EQ(adds.size(), 2u);
    for (const auto& add : adds) {
        EXPECT_TRUE(add.allDestinations);
        EXPECT_EQ(add.bulletin->recordID, "ToBeDecided");
        EXPECT_EQ(add.bulletin->title, "Design Sync-up");
        EXPECT_EQ(add.bulletin->sectionID, "com.quillon.PeltoCalendar");
        // An ASSERT because the next line dereferences the optional date.
        ASSERT_TRUE(add.bulletin->date);
        EXPECT_DOUBLE_EQ(*add.bulletin->date, before + 900);
    }
    // Builds the alert information directly, to check fields that the bulletin checks above do not
    // cover, such as the location, the alarm ID and the end date.
    auto info = provider_->_newFakeUpcomingEventAlertInfo();
    EXPECT_EQ(info->entityID(), "x-quillon-calevent://null-event-id");
    EXPECT_EQ(info->alarmID(), "null-alarm-id");
    EXPECT_EQ(info->location(), "Dinosaur Room");
    EXPECT_EQ(info->recordID(), "ToBeDecided");
    EXPECT_DOUBLE_EQ(*info->endDate(), *info->eventDate() + 3600);
}

TEST_F(UITriggerTest, TwoInvitationRequestsPostTwoBulletinsWithNewURIs) {
    ASSERT_TRUE(request(kAGXUITriggerInvitation).success);
    ASSERT_TRUE(request(kAGXUITriggerInvitation).success);
    auto adds = added();
    ASSERT_EQ(adds.size(), 2u);
    // The record ID comes from the notification's URI, which gets a different ending on each
    // request. With a fixed URI the two bulletins could not be told apart by record.
    EXPECT_NE(adds[0].bulletin->recordID, adds[1].bulletin->recordID);
    for (const auto& add : adds) {
        EXPECT_EQ(add.bulletin->recordID.rfind("x-quillon-calevent://null-event-id-", 0), 0u) << add.bulletin->recordID;
        EXPECT_EQ(add.bulletin->sectionSubtype, 1);
        EXPECT_EQ(add.bulletin->title, "Notifications Design Update");
        ASSERT_TRUE(add.bulletin->modalAlertContent);
        EXPECT_EQ(add.bulletin->modalAlertContent->subtitle, "Invitation");
    }
}

// The request dictionary: each key overrides its default; the end follows the start only when
// "relativeEndDateFromStartDate" asks it to, and "absoluteEndDate" wins over it.
TEST_F(UITriggerTest, TheRequestDictionaryShapesTheNotification) {
    const double t = realNow();
    // Only the start is moved. The default end is t + 87300, a day plus 15 minutes from now, so
    // with a start at t + 3600 the event lasts 83700 s instead of the usual 900 s.
    auto onlyTitle = provider_->_newFakeInviteNotificationWithDictionary(
        Value::dictionary({{"title", Value("Offsite")}, {"relativeStartDateFromNow", Value(3600)}}));
    EXPECT_EQ(onlyTitle->title(), "Offsite");
    EXPECT_DOUBLE_EQ(*onlyTitle->startDate(), t + 3600);
    EXPECT_DOUBLE_EQ(*onlyTitle->endDate(), t + 87300) << "the end does not follow the start";
    EXPECT_EQ(onlyTitle->location(), "{M} Golden Gate (20) {RESTRICTED} VG6 2nd");

    // Two keys compete for the end: the relative one would give t + 100 + 60 = t + 160, the
    // absolute one gives t + 500. The organizer has a name but no e-mail, so each of its fields
    // must fall back on its own.
    auto full = provider_->_newFakeInviteNotificationWithDictionary(Value::dictionary({
        {"organizer", Value::dictionary({{"name", Value("Cy Lund")}})},
        {"location", Value("Harbour")},
        {"absoluteStartDate", Value::date(t + 100)},
        {"absoluteEndDate", Value::date(t + 500)},
        {"relativeEndDateFromStartDate", Value(60)},
    }));
    EXPECT_EQ(full->organizerName(), "Cy Lund");
    EXPECT_EQ(full->organizerEmailAddress(), "ada.brook@example.org") << "a missing e-mail takes the fixed one";
    EXPECT_EQ(full->location(), "Harbour");
    EXPECT_DOUBLE_EQ(*full->startDate(), t + 100);
    EXPECT_DOUBLE_EQ(*full->endDate(), t + 500) << "absoluteEndDate wins";

    // Without an absolute end the relative one counts from the start chosen by the dictionary, so
    // 100 + 60 gives t + 160. Counting from the default start would give t + 86460.
    auto relative = provider_->_newFakeInviteNotificationWithDictionary(
        Value::dictionary({{"absoluteStartDate", Value::date(t + 100)}, {"relativeEndDateFromStartDate", Value(60)}}));
    EXPECT_DOUBLE_EQ(*relative->endDate(), t + 160);

    // Values of the wrong type, numbers that are not finite and dates no text can show count as
    // missing.
    auto odd = provider_->_newFakeInviteNotificationWithDictionary(Value::dictionary({
        {"title", Value(5)},
        {"organizer", Value("Ada")},
        {"relativeStartDateFromNow", Value(std::nan(""))},
        {"absoluteEndDate", Value("tomorrow")},
    }));
    // Reads the parsed values directly, because in a built notification a default would hide which
    // keys were dropped. The first three numbers are finite and fail on their range, while
    // infinity fails for not being finite.
    auto far = AGXUITriggerValues::from(Value::dictionary({
        {"absoluteStartDate", Value::date(1e300)},
        {"relativeStartDateFromNow", Value(-1e12)},
        {"absoluteEndDate", Value::date(-1e10)},
        {"relativeEndDateFromStartDate", Value(std::numeric_limits<double>::infinity())},
    }));
    EXPECT_FALSE(far.absoluteStartDate || far.relativeStartDateFromNow || far.absoluteEndDate || far.relativeEndDateFromStartDate);
    EXPECT_TRUE(calendarLog().contains("Ignoring the out-of-range value of \"absoluteStartDate\""));
    EXPECT_EQ(odd->title(), "Notifications Design Update");
    // The organizer was given as a string where a dictionary is expected, so the name inside it is
    // not used and the default stands.
    EXPECT_EQ(odd->organizerName(), "Ada Brook");
    EXPECT_DOUBLE_EQ(*odd->startDate(), t + 86400);
    EXPECT_DOUBLE_EQ(*odd->endDate(), t + 87300);
    // A shared-calendar builder called without a dictionary gives the same default times as the
    // invitation builder, so a change to those defaults affects both kinds.
    auto defaults = provider_->_newFakeSharedCalendarEventAddedNotificationWithDictionary(std::nullopt);
    EXPECT_DOUBLE_EQ(*defaults->startDate(), t + 86400);
    EXPECT_DOUBLE_EQ(*defaults->endDate(), t + 87300);
}

TEST_F(UITriggerTest, EachBuilderMakesItsKindOfNotification) {
    // One row per builder: the fields common to all rows are compared in the loop, and check holds
    // what is particular to that kind.
    struct Case {
        const char* what;
        std::function<NotificationPtr()> build;
        int64_t type;
        std::string title;
        std::string organizer;
        std::function<void(const NotificationPtr&)> check;
    };
    auto& p = *provider_;
    const Case cases[] = {
        {"invitation", [&] { return p._newFakeInviteNotificationWithDictionary(std::nullopt); }, 1,
         "Notifications Design Update", "Ada Brook",
         [](const NotificationPtr& n) {
             EXPECT_EQ(n->participationStatus(), 1);
             EXPECT_FALSE(n->timeChanged());
         }},
        {"invitationModified", [&] { return p._newFakeInviteModifiedNotificationWithDictionary(std::nullopt); }, 1,
         "Notifications Design Update", "Ada Brook",
         [](const NotificationPtr& n) {
             // A modified invitation has the same type as a new one, so these three flags are what
             // tells the two rows apart.
             EXPECT_TRUE(n->timeChanged());
             EXPECT_TRUE(n->dateChanged());
             EXPECT_TRUE(n->locationChanged());
         }},
        {"invitationCancelled", [&] { return p._newFakeInviteCancelledNotificationWithDictionary(std::nullopt); }, 2,
         "Notifications Design Update", "Ada Brook", [](const NotificationPtr& n) { EXPECT_EQ(n->participationStatus(), 2); }},
        {"attendeeReplied", [&] { return p._newFakeAttendeeRepliedNotificationWithDictionary(std::nullopt); }, 3,
         "Notifications Design Update", "Ada Brook",
         [](const NotificationPtr& n) {
             // Guards the access to the first attendee. Inside the lambda an ASSERT leaves only
             // the lambda, so the loop goes on with the next row.
             ASSERT_EQ(n->attendees().size(), 1u);
             const auto& who = n->attendees()[0].participant;
             EXPECT_EQ(who.name, "Jun Okafor");
             EXPECT_TRUE(who.URL.empty());
             EXPECT_TRUE(who.commentChanged);
             EXPECT_EQ(who.comment, "I can't make it tomorrow. Could you re-schedule?");
             EXPECT_EQ(who.participantStatus, 3);
             EXPECT_TRUE(n->attendeeReplyChanged());
         }},
        {"sharedCalendar.invitation", [&] { return p._newFakeSharedCalendarInvitationNotificationWithDictionary(std::nullopt); },
         8, "Trip to Hawaii", "Milo Fenwick", [](const NotificationPtr& n) { EXPECT_FALSE(n->startDate()); }},
        {"sharedCalendar.inviteReply", [&] { return p._newFakeSharedCalendarInviteReplyNotificationWithDictionary(std::nullopt); },
         9, "Trip to Hawaii", "Milo Fenwick", [](const NotificationPtr& n) { EXPECT_EQ(n->status(), 1); }},
        {"sharedCalendar.eventAdded", [&] { return p._newFakeSharedCalendarEventAddedNotificationWithDictionary(std::nullopt); },
         4, "Beach Time", "Milo Fenwick",
         [](const NotificationPtr& n) {
             // The three shared-calendar event rows share type 4, title and organizer. The change
             // type 1, 2 or 3 is what separates added, updated and deleted.
             EXPECT_EQ(n->changeType(), 1);
             EXPECT_EQ(n->location(), "Waimea Beach");
             EXPECT_EQ(n->calendarName(), "Trip to Hawaii");
         }},
        {"sharedCalendar.eventUpdated", [&] { return p._newFakeSharedCalendarEventUpdatedNotificationWithDictionary(std::nullopt); },
         4, "Beach Time", "Milo Fenwick", [](const NotificationPtr& n) { EXPECT_EQ(n->changeType(), 2); }},
        {"sharedCalendar.eventDeleted", [&] { return p._newFakeSharedCalendarEventDeletedNotificationWithDictionary(std::nullopt); },
         4, "Beach Time", "Milo Fenwick", [](const NotificationPtr& n) { EXPECT_EQ(n->changeType(), 3); }},
    };
    for (const auto& c : cases) {
        auto n = c.build();
        // Ends the whole test on a null result, since everything after it dereferences the
        // notification.
        ASSERT_TRUE(n) << c.what;
        EXPECT_EQ(n->type(), c.type) << c.what;
        EXPECT_EQ(n->title(), c.title) << c.what;
        EXPECT_EQ(n->organizerName(), c.organizer) << c.what;
        EXPECT_FALSE(n->alerted()) << c.what;
        EXPECT_FALSE(n->hiddenFromNotificationCenter()) << c.what;
        EXPECT_EQ(n->URI().rfind("x-quillon-calevent://null-event-id-", 0), 0u) << c.what;
        c.check(n);
    }
}

// Every notification trigger posts one bulletin; the shared-calendar reply and change triggers
// carry the real current time as recency date.
TEST_F(UITriggerTest, NotificationTriggersPostOneBulletinEach) {
    const char* const sharedOnes[] = {kAGXUITriggerSharedCalendarInviteReply, kAGXUITriggerSharedCalendarEventAdded,
                                      kAGXUITriggerSharedCalendarEventUpdated, kAGXUITriggerSharedCalendarEventDeleted};
    for (const char* name : {kAGXUITriggerInvitation, kAGXUITriggerInvitationModified, kAGXUITriggerInvitationCancelled,
                             kAGXUITriggerAttendeeReplied, kAGXUITriggerSharedCalendarInvitation}) {
        // Empties the record so that the count below belongs to this trigger alone. Without it the
        // second trigger would already find two posts.
        host().clearCalls();
        EXPECT_TRUE(request(name).success) << name;
        EXPECT_EQ(added().size(), 1u) << name;
    }
    for (const char* name : sharedOnes) {
        host().clearCalls();
        // Moves the clock between triggers, so a recency date kept from an earlier request would
        // be 5 s off and fail the exact comparison.
        advance(std::chrono::seconds(5));
        // Read after the clock was moved and before the request, so it is the time at which the
        // trigger runs.
        const double t = realNow();
        EXPECT_TRUE(request(name).success) << name;
        auto adds = added();
        ASSERT_EQ(adds.size(), 1u) << name;
        ASSERT_TRUE(adds[0].bulletin->recencyDate) << name;
        EXPECT_DOUBLE_EQ(*adds[0].bulletin->recencyDate, t) << name;
    }
}

TEST_F(UITriggerTest, TheNextEventTriggerAlertsTheComingWeeksFirstEvent) {
    auto a = request(kAGXUITriggerNextEvent);
    EXPECT_FALSE(a.success) << "no event in the coming week";
    EXPECT_TRUE(added().empty());

    // Neither event has an alarm, so the posts counted below come from the trigger and not from
    // the alarm engine. One event lies 5 days ahead, inside the week, and the other 8 days ahead,
    // outside it.
    addEvent({.title = "Retro", .startOffset = 5 * 86400.0, .alarmOffsets = {}});
    addEvent({.title = "Much later", .startOffset = 8 * 86400.0, .alarmOffsets = {}});
    ASSERT_TRUE(request(kAGXUITriggerNextEvent).success);
    auto adds = added();
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].bulletin->title, "Retro");
    EXPECT_EQ(adds[0].bulletin->recordID, "ToBeDecided");
    // A window of six days holds the event on day 5 but not the one on day 8, so the single result
    // is the one the alert must open.
    auto events = store()->eventsMatchingPredicate(store()->predicateForEventsWithStartDate(now(), now() + 6 * 86400, std::nullopt));
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(adds[0].bulletin->defaultAction);
    EXPECT_EQ(adds[0].bulletin->defaultAction->launchURL, events[0]->externalURI()) << "opens the event";
}

// The dictionary harness's seeds, as callers through the shell may send them: each notification
// trigger completes once and posts one bulletin with the defaults standing in for what is unusable.
TEST_F(UITriggerTest, ReplaysTheDictionarySeedCorpus) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PELTOCALENDAR_UITRIGGER_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        auto value = kestros::plist::decode(bytes.str());
        ASSERT_TRUE(value) << entry.path();
        ++seeds;
        // Each seed is judged by itself, so the order in which the directory lists them does not
        // matter.
        host().clearCalls();
        const auto a = request(kAGXUITriggerInvitation, *value);
        EXPECT_TRUE(a.success) << entry.path();
        const auto adds = added();
        ASSERT_EQ(adds.size(), 1u) << entry.path();
        const auto& b = adds[0].bulletin;
        // The expected values come from the same parsing that the provider's dictionary goes
        // through. This test therefore checks that parsed values and defaults reach the bulletin,
        // while the rules of the parsing are checked in the dictionary test above.
        const auto values = AGXUITriggerValues::from(*value);
        EXPECT_EQ(b->title, values.title.value_or("Notifications Design Update")) << entry.path();
        EXPECT_EQ(b->message, "From " + values.organizerName.value_or("Ada Brook")) << entry.path();
    }
    // An empty directory would run no iteration and pass unnoticed, so a minimum number of seeds
    // is required. Raise it when seeds are added, if they should be guarded too.
    EXPECT_GE(seeds, 6u);
}

}  // namespace
}  // namespace peltocalendar::testing
