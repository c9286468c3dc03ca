// The wrist's calendar and reminders sections: their identities, the invitation subtitle, event
// alarms with a location still alerting while location alerts are off, the hand-over information
// of a reminder's list (and the 10 s limit on waiting for it), and the dismissal ID of reminder
// bulletins.

#include "PeltoCalendar/AGXPSTVantleEventProvider.h"
#include "PeltoCalendar/AGXPSTVantleReminderProvider.h"
#include "PeltoCalendar/tests/ProviderTestSupport.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/calendar/CalendarStore.h"
#include "kestros/calendar/CalendarUIKit.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/wlx/WLXSUITriggerRegistration.h"

namespace peltocalendar::testing {
namespace {

using F = pst::PSTDataProviderFunction;

// Registrations land here instead of a shell.
struct NoShell : kestros::wlx::WLXSUITriggerControllerDelegate {
    // The provider passed in is released when the call returns, so this delegate keeps no section
    // alive after its test.
    void addUIProvider(std::shared_ptr<kestros::wlx::WLXSUIProvider>, const std::string&,
                       const std::optional<std::string>&) override {}
    void removeUIProvider(const std::shared_ptr<kestros::wlx::WLXSUIProvider>&, const std::string&) override {}
};

// Base for the tests that drive the sections on the fixture's queues and clock. Each test makes
// the providers it needs, so a wrist and a phone section can be compared side by side.
class WristSectionTest : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        // Done before any test makes a provider, so that the triggers registered at load have a
        // delegate to go to. The fixture keeps noShell_ for the length of the test.
        kestros::wlx::WLXSUITriggerRegistration::create(noShell_);
    }
    std::shared_ptr<NoShell> noShell_ = std::make_shared<NoShell>();
};

TEST_F(WristSectionTest, TheTwoSectionsAnswerForTheWristApps) {
    auto calendar = makeProvider<AGXPSTVantleEventProvider>();
    EXPECT_EQ(calendar->sectionIdentifier(), "com.quillon.PeltoCalendar");
    EXPECT_EQ(calendar->sectionDisplayName(), "") << "the server's default";
    EXPECT_FALSE(calendar->allowsLocationAlerts());
    EXPECT_FALSE(calendar->supportsTravelAdvice());
    auto event = addEvent({.title = "Review"});
    // The result is an optional and must be empty, which means no subtitle at all.
    EXPECT_FALSE(calendar->modalSubtitleForAlertInfo(eventAlertInfo(event)));
    auto reminders = makeProvider<AGXPSTVantleReminderProvider>();
    EXPECT_EQ(reminders->sectionIdentifier(), "com.quillon.PeltoReminders");
    // Unlike the calendar section, this one gives its own name. The next check rules out an empty
    // localized text, with which this comparison could still pass.
    EXPECT_EQ(reminders->sectionDisplayName(), reminders->localizedString("NOTIFICATION_DISPLAY_NAME"));
    EXPECT_FALSE(reminders->sectionDisplayName().empty());
}

TEST_F(WristSectionTest, InvitationsAreSubtitledAndOtherNotificationsKeepTheirContent) {
    struct Case {
        int64_t type;
        bool subtitled;
    };
    const Case cases[] = {
        {cal::kCalNotificationTypeInvitationUpdate, true},
        {cal::kCalNotificationTypeInvitationCancelled, true},
        {cal::kCalNotificationTypeInviteeResponse, true},
        {cal::kCalNotificationTypeSharedCalendarInvitation, false},
        {cal::kCalNotificationTypeResourceChangeEventAdded, false},
    };
    auto wrist = makeProvider<AGXPSTVantleEventProvider>();
    // The phone section serves as the yardstick: its titles and messages are the expected values,
    // so a change in the common wording does not break this test.
    auto phone = makeProvider<AGXPSTEventProvider>();
    for (const auto& c : cases) {
        auto n = cal::CalNotification::create(c.type);
        // The type is part of the URI, so no two rows describe the same notification.
        n->setURI("x-quillon-calevent://wrist-" + std::to_string(c.type));
        n->setTitle("Planning");
        n->setOrganizerName("Ada Brook");
        n->setOrganizerEmailAddress("ada.brook@example.org");
        n->setStartDate(now() + 86400);
        n->setEndDate(now() + 90000);
        n->setCalendarName("Team");
        n->setChangeType(cal::kCalResourceChangeTypeAdded);
        // Both sections get the same notification object, so a difference between the two requests
        // can come only from the section.
        auto mine = wrist->_bulletinRequestWithTessivane(n);
        auto theirs = phone->_bulletinRequestWithTessivane(n);
        ASSERT_TRUE(mine && theirs) << c.type;
        ASSERT_TRUE(mine->modalAlertContent && theirs->modalAlertContent) << c.type;
        EXPECT_EQ(mine->modalAlertContent->title, theirs->modalAlertContent->title) << c.type;
        EXPECT_EQ(mine->modalAlertContent->message, theirs->modalAlertContent->message) << c.type;
        // Only the subtitle may differ. For the first three types the wrist puts in its own text,
        // and for the other two it must leave what the phone section shows, even if that is empty.
        EXPECT_EQ(mine->modalAlertContent->subtitle,
                  c.subtitled ? wrist->localizedString("INVITATION_ALERT_TITLE") : theirs->modalAlertContent->subtitle)
            << c.type;
        EXPECT_EQ(mine->title, theirs->title) << c.type;
        EXPECT_EQ(mine->sectionID, "com.quillon.PeltoCalendar");
    }
    // Pins the text itself. The loop compares with the same look-up, so a missing translation
    // would pass there unnoticed.
    EXPECT_EQ(wrist->localizedString("INVITATION_ALERT_TITLE"), "Invitation");
}

// Location alerts are off in the wrist calendar section, but an event alarm with a location
// still alerts there (only alerts of other kinds are held back for their location).
TEST_F(WristSectionTest, AnEventAlarmWithALocationStillAlerts) {
    auto wrist = makeProvider<AGXPSTVantleEventProvider>();
    auto event = addEvent({.title = "Review", .location = "Room 4"});
    fire({eventAlertInfo(event)});
    auto adds = callsOf(*wrist, F::AddBulletinForDestinations);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].destinations, 78u);
    EXPECT_EQ(adds[0].bulletin->sectionID, "com.quillon.PeltoCalendar");
    // A bulletin without modal content and one with an empty subtitle both count as having no
    // subtitle.
    EXPECT_EQ(adds[0].bulletin->modalAlertContent ? adds[0].bulletin->modalAlertContent->subtitle : "", "")
        << "no subtitle on upcoming-event alerts";
    EXPECT_TRUE(cal::TravelEngineSimulator::engines().empty()) << "no travel engine in this section";
}

TEST_F(WristSectionTest, AReminderAlertCarriesItsListsHandOverInformation) {
    auto wrist = makeProvider<AGXPSTVantleReminderProvider>();
    auto reminder = addReminder({.title = "Pills"});
    fire({reminderAlertInfo(reminder)});
    auto adds = callsOf(*wrist, F::AddBulletinForDestinations);
    ASSERT_EQ(adds.size(), 1u);
    const auto& bulletin = adds[0].bulletin;
    // The expected entries are built from the reminder's own list, so the test follows the
    // description's keys without naming them.
    const auto handOver = cal::CalUIUserActivityDescription::forReminderList(reminder->calendar(), true).dictionary();
    // With an empty dictionary the loop below would check nothing and pass.
    ASSERT_GT(handOver.size(), 0u);
    for (const auto& [key, value] : handOver.entries()) {
        // Looks up only the expected keys, so the bulletin may carry further context, such as the
        // external ID checked afterwards.
        auto held = bulletin->contextPropertyValue(key);
        EXPECT_EQ(held, value) << key;
    }
    EXPECT_TRUE(bulletin->contextValue("externalID")) << "the base's own context stays";
}

TEST_F(WristSectionTest, AHandOverLookUpOverTenSecondsIsLeftBehind) {
    auto wrist = makeProvider<AGXPSTVantleReminderProvider>();
    auto stalled = kestros::dispatch::Queue::createSerial("test.handover.stalled");
    // A suspended queue accepts the look-up but does not run it, so the wait on the alert queue
    // can end only by its time limit.
    stalled->suspend();
    // Has to be set before the alarm fires, or the look-up would go to the usual queue and be
    // answered.
    wrist->setHandOverQueueForTesting(stalled);
    auto reminder = addReminder({.title = "Pills"});
    const double before = kestros::time::absoluteTime();
    fire({reminderAlertInfo(reminder)});
    auto adds = callsOf(*wrist, F::AddBulletinForDestinations);
    ASSERT_EQ(adds.size(), 1u) << "posted after the time-out";
    EXPECT_GE(kestros::time::absoluteTime() - before, 10.0) << "the alert queue waited the full 10 s";
    // Running out of time costs the bulletin its hand-over entries only. It is still posted, with
    // the base's context in place.
    EXPECT_FALSE(adds[0].bulletin->contextValue("activityType")) << "no hand-over entries";
    EXPECT_TRUE(adds[0].bulletin->contextValue("externalID"));
    EXPECT_TRUE(calendarLog().contains("Timed out looking up the hand-over information"));
    // The late answer is dropped.
    stalled->resume();
    // Now the held-back look-up runs, long after the wait has ended. Its result must not change a
    // bulletin that is already posted.
    drain();
    EXPECT_FALSE(adds[0].bulletin->contextValue("activityType"));
}

TEST_F(WristSectionTest, AReminderThatIsGoneGivesNoHandOverEntries) {
    auto wrist = makeProvider<AGXPSTVantleReminderProvider>();
    auto reminder = addReminder({.title = "Pills"});
    // Made while the reminder still exists, then used after its removal, as when an item is
    // deleted between the alarm and the building of its bulletin.
    auto info = reminderAlertInfo(reminder);
    ASSERT_TRUE(store()->removeReminder(reminder).ok());
    auto request = wrist->_bulletinRequestWithAlertInfo(info);
    // A failed look-up must not cost the alert: the request is still built, only without the
    // list's entries.
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->contextValue("activityType"));
    EXPECT_FALSE(request->contextValue("calendarIdentifier"));
}

TEST_F(WristSectionTest, AReminderBulletinIsDismissedWithItsOriginalItem) {
    auto wrist = makeProvider<AGXPSTVantleReminderProvider>();
    auto reminder = addReminder({.title = "Pills"});
    // The original needs only an external identifier here and is not saved, so the dismissal ID is
    // read from the object attached to the reminder.
    auto original = cal::CalReminder::create();
    original->setCalendarItemExternalIdentifier("original-7F2A");
    reminder->setOriginalItem(original);
    auto request = wrist->_bulletinRequestForReminder(reminder);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->dismissalID, "original-7F2A");
    // The same reminder goes through the phone section, which shows that the ID comes from the
    // wrist section and not from the common request building.
    auto phone = makeProvider<AGXPSTReminderProvider>();
    auto plain = phone->_bulletinRequestForReminder(reminder);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->dismissalID, "") << "only the wrist section sets it";
}

// With real threads: the alert queue waits while the look-up runs on a worker of the global
// queue, and takes its dictionary once it is signalled.
class WristHandOverThreadedTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The library and the shared database outlive a single test, so both are reset before and
        // after it. TearDown resets them in the opposite order, the database first.
        cal::CalLibraryResetForTesting();
        cal::CalDatabase::resetSharedForTesting();
    }
    void TearDown() override {
        cal::CalDatabase::resetSharedForTesting();
        cal::CalLibraryResetForTesting();
        ThreadedDeviceTest::TearDown();
    }
};

TEST_F(WristHandOverThreadedTest, TheLookUpOnAWorkerFillsTheWaitingRequest) {
    auto store = cal::CalStore::create();
    auto list = cal::CalCalendar::create(cal::kEntityTypeReminder);
    list->setCalendarIdentifier("errands");
    list->setTitle("Errands");
    list->setSource(store->localSource());
    ASSERT_TRUE(store->saveCalendar(list).ok());
    auto reminder = cal::CalReminder::create();
    reminder->setTitle("Pills");
    // The list is saved first and then fetched again by its identifier, so the reminder refers to
    // the calendar the store holds.
    reminder->setCalendar(store->calendarWithIdentifier("errands"));
    ASSERT_TRUE(store->saveReminder(reminder).ok());
    auto wrist = std::make_shared<AGXPSTVantleReminderProvider>();
    // Whether the look-up ends before or after the wait begins can differ from run to run, so
    // twenty rounds give both orders a chance to occur.
    for (int i = 0; i < 20; ++i) {
        auto request = pst::PSTBulletinRequest::create();
        // No alert information is passed below, so the record ID is what leads the look-up to the
        // reminder and its list.
        request->recordID = reminder->URL();
        // Runs on the alert queue, where the wait takes place in real use. sync returns only when
        // the block is done, so the request can be read right after it and the captures by
        // reference stay valid.
        wrist->alertQueue()->sync([&] { wrist->_setReminderSeamloInfo(nullptr, request); });
        EXPECT_EQ(request->contextPropertyValue("calendarIdentifier"), kestros::plist::Value("errands")) << i;
    }
}

}  // namespace
}  // namespace peltocalendar::testing
